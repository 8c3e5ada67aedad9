// Image alignment: the resampling against slow per-pixel references, the feature searches on
// synthetic frames of one field moved, turned and scaled (with noise and changed stars), and
// the "Align" step with its history replay.
#include "processing/IPAlign.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FilterTestKit.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"

namespace orlu {
namespace {

using namespace filter_test;

// ---------------------------------------------------------------------------- references

// Bilinear read written out: weights from the floor, samples beyond the plane are the
// outside value, and positions at or beyond a whole pixel outside give it directly.
double SlowBilinear(const TBWImage& p, double x, double y) {
  // Example: x = −0.25 gives i = −1 and gx = 0.75, so a quarter of the weight falls on column −1
  // and three quarters on column 0.
  if (!(x > -1 && y > -1 && x < p.Width && y < p.Height)) return p.OutsideValue;
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t i = int32_t(fx), j = int32_t(fy);
  const double gx = x - fx, gy = y - fy;
  return (1 - gx) * (1 - gy) * p.GetPixel(i, j) + gx * (1 - gy) * p.GetPixel(i + 1, j) +
         (1 - gx) * gy * p.GetPixel(i, j + 1) + gx * gy * p.GetPixel(i + 1, j + 1);
}

// Evaluates the terms in this order: constant, x, y, x², y², xy, then x³, y³, x²y and xy² in
// C[6..9]. With only C[1] = 500 set, the scaling by 0.002 gives back x itself.
double SlowWarp(const WarpPolynomial& p, bool cubic, double x, double y) {
  const double X = 0.002 * x, Y = 0.002 * y;
  const auto& c = p.C;
  double v = c[0] + c[1] * X + c[2] * Y + c[3] * X * X + c[4] * Y * Y + c[5] * X * Y;
  // The cubic terms are added only when the caller asks; the polynomial's own Cubic flag is not
  // read here.
  if (cubic) v += c[6] * X * X * X + c[7] * Y * Y * Y + c[8] * X * X * Y + c[9] * X * Y * Y;
  return v;
}

// A seeded noise plane of w × h whose outside value of −7 is distinct from zero. Reads beyond the
// plane therefore show in every comparison against SlowBilinear.
std::unique_ptr<TBWImage> NoisePlane(int32_t w, int32_t h, uint32_t seed) {
  auto p = std::make_unique<TBWImage>(w, h);
  FillPlane(*p, seed);
  p->OutsideValue = -7;
  return p;
}

// ---------------------------------------------------------------------------- resampling

TEST(AlignResample, RotoTranScaleMatchesSlowReference) {
  // C and S form the turn-and-scale part, and Tx, Ty the shift, of the map from a destination
  // pixel to its source position.
  struct Case {
    const char* Name;
    float C, S, Tx, Ty;
  };
  const Case cases[] = {
      {"identity", 1, 0, 0, 0},
      {"fractional shift", 1, 0, 2.3f, -1.6f},
      {"turn 3 deg about the origin", float(std::cos(0.0523599)), float(std::sin(0.0523599)), 1.5f, -2.25f},
      {"scale 1.02 with turn", 1.02f * float(std::cos(0.3)), 1.02f * float(std::sin(0.3)), 10, -4},
      {"mostly outside", 0.9f, -0.2f, 40, 30},
  };
  auto src = NoisePlane(53, 41, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only C, S, Tx and Ty are set; the other fields of TAlignResult keep their defaults.
    TAlignResult t;
    t.C = c.C;
    t.S = c.S;
    t.Tx = c.Tx;
    t.Ty = c.Ty;
    TBWImage dst(53, 41);
    // An empty report function lets the resample run to the end, so the call must return true.
    ASSERT_TRUE(RotoTranScaleBW(*src, dst, t, 0, {}));
    for (int32_t y = 0; y < 41; ++y)
      for (int32_t x = 0; x < 53; ++x) {
        // Destination pixel (x, y) reads the source at (C·x + S·y + Tx, −S·x + C·y + Ty). For the
        // fractional shift, pixel (0, 0) reads source (2.3, −1.6).
        const double want = SlowBilinear(*src, double(c.C) * x + double(c.S) * y + c.Tx,
                                         -double(c.S) * x + double(c.C) * y + c.Ty);
        // Single-precision weights on samples up to 1000.
        ASSERT_NEAR(dst.GetPixelUnchecked(x, y), want, 2e-3) << x << "," << y;
      }
  }
}

TEST(AlignResample, PolynomialWarpMatchesSlowReference) {
  struct Case {
    const char* Name;
    std::array<double, 10> A, B;
    bool CubicA, CubicB;
    bool CubicUsed;  // the cubic terms count only when both polynomials are cubic
  };
  // With the 0.002 scaling, the linear case maps (x, y) to u = 1.5 + 1.002x + 0.004y and v = −2 −
  // 0.003x + 0.998y. The large cubic coefficients of "only one cubic" would move positions by many
  // pixels if they were applied.
  const Case cases[] = {
      {"linear", {1.5, 501, 2, 0, 0, 0, 0, 0, 0, 0}, {-2, -1.5, 499, 0, 0, 0, 0, 0, 0, 0}, false,
       false, false},
      {"quadratic", {0.5, 500, 1, 3, -2, 1.5, 0, 0, 0, 0}, {1, 0.5, 500, -1, 2, 2.5, 0, 0, 0, 0},
       false, false, false},
      {"cubic", {0.5, 500, 1, 3, -2, 1.5, 4, -3, 2, 1}, {1, 0.5, 500, -1, 2, 2.5, -2, 3, 1, -4},
       true, true, true},
      {"only one cubic", {0.5, 500, 1, 3, -2, 1.5, 40, -30, 20, 10},
       {1, 0.5, 500, -1, 2, 2.5, 0, 0, 0, 0}, true, false, false},
  };
  auto src = NoisePlane(61, 47, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WarpPolynomial px, py;
    px.C = c.A;
    py.C = c.B;
    px.Cubic = c.CubicA;
    py.Cubic = c.CubicB;
    TBWImage dst(61, 47);
    ASSERT_TRUE(DistorFilterBW(*src, dst, px, py, 0, {}));
    for (int32_t y = 0; y < 47; ++y)
      for (int32_t x = 0; x < 61; ++x) {
        // The reference evaluates both polynomials with CubicUsed, not with their own flags. The
        // "only one cubic" case therefore passes only if DistorFilterBW drops the cubic terms of
        // both polynomials when one of them lacks them.
        const double u = SlowWarp(px, c.CubicUsed, x, y), v = SlowWarp(py, c.CubicUsed, x, y);
        // Positions evaluated in single precision move by up to ~1e-5 px: 1e-2 on 1000-unit noise.
        ASSERT_NEAR(dst.GetPixelUnchecked(x, y), SlowBilinear(*src, u, v), 2e-2) << x << "," << y;
      }
  }
}

// The plane has 300 rows, so asking to stop after a few report calls leaves most of the work
// undone.
TEST(AlignResample, StoppedReportEndsEarly) {
  auto src = NoisePlane(40, 300, 9);
  TBWImage dst(40, 300);
  TAlignResult t;
  t.S = 0.1f;
  std::atomic<int32_t> rows{0};
  // ++rows < 5 is true for the first four calls and false on the fifth, which asks the resample to
  // stop. RotoTranScaleBW must then return false.
  EXPECT_FALSE(RotoTranScaleBW(*src, dst, t, 0, [&](int32_t, int32_t) { return ++rows < 5; }));
  WarpPolynomial px = WarpPolynomial{}, py = WarpPolynomial{};
  // C[1] and C[2] of 500 make the warp the identity after the 0.002 scaling, so only the stop
  // request decides the result.
  px.C[1] = 500;
  py.C[2] = 500;
  rows = 0;
  EXPECT_FALSE(DistorFilterBW(*src, dst, px, py, 0, [&](int32_t, int32_t) { return ++rows < 5; }));
}

// ---------------------------------------------------------------------------- applying

void AddWcs(TAImage& img) {
  TWcs& w = img.Wcs;
  // InitWCS is given the frame size first. The fields set afterwards give the reference point at
  // 40 % and 55 % of the frame and the CD matrix.
  w.InitWCS(img.Width(), img.Height());
  w.RA0 = 83.6 * M_PI / 180;
  w.Dec0 = 22.0 * M_PI / 180;
  w.X0 = img.Width() * 0.4;
  w.Y0 = img.Height() * 0.55;
  const double sc = 2e-5, t = 0.3;
  // The CD terms carry a 0.3 rad turn, so neither pixel axis runs along RA or Dec, and a slip in x
  // or y shows in both sky coordinates.
  w.CD11 = -sc * std::cos(t);
  w.CD12 = sc * std::sin(t);
  w.CD21 = sc * std::sin(t);
  w.CD22 = sc * std::cos(t);
  w.UpdateDerived();
  img.HasWcs = 1;
}

TEST(AlignApply, EveryPlaneMovesAndTheSolutionFollows) {
  struct Case {
    const char* Name;
    float C, S, Tx, Ty;
    bool Fractional;
    bool WithSource;  // the step's undo copy given as the source
  };
  // a = 0.02 rad. With the scale of 1.01 this gives C ≈ 1.0098 and S ≈ 0.0202.
  const double a = 0.02;
  const Case cases[] = {
      {"fractional shift", 1, 0, 2.4f, -1.2f, true, false},
      {"whole shift without fractions", 1, 0, 2.4f, -1.6f, false, false},
      {"turn and scale", float(1.01 * std::cos(a)), float(1.01 * std::sin(a)), 3.5f, -2.25f, true,
       false},
      {"turn and scale from the undo copy", float(1.01 * std::cos(a)), float(1.01 * std::sin(a)),
       3.5f, -2.25f, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // All three planes are compared below, so the document must hold Red and Blue planes besides
    // the main one.
    auto doc = MakeDoc(64, 48, true);
    TAImage& img = doc->Image();
    AddWcs(img);
    // A copy taken before alignment keeps the pixels and the sky solution, both of which are read
    // below as the expected source.
    std::unique_ptr<TAImage> before = img.NewLike(true, true);
    TAligner al;
    al.Result.C = k.C;
    al.Result.S = k.S;
    al.Result.Tx = k.Tx;
    al.Result.Ty = k.Ty;
    // With WithSource the undo copy is passed in as the source. Otherwise nullptr is passed, and
    // the same expected planes must come out either way.
    ASSERT_TRUE(al.ApplyAlignment(img, k.WithSource ? before.get() : nullptr, k.Fractional, {}));
    const TBWImage* was[3] = {before->MainPlane.get(), before->RedPlane.get(),
                              before->BluePlane.get()};
    const TBWImage* now[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
    // A pure shift gets a stricter check. The expected plane comes from TBWImage::Shift by the
    // negated offsets, with its third argument set when fractions are off.
    const bool shift = k.S == 0 && k.C == 1;
    for (int32_t p = 0; p < 3; ++p) {
      if (shift) {
        auto want = was[p]->Clone();
        want->Shift(-double(k.Tx), -double(k.Ty), !k.Fractional);
        // Equals demands identical planes, so the shift path must match Shift exactly, not merely
        // within a tolerance.
        EXPECT_TRUE(want->Equals(*now[p])) << p;
        continue;
      }
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
          const double want = SlowBilinear(*was[p], double(k.C) * x + double(k.S) * y + k.Tx,
                                           -double(k.S) * x + double(k.C) * y + k.Ty);
          ASSERT_NEAR(now[p]->GetPixelUnchecked(x, y), want, 2e-3) << p << ": " << x << "," << y;
        }
    }
    // A pixel of the result shows the sky of the pixel it came from.
    ASSERT_TRUE(img.HasWcs);
    // Without fractions the offsets are rounded: Tx 2.4 becomes 2 and Ty −1.6 becomes −2. The sky
    // check therefore uses the rounded values.
    const double dx = k.Fractional ? k.Tx : std::nearbyint(k.Tx);
    const double dy = k.Fractional ? k.Ty : std::nearbyint(k.Ty);
    for (const auto& [x, y] : {std::pair{10.0, 5.0}, std::pair{50.0, 40.0}}) {
      double ra1, dec1, ra2, dec2;
      img.Wcs.PixelToSkyDeg(x, y, ra1, dec1);
      // Result pixel (x, y) came from (x + dx, y + dy) for a shift, or from the similarity map
      // otherwise. The old solution at that source pixel must give the sky position that the new
      // solution gives at (x, y).
      const double ox = shift ? x + dx : double(k.C) * x + double(k.S) * y + k.Tx;
      const double oy = shift ? y + dy : -double(k.S) * x + double(k.C) * y + k.Ty;
      before->Wcs.PixelToSkyDeg(ox, oy, ra2, dec2);
      // 1e-7 deg is well under a thousandth of this 0.07" pixel.
      EXPECT_NEAR(ra1, ra2, 1e-7);
      EXPECT_NEAR(dec1, dec2, 1e-7);
    }
  }
}

// The settings and result are set by hand, so ApplyAlignment runs without a search. With
// distortions on and Order 2, the plane must equal DistorFilterBW applied to the old main plane,
// and HasWcs is cleared instead of the solution being moved.
TEST(AlignApply, PolynomialWarpDropsTheSolution) {
  auto doc = MakeDoc(40, 30, false);
  TAImage& img = doc->Image();
  AddWcs(img);
  TAligner al;
  al.Settings.Method = int32_t(TAlignMethod::StarPattern);
  al.Settings.Distortions = true;
  al.Result.Order = 2;
  // A linear map plus a quadratic x term in Px (C[3] = 0.2), so the warp is not a turn and shift
  // that a sky solution could follow.
  al.Result.Px = WarpPolynomial::FromLinear(1.5, 1, 0);
  al.Result.Py = WarpPolynomial::FromLinear(-0.5, 0, 1);
  al.Result.Px.C[3] = 0.2;
  std::unique_ptr<TAImage> before = img.NewLike(true, true);
  ASSERT_TRUE(al.ApplyAlignment(img, nullptr, true, {}));
  EXPECT_FALSE(img.HasWcs);
  TBWImage want(40, 30);
  // The expected plane comes from the result's own polynomials through the same call, so the
  // comparison can be exact.
  ASSERT_TRUE(DistorFilterBW(*before->MainPlane, want, al.Result.Px, al.Result.Py, 0, {}));
  EXPECT_TRUE(want.Equals(*img.MainPlane));
}

// ---------------------------------------------------------------------------- star fields

struct TField {
  std::vector<std::array<double, 3>> Stars;  // reference x, y, peak
};

// count stars spread over the frame, bright enough for the star checks.
TField MakeField(int32_t w, int32_t h, uint32_t seed, size_t count = 32) {
  TField f;
  // A linear congruential generator whose top 24 bits give a value in [0, 1), so a given seed
  // always yields the same field.
  uint32_t s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 24);
  };
  // At least 45 px apart, so that a search disc of 20 px around a point a few pixels from a
  // star finds that star.
  while (f.Stars.size() < count) {
    // Stars stay at least 20 px from every edge, with peaks between 800 and 4800.
    const double x = 20 + next() * (w - 40), y = 20 + next() * (h - 40), peak = 800 + 4000 * next();
    bool apart = true;
    // A candidate closer than 45 px to any placed star is discarded and another is drawn, until
    // count stars have been placed.
    for (const auto& o : f.Stars) apart = apart && std::hypot(o[0] - x, o[1] - y) >= 45;
    if (apart) f.Stars.push_back({x, y, peak});
  }
  return f;
}

using TMap = std::function<std::array<double, 2>(double x, double y)>;

// A frame of the field seen through map (reference to image), sky 100 with deterministic
// noise of about 3 units; changed drops every fifth star and adds others.
std::unique_ptr<TAstroDocument> MappedFrame(const TField& f, int32_t w, int32_t h,
                                            const TMap& map, uint32_t noiseSeed, bool changed) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  img->IsFloat = 1;
  TBWImage& p = *img->MainPlane;
  uint32_t st = noiseSeed;
  // Each sample is 100 plus 6 times the sum of three uniform values in [−0.5, 0.5). That sum has
  // standard deviation 0.5, giving noise of about 3 units.
  for (int32_t i = 0; i < p.Count; ++i) {
    double n = 0;
    for (int k = 0; k < 3; ++k) {
      st = st * 1664525u + 1013904223u;
      n += double(st >> 8) / double(1u << 24) - 0.5;
    }
    p.Data[i] = float(100 + 6 * n);
  }
  std::vector<std::array<double, 3>> placed;
  for (size_t k = 0; k < f.Stars.size(); ++k) {
    const auto& r = f.Stars[k];
    // With changed, stars 4, 9, 14 and so on are not mapped. Each is replaced by a star of peak
    // 400 at a position built from the reference position with its axes swapped and stretched.
    if (changed && k % 5 == 4) {
      placed.push_back({r[1] * w / h * 0.7 + 13, r[0] * h / w * 0.8 + 11, 400});
      continue;
    }
    // Kept stars go through map, from reference to image, and keep their original peak.
    const auto [x, y] = map(r[0], r[1]);
    placed.push_back({x, y, r[2]});
  }
  for (const auto& st2 : placed) {
    // Each star is a Gaussian of σ 1.5 px, drawn over the 17 × 17 box around the pixel that holds
    // its centre. Pixels outside the frame are skipped, so stars near an edge are clipped.
    const int32_t x0 = int32_t(std::floor(st2[0])), y0 = int32_t(std::floor(st2[1]));
    for (int32_t y = y0 - 8; y <= y0 + 8; ++y)
      for (int32_t x = x0 - 8; x <= x0 + 8; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double dx = x - st2[0], dy = y - st2[1];
        p.Data[x + int64_t(y) * w] += float(st2[2] * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)));
      }
  }
  auto doc = TAstroDocument::FromImage(std::move(img));
  // Statistics are refreshed after the direct writes to Data, before the document is handed out.
  doc->Image().RefreshStatistics();
  return doc;
}

// The frame seen through x′ = c·x + s·y + tx, y′ = −s·x + c·y + ty.
std::unique_ptr<TAstroDocument> FieldFrame(const TField& f, int32_t w, int32_t h, double c,
                                           double s, double tx, double ty, uint32_t noiseSeed,
                                           bool changed) {
  return MappedFrame(
      f, w, h,
      [=](double x, double y) {
        return std::array<double, 2>{c * x + s * y + tx, -s * x + c * y + ty};
      },
      noiseSeed, changed);
}

// RMS over a grid of the frame of the found transform against the true one.
double TransformRms(const TAlignResult& r, double c, double s, double tx, double ty, int32_t w,
                    int32_t h) {
  double sum = 0;
  int32_t n = 0;
  // The grid step is h/8 by w/8. For 400 × 300 that is 50 by 37, giving 8 × 9 points, so an error
  // e in Tx alone gives an RMS of e.
  for (int32_t y = 0; y < h; y += h / 8)
    for (int32_t x = 0; x < w; x += w / 8) {
      const double ex = c * x + s * y + tx, ey = -s * x + c * y + ty;
      const double gx = double(r.C) * x + double(r.S) * y + r.Tx;
      const double gy = -double(r.S) * x + double(r.C) * y + r.Ty;
      sum += (ex - gx) * (ex - gx) + (ey - gy) * (ey - gy);
      ++n;
    }
  return std::sqrt(sum / n);
}

// Method 2 aligns on one star (point 1) and method 3 on two. Scales whose c² + s² fall outside
// 0.98 … 1.02 must be refused.
TEST(AlignMethods, RecoverTheTransformOfSyntheticPairs) {
  constexpr int32_t W = 400, H = 300;
  const TField field = MakeField(W, H, 17);
  // Points 1 and 2 on stars 0 and 1 (never changed).
  struct Case {
    const char* Name;
    int32_t Method;
    double C, S, Tx, Ty;
    bool Ok;
  };
  // a is 1.5° in radians.
  const double a = 1.5 * M_PI / 180;
  const Case cases[] = {
      {"one star: shift", 2, 1, 0, 7.37, -4.81, true},
      {"two stars: shift", 3, 1, 0, -3.2, 5.55, true},
      {"two stars: turn 1.5 deg", 3, std::cos(a), std::sin(a), 6.1, -9.4, true},
      {"two stars: scale 0.995 with turn", 3, 0.995 * std::cos(a), 0.995 * std::sin(a), 2, 3, true},
      // c² + s² = 1.0404: outside 0.98 … 1.02.
      {"two stars: scale 1.02 refused", 3, 1.02, 0, 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The reference uses noise seed 1 and no changed stars. The image uses seed 2 with changed
    // stars, so the two frames share no noise and differ in a fifth of their stars.
    auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
    auto img = FieldFrame(field, W, H, k.C, k.S, k.Tx, k.Ty, 2, true);
    TAligner al;
    al.Settings.Method = k.Method;
    // Each point is set a pixel or two off its star, so the search must locate the star instead of
    // taking the point as given.
    al.Settings.X1 = field.Stars[0][0] + 2;
    al.Settings.Y1 = field.Stars[0][1] - 1;
    al.Settings.X2 = field.Stars[1][0] - 1;
    al.Settings.Y2 = field.Stars[1][1] + 2;
    // A 20 px search radius around each point. MakeField's 45 px spacing keeps any other star out
    // of that disc.
    al.Settings.R1 = al.Settings.R2 = 20;
    // AlignImages reports whether a transform was found, so the scale 1.02 case must return false.
    ASSERT_EQ(al.AlignImages(img->Image(), ref->Image()), k.Ok);
    if (k.Ok) {
      // An RMS under 0.05 px over the grid means both the shift and the turn were recovered.
      EXPECT_LT(TransformRms(al.Result, k.C, k.S, k.Tx, k.Ty, W, H), 0.05);
    }
  }
}

// Star patterns on a larger field: rotated, shifted, scaled, noisy, a fifth of the stars changed.
TEST(AlignStarPattern, RecoversTheSimilarity) {
  constexpr int32_t W = 800, H = 600;
  const TField field = MakeField(W, H, 41, 60);
  // turn(deg, k) gives C = k·cos and S = k·sin of an angle given in degrees.
  const auto turn = [](double deg, double k) {
    return std::array<double, 2>{k * std::cos(deg * M_PI / 180), k * std::sin(deg * M_PI / 180)};
  };
  struct Case {
    const char* Name;
    int32_t Method;
    bool Custom;
    int32_t Stars;
    std::array<double, 2> CS;
    double Tx, Ty;
  };
  const Case cases[] = {
      {"shift only", 0, false, 30, {1, 0}, 12.37, -7.81},
      {"turn 3 deg, scale 1.006", 1, false, 30, turn(3, 1.006), 21.4, -17.7},
      {"turn -2.5 deg, scale 0.992", 1, false, 30, turn(-2.5, 0.992), -9.65, 14.2},
      // About the frame centre, give or take a few pixels.
      {"turn 40 deg", 1, false, 30, turn(40, 1), -95.6, 322.4},
      // More than 40 personalized stars: the polynomial matcher, at order 0.
      {"41 personalized stars", 1, true, 41, turn(1.5, 1.004), 6.6, 3.3},
  };
  // One reference frame serves every case; each image gets its own transform and the changed
  // stars.
  auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const double c = k.CS[0], s = k.CS[1];
    auto img = FieldFrame(field, W, H, c, s, k.Tx, k.Ty, 2, true);
    TAligner al;
    al.Settings.Method = k.Method;
    al.Settings.Custom = k.Custom;
    al.Settings.Stars = k.Stars;
    ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
    // The polynomial matcher is chosen exactly in the case with more than 40 stars. Either way no
    // distortion order is fitted, so Order stays 0.
    EXPECT_EQ(al.Settings.UsePolynomial(), k.Stars > 40);
    EXPECT_EQ(al.Result.Order, 0);
    EXPECT_LT(TransformRms(al.Result, c, s, k.Tx, k.Ty, W, H), 0.05);
    // At least 10 matched pairs and a fit residual under 0.1 px.
    EXPECT_GE(al.Result.Pairs, 10);
    EXPECT_LT(al.Result.Rms, 0.1);
  }
}

TEST(AlignStarPattern, ShiftOnlyIgnoresTheRotation) {
  constexpr int32_t W = 800, H = 600;
  const TField field = MakeField(W, H, 43, 60);
  const double a = 3 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
  // The image is turned 3° and shifted by (8.2, −5.4), but StarShift must return C = 1 and S = 0
  // exactly.
  auto img = FieldFrame(field, W, H, c, s, 8.2, -5.4, 2, true);
  TAligner al;
  al.Settings.Method = int32_t(TAlignMethod::StarShift);
  ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
  EXPECT_EQ(al.Result.C, 1);
  EXPECT_EQ(al.Result.S, 0);
  // The shift the rotation gives the frame centre (W div 2, H div 2).
  const double cx = W / 2, cy = H / 2;
  // Worked numbers: Tx ≈ 399.45 + 15.70 + 8.2 − 400 ≈ 23.35, and Ty ≈ −20.94 + 299.59 − 5.4 − 300
  // ≈ −26.75.
  EXPECT_NEAR(al.Result.Tx, c * cx + s * cy + 8.2 - cx, 0.1);
  EXPECT_NEAR(al.Result.Ty, -s * cx + c * cy - 5.4 - cy, 0.1);
  // Measured honestly: the stars away from the centre are off by the rotation.
  EXPECT_GT(al.Result.Rms, 5);
}

// Images are made through a non-linear map. With distortions on, OrderIndex 1 and 2 must fit
// orders 2 and 3, and the fitted polynomials must follow the map to 0.05 px RMS.
TEST(AlignStarPattern, DistortionsFitTheWarp) {
  constexpr int32_t W = 800, H = 600;
  const TField field = MakeField(W, H, 47, 60);
  struct Case {
    const char* Name;
    int32_t OrderIndex;
    TMap Map;
  };
  const Case cases[] = {
      {"second order", 1,
       [](double x, double y) {
         // The distortion grows away from the frame centre (400, 300). At x = 0 the quadratic term
         // adds 2e-5 · 160000 = 3.2 px to x.
         return std::array<double, 2>{x + 4.2 + 2e-5 * (x - 400) * (x - 400),
                                      y - 3.1 + 1.5e-5 * (x - 400) * (y - 300)};
       }},
      {"third order", 2,
       [](double x, double y) {
         // At u = 400 the cubic x term is 5e-8 · 6.4e7 = 3.2 px.
         const double u = x - 400, v = y - 300;
         return std::array<double, 2>{x + 2.5 + 5e-8 * u * u * u + 1e-5 * v * v,
                                      y + 1.7 + 4e-8 * v * v * v - 1e-5 * u * v};
       }},
  };
  auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto img = MappedFrame(field, W, H, k.Map, 2, true);
    TAligner al;
    al.Settings.Method = int32_t(TAlignMethod::StarPattern);
    al.Settings.Distortions = true;
    al.Settings.OrderIndex = k.OrderIndex;
    ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
    EXPECT_EQ(al.Result.Order, k.OrderIndex + 1);
    double sum = 0;
    int32_t n = 0;
    for (int32_t y = 30; y < H; y += H / 8)
      for (int32_t x = 30; x < W; x += W / 8) {
        const auto [ex, ey] = k.Map(x, y);
        // Px.Value and Py.Value give the image position of a reference pixel, which is compared
        // with where the map sends that pixel.
        const double dx = al.Result.Px.Value(x, y) - ex, dy = al.Result.Py.Value(x, y) - ey;
        sum += dx * dx + dy * dy;
        ++n;
      }
    EXPECT_LT(std::sqrt(sum / n), 0.05);
    EXPECT_LT(al.Result.Rms, 0.1);
  }
}

// Both frames hold a single hot pixel at the same brightness on flat noise. The one-star search
// lands on it, and the shape check must reject it.
TEST(AlignMethods, OneStarRefusesWhatIsNotAStar) {
  // A flat sky with one hot pixel: the brightest pixel is there but it is no star.
  auto ref = FieldFrame(TField{}, 120, 100, 1, 0, 0, 0, 1, false);
  ref->Image().MainPlane->SetPixel(50, 40, 5000);
  auto img = FieldFrame(TField{}, 120, 100, 1, 0, 0, 0, 2, false);
  img->Image().MainPlane->SetPixel(52, 41, 5000);
  TAligner al;
  al.Settings.Method = int32_t(TAlignMethod::OneStar);
  al.Settings.X1 = 50;
  al.Settings.Y1 = 40;
  al.Settings.R1 = 10;
  EXPECT_FALSE(al.AlignImages(img->Image(), ref->Image()));
  al.Settings.VerifyStarShape = false;
  // Without the shape check the brightest pixel is taken, giving the shift (52 − 50, 41 − 40) =
  // (2, 1).
  ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
  EXPECT_NEAR(al.Result.Tx, 2, 0.05);
  EXPECT_NEAR(al.Result.Ty, 1, 0.05);
}

TEST(AlignMethods, PlanetCentroid) {
  // A bright disc on a dark sky, moved by a fraction of a pixel and some pixels.
  auto disc = [](double cx, double cy) {
    auto doc = MakeDoc(200, 160, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        const double r = std::hypot(x - cx, y - cy);
        // A disc of radius 25 at 3000 above a sky of 10, with a 1 px linear edge between radius 25
        // and 26.
        p.Data[x + y * 200] = float(10 + (r < 25 ? 3000 : r < 26 ? 3000 * (26 - r) : 0));
      }
    return doc;
  };
  // The centre moves by (101.5 − 90.3, 63.2 − 70.6) = (11.2, −7.4), the expected Tx and Ty.
  auto ref = disc(90.3, 70.6), img = disc(101.5, 63.2);
  TAligner al;
  al.Settings.Method = int32_t(TAlignMethod::Planet);
  ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
  EXPECT_NEAR(al.Result.Tx, 11.2, 0.05);
  EXPECT_NEAR(al.Result.Ty, -7.4, 0.05);
}

TEST(AlignMethods, CorrelationFindsTheIntegerShift) {
  struct Case {
    const char* Name;
    int32_t Dx, Dy;
    // Point 1 and point 2 of the patch handed to Correlate.
    int32_t X1, Y1, X2, Y2;
    bool Ok;
  };
  const Case cases[] = {
      {"shift 5, -3", 5, -3, 30, 30, 70, 50, true},
      {"shift -11, 8", -11, 8, 40, 20, 60, 55, true},
      // Point 2 closer than 6 pixels to the edge: no shift passes, so no answer.
      {"patch beyond the edge", 2, 2, 30, 30, 3, 50, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto ref = NoisePlane(100, 80, 21);
    TBWImage img(100, 80);
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 100; ++x) img.Data[x + y * 100] = ref->GetPixel(x - k.Dx, y - k.Dy);
    // tx and ty start at 99 so that a failed call can be seen to leave them unwritten.
    int32_t tx = 99, ty = 99;
    ASSERT_EQ(Correlate(*ref, img, k.X1, k.Y1, k.X2, k.Y2, tx, ty), k.Ok);
    if (k.Ok) {
      EXPECT_EQ(tx, k.Dx);
      EXPECT_EQ(ty, k.Dy);
    } else {
      EXPECT_EQ(tx, 99);
    }
  }
}

TEST(AlignMethods, CorrelationPrefersTheSmallerOfEqualShifts) {
  // A constant pair matches equally everywhere: only the shift term decides.
  TBWImage ref(60, 60), img(60, 60);
  ref.Fill(5);
  img.Fill(5);
  // Starting at 9 shows that the answer is written, and (0, 0) is the smallest possible shift.
  int32_t tx = 9, ty = 9;
  ASSERT_TRUE(Correlate(ref, img, 30, 30, 40, 20, tx, ty));
  EXPECT_EQ(tx, 0);
  EXPECT_EQ(ty, 0);
}

TEST(AlignMethods, SpectrumShift) {
  // A horizontal band (the spectrum) with a bright emission line, moved by (6.4, 3).
  auto spectrum = [](double lineX, double bandY) {
    auto doc = MakeDoc(240, 100, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 240; ++x) {
        // The band is a Gaussian across rows with σ 2, since exp(−d²/8) = exp(−d²/(2·2²)). The
        // line is a Gaussian across columns with σ √2, on a ramp rising 2 per column.
        const double band = std::exp(-(y - bandY) * (y - bandY) / 8.0);
        const double line = std::exp(-(x - lineX) * (x - lineX) / 4.0);
        // The index works out to x + 240·y, since the middle term is zero.
        p.Data[x + y * 100 * 0 + y * 240] = float(20 + band * (400 + 2 * x + 3000 * line));
      }
    return doc;
  };
  // The line moves 6.4 px right and the band 3 rows down.
  auto ref = spectrum(120.0, 50.0), img = spectrum(126.4, 53.0);
  TAligner al;
  al.Settings.Method = int32_t(TAlignMethod::Spectrum);
  al.Settings.X1 = 20;
  al.Settings.Y1 = 20;
  al.Settings.X2 = 220;
  al.Settings.Y2 = 80;
  // The rectangle 20..220 × 20..80 holds the line and the band in both frames.
  ASSERT_TRUE(al.AlignImages(img->Image(), ref->Image()));
  EXPECT_NEAR(al.Result.Tx, 6.4, 0.1);
  EXPECT_NEAR(al.Result.Ty, 3.0, 0.1);
  // A line moved by more than 0.45 of the rectangle's width is no match.
  auto far = spectrum(215.0, 50.0);
  // The rectangle from 100 to 230 is 130 px wide, so 0.45 of it is 58.5 px, while the line has
  // moved 215 − 120 = 95 px.
  al.Settings.X1 = 100;
  al.Settings.X2 = 230;
  EXPECT_FALSE(al.AlignImages(far->Image(), ref->Image()));
}

// ---------------------------------------------------------------------------- frame check

TEST(AlignFrame, RefusesTransformsThatLeaveTheFrameEmpty) {
  struct Case {
    const char* Name;
    float C, S, Tx, Ty;
    bool Keeps;
  };
  // The map runs from destination to source in a 100 × 80 frame. A shift of (95, −75) makes
  // destination x 0..99 read source 95..194 and y 0..79 read −75..4, leaving a 5 × 5 corner. A
  // shift of 101.5 or −82 leaves no overlap.
  const Case cases[] = {
      {"identity", 1, 0, 0, 0, true},
      {"shift most of the way", 1, 0, 95, -75, true},
      {"shift beyond the width", 1, 0, 101.5f, 0, false},
      {"shift below the bottom", 1, 0, 0, -82, false},
      {"turned 45 deg, one corner inside", 0.7071f, 0.7071f, 95, 75, true},
      {"turned 45 deg, all beside", 0.7071f, 0.7071f, 101, -2, false},
      {"turned 90 deg beside the frame", 0, 1, -100, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TAligner al;
    al.Result.C = k.C;
    al.Result.S = k.S;
    al.Result.Tx = k.Tx;
    al.Result.Ty = k.Ty;
    EXPECT_EQ(al.KeepsImageInFrame(100, 80), k.Keeps);
  }
}

// ---------------------------------------------------------------------------- history

TEST(AlignHistory, ValuesRoundTrip) {
  struct Case {
    const char* Name;
    TAlignSettings S;
    std::array<double, 9> Want;  // kUnsetParam where nothing is recorded
  };
  // U is kUnsetParam and marks slots that the method does not record.
  constexpr double U = kUnsetParam;
  TAlignSettings star1;
  star1.Method = 1;
  star1.Distortions = true;
  star1.OrderIndex = 2;
  TAlignSettings custom = star1;
  custom.Custom = true;
  custom.Stars = 41;
  custom.Rotation = 12;
  custom.Scale = 3;
  custom.ADUMax = 60000;
  custom.FWHMin = 1.5;
  custom.FWHMax = 9;
  custom.Distortions = false;
  custom.IgnoreLandscape = true;
  TAlignSettings twoStars;
  twoStars.Method = 3;
  twoStars.X1 = 10.5;
  twoStars.Y1 = 20;
  twoStars.R1 = 30;
  twoStars.X2 = 40;
  twoStars.Y2 = 50;
  twoStars.R2 = 60;
  twoStars.VerifyStarShape = false;
  TAlignSettings corr = twoStars;
  corr.Method = 4;
  TAlignSettings planet;
  planet.Method = 5;
  // Slot 0 holds Method + 1, so planet 5 becomes 6. For the pattern method, slot 7 is OrderIndex +
  // 1 when distortions are on (2 becomes 3) and 0 otherwise, and slot 8 is the landscape flag. For
  // two stars, slots 1–6 are the points and radii and slot 7 is the shape check.
  const Case cases[] = {
      // Distortions recorded without personalized settings too (a replay must warp alike).
      {"pattern, distortions, third order", star1, {2, U, U, U, U, U, U, 3, 0}},
      {"pattern, personalized", custom, {2, 41, 12, 3, 60000, 1.5, 9, 0, 1}},
      {"two stars", twoStars, {4, 10.5, 20, 30, 40, 50, 60, 0, U}},
      {"correlation", corr, {5, 10.5, 20, 30, 40, 50, 60, U, U}},
      {"planet", planet, {6, U, U, U, U, U, U, U, U}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TAligner a;
    a.Settings = k.S;
    const std::array<double, 9> v = a.HistoryParameters();
    EXPECT_EQ(v, k.Want);
    TAligner b;  // defaults differ from every case
    // b starts from the default settings, so every value it reports must come from v.
    b.SetFromHistory(v);
    EXPECT_EQ(b.HistoryParameters(), v);
    // UsePolynomial must agree after the round trip, so the personalized star count and custom
    // flag are restored from the values.
    EXPECT_EQ(b.Settings.UsePolynomial(), k.S.UsePolynomial());
  }
}

TEST(AlignHistory, HostileValuesAreHeldInTheirLimits) {
  TAligner a;
  // Slot 0 of 99 ends as method 6. 1e300 is held at X1's limit of 1e6, −5 at R1's floor of 8, and
  // 1e7 at R2's ceiling of 5000.
  const double v[9] = {99, 1e300, NAN, -5, 1e9, 2e9, 1e7, 0.9, kUnsetParam};
  a.SetFromHistory(v);
  EXPECT_EQ(a.Settings.Method, 6);
  EXPECT_EQ(a.Settings.R1, 8);
  EXPECT_EQ(a.Settings.R2, 5000);
  EXPECT_EQ(a.Settings.X1, 1e6);
  // Slot 0 of −3 ends as method 0. The star count from 1e300 is held at 100, a rotation of 200 at
  // 180, and an order slot of 7 at OrderIndex 2.
  const double m[9] = {-3, 1e300, 200, 0, 0, 0, 0, 7, 0};
  a.SetFromHistory(m);
  EXPECT_EQ(a.Settings.Method, 0);
  EXPECT_EQ(a.Settings.Stars, 100);
  EXPECT_EQ(a.Settings.Rotation, 180);
  EXPECT_EQ(a.Settings.OrderIndex, 2);
}

// ---------------------------------------------------------------------------- dialog rules

TEST(AlignDialog, ControlsFollowTheMethod) {
  struct Case {
    int32_t Method;
    bool Distortions, Custom;
    bool PointGroup;
    const char* Label1;
    const char* Label2;
    bool P1, P2, R1, R2, Shape, FromImage, Landscape, Distort, Order, CustomFields;
  };
  // Methods 2 and 3 label their points as stars and offer radii and the shape check, and method 6
  // labels them as rectangle corners. Only method 1 offers landscape and distortions, and the
  // order only with distortions on. Method 5 offers no point and no reading from the image.
  const Case cases[] = {
      {0, true, false, false, "Point 1: X,Y", "Point 2: X,Y", 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
      {1, false, true, false, "Point 1: X,Y", "Point 2: X,Y", 0, 0, 0, 0, 0, 1, 1, 1, 0, 1},
      {1, true, false, false, "Point 1: X,Y", "Point 2: X,Y", 0, 0, 0, 0, 0, 1, 1, 1, 1, 0},
      {2, true, false, true, "Star 1: X,Y", "Star 2: X,Y", 1, 0, 1, 0, 1, 1, 0, 0, 0, 0},
      {3, false, false, true, "Star 1: X,Y", "Star 2: X,Y", 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {4, false, false, true, "Point 1: X,Y", "Point 2: X,Y", 1, 1, 0, 0, 0, 1, 0, 0, 0, 0},
      {5, false, false, true, "Point 1: X,Y", "Point 2: X,Y", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {6, false, false, true, "Rectangle: X1,Y1", "Rectangle: X2,Y2", 1, 1, 0, 0, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Method);
    TAlignSettings s;
    s.Method = k.Method;
    s.Distortions = k.Distortions;
    s.Custom = k.Custom;
    // AlignControlsFor derives every control state from the settings alone.
    const TAlignControls c = AlignControlsFor(s);
    EXPECT_EQ(c.PointGroup, k.PointGroup);
    if (k.PointGroup) {
      EXPECT_EQ(c.Label1, k.Label1);
      EXPECT_EQ(c.Label2, k.Label2);
    }
    EXPECT_EQ(std::vector<bool>({c.Point1, c.Point2, c.Radius1, c.Radius2, c.StarShape,
                                 c.FromImage, c.Landscape, c.Distortions, c.Order,
                                 c.CustomFields}),
              std::vector<bool>({k.P1, k.P2, k.R1, k.R2, k.Shape, k.FromImage, k.Landscape,
                                 k.Distort, k.Order, k.CustomFields}));
  }
}

TEST(AlignDialog, OkKeepsThePersonalizedValuesOnlyWhenUsed) {
  TAlignSettings s;
  s.Stars = 77;
  s.Rotation = 12;
  s.Distortions = true;
  s.OrderIndex = 2;
  s.R1 = 120;
  TAlignOptions o;
  // With Custom off, the personalized Stars and Rotation are not stored, so the options keep 30
  // and 45. Distortions, order and radius are stored even without Custom.
  StoreAlignOptions(s, o);
  EXPECT_EQ(o.Stars, 30);  // not personalized: the default stays
  EXPECT_EQ(o.RotationMax, 45);
  EXPECT_TRUE(o.Distortions);
  EXPECT_EQ(o.Order, 2);
  EXPECT_EQ(o.Radius, 120);
  s.Custom = true;
  StoreAlignOptions(s, o);
  EXPECT_EQ(o.Stars, 77);
  EXPECT_EQ(o.RotationMax, 12);
}

TEST(AlignDialog, PointsComeFromTheImageAndOnlyTwoMarksAreRemembered) {
  struct Case {
    const char* what;
    std::vector<TPoint32> marks;
    bool rect;
    bool taken;
    std::array<double, 4> points;  // X1, Y1, X2, Y2 afterwards
    bool remembered;
  };
  // Before each case the settings hold 1, 2, 3, 4 and the options remember 5, 6, 7, 8.
  const Case cases[] = {
      {"two marks", {{30, 20}, {70, 50}}, false, true, {30, 20, 70, 50}, true},
      {"two marks win over a selection", {{30, 20}, {70, 50}}, true, true, {30, 20, 70, 50}, true},
      {"one mark", {{30, 20}}, false, true, {30, 20, 3, 4}, false},
      {"a selection", {}, true, true, {10, 15, 40, 45}, false},
      {"nothing", {}, false, false, {1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A flat frame: marking measures there and must not move the points.
    auto img = std::make_unique<TAImage>();
    img->SetSize(100, 80, false);
    img->IsFloat = 1;
    for (int32_t i = 0; i < img->MainPlane->Count; ++i) img->MainPlane->Data[i] = 100;
    auto doc = TAstroDocument::FromImage(std::move(img));
    // A rectangle selection whose corners become points 1 and 2 when fewer than two marks are
    // present.
    if (c.rect) doc->SelectRect(10, 15, 40, 45);
    for (const TPoint32& m : c.marks) doc->MarkPoint(m.X, m.Y);
    ASSERT_EQ(doc->MarkedPoints(), c.marks);
    ASSERT_EQ(doc->SelectionKind(), c.rect ? 1 : 0);
    TAlignSettings s;
    s.X1 = 1, s.Y1 = 2, s.X2 = 3, s.Y2 = 4;
    TAlignOptions o;
    o.X1_ = 5, o.Y1_ = 6, o.X2_ = 7, o.Y2_ = 8;
    // Two marks set both points and are remembered in the options. One mark sets only point 1 and
    // is not remembered, and a rectangle gives its corners. With neither, nothing changes and the
    // call returns false.
    EXPECT_EQ(AlignPointsFromDocument(doc.get(), s, o), c.taken);
    EXPECT_EQ((std::array<double, 4>{s.X1, s.Y1, s.X2, s.Y2}), c.points);
    const std::array<double, 4> kept{o.X1_, o.Y1_, o.X2_, o.Y2_};
    const std::array<double, 4> before{5, 6, 7, 8};
    EXPECT_EQ(kept, c.remembered ? c.points : before);
  }
  // Without an image the remembered points fill the dialog.
  TAlignSettings s;
  TAlignOptions o;
  o.X1_ = 5, o.Y1_ = 6, o.X2_ = 7, o.Y2_ = 8;
  EXPECT_TRUE(AlignPointsFromDocument(nullptr, s, o));
  EXPECT_EQ((std::array<double, 4>{s.X1, s.Y1, s.X2, s.Y2}), (std::array<double, 4>{5, 6, 7, 8}));
}

// ---------------------------------------------------------------------------- the step

class AlignStepTest : public FilterStepTest {
 protected:
  static constexpr int32_t W = 400, H = 300;
  void SetUp() override {
    FilterStepTest::SetUp();
    // Through the host the step finds its reference (Pick), sees the open documents and reports
    // its errors.
    Ctx.Host = &Host;
  }
  TDocsHost Host;
};

TEST_F(AlignStepTest, AlignsOnTheReferenceAndReplaysIdentically) {
  const TField field = MakeField(W, H, 29);
  const double a = 2 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  struct Case {
    const char* Name;
    std::vector<double> Values;
  };
  // The values follow the history slots. 4 means two stars with radii 20 and the shape check on.
  // {2} alone means the star pattern with defaults. The warp case means 30 personalized stars with
  // order slot 2, which is second order.
  const Case cases[] = {
      {"two stars",
       {4, field.Stars[0][0], field.Stars[0][1], 20, field.Stars[1][0], field.Stars[1][1], 20, 1}},
      {"star pattern", {2}},
      // Personalized, with second-order distortions.
      {"star pattern warp", {2, 30, 45, 2, 95000, 1.2, 14.5, 2, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
    auto img = FieldFrame(field, W, H, c, s, 4.3, -6.1, 2, true);
    auto again = FieldFrame(field, W, H, c, s, 4.3, -6.1, 2, true);
    // The step finds its reference again by name.
    ref->SetFileName("/tmp/align-reference.fits");
    // The documents the host offers; Pick is the one handed to the step as its reference.
    Host.Docs = {img.get(), ref.get(), again.get()};
    Host.Pick = ref.get();

    TIPFilter step = Step(ocAlign, k.Values);
    // Run applies the step to img in the test context, and Done means an alignment was found and
    // applied.
    ASSERT_EQ(Run(*img, step).Status, TFilterStatus::Done);
    // Every star of the reference that the image shares is found where the reference has it.
    for (size_t i = 0; i < field.Stars.size(); ++i) {
      if (i % 5 == 4) continue;  // changed in the image
      SCOPED_TRACE(i);
      double rx, ry, ix, iy;
      ASSERT_TRUE(
          FindAlignStar(ref->Image(), field.Stars[i][0], field.Stars[i][1], true, 8, rx, ry));
      ASSERT_TRUE(
          FindAlignStar(img->Image(), field.Stars[i][0], field.Stars[i][1], true, 8, ix, iy));
      EXPECT_NEAR(ix, rx, 0.05);
      EXPECT_NEAR(iy, ry, 0.05);
    }
    // Exactly one history item, coded ocAlign, records the step.
    ASSERT_EQ(img->Image().History.Count(), 1);
    const THistoryItem& item = *img->Image().History.Item(0);
    EXPECT_EQ(item.Code, ocAlign);

    TIPFilter replay;
    // Replaying that item on an identical copy must reproduce the same bits, so the item holds
    // everything the step chose.
    replay.FromHistoryItem(item);
    replay.Replay = true;
    ASSERT_EQ(Run(*again, replay).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(again->Image()), Bits(img->Image()));
  }
}

// The "Align" dialog as a test answers it: records what it was given, answers the planet.
class TAlignAnswer : public IParameterDialog {
 public:
  bool Cancel = false;
  TAlignSettings Given;
  int32_t Asked = 0;
  // The generic parameter dialog declines; only AskAlign gives an answer.
  bool Ask(const TParamDialog&, std::vector<double>&, std::string&) override { return false; }
  bool AskAlign(TAlignSettings& s, TAstroDocument*) override {
    ++Asked;
    Given = s;
    // Whatever method arrives, the answer switches it to the planet, so the recorded method shows
    // that the answer was used.
    s.Method = int32_t(TAlignMethod::Planet);
    return !Cancel;
  }
};

TEST_F(AlignStepTest, ADialogStepAsksTheAlignDialog) {
  // Discs of radius 15 at 3000 above a sky of 10; the image's disc sits 4 px right of the
  // reference's.
  auto disc = [](double cx) {
    auto doc = MakeDoc(120, 90, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x)
        p.Data[x + y * 120] = float(10 + (std::hypot(x - cx, y - 45.0) < 15 ? 3000 : 0));
    return doc;
  };
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel);
    auto ref = disc(60), img = disc(64);
    Host.Docs = {img.get(), ref.get()};
    Host.Pick = ref.get();
    TAlignAnswer answer;
    answer.Cancel = cancel;
    Ctx.Dialog = &answer;
    // A radius of 77 in the options must reach the dialog as R1, which shows the dialog is filled
    // from the options.
    Options().Align.Radius = 77;
    TIPFilter step(ocAlign);  // no values: the dialog asks them, from the options
    const TFilterResult r = Run(*img, step);
    EXPECT_EQ(answer.Asked, 1);
    EXPECT_EQ(answer.Given.R1, 77);
    // Cancelling the dialog cancels the step, while accepting it runs the planet method on the
    // discs.
    EXPECT_EQ(r.Status, cancel ? TFilterStatus::Cancelled : TFilterStatus::Done);
    if (!cancel) {
      ASSERT_EQ(img->Image().History.Count(), 1);
      EXPECT_EQ(img->Image().History.Item(0)->Params[0], 6);  // the planet, as answered
      // After alignment the image's disc sits where the reference's does, so pixel (60, 45)
      // agrees.
      EXPECT_NEAR(img->Image().Value(60, 45), ref->Image().Value(60, 45), 1e-3);
    }
  }
}

TEST_F(AlignStepTest, FailureLeavesTheImageAndSaysWhy) {
  struct Case {
    const char* Name;
    double Scale;  // of the image against the reference
    std::vector<double> Params;
  };
  const TField field = MakeField(W, H, 31);
  const double x1 = field.Stars[0][0], y1 = field.Stars[0][1];
  const double x2 = field.Stars[1][0], y2 = field.Stars[1][1];
  // {3, 5, 5, 8} selects the one-star method with a point at (5, 5) and radius 8, where no star
  // lies. Two stars on an image scaled by 1.03 give c² + s² = 1.0609, outside 0.98 … 1.02.
  const Case cases[] = {
      {"no star near the point", 1, {3, 5, 5, 8}},
      {"two stars at another scale", 1.03, {4, x1, y1, 20, x2, y2, 20, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto ref = FieldFrame(field, W, H, 1, 0, 0, 0, 1, false);
    auto img = FieldFrame(field, W, H, k.Scale, 0, 0, 0, 2, false);
    const std::vector<uint32_t> before = Bits(img->Image());
    Host.Docs = {img.get(), ref.get()};
    Host.Pick = ref.get();
    Host.Errors.clear();
    EXPECT_EQ(Run(*img, Step(ocAlign, k.Params)).Status, TFilterStatus::Cancelled);
    // A failed step leaves the pixels bit for bit, adds no history and reports AlignFailedText
    // exactly once.
    EXPECT_EQ(Bits(img->Image()), before);
    EXPECT_EQ(img->Image().History.Count(), 0);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0], AlignFailedText());
  }
}

// ---------------------------------------------------------------------------- "Coregister"

// A frame of w × h of the field seen through map (reference pixel to frame pixel), sky 100
// with deterministic noise.
using TPointMap = std::function<void(double x, double y, double& fx, double& fy)>;
std::unique_ptr<TAstroDocument> MappedFrame(const TField& f, int32_t w, int32_t h,
                                            const TPointMap& map, uint32_t noiseSeed) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  img->IsFloat = 1;
  TBWImage& p = *img->MainPlane;
  uint32_t st = noiseSeed;
  for (int32_t i = 0; i < p.Count; ++i) {
    st = st * 1664525u + 1013904223u;
    // Each sample is 100 plus 4 times one uniform value in [−0.5, 0.5), so the noise spans ±2.
    p.Data[i] = float(100 + 4 * (double(st >> 8) / double(1u << 24) - 0.5));
  }
  for (const auto& r : f.Stars) {
    double sx, sy;
    map(r[0], r[1], sx, sy);
    const int32_t x0 = int32_t(std::floor(sx)), y0 = int32_t(std::floor(sy));
    for (int32_t y = y0 - 8; y <= y0 + 8; ++y)
      for (int32_t x = x0 - 8; x <= x0 + 8; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double dx = x - sx, dy = y - sy;
        // Stars here are Gaussians of σ 1.6 px. Every star is placed, with no changed set.
        p.Data[x + int64_t(y) * w] += float(r[2] * std::exp(-(dx * dx + dy * dy) / (2 * 1.6 * 1.6)));
      }
  }
  auto doc = TAstroDocument::FromImage(std::move(img));
  doc->Image().RefreshStatistics();
  return doc;
}

class CoregisterStepTest : public FilterStepTest {
 protected:
  // The reference is larger than the image, which is turned by 3°, scaled by 0.97, shifted
  // and bent by a gentle quadratic term.
  static constexpr int32_t RW = 460, RH = 340, IW = 400, IH = 320;
  void SetUp() override {
    FilterStepTest::SetUp();
    Ctx.Host = &Host;
  }
  // Maps a reference pixel to the image. It is taken about the reference centre (230, 170), turned
  // 3° and scaled by 0.97, then set about the image centre (200, 160) and shifted by (3.3, −2.7).
  // It also adds 5e-5·u² to x, which is 2 px at u = 200.
  static void ToImage(double x, double y, double& fx, double& fy) {
    const double a = 3 * M_PI / 180, k = 0.97;
    const double c = k * std::cos(a), s = k * std::sin(a);
    const double u = x - RW / 2.0, v = y - RH / 2.0;
    fx = c * u + s * v + IW / 2.0 + 3.3 + 5e-5 * u * u;
    fy = -s * u + c * v + IH / 2.0 - 2.7;
  }
  // SetColour(true) must supply Red and Blue planes. Halving red and doubling blue lets the ratio
  // check show that each plane was warped on its own.
  std::unique_ptr<TAstroDocument> Image(const TField& f, bool colour) {
    auto doc = MappedFrame(f, IW, IH, ToImage, 2);
    if (colour) {
      TAImage& img = doc->Image();
      img.SetColour(true);
      for (int32_t i = 0; i < img.RedPlane->Count; ++i) {
        img.RedPlane->Data[i] *= 0.5f;
        img.BluePlane->Data[i] *= 2.0f;
      }
    }
    return doc;
  }
  TDocsHost Host;
};

TEST_F(CoregisterStepTest, BringsTheImageOntoTheReferenceFrameAndReplays) {
  const TField field = MakeField(RW, RH, 41);
  // The reference is the field unmoved, at 460 × 340.
  auto ref = MappedFrame(field, RW, RH, [](double x, double y, double& fx, double& fy) {
    fx = x;
    fy = y;
  }, 1);
  ref->SetFileName("/tmp/coregister-reference.fits");
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    auto img = Image(field, colour);
    auto again = Image(field, colour);
    // IsFloat is cleared on both copies, so the output must stay integer, and rounding accounts
    // for the tolerances below.
    img->Image().IsFloat = 0;
    again->Image().IsFloat = 0;
    const std::vector<uint32_t> before = Bits(img->Image());
    Host.Docs = {img.get(), ref.get(), again.get()};
    Host.Pick = ref.get();
    ASSERT_EQ(Run(*img, Step(ocCoregister, {40, 1})).Status, TFilterStatus::Done);
    const TAImage& out = img->Image();
    // The output takes the reference's size, 460 × 340, not the image's 400 × 320.
    ASSERT_EQ(out.Width(), RW);
    ASSERT_EQ(out.Height(), RH);
    EXPECT_EQ(out.IsColour(), colour);
    EXPECT_EQ(out.IsFloat, 0);
    // Every star that the image holds well inside its frame now lies where the reference
    // has it, within what the star matcher's measurements allow on this field (a wrong
    // polynomial, order or frame puts stars pixels away).
    int32_t checked = 0;
    double sum2 = 0;
    for (const auto& st : field.Stars) {
      double ix, iy;
      ToImage(st[0], st[1], ix, iy);
      // Only stars at least 12 px inside the image frame are checked; the others were clipped or
      // fell outside.
      if (ix < 12 || iy < 12 || ix > IW - 13 || iy > IH - 13) continue;
      double rx, ry, ox, oy;
      ASSERT_TRUE(FindAlignStar(ref->Image(), st[0], st[1], true, 8, rx, ry));
      ASSERT_TRUE(FindAlignStar(out, st[0], st[1], true, 8, ox, oy));
      EXPECT_NEAR(ox, rx, 0.3) << st[0] << "," << st[1];
      EXPECT_NEAR(oy, ry, 0.3) << st[0] << "," << st[1];
      sum2 += (ox - rx) * (ox - rx) + (oy - ry) * (oy - ry);
      ++checked;
    }
    // At least 15 stars must be checked, with an RMS offset under 0.15 px.
    ASSERT_GE(checked, 15);
    EXPECT_LT(std::sqrt(sum2 / checked), 0.15);
    // Each plane is warped on its own: the colour planes keep their ratios to the main one.
    if (colour)
      for (const auto& st : field.Stars) {
        const int32_t x = int32_t(st[0]), y = int32_t(st[1]);
        const float m = out.MainPlane->GetPixel(x, y);
        // Integer samples: within the rounding of each.
        EXPECT_NEAR(out.RedPlane->GetPixel(x, y), 0.5f * m, 1.01f + 1e-3f * m);
        EXPECT_NEAR(out.BluePlane->GetPixel(x, y), 2.0f * m, 1.01f + 1e-3f * m);
      }

    ASSERT_EQ(out.History.Count(), 1);
    const THistoryItem& item = *out.History.Item(0);
    EXPECT_EQ(item.Code, ocCoregister);
    TIPFilter replay;
    replay.FromHistoryItem(item);
    replay.Replay = true;
    // Replaying the recorded item on a fresh copy must give the same bits, including the change of
    // size.
    ASSERT_EQ(Run(*again, replay).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(again->Image()), Bits(out));

    // Undo gives back the image as it was, at its own size.
    ASSERT_TRUE(img->UndoRedo());
    EXPECT_EQ(img->Image().Width(), IW);
    EXPECT_EQ(Bits(img->Image()), before);
  }
}

// A reference without stars and one of another field (seed 977) must both fail. The image keeps
// its 400 px width, its bits and its empty history.
TEST_F(CoregisterStepTest, FailureLeavesTheImageAndSaysWhy) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TAstroDocument>(const TField&)> Reference;
  };
  const Case cases[] = {
      {"reference without stars",
       [](const TField&) { return MappedFrame(TField{}, RW, RH, ToImage, 5); }},
      {"reference of another field",
       [](const TField&) {
         return MappedFrame(MakeField(RW, RH, 977), RW, RH,
                            [](double x, double y, double& fx, double& fy) {
                              fx = x;
                              fy = y;
                            },
                            5);
       }},
  };
  const TField field = MakeField(RW, RH, 41);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto ref = k.Reference(field);
    auto img = Image(field, true);
    const std::vector<uint32_t> before = Bits(img->Image());
    Host.Docs = {img.get(), ref.get()};
    Host.Pick = ref.get();
    Host.Errors.clear();
    EXPECT_EQ(Run(*img, Step(ocCoregister, {40, 0})).Status, TFilterStatus::Cancelled);
    EXPECT_EQ(img->Image().Width(), IW);
    EXPECT_EQ(Bits(img->Image()), before);
    EXPECT_EQ(img->Image().History.Count(), 0);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0], AlignFailedText());
  }
}

// Destinations of 70 × 55 and 30 × 20 are filled from a 50 × 40 source. The slow reference
// evaluates the polynomials with their linear terms only.
TEST(AlignResample, PolynomialWarpFillsAFrameOfAnotherSize) {
  // Output frames larger and smaller than the source, against the slow reference.
  const auto src = NoisePlane(50, 40, 9);
  const WarpPolynomial px = WarpPolynomial::FromLinear(2.5, 0.9, 0.05);
  const WarpPolynomial py = WarpPolynomial::FromLinear(-3.0, -0.04, 0.95);
  for (const auto& [w, h] : {std::pair{70, 55}, std::pair{30, 20}}) {
    SCOPED_TRACE(w);
    TBWImage dst(w, h);
    ASSERT_TRUE(DistorFilterBW(*src, dst, px, py, 0, {}));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_NEAR(dst.GetPixelUnchecked(x, y),
                    SlowBilinear(*src, SlowWarp(px, false, x, y), SlowWarp(py, false, x, y)), 2e-2)
            << x << "," << y;
  }
}

}  // namespace
}  // namespace orlu
