/*
 * Handles mouse gestures on an image panel. TDraggerHost turns a press into a TDragger of one kind
 * (pan, zoom, rectangle or line selection, selection move, mask tools, annotation editing), feeds
 * it moves and releases, and finishes it. The dragger keeps the press point and current point both
 * in panel coordinates and as image pixels; image rows count up from the bottom, so PanelToImage
 * and ImageToPanel flip y. While a left-button tool runs, a 50 ms timer scrolls the panel near its
 * edges and replays the move. Paint draws the selection, star marks, marked points, mask outline
 * and the running tool's feedback.
 */
#include "shell/uDragger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "logic/ZoomMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "shell/fChild.h"
#include "shell/uStarMarks.h"
#include "logic/StarNavigation.h"
#include "shell/fMain.h"
#include "opwindows/fAnnotate.h"
#include "toolwindows/fProfile.h"
#include "toolwindows/fStats.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "visual/ImaRender.h"

namespace orlu {

// One settings object shared by every panel, made on first use.
TMouseToolSettings& MouseTools() {
  static TMouseToolSettings s;
  return s;
}

// Subtracts the content origin, divides by the zoom scale, floors, then flips the row. Example:
// scale 2, origin (10,10), image height 100 and point (31,15) give x = floor(21/2) = 10, yTop =
// floor(5/2) = 2, y = 100-1-2 = 97.
QPoint PanelToImage(const TImagePanel& panel, QPoint pos) {
  const QPoint o = panel.ContentOrigin();
  const double s = ZoomScale(panel.Code());
  const double x = std::floor((pos.x() - o.x()) / s);
  const double yTop = std::floor((pos.y() - o.y()) / s);
  // Bounded far beyond any image side, so the conversions stay defined.
  return QPoint(int(std::clamp(x, -1e6, 1e6)), int(std::clamp(panel.ImageHeight() - 1 - yTop, -1e6, 1e6)));
}

// The inverse mapping, without flooring; callers pass x + 0.5 and y - 0.5 to reach the centre of
// pixel (x, y), because row y's upper edge lies at (imgH-1-y)*s.
QPointF ImageToPanel(const TImagePanel& panel, double x, double y) {
  const QPoint o = panel.ContentOrigin();
  const double s = ZoomScale(panel.Code());
  const int32_t imgH = panel.ImageHeight();
  return QPointF(o.x() + x * s, o.y() + (imgH - 1 - y) * s);
}

namespace {

// The screen rectangle covering image pixels r (inclusive).
QRectF PixelRect(const TImagePanel& panel, const TPixelRect& r) {
  // The rectangle's Top is the higher row number, so its screen edge is the upper one; the height
  // counts rows Bottom..Top inclusive.
  const double s = ZoomScale(panel.Code());
  const QPointF tl = ImageToPanel(panel, r.Left, r.Top);
  return QRectF(tl, QSizeF((r.Right - r.Left + 1) * s, (r.Top - r.Bottom + 1) * s));
}

// Callers draw each outline twice, solid black and then dashed white, so it shows on both light
// and dark parts of the image.
void BandPen(QPainter& p, bool dark) {
  QPen pen(dark ? Qt::black : Qt::white, 1, dark ? Qt::SolidLine : Qt::DashLine);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
}

// A double click of the mask tools: the mask emptied (undoable through the saved copy).
void ClearMask(TAMask& mask) {
  // Save comes before Fill, so the saved copy holds the mask as it was before clearing.
  mask.Save();
  mask.Fill(0);
  mask.ComputeBounds();
  mask.MarkChanged();
}

TFormMain* MainOf(const TImagePanel& panel) { return qobject_cast<TFormMain*>(panel.window()); }

// A new annotation of zero size at image point (x, y): the annotate window's values when it
// is open, else the defaults with the last chosen kind; an empty text as the window's "New".
std::unique_ptr<TAnnotation> NewAnnotationAt(TFormMain* main, int32_t x, int32_t y) {
  auto a = std::make_unique<TAnnotation>();
  // The window counts as open only when it is a direct child of the main window named
  // FormAnnotate.
  auto* w = main ? main->findChild<TFormAnnotate*>("FormAnnotate", Qt::FindDirectChildrenOnly) : nullptr;
  if (w)
    CopyAnnotationProperties(w->Values(), *a);
  else
    a->Kind = std::clamp(Options().Misc.DefaultAnnotation, 0, kAnnotationKinds - 1);
  if (a->Text.empty()) a->Text = Tr("Text here");
  a->X1 = a->X2 = x;
  a->Y1 = a->Y2 = y;
  return a;
}

// Whether a left press is being delivered right now, and a number for each: an image window
// that such a press makes active treats the press as the first half of a double click.
class TLeftPressWatch : public QObject {
 public:
  // Made once per application and parented to qApp; QPointer turns null if the object is deleted,
  // so the next call makes a new one. Before an application object exists this returns null.
  static TLeftPressWatch* Get() {
    static QPointer<TLeftPressWatch> watch;
    if (!watch && qApp) {
      watch = new TLeftPressWatch(qApp);
      qApp->installEventFilter(watch);
    }
    return watch;
  }
  bool Pressing() const { return Pressing_; }
  // The activation of a window on X11 may come an event-loop turn after its press: a press
  // delivered less than kActivationMs ago still counts as the one that activated.
  static constexpr int64_t kActivationMs = 250;
  bool PressedJustNow() const {
    return Pressing_ || (Serial_ > 0 && Since_.isValid() && Since_.elapsed() < kActivationMs);
  }
  uint64_t Serial() const { return Serial_; }
  int64_t PressTime() const { return PressTime_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Only the first left press of a delivery counts: while Pressing_ is set, the same event
    // passing further receivers does not raise the serial again.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
        !Pressing_) {
      Pressing_ = true;
      ++Serial_;
      PressTime_ = int64_t(static_cast<QMouseEvent*>(e)->timestamp());
      Since_.restart();
      // Cleared once the press has gone to every receiver (the window activation among them).
      QTimer::singleShot(0, this, [this] { Pressing_ = false; });
    }
    // The filter never consumes the event; it always goes on to its receivers.
    return QObject::eventFilter(watched, e);
  }

 private:
  using QObject::QObject;
  bool Pressing_ = false;
  uint64_t Serial_ = 0;
  int64_t PressTime_ = 0;
  QElapsedTimer Since_;
};

}  // namespace

// ============================================================================ base

TDragger::TDragger(TDraggerKind kind, TImagePanel& panel, TAstroDocument* doc)
    : Panel_(panel), Doc_(doc), Kind_(kind) {}

// Both corners start at the press pixel, so a release without movement leaves X1_==X2_ and
// Y1_==Y2_. The zoom code and scroll values at the press are kept for pan and zoom, which always
// compute from them rather than from the previous move.
void TDragger::Start(Qt::KeyboardModifiers mods, QPoint pos) {
  StartCode_ = Panel_.Code();
  MaxDistance_ = 0;
  StartPt_ = pos;
  Cur_ = pos;
  const QPoint ip = PanelToImage(Panel_, pos);
  X1_ = X2_ = ip.x();
  Y1_ = Y2_ = ip.y();
  StartScroll_ = QPoint(Panel_.horizontalScrollBar()->value(), Panel_.verticalScrollBar()->value());
  Mods_ = mods;
}

void TDragger::Press(QPoint, Qt::MouseButton, Qt::KeyboardModifiers, bool doubleClick) {
  DoubleClick_ = doubleClick;
}

void TDragger::Move(QPoint pos, Qt::KeyboardModifiers mods) {
  Cur_ = pos;
  Mods_ = mods;
  // MaxDistance_ keeps the farthest the pointer got from the press, in panel pixels, even after it
  // comes back: going out 30 px and back to the start leaves 30.
  MaxDistance_ = std::max(MaxDistance_, std::hypot(double(pos.x() - StartPt_.x()), double(pos.y() - StartPt_.y())));
  const QPoint ip = PanelToImage(Panel_, pos);
  X2_ = ip.x();
  Y2_ = ip.y();
  if (UsesAutoScroll()) AutoScroll(pos);
}

// A base release is one last move to the release point; subclasses call it first so the end corner
// is current before they act.
void TDragger::Release(QPoint pos, Qt::MouseButton, Qt::KeyboardModifiers mods) { TDragger::Move(pos, mods); }

bool TDragger::UsesAutoScroll() const {
  return Kind_ == TDraggerKind::Rect || Kind_ == TDraggerKind::Line || Kind_ == TDraggerKind::RectMove ||
         Kind_ == TDraggerKind::Annotate;
}

// AutoScrollAxis gives each axis a direction and a step from the pointer position, the viewport
// size and whether the scrollbar can move; ScrollTick applies them.
void TDragger::AutoScroll(QPoint pos) {
  const QSize v = Panel_.viewport()->size();
  ScrollX_ = AutoScrollAxis(pos.x(), v.width(), Panel_.horizontalScrollBar()->maximum() > 0,
                            Panel_.horizontalScrollBar()->singleStep());
  ScrollY_ = AutoScrollAxis(pos.y(), v.height(), Panel_.verticalScrollBar()->maximum() > 0,
                            Panel_.verticalScrollBar()->singleStep());
}

// ============================================================================ kinds

namespace {

// The other image windows a Ctrl gesture carries along: all of them with Shift, else those
// of the same image size.
std::vector<TFormChild*> Companions(const TImagePanel& panel, Qt::KeyboardModifiers mods) {
  std::vector<TFormChild*> out;
  TFormMain* main = MainOf(panel);
  if (!main || !(mods & Qt::ControlModifier)) return out;
  for (TFormChild* c : main->ImageWindows()) {
    if (c->Panel() == &panel) continue;
    if (!(mods & Qt::ShiftModifier) &&
        (c->Panel()->ImageWidth() != panel.ImageWidth() || c->Panel()->ImageHeight() != panel.ImageHeight()))
      continue;
    out.push_back(c);
  }
  return out;
}

class TDraggerPan : public TDragger {
 public:
  using TDragger::TDragger;
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    // Screen scroll units: the image follows at twice the mouse speed.
    QScrollBar* h = Panel_.horizontalScrollBar();
    QScrollBar* v = Panel_.verticalScrollBar();
    // Each value is computed from the scroll at the press and the total pointer offset, not added
    // per move, so rounding does not add up; companions take this panel's values as they are.
    h->setValue(PanScroll(StartScroll_.x(), StartPt_.x(), pos.x(), 1.0));
    v->setValue(PanScroll(StartScroll_.y(), StartPt_.y(), pos.y(), 1.0));
    for (TFormChild* c : Companions(Panel_, mods)) {
      c->Panel()->horizontalScrollBar()->setValue(h->value());
      c->Panel()->verticalScrollBar()->setValue(v->value());
    }
  }
};

class TDraggerZoom : public TDragger {
 public:
  using TDragger::TDragger;
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    // The code follows the vertical distance from the press. It is applied only when it differs
    // from the current one and the pointer has moved at least 2 px vertically since the last step.
    // The start value of LastStepY_ lets the first change pass.
    const int32_t code = DragZoomCode(StartCode_, StartPt_.y(), pos.y());
    if (code == Panel_.Code() || std::abs(pos.y() - LastStepY_) < 2) return;
    LastStepY_ = pos.y();
    if (auto* w = qobject_cast<TFormChild*>(Panel_.parentWidget())) w->SetZoom(code);
    for (TFormChild* c : Companions(Panel_, mods)) c->SetZoom(code);
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
  }
  int32_t LastStepY_ = -1000000;
};

class TDraggerRect : public TDragger {
 public:
  TDraggerRect(TDraggerKind kind, TImagePanel& panel, TAstroDocument* doc) : TDragger(kind, panel, doc) {}
  TPixelRect Rect() const {
    // Without a document the bound is 1<<30 on both sides; Ctrl changes how CornersToRect forms
    // the rectangle, both here and at release.
    return CornersToRect(X1_, Y1_, X2_, Y2_, Mods_ & Qt::ControlModifier, 1 << 30, 1 << 30);
  }
  void DrawFeedback(QPainter& p) const override {
    if (IsClick()) return;
    const TPixelRect r = CornersToRect(X1_, Y1_, X2_, Y2_, Mods_ & Qt::ControlModifier, 1 << 30, 1 << 30);
    const QRectF q = PixelRect(Panel_, TPixelRect{r.Left, r.Bottom, r.Right, r.Top});
    // In mask mode, mask tool 1 previews an ellipse; every other case shows a rectangle.
    const bool ellipse = MouseTools().MouseMode == TMouseToolSettings::kMask && MouseTools().MaskTool == 1;
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      if (ellipse)
        p.drawEllipse(q);
      else
        p.drawRect(q);
    }
  }
  // The form the selection keeps once made.
  std::string StatusText() const override { return RectSelectionText(Rect()); }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    if (!Doc_) return;
    // The old selection is dropped first, so a click or a one-pixel drag ends with no selection at
    // all.
    Doc_->SetSelectionKind(0);
    if (IsClick()) {
      Doc_->RefreshViews();
      return;
    }
    // At release the rectangle is bounded by the document's size, unlike the preview.
    const TPixelRect r = CornersToRect(X1_, Y1_, X2_, Y2_, Mods_ & Qt::ControlModifier, Doc_->Width(), Doc_->Height());
    // With points marked a drag picks stars instead of selecting (not in mask mode).
    if (MouseTools().MouseMode != TMouseToolSettings::kMask && Doc_->Points().ItemCount() > 0) {
      RectDragWithPoints(*Doc_, r, MaxDistance_,
                         std::hypot(double(pos.x() - StartPt_.x()), double(pos.y() - StartPt_.y())));
      Doc_->RefreshViews();
      return;
    }
    if (r.IsEmpty() || (r.Left == r.Right && r.Bottom == r.Top)) {
      Doc_->RefreshViews();
      return;
    }
    Doc_->SelectRect(r.Left, r.Bottom, r.Right, r.Top);
    // Reports a zero offset, as TDraggerRectMove reports its running offset while moving.
    TFormStats::SelectionMoving(Doc_, 0, 0);
  }
};

class TDraggerLine : public TDraggerRect {
 public:
  using TDraggerRect::TDraggerRect;
  void End(int32_t& x2, int32_t& y2) const {
    x2 = X2_, y2 = Y2_;
    // Only the returned end is snapped; X2_ and Y2_ stay as dragged, so releasing Ctrl during the
    // drag restores the free end.
    if (Mods_ & Qt::ControlModifier) SnapLineEnd(X1_, Y1_, x2, y2);
  }
  void DrawFeedback(QPainter& p) const override {
    if (IsClick()) return;
    int32_t x2, y2;
    End(x2, y2);
    const QPointF a = ImageToPanel(Panel_, X1_ + 0.5, Y1_ - 0.5), b = ImageToPanel(Panel_, x2 + 0.5, y2 - 0.5);
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      p.drawLine(a, b);
    }
  }
  std::string StatusText() const override {
    int32_t x2, y2;
    End(x2, y2);
    return LineSelectionText({X1_, Y1_}, {x2, y2});
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    // A click leaves any existing selection as it is.
    if (!Doc_ || IsClick()) return;
    // A line drawn while points are marked only takes the points away.
    if (Doc_->Points().ItemCount() > 0) {
      Doc_->ClearPoints();
      return;
    }
    int32_t x2, y2;
    End(x2, y2);
    Doc_->SelectLine({X1_, Y1_}, {x2, y2});
    Doc_->RefreshViews();
  }
};

class TDraggerRectMove : public TDragger {
 public:
  using TDragger::TDragger;
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    // The statistics window gets the offset from the press on every move.
    TFormStats::SelectionMoving(Doc_, X2_ - X1_, Y2_ - Y1_);
  }
  TPixelRect Moved() const {
    // The current selection shifted by the drag offset, kept inside the image by MoveRectInside.
    return MoveRectInside(Doc_->SelectionRect(), X2_ - X1_, Y2_ - Y1_, Doc_->Width(), Doc_->Height());
  }
  void DrawFeedback(QPainter& p) const override {
    if (!Doc_ || Doc_->SelectionKind() != 1) return;
    const QRectF q = PixelRect(Panel_, Moved());
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      p.drawRect(q);
    }
  }
  std::string StatusText() const override {
    return "DX DY = " + std::to_string(X2_ - X1_) + " " + std::to_string(Y2_ - Y1_) + "  ";
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    // Nothing changes without a rectangle selection (kind 1), with a zero offset, or in mask mode.
    if (!Doc_ || Doc_->SelectionKind() != 1 || (X2_ == X1_ && Y2_ == Y1_)) return;
    if (MouseTools().MouseMode == TMouseToolSettings::kMask) return;
    const TPixelRect r = Moved();
    Doc_->SelectRect(r.Left, r.Bottom, r.Right, r.Top);
  }
};

class TDraggerMaskPath : public TDragger {
 public:
  using TDragger::TDragger;
  void Press(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl) override {
    TDragger::Press(pos, b, m, dbl);
    const QPoint ip = PanelToImage(Panel_, pos);
    // Only left presses add vertices, but every press and release runs Apply, since any of them
    // may finish the path.
    if (b == Qt::LeftButton) Path_.Press(ip.x(), ip.y(), dbl);
    LastVertexPt_ = pos;
    Apply();
  }
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    // While the left button is held, a vertex is added each time the pointer has travelled at
    // least 4 screen pixels from the last vertex, so a drag traces a freehand outline.
    if (QApplication::mouseButtons() & Qt::LeftButton) {
      const double d = std::hypot(double(pos.x() - LastVertexPt_.x()), double(pos.y() - LastVertexPt_.y()));
      if (d >= 4) {
        const QPoint ip = PanelToImage(Panel_, pos);
        Path_.Move(ip.x(), ip.y(), d);
        LastVertexPt_ = pos;
        Apply();
      }
    }
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    const QPoint ip = PanelToImage(Panel_, pos);
    Path_.Release(ip.x(), ip.y(), b == Qt::LeftButton, b == Qt::MiddleButton);
    Apply();
  }
  // A path never counts as a click, so Finish takes no click action for it and reports a drag to
  // the guard.
  bool IsClick() const override { return false; }
  bool Finished() const override { return Path_.Finished(); }
  std::string StatusText() const override {
    std::string s = Tr("Points") + " = " + std::to_string(Path_.Vertices().size());
    if (Path_.Vertices().size() >= 3) s += "   (" + Tr("right click to finish") + ")";
    return s;
  }
  void DrawFeedback(QPainter& p) const override {
    const auto& v = Path_.Vertices();
    if (v.empty() || Path_.Finished()) return;
    QPolygonF poly;
    for (const TMaskPoint& q : v) poly << ImageToPanel(Panel_, q.X + 0.5, q.Y - 0.5);
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      p.drawPolyline(poly);
      p.drawLine(poly.back(), QPointF(Cur_));
      if (poly.size() > 1) p.drawLine(QPointF(Cur_), poly.front());
    }
  }
  const TPolygonPath& Path() const { return Path_; }

 private:
  void Apply() {
    // Runs at most once, and only after the path is finished.
    if (!Doc_ || Applied_ || !Path_.Finished()) return;
    Applied_ = true;
    TAMask& mask = *Doc_->Image().Mask;
    // A mask of another size than the image is reset before it is changed.
    if (mask.Width != Doc_->Width() || mask.Height != Doc_->Height()) Doc_->ResetMask();
    // A Fill closing combines the polygon into the mask with the chosen combine mode; a Clear
    // closing empties a mask that has storage.
    if (Path_.State() == TPolygonPath::TClose::Fill)
      mask.ApplyPolygon(Path_.Vertices(), MouseTools().Combine);
    else if (Path_.State() == TPolygonPath::TClose::Clear && mask.HasStorage())
      ClearMask(mask);
    Doc_->RefreshViews();
    Doc_->RefreshStatistics();
  }
  TPolygonPath Path_;
  QPoint LastVertexPt_;
  bool Applied_ = false;
};

class TDraggerMaskMove : public TDragger {
 public:
  using TDragger::TDragger;
  std::string StatusText() const override {
    return "DX DY = " + std::to_string(X2_ - X1_) + " " + std::to_string(Y2_ - Y1_) + "  ";
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    if (!Doc_ || (X2_ == X1_ && Y2_ == Y1_)) return;
    Doc_->Image().Mask->ApplyMove(X2_ - X1_, Y2_ - Y1_);
    Doc_->RefreshViews();
    Doc_->RefreshStatistics();
  }
};

class TDraggerMaskFillPick : public TDragger {
 public:
  using TDragger::TDragger;
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    // Only a click acts. A double click empties the mask; a single click works from the pressed
    // pixel with the mask tolerance, and whether the tool is number 3 is passed on as a flag.
    if (!Doc_ || !IsClick()) return;
    TAMask& mask = *Doc_->Image().Mask;
    if (mask.Width != Doc_->Width() || mask.Height != Doc_->Height()) Doc_->ResetMask();
    if (DoubleClick_) {
      if (mask.HasStorage()) ClearMask(mask);
    } else {
      mask.ApplyFillOrValue(Doc_->Image().Planes(), X1_, Y1_, Options().Filter.MaskTolerance, MouseTools().MaskTool == 3,
                            MouseTools().Combine);
    }
    Doc_->RefreshViews();
    Doc_->RefreshStatistics();
  }
};

class TDraggerMaskBrush : public TDragger {
 public:
  using TDragger::TDragger;
  void Press(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl) override {
    TDragger::Press(pos, b, m, dbl);
    if (!Doc_) return;
    if (dbl) {
      Clear_ = true;
      return;
    }
    // The painted picture has the image's size and is allocated on the first press, then kept. If
    // allocation fails, nothing is painted and, with Started_ still unset, the release changes
    // nothing.
    if (!Painted_.Pixels() && !Painted_.SetSize(Doc_->Width(), Doc_->Height())) return;
    if (!Started_) Painted_.Fill(0), Started_ = true;
    const QPoint ip = PanelToImage(Panel_, pos);
    Dab(ip.x(), ip.y());
    Last_ = ip;
  }
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    if (!Started_ || !(QApplication::mouseButtons() & Qt::LeftButton)) return;
    const QPoint ip = PanelToImage(Panel_, pos);
    // A stroke: dabs along the segment, a quarter of the brush apart.
    const double len = std::hypot(double(ip.x() - Last_.x()), double(ip.y() - Last_.y()));
    // Example: a brush of 20 gives a spacing of 5 px, so a 23 px segment gets n = 4 dabs at
    // quarter steps; a segment under 5 px still gets one dab at its end.
    const int32_t n = std::max(1, int32_t(len / std::max(1.0, MouseTools().BrushSize / 4.0)));
    for (int32_t i = 1; i <= n; ++i)
      Dab(Last_.x() + (ip.x() - Last_.x()) * i / n, Last_.y() + (ip.y() - Last_.y()) * i / n);
    Last_ = ip;
  }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    TDragger::Release(pos, b, m);
    if (!Doc_) return;
    TAMask& mask = *Doc_->Image().Mask;
    if (mask.Width != Doc_->Width() || mask.Height != Doc_->Height()) Doc_->ResetMask();
    if (Clear_) {
      if (mask.HasStorage()) ClearMask(mask);
    } else if (Started_) {
      // Erasing always subtracts, whatever the combine mode.
      mask.ApplyBrush(Painted_, MouseTools().BrushErase ? TMaskMode::Subtract : MouseTools().Combine);
    }
    Doc_->RefreshViews();
    Doc_->RefreshStatistics();
  }
  void DrawFeedback(QPainter& p) const override {
    // The radius in screen pixels is the brush size in image pixels times the zoom scale, halved.
    const double r = MouseTools().BrushSize * ZoomScale(Panel_.Code()) / 2;
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      if (MouseTools().BrushSquare)
        p.drawRect(QRectF(Cur_.x() - r, Cur_.y() - r, 2 * r, 2 * r));
      else
        p.drawEllipse(QPointF(Cur_), r, r);
    }
  }

 private:
  // The brush's mark: alpha 0xCC in the painted picture.
  void Dab(int32_t cx, int32_t cy) {
    // The size is clamped to 1..2000 and the box to the picture, so a dab near or past an edge
    // only paints inside it.
    const int32_t size = std::clamp(MouseTools().BrushSize, 1, 2000);
    const double r = size / 2.0;
    const int32_t x0 = std::max(0, int32_t(std::floor(cx - r))), x1 = std::min(Painted_.Width() - 1, int32_t(std::ceil(cx + r)));
    const int32_t y0 = std::max(0, int32_t(std::floor(cy - r))), y1 = std::min(Painted_.Height() - 1, int32_t(std::ceil(cy + r)));
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const double dx = x - cx, dy = y - cy;
        if (MouseTools().BrushSquare ? (std::fabs(dx) <= r && std::fabs(dy) <= r) : dx * dx + dy * dy <= r * r)
          Painted_.SetPixel(x, y, 0xCC000000u);
      }
  }
  TBgraBitmap Painted_;
  QPoint Last_;
  bool Started_ = false;
  bool Clear_ = false;
};

class TDraggerAnnotate : public TDragger {
 public:
  using TDragger::TDragger;
  void Press(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m, bool dbl) override {
    TDragger::Press(pos, b, m, dbl);
    if (!Doc_) return;
    if (TAnnotation* a = Doc_->Annotations.Current()) {
      // A new annotation is dragged by handle 2, an existing one by the handle under the press;
      // SaveRect keeps its shape so each move applies the whole offset to the saved shape.
      Handle_ = Creating_ ? 2 : a->HandleAt(X1_, Y1_);
      a->SaveRect();
    }
  }
  // The current annotation was made at the press: the drag spans it from the press point
  // (an arrow's base) to the pointer (its tip).
  void StartCreating() { Creating_ = true; }
  void Release(QPoint pos, Qt::MouseButton b, Qt::KeyboardModifiers m) override {
    // This class's Move runs first, so the final offset is on the annotation before the checks
    // below; only a drag that created the annotation is settled here.
    Move(pos, m);
    if (!Doc_ || !Creating_) return;
    TAnnotation* a = Doc_->Annotations.Current();
    if (!a) return;
    if (IsClick()) {
      // A click on empty ground only deselects: the annotation begun at the press goes.
      if (a == Doc_->Annotations.Last()) Doc_->Annotations.DeleteLast();
      Doc_->Annotations.Select(nullptr);
    } else if (a->Kind != akArrow && a->Kind != akRuler) {
      // Figures other than arrows and rulers keep their corners ordered.
      if (a->X1 > a->X2) std::swap(a->X1, a->X2);
      if (a->Y1 > a->Y2) std::swap(a->Y1, a->Y2);
    }
    Doc_->SetModified();
    Doc_->RefreshViews();
  }
  void Move(QPoint pos, Qt::KeyboardModifiers mods) override {
    TDragger::Move(pos, mods);
    if (!Doc_) return;
    TAnnotation* a = Doc_->Annotations.Current();
    if (!a || (X2_ == X1_ && Y2_ == Y1_)) return;
    // The offset is measured from the press, not from the previous move.
    a->DragFromSaved(Handle_, X2_ - X1_, Y2_ - Y1_);
    Doc_->SetModified();
    Doc_->RefreshViews();
  }

 private:
  int32_t Handle_ = 0;
  bool Creating_ = false;
};

}  // namespace

// An unknown kind gives null, and the host then starts no tool for that press.
std::unique_ptr<TDragger> CreateDragger(TDraggerKind kind, TImagePanel& panel, TAstroDocument* doc) {
  switch (kind) {
    case TDraggerKind::Pan: return std::make_unique<TDraggerPan>(kind, panel, doc);
    case TDraggerKind::Zoom: return std::make_unique<TDraggerZoom>(kind, panel, doc);
    case TDraggerKind::Rect: return std::make_unique<TDraggerRect>(kind, panel, doc);
    case TDraggerKind::RectMove: return std::make_unique<TDraggerRectMove>(kind, panel, doc);
    case TDraggerKind::Line: return std::make_unique<TDraggerLine>(kind, panel, doc);
    case TDraggerKind::MaskPath: return std::make_unique<TDraggerMaskPath>(kind, panel, doc);
    case TDraggerKind::MaskMove: return std::make_unique<TDraggerMaskMove>(kind, panel, doc);
    case TDraggerKind::MaskFillPick: return std::make_unique<TDraggerMaskFillPick>(kind, panel, doc);
    case TDraggerKind::MaskBrush: return std::make_unique<TDraggerMaskBrush>(kind, panel, doc);
    case TDraggerKind::Annotate: return std::make_unique<TDraggerAnnotate>(kind, panel, doc);
    default: return nullptr;
  }
}

// ============================================================================ host

TDraggerHost::TDraggerHost(TImagePanel& panel) : QObject(&panel), Panel_(panel) {
  // Auto-scroll ticks every 50 ms while a left-button tool runs.
  Timer_.setInterval(50);
  connect(&Timer_, &QTimer::timeout, this, &TDraggerHost::ScrollTick);
  Activated_.start();
  Clock_.start();
  // Makes the application-wide press watch exist before the first press arrives.
  TLeftPressWatch::Get();
}

TDraggerHost::~TDraggerHost() = default;

TFormChild* TDraggerHost::Window() const { return qobject_cast<TFormChild*>(Panel_.parentWidget()); }

bool TDraggerHost::Press(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const Qt::KeyboardModifiers mods = e->modifiers();
  TFormChild* w = Window();
  TAstroDocument* doc = w ? &w->Document() : nullptr;
  const QPoint ip = PanelToImage(Panel_, pos);
  // For a left press with no tool running, the watch's serial is noted for NoteActivation. The
  // guard may then swallow the press, judging by its timestamp, the clock and the screen position.
  if (!Tool_ && e->button() == Qt::LeftButton) {
    if (const TLeftPressWatch* watch = TLeftPressWatch::Get()) LastPressSerial_ = watch->Serial();
    const QPoint g = e->globalPosition().toPoint();
    if (Guard_.IgnorePress(int64_t(e->timestamp()), Clock_.elapsed(), g.x(), g.y())) return true;
  }
  // A double click is a second press within the system interval on the same image pixel, so at
  // high zoom the pointer may move inside one pixel and still count.
  const bool dbl = LastPress_.isValid() && LastPress_.elapsed() < QApplication::doubleClickInterval() &&
                   ip == LastPressImage_;
  LastPress_.restart();
  LastPressImage_ = ip;
  // A running tool takes the further presses, such as the vertices of a mask path; a path finished
  // by such a press ends at once.
  if (Tool_) {
    Tool_->Press(pos, e->button(), mods, dbl);
    Panel_.viewport()->update();
    if (Tool_->Finished() && Tool_->Kind() == TDraggerKind::MaskPath) Finish(pos);
    return true;
  }
  TDraggerKind kind;
  bool creating = false;
  // The right button always pans and the middle button always zooms, whatever the mouse mode.
  if (e->button() == Qt::RightButton) {
    kind = TDraggerKind::Pan;
  } else if (e->button() == Qt::MiddleButton) {
    kind = TDraggerKind::Zoom;
  } else if (e->button() == Qt::LeftButton) {
    if (!doc) return false;
    // The margin around the image takes no left-button tool.
    if (ip.x() < 0 || ip.y() < 0 || ip.x() >= doc->Width() || ip.y() >= doc->Height()) return true;
    const bool ctrl = mods & Qt::ControlModifier;
    const TMouseToolSettings& t = MouseTools();
    // A press with a rectangle selected (without Ctrl) or with a line selected only removes the
    // selection; with Ctrl a rectangle stays so it can be moved.
    if ((doc->SelectionKind() == 1 && !ctrl) || doc->SelectionKind() == 2) {
      doc->SetSelectionKind(0);
      doc->RefreshViews();
      TFormStats::SelectionMoving(doc, 0, 0);
      return true;
    }
    if (t.MouseMode == TMouseToolSettings::kLine) {
      kind = TDraggerKind::Line;
    } else if (t.MouseMode == TMouseToolSettings::kAnnotate) {
      doc->Annotations.MouseSelect(ip.x(), ip.y(), mods & Qt::ShiftModifier, ctrl);
      // A press on empty ground begins a new annotation with the annotate window's values.
      if (!doc->Annotations.Current() && !(mods & Qt::ShiftModifier) && !ctrl && AnnotationsShown()) {
        doc->Annotations.AddAsNew(NewAnnotationAt(MainOf(Panel_), ip.x(), ip.y()));
        creating = true;
      }
      doc->RefreshViews();
      if (!doc->Annotations.Current()) return true;
      kind = TDraggerKind::Annotate;
    } else if (t.MouseMode == TMouseToolSettings::kMask && t.MaskTool >= 2) {
      switch (t.MaskTool) {
        case 5:
          // Tool 5 starts a move only when the press lands on a masked pixel.
          if (doc->Image().Mask->Weight(ip.x(), ip.y()) == 0) return true;
          kind = TDraggerKind::MaskMove;
          break;
        case 2: kind = TDraggerKind::MaskPath; break;
        case 3:
        case 4: kind = TDraggerKind::MaskFillPick; break;
        // Tools 2 to 5 are matched above; every higher number is the brush.
        default: kind = TDraggerKind::MaskBrush; break;
      }
    } else {
      kind = doc->SelectionKind() == 1 && ctrl ? TDraggerKind::RectMove : TDraggerKind::Rect;
    }
  } else {
    return false;
  }
  Tool_ = CreateDragger(kind, Panel_, doc);
  if (!Tool_) return true;
  // Start must come before Press, and StartCreating between them, because the annotate tool's
  // Press reads Creating_.
  Tool_->Start(mods, pos);
  if (creating) static_cast<TDraggerAnnotate*>(Tool_.get())->StartCreating();
  Tool_->Press(pos, e->button(), mods, dbl);
  // The pointer is hidden while panning.
  if (Tool_->Kind() == TDraggerKind::Pan) Panel_.viewport()->setCursor(Qt::BlankCursor);
  if (Tool_->Kind() == TDraggerKind::RectMove || Tool_->Kind() == TDraggerKind::MaskMove)
    Panel_.viewport()->setCursor(Qt::SizeAllCursor);
  // Only left-button tools get the auto-scroll timer.
  if (e->button() == Qt::LeftButton) Timer_.start();
  return true;
}

bool TDraggerHost::Move(QMouseEvent* e) {
  if (!Tool_) return false;
  Tool_->Move(e->position().toPoint(), e->modifiers());
  // Each move also shows the tool's status text in the main window.
  if (TFormMain* m = MainOf(Panel_)) m->ShowStatus(Tool_->StatusText(), 1, 0, false);
  Panel_.viewport()->update();
  return true;
}

void TDraggerHost::Hover(QPoint pos) {
  TFormChild* w = Window();
  if (!w || Tool_) return;
  TAstroDocument& doc = w->Document();
  const QPoint ip = PanelToImage(Panel_, pos);
  const TMouseToolSettings& t = MouseTools();
  Qt::CursorShape shape = Qt::CrossCursor;
  // The order of checks is an annotation hit in annotate mode, then a masked pixel under the
  // mask-move tool, then a star; the cursor is set only when its shape changes.
  if (t.MouseMode == TMouseToolSettings::kAnnotate && doc.Annotations.HitAny(ip.x(), ip.y()))
    shape = Qt::PointingHandCursor;
  else if (t.MouseMode == TMouseToolSettings::kMask && t.MaskTool == 5 &&
           doc.Image().Mask->Weight(ip.x(), ip.y()) != 0)
    shape = Qt::SizeAllCursor;
  else if (doc.StarAt(ip.x(), ip.y()))
    shape = Qt::BitmapCursor;
  if (shape == Qt::BitmapCursor) {
    if (Panel_.viewport()->cursor().shape() != shape) Panel_.viewport()->setCursor(StarCursor());
  } else if (Panel_.viewport()->cursor().shape() != shape) {
    Panel_.viewport()->setCursor(shape);
  }
}

bool TDraggerHost::Release(QMouseEvent* e) {
  if (!Tool_) return false;
  const QPoint pos = e->position().toPoint();
  Tool_->Release(pos, e->button(), e->modifiers());
  // An unfinished tool, such as a mask path still collecting vertices, stays active after the
  // release.
  if (!Tool_->Finished()) {
    Panel_.viewport()->update();
    return true;
  }
  Finish(pos);
  return true;
}

void TDraggerHost::NoteActivation() {
  Activated_.restart();
  // The press that activates a window reaches its panel first, or lands on its frame.
  if (const TLeftPressWatch* watch = TLeftPressWatch::Get(); watch && watch->PressedJustNow())
    Guard_.Activated(watch->PressTime(), LastPressSerial_ == watch->Serial());
}

void TDraggerHost::NotePopupClosed() { Guard_.PopupClosed(Clock_.elapsed()); }

void TDraggerHost::Finish(QPoint pos) {
  Timer_.stop();
  // Tool_ is emptied before the actions below, so anything they trigger sees no running tool.
  std::unique_ptr<TDragger> tool = std::move(Tool_);
  if (!tool->IsClick()) Guard_.Dragged();
  Panel_.viewport()->unsetCursor();
  // A right click without a drag opens the popup through PopupHook, and a middle click toggles the
  // navigator.
  if (tool->Kind() == TDraggerKind::Pan && tool->IsClick() && PopupHook) PopupHook(pos);
  if (tool->Kind() == TDraggerKind::Zoom && tool->IsClick())
    Panel_.SetNavigatorShown(!Panel_.NavigatorShown());
  // A left click in normal mode goes to ClickPoint with Shift and the time since the window's
  // activation.
  if ((tool->Kind() == TDraggerKind::Rect || tool->Kind() == TDraggerKind::Line) &&
      tool->IsClick() && MouseTools().MouseMode == TMouseToolSettings::kNormal)
    if (TFormChild* w = Window()) {
      const QPoint ip = PanelToImage(Panel_, pos);
      ClickPoint(w->Document(), ip.x(), ip.y(), QApplication::keyboardModifiers() & Qt::ShiftModifier,
                 Activated_.elapsed());
      w->ShowClickStatus(ip.x(), ip.y());
    }
  // A line drawn: its profile.
  if (tool->Kind() == TDraggerKind::Line && !tool->IsClick())
    if (TFormChild* w = Window(); w && w->Document().SelectionKind() == 2) {
      const TPoint32* l = w->Document().SelectionLine();
      TFormProfile::Open(Panel_.window(), w->Document(), {l[0].X, l[0].Y, l[1].X, l[1].Y});
    }
  Panel_.viewport()->update();
}

void TDraggerHost::EndTool() {
  Timer_.stop();
  Tool_.reset();
  if (Panel_.viewport()) Panel_.viewport()->unsetCursor();
}

void TDraggerHost::ScrollTick() {
  // A tick with no tool stops the timer.
  if (!Tool_) {
    Timer_.stop();
    return;
  }
  const TAutoScroll sx = Tool_->ScrollX(), sy = Tool_->ScrollY();
  if (!sx.Direction && !sy.Direction) return;
  QScrollBar* h = Panel_.horizontalScrollBar();
  QScrollBar* v = Panel_.verticalScrollBar();
  h->setValue(h->value() + sx.Direction * sx.Step);
  v->setValue(v->value() + sy.Direction * sy.Step);
  // The image moved under a still pointer: the tool sees a move.
  Tool_->Move(Tool_->Current(), QApplication::keyboardModifiers());
  Panel_.viewport()->update();
}

void TDraggerHost::Paint(QPainter& p) {
  TFormChild* w = Window();
  if (!w) return;
  const TAstroDocument& doc = w->Document();
  p.save();
  // The selection, unless a rectangle move shows it shifted.
  const bool moving = Tool_ && Tool_->Kind() == TDraggerKind::RectMove;
  // During a rectangle move, the moving tool's feedback draws the shifted rectangle instead.
  if (doc.SelectionKind() == 1 && !moving) {
    const QRectF q = PixelRect(Panel_, doc.SelectionRect());
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      p.drawRect(q);
    }
  } else if (doc.SelectionKind() == 2) {
    const TPoint32* l = doc.SelectionLine();
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      p.drawLine(ImageToPanel(Panel_, l[0].X + 0.5, l[0].Y - 0.5), ImageToPanel(Panel_, l[1].X + 0.5, l[1].Y - 0.5));
    }
  }
  PaintStarMarks(p, Panel_, doc);
  // Marked points: a cross on the pixel, the same size at every zoom.
  for (const TPoint32& pt : doc.MarkedPoints()) {
    const QPointF c = ImageToPanel(Panel_, pt.X + 0.5, pt.Y - 0.5);
    for (bool dark : {true, false}) {
      BandPen(p, dark);
      // Four arms from 2 to 7 px off the centre leave the pixel itself visible.
      p.drawLine(c + QPointF(-7, 0), c + QPointF(-2, 0));
      p.drawLine(c + QPointF(2, 0), c + QPointF(7, 0));
      p.drawLine(c + QPointF(0, -7), c + QPointF(0, -2));
      p.drawLine(c + QPointF(0, 2), c + QPointF(0, 7));
    }
  }
  const TAMask* mask = doc.Image().Mask.get();
  if (mask && mask->HasStorage()) {
    const double s = ZoomScale(Panel_.Code());
    // Outline segments come scaled to screen pixels with y pointing up. They are flipped with the
    // scaled image height and offset by the content origin, and segments outside the viewport plus
    // a 1 px margin are skipped. Dash 0 draws black and dash 1 draws white.
    const std::vector<TMaskSegment> segs = MaskOutline(*mask, s, 0);
    const QPoint o = Panel_.ContentOrigin();
    const double hs = doc.Height() * s;
    const QRectF view(Panel_.viewport()->rect());
    for (int dash = 0; dash < 2; ++dash) {
      p.setPen(QPen(dash ? Qt::white : Qt::black, 1));
      for (const TMaskSegment& g : segs) {
        if (g.Dash != dash) continue;
        const QPointF a(o.x() + g.X0, o.y() + hs - g.Y0), b(o.x() + g.X1, o.y() + hs - g.Y1);
        if (!view.intersects(QRectF(a, b).normalized().adjusted(-1, -1, 1, 1))) continue;
        p.drawLine(a, b);
      }
    }
  }
  // The running tool's feedback is drawn last, above everything else.
  if (Tool_) Tool_->DrawFeedback(p);
  p.restore();
}

}  // namespace orlu
