/*
 * Holds a mask of 16-bit weights per pixel, from 0 for unselected to 65535 for fully selected,
 * stored row-major with row 0 first. It also keeps a cached bounding rectangle of the non-zero
 * weights, which every edit invalidates. Editing tools first copy the mask into one process-wide
 * saved mask. They then draw a shape, fill, move or invert it, and combine the result with that
 * copy according to a mode. The same copy serves undo/redo by swapping and is the unsmoothed
 * original for the smoothing dialog. Ownership of the copy is tracked by serial numbers. Gaussian
 * smoothing runs as separable passes over worker rows, at full or half resolution. Display helpers
 * turn weights into outline segments, overlay tints or grey bitmaps.
 */
#include "plane/ImaMask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "plane/LibThreads.h"
#include "plane/BgraBitmap.h"
#include "plane/ImaBW.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orlu {

namespace {

// Shared by masks and planes; it starts at 0, so the first number handed out is 1 and 0 is left
// free to mean "owned by nobody".
std::atomic<int32_t> gNextSerialId{0};

constexpr const char* kGaussSizeText = "Mask Gauss Size";
// Kernel taps per side: 10 or 20 at full resolution, 80 at half resolution.
constexpr int32_t kMaxTaps = 80;

[[noreturn]] void ThrowOutOfMemory() { throw EOrluError(kOutOfMemoryText); }

// Converts a real weight to the 0..65535 range: non-positive values and NaN give 0, values at or
// above 65535 saturate, and the rest round to the nearest integer.
inline uint16_t RoundWeight(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 65535) return 65535;
  return uint16_t(std::nearbyint(v));
}

// Clamps an index into 0..n-1, so reads beyond an edge repeat the edge sample.
inline int32_t ClampIndex(int64_t v, int32_t n) {
  return v < 0 ? 0 : (v >= n ? n - 1 : int32_t(v));
}

// Bounds of the non-zero weights of a w × h block; empty when there is none.
int64_t FirstNonZeroIn(const uint16_t* p, int64_t n) {
  // Returns the index of the first non-zero weight among n, or -1 when all are 0.
  int64_t i = 0;
  // Four weights per step: a mostly empty mask is scanned at memory speed.
  for (; i + 4 <= n; i += 4) {
    // memcpy reads four adjacent weights as one 64-bit word without any alignment requirement; a
    // non-zero word stops the coarse scan and the element loop finds the exact index.
    uint64_t q;
    std::memcpy(&q, p + i, sizeof q);
    if (q) break;
  }
  for (; i < n; ++i)
    if (p[i]) return i;
  return -1;
}

// Mirror of FirstNonZeroIn: scans from the end four weights at a time and returns the index of the
// last non-zero weight, or -1.
int64_t LastNonZeroIn(const uint16_t* p, int64_t n) {
  int64_t i = n;
  for (; i >= 4; i -= 4) {
    uint64_t q;
    std::memcpy(&q, p + i - 4, sizeof q);
    if (q) break;
  }
  for (; i > 0; --i)
    if (p[i - 1]) return i - 1;
  return -1;
}

// Row range comes from the first and last non-zero index divided by width, for example index 1234
// in a 100-wide mask is row 12; an all-zero block returns a default TPixelRect.
TPixelRect BoundsOf(const uint16_t* w, int32_t width, int32_t height) {
  const int64_t count = int64_t(width) * height;
  const int64_t first = FirstNonZeroIn(w, count);
  if (first < 0) return TPixelRect{};
  const int64_t last = LastNonZeroIn(w, count);
  TPixelRect r;
  r.Bottom = int32_t(first / width);
  r.Top = int32_t(last / width);
  r.Left = width;
  r.Right = -1;
  // Every covered row counts: only the columns outside the current left..right are looked at.
  for (int32_t y = r.Bottom; y <= r.Top; ++y) {
    const uint16_t* row = w + int64_t(y) * width;
    // Left starts at width and Right at -1, so the first covered row always sets both; later rows
    // only scan inward as far as the current extremes.
    int32_t x = 0;
    while (x < r.Left && row[x] == 0) ++x;
    if (x < r.Left) r.Left = x;
    x = width - 1;
    while (x > r.Right && row[x] == 0) --x;
    if (x > r.Right) r.Right = x;
  }
  return r;
}

// Bilinear read; positions beyond the mask read 0. Weights of a row-major width × height block.
double BilinearZero(const uint16_t* w, int32_t width, int32_t height, double x, double y) {
  // Accepts x and y in (-1, width) and (-1, height); neighbours outside the block count as 0, so a
  // selection fades out over one pixel beyond its edge.
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  if (x <= -1 || y <= -1 || x >= width || y >= height) return 0;
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
  const double fx = x - fx0, fy = y - fy0;
  auto at = [&](int32_t cx, int32_t cy) -> double {
    if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
    return w[cx + int64_t(cy) * width];
  };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Bilinear read at a position first clamped into the mask.
double BilinearClamped(const uint16_t* w, int32_t width, int32_t height, double x, double y) {
  // Non-finite coordinates become 0, and the right and lower neighbours are clamped, so the last
  // row and column interpolate with themselves.
  if (!std::isfinite(x)) x = 0;
  if (!std::isfinite(y)) y = 0;
  x = std::clamp(x, 0.0, double(width - 1));
  y = std::clamp(y, 0.0, double(height - 1));
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const double fx = x - fx0, fy = y - fy0;
  const uint16_t* r0 = w + int64_t(y0) * width;
  const uint16_t* r1 = w + int64_t(y1) * width;
  return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

// ---- Gaussian smoothing ----

// Symmetric kernel w[0..n] for sigma, at most taps per side, normalised so that w[0] +
// 2 Σ w[k] = 1. Weights below 2^-9 are dropped and the rest normalised again, so that a
// fully selected interior stays at 65535.
std::vector<float> MaskKernel(double sigma, int32_t taps) {
  // Example with sigma = 1: raw weights 1, 0.607, 0.135, 0.011, 0.0003 normalise to about 0.399,
  // 0.242, 0.054, 0.0044, 0.0001; the last is below 1/512, so the kernel keeps three taps per
  // side. A very small sigma leaves only w[0] = 1.
  std::vector<double> w(size_t(taps) + 1);
  for (int32_t i = 0; i <= taps; ++i) w[i] = std::exp(-double(i) * i / (2 * sigma * sigma));
  auto normalise = [&] {
    double s = w[0];
    for (int32_t i = 1; i <= taps; ++i) s += 2 * w[i];
    for (double& v : w) v /= s;
  };
  normalise();
  // n is the highest tap whose weight, after the first normalisation, reaches 1/512; any smaller
  // weights beyond it are cut off.
  int32_t n = 0;
  for (int32_t i = 1; i <= taps; ++i)
    if (w[i] >= 1.0 / 512) n = i;
  w.resize(size_t(n) + 1);
  taps = n;
  normalise();
  return std::vector<float>(w.begin(), w.end());
}

// out[i] = Round(acc[i]) held in 0..65535.
void StoreRounded(const float* acc, uint16_t* out, int32_t n) {
  // The SSE loop handles eight values per step and the scalar loop finishes the remainder; both
  // clamp to 0..65535 and round halves to even under the default rounding mode.
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  // Subtracting 32768 maps 0..65535 onto the signed 16-bit range for _mm_packs_epi32; XOR with
  // 0x8000 then restores the unsigned values, for example 65535 → 32767 → 0x7FFF ^ 0x8000 =
  // 0xFFFF.
  for (; i + 8 <= n; i += 8) {
    // The default rounding mode sends halves to even; the bias keeps packs_epi32 (signed)
    // usable for the unsigned range.
    const __m128i a = _mm_sub_epi32(
        _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i), lo), hi)), bias);
    const __m128i b = _mm_sub_epi32(
        _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(acc + i + 4), lo), hi)), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(_mm_packs_epi32(a, b), flip));
  }
#endif
  // The remaining values, or all of them without SSE2, go through RoundWeight.
  for (; i < n; ++i) out[i] = RoundWeight(acc[i]);
}

// acc[i] = w0 · c[i] + Σ w[k] (a_k[i] + b_k[i]) over uint16 rows, for one row of output.
void VerticalRow(const uint16_t* const* up, const uint16_t* const* down, const uint16_t* centre,
                 const float* w, int32_t n, float* acc, int32_t count) {
  // up[k] and down[k] are the rows k above and below; nullptr rows count as 0, and a nullptr
  // centre starts the accumulator at 0.
  for (int32_t i = 0; i < count; ++i) acc[i] = centre ? w[0] * float(centre[i]) : 0.0f;
  for (int32_t k = 1; k <= n; ++k) {
    const uint16_t* a = up[k];
    const uint16_t* b = down[k];
    // When both rows are empty, the tap adds nothing and is skipped.
    if (!a && !b) continue;
    const float wk = w[k];
    int32_t i = 0;
#if defined(__SSE2__)
    if (a && b) {
      const __m128 vw = _mm_set1_ps(wk);
      const __m128i zero = _mm_setzero_si128();
      for (; i + 8 <= count; i += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Sums of two weights fit in 17 bits: add as 32-bit integers, convert once.
        const __m128i sl = _mm_add_epi32(_mm_unpacklo_epi16(va, zero), _mm_unpacklo_epi16(vb, zero));
        const __m128i sh = _mm_add_epi32(_mm_unpackhi_epi16(va, zero), _mm_unpackhi_epi16(vb, zero));
        _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(vw, _mm_cvtepi32_ps(sl))));
        _mm_storeu_ps(acc + i + 4,
                      _mm_add_ps(_mm_loadu_ps(acc + i + 4), _mm_mul_ps(vw, _mm_cvtepi32_ps(sh))));
      }
    }
#endif
    // Scalar tail, which also handles taps where only one of the two rows exists; the SSE path
    // runs only when both do.
    for (; i < count; ++i) {
      const int32_t s = (a ? a[i] : 0) + (b ? b[i] : 0);
      acc[i] += wk * float(s);
    }
  }
}

// out[i] = w0 · buf[i + n] + Σ w[k] (buf[i + n − k] + buf[i + n + k]), float rows.
void HorizontalRow(const float* buf, const float* w, int32_t n, float* out, int32_t count) {
  // buf must hold count + 2n floats: n padding values before the first output position and n after
  // the last, since taps read buf[i] through buf[i + 2n].
  const float* c = buf + n;
  for (int32_t i = 0; i < count; ++i) out[i] = w[0] * c[i];
  for (int32_t k = 1; k <= n; ++k) {
    const float wk = w[k];
    const float* a = c - k;
    const float* b = c + k;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 vw = _mm_set1_ps(wk);
    for (; i + 4 <= count; i += 4)
      _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i),
                                        _mm_mul_ps(vw, _mm_add_ps(_mm_loadu_ps(a + i),
                                                                  _mm_loadu_ps(b + i)))));
#endif
    for (; i < count; ++i) out[i] += wk * (a[i] + b[i]);
  }
}

// Runs fn(row, scratch) for rows [r0, r1] on the row workers, each with its own scratch.
template <class Fn>
void ParallelRowRange(int32_t r0, int32_t r1, size_t scratchFloats, Fn&& fn) {
  // Rows are handed out one at a time from a shared counter, so workers take rows until the
  // counter passes the range; each worker allocates its scratch once and reuses it for every row
  // it takes.
  if (r1 < r0) return;
  const int32_t count = r1 - r0 + 1;
  const int32_t cap = WorkerCount(0);
  // Never more workers than rows, so a short range does not start idle workers.
  TSyncCounter counter(std::min(cap, count));
  ParallelCall(counter, [&] {
    std::vector<float> scratch(scratchFloats);
    for (;;) {
      const int32_t i = counter.NextIndex();
      if (i < 0 || i >= count) break;
      fn(r0 + i, scratch.data());
    }
  });
}

// Full-resolution separable blur of src (bounds b) into dst; src and dst are different blocks.
void SmoothFull(const uint16_t* src, uint16_t* dst, int32_t width, int32_t height,
                const TPixelRect& b, const std::vector<float>& kernel) {
  // n is the taps per side of the kernel, and w[0] is its centre.
  const int32_t n = int32_t(kernel.size()) - 1;
  const float* w = kernel.data();
  // Vertical pass, src → dst: rows beyond the reach of the covered rows, and columns
  // outside the covered ones, stay 0.
  const int32_t y0 = std::max(0, b.Bottom - n), y1 = std::min(height - 1, b.Top + n);
  // Only the covered columns are blurred vertically; the horizontal pass then spreads them by n
  // columns each way.
  const int32_t cols = b.Right - b.Left + 1;
  for (int32_t y = 0; y < height; ++y)
    if (y < y0 || y > y1) std::memset(dst + int64_t(y) * width, 0, size_t(width) * 2);
  // Rows y0..y1 are the covered rows widened by the kernel reach; the rows outside were zeroed
  // above.
  ParallelRowRange(y0, y1, size_t(cols) + 8, [&](int32_t y, float* acc) {
    // Rows that are all 0 are passed as nullptr.
    const uint16_t* up[kMaxTaps + 1];
    const uint16_t* down[kMaxTaps + 1];
    // Row indices are clamped, so near the top and bottom the edge row repeats. Rows outside the
    // covered range are known to be all 0 and return nullptr, which lets VerticalRow skip them.
    auto rowAt = [&](int64_t yy) -> const uint16_t* {
      const int32_t r = ClampIndex(yy, height);
      if (r < b.Bottom || r > b.Top) return nullptr;
      return src + int64_t(r) * width + b.Left;
    };
    for (int32_t k = 1; k <= n; ++k) {
      up[k] = rowAt(int64_t(y) - k);
      down[k] = rowAt(int64_t(y) + k);
    }
    VerticalRow(up, down, rowAt(y), w, n, acc, cols);
    uint16_t* out = dst + int64_t(y) * width;
    // Outside the covered columns the vertical result is 0; these stores clear whatever the
    // destination held before.
    std::memset(out, 0, size_t(b.Left) * 2);
    StoreRounded(acc, out + b.Left, cols);
    std::memset(out + b.Right + 1, 0, size_t(width - 1 - b.Right) * 2);
  });
  // Horizontal pass in place on dst: each row is copied out first.
  const int32_t x0 = std::max(0, b.Left - n), x1 = std::min(width - 1, b.Right + n);
  // span is the covered columns widened by n on each side, clipped to the mask.
  const int32_t span = x1 - x0 + 1;
  // Scratch holds the padded input row of span + 2n floats, followed by span output floats.
  ParallelRowRange(y0, y1, size_t(span + 2 * n) + size_t(span) + 8, [&](int32_t y, float* scratch) {
    float* buf = scratch;
    float* out = scratch + span + 2 * n;
    uint16_t* row = dst + int64_t(y) * width;
    // The row is read from dst, where the vertical pass left it, with clamped indices, so the
    // edges repeat; this copy lets the result be written back into the same row.
    for (int32_t j = 0; j < span + 2 * n; ++j) buf[j] = row[ClampIndex(int64_t(x0) - n + j, width)];
    HorizontalRow(buf, w, n, out, span);
    StoreRounded(out, row + x0, span);
  });
}

// Half-resolution blur for wide kernels: 2 × 2 means, the blur at half the sigma, then a
// bilinear re-expansion centred on the pairs it came from.
void SmoothHalf(const uint16_t* src, uint16_t* dst, int32_t width, int32_t height,
                const TPixelRect& b, const std::vector<float>& kernel) {
  // The caller passes a kernel built for half the sigma, because one half-resolution pixel covers
  // two full ones.
  const int32_t n = int32_t(kernel.size()) - 1;
  const float* w = kernel.data();
  // Half-resolution size rounds up, so an odd width or height gets a last half pixel made from a
  // single column or row.
  const int32_t w2 = (width + 1) / 2, h2 = (height + 1) / 2;
  const size_t count2 = size_t(w2) * size_t(h2);
  PixelBlockPtr<float> d = AllocPixels<float>(count2);
  PixelBlockPtr<float> e = AllocPixels<float>(count2);
  if (!d || !e) ThrowOutOfMemory();
  // Covered bounds in half-resolution pixels; cx and cy are those bounds widened by the kernel
  // reach.
  const int32_t bb = b.Bottom / 2, bt = b.Top / 2, bl = b.Left / 2, br = b.Right / 2;
  const int32_t cx0 = std::max(0, bl - n), cx1 = std::min(w2 - 1, br + n);
  const int32_t cy0 = std::max(0, bb - n), cy1 = std::min(h2 - 1, bt + n);
  const int32_t span = cx1 - cx0 + 1;
  // Down and horizontal blur, row by row; rows outside the covered ones are 0.
  ParallelRowRange(bb, bt, size_t(span + 2 * n) + 8, [&](int32_t y, float* buf) {
    // The second source row is clamped for an odd height, and xb is clamped for an odd width, so
    // the last 2 × 2 mean repeats the edge sample.
    const uint16_t* s0 = src + int64_t(2 * y) * width;
    const uint16_t* s1 = src + int64_t(std::min(2 * y + 1, height - 1)) * width;
    for (int32_t j = 0; j < span + 2 * n; ++j) {
      const int32_t x = ClampIndex(int64_t(cx0) - n + j, w2);
      const int32_t xa = 2 * x, xb = std::min(2 * x + 1, width - 1);
      buf[j] = 0.25f * (float(s0[xa]) + float(s0[xb]) + float(s1[xa]) + float(s1[xb]));
    }
    // Only columns cx0..cx1 of covered rows are written in d; rowAt below never reads other rows,
    // and reads start at cx0.
    float* out = d.get() + int64_t(y) * w2;
    HorizontalRow(buf, w, n, out + cx0, span);
  });
  // Vertical blur into e; only the reach of the covered rows and columns is non-zero.
  ParallelRowRange(0, h2 - 1, 0, [&](int32_t y, float*) {
    // Every row of e is zeroed first, so only the blurred region carries non-zero values into the
    // re-expansion.
    float* out = e.get() + int64_t(y) * w2;
    std::fill_n(out, w2, 0.0f);
    if (y < cy0 || y > cy1) return;
    const float* up[kMaxTaps + 1];
    const float* down[kMaxTaps + 1];
    auto rowAt = [&](int64_t yy) -> const float* {
      const int32_t r = ClampIndex(yy, h2);
      if (r < bb || r > bt) return nullptr;
      return d.get() + int64_t(r) * w2 + cx0;
    };
    float* o = out + cx0;
    // Rows outside the covered range are nullptr; a missing centre leaves o at 0, and one-sided
    // taps add only the present row.
    if (const float* c = rowAt(y))
      for (int32_t i = 0; i < span; ++i) o[i] = w[0] * c[i];
    for (int32_t k = 1; k <= n; ++k) {
      up[k] = rowAt(int64_t(y) - k);
      down[k] = rowAt(int64_t(y) + k);
      const float wk = w[k];
      const float* a = up[k];
      const float* c = down[k];
      if (a && c)
        for (int32_t i = 0; i < span; ++i) o[i] += wk * (a[i] + c[i]);
      else if (a || c)
        for (int32_t i = 0; i < span; ++i) o[i] += wk * (a ? a[i] : c[i]);
    }
  });
  // Re-expansion: full pixel X sits at half-resolution position (X − 0.5) / 2.
  ParallelRowRange(0, height - 1, size_t(width) + size_t(w2) + 8, [&](int32_t y, float* scratch) {
    // Example: y = 5 lies at half position 2.25, so it takes 0.75 of half row 2 and 0.25 of row 3;
    // y = 4 lies at 1.75 and takes 0.75 of row 2 and 0.25 of row 1. The same rule is then applied
    // to columns.
    const int32_t ya = y / 2;
    const int32_t yb = ClampIndex(int64_t(ya) + ((y & 1) ? 1 : -1), h2);
    const float* ra = e.get() + int64_t(ya) * w2;
    const float* rb = e.get() + int64_t(yb) * w2;
    float* col = scratch + width;
    // col is the vertically interpolated half-resolution row and is stored after the width floats
    // of acc in the same scratch block.
    for (int32_t x = 0; x < w2; ++x) col[x] = 0.75f * ra[x] + 0.25f * rb[x];
    float* acc = scratch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t xa = x / 2;
      const int32_t xb = ClampIndex(int64_t(xa) + ((x & 1) ? 1 : -1), w2);
      acc[x] = 0.75f * col[xa] + 0.25f * col[xb];
    }
    StoreRounded(acc, dst + int64_t(y) * width, width);
  });
}

// Remembered by the smoothing dialog's OK.
double gLastSmooth = 0;
// Both values persist across dialog sessions and are only written by TMaskSmoothing::Ok.
double gLastTruncate = 0;

}  // namespace

// The counter is only used to make numbers unique, so relaxed ordering suffices; fetch_add returns
// the previous value, hence the + 1.
int32_t NextSerialId() noexcept { return gNextSerialId.fetch_add(1, std::memory_order_relaxed) + 1; }

// Each mask takes its own serial number, which Save copies into the saved mask to mark ownership.
TAMask::TAMask() : SerialId(NextSerialId()) {}

// ---------------------------------------------------------------------------------------
// Storage and copies

void TAMask::SetSize(int32_t w, int32_t h) {
  // Negative sizes become 0. The same size returns early and keeps the weights; any other size
  // releases them, so the caller must call Allocate or EnsureStorage before writing.
  w = std::max<int32_t>(w, 0);
  h = std::max<int32_t>(h, 0);
  if (w == Width && h == Height) return;
  Release();
  const int64_t count = int64_t(w) * h;
  // Count is stored as int32_t, so a mask whose product exceeds that range is made 0 × 0.
  if (count > std::numeric_limits<int32_t>::max()) {
    w = h = 0;  // beyond what an index can address: the mask stays empty
  }
  Width = w;
  Height = h;
  Count = w * h;
}

// Returns false for an empty mask or a failed allocation; otherwise the weights and the 32 spare
// entries are all 0.
bool TAMask::Allocate() {
  Release();
  if (Count <= 0) return false;
  // 64 spare bytes let vector loops read a little past the last weight.
  FWeights = AllocPixels<uint16_t>(std::size_t(Count) + 32);
  if (!FWeights) return false;
  std::fill_n(FWeights.get(), std::size_t(Count) + 32, uint16_t(0));
  return true;
}

// Keeps existing weights when there are any, otherwise allocates zeroed ones.
bool TAMask::EnsureStorage() { return HasStorage() || Allocate(); }

// Without storage the mask reads as all 0 through Weight and Sample.
void TAMask::Release() {
  FWeights.reset();
  FBoundsValid = false;
}

// Does nothing without storage; it does not allocate.
void TAMask::Fill(uint16_t v) {
  if (!FWeights) return;
  std::fill_n(FWeights.get(), std::size_t(Count), v);
  FBoundsValid = false;
}

// Sizes must match. A source without storage leaves other without storage too, and the cached
// bounds and the Changed flag travel with the weights.
bool TAMask::CopyTo(TAMask& other) const {
  if (&other == this) return true;
  if (other.Width != Width || other.Height != Height) return false;
  if (!HasStorage()) {
    other.Release();
  } else {
    if (!other.EnsureStorage()) return false;
    std::memcpy(other.FWeights.get(), FWeights.get(), size_t(Count) * sizeof(uint16_t));
  }
  // Only reached after the weights were copied or released, so a failed allocation leaves other's
  // bounds and flag untouched.
  other.FBounds = FBounds;
  other.FBoundsValid = FBoundsValid;
  other.Changed = Changed;
  return true;
}

// Different sizes resample bilinearly; a source without storage, or a 0 × 0 destination, leaves
// other without storage and returns true.
bool TAMask::CopyResized(TAMask& other) const {
  if (&other == this) return true;
  if (other.Width == Width && other.Height == Height) return CopyTo(other);
  if (!HasStorage() || other.Count == 0) {
    other.Release();
    return true;
  }
  if (!other.EnsureStorage()) return false;
  // The planes' resize samples (x · r, y · s) with r = W / W', s = H / H'.
  const double r = double(Width) / other.Width, s = double(Height) / other.Height;
  const uint16_t* src = FWeights.get();
  uint16_t* dst = other.FWeights.get();
  // Example: copying a 100-wide mask into 50 columns gives r = 2, so destination column 10 reads
  // source column 20, with clamped interpolation at the edges.
  ParallelRows(other.Height, 0, [&](int32_t y) {
    uint16_t* row = dst + int64_t(y) * other.Width;
    for (int32_t x = 0; x < other.Width; ++x)
      row[x] = RoundWeight(BilinearClamped(src, Width, Height, x * r, y * s));
  });
  other.InvalidateBounds();
  return true;
}

// Destination (x, y) takes source (x + col, y + row); positions the source lacks become 0, and a
// source without storage empties this mask.
bool TAMask::CopyRegionFrom(const TAMask& src, int32_t col, int32_t row) {
  if (&src == this) return true;
  if (!EnsureStorage()) return false;
  uint16_t* out = FWeights.get();
  for (int32_t y = 0; y < Height; ++y) {
    uint16_t* o = out + int64_t(y) * Width;
    std::fill_n(o, Width, uint16_t(0));
    const int64_t sy = int64_t(y) + row;
    if (!src.HasStorage() || sy < 0 || sy >= src.Height) continue;
    // Columns x with 0 <= x + col < src.Width.
    const int64_t xa = std::max<int64_t>(0, -int64_t(col));
    // Example: col = -5 gives xa = 5, so destination columns 0..4 stay 0 and column 5 reads source
    // column 0.
    const int64_t xb = std::min<int64_t>(Width, int64_t(src.Width) - col);
    if (xb <= xa) continue;
    std::memcpy(o + xa, src.FWeights.get() + sy * src.Width + xa + col,
                size_t(xb - xa) * sizeof(uint16_t));
  }
  InvalidateBounds();
  return true;
}

// ---------------------------------------------------------------------------------------
// The saved mask

TAMask& TAMask::Saved() {
  // A function-local static, so it is constructed on first use and shared by all masks.
  static TAMask saved(0);
  return saved;
}

// Returns false only when the saved mask could not get storage; the saved mask then keeps serial 0
// and belongs to no mask.
bool TAMask::Save() const {
  TAMask& s = Saved();
  if (&s == this) return true;
  s.SerialId = 0;  // owned by nobody until the copy is complete
  // When the saved mask already has this size, SetSize keeps its block and the copy reuses it.
  s.SetSize(Width, Height);
  if (!HasStorage()) {
    s.Release();
  } else {
    if (!s.EnsureStorage()) return false;
    std::memcpy(s.FWeights.get(), FWeights.get(), size_t(Count) * sizeof(uint16_t));
  }
  s.FBounds = FBounds;
  s.FBoundsValid = FBoundsValid;
  s.SerialId = SerialId;
  return true;
}

// True only when another mask object holds a completed copy made by this mask's Save.
bool TAMask::OwnsSaved() const {
  const TAMask& s = Saved();
  return &s != this && SerialId != 0 && s.SerialId == SerialId;
}

// Copies the saved weights back over this mask but keeps this mask's own Changed flag, which
// CopyTo would otherwise overwrite.
bool TAMask::Restore() {
  TAMask& s = Saved();
  if (!OwnsSaved() || s.Width != Width || s.Height != Height) return false;
  // The saved copy stays in place, so Restore can be repeated.
  const bool changed = Changed;
  if (!s.CopyTo(*this)) return false;
  Changed = changed;
  return true;
}

bool TAMask::SwapWithSaved() {
  TAMask& s = Saved();
  // Another image's copy, or one of another size, would give this mask foreign weights.
  if (!OwnsSaved() || s.Width != Width || s.Height != Height) return false;
  // Only the weights and the bounds are exchanged; the serial numbers stay as they were, so the
  // saved copy still belongs to this mask and a second swap undoes the first.
  std::swap(FWeights, s.FWeights);
  std::swap(FBounds, s.FBounds);
  std::swap(FBoundsValid, s.FBoundsValid);
  return true;
}

// Clearing the serial number makes OwnsSaved false for every mask, which disables Restore,
// SwapWithSaved and smoothing updates.
void TAMask::DiscardSaved() {
  TAMask& s = Saved();
  s.Release();
  s.SerialId = 0;
}

// ---------------------------------------------------------------------------------------
// Pixel access

uint16_t TAMask::Weight(int32_t x, int32_t y) const {
  // Positions outside the mask, or a mask without storage, read 0.
  if (!FWeights || x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  return FWeights[x + int64_t(y) * Width];
}

// Out-of-range coordinates read the nearest edge weight; without storage the result is 0.
uint16_t TAMask::WeightClamped(int32_t x, int32_t y) const {
  if (!FWeights) return 0;
  return FWeights[ClampIndex(x, Width) + int64_t(ClampIndex(y, Height)) * Width];
}

// Writes outside the mask, or into a mask without storage, are dropped.
void TAMask::SetWeight(int32_t x, int32_t y, uint16_t v) {
  if (!FWeights || x < 0 || y < 0 || x >= Width || y >= Height) return;
  FWeights[x + int64_t(y) * Width] = v;
  FBoundsValid = false;
}

// Bilinear read with edge clamping, computed in integers: the four corner weights sum to 128 × 128
// = 16384, which is why the result is divided by that.
double TAMask::Sample(double x, double y) const {
  if (!FWeights || !std::isfinite(x) || !std::isfinite(y)) return 0;
  // Fixed point with 7 fractional bits; far positions read the edge anyway.
  const double lim = 1e9;
  const int64_t fx = int64_t(std::floor(std::clamp(x, -lim, lim) * 128));
  const int64_t fy = int64_t(std::floor(std::clamp(y, -lim, lim) * 128));
  // Example: x = 2.5 gives fx = 320, so ix = 2 and wx = 64, and the two columns get equal weights
  // of 64/128.
  const int64_t ix = fx >> 7, iy = fy >> 7;
  const int64_t wx = fx & 127, wy = fy & 127;
  auto at = [&](int64_t cx, int64_t cy) -> int64_t {
    return FWeights[ClampIndex(cx, Width) + int64_t(ClampIndex(cy, Height)) * Width];
  };
  const int64_t v = (128 - wy) * ((128 - wx) * at(ix, iy) + wx * at(ix + 1, iy)) +
                    wy * ((128 - wx) * at(ix, iy + 1) + wx * at(ix + 1, iy + 1));
  return double(v) / 16384.0;
}

// Bits: 1 when the left neighbour is 0, 2 the right, 4 the one at y - 1, 8 the one at y + 1;
// neighbours outside the mask count as 0, and an unselected pixel returns 0.
uint32_t TAMask::EdgeCode(int32_t x, int32_t y) const {
  if (Weight(x, y) == 0) return 0;
  uint32_t c = 0;
  if (Weight(x - 1, y) == 0) c |= 1;
  if (Weight(x + 1, y) == 0) c |= 2;
  if (Weight(x, y - 1) == 0) c |= 4;
  if (Weight(x, y + 1) == 0) c |= 8;
  return c;
}

// ---------------------------------------------------------------------------------------
// Editing

void TAMask::FlipH() {
  // Reverses each row in place; without storage it does nothing.
  uint16_t* w = FWeights.get();
  if (!w) return;
  for (int32_t y = 0; y < Height; ++y) std::reverse(w + int64_t(y) * Width, w + int64_t(y + 1) * Width);
  InvalidateBounds();
}

void TAMask::FlipV() {
  uint16_t* w = FWeights.get();
  if (!w) return;
  // Swaps row y with row Height-1-y for the upper half; a middle row of an odd height stays where
  // it is.
  const int64_t width = Width;
  for (int32_t y = 0; y < Height / 2; ++y)
    std::swap_ranges(w + y * width, w + (y + 1) * width, w + (Height - 1 - y) * width);
  InvalidateBounds();
}

bool TAMask::Rotate90(const TAMask& source, bool left) {
  // Rotating a mask onto itself first copies it, because the destination changes size while the
  // source is still being read.
  if (&source == this) {
    TAMask copy(0);
    copy.SetSize(Width, Height);
    if (!CopyTo(copy)) return false;
    return Rotate90(copy, left);
  }
  // The destination takes the swapped size, sh × sw; SetSize drops the old weights when the size
  // changes.
  const int32_t sw = source.Width, sh = source.Height;
  SetSize(sh, sw);
  if (!source.HasStorage()) {
    Release();
    return true;
  }
  if (!EnsureStorage()) return false;
  const uint16_t* s = source.FWeights.get();
  uint16_t* d = FWeights.get();
  // Destination (X, Y): left comes from source (Y, H − 1 − X), right from (W − 1 − Y, X).
  ParallelRows(Height, 0, [&](int32_t y) {
    uint16_t* row = d + int64_t(y) * Width;
    if (left) {
      // Example: a 4-wide, 3-high source gives a 3 × 4 destination; a left turn reads destination
      // (0, 0) from source column 0, row 2.
      for (int32_t x = 0; x < Width; ++x) row[x] = s[y + int64_t(sh - 1 - x) * sw];
    } else {
      for (int32_t x = 0; x < Width; ++x) row[x] = s[(sw - 1 - y) + int64_t(x) * sw];
    }
  });
  InvalidateBounds();
  return true;
}

// Inverse mapping: each destination pixel is rotated back into the source and read bilinearly, and
// positions outside the source read 0.
bool TAMask::RotateBy(const TAMask& source, double angle, double cx, double cy) {
  if (&source == this) {
    TAMask copy(0);
    copy.SetSize(Width, Height);
    if (!CopyTo(copy)) return false;
    return RotateBy(copy, angle, cx, cy);
  }
  if (!source.HasStorage()) {
    Release();
    return true;
  }
  if (!EnsureStorage()) return false;
  // With equal sizes the rotation turns about (cx, cy). Otherwise cx and cy are ignored, and the
  // source centre is mapped onto the destination centre.
  const bool same = source.Width == Width && source.Height == Height;
  const double px = same ? cx : (source.Width - 1) / 2.0;
  const double py = same ? cy : (source.Height - 1) / 2.0;
  const double qx = same ? px : (Width - 1) / 2.0;
  const double qy = same ? py : (Height - 1) / 2.0;
  // angle is in degrees.
  const double t = angle * (std::numbers::pi / 180.0);
  const double c = std::cos(t), s = std::sin(t);
  const uint16_t* src = source.FWeights.get();
  uint16_t* d = FWeights.get();
  ParallelRows(Height, 0, [&](int32_t y) {
    uint16_t* row = d + int64_t(y) * Width;
    const double dy = y - qy;
    for (int32_t x = 0; x < Width; ++x) {
      const double dx = x - qx;
      // The destination offset (dx, dy) is turned by -angle to find the source position.
      row[x] = RoundWeight(BilinearZero(src, source.Width, source.Height, px + c * dx + s * dy,
                                        py - s * dx + c * dy));
    }
  });
  InvalidateBounds();
  return true;
}

// Moves the weights by whole pixels, with positive dx to the right and positive dy to larger rows;
// uncovered pixels become 0.
void TAMask::Shift(int32_t dx, int32_t dy) {
  uint16_t* w = FWeights.get();
  if (!w || (dx == 0 && dy == 0)) return;
  // An offset of a whole width or height moves everything out, so the mask is simply cleared.
  if (int64_t(std::abs(int64_t(dx))) >= Width || int64_t(std::abs(int64_t(dy))) >= Height) {
    Fill(0);
    return;
  }
  // Example: Width 10 and dx = 3 give keep = 7, so source columns 0..6 land in 3..9 and columns
  // 0..2 are zeroed.
  const int32_t keep = Width - std::abs(dx);
  const int32_t to = std::max(dx, 0), from = std::max(-dx, 0);
  auto moveRow = [&](int32_t y) {
    uint16_t* row = w + int64_t(y) * Width;
    const int32_t sy = y - dy;
    if (sy < 0 || sy >= Height) {
      std::fill_n(row, Width, uint16_t(0));
      return;
    }
    // memmove is needed when sy == y, because source and destination then overlap within one row.
    std::memmove(row + to, w + int64_t(sy) * Width + from, size_t(keep) * sizeof(uint16_t));
    if (dx > 0) std::fill_n(row, dx, uint16_t(0));
    if (dx < 0) std::fill_n(row + keep, -dx, uint16_t(0));
  };
  // Rows are written in the order that never overwrites a row still to be read.
  if (dy > 0) {
    // With dy > 0 each row reads a lower row, so writing from the top down reads every source row
    // before it is overwritten.
    for (int32_t y = Height - 1; y >= 0; --y) moveRow(y);
  } else {
    for (int32_t y = 0; y < Height; ++y) moveRow(y);
  }
  InvalidateBounds();
}

namespace {

// a = f(a, b) for every weight a of mask and b of other, where the sizes match; an other
// without storage empties mask when emptyIsZero, else changes nothing.
template <class F>
void CombineWeights(TAMask& mask, const TAMask& other, bool emptyIsZero, F f) {
  // Masks of different sizes, or a mask without storage, are left unchanged.
  if (!mask.HasStorage() || other.Width != mask.Width || other.Height != mask.Height) return;
  if (!other.HasStorage()) {
    if (emptyIsZero) mask.Fill(0);
    return;
  }
  uint16_t* a = mask.Weights();
  const uint16_t* b = other.Weights();
  for (int64_t i = 0; i < mask.Count; ++i) a[i] = f(a[i], b[i]);
  mask.InvalidateBounds();
}

}  // namespace

// Saturating sum: 40000 + 40000 gives 65535.
void TAMask::AddMask(const TAMask& other) {
  CombineWeights(*this, other, false, [](uint16_t a, uint16_t b) {
    return uint16_t(std::min<int32_t>(int32_t(a) + b, 65535));
  });
}

// The result is the other mask minus this one, clipped at 0, so this mask's selection is cut out
// of other; when other has no storage this mask becomes all 0.
void TAMask::SubtractFrom(const TAMask& other) {
  CombineWeights(*this, other, true, [](uint16_t a, uint16_t b) {
    return uint16_t(std::max<int32_t>(int32_t(b) - a, 0));
  });
}

void TAMask::MultiplyBy(const TAMask& other) {
  // a·b / 65535 is never an exact half, so adding 32767 and truncating rounds to nearest.
  CombineWeights(*this, other, true, [](uint16_t a, uint16_t b) {
    // Example: 65535 × 65535 gives exactly 65535, and 32768 × 65535 gives 32768, so a full weight
    // leaves the other weight unchanged.
    return uint16_t((uint32_t(a) * b + 32767) / 65535);
  });
}

// Full selection becomes 0 and 0 becomes full; a mask without storage is left as it is.
void TAMask::Invert() {
  uint16_t* a = FWeights.get();
  if (!a) return;
  for (int64_t i = 0; i < Count; ++i) a[i] = uint16_t(65535 - a[i]);
  InvalidateBounds();
}

// Fills the rectangle spanned by the two corners, inclusive, or the ellipse inscribed in it; the
// corners may be given in any order.
void TAMask::DrawRectOrEllipse(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool ellipse,
                               uint16_t value) {
  if (!FWeights) return;
  const int64_t l = std::min(x0, x1), r = std::max(x0, x1);
  const int64_t b = std::min(y0, y1), t = std::max(y0, y1);
  // The shape is that of the rectangle as dragged; only the loop is held inside the mask,
  // so an ellipse dragged past an edge is cut there, not squeezed.
  const int32_t xa = int32_t(std::max<int64_t>(l, 0)), xb = int32_t(std::min<int64_t>(r, Width - 1));
  const int32_t ya = int32_t(std::max<int64_t>(b, 0)), yb = int32_t(std::min<int64_t>(t, Height - 1));
  if (xa > xb || ya > yb) return;
  // The centre may fall on a half pixel, for example l = 0, r = 9 gives cx = 4.5.
  const double cx = (double(l) + double(r)) / 2, cy = (double(b) + double(t)) / 2;
  const double w = double(r - l + 1), h = double(t - b + 1);
  const double big = std::max(w, h);
  const double rad = big / 2;
  // The shorter axis is stretched to the longer one, so the test becomes a circle of radius big/2.
  // Example: a 10 × 5 rectangle gives rad = 5 and sy = 2; a row 2 below the centre has ey = 4 and
  // keeps pixels with |ex| < 3.
  const double sx = w >= h ? 1.0 : big / w, sy = h >= w ? 1.0 : big / h;
  uint16_t* m = FWeights.get();
  for (int32_t y = ya; y <= yb; ++y) {
    uint16_t* row = m + int64_t(y) * Width;
    if (!ellipse) {
      std::fill(row + xa, row + xb + 1, value);
      continue;
    }
    const double ey = (y - cy) * sy;
    for (int32_t x = xa; x <= xb; ++x) {
      const double ex = (x - cx) * sx;
      // The comparison is strict, so pixels exactly on the circle are left unchanged.
      if (rad * rad > ex * ex + ey * ey) row[x] = value;
    }
  }
  InvalidateBounds();
}

// Draws an inclusive line from the first point to the second with one pixel per step along the
// longer axis; a zero-length line sets a single pixel.
void TAMask::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t value) {
  if (!FWeights) return;
  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const int64_t adx = std::abs(dx), ady = std::abs(dy);
  const bool xMajor = adx >= ady;
  const int64_t n = std::max(adx, ady);
  if (n == 0) {
    SetWeight(x0, y0, value);
    return;
  }
  // a is the major coordinate, which steps by one each time, and b is the minor coordinate, which
  // advances by the rounded slope.
  const int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
  const int64_t sa = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t sb = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t am = xMajor ? ady : adx;  // minor extent
  const int64_t lenA = xMajor ? Width : Height;
  // Only the steps whose major coordinate lies inside the mask are walked, so far-away
  // endpoints cost nothing.
  int64_t i0 = sa > 0 ? -a0 : a0 - (lenA - 1);
  int64_t i1 = sa > 0 ? lenA - 1 - a0 : a0;
  // Example: sa > 0, a0 = -5 and Width 100 give i0 = 5 and i1 = 104, so the walk starts where x
  // reaches 0 and ends at x = 99 or at the far end of the line.
  i0 = std::max<int64_t>(i0, 0);
  i1 = std::min<int64_t>(i1, n);
  for (int64_t i = i0; i <= i1; ++i) {
    // Minor offset: i · am / n rounded, in exact integers (the product needs 65 bits).
    const int64_t off = int64_t((__int128(2) * i * am + n) / (__int128(2) * n));
    // Example: am = 1 and n = 2 give off = (2 + 2) / 4 = 1 at i = 1, so halves round away from the
    // start point.
    const int64_t a = a0 + sa * i, b = b0 + sb * off;
    const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
    if (x >= 0 && y >= 0 && x < Width && y < Height) FWeights[x + y * Width] = value;
  }
  InvalidateBounds();
}

// Draws the closed outline; two vertices give one segment, not the same segment twice.
void TAMask::DrawPolygon(std::span<const TMaskPoint> vertices, uint16_t value) {
  if (!FWeights || vertices.empty()) return;
  const size_t n = vertices.size();
  if (n == 1) {
    SetWeight(vertices[0].X, vertices[0].Y, value);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const TMaskPoint& a = vertices[i];
    const TMaskPoint& b = vertices[(i + 1) % n];
    DrawLine(a.X, a.Y, b.X, b.Y, value);
    // With two vertices the closing edge would retrace the first one.
    if (n == 2) break;
  }
}

// The outline is drawn first, so boundary pixels that the interior test leaves out, such as the
// right and far edges, are still set.
void TAMask::FillPolygon(std::span<const TMaskPoint> vertices, uint16_t value) {
  if (!FWeights) return;
  DrawPolygon(vertices, value);
  const size_t n = vertices.size();
  if (n < 3) return;
  // Scan-line fill with an active edge list. A pixel centre (x, y) is inside when an odd
  // number of edges cross the row to its right; the crossing is computed exactly as a
  // per-pixel even-odd test would, so both agree pixel for pixel.
  struct TEdge {
    double Xi, Yi, Xj, Yj;
    int64_t YMin, YMax;  // the edge crosses rows YMin <= y < YMax
  };
  std::vector<TEdge> edges;
  edges.reserve(n);
  int64_t yLo = std::numeric_limits<int64_t>::max(), yHi = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < n; ++i) {
    const TMaskPoint& p = vertices[i];
    const TMaskPoint& q = vertices[(i + 1) % n];
    // Horizontal edges never change the crossing parity, and their slope would divide by zero.
    if (p.Y == q.Y) continue;
    // (Yi > y) != (Yj > y) holds for min <= y < max.
    edges.push_back({double(p.X), double(p.Y), double(q.X), double(q.Y), std::min(p.Y, q.Y),
                     std::max(p.Y, q.Y)});
    yLo = std::min<int64_t>(yLo, std::min(p.Y, q.Y));
    yHi = std::max<int64_t>(yHi, std::max(p.Y, q.Y));
  }
  if (edges.empty()) return;
  // Sorting by the first row lets each scan row activate edges by advancing one index.
  std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.YMin < b.YMin; });
  // Rows run from the lowest vertex to one below the highest, clipped to the mask, since no edge
  // crosses row yHi.
  const int64_t ya = std::max<int64_t>(yLo, 0), yb = std::min<int64_t>(yHi - 1, Height - 1);
  std::vector<const TEdge*> active;
  std::vector<double> xs;
  size_t next = 0;
  uint16_t* m = FWeights.get();
  for (int64_t y = ya; y <= yb; ++y) {
    while (next < edges.size() && edges[next].YMin <= y) active.push_back(&edges[next++]);
    // Edges whose last crossed row is above y drop out.
    std::erase_if(active, [y](const TEdge* e) { return e->YMax <= y; });
    xs.clear();
    const double fy = double(y);
    for (const TEdge* e : active)
      xs.push_back((e->Xj - e->Xi) * (fy - e->Yi) / (e->Yj - e->Yi) + e->Xi);
    std::sort(xs.begin(), xs.end());
    uint16_t* row = m + y * Width;
    // Example: for the square (0,0), (4,0), (4,4), (0,4), row 2 crosses at 0 and 4, so columns
    // 0..3 fill, and DrawPolygon has already set column 4.
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Inside for xs[k] <= x < xs[k + 1].
      const double xa = std::max(std::ceil(xs[k]), 0.0);
      const double xb = std::min(std::ceil(xs[k + 1]) - 1, double(Width - 1));
      for (int64_t x = int64_t(xa); x <= int64_t(xb); ++x) row[x] = value;
    }
  }
  InvalidateBounds();
}

// Replaces the 4-connected region of equal weight around the start with value; a start outside the
// mask, or a region already at value, changes nothing.
void TAMask::FloodFill(int32_t x, int32_t y, uint16_t value) {
  if (!FWeights || x < 0 || y < 0 || x >= Width || y >= Height) return;
  uint16_t* w = FWeights.get();
  const uint16_t target = w[x + int64_t(y) * Width];
  if (target == value) return;
  // Bounds are invalidated before filling, so they stay marked stale even if the fill stops
  // part-way.
  InvalidateBounds();
  try {
    // Seeds of spans still to fill; it grows as the region needs, so large regions fill
    // completely.
    std::vector<std::pair<int32_t, int32_t>> stack;
    stack.emplace_back(x, y);
    while (!stack.empty()) {
      const auto [sx, sy] = stack.back();
      stack.pop_back();
      uint16_t* row = w + int64_t(sy) * Width;
      // A seed may have been filled by an earlier span since it was pushed.
      if (row[sx] != target) continue;
      int32_t l = sx, r = sx;
      while (l > 0 && row[l - 1] == target) --l;
      while (r < Width - 1 && row[r + 1] == target) ++r;
      std::fill(row + l, row + r + 1, value);
      // In the rows above and below, one seed is pushed per run of target weights under the filled
      // span, not one per pixel.
      for (const int32_t ny : {sy - 1, sy + 1}) {
        if (ny < 0 || ny >= Height) continue;
        const uint16_t* nr = w + int64_t(ny) * Width;
        bool inSpan = false;
        for (int32_t i = l; i <= r; ++i) {
          if (nr[i] != target) {
            inSpan = false;
          } else if (!inSpan) {
            stack.emplace_back(i, ny);
            inSpan = true;
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure of the seed stack is reported as the program's out-of-memory error;
    // pixels filled so far stay filled.
    ThrowOutOfMemory();
  }
}

// Marks with kMarked every pixel whose value differs from the clicked pixel's by at most
// tolerance, on the main plane and, when red and blue match its size, on those too. Returns false
// for a size mismatch, a click outside, or missing storage.
bool TAMask::SelectByValue(const TPlaneSet& image, int32_t x, int32_t y, double tolerance) {
  if (!image.Main || image.Main->Width != Width || image.Main->Height != Height) return false;
  if (x < 0 || y < 0 || x >= Width || y >= Height) return false;
  // Colour planes of another size are ignored, and only the main plane is compared.
  const bool colour = image.Red && image.Blue && image.Red->SameSize(*image.Main) &&
                      image.Blue->SameSize(*image.Main);
  if (!EnsureStorage()) return false;
  const TBWImage* planes[3] = {image.Main, colour ? image.Red : nullptr,
                               colour ? image.Blue : nullptr};
  double ref[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p)
    if (planes[p]) ref[p] = planes[p]->GetPixel(x, y);
  uint16_t* w = FWeights.get();
  ParallelRows(Height, 0, [&](int32_t row) {
    const int64_t base = int64_t(row) * Width;
    uint16_t* out = w + base;
    const float* m = planes[0]->Data + base;
    // A NaN sample, or a NaN reference, fails the comparison and stays 0.
    for (int32_t c = 0; c < Width; ++c) out[c] = std::fabs(m[c] - ref[0]) <= tolerance ? kMarked : 0;
    // A pixel stays marked only when every compared plane is within tolerance.
    for (int p = 1; p < 3; ++p) {
      if (!planes[p]) continue;
      const float* d = planes[p]->Data + base;
      for (int32_t c = 0; c < Width; ++c)
        if (!(std::fabs(d[c] - ref[p]) <= tolerance)) out[c] = 0;
    }
  });
  InvalidateBounds();
  return true;
}

// Does nothing without storage or when both values are equal.
void TAMask::ReplaceValue(uint16_t oldValue, uint16_t newValue) {
  uint16_t* a = FWeights.get();
  if (!a || oldValue == newValue) return;
  std::replace(a, a + Count, oldValue, newValue);
  InvalidateBounds();
}

// Throws when sizes differ. A source without storage leaves this mask without storage too, and a
// sigma that is not a positive finite number copies the source unchanged.
void TAMask::Smooth(const TAMask& source, double sigma) {
  if (source.Width != Width || source.Height != Height) throw EOrluError(kGaussSizeText);
  if (!source.HasStorage()) {
    Release();
    return;
  }
  if (!(sigma > 0) || !std::isfinite(sigma)) {
    if (!source.CopyTo(*this)) ThrowOutOfMemory();
    return;
  }
  // Cached bounds are used when valid; otherwise the source is scanned.
  const TPixelRect b = source.FBoundsValid ? source.FBounds
                                           : BoundsOf(source.FWeights.get(), Width, Height);
  // An all-zero source gives an all-zero result without running the blur.
  if (b.IsEmpty()) {
    if (!EnsureStorage()) ThrowOutOfMemory();
    Fill(0);
    return;
  }
  // Reading and writing the same block row by row in parallel would race: blur a copy.
  PixelBlockPtr<uint16_t> copy;
  const uint16_t* src = source.FWeights.get();
  // When smoothing in place, the blur reads a private copy, because it writes rows while other
  // workers still read their neighbours.
  if (&source == this) {
    copy = AllocPixels<uint16_t>(size_t(Count));
    if (!copy) ThrowOutOfMemory();
    std::memcpy(copy.get(), src, size_t(Count) * sizeof(uint16_t));
    src = copy.get();
  } else if (!EnsureStorage()) {
    ThrowOutOfMemory();
  }
  try {
    // Sigma up to 3 uses 10 taps per side, up to 6 uses 20, and beyond that the half-resolution
    // path with sigma/2 and up to 80 taps.
    if (sigma <= 6)
      SmoothFull(src, FWeights.get(), Width, Height, b, MaskKernel(sigma, sigma <= 3 ? 10 : 20));
    else
      SmoothHalf(src, FWeights.get(), Width, Height, b, MaskKernel(sigma / 2, 80));
  } catch (const std::bad_alloc&) {
    // A failed allocation leaves partly written weights, so the bounds are marked stale before the
    // error is thrown.
    InvalidateBounds();
    ThrowOutOfMemory();
  }
  InvalidateBounds();
}

// Example: t = 0.01 gives m = 655, so weights of 655 and below become 0. A t that rounds to 0, or
// to 65535 and above, leaves the mask as it is.
void TAMask::Truncate(double t) {
  uint16_t* a = FWeights.get();
  if (!a) return;
  const int32_t m = Round(65535.0 * t);
  if (m <= 0 || m >= 65535) return;
  for (int64_t i = 0; i < Count; ++i)
    if (a[i] <= m) a[i] = 0;
  InvalidateBounds();
}

// Sets value where the painted bitmap has its marker in the top byte and leaves other weights
// untouched; false when sizes differ or either side has no pixels.
bool TAMask::FromBrushBitmap(const TBgraBitmap& bitmap, uint16_t value) {
  if (!FWeights || bitmap.Width() != Width || bitmap.Height() != Height || !bitmap.Pixels())
    return false;
  // Bitmap rows are bottom-up like the mask's, so pixel i is mask weight i.
  const uint32_t* p = bitmap.Pixels();
  uint16_t* a = FWeights.get();
  // Pixel i and weight i share one index because both are row-major with the same width.
  for (int64_t i = 0; i < Count; ++i)
    if ((p[i] >> 24) == 0xCC) a[i] = value;
  InvalidateBounds();
  return true;
}

// ---------------------------------------------------------------------------------------
// The mask tools' edits

uint16_t TAMask::BeginShapeEdit(TMaskMode mode) {
  // The pre-edit weights go to the saved mask first, so EndShapeEdit can intersect with them and
  // undo can swap back.
  if (!Save() || !EnsureStorage()) ThrowOutOfMemory();
  // Add draws full weight onto the existing mask, Subtract draws 0 onto it, and every other mode
  // starts from an empty mask.
  if (mode != TMaskMode::Add && mode != TMaskMode::Subtract) Fill(0);
  return mode == TMaskMode::Subtract ? 0 : kFull;
}

void TAMask::EndShapeEdit(TMaskMode mode) {
  // For Intersect the shape was drawn on an empty mask, so multiplying by the saved weights keeps
  // only the overlap.
  if (mode == TMaskMode::Intersect) MultiplyBy(Saved());
  FinishEdit();
}

// Recomputes the bounds immediately rather than lazily, then flags the mask as changed.
void TAMask::FinishEdit() {
  ComputeBounds();
  MarkChanged();
}

// Replace or Add set the shape to full weight, Subtract clears it, and Intersect keeps the old
// weights only inside it.
void TAMask::ApplyRectOrEllipse(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool ellipse,
                                TMaskMode mode) {
  const uint16_t v = BeginShapeEdit(mode);
  DrawRectOrEllipse(x0, y0, x1, y1, ellipse, v);
  EndShapeEdit(mode);
}

// Same mode handling as ApplyRectOrEllipse, with the filled polygon as the shape.
void TAMask::ApplyPolygon(std::span<const TMaskPoint> vertices, TMaskMode mode) {
  const uint16_t v = BeginShapeEdit(mode);
  FillPolygon(vertices, v);
  EndShapeEdit(mode);
}

// A painted bitmap of the wrong size returns before anything is saved, so undo still holds the
// previous state.
void TAMask::ApplyBrush(const TBgraBitmap& painted, TMaskMode mode) {
  if (painted.Width() != Width || painted.Height() != Height || !painted.Pixels()) return;
  const uint16_t v = BeginShapeEdit(mode);
  FromBrushBitmap(painted, v);
  EndShapeEdit(mode);
}

// Selects by value at the click, or with fill only the connected part of that selection, then
// combines it with the saved weights according to mode.
void TAMask::ApplyFillOrValue(const TPlaneSet& image, int32_t x, int32_t y, double tolerance,
                              bool fill, TMaskMode mode) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return;
  if (!image.Main || image.Main->Width != Width || image.Main->Height != Height) return;
  // SelectByValue fails here only through storage, since size and position were already checked.
  if (!Save() || !SelectByValue(image, x, y, tolerance)) ThrowOutOfMemory();
  if (fill) {
    // A NaN at the click marks nothing; filling from an unmarked start would select the rest.
    if (Weight(x, y) == kMarked) FloodFill(x, y, kFull);
    ReplaceValue(kMarked, 0);
  } else {
    ReplaceValue(kMarked, kFull);
  }
  // Add and Subtract take the saved mask as their base; the default leaves the new selection on
  // its own.
  switch (mode) {
    case TMaskMode::Add: AddMask(Saved()); break;
    case TMaskMode::Subtract: SubtractFrom(Saved()); break;
    case TMaskMode::Intersect: MultiplyBy(Saved()); break;
    default: break;
  }
  FinishEdit();
}

// Moves the whole mask by a whole number of pixels as one undoable edit; a mask without storage is
// left as it is.
void TAMask::ApplyMove(int32_t dx, int32_t dy) {
  if (!HasStorage()) return;
  if (!Save()) ThrowOutOfMemory();
  Shift(dx, dy);
  FinishEdit();
}

// Allocates when needed, so inverting a mask without storage selects everything.
void TAMask::ApplyInvert() {
  if (!Save() || !EnsureStorage()) ThrowOutOfMemory();
  Invert();
  FinishEdit();
}

// Swapping with the saved copy makes the same call serve as both undo and redo; false when the
// copy belongs to another mask or has another size.
bool TAMask::UndoRedo() {
  if (!SwapWithSaved()) return false;
  MarkChanged();
  return true;
}

// ---------------------------------------------------------------------------------------
// Bounds

const TPixelRect& TAMask::EnsureBounds() {
  // Bounds are computed lazily on first request after an edit.
  if (!FBoundsValid) ComputeBounds();
  return FBounds;
}

void TAMask::ComputeBounds() {
  FBoundsValid = true;
  // Without storage the bounds are the whole mask rather than empty.
  FBounds = FWeights ? BoundsOf(FWeights.get(), Width, Height) : TPixelRect{0, 0, Width - 1, Height - 1};
}

// Without storage these return -1, like an all-zero mask.
int64_t TAMask::FirstNonZero() const { return FWeights ? FirstNonZeroIn(FWeights.get(), Count) : -1; }

int64_t TAMask::LastNonZero() const { return FWeights ? LastNonZeroIn(FWeights.get(), Count) : -1; }

// ---------------------------------------------------------------------------------------
// The smoothing dialog

double SmoothFromSlider(int32_t p) {
  // Maps slider positions 0..1000 to 0..100 in steps of 0.1, growing faster towards the end;
  // example p = 500 gives q = 0.5 and (0.5 + 0.25) × 500 = 375, so 37.5.
  const double q = Clamp<int32_t>(p, 0, 1000) / 1000.0;
  return Round(1000 * (q + q * q) / 2) / 10.0;
}

int32_t SliderFromSmooth(double s) {
  if (!(s > 0)) return 0;
  if (!std::isfinite(s)) return 1000;
  // s = 50 (q + q²) solved for q.
  const double q = (std::sqrt(1 + 4 * s / 50) - 1) / 2;
  return Clamp<int32_t>(Round(1000 * q), 0, 1000);
}

double TruncateFromSlider(int32_t p) {
  // Positions 0..5000 span 1e-5..1 on a log scale; values below 5e-5, up to about position 700,
  // are treated as no truncation.
  const double t = std::pow(10.0, Clamp<int32_t>(p, 0, 5000) / 1000.0 - 5);
  return t < 5e-5 ? 0.0 : t;
}

int32_t SliderFromTruncate(double t) {
  // log10(0) is −∞: 0 and anything not positive go to the slider's start.
  if (!(t > 0)) return 0;
  // Example: t = 1e-4 gives log10 = -4, so slider position 1000.
  return Clamp<int32_t>(Round(1000 * (std::log10(t) + 5)), 0, 5000);
}

// Opens with the last accepted settings and saves the mask, so every Update smooths the same
// original rather than the previous result.
TMaskSmoothing::TMaskSmoothing(TAMask& mask)
    : FMask(mask), FSmooth(gLastSmooth), FTruncate(gLastTruncate) {
  if (!mask.Save()) ThrowOutOfMemory();
}

void TMaskSmoothing::Update(double s, double t) {
  FSmooth = s;
  FTruncate = t;
  // Another mask's edit has replaced the copy: smoothing that would import foreign weights.
  if (!FMask.OwnsSaved()) return;
  // The slider value is scaled by 0.6 to give sigma; example s = 10 gives sigma 6, the largest
  // that still uses the full-resolution path.
  FMask.Smooth(TAMask::Saved(), 0.6 * s);
  FMask.Truncate(t);
  // Bounds are rebuilt eagerly, as FinishEdit does.
  FMask.ComputeBounds();
  FMask.MarkChanged();
}

// Only the remembered defaults change; the mask already holds the last Update's result.
void TMaskSmoothing::Ok() {
  gLastSmooth = FSmooth;
  gLastTruncate = FTruncate;
}

void TMaskSmoothing::Cancel() {
  // Restore does nothing when the saved copy no longer belongs to this mask, and the change flag
  // is raised in either case.
  FMask.Restore();
  FMask.MarkChanged();
}

double TMaskSmoothing::LastSmooth() { return gLastSmooth; }
double TMaskSmoothing::LastTruncate() { return gLastTruncate; }

// ---------------------------------------------------------------------------------------
// Display

std::vector<TMaskSegment> MaskOutline(const TAMask& mask, double zoom, int32_t phase) {
  // Returns outline segments in display units, pixel x spanning x·zoom..(x+1)·zoom, with the dash
  // style alternating every 4 pixels along x + y + phase; empty for a mask without storage or an
  // all-zero one.
  std::vector<TMaskSegment> out;
  const uint16_t* w = mask.Weights();
  if (!w) return out;
  const int32_t width = mask.Width, height = mask.Height;
  const int64_t first = mask.FirstNonZero();
  if (first < 0) return out;
  // Only rows between the first and last non-zero weight can contain an edge.
  const int32_t y0 = int32_t(first / width), y1 = int32_t(mask.LastNonZero() / width);
  // Bit 2 of x + y + phase flips every 4 steps, so changing phase moves the dashes.
  auto dash = [phase](int32_t x, int32_t y) -> uint8_t {
    return ((int64_t(x) + y + phase) & 4) != 0 ? 1 : 0;
  };
  std::vector<uint8_t> codes(size_t(width) + 1, 0);  // one spare 0 ends the last run
  // Vertical pieces are joined with the piece on the same edge in the row below when their
  // styles match; open[e] is the piece that ends at the current row on edge e.
  std::vector<int64_t> openLeft(size_t(width) + 1, -1), openRight(size_t(width) + 1, -1);
  // Left and right edges are tracked separately, so a left piece is never joined to a right piece
  // at the same x.
  std::vector<int64_t> nextLeft(size_t(width) + 1, -1), nextRight(size_t(width) + 1, -1);
  for (int32_t y = y0; y <= y1; ++y) {
    const uint16_t* row = w + int64_t(y) * width;
    const uint16_t* below = y > 0 ? row - width : nullptr;
    const uint16_t* above = y < height - 1 ? row + width : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t c = 0;
      // Same bit meaning as EdgeCode, but with pixels outside the mask counting as unselected
      // without a bounds check.
      if (row[x]) {
        if (x == 0 || !row[x - 1]) c |= 1;
        if (x == width - 1 || !row[x + 1]) c |= 2;
        if (!below || !below[x]) c |= 4;
        if (!above || !above[x]) c |= 8;
      }
      codes[size_t(x)] = c;
    }
    // Horizontal runs on the bottom and top sides of this row.
    for (int side = 0; side < 2; ++side) {
      // Bit 4 draws along the row's lower boundary at y·zoom, bit 8 along its upper boundary at (y
      // + 1)·zoom.
      const uint8_t bit = side == 0 ? 4 : 8;
      const double ey = (side == 0 ? y : y + 1.0) * zoom;
      int32_t runStart = -1;
      uint8_t runDash = 0;
      for (int32_t x = 0; x <= width; ++x) {
        const bool open = (codes[size_t(x)] & bit) != 0;
        const uint8_t d = open ? dash(x, y) : 0;
        // A run ends where the edge stops or the dash style changes, so each segment has a single
        // style.
        if (runStart >= 0 && (!open || d != runDash)) {
          out.push_back({runStart * zoom, ey, x * zoom, ey, runDash});
          runStart = -1;
        }
        if (open && runStart < 0) {
          runStart = x;
          runDash = d;
        }
      }
    }
    // Only pieces that reached the previous row may be extended; the rest are finished.
    std::fill(nextLeft.begin(), nextLeft.end(), -1);
    std::fill(nextRight.begin(), nextRight.end(), -1);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t code = codes[size_t(x)];
      if (!(code & 3)) continue;
      const uint8_t d = dash(x, y);
      for (int side = 0; side < 2; ++side) {
        if (!(code & (side == 0 ? 1 : 2))) continue;
        // A left edge lies at x and a right edge at x + 1 in pixel-boundary coordinates.
        const size_t edge = size_t(side == 0 ? x : x + 1);
        std::vector<int64_t>& open = side == 0 ? openLeft : openRight;
        std::vector<int64_t>& next = side == 0 ? nextLeft : nextRight;
        const int64_t k = open[edge];
        // Extends the open piece down by one row instead of adding a segment, when both have the
        // same style.
        if (k >= 0 && out[size_t(k)].Dash == d) {
          out[size_t(k)].Y1 = (y + 1.0) * zoom;
          next[edge] = k;
        } else {
          out.push_back({double(edge) * zoom, y * zoom, double(edge) * zoom, (y + 1.0) * zoom, d});
          next[edge] = int64_t(out.size()) - 1;
        }
      }
    }
    // This row's pieces become the ones the next row may extend.
    std::swap(openLeft, nextLeft);
    std::swap(openRight, nextRight);
  }
  return out;
}

namespace {

// c scaled by f/255 per channel, plus g scaled by (255 − f)/255, rounded; alpha from c.
inline uint32_t BlendTowards(uint32_t pic, uint32_t effect, uint32_t f) {
  // Blends each colour channel as (pic·f + effect·(255 - f) + 127) / 255 and keeps pic's alpha; f
  // = 255 returns pic's colour, f = 0 the effect.
  uint32_t out = pic & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t a = (pic >> shift) & 0xFF, e = (effect >> shift) & 0xFF;
    // Example: a = 200, e = 100, f = 128 gives (25600 + 12700 + 127) / 255 = 150.
    out |= ((a * f + e * (255 - f) + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

uint32_t MaskOverlayPixel(TMaskDisplay mode, uint16_t weight, int64_t x, int64_t y,
                          uint32_t pixel) {
  // Weights from 65280 up (top byte 255) keep the pixel, and display modes other than Layer and
  // Transparency change nothing.
  if (weight >= 65280 || (mode != TMaskDisplay::Layer && mode != TMaskDisplay::Transparency))
    return pixel;
  uint32_t effect;
  if (mode == TMaskDisplay::Transparency) {
    // Transparency alternates between two fixed grey constants in 8 × 8 cells of the given
    // coordinates.
    effect = (((x >> 3) ^ (y >> 3)) & 1) ? 0x9C9C9Cu : 0x646464u;
  } else {
    effect = ((((pixel >> 16) & 0xFF) / 8 + 0x50) << 16) |
             ((((pixel >> 8) & 0xFF) / 8 + 0x10) << 8) | ((pixel & 0xFF) / 8 + 0x08);
  }
  // The top byte of the weight is the blend factor, so unselected pixels show the effect fully and
  // partly selected ones show a mix.
  return BlendTowards(pixel, effect, uint32_t(weight) >> 8);
}

bool DrawMaskOverlay(const TAMask& mask, TMaskDisplay mode, TBgraBitmap& bitmap) {
  const uint16_t* w = mask.Weights();
  if (!w || bitmap.Width() != mask.Width || bitmap.Height() != mask.Height || !bitmap.Pixels())
    return false;
  // Modes that draw no overlay succeed without touching the bitmap.
  if (mode != TMaskDisplay::Layer && mode != TMaskDisplay::Transparency) return true;
  const int32_t width = mask.Width;
  uint32_t* px = bitmap.Pixels();
  ParallelRows(mask.Height, 0, [&](int32_t y) {
    const uint16_t* wr = w + int64_t(y) * width;
    uint32_t* pr = px + int64_t(y) * width;
    for (int32_t x = 0; x < width; ++x) pr[x] = MaskOverlayPixel(mode, wr[x], x, y, pr[x]);
  });
  return true;
}

bool DrawMaskGrey(const TAMask& mask, TBgraBitmap& bitmap) {
  // Writes the top byte of each weight into all three colour channels with full alpha; false when
  // sizes differ or either side has no pixels.
  const uint16_t* w = mask.Weights();
  if (!w || bitmap.Width() != mask.Width || bitmap.Height() != mask.Height || !bitmap.Pixels())
    return false;
  uint32_t* px = bitmap.Pixels();
  const int64_t n = mask.Count;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t g = w[i] >> 8;
    px[i] = 0xFF000000u | (g << 16) | (g << 8) | g;
  }
  return true;
}

}  // namespace orlu
