#include "processing/IPMedian.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/ProcessSwitches.h"
#include "history/OpCodes.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// Columns left − h .. right + h of row y of src, mirrored at both ends, into line.
void ExtendedRow(const TBWImage& src, int32_t y, int32_t left, int32_t right, int32_t h,
                 float* line) {
  const float* row = src.RowPointer(0, MirrorIndex(y, src.Height));
  const int32_t w = src.Width, first = left - h, last = right + h;
  const int32_t a = std::max(first, 0), b = std::min(last, w - 1);
  for (int32_t x = first; x < a; ++x) line[x - first] = row[MirrorIndex(x, w)];
  if (b >= a) std::memcpy(line + (a - first), row + a, size_t(b - a + 1) * sizeof(float));
  for (int32_t x = std::max(b + 1, first); x <= last; ++x) line[x - first] = row[MirrorIndex(x, w)];
}

// Per-worker buffers: one set per thread, reused row after row.
struct TRowBuffers {
  std::vector<float> Lines, Sorted, Window;
};
TRowBuffers& Buffers() {
  thread_local TRowBuffers b;
  return b;
}

// ---------------------------------------------------------------------------- 5 × 5

// A compare-exchange: kB leaves the smaller value in A and the larger in B; kN only the
// smaller in A, kX only the larger in B (the other result is never read again).
enum TCompareKind : uint8_t { kB, kN, kX };
struct TCompare {
  uint8_t A, B;
  TCompareKind Kind;
};

// Sort three and five values.
constexpr TCompare kSort3[] = {{0, 1, kB}, {1, 2, kB}, {0, 1, kB}};
constexpr TCompare kSort5[] = {{0, 1, kB}, {2, 3, kB}, {0, 2, kB}, {1, 3, kB}, {1, 2, kB}, {0, 4, kB}, {2, 4, kB}, {1, 2, kB}, {3, 4, kB}};

// The middle of 25 values given as five sorted columns, in two steps so that two
// neighbouring windows share the first: their four common columns (value 5j + i is the
// i-th smallest of column j) are reduced to their ranks 7..12 (kPlaces20 says where those
// end up); with the fifth column (values 6..10) the middle of the 25 is rank 5 of these 11,
// since the 7 smaller values of the four columns lie below it whatever the fifth holds.
// Both are Batcher's odd-even merge sort with the comparisons whose outcome the sorted runs
// or earlier comparisons decide left out (or turned into a renaming of the two places),
// and everything that does not lead to a wanted place dropped: 70 + 2 × 16
// compare-exchanges for two outputs instead of 2 × 86 for the 25 at once.
constexpr TCompare kShared20[] = {
    {4, 5, kB}, {14, 15, kB}, {5, 7, kB}, {8, 10, kB}, {9, 11, kB}, {12, 14, kB}, {5, 6, kB},
    {9, 10, kB}, {13, 14, kB}, {0, 4, kB}, {1, 5, kB}, {2, 6, kB}, {8, 12, kB}, {10, 14, kB},
    {11, 15, kB}, {2, 4, kB}, {3, 5, kB}, {10, 12, kB}, {11, 13, kB}, {1, 2, kB}, {3, 4, kB},
    {5, 6, kB}, {9, 10, kB}, {11, 12, kB}, {13, 14, kB}, {0, 8, kX}, {1, 9, kB}, {2, 10, kB},
    {3, 11, kB}, {4, 12, kB}, {5, 13, kB}, {6, 14, kB}, {7, 15, kN}, {4, 8, kB}, {5, 9, kB},
    {6, 10, kB}, {7, 11, kB}, {2, 4, kB}, {3, 5, kB}, {6, 8, kB}, {7, 9, kB}, {10, 12, kB},
    {11, 13, kB}, {1, 2, kB}, {3, 4, kB}, {5, 6, kB}, {7, 8, kB}, {9, 10, kB}, {11, 12, kB},
    {13, 14, kN}, {1, 17, kX}, {2, 18, kX}, {3, 19, kX}, {8, 16, kB}, {9, 17, kB}, {10, 18,
    kN}, {11, 19, kN}, {4, 8, kX}, {5, 9, kX}, {6, 10, kB}, {7, 11, kB}, {12, 16, kN}, {13,
    17, kN}, {6, 8, kX}, {7, 9, kB}, {10, 12, kB}, {11, 13, kN}, {7, 8, kB}, {9, 10, kB}, {11,
    12, kB}};
constexpr uint8_t kPlaces20[] = {7, 8, 9, 10, 11, 12};
constexpr TCompare kMiddleOf11[] = {
    {4, 6, kB}, {5, 7, kN}, {5, 6, kB}, {0, 4, kX}, {1, 5, kB}, {2, 4, kB}, {3, 5, kB}, {1, 2,
    kX}, {3, 4, kB}, {2, 10, kX}, {4, 8, kX}, {5, 9, kN}, {6, 10, kN}, {3, 5, kX}, {6, 8, kN},
    {5, 6, kN}};
constexpr uint8_t kPlace11 = 5;

}  // namespace

// The 3 × 3 and 5 × 5 kernels, compiled once per instruction set.
#if defined(__x86_64__) && defined(__GNUC__)
namespace median_sse {
using V = __m128;
constexpr int32_t kL = 4;
inline V Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, V v) { _mm_storeu_ps(p, v); }
inline V Min(V a, V b) { return _mm_min_ps(a, b); }
inline V Max(V a, V b) { return _mm_max_ps(a, b); }
#include "processing/IPMedianLanes.inc"
}  // namespace median_sse

#pragma GCC push_options
#pragma GCC target("avx2")
namespace median_avx2 {
using V = __m256;
constexpr int32_t kL = 8;
inline V Load(const float* p) { return _mm256_loadu_ps(p); }
inline void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
inline V Min(V a, V b) { return _mm256_min_ps(a, b); }
inline V Max(V a, V b) { return _mm256_max_ps(a, b); }
#include "processing/IPMedianLanes.inc"
}  // namespace median_avx2
#pragma GCC pop_options
#else
namespace median_sse {
using V = float;
constexpr int32_t kL = 1;
inline V Load(const float* p) { return *p; }
inline void Store(float* p, V v) { *p = v; }
inline V Min(V a, V b) { return std::min(a, b); }
inline V Max(V a, V b) { return std::max(a, b); }
#include "processing/IPMedianLanes.inc"
}  // namespace median_sse
#endif

namespace {

std::atomic<bool> gBaseKernels{false};

using TKernel = void (*)(TRowBuffers& b, const TBWImage& src, TBWImage& dst, int32_t y,
                         int32_t left, int32_t right);

// The widest kernel the processor runs, picked at the first call. Rows are split so that
// the columns away from the edges read the source in place; only the few edge columns are
// copied with mirroring.
template <TKernel Sse, TKernel Avx2, int32_t H>
void Pick(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right) {
  const TKernel fn = gBaseKernels.load(std::memory_order_relaxed) || !CpuHasAvx2() ? Sse : Avx2;
  TRowBuffers& b = Buffers();
  // Room for the widest group of lanes past the last column read.
  const int32_t a = std::max(left, H), e = std::min(right, src.Width - 1 - H - 16);
  if (a > e) {
    fn(b, src, dst, y, left, right);
    return;
  }
  if (left < a) fn(b, src, dst, y, left, a - 1);
  // Pieces whose sorted columns stay in the first-level cache.
  constexpr int32_t kPiece = 512;
  for (int32_t x = a; x <= e; x += kPiece) fn(b, src, dst, y, x, std::min(x + kPiece - 1, e));
  if (e < right) fn(b, src, dst, y, e + 1, right);
}

#if defined(__x86_64__) && defined(__GNUC__)
constexpr auto Median3Row = Pick<median_sse::Median3, median_avx2::Median3, 1>;
constexpr auto Median5Row = Pick<median_sse::Median5, median_avx2::Median5, 2>;
#else
constexpr auto Median3Row = Pick<median_sse::Median3, median_sse::Median3, 1>;
constexpr auto Median5Row = Pick<median_sse::Median5, median_sse::Median5, 2>;
#endif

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

// ---------------------------------------------------------------------------- running rank

// Larger windows slide along the row instead of selecting afresh at every pixel: the values
// of the rows the window covers (a piece of the row at a time) are sorted once, each value
// is then known by its place in that order, and the window is a set of places held in a
// bitmap with counts per group of 512. One step to the right takes out and puts in one
// value per window row; the middle is found by walking the counts from where it was.
//
// Ties in the sort are broken by position, so every place is one value; the value at the
// middle place is the one std::nth_element picks, as long as values that compare equal are
// the same bits. NaN (which compares with nothing) and −0 (equal to +0) break that: a piece
// holding either takes the per-pixel path, which it would have taken before.

std::atomic<bool> gDirectRank{false};

constexpr int32_t kRankPiece = 2048;  // outputs per sorted piece of a row
constexpr int32_t kGroupShift = 9;    // 512 places per counted group

struct TRankBuffers {
  std::vector<uint64_t> Pairs, Spare;  // sort key above, position below
  std::vector<uint32_t> Place;         // position → place in the order
  std::vector<float> Value;            // place → value
  std::vector<uint64_t> Bits;          // places in the window
  std::vector<int32_t> Count;          // per group of 512 places
};
TRankBuffers& RankBuffers() {
  thread_local TRankBuffers b;
  return b;
}

// Sorts by the upper 32 bits, 11 bits a pass; a pass whose digit is the same for every
// entry moves nothing and is left out.
void SortByKey(std::vector<uint64_t>& a, std::vector<uint64_t>& spare) {
  const size_t n = a.size();
  spare.resize(n);
  constexpr int32_t kShift[3] = {32, 43, 54};
  constexpr uint32_t kMask[3] = {0x7FF, 0x7FF, 0x3FF};
  static thread_local uint32_t hist[3][2048];
  std::memset(hist, 0, sizeof(hist));
  for (const uint64_t v : a)
    for (int32_t p = 0; p < 3; ++p) ++hist[p][(v >> kShift[p]) & kMask[p]];
  for (int32_t p = 0; p < 3; ++p) {
    const uint32_t* hp = hist[p];
    if (hp[(a[0] >> kShift[p]) & kMask[p]] == n) continue;
    uint32_t start[2048];
    uint32_t sum = 0;
    for (uint32_t d = 0; d <= kMask[p]; ++d) {
      start[d] = sum;
      sum += hp[d];
    }
    for (const uint64_t v : a) spare[start[(v >> kShift[p]) & kMask[p]]++] = v;
    a.swap(spare);
  }
}

// Set bits of a word without a library call (the baseline instruction set has no popcnt).
inline int32_t Ones(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int32_t((w * 0x0101010101010101ull) >> 56);
}

// Index (0..63) of the set bit of w with k set bits below it; k < Ones(w).
inline int32_t SelectBit(uint64_t w, int32_t k) {
  for (int32_t b = 0;; b += 8) {
    uint32_t byte = uint32_t(w >> b) & 0xFF;
    const int32_t c = Ones(byte);
    if (k < c) {
      for (; k > 0; --k) byte &= byte - 1;
      return b + std::countr_zero(byte);
    }
    k -= c;
  }
}

// Outputs left .. right of row y by the running rank; false (nothing written) when the
// values hold NaN or −0.
bool MedianRankPiece(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left,
                     int32_t right, const std::vector<int32_t>& spans) {
  const int32_t n = int32_t(spans.size()), h = n / 2;
  const int32_t len = right - left + 1, ext = len + 2 * h;
  const size_t total = size_t(n) * size_t(ext);
  TRowBuffers& lines = Buffers();
  lines.Lines.resize(total);
  for (int32_t dy = -h; dy <= h; ++dy)
    ExtendedRow(src, y + dy, left, right, h, lines.Lines.data() + size_t(dy + h) * size_t(ext));
  TRankBuffers& b = RankBuffers();
  b.Pairs.resize(total);
  const float* values = lines.Lines.data();
  for (size_t i = 0; i < total; ++i) {
    uint32_t u;
    std::memcpy(&u, values + i, sizeof(u));
    if ((u & 0x7FFFFFFFu) > 0x7F800000u || u == 0x80000000u) return false;
    // Unsigned order of the keys is the order of the values.
    const uint32_t key = u ^ (uint32_t(int32_t(u) >> 31) | 0x80000000u);
    b.Pairs[i] = (uint64_t(key) << 32) | i;
  }
  SortByKey(b.Pairs, b.Spare);
  b.Place.resize(total);
  b.Value.resize(total);
  for (size_t i = 0; i < total; ++i) {
    const uint32_t pos = uint32_t(b.Pairs[i]);
    b.Place[pos] = uint32_t(i);
    b.Value[i] = values[pos];
  }
  const size_t words = (total + 63) / 64, groups = (total >> kGroupShift) + 1;
  b.Bits.assign(words + 8, 0);
  b.Count.assign(groups, 0);
  uint64_t* bits = b.Bits.data();
  int32_t* count = b.Count.data();
  const uint32_t* place = b.Place.data();
  int32_t k = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t s = spans[size_t(r)];
    k += 2 * s + 1;
    for (int32_t c = h - s; c <= h + s; ++c) {
      const uint32_t p = place[size_t(r) * size_t(ext) + size_t(c)];
      bits[p >> 6] |= uint64_t(1) << (p & 63);
      ++count[p >> kGroupShift];
    }
  }
  const int32_t rank = (k - 1) / 2;
  // The middle lies in group at; below counts the places of the groups before it.
  int32_t at = 0, below = 0;
  float* out = dst.RowPointer(left, y);
  for (int32_t x = 0;; ++x) {
    while (below + count[at] <= rank) below += count[at++];
    while (below > rank) below -= count[--at];
    int32_t need = rank - below;
    const uint64_t* w = bits + (size_t(at) << (kGroupShift - 6));
    int32_t j = 0;
    for (;; ++j) {
      const int32_t c = Ones(w[j]);
      if (need < c) break;
      need -= c;
    }
    const size_t p = (size_t(at) << kGroupShift) + size_t(j) * 64 + size_t(SelectBit(w[j], need));
    out[x] = b.Value[p];
    if (x + 1 == len) break;
    for (int32_t r = 0; r < n; ++r) {
      const int32_t s = spans[size_t(r)];
      const uint32_t* row = place + size_t(r) * size_t(ext);
      const uint32_t gone = row[x + h - s], come = row[x + h + s + 1];
      bits[gone >> 6] &= ~(uint64_t(1) << (gone & 63));
      --count[gone >> kGroupShift];
      below -= int32_t(gone >> kGroupShift) < at;
      bits[come >> 6] |= uint64_t(1) << (come & 63);
      ++count[come >> kGroupShift];
      below += int32_t(come >> kGroupShift) < at;
    }
  }
  return true;
}

void MedianRankRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                   const std::vector<int32_t>& spans) {
  for (int32_t a = left; a <= right; a += kRankPiece) {
    const int32_t e = std::min(right, a + kRankPiece - 1);
    if (!MedianRankPiece(src, dst, y, a, e, spans)) MedianAnyRow(src, dst, y, a, e, spans);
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

// The same by running extremes: per element row, the extreme over x ± span of each source
// row in a constant number of steps per sample (blocks as wide as the window, each with its
// running extreme from the left and from the right; a window is the right part of one
// block joined with the left part of the next).
//
// The per-pixel code keeps the leftmost of equal extremes (which tells −0 from +0), skips
// NaN except in the first sample of the row's window, where it makes the row's extreme NaN,
// which the join across rows then skips. Join below does the same over any split of the
// window: NaN is left out and the left operand wins ties.
template <bool Dilate>
inline float Join(float a, float b) {
  if (a != a) return b;
  return Dilate ? (a < b ? b : a) : (b < a ? b : a);
}

template <bool Dilate>
void MorphologyRunRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left,
                      int32_t right, const std::vector<int32_t>& spans) {
  const int32_t h = int32_t(spans.size()) / 2, len = right - left + 1, w = src.Width;
  TRowBuffers& b = Buffers();
  b.Sorted.assign(size_t(len), Dilate ? -INFINITY : INFINITY);
  float* acc = b.Sorted.data();
  b.Lines.resize(3 * (size_t(len) + 2 * size_t(h)));
  float* line = b.Lines.data();
  float* fromLeft = line + size_t(len) + 2 * size_t(h);
  float* fromRight = fromLeft + size_t(len) + 2 * size_t(h);
  const auto op = [](float a, float m) { return Dilate ? std::max(a, m) : std::min(a, m); };
  for (int32_t dy = -h; dy <= h; ++dy) {
    const int32_t s = spans[size_t(dy + h)], r = y + dy;
    if (s < 0 || r < 0 || r >= src.Height) continue;
    const float* row = src.RowPointer(0, r);
    if (s == 0) {
      for (int32_t x = 0; x < len; ++x) acc[x] = op(acc[x], row[left + x]);
      continue;
    }
    // Columns left − s .. right + s; outside the plane NaN, which joins nothing.
    const int32_t ext = len + 2 * s, first = left - s;
    for (int32_t i = 0; i < ext; ++i) {
      const int32_t c = first + i;
      line[i] = c >= 0 && c < w ? row[c] : NAN;
    }
    const int32_t width = 2 * s + 1;
    for (int32_t a = 0; a < ext; a += width) {
      const int32_t e = std::min(a + width, ext) - 1;
      fromLeft[a] = line[a];
      for (int32_t i = a + 1; i <= e; ++i) fromLeft[i] = Join<Dilate>(fromLeft[i - 1], line[i]);
      fromRight[e] = line[e];
      for (int32_t i = e - 1; i >= a; --i) fromRight[i] = Join<Dilate>(line[i], fromRight[i + 1]);
    }
    for (int32_t x = 0; x < len; ++x) {
      const float firstSample = row[std::max(left + x - s, 0)];
      const float m = firstSample != firstSample ? firstSample
                                                 : Join<Dilate>(fromRight[x], fromLeft[x + width - 1]);
      acc[x] = op(acc[x], m);
    }
  }
  std::memcpy(dst.RowPointer(left, y), acc, size_t(len) * sizeof(float));
}

// ---------------------------------------------------------------------------- driving

using TRowFn = std::function<void(const TBWImage& src, TBWImage& dst, int32_t y,
                                  int32_t left, int32_t right)>;

bool RunRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect, const TRowReport& report,
             bool parallel, const TRowFn& fn) {
  return RunClippedRows(dst, src, rect, report, parallel, "Rank filter",
                        [&](int32_t y, int32_t left, int32_t right) { fn(src, dst, y, left, right); });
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
  if (n == 5 && !circle) return Median5Row;
  // Every other size, from the plus of five on, slides faster than it selects per pixel.
  if (!gDirectRank.load(std::memory_order_relaxed))
    return [spans = MedianSpans(n, circle)](const TBWImage& s, TBWImage& d, int32_t y,
                                            int32_t l, int32_t r) { MedianRankRow(s, d, y, l, r, spans); };
  return [spans = MedianSpans(n, circle)](const TBWImage& s, TBWImage& d, int32_t y,
                                          int32_t l, int32_t r) { MedianAnyRow(s, d, y, l, r, spans); };
}

TRowFn RingRowFn(int32_t radius) {
  if (radius < 1) return CopyRow;
  return [ring = MakeRing(radius)](const TBWImage& s, TBWImage& d, int32_t y, int32_t l,
                                   int32_t r) { RingRow(s, d, y, l, r, ring); };
}

// From this size on the running extremes beat the plain scan.
constexpr int32_t kRunningMorphologyFrom = 9;

TRowFn MorphologyRowFn(int32_t size, bool circle, bool dilate) {
  if (size < 2 || size >= 100) return CopyRow;
  if (size >= kRunningMorphologyFrom && !gDirectRank.load(std::memory_order_relaxed)) {
    std::vector<int32_t> spans = MorphologySpans(size / 2, circle);
    if (dilate)
      return [spans](const TBWImage& s, TBWImage& d, int32_t y, int32_t l, int32_t r) {
        MorphologyRunRow<true>(s, d, y, l, r, spans);
      };
    return [spans](const TBWImage& s, TBWImage& d, int32_t y, int32_t l, int32_t r) {
      MorphologyRunRow<false>(s, d, y, l, r, spans);
    };
  }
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

void MedianUseBaseKernels(bool on) { gBaseKernels.store(on); }
void RankFiltersSelectPerPixel(bool on) { gDirectRank.store(on); }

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
    op.MenuGroup = TMenuGroup::MedianCosmetic;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocRingMedian;
    op.Flags = kOpNeedsUndo;
    op.Fields = {SingleValueField("Radius", " ? ", "", 5, 1, 1, 5000, false)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [](TFilterRun& run) { return RunWithRows(run, RingRowFn(run.IntParam(1, 5))); };
    op.MenuGroup = TMenuGroup::MedianCosmetic;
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
    op.MenuGroup = TMenuGroup::MedianCosmetic;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
