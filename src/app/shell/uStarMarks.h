// The measured stars over an image window: circles of the aperture, annulus rings,
// reference colours and the current star; the star cursor.
#pragma once

class QCursor;
class QPainter;

namespace orlu {

class TAstroDocument;
class TImagePanel;

// Draws the marks of doc's stars (logic/StarNavigation.h decides which) over the panel.
void PaintStarMarks(QPainter& p, const TImagePanel& panel, const TAstroDocument& doc);

// The cursor over a measured star.
const QCursor& StarCursor();

}  // namespace orlu
