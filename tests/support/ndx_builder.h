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

// ---- A fixture for the index tests ----------------------------------------------------

#include <algorithm>
#include <utility>

#include "index/index.h"
#include "table/table.h"

namespace tabula::testing {

struct FieldDef {
  const char *name;
  char type;
  int width;
  int decimals;
};

class IndexTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    set_read_lock_mode(1);
    set_lock_retry(1);
    workspace.unique_error = 0;
    workspace.blocks_per_index = 20;
  }

  // Creates (and selects) a table; returns its reference number.
  int make_table(const char *name, std::initializer_list<FieldDef> fields) {
    std::vector<FieldDesc> rows;
    for (const FieldDef &f : fields) {
      FieldDesc d{};
      copy_text(d.field_name, f.name, 10);
      d.field_type = f.type;
      d.width = static_cast<int16_t>(f.width);
      d.decimals = static_cast<int16_t>(f.decimals);
      rows.push_back(d);
    }
    const int ref = table_create(name, static_cast<int>(rows.size()), rows.data(), 0);
    EXPECT_GE(ref, 0);
    return ref;
  }

  // Writes an empty index file and opens it on the selected table.
  int open_empty_index(const char *file, const NdxLayout &layout) {
    write_empty_ndx(file, layout);
    const int ref = index_open(file);
    EXPECT_GE(ref, 0) << file;
    return ref;
  }

  // Appends a record whose fields (in field order) hold `values`.
  int append(std::initializer_list<std::string> values) {
    record_blank();
    int position = 1;  // field positions count from 1
    for (const std::string &v : values) {
      const int32_t field = field_ref_by_position(position++);
      if (field < 0) return -100;
      const int width = field_width(field);
      char *p = field_pointer(field);
      std::memset(p, ' ', static_cast<size_t>(width));
      std::memcpy(p, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(width)));
    }
    return record_append();
  }

  // Goes to record n and sets one field.
  int rewrite(int n, const char *field, const std::string &value) {
    if (record_go(n) != 0) return -100;
    return field_set_text(f4ref(field), value.c_str());
  }

  // Every (key, record number) of the index in key order, walked with
  // index_top and i4skip forwards, or (direction -1) from index_bottom
  // backwards and then put in key order.
  std::vector<std::pair<std::string, int32_t>> walk(int ref, int direction = 1) {
    std::vector<std::pair<std::string, int32_t>> out;
    if ((direction < 0 ? index_bottom(ref) : index_top(ref)) != 0) return out;
    const int key_length = index_key_length(ref);
    do {
      const unsigned char *e = current_key_entry(ref);
      if (e == nullptr) break;
      out.emplace_back(
          std::string(reinterpret_cast<const char *>(e) + 8, static_cast<size_t>(key_length)),
          ndx::entry_recno(e));
    } while (i4skip(ref, direction) == direction);
    if (direction < 0) std::reverse(out.begin(), out.end());
    return out;
  }

  // The problems index_check finds (empty when the tree is sound).
  std::vector<std::string> problems(int ref, int flags = kCheckRecords) {
    std::vector<std::string> found;
    const int r = index_check(
        ref, flags,
        [](void *context, int32_t, const char *problem) {
          static_cast<std::vector<std::string> *>(context)->push_back(problem);
        },
        &found);
    if (r < 0) found.push_back("index_check could not run");
    return found;
  }
};

}  // namespace tabula::testing
