// Local contrast steps through the filter framework: DDP's black and white points and its
// per-sample rule, isophotes on a ramp, the window's "Calculate", local histogram
// equalization against a plain per-pixel histogram, refusals, mask, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/OrluMath.h"
#include "history/OpCodes.h"
#include "processing/IPContrast.h"
#include "processing/IPGauss.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

// Checks the contrast steps run through Run and Step on documents from MakeDoc against references
// computed here from untouched copies of the input: DdpRef for the DDP stretch, row and column
// expectations for isophotes, and LheRef for local histogram equalization. Each test keeps its
// before-image before Run, so the reference reads the samples the step saw. The levels, kernels
// and offsets the references need come from the same exported helpers the steps use
// (DdpPlaneLevels, DdpGammaTerm, LheOffsets). The last two tests run every row of kChanging
// through the mask check and the abort and undo check.
class ContrastTest : public FilterStepTest {};

// Any index that is neither kPlaneMain nor kPlaneRed selects the blue plane.
const TBWImage& PlaneOf(const TAImage& img, int32_t p) {
  return p == kPlaneMain ? *img.MainPlane : p == kPlaneRed ? *img.RedPlane : *img.BluePlane;
}

// ---------------------------------------------------------------------------- DDP

// The stretch of one sample: x = (max(v, B) − B)/D, x/(x + a)·K + 1000.
double DdpRef(double v, double B, double W, double a) {
  // Clamping D to at least 1e-6 keeps W ≤ B from giving a zero or negative divisor.
  const double D = std::clamp(W - B, 1e-6, 1e15);
  // Samples below the black point become x = 0, so they map to exactly 1000.
  const double x = (std::max(v, B) - B) / D;
  // The factor (a + 1) puts x = 1 at 64000: with a = 0.04, 1/1.04 · 1.04 · 63000 + 1000 = 64000,
  // while x = 0 gives 1000.
  return x / (x + a) * (a + 1) * 63000 + 1000;
}

TEST_F(ContrastTest, DdpMapsTheBlackPointTo1000AndTheWhitePointTo64000) {
  for (const double gamma : {80.0, 20.0, 99.0}) {
    SCOPED_TRACE(gamma);
    auto doc = MakeDoc(60, 50, false);
    TBWImage& p = *doc->Image().MainPlane;
    // One sample holds the white point: put it there until the levels no longer move.
    TDdpLevels l;
    for (int32_t k = 0; k < 6; ++k) {
      // The arguments 30 and 20 match the step's second and third parameters, so these are the
      // levels the step itself finds.
      l = DdpPlaneLevels(p, 30, 20);
      p.Data[777] = float(l.White);
    }
    l = DdpPlaneLevels(p, 30, 20);
    ASSERT_EQ(float(l.White), p.Data[777]);
    const std::unique_ptr<TBWImage> before = p.Clone();
    ASSERT_EQ(Run(*doc, Step(ocDdp, {gamma, 30, 20, 0, 0, 0, 0})).Status, TFilterStatus::Done);
    // The white sample differs from W by the float rounding of its storage only.
    EXPECT_NEAR(p.Data[777], 64000, 0.05);
    // The same gamma term the step uses, so DdpRef follows the step's curve for each gamma.
    const double a = DdpGammaTerm(gamma);
    int32_t atBlack = 0;
    for (int32_t i = 0; i < p.Count; ++i) {
      // Samples at or below the black point get x = 0 and must land on exactly 1000.0f, with no
      // rounding allowed.
      if (before->Data[i] <= l.Black) {
        ++atBlack;
        ASSERT_EQ(p.Data[i], 1000.0f) << i;
      }
      ASSERT_NEAR(p.Data[i], DdpRef(before->Data[i], l.Black, l.White, a), 0.02) << i;
    }
    EXPECT_GT(atBlack, 0);  // the background point lies above some samples
  }
}

// Fixed points of the gamma term (80 → 0.04, 0 → 0.5, 100 → 0.001) and of the sigma slider (0 →
// 0.6, 500 → 80). Slider positions survive a round trip, sigmas out of range clamp to the ends,
// and the step is 0.1 below sigma 10 and 1 from 10.
TEST_F(ContrastTest, DdpGammaTermAndSigmaSlider) {
  EXPECT_DOUBLE_EQ(DdpGammaTerm(80), 0.04);
  EXPECT_DOUBLE_EQ(DdpGammaTerm(100), 0.001);  // g = 0 held at the lower limit
  EXPECT_DOUBLE_EQ(DdpGammaTerm(0), 0.5);
  EXPECT_DOUBLE_EQ(DdpSigmaFromSlider(0), 0.6);
  EXPECT_NEAR(DdpSigmaFromSlider(500), 80, 1e-12);
  for (int32_t q : {0, 1, 137, 250, 499, 500}) EXPECT_EQ(DdpSliderFromSigma(DdpSigmaFromSlider(q)), q);
  EXPECT_EQ(DdpSliderFromSigma(0.1), 0);
  EXPECT_EQ(DdpSliderFromSigma(1e6), 500);
  EXPECT_EQ(DdpSigmaStep(9.9), 0.1);
  EXPECT_EQ(DdpSigmaStep(10), 1);
}

// White balance 0 gives every plane the main plane's points, 100 each its own, between them
// the share moved.
TEST_F(ContrastTest, DdpWhiteBalanceMovesRedAndBlueTowardsTheirOwnPoints) {
  for (const double wb : {0.0, 40.0, 100.0}) {
    SCOPED_TRACE(wb);
    auto doc = MakeDoc(40, 30, true);
    TAImage& img = doc->Image();
    // Red and blue brighter and wider than green, so that their own points differ.
    for (int32_t i = 0; i < img.RedPlane->Count; ++i) {
      // Red becomes 2v + 300 and blue 0.5v + 50, so their levels move away from the main plane's.
      img.RedPlane->Data[i] = 2 * img.RedPlane->Data[i] + 300;
      img.BluePlane->Data[i] = 0.5f * img.BluePlane->Data[i] + 50;
    }
    const std::unique_ptr<TAImage> before = img.NewLike(true, true);
    // The main plane's levels; with white balance 0 every plane uses exactly these.
    const TDdpLevels main = DdpPlaneLevels(*before->MainPlane, 30, 20);
    ASSERT_EQ(Run(*doc, Step(ocDdp, {80, 30, 20, 0, wb, 0, 0})).Status, TFilterStatus::Done);
    for (int32_t p = 0; p < 3; ++p) {
      // The main plane keeps these levels at every balance; red and blue move from them.
      TDdpLevels l = main;
      if (p != kPlaneMain) {
        const TDdpLevels own = DdpPlaneLevels(PlaneOf(*before, p), 30, 20);
        // At full balance an equal black point would make red and blue indistinguishable from the
        // main plane, so the test demands a difference.
        if (wb == 100) {
          ASSERT_NE(own.Black, main.Black);
        }
        // Linear share of the gap: main black 100, own black 400 and wb 40 give 100 + 0.4 · 300 =
        // 220.
        l.Black += wb / 100 * (own.Black - main.Black);
        l.White += wb / 100 * (own.White - main.White);
      }
      // a = 0.04 is DdpGammaTerm(80), the gamma this step is given.
      for (int32_t i = 0; i < img.MainPlane->Count; ++i)
        ASSERT_NEAR(PlaneOf(img, p).Data[i], DdpRef(PlaneOf(*before, p).Data[i], l.Black, l.White, 0.04), 0.02)
            << p << " " << i;
    }
  }
}

// Saturation on a colour image mixes each channel's stretch with the luminance's stretch
// shared out by the channel's part of the luminance; the high pass divides by the blurred
// image instead of the sample itself.
TEST_F(ContrastTest, DdpSaturationAndHighPassFollowTheirRules) {
  struct Case {
    double Saturation, Sigma, Strength;
    bool Colour;
  };
  // The last case has strength 0.005, below the 0.01 threshold, so its high pass is off despite
  // sigma 2.
  const Case cases[] = {{60, 0, 0, true}, {100, 0, 0, true}, {0, 2, 50, false},
                        {0, 3, 100, true}, {35, 1.5, 70, true}, {100, 2, 0.005, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Saturation) + " " + std::to_string(c.Sigma));
    auto doc = MakeDoc(33, 27, c.Colour);
    const std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
    const int32_t planes = c.Colour ? 3 : 1;
    std::array<TDdpLevels, 3> lv;
    // White balance is 0 in this step, so each plane's reference uses the main plane's levels.
    for (int32_t p = 0; p < 3; ++p) lv[size_t(p)] = DdpPlaneLevels(*before->MainPlane, 30, 20);
    // The high pass runs only when sigma is at least 0.5 and strength at least 0.01.
    const bool hp = c.Sigma >= 0.5 && c.Strength >= 0.01;
    std::array<std::unique_ptr<TBWImage>, 3> U;
    // Each U plane mixes the blur and the source by the strength share: strength 70 gives 0.7 ·
    // blur + 0.3 · source.
    for (int32_t p = 0; p < planes && hp; ++p) {
      U[size_t(p)] = std::make_unique<TBWImage>(33, 27);
      ASSERT_TRUE(GaussPlane(*U[size_t(p)], &PlaneOf(*before, p), c.Sigma));
      const double s = c.Strength / 100;
      for (int32_t i = 0; i < 33 * 27; ++i)
        U[size_t(p)]->Data[i] = float(s * U[size_t(p)]->Data[i] + (1 - s) * PlaneOf(*before, p).Data[i]);
    }
    ASSERT_EQ(Run(*doc, Step(ocDdp, {80, 30, 20, c.Saturation, 0, c.Sigma, c.Strength})).Status,
              TFilterStatus::Done);
    // K is (a + 1) · 63000 for a = 0.04 (gamma 80); A is the saturation share.
    const double a = 0.04, K = 1.04 * 63000, A = c.Saturation / 100;
    for (int32_t i = 0; i < 33 * 27; ++i) {
      double x[3], u[3], d[3];
      for (int32_t p = 0; p < planes; ++p) {
        const double B = lv[size_t(p)].Black, D = lv[size_t(p)].White - B;
        // x is the sample's stretch; u is the stretch of the mixed blur, or x itself when the high
        // pass is off.
        x[p] = (std::max<double>(PlaneOf(*before, p).Data[i], B) - B) / D;
        u[p] = hp ? (std::max<double>(U[size_t(p)]->Data[i], B) - B) / D : x[p];
        // Without the high pass u = x, so d + 1000 is DdpRef's value.
        d[p] = x[p] / (u[p] + a) * K;
      }
      for (int32_t p = 0; p < planes; ++p) {
        double want;
        if (planes == 1 || A == 0) {
          // Mono images and zero saturation take the channel's own stretch, capped at 750000.
          want = std::min(d[p] + 1000, 750000.0);
        } else {
          // L is the mean of the three channel stretches, floored at 1e-6 so that x[p]/L never
          // divides by zero on black pixels.
          const double L = std::max((x[0] + x[1] + x[2]) / 3, 1e-6);
          const double uL = hp ? (u[0] + u[1] + u[2]) / 3 : L;
          // With A = 0.6: 0.4 of the channel's own capped stretch plus 0.6 of the luminance
          // stretch shared out by x[p]/L.
          want = (1 - A) * std::min(d[p], 754000.0) + A * x[p] / L * (L / (uL + a) * K) + 1000;
        }
        // The blur is float, its samples enter a division: relative 1e-5 of values up to 7e5.
        ASSERT_NEAR(PlaneOf(doc->Image(), p).Data[i], want, 1e-5 * want + 0.02) << p << " " << i;
      }
    }
  }
}

// Whatever the display range was before (10 to 500 here), DDP shows 0 to 64000, and the lowest
// data sample is the black point's 1000.
TEST_F(ContrastTest, DdpShowsTheWholeOutputRange) {
  auto doc = MakeDoc(20, 20, false);
  doc->Image().Visu.SetLinear(10, 500);
  ASSERT_EQ(Run(*doc, Step(ocDdp, {80, 30, 20, 0, 0, 0, 0})).Status, TFilterStatus::Done);
  EXPECT_EQ(doc->Image().Visu.Low, 0.0f);
  EXPECT_EQ(doc->Image().Visu.High, 64000.0f);
  EXPECT_EQ(doc->Image().DataMin, 1000.0f);
}

// ---------------------------------------------------------------------------- isophotes

TEST_F(ContrastTest, IsophotesMarkTheLevelsOfARamp) {
  struct Case {
    bool Colour, Mono;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::to_string(c.Colour) + std::to_string(c.Mono));
    auto doc = MakeDoc(100, 12, c.Colour);
    // A horizontal ramp v = 10x, the same on every row and plane.
    for (int32_t k = 0; k < (c.Colour ? 3 : 1); ++k)
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 100; ++x) const_cast<TBWImage&>(PlaneOf(doc->Image(), k)).SetPixel(x, y, 10.0f * x);
    // Parameters: lowest level 0, highest 1000, step 100, and the mono flag.
    ASSERT_EQ(Run(*doc, Step(ocIsophotes, {0, 1000, 100, c.Mono ? 1.0 : 0.0})).Status,
              TFilterStatus::Done);
    for (int32_t k = 0; k < (c.Colour ? 3 : 1); ++k)
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 100; ++x) {
          // Only columns 10, 20, …, 90 (values 100 to 900) are marked: mono writes 65535,
          // otherwise the level itself, e.g. x = 30 keeps 300; every other sample becomes 0.
          const float want = x % 10 == 0 && x >= 10 && x <= 90 ? (c.Mono ? 65535.0f : 10.0f * x) : 0.0f;
          ASSERT_EQ(PlaneOf(doc->Image(), k).GetPixelUnchecked(x, y), want) << k << " " << x << "," << y;
        }
  }
}

TEST_F(ContrastTest, IsophotesFollowVerticalRampsAndTheRange) {
  // v = 7·y on rows 0..59, levels 50 from 100 to 300: rows where 7y lies nearest a level
  // inside lo < t < hi (neighbour means 7(y − 1) and 7(y + 1)).
  auto doc = MakeDoc(9, 60, false);
  TBWImage& p = *doc->Image().MainPlane;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 9; ++x) p.SetPixel(x, y, 7.0f * y);
  ASSERT_EQ(Run(*doc, Step(ocIsophotes, {100, 300, 50, 0})).Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 60; ++y) {
    float want = 0;
    // The first and last rows have no neighbour on one side and always come out 0.
    if (y > 0 && y < 59) {
      // t is the level nearest m. Rows 14 and 15 (m = 98 and 105) both lie within 7 of t = 100 and
      // are both marked 100.
      const double m = 7.0 * y, t = 100 + 50 * std::nearbyint((m - 100) / 50);
      if (m >= 95 && m <= 305 && t > m - 7 && t < m + 7) want = float(t);
    }
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(p.GetPixelUnchecked(x, y), want) << x << "," << y;
  }
}

// A step of 0 or below must fail with a message naming the step, leave every bit unchanged and add
// no history entry.
TEST_F(ContrastTest, IsophoteStepOfZeroOrLessIsRefused) {
  for (const double step : {0.0, -100.0}) {
    SCOPED_TRACE(step);
    auto doc = MakeDoc(20, 20, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    const TFilterResult r = Run(*doc, Step(ocIsophotes, {0, 1000, step, 0}));
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("step"), std::string::npos) << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
}

TEST_F(ContrastTest, CalculateProposesNiceLevelsAndAPositiveStep) {
  // Both ends are rounded by IsophoteNice (1234 → 1000, 1600 → 2000).
  const TIsophoteLevels l = IsophoteCalculate(1234, 1600);
  EXPECT_EQ(l.Min, 1000);
  EXPECT_EQ(l.Max, 2000);
  EXPECT_EQ(l.Step, 50);  // (1600 − 1234)/6 = 61 is nearest to 50
  struct Nice {
    double X, Want;
  };
  // IsophoteNice pins: 1234 → 1000, 1450 → 1400, 87 → 100, 12.5 → 10, and 4.9, 1500 and 2e9
  // unchanged.
  for (const Nice n : {Nice{1234, 1000}, Nice{1600, 2000}, Nice{-1234, -1000}, Nice{4.9, 4.9},
                       Nice{2e9, 2e9}, Nice{1500, 1500}, Nice{1450, 1400}, Nice{87, 100}, Nice{12.5, 10}})
    EXPECT_EQ(IsophoteNice(n.X), n.Want) << n.X;
  struct StepCase {
    double X, Want;
  };
  // IsophoteStepFor pins: 61 → 50, 7.5 → 5, 3.5 → 2, 1.4 → 1, 0.3 unchanged, 1e20 → 5e15, and
  // zero, negative or NaN spreads → 1.
  for (const StepCase s : {StepCase{61, 50}, StepCase{7.5, 5}, StepCase{0.3, 0.3}, StepCase{1.4, 1},
                           StepCase{3.5, 2}, StepCase{1e20, 5e15}, StepCase{0, 1}, StepCase{-4, 1},
                           StepCase{NAN, 1}})
    EXPECT_EQ(IsophoteStepFor(s.X), s.Want) << s.X;
  // A flat image has no spread: the proposed step is still usable.
  TBWImage flat(30, 30);
  flat.Fill(500);
  const TIsophoteLevels f = IsophoteCalculate(flat);
  EXPECT_EQ(f.Min, 500);
  EXPECT_EQ(f.Max, 500);
  EXPECT_GT(f.Step, 0);
}

// Samples 0 to 90 in steps of 10: those in 20..50 inclusive are kept, the rest zeroed; four pixels
// summing to 140.
TEST_F(ContrastTest, IsophoteAreaKeepsTheRangeAndCountsIt) {
  TBWImage src(5, 2), dst;
  for (int32_t i = 0; i < 10; ++i) src.Data[i] = float(i * 10);
  const TIsophoteArea a = IsophoteAreaPlane(dst, src, 20, 50, false);
  EXPECT_EQ(a.Pixels, 4);
  EXPECT_EQ(a.Sum, 20 + 30 + 40 + 50);
  const float want[10] = {0, 0, 20, 30, 40, 50, 0, 0, 0, 0};
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(dst.Data[i], want[i]);
  // With the flag set, the kept sample 30 reads 50, the range's upper bound.
  IsophoteAreaPlane(dst, src, 20, 50, true);
  EXPECT_EQ(dst.Data[3], 50.0f);
}

// ---------------------------------------------------------------------------- equalization

// The rule as written, pixel by pixel with a fresh 4096-bin histogram.
std::vector<double> LheRef(const TBWImage& p, double L, double H, int32_t r, double c, double b) {
  // Each offset is repeated Count times, so a repeated offset weighs that much more in the
  // histogram.
  std::vector<std::pair<int32_t, int32_t>> offs;
  for (const TLheOffset& o : LheOffsets(r))
    for (int32_t k = 0; k < o.Count; ++k) offs.push_back({o.Dx, o.Dy});
  // The clip level grows with the cube of strength: c = 0.5 gives 25000 · (0.21875 + 0.125) =
  // 8593.75 → 8594, about 8.6 samples of 1000.
  const int64_t clip = std::llround(std::nearbyint(25000 * (1.75 * c * c * c + 0.25 * c)));
  std::vector<double> out(size_t(p.Count));
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const double v = p.GetPixelUnchecked(x, y);
      double& o = out[size_t(x + y * p.Width)];
      // Samples outside [L, H], and NaN, pass through unchanged.
      if (!(v >= L && v <= H)) {
        o = v;
        continue;
      }
      // Every bin starts at 1 so the cumulative curve still rises across empty bins; each in-range
      // neighbour adds 1000.
      std::vector<int64_t> h(4096, 1);
      for (const auto& [dx, dy] : offs) {
        const double s = p.GetPixelUnchecked(Mirror(x + dx, p.Width), Mirror(y + dy, p.Height));
        if (s < L || s > H) continue;
        // The bin is (s − L) · 4095/(H − L), rounded in 1/1024 steps, then shifted down by 10: s =
        // L gives bin 0 and s = H bin 4095.
        h[size_t(int64_t(std::nearbyint((s - L) * 4095 * 1024 / (H - L))) >> 10)] += 1000;
      }
      std::vector<double> C(4097);
      double run = 0, E = 0;
      for (size_t k = 0; k < 4096; ++k) {
        // run accumulates the clipped counts; E collects the excess that clipping removed.
        run += double(std::min(h[k], clip));
        E += double(h[k] - std::min(h[k], clip));
        C[k] = run;
      }
      // The extra entry gives the read at i + 1 a value at the top bin.
      C[4096] = C[4095];
      const double X = (v - L) * 4095 / (H - L);
      // Linear interpolation between cumulative counts: X = 10.3 gives i = nearbyint(9.8) = 10 and
      // phi = 0.3.
      const double i = std::nearbyint(X - 0.5), phi = X - i;
      // D scales counts to the range; the excess E comes back as a linear ramp, so at v = H,
      // (C[4095] + E) · D = H − L and e reaches H.
      const double D = (H - L) / (C[4095] + E);
      const double e = L + ((1 - phi) * C[size_t(i)] + phi * C[size_t(i) + 1]) * D + D * E * (v - L) / (H - L);
      // Opacity b mixes the equalized value with the original.
      o = b * e + (1 - b) * v;
    }
  return out;
}

struct LheCase {
  int32_t W, H, Radius;
  double Strength, Opacity, Low, High;
};
// Radii raised to 7 and beyond the plane (mirrored reads), strong and weak clipping (3 %
// clips each bin at 6.6 samples), partial opacity, views cutting off both ends of the data.
const LheCase kLheCases[] = {
    {23, 17, 3, 50, 100, 0, 1000},  {23, 17, 12, 100, 40, 100, 700}, {31, 9, 40, 3, 100, -50, 800},
    {16, 20, 7, 70, 100, 200, 600}, {9, 41, 25, 20, 75, 0, 1000},
};

TEST_F(ContrastTest, LocalEqualizationEqualsThePerPixelRule) {
  for (const LheCase& c : kLheCases) {
    for (const int32_t threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " r " + std::to_string(c.Radius));
      // One and two processors must both give the single-threaded reference result.
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, false);
      // The step equalizes within the view range, which is why the reference takes Low and High
      // from the case.
      doc->Image().Visu.SetLinear(float(c.Low), float(c.High));
      const std::unique_ptr<TBWImage> before = doc->Image().MainPlane->Clone();
      ASSERT_EQ(Run(*doc, Step(ocLocalHistogramEqualization, {double(c.Radius), c.Strength, c.Opacity, 0})).Status,
                TFilterStatus::Done);
      const std::vector<double> want = LheRef(*before, c.Low, c.High, c.Radius, c.Strength / 100, c.Opacity / 100);
      int32_t changed = 0, inRange = 0;
      for (int32_t i = 0; i < before->Count; ++i) {
        inRange += before->Data[i] >= c.Low && before->Data[i] <= c.High;
        // Float output of a double rule.
        ASSERT_NEAR(doc->Image().MainPlane->Data[i], want[size_t(i)], 1e-4 * (1 + std::fabs(want[size_t(i)]))) << i;
        changed += doc->Image().MainPlane->Data[i] != before->Data[i];
      }
      // More than half of the in-range samples must change, so the comparison is not passing on an
      // untouched image.
      EXPECT_GT(changed, inRange / 2);
    }
  }
}

// Colour images equalize the luminance 0.30·red + 0.59·main + 0.11·blue at full opacity, then
// multiply each channel by the resulting gain.
TEST_F(ContrastTest, LocalEqualizationOfColourScalesTheChannelsByTheLuminanceGain) {
  for (const LheCase& c : {kLheCases[0], kLheCases[1], kLheCases[2]}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " r " + std::to_string(c.Radius));
    auto doc = MakeDoc(c.W, c.H, true);
    doc->Image().Visu.SetLinear(float(c.Low), float(c.High));
    const std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
    TBWImage lum(c.W, c.H);
    for (int32_t i = 0; i < lum.Count; ++i)
      lum.Data[i] = float(0.30 * before->RedPlane->Data[i] + 0.59 * before->MainPlane->Data[i] +
                          0.11 * before->BluePlane->Data[i]);
    const std::vector<double> Y1 = LheRef(lum, c.Low, c.High, c.Radius, c.Strength / 100, 1);
    ASSERT_EQ(Run(*doc, Step(ocLocalHistogramEqualization, {double(c.Radius), c.Strength, c.Opacity, 0})).Status,
              TFilterStatus::Done);
    const double b = c.Opacity / 100;
    for (int32_t i = 0; i < lum.Count; ++i) {
      const double Y0 = lum.Data[i];
      // The gain Y1/Y0 is capped at 100, with Y0 floored at 1e-4 of the range, and mixed with 1 by
      // opacity: b = 0.4 and a ratio of 2 give 1.4. Luminance outside the open range keeps gain 1.
      const double t = Y0 > c.Low && Y0 < c.High
                           ? b * std::min(100.0, Y1[size_t(i)] / std::max(Y0, 1e-4 * (c.High - c.Low))) + (1 - b)
                           : 1;
      for (int32_t p = 0; p < 3; ++p) {
        const double want = PlaneOf(*before, p).Data[i] * t;
        ASSERT_NEAR(PlaneOf(doc->Image(), p).Data[i], want, 1e-4 * (1 + std::fabs(want))) << p << " " << i;
      }
    }
  }
}

// The quick variant evaluates the exact histograms on a grid of nodes (every max(8, reach)
// pixels, plus the last row and column) and interpolates between them: on the nodes it equals
// the exact result, and in between it stays a mix of neighbouring equalized values.
TEST_F(ContrastTest, QuickEqualizationEqualsTheExactOneOnItsNodes) {
  for (const bool colour : {false, true}) {
    const int32_t W = 45, H = 30, r = 12;  // reach 12: nodes every 12 pixels
    auto exact = MakeDoc(W, H, colour), quick = MakeDoc(W, H, colour);
    for (auto* d : {exact.get(), quick.get()}) d->Image().Visu.SetLinear(100, 900);
    const std::unique_ptr<TBWImage> source = quick->Image().MainPlane->Clone();
    ASSERT_EQ(Run(*exact, Step(ocLocalHistogramEqualization, {double(r), 60, 100, 0})).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*quick, Step(ocLocalHistogramEqualization, {double(r), 60, 100, 1})).Status, TFilterStatus::Done);
    // reach starts at 7 and grows to the farthest offset coordinate.
    int32_t reach = 7;
    for (const TLheOffset& o : LheOffsets(r)) reach = std::max({reach, std::abs(o.Dx), std::abs(o.Dy)});
    const int32_t g = std::max(8, reach);
    // Node indices are the multiples of g plus the last row or column.
    auto isNode = [g](int32_t v, int32_t n) { return v % g == 0 || v == n - 1; };
    int32_t nodes = 0, differ = 0;
    for (int32_t p = 0; p < (colour ? 3 : 1); ++p)
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const float e = PlaneOf(exact->Image(), p).GetPixelUnchecked(x, y);
          const float q = PlaneOf(quick->Image(), p).GetPixelUnchecked(x, y);
          if (isNode(x, W) && isNode(y, H)) {
            ++nodes;
            ASSERT_EQ(q, e) << p << " " << x << "," << y;
          } else {
            differ += q != e;
            // Between nodes a mix of equalized values, each of which lies in the range.
            const float v = source->GetPixelUnchecked(x, y);
            // Only mono in-range sources are checked against the range; colour channels are scaled
            // by a gain and may leave it.
            if (!colour && v >= 100 && v <= 900) {
              ASSERT_GE(q, 100 - 1e-3) << x << "," << y;
              ASSERT_LE(q, 900 + 1e-3) << x << "," << y;
            }
          }
        }
    EXPECT_GT(nodes, 12);
    // Some off-node pixel must differ, otherwise the quick path was not interpolating at all.
    EXPECT_GT(differ, 0);
  }
}

TEST_F(ContrastTest, LocalEqualizationWithNothingToDoKeepsTheImage) {
  struct Case {
    double Strength, Opacity, Low, High;
  };
  // Zero strength, zero opacity, an empty range (300.000001f rounds to the float 300), and a range
  // at 5000 to 9000: every bit must stay as it was.
  for (const Case c : {Case{0, 100, 0, 1000}, Case{50, 0, 0, 1000}, Case{50, 100, 300, 300},
                       Case{50, 100, 300, 300.000001f}, Case{50, 100, 5000, 9000}}) {
    SCOPED_TRACE(c.Strength);
    auto doc = MakeDoc(20, 15, true);
    doc->Image().Visu.SetLinear(float(c.Low), float(c.High));
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(ocLocalHistogramEqualization, {10, c.Strength, c.Opacity, 0})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

// Offsets lie within ±R for R = max(r, 7), are strictly ordered by Dy then Dx, and carry their
// repeats in Count, to at most 1024 in all.
TEST_F(ContrastTest, LheOffsetsStayInTheSquareAndDropRecentRepeats) {
  for (const int32_t r : {1, 7, 30, 300}) {
    SCOPED_TRACE(r);
    const int32_t R = std::max(r, 7);
    const std::vector<TLheOffset> o = LheOffsets(r);
    int32_t total = 0;
    for (size_t k = 0; k < o.size(); ++k) {
      EXPECT_LE(std::abs(o[k].Dx), R);
      EXPECT_LE(std::abs(o[k].Dy), R);
      total += o[k].Count;
      if (k > 0) {
        // Strict order means no offset appears twice in the list; repeats live only in Count.
        EXPECT_TRUE(o[k - 1].Dy < o[k].Dy || (o[k - 1].Dy == o[k].Dy && o[k - 1].Dx < o[k].Dx));
      }
    }
    EXPECT_LE(total, 1024);
    // A small square holds 225 cells: repeats further back than 50 are kept; a large one
    // scatters the samples so that nearly all are kept.
    if (R == 7) {
      // For R = 7 the square holds 15² = 225 cells, so a total above 225 shows repeats were kept.
      EXPECT_GT(total, 225);
    }
    if (R == 300) {
      EXPECT_GT(total, 1000);
    }
    // The pattern spreads over the whole square.
    int32_t minX = R, maxX = -R;
    for (const TLheOffset& v : o) minX = std::min(minX, v.Dx), maxX = std::max(maxX, v.Dx);
    // The pattern reaches within a fifth of R of both edges: for R = 300, minX ≤ −240.
    EXPECT_LE(minX, -R + R / 5);
    EXPECT_GE(maxX, R - R / 5);
  }
}

// ---------------------------------------------------------------------------- framework

const std::vector<std::vector<double>> kChanging = {
    {ocDdp, 80, 30, 20, 0, 0, 0, 0},
    {ocDdp, 60, 40, 10, 50, 30, 2, 60},
    {ocIsophotes, 0, 1000, 50, 0},
    {ocLocalHistogramEqualization, 9, 60, 80, 0},
    {ocLocalHistogramEqualization, 20, 60, 80, 1},
};

// Weight 65535 on rows 10–13 and 32768 on row 14, columns 5–30, zero elsewhere. Outside, the image
// keeps every bit; inside it equals an unmasked run; row 14 blends about half and half.
TEST_F(ContrastTest, MaskLimitsEveryStepAndTheRestStaysBitIdentical) {
  // 32768/65535 is just over one half.
  const double kHalf = 32768.0 / 65535;
  for (const bool colour : {false, true})
    for (const auto& s : kChanging) {
      SCOPED_TRACE(std::to_string(s[0]) + (colour ? " colour" : " mono"));
      auto doc = MakeDoc(40, 30, colour);
      auto full = MakeDoc(40, 30, colour);
      for (auto* d : {doc.get(), full.get()}) d->Image().Visu.SetLinear(0, 1000);
      TAMask& mask = *doc->Image().Mask;
      ASSERT_TRUE(mask.Allocate());
      mask.Fill(0);
      for (int32_t y = 10; y <= 14; ++y)
        for (int32_t x = 5; x <= 30; ++x) mask.SetWeight(x, y, y == 14 ? 32768 : 65535);
      mask.InvalidateBounds();
      std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
      // The row's first value is the op code and the rest are the step's parameters.
      const TIPFilter step = Step(int32_t(s[0]), {s.begin() + 1, s.end()});
      ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
      ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
      for (int32_t p = 0; p < (colour ? 3 : 1); ++p)
        for (int32_t y = 0; y < 30; ++y)
          for (int32_t x = 0; x < 40; ++x) {
            const float g = PlaneOf(doc->Image(), p).GetPixelUnchecked(x, y);
            const float o = PlaneOf(*orig, p).GetPixelUnchecked(x, y);
            const float f = PlaneOf(full->Image(), p).GetPixelUnchecked(x, y);
            if (x < 5 || x > 30 || y < 10 || y > 14)
              ASSERT_EQ(g, o) << p << " " << x << "," << y;
            else if (y < 14)
              ASSERT_EQ(g, f) << p << " " << x << "," << y;
            else
              ASSERT_NEAR(g, kHalf * f + (1 - kHalf) * o, 1e-2 * (1 + std::fabs(f))) << p << " " << x << "," << y;
          }
    }
}

// Every row of kChanging on a 41 by 31 image must come back bit for bit after abort and after
// undo.
TEST_F(ContrastTest, AbortAndUndoRestoreBitExact) {
  ExpectAbortAndUndoRestoreBitExact(kChanging, 41, 31, 3);
}

}  // namespace
