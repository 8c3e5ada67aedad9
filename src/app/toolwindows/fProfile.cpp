/*
 * Plots the values sampled along a line across a document's image and wraps the plot in a tool
 * window. TProfileChart holds the samples and a view window (first index and zoom). It draws axes
 * with round-number ticks and the series, and tracks the sample under the mouse for a readout.
 * TFormProfile builds the chart and its buttons, and attaches itself to the document. Compute
 * clips the line to the image and pushes the samples into the chart; ChangeProfile reruns this
 * with a line from the rectangle dialog. Every window registers in a static list that StateFields
 * reports on.
 */
#include "toolwindows/fProfile.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "annotate/Img32.h"
#include "base/LcgRandom.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "dialogs/fPrint.h"
#include "dialogs/fRect.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Each window adds itself in its constructor and removes itself in its destructor, so the list
// holds exactly the live profile windows in opening order.
std::vector<TFormProfile*>& Profiles() {
  static std::vector<TFormProfile*> list;
  return list;
}

// Where the last profile window opened (null before the first).
QPoint& LastPosition() {
  // The negative x marks "no window opened yet"; Open tests for it.
  static QPoint p(-1, -1);
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------- chart

TProfileChart::TProfileChart(QWidget* parent) : QWidget(parent) {
  setObjectName("ProfileChart");
  setMouseTracking(true);
  setMinimumSize(240, 160);
  // paintEvent fills the whole widget white first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// New data resets the view to the full range (first index 0, zoom 1) and drops the cursor.
void TProfileChart::SetData(const QString& title, std::vector<float> samples) {
  Title_ = title;
  Samples_ = std::move(samples);
  First_ = 0;
  Zoom_ = 1;
  Cursor_ = -1;
  update();
}

// The left margin fits the widest expected y label plus 12 pixels. The top keeps room for the
// title and readout lines, and the bottom for tick labels and the "Pixels" caption. Each side is
// at least 20 pixels.
QRect TProfileChart::PlotRect() const {
  const QFontMetrics fm(font());
  const int left = fm.horizontalAdvance("-000000.0") + 12;
  return QRect(left, fm.height() * 2 + 8, std::max(20, width() - left - 16),
               std::max(20, height() - fm.height() * 4 - 16));
}

// n is the last sample index, at least 1; the zoom is capped at n/4 so about four intervals stay
// visible. Example with 101 samples: n = 100, zoom 1 → 2 at anchor 0.5 gives at = 50, new span 50,
// First_ = 25, showing 25..75. The clamp keeps the window inside 0..n.
void TProfileChart::SetZoomFactor(double f, double anchor) {
  const double n = std::max<double>(1, double(Samples_.size()) - 1);
  f = std::clamp(f, 1.0, std::max(1.0, n / 4));
  const double span = n / Zoom_, newSpan = n / f;
  // The sample at the anchor (0..1 across the plot) stays where it is.
  const double at = First_ + anchor * span;
  First_ = std::clamp(at - anchor * newSpan, 0.0, n - newSpan);
  Zoom_ = f;
  update();
}

QString TProfileChart::Readout() const {
  // An empty string when the mouse is not over any sample.
  if (Cursor_ < 0 || size_t(Cursor_) >= Samples_.size()) return QString();
  return QString::fromStdString("k = " + std::to_string(Cursor_) + "   " + Tr("Value") + " = " +
                                FormatG(Samples_[size_t(Cursor_)], 7));
}

void TProfileChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const QRect r = PlotRect();
  const QFontMetrics fm(font());
  p.setPen(Qt::black);
  p.drawText(QRect(0, 4, width(), fm.height()), Qt::AlignHCenter, Title_);
  if (Samples_.empty()) return;
  // The visible window runs from x0 to x1 in sample-index units.
  const double n = std::max<double>(1, double(Samples_.size()) - 1);
  const double span = n / Zoom_;
  const double x0 = First_, x1 = First_ + span;
  double lo = Samples_[0], hi = Samples_[0];
  for (float v : Samples_)
    if (std::isfinite(v)) lo = std::min<double>(lo, v), hi = std::max<double>(hi, v);
  // Falls back to 0..1 when lo or hi is not finite.
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  // The relative tolerance makes this a flat profile. A flat profile gets a pad of at least 1, for
  // example all values 200 → 190..210. Otherwise 5% is added on each side, so 0..100 becomes
  // -5..105.
  if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
    // A flat profile: a band around its value.
    const double pad = std::max(1.0, std::fabs(hi) * 0.05);
    lo -= pad, hi += pad;
  } else {
    const double pad = (hi - lo) * 0.05;
    lo -= pad, hi += pad;
  }
  // The 1e-9 guard avoids a division by zero. py flips the value because screen y grows downward.
  auto px = [&](double k) { return r.left() + (k - x0) / std::max(1e-9, x1 - x0) * r.width(); };
  auto py = [&](double v) { return r.bottom() - (v - lo) / (hi - lo) * r.height(); };
  // Grid and ticks: round numbers on both axes.
  const QColor grid(225, 225, 225);
  // About one y tick per two text lines, at least 2. The tick step is handed to TickLabel with
  // each value.
  const std::vector<double> yt = AxisTicks(lo, hi, std::max(2, r.height() / (fm.height() * 2)));
  const double ys = yt.size() > 1 ? yt[1] - yt[0] : 1;
  for (double v : yt) {
    const double y = py(v);
    p.setPen(grid);
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    p.setPen(Qt::black);
    p.drawLine(QPointF(r.left() - 4, y), QPointF(r.left(), y));
    p.drawText(QRectF(0, y - fm.height() / 2.0, r.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(TickLabel(v, ys)));
  }
  // About one x tick per width of a five-digit label plus 16 pixels.
  const std::vector<double> xt = AxisTicks(x0, x1, std::max(2, r.width() / (fm.horizontalAdvance("00000") + 16)));
  const double xs = xt.size() > 1 ? xt[1] - xt[0] : 1;
  for (double k : xt) {
    const double x = px(k);
    p.setPen(grid);
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    p.setPen(Qt::black);
    p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 4));
    p.drawText(QRectF(x - 40, r.bottom() + 6, 80, fm.height()), Qt::AlignHCenter,
               QString::fromStdString(TickLabel(k, xs)));
  }
  p.drawText(QRect(r.left(), r.bottom() + 8 + fm.height(), r.width(), fm.height()), Qt::AlignHCenter,
             TrQ("Pixels"));
  p.setPen(Qt::black);
  p.drawRect(r);
  // The series, clipped to the plot.
  p.setClipRect(r.adjusted(1, 1, 0, 0));
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  bool open = false;
  // floor and ceil take in one sample beyond each edge so the line reaches the frame. b is capped
  // at the last sample, which exists because empty data returned earlier.
  const size_t a = size_t(std::max(0.0, std::floor(x0))), b = std::min(Samples_.size() - 1, size_t(std::ceil(x1)));
  for (size_t k = a; k <= b; ++k) {
    const float v = Samples_[k];
    // A non-finite sample ends the current subpath, and the next finite one starts a new one with
    // moveTo, so gaps stay visible.
    if (!std::isfinite(v)) {
      open = false;
      continue;
    }
    const QPointF q(px(double(k)), py(v));
    if (open)
      path.lineTo(q);
    else
      path.moveTo(q);
    open = true;
  }
  p.setPen(QPen(QColor(20, 70, 200), 1.5));
  p.drawPath(path);
  // A single sample gives only a moveTo, which draws nothing, so a dot marks it.
  if (Samples_.size() == 1) p.drawEllipse(QPointF(px(0), py(Samples_[0])), 3, 3);
  // The readout: a marker on the sample under the mouse and its value.
  if (Cursor_ >= 0 && size_t(Cursor_) < Samples_.size()) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const double x = px(Cursor_);
    p.setPen(QPen(QColor(200, 40, 40), 1, Qt::DashLine));
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    if (std::isfinite(Samples_[size_t(Cursor_)])) p.drawEllipse(QPointF(x, py(Samples_[size_t(Cursor_)])), 3, 3);
    // The readout text sits above the plot rectangle, outside the clip.
    p.setClipping(false);
    p.setPen(Qt::black);
    p.drawText(QRect(r.left(), 6 + fm.height(), r.width(), fm.height()), Qt::AlignRight, Readout());
  }
}

void TProfileChart::mouseMoveEvent(QMouseEvent* e) {
  const QRect r = PlotRect();
  const double n = std::max<double>(1, double(Samples_.size()) - 1);
  // t is the pointer's fraction across the plot, clamped to 0..1, and is mapped into the visible
  // index window and rounded. The resulting index is clamped to the samples, or set to -1 when
  // there are none.
  const double t = (e->position().x() - r.left()) / std::max(1, r.width());
  const int32_t k = int32_t(std::lround(First_ + std::clamp(t, 0.0, 1.0) * n / Zoom_));
  const int32_t c = Samples_.empty() ? -1 : std::clamp<int32_t>(k, 0, int32_t(Samples_.size()) - 1);
  // Repaints only when the sample under the pointer changes.
  if (c != Cursor_) {
    Cursor_ = c;
    update();
  }
}

void TProfileChart::leaveEvent(QEvent*) {
  // Leaving the widget hides the marker and the readout.
  Cursor_ = -1;
  update();
}

void TProfileChart::wheelEvent(QWheelEvent* e) {
  const int steps = e->angleDelta().y();
  if (steps == 0) return;
  // Only the sign of the wheel delta counts: 1.2 per event. With Shift the factor is its fourth
  // root, about 1.047, for fine steps.
  double f = steps > 0 ? 1.2 : 1 / 1.2;
  if (e->modifiers() & Qt::ShiftModifier) f = std::pow(f, 0.25);
  const QRect r = PlotRect();
  // The anchor is the pointer's fraction across the plot, so the sample under the mouse stays put.
  SetZoomFactor(Zoom_ * f, std::clamp((e->position().x() - r.left()) / std::max(1, r.width()), 0.0, 1.0));
  e->accept();
}

// ---------------------------------------------------------------------------- window

TFormProfile::TFormProfile(QWidget* mainWindow, TAstroDocument& doc, TProfileLine line)
    : QWidget(mainWindow, Qt::Window), Main_(mainWindow), Doc_(&doc), Line_(line) {
  setObjectName("FormProfile");
  // Closing deletes the window; the destructor then detaches it and unregisters it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(TrQ("Profile") + " " + QString::fromStdString(doc.Title()));
  auto* lay = new QVBoxLayout(this);
  Chart_ = new TProfileChart(this);
  lay->addWidget(Chart_, 1);
  auto* bar = new QHBoxLayout;
  auto* save = new QPushButton(TrQ("Save"), this);
  save->setObjectName("Save");
  auto* copy = new QPushButton(TrQ("Copy to clipboard"), this);
  copy->setObjectName("Copy");
  connect(save, &QPushButton::clicked, this, &TFormProfile::Save);
  connect(copy, &QPushButton::clicked, this, [this] {
    if (QClipboard* c = QApplication::clipboard()) c->setImage(Chart_->grab().toImage());
  });
  auto* print = new QPushButton(TrQ("Print"), this);
  print->setObjectName("Print");
  connect(print, &QPushButton::clicked, this, [this] {
    auto* main = qobject_cast<TFormMain*>(Main_);
    // Printing happens only when the main window is a TFormMain.
    if (main) PrintPicture(main->Master(), Chart_->grab().toImage(), windowTitle().toStdString());
  });
  auto* change = new QPushButton(TrQ("Change profile"), this);
  change->setObjectName("ChangeProfile");
  connect(change, &QPushButton::clicked, this, &TFormProfile::ChangeProfile);
  auto* help = new QPushButton(TrQ("Help"), this);
  help->setObjectName("Help");
  connect(help, &QPushButton::clicked, this, [this] {
    if (auto* main = qobject_cast<TFormMain*>(Main_)) main->ShowHelp(kHelpProfilePage);
  });
  bar->addWidget(save);
  bar->addWidget(copy);
  bar->addWidget(print);
  bar->addWidget(change);
  bar->addWidget(help);
  bar->addStretch(1);
  lay->addLayout(bar);
  // Registers with the document; DocumentClosing below clears Doc_ when it closes.
  doc.Attach(this);
  Profiles().push_back(this);
  Compute();
  resize(560, 360);
}

TFormProfile::~TFormProfile() {
  // Doc_ is null once the document has closed, and then there is nothing to detach from.
  if (Doc_) Doc_->Detach(this);
  std::erase(Profiles(), this);
}

TFormProfile* TFormProfile::Open(QWidget* mainWindow, TAstroDocument& doc, TProfileLine line) {
  // A zero-length line opens no window, and nullptr is returned.
  if (line.X1 == line.X2 && line.Y1 == line.Y2) return nullptr;
  auto* w = new TFormProfile(mainWindow, doc, line);
  // The last place + 30 when that fits on the screen, else near the main window's corner.
  static TLcgRandom random(1);
  QPoint at = LastPosition() + QPoint(30, 30);
  const QScreen* screen = mainWindow ? mainWindow->screen() : QApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1600, 1000);
  // Used for the first window, or when cascading 30 pixels from the last one would leave the
  // available area. Example: last at (200,150) gives (230,180) if that fits.
  if (LastPosition().x() < 0 || !avail.contains(QRect(at, w->size()))) {
    const int32_t r = int32_t(random.Draw(10));
    const QPoint corner = mainWindow ? mainWindow->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    at = corner + QPoint(80 + 6 * r, 120 + 6 * r);
  }
  LastPosition() = at;
  w->move(at);
  w->show();
  return w;
}

void TFormProfile::Compute() {
  if (!Doc_) return;
  const TAImage& img = Doc_->Image();
  // The clipped line is stored back, so ChangeProfile and StateFields see the line actually
  // sampled.
  Line_ = ClipProfileLine(Line_, img.Width(), img.Height());
  Chart_->SetData(QString::fromStdString(ProfileTitle(img, Line_)), ProfileSamples(img, Line_));
}

bool TFormProfile::SaveTo(const QString& path, bool text) {
  if (text)
    return SaveTextFile(WithDefaultExtension(path.toStdString(), ".txt"), ProfileText(Chart_->Samples()));
  QImage pic = Chart_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  TImg32 img;
  // The image is wrapped from its bottom scanline with a negative stride, so rows run bottom-up as
  // BMP stores them. pic must outlive img, which it does within this call.
  img.Wrap(pic.scanLine(pic.height() - 1), pic.width(), pic.height(), -std::ptrdiff_t(pic.bytesPerLine()));
  return img.SaveBMP(WithDefaultExtension(path.toStdString(), ".bmp"), false);
}

void TFormProfile::Save() {
  const QString textFilter = TrQ("Text file *.txt") + " (*.txt)";
  const QString bmpFilter = TrQ("Windows BMP") + " (*.bmp)";
  QString chosen;
  const QString path = QFileDialog::getSaveFileName(this, TrQ("Save"), QString(),
                                                    textFilter + ";;" + bmpFilter, &chosen);
  if (path.isEmpty()) return;
  // Any filter other than BMP, including none reported, saves text.
  if (!SaveTo(path, chosen != bmpFilter))
    QMessageBox::critical(this, TrQ("ERROR"), TrQ("Cannot write file to disk"));
}

// Document changes are ignored: the profile stays as computed until ChangeProfile.
void TFormProfile::DocumentChanged(TAstroDocument&, TDocumentEvent) {}

void TFormProfile::WidenFor(int32_t factor) {
  factor = std::clamp(factor, 1, 4);
  // The plot's width grows to the samples' share; the frame around it stays.
  const int64_t plot = int64_t(std::max<size_t>(1, Chart_->Samples().size())) * 2 * factor;
  const int32_t frame = width() - Chart_->PlotWidth();
  resize(int(std::min<int64_t>(plot + frame, 16000)), height());
}

void TFormProfile::ChangeProfile() {
  // The document's closing already detached this window.
  if (!Doc_) {
    QApplication::beep();
    return;
  }
  TAstroDocument& doc = *Doc_;
  TFormRect d(this);
  d.Report = [this](bool error, const std::string& caption, const std::string& text) {
    if (auto* main = qobject_cast<TFormMain*>(Main_))
      main->ShowMessage(error ? TMessageKind::Error : TMessageKind::Warning, caption, text);
  };
  d.SetupLine(Line_, doc.Width(), doc.Height());
  // Doc_ is checked again because the document may close while the modal dialog runs.
  if (!d.Execute() || !Doc_) return;
  const TProfileLine l = d.Line();
  if (l.X1 == l.X2 && l.Y1 == l.Y2) return;  // no length: the old line stays
  Line_ = l;
  // The document also selects the new line, so its image view matches the profile.
  doc.SelectLine({l.X1, l.Y1}, {l.X2, l.Y2});
  Compute();
}

void TFormProfile::keyPressEvent(QKeyEvent* e) {
  // Plain Z, without Ctrl or Alt, asks for a widening factor from 1 to 4 (default 2); other keys
  // go to QWidget.
  if (e->key() == Qt::Key_Z && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    bool ok = false;
    const int32_t f = QInputDialog::getInt(this, TrQ("Profile"), TrQ("Zoom") + " ? (x)", 2, 1, 4, 1, &ok);
    if (ok) WidenFor(f);
    return;
  }
  QWidget::keyPressEvent(e);
}

void TFormProfile::DocumentClosing(TAstroDocument& doc) {
  // Only the attached document clears the pointer.
  if (&doc == Doc_) Doc_ = nullptr;
}

// Reports the number of windows and, for the most recently opened one, its line, its sample count
// and the screen centres of its chart and its Change button. Dashes fill the fields when no window
// is open. The text begins with a space.
QString TFormProfile::StateFields() {
  const std::vector<TFormProfile*>& list = Profiles();
  if (list.empty()) return " pwin=0 pline=- pcount=- pchart=- pchange=-";
  const TFormProfile* w = list.back();
  const TProfileLine& l = w->Line_;
  return QString(" pwin=%1 pline=%2,%3,%4,%5 pcount=%6 pchart=%7 pchange=%8")
      .arg(list.size())
      .arg(l.X1)
      .arg(l.Y1)
      .arg(l.X2)
      .arg(l.Y2)
      .arg(w->Chart_->Samples().size())
      .arg(ScreenCentre(w->Chart_))
      .arg(ScreenCentre(w->findChild<QWidget*>("ChangeProfile")));
}

}  // namespace orlu
