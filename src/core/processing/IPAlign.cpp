// Image alignment: feature search, the resampling into the reference frame, the "Align" step.
#include "processing/IPAlign.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "astrometry/uAlignStars.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/ProcessSwitches.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/ImaMask.h"
#include "plane/LibThreads.h"
#include "processing/IPGeometry.h"
#include "processing/uFilMan.h"
#include "stars/uStarFinder.h"
#include "stars/uStarList.h"
#include "stars/uStarMeasure.h"

namespace orlu {

// Shared by the Align and Coregister runs as the error text shown when no transform is found.
std::string AlignFailedText() { return Tr("Cannot align images with this reference"); }

namespace {

// Edit-field limits of the dialog.
constexpr int32_t kRadiusMin = 8, kRadiusMax = 5000;

// The bilinear read of TBWImage::Bilinear at the border, for a finite position: samples
// beyond the plane count as the outside value (or make the result the outside value when the
// plane asks for no border reads).
inline float SampleAt(const float* data, int32_t w, int32_t h, float outside, bool edges,
                      double fx, double fy) {
  // Only a position strictly inside (-1, w) × (-1, h) has at least one of its four samples in the
  // plane; anything else, NaN included since every comparison then fails, returns the outside
  // value at once.
  if (!edges || !(fx > -1 && fy > -1 && fx < w && fy < h)) return outside;
  // Floor rather than truncation: at fx = -0.3 the top-left sample is column -1, not 0, so the
  // weight falls correctly between the outside value and column 0.
  const double fi = std::floor(fx), fj = std::floor(fy);
  const int32_t i = int32_t(fi), j = int32_t(fj);
  auto get = [&](int32_t c, int32_t r) {
    // The index is widened to 64 bits so that row times width cannot overflow on large planes.
    return c >= 0 && c < w && r >= 0 && r < h ? data[c + int64_t(r) * w] : outside;
  };
  // Example: fx = 2.25 gives i = 2, gx = 0.25, dx = 0.75, so column 2 weighs three times column 3.
  const float gx = float(fx - fi), gy = float(fy - fj), dx = 1.0f - gx, dy = 1.0f - gy;
  return dx * dy * get(i, j) + gx * dy * get(i + 1, j) + dx * gy * get(i, j + 1) +
         gx * gy * get(i + 1, j + 1);
}

// Example: Clamped(NaN, 1, 180, 45) keeps 45, and Clamped(200, 1, 180, 45) gives 180.
double Clamped(double v, double lo, double hi, double keep) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : keep;
}

// A history value counts as given only when it is not the unset marker and is finite.
bool Set(double v) { return v != kUnsetParam && std::isfinite(v); }

// Separating-axis test of two convex polygons (vertices in order).
bool ConvexOverlap(std::span<const std::array<double, 2>> a,
                   std::span<const std::array<double, 2>> b) {
  // Each edge normal of p is tried as an axis; both polygons are projected onto it, and disjoint
  // intervals prove the polygons apart.
  auto separated = [](std::span<const std::array<double, 2>> p,
                      std::span<const std::array<double, 2>> q) {
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& u = p[i];
      const auto& v = p[(i + 1) % p.size()];
      // (dy, -dx) is perpendicular to the edge u → v; its length does not matter because only the
      // order of projections is compared.
      const double nx = v[1] - u[1], ny = u[0] - v[0];
      // A repeated vertex gives a zero normal, which cannot separate anything, so it is skipped.
      if (nx == 0 && ny == 0) continue;
      double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
      for (const auto& s : p) {
        const double d = nx * s[0] + ny * s[1];
        pmin = std::min(pmin, d);
        pmax = std::max(pmax, d);
      }
      for (const auto& s : q) {
        const double d = nx * s[0] + ny * s[1];
        qmin = std::min(qmin, d);
        qmax = std::max(qmax, d);
      }
      // With <=, polygons that only touch along an edge count as separated, that is, as not
      // overlapping.
      if (pmax <= qmin || qmax <= pmin) return true;
    }
    return false;
  };
  // For convex polygons the edge normals of both are the only axes that need testing, so both
  // directions are checked.
  return !separated(a, b) && !separated(b, a);
}

}  // namespace

float RoundToFiftieth(double v) { return float(RoundHalfEven(v * 50.0) / 50.0); }

// ============================================================================ settings

void TAlignSettings::FromOptions(const TAlignOptions& o) {
  Stars = o.Stars;
  Rotation = o.RotationMax;
  Scale = o.ScaleMax;
  ADUMax = o.ADUMax;
  FWHMin = o.FWHMin;
  FWHMax = o.FWHMax;
  // One stored radius seeds both star search radii.
  R1 = R2 = o.Radius;
  Distortions = o.Distortions;
  // The order index is kept within 0..2, the three orders the dialog offers.
  OrderIndex = std::clamp(o.Order, 0, 2);
}

bool TAlignSettings::UsePolynomial() const {
  // Only the star-pattern method uses a polynomial: with distortions on, or with personalized
  // settings asking for more than 40 stars, so Custom with Stars = 41 uses it even without
  // distortions.
  return MethodKind() == TAlignMethod::StarPattern && (Distortions || (Custom && Stars > 40));
}

bool TAlignSettings::IgnoresLandscape() const {
  return MethodKind() == TAlignMethod::StarPattern && IgnoreLandscape;
}

TAlignControls AlignControlsFor(const TAlignSettings& s) {
  TAlignControls c;
  // An out-of-range method index is treated as the first or the last method.
  const int32_t m = std::clamp(s.Method, 0, kAlignMethodCount - 1);
  // Relies on the enum order: every method from OneStar onwards shows the point group.
  c.PointGroup = m >= int32_t(TAlignMethod::OneStar);
  // Spectrum takes two corners of a rectangle, methods numbered up to TwoStars take stars, the
  // rest take plain points.
  const char* word = m == int32_t(TAlignMethod::Spectrum) ? "Rectangle"
                     : m <= int32_t(TAlignMethod::TwoStars) ? "Star"
                                                            : "Point";
  // For Spectrum both labels name rectangle corners; for the others each label names one numbered
  // point.
  if (m == int32_t(TAlignMethod::Spectrum)) {
    c.Label1 = Tr(word) + ": X1,Y1";
    c.Label2 = Tr(word) + ": X2,Y2";
  } else {
    c.Label1 = Tr(word) + " 1: X,Y";
    c.Label2 = Tr(word) + " 2: X,Y";
  }
  // Tells whether the clamped method is one of the listed ones.
  const auto in = [m](std::initializer_list<TAlignMethod> l) {
    for (TAlignMethod k : l)
      if (int32_t(k) == m) return true;
    return false;
  };
  using M = TAlignMethod;
  c.Point1 = in({M::OneStar, M::TwoStars, M::Correlation, M::Spectrum});
  c.Point2 = in({M::TwoStars, M::Correlation, M::Spectrum});
  c.Radius1 = c.StarShape = in({M::OneStar, M::TwoStars});
  c.Radius2 = m == int32_t(M::TwoStars);
  c.FromImage = m != int32_t(M::Planet);
  c.Landscape = c.Distortions = m == int32_t(M::StarPattern);
  // The order choice is enabled only where distortions are offered and currently switched on.
  c.Order = c.Distortions && s.Distortions;
  c.CustomFields = s.Custom;
  return c;
}

// Without a document the points come from the stored options. With marks, the first mark sets
// point 1 and a second mark sets point 2; only when both exist are they written back to the
// options. With one mark point 2 is left as it was.
bool AlignPointsFromDocument(const TAstroDocument* doc, TAlignSettings& s, TAlignOptions& o) {
  if (!doc) {
    s.X1 = o.X1_;
    s.Y1 = o.Y1_;
    s.X2 = o.X2_;
    s.Y2 = o.Y2_;
    return true;
  }
  const std::vector<TPoint32> marks = doc->MarkedPoints();
  if (!marks.empty()) {
    s.X1 = marks[0].X;
    s.Y1 = marks[0].Y;
    if (marks.size() > 1) {
      s.X2 = marks[1].X;
      s.Y2 = marks[1].Y;
      o.X1_ = s.X1;
      o.Y1_ = s.Y1;
      o.X2_ = s.X2;
      o.Y2_ = s.Y2;
    }
    return true;
  }
  // Only selection kind 1 supplies the rectangle's corners; any other kind, with no marks, gives
  // no points.
  if (doc->SelectionKind() != 1) return false;
  const TPixelRect& r = doc->SelectionRect();
  s.X1 = r.Left;
  s.Y1 = r.Bottom;
  s.X2 = r.Right;
  s.Y2 = r.Top;
  return true;
}

// The star-finder settings are stored only when personalized; distortions, order and radius are
// always stored.
void StoreAlignOptions(const TAlignSettings& s, TAlignOptions& o) {
  if (s.Custom) {
    o.Stars = s.Stars;
    o.RotationMax = s.Rotation;
    o.ScaleMax = Round(s.Scale);
    // The scale is a double in the settings and rounded to a whole number for the options.
    o.ADUMax = s.ADUMax;
    o.FWHMin = s.FWHMin;
    o.FWHMax = s.FWHMax;
  }
  o.Distortions = s.Distortions;
  o.Order = std::clamp(s.OrderIndex, 0, 2);
  // Only R1 is stored, clamped to the dialog's limits; R2 is not kept separately.
  o.Radius = std::clamp(s.R1, kRadiusMin, kRadiusMax);
}

// ============================================================================ features

bool FindAlignStar(const TAImage& image, double x, double y, bool verify, int32_t r, double& cx,
                   double& cy) {
  // Rounding fails for non-finite or out-of-range coordinates, and a point outside the image finds
  // no star.
  int32_t col, row;
  if (!TryRound(x, col) || !TryRound(y, row) || col < 0 || row < 0 || col >= image.Width() ||
      row >= image.Height())
    return false;
  int32_t bx = col, by = row;
  // The search starts at the given pixel and looks for the brightest pixel within a radius kept
  // between 1 and the dialog maximum.
  image.BrightestNear(col, row, std::clamp(r, 1, kRadiusMax), true, bx, by);
  // With verification on, a brightest pixel that does not pass the star-shape test fails the
  // search.
  if (verify && !IsStarAt(image, bx, by, 7, 20, 1.2)) return false;
  // A disc narrower than the star pulls the centroid toward its brightest pixel by up to
  // half a pixel: the disc takes in at least 1.5 FWHM.
  const float background = image.LocalBackground(bx, by);
  const double fwhm = StarShapeAt(image, bx, by, background).FWHM;
  // Example: FWHM 3.1 gives 4.65, rounded up to 5; the cap is 30, and a non-finite FWHM gives 0 so
  // that the size-based minimum decides.
  const int32_t wide = std::isfinite(fwhm) ? int32_t(std::ceil(std::clamp(1.5 * fwhm, 0.0, 30.0))) : 0;
  // The disc radius is at least MeanDimension / 2000 + 2; for a mean dimension of 4000 that is 4,
  // so a star of FWHM 3.1 uses 5.
  image.CentroidNear(bx, by, background, std::max(image.MeanDimension() / 2000 + 2, wide), cx, cy);
  // A centroid that comes back non-finite fails the search.
  return std::isfinite(cx) && std::isfinite(cy);
}

// Every integer shift (i, j) within a fifth of the image's size is tried; the image patch at each
// point shifted by (i, j) is compared with the reference patch at that point, and the shift with
// the lowest total spread of the differences wins.
bool Correlate(const TBWImage& reference, const TBWImage& image, int32_t x1, int32_t y1,
               int32_t x2, int32_t y2, int32_t& tx, int32_t& ty) {
  constexpr int32_t kHalf = 6;  // 13 × 13 patches
  if (!reference.Data || !image.Data) return false;
  // The search works in the overlap of both planes, so every patch read lies inside both.
  const int32_t w = std::min(reference.Width, image.Width);
  const int32_t h = std::min(reference.Height, image.Height);
  auto inside = [&](int64_t x, int64_t y) {
    return x >= kHalf && y >= kHalf && x <= w - 1 - kHalf && y <= h - 1 - kHalf;
  };
  // Both points need a full 13 × 13 patch inside the overlap, or there is nothing to compare.
  if (!inside(x1, y1) || !inside(x2, y2)) return false;
  // Population standard deviation of image patch minus reference patch.
  auto spread = [&](int32_t x, int32_t y, int32_t i, int32_t j) {
    double s = 0, s2 = 0;
    for (int32_t v = -kHalf; v <= kHalf; ++v) {
      const float* r = reference.RowPointer(x - kHalf, y + v);
      const float* m = image.RowPointer(x + i - kHalf, y + j + v);
      for (int32_t u = 0; u <= 2 * kHalf; ++u) {
        const double d = double(m[u]) - r[u];
        s += d;
        s2 += d * d;
      }
    }
    constexpr double n = (2 * kHalf + 1) * (2 * kHalf + 1);
    const double mean = s / n;
    return std::sqrt(std::max(0.0, s2 / n - mean * mean));
  };
  constexpr double kNone = 1e29;
  double best = kNone;
  // Example: an image 1000 × 600 is searched over i in -200..200 and j in -120..120, that is 401 ×
  // 241 shifts.
  const int32_t mi = image.Width / 5, mj = image.Height / 5;
  for (int32_t j = -mj; j <= mj; ++j)
    for (int32_t i = -mi; i <= mi; ++i) {
      // The shifted patches must also lie inside the overlap; the sums are made in 64 bits so that
      // a large point cannot overflow.
      if (!inside(int64_t(x1) + i, int64_t(y1) + j) || !inside(int64_t(x2) + i, int64_t(y2) + j))
        continue;
      const double s1 = spread(x1, y1, i, j);
      // Spreads and the distance term are never negative, so a first spread already above the best
      // score cannot win and the second patch is not measured.
      if (s1 > best) continue;
      // The tiny distance term decides between otherwise equal scores in favour of the smaller
      // shift; (3, 4) adds 25e-6.
      const double score = s1 + spread(x2, y2, i, j) + (double(i) * i + double(j) * j) / 1e6;
      if (score <= best) {
        best = score;
        tx = i;
        ty = j;
      }
    }
  // No shift passed the rules (or every score was NaN): no answer rather than a zero shift.
  return best < kNone;
}

namespace {

// The column of the brightest feature along a 7-row strip centred on row cy over columns
// left..right: the strip summed across its rows, smoothed by a median of 5, its maximum,
// then the centroid within 5 columns of it above the profile's mean.
double SpectrumColumn(const TBWImage& plane, int32_t left, int32_t right, double cy) {
  // The profile spans the columns left..right inclusive.
  const int32_t n = right - left + 1;
  std::vector<double> profile(size_t(n), 0.0), smooth(static_cast<size_t>(n));
  for (int32_t c = 0; c < n; ++c) {
    double s = 0;
    // Each column sums seven rows read bilinearly at cy - 3 .. cy + 3, so a fractional centre row
    // is honoured.
    for (int32_t k = -3; k <= 3; ++k) s += plane.Bilinear(float(left + c), float(cy + k));
    profile[size_t(c)] = s;
  }
  for (int32_t c = 0; c < n; ++c) {
    // Insertion into a sorted window of at most five values.
    std::array<double, 5> win{};
    size_t m = 0;
    // At c = 0 the window covers columns 0..2, at c = 1 columns 0..3.
    for (int32_t k = std::max(0, c - 2); k <= std::min(n - 1, c + 2); ++k) {
      const double v = profile[size_t(k)];
      size_t i = m++;
      for (; i > 0 && win[i - 1] > v; --i) win[i] = win[i - 1];
      win[i] = v;
    }
    // An odd count takes the middle value; an even count, such as the four values at c = 1,
    // averages the two middle ones.
    smooth[size_t(c)] = m % 2 ? win[m / 2] : (win[m / 2 - 1] + win[m / 2]) / 2;
  }
  // The peak is the first column holding the greatest smoothed value.
  int32_t peak = 0;
  for (int32_t c = 1; c < n; ++c)
    if (smooth[size_t(c)] > smooth[size_t(peak)]) peak = c;
  // The mean is taken over the raw profile, not the smoothed one.
  double mean = 0;
  for (double v : profile) mean += v;
  mean /= n;
  double sw = 0, sx = 0;
  // Only columns within five of the peak and above the mean weigh in the centroid.
  for (int32_t c = std::max(0, peak - 5); c <= std::min(n - 1, peak + 5); ++c) {
    const double wgt = profile[size_t(c)] - mean;
    if (wgt > 0) {
      sw += wgt;
      sx += wgt * c;
    }
  }
  // With no column above the mean the peak column itself is used; the result is an absolute
  // column, offset by left.
  return left + (sw > 0 ? sx / sw : double(peak));
}

// The two corners are ordered, rounded and clipped into the plane; rounding fails for non-finite
// values.
bool CornerRect(const TBWImage& plane, double x1, double y1, double x2, double y2,
                TPixelRect& rect) {
  int32_t a, b, c, d;
  if (!TryRound(std::min(x1, x2), a) || !TryRound(std::max(x1, x2), c) ||
      !TryRound(std::min(y1, y2), b) || !TryRound(std::max(y1, y2), d))
    return false;
  rect = {std::max(a, 0), std::max(b, 0), std::min(c, plane.Width - 1),
          std::min(d, plane.Height - 1)};
  // The rectangle must also be at least two columns wide for the spectrum profile.
  return !rect.IsEmpty() && rect.Right > rect.Left;
}

}  // namespace

// The vertical shift is the difference of the rectangles' centroids; the horizontal shift compares
// the brightest feature along a strip through each centroid row.
bool AlignSpectrum(const TBWImage& reference, float refBackground, TBWImage& image, double x1,
                   double y1, double x2, double y2, float& tx, float& ty) {
  if (!reference.Data || !image.Data) return false;
  TPixelRect rr, ri;
  if (!CornerRect(reference, x1, y1, x2, y2, rr) || !CornerRect(image, x1, y1, x2, y2, ri))
    return false;
  double rx, ry, ix, iy;
  reference.CentroidIn(rr, refBackground, rx, ry);
  // The image's background is estimated here, the reference's once in PrepareReference.
  image.CentroidIn(ri, image.EstimateBackground(), ix, iy);
  const double dy = iy - ry;
  const double dx = SpectrumColumn(image, ri.Left, ri.Right, iy) -
                    SpectrumColumn(reference, rr.Left, rr.Right, ry);
  const double rw = rr.Right - rr.Left + 1, rh = rr.Top - rr.Bottom + 1;
  // Example: a rectangle 100 wide and 20 high accepts |dx| < 45 and |dy| < 8; the negated
  // comparisons also reject NaN shifts.
  if (!(std::fabs(dy) < 0.4 * rh) || !(std::fabs(dx) < 0.45 * rw)) return false;
  tx = float(dx);
  ty = float(dy);
  return true;
}

// ============================================================================ resampling

namespace {

// A chunk of output pixels: whether all of their four samples lie inside the source, then
// for such a chunk the top-left sample's index and the two weights, and the bilinear values
// of up to three planes. Written for the compiler to vectorize; built twice, for the base
// instruction set and for AVX2 (no FMA, so both give the same pixels).
[[gnu::always_inline]] inline bool AllInsideBody(const double* fxs, const double* fys,
                                                 int32_t n, double xmax, double ymax) {
  // Bitwise ANDs of integers rather than early exits keep the loop free of branches.
  int32_t inside = 1;
  for (int32_t x = 0; x < n; ++x)
    inside &= int32_t(fxs[x] >= 0) & int32_t(fys[x] >= 0) & int32_t(fxs[x] < xmax) &
              int32_t(fys[x] < ymax);
  return inside != 0;
}

[[gnu::always_inline]] inline void InsideWeightsBody(const double* fxs, const double* fys,
                                                     int32_t n, int32_t sw, int32_t* index,
                                                     float* wx, float* wy) {
  for (int32_t x = 0; x < n; ++x) {
    // The positions are known to be non-negative here, so truncation equals floor.
    const int32_t i = int32_t(fxs[x]), j = int32_t(fys[x]);
    // Row-major index of the top-left sample, shared by all planes of the same size.
    index[x] = i + j * sw;
    wx[x] = float(fxs[x] - i);
    wy[x] = float(fys[x] - j);
  }
}

// q points at the top-left sample and q[sw] at the one below it. Example: q[0] = 10, q[1] = 20, gx
// = 0.25 gives 12.5 on the top row.
[[gnu::always_inline]] inline float BilinearAt(const float* q, int32_t sw, float gx, float gy) {
  const float top = q[0] + gx * (q[1] - q[0]);
  const float bottom = q[sw] + gx * (q[sw + 1] - q[sw]);
  return top + gy * (bottom - top);
}

// The planes share the index and weights: one pass with all of them reads those once.
[[gnu::always_inline]] inline void InsideBilinearBody(const float* const* data, int32_t count,
                                                      int32_t sw, const int32_t* index,
                                                      const float* wx, const float* wy,
                                                      int32_t n, float* const* o) {
  // Colour images take this path, which reads each index and its weights once for all three
  // planes.
  if (count == 3) {
    const float *d0 = data[0], *d1 = data[1], *d2 = data[2];
    float *o0 = o[0], *o1 = o[1], *o2 = o[2];
    for (int32_t x = 0; x < n; ++x) {
      const int32_t k = index[x];
      const float gx = wx[x], gy = wy[x];
      o0[x] = BilinearAt(d0 + k, sw, gx, gy);
      o1[x] = BilinearAt(d1 + k, sw, gx, gy);
      o2[x] = BilinearAt(d2 + k, sw, gx, gy);
    }
    return;
  }
  for (int32_t p = 0; p < count; ++p) {
    const float* d = data[p];
    float* op = o[p];
    for (int32_t x = 0; x < n; ++x) op[x] = BilinearAt(d + index[x], sw, wx[x], wy[x]);
  }
}

// The three loop kernels compiled for one instruction set, picked once per resampling.
struct TResampleLoops {
  bool (*AllInside)(const double*, const double*, int32_t, double, double);
  void (*Weights)(const double*, const double*, int32_t, int32_t, int32_t*, float*, float*);
  void (*Bilinear)(const float* const*, int32_t, int32_t, const int32_t*, const float*,
                   const float*, int32_t, float* const*);
};

// Each instance wraps the always-inline bodies in functions carrying the given target attribute,
// so the same source is compiled for that instruction set, and gathers them in a table.
#define ORLU_RESAMPLE_INSTANCE(NAME, ATTR)                                                   \
  ATTR bool NAME##AllInside(const double* fx, const double* fy, int32_t n, double xmax,      \
                            double ymax) {                                                   \
    return AllInsideBody(fx, fy, n, xmax, ymax);                                             \
  }                                                                                          \
  ATTR void NAME##Weights(const double* fx, const double* fy, int32_t n, int32_t sw,         \
                          int32_t* index, float* wx, float* wy) {                            \
    InsideWeightsBody(fx, fy, n, sw, index, wx, wy);                                         \
  }                                                                                          \
  ATTR void NAME##Bilinear(const float* const* data, int32_t count, int32_t sw,              \
                           const int32_t* index, const float* wx, const float* wy,           \
                           int32_t n, float* const* o) {                                     \
    InsideBilinearBody(data, count, sw, index, wx, wy, n, o);                                \
  }                                                                                          \
  constexpr TResampleLoops k##NAME##Loops{NAME##AllInside, NAME##Weights, NAME##Bilinear};

// The instance with no attribute runs on any processor.
ORLU_RESAMPLE_INSTANCE(Base, )
#if defined(__x86_64__) || defined(__i386__)
#define ORLU_RESAMPLE_AVX2
ORLU_RESAMPLE_INSTANCE(Avx2, __attribute__((target("avx2"))))
#endif

const TResampleLoops& ResampleLoops() {
#ifdef ORLU_RESAMPLE_AVX2
  // The AVX2 loops are used only when the processor reports AVX2.
  if (CpuHasAvx2()) return kAvx2Loops;
#endif
  return kBaseLoops;
}

// One pass over the rows for every plane: each position and its weights are computed once.
// pos(y, x0, n, fx, fy) gives the source positions of output pixels x0 .. x0 + n - 1 of row
// y. The output is taken in tiles of a few rows by a few hundred columns, a band of rows per
// worker: consecutive output rows read nearly the same source lines, which a tile keeps in
// the first level cache (row by row, and rows alternating between workers, they came from
// the second or another core's cache). The output planes share one size, which may differ
// from the sources' (a frame of another image).
template <class Pos>
bool ResamplePlanes(const TBWImage* const* src, TBWImage* const* dst, int32_t count,
                    int32_t reportPlane, const TAlignRowReport& report, Pos&& rowPositions) {
  // Source and output sizes come from the first plane; every other plane must match them.
  const int32_t sw = src[0]->Width, sh = src[0]->Height;
  const int32_t w = dst[0]->Width, h = dst[0]->Height;
  for (int32_t p = 0; p < count; ++p)
    if (!src[p]->Data || !dst[p]->Data || !dst[p]->SameSize(*dst[0]) ||
        !src[p]->SameSize(*src[0]))
      return false;
  const TResampleLoops& loops = ResampleLoops();
  // Tiles of 256 columns by the rows of a 16-row band.
  constexpr int32_t kChunk = 256, kBand = 16;
  // Rounded up: a height of 1000 gives 63 bands, the last holding 8 rows.
  const int32_t bands = (h + kBand - 1) / kBand;
  // Once a report asks to stop, bands not yet started return at once; bands already running finish
  // their rows.
  std::atomic<bool> stop{false};
  ParallelRows(bands, 0, [&](int32_t band) {
    if (stop.load(std::memory_order_relaxed)) return;
    const int32_t y0 = band * kBand, y1 = std::min(y0 + kBand, h);
    // Positions in double: at thousands of pixels a float keeps only ~1e-3 px.
    alignas(64) double fxs[kChunk], fys[kChunk];
    // Per pixel, shared by the planes: the top-left sample's index and the two weights.
    alignas(64) int32_t index[kChunk];
    alignas(64) float wx[kChunk], wy[kChunk];
    // The fast path needs both neighbours of every sample, so positions must stay below the last
    // index.
    const double xmax = sw - 1, ymax = sh - 1;
    // Columns outer, rows inner: the rows of a band are done one tile at a time.
    for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
      const int32_t n = std::min(kChunk, w - x0);
      for (int32_t y = y0; y < y1; ++y) {
        rowPositions(y, x0, n, fxs, fys);
        // Three slots suffice because both public entry points reject more than three planes.
        const float* data[3];
        float* out[3];
        for (int32_t p = 0; p < count; ++p) {
          data[p] = src[p]->Data;
          // Output for this row starts at column x0.
          out[p] = dst[p]->RowPointer(0, y) + x0;
        }
        // A chunk wholly inside the source skips the per-pixel border checks.
        if (loops.AllInside(fxs, fys, n, xmax, ymax)) {
          loops.Weights(fxs, fys, n, sw, index, wx, wy);
          loops.Bilinear(data, count, sw, index, wx, wy, n, out);
          continue;
        }
        // Near the border: runs of inside pixels between runs of border ones.
        int32_t x = 0;
        while (x < n) {
          auto inside = [&](int32_t k) {
            return fxs[k] >= 0 && fys[k] >= 0 && fxs[k] < xmax && fys[k] < ymax;
          };
          int32_t e = x;
          if (inside(x)) {
            while (e < n && inside(e)) ++e;
            loops.Weights(fxs + x, fys + x, e - x, sw, index, wx, wy);
            float* runOut[3];
            for (int32_t p = 0; p < count; ++p) runOut[p] = out[p] + x;
            loops.Bilinear(data, count, sw, index, wx, wy, e - x, runOut);
          } else {
            while (e < n && !inside(e)) ++e;
            for (int32_t p = 0; p < count; ++p) {
              const TBWImage& s = *src[p];
              // Non-finite positions get the outside value directly; the rest go through the
              // border-aware read.
              for (int32_t k = x; k < e; ++k)
                out[p][k] = std::isfinite(fxs[k]) && std::isfinite(fys[k])
                                ? SampleAt(s.Data, sw, sh, s.OutsideValue,
                                           s.BilinearEdges != 0, fxs[k], fys[k])
                                : s.OutsideValue;
            }
          }
          x = e;
        }
      }
    }
    // Rows are reported only after the whole band is written; a false answer stops the remaining
    // bands.
    if (report)
      for (int32_t y = y0; y < y1; ++y)
        if (!report(reportPlane, y)) stop.store(true, std::memory_order_relaxed);
  });
  // False means a report asked to stop, not that the output is complete.
  return !stop.load();
}

}  // namespace

// Output pixel (x, y) reads the source at (c·x + s·y + Tx, -s·x + c·y + Ty). Example: c = 1, s =
// 0, Tx = 2.5 reads each pixel 2.5 columns further right.
bool RotoTranScalePlanes(const TBWImage* const* src, TBWImage* const* dst, int32_t count,
                         const TAlignResult& t, const TAlignRowReport& report) {
  if (count < 1 || count > 3) return false;
  const double c = t.C, s = t.S;
  return ResamplePlanes(src, dst, count, 0, report,
                        [&](int32_t y, int32_t x0, int32_t n, double* fx, double* fy) {
                          // The parts depending only on the row are computed once per chunk row.
                          const double ax = t.Tx + s * y, ay = t.Ty + c * y;
                          for (int32_t x = 0; x < n; ++x) {
                            fx[x] = ax + c * (x0 + x);
                            fy[x] = ay - s * (x0 + x);
                          }
                        });
}

// One plane; the report adapter replaces the plane number 0 with the caller's plane.
bool RotoTranScaleBW(const TBWImage& src, TBWImage& dst, const TAlignResult& t, int32_t plane,
                     const TAlignRowReport& report) {
  const TBWImage* s[1] = {&src};
  TBWImage* d[1] = {&dst};
  return RotoTranScalePlanes(s, d, 1, t,
                             report ? TAlignRowReport([&](int32_t, int32_t row) {
                               return report(plane, row);
                             })
                                    : TAlignRowReport());
}

bool DistorFilterPlanes(const TBWImage* const* src, TBWImage* const* dst, int32_t count,
                        const WarpPolynomial& px, const WarpPolynomial& py,
                        const TAlignRowReport& report) {
  if (count < 1 || count > 3) return false;
  // Cubic terms are used only when both polynomials are cubic; otherwise they are zeroed.
  const bool cubic = px.Cubic && py.Cubic;
  // When both are linear the quadratic terms are zeroed as well, so only the constant and
  // first-order terms remain.
  const bool linear = px.IsLinear() && py.IsLinear();
  std::array<float, 10> a{}, b{};
  for (size_t k = 0; k < 10; ++k) {
    a[k] = float(px.C[k]);
    b[k] = float(py.C[k]);
  }
  if (!cubic)
    for (size_t k = 6; k < 10; ++k) a[k] = b[k] = 0;
  if (linear)
    for (size_t k = 3; k < 6; ++k) a[k] = b[k] = 0;
  // X and Y are both multiplied by the polynomial's scale before evaluation, and the evaluation
  // runs in float.
  const float scale = float(WarpPolynomial::kScale);
  return ResamplePlanes(src, dst, count, 0, report, [&](int32_t y, int32_t x0, int32_t n,
                                                       double* fx, double* fy) {
    // The polynomials restricted to this row: cubics in X.
    const float Y = scale * float(y);
    // As read here, the coefficients are the terms 1, X, Y, X², Y², XY, X³, Y³, X²Y, XY²; grouping
    // them by powers of X gives a cubic in X per row, evaluated by Horner's rule.
    const float a0 = a[0] + Y * (a[2] + Y * (a[4] + Y * a[7]));
    const float a1 = a[1] + Y * (a[5] + Y * a[9]);
    const float a2 = a[3] + Y * a[8];
    const float a3 = a[6];
    const float b0 = b[0] + Y * (b[2] + Y * (b[4] + Y * b[7]));
    const float b1 = b[1] + Y * (b[5] + Y * b[9]);
    const float b2 = b[3] + Y * b[8];
    const float b3 = b[6];
    for (int32_t x = 0; x < n; ++x) {
      const float X = scale * float(x0 + x);
      fx[x] = a0 + X * (a1 + X * (a2 + X * a3));
      fy[x] = b0 + X * (b1 + X * (b2 + X * b3));
    }
  });
}

bool DistorFilterBW(const TBWImage& src, TBWImage& dst, const WarpPolynomial& px,
                    const WarpPolynomial& py, int32_t plane, const TAlignRowReport& report) {
  const TBWImage* s[1] = {&src};
  TBWImage* d[1] = {&dst};
  return DistorFilterPlanes(s, d, 1, px, py,
                            report ? TAlignRowReport([&](int32_t, int32_t row) {
                              return report(plane, row);
                            })
                                   : TAlignRowReport());
}

// ============================================================================ the aligner

struct TAligner::TReference {
  // -1 until a reference has been prepared.
  int32_t Method = -1;
  // Reference star centres for the one- and two-star methods.
  double Star1X = 0, Star1Y = 0, Star2X = 0, Star2Y = 0;
  // Copy owns the plane when one was cloned; otherwise Plane points at the caller's main plane,
  // which must then stay alive and unchanged until alignment is done.
  std::unique_ptr<TBWImage> Copy;
  const TBWImage* Plane = nullptr;
  // Background of the reference plane for the spectrum method.
  float Background = 0;
  // Whole-frame centroid for the planet method.
  double CentroidX = 0, CentroidY = 0;
  // The reference frame's size, given to the star matcher.
  int32_t Width = 0, Height = 0;
  // Stars of the reference for the star-pattern and star-shift methods.
  TStarList Stars;
};

TAligner::TAligner() = default;
TAligner::~TAligner() = default;

// Drops the prepared reference together with any plane copy it owns.
void TAligner::ReleaseReference() { Ref_.reset(); }

namespace {

// Methods 0 and 1 take their stars from reference and image by the same rule.
int32_t StarPatternCount(const TAlignSettings& s) {
  // Personalized settings use their own count; otherwise 50 stars for a polynomial fit and 30 for
  // a similarity.
  return s.Custom ? s.Stars : s.UsePolynomial() ? 50 : 30;
}

// The finder's centroids come from a small disc about the brightest pixel and lean towards
// it by up to about 0.2 px, more than a fit over many stars should keep. Each centroid is
// iterated over a disc of 1.5 FWHM centred on the current estimate, above the star's local
// background; a star whose centroid does not settle near where it was found keeps the
// finder's.
void RecentreStars(const TAImage& image, TStarList& list) {
  const int32_t w = image.Width(), h = image.Height();
  for (TStarItem& st : list.Items()) {
    // Stars without a known background or with a non-finite centre keep the finder's position.
    if (st.Background == kUnknownBackground || !std::isfinite(st.Xc) || !std::isfinite(st.Yc))
      continue;
    const double fwhm = std::isfinite(st.FWHM) ? double(st.FWHM) : 0;
    // Example: FWHM 4 gives a disc of radius 6; a missing FWHM gives the minimum of 2.
    const double r = std::clamp(1.5 * fwhm, 2.0, 15.0);
    const double bkg = st.Background;
    double xc = st.Xc, yc = st.Yc;
    bool settled = false;
    // At most 20 passes; each recentres the disc on the previous estimate.
    for (int32_t it = 0; it < 20 && !settled; ++it) {
      // The disc's bounding box is clipped to the image.
      const int32_t x0 = std::max(int32_t(std::ceil(xc - r)), 0);
      const int32_t x1 = std::min(int32_t(std::floor(xc + r)), w - 1);
      const int32_t y0 = std::max(int32_t(std::ceil(yc - r)), 0);
      const int32_t y1 = std::min(int32_t(std::floor(yc + r)), h - 1);
      double sw = 0, sx = 0, sy = 0;
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
          const double dx = x - xc, dy = y - yc;
          if (dx * dx + dy * dy > r * r) continue;
          const double v = double(image.Luminance(x, y)) - bkg;
          // Only pixels above the star's background weigh.
          if (v > 0) sw += v, sx += v * x, sy += v * y;
        }
      // A disc with nothing above the background ends the iteration, and the star keeps the
      // finder's centre.
      if (!(sw > 0)) break;
      const double nx = sx / sw, ny = sy / sw;
      // Settled when a pass moves the estimate by less than a thousandth of a pixel.
      settled = std::hypot(nx - xc, ny - yc) < 1e-3;
      xc = nx, yc = ny;
    }
    // Accepted only if it settled within a pixel of the finder's centre; otherwise the finder's
    // centre stays.
    if (settled && std::hypot(xc - st.Xc, yc - st.Yc) < 1) {
      st.Xc = float(xc);
      st.Yc = float(yc);
    }
  }
}

TStarList StarPatternList(const TAlignSettings& s, const TAImage& image) {
  // Personalized settings pass their FWHM and ADU limits; otherwise the finder's defaults; both
  // honour the landscape setting.
  TStarList list =
      s.Custom ? FindBrightStars(image, s.Stars, s.IgnoresLandscape(), s.FWHMax, s.FWHMin,
                                 s.ADUMax)
               : FindBrightStars(image, StarPatternCount(s), s.IgnoresLandscape(),
                                 kFinderDefault, kFinderDefault, kFinderDefault);
  RecentreStars(image, list);
  return list;
}

// The matched stars' RMS distance under x′ = fx (x, y), y′ = fy (x, y).
template <class Fx, class Fy>
void MeasurePairs(const std::vector<TStarPairPos>& pairs, Fx fx, Fy fy, TAlignResult& r) {
  double sum = 0;
  for (const TStarPairPos& p : pairs) {
    // The first position of each pair is mapped and compared with the second.
    const double dx = fx(p.XA, p.YA) - p.XB, dy = fy(p.XA, p.YA) - p.YB;
    sum += dx * dx + dy * dy;
  }
  r.Pairs = int32_t(pairs.size());
  // With no pairs the RMS is reported as 0.
  r.Rms = pairs.empty() ? 0 : std::sqrt(sum / double(pairs.size()));
}

// Measured with the float values already stored in the result, so the RMS matches what will be
// applied.
void MeasureSimilarity(const std::vector<TStarPairPos>& pairs, TAlignResult& r) {
  const double c = r.C, s = r.S, tx = r.Tx, ty = r.Ty;
  MeasurePairs(
      pairs, [&](double x, double y) { return c * x + s * y + tx; },
      [&](double x, double y) { return -s * x + c * y + ty; }, r);
}

// Every match is refined over all its pairs (RefineSimilarity): the matcher's own transform
// rests on two stars only.
bool AlignStarPattern(const TAlignSettings& s, const TStarList& refList, int32_t width,
                      int32_t height, const TAImage& image, TAlignResult& r) {
  // The image's stars are found by the same rule as the reference's.
  const TStarList list = StarPatternList(s, image);
  const int32_t count = StarPatternCount(s);
  // Without personalized settings up to double scale and any rotation are allowed.
  const double scale = s.Custom ? s.Scale : 2;
  const double rotation = s.Custom ? s.Rotation : 180;
  // The result is reset first, so a failed match leaves no values from an earlier image.
  r = TAlignResult{};
  if (s.MethodKind() == TAlignMethod::StarShift) {
    TSimilarityMatch m = MatchSimilarity(refList, list, width, height, scale, 1, 5, count);
    if (!m.Ok) return false;
    // The shift at the frame centre, where the matcher measured it; any rotation is ignored.
    RefineSimilarity(m, width / 2, height / 2);
    r.Tx = float(m.Tx);
    r.Ty = float(m.Ty);
    MeasureSimilarity(m.Pairs, r);
    return true;
  }
  // A refined similarity becomes the result, with the pairs' RMS under it.
  const auto takeSimilarity = [&](const TSimilarityMatch& m) {
    r.C = float(m.C);
    r.S = float(m.S);
    r.Tx = float(m.Tx);
    r.Ty = float(m.Ty);
    MeasureSimilarity(m.Pairs, r);
  };
  // Without a polynomial a similarity with the full rotation limit is matched and refined about
  // the origin.
  if (!s.UsePolynomial()) {
    TSimilarityMatch m = MatchSimilarity(refList, list, width, height, scale, 0, rotation, count);
    if (!m.Ok) return false;
    RefineSimilarity(m, 0, 0);
    takeSimilarity(m);
    return true;
  }
  // Order 0 means a linear fit (more than 40 personalized stars without distortions); otherwise
  // OrderIndex 0..2 gives orders 1..3.
  const int32_t order = s.Distortions ? std::clamp(s.OrderIndex, 0, 2) + 1 : 0;
  WarpPolynomial px, py;
  const TPolynomialMatch m =
      MatchPolynomial(refList, list, width, height, order, scale, rotation, count, px, py);
  // A score of 4.5 or less, or NaN, is no match.
  if (!(m.Score > 4.5)) return false;
  // An order-0 match is turned into a similarity: px gives the constant, C and S; from py only the
  // constant is taken.
  if (m.Order == 0) {
    // The similarity as two linear polynomials, refined like the others.
    TSimilarityMatch sm;
    sm.Pairs = m.Pairs;
    double c0, cx, cy;
    px.LinearPart(c0, cx, cy);
    sm.Tx = c0, sm.C = cx, sm.S = cy;
    py.LinearPart(c0, cx, cy);
    sm.Ty = c0;
    RefineSimilarity(sm, 0, 0);
    // Rebuilt from the refined similarity, so the polynomials and C, S, Tx, Ty describe the same
    // transform.
    px = WarpPolynomial::FromLinear(sm.Tx, sm.C, sm.S);
    py = WarpPolynomial::FromLinear(sm.Ty, -sm.S, sm.C);
    r.Px = px;
    r.Py = py;
    r.Order = 0;
    takeSimilarity(sm);
    return true;
  }
  // For a warp, C, S and the shift are the polynomials' linear parts; the RMS is measured with the
  // full polynomials.
  double c0, cx, cy;
  px.LinearPart(c0, cx, cy);
  r.Tx = float(c0);
  r.C = float(cx);
  r.S = float(cy);
  py.LinearPart(c0, cx, cy);
  r.Ty = float(c0);
  r.Px = px;
  r.Py = py;
  r.Order = m.Order;
  MeasurePairs(
      m.Pairs, [&](double x, double y) { return px.Value(x, y); },
      [&](double x, double y) { return py.Value(x, y); }, r);
  return true;
}

}  // namespace

// Any earlier reference is dropped first, so a failure leaves none prepared.
bool TAligner::PrepareReference(int32_t method, TAImage& reference, bool copyPlane) {
  Ref_.reset();
  if (method < 0 || method >= kAlignMethodCount) return false;
  auto ref = std::make_unique<TReference>();
  ref->Method = method;
  ref->Width = reference.Width();
  ref->Height = reference.Height();
  TBWImage& main = *reference.MainPlane;
  switch (TAlignMethod(method)) {
    case TAlignMethod::StarShift:
    case TAlignMethod::StarPattern:
      ref->Stars = StarPatternList(Settings, reference);
      break;
    // Star 2 is found first, then star 1 through the fallthrough; either failing fails the whole
    // preparation.
    case TAlignMethod::TwoStars:
      if (!FindAlignStar(reference, Settings.X2, Settings.Y2, Settings.VerifyStarShape,
                         Settings.R2, ref->Star2X, ref->Star2Y))
        return false;
      [[fallthrough]];
    case TAlignMethod::OneStar:
      if (!FindAlignStar(reference, Settings.X1, Settings.Y1, Settings.VerifyStarShape,
                         Settings.R1, ref->Star1X, ref->Star1Y))
        return false;
      break;
    case TAlignMethod::Correlation:
    case TAlignMethod::Spectrum:
      ref->Background = main.EstimateBackground();
      // Without a copy the reference keeps a pointer to the caller's main plane.
      if (copyPlane) {
        ref->Copy = main.Clone();
        // A failed clone is reported as an out-of-memory error rather than a false return.
        if (!ref->Copy) throw EOrluError(Tr("Out of memory"));
        ref->Plane = ref->Copy.get();
      } else {
        ref->Plane = &main;
      }
      break;
    case TAlignMethod::Planet:
      // The planet's reference is the whole plane's centroid above its estimated background.
      main.Centroid(main.EstimateBackground(), ref->CentroidX, ref->CentroidY);
      break;
  }
  // The reference is installed only once everything above has succeeded.
  Ref_ = std::move(ref);
  return true;
}

// Fills Result for the prepared method. Methods other than the star ones write only their own
// fields, so AlignImages clears Result before calling.
bool TAligner::AlignToReference(TAImage& image) {
  if (!Ref_) return false;
  const TReference& ref = *Ref_;
  TAlignResult& r = Result;
  TBWImage& main = *image.MainPlane;
  switch (TAlignMethod(ref.Method)) {
    case TAlignMethod::StarShift:
    case TAlignMethod::StarPattern:
      return AlignStarPattern(Settings, ref.Stars, ref.Width, ref.Height, image, r);
    case TAlignMethod::OneStar: {
      double x, y;
      if (!FindAlignStar(image, Settings.X1, Settings.Y1, Settings.VerifyStarShape, Settings.R1, x,
                         y))
        return false;
      // Example: image star at 12.347, reference at 10.0: 2.347 × 50 = 117.35 rounds to 117,
      // giving 2.34.
      r.Tx = RoundToFiftieth(x - ref.Star1X);
      r.Ty = RoundToFiftieth(y - ref.Star1Y);
      return true;
    }
    case TAlignMethod::TwoStars: {
      double x1, y1, x2, y2;
      if (!FindAlignStar(image, Settings.X1, Settings.Y1, Settings.VerifyStarShape, Settings.R1,
                         x1, y1) ||
          !FindAlignStar(image, Settings.X2, Settings.Y2, Settings.VerifyStarShape, Settings.R2,
                         x2, y2))
        return false;
      // The similarity carrying reference star 1 → 2 onto image star 1 → 2.
      const double ax = ref.Star1X - ref.Star2X, ay = ref.Star1Y - ref.Star2Y;
      const double bx = x1 - x2, by = y1 - y2;
      const double n = ax * ax + ay * ay;
      // Zero distance between the reference stars cannot fix a rotation.
      if (!(n > 0)) return false;  // both reference points found the same star
      // Solves b = (c·ax + s·ay, -s·ax + c·ay) for c and s. Example: a = (10, 0) and b = (0, -10)
      // give c = 0, s = 1.
      const double c = (ax * bx + ay * by) / n;
      const double s = (bx * ay - ax * by) / n;
      // k is the scale squared: about 1 % of scale change is allowed with shape verification,
      // about 1.5 % without.
      const double k = c * c + s * s;
      const bool ok = Settings.VerifyStarShape ? (k > 0.98 && k < 1.02) : (k > 0.97 && k < 1.03);
      if (!ok) return false;
      r.C = float(c);
      r.S = float(s);
      // The translation carries reference star 1 exactly onto image star 1.
      r.Tx = float(x1 - c * ref.Star1X - s * ref.Star1Y);
      r.Ty = float(y1 + s * ref.Star1X - c * ref.Star1Y);
      return true;
    }
    case TAlignMethod::Correlation: {
      // The shift starts at zero, and Correlate writes it only when a shift is found.
      int32_t x1, y1, x2, y2, tx = 0, ty = 0;
      // The settings' points are rounded to pixels; non-finite values fail.
      if (!TryRound(Settings.X1, x1) || !TryRound(Settings.Y1, y1) || !TryRound(Settings.X2, x2) ||
          !TryRound(Settings.Y2, y2))
        return false;
      if (!Correlate(*ref.Plane, main, x1, y1, x2, y2, tx, ty)) return false;
      r.Tx = float(tx);
      r.Ty = float(ty);
      return true;
    }
    case TAlignMethod::Planet: {
      double x, y;
      main.Centroid(main.EstimateBackground(), x, y);
      const float tx = RoundToFiftieth(x - ref.CentroidX), ty = RoundToFiftieth(y - ref.CentroidY);
      // A shift of 70 % of the frame or more, or a NaN shift, is rejected.
      if (!(std::fabs(tx) < 0.7f * float(main.Width)) || !(std::fabs(ty) < 0.7f * float(main.Height)))
        return false;
      r.Tx = tx;
      r.Ty = ty;
      return true;
    }
    case TAlignMethod::Spectrum:
      return AlignSpectrum(*ref.Plane, ref.Background, main, Settings.X1, Settings.Y1, Settings.X2,
                           Settings.Y2, r.Tx, r.Ty);
  }
  return false;
}

// The guard releases the reference on every exit, exceptions included; the reference plane is not
// copied because it is used only before returning.
bool TAligner::AlignImages(TAImage& image, TAImage& reference) {
  Result = TAlignResult{};
  struct TRelease {
    TAligner& A;
    ~TRelease() { A.ReleaseReference(); }
  } release{*this};
  if (!PrepareReference(Settings.Method, reference, false)) return false;
  return AlignToReference(image);
}

// True when the aligned frame keeps at least some of the image's pixels, including the fringe
// beyond them that bilinear reads still reach.
bool TAligner::KeepsImageInFrame(int32_t width, int32_t height) const {
  // The image's pixels, in the image's own coordinates, with the half-pixel fringe that the
  // bilinear reads still use.
  const std::array<std::array<double, 2>, 4> image{{{-1, -1}, {double(width), -1},
                                                     {double(width), double(height)},
                                                     {-1, double(height)}}};
  const double W = width - 1, H = height - 1;
  // A 65 × 65 grid of output positions is mapped; one landing inside the image's fringe is enough.
  if (Settings.UsePolynomial() && Result.Order > 0) {
    // A warp is not convex in general: sample the frame densely instead.
    constexpr int32_t kSteps = 64;
    for (int32_t j = 0; j <= kSteps; ++j)
      for (int32_t i = 0; i <= kSteps; ++i) {
        const double x = W * i / kSteps, y = H * j / kSteps;
        const double u = Result.Px.Value(x, y), v = Result.Py.Value(x, y);
        if (u > -1 && v > -1 && u < width && v < height) return true;
      }
    return false;
  }
  // For a similarity the output corners are mapped into image coordinates and the quadrilateral is
  // tested against the image's rectangle.
  const double c = Result.C, s = Result.S, tx = Result.Tx, ty = Result.Ty;
  std::array<std::array<double, 2>, 4> frame;
  const double corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
  for (size_t k = 0; k < 4; ++k) {
    const double x = corners[k][0], y = corners[k][1];
    frame[k] = {c * x + s * y + tx, -s * x + c * y + ty};
  }
  return ConvexOverlap(frame, image);
}

bool TAligner::ApplyAlignment(TAImage& image, const TAImage* source, bool fractional,
                              const TAlignRowReport& report) {
  const TAlignResult& t = Result;
  const int32_t w = image.Width();
  const bool poly = Settings.UsePolynomial();
  TBWImage* planes[3] = {image.MainPlane.get(), image.RedPlane.get(), image.BluePlane.get()};
  const int32_t count = image.IsColour() ? 3 : 1;
  // Nearly no rotation or scale: with w = 2000 that means |S| < 5e-5 and |1 - C| < 1e-4, so only
  // the shift is applied, whole or fractional.
  if (std::fabs(t.S) < 0.1f / float(w) && std::fabs(1 - t.C) < 0.2f / float(w) && !poly) {
    for (int32_t p = 0; p < count; ++p) planes[p]->Shift(-double(t.Tx), -double(t.Ty), !fractional);
    if (image.HasWcs) {
      // The reference pixel moves with the content, by the shift that was made.
      const double dx = fractional ? t.Tx : RoundHalfEven(t.Tx);
      const double dy = fractional ? t.Ty : RoundHalfEven(t.Ty);
      image.Wcs.CropWCS(dx, dy);
    }
    image.DropStaleWcsCards();
    return true;
  }
  // The source planes: the caller's copy while it still holds these pixels (no fresh
  // memory to fault in), else copies made here.
  const TBWImage* from[3] = {};
  std::unique_ptr<TBWImage> copies[3];
  // The caller's planes are used only from another image of the same size and colour.
  const bool reuse = source && source != &image && source->SameSize(image, true) &&
                     source->IsColour() == image.IsColour();
  const TBWImage* given[3] = {reuse ? source->MainPlane.get() : nullptr,
                              reuse ? source->RedPlane.get() : nullptr,
                              reuse ? source->BluePlane.get() : nullptr};
  for (int32_t p = 0; p < count; ++p) {
    // Each plane is reused only if its pixels still equal the image's own; otherwise it is cloned.
    if (given[p] && given[p]->Equals(*planes[p])) {
      from[p] = given[p];
      continue;
    }
    copies[p] = planes[p]->Clone();
    if (!copies[p]) throw EOrluError(Tr("Out of memory"));
    from[p] = copies[p].get();
  }
  // Order-0 polynomial matches go through the similarity path, using C, S, Tx, Ty.
  const bool warp = poly && t.Order > 0;
  const bool done = warp ? DistorFilterPlanes(from, planes, count, t.Px, t.Py, report)
                         : RotoTranScalePlanes(from, planes, count, t, report);
  if (!done) return false;
  if (warp) {
    // A warped image has no valid solution left; a similarity carries its solution along.
    image.HasWcs = 0;
  } else if (image.HasWcs) {
    image.Wcs.TransformWCS(image.Width(), image.Height(), t.C, t.S, t.Ty, t.Tx);
  }
  image.DropStaleWcsCards();
  return true;
}

// ============================================================================ history

std::array<double, 9> TAligner::HistoryParameters() const {
  // Every slot starts unset; parameter 1 is the method, stored one-based.
  std::array<double, 9> v;
  v.fill(kUnsetParam);
  const TAlignSettings& s = Settings;
  v[0] = s.Method + 1;
  switch (s.MethodKind()) {
    case TAlignMethod::StarShift:
    case TAlignMethod::StarPattern:
      if (s.Custom) {
        v[1] = s.Stars;
        v[2] = s.Rotation;
        v[3] = s.Scale;
        v[4] = s.ADUMax;
        v[5] = s.FWHMin;
        v[6] = s.FWHMax;
      }
      // Distortions and landscape change the result with or without personalized settings:
      // always recorded, so that a replay aligns the same way.
      v[7] = (s.OrderIndex + 1) * (s.Distortions ? 1 : 0);
      v[8] = s.IgnoreLandscape ? 1 : 0;
      break;
    case TAlignMethod::OneStar:
    case TAlignMethod::TwoStars:
    case TAlignMethod::Correlation:
    case TAlignMethod::Spectrum:
      v[1] = s.X1;
      v[2] = s.Y1;
      v[3] = s.R1;
      v[4] = s.X2;
      v[5] = s.Y2;
      v[6] = s.R2;
      // Shape verification is recorded only for methods numbered up to TwoStars.
      if (s.Method <= int32_t(TAlignMethod::TwoStars)) v[7] = s.VerifyStarShape ? 1 : 0;
      break;
    case TAlignMethod::Planet:
      break;
  }
  return v;
}

void TAligner::SetFromHistory(std::span<const double> values) {
  // Missing entries read as unset, so a shorter list keeps the current settings.
  auto at = [&](size_t i) { return i < values.size() ? values[i] : kUnsetParam; };
  TAlignSettings& s = Settings;
  s.FromHistory = true;
  // One-based, clamped to the methods and rounded; unset keeps the current method.
  if (Set(at(0))) s.Method = Round(std::clamp(at(0) - 1, 0.0, double(kAlignMethodCount - 1)));
  switch (s.MethodKind()) {
    case TAlignMethod::StarShift:
    case TAlignMethod::StarPattern:
      // Personalized settings are on exactly when the star count is present.
      s.Custom = Set(at(1));
      if (s.Custom) {
        s.Stars = Round(Clamped(at(1), 2, 100, s.Stars));
        if (Set(at(2))) s.Rotation = Clamped(at(2), 1, 180, s.Rotation);
        if (Set(at(3))) s.Scale = Clamped(at(3), 1, 50, s.Scale);
        if (Set(at(4))) s.ADUMax = Clamped(at(4), 1, 1e12, s.ADUMax);
        if (Set(at(5))) s.FWHMin = Clamped(at(5), 1, 10, s.FWHMin);
        if (Set(at(6))) s.FWHMax = Clamped(at(6), 2, 100, s.FWHMax);
      }
      if (Set(at(7))) {
        // Example: 2.4 turns distortions on with order index 1; 0 turns them off but keeps the
        // order index.
        s.Distortions = at(7) > 0.5;
        if (s.Distortions) s.OrderIndex = Round(std::clamp(at(7), 1.0, 3.0)) - 1;
      }
      if (Set(at(8))) s.IgnoreLandscape = at(8) > 0.5;
      break;
    case TAlignMethod::OneStar:
    case TAlignMethod::TwoStars:
    case TAlignMethod::Correlation:
    case TAlignMethod::Spectrum:
      // Coordinates are limited to ±1e6; radii to the dialog's limits.
      if (Set(at(1))) s.X1 = Clamped(at(1), -1e6, 1e6, s.X1);
      if (Set(at(2))) s.Y1 = Clamped(at(2), -1e6, 1e6, s.Y1);
      if (Set(at(3))) s.R1 = Round(Clamped(at(3), kRadiusMin, kRadiusMax, s.R1));
      if (Set(at(4))) s.X2 = Clamped(at(4), -1e6, 1e6, s.X2);
      if (Set(at(5))) s.Y2 = Clamped(at(5), -1e6, 1e6, s.Y2);
      if (Set(at(6))) s.R2 = Round(Clamped(at(6), kRadiusMin, kRadiusMax, s.R2));
      if (s.Method <= int32_t(TAlignMethod::TwoStars) && Set(at(7)))
        s.VerifyStarShape = at(7) > 0.5;
      break;
    case TAlignMethod::Planet:
      break;
  }
}

// ============================================================================ the step

namespace {

// "Coregister": p1 the star count (40 unset), p2 > 0.5 a third-order warp. The image takes
// the frame of the second image, whatever its size.
void RegisterCoregister(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocCoregister;
  op.Flags = kOpMovesPixels;
  op.SecondAnySize = true;
  op.Fields = {TParamField{"Stars", "", 40, 1, 3, 500, false},
               TParamField{"Third order", "", 0, 1, 0, 1, false}};
  op.MenuGroup = TMenuGroup::Geometry;
  op.Run = [](TFilterRun& run) {
    // Coregistration needs a second image as the reference frame.
    if (!run.Second) return TOpResult::Failed;
    TAImage& img = run.Image();
    // Read from the undo copy or a copy of its own: the image takes the new frame.
    std::unique_ptr<TAImage> own;
    // The run's source copy is read if there is one; otherwise a copy is made here and kept alive
    // by own.
    const TAImage* src = run.Source();
    if (!src) {
      own = img.NewLike(true, true);
      src = own.get();
    }
    std::atomic<bool> stopped{false};
    const bool ok = CoregisterImage(*src, run.Second->Image(), run.IntParam(1, 40),
                                    run.Param(2, 0) > 0.5, img,
                                    [&](int32_t plane, int32_t row) {
                                      // A refused row is recorded, so a stop by the user shows no
                                      // error message.
                                      if (run.ReportRow(plane, row)) return true;
                                      stopped = true;
                                      return false;
                                    });
    if (ok) return TOpResult::Done;
    if (!stopped && run.Ctx.Host) run.Ctx.Host->ShowError(Tr("Align"), AlignFailedText());
    return TOpResult::Failed;
  };
  registry.Register(std::move(op));
}

}  // namespace

bool CoregisterImage(const TAImage& image, const TAImage& reference, int32_t starCount,
                     bool cubic, TAImage& dst, const TAlignRowReport& report) {
  // In place is refused: dst is resized before the image is read.
  if (&image == &dst) return false;
  WarpPolynomial px, py;
  // cubic chooses a third-order fit, otherwise first order.
  if (!CoregisterByStars(image, reference, starCount, cubic ? 3 : 1, px, py)) return false;
  // The output takes the reference's size and the image's colour and float format.
  dst.SetSize(reference.Width(), reference.Height(), image.IsColour());
  dst.IsFloat = image.IsFloat;
  dst.SetOutsideValue(image.OutsideValue());
  // The image's solution described its old frame.
  dst.HasWcs = 0;
  dst.DropStaleWcsCards();
  const int32_t count = image.IsColour() ? 3 : 1;
  const TBWImage* src[3] = {image.MainPlane.get(), image.RedPlane.get(), image.BluePlane.get()};
  TBWImage* out[3] = {dst.MainPlane.get(), dst.RedPlane.get(), dst.BluePlane.get()};
  // The border behaviour of each plane is carried over to the output.
  for (int32_t p = 0; p < count; ++p) out[p]->BilinearEdges = src[p]->BilinearEdges;
  // The mask follows the pixels: each weight from the nearest source position, none outside.
  if (image.Mask->HasStorage()) {
    TAMask& mask = *dst.Mask;
    if (!mask.Allocate()) throw EOrluError(kOutOfMemoryText);
    const TAMask& from = *image.Mask;
    for (int32_t y = 0; y < dst.Height(); ++y)
      for (int32_t x = 0; x < dst.Width(); ++x) {
        // Nearest source pixel: floor(v + 0.5) turns 3.5 into 4 and -0.5 into 0.
        const double fx = std::floor(px.Value(x, y) + 0.5), fy = std::floor(py.Value(x, y) + 0.5);
        const bool inside = fx >= 0 && fy >= 0 && fx < from.Width && fy < from.Height;
        // Positions outside the source mask get weight 0.
        mask.SetWeight(x, y, inside ? from.Weight(int32_t(fx), int32_t(fy)) : 0);
      }
    mask.InvalidateBounds();
    mask.MarkChanged();
  }
  return DistorFilterPlanes(src, out, count, px, py, report);
}

void RegisterAlignOperations(TFilterRegistry& registry) {
  RegisterCoregister(registry);
  TFilterOperation op;
  op.Code = ocAlign;
  // The whole frame moves; the mask stays where it is.
  op.Flags = kOpMovesPixels;
  op.Fields = {TParamField{"Method", "", 6, 1, 1, kAlignMethodCount, false}};
  op.MenuGroup = TMenuGroup::Geometry;
  // Starts from the options, overlays any parameters already in the step and opens the dialog;
  // returns true when the dialog returns false, otherwise writes the chosen settings into the step
  // and returns false.
  op.AskChain = [](TIPFilter& step, TAstroDocument* doc, const TFilterContext& ctx) {
    TAligner a;
    a.Settings.FromOptions(ctx.Opts().Align);
    // Stored parameters are used only when the step already has parameter 1.
    if (step.HasParam(1)) {
      std::array<double, 9> v;
      for (size_t k = 0; k < v.size(); ++k) v[k] = step.GetParam(int32_t(k) + 1);
      a.SetFromHistory(v);
    }
    if (!ctx.Dialog->AskAlign(a.Settings, doc)) return true;
    const std::array<double, 9> v = a.HistoryParameters();
    for (size_t k = 0; k < v.size(); ++k) step.SetParam(int32_t(k) + 1, v[k]);
    return false;
  };
  op.Run = [](TFilterRun& run) {
    if (!run.Second) return TOpResult::Failed;
    TAImage& img = run.Image();
    auto fail = [&run](const std::string& text) {
      if (run.Ctx.Host) run.Ctx.Host->ShowError(Tr("Align"), text);
      return TOpResult::Failed;
    };
    TAligner aligner;
    aligner.Settings.FromOptions(run.Ctx.Opts().Align);
    std::array<double, 9> values;
    // All nine parameters are read; unset ones leave the option values in place.
    for (size_t k = 0; k < values.size(); ++k) values[k] = run.Step.GetParam(int32_t(k) + 1);
    aligner.SetFromHistory(values);
    if (!aligner.AlignImages(img, run.Second->Image())) return fail(AlignFailedText());
    // A frame that would hold none of the image's pixels is a wrong match, not an alignment.
    if (!aligner.KeepsImageInFrame(img.Width(), img.Height()))
      return fail(Tr("The alignment would move the image out of the reference frame"));
    const bool fractional = run.Ctx.Opts().Image.FractionalAlign;
    // A refused row ends the step as failed without an error message.
    if (!aligner.ApplyAlignment(img, run.Source(), fractional,
                                [&run](int32_t plane, int32_t row) {
          return run.ReportRow(plane, row);
        }))
      return TOpResult::Failed;
    // The entry holds the settings that were used, so a replay aligns the same way.
    const std::array<double, 9> used = aligner.HistoryParameters();
    for (size_t k = 0; k < used.size(); ++k) run.Step.SetParam(int32_t(k) + 1, used[k]);
    return TOpResult::Done;
  };
  registry.Register(std::move(op));
}

}  // namespace orlu
