// Rank filters through the filter framework against slow per-sample references on small
// odd-sized planes, where the edges are most of the picture; the sliding methods against
// selection at each pixel where NaN and signed zeros are about; abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "history/OpCodes.h"
#include "processing/IPMedian.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

class MedianTest : public FilterStepTest {
 protected:
  void TearDown() override {
    MedianUseBaseKernels(false);
    RankFiltersSelectPerPixel(false);
    FilterStepTest::TearDown();
  }
};

// The samples of the window around (x, y) as each filter defines it, written out plainly.
std::vector<float> Window(const TBWImage& p, int32_t code, int32_t size, bool circle,
                          int32_t x, int32_t y) {
  std::vector<float> v;
  const auto mirrored = [&](int32_t c, int32_t r) {
    return p.GetPixelUnchecked(Mirror(c, p.Width), Mirror(r, p.Height));
  };
  if (code == ocRingMedian) {
    const double pi = 3.14159265358979323846;
    const int32_t n = std::clamp(int32_t(std::nearbyint(pi * size)) | 1, 7, 149);
    for (int32_t k = 0; k < n; ++k)
      v.push_back(mirrored(x + int32_t(std::nearbyint(size * std::cos(2 * pi * k / n))),
                           y + int32_t(std::nearbyint(size * std::sin(2 * pi * k / n)))));
    return v;
  }
  const int32_t h = size / 2;
  for (int32_t dy = -h; dy <= h; ++dy)
    for (int32_t dx = -h; dx <= h; ++dx) {
      if (code == ocDilation || code == ocErosion) {
        if (circle && dx * dx + dy * dy > h * (h + 1) - 1) continue;
        if (x + dx < 0 || x + dx >= p.Width || y + dy < 0 || y + dy >= p.Height) continue;
        v.push_back(p.GetPixelUnchecked(x + dx, y + dy));
        continue;
      }
      if (circle) {
        const double r = std::abs(dy) / (h + 0.25);
        if (std::abs(dx) > int32_t(std::nearbyint(h * std::sqrt(1 - r * r)))) continue;
      }
      v.push_back(mirrored(x + dx, y + dy));
    }
  return v;
}

float Reference(const TBWImage& p, int32_t code, int32_t size, bool circle, int32_t x,
                int32_t y) {
  std::vector<float> v = Window(p, code, size, circle, x, y);
  std::sort(v.begin(), v.end());
  if (code == ocDilation) return v.back();
  if (code == ocErosion) return v.front();
  return v[(v.size() - 1) / 2];
}

TEST_F(MedianTest, MedianRoutineTakesTheLowerMiddleAndAveragesTwo) {
  struct Case {
    std::vector<float> V;
    float Want;
  };
  const Case cases[] = {
      {{7}, 7},          {{1, 4}, 2.5f},       {{5, 1, 3}, 3},
      {{4, 1, 3, 2}, 2}, {{9, 9, 1, 9, 1}, 9}, {{6, 5, 4, 3, 2, 1}, 3},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.V;
    EXPECT_EQ(MedianOf(v.data(), int32_t(v.size())), c.Want) << v.size();
  }
}

TEST_F(MedianTest, EveryFilterMatchesAPlainReference) {
  struct Case {
    int32_t Code, Size;
    bool Circle;
    int32_t W, H;
  };
  const Case cases[] = {
      // The 3 × 3 fast path, on planes down to one row or column (edges mirrored onto
      // themselves).
      {ocMedianSquare, 3, false, 13, 11}, {ocMedianSquare, 3, false, 1, 9},
      {ocMedianSquare, 3, false, 9, 1},   {ocMedianSquare, 3, false, 2, 2},
      {ocMedianSquare, 5, false, 13, 11}, {ocMedianSquare, 5, false, 3, 7},
      // Rows longer than the 5 × 5 path's batch of 64 outputs, with a partial last batch.
      {ocMedianSquare, 5, false, 150, 5}, {ocMedianSquare, 3, false, 150, 5},
      {ocMedianSquare, 9, false, 11, 9},  {ocMedianSquare, 15, false, 7, 5},
      {ocMedianCircle, 3, false, 13, 11}, {ocMedianCircle, 7, false, 15, 9},
      {ocMedianCircle, 11, false, 9, 13},
      // An even size counts as the next odd one.
      {ocMedianSquare, 4, false, 9, 7},
      // Radius 1 reads the 7 points of the smallest ring; a ring wider than the plane.
      {ocRingMedian, 1, false, 13, 11},   {ocRingMedian, 3, false, 11, 9},
      {ocRingMedian, 12, false, 9, 7},
      {ocDilation, 3, false, 13, 11},     {ocDilation, 4, true, 13, 11},
      {ocDilation, 7, true, 11, 9},       {ocErosion, 5, false, 13, 11},
      {ocErosion, 3, true, 1, 7},         {ocErosion, 9, true, 9, 11},
  };
  for (const Case& c : cases) {
    // The 3 × 3 and 5 × 5 kernels exist per instruction set: the baseline one as well.
    for (int32_t threads : {1, 3, -1}) {
      SCOPED_TRACE(std::to_string(c.Code) + " size " + std::to_string(c.Size) + " " +
                   std::to_string(c.W) + "x" + std::to_string(c.H) + ", " +
                   (threads < 0 ? std::string("baseline kernels") :
                                  std::to_string(threads) + " threads"));
      OverrideProcessorCount(std::abs(threads));
      MedianUseBaseKernels(threads < 0);
      auto doc = MakeDoc(c.W, c.H, false);
      const TBWImage& got = *doc->Image().MainPlane;
      std::unique_ptr<TBWImage> before = got.Clone();
      const bool circle = c.Circle || c.Code == ocMedianCircle;
      const int32_t size = c.Code == ocMedianSquare || c.Code == ocMedianCircle ? c.Size | 1 : c.Size;
      std::vector<double> params{double(c.Size)};
      if (c.Code == ocDilation || c.Code == ocErosion) params.push_back(c.Circle ? 1 : 0);
      ASSERT_EQ(Run(*doc, Step(c.Code, params)).Status, TFilterStatus::Done);
      int32_t changed = 0;
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          const float g = got.GetPixelUnchecked(x, y);
          ASSERT_FALSE(std::isnan(g)) << x << "," << y;
          // Every output is one of the inputs: the comparison is exact.
          ASSERT_EQ(g, Reference(*before, c.Code, size, circle, x, y)) << x << "," << y;
          changed += g != before->GetPixelUnchecked(x, y);
        }
      if (c.W * c.H > 4) {
        EXPECT_GT(changed, 0);
      }
    }
  }
}

// Medians other than the 3 × 3 and 5 × 5 squares, and dilation and erosion from 9 on, slide
// along the row: windows up to and beyond the plane's size, circles whose rows all differ
// in width, rows longer than the sorted pieces, and planes of three levels where most
// windows tie at the middle.
TEST_F(MedianTest, LargeWindowsMatchThePlainReference) {
  struct Case {
    int32_t Code, Size;
    bool Circle;
    int32_t W, H;
    bool Ties;
  };
  const Case cases[] = {
      {ocMedianSquare, 7, false, 13, 11, false},  {ocMedianCircle, 7, false, 15, 9, true},
      {ocMedianSquare, 15, false, 23, 17, false}, {ocMedianCircle, 15, false, 21, 19, true},
      {ocMedianSquare, 31, false, 37, 23, true},  {ocMedianCircle, 31, false, 33, 35, false},
      {ocMedianSquare, 99, false, 41, 27, false}, {ocMedianCircle, 99, false, 29, 31, true},
      {ocMedianCircle, 5, false, 11, 7, false},   {ocMedianSquare, 9, false, 2101, 3, false},
      {ocMedianCircle, 31, false, 2101, 2, true}, {ocMedianSquare, 7, false, 1, 9, false},
      {ocDilation, 9, false, 13, 11, false},      {ocDilation, 15, true, 23, 17, true},
      {ocErosion, 31, true, 37, 23, true},        {ocErosion, 99, false, 41, 27, false},
      {ocDilation, 99, true, 29, 31, false},      {ocDilation, 15, false, 2101, 3, false},
      {ocErosion, 10, true, 9, 1, false},
  };
  for (const Case& c : cases) {
    const bool circle = c.Circle || c.Code == ocMedianCircle;
    SCOPED_TRACE(std::to_string(c.Code) + " size " + std::to_string(c.Size) +
                 (circle ? " circle " : " square ") + std::to_string(c.W) + "x" +
                 std::to_string(c.H));
    auto doc = MakeDoc(c.W, c.H, false);
    TBWImage& p = *doc->Image().MainPlane;
    if (c.Ties)
      for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = float(int32_t(p.Data[i]) % 3);
    const std::unique_ptr<TBWImage> before = p.Clone();
    std::vector<float> want;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x)
        want.push_back(Reference(*before, c.Code, c.Size, circle, x, y));
    std::vector<double> params{double(c.Size)};
    if (c.Code == ocDilation || c.Code == ocErosion) params.push_back(c.Circle ? 1 : 0);
    for (const int32_t threads : {1, 3}) {
      OverrideProcessorCount(threads);
      std::memcpy(p.Data, before->Data, sizeof(float) * size_t(p.Count));
      ASSERT_EQ(Run(*doc, Step(c.Code, params)).Status, TFilterStatus::Done);
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x)
          ASSERT_EQ(p.GetPixelUnchecked(x, y), want[size_t(y) * size_t(c.W) + size_t(x)])
              << x << "," << y << ", " << threads << " threads";
    }
  }
}

// NaN compares with nothing and −0 equals +0: the sliding filters give the very bits that
// selecting at each pixel gives, which keeps the leftmost of equal extremes and lets a NaN
// through only where it is the first sample of a window row.
TEST_F(MedianTest, NaNAndSignedZerosGiveTheBitsOfThePerPixelSelection) {
  struct Case {
    int32_t Code, Size;
    bool Circle;
  };
  const Case cases[] = {
      {ocMedianSquare, 7, false}, {ocMedianSquare, 15, false}, {ocMedianCircle, 9, true},
      {ocMedianCircle, 31, true}, {ocDilation, 9, true},       {ocDilation, 15, false},
      {ocErosion, 31, true},      {ocErosion, 9, false},
  };
  const int32_t sizes[][2] = {{29, 23}, {2101, 3}};
  for (const auto& wh : sizes)
    for (const float sign : {1.0f, -1.0f}) {
      // Mostly zeros of both signs, so that they are the extremes and the middles, and
      // levels on one side of them; NaN in the first rows only, so that the rest of a tall
      // plane and most pieces of a long row hold none.
      TBWImage src(wh[0], wh[1]);
      for (int32_t i = 0; i < src.Count; ++i) {
        const uint32_t r = uint32_t(i) * 2654435761u >> 24;
        src.Data[i] = r % 5 == 0 ? 0.0f : r % 5 < 3 ? -0.0f : sign * float(r % 7 + 1);
        if (i < 3 * wh[0] && r % 41 == 0) src.Data[i] = NAN;
      }
      src.Data[size_t(wh[0]) * 2 + 1700 % size_t(wh[0])] = NAN;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.Code) + " size " + std::to_string(c.Size) + " on " +
                   std::to_string(wh[0]) + "x" + std::to_string(wh[1]) + ", levels of sign " +
                   std::to_string(sign));
      TBWImage sliding(wh[0], wh[1]), selected(wh[0], wh[1]);
      const TPixelRect all{0, 0, wh[0] - 1, wh[1] - 1};
      const auto run = [&](TBWImage& dst) {
        if (c.Code == ocMedianSquare || c.Code == ocMedianCircle)
          return MedianFilterRows(dst, src, c.Size, c.Circle, all);
        return MorphologyRows(dst, src, c.Size, c.Circle, c.Code == ocDilation, all);
      };
      ASSERT_TRUE(run(sliding));
      RankFiltersSelectPerPixel(true);
      ASSERT_TRUE(run(selected));
      RankFiltersSelectPerPixel(false);
      int32_t negativeZero = 0;
      for (int32_t i = 0; i < src.Count; ++i) {
        uint32_t a, b;
        std::memcpy(&a, &sliding.Data[i], 4);
        std::memcpy(&b, &selected.Data[i], 4);
        ASSERT_EQ(a, b) << "at " << i % wh[0] << "," << i / wh[0];
        negativeZero += a == 0x80000000u;
      }
      // The picture holds what it is about.
      if ((c.Code == ocDilation && sign < 0) || (c.Code == ocErosion && sign > 0)) {
        EXPECT_GT(negativeZero, 0);
      }
    }
  }
}

TEST_F(MedianTest, FastPathsHandleTies) {
  // Three levels only: most windows hold equal values on both sides of the middle.
  for (const int32_t size : {3, 5}) {
    for (const int32_t threads : {1, 2, -1}) {
      OverrideProcessorCount(std::abs(threads));
      MedianUseBaseKernels(threads < 0);
      auto doc = MakeDoc(71, 13, false);
      TBWImage& p = *doc->Image().MainPlane;
      for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = float(int32_t(p.Data[i]) % 3);
      std::unique_ptr<TBWImage> before = p.Clone();
      ASSERT_EQ(Run(*doc, Step(ocMedianSquare, {double(size)})).Status, TFilterStatus::Done);
      for (int32_t y = 0; y < p.Height; ++y)
        for (int32_t x = 0; x < p.Width; ++x)
          ASSERT_EQ(p.GetPixelUnchecked(x, y), Reference(*before, ocMedianSquare, size, false, x, y))
              << size << ": " << x << "," << y;
    }
  }
}

TEST_F(MedianTest, PicturesOfTheEdgeCases) {
  struct Case {
    const char* Name;
    int32_t Code;
    std::vector<double> Params;
    const char* Want;  // the 7 × 7 result around a 9 at the centre of zeros; row 0 first
  };
  const Case cases[] = {
      {"median 3 removes a lone pixel", ocMedianSquare, {3},
       "0000000" "0000000" "0000000" "0000000" "0000000" "0000000" "0000000"},
      {"dilation of size 1 changes nothing", ocDilation, {1, 0},
       "0000000" "0000000" "0000000" "0009000" "0000000" "0000000" "0000000"},
      {"dilation 3 square: a block", ocDilation, {3, 0},
       "0000000" "0000000" "0099900" "0099900" "0099900" "0000000" "0000000"},
      {"dilation 3 circle: a plus", ocDilation, {3, 1},
       "0000000" "0000000" "0009000" "0099900" "0009000" "0000000" "0000000"},
      {"dilation 5 circle: (1, 2) in, (2, 2) out", ocDilation, {5, 1},
       "0000000" "0099900" "0999990" "0999990" "0999990" "0099900" "0000000"},
      {"erosion 3 takes the lone pixel", ocErosion, {3, 0},
       "0000000" "0000000" "0000000" "0000000" "0000000" "0000000" "0000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(7, 7, false);
    TBWImage& p = *doc->Image().MainPlane;
    p.Fill(0);
    p.SetPixel(3, 3, 9);
    ASSERT_EQ(Run(*doc, Step(c.Code, c.Params)).Status, TFilterStatus::Done);
    std::string got;
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 7; ++x) got += char('0' + int32_t(p.GetPixelUnchecked(x, y)));
    EXPECT_EQ(got, c.Want);
  }
}

TEST_F(MedianTest, MedianOfSizeOneCopiesAndSourceMustDiffer) {
  // The dialog starts at 3; the plane routine takes 1 (and less) as a copy.
  auto doc = MakeDoc(9, 7, false);
  const TBWImage& src = *doc->Image().MainPlane;
  for (int32_t n : {1, 0, -5}) {
    TBWImage dst(9, 7);
    dst.Fill(-1);
    ASSERT_TRUE(MedianFilterRows(dst, src, n, false, TPixelRect{0, 0, 8, 6}));
    for (int32_t i = 0; i < src.Count; ++i) ASSERT_EQ(dst.Data[i], src.Data[i]) << n;
  }
  TBWImage& self = *doc->Image().MainPlane;
  EXPECT_THROW(MedianFilterRows(self, src, 3, false, TPixelRect{0, 0, 8, 6}), EOrluError);
  TBWImage small(4, 4);
  EXPECT_THROW(MedianFilterRows(small, src, 3, false, TPixelRect{0, 0, 8, 6}), EOrluError);
}

TEST_F(MedianTest, ConstantPlanesStayConstant) {
  const std::vector<std::vector<double>> steps = {
      {ocMedianSquare, 3}, {ocMedianSquare, 5}, {ocMedianCircle, 9}, {ocRingMedian, 4},
      {ocDilation, 5, 1}, {ocErosion, 6, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(17, 13, true);
    for (TBWImage* p : {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                        doc->Image().BluePlane.get()})
      p->Fill(123.25f);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

TEST_F(MedianTest, MaskLimitsTheFilterAndTheRestStaysBitIdentical) {
  // Medians of 3 and 5 read the inner columns of the rectangle in place, its edge columns
  // through a mirrored copy.
  const std::vector<std::vector<double>> steps = {{ocMedianSquare, 3}, {ocMedianSquare, 5},
                                                  {ocErosion, 5}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    ExpectMaskedBandBlends(Step(int32_t(s[0]), {s[1]}));
  }
}

TEST_F(MedianTest, RingAndMorphologyNeedTheUndoCopy) {
  for (const int32_t code : {int32_t(ocDilation), int32_t(ocErosion), int32_t(ocRingMedian)}) {
    auto doc = MakeDoc(9, 7, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = Step(code, {3});
    try {
      step.Execute(*doc, false, Ctx);
      ADD_FAILURE() << code << " ran without an undo copy";
    } catch (const EOrluError& e) {
      EXPECT_STREQ(e.what(), "This filter require the Undo buffer, use: Image.PrepareUndo()");
    }
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

TEST_F(MedianTest, AbortAndUndoRestoreBitExact) {
  const std::vector<std::vector<double>> steps = {
      {ocMedianSquare, 3}, {ocMedianSquare, 5}, {ocMedianCircle, 7}, {ocRingMedian, 5},
      {ocDilation, 3, 1}, {ocErosion, 5, 0}};
  ExpectAbortAndUndoRestoreBitExact(steps, 41, 31, 3);
}

}  // namespace
