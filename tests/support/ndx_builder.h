// Writes small NDX index files for the tests, byte by byte from the file
// format (independently of the engine's own writer): an empty index is the
// header and one empty root leaf, which is what a build over an empty table
// leaves. Header-only so that any test file can include it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tabula::testing {

struct NdxLayout {
  std::string expression;
  int key_length = 10;  // 8 for numeric and date keys
  bool numeric = false;
  char key_letter = 'C';  // 'C', 'D' or 'F'
  bool unique = false;

  int group_length() const { return key_length + key_length % 2 + 8; }
  int keys_per_block() const { return 504 / group_length(); }
};

inline void ndx_put16(std::vector<uint8_t> &b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
inline void ndx_put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}
inline int32_t ndx_get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}
inline int ndx_get16(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

// The bytes of an empty index: block 0 the header (root 1, next 2), block 1 an
// empty leaf.
inline std::vector<uint8_t> empty_ndx_bytes(const NdxLayout &layout) {
  std::vector<uint8_t> bytes(1024, 0);
  ndx_put32(bytes, 0, 1);  // root_block
  ndx_put32(bytes, 4, 2);  // next_block
  bytes[9] = static_cast<uint8_t>(layout.key_letter);
  ndx_put16(bytes, 12, layout.key_length);
  ndx_put16(bytes, 14, layout.keys_per_block());
  ndx_put16(bytes, 16, layout.numeric ? 1 : 0);
  ndx_put16(bytes, 18, layout.group_length());
  ndx_put16(bytes, 22, layout.unique ? 0x0100 : 0);
  std::memcpy(bytes.data() + 24, layout.expression.data(),
              layout.expression.size() < 256 ? layout.expression.size() : 256);
  return bytes;
}

inline void write_empty_ndx(const std::string &path, const NdxLayout &layout) {
  write_file(path, empty_ndx_bytes(layout));
}

}  // namespace tabula::testing
