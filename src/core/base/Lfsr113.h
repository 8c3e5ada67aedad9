// L'Ecuyer's LFSR113: four combined Tausworthe words, all seeded with one value. The plane
// statistics seed it from the plane size, the gradient models with a fixed value, so that the
// same plane always gives the same numbers.
#pragma once

#include <cstdint>

namespace orlu {

// Seeds must be at least 128 (the fourth word's minimum).
class TLfsr113 {
 public:
  explicit TLfsr113(uint32_t seed) : z1(seed), z2(seed), z3(seed), z4(seed) {}
  // Uniform in [0, 1): the low 29 bits of the combined output.
  double Next() {
    uint32_t b;
    b = ((z1 << 6) ^ z1) >> 13;
    z1 = ((z1 & 4294967294u) << 18) ^ b;
    b = ((z2 << 2) ^ z2) >> 27;
    z2 = ((z2 & 4294967288u) << 2) ^ b;
    b = ((z3 << 13) ^ z3) >> 21;
    z3 = ((z3 & 4294967280u) << 7) ^ b;
    b = ((z4 << 3) ^ z4) >> 12;
    z4 = ((z4 & 4294967168u) << 13) ^ b;
    return double((z1 ^ z2 ^ z3 ^ z4) & 0x1FFFFFFFu) / 536870911.5;
  }

 private:
  uint32_t z1, z2, z3, z4;
};

}  // namespace orlu
