// Little-endian integers and doubles in file images (DBF headers, NDX blocks).
//
// Fields of the file formats are read and written only through these, never by
// overlaying a struct, so the stored form is the same on every host and a
// pointer into an image needs no alignment. This header stands alone: the
// format headers include it and nothing else of the engine.
#pragma once

#include <cstdint>

namespace tabula {

inline uint16_t get_u16(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t get_i16(const void *p) { return static_cast<int16_t>(get_u16(p)); }
inline uint32_t get_u32(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t get_i32(const void *p) { return static_cast<int32_t>(get_u32(p)); }
inline void put_u16(void *p, uint16_t v) {
  auto *b = static_cast<unsigned char *>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_i16(void *p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
inline void put_u32(void *p, uint32_t v) {
  auto *b = static_cast<unsigned char *>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_i32(void *p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }
// Doubles are stored as IEEE 754 little-endian.
double get_f64(const void *p);
void put_f64(void *p, double v);

}  // namespace tabula
