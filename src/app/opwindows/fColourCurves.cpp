/*
 * Builds the "Color curves" live window from three TCurvePanel widgets, each with a low and high
 * range field. A panel keeps one TTransferCurve and a TImageVisu whose level tables are rebuilt
 * from it on every SetCurve; painting draws those tables as the curve and the points as squares,
 * and a left drag moves one point, emitting Changed on release. Every panel change, "+", "-" or
 * range edit calls Preview, which turns all three curves and ranges into one step for the live
 * filter; OK commits that step and closes.
 */
#include "opwindows/fColourCurves.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "processing/IPColour.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

// Translated text as a QString.
QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// QPointer empties itself when the window is destroyed; Ending also clears it.
QPointer<TFormColourCurves> gCurves;

constexpr const char* kChannelNames[3] = {"Red", "Green", "Blue"};

}  // namespace

// ---------------------------------------------------------------------------- curve panel

TCurvePanel::TCurvePanel(QColor colour, QWidget* parent) : QWidget(parent), Colour_(colour) {
  setMinimumSize(120, 120);
  // The transfer type is set before the first SetCurve so the tables are built from the curve.
  Tables_.TransferType = kTransferCurve;
  SetCurve(TTransferCurve());
}

void TCurvePanel::SetCurve(const TTransferCurve& c) {
  Curve_ = c;
  Tables_.Curve = c;
  // Rebuilds the level tables from the new curve; paintEvent draws ValueTable rather than
  // interpolating the points itself.
  Tables_.BuildTables(nullptr);
  update();
}

QPoint TCurvePanel::PointAt(int32_t k) const {
  const double x = Curve_.X[size_t(k)], y = Curve_.Y[size_t(k)];
  // Maps the point's fractions to pixels with y flipped, so 1 is the top row: in a 161-pixel-wide
  // panel, X 0.5 lands on column 80.
  return QPoint(int(std::lround(x * (width() - 1))), int(std::lround((1 - y) * (height() - 1))));
}

QPointF TCurvePanel::Fraction(QPointF p) const {
  // Inverse of PointAt; the max(1, ...) avoids dividing by zero on a panel one pixel wide or high.
  // In a 161-pixel-high panel, y 40 gives 1 - 40/160 = 0.75.
  return QPointF(p.x() / std::max(1, width() - 1), 1 - p.y() / std::max(1, height() - 1));
}

void TCurvePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(24, 24, 28));
  p.setPen(QColor(70, 70, 76));
  for (int i = 1; i < 4; ++i) {
    p.drawLine(i * width() / 4, 0, i * width() / 4, height());
    p.drawLine(0, i * height() / 4, width(), i * height() / 4);
  }
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  for (int x = 0; x < width(); ++x) {
    // Each column samples the 4096-entry table: with width 161, column 80 gives 80/160 × 4095 =
    // 2047.5, rounded to 2048.
    const int i = std::clamp(int(std::lround(double(x) / std::max(1, width() - 1) * 4095)), 0, 4095);
    // Table values 0..255 span the height, 255 at the top.
    const double y = (1 - Tables_.ValueTable[size_t(i)] / 255.0) * (height() - 1);
    if (x == 0)
      path.moveTo(x, y);
    else
      path.lineTo(x, y);
  }
  p.setPen(QPen(Colour_, 1.5));
  p.drawPath(path);
  p.setPen(Qt::white);
  for (int32_t k = 0; k < Curve_.Count; ++k) {
    // Drawing stops at the first point with a negative X.
    if (Curve_.X[size_t(k)] < 0) break;
    p.drawRect(QRect(PointAt(k) - QPoint(3, 3), QSize(6, 6)));
  }
}

void TCurvePanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  Dragged_ = -1;
  // Later matches overwrite earlier ones, so when points overlap the last one within 6 pixels is
  // dragged.
  for (int32_t k = 0; k < Curve_.Count; ++k)
    if (Curve_.X[size_t(k)] >= 0 && std::abs(PointAt(k).x() - at.x()) <= 6 &&
        std::abs(PointAt(k).y() - at.y()) <= 6)
      Dragged_ = k;
}

void TCurvePanel::mouseMoveEvent(QMouseEvent* e) {
  if (Dragged_ < 0) return;
  const QPointF f = Fraction(e->position());
  TTransferCurve c = Curve_;
  // Works on a copy so MovePoint's rules decide the new position, then SetCurve redraws; no
  // Changed is emitted until release.
  c.MovePoint(Dragged_, f.x(), f.y());
  SetCurve(c);
}

void TCurvePanel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || Dragged_ < 0) return;
  // The release position is applied first, so Changed reports the final curve once per drag.
  mouseMoveEvent(e);
  Dragged_ = -1;
  emit Changed();
}

// ---------------------------------------------------------------------------- window

TFormColourCurves* TFormColourCurves::Current() { return gCurves.data(); }

TFormColourCurves* TFormColourCurves::Open(TQVMaster& master, TAstroDocument* doc) {
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  return ShowBegun(new TFormColourCurves(master, *doc), gCurves);
}

TFormColourCurves::TFormColourCurves(TQVMaster& master, TAstroDocument& doc)
    : TLiveWindow(master) {
  setObjectName("FormColourCurves");
  setWindowTitle(TrQ("Color curves"));
  // If BeginOn fails no controls are built, so Panels_ stays empty and Preview returns false.
  if (!BeginOn(doc, Tr("Color curves"))) return;
  const bool colour = doc.Image().IsColour();
  // The ranges start at 0 .. the data maximum that scales the curves.
  const double top = CurvesScale(doc.CanUndo() ? doc.UndoImage() : doc.Image());

  auto* lay = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  const QColor colours[3] = {QColor(235, 80, 80), QColor(90, 220, 90), QColor(100, 140, 255)};
  for (int32_t c = 0; c < 3; ++c) {
    auto* box = new QWidget(this);
    box->setObjectName(QString(kChannelNames[c]) + "Curve");
    auto* g = new QGridLayout(box);
    g->setContentsMargins(0, 0, 0, 0);
    auto* panel = new TCurvePanel(colours[c], box);
    panel->setObjectName(QString(kChannelNames[c]) + "Panel");
    g->addWidget(new QLabel(TrQ(kChannelNames[c]), box), 0, 0);
    auto* add = new QToolButton(box);
    add->setText("+");
    add->setObjectName(QString(kChannelNames[c]) + "Add");
    auto* remove = new QToolButton(box);
    remove->setText("-");
    remove->setObjectName(QString(kChannelNames[c]) + "Remove");
    g->addWidget(add, 0, 1);
    g->addWidget(remove, 0, 2);
    g->addWidget(panel, 1, 0, 1, 3);
    auto* lo = new QDoubleSpinBox(box);
    auto* hi = new QDoubleSpinBox(box);
    lo->setObjectName(QString(kChannelNames[c]) + "Low");
    hi->setObjectName(QString(kChannelNames[c]) + "High");
    for (QDoubleSpinBox* f : {lo, hi}) {
      f->setRange(-1e9, 1e9);
      f->setDecimals(2);
      // One step is 1 % of the maximum, at least 1: a maximum of 65535 steps by 655.
      f->setSingleStep(std::max(1.0, std::round(top / 100)));
      // Without keyboard tracking, typed values report only when editing finishes, so each
      // keystroke does not preview.
      f->setKeyboardTracking(false);
      // This also fires on the setValue calls below, before Panels_[2] is set, which Preview
      // guards against.
      connect(f, &QDoubleSpinBox::valueChanged, this, [this] { Preview(); });
    }
    lo->setValue(0);
    hi->setValue(top);
    g->addWidget(lo, 2, 0);
    g->addWidget(hi, 2, 1, 1, 2);
    Panels_[size_t(c)] = panel;
    Lows_[size_t(c)] = lo;
    Highs_[size_t(c)] = hi;
    connect(panel, &TCurvePanel::Changed, this, [this] { Preview(); });
    // The buttons change a copy of the panel's curve and preview at once, since SetCurve does not
    // emit Changed.
    connect(add, &QToolButton::clicked, this, [this, panel] {
      TTransferCurve k = panel->Curve();
      k.AddPoint();
      panel->SetCurve(k);
      Preview();
    });
    connect(remove, &QToolButton::clicked, this, [this, panel] {
      TTransferCurve k = panel->Curve();
      k.RemovePoint();
      panel->SetCurve(k);
      Preview();
    });
    // A monochrome image takes the green curve and range only.
    box->setVisible(colour || c == 1);
    row->addWidget(box);
  }
  lay->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (const char* name : {"OK", "Cancel"}) {
    auto* b = new QPushButton(TrQ(name), this);
    b->setObjectName(name);
    buttons->addWidget(b);
    if (std::string(name) == "OK")
      connect(b, &QPushButton::clicked, this, [this] { OkClick(); });
    else
      connect(b, &QPushButton::clicked, this, &TFormColourCurves::CancelClick);
  }
  lay->addLayout(buttons);
}

TFormColourCurves::~TFormColourCurves() { Ending(); }

void TFormColourCurves::Ending() {
  // Clears the pointer only when it still points to this window.
  if (gCurves == this) gCurves = nullptr;
}

TIPFilter TFormColourCurves::Step() const {
  TIPFilter step(ocColorCurves);
  // The curves travel as text; parameters 1..6 hold low and high per channel: red 1 and 2, green 3
  // and 4, blue 5 and 6.
  step.TextParam =
      CurvesToText({Panels_[0]->Curve(), Panels_[1]->Curve(), Panels_[2]->Curve()});
  for (int32_t c = 0; c < 3; ++c) {
    step.SetParam(1 + 2 * c, Lows_[size_t(c)]->value());
    step.SetParam(2 + 2 * c, Highs_[size_t(c)]->value());
  }
  return step;
}

bool TFormColourCurves::Preview() {
  // The fields report their first values while the window is being built.
  if (!Live_ || !Panels_[2]) return false;
  return ShowPreview(Tr("Color curves"), [this] {
    TIPFilter step = Step();
    return Live_->Preview(step);
  });
}

bool TFormColourCurves::OkClick() {
  // Nothing to keep once the live filter has ended.
  return Live_ && CommitAndClose(Step(), Tr("Color curves"));
}

}  // namespace orlu
