// The visualization strip of the main window's side panel: the active image's palette as a
// ramp with the two handles of its view range, dragged with the mouse. The rules are the
// core's TVisuManager; this widget shows its surface and forwards the mouse.
#pragma once

#include <QWidget>

#include "visual/uVisuManager.h"

namespace orlu {

class TFormMain;

class TVisuStrip : public QWidget {
 public:
  explicit TVisuStrip(TFormMain* main);

  // Takes the active image window's image (none without one): its palette and range. Every
  // entry point calls it first, so the manager never holds an image that went away.
  void Follow();
  TVisuManager& Manager() { return Manager_; }
  // The surface's top row in widget coordinates.
  static constexpr int kTop = 10;
  // The widget row of the low or the high handle; -1 while the strip does not show the
  // active image.
  int HandleRow(bool high) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  TFormMain* Main_;
  TVisuManager Manager_;
};

}  // namespace orlu
