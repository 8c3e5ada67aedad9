#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "astrometry/uAlignStars.h"
#include "astrometry/uStarMatch.h"
#include "image/ImaColor.h"
#include "stars/uStarList.h"

using namespace orlu;

namespace {

struct TPt {
  double X, Y;
};

struct TSim {
  double Turn = 0, Scale = 1, Tx = 0, Ty = 0;  // x′ = c·x + s·y + tx, y′ = −s·x + c·y + ty
  bool Mirror = false;                         // y → −y first
  TPt operator()(const TPt& p) const {
    const double a = Turn * std::numbers::pi / 180;
    const double c = Scale * std::cos(a), s = Scale * std::sin(a);
    const double y = Mirror ? -p.Y : p.Y;
    return {c * p.X + s * y + Tx, -s * p.X + c * y + Ty};
  }
};

// Stars in list order (brightest first) with their centroids.
TStarList List(const std::vector<TPt>& pts) {
  TStarList l;
  double flux = 1e6;
  for (const TPt& p : pts) {
    TStarItem s = InitStar(int32_t(std::lround(p.X)), int32_t(std::lround(p.Y)), 0, 8, 2, 6);
    s.Xc = float(p.X);
    s.Yc = float(p.Y);
    s.Flux = flux;
    flux *= 0.9;
    l.Add(s);
  }
  return l;
}

std::vector<TPt> Field(int n, double w, double h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h);
  std::vector<TPt> p;
  for (int i = 0; i < n; ++i) p.push_back({ux(rng), uy(rng)});
  return p;
}

std::vector<TPt> Map(const std::vector<TPt>& pts, const TSim& t) {
  std::vector<TPt> out;
  for (const TPt& p : pts) out.push_back(t(p));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MatchSimilarity and MatchPolynomial on lists

TEST(MatchSimilarity, ThreeShiftedStarsGiveTheShift) {
  const std::vector<TPt> a = {{20, 30}, {150, 40}, {90, 160}};
  const TSimilarityMatch m =
      MatchSimilarity(List(a), List(Map(a, {0, 1, 10, -5})), 200, 200, 2, 0, 180, 30);
  ASSERT_TRUE(m.Ok);
  EXPECT_NEAR(m.C, 1, 1e-6);
  EXPECT_NEAR(m.S, 0, 1e-6);
  EXPECT_NEAR(m.Tx, 10, 1e-4);
  EXPECT_NEAR(m.Ty, -5, 1e-4);
  EXPECT_NEAR(m.Score, 3, 1e-3);
  EXPECT_EQ(m.Pairs.size(), 3u);
}

TEST(MatchSimilarity, APairThatNoFurtherStarConfirmsIsNoMatch) {
  // Two stars always form a matching segment (score 2); at any rotation that says nothing.
  const std::vector<TPt> a = {{20, 30}, {150, 40}};
  const std::vector<TPt> b = {{60, 10}, {10, 170}};
  TSegmentFinder f;
  for (const TPt& p : a) f.AddStarA(p.X, p.Y);
  for (const TPt& p : b) f.AddStarB(p.X, p.Y);
  f.Prepare(35, 35, 1.16, 180, 1e6, 80, 80);
  f.Search(false, 1.5, 1 / 1.5);
  EXPECT_NEAR(f.Score, 2, 1e-9);
  const TSimilarityMatch m = MatchSimilarity(List(a), List(b), 200, 200, 50, 0, 180, 30);
  EXPECT_FALSE(m.Ok);
  EXPECT_EQ(m.C, 1);
  EXPECT_EQ(m.Tx, 0);
  EXPECT_TRUE(m.Pairs.empty());
}

TEST(MatchSimilarity, CentreModesTakePositionsRelativeToTheCentre) {
  const auto a = Field(20, 640, 480, 2);
  const TSim t{30, 1, 15, -8};
  const struct {
    int Mode;
    double Cx, Cy;
  } rows[] = {{0, 0, 0}, {1, 320, 240}, {2, 319.5, 239.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Mode);
    const TSimilarityMatch m =
        MatchSimilarity(List(a), List(Map(a, t)), 640, 480, 2, r.Mode, 180, 30);
    ASSERT_TRUE(m.Ok);
    // The centred result maps (x − cx, y − cy) to (x′ − cx, y′ − cy).
    for (const TPt& p : a) {
      const TPt q = t(p);
      const double x = p.X - r.Cx, y = p.Y - r.Cy;
      EXPECT_NEAR(m.C * x + m.S * y + m.Tx, q.X - r.Cx, 1e-2);
      EXPECT_NEAR(-m.S * x + m.C * y + m.Ty, q.Y - r.Cy, 1e-2);
    }
    // Matched positions are reported uncentred.
    ASSERT_FALSE(m.Pairs.empty());
    const TPt q = t({m.Pairs[0].XA, m.Pairs[0].YA});
    EXPECT_NEAR(q.X, m.Pairs[0].XB, 1e-2);
    EXPECT_NEAR(q.Y, m.Pairs[0].YB, 1e-2);
  }
}

TEST(MatchPolynomial, FailsBelowItsThresholdAndLeavesTheOutputs) {
  WarpPolynomial px = WarpPolynomial::FromLinear(7, 1, 0), py = WarpPolynomial::FromLinear(9, 0, 1);
  const struct {
    const char* Name;
    std::vector<TPt> A;
  } rows[] = {
      // Two stars become four, whose best score (4) stays below 4.5.
      {"two stars", {{20, 30}, {150, 40}}},
      {"four stars", {{20, 30}, {150, 40}, {60, 170}, {180, 190}}},
      {"no stars", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    const TPolynomialMatch m = MatchPolynomial(List(r.A), List(Map(r.A, {0, 1, 5, 5})), 200, 200,
                                               1, 2, 180, 30, px, py);
    EXPECT_EQ(m.Score, 0);
    EXPECT_EQ(px.C[0], 7);
    EXPECT_EQ(py.C[0], 9);
  }
}

TEST(MatchPolynomial, TheOrderFollowsTheScore) {
  const TSim t{12, 1.01, 40, -30};
  const struct {
    int Stars, Requested, Order;
  } rows[] = {
      {5, 3, 1},   // score 5: linear
      {7, 3, 1},   // below 7.5: linear
      {9, 3, 2},   // below 11.5: quadratic
      {11, 3, 2},  // still below 11.5
      {12, 3, 3},  // cubic
      {12, 2, 2},  {12, 1, 1}, {12, 9, 3},
      {12, 0, 0},  // the similarity itself
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Stars << " stars, order " << r.Requested);
    const auto a = Field(r.Stars, 800, 600, 40 + r.Stars);
    WarpPolynomial px, py;
    const TPolynomialMatch m =
        MatchPolynomial(List(a), List(Map(a, t)), 800, 600, r.Requested, 2, 180, 30, px, py);
    ASSERT_GT(m.Score, 4.5);
    EXPECT_NEAR(m.Score, r.Stars, 1e-3);
    EXPECT_EQ(m.Order, r.Order);
    EXPECT_EQ(px.Cubic, r.Order == 3);
    for (const TPt& p : a) {
      const TPt q = t(p);
      EXPECT_NEAR(px.Value(p.X, p.Y), q.X, 0.02);
      EXPECT_NEAR(py.Value(p.X, p.Y), q.Y, 0.02);
    }
  }
}

TEST(MatchPolynomial, WithoutAFrameTheSpreadsSetTheTolerance) {
  // Star lists only (no image size): a field and its copy, 40 % smaller and turned.
  const auto a = Field(30, 2000, 1500, 9);
  const TSim t{-100, 0.6, 700, 900};
  WarpPolynomial px, py;
  const TPolynomialMatch m =
      MatchPolynomial(List(a), List(Map(a, t)), 0, 0, 1, 700, 180, 30, px, py);
  ASSERT_GT(m.Score, 20);
  for (const TPt& p : a) {
    EXPECT_NEAR(px.Value(p.X, p.Y), t(p).X, 0.05);
    EXPECT_NEAR(py.Value(p.X, p.Y), t(p).Y, 0.05);
  }
}

// ---------------------------------------------------------------------------------------
// Success rate over random fields: rotation, shift, ±2 % scale, 30 % of the stars missing
// and as many spurious ones.

namespace {

struct TCase {
  std::vector<TPt> A, B;
  TSim Truth;
};

TCase RandomCase(std::mt19937& rng, bool mirror) {
  constexpr double W = 1000, H = 1000;
  std::uniform_real_distribution<double> u01(0, 1), turn(-180, 180), scale(0.98, 1.02),
      shift(-100, 100), ux(0, W), uy(0, H);
  std::normal_distribution<double> jitter(0, 0.15), fluxNoise(0, 0.1);
  // Brightness follows a power law, as star counts do.
  const auto flux = [&] { return std::pow(u01(rng) + 1e-3, -1.5); };
  TCase c;
  c.Truth = {turn(rng), scale(rng), 0, 0, mirror};
  // Turn about the frame centre, then shift.
  const TPt centre = TSim{c.Truth.Turn, c.Truth.Scale, 0, 0, mirror}({W / 2, H / 2});
  c.Truth.Tx = W / 2 - centre.X + shift(rng);
  c.Truth.Ty = H / 2 - centre.Y + shift(rng);

  struct TS {
    TPt P;
    double F;
  };
  std::vector<TS> a, b;
  for (int i = 0; i < 80; ++i) a.push_back({{ux(rng), uy(rng)}, flux()});
  for (const TS& s : a) {
    if (u01(rng) < 0.3) continue;  // missing in B
    TPt q = c.Truth(s.P);
    q.X += jitter(rng), q.Y += jitter(rng);
    if (q.X < 0 || q.Y < 0 || q.X >= W || q.Y >= H) continue;
    b.push_back({q, s.F * (1 + fluxNoise(rng))});
  }
  const size_t spurious = size_t(std::lround(0.3 * double(b.size())));
  for (size_t i = 0; i < spurious; ++i) b.push_back({{ux(rng), uy(rng)}, flux()});
  const auto byFlux = [](const TS& x, const TS& y) { return x.F > y.F; };
  std::sort(a.begin(), a.end(), byFlux);
  std::sort(b.begin(), b.end(), byFlux);
  for (const TS& s : a) c.A.push_back(s.P);
  for (const TS& s : b) c.B.push_back(s.P);
  return c;
}

// Whether x′ = C·x + S·y + Tx … carries the frame's corners within 1 pixel of the truth.
bool Correct(double c, double s, double tx, double ty, const TSim& truth) {
  for (const TPt& p : std::vector<TPt>{{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}}) {
    const TPt q = truth(p);
    if (std::hypot(c * p.X + s * p.Y + tx - q.X, -s * p.X + c * p.Y + ty - q.Y) > 1) return false;
  }
  return true;
}

}  // namespace

TEST(StarMatchRate, RandomFieldsOf500Cases) {
  std::mt19937 rng(20261214);
  int segOk = 0, segWrong = 0, triOk = 0, triWrong = 0;
  constexpr int kCases = 500;
  for (int i = 0; i < kCases; ++i) {
    const TCase c = RandomCase(rng, false);
    const TStarList a = List(c.A), b = List(c.B);
    const TSimilarityMatch m = MatchSimilarity(a, b, 1000, 1000, 2.5, 0, 180, 30);
    if (m.Ok) (Correct(m.C, m.S, m.Tx, m.Ty, c.Truth) ? segOk : segWrong)++;
    WarpPolynomial px, py;
    const TPolynomialMatch p = MatchPolynomial(a, b, 1000, 1000, 0, 2.5, 180, 35, px, py);
    if (p.Score > 0) {
      double c0, cx, cy, d0, dx, dy;
      px.LinearPart(c0, cx, cy);
      py.LinearPart(d0, dx, dy);
      (Correct(cx, cy, c0, d0, c.Truth) ? triOk : triWrong)++;
    }
  }
  std::printf("segments: %d of %d matched (%d wrong); triangles: %d matched (%d wrong)\n", segOk,
              kCases, segWrong, triOk, triWrong);
  EXPECT_GE(segOk, kCases * 95 / 100);
  EXPECT_GE(triOk, kCases * 95 / 100);
  EXPECT_EQ(segWrong, 0);
  EXPECT_EQ(triWrong, 0);
}

TEST(StarMatchRate, TrianglesRarelyTakeAMirroredField) {
  // Triangles are stored in one orientation, so a mirrored field offers no matching shapes
  // except near-isosceles ones; those, with a pair of stars lying symmetric by chance, can
  // reach the threshold. Segments have no orientation at all and match such pairs readily.
  std::mt19937 rng(7);
  int seg = 0, tri = 0;
  constexpr int kCases = 100;
  for (int i = 0; i < kCases; ++i) {
    const TCase c = RandomCase(rng, true);
    const TStarList a = List(c.A), b = List(c.B);
    seg += MatchSimilarity(a, b, 1000, 1000, 2.5, 0, 180, 30).Ok;
    WarpPolynomial px, py;
    tri += MatchPolynomial(a, b, 1000, 1000, 0, 2.5, 180, 35, px, py).Score > 0;
  }
  std::printf("mirrored fields taken: segments %d of %d, triangles %d\n", seg, kCases, tri);
  EXPECT_LE(tri, kCases / 10);
}

// ---------------------------------------------------------------------------------------
// Drivers on rendered images

namespace {

struct TStar {
  double X, Y, Peak;
};

// A float frame: flat sky 100 and Gaussian stars (sigma 1.5) sampled at pixel centres.
void Render(TBWImage& plane, const std::vector<TStar>& stars) {
  for (int32_t y = 0; y < plane.Height; ++y)
    for (int32_t x = 0; x < plane.Width; ++x) plane.SetPixel(x, y, 100);
  for (const TStar& s : stars)
    for (int32_t y = int32_t(s.Y) - 8; y <= int32_t(s.Y) + 8; ++y)
      for (int32_t x = int32_t(s.X) - 8; x <= int32_t(s.X) + 8; ++x) {
        if (x < 0 || y < 0 || x >= plane.Width || y >= plane.Height) continue;
        const double d2 = (x - s.X) * (x - s.X) + (y - s.Y) * (y - s.Y);
        plane.SetPixel(x, y, float(plane.GetPixel(x, y) + s.Peak * std::exp(-d2 / 4.5)));
      }
}

std::unique_ptr<TAImage> Image(int32_t w, int32_t h, const std::vector<TStar>& stars,
                               bool colour = false) {
  auto im = std::make_unique<TAImage>();
  im->SetSize(w, h, colour);
  im->IsFloat = 1;
  Render(*im->MainPlane, stars);
  if (colour) {
    Render(*im->RedPlane, stars);
    Render(*im->BluePlane, stars);
  }
  im->RefreshStatistics();
  return im;
}

// n stars away from the edges with peaks from 5000 down.
std::vector<TStar> StarField(int n, double w, double h, uint32_t seed) {
  std::vector<TStar> s;
  for (const TPt& p : Field(n, w - 40, h - 40, seed)) s.push_back({p.X + 20, p.Y + 20, 0});
  for (size_t i = 0; i < s.size(); ++i) s[i].Peak = 5000 * std::pow(0.93, double(i));
  return s;
}

std::vector<TStar> MapStars(const std::vector<TStar>& s, const TSim& t) {
  std::vector<TStar> out;
  for (const TStar& x : s) {
    const TPt q = t({x.X, x.Y});
    out.push_back({q.X, q.Y, x.Peak});
  }
  return out;
}

// The finder's centroids of these noise-free stars are off by up to about 0.25 px, varying
// with the sub-pixel phase. A similarity rests on the two stars of the best pattern, so it
// can be off by about twice that at the far side of the frame; a fit to all matched stars
// averages the errors but still shows them at single stars.
constexpr double kTwoStarError = 0.6;
constexpr double kFitError = 0.3;

// x′ = c·x + s·y + tx … turning and scaling about the centre of a w × h frame, then
// shifting by (dx, dy).
TSim About(double turn, double scale, double dx, double dy, double w, double h) {
  TSim t{turn, scale, 0, 0};
  const TPt c = t({w / 2, h / 2});
  t.Tx = w / 2 - c.X + dx;
  t.Ty = h / 2 - c.Y + dy;
  return t;
}

bool Inside(const TStar& s, double w, double h) {
  return s.X > 12 && s.Y > 12 && s.X < w - 12 && s.Y < h - 12;
}

}  // namespace

TEST(AlignByStars, GivesTheTransformFromOtherToImage) {
  const auto other = StarField(30, 500, 400, 21);
  const TSim t = About(8, 1.005, 25, -14, 500, 400);
  const auto mapped = MapStars(other, t);
  auto imOther = Image(500, 400, other);
  auto imImage = Image(500, 400, mapped);
  AlignMatrix m;
  ASSERT_TRUE(AlignByStars(*imImage, *imOther, 2, false, m));
  int checked = 0;
  for (size_t i = 0; i < other.size(); ++i) {
    if (!Inside(mapped[i], 500, 400)) continue;
    double x, y;
    m.Apply(other[i].X, other[i].Y, x, y);
    EXPECT_NEAR(x, mapped[i].X, kTwoStarError);
    EXPECT_NEAR(y, mapped[i].Y, kTwoStarError);
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(AlignByStars, FewStarsFailUnlessTheBrightnessFallbackIsAsked) {
  const std::vector<TStar> stars = {{150, 120, 3000}, {230, 170, 2000}};
  auto imImage = Image(400, 300, stars);
  auto imOther = Image(400, 300, MapStars(stars, {0, 1, 6, -4}));
  AlignMatrix m = AlignMatrix::Translation(3, 3);
  // Without the fallback two stars are not enough to say anything: no zero shift.
  EXPECT_FALSE(AlignByStars(*imImage, *imOther, 2, false, m));
  EXPECT_FALSE(m.HasTranslation());
  EXPECT_FALSE(m.HasLinearPart());
  ASSERT_TRUE(AlignByStars(*imImage, *imOther, 2, true, m));
  EXPECT_TRUE(m.IsPureTranslation());
  EXPECT_NEAR(m.Tx, -6, 0.021);  // rounded to 1/50 pixel
  EXPECT_NEAR(m.Ty, 4, 0.021);
  EXPECT_DOUBLE_EQ(m.Tx * 50, std::round(m.Tx * 50));
}

TEST(AlignPlanes, RegistersRedAndBlueOnTheMainPlane) {
  const auto stars = StarField(30, 400, 300, 5);
  auto im = Image(400, 300, stars, true);
  const TSim red{0, 1, 1.5, -2.0}, blue = About(1.5, 1, -1.0, 0.75, 400, 300);
  Render(*im->RedPlane, MapStars(stars, red));
  Render(*im->BluePlane, MapStars(stars, blue));
  im->RefreshStatistics();

  AlignMatrix mr, mb;
  ASSERT_TRUE(AlignPlanes(*im, 30, mr, mb));
  std::array<WarpPolynomial, 2> pr, pb;
  ASSERT_TRUE(AlignPlanesPolynomial(*im, 30, false, pr, pb));
  for (const TStar& s : stars) {
    if (!Inside(s, 400, 300)) continue;
    const TPt r = red({s.X, s.Y}), b = blue({s.X, s.Y});
    double x, y;
    mr.Apply(s.X, s.Y, x, y);
    EXPECT_NEAR(x, r.X, kTwoStarError);
    EXPECT_NEAR(y, r.Y, kTwoStarError);
    mb.Apply(s.X, s.Y, x, y);
    EXPECT_NEAR(x, b.X, kTwoStarError);
    EXPECT_NEAR(y, b.Y, kTwoStarError);
    EXPECT_NEAR(pr[0].Value(s.X, s.Y), r.X, kFitError);
    EXPECT_NEAR(pr[1].Value(s.X, s.Y), r.Y, kFitError);
    EXPECT_NEAR(pb[0].Value(s.X, s.Y), b.X, kFitError);
    EXPECT_NEAR(pb[1].Value(s.X, s.Y), b.Y, kFitError);
  }
}

TEST(AlignPlanes, ARotationBeyondFiveDegreesOrAMonochromeImageFails) {
  const auto stars = StarField(30, 400, 300, 6);
  auto mono = Image(400, 300, stars);
  AlignMatrix mr, mb;
  EXPECT_FALSE(AlignPlanes(*mono, 30, mr, mb));
  auto im = Image(400, 300, stars, true);
  Render(*im->RedPlane, MapStars(stars, About(12, 1, 3, -2, 400, 300)));
  Render(*im->BluePlane, MapStars(stars, About(-12, 1, -2, 3, 400, 300)));
  im->RefreshStatistics();
  EXPECT_FALSE(AlignPlanes(*im, 30, mr, mb));
  EXPECT_FALSE(mr.HasLinearPart() || mr.HasTranslation());
}

TEST(CoregisterByStars, MapsReferencePixelsToImagePixels) {
  const auto ref = StarField(45, 500, 500, 13);
  const TSim t = About(35, 1.1, 20, -30, 500, 500);
  const auto mapped = MapStars(ref, t);
  auto imRef = Image(500, 500, ref);
  auto imImage = Image(500, 500, mapped);
  WarpPolynomial px, py;
  ASSERT_TRUE(CoregisterByStars(*imImage, *imRef, 40, 1, px, py));
  int checked = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    if (!Inside(mapped[i], 500, 500)) continue;
    EXPECT_NEAR(px.Value(ref[i].X, ref[i].Y), mapped[i].X, kFitError);
    EXPECT_NEAR(py.Value(ref[i].X, ref[i].Y), mapped[i].Y, kFitError);
    ++checked;
  }
  EXPECT_GT(checked, 15);

  // An empty frame has no stars to match: the outputs stay.
  auto empty = Image(500, 500, {});
  WarpPolynomial qx = WarpPolynomial::FromLinear(1, 0, 0), qy = qx;
  EXPECT_FALSE(CoregisterByStars(*empty, *imRef, 40, 1, qx, qy));
  EXPECT_EQ(qx.C[0], 1);
}

TEST(MatchSimilarity, HostileInputIsIgnoredOrRefused) {
  const auto a = Field(20, 640, 480, 31);
  const TSim t{20, 1, 7, -3};
  std::vector<TPt> withBad = a;
  withBad.insert(withBad.begin() + 3, {NAN, 5});
  withBad.insert(withBad.begin() + 7, {INFINITY, -INFINITY});
  withBad.push_back({1e30, 1e30});
  // Stars without a usable position are left out; the others still match.
  const TSimilarityMatch m = MatchSimilarity(List(withBad), List(Map(a, t)), 640, 480, 2, 0, 180, 30);
  ASSERT_TRUE(m.Ok);
  for (const TStarPairPos& p : m.Pairs) EXPECT_TRUE(std::isfinite(p.XA) && std::abs(p.XA) < 1e4);
  WarpPolynomial px, py;
  EXPECT_GT(MatchPolynomial(List(withBad), List(Map(a, t)), 640, 480, 1, 2, 180, 30, px, py).Score,
            4.5);
  // A scale percentage that is no number takes the smallest range; an exact copy still matches.
  EXPECT_TRUE(MatchSimilarity(List(a), List(Map(a, {0, 1, 4, 4})), 640, 480, NAN, 0, 180, 30).Ok);
  // Frame sizes at the integer limit: no overflow, no segment that long, no match.
  EXPECT_FALSE(MatchSimilarity(List(a), List(Map(a, t)), INT32_MAX, INT32_MAX, 2, 1, 180, 30).Ok);
  EXPECT_EQ(MatchPolynomial(List(a), List(Map(a, t)), INT32_MAX, INT32_MAX, 1, 2, 180, 30, px, py)
                .Score,
            0);
  // A rotation limit that is no number, and star counts out of range: no crash.
  MatchSimilarity(List(a), List(Map(a, t)), 640, 480, 2, 0, NAN, -5);
  MatchPolynomial(List(a), List(Map(a, t)), 640, 480, 7, 1e300, NAN, 100000, px, py);
}

// The fit over all pairs: positions given about a centre, noise of ±0.1 px on each pair, and a
// pair placed 3 px off that must not pull the fit.
TEST(RefineSimilarity, FitsAllPairsAndDropsTheOutlierOnce) {
  struct Case {
    const char* Name;
    double Cx, Cy;  // centre the match was made about
    double C, S, Tx, Ty;
    bool Outlier;
    bool Ok;
  };
  const double a = 4 * std::numbers::pi / 180;
  const Case cases[] = {
      {"shift", 0, 0, 1, 0, 5.25, -3.5, false, true},
      {"turn and scale", 0, 0, 1.01 * std::cos(a), 1.01 * std::sin(a), -12, 30, false, true},
      {"turn about the centre", 400, 300, std::cos(a), -std::sin(a), 2.5, 1.5, false, true},
      {"with an outlier", 0, 0, std::cos(a), std::sin(a), 7, -9, true, true},
      {"one pair only", 0, 0, 1, 0, 1, 1, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(0, 800), err(-0.1, 0.1);
    TSimilarityMatch m;
    // The matcher's answer: a little off.
    m.C = k.C + 0.001;
    m.S = k.S - 0.001;
    m.Tx = k.Tx + 0.4;
    m.Ty = k.Ty - 0.3;
    const int32_t n = k.Ok ? 25 : 1;
    for (int32_t i = 0; i < n; ++i) {
      const double x = pos(rng), y = pos(rng) * 0.75;
      const double u = x - k.Cx, v = y - k.Cy;
      m.Pairs.push_back({x, y, k.C * u + k.S * v + k.Tx + k.Cx + err(rng),
                         -k.S * u + k.C * v + k.Ty + k.Cy + err(rng)});
    }
    if (k.Outlier) m.Pairs[7].XB += 3;
    const TSimilarityMatch before = m;
    ASSERT_EQ(RefineSimilarity(m, k.Cx, k.Cy), k.Ok);
    if (!k.Ok) {
      EXPECT_EQ(m.Tx, before.Tx);
      EXPECT_EQ(m.C, before.C);
      continue;
    }
    EXPECT_EQ(m.Pairs.size(), size_t(k.Outlier ? n - 1 : n));
    // Over the frame the fit stays within a few hundredths of a pixel of the truth.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{800.0, 0.0}, std::pair{0.0, 600.0},
                               std::pair{800.0, 600.0}}) {
      const double u = x - k.Cx, v = y - k.Cy;
      EXPECT_NEAR(m.C * u + m.S * v + m.Tx, k.C * u + k.S * v + k.Tx, 0.05);
      EXPECT_NEAR(-m.S * u + m.C * v + m.Ty, -k.S * u + k.C * v + k.Ty, 0.05);
    }
  }
}
