/*
 * Draws the measured stars over an image panel and builds the star cursor. PaintStarMarks takes
 * its marks from StarMarks, scales each radius by the panel's zoom and skips marks wholly outside
 * the viewport. StarCursor paints its pixmap once, on the first call, and keeps it.
 */
#include "shell/uStarMarks.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "logic/StarNavigation.h"
#include "logic/ZoomMath.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/uDragger.h"

namespace orlu {

namespace {

QColor KindColour(TStarMarkKind kind) {
  switch (kind) {
    case TStarMarkKind::Astrometric: return QColor(0, 200, 255);
    case TStarMarkKind::Photometric: return QColor(255, 80, 255);
    default: return QColor(60, 230, 60);
  }
}

}  // namespace

void PaintStarMarks(QPainter& p, const TImagePanel& panel, const TAstroDocument& doc) {
  const std::vector<TStarMark> marks = StarMarks(doc, panel.Code(), Options().Star);
  if (marks.empty()) return;
  const double s = ZoomScale(panel.Code());
  // Grown by 2 pixels so that rings just past the edge, with their pen width, are still drawn.
  const QRectF view = QRectF(panel.viewport()->rect()).adjusted(-2, -2, 2, 2);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  for (const TStarMark& m : marks) {
    const QPointF c = ImageToPanel(panel, m.X + 0.5, m.Y - 0.5);
    // At least a few screen pixels, so that a star stays visible far zoomed out.
    const double r = std::max(3.0, m.Aperture * s);
    // Aperture 4, Inner 8, Outer 12 at scale 0.5 give r = max(3, 2) = 3 and reach 6, so a 12-pixel
    // box around c decides the culling.
    const double reach = std::max({r, m.Inner * s, m.Outer * s});
    if (!view.intersects(QRectF(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach))) continue;
    // The current star is red with a thicker pen and a second circle 3 pixels outside.
    const QColor colour = m.Current ? QColor(255, 40, 40) : KindColour(m.Kind);
    p.setPen(QPen(colour, m.Current ? 2.0 : 1.0));
    p.drawEllipse(c, r, r);
    if (m.Current) p.drawEllipse(c, r + 3, r + 3);
    p.setPen(QPen(colour, 1.0, Qt::DotLine));
    // The rings are not kept at 3 pixels minimum like the aperture circle, and are skipped when
    // their radius is not positive.
    if (m.Inner > 0) p.drawEllipse(c, m.Inner * s, m.Inner * s);
    if (m.Outer > 0) p.drawEllipse(c, m.Outer * s, m.Outer * s);
  }
  p.restore();
}

const QCursor& StarCursor() {
  static const QCursor cursor = [] {
    // A five-pointed star outlined in black and white, its hot spot in the middle.
    QPixmap pix(21, 21);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
      // Ten vertices 36 degrees apart, starting straight up, alternate between radius 9.5 and 3.8
      // around the pixmap's centre 10.5.
      const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
      const double r = i % 2 ? 3.8 : 9.5;
      const QPointF q(10.5 + r * std::cos(a), 10.5 + r * std::sin(a));
      if (i == 0)
        star.moveTo(q);
      else
        star.lineTo(q);
    }
    star.closeSubpath();
    // A wide black stroke under a thin white one keeps the outline visible on dark and light
    // images alike.
    p.setPen(QPen(Qt::black, 2.5));
    p.drawPath(star);
    p.setPen(QPen(Qt::white, 1.0));
    p.drawPath(star);
    p.end();
    return QCursor(pix, 10, 10);
  }();
  return cursor;
}

}  // namespace orlu
