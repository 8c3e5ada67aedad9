/*
 * Carries out the star keys, point clicks, rectangle drags, annotation snapping and star marks on
 * a TAstroDocument, and leaves all measuring to the document's MeasureAt and MeasureStarAt. The
 * key handlers pick a row, make it current through Stars.SetCurrent and then call Announce so the
 * views and the star list redraw. Point clicks and drags change only the document's marked points.
 * kSameStar is the one test for whether a measured centroid is a star already in the list; both
 * AddStarAt and ClickPoint use it.
 */
#include "logic/StarNavigation.h"

#include <algorithm>
#include <cmath>

#include "annotate/uAnnotate.h"
#include "base/OrluMath.h"
#include "document/uAstroDoc.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

// The list's own rule for "the same star": centroids within 2.2 pixels in X and Y.
constexpr double kSameStar = 2.2;

// Redraws the image views and then the star list after the list or its current row has changed.
void Announce(TAstroDocument& doc) {
  doc.RefreshViews();
  doc.RefreshStars();
}

// Measures (x, y) into the stars. The document's measuring toggles, so a star that is
// already there would be taken back: that one becomes current instead. Returns whether a
// star was added; current receives the row of the star at (x, y) (-1 when none).
bool AddStarAt(TAstroDocument& doc, int32_t x, int32_t y, int32_t& current) {
  current = -1;
  // MeasureAt works on the document without changing the list, so the recentred centroid can be
  // compared with the stars already there before anything is added.
  const std::optional<TStarItem> m = doc.MeasureAt(x, y, true);
  if (!m) return false;
  // FindNearCentroid takes the tolerance, then Y, then X (Yc before Xc), the same order ClickPoint
  // uses.
  const int32_t there = doc.Stars.FindNearCentroid(kSameStar, m->Yc, m->Xc);
  if (there >= 0) {
    current = there;
    return false;
  }
  // Only now is the star really measured in. It lands at the end of the list, hence the row
  // ItemCount() - 1.
  if (!doc.MeasureStarAt(x, y, true)) return false;
  current = doc.Stars.ItemCount() - 1;
  return true;
}

}  // namespace

int32_t CurrentStarIndex(const TStarList& list) {
  for (int32_t i = 0; i < list.ItemCount(); ++i)
    if (list.Item(i)->Current) return i;
  return -1;
}

int32_t StarEnter(TAstroDocument& doc, int32_t mouseX, int32_t mouseY) {
  // current keeps the last row seen over all points, whether added or already present. When no
  // point yields a row, the current star stays as it was and nothing is announced.
  int32_t added = 0, current = -1;
  const std::vector<TPoint32> points = doc.MarkedPoints();
  if (!points.empty()) {
    for (const TPoint32& p : points) {
      int32_t at = -1;
      if (AddStarAt(doc, p.X, p.Y, at)) ++added;
      if (at >= 0) current = at;
    }
    // The points are cleared even when none of them measured into a star.
    doc.ClearPoints();
  } else if (AddStarAt(doc, mouseX, mouseY, current)) {
    ++added;
  }
  if (current >= 0) {
    doc.Stars.SetCurrent(current);
    Announce(doc);
  }
  return added;
}

bool StarDeleteLast(TAstroDocument& doc) {
  if (doc.Stars.ItemCount() == 0) return false;
  doc.Stars.Delete(doc.Stars.ItemCount() - 1);
  Announce(doc);
  return true;
}

bool StarStep(TAstroDocument& doc, int32_t step) {
  const int32_t n = doc.Stars.ItemCount();
  if (n == 0) return false;
  const int32_t cur = CurrentStarIndex(doc.Stars);
  int32_t next;
  if (cur < 0)
    next = step > 0 ? 0 : n - 1;
  else
    next = ((cur + step) % n + n) % n;
  doc.Stars.SetCurrent(next);
  Announce(doc);
  return true;
}

bool StarBrightest(TAstroDocument& doc) {
  int32_t best = -1;
  for (int32_t i = 0; i < doc.Stars.ItemCount(); ++i) {
    const double f = doc.Stars.Item(i)->Flux;
    // A NaN or infinite flux never becomes best. Ties keep the earlier row because the comparison
    // is strict.
    if (std::isfinite(f) && (best < 0 || f > doc.Stars.Item(best)->Flux)) best = i;
  }
  if (best < 0) return false;
  doc.Stars.SetCurrent(best);
  Announce(doc);
  return true;
}

std::optional<std::pair<double, double>> StarSnapPoint(const TAstroDocument& doc, double cx,
                                                       double cy) {
  // With stars in the list the nearest centroid wins however far away it is; only an empty list
  // falls back to measuring at the pixel.
  if (doc.Stars.ItemCount() > 0) {
    const TStarItem* best = nullptr;
    double bestD2 = 0;
    for (const TStarItem& s : doc.Stars.Items()) {
      const double dx = s.Xc - cx, dy = s.Yc - cy, d2 = dx * dx + dy * dy;
      // A non-finite distance, such as one from a NaN centroid, is skipped. When every distance is
      // non-finite, no point is returned.
      if (std::isfinite(d2) && (!best || d2 < bestD2)) best = &s, bestD2 = d2;
    }
    if (best) return std::make_pair(double(best->Xc), double(best->Yc));
    return std::nullopt;
  }
  int32_t x = 0, y = 0;
  if (!TryRound(cx, x) || !TryRound(cy, y)) return std::nullopt;
  const std::optional<TStarItem> m = doc.MeasureAt(x, y, true);
  if (!m) return std::nullopt;
  return std::make_pair(double(m->Xc), double(m->Yc));
}

bool SnapAnnotationToStar(TAstroDocument& doc) {
  TAnnotation* a = doc.Annotations.Current();
  if (!a) return false;
  const auto p = StarSnapPoint(doc, a->CentreX(), a->CentreY());
  int32_t x = 0, y = 0;
  if (!p || !TryRound(p->first, x) || !TryRound(p->second, y)) return false;
  // A centre that is already in place counts as success, but Modified is not set and nothing
  // redraws.
  if (x == a->CentreX() && y == a->CentreY()) return true;
  a->CentreOn(x, y);
  doc.Annotations.Modified = true;
  doc.RefreshViews();
  return true;
}

TPointClick ClickPoint(TAstroDocument& doc, int32_t x, int32_t y, bool shift,
                       int64_t msSinceActivation) {
  const TStarList& points = doc.Points();
  // A hit on the point's own pixel (within 2) is tried first, then on its centroid. FindNear takes
  // (x, y) while FindNearCentroid takes (y, x).
  int32_t hit = points.FindNear(x, y, 2);
  if (hit < 0) hit = points.FindNearCentroid(kSameStar, y, x);
  if (hit >= 0) {
    doc.RemovePoint(hit);
    return TPointClick::Removed;
  }
  // Shift clears only when no point was hit, so a Shift-click on a point still removes just that
  // one.
  if (shift) {
    doc.ClearPoints();
    return TPointClick::Cleared;
  }
  // The activation guard and the bounds check apply only to marking, not to removing or clearing.
  if (msSinceActivation < kActivationGuardMs) return TPointClick::Ignored;
  if (x < 0 || y < 0 || x >= doc.Width() || y >= doc.Height()) return TPointClick::Ignored;
  doc.MarkPoint(x, y);
  return TPointClick::Marked;
}

TRectWithPoints RectDragWithPoints(TAstroDocument& doc, const TPixelRect& r,
                                   double largestDistance, double endDistance) {
  // Written as a negation so that a NaN distance also gives Nothing. Small drags return before any
  // star is scanned.
  if (!(largestDistance > 10 && endDistance > 3)) return TRectWithPoints::Nothing;
  std::vector<TPoint32> inside;
  for (int32_t i = 0; i < doc.Stars.ItemCount(); ++i) {
    int32_t x = 0, y = 0;
    // r is tested inclusive on every side, with Bottom as the lower and Top as the upper Y. A star
    // whose IntegerPosition fails is left out.
    if (doc.Stars.IntegerPosition(i, x, y) && x >= r.Left && x <= r.Right && y >= r.Bottom &&
        y <= r.Top)
      inside.push_back({x, y});
  }
  if (inside.empty()) {
    // The stricter 20 and 5 thresholds apply only to clearing.
    if (!(largestDistance > 20 && endDistance > 5)) return TRectWithPoints::Nothing;
    doc.ClearPoints();
    return TRectWithPoints::PointsCleared;
  }
  // The stars' integer positions replace every earlier point.
  doc.ClearPoints();
  for (const TPoint32& p : inside) doc.MarkPoint(p.X, p.Y);
  return TRectWithPoints::PointsFromStars;
}

std::vector<TStarMark> StarMarks(const TAstroDocument& doc, int32_t zoomCode,
                                 const TStarOptions& options) {
  std::vector<TStarMark> out;
  if (!options.ShowMarks) return out;
  // A zoom code above 0 counts as zoomed in. With DrawRingsOnlyZoomed off, rings show at every
  // zoom.
  const bool rings = !options.DrawRingsOnlyZoomed || zoomCode > 0;
  out.reserve(size_t(doc.Stars.ItemCount()));
  for (const TStarItem& s : doc.Stars.Items()) {
    // A star without a finite centroid gets no mark, so out can be shorter than the list.
    if (!std::isfinite(s.Xc) || !std::isfinite(s.Yc)) continue;
    TStarMark m;
    m.X = s.Xc;
    m.Y = s.Yc;
    // The drawn radius is half of s.Aperture but at least 1 pixel: Aperture 7 gives 3.5, Aperture
    // 1 gives 1.
    m.Aperture = std::max(1.0, s.Aperture / 2.0);
    const double inner = s.Aperture / 2 + s.Gap;  // the measurement's integer radii
    // Inner and Outer stay 0 (not drawn) when rings are off. Outer adds at least 1 pixel: Aperture
    // 8, Gap 2 and BkgWidth 0 give Inner 6 and Outer 7.
    if (rings && options.DrawR2) m.Inner = inner;
    if (rings && options.DrawR3) m.Outer = inner + std::max<int32_t>(s.BkgWidth, 1);
    // The window working on one kind of references takes the other kind's colour away.
    if (s.RefAstrometric && !doc.PhotometryOpen)
      m.Kind = TStarMarkKind::Astrometric;
    else if (s.RefPhotometric && !doc.AstrometryOpen)
      m.Kind = TStarMarkKind::Photometric;
    // A star flagged both ways shows as astrometric unless the photometry window is open. It then
    // shows as photometric unless the astrometry window is open too, in which case it stays Plain.
    m.Current = s.Current;
    out.push_back(m);
  }
  return out;
}

}  // namespace orlu
