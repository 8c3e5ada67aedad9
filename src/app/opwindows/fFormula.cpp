/*
 * Builds the "Formula" live window: a caption row with arrows over the stored formula list, a
 * fixed-pitch text box, a label that shows the text split by colour plane, and Preview, OK and
 * Cancel buttons. Open refuses when no document resolves or another live filter is open, and
 * ShowBegun keeps the window only if its live filter began, recording it in gFormula for Current.
 * Each edit re-splits the text into the label, and the arrows step List_ and reload the editor.
 * Preview and OK both wrap the editor text in an ocFormula TIPFilter. OK commits it, stores the
 * text in the list's slot, ends the live filter and closes.
 */
#include "opwindows/fFormula.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "formula/uFormulaText.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

// Tr yields a std::string, so this converts it for the Qt widgets.
QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// A QPointer turns null by itself when the window is deleted, so Current cannot hand out a deleted
// window; Ending also clears it early.
QPointer<TFormFormula> gFormula;

}  // namespace

// All widgets are parented to owner, so Qt deletes them with it, and the returned pointers stay
// valid while owner lives. The caller connects the arrows and the text itself.
TFormulaEditorParts AddFormulaEditor(QWidget* owner, QVBoxLayout* lay, const QString& caption) {
  TFormulaEditorParts parts;
  auto* row = new QHBoxLayout;
  parts.Previous = new QToolButton(owner);
  parts.Previous->setObjectName("Previous");
  parts.Previous->setArrowType(Qt::LeftArrow);
  parts.Next = new QToolButton(owner);
  parts.Next->setObjectName("Next");
  parts.Next->setArrowType(Qt::RightArrow);
  row->addWidget(new QLabel(caption, owner));
  row->addStretch(1);
  row->addWidget(parts.Previous);
  row->addWidget(parts.Next);
  lay->addLayout(row);
  parts.Text = new QPlainTextEdit(owner);
  parts.Text->setObjectName("FormulaText");
  parts.Text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lay->addWidget(parts.Text);
  return parts;
}

TFormFormula* TFormFormula::Current() { return gFormula.data(); }

TFormFormula* TFormFormula::Open(TQVMaster& master, TAstroDocument* doc) {
  // Both checks run before any window is constructed, so a refusal creates nothing.
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  return ShowBegun(new TFormFormula(master, *doc), gFormula);
}

TFormFormula::TFormFormula(TQVMaster& master, TAstroDocument& doc)
    : TLiveWindow(master), List_(Options().Formula) {
  setObjectName("FormFormula");
  // When BeginOn fails the widgets are never built and Text_ stays null. Document() then returns
  // nullptr, so ShowBegun deletes this window before anything touches Text_.
  if (!BeginOn(doc, Tr("Formula"))) return;

  auto* lay = new QVBoxLayout(this);
  const TFormulaEditorParts head = AddFormulaEditor(this, lay, TrQ("red : green : blue"));
  Text_ = head.Text;
  Split_ = new QLabel(this);
  Split_->setObjectName("Split");
  Split_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lay->addWidget(Split_);
  auto* buttons = new QHBoxLayout;
  // Preview and OK have no slot pointer because PreviewClick and OkClick return bool and do not
  // fit void (TFormFormula::*)(), so the branches below wrap them in lambdas instead.
  for (const auto& [name, slot] :
       {std::pair<const char*, void (TFormFormula::*)()>{"Preview", nullptr}, {"OK", nullptr},
        {"Cancel", &TFormFormula::CancelClick}}) {
    auto* b = new QPushButton(TrQ(name), this);
    b->setObjectName(name);
    buttons->addWidget(b);
    if (slot) connect(b, &QPushButton::clicked, this, slot);
    else if (std::string(name) == "Preview") connect(b, &QPushButton::clicked, this, [this] { PreviewClick(); });
    else connect(b, &QPushButton::clicked, this, [this] { OkClick(); });
  }
  lay->addLayout(buttons);
  connect(head.Previous, &QToolButton::clicked, this, &TFormFormula::PreviousClick);
  connect(head.Next, &QToolButton::clicked, this, &TFormFormula::NextClick);
  // Every keystroke re-splits the text for the label, but only the buttons touch the image.
  connect(Text_, &QPlainTextEdit::textChanged, this, &TFormFormula::ShowSplit);
  // Loads the current slot's text into the editor, so the window opens on the stored formula.
  ShowSlot();
}

TFormFormula::~TFormFormula() { Ending(); }

void TFormFormula::Ending() {
  if (gFormula == this) gFormula = nullptr;
}

void TFormFormula::ShowSlot() {
  Text_->setPlainText(QString::fromStdString(FormulaForEditor(List_.Text())));
  // Slot() counts from zero and the title from one, so slot 0 shows as "Formula [1]".
  setWindowTitle(QString::fromStdString(Tr("Formula") + " [" + std::to_string(List_.Slot() + 1) + "]"));
  ShowSplit();
}

void TFormFormula::ShowSplit() {
  const TColourFormulas f = SplitColourFormula(Text());
  auto line = [](const char* plane, const std::string& formula) {
    return QString::fromStdString(Tr(plane) + " = " + std::string(Trim(formula)));
  };
  const TAstroDocument* doc = Document();
  // A grey image uses only the green part of the split, so only that part is shown, labelled
  // "grey". With no document the three planes are shown.
  if (doc && !doc->Image().IsColour())
    Split_->setText(line("grey", f.Green));
  else
    Split_->setText(line("red", f.Red) + "\n" + line("green", f.Green) + "\n" + line("blue", f.Blue));
}

std::string TFormFormula::Text() const {
  // The editor's form is passed through FormulaFromEditor, just as ShowSlot passed the stored text
  // through FormulaForEditor.
  return FormulaFromEditor(Text_->toPlainText().toStdString());
}

void TFormFormula::PreviousClick() {
  // Replaces the editor text with the slot's stored formula, so unsaved edits are lost.
  List_.Step(-1);
  ShowSlot();
}

void TFormFormula::NextClick() {
  List_.Step(1);
  ShowSlot();
}

bool TFormFormula::PreviewClick() {
  // Live_ is reset after a commit or when the document closes, so a late click does nothing.
  if (!Live_) return false;
  TIPFilter step(ocFormula);
  step.TextParam = Text();
  bool ok = false;
  try {
    ok = Live_->Preview(step);
  } catch (const std::exception& e) {
    M_.Error(Tr("Formula"), e.what());
    Text_->setFocus();
    return false;
  }
  // The view is refreshed even when Preview returned false; the result is passed on unchanged.
  if (TAstroDocument* doc = Document()) M_.Refresh(*doc);
  return ok;
}

bool TFormFormula::OkClick() {
  if (!Live_) return false;
  // Taken before Commit, because Committed resets Live_ and Document() then returns nullptr.
  TAstroDocument* doc = Document();
  TIPFilter step(ocFormula);
  step.TextParam = Text();
  bool ok = false;
  try {
    ok = Live_->Commit(step);
  } catch (const std::exception& e) {
    M_.Error(Tr("Formula"), e.what());
    Text_->setFocus();
    return false;
  }
  // A refused commit leaves the window open and stores nothing in the list.
  if (!ok) return false;
  List_.Store(step.TextParam);
  // Must run before close(): closeEvent calls Finish, which now finds no live filter to cancel and
  // so leaves the committed image in place.
  Committed();
  if (doc) M_.Refresh(*doc);
  close();
  return true;
}

}  // namespace orlu
