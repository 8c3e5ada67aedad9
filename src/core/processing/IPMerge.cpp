/*
 * Combines a second image into this one, and builds a mosaic from two images. CombineOverlap pairs
 * each plane of the target with a plane of the other image, and walks the overlap that starts at
 * (0, 0). MergeImages and MergeBlend then rewrite the target's rows in parallel. The mosaic
 * helpers are meant to run in order: MosaicFirstIsA, then MosaicLayout, then MosaicAdjustment from
 * MosaicQuartiles, then ComposeMosaic. RegisterMergeOperations decodes a stored step into
 * TMergeSettings and runs it, optionally through the mask.
 */
#include "processing/IPMerge.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// The other image's plane paired with plane p of image.
const TBWImage& PairedPlane(const TAImage& other, int32_t p) {
  // A monochrome other image feeds its main plane to every plane of a colour image.
  if (!other.IsColour()) return *other.MainPlane;
  return p == 1 ? *other.RedPlane : p == 2 ? *other.BluePlane : *other.MainPlane;
}

std::vector<TBWImage*> PlanesOf(TAImage& img) {
  if (!img.IsColour()) return {img.MainPlane.get()};
  return {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
}

// Any operator code other than 2..4 adds. Dividing by 0 leaves v unchanged, because the divisor is
// treated as 1.
double Apply(int32_t op, double c, double v) {
  switch (op) {
    case kMergeMinus: return v + -c;
    case kMergeTimes: return v * c;
    case kMergeDivide: return v * (c == 0 ? 1.0 : 1.0 / c);
    default: return v + c;
  }
}

// Runs combine(o, u) over the overlap of every plane of image with its paired plane; the
// transforms give o and u.
template <class F>
void CombineOverlap(TAImage& image, const TAImage& other, F combine) {
  const std::vector<TBWImage*> planes = PlanesOf(image);
  for (size_t p = 0; p < planes.size(); ++p) {
    TBWImage& mine = *planes[p];
    const TBWImage& theirs = PairedPlane(other, int32_t(p));
    // Only the common rectangle from (0, 0) is visited, so a smaller second image leaves the rest
    // of the target untouched.
    const int32_t w = std::min(mine.Width, theirs.Width);
    const int32_t h = std::min(mine.Height, theirs.Height);
    combine(mine, theirs, w, h);
  }
}

}  // namespace

const std::array<const char*, 4>& MergeOperatorTexts() {
  static const std::array<const char*, 4> texts = {"+", "-", "x", "/"};
  return texts;
}

// Indices first and first + 1 are applied inside out. For example, Ops {3, 1} and Values {2, 5}
// turn v = 10 into 10·2 + 5 = 25.
double MergeTransform(const TMergeSettings& s, int32_t first, double v) {
  return Apply(s.Ops[size_t(first) + 1], s.Values[size_t(first) + 1],
               Apply(s.Ops[size_t(first)], s.Values[size_t(first)], v));
}

void MergeImages(TAImage& image, const TAImage& other, const TMergeSettings& s) {
  const int32_t operation = s.Operation;
  CombineOverlap(image, other, [&](TBWImage& mine, const TBWImage& theirs, int32_t w, int32_t h) {
    // The mean of the transformed second plane over all of it; a mean of 0 counts as 1.
    double sum = 0;
    // The mean covers every sample of the other plane, not only the overlap. It is recomputed for
    // each plane pair.
    for (int64_t i = 0; i < theirs.Count; ++i) sum += MergeTransform(s, 2, theirs.Data[i]);
    double mean = theirs.Count > 0 ? sum / double(theirs.Count) : 0;
    if (mean == 0 || !std::isfinite(mean)) mean = 1;
    // Each row task writes only row y of mine, so rows do not depend on one another.
    ParallelRows(h, 0, [&](int32_t y) {
      float* d = mine.Data + int64_t(y) * mine.Width;
      const float* t = theirs.Data + int64_t(y) * theirs.Width;
      for (int32_t x = 0; x < w; ++x) {
        const double o = MergeTransform(s, 0, d[x]);
        const double u = MergeTransform(s, 2, t[x]);
        double r;
        switch (operation) {
          case 62: r = o - u; break;
          // Dividing by the mean keeps the result at the first image's scale. For example, o =
          // 100, u = 200 and mean = 50 give 400.
          case 63: r = o * u / mean; break;
          // A zero u gives mean·o, which is the value a u equal to 1 would give.
          case 64: r = u == 0 ? mean * o : mean * o / u; break;
          case 65: r = u < o ? u : o; break;
          case 66: r = o > u ? o : u; break;
          case 67: r = std::fabs(o - u); break;
          case 68: r = (o + u) / 2; break;
          // Code 61, and any code outside 62..68, adds the two values.
          default: r = o + u; break;
        }
        d[x] = float(r);
      }
    });
  });
}

void MergeBlend(TAImage& image, const TAImage& other, double a, double b) {
  CombineOverlap(image, other, [a, b](TBWImage& mine, const TBWImage& theirs, int32_t w, int32_t h) {
    ParallelRows(h, 0, [&](int32_t y) {
      float* d = mine.Data + int64_t(y) * mine.Width;
      const float* t = theirs.Data + int64_t(y) * theirs.Width;
      // With the default factors a = b = 1, the blend is a plain sum.
      for (int32_t x = 0; x < w; ++x) d[x] = float(a * d[x] + b * t[x]);
    });
  });
}

// ---------------------------------------------------------------------------- mosaic

bool MosaicFirstIsA(int32_t xw, int32_t xh, TMosaicPoint p, int32_t yw, int32_t yh,
                    TMosaicPoint q) {
  // Two images of the same size are ordered by their marked points. When dy ≥ dx the Y order
  // decides, otherwise the X order. For example, p = (100, 50) and q = (20, 60) give dx = 80 and
  // dy = 10, so q.X < p.X makes X the A image.
  if (xw == yw && xh == yh) {
    const int64_t dx = std::abs(int64_t(p.X) - q.X), dy = std::abs(int64_t(p.Y) - q.Y);
    const bool qBefore = dy >= dx ? q.Y < p.Y : q.X < p.X;
    if (qBefore) return true;
  }
  // The area comparison uses 64-bit products, so it cannot overflow. Equal areas make X the A
  // image only if the point order already did.
  return !(int64_t(yw) * yh >= int64_t(xw) * xh);
}

TMosaicLayout MosaicLayout(int32_t aw, int32_t ah, TMosaicPoint pa, int32_t bw, int32_t bh,
                           TMosaicPoint pb) {
  TMosaicLayout l;
  // For example, pa = (10, 20) and pb = (40, 5) give A = (30, 0) and B = (0, 15). Both marked
  // points then land on (40, 20).
  l.A = {std::max(0, pb.X - pa.X), std::max(0, pb.Y - pa.Y)};
  l.B = {std::max(0, pa.X - pb.X), std::max(0, pa.Y - pb.Y)};
  l.Width = std::max(l.A.X + aw, l.B.X + bw);
  l.Height = std::max(l.A.Y + ah, l.B.Y + bh);
  return l;
}

TMosaicAdjust MosaicAdjustment(double contrast, double brightness, float q25, float q50,
                               float q75) {
  contrast = std::clamp(contrast, -100.0, 100.0);
  brightness = std::clamp(brightness, -150.0, 150.0);
  TMosaicAdjust a;
  // K ranges from 1/3 to 5/3.
  a.K = 1 + contrast / 150;
  // The (1 − K)·q50 term keeps the median fixed when brightness is 0. For example, K = 1.5 and q50
  // = 1000 give Add = −500, so 1000 maps to 1000. A brightness of 75 shifts values by q75 − q25 +
  // 1.
  a.Add = brightness * (double(q75) - q25 + 1) / 75 + (1 - a.K) * q50;
  return a;
}

// The quartiles are returned in the order MosaicAdjustment takes them: q25, q50, q75.
std::array<float, 3> MosaicQuartiles(const TBWImage& plane) {
  float q75 = 0, q50 = 0, q25 = 0;
  plane.Quantiles(0.25, 0.5, 0.75, q75, q50, q25);
  return {q25, q50, q75};
}

std::vector<float> MosaicRamp(int32_t n, int32_t border, bool fade) {
  std::vector<float> r(size_t(std::max(n, 0)), 1.0f);
  if (!fade || border <= 0) return r;
  for (int32_t i = 0; i < n; ++i) {
    // d is the distance to the nearer end. For example, n = 10 and border = 3 give 0, 1/3, 2/3, 1,
    // 1, 1, 1, 2/3, 1/3, 0.
    const int32_t d = std::min(i, n - 1 - i);
    if (d < border) r[size_t(i)] = float(d) / float(border);
  }
  return r;
}

void ComposeMosaic(TAImage& target, const TAImage& a, const TAImage& b,
                   const TMosaicLayout& layout, const TMosaicSettings& s) {
  const std::vector<TBWImage*> planes = PlanesOf(target);
  const std::vector<float> rx = MosaicRamp(b.Width(), s.BorderX, s.Fade);
  const std::vector<float> ry = MosaicRamp(b.Height(), s.BorderY, s.Fade);
  // Nudges move B anywhere; only what lands inside the target is written.
  const int64_t bx = int64_t(layout.B.X) + s.DX, by = int64_t(layout.B.Y) + s.DY;
  // This runs one task per plane, not per row. Each task fills and writes only its own plane.
  ParallelRows(int32_t(planes.size()), 0, [&](int32_t p) {
    TBWImage& t = *planes[size_t(p)];
    // Clearing the plane to 0 first lets the B loop tell uncovered pixels from pixels of A.
    t.Fill(0);
    const TBWImage& pa = PairedPlane(a, p);
    const int32_t aw = std::min(pa.Width, t.Width - layout.A.X);
    for (int32_t y = 0; y < pa.Height && y + layout.A.Y < t.Height; ++y)
      if (aw > 0)
        std::copy_n(pa.Data + int64_t(y) * pa.Width, aw,
                    t.Data + int64_t(y + layout.A.Y) * t.Width + layout.A.X);
    const TBWImage& pb = PairedPlane(b, p);
    // Nudges can be negative, so B's start is clipped on the low side as well as the high side.
    const int64_t x0 = std::max<int64_t>(0, -bx), x1 = std::min<int64_t>(pb.Width, t.Width - bx);
    const int64_t y0 = std::max<int64_t>(0, -by), y1 = std::min<int64_t>(pb.Height, t.Height - by);
    for (int64_t y = y0; y < y1; ++y) {
      const float* src = pb.Data + y * pb.Width;
      float* dst = t.Data + (y + by) * t.Width + bx;
      const double wy = ry[size_t(y)];
      for (int64_t x = x0; x < x1; ++x) {
        const double v = s.Adjust.K * src[x] + s.Adjust.Add;
        const double w = double(rx[size_t(x)]) * wy;
        // A pixel still at 0 takes B's value in full, so the fade mixes only where A lies. For
        // example, w = 0.5, e = 100 and v = 200 give 150. A pixel of A that is exactly 0 also
        // counts as empty.
        const double e = dst[x] != 0 ? double(dst[x]) : v;
        dst[x] = float((1 - w) * e + w * v);
      }
    }
  });
}

// ---------------------------------------------------------------------------- the step

namespace {

bool WholeIn(double v, double lo, double hi) {
  // A value passes only if it is finite, a whole number, and inside [lo, hi].
  return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

// The merge of a stored step: operators default to "+" with their neutral value.
TMergeSettings SettingsOf(const TIPFilter& step) {
  TMergeSettings s;
  for (int32_t i = 0; i < 4; ++i) {
    // Odd parameters 1, 3, 5 and 7 hold the operators. Even parameters 2, 4, 6 and 8 hold their
    // constants.
    if (step.HasParam(1 + 2 * i)) s.Ops[size_t(i)] = int32_t(step.GetParam(1 + 2 * i));
    s.Values[size_t(i)] = step.HasParam(2 + 2 * i) ? step.GetParam(2 + 2 * i)
                                                    : TMergeSettings::NeutralValue(s.Ops[size_t(i)]);
  }
  // Parameter 9 holds the operation 1..8 and maps to codes 61..68. A missing p9 gives 61, the sum.
  s.Operation = 60 + (step.HasParam(9) ? int32_t(step.GetParam(9)) : 1);
  return s;
}

}  // namespace

void RegisterMergeOperations(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocMerge;
  // Merged through the mask here, not by the framework: p10 = 0 leaves the mask out.
  op.Flags = 0;
  op.SecondAnySize = true;  // only the overlap is written
  op.Dedicated = true;      // the "Merge" window asks its values
  for (int32_t i = 1; i <= 4; ++i) {
    op.Fields.push_back(TParamField{"Operator #" + std::to_string(i), "", 1, 1, -1e20, 1e20, true});
    op.Fields.push_back(TParamField{"Value #" + std::to_string(i), "", 0, 1, -1e20, 1e20, true});
  }
  op.Fields.push_back(TParamField{"Operation", "", 1, 1, -1e20, 1e20, true});
  op.Check = [](const TIPFilter& step, const TAImage&) -> std::string {
    // A step without p3 is read as the two-factor blend, so the operator and operation checks do
    // not apply to it.
    if (!step.HasParam(3)) return "";  // the blend form: two factors
    for (int32_t k : {1, 3, 5, 7})
      if (step.HasParam(k) && !WholeIn(step.GetParam(k), 1, 4))
        return Tr("an operator is one of 1 (+), 2 (-), 3 (x), 4 (/)");
    if (step.HasParam(9) && !WholeIn(step.GetParam(9), 1, 8))
      return Tr("the operation is one of 1 .. 8");
    return "";
  };
  op.Run = [](TFilterRun& run) {
    // A merge needs a second image; without one the step fails.
    if (!run.Second) return TOpResult::Failed;
    const TIPFilter& step = run.Step;
    // A p10 below 0.5 turns the mask off for this step.
    const bool throughMask = run.Masked() && !(step.HasParam(10) && step.GetParam(10) < 0.5);
    // The planes as they were, before the merge writes over them.
    if (throughMask)
      for (int32_t p = 0; p < run.PlaneCount(); ++p) run.SourcePlane(p);
    if (step.HasParam(3))
      MergeImages(run.Image(), run.Second->Image(), SettingsOf(step));
    else
      MergeBlend(run.Image(), run.Second->Image(), step.HasParam(1) ? step.GetParam(1) : 1,
                 step.HasParam(2) ? step.GetParam(2) : 1);
    if (throughMask)
      for (int32_t p = 0; p < run.PlaneCount(); ++p) run.MergeMasked(p);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

}  // namespace orlu
