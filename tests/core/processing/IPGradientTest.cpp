// Edges, gradients, gradient removal and the comet filters through the filter framework:
// pixels against plain references, the edge rules, the mask, workers, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/PixelMemory.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPGradient.h"
#include "processing/uFilMan.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

class GradientTest : public FilterStepTest {};

float At(const TAImage& img, int32_t x, int32_t y) { return img.MainPlane->GetPixelUnchecked(x, y); }

// The 3 × 3 neighbourhood, mirrored: n[dy + 1][dx + 1].
void Hood(const TBWImage& p, int32_t x, int32_t y, double n[3][3]) {
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      n[dy + 1][dx + 1] = p.GetPixelUnchecked(Mirror(x + dx, p.Width), Mirror(y + dy, p.Height));
}

TEST_F(GradientTest, ConstantPlanesGiveZeroEdges) {
  for (const int32_t code : {int32_t(ocSobel), int32_t(ocPrewitt), int32_t(ocFreeman),
                             int32_t(ocKirsch)})
    for (const double width : {1.0, 3.5}) {
      SCOPED_TRACE(std::to_string(code) + " width " + std::to_string(width));
      auto doc = MakeDoc(17, 13, true);
      for (TBWImage* p : {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                          doc->Image().BluePlane.get()})
        p->Fill(731.5f);
      ASSERT_EQ(Run(*doc, Step(code, {width})).Status, TFilterStatus::Done);
      for (const TBWImage* p : {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                                doc->Image().BluePlane.get()})
        for (int64_t i = 0; i < p->Count; ++i) ASSERT_NEAR(p->Data[i], 0, 2e-3) << i;
    }
}

TEST_F(GradientTest, SobelAndPrewittMarkBothColumnsOfAStep) {
  for (const int32_t code : {int32_t(ocSobel), int32_t(ocPrewitt)}) {
    auto doc = MakeDoc(12, 9, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) p.SetPixel(x, y, x >= 6 ? 1.0f : 0.0f);
    ASSERT_EQ(Run(*doc, Step(code, {1})).Status, TFilterStatus::Done);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x)
        EXPECT_NEAR(p.GetPixelUnchecked(x, y), x == 5 || x == 6 ? 2 : 0, 1e-6) << code << " " << x;
  }
}

// The eight compass kernels written out, each from its own ring, against the incremental turns.
TEST_F(GradientTest, CompassDetectorsMatchTheEightKernels) {
  struct Case {
    int32_t Code;
    double A, B, C;  // in units of a = 0.25·1.381 at width 1
  };
  const Case cases[] = {{ocKirsch, -1.5, 2.5, 0}, {ocFreeman, 2, -2, -4}};
  const int32_t ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  for (const Case& c : cases) {
    auto doc = MakeDoc(11, 8, false);
    const std::unique_ptr<TBWImage> src = doc->Image().MainPlane->Clone();
    ASSERT_EQ(Run(*doc, Step(c.Code, {1})).Status, TFilterStatus::Done);
    const double a = 0.25 * 1.381;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        double n[3][3];
        Hood(*src, x, y, n);
        double best = 0;
        for (int32_t d = 0; d < 8; ++d) {
          double r = c.C * a * n[1][1];
          for (int32_t i = 0; i < 8; ++i) {
            const bool inB = (i - d + 8) % 8 < 3;
            r += (inB ? c.B : c.A) * a * n[ring[i][1] + 1][ring[i][0] + 1];
          }
          best = std::max(best, r);
        }
        ASSERT_NEAR(At(doc->Image(), x, y), best, 1e-2) << c.Code << " at " << x << "," << y;
      }
  }
}

TEST_F(GradientTest, WiderEdgesSmoothFirstAndGainWithTheWidth) {
  // Width 5: sigma 2.19 smoothing, gain 2. A step's Sobel response still peaks at the step and
  // the sum across it equals the gain times the step height times the kernel's total 4·a.
  auto doc = MakeDoc(40, 9, false);
  TBWImage& p = *doc->Image().MainPlane;
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 40; ++x) p.SetPixel(x, y, x >= 20 ? 10.0f : 0.0f);
  ASSERT_EQ(Run(*doc, Step(ocSobel, {5})).Status, TFilterStatus::Done);
  double sum = 0;
  for (int32_t x = 1; x < 39; ++x) sum += p.GetPixelUnchecked(x, 4);
  EXPECT_NEAR(sum, 2 * 10 * 2 * 2, 0.05);
  EXPECT_GT(p.GetPixelUnchecked(19, 4), p.GetPixelUnchecked(15, 4));
  EXPECT_NEAR(p.GetPixelUnchecked(2, 4), 0, 1e-3);
}

TEST_F(GradientTest, GradientShiftsAndLaplacianMatchReferences) {
  struct Case {
    const char* Name;
    double Radius, Angle;
    bool Laplacian;
  };
  const Case cases[] = {
      {"down one row", 1, 90, false},
      {"two columns left", 2, 0, false},
      {"fractional shift", 1.5, 30, false},
      {"Laplacian", 0, 0, true},
      {"radius 0", 0, 45, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(13, 10, false);
    const std::unique_ptr<TBWImage> s = doc->Image().MainPlane->Clone();
    ASSERT_EQ(Run(*doc, Step(ocGradient, {0, c.Radius, c.Angle, c.Laplacian ? 1.0 : 0.0})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(doc->Image().IsFloat, 1);
    const double dx = -c.Radius * std::cos(c.Angle * std::numbers::pi / 180);
    const double dy = c.Radius * std::sin(c.Angle * std::numbers::pi / 180);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        double want;
        if (c.Laplacian) {
          double n[3][3];
          Hood(*s, x, y, n);
          want = 12 * n[1][1] - 2 * (n[0][1] + n[2][1] + n[1][0] + n[1][2]) -
                 (n[0][0] + n[0][2] + n[2][0] + n[2][2]);
        } else if (c.Radius == 0) {
          want = 0;
        } else {
          // Shifts within 1e-8 of whole numbers are whole.
          const double sx = std::abs(dx - std::nearbyint(dx)) < 1e-8 ? std::nearbyint(dx) : dx;
          const double sy = std::abs(dy - std::nearbyint(dy)) < 1e-8 ? std::nearbyint(dy) : dy;
          const double px = x + sx, py = y + sy;
          if (px < 0 || py < 0 || px > 12 || py > 9) {
            want = 0;
          } else {
            const int32_t cx = std::min(int32_t(std::floor(px)), 11);
            const int32_t cy = std::min(int32_t(std::floor(py)), 8);
            const double fx = px - cx, fy = py - cy;
            const double v = (1 - fx) * (1 - fy) * s->GetPixelUnchecked(cx, cy) +
                             fx * (1 - fy) * s->GetPixelUnchecked(cx + 1, cy) +
                             (1 - fx) * fy * s->GetPixelUnchecked(cx, cy + 1) +
                             fx * fy * s->GetPixelUnchecked(cx + 1, cy + 1);
            want = s->GetPixelUnchecked(x, y) - v;
          }
        }
        ASSERT_NEAR(At(doc->Image(), x, y), want, 2e-3) << x << "," << y;
      }
  }
}

TEST_F(GradientTest, GradientDownOneRowLeavesTheLastRowZero) {
  auto doc = MakeDoc(8, 6, false);
  const std::unique_ptr<TBWImage> s = doc->Image().MainPlane->Clone();
  ASSERT_EQ(Run(*doc, Step(ocGradient, {0, 1, 90, 0})).Status, TFilterStatus::Done);
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(At(doc->Image(), x, 5), 0.0f);
    EXPECT_EQ(At(doc->Image(), x, 2), s->GetPixelUnchecked(x, 2) - s->GetPixelUnchecked(x, 3));
  }
}

TEST_F(GradientTest, GradientClipSkipsAZeroScaleAndClipsOutliers) {
  // Mostly flat: the median of |result| is 0, and a clip at ±0 would erase the one edge.
  auto flat = MakeDoc(20, 20, false);
  flat->Image().MainPlane->Fill(5);
  flat->Image().MainPlane->SetPixel(10, 10, 105);
  ASSERT_EQ(Run(*flat, Step(ocGradient, {0, 0, 0, 1})).Status, TFilterStatus::Done);
  EXPECT_FLOAT_EQ(At(flat->Image(), 10, 10), 1200);
  EXPECT_FLOAT_EQ(At(flat->Image(), 9, 10), -200);
  // Noise with one spike: the spike is clipped to 200 × the median |value|.
  auto noisy = MakeDoc(40, 40, false);
  noisy->Image().MainPlane->SetPixel(20, 20, 1e7f);
  ASSERT_EQ(Run(*noisy, Step(ocGradient, {0, 0, 0, 1})).Status, TFilterStatus::Done);
  const TBWImage& p = *noisy->Image().MainPlane;
  float top = 0;
  for (int64_t i = 0; i < p.Count; ++i) top = std::max(top, std::abs(p.Data[i]));
  EXPECT_EQ(top, p.GetPixelUnchecked(20, 20));
  EXPECT_LT(top, 1e6f);
  EXPECT_GT(top, 1000.0f);
}

TEST_F(GradientTest, GradientLowPassBlursTheResult) {
  auto sharp = MakeDoc(30, 30, false), blurred = MakeDoc(30, 30, false);
  ASSERT_EQ(Run(*sharp, Step(ocGradient, {0, 1, 0, 0})).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*blurred, Step(ocGradient, {2, 1, 0, 0})).Status, TFilterStatus::Done);
  double s = 0, b = 0;
  for (int32_t y = 2; y < 28; ++y)
    for (int32_t x = 2; x < 28; ++x) {
      s += std::abs(At(sharp->Image(), x, y));
      b += std::abs(At(blurred->Image(), x, y));
    }
  EXPECT_LT(b, s / 2);
}

// A sky with noise, a linear ramp and a radial fall-off; every removal must leave it flat to
// within the noise (block means of the result, relative to their level).
TEST_F(GradientTest, GradientRemovalFlattensASyntheticSky) {
  struct Case {
    int32_t Code;
    bool Linear, Radial;
  };
  const Case cases[] = {
      {ocRemoveGradientLinear, true, false},       {ocRemoveGradientVignetting, false, true},
      {ocRemoveGradientLinearVignetting, true, true}, {ocRemoveGradientAdaptiveDiv, true, true},
      {ocRemoveGradientAdaptiveSub, true, true},
  };
  const int32_t w = 240, h = 160;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    auto doc = MakeDoc(w, h, false);
    TBWImage& p = *doc->Image().MainPlane;
    uint32_t st = 99;
    const double sky = 1000, noise = 20;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double u = 0;
        for (int32_t k = 0; k < 4; ++k) {
          st = st * 1664525u + 1013904223u;
          u += double(st >> 8) / double(1u << 24) - 0.5;
        }
        double v = sky;
        if (c.Linear) v += 0.5 * x + 0.4 * y;
        if (c.Radial) v *= 1 - 0.12 * std::pow(std::hypot(x - w / 2.0, y - h / 2.0) / 144, 3);
        p.SetPixel(x, y, float(v + noise * u * std::sqrt(3.0)));
      }
    const auto spread = [&](const TBWImage& q) {
      double lo = 1e30, hi = -1e30, all = 0;
      for (int32_t by = 0; by < h / 16; ++by)
        for (int32_t bx = 0; bx < w / 16; ++bx) {
          double m = q.BlockSum(bx * 16, by * 16, 16) / 256;
          lo = std::min(lo, m);
          hi = std::max(hi, m);
          all += m;
        }
      return std::pair{(hi - lo), all / ((h / 16) * (w / 16))};
    };
    const auto [before, levelBefore] = spread(p);
    ASSERT_GT(before, 4 * noise);
    ASSERT_EQ(Run(*doc, Step(c.Code, {50})).Status, TFilterStatus::Done);
    const auto [after, level] = spread(p);
    // Block means of 256 pixels scatter by about noise/16; the models (window quantiles,
    // extrapolation past the edges) leave about one pixel's noise, relative to the level kept.
    EXPECT_LT(after / level, 1.5 * noise / levelBefore) << "block means from " << before << " to "
                                                       << after << " at level " << level;
  }
}

TEST_F(GradientTest, LinearModelRecoversAnExactPlane) {
  TBWImage p(200, 100);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) p.SetPixel(x, y, float(300 + 2 * x - 0.5 * y));
  const TLinearGradient m = LinearGradientModel(p);
  EXPECT_NEAR(m.C, 2, 1e-4);
  EXPECT_NEAR(m.D, -0.5, 1e-4);
  // The level is the 30..40 % of the window, a fixed offset below the centre's value.
  EXPECT_LT(m.G, 300);
  EXPECT_GT(m.G, 250);
}

TEST_F(GradientTest, VignettingModelRecoversACubicFallOff) {
  TBWImage p(200, 160);
  const double a = 2e-5;
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 200; ++x)
      p.SetPixel(x, y, float(5000 - a * std::pow(std::hypot(x - 100.0, y - 80.0), 3)));
  const TVignetting m = VignettingModel(p);
  EXPECT_NEAR(m.A, a, a * 0.15);
  EXPECT_NEAR(m.B, 5000, 60);
}

TEST_F(GradientTest, WindowLevelIsBetweenThe30And40PercentPositions) {
  TBWImage flat(50, 50);
  flat.Fill(42);
  EXPECT_DOUBLE_EQ(WindowLevel(flat, 25, 25), 42);
  // A ramp along x over a 20-pixel-wide window: the level lies 10..20 % of the width in from
  // its left edge, whatever the samples.
  TBWImage ramp(100, 100);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) ramp.SetPixel(x, y, float(x));
  const double l = WindowLevel(ramp, 50, 50);
  EXPECT_GT(l, 40 + 0.3 * 20 - 1);
  EXPECT_LT(l, 40 + 0.4 * 20 + 1);
}

TEST_F(GradientTest, GradientRemovalLeavesSmallImagesUnchanged) {
  for (const int32_t code : {int32_t(ocRemoveGradientAdaptiveDiv), int32_t(ocRemoveGradientAdaptiveSub),
                             int32_t(ocRemoveGradientVignetting), int32_t(ocRemoveGradientLinear),
                             int32_t(ocRemoveGradientLinearVignetting)})
    for (const auto& [w, h] : {std::pair{15, 40}, std::pair{40, 15}, std::pair{3, 3}}) {
      auto doc = MakeDoc(w, h, true);
      const std::vector<uint32_t> before = Bits(doc->Image());
      ASSERT_EQ(Run(*doc, Step(code, {50})).Status, TFilterStatus::Done);
      EXPECT_EQ(Bits(doc->Image()), before) << code << " " << w << "x" << h;
    }
}

TEST_F(GradientTest, AdaptivePatternIsARotatedDiscSortedByRow) {
  struct Case {
    int32_t R, Side;
  };
  const Case cases[] = {{70, 15}, {301, 13}, {501, 11}, {701, 9}, {901, 7}};
  for (const Case& c : cases) {
    const std::vector<TGridOffset> a = AdaptivePattern(c.R, 10), b = AdaptivePattern(c.R, 10);
    ASSERT_EQ(a.size(), b.size());
    // The inscribed disc holds about π/4 of the grid, at most all of it.
    EXPECT_GT(a.size(), size_t(c.Side * c.Side * 0.6)) << c.R;
    EXPECT_LE(a.size(), size_t(c.Side * c.Side)) << c.R;
    const double lim = c.R + double(c.R) / c.Side + 1;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].X, b[i].X);
      EXPECT_LE(std::hypot(a[i].X, a[i].Y), lim);
      if (i) {
        EXPECT_LE(a[i - 1].Y, a[i].Y);
      }
    }
  }
  // Rows draw their own angles.
  const auto p1 = AdaptivePattern(100, 1), p2 = AdaptivePattern(100, 2);
  bool differ = p1.size() != p2.size();
  for (size_t i = 0; !differ && i < p1.size(); ++i) differ = p1[i].X != p2[i].X || p1[i].Y != p2[i].Y;
  EXPECT_TRUE(differ);
}

// A read of the adaptive model beyond the plane: the mirrored sample reflected through the
// value at row (column) 4 or size − 5, at the column (row) folded to a quarter inside.
float Reflected(const TBWImage& p, int32_t x, int32_t y) {
  const int32_t w = p.Width, h = p.Height;
  const bool colOut = x < 0 || x >= w, rowOut = y < 0 || y >= h;
  if (!colOut && !rowOut) return p.GetPixelUnchecked(x, y);
  const auto pivot = [](int32_t v, int32_t n) {
    return v <= 3 ? std::abs(v) / 4 + 4 : v > n - 5 ? n - 5 - (v - n + 5) / 4 : v;
  };
  const float m = p.GetPixelUnchecked(Mirror(x, w), Mirror(y, h));
  const float r = rowOut ? 2 * p.GetPixelUnchecked(pivot(x, w), y < 0 ? 4 : h - 5) - m : 0;
  const float c = colOut ? 2 * p.GetPixelUnchecked(x < 0 ? 4 : w - 5, pivot(y, h)) - m : 0;
  return rowOut && colOut ? (r + c) / 2 : rowOut ? r : c;
}

TEST_F(GradientTest, AdaptiveMediansMatchAPlainMedianOfThePattern) {
  // Eight pixels at a time go through a sorting network, reading a copy of the plane with
  // the reflected margins: the same medians as a sort of the reads, for grids of several
  // sizes, on one worker and several, edges and corners included.
  TBWImage p(160, 130);
  FillPlane(p, 7);
  for (const int32_t r : {12, 20, 27, 33, 40}) {
    for (const int32_t threads : {1, 3}) {
      OverrideProcessorCount(threads);
      TBWImage m;
      ASSERT_TRUE(AdaptiveMedians(m, p, r, nullptr));
      for (int32_t y = 0; y < 130; ++y) {
        const std::vector<TGridOffset> pat = AdaptivePattern(r, y);
        for (int32_t x = 0; x < 160; ++x) {
          const int32_t k = x % 3 - 1;
          std::vector<float> v;
          for (const TGridOffset& o : pat) v.push_back(Reflected(p, x + o.X, y + o.Y + k));
          std::sort(v.begin(), v.end());
          const size_t h = v.size() / 2;
          const float want = v.size() % 2 ? v[h] : (v[h] + v[h - 1]) / 2;
          ASSERT_EQ(m.GetPixelUnchecked(x, y), want) << "r " << r << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(GradientTest, AdaptiveMediansWithoutMemoryForTheMarginsGiveTheSameModel) {
  TBWImage p(90, 70), a, b;
  FillPlane(p, 11);
  ASSERT_TRUE(AdaptiveMedians(a, p, 17, nullptr));
  b.SetSize(90, 70);  // the model plane itself is there; the margin copy is refused
  FailNextPixelAllocations(1);
  ASSERT_TRUE(AdaptiveMedians(b, p, 17, nullptr));
  FailNextPixelAllocations(0);
  EXPECT_TRUE(a.Equals(b));
}

TEST_F(GradientTest, AdaptiveModelContinuesASlopePastTheEdges) {
  // A plane tilted along x and y: the point-reflected reads keep the median model on the
  // plane right up to the edges (mirrored reads would bend it back near them).
  TBWImage p(64, 48), m;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) p.SetPixel(x, y, float(100 + 3 * x + 2 * y));
  ASSERT_TRUE(AdaptiveBackground(m, p, 15, nullptr));
  // Inside, the disc's median of a plane is the plane; at the edges the reflection pivots
  // on row and column 4, which leaves the model a few slopes off but on the right side
  // (a mirrored read would put every corner above its plane value).
  for (const auto& [x, y] : {std::pair{32, 24}, std::pair{20, 20}, std::pair{40, 30}})
    EXPECT_NEAR(m.GetPixelUnchecked(x, y), p.GetPixelUnchecked(x, y), 1) << x << "," << y;
  EXPECT_LT(m.GetPixelUnchecked(63, 47), p.GetPixelUnchecked(63, 47));
  EXPECT_LT(m.GetPixelUnchecked(63, 0), m.GetPixelUnchecked(63, 47));
  EXPECT_GT(m.GetPixelUnchecked(63, 0), m.GetPixelUnchecked(0, 0));
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 47}, std::pair{63, 47}})
    EXPECT_NEAR(m.GetPixelUnchecked(x, y), p.GetPixelUnchecked(x, y), 30) << x << "," << y;
}

TEST_F(GradientTest, AdaptiveModelAvoidsMaskedObjects) {
  TBWImage p(80, 80), free, masked;
  p.Fill(100);
  std::vector<uint16_t> mask(80 * 80, 0);
  for (int32_t y = 25; y < 55; ++y)
    for (int32_t x = 25; x < 55; ++x) {
      p.SetPixel(x, y, 5000);
      mask[size_t(x + y * 80)] = 65535;
    }
  ASSERT_TRUE(AdaptiveBackground(free, p, 12, nullptr));
  ASSERT_TRUE(AdaptiveBackground(masked, p, 12, mask.data()));
  EXPECT_GT(free.GetPixelUnchecked(40, 40), 4000);
  EXPECT_NEAR(masked.GetPixelUnchecked(40, 40), 100, 1);
}

TEST_F(GradientTest, LarsonSekaninaWithoutTurnOrShiftIsZero) {
  auto doc = MakeDoc(21, 17, true);
  ASSERT_EQ(Run(*doc, Step(ocLarsonSekanina, {0, 0, -1, -1})).Status, TFilterStatus::Done);
  for (uint32_t v : Bits(doc->Image())) ASSERT_EQ(v & 0x7fffffffu, 0u);
}

TEST_F(GradientTest, LarsonSekaninaQuarterTurnMatchesAReference) {
  // Centre on a pixel and a quarter turn: both samples fall on pixels.
  for (const bool black : {false, true}) {
    Options().Image.LarSekBlackBorder = black;
    auto doc = MakeDoc(15, 11, false);
    const std::unique_ptr<TBWImage> s = doc->Image().MainPlane->Clone();
    const float border = black ? float(-2 * s->Clone()->EstimateBackground()) : 0.0f;
    ASSERT_EQ(Run(*doc, Step(ocLarsonSekanina, {0, 90, 7, 5})).Status, TFilterStatus::Done);
    TBWImage want(15, 11);
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 15; ++x) {
        const int32_t dx = x - 7, dy = y - 5;
        const int32_t x1 = 7 + dy, y1 = 5 - dx, x2 = 7 - dy, y2 = 5 + dx;
        const bool in = x1 >= 0 && x1 < 15 && y1 >= 0 && y1 < 11 && x2 >= 0 && x2 < 15 && y2 >= 0 &&
                        y2 < 11;
        want.SetPixel(x, y, in ? 2 * s->GetPixelUnchecked(x, y) - s->GetPixelUnchecked(x1, y1) -
                                     s->GetPixelUnchecked(x2, y2)
                               : border);
      }
    const float bg = want.EstimateBackground();
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 15; ++x)
        ASSERT_NEAR(At(doc->Image(), x, y), want.GetPixelUnchecked(x, y) - bg, 1e-3)
            << black << " " << x << "," << y;
  }
}

TEST_F(GradientTest, LarsonSekaninaSampleTouchingTheOutsideIsBorder) {
  // A turn of 1° about the centre: the corners' samples fall a hair outside the plane. A
  // bilinear read with a small weight on the outside value −2e8 would pass a sum test and
  // give millions; such samples take the border value instead.
  auto doc = MakeDoc(41, 41, false);
  ASSERT_EQ(Run(*doc, Step(ocLarsonSekanina, {0, 1, 20, 20})).Status, TFilterStatus::Done);
  const TBWImage& p = *doc->Image().MainPlane;
  for (int64_t i = 0; i < p.Count; ++i) ASSERT_LT(std::abs(p.Data[i]), 5000) << i;
}

TEST_F(GradientTest, CometPowerNormalizationMatchesAReference) {
  struct Case {
    int32_t Method;
    double Gamma;
    bool Smooth;
  };
  const Case cases[] = {{1, 1, false}, {2, 2, false}, {2, 0.5, true}, {1, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Method) + " " + std::to_string(c.Gamma));
    auto doc = MakeDoc(25, 21, false);
    const std::unique_ptr<TBWImage> s = doc->Image().MainPlane->Clone();
    const double b = s->Clone()->EstimateBackground();
    const double r = 6;
    ASSERT_EQ(Run(*doc, Step(ocComet, {r, double(c.Method), c.Gamma, c.Smooth ? 1.0 : 0.0, 12, 9}))
                  .Status,
              TFilterStatus::Done);
    const double g = c.Smooth ? 2 * r : r, gamma = c.Method == 1 ? 1 : c.Gamma;
    for (int32_t y = 0; y < 21; ++y)
      for (int32_t x = 0; x < 25; ++x) {
        const double rho = std::hypot(x - 12.0, y - 9.0);
        const double v = s->GetPixelUnchecked(x, y);
        double want = v;
        if (rho <= g) {
          const double w = rho / g, f = c.Smooth ? 2 * w - w * w : w;
          want = b + std::pow(f, gamma) * (v - b);
        }
        ASSERT_NEAR(At(doc->Image(), x, y), want, 1e-2) << x << "," << y;
      }
  }
}

TEST_F(GradientTest, CometProfilesFlattenARadialComa) {
  // A coma falling as 1/ρ over a sky: every azimuthal profile method leaves the disc near the
  // sky level (division: B·S/P ≈ B; subtraction: B + S − P ≈ B).
  for (int32_t method = 3; method <= 6; ++method) {
    SCOPED_TRACE(method);
    auto doc = MakeDoc(61, 61, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 61; ++y)
      for (int32_t x = 0; x < 61; ++x)
        p.SetPixel(x, y, float(200 + 3000 / std::max(1.0, std::hypot(x - 30.0, y - 30.0))));
    const double b = p.Clone()->EstimateBackground();
    ASSERT_EQ(Run(*doc, Step(ocComet, {20, double(method), 1, 0, 30, 30})).Status,
              TFilterStatus::Done);
    for (int32_t y = 0; y < 61; ++y)
      for (int32_t x = 0; x < 61; ++x) {
        const double rho = std::hypot(x - 30.0, y - 30.0);
        // Nearer the centre the steep profile bends between circles.
        if (rho < 4 || rho > 19) continue;
        ASSERT_NEAR(p.GetPixelUnchecked(x, y), b, 0.1 * b) << x << "," << y;
      }
    EXPECT_FLOAT_EQ(p.GetPixelUnchecked(0, 0), float(200 + 3000 / std::hypot(30.0, 30.0)));
  }
}

TEST_F(GradientTest, CometEmptyCirclesCarryTheLevelInside) {
  // Below 0.001 beyond radius 5.4: circles from about 7 out keep no sample. They carry the
  // level of the last circle that had one (a level of nothing would be 0 there, turning
  // into a factor of 1000 for division).
  for (const int32_t method : {4, 6}) {
    SCOPED_TRACE(method);
    auto doc = MakeDoc(31, 31, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 31; ++y)
      for (int32_t x = 0; x < 31; ++x)
        p.SetPixel(x, y, std::hypot(x - 15.0, y - 15.0) < 5.4 ? 500.0f : 0.0005f);
    const double b = p.Clone()->EstimateBackground();
    ASSERT_EQ(Run(*doc, Step(ocComet, {13, double(method), 1, 0, 15, 15})).Status,
              TFilterStatus::Done);
    for (int64_t i = 0; i < p.Count; ++i) ASSERT_TRUE(std::isfinite(p.Data[i])) << i;
    const float at8 = p.GetPixelUnchecked(15 + 8, 15);
    for (const int32_t r : {9, 10, 12}) EXPECT_FLOAT_EQ(p.GetPixelUnchecked(15 + r, 15), at8) << r;
    if (method == 6)
      EXPECT_LT(at8, -1.0f);
    else
      EXPECT_LT(at8, b * 0.0005 * 1000 / 10);
  }
}

TEST_F(GradientTest, CometWithoutAnySampleFailsWithAMessage) {
  auto doc = MakeDoc(20, 20, false);
  doc->Image().MainPlane->Fill(0);
  const std::vector<uint32_t> before = Bits(doc->Image());
  const TFilterResult r = Run(*doc, Step(ocComet, {8, 3, 1, 0, 10, 10}));
  EXPECT_EQ(r.Status, TFilterStatus::Failed);
  EXPECT_NE(r.Message.find("0.001"), std::string::npos) << r.Message;
  EXPECT_EQ(Bits(doc->Image()), before);
}

TEST_F(GradientTest, CometSmallRadiusCopiesAndMarkedPointIsTheCentre) {
  auto doc = MakeDoc(20, 20, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  ASSERT_EQ(Run(*doc, Step(ocComet, {0.5, 1, 1, 0, 10, 10})).Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(doc->Image()), before);
  // Without a centre the marked point serves: the same as giving it.
  auto a = MakeDoc(30, 30, false), b = MakeDoc(30, 30, false);
  a->MarkPoint(8, 20);
  const TStarItem& pt = a->Points().Items()[0];
  ASSERT_EQ(Run(*a, Step(ocComet, {6, 1, 1, 0, -1, -1})).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*b, Step(ocComet, {6, 1, 1, 0, std::nearbyint(pt.Xc * 10) / 10,
                                   std::nearbyint(pt.Yc * 10) / 10}))
                .Status,
            TFilterStatus::Done);
  EXPECT_EQ(Bits(a->Image()), Bits(b->Image()));
}

TEST_F(GradientTest, CometMethodOutsideTheSixIsRefused) {
  for (const double method : {3.5, 0.0, 7.0, -1.0}) {
    auto doc = MakeDoc(20, 20, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = Step(ocComet, {5, method});
    step.Replay = true;
    const TFilterResult r = RunCommandStep(*doc, step, Ctx);
    EXPECT_NE(r.Status, TFilterStatus::Done) << method;
    EXPECT_EQ(Bits(doc->Image()), before) << method;
    EXPECT_EQ(doc->Image().History.Count(), 0) << method;
  }
}

const std::vector<std::vector<double>> kSteps = {
    {ocSobel, 2},  {ocPrewitt, 1},    {ocFreeman, 1.5}, {ocKirsch, 3},
    {ocRemoveGradientAdaptiveDiv, 30}, {ocRemoveGradientAdaptiveSub, 60},
    {ocRemoveGradientVignetting},      {ocRemoveGradientLinear},
    {ocRemoveGradientLinearVignetting}, {ocGradient, 1, 2.5, 33, 0},
    {ocGradient, 0, 0, 0, 1},          {ocComet, 8, 2, 1.5, 1, 20, 15},
    {ocComet, 9, 3, 1, 1, 20, 15},     {ocComet, 9, 6, 1, 0, 20, 15},
    {ocLarsonSekanina, 1.5, 12, 20, 15}};

TEST_F(GradientTest, OneWorkerAndManyGiveTheSamePixels) {
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s[0]);
    const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
    OverrideProcessorCount(1);
    auto one = MakeDoc(41, 33, true);
    ASSERT_EQ(Run(*one, step).Status, TFilterStatus::Done);
    OverrideProcessorCount(4);
    auto many = MakeDoc(41, 33, true);
    ASSERT_EQ(Run(*many, step).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(one->Image()), Bits(many->Image()));
  }
}

TEST_F(GradientTest, MaskLimitsEveryStepAndTheRestStaysBitIdentical) {
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(41, 33, true);
    auto full = MakeDoc(41, 33, true);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 10; y <= 20; ++y)
      for (int32_t x = 5; x <= 30; ++x) mask.SetWeight(x, y, y == 20 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
    ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    const int32_t code = int32_t(s[0]);
    const bool modelAvoidsMask =
        code == ocRemoveGradientAdaptiveDiv || code == ocRemoveGradientAdaptiveSub;
    const double g = 32768.0 / 65535;
    for (int32_t y = 0; y < 33; ++y)
      for (int32_t x = 0; x < 41; ++x) {
        const float o = orig->BluePlane->GetPixelUnchecked(x, y);
        const float f = full->Image().BluePlane->GetPixelUnchecked(x, y);
        const float v = doc->Image().BluePlane->GetPixelUnchecked(x, y);
        if (x < 5 || x > 30 || y < 10 || y > 20)
          ASSERT_EQ(v, o) << x << "," << y;
        else if (modelAvoidsMask)
          continue;
        else if (y < 20)
          ASSERT_NEAR(v, f, 1e-3 * std::max(1.0f, std::abs(f))) << x << "," << y;
        else
          ASSERT_NEAR(v, g * f + (1 - g) * o, 1e-2 * std::max(1.0f, std::abs(f))) << x << "," << y;
      }
  }
}

TEST_F(GradientTest, AbortAndUndoRestoreBitExact) {
  ExpectAbortAndUndoRestoreBitExact(kSteps, 41, 33, 3);
}

}  // namespace
