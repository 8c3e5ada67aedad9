/*
 * Builds the "Weighted average" window: a spin box for the first image's weight (0..100 %) and a
 * label showing the remaining share for the second image. The constructor starts from the weight
 * and realtime setting last kept, and every later weight change updates the label and calls the
 * base window's Changed. StepOf packs the weight into an ocAverageImage step, and Remember stores
 * the weight and realtime setting in file globals for the next opening during the run.
 */
#include "opwindows/fAverage.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "history/ImaFilter.h"
#include "history/OpCodes.h"
#include "logic/uHelp.h"

namespace orlu {

namespace {

QPointer<QWidget> gAverage;

// The weight and lock of the last "OK", for the program run.
int gWeight = 50;
bool gRealtime = true;

}  // namespace

TFormAverage* TFormAverage::Current() { return static_cast<TFormAverage*>(gAverage.data()); }

TFormAverage* TFormAverage::Open(TQVMaster& master, TAstroDocument* doc) {
  return static_cast<TFormAverage*>(OpenWith(
      master, doc, "Weighted average", [&master](TAstroDocument& d, TAstroDocument& second) {
        return new TFormAverage(master, d, second);
      }));
}

TFormAverage::TFormAverage(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second)
    : TTwoImageWindow(master, doc, second, "Weighted average", "FormAverage", gAverage) {
  // Without a document from the base constructor no controls are built.
  if (!Document()) return;
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(TitleLabel(*Document(), "Title1"), 0, 0);
  Weight_ = new QSpinBox(this);
  Weight_->setObjectName("Weight");
  Weight_->setRange(0, 100);
  Weight_->setSuffix(" %");
  grid->addWidget(Weight_, 0, 1);
  grid->addWidget(TitleLabel(*Second(), "Title2"), 1, 0);
  OtherWeight_ = new QLabel(this);
  OtherWeight_->setObjectName("Weight2");
  grid->addWidget(OtherWeight_, 1, 1);
  lay->addLayout(grid);
  lay->addLayout(ButtonRow(gRealtime, kHelpAveragePage));
  // The first preview waits for a change or a click, as in the other two-image windows.
  Weight_->setValue(gWeight);
  ShowOtherWeight();
  connect(Weight_, &QSpinBox::valueChanged, this, [this] {
    ShowOtherWeight();
    Changed();
  });
}

void TFormAverage::ShowOtherWeight() {
  // The second image gets what the first does not: a weight of 70 shows "30 %".
  OtherWeight_->setText(QString("%1 %").arg(100 - Weight_->value()));
}

TIPFilter TFormAverage::StepOf() const {
  TIPFilter step(ocAverageImage);
  // Parameter 1 carries the weight of this image in whole percent.
  step.SetParam(1, Weight_->value());
  return step;
}

void TFormAverage::Remember() {
  // These globals are read by the next constructor, at its button row and initial weight.
  gWeight = Weight_->value();
  gRealtime = Realtime();
}

}  // namespace orlu
