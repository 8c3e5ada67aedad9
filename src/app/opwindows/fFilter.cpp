/*
 * Implements the live window for plain operations with numeric fields. Open accepts only
 * operations that pass PreviewsLive, and only while no other live window is open. The constructor
 * builds one line edit per dialog field, starting from the defaults prepared from the document or
 * from the values remembered at the last OK for the same code. Preview and OkClick both go through
 * ReadyStep, which ends any comparison and reads the fields into a TIPFilter; Live_ then previews
 * or commits that step and the document is refreshed. gFilter tracks the open window, and Ending
 * clears it.
 */
#include "opwindows/fFilter.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "dialogs/fAsk.h"
#include "history/ImaFilter.h"
#include "logic/uHelp.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"

namespace orlu {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// A QPointer becomes null by itself when the window is destroyed, so Current never returns a
// dangling pointer.
QPointer<TFormFilter> gFilter;

// The values of the last OK per code, the next window's starting values.
std::map<int32_t, std::vector<double>>& Remembered() {
  // Lives until the program ends; only ResetRemembered clears it.
  static std::map<int32_t, std::vector<double>> values;
  return values;
}

}  // namespace

bool PreviewsLive(const TFilterOperation& op) {
  // All conditions must hold; an operation without fields, for example, never gets the live
  // window.
  return !op.Dedicated && !op.Dual() && !(op.Flags & (kOpMovesPixels | kOpNoDialog)) &&
         !op.AskChain && !op.HasText && !op.Fields.empty();
}

TFormFilter* TFormFilter::Current() { return gFilter.data(); }

void TFormFilter::ResetRemembered() { Remembered().clear(); }

TFormFilter* TFormFilter::Open(TQVMaster& master, TAstroDocument* doc, int32_t code) {
  const TFilterOperation* op = master.Context().Reg().Find(code);
  if (!op || !PreviewsLive(*op)) return nullptr;
  // doc is resolved first, so nullptr stands for the active image.
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  return ShowBegun(new TFormFilter(master, *doc, code), gFilter);
}

TFormFilter::TFormFilter(TQVMaster& master, TAstroDocument& doc, int32_t code)
    : TLiveWindow(master), Code_(code) {
  setObjectName("FormFilter");
  Dialog_ = DialogFor(code, Ctx_.Reg());
  // Without a parameter dialog, no controls are built.
  if (!Dialog_) return;
  setWindowTitle(Q(Caption()));
  // The defaults the operation takes from the document (a row at the selected point) win
  // over the values remembered from an earlier window; the others start from those.
  const std::vector<TParamField> registered = Dialog_->Fields;
  if (const TFilterOperation* op = Ctx_.Reg().Find(code); op && op->PrepareDialog)
    op->PrepareDialog(*Dialog_, &doc, Ctx_.Opts());
  std::vector<double> values;
  const auto it = Remembered().find(code);
  for (size_t i = 0; i < Dialog_->Fields.size(); ++i) {
    double v = Dialog_->Fields[i].Default;
    // A remembered value is used only where PrepareDialog left the default alone. With a
    // registered default of 3 and a remembered 5, the field starts at 5; if PrepareDialog set 7,
    // it starts at 7.
    if (it != Remembered().end() && i < it->second.size() && v == registered[i].Default)
      v = it->second[i];
    values.push_back(v);
  }
  // If the live session cannot begin, the window stays without controls.
  if (!BeginOn(doc, Caption())) return;

  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  Rows_ = std::make_unique<TParamRows>(this, form, *Dialog_, values);
  for (size_t i = 0; i < Rows_->Eds.size(); ++i) {
    // The names Field1, Field2 and so on are what StateFields looks up.
    Rows_->Eds[i]->setObjectName(QString("Field%1").arg(i + 1));
    connect(Rows_->Eds[i], &QLineEdit::textChanged, this, &TFormFilter::FieldChanged);
    // Return previews, whatever the lock says.
    connect(Rows_->Eds[i], &QLineEdit::returnPressed, this, [this] { Preview(); });
  }
  lay->addLayout(form);
  auto* row = new QHBoxLayout;
  auto* preview = new QPushButton(TrQ("Preview"), this);
  preview->setObjectName("Preview");
  Realtime_ = new QCheckBox(TrQ("Realtime"), this);
  Realtime_->setObjectName("Realtime");
  QPushButton* compare = NewCompareButton();
  row->addWidget(preview);
  row->addWidget(Realtime_);
  row->addWidget(compare);
  lay->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(TrQ("OK"), this);
  ok->setObjectName("OK");
  auto* cancel = new QPushButton(TrQ("Cancel"), this);
  cancel->setObjectName("Cancel");
  auto* help = new QPushButton(TrQ("Help"), this);
  help->setObjectName("Help");
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  lay->addLayout(buttons);

  connect(preview, &QPushButton::clicked, this, [this] { Preview(); });
  connect(Realtime_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) Preview();
  });
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &TFormFilter::CancelClick);
  connect(help, &QPushButton::clicked, this, &TFormFilter::HelpClick);
  if (!Rows_->Eds.empty()) {
    // The first field's text is selected, so typing replaces it.
    Rows_->Eds[0]->selectAll();
    Rows_->Eds[0]->setFocus();
  }
}

TFormFilter::~TFormFilter() { Ending(); }

void TFormFilter::Ending() {
  // Cleared only if this window is the tracked one, so a later window is not forgotten.
  if (gFilter == this) gFilter = nullptr;
}

// The operation's name: a single value's dialog is captioned by its prompt ("Size ?").
std::string TFormFilter::Caption() const { return Tr(std::string(OperationName(Code_))); }

QString TFormFilter::StateFields() {
  const TFormFilter* w = gFilter.data();
  const bool up = w && w->isVisible();
  // A hidden or missing window reports 0, code -1 and no comparison.
  QString s = QString(" flwin=%1 flcode=%2 flcmp=%3")
                  .arg(int(up))
                  .arg(up ? w->Code_ : -1)
                  .arg(int(up && w->Comparing()));
  auto centre = [w, up](const char* name) {
    return ScreenCentre(up ? w->findChild<QWidget*>(name) : nullptr);
  };
  for (const char* name : {"Field1", "Preview", "Realtime", "Compare", "OK", "Cancel"})
    s += QString(" fl%1=%2").arg(QString(name).toLower()).arg(centre(name));
  return s;
}

const std::vector<QLineEdit*>& TFormFilter::Edits() const {
  static const std::vector<QLineEdit*> none;
  // A static empty vector is returned when the rows were never built.
  return Rows_ ? Rows_->Eds : none;
}

std::optional<TIPFilter> TFormFilter::Step() const {
  if (!Rows_) return std::nullopt;
  const std::optional<std::vector<double>> values = Rows_->Values();
  if (!values) return std::nullopt;
  TIPFilter step(Code_);
  // Parameters are numbered from 1 in field order.
  for (size_t i = 0; i < values->size(); ++i) step.SetParam(int32_t(i) + 1, (*values)[i]);
  return step;
}

void TFormFilter::FieldChanged() {
  if (!Realtime_ || !Realtime_->isChecked() || !Rows_) return;
  // A value being typed ("1.", "-") waits for the next key without a message.
  for (size_t i = 0; i < Rows_->Eds.size(); ++i)
    if (!NumberEditValue(Rows_->Eds[i], Rows_->Fields[i])) return;
  Preview();
}

std::optional<TIPFilter> TFormFilter::ReadyStep() {
  // Without a live session there is no step and no message.
  if (!Live_) return std::nullopt;
  EndCompare();
  std::optional<TIPFilter> step = Step();
  if (!step) M_.Error(Caption(), Tr("Incorrect value"));
  return step;
}

bool TFormFilter::Preview() {
  std::optional<TIPFilter> step = ReadyStep();
  if (!step) return false;
  TAstroDocument* doc = Document();
  bool ok = false;
  try {
    ok = Live_->Preview(*step);
    // An integer image keeps whole values once the step is kept: the preview shows them so.
    if (ok) doc->RefreshStats();
  } catch (const std::exception& e) {
    // After an exception the views are refreshed before the error is shown.
    M_.Refresh(*doc);
    M_.Error(Caption(), e.what());
    return false;
  }
  M_.Refresh(*doc);
  return ok;
}

bool TFormFilter::OkClick() {
  std::optional<TIPFilter> step = ReadyStep();
  if (!step) return false;
  TAstroDocument* doc = Document();
  bool ok = false;
  try {
    ok = Live_->Commit(*step);
  } catch (const std::exception& e) {
    M_.Refresh(*doc);
    M_.Error(Caption(), e.what());
    return false;
  }
  if (!ok) {
    M_.Refresh(*doc);
    return false;
  }
  // Values are remembered only after a successful commit, taken from the step's parameters, and
  // replace any earlier ones for this code.
  std::vector<double>& remembered = Remembered()[Code_];
  remembered.clear();
  for (size_t i = 0; i < Rows_->Eds.size(); ++i) remembered.push_back(step->GetParam(int32_t(i) + 1));
  Committed();
  M_.Refresh(*doc);
  close();
  return true;
}

void TFormFilter::HelpClick() { M_.Main().ShowHelp(kHelpProcessingPage); }

}  // namespace orlu
