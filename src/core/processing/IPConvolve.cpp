/*
 * Smoothing and sharpening steps for single float planes, and their registration as filter
 * operations. Each registered Run reads its parameters from a TFilterRun, walks the planes and
 * calls a plane worker that writes a target plane from a distinct source plane; a false from the
 * progress callback becomes TOpResult::Failed. Moving averages use running column sums (square) or
 * per-row prefix sums (circle) over blocks of rows in parallel. High and low pass convolve 64×64
 * tiles through one shared 64-point FFT whose tables and round-trip gain are built once, on first
 * use. The multiscale low pass halves the plane twice, filters the coarsest level first and pushes
 * each result into the next finer level with Compose before that level is filtered.
 */
#include "processing/IPConvolve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/ProcessSwitches.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// ---------------------------------------------------------------------------- Gauss

TOpResult RunGauss(TFilterRun& run) {
  const double sigma = run.Param(1, 1);
  // f is the share of the unblurred source: opacity 100 gives f = 0 and the blend is skipped, 60
  // gives 0.4, and values outside 0..100 are held in 0..1.
  const double f = std::clamp(1 - run.Param(2, 100) / 100, 0.0, 1.0);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    // A false from GaussPlane ends the whole run at once, so later planes are left untouched.
    if (!GaussPlane(dst, &src, sigma, Proceed(run, p))) return TOpResult::Failed;
    // The source is always another plane here (the undo copy or a scratch copy).
    if (f > 0) dst.Blend(src, f, 1 - f);
  }
  return TOpResult::Done;
}

// The fallbacks 2, 1 and 0 (sigma, coefficient, adaptive) match the registered field defaults.
TOpResult RunUnsharp(TFilterRun& run) {
  for (int32_t p = 0; p < run.PlaneCount(); ++p)
    if (!UnsharpPlane(run.TargetPlane(p), run.SourcePlane(p), run.Param(1, 2), run.Param(2, 1),
                      run.Param(3, 0), Proceed(run, p)))
      return TOpResult::Failed;
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- averages

// One kernel row of the circle: full weights for |dx| <= Span, then the partial cells.
struct TKernelRow {
  // Half-width of the run of full weights about the centre, counted on the dx >= 0 side; −1 when
  // even the centre weight is below 1.
  int32_t Span = -1;
  // (dx, weight) of each cell on either side outside the span whose weight is above 0.
  std::vector<std::pair<int32_t, double>> Partial;
};

// N is the odd side, Circle selects CircleRow over the sliding square, and Total, the sum of all
// weights, normalises the circle.
struct TAverage {
  int32_t N = 1;
  bool Circle = false;
  std::vector<TKernelRow> Rows;  // dy = −h .. h
  double Total = 1;
};

// For n = 5 (h = 2) as a circle, row dy = ±2 has weight 1 at dx = 0, 0.764 at ±1 and 0.172 at ±2,
// which gives Span 0 and four partial cells; every square row gives Span h and no partial cells.
TAverage MakeAverage(int32_t n, bool circle) {
  TAverage a;
  a.N = n;
  a.Circle = circle;
  const int32_t h = n / 2;
  const std::vector<double> k = AverageKernel(n, circle);
  a.Total = 0;
  for (double v : k) a.Total += v;
  for (int32_t dy = -h; dy <= h; ++dy) {
    TKernelRow r;
    const double* row = k.data() + size_t(dy + h) * size_t(n);
    while (r.Span < h && row[r.Span + 1 + h] == 1.0) ++r.Span;
    for (int32_t dx = -h; dx <= h; ++dx)
      if (std::abs(dx) > r.Span && row[dx + h] > 0) r.Partial.push_back({dx, row[dx + h]});
    a.Rows.push_back(std::move(r));
  }
  return a;
}

// Columns left − h .. right + h of source row y (mirrored) added into cs.
void AddExtendedRow(const TBWImage& src, int32_t y, int32_t left, int32_t right, int32_t h,
                    float* cs) {
  const float* row = src.RowPointer(0, y);
  const int32_t w = src.Width;
  // cs[0] stands for column left − h; columns outside 0..w − 1 are folded back by MirrorIndex,
  // while the in-range part a..b is added directly.
  const int32_t first = left - h, last = right + h;
  const int32_t a = std::max(first, 0), b = std::min(last, w - 1);
  for (int32_t x = first; x < a; ++x) cs[x - first] += row[MirrorIndex(x, w)];
  float* d = cs + (a - first);
  const float* s = row + a;
  for (int32_t i = 0; i <= b - a; ++i) d[i] += s[i];
  for (int32_t x = std::max(b + 1, first); x <= last; ++x) cs[x - first] += row[MirrorIndex(x, w)];
}

// The square over rows y0..y1 of one block: column sums of n rows kept in double (exact for
// up to 99 floats) and slid down one row at a time, then sums of n columns.
inline __attribute__((always_inline)) bool SquareBlockBody(
    const TAverage& a, const TBWImage& src, TBWImage& dst, int32_t y0, int32_t y1, int32_t left,
    int32_t right, const std::function<bool(int32_t)>& report, std::vector<double>& cs,
    std::vector<float>& line) {
  // Each output column needs h columns on either side, so the column sums cover ext = len + 2h
  // columns.
  const int32_t h = a.N / 2, len = right - left + 1, ext = len + 2 * h;
  const int32_t w = src.Width, rows = src.Height;
  cs.assign(size_t(ext), 0.0);
  // Two float buffers of ext entries each, swapped between the doubling levels.
  line.resize(2 * size_t(ext));
  // Source columns of the extended line: mirrored at both ends.
  const int32_t first = left - h, a0 = std::max(first, 0), b0 = std::min(right + h, w - 1);
  // Adds (sign +1) or subtracts (sign −1) the vertically mirrored source row y into every column
  // sum; separate loops for the two signs keep the inner loop free of a multiply.
  const auto addRow = [&](int32_t y, double sign) {
    const float* row = src.RowPointer(0, MirrorIndex(y, rows));
    double* c = cs.data();
    for (int32_t x = first; x < a0; ++x) c[x - first] += sign * row[MirrorIndex(x, w)];
    double* d = c + (a0 - first);
    const float* s = row + a0;
    if (sign > 0)
      for (int32_t i = 0; i <= b0 - a0; ++i) d[i] += s[i];
    else
      for (int32_t i = 0; i <= b0 - a0; ++i) d[i] -= s[i];
    for (int32_t x = std::max(b0 + 1, first); x <= right + h; ++x)
      c[x - first] += sign * row[MirrorIndex(x, w)];
  };
  // Primes the column sums with the n rows centred on y0; after that each output row costs one
  // added and one removed row instead of n.
  for (int32_t dy = -h; dy <= h; ++dy) addRow(y0 + dy, 1);
  const double scale = 1.0 / (double(a.N) * a.N);
  for (int32_t y = y0; y <= y1; ++y) {
    float* out = dst.RowPointer(left, y);
    // Sums of n neighbours from sums of 1, 2, 4, ... (one per bit of n): about 2·log2 n
    // vectorised passes instead of n.
    float* level = line.data();
    float* next = level + ext;
    // The running sums stay in double and are never rebuilt from these float copies.
    for (int32_t i = 0; i < ext; ++i) level[i] = float(cs[size_t(i)]);
    bool first = true;
    int32_t offset = 0;
    // Example n = 5 (binary 101): size 1 copies level at offset 0 into out; the level then becomes
    // sums of 2, then of 4, and size 4 adds those at offset 1, so out[x] covers extended columns
    // x..x + 4, i.e. plane columns x − 2..x + 2. valid counts the complete entries of the next
    // level.
    for (int32_t size = 1, valid = ext; size <= a.N; size *= 2) {
      if (a.N & size) {
        const float* l = level + offset;
        if (first)
          for (int32_t x = 0; x < len; ++x) out[x] = l[x];
        else
          for (int32_t x = 0; x < len; ++x) out[x] += l[x];
        first = false;
        offset += size;
      }
      // No larger power of two can be a bit of N, so the last doubling pass is skipped.
      if (2 * size > a.N) break;
      valid -= size;
      for (int32_t x = 0; x < valid; ++x) next[x] = level[x] + level[x + size];
      std::swap(level, next);
    }
    const float fs = float(scale);
    for (int32_t x = 0; x < len; ++x) out[x] *= fs;
    // A false from report returns at once, leaving the later rows of the block unwritten.
    if (report && !report(y)) return false;
    // The slide is skipped after the block's last row, so the sums never read beyond row y1 + h.
    if (y < y1) {
      addRow(y + h + 1, 1);
      addRow(y - h, -1);
    }
  }
  return true;
}

#define ORLU_SQUARE_ARGS                                                                      \
  const TAverage &a, const TBWImage &src, TBWImage &dst, int32_t y0, int32_t y1, int32_t left, \
      int32_t right, const std::function<bool(int32_t)>&report, std::vector<double>&cs,        \
      std::vector<float>&line
// The same body compiled twice, without and with AVX2/FMA code generation; always_inline lets each
// copy be generated for its own target.
bool SquareBlockBase(ORLU_SQUARE_ARGS) {
  return SquareBlockBody(a, src, dst, y0, y1, left, right, report, cs, line);
}
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) bool SquareBlockAvx2(ORLU_SQUARE_ARGS) {
  return SquareBlockBody(a, src, dst, y0, y1, left, right, report, cs, line);
}
#endif

// Built twice, picked at the first call (as the Gaussian's loops are).
bool SquareBlock(ORLU_SQUARE_ARGS) {
#if defined(__x86_64__) && defined(__GNUC__)
  const auto fn = CpuHasAvx2Fma() ? &SquareBlockAvx2 : &SquareBlockBase;
#else
  const auto fn = &SquareBlockBase;
#endif
  return fn(a, src, dst, y0, y1, left, right, report, cs, line);
}
#undef ORLU_SQUARE_ARGS

// The circle: per kernel row a prefix sum of the source row gives the full span at once,
// the few partial cells are added one by one.
void CircleRow(const TAverage& a, const TRowJob& job, std::vector<double>& acc,
               std::vector<double>& prefix, std::vector<float>& line) {
  // acc collects, in double, the weighted samples of each output column over all kernel rows.
  const int32_t h = a.N / 2, len = job.Right - job.Left + 1, ext = len + 2 * h;
  acc.assign(size_t(len), 0.0);
  prefix.resize(size_t(ext) + 1);
  for (int32_t dy = -h; dy <= h; ++dy) {
    const TKernelRow& kr = a.Rows[size_t(dy + h)];
    line.assign(size_t(ext), 0.0f);
    // Rows above or below the plane are folded back in, so border rows average over a mirrored
    // neighbourhood.
    AddExtendedRow(job.Source, MirrorIndex(int64_t(job.Row) + dy, job.Source.Height), job.Left,
                   job.Right, h, line.data());
    prefix[0] = 0;
    for (int32_t i = 0; i < ext; ++i) prefix[size_t(i) + 1] = prefix[size_t(i)] + line[size_t(i)];
    for (int32_t x = 0; x < len; ++x) {
      // Sample dx of output x sits at x + h + dx of the line.
      double s = kr.Span >= 0 ? prefix[size_t(x + h + kr.Span + 1)] - prefix[size_t(x + h - kr.Span)] : 0;
      for (const auto& [dx, wt] : kr.Partial) s += wt * line[size_t(x + h + dx)];
      acc[size_t(x)] += s;
    }
  }
  float* out = job.Target.RowPointer(job.Left, job.Row);
  // Dividing by Total rather than n² makes the fractional rim of the circle part of a weighted
  // mean.
  for (int32_t x = 0; x < len; ++x) out[x] = float(acc[size_t(x)] / a.Total);
}

constexpr int32_t kAverageBlock = 32;  // rows that share one running column sum

// The average over rect of src into dst, blocks of rows in parallel; report(row) after each
// row, false to stop.
bool AveragePlane(const TAverage& a, const TBWImage& src, TBWImage& dst, const TPixelRect& rect,
                  const std::function<bool(int32_t)>& report) {
  if (rect.IsEmpty()) return true;
  const int32_t rows = rect.Top - rect.Bottom + 1;
  // Rounded up: a rect of 100 rows gives 4 blocks, the last one 4 rows high.
  const int32_t blocks = (rows + kAverageBlock - 1) / kAverageBlock;
  // Shared by all workers: once one report returns false, every later checked call and every block
  // not yet started returns at once.
  std::atomic<bool> stopped{false};
  const auto checked = [&](int32_t row) {
    if (stopped.load(std::memory_order_relaxed)) return false;
    if (report && !report(row)) {
      stopped.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  };
  ParallelRows(blocks, 0, [&](int32_t b) {
    if (stopped.load(std::memory_order_relaxed)) return;
    // Reused by later blocks and later calls on the same worker thread, so each thread allocates
    // them only once.
    thread_local std::vector<double> acc, prefix;
    thread_local std::vector<float> line;
    const int32_t y0 = rect.Bottom + b * kAverageBlock;
    const int32_t y1 = std::min(y0 + kAverageBlock - 1, rect.Top);
    // Size 1 is a plain copy of the rect's rows and the circle goes row by row; only the square
    // uses running column sums over the whole block.
    if (a.N <= 1 || a.Circle) {
      for (int32_t y = y0; y <= y1; ++y) {
        const TRowJob job{src, dst, 0, y, rect.Left, rect.Right};
        if (a.N <= 1)
          std::memcpy(dst.RowPointer(rect.Left, y), src.RowPointer(rect.Left, y),
                      size_t(rect.Right - rect.Left + 1) * sizeof(float));
        else
          CircleRow(a, job, acc, prefix, line);
        if (!checked(y)) return;
      }
      return;
    }
    SquareBlock(a, src, dst, y0, y1, rect.Left, rect.Right, checked, acc, line);
  });
  // False when a report stopped the run; the rows of unfinished blocks then keep what dst held
  // before.
  return !stopped.load();
}

// The size as used: 1..99, an even size (never given by the dialog) taken as the next odd.
int32_t AverageSize(int32_t n) {
  // 0 becomes 1, 4 becomes 5, 98 becomes 99 and 150 becomes 99.
  n = std::clamp(n, 1, 99);
  return n % 2 == 0 ? n + 1 : n;
}

TOpResult RunAverage(TFilterRun& run, bool circle) {
  const TAverage a = MakeAverage(AverageSize(run.IntParam(1, 3)), circle);
  const TPixelRect rect = run.ProcessRect();
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    // Only the run's ProcessRect is averaged, so target samples outside it are not written here.
    if (!AveragePlane(a, src, run.TargetPlane(p), rect,
                      [&run, p](int32_t row) { return run.ReportRow(p, row); }))
      return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- Fourier tiles

constexpr int32_t kTile = 64;
constexpr int32_t kTileCount = kTile * kTile;

// An unnormalised radix-2 transform of 64 points, applied along rows and columns.
class TFft64 {
 public:
  // Cos_ and Sin_ hold the 32 angles 2πi/64; Rev_ maps each index to its 6-bit reversal (64 = 2⁶),
  // so 1 maps to 32 and 3 to 48.
  TFft64() {
    for (int32_t i = 0; i < kTile / 2; ++i) {
      const double a = 2 * 3.14159265358979323846 * i / kTile;
      Cos_[i] = float(std::cos(a));
      Sin_[i] = float(std::sin(a));
    }
    for (int32_t i = 0; i < kTile; ++i) {
      int32_t r = 0;
      for (int32_t b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
      Rev_[i] = r;
    }
  }

  // Rows first, then columns with stride 64; the inverse uses conjugate twiddles and no 1/64²
  // factor, so a round trip scales the signal by the gain RoundTripGain measures.
  void Transform2D(float* re, float* im, bool inverse) const {
    for (int32_t r = 0; r < kTile; ++r) Line(re + r * kTile, im + r * kTile, 1, inverse);
    for (int32_t c = 0; c < kTile; ++c) Line(re + c, im + c, kTile, inverse);
  }

 private:
  // Gathers the line in bit-reversed order, runs the in-place butterflies for lengths 2, 4, …, 64
  // and writes it back with the same stride; index k·step picks the angle 2πk/len from the
  // 64-point table.
  void Line(float* re, float* im, int32_t stride, bool inverse) const {
    float xr[kTile], xi[kTile];
    for (int32_t i = 0; i < kTile; ++i) {
      xr[Rev_[i]] = re[i * stride];
      xi[Rev_[i]] = im[i * stride];
    }
    const float sign = inverse ? 1.0f : -1.0f;
    for (int32_t len = 2; len <= kTile; len *= 2) {
      const int32_t half = len / 2, step = kTile / len;
      for (int32_t k = 0; k < half; ++k) {
        const float wr = Cos_[k * step], wi = sign * Sin_[k * step];
        for (int32_t s = k; s < kTile; s += len) {
          const int32_t t = s + half;
          const float tr = wr * xr[t] - wi * xi[t], ti = wr * xi[t] + wi * xr[t];
          xr[t] = xr[s] - tr;
          xi[t] = xi[s] - ti;
          xr[s] += tr;
          xi[s] += ti;
        }
      }
    }
    for (int32_t i = 0; i < kTile; ++i) {
      re[i * stride] = xr[i];
      im[i * stride] = xi[i];
    }
  }

  float Cos_[kTile / 2], Sin_[kTile / 2];
  int32_t Rev_[kTile];
};

// Built once on the first call and only read afterwards, so all workers share it.
const TFft64& Fft() {
  static const TFft64 fft;
  return fft;
}

// What a forward and inverse transform multiply a signal by, measured on an impulse rather
// than assumed, so that the kernel's normalisation matches the transform in use.
double RoundTripGain() {
  // An impulse at the origin comes back from a forward and an inverse transform as a scaled
  // impulse, and re[0] is that scale.
  static const double gain = [] {
    std::vector<float> re(kTileCount, 0.0f), im(kTileCount, 0.0f);
    re[0] = 1;
    Fft().Transform2D(re.data(), im.data(), false);
    Fft().Transform2D(re.data(), im.data(), true);
    return double(re[0]);
  }();
  return gain;
}

// The local edge strength of the adaptive mode at (x, y), mirrored reads.
float EdgeAt(const TBWImage& s, int32_t x, int32_t y) {
  const auto v = [&s](int32_t c, int32_t r) {
    return s.GetPixelUnchecked(MirrorIndex(c, s.Width), MirrorIndex(r, s.Height));
  };
  // Absolute differences across the pixel in four directions: the vertical and horizontal pairs
  // two pixels away and the two diagonal pairs one pixel away; 0 on a flat area.
  return std::abs(v(x, y - 2) - v(x, y + 2)) + std::abs(v(x - 2, y) - v(x + 2, y)) +
         std::abs(v(x + 1, y - 1) - v(x - 1, y + 1)) + std::abs(v(x + 1, y + 1) - v(x - 1, y - 1));
}

// The plane as the step leaves it when its strength or width is 0 or less.
void CopyPlane(TBWImage& dst, const TBWImage& src) {
  // The whole plane is copied, not only the process rect.
  dst.SetSize(src.Width, src.Height);
  if (!dst.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  src.CopyTo(dst);
}

// Values below 1 pass unchanged and leave adaptivity off; otherwise a + 1 + 3(a/100)³, rounded, so
// 50 gives 51, 100 gives 104 and 1000 gives 4001.
int32_t HighPassAdaptive(int32_t a) {
  if (a < 1) return a;
  const double x = a / 100.0;
  return Round(a + 1 + 3 * x * x * x);
}

bool HighPassPlane(TBWImage& dst, const TBWImage& src, int32_t b, int32_t adaptive,
                   int32_t blend, const TPixelRect& rect, const TEngineProceed& proceed) {
  if (b <= 0) {
    CopyPlane(dst, src);
    return true;
  }
  return ConvolveFFT64BW(dst, src, HighPassKernel(b), true, blend, HighPassAdaptive(adaptive),
                         rect, proceed);
}

bool LowPassPlane(TBWImage& dst, const TBWImage& src, int32_t b, int32_t adaptive,
                  int32_t blend, const TPixelRect& rect, const TEngineProceed& proceed) {
  if (b <= 0) {
    CopyPlane(dst, src);
    return true;
  }
  // The raw adaptive value goes to the convolution; adaptive >= 1 also widens the kernel through
  // LowPassKernel.
  return ConvolveFFT64BW(dst, src, LowPassKernel(b, adaptive >= 1), false, blend, adaptive, rect,
                         proceed);
}

TPixelRect WholePlane(const TBWImage& p) { return TPixelRect{0, 0, p.Width - 1, p.Height - 1}; }

TOpResult RunPass(TFilterRun& run, bool high) {
  const int32_t b = run.IntParam(1, high ? 100 : 35), a = run.IntParam(2, 0);
  // blend is the share of the source kept: opacity 100 gives 0 (filtered plane only), opacity 30
  // gives 70.
  const int32_t blend = 100 - run.IntParam(3, 100);
  const TPixelRect rect = run.ProcessRect();
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    const bool ok = high ? HighPassPlane(dst, src, b, a, blend, rect, Proceed(run, p))
                         : LowPassPlane(dst, src, b, a, blend, rect, Proceed(run, p));
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

TOpResult RunMultiscaleHighpass(TFilterRun& run) {
  // Each nonzero coefficient c adds c·(src − Gauss(src, sigma)) to a copy of the source, so every
  // band is measured against the unchanged source; the defaults (1, 0, 0, 0) give src + (src −
  // blur at 0.9).
  static constexpr double kSigma[4] = {0.9, 1.8, 3.6, 7.2};
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    // The whole plane is written here, not only the process rect.
    src.CopyTo(dst);
    TBWImage blur(src.Width, src.Height);
    if (!blur.IsAllocated()) throw EOrluError(kOutOfMemoryText);
    for (int32_t k = 0; k < 4; ++k) {
      const float c = float(run.Param(k + 1, 0));
      if (c == 0) continue;
      if (!GaussPlane(blur, &src, kSigma[k], Proceed(run, p))) return TOpResult::Failed;
      const int64_t w = src.Width;
      ParallelRows(src.Height, 0, [&](int32_t y) {
        const float* s = src.Data + y * w;
        const float* g = blur.Data + y * w;
        float* d = dst.Data + y * w;
        // blur is refilled by the next band's GaussPlane, so this add must be complete before that
        // call.
        for (int64_t x = 0; x < w; ++x) d[x] += c * (s[x] - g[x]);
      });
    }
  }
  return TOpResult::Done;
}

}  // namespace

// Averages 2×2 blocks with sizes rounded up, so a 5×3 plane gives 3×2; at an odd edge the last
// column and row read through GetPixelClamp.
std::unique_ptr<TBWImage> HalfLevel(const TBWImage& p) {
  auto h = std::make_unique<TBWImage>((p.Width + 1) / 2, (p.Height + 1) / 2);
  if (!h->IsAllocated()) throw EOrluError(kOutOfMemoryText);
  for (int32_t r = 0; r < h->Height; ++r)
    for (int32_t c = 0; c < h->Width; ++c)
      h->RowPointer(0, r)[c] = 0.25f * (p.GetPixelClamp(2 * c, 2 * r) + p.GetPixelClamp(2 * c + 1, 2 * r) +
                                        p.GetPixelClamp(2 * c, 2 * r + 1) +
                                        p.GetPixelClamp(2 * c + 1, 2 * r + 1));
  return h;
}

// Rescales each 2×2 block of fine (fewer samples at an odd right or bottom edge) so its mean
// becomes the coarse sample above it; sizes that do not match HalfLevel's rounding throw.
void Compose(const TBWImage& coarse, TBWImage& fine, bool signedData) {
  if ((fine.Width + 1) / 2 != coarse.Width || (fine.Height + 1) / 2 != coarse.Height)
    throw EOrluError("Multiscale compose");
  ParallelRows(coarse.Height, 0, [&](int32_t r) {
    for (int32_t c = 0; c < coarse.Width; ++c) {
      float* q[4];
      int32_t n = 0;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx)
          if (2 * c + dx < fine.Width && 2 * r + dy < fine.Height)
            q[n++] = fine.RowPointer(2 * c + dx, 2 * r + dy);
      const double v = coarse.GetPixelUnchecked(c, r);
      if (signedData) {
        bool negative = v < 0;
        double raw = 0;
        for (int32_t i = 0; i < n; ++i) {
          negative |= *q[i] < 0;
          raw += *q[i];
        }
        // Scaling cannot carry a sign and clipping would lift the dark samples: where
        // anything is negative the block is shifted to its new mean instead.
        if (negative) {
          // Example: fine samples 1, −3, 2, 4 (mean 1) under v = 2 become 2, −2, 3, 5.
          const double shift = v - raw / n;
          for (int32_t i = 0; i < n; ++i) *q[i] = float(*q[i] + shift);
          continue;
        }
      }
      double mean = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (*q[i] < 0) *q[i] = 0;
        mean += *q[i];
      }
      // The samples beneath an edge sample are fewer; their mean is taken over those there.
      mean /= n;
      // The block mean becomes |v| and the ratios inside the block are kept: 2, 4, 6, 8 (mean 5)
      // under v = 10 become about 4, 8, 12, 16; an all-zero block stays zero whatever v is, and
      // 1e-6 only keeps the division finite.
      const double f = std::abs(v) / (std::abs(mean) + 1e-6);
      for (int32_t i = 0; i < n; ++i) *q[i] = float(*q[i] * f);
    }
  });
}

namespace {

TOpResult RunMultiscaleLowpass(TFilterRun& run) {
  // Width 1 filters the full-size level and width 3 the quarter-size one; the fallbacks match the
  // field defaults.
  const int32_t w1 = run.IntParam(1, 35), w2 = run.IntParam(2, 35), w3 = run.IntParam(3, 35);
  const int32_t blend = 100 - run.IntParam(4, 100);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& src = run.SourcePlane(p);
    TBWImage& dst = run.TargetPlane(p);
    // Compose rewrites s0 and s1, so the source is cloned first; the last filter reads s0, not the
    // source plane.
    std::unique_ptr<TBWImage> s0 = src.Clone();
    if (!s0) throw EOrluError(kOutOfMemoryText);
    std::unique_ptr<TBWImage> s1 = HalfLevel(*s0), s2 = HalfLevel(*s1);
    // Both start at 1×1; LowPassPlane resizes them to the level they are filtered from.
    TBWImage r2(1, 1), r1(1, 1);
    const TEngineProceed proceed = Proceed(run, p);
    // Coarsest first: each filtered level is composed into the next finer level before that level
    // is filtered, so this order of steps is required; the adaptive values 50, 71 and 100 run from
    // coarse to fine.
    if (!LowPassPlane(r2, *s2, w3, 50, blend, WholePlane(*s2), proceed)) return TOpResult::Failed;
    Compose(r2, *s1);
    if (!LowPassPlane(r1, *s1, w2, 71, blend, WholePlane(*s1), proceed)) return TOpResult::Failed;
    Compose(r1, *s0);
    if (!LowPassPlane(dst, *s0, w1, 100, blend, WholePlane(*s0), proceed)) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

}  // namespace

// n below 1 is taken as 1. As a circle, n = 3 (h = 1) gives 1 at the centre and its four edge
// neighbours and 2 − √2 ≈ 0.586 at the corners; cells farther than h + 1 get 0.
std::vector<double> AverageKernel(int32_t n, bool circle) {
  n = std::max(n, 1);
  const int32_t h = n / 2;
  std::vector<double> k(size_t(n) * size_t(n), 1.0);
  if (!circle) return k;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const double d = std::hypot(double(i - h), double(j - h));
      double& v = k[size_t(i) + size_t(j) * size_t(n)];
      v = d <= h ? 1.0 : d <= h + 1 ? h + 1 - d : 0.0;
    }
  return k;
}

bool UnsharpPlane(TBWImage& dst, const TBWImage& src, double sigma, double coef,
                  double adaptive, const TEngineProceed& proceed) {
  // The sharpening callback reads src while GaussPlane writes dst, so the two must be separate
  // planes.
  if (&dst == &src) throw EOrluError("UnsharpPlane: source and target are one plane");
  // keep scales the negative detail: adaptive 0 keeps all of it (a plain unsharp mask), adaptive 1
  // drops it.
  const float c = float(coef), keep = float(1 - adaptive);
  // The sharpening runs on each finished piece of the blur while it is still in cache.
  return GaussPlane(dst, &src, sigma, proceed, [&src, c, keep](float* seg, int32_t x0, int32_t y, int32_t n) {
    const float* __restrict s = src.RowPointer(x0, y);
    float* __restrict d = seg;
    // Without a branch: on noisy data the sign of the detail is a coin toss.
    for (int32_t x = 0; x < n; ++x) {
      const float e = s[x] - d[x];
      // With c = 1, s = 100 over a blur of 90 gives 110, and s = 80 over 90 gives 70 at adaptive 0
      // but stays 80 at adaptive 1.
      d[x] = s[x] + c * (std::max(e, 0.0f) + keep * std::min(e, 0.0f));
    }
  });
}

bool AverageFilterBW(TBWImage& dst, const TBWImage& src, int32_t n, bool circle,
                     const TEngineProceed& proceed) {
  // Averages the whole plane; proceed receives (row, height) after each finished row.
  if (&dst == &src) throw EOrluError("AverageFilterBW: source and target are one plane");
  dst.SetSize(src.Width, src.Height);
  if (!dst.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  const TAverage a = MakeAverage(AverageSize(n), circle);
  const int32_t h = src.Height;
  return AveragePlane(a, src, dst, TPixelRect{0, 0, src.Width - 1, h - 1},
                      proceed ? std::function<bool(int32_t)>([&proceed, h](int32_t y) { return proceed(y, h); })
                              : std::function<bool(int32_t)>());
}

// Side 7, but only the inner 5×5 is set. Ring weights −(1.9 − r)·1000 are kept where at least 1,
// which leaves the four direct neighbours (900) and the four diagonals (about 486); normalised,
// they sum to −1.
TConvKernel HighPassKernel(int32_t b) {
  TConvKernel k;
  k.Side = 7;
  k.W.assign(49, 0.0f);
  double ring[49] = {};
  double sum = 0;
  for (int32_t j = -2; j <= 2; ++j)
    for (int32_t i = -2; i <= 2; ++i) {
      if (i == 0 && j == 0) continue;
      const double d = (1.9 - std::sqrt(double(i * i + j * j))) * 1000;
      if (d >= 1) {
        ring[(i + 3) + (j + 3) * 7] = -d;
        sum += d;
      }
    }
  // g rises linearly from 0 at b = 100 to 0.13 at b = 200 and stays there.
  const double g = std::clamp((b - 100) / 100.0 * 0.13, 0.0, 0.13);
  for (int32_t i = 0; i < 49; ++i) k.W[size_t(i)] = float(ring[i] / sum);
  // The kernel then sums to this centre minus 1: b = 100 gives a centre of about 1.184 and a sum
  // of 0.184, and ConvolveFFT64BW's division by the sum lifts the centre to about 6.4; b = 200
  // gives a sum near 0.02 and far stronger sharpening.
  k.W[3 + 3 * 7] = float(1.15 - g + 5 * std::exp(-0.05 * b));
  return k;
}

TConvKernel LowPassKernel(int32_t b, bool adaptive) {
  // c = 35/b, so width 35 gives c = 1 and width 70 gives 0.5; b below 1 counts as 1, and adaptive
  // lowers c by the factor 0.78, giving a wider kernel.
  double c = 0.35 / (std::max(b, 1) / 100.0);
  if (adaptive) c /= 0.78;
  // e is the distance where 1000·e^(−c·d) drops to 1: ln 1000 ≈ 6.91, so c = 1 gives e = 7 (side
  // 15); the clamp keeps the side within 7..31, inside ConvolveFFT64BW's limit of 41.
  const int32_t e = std::clamp(Round(std::log(1000.0) / c), 3, 15);
  TConvKernel k;
  k.Side = 2 * e + 1;
  k.W.assign(size_t(k.Side) * size_t(k.Side), 0.0f);
  for (int32_t j = -e; j <= e; ++j)
    for (int32_t i = -e; i <= e; ++i) {
      const double d = std::hypot(double(i), double(j));
      const double v = 1000 * std::exp(-c * d);
      if (v >= 1 && d <= e + 0.5) k.W[size_t(i + e) + size_t(j + e) * size_t(k.Side)] = float(v);
    }
  return k;
}

bool ConvolveFFT64BW(TBWImage& dst, const TBWImage& src, const TConvKernel& kernel,
                     bool highPass, int32_t blend, int32_t adaptive, const TPixelRect& rect,
                     const TEngineProceed& proceed) {
  // With e = (k − 1)/2 each 64-wide tile yields m = 64 − 2e finished samples per axis (side 15
  // gives 50); the overlap of e on each side absorbs the circular wrap.
  const int32_t k = kernel.Side;
  if (k < 1 || k > 41 || k % 2 == 0 || kernel.W.size() != size_t(k) * size_t(k))
    throw EOrluError("ConvolveFFT64BW: kernel side");
  if (&dst == &src) throw EOrluError("ConvolveFFT64BW: source and target are one plane");
  dst.SetSize(src.Width, src.Height);
  if (!dst.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  const int32_t e = (k - 1) / 2, m = kTile - 2 * e;
  const int32_t w = src.Width, h = src.Height;

  // Kernel spectrum: unit sum and the transform pair's gain folded in.
  double sum = 0;
  for (float v : kernel.W) sum += v;
  // A kernel summing to about 0 is not divided by its sum.
  if (std::abs(sum) < 1e-12) sum = 1;
  const double scale = 1 / (sum * RoundTripGain());
  std::vector<float> kre(kTileCount, 0.0f), kim(kTileCount, 0.0f);
  for (int32_t j = 0; j < kTile; ++j)
    for (int32_t i = 0; i < kTile; ++i) {
      // Puts the kernel centre at tile position (0, 0) with its negative offsets wrapped to the
      // far end, so the product of spectra is a circular convolution centred on each sample.
      const int32_t kc = (e + i) % kTile, kr = (e + j) % kTile;
      if (kc < k && kr < k)
        kre[size_t(i + j * kTile)] = float(kernel.W[size_t(kc) + size_t(kr) * size_t(k)] * scale);
    }
  Fft().Transform2D(kre.data(), kim.data(), false);

  const float x = float(std::clamp(blend / 100.0, 0.0, 1.0));
  float spread = 1;
  if (adaptive > 0) {
    float q80, q20;
    // spread is the distance between the 0.2 and 0.8 quantiles, at least 1, so edge strength is
    // measured against the plane's contrast.
    src.Quantiles2(0.2, 0.8, q80, q20);
    spread = std::clamp(q80 - q20, 1.0f, 1e25f);
  }
  // Larger adaptive values need stronger edges before the weight reaches its cap.
  const float edgeScale = adaptive > 0 ? float(1.1 / (double(adaptive) * spread)) : 0;
  const float z = highPass ? 0.0f : x;

  const int32_t tilesX = (w - 1) / m + 1, tilesY = (h - 1) / m + 1;
  std::atomic<bool> stopped{false};
  const int32_t workers = WorkerCount();
  // Tile rows are handed out through counter; each worker keeps its own re and im buffers.
  TSyncCounter counter(std::min(workers, tilesY));
  ParallelCall(counter, [&] {
    std::vector<float> re(kTileCount), im(kTileCount), edge;
    for (;;) {
      if (stopped.load(std::memory_order_relaxed)) return;
      const int32_t ty = counter.NextIndex();
      if (ty < 0 || ty >= tilesY) return;
      // A tile row or column that meets rect is written in full, so samples of dst just beyond
      // rect can change as well.
      const int32_t y0 = ty * m, y1 = std::min(y0 + m, h) - 1;  // rows written
      if (y1 >= rect.Bottom && y0 <= rect.Top) {
        // Tiles in pairs: the kernel is real, so one complex transform filters two real
        // tiles at once, one as the real and one as the imaginary part.
        std::vector<int32_t> cols;
        for (int32_t tx = 0; tx < tilesX; ++tx) {
          const int32_t x0 = tx * m, x1 = std::min(x0 + m, w) - 1;
          if (x1 >= rect.Left && x0 <= rect.Right) cols.push_back(tx);
        }
        for (size_t pi = 0; pi < cols.size(); pi += 2) {
          // With an odd number of columns the last tile runs alone, with its imaginary part
          // zeroed.
          const int32_t pair = pi + 1 < cols.size() ? 2 : 1;
          for (int32_t q = 0; q < 2; ++q) {
            float* t = q == 0 ? re.data() : im.data();
            if (q >= pair) {
              std::fill(t, t + kTileCount, 0.0f);
              continue;
            }
            // The source window starts e before the tile's output, so output sample (0, 0) sits at
            // (e, e) of the window.
            const int32_t sx = cols[pi + size_t(q)] * m - e, sy = y0 - e;
            // Windows wholly inside the plane are copied row by row; others read each sample
            // through MirrorIndex.
            const bool inside = sx >= 0 && sy >= 0 && sx + kTile <= w && sy + kTile <= h;
            for (int32_t j = 0; j < kTile; ++j) {
              float* d = t + j * kTile;
              if (inside) {
                std::memcpy(d, src.RowPointer(sx, sy + j), kTile * sizeof(float));
              } else {
                const float* row = src.RowPointer(0, MirrorIndex(int64_t(sy) + j, h));
                for (int32_t i = 0; i < kTile; ++i) d[i] = row[MirrorIndex(int64_t(sx) + i, w)];
              }
            }
          }
          Fft().Transform2D(re.data(), im.data(), false);
          // The kernel spectrum already carries 1/(sum·gain), so the inverse transform returns the
          // filtered tiles with their mean level kept.
          for (int32_t i = 0; i < kTileCount; ++i) {
            const float a = re[size_t(i)], b = im[size_t(i)];
            re[size_t(i)] = a * kre[size_t(i)] - b * kim[size_t(i)];
            im[size_t(i)] = a * kim[size_t(i)] + b * kre[size_t(i)];
          }
          Fft().Transform2D(re.data(), im.data(), true);
          for (int32_t q = 0; q < pair; ++q) {
            const float* t = q == 0 ? re.data() : im.data();
            const int32_t x0 = cols[pi + size_t(q)] * m, x1 = std::min(x0 + m, w) - 1;
            for (int32_t y = y0; y <= y1; ++y) {
              const float* f = t + (y - y0 + e) * kTile + e;
              const float* s = src.RowPointer(x0, y);
              float* d = dst.RowPointer(x0, y);
              for (int32_t i = 0; i <= x1 - x0; ++i) {
                if (adaptive <= 0) {
                  // Plain mix: x = 0 gives the filtered value, x = 1 the source.
                  d[i] = f[i] + x * (s[i] - f[i]);
                  continue;
                }
                float sumE = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                  for (int32_t dx = -1; dx <= 1; ++dx) sumE += EdgeAt(src, x0 + i + dx, y + dy);
                // wgt runs from z on flat areas up to 1 − x + z at strong edges. Low pass (z = x):
                // flat areas get the plain mix and edges move towards the source. High pass (z =
                // 0): flat areas keep the source and edges get the plain mix.
                const float wgt = std::min(sumE * edgeScale, 1.0f - x) + z;
                d[i] = highPass ? s[i] + (f[i] - s[i]) * wgt : f[i] + (s[i] - f[i]) * wgt;
              }
            }
          }
        }
      }
      // Progress is reported per tile row, skipped ones included; a false stops every worker
      // before its next tile row, and the call returns false.
      if (proceed && !proceed(ty, tilesY)) stopped.store(true, std::memory_order_relaxed);
    }
  });
  return !stopped.load();
}

// Both average codes share one Run, as do both pass codes, told apart by the captured flag.
void RegisterConvolveOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocGauss;
    op.Flags = kOpMergeAfter;
    op.Fields = {Field("Sigma", "pixels", 1, 0.1, 0, 384),
                 Field("Opacity", "%", 100, 1, 0, 100)};
    op.Run = RunGauss;
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocUnsharpMask;
    op.Flags = kOpMergeAfter;
    op.Fields = {Field("Sigma", "pixels", 2, 0.1, 0, 384), Field("Coefficient", "", 1, 0.1, 0, 100),
                 Field("Adaptive", "", 0, 0.05, 0, 1)};
    op.Run = RunUnsharp;
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
  for (const int32_t code : {int32_t(ocAverageSquare), int32_t(ocAverageCircle)}) {
    TFilterOperation op;
    op.Code = code;
    op.Flags = kOpMergeAfter;
    op.Fields = {SingleValueField("Size", " ?", "", 3, 2, 3, 99, false)};
    op.Caption = op.Fields[0].Prompt;
    const bool circle = code == ocAverageCircle;
    op.Run = [circle](TFilterRun& run) { return RunAverage(run, circle); };
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
  for (const int32_t code : {int32_t(ocHighPass), int32_t(ocLowPass)}) {
    TFilterOperation op;
    op.Code = code;
    op.Flags = kOpMergeAfter;
    const bool high = code == ocHighPass;
    op.Fields = {high ? Field("Strength", "", 100, 10, 0, 1000, false)
                      : Field("Width", "", 35, 5, 0, 1000, false),
                 Field("Adaptive", "", 0, 1, 0, 1000, false), Field("Opacity", "%", 100, 1, 0, 100)};
    op.Run = [high](TFilterRun& run) { return RunPass(run, high); };
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocMultiscaleHighpass;
    op.Flags = kOpMergeAfter;
    for (const char* prompt : {"Coefficient 1", "Coefficient 2", "Coefficient 3", "Coefficient 4"})
      op.Fields.push_back(Field(prompt, "", prompt[12] == '1' ? 1 : 0, 0.1, -100, 100));
    op.Run = RunMultiscaleHighpass;
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocMultiscaleLowpass;
    op.Flags = kOpMergeAfter;
    op.Fields = {Field("Width 1", "", 35, 5, 0, 1000, false), Field("Width 2", "", 35, 5, 0, 1000, false),
                 Field("Width 3", "", 35, 5, 0, 1000, false), Field("Opacity", "%", 100, 1, 0, 100)};
    op.Run = RunMultiscaleLowpass;
    op.MenuGroup = TMenuGroup::Smoothing;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
