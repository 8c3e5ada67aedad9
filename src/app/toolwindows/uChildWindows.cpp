/*
 * Implements the tool-window frame: a frameless Qt tool window that draws its own title strip and
 * border, moves and resizes through the window system, and observes one bound document. Each frame
 * adds itself to a process-wide list and a per-kind counter on construction and removes itself on
 * destruction, so All, KindCount and NotifyActiveDocument see only live windows. Title-strip mouse
 * events go to the owner's TTitleTracker, which decides hovering, dragging and the button action
 * that CarryOut performs. The position is kept as an offset from the main window's workspace
 * origin, and TToolBinding decides whether a new document is ignored or taken.
 */
#include "toolwindows/uChildWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <array>

#include "base/Translate.h"

namespace orlu {

namespace {

// Function-local statics are built on first use, so the registries exist before any frame
// constructor runs, whatever order the files are initialised in.
std::vector<TChildWindow*>& Windows() {
  static std::vector<TChildWindow*> w;
  return w;
}
// One count of live windows per TToolKind, indexed by the enum value; Count sizes the array, and
// the empty braces start every slot at zero.
std::array<int32_t, size_t(TToolKind::Count)>& Counts() {
  static std::array<int32_t, size_t(TToolKind::Count)> c{};
  return c;
}
// The document last passed to NotifyActiveDocument, which unpinned windows follow; DocumentClosing
// resets it to null when that document closes.
TAstroDocument*& Active() {
  static TAstroDocument* d = nullptr;
  return d;
}

// Font height plus 6 pixels of padding; a 14-pixel font gives a 20-pixel strip.
int32_t TitleHeight(const QWidget* w) { return w->fontMetrics().height() + 6; }

// Translates a border hit area into the edges that startSystemResize takes; Caption, Client and
// any other area give no edges.
Qt::Edges EdgesOf(THitArea a) {
  switch (a) {
    case THitArea::Top: return Qt::TopEdge;
    case THitArea::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case THitArea::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case THitArea::Left: return Qt::LeftEdge;
    case THitArea::Right: return Qt::RightEdge;
    case THitArea::Bottom: return Qt::BottomEdge;
    case THitArea::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case THitArea::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

// Vertical and horizontal arrows for the sides; FDiag for the top-left and bottom-right corners,
// BDiag for the other two.
Qt::CursorShape CursorOf(THitArea a) {
  switch (a) {
    case THitArea::Top:
    case THitArea::Bottom: return Qt::SizeVerCursor;
    case THitArea::Left:
    case THitArea::Right: return Qt::SizeHorCursor;
    case THitArea::TopLeft:
    case THitArea::BottomRight: return Qt::SizeFDiagCursor;
    case THitArea::TopRight:
    case THitArea::BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

// Only left and right buttons are told apart; middle and extra buttons all become Other.
TTitleMouse MouseOf(Qt::MouseButton b) {
  return b == Qt::LeftButton ? TTitleMouse::Left
                             : (b == Qt::RightButton ? TTitleMouse::Right : TTitleMouse::Other);
}

}  // namespace

// ============================================================================ title strip

TTitleStrip::TTitleStrip(TChildWindow* owner) : QWidget(owner), Owner_(owner) {
  // With tracking on, mouseMoveEvent gets moves with no button held, so the hovered button can be
  // lit.
  setMouseTracking(true);
  setFixedHeight(TitleHeight(this));
}

QSize TTitleStrip::sizeHint() const { return {200, TitleHeight(this)}; }

// The buttons take the rightmost kTitleButtonsWidth pixels in kTitleButtonWidth slots, numbered 1
// to 4 from left to right, the same numbers CarryOut takes; the caption is elided to the width
// left of them less an 8-pixel margin.
void TTitleStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool active = Owner_->isActiveWindow();
  const QColor bg = active ? QColor(40, 70, 120) : QColor(90, 90, 96);
  p.fillRect(rect(), bg);
  const int32_t w = width(), h = height();
  const int32_t bx = w - kTitleButtonsWidth;
  p.setPen(active ? Qt::white : QColor(220, 220, 220));
  p.drawText(QRect(6, 0, std::max(0, bx - 8), h), Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(Owner_->Caption(), Qt::ElideRight, std::max(0, bx - 8)));
  for (int32_t b = 1; b <= 4; ++b) {
    const QRect r(bx + (b - 1) * kTitleButtonWidth, 0, kTitleButtonWidth, h);
    // HoverButton uses the same 1 to 4 numbering, so the slot under the mouse is drawn lighter.
    if (Owner_->Tracker().HoverButton() == b) p.fillRect(r.adjusted(1, 1, -1, -1), bg.lighter(140));
    p.setPen(QPen(Qt::white, 1.5));
    const QPoint c = r.center();
    switch (b) {
      case 1:  // pin: a filled head when pinned
        p.setBrush(Owner_->Pinned() ? QBrush(Qt::white) : Qt::NoBrush);
        p.drawEllipse(c + QPoint(0, -2), 3, 3);
        p.drawLine(c + QPoint(0, 1), c + QPoint(0, 6));
        // The brush is reset here so the shapes of the later buttons are drawn unfilled.
        p.setBrush(Qt::NoBrush);
        break;
      case 2:  // roll up / down
        // The chevron points down while rolled up and up otherwise.
        p.drawLine(c + QPoint(-5, Owner_->RolledUp() ? -2 : 2), c + QPoint(0, Owner_->RolledUp() ? 3 : -3));
        p.drawLine(c + QPoint(0, Owner_->RolledUp() ? 3 : -3), c + QPoint(5, Owner_->RolledUp() ? -2 : 2));
        break;
      case 3:  // enlarge
        p.drawRect(QRect(c + QPoint(-5, -4), QSize(10, 8)));
        break;
      default:  // close
        p.drawLine(c + QPoint(-4, -4), c + QPoint(4, 4));
        p.drawLine(c + QPoint(-4, 4), c + QPoint(4, -4));
        break;
    }
  }
}

// One clock is shared by all strips and is started on the first press; each press hands the
// tracker its elapsed milliseconds. When Press returns true, the drag is handed to the window
// system.
void TTitleStrip::mousePressEvent(QMouseEvent* e) {
  const int32_t x = int32_t(e->position().x());
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  if (Owner_->Tracker().Press(MouseOf(e->button()), x, width(), clock.elapsed())) {
    // The system move needs the native window, and windowHandle can be null, in which case no move
    // starts.
    if (QWindow* w = Owner_->windowHandle()) w->startSystemMove();
  }
}

void TTitleStrip::mouseMoveEvent(QMouseEvent* e) {
  // Repaints only when Hover returns true, not on every mouse move.
  if (Owner_->Tracker().Hover(int32_t(e->position().x()), width())) update();
}

void TTitleStrip::leaveEvent(QEvent*) {
  // A position far off to the left lies over no button, so leaving the strip clears the hover.
  if (Owner_->Tracker().Hover(-100000, width())) update();
}

void TTitleStrip::mouseReleaseEvent(QMouseEvent* e) {
  // Release returns the action number for CarryOut, or 0 for no action; it also gets the rolled-up
  // state.
  const int32_t a =
      Owner_->Tracker().Release(MouseOf(e->button()), int32_t(e->position().x()), width(), Owner_->RolledUp());
  if (a) Owner_->CarryOut(a);
}

// ============================================================================ frame

TChildWindow::TChildWindow(QWidget* mainWindow, const QString& ownName, TToolKind kind)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint),
      Main_(mainWindow),
      OwnName_(ownName),
      Kind_(kind),
      Caption_(ownName) {
  // The frame deletes itself when closed; the destructor then unbinds it and unregisters it.
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  Title_ = new TTitleStrip(this);
  Windows().push_back(this);
  ++Counts()[size_t(kind)];
  // Watching the main window's events lets eventFilter move this frame whenever the main window
  // moves.
  if (Main_) Main_->installEventFilter(this);
  Clock_.start();
}

// Unbinding comes first, so the document stops notifying a frame that is going away; then the
// registry and the count for its kind drop it.
TChildWindow::~TChildWindow() {
  Unbind();
  std::erase(Windows(), this);
  --Counts()[size_t(Kind_)];
}

// The margins form the drawn border around the title and the content; the content gets the stretch
// factor, so only it grows. Without a main window, a width of 800 is assumed for the offset.
void TChildWindow::Setup(QWidget* content, int32_t dy, int32_t dx, int32_t k) {
  Content_ = content;
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(6, 3, 6, 6);
  lay->setSpacing(3);
  lay->addWidget(Title_);
  lay->addWidget(content, 1);
  Binding_.SetPinned(true);
  RolledUp_ = false;
  const int32_t mainW = Main_ ? Main_->width() : 800;
  InitialToolOffset(mainW, width(), k, dx, dy, OffsetX_, OffsetY_);
  PlaceAtMain();
}

// Uses the main widget's own top-left when it is not a QMainWindow or has no central widget, and
// the point (0, 0) when there is no main window.
QPoint WorkspaceOrigin(const QWidget* main) {
  if (!main) return {};
  // Below the menu bar and the toolbar: a window there leaves the menus reachable.
  if (const auto* mw = qobject_cast<const QMainWindow*>(main))
    if (const QWidget* central = mw->centralWidget()) return central->mapToGlobal(QPoint(0, 0));
  return main->mapToGlobal(QPoint(0, 0));
}

void TChildWindow::PlaceAtMain() {
  if (!Main_) return;
  // Placing_ marks this move as ours, so moveEvent does not record it back as a new offset.
  Placing_ = true;
  move(WorkspaceOrigin(Main_) + QPoint(OffsetX_, OffsetY_));
  Placing_ = false;
}

// The inverse of PlaceAtMain: a window at (500, 300) with the workspace origin at (100, 80) stores
// the offset (400, 220).
void TChildWindow::RememberOffset() {
  if (!Main_) return;
  const QPoint o = pos() - WorkspaceOrigin(Main_);
  OffsetX_ = o.x();
  OffsetY_ = o.y();
}

void TChildWindow::FollowMain() { PlaceAtMain(); }

void TChildWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  // Only moves of a visible window that PlaceAtMain did not make change the offset, so the
  // placement before show keeps the Setup offset.
  if (!Placing_ && isVisible()) RememberOffset();
}

bool TChildWindow::eventFilter(QObject* watched, QEvent* e) {
  // The frame keeps its offset as the main window moves; the event is passed on, not consumed.
  if (watched == Main_ && e->type() == QEvent::Move) FollowMain();
  return QWidget::eventFilter(watched, e);
}

void TChildWindow::SetPinned(bool pinned) {
  Binding_.SetPinned(pinned);
  UpdateCaption();
}

// Without rebind, only a window already bound to doc matches. With rebind, the first window of the
// kind matches and Bind decides, so a pinned window can keep its own document.
TChildWindow* TChildWindow::ShowFirst(TToolKind kind, TAstroDocument* doc, bool rebind) {
  for (TChildWindow* w : All())
    if (w->Kind() == kind && (rebind || w->Document() == doc)) {
      // Unrolled before it is shown, so the content is visible again.
      if (w->RolledUp()) w->ToggleRollUp();
      if (rebind) w->Bind(doc, false);
      w->show();
      w->raise();
      return w;
    }
  return nullptr;
}

// Rolling up saves both the size and the minimum size, because the minimum must drop to zero
// before the window can shrink to the title. The new height is the title plus 9, which covers the
// layout's 3-pixel top and 6-pixel bottom margins. Unrolling restores the minimum first so that
// the old size is allowed.
void TChildWindow::ToggleRollUp() {
  if (!RolledUp_) {
    SavedSize_ = size();
    SavedMinSize_ = minimumSize();
    if (Content_) Content_->hide();
    setMinimumSize(0, 0);
    resize(width(), Title_->height() + 9);
    RolledUp_ = true;
  } else {
    if (Content_) Content_->show();
    setMinimumSize(SavedMinSize_);
    resize(SavedSize_);
    RolledUp_ = false;
  }
  Title_->update();
}

// Does nothing while rolled up. The normal size is saved only while the window is not enlarged, so
// EnlargeSize can return to it on the next toggle.
void TChildWindow::ToggleEnlarge() {
  if (RolledUp_) return;
  if (!Enlarged_) NormalSize_ = size();
  const TToolSize s = EnlargeSize(width(), height(), Title_->height(), Enlarged_,
                                  NormalSize_.width(), NormalSize_.height());
  Enlarged_ = s.Enlarged;
  resize(s.W, s.H);
}

void TChildWindow::CarryOut(int32_t action) {
  switch (action) {
    case 1:
      SetPinned(!Pinned());
      Title_->update();
      // Unpinning binds at once to the active document when it differs, instead of waiting for the
      // next activation.
      if (!Pinned() && Active() && Active() != Doc_) Bind(Active(), false);
      break;
    case 2: ToggleRollUp(); break;
    case 3: ToggleEnlarge(); break;
    case 4: close(); break;
    default: break;
  }
}

// Without a document, the suffix is dropped and ToolCaption gets an empty title.
void TChildWindow::UpdateCaption() {
  const bool has = Doc_ != nullptr;
  Caption_ = QString::fromStdString(
      ToolCaption(OwnName_.toStdString(), has, has ? Doc_->Title() : std::string(), Pinned())) +
             (has ? CaptionSuffix_ : QString());
  setWindowTitle(Caption_);
  Title_->update();
}

// TToolBinding decides the step. Ignore leaves everything as it is; ApplyEditsThenTake first
// writes the pending edits into the old document. The caption and the content reload even when the
// same document is bound again.
void TChildWindow::Bind(TAstroDocument* doc, bool force) {
  TAstroDocument* old = Doc_;
  const TBindStep step = Binding_.Bind(doc, force, HasPendingWork());
  if (step == TBindStep::Ignore) return;
  if (step == TBindStep::ApplyEditsThenTake && old) ApplyPendingWork();
  // The observer registration changes only with the document; the old document gets
  // DocumentLeaving before Detach.
  if (old != doc) {
    if (old) {
      DocumentLeaving(*old);
      old->Detach(this);
    }
    Doc_ = doc;
    if (doc) doc->Attach(this);
  }
  UpdateCaption();
  LoadContent();
}

void TChildWindow::Unbind() {
  if (Doc_) {
    DocumentLeaving(*Doc_);
    Doc_->Detach(this);
  }
  Doc_ = nullptr;
}

int32_t TChildWindow::KindCount(TToolKind kind) { return Counts()[size_t(kind)]; }
std::vector<TChildWindow*> TChildWindow::All() { return Windows(); }
TAstroDocument* TChildWindow::ActiveDocument() { return Active(); }

// The loop runs over a copy of the registry, so windows added or removed during the binds do not
// disturb it. A null doc clears the active document but binds no window.
void TChildWindow::NotifyActiveDocument(TAstroDocument* doc) {
  Active() = doc;
  for (TChildWindow* w : std::vector<TChildWindow*>(Windows()))
    if (doc) w->Bind(doc, false);
}

// Events of any document other than the bound one are ignored; caption events only retitle the
// window, and all others go to Refresh.
void TChildWindow::DocumentChanged(TAstroDocument& doc, TDocumentEvent event) {
  if (&doc != Doc_) return;
  if (event == TDocumentEvent::Caption)
    UpdateCaption();
  else
    Refresh(event);
}

// The active document is cleared even when this window is bound to another one. With CloseWindow,
// the frame is hidden and deleted later, after the notification that is running has returned.
void TChildWindow::DocumentClosing(TAstroDocument& doc) {
  if (&doc == Active()) Active() = nullptr;
  const TCloseStep step = Binding_.Closing(&doc);
  if (step == TCloseStep::None) return;
  // The document is going: its pending edits have nowhere to go.
  DiscardPendingWork();
  Doc_ = nullptr;
  UpdateCaption();
  if (step == TCloseStep::CloseWindow) {
    hide();
    deleteLater();
  } else {
    LoadContent();
  }
}

// Pending edits go into the document, which is marked modified, before it is released, so closing
// the window keeps them.
void TChildWindow::closeEvent(QCloseEvent* e) {
  if (Doc_ && HasPendingWork()) {
    Doc_->SetModified();
    ApplyPendingWork();
  }
  Unbind();
  QWidget::closeEvent(e);
}

// Escape rolls the window up or down instead of reaching the base handler.
void TChildWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    ToggleRollUp();
    return;
  }
  QWidget::keyPressEvent(e);
}

// Only the left button acts. The caption area drags the window, border areas start a native resize
// along their edges, and Client does nothing.
void TChildWindow::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const THitArea a = ToolHitTest(width(), height(), p.x(), p.y(), RolledUp_);
  QWindow* w = windowHandle();
  if (!w || e->button() != Qt::LeftButton) return;
  if (a == THitArea::Caption)
    w->startSystemMove();
  else if (a != THitArea::Client)
    w->startSystemResize(EdgesOf(a));
}

// The cursor shows which resize the current position would start; Caption and Client give the
// arrow.
void TChildWindow::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  setCursor(CursorOf(ToolHitTest(width(), height(), p.x(), p.y(), RolledUp_)));
}

// The background is a little darker than the window colour, with a one-pixel outline inset by one
// so that it lies inside the widget.
void TChildWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window).darker(115));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace orlu
