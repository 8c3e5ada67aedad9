// What the local zoom and the 3-D view share: a tool window that takes keys as its own and
// has a popup, and its picture panel, which remembers a drag's press, hands keys to the
// window, opens the popup on a right click or the menu key, and turns the wheel into a zoom
// or a contrast step of the document.
#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <string>

#include "toolwindows/uChildWindows.h"

namespace orlu {

class TInspectionWindow : public TChildWindow {
  Q_OBJECT

 public:
  using TChildWindow::TChildWindow;

  // A key of the window (also those an image window passes on); false when unknown.
  virtual bool HandleKey(int key, Qt::KeyboardModifiers mods) = 0;
  virtual void ShowPopup(QPoint panelPos) = 0;

  // Tests answer the question of "Palette" > "Open ..." (empty: cancelled).
  static inline std::function<std::string()> PaletteFileHook;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

class TInspectionPanel : public QWidget {
  Q_OBJECT

 public:
  TInspectionPanel(TInspectionWindow* owner, const char* name);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

  // A button went down at Press_ (Button_ set).
  virtual void Pressed() {}
  // The right button came up within 3 pixels of its press.
  virtual void RightClicked(QPoint pos) { Owner_->ShowPopup(pos); }
  // The wheel where the wheel rule zooms: in (away from the user) or out.
  virtual void WheelZoom(bool in) = 0;

  TInspectionWindow* Owner_;
  QPoint Press_;
  Qt::MouseButton Button_ = Qt::NoButton;
};

}  // namespace orlu
