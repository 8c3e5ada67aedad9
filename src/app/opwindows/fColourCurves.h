// "Color curves": a live window with a tone curve and a data range for each of red, green and
// blue (green alone for a monochrome image). A curve's points are dragged with the mouse, "+"
// and "−" add and remove points; every change previews; OK keeps the result as one step.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "document/uAstroDoc.h"
#include "opwindows/fLiveWindow.h"
#include "processing/uFilMan.h"
#include "visu/ImaVisu.h"

class QDoubleSpinBox;

namespace orlu {

class TQVMaster;

// One curve drawn over its square, the points as small squares; a press within 6 pixels of a
// point drags it (MovePoint rules), and the release reports the change.
class TCurvePanel : public QWidget {
  Q_OBJECT

 public:
  TCurvePanel(QColor colour, QWidget* parent);
  QSize sizeHint() const override { return QSize(160, 160); }
  const TTransferCurve& Curve() const { return Curve_; }
  void SetCurve(const TTransferCurve& c);
  // Point k's centre in this widget.
  QPoint PointAt(int32_t k) const;

 signals:
  void Changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QPointF Fraction(QPointF p) const;
  TTransferCurve Curve_;
  TImageVisu Tables_;  // the curve's levels for drawing
  QColor Colour_;
  int32_t Dragged_ = -1;
};

class TFormColourCurves : public TLiveWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr); nullptr (nothing shown) without
  // a document or while another live window is open.
  static TFormColourCurves* Open(TQVMaster& master, TAstroDocument* doc);
  static TFormColourCurves* Current();
  ~TFormColourCurves() override;

  // Channel 0 red, 1 green, 2 blue.
  TCurvePanel* Panel(int32_t channel) const { return Panels_[size_t(channel)]; }
  QDoubleSpinBox* Low(int32_t channel) const { return Lows_[size_t(channel)]; }
  QDoubleSpinBox* High(int32_t channel) const { return Highs_[size_t(channel)]; }
  TIPFilter Step() const;
  bool Preview();
  bool OkClick();

 protected:
  void Ending() override;

 private:
  TFormColourCurves(TQVMaster& master, TAstroDocument& doc);

  std::array<TCurvePanel*, 3> Panels_{};
  std::array<QDoubleSpinBox*, 3> Lows_{}, Highs_{};
};

}  // namespace orlu
