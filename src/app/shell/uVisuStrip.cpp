/*
 * Paints the visualization manager's surface and passes it the strip's mouse input. Each mouse
 * handler and the resize handler first call Follow, so the manager is bound to the active image
 * window's image before it acts. Manager coordinates start kTop rows below the widget's top. A
 * double click that the manager accepts opens the palette file of the main window's palette menu.
 */
#include "shell/uVisuStrip.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "opwindows/fRange.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

namespace orlu {

TVisuStrip::TVisuStrip(TFormMain* main) : QWidget(main), Main_(main) {
  setObjectName("VisuStrip");
  setMinimumHeight(60);
  // The ramp is 8 pixels wide; the handles reach across the whole strip.
  setFixedWidth(28);
  // The button colour's RGB with the alpha forced to opaque, so the manager's drawing matches the
  // fill in paintEvent.
  Manager_.FaceColour = 0xFF000000u | (palette().color(QPalette::Button).rgb() & 0xFFFFFFu);
}

QSize TVisuStrip::sizeHint() const { return QSize(28, 400); }

void TVisuStrip::Follow() {
  TFormChild* c = Main_->ActiveChild();
  TAImage* image = c ? &c->Document().Image() : nullptr;
  // Another image, or none, rebinds the manager. For the same image the palette is copied again
  // and redrawn, so palette changes made elsewhere show up.
  if (image != Manager_.Image()) {
    Manager_.SetImage(image);
  } else if (image) {
    // Same image: a drag in progress keeps its handle.
    Manager_.Palette.CopyFrom(image->Visu.Palette);
    Manager_.Draw();
  }
  update();
}

int TVisuStrip::HandleRow(bool high) const {
  const TFormChild* c = Main_->ActiveChild();
  const TAImage* image = c ? &c->Document().Image() : nullptr;
  // Also -1 while the manager still holds an image other than the active one, that is, until
  // Follow runs.
  if (image == nullptr || image != Manager_.Image()) return -1;
  return kTop + Manager_.HandleRow(high);
}

void TVisuStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  const TBgraBitmap& s = Manager_.Surface;
  if (s.Pixels() == nullptr) return;
  // The surface keeps its bottom row first.
  const QImage img(reinterpret_cast<const uchar*>(s.Pixels()), s.Width(), s.Height(),
                   qsizetype(s.Width()) * 4, QImage::Format_RGB32);
  p.drawImage(QPoint(0, kTop), img.mirrored(false, true));
}

void TVisuStrip::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Follow();
  Manager_.Resize(width(), height());
}

void TVisuStrip::mousePressEvent(QMouseEvent* e) {
  Follow();
  const QPoint pos = e->position().toPoint();
  // Widget row 10 is surface row 0.
  if (Manager_.MouseDown(pos.x(), pos.y() - kTop, e->button() == Qt::RightButton,
                         e->modifiers() & Qt::ControlModifier))
    update();
}

void TVisuStrip::mouseMoveEvent(QMouseEvent* e) {
  // A move with no handle being dragged does nothing.
  if (Manager_.Dragging() == 0) return;
  Follow();
  TFormChild* c = Main_->ActiveChild();
  // The document's views are refreshed only when the manager reports a change.
  if (Manager_.MouseMove(e->position().toPoint().y() - kTop) && c) c->Document().RefreshViews();
  update();
}

void TVisuStrip::mouseReleaseEvent(QMouseEvent*) {
  Follow();
  Manager_.MouseUp();
  update();
}

void TVisuStrip::mouseDoubleClickEvent(QMouseEvent* e) {
  Follow();
  const QPoint pos = e->position().toPoint();
  // Nothing happens when the manager refuses the click, or when the main window has no direct
  // child TPaletteMenu.
  if (!Manager_.DoubleClick(pos.x(), pos.y() - kTop)) return;
  if (auto* palettes = Main_->findChild<TPaletteMenu*>(QString(), Qt::FindDirectChildrenOnly))
    palettes->OpenFile();
}

}  // namespace orlu
