// Smoothing and sharpening steps through the filter framework: pixels against plain
// references, the mask, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPConvolve.h"
#include "processing/IPGauss.h"
#include "processing/uFilMan.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

// Checks the smoothing and sharpening steps, and the tiled Fourier convolution ConvolveFFT64BW,
// against references written out here with mirrored border reads: AverageKernel weighted sums,
// GaussPlane blurs and DirectConvolution. Most tests run a step with Run(Step(code, params)) on a
// MakeDoc image and compare every sample with the reference; several repeat with different
// processor counts through OverrideProcessorCount. The kernel builders HighPassKernel,
// LowPassKernel and AverageKernel are pinned to their weights, and the Fourier tests call
// ConvolveFFT64BW directly with a rectangle, blend and adaptive threshold. The last tests check
// the mask and abort and undo across all these steps.
class ConvolveTest : public FilterStepTest {};

// Each output must equal the AverageKernel-weighted sum of mirrored neighbours divided by the
// kernel's total.
TEST_F(ConvolveTest, AveragesMatchAPlainWeightedSum) {
  struct Case {
    int32_t Code, Size, W, H;
  };
  // Short and long squares (the two summing schemes), a kernel wider than the plane,
  // circles with their partial rim weights.
  const Case cases[] = {
      {ocAverageSquare, 3, 23, 19},  {ocAverageSquare, 5, 7, 5},   {ocAverageSquare, 15, 23, 19},
      {ocAverageSquare, 17, 40, 9},  {ocAverageSquare, 31, 23, 19}, {ocAverageCircle, 3, 23, 19},
      {ocAverageCircle, 7, 13, 11},  {ocAverageCircle, 21, 23, 19}, {ocAverageCircle, 99, 9, 7},
      // Column sums slid down over more rows than one block holds.
      {ocAverageSquare, 5, 13, 75},  {ocAverageSquare, 21, 11, 70}, {ocAverageCircle, 5, 9, 70},
  };
  // One and three processors must give the same reference result.
  for (const Case& c : cases) {
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.Code) + " size " + std::to_string(c.Size) + ", " +
                   std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, false);
      const TBWImage& src = *doc->Image().MainPlane;
      std::unique_ptr<TBWImage> before = src.Clone();
      ASSERT_EQ(Run(*doc, Step(c.Code, {double(c.Size)})).Status, TFilterStatus::Done);
      // The kernel is Size by Size, row-major: weight (i, j) sits at (i + h) + (j + h) · Size.
      const std::vector<double> k = AverageKernel(c.Size, c.Code == ocAverageCircle);
      double total = 0;
      for (double v : k) total += v;
      const int32_t h = c.Size / 2;
      double worst = 0;
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          double s = 0;
          for (int32_t j = -h; j <= h; ++j)
            for (int32_t i = -h; i <= h; ++i)
              s += k[size_t(i + h) + size_t(j + h) * size_t(c.Size)] *
                   before->GetPixelUnchecked(Mirror(x + i, c.W), Mirror(y + j, c.H));
          worst = std::max(worst, std::abs(s / total - src.GetPixelUnchecked(x, y)));
        }
      // Float sums of up to 99² values below 1000.
      EXPECT_LT(worst, 2e-3);
    }
  }
}

TEST_F(ConvolveTest, AverageCircleKernelHasItsRim) {
  // n = 5: h = 2; (2, 1) lies at √5 ≈ 2.236, weight 0.764; the corner at 2.83, weight 0.17.
  const std::vector<double> k = AverageKernel(5, true);
  // Centre and the point two along a row, at distance h, carry full weight.
  EXPECT_DOUBLE_EQ(k[2 + 2 * 5], 1.0);
  EXPECT_DOUBLE_EQ(k[4 + 2 * 5], 1.0);
  // Rim weights are h + 1 − distance, e.g. 3 − √5 at offset (2, 1).
  EXPECT_NEAR(k[4 + 3 * 5], 3 - std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(k[4 + 4 * 5], 3 - std::sqrt(8.0), 1e-12);
}

// A lone 9 averaged over 3 by 3 becomes 9/9 = 1 on the block around it and 0 elsewhere; the block
// lies clear of the border.
TEST_F(ConvolveTest, AverageOfASingleNineIsOneAroundIt) {
  auto doc = MakeDoc(7, 7, false);
  TBWImage& p = *doc->Image().MainPlane;
  p.Fill(0);
  p.SetPixel(3, 3, 9);
  ASSERT_EQ(Run(*doc, Step(ocAverageSquare, {3})).Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x)
      EXPECT_FLOAT_EQ(p.GetPixelUnchecked(x, y), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 1 : 0)
          << x << "," << y;
}

// Size 4 must give bit-identical results to size 5 for both shapes.
TEST_F(ConvolveTest, EvenAverageSizeIsTheNextOdd) {
  for (int32_t code : {int32_t(ocAverageSquare), int32_t(ocAverageCircle)}) {
    auto even = MakeDoc(15, 12, false), odd = MakeDoc(15, 12, false);
    ASSERT_EQ(Run(*even, Step(code, {4})).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*odd, Step(code, {5})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(even->Image()), Bits(odd->Image())) << code;
  }
}

TEST_F(ConvolveTest, GaussOpacityBlendsTheBlurWithTheImage) {
  struct Case {
    const char* Name;
    double Sigma, Opacity;
    double ShareOfBlur;  // −1: bit-identical to the image
  };
  const Case cases[] = {
      {"sigma 0.1 leaves the image", 0.1, 100, -1},
      {"opacity 0 leaves the image", 3, 0, -1},
      {"full blur", 3, 100, 1},
      {"half and half", 3, 50, 0.5},
      {"a quarter, half resolution", 14, 25, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(33, 21, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(ocGauss, {c.Sigma, c.Opacity})).Status, TFilterStatus::Done);
    if (c.ShareOfBlur < 0) {
      EXPECT_EQ(Bits(doc->Image()), before);
      continue;
    }
    const TBWImage* got[3] = {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                              doc->Image().BluePlane.get()};
    const TBWImage* src[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
    for (int32_t p = 0; p < 3; ++p) {
      TBWImage blur(1, 1);
      ASSERT_TRUE(GaussPlane(blur, src[p], c.Sigma));
      // Expected value: share · blur + (1 − share) · source; opacity 50 gives the plain mean of
      // both.
      for (int32_t i = 0; i < blur.Count; ++i)
        ASSERT_NEAR(got[p]->Data[i],
                    c.ShareOfBlur * blur.Data[i] + (1 - c.ShareOfBlur) * src[p]->Data[i], 1e-3)
            << "plane " << p << " sample " << i;
    }
  }
}

// Expected value: s + coef · d for d ≥ 0 and s + coef · (1 − adaptive) · d below. With s = 500,
// blur 520, coef 2 and adaptive 0.4 that is 500 + 2 · 0.6 · (−20) = 476.
TEST_F(ConvolveTest, UnsharpMaskSharpensAsWritten) {
  struct Case {
    const char* Name;
    double Sigma, Coef, Adaptive;
  };
  const Case cases[] = {
      {"coefficient 0 changes nothing", 2, 0, 0},
      {"symmetric", 2, 1.5, 0},
      {"brightening only", 3, 2, 1},
      {"partly adaptive", 12, 0.7, 0.4},
      {"on the reduced plane", 25, 1.2, 0.5},
      {"sigma below 0.2 blurs nothing", 0.1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(29, 17, false);
    std::unique_ptr<TBWImage> orig = doc->Image().MainPlane->Clone();
    ASSERT_EQ(Run(*doc, Step(ocUnsharpMask, {c.Sigma, c.Coef, c.Adaptive})).Status,
              TFilterStatus::Done);
    const TBWImage& got = *doc->Image().MainPlane;
    TBWImage blur(1, 1);
    ASSERT_TRUE(GaussPlane(blur, orig.get(), c.Sigma));
    for (int32_t i = 0; i < got.Count; ++i) {
      const double s = orig->Data[i], d = s - blur.Data[i];
      const double want = s + c.Coef * (d >= 0 ? d : (1 - c.Adaptive) * d);
      if (c.Coef == 0) {
        ASSERT_EQ(got.Data[i], orig->Data[i]) << i;
      }
      // Full adaptivity drops the darkening half, so no sample may fall.
      if (c.Adaptive == 1) {
        ASSERT_GE(got.Data[i], orig->Data[i]) << i;
      }
      ASSERT_NEAR(got.Data[i], want, 1e-3) << i;
    }
  }
}

// Same mask layout as the contrast test, on colour images for every step here, including the
// Fourier and multiscale ones.
TEST_F(ConvolveTest, MaskLimitsEveryStepAndTheRestStaysBitIdentical) {
  const std::vector<std::vector<double>> steps = {
      {ocGauss, 2, 100}, {ocGauss, 30, 100}, {ocUnsharpMask, 2, 1, 0}, {ocAverageSquare, 5},
      {ocAverageCircle, 7}, {ocHighPass, 100, 0, 100}, {ocLowPass, 35, 0, 100},
      {ocMultiscaleHighpass, 1, 0.5, 0, 0}, {ocMultiscaleLowpass, 35, 35, 35, 100}};
  const double kHalf = 32768.0 / 65535;  // the weight of the mask's top row
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(40, 30, true);
    auto full = MakeDoc(40, 30, true);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 10; y <= 14; ++y)
      for (int32_t x = 5; x <= 30; ++x) mask.SetWeight(x, y, y == 14 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
    ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    const TBWImage* got[3] = {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                              doc->Image().BluePlane.get()};
    const TBWImage* all[3] = {full->Image().MainPlane.get(), full->Image().RedPlane.get(),
                              full->Image().BluePlane.get()};
    const TBWImage* src[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
    for (int32_t p = 0; p < 3; ++p)
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          const float g = got[p]->GetPixelUnchecked(x, y), o = src[p]->GetPixelUnchecked(x, y);
          const float f = all[p]->GetPixelUnchecked(x, y);
          if (x < 5 || x > 30 || y < 10 || y > 14)
            ASSERT_EQ(g, o) << p << " " << x << "," << y;
          else if (y < 14)
            ASSERT_EQ(g, f) << p << " " << x << "," << y;
          else
            ASSERT_NEAR(g, kHalf * f + (1 - kHalf) * o, 1e-2) << p << " " << x << "," << y;
        }
  }
}

// ---------------------------------------------------------------------------- Fourier tiles

TEST_F(ConvolveTest, PassKernelsAsWritten) {
  // Strength 100: side 7, centre 1.15 + 5e^−5, the other weights summing to −1, zero two steps
  // away. Strengths 150 and 300 lower the centre by 0.065 and 0.13 and take 5e^−strength/20.
  const TConvKernel hp = HighPassKernel(100);
  ASSERT_EQ(hp.Side, 7);
  EXPECT_NEAR(hp.W[3 + 3 * 7], 1.15 + 5 * std::exp(-5.0), 1e-6);  // ≈ 1.184
  double ring = 0;
  for (size_t i = 0; i < hp.W.size(); ++i)
    if (i != 3 + 3 * 7) ring += hp.W[i];
  EXPECT_NEAR(ring, -1, 1e-6);
  EXPECT_NEAR(hp.W[4 + 3 * 7] / hp.W[4 + 4 * 7], 900 / 485.786, 1e-3);  // direct / diagonal
  EXPECT_EQ(hp.W[5 + 3 * 7], 0.0f);  // two away: 1.9 − 2 < 0
  EXPECT_NEAR(HighPassKernel(150).W[3 + 3 * 7], 1.15 - 0.065 + 5 * std::exp(-7.5), 1e-6);
  EXPECT_NEAR(HighPassKernel(300).W[3 + 3 * 7], 1.15 - 0.13 + 5 * std::exp(-15.0), 1e-6);
  // Width 35: c = 1, radius Round(6.91) = 7.
  const TConvKernel lp = LowPassKernel(35, false);
  EXPECT_EQ(lp.Side, 15);
  // Centre 1000, neighbour 1000/e.
  EXPECT_FLOAT_EQ(lp.W[7 + 7 * 15], 1000);
  EXPECT_NEAR(lp.W[8 + 7 * 15], 1000 * std::exp(-1.0), 1e-3);
  EXPECT_EQ(lp.W[0], 0.0f);                  // corner beyond e + 0.5
  // The side stays between 7 and 31, radii 3 to 15.
  EXPECT_EQ(LowPassKernel(1, false).Side, 7);    // radius limited to at least 3
  EXPECT_EQ(LowPassKernel(1000, true).Side, 31);  // and at most 15
}

// The convolution written out: each output the kernel-weighted sum of mirrored samples.
std::vector<double> DirectConvolution(const TBWImage& s, const TConvKernel& k) {
  const int32_t e = k.Side / 2;
  double sum = 0;
  for (float v : k.W) sum += v;
  std::vector<double> out(size_t(s.Count));
  for (int32_t y = 0; y < s.Height; ++y)
    for (int32_t x = 0; x < s.Width; ++x) {
      double a = 0;
      for (int32_t dy = -e; dy <= e; ++dy)
        for (int32_t dx = -e; dx <= e; ++dx)
          a += k.W[size_t(e + dx) + size_t(e + dy) * size_t(k.Side)] / sum *
               s.GetPixelUnchecked(Mirror(x - dx, s.Width), Mirror(y - dy, s.Height));
      out[size_t(x) + size_t(y) * size_t(s.Width)] = a;
    }
  return out;
}

// Weights 1 to 5 with 0.5 added on two of every three indices: all positive and not symmetric.
TConvKernel Lopsided(int32_t side) {
  TConvKernel k;
  k.Side = side;
  k.W.resize(size_t(side) * size_t(side));
  for (size_t i = 0; i < k.W.size(); ++i) k.W[i] = float(1 + (i * 7) % 5) + (i % 3 ? 0.5f : 0.0f);
  return k;
}

TEST_F(ConvolveTest, FourierTilesMatchADirectConvolution) {
  struct Case {
    const char* Name;
    int32_t W, H;
    TConvKernel K;
    int32_t Blend;
  };
  // The lopsided 41 kernel leaves tiles of 64 − (41 − 1) = 24 samples.
  const Case cases[] = {
      {"identity", 37, 23, TConvKernel{}, 0},
      {"high pass, one tile", 37, 23, HighPassKernel(120), 0},
      {"high pass, many tiles", 150, 130, HighPassKernel(60), 30},
      {"low pass 15", 131, 70, LowPassKernel(35, false), 0},
      {"low pass 31, a line", 200, 1, LowPassKernel(1000, false), 0},
      {"lopsided 41, tiles of 24", 61, 50, Lopsided(41), 0},
      {"lopsided 3, opacity 25", 70, 9, Lopsided(3), 75},
      {"blend 100 gives the source", 40, 40, LowPassKernel(35, false), 100},
  };
  for (const Case& c : cases) {
    for (int32_t threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      TBWImage src(c.W, c.H), dst(1, 1);
      FillPlane(src, 5);
      ASSERT_TRUE(ConvolveFFT64BW(dst, src, c.K, false, c.Blend, 0,
                                  TPixelRect{0, 0, c.W - 1, c.H - 1}));
      const std::vector<double> want = DirectConvolution(src, c.K);
      const double x = c.Blend / 100.0;
      double worst = 0;
      for (int32_t i = 0; i < src.Count; ++i)
        worst = std::max(worst, std::abs(dst.Data[i] - (want[size_t(i)] + x * (src.Data[i] - want[size_t(i)]))));
      // Float transforms of 4096 values up to 1000: errors of a few 1e-4.
      EXPECT_LT(worst, 0.02);
    }
  }
}

TEST_F(ConvolveTest, FourierTilesAdaptiveWeightsByEdges) {
  TBWImage src(90, 70), dst(1, 1);
  FillPlane(src, 9);
  // A bright block gives strong edges beside smooth noise.
  for (int32_t y = 20; y < 50; ++y)
    for (int32_t x = 30; x < 60; ++x) src.RowPointer(0, y)[x] += 3000;
  float q80, q20;
  src.Quantiles2(0.2, 0.8, q80, q20);
  // Spread is the gap between the 20 % and 80 % quantiles, at least 1.
  const double spread = std::clamp(double(q80) - q20, 1.0, 1e25);
  // Edge strength: four absolute differences across 2-pixel spans, vertical, horizontal and both
  // diagonals.
  const auto edge = [&](int32_t x, int32_t y) {
    const auto v = [&](int32_t c, int32_t r) {
      return double(src.GetPixelUnchecked(Mirror(c, src.Width), Mirror(r, src.Height)));
    };
    return std::abs(v(x, y - 2) - v(x, y + 2)) + std::abs(v(x - 2, y) - v(x + 2, y)) +
           std::abs(v(x + 1, y - 1) - v(x - 1, y + 1)) + std::abs(v(x + 1, y + 1) - v(x - 1, y - 1));
  };
  for (const bool high : {true, false}) {
    const TConvKernel k = high ? HighPassKernel(100) : LowPassKernel(35, true);
    const int32_t t = 20, blend = 30;
    SCOPED_TRACE(high ? "high pass" : "low pass");
    ASSERT_TRUE(ConvolveFFT64BW(dst, src, k, high, blend, t, TPixelRect{0, 0, 89, 69}));
    const std::vector<double> f = DirectConvolution(src, k);
    const double l = blend / 100.0;
    double worst = 0;
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 90; ++x) {
        double s3 = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) s3 += edge(x + dx, y + dy);
        // Weight: the 3 by 3 edge sum over t · spread/1.1, capped at 1 − l; low pass adds l. High
        // pass takes that share of the filtered value, so edges sharpen; low pass returns it to
        // the source, so edges stay.
        const double w = std::min(s3 / (t * spread / 1.1), 1 - l) + (high ? 0 : l);
        const double s = src.GetPixelUnchecked(x, y), fi = f[size_t(x + 90 * y)];
        const double want = high ? s + (fi - s) * w : fi + (s - fi) * w;
        worst = std::max(worst, std::abs(dst.GetPixelUnchecked(x, y) - want));
      }
    EXPECT_LT(worst, 0.05);
  }
}

// A normalized kernel keeps a constant plane; tile rows past the one holding row 40 are never
// written and keep −1.
TEST_F(ConvolveTest, FourierTilesKeepAConstantPlaneAndSkipTilesOutsideTheRectangle) {
  TBWImage src(130, 100), dst(130, 100);
  src.Fill(4321.5f);
  for (const TConvKernel& k : {HighPassKernel(100), LowPassKernel(35, false), Lopsided(41)}) {
    dst.Fill(-1);
    // Rows 0..40 only: tiles of the upper rows are not computed.
    ASSERT_TRUE(ConvolveFFT64BW(dst, src, k, false, 0, 0, TPixelRect{0, 0, 129, 40}));
    // Tile height m = 64 − (Side − 1): side 7 gives 58, so rows from 58 stay −1; side 41 gives 24,
    // so rows from 48 do.
    const int32_t m = 64 - (k.Side - 1);
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 130; ++x) {
        const float v = dst.GetPixelUnchecked(x, y);
        if (y / m > 40 / m)
          ASSERT_EQ(v, -1.0f) << x << "," << y;
        else
          ASSERT_NEAR(v, 4321.5f, 4321.5f * 1e-5) << k.Side << ": " << x << "," << y;
      }
  }
}

TEST_F(ConvolveTest, FourierTilesRefuseKernelsTheyCannotHold) {
  TBWImage src(10, 10), dst(1, 1);
  // Sides 0, 8 and 43 must throw EOrluError.
  for (int32_t side : {0, 8, 43}) {
    TConvKernel k;
    k.Side = side;
    k.W.assign(size_t(side) * size_t(side), 1.0f);
    EXPECT_THROW(ConvolveFFT64BW(dst, src, k, false, 0, 0, TPixelRect{0, 0, 9, 9}), EOrluError)
        << side;
  }
}

TEST_F(ConvolveTest, FourierTilesApplyAKernelSummingToZeroAsItIs) {
  // A difference kernel has no mean level to keep: applied unscaled, never divided by 0.
  TConvKernel k;
  k.Side = 3;
  k.W = {0, 0, 0, -1, 0, 1, 0, 0, 0};
  TBWImage src(20, 5), dst(1, 1);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 20; ++x) src.RowPointer(0, y)[x] = float(3 * x);
  ASSERT_TRUE(ConvolveFFT64BW(dst, src, k, false, 0, 0, TPixelRect{0, 0, 19, 4}));
  // Interior columns only, where s(x−1) − s(x+1) = 3(x − 1) − 3(x + 1) = −6; the mirrored edges
  // differ.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 1; x < 19; ++x)
      ASSERT_NEAR(dst.GetPixelUnchecked(x, y), -6.0f, 1e-3) << x << "," << y;  // s(x−1) − s(x+1)
}

TEST_F(ConvolveTest, PassStepsThroughTheFramework) {
  // Strength or width 0: the image stays as it was.
  for (int32_t code : {int32_t(ocHighPass), int32_t(ocLowPass)}) {
    auto doc = MakeDoc(30, 20, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(code, {0, 0, 100})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before) << code;
  }
  // "Low pass" 35 at 60 % opacity: 60 % filtered, 40 % source.
  auto doc = MakeDoc(50, 45, false);
  std::unique_ptr<TBWImage> orig = doc->Image().MainPlane->Clone();
  ASSERT_EQ(Run(*doc, Step(ocLowPass, {35, 0, 60})).Status, TFilterStatus::Done);
  const std::vector<double> f = DirectConvolution(*orig, LowPassKernel(35, false));
  for (int32_t i = 0; i < orig->Count; ++i)
    ASSERT_NEAR(doc->Image().MainPlane->Data[i], 0.6 * f[size_t(i)] + 0.4 * orig->Data[i], 0.02) << i;
}

// Scales at sigma 0.9, 1.8, 3.6 and 7.2 each add c_k · (source − blur_k) to the source;
// coefficient 0 adds nothing and a negative one softens.
TEST_F(ConvolveTest, MultiscaleHighpassAddsTheDetailOfEachScale) {
  auto doc = MakeDoc(41, 33, true);
  std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
  const double c[4] = {0.5, 0, -0.25, 1.5};
  ASSERT_EQ(Run(*doc, Step(ocMultiscaleHighpass, {c[0], c[1], c[2], c[3]})).Status,
            TFilterStatus::Done);
  const double sigma[4] = {0.9, 1.8, 3.6, 7.2};
  const TBWImage* got[3] = {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                            doc->Image().BluePlane.get()};
  const TBWImage* src[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
  for (int32_t p = 0; p < 3; ++p) {
    std::vector<double> want(src[p]->Data, src[p]->Data + src[p]->Count);
    for (int32_t k = 0; k < 4; ++k) {
      TBWImage b(1, 1);
      ASSERT_TRUE(GaussPlane(b, src[p], sigma[k]));
      for (int32_t i = 0; i < b.Count; ++i) want[size_t(i)] += c[k] * (src[p]->Data[i] - b.Data[i]);
    }
    for (int32_t i = 0; i < got[p]->Count; ++i) ASSERT_NEAR(got[p]->Data[i], want[size_t(i)], 2e-3) << p << " " << i;
  }
}

TEST_F(ConvolveTest, MultiscaleLowpassKeepsAConstantImage) {
  // A constant 250 survives, including on 1 by 1 and 130 by 3 planes.
  for (const auto& size : {std::pair{45, 31}, std::pair{1, 1}, std::pair{130, 3}}) {
    auto doc = MakeDoc(size.first, size.second, false);
    doc->Image().MainPlane->Fill(250);
    ASSERT_EQ(Run(*doc, Step(ocMultiscaleLowpass, {35, 20, 10, 100})).Status, TFilterStatus::Done);
    for (int32_t i = 0; i < doc->Image().MainPlane->Count; ++i)
      ASSERT_NEAR(doc->Image().MainPlane->Data[i], 250, 250 * 1e-5) << i;
  }
}

// Squared deviations must drop below a quarter of the source's while the mean stays within 5 %.
TEST_F(ConvolveTest, MultiscaleLowpassSmoothsAndKeepsTheLevel) {
  auto doc = MakeDoc(100, 80, false);
  std::unique_ptr<TBWImage> orig = doc->Image().MainPlane->Clone();
  ASSERT_EQ(Run(*doc, Step(ocMultiscaleLowpass, {35, 35, 35, 100})).Status, TFilterStatus::Done);
  const TBWImage& got = *doc->Image().MainPlane;
  double sd0 = 0, sd1 = 0, m0 = orig->Mean(), m1 = got.Mean();
  for (int32_t i = 0; i < got.Count; ++i) {
    sd0 += (orig->Data[i] - m0) * (orig->Data[i] - m0);
    sd1 += (got.Data[i] - m1) * (got.Data[i] - m1);
    ASSERT_TRUE(std::isfinite(got.Data[i]));
  }
  EXPECT_LT(sd1, sd0 / 4);            // noise smoothed
  EXPECT_NEAR(m1, m0, 0.05 * m0);     // level kept
}

// Every step listed, on a 70 by 50 image, must come back bit for bit after abort and after undo.
TEST_F(ConvolveTest, AbortAndUndoRestoreBitExact) {
  const std::vector<std::vector<double>> steps = {
      {ocGauss, 2, 100}, {ocGauss, 14, 50}, {ocGauss, 40, 100}, {ocUnsharpMask, 3, 1, 0},
      {ocAverageSquare, 3}, {ocAverageCircle, 9}, {ocHighPass, 100, 0, 100},
      {ocLowPass, 35, 20, 100}, {ocMultiscaleHighpass, 1, 1, 1, 1},
      {ocMultiscaleLowpass, 35, 35, 35, 100}};
  // The Fourier steps report once per row of tiles.
  ExpectAbortAndUndoRestoreBitExact(steps, 70, 50, 1);
}

}  // namespace
