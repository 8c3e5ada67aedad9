// Plate solution: plate constants from references made with a known solution, the solve
// loop's rejection and automatic limit, synthetic TAN-SIP fields recovered over the frame,
// and the window's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "astrometry/uPlateSolve.h"
#include "image/ImaColor.h"
#include "stars/uStarList.h"
#include "wcs/ImaWCS.h"
#include "wcs/LibAstro.h"

using namespace orlu;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;

// A TAN record of scale ″/pixel rotated by rotDeg around (ra, dec) at the centre of a
// width × height image.
TWcs TrueWcs(int32_t width, int32_t height, double raDeg, double decDeg, double scale,
             double rotDeg) {
  TWcs w;
  w.InitWCS(width, height);
  w.RA0 = raDeg * kRad;
  w.Dec0 = decDeg * kRad;
  w.X0 = (width - 1) / 2.0 + 0.3;
  w.Y0 = (height - 1) / 2.0 - 0.7;
  const double s = scale / 3600 * kRad, c = std::cos(rotDeg * kRad), n = std::sin(rotDeg * kRad);
  w.CD11 = -s * c;
  w.CD12 = s * n;
  w.CD21 = s * n;
  w.CD22 = s * c;
  w.UpdateDerived();
  return w;
}

TStarItem RefStar(const TWcs& truth, double x, double y, bool ref = true) {
  TStarItem s = InitStar(int32_t(std::lround(x)), int32_t(std::lround(y)), 100, 5, 2, 8);
  s.Xc = float(x);
  s.Yc = float(y);
  // Positions as a centroid holds them (float), sky positions from those.
  truth.PixelToSkyDeg(s.Xc, s.Yc, s.RA, s.Dec);
  s.HasRADec = true;
  s.RefAstrometric = ref;
  return s;
}

// An nx × ny grid over the frame (3 % margins), slightly jittered so no three stars line up
// by construction.
TStarList Field(const TWcs& truth, int32_t width, int32_t height, int32_t nx, int32_t ny) {
  TStarList l;
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i) {
      const double x = width * (0.03 + 0.94 * i / (nx - 1)) + 0.37 * ((i * 7 + j * 3) % 5);
      const double y = height * (0.03 + 0.94 * j / (ny - 1)) + 0.29 * ((i * 3 + j * 5) % 7);
      l.Add(RefStar(truth, x, y));
    }
  return l;
}

// Largest separation in ″ between the two solutions over a 21 × 21 grid of the frame.
double WorstOverFrame(const TWcs& a, const TWcs& b, int32_t width, int32_t height) {
  double worst = 0;
  for (int32_t j = 0; j <= 20; ++j)
    for (int32_t i = 0; i <= 20; ++i) {
      const double x = (width - 1) * i / 20.0, y = (height - 1) * j / 20.0;
      double ra1, de1, ra2, de2;
      a.PixelToSky(x, y, ra1, de1);
      b.PixelToSky(x, y, ra2, de2);
      worst = std::max(worst, AngularSeparation(de1, de2, ra1, ra2) / kRad * 3600);
    }
  return worst;
}

struct TImageOf {
  TAImage Image;
  TImageOf(int32_t w, int32_t h) { Image.SetSize(w, h, false); }
};

// ---------------------------------------------------------------------------------------
// FitPlate

TEST(FitPlate, ThreeReferencesGiveTheExactSolution) {
  struct Case {
    const char* Name;
    double Ra, Dec, Rot;
  };
  const Case cases[] = {
      {"ordinary field", 150.25, -30.5, 20},
      // Two references east of 0h, one west.
      {"across RA 0h", 0.01, 12, -35},
      {"near the pole", 200, 89.2, 75},
  };
  for (const Case& c : cases) {
    // The reference pixel on the plate centre: the third pass's tangent point is then the
    // true one, and the linear solution is exact.
    TWcs truth = TrueWcs(2048, 1536, c.Ra, c.Dec, 1.7, c.Rot);
    truth.X0 = 1023.5;
    truth.Y0 = 767.5;
    TStarList l;
    l.Add(RefStar(truth, 100.5, 200.25));
    l.Add(RefStar(truth, 1900.75, 300.5));
    l.Add(RefStar(truth, 900.25, 1400.5));
    l.Add(RefStar(truth, 500, 500, false));  // not a reference: no part in the fit
    l.Item(3)->RA += 1;
    TPlateSolution sol;
    ASSERT_TRUE(FitPlate(l, 1023.5, 767.5, sol)) << c.Name;
    TWcs solved;
    solved.InitWCS(2048, 1536);
    solved.SetFromPlateSolution(sol);
    EXPECT_LT(WorstOverFrame(truth, solved, 2048, 1536), 1e-4) << c.Name;
    // The tangent point is the sky position of the plate centre.
    double ra, dec;
    truth.PixelToSky(1023.5, 767.5, ra, dec);
    EXPECT_LT(AngularSeparation(dec, sol.Dec0, ra, sol.RA0) / kRad * 3600, 1e-3) << c.Name;
  }
}

TEST(FitPlate, TooFewOrDegenerateReferencesFail) {
  const TWcs truth = TrueWcs(1000, 1000, 80, 20, 2, 0);
  struct Case {
    const char* Name;
    std::vector<std::array<double, 2>> Refs;
    std::vector<std::array<double, 2>> Others;
  };
  const Case cases[] = {
      {"two references", {{100, 100}, {800, 700}}, {{500, 300}}},
      {"three on a line", {{100, 100}, {400, 300}, {700, 500}}, {}},
      {"three on one pixel", {{300, 300}, {300, 300}, {300, 300}}, {}},
  };
  for (const Case& c : cases) {
    TStarList l;
    for (const auto& p : c.Refs) l.Add(RefStar(truth, p[0], p[1]));
    for (const auto& p : c.Others) l.Add(RefStar(truth, p[0], p[1], false));
    TPlateSolution sol;
    sol.A = 5;
    EXPECT_FALSE(FitPlate(l, 500, 500, sol)) << c.Name;
    EXPECT_EQ(sol.A, 0) << c.Name << ": cleared";
  }
}

// ---------------------------------------------------------------------------------------
// The solve loop

TEST(SolveAstrometry, ThreeReferencesAndTheOtherStarsCoordinates) {
  TImageOf img(1200, 900);
  const TWcs truth = TrueWcs(1200, 900, 10, 40, 2.5, 10);
  TStarList l;
  l.Add(RefStar(truth, 100, 100));
  l.Add(RefStar(truth, 1100, 150));
  l.Add(RefStar(truth, 600, 850));
  TStarItem other = RefStar(truth, 333.25, 444.75, false);
  other.HasRADec = false;
  other.RA = other.Dec = 0;
  other.ErrPos = 7;
  l.Add(other);
  const TAstromResult r = SolveAstrometry(img.Image, l, TAstromSettings{});
  ASSERT_TRUE(r.Solved);
  EXPECT_TRUE(img.Image.HasWcs);
  EXPECT_EQ(r.Used, 3);
  EXPECT_EQ(r.Rejected, 0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(l.Item(i)->ErrPos, 0.0f) << i;
  const TStarItem& o = *l.Item(3);
  EXPECT_TRUE(o.HasRADec);
  EXPECT_EQ(o.ErrPos, -1);
  double ra, dec;
  truth.PixelToSkyDeg(333.25, 444.75, ra, dec);
  EXPECT_NEAR(o.RA, ra, 1e-6);
  EXPECT_NEAR(o.Dec, dec, 1e-6);
  EXPECT_DOUBLE_EQ(o.RA, std::nearbyint(o.RA * 1e6) / 1e6);  // 6 decimals
  EXPECT_EQ(ResidualsText(l), "0.00 0.00 0.00\n");
}

TEST(SolveAstrometry, TooFewReferencesChangeNothingAndAFailedFitClearsTheSolution) {
  TImageOf img(1000, 1000);
  const TWcs truth = TrueWcs(1000, 1000, 80, 20, 2, 0);
  img.Image.Wcs = truth;
  img.Image.HasWcs = 1;
  TStarList two;
  two.Add(RefStar(truth, 100, 100));
  two.Add(RefStar(truth, 900, 800));
  TAstromResult r = SolveAstrometry(img.Image, two, TAstromSettings{});
  EXPECT_FALSE(r.Attempted);
  EXPECT_TRUE(img.Image.HasWcs);
  EXPECT_TRUE(img.Image.Wcs == truth);

  TStarList line;
  for (int32_t i = 0; i < 3; ++i) line.Add(RefStar(truth, 100 + 200 * i, 100 + 100 * i));
  r = SolveAstrometry(img.Image, line, TAstromSettings{});
  EXPECT_TRUE(r.Attempted);
  EXPECT_FALSE(r.Solved);
  EXPECT_FALSE(img.Image.HasWcs);
}

// n references on a jittered grid; the listed ones moved by (dx, dy) pixels.
struct TOutlier {
  int32_t Index;
  double Dx, Dy;
};
TStarList FieldWithOutliers(const TWcs& truth, int32_t n, const std::vector<TOutlier>& outliers,
                            double noise = 0) {
  TStarList l;
  for (int32_t i = 0; i < n; ++i) {
    const double x = 50 + std::fmod(i * 379.3, 1900), y = 50 + std::fmod(i * 211.7, 1400);
    l.Add(RefStar(truth, x, y));
    // Measurement noise: the centroid moves, the catalogue position stays.
    l.Item(i)->Xc += float(noise * std::sin(i * 2.1));
    l.Item(i)->Yc += float(noise * std::cos(i * 1.3));
  }
  for (const TOutlier& o : outliers) {
    l.Item(o.Index)->Xc += float(o.Dx);
    l.Item(o.Index)->Yc += float(o.Dy);
  }
  return l;
}

TEST(SolveAstrometry, RejectionAndAutomaticPasses) {
  const TWcs truth = TrueWcs(2000, 1500, 120, 45, 1.0, 5);
  struct Case {
    const char* Name;
    int32_t Refs;
    std::vector<TOutlier> Outliers;
    double Noise;
    bool Automatic;
    double Limit;
    int32_t Rejected;
    int32_t Passes;  // automatic passes expected
  };
  const std::vector<TOutlier> three = {{2, 6, 0}, {5, 0, -4}, {9, 3, 3}};
  const std::vector<TOutlier> eight = {{1, 9, 0},  {4, 0, 8},  {7, 7, 7},  {11, -6, 0},
                                       {15, 0, 5}, {20, 5, 5}, {25, -9, 2}, {33, 4, -4}};
  const Case cases[] = {
      {"fixed limit drops the three outliers", 12, three, 0, false, 1.25, 3, 0},
      {"12 references: one automatic pass", 12, three, 0.05, true, 0, 3, 1},
      {"40 references: three automatic passes", 40, eight, 0.05, true, 0, 8, 3},
      // Every reference off by noise and a zero limit: the loop stops at 4 references.
      {"never below four", 6, {}, 0.5, false, 0, 2, 0},
  };
  for (const Case& c : cases) {
    TImageOf img(2000, 1500);
    TStarList l = FieldWithOutliers(truth, c.Refs, c.Outliers, c.Noise);
    TAstromSettings s;
    s.Automatic = c.Automatic;
    s.OCLimit = c.Limit;
    const TAstromResult r = SolveAstrometry(img.Image, l, s);
    ASSERT_TRUE(r.Solved) << c.Name;
    EXPECT_EQ(r.InitialRefs, c.Refs) << c.Name;
    EXPECT_EQ(r.Rejected, c.Rejected) << c.Name;
    EXPECT_EQ(r.Used, c.Refs - c.Rejected) << c.Name;
    EXPECT_EQ(l.CountRefAstrometric(), r.Used) << c.Name;
    EXPECT_EQ(r.AutomaticPasses, c.Passes) << c.Name;
    EXPECT_EQ(r.Solutions, c.Rejected + 1) << c.Name;
    for (const TOutlier& o : c.Outliers)
      EXPECT_FALSE(l.Item(o.Index)->RefAstrometric) << c.Name << " outlier " << o.Index;
    if (c.Refs - c.Rejected >= 5) {
      EXPECT_LE(r.LargestErrPos, r.OCLimit) << c.Name;
    }
    // Rejected references get their measured sky position like any other star.
    for (const TOutlier& o : c.Outliers) EXPECT_EQ(l.Item(o.Index)->ErrPos, -1) << c.Name;
  }
}

TEST(SolveAstrometry, AReferenceOffTheTangentPlaneIsDroppedWithoutSpoilingTheFit) {
  // A catalogue position on the far side of the sky: the plate fit and the distortion
  // pairs leave it out, its residual is the worst and the loop drops it.
  const TWcs truth = TrueWcs(2000, 1500, 120, 45, 1.0, 5);
  TImageOf img(2000, 1500);
  TStarList l = Field(truth, 2000, 1500, 4, 4);
  l.Item(5)->RA = 300;
  l.Item(5)->Dec = -45;
  TAstromSettings s;
  s.Distortion = true;
  s.OCLimit = 0.5;
  const TAstromResult r = SolveAstrometry(img.Image, l, s);
  ASSERT_TRUE(r.Solved);
  EXPECT_EQ(r.Rejected, 1);
  EXPECT_FALSE(l.Item(5)->RefAstrometric);
  EXPECT_TRUE(img.Image.Wcs.HasSIP);
  EXPECT_LT(WorstOverFrame(truth, img.Image.Wcs, 2000, 1500), 0.01);
}

TEST(SolveAstrometry, AutomaticLimitIsTwiceTheMedianPlusAMargin) {
  struct Case {
    double Median, Limit;
  };
  // Exact halves go to the even neighbour (0.05 → 0.0, 1.25 → 1.2).
  const Case cases[] = {{0, 0}, {0.4, 0.8}, {0.62, 1.3}, {0.6, 1.2}, {0.66, 1.4}, {1e6, 1000}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(AutomaticOCLimit(c.Median), c.Limit) << c.Median;
}

TEST(SolveAstrometry, FieldAcrossRightAscensionZero) {
  // Half the stars east of 0h, half west: residuals must be taken the short way round.
  TImageOf img(2000, 2000);
  const TWcs truth = TrueWcs(2000, 2000, 0.02, -5, 1.0, 0);
  TStarList l = Field(truth, 2000, 2000, 5, 5);
  TAstromSettings s;
  s.OCLimit = 0.05;
  const TAstromResult r = SolveAstrometry(img.Image, l, s);
  ASSERT_TRUE(r.Solved);
  EXPECT_EQ(r.Rejected, 0);
  EXPECT_LE(r.LargestErrPos, 0.01);
  EXPECT_LT(WorstOverFrame(truth, img.Image.Wcs, 2000, 2000), 0.01);

  // A catalogue that writes the star nearest 0h on the other side of the wrap (360 for a
  // star just east of it, 0 for one just west): its residual is the small true offset.
  TStarList wrapped = Field(truth, 2000, 2000, 5, 5);
  TStarItem near0 = RefStar(truth, truth.X0 + 72, truth.Y0);
  const double offset = std::min(near0.RA, 360 - near0.RA);
  ASSERT_LT(offset, 0.001);
  near0.RA = near0.RA < 180 ? 360 : 0;
  wrapped.Add(near0);
  s.OCLimit = 5;
  const TAstromResult w = SolveAstrometry(img.Image, wrapped, s);
  ASSERT_TRUE(w.Solved);
  EXPECT_EQ(w.Rejected, 0);
  const TStarItem& got = *wrapped.Item(25);
  EXPECT_TRUE(got.RefAstrometric);
  EXPECT_NEAR(got.ErrPos, offset * 3600 * std::cos(5 * kRad), 0.1);
}

// ---------------------------------------------------------------------------------------
// Synthetic TAN-SIP fields

TSipPolynomial Sip(std::initializer_list<std::pair<size_t, double>> terms) {
  TSipPolynomial p;
  for (const auto& [k, v] : terms) p.Coef[k] = v;
  p.Order4 = p.Degree() == 4;
  return p;
}

TEST(SolveAstrometry, RecoversKnownDistortionOverTheFrame) {
  struct Case {
    const char* Name;
    int32_t W, H;
    double Scale;
    TSipPolynomial A, B;
    int32_t Order;
    int32_t Nx, Ny;
  };
  const Case cases[] = {
      {"order 2", 2000, 1500, 1.5,
       Sip({{4, 2e-6}, {3, -1.5e-6}, {5, 1e-6}}),
       Sip({{4, -1e-6}, {3, 2e-6}, {5, 1.2e-6}}), 2, 12, 10},
      {"order 3", 2000, 1500, 1.5,
       Sip({{4, 2e-6}, {8, 3e-10}, {7, -2e-10}, {9, 1e-10}}),
       Sip({{5, -1e-6}, {9, 3e-10}, {6, 2e-10}, {8, -1e-10}}), 3, 12, 10},
      // Fourth order over 6000 pixels: the basis spans 10¹³ without centring and scaling.
      {"order 4 over 6000 pixels", 6000, 4000, 1.0,
       Sip({{4, 5e-7}, {8, 4e-11}, {13, 3e-15}, {12, -2e-15}, {14, 1e-15}}),
       Sip({{5, -5e-7}, {9, 4e-11}, {14, 3e-15}, {10, 2e-15}, {13, -1e-15}}), 4, 20, 15},
  };
  for (const Case& c : cases) {
    TWcs truth = TrueWcs(c.W, c.H, 210.5, 54.3, c.Scale, 25);
    truth.SipA = c.A;
    truth.SipB = c.B;
    truth.HasSIP = true;
    TImageOf img(c.W, c.H);
    TStarList l = Field(truth, c.W, c.H, c.Nx, c.Ny);
    TAstromSettings s;
    s.OCLimit = 1000;
    s.Distortion = true;
    s.SipOrder = c.Order;
    TAstromResult r = SolveAstrometry(img.Image, l, s);
    ASSERT_TRUE(r.Solved) << c.Name;
    EXPECT_TRUE(r.HasSIP) << c.Name;
    EXPECT_EQ(img.Image.Wcs.SipA.Order4, c.Order == 4) << c.Name;
    EXPECT_LT(WorstOverFrame(truth, img.Image.Wcs, c.W, c.H), 0.05) << c.Name;

    // Without the distortion terms the same field is far off: the check above has teeth.
    TStarList again = Field(truth, c.W, c.H, c.Nx, c.Ny);
    s.Distortion = false;
    r = SolveAstrometry(img.Image, again, s);
    ASSERT_TRUE(r.Solved) << c.Name;
    EXPECT_FALSE(img.Image.Wcs.HasSIP) << c.Name;
    EXPECT_GT(WorstOverFrame(truth, img.Image.Wcs, c.W, c.H), 0.5) << c.Name;
  }
}

// ---------------------------------------------------------------------------------------
// The window's texts and controls

TEST(AstromTexts, ResidualsCountsPolynomialAndControls) {
  TStarList l;
  for (float e : {0.5f, 1.25f, 0.1f, 2.0f, 0.75f}) {
    TStarItem s = InitStar(1, 1, 0, 5, 2, 8);
    s.RefAstrometric = true;
    s.ErrPos = e;
    l.Add(s);
  }
  TStarItem other = InitStar(1, 1, 0, 5, 2, 8);
  other.ErrPos = 9;  // not a reference: not listed
  l.Add(other);
  EXPECT_EQ(ResidualsText(l), "2.00 1.25 0.75\n0.50 0.10 ");
  EXPECT_EQ(ResidualsText(TStarList{}), "");

  EXPECT_EQ(StarCountText(kReferenceStarsText, 10, 12), "Reference stars :   10 / 12");
  EXPECT_EQ(StarCountText(kReferenceStarsText, 12, 12), "Reference stars :   12");
  EXPECT_EQ(StarCountText(kTotalStarsText, 40), "Total stars :   40");
  EXPECT_EQ(OCLabelText(), "O-C max");

  TImageOf img(100, 100);
  EXPECT_EQ(PolynomialText(img.Image), "");
  img.Image.Wcs = TrueWcs(100, 100, 10, 10, 1, 0);
  img.Image.Wcs.SipA.Coef[4] = 1e-6;
  img.Image.Wcs.HasSIP = true;
  img.Image.HasWcs = 1;
  const std::string t = PolynomialText(img.Image);
  EXPECT_EQ(t.rfind("WCS+SIP\n \n", 0), 0u) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2 + 8 + 20);

  struct Case {
    int32_t Refs;
    bool Automatic;
    TAstromControls Want;
  };
  const Case cases[] = {
      {2, false, {false, false, false, false}}, {3, false, {true, true, false, false}},
      {3, true, {false, true, false, false}},   {4, false, {true, true, true, false}},
      {6, false, {true, true, true, false}},    {7, true, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    const TAstromControls got = AstromControls(c.Refs, c.Automatic);
    EXPECT_EQ(got.OCLimit, c.Want.OCLimit) << c.Refs;
    EXPECT_EQ(got.Ok, c.Want.Ok) << c.Refs;
    EXPECT_EQ(got.Automatic, c.Want.Automatic) << c.Refs;
    EXPECT_EQ(got.Distortion, c.Want.Distortion) << c.Refs;
  }
}

}  // namespace
