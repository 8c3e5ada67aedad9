// Turns, rotation, binning, distortion removal and the image-level transforms that carry
// mask and world coordinates along with the pixels.
#include "processing/IPGeometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "wcs/ImaWCS.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"

namespace orlu {

// ---------------------------------------------------------------------------- sizes

bool SizeAccepted(int64_t w, int64_t h) {
  // Takes 64-bit sides so that sizes computed before narrowing, such as crop extents and rotated
  // bounding boxes, are checked while still exact. Zero, negative and over-limit sides are all
  // refused.
  return w >= 1 && h >= 1 && w <= TAImage::kMaxSide && h <= TAImage::kMaxSide;
}

// Only the two labels go through Tr; the limits are fixed text, and the two lines are joined by a
// carriage return.
std::string SizeRefusedText() {
  return Tr("Min size is") + ": 1 x 1" + "\r" + Tr("Max size is") + ": 30000 x 30000";
}

// Multiples of 90° take table values, so quarter turns give exactly 0 and ±1; the radian path
// would leave cos 90° as a tiny non-zero. This keeps RotatedSize and the rotation frame integral
// for quarter turns. NaN and infinities fail the isfinite test and go through std::cos and
// std::sin.
void CosSinDeg(double angleDeg, double& c, double& s) {
  const double q = angleDeg / 90.0;
  if (std::isfinite(q) && q == std::nearbyint(q)) {
    static constexpr double kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
    // Folds q into 0 .. 3 for either sign. −90° gives q = −1, fmod(−1, 4) = −1, plus 4 is 3, so k
    // = 3 (cos 0, sin −1); 450° gives k = 1.
    const int32_t k = int32_t(std::fmod(std::fmod(q, 4.0) + 4.0, 4.0));
    c = kCos[k];
    s = kSin[k];
    return;
  }
  const double t = angleDeg * (std::numbers::pi / 180.0);
  c = std::cos(t);
  s = std::sin(t);
}

// Takes the larger extent of the two turned corner diagonals. For 100 × 50 at 90° (c 0, s 1): w2 =
// max(50, 50) = 50 and h2 = max(100, 100) = 100. At 45° both come to max(106, 35) = 106.
void RotatedSize(int32_t w, int32_t h, double angleDeg, int64_t& w2, int64_t& h2) {
  double c, s;
  CosSinDeg(angleDeg, c, s);
  auto absRound = [](double v) { return std::llabs(Round64(v)); };
  w2 = std::max(absRound(w * c + h * s), absRound(w * c - h * s));
  h2 = std::max(absRound(h * c - w * s), absRound(h * c + w * s));
}

namespace {

// Runs fn(row) over the rows of one plane in parallel; stops handing out rows once a report
// refused. False when stopped.
template <class Fn>
bool PlaneRows(int32_t rows, int32_t plane, const TRowReport& report, Fn&& fn) {
  // Relaxed ordering is enough because the flag only stops rows not yet begun. Rows already
  // running still finish and report, so after a stop some later rows are written and others are
  // not.
  std::atomic<bool> stop{false};
  ParallelRows(rows, 0, [&](int32_t y) {
    if (stop.load(std::memory_order_relaxed)) return;
    fn(y);
    if (report && !report(plane, y)) stop.store(true, std::memory_order_relaxed);
  });
  return !stop.load();
}

}  // namespace

// ---------------------------------------------------------------------------- turns

bool Rotate90Plane(const TBWImage& src, TBWImage& dst, bool left, int32_t plane,
                   const TRowReport& report) {
  const int32_t w = src.Width, h = src.Height;
  // A size mismatch or a missing plane returns false, just as a stop does, and writes nothing.
  if (!src.Data || !dst.Data || dst.Width != h || dst.Height != w) return false;
  // Bands of 16 destination rows read 16 neighbouring source samples per source row.
  constexpr int32_t kBand = 16;
  // Splits the destination height into bands: 100 rows give 7 bands, the last holding rows 96 ..
  // 99. Each band is one parallel work item, so the stop flag is checked per band.
  const int32_t bands = (dst.Height + kBand - 1) / kBand;
  std::atomic<bool> stop{false};
  ParallelRows(bands, 0, [&](int32_t b) {
    if (stop.load(std::memory_order_relaxed)) return;
    const int32_t y0 = b * kBand, y1 = std::min(dst.Height, y0 + kBand);
    for (int32_t x = 0; x < dst.Width; ++x) {
      // Destination column x comes from a single source row, H − 1 − x for left and x for right.
      // Destination row y reads column y (left) or W − 1 − y (right), so a band's 16 reads are
      // adjacent.
      const float* srow = src.RowPointer(0, left ? h - 1 - x : x);
      for (int32_t y = y0; y < y1; ++y)
        dst.Data[x + int64_t(y) * dst.Width] = srow[left ? y : w - 1 - y];
    }
    // Each row of the finished band is reported, even after one of them refused. The refusal only
    // stops bands not yet begun.
    for (int32_t y = y0; y < y1; ++y)
      if (report && !report(plane, y)) stop.store(true, std::memory_order_relaxed);
  });
  return !stop.load();
}

// Each row precomputes the source position of its column 0 as (ax, ay), so a pixel costs two
// multiply-adds. That gives fx = px + c·(x − qx) + s·(y − qy) and fy = py − s·(x − qx) + c·(y −
// qy). A plane without data returns false, as a stop does.
bool RotatePlane(const TBWImage& src, TBWImage& dst, double c, double s, double px, double py,
                 double qx, double qy, int32_t plane, const TRowReport& report) {
  if (!src.Data || !dst.Data) return false;
  const int32_t w = src.Width, h = src.Height;
  const float outside = src.OutsideValue;
  const bool edges = src.BilinearEdges != 0;
  const float* data = src.Data;
  auto get = [&](int64_t i, int64_t j) -> float {
    return i >= 0 && i < w && j >= 0 && j < h ? data[i + j * w] : outside;
  };
  return PlaneRows(dst.Height, plane, report, [&](int32_t y) {
    float* o = dst.RowPointer(0, y);
    const double dy = y - qy;
    const double ax = px - c * qx + s * dy, ay = py + s * qx + c * dy;
    for (int32_t x = 0; x < dst.Width; ++x) {
      const double fx = ax + c * x, fy = ay - s * x;
      // The test is strictly below w − 1 and h − 1 so that p[1], p[w] and p[w + 1] exist. A
      // position exactly on the last column or row takes the edge branch, or the outside value
      // when BilinearEdges is off.
      if (fx >= 0 && fy >= 0 && fx < w - 1 && fy < h - 1) {
        // fx and fy are non-negative here, so truncation equals floor.
        const int32_t i = int32_t(fx), j = int32_t(fy);
        const float gx = float(fx - i), gy = float(fy - j), dx = 1.0f - gx, dyw = 1.0f - gy;
        const float* p = data + i + int64_t(j) * w;
        o[x] = dx * dyw * p[0] + gx * dyw * p[1] + dx * gy * p[w] + gx * gy * p[w + 1];
      } else if (edges && fx > -1 && fy > -1 && fx < w && fy < h) {
        // Next to the border: samples beyond it count as the outside value.
        const double fi = std::floor(fx), fj = std::floor(fy);
        // These positions lie within one pixel beyond the border. floor is used because fx may lie
        // in (−1, 0), where truncation would give 0 instead of −1.
        const int64_t i = int64_t(fi), j = int64_t(fj);
        const float gx = float(fx - fi), gy = float(fy - fj), dx = 1.0f - gx, dyw = 1.0f - gy;
        o[x] = dx * dyw * get(i, j) + gx * dyw * get(i + 1, j) + dx * gy * get(i, j + 1) +
               gx * gy * get(i + 1, j + 1);
      } else {
        o[x] = outside;
      }
    }
  });
}

// ---------------------------------------------------------------------------- binning

int32_t BinningFactor(double value) {
  // Non-finite values give 1, the 1.5 binning. The inner clamp keeps Round's argument in range.
  // Subtracting 0.1 makes halves go down: 2.5 becomes 2.4 and so 2, 1.5 gives 1, and 9 or more is
  // held at 8.
  if (!std::isfinite(value)) return 1;
  return std::clamp(Round(std::clamp(value - 0.1, -1e6, 1e6)), 1, 8);
}

// Factor 1, and anything below it, means the 1.5 binning; this divisor is also used by
// BinnedPosition and the world-coordinate scaling.
double BinningScale(int32_t factor) { return factor <= 1 ? 1.5 : double(factor); }

void BinnedSize(int32_t w, int32_t h, int32_t factor, int32_t& w2, int32_t& h2) {
  // The 1.5 binning maps each 3 × 3 block to 2 × 2, so the size is 2/3 truncated, computed in 64
  // bits: 100 × 50 gives 66 × 33, and 101 gives 67. Integer factors drop the remainder, so 100 / 3
  // = 33 leaves the last column unused.
  if (factor <= 1) {
    w2 = int32_t(2 * int64_t(w) / 3);
    h2 = int32_t(2 * int64_t(h) / 3);
  } else {
    w2 = w / factor;
    h2 = h / factor;
  }
}

namespace {

// The 1.5 × 1.5 weights on the 3 × 3 block (row order, bottom row first) for the four
// outputs of a 2 × 2 destination block: each weights its nearest source corner 4, the two
// samples beside that corner 2 and the centre 1.
constexpr float kBin15[4][9] = {
    {4, 2, 0, 2, 1, 0, 0, 0, 0},  // lower left
    {0, 2, 4, 0, 1, 2, 0, 0, 0},  // lower right
    {0, 0, 0, 2, 1, 0, 4, 2, 0},  // upper left
    {0, 0, 0, 0, 1, 2, 0, 2, 4},  // upper right
};

// Destination (x, y) of a 1.5 binning as Σ k·sample over the block of source corner
// (3·(x div 2), 3·(y div 2)), summed in row order; every destination pixel is computed on
// its own, so an odd destination size still gets its last column and row.
template <class T, class Acc>
Acc Bin15At(const T* data, int32_t w, int32_t h, int32_t x, int32_t y) {
  // Parity picks the kernel row as index (y & 1)·2 + (x & 1). For example, x = 5, y = 2 gives 1
  // (lower right) on the block at column 6, row 3. The weights sum to 9, which BinPlane and
  // BinMask divide by.
  const float* k = kBin15[(y & 1) * 2 + (x & 1)];
  const int64_t c0 = 3 * int64_t(x / 2), r0 = 3 * int64_t(y / 2);
  Acc s = 0;
  // When the whole block is inside, samples are read directly. Zero weights are skipped in both
  // branches, so the additions come in the same order and the two paths agree to the bit.
  if (c0 + 2 < w && r0 + 2 < h) {
    const T* p = data + c0 + r0 * w;
    for (int dy = 0; dy < 3; ++dy, p += w)
      for (int dx = 0; dx < 3; ++dx)
        if (k[dy * 3 + dx] != 0) s += Acc(k[dy * 3 + dx]) * Acc(p[dx]);
    return s;
  }
  // Only a block that runs past the right or lower edge comes here, which happens for odd
  // destination sizes. w = 101 gives w2 = 67, and x = 66 starts at column 99, so column 101 is
  // read through MirrorIndex.
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx)
      if (k[dy * 3 + dx] != 0)
        s += Acc(k[dy * 3 + dx]) * Acc(data[MirrorIndex(c0 + dx, w) + int64_t(MirrorIndex(r0 + dy, h)) * w]);
  return s;
}

}  // namespace

bool BinPlane(const TBWImage& src, TBWImage& dst, int32_t factor, bool average, int32_t plane,
              const TRowReport& report) {
  int32_t w2, h2;
  BinnedSize(src.Width, src.Height, factor, w2, h2);
  if (!src.Data || !dst.Data || dst.Width != w2 || dst.Height != h2 || w2 < 1 || h2 < 1)
    return false;
  const int32_t w = src.Width, h = src.Height;
  if (factor <= 1) {
    // The 4-2-2-1 weights sum to 9, so average divides by 9. The sum form multiplies by 0.25,
    // which gives 9/4 = 2.25, the area of a 1.5 × 1.5 pixel in source pixels.
    const float scale = average ? 1.0f / 9.0f : 0.25f;
    return PlaneRows(h2, plane, report, [&](int32_t y) {
      float* o = dst.RowPointer(0, y);
      int32_t x0 = 0;
      const int64_t r0 = 3 * int64_t(y / 2);
      // Rows whose 3 × 3 blocks lie inside take the fast loop. Rows at the lower edge of an odd
      // height go wholly through Bin15At.
      if (r0 + 2 < h) {
        // Inside: the corner row A and the middle row B, summed in the row order of Bin15At.
        const bool upper = (y & 1) != 0;
        // Odd destination rows are the upper outputs, whose corner row is the block's top (r0 +
        // 2). The middle row r0 + 1 serves both.
        const float* a = src.RowPointer(0, int32_t(upper ? r0 + 2 : r0));
        const float* b = src.RowPointer(0, int32_t(r0 + 1));
        // Each pair j produces outputs 2j and 2j + 1 from source columns 3j .. 3j + 2, and the
        // count stops before a block would pass the right edge. With w = 101 and w2 = 67 that is
        // min(34, 33) = 33 pairs for columns 0 .. 65, and column 66 falls to Bin15At below.
        const int32_t pairs = std::min((w2 + 1) / 2, w / 3);
        for (int32_t j = 0; j < pairs; ++j) {
          const float* p = a + 3 * j;
          const float* q = b + 3 * j;
          // The bracketing reproduces Bin15At's summation order: lower row first, left to right,
          // zero weights skipped. Fast and fallback pixels therefore round identically.
          const float l = upper ? ((2 * q[0] + q[1]) + 4 * p[0]) + 2 * p[1]
                                : ((4 * p[0] + 2 * p[1]) + 2 * q[0]) + q[1];
          const float r = upper ? ((q[1] + 2 * q[2]) + 2 * p[1]) + 4 * p[2]
                                : ((2 * p[1] + 4 * p[2]) + q[1]) + 2 * q[2];
          o[2 * j] = l * scale;
          if (2 * j + 1 < w2) o[2 * j + 1] = r * scale;
        }
        x0 = std::min(w2, 2 * pairs);
      }
      for (int32_t x = x0; x < w2; ++x) o[x] = Bin15At<float, float>(src.Data, w, h, x, y) * scale;
    });
  }
  const int32_t f = factor;
  // Integer factors give the f × f sum, or its mean when average is set; the sums run in double.
  const double scale = average ? 1.0 / (double(f) * f) : 1.0;
  return PlaneRows(h2, plane, report, [&](int32_t y) {
    float* o = dst.RowPointer(0, y);
    // Source rows beyond f·h2 and columns beyond f·w2 are never read; with h = 101 and f = 2, row
    // 100 is dropped.
    const float* a = src.RowPointer(0, f * y);
    // Factor 2 unrolls the 2 × 2 sum; ResizeImage reaches this path for exact halving.
    if (f == 2) {
      const float* b = a + w;
      for (int32_t x = 0; x < w2; ++x)
        o[x] = float((double(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * scale);
      return;
    }
    for (int32_t x = 0; x < w2; ++x) {
      double s = 0;
      for (int32_t r = 0; r < f; ++r) {
        const float* p = a + int64_t(r) * w + int64_t(f) * x;
        for (int32_t c = 0; c < f; ++c) s += p[c];
      }
      o[x] = float(s * scale);
    }
  });
}

// The size is set before the storage test so that dst always matches the planes' binned size. A
// source without weights releases dst's and succeeds.
bool BinMask(const TAMask& src, TAMask& dst, int32_t factor) {
  int32_t w2, h2;
  BinnedSize(src.Width, src.Height, factor, w2, h2);
  dst.SetSize(w2, h2);
  if (!src.HasStorage()) {
    dst.Release();
    return true;
  }
  // Storage failure returns false, which the image calls turn into an out-of-memory error.
  if (!dst.EnsureStorage()) return false;
  const uint16_t* s = src.Weights();
  uint16_t* d = dst.Weights();
  const int32_t w = src.Width, h = src.Height, f = factor;
  ParallelRows(h2, 0, [&](int32_t y) {
    uint16_t* o = d + int64_t(y) * w2;
    for (int32_t x = 0; x < w2; ++x) {
      double v;
      // The 1.5 binning divides the 9-weight kernel sum by 9, and integer factors take the plain
      // mean. The result is rounded and held in 0 .. 65535.
      if (f <= 1) {
        v = Bin15At<uint16_t, double>(s, w, h, x, y) / 9.0;
      } else {
        v = 0;
        for (int32_t r = 0; r < f; ++r)
          for (int32_t c = 0; c < f; ++c) v += s[int64_t(f) * x + c + (int64_t(f) * y + r) * w];
        v /= double(f) * f;
      }
      o[x] = uint16_t(std::clamp(Round(v), 0, 65535));
    }
  });
  // Weights were rewritten, so the mask's cached bounds are dropped.
  dst.InvalidateBounds();
  return true;
}

// ---------------------------------------------------------------------------- distortion

bool CorrectDistortionPlane(const TBWImage& src, TBWImage& dst, const TWcs& wcs, int32_t plane,
                            const TRowReport& report) {
  // Offsets are taken from the reference pixel (X0, Y0), where the SIP polynomials are evaluated.
  if (!src.Data || !dst.Data || !src.SameSize(dst)) return false;
  const float outside = src.OutsideValue;
  return PlaneRows(dst.Height, plane, report, [&](int32_t y) {
    float* o = dst.RowPointer(0, y);
    const double v = y - wcs.Y0;
    for (int32_t x = 0; x < dst.Width; ++x) {
      const double u = x - wcs.X0;
      double up = u, vp = v;
      // Solves u = u′ + A(u′, v′) and v = v′ + B(u′, v′) by fixed-point steps, where the v′ step
      // already uses the new u′. There are always five steps with no convergence test, so the cost
      // per pixel is fixed. A correction over 1000 pixels on either axis counts as diverged.
      for (int it = 0; it < 5; ++it) {
        up = u - wcs.SipA.Value(up, vp);
        vp = v - wcs.SipB.Value(up, vp);
      }
      // A diverging inversion lands nowhere: the outside value, not a wild position.
      if (!std::isfinite(up) || !std::isfinite(vp) || std::fabs(up - u) > 1000 ||
          std::fabs(vp - v) > 1000) {
        o[x] = outside;
        continue;
      }
      // The position found is read bilinearly from the source, back in absolute pixel coordinates.
      o[x] = src.Bilinear(float(wcs.X0 + up), float(wcs.Y0 + vp));
    }
  });
}

// ---------------------------------------------------------------------------- noise

// Var(u + 15u³) for u uniform in [−0.5, 0.5) is 1/12 + 30/80 + 225/448; three terms.
const double kShapedNoiseScale = 1.0 / std::sqrt(3.0 * (1.0 / 12 + 30.0 / 80 + 225.0 / 448));

// Sums three independent shaped uniform draws. The state advances three times per call, so one
// starting state gives one reproducible sequence.
double ShapedNoise(uint64_t& state) {
  double n = 0;
  for (int k = 0; k < 3; ++k) {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // z >> 11 keeps 53 bits, which a double holds exactly. Multiplying by the reciprocal of 2⁵³
    // gives [0, 1), and the shift makes it [−0.5, 0.5).
    const double a = double(z >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    n += a + 15 * a * a * a;
  }
  return n * kShapedNoiseScale;
}

// ---------------------------------------------------------------------------- images

namespace {

// dst at w × h with src's colour kind, outside value and solution.
void SizeLike(const TAImage& src, TAImage& dst, int32_t w, int32_t h) {
  // The size is checked before dst is touched, so a refused size leaves dst as it was. The world
  // solution is copied only between distinct images.
  if (!SizeAccepted(w, h)) throw EOrluError(SizeRefusedText());
  dst.SetSize(w, h, src.IsColour());
  dst.SetOutsideValue(src.OutsideValue());
  if (&src != &dst) {
    dst.Wcs = src.Wcs;
    dst.HasWcs = src.HasWcs;
  }
}

// Plane index 0, 1, 2 is main, red, blue, the numbering the row reports use. There are three
// planes only when both images are colour. The first plane that returns false ends the loop, and
// later planes are not written.
template <class F>
bool EachPlane(const TAImage& src, TAImage& dst, F&& f) {
  const TBWImage* s[3] = {src.MainPlane.get(), src.RedPlane.get(), src.BluePlane.get()};
  TBWImage* d[3] = {dst.MainPlane.get(), dst.RedPlane.get(), dst.BluePlane.get()};
  const int32_t n = src.IsColour() && dst.IsColour() ? 3 : 1;
  for (int32_t p = 0; p < n; ++p)
    if (!f(*s[p], *d[p], p)) return false;
  return true;
}

void MaskOrThrow(bool ok) {
  if (!ok) throw EOrluError(kOutOfMemoryText);
}

}  // namespace

// dst is H × W. A stop returns before the mask and world solution are touched, leaving dst with
// partial planes. The mask is turned only when the source has weights, and a failed turn throws.
bool Rotate90Image(const TAImage& src, TAImage& dst, bool left, const TRowReport& report) {
  const int32_t w = src.Width(), h = src.Height();
  SizeLike(src, dst, h, w);
  if (!EachPlane(src, dst, [&](const TBWImage& s, TBWImage& d, int32_t p) {
        return Rotate90Plane(s, d, left, p, report);
      }))
    return false;
  if (src.Mask->HasStorage()) {
    MaskOrThrow(dst.Mask->Rotate90(*src.Mask, left));
    dst.Mask->MarkChanged();
  }
  // old = R·new + t: left reads source (y', H − 1 − x'), right (W − 1 − y', x').
  if (dst.HasWcs) dst.Wcs.RotateWCS(left ? 90 : -90, left ? h - 1 : 0, left ? 0 : w - 1);
  dst.DropStaleWcsCards();
  return true;
}

// Inverts old = p + R·(new − q) as new = q + Rᵀ·(old − p), with Rᵀ = [[C, −S], [S, C]].
void TRotationFrame::ToNew(double& x, double& y) const {
  const double dx = x - Px, dy = y - Py;
  x = Qx + C * dx - S * dy;
  y = Qy + S * dx + C * dy;
}

// With keepSize false the pivot is always the source centre and the result is centred in the
// bounding box; px and py are ignored. With keepSize true the size and pivot are kept, and (−1,
// −1) means the centre. When the size is unchanged q = p, so the pivot stays where it was. For
// example, 100 × 50 at 90° with keepSize false gives 50 × 100, p = (49.5, 24.5) and q = (24.5,
// 49.5).
TRotationFrame RotationFrame(int32_t w, int32_t h, double angleDeg, bool keepSize, double px,
                             double py) {
  TRotationFrame f;
  CosSinDeg(angleDeg, f.C, f.S);
  f.Width = w;
  f.Height = h;
  if (keepSize) {
    if (px == -1 && py == -1) {
      px = (w - 1) / 2.0;
      py = (h - 1) / 2.0;
    }
  } else {
    RotatedSize(w, h, angleDeg, f.Width, f.Height);
    px = (w - 1) / 2.0;
    py = (h - 1) / 2.0;
  }
  const bool same = f.Width == w && f.Height == h;
  f.Px = px;
  f.Py = py;
  f.Qx = same ? px : (double(f.Width) - 1) / 2.0;
  f.Qy = same ? py : (double(f.Height) - 1) / 2.0;
  return f;
}

// Left maps (x, y) to (h − 1 − y, x) and right maps it to (y, w − 1 − x), the same mapping
// Rotate90Plane applies. For w = 4, h = 3, left sends (0, 0) to (2, 0).
void Rotate90Position(int32_t w, int32_t h, bool left, double& x, double& y) {
  const double ox = x, oy = y;
  x = left ? h - 1 - oy : oy;
  y = left ? ox : w - 1 - ox;
}

// With factor 2, source 0.5 (the centre of the first 2 × 2 block) maps to 0. With factor 1 (scale
// 1.5), source 0.25 maps to 0.
void BinnedPosition(int32_t factor, double& x, double& y) {
  const double f = BinningScale(factor);
  x = (x - (f - 1) / 2) / f;
  y = (y - (f - 1) / 2) / f;
}

// The frame's pivot replaces px and py, so planes, mask and world solution all use the same one.
// The world solution receives old = R·new + t with t = p − R·q, passed as its y and then x part.
bool RotateImage(const TAImage& src, TAImage& dst, double angleDeg, bool keepSize, double px,
                 double py, const TRowReport& report) {
  const TRotationFrame fr = RotationFrame(src.Width(), src.Height(), angleDeg, keepSize, px, py);
  if (!SizeAccepted(fr.Width, fr.Height)) throw EOrluError(SizeRefusedText());
  const double c = fr.C, s = fr.S, qx = fr.Qx, qy = fr.Qy;
  px = fr.Px;
  py = fr.Py;
  const int64_t w2 = fr.Width, h2 = fr.Height;
  SizeLike(src, dst, int32_t(w2), int32_t(h2));
  if (!EachPlane(src, dst, [&](const TBWImage& sp, TBWImage& dp, int32_t p) {
        return RotatePlane(sp, dp, c, s, px, py, qx, qy, p, report);
      }))
    return false;
  if (src.Mask->HasStorage()) {
    MaskOrThrow(dst.Mask->RotateBy(*src.Mask, angleDeg, px, py));
    dst.Mask->MarkChanged();
  }
  // old = R·(new − q) + p.
  if (dst.HasWcs)
    dst.Wcs.TransformWCS(int32_t(w2), int32_t(h2), c, s, py - (-s * qx + c * qy),
                         px - (c * qx + s * qy));
  dst.DropStaleWcsCards();
  return true;
}

// The requested size is checked first. An exact halving is done by 2 × 2 average binning, which
// sizes dst itself. cap is the view's high bound held to 1e15 so it fits a float. The world
// solution is scaled by W′/W and H′/H with no offset, matching the x·W/W′ sampling.
bool ResizeImage(const TAImage& src, TAImage& dst, const TResizeRequest& request,
                 const TRowReport& report) {
  const int32_t w = src.Width(), h = src.Height();
  if (!SizeAccepted(request.Width, request.Height)) throw EOrluError(SizeRefusedText());
  if (ResizeIsBinning(w, h, request)) return BinImage(src, dst, 2, true, report);
  SizeLike(src, dst, request.Width, request.Height);
  const float cap = float(std::min<double>(src.Visu.High, 1e15));
  if (!EachPlane(src, dst, [&](const TBWImage& s, TBWImage& d, int32_t p) {
        return ResizePlane(s, d, request, cap, p, report);
      }))
    return false;
  if (src.Mask->HasStorage()) {
    MaskOrThrow(src.Mask->CopyResized(*dst.Mask));
    dst.Mask->MarkChanged();
  }
  if (dst.HasWcs)
    dst.Wcs.ScaleWCS(request.Width, request.Height, 0, 0, double(request.Height) / h,
                     double(request.Width) / w);
  dst.DropStaleWcsCards();
  return true;
}

// Out-of-range factors are clamped to 1 .. 8 rather than refused. A result under 1 × 1, for
// example a 5-pixel-wide image at factor 8, throws the size text.
bool BinImage(const TAImage& src, TAImage& dst, int32_t factor, bool average,
              const TRowReport& report) {
  factor = std::clamp(factor, 1, 8);
  int32_t w2, h2;
  BinnedSize(src.Width(), src.Height(), factor, w2, h2);
  if (!SizeAccepted(w2, h2)) throw EOrluError(SizeRefusedText());
  SizeLike(src, dst, w2, h2);
  if (!EachPlane(src, dst, [&](const TBWImage& s, TBWImage& d, int32_t p) {
        return BinPlane(s, d, factor, average, p, report);
      }))
    return false;
  if (src.Mask->HasStorage()) {
    MaskOrThrow(BinMask(*src.Mask, *dst.Mask, factor));
    dst.Mask->MarkChanged();
  }
  // Destination pixel centres sit at f·x + (f − 1)/2 of the source.
  const double f = BinningScale(factor);
  if (dst.HasWcs) dst.Wcs.ScaleWCS(w2, h2, (f - 1) / 2, (f - 1) / 2, 1 / f, 1 / f);
  dst.DropStaleWcsCards();
  return true;
}

// Corners may come in either order: (10, 0)–(3, 4) becomes columns 3 .. 10, 8 wide. Width and
// height are formed in 64 bits so that extreme corners cannot overflow before the check. There is
// no row report and no stop.
bool CropImage(const TAImage& src, TAImage& dst, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const int64_t w2 = int64_t(x2) - x1 + 1, h2 = int64_t(y2) - y1 + 1;
  if (!SizeAccepted(w2, h2)) throw EOrluError(SizeRefusedText());
  SizeLike(src, dst, int32_t(w2), int32_t(h2));
  src.ExtractTo(dst, x1, y1, false);
  if (dst.Mask->HasStorage()) dst.Mask->MarkChanged();
  if (dst.HasWcs) dst.Wcs.CropWCS(x1, y1);
  dst.DropStaleWcsCards();
  return true;
}

// Without a world solution or SIP terms there is nothing to undo, and dst is left as it is. dst is
// resized only when its size differs.
bool CorrectDistortionImage(const TAImage& src, TAImage& dst, const TRowReport& report) {
  if (!src.HasWcs || !src.Wcs.HasSIP) return true;
  if (!src.SameSize(dst, true)) SizeLike(src, dst, src.Width(), src.Height());
  // The planes read this copy, while dst's solution is rebuilt from it afterwards.
  const TWcs wcs = src.Wcs;
  if (!EachPlane(src, dst, [&](const TBWImage& s, TBWImage& d, int32_t p) {
        return CorrectDistortionPlane(s, d, wcs, p, report);
      }))
    return false;
  // The linear solution now describes the corrected pixels.
  dst.Wcs = wcs;
  dst.HasWcs = 1;
  // Both forward and inverse polynomials are cleared, so the removed distortion is not applied
  // again; the mask is not resampled.
  dst.Wcs.SipA = dst.Wcs.SipB = dst.Wcs.SipAP = dst.Wcs.SipBP = TSipPolynomial{};
  dst.Wcs.HasSIP = dst.Wcs.HasInverseSIP = false;
  return true;
}

}  // namespace orlu
