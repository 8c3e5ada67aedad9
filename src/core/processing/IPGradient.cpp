/*
 * Edge, gradient and background filters on image planes, each registered under its filter code at
 * the end. A Run function reads source planes from a TFilterRun and often builds a scratch plane
 * row by row in parallel (EveryRow, which reports each row). It then writes the target through
 * ProcessRows, so a stop anywhere ends the run with TOpResult::Failed. Gradient removal either
 * fits models from window levels (WindowLevel feeding the linear and vignetting fits) or builds an
 * adaptive median background. The comet and Larson–Sekanina filters work radially about a centre
 * taken from parameters, a marked point or the image centre.
 */
#include "processing/IPGradient.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/LcgRandom.h"
#include "base/Lfsr113.h"
#include "base/OrluMath.h"
#include "base/PixelMemory.h"
#include "base/ProcessSwitches.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"
#include "stars/uStarStats.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orlu {

namespace {

constexpr double kDeg = std::numbers::pi / 180;

inline double Sqr(double v) { return v * v; }

// fn(row) for every row of a whole plane in parallel, reporting each row; false once the
// user stopped.
template <class Fn>
bool EveryRow(TFilterRun& run, int32_t plane, int32_t rows, Fn&& fn) {
  // Works like ProcessRows but for scratch planes: rows already running finish after a stop, and
  // only rows not yet begun are skipped.
  std::atomic<bool> stopped{false};
  ParallelRows(rows, 0, [&](int32_t y) {
    if (stopped.load(std::memory_order_relaxed)) return;
    fn(y);
    if (!run.ReportRow(plane, y)) stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

// Bilinear value at (x, y) where cells outside the plane read `outside`; touched tells whether
// a cell outside carried weight (a position beyond the plane, NaN included, touches).
double BilinearAt(const TBWImage& s, double x, double y, double outside, bool& touched) {
  // The range test is negated so that NaN fails it. Only cells with non-zero weight are tested. So
  // x exactly on the last column (gx = 0) does not touch, while x = −0.5 gives half its weight to
  // outside.
  touched = false;
  if (!(x > -1 && x < s.Width && y > -1 && y < s.Height)) {
    touched = true;
    return outside;
  }
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t c = int32_t(fx), r = int32_t(fy);
  const double gx = x - fx, gy = y - fy;
  const double w[4] = {(1 - gx) * (1 - gy), gx * (1 - gy), (1 - gx) * gy, gx * gy};
  const int32_t cs[4] = {c, c + 1, c, c + 1}, rs[4] = {r, r, r + 1, r + 1};
  double v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    if (w[i] == 0) continue;
    if (cs[i] < 0 || rs[i] < 0 || cs[i] >= s.Width || rs[i] >= s.Height) {
      touched = true;
      v += w[i] * outside;
    } else {
      v += w[i] * double(s.GetPixelUnchecked(cs[i], rs[i]));
    }
  }
  return v;
}

// ---------------------------------------------------------------------------- edge detectors

// The 3 × 3 neighbourhood n[(dy + 1)·3 + dx + 1], mirrored on the border.
inline void Neighbours(const TBWImage& s, int32_t x, int32_t y, double n[9]) {
  // Interior pixels read three row slices directly; border pixels go through GetPixelMirror for
  // each of the nine cells. n[1] is row y − 1, n[3] column x − 1, n[5] column x + 1 and n[7] row y
  // + 1.
  if (x > 0 && y > 0 && x < s.Width - 1 && y < s.Height - 1) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const float* row = s.RowPointer(x - 1, y + dy);
      for (int32_t dx = 0; dx < 3; ++dx) n[(dy + 1) * 3 + dx] = row[dx];
    }
    return;
  }
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      n[(dy + 1) * 3 + dx + 1] = s.GetPixelMirror(x + dx, y + dy);
}

struct TEdgeKernel {
  int32_t Code;
  double E = 0, K = 0;         // Sobel, Prewitt: edge and corner weights
  double A = 0, B = 0, C = 0;  // compass: five ring cells, three ring cells, centre
};

// Sobel gives edge cells the full gain and corners half of it; Prewitt gives both 2/3 of the gain.
// The compass kernels sum to zero over nine cells (Kirsch 3·2.5a − 5·1.5a, the other 5·2a − 3·2a −
// 4a), so a flat neighbourhood gives 0.
TEdgeKernel EdgeKernel(int32_t code, double gain) {
  TEdgeKernel k{code};
  if (code == ocSobel || code == ocPrewitt) {
    const double a = gain / 2;
    k.E = code == ocSobel ? 2 * a : 4 * a / 3;
    k.K = code == ocSobel ? a : 4 * a / 3;
  } else {
    const double a = 0.25 * 1.381 * gain;
    if (code == ocKirsch) {
      k.A = -1.5 * a;
      k.B = 2.5 * a;
    } else {
      k.A = 2 * a;
      k.B = -2 * a;
      k.C = -4 * a;
    }
  }
  return k;
}

double EdgeAt(const TEdgeKernel& k, const double n[9]) {
  if (k.Code == ocSobel || k.Code == ocPrewitt) {
    // gy compares row y − 1 with y + 1 and gx compares column x − 1 with x + 1, and the result is
    // their magnitude. For Sobel with gain 1, where row y − 1 holds 1 and row y + 1 holds 0, gy =
    // 0.5·2 + 1 = 2.
    const double gy = k.K * (n[0] + n[2] - n[6] - n[8]) + k.E * (n[1] - n[7]);
    const double gx = k.K * (n[0] + n[6] - n[2] - n[8]) + k.E * (n[3] - n[5]);
    return std::sqrt(gx * gx + gy * gy);
  }
  // The ring clockwise from the top-left corner; the first direction has the top row as its
  // three B cells, each later one turns the ring by one cell.
  const double ring[8] = {n[0], n[1], n[2], n[5], n[8], n[7], n[6], n[3]};
  // Direction 0 takes ring cells 0 .. 2 as B and the other five as A.
  const double sumB = ring[0] + ring[1] + ring[2];
  const double sumA = ring[3] + ring[4] + ring[5] + ring[6] + ring[7];
  double resp = k.B * sumB + k.A * sumA + k.C * n[4];
  double best = std::max(0.0, resp);
  for (int32_t d = 1; d < 8; ++d) {
    // Turning by one cell moves ring[d − 1] from B to A and ring[d + 2] from A to B, so the
    // response changes by (B − A)·(ring[d + 2] − ring[d − 1]). Each further direction therefore
    // costs one update. The result is at least 0.
    resp += (k.B - k.A) * (ring[(d + 2) % 8] - ring[d - 1]);
    best = std::max(best, resp);
  }
  return best;
}

TOpResult RunEdge(TFilterRun& run, int32_t code) {
  // Width is held to 1 .. 200, with NaN giving 1. The gain (c − 1)/4 + 1 is 1 at width 1 and 2 at
  // width 5.
  double c = run.Param(1, 1);
  c = std::isfinite(c) ? std::clamp(c, 1.0, 200.0) : 1.0;
  const TEdgeKernel k = EdgeKernel(code, (c - 1) / 4 + 1);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    auto smooth = NewPlane(src.Width, src.Height);
    // Each plane is smoothed first with sigma c/2 − 0.31. Width 1 gives 0.19, below GaussPlane's
    // 0.2, so the plane is only copied; width 5 gives 2.19. The edge kernel then reads the
    // smoothed plane.
    if (!GaussPlane(*smooth, &src, c / 2 - 0.31, Proceed(run, p))) return TOpResult::Failed;
    const TBWImage& s = *smooth;
    const bool ok = run.ProcessRows(
        [&s, &k](const TRowJob& job) {
          float* out = job.Target.RowPointer(0, job.Row);
          double n[9];
          for (int32_t x = job.Left; x <= job.Right; ++x) {
            Neighbours(s, x, job.Row, n);
            out[x] = float(EdgeAt(k, n));
          }
        },
        p);
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- gradient

// Whether v has no fractional part worth a bilinear read.
bool Whole(double v) { return std::abs(v - std::nearbyint(v)) < 1e-8; }

// Parameters by field position are 1 sigma, 2 radius, 3 angle and 4 Laplacian. Each pixel has the
// pixel at (x + dx, y + dy) subtracted, with dx = −r·cos and dy = r·sin. Angle 0 and radius 1
// subtract the left neighbour, and column 0 gets 0.
TOpResult RunGradient(TFilterRun& run) {
  const double sigma = run.Param(1, 0), radius = run.Param(2, 1), angle = run.Param(3, 0);
  const bool laplacian = run.Param(4, 0) > 0.5;
  const double dx = -radius * std::cos(angle * kDeg), dy = radius * std::sin(angle * kDeg);
  // At 90° the cosine leaves about 6e−17, which is within the 1e−8 tolerance, so the direct read
  // still applies.
  const bool whole = Whole(dx) && Whole(dy);
  const int64_t ix = Round64(dx), iy = Round64(dy);
  const int32_t planes = run.PlaneCount();
  std::vector<std::unique_ptr<TBWImage>> res(static_cast<size_t>(planes));
  for (int32_t p = 0; p < planes; ++p) {
    const TBWImage& s = run.SourcePlane(p);
    const int32_t w = s.Width, h = s.Height;
    res[size_t(p)] = NewPlane(w, h);
    TBWImage& r = *res[size_t(p)];
    const bool ok = EveryRow(run, p, h, [&](int32_t y) {
      float* out = r.RowPointer(0, y);
      const float* in = s.RowPointer(0, y);
      if (laplacian) {
        // The Laplacian weights sum to 12 − 8 − 4 = 0, so flat areas give 0. Border pixels go
        // through Kernel3x3; interior ones are unrolled.
        static const float kLap[9] = {-1, -2, -1, -2, 12, -2, -1, -2, -1};
        for (int32_t x = 0; x < w; ++x) {
          if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
            out[x] = s.Kernel3x3(x, y, kLap);
            continue;
          }
          const float* a = in - w + x - 1;
          const float* c = in + w + x - 1;
          out[x] = 12 * in[x] - 2 * (a[1] + c[1] + in[x - 1] + in[x + 1]) -
                   (a[0] + a[2] + c[0] + c[2]);
        }
        return;
      }
      // Radius 0 would compare each pixel with itself, so the plane is all zeros.
      if (radius == 0) {
        std::fill(out, out + w, 0.0f);
        return;
      }
      for (int32_t x = 0; x < w; ++x) {
        if (whole) {
          const int64_t sx = x + ix, sy = y + iy;
          out[x] = sx >= 0 && sy >= 0 && sx < w && sy < h
                       ? in[x] - s.GetPixelUnchecked(int32_t(sx), int32_t(sy))
                       : 0.0f;
          continue;
        }
        bool outside = false;
        // The outside value only flags the case: a read touching beyond the plane gives 0 rather
        // than a blend with −1e8.
        const double v = BilinearAt(s, x + dx, y + dy, -1e8, outside);
        out[x] = outside ? 0.0f : float(in[x] - v);
      }
    });
    if (!ok) return TOpResult::Failed;
    // From sigma 0.2 the difference plane is blurred in place.
    if (sigma >= 0.2 && !GaussPlane(r, nullptr, sigma, Proceed(run, p))) return TOpResult::Failed;
  }
  // The clip scale: 10 × the median of |luminance| over 1111 spread samples.
  const bool integer = !run.Image().IsFloat;
  const int64_t count = res[0]->Count;
  std::vector<float> lum(1111);
  for (int32_t k = 0; k < 1111; ++k) {
    // Takes 1111 positions spread over the whole plane, the first at 0 and the last just below
    // count − 1. For colour the luminance is 0.59, 0.30, 0.11 on main, red and blue. Integer
    // images are rounded, and non-finite values count as 0.
    const int64_t i = Round64(double(k) * double(count - 1) / 1111);
    double v = res[0]->Data[i];
    if (planes == 3) v = 0.59 * v + 0.30 * res[1]->Data[i] + 0.11 * res[2]->Data[i];
    if (integer) v = std::nearbyint(v);
    lum[size_t(k)] = std::isfinite(v) ? float(std::abs(v)) : 0.0f;
  }
  // Element 555 of 1111 is the exact median.
  std::nth_element(lum.begin(), lum.begin() + 555, lum.end());
  // The limit is 200 times the median of |luminance|, so a median of 0.5 clips at ±100.
  const float limit = 20.0f * 10.0f * lum[555];
  // A scale of 0 (a mostly flat result) would clip every value to 0: no clip then.
  const bool clip = limit > 0 && std::isfinite(limit);
  for (int32_t p = 0; p < planes; ++p) {
    const TBWImage& r = *res[size_t(p)];
    const bool ok = run.ProcessRows(
        [&r, clip, limit](const TRowJob& job) {
          const float* in = r.RowPointer(0, job.Row);
          float* out = job.Target.RowPointer(0, job.Row);
          for (int32_t x = job.Left; x <= job.Right; ++x)
            out[x] = clip ? std::clamp(in[x], -limit, limit) : in[x];
        },
        p);
    if (!ok) return TOpResult::Failed;
  }
  // The result holds signed fractional differences, so the image is marked float.
  run.Image().IsFloat = 1;
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- fitted models

// Every gradient removal leaves planes too small for its windows as they are.
bool TooSmall(const TAImage& img) { return img.Width() < 16 || img.Height() < 16; }

double Cube(double v) { return v * v * v; }

// Cube of the distance from (W/2, H/2): in a 100 × 100 plane the point (53, 54) is 5 away, giving
// 125.
double RhoAt(const TBWImage& p, double x, double y) {
  return Cube(std::hypot(x - p.Width / 2.0, y - p.Height / 2.0));
}

// v' = model(centre)/(model(x, y)) · (v + 1), both models offset by 5.
void ApplyLinear(const TLinearGradient& m, const TBWImage& in, float* out, int32_t y, int32_t left,
                 int32_t right, int32_t w, int32_t h) {
  // Scales the value plus 1 by the model level at the centre over the level at (x, y). Both levels
  // are taken as magnitudes offset by 5, so the divisor is at least 5. A flat model (C = D = 0)
  // leaves v + 1.
  const double l = std::abs(m.C * w / 2 + m.D * h / 2 + m.G) + 5;
  const float* s = in.RowPointer(0, y);
  for (int32_t x = left; x <= right; ++x)
    out[x] = float(l / (5 + std::abs(m.C * x + m.D * y + m.G)) * (double(s[x]) + 1));
}

void ApplyVignetting(const TVignetting& m, const TBWImage& in, float* out, int32_t y,
                     int32_t left, int32_t right) {
  // Same form with the radial model B − A·ρ; at the centre ρ = 0 and the factor is 1.
  const double top = std::abs(m.B) + 5;
  const float* s = in.RowPointer(0, y);
  for (int32_t x = left; x <= right; ++x)
    out[x] = float(top / (std::abs(m.B - m.A * RhoAt(in, x, y)) + 5) * (double(s[x]) + 1));
}

TOpResult RunFitted(TFilterRun& run, int32_t code) {
  // Below 16 pixels on a side nothing is written and the run succeeds.
  if (TooSmall(run.Image())) return TOpResult::Done;
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    const int32_t w = src.Width, h = src.Height;
    const TBWImage* in = &src;
    std::unique_ptr<TBWImage> flat;
    // For the combined removal, the linear model is fitted and applied into a scratch plane. The
    // radial model is then fitted to that plane, and only the radial correction goes to the
    // target.
    if (code == ocRemoveGradientLinearVignetting) {
      // The linear removal first, over the whole plane: the radial model is fitted to it.
      const TLinearGradient lin = LinearGradientModel(src);
      flat = NewPlane(w, h);
      TBWImage& f = *flat;
      if (!EveryRow(run, p, h, [&](int32_t y) {
            ApplyLinear(lin, src, f.RowPointer(0, y), y, 0, w - 1, w, h);
          }))
        return TOpResult::Failed;
      in = flat.get();
    }
    bool ok;
    if (code == ocRemoveGradientLinear) {
      const TLinearGradient lin = LinearGradientModel(src);
      ok = run.ProcessRows(
          [&](const TRowJob& j) {
            ApplyLinear(lin, src, j.Target.RowPointer(0, j.Row), j.Row, j.Left, j.Right, w, h);
          },
          p);
    } else {
      // The vignetting model comes from the flattened scratch plane or, for plain vignetting, from
      // the source.
      const TVignetting vig = VignettingModel(*in);
      ok = run.ProcessRows(
          [&](const TRowJob& j) {
            ApplyVignetting(vig, *in, j.Target.RowPointer(0, j.Row), j.Row, j.Left, j.Right);
          },
          p);
    }
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- adaptive

// c′ of a read beyond an edge: the column (or row) v folded to a quarter of its distance
// inside the band 4 .. n − 5 whose values the reflection pivots on.
int32_t PivotIndex(int64_t v, int32_t n) {
  // Values inside 4 .. n − 5 pass unchanged; others fold to a quarter of their distance into that
  // band. v = −8 gives 6, v = −1 and v = 3 give 4, and with n = 100, v = 103 gives 93. The clamp
  // covers planes too narrow for the band.
  int64_t c = v;
  if (v <= 3)
    c = (v < 0 ? -v : v) / 4 + 4;
  else if (v > n - 5)
    c = n - 5 - (v - n + 5) / 4;
  return int32_t(std::clamp<int64_t>(c, 0, n - 1));
}

// S at (x, y); beyond the plane the mirrored read reflected through the value at the pivot
// (point reflection), so that a slope continues past the edge instead of folding back.
float ReflectedRead(const TBWImage& s, int64_t x, int64_t y) {
  // A read beyond one edge is 2·pivot − mirrored read. Above the top, the pivot is row 4 at the
  // folded column, so pivot 10 and mirrored value 7 give 13. Beyond a corner the two reflections
  // are averaged. The clamp keeps the mirrored read within one reflection of the plane.
  const int32_t w = s.Width, h = s.Height;
  const bool colOut = x < 0 || x >= w, rowOut = y < 0 || y >= h;
  if (!colOut && !rowOut) return s.GetPixelUnchecked(int32_t(x), int32_t(y));
  const float sm = s.GetPixelMirror(int32_t(std::clamp<int64_t>(x, -w + 1, 2 * int64_t(w) - 2)),
                                    int32_t(std::clamp<int64_t>(y, -h + 1, 2 * int64_t(h) - 2)));
  float r = 0, c = 0;
  if (rowOut) r = 2 * s.GetPixelUnchecked(PivotIndex(x, w), y < 0 ? 4 : h - 5) - sm;
  if (colOut) c = 2 * s.GetPixelUnchecked(x < 0 ? 4 : w - 5, PivotIndex(y, h)) - sm;
  if (rowOut && colOut) return (r + c) / 2;
  return rowOut ? r : c;
}

// An odd count gives the middle element. An even count gives the mean of the two middle ones, the
// lower found as the maximum of the left part after nth_element. {4, 1, 3, 2} gives (3 + 2)/2 =
// 2.5, as MedianLanes8 computes it. The vector is reordered.
float MedianOf(std::vector<float>& v) {
  const size_t n = v.size(), m = n / 2;
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(m), v.end());
  if (n % 2) return v[m];
  return (v[m] + *std::max_element(v.begin(), v.begin() + ptrdiff_t(m))) / 2;
}

// The comparators of a sorting network on n wires (Batcher's odd-even merge sort padded to a
// power of two: comparators that reach the padding would compare with +inf and are dropped),
// pruned to those that decide the middle wire or wires. The sorted middle equals the
// selection's, so both paths give the same medians.
struct TMedianNet {
  // Wire count the network was built for; 0 means no network.
  int32_t N = 0;
  // Comparators in execution order; after each one the lower value is on the first wire.
  std::vector<std::pair<uint16_t, uint16_t>> Pairs;
};

TMedianNet MedianNet(int32_t n) {
  TMedianNet net;
  net.N = n;
  // Batcher's network needs a power of two, so 9 wires pad to 16.
  int32_t size = 1;
  while (size < n) size *= 2;
  std::vector<std::pair<uint16_t, uint16_t>> all;
  for (int32_t p = 1; p < size; p *= 2)
    for (int32_t k = p; k >= 1; k /= 2)
      for (int32_t j = k % p; j + k < size; j += 2 * k)
        for (int32_t i = 0; i < std::min(k, size - j - k); ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
            all.push_back({uint16_t(i + j), uint16_t(i + j + k)});
  // Pruning walks backward. A comparator is kept when it writes a wire the median depends on, and
  // both its inputs then become needed. n = 9 starts from wire 4; n = 8 starts from wires 3 and 4.
  std::vector<bool> needed(size_t(std::max(n, 1)), false);
  needed[size_t(n / 2)] = true;
  if (n % 2 == 0 && n > 0) needed[size_t(n / 2 - 1)] = true;
  for (size_t c = all.size(); c-- > 0;) {
    const auto [a, b] = all[c];
    if (!needed[a] && !needed[b]) continue;
    needed[a] = needed[b] = true;
    net.Pairs.push_back(all[c]);
  }
  // Kept comparators were collected last first, so reversing restores execution order.
  std::reverse(net.Pairs.begin(), net.Pairs.end());
  return net;
}

// The largest pattern, a 15 × 15 grid, fits the lane array; GridSide never exceeds 15.
constexpr int32_t kNetMax = 15 * 15;

#if defined(__x86_64__) && defined(__GNUC__)
// Eight medians at once: lane i is the pixel 3i columns right of base (the same row offset
// k), its samples at base + offs[j] + 3i. Results into out[3i].
__attribute__((target("avx2"))) void MedianLanes8(const float* base, const int64_t* offs,
                                                  const TMedianNet& net, float* out) {
  // Gather indices step 3 floats, so the eight lanes are every third pixel; these share the same
  // row jitter.
  const __m256i idx = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  __m256 v[kNetMax];
  const int32_t n = net.N;
  // The samples come from as many rows as the pattern has points, too many streams for the
  // hardware to foresee: ask for the lines of a few blocks ahead.
  for (int32_t j = 0; j < n; ++j) {
    // Prefetches 96 floats ahead of each sample row, the next four 24-pixel blocks.
    _mm_prefetch(reinterpret_cast<const char*>(base + offs[j] + 96), _MM_HINT_T0);
    v[j] = _mm256_i32gather_ps(base + offs[j], idx, 4);
  }
  // Each comparator leaves the minimum on the lower wire, as MedianNet assumes.
  for (const auto& [a, b] : net.Pairs) {
    const __m256 lo = _mm256_min_ps(v[a], v[b]);
    v[b] = _mm256_max_ps(v[a], v[b]);
    v[a] = lo;
  }
  __m256 m = v[n / 2];
  // Even counts average the two middle wires, matching MedianOf's (upper + lower)/2.
  if (n % 2 == 0) m = _mm256_div_ps(_mm256_add_ps(m, v[n / 2 - 1]), _mm256_set1_ps(2.0f));
  alignas(32) float r[8];
  _mm256_store_ps(r, m);
  for (int32_t i = 0; i < 8; ++i) out[3 * i] = r[i];
}

bool LanesAvailable() {
  // Vector lanes need AVX2 on the CPU and the process switch that allows vector code.
  return CpuHasAvx2() && UseVectorCode();
}
#else
void MedianLanes8(const float*, const int64_t*, const TMedianNet&, float*) {}
// Without x86 vector support no network is built, so the empty MedianLanes8 is never reached.
bool LanesAvailable() { return false; }
#endif

// The source with a margin of E samples on every side holding the point-reflected reads, so
// that every unmasked pattern read is a plain load. Origin is sample (0, 0); Data is empty
// when there was no memory for it.
struct TExtended {
  // Owns the extended block; empty when the allocation failed.
  PixelBlockPtr<float> Data;
  // Points at source sample (0, 0) inside the margin.
  const float* Origin = nullptr;
  // Length of an extended row, w + 2e.
  int64_t Stride = 0;
};

TExtended Extend(const TBWImage& s, int32_t e) {
  TExtended x;
  const int64_t w = s.Width, h = s.Height, ew = w + 2 * int64_t(e), eh = h + 2 * int64_t(e);
  // Without the memory for it the reads are reflected one by one instead.
  x.Data = AllocPixels<float>(size_t(ew * eh));
  if (!x.Data) return x;
  x.Stride = ew;
  // Origin skips e rows and e columns of margin.
  x.Origin = x.Data.get() + e + e * ew;
  ParallelRows(int32_t(eh), 0, [&](int32_t row) {
    const int64_t y = row - int64_t(e);
    float* d = x.Data.get() + row * ew;
    if (y >= 0 && y < h) {
      // Margin samples come from ReflectedRead; the source row itself is copied unchanged.
      for (int64_t i = 0; i < e; ++i) d[i] = ReflectedRead(s, i - e, y);
      std::memcpy(d + e, s.RowPointer(0, int32_t(y)), size_t(w) * sizeof(float));
      for (int64_t i = e + w; i < ew; ++i) d[i] = ReflectedRead(s, i - e, y);
      return;
    }
    for (int64_t i = 0; i < ew; ++i) d[i] = ReflectedRead(s, i - e, y);
  });
  return x;
}

// Larger radii get sparser grids: r = 400 gives 13 points a side, and r = 1000 gives 7.
int32_t GridSide(int32_t r) { return r > 900 ? 7 : r > 700 ? 9 : r > 500 ? 11 : r > 300 ? 13 : 15; }

// The margin that every pattern of radius r needs: the disc's radius, one for rounding the
// turned offsets and one for the row jitter, and one to spare.
int32_t PatternReach(int32_t r) {
  const int32_t n = GridSide(r);
  // For r = 100: n = 15, and (100 + 6.67)² = 11377.8 rounds to 11378. Its root 106.67 truncates to
  // 106, plus 3 gives 109.
  return Trunc(std::sqrt(double(Round64(Sqr(r + double(r) / n))))) + 3;
}

// One row of the median model. Unmasked: every read from the extended source, 24 pixels at a
// time through net when there is one. Masked: the widening search over the plain source.
void ModelRow(const TBWImage& s, const TExtended* ext, float* out, int32_t y, int32_t r,
              const uint16_t* mask, const TMedianNet* net, std::vector<float>& buf) {
  // Row jitter: column x reads its pattern one row up, level or one row down by x % 3 − 1, so
  // neighbouring pixels see different samples.
  const int32_t w = s.Width, h = s.Height;
  const std::vector<TGridOffset> pat = AdaptivePattern(r, y);
  const size_t count = pat.size();
  // Unmasked without an extended source (no memory for it), so each read is reflected one at a
  // time.
  if (!mask && !ext->Data) {
    for (int32_t x = 0; x < w; ++x) {
      buf.clear();
      for (const TGridOffset& o : pat)
        buf.push_back(ReflectedRead(s, int64_t(x) + o.X, int64_t(y) + o.Y + x % 3 - 1));
      out[x] = MedianOf(buf);
    }
    return;
  }
  if (!mask) {
    std::vector<int64_t> offs(count);
    // Offsets become flat indices into the extended source.
    for (size_t i = 0; i < count; ++i) offs[i] = pat[i].X + int64_t(pat[i].Y) * ext->Stride;
    // Lanes are used only when a network was built for this pattern's size.
    const bool lanes = net && net->N == int32_t(count);
    int32_t x = 0;
    // Columns go in blocks of 24. With x a multiple of 24, the lanes x + q, x + q + 3, … x + q +
    // 21 share (x + q) % 3 and so one row base, and three calls cover all 24. The remaining
    // columns fall to the scalar loop.
    if (lanes)
      for (; x + 23 < w; x += 24)
        for (int32_t q = 0; q < 3; ++q) {
          const int32_t k = (x + q) % 3 - 1;
          MedianLanes8(ext->Origin + (x + q) + int64_t(y + k) * ext->Stride, offs.data(), *net,
                       out + x + q);
        }
    for (; x < w; ++x) {
      const float* base = ext->Origin + x + int64_t(y + x % 3 - 1) * ext->Stride;
      buf.clear();
      for (int64_t o : offs) buf.push_back(base[o]);
      out[x] = MedianOf(buf);
    }
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    const int32_t k = x % 3 - 1;
    // Avoid the masked object: widen the pattern until enough unmasked samples are found.
    const size_t need = std::max<size_t>(count / 8, 1) + (x % 2 ? 2 : 0);
    // Each pixel needs an eighth of the pattern (at least 1), plus 2 on odd columns. Attempts
    // scale the offsets 1, 1.2 … 3.0 for attempts 1 .. 11, then 3.4, 3.8, 4.2. Attempt 15 (scale
    // 4.6) takes every sample regardless of the mask.
    for (int32_t attempt = 1; attempt <= 15; ++attempt) {
      const double z = attempt <= 11 ? 1 + 0.2 * (attempt - 1) : 3 + 0.4 * (attempt - 11);
      const bool all = attempt == 15;
      buf.clear();
      for (const TGridOffset& o : pat) {
        const int64_t sx = x + int64_t(std::nearbyint(o.X * z));
        const int64_t sy = y + int64_t(std::nearbyint(o.Y * z)) + k;
        if (!all) {
          // The mask is read at the clamped position while the sample itself is reflected; weights
          // above 32000 count as masked.
          const int64_t mx = std::clamp<int64_t>(sx, 0, w - 1), my = std::clamp<int64_t>(sy, 0, h - 1);
          if (mask[mx + my * w] > 32000) continue;
        }
        buf.push_back(ReflectedRead(s, sx, sy));
      }
      if (buf.size() >= need || (all && !buf.empty())) break;
    }
    out[x] = MedianOf(buf);
  }
}

TOpResult RunAdaptive(TFilterRun& run, bool divide) {
  if (TooSmall(run.Image())) return TOpResult::Done;
  // Low pass (field 1, default 50) sets the pattern radius; the image mask is used only when the
  // run is masked.
  const int32_t r = AdaptiveRadius(run.Image().Width(), run.Image().Height(), run.Param(1, 50));
  const uint16_t* mask = run.Masked() ? run.Image().Mask->Weights() : nullptr;
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    auto model = NewPlane(src.Width, src.Height);
    if (!AdaptiveBackground(*model, src, r, mask, Proceed(run, p))) return TOpResult::Failed;
    const TBWImage& m = *model;
    bool ok;
    if (divide) {
      // Division gives out = mean·(s + 1)/(b + 1) − 1, using the model's mean; with mean 100, a
      // pixel equal to its model gives 99. Model values at or below −0.99999 pass through as the
      // model value instead.
      const double mean = m.Mean();
      ok = run.ProcessRows(
          [&m, mean](const TRowJob& j) {
            const float* s = j.Source.RowPointer(0, j.Row);
            const float* b = m.RowPointer(0, j.Row);
            float* out = j.Target.RowPointer(0, j.Row);
            for (int32_t x = j.Left; x <= j.Right; ++x)
              out[x] = b[x] > -0.99999f ? float(mean * (double(s[x]) + 1) / (double(b[x]) + 1) - 1)
                                        : b[x];
          },
          p);
    } else {
      // Subtraction adds the model's estimated background back and holds the result at 0 or above.
      // With bg 20, s 50 and b 45 the result is 25.
      const double bg = model->EstimateBackground();
      ok = run.ProcessRows(
          [&m, bg](const TRowJob& j) {
            const float* s = j.Source.RowPointer(0, j.Row);
            const float* b = m.RowPointer(0, j.Row);
            float* out = j.Target.RowPointer(0, j.Row);
            for (int32_t x = j.Left; x <= j.Right; ++x)
              out[x] = float(std::max(0.0, bg + double(s[x]) - double(b[x])));
          },
          p);
    }
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- comet

// The centre given by two parameters; both negative: the document's first marked point
// (to 0.1 pixel), else the image's centre.
void CentreOf(TFilterRun& run, int32_t kx, int32_t ky, bool marked, double& x0, double& y0) {
  // A centre parameter of 0 or more on either axis makes both parameters be used as given.
  // Otherwise, when marked is asked and points exist, the first marked point rounded to 0.1 pixel
  // is used; failing that, the main plane's centre.
  x0 = run.Param(kx, -1);
  y0 = run.Param(ky, -1);
  if (x0 >= 0 || y0 >= 0) return;
  const auto points = run.Doc.Points().Items();
  if (marked && !points.empty()) {
    x0 = std::nearbyint(points[0].Xc * 10) / 10;
    y0 = std::nearbyint(points[0].Yc * 10) / 10;
    return;
  }
  x0 = run.Image().MainPlane->CentreX();
  y0 = run.Image().MainPlane->CentreY();
}

TOpResult RunComet(TFilterRun& run) {
  // Fields are 1 radius, 2 method, 3 exponent, 4 smooth edge, and 5 and 6 centre.
  const double radius = run.Param(1, 50);
  const int32_t method = run.IntParam(2, 1);
  const bool smooth = run.Param(4, 0) > 0.5;
  double x0, y0;
  CentreOf(run, 5, 6, true, x0, y0);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    // A radius below 1, or NaN, copies the plane.
    if (!(radius >= 1)) {
      if (!run.ProcessRows(kCopyRow, p)) return TOpResult::Failed;
      continue;
    }
    const double b = BackgroundOf(s);
    bool ok;
    if (method <= 2) {
      // Methods 1 and 2 pull each pixel within g of the centre toward the background b by k =
      // f^gamma, with gamma 1 for method 1. With radius 50 and no smoothing, a pixel 25 away keeps
      // half its excess over b. The smooth form 2w − w² reaches 1 at g with zero slope, over twice
      // the radius.
      const double gamma = method == 1 ? 1 : std::clamp(run.Param(3, 1), 0.25, 4.0);
      const double g = smooth ? 2 * radius : radius;
      ok = run.ProcessRows(
          [&](const TRowJob& j) {
            const float* in = j.Source.RowPointer(0, j.Row);
            float* out = j.Target.RowPointer(0, j.Row);
            // The floor keeps rho above 0 even at the centre pixel.
            const double ry = std::max(Sqr(j.Row - y0), 1e-18);
            for (int32_t x = j.Left; x <= j.Right; ++x) {
              const double rho = std::sqrt(Sqr(x - x0) + ry);
              if (rho > g) {
                out[x] = in[x];
                continue;
              }
              const double wv = rho / g, f = smooth ? 2 * wv - wv * wv : wv;
              const double k = std::abs(gamma - 1) <= 0.001 ? f : std::pow(f, gamma);
              out[x] = float(b + k * (double(in[x]) - b));
            }
          },
          p);
    } else {
      // Methods 3 and 4 divide by a radial profile, and 5 and 6 subtract it. Methods 3 and 5 use a
      // clipped mean of each ring, 4 and 6 its median.
      const bool division = method == 3 || method == 4;
      const bool clipped = method == 3 || method == 5;
      const double reach = std::min(radius, 5000.0);
      const int32_t n = Round(reach);
      std::vector<double> prof(size_t(n) + 3);
      bool unused = false;
      prof[0] = BilinearAt(s, x0, y0, 0, unused);
      bool any = false;
      std::vector<float> ring;
      for (int32_t hh = 1; hh <= n; ++hh) {
        // Ring hh holds about 2π·hh samples, at most 500; only samples of 0.001 or more count.
        const int32_t cnt = std::min(500, Round(2 * std::numbers::pi * hh));
        ring.clear();
        for (int32_t k = 0; k < cnt; ++k) {
          const double a = 2 * std::numbers::pi * k / cnt;
          const double v = BilinearAt(s, x0 + hh * std::cos(a), y0 + hh * std::sin(a), 0, unused);
          if (v >= 0.001) ring.push_back(float(v));
        }
        // A circle without a usable sample (beyond the image, or dark) carries the level
        // inside it rather than a level of nothing.
        if (ring.empty()) {
          prof[size_t(hh)] = prof[size_t(hh) - 1];
          continue;
        }
        any = true;
        prof[size_t(hh)] = clipped ? ClippedMean(ring.data(), int64_t(ring.size())).Level
                                   : MedianAndSpread(ring.data(), int64_t(ring.size())).Level;
      }
      if (!any) throw EOrluError(Tr("No sample above 0.001 around the centre"));
      // Division stores the reciprocal of the level, held in 0.001 .. 1e25, so applying it is a
      // multiplication.
      if (division)
        for (int32_t hh = 0; hh <= n; ++hh)
          prof[size_t(hh)] = 1 / std::clamp(prof[size_t(hh)], 0.001, 1e25);
      // The outer half of the profile blends to the background along 3u² − 2u³, u running from 0
      // at n/2 to 1 at n. In division mode the blend works on the level and is inverted again.
      if (smooth) {
        const int32_t h0 = n / 2;
        const double bl = std::clamp(b, 0.001, 1e25);
        for (int32_t hh = h0; hh <= n; ++hh) {
          const double u = double(hh - h0) / double(n - h0);
          const double v = 3 * u * u - 2 * u * u * u;
          double& q = prof[size_t(hh)];
          q = division ? 1 / ((1 / q) * (1 - v) + v * bl) : (1 - v) * q + v * b;
        }
      }
      // Two padding entries let the interpolation read index i + 1 up to n + 2.
      prof[size_t(n) + 1] = prof[size_t(n) + 2] = prof[size_t(n)];
      ok = run.ProcessRows(
          [&](const TRowJob& j) {
            const float* in = j.Source.RowPointer(0, j.Row);
            float* out = j.Target.RowPointer(0, j.Row);
            for (int32_t x = j.Left; x <= j.Right; ++x) {
              const double rho = std::hypot(x - x0, j.Row - y0);
              if (rho > reach) {
                out[x] = in[x];
                continue;
              }
              // i is rho − 0.5 rounded, so rho = 2.3 gives i = 2 and 0.7·prof[2] + 0.3·prof[3].
              const int32_t i = std::clamp(Round(rho - 0.5), 0, n + 1);
              const double phi = rho - i;
              const double q = (1 - phi) * prof[size_t(i)] + phi * prof[size_t(i) + 1];
              // Division gives b·v/level, so a pixel at the profile level becomes b; subtraction
              // gives b + v − level.
              out[x] = float(division ? b * in[x] * q : b + in[x] - q);
            }
          },
          p);
    }
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// Fields are 1 radial shift, 2 angle, and 3 and 4 centre. Each pixel is compared with two points
// whose offset from the centre is scaled by 1 + shift/ρ (ρ at least 1) and turned by +θ and −θ;
// out = 2v − s1 − s2. With shift 0 and θ 10°, a pixel 100 away meets the points on its circle 10°
// either side.
TOpResult RunLarsonSekanina(TFilterRun& run) {
  const double shift = run.Param(1, 0), theta = run.Param(2, 0) * kDeg;
  const double ct = std::cos(theta), st = std::sin(theta);
  double x0, y0;
  CentreOf(run, 3, 4, false, x0, y0);
  const bool black = run.Ctx.Opts().Image.LarSekBlackBorder;
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    // With the black-border option the border value is −2 times the plane's background; otherwise
    // it is 0.
    const float border = black ? float(-2 * BackgroundOf(s)) : 0.0f;
    auto res = NewPlane(s.Width, s.Height);
    TBWImage& r = *res;
    const bool ok = EveryRow(run, p, s.Height, [&](int32_t y) {
      float* out = r.RowPointer(0, y);
      const float* in = s.RowPointer(0, y);
      for (int32_t x = 0; x < s.Width; ++x) {
        const double dx = x - x0, dy = y - y0;
        const double f = shift / std::max(std::hypot(dx, dy), 1.0) + 1;
        const double ex = f * dx, ey = f * dy;
        bool t1 = false, t2 = false;
        const double s1 = BilinearAt(s, x0 + ex * ct + ey * st, y0 + ey * ct - ex * st, -2e8, t1);
        const double s2 = BilinearAt(s, x0 + ex * ct - ey * st, y0 + ey * ct + ex * st, -2e8, t2);
        // A sample that mixes in the outside value is no sample: border value.
        out[x] = t1 || t2 ? border : float(2 * double(in[x]) - s1 - s2);
      }
    });
    if (!ok) return TOpResult::Failed;
    // The result's own estimated background is subtracted on the way to the target.
    const float bg = r.EstimateBackground();
    if (!run.ProcessRows(
            [&r, bg](const TRowJob& j) {
              const float* in = r.RowPointer(0, j.Row);
              float* out = j.Target.RowPointer(0, j.Row);
              for (int32_t x = j.Left; x <= j.Right; ++x) out[x] = in[x] - bg;
            },
            p))
      return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// A method read from a history must be one of the whole numbers the field offers.
std::string FractionalMethod(const TIPFilter& step) {
  // A step whose method is not a whole number returns a message; an empty string accepts the step.
  if (step.HasParam(2) && step.GetParam(2) != std::trunc(step.GetParam(2)))
    return Tr("the method") + " " + FormatG(step.GetParam(2), 15) + " " + Tr("is not one of") +
           " 1 .. 6";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------- public

double WindowLevel(const TBWImage& p, int32_t cx, int32_t cy) {
  // A fixed seed makes each call draw the same positions, so levels are reproducible. It takes
  // 4999 samples from a window of about W/5 × H/5 around (cx, cy), read through GetPixelMirror,
  // with non-finite values as 0. The level is the mean of sorted ranks 1500 .. 1999.
  TLfsr113 gen(110809575u);
  const int32_t ww = std::max(1, p.Width / 5), wh = std::max(1, p.Height / 5);
  std::vector<float> s(4999);
  for (float& v : s) {
    const int32_t x = cx - ww / 2 + int32_t(gen.Next() * ww);
    const int32_t y = cy - wh / 2 + int32_t(gen.Next() * wh);
    v = p.GetPixelMirror(x, y);
    if (!std::isfinite(v)) v = 0;
  }
  std::sort(s.begin(), s.end());
  double sum = 0;
  for (size_t i = 1500; i < 2000; ++i) sum += s[i];
  return sum / 500;
}

TLinearGradient LinearGradientModel(const TBWImage& p) {
  const int32_t w = p.Width, h = p.Height;
  // Windows sit inside each corner: width 100 gives dx = 11, so the centres are at columns 11 and
  // 88.
  const int32_t dx = (w / 5) / 2 + 1, dy = (h / 5) / 2 + 1;
  const double px[4] = {double(dx), double(w - dx - 1), double(dx), double(w - dx - 1)};
  const double py[4] = {double(dy), double(dy), double(h - dy - 1), double(h - dy - 1)};
  double pz[4];
  for (int32_t i = 0; i < 4; ++i) pz[i] = WindowLevel(p, int32_t(px[i]), int32_t(py[i]));
  TLinearGradient sum;
  int32_t planes = 0;
  // Fits a plane z = c·x + d·y + g through each three of the four corner levels, solved by
  // Cramer's rule. The coefficients of the non-degenerate planes are averaged, and when all four
  // levels lie on one plane every fit returns it.
  for (int32_t out = 0; out < 4; ++out) {
    int32_t id[3], n = 0;
    for (int32_t i = 0; i < 4; ++i)
      if (i != out) id[n++] = i;
    const double x1 = px[id[0]], y1 = py[id[0]], z1 = pz[id[0]];
    const double ax = px[id[1]] - x1, ay = py[id[1]] - y1, az = pz[id[1]] - z1;
    const double bx = px[id[2]] - x1, by = py[id[2]] - y1, bz = pz[id[2]] - z1;
    const double det = ax * by - bx * ay;
    // Three points on a line fix no plane; the others' mean stands.
    if (std::abs(det) < 1e-9) continue;
    const double c = (az * by - bz * ay) / det, d = (ax * bz - bx * az) / det;
    sum.C += c;
    sum.D += d;
    sum.G += z1 - c * x1 - d * y1;
    ++planes;
  }
  if (planes == 0) return TLinearGradient{0, 0, (pz[0] + pz[1] + pz[2] + pz[3]) / 4};
  return TLinearGradient{sum.C / planes, sum.D / planes, sum.G / planes};
}

// For each corner, fits a line level(ρ) = B − A·ρ through the corner window and one twice as far
// in from the edges, with ρ the cubed distance from the centre. The four lines are sorted by A and
// the middle two averaged, so neither extreme corner enters. Equal ρ gives a flat line at the
// corner level.
TVignetting VignettingModel(const TBWImage& p) {
  const int32_t w = p.Width, h = p.Height;
  const int32_t dx = (w / 5) / 2 + 1, dy = (h / 5) / 2 + 1;
  const int32_t cx[4] = {dx, w - dx - 1, dx, w - dx - 1};
  const int32_t cy[4] = {dy, dy, h - dy - 1, h - dy - 1};
  const int32_t ix[4] = {2 * dx, w - 2 * dx - 1, 2 * dx, w - 2 * dx - 1};
  const int32_t iy[4] = {2 * dy, 2 * dy, h - 2 * dy - 1, h - 2 * dy - 1};
  TVignetting line[4];
  for (int32_t i = 0; i < 4; ++i) {
    const double lc = WindowLevel(p, cx[i], cy[i]), li = WindowLevel(p, ix[i], iy[i]);
    const double rc = RhoAt(p, cx[i], cy[i]), ri = RhoAt(p, ix[i], iy[i]);
    if (std::abs(rc - ri) < 1e-9) {
      line[i] = TVignetting{0, lc};
      continue;
    }
    const double a = (li - lc) / (rc - ri);
    line[i] = TVignetting{a, lc + a * rc};
  }
  std::sort(line, line + 4, [](const TVignetting& a, const TVignetting& b) { return a.A < b.A; });
  return TVignetting{(line[1].A + line[2].A) / 2, (line[1].B + line[2].B) / 2};
}

int32_t AdaptiveRadius(int32_t w, int32_t h, double lowPass) {
  // Low pass is held to 0 .. 100, with NaN giving 50. The radius runs from 5 % to 100 % of a third
  // of the shorter side: 3000 × 2000 gives 666 at 100 and 33 at 0.
  const double c = std::isfinite(lowPass) ? std::clamp(lowPass / 100, 0.0, 1.0) : 0.5;
  return Trunc(std::min(w, h) / 3.0 * (0.95 * c + 0.05));
}

std::vector<TGridOffset> AdaptivePattern(int32_t r, int32_t row) {
  // Builds a grid of (2h + 1)² points spaced r/h and keeps those within radius r + r/n. r = 100
  // gives a 15 × 15 grid with spacing 100/7.
  const int32_t n = GridSide(r);
  const int32_t h = n / 2;
  const double t = double(r) / h;
  const int64_t limit = Round64(Sqr(r + double(r) / n));
  // One generator per row, seeded from the row: the pattern does not depend on which worker
  // computes the row.
  TLcgRandom gen(uint32_t(row) * 12345u + 7416301u);
  // The first draw is discarded; the second sets the grid's turn.
  gen.Draw(800);
  const double angle = (double(gen.Draw(800)) + 50) / 10 * kDeg;
  const double ca = std::cos(angle), sa = std::sin(angle);
  std::vector<TGridOffset> out;
  for (int32_t j = -h; j <= h; ++j)
    for (int32_t i = -h; i <= h; ++i) {
      const int64_t ox = Round64(i * t), oy = Round64(j * t);
      if (ox * ox + oy * oy > limit) continue;
      out.push_back(TGridOffset{Round(ox * ca - oy * sa), Round(ox * sa + oy * ca)});
    }
  // Sorted by row offset, keeping column order within a row, so reads go down the source row by
  // row.
  std::stable_sort(out.begin(), out.end(),
                   [](const TGridOffset& a, const TGridOffset& b) { return a.Y < b.Y; });
  return out;
}

bool AdaptiveMedians(TBWImage& model, const TBWImage& src, int32_t r, const uint16_t* mask,
                     const TEngineProceed& proceed) {
  const int32_t w = src.Width, h = src.Height;
  // The model takes the source's size; missing storage throws.
  model.SetSize(w, h);
  if (!model.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  r = std::max(r, 0);
  TExtended ext;
  TMedianNet net;
  // The extended source and the network are built only without a mask, since the masked search
  // reads the plain source. The pattern size is taken from row 0.
  if (!mask) {
    ext = Extend(src, PatternReach(r));
    const size_t count = AdaptivePattern(r, 0).size();
    if (LanesAvailable() && count <= size_t(kNetMax)) net = MedianNet(int32_t(count));
  }
  const TMedianNet* useNet = net.N > 0 ? &net : nullptr;
  std::atomic<bool> stopped{false};
  std::atomic<int32_t> done{0};
  ParallelRows(h, 0, [&](int32_t y) {
    if (stopped.load(std::memory_order_relaxed)) return;
    // Each worker keeps its own sample buffer across rows.
    thread_local std::vector<float> buf;
    ModelRow(src, &ext, model.RowPointer(0, y), y, r, mask, useNet, buf);
    // Progress counts finished rows, not row indices, since rows finish in any order.
    const int32_t d = done.fetch_add(1) + 1;
    if (proceed && !proceed(d, h)) stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

bool AdaptiveBackground(TBWImage& model, const TBWImage& src, int32_t r, const uint16_t* mask,
                        const TEngineProceed& proceed) {
  if (!AdaptiveMedians(model, src, r, mask, proceed)) return false;
  // The medians are then blurred in place with sigma r/30 + 0.5, so r = 300 gives 10.5.
  return GaussPlane(model, nullptr, std::max(r, 0) / 30.0 + 0.5, proceed);
}

// Registers each filter code with its fields, whose order gives the Param indices the Run
// functions read: field 1 is Param(1). The fitted removals take no fields. The comet's Check
// refuses a history step with a fractional method.
void RegisterGradientOperations(TFilterRegistry& registry) {
  for (const int32_t code : {int32_t(ocSobel), int32_t(ocPrewitt), int32_t(ocFreeman),
                             int32_t(ocKirsch)}) {
    TFilterOperation op;
    op.Code = code;
    op.Flags = kOpViewFromZero;
    op.Fields = {SingleValueField("Width", " ? ", "", 1, 0.1, 1, 50, true)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [code](TFilterRun& run) { return RunEdge(run, code); };
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
  for (const int32_t code :
       {int32_t(ocRemoveGradientAdaptiveDiv), int32_t(ocRemoveGradientAdaptiveSub)}) {
    TFilterOperation op;
    op.Code = code;
    op.Fields = {SingleValueField("Low pass", " ?", "", 50, 10, 0, 100, false)};
    op.Caption = op.Fields[0].Prompt;
    const bool divide = code == ocRemoveGradientAdaptiveDiv;
    op.Run = [divide](TFilterRun& run) { return RunAdaptive(run, divide); };
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
  for (const int32_t code : {int32_t(ocRemoveGradientVignetting), int32_t(ocRemoveGradientLinear),
                             int32_t(ocRemoveGradientLinearVignetting)}) {
    TFilterOperation op;
    op.Code = code;
    op.Run = [code](TFilterRun& run) { return RunFitted(run, code); };
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocGradient;
    op.Fields = {Field("Low-pass sigma", "pixels", 0, 0.1, 0, 384),
                 Field("Radius", "pixels", 1, 0.5, 0, 30000), Field("Angle", "°", 0, 5, -360, 360),
                 Field("Laplacian", "", 0, 1, 0, 1, false)};
    op.Run = RunGradient;
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocComet;
    op.Fields = {Field("Radius", "pixels", 50, 1, 0, 30000), Field("Method", "", 1, 1, 1, 6, false),
                 Field("Exponent", "", 1, 0.05, 0.25, 4), Field("Smooth edge", "", 0, 1, 0, 1, false),
                 Field("Centre column", "", -1, 1, -1, 30000),
                 Field("Centre row", "", -1, 1, -1, 30000)};
    op.Check = [](const TIPFilter& step, const TAImage&) { return FractionalMethod(step); };
    op.Run = RunComet;
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocLarsonSekanina;
    op.Fields = {Field("Radial shift", "pixels", 0, 0.5, -1000, 1000),
                 Field("Angle", "°", 10, 1, -360, 360), Field("Centre column", "", -1, 1, -1, 30000),
                 Field("Centre row", "", -1, 1, -1, 30000)};
    op.Run = RunLarsonSekanina;
    op.MenuGroup = TMenuGroup::EdgesGradients;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
