/*
 * Builds and runs the modal alignment dialog: a column of method radio buttons sits beside two
 * option groups, and only one of those groups is visible at a time. Setup loads a TAlignSettings
 * into the widgets and Settings reads them back. RGMethodClick passes the current settings to
 * AlignControlsFor to decide which widgets are shown or enabled, so every method change and every
 * toggle of the distortion or custom box reruns it. ButFromImageClick refills the points through
 * AlignPointsFromDocument, and ButOKClick stores the options before accepting. AskAlignDialog
 * reuses one dialog per owner and always calls Setup before Execute.
 */
#include "dialogs/fAlign.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// The last pixel of the largest image.
constexpr int32_t kMaxPoint = 29999;

// Indexed like RBMet and TAlignSettings::Method; radio button k gets the object name RBMet(k+1),
// so the first method is RBMet1.
constexpr const char* kMethodCaptions[kAlignMethodCount] = {
    "Star pattern (translation only)", "Star pattern (translation+rotation)", "One star",
    "Two stars", "Correlation", "Planet", "Spectrum"};

// Every spin box gets an object name so it can be looked up by name, as the dialog itself is in
// AskAlignDialog.
QDoubleSpinBox* RealBox(QWidget* parent, const char* name, double min, double max, int decimals,
                        double step) {
  auto* b = new QDoubleSpinBox(parent);
  b->setObjectName(name);
  b->setRange(min, max);
  b->setDecimals(decimals);
  b->setSingleStep(step);
  return b;
}

QSpinBox* IntBox(QWidget* parent, const char* name, int min, int max, int step) {
  auto* b = new QSpinBox(parent);
  b->setObjectName(name);
  b->setRange(min, max);
  b->setSingleStep(step);
  return b;
}

}  // namespace

TFormAlign::TFormAlign(QWidget* parent) : QDialog(parent) {
  setObjectName("FormAlign");
  setWindowTitle(TrQ("Align"));
  setModal(true);
  auto* method = new QGroupBox(TrQ("Method"), this);
  auto* ml = new QVBoxLayout(method);
  for (int32_t k = 0; k < kAlignMethodCount; ++k) {
    RBMet[size_t(k)] = new QRadioButton(TrQ(kMethodCaptions[k]), method);
    RBMet[size_t(k)]->setObjectName(QString("RBMet%1").arg(k + 1));
    // As wide as its caption: a click beside the caption chooses nothing.
    ml->addWidget(RBMet[size_t(k)], 0, Qt::AlignLeft);
    // Reacting only to the button turning on means one method change, which unchecks one button
    // and checks another, reruns the rules once and not twice.
    connect(RBMet[size_t(k)], &QRadioButton::toggled, this, [this](bool on) {
      if (on) RGMethodClick();
    });
  }

  // The point group and the star group share one place: one of them is shown.
  GBOpt1 = new QGroupBox(TrQ("Options"), this);
  GBOpt1->setObjectName("GBOpt1");
  auto* g1 = new QGridLayout(GBOpt1);
  LabRef1 = new QLabel(GBOpt1);
  LabRef2 = new QLabel(GBOpt1);
  // The points start with the range 0 … kMaxPoint; Setup narrows the maxima to the current image.
  EdX1 = RealBox(GBOpt1, "EdX1", 0, kMaxPoint, 1, 1);
  EdY1 = RealBox(GBOpt1, "EdY1", 0, kMaxPoint, 1, 1);
  EdX2 = RealBox(GBOpt1, "EdX2", 0, kMaxPoint, 1, 1);
  EdY2 = RealBox(GBOpt1, "EdY2", 0, kMaxPoint, 1, 1);
  // Radii range from 8 to 5000 in steps of 5.
  EdR1 = IntBox(GBOpt1, "EdR1", 8, 5000, 5);
  EdR2 = IntBox(GBOpt1, "EdR2", 8, 5000, 5);
  g1->addWidget(LabRef1, 0, 0);
  g1->addWidget(EdX1, 0, 1);
  g1->addWidget(EdY1, 0, 2);
  g1->addWidget(new QLabel(TrQ("Radius"), GBOpt1), 0, 3);
  g1->addWidget(EdR1, 0, 4);
  g1->addWidget(LabRef2, 1, 0);
  g1->addWidget(EdX2, 1, 1);
  g1->addWidget(EdY2, 1, 2);
  g1->addWidget(new QLabel(TrQ("Radius"), GBOpt1), 1, 3);
  g1->addWidget(EdR2, 1, 4);
  CBStarShape = new QCheckBox(TrQ("Verify star shape"), GBOpt1);
  CBStarShape->setObjectName("CBStarShape");
  ButFromImage = new QPushButton(TrQ("Get from image"), GBOpt1);
  ButFromImage->setObjectName("ButFromImage");
  g1->addWidget(CBStarShape, 2, 0, 1, 3);
  g1->addWidget(ButFromImage, 2, 3, 1, 2);
  connect(ButFromImage, &QPushButton::clicked, this, [this] { ButFromImageClick(); });

  GBOpt2 = new QGroupBox(TrQ("Options"), this);
  GBOpt2->setObjectName("GBOpt2");
  auto* g2 = new QGridLayout(GBOpt2);
  CBDistort = new QCheckBox(TrQ("Distortions between images"), GBOpt2);
  CBDistort->setObjectName("CBDistort");
  CBOrder = new QComboBox(GBOpt2);
  CBOrder->setObjectName("CBOrder");
  CBOrder->addItems({TrQ("1° order"), TrQ("2° order"), TrQ("3° order")});
  CBCustom = new QCheckBox(TrQ("Personalized settings"), GBOpt2);
  CBCustom->setObjectName("CBCustom");
  EdStars = IntBox(GBOpt2, "EdStars", 2, 100, 1);
  // Each limit is a separate box with its own fixed range: rotation 1 … 180 with one decimal,
  // scale 1 … 50 percent in whole steps, ADU in steps of 1000, FWHM minimum 1 … 10 and maximum 2 …
  // 100.
  EdRotation = RealBox(GBOpt2, "EdRotation", 1, 180, 1, 1);
  EdScale = RealBox(GBOpt2, "EdScale", 1, 50, 0, 1);
  EdScale->setSuffix(" %");
  EdAdu = RealBox(GBOpt2, "EdAdu", 1, 1e12, 0, 1000);
  EdFWMin = RealBox(GBOpt2, "EdFWMin", 1, 10, 1, 0.1);
  EdFWMax = RealBox(GBOpt2, "EdFWMax", 2, 100, 1, 0.5);
  CBLandscape = new QCheckBox(TrQ("Ignore terrestrial landscape"), GBOpt2);
  CBLandscape->setObjectName("CBLandscape");
  g2->addWidget(CBDistort, 0, 0, 1, 2);
  g2->addWidget(CBOrder, 0, 2);
  g2->addWidget(CBCustom, 1, 0, 1, 3);
  g2->addWidget(new QLabel(TrQ("Stars"), GBOpt2), 2, 0);
  g2->addWidget(EdStars, 2, 1);
  g2->addWidget(new QLabel(TrQ("Rotation") + ", " + TrQ("Scale") + " " + TrQ("max."), GBOpt2),
                3, 0);
  g2->addWidget(EdRotation, 3, 1);
  g2->addWidget(EdScale, 3, 2);
  g2->addWidget(new QLabel(TrQ("ADU max."), GBOpt2), 4, 0);
  g2->addWidget(EdAdu, 4, 1);
  g2->addWidget(new QLabel(TrQ("FWHM min. / max."), GBOpt2), 5, 0);
  g2->addWidget(EdFWMin, 5, 1);
  g2->addWidget(EdFWMax, 5, 2);
  g2->addWidget(CBLandscape, 6, 0, 1, 3);
  // AlignControlsFor reads these two boxes through Settings, so toggling them must recompute which
  // order and custom fields are enabled.
  for (QCheckBox* b : {CBDistort, CBCustom})
    connect(b, &QCheckBox::toggled, this, [this] { RGMethodClick(); });

  ButOK = new QPushButton(TrQ("OK"), this);
  ButOK->setObjectName("ButOK");
  ButOK->setDefault(true);
  ButCa = new QPushButton(TrQ("Cancel"), this);
  ButCa->setObjectName("ButCa");
  ButHe = new QPushButton(TrQ("Help"), this);
  ButHe->setObjectName("ButHe");
  connect(ButOK, &QPushButton::clicked, this, [this] { ButOKClick(); });
  // Cancel closes without StoreAlignOptions, so the stored options stay as they were.
  connect(ButCa, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButHe, &QPushButton::clicked, this, [this] {
    // Help opens only when the parent is the main window; with any other parent the button does
    // nothing.
    if (auto* main = qobject_cast<TFormMain*>(parentWidget())) main->ShowHelp(kHelpProcessingPage);
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {ButOK, ButCa, ButHe}) buttons->addWidget(b);

  auto* options = new QVBoxLayout;
  options->addWidget(GBOpt1);
  options->addWidget(GBOpt2);
  auto* top = new QHBoxLayout;
  top->addWidget(method);
  // The options column takes the stretch, so extra width goes to the option groups rather than the
  // method list.
  top->addLayout(options, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

void TFormAlign::Setup(const TAlignSettings& s, const TAstroDocument* doc) {
  Doc_ = doc;
  // The points lie inside the image; without one (the dialog is reused) the limits of an
  // earlier image must not cut the remembered points.
  const int32_t maxX = doc ? doc->Image().Width() - 1 : kMaxPoint;
  const int32_t maxY = doc ? doc->Image().Height() - 1 : kMaxPoint;
  for (QDoubleSpinBox* b : {EdX1, EdX2}) b->setMaximum(maxX);
  for (QDoubleSpinBox* b : {EdY1, EdY2}) b->setMaximum(maxY);
  // An out-of-range method falls back to the nearest one: −1 selects the first and 9 the last.
  // Checking a button can already trigger RGMethodClick before the other fields are loaded.
  RBMet[size_t(std::clamp(s.Method, 0, kAlignMethodCount - 1))]->setChecked(true);
  EdX1->setValue(s.X1);
  EdY1->setValue(s.Y1);
  EdX2->setValue(s.X2);
  EdY2->setValue(s.Y2);
  EdR1->setValue(s.R1);
  EdR2->setValue(s.R2);
  CBStarShape->setChecked(s.VerifyStarShape);
  CBDistort->setChecked(s.Distortions);
  // Clamped to the three items of CBOrder.
  CBOrder->setCurrentIndex(std::clamp(s.OrderIndex, 0, 2));
  CBCustom->setChecked(s.Custom);
  EdStars->setValue(s.Stars);
  EdRotation->setValue(s.Rotation);
  EdScale->setValue(s.Scale);
  EdAdu->setValue(s.ADUMax);
  EdFWMin->setValue(s.FWHMin);
  EdFWMax->setValue(s.FWHMax);
  CBLandscape->setChecked(s.IgnoreLandscape);
  // ButFromImageClick starts from the fields just loaded and replaces only the four coordinates,
  // and only when the document or the remembered points supply them.
  if (!s.FromHistory) ButFromImageClick();
  // Run once more after every field is set: if the chosen button was already checked, no toggle
  // signal fires, and an earlier toggle saw half-loaded fields.
  RGMethodClick();
}

TAlignSettings TFormAlign::Settings() const {
  TAlignSettings s;
  // The group box makes the buttons exclusive, so at most one matches; if none is checked, Method
  // keeps the default of TAlignSettings.
  for (int32_t k = 0; k < kAlignMethodCount; ++k)
    if (RBMet[size_t(k)]->isChecked()) s.Method = k;
  s.X1 = EdX1->value();
  s.Y1 = EdY1->value();
  s.X2 = EdX2->value();
  s.Y2 = EdY2->value();
  s.R1 = EdR1->value();
  s.R2 = EdR2->value();
  s.VerifyStarShape = CBStarShape->isChecked();
  s.Distortions = CBDistort->isChecked();
  s.OrderIndex = CBOrder->currentIndex();
  s.Custom = CBCustom->isChecked();
  s.Stars = EdStars->value();
  s.Rotation = EdRotation->value();
  s.Scale = EdScale->value();
  s.ADUMax = EdAdu->value();
  s.FWHMin = EdFWMin->value();
  s.FWHMax = EdFWMax->value();
  s.IgnoreLandscape = CBLandscape->isChecked();
  return s;
}

void TFormAlign::RGMethodClick() {
  // The rules are computed from the widgets' current state rather than from stored settings, so
  // they always match what the user sees.
  const TAlignControls c = AlignControlsFor(Settings());
  GBOpt1->setVisible(c.PointGroup);
  // Exactly one of the two option groups is visible.
  GBOpt2->setVisible(!c.PointGroup);
  LabRef1->setText(QString::fromStdString(c.Label1));
  LabRef2->setText(QString::fromStdString(c.Label2));
  for (QWidget* w : {static_cast<QWidget*>(EdX1), static_cast<QWidget*>(EdY1)}) w->setEnabled(c.Point1);
  for (QWidget* w : {static_cast<QWidget*>(EdX2), static_cast<QWidget*>(EdY2)}) w->setEnabled(c.Point2);
  EdR1->setEnabled(c.Radius1);
  EdR2->setEnabled(c.Radius2);
  CBStarShape->setEnabled(c.StarShape);
  ButFromImage->setVisible(c.FromImage);
  // Without a document the button stays disabled even while it is visible; with one, it needs
  // marked points or a selection kind equal to 1.
  ButFromImage->setEnabled(Doc_ && (!Doc_->MarkedPoints().empty() || Doc_->SelectionKind() == 1));
  CBLandscape->setEnabled(c.Landscape);
  CBDistort->setEnabled(c.Distortions);
  CBOrder->setEnabled(c.Order);
  for (QWidget* w : {static_cast<QWidget*>(EdStars), static_cast<QWidget*>(EdRotation),
                     static_cast<QWidget*>(EdScale), static_cast<QWidget*>(EdAdu),
                     static_cast<QWidget*>(EdFWMin), static_cast<QWidget*>(EdFWMax)})
    w->setEnabled(c.CustomFields);
}

void TFormAlign::ButFromImageClick() {
  // Starting from the current fields keeps every non-point option as the user left it.
  TAlignSettings s = Settings();
  if (!AlignPointsFromDocument(Doc_, s, Options().Align)) return;
  // The new values are still clamped to the maxima set in Setup.
  EdX1->setValue(s.X1);
  EdY1->setValue(s.Y1);
  EdX2->setValue(s.X2);
  EdY2->setValue(s.Y2);
}

void TFormAlign::ButOKClick() {
  // The options are written to Options().Align before closing, so the next Setup and
  // ButFromImageClick see them.
  StoreAlignOptions(Settings(), Options().Align);
  accept();
}

bool TFormAlign::Execute() {
  // When Hook is set, it replaces the modal loop and its result decides acceptance.
  if (Hook) return Hook(*this);
  return exec() == QDialog::Accepted;
}

bool AskAlignDialog(QWidget* owner, TAlignSettings& settings, TAstroDocument* doc) {
  // The dialog is found by the object name set in its constructor and is parented to owner, so one
  // instance is reused for each owner.
  auto* dialog = owner->findChild<TFormAlign*>("FormAlign");
  if (!dialog) dialog = new TFormAlign(owner);
  dialog->Setup(settings, doc);
  if (!dialog->Execute()) return false;
  // settings is written only on acceptance; after Cancel the caller's settings stay unchanged.
  settings = dialog->Settings();
  return true;
}

}  // namespace orlu
