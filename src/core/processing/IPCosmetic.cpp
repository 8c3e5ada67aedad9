/*
 * Repairs hot pixels and noise in float planes. The three repair rules sort a pixel's
 * neighbourhood with fixed comparison networks and replace the centre only when it stands out by
 * more than a spread scaled by AdaptiveFactor. The denoise averages the disc samples lying within
 * a threshold of the centre. RowPieces splits each row into edge pixels, read mirrored one at a
 * time, and an inside read directly four or eight pixels at a time in vector lanes; both paths
 * give the same bits. The registered operations drive rows through TFilterRun; the multiscale
 * denoise works a three-level pyramid from coarsest to finest, joining levels with Compose.
 */
#include "processing/IPCosmetic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "base/EOrluError.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPCommon.h"
#include "processing/IPConvolve.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// ---------------------------------------------------------------------------- networks

struct TPair {
  // Two slots of a network. After their comparison the smaller value sits in A and the larger in
  // B.
  uint8_t A, B;
};

// Fixed comparison networks sorting 9, 8 and 4 values (25, 19 and 5 comparisons).
constexpr TPair kSort9[] = {{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                            {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                            {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
constexpr TPair kSort8[] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                            {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                            {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
constexpr TPair kSort4[] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};

// Runs the comparisons in their listed order, which a network needs, leaving v ascending. For nine
// values v[4] is then the median, v[1] the second smallest and v[7] the second largest.
template <size_t N>
inline void Network(float* v, const TPair (&net)[N]) {
  for (const TPair& p : net) {
    const float a = v[p.A], b = v[p.B];
    v[p.A] = std::min(a, b);
    v[p.B] = std::max(a, b);
  }
}

// ---------------------------------------------------------------------------- repairs

struct TCosmeticParams {
  TCosmeticKind Kind;
  double Strength;  // 0..100
  double A;         // AdaptiveFactor
  double B;         // singles: weight of the second brightest neighbour
  double E;         // Bayer above 95 %: how far the extremes move toward their neighbours
};

// Worked values: strength 97 gives B = (97 − 95)/5 = 0.4 and E = 1 − 3/5 = 0.4. Strength 100 gives
// B = E = 1. Any strength up to 95 leaves both 0. AdaptiveFactor clamps the strength itself.
TCosmeticParams MakeParams(TCosmeticKind kind, double strength) {
  TCosmeticParams p{kind, std::clamp(strength, 0.0, 100.0), AdaptiveFactor(strength), 0, 0};
  p.B = std::clamp((p.Strength - 95) / 5, 0.0, 1.0);
  p.E = p.Strength >= 95 ? 1 - (100 - p.Strength) / 5 : 0;
  return p;
}

// Pixels near the edges read their neighbourhood mirrored, one pixel at a time. With
// opposite, a read beyond an edge takes the sample on the other side of the pixel when that
// one is inside: the same as the mirror, except one sample from the edge, where the mirror
// of a read two samples out is the pixel itself.
template <class Pixel>
void BorderPixels(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                  const Pixel& pixel, bool opposite) {
  // pixel gets an accessor at(dx, dy) relative to the current pixel and returns that pixel's
  // output.
  float* out = dst.RowPointer(0, y);
  for (int32_t x = left; x <= right; ++x)
    out[x] = pixel([&src, x, y, opposite](int32_t dx, int32_t dy) {
      int32_t c = x + dx, r = y + dy;
      if (opposite) {
        // Example: at x = 0 with dx = −2, column −2 is outside and column 2 is inside, so column 2
        // is read.
        if ((c < 0 || c >= src.Width) && x - dx >= 0 && x - dx < src.Width) c = x - dx;
        if ((r < 0 || r >= src.Height) && y - dy >= 0 && y - dy < src.Height) r = y - dy;
      }
      return src.GetPixelMirror(c, r);
    });
}

// Four pixels in the lanes of a vector: the networks run on all four at once, each lane
// doing what std::min and std::max do for one pixel (so every path gives the same bits).
using TVec4 = float __attribute__((vector_size(16)));
using TMask4 = int32_t __attribute__((vector_size(16)));

// Copying through memcpy lets q point anywhere in a row: the 16-byte vector type would otherwise
// demand aligned addresses.
inline TVec4 Load4(const float* p) {
  TVec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using TVec2d = double __attribute__((vector_size(16)));
using TMask2d = int64_t __attribute__((vector_size(16)));
// Widening two lanes to double lets the vector rules compare in double, as the scalar rules do, so
// both paths pick the same lanes.
inline TVec2d Lanes01(TVec4 v) { return TVec2d{v[0], v[1]}; }
inline TVec2d Lanes23(TVec4 v) { return TVec2d{v[2], v[3]}; }
// Each 64-bit mask lane is 0 or all ones, so narrowing to int32 keeps it 0 or all ones for the
// float select.
inline TMask4 Join(TMask2d lo, TMask2d hi) {
  return TMask4{int32_t(lo[0]), int32_t(lo[1]), int32_t(hi[0]), int32_t(hi[1])};
}
inline TVec4 Join(TVec2d lo, TVec2d hi) {
  return TVec4{float(lo[0]), float(lo[1]), float(hi[0]), float(hi[1])};
}
// std::max on each lane.
inline TVec4 Max4(TVec4 a, TVec4 b) { return a < b ? b : a; }

// b < a ? b : a is what std::min(a, b) returns and a < b ? b : a what std::max(a, b) returns, so
// every lane matches Network bit for bit. The unrolling makes every index a constant.
template <size_t N, size_t M>
[[gnu::always_inline]] inline void NetworkVec(TVec4 (&v)[N], const TPair (&net)[M]) {
#pragma GCC unroll 32
  for (size_t i = 0; i < M; ++i) {
    const TVec4 a = v[net[i].A], b = v[net[i].B];
    v[net[i].A] = b < a ? b : a;
    v[net[i].B] = a < b ? b : a;
  }
}

// Row y's columns left..right: the inside (at least reach from every edge) by inside (c the
// first centre, out its output, n pixels), indexing the source directly; the rest by pixel.
template <class Pixel, class Inside>
void RowPieces(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
               int32_t reach, const Pixel& pixel, const Inside& inside, bool opposite = false) {
  // Rows within reach of the top or bottom keep a > e, so the whole row goes through BorderPixels.
  int32_t a = right + 1, e = right;
  if (y >= reach && y < src.Height - reach) {
    a = std::max(left, reach);
    // Example: reach 1, width 10, left 0, right 9 gives a = 1, e = 8. Columns 0 and 9 go one at a
    // time; 1..8 go to inside with n = 8.
    e = std::min(right, src.Width - 1 - reach);
  }
  if (a > e) {
    BorderPixels(src, dst, y, left, right, pixel, opposite);
    return;
  }
  if (left < a) BorderPixels(src, dst, y, left, a - 1, pixel, opposite);
  // The inside functions reach their neighbours by stepping src.Width floats per row from this
  // pointer.
  inside(src.RowPointer(a, y), dst.RowPointer(a, y), e - a + 1);
  if (e < right) BorderPixels(src, dst, y, e + 1, right, pixel, opposite);
}

// The rules, for one pixel from its sorted neighbourhood.
inline float AdaptiveRule(float c, float v1, float v4, float v7, double a) {
  // v1, v4 and v7 are the second smallest, median and second largest of all nine samples. Example
  // with a = 1: neighbours 10..17 and centre 100 give v1 = 11, v4 = 14, v7 = 17; |14 − 100| = 86 >
  // 6, so the result is 14.
  return std::abs(double(v4) - c) > (double(v7) - v1) * a ? v4 : c;
}
// n1..n7 are the eight sorted neighbours without the centre. m blends the brightest toward the
// second brightest by B. The comparison also keeps a centre that is not a number.
inline float SinglesRule(float c, float n1, float n4, float n6, float n7, const TCosmeticParams& p) {
  // A centre level with its brightest neighbour is kept.
  if (!(c > n7)) return c;
  const double m = (1 - p.B) * n7 + p.B * n6;
  return double(c) - n4 > (m - n1) * p.A ? float(m) : c;
}
// s holds the four same-colour samples two pixels away, sorted. f is the brightest of the four
// direct neighbours. Above 95 % the top and bottom pairs move together by E; at strength 100, s3
// becomes s[2] and s1 becomes s[0].
inline float BayerRule(float c, const float* s, float f, const TCosmeticParams& p) {
  double s1 = s[1], s3 = s[3];
  if (p.Strength >= 95) {
    s3 = p.E * s[2] + (1 - p.E) * s[3];
    s1 = p.E * s[0] + (1 - p.E) * s[1];
  }
  if (!(c > s3 && c > f)) return c;
  // Only a centre brighter than both s3 and f can change. It then drops to the larger of the two.
  return double(c) - s1 > (s3 - s1) * p.A ? float(std::max(s3, double(f))) : c;
}

// The inside of a row by fours, the last few pixels one at a time.
template <class Four, class One>
[[gnu::always_inline]] inline void ByFour(const float* c, float* out, int32_t n, const Four& four,
                                          const One& one) {
  // A row with fewer than four inside pixels goes wholly through the one-at-a-time loop.
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) four(c + j, out + j);
  for (; j < n; ++j) out[j] = one(c + j);
}

void AdaptiveInside(const float* c, int64_t w, float* out, int32_t n, double a) {
  ByFour(c, out, n, [w, a](const float* q, float* o) {
    TVec4 v[9];
    // i % 3 − 1 is the column offset and i / 3 − 1 the row offset, so i = 0 is (−1, −1), i = 4 the
    // centre and i = 8 is (+1, +1).
    for (int32_t i = 0; i < 9; ++i) v[i] = Load4(q + (i % 3 - 1) + (i / 3 - 1) * w);
    NetworkVec(v, kSort9);
    // AdaptiveRule on the lanes, in double as there: two lanes at a time.
    const TVec4 c4 = Load4(q);
    const auto exceeds = [a](TVec2d c, TVec2d v1, TVec2d v4, TVec2d v7) {
      const TVec2d d = v4 - c;
      return (d < 0 ? -d : d) > (v7 - v1) * a;
    };
    const TMask2d lo = exceeds(Lanes01(c4), Lanes01(v[1]), Lanes01(v[4]), Lanes01(v[7]));
    const TMask2d hi = exceeds(Lanes23(c4), Lanes23(v[1]), Lanes23(v[4]), Lanes23(v[7]));
    // Lanes whose mask is all ones take the median; the others keep their centre.
    const TVec4 r = Join(lo, hi) ? v[4] : c4;
    std::memcpy(o, &r, sizeof r);
  }, [w, a](const float* q) {
    float v[9];
    for (int32_t i = 0; i < 9; ++i) v[i] = q[(i % 3 - 1) + (i / 3 - 1) * w];
    Network(v, kSort9);
    return AdaptiveRule(*q, v[1], v[4], v[7], a);
  });
}

void SinglesInside(const float* c, int64_t w, float* out, int32_t n, const TCosmeticParams& p) {
  ByFour(c, out, n, [w, &p](const float* q, float* o) {
    TVec4 v[8];
    // Skipping i = 4 leaves only the eight neighbours, as in SinglesRule.
    for (int32_t i = 0, k = 0; i < 9; ++i)
      if (i != 4) v[k++] = Load4(q + (i % 3 - 1) + (i / 3 - 1) * w);
    NetworkVec(v, kSort8);
    // SinglesRule on the lanes.
    const TVec4 c4 = Load4(q);
    const auto rule = [&p](TVec2d c, TVec2d n1, TVec2d n4, TVec2d n6, TVec2d n7, TVec2d& m) {
      m = (1 - p.B) * n7 + p.B * n6;
      return c - n4 > (m - n1) * p.A;
    };
    TVec2d mLo, mHi;
    const TMask2d lo = rule(Lanes01(c4), Lanes01(v[1]), Lanes01(v[4]), Lanes01(v[6]), Lanes01(v[7]), mLo);
    const TMask2d hi = rule(Lanes23(c4), Lanes23(v[1]), Lanes23(v[4]), Lanes23(v[6]), Lanes23(v[7]), mHi);
    // c4 > v[7] is the scalar rule's guard on the brightest neighbour. m is computed for every
    // lane but used only where both tests hold.
    const TVec4 r = ((c4 > v[7]) & Join(lo, hi)) ? Join(mLo, mHi) : c4;
    std::memcpy(o, &r, sizeof r);
  }, [w, &p](const float* q) {
    float v[8];
    for (int32_t i = 0, k = 0; i < 9; ++i)
      if (i != 4) v[k++] = q[(i % 3 - 1) + (i / 3 - 1) * w];
    Network(v, kSort8);
    return SinglesRule(*q, v[1], v[4], v[6], v[7], p);
  });
}

void BayerInside(const float* c, int64_t w, float* out, int32_t n, const TCosmeticParams& p) {
  ByFour(c, out, n, [w, &p](const float* q, float* o) {
    // The same-colour samples two columns and two rows away, in the same order as in the scalar
    // lambda.
    TVec4 s[4] = {Load4(q - 2), Load4(q + 2), Load4(q - 2 * w), Load4(q + 2 * w)};
    NetworkVec(s, kSort4);
    // BayerRule on the lanes.
    const TVec4 c4 = Load4(q);
    const TVec4 f4 = Max4(Max4(Load4(q - 1), Load4(q + 1)), Max4(Load4(q - w), Load4(q + w)));
    const auto rule = [&p](TVec2d c, TVec2d s0, TVec2d s1, TVec2d s2, TVec2d s3, TVec2d f,
                           TVec2d& value) {
      // top is taken from the old s3 before s1 is replaced, matching the order of BayerRule.
      // Joining the tests with & gives the same lanes as the scalar early return.
      if (p.Strength >= 95) {
        const TVec2d top = p.E * s2 + (1 - p.E) * s3;
        s1 = p.E * s0 + (1 - p.E) * s1;
        s3 = top;
      }
      value = s3 < f ? f : s3;
      return (c > s3) & (c > f) & (c - s1 > (s3 - s1) * p.A);
    };
    TVec2d vLo, vHi;
    const TMask2d lo = rule(Lanes01(c4), Lanes01(s[0]), Lanes01(s[1]), Lanes01(s[2]),
                            Lanes01(s[3]), Lanes01(f4), vLo);
    const TMask2d hi = rule(Lanes23(c4), Lanes23(s[0]), Lanes23(s[1]), Lanes23(s[2]),
                            Lanes23(s[3]), Lanes23(f4), vHi);
    const TVec4 r = Join(lo, hi) ? Join(vLo, vHi) : c4;
    std::memcpy(o, &r, sizeof r);
  }, [w, &p](const float* q) {
    float s[4] = {q[-2], q[2], q[-2 * w], q[2 * w]};
    const float f = std::max(std::max(q[-1], q[1]), std::max(q[-w], q[w]));
    Network(s, kSort4);
    return BayerRule(*q, s, f, p);
  });
}

void CosmeticRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                 const TCosmeticParams& p) {
  // At strength 0, AdaptiveFactor still yields about 3.5·(8 + 1/9) ≈ 28.4, so the rules could
  // replace an extreme pixel. The copy guarantees an unchanged row instead.
  if (p.Strength <= 0) {
    std::memcpy(dst.RowPointer(left, y), src.RowPointer(left, y),
                size_t(right - left + 1) * sizeof(float));
    return;
  }
  const int64_t w = src.Width;
  switch (p.Kind) {
    case TCosmeticKind::MedianAdaptive:
      // Reach 1 covers the 3 × 3 neighbourhood; the Bayer rule below needs reach 2.
      RowPieces(src, dst, y, left, right, 1, [&p](const auto& at) {
        float v[9];
        for (int32_t i = 0; i < 9; ++i) v[i] = at(i % 3 - 1, i / 3 - 1);
        const float c = v[4];
        Network(v, kSort9);
        return AdaptiveRule(c, v[1], v[4], v[7], p.A);
      }, [&p, w](const float* c, float* out, int32_t n) { AdaptiveInside(c, w, out, n, p.A); });
      break;
    case TCosmeticKind::HotSingles:
      RowPieces(src, dst, y, left, right, 1, [&p](const auto& at) {
        float v[8];
        for (int32_t i = 0, k = 0; i < 9; ++i)
          if (i != 4) v[k++] = at(i % 3 - 1, i / 3 - 1);
        Network(v, kSort8);
        return SinglesRule(at(0, 0), v[1], v[4], v[6], v[7], p);
      }, [&p, w](const float* c, float* out, int32_t n) { SinglesInside(c, w, out, n, p); });
      break;
    case TCosmeticKind::HotBayer:
      // A pixel that counted itself among its same-colour neighbours could never stand out
      // of them: hence the opposite reads at the edges.
      RowPieces(src, dst, y, left, right, 2, [&p](const auto& at) {
        float s[4] = {at(-2, 0), at(2, 0), at(0, -2), at(0, 2)};
        const float f = std::max(std::max(at(-1, 0), at(1, 0)), std::max(at(0, -1), at(0, 1)));
        Network(s, kSort4);
        return BayerRule(at(0, 0), s, f, p);
      }, [&p, w](const float* c, float* out, int32_t n) { BayerInside(c, w, out, n, p); }, true);
      break;
  }
}

// ---------------------------------------------------------------------------- denoise

constexpr int32_t kDisc1[] = {2, 3, 4, 4, 4, 4, 4, 3, 2};
// Half-widths of each disc row, top to bottom. kDisc1 spans 9 rows, kDisc2 15 and kDisc3 25. The
// widest half-width equals Rows / 2 (4, 7 and 12), so Rows / 2 bounds the reach in both
// directions.
constexpr int32_t kDisc2[] = {2, 4, 5, 6, 6, 7, 7, 7, 7, 7, 6, 6, 5, 4, 2};
constexpr int32_t kDisc3[] = {4, 6, 7, 8, 9, 10, 11, 11, 12, 12, 12, 12, 12,
                              12, 12, 12, 12, 11, 11, 10, 9, 8, 7, 6, 4};

// T is the largest |sample − centre| that takes part. S is the strength in 0..1 that blends the
// mean with the centre.
struct TDenoiseParams {
  const int32_t* Disc;
  int32_t Rows;
  float T;
  double S;
};

// Each pixel sums the differences d = v − c of its disc samples with |d| <= T in float, row
// by row of the disc, and the row sums in double: mean = c + sum / n (exactly c on a flat
// plane). Every path (pixel by pixel at the edges, four pixels in the lanes of a vector
// inside) does these same operations in the same order, so they give the same bits.
inline float DenoiseResult(float c, double sum, double n, double s) {
  // n is 0 only for a centre that is not a number (it never matches itself).
  if (n == 0) return c;
  // Example: centre 10 and three matching samples with differences summing to 6 give a mean of 12.
  // S = 0.5 then yields 11.
  const double mean = c + sum / n;
  return float(s < 1 ? s * mean + (1 - s) * c : mean);
}

// Eight pixels at c (two vectors of four), out their outputs.
void DenoiseEight(const float* c, int64_t w, float* out, const TDenoiseParams& p) {
  const int32_t r = p.Rows / 2;
  const TVec4 c0 = Load4(c), c1 = Load4(c + 4);
  const TVec4 t = {p.T, p.T, p.T, p.T};
  const TVec4 one = {1, 1, 1, 1};
  // Clearing the sign bit gives |d| without a branch. The comparison sets a lane to all ones where
  // |d| <= T. ANDing that mask with d keeps d or +0, and ANDing it with one gives 1 or 0, as the
  // scalar ternaries do.
  const TMask4 absBits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  double sum[8] = {}, count[8] = {};
  for (int32_t i = 0; i < p.Rows; ++i) {
    const int32_t h = p.Disc[i];
    // q starts at column −h of disc row i, relative to the first of the eight centres.
    const float* q = c + (i - r) * w - h;
    TVec4 s0 = {}, s1 = {}, n0 = {}, n1 = {};
    for (int32_t k = 0; k <= 2 * h; ++k, ++q) {
      const TVec4 d0 = Load4(q) - c0, d1 = Load4(q + 4) - c1;
      const TMask4 m0 = (TVec4)((TMask4)d0 & absBits) <= t;
      const TMask4 m1 = (TVec4)((TMask4)d1 & absBits) <= t;
      s0 += (TVec4)((TMask4)d0 & m0);
      s1 += (TVec4)((TMask4)d1 & m1);
      n0 += (TVec4)((TMask4)one & m0);
      n1 += (TVec4)((TMask4)one & m1);
    }
    // Each disc row's float partial sums are added in double in the same row order as the scalar
    // lambda, which is what keeps the two paths identical.
    for (int32_t j = 0; j < 4; ++j) {
      sum[j] += s0[j];
      sum[j + 4] += s1[j];
      count[j] += n0[j];
      count[j + 4] += n1[j];
    }
  }
  for (int32_t j = 0; j < 8; ++j) out[j] = DenoiseResult(c[j], sum[j], count[j], p.S);
}

void DenoiseRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                const TDenoiseParams& p) {
  // Reach r = Rows / 2 keeps every disc sample inside the plane on the inside path.
  const int32_t r = p.Rows / 2;
  const int64_t w = src.Width;
  const auto pixel = [&p, r](const auto& at) {
    const float c = at(0, 0);
    double sum = 0, n = 0;
    for (int32_t i = 0; i < p.Rows; ++i) {
      float s = 0, k = 0;
      for (int32_t dx = -p.Disc[i]; dx <= p.Disc[i]; ++dx) {
        const float d = at(dx, i - r) - c;
        const bool near = std::abs(d) <= p.T;
        s += near ? d : 0.0f;
        k += near ? 1.0f : 0.0f;
      }
      sum += s;
      n += k;
    }
    return DenoiseResult(c, sum, n, p.S);
  };
  RowPieces(src, dst, y, left, right, r, pixel,
            [&](const float* c, float* out, int32_t n) {
              int32_t j = 0;
              // Groups of eight centres; the remainder of fewer than eight takes the scalar
              // lambda.
              for (; j + 8 <= n; j += 8) DenoiseEight(c + j, w, out + j, p);
              // The last few pixels of the inside one at a time, indexing directly.
              for (; j < n; ++j) {
                const float* cj = c + j;
                out[j] = pixel([cj, w](int32_t dx, int32_t dy) { return cj[dx + dy * w]; });
              }
            });
}

// ---------------------------------------------------------------------------- driving

template <class RowFn>
bool RunRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect, const TRowReport& report,
             bool parallel, const RowFn& fn) {
  return RunClippedRows(dst, src, rect, report, parallel, "Cosmetic filter", fn);
}

TDenoiseParams MakeDenoise(double threshold, double strength, int32_t k) {
  TDenoiseParams p{};
  p.Disc = DenoiseDisc(k, p.Rows);
  // A threshold that is not a number matches nothing but the centre: the sample is kept.
  p.T = std::isnan(threshold) ? -1.0f : float(std::clamp(threshold, -1.0, 1e38));
  // A strength that is not a number becomes 0, which sends DenoiseRows down the copy path.
  p.S = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
  return p;
}

void CopyRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect) {
  // Rows run from rect.Bottom up to rect.Top, clipped to the plane. An empty overlap copies
  // nothing.
  for (int32_t y = std::max(rect.Bottom, 0); y <= std::min(rect.Top, src.Height - 1); ++y) {
    const int32_t a = std::max(rect.Left, 0), e = std::min(rect.Right, src.Width - 1);
    if (e >= a)
      std::memcpy(dst.RowPointer(a, y), src.RowPointer(a, y), size_t(e - a + 1) * sizeof(float));
  }
}

// The bayer rule: red and blue only when the source has them.
int32_t CosmeticPlanes(TFilterRun& run, TCosmeticKind kind) {
  // Without a source image, three planes are taken to mean colour. A grey source runs the Bayer
  // rule on plane 0 only.
  if (kind != TCosmeticKind::HotBayer) return run.PlaneCount();
  const bool colourSource = run.Source() ? run.Source()->IsColour() : run.PlaneCount() == 3;
  return colourSource ? run.PlaneCount() : 1;
}

TOpResult RunCosmetic(TFilterRun& run, TCosmeticKind kind) {
  // The strength parameter defaults to 30, the same default as the dialog field. The first plane
  // that fails stops the run.
  const TCosmeticParams p = MakeParams(kind, run.IntParam(1, 30));
  const int32_t planes = CosmeticPlanes(run, kind);
  for (int32_t plane = 0; plane < planes; ++plane)
    if (!run.ProcessRows([&p](const TRowJob& j) {
          CosmeticRow(j.Source, j.Target, j.Row, j.Left, j.Right, p);
        }, plane))
      return TOpResult::Failed;
  return TOpResult::Done;
}

bool IntegerData(TFilterRun& run) { return run.Image().IsFloat == 0; }

double Strength(TFilterRun& run, int32_t k) {
  // Percent parameter to a 0..1 fraction; the default of 100 gives 1.
  return std::clamp(run.Param(k, 100) / 100, 0.0, 1.0);
}

TOpResult RunDenoise(TFilterRun& run) {
  const double factor = run.Param(1, 2), s = Strength(run, 2);
  const int32_t k = std::clamp(run.IntParam(3, 1), 1, 3);
  // Strength 0 or factor 0 copies every row unchanged instead of denoising.
  const bool copy = s <= 0 || factor == 0;
  TDenoiseParams p[3];
  for (int32_t plane = 0; plane < run.PlaneCount(); ++plane)
    if (!copy)
      p[plane] = MakeDenoise(DenoiseThreshold(run.SourcePlane(plane), factor, IntegerData(run)), s, k);
  return run.ProcessPlanes([&](const TRowJob& j) {
    if (copy)
      std::memcpy(j.Target.RowPointer(j.Left, j.Row), j.Source.RowPointer(j.Left, j.Row),
                  size_t(j.Right - j.Left + 1) * sizeof(float));
    else
      DenoiseRow(j.Source, j.Target, j.Row, j.Left, j.Right, p[j.Plane]);
  }) ? TOpResult::Done : TOpResult::Failed;
}

TPixelRect WholeOf(const TBWImage& p) { return TPixelRect{0, 0, p.Width - 1, p.Height - 1}; }

TOpResult RunMultiscaleDenoise(TFilterRun& run) {
  const double factors[3] = {run.Param(1, 2), run.Param(2, 2), run.Param(3, 2)};
  const double s = Strength(run, 4);
  const bool integer = IntegerData(run);
  for (int32_t plane = 0; plane < run.PlaneCount(); ++plane) {
    const TBWImage& src = run.SourcePlane(plane);
    TBWImage& dst = run.TargetPlane(plane);
    // Nothing to smooth: the pyramid's round trip alone would still move samples by a few
    // float steps.
    if (s <= 0 || (factors[0] == 0 && factors[1] == 0 && factors[2] == 0)) {
      src.CopyTo(dst);
      continue;
    }
    // Compose rewrites the finer levels in place, so the pyramid is built from a clone and the
    // source plane stays untouched.
    std::unique_ptr<TBWImage> s0 = src.Clone();
    if (!s0) throw EOrluError(kOutOfMemoryText);
    // s1 is the half-size level and s2 the quarter-size level, each built from the one above it.
    std::unique_ptr<TBWImage> s1 = HalfLevel(*s0), s2 = HalfLevel(*s1);
    TBWImage r2(s2->Width, s2->Height), r1(s1->Width, s1->Height);
    if (!r2.IsAllocated() || !r1.IsAllocated()) throw EOrluError(kOutOfMemoryText);
    const TRowReport report = [&run, plane](int32_t row) { return run.ReportRow(plane, row); };
    const auto level = [&](TBWImage& out, const TBWImage& in, double factor) {
      if (factor == 0) {
        in.CopyTo(out);
        return true;
      }
      // Every level uses radius class 2 over the whole level, and each level computes its own
      // threshold from its own quantiles.
      return DenoiseRows(out, in, DenoiseThreshold(in, factor, integer), s, 2, WholeOf(in), report);
    };
    // Coarsest first: each denoised level has its source's size, so it is exactly the next level
    // Compose expects for the finer one.
    if (!level(r2, *s2, factors[2])) return TOpResult::Failed;
    Compose(r2, *s1, true);
    if (!level(r1, *s1, factors[1])) return TOpResult::Failed;
    Compose(r1, *s0, true);
    if (!level(dst, *s0, factors[0])) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

}  // namespace

// Lower strength gives a larger factor, so fewer pixels are replaced. Worked values: s = 0 gives
// about 28.4, the default s = 0.3 about 3.38, and s = 1 gives 0.
double AdaptiveFactor(double strength) {
  const double s = std::isnan(strength) ? 0.0 : std::clamp(strength / 100, 0.0, 1.0);
  // At s = 1 the sum is 0 up to rounding; nothing below 0 makes sense as a factor.
  return std::max(0.0, 3.5 * (8 / (8 * std::pow(s, 0.25) + 1) + 1.0 / 9 - s));
}

bool CosmeticRows(TBWImage& dst, const TBWImage& src, TCosmeticKind kind, double strength,
                  const TPixelRect& rect, const TRowReport& report, bool parallel) {
  // Public entry point for callers that hold two planes rather than a TFilterRun.
  const TCosmeticParams p = MakeParams(kind, strength);
  return RunRows(dst, src, rect, report, parallel, [&](int32_t y, int32_t l, int32_t r) {
    CosmeticRow(src, dst, y, l, r, p);
  });
}

double DenoiseThreshold(const TBWImage& src, double factor, bool integerData) {
  float q4 = 0, q1 = 0;
  src.Quantiles2(0.1, 0.4, q4, q1);
  // The threshold is factor times the difference of the two quantiles Quantiles2 returns.
  const double t = factor * (double(q4) - q1);
  // On integer data a threshold of at least 1 still averages samples one level apart.
  return integerData ? std::max(t, 1.0) : t;
}

const int32_t* DenoiseDisc(int32_t k, int32_t& rows) {
  // k outside 1..3 is taken as the nearest class.
  switch (std::clamp(k, 1, 3)) {
    case 1:
      rows = int32_t(std::size(kDisc1));
      return kDisc1;
    case 2:
      rows = int32_t(std::size(kDisc2));
      return kDisc2;
    default:
      rows = int32_t(std::size(kDisc3));
      return kDisc3;
  }
}

bool DenoiseRows(TBWImage& dst, const TBWImage& src, double threshold, double strength,
                 int32_t k, const TPixelRect& rect, const TRowReport& report, bool parallel) {
  const TDenoiseParams p = MakeDenoise(threshold, strength, k);
  // At zero strength the rows are copied directly, so the checks for a shared plane and a matching
  // size are made here.
  if (p.S <= 0) {
    if (&dst == &src) throw EOrluError("Cosmetic filter: source and target are one plane");
    if (!dst.SameSize(src)) throw EOrluError("Cosmetic filter: target size");
    CopyRows(dst, src, rect);
    return true;
  }
  return RunRows(dst, src, rect, report, parallel, [&](int32_t y, int32_t l, int32_t r) {
    DenoiseRow(src, dst, y, l, r, p);
  });
}

void RegisterCosmeticOperations(TFilterRegistry& registry) {
  // Both median codes share the same adaptive rule; the strength alone sets how hard it acts.
  const std::pair<int32_t, TCosmeticKind> repairs[] = {
      {ocMedianAdaptive, TCosmeticKind::MedianAdaptive},
      {ocHotPixelsGroups, TCosmeticKind::MedianAdaptive},
      {ocHotPixelsSingles, TCosmeticKind::HotSingles},
      {ocHotPixelsBayer, TCosmeticKind::HotBayer}};
  for (const auto& [code, kind] : repairs) {
    TFilterOperation op;
    op.Code = code;
    // The default of 30 matches the fallback that RunCosmetic reads.
    op.Fields = {SingleValueField("Strength", " ? ", "%", 30, 1, 0, 100, false)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [kind](TFilterRun& run) { return RunCosmetic(run, kind); };
    op.MenuGroup = TMenuGroup::MedianCosmetic;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocDenoise;
    // Threshold factor default 2, strength 100 %, radius class 1. These match the fallbacks in
    // RunDenoise.
    op.Fields = {TParamField{"Threshold factor", "", 2, 0.1, 0, 1000},
                 TParamField{"Strength", "%", 100, 1, 0, 100, false},
                 TParamField{"Radius class", "", 1, 1, 1, 3, false}};
    op.Run = RunDenoise;
    op.MenuGroup = TMenuGroup::MedianCosmetic;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocMultiscaleDenoise;
    op.Flags = kOpMergeAfter;
    // The three factors apply to full, half and quarter size in that order; RunMultiscaleDenoise
    // pairs factors[2] with the quarter level.
    op.Fields = {TParamField{"Threshold factor 1", "", 2, 0.1, 0, 1000},
                 TParamField{"Threshold factor 2", "", 2, 0.1, 0, 1000},
                 TParamField{"Threshold factor 3", "", 2, 0.1, 0, 1000},
                 TParamField{"Strength", "%", 100, 1, 0, 100, false}};
    op.Run = RunMultiscaleDenoise;
    op.MenuGroup = TMenuGroup::MedianCosmetic;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
