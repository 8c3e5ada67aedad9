#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// The rank and cosmetic filters drive their rows through RunClippedRows: rows and columns
// outside the plane are never handed out, a refused report stops, wrong targets are refused
// with the caller's name.
TEST(IPCommon, RunClippedRowsClipsStopsAndRefuses) {
  TBWImage src(6, 5), dst(6, 5), other(5, 5);
  const struct {
    TPixelRect rect;
    int32_t stopAfter;  // report refuses at this row; -1 never
    bool want;
    int32_t rows, left, right;  // rows handed out and the span each got
  } cases[] = {
      {{-3, -2, 9, 9}, -1, true, 5, 0, 5},
      {{2, 1, 3, 3}, -1, true, 3, 2, 3},
      {{7, 1, 9, 3}, -1, true, 0, 0, 0},  // entirely right of the plane
      {{0, 0, 5, 4}, 0, false, 1, 0, 5},  // serial: the first report stops the rest
  };
  for (const auto& k : cases) {
    std::mutex lock;
    std::vector<int32_t> rows;
    bool spans = true;
    const bool ok = RunClippedRows(
        dst, src, k.rect, [&](int32_t y) { return y != k.stopAfter; }, k.stopAfter < 0, "Test",
        [&](int32_t y, int32_t l, int32_t r) {
          std::lock_guard g(lock);
          rows.push_back(y);
          spans = spans && l == k.left && r == k.right;
        });
    EXPECT_EQ(ok, k.want);
    EXPECT_EQ(int32_t(rows.size()), k.rows);
    EXPECT_TRUE(spans);
  }
  const auto message = [&](TBWImage& target) {
    try {
      RunClippedRows(target, src, {0, 0, 5, 4}, {}, true, "Rank filter",
                     [](int32_t, int32_t, int32_t) {});
    } catch (const EOrluError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(src), "Rank filter: source and target are one plane");
  EXPECT_EQ(message(other), "Rank filter: target size");
}

}  // namespace
