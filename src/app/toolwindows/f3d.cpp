/*
 * A 3-D view tool window. It renders the bound document's image with RenderView3d from a
 * TView3dParams (angle, centre, scale) into Pixels_, which Frame_ wraps for the T3dPicture panel
 * to paint. Mouse drags on the panel, keys, the two arrow buttons and the popup menu each build a
 * new parameter set and pass it to SetParams, which stores it and calls Redraw. Redraw first
 * clamps the centre into the image, then renders and updates the status text. The static
 * CursorMoved is how a pointed pixel recentres the 3-D windows or forwards a key to them. The
 * picture uses the image's palette unless one was chosen here, which sets OwnPalette_.
 */
#include "toolwindows/f3d.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/OrluMath.h"
#include "base/Translate.h"
#include "dialogs/fPrint.h"
#include "image/ImaColor.h"
#include "logic/DraggerLogic.h"
#include "logic/OpWindowRules.h"
#include "logic/ProfileLogic.h"
#include "logic/uHelp.h"
#include "opwindows/fRange.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "visual/Visualization.h"
#include "wcs/LibAstro.h"

namespace orlu {

namespace {

// Tr gives a std::string; Qt captions need a QString.
QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
// Radians per degree: Params_.Angle is held in radians.
constexpr double kDeg = std::numbers::pi / 180;

}  // namespace

// ---------------------------------------------------------------------------- picture

T3dPicture::T3dPicture(TForm3d* owner) : TInspectionPanel(owner, "Picture3d"), View_(owner) {}

void T3dPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x2C, 0x2C, 0x2C));
  // The frame can be smaller than the panel; the dark fill covers the rest.
  p.drawImage(QPoint(0, 0), View_->Frame());
}

// Redraw takes the frame size from the panel's new size.
void T3dPicture::resizeEvent(QResizeEvent*) { View_->Redraw(); }

void T3dPicture::Pressed() {
  setFocus();
  // Drags are computed from this press-time snapshot, not step by step, so returning the mouse to
  // the press point gives back the starting view.
  Start_ = View_->Params();
}

void T3dPicture::mouseMoveEvent(QMouseEvent* e) {
  if (Button_ == Qt::NoButton || !View_->Document()) return;
  const QPoint pos = e->position().toPoint();
  const int32_t x0 = Press_.x(), y0 = Press_.y(), x = pos.x(), y = pos.y();
  TView3dParams p = Start_;
  if (Button_ == Qt::LeftButton) {
    // Whole degrees: 2° per 3 pixels to the left.
    const double deg = Round(Start_.Angle / kDeg + 2.0 * (x0 - x) / 3);
    p.Angle = TurnAngle(0, deg);
  } else if (Button_ == Qt::RightButton) {
    const double s = Start_.Scale, c = std::cos(Start_.Angle), n = std::sin(Start_.Angle);
    // A right drag pans. The pixel offsets are scaled (2 per px in x, 4 in y, divided by Scale)
    // and then rotated by the angle into image axes. Example: angle 0, scale 10, a drag 10 px left
    // adds 2 to CentreX.
    const double dx = 2.0 * (x0 - x) / s, dy = 4.0 * (y0 - y) / s;
    p.CentreX = Start_.CentreX + (dx * c + dy * n);
    p.CentreY = Start_.CentreY - (-dx * n + dy * c);
  } else if (Button_ == Qt::MiddleButton) {
    // A middle drag zooms: +1 scale per 5 px upward, rounded and kept in 5..15. Example: scale 10
    // dragged 20 px up gives 14; dragged 40 px up gives 18, clamped to 15.
    p.Scale = std::clamp(Round(Start_.Scale + (y0 - y) / 5.0), 5, 15);
  }
  View_->SetParams(p);
}

void T3dPicture::RightClicked(QPoint pos) {
  // Restores the press-time parameters, undoing any motion of the right drag, before the menu
  // opens.
  View_->SetParams(Start_);
  View_->ShowPopup(pos);
}

void T3dPicture::WheelZoom(bool in) {
  TAstroDocument* doc = View_->Document();
  // The wheel zooms the document's image window, not this view; nothing happens without a document
  // or when that window is not a TFormChild.
  if (auto* w = doc ? dynamic_cast<TFormChild*>(doc->ImageWindow()) : nullptr) {
    if (in)
      w->ZoomIn(false);
    else
      w->ZoomOut(false);
  }
}

// ---------------------------------------------------------------------------- window

TForm3d::TForm3d(QWidget* mainWindow) : TInspectionWindow(mainWindow, TrQ("3D"), TToolKind::View3d) {
  setObjectName("Form3d");
  Params_.Angle = 10 * kDeg;
  Palette_.BuildPalette(kPaletteColor, 0);
  auto* content = new QWidget(this);
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);
  Picture_ = new T3dPicture(this);
  lay->addWidget(Picture_, 1);
  auto* bar = new QHBoxLayout;
  auto* left = new QToolButton(content);
  auto* right = new QToolButton(content);
  left->setArrowType(Qt::LeftArrow);
  right->setArrowType(Qt::RightArrow);
  left->setObjectName("TurnLeft");
  right->setObjectName("TurnRight");
  // The arrow buttons take no keyboard focus.
  for (QToolButton* b : {left, right}) b->setFocusPolicy(Qt::NoFocus);
  // No modifiers, so the buttons turn by the small step, just like the bare arrow keys.
  connect(left, &QToolButton::clicked, this, [this] { HandleKey(Qt::Key_Left, Qt::NoModifier); });
  connect(right, &QToolButton::clicked, this, [this] { HandleKey(Qt::Key_Right, Qt::NoModifier); });
  Status_ = new QLabel(content);
  Status_->setObjectName("Status3d");
  bar->addWidget(left);
  bar->addWidget(right);
  bar->addWidget(Status_, 1);
  lay->addLayout(bar);
  resize(480, 400);
  Setup(content, 400, 300, KindCount(TToolKind::View3d) - 1);
  SetPinned(false);
}

TForm3d* TForm3d::Show3dWindow(QWidget* mainWindow, TAstroDocument* doc) {
  // An existing 3-D window found by ShowFirst is only redrawn and returned; otherwise a new window
  // is bound to doc and shown.
  if (auto* shown = static_cast<TForm3d*>(ShowFirst(TToolKind::View3d, doc, false))) {
    shown->Redraw();
    return shown;
  }
  auto* v = new TForm3d(mainWindow);
  v->Bind(doc, true);
  v->show();
  return v;
}

void TForm3d::CursorMoved(TAstroDocument* doc, int32_t x, int32_t y, int key,
                          Qt::KeyboardModifiers mods) {
  if (KindCount(TToolKind::View3d) == 0 || !doc) return;
  // A key from an image window goes, with Control added, to the 3-D windows of that document only,
  // so there its arrows move the centre by one pixel.
  if (key != 0) {
    for (TChildWindow* w : All())
      if (w->Kind() == TToolKind::View3d && w->Document() == doc)
        static_cast<TForm3d*>(w)->HandleKey(key, mods | Qt::ControlModifier);
    return;
  }
  // A negative x means there is no pixel to centre on.
  if (x < 0) return;
  for (TChildWindow* w : All()) {
    if (w->Kind() != TToolKind::View3d) continue;
    auto* v = static_cast<TForm3d*>(w);
    // A pinned window showing another document keeps it; an unpinned one is rebound to doc.
    if (v->Document() != doc && v->Pinned()) continue;
    TView3dParams p = v->Params_;
    p.CentreX = x;
    p.CentreY = y;
    // Cleared so that LoadContent does not replace the pointed centre with the image's middle.
    v->FirstAttach_ = false;
    if (v->Document() != doc) {
      // Set before Bind so that the new binding starts at the pointed pixel.
      v->Params_ = p;
      v->Bind(doc, false);
    } else {
      v->SetParams(p);
    }
  }
}

void TForm3d::KeepCentreInside() {
  const TAstroDocument* d = Document();
  if (!d) return;
  // Non-finite values are reset first, because std::clamp returns a NaN unchanged.
  if (!std::isfinite(Params_.CentreX)) Params_.CentreX = 0;
  if (!std::isfinite(Params_.CentreY)) Params_.CentreY = 0;
  // Example: for a 640-pixel-wide image, 700 becomes 639 and -3 becomes 0.
  Params_.CentreX = std::clamp(Params_.CentreX, 0.0, d->Width() - 1.0);
  Params_.CentreY = std::clamp(Params_.CentreY, 0.0, d->Height() - 1.0);
}

void TForm3d::SetParams(const TView3dParams& p) {
  Params_ = p;
  Redraw();
}

void TForm3d::Render(int32_t w, int32_t h, std::vector<uint32_t>& pixels) const {
  const TAstroDocument* d = Document();
  const TAPalette& pal = d && !OwnPalette_ ? d->Image().Visu.Palette : Palette_;
  RenderView3d(d ? &d->Image() : nullptr, Params_, w, h, pal, pixels);
}

void TForm3d::Redraw() {
  KeepCentreInside();
  const int32_t w = View3dPictureWidth(Picture_->width());
  const int32_t h = View3dPictureHeight(Picture_->height());
  Render(w, h, Pixels_);
  // Frame_ shares Pixels_'s memory without copying, so it is rebuilt right after each render into
  // Pixels_.
  Frame_ = QImage(reinterpret_cast<const uchar*>(Pixels_.data()), w, h, w * 4, QImage::Format_RGB32);
  Status_->setText(QString::fromStdString(View3dStatus(Params_)));
  Picture_->update();
}

void TForm3d::LoadContent() {
  if (const TAstroDocument* d = Document(); d && FirstAttach_) {
    // Only on the first attach is the view centred on the image's middle.
    Params_.CentreX = d->Width() / 2;
    Params_.CentreY = d->Height() / 2;
    FirstAttach_ = false;
  }
  Redraw();
}

void TForm3d::Refresh(TDocumentEvent event) {
  // Other document events leave the picture as it is.
  if (event == TDocumentEvent::Views) Redraw();
}

bool TForm3d::HandleKey(int key, Qt::KeyboardModifiers mods) {
  TAstroDocument* doc = Document();
  if (!doc) return false;
  const bool shift = mods & Qt::ShiftModifier;
  TView3dParams p = Params_;
  // With Control, the arrows move the centre by one image pixel: Left and Right on X, Up raising
  // Y.
  if (mods & Qt::ControlModifier) {
    switch (key) {
      case Qt::Key_Left: p.CentreX -= 1; break;
      case Qt::Key_Right: p.CentreX += 1; break;
      case Qt::Key_Up: p.CentreY += 1; break;
      case Qt::Key_Down: p.CentreY -= 1; break;
      default: return false;
    }
    SetParams(p);
    return true;
  }
  // Shift picks the large step for turning. Up and Down move along the view direction: 4 px, or
  // with Shift an eighth of the frame plus 2, rotated by -Angle. Example: at angle 0 Up adds 4 to
  // CentreY, and with Shift on a 400-row frame it adds 52.
  const double step = shift ? LargeStep_ : SmallStep_;
  const double s = std::sin(-p.Angle), c = std::cos(-p.Angle);
  const int32_t fx = shift ? Round(s * (Frame_.width() / 8 + 2)) : Round(4 * s);
  const int32_t fy = shift ? Round(c * (Frame_.height() / 8 + 2)) : Round(4 * c);
  switch (key) {
    case Qt::Key_Left: p.Angle = TurnAngle(p.Angle, step); break;
    case Qt::Key_Right: p.Angle = TurnAngle(p.Angle, -step); break;
    case Qt::Key_Up:
      p.CentreX += fx;
      p.CentreY += fy;
      break;
    case Qt::Key_Down:
      p.CentreX -= fx;
      p.CentreY -= fy;
      break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Page keys change the image's contrast, not the view, so every view of the document is
      // refreshed.
      StepContrast(doc->Image(), key == Qt::Key_PageDown, shift, mods & Qt::ControlModifier);
      doc->RefreshViews();
      return true;
    default: return false;
  }
  SetParams(p);
  return true;
}

bool TForm3d::SaveSequence(const QString& chosen) {
  // At least 4×4, even before the first frame exists.
  const int32_t w = std::max(4, Frame_.width()), h = std::max(4, Frame_.height());
  std::vector<uint32_t> pixels;
  // Each frame renders into a local buffer, so Frame_ and Pixels_ stay intact. Params_.Angle is
  // left at the last angle written, and the Redraw after the loop shows that view. An empty result
  // means every file was written.
  const std::string failed = WriteSequence(chosen.toStdString(), LargeStep_, [&](double angle, const std::string& path) {
    Params_.Angle = angle;
    Render(w, h, pixels);
    return SavePixelsBmp(path, pixels, w, h);
  });
  Redraw();
  if (failed.empty()) return true;
  QMessageBox::critical(this, TrQ("ERROR"), TrQ("Cannot write file to disk") + "\n" + QString::fromStdString(failed));
  return false;
}

void TForm3d::OpenPaletteFile() {
  // The file dialog shows its choice in the view: from the palette shown now, which is given
  // back when nothing is loaded.
  const bool own = OwnPalette_;
  // Snapshot, given back if no palette gets loaded.
  TAPalette before;
  before.CopyFrom(Palette_);
  if (const TAstroDocument* d = Document(); d && !own) Palette_.CopyFrom(d->Image().Visu.Palette);
  OwnPalette_ = true;
  // The callback redraws each choice as it is previewed; on failure the old palette and the
  // OwnPalette_ flag are restored.
  if (!orlu::OpenPaletteFile(qobject_cast<TFormMain*>(parentWidget()), Palette_, [this] { Redraw(); },
                             PaletteFileHook)) {
    Palette_.CopyFrom(before);
    OwnPalette_ = own;
  }
  Redraw();
}

void TForm3d::ShowPopup(QPoint pos) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(TrQ("Angle"), this, [this] {
    bool ok = false;
    const double deg = QInputDialog::getDouble(this, TrQ("3D"), TrQ("Angle") + " ? (°)",
                                               Round(Params_.Angle / kDeg * 10) / 10.0, -360, 360, 1, &ok);
    if (!ok) return;
    TView3dParams p = Params_;
    p.Angle = TurnAngle(0, deg);
    SetParams(p);
  });
  menu->addAction(TrQ("Step"), this, [this] {
    bool ok = false;
    const QString text = QInputDialog::getText(this, TrQ("3D"), TrQ("Small and large step ?"), QLineEdit::Normal,
                                               QString("%1 %2").arg(SmallStep_).arg(LargeStep_), &ok);
    if (!ok) return;
    std::array<double, 2> v{};
    // Exactly two numbers are needed, or the steps stay as they are; each is clamped to 0.2..180.
    // Example: "0.1 500" gives 0.2 and 180.
    if (ParseNumbers(text.toStdString(), v) != 2) return;
    SmallStep_ = std::clamp(v[0], 0.2, 180.0);
    LargeStep_ = std::clamp(v[1], 0.2, 180.0);
  });
  QMenu* palette = menu->addMenu(TrQ("Palette"));
  for (const TPaletteItem& item : PaletteMenuItems()) {
    // The saw-tooth palette is not offered here.
    if (item.Type == kPaletteSawTooth) continue;
    const int32_t type = item.Type;
    palette->addAction(TrQ(item.Caption), this, [this, type] {
      Palette_.BuildPalette(type, 0);
      OwnPalette_ = true;
      Redraw();
    });
  }
  palette->addAction(TrQ("Open ..."), this, &TForm3d::OpenPaletteFile);
  menu->addSeparator();
  menu->addAction(TrQ("Save to disk"), this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, TrQ("Save to disk"), QString(),
                                                      TrQ("Windows Bitmap") + "  *.bmp (*.bmp)");
    if (path.isEmpty()) return;
    const std::string name = WithDefaultExtension(path.toStdString(), ".bmp");
    // Writes the current frame from Pixels_ at Frame_'s size.
    if (!SavePixelsBmp(name, Pixels_, Frame_.width(), Frame_.height()))
      QMessageBox::critical(this, TrQ("ERROR"), TrQ("Cannot write file to disk"));
  });
  menu->addAction(TrQ("Save sequence"), this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, TrQ("Save sequence"), QString(),
                                                      TrQ("Windows Bitmaps (sequence)") + "  *.bmp (*.bmp)");
    if (!path.isEmpty()) SaveSequence(path);
  });
  menu->addAction(TrQ("Copy to clipboard"), this, [this] {
    // A copy, because Frame_ points into Pixels_, which the next render overwrites.
    if (QClipboard* c = QApplication::clipboard()) c->setImage(Frame_.copy());
  });
  menu->addAction(TrQ("Print"), this, [this] {
    auto* main = qobject_cast<TFormMain*>(parentWidget());
    const TAstroDocument* d = Document();
    if (main && d) PrintPicture(main->Master(), Frame_.copy(), "3D " + d->Title());
  });
  menu->addAction(TrQ("Help"), this, [this] {
    if (auto* main = qobject_cast<TFormMain*>(parentWidget())) main->ShowHelp(kHelpView3dPage);
  });
  // WA_DeleteOnClose frees the menu when it closes.
  menu->popup(Picture_->mapToGlobal(pos));
}

}  // namespace orlu
