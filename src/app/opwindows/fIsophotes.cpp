/*
 * Runs the "Isophotes" live window. The fields start from the statics that Ending saved from the
 * previous window of the run. The first window opened on an image whose data lies within 0..255
 * instead gets kIsophoteByteLevels, and only once per run. Filling_ marks values set by code, so
 * they neither restart the offset nor trigger a realtime preview. TypedMin_ is the base that the
 * Offset slider shifts Min from. Preview either applies the ocIsophotes step or, in area mode,
 * writes IsophoteAreaPlane into the image and reports the pixel count and sum.
 */
#include "opwindows/fIsophotes.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "plane/ImaBW.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Null once the window is deleted, so Current never returns a dead window.
QPointer<TFormIsophotes> gIsophotes;

// The values of the last window in this run, and whether the 0..255 proposal was made.
TIsophoteLevels gLast;
bool gLastMono = false;
bool gByteProposed = false;

// Keyboard tracking makes valueChanged fire on each keystroke, so a realtime preview follows
// typing. Values are limited to ±1e9 with 3 decimals.
QDoubleSpinBox* NumberField(QWidget* parent, const char* name) {
  auto* f = new QDoubleSpinBox(parent);
  f->setObjectName(name);
  f->setKeyboardTracking(true);
  f->setDecimals(3);
  f->setRange(-1e9, 1e9);
  return f;
}

}  // namespace

TFormIsophotes* TFormIsophotes::Current() { return gIsophotes.data(); }

TIsophoteLevels TFormIsophotes::Remembered(bool* monochrome) {
  // monochrome is an optional out parameter and is skipped when null.
  if (monochrome) *monochrome = gLastMono;
  return gLast;
}

void TFormIsophotes::ResetRemembered() {
  gLast = TIsophoteLevels{};
  gLastMono = false;
  gByteProposed = false;
}

TFormIsophotes* TFormIsophotes::Open(TQVMaster& master, TAstroDocument* doc) {
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  return ShowBegun(new TFormIsophotes(master, *doc), gIsophotes);
}

TFormIsophotes::TFormIsophotes(TQVMaster& master, TAstroDocument& doc)
    : TLiveWindow(master) {
  setObjectName("FormIsophotes");
  setWindowTitle(TrQ("Isophotes"));
  if (!BeginOn(doc, Tr("Isophotes"))) return;

  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  Min_ = NumberField(this, "Min");
  Max_ = NumberField(this, "Max");
  Step_ = NumberField(this, "Step");
  // The step cannot go below zero.
  Step_->setMinimum(0);
  Mono_ = new QCheckBox(TrQ("Monochrome"), this);
  Mono_->setObjectName("Monochrome");
  grid->addWidget(new QLabel(TrQ("Min"), this), 0, 0);
  grid->addWidget(Min_, 0, 1);
  grid->addWidget(new QLabel(TrQ("Max"), this), 1, 0);
  grid->addWidget(Max_, 1, 1);
  grid->addWidget(new QLabel(TrQ("Step"), this), 2, 0);
  grid->addWidget(Step_, 2, 1);
  grid->addWidget(Mono_, 3, 0, 1, 2);
  auto* calculate = new QPushButton(TrQ("Calculate"), this);
  calculate->setObjectName("Calculate");
  grid->addWidget(calculate, 0, 2);
  Offset_ = new QSlider(Qt::Horizontal, this);
  Offset_->setObjectName("Offset");
  // The value is a percentage of Step: -100..100 shifts Min by up to one whole step either way
  // (see OffsetMoved).
  Offset_->setRange(-100, 100);
  Offset_->setSingleStep(2);
  Offset_->setPageStep(10);
  grid->addWidget(new QLabel(TrQ("Offset"), this), 4, 0);
  grid->addWidget(Offset_, 4, 1, 1, 2);
  AreaText_ = new QLabel(this);
  AreaText_->setObjectName("AreaText");
  grid->addWidget(AreaText_, 5, 0, 1, 3);
  lay->addLayout(grid);

  auto* row = new QHBoxLayout;
  auto* preview = new QPushButton(TrQ("Preview"), this);
  preview->setObjectName("Preview");
  Realtime_ = new QPushButton(TrQ("Realtime"), this);
  Realtime_->setObjectName("Realtime");
  Realtime_->setCheckable(true);
  Area_ = new QPushButton(TrQ("Area ..."), this);
  Area_->setObjectName("Area");
  Area_->setCheckable(true);
  row->addWidget(preview);
  row->addWidget(Realtime_);
  row->addWidget(Area_);
  lay->addLayout(row);
  auto* box = new QDialogButtonBox(this);
  QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
  ok->setText(TrQ("OK"));
  ok->setObjectName("OK");
  QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
  cancel->setText(TrQ("Cancel"));
  cancel->setObjectName("Cancel");
  QPushButton* help = box->addButton(QDialogButtonBox::Help);
  help->setText(TrQ("Help"));
  help->setObjectName("Help");
  lay->addWidget(box);

  TIsophoteLevels start = gLast;
  bool mono = gLastMono;
  const TAImage& img = doc.Image();
  // gByteProposed makes this happen once per run, so later windows on byte images reuse the
  // remembered values instead.
  if (!gByteProposed && img.DataMin >= 0 && img.DataMax <= 255) {
    start = kIsophoteByteLevels;
    gByteProposed = true;
  }
  Filling_ = true;
  Min_->setValue(start.Min);
  Max_->setValue(start.Max);
  Step_->setValue(start.Step);
  Mono_->setChecked(mono);
  Filling_ = false;
  // Read back from the field rather than from start, so the base matches Min after the spin box
  // has rounded it to 3 decimals.
  TypedMin_ = Min_->value();
  // The slider only works while Realtime is on (see its toggled handler below).
  Offset_->setEnabled(false);
  AreaText_->setVisible(false);

  // Only Min restarts the offset base; Max, Step and Monochrome just preview again.
  connect(Min_, &QDoubleSpinBox::valueChanged, this, &TFormIsophotes::MinTyped);
  for (QDoubleSpinBox* f : {Max_, Step_})
    connect(f, &QDoubleSpinBox::valueChanged, this, &TFormIsophotes::Changed);
  connect(Mono_, &QCheckBox::toggled, this, &TFormIsophotes::Changed);
  connect(Offset_, &QSlider::valueChanged, this, &TFormIsophotes::OffsetMoved);
  connect(calculate, &QPushButton::clicked, this, &TFormIsophotes::CalculateClick);
  connect(preview, &QPushButton::clicked, this, [this] { Preview(); });
  connect(Realtime_, &QPushButton::toggled, this, [this](bool on) {
    Offset_->setEnabled(on);
    // Turning realtime on previews at once; turning it off leaves the last preview shown.
    if (on) Preview();
  });
  connect(Area_, &QPushButton::toggled, this, &TFormIsophotes::AreaToggled);
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &TFormIsophotes::CancelClick);
  connect(help, &QPushButton::clicked, this, [this] { M_.Main().ShowHelp(kHelpIsophotesPage); });
}

TFormIsophotes::~TFormIsophotes() { Ending(); }

void TFormIsophotes::Ending() {
  if (gIsophotes == this) gIsophotes = nullptr;
  // Min_ is null when BeginOn failed, so nothing is remembered from that window. TypedMin_ is
  // stored rather than the shown Min, so an offset shift is not carried to the next window.
  if (Min_) {
    gLast = {TypedMin_, Max_->value(), Step_->value()};
    gLastMono = Mono_->isChecked();
  }
}

TIPFilter TFormIsophotes::Step() const {
  TIPFilter step(ocIsophotes);
  step.SetParam(1, Min_->value());
  step.SetParam(2, Max_->value());
  step.SetParam(3, Step_->value());
  // The step's parameters are numbered 1 to 4: Min, Max, Step, and Monochrome as 1 or 0.
  step.SetParam(4, Mono_->isChecked() ? 1 : 0);
  return step;
}

void TFormIsophotes::Changed() {
  // Previews only in realtime mode, and never for values that code is filling in.
  if (!Filling_ && Realtime_->isChecked()) Preview();
}

void TFormIsophotes::MinTyped() {
  if (Filling_) return;
  RestartOffset();
}

void TFormIsophotes::RestartOffset() {
  TypedMin_ = Min_->value();
  {
    // Blocked so that moving the slider back to 0 does not run OffsetMoved and shift Min again.
    const QSignalBlocker block(Offset_);
    Offset_->setValue(0);
  }
  Changed();
}

void TFormIsophotes::OffsetMoved() {
  // The slider moves in steps of 2 whatever the keys asked.
  const int32_t q = Offset_->value() / 2 * 2;
  {
    const QSignalBlocker block(Offset_);
    Offset_->setValue(q);
  }
  Filling_ = true;
  // For example, TypedMin_ 10, Step 5 and q 20 give Min = 10 + 5·20/100 = 11. Filling_ keeps
  // MinTyped from treating 11 as typed, which would reset the offset.
  Min_->setValue(TypedMin_ + Step_->value() * q / 100.0);
  Filling_ = false;
  Changed();
}

void TFormIsophotes::AreaToggled() {
  // Area mode uses only Min and Max, so Step is disabled while it is on.
  Step_->setEnabled(!Area_->isChecked());
  AreaText_->setVisible(Area_->isChecked());
  // Previews on both toggles, whether Realtime is on or not.
  Preview();
}

void TFormIsophotes::CalculateClick() {
  TAstroDocument* doc = Document();
  // The levels come from the undo copy, that is the image before any preview, so no undo copy
  // means no proposal.
  if (!doc || !doc->CanUndo()) return;
  const TIsophoteLevels l = IsophoteCalculate(*doc->UndoImage().MainPlane);
  Filling_ = true;
  Min_->setValue(l.Min);
  Max_->setValue(l.Max);
  Step_->setValue(l.Step);
  Filling_ = false;
  // Makes the calculated Min the new base, puts the offset back to 0, and previews when realtime
  // is on.
  RestartOffset();
}

bool TFormIsophotes::Preview() {
  if (!Live_) return false;
  return ShowPreview(Tr("Isophotes"), [this] {
    if (!Area_->isChecked()) {
      TIPFilter step = Step();
      return Live_->Preview(step);
    }
    const double lo = Min_->value(), hi = Max_->value();
    const bool mono = Mono_->isChecked();
    TIsophoteArea area;
    const bool ok = Live_->PreviewWith([&](TAstroDocument& d, const TAImage& source) {
      TAImage& img = d.Image();
      // Reads from the source's main plane and writes the area into the displayed main plane.
      area = IsophoteAreaPlane(*img.MainPlane, *source.MainPlane, lo, hi, mono);
      // On a colour image the result is copied into the red and blue planes as well, so every
      // plane shows the area.
      if (img.IsColour()) {
        img.MainPlane->CopyTo(*img.RedPlane);
        img.MainPlane->CopyTo(*img.BluePlane);
      }
      return true;
    });
    // For example "Pixels = 1200   Sum = 3456.5". The sum is shown with up to 10 significant
    // digits.
    AreaText_->setText(TrQ("Pixels = ") + QString::number(area.Pixels) + "   " + TrQ("Sum") +
                       " = " + QString::number(area.Sum, 'g', 10));
    return ok;
  });
}

bool TFormIsophotes::OkClick() {
  // Nothing to keep once the live filter has ended.
  return Live_ && CommitAndClose(Step(), Tr("Isophotes"));
}

}  // namespace orlu
