/*
 * The Astrometry window builds a dialog with star counts, an O−C limit with an automatic option, a
 * distortion toggle, plate centre fields, a read-only polynomial text with open and save buttons,
 * and a pixel <> sky converter. OpenFor copies the document's stars, solution and WCS flag aside.
 * Then Solve reruns SolveAstrometry from that copy whenever a setting changes, and refreshes the
 * views, reference count, residuals and polynomial. Active_ and Holding_ gate every change
 * handler, so values set by code never start a solve or a conversion loop. Closing without keeping
 * puts the copied state back.
 */
#include "dialogs/fAstrom.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "astrometry/uPlateSolve.h"
#include "base/OrluMath.h"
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

// TrQ translates a literal before converting it; Q only converts text that is already translated.
QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Decimals are set before the range, so the bounds are rounded with the final precision. The C
// locale makes the decimal separator a point whatever the system locale is.
QDoubleSpinBox* NumberField(QDoubleSpinBox* e, const char* name, double lo, double hi,
                            int decimals, double step) {
  e->setObjectName(name);
  e->setLocale(QLocale::c());
  e->setDecimals(decimals);
  e->setSingleStep(step);
  e->setRange(lo, hi);
  return e;
}

// Rounds half-to-even on the value scaled by a million, to match the six decimals of EdRA and
// EdDE. For example, 83.8221234 becomes 83822123.4, then 83822123, then 83.822123.
double RoundTo6(double v) { return RoundHalfEven(v * 1e6) / 1e6; }

}  // namespace

// ---------------------------------------------------------------------------- FormCreate

TFormAstrom::TFormAstrom(TQVMaster& master)
    : TFormRefFit(master, "FormAstrom", TrQ(kAstrometryCaption), kHelpAstrometryPage) {
  // ---- Stars ----
  auto* stars = new QGroupBox(this);
  LabelTot = new QLabel(stars);
  LabelTot->setObjectName("LabelTot");
  LabelRef = new QLabel(stars);
  LabelRef->setObjectName("LabelRef");
  LabOC = new QLabel(Q(OCLabelText()), stars);
  LabOC->setObjectName("LabOC");
  // Two decimals: one would round the default 1.25 and every 0.05 step away.
  EdOC = NumberField(new QDoubleSpinBox(stars), "EdOC", 0, TAstromSettings::kMaxOCLimit, 2, 0.05);
  // A stored limit that is NaN or infinite falls back to 0, so the field always gets a number.
  EdOC->setValue(std::isfinite(Options().PlateSolve.OCAstro) ? Options().PlateSolve.OCAstro : 0);
  // valueChanged also fires for values set by code; EdOCChange filters those out.
  connect(EdOC, &QDoubleSpinBox::valueChanged, this, [this] { EdOCChange(); });
  CBAutoOC = new QCheckBox(TrQ(kAutomaticText), stars);
  CBAutoOC->setObjectName("CBAutoOC");
  connect(CBAutoOC, &QCheckBox::clicked, this, &TFormAstrom::CBAutoOCClick);
  MemoOC = new QPlainTextEdit(stars);
  MemoOC->setObjectName("MemoOC");
  MemoOC->setReadOnly(true);
  MemoOC->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  CBSIP = new QCheckBox(TrQ(kOpticalDistortionsText), stars);
  CBSIP->setObjectName("CBSIP");
  connect(CBSIP, &QCheckBox::clicked, this, &TFormAstrom::CBSIPClick);
  auto* starsLayout = new QVBoxLayout(stars);
  starsLayout->addWidget(LabelTot);
  starsLayout->addWidget(LabelRef);
  auto* ocRow = new QHBoxLayout;
  ocRow->addWidget(LabOC);
  ocRow->addWidget(EdOC);
  ocRow->addWidget(CBAutoOC);
  ocRow->addStretch();
  starsLayout->addLayout(ocRow);
  starsLayout->addWidget(MemoOC, 1);
  starsLayout->addWidget(CBSIP);

  // ---- Center plate ----
  auto* centre = new QGroupBox(TrQ("Center plate"), this);
  // Both centre fields start at 0.5 and have no handler. They are read only when Settings builds
  // the next solve, so editing them starts no solve by itself.
  const double kCentre = TAstromSettings::kMaxCentre;
  EdCX = NumberField(new QDoubleSpinBox(centre), "EdCX", -kCentre, kCentre, 1, 0.1);
  EdCY = NumberField(new QDoubleSpinBox(centre), "EdCY", -kCentre, kCentre, 1, 0.1);
  EdCX->setValue(0.5);
  EdCY->setValue(0.5);
  auto* centreLayout = new QHBoxLayout(centre);
  centreLayout->addWidget(new QLabel("X", centre));
  centreLayout->addWidget(EdCX);
  centreLayout->addWidget(new QLabel("Y", centre));
  centreLayout->addWidget(EdCY);

  // ---- Polynomial ----
  auto* poly = new QGroupBox(TrQ("Polynomial"), this);
  QStyle* st = style();
  // The buttons show only an icon with a translated tooltip. With auto-default off, Enter in the
  // dialog never presses them.
  auto toolButton = [poly](const char* name, const QIcon& icon, const char* hint) {
    auto* b = new QPushButton(icon, "", poly);
    b->setObjectName(name);
    b->setToolTip(TrQ(hint));
    b->setAutoDefault(false);
    return b;
  };
  ButOpen = toolButton("ButOpen", st->standardIcon(QStyle::SP_DialogOpenButton), "Open");
  ButSave = toolButton("ButSave", st->standardIcon(QStyle::SP_DialogSaveButton), "Save");
  connect(ButOpen, &QPushButton::clicked, this, &TFormAstrom::ButOpClick);
  connect(ButSave, &QPushButton::clicked, this, &TFormAstrom::ButSaClick);
  MemoPol = new QPlainTextEdit(poly);
  MemoPol->setObjectName("MemoPol");
  // It shows the image's solution; Save writes that solution.
  MemoPol->setReadOnly(true);
  // No wrapping keeps each polynomial line on one row of the memo.
  MemoPol->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoPol->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* polyLayout = new QVBoxLayout(poly);
  auto* polyButtons = new QHBoxLayout;
  polyButtons->addWidget(ButOpen);
  polyButtons->addWidget(ButSave);
  polyButtons->addStretch();
  polyLayout->addLayout(polyButtons);
  polyLayout->addWidget(MemoPol, 1);

  // ---- X , Y  <>  RA , DEC ----
  auto* conv = new QGroupBox(TrQ(" X , Y  <>  RA , DEC "), this);
  EdX = NumberField(new QDoubleSpinBox(conv), "EdX", -19999, 19999, 2, 1);
  EdY = NumberField(new QDoubleSpinBox(conv), "EdY", -9999, 9999, 2, 1);
  // The RA upper bound stays below 360 degrees at the field's six decimals.
  EdRA = NumberField(new QDoubleSpinBox(conv), "EdRA", 0, 359.999995, 6, 0.001);
  EdDE = NumberField(new TSignedSpinBox(conv), "EdDE", -90, 90, 6, 0.001);
  // Either pixel field converts to sky coordinates with byUser true, so the conversion only runs
  // while one of them has the focus.
  for (QDoubleSpinBox* e : {EdX, EdY})
    connect(e, &QDoubleSpinBox::valueChanged, this, [this] { EdXChange(true); });
  for (QDoubleSpinBox* e : {EdRA, EdDE})
    connect(e, &QDoubleSpinBox::valueChanged, this, [this] { EdRAChange(); });
  auto* convLayout = new QGridLayout(conv);
  convLayout->addWidget(EdX, 0, 0);
  convLayout->addWidget(EdY, 0, 1);
  convLayout->addWidget(EdRA, 1, 0);
  convLayout->addWidget(EdDE, 1, 1);

  // ---- Buttons ----
  ButHelp = MakeButton("ButHelp", "Help");
  QHBoxLayout* bottom = ButtonRow(ButHelp);

  auto* right = new QVBoxLayout;
  right->addWidget(centre);
  right->addWidget(poly, 1);
  right->addWidget(conv);
  auto* columns = new QHBoxLayout;
  columns->addWidget(stars, 1);
  columns->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addLayout(bottom);
  // The window takes its size hint but is never smaller than 560 by 460.
  resize(sizeHint().expandedTo(QSize(560, 460)));
}

// ---------------------------------------------------------------------------- opening

void TFormAstrom::OpenFor(TAstroDocument& doc) {
  // Active_ stays false until the end of setup, so the handlers fired by UpdateControls and
  // setValue do nothing.
  Doc_ = &doc;
  Active_ = false;
  // These copies serve both as the starting point of every solve and as what Closing restores.
  Stars_ = doc.Stars;
  doc.AstrometryOpen = 1;
  HasWcs_ = doc.Image().HasWcs;
  Wcs_ = doc.Image().Wcs;
  UseWcs_ = doc.UseWcs;
  LabelTot->setText(Q(StarCountText(kTotalStarsText, doc.Stars.ItemCount())));
  // The count taken at opening decides whether Solve and showEvent try to solve at all; at least 3
  // references are needed.
  InitialRefs_ = Stars_.CountRefAstrometric();
  LabelRef->setText(Q(StarCountText(kReferenceStarsText, InitialRefs_)));
  UpdateControls();
  MemoOC->clear();
  ShowPolynomial();
  Holding_ = true;
  // The converter is reset to 0,0 under Holding_, so that Solve recentres it on this image.
  for (QDoubleSpinBox* e : {EdX, EdY, EdRA, EdDE}) e->setValue(0);
  Holding_ = false;
  Active_ = true;
  Solve();
}

void TFormAstrom::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // With at least 3 references the solve already ran in OpenFor. Only with fewer does the focus go
  // to Cancel, and, if the image already has a solution and the converter is still at 0,0, the
  // converter shows the image centre (an image of 1000 by 800 gives 500, 400).
  if (!Doc_ || InitialRefs_ >= 3) return;
  ButCancel->setFocus();
  if (Doc_->Image().HasWcs && EdX->value() == 0 && EdY->value() == 0) {
    Holding_ = true;
    EdX->setValue(Doc_->Width() / 2);
    EdY->setValue(Doc_->Height() / 2);
    Holding_ = false;
    // The values came from code, so the focus test is skipped.
    EdXChange(false);
  }
}

// ---------------------------------------------------------------------------- the solve

TAstromSettings TFormAstrom::Settings() const {
  TAstromSettings s;
  s.OCLimit = EdOC->value();
  s.Automatic = CBAutoOC->isChecked();
  s.Distortion = CBSIP->isChecked();
  s.CentreX = EdCX->value();
  s.CentreY = EdCY->value();
  return s;
}

void TFormAstrom::Solve() {
  // With fewer than 3 references at opening nothing is solved, and the document keeps its solution
  // as it is.
  if (!Doc_ || InitialRefs_ < 3) return;
  TAstroDocument& doc = *Doc_;
  MemoOC->clear();
  MemoPol->clear();
  // Every solve starts from the references as they were at opening.
  doc.Stars = Stars_;
  const TAstromResult r = SolveAstrometry(doc.Image(), doc.Stars, Settings());
  if (!r.Solved) {
    // The image lost its solution: the views and star lists must not show the old one.
    UpdateControls();
    doc.RefreshViews();
    doc.RefreshStars();
    Master_.Error(Tr("Error"), Tr(kNoSolutionsText));
    return;
  }
  // In automatic mode the field shows the limit the solve reached, set under Holding_ so it does
  // not start another solve.
  if (r.AutomaticPasses > 0) {
    Holding_ = true;
    EdOC->setValue(r.OCLimit);
    Holding_ = false;
  }
  // The label shows the references kept against those at opening.
  LabelRef->setText(
      Q(StarCountText(kReferenceStarsText, doc.Stars.CountRefAstrometric(), InitialRefs_)));
  doc.RefreshViews();
  doc.RefreshStars();
  UpdateControls();
  ShowResiduals();
  ShowPolynomial();
  // The converter is centred only while it is at 0,0, so a point the user chose survives later
  // solves.
  if (EdX->value() == 0 && EdY->value() == 0) {
    Holding_ = true;
    EdX->setValue(doc.Width() / 2);
    EdY->setValue(doc.Height() / 2);
    Holding_ = false;
  }
  // The converter's current pixel is converted again with the new solution.
  EdXChange(false);
}

void TFormAstrom::UpdateControls() {
  // The enabled states come from AstromControls for the current reference count and automatic
  // flag. The converter colour follows whether the image has a solution.
  const int32_t refs = Doc_ ? Doc_->Stars.CountRefAstrometric() : 0;
  const TAstromControls c = AstromControls(refs, CBAutoOC->isChecked());
  EdOC->setEnabled(c.OCLimit);
  ButOk->setEnabled(c.Ok);
  CBAutoOC->setEnabled(c.Automatic);
  CBSIP->setEnabled(c.Distortion);
  SetConverterColour(Doc_ && Doc_->Image().HasWcs);
}

void TFormAstrom::SetConverterColour(bool window) {
  for (QWidget* w : {EdX, EdY, EdRA, EdDE}) SetEditColour(w, window);
}

void TFormAstrom::ShowResiduals() {
  if (Doc_) MemoOC->setPlainText(Q(ResidualsText(Doc_->Stars)));
}

void TFormAstrom::ShowPolynomial() {
  MemoPol->setPlainText(Doc_ ? Q(PolynomialText(Doc_->Image())) : QString());
}

// ---------------------------------------------------------------------------- handlers

void TFormAstrom::EdOCChange() {
  // A solve runs only for a limit the user changes by hand in the focused field. It never runs
  // during setup, for values set by code, or in automatic mode, where the solve finds the limit
  // itself.
  if (Active_ && !Holding_ && EdOC->hasFocus() && !CBAutoOC->isChecked()) Solve();
}

void TFormAstrom::CBAutoOCClick() {
  if (!Active_) return;
  // Switching automatic mode off does not solve again; the next manual change of the limit does.
  EdOC->setEnabled(!CBAutoOC->isChecked());
  if (CBAutoOC->isChecked()) Solve();
}

// The distortion toggle re-solves from the same references at opening.
void TFormAstrom::CBSIPClick() {
  if (Active_) Solve();
}

void TFormAstrom::EdXChange(bool byUser) {
  if (!Active_ || Holding_ || !Doc_ || !Doc_->Image().HasWcs) return;
  // From a spin signal, the conversion runs only while X or Y has the focus. Calls from code pass
  // false and skip this test.
  if (byUser && !EdX->hasFocus() && !EdY->hasFocus()) return;
  double ra = 0, dec = 0;
  Doc_->Image().Wcs.PixelToSkyDeg(EdX->value(), EdY->value(), ra, dec);
  // A pixel with no finite sky position leaves RA and Dec as they were.
  if (!std::isfinite(ra) || !std::isfinite(dec)) return;
  // Holding_ stops the RA and Dec updates from running EdRAChange back into X and Y.
  Holding_ = true;
  EdRA->setValue(RoundTo6(ra));
  EdDE->setValue(RoundTo6(dec));
  Holding_ = false;
}

void TFormAstrom::EdRAChange() {
  if (!Active_ || Holding_ || !Doc_ || !Doc_->Image().HasWcs) return;
  // Only a user edit of RA or Dec converts back, and it needs the focus on one of them.
  if (!EdRA->hasFocus() && !EdDE->hasFocus()) return;
  double x = 0, y = 0;
  Doc_->Image().Wcs.SkyToPixelDeg(EdRA->value(), EdDE->value(), x, y);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  Holding_ = true;
  EdX->setValue(x);
  EdY->setValue(y);
  Holding_ = false;
}

namespace {
const TFormRefFit::TFileKinds kApoFiles{kApoFileFilter, kApoOpenFilter, "apo", true};
}  // namespace

// The file is chosen through FileHook when it is set; an empty path means the user cancelled.
void TFormAstrom::ButOpClick() {
  if (!Doc_) return;
  const std::string path = ChooseFile(false, FileHook, kApoFiles);
  if (path.empty()) return;
  TAImage& image = Doc_->Image();
  try {
    // On a read error the message is shown and the flags below stay unchanged.
    ReadApoFile(path, image.Wcs);
  } catch (const std::exception& e) {
    Master_.Error(Tr("Error"), e.what());
    return;
  }
  // A loaded solution is marked present and in use. OK is then enabled even if UpdateControls
  // disabled it, so the loaded solution can be kept.
  image.HasWcs = 1;
  Doc_->UseWcs = 1;
  UpdateControls();
  ButOk->setEnabled(true);
  ShowPolynomial();
  Doc_->RefreshViews();
}

void TFormAstrom::ButSaClick() {
  // Saving needs a document, polynomial text of more than seven lines, and a solution on the
  // image.
  if (!Doc_ || MemoPol->document()->blockCount() <= 7 || !Doc_->Image().HasWcs) return;
  const std::string path = ChooseFile(true, FileHook, kApoFiles);
  if (path.empty()) return;
  try {
    WriteApoFile(path, Doc_->Image().Wcs);
  } catch (const std::exception& e) {
    Master_.Error(Tr("Error"), e.what());
  }
}

// The O−C limit is stored in the plate-solve options as the field shows it.
void TFormAstrom::KeepSettings() { Options().PlateSolve.OCAstro = EdOC->value(); }

// ---------------------------------------------------------------------------- FormClose

void TFormAstrom::Closing(TAstroDocument& doc, bool kept) {
  // The open flag is cleared on every close. A kept close leaves the solved state; otherwise the
  // stars, solution and both flags saved in OpenFor are put back.
  doc.AstrometryOpen = 0;
  if (kept) return;
  doc.Stars = Stars_;
  doc.Image().HasWcs = HasWcs_;
  doc.Image().Wcs = Wcs_;
  doc.UseWcs = UseWcs_;
}

// ---------------------------------------------------------------------------- commands

QString TFormAstrom::StateFields(const TFormMain& main) {
  // The window is found by object name. When it is missing or hidden, its fields give aswin=0,
  // asoc=- and the centres of null widgets.
  const auto* w = main.findChild<TFormAstrom*>("FormAstrom");
  const bool up = w && w->isVisible();
  QString s = QString(" aswin=%1").arg(int(up));
  s += " asoc=" + (up ? w->EdOC->text() : QString("-"));
  s += " asok=" + ScreenCentre(up ? w->ButOk : nullptr);
  s += " ascancel=" + ScreenCentre(up ? w->ButCancel : nullptr);
  s += " asdist=" + ScreenCentre(up ? w->CBSIP : nullptr);
  s += " asocfield=" + ScreenCentre(up ? w->EdOC : nullptr);
  s += QString(" asdisten=%1").arg(int(up && w->CBSIP->isEnabled()));
  if (const TFormChild* c = main.ActiveChild()) {
    const TAstroDocument& d = c->Document();
    const TAImage& image = d.Image();
    double ra = 0, dec = 0;
    // The sky position of the image centre is reported; it stays 0,0 when the image has no
    // solution.
    if (image.HasWcs) image.Wcs.PixelToSkyDeg(image.Width() / 2, image.Height() / 2, ra, dec);
    s += QString(" aswcs=%1 assip=%2 asra=%3 asdec=%4 asmod=%5 asrefs=%6")
             .arg(int(image.HasWcs))
             .arg(int(image.HasWcs && image.Wcs.HasSIP))
             .arg(ra, 0, 'f', 6)
             .arg(dec, 0, 'f', 6)
             .arg(int(d.IsModified()))
             .arg(d.Stars.CountRefAstrometric());
  }
  return s;
}

void ShowAstrometry(TQVMaster& master, TAstroDocument& doc) {
  // The factory lambda builds the window only when ShowModal needs a new one.
  TFormRefFit::ShowModal(master, doc, "FormAstrom", [&master] { return new TFormAstrom(master); });
}

void AddAstrometryCommand(TQVMaster& master) {
  QAction* a = master.AddCommand(TMenuId::Tools, TrQ(kAstrometryCaption), [&master] {
    TAstroDocument* doc = nullptr;
    // When no document resolves, the command does nothing.
    if (!master.ResolveDocument(doc)) return;
    ShowAstrometry(master, *doc);
    // The menus are refreshed after the modal window returns.
    master.UpdateMenus();
  });
  a->setObjectName("Astrometry1");
}

}  // namespace orlu
