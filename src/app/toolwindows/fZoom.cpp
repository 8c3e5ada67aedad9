/*
 * The local zoom windows each own a TLocalZoom that renders a magnified region around a cursor of
 * the bound image. TZoomPanel turns mouse drags, the wheel and the keyboard's menu request into
 * SetCursor and SetMagnification calls on its TFormZoom. Each of these ends in UpdateZoom, which
 * renders again for the panel's size and repaints. CursorMoved is the entry point from image
 * windows: zooms of the same document follow the cursor or take a key, and unpinned zooms of other
 * documents are rebound. Magnification and pointer mode live in file statics, so each new window
 * starts from the last choice, and InspectionWindowsState reads the first visible zoom and 3D
 * window into a state line.
 */
#include "toolwindows/fZoom.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/EOrluError.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "logic/DraggerLogic.h"
#include "logic/OpWindowRules.h"
#include "logic/uHelp.h"
#include "opwindows/fRange.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"
#include "toolwindows/f3d.h"
#include "toolwindows/fProfile.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// The last magnification and pointer mode, given to every new zoom window.
int32_t& LastMagnification() {
  // Magnification 4 until one is chosen; SetMagnification writes each new value back here.
  static int32_t m = 4;
  return m;
}
int32_t& LastPointer() {
  static int32_t p = kPointerCross;
  return p;
}

}  // namespace

QImage BitmapToImage(const TBgraBitmap& b) {
  // The image is at least 1 by 1, so an empty bitmap still gives a valid, black image; for a 3-row
  // bitmap the copy puts source row 0 on scanline 2.
  QImage img(std::max(1, b.Width()), std::max(1, b.Height()), QImage::Format_RGB32);
  img.fill(Qt::black);
  // Bitmap rows run bottom-up.
  for (int32_t y = 0; y < b.Height(); ++y)
    std::copy_n(b.Pixels() + int64_t(y) * b.Width(), b.Width(),
                reinterpret_cast<uint32_t*>(img.scanLine(b.Height() - 1 - y)));
  return img;
}

// ---------------------------------------------------------------------------- panel

TZoomPanel::TZoomPanel(TFormZoom* owner) : TInspectionPanel(owner, "ZoomPanel"), Zoom_(owner) {}

void TZoomPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TLocalZoom& z = Zoom_->Zoom();
  const int32_t m = z.Magnification;
  p.fillRect(rect(), Qt::black);
  // The rendered surface is drawn at the top offset SurfaceTop gives for this height and
  // magnification, over black.
  p.drawImage(QPoint(0, SurfaceTop(height(), m)), BitmapToImage(z.Surface()));
}

// Each resize renders the region again for the new panel size.
void TZoomPanel::resizeEvent(QResizeEvent*) { Zoom_->UpdateZoom(); }

void TZoomPanel::Pressed() {
  // The cursor and step index at the press are the base from which mouseMoveEvent measures a drag.
  PressX_ = Zoom_->Zoom().CursorX;
  PressY_ = Zoom_->Zoom().CursorY;
  PressIndex_ = ZoomStepIndex(Zoom_->Zoom().Magnification);
}

void TZoomPanel::mouseMoveEvent(QMouseEvent* e) {
  if (Button_ == Qt::NoButton || !Zoom_->Document()) return;
  const QPoint d = e->position().toPoint() - Press_;
  // A left drag moves by image pixels: at magnification 4 a 40-pixel drag moves the cursor 10
  // pixels, against x and with y. A right drag moves 20 pixels per 40 whatever the magnification.
  // A middle drag shifts the step index by one per 16 pixels of vertical drag, so shorter drags
  // change nothing.
  const int32_t m = Zoom_->Zoom().Magnification;
  // The picture follows the mouse; the right button pans faster.
  if (Button_ == Qt::LeftButton)
    Zoom_->SetCursor(PressX_ - d.x() / m, PressY_ + d.y() / m);
  else if (Button_ == Qt::RightButton)
    Zoom_->SetCursor(PressX_ - d.x() / 2, PressY_ + d.y() / 2);
  else if (Button_ == Qt::MiddleButton)
    Zoom_->SetMagnification(ZoomStepAt(PressIndex_ - d.y() / 16));
}

void TZoomPanel::WheelZoom(bool in) {
  const int32_t z = Zoom_->Zoom().Magnification;
  // Each wheel notch goes one magnification step in or out.
  Zoom_->SetMagnification(in ? LocalZoomIn(z) : LocalZoomOut(z));
}

void TZoomPanel::contextMenuEvent(QContextMenuEvent* e) {
  // The right button's release opens the menu; only the keyboard's request comes here.
  if (e->reason() == QContextMenuEvent::Keyboard) Zoom_->ShowPopup(QPoint(150, 50));
  e->accept();
}

// ---------------------------------------------------------------------------- window

TFormZoom::TFormZoom(QWidget* mainWindow)
    : TInspectionWindow(mainWindow, TrQ("Local zoom"), TToolKind::LocalZoom) {
  setObjectName("FormZoom");
  // A new window starts from the last magnification and pointer mode chosen in any zoom.
  Zoom_.Magnification = LastMagnification();
  Zoom_.PointerMode = LastPointer();
  auto* content = new QWidget(this);
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);
  Panel_ = new TZoomPanel(this);
  lay->addWidget(Panel_, 1);
  auto* bar = new QHBoxLayout;
  Status_ = new QLabel(content);
  Status_->setObjectName("ZoomStatus");
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSize(8);
  Status_->setFont(mono);
  // A long status line is cut rather than widening the window.
  Status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* in = new QPushButton(TrQ("Zoom In"), content);
  auto* out = new QPushButton(TrQ("Zoom Out"), content);
  in->setObjectName("ZoomIn");
  out->setObjectName("ZoomOut");
  // The buttons take no focus, so clicking them leaves keyboard focus where it was.
  for (QPushButton* b : {in, out}) b->setFocusPolicy(Qt::NoFocus);
  connect(in, &QPushButton::clicked, this, [this] { SetMagnification(LocalZoomIn(Zoom_.Magnification)); });
  connect(out, &QPushButton::clicked, this, [this] { SetMagnification(LocalZoomOut(Zoom_.Magnification)); });
  bar->addWidget(Status_, 1);
  bar->addWidget(in);
  bar->addWidget(out);
  lay->addLayout(bar);
  resize(440, 330);
  Setup(content, 60, 300, KindCount(TToolKind::LocalZoom) - 1);
  SetPinned(false);
}

TFormZoom* TFormZoom::ShowZoomWindow(QWidget* mainWindow, TAstroDocument* doc) {
  // A zoom already showing doc is shown and rendered again rather than a second one being made.
  if (auto* shown = static_cast<TFormZoom*>(ShowFirst(TToolKind::LocalZoom, doc, false))) {
    shown->UpdateZoom();
    return shown;
  }
  auto* z = new TFormZoom(mainWindow);
  z->Bind(doc, true);
  z->show();
  return z;
}

void TFormZoom::CursorMoved(TAstroDocument* doc, int32_t x, int32_t y, int key,
                            Qt::KeyboardModifiers mods) {
  if (KindCount(TToolKind::LocalZoom) == 0) return;
  // A key may close windows of the list: walk a copy.
  const std::vector<TChildWindow*> windows = All();
  for (TChildWindow* w : windows) {
    if (w->Kind() != TToolKind::LocalZoom) continue;
    auto* z = static_cast<TFormZoom*>(w);
    if (z->Document() == doc) {
      // For the zoom's own document a key wins over a position, and an x below 0 carries no
      // position and leaves the cursor.
      if (key != 0)
        z->HandleKey(key, mods);
      else if (x >= 0)
        z->SetCursor(x, y);
    } else if (!z->Pinned() && x >= 0 && doc) {
      // Only unpinned zooms move to another document, and only for a real position on a non-null
      // doc; the cursor is written straight into the zoom state, with no render of its own here.
      z->Zoom_.CursorX = x;
      z->Zoom_.CursorY = y;
      z->Zoom_.FirstAttach = false;
      z->Bind(doc, false);
    }
  }
}

int32_t TFormZoom::PictureHeight() const { return Panel_->height(); }

void TFormZoom::UpdateZoom() {
  const TAstroDocument* d = Document();
  try {
    // With no document the update gets a null image.
    Zoom_.Update(d ? &d->Image() : nullptr, Panel_->width(), Panel_->height());
  } catch (const EOrluError&) {
    // A region that gets no memory leaves the last picture.
    return;
  }
  // The status line and the repaint follow only a render that succeeded.
  Status_->setText(QString::fromStdString(Zoom_.StatusText()));
  Panel_->update();
}

void TFormZoom::SetCursor(int32_t x, int32_t y) {
  Zoom_.CursorX = x;
  Zoom_.CursorY = y;
  UpdateZoom();
}

void TFormZoom::SetMagnification(int32_t m) {
  // The same magnification leaves both the picture and the shared last value untouched.
  if (m == Zoom_.Magnification) return;
  // Also stored as the last magnification, so the next new window opens at it.
  Zoom_.Magnification = LastMagnification() = m;
  UpdateZoom();
}

void TFormZoom::LoadContent() {
  // The image's palette is handed to the zoom before each render, here and on every Views event.
  if (const TAstroDocument* d = Document()) Zoom_.FollowPalette(d->Image());
  UpdateZoom();
}

void TFormZoom::Refresh(TDocumentEvent event) {
  // Only Views events render again; any other event leaves the picture as it is.
  if (event != TDocumentEvent::Views) return;
  if (const TAstroDocument* d = Document()) Zoom_.FollowPalette(d->Image());
  UpdateZoom();
}

bool TFormZoom::HandleKey(int key, Qt::KeyboardModifiers mods) {
  const bool shift = mods & Qt::ShiftModifier;
  // Shift moves the cursor 4 pixels per arrow key instead of 1.
  const int32_t s = shift ? 4 : 1;
  // Shift+C copies the rendered picture and works even with no document bound.
  if (key == Qt::Key_C && shift) {
    if (QApplication::clipboard()) QApplication::clipboard()->setImage(BitmapToImage(Zoom_.Rendered()));
    return true;
  }
  TAstroDocument* doc = Document();
  if (!doc) return false;
  switch (key) {
    case Qt::Key_Left: SetCursor(Zoom_.CursorX - s, Zoom_.CursorY); break;
    case Qt::Key_Right: SetCursor(Zoom_.CursorX + s, Zoom_.CursorY); break;
    // Up raises y and Down lowers it, matching the bottom-up rows that BitmapToImage turns over.
    case Qt::Key_Up: SetCursor(Zoom_.CursorX, Zoom_.CursorY + s); break;
    case Qt::Key_Down: SetCursor(Zoom_.CursorX, Zoom_.CursorY - s); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: SetMagnification(LocalZoomIn(Zoom_.Magnification)); break;
    case Qt::Key_Minus: SetMagnification(LocalZoomOut(Zoom_.Magnification)); break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // PageDown and PageUp step the image's contrast, with Shift and Ctrl passed as flags, and
      // then every view of the document is redrawn.
      StepContrast(doc->Image(), key == Qt::Key_PageDown, shift, mods & Qt::ControlModifier);
      doc->RefreshViews();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter: doc->RefreshViews(); break;
    case Qt::Key_Space:
      // The cursor's pixel becomes the one marked point.
      doc->SetSelectionKind(0);
      doc->ClearPoints();
      doc->MarkPoint(Zoom_.CursorX, Zoom_.CursorY);
      doc->RefreshViews();
      // The selection text stays in the main window's status bar for 4000 ms.
      if (auto* main = qobject_cast<TFormMain*>(parentWidget())) main->ShowStatus(doc->SelectionText(), 4000);
      break;
    // Unhandled keys return false and skip the pixel readout, so the caller may use them.
    default: return false;
  }
  // The image window's readout follows the zoom's cursor.
  if (auto* c = dynamic_cast<TFormChild*>(doc->ImageWindow())) c->ShowPixelInfo(Zoom_.CursorX, Zoom_.CursorY);
  return true;
}

void TFormZoom::ShowPopup(QPoint pos) {
  // The menu is built again at each opening and deletes itself when closed, so its check marks
  // show the current state.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QMenu* pointer = menu->addMenu(TrQ("Pointer"));
  const char* pointers[] = {"None", "Cross", "Dot"};
  for (int32_t i = 0; i < 3; ++i) {
    QAction* a = pointer->addAction(TrQ(pointers[i]), this, [this, i] {
      // The pointer mode is also stored as the last one, for new windows.
      Zoom_.PointerMode = LastPointer() = i;
      UpdateZoom();
    });
    a->setCheckable(true);
    a->setChecked(Zoom_.PointerMode == i);
  }
  QMenu* palette = menu->addMenu(TrQ("Palette"));
  for (const TPaletteItem& item : PaletteMenuItems()) {
    const int32_t type = item.Type;
    palette->addAction(TrQ(item.Caption), this, [this, type] {
      int32_t cycles = 0;
      if (type == kPaletteSawTooth) {
        bool ok = false;
        // SawTooth asks for a cycle count, 4 by default, from kMinCycles to kMaxCycles; a cancel
        // leaves the palette unchanged.
        cycles = QInputDialog::getInt(this, TrQ("SawTooth"), TrQ("Cycles") + " ?", 4, kMinCycles, kMaxCycles, 1, &ok);
        if (!ok) return;
      }
      Zoom_.ZoomImage().Visu.Palette.BuildPalette(type, cycles);
      // The palette is built into the zoom's own image, which is then marked as owning its
      // palette.
      Zoom_.OwnPalette = true;
      UpdateZoom();
    });
  }
  palette->addAction(TrQ("Open ..."), this, &TFormZoom::OpenPaletteFile);
  QMenu* visu = menu->addMenu(TrQ("Visualization"));
  struct TChoice {
    QString Caption;
    TZoomVisu Value;
  };
  const TChoice choices[] = {
      {TrQ("Image"), TZoomVisu::Image},
      {TrQ("Min -> Max"), TZoomVisu::MinMax},
      {TrQ("User defined"), TZoomVisu::User},
      {TrQ("Equalized"), TZoomVisu::Equalized},
      {TrQ("Equalized") + " 50%", TZoomVisu::Equalized50},
      {TrQ("Gauss equalized"), TZoomVisu::Gauss},
      {TrQ("Gauss equalized") + " 50%", TZoomVisu::Gauss50},
  };
  for (const TChoice& c : choices) {
    const TZoomVisu v = c.Value;
    // User defined opens the range dialog instead of picking the choice directly.
    QAction* a = v == TZoomVisu::User ? visu->addAction(c.Caption, this, &TFormZoom::UserDefinedVisu)
                                      : visu->addAction(c.Caption, this, [this, v] {
                                          Zoom_.VisuChoice = v;
                                          UpdateZoom();
                                        });
    a->setCheckable(true);
    a->setChecked(Zoom_.VisuChoice == v);
  }
  menu->addAction(TrQ("Create new image"), this, [this] {
    auto* main = qobject_cast<TFormMain*>(parentWidget());
    TAstroDocument* d = Document();
    // The new image is cropped from the rectangle NewImageRect makes of the shown region and the
    // document's size.
    if (main && d) main->Master().Image->CropIntoNew(d, NewImageRect(Zoom_.Region(), d->Width(), d->Height()));
  });
  menu->addAction(TrQ("Copy to clipboard"), this, [this] {
    if (QClipboard* c = QApplication::clipboard()) {
      c->clear();
      c->setImage(BitmapToImage(Zoom_.Surface()));
    }
  });
  menu->addAction(TrQ("Help"), this, [this] {
    if (auto* main = qobject_cast<TFormMain*>(parentWidget())) main->ShowHelp(kHelpLocalZoomPage);
  });
  menu->popup(Panel_->mapToGlobal(pos));
}

void TFormZoom::ShowRendered() {
  // The panel repaints only when Render reports true; the dialogs below use this as their preview
  // callback.
  if (Zoom_.Render()) Panel_->update();
}

void TFormZoom::UserDefinedVisu() {
  // The dialog acts on the region as shown now.
  UpdateZoom();
  // ShowRendered is passed as a callback, so the zoom can be repainted while the modal dialog is
  // open.
  TFormVisuRange dlg(qobject_cast<TFormMain*>(parentWidget()), Zoom_.ZoomImage(), [this] { ShowRendered(); });
  if (dlg.exec() == QDialog::Accepted && dlg.Answer().Ok) {
    const TRangeChoice& c = dlg.Answer();
    // Only an accepted dialog whose answer has Ok set changes the zoom's range.
    Zoom_.UseRange(c.Mode, c.Type, c.A, c.B);
  }
  UpdateZoom();
}

void TFormZoom::OpenPaletteFile() {
  auto* main = qobject_cast<TFormMain*>(parentWidget());
  if (orlu::OpenPaletteFile(main, Zoom_.ZoomImage().Visu.Palette, [this] { ShowRendered(); }, PaletteFileHook))
    Zoom_.OwnPalette = true;
  UpdateZoom();
}

// ---------------------------------------------------------------------------- state line

QString InspectionWindowsState() {
  // "-" marks a field for which no visible window was found.
  QString zwin = "-", zpc = "-", zwid = "-", zvisu = "-";
  QString w3d = "-", w3dc = "-", w3did = "-";
  for (TChildWindow* w : TChildWindow::All()) {
    if (!w->isVisible()) continue;
    // Only the first visible zoom and the first visible 3D window are reported.
    if (w->Kind() == TToolKind::LocalZoom && zwin == "-") {
      auto* z = static_cast<TFormZoom*>(w);
      const TLocalZoom& l = z->Zoom();
      zwin = QString("%1,%2,%3,%4,%5")
                 .arg(l.CursorX)
                 .arg(l.CursorY)
                 .arg(l.Magnification)
                 .arg(l.Region().Column)
                 .arg(l.Region().Row);
      zvisu = QString("%1,%2,%3,%4,%5")
                  .arg(int32_t(l.VisuChoice))
                  .arg(l.UserMode)
                  .arg(l.UserType)
                  .arg(std::lround(l.UserLow))
                  .arg(std::lround(l.UserHigh));
      zpc = ScreenCentre(z->Panel());
      zwid = QString::number(z->winId());
    } else if (w->Kind() == TToolKind::View3d && w3d == "-") {
      auto* v = static_cast<TForm3d*>(w);
      const TView3dParams& p = v->Params();
      // The angle in radians becomes tenths of a degree: pi/2 gives 900.
      w3d = QString("%1,%2,%3,%4")
                .arg(std::lround(p.Angle * 1800 / std::numbers::pi))
                .arg(std::lround(p.CentreX))
                .arg(std::lround(p.CentreY))
                .arg(p.Scale);
      w3dc = ScreenCentre(v->Picture());
      w3did = QString::number(v->winId());
    }
  }
  // The profile windows' fields sit between the zoom fields and the 3D fields.
  return " zwin=" + zwin + " zvisu=" + zvisu + " zpc=" + zpc + " zwid=" + zwid + TFormProfile::StateFields() + " w3d=" + w3d +
         " w3dc=" + w3dc + " w3did=" + w3did;
}

}  // namespace orlu
