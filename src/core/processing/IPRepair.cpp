#include "processing/IPRepair.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/LcgRandom.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPMedian.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// Statistics count a NaN, an infinity or a magnitude from 2^63 on as 0, as the plane's own
// estimators do; sorting them as they are would also break the sort's ordering.
inline float Sane(float v) { return std::fabs(v) < 9.2233720e18f ? v : 0.0f; }

// ---------------------------------------------------------------------------- repair row

// Row (or column) k becomes the mean of its two neighbours; a neighbour outside the plane
// reads the target's outside value (the undo copy may carry another one).
void RepairLine(const TBWImage& s, TBWImage& t, bool row, int32_t k) {
  const float outside = t.OutsideValue;
  const auto mean = [](float a, float b) { return float((double(a) + double(b)) / 2); };
  if (row) {
    const float* below = k > 0 ? s.RowPointer(0, k - 1) : nullptr;
    const float* above = k + 1 < s.Height ? s.RowPointer(0, k + 1) : nullptr;
    float* d = t.RowPointer(0, k);
    for (int32_t x = 0; x < s.Width; ++x)
      d[x] = mean(below ? below[x] : outside, above ? above[x] : outside);
    return;
  }
  for (int32_t y = 0; y < s.Height; ++y) {
    const float* r = s.RowPointer(0, y);
    t.RowPointer(0, y)[k] =
        mean(k > 0 ? r[k - 1] : outside, k + 1 < s.Width ? r[k + 1] : outside);
  }
}

void RegisterRepairLine(TFilterRegistry& registry, bool row) {
  TFilterOperation op;
  op.Code = row ? ocRepairRow : ocRepairColumn;
  op.Flags = kOpMergeAfter;
  const char* word = row ? "Row" : "Column";
  op.Fields = {SingleValueField(word, " ? ", "", 0, 1, 0, 9999999, false)};
  op.Caption = op.Fields[0].Prompt;
  op.PrepareDialog = [row](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    const std::vector<TPoint32> points = doc->MarkedPoints();
    if (!points.empty()) d.Fields[0].Default = row ? points.back().Y : points.back().X;
  };
  // A line outside the plane has no pixels to repair and its neighbours none to give:
  // refused instead of reported as done.
  op.Check = [row, word](const TIPFilter& step, const TAImage& img) -> std::string {
    const double k = step.HasParam(1) ? std::nearbyint(step.GetParam(1)) : 0;
    const int32_t n = row ? img.Height() : img.Width();
    if (k >= 0 && k <= n - 1) return {};
    return Tr(word) + " " + FormatG(k, 15) + " " + Tr("is outside") + " 0 .. " +
           std::to_string(n - 1);
  };
  op.Run = [row](TFilterRun& run) {
    const int32_t k = run.IntParam(1, 0);
    for (int32_t p = 0; p < run.PlaneCount(); ++p) {
      TBWImage& t = run.TargetPlane(p);
      if (k < 0 || k >= (row ? t.Height : t.Width)) return TOpResult::Failed;
      RepairLine(run.SourcePlane(p), t, row, k);
    }
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Repair;
  registry.Register(std::move(op));
}

// ---------------------------------------------------------------------------- destripe

// The level of every row (alongRows) or column: the median of its samples below q98 in the
// band, the band's middle sample when none is below.
std::vector<float> StripeLevels(const TBWImage& s, bool alongRows, int32_t p1, int32_t p2,
                                float q98) {
  const int32_t n = alongRows ? s.Width : s.Height;      // positions along a line
  const int32_t lines = alongRows ? s.Height : s.Width;
  int32_t a = std::clamp(p1, 0, n - 1), e = std::clamp(p2, 0, n - 1);
  if (p1 == 0 && p2 >= n - 1) e = 0;
  // A band typed from its far end is the same band.
  if (a > e) std::swap(a, e);
  // The positions read: the band, or the outer thirds (without reading a position twice
  // where they meet on a short line).
  std::vector<std::pair<int32_t, int32_t>> spans;
  if (a == e) {
    const int32_t lowEnd = std::min(Round(0.333 * n), n - 1);
    spans = {{0, lowEnd}, {std::max(Round(0.666 * n), lowEnd + 1), n - 1}};
  } else {
    spans = {{a, e}};
  }
  const int32_t middle = (a + e) / 2;
  std::vector<float> levels(size_t(lines), 0.0f);
  constexpr int32_t kChunk = 16;
  ParallelRows((lines + kChunk - 1) / kChunk, 0, [&](int32_t chunk) {
    std::vector<float> v;
    v.reserve(size_t(n));
    for (int32_t i = chunk * kChunk; i < std::min(lines, (chunk + 1) * kChunk); ++i) {
      const auto at = [&](int32_t j) {
        return alongRows ? s.GetPixelUnchecked(j, i) : s.GetPixelUnchecked(i, j);
      };
      v.clear();
      for (const auto& [from, to] : spans)
        for (int32_t j = from; j <= to; ++j)
          if (const float x = at(j); x < q98) v.push_back(x);
      levels[size_t(i)] = v.empty() ? at(middle) : MedianOf(v.data(), int32_t(v.size()));
    }
  });
  return levels;
}

TOpResult Destripe(TFilterRun& run, bool alongRows) {
  const int32_t p1 = run.IntParam(1, 0), p2 = run.IntParam(2, 0);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    float q98 = 0, q90 = 0;
    s.Quantiles2(0.9, 0.98, q98, q90);
    if (!(double(q98) * 0.999999 > double(q90))) continue;
    const std::vector<float> levels = StripeLevels(s, alongRows, p1, p2, q98);
    double mean = 0;
    for (const float l : levels) mean += l;
    mean /= double(levels.size());
    std::vector<double> delta(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) delta[i] = mean - levels[i];
    const double lo = q90, hi = q98;
    const bool ok = run.ProcessRows(
        [&](const TRowJob& job) {
          const float* src = job.Source.RowPointer(0, job.Row);
          float* dst = job.Target.RowPointer(0, job.Row);
          for (int32_t x = job.Left; x <= job.Right; ++x) {
            const double v = src[x];
            if (v >= hi) {
              dst[x] = src[x];
              continue;
            }
            const double d = delta[size_t(alongRows ? job.Row : x)];
            double r = v + d;
            // Between the two levels the correction fades out towards the bright end.
            if (v > lo) {
              const double f = (v - lo) / (hi - lo);
              r = f * v + (1 - f) * r;
            }
            dst[x] = r < 0 ? 0.0f : float(r);
          }
        },
        p);
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

void RegisterDestripe(TFilterRegistry& registry, bool alongRows) {
  TFilterOperation op;
  op.Code = alongRows ? ocDestripeX : ocDestripeY;
  const char* first = alongRows ? "First column" : "First row";
  const char* last = alongRows ? "Last column" : "Last row";
  op.Fields = {TParamField{first, "", 0, 1, 0, 29999, false},
               TParamField{last, "", 0, 1, 0, 29999, false}};
  // The selected rectangle is the band; without one the whole width, which means the outer
  // thirds.
  op.PrepareDialog = [alongRows](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    const TPixelRect r = doc->SelectionBounds();
    d.Fields[0].Default = alongRows ? r.Left : r.Bottom;
    d.Fields[1].Default = alongRows ? r.Right : r.Top;
  };
  op.Run = [alongRows](TFilterRun& run) { return Destripe(run, alongRows); };
  op.MenuGroup = TMenuGroup::Repair;
  registry.Register(std::move(op));
}

// ---------------------------------------------------------------------------- deinterlace

// The odd rows mapped so that their 30 % and 95 % levels become those of the even rows,
// both measured on vertically adjacent pairs drawn from the seeded generator.
TOpResult Deinterlace(TFilterRun& run) {
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    // One row has no pair to compare.
    if (s.Height < 2) continue;
    const int32_t n = std::min(10000, s.Count);
    std::vector<float> odd(static_cast<size_t>(n)), even(static_cast<size_t>(n));
    TLcgRandom rng(kDeinterlaceSeed);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t x = int32_t(rng.Draw(uint32_t(s.Width)));
      const int32_t y = int32_t(rng.Draw(uint32_t(s.Height - 1)));
      const float a = Sane(s.GetPixelUnchecked(x, y)), b = Sane(s.GetPixelUnchecked(x, y + 1));
      odd[size_t(k)] = y % 2 ? a : b;
      even[size_t(k)] = y % 2 ? b : a;
    }
    std::sort(odd.begin(), odd.end());
    std::sort(even.begin(), even.end());
    // Round(0.95·n) reaches n itself for n up to 10.
    const size_t i30 = size_t(std::min(Round(0.3 * n), n - 1));
    const size_t i95 = size_t(std::min(Round(0.95 * n), n - 1));
    const double o30 = odd[i30], o95 = odd[i95], e30 = even[i30], e95 = even[i95];
    const double scale = 1 / (o95 - o30 + 0.001);
    const bool ok = run.ProcessRows(
        [&](const TRowJob& job) {
          const float* src = job.Source.RowPointer(0, job.Row);
          float* dst = job.Target.RowPointer(0, job.Row);
          if (job.Row % 2 == 0) {
            std::copy(src + job.Left, src + job.Right + 1, dst + job.Left);
            return;
          }
          for (int32_t x = job.Left; x <= job.Right; ++x) {
            const double d = (src[x] - o30) * scale;
            dst[x] = float(d * e95 + (1 - d) * e30);
          }
        },
        p);
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- deblooming

inline void Order(float& a, float& b) {
  if (b < a) std::swap(a, b);
}

// One run peels one pixel off the edge of every saturated area: every read comes from s, so
// a replaced pixel does not change its neighbours' outcome.
void DebloomPlane(const TBWImage& s, TBWImage& t, double saturation) {
  std::vector<float> samples(10000);
  const int32_t n = s.Sample(samples.data(), 10000, true);
  if (n < 50) return;
  const float bright = samples[size_t(Trunc(0.95 * n))];
  const float level = saturation > 0 ? float(saturation) : samples[size_t(Trunc(0.999 * n))];
  ParallelRows(s.Height, 0, [&](int32_t y) {
    const float* src = s.RowPointer(0, y);
    float* dst = t.RowPointer(0, y);
    for (int32_t x = 0; x < s.Width; ++x) {
      const float v = src[x];
      if (!(v >= bright)) continue;
      float a0 = s.GetPixelMirror(x + 1, y), a1 = s.GetPixelMirror(x - 1, y);
      float a2 = s.GetPixelMirror(x, y + 1), a3 = s.GetPixelMirror(x, y - 1);
      Order(a0, a1);
      Order(a2, a3);
      Order(a0, a2);
      Order(a1, a3);
      Order(a1, a2);
      if (v >= level) {
        dst[x] = a1 >= bright ? a0 : a1;
        continue;
      }
      if (!(a3 >= level)) continue;
      // On the edge of a saturated area: two saturated neighbours, or the area goes on
      // beyond the one.
      const bool edge = a2 >= level || s.GetPixelMirror(x + 2, y) >= level ||
                        s.GetPixelMirror(x - 2, y) >= level ||
                        s.GetPixelMirror(x, y + 2) >= level ||
                        s.GetPixelMirror(x, y - 2) >= level;
      if (edge) dst[x] = a1 >= level ? a0 : a1;
    }
  });
}

}  // namespace

void RegisterRepairOperations(TFilterRegistry& registry) {
  RegisterRepairLine(registry, true);
  RegisterRepairLine(registry, false);
  RegisterDestripe(registry, true);
  RegisterDestripe(registry, false);
  {
    TFilterOperation op;
    op.Code = ocDeinterlace;
    op.Run = Deinterlace;
    op.MenuGroup = TMenuGroup::Repair;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocDeblooming;
    op.Flags = kOpMergeAfter;
    op.Fields = {SingleValueField("Saturation", " ? ", "", -1, 1, -1, 1e20, false)};
    op.Caption = op.Fields[0].Prompt;
    op.Run = [](TFilterRun& run) {
      const double saturation = run.Param(1, -1);
      for (int32_t p = 0; p < run.PlaneCount(); ++p) {
        TBWImage& t = run.TargetPlane(p);
        DebloomPlane(run.SourcePlane(p), t, saturation);
      }
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Repair;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
