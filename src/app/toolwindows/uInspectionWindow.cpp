/*
 * Implements the key, mouse and wheel handling shared by inspection windows and their panels. Keys
 * go first to the window's HandleKey and reach the base handlers only when it returns false, so
 * the frame's Escape roll-up still works. The panel records each press for its subclass's Pressed,
 * turns a short right click into the popup, and routes the wheel either to the subclass's zoom or
 * to a contrast step on the bound document.
 */
#include "toolwindows/uInspectionWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>

#include "document/uAstroDoc.h"
#include "logic/DraggerLogic.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"
#include "visual/Visualization.h"

namespace orlu {

void TInspectionWindow::keyPressEvent(QKeyEvent* e) {
  if (!HandleKey(e->key(), e->modifiers())) TChildWindow::keyPressEvent(e);
}

TInspectionPanel::TInspectionPanel(TInspectionWindow* owner, const char* name)
    : QWidget(owner), Owner_(owner) {
  setObjectName(name);
  // StrongFocus lets the panel take keys from both clicks and tabbing, so keyPressEvent below can
  // forward them.
  setFocusPolicy(Qt::StrongFocus);
  // With opaque painting, Qt does not clear the background first, so a subclass's paintEvent has
  // to cover every pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(64, 48);
}

void TInspectionPanel::mousePressEvent(QMouseEvent* e) {
  Press_ = e->position().toPoint();
  Button_ = e->button();
  Pressed();
}

// A release counts as a click when it is within 3 pixels of the press on both axes: a move of (2,
// -3) opens the popup, but (4, 0) does not.
void TInspectionPanel::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint d = e->position().toPoint() - Press_;
  const Qt::MouseButton b = Button_;
  Button_ = Qt::NoButton;
  if (b == Qt::RightButton && std::abs(d.x()) <= 3 && std::abs(d.y()) <= 3) RightClicked(e->position().toPoint());
}

void TInspectionPanel::wheelEvent(QWheelEvent* e) {
  // Only the vertical delta is read, and only its sign matters; a purely horizontal wheel does
  // nothing and is not accepted.
  const int steps = e->angleDelta().y();
  if (steps == 0) return;
  const Qt::KeyboardModifiers m = e->modifiers();
  auto* main = qobject_cast<TFormMain*>(Owner_->parentWidget());
  const TWheelAction a = WheelAction(main && main->ZoomMode(), Options().Misc.ZoomWithCTRL,
                                     m & Qt::ControlModifier, m & Qt::ShiftModifier, m & Qt::AltModifier);
  if (a == TWheelAction::Zoom) {
    WheelZoom(steps > 0);
  } else if (TAstroDocument* doc = Owner_->Document()) {
    // With no document bound, a contrast wheel does nothing. A negative delta steps one way and a
    // positive delta the other, then every view of the document is refreshed.
    StepContrast(doc->Image(), steps < 0, m & Qt::ShiftModifier, m & Qt::ControlModifier);
    doc->RefreshViews();
  }
  e->accept();
}

void TInspectionPanel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Menu) {
    // The menu key has no mouse position, so the popup opens at a fixed point in the panel.
    Owner_->ShowPopup(QPoint(150, 50));
    return;
  }
  if (!Owner_->HandleKey(e->key(), e->modifiers())) QWidget::keyPressEvent(e);
}

}  // namespace orlu
