/*
 * Registers the geometry operations: flips, turns and free rotations, resize, binning, crop,
 * border, fill, collapse along an axis, shift, distortion correction and a combined flip. Each
 * registration fills a TFilterOperation with its parameter fields, sometimes a PrepareDialog that
 * takes defaults from the document's selection, sometimes a Check that rejects a step before it
 * runs, and a Run lambda. Size-changing runs read from a TStepSource and write into run.Image(),
 * then move annotations and marked stars through the same position map with MoveMarks. Turns and
 * flips of the pixels also pass their result through Turned, which drops the selection and points.
 * Fill and collapse write values row by row and report progress per row, and a false report makes
 * them fail.
 */
#include "processing/IPTransform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "astrometry/WcsQuantities.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "processing/IPGeometry.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

// A 0..1 field with step 1 and the given default. Runs read it back as a switch with value > 0.5.
TParamField Flag(const char* prompt, double def) {
  return TParamField{prompt, "", def, 1, 0, 1, false};
}

// A whole-number field with step 1, limited to lo..hi.
TParamField Whole(const char* prompt, double def, double lo, double hi) {
  return TParamField{prompt, "", def, 1, lo, hi, false};
}

// Adapts the run's per-row progress report to a TRowReport callback. The run is captured by
// reference, so the callback must not outlive it.
TRowReport Reporter(TFilterRun& run) {
  return [&run](int32_t plane, int32_t row) { return run.ReportRow(plane, row); };
}

// What a size-changing step reads: the undo copy, else a full copy taken now (a step run
// without a snapshot).
class TStepSource {
 public:
  // Without a snapshot the run has no source, so a new image made with NewLike(true, true) is kept
  // in Own_ and Src_ points at it. Either way Src_ stays valid for this object's lifetime.
  explicit TStepSource(TFilterRun& run) : Src_(run.Source()) {
    if (!Src_) {
      Own_ = run.Image().NewLike(true, true);
      Src_ = Own_.get();
    }
  }
  // Callers open a block around a TStepSource so that any copy it owns is released before the
  // marks are moved.
  const TAImage& operator*() const { return *Src_; }
  const TAImage* operator->() const { return Src_; }

 private:
  // Points either at the run's source or at Own_.
  const TAImage* Src_;
  // Empty unless the run had no source.
  std::unique_ptr<TAImage> Own_;
};

// A turn or flip leaves the selection (and the marked points) on other content even where the
// size stays (a square turned by 90°, any flip): dropped, as a new size drops it; undo could
// not turn it back.
TOpResult Turned(TFilterRun& run, TOpResult r) {
  // Only a completed step clears the selection (kind 0) and the points. A failed step leaves them
  // as they were.
  if (r == TOpResult::Done) {
    run.Doc.SetSelectionKind(0);
    run.Doc.ClearPoints();
  }
  return r;
}

// An empty string means the size is accepted. Otherwise the text of the refusal is returned.
std::string SizeCheck(int64_t w, int64_t h) { return SizeAccepted(w, h) ? "" : SizeRefusedText(); }

// Check and DoesNothing only see the stored step, not a run, so they read parameters through this
// helper: parameter k if it is stored, else def.
double P(const TIPFilter& step, int32_t k, double def) {
  return step.HasParam(k) ? step.GetParam(k) : def;
}

// Annotations and marked stars follow the pixels through the same map.
void MapMarks(TFilterRun& run, const TAstroDocument::TPositionMap& map, bool corners,
              double fontScale = 1.0) {
  // The same map goes to the annotation list (with the corner flag and font scale) and to the
  // marked stars.
  run.Doc.MoveMarks([&](TAnnotationList& a) { a.MapPositions(map, corners, fontScale); }, map);
}

// The mask moves with the pixels instead of blending through them.
void FlipWithMask(TAImage& img, bool horizontal, bool vertical) {
  // The mask is flipped along only when it has storage, and it is then marked changed so its users
  // see the new layout.
  const bool mask = img.Mask->HasStorage();
  if (horizontal) img.FlipH(true, mask);
  if (vertical) img.FlipV(true, mask);
  if (mask) img.Mask->MarkChanged();
}

// The source's columns x1..x2 and rows y1..y2 become the image (parts outside get the outside
// value); the marks move by (−x1, −y1).
void CropWithMarks(TFilterRun& run, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The crop reads from the source into the target, so the target can take the new size without
  // overwriting what is still to be read.
  TAImage& img = run.Image();
  {
    TStepSource src(run);
    CropImage(*src, img, x1, y1, x2, y2);
  }
  // Annotations get the new size and the offset. Marked points lose x1 and y1, so with x1 = 100 a
  // star at x = 150 ends at x = 50.
  run.Doc.MoveMarks([&](TAnnotationList& a) { a.Offset(img.Width(), img.Height(), -x1, -y1); },
                    [&](double& x, double& y) {
                      x -= x1;
                      y -= y1;
                    });
}

// ---------------------------------------------------------------------------- collapse

// Mean or median of values (reordered).
float Statistic(std::vector<float>& v, bool median) {
  // An empty range gives 0.
  if (v.empty()) return 0;
  if (!median) {
    // The mean is accumulated in double to limit rounding over long rows or columns.
    double s = 0;
    for (float x : v) s += x;
    return float(s / double(v.size()));
  }
  // For odd n the median is the element that nth_element places at n/2. For even n it is the mean
  // of that element and the largest of the lower half, which nth_element leaves below it. Example:
  // {4, 1, 3, 2} gives m = 2 and v[2] = 3; the lower half is {1, 2} with maximum 2, so the result
  // is 2.5.
  const size_t n = v.size(), m = n / 2;
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(m), v.end());
  if (n % 2) return v[m];
  const float hi = v[m];
  const float lo = *std::max_element(v.begin(), v.begin() + ptrdiff_t(m));
  return float((double(lo) + hi) / 2);
}

void RegisterCollapse(TFilterRegistry& registry, int32_t code) {
  // The code fixes both the axis and the statistic. alongX collapses each row over columns,
  // otherwise each column is collapsed over rows.
  const bool alongX = code == ocBinningXAverage || code == ocBinningXMedian;
  const bool median = code == ocBinningXMedian || code == ocBinningYMedian;
  const char* prompt = alongX ? " Min X , Max X ? " : " Min Y , Max Y ? ";
  TFilterOperation op;
  op.Code = code;
  op.Fields = {Whole(prompt, 0, 0, 29999), Whole(prompt, 0, 0, 29999)};
  // The defaults take the selection's column bounds for X and its row bounds for Y.
  op.PrepareDialog = [alongX](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    const TPixelRect r = doc->SelectionBounds();
    d.Fields[0].Default = alongX ? r.Left : r.Bottom;
    d.Fields[1].Default = alongX ? r.Right : r.Top;
  };
  // A stored bound outside 0 .. n − 1 on the collapsed axis is refused. Unset bounds pass.
  op.Check = [alongX](const TIPFilter& step, const TAImage& img) -> std::string {
    const int32_t n = alongX ? img.Width() : img.Height();
    for (int32_t k = 1; k <= 2; ++k)
      if (step.HasParam(k) && (step.GetParam(k) < 0 || step.GetParam(k) > n - 1))
        return Tr("outside the image");
    return {};
  };
  op.Run = [alongX, median](TFilterRun& run) {
    // Unset bounds read as 0, and the pair is swapped so that a <= b.
    int32_t a = run.IntParam(1, 0), b = run.IntParam(2, 0);
    if (b < a) std::swap(a, b);
    for (int32_t p = 0; p < run.PlaneCount(); ++p) {
      const TBWImage& src = run.SourcePlane(p);
      std::vector<float> columns;
      // For the Y case every column's statistic depends on many rows. It is therefore computed
      // once per plane, before the row jobs, into columns.
      if (!alongX) {
        // Every column's statistic over rows a..b, once per plane.
        columns.assign(size_t(src.Width), 0.0f);
        // Columns are handled in parallel chunks of 64. Each chunk writes only its own entries of
        // columns, so no locking is needed.
        constexpr int32_t kChunk = 64;
        // The chunk count rounds up: a width of 130 gives 3 chunks, covering columns 0..63,
        // 64..127 and 128..129.
        ParallelRows((src.Width + kChunk - 1) / kChunk, 0, [&](int32_t chunk) {
          std::vector<float> v;
          for (int32_t x = chunk * kChunk; x < std::min(src.Width, (chunk + 1) * kChunk); ++x) {
            v.clear();
            for (int32_t y = a; y <= b; ++y) v.push_back(src.GetPixelUnchecked(x, y));
            columns[size_t(x)] = Statistic(v, median);
          }
        });
      }
      // Each row job writes only columns j.Left..j.Right of its target row. Everything outside the
      // collapsed range a..b becomes 0.
      const bool ok = run.ProcessRows(
          [&](const TRowJob& j) {
            float* d = j.Target.RowPointer(0, j.Row);
            if (alongX) {
              const float* s = j.Source.RowPointer(0, j.Row);
              // The row's columns a..b (inclusive) are copied because Statistic reorders its
              // vector and the source row must stay intact.
              std::vector<float> v(s + a, s + b + 1);
              const float m = Statistic(v, median);
              for (int32_t x = j.Left; x <= j.Right; ++x) d[x] = x >= a && x <= b ? m : 0.0f;
            } else {
              const bool in = j.Row >= a && j.Row <= b;
              for (int32_t x = j.Left; x <= j.Right; ++x) d[x] = in ? columns[size_t(x)] : 0.0f;
            }
          },
          p);
      // A false from ProcessRows, such as a stop by the user, ends the step with Failed and leaves
      // the remaining planes untouched.
      if (!ok) return TOpResult::Failed;
    }
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// ---------------------------------------------------------------------------- fill

void RegisterFill(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocFill;
  // Fields: the value, the noise sigma, the mode 1..3, the corners X1, Y1, X2, Y2 as fields 3..6
  // with paired prompts, and the fill-outside switch.
  op.Fields = {TParamField{"Value", "", 0, 1, -1e20, 1e20, true},
               TParamField{"Noise", "", 0, 1, 0, 1e20, true},
               Whole("Mode", 1, 1, 3),
               Whole("X1 , Y1", 0, -30000, 30000),
               Whole("X1 , Y1", 0, -30000, 30000),
               Whole("X2 , Y2", 0, -30000, 30000),
               Whole("X2 , Y2", 0, -30000, 30000),
               Flag("Fill outside", 0)};
  op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    // Only a rectangle selection (kind 1) supplies the corner defaults.
    if (!doc || doc->SelectionKind() != 1) return;
    const TPixelRect r = doc->SelectionRect();
    d.Fields[3].Default = r.Left;
    d.Fields[4].Default = r.Bottom;
    d.Fields[5].Default = r.Right;
    d.Fields[6].Default = r.Top;
  };
  op.Run = [](TFilterRun& run) {
    TAImage& img = run.Image();
    const int32_t w = img.Width(), h = img.Height();
    const double value = run.Param(1, 0);
    // A stored step with only the value fills the whole image with it.
    const bool onlyValue = !run.Step.HasParam(2);
    // Mode 1 replaces the pixels with value plus noise. Mode 2 adds value and noise to the pixel.
    // Mode 3 adds noise and subtracts the value, because v is negated below.
    const double sigma = onlyValue ? 0 : run.Param(2, 0);
    const int32_t mode = onlyValue ? 1 : std::clamp(run.IntParam(3, 1), 1, 3);
    bool outside = !onlyValue && run.Param(8, 0) > 0.5;
    int32_t x1 = run.IntParam(4, 0), y1 = run.IntParam(5, 0);
    int32_t x2 = run.IntParam(6, 0), y2 = run.IntParam(7, 0);
    // Corners with x2 = y2 = 0 mean the whole image, as does a value-only step.
    if (onlyValue || (x2 == 0 && y2 == 0)) {
      x1 = y1 = 0;
      x2 = w - 1;
      y2 = h - 1;
    }
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const bool masked = run.Masked();
    const uint16_t* weights = masked ? img.Mask->Weights() : nullptr;
    TPixelRect rect{x1, y1, x2, y2};
    // With a mask the region is ProcessRect. With fill outside it becomes the whole image, and the
    // weights are inverted further down.
    if (masked) {
      // The mask is the region: its bounds inside, the inverted mask over the image outside.
      rect = run.ProcessRect();
      if (outside) rect = TPixelRect{0, 0, w - 1, h - 1};
    }
    const float v = float(mode == 3 ? -value : value);
    for (int32_t p = 0; p < run.PlaneCount(); ++p) {
      const TBWImage& src = run.SourcePlane(p);
      TBWImage& dst = run.TargetPlane(p);
      std::atomic<bool> stop{false};
      // Rows run in parallel. Once the stop flag is set, later rows return at once, while rows
      // already running finish.
      ParallelRows(h, 0, [&](int32_t y) {
        if (stop.load(std::memory_order_relaxed)) return;
        // A generator per row and plane: repeatable whatever the worker order.
        uint64_t state = (uint64_t(p) << 40) ^ (uint64_t(y) * 0x9E3779B97F4A7C15ull) ^ 0x5EEDull;
        const float* s = src.RowPointer(0, y);
        float* d = dst.RowPointer(0, y);
        const uint16_t* g = weights ? weights + int64_t(y) * w : nullptr;
        const bool rowIn = y >= rect.Bottom && y <= rect.Top;
        for (int32_t x = 0; x < w; ++x) {
          const bool in = rowIn && x >= rect.Left && x <= rect.Right;
          // Without a mask a pixel is filled inside the rectangle, or outside it when the switch
          // is set. With a mask a pixel is filled when it lies in rect, and the weights decide how
          // much of the fill it gets.
          const bool fill = masked ? in : (in != outside);
          if (!fill) {
            d[x] = s[x];
            continue;
          }
          // Mode 1 starts from 0, the other modes from the source pixel.
          double base = mode == 1 ? 0.0 : double(s[x]);
          if (sigma != 0) base += sigma * ShapedNoise(state);
          const float nv = float(base + v);
          // Without weights the new value is written as it is.
          if (!g) {
            d[x] = nv;
            continue;
          }
          // The weight blends the fill into the source: 0 keeps the source and 65535 gives the
          // fill. For 32768, f is about 0.5, so the result is roughly half of each. With fill
          // outside the weight is inverted, so fully masked pixels keep their value.
          const uint32_t m = masked && outside ? 65535u - g[x] : g[x];
          d[x] = m == 0       ? s[x]
                 : m == 65535 ? nv
                              : [&] {
                                  const float f = float(m) * (1.0f / 65535.0f);
                                  return f * nv + (1.0f - f) * s[x];
                                }();
        }
        // A false progress report stops the remaining rows, and the step returns Failed after this
        // plane.
        if (!run.ReportRow(p, y)) stop.store(true, std::memory_order_relaxed);
      });
      if (stop.load()) return TOpResult::Failed;
    }
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// ---------------------------------------------------------------------------- rotations

// The negated position angle of a solved image, "%4.2f°".
std::string AngleHint(const TAstroDocument& doc) {
  // Two decimals and a degree sign, for example 12.35°.
  std::string t = FormatFixed(-RotationAngle(doc.Image()), 2);
  t.append("°");
  return t;
}

// Code 81: p1 the angle in degrees, counter-clockwise (90 the left turn, −90 the right).
void RegisterRotate(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocRotate;
  op.Flags = kOpMovesPixels;
  op.Dedicated = true;
  op.Duplicate = TDuplicateOption::Rotation;
  // One angle field with step 0.5, from −360 to 360.
  op.Fields = {TParamField{" Angle ?", "°", 0, 0.5, -360, 360, true}};
  op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    // A solved image shows its angle hint in the caption.
    if (doc->HasWcs()) d.Caption.append(" ").append(AngleHint(*doc));
    if (doc->SelectionKind() == 2) {
      // A line selection proposes its own angle.
      const TPoint32* l = doc->SelectionLine();
      // The proposed angle is atan(|dx| / dy) in degrees. With dx = 10 and dy = 10 it is 45; with
      // dy = −10 it is −45; a horizontal line (dy = 0) proposes 90.
      const double dx = std::abs(l[1].X - l[0].X), dy = l[1].Y - l[0].Y;
      d.Fields[0].Default = dy != 0 ? std::atan(dx / dy) * 180 / std::numbers::pi : 90;
    }
  };
  // Check computes the bounding size of the rotated image and refuses it if it is not accepted.
  op.Check = [](const TIPFilter& step, const TAImage& img) -> std::string {
    int64_t w2, h2;
    RotatedSize(img.Width(), img.Height(), P(step, 1, 0), w2, h2);
    return SizeCheck(w2, h2);
  };
  op.DoesNothing = [](const TIPFilter& step) { return P(step, 1, 0) == 0; };
  op.Run = [](TFilterRun& run) {
    const double angle = run.Param(1, 0);
    // An angle of 0 fails the step instead of writing an unchanged copy.
    if (angle == 0) return TOpResult::Failed;  // 0 cancels
    TAImage& img = run.Image();
    const int32_t w = img.Width(), h = img.Height();
    // The angle is brought to 0..360: −90 becomes 270 and 450 becomes 90, so whole turns in either
    // direction reach the exact cases below.
    const double turn = std::fmod(std::fmod(angle, 360.0) + 360.0, 360.0);
    // A half turn is a flip of both axes in place. It needs no source, and the marks are mirrored
    // to (w − 1 − x, h − 1 − y).
    if (turn == 180) {
      FlipWithMask(img, true, true);
      run.Doc.MoveMarks(
          [&](TAnnotationList& a) {
            a.FlipHorizontal(w);
            a.FlipVertical(h);
          },
          [&](double& x, double& y) {
            x = w - 1 - x;
            y = h - 1 - y;
          });
      return Turned(run, TOpResult::Done);
    }
    TStepSource src(run);
    // Quarter turns use the exact 90° path: 90 turns left, 270 turns right. The marks go through
    // Rotate90Position with the old width and height.
    if (turn == 90 || turn == 270) {
      const bool left = turn == 90;
      if (!Rotate90Image(*src, img, left, Reporter(run))) return TOpResult::Failed;
      const auto turn90 = [&](double& x, double& y) { Rotate90Position(w, h, left, x, y); };
      MapMarks(run, turn90, true);
      return Turned(run, TOpResult::Done);
    }
    // Any other angle resamples the image around its centre (false, 0, 0). The frame is built from
    // the same arguments and the old size, so the marks land where the pixels did.
    if (!RotateImage(*src, img, angle, false, 0, 0, Reporter(run))) return TOpResult::Failed;
    const TRotationFrame frame = RotationFrame(w, h, angle, false, 0, 0);
    const auto toNew = [&](double& x, double& y) { frame.ToNew(x, y); };
    MapMarks(run, toNew, false);
    return Turned(run, TOpResult::Done);
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));

  // Code 56: p1 angle, (p2, p3) the pivot, both −1 for the image centre; the size is kept.
  TFilterOperation around;
  around.Code = ocRotateAroundPoint;
  around.Flags = kOpMovesPixels;
  // Three fields share one prompt. The pivot fields accept −1, which selects the image centre.
  around.Fields = {TParamField{"Angle,  X,Y", "°", 0, 0.5, -360, 360, true},
                   TParamField{"Angle,  X,Y", "", -1, 1, -1, 29999, true},
                   TParamField{"Angle,  X,Y", "", -1, 1, -1, 29999, true}};
  around.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    if (doc->HasWcs()) d.Caption.append(" ( ").append(AngleHint(*doc)).append(" )");
    if (doc->SelectionKind() != 1) return;
    const TPixelRect r = doc->SelectionRect();
    // The centre of a rectangle selection, in integer division, becomes the proposed pivot.
    d.Fields[1].Default = (r.Left + r.Right) / 2;
    d.Fields[2].Default = (r.Bottom + r.Top) / 2;
  };
  around.Run = [](TFilterRun& run) {
    // The frame is taken before the rotation from the current size. This is safe because this
    // rotation keeps the size.
    const double angle = run.Param(1, 0), px = run.Param(2, -1), py = run.Param(3, -1);
    const TRotationFrame frame =
        RotationFrame(run.Image().Width(), run.Image().Height(), angle, true, px, py);
    {
      TStepSource src(run);
      if (!RotateImage(*src, run.Image(), angle, true, px, py, Reporter(run)))
        return TOpResult::Failed;
    }
    const auto toNew = [&](double& x, double& y) { frame.ToNew(x, y); };
    MapMarks(run, toNew, false);
    return Turned(run, TOpResult::Done);
  };
  around.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(around));
}

// ---------------------------------------------------------------------------- resize

// Code 73: p1 width, p2 height, p3 method + 1, and for Lanczos p4 the kernel and p5 the
// clamp flag.
void RegisterResize(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocResize;
  op.Flags = kOpMovesPixels;
  op.Dedicated = true;
  op.Duplicate = TDuplicateOption::ResizeBinning;
  // The method is stored as index + 1 (1..5). Kernel and clamp are used only by Lanczos.
  op.Fields = {Whole("Width", 100, -1e9, 1e9), Whole("Height", 100, -1e9, 1e9),
               Whole("Method", 1, 1, 5), Whole("Kernel", 3, 2, 6), Flag("Clamp maximum", 0)};
  op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    d.Fields[0].Default = doc->Width();
    d.Fields[1].Default = doc->Height();
  };
  op.Check = [](const TIPFilter& step, const TAImage&) -> std::string {
    // Unset sizes read as 1 for the check.
    return SizeCheck(Round64(P(step, 1, 1)), Round64(P(step, 2, 1)));
  };
  op.Run = [](TFilterRun& run) {
    TAImage& img = run.Image();
    const int32_t w = img.Width(), h = img.Height();
    TResizeRequest request;
    request.Width = run.IntParam(1, w);
    request.Height = run.IntParam(2, h);
    // Unset values fall back to the current size and method 1. Method and kernel are clamped to
    // their field ranges.
    request.Method = TResizeMethod(std::clamp(run.IntParam(3, 1), 1, 5) - 1);
    request.Kernel = std::clamp(run.IntParam(4, 3), 2, 6);
    request.ClampMax = run.Param(5, 0) > 0.5;
    // Whether the request counts as binning is decided from the old size, before the image
    // changes.
    const bool binning = ResizeIsBinning(w, h, request);
    {
      TStepSource src(run);
      if (!ResizeImage(*src, img, request, Reporter(run))) return TOpResult::Failed;
    }
    // Scales for marked points: for example 1000 to 500 pixels gives 0.5.
    const double sx = double(request.Width) / w, sy = double(request.Height) / h;
    const auto binned = [](double& x, double& y) { BinnedPosition(2, x, y); };
    run.Doc.MoveMarks(
        [&](TAnnotationList& a) {
          // A binning-like resize maps the annotations as a 2× binning with font scale 0.5.
          // Otherwise they are scaled with the row and column factors.
          if (binning)
            a.MapPositions(binned, true, 0.5);
          else
            a.Scale(sy, sx);
        },
        [&](double& x, double& y) {
          if (binning) {
            binned(x, y);
          } else {
            x *= sx;
            y *= sy;
          }
        });
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// Code 74: p1 the factor (1 for 1.5 × 1.5, else 2..8), p2 average (0/1).
void RegisterBinning(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocBinning;
  op.Flags = kOpMovesPixels;
  op.Dedicated = true;
  op.Duplicate = TDuplicateOption::ResizeBinning;
  // Factor field 1..8. BinningFactor turns the stored value into the factor, and an unset value
  // reads as 2.
  op.Fields = {Whole("Binning ?", 2, 1, 8), Flag("Average", 0)};
  op.Check = [](const TIPFilter& step, const TAImage& img) -> std::string {
    int32_t w2, h2;
    // Check computes the binned size and refuses it if it is not accepted.
    BinnedSize(img.Width(), img.Height(), BinningFactor(P(step, 1, 2)), w2, h2);
    return SizeCheck(w2, h2);
  };
  op.Run = [](TFilterRun& run) {
    TAImage& img = run.Image();
    const int32_t factor = BinningFactor(run.Param(1, 2));
    const bool average = run.Param(2, 0) > 0.5;
    {
      TStepSource src(run);
      if (!BinImage(*src, img, factor, average, Reporter(run))) return TOpResult::Failed;
    }
    // f is the linear scale of the binning, used for the view range, the header's pixel size and
    // the annotation font.
    const double f = BinningScale(factor);
    // A sum keeps the look of the display when the view range grows with the block area.
    if (!average)
      SetVisualization(img, img.Visu.TransferType, img.Visu.High * f * f, img.Visu.Low * f * f);
    img.Header.ScalePixelSize(f);
    // The annotations follow the pixels, block centres and all.
    const auto binned = [factor](double& x, double& y) { BinnedPosition(factor, x, y); };
    // Text shrinks by 1/f together with the image.
    MapMarks(run, binned, true, 1 / f);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// ---------------------------------------------------------------------------- crop, border

// Code 75: corners (p1, p2) and (p3, p4); parts outside the image get the outside value.
void RegisterCrop(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocCrop;
  op.Flags = kOpMovesPixels;
  op.Dedicated = true;
  op.Duplicate = TDuplicateOption::Crop;
  op.Fields = {Whole("X1", 0, -1e9, 1e9), Whole("Y1", 0, -1e9, 1e9), Whole("X2", 0, -1e9, 1e9),
               Whole("Y2", 0, -1e9, 1e9)};
  op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
    if (!doc) return;
    const TPixelRect r = doc->SelectionOrMaskBounds();
    d.Fields[0].Default = r.Left;
    d.Fields[1].Default = r.Bottom;
    d.Fields[2].Default = r.Right;
    d.Fields[3].Default = r.Top;
  };
  op.Check = [](const TIPFilter& step, const TAImage&) -> std::string {
    // The size counts both corners in either order: X1 = 10 and X2 = 19 give a width of 10.
    const int64_t w = std::llabs(Round64(P(step, 3, 0)) - Round64(P(step, 1, 0))) + 1;
    const int64_t h = std::llabs(Round64(P(step, 4, 0)) - Round64(P(step, 2, 0))) + 1;
    return SizeCheck(w, h);
  };
  op.Run = [](TFilterRun& run) {
    int32_t x1 = run.IntParam(1, 0), y1 = run.IntParam(2, 0);
    int32_t x2 = run.IntParam(3, 0), y2 = run.IntParam(4, 0);
    // The corners are ordered before the crop, so any two opposite corners work.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    CropWithMarks(run, x1, y1, x2, y2);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// Code 96: margins p1 left, p2 right, p3 top, p4 bottom, p5 the value, p6 the mode
// (0 cut, 1 add, 2 overwrite; unset: overwrite).
void RegisterBorder(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocBorder;
  op.Dedicated = true;
  op.Fields = {Whole("Left", 0, 0, 30000),
               Whole("Right", 0, 0, 30000),
               Whole("Top", 0, 0, 30000),
               Whole("Bottom", 0, 0, 30000),
               TParamField{"ADU", "", 0, 1, -1e20, 1e20, true},
               Whole("Mode", 2, 0, 2)};
  // Cut (mode 0) subtracts the margins; add and overwrite add them. With width 100, left 10 and
  // right 5, cut gives 85 and add gives 115.
  auto newSize = [](const TIPFilter& step, const TAImage& img, int64_t& w, int64_t& h) {
    const int64_t sign = Round(P(step, 6, 2)) == 0 ? -1 : 1;
    w = img.Width() + sign * (Round64(P(step, 1, 0)) + Round64(P(step, 2, 0)));
    h = img.Height() + sign * (Round64(P(step, 3, 0)) + Round64(P(step, 4, 0)));
  };
  op.Check = [newSize](const TIPFilter& step, const TAImage& img) -> std::string {
    // Overwrite keeps the size, so it is not checked. An unset mode reads as 2.
    if (Round(P(step, 6, 2)) == 2) return {};
    int64_t w, h;
    newSize(step, img, w, h);
    return SizeCheck(w, h);
  };
  op.Run = [](TFilterRun& run) {
    TAImage& img = run.Image();
    const int32_t w = img.Width(), h = img.Height();
    const int32_t l = run.IntParam(1, 0), r = run.IntParam(2, 0);
    const int32_t t = run.IntParam(3, 0), b = run.IntParam(4, 0);
    const int32_t mode = std::clamp(run.IntParam(6, 2), 0, 2);
    if (mode == 2) {
      // Overwriting keeps the size: a change of values like any other, restricted by the
      // mask and stopped by the user.
      const float v = float(run.Param(5, 0));
      return StepResult(run.ProcessPlanes([&](const TRowJob& j) {
        const float* s = j.Source.RowPointer(0, j.Row);
        float* d = j.Target.RowPointer(0, j.Row);
        // Rows below b or above h − t − 1 are entirely border. With h = 100 and t = 10, rows
        // 90..99 form the top margin. In other rows, columns left of l or right of w − r − 1 are
        // border.
        const bool all = j.Row < b || j.Row > h - t - 1;
        for (int32_t x = j.Left; x <= j.Right; ++x) d[x] = all || x < l || x > w - r - 1 ? v : s[x];
      }));
    }
    // Add places the source with its lower-left corner at (L, B); cut removes the margins.
    const int32_t sx = mode == 1 ? -l : l, sy = mode == 1 ? -b : b;
    const int32_t ex = mode == 1 ? w + r - 1 : w - r - 1, ey = mode == 1 ? h + t - 1 : h - t - 1;
    CropWithMarks(run, sx, sy, ex, ey);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

// Code 105: the SIP distortion of the solution removed from the pixels.
void RegisterDistortion(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocCorrectDistortions;
  op.Flags = kOpMovesPixels;
  op.Run = [](TFilterRun& run) {
    TAImage& img = run.Image();
    // Without a solution with SIP terms the step succeeds and leaves the image unchanged.
    if (!img.HasWcs || !img.Wcs.HasSIP) return TOpResult::Done;  // left unchanged
    TStepSource src(run);
    // The corrected pixels are resampled from the source into the image. The boolean result
    // becomes the step result.
    return StepResult(CorrectDistortionImage(*src, img, Reporter(run)));
  };
  op.MenuGroup = TMenuGroup::Geometry;
  registry.Register(std::move(op));
}

}  // namespace

void RegisterTransformOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocFlipHorizontal;
    op.Flags = kOpMovesPixels;
    op.Dedicated = true;
    op.Run = [](TFilterRun& run) {
      TAImage& img = run.Image();
      // A horizontal flip in place: the image, and the mask when it has storage, are mirrored, and
      // a mark at x moves to w − 1 − x.
      FlipWithMask(img, true, false);
      const int32_t w = img.Width();
      run.Doc.MoveMarks([&](TAnnotationList& a) { a.FlipHorizontal(w); },
                        [&](double& x, double&) { x = w - 1 - x; });
      return Turned(run, TOpResult::Done);
    };
    op.MenuGroup = TMenuGroup::Geometry;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocFlipVertical;
    op.Flags = kOpMovesPixels;
    op.Dedicated = true;
    op.Run = [](TFilterRun& run) {
      TAImage& img = run.Image();
      // A vertical flip in place: a mark at y moves to h − 1 − y.
      FlipWithMask(img, false, true);
      const int32_t h = img.Height();
      run.Doc.MoveMarks([&](TAnnotationList& a) { a.FlipVertical(h); },
                        [&](double&, double& y) { y = h - 1 - y; });
      return Turned(run, TOpResult::Done);
    };
    op.MenuGroup = TMenuGroup::Geometry;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocSwapRows;
    op.Flags = kOpMergeAfter;
    op.Run = [](TFilterRun& run) {
      // Swaps the field rows in place; no marks are moved.
      run.Image().SwapFieldRows();
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Geometry;
    registry.Register(std::move(op));
  }
  // One collapse operation for each combination of axis and statistic.
  for (int32_t code : {ocBinningXAverage, ocBinningYAverage, ocBinningXMedian, ocBinningYMedian})
    RegisterCollapse(registry, code);
  {
    TFilterOperation op;
    op.Code = ocShift;
    op.Flags = kOpMergeAfter;
    op.Fields = {TParamField{" Delta X , Delta Y ? ", "", 0, 1, -29999, 29999, true},
                 TParamField{" Delta X , Delta Y ? ", "", 0, 1, -29999, 29999, true}};
    op.Check = [](const TIPFilter& step, const TAImage& img) -> std::string {
      const double dx = step.HasParam(1) ? step.GetParam(1) : 0;
      const double dy = step.HasParam(2) ? step.GetParam(2) : 0;
      // A shift larger than the width − 1 or height − 1 is refused, and the text shows both
      // values.
      if (std::fabs(dx) > img.Width() - 1 || std::fabs(dy) > img.Height() - 1)
        return Tr("shift beyond the image") + " (" + FormatG(dx, 15) + ", " + FormatG(dy, 15) + ")";
      return {};
    };
    op.Run = [](TFilterRun& run) {
      TAImage& img = run.Image();
      const double dx = run.Param(1, 0), dy = run.Param(2, 0);
      // Every target plane is shifted in place by (dx, dy).
      for (int32_t p = 0; p < run.PlaneCount(); ++p) run.TargetPlane(p).Shift(dx, dy, false);
      // The reference pixel moves with the content.
      if (img.HasWcs) img.Wcs.CropWCS(-dx, -dy);
      // After the change to the solution, DropStaleWcsCards is called on the image.
      img.DropStaleWcsCards();
      const auto shift = [dx, dy](double& x, double& y) {
        x += dx;
        y += dy;
      };
      MapMarks(run, shift, true);
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Geometry;
    registry.Register(std::move(op));
  }
  RegisterRotate(registry);
  RegisterFill(registry);
  RegisterResize(registry);
  RegisterBinning(registry);
  RegisterCrop(registry);
  RegisterBorder(registry);
  RegisterDistortion(registry);
  {
    TFilterOperation op;
    op.Code = ocFlip;
    op.Flags = kOpMovesPixels;
    op.Dedicated = true;  // "Flip ..." has its own dialog
    op.Fields = {Flag("Horizontal", 1), Flag("Vertical", 0),   Flag("Image", 1),
                 Flag("Mask", 1),       Flag("Astrometry", 1), Flag("Stars", 0)};
    op.Run = [](TFilterRun& run) {
      // Unset switches read as 0, except the image switch, which reads as 1.
      const bool h = run.Param(1, 0) > 0.5, v = run.Param(2, 0) > 0.5;
      const bool image = run.Param(3, 1) > 0.5, mask = run.Param(4, 0) > 0.5;
      const bool wcs = run.Param(5, 0) > 0.5;
      const bool stars = run.Param(6, 0) > 0.5;
      // The document flips the chosen parts itself. A flipped mask that has storage is then marked
      // changed.
      run.Doc.Flip(h, v, wcs, mask, image, stars);
      if (mask && run.Image().Mask->HasStorage()) run.Image().Mask->MarkChanged();
      // Only the sky or the mask flipped: the pixels, and the selection on them, stay.
      return image && (h || v) ? Turned(run, TOpResult::Done) : TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Geometry;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
