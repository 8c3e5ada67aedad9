/*
 * Maps annotations from image coordinates, where rows count upward, into a zoomed and scrolled
 * view picture. ZoomedStart gives the first zoomed pixel of image pixel n. MapAxis turns a
 * coordinate pair into either the outer edges of the spanned pixels or their centres.
 * MapAnnotationToView flips, zooms and shifts the coordinates and scales the font.
 * MapAnnotationsToView copies only the annotations that could reach into the picture, expands
 * label text when params are given, and reports whether any were kept.
 */
#include "logic/AnnotationView.h"

#include <algorithm>
#include <cmath>

#include "logic/ZoomMath.h"
#include "annotate/uAnnotate.h"
#include "base/OrluMath.h"

namespace orlu {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  // This is floor division: FloorDiv(-7, 2) is -4, where C++ '/' gives -3.
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int32_t ClampCoordinate(int64_t v) {
  // The int64 results are clamped back into the ±kAnnMaxCoordinate range before being stored as
  // int32.
  return int32_t(std::clamp<int64_t>(v, -kAnnMaxCoordinate, kAnnMaxCoordinate));
}

// Corner pair of one axis in zoomed pixels: outer edges of the spanned pixels, or centres.
void MapAxis(int32_t& v1, int32_t& v2, int32_t numerator, bool centres) {
  auto centre = [&](int64_t n) {
    // At zoom 2 (numerator 2 × kZoomDenominator), pixel 3 spans zoomed pixels 6 .. 7, so its
    // centre is FloorDiv(6 + 8 - 1, 2) = 6.
    return FloorDiv(ZoomedStart(n, numerator) + ZoomedStart(n + 1, numerator) - 1, 2);
  };
  if (centres) {
    v1 = ClampCoordinate(centre(v1));
    v2 = ClampCoordinate(centre(v2));
    return;
  }
  const bool ascending = v1 <= v2;
  const int64_t lo = std::min(v1, v2), hi = std::max(v1, v2);
  const int64_t a = ZoomedStart(lo, numerator);
  // b is at least a, so a pixel that zooms to zero width still covers one zoomed pixel. At zoom 2,
  // the span 3 .. 5 maps to 6 .. 11.
  const int64_t b = std::max(a, ZoomedStart(hi + 1, numerator) - 1);
  // The coordinates are written back in their original order, so a descending pair stays
  // descending.
  v1 = ClampCoordinate(ascending ? a : b);
  v2 = ClampCoordinate(ascending ? b : a);
}

}  // namespace

int64_t ZoomedStart(int64_t n, int32_t numerator) {
  if (numerator <= 0) return 0;
  // Computes ceil(n × numerator / kZoomDenominator) through negated floor division. At half zoom,
  // pixel 3 starts at ceil(1.5) = 2. A non-positive numerator yields 0 for every n.
  return -FloorDiv(-n * numerator, kZoomDenominator);
}

void MapAnnotationToView(TAnnotation& a, const TViewMapping& m) {
  // Arrows, rulers and points sit on pixel centres; every other kind spans whole pixels.
  const bool centres = a.Kind == akArrow || a.Kind == akRuler || a.Kind == akPoint;
  // Image rows count upward and zoomed rows downward: flip first, then zoom.
  int32_t y1 = ClampCoordinate(int64_t(m.ImageHeight) - 1 - a.Y1);
  int32_t y2 = ClampCoordinate(int64_t(m.ImageHeight) - 1 - a.Y2);
  MapAxis(a.X1, a.X2, m.Numerator, centres);
  MapAxis(y1, y2, m.Numerator, centres);
  a.X1 = ClampCoordinate(int64_t(a.X1) - m.Left);
  a.X2 = ClampCoordinate(int64_t(a.X2) - m.Left);
  // Zoomed row r is picture row Height - 1 - (r - Top) counted upward.
  a.Y1 = ClampCoordinate(int64_t(m.Height) - 1 - (int64_t(y1) - m.Top));
  a.Y2 = ClampCoordinate(int64_t(m.Height) - 1 - (int64_t(y2) - m.Top));
  const double s = double(m.Numerator) / kZoomDenominator;
  // The font scales with the zoom and is held between 1 and kAnnMaxFontSize.
  a.FontSize = std::clamp(Round(a.FontSize * s), 1, kAnnMaxFontSize);
}

bool MapAnnotationsToView(const TAnnotationList& source, const TViewMapping& m,
                          TAnnotationList& out, const TAnnParams* params) {
  out.Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TAnnotation& a = source[i];
    // Labels lie beside the figure: keep whatever could reach into the picture with them.
    const double s = double(m.Numerator) / kZoomDenominator;
    // Points are converted to pixels at 96 per 72.
    const double fontPx = a.FontSize * s * 96.0 / 72.0;
    const double margin =
        32 + 4.0 * a.Width + fontPx * (4 + std::min<double>(double(a.Text.size()) + 80, 1e6));
    const double left = double(ZoomedStart(std::min(a.X1, a.X2), m.Numerator)) - m.Left;
    const double right = double(ZoomedStart(int64_t(std::max(a.X1, a.X2)) + 1, m.Numerator)) - m.Left;
    const double top =
        double(ZoomedStart(int64_t(m.ImageHeight) - 1 - std::max(a.Y1, a.Y2), m.Numerator)) - m.Top;
    const double bottom =
        double(ZoomedStart(int64_t(m.ImageHeight) - std::min(a.Y1, a.Y2), m.Numerator)) - m.Top;
    // Annotations whose edges lie more than the margin outside the picture are not copied.
    if (right < -margin || left > m.Width + margin || bottom < -margin || top > m.Height + margin)
      continue;
    TAnnotation& copy = out.AddCopy(a);
    // Text is expanded from the source only when params are given, the label has a position before
    // tpNone, and the text is not empty.
    if (params && copy.TextPos < tpNone && !copy.Text.empty())
      copy.Text = ExpandAnnotationText(a.Text, a, *params);
    MapAnnotationToView(copy, m);
  }
  // Returns false when no annotation was kept, including for an empty source.
  return !out.IsEmpty();
}

}  // namespace orlu
