/*
 * Builds the mask formula dialog: a formula text box with slot arrows, two mask-display check
 * boxes, and Preview, OK, Cancel and Help. The formula state lives in Session_; the dialog is made
 * once, and each Open binds it to a document and copies that document's mask. Preview and OK
 * compute through the session, and Cancel restores the mask. Doc_ being non-null marks an open
 * session; accept and reject clear it, which Finished reports. While the dialog is open the check
 * boxes change the shared mask display mode, and closing puts back the mode saved at Open.
 */
#include "opwindows/fMaskFormula.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "formula/uFormulaText.h"
#include "image/ImaColor.h"
#include "logic/ViewRender.h"
#include "logic/uHelp.h"
#include "opwindows/fFormula.h"
#include "opwindows/fOpWindow.h"
#include "shell/fMain.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

}  // namespace

TFormMaskFormula::TFormMaskFormula(QWidget* parent, TOpWindow& owner)
    : QDialog(parent), Owner_(owner), Session_(Options().MaskFormula) {
  setObjectName("FormMaskFormula");
  auto* lay = new QVBoxLayout(this);
  // AddFormulaEditor supplies the text box and the slot arrows, labelled "m =".
  const TFormulaEditorParts head = AddFormulaEditor(this, lay, "m =");
  Text_ = head.Text;
  auto* shows = new QHBoxLayout;
  Layer_ = new QCheckBox(TrQ("Show layer"), this);
  Layer_->setObjectName("ShowLayer");
  Transparency_ = new QCheckBox(TrQ("Show transparency"), this);
  Transparency_->setObjectName("ShowTransparency");
  shows->addWidget(Layer_);
  shows->addWidget(Transparency_);
  shows->addStretch(1);
  lay->addLayout(shows);
  auto* box = new QDialogButtonBox(this);
  QPushButton* preview = box->addButton(TrQ("Preview"), QDialogButtonBox::ActionRole);
  preview->setObjectName("Preview");
  QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
  ok->setText(TrQ("OK"));
  ok->setObjectName("OK");
  QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
  cancel->setText(TrQ("Cancel"));
  cancel->setObjectName("Cancel");
  QPushButton* help = box->addButton(QDialogButtonBox::Help);
  help->setText(TrQ("Help"));
  help->setObjectName("Help");
  lay->addWidget(box);
  connect(help, &QPushButton::clicked, this, [this] {
    // Help is shown only when the owner has a main window.
    if (Owner_.Main()) Owner_.Main()->ShowHelp(kHelpMaskFormulaPage);
  });
  connect(Layer_, &QCheckBox::toggled, this, [this](bool on) {
    // Unchecking one box falls back to the other box's state, else to Outline; turning Layer off
    // while Transparency is checked gives Transparency.
    SetDisplay(on ? TMaskDisplay::Layer
                  : Transparency_->isChecked() ? TMaskDisplay::Transparency
                                               : TMaskDisplay::Outline);
  });
  connect(Transparency_, &QCheckBox::toggled, this, [this](bool on) {
    SetDisplay(on ? TMaskDisplay::Transparency
                  : Layer_->isChecked() ? TMaskDisplay::Layer : TMaskDisplay::Outline);
  });
  connect(head.Previous, &QToolButton::clicked, this, &TFormMaskFormula::PreviousClick);
  connect(head.Next, &QToolButton::clicked, this, &TFormMaskFormula::NextClick);
  connect(preview, &QPushButton::clicked, this, &TFormMaskFormula::PreviewClick);
  connect(box, &QDialogButtonBox::accepted, this, &TFormMaskFormula::accept);
  connect(box, &QDialogButtonBox::rejected, this, &TFormMaskFormula::reject);
  ShowSlot();
}

void TFormMaskFormula::ShowSlot() {
  // FormulaForEditor turns the stored text into editor form; TakeText does the reverse.
  Text_->setPlainText(QString::fromStdString(FormulaForEditor(Session_.Text)));
  setWindowTitle(QString::fromStdString(Session_.Caption()));
}

void TFormMaskFormula::TakeText() {
  Session_.Text = FormulaFromEditor(Text_->toPlainText().toStdString());
}

void TFormMaskFormula::SetDisplay(TMaskDisplay mode) {
  // The two views exclude each other.
  const QSignalBlocker a(Layer_), b(Transparency_);
  Layer_->setChecked(mode == TMaskDisplay::Layer);
  Transparency_->setChecked(mode == TMaskDisplay::Transparency);
  // Views are redrawn only when the mode really changes.
  if (MaskDisplayMode() == mode) return;
  MaskDisplayMode() = mode;
  Redraw();
}

void TFormMaskFormula::RestoreDisplay() {
  SetDisplay(DisplayAtOpening_);
}

bool TFormMaskFormula::Open(TAstroDocument& doc) {
  Doc_ = &doc;
  // Saved here so that either way of closing can restore it.
  DisplayAtOpening_ = MaskDisplayMode();
  {
    // The boxes are synced without calling SetDisplay, so opening does not change the mode.
    const QSignalBlocker a(Layer_), b(Transparency_);
    Layer_->setChecked(DisplayAtOpening_ == TMaskDisplay::Layer);
    Transparency_->setChecked(DisplayAtOpening_ == TMaskDisplay::Transparency);
  }
  // When the copy fails, Doc_ is cleared so Finished is true and neither accept nor reject touches
  // the document.
  if (!Session_.Open(doc.Image(), 0)) {
    Owner_.Error(Tr("Formula"), Tr("Out of memory"));
    Doc_ = nullptr;
    return false;
  }
  Text_->setFocus();
  return true;
}

void TFormMaskFormula::PreviousClick() {
  // The box is replaced by the new slot's text; text typed since is not taken first.
  Session_.StepSlot(-1);
  ShowSlot();
}

void TFormMaskFormula::NextClick() {
  Session_.StepSlot(1);
  ShowSlot();
}

void TFormMaskFormula::Redraw() {
  if (Doc_) Doc_->RefreshViews();
}

bool TFormMaskFormula::Report(const std::string& word) {
  // An empty word means success; the two known words get messages, and any other non-empty word
  // only returns false and focuses the text.
  if (word == kFormulaSyntax) Owner_.Error(Tr("Formula"), Tr("Syntax error"));
  else if (word == kFormulaMath) Owner_.Error(Tr("Formula"), Tr("Math error"));
  if (!word.empty()) Text_->setFocus();
  return word.empty();
}

bool TFormMaskFormula::PreviewClick() {
  if (!Doc_) return false;
  TakeText();
  std::string word;
  try {
    // Views are redrawn on both paths, whatever mask the session left.
    word = Session_.Preview(Doc_->Image());
  } catch (const std::exception& e) {
    Redraw();
    Owner_.Error(Tr("Formula"), e.what());
    return false;
  }
  Redraw();
  return Report(word);
}

void TFormMaskFormula::accept() {
  if (!Doc_) {
    QDialog::reject();
    return;
  }
  TakeText();
  std::string word;
  bool ok = false;
  try {
    // Ok fills word with the failure keyword, which Report turns into a message.
    ok = Session_.Ok(Doc_->Image(), &word);
  } catch (const std::exception& e) {
    Redraw();
    Owner_.Error(Tr("Formula"), e.what());
    return;
  }
  Redraw();
  if (!ok) {
    Report(word);
    return;  // nothing stored; the dialog stays open
  }
  // The display is restored before Doc_ is cleared so its Redraw still reaches the document.
  RestoreDisplay();
  Doc_ = nullptr;
  QDialog::accept();
}

void TFormMaskFormula::reject() {
  // A reject with no open session only closes the dialog.
  if (Doc_) {
    Session_.Cancel(Doc_->Image());
    RestoreDisplay();
    Redraw();
    Doc_ = nullptr;
  }
  QDialog::reject();
}

}  // namespace orlu
