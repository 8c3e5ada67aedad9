// The Gaussian plane blur. Lines are convolved in blocks of 32 samples or 32 interleaved
// lines (a strip of columns), so that the inner loops have a fixed length the compiler
// vectorises; the loops are built twice (AVX2 with FMA, and the baseline) and the set is
// picked at the first call. Short kernels go through memory once (a ring of rows filtered
// along the row, combined down the ring); longer ones filter columns, then rows.
#include "processing/IPGauss.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/EOrluError.h"
#include "base/ProcessSwitches.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"

namespace orlu {

namespace {

constexpr int32_t kMargin = 44;  // mirrored samples beside each line (more than 40 taps)
constexpr int32_t kLanes = 32;   // samples of one block, lines of one strip
constexpr double kMaxSigma = 384;
constexpr int32_t kPrefetchRows = 24;
constexpr int32_t kFixedTaps = 10;  // the most taps of the one-trip path

#if defined(__x86_64__) && defined(__GNUC__)
#define ORLU_GAUSS_AVX2 1
#endif
#define ORLU_GAUSS_BODY inline __attribute__((always_inline))

// Eight floats; the baseline build splits them in two SSE registers. TVec8U reads and writes
// them at any float's address.
typedef float TVec8 __attribute__((vector_size(32)));
typedef float TVec8U __attribute__((vector_size(32), aligned(4), may_alias));

// One line: out[x] = w0·e[x] + Σ w_k·(e[x − k] + e[x + k]), e valid on [−taps, n + taps).
ORLU_GAUSS_BODY void ConvLineBody(const float* __restrict e, float* __restrict out, int32_t n,
                                  const float* __restrict w, int32_t taps) {
  constexpr int32_t kVecs = kLanes / 8;
  int32_t x0 = 0;
  for (; x0 + kLanes <= n; x0 += kLanes) {
    TVec8 acc[kVecs];
    const float* c = e + x0;
    // The row comes from memory; a few blocks ahead, the hardware does not guess it in time.
    __builtin_prefetch(c + 8 * kLanes);
    __builtin_prefetch(c + 8 * kLanes + 16);
    for (int32_t v = 0; v < kVecs; ++v) acc[v] = w[0] * *reinterpret_cast<const TVec8U*>(c + 8 * v);
    for (int32_t k = 1; k <= taps; ++k) {
      const float wk = w[k];
      const float* a = c - k;
      const float* b = c + k;
      for (int32_t v = 0; v < kVecs; ++v)
        acc[v] += wk * (*reinterpret_cast<const TVec8U*>(a + 8 * v) +
                        *reinterpret_cast<const TVec8U*>(b + 8 * v));
    }
    for (int32_t v = 0; v < kVecs; ++v) *reinterpret_cast<TVec8U*>(out + x0 + 8 * v) = acc[v];
  }
  for (; x0 < n; ++x0) {
    float s = w[0] * e[x0];
    for (int32_t k = 1; k <= taps; ++k) s += w[k] * (e[x0 - k] + e[x0 + k]);
    out[x0] = s;
  }
}

// kLanes interleaved lines: row y of b (stride kLanes) valid on [−taps, n + taps); the first
// s lanes of output row y go to out + y·stride.
ORLU_GAUSS_BODY void ConvStripBody(const float* __restrict b, float* __restrict out,
                                   int64_t stride, int32_t s, int32_t n,
                                   const float* __restrict w, int32_t taps) {
  for (int32_t y = 0; y < n; ++y) {
    float acc[kLanes];
    const float* c = b + int64_t(y) * kLanes;
    for (int32_t l = 0; l < kLanes; ++l) acc[l] = w[0] * c[l];
    for (int32_t k = 1; k <= taps; ++k) {
      const float wk = w[k];
      const float* lo = c - int64_t(k) * kLanes;
      const float* hi = c + int64_t(k) * kLanes;
      for (int32_t l = 0; l < kLanes; ++l) acc[l] += wk * (lo[l] + hi[l]);
    }
    std::memcpy(out + y * stride, acc, size_t(s) * sizeof(float));
  }
}

// Down a ring of filtered rows: out[x] = w0·c[x] + Σ w_k·(r[taps − k][x] + r[taps + k][x]),
// r holding the 2·taps + 1 rows around the centre c = r[taps]. The rows are readable up to
// n rounded up to whole blocks, so that no scalar tail is needed. Written with explicit
// vectors: the compiler's own vectoriser gave up on the loop over the ring's rows.
ORLU_GAUSS_BODY void ConvDownBody(const float* const* __restrict r, float* __restrict out,
                                  int32_t n, const float* __restrict w, int32_t taps) {
  constexpr int32_t kVecs = kLanes / 8;
  const float* c = r[taps];
  for (int32_t x0 = 0; x0 < n; x0 += kLanes) {
    TVec8 acc[kVecs];
    for (int32_t v = 0; v < kVecs; ++v) acc[v] = w[0] * *reinterpret_cast<const TVec8U*>(c + x0 + 8 * v);
    for (int32_t k = 1; k <= taps; ++k) {
      const float wk = w[k];
      const float* a = r[taps - k] + x0;
      const float* b = r[taps + k] + x0;
      for (int32_t v = 0; v < kVecs; ++v)
        acc[v] += wk * (*reinterpret_cast<const TVec8U*>(a + 8 * v) +
                        *reinterpret_cast<const TVec8U*>(b + 8 * v));
    }
    if (x0 + kLanes <= n) {
      for (int32_t v = 0; v < kVecs; ++v) *reinterpret_cast<TVec8U*>(out + x0 + 8 * v) = acc[v];
    } else {
      std::memcpy(out + x0, acc, size_t(n - x0) * sizeof(float));
    }
  }
}

// Half resolution on kLanes interleaved lines of length n (b valid on [−kMargin,
// n + kMargin)): h[m] = in[2m] + (in[2m − 1] + in[2m + 1])/2 for m < (n + 1) div 2 (the
// last sample of an odd line included), mirrored; g = h convolved with w (weights already
// divided by 8); g to the even positions, means of neighbours to the odd ones (the last
// odd one copies its left neighbour); then (1, 2, 1), the ends repeated. h has room for
// nh + 2·kMargin rows, g for nh, v for n.
ORLU_GAUSS_BODY void HalfStripBody(const float* __restrict b, int32_t n,
                                   const float* __restrict w, float* __restrict h,
                                   float* __restrict g, float* __restrict v,
                                   float* __restrict out, int64_t stride, int32_t s) {
  const int32_t nh = (n + 1) / 2;
  float* h0 = h + int64_t(kMargin) * kLanes;
  for (int32_t m = 0; m < nh; ++m) {
    const float* c = b + int64_t(2 * m) * kLanes;
    float* d = h0 + int64_t(m) * kLanes;
    for (int32_t l = 0; l < kLanes; ++l) d[l] = c[l] + 0.5f * (c[l - kLanes] + c[l + kLanes]);
  }
  for (int32_t m = -kMargin; m < nh + kMargin; ++m)
    if (m < 0 || m >= nh)
      std::memcpy(h0 + int64_t(m) * kLanes, h0 + int64_t(MirrorIndex(m, nh)) * kLanes,
                  kLanes * sizeof(float));
  ConvStripBody(h0, g, kLanes, kLanes, nh, w, 40);
  for (int32_t m = 0; m < nh; ++m) {
    const float* a = g + int64_t(m) * kLanes;
    std::memcpy(v + int64_t(2 * m) * kLanes, a, kLanes * sizeof(float));
    if (2 * m + 1 >= n) continue;
    float* d = v + int64_t(2 * m + 1) * kLanes;
    if (m + 1 < nh) {
      const float* c = a + kLanes;
      for (int32_t l = 0; l < kLanes; ++l) d[l] = 0.5f * (a[l] + c[l]);
    } else {
      std::memcpy(d, a, kLanes * sizeof(float));
    }
  }
  for (int32_t y = 0; y < n; ++y) {
    const float* a = v + int64_t(y > 0 ? y - 1 : 0) * kLanes;
    const float* c = v + int64_t(y) * kLanes;
    const float* e = v + int64_t(y + 1 < n ? y + 1 : n - 1) * kLanes;
    float r[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) r[l] = a[l] + 2.0f * c[l] + e[l];
    std::memcpy(out + y * stride, r, size_t(s) * sizeof(float));
  }
}

struct TGaussLoops {
  void (*ConvLine)(const float*, float*, int32_t, const float*, int32_t);
  void (*ConvStrip)(const float*, float*, int64_t, int32_t, int32_t, const float*, int32_t);
  void (*HalfStrip)(const float*, int32_t, const float*, float*, float*, float*, float*,
                    int64_t, int32_t);
  // ConvLine and the down-the-ring pass built for each tap count up to kFixedTaps (the taps
  // argument is ignored): unrolled, the weights held in registers.
  void (*ConvLineFixed[kFixedTaps + 1])(const float*, float*, int32_t, const float*, int32_t);
  void (*ConvDownFixed[kFixedTaps + 1])(const float* const*, float*, int32_t, const float*,
                                        int32_t);
};

template <template <int32_t> class F, size_t... T>
constexpr auto FixedTable(std::index_sequence<T...>) {
  return std::array{F<int32_t(T)>::Run...};
}

#define ORLU_GAUSS_INSTANCE(NAME, ATTR)                                                     \
  ATTR void NAME##ConvLine(const float* e, float* o, int32_t n, const float* w, int32_t t) { \
    ConvLineBody(e, o, n, w, t);                                                            \
  }                                                                                         \
  ATTR void NAME##ConvStrip(const float* b, float* o, int64_t st, int32_t s, int32_t n,     \
                            const float* w, int32_t t) {                                    \
    ConvStripBody(b, o, st, s, n, w, t);                                                    \
  }                                                                                         \
  ATTR void NAME##HalfStrip(const float* b, int32_t n, const float* w, float* h, float* g,  \
                            float* v, float* o, int64_t st, int32_t s) {                    \
    HalfStripBody(b, n, w, h, g, v, o, st, s);                                              \
  }                                                                                         \
  template <int32_t T>                                                                      \
  struct NAME##LineFixed {                                                                  \
    ATTR static void Run(const float* e, float* o, int32_t n, const float* w, int32_t) {    \
      ConvLineBody(e, o, n, w, T);                                                          \
    }                                                                                       \
  };                                                                                        \
  template <int32_t T>                                                                      \
  struct NAME##DownFixed {                                                                  \
    ATTR static void Run(const float* const* r, float* o, int32_t n, const float* w,        \
                         int32_t) {                                                         \
      ConvDownBody(r, o, n, w, T);                                                          \
    }                                                                                       \
  };                                                                                        \
  constexpr auto k##NAME##LineFixed =                                                       \
      FixedTable<NAME##LineFixed>(std::make_index_sequence<kFixedTaps + 1>());              \
  constexpr auto k##NAME##DownFixed =                                                       \
      FixedTable<NAME##DownFixed>(std::make_index_sequence<kFixedTaps + 1>());              \
  constexpr TGaussLoops k##NAME##Loops = [] {                                               \
    TGaussLoops l{NAME##ConvLine, NAME##ConvStrip, NAME##HalfStrip, {}, {}};                \
    for (size_t i = 0; i <= kFixedTaps; ++i) {                                              \
      l.ConvLineFixed[i] = k##NAME##LineFixed[i];                                           \
      l.ConvDownFixed[i] = k##NAME##DownFixed[i];                                           \
    }                                                                                       \
    return l;                                                                               \
  }();

ORLU_GAUSS_INSTANCE(Base, )
#ifdef ORLU_GAUSS_AVX2
ORLU_GAUSS_INSTANCE(Avx2, __attribute__((target("avx2,fma"))))
#endif

const TGaussLoops& Loops() {
#ifdef ORLU_GAUSS_AVX2
  if (CpuHasAvx2Fma()) return kAvx2Loops;
#endif
  return kBaseLoops;
}

// Runs item(i, buffers) for i in [0, items) on the workers; each worker owns its scratch
// (made by make). False when proceed stopped the run.
template <class Scratch, class Make, class Item>
bool RunItems(int32_t items, const TEngineProceed& proceed, Make make, Item item) {
  if (items <= 0) return true;
  std::atomic<bool> stopped{false};
  const int32_t workers = WorkerCount();
  TSyncCounter counter(workers < items ? workers : items);
  ParallelCall(counter, [&] {
    Scratch scratch = make();
    for (;;) {
      if (stopped.load(std::memory_order_relaxed)) return;
      const int32_t i = counter.NextIndex();
      if (i < 0 || i >= items) return;
      item(i, scratch);
      if (proceed && !proceed(i, items)) stopped.store(true, std::memory_order_relaxed);
    }
  });
  return !stopped.load();
}

// Scratch lines outlive a call: the workers are new threads every time, and memory freed
// by a thread's arena goes back to the system, so each call would pay a page fault per
// 4 KiB again (a fifth of a small blur's time).
class TScratchPool {
 public:
  std::vector<float> Take(size_t n) {
    std::vector<float> v;
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      for (size_t i = 0; i < Free_.size(); ++i)
        if (Free_[i].capacity() >= n) {
          v = std::move(Free_[i]);
          Free_.erase(Free_.begin() + ptrdiff_t(i));
          Held_ -= v.capacity();
          break;
        }
    }
    v.resize(n);
    return v;
  }
  void Give(std::vector<float>&& v) {
    if (v.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(Mutex_);
    if (Held_ + v.capacity() > kMaxHeld) return;
    Held_ += v.capacity();
    Free_.push_back(std::move(v));
  }

 private:
  static constexpr size_t kMaxHeld = size_t(8) << 20;  // floats (32 MB)
  std::mutex Mutex_;
  std::vector<std::vector<float>> Free_;
  size_t Held_ = 0;
};

TScratchPool& Pool() {
  static TScratchPool pool;
  return pool;
}

// A scratch line from the pool, returned to it at the end.
class TBuf {
 public:
  explicit TBuf(size_t n) : V_(Pool().Take(n)) {}
  TBuf(TBuf&& o) noexcept : V_(std::move(o.V_)) {}
  TBuf& operator=(TBuf&&) = delete;
  ~TBuf() { Pool().Give(std::move(V_)); }
  float* data() { return V_.data(); }
  float& operator[](size_t i) { return V_[i]; }
  std::vector<float>::iterator begin() { return V_.begin(); }
  std::vector<float>::iterator end() { return V_.end(); }

 private:
  std::vector<float> V_;
};

struct TKernelTaps {
  std::array<float, 41> W;
  int32_t Taps;
};

// Rows of src into dst at full resolution (dst may be src: each row is copied out first),
// finish on each row as it is done.
bool RowsDirect(TBWImage& dst, const TBWImage& src, const TKernelTaps& k,
                const TEngineProceed& proceed, const TSegmentFinish* finish) {
  const int32_t w = src.Width;
  return RunItems<TBuf>(src.Height, proceed, [w] { return TBuf(size_t(w) + 2 * kMargin); },
                        [&](int32_t y, TBuf& e) {
    float* line = e.data() + kMargin;
    std::memcpy(line, src.RowPointer(0, y), size_t(w) * sizeof(float));
    for (int32_t x = -kMargin; x < 0; ++x) line[x] = line[MirrorIndex(x, w)];
    for (int32_t x = w; x < w + kMargin; ++x) line[x] = line[MirrorIndex(x, w)];
    Loops().ConvLine(line, dst.RowPointer(0, y), w, k.W.data(), k.Taps);
    if (finish) (*finish)(dst.RowPointer(0, y), 0, y, w);
  });
}

// Fills a strip buffer (rows −kMargin .. n + kMargin, stride kLanes) from columns x0 ..
// x0 + s − 1 of the plane, rows mirrored; lanes past s hold 0.
void GatherColumns(const TBWImage& p, int32_t x0, int32_t s, float* b) {
  const int32_t n = p.Height;
  for (int32_t y = -kMargin; y < n + kMargin; ++y) {
    // Rows lie a plane's width apart, too far for the hardware to guess the next one.
    if (y + kPrefetchRows < n && y + kPrefetchRows >= 0) {
      const char* ahead = reinterpret_cast<const char*>(p.RowPointer(x0, y + kPrefetchRows));
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
      __builtin_prefetch(ahead + 127);
    }
    float* d = b + int64_t(y + kMargin) * kLanes;
    std::memcpy(d, p.RowPointer(x0, MirrorIndex(y, n)), size_t(s) * sizeof(float));
    std::fill(d + s, d + kLanes, 0.0f);
  }
}

// Fills a strip buffer from rows y0 .. y0 + s − 1 (transposed: lane l is row y0 + l),
// columns mirrored.
void GatherRows(const TBWImage& p, int32_t y0, int32_t s, float* b) {
  const int32_t n = p.Width;
  std::fill(b, b + int64_t(n + 2 * kMargin) * kLanes, 0.0f);
  for (int32_t l = 0; l < s; ++l) {
    const float* row = p.RowPointer(0, y0 + l);
    for (int32_t x = -kMargin; x < n + kMargin; ++x)
      b[int64_t(x + kMargin) * kLanes + l] = row[x >= 0 && x < n ? x : MirrorIndex(x, n)];
  }
}

// Columns of src into dst at full resolution, a strip of kLanes columns per item (dst may
// be src: each strip is copied out first).
bool ColumnsDirect(TBWImage& dst, const TBWImage& src, const TKernelTaps& k,
                   const TEngineProceed& proceed) {
  const int32_t n = src.Height;
  const int32_t strips = (src.Width + kLanes - 1) / kLanes;
  return RunItems<TBuf>(strips, proceed, [n] { return TBuf(size_t(n + 2 * kMargin) * kLanes); },
                        [&](int32_t i, TBuf& b) {
    const int32_t x0 = i * kLanes, s = std::min(kLanes, src.Width - x0);
    GatherColumns(src, x0, s, b.data());
    Loops().ConvStrip(b.data() + int64_t(kMargin) * kLanes, dst.RowPointer(x0, 0), dst.Width, s,
                      n, k.W.data(), k.Taps);
  });
}

// Bands of rows are the work items of the one-trip path; a band filters 2·taps rows beyond
// its own along the row, which at this height costs a few per cent. A smaller plane is cut
// in at least 16 bands, for the workers to share and the progress to move.
constexpr int32_t kBandRows = 128;
constexpr int32_t kMinBands = 16;
// Up to this many taps the one-trip path is the faster (measured on 6000 × 4000 planes):
// its ring of 2·taps + 1 filtered rows still fits in a core's L2.
constexpr int32_t kOneTripMaxTaps = kFixedTaps;

constexpr int64_t kStreamBytes = int64_t(32) << 20;

// dst[0 .. n) = src[0 .. n) with non-temporal stores where dst is 16-byte aligned.
void StreamRow(float* dst, const float* src, int32_t n) {
#if defined(__x86_64__)
  int32_t x = 0;
  for (; x < n && (reinterpret_cast<uintptr_t>(dst + x) & 15) != 0; ++x) dst[x] = src[x];
  for (; x + 4 <= n; x += 4) _mm_stream_ps(dst + x, _mm_loadu_ps(src + x));
  for (; x < n; ++x) dst[x] = src[x];
#else
  std::memcpy(dst, src, size_t(n) * sizeof(float));
#endif
}

// Streamed stores are ordered before the worker reports its band done.
void StreamFence() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// One row along the row into to: the interior straight from the row, each end (kLanes
// samples, where the kernel may reach past it) through a short mirrored copy in edge
// (kLanes + 2·kMargin floats).
void FilterRow(const float* from, float* to, int32_t w, const TKernelTaps& k, float* edge) {
  const int32_t a = std::min(w, kLanes), b = std::max(a, w - kLanes);
  const auto line = Loops().ConvLineFixed[size_t(k.Taps)];
  const auto ends = [&](int32_t x0, int32_t n) {
    for (int32_t i = 0; i < n + 2 * kMargin; ++i) edge[i] = from[MirrorIndex(x0 - kMargin + i, w)];
    line(edge + kMargin, to + x0, n, k.W.data(), k.Taps);
  };
  ends(0, a);
  if (b > a) line(from + a, to + a, b - a, k.W.data(), k.Taps);
  if (w > b) ends(b, w - b);
}

// Whether a band of an in-place blur may read virtual row r (mirrored to m) from the plane:
// the band owns rows y0 .. y1 − 1 and, when it reads r, has written those below r − taps.
inline bool Unwritten(int32_t r, int32_t m, int32_t y0, int32_t y1, int32_t taps) {
  return m >= std::max(y0, r - taps) && m < y1;
}

// Both directions in one trip through memory: each source row is filtered along the row into
// a ring of 2·taps + 1 lines that stays in cache, and each output row is combined down the
// ring as soon as its last neighbour is in. In place, the rows a band would read after they
// were overwritten (by a neighbouring band, or by itself through the mirrored bottom edge)
// are set aside first.
bool OneTrip(TBWImage& dst, const TBWImage& src, const TKernelTaps& k,
             const TEngineProceed& proceed, const TSegmentFinish* finish) {
  const int32_t w = src.Width, h = src.Height, t = k.Taps, ringRows = 2 * t + 1;
  const int32_t band = std::clamp((h + kMinBands - 1) / kMinBands, 8, kBandRows);
  const int32_t bands = (h + band - 1) / band;
  const bool inPlace = &dst == &src;
  const auto bandRows = [h, band](int32_t b) {
    return std::pair<int32_t, int32_t>(b * band, std::min(h, (b + 1) * band));
  };
  std::vector<size_t> aside(size_t(bands) + 1, 0);
  std::vector<float> kept;
  if (inPlace) {
    for (int32_t b = 0; b < bands; ++b) {
      const auto [y0, y1] = bandRows(b);
      size_t n = 0;
      for (int32_t r = y0 - t; r < y1 + t; ++r) n += Unwritten(r, MirrorIndex(r, h), y0, y1, t) ? 0 : 1;
      aside[size_t(b) + 1] = aside[size_t(b)] + n;
    }
    kept.resize(aside.back() * size_t(w));
    for (int32_t b = 0; b < bands; ++b) {
      const auto [y0, y1] = bandRows(b);
      float* to = kept.data() + aside[size_t(b)] * size_t(w);
      for (int32_t r = y0 - t; r < y1 + t; ++r) {
        const int32_t m = MirrorIndex(r, h);
        if (Unwritten(r, m, y0, y1, t)) continue;
        std::memcpy(to, src.RowPointer(0, m), size_t(w) * sizeof(float));
        to += w;
      }
    }
  }
  const size_t stride = (size_t(w) + kLanes - 1) / kLanes * kLanes;
  // A plane larger than the caches is written around them: its rows would not be read from
  // there again, and a plain store first fetches the line it overwrites. Each row is staged
  // in cache (where finish works on it) and then streamed out.
  const bool stream = int64_t(w) * h * int64_t(sizeof(float)) >= kStreamBytes;
  const auto slot = [ringRows](int32_t r) { return ((r % ringRows) + ringRows) % ringRows; };
  const auto down = Loops().ConvDownFixed[size_t(t)];
  return RunItems<TBuf>(bands, proceed, [&] {
    // Zeros in the padding of the ring's rows, which the last block reads.
    TBuf scratch(size_t(ringRows + 1) * stride + kLanes + 2 * kMargin);
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    return scratch;
  }, [&](int32_t b, TBuf& scratch) {
    const auto [y0, y1] = bandRows(b);
    float* ring = scratch.data();
    float* staged = ring + size_t(ringRows) * stride;
    float* edge = staged + stride;
    const float* next = kept.data() + aside[size_t(b)] * size_t(w);
    const float* rows[2 * 40 + 1];
    for (int32_t r = y0 - t; r < y1 + t; ++r) {
      const int32_t m = MirrorIndex(r, h);
      const float* from = src.RowPointer(0, m);
      if (inPlace && !Unwritten(r, m, y0, y1, t)) {
        from = next;
        next += w;
      }
      FilterRow(from, ring + size_t(slot(r)) * stride, w, k, edge);
      const int32_t y = r - t;
      if (y < y0) continue;
      for (int32_t j = 0; j < ringRows; ++j) rows[j] = ring + size_t(slot(y - t + j)) * stride;
      float* out = dst.RowPointer(0, y);
      if (!stream) {
        down(rows, out, w, k.W.data(), t);
        if (finish) (*finish)(out, 0, y, w);
        continue;
      }
      down(rows, staged, w, k.W.data(), t);
      if (finish) (*finish)(staged, 0, y, w);
      StreamRow(out, staged, w);
    }
    StreamFence();
  });
}

// Hands a finished strip of columns to finish, row by row.
void FinishStrip(TBWImage& dst, int32_t x0, int32_t s, const TSegmentFinish* finish) {
  if (!finish) return;
  for (int32_t y = 0; y < dst.Height; ++y) (*finish)(dst.RowPointer(x0, y), x0, y, s);
}

struct THalfScratch {
  TBuf B, H, G, V, Out;
  explicit THalfScratch(int32_t n)
      : B(size_t(n + 2 * kMargin) * kLanes),
        H(size_t((n + 1) / 2 + 2 * kMargin) * kLanes),
        G(size_t((n + 1) / 2) * kLanes),
        V(size_t(n) * kLanes),
        Out(size_t(n) * kLanes) {}
};

// The half-resolution pass along rows (src → dst) or columns (dst in place).
bool HalfPass(TBWImage& dst, const TBWImage& src, bool rows, const std::array<float, 41>& w,
              const TEngineProceed& proceed, const TSegmentFinish* finish) {
  const int32_t n = rows ? src.Width : src.Height;
  const int32_t lines = rows ? src.Height : src.Width;
  const int32_t strips = (lines + kLanes - 1) / kLanes;
  return RunItems<THalfScratch>(strips, proceed, [n] { return THalfScratch(n); },
                                [&](int32_t i, THalfScratch& t) {
    const int32_t first = i * kLanes, s = std::min(kLanes, lines - first);
    float* b = t.B.data();
    if (rows) {
      GatherRows(src, first, s, b);
      Loops().HalfStrip(b + int64_t(kMargin) * kLanes, n, w.data(), t.H.data(), t.G.data(),
                        t.V.data(), t.Out.data(), kLanes, kLanes);
      for (int32_t l = 0; l < s; ++l) {
        float* row = dst.RowPointer(0, first + l);
        for (int32_t x = 0; x < n; ++x) row[x] = t.Out[size_t(x) * kLanes + size_t(l)];
      }
    } else {
      GatherColumns(dst, first, s, b);
      Loops().HalfStrip(b + int64_t(kMargin) * kLanes, n, w.data(), t.H.data(), t.G.data(),
                        t.V.data(), dst.RowPointer(first, 0), dst.Width, s);
      FinishStrip(dst, first, s, finish);
    }
  });
}

bool Separable(TBWImage& dst, const TBWImage& src, double sigma, const TEngineProceed& proceed,
               const TSegmentFinish* finish) {
  if (sigma <= 10) {
    const int32_t taps = sigma <= 2.5 ? 10 : sigma <= 5 ? 20 : 40;
    const TKernelTaps k{GaussKernel(sigma, taps), GaussDirectTaps(sigma)};
    if (k.Taps <= kOneTripMaxTaps) return OneTrip(dst, src, k, proceed, finish);
    // Columns first: the rows then run in place on contiguous memory, where the finishing
    // pass costs no extra trip through memory. The order does not change the blur.
    return ColumnsDirect(dst, src, k, proceed) && RowsDirect(dst, dst, k, proceed, finish);
  }
  std::array<float, 41> w = GaussKernel((sigma - 0.088) / 2, 40);
  for (float& x : w) x /= 8.0f;
  return HalfPass(dst, src, true, w, proceed, nullptr) &&
         HalfPass(dst, dst, false, w, proceed, finish);
}

// The 4× reduced plane: (c, r) takes the 7 × 7 tent-weighted sum of src around (4c, 4r).
bool Reduce(TBWImage& small, const TBWImage& src, const TEngineProceed& proceed) {
  static constexpr float t[7] = {1 / 16.f, 2 / 16.f, 3 / 16.f, 4 / 16.f,
                                 3 / 16.f, 2 / 16.f, 1 / 16.f};
  const int32_t w = src.Width, h = src.Height;
  return RunItems<TBuf>(small.Height, proceed, [w] { return TBuf(size_t(w)); },
                        [&](int32_t r, TBuf& v) {
    std::fill(v.begin(), v.end(), 0.0f);
    for (int32_t j = 0; j < 7; ++j) {
      const float* row = src.RowPointer(0, MirrorIndex(int64_t(4) * r + j - 3, h));
      const float tj = t[j];
      float* d = v.data();
      for (int32_t x = 0; x < w; ++x) d[x] += tj * row[x];
    }
    float* out = small.RowPointer(0, r);
    for (int32_t c = 0; c < small.Width; ++c) {
      float s = 0;
      for (int32_t i = 0; i < 7; ++i) s += t[i] * v[size_t(MirrorIndex(int64_t(4) * c + i - 3, w))];
      out[c] = s;
    }
  });
}

// Row y of the bilinear expansion of small to w samples: block (4c .. 4c + 3) between small
// columns c and c + 1 (the last column standing for its missing right neighbour).
void ExpandRow(const TBWImage& small, int32_t y, int32_t w, float* line, float* out) {
  const int32_t r = y / 4, r1 = std::min(r + 1, small.Height - 1);
  const float fy = float(y % 4) * 0.25f;
  const float* a = small.RowPointer(0, r);
  const float* b = small.RowPointer(0, r1);
  const int32_t sw = small.Width;
  for (int32_t c = 0; c < sw; ++c) line[c] = (1.0f - fy) * a[c] + fy * b[c];
  for (int32_t x = 0; x < w; ++x) {
    const int32_t c = x / 4, c1 = std::min(c + 1, sw - 1);
    const float fx = float(x % 4) * 0.25f;
    out[x] = (1.0f - fx) * line[c] + fx * line[c1];
  }
}

// dst from the blurred small plane: expanded, then every interior sample the mean of its
// 3 × 3 neighbourhood of the expansion.
bool Expand(TBWImage& dst, const TBWImage& small, const TEngineProceed& proceed,
            const TSegmentFinish* finish) {
  const int32_t w = dst.Width, h = dst.Height;
  struct TScratch {
    TBuf Line, E0, E1, E2;
  };
  return RunItems<TScratch>(h, proceed, [w, &small] {
    return TScratch{TBuf(size_t(small.Width)), TBuf(size_t(w)), TBuf(size_t(w)), TBuf(size_t(w))};
  }, [&](int32_t y, TScratch& t) {
    float* out = dst.RowPointer(0, y);
    ExpandRow(small, y, w, t.Line.data(), t.E1.data());
    if (y == 0 || y == h - 1) {
      std::memcpy(out, t.E1.data(), size_t(w) * sizeof(float));
      if (finish) (*finish)(out, 0, y, w);
      return;
    }
    ExpandRow(small, y - 1, w, t.Line.data(), t.E0.data());
    ExpandRow(small, y + 1, w, t.Line.data(), t.E2.data());
    float* cs = t.E0.data();
    for (int32_t x = 0; x < w; ++x) cs[x] += t.E1[size_t(x)] + t.E2[size_t(x)];
    out[0] = t.E1[0];
    out[w - 1] = t.E1[size_t(w) - 1];
    for (int32_t x = 1; x < w - 1; ++x) out[x] = (cs[x - 1] + cs[x] + cs[x + 1]) * (1.0f / 9.0f);
    if (finish) (*finish)(out, 0, y, w);
  });
}

bool GaussPlaneImpl(TBWImage& dst, const TBWImage& src, double sigma,
                    const TEngineProceed& proceed, const TSegmentFinish* finish) {
  sigma = std::min(sigma, kMaxSigma);
  if (sigma < 20.2 || src.Width <= 16 || src.Height <= 16)
    return Separable(dst, src, sigma, proceed, finish);
  TBWImage small(src.Width / 4 + 1, src.Height / 4 + 1);
  if (!small.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  if (!Reduce(small, src, proceed)) return false;
  if (!GaussPlaneImpl(small, small, sigma / 4 - 0.042, proceed, nullptr)) return false;
  return Expand(dst, small, proceed, finish);
}

}  // namespace

int32_t GaussDirectTaps(double sigma) {
  const int32_t taps = sigma <= 2.5 ? 10 : sigma <= 5 ? 20 : 40;
  const std::array<float, 41> w = GaussKernel(sigma, taps);
  // The outer taps of a narrow kernel hold the floor weight e^−20 (or less): together they
  // stay below a quarter of a float's resolution and cannot move the result, so they are
  // not worth their time (half of it at sigma 1).
  double tail = 0;
  int32_t used = taps;
  while (used > 0 && tail + 2.0 * w[size_t(used)] < 0x1p-26) tail += 2.0 * w[size_t(used--)];
  return used;
}

std::array<float, 41> GaussKernel(double sigma, int32_t taps) {
  const double s = std::max(sigma, 1e-9);
  taps = std::clamp(taps, 0, 40);
  double w[41];
  double sum = 0;
  for (int32_t i = 0; i <= 40; ++i) {
    w[i] = std::exp(std::max(-double(i) * i / (2 * s * s), -20.0));
    if (w[i] < 1e-9 || i > taps) w[i] = 0;
    sum += i == 0 ? w[i] : 2 * w[i];
  }
  // Normalised over the taps in use: a shorter kernel dropping its tail must still sum to 1,
  // or a constant plane would come out dimmer.
  std::array<float, 41> out{};
  for (int32_t i = 0; i <= 40; ++i) out[size_t(i)] = float(w[i] / sum);
  return out;
}

bool GaussPlane(TBWImage& dst, const TBWImage* src, double sigma, const TEngineProceed& proceed,
                const TSegmentFinish& finish) {
  const TBWImage& from = src ? *src : dst;
  if (!from.IsAllocated()) return true;
  if (&from != &dst) {
    dst.SetSize(from.Width, from.Height);
    if (!dst.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  }
  const TSegmentFinish* f = finish ? &finish : nullptr;
  if (!(sigma >= 0.2)) {
    if (&from != &dst) from.CopyTo(dst);
    if (f) ParallelRows(dst.Height, 0, [&](int32_t y) { finish(dst.RowPointer(0, y), 0, y, dst.Width); });
    return true;
  }
  try {
    return GaussPlaneImpl(dst, from, sigma, proceed, f);
  } catch (const std::bad_alloc&) {
    throw EOrluError(kOutOfMemoryText);
  }
}

bool GaussPlane(TBWImage& dst, const TBWImage* src, double sigma, const TEngineProceed& proceed) {
  return GaussPlane(dst, src, sigma, proceed, TSegmentFinish());
}

}  // namespace orlu
