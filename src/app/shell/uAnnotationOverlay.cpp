/*
 * Draws an image window's rendered picture with the document's annotations and marks on top, at
 * screen resolution. Paint maps the annotations into picture coordinates and checks whether marks
 * are wanted. It then copies the picture bands into a reused scratch image and wraps that image as
 * a bottom-up surface for the annotation and mark drawers. Finally it draws the scratch at the
 * window position.
 */
#include "shell/uAnnotationOverlay.h"

#include <QPainter>

#include "logic/ViewRender.h"
#include "logic/ZoomMath.h"
#include "document/uAstroDoc.h"
#include "shell/uQtTextPainter.h"

namespace orlu {

// Each band is wrapped as a 32-bit image of stride width*4, with no copy, and drawn BandTop(i)
// rows below topLeft.
void DrawPicture(QPainter& p, QPoint topLeft, const TViewPicture& pic) {
  for (int32_t i = 0; i < pic.BandCount(); ++i) {
    const TBgraBitmap& b = pic.Band(i);
    const QImage img(reinterpret_cast<const uchar*>(b.Pixels()), b.Width(), b.Height(),
                     qsizetype(b.Width()) * 4, QImage::Format_RGB32);
    p.drawImage(topLeft + QPoint(0, pic.BandTop(i)), img);
  }
}

bool TAnnotationOverlay::Wanted(const TAstroDocument& doc, const TMarkSettings* marks) {
  return (AnnotationsShown() && !doc.Annotations.IsEmpty()) ||
         (marks && MarksWanted(doc.Image(), Solved(doc), *marks));
}

bool TAnnotationOverlay::Solved(const TAstroDocument& doc) { return doc.HasWcs() && doc.UseWcs; }

bool TAnnotationOverlay::Paint(QPainter& p, QPoint topLeft, const TViewPicture& pic,
                               const TAstroDocument& doc, const TViewMapping& m,
                               const TMarkSettings* marks) {
  if (pic.Width() <= 0 || pic.Height() <= 0) return false;
  const TAnnParams params = TAnnParams::ForImage(doc.Image(), doc.FileNamePart());
  const bool annotations = AnnotationsShown() && !doc.Annotations.IsEmpty() &&
                           MapAnnotationsToView(doc.Annotations, m, Mapped_, &params);
  const bool solved = Solved(doc);
  const bool drawMarks = marks && MarksWanted(doc.Image(), solved, *marks);
  if (!annotations && !drawMarks) return false;
  // The scratch image is made again only when the picture size changes; otherwise the Source copy
  // below overwrites all of its old content.
  if (Scratch_.size() != QSize(pic.Width(), pic.Height())) {
    Scratch_ = QImage(pic.Width(), pic.Height(), QImage::Format_RGB32);
    if (Scratch_.isNull()) return false;
  }
  {
    QPainter copy(&Scratch_);
    // Source mode replaces the scratch pixels instead of blending them, so nothing of the previous
    // paint shows through.
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    DrawPicture(copy, QPoint(0, 0), pic);
  }
  // The scratch rows run top-down: wrapped from its last row with a negative stride.
  TImg32 surface;
  surface.Wrap(Scratch_.scanLine(Scratch_.height() - 1), Scratch_.width(), Scratch_.height(),
               -std::ptrdiff_t(Scratch_.bytesPerLine()));
  TQtTextPainter painter;
  if (annotations) Mapped_.Draw(surface, params, painter);
  if (drawMarks)
    DrawMarks(surface, doc.Image(), solved, *marks,
              {double(m.Numerator) / kZoomDenominator, double(m.Left), double(m.Top)}, &painter);
  p.drawImage(topLeft, Scratch_);
  return true;
}

}  // namespace orlu
