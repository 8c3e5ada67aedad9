/*
 * Runs the Flip command: a modal dialog picks the sides and the targets, then the flip runs as a
 * command step on the document. FlipAsked reuses one dialog, found by object name under the main
 * window, and seeds it through Setup from a process-wide last choice. After acceptance it copies
 * back only the targets the document offered. The OK button follows FlipOkEnabled on every toggle,
 * and Choice drops disabled boxes, so a check left on a missing target never reaches FlipStep.
 * Execute lets a test hook stand in for the modal loop.
 */
#include "dialogs/fFlip.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "document/uAstroDoc.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// The last choice, offered again (targets the next document lacks stay unchecked there).
TFlipChoice& LastChoice() {
  // A function-local static, so one choice for the whole process is built on first use and shared
  // by every document.
  static TFlipChoice c;
  return c;
}

}  // namespace

TFormFlip::TFormFlip(QWidget* parent) : QDialog(parent) {
  // FlipAsked looks the dialog up by this name. If the name changes, a new dialog is built on
  // every call.
  setObjectName("FormFlip");
  setWindowTitle(TrQ("Flip"));
  setModal(true);
  auto* sides = new QGroupBox(this);
  auto* sl = new QVBoxLayout(sides);
  Horizontal = new QCheckBox(TrQ("Horizontal"), sides);
  Vertical = new QCheckBox(TrQ("Vertical"), sides);
  sl->addWidget(Horizontal);
  sl->addWidget(Vertical);
  auto* targets = new QGroupBox(this);
  auto* tl = new QVBoxLayout(targets);
  Image = new QCheckBox(TrQ("Image"), targets);
  Mask = new QCheckBox(TrQ("Mask"), targets);
  Astrometry = new QCheckBox(TrQ("Astrometry"), targets);
  Stars = new QCheckBox(TrQ("Stars"), targets);
  for (QCheckBox* b : {Image, Mask, Astrometry, Stars}) tl->addWidget(b);
  Buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons_->button(QDialogButtonBox::Ok)->setText(TrQ("OK"));
  Buttons_->button(QDialogButtonBox::Cancel)->setText(TrQ("Cancel"));
  // The check repeats UpdateOk's rule, so an accepted signal with a choice that fails it leaves
  // the dialog open.
  connect(Buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (OkEnabled()) accept();
  });
  connect(Buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Every toggle recomputes the OK state from the whole choice, not just from the box that
  // changed.
  for (QCheckBox* b : {Horizontal, Vertical, Image, Mask, Astrometry, Stars})
    connect(b, &QCheckBox::toggled, this, [this] { UpdateOk(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sides);
  layout->addWidget(targets);
  layout->addWidget(Buttons_);
}

void TFormFlip::Setup(const TFlipChoice& wanted, const TFlipTargets& offered) {
  // FlipChoiceFor merges the remembered wish with what the document offers. The boxes show its
  // result, and the targets the document lacks are then disabled, so Choice ignores them.
  const TFlipChoice c = FlipChoiceFor(wanted, offered);
  Horizontal->setChecked(c.Horizontal);
  Vertical->setChecked(c.Vertical);
  Image->setChecked(c.Image);
  Mask->setChecked(c.Mask);
  Astrometry->setChecked(c.Astrometry);
  Stars->setChecked(c.Stars);
  Mask->setEnabled(offered.Mask);
  Astrometry->setEnabled(offered.Astrometry);
  Stars->setEnabled(offered.Stars);
  // The setChecked calls emit toggled only when a state changes, so this call sets OK even when
  // every box already matched.
  UpdateOk();
}

TFlipChoice TFormFlip::Choice() const {
  TFlipChoice c;
  c.Horizontal = Horizontal->isChecked();
  c.Vertical = Vertical->isChecked();
  c.Image = Image->isChecked();
  // A disabled box never counts, whatever it shows.
  c.Mask = Mask->isEnabled() && Mask->isChecked();
  c.Astrometry = Astrometry->isEnabled() && Astrometry->isChecked();
  c.Stars = Stars->isEnabled() && Stars->isChecked();
  return c;
}

bool TFormFlip::OkEnabled() const { return FlipOkEnabled(Choice()); }

void TFormFlip::UpdateOk() { Buttons_->button(QDialogButtonBox::Ok)->setEnabled(OkEnabled()); }

bool TFormFlip::Execute() {
  // A set hook decides acceptance in place of exec, so tests drive the dialog without a modal
  // loop.
  if (Hook) return Hook(*this);
  return exec() == QDialog::Accepted;
}

void FlipAsked(TQVMaster& m, TAstroDocument* doc) {
  // doc is dereferenced below, so this gate is what keeps an unresolved document out. The command
  // also does nothing while a live filter is open or when ocFlip is not registered.
  if (!m.ResolveDocument(doc) || m.LiveFilterOpen() || !m.Registered(ocFlip)) return;
  auto* dialog = m.Main().findChild<TFormFlip*>("FormFlip");
  if (!dialog) dialog = new TFormFlip(&m.Main());
  dialog->Setup(LastChoice(), FlipTargets(*doc));
  // OkEnabled is checked again because a hook can return true for a choice that fails the rule.
  if (!dialog->Execute() || !dialog->OkEnabled()) return;
  const TFlipChoice c = dialog->Choice();
  // Unchecked because this document lacks them, not because the user said so.
  const TFlipTargets offered = FlipTargets(*doc);
  // Sides and Image always update. For a document without a mask, the remembered Mask keeps its
  // earlier answer, and the next document that has one is offered that answer.
  TFlipChoice& last = LastChoice();
  last.Horizontal = c.Horizontal, last.Vertical = c.Vertical, last.Image = c.Image;
  if (offered.Mask) last.Mask = c.Mask;
  if (offered.Astrometry) last.Astrometry = c.Astrometry;
  if (offered.Stars) last.Stars = c.Stars;
  TIPFilter step = FlipStep(c);
  // The busy state covers only the step itself; the dialog ran without it.
  m.SetBusy(true);
  const TFilterResult r = RunCommandStep(*doc, step, m.Context());
  m.SetBusy(false);
  // Only a finished step that returned a document refreshes the view; any other status leaves the
  // display as it was.
  if (r.Status == TFilterStatus::Done && r.Document) m.Refresh(*r.Document);
}

void AddFlipCommand(TQVMaster& m) {
  QAction* a = m.AddCommand(TMenuId::Image, QString::fromStdString(Tr("Flip") + " ..."),
                            [&m] { FlipAsked(m, nullptr); });
  // A fixed object name makes the action findable by name.
  a->setObjectName("FlipBoth1");
}

}  // namespace orlu
