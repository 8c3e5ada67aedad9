// The profile window: a chart of the values along a line of an image, with its text and
// picture export. Independent of the tool-window frame: each keeps its own line.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "document/uAstroDoc.h"
#include "logic/ProfileLogic.h"

namespace orlu {

// The chart: round-number ticks on both axes, the bottom axis titled "Pixels", and a
// readout of the sample under the mouse. The wheel widens or narrows the shown span.
class TProfileChart : public QWidget {
  Q_OBJECT

 public:
  explicit TProfileChart(QWidget* parent);
  void SetData(const QString& title, std::vector<float> samples);
  const std::vector<float>& Samples() const { return Samples_; }
  // The sample under the mouse (-1 none), as the readout shows it.
  int32_t CursorSample() const { return Cursor_; }
  QString Readout() const;
  // Samples shown per chart width: 1 shows them all; above 1 a part around the mouse.
  double ZoomFactor() const { return Zoom_; }
  // Width of the plot inside the axes.
  int32_t PlotWidth() const { return PlotRect().width(); }
  void SetZoomFactor(double f, double anchor);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  QRect PlotRect() const;
  // The first sample shown and the span shown.
  double First_ = 0;
  double Zoom_ = 1;
  QString Title_;
  std::vector<float> Samples_;
  int32_t Cursor_ = -1;
};

class TFormProfile : public QWidget, public IDocumentObserver {
  Q_OBJECT

 public:
  TFormProfile(QWidget* mainWindow, TAstroDocument& doc, TProfileLine line);
  ~TFormProfile() override;

  // The profile of doc along the line, in a new window; nothing for a line of no length.
  static TFormProfile* Open(QWidget* mainWindow, TAstroDocument& doc, TProfileLine line);
  // " pwin=count pline=x1,y1,x2,y2 pcount=samples pchart=x,y" of the newest window.
  static QString StateFields();

  const TProfileLine& Line() const { return Line_; }
  TProfileChart* Chart() const { return Chart_; }
  // "Save": a text file for the filter "Text file *.txt", else the chart as a BMP.
  bool SaveTo(const QString& path, bool text);

  void DocumentChanged(TAstroDocument& doc, TDocumentEvent event) override;
  void DocumentClosing(TAstroDocument& doc) override;
  // Widens the window so that every sample gets 2·factor screen pixels.
  void WidenFor(int32_t factor);
  // "Change profile": the line asked again on the same document; OK selects the new line
  // there and samples it, Cancel keeps the old one. A closed document only beeps.
  void ChangeProfile();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Compute();
  void Save();

  QWidget* Main_;
  TAstroDocument* Doc_;
  TProfileLine Line_;
  TProfileChart* Chart_ = nullptr;
};

}  // namespace orlu
