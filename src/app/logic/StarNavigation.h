// The stars of an image window without Qt: the star keys (Enter, End, arrows, B), a click
// that marks a point, Shift+S that puts an annotation on a star, and what the window draws
// for each measured star. Every change goes through the document, which measures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "plane/ImaMask.h"
#include "stars/uStarList.h"

namespace orlu {

class TAstroDocument;
class TStarOptions;

// ---- keys ----

// Row of the current star in list, -1 when none is current.
int32_t CurrentStarIndex(const TStarList& list);

// Enter. With marked points: each point is measured (recentred) into the stars, unless a
// star already sits on it, and the points are cleared. Without points: the star under
// (mouseX, mouseY) is measured into the stars unless it is there already. The last star
// added, or the one already there, becomes current. Returns the stars added.
int32_t StarEnter(TAstroDocument& doc, int32_t mouseX, int32_t mouseY);
// End: deletes the last star of the list; false when the list is empty.
bool StarDeleteLast(TAstroDocument& doc);
// Arrows: the previous (step -1) or next (+1) star becomes current, wrapping around; with
// none current, the first (next) or the last (previous). False when there are no stars.
bool StarStep(TAstroDocument& doc, int32_t step);
// B: the brightest star (largest finite Flux) becomes current; false when there is none.
bool StarBrightest(TAstroDocument& doc);

// ---- Shift+S ----

// Where an annotation centred at (cx, cy) goes: the centroid of the nearest measured star,
// or without stars the centroid of the star measured (recentred) at that pixel. Nothing
// outside the image without stars.
std::optional<std::pair<double, double>> StarSnapPoint(const TAstroDocument& doc, double cx,
                                                       double cy);
// Moves the document's current annotation onto StarSnapPoint of its centre; false (nothing
// changed) without a current annotation or a place to go.
bool SnapAnnotationToStar(TAstroDocument& doc);

// ---- clicks ----

// Within this time after the window became active a click marks nothing: it was the click
// that activated the window.
inline constexpr int64_t kActivationGuardMs = 500;

enum class TPointClick : uint8_t { Removed, Cleared, Marked, Ignored };
// A left click in normal mode at pixel (x, y): a marked point there (its pixel within 2, or
// its centroid within 2.2 pixels) is removed; otherwise Shift clears every point; otherwise
// a new point is measured and marked, unless the click came within kActivationGuardMs of
// the window's activation.
TPointClick ClickPoint(TAstroDocument& doc, int32_t x, int32_t y, bool shift,
                       int64_t msSinceActivation);

// What a rectangle drag does while points are marked (outside mask mode).
enum class TRectWithPoints : uint8_t { PointsFromStars, PointsCleared, Nothing };
// A drag whose largest distance exceeds 10 screen pixels and whose ends lie more than 3
// apart makes the measured stars with their centroid inside r the points; when none lies
// inside, a drag beyond 20 pixels with ends more than 5 apart clears the points; anything
// else changes nothing (and makes no rectangle either).
TRectWithPoints RectDragWithPoints(TAstroDocument& doc, const TPixelRect& r,
                                   double largestDistance, double endDistance);

// ---- marks ----

enum class TStarMarkKind : uint8_t { Plain, Astrometric, Photometric };

// One measured star as the window draws it, in image coordinates (pixel centres at
// integers). Radii in image pixels; 0 means the ring is not drawn.
struct TStarMark {
  double X = 0, Y = 0;
  double Aperture = 0;  // the aperture's radius
  double Inner = 0;     // the background annulus, inner ring
  double Outer = 0;     // the background annulus, outer ring
  TStarMarkKind Kind = TStarMarkKind::Plain;
  bool Current = false;
};
// The marks of doc.Stars at a zoom code: none while option ShowMarks is off; the annulus
// rings as DrawR2 and DrawR3 ask, only above 100 % when DrawRingsOnlyZoomed; references in
// their kind, except photometric ones while the astrometric window works on the document
// and astrometric ones while the photometric window does.
std::vector<TStarMark> StarMarks(const TAstroDocument& doc, int32_t zoomCode,
                                 const TStarOptions& options);

}  // namespace orlu
