// Little-endian IEEE 754 doubles in file images (NDX keys and the like).
//
// The bytes are assembled into a 64-bit word explicitly, so the stored form is
// the same on every host and the pointer needs no alignment.

#include "runtime/endian.h"

#include <cstdint>
#include <cstring>

namespace tabula {

// The double whose IEEE 754 bits are stored least significant byte first at p.
double get_f64(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Stores the IEEE 754 bits of v at p, least significant byte first.
void put_f64(void *p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  auto *b = static_cast<unsigned char *>(p);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace tabula
