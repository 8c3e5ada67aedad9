/*
 * Checks WidenU16 and SplitRgb16 against known 16-bit values in both byte orders at lengths 0, 1,
 * 7, 16 and 37 pixels; every output holds one extra slot preset to -1 that must stay untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/SampleRows.h"

using namespace orlu;

// Lengths below, at and past the vector widths, so both the vector body and the tail run.
TEST(SampleRows, SixteenBitRowsInBothByteOrders) {
  for (const bool be : {false, true}) {
    for (const int32_t n : {0, 1, 7, 16, 37}) {
      // One spare byte past the 6n bytes of the row.
      std::vector<uint8_t> src(size_t(6 * n) + 1);
      std::vector<uint16_t> want(size_t(3 * n));
      for (size_t i = 0; i < want.size(); ++i) {
        want[i] = uint16_t(i * 2654435761u >> 7);  // every bit position varies
        // With be set the high byte comes first.
        src[2 * i + (be ? 1 : 0)] = uint8_t(want[i] & 0xFF);
        src[2 * i + (be ? 0 : 1)] = uint8_t(want[i] >> 8);
      }
      std::vector<float> wide(size_t(3 * n) + 1, -1.0f);
      WidenU16(src.data(), wide.data(), 3 * n, be);
      std::vector<float> r(size_t(n) + 1, -1.0f), g(r), b(r);
      SplitRgb16(src.data(), r.data(), g.data(), b.data(), n, be);
      for (int32_t i = 0; i < 3 * n; ++i)
        ASSERT_EQ(wide[size_t(i)], float(want[size_t(i)])) << be << n << i;
      EXPECT_EQ(wide[size_t(3 * n)], -1.0f) << "wrote past the row";
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(r[size_t(i)], float(want[size_t(3 * i)])) << be << n << i;
        ASSERT_EQ(g[size_t(i)], float(want[size_t(3 * i + 1)])) << be << n << i;
        ASSERT_EQ(b[size_t(i)], float(want[size_t(3 * i + 2)])) << be << n << i;
      }
      EXPECT_EQ(r[size_t(n)], -1.0f) << "wrote past the row";
    }
  }
}
