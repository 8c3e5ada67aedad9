/*
 * Builds the Merge window on top of TTwoImageWindow. Four operator and value pairs, two per image,
 * plus an operation combo and a mask box are packed by StepOf into one ocMerge filter step.
 * File-scope globals hold the settings of the last OK, the realtime flag and the mask choice for
 * the rest of the run: Remember writes them and the constructor reads them. Around bulk field
 * changes Updating_ is raised and then restored to its earlier value, and Changed runs once
 * afterwards.
 */
#include "opwindows/fMerge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/ImaFilter.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Handed to the base class; QPointer turns null once the widget is deleted, so Current then
// returns nullptr.
QPointer<QWidget> gMerge;

// The choices of the last "OK", for the program run.
TMergeSettings gRemembered;
bool gRealtime = true;
bool gThroughMask = true;

}  // namespace

TFormMerge* TFormMerge::Current() { return static_cast<TFormMerge*>(gMerge.data()); }

TFormMerge* TFormMerge::Open(TQVMaster& master, TAstroDocument* doc) {
  return static_cast<TFormMerge*>(
      OpenWith(master, doc, "Merge", [&master](TAstroDocument& d, TAstroDocument& second) {
        return new TFormMerge(master, d, second);
      }));
}

TFormMerge::TFormMerge(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second)
    : TTwoImageWindow(master, doc, second, "Merge", "FormMerge", gMerge) {
  // Without a document no widgets are built.
  if (!Document()) return;
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const TAstroDocument* docs[2] = {Document(), Second()};
  for (int32_t image = 0; image < 2; ++image) {
    grid->addWidget(TitleLabel(*docs[image], image == 0 ? "Title1" : "Title2"), image, 1);
    for (int32_t k = 0; k < 2; ++k) {
      // Image 0 gets pairs 0 and 1 and image 1 gets pairs 2 and 3, in columns 2 to 5; image 1 with
      // k = 1 gives i = 3 in columns 4 and 5.
      const int32_t i = 2 * image + k;
      Ops_[size_t(i)] = new QComboBox(this);
      Ops_[size_t(i)]->setObjectName(QString("Operator%1").arg(i + 1));
      for (const char* t : MergeOperatorTexts()) Ops_[size_t(i)]->addItem(t);
      Values_[size_t(i)] = new QDoubleSpinBox(this);
      Values_[size_t(i)]->setObjectName(QString("Value%1").arg(i + 1));
      Values_[size_t(i)]->setRange(-1e9, 1e9);
      Values_[size_t(i)]->setDecimals(4);
      grid->addWidget(Ops_[size_t(i)], image, 2 + 2 * k);
      grid->addWidget(Values_[size_t(i)], image, 3 + 2 * k);
      // activated fires only on a user choice, not on setCurrentIndex, so SetSettings does not
      // reset values through OperatorChosen.
      connect(Ops_[size_t(i)], &QComboBox::activated, this, [this, i] { OperatorChosen(i); });
      connect(Values_[size_t(i)], &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    }
  }
  lay->addLayout(grid);
  auto* opRow = new QHBoxLayout;
  opRow->addWidget(new QLabel(TrQ("Operation"), this));
  Operation_ = new QComboBox(this);
  Operation_->setObjectName("Operation");
  // The combo lists codes ocAddImage to ocAverageImage in order, so an index is its code minus
  // ocAddImage.
  for (int32_t code = ocAddImage; code <= ocAverageImage; ++code)
    Operation_->addItem(QString::fromStdString(Tr(OperationName(code))));
  connect(Operation_, &QComboBox::activated, this, [this] { Changed(); });
  opRow->addWidget(Operation_, 1);
  lay->addLayout(opRow);
  const TAImage& image = Document()->Image();
  Mask_ = new QCheckBox(TrQ("Mask"), this);
  Mask_->setObjectName("Mask");
  Mask_->setChecked(gThroughMask);
  // The mask box is shown only when the mask has storage and the same size as the image.
  Mask_->setVisible(image.Mask->HasStorage() && image.Mask->Width == image.Width() &&
                    image.Mask->Height == image.Height());
  connect(Mask_, &QCheckBox::toggled, this, [this] { Changed(); });
  lay->addWidget(Mask_);
  lay->addLayout(ButtonRow(gRealtime, kHelpMergePage));
  Updating_ = true;
  SetSettings(gRemembered);
  Updating_ = false;
}

TMergeSettings TFormMerge::Settings() const {
  TMergeSettings s;
  for (size_t i = 0; i < 4; ++i) {
    // Operators are stored 1-based: combo index 0 becomes 1.
    s.Ops[i] = Ops_[i]->currentIndex() + 1;
    s.Values[i] = Values_[i]->value();
  }
  s.Operation = ocAddImage + Operation_->currentIndex();
  return s;
}

void TFormMerge::SetSettings(const TMergeSettings& s) {
  const bool was = Updating_;
  Updating_ = true;
  for (size_t i = 0; i < 4; ++i) {
    // Out-of-range settings are clamped to the combos: an operator of 0 picks the first item.
    Ops_[i]->setCurrentIndex(std::clamp(s.Ops[i], 1, 4) - 1);
    Values_[i]->setValue(s.Values[i]);
  }
  Operation_->setCurrentIndex(std::clamp(s.Operation - ocAddImage, 0, 7));
  Updating_ = was;
  Changed();
}

void TFormMerge::OperatorChosen(int32_t i) {
  // "+" and "-" start from 0, "x" and "/" from 1: a new operator does nothing at first.
  const bool was = Updating_;
  Updating_ = true;
  // NeutralValue takes the same 1-based operator number that Settings stores.
  Values_[size_t(i)]->setValue(TMergeSettings::NeutralValue(Ops_[size_t(i)]->currentIndex() + 1));
  Updating_ = was;
  Changed();
}

TIPFilter TFormMerge::StepOf() const {
  const TMergeSettings s = Settings();
  TIPFilter step(ocMerge);
  for (int32_t i = 0; i < 4; ++i) {
    // Pair i fills parameters 1 + 2i and 2 + 2i; pair 2 gives parameters 5 and 6, and parameter 9
    // holds the 1-based operation.
    step.SetParam(1 + 2 * i, s.Ops[size_t(i)]);
    step.SetParam(2 + 2 * i, s.Values[size_t(i)]);
  }
  step.SetParam(9, s.Operation - ocAddImage + 1);
  // Without the box the mask (if any) restricts the merge as every step.
  if (!Mask_->isHidden()) step.SetParam(10, Mask_->isChecked() ? 1 : 0);
  return step;
}

void TFormMerge::Remember() {
  // Stored for the next opening during this run.
  gRemembered = Settings();
  gRealtime = Realtime();
  gThroughMask = Mask_->isChecked();
}

}  // namespace orlu
