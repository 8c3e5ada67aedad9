#include "processing/IPMedian.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "history/OpCodes.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// The edge rule of GetPixelMirror, for indexing rows and columns directly.
inline int32_t Mirror(int64_t c, int32_t n) {
  if (c < 0) c = -c;
  if (c >= n) c = 2 * int64_t(n) - c - 2;
  return int32_t(std::clamp<int64_t>(c, 0, n - 1));
}

// Columns left − h .. right + h of row y of src, mirrored at both ends, into line.
void ExtendedRow(const TBWImage& src, int32_t y, int32_t left, int32_t right, int32_t h,
                 float* line) {
  const float* row = src.RowPointer(0, Mirror(y, src.Height));
  const int32_t w = src.Width, first = left - h, last = right + h;
  const int32_t a = std::max(first, 0), b = std::min(last, w - 1);
  for (int32_t x = first; x < a; ++x) line[x - first] = row[Mirror(x, w)];
  if (b >= a) std::memcpy(line + (a - first), row + a, size_t(b - a + 1) * sizeof(float));
  for (int32_t x = std::max(b + 1, first); x <= last; ++x) line[x - first] = row[Mirror(x, w)];
}

inline void Sort2(float& a, float& b) {
  const float lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

inline float Med3(float a, float b, float c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Per-worker buffers: one set per thread, reused row after row.
struct TRowBuffers {
  std::vector<float> Lines, Sorted, Window;
};
TRowBuffers& Buffers() {
  thread_local TRowBuffers b;
  return b;
}

// ---------------------------------------------------------------------------- 3 × 3

// Each column of three sorted once serves the three windows that hold it; the median of
// nine is then the median of (largest low, median of middles, smallest high).
void Median3Row(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right) {
  const int32_t len = right - left + 1, ext = len + 2;
  TRowBuffers& b = Buffers();
  b.Lines.resize(3 * size_t(ext));
  float* lo = b.Lines.data();
  float* mid = lo + ext;
  float* hi = mid + ext;
  ExtendedRow(src, y - 1, left, right, 1, lo);
  ExtendedRow(src, y, left, right, 1, mid);
  ExtendedRow(src, y + 1, left, right, 1, hi);
  for (int32_t i = 0; i < ext; ++i) {
    float a = lo[i], m = mid[i], c = hi[i];
    Sort2(a, m);
    Sort2(m, c);
    Sort2(a, m);
    lo[i] = a;
    mid[i] = m;
    hi[i] = c;
  }
  float* out = dst.RowPointer(left, y);
  for (int32_t x = 0; x < len; ++x) {
    const float l = std::max(std::max(lo[x], lo[x + 1]), lo[x + 2]);
    const float m = Med3(mid[x], mid[x + 1], mid[x + 2]);
    const float h = std::min(std::min(hi[x], hi[x + 1]), hi[x + 2]);
    out[x] = Med3(l, m, h);
  }
}

// ---------------------------------------------------------------------------- any size

// Half-widths of the window's rows, dy = −h .. h.
std::vector<int32_t> MedianSpans(int32_t n, bool circle) {
  const int32_t h = n / 2;
  std::vector<int32_t> spans(size_t(n), h);
  if (circle)
    for (int32_t i = -h; i <= h; ++i) {
      const double r = std::abs(i) / (h + 0.25);
      spans[size_t(i + h)] = Round(h * std::sqrt(std::max(0.0, 1 - r * r)));
    }
  return spans;
}

void MedianAnyRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                  const std::vector<int32_t>& spans) {
  const int32_t n = int32_t(spans.size()), h = n / 2;
  const int32_t len = right - left + 1, ext = len + 2 * h;
  TRowBuffers& b = Buffers();
  b.Lines.resize(size_t(n) * size_t(ext));
  size_t k = 0;
  for (int32_t dy = -h; dy <= h; ++dy) {
    ExtendedRow(src, y + dy, left, right, h, b.Lines.data() + size_t(dy + h) * size_t(ext));
    k += 2 * size_t(spans[size_t(dy + h)]) + 1;
  }
  b.Window.resize(k);
  float* out = dst.RowPointer(left, y);
  for (int32_t x = 0; x < len; ++x) {
    float* v = b.Window.data();
    for (int32_t r = 0; r < n; ++r) {
      const int32_t s = spans[size_t(r)];
      const float* line = b.Lines.data() + size_t(r) * size_t(ext) + (x + h - s);
      std::memcpy(v, line, size_t(2 * s + 1) * sizeof(float));
      v += 2 * s + 1;
    }
    out[x] = MedianOf(b.Window.data(), int32_t(k));
  }
}

// ---------------------------------------------------------------------------- ring

struct TRing {
  std::vector<int32_t> Dx, Dy;
};

TRing MakeRing(int32_t r) {
  int32_t n = Round(3.14159265358979323846 * r) | 1;
  n = std::clamp(n, 7, 149);
  TRing ring;
  for (int32_t k = 0; k < n; ++k) {
    const double a = 2 * 3.14159265358979323846 * k / n;
    ring.Dx.push_back(Round(r * std::cos(a)));
    ring.Dy.push_back(Round(r * std::sin(a)));
  }
  return ring;
}

void RingRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
             const TRing& ring) {
  const size_t n = ring.Dx.size();
  TRowBuffers& b = Buffers();
  b.Window.resize(n);
  float* out = dst.RowPointer(left, y);
  for (int32_t x = left; x <= right; ++x) {
    for (size_t k = 0; k < n; ++k)
      b.Window[k] = src.GetPixelMirror(x + ring.Dx[k], y + ring.Dy[k]);
    out[x - left] = MedianOf(b.Window.data(), int32_t(n));
  }
}

// ---------------------------------------------------------------------------- morphology

// Half-widths of the structuring element's rows, dy = −h .. h.
std::vector<int32_t> MorphologySpans(int32_t h, bool circle) {
  std::vector<int32_t> spans(2 * size_t(h) + 1, h);
  if (circle) {
    const int64_t limit = int64_t(h) * (h + 1) - 1;
    for (int32_t dy = -h; dy <= h; ++dy) {
      int32_t s = -1;
      while (s < h && int64_t(s + 1) * (s + 1) + int64_t(dy) * dy <= limit) ++s;
      spans[size_t(dy + h)] = s;
    }
  }
  return spans;
}

// Per element row: the extreme of each source row over x ± span (cut at the edges), then
// the extreme of those across the rows that lie inside the plane.
void MorphologyRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                   const std::vector<int32_t>& spans, bool dilate) {
  const int32_t h = int32_t(spans.size()) / 2, len = right - left + 1, w = src.Width;
  TRowBuffers& b = Buffers();
  b.Sorted.assign(size_t(len), dilate ? -INFINITY : INFINITY);
  float* acc = b.Sorted.data();
  for (int32_t dy = -h; dy <= h; ++dy) {
    const int32_t s = spans[size_t(dy + h)], r = y + dy;
    if (s < 0 || r < 0 || r >= src.Height) continue;
    const float* row = src.RowPointer(0, r);
    for (int32_t x = 0; x < len; ++x) {
      const int32_t a = std::max(left + x - s, 0), e = std::min(left + x + s, w - 1);
      float m = row[a];
      if (dilate)
        for (int32_t i = a + 1; i <= e; ++i) m = std::max(m, row[i]);
      else
        for (int32_t i = a + 1; i <= e; ++i) m = std::min(m, row[i]);
      acc[x] = dilate ? std::max(acc[x], m) : std::min(acc[x], m);
    }
  }
  std::memcpy(dst.RowPointer(left, y), acc, size_t(len) * sizeof(float));
}

// ---------------------------------------------------------------------------- driving

using TRowFn = std::function<void(const TBWImage& src, TBWImage& dst, int32_t y,
                                  int32_t left, int32_t right)>;

bool RunRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect, const TRowReport& report,
             bool parallel, const TRowFn& fn) {
  if (&dst == &src) throw EOrluError("Rank filter: source and target are one plane");
  if (!dst.SameSize(src)) throw EOrluError("Rank filter: target size");
  const TPixelRect r{std::max(rect.Left, 0), std::max(rect.Bottom, 0),
                     std::min(rect.Right, src.Width - 1), std::min(rect.Top, src.Height - 1)};
  if (r.IsEmpty()) return true;
  std::atomic<bool> stopped{false};
  ParallelRows(r.Top - r.Bottom + 1, parallel ? 0 : 1, [&](int32_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    const int32_t y = r.Bottom + i;
    fn(src, dst, y, r.Left, r.Right);
    if (report && !report(y)) stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

void CopyRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right) {
  std::memcpy(dst.RowPointer(left, y), src.RowPointer(left, y),
              size_t(right - left + 1) * sizeof(float));
}

int32_t MedianSize(int32_t n) { return std::clamp(n | 1, 1, 99); }

TRowFn MedianRowFn(int32_t n, bool circle) {
  n = MedianSize(n);
  if (n <= 1) return CopyRow;
  // The circle of size 3 is the plus of five, not the square.
  if (n == 3 && !circle) return Median3Row;
  return [spans = MedianSpans(n, circle)](const TBWImage& s, TBWImage& d, int32_t y,
                                          int32_t l, int32_t r) { MedianAnyRow(s, d, y, l, r, spans); };
}

TRowFn RingRowFn(int32_t radius) {
  if (radius < 1) return CopyRow;
  return [ring = MakeRing(radius)](const TBWImage& s, TBWImage& d, int32_t y, int32_t l,
                                   int32_t r) { RingRow(s, d, y, l, r, ring); };
}

TRowFn MorphologyRowFn(int32_t size, bool circle, bool dilate) {
  if (size < 2 || size >= 100) return CopyRow;
  return [spans = MorphologySpans(size / 2, circle), dilate](const TBWImage& s, TBWImage& d,
                                                              int32_t y, int32_t l, int32_t r) {
    MorphologyRow(s, d, y, l, r, spans, dilate);
  };
}

TOpResult RunWithRows(TFilterRun& run, const TRowFn& fn) {
  return run.ProcessPlanes([&fn](const TRowJob& job) {
    fn(job.Source, job.Target, job.Row, job.Left, job.Right);
  }) ? TOpResult::Done : TOpResult::Failed;
}

}  // namespace

float MedianOf(float* v, int32_t k) {
  if (k <= 0) return 0;
  if (k == 2) return float((double(v[0]) + double(v[1])) / 2);
  float* m = v + (k - 1) / 2;
  std::nth_element(v, m, v + k);
  return *m;
}

bool MedianFilterRows(TBWImage& dst, const TBWImage& src, int32_t n, bool circle,
                      const TPixelRect& rect, const TRowReport& report, bool parallel) {
  return RunRows(dst, src, rect, report, parallel, MedianRowFn(n, circle));
}

bool RingMedianRows(TBWImage& dst, const TBWImage& src, int32_t radius, const TPixelRect& rect,
                    const TRowReport& report, bool parallel) {
  return RunRows(dst, src, rect, report, parallel, RingRowFn(radius));
}

bool MorphologyRows(TBWImage& dst, const TBWImage& src, int32_t size, bool circle, bool dilate,
                    const TPixelRect& rect, const TRowReport& report, bool parallel) {
  return RunRows(dst, src, rect, report, parallel, MorphologyRowFn(size, circle, dilate));
}

void RegisterMedianOperations(TFilterRegistry& registry) {
  for (const int32_t code : {int32_t(ocMedianSquare), int32_t(ocMedianCircle)}) {
    TFilterOperation op;
    op.Code = code;
    op.Fields = {SingleValueField("Size", " ?", "", 3, 2, 3, 99, false)};
    op.Caption = op.Fields[0].Prompt;
    const bool circle = code == ocMedianCircle;
    op.Run = [circle](TFilterRun& run) {
      return RunWithRows(run, MedianRowFn(run.IntParam(1, 3), circle));
    };
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocRingMedian;
    op.Flags = kOpNeedsUndo;
    op.Fields = {SingleValueField("Radius", " ? ", "", 5, 1, 1, 5000, false)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [](TFilterRun& run) { return RunWithRows(run, RingRowFn(run.IntParam(1, 5))); };
    registry.Register(std::move(op));
  }
  for (const int32_t code : {int32_t(ocDilation), int32_t(ocErosion)}) {
    TFilterOperation op;
    op.Code = code;
    op.Flags = kOpNeedsUndo;
    op.Fields = {TParamField{"Size", "", 3, 2, 1, 99, false},
                 TParamField{"Circle", "", 0, 1, 0, 1, false}};
    const bool dilate = code == ocDilation;
    op.Run = [dilate](TFilterRun& run) {
      return RunWithRows(run, MorphologyRowFn(run.IntParam(1, 3), run.Param(2, 0) > 0.5, dilate));
    };
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
