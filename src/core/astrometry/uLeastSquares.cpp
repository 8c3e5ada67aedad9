/*
 * Holds dense row-major matrix algebra, least-squares polynomial fits over point pairs, and 2-D
 * affine and polynomial image mappings. A fit runs from a list of point pairs through
 * FitMonomials, which builds a terms × pairs design matrix on centred and scaled coordinates.
 * TAMatrix::SolveNormal then forms and equilibrates the normal equations and inverts them by
 * Gauss–Jordan elimination, and the result is expanded back to the caller's coordinate scale. The
 * distortion fitters pick a term count from the number of pairs and place each coefficient on its
 * SIP slot, which StoreSIP rescales to per-pixel units, while the warp fitters fill WarpPolynomial
 * coefficients. Shape and index errors throw EOrluError with "Matrix: …" texts, whereas fits
 * report failure by returning false.
 */
#include "astrometry/uLeastSquares.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/EOrluError.h"
#include "wcs/ImaWCS.h"

namespace orlu {

namespace {

// Largest element count a matrix may take: far beyond any fit (1000 pairs × 15 terms), small
// enough that a hostile shape cannot ask for gigabytes.
constexpr int64_t kMaxElements = int64_t(1) << 26;

// Marked noreturn so callers can use it as the failing branch of a check without a return after
// it.
[[noreturn]] void Fail(const char* text) { throw EOrluError(text); }

// Scans rows × count elements, starting at first and stepping stride between rows; an empty range
// gives 0.
double MaxAbs(const std::vector<double>& v, size_t first, size_t stride, size_t count,
              size_t rows) {
  double m = 0;
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < count; ++c) m = std::max(m, std::abs(v[r * stride + first + c]));
  return m;
}

// Gauss–Jordan on an n × 2n augmented matrix. False when a pivot is zero or below kRelPivot
// of the largest element its row had at the start: such a system is singular to working
// precision and its "inverse" would be noise. Measured per row, so a row of large values
// beside rows of small ones is no reason to refuse.
constexpr double kRelPivot = 1e-12;

// Works in place: on success the left n columns become the identity and the right n columns hold
// the inverse of the original left block.
bool EliminateAugmented(TAMatrix& m) {
  const int32_t n = m.Rows;
  const size_t w = size_t(m.Cols);
  std::vector<double>& d = m.Data;
  // Reference size of each row, taken over the left block only, before any elimination changes it.
  std::vector<double> rowMax(size_t(n), 0.0);
  for (int32_t r = 0; r < n; ++r) {
    rowMax[size_t(r)] = MaxAbs(d, size_t(r) * w, w, size_t(n), 1);
    if (!std::isfinite(rowMax[size_t(r)])) return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    // Partial pivoting; the reference size is swapped along with the row so that each test still
    // measures the row it belongs to.
    const int32_t p = m.PivotRow(i);
    m.SwapRows(i, p);
    std::swap(rowMax[size_t(i)], rowMax[size_t(p)]);
    const double pivot = d[size_t(i) * w + size_t(i)];
    // The negated comparison also rejects a NaN pivot. Example: a row whose largest element is 1e6
    // and whose pivot is 1e-7 fails, because 1e-7 is not above 1e-6.
    if (!(std::abs(pivot) > kRelPivot * rowMax[size_t(i)])) return false;
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double e = d[size_t(j) * w + size_t(i)];
      // A row already zero in this column needs no work, which saves a full pass over the row.
      if (e == 0) continue;
      const double f = e / pivot;
      for (size_t c = 0; c < w; ++c) d[size_t(j) * w + c] -= d[size_t(i) * w + c] * f;
    }
  }
  // After elimination only the diagonal of the left block remains, so dividing each row by it
  // turns the left block into the identity and the right block into the inverse.
  for (int32_t j = 0; j < n; ++j) {
    const double k = 1.0 / d[size_t(j) * w + size_t(j)];
    for (size_t c = 0; c < w; ++c) d[size_t(j) * w + c] *= k;
  }
  // Round-off residue of eliminated entries, measured against the largest element of its
  // row so that the inverse of a matrix of large values keeps its small elements.
  for (int32_t r = 0; r < n; ++r) {
    // The largest element of the row's inverse part; the threshold then clears the whole row, left
    // block included.
    const double rowInv = MaxAbs(d, size_t(r) * w + size_t(n), w, size_t(n), 1);
    for (size_t c = 0; c < w; ++c) {
      double& v = d[size_t(r) * w + c];
      if (std::abs(v) < 1e-12 * rowInv) v = 0;
    }
  }
  // Overflow can appear during elimination even when every input was finite, so the result is
  // checked once more.
  for (double v : d)
    if (!std::isfinite(v)) return false;
  return true;
}

// Monomial exponents of a basis.
struct TExp {
  // P is the exponent of the first coordinate and Q the exponent of the second.
  int32_t P, Q;
};

// SIP place of u^p·v^q (kSipTerms), -1 when absent.
int32_t SipPlace(int32_t p, int32_t q) {
  for (size_t k = 0; k < kSipTerms.size(); ++k)
    if (kSipTerms[k][0] == p && kSipTerms[k][1] == q) return int32_t(k);
  return -1;
}

// Uses the running product form, which stays exact for small arguments. Example: n = 4, k = 2
// gives 3/1 = 3, then 3·4/2 = 6; k = 0 gives 1.
double Binomial(int32_t n, int32_t k) {
  double r = 1;
  for (int32_t i = 1; i <= k; ++i) r = r * double(n - k + i) / double(i);
  return r;
}

// Least squares of value = Σ c_e·(k·U)^p·(k·V)^q over the basis, for the P (target 0) or Q
// (target 1) values. The fit itself runs on coordinates centred on the pairs' mean and
// scaled to about ±1 (a fourth-order basis over thousands of pixels is otherwise hopelessly
// ill-conditioned), then the polynomial is expanded back to the requested coordinates; every
// basis used here holds all the lower terms a shift creates. False for a singular system or
// a result that is not finite; out is then untouched.
bool FitMonomials(const std::vector<TPointPair>& pairs, const std::vector<TExp>& basis, double k,
                  int32_t target, std::vector<double>& out) {
  const size_t n = pairs.size();
  const size_t terms = basis.size();
  if (n == 0) return false;
  double mu = 0, mv = 0;
  for (const TPointPair& p : pairs) {
    mu += p.U;
    mv += p.V;
  }
  mu /= double(n);
  mv /= double(n);
  double s = 0;
  for (const TPointPair& p : pairs) s = std::max({s, std::abs(p.U - mu), std::abs(p.V - mv)});
  // A non-finite coordinate poisons the mean or the spread, so one check covers every pair.
  if (!std::isfinite(mu) || !std::isfinite(mv) || !std::isfinite(s)) return false;
  // All pairs lie on one point; 1 only avoids division by zero, and the normal matrix is then left
  // to the pivot test.
  if (s == 0) s = 1;

  // One row per basis term and one column per pair; SolveNormal requires at least as many pairs as
  // terms.
  TAMatrix x(static_cast<int32_t>(terms), static_cast<int32_t>(n));
  TAMatrix y(static_cast<int32_t>(n), 1);
  for (size_t j = 0; j < n; ++j) {
    // Example: U spread over 100 … 300 gives mu = 200 and s = 100, so t runs over −1 … 1.
    const double t = (pairs[j].U - mu) / s, w = (pairs[j].V - mv) / s;
    for (size_t e = 0; e < terms; ++e)
      x.Data[e * n + j] = std::pow(t, basis[e].P) * std::pow(w, basis[e].Q);
    y.Data[j] = target == 0 ? pairs[j].P : pairs[j].Q;
  }
  // On success y is replaced by the terms × 1 coefficient column, which holds coefficients of the
  // scaled variables.
  if (!x.SolveNormal(y)) return false;

  // ((X − M)/S)^p with X = k·U, M = k·mu, S = k·s, expanded binomially.
  const double mx = k * mu, my = k * mv, sk = k * s;
  std::vector<double> c(terms, 0.0);
  for (size_t e = 0; e < terms; ++e) {
    const int32_t p = basis[e].P, q = basis[e].Q;
    // Dividing by S^(p+q) turns a coefficient of ((X−M)/S)^p·((Y−N)/S)^q into one of
    // (X−M)^p·(Y−N)^q.
    const double ce = y.Data[e] / std::pow(sk, p + q);
    for (int32_t i = 0; i <= p; ++i)
      for (int32_t j = 0; j <= q; ++j) {
        size_t place = terms;
        for (size_t f = 0; f < terms; ++f)
          if (basis[f].P == i && basis[f].Q == j) place = f;
        if (place == terms) return false;  // a basis not closed under shifts: never built here
        // (X−M)^p = Σ C(p,i)·X^i·(−M)^(p−i), and likewise for Y, so each product lands on the term
        // (i, j).
        c[place] += ce * Binomial(p, i) * Binomial(q, j) * std::pow(-mx, p - i) *
                    std::pow(-my, q - j);
      }
  }
  for (double v : c)
    if (!std::isfinite(v)) return false;
  out = std::move(c);
  return true;
}

// Only 6, 8, 10 and 15 are requested here, following DistortionTerms.
std::vector<TExp> SipBasis(int32_t count) {
  std::vector<TExp> b;
  if (count == 8) {
    // Full quadratic plus the two pure cubes.
    for (int32_t k = 0; k < 6; ++k) b.push_back({kSipTerms[k][0], kSipTerms[k][1]});
    b.push_back({3, 0});
    b.push_back({0, 3});
    return b;
  }
  // The 6-, 10- and 15-term bases are the first places of the SIP order.
  for (int32_t k = 0; k < count; ++k) b.push_back({kSipTerms[size_t(k)][0], kSipTerms[size_t(k)][1]});
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TAMatrix

void TAMatrix::SetSize(int32_t rows, int32_t cols) {
  // Example: 1000 pairs × 15 terms is 15 000 elements, far under the 2^26 limit.
  if (rows < 0 || cols < 0 || int64_t(rows) * int64_t(cols) > kMaxElements)
    Fail("Matrix: Wrong indexes");
  // Storage is reallocated only on a change of shape; an unchanged shape is just zeroed, so the
  // matrix is all zeros either way.
  if (rows != Rows || cols != Cols) {
    Data.assign(size_t(rows) * size_t(cols), 0.0);
    Rows = rows;
    Cols = cols;
  } else {
    Clear();
  }
}

void TAMatrix::Clear() { std::fill(Data.begin(), Data.end(), 0.0); }

// Uses an absolute threshold, unlike the row-relative cleanup done during inversion.
void TAMatrix::ZeroTiny() {
  for (double& v : Data)
    if (std::abs(v) < 1e-12) v = 0;
}

double TAMatrix::Get(int32_t r, int32_t c) const {
  if (r < 0 || r >= Rows || c < 0 || c >= Cols) Fail("Matrix: Wrong indexes");
  return Data[size_t(r) * size_t(Cols) + size_t(c)];
}

void TAMatrix::Put(int32_t r, int32_t c, double v) {
  if (r < 0 || r >= Rows || c < 0 || c >= Cols) Fail("Matrix: Wrong indexes");
  Data[size_t(r) * size_t(Cols) + size_t(c)] = v;
}

// Loops in i–k–j order so the innermost loop walks rows of b contiguously, and zero elements of a
// skip a whole row of work.
void TAMatrix::Multiply(const TAMatrix& a, const TAMatrix& b) {
  if (a.Cols != b.Rows) Fail("Matrix: Multiplication size mismatch");
  TAMatrix r(a.Rows, b.Cols);
  for (int32_t i = 0; i < a.Rows; ++i)
    for (int32_t k = 0; k < a.Cols; ++k) {
      const double e = a.Data[size_t(i) * size_t(a.Cols) + size_t(k)];
      if (e == 0) continue;
      for (int32_t j = 0; j < b.Cols; ++j)
        r.Data[size_t(i) * size_t(b.Cols) + size_t(j)] +=
            e * b.Data[size_t(k) * size_t(b.Cols) + size_t(j)];
    }
  *this = std::move(r);  // a or b may be this
}

// Computes a·aᵀ, a Rows × Rows matrix, by dotting pairs of rows. Because the product is symmetric,
// only j ≥ i is computed and it is mirrored.
void TAMatrix::MultiplyTransposed(const TAMatrix& a) {
  // Fewer columns than rows means fewer samples than unknowns, which makes the product singular.
  if (a.Cols < a.Rows) Fail("Matrix: MultiTrans size");
  TAMatrix r(a.Rows, a.Rows);
  const size_t n = size_t(a.Cols);
  for (int32_t i = 0; i < a.Rows; ++i)
    for (int32_t j = i; j < a.Rows; ++j) {
      double s = 0;
      const double* ri = &a.Data[size_t(i) * n];
      const double* rj = &a.Data[size_t(j) * n];
      for (size_t c = 0; c < n; ++c) s += ri[c] * rj[c];
      r.Data[size_t(i) * size_t(a.Rows) + size_t(j)] = s;
      r.Data[size_t(j) * size_t(a.Rows) + size_t(i)] = s;
    }
  *this = std::move(r);
}

// Builds [A | I], the input EliminateAugmented expects.
void TAMatrix::Augment(const TAMatrix& a) {
  if (a.Rows != a.Cols) Fail("Matrix: Augmented");
  TAMatrix r(a.Rows, 2 * a.Rows);
  const size_t n = size_t(a.Rows);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) r.Data[i * 2 * n + j] = a.Data[i * n + j];
    r.Data[i * 2 * n + n + i] = 1;
  }
  *this = std::move(r);
}

// Returns the row at or below c with the largest magnitude in column c, keeping the earlier row on
// ties; it gives -1 only for a column outside the square part.
int32_t TAMatrix::PivotRow(int32_t c) const {
  if (c < 0 || c >= Rows || c >= Cols) return -1;
  int32_t best = c;
  double m = std::abs(Data[size_t(c) * size_t(Cols) + size_t(c)]);
  for (int32_t r = c + 1; r < Rows; ++r) {
    const double v = std::abs(Data[size_t(r) * size_t(Cols) + size_t(c)]);
    if (v > m) {
      m = v;
      best = r;
    }
  }
  return best;
}

void TAMatrix::SwapRows(int32_t i, int32_t j) {
  if (i == j) return;
  if (i < 0 || j < 0 || i >= Rows || j >= Rows) Fail("Matrix: Swap rows");
  std::swap_ranges(Data.begin() + ptrdiff_t(i) * Cols, Data.begin() + ptrdiff_t(i + 1) * Cols,
                   Data.begin() + ptrdiff_t(j) * Cols);
}

// Elimination failure is turned into the "Matrix: Singular" error here, while SolveNormal reports
// it as false instead.
void TAMatrix::InvertAugmented() {
  if (int64_t(Cols) != 2 * int64_t(Rows)) Fail("Matrix: Invert augmented");
  if (!EliminateAugmented(*this)) Fail("Matrix: Singular");
}

// Inverts in place by copying back the right half of the augmented result.
void TAMatrix::Invert() {
  if (Rows != Cols) Fail("Matrix: Invert must be square");
  TAMatrix aug;
  aug.Augment(*this);
  aug.InvertAugmented();
  const size_t n = size_t(Rows);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Data[i * n + j] = aug.Data[i * 2 * n + n + j];
}

// Solves (X·Xᵀ)·c = X·y for this terms × samples X; y must be samples × 1, and on success it is
// replaced by the terms × 1 solution.
bool TAMatrix::SolveNormal(TAMatrix& y) const {
  TAMatrix n;
  n.MultiplyTransposed(*this);
  TAMatrix z;
  z.Multiply(*this, y);
  if (z.Cols != 1) Fail("Matrix: Multiplication size mismatch");
  const size_t k = size_t(Rows);
  // Equilibrated to a unit diagonal, so that the pivot test measures the conditioning of the
  // system and not the units of its unknowns.
  std::vector<double> d(k);
  for (size_t i = 0; i < k; ++i) {
    // A zero diagonal means a basis term is zero at every sample, which leaves its unknown
    // undetermined, so the solve returns false.
    d[i] = std::sqrt(n.Data[i * k + i]);
    if (!(d[i] > 0) || !std::isfinite(d[i])) return false;
  }
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j) n.Data[i * k + j] /= d[i] * d[j];
  TAMatrix aug;
  aug.Augment(n);
  if (!EliminateAugmented(aug)) return false;
  std::vector<double> r(k, 0.0);
  for (size_t i = 0; i < k; ++i) {
    double s = 0;
    // With N = D·N'·D, N⁻¹ = D⁻¹·N'⁻¹·D⁻¹: z is divided by d[j] here and the sum by d[i] below.
    for (size_t j = 0; j < k; ++j) s += aug.Data[i * 2 * k + k + j] * z.Data[j] / d[j];
    r[i] = s / d[i];
    if (!std::isfinite(r[i])) return false;
  }
  y.SetSize(Rows, 1);
  y.Data = std::move(r);
  return true;
}

// ---------------------------------------------------------------------------------------
// TPointPairList

void TPointPairList::Clear() { Pairs_.clear(); }

// Pairs beyond kMaxPairs are dropped silently, with no error.
void TPointPairList::Add(double u, double v, double p, double q) {
  if (Count() >= kMaxPairs) return;
  Pairs_.push_back({u, v, p, q});
}

TPointPair TPointPairList::Get(int32_t i) const {
  if (i < 0 || i >= Count()) Fail("PointPairList Get()");
  return Pairs_[size_t(i)];
}

bool TPointPairList::FitDistortion(bool allowOrder4, std::array<double, 15>& a,
                                   std::array<double, 15>& b) const {
  return FitDistortionOrder(allowOrder4 ? 4 : 3, a, b);
}

// Both outputs are zeroed first, so a failed fit leaves them all zero.
bool TPointPairList::FitDistortionOrder(int32_t maxOrder, std::array<double, 15>& a,
                                        std::array<double, 15>& b) const {
  a.fill(0);
  b.fill(0);
  const int32_t n = Count();
  const int32_t terms = DistortionTerms(n, maxOrder);
  if (terms == 0) return false;
  const std::vector<TExp> basis = SipBasis(terms);
  std::vector<double> ca, cb;
  // k = 0.001 gives coefficients in thousands of pixels, the scale StoreSIP undoes.
  if (!FitMonomials(Pairs_, basis, 0.001, 0, ca) || !FitMonomials(Pairs_, basis, 0.001, 1, cb))
    return false;
  // Every term to its SIP place (the 8-term cubes land on A_3_0, A_0_3).
  for (size_t e = 0; e < basis.size(); ++e) {
    const size_t place = size_t(SipPlace(basis[e].P, basis[e].Q));
    a[place] = ca[e];
    b[place] = cb[e];
  }
  return true;
}

// Example with maxOrder 4: 7–8 pairs give 6 terms, 9–10 give 8, 11–15 give 10 and 16 or more give
// 15; maxOrder 3 stops at 10 terms and maxOrder 2 always gives 6.
int32_t TPointPairList::DistortionTerms(int32_t pairs, int32_t maxOrder) {
  if (pairs < 7 || maxOrder < 2) return 0;
  if (maxOrder == 2 || pairs <= 8) return 6;
  if (pairs <= 10) return 8;
  if (maxOrder >= 4 && pairs >= 16) return 15;
  return 10;
}

bool TPointPairList::FitSIP(bool allowOrder4, std::array<double, 15>& a,
                            std::array<double, 15>& b) const {
  return FitSIPOrder(allowOrder4 ? 4 : 3, a, b);
}

bool TPointPairList::FitSIPOrder(int32_t maxOrder, std::array<double, 15>& a,
                                 std::array<double, 15>& b) const {
  if (!FitDistortionOrder(maxOrder, a, b)) return false;
  for (auto* poly : {&a, &b})
    for (double& v : *poly)
      if (std::abs(v) < 1e-4) v = 0;
  return true;
}

// Converts from thousand-pixel units to per-pixel units by 10^(−3·(p+q)). Example: a fitted A_2_0
// of 0.5 becomes 0.5e-6. Without order4 only 10 terms are copied, and the rest stay at the zeros
// of the reset.
void StoreSIP(TSipPolynomial& polynomial, bool order4, const std::array<double, 15>& fit) {
  polynomial = TSipPolynomial{};
  static constexpr double kFactor[5] = {1, 1e-3, 1e-6, 1e-9, 1e-12};
  const size_t n = order4 ? 15 : 10;
  for (size_t k = 0; k < n; ++k)
    polynomial.Coef[k] = fit[k] * kFactor[kSipTerms[k][0] + kSipTerms[k][1]];
  polynomial.Order4 = order4;
}

// ---------------------------------------------------------------------------------------
// AlignMatrix

AlignMatrix AlignMatrix::Translation(double tx, double ty) {
  AlignMatrix m;
  m.Tx = tx;
  m.Ty = ty;
  return m;
}

AlignMatrix AlignMatrix::Scaling(double sx, double sy) {
  AlignMatrix m;
  m.Mxx = sx;
  m.Myy = sy;
  return m;
}

// Maps (x, y) to (c·x + s·y + tx, −s·x + c·y + ty).
AlignMatrix AlignMatrix::Similarity(double tx, double ty, double c, double s) {
  AlignMatrix m;
  m.Mxx = c;
  m.Mxy = s;
  m.Tx = tx;
  m.Myx = -s;
  m.Myy = c;
  m.Ty = ty;
  return m;
}

// Uses the 2 × 2 inverse k·[[Myy, −Mxy], [−Myx, Mxx]] with translation −M⁻¹·T. The negated test
// also fails on a NaN determinant.
void AlignMatrix::Invert() {
  const double det = Mxx * Myy - Mxy * Myx;
  if (!(std::abs(det) > 1e-12) || !std::isfinite(det)) Fail("Inverse align matrix");
  const double k = 1.0 / det;
  AlignMatrix r;
  r.Mxx = Myy * k;
  r.Mxy = -Mxy * k;
  r.Tx = -k * (Myy * Tx - Mxy * Ty);
  r.Myx = -Myx * k;
  r.Myy = Mxx * k;
  r.Ty = -k * (Ty * Mxx - Tx * Myx);
  *this = r;
}

void AlignMatrix::Apply(double x, double y, double& xOut, double& yOut) const {
  // Both results are computed before either output is written, so the in-place overload below can
  // pass x and y as outputs too.
  const double nx = Mxx * x + Mxy * y + Tx;
  const double ny = Myx * x + Myy * y + Ty;
  xOut = nx;
  yOut = ny;
}

void AlignMatrix::Apply(double& x, double& y) const { Apply(x, y, x, y); }

// Each linear element is compared with the identity within a tolerance of 1e-6.
bool AlignMatrix::HasLinearPart() const {
  return !(std::abs(Mxx - 1) < 1e-6 && std::abs(Myy - 1) < 1e-6 && std::abs(Mxy) < 1e-6 &&
           std::abs(Myx) < 1e-6);
}

bool AlignMatrix::HasTranslation() const { return !(std::abs(Tx) < 1e-6 && std::abs(Ty) < 1e-6); }

// ---------------------------------------------------------------------------------------
// WarpPolynomial

double WarpPolynomial::Value(double x, double y) const {
  // Coefficients apply to coordinates multiplied by kScale; the last four terms count only when
  // Cubic is set.
  const double X = kScale * x, Y = kScale * y;
  double v = C[0] + C[1] * X + C[2] * Y + C[3] * X * X + C[4] * Y * Y + C[5] * X * Y;
  if (Cubic) v += C[6] * X * X * X + C[7] * Y * Y * Y + C[8] * X * X * Y + C[9] * X * Y * Y;
  return v;
}

WarpPolynomial WarpPolynomial::FromLinear(double c0, double cx, double cy) {
  WarpPolynomial w;
  w.C[0] = c0;
  // Dividing by kScale makes Value return c0 + cx·x + cy·y in unscaled coordinates.
  w.C[1] = cx / kScale;
  w.C[2] = cy / kScale;
  return w;
}

void WarpPolynomial::LinearPart(double& c0, double& cx, double& cy) const {
  c0 = C[0];
  cx = kScale * C[1];
  cy = kScale * C[2];
}

// Adjusts only the constant term for the linear part; quadratic and cubic coefficients stay as
// they are.
void WarpPolynomial::ShiftOrigin(double dx, double dy) { C[0] -= kScale * (C[1] * dx + C[2] * dy); }

bool WarpPolynomial::IsLinear() const {
  return !Cubic && std::abs(C[3]) + std::abs(C[4]) + std::abs(C[5]) < 1e-6;
}

namespace {

// The warp bases in coefficient order C0 … C9.
const std::vector<TExp> kWarpBasis = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2},
                                      {1, 1}, {3, 0}, {0, 3}, {2, 1}, {1, 2}};

// Fits with k = kScale so the coefficients suit Value's scaled coordinates; coefficients beyond
// terms stay at the zeros of the reset.
bool FitWarp(const TPointPairList& pairs, size_t terms, bool cubic, WarpPolynomial& px,
             WarpPolynomial& py) {
  std::vector<TPointPair> all;
  all.reserve(size_t(pairs.Count()));
  for (int32_t i = 0; i < pairs.Count(); ++i) all.push_back(pairs.Get(i));
  const std::vector<TExp> basis(kWarpBasis.begin(), kWarpBasis.begin() + ptrdiff_t(terms));
  std::vector<double> cx, cy;
  if (!FitMonomials(all, basis, WarpPolynomial::kScale, 0, cx) ||
      !FitMonomials(all, basis, WarpPolynomial::kScale, 1, cy))
    return false;
  px = WarpPolynomial{};
  py = WarpPolynomial{};
  for (size_t k = 0; k < terms; ++k) {
    px.C[k] = cx[k];
    py.C[k] = cy[k];
  }
  px.Cubic = py.Cubic = cubic;
  return true;
}

}  // namespace

bool FitWarpLinear(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py) {
  // Each minimum pair count equals the term count, since fewer pairs would make MultiplyTransposed
  // throw.
  if (pairs.Count() < 3) return false;
  return FitWarp(pairs, 3, false, px, py);
}

bool FitWarpQuadratic(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py) {
  if (pairs.Count() < 6) return false;
  return FitWarp(pairs, 6, false, px, py);
}

bool FitWarpCubic(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py) {
  if (pairs.Count() < 10) return false;
  return FitWarp(pairs, 10, true, px, py);
}

}  // namespace orlu
