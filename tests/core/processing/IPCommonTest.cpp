#include <gtest/gtest.h>

#include <cstdint>

#include "base/EOrluError.h"
#include "plane/ImaBW.h"
#include "processing/IPCommon.h"

using namespace orlu;

namespace {

// The families read the background of their source planes (the undo copies): the flag that
// EstimateBackground would note must come back as it was, whichever way it would go.
TEST(IPCommon, BackgroundOfLeavesTheSymmetricFlagAsItWas) {
  const struct {
    float offset;     // added to values spread evenly around zero
    uint8_t flag;     // the flag before
  } cases[] = {
      {0, 0},     // straddles zero: EstimateBackground would set it
      {1000, 1},  // all positive: EstimateBackground would clear it
  };
  for (const auto& k : cases) {
    TBWImage p(64, 64);
    ASSERT_TRUE(p.IsAllocated());
    for (int32_t r = 0; r < 64; ++r)
      for (int32_t c = 0; c < 64; ++c) p.Data[c + r * 64] = k.offset + float((c * 7 + r * 13) % 21 - 10) * 10;
    TBWImage q(64, 64);
    p.CopyTo(q);
    const double direct = q.EstimateBackground();
    ASSERT_NE(q.Symmetric, k.flag) << "the fixture must make EstimateBackground change the flag";
    p.Symmetric = k.flag;
    EXPECT_EQ(BackgroundOf(p), direct);
    EXPECT_EQ(p.Symmetric, k.flag);
  }
}

// A plane the index range cannot hold is refused with the memory message, not handed back
// smaller.
TEST(IPCommon, NewPlaneHasTheSizeAskedForOrThrows) {
  const struct {
    int32_t w, h;
    bool ok;
  } cases[] = {{1, 1, true}, {7, 3, true}, {300, 2, true}, {50000, 50000, false}};
  for (const auto& k : cases) {
    if (!k.ok) {
      EXPECT_THROW(NewPlane(k.w, k.h), EOrluError) << k.w << "x" << k.h;
      continue;
    }
    const auto p = NewPlane(k.w, k.h);
    EXPECT_EQ(p->Width, k.w);
    EXPECT_EQ(p->Height, k.h);
  }
}

}  // namespace
