// Least squares: matrix shape errors, inversion and singular systems, the distortion fit's
// term counts and places, SIP storage, the affine record and the warp fits recovering known
// polynomials.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "astrometry/uLeastSquares.h"
#include "base/EOrluError.h"
#include "wcs/ImaWCS.h"

using namespace orlu;

namespace {

// Runs f and returns the message of the EOrluError it throws, or an empty string when it returns
// normally; any other exception type is not caught and propagates to the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOrluError& e) {
    return e.what();
  }
  return "";
}

// Data is filled row-major: Of(2, 3, {1, 2, 3, 4, 5, 6}) has rows (1, 2, 3) and (4, 5, 6), as the
// product checks in ProductsAndInverse bear out. The vector length is not checked against rows ×
// cols.
TAMatrix Of(int32_t rows, int32_t cols, const std::vector<double>& v) {
  TAMatrix m(rows, cols);
  m.Data = v;
  return m;
}

// A scattered grid of n points over [-half, half]² (not on any conic).
std::vector<std::array<double, 2>> Points(int32_t n, double half, double cx = 0, double cy = 0) {
  std::vector<std::array<double, 2>> pts;
  // A fixed seed makes the points, and so every fit built on them, the same on each run.
  uint32_t s = 12345;
  for (int32_t i = 0; i < n; ++i) {
    // Linear congruential step; the multiply wraps modulo 2³² through uint32_t overflow.
    s = s * 134775813u + 1;
    // The top 24 bits of the state over 2²⁴ give a in [0, 1); 2a − 1 then maps it to [−1, 1), so
    // points lie in [c − half, c + half).
    const double a = double(s >> 8) / double(1u << 24);
    s = s * 134775813u + 1;
    const double b = double(s >> 8) / double(1u << 24);
    pts.push_back({cx + (2 * a - 1) * half, cy + (2 * b - 1) * half});
  }
  return pts;
}

// ---------------------------------------------------------------------------------------
// TAMatrix

TEST(MatrixErrors, ShapeAndIndexErrorsCarryTheirTexts) {
  const TAMatrix a23(2, 3), a22(2, 2);
  struct Case {
    const char* Name;
    std::function<void()> Op;
    const char* Text;
  };
  // Each case's lambda must throw; ErrorOf returns "" otherwise, and that fails the comparison
  // with the expected text.
  const Case cases[] = {
      {"get row past end", [&] { a23.Get(2, 0); }, "Matrix: Wrong indexes"},
      {"get negative column", [&] { a23.Get(0, -1); }, "Matrix: Wrong indexes"},
      {"put column past end", [&] { TAMatrix m(2, 3); m.Put(0, 3, 1); }, "Matrix: Wrong indexes"},
      {"negative size", [&] { TAMatrix m; m.SetSize(-1, 2); }, "Matrix: Wrong indexes"},
      {"huge size", [&] { TAMatrix m; m.SetSize(1 << 20, 1 << 20); }, "Matrix: Wrong indexes"},
      {"product mismatch", [&] { TAMatrix m; m.Multiply(a23, a22); }, "Matrix: Multiplication size mismatch"},
      {"A·Aᵀ of a tall matrix", [&] { TAMatrix m; m.MultiplyTransposed(Of(3, 2, {1, 2, 3, 4, 5, 6})); }, "Matrix: MultiTrans size"},
      {"augment non-square", [&] { TAMatrix m; m.Augment(a23); }, "Matrix: Augmented"},
      {"swap row past end", [&] { TAMatrix m(2, 2); m.SwapRows(0, 2); }, "Matrix: Swap rows"},
      {"invert augmented of wrong width", [&] { TAMatrix m(2, 3); m.InvertAugmented(); }, "Matrix: Invert augmented"},
      {"invert non-square", [&] { TAMatrix m(2, 3); m.Invert(); }, "Matrix: Invert must be square"},
      {"invert singular", [&] { TAMatrix m = Of(2, 2, {1, 2, 2, 4}); m.Invert(); }, "Matrix: Singular"},
      {"invert zero", [&] { TAMatrix m(2, 2); m.Invert(); }, "Matrix: Singular"},
      // k unknowns, fewer than k observations.
      {"solve under-determined", [&] { TAMatrix y(2, 1); TAMatrix(3, 2).SolveNormal(y); }, "Matrix: MultiTrans size"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Op), c.Text) << c.Name;
}

TEST(Matrix, SetSizeZeroesAndPivotRowFindsTheLargest) {
  TAMatrix m = Of(3, 2, {1, 0, -5, 0, 5, 0});
  // Column 0 holds 1, −5, 5. Rows 1 and 2 tie at magnitude 5, and the earlier row wins.
  EXPECT_EQ(m.PivotRow(0), 1);  // first of the equal magnitudes
  EXPECT_EQ(m.PivotRow(1), 1);  // all zero from row 1 on: row 1 itself
  EXPECT_EQ(m.PivotRow(2), -1);
  m.SetSize(3, 2);
  for (double v : m.Data) EXPECT_EQ(v, 0);
  m.SwapRows(1, 1);  // same row: nothing, no error
}

TEST(Matrix, ProductsAndInverse) {
  // Row-major 2 × 3 times (1, 0, −1)ᵀ: 1 − 3 = −2 and 4 − 6 = −2.
  const TAMatrix a = Of(2, 3, {1, 2, 3, 4, 5, 6});
  TAMatrix p;
  p.Multiply(a, Of(3, 1, {1, 0, -1}));
  EXPECT_EQ(p.Data, (std::vector<double>{-2, -2}));
  // A·Aᵀ of the 2 × 3 matrix is 2 × 2: 1+4+9 = 14, 1·4+2·5+3·6 = 32, 16+25+36 = 77. The result
  // replaces p's earlier shape.
  p.MultiplyTransposed(a);
  EXPECT_EQ(p.Data, (std::vector<double>{14, 32, 32, 77}));

  struct Case {
    const char* Name;
    std::vector<double> M;
  };
  const Case cases[] = {
      {"needs a row swap", {0, 2, 1, 0, 1, 3, 4, 1, 0}},
      {"large values keep their small inverse", {1e13, 0, 0, 0, 1, 0, 0, 0, 2}},
      // Every element below 1e-12: still eliminated, not skipped as negligible.
      {"small values", {2e-13, 1e-13, 0, 1e-13, 2e-13, 0, 0, 0, 3e-13}},
      {"ordinary", {4, -2, 1, -2, 4, -2, 1, -2, 4}},
  };
  for (const Case& c : cases) {
    // inv starts as a copy, so m keeps the original for the check that m·inv is the identity
    // within 1e-12.
    TAMatrix m = Of(3, 3, c.M), inv = m;
    inv.Invert();
    TAMatrix id;
    id.Multiply(m, inv);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(id.Get(r, k), r == k ? 1 : 0, 1e-12) << c.Name;
  }
  // A 1 × 1 case pins the value itself and not only the product: the inverse of 1e13 must be 1e-13
  // to double precision.
  TAMatrix big = Of(1, 1, {1e13});
  big.Invert();
  EXPECT_DOUBLE_EQ(big.Get(0, 0), 1e-13);
}

TEST(SolveNormal, SingularOrNonFiniteSystemsReportFalse) {
  struct Case {
    const char* Name;
    // X is unknowns × observations, the transpose of the usual design matrix; y is observations ×
    // 1 and on success is replaced by the unknowns × 1 solution.
    std::vector<double> X;  // 2 unknowns × 4 observations
    std::vector<double> Y;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"proportional rows", {1, 2, 3, 4, 2, 4, 6, 8}, {1, 2, 3, 4}},
      {"a zero row", {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3, 4}},
      {"nearly proportional rows", {1, 2, 3, 4, 1, 2, 3, 4 + 1e-14}, {1, 2, 3, 4}},
      {"NaN observation", {1, 2, 3, 4, 1, 1, 1, 1}, {1, 2, nan, 4}},
      {"infinite design", {1, 2, 3, HUGE_VAL, 1, 1, 1, 1}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TAMatrix y = Of(4, 1, c.Y);
    const std::vector<double> before = y.Data;
    EXPECT_FALSE(Of(2, 4, c.X).SolveNormal(y)) << c.Name;
    // On failure y must keep its 4 rows, so a failed solve never leaves it shaped as a 2 × 1
    // solution.
    EXPECT_EQ(y.Rows, 4) << c.Name;  // untouched
  }
}

TEST(SolveNormal, FitsALineExactlyAndBadlyScaledUnknowns) {
  // y = 3 − 2·x, the unknowns' columns differing by 1e8 in scale.
  TAMatrix x(2, 5);
  TAMatrix y(5, 1);
  for (int32_t j = 0; j < 5; ++j) {
    // xv runs from −2e8 to 2e8 while the constant column is 1. For j = 0, y = 3 − 2e-8·(−2e8) = 7.
    const double xv = 1e8 * (j - 2);
    x.Put(0, j, 1);
    x.Put(1, j, xv);
    y.Put(j, 0, 3 - 2e-8 * xv);
  }
  ASSERT_TRUE(x.SolveNormal(y));
  ASSERT_EQ(y.Rows, 2);
  EXPECT_NEAR(y.Get(0, 0), 3, 1e-12);
  // The tolerance is scaled to the −2e-8 coefficient; a fixed 1e-12 would accept almost any slope.
  EXPECT_NEAR(y.Get(1, 0), -2e-8, 1e-20);
}

// ---------------------------------------------------------------------------------------
// Point pairs and the distortion fit

TEST(PointPairs, CapacityAndGet) {
  TPointPairList l;
  // The list holds at most 1000 pairs: the 1001st Add is dropped without an error, and the last
  // stored pair has U = 999.
  for (int32_t i = 0; i < 1001; ++i) l.Add(i, 0, 0, 0);
  EXPECT_EQ(l.Count(), 1000);
  EXPECT_EQ(l.Get(999).U, 999);
  EXPECT_EQ(ErrorOf([&] { l.Get(-1); }), "PointPairList Get()");
  EXPECT_EQ(ErrorOf([&] { l.Get(1000); }), "PointPairList Get()");
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

// Scaled coordinates u = 0.001·U: a = value of each SIP place; the pairs sample it.
TPointPairList PairsOf(const std::array<double, 15>& a, const std::array<double, 15>& b,
                       int32_t n, double half, double cx = 0, double cy = 0) {
  TPointPairList l;
  for (const auto& p : Points(n, half, cx, cy)) {
    // Pairs store unscaled U, V, but the targets are the polynomial at u = 0.001·U, the scaling
    // the fit is expected to apply itself.
    const double u = 0.001 * p[0], v = 0.001 * p[1];
    double pa = 0, pb = 0;
    for (size_t k = 0; k < 15; ++k) {
      // kSipTerms[k] gives the exponents of u and v for SIP place k.
      const double t = std::pow(u, kSipTerms[k][0]) * std::pow(v, kSipTerms[k][1]);
      pa += a[k] * t;
      pb += b[k] * t;
    }
    l.Add(p[0], p[1], pa, pb);
  }
  return l;
}

TEST(FitDistortion, TermCountFollowsThePairCount) {
  // Every place set: the fit keeps only the places its basis has, the others stay 0.
  std::array<double, 15> a{}, b{};
  for (size_t k = 0; k < 15; ++k) {
    a[k] = 0.5 + 0.1 * double(k);
    b[k] = -0.3 + 0.05 * double(k);
  }
  struct Case {
    int32_t Pairs;
    bool Order4;
    int32_t Terms;
  };
  // The term count is the largest of 6, 8, 10 or, at order 4, 15 that stays strictly below the
  // pair count: 7 pairs give 6, 8 pairs still 6, 9 give 8, 16 at order 3 give 10, and 6 pairs give
  // none.
  const Case cases[] = {{6, false, 0},  {7, false, 6},   {8, true, 6},    {9, false, 8},
                        {10, true, 8},  {11, false, 10}, {15, true, 10},  {16, false, 10},
                        {16, true, 15}, {200, true, 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(TPointPairList::DistortionTerms(c.Pairs, c.Order4 ? 4 : 3), c.Terms) << c.Pairs;
    std::array<double, 15> fa{}, fb{};
    // Prefilling with 7 shows that places outside the chosen basis are written as 0, even when the
    // fit fails.
    fa.fill(7);
    const bool ok = PairsOf(a, b, c.Pairs, 1500).FitDistortion(c.Order4, fa, fb);
    EXPECT_EQ(ok, c.Terms > 0) << c.Pairs;
    int32_t nonZero = 0;
    // Every coefficient in a is nonzero, so a fitted place comes out nonzero and the count of
    // nonzero places equals the term count.
    for (size_t k = 0; k < 15; ++k) nonZero += fa[k] != 0;
    EXPECT_EQ(nonZero, c.Terms) << c.Pairs;
  }
}

TEST(FitDistortion, RecoversItsOwnBasisExactlyIncludingTheEightTermPlaces) {
  struct Case {
    const char* Name;
    int32_t Pairs;
    bool Order4;
    std::vector<size_t> Places;  // the terms the polynomial uses
    double Cx, Cy;               // where the pairs lie (far off-centre is the hard case)
  };
  const Case cases[] = {
      {"6 terms", 7, false, {0, 1, 2, 3, 4, 5}, 0, 0},
      // The cubes sit in places 8 and 9 (A_3_0, A_0_3), places 6 and 7 stay 0.
      {"8 terms", 9, false, {0, 1, 2, 3, 4, 5, 8, 9}, 0, 0},
      {"10 terms", 40, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
      {"15 terms", 60, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0, 0},
      {"15 terms off-centre", 60, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 2500, -2000},
  };
  for (const Case& c : cases) {
    std::array<double, 15> a{}, b{};
    // Only the listed places carry a term, e.g. place 0 gets a = 0.2 and b = −0.2; the rest stay 0
    // and must be fitted as 0.
    for (size_t k : c.Places) {
      a[k] = 0.2 * double(k + 1);
      b[k] = -0.1 * double(k + 2);
    }
    std::array<double, 15> fa{}, fb{};
    ASSERT_TRUE(PairsOf(a, b, c.Pairs, 1500, c.Cx, c.Cy).FitDistortion(c.Order4, fa, fb)) << c.Name;
    for (size_t k = 0; k < 15; ++k) {
      // Relative tolerance: 1e-7 plus 1e-7 per unit of the coefficient's size.
      EXPECT_NEAR(fa[k], a[k], 1e-7 * (1 + std::abs(a[k]))) << c.Name << " A place " << k;
      EXPECT_NEAR(fb[k], b[k], 1e-7 * (1 + std::abs(b[k]))) << c.Name << " B place " << k;
    }
  }
}

TEST(FitDistortion, DegeneratePairsFailWithZeros) {
  struct Case {
    const char* Name;
    std::function<void(TPointPairList&)> Fill;
  };
  const Case cases[] = {
      {"all on one line", [](TPointPairList& l) { for (int i = 0; i < 20; ++i) l.Add(i * 10, 2 * i * 10 + 1, 1, 1); }},
      {"one repeated point", [](TPointPairList& l) { for (int i = 0; i < 20; ++i) l.Add(5, 5, 1, 1); }},
      {"a NaN target", [](TPointPairList& l) { for (const auto& p : Points(20, 500)) l.Add(p[0], p[1], std::nan(""), 0); }},
  };
  for (const Case& c : cases) {
    TPointPairList l;
    c.Fill(l);
    std::array<double, 15> a{}, b{};
    // Starting from 3 shows that a failed fit writes zeros into both outputs.
    a.fill(3);
    b.fill(3);
    EXPECT_FALSE(l.FitSIP(true, a, b)) << c.Name;
    for (size_t k = 0; k < 15; ++k) EXPECT_EQ(a[k] + b[k], 0) << c.Name;
  }
}

TEST(FitSIP, ValuesBelowTheThresholdBecomeExactlyZero) {
  std::array<double, 15> a{}, b{};
  // Magnitudes below 1e-4 are set to exactly 0 after the fit: 0.00005 and −0.00009 vanish, while
  // 0.0002 and −0.5 survive up to fitting error.
  a[0] = 0.00005;  // constant: dropped too
  a[1] = 0.00005;  // a first-order term below 1e-4
  a[4] = 0.0002;   // kept
  b[2] = -0.00009;
  b[5] = -0.5;
  std::array<double, 15> fa{}, fb{};
  ASSERT_TRUE(PairsOf(a, b, 30, 1000).FitSIP(false, fa, fb));
  EXPECT_EQ(fa[0], 0);
  EXPECT_EQ(fa[1], 0);
  EXPECT_NEAR(fa[4], 0.0002, 1e-9);
  EXPECT_EQ(fb[2], 0);
  EXPECT_NEAR(fb[5], -0.5, 1e-9);
}

TEST(StoreSIP, ScalesEachOrderToPixels) {
  std::array<double, 15> fit{};
  for (size_t k = 0; k < 15; ++k) fit[k] = double(k + 1);
  // The fit works in units of 1e-3 pixel offsets, so a term of total degree n is scaled by 1e-3ⁿ:
  // place 0 by 1, places 1–2 by 1e-3, 3–5 by 1e-6, 6–9 by 1e-9 and 10–14 by 1e-12.
  const double factor[15] = {1, 1e-3, 1e-3, 1e-6, 1e-6, 1e-6, 1e-9, 1e-9,
                             1e-9, 1e-9, 1e-12, 1e-12, 1e-12, 1e-12, 1e-12};
  for (bool order4 : {false, true}) {
    TSipPolynomial p;
    // Places 10–14 must come back as 0 at order 3, not as the prefilled 99.
    p.Coef.fill(99);
    StoreSIP(p, order4, fit);
    EXPECT_EQ(p.Order4, order4);
    for (size_t k = 0; k < 15; ++k) {
      const double want = (k < 10 || order4) ? fit[k] * factor[k] : 0;
      EXPECT_DOUBLE_EQ(p.Coef[k], want) << k << " order4 " << order4;
    }
  }
  // The stored polynomial gives in pixels what the fit gave for scaled offsets.
  TSipPolynomial p;
  StoreSIP(p, true, fit);
  double scaled = 0;
  for (size_t k = 0; k < 15; ++k)
    scaled += fit[k] * std::pow(0.7, kSipTerms[k][0]) * std::pow(-1.3, kSipTerms[k][1]);
  // Pixels (700, −1300) are scaled offsets (0.7, −1.3); both evaluations must agree to 1e-9
  // relative.
  EXPECT_NEAR(p.Value(700, -1300), scaled, 1e-9 * std::abs(scaled));
}

// ---------------------------------------------------------------------------------------
// AlignMatrix

TEST(AlignMatrix, InvertUndoesApply) {
  const AlignMatrix cases[] = {AlignMatrix::Translation(3, -4), AlignMatrix::Scaling(2, 0.5),
                               AlignMatrix::Similarity(10, 20, std::cos(0.3), std::sin(0.3)),
                               AlignMatrix{1.1, 0.2, -5, -0.1, 0.9, 7}};
  for (const AlignMatrix& m : cases) {
    AlignMatrix inv = m;
    inv.Invert();
    // Applying m and then its inverse must bring the point back within 1e-9.
    double x = 123.5, y = -45.25;
    m.Apply(x, y);
    inv.Apply(x, y);
    EXPECT_NEAR(x, 123.5, 1e-9);
    EXPECT_NEAR(y, -45.25, 1e-9);
  }
  double xo = 0, yo = 0;
  AlignMatrix::Similarity(1, 2, 0, 1).Apply(3, 4, xo, yo);  // x′ = y + 1, y′ = −x + 2
  EXPECT_EQ(xo, 5);
  EXPECT_EQ(yo, -1);
}

TEST(AlignMatrix, NearSingularInverseIsRefused) {
  struct Case {
    const char* Name;
    AlignMatrix M;
  };
  // A determinant of 1e-13 is refused like an exact zero; NaN is refused as well.
  const Case cases[] = {{"det 1e-13", AlignMatrix{1e-13, 0, 0, 0, 1, 0}},
                        {"det 0", AlignMatrix{1, 2, 0, 2, 4, 0}},
                        {"NaN", AlignMatrix{std::nan(""), 0, 0, 0, 1, 0}}};
  for (const Case& c : cases) {
    AlignMatrix m = c.M;
    EXPECT_EQ(ErrorOf([&] { m.Invert(); }), "Inverse align matrix") << c.Name;
  }
}

TEST(AlignMatrix, Predicates) {
  struct Case {
    AlignMatrix M;
    bool Linear, Translation, Pure;
  };
  const Case cases[] = {
      {AlignMatrix::Identity(), false, false, false},
      {AlignMatrix::Translation(0.5, 0), false, true, true},
      {AlignMatrix::Translation(5e-7, -5e-7), false, false, false},
      {AlignMatrix{1 + 5e-7, 0, 2, 0, 1, 0}, false, true, true},
      {AlignMatrix::Scaling(1.001, 1), true, false, false},
      {AlignMatrix::Similarity(3, 0, 1, 1e-3), true, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].M.HasLinearPart(), cases[i].Linear) << i;
    EXPECT_EQ(cases[i].M.HasTranslation(), cases[i].Translation) << i;
    EXPECT_EQ(cases[i].M.IsPureTranslation(), cases[i].Pure) << i;
  }
}

// ---------------------------------------------------------------------------------------
// WarpPolynomial

TEST(WarpPolynomial, LinearFormsAndOriginShift) {
  const WarpPolynomial w = WarpPolynomial::FromLinear(5, 1.5, -0.25);
  EXPECT_TRUE(w.IsLinear());
  // C0 + C1·x + C2·y = 5 + 1.5·100 − 0.25·40 = 145.
  EXPECT_DOUBLE_EQ(w.Value(100, 40), 5 + 150 - 10);
  double c0 = 0, cx = 0, cy = 0;
  w.LinearPart(c0, cx, cy);
  EXPECT_DOUBLE_EQ(c0, 5);
  EXPECT_DOUBLE_EQ(cx, 1.5);
  EXPECT_DOUBLE_EQ(cy, -0.25);
  WarpPolynomial s = w;
  s.ShiftOrigin(10, 20);  // C0 −= 0.002·(C1·dx + C2·dy)
  // With dx = 10, dy = 20: 5 − (15 − 5) = −5.
  EXPECT_DOUBLE_EQ(s.C[0], 5 - (1.5 * 10 - 0.25 * 20));
  WarpPolynomial q = w;
  q.C[5] = 2e-6;
  EXPECT_FALSE(q.IsLinear());
  q.C[5] = 0;
  // The Cubic flag alone makes the warp nonlinear, even with every higher coefficient 0.
  q.Cubic = true;
  EXPECT_FALSE(q.IsLinear());
}

TEST(WarpFits, RecoverKnownPolynomialsAndRefuseBelowTheirMinimum) {
  using Fit = bool (*)(const TPointPairList&, WarpPolynomial&, WarpPolynomial&);
  struct Case {
    const char* Name;
    Fit F;
    int32_t Terms;
    int32_t Minimum;
  };
  const Case cases[] = {{"linear", FitWarpLinear, 3, 3},
                        {"quadratic", FitWarpQuadratic, 6, 6},
                        {"cubic", FitWarpCubic, 10, 10}};
  for (const Case& c : cases) {
    WarpPolynomial tx, ty;
    for (int32_t k = 0; k < c.Terms; ++k) {
      tx.C[size_t(k)] = 0.5 + 0.3 * k;
      ty.C[size_t(k)] = -1.0 + 0.2 * k;
    }
    // The cubic form is selected by the flag, so the ten-term truth must set it.
    tx.Cubic = ty.Cubic = c.Terms == 10;
    // One point below the minimum, exactly the minimum, and many points.
    for (int32_t n : {c.Minimum - 1, c.Minimum, 50}) {
      TPointPairList pairs;
      // Points over [300, 2700] × [−200, 2200], so they do not lie around the origin.
      for (const auto& p : Points(n, 1200, 1500, 1000))
        pairs.Add(p[0], p[1], tx.Value(p[0], p[1]), ty.Value(p[0], p[1]));
      WarpPolynomial fx, fy;
      // 42 marks C[0]: a refused fit must leave the outputs as they were.
      fx.C.fill(42);
      const bool ok = c.F(pairs, fx, fy);
      if (n < c.Minimum) {
        EXPECT_FALSE(ok) << c.Name;
        EXPECT_EQ(fx.C[0], 42) << c.Name << ": outputs untouched";
        continue;
      }
      ASSERT_TRUE(ok) << c.Name << " " << n;
      EXPECT_EQ(fx.Cubic, c.Terms == 10) << c.Name;
      // All ten places are compared, so the fit must also write the places its form does not use
      // to the truth's values there.
      for (size_t k = 0; k < 10; ++k) {
        EXPECT_NEAR(fx.C[k], tx.C[k], 1e-6) << c.Name << " " << n << " C" << k;
        EXPECT_NEAR(fy.C[k], ty.C[k], 1e-6) << c.Name << " " << n << " C" << k;
      }
    }
  }
  // Three points on a line have no linear warp; the outputs stay.
  TPointPairList line;
  // (0, 0), (1, 1) and (2, 2) meet the three-point minimum but are collinear.
  for (int i = 0; i < 3; ++i) line.Add(i, i, i, i);
  WarpPolynomial fx, fy;
  fx.C[0] = 42;
  EXPECT_FALSE(FitWarpLinear(line, fx, fy));
  EXPECT_EQ(fx.C[0], 42);
}

}  // namespace
