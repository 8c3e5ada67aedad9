/*
 * Builds and drives the white balance live window. Open checks the target document and refuses
 * while another live filter is open. The constructor lays out the two method lists and six spin
 * boxes, and every list or field change runs Preview. Preview first measures gains and biases from
 * the document's undo copy through ShowMeasured and writes them into the fields of any method that
 * is not user-defined, then has the live filter recompute the image with the step that Step builds
 * from the controls. OK commits that same step. Filling_ keeps the window's own writes into the
 * fields from counting as user edits.
 */
#include "opwindows/fWhiteBalance.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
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

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// The open window, if any. The QPointer becomes null when the window is deleted, and Ending clears
// it as well, so Current reports none from then on.
QPointer<TFormWhiteBalance> gWhiteBalance;

// Object names of the spin boxes, in the same order as Values_: 0..2 are the red, green and blue
// gains, and 3..5 are their biases.
constexpr const char* kValueNames[6] = {"RedGain", "GreenGain", "BlueGain",
                                        "RedBias", "GreenBias", "BlueBias"};

}  // namespace

TFormWhiteBalance* TFormWhiteBalance::Current() { return gWhiteBalance.data(); }

TFormWhiteBalance* TFormWhiteBalance::Open(TQVMaster& master, TAstroDocument* doc) {
  // A null doc is resolved to the active image here. If that fails, or a live filter is already
  // open, the window is not built and nullptr is returned with no message from this function.
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  if (!doc->Image().IsColour()) {
    master.Error(Tr("White balance"), Tr("This operation needs a colour image"));
    return nullptr;
  }
  // Preview runs right after showing, so the default methods' measured values and their result are
  // on screen as soon as the window opens.
  auto* w = ShowBegun(new TFormWhiteBalance(master, *doc), gWhiteBalance);
  if (w) w->Preview();
  return w;
}

TFormWhiteBalance::TFormWhiteBalance(TQVMaster& master, TAstroDocument& doc)
    : TLiveWindow(master) {
  setObjectName("FormWhiteBalance");
  setWindowTitle(TrQ("White balance"));
  // When BeginOn fails, the constructor returns before any control is made, and the lists and
  // fields stay null.
  if (!BeginOn(doc, Tr("White balance"))) return;

  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  Algorithm_ = new QComboBox(this);
  Algorithm_->setObjectName("Algorithm");
  // List indices start at 0 but the methods are numbered from 1. Step, ShowMeasured and
  // ValueEdited convert by adding or subtracting one.
  for (const char* name : kWhiteBalanceGainNames) Algorithm_->addItem(TrQ(name));
  Bias_ = new QComboBox(this);
  Bias_->setObjectName("BiasMethod");
  for (const char* name : kWhiteBalanceBiasNames) Bias_->addItem(TrQ(name));
  grid->addWidget(new QLabel(TrQ("Algorithm"), this), 0, 0);
  grid->addWidget(Algorithm_, 0, 1, 1, 3);
  grid->addWidget(new QLabel(TrQ("Bias"), this), 1, 0);
  grid->addWidget(Bias_, 1, 1, 1, 3);
  grid->addWidget(new QLabel(TrQ("RGB coefficients"), this), 2, 0);
  grid->addWidget(new QLabel(TrQ("Bias"), this), 3, 0);
  // k / 3 picks grid row 2 (gains) or row 3 (biases), and k % 3 picks column 1, 2 or 3 for red,
  // green or blue. For example, k = 4 (the green bias) lands at row 3, column 2.
  for (int32_t k = 0; k < 6; ++k) {
    auto* f = new QDoubleSpinBox(this);
    f->setObjectName(kValueNames[k]);
    // With keyboard tracking on, valueChanged fires on every keystroke, so the preview follows the
    // typing instead of waiting for the field to lose focus.
    f->setKeyboardTracking(true);
    if (k < 3) {
      f->setDecimals(3);
      f->setRange(0, 1000);
      f->setSingleStep(0.001);
      f->setValue(1);
    } else {
      f->setDecimals(2);
      f->setRange(-1e9, 1e9);
      f->setSingleStep(1);
    }
    Values_[size_t(k)] = f;
    grid->addWidget(f, 2 + k / 3, 1 + k % 3);
    // The slot is connected after setValue(1), so the starting gains do not count as user edits.
    // The captured k tells ValueEdited which field changed.
    connect(f, &QDoubleSpinBox::valueChanged, this, [this, k] { ValueEdited(k); });
  }
  lay->addLayout(grid);
  lay->addLayout(CompareOkCancelRow({}, [this] { OkClick(); }));
  connect(Algorithm_, &QComboBox::currentIndexChanged, this, [this] { Preview(); });
  connect(Bias_, &QComboBox::currentIndexChanged, this, [this] { Preview(); });
}

// Ending is also called from the destructor, so the global pointer is cleared even when the window
// is deleted without ending first.
TFormWhiteBalance::~TFormWhiteBalance() { Ending(); }

void TFormWhiteBalance::Ending() {
  if (gWhiteBalance == this) gWhiteBalance = nullptr;
}

// Parameter layout of the step: 1 is the gain method, 2..4 are the RGB gains, 5 is the bias
// method, and 6..8 are the RGB biases. For example, the green bias goes to parameter 7.
TIPFilter TFormWhiteBalance::Step() const {
  TIPFilter step(ocWhiteBalance);
  step.SetParam(1, Algorithm_->currentIndex() + 1);
  step.SetParam(5, Bias_->currentIndex() + 1);
  for (int32_t k = 0; k < 3; ++k) {
    step.SetParam(2 + k, Values_[size_t(k)]->value());
    step.SetParam(6 + k, Values_[size_t(3 + k)]->value());
  }
  return step;
}

// Measures from UndoImage, the image as it was before the preview, so the numbers never depend on
// an earlier preview. Without an undo copy the fields keep their values.
void TFormWhiteBalance::ShowMeasured() {
  TAstroDocument* doc = Document();
  if (!doc || !doc->CanUndo()) return;
  const int32_t gain = Algorithm_->currentIndex() + 1, bias = Bias_->currentIndex() + 1;
  const TWhiteBalance wb = MeasureWhiteBalance(
      doc->UndoImage(), gain, bias,
      {Values_[0]->value(), Values_[1]->value(), Values_[2]->value()},
      {Values_[3]->value(), Values_[4]->value(), Values_[5]->value()});
  // Filling_ makes the valueChanged signals raised by the setValue calls below return early in
  // ValueEdited, so measured values never switch a method to user-defined.
  Filling_ = true;
  for (int32_t k = 0; k < 3; ++k) {
    // A user-defined method keeps the values typed into its fields; only the other method's fields
    // are overwritten.
    if (gain != kWbUser) Values_[size_t(k)]->setValue(wb.Gain[size_t(k)]);
    if (bias != kBiasUser) Values_[size_t(3 + k)]->setValue(wb.Bias[size_t(k)]);
  }
  Filling_ = false;
  // The biases' arrow step is taken from the largest measured bias magnitude through
  // BiasFieldStep, so the step grows with the size of the biases.
  const double largest = std::max({std::fabs(wb.Bias[0]), std::fabs(wb.Bias[1]),
                                   std::fabs(wb.Bias[2])});
  for (int32_t k = 3; k < 6; ++k) Values_[size_t(k)]->setSingleStep(BiasFieldStep(largest));
}

// Fields 0..2 belong to the gain list and 3..5 to the bias list.
void TFormWhiteBalance::ValueEdited(int32_t k) {
  if (Filling_) return;
  QComboBox* method = k < 3 ? Algorithm_ : Bias_;
  if (method->currentIndex() + 1 != kWbUser) {
    // The blocker stops currentIndexChanged from running Preview a second time; the one Preview
    // call below covers both the list change and the edited value.
    const QSignalBlocker block(method);
    method->setCurrentIndex(kWbUser - 1);
  }
  Preview();
}

// Returns false when there is no live filter. Leaving compare mode first makes the new preview
// visible instead of the image as it was.
bool TFormWhiteBalance::Preview() {
  if (!Live_) return false;
  EndCompare();
  // Measuring comes before Step, so a step built for a measured method carries the freshly
  // measured numbers.
  return ShowPreview(Tr("White balance"), [this] {
    ShowMeasured();
    TIPFilter step = Step();
    return Live_->Preview(step);
  });
}

// Without a live filter the && stops before committing and OK returns false.
bool TFormWhiteBalance::OkClick() {
  // Nothing to keep once the live filter has ended.
  return Live_ && CommitAndClose(Step(), Tr("White balance"));
}

}  // namespace orlu
