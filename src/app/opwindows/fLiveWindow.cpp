/*
 * Base class for windows with a live preview. The constructor makes a tool window over the main
 * window that deletes itself when closed. BeginOn opens the live filter and observes its document.
 * CompareClick sets the preview aside in Shown_ and shows the undo copy, and EndCompare puts the
 * preview back. Cancel and closeEvent run Ending and then Finish(true), which cancels the live
 * filter unless Committed already reset it. The destructor runs Finish(false), and DocumentClosing
 * drops everything without restoring.
 */
#include "opwindows/fLiveWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>

#include "base/Translate.h"

#include "commands/QVMaster.h"
#include "image/ImaColor.h"
#include "shell/fMain.h"

namespace orlu {

TLiveWindow::TLiveWindow(TQVMaster& master)
    : QWidget(&master.Main(), Qt::Tool), M_(master), Ctx_(master.Context()) {
  setAttribute(Qt::WA_DeleteOnClose, true);
}

TLiveWindow::~TLiveWindow() { Finish(false); }

bool TLiveWindow::BeginOn(TAstroDocument& doc, const std::string& caption) {
  try {
    // A throw leaves Live_ null, so the Document() check below returns false.
    Live_ = BeginLive(doc, Ctx_);
  } catch (const std::exception& e) {
    M_.Error(caption, e.what());
  }
  if (!Document()) return false;
  Observed_ = Document();
  // Observed_ is kept separately because Document() turns null once Live_ is reset, yet Detach is
  // still needed.
  Observed_->Attach(this);
  return true;
}

bool TLiveWindow::ShowPreview(const std::string& caption, const std::function<bool()>& preview) {
  bool ok = false;
  try {
    ok = preview();
  } catch (const std::exception& e) {
    M_.Error(caption, e.what());
    return false;
  }
  if (TAstroDocument* doc = Document()) M_.Refresh(*doc);
  return ok;
}

void TLiveWindow::CompareClick() {
  TAstroDocument* doc = Document();
  if (doc && doc->CanUndo()) {
    if (Shown_) {
      EndCompare();
    } else {
      // Shown_ is taken from the current image, the preview, before the undo copy's pixels
      // overwrite it; EndCompare copies Shown_ back.
      Shown_ = doc->Image().NewLike(true, false);
      doc->UndoImage().CopyPixels(doc->Image());
      M_.Refresh(*doc);
    }
  }
  // Synced in every case, so a press without a document or undo copy leaves the button unchecked.
  if (Compare_) Compare_->setChecked(Comparing());
}

QPushButton* TLiveWindow::NewCompareButton() {
  Compare_ = new QPushButton(QString::fromStdString(Tr("Compare")), this);
  Compare_->setObjectName("Compare");
  Compare_->setCheckable(true);
  connect(Compare_, &QPushButton::clicked, this, &TLiveWindow::CompareClick);
  return Compare_;
}

QHBoxLayout* TLiveWindow::CompareOkCancelRow(std::initializer_list<QWidget*> leading,
                                             const std::function<void()>& ok) {
  auto* row = new QHBoxLayout;
  for (QWidget* w : leading) row->addWidget(w);
  row->addWidget(NewCompareButton());
  row->addStretch(1);
  auto* okButton = new QPushButton(QString::fromStdString(Tr("OK")), this);
  okButton->setObjectName("OK");
  connect(okButton, &QPushButton::clicked, this, [ok] { ok(); });
  auto* cancel = new QPushButton(QString::fromStdString(Tr("Cancel")), this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &TLiveWindow::CancelClick);
  row->addWidget(okButton);
  row->addWidget(cancel);
  return row;
}

void TLiveWindow::EndCompare() {
  if (!Shown_) return;
  if (TAstroDocument* doc = Document()) {
    Shown_->CopyPixels(doc->Image());
    M_.Refresh(*doc);
  }
  Shown_.reset();
  if (Compare_) Compare_->setChecked(false);
}

void TLiveWindow::Committed() {
  // With Live_ reset, a later Finish skips CancelLive, so the committed image stays.
  Shown_.reset();
  Live_.reset();
}

bool TLiveWindow::CommitAndClose(TIPFilter step, const std::string& caption,
                                 const std::function<void()>& kept) {
  if (!Live_) return false;
  // Puts the preview back first, so the commit does not act on the undo copy shown by Compare.
  EndCompare();
  // Taken before Committed resets Live_, which would make Document() null.
  TAstroDocument* doc = Document();
  bool ok = false;
  try {
    ok = Live_->Commit(step);
  } catch (const std::exception& e) {
    M_.Error(caption, e.what());
    return false;
  }
  if (!ok) return false;
  // Runs while the fields still exist, before close() deletes the window.
  if (kept) kept();
  Committed();
  if (doc) M_.Refresh(*doc);
  close();
  return true;
}

void TLiveWindow::Finish(bool refresh) {
  TAstroDocument* doc = Document();
  // The undo copy is restored below; what Compare put aside is only the preview.
  Shown_.reset();
  if (Live_) {
    try {
      Live_->CancelLive();
    } catch (const std::exception&) {
    }
    Live_.reset();
  }
  // The destructor passes false and skips the refresh.
  if (refresh && doc) M_.Refresh(*doc);
  if (Observed_) {
    Observed_->Detach(this);
    Observed_ = nullptr;
  }
}

void TLiveWindow::CancelClick() {
  // Ending runs before Finish, so subclasses can still read their fields. The closeEvent that
  // follows close() finds Live_ and Observed_ already cleared.
  Ending();
  Finish(true);
  close();
}

void TLiveWindow::closeEvent(QCloseEvent* e) {
  Ending();
  Finish(true);
  QWidget::closeEvent(e);
}

void TLiveWindow::DocumentChanged(TAstroDocument&, TDocumentEvent) {}

void TLiveWindow::DocumentClosing(TAstroDocument& doc) {
  // Closing of other documents is ignored.
  if (&doc != Observed_) return;
  Observed_ = nullptr;
  Shown_.reset();
  if (Live_) {
    // DocumentGone replaces CancelLive here: the image is going away, so nothing is restored.
    Live_->DocumentGone();
    Live_.reset();
  }
  close();
}

}  // namespace orlu
