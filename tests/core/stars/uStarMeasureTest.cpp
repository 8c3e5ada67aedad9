#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarMeasure.h"

using namespace orlu;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Synthetic images ----

void MakeImage(TAImage& im, int w, int h, bool isFloat, float sky, bool colour = false) {
  im.SetSize(w, h, colour);
  im.IsFloat = isFloat ? 1 : 0;
  im.Fill(sky);
}

// Fraction of a 1-D Gaussian of width sigma centred on x0 that falls in pixel c.
double GaussPixel(int c, double x0, double sigma) {
  const double k = 1 / (std::sqrt(2.0) * sigma);
  return 0.5 * (std::erf((c + 0.5 - x0) * k) - std::erf((c - 0.5 - x0) * k));
}

// Adds a Gaussian star of total flux `flux`, integrated exactly over each pixel.
void AddGaussian(TBWImage& p, double x0, double y0, double flux, double sx, double sy) {
  for (int r = 0; r < p.Height; ++r) {
    const double gy = GaussPixel(r, y0, sy);
    if (gy < 1e-12) continue;
    for (int c = 0; c < p.Width; ++c)
      p.SetPixel(c, r, float(p.GetPixel(c, r) + flux * gy * GaussPixel(c, x0, sx)));
  }
}

constexpr double kSigmaPerFwhm = 1 / 2.3548200450309493;

// Moffat profile (1 + r²/α²)^-β of total flux `flux`, integrated over each pixel by 10 × 10
// sub-samples (enough for a profile wider than 2 px to 1e-4 of the flux).
double MoffatAlpha(double fwhm, double beta) {
  return fwhm / (2 * std::sqrt(std::pow(2.0, 1 / beta) - 1));
}
void AddMoffat(TBWImage& p, double x0, double y0, double flux, double fwhm, double beta) {
  const double alpha = MoffatAlpha(fwhm, beta);
  const double norm = (beta - 1) / (std::numbers::pi * alpha * alpha);
  for (int r = 0; r < p.Height; ++r)
    for (int c = 0; c < p.Width; ++c) {
      double s = 0;
      for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
          const double dx = c - 0.45 + 0.1 * i - x0, dy = r - 0.45 + 0.1 * j - y0;
          s += std::pow(1 + (dx * dx + dy * dy) / (alpha * alpha), -beta);
        }
      p.SetPixel(c, r, float(p.GetPixel(c, r) + flux * norm * s / 100));
    }
}

// Flux of the profiles inside a circle of radius a.
double GaussianWithin(double a, double sigma) { return 1 - std::exp(-a * a / (2 * sigma * sigma)); }
double MoffatWithin(double a, double fwhm, double beta) {
  const double alpha = MoffatAlpha(fwhm, beta);
  return 1 - std::pow(1 + a * a / (alpha * alpha), 1 - beta);
}

TStarItem Measure(const TAImage& im, int x, int y, bool recentre, uint8_t aperture = 6,
                  bool adapt = false) {
  TStarItem s = InitStar(x, y, kUnknownBackground, 8, 2, aperture);
  CalcStar(im, s, true, 3.5, 0, adapt, recentre, true);
  return s;
}

std::string Show(const std::vector<float>& v) {
  std::string s;
  for (float f : v) s += std::to_string(f) + " ";
  return s;
}

}  // namespace

// ---------------------------------------------------------------- order statistics

TEST(StarStats, SortSinglesAscendingWithNaNLast) {
  struct Row {
    std::vector<float> in;
    int first, last;
    std::vector<float> out;
  } rows[] = {
      {{3, -1, 2, 2, 0}, 0, 4, {-1, 0, 2, 2, 3}},
      {{5, 4, 3, 2, 1}, 1, 3, {5, 2, 3, 4, 1}},  // only the given range moves
      {{1}, 0, 0, {1}},
      {{2, 1}, 1, 0, {2, 1}},  // empty range: nothing
  };
  for (auto& r : rows) {
    auto v = r.in;
    SortSingles(v.data(), r.first, r.last);
    EXPECT_EQ(v, r.out) << Show(r.in);
  }
  std::vector<float> v = {kNaN, 2, 1, kNaN, 0};
  SortSingles(v.data(), 0, 4);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 2);
  EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));
}

TEST(StarStats, MedianAndClippedMeanTable) {
  struct Row {
    const char* name;
    std::vector<float> in;
    bool clipped;
    double level, spread;
  } rows[] = {
      {"empty", {}, false, 0, 0},
      {"one", {5}, false, 5, 0},
      {"odd n", {3, 1, 2}, false, 2, 0.5},            // a[2] - a[1]
      {"even n", {4, 1, 3, 2}, false, 2.5, 0.5},      // mean of the middle two
      {"non-finite dropped", {kNaN, 1, kInf, 3, -kInf, 2}, false, 2, 0.5},
      {"all NaN", {kNaN, kNaN}, false, 0, 0},
      // Below 10 samples the clipped mean is the median.
      {"clipped n < 10", {9, 1, 8, 2, 7, 3, 6, 4, 100}, true, 6, 2},
      // lo = a[3] = 4, hi = a[6] = 7, no outlier: mean of a[4..5].
      {"clipped n = 10", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, true, 5.5, 1.5},
      // lo = 11, hi = 15, d = 4: the three low outliers become +1e25, -1e25, +1e25, so
      // after the second sort a[5..7] = 14, 15, 16. The other alternation would give 14,
      // no replacement 13.
      {"replacement order", {-100, 17, -90, 10, 11, 12, -80, 13, 14, 15, 16, 18}, true, 15, 2},
      {"clipped NaN dropped", {kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kNaN}, true, 5.5, 1.5},
  };
  for (auto& r : rows) {
    auto v = r.in;
    const TLevelSpread got = r.clipped ? ClippedMean(v.data(), int64_t(v.size()))
                                       : MedianAndSpread(v.data(), int64_t(v.size()));
    EXPECT_DOUBLE_EQ(got.Level, r.level) << r.name;
    EXPECT_DOUBLE_EQ(got.Spread, r.spread) << r.name;
  }
}

TEST(StarStats, ClippedMeanPushesOutliersAlternatelyStartingHigh) {
  std::vector<float> v = {-100, 17, -90, 10, 11, 12, -80, 13, 14, 15, 16, 18};
  ClippedMean(v.data(), int64_t(v.size()));
  EXPECT_EQ(v.front(), -1e25f);
  EXPECT_EQ(std::count(v.begin(), v.end(), 1e25f), 2);
  EXPECT_EQ(std::count(v.begin(), v.end(), -1e25f), 1);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

// ---------------------------------------------------------------- local sky

TEST(StarMeasure, ConstantImageEdgeCases) {
  struct Row {
    const char* name;
    bool isFloat;
    float value;
    double noise;
  } rows[] = {
      {"integer", false, 1000, 1},
      {"float at most 1", true, 0.5f, 0.00001},
      {"float above 1", true, 5, 1},
  };
  for (auto& r : rows) {
    TAImage im;
    MakeImage(im, 60, 50, r.isFloat, r.value);
    const TLocalSky sky = EstimateLocalSky(im, 30, 25);
    EXPECT_FLOAT_EQ(float(sky.Background), r.value) << r.name;
    EXPECT_DOUBLE_EQ(sky.Noise, r.noise) << r.name;
    for (bool recentre : {false, true}) {
      const TStarItem s = Measure(im, 30, 25, recentre);
      EXPECT_FLOAT_EQ(s.Background, r.value) << r.name;
      EXPECT_NEAR(s.Flux, 0, 1e-3) << r.name;
      EXPECT_EQ(s.SN, 0) << r.name;
      EXPECT_EQ(s.PSNR, 0) << r.name;
      EXPECT_EQ(s.FWHM, 1) << r.name;
      EXPECT_EQ(s.Roundness, 1) << r.name;
      EXPECT_EQ(s.Xc, 30) << r.name;
      EXPECT_EQ(s.Yc, 25) << r.name;
      EXPECT_EQ(s.X, 30);
    }
  }
}

TEST(StarMeasure, SkyStepGrowsWithTheImage) {
  // A sky of 1000 with dark pixels on a lattice of pitch `dark` around the point: the grid
  // samples only dark pixels when its step equals the pitch (mean side 101…1499: 3;
  // 1500…2999: 5), and mostly bright ones otherwise.
  struct Row {
    int w, dark;
    float want;
  } rows[] = {{100, 3, 1000}, {400, 3, 0}, {400, 5, 1000}, {1600, 5, 0}, {1600, 3, 1000}};
  for (auto& r : rows) {
    TAImage im;
    MakeImage(im, r.w, r.w, false, 1000);
    const int x = r.w / 2, y = r.w / 2;
    for (int j = -10 * r.dark; j <= 10 * r.dark; j += r.dark)
      for (int i = -10 * r.dark; i <= 10 * r.dark; i += r.dark)
        im.MainPlane->SetPixel(x + i, y + j, 0);
    EXPECT_EQ(EstimateLocalSky(im, x, y).Background, r.want) << r.w << " " << r.dark;
  }
}

// ---------------------------------------------------------------- annulus and aperture

TEST(StarMeasure, AnnulusRadiiOfAperture6Gap2Width8) {
  // Pixel value = squared distance from the centre: the median of the ring is the median
  // of the squared distances of the lattice points with 25 < d² <= 169.
  TAImage im;
  MakeImage(im, 61, 61, true, 0);
  const int x = 30, y = 30;
  std::vector<float> ring;
  for (int r = 0; r < 61; ++r)
    for (int c = 0; c < 61; ++c) {
      const int d2 = (c - x) * (c - x) + (r - y) * (r - y);
      im.MainPlane->SetPixel(c, r, float(d2));
      if (d2 > 25 && d2 <= 169) ring.push_back(float(d2));
    }
  std::sort(ring.begin(), ring.end());
  const size_t n = ring.size();
  const double median = n % 2 ? ring[n / 2] : (ring[n / 2] + ring[n / 2 - 1]) / 2.0;
  EXPECT_DOUBLE_EQ(AnnulusBackground(im, x, y, 6, 2, 8, false), median);
  // The record's ring sizes reach the same annulus.
  TStarItem s = InitStar(x, y, kUnknownBackground, 8, 2, 6);
  CalcStar(im, s, true, 3.5, 0, false, false, false);
  EXPECT_FLOAT_EQ(s.Background, float(median));
  // Off-by-one radii change the median: the check above can fail.
  std::vector<float> wider;
  for (float d2 : ring) wider.push_back(d2);
  for (int k = 0; k < 12; ++k) wider.push_back(25);  // d = 5 taken in
  std::sort(wider.begin(), wider.end());
  EXPECT_NE(wider[wider.size() / 2], float(median));
}

// Reference aperture, written from the rules rather than from the code: weights 1 inside
// e - 0.5, falling linearly to 0 at e + 0.5, for two radii 0.06 apart.
struct RefAperture {
  double area[2] = {0, 0};
  double weight[2][64][64] = {};
};
RefAperture Reference(double a, double xc, double yc) {
  RefAperture ref;
  const double e = a - 0.018 - 0.055 / a;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const double rho = std::sqrt((c - xc) * (c - xc) + (r - yc) * (r - yc));
      if (rho >= e + 0.5) continue;
      for (int j = 0; j < 2; ++j) {
        const double rj = rho - 0.06 * j;
        const double w = rj <= e - 0.5 ? 1 : e + 0.5 - rj;
        ref.weight[j][r][c] = w;
        ref.area[j] += w;
      }
    }
  return ref;
}

TEST(StarMeasure, ApertureAreaAndFractionalEdge) {
  // Aperture 6: effective radius 3 - 0.018 - 0.055/3 = 2.9637, area 9π between the two.
  const RefAperture ref = Reference(3, 20, 20);
  ASSERT_LT(ref.area[0], 9 * std::numbers::pi);
  ASSERT_GT(ref.area[1], 9 * std::numbers::pi);
  EXPECT_NEAR(3 - 0.018 - 0.055 / 3, 2.9637, 1e-4);
  struct Row {
    const char* name;
    bool isFloat;
    float background;
    int px, py;  // one bright pixel of 1000 on a flat 1, or none
    double flux;
  } rows[] = {
      {"flat float", true, 0.5f, -1, -1, 4.5 * std::numbers::pi},
      {"flat integer rounds", false, 0.5f, -1, -1, 14},  // 4.5π = 14.137
      {"pixel at distance 3", true, 1, 23, 20, -1},
      {"pixel at distance 2", true, 1, 22, 20, 999},  // fully inside both apertures
      {"pixel at (3, 1)", true, 1, 23, 21, -1},
  };
  const double A = 9 * std::numbers::pi;
  for (auto& r : rows) {
    TAImage im;
    MakeImage(im, 64, 64, r.isFloat, 1);
    double want = r.flux;
    if (r.px >= 0) {
      im.MainPlane->SetPixel(r.px, r.py, 1000);
      // Sum of (v - 1) over each aperture, interpolated at the exact area.
      const double s0 = 999 * ref.weight[0][r.py][r.px], s1 = 999 * ref.weight[1][r.py][r.px];
      if (r.flux < 0) {
        ASSERT_GT(ref.weight[0][r.py][r.px], 0) << r.name;
        ASSERT_LT(ref.weight[0][r.py][r.px], 1) << r.name;
      }
      want = s0 + (A - ref.area[0]) * (s1 - s0) / (ref.area[1] - ref.area[0]);
    }
    TStarItem s = InitStar(20, 20, r.background, 8, 2, 6);
    CalcStar(im, s, false, 3.5, 0, false, false, true);
    EXPECT_NEAR(s.Flux, want, 1e-3) << r.name;
    EXPECT_EQ(s.Background, r.background) << r.name;
    if (r.px < 0 && r.isFloat) {
      EXPECT_NEAR(s.ApertureSum, A, 1e-3) << r.name;
    }
  }
}

TEST(StarMeasure, StarAtTheCornerUsesTheBackgroundOutside) {
  // Three quarters of the aperture lie outside: they count as the background, so a flat
  // image gives no flux (an outside value of 0 would give a large negative one).
  TAImage im;
  MakeImage(im, 40, 30, true, 100);
  im.SetOutsideValue(0);
  for (bool recentre : {false, true}) {
    const TStarItem s = Measure(im, 0, 0, recentre);
    EXPECT_FLOAT_EQ(s.Background, 100);
    EXPECT_NEAR(s.ApertureSum, 100 * 9 * std::numbers::pi, 1e-2);
    EXPECT_NEAR(s.Flux, 0, 1e-2);
    EXPECT_EQ(s.FWHM, 1);
    EXPECT_EQ(s.Roundness, 1);
  }
  // A real star in the corner: FWHM and roundness still fall back to 1.
  AddGaussian(*im.MainPlane, 0.2, 0.3, 50000, 1.2, 1.2);
  const TStarItem s = Measure(im, 0, 0, true);
  EXPECT_EQ(s.FWHM, 1);
  EXPECT_EQ(s.Roundness, 1);
  EXPECT_GT(s.Flux, 0);
}

TEST(StarMeasure, UndefinedBackgroundRaisesAndKeepsTheRecord) {
  TAImage im;
  MakeImage(im, 30, 30, true, 10);
  for (float bg : {kUnknownBackground, kNaN, kInf}) {
    TStarItem s = InitStar(15, 15, bg, 8, 2, 6);
    s.Flux = 123;
    try {
      CalcStar(im, s, false, 3.5, 0, false, true, true);
      ADD_FAILURE() << "no exception for " << bg;
    } catch (const EOrluError& e) {
      EXPECT_STREQ(e.what(), "Calcstar - Undefined background value");
    }
    EXPECT_EQ(s.Flux, 123);
    EXPECT_EQ(s.Xc, 15);
  }
}

// ---------------------------------------------------------------- FWHM and roundness

TEST(StarMeasure, ElongatedPlateauReducesShortestAndLongestDiameter) {
  // A plateau of 100 over a sky of 0, 13 px wide and 5 px high: every ray ends half-way
  // through its last step (f = (100 - 50)/(100 - 0)). Diameters: horizontal 13, vertical
  // 5, diagonals (2 + 0.5)·2·1.4142 = 7.071. FWHM = mean = 8.0355. d0 = 5 > 4, so 5 and 13
  // both lose 0.8: ρ = 4.21/12.21 + 0.02.
  TAImage im;
  MakeImage(im, 41, 41, true, 0);
  for (int r = 18; r <= 22; ++r)
    for (int c = 14; c <= 26; ++c) im.MainPlane->SetPixel(c, r, 100);
  TStarItem s = InitStar(20, 20, 0, 8, 2, 6);
  CalcStar(im, s, false, 3.5, 0, false, false, true);
  const double diag = 2.5 * 1.4142 * 2;
  EXPECT_NEAR(s.FWHM, (13 + 5 + 2 * diag) / 4, 1e-4);
  const double rho = 4.21 / 12.21 + 0.02;
  EXPECT_NEAR(s.Roundness, 0.05 * rho * rho + 0.95 * rho, 1e-5);
  // Not reduced: 5 high is below the limit when the plateau is 3 high (d0 = 3).
  TAImage thin;
  MakeImage(thin, 41, 41, true, 0);
  for (int c = 14; c <= 26; ++c) thin.MainPlane->SetPixel(c, 20, 100);
  for (int c = 14; c <= 26; ++c) thin.MainPlane->SetPixel(c, 19, 100);
  for (int c = 14; c <= 26; ++c) thin.MainPlane->SetPixel(c, 21, 100);
  TStarItem t = InitStar(20, 20, 0, 8, 2, 6);
  CalcStar(thin, t, false, 3.5, 0, false, false, true);
  // Diagonals 1.5·2·1.4142 = 4.2426 < 13, kept; d = 3, 4.24, 4.24, 13.
  const double rho3 = 3.01 / 13.01 + 0.02;
  EXPECT_NEAR(t.Roundness, 0.05 * rho3 * rho3 + 0.95 * rho3, 1e-5);
}

// ---------------------------------------------------------------- synthetic stars

TEST(StarMeasure, GaussianAndMoffatStars) {
  // Sky 1000 without noise; stars at sub-pixel positions. The measurement starts 2 px off
  // the peak, so the walk and both centroids take part.
  struct Row {
    const char* name;
    bool moffat;
    double x0, y0, flux, fwhm;
    uint8_t aperture;
    double centroidTol;  // px
  } rows[] = {
      {"gaussian fwhm 2.5", false, 40.3, 37.7, 20000, 2.5, 6, 0.05},
      {"gaussian fwhm 3", false, 41.5, 38.5, 50000, 3.0, 8, 0.05},
      {"gaussian fwhm 4 small", false, 39.9, 40.45, 3000, 4.0, 10, 0.05},
      {"moffat beta 4", true, 40.25, 40.6, 40000, 3.0, 10, 0.05},
      {"moffat beta 2.5", true, 39.7, 40.2, 40000, 3.5, 12, 0.05},
  };
  for (auto& r : rows) {
    TAImage im;
    MakeImage(im, 80, 80, true, 1000);
    const double beta = r.aperture == 10 ? 4 : 2.5;
    if (r.moffat)
      AddMoffat(*im.MainPlane, r.x0, r.y0, r.flux, r.fwhm, beta);
    else
      AddGaussian(*im.MainPlane, r.x0, r.y0, r.flux, r.fwhm * kSigmaPerFwhm,
                  r.fwhm * kSigmaPerFwhm);
    const double a = r.aperture / 2.0, A = std::numbers::pi * a * a;
    const double within = r.moffat ? MoffatWithin(a, r.fwhm, beta)
                                   : GaussianWithin(a, r.fwhm * kSigmaPerFwhm);
    // From the peak pixel (as the finder calls it) and from 2 px off along a diagonal (a
    // click beside the star), which the walk brings back.
    const int px = int(std::nearbyint(r.x0)), py = int(std::nearbyint(r.y0));
    for (int off : {0, 2}) {
      const TStarItem s = Measure(im, px + off, py - off, true, r.aperture);
      EXPECT_NEAR(s.Xc, r.x0, r.centroidTol) << r.name << " off " << off;
      EXPECT_NEAR(s.Yc, r.y0, r.centroidTol) << r.name << " off " << off;
      // The aperture holds the profile's analytic share of the flux; the annulus takes the
      // Moffat wing as sky, which the aperture then subtracts over its area. 2 %: edge
      // pixels are weighted by their centre's distance, not by their overlap with the
      // circle, which shows where the profile still falls steeply at the edge.
      const double want = r.flux * within - (s.Background - 1000) * A;
      EXPECT_NEAR(s.Flux, want, 0.02 * r.flux) << r.name << " off " << off;
      EXPECT_NEAR(s.Background, 1000, r.moffat ? 5 : 0.01) << r.name;
      EXPECT_GT(s.SN, 0) << r.name;
      EXPECT_GT(s.PSNR, 100) << r.name;  // no noise: only the floor of the ring noise
      if (off != 0) continue;
      // Rays interpolate linearly between samples of the pixel-integrated profile, whose
      // peak pixel lies up to half a pixel off the true centre: up to 20 % wide.
      EXPECT_NEAR(s.FWHM, r.fwhm * 1.1, 0.1 * r.fwhm) << r.name;
      EXPECT_GT(s.Roundness, 0.85) << r.name;
    }
  }
}

TEST(StarMeasure, ElongatedGaussianIsLessRound) {
  TAImage round, longer;
  MakeImage(round, 80, 80, true, 500);
  MakeImage(longer, 80, 80, true, 500);
  AddGaussian(*round.MainPlane, 40.2, 40.1, 40000, 2.5, 2.5);
  AddGaussian(*longer.MainPlane, 40.2, 40.1, 40000, 5.0, 2.0);
  const TStarItem a = Measure(round, 40, 40, true, 12);
  const TStarItem b = Measure(longer, 40, 40, true, 12);
  EXPECT_GT(a.Roundness, 0.9);
  // Axis ratio 2.5: the shortest diameter (~4.7 px) barely exceeds 4, so ρ ≈ 0.4 + 0.02.
  EXPECT_LT(b.Roundness, 0.55);
  EXPECT_GT(b.Roundness, 0.3);
}

TEST(StarMeasure, ColourImagesUseLuminance) {
  // The star is only in the red plane; the main (green) plane is flat. Luminance carries
  // 0.30 of it: flux, FWHM and the peak walk all see it.
  TAImage im;
  MakeImage(im, 80, 80, true, 200, true);
  const double sigma = 3.0 * kSigmaPerFwhm;
  AddGaussian(*im.RedPlane, 40.4, 39.6, 100000, sigma, sigma);
  const TStarItem s = Measure(im, 42, 38, true, 8);
  EXPECT_NEAR(s.Xc, 40.4, 0.05);
  EXPECT_NEAR(s.Yc, 39.6, 0.05);
  EXPECT_NEAR(s.Background, 200, 0.01);
  EXPECT_NEAR(s.Flux, 0.30 * 100000 * GaussianWithin(4, sigma), 0.01 * 30000);
  EXPECT_NEAR(s.FWHM, 3.0, 0.45);
}

TEST(StarMeasure, NarrowImagesStayInside) {
  // Sky offsets of ±10 px and an annulus of radius 13 exceed a 5 px wide image several
  // times over; the reads fold back in. Run under the address sanitizer too.
  struct Row {
    int w, h, x, y;
  } rows[] = {{5, 200, 2, 100}, {5, 200, 0, 0}, {5, 200, 4, 199}, {1, 50, 0, 25},
              {200, 3, 100, 1}, {1, 1, 0, 0},   {2, 2, 1, 1}};
  for (auto& r : rows) {
    TAImage im;
    MakeImage(im, r.w, r.h, true, 300);
    // Columns differ, so a fold that went wrong would show in the level.
    for (int row = 0; row < r.h; ++row)
      for (int c = 0; c < r.w; ++c) im.MainPlane->SetPixel(c, row, float(300 + c));
    if (r.w * r.h > 1) im.MainPlane->SetPixel(r.x, r.y, 5000);
    for (bool recentre : {false, true}) {
      TStarItem s = InitStar(r.x, r.y, kUnknownBackground, 8, 2, 6);
      CalcStar(im, s, true, 3.5, 0, true, recentre, true);
      EXPECT_TRUE(std::isfinite(s.Flux)) << r.w << "x" << r.h;
      EXPECT_GE(s.Background, 300) << r.w << "x" << r.h;
      EXPECT_LE(s.Background, 300 + r.w - 1) << r.w << "x" << r.h;
      EXPECT_TRUE(std::isfinite(s.PSNR) && std::isfinite(s.SN) && std::isfinite(s.FWHM));
      EXPECT_GE(s.Xc, 0);
      EXPECT_LE(s.Xc, r.w - 1);
    }
    const TLocalSky sky = EstimateLocalSky(im, r.x, r.y);
    EXPECT_GE(sky.Background, 300);
    EXPECT_LE(sky.Background, 300 + r.w - 1);
  }
  // From the middle column of a 5 px strip, reflections that go on until inside see the
  // columns on both sides equally: the levels are the middle column's. Reflecting once and
  // clamping would pile the far samples onto column 0.
  TAImage strip;
  MakeImage(strip, 5, 200, true, 0);
  for (int row = 0; row < 200; ++row)
    for (int c = 0; c < 5; ++c) strip.MainPlane->SetPixel(c, row, float(300 + 10 * c));
  EXPECT_EQ(EstimateLocalSky(strip, 2, 100).Background, 320);
  EXPECT_EQ(AnnulusBackground(strip, 2, 100, 6, 2, 8, false), 320);
  EXPECT_EQ(AnnulusBackground(strip, 2, 100, 6, 2, 8, true), 320);
}

TEST(StarMeasure, EmptyNoiseRingGivesNoPeakSignalToNoise) {
  // On a 5 × 5 image the ring's box (columns and rows 2 … size-3) holds only the centre,
  // which lies inside the inner radius: no noise sample at all, PSNR 0 (not 180 dB).
  TAImage im;
  MakeImage(im, 5, 5, true, 0);
  im.MainPlane->SetPixel(2, 2, 100);
  TStarItem s = InitStar(2, 2, 0, 8, 2, 6);
  CalcStar(im, s, false, 3.5, 0, false, false, true);
  EXPECT_GT(s.Flux, 99);
  EXPECT_EQ(s.PSNR, 0);
}

TEST(StarMeasure, PeakSignalToNoiseAgainstRingNoise) {
  // Alternating ±10 checkerboard around the star: every second difference is 40, so the
  // ring noise is 0.35·40 = 14 and PSNR = 20·log10(flux/14).
  TAImage im;
  MakeImage(im, 80, 80, true, 0);
  for (int r = 0; r < 80; ++r)
    for (int c = 0; c < 80; ++c) im.MainPlane->SetPixel(c, r, (r + c) % 2 ? 1010.f : 990.f);
  // A 1-pixel star at the centre on a cleared 3 × 3 patch (aperture only).
  im.MainPlane->SetPixel(40, 40, 1000 + 5000);
  TStarItem s = InitStar(40, 40, 1000, 8, 2, 2);
  CalcStar(im, s, false, 3.5, 0, false, false, true);
  EXPECT_NEAR(s.PSNR, 20 * std::log10(s.Flux / 14), 1e-3);
}

TEST(StarMeasure, SignalToNoiseUsesTheOptions) {
  TAImage im;
  MakeImage(im, 80, 80, true, 400);
  AddGaussian(*im.MainPlane, 40, 40, 30000, 1.3, 1.3);
  TStarOptions opt;
  opt.SNGain = 2.0;
  opt.SNReadout = 5;
  opt.SNDarkCurrent = 3;
  EXPECT_DOUBLE_EQ(StarExtraNoise(opt), 28);
  TStarItem s = InitStar(40, 40, kUnknownBackground, opt.R_BKG, opt.R_GAP, opt.D_APE);
  CalcStar(im, s, opt, true, false, true);
  const double A = 9 * std::numbers::pi;
  const double want = s.Flux * 2 / std::sqrt(s.Flux * 2 + (s.Background * 2 + 28) * A);
  EXPECT_NEAR(s.SN, want, 1e-3 * want);
  // The same star with a higher readout noise has a lower S/N.
  opt.SNReadout = 50;
  TStarItem t = InitStar(40, 40, kUnknownBackground, 8, 2, 6);
  CalcStar(im, t, opt, true, false, true);
  EXPECT_LT(t.SN, s.SN);
  // A non-iterative background takes the median: same on a flat sky.
  opt.IterativeBkg = false;
  TStarItem u = InitStar(40, 40, kUnknownBackground, 8, 2, 6);
  CalcStar(im, u, opt, true, false, true);
  EXPECT_NEAR(u.Background, 400, 1e-3);
}

TEST(StarMeasure, SkyPositionAndMagnitude) {
  TAImage im;
  MakeImage(im, 100, 80, true, 100);
  im.Wcs.InitWCS(100, 80);
  im.Wcs.RA0 = 1.2;
  im.Wcs.Dec0 = 0.4;
  im.Wcs.CD11 = -2e-5;
  im.Wcs.CD12 = 3e-6;
  im.Wcs.CD21 = 2e-6;
  im.Wcs.CD22 = 2e-5;
  im.Wcs.UpdateDerived();
  im.HasWcs = 1;
  im.HasPoly = 1;
  im.Poly0 = 25;
  im.Poly1 = -1.0857;
  AddGaussian(*im.MainPlane, 30.3, 50.6, 20000, 1.2, 1.2);
  const TStarItem s = Measure(im, 30, 51, true);
  ASSERT_TRUE(s.HasRADec);
  double ra = 0, dec = 0;
  im.Wcs.PixelToSkyDeg(s.Xc, s.Yc, ra, dec);
  EXPECT_NEAR(s.RA, ra, 5e-7);
  EXPECT_NEAR(s.Dec, dec, 5e-7);
  EXPECT_EQ(s.RA, std::nearbyint(s.RA * 1e6) / 1e6);  // six decimals
  ASSERT_TRUE(s.HasMag);
  EXPECT_DOUBLE_EQ(s.Mag, im.PolyMagnitude(s.Flux));

  // Flux 0.5 (one pixel of 0.5 over a sky of 0) has no magnitude.
  struct Row {
    float pixel;
    double mag;
  } rows[] = {{0.5f, 99}, {0.99f, 99}, {100, std::nearbyint((25 - 1.0857 * std::log(100.0)) * 1000) / 1000}};
  for (auto& r : rows) {
    TAImage f;
    MakeImage(f, 40, 40, true, 0);
    f.HasPoly = 1;
    f.Poly0 = 25;
    f.Poly1 = -1.0857;
    f.MainPlane->SetPixel(20, 20, r.pixel);
    TStarItem t = InitStar(20, 20, kUnknownBackground, 8, 2, 6);
    CalcStar(f, t, true, 3.5, 0, false, false, true);
    EXPECT_FLOAT_EQ(float(t.Flux), r.pixel);
    EXPECT_TRUE(t.HasMag);
    EXPECT_NEAR(t.Mag, r.mag, 1e-9) << r.pixel;
    EXPECT_FALSE(t.HasRADec);
  }
  // Without a solution a record keeps the sky position it came with.
  TAImage plain;
  MakeImage(plain, 40, 40, true, 0);
  TStarItem c = InitStar(20, 20, kUnknownBackground, 8, 2, 6);
  c.HasRADec = true;
  c.RA = 83.5;
  c.Dec = -5.25;
  CalcStar(plain, c, true, 3.5, 0, false, true, true);
  EXPECT_TRUE(c.HasRADec);
  EXPECT_EQ(c.RA, 83.5);
  EXPECT_EQ(c.Dec, -5.25);
  EXPECT_FALSE(c.HasMag);
}

TEST(StarMeasure, AdaptedApertureGrowsWithTheStar) {
  TAImage im;
  MakeImage(im, 100, 100, true, 100);
  AddGaussian(*im.MainPlane, 50, 50, 2e6, 6.0, 6.0);
  TStarItem s = Measure(im, 50, 50, true, 6, true);
  EXPECT_GT(s.Aperture, 6);
  // A point-like star keeps the given aperture.
  TAImage p;
  MakeImage(p, 100, 100, true, 100);
  AddGaussian(*p.MainPlane, 50, 50, 2e4, 0.7, 0.7);
  EXPECT_EQ(Measure(p, 50, 50, true, 6, true).Aperture, 6);
}

TEST(StarMeasure, NonFiniteSamplesDoNotSpoilTheMeasurement) {
  TAImage im;
  MakeImage(im, 80, 80, true, 1000);
  AddGaussian(*im.MainPlane, 40.2, 40.4, 20000, 1.3, 1.3);
  // NaN in the sky grid, the annulus and the aperture's edge; infinity in the ring too.
  im.MainPlane->SetPixel(30, 40, kNaN);
  im.MainPlane->SetPixel(40, 49, kNaN);
  im.MainPlane->SetPixel(48, 40, kInf);
  im.MainPlane->SetPixel(43, 40, kNaN);
  const TStarItem s = Measure(im, 40, 40, true);
  EXPECT_NEAR(s.Background, 1000, 0.01);
  EXPECT_TRUE(std::isfinite(s.Flux));
  EXPECT_NEAR(s.Xc, 40.2, 0.1);
  EXPECT_TRUE(std::isfinite(s.PSNR));
  EXPECT_GT(s.SN, 10);
}

// ---------------------------------------------------------------- limits, point test

TEST(StarMeasure, WithinLimitsTable) {
  TStarItem base = InitStar(0, 0, 0, 8, 2, 6);
  base.SN = 20;
  base.Flux = 500;
  base.FWHM = 3;
  base.Roundness = 0.8f;
  base.PSNR = 40;
  struct Row {
    const char* name;
    void (*edit)(TStarItem&);
    bool want;
  } rows[] = {
      {"inside", [](TStarItem&) {}, true},
      {"sn below", [](TStarItem& s) { s.SN = 4; }, false},
      {"sn above", [](TStarItem& s) { s.SN = 1e5; }, false},
      {"sn NaN", [](TStarItem& s) { s.SN = kNaN; }, false},
      {"flux 0", [](TStarItem& s) { s.Flux = 0; }, false},
      {"flux above", [](TStarItem& s) { s.Flux = 2e6; }, false},
      {"fwhm 50", [](TStarItem& s) { s.FWHM = 50; }, false},
      {"round 0.1", [](TStarItem& s) { s.Roundness = 0.1f; }, true},
      {"round below", [](TStarItem& s) { s.Roundness = 0.09f; }, false},
      {"psnr below", [](TStarItem& s) { s.PSNR = 27; }, false},
      {"psnr at max", [](TStarItem& s) { s.PSNR = 180; }, true},
  };
  for (auto& r : rows) {
    TStarItem s = base;
    r.edit(s);
    EXPECT_EQ(StarWithinLimits(s, 180, 28, 1e6, 1, 1e4, 5), r.want) << r.name;
  }
}

TEST(StarMeasure, IsStarAtTable) {
  TAImage im;
  MakeImage(im, 120, 60, false, 1000);
  AddGaussian(*im.MainPlane, 20, 30, 30000, 1.3, 1.3);  // a star
  im.MainPlane->SetPixel(60, 30, 9000);                  // a hot pixel: too narrow
  AddGaussian(*im.MainPlane, 95, 30, 200000, 9.0, 1.0);  // a streak: axis ratio beyond 4
  struct Row {
    const char* name;
    int x, y;
    bool want;
  } rows[] = {
      {"star peak", 20, 30, true},     {"beside the peak", 21, 30, false},
      {"flat sky", 40, 10, false},     {"hot pixel", 60, 30, false},
      {"streak", 95, 30, false},       {"outside", -1, 30, false},
  };
  for (auto& r : rows) EXPECT_EQ(IsStarAt(im, r.x, r.y, 7, 20, 1.2), r.want) << r.name;
  // A star only in the red plane of a colour image: its widths are read in luminance, as
  // its peak is.
  TAImage colour;
  MakeImage(colour, 60, 60, false, 1000, true);
  AddGaussian(*colour.RedPlane, 30, 30, 100000, 1.3, 1.3);
  EXPECT_TRUE(IsStarAt(colour, 30, 30, 7, 20, 1.2));
}

TEST(StarMeasure, OrientationAndMeanInclination) {
  // Thin streaks (σ 0.6 px, 20 px long) along known angles; the probe circle has radius
  // (12/2 + 0.5)·1.1 = 7.15 px, where 5° moves a probe by 0.6 px.
  const auto streaks = [](TAImage& im, const std::vector<double>& degs) {
    MakeImage(im, 200, 60, true, 0);
    for (size_t i = 0; i < degs.size(); ++i) {
      const double t = degs[i] * std::numbers::pi / 180;
      for (int k = -33; k <= 33; ++k)
        AddGaussian(*im.MainPlane, 30 + 60 * double(i) + 0.3 * k * std::cos(t),
                    30 + 0.3 * k * std::sin(t), 1000, 0.6, 0.6);
    }
  };
  std::vector<TStarItem> stars;
  for (int x : {30, 90, 150}) {
    TStarItem s = InitStar(x, 30, 0, 8, 2, 6);
    s.FWHM = 12;
    stars.push_back(s);
  }
  struct Row {
    const char* name;
    std::vector<double> degs;
    double mean, voted;  // without and with the sign vote
  } rows[] = {
      {"mostly flat: plain mean", {30, 30, -60}, 0, 0},
      {"mostly steep: mean of |θ|", {-70, -60, 65}, 65, -65},  // two of three vote negative
      {"steep, positive vote", {70, 60, -65}, 65, 65},
  };
  for (auto& r : rows) {
    TAImage im;
    streaks(im, r.degs);
    for (size_t i = 0; i < r.degs.size(); ++i)
      EXPECT_EQ(StarOrientation(*im.MainPlane, 12, 30, 30 + 60 * double(i)), r.degs[i])
          << r.name << " star " << i;
    EXPECT_DOUBLE_EQ(MeanInclination(*im.MainPlane, stars, false), r.mean) << r.name;
    EXPECT_DOUBLE_EQ(MeanInclination(*im.MainPlane, stars, true), r.voted) << r.name;
  }
  // Empty plane: every sum is 0, the first angle wins; no stars give 0.
  TAImage flat;
  MakeImage(flat, 20, 20, true, 0);
  EXPECT_EQ(StarOrientation(*flat.MainPlane, 3, 10, 10), -85);
  EXPECT_EQ(MeanInclination(*flat.MainPlane, std::span<const TStarItem>(), true), 0);
}

TEST(StarMeasure, ExtremePositionsAndRingSizesAreHarmless) {
  // Record positions far outside the image and the largest ring sizes a record holds: every
  // read stays inside, the work stays bounded, the results are finite.
  TAImage im;
  MakeImage(im, 64, 48, false, 700);
  AddGaussian(*im.MainPlane, 30, 20, 5000, 1.2, 1.2);
  struct Row {
    int32_t x, y;
    uint8_t aperture, gap, width;
  } rows[] = {
      {INT32_MAX, INT32_MIN, 6, 2, 8}, {-5, 100, 6, 2, 8}, {30, 20, 0, 0, 0},
      {30, 20, 255, 255, 255},         {63, 47, 1, 0, 1},  {INT32_MIN, 0, 255, 255, 255},
  };
  for (auto& r : rows) {
    for (bool recentre : {false, true}) {
      TStarItem s = InitStar(r.x, r.y, kUnknownBackground, r.width, r.gap, r.aperture);
      CalcStar(im, s, true, 3.5, 0, true, recentre, true);
      EXPECT_TRUE(std::isfinite(s.Flux) && std::isfinite(s.SN) && std::isfinite(s.PSNR) &&
                  std::isfinite(s.FWHM) && std::isfinite(s.Xc) && std::isfinite(s.Yc))
          << r.x << "," << r.y << " ring " << int(r.aperture);
      EXPECT_EQ(s.X, r.x);
      // A ring that starts within the star's light is not sky; the others are.
      if (r.aperture / 2 + r.gap >= 4) {
        EXPECT_EQ(s.Background, 700) << r.x << "," << r.y;
      }
    }
    EXPECT_FALSE(IsStarAt(im, r.x, r.y, 7, 20, 1.2) && (r.x != 30 || r.y != 20));
  }
}

TEST(StarMeasure, NoisyFieldCentroidsAndFluxes) {
  // Sky 1000 with Gaussian noise of σ 10 (a fixed LCG with Box–Muller, so the field is the
  // same on every run), 16 stars of FWHM 3 px and flux 20 000 at sub-pixel positions, each
  // measured from its peak pixel. Centroid RMS: the threshold-weighted disc centroid of
  // such a star scatters by about 0.015 px; 0.05 px leaves room but catches a bias of a
  // twentieth of a pixel. Flux: the noise in the aperture and the annulus adds about 1 %
  // scatter to the 2 % of the edge weighting. FWHM: the pixel-integrated profile reads
  // about 6 % wide (3.2 px); ±0.3 px covers the noise.
  TAImage im;
  MakeImage(im, 200, 200, true, 1000);
  uint32_t state = 12345;
  const auto uniform = [&] {
    state = state * 134775813u + 1u;
    return (double(state) + 1.0) / 4294967297.0;
  };
  float* p = im.MainPlane->Data;
  for (int64_t i = 0; i < im.PixelCount(); ++i) {
    const double u1 = uniform(), u2 = uniform();
    p[i] += float(10 * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2));
  }
  const double sigma = 3 * kSigmaPerFwhm, flux = 20000;
  std::vector<std::pair<double, double>> truth;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double x0 = 25 + 50 * i + 0.137 * (i + 4 * j) - 1, y0 = 25 + 50 * j + 0.61 * i - 0.9;
      AddGaussian(*im.MainPlane, x0, y0, flux, sigma, sigma);
      truth.emplace_back(x0, y0);
    }
  double sq = 0;
  for (auto [x0, y0] : truth) {
    const TStarItem s = Measure(im, int(std::nearbyint(x0)), int(std::nearbyint(y0)), true, 8);
    sq += (s.Xc - x0) * (s.Xc - x0) + (s.Yc - y0) * (s.Yc - y0);
    EXPECT_NEAR(s.Flux, flux * GaussianWithin(4, sigma), 0.03 * flux) << x0 << "," << y0;
    EXPECT_NEAR(s.Background, 1000, 2) << x0 << "," << y0;
    EXPECT_NEAR(s.FWHM, 3.2, 0.3) << x0 << "," << y0;
    EXPECT_GT(s.SN, 50);
    EXPECT_GT(s.PSNR, 40);
  }
  EXPECT_LT(std::sqrt(sq / double(truth.size())), 0.05);
}

// The peak walk moves diagonally only; a click on a side neighbour of the peak must still
// measure the widths on the peak, not one pixel off it.
TEST(StarMeasure, ClickBesideThePeakMeasuresTheSameWidths) {
  TAImage im;
  MakeImage(im, 60, 60, true, 100);
  AddMoffat(*im.MainPlane, 30, 30, 40000, 3.5, 3);
  const TStarItem peak = Measure(im, 30, 30, true);
  for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 1}}) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    const TStarItem s = Measure(im, 30 + dx, 30 + dy, true);
    EXPECT_FLOAT_EQ(s.FWHM, peak.FWHM);
    EXPECT_FLOAT_EQ(s.Roundness, peak.Roundness);
    EXPECT_NEAR(s.Xc, 30, 0.05);
  }
  EXPECT_NEAR(peak.FWHM, 3.5, 0.5);
}
