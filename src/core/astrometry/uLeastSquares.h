// Least squares for the astrometry: a small dense matrix with the normal-equation solution,
// point-pair lists with the SIP distortion fit, and the two transform records that carry one
// image onto another (an affine matrix and a polynomial warp of up to third order).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orlu {

struct TSipPolynomial;

// Dense row-major matrix of doubles. Shape and index errors throw EOrluError with the
// texts "Matrix: …".
class TAMatrix {
 public:
  TAMatrix() = default;
  TAMatrix(int32_t rows, int32_t cols) { SetSize(rows, cols); }

  int32_t Rows = 0;
  int32_t Cols = 0;
  std::vector<double> Data;

  // Reallocates only when the shape changes; every element becomes 0.
  void SetSize(int32_t rows, int32_t cols);
  void Clear();
  // Elements with |v| < 1e-12 become 0.
  void ZeroTiny();
  double Get(int32_t r, int32_t c) const;
  void Put(int32_t r, int32_t c, double v);

  // this = a·b.
  void Multiply(const TAMatrix& a, const TAMatrix& b);
  // this = a·aᵀ.
  void MultiplyTransposed(const TAMatrix& a);
  // this = [a | I].
  void Augment(const TAMatrix& a);
  // Row r ≥ c with the largest |(r, c)| (the first on ties); -1 when c is past the last row.
  int32_t PivotRow(int32_t c) const;
  void SwapRows(int32_t i, int32_t j);
  // Both throw EOrluError "Matrix: Singular" when a pivot vanishes against the largest
  // element (relative test, 1e-12): the system has no usable inverse.
  void InvertAugmented();
  void Invert();
  // This is the design matrix (k unknowns × n observations); y (n × 1) becomes the k
  // least-squares coefficients (k × 1). False (y unchanged) for a singular system or a
  // result that is not finite. The normal matrix is scaled to a unit diagonal first, so the
  // pivot test judges the conditioning and not the units. Fewer observations than unknowns
  // throw "Matrix: MultiTrans size".
  bool SolveNormal(TAMatrix& y) const;
};

struct TPointPair {
  double U = 0, V = 0;  // source point
  double P = 0, Q = 0;  // target values
};

// Up to kMaxPairs pairs; further Adds are ignored.
class TPointPairList {
 public:
  static constexpr int32_t kMaxPairs = 1000;

  void Clear();
  int32_t Count() const { return static_cast<int32_t>(Pairs_.size()); }
  void Add(double u, double v, double p, double q);
  // Throws EOrluError "PointPairList Get()" for an index outside 0 … Count − 1.
  TPointPair Get(int32_t i) const;

  // Distortion polynomials (15 values each, in the SIP coefficient order, for coordinates
  // scaled by 0.001) fitted to P (a) and Q (b); false with fewer than 7 pairs.
  bool FitDistortion(bool allowOrder4, std::array<double, 15>& a,
                     std::array<double, 15>& b) const;
  // FitDistortion with every value below 1e-4 in magnitude set to 0.
  bool FitSIP(bool allowOrder4, std::array<double, 15>& a, std::array<double, 15>& b) const;

  // The same fits with the highest order given (2, 3 or 4): the pair count still chooses
  // the terms, capped at that order. False also for a singular system (pairs on a line,
  // repeated points) or a result that is not finite; a and b are then 0.
  bool FitDistortionOrder(int32_t maxOrder, std::array<double, 15>& a,
                          std::array<double, 15>& b) const;
  bool FitSIPOrder(int32_t maxOrder, std::array<double, 15>& a, std::array<double, 15>& b) const;
  // Terms of the distortion fit for a pair count: 0 (no fit), 6, 8, 10 or 15.
  static int32_t DistortionTerms(int32_t pairs, int32_t maxOrder);

 private:
  std::vector<TPointPair> Pairs_;
};

// A distortion fit (coordinates scaled by 0.001) as the pixel-unit coefficients of a SIP
// polynomial; order4 keeps the fourth-order terms and sets the polynomial's Order4.
void StoreSIP(TSipPolynomial& polynomial, bool order4, const std::array<double, 15>& fit);

// x′ = Mxx·x + Mxy·y + Tx, y′ = Myx·x + Myy·y + Ty.
struct AlignMatrix {
  double Mxx = 1, Mxy = 0, Tx = 0;
  double Myx = 0, Myy = 1, Ty = 0;

  static AlignMatrix Identity() { return {}; }
  static AlignMatrix Translation(double tx, double ty);
  static AlignMatrix Scaling(double sx, double sy);
  // x′ = c·x + s·y + tx, y′ = −s·x + c·y + ty.
  static AlignMatrix Similarity(double tx, double ty, double c, double s);
  // Throws EOrluError "Inverse align matrix" when |det| ≤ 1e-12.
  void Invert();
  void Apply(double x, double y, double& xOut, double& yOut) const;
  void Apply(double& x, double& y) const;
  bool HasLinearPart() const;
  bool HasTranslation() const;
  bool IsPureTranslation() const { return HasTranslation() && !HasLinearPart(); }
};

// value = C0 + C1·X + C2·Y + C3·X² + C4·Y² + C5·X·Y (+ C6·X³ + C7·Y³ + C8·X²·Y + C9·X·Y²
// when Cubic), X = 0.002·x, Y = 0.002·y.
struct WarpPolynomial {
  std::array<double, 10> C{};
  bool Cubic = false;

  static constexpr double kScale = 0.002;

  double Value(double x, double y) const;
  // From per-pixel coefficients c0 + cx·x + cy·y.
  static WarpPolynomial FromLinear(double c0, double cx, double cy);
  // (c0, per-pixel cx, per-pixel cy).
  void LinearPart(double& c0, double& cx, double& cy) const;
  void ShiftOrigin(double dx, double dy);
  bool IsLinear() const;
};

// Fits of an x′ polynomial to P and a y′ polynomial to Q; below 3, 6 or 10 pairs they leave
// the outputs untouched and return false.
bool FitWarpLinear(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py);
bool FitWarpQuadratic(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py);
bool FitWarpCubic(const TPointPairList& pairs, WarpPolynomial& px, WarpPolynomial& py);

}  // namespace orlu
