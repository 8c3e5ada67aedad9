#include "processing/IPCosmetic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPConvolve.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// ---------------------------------------------------------------------------- networks

struct TPair {
  uint8_t A, B;
};

// Fixed comparison networks (checked on every 0/1 input, which proves them for all inputs).
constexpr TPair kSort9[] = {{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                            {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                            {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}};
constexpr TPair kSort8[] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                            {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                            {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
constexpr TPair kSort4[] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};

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

TCosmeticParams MakeParams(TCosmeticKind kind, double strength) {
  TCosmeticParams p{kind, std::clamp(strength, 0.0, 100.0), AdaptiveFactor(strength), 0, 0};
  p.B = std::clamp((p.Strength - 95) / 5, 0.0, 1.0);
  p.E = p.Strength >= 95 ? 1 - (100 - p.Strength) / 5 : 0;
  return p;
}

// Only border pixels go through the mirrored reads; the rest index the source directly.
// With opposite, a read beyond an edge takes the sample on the other side of the pixel
// when that one is inside: the same as the mirror, except one sample from the edge, where
// the mirror of a read two samples out is the pixel itself.
template <class Pixel>
void ForEachPixel(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                  int32_t reach, const Pixel& pixel, bool opposite = false) {
  const int64_t w = src.Width;
  const bool rowInside = y >= reach && y < src.Height - reach;
  float* out = dst.RowPointer(0, y);
  for (int32_t x = left; x <= right; ++x) {
    if (rowInside && x >= reach && x < src.Width - reach) {
      const float* c = src.RowPointer(x, y);
      out[x] = pixel([c, w](int32_t dx, int32_t dy) { return c[dx + dy * w]; });
    } else {
      out[x] = pixel([&src, x, y, opposite](int32_t dx, int32_t dy) {
        int32_t c = x + dx, r = y + dy;
        if (opposite) {
          if ((c < 0 || c >= src.Width) && x - dx >= 0 && x - dx < src.Width) c = x - dx;
          if ((r < 0 || r >= src.Height) && y - dy >= 0 && y - dy < src.Height) r = y - dy;
        }
        return src.GetPixelMirror(c, r);
      });
    }
  }
}

void CosmeticRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                 const TCosmeticParams& p) {
  if (p.Strength <= 0) {
    std::memcpy(dst.RowPointer(left, y), src.RowPointer(left, y),
                size_t(right - left + 1) * sizeof(float));
    return;
  }
  switch (p.Kind) {
    case TCosmeticKind::MedianAdaptive:
      ForEachPixel(src, dst, y, left, right, 1, [&p](const auto& at) {
        float v[9];
        for (int32_t i = 0; i < 9; ++i) v[i] = at(i % 3 - 1, i / 3 - 1);
        const float c = v[4];
        Network(v, kSort9);
        return std::abs(double(v[4]) - c) > (double(v[7]) - v[1]) * p.A ? v[4] : c;
      });
      break;
    case TCosmeticKind::HotSingles:
      ForEachPixel(src, dst, y, left, right, 1, [&p](const auto& at) {
        float n[8];
        for (int32_t i = 0, k = 0; i < 9; ++i)
          if (i != 4) n[k++] = at(i % 3 - 1, i / 3 - 1);
        const float c = at(0, 0);
        Network(n, kSort8);
        // A centre level with its brightest neighbour is kept.
        if (!(c > n[7])) return c;
        const double m = (1 - p.B) * n[7] + p.B * n[6];
        return double(c) - n[4] > (m - n[1]) * p.A ? float(m) : c;
      });
      break;
    case TCosmeticKind::HotBayer:
      ForEachPixel(src, dst, y, left, right, 2, [&p](const auto& at) {
        // A pixel that counted itself among its same-colour neighbours could never stand
        // out of them: hence the opposite reads at the edges.
        float s[4] = {at(-2, 0), at(2, 0), at(0, -2), at(0, 2)};
        const float f = std::max(std::max(at(-1, 0), at(1, 0)), std::max(at(0, -1), at(0, 1)));
        const float c = at(0, 0);
        Network(s, kSort4);
        double s1 = s[1], s3 = s[3];
        if (p.Strength >= 95) {
          s3 = p.E * s[2] + (1 - p.E) * s[3];
          s1 = p.E * s[0] + (1 - p.E) * s[1];
        }
        if (!(c > s3 && c > f)) return c;
        return double(c) - s1 > (s3 - s1) * p.A ? float(std::max(s3, double(f))) : c;
      }, true);
      break;
  }
}

// ---------------------------------------------------------------------------- denoise

constexpr int32_t kDisc1[] = {2, 3, 4, 4, 4, 4, 4, 3, 2};
constexpr int32_t kDisc2[] = {2, 4, 5, 6, 6, 7, 7, 7, 7, 7, 6, 6, 5, 4, 2};
constexpr int32_t kDisc3[] = {4, 6, 7, 8, 9, 10, 11, 11, 12, 12, 12, 12, 12,
                              12, 12, 12, 12, 11, 11, 10, 9, 8, 7, 6, 4};

struct TDenoiseParams {
  const int32_t* Disc;
  int32_t Rows;
  float T;
  double S;
};

void DenoiseRow(const TBWImage& src, TBWImage& dst, int32_t y, int32_t left, int32_t right,
                const TDenoiseParams& p) {
  const int32_t r = p.Rows / 2;
  const float t = p.T;
  ForEachPixel(src, dst, y, left, right, r, [&p, r, t](const auto& at) {
    const float c = at(0, 0);
    double sum = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < p.Rows; ++i) {
      const int32_t h = p.Disc[i];
      for (int32_t dx = -h; dx <= h; ++dx) {
        const float v = at(dx, i - r);
        if (std::abs(v - c) <= t) {
          sum += v;
          ++n;
        }
      }
    }
    // n is 0 only for a centre that is not a number (it never matches itself).
    if (n == 0) return c;
    const double mean = sum / n;
    return float(p.S < 1 ? p.S * mean + (1 - p.S) * c : mean);
  });
}

// ---------------------------------------------------------------------------- driving

template <class RowFn>
bool RunRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect, const TRowReport& report,
             bool parallel, const RowFn& fn) {
  if (&dst == &src) throw EOrluError("Cosmetic filter: source and target are one plane");
  if (!dst.SameSize(src)) throw EOrluError("Cosmetic filter: target size");
  const TPixelRect r{std::max(rect.Left, 0), std::max(rect.Bottom, 0),
                     std::min(rect.Right, src.Width - 1), std::min(rect.Top, src.Height - 1)};
  if (r.IsEmpty()) return true;
  std::atomic<bool> stopped{false};
  ParallelRows(r.Top - r.Bottom + 1, parallel ? 0 : 1, [&](int32_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    const int32_t y = r.Bottom + i;
    fn(y, r.Left, r.Right);
    if (report && !report(y)) stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

TDenoiseParams MakeDenoise(double threshold, double strength, int32_t k) {
  TDenoiseParams p{};
  p.Disc = DenoiseDisc(k, p.Rows);
  // A threshold that is not a number matches nothing but the centre: the sample is kept.
  p.T = std::isnan(threshold) ? -1.0f : float(std::clamp(threshold, -1.0, 1e38));
  p.S = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
  return p;
}

void CopyRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect) {
  for (int32_t y = std::max(rect.Bottom, 0); y <= std::min(rect.Top, src.Height - 1); ++y) {
    const int32_t a = std::max(rect.Left, 0), e = std::min(rect.Right, src.Width - 1);
    if (e >= a)
      std::memcpy(dst.RowPointer(a, y), src.RowPointer(a, y), size_t(e - a + 1) * sizeof(float));
  }
}

// The bayer rule: red and blue only when the source has them.
int32_t CosmeticPlanes(TFilterRun& run, TCosmeticKind kind) {
  if (kind != TCosmeticKind::HotBayer) return run.PlaneCount();
  const bool colourSource = run.Source() ? run.Source()->IsColour() : run.PlaneCount() == 3;
  return colourSource ? run.PlaneCount() : 1;
}

TOpResult RunCosmetic(TFilterRun& run, TCosmeticKind kind) {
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
  return std::clamp(run.Param(k, 100) / 100, 0.0, 1.0);
}

TOpResult RunDenoise(TFilterRun& run) {
  const double factor = run.Param(1, 2), s = Strength(run, 2);
  const int32_t k = std::clamp(run.IntParam(3, 1), 1, 3);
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
    if (s <= 0) {
      src.CopyTo(dst);
      continue;
    }
    std::unique_ptr<TBWImage> s0 = src.Clone();
    if (!s0) throw EOrluError(kOutOfMemoryText);
    std::unique_ptr<TBWImage> s1 = HalfLevel(*s0), s2 = HalfLevel(*s1);
    TBWImage r2(s2->Width, s2->Height), r1(s1->Width, s1->Height);
    if (!r2.IsAllocated() || !r1.IsAllocated()) throw EOrluError(kOutOfMemoryText);
    const TRowReport report = [&run, plane](int32_t row) { return run.ReportRow(plane, row); };
    const auto level = [&](TBWImage& out, const TBWImage& in, double factor) {
      if (factor == 0) {
        in.CopyTo(out);
        return true;
      }
      return DenoiseRows(out, in, DenoiseThreshold(in, factor, integer), s, 2, WholeOf(in), report);
    };
    if (!level(r2, *s2, factors[2])) return TOpResult::Failed;
    Compose(r2, *s1, true);
    if (!level(r1, *s1, factors[1])) return TOpResult::Failed;
    Compose(r1, *s0, true);
    if (!level(dst, *s0, factors[0])) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

}  // namespace

double AdaptiveFactor(double strength) {
  const double s = std::isnan(strength) ? 0.0 : std::clamp(strength / 100, 0.0, 1.0);
  // At s = 1 the sum is 0 up to rounding; nothing below 0 makes sense as a factor.
  return std::max(0.0, 3.5 * (8 / (8 * std::pow(s, 0.25) + 1) + 1.0 / 9 - s));
}

bool CosmeticRows(TBWImage& dst, const TBWImage& src, TCosmeticKind kind, double strength,
                  const TPixelRect& rect, const TRowReport& report, bool parallel) {
  const TCosmeticParams p = MakeParams(kind, strength);
  return RunRows(dst, src, rect, report, parallel, [&](int32_t y, int32_t l, int32_t r) {
    CosmeticRow(src, dst, y, l, r, p);
  });
}

double DenoiseThreshold(const TBWImage& src, double factor, bool integerData) {
  float q4 = 0, q1 = 0;
  src.Quantiles2(0.1, 0.4, q4, q1);
  const double t = factor * (double(q4) - q1);
  return integerData ? std::max(t, 1.0) : t;
}

const int32_t* DenoiseDisc(int32_t k, int32_t& rows) {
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
  const std::pair<int32_t, TCosmeticKind> repairs[] = {
      {ocMedianAdaptive, TCosmeticKind::MedianAdaptive},
      {ocHotPixelsGroups, TCosmeticKind::MedianAdaptive},
      {ocHotPixelsSingles, TCosmeticKind::HotSingles},
      {ocHotPixelsBayer, TCosmeticKind::HotBayer}};
  for (const auto& [code, kind] : repairs) {
    TFilterOperation op;
    op.Code = code;
    op.Fields = {SingleValueField("Strength", " ? ", "%", 30, 1, 0, 100, false)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [kind](TFilterRun& run) { return RunCosmetic(run, kind); };
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocDenoise;
    op.Fields = {TParamField{"Threshold factor", "", 2, 0.1, 0, 1000},
                 TParamField{"Strength", "%", 100, 1, 0, 100, false},
                 TParamField{"Radius class", "", 1, 1, 1, 3, false}};
    op.Run = RunDenoise;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocMultiscaleDenoise;
    op.Flags = kOpMergeAfter;
    op.Fields = {TParamField{"Threshold factor 1", "", 2, 0.1, 0, 1000},
                 TParamField{"Threshold factor 2", "", 2, 0.1, 0, 1000},
                 TParamField{"Threshold factor 3", "", 2, 0.1, 0, 1000},
                 TParamField{"Strength", "%", 100, 1, 0, 100, false}};
    op.Run = RunMultiscaleDenoise;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
