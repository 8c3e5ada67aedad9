/*
 * Fits the magnitude polynomial Mag = k1 + k2 log(ADU) to a document's photometric reference stars
 * and lets the user inspect residuals, edit k1 and k2, convert between ADU and magnitude, load or
 * save coefficient files, or fall back to an instrumental calibration. OpenFor fills the widgets
 * while Active_ is false and Holding_ is true, so the guarded handlers ignore those changes, then
 * enables them and runs the first Solve. Every handler that changes the calibration ends in
 * AfterCalibration, which refreshes the views and the conversion fields. Closing writes the
 * remembered settings back and, unless the result is kept, has the session restore the image and
 * stars as they were at OpenFor.
 */
#include "dialogs/fPhotom.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "document/uAstroDoc.h"
#include "logic/uHelp.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Trims and parses the text; returns nullopt when it is unreadable or not finite (inf, NaN), so
// callers skip the update instead of using a bad value.
std::optional<double> EditNumber(const QLineEdit* e) {
  double v = 0;
  if (!ParseDouble(e->text().trimmed().toStdString(), v) || !std::isfinite(v)) return std::nullopt;
  return v;
}

// True only when the field reads exactly 1, the placeholder OpenFor writes; such a field counts as
// untouched and may be replaced by the test ADU value.
bool HoldsOne(const QLineEdit* e) {
  const std::optional<double> v = EditNumber(e);
  return v && *v == 1.0;
}

}  // namespace

// ---------------------------------------------------------------------------- FormCreate

TFormPhotom::TFormPhotom(TQVMaster& master)
    : TFormRefFit(master, "FormPhotom", TrQ("Photometry"), kHelpPhotometryPage) {  auto hold = [this](auto f) {
    // The wrapped slot ignores the signal's arguments and runs only while the window is active and
    // no programmatic update is under way, so filling or clearing the spin boxes does not start a
    // fit.
    return [this, f](auto&&...) {
      if (Active_ && !Holding_) f();
    };
  };

  // ---- Stars ----
  auto* stars = new QGroupBox(TrQ("Stars"), this);
  Label1 = new QLabel(stars);
  Label1->setObjectName("Label1");
  Label2 = new QLabel(stars);
  Label2->setObjectName("Label2");
  LabelOC = new QLabel(TrQ("O-C"), stars);
  LabelOC->setObjectName("LabelOC");
  // The filter lets a Ctrl-click on this label reveal the B-V button and toggle its panel (see
  // eventFilter).
  LabelOC->installEventFilter(this);
  LabelMax = new QLabel(TrQ("Max :"), stars);
  EdOC = new QDoubleSpinBox(stars);
  EdOC->setObjectName("EdOC");
  EdOC->setLocale(QLocale::c());
  EdOC->setDecimals(1);
  EdOC->setSingleStep(0.05);
  EdOC->setRange(0, 1000);
  // The stored limit is clamped to the spin box's 0..1000 range.
  EdOC->setValue(std::clamp(Options().PlateSolve.OCPhoto, 0.0, 1000.0));
  connect(EdOC, &QDoubleSpinBox::valueChanged, this, hold([this] { Solve(); }));
  MemoOC = new QPlainTextEdit(stars);
  MemoOC->setObjectName("MemoOC");
  MemoOC->setReadOnly(true);
  MemoOC->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  PanBV = new QWidget(stars);
  PanBV->setObjectName("PanBV");
  auto* bvRow = new QHBoxLayout(PanBV);
  bvRow->setContentsMargins(0, 0, 0, 0);
  // B-V limits use a -5..5 range with two decimals; starting at both ends makes the filter pass
  // every star until narrowed.
  auto bvEdit = [this](const char* name, double v) {
    auto* e = new TSignedSpinBox(PanBV);
    e->setObjectName(name);
    e->setLocale(QLocale::c());
    e->setDecimals(2);
    e->setSingleStep(0.01);
    e->setRange(-5, 5);
    e->setValue(v);
    return e;
  };
  EdBVMin = bvEdit("EdBVMin", -5);
  EdBVMax = bvEdit("EdBVMax", 5);
  connect(EdBVMin, &QDoubleSpinBox::valueChanged, this, hold([this] { Solve(); }));
  connect(EdBVMax, &QDoubleSpinBox::valueChanged, this, hold([this] { Solve(); }));
  bvRow->addWidget(new QLabel(TrQ("Stars B-V range"), PanBV));
  bvRow->addWidget(EdBVMin);
  bvRow->addWidget(new QLabel("..", PanBV));
  bvRow->addWidget(EdBVMax);
  // Hidden until the B-V button or a Ctrl-click opens it; Settings takes the panel's visibility as
  // the switch for the B-V filter.
  PanBV->hide();
  auto* starsLayout = new QVBoxLayout(stars);
  starsLayout->addWidget(Label1);
  starsLayout->addWidget(Label2);
  auto* ocRow = new QHBoxLayout;
  ocRow->addWidget(LabelOC);
  ocRow->addStretch();
  ocRow->addWidget(LabelMax);
  ocRow->addWidget(EdOC);
  starsLayout->addLayout(ocRow);
  starsLayout->addWidget(MemoOC, 1);
  // The panel sits at the bottom of the residual list's area.
  starsLayout->addWidget(PanBV);

  // ---- Polynomial ----
  auto* poly = new QGroupBox(TrQ("Polynomial"), this);
  QStyle* st = style();
  auto toolButton = [poly](const char* name, const QIcon& icon, const QString& text,
                           const char* hint) {
    auto* b = new QPushButton(icon, text, poly);
    b->setObjectName(name);
    b->setToolTip(TrQ(hint));
    b->setAutoDefault(false);
    return b;
  };
  ButOpen = toolButton("ButOpen", st->standardIcon(QStyle::SP_DialogOpenButton), "", "Open");
  ButSave = toolButton("ButSave", st->standardIcon(QStyle::SP_DialogSaveButton), "", "Save");
  ButInstMag = toolButton("ButInstMag", QIcon(), "m", "Instrumental magnitude");
  connect(ButOpen, &QPushButton::clicked, this, &TFormPhotom::ButOpenClick);
  connect(ButSave, &QPushButton::clicked, this, &TFormPhotom::ButSaveClick);
  connect(ButInstMag, &QPushButton::clicked, this, &TFormPhotom::ButInstMagClick);
  CBLinear = new QCheckBox(Q(Tr("Linear") + " ( k2 = -2.5 )"), poly);
  CBLinear->setObjectName("CBLinear");
  // QCheckBox::clicked fires only on user clicks, so byUser is true here and the change refits.
  connect(CBLinear, &QCheckBox::clicked, this, [this] { CBLinearClick(true); });
  // The k2 flag tells EdPolyChange which coefficient the field holds.
  auto polyEdit = [this, poly](const char* name, bool k2) {
    auto* e = new QLineEdit(poly);
    e->setObjectName(name);
    connect(e, &QLineEdit::textEdited, this, [this, k2] { EdPolyChange(k2); });
    return e;
  };
  EdPoly0 = polyEdit("EdPoly0", false);
  EdPoly1 = polyEdit("EdPoly1", true);
  auto* polyLayout = new QGridLayout(poly);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ButOpen);
  buttons->addWidget(ButSave);
  buttons->addWidget(ButInstMag);
  buttons->addWidget(CBLinear);
  buttons->addStretch();
  polyLayout->addLayout(buttons, 0, 0, 1, 2);
  polyLayout->addWidget(new QLabel("Mag = k1 + k2 log (ADU)", poly), 1, 0, 1, 2);
  polyLayout->addWidget(new QLabel("k1 =", poly), 2, 0);
  polyLayout->addWidget(EdPoly0, 2, 1);
  polyLayout->addWidget(new QLabel("k2 =", poly), 3, 0);
  polyLayout->addWidget(EdPoly1, 3, 1);

  // ---- ADU <-> Mag ----
  auto* conv = new QGroupBox(TrQ("ADU <-> Mag "), this);
  EdVal = new QLineEdit(conv);
  EdVal->setObjectName("EdVal");
  EdMag = new QLineEdit(conv);
  EdMag->setObjectName("EdMag");
  connect(EdVal, &QLineEdit::textEdited, this, [this] { EdValChange(); });
  connect(EdMag, &QLineEdit::textEdited, this, [this] { EdMagChange(); });
  auto* convLayout = new QHBoxLayout(conv);
  convLayout->addWidget(new QLabel(TrQ("ADU"), conv));
  convLayout->addWidget(EdVal);
  convLayout->addWidget(new QLabel(TrQ("Mag"), conv));
  convLayout->addWidget(EdMag);

  // ---- Buttons ----
  ButHe = MakeButton("ButHe", "Help");
  ButBV = MakeButton("ButBV", "B-V");
  ButBV->setCheckable(true);
  ButBV->hide();
  // The checked state follows the panel, not the click.
  connect(ButBV, &QPushButton::clicked, this, &TFormPhotom::ButBVClick);
  QHBoxLayout* bottom = ButtonRow(ButHe, {ButBV});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(stars, 1);
  layout->addWidget(poly);
  layout->addWidget(conv);
  layout->addLayout(bottom);
  // The window is at least 360 by 480.
  resize(sizeHint().expandedTo(QSize(360, 480)));
  // The residual list's height at this point is what ShowBVPanel later shrinks to make room for
  // the B-V panel.
  ListHeight_ = MemoOC->height();
  InstrumentalZero_ = kInstrumentalZero;
}

// ---------------------------------------------------------------------------- opening

void TFormPhotom::OpenFor(TAstroDocument& doc) {
  Doc_ = &doc;
  Active_ = false;
  Holding_ = true;
  Session_.Open(doc.Image(), doc.Stars);
  doc.PhotometryOpen = 1;
  InstrumentalUsed_ = false;
  Label1->setText(Q(TotalStarsLabel(doc.Stars.ItemCount())));
  // Before any fit, every initial reference is reported as used.
  Label2->setText(Q(ReferenceStarsLabel(Session_.InitialRefs(), Session_.InitialRefs())));
  UpdateControls();
  SetPolynomialEditable(doc.HasPoly());
  // Without a polynomial the coefficient fields just show 0.
  if (!doc.HasPoly()) {
    EdPoly0->setText("0");
    EdPoly1->setText("0");
  }
  MemoOC->clear();
  // The "1" placeholders are what HoldsOne recognises as untouched, so showEvent and
  // AfterCalibration may replace them with the test ADU.
  EdVal->setText("1");
  EdMag->setText("1");
  CBLinear->setChecked(Options().Misc.LinearPhotometry);
  Holding_ = false;
  Active_ = true;
  // ShowPolynomial requires Active_, so it runs only after it is set; CBLinearClick(false) just
  // recolours the O-C field without a second fit.
  ShowPolynomial();
  Solve();
  CBLinearClick(false);
}

void TFormPhotom::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!Doc_) return;
  // The B-V button is offered only when some star carries a B-V value.
  if (Doc_->Stars.AnyBV()) ButBV->show();
  // With no reference stars there is nothing to fit; if the image already has a polynomial and the
  // conversion fields still hold their placeholders, they show the test ADU and its magnitude.
  if (Session_.InitialRefs() == 0) {
    ButCancel->setFocus();
    if (Doc_->HasPoly() && HoldsOne(EdVal) && HoldsOne(EdMag)) {
      Holding_ = true;
      EdVal->setText(Q(FormatG(Options().Misc.ADUTestPhotometry, 9)));
      EdMag->setText(Q(FormatFixed(Doc_->Image().PolyMagnitude(Options().Misc.ADUTestPhotometry), 1)));
      Holding_ = false;
    }
  }
}

// ---------------------------------------------------------------------------- the fit

TPhotometrySettings TFormPhotom::Settings() const {
  TPhotometrySettings s;
  s.MaxOC = EdOC->value();
  s.Linear = CBLinear->isChecked();
  // The B-V filter is on exactly while its panel is visible.
  s.FilterBV = !PanBV->isHidden();
  s.BVMin = EdBVMin->value();
  s.BVMax = EdBVMax->value();
  return s;
}

void TFormPhotom::Solve() {
  // The coefficient fields are zeroed and made read-only before the fit, so any outcome other than
  // Solved leaves them at 0 and not editable.
  if (!Doc_ || Session_.InitialRefs() == 0) return;
  Holding_ = true;
  EdPoly0->setText("0");
  EdPoly1->setText("0");
  Holding_ = false;
  SetPolynomialEditable(false);
  MemoOC->clear();
  const TPhotometrySolve r = Session_.Solve(Doc_->Image(), Doc_->Stars, Settings());
  switch (r.Outcome) {
    case TPhotometryOutcome::NoReference:
      return;
    // Only NoSolution raises an error box; too few stars in range just redraws the marks.
    case TPhotometryOutcome::TooFewInRange:
      Doc_->RefreshViews();
      Doc_->RefreshStars();
      return;
    case TPhotometryOutcome::NoSolution:
      Doc_->RefreshViews();
      Doc_->RefreshStars();
      Master_.Error(Tr("Photometry"), Tr(kPhotometryNoSolutions));
      return;
    case TPhotometryOutcome::Solved:
      break;
  }
  // Shows how many references survived the O-C and B-V limits out of those the session started
  // with.
  Label2->setText(Q(ReferenceStarsLabel(Doc_->Stars.CountRefPhotometric(), Session_.InitialRefs())));
  AfterCalibration();
  SetPolynomialEditable(true);
  ShowResiduals();
}

void TFormPhotom::UpdateControls() {
  const bool refs = Doc_ && Session_.InitialRefs() > 0;
  EdOC->setEnabled(refs);
  // OK follows the O-C field's enabled state; AfterCalibration enables it anyway once a
  // calibration exists.
  ButOk->setEnabled(EdOC->isEnabled());
  const bool cal = Doc_ && Doc_->HasPoly();
  SetEditColour(EdVal, cal);
  SetEditColour(EdMag, cal);
}

void TFormPhotom::ShowPolynomial() {
  if (!Doc_ || !Doc_->HasPoly() || !Active_) return;
  Holding_ = true;
  // The field being typed in keeps the user's text (a trailing "." would be lost).
  if (!EdPoly0->hasFocus()) EdPoly0->setText(Q(FormatG(Doc_->Image().Poly0, 9)));
  // k2 is shown through DecimalSlope; EdPolyChange turns a typed value back with LogSlope.
  if (!EdPoly1->hasFocus()) EdPoly1->setText(Q(FormatG(DecimalSlope(Doc_->Image().Poly1), 9)));
  Holding_ = false;
}

void TFormPhotom::ShowResiduals() {
  if (Doc_) MemoOC->setPlainText(Q(PhotometryResidualsText(Doc_->Stars)));
}

void TFormPhotom::ApplyCalibration() {
  // Qualified to call the namespace function rather than this member.
  if (Doc_) orlu::ApplyCalibration(Doc_->Image(), Doc_->Stars);
}

void TFormPhotom::AfterCalibration() {
  if (!Doc_) return;
  UpdateControls();
  ButOk->setEnabled(true);
  ShowPolynomial();
  Doc_->RefreshViews();
  Doc_->RefreshStars();
  Holding_ = true;
  // Placeholders in both fields are swapped for the test ADU, then the magnitude is recomputed
  // from whatever ADU the field holds.
  if (HoldsOne(EdVal) && HoldsOne(EdMag))
    EdVal->setText(Q(FormatG(Options().Misc.ADUTestPhotometry, 9)));
  if (const std::optional<double> v = EditNumber(EdVal))
    EdMag->setText(Q(FormatFixed(Doc_->Image().PolyMagnitude(*v), 1)));
  Holding_ = false;
}

void TFormPhotom::SetPolynomialEditable(bool on) {
  EdPoly0->setReadOnly(!on);
  EdPoly1->setReadOnly(!on);
}

void TFormPhotom::ShowBVPanel(bool on) {
  PanBV->setVisible(on);
  ButBV->setChecked(on);
  // The residual list gives the panel its room.
  MemoOC->setMinimumHeight(0);
  // For example, ListHeight_ 200 and a panel hint of 30 give a list of at most 165; the list never
  // goes below 20.
  if (on) MemoOC->setMaximumHeight(std::max(20, ListHeight_ - PanBV->sizeHint().height() - 5));
  else MemoOC->setMaximumHeight(QWIDGETSIZE_MAX);
}

// ---------------------------------------------------------------------------- handlers

void TFormPhotom::CBLinearClick(bool byUser) {
  const int32_t refs = Doc_ ? Doc_->Stars.CountRefPhotometric() : 0;
  // The O-C field is coloured by whether the photometric references reach the minimum for the
  // linear or the full fit.
  SetEditColour(EdOC, refs >= MinPhotometricRefs(CBLinear->isChecked()));
  if (byUser && Active_) Solve();
}

void TFormPhotom::ButBVClick() {
  // Toggles: the panel opens when hidden and closes when shown, and the button's checked state is
  // set to match.
  ShowBVPanel(PanBV->isHidden());
  if (Active_) Solve();
}

bool TFormPhotom::eventFilter(QObject* o, QEvent* e) {
  // A Ctrl-press on the O-C label is consumed here; other events go on to the dialog.
  if (o == LabelOC && e->type() == QEvent::MouseButtonPress &&
      (static_cast<QMouseEvent*>(e)->modifiers() & Qt::ControlModifier)) {
    ButBV->show();
    ButBVClick();
    return true;
  }
  return QDialog::eventFilter(o, e);
}

void TFormPhotom::EdPolyChange(bool k2) {
  QLineEdit* e = k2 ? EdPoly1 : EdPoly0;
  // Typing counts only while the window is active, visible and editable on a document that has a
  // polynomial; an unreadable value is ignored so a half-typed number does not reset the fit.
  if (!Active_ || Holding_ || e->isReadOnly() || !isVisible() || !Doc_ || !Doc_->HasPoly())
    return;
  const std::optional<double> v = EditNumber(e);
  if (!v) return;
  TAImage& image = Doc_->Image();
  if (k2) image.Poly1 = LogSlope(*v);
  else image.Poly0 = *v;
  // ApplyCalibration runs while Holding_ is set so that changes it raises do not come back here;
  // AfterCalibration then updates the other fields, and ShowPolynomial leaves the focused one
  // alone.
  Holding_ = true;
  ApplyCalibration();
  Holding_ = false;
  AfterCalibration();
}

void TFormPhotom::EdValChange() {
  if (!Active_ || !Doc_ || !Doc_->HasPoly()) return;
  const std::optional<double> v = EditNumber(EdVal);
  if (!v) return;
  Holding_ = true;
  // The ADU is clamped to 1..1e20 before conversion, so typing 0 shows the magnitude of 1 ADU.
  EdMag->setText(Q(FormatFixed(Doc_->Image().PolyMagnitude(std::clamp(*v, 1.0, 1e20)), 1)));
  Holding_ = false;
}

void TFormPhotom::EdMagChange() {
  if (!Active_ || !Doc_ || !Doc_->HasPoly()) return;
  const std::optional<double> m = EditNumber(EdMag);
  if (!m) return;
  Holding_ = true;
  // The magnitude is clamped to -30..30 before conversion back to ADU.
  EdVal->setText(Q(FormatG(Doc_->Image().PolyValue(std::clamp(*m, -30.0, 30.0)), 9)));
  Holding_ = false;
}

void TFormPhotom::ButInstMagClick() {
  if (!Doc_) return;
  // Instrumental calibration uses the remembered zero as k1 and kLinearPoly1 as k2; setting
  // InstrumentalUsed_ lets Closing remember an edited k1 as the next zero.
  SetCalibration(Doc_->Image(), Doc_->Stars, InstrumentalZero_, kLinearPoly1);
  Doc_->UsePoly = 1;
  AfterCalibration();
  SetPolynomialEditable(true);
  InstrumentalUsed_ = true;
}

namespace {
// Save filter, open filter and the "ppo" extension for coefficient files.
const TFormRefFit::TFileKinds kPpoFiles{kPhotometrySaveFilter, kPhotometryOpenFilter, "ppo", false};
}  // namespace

void TFormPhotom::ButSaveClick() {
  if (!Doc_) return;
  const std::string path = ChooseFile(true, FileHook, kPpoFiles);
  // An empty path means the chooser was cancelled.
  if (path.empty()) return;
  try {
    WritePhotometryFile(path, Doc_->Image().Poly0, Doc_->Image().Poly1);
  } catch (const std::exception& e) {
    Master_.Error(Tr("Error"), e.what());
  }
}

void TFormPhotom::ButOpenClick() {
  if (!Doc_) return;
  const std::string path = ChooseFile(false, FileHook, kPpoFiles);
  if (path.empty()) return;
  // A read failure is reported through Ok; the coefficient fields become editable in either case.
  const TPhotometryFile f = ReadPhotometryFile(path);
  if (f.Ok) {
    SetCalibration(Doc_->Image(), Doc_->Stars, f.Poly0, f.Poly1);
    Doc_->UsePoly = 1;
    AfterCalibration();
  } else {
    Master_.Error(Tr("Error"), PhotometryFileError(path));
  }
  SetPolynomialEditable(true);
}

// Only the O-C limit is stored here.
void TFormPhotom::KeepSettings() { Options().PlateSolve.OCPhoto = EdOC->value(); }

// ---------------------------------------------------------------------------- FormClose

void TFormPhotom::Closing(TAstroDocument& doc, bool kept) {
  doc.PhotometryOpen = 0;
  Options().Misc.LinearPhotometry = CBLinear->isChecked();
  // k1 becomes the next instrumental zero only when the instrumental calibration was used in this
  // session.
  if (InstrumentalUsed_)
    if (const std::optional<double> k1 = EditNumber(EdPoly0)) InstrumentalZero_ = *k1;
  // The test ADU is remembered only with a polynomial present and a value in 1..1e20.
  if (doc.HasPoly())
    if (const std::optional<double> v = EditNumber(EdVal); v && *v >= 1 && *v <= 1e20)
      Options().Misc.ADUTestPhotometry = *v;
  // When the result is not kept, the session puts back the image and stars it saved at OpenFor.
  if (!kept) Session_.Restore(doc.Image(), doc.Stars);
}

// ---------------------------------------------------------------------------- commands

QString TFormPhotom::StateFields(const TFormMain& main) {
  // Finds the dialog by its object name; when it is not visible, k1 reads "-" and the button
  // centres are taken from null.
  const auto* w = main.findChild<TFormPhotom*>("FormPhotom");
  const bool up = w && w->isVisible();
  QString s = QString(" phwin=%1").arg(int(up));
  s += " phk1=" + (up ? w->EdPoly0->text() : QString("-"));
  s += " phok=" + ScreenCentre(up ? w->ButOk : nullptr);
  s += " phcancel=" + ScreenCentre(up ? w->ButCancel : nullptr);
  // The document fields describe the active child window, whether or not the dialog is open.
  if (const TFormChild* c = main.ActiveChild()) {
    const TAstroDocument& d = c->Document();
    s += QString(" phpoly=%1 phmod=%2 phrefs=%3")
             .arg(int(d.HasPoly()))
             .arg(int(d.IsModified()))
             .arg(d.Stars.CountRefPhotometric());
  }
  return s;
}

void ShowPhotometry(TQVMaster& master, TAstroDocument& doc) {
  TFormRefFit::ShowModal(master, doc, "FormPhotom", [&master] { return new TFormPhotom(master); });
}

void AddPhotometryCommand(TQVMaster& master) {
  // The command does nothing when no document is resolved.
  QAction* a = master.AddCommand(TMenuId::Tools, TrQ("Photometry"), [&master] {
    TAstroDocument* doc = nullptr;
    if (master.ResolveDocument(doc)) ShowPhotometry(master, *doc);
  });
  a->setObjectName("Photometry1");
}

}  // namespace orlu
