// Cosmetic repairs and denoise through the filter framework against slow per-sample
// references on small odd-sized planes (edges included); pictures of the typical defects;
// constant planes, worker counts, mask, own source, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "history/OpCodes.h"
#include "processing/IPCosmetic.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

class CosmeticTest : public FilterStepTest {};

float At(const TBWImage& p, int32_t x, int32_t y) {
  return p.GetPixelUnchecked(Mirror(x, p.Width), Mirror(y, p.Height));
}

double Factor(double strength) {
  const double s = std::clamp(strength / 100, 0.0, 1.0);
  return 3.5 * (8 / (8 * std::pow(s, 0.25) + 1) + 1.0 / 9 - s);
}

// The repairs of codes 7/11, 10 and 12 at one pixel, written out from their rules.
float RepairReference(const TBWImage& p, int32_t code, double strength, int32_t x, int32_t y) {
  const float c = p.GetPixelUnchecked(x, y);
  if (strength <= 0) return c;
  const double a = std::max(0.0, Factor(strength));
  if (code == ocMedianAdaptive || code == ocHotPixelsGroups) {
    std::vector<float> v;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) v.push_back(At(p, x + dx, y + dy));
    std::sort(v.begin(), v.end());
    return std::abs(double(v[4]) - c) > (double(v[7]) - v[1]) * a ? v[4] : c;
  }
  if (code == ocHotPixelsSingles) {
    std::vector<float> n;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if (dx != 0 || dy != 0) n.push_back(At(p, x + dx, y + dy));
    std::sort(n.begin(), n.end());
    if (c <= n[7]) return c;
    const double b = std::clamp((strength - 95) / 5, 0.0, 1.0);
    const double m = (1 - b) * n[7] + b * n[6];
    return double(c) - n[4] > (m - n[1]) * a ? float(m) : c;
  }
  // Bayer: same colour at distance 2, the other colours next to it; beyond an edge the
  // sample on the other side of the pixel (where there is one) stands in.
  const auto side = [&p, x, y](int32_t dx, int32_t dy) {
    int32_t c = x + dx, r = y + dy;
    if ((c < 0 || c >= p.Width) && x - dx >= 0 && x - dx < p.Width) c = x - dx;
    if ((r < 0 || r >= p.Height) && y - dy >= 0 && y - dy < p.Height) r = y - dy;
    return At(p, c, r);
  };
  std::vector<float> s = {side(-2, 0), side(2, 0), side(0, -2), side(0, 2)};
  std::sort(s.begin(), s.end());
  const float f = std::max({side(-1, 0), side(1, 0), side(0, -1), side(0, 1)});
  double s1 = s[1], s3 = s[3];
  if (strength >= 95) {
    const double e = 1 - (100 - strength) / 5;
    s3 = e * s[2] + (1 - e) * s[3];
    s1 = e * s[0] + (1 - e) * s[1];
  }
  if (!(c > s3 && c > f)) return c;
  return double(c) - s1 > (s3 - s1) * a ? float(std::max(s3, double(f))) : c;
}

// The discs of the three radius classes, as half-widths of their rows.
const std::vector<std::vector<int32_t>> kDiscs = {
    {2, 3, 4, 4, 4, 4, 4, 3, 2},
    {2, 4, 5, 6, 6, 7, 7, 7, 7, 7, 6, 6, 5, 4, 2},
    {4, 6, 7, 8, 9, 10, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11, 11, 10, 9, 8, 7, 6, 4}};

double DenoiseReference(const TBWImage& p, int32_t k, double t, double s, int32_t x, int32_t y) {
  const std::vector<int32_t>& disc = kDiscs[size_t(k - 1)];
  const int32_t r = int32_t(disc.size()) / 2;
  const float c = p.GetPixelUnchecked(x, y);
  double sum = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < int32_t(disc.size()); ++i)
    for (int32_t dx = -disc[size_t(i)]; dx <= disc[size_t(i)]; ++dx) {
      const float v = At(p, x + dx, y + i - r);
      if (std::abs(double(v) - c) <= t) {
        sum += v;
        ++n;
      }
    }
  return s * sum / n + (1 - s) * c;
}

// Noise of spread 1 and mean 0 from a fixed generator (the sum of 12 uniform draws).
class TNoise {
 public:
  explicit TNoise(uint32_t seed) : S_(seed) {}
  double operator()() {
    double sum = 0;
    for (int32_t i = 0; i < 12; ++i) {
      S_ = S_ * 1664525u + 1013904223u;
      sum += double(S_ >> 8) / double(1u << 24);
    }
    return sum - 6;
  }

 private:
  uint32_t S_;
};

// Mean and root mean square of p − level over columns x0..x1, 8 rows in from top and bottom.
std::pair<double, double> Spread(const TBWImage& p, int32_t x0, int32_t x1, double level) {
  double sum = 0, sq = 0;
  int32_t n = 0;
  for (int32_t y = 8; y < p.Height - 8; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      const double d = p.GetPixelUnchecked(x, y) - level;
      sum += d;
      sq += d * d;
      ++n;
    }
  return {sum / n, std::sqrt(sq / n)};
}

std::vector<TBWImage*> Planes(TAImage& img) {
  std::vector<TBWImage*> out;
  for (TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()})
    if (p) out.push_back(p);
  return out;
}

TEST_F(CosmeticTest, ThresholdFactorAtItsMarksAndLimits) {
  struct Case {
    double Strength, Want, Tol;
  };
  const Case cases[] = {
      {0, 28.3889, 1e-4}, {30, 3.385, 1e-3}, {100, 0, 1e-12},
      // Outside 0..100 the strength is limited.
      {-20, 28.3889, 1e-4}, {250, 0, 1e-12},
  };
  for (const Case& c : cases) EXPECT_NEAR(AdaptiveFactor(c.Strength), c.Want, c.Tol) << c.Strength;
  // Falls as the strength rises.
  for (int32_t s = 1; s <= 100; ++s) EXPECT_LT(AdaptiveFactor(s), AdaptiveFactor(s - 1)) << s;
}

TEST_F(CosmeticTest, RepairsMatchAPlainReference) {
  struct Case {
    int32_t Code;
    double Strength;
    int32_t W, H;
    bool Changes = true;
  };
  const Case cases[] = {
      {ocMedianAdaptive, 30, 13, 11},  {ocMedianAdaptive, 100, 13, 11},
      {ocMedianAdaptive, 100, 1, 9},   {ocMedianAdaptive, 100, 9, 1},
      {ocMedianAdaptive, 100, 2, 2, false}, {ocHotPixelsGroups, 80, 15, 7},
      {ocHotPixelsSingles, 30, 13, 11}, {ocHotPixelsSingles, 97, 13, 11},
      {ocHotPixelsSingles, 100, 3, 5},
      // One pixel wide, the mirror makes a pixel its own neighbour: kept.
      {ocHotPixelsSingles, 100, 1, 7, false},
      // Bayer reaches 2 pixels out: planes narrower than the reach, and the 95 % blend.
      {ocHotPixelsBayer, 30, 13, 11},  {ocHotPixelsBayer, 96, 13, 11},
      {ocHotPixelsBayer, 100, 4, 9},   {ocHotPixelsBayer, 100, 3, 3},
      {ocHotPixelsBayer, 100, 1, 6, false},
      // Long rows: the inside goes four pixels at a time, a few left over one by one.
      {ocMedianAdaptive, 100, 150, 5}, {ocHotPixelsSingles, 100, 150, 5},
      {ocHotPixelsBayer, 100, 150, 7},
  };
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.Code) + " at " + std::to_string(c.Strength) + "% " +
                   std::to_string(c.W) + "x" + std::to_string(c.H) + ", " +
                   std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, true);
      // Local peaks are what the hot-pixel rules act on: make a few of them stand out.
      for (TBWImage* p : Planes(doc->Image()))
        for (int32_t i = 0; i < p->Count; i += 5) p->Data[i] *= 3;
      std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
      ASSERT_EQ(Run(*doc, Step(c.Code, {c.Strength})).Status, TFilterStatus::Done);
      const std::vector<TBWImage*> got = Planes(doc->Image()), old = Planes(*before);
      int32_t changed = 0;
      for (size_t k = 0; k < got.size(); ++k)
        for (int32_t y = 0; y < c.H; ++y)
          for (int32_t x = 0; x < c.W; ++x) {
            const float g = got[k]->GetPixelUnchecked(x, y);
            // Outputs are inputs or the same double formula of them: compared exactly.
            ASSERT_EQ(g, RepairReference(*old[k], c.Code, c.Strength, x, y))
                << "plane " << k << " at " << x << "," << y;
            changed += g != old[k]->GetPixelUnchecked(x, y);
          }
      if (c.Changes) {
        EXPECT_GT(changed, 0);
      }
    }
  }
}

TEST_F(CosmeticTest, PicturesOfTheDefects) {
  struct Case {
    const char* Name;
    int32_t Code;
    double Strength;
    std::vector<std::pair<std::pair<int32_t, int32_t>, float>> Set;  // on a 7 × 7 plane of 100
    float WantCentre;
  };
  const Case cases[] = {
      {"adaptive: hot pixel", ocMedianAdaptive, 30, {{{3, 3}, 1000}}, 100},
      {"groups: hot pixel", ocHotPixelsGroups, 30, {{{3, 3}, 1000}}, 100},
      {"singles: hot pixel", ocHotPixelsSingles, 30, {{{3, 3}, 1000}}, 100},
      {"bayer: hot pixel", ocHotPixelsBayer, 30, {{{3, 3}, 1000}}, 100},
      // A bright neighbour raises the bar: 900 over the second neighbour is not enough
      // against (400 − 100) × 3.385, but at 100 % the second brightest neighbour counts.
      {"singles: next to a star", ocHotPixelsSingles, 30, {{{3, 3}, 1000}, {{4, 3}, 400}}, 1000},
      {"singles: at 100 % the second brightest", ocHotPixelsSingles, 100,
       {{{3, 3}, 1000}, {{4, 3}, 400}}, 100},
      // Level with its brightest neighbour: kept.
      {"singles: a pair", ocHotPixelsSingles, 100, {{{3, 3}, 1000}, {{4, 3}, 1000}}, 1000},
      // Bayer: the other colours around are brighter: a coloured source, kept.
      {"bayer: brighter other colours", ocHotPixelsBayer, 100,
       {{{3, 3}, 500}, {{2, 3}, 600}, {{4, 3}, 600}, {{3, 2}, 600}, {{3, 4}, 600}}, 500},
      // Brought down to the same-colour level, but not below the other colours.
      {"bayer: not below the other colours", ocHotPixelsBayer, 30,
       {{{3, 3}, 1000}, {{2, 3}, 300}}, 300},
      {"strength 0 copies", ocMedianAdaptive, 0, {{{3, 3}, 1000}}, 1000},
      {"bayer strength 0 copies", ocHotPixelsBayer, 0, {{{3, 3}, 1000}}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(7, 7, false);
    TBWImage& p = *doc->Image().MainPlane;
    p.Fill(100);
    for (const auto& [xy, v] : c.Set) p.SetPixel(xy.first, xy.second, v);
    ASSERT_EQ(Run(*doc, Step(c.Code, {c.Strength})).Status, TFilterStatus::Done);
    EXPECT_EQ(p.GetPixelUnchecked(3, 3), c.WantCentre);
  }
}

TEST_F(CosmeticTest, HotPixelsOnEdgesAndCornersGoToo) {
  // The border pixels read their neighbourhood mirrored, so a defect there is seen as well.
  for (const int32_t code : {int32_t(ocMedianAdaptive), int32_t(ocHotPixelsSingles),
                             int32_t(ocHotPixelsBayer)}) {
    SCOPED_TRACE(code);
    auto doc = MakeDoc(9, 8, false);
    TBWImage& p = *doc->Image().MainPlane;
    p.Fill(100);
    // (1, 6) and (7, 1) lie one sample from an edge, where the mirror of a read two samples
    // out is the pixel itself.
    const std::pair<int32_t, int32_t> spots[] = {{0, 0}, {8, 7}, {4, 0}, {0, 4},
                                                 {8, 3}, {1, 6}, {7, 1}};
    for (const auto& [x, y] : spots) p.SetPixel(x, y, 1000);
    ASSERT_EQ(Run(*doc, Step(code, {30})).Status, TFilterStatus::Done);
    for (int32_t i = 0; i < p.Count; ++i) ASSERT_EQ(p.Data[i], 100) << i;
  }
}

TEST_F(CosmeticTest, AdaptiveMedianAtFullStrengthIsThe3x3MedianAndAtLowStrengthAlmostNothing) {
  auto doc = MakeDoc(21, 17, false);
  std::unique_ptr<TBWImage> src = doc->Image().MainPlane->Clone();
  ASSERT_EQ(Run(*doc, Step(ocMedianAdaptive, {100})).Status, TFilterStatus::Done);
  const TBWImage& got = *doc->Image().MainPlane;
  for (int32_t y = 0; y < got.Height; ++y)
    for (int32_t x = 0; x < got.Width; ++x) {
      std::vector<float> v;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) v.push_back(At(*src, x + dx, y + dy));
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      ASSERT_EQ(got.GetPixelUnchecked(x, y), v[4]) << x << "," << y;
    }
  // At 1 % (factor ≈ 8.3) on noise hardly a pixel stands out that far from its window's
  // spread.
  auto weak = MakeDoc(21, 17, false);
  std::unique_ptr<TBWImage> old = weak->Image().MainPlane->Clone();
  ASSERT_EQ(Run(*weak, Step(ocMedianAdaptive, {1})).Status, TFilterStatus::Done);
  int32_t changed = 0;
  for (int32_t i = 0; i < old->Count; ++i) changed += weak->Image().MainPlane->Data[i] != old->Data[i];
  EXPECT_LE(changed, old->Count / 50);
}

TEST_F(CosmeticTest, DenoiseMatchesAPlainReference) {
  struct Case {
    int32_t K;
    double Factor, Strength;
    int32_t W, H;
  };
  const Case cases[] = {
      {1, 1, 100, 13, 11}, {1, 0.5, 40, 13, 11}, {2, 1, 100, 19, 17}, {2, 3, 70, 5, 3},
      // Radius 12 needs 25 samples across for an inside: one plane with it, one without.
      {3, 1, 100, 31, 29}, {3, 0.7, 100, 7, 9}, {1, 2, 100, 1, 5},
      // Inside the edges eight pixels go at a time, the rest one by one.
      {1, 1, 100, 41, 13}, {2, 1.5, 80, 38, 17}, {3, 1, 100, 45, 27},
  };
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 2}) {
      SCOPED_TRACE("class " + std::to_string(c.K) + " " + std::to_string(c.W) + "x" +
                   std::to_string(c.H) + ", " + std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, false);
      std::unique_ptr<TBWImage> src = doc->Image().MainPlane->Clone();
      float q4 = 0, q1 = 0;
      src->Quantiles2(0.1, 0.4, q4, q1);
      const double t = c.Factor * (double(q4) - q1);
      ASSERT_EQ(Run(*doc, Step(ocDenoise, {c.Factor, c.Strength, double(c.K)})).Status,
                TFilterStatus::Done);
      const TBWImage& got = *doc->Image().MainPlane;
      int32_t changed = 0;
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          // Differences from the centre summed in float along each disc row: at values up
          // to 1000 the mean stays within 1e-4 (float steps there are 6e-5).
          ASSERT_NEAR(got.GetPixelUnchecked(x, y),
                      DenoiseReference(*src, c.K, t, c.Strength / 100, x, y), 1e-4)
              << x << "," << y;
          changed += got.GetPixelUnchecked(x, y) != src->GetPixelUnchecked(x, y);
        }
      EXPECT_GT(changed, 0);
    }
  }
}

TEST_F(CosmeticTest, DenoiseThresholdOfIntegerDataIsAtLeastOne) {
  // Levels 10 and 11 only, mostly 10: the quantile spread is 0. Integer data still merge
  // the neighbours one count away; float data keep every pixel.
  for (const bool integer : {true, false}) {
    SCOPED_TRACE(integer ? "integer" : "float");
    auto doc = MakeDoc(15, 13, false);
    doc->Image().IsFloat = integer ? 0 : 1;
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = i % 7 == 0 ? 11.0f : 10.0f;
    std::unique_ptr<TBWImage> src = p.Clone();
    EXPECT_EQ(DenoiseThreshold(*src, 1, integer), integer ? 1.0 : 0.0);
    ASSERT_EQ(Run(*doc, Step(ocDenoise, {1, 100, 1})).Status, TFilterStatus::Done);
    // Integer images hold whole numbers after every step.
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x) {
        const double want = DenoiseReference(*src, 1, integer ? 1 : 0, 1, x, y);
        ASSERT_EQ(p.GetPixelUnchecked(x, y), integer ? std::nearbyint(want) : want)
            << x << "," << y;
      }
    EXPECT_EQ(p.GetPixelUnchecked(7, 0) != src->GetPixelUnchecked(7, 0), integer);
  }
}

TEST_F(CosmeticTest, StepsThatLeaveTheImageAsItWas) {
  const std::vector<std::vector<double>> steps = {
      {ocDenoise, 0, 100, 2},  // threshold factor 0
      {ocDenoise, 2, 0, 2},    // strength 0
      {ocMultiscaleDenoise, 2, 2, 2, 0}, {ocMultiscaleDenoise, 0, 0, 0, 100},
      {ocMedianAdaptive, 0}, {ocHotPixelsSingles, 0}, {ocHotPixelsGroups, 0},
      {ocHotPixelsBayer, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(17, 13, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

const std::vector<std::vector<double>> kEverySteps = {
    {ocMedianAdaptive, 100}, {ocHotPixelsGroups, 30}, {ocHotPixelsSingles, 100},
    {ocHotPixelsBayer, 100}, {ocDenoise, 1, 100, 1},  {ocDenoise, 2, 60, 3},
    {ocMultiscaleDenoise, 1, 2, 3, 100}};

TEST_F(CosmeticTest, ConstantPlanesStayConstant) {
  for (const auto& s : kEverySteps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(37, 29, true);
    for (TBWImage* p : Planes(doc->Image())) p->Fill(123.25f);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

TEST_F(CosmeticTest, TinyPlanesRunAndStayFinite) {
  // Reads reach 12 samples out and the pyramid halves twice: planes smaller than both.
  for (const auto& s : kEverySteps)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}, std::pair{3, 2}}) {
      SCOPED_TRACE(std::to_string(s[0]) + " on " + std::to_string(w) + "x" + std::to_string(h));
      auto doc = MakeDoc(w, h, true);
      ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
                TFilterStatus::Done);
      for (const TBWImage* p : Planes(doc->Image()))
        for (int32_t i = 0; i < p->Count; ++i) ASSERT_TRUE(std::isfinite(p->Data[i])) << i;
    }
}

TEST_F(CosmeticTest, OneWorkerAndManyGiveTheSameBits) {
  for (const auto& s : kEverySteps) {
    SCOPED_TRACE(s[0]);
    std::vector<uint32_t> first;
    for (const int32_t threads : {1, 2, 5}) {
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(67, 45, true);
      ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
                TFilterStatus::Done);
      if (first.empty())
        first = Bits(doc->Image());
      else
        EXPECT_EQ(Bits(doc->Image()), first) << threads;
    }
  }
}

TEST_F(CosmeticTest, OwnSourceGivesWhatTheUndoCopyGives) {
  // Without an undo copy each plane is filtered from a copy of itself: rows written early
  // must not feed rows computed later, in any plane.
  for (const auto& s : kEverySteps) {
    SCOPED_TRACE(s[0]);
    const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
    auto withUndo = MakeDoc(31, 23, true);
    ASSERT_EQ(Run(*withUndo, step).Status, TFilterStatus::Done);
    auto own = MakeDoc(31, 23, true);
    ASSERT_FALSE(own->CanUndo());
    TIPFilter ownStep = step;
    ownStep.Execute(*own, false, Ctx);
    ASSERT_FALSE(ownStep.Cancelled);
    EXPECT_EQ(Bits(own->Image()), Bits(withUndo->Image()));
  }
}

TEST_F(CosmeticTest, MaskLimitsTheStepAndTheRestStaysBitIdentical) {
  for (const auto& s : kEverySteps) {
    SCOPED_TRACE(s[0]);
    ExpectMaskedBandBlends(Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end())));
  }
}

TEST_F(CosmeticTest, MultiscaleDenoiseSmoothsNoiseAndKeepsAStep) {
  // Two flat halves (100 and 1000) with noise of spread 4: the noise shrinks, the levels and
  // the step between them stay.
  auto doc = MakeDoc(64, 48, false);
  TBWImage& p = *doc->Image().MainPlane;
  TNoise noise(7);
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) p.SetPixel(x, y, float((x < 32 ? 100 : 1000) + 4 * noise()));
  const double before = Spread(p, 8, 27, 100).second;
  ASSERT_EQ(Run(*doc, Step(ocMultiscaleDenoise, {2, 2, 2, 100})).Status, TFilterStatus::Done);
  for (const auto& [x0, x1, level] : {std::tuple{8, 27, 100.0}, std::tuple{36, 55, 1000.0}}) {
    const auto [bias, rms] = Spread(p, x0, x1, level);
    EXPECT_LT(std::abs(bias), 1.5) << level;
    EXPECT_LT(rms, before / 2) << level;
  }
  for (int32_t y = 4; y < p.Height - 4; ++y) {
    EXPECT_LT(p.GetPixelUnchecked(30, y), 130) << y;
    EXPECT_GT(p.GetPixelUnchecked(33, y), 970) << y;
  }
}

TEST_F(CosmeticTest, MultiscaleDenoiseKeepsNegativeData) {
  // Calibrated frames sit around 0. Scaling the levels into each other clips negative
  // samples to 0 (a flat −50 became 0, noise around 0 was lifted); they are shifted instead.
  auto flat = MakeDoc(33, 27, false);
  flat->Image().MainPlane->Fill(-50);
  const std::vector<uint32_t> flatBits = Bits(flat->Image());
  ASSERT_EQ(Run(*flat, Step(ocMultiscaleDenoise, {2, 2, 2, 100})).Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(flat->Image()), flatBits);

  auto doc = MakeDoc(64, 48, false);
  TBWImage& p = *doc->Image().MainPlane;
  TNoise noise(11);
  for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = float(4 * noise());
  const double before = Spread(p, 8, 55, 0).second;
  ASSERT_EQ(Run(*doc, Step(ocMultiscaleDenoise, {2, 2, 2, 100})).Status, TFilterStatus::Done);
  const auto [bias, rms] = Spread(p, 8, 55, 0);
  EXPECT_LT(std::abs(bias), 0.5);
  EXPECT_LT(rms, before / 2);
  EXPECT_LT(*std::min_element(p.Data, p.Data + p.Count), -0.1f);
}

TEST_F(CosmeticTest, AbortAndUndoRestoreBitExact) {
  ExpectAbortAndUndoRestoreBitExact(kEverySteps, 41, 31, 3);
}

}  // namespace
