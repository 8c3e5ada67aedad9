/*
 * The Find stars dialog has twelve numeric edits described by kFields, two radio buttons for the
 * selection mode, and a button that keeps the current stars. AskFindStarsDialog reuses one dialog
 * per owner, sets it up from the given parameters, runs it, and stores the shown count and choice
 * in the options however it closed. It returns the new parameters only on OK. RunFindStars asks,
 * runs the finder on the document and shows the star count; AddStarCommands puts Find and Clear in
 * the Tools menu.
 */
#include "dialogs/fFindStars.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/OrluMath.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "document/uAstroDoc.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Each field has a caption, a whole-number flag, and the lower and upper limits used to clamp its
// start value.
struct TFieldDef {
  const char* Caption;
  bool Integer;
  double Min, Max;
};
// The ring sizes are held as the star options hold them (one byte each in a star record).
constexpr TFieldDef kFields[] = {
    {"Stars", true, 1, TStarList::kMaxStars},
    {"S/N min", false, 0, 1e9},
    {"S/N max", false, 0, 1e12},
    {"FWHM min", false, 0, 1000},
    {"FWHM max", false, 0, 1000},
    {"ADU min", false, -1e30, 1e30},
    {"ADU max", false, -1e30, 1e30},
    {"PSNR min", false, 0, 1000},
    {"PSNR max", false, 0, 1e6},
    {"Aperture", true, 1, 200},
    {"Gap", true, 0, 200},
    {"Background", true, 1, 200},
};
// The order of kFields must match the init array in Setup and the indices a[0] to a[11] in
// TryAccept.
constexpr size_t kFieldCount = std::size(kFields);

}  // namespace

TFormFindStars::TFormFindStars(QWidget* parent) : TAskDialog(parent) {
  setObjectName("FormFindStars");
  setWindowTitle(TrQ("Find stars"));
  auto* form = new QFormLayout;
  Fields_.resize(kFieldCount);
  for (size_t i = 0; i < kFieldCount; ++i) {
    // The lambda reads Fields_[i] each time it runs, so it sees the limits Setup stores later.
    // Fields_ is sized before the loop and never resized.
    QLineEdit* e = NumberEdit([this, i] { return Fields_[i]; });
    e->setObjectName(QString("Ed%1").arg(i));
    Eds.push_back(e);
    form->addRow(new QLabel(TrQ(kFields[i].Caption), this), e);
  }
  auto* choice = new QGroupBox(this);
  auto* row = new QHBoxLayout(choice);
  Distributed = new QRadioButton(TrQ("Distributed"), choice);
  Brightest = new QRadioButton(TrQ("Brightest"), choice);
  row->addWidget(Distributed);
  row->addWidget(Brightest);
  Previous = new QPushButton(this);
  Previous->setObjectName("PreviousStars");
  Previous->setAutoDefault(false);
  // Previous accepts with KeepPrevious_ set, so the caller keeps the current stars instead of the
  // parameters.
  connect(Previous, &QPushButton::clicked, this, [this] {
    KeepPrevious_ = true;
    accept();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(choice);
  layout->addWidget(Previous);
  layout->addWidget(Buttons_);
}

void TFormFindStars::Setup(const TFindStarsParams& p, const TPreviousStarsButton& previous) {
  const double init[kFieldCount] = {double(p.Count), p.SNMin,   p.SNMax,   p.FWHMMin,
                                    p.FWHMMax,       p.ADUMin,  p.ADUMax,  p.PSNRMin,
                                    p.PSNRMax,       double(p.Aperture), double(p.Gap),
                                    double(p.BkgWidth)};
  for (size_t i = 0; i < kFieldCount; ++i) {
    const TFieldDef& d = kFields[i];
    // Each start value is clamped into its field's limits: a stored aperture of 250, for example,
    // shows as 200.
    Fields_[i] = TAskField{d.Integer, 1, std::clamp(init[i], d.Min, d.Max), d.Max, d.Min};
    SetEdit(Eds[i], Fields_[i].Initial, Fields_[i]);
  }
  Params_ = p;
  // The flag is reset on every setup, so an earlier Previous click does not carry over.
  KeepPrevious_ = false;
  Distributed->setChecked(p.Distributed);
  Brightest->setChecked(!p.Distributed);
  Previous->setText(QString::fromStdString(previous.Caption));
  Previous->setVisible(previous.Visible);
  Previous->setEnabled(previous.Enabled);
  Eds[0]->selectAll();
  Eds[0]->setFocus();
}

std::optional<int32_t> TFormFindStars::CountShown() const {
  const std::optional<double> v = EditValue(Eds[0], Fields_[0]);
  int32_t n = 0;
  // The count is given only when the edit holds a number that TryRound accepts.
  if (!v || !TryRound(*v, n)) return std::nullopt;
  return n;
}

bool TFormFindStars::TryAccept() {
  // If any edit is invalid there are no values, and the dialog stays open.
  const std::optional<std::vector<double>> v = EditValues(Eds, Fields_);
  if (!v) return false;
  const std::vector<double>& a = *v;
  TFindStarsParams p;
  // Whole numbers within their limits: the edits accept nothing else.
  p.Count = Round(a[0]);
  p.SNMin = a[1], p.SNMax = a[2];
  p.FWHMMin = a[3], p.FWHMMax = a[4];
  p.ADUMin = a[5], p.ADUMax = a[6];
  p.PSNRMin = a[7], p.PSNRMax = a[8];
  p.Aperture = Round(a[9]), p.Gap = Round(a[10]), p.BkgWidth = Round(a[11]);
  p.Distributed = Distributed->isChecked();
  Params_ = p;
  KeepPrevious_ = false;
  accept();
  return true;
}

bool AskFindStarsDialog(QWidget* owner, TFindStarsParams& params,
                        const TPreviousStarsButton& previous, bool& keepPrevious,
                        const TAskReport& report) {
  // One dialog per main window, kept for the next time.
  auto* dialog = owner->findChild<TFormFindStars*>("FormFindStars");
  // The dialog is created with the owner as its parent, so findChild finds it by name next time.
  if (!dialog) dialog = new TFormFindStars(owner);
  TStarOptions& options = Options().Star;
  dialog->Report = report;
  dialog->Setup(params, previous);
  const bool accepted = dialog->Execute();
  // The count and the choice are remembered however the dialog closed.
  TFindStarsParams remembered = FindStarsParams(options);
  if (const std::optional<int32_t> n = dialog->CountShown()) remembered.Count = *n;
  remembered.Distributed = dialog->DistributedShown();
  StoreFindStarsChoice(options, remembered);
  if (!accepted) return false;
  keepPrevious = dialog->KeepPrevious();
  // params is overwritten only on OK, never when Previous closed the dialog.
  if (!keepPrevious) params = dialog->Params();
  return true;
}

void RunFindStars(TQVMaster& m, TAstroDocument* doc) {
  // A null document resolves to one chosen by the master; when none resolves, nothing happens.
  if (!m.ResolveDocument(doc)) return;
  TFindStarsParams params = FindStarsParams(Options().Star);
  bool keepPrevious = false;
  const bool accepted = AskFindStarsDialog(
      &m.Main(), params, PreviousStarsButton(true, doc->Stars.ItemCount(), Tr("Previous stars")),
      keepPrevious, [&m](bool error, const std::string& c, const std::string& t) {
        // The report lambda routes errors and information boxes through the master.
        if (error) m.Error(c, t);
        else m.Information(c, t);
      });
  // Cancel or Previous leaves the document's stars untouched.
  if (!accepted || keepPrevious) return;
  m.SetBusy(true);
  try {
    doc->RunStarFinder(params);
  } catch (const std::exception& e) {
    // The busy state is cleared on both paths, before any error box appears.
    m.SetBusy(false);
    m.Error(Tr("Find stars"), e.what());
    return;
  }
  m.SetBusy(false);
  // The status bar shows the number of stars found.
  m.Main().ShowStatus(Tr("Stars") + " = " + std::to_string(doc->Stars.ItemCount()), 1, 0, false);
}

void AddStarCommands(TQVMaster& m) {
  QAction* find = m.AddCommand(TMenuId::Tools, QString::fromStdString(Tr("Find stars") + " ..."),
                               [&m] { RunFindStars(m, nullptr); });
  find->setObjectName("FindStars1");
  QAction* clear = m.AddCommand(TMenuId::Tools, TrQ("Clear stars"), [&m] {
    TAstroDocument* doc = nullptr;
    // Stars are cleared only when a document resolves.
    if (m.ResolveDocument(doc)) doc->ClearStars();
  });
  clear->setObjectName("ClearStars1");
}

}  // namespace orlu
