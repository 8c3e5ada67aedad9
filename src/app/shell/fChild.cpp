/*
 * Implements the image window. TImagePanel is a scroll area that renders the document's image at a
 * zoom code. It maps between screen and image coordinates: image rows count upward, screen rows
 * downward. It draws the navigator thumbnail and passes mouse events to the dragger tools.
 * TFormChild holds the panel with a status label or, when maximized, a tab bar. It refers to a
 * document and may own it, and it runs zoom commands, popups and keyboard commands. Each document
 * change bumps Serial_ through Invalidate, and RenderVisible and the navigator re-render only when
 * the serial, rectangle or size changed. Closing_ is set before the window or its document goes,
 * and from then on DocumentChanged, UpdateStatus and UpdateBar do nothing.
 */
#include "shell/fChild.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "logic/DraggerLogic.h"
#include "logic/QVMasterRules.h"
#include "logic/StarNavigation.h"
#include "logic/StatusTexts.h"
#include "logic/ZoomMath.h"
#include "toolwindows/f3d.h"
#include "toolwindows/fZoom.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "shell/fMain.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "annotate/uAnnotate.h"
#include "shell/uAnnotationOverlay.h"
#include "shell/uDragger.h"
#include "logic/uHelp.h"
#include "logic/uTabList.h"
#include "logic/uWebLinks.h"
#include "opwindows/fRange.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

// Base length of the navigator's longer side at ThumbSize 100 %.
constexpr int32_t kNavigatorBase = 128;
// An opaque QRgb in 0xRRGGBB order, unlike option colours, which are stored as 0x00BBGGRR.
constexpr QRgb kNavigatorFrame = 0x707070;
// The minimum size of an image window's client area.
constexpr TSize32 kMinClient{170, 140};

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Option colours are 0x00BBGGRR.
QColor OptionColour(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

// ============================================================================ panel

TImagePanel::TImagePanel(TFormChild* owner) : QAbstractScrollArea(owner), Owner_(owner) {
  setFrameShape(QFrame::NoFrame);
  // Mouse tracking delivers move events with no button held, which feed the pixel readout and the
  // zoom and 3-D windows.
  viewport()->setMouseTracking(true);
  // paintEvent covers every exposed pixel, the image inside and the background around it, so Qt
  // does not need to erase first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setSingleStep(20);
  Tools_ = new TDraggerHost(*this);
  // The tools open the popup themselves; see contextMenuEvent for why the pan tool waits for the
  // release.
  Tools_->PopupHook = [this](QPoint pos) { ShowPopup(pos); };
  NavTop_ = Options().Image.ThumbTopCorner;
  NavPercent_ = Options().Image.ThumbSize;
  // The background is the button face colour darkened by the brightness option, or black.
  Background_ = TFormChild::BackgroundColour(palette().color(QPalette::Button));
}

QSize TImagePanel::ContentSize() const {
  return QSize(int(ZoomedExtent(ImageW_, Code_)), int(ZoomedExtent(ImageH_, Code_)));
}

QPoint TImagePanel::ContentOrigin() const {
  const QSize c = ContentSize();
  const QSize v = viewport()->size();
  // An image smaller than the viewport is centred; a larger one follows the scroll bars.
  const int x = c.width() < v.width() ? (v.width() - c.width()) / 2 : -horizontalScrollBar()->value();
  const int y =
      c.height() < v.height() ? (v.height() - c.height()) / 2 : -verticalScrollBar()->value();
  return {x, y};
}

// Converts a viewport position to an image pixel. Returns false for a position outside the content
// or the image.
bool TImagePanel::ImagePoint(QPoint pos, int32_t& x, int32_t& y) const {
  const QPoint o = ContentOrigin();
  // 64-bit arithmetic keeps the product with kZoomDenominator from overflowing on large images.
  const int64_t cx = int64_t(pos.x()) - o.x();
  const int64_t cy = int64_t(pos.y()) - o.y();
  const QSize c = ContentSize();
  if (cx < 0 || cy < 0 || cx >= c.width() || cy >= c.height()) return false;
  const int64_t num = ZoomNumerator(Code_);
  x = int32_t(cx * kZoomDenominator / num);
  // Content row 0 is the image's top row, ImageH_ - 1, so y is flipped after scaling.
  y = ImageH_ - 1 - int32_t(cy * kZoomDenominator / num);
  return x >= 0 && x < ImageW_ && y >= 0 && y < ImageH_;
}

// Keeps the image point under the anchor (by default the viewport centre) at the same screen place
// across a zoom change. A new image size recentres on the middle of the image instead.
void TImagePanel::SetView(int32_t width, int32_t height, int32_t code, const QPoint* anchor) {
  code = ClampZoomCode(code);
  const QPoint at = anchor ? *anchor : QPoint(viewport()->width() / 2, viewport()->height() / 2);
  // The image position (in image pixels, top-down, fractional) under the anchor.
  const QPoint o = ContentOrigin();
  // The old scale and origin must be read before Code_ changes; afterwards they would describe the
  // new zoom.
  const double oldScale = ZoomScale(Code_);
  double ix = (at.x() - o.x()) / oldScale;
  double iy = (at.y() - o.y()) / oldScale;
  const bool sizeChanged = width != ImageW_ || height != ImageH_;
  if (sizeChanged) {
    ix = width / 2.0;
    iy = height / 2.0;
  }
  ImageW_ = std::max(width, 1);
  ImageH_ = std::max(height, 1);
  Code_ = code;
  // The scroll ranges are updated before the values are set, so the new values are not clamped to
  // the old ranges.
  UpdateScrollBars();
  const double s = ZoomScale(Code_);
  // Example: image point ix = 500, scale 2 and anchor x = 400 give a scroll value of 600, so the
  // point is drawn at 1000 - 600 = 400. The scroll bar clamps values outside its range, for
  // example when the content fits and is centred.
  horizontalScrollBar()->setValue(Round(ix * s - at.x()));
  verticalScrollBar()->setValue(Round(iy * s - at.y()));
  // Only a new image size needs a fresh render here. A zoom change alone differs from
  // RenderedCode_, so paintEvent re-renders anyway.
  if (sizeChanged) Invalidate();
  viewport()->update();
}

void TImagePanel::CentreOn(int32_t x, int32_t y) {
  const double s = ZoomScale(Code_);
  // The +0.5 centres on the middle of the pixel. The vertical term flips the image row into a
  // content row.
  horizontalScrollBar()->setValue(Round((x + 0.5) * s - viewport()->width() / 2.0));
  verticalScrollBar()->setValue(Round((ImageH_ - y - 0.5) * s - viewport()->height() / 2.0));
}

// True when either bar has a range, that is, when the content does not fit the viewport in that
// direction.
bool TImagePanel::ScrollBarShown() const {
  return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

void TImagePanel::Invalidate() {
  // Bumping the serial makes both RenderVisible's cache check and the navigator's check fail,
  // forcing a new render.
  ++Serial_;
  viewport()->update();
}

void TImagePanel::SetBackground(QColor c) {
  Background_ = c;
  viewport()->update();
}

void TImagePanel::UpdateScrollBars() {
  const QSize c = ContentSize();
  // An image that fits the panel without scroll bars gets none, even while they are still
  // shown from a smaller size.
  const QSize full = maximumViewportSize();
  // maximumViewportSize is the viewport size with no scroll bars shown. Content that fits within
  // it gets ranges of 0, and the bars disappear.
  const QSize v = c.width() <= full.width() && c.height() <= full.height() ? full : viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, c.width() - v.width()));
  horizontalScrollBar()->setPageStep(std::max(1, v.width()));
  verticalScrollBar()->setRange(0, std::max(0, c.height() - v.height()));
  verticalScrollBar()->setPageStep(std::max(1, v.height()));
}

void TImagePanel::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
}

void TImagePanel::scrollContentsBy(int dx, int dy) {
  const QSize c = ContentSize();
  const QSize v = viewport()->size();
  // The pixels on screen move with the image when it covers the whole viewport and nothing
  // is drawn over it; only the uncovered strips are painted then.
  const TMarkSettings marks = MarkSettings();
  // With the navigator or an overlay shown, moving the pixels would drag those fixed or image-wide
  // drawings along, so the whole viewport is repainted instead.
  if (!NavShown_ && !TAnnotationOverlay::Wanted(Owner_->Document(), &marks) &&
      c.width() >= v.width() && c.height() >= v.height())
    viewport()->scroll(dx, dy);
  else
    viewport()->update();
}

TMarkSettings TImagePanel::MarkSettings() const {
  return TMarkSettings::FromOptions(Options(), SimpleGridShown(), false);
}

void TImagePanel::RenderVisible(const QRect& r) {
  // The cached Bitmap_ is reused only while rectangle, zoom code and serial all match.
  if (r == RenderedRect_ && Code_ == RenderedCode_ && Serial_ == RenderedSerial_) return;
  const TAImage& image = Owner_->Document().Image();
  const int32_t num = ZoomNumerator(Code_);
  const std::vector<int32_t> cols = ZoomedIndices(r.x(), r.width(), num);
  std::vector<int32_t> rows = ZoomedIndices(r.y(), r.height(), num);
  // Rows are flipped from screen order to image order, because image rows count upward.
  FlipRows(rows, image.Height());
  if (Renderer_.Render(image, cols, rows, Bitmap_, MaskDisplayMode())) {
    RenderedRect_ = r;
    RenderedCode_ = Code_;
    RenderedSerial_ = Serial_;
  } else {
    // An invalid RenderedRect_ marks the failure; paintEvent then fills the area black and the
    // next paint tries again.
    RenderedRect_ = QRect();
  }
}

void TImagePanel::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QPoint o = ContentOrigin();
  const QRect content(o, ContentSize());
  const QRect shown = content.intersected(viewport()->rect());
  const QRegion exposed = e->region();
  // Everything outside the image is background, painted around it (not under it).
  const QRegion around = exposed - QRegion(shown);
  for (const QRect& r : around) p.fillRect(r, Background_);
  // The image is drawn only once the panel's size matches the document's. Until SetView catches
  // up, only the background shows.
  if (!shown.isEmpty() && Owner_->Document().Width() == ImageW_ &&
      Owner_->Document().Height() == ImageH_) {
    const QRegion image = exposed & QRegion(shown);
    // Annotations and grids reach across strips: with them the whole shown part is painted.
    const TAstroDocument& doc = Owner_->Document();
    const TMarkSettings marks = MarkSettings();
    // The full path runs when the exposed part is exactly the whole visible image, or when
    // overlays are wanted. Otherwise, as after a scroll, only the exposed strips are rendered.
    if ((image.rectCount() == 1 && image.boundingRect() == shown) ||
        TAnnotationOverlay::Wanted(doc, &marks)) {
      const QRect c = shown.translated(-o);
      RenderVisible(c);
      if (!RenderedRect_.isValid())
        p.fillRect(shown, Qt::black);
      else if (!Overlay_.Paint(p, shown.topLeft(), Bitmap_, doc,
                               {ZoomNumerator(Code_), ImageH_, c.x(), c.y(), c.width(), c.height()},
                               &marks))
        DrawPicture(p, shown.topLeft(), Bitmap_);
    } else {
      // Strips uncovered by a scroll: only they are rendered.
      const TAImage& img = Owner_->Document().Image();
      const int32_t num = ZoomNumerator(Code_);
      for (const QRect& r : image) {
        const QRect c = r.translated(-o);
        std::vector<int32_t> rows = ZoomedIndices(c.y(), c.height(), num);
        FlipRows(rows, img.Height());
        // The strips use their own renderer and bitmap, so the cached full render (Bitmap_,
        // RenderedRect_) is left intact.
        if (StripRenderer_.Render(img, ZoomedIndices(c.x(), c.width(), num), rows, Strip_))
          DrawPicture(p, r.topLeft(), Strip_);
        else
          p.fillRect(r, Qt::black);
      }
    }
  }
  // The tools draw over the image, and the navigator is painted last so it stays on top.
  Tools_->Paint(p);
  if (NavShown_) PaintNavigator(p);
  p.end();
  // Every painted frame of a visible window is announced through the main window's signal.
  if (Owner_->isVisible())
    if (TFormMain* m = qobject_cast<TFormMain*>(Owner_->window())) emit m->ImageFramePainted();
}

QRectF TImagePanel::ScreenRect(const TPixelRect& r) const {
  // Image rows count upward; screen rows downward.
  const QPoint o = ContentOrigin();
  const double s = ZoomScale(Code_);
  // Top is the higher image row, so it sets the screen top. Example: ImageH_ = 100, scale 2, Top
  // 9, Bottom 0 give y = o.y + 180 and a height of 20.
  return QRectF(o.x() + r.Left * s, o.y() + (ImageH_ - 1 - r.Top) * s, (r.Right - r.Left + 1) * s,
                (r.Top - r.Bottom + 1) * s);
}

// ---------------------------------------------------------------------------- navigator

QRect TImagePanel::NavigatorRect() const {
  if (!NavShown_) return {};
  // At 100 % the long side is 128, and at 50 % it is 64, with 16 as the floor. The short side
  // keeps the aspect ratio with a floor of 4. For example, a 1000 x 500 image at 100 % gives 128 x
  // 64.
  const int32_t longSide = std::max(16, kNavigatorBase * NavPercent_ / 100);
  int32_t w = longSide, h = longSide;
  if (ImageW_ >= ImageH_)
    h = std::max(4, int32_t(int64_t(longSide) * ImageH_ / ImageW_));
  else
    w = std::max(4, int32_t(int64_t(longSide) * ImageW_ / ImageH_));
  // Inside a one-pixel frame, 4 pixels from the corner.
  const int32_t x = 4;
  // At the bottom, 2 pixels are left for the frame and 4 for the margin.
  const int32_t y = NavTop_ ? 4 : viewport()->height() - h - 2 - 4;
  return QRect(x + 1, y + 1, w, h);
}

void TImagePanel::SetNavigatorShown(bool shown) {
  NavShown_ = shown;
  viewport()->update();
}

void TImagePanel::SetNavigatorSize(int32_t percent) {
  // Percentages outside 50..400 are clamped; for example, 500 becomes 400.
  NavPercent_ = std::clamp(percent, 50, 400);
  viewport()->update();
}

void TImagePanel::SetNavigatorTop(bool top) {
  NavTop_ = top;
  viewport()->update();
}

void TImagePanel::PaintNavigator(QPainter& p) {
  const QRect r = NavigatorRect();
  const TAImage& image = Owner_->Document().Image();
  // The thumbnail is re-rendered after any Invalidate or a size change. If the render fails,
  // nothing is drawn and the old serial stays, so the next paint retries.
  if (NavSerial_ != Serial_ || NavBitmap_.Width() != r.width() ||
      NavBitmap_.Height() != r.height()) {
    std::vector<int32_t> rows = SpreadIndices(r.height(), image.Height());
    FlipRows(rows, image.Height());
    if (!NavRenderer_.Render(image, SpreadIndices(r.width(), image.Width()), rows, NavBitmap_))
      return;
    NavSerial_ = Serial_;
  }
  p.setPen(QColor(kNavigatorFrame));
  p.drawRect(r.adjusted(-1, -1, 0, 0));
  DrawPicture(p, r.topLeft(), NavBitmap_);
  // The viewport rectangle is drawn only when the image can scroll; otherwise all of the image is
  // visible.
  if (ScrollBarShown()) {
    // The visible part, in navigator pixels.
    const QSize c = ContentSize();
    const QPoint o = ContentOrigin();
    const double fx = double(r.width()) / std::max(1, c.width());
    const double fy = double(r.height()) / std::max(1, c.height());
    // -o is the content position of the viewport's top-left corner. The intersection drops the
    // centred margins of a smaller image.
    const QRect vis = QRect(-o, viewport()->size()).intersected(QRect(QPoint(0, 0), c));
    // A 2-pixel floor keeps the rectangle visible when only a sliver of a huge image is shown.
    QRect m(r.x() + int(vis.x() * fx), r.y() + int(vis.y() * fy),
            std::max(2, int(vis.width() * fx)), std::max(2, int(vis.height() * fy)));
    p.setPen(OptionColour(Options().Image.ThumbColor));
    p.drawRect(m.adjusted(0, 0, -1, -1));
  }
}

void TImagePanel::PanFromNavigator(QPoint pos) {
  const QRect r = NavigatorRect();
  // The position is clamped into the navigator and taken as a fraction 0..1. The view is then
  // centred on the same fraction of the content.
  const double fx = double(std::clamp(pos.x() - r.x(), 0, r.width())) / r.width();
  const double fy = double(std::clamp(pos.y() - r.y(), 0, r.height())) / r.height();
  const QSize c = ContentSize();
  horizontalScrollBar()->setValue(Round(fx * c.width() - viewport()->width() / 2.0));
  verticalScrollBar()->setValue(Round(fy * c.height() - viewport()->height() / 2.0));
}

// ---------------------------------------------------------------------------- mouse, keys

void TImagePanel::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // A left press on the navigator starts a pan drag; the tools never see it.
  if (NavShown_ && NavigatorRect().contains(pos) && e->button() == Qt::LeftButton) {
    NavDragging_ = true;
    PanFromNavigator(pos);
    return;
  }
  Tools_->Press(e);
}

// The scroll area drops the second press of a double click: the tools take it as a press
// (and tell a double click themselves).
void TImagePanel::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TImagePanel::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (NavDragging_) {
    PanFromNavigator(pos);
    return;
  }
  // Move returns true while a tool is dragging. Otherwise the hover feedback is updated.
  const bool toolAtWork = Tools_->Move(e);
  if (!toolAtWork) Tools_->Hover(pos);
  int32_t x = 0, y = 0;
  // The readout and the zoom and 3-D windows follow only positions inside the image.
  if (ImagePoint(pos, x, y)) {
    Owner_->MouseAt(x, y);
    Owner_->ShowPixelInfo(x, y);
    // The local zoom and 3-D windows follow the mouse, unless locked where they are.
    if (!toolAtWork && !Owner_->ZoomAnd3dLocked()) {
      TFormZoom::CursorMoved(&Owner_->Document(), x, y);
      TForm3d::CursorMoved(&Owner_->Document(), x, y);
    }
  }
}

void TImagePanel::mouseReleaseEvent(QMouseEvent* e) {
  if (NavDragging_) {
    // The release that ends a navigator drag is not passed to the tools, which never saw the
    // press.
    NavDragging_ = false;
    return;
  }
  Tools_->Release(e);
}

void TImagePanel::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  // Leaving the panel puts the window's own status line back in place of the pixel readout.
  Owner_->UpdateStatus();
}

void TImagePanel::wheelEvent(QWheelEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool alt = m & Qt::AltModifier;
  // Qt turns the wheel with Alt held into a sideways one.
  const int steps = e->angleDelta().y() ? e->angleDelta().y() : alt ? e->angleDelta().x() : 0;
  if (steps == 0) {
    QAbstractScrollArea::wheelEvent(e);
    return;
  }
  TFormMain* main = qobject_cast<TFormMain*>(Owner_->window());
  const bool ctrl = m & Qt::ControlModifier;
  // WheelAction chooses scrolling, contrast or zoom from the zoom mode, the Ctrl option and the
  // modifiers.
  switch (WheelAction(main && main->ZoomMode(), Options().Misc.ZoomWithCTRL, ctrl,
                      m & Qt::ShiftModifier, alt)) {
    case TWheelAction::Scroll:
      QAbstractScrollArea::wheelEvent(e);
      return;
    case TWheelAction::Contrast:
      // Towards the user is Page Down; a held middle button moves the low end (as Shift).
      StepContrast(Owner_->Document().Image(), steps < 0, e->buttons() & Qt::MiddleButton, ctrl);
      Owner_->Document().RefreshViews();
      e->accept();
      return;
    case TWheelAction::Zoom:
      break;
  }
  const QPoint at = e->position().toPoint();
  // The zoom keeps the image point under the cursor in place.
  if (steps > 0)
    Owner_->ZoomIn(false, &at);
  else
    Owner_->ZoomOut(false, &at);
  e->accept();
}

void TImagePanel::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  // On X11 the mouse's context-menu event comes with the right press: a menu opened there
  // takes the release and the pan never ends. The pan tool opens it at a release instead.
  if (e->reason() == QContextMenuEvent::Keyboard) ShowPopup(QPoint(150, 50));
}

void TImagePanel::ShowPopup(QPoint pos) {
  int32_t x = 0, y = 0;
  // The clicked pixel becomes the last position, which Paste and the object query use.
  if (ImagePoint(pos, x, y)) Owner_->MouseAt(x, y);
  QMenu* menu = NavShown_ && NavigatorRect().contains(pos) ? Owner_->BuildNavigatorPopup()
                                                           : Owner_->BuildPopup();
  // The menu deletes itself once closed, and aboutToHide tells the tools that the popup has gone.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu, &QMenu::aboutToHide, Tools_, &TDraggerHost::NotePopupClosed);
  menu->popup(viewport()->mapToGlobal(pos));
}

void TImagePanel::keyPressEvent(QKeyEvent* e) {
  // Qt on X11 makes no context-menu event of this key.
  if (e->key() == Qt::Key_Menu && e->modifiers() == Qt::NoModifier) {
    ShowPopup(QPoint(150, 50));
    return;
  }
  // HandleKey can close and delete the window (Ctrl+Delete), so the QPointer reports whether the
  // panel still exists.
  const QPointer<TImagePanel> alive(this);
  const bool handled = Owner_->HandleKey(e->key(), e->modifiers(), e->modifiers() & Qt::KeypadModifier);
  // The zoom and 3-D windows of this image take its keys too, after the window's own use
  // so that the readout ends on the zoom's cursor; not when the key closed the window.
  if (alive && !Owner_->IsClosing()) {
    TAstroDocument* doc = &Owner_->Document();
    // -1, -1 passes the key without a new position.
    TFormZoom::CursorMoved(doc, -1, -1, e->key(), e->modifiers());
    TForm3d::CursorMoved(doc, -1, -1, e->key(), e->modifiers());
  }
  // Unhandled keys go to the scroll area's own key handling.
  if (handled || !alive) return;
  QAbstractScrollArea::keyPressEvent(e);
}

// ============================================================================ window

TFormChild::TFormChild(TFormMain* main, TAstroDocument& doc)
    : QWidget(nullptr), Main_(main), DocRef_(&doc) {
  // Closing does not delete the widget by itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel_ = new TImagePanel(this);
  Bottom_ = new QLabel(this);
  Bottom_->setFixedHeight(BarHeight());
  Bottom_->setContentsMargins(4, 0, 4, 0);
  // The filter catches clicks on the status label; see eventFilter.
  Bottom_->installEventFilter(this);
  Bottom_->setToolTip(tr("Click: Auto ->Auto"));
  layout->addWidget(Panel_, 1);
  layout->addWidget(Bottom_);
  Tabs_ = new QTabBar(this);
  Tabs_->setDrawBase(false);
  Tabs_->setExpanding(false);
  Tabs_->hide();
  layout->addWidget(Tabs_);
  connect(Tabs_, &QTabBar::tabBarClicked, this, [this](int i) {
    const std::vector<TFormChild*>& w = Main_->TabWindows();
    // The tab index follows the order of Main_->TabWindows, the same order UpdateBar uses to build
    // the tabs.
    if (i >= 0 && size_t(i) < w.size()) Main_->Activate(*w[size_t(i)]);
  });
  connect(main, &TFormMain::TabsChanged, this, [this] { UpdateBar(); });
  // Keyboard focus goes to the panel, whose keyPressEvent routes keys to HandleKey.
  setFocusProxy(Panel_);
  const TFitsStrings& h = doc.Image().Header;
  // An image counts as one of several if the header has the QVIM_IDX key or reports more than one
  // image. CanSaveUnderName then refuses to overwrite it until it has been saved as FITS.
  FromMultiImageFile_ = h.HasKey("QVIM_IDX") || h.ImageCount() > 1;
}

TFormChild::~TFormChild() {
  // The tool ends first, then the main window's signals are cut and the tab is forgotten. Only
  // then is an owned document announced as closing and released.
  Panel_->Tools()->EndTool();
  // No signal of the main window may reach this window from here on.
  disconnect(Main_, nullptr, this, nullptr);
  Main_->ForgetTab(this);
  if (Doc_) {
    // Tool windows drop the document before it goes.
    if (TQVMaster* m = QVMaster()) m->NotifyDocumentClosing(*Doc_);
    // The window goes first: the document must not call back into it.
    Doc_->ReleaseWindow();
    Doc_.reset();
  }
}

// Doc_ only takes ownership; the window's code goes through DocRef_, which the constructor set.
void TFormChild::AdoptDocument(std::unique_ptr<TAstroDocument> doc) { Doc_ = std::move(doc); }

QColor TFormChild::BackgroundColour(QColor face) {
  // BlackBorder forces 0. Otherwise the brightness is clamped to 0..100.
  const double b = Options().Misc.BlackBorder ? 0.0 : std::clamp(Options().Misc.WindowBrightness, 0.0, 100.0);
  const int32_t w = Round(b * 2.56);
  // The brightness is scaled to 0..256. Example: brightness 50 gives w = 128, so a face value of
  // 240 becomes 120.
  return QColor(face.red() * w / 256, face.green() * w / 256, face.blue() * w / 256);
}

void TFormChild::ApplyBackground() {
  Panel_->SetBackground(BackgroundColour(palette().color(QPalette::Button)));
}

int32_t TFormChild::BarHeight() const {
  // 16 pixels at 96 dpi, scaled with the screen and never less than 16. For example, 144 dpi gives
  // 24.
  return std::max(16, Round(16 * logicalDpiY() / 96.0));
}

bool TFormChild::CanSaveUnderName() const {
  // Another format (JPEG, RAW, SER, ...) or one image of a multi-image file is never
  // written back as FITS under its own name: that would destroy the original.
  const std::string& path = DocRef_->FileName();
  // The name must be a full path with a FITS extension. An image from a multi-image file qualifies
  // only once it has been saved as FITS.
  return path.find('/') != std::string::npos && HasExtension(path, {".fit", ".fits", ".fts"}) &&
         (!FromMultiImageFile_ || SavedAsFits_);
}

void TFormChild::SetZoom(int32_t code, const QPoint* anchor) {
  code = ClampZoomCode(code);
  // Setting the current code again returns early, with no caption or status refresh.
  if (code == ZoomCode()) return;
  Panel_->SetView(DocRef_->Width(), DocRef_->Height(), code, anchor);
  // "Modify window size": the window follows the zoomed image.
  if (Options().Image.ZoomFitToImage) FitToImage();
  UpdateCaption();
  UpdateStatus();
}

void TFormChild::ZoomIn(bool shift, const QPoint* anchor) {
  TZoomState s;
  s.Code = ZoomCode();
  s.Shift = shift;
  s.ScrollBarShown = Panel_->ScrollBarShown();
  s.ClientW = Panel_->viewport()->width();
  s.ClientH = Panel_->viewport()->height();
  s.PanelW = Panel_->ContentSize().width();
  s.PanelH = Panel_->ContentSize().height();
  // The fit code uses the whole panel, scroll bars included.
  s.FitCode = FitCode(DocRef_->Width(), DocRef_->Height(), Panel_->width(), Panel_->height());
  SetZoom(ZoomInCode(s), anchor);
}

void TFormChild::ZoomOut(bool shift, const QPoint* anchor) {
  TZoomState s;
  s.Code = ZoomCode();
  s.Shift = shift;
  s.ClientW = Panel_->viewport()->width();
  s.ClientH = Panel_->viewport()->height();
  // The fit is judged against the panel without scroll bars.
  s.FitCode = FitCode(DocRef_->Width(), DocRef_->Height(), Panel_->width(), Panel_->height());
  SetZoom(ZoomOutCode(s), anchor);
}

void TFormChild::FitToWindow() {
  SetZoom(FitCode(DocRef_->Width(), DocRef_->Height(), Panel_->width(), Panel_->height()));
}

void TFormChild::FitToImage() {
  // A maximized window, or one with no sub-window, is never resized.
  if (!Sub_ || Sub_->isMaximized()) return;
  const QSize main = Main_->MainClientSize();
  const TSize32 s = FitToImageClientSize(DocRef_->Width(), DocRef_->Height(), ZoomCode(),
                                         BarHeight(), {main.width(), main.height()},
                                         {Sub_->x(), Sub_->y()});
  WantedSize_ = QSize(s.W, s.H);
  // The sub-window's size minus this widget's size is the frame, so the client ends up at
  // WantedSize_.
  Sub_->resize(Sub_->size() - size() + WantedSize_);
}

void TFormChild::CreateView(int32_t code) {
  code = ClampZoomCode(code);
  const QSize main = Main_->MainClientSize();
  // New windows are offset in steps of the other image windows' count, repeating after 10. For
  // example, with 12 windows the cascade is 11 % 10 = 1.
  const int32_t cascade = std::max(0, int32_t(Main_->ImageWindows().size()) - 1) % 10;
  const TSize32 s =
      CreateViewClientSize(DocRef_->Width(), DocRef_->Height(), code, BarHeight(),
                           {main.width(), main.height()}, cascade, kMinClient);
  WantedSize_ = QSize(s.W, s.H);
  resize(WantedSize_);
  Panel_->SetView(DocRef_->Width(), DocRef_->Height(), code);
}

void TFormChild::AutoView() {
  const QSize main = Main_->MainClientSize();
  // AutoViewCode picks the starting zoom from the image size and the main window's client area.
  CreateView(AutoViewCode(DocRef_->Width(), DocRef_->Height(), BarHeight(),
                          {main.width(), main.height()}));
}

QString TFormChild::CaptionString() const {
  return QString::fromStdString(CaptionText(DocRef_->Title(), ZoomCode()));
}

QString TFormChild::BottomText() const {
  return QString::fromStdString(DocRef_->Image().StatusText(false));
}

void TFormChild::UpdateCaption() {
  const QString c = CaptionString();
  // An unchanged caption returns early. This avoids emitting TabsChanged, which makes every window
  // rebuild its tab bar.
  if (c == windowTitle()) return;
  setWindowTitle(c);
  if (Sub_) Sub_->setWindowTitle(c);
  emit Main_->TabsChanged();
}

void TFormChild::UpdateBar() {
  // Rebuilding_ stops re-entry while the tabs are edited. A closing window skips the update.
  if (Rebuilding_ || Closing_) return;
  const bool maximized = Sub_ && Sub_->isMaximized();
  // A maximized window shows the tab bar in place of the status label.
  Bottom_->setVisible(!maximized);
  Tabs_->setVisible(maximized);
  if (!maximized) return;
  Rebuilding_ = true;
  const std::vector<TFormChild*>& windows = Main_->TabWindows();
  while (Tabs_->count() > int(windows.size())) Tabs_->removeTab(Tabs_->count() - 1);
  for (size_t i = 0; i < windows.size(); ++i) {
    const QString text = QString::fromStdString(TabCaption(windows[i]->Document().Title()));
    if (int(i) < Tabs_->count())
      Tabs_->setTabText(int(i), text);
    else
      Tabs_->addTab(text);
    if (windows[i] == this) Tabs_->setCurrentIndex(int(i));
  }
  // 25 pixels at 96 dpi, scaled with the screen, never less than 25.
  Tabs_->setFixedHeight(std::max(25, Round(25 * logicalDpiY() / 96.0)));
  Rebuilding_ = false;
}

QMenu* TFormChild::BuildPopup() {
  auto* menu = new QMenu(this);
  TQVMaster& m = Main_->Master();
  TAstroDocument* doc = DocRef_;
  QAction* lock = menu->addAction(TrQ("Lock 3D/Zoom"), this, [this](bool on) { LockZoom3d_ = on; });
  lock->setObjectName("LockZoomAnd3d1");
  lock->setCheckable(true);
  lock->setChecked(LockZoom3d_);
  menu->addSeparator();
  // The captured pointer makes Copy act on this window's document, whichever window is active when
  // it is chosen.
  menu->addAction(TrQ("Copy"), this, [&m, doc] { m.Image->Copy(doc); });
  QAction* paste = menu->addAction(TrQ("Paste"), this, [this, &m, doc] {
    // Paste targets the one-pixel rectangle at the last mouse position and is disabled until a
    // position is known.
    if (LastX_ >= 0) m.Image->PasteInto(doc, TPixelRect{LastX_, LastY_, LastX_, LastY_});
  });
  paste->setEnabled(m.Image->CanPaste() && LastX_ >= 0);
  menu->addSeparator();
  // Web links need a position in the sky.
  const std::optional<TSkyView> view = ImageSkyView(*DocRef_, Options().PlateSolve.FieldX / 60.0);
  QAction* atlas = menu->addAction(TrQ("Sky atlas (Aladin)"), this, [this, view] {
    if (view) Main_->OpenUrl(SkyAtlasUrl(*view));
  });
  atlas->setEnabled(view.has_value());
  QAction* object = menu->addAction(TrQ("Object database (SIMBAD)"), this, [this] {
    double ra = 0, dec = 0;
    DocRef_->Image().Wcs.PixelToSkyDeg(LastX_, LastY_, ra, dec);
    Main_->OpenUrl(ObjectQueryUrl(ra, dec, 30));
  });
  // The object query needs a WCS and a known mouse position.
  object->setEnabled(DocRef_->HasWcs() && LastX_ >= 0);
  // The visualization of this window's document, whichever window is active when chosen.
  menu->addSeparator();
  const TDocumentTarget self = [this] { return DocRef_; };
  auto* palettes = new TPaletteMenu(Main_, self, menu);
  palettes->Build(menu->addMenu(TrQ("Palette")));
  BuildViewRangeMenu(menu->addMenu(TrQ("View range")), Main_, self, false);
  BuildTransferMenu(menu->addMenu(TrQ("Transfer function")), self, false);
  menu->addSeparator();
  QAction* help = menu->addAction(TrQ("Help"), this, [this] { Main_->ShowHelp(kHelpImageWindowPage); });
  help->setObjectName("Help1");
  return menu;
}

QMenu* TFormChild::BuildNavigatorPopup() {
  auto* menu = new QMenu(this);
  // The navigator sizes offered; the one equal to the option is checked.
  for (int32_t pct : {100, 150, 200}) {
    QAction* a = menu->addAction(QString::number(pct) + " %", this, [this, pct] {
      Options().Image.ThumbSize = pct;
      Panel_->SetNavigatorSize(pct);
    });
    a->setCheckable(true);
    a->setChecked(Options().Image.ThumbSize == pct);
  }
  menu->addAction(QString::fromStdString(Tr("Color") + " ..."), this, [this] {
    const int32_t c = Options().Image.ThumbColor;
    const QColor chosen =
        QColorDialog::getColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), this);
    // A cancelled dialog returns an invalid colour, and the option is left as it was.
    if (!chosen.isValid()) return;
    Options().Image.ThumbColor = chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16);
    Panel_->viewport()->update();
  });
  menu->addAction(TrQ("Move"), this, [this] {
    Options().Image.ThumbTopCorner = !Panel_->NavigatorTop();
    Panel_->SetNavigatorTop(Options().Image.ThumbTopCorner);
  });
  menu->addAction(TrQ("Close"), this, [this] { Panel_->SetNavigatorShown(false); });
  return menu;
}

void TFormChild::CopyWindowPicture(bool panelOnly) {
  // panelOnly grabs only the image area. Otherwise the sub-window with its frame is grabbed, or
  // this widget when there is none.
  const QPixmap pic = panelOnly ? Panel_->viewport()->grab() : (Sub_ ? Sub_->grab() : grab());
  QApplication::clipboard()->setPixmap(pic);
  Main_->ShowStatus(Tr("Copy to the clipboard"), 1, 0, true);
}

void TFormChild::UpdateStatus() {
  // After closing has begun, the main window's status is left alone.
  if (!Main_ || Closing_) return;
  Main_->ShowImageStatus(ImageStatusText(*DocRef_, ZoomCode()), DocRef_->SelectionText());
}

void TFormChild::ShowPixelInfo(int32_t x, int32_t y) {
  const TAImage& image = DocRef_->Image();
  // While a mouse tool works, field 1 is its own and the readout goes to field 2 only.
  if (Panel_->Tools()->Tool()) {
    Main_->ShowStatus(PixelInfoText(image, x, y), 2, 0, false);
    return;
  }
  // Over a star, field 1 shows its position and field 2 its readout, followed by the pixel.
  // Elsewhere, field 1 shows the sky information.
  const TStarItem* star = DocRef_->StarAt(x, y);
  Main_->ShowStatus(star ? StarPositionText(*star, Options().Misc)
                         : SkyInfoText(image, x, y, Options().Misc),
                    1, 0, false);
  Main_->ShowStatus((star ? StarReadoutText(*star) : std::string()) + PixelInfoText(image, x, y), 2, 0,
                    false);
}

void TFormChild::ShowClickStatus(int32_t x, int32_t y) {
  ShowPixelInfo(x, y);
  const std::string selection = DocRef_->SelectionText();
  // After a click, a selection's text replaces field 1.
  if (!selection.empty()) Main_->ShowStatus(selection, 1, 0, false);
}

// Returns true when the key was used for the stars. Returning false lets HandleKey use the key for
// scrolling or window commands.
bool TFormChild::HandleStarKey(int key, bool shift, bool isArrow, int32_t step) {
  TAstroDocument& doc = *DocRef_;
  bool done = false;
  if (isArrow) {
    // With scroll bars the arrows scroll.
    if (Panel_->ScrollBarShown()) return false;
    done = StarStep(doc, step);
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    StarEnter(doc, LastX_, LastY_);
    done = true;
  } else if (key == Qt::Key_End) {
    // Without stars End stays the window key.
    done = StarDeleteLast(doc);
    if (!done) return false;
  } else if (key == Qt::Key_B && !shift) {
    done = StarBrightest(doc);
  } else if (key == Qt::Key_S && shift && MouseTools().MouseMode == kMouseAnnotate) {
    SnapAnnotationToStar(doc);
    return true;
  } else {
    return false;
  }
  // The current star's readout, where the mouse would show it.
  const int32_t cur = CurrentStarIndex(doc.Stars);
  if (done && cur >= 0) {
    const TStarItem& s = *doc.Stars.Item(cur);
    int32_t x = s.X, y = s.Y;
    doc.Stars.IntegerPosition(cur, x, y);
    Main_->ShowStatus(StarPositionText(s, Options().Misc), 1, 0, false);
    Main_->ShowStatus(StarReadoutText(s) + PixelInfoText(doc.Image(), x, y), 2, 0, false);
  }
  return true;
}

// 256 colours of a 16 x 16 thumbnail, row by row, with the top byte cleared. If rendering fails,
// every entry stays 0.
TPicture16 TFormChild::Picture16() {
  TPicture16 p{};
  const TAImage& image = DocRef_->Image();
  std::vector<int32_t> rows = SpreadIndices(16, image.Height());
  FlipRows(rows, image.Height());
  TViewRenderer r;
  TViewPicture b;
  if (r.Render(image, SpreadIndices(16, image.Width()), rows, b))
    for (int32_t k = 0; k < 256; ++k) p[size_t(k)] = b.Pixel(k % 16, k / 16) & 0xFFFFFFu;
  return p;
}

void TFormChild::SetThumbSize(int32_t size) { Panel_->SetNavigatorSize(size); }

void TFormChild::ShowWindow() {
  if (!Sub_) return;
  // A new window opens maximized when the active one is maximized.
  if (Main_->MdiArea()->activeSubWindow() && Main_->MdiArea()->activeSubWindow()->isMaximized())
    Sub_->showMaximized();
  else
    Sub_->show();
  Sub_->adjustSize();
  // Only a normal window is placed in the workspace; a maximized one fills it.
  if (!Sub_->isMaximized()) Main_->PlaceInWorkspace(*Sub_);
  Main_->Activate(*this);
}

void TFormChild::RecreateView(double zoom) {
  int32_t code = 0;
  // The zoom is rounded to a code; when TryRound fails, code 0 is used.
  if (!TryRound(zoom, code)) code = 0;
  Panel_->SetView(DocRef_->Width(), DocRef_->Height(), ClampZoomCode(code));
  UpdateCaption();
  UpdateStatus();
}

void TFormChild::CloseWindow() {
  // Closing_ is set before close, so closeEvent skips the close question.
  Closing_ = true;
  if (Sub_) Sub_->close();
}

void TFormChild::DocumentChanged(TAstroDocument&, TDocumentEvent event) {
  // A closing window ignores document events.
  if (Closing_) return;
  switch (event) {
    case TDocumentEvent::Caption:
      UpdateCaption();
      break;
    case TDocumentEvent::Views:
      // Views makes the panel render anew and refreshes the status label text.
      Panel_->Invalidate();
      Bottom_->setText(BottomText());
      Main_->FollowVisu();
      break;
    case TDocumentEvent::Stars:
      // The marks (the current star among them) over the same picture.
      Panel_->viewport()->update();
      break;
    default:
      break;
  }
}

void TFormChild::DocumentClosing(TAstroDocument&) {
  // Called only when the document goes before its window; nothing may reach it any more.
  Closing_ = true;
  Panel_->Tools()->EndTool();
}

void TFormChild::closeEvent(QCloseEvent* e) {
  // Unless already closing, the main window is asked first. A refusal ignores the event and the
  // window stays open.
  if (!Closing_ && !Main_->CloseQuery(*this)) {
    e->ignore();
    return;
  }
  Closing_ = true;
  Panel_->Tools()->EndTool();
  e->accept();
}

bool TFormChild::eventFilter(QObject* watched, QEvent* e) {
  // Status-label clicks act only when this window owns its document.
  if (watched == Bottom_ && Doc_) {
    if (e->type() == QEvent::MouseButtonDblClick) {
      TAImage& image = Doc_->Image();
      // A double click refreshes the minimum and maximum and shows the full data range.
      image.RefreshMinMax();
      ApplyDataRange(image);
      Doc_->RefreshViews();
      return true;
    }
    // A double click follows a press: the press's automatic range is then replaced.
    if (e->type() == QEvent::MouseButtonPress) {
      ApplyAutoVisualization(Doc_->Image());
      Doc_->RefreshViews();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TFormChild::FitFilling() {
  // FillCode is given the scroll bar width, since a filled image usually needs a bar.
  const int32_t bar = Panel_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  SetZoom(FillCode(DocRef_->Width(), DocRef_->Height(), Panel_->width(), Panel_->height(), bar));
  UpdateCaption();
}

bool TFormChild::MoveSelectionBy(int32_t ax, int32_t ay, bool shift) {
  // One pixel per press, or 5 with Shift.
  int32_t step = shift ? 5 : 1;
  const double pct = ZoomPercent(ZoomCode());
  // At small zooms a step is about one screen pixel.
  if (pct <= 50) step *= std::max(1, Round(100.1 / pct));
  const int32_t dx = ax * step, dy = ay * step;
  TAstroDocument& doc = *DocRef_;
  const int32_t w = doc.Width(), h = doc.Height();
  if (doc.SelectionKind() == 1) {
    const TPixelRect r = doc.SelectionBounds();
    // Moved as a whole: a rectangle at an edge stays there.
    const int32_t mx = std::clamp(dx, -r.Left, w - 1 - r.Right);
    const int32_t my = std::clamp(dy, -r.Bottom, h - 1 - r.Top);
    doc.SelectRect(r.Left + mx, r.Bottom + my, r.Right + mx, r.Top + my);
  } else if (doc.SelectionKind() == 2) {
    const TPoint32 a = doc.SelectionLine()[0], b = doc.SelectionLine()[1];
    // The line is moved as a whole, clamped by its extreme endpoints.
    const int32_t mx = std::clamp(dx, -std::min(a.X, b.X), w - 1 - std::max(a.X, b.X));
    const int32_t my = std::clamp(dy, -std::min(a.Y, b.Y), h - 1 - std::max(a.Y, b.Y));
    doc.SelectLine({a.X + mx, a.Y + my}, {b.X + mx, b.Y + my});
  } else if (MouseTools().MouseMode == kMouseMask && doc.Image().Mask->HasStorage()) {
    doc.Image().Mask->ApplyMove(dx, dy);
    doc.RefreshStatistics();
  } else if (MouseTools().MouseMode == kMouseAnnotate && doc.Annotations.Current()) {
    TAnnotation* a = doc.Annotations.Current();
    // The rectangle is saved first, then dragged from the saved one by dx, dy.
    a->SaveRect();
    a->DragFromSaved(0, dx, dy);
    doc.SetModified();
  } else {
    // When nothing is selected or movable, returns false so the arrow can scroll or step through
    // the stars.
    return false;
  }
  doc.RefreshViews();
  UpdateStatus();
  return true;
}

void TFormChild::ScrollBy(int32_t ax, int32_t ay, bool shift, bool ctrl) {
  if (!Panel_->ScrollBarShown()) return;
  QScrollBar* hb = Panel_->horizontalScrollBar();
  QScrollBar* vb = Panel_->verticalScrollBar();
  const QSize v = Panel_->viewport()->size();
  const auto step = [shift, ctrl](QScrollBar* b, int visible) {
    // Shift scrolls a fifth of the visible size plus 4, and Ctrl a thirtieth (at least 1).
    // Otherwise the bar's single step (20) is used. For example, 500 visible pixels give 104 with
    // Shift and 16 with Ctrl.
    if (shift) return visible / 5 + 4;
    if (ctrl) return std::max(1, visible / 30);
    return b->singleStep();
  };
  // Screen rows count downward: up scrolls toward the top.
  if (ax) hb->setValue(hb->value() + ax * step(hb, v.width()));
  if (ay) vb->setValue(vb->value() - ay * step(vb, v.height()));
}

bool TFormChild::HandleKey(int key, Qt::KeyboardModifiers mods, bool keypad) {
  // The keypad's 5 and 0 with Num Lock off.
  if (keypad && key == Qt::Key_Clear) key = Qt::Key_5;
  if (keypad && key == Qt::Key_Insert) key = Qt::Key_0;
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  TQVMaster& m = Main_->Master();
  // Ctrl+Shift commands.
  if (ctrl && shift) {
    switch (key) {
      case Qt::Key_A:
        m.Annotations->ToggleShown();
        return true;
      case Qt::Key_F:
        m.Image->HeaderComment(DocRef_);
        return true;
      case Qt::Key_N:
        Options().Image.SunMarker = !Options().Image.SunMarker;
        DocRef_->RefreshViews();
        return true;
      case Qt::Key_G:
        m.Images->ToggleEquatorialGrid(true);
        return true;
      case Qt::Key_R:
        m.Image->Rename(DocRef_);
        return true;
      case Qt::Key_C:
        CopyWindowPicture(false);
        return true;
      case Qt::Key_Comma:
      case Qt::Key_Less:  // Shift+comma on most layouts
        m.Annotations->ToggleMarkedCircles();
        return true;
      case Qt::Key_T: {
        if (!(mods & Qt::AltModifier)) break;
        bool& on = Options().Misc.MinimizeOnTaskbar;
        on = !on;
        // The changed option takes effect in the next session only.
        m.Information(Tr("Options"), "Secondary windows on Taskbar (next session) : " +
                                         std::string(on ? "True" : "False"));
        return true;
      }
      default:
        break;
    }
  }
  // The keypad's arrow digits (with Num Lock on they come as digits).
  int arrow = key;
  if (keypad) {
    switch (key) {
      case Qt::Key_4: arrow = Qt::Key_Left; break;
      case Qt::Key_6: arrow = Qt::Key_Right; break;
      case Qt::Key_8: arrow = Qt::Key_Up; break;
      case Qt::Key_2: arrow = Qt::Key_Down; break;
      default: break;
    }
  }
  const bool isArrow = arrow == Qt::Key_Left || arrow == Qt::Key_Right || arrow == Qt::Key_Up ||
                       arrow == Qt::Key_Down;
  const int32_t ax = arrow == Qt::Key_Left ? -1 : arrow == Qt::Key_Right ? 1 : 0;
  const int32_t ay = arrow == Qt::Key_Down ? -1 : arrow == Qt::Key_Up ? 1 : 0;
  // Ctrl+arrow moves the selection, mask or annotation. When there is nothing to move, it scrolls
  // below with the small Ctrl step.
  if (ctrl && isArrow && MoveSelectionBy(ax, ay, shift)) return true;
  // Left and Up step back through the stars, Right and Down forward.
  if (!ctrl && HandleStarKey(arrow, shift, isArrow, ax < 0 || ay > 0 ? -1 : 1)) return true;
  if (isArrow) {
    ScrollBy(ax, ay, shift, ctrl);
    return true;
  }
  if (ctrl) {
    switch (key) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Ctrl+Shift+Enter leaves this switch and ends unhandled in the one below.
        if (shift) break;
        m.Images->ToggleSimpleGrid();
        return true;
      case Qt::Key_Delete:
        // With Shift the window closes without its question: the user said so.
        if (shift) {
          DocRef_->MarkUnmodified();
          SetClosing();
        }
        if (Sub_) Sub_->close();
        return true;
      case Qt::Key_5:
        // Ctrl+5 clears a rectangle selection. Otherwise it selects the square around the last
        // mouse position, if one is known.
        if (DocRef_->SelectionKind() == 1) {
          DocRef_->SetSelectionKind(0);
        } else if (LastX_ >= 0) {
          const TPixelRect r = SquareAround(LastX_, LastY_, DocRef_->Width(), DocRef_->Height());
          DocRef_->SelectRect(r.Left, r.Bottom, r.Right, r.Top);
        }
        DocRef_->RefreshViews();
        UpdateStatus();
        return true;
      case Qt::Key_Plus:
      case Qt::Key_Equal:
      case Qt::Key_Minus: {
        // Only rectangle selections grow or shrink, but the key counts as used either way.
        if (DocRef_->SelectionKind() != 1) return true;
        const TPixelRect r = DocRef_->SelectionBounds();
        // Each press moves every side by 5, so a side of 30 becomes 40 or 20.
        const int32_t d = key == Qt::Key_Minus ? -5 : 5;
        // Shrinking stops at a side of 10.
        if (d < 0 && (r.Right - r.Left + 1 <= 10 || r.Top - r.Bottom + 1 <= 10)) return true;
        DocRef_->SelectRect(r.Left - d, r.Bottom - d, r.Right + d, r.Top + d);
        DocRef_->RefreshViews();
        UpdateStatus();
        return true;
      }
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // The same contrast step as PageUp/PageDown below, with true as the last argument instead
        // of false.
        StepContrast(DocRef_->Image(), key == Qt::Key_PageDown, shift, true);
        DocRef_->RefreshViews();
        return true;
      default:
        return false;
    }
  }
  switch (key) {
    case Qt::Key_Escape:
      // Escape asks the main window to abort the running operation.
      Main_->SetAbort();
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      // A "+" of the main keyboard may need Shift itself (Shift+= on a US layout): there
      // the Shift is no request for the fine step.
      ZoomIn(shift && (keypad || key == Qt::Key_Equal));
      return true;
    case Qt::Key_Minus:
      ZoomOut(shift);
      return true;
    case Qt::Key_F:
    case Qt::Key_Asterisk:
      FitToWindow();
      return true;
    case Qt::Key_D:
    case Qt::Key_Period:
      // Only the keypad's period fits the image; the main keyboard's period is left unhandled.
      if (key == Qt::Key_Period && !keypad) return false;
      FitToImage();
      return true;
    case Qt::Key_R:
      SetZoom(0);
      return true;
    case Qt::Key_G:
      FitFilling();
      return true;
    case Qt::Key_C:
      if (shift) {
        CopyWindowPicture(true);
        return true;
      }
      if (LastX_ < 0) return false;
      Panel_->CentreOn(LastX_, LastY_);
      return true;
    case Qt::Key_Z:
      Panel_->SetNavigatorShown(!Panel_->NavigatorShown());
      return true;
    case Qt::Key_A:
      if (Panel_->NavigatorShown()) {
        Options().Image.ThumbTopCorner = !Panel_->NavigatorTop();
        Panel_->SetNavigatorTop(Options().Image.ThumbTopCorner);
      } else {
        Panel_->SetNavigatorShown(true);
      }
      return true;
    case Qt::Key_V:
    case Qt::Key_Slash:
      // Only the keypad's slash toggles full screen.
      if (key == Qt::Key_Slash && !keypad) return false;
      Main_->ToggleFullScreen();
      return true;
    case Qt::Key_9:
      // Only the keypad's 9 toggles the black border.
      if (!keypad) return false;
      m.Images->ToggleBlackBorder();
      return true;
    case Qt::Key_0:
    case Qt::Key_5:
      // 0 and 5 toggle between maximized and normal. The keypad's Insert and Clear were mapped to
      // them at the top.
      if (!Sub_) return false;
      if (Sub_->isMaximized())
        Sub_->showNormal();
      else
        Sub_->showMaximized();
      return true;
    case Qt::Key_1:
    case Qt::Key_Home:
    case Qt::Key_2:
    case Qt::Key_End:
      // The keypad's 1 and End (and 2, an arrow) are not the window keys.
      if (keypad && key != Qt::Key_Home) return false;
      // Home and 1 pass false to NextTab, while End and 2 pass true. Activation happens only if
      // there is a next window.
      if (TFormChild* next = Main_->NextTab(this, key == Qt::Key_2 || key == Qt::Key_End))
        Main_->Activate(*next);
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      StepContrast(DocRef_->Image(), key == Qt::Key_PageDown, shift, false);
      DocRef_->RefreshViews();
      return true;
    default:
      return false;
  }
}

}  // namespace orlu
