/*
 * Builds the DDP live window: seven slider and field pairs plus a high-pass check box, filled from
 * the stored filter options and previewed as soon as the window opens. SetValue keeps each slider
 * and field in step with signals blocked, and Filling_ holds back previews while values are set in
 * bulk. Preview and OK run the step on the live filter while preserving the view, except on the
 * first preview. A successful OK writes all values back to the options so the next opening starts
 * from them.
 */
#include "opwindows/fDdp.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "base/OrluMath.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/IPContrast.h"
#include "shell/fMain.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

QPointer<TFormDDP> gDdp;

// Object names in index order, matching the captions and Step's parameters 1..7.
constexpr const char* kNames[7] = {"Gamma", "WhitePoint", "Background", "Saturation",
                                   "WhiteBalance", "Sigma", "Strength"};

}  // namespace

TFormDDP* TFormDDP::Current() { return gDdp.data(); }

TFormDDP* TFormDDP::Open(TQVMaster& master, TAstroDocument* doc) {
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  auto* w = ShowBegun(new TFormDDP(master, *doc), gDdp);
  // The first preview runs at once, before any edit.
  if (w) w->Preview();
  return w;
}

TFormDDP::TFormDDP(TQVMaster& master, TAstroDocument& doc)
    : TLiveWindow(master) {
  setObjectName("FormDDP");
  setWindowTitle(TrQ("DDP"));
  if (!BeginOn(doc, Tr("DDP"))) return;

  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const QString captions[7] = {TrQ("Gamma"), TrQ("White point"), TrQ("Background"),
                               TrQ("Saturation") + " (" + TrQ("ASinH") + ")", TrQ("White balance"),
                               TrQ("Sigma"), TrQ("Strength")};
  HighPass_ = new QCheckBox(TrQ("High pass"), this);
  HighPass_->setObjectName("HighPass");
  for (int32_t k = 0; k < 7; ++k) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setObjectName(QString(kNames[k]) + "Slider");
    // The sigma slider's 0..500 maps through DdpSigmaFromSlider; the others are 0..100 with the
    // field, one to one.
    s->setRange(0, k == kSigma ? 500 : 100);
    s->setMinimumWidth(180);
    auto* f = new QDoubleSpinBox(this);
    f->setObjectName(kNames[k]);
    f->setKeyboardTracking(true);
    f->setDecimals(k == kSigma ? 1 : 0);
    if (k == kSigma)
      f->setRange(DdpSigmaFromSlider(0), DdpSigmaFromSlider(500));
    else
      f->setRange(0, 100);
    Sliders_[size_t(k)] = s;
    Fields_[size_t(k)] = f;
    // Rows from kSigma on move down one, leaving row kSigma for the high-pass check box.
    const int32_t row = k < kSigma ? k : k + 1;
    grid->addWidget(new QLabel(captions[k], this), row, 0);
    grid->addWidget(s, row, 1);
    grid->addWidget(f, row, 2);
    connect(s, &QSlider::valueChanged, this, [this, k] { SliderMoved(k); });
    connect(f, &QDoubleSpinBox::valueChanged, this, [this, k] { FieldEdited(k); });
  }
  grid->addWidget(HighPass_, kSigma, 0, 1, 3);
  lay->addLayout(grid);
  auto* defaults = new QPushButton(TrQ("Default values"), this);
  defaults->setObjectName("Defaults");
  lay->addLayout(CompareOkCancelRow({defaults}, [this] { OkClick(); }));

  const TFilterOptions& o = Options().Filter;
  Filling_ = true;
  SetValue(kGamma, o.DDPGamma);
  SetValue(kWhitePoint, o.DDPWhitePoint);
  SetValue(kBackground, o.DDPBackground);
  SetValue(kSaturation, o.DDPColorStretch);
  SetValue(kWhiteBalance, o.DDPWhiteBalance);
  SetValue(kSigma, o.DDPSigmaHP);
  SetValue(kStrength, o.DDPStrengthHP);
  HighPass_->setChecked(o.DDPHighPass);
  Filling_ = false;
  EnableControls();

  connect(HighPass_, &QCheckBox::toggled, this, [this] {
    EnableControls();
    if (!Filling_) Preview();
  });
  connect(defaults, &QPushButton::clicked, this, &TFormDDP::DefaultsClick);
}

TFormDDP::~TFormDDP() { Ending(); }

void TFormDDP::Ending() {
  if (gDdp == this) gDdp = nullptr;
}

void TFormDDP::SetValue(int32_t k, double v) {
  // Blocking both keeps the field and slider from calling back into each other.
  const QSignalBlocker bf(Fields_[size_t(k)]), bs(Sliders_[size_t(k)]);
  QDoubleSpinBox* f = Fields_[size_t(k)];
  f->setValue(v);
  if (k == kSigma) {
    // The sigma step depends on the value, and the slider is placed from the field's value after
    // the field's one-decimal rounding.
    f->setSingleStep(DdpSigmaStep(f->value()));
    Sliders_[size_t(k)]->setValue(DdpSliderFromSigma(f->value()));
  } else {
    // Other sliders take the field's value rounded to a whole number.
    Sliders_[size_t(k)]->setValue(Round(f->value()));
  }
}

void TFormDDP::FieldEdited(int32_t k) {
  SetValue(k, Fields_[size_t(k)]->value());
  if (!Filling_) Preview();
}

void TFormDDP::SliderMoved(int32_t k) {
  const int32_t q = Sliders_[size_t(k)]->value();
  SetValue(k, k == kSigma ? DdpSigmaFromSlider(q) : double(q));
  if (k == kSigma) {
    const QSignalBlocker bs(Sliders_[size_t(k)]);
    // SetValue placed the slider from the rounded sigma, which can map back to a different
    // position; restoring q keeps it where the user dragged it.
    Sliders_[size_t(k)]->setValue(q);  // the field's rounding must not move the slider
  }
  if (!Filling_) Preview();
}

void TFormDDP::EnableControls() {
  // Saturation and white balance are enabled only for a colour image; sigma and strength follow
  // the high-pass box.
  const bool colour = Document() && Document()->Image().IsColour();
  for (int32_t k : {kSaturation, kWhiteBalance}) {
    Fields_[size_t(k)]->setEnabled(colour);
    Sliders_[size_t(k)]->setEnabled(colour);
  }
  for (int32_t k : {kSigma, kStrength}) {
    Fields_[size_t(k)]->setEnabled(HighPass_->isChecked());
    Sliders_[size_t(k)]->setEnabled(HighPass_->isChecked());
  }
}

TIPFilter TFormDDP::Step() const {
  TIPFilter step(ocDdp);
  for (int32_t k = 0; k < 7; ++k) step.SetParam(k + 1, Fields_[size_t(k)]->value());
  if (!HighPass_->isChecked()) {
    // Parameters 6 and 7 are zeroed when high pass is unchecked, whatever the fields show.
    step.SetParam(6, 0);
    step.SetParam(7, 0);
  }
  return step;
}

bool TFormDDP::Preview() {
  if (!Live_) return false;
  EndCompare();
  return ShowPreview(Tr("DDP"), [this] {
    TAstroDocument* doc = Document();
    // The step shows its whole output range; the window starts from the black point, and
    // afterwards keeps whatever view the user chose.
    const TImageVisu& v = doc->Image().Visu;
    // The view is captured before the preview: the first successful preview sets type 0 with 64000
    // and 1000, and later ones put back the captured type, high and low.
    const double low = v.Low, high = v.High;
    const int32_t type = v.TransferType;
    TIPFilter step = Step();
    const bool ok = Live_->Preview(step);
    if (ok && FirstPreview_) {
      SetVisualization(doc->Image(), 0, 64000, 1000);
      FirstPreview_ = false;
    } else if (ok) {
      SetVisualization(doc->Image(), type, high, low);
    }
    return ok;
  });
}

void TFormDDP::DefaultsClick() {
  const std::vector<double> d = DdpDefaultParams();
  Filling_ = true;
  HighPass_->setChecked(false);
  // Only the parameters before kSigma take defaults; sigma and strength keep their values while
  // high pass is unchecked.
  for (int32_t k = 0; k < kSigma; ++k) SetValue(k, d[size_t(k)]);
  Filling_ = false;
  EnableControls();
  Preview();
}

bool TFormDDP::OkClick() {
  if (!Live_) return false;
  EndCompare();
  TAstroDocument* doc = Document();
  TIPFilter step = Step();
  bool ok = false;
  try {
    const TImageVisu& v = doc->Image().Visu;
    const double low = v.Low, high = v.High;
    const int32_t type = v.TransferType;
    // An exception from the commit is reported and leaves the window open.
    ok = Live_->Commit(step);
    if (ok) SetVisualization(doc->Image(), type, high, low);
  } catch (const std::exception& e) {
    M_.Error(Tr("DDP"), e.what());
    return false;
  }
  if (!ok) return false;
  // Options are saved only after a successful commit.
  TFilterOptions& o = Options().Filter;
  o.DDPGamma = Fields_[kGamma]->value();
  o.DDPWhitePoint = Fields_[kWhitePoint]->value();
  o.DDPBackground = Fields_[kBackground]->value();
  o.DDPColorStretch = Fields_[kSaturation]->value();
  o.DDPWhiteBalance = Fields_[kWhiteBalance]->value();
  o.DDPSigmaHP = Fields_[kSigma]->value();
  o.DDPStrengthHP = Fields_[kStrength]->value();
  o.DDPHighPass = HighPass_->isChecked();
  Committed();
  M_.Refresh(*doc);
  close();
  return true;
}

}  // namespace orlu
