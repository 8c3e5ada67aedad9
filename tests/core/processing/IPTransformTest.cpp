// Geometric transforms: pixels against slow reference formulas, the sky staying where it
// was, masks following the pixels, undo, and the mended edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "wcs/ImaWCS.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/IPGeometry.h"
#include "processing/IPPaste.h"
#include "processing/IPTransform.h"
#include "processing/uFilMan.h"
#include "visual/Visualization.h"

using namespace orlu;

namespace {

// Used wherever degrees become radians; the WCS reference angles and the rotation references all
// work in radians.
constexpr double kPi = std::numbers::pi;

// Distinct, non-integral values; plane p offset by 1000·p.
void FillDistinct(TAImage& img) {
  // Grey images have no red or blue plane, so those entries are null and skipped; plane p gets
  // 1000·p added, which keeps the three planes' values apart.
  TBWImage* planes[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
  for (int p = 0; p < 3; ++p) {
    if (!planes[p]) continue;
    // The modulo term scatters the values so that a pixel read from the wrong place shows up. For
    // example (1, 0) in plane 0 gives 7·1.25 + 0.5 + 0.1 = 9.35. In plane 0 of the 41-wide images
    // the largest value stays below 27.5 + 20 + 0.1 = 47.6, which fits the tolerances below that
    // assume values under 60.
    for (int32_t y = 0; y < img.Height(); ++y)
      for (int32_t x = 0; x < img.Width(); ++x)
        planes[p]->Data[x + int64_t(y) * img.Width()] =
            float((x * 7 + y * 13) % 23) * 1.25f + float(x) * 0.5f + float(p) * 1000.0f + 0.1f;
  }
}

// Two calls with the same size give bit-identical images, so a test can compare a transformed
// document against a freshly made reference instead of keeping a copy.
std::unique_ptr<TAImage> MakeImage(int32_t w, int32_t h, bool colour = false) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, colour);
  img->IsFloat = 1;
  FillDistinct(*img);
  return img;
}

// The document takes ownership of an image filled exactly as MakeImage fills it, so MakeImage(w,
// h) serves as the untouched original of any MakeDoc(w, h).
std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour = false) {
  auto doc = TAstroDocument::FromImage(MakeImage(w, h, colour));
  // Statistics are recomputed after the fill so that steps which read them see the filled values.
  doc->Image().RefreshStatistics();
  return doc;
}

// Reference pixel at 40 % and 55 % of the size, scale 2e-5 rad per pixel (about 4.1″) and the CD
// matrix rotated by 0.3 rad. The determinant is −(2e-5)², so RA runs against x.
void AddWcs(TAImage& img, bool sip) {
  TWcs& w = img.Wcs;
  w.InitWCS(img.Width(), img.Height());
  w.RA0 = 83.6 * kPi / 180;
  w.Dec0 = 22.0 * kPi / 180;
  w.X0 = img.Width() * 0.4;
  w.Y0 = img.Height() * 0.55;
  const double sc = 2e-5, t = 0.3;
  w.CD11 = -sc * std::cos(t);
  w.CD12 = sc * std::sin(t);
  w.CD21 = sc * std::sin(t);
  w.CD22 = sc * std::cos(t);
  // The distortion stays small: 20 pixels from the reference, A_2_0 adds 2e-4·400 = 0.08 px, so
  // the inverse iterations below converge.
  if (sip) {
    w.HasSIP = true;
    w.SipA.Coef[4] = 2e-4;    // A_2_0
    w.SipA.Coef[3] = -1e-4;   // A_1_1
    w.SipB.Coef[5] = 1.5e-4;  // B_0_2
    w.SipB.Coef[8] = 3e-6;    // B_3_0
  }
  // Derived quantities are refreshed after the fields are edited directly, and only then is the
  // image marked as carrying a solution.
  w.UpdateDerived();
  img.HasWcs = 1;
}

// Copies every present plane (main, red, blue in that order) as raw 32-bit words. Equality of the
// result therefore means bit-exact pixels, with no float tolerance and with −0 and +0 told apart.
std::vector<uint32_t> Bits(const TAImage& img) {
  std::vector<uint32_t> out;
  for (const TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()}) {
    if (!p) continue;
    const size_t n = out.size();
    out.resize(n + size_t(p->Count));
    std::memcpy(out.data() + n, p->Data, size_t(p->Count) * sizeof(float));
  }
  return out;
}

// Plane 0 is the main plane, 1 red, 2 blue; the index is widened to 64 bits before the row
// multiply.
float At(const TAImage& img, int32_t x, int32_t y, int32_t plane = 0) {
  const TBWImage* p = plane == 0   ? img.MainPlane.get()
                      : plane == 1 ? img.RedPlane.get()
                                   : img.BluePlane.get();
  return p->Data[x + int64_t(y) * p->Width];
}

// Parameters are numbered from 1, so params[0] becomes parameter 1 of the step.
TIPFilter Step(int32_t code, std::vector<double> params) {
  TIPFilter s(code);
  for (size_t i = 0; i < params.size(); ++i) s.SetParam(int32_t(i) + 1, params[i]);
  return s;
}

// Saves the global options before each test and restores them afterwards, because several tests
// change the outside value or the duplicate flags.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = Options();
    // Four undo levels, enough for the three-step sequences that are later undone with
    // UndoToLevel(3).
    Options().Misc.UndoLevels64 = 4;
  }
  void TearDown() override { Options() = Saved_; }

  // Runs one step on the document with the fixture's context, which has no host, dialog or
  // progress reporter unless a test sets one.
  TFilterResult Run(TAstroDocument& doc, TIPFilter step) { return RunFilterStep(doc, step, Ctx); }
  TFilterContext Ctx;

 private:
  TQVOptions Saved_;
};

// ---------------------------------------------------------------------------- references

// The 2-D formulas of the resize methods, evaluated directly.
double RefBilinearClamped(const TBWImage& s, double x, double y) {
  // The plane's own float bilinear sampler, clamped at the edges. It is the base that the
  // supersampling reference averages.
  return s.BilinearClamped(float(x), float(y));
}

// A 5 × 5 Gaussian centred on the output pixel's centre in source pixel-edge coordinates. For 101
// → 50 (r = 2.02) and x = 3, u = 6.56, uc = 6 and fx = 0.06. The weights are normalised by their
// sum, so a constant stays constant, and edges are mirrored.
double RefGauss(const TBWImage& s, double x, double y, double r, double sy) {
  // Width constant: 1 (wider) only when both axes shrink by at least 2, otherwise 1.5.
  const double c = r >= 2 && sy >= 2 ? 1 : 1.5;
  const double u = std::clamp(x * r + 0.5, 0.0, double(s.Width));
  const double v = std::clamp(y * sy + 0.5, 0.0, double(s.Height));
  const int32_t uc = Round(u - 0.5), vc = Round(v - 0.5);
  const double fx = u - uc - 0.5, fy = v - vc - 0.5;
  double num = 0, den = 0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j) {
      const double g = std::exp(-c * ((fx - j) * (fx - j) + (fy - i) * (fy - i)));
      num += g * s.GetPixelMirror(uc + j, vc + i);
      den += g;
    }
  return num / den;
}

// Uses index coordinates u = x·r with no half-pixel offset, unlike the Gauss and Lanczos
// references, and samples a 4 × 4 block clamped at the edges.
double RefBicubic(const TBWImage& s, double x, double y, double r, double sy) {
  const double u = x * r, v = y * sy;
  const int32_t c0 = Round(u - 0.5), r0 = Round(v - 0.5);
  // Linear interpolation between y1 and y2 plus corrections proportional to the second differences
  // at each end. At t = 0 it returns y1 and at t = 1 it returns y2, so grid samples are reproduced
  // exactly.
  auto f = [](double t, double y0, double y1, double y2, double y3) {
    return (1 - t) * y1 + t * y2 +
           ((1 - t) * (1 - t) * (1 - t) - (1 - t)) * (y0 - 2 * y1 + y2) / 6 +
           (t * t * t - t) * (y1 - 2 * y2 + y3) / 6;
  };
  double rows[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t rr = r0 - 1 + i;
    rows[i] = f(u - c0, s.GetPixelClamp(c0 - 1, rr), s.GetPixelClamp(c0, rr),
                s.GetPixelClamp(c0 + 1, rr), s.GetPixelClamp(c0 + 2, rr));
  }
  // Interpolates the four row results vertically with the same cubic.
  return f(v - r0, rows[0], rows[1], rows[2], rows[3]);
}

// Evaluates sinc(t)·sinc(t/a) = a·sin(πt)·sin(πt/a)/(π²t²) on a grid of 1/2000 and rounds to four
// decimals, to match a tabulated kernel. For a = 3 and x = 0.5 this gives 1.5/2.4674 = 0.6079. |x|
// is capped at 6.
double LanczosTab(int a, double x) {
  x = std::min(std::fabs(x), 6.0);
  const double t = Round(2000 * x) / 2000.0;  // the table's grid
  if (t < 1e-6) return 1;
  if (t > a) return 0;
  return Round(10000 * a * std::sin(kPi * t) * std::sin(kPi * t / a) / (kPi * kPi * t * t)) /
         10000.0;
}

// When shrinking (m > 1) the kernel is stretched by m and its radius b grows with m·a. When
// enlarging, the plain radius a is used with unit scale. Each sample is limited to `cap` before
// weighting, and the result is normalised by the weight sum.
double RefLanczos(const TBWImage& s, double x, double y, double r, double sy, int a, double cap) {
  const double m = std::min(r, sy);
  const int32_t b = m > 1 ? Round(m * a + 0.5) : a;
  const double c = m > 1 ? m : 1;
  const double u = std::clamp(x * r + 0.5, 0.0, double(s.Width));
  const double v = std::clamp(y * sy + 0.5, 0.0, double(s.Height));
  const int32_t uc = Round(u - 0.5), tc = Round(v - 0.5);
  const double fx = u - uc - 0.5, fy = v - tc - 0.5;
  double num = 0, den = 0;
  for (int i = -b; i <= b; ++i)
    for (int j = -b; j <= b; ++j) {
      const double g = LanczosTab(a, (fx - j) / c) * LanczosTab(a, (fy - i) / c);
      num += g * std::min<double>(s.GetPixelMirror(uc + j, tc + i), cap);
      den += g;
    }
  return num / den;
}

// Mean of BilinearClamped over the supersampling pattern of strong reductions.
double RefSupersample(const TBWImage& s, double x, double y, double r, double sy) {
  const double mx = std::max(r, sy);
  std::vector<std::array<double, 2>> pts;
  if (r > 4.5 && sy > 4.5) {
    const double k = 0.2 * mx;
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) pts.push_back({k * i, k * j});
  } else {
    double h = 0.333 * mx;
    if (h < 1) h = std::clamp((h - 0.333) / (1 - 0.333), 0.0, 1.0);
    if (h > 0.5) {
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) pts.push_back({h * i, h * j});
    } else {
      pts = {{0, 0}, {-h, -h}, {h, -h}, {-h, h}, {h, h}};
    }
  }
  double sum = 0;
  // Samples around x·r, y·sy with no half-pixel offset and takes the plain mean.
  for (const auto& p : pts) sum += RefBilinearClamped(s, x * r + p[0], y * sy + p[1]);
  return sum / double(pts.size());
}

// ---------------------------------------------------------------------------- sizes

TEST(TransformSizes, BinningFactorOfAValue) {
  // round(value − 0.1) half to even, held in 1 … 8.
  const std::pair<double, int32_t> cases[] = {
      {1, 1}, {1.5, 1}, {1.6, 2}, {2, 2}, {2.6, 2}, {2.7, 3}, {8, 8}, {9, 8}, {0, 1}, {-5, 1},
      {std::numeric_limits<double>::quiet_NaN(), 1}, {1e300, 8}};
  // For example 1.6 − 0.1 = 1.5 rounds to 2, 2.6 − 0.1 = 2.5 rounds to 2 and 1.5 − 0.1 = 1.4 to 1.
  // NaN, zero and negatives fall to 1; 9 and 1e300 are held at 8.
  for (auto [answer, factor] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(BinningFactor(answer), factor);
  }
  // Factor 1 stands for binning by 1.5, as the "bin 1.5" step below shows; other factors map to
  // themselves.
  EXPECT_EQ(BinningScale(1), 1.5);
  EXPECT_EQ(BinningScale(3), 3.0);
}

// The box is w·|cos| + h·|sin| by w·|sin| + h·|cos|, taken down to whole pixels. At 45° that is
// 150·0.7071 = 106.07, giving 106. At ±90° and 180° the tiny cosine residue must not add a pixel.
TEST(TransformSizes, RotatedBoundingBox) {
  struct Row {
    int32_t w, h;
    double angle;
    int64_t w2, h2;
  };
  const Row rows[] = {
      {100, 50, 0, 100, 50},   {100, 50, 90, 50, 100},  {100, 50, -90, 50, 100},
      {100, 50, 180, 100, 50}, {100, 50, 360, 100, 50}, {100, 50, 45, 106, 106},
      {1, 7, 90, 7, 1},        {3, 3, 30, 4, 4},  // 3·cos30 + 3·sin30 = 4.098
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.angle);
    int64_t w2, h2;
    RotatedSize(r.w, r.h, r.angle, w2, h2);
    EXPECT_EQ(w2, r.w2);
    EXPECT_EQ(h2, r.h2);
  }
}

// ---------------------------------------------------------------------------- turns

TEST_F(TransformTest, QuarterTurnsMoveEveryPixelAndUndoEachOther) {
  // Covers a non-square, a one-pixel-wide and a square image, so swapped sizes and degenerate rows
  // are both exercised.
  for (auto [w, h] : {std::pair{3, 2}, std::pair{1, 5}, std::pair{4, 4}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto doc = MakeDoc(w, h, true);
    const auto before = Bits(doc->Image());
    auto orig = MakeImage(w, h, true);
    // A turn by 90 sends (x, y) to (h − 1 − y, x). On the 3 × 2 image, pixel (0, 0) lands at (1,
    // 0), and the new width is the old height.
    ASSERT_EQ(Run(*doc, Step(81, {90})).Status, TFilterStatus::Done);
    ASSERT_EQ(doc->Width(), h);
    ASSERT_EQ(doc->Height(), w);
    for (int p = 0; p < 3; ++p)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(At(doc->Image(), h - 1 - y, x, p), At(*orig, x, y, p));
    // Turning back by −90 must give the original bits exactly. Each turn is one history entry
    // holding its angle as the first parameter.
    ASSERT_EQ(Run(*doc, Step(81, {-90})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
    const THistoryList& hist = doc->Image().History;
    ASSERT_EQ(hist.Count(), 2);
    EXPECT_EQ(hist.Item(0)->Params[0], 90);
    EXPECT_EQ(hist.Item(1)->Params[0], -90);
  }
}

TEST_F(TransformTest, AngleStepsAtZeroNinetyAndFullTurn) {
  auto ref = MakeImage(5, 3);
  {
    auto doc = MakeDoc(5, 3);
    const auto before = Bits(doc->Image());
    // A zero angle is refused as cancelled, leaving the pixels and the history untouched.
    EXPECT_EQ(Run(*doc, Step(81, {0})).Status, TFilterStatus::Cancelled);  // 0 cancels
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
  {
    auto doc = MakeDoc(5, 3);
    const auto before = Bits(doc->Image());
    // A full turn resamples nothing, so the bits come back unchanged.
    ASSERT_EQ(Run(*doc, Step(81, {360})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
  // The bounding-box rotation by 90 gives the quarter turn's pixels exactly.
  auto turned = MakeImage(5, 3);
  auto rotated = MakeImage(5, 3);
  // The quarter-turn routine's true direction matches RotateImage at +90 and false matches −90.
  // Equal bits mean the arbitrary-angle path lands exactly on pixel centres at these angles.
  ASSERT_TRUE(Rotate90Image(*ref, *turned, true, nullptr));
  ASSERT_TRUE(RotateImage(*ref, *rotated, 90, false, 0, 0, nullptr));
  EXPECT_EQ(Bits(*turned), Bits(*rotated));
  ASSERT_TRUE(Rotate90Image(*ref, *turned, false, nullptr));
  ASSERT_TRUE(RotateImage(*ref, *rotated, -90, false, 0, 0, nullptr));
  EXPECT_EQ(Bits(*turned), Bits(*rotated));
}

// Each destination pixel is checked against the source's bilinear value at the inversely rotated
// position. This covers bounding-box growth, keeping the size, a pivot and the (−1, −1) default
// pivot.
TEST(Transform, RotationMatchesTheBilinearFormula) {
  struct Row {
    int32_t w, h;
    double angle;
    bool keep;
    double px, py;
  };
  const Row rows[] = {{7, 5, 17.3, false, 0, 0},
                      {9, 9, -133, false, 0, 0},
                      {8, 6, 30, true, 2, 1},
                      {1, 6, 45, false, 0, 0},
                      {6, 4, 200, true, -1, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.angle);
    auto src = MakeImage(r.w, r.h);
    // Corners of a grown bounding box map outside the source; both the rotation and the reference
    // read the source there, so they must agree on what lies outside.
    src->SetOutsideValue(-7);
    // The destination is created 1 × 1 and resized by RotateImage to the expected size.
    auto dst = MakeImage(1, 1);
    ASSERT_TRUE(RotateImage(*src, *dst, r.angle, r.keep, r.px, r.py, nullptr));
    // With keep set the size stays; otherwise it is the rotated bounding box.
    int64_t w2 = r.w, h2 = r.h;
    if (!r.keep) RotatedSize(r.w, r.h, r.angle, w2, h2);
    ASSERT_EQ(dst->Width(), w2);
    ASSERT_EQ(dst->Height(), h2);
    const double t = r.angle * kPi / 180, c = std::cos(t), s = std::sin(t);
    double px = r.px, py = r.py;
    // Without keep, or with the (−1, −1) pivot, the source centre is the pivot: (3, 2) for 7 × 5.
    if (!r.keep || (px == -1 && py == -1)) {
      px = (r.w - 1) / 2.0;
      py = (r.h - 1) / 2.0;
    }
    // When the size is kept, the same pivot is fixed in both images; otherwise the destination's
    // own centre is where the source pivot lands.
    const bool same = w2 == r.w && h2 == r.h;
    const double qx = same ? px : (w2 - 1) / 2.0, qy = same ? py : (h2 - 1) / 2.0;
    for (int32_t y = 0; y < h2; ++y)
      for (int32_t x = 0; x < w2; ++x) {
        // The inverse map is old = p + R·(new − q) with R = [c s; −s c]. At 90° (c = 0, s = 1) a
        // step of +1 in x reads the source at (px, py − 1).
        const double dx = x - qx, dy = y - qy;
        const double expect =
            src->MainPlane->Bilinear(float(px + c * dx + s * dy), float(py - s * dx + c * dy));
        // Positions in double here and in float in the reference: 1e-4 of the values (<60).
        EXPECT_NEAR(At(*dst, x, y), expect, 5e-3) << x << "," << y;
      }
  }
}

// ---------------------------------------------------------------------------- resize

TEST(Transform, ResizeMethodsMatchTheirFormulas) {
  struct Row {
    const char* name;
    int32_t w, h, w2, h2;
    TResizeMethod method;
    int kernel;
  };
  const Row rows[] = {
      {"bilinear up", 4, 3, 7, 5, TResizeMethod::Bilinear, 0},
      {"bilinear odd", 5, 1, 9, 1, TResizeMethod::Bilinear, 0},
      {"bilinear 3x down (9 points)", 30, 27, 10, 9, TResizeMethod::Bilinear, 0},
      {"bilinear 10x down (25 points)", 50, 40, 5, 4, TResizeMethod::Bilinear, 0},
      {"bilinear 5x down (span of whole pixels)", 3000, 45, 600, 9, TResizeMethod::Bilinear, 0},
      {"bicubic half (5 points)", 20, 14, 10, 7, TResizeMethod::Bicubic, 0},
      {"bicubic up", 5, 4, 9, 7, TResizeMethod::Bicubic, 0},
      {"bicubic one axis down", 12, 5, 5, 9, TResizeMethod::Bicubic, 0},
      {"gauss 101 to 50", 101, 101, 50, 50, TResizeMethod::Gauss, 0},
      {"gauss up", 6, 5, 11, 8, TResizeMethod::Gauss, 0},
      {"none", 7, 5, 4, 9, TResizeMethod::None, 0},
      {"lanczos 3 up", 6, 5, 13, 9, TResizeMethod::Lanczos, 3},
      {"lanczos 3 half", 24, 20, 12, 10, TResizeMethod::Lanczos, 3},
      {"lanczos 2 odd", 9, 7, 4, 11, TResizeMethod::Lanczos, 2},
      {"lanczos 6 up", 5, 5, 8, 8, TResizeMethod::Lanczos, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto src = MakeImage(r.w, r.h);
    const TBWImage& s = *src->MainPlane;
    TBWImage dst(r.w2, r.h2);
    // The last field is the Lanczos limit flag, off here; at 404 it is on and the samples are
    // capped.
    TResizeRequest request{r.w2, r.h2, r.method, r.kernel, false};
    // None of these sizes may count as binning, or the formulas below would not apply.
    ASSERT_FALSE(ResizeIsBinning(r.w, r.h, request));
    // The limit of 1e15 is far above any value, so no sample is capped.
    ASSERT_TRUE(ResizePlane(s, dst, request, 1e15f, 0, nullptr));
    const double rx = double(r.w) / r.w2, ry = double(r.h) / r.h2;
    // Supersampling replaces plain interpolation only for bilinear and bicubic, and only when both
    // axes shrink by more than 1.5. "Bicubic one axis down" (12 → 5 but 5 → 9) therefore uses the
    // plain bicubic.
    const bool ss = (r.method == TResizeMethod::Bilinear || r.method == TResizeMethod::Bicubic) &&
                    rx > 1.5 && ry > 1.5;
    for (int32_t y = 0; y < r.h2; ++y)
      for (int32_t x = 0; x < r.w2; ++x) {
        double e = 0;
        if (ss)
          e = RefSupersample(s, x, y, rx, ry);
        else if (r.method == TResizeMethod::Bilinear)
          e = RefBilinearClamped(s, x * rx, y * ry);
        else if (r.method == TResizeMethod::Bicubic)
          e = RefBicubic(s, x, y, rx, ry);
        else if (r.method == TResizeMethod::Gauss)
          e = RefGauss(s, x, y, rx, ry);
        else if (r.method == TResizeMethod::None)
          e = s.GetPixel(Trunc(x * rx), Trunc(y * ry));
        else
          e = RefLanczos(s, x, y, rx, ry, r.kernel, 1e15);
        // Separable float passes against the 2-D double formula: values below 60.
        EXPECT_NEAR(dst.Data[x + y * r.w2], e, 2e-3) << x << "," << y;
      }
  }
}

TEST(Transform, LanczosClampLimitsSamplesToTheViewHigh) {
  // Enlarging runs the horizontal pass first, reducing the rows the vertical one.
  for (auto [w2, h2] : {std::pair{15, 12}, std::pair{6, 5}}) {
    SCOPED_TRACE(w2);
    // Values here reach 27.5 + 4.5 + 0.1 = 32.1, so a limit of 20 caps part of the samples.
    auto src = MakeImage(10, 8);
    TBWImage dst(w2, h2);
    TResizeRequest request{w2, h2, TResizeMethod::Lanczos, 4, true};
    // Each sample above 20 enters the weighted sum as 20; the reference applies the same cap per
    // sample before weighting.
    ASSERT_TRUE(ResizePlane(*src->MainPlane, dst, request, 20.0f, 0, nullptr));
    for (int32_t y = 0; y < h2; ++y)
      for (int32_t x = 0; x < w2; ++x)
        EXPECT_NEAR(dst.Data[x + y * w2],
                    RefLanczos(*src->MainPlane, x, y, 10.0 / w2, 8.0 / h2, 4, 20.0), 2e-3);
  }
}

TEST_F(TransformTest, ResizeToHalfWithBilinearIsTwoByTwoBinning) {
  auto doc = MakeDoc(101, 101);
  auto ref = MakeImage(101, 101);
  // With the third parameter at 1, 101 → 50 is treated as 2 × 2 binning. Each output is the mean
  // of the block starting at (2x, 2y), and the last row and column are dropped.
  ASSERT_EQ(Run(*doc, Step(73, {50, 50, 1})).Status, TFilterStatus::Done);
  ASSERT_EQ(doc->Width(), 50);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 50; ++x)
      ASSERT_EQ(At(doc->Image(), x, y), float(ref->MainPlane->BlockSum(2 * x, 2 * y, 2) * 0.25));
}

TEST(Transform, ConstantImagesStayConstantWhateverTheMethod) {
  // Every method normalises its weights, so a constant survives enlarging (17 × 40), mild
  // reduction (3 × 2) and strong reduction (2 × 1) to within 1e-4.
  for (int m = 0; m <= 4; ++m)
    for (auto [w2, h2] : {std::pair{3, 2}, std::pair{17, 40}, std::pair{2, 1}}) {
      SCOPED_TRACE(std::to_string(m) + " " + std::to_string(w2));
      TBWImage src(9, 13), dst(w2, h2);
      src.Fill(42.5f);
      ASSERT_TRUE(ResizePlane(src, dst, TResizeRequest{w2, h2, TResizeMethod(m), 3, false}, 1e15f, 0,
                              nullptr));
      for (int32_t i = 0; i < dst.Count; ++i) ASSERT_NEAR(dst.Data[i], 42.5f, 1e-4);
    }
}

// ---------------------------------------------------------------------------- binning

double RefBin15(const TBWImage& s, int32_t x, int32_t y) {
  // The output's nearest source corner weighs 4, the two beside it 2, the centre 1.
  const int32_t cx = 3 * (x / 2) + 1, cy = 3 * (y / 2) + 1;
  // Each pair of outputs covers three source pixels whose middle is cx. Even outputs lean left or
  // up and odd ones right or down: x = 2 uses corner 3 around cx = 4, and x = 3 uses corner 5. The
  // weights total 9.
  const int32_t ox = x % 2 ? 1 : -1, oy = y % 2 ? 1 : -1;
  return 4.0 * s.GetPixelMirror(cx + ox, cy + oy) + 2.0 * s.GetPixelMirror(cx, cy + oy) +
         2.0 * s.GetPixelMirror(cx + ox, cy) + 1.0 * s.GetPixelMirror(cx, cy);
}

TEST(Transform, BinningAgainstBlockSums) {
  struct Row {
    int32_t w, h, factor;
    bool average;
  };
  const Row rows[] = {{4, 4, 1, true},  {5, 5, 1, true}, {7, 2, 1, false}, {8, 7, 1, false},
                      {5, 3, 2, false}, {7, 9, 3, true}, {17, 9, 8, true}, {1, 9, 1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " f" + std::to_string(r.factor));
    auto src = MakeImage(r.w, r.h);
    int32_t w2, h2;
    // When the binned size is empty, the whole-image call must throw instead of producing an
    // image.
    BinnedSize(r.w, r.h, r.factor, w2, h2);
    if (w2 < 1 || h2 < 1) {
      auto dst = MakeImage(1, 1);
      EXPECT_THROW(BinImage(*src, *dst, r.factor, r.average, nullptr), EOrluError);
      continue;
    }
    TBWImage dst(w2, h2);
    ASSERT_TRUE(BinPlane(*src->MainPlane, dst, r.factor, r.average, 0, nullptr));
    for (int32_t y = 0; y < h2; ++y)
      for (int32_t x = 0; x < w2; ++x) {
        double e;
        if (r.factor == 1)
          e = RefBin15(*src->MainPlane, x, y) / (r.average ? 9.0 : 4.0);
        else
          e = src->MainPlane->BlockSum(r.factor * x, r.factor * y, r.factor) /
              (r.average ? r.factor * r.factor : 1);
        // The tolerance is relative because summed results are far larger than averaged ones.
        EXPECT_NEAR(dst.Data[x + y * w2], e, 1e-4 * std::fabs(e)) << x << "," << y;
      }
  }
}

TEST(Transform, BinningOneAndAHalfKeepsOrScalesAConstant) {
  for (bool average : {true, false}) {
    TBWImage src(4, 4), dst(2, 2);
    src.Fill(10);
    ASSERT_TRUE(BinPlane(src, dst, 1, average, 0, nullptr));
    // A constant 10 stays 10 when averaging and becomes 9·10/4 = 22.5 when summing.
    for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(dst.Data[i], average ? 10.0f : 22.5f);
  }
  // An odd destination width: the last column is computed and nothing is written beyond.
  TBWImage src(5, 5), dst(3, 3);
  // 5 → 3 leaves an odd number of outputs; the last one (x = 2, cx = 4) reads source columns 3 and
  // 4.
  src.Fill(3);
  const float guard = dst.Data[9];
  ASSERT_TRUE(BinPlane(src, dst, 1, true, 0, nullptr));
  for (int32_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(dst.Data[i], 3.0f);
  EXPECT_EQ(dst.Data[9], guard);
}

TEST_F(TransformTest, SummedBinningScalesTheViewAndPixelSize) {
  auto doc = MakeDoc(9, 9);
  TAImage& img = doc->Image();
  img.Header.InitMinimal();
  img.Header.SetReal("XPIXSZ", true, 4.0);
  img.Header.SetReal("YPIXSZ", true, 5.0);
  SetVisualization(img, 0, 100, 10);
  // Summing 3 × 3 blocks multiplies values by 9, so the view limits 100 and 10 become 900 and 90.
  // The pixel size grows with the factor: 4 becomes 12 and 5 becomes 15.
  ASSERT_EQ(Run(*doc, Step(74, {3, 0})).Status, TFilterStatus::Done);
  EXPECT_EQ(doc->Width(), 3);
  EXPECT_DOUBLE_EQ(img.Visu.High, 900);
  EXPECT_DOUBLE_EQ(img.Visu.Low, 90);
  EXPECT_DOUBLE_EQ(img.Header.GetReal("XPIXSZ"), 12.0);
  EXPECT_DOUBLE_EQ(img.Header.GetReal("YPIXSZ"), 15.0);
}

// ---------------------------------------------------------------------------- collapse

TEST_F(TransformTest, XAndYCollapseKeepABandAndZeroTheRest) {
  struct Row {
    int32_t code;
    double from, to;
  };
  // Bounds may come in either order; 12, 10 is used as the band 10 … 12.
  const Row rows[] = {{43, 12, 10}, {45, 10, 12}, {44, 1, 3}, {46, 0, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    auto doc = MakeDoc(20, 5);
    auto ref = MakeImage(20, 5);
    ASSERT_EQ(Run(*doc, Step(r.code, {r.from, r.to})).Status, TFilterStatus::Done);
    // Codes 43 and 45 work along each row, 44 and 46 along each column; 45 and 46 take the median,
    // the other two the mean. Inside the band each pixel gets the band's statistic for its row or
    // column, and outside the band it gets zero.
    const bool alongX = r.code == 43 || r.code == 45, median = r.code == 45 || r.code == 46;
    const int32_t a = int32_t(std::min(r.from, r.to)), b = int32_t(std::max(r.from, r.to));
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        const int32_t pos = alongX ? x : y;
        if (pos < a || pos > b) {
          ASSERT_EQ(At(doc->Image(), x, y), 0.0f);
          continue;
        }
        std::vector<double> v;
        for (int32_t k = a; k <= b; ++k) v.push_back(alongX ? At(*ref, k, y) : At(*ref, x, k));
        std::sort(v.begin(), v.end());
        double e = 0;
        if (median)
          e = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        else
          for (double q : v) e += q / double(v.size());
        ASSERT_NEAR(At(doc->Image(), x, y), e, 1e-4);
      }
  }
}

TEST_F(TransformTest, CollapseUnderAMaskBlendsEveryWriteIncludingTheZeros) {
  auto doc = MakeDoc(20, 5);
  auto ref = MakeImage(20, 5);
  // With a mask allocated, a pixel changes only in proportion to its weight, and a pixel of weight
  // 0 keeps its value even inside the band.
  TAMask& m = *doc->Image().Mask;
  ASSERT_TRUE(m.Allocate());
  m.SetWeight(3, 2, 32768);   // a zeroed pixel, half weight
  m.SetWeight(11, 2, 65535);  // inside the band
  ASSERT_EQ(Run(*doc, Step(43, {10, 12})).Status, TFilterStatus::Done);
  // 32768/65535 is about 0.500008. Pixel (3, 2) lies outside the band, so its new value of 0
  // blends into (1 − g) times the old one.
  const float g = 32768.0f / 65535.0f;
  EXPECT_NEAR(At(doc->Image(), 3, 2), (1 - g) * At(*ref, 3, 2), 1e-5);
  EXPECT_NEAR(At(doc->Image(), 11, 2), (At(*ref, 10, 2) + At(*ref, 11, 2) + At(*ref, 12, 2)) / 3,
              1e-4);
  EXPECT_EQ(At(doc->Image(), 10, 2), At(*ref, 10, 2));  // weight 0
  EXPECT_EQ(At(doc->Image(), 5, 0), At(*ref, 5, 0));
}

// ---------------------------------------------------------------------------- crop, border

TEST_F(TransformTest, CropPartlyOutsideFillsWithTheOutsideValue) {
  auto doc = MakeDoc(4, 3);
  auto ref = MakeImage(4, 3);
  Options().Image.OutSideValue = -5;  // applied by the command
  // The two corners (3, 2) and (−2, −1) give 3 − (−2) + 1 = 6 columns and 2 − (−1) + 1 = 4 rows.
  // Source pixel (0, 0) lands at (2, 1), and everything outside the source takes −5.
  ASSERT_EQ(Run(*doc, Step(75, {3, 2, -2, -1})).Status, TFilterStatus::Done);
  ASSERT_EQ(doc->Width(), 6);
  ASSERT_EQ(doc->Height(), 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const int32_t sx = x - 2, sy = y - 1;
      const float e = sx >= 0 && sy >= 0 && sx < 4 && sy < 3 ? At(*ref, sx, sy) : -5.0f;
      EXPECT_EQ(At(doc->Image(), x, y), e);
    }
}

TEST_F(TransformTest, BordersAddCutAndOverwrite) {
  {
    auto doc = MakeDoc(5, 4);
    auto ref = MakeImage(5, 4);
    Options().Image.OutSideValue = 9;
    // Adds 1 column on the left, 2 on the right, 1 row at low y and 3 at high y: 5 + 3 = 8 wide
    // and 4 + 4 = 8 high. New pixels take the outside value 9.
    ASSERT_EQ(Run(*doc, Step(96, {1, 2, 3, 1, 0, 1})).Status, TFilterStatus::Done);
    ASSERT_EQ(doc->Width(), 8);
    ASSERT_EQ(doc->Height(), 8);
    EXPECT_EQ(At(doc->Image(), 1, 1), At(*ref, 0, 0));
    EXPECT_EQ(At(doc->Image(), 5, 4), At(*ref, 4, 3));
    EXPECT_EQ(At(doc->Image(), 0, 0), 9.0f);
    EXPECT_EQ(At(doc->Image(), 7, 7), 9.0f);
  }
  {
    auto doc = MakeDoc(5, 4);
    auto ref = MakeImage(5, 4);
    // The same margins taken away: 5 − 1 − 2 = 2 wide and 4 − 1 = 3 high, starting at source (1,
    // 1).
    ASSERT_EQ(Run(*doc, Step(96, {1, 2, 0, 1, 0, 0})).Status, TFilterStatus::Done);
    ASSERT_EQ(doc->Width(), 2);
    ASSERT_EQ(doc->Height(), 3);
    EXPECT_EQ(At(doc->Image(), 0, 0), At(*ref, 1, 1));
    EXPECT_EQ(At(doc->Image(), 1, 2), At(*ref, 2, 3));
  }
  {
    auto doc = MakeDoc(5, 4);
    auto ref = MakeImage(5, 4);
    // The size stays 5 × 4; a one-pixel margin is written with 77 and the 3 × 2 interior keeps its
    // values.
    ASSERT_EQ(Run(*doc, Step(96, {1, 1, 1, 1, 77})).Status, TFilterStatus::Done);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const bool margin = x < 1 || x > 3 || y < 1 || y > 2;
        EXPECT_EQ(At(doc->Image(), x, y), margin ? 77.0f : At(*ref, x, y));
      }
  }
  {
    // Cutting everything is refused before anything changes.
    auto doc = MakeDoc(5, 4);
    const auto before = Bits(doc->Image());
    // Cutting 3 + 2 columns from a width of 5 leaves nothing, so the step fails.
    EXPECT_EQ(Run(*doc, Step(96, {3, 2, 0, 0, 0, 0})).Status, TFilterStatus::Failed);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

TEST_F(TransformTest, SizesBeyondTheLimitAreRefusedBeforeAnythingChanges) {
  // A width over 30000, a zero height, a crop 30001 pixels wide and a binning too coarse for 7 × 6
  // are each refused with the same message.
  const std::vector<TIPFilter> steps = {Step(73, {30001, 10, 1}), Step(73, {10, 0, 1}),
                                        Step(75, {0, 0, 30000, 5}), Step(74, {8, 1})};
  for (const TIPFilter& s : steps) {
    SCOPED_TRACE(int(s.Code));
    auto doc = MakeDoc(7, 6);
    const auto before = Bits(doc->Image());
    const TFilterResult r = Run(*doc, s);
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("Max size is: 30000 x 30000"), std::string::npos) << r.Message;
    EXPECT_EQ(doc->Width(), 7);
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
}

// ---------------------------------------------------------------------------- fill

TEST_F(TransformTest, FillRectanglesWholeImageAndOutside) {
  {
    auto doc = MakeDoc(6, 5);
    // With only the value given, the whole image is filled.
    ASSERT_EQ(Run(*doc, Step(59, {4})).Status, TFilterStatus::Done);  // only p1 stored
    for (float v :
         std::vector<float>(doc->Image().MainPlane->Data, doc->Image().MainPlane->Data + 30))
      EXPECT_EQ(v, 4.0f);
  }
  {
    auto doc = MakeDoc(6, 5);
    // An all-zero rectangle also means the whole image.
    ASSERT_EQ(Run(*doc, Step(59, {3, 0, 1, 0, 0, 0, 0, 0})).Status, TFilterStatus::Done);
    for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(doc->Image().MainPlane->Data[i], 3.0f);
  }
  for (int mode : {1, 2, 3})
    for (int outside : {0, 1}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(outside));
      auto doc = MakeDoc(6, 5, true);
      auto ref = MakeImage(6, 5, true);
      // The rectangle (1, 1) … (4, 3) is inclusive. Mode 1 writes the value, 2 adds it and 3
      // subtracts it, and the last parameter set to 1 applies the fill outside the rectangle
      // instead.
      ASSERT_EQ(Run(*doc, Step(59, {2.5, 0, double(mode), 4, 3, 1, 1, double(outside)})).Status,
                TFilterStatus::Done);
      for (int p = 0; p < 3; ++p)
        for (int32_t y = 0; y < 5; ++y)
          for (int32_t x = 0; x < 6; ++x) {
            const bool in = x >= 1 && x <= 4 && y >= 1 && y <= 3;
            const float s = At(*ref, x, y, p);
            // A pixel keeps its source value when it lies inside with the outside flag set, or
            // outside with it clear.
            const float e = in == bool(outside) ? s
                            : mode == 1         ? 2.5f
                            : mode == 2         ? s + 2.5f
                                                : s - 2.5f;
            ASSERT_EQ(At(doc->Image(), x, y, p), e);
          }
    }
}

TEST_F(TransformTest, FillNoiseHasTheRequestedSpread) {
  for (int outside : {0, 1}) {
    SCOPED_TRACE(outside);
    auto doc = MakeDoc(300, 300);
    // Inside: the whole image; outside: everything but one pixel.
    const std::vector<double> p = outside ? std::vector<double>{0, 5, 1, 0, 0, 0, 1, 1}
                                          : std::vector<double>{0, 5, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(Run(*doc, Step(59, p)).Status, TFilterStatus::Done);
    double sum, sd;
    doc->Image().MainPlane->SumAndStdDev(sum, sd);
    // 90000 draws: the spread is known to about 0.3 %; 2 % separates 1.0 from the 2.23
    // that the 1.316 factor gave.
    EXPECT_NEAR(sd, 5.0, 0.1);
    // Replacing gives a mean near 0; added noise would leave the source's mean, which is far above
    // 0.1 on this 300-pixel-wide ramp.
    EXPECT_NEAR(sum / 90000, 0.0, 0.1);
  }
}

TEST_F(TransformTest, FillUnderAMaskFollowsTheMaskOrItsInverse) {
  for (int outside : {0, 1}) {
    auto doc = MakeDoc(6, 5);
    auto ref = MakeImage(6, 5);
    TAMask& m = *doc->Image().Mask;
    ASSERT_TRUE(m.Allocate());
    // Full weight at (2, 2) and about a quarter at (3, 2): the latter becomes 25 + 0.75 times its
    // old value, or the reverse share when the outside flag is set.
    m.SetWeight(2, 2, 65535);
    m.SetWeight(3, 2, 16384);
    ASSERT_EQ(Run(*doc, Step(59, {100, 0, 1, 0, 0, 0, 0, double(outside)})).Status,
              TFilterStatus::Done);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        double g = m.Weight(x, y) / 65535.0;
        // With the outside flag the weight is inverted, so weight-0 pixels are filled completely
        // and fully weighted ones keep their value.
        if (outside) g = 1 - g;
        EXPECT_NEAR(At(doc->Image(), x, y), g * 100 + (1 - g) * At(*ref, x, y), 1e-3);
      }
  }
}

// ---------------------------------------------------------------------------- distortion

TEST_F(TransformTest, DistortionRemovalResamplesAndDropsTheTerms) {
  auto doc = MakeDoc(40, 30);
  TAImage& img = doc->Image();
  AddWcs(img, true);
  // A ramp, so that the bilinear value at a position is that position's ramp value.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) img.MainPlane->Data[x + y * 40] = float(x + 2 * y);
  const TWcs before = img.Wcs;
  ASSERT_EQ(Run(*doc, Step(105, {})).Status, TFilterStatus::Done);
  // After resampling, the SIP terms are dropped while the linear part (reference pixel and CD
  // matrix) is kept.
  EXPECT_FALSE(img.Wcs.HasSIP);
  EXPECT_EQ(img.Wcs.X0, before.X0);
  EXPECT_EQ(img.Wcs.CD12, before.CD12);
  for (int32_t y = 5; y < 25; y += 3)
    for (int32_t x = 5; x < 35; x += 4) {
      // The raw pixel whose distorted offset lands on (x, y), by many iterations.
      const double u = x - before.X0, v = y - before.Y0;
      double up = u, vp = v;
      // Inverts the forward distortion u = u′ + A(u′, v′) by fixed-point iteration. v′ is updated
      // with the new u′ at once, and 200 rounds are plenty for coefficients this small.
      for (int k = 0; k < 200; ++k) {
        up = u - before.SipA.Value(up, vp);
        vp = v - before.SipB.Value(up, vp);
      }
      const double rx = before.X0 + up, ry = before.Y0 + vp;
      // Positions whose raw pixel falls outside the 40 × 30 source are skipped.
      if (rx < 0 || ry < 0 || rx > 39 || ry > 29) continue;
      EXPECT_NEAR(At(img, x, y), rx + 2 * ry, 1e-3);
      // The same star on the sky: the old solution at the raw pixel, the new at (x, y).
      double ra1, d1, ra2, d2;
      // The old solution at the raw pixel and the new distortion-free one at (x, y) must name the
      // same sky point.
      before.PixelToSky(rx, ry, ra1, d1);
      img.Wcs.PixelToSky(x, y, ra2, d2);
      EXPECT_NEAR(ra1, ra2, 1e-11);
      EXPECT_NEAR(d1, d2, 1e-11);
    }
}

TEST_F(TransformTest, DivergingDistortionGivesTheOutsideValue) {
  auto doc = MakeDoc(12, 10);
  TAImage& img = doc->Image();
  AddWcs(img, true);
  // With the reference near (4.8, 5.5), the corner (0, 0) is 4.8 px away, and A_3_0 = 50
  // contributes about 50·(−4.8)³ ≈ −5530 px. The inverse diverges there, and such pixels get the
  // outside value.
  img.Wcs.SipA.Coef[8] = 50;  // A_3_0: the iteration explodes away from the reference
  Options().Image.OutSideValue = -3;
  ASSERT_EQ(Run(*doc, Step(105, {})).Status, TFilterStatus::Done);
  EXPECT_EQ(At(img, 0, 0), -3.0f);
  EXPECT_EQ(At(img, 11, 9), -3.0f);
}

// ---------------------------------------------------------------------------- every transform

// How a pixel position of the original moves with a step on a W × H image.
struct TMoved {
  // Label shown in the trace of each failure.
  const char* Name;
  // The step to run on the 41 × 31 test image.
  TIPFilter Step;
  // Maps an original pixel position to its position after the step, given the original width and
  // height.
  std::function<std::array<double, 2>(double x, double y, double w, double h)> Map;
};

std::vector<TMoved> MovingSteps() {
  // Cosine and sine of 17.3°, captured by the bounding-box rotation's map.
  const double t = 17.3 * kPi / 180, c = std::cos(t), s = std::sin(t);
  return {
      {"flip horizontal", Step(31, {}),
       [](double x, double y, double w, double) {
         // Mirrors about the centre column: 0 ↔ 40 on a width of 41.
         return std::array{w - 1 - x, y};
       }},
      {"flip vertical", Step(32, {}),
       [](double x, double y, double, double h) {
         return std::array{x, h - 1 - y};
       }},
      {"90 left", Step(81, {90}),
       [](double x, double y, double, double h) {
         // Inverse of the quarter-turn check above: the new x counts rows down from the top, and
         // the new y is the old x.
         return std::array{h - 1 - y, x};
       }},
      {"90 right", Step(81, {-90}),
       [](double x, double y, double w, double) {
         return std::array{y, w - 1 - x};
       }},
      {"180", Step(81, {180}),
       [](double x, double y, double w, double h) {
         return std::array{w - 1 - x, h - 1 - y};
       }},
      {"angle 17.3", Step(81, {17.3}),
       [c, s](double x, double y, double w, double h) {
         int64_t w2, h2;
         // The destination size must match the step's own bounding box so that the destination
         // centre is the same.
         RotatedSize(int32_t(w), int32_t(h), 17.3, w2, h2);
         // Inverse of old = p + R·(new − q).
         const double dx = x - (w - 1) / 2, dy = y - (h - 1) / 2;
         // The old centre goes to the new centre, and offsets turn by the angle: the inverse of
         // old = p + R·(new − q).
         return std::array{(w2 - 1) / 2.0 + c * dx - s * dy, (h2 - 1) / 2.0 + s * dx + c * dy};
       }},
      {"around point", Step(56, {-25, 10, 8}),
       [](double x, double y, double, double) {
         // Step 56 turns by −25° around (10, 8) and keeps the size, so the pivot stays fixed.
         const double a = -25 * kPi / 180, ca = std::cos(a), sa = std::sin(a);
         const double dx = x - 10, dy = y - 8;
         return std::array{10 + ca * dx - sa * dy, 8 + sa * dx + ca * dy};
       }},
      {"resize bicubic", Step(73, {57, 23, 3}),
       [](double x, double y, double w, double h) {
         // Positions scale by w2/w with no half-pixel offset, matching how the resize references
         // sample.
         return std::array{x * 57 / w, y * 23 / h};
       }},
      {"resize lanczos", Step(73, {30, 50, 5, 3, 0}),
       [](double x, double y, double w, double h) {
         return std::array{x * 30 / w, y * 50 / h};
       }},
      {"resize half bilinear", Step(73, {20, 15, 1}),
       [](double x, double y, double, double) {
         return std::array{(x - 0.5) / 2, (y - 0.5) / 2};
       }},
      {"bin 1.5", Step(74, {1, 1}),
       [](double x, double y, double, double) {
         // Each 1.5 bin is centred at 0.25 + 1.5·n in the source: 0.25 goes to 0 and 1.75 to 1.
         return std::array{(x - 0.25) / 1.5, (y - 0.25) / 1.5};
       }},
      {"bin 3", Step(74, {3, 0}),
       [](double x, double y, double, double) {
         // Block n covers 3n … 3n + 2, centred at 3n + 1.
         return std::array{(x - 1) / 3, (y - 1) / 3};
       }},
      {"crop", Step(75, {-3, 4, 30, 25}),
       [](double x, double y, double, double) {
         // The crop starts at old (−3, 4), so new = old − (−3, 4).
         return std::array{x + 3, y - 4};
       }},
      {"border add", Step(96, {2, 3, 4, 5, 0, 1}),
       [](double x, double y, double, double) {
         // Adds 2 columns on the left and 5 rows at low y, so content shifts by (2, 5).
         return std::array{x + 2, y + 5};
       }},
      {"shift", Step(47, {2.5, -1}),
       [](double x, double y, double, double) {
         // A sub-pixel shift of (2.5, −1) with the size kept.
         return std::array{x + 2.5, y - 1};
       }},
  };
}

TEST_F(TransformTest, AStarKeepsItsSkyPositionThroughEveryTransform) {
  for (bool sip : {false, true})
    for (const TMoved& m : MovingSteps()) {
      SCOPED_TRACE(std::string(m.Name) + (sip ? " SIP" : ""));
      auto doc = MakeDoc(41, 31);
      AddWcs(doc->Image(), sip);
      const TWcs before = doc->Image().Wcs;
      ASSERT_EQ(Run(*doc, m.Step).Status, TFilterStatus::Done);
      ASSERT_TRUE(doc->Image().HasWcs);
      // One point is fractional and (3, 27) lies near a corner; some steps carry it outside the
      // image, yet the solution must still map it to the same sky.
      for (auto [x, y] : {std::pair{12.0, 9.0}, std::pair{30.5, 20.25}, std::pair{3.0, 27.0}}) {
        const auto n = m.Map(x, y, 41, 31);
        double ra1, d1, ra2, d2;
        before.PixelToSky(x, y, ra1, d1);
        doc->Image().Wcs.PixelToSky(n[0], n[1], ra2, d2);
        // 1e-9 rad is 0.0002": far below a pixel of 4".
        EXPECT_NEAR(ra1, ra2, 1e-9);
        EXPECT_NEAR(d1, d2, 1e-9);
      }
    }
}

TEST_F(TransformTest, AnnotationsFollowThePixelsThroughEveryTransform) {
  for (const TMoved& m : MovingSteps()) {
    SCOPED_TRACE(m.Name);
    auto doc = MakeDoc(41, 31);
    // An arrow keeps both ends on their pixels; a box keeps its centre on its pixel.
    TAnnotation arrow, box;
    arrow.Kind = akArrow;
    arrow.X1 = 12;
    arrow.Y1 = 9;
    arrow.X2 = 28;
    arrow.Y2 = 20;
    arrow.FontSize = 12;
    box.Kind = akRectangle;
    box.X1 = 13;
    box.Y1 = 9;
    box.X2 = 19;
    box.Y2 = 13;
    doc->Annotations.Add(arrow.Clone());
    doc->Annotations.Add(box.Clone());
    ASSERT_EQ(Run(*doc, m.Step).Status, TFilterStatus::Done);
    ASSERT_EQ(doc->Annotations.Count(), 2);
    const TAnnotation& a = doc->Annotations[0];
    const TAnnotation& b = doc->Annotations[1];
    const auto base = m.Map(12, 9, 41, 31), tip = m.Map(28, 20, 41, 31);
    EXPECT_NEAR(a.X1, base[0], 0.5);
    EXPECT_NEAR(a.Y1, base[1], 0.5);
    EXPECT_NEAR(a.X2, tip[0], 0.5);
    EXPECT_NEAR(a.Y2, tip[1], 0.5);
    const auto centre = m.Map(16, 11, 41, 31);
    EXPECT_NEAR((b.X1 + b.X2) / 2.0, centre[0], 1.0);
    EXPECT_NEAR((b.Y1 + b.Y2) / 2.0, centre[1], 1.0);
    // Rotations keep a box upright at its size; quarter turns swap its sides.
    const bool quarter = m.Step.Code == 81 && std::fmod(std::fabs(m.Step.GetParam(1)), 180) == 90;
    if (m.Step.Code == 81 || m.Step.Code == 56 || m.Step.Code == 31 || m.Step.Code == 32) {
      EXPECT_EQ(b.RectWidth(), quarter ? 5 : 7);
      EXPECT_EQ(b.RectHeight(), quarter ? 7 : 5);
    }
    // Every moving step must mark the annotation list as changed.
    EXPECT_TRUE(doc->Annotations.Modified);
  }
  // Binning scales the font with the pixels.
  auto doc = MakeDoc(41, 31);
  TAnnotation t;
  t.FontSize = 12;
  doc->Annotations.Add(t.Clone());
  ASSERT_EQ(Run(*doc, Step(74, {3, 0})).Status, TFilterStatus::Done);
  // Binning by 3 scales the font from 12 to 4.
  EXPECT_EQ(doc->Annotations[0].FontSize, 4);
}

TEST_F(TransformTest, UndoAndRedoMoveTheAnnotationsWithThePixels) {
  auto withArrow = [] {
    auto doc = MakeDoc(41, 31);
    TAnnotation a;
    a.Kind = akArrow;
    a.X1 = 12;
    a.Y1 = 9;
    a.X2 = 28;
    a.Y2 = 20;
    doc->Annotations.Add(a.Clone());
    // Cleared so that any later change to the flag comes from the step.
    doc->Annotations.Modified = false;
    return doc;
  };
  for (const TMoved& m : MovingSteps()) {
    SCOPED_TRACE(m.Name);
    auto doc = withArrow();
    const auto before = doc->Annotations.ToLines();
    ASSERT_EQ(Run(*doc, m.Step).Status, TFilterStatus::Done);
    const auto after = doc->Annotations.ToLines();
    ASSERT_NE(after, before);
    // UndoRedo swaps between the current state and the saved one: the first call restores the
    // annotations from before the step, the second restores those after it.
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_EQ(doc->Annotations.ToLines(), before);
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_EQ(doc->Annotations.ToLines(), after);
  }
  // Several levels at once, with a step that moves nothing in between.
  auto doc = withArrow();
  const auto start = doc->Annotations.ToLines();
  ASSERT_EQ(Run(*doc, Step(31, {})).Status, TFilterStatus::Done);
  // A step that moves nothing still takes an undo level, so the undo below must go back three
  // levels.
  ASSERT_EQ(Run(*doc, Step(0, {5})).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*doc, Step(81, {90})).Status, TFilterStatus::Done);
  const auto end = doc->Annotations.ToLines();
  doc->UndoToLevel(3);
  EXPECT_EQ(doc->Annotations.ToLines(), start);
  // After going back three levels, one UndoRedo returns to the state after all three steps,
  // annotations included.
  ASSERT_TRUE(doc->UndoRedo());
  EXPECT_EQ(doc->Annotations.ToLines(), end);
  // A macro is one undo step; its failing step puts the annotations back with the pixels.
  auto macro = withArrow();
  std::vector<TIPFilter> steps = {Step(31, {}), Step(81, {90})};
  // The two steps of a macro form one undo level, so a single UndoRedo returns to the starting
  // annotations.
  ASSERT_EQ(RunSteps(*macro, steps, Ctx).Status, TFilterStatus::Done);
  ASSERT_TRUE(macro->UndoRedo());
  EXPECT_EQ(macro->Annotations.ToLines(), start);
  auto failing = withArrow();
  // The flip succeeds, but the resize to 40000 fails, and the annotations return with the pixels
  // to where they started.
  std::vector<TIPFilter> bad = {Step(31, {}), Step(73, {40000, 10, 1})};
  EXPECT_NE(RunSteps(*failing, bad, Ctx).Status, TFilterStatus::Done);
  EXPECT_EQ(failing->Annotations.ToLines(), start);
}

// Two stars with sky coordinates (they stay: the sky does not move) and a third near the
// lower-left corner that some steps carry out of the image.
void AddStars(TAstroDocument& doc) {
  const double pos[][2] = {{12, 9}, {30.5, 20.25}, {3, 27}};
  for (const auto& p : pos) {
    // The integer position comes from the rounded centre, while Xc and Yc keep the fractional one.
    // RA encodes x and Flux encodes y, so each star can be recognised and checked for being
    // untouched.
    TStarItem s = InitStar(Round(p[0]), Round(p[1]), 100, 8, 2, 6);
    s.Xc = float(p[0]);
    s.Yc = float(p[1]);
    s.HasRADec = true;
    s.RA = 83.5 + p[0] / 1000;
    s.Dec = 22.1;
    s.Flux = 1000 + p[1];
    doc.Stars.Add(s);
  }
}

TEST_F(TransformTest, StarsFollowThePixelsThroughEveryTransformAndUndo) {
  for (const TMoved& m : MovingSteps()) {
    SCOPED_TRACE(m.Name);
    auto doc = MakeDoc(41, 31);
    AddStars(*doc);
    std::vector<TStarItem> before(doc->Stars.Items().begin(), doc->Stars.Items().end());
    ASSERT_EQ(Run(*doc, m.Step).Status, TFilterStatus::Done);
    size_t kept = 0;
    for (const TStarItem& b : before) {
      // Stars whose mapped centre lies within the pixel edges −0.5 … size − 0.5 must remain, in
      // their old order; those mapped outside must be gone.
      const auto n = m.Map(b.Xc, b.Yc, 41, 31);
      const bool inside =
          n[0] > -0.5 && n[0] < doc->Width() - 0.5 && n[1] > -0.5 && n[1] < doc->Height() - 0.5;
      if (!inside) continue;
      ASSERT_LT(kept, size_t(doc->Stars.ItemCount()));
      const TStarItem& a = *doc->Stars.Item(int32_t(kept++));
      EXPECT_NEAR(a.Xc, n[0], 1e-4);
      EXPECT_NEAR(a.Yc, n[1], 1e-4);
      // The integer pixel must follow to within half a pixel of the mapped old pixel, plus a
      // little float slack.
      const auto pixel = m.Map(b.X, b.Y, 41, 31);
      EXPECT_LE(std::abs(a.X - pixel[0]), 0.5 + 1e-4);
      EXPECT_LE(std::abs(a.Y - pixel[1]), 0.5 + 1e-4);
      EXPECT_EQ(a.RA, b.RA);
      EXPECT_EQ(a.Dec, b.Dec);
      EXPECT_EQ(a.Flux, b.Flux);
    }
    EXPECT_EQ(size_t(doc->Stars.ItemCount()), kept);
    const std::vector<TStarItem> after(doc->Stars.Items().begin(), doc->Stars.Items().end());
    // Undo brings back all three stars, including any dropped outside the image.
    ASSERT_TRUE(doc->UndoRedo());
    ASSERT_EQ(doc->Stars.ItemCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(doc->Stars.Item(i)->Xc, before[size_t(i)].Xc);
      EXPECT_EQ(doc->Stars.Item(i)->Y, before[size_t(i)].Y);
    }
    ASSERT_TRUE(doc->UndoRedo());
    ASSERT_EQ(size_t(doc->Stars.ItemCount()), after.size());
    for (size_t i = 0; i < after.size(); ++i)
      EXPECT_EQ(doc->Stars.Item(int32_t(i))->Xc, after[i].Xc);
  }
  // Several levels back at once, the stars with them.
  auto doc = MakeDoc(41, 31);
  AddStars(*doc);
  ASSERT_EQ(Run(*doc, Step(31, {})).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*doc, Step(0, {5})).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*doc, Step(81, {90})).Status, TFilterStatus::Done);
  // After the flip, the no-op step and the turn are undone together, star 0 is back at x = 12 and
  // star 1 at y = 20.25.
  doc->UndoToLevel(3);
  ASSERT_EQ(doc->Stars.ItemCount(), 3);
  EXPECT_EQ(doc->Stars.Item(0)->Xc, 12.0f);
  EXPECT_EQ(doc->Stars.Item(1)->Yc, 20.25f);
}

TEST_F(TransformTest, FlipDialogMirrorsTheStarsWhenAsked) {
  struct Row {
    bool image, stars;
    float x;  // the first star's Xc afterwards
  } const rows[] = {{true, true, 28}, {true, false, 12}, {false, true, 28}, {false, false, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.image) + std::to_string(r.stars));
    auto doc = MakeDoc(41, 31);
    AddStars(*doc);
    ASSERT_EQ(Run(*doc, Step(106, {1, 0, r.image ? 1.0 : 0.0, 0, 0, r.stars ? 1.0 : 0.0})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(doc->Stars.Item(0)->Xc, r.x);
    EXPECT_EQ(doc->Stars.Item(0)->X, int32_t(r.x));
    EXPECT_EQ(doc->Stars.Item(0)->Yc, 9.0f);
    // Undo restores the star even when the step moved only the image.
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_EQ(doc->Stars.Item(0)->Xc, 12.0f);
  }
}

TEST_F(TransformTest, FlipDialogMovesAnnotationsOnlyWithThePixels) {
  for (const bool image : {true, false}) {
    auto doc = MakeDoc(41, 31);
    TAnnotation a;
    a.X1 = 2;
    a.Y1 = 3;
    a.X2 = 10;
    a.Y2 = 5;
    doc->Annotations.Add(a.Clone());
    ASSERT_EQ(Run(*doc, Step(106, {1, 1, image ? 1.0 : 0.0, 0, 1, 0})).Status,
              TFilterStatus::Done);
    // Both axes are mirrored: x 2 → 38 and 10 → 30 on 41, y 3 → 27 and 5 → 25 on 31. Only the
    // image flag moves annotations; with it off they stay, though the other flags are set.
    EXPECT_EQ(doc->Annotations[0].Rect(),
              image ? (TAnnRect{38, 27, 30, 25}) : (TAnnRect{2, 3, 10, 5}));
  }
}

TEST_F(TransformTest, StaleWorldCoordinateCardsGoWithAGeometricEdit) {
  // Solutions the reader does not take: after the pixels move they would put the sky in
  // the wrong place, so the cards are removed; other cards stay.
  const std::vector<std::vector<std::string>> foreign = {
      {"CTYPE1  = 'RA---SIN'", "CTYPE2  = 'DEC--SIN'", "CRPIX1  = 10", "CRPIX2  = 10",
       "CRVAL1  = 10", "CRVAL2  = 10", "CDELT1  = -1E-3", "CDELT2  = 1E-3", "PC1_1   = 1"},
      {"CTYPE1  = 'RA---TPV'", "CTYPE2  = 'DEC--TPV'", "CRPIX1  = 10", "CRPIX2  = 10",
       "CRVAL1  = 10", "CRVAL2  = 10", "CD1_1   = -1E-3", "CD1_2   = 0", "CD2_1   = 0",
       "CD2_2   = 1E-3", "PV1_1   = 1.0", "PV2_1   = 1.0"},
      {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRPIX1  = 10", "CRPIX2  = 10",
       "CRVAL1  = 10", "CRVAL2  = 10", "CDELT1  = -1E-3", "CDELT2  = 1E-3", "LONPOLE = 0"},
  };
  // The image does not take these solutions (HasWcs stays 0), so no step can update them. Every
  // geometric step must remove their keys while unrelated cards such as OBJECT stay.
  for (const auto& cards : foreign) {
    for (const TIPFilter& step : {Step(31, {}), Step(81, {90}), Step(81, {12}), Step(74, {2, 1}),
                                  Step(75, {2, 2, 20, 20}), Step(47, {1, 1}), Step(73, {30, 20, 1})}) {
      SCOPED_TRACE(cards[0] + " code " + std::to_string(step.Code));
      auto doc = MakeDoc(41, 31);
      TAImage& img = doc->Image();
      for (const std::string& c : cards) img.Header.AddBeforeEnd(c);
      img.Header.SetString("OBJECT", "M 31", true);
      img.LoadWcsFromHeader();
      ASSERT_EQ(img.HasWcs, 0);
      ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
      const TFitsStrings& h = doc->Image().Header;
      for (const char* k : {"CTYPE1", "CRPIX1", "CRVAL2", "CDELT1", "CD1_1", "PC1_1", "PV1_1",
                            "LONPOLE"})
        EXPECT_FALSE(h.HasKey(k)) << k;
      EXPECT_EQ(h.GetString("OBJECT"), "M 31");
    }
  }
  // A step that leaves the pixels where they are keeps the cards.
  auto doc = MakeDoc(41, 31);
  for (const std::string& c : foreign[0]) doc->Image().Header.AddBeforeEnd(c);
  doc->Image().LoadWcsFromHeader();
  // Step 0 does not move pixels, so the foreign solution is left in the header.
  ASSERT_EQ(Run(*doc, Step(0, {5})).Status, TFilterStatus::Done);
  EXPECT_TRUE(doc->Image().Header.HasKey("CTYPE1"));
}

// Weighted centre of a plane's values or of the mask's weights.
std::array<double, 2> Centroid(const TAImage& img, bool mask) {
  double sx = 0, sy = 0, sw = 0;
  for (int32_t y = 0; y < img.Height(); ++y)
    for (int32_t x = 0; x < img.Width(); ++x) {
      // Negative values are counted as zero, so the undershoot that bicubic and Lanczos leave
      // around the bright block does not pull the centre.
      const double v = mask ? img.Mask->Weight(x, y) : std::max(0.0f, At(img, x, y));
      sx += v * x;
      sy += v * y;
      sw += v;
    }
  return {sx / sw, sy / sw};
}

TEST_F(TransformTest, MasksStayAlignedWithThePixels) {
  for (const TMoved& m : MovingSteps()) {
    // The shift is left out because the mask is blended rather than moved.
    if (m.Step.Code == 47) continue;  // a shift blends through the mask instead of moving it
    SCOPED_TRACE(m.Name);
    auto doc = MakeDoc(41, 31);
    TAImage& img = doc->Image();
    // A zero background and outside value leave only the 5 × 5 block at 14 … 18 by 9 … 13 (centre
    // (16, 11)) with weight in either centroid.
    img.MainPlane->Fill(0);
    img.SetOutsideValue(0);
    ASSERT_TRUE(img.Mask->Allocate());
    for (int32_t y = 9; y <= 13; ++y)
      for (int32_t x = 14; x <= 18; ++x) {
        img.MainPlane->Data[x + y * 41] = 100;
        img.Mask->SetWeight(x, y, 65535);
      }
    ASSERT_EQ(Run(*doc, m.Step).Status, TFilterStatus::Done);
    // The mask is resized with the image and keeps its storage.
    ASSERT_EQ(img.Mask->Width, doc->Width());
    ASSERT_TRUE(img.Mask->HasStorage());
    const auto a = Centroid(doc->Image(), false), b = Centroid(doc->Image(), true);
    const auto e = m.Map(16, 11, 41, 31);
    EXPECT_NEAR(a[0], e[0], 0.1);
    EXPECT_NEAR(a[1], e[1], 0.1);
    // The mask's weighted centre must match the pixels' centre, so mask and image moved together.
    EXPECT_NEAR(b[0], a[0], 0.1);
    EXPECT_NEAR(b[1], a[1], 0.1);
  }
}

// Adds the collapse, fill, border cut and distortion removal to the moving steps. Each one is
// undone on a colour image with WCS, SIP and a mask, and all of these must come back exactly.
TEST_F(TransformTest, UndoRestoresEveryTransformBitExact) {
  std::vector<TIPFilter> steps;
  for (const TMoved& m : MovingSteps()) steps.push_back(m.Step);
  steps.push_back(Step(43, {2, 5}));
  steps.push_back(Step(46, {1, 3}));
  steps.push_back(Step(59, {1, 2, 2, 1, 1, 5, 5, 1}));
  steps.push_back(Step(96, {1, 1, 1, 1, 0, 0}));
  steps.push_back(Step(105, {}));
  for (TIPFilter& s : steps) {
    SCOPED_TRACE(int(s.Code));
    auto doc = MakeDoc(41, 31, true);
    AddWcs(doc->Image(), true);
    ASSERT_TRUE(doc->Image().Mask->Allocate());
    doc->Image().Mask->SetWeight(3, 4, 40000);
    const auto bits = Bits(doc->Image());
    const TWcs wcs = doc->Image().Wcs;
    ASSERT_EQ(Run(*doc, s).Status, TFilterStatus::Done);
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_EQ(doc->Width(), 41);
    EXPECT_EQ(doc->Height(), 31);
    EXPECT_EQ(Bits(doc->Image()), bits);
    EXPECT_TRUE(doc->Image().Wcs == wcs);
    EXPECT_EQ(doc->Image().Mask->Weight(3, 4), 40000);
  }
}

TEST_F(TransformTest, AbortedResizeRestoresTheImage) {
  class TStop : public IFilterProgress {
   public:
    // Returns false on its third call, which cancels the step; the counter is atomic so that
    // concurrent calls still count correctly.
    bool Report(int32_t, int32_t, int32_t, int32_t) override { return ++N < 3; }
    std::atomic<int32_t> N{0};
  } stop;
  auto doc = MakeDoc(41, 31, true);
  const auto bits = Bits(doc->Image());
  TFilterContext ctx;
  ctx.Progress = &stop;
  // Enlarges 41 × 31 to 80 × 70; after the cancel, the size and the bits must be the original
  // ones.
  TIPFilter s = Step(73, {80, 70, 3});
  EXPECT_EQ(RunFilterStep(*doc, s, ctx).Status, TFilterStatus::Cancelled);
  EXPECT_EQ(doc->Width(), 41);
  EXPECT_EQ(Bits(doc->Image()), bits);
}

TEST_F(TransformTest, AnnotationsFollowResizeCropAndBorder) {
  auto doc = MakeDoc(40, 30);
  TAnnotation a;
  a.X1 = 10;
  a.Y1 = 6;
  a.X2 = 20;
  a.Y2 = 12;
  doc->Annotations.Add(a.Clone());
  ASSERT_EQ(Run(*doc, Step(73, {20, 15, 3})).Status, TFilterStatus::Done);
  // Halving maps the rectangle (10, 6, 20, 12) to (5, 3, 10, 6).
  EXPECT_EQ(doc->Annotations[0].Rect(), (TAnnRect{5, 3, 10, 6}));
  ASSERT_EQ(Run(*doc, Step(96, {2, 0, 0, 1, 0, 1})).Status, TFilterStatus::Done);
  // Two columns added on the left and one row at low y move it by (2, 1).
  EXPECT_EQ(doc->Annotations[0].Rect(), (TAnnRect{7, 4, 12, 7}));
  // Cropping its area away deletes it.
  ASSERT_EQ(Run(*doc, Step(75, {14, 0, 21, 15})).Status, TFilterStatus::Done);
  EXPECT_EQ(doc->Annotations.Count(), 0);
}

TEST_F(TransformTest, ASizeChangeDropsTheSelectionOfTheOldCoordinates) {
  struct Row {
    const char* what;
    TIPFilter step;
    bool keeps;
  };
  // A selection survives only when the step keeps both the size and what lies under each pixel: a
  // whole-image crop, a sky-only flip and an overwritten border.
  const Row rows[] = {{"crop", Step(75, {2, 2, 37, 27}), false},
                      {"resize", Step(73, {20, 15, 3}), false},
                      {"binning", Step(74, {2, 0}), false},
                      {"rotation", Step(81, {90}), false},
                      {"border", Step(96, {2, 0, 0, 1, 0, 1}), false},
                      {"same size", Step(75, {0, 0, 39, 29}), true},
                      // Turns and flips keep the size but put other content under the
                      // selection: dropped as well.
                      {"flip horizontal", Step(31, {}), false},
                      {"flip vertical", Step(32, {}), false},
                      {"180°", Step(81, {180}), false},
                      {"rotate around point", Step(56, {30, -1, -1}), false},
                      {"flip dialog, the image", Step(106, {1, 1, 1, 0, 0, 0}), false},
                      {"flip dialog, the sky only", Step(106, {1, 0, 0, 0, 1, 0}), true},
                      {"overwritten border", Step(96, {2, 2, 2, 2, 0, 2}), true}};
  for (const Row& r : rows)
    for (bool line : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (line ? ", line" : ", rectangle"));
      auto doc = MakeDoc(40, 30);
      if (line)
        doc->SelectLine({5, 5}, {30, 20});
      else
        doc->SelectRect(5, 5, 36, 26);
      // A non-zero kind means that something is selected.
      const uint8_t kind = doc->SelectionKind();
      ASSERT_NE(kind, 0);
      TIPFilter step = r.step;
      ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
      EXPECT_EQ(doc->SelectionKind(), r.keeps ? kind : 0);
      // Marked points follow the same rule.
      if (!r.keeps) {
        auto other = MakeDoc(40, 30);
        // A marked point is dropped under the same rule as the selection.
        other->MarkPoint(7, 8);
        TIPFilter again = r.step;
        ASSERT_EQ(Run(*other, again).Status, TFilterStatus::Done);
        EXPECT_TRUE(other->MarkedPoints().empty());
      }
      // What is left selected lies in the image: a second crop cuts what the user chose.
      const TPixelRect b = doc->SelectionOrMaskBounds();
      EXPECT_GE(b.Left, 0);
      EXPECT_LT(b.Right, doc->Width());
      EXPECT_GE(b.Bottom, 0);
      EXPECT_LT(b.Top, doc->Height());
    }
}

// ---------------------------------------------------------------------------- commands

class TAdoptingHost : public IFilterHost {
 public:
  // Owns the documents a command creates, so a duplicate can be checked and outlives the command.
  std::vector<std::unique_ptr<TAstroDocument>> Adopted;
  // Offers no open documents and chooses none; these commands should need neither.
  std::vector<TAstroDocument*> OpenDocuments() override { return {}; }
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return nullptr;
  }
  // Returns the stored pointer so that the result's document can be compared with it.
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument> doc) override {
    Adopted.push_back(std::move(doc));
    return Adopted.back().get();
  }
  void ShowError(const std::string&, const std::string&) override {}
  void ShowNotice(const std::string&, const std::string&) override {}
};

// Answers every dialog with the preset values and always accepts.
class TAnswers : public IParameterDialog {
 public:
  std::vector<double> Values;
  bool Ask(const TParamDialog&, std::vector<double>& values, std::string&) override {
    values = Values;
    return true;
  }
};

TEST_F(TransformTest, GeometricCommandsDuplicateByTheirOwnOption) {
  struct Row {
    int32_t code;
    std::vector<double> answers;
    // Selects which of the three duplicate options the command should read.
    bool TImageOptions::*option;
    int32_t w2;
  };
  // A crop from (1, 1) to (4, 3) gives width 4, a resize gives 5, and a 90° turn of 8 × 6 gives 6.
  const Row rows[] = {{75, {1, 1, 4, 3}, &TImageOptions::DuplicateCrop, 4},
                      {73, {5, 4, 1, 3, 0}, &TImageOptions::DuplicateResizeBinning, 5},
                      {81, {90}, &TImageOptions::DuplicateRotation, 6}};
  for (const Row& r : rows)
    for (bool dup : {false, true}) {
      SCOPED_TRACE(std::to_string(r.code) + (dup ? " into a new image" : " in place"));
      // The general option is set opposite to the expected behaviour, so reading it instead of the
      // command's own option would fail the test.
      Options().Image.DuplicateOneOps = !dup;  // not the option of these commands
      Options().Image.DuplicateCrop = Options().Image.DuplicateResizeBinning =
          Options().Image.DuplicateRotation = false;
      Options().Image.*r.option = dup;
      TAdoptingHost host;
      TAnswers dialog;
      dialog.Values = r.answers;
      TFilterContext ctx;
      ctx.Host = &host;
      ctx.Dialog = &dialog;
      auto doc = MakeDoc(8, 6);
      const auto bits = Bits(doc->Image());
      const TFilterResult res = RunFilterCommand(doc.get(), r.code, ctx);
      ASSERT_EQ(res.Status, TFilterStatus::Done) << res.Message;
      EXPECT_EQ(res.Document->Width(), r.w2);
      EXPECT_EQ(host.Adopted.size(), dup ? 1u : 0u);
      if (dup) {
        EXPECT_EQ(res.Document, host.Adopted[0].get());
        // With duplication, the original document's pixels are untouched.
        EXPECT_EQ(Bits(doc->Image()), bits);
      }
    }
}

// ---------------------------------------------------------------------------- paste into

TEST(Paste, ModesOffsetMaskAndOpacityInsideTheClipOnly) {
  struct Row {
    TPasteMode mode;
    double opacity;
    bool mask;
    std::function<double(double e, double s)> expect;  // e = offset + clip value
  };
  const Row rows[] = {
      {TPasteMode::Replace, 100, false, [](double e, double) { return e; }},
      {TPasteMode::Add, 100, false, [](double e, double s) { return e + s; }},
      {TPasteMode::Subtract, 100, false, [](double e, double s) { return s - e; }},
      {TPasteMode::Minimum, 100, false, [](double e, double s) { return std::min(e, s); }},
      {TPasteMode::Maximum, 100, false, [](double e, double s) { return std::max(e, s); }},
      {TPasteMode::Replace, 25, false, [](double e, double s) { return 0.25 * e + 0.75 * s; }},
      // The clip's mask weighs 0 at its (0, 0) and full elsewhere.
      {TPasteMode::Add, 100, true, [](double e, double s) { return e + s; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(PasteModeCaption(r.mode));
    auto src = MakeImage(5, 4, true);
    auto dst = MakeImage(5, 4, true);
    auto clip = MakeImage(3, 2);  // grey: feeds every plane
    if (r.mask) {
      ASSERT_TRUE(clip->Mask->Allocate());
      clip->Mask->Fill(65535);
      clip->Mask->SetWeight(0, 0, 0);
    }
    // The clip's (0, 0) lands at destination (−1, 2), so destination (x, y) reads clip (x + 1, y −
    // 2), and 10 is added to each clip value before combining.
    const TPasteParams p{-1, 2, r.opacity, 10, r.mode};
    // The source stays as it is and the result is written into dst; outside the clip's footprint
    // dst equals the source.
    PasteImage(*src, *dst, *clip, p);
    for (int k = 0; k < 3; ++k)
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
          const int32_t cx = x + 1, cy = y - 2;
          const double s = At(*src, x, y, k);
          double e = s;
          // Only destination x 0 … 1 and y 2 … 3 are covered, because clip column 0 falls at x =
          // −1.
          if (cx >= 0 && cx < 3 && cy >= 0 && cy < 2 && !(r.mask && cx == 0 && cy == 0))
            e = r.expect(10 + At(*clip, cx, cy), s);
          ASSERT_NEAR(At(*dst, x, y, k), e, 1e-3) << k << " " << x << "," << y;
        }
  }
}

TEST_F(TransformTest, PasteIntoPreviewsCommitsAndCancels) {
  auto clip = MakeImage(2, 2);
  clip->MainPlane->Fill(500);
  {
    auto doc = MakeDoc(8, 6);
    const auto bits = Bits(doc->Image());
    TPasteInto paste(*doc, *clip, Ctx);
    ASSERT_NE(paste.Document(), nullptr);
    // The clip starts centred: (4, 3) minus (1, 1).
    EXPECT_EQ(paste.Params.X, 3);  // centre (4, 3) minus half the clip
    EXPECT_EQ(paste.Params.Y, 2);
    ASSERT_TRUE(paste.Preview());
    paste.Params.X = 0;
    // A new preview replaces the previous one rather than adding to it.
    ASSERT_TRUE(paste.Preview());
    EXPECT_EQ(At(doc->Image(), 0, 2), 500.0f);
    EXPECT_NE(At(doc->Image(), 3, 2), 500.0f);  // the first preview is gone
    // Cancelling restores the original bits and leaves no snapshot.
    paste.Cancel();
    EXPECT_EQ(Bits(doc->Image()), bits);
    EXPECT_EQ(doc->SnapshotCount(), 0);
  }
  {
    auto doc = MakeDoc(8, 6);
    TPasteInto paste(*doc, *clip, Ctx);
    paste.Params.X = 1;
    paste.Params.Y = 2;
    paste.Params.Mode = TPasteMode::Add;
    paste.Params.Opacity = 50;
    paste.Drag(6, 6, 4);  // X + 3, Y − 3 at zoom 4
    // From X = 1, Y = 2 the drag adds (3, −3) and the nudge (−1, 1), giving (3, 0).
    paste.Nudge(-1, 1);
    EXPECT_EQ(paste.Params.X, 3);
    EXPECT_EQ(paste.Params.Y, 0);
    // The commit records one history item with the position, mode and opacity as text.
    ASSERT_TRUE(paste.Commit());
    const THistoryItem* item = doc->Image().History.Item(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Code, 60);
    EXPECT_EQ(item->Kind, 10);
    EXPECT_EQ(item->Text, "3 0  Add 50%");
    // Undoing the commit gives back the freshly filled image.
    ASSERT_TRUE(doc->UndoRedo());  // the undo copy stays as the undo step
    EXPECT_EQ(Bits(doc->Image()), Bits(*MakeImage(8, 6)));
    // The next window starts from the committed opacity and mode.
    TPasteInto next(*doc, *clip, Ctx);
    EXPECT_EQ(next.Params.Opacity, 50);
    EXPECT_EQ(next.Params.Mode, TPasteMode::Add);
    next.Cancel();
  }
}

}  // namespace
