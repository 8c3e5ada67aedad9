/*
 * Implements the ask dialogs. TAskDialog provides the OK/Cancel box, the modal run, and numeric
 * edits whose text ParseAskValue checks against a TAskField's type and limits. Each subclass
 * builds its own layout, loads values in Setup, and in TryAccept either stores its answer and
 * accepts, or marks the bad edit and reports it. TAsk1f, TAsk2f and TAskStr remember answers per
 * prompt in a TAskMemory. TAskParams rebuilds its rows from a TParamDialog on every Ask, through
 * TParamRows, which also works outside these dialogs.
 */
#include "dialogs/fAsk.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "dialogs/fAlign.h"
#include "dialogs/fFindStars.h"
#include "wcs/LibAstro.h"

namespace orlu {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// Edits hold numbers in the C form whatever the system's language.
constexpr const char* kInvalidStyle = "QLineEdit { background: #ffd0d0; }";

// When TryRound fails, the result saturates by sign: a negative value gives INT32_MIN, and
// anything else, including NaN (for which v < 0 is false), gives INT32_MAX.
int32_t Rounded(double v) {
  int32_t i = 0;
  return TryRound(v, i) ? i : (v < 0 ? INT32_MIN : INT32_MAX);
}

}  // namespace

// ============================================================================ common part

TAskDialog::TAskDialog(QWidget* parent) : QDialog(parent) {
  setModal(true);
  // Subclasses add Buttons_ to their own layouts; TAskParams deletes and recreates it on each Ask.
  Buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons_->button(QDialogButtonBox::Ok)->setText(TrQ("OK"));
  Buttons_->button(QDialogButtonBox::Cancel)->setText(TrQ("Cancel"));
  // Return in an edit presses OK (the default button); Escape presses Cancel.
  Buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
  // OK goes through TryAccept instead of accept, so the dialog closes only when TryAccept itself
  // calls accept.
  connect(Buttons_, &QDialogButtonBox::accepted, this, [this] { TryAccept(); });
  connect(Buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool TAskDialog::Execute() {
  if (Hook) return Hook(*this);
  return exec() == QDialog::Accepted;
}

// field is called each time editing finishes, not once, so limits changed by a later Setup also
// apply to an edit built in a constructor.
QLineEdit* NewNumberEdit(QWidget* parent, std::function<TAskField()> field) {
  auto* e = new QLineEdit(parent);
  e->setMinimumWidth(120);
  // Leaving an edit marks an invalid value; OK checks again in any case.
  QObject::connect(e, &QLineEdit::editingFinished, e, [e, field] {
    // A valid value clears any earlier red mark.
    e->setStyleSheet(NumberEditValue(e, field()) ? QString() : QString(kInvalidStyle));
  });
  return e;
}

std::optional<double> NumberEditValue(const QLineEdit* e, const TAskField& f) {
  // f.Number() passes the integer flag, the limits and ExcludeZero to the parser.
  return ParseAskValue(e->text().toStdString(), f.Number());
}

void SetNumberEdit(QLineEdit* e, double v, const TAskField& f) {
  // Clearing the style means a reused dialog does not keep a mark from its previous showing.
  e->setText(Q(AskValueText(v, f.Integer)));
  e->setStyleSheet(QString());
}

void MarkNumberEditInvalid(QLineEdit* e) { e->setStyleSheet(kInvalidStyle); }

TParamRows::TParamRows(QWidget* parent, QFormLayout* form, const TParamDialog& dialog,
                       const std::vector<double>& values) {
  for (size_t i = 0; i < dialog.Fields.size(); ++i) {
    const TParamField& p = dialog.Fields[i];
    // Fields are filled in the order Integer, Increment, Initial, Max, Min. Where values is short
    // the default is used: with values {2.5} and three fields, the first edit shows 2.5 and the
    // other two their defaults.
    TAskField f{!p.Decimals, p.Step, i < values.size() ? values[i] : p.Default, p.Max, p.Min};
    // A field that must not be 0 (a divisor) refuses it like any invalid value.
    f.ExcludeZero = p.NonZero;
    // The field is captured by value, so these limits stay fixed for the lifetime of the row.
    QLineEdit* e = NewNumberEdit(parent, [f] { return f; });
    SetNumberEdit(e, f.Initial, f);
    QString label = Q(p.Prompt);
    if (!p.Unit.empty()) label += " [" + Q(p.Unit) + "]";
    form->addRow(label, e);
    Eds.push_back(e);
    Fields.push_back(f);
  }
}

// Stops at the first invalid edit and marks only that one; the edits after it are not checked.
std::optional<std::vector<double>> TParamRows::Values(size_t* bad) const {
  std::vector<double> values;
  for (size_t i = 0; i < Fields.size() && i < Eds.size(); ++i) {
    const std::optional<double> v = NumberEditValue(Eds[i], Fields[i]);
    if (!v) {
      MarkNumberEditInvalid(Eds[i]);
      if (bad) *bad = i;
      return std::nullopt;
    }
    values.push_back(*v);
  }
  return values;
}

QLineEdit* TAskDialog::NumberEdit(std::function<TAskField()> field) {
  return NewNumberEdit(this, std::move(field));
}

std::optional<std::vector<double>> TAskDialog::EditValues(const std::vector<QLineEdit*>& eds,
                                                          const std::vector<TAskField>& fields) {
  std::vector<double> values;
  // Walks only as far as the shorter of the two lists.
  for (size_t i = 0; i < fields.size() && i < eds.size(); ++i) {
    const std::optional<double> v = EditValue(eds[i], fields[i]);
    if (!v) {
      eds[i]->setStyleSheet(kInvalidStyle);
      // Reported as a warning (false); nothing is shown when Report is unset, but the edit is
      // still marked.
      if (Report) Report(false, "OrluFV", Tr("Incorrect value"));
      return std::nullopt;
    }
    values.push_back(*v);
  }
  return values;
}

std::optional<double> TAskDialog::EditValue(const QLineEdit* e, const TAskField& f) {
  return NumberEditValue(e, f);
}

void TAskDialog::SetEdit(QLineEdit* e, double v, const TAskField& f) { SetNumberEdit(e, v, f); }

// ============================================================================ TAsk1f

TAsk1f::TAsk1f(QWidget* parent) : TAskDialog(parent) {
  setObjectName("Ask1f");
  // Reads Field_ at call time, so the limits follow the latest Setup.
  Ed1 = NumberEdit([this] { return Field_; });
  LabMis = new QLabel(this);
  auto* row = new QHBoxLayout;
  row->addWidget(Ed1, 1);
  row->addWidget(LabMis);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(Buttons_);
}

void TAsk1f::Setup(const std::string& prompt, const std::string& unit, bool remember,
                   const TAskField& field) {
  Prompt_ = prompt;
  Field_ = field;
  double v = field.Initial;
  // The remembered value is used only when remember is set and the memory holds at least one value
  // for this prompt.
  if (remember)
    if (auto r = Memory_.Values(prompt); r && !r->empty()) v = (*r)[0];
  SetEdit(Ed1, v, field);
  LabMis->setText(Q(unit));
  setWindowTitle(Hint_.empty() ? Q(prompt) : Q(prompt + "  (" + Hint_ + ")"));
  // The hint applies to a single showing and is cleared once used.
  Hint_.clear();
  // With the text selected, typing replaces the value instead of appending to it.
  Ed1->selectAll();
  Ed1->setFocus();
}

bool TAsk1f::TryAccept() {
  const std::optional<double> v = EditValue(Ed1, Field_);
  if (!v) {
    Ed1->setStyleSheet(kInvalidStyle);
    std::string text = "\r";
    text += Tr("Incorrect value");
    // Unlike the other dialogs, this failure is reported as an error, with the prompt as the
    // caption.
    if (Report) Report(true, Prompt_, text);
    return false;
  }
  Value_ = *v;
  // Only valid answers are remembered, keyed by the prompt.
  Memory_.Remember(Prompt_, {Value_});
  accept();
  return true;
}

int32_t TAsk1f::IntValue() const { return Rounded(Value_); }

// ============================================================================ TAsk2f

TAsk2f::TAsk2f(QWidget* parent) : TAskDialog(parent) {
  setObjectName("Ask2f");
  Ed1 = NumberEdit([this] { return Fields_[0]; });
  Ed2 = NumberEdit([this] { return Fields_[1]; });
  CB2 = new QCheckBox(this);
  auto* row = new QHBoxLayout;
  row->addWidget(Ed1, 1);
  row->addWidget(Ed2, 1);
  row->addWidget(CB2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(Buttons_);
}

void TAsk2f::Setup(const std::string& prompt, bool remember, const TAskField& f1,
                   const TAskField& f2, const std::string& checkCaption) {
  Prompt_ = prompt;
  Fields_[0] = f1;
  Fields_[1] = f2;
  Check_ = !checkCaption.empty();
  double v1 = f1.Initial, v2 = f2.Initial;
  if (remember)
    if (auto r = Memory_.Values(prompt); r && r->size() == 2) v1 = (*r)[0], v2 = (*r)[1];
  SetEdit(Ed1, v1, f1);
  SetEdit(Ed2, v2, f2);
  // A non-empty checkCaption swaps Ed2 for the check box.
  Ed2->setVisible(!Check_);
  CB2->setVisible(Check_);
  CB2->setText(Q(checkCaption));
  // The second value becomes the box state: 1 checks it, 0.4 leaves it clear.
  CB2->setChecked(v2 >= 0.5);
  setWindowTitle(Q(prompt));
  Ed1->selectAll();
  Ed1->setFocus();
}

bool TAsk2f::TryAccept() {
  const std::optional<double> a = EditValue(Ed1, Fields_[0]);
  // In check mode the second value is always 1.0 or 0.0, so only Ed1 can fail.
  const std::optional<double> b =
      Check_ ? std::optional<double>(CB2->isChecked() ? 1.0 : 0.0) : EditValue(Ed2, Fields_[1]);
  if (!a || !b) {
    (a ? Ed2 : Ed1)->setStyleSheet(kInvalidStyle);
    if (Report) Report(false, "OrluFV", Tr("Incorrect value"));
    return false;
  }
  Values_[0] = *a;
  Values_[1] = *b;
  Memory_.Remember(Prompt_, {*a, *b});
  accept();
  return true;
}

int32_t TAsk2f::IntValue1() const { return Rounded(Values_[0]); }
int32_t TAsk2f::IntValue2() const { return Rounded(Values_[1]); }

// ============================================================================ TAskManyf

TAskManyf::TAskManyf(QWidget* parent) : TAskDialog(parent) {
  setObjectName("AskManyf");
  auto* form = new QFormLayout;
  // All six rows are built once; Setup hides the rows beyond the current field count.
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(this);
    QLineEdit* e = NumberEdit([this, i] {
      // A hidden row gets a default field, so its lambda never indexes past Fields_.
      return size_t(i) < Fields_.size() ? Fields_[size_t(i)] : TAskField{};
    });
    Labels_.push_back(label);
    Eds.push_back(e);
    form->addRow(label, e);
  }
  LabRot = new QLabel(this);
  CB = new QCheckBox(this);
  CB->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(CB);
  layout->addWidget(LabRot);
  layout->addWidget(Buttons_);
}

void TAskManyf::SetCheck(const std::string& caption, bool checked) {
  CB->setText(Q(caption));
  CB->setChecked(checked);
  CheckShown_ = !caption.empty();
  CB->setVisible(CheckShown_);
}

void TAskManyf::Setup(const std::string& caption, const std::vector<std::string>& labels,
                      std::vector<TAskField> fields, int32_t width, int32_t height,
                      const std::string& note) {
  // Fewer than 2 or more than 6 fields throws before any widget changes.
  if (fields.size() < 2 || fields.size() > 6) throw EOrluError(Tr("Number of fields"));
  if (fields[0].Initial == 0 && fields[1].Initial == 0) {
    // For a 1024 × 768 image the defaults become 511.5 and 383.5.
    fields[0].Initial = (width - 1) / 2.0;
    fields[1].Initial = (height - 1) / 2.0;
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (i < labels.size() && labels[i] == "Angle") {
      fields[i].Increment = 0.5;
      fields[i].Min = -360;
      fields[i].Max = 360;
    }
  Fields_ = std::move(fields);
  for (size_t i = 0; i < Eds.size(); ++i) {
    const bool shown = i < Fields_.size();
    Eds[i]->setVisible(shown);
    Labels_[i]->setVisible(shown);
    if (!shown) continue;
    Labels_[i]->setText(i < labels.size() ? Q(Tr(labels[i])) : QString());
    SetEdit(Eds[i], Fields_[i].Initial, Fields_[i]);
  }
  LabRot->setText(Q(note));
  LabRot->setVisible(!note.empty());
  // Setup always hides the check box, so SetCheck must come after Setup for the box to show.
  CB->hide();
  CheckShown_ = false;
  setWindowTitle(Q(caption));
}

bool TAskManyf::TryAccept() {
  std::optional<std::vector<double>> values = EditValues(Eds, Fields_);
  if (!values) return false;
  Values_ = std::move(*values);
  // A hidden check box always yields false.
  Checked_ = CheckShown_ && CB->isChecked();
  accept();
  return true;
}

// ============================================================================ TAskStr

bool IsCoordinateAnswer(std::string_view text) {
  // At least two characters are required, with a "+" or "-" at position 1 or later: "12 30 +45 00"
  // passes this test, while "-45" followed by no further sign fails.
  if (text.size() < 2 || text.find_first_of("+-", 1) == std::string_view::npos) return false;
  double ra = 0, dec = 0;
  return ParseRaDec(text, true, ra, dec);
}

TAskStr::TAskStr(QWidget* parent) : TAskDialog(parent) {
  setObjectName("AskStr");
  Ed1 = new QLineEdit(this);
  Ed1->setMinimumWidth(260);
  // OK is enabled or disabled live as the text changes.
  connect(Ed1, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Ed1);
  layout->addWidget(Buttons_);
}

void TAskStr::Setup(const std::string& prompt, const std::string& initial, bool remember,
                    bool coordinates) {
  Prompt_ = prompt;
  Coordinates_ = coordinates;
  std::string text = initial;
  if (remember)
    if (auto r = Memory_.Text(prompt)) text = *r;
  Ed1->setText(Q(text));
  setWindowTitle(Q(prompt));
  // setText emits no change signal when the text is unchanged, so OK is refreshed explicitly after
  // Coordinates_ may have changed.
  UpdateOk();
  Ed1->selectAll();
  Ed1->setFocus();
}

bool TAskStr::OkEnabled() const {
  return !Coordinates_ || IsCoordinateAnswer(Ed1->text().toStdString());
}

void TAskStr::UpdateOk() { Buttons_->button(QDialogButtonBox::Ok)->setEnabled(OkEnabled()); }

bool TAskStr::TryAccept() {
  // Checked again so that acceptance, by any route, follows the coordinate rule.
  if (!OkEnabled()) return false;
  Text_ = Ed1->text().toStdString();
  // Text answers are remembered with an empty value list.
  Memory_.Remember(Prompt_, {}, Text_);
  accept();
  return true;
}

// ============================================================================ TAskParams

TAskParams::TAskParams(QWidget* parent) : TAskDialog(parent) { setObjectName("AskParams"); }

bool TAskParams::AskFindStars(TFindStarsParams& params, const TPreviousStarsButton& previous,
                              bool& keepPrevious) {
  // Using the parent as owner lets AskFindStarsDialog and AskAlignDialog reuse the dialog they
  // made under it.
  return AskFindStarsDialog(parentWidget() ? parentWidget() : this, params, previous,
                            keepPrevious, Report);
}

bool TAskParams::AskAlign(TAlignSettings& settings, TAstroDocument* doc) {
  return AskAlignDialog(parentWidget() ? parentWidget() : this, settings, doc);
}

bool TAskParams::Ask(const TParamDialog& dialog, std::vector<double>& values, std::string& text) {
  // Rebuilt for every dialog: the fields differ from step to step.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  delete layout();
  // A fresh button box replaces the deleted one and must be connected again.
  Buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(Buttons_, &QDialogButtonBox::accepted, this, [this] { TryAccept(); });
  connect(Buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  // Replacing Rows_ drops the old row object, whose edits were deleted above.
  Rows_ = std::make_unique<TParamRows>(this, form, dialog, values);
  // Eds exposes the same edits as Rows_ to code outside the dialog.
  Eds = Rows_->Eds;
  TextEdit = nullptr;
  if (dialog.HasText) {
    TextEdit = new QLineEdit(Q(text), this);
    form->addRow(TrQ("Text"), TextEdit);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Buttons_);
  setWindowTitle(Q(dialog.Caption));
  // values and text are written only on acceptance and left untouched on Cancel.
  if (!Execute()) return false;
  values = Values_;
  if (dialog.HasText) text = Text_;
  return true;
}

bool TAskParams::TryAccept() {
  // Refuses when Ask has not yet built any rows.
  if (!Rows_) return false;
  std::optional<std::vector<double>> values = EditValues(Rows_->Eds, Rows_->Fields);
  if (!values) return false;
  Values_ = std::move(*values);
  // Without a text edit, the stored text is empty.
  Text_ = TextEdit ? TextEdit->text().toStdString() : std::string();
  accept();
  return true;
}

}  // namespace orlu
