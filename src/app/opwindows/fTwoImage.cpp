#include "opwindows/fTwoImage.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/ImaFilter.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

}  // namespace

TTwoImageWindow* TTwoImageWindow::OpenWith(
    TQVMaster& master, TAstroDocument* doc, const char* caption,
    const std::function<TTwoImageWindow*(TAstroDocument& doc, TAstroDocument& second)>& make) {
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  TAstroDocument* second = master.Images->ChooseSecond(doc, Tr(caption));
  if (!second || second == doc) return nullptr;
  TTwoImageWindow* w = make(*doc, *second);
  if (!w->Document()) {
    delete w;
    return nullptr;
  }
  w->Slot_ = w;
  w->show();
  return w;
}

TTwoImageWindow::TTwoImageWindow(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second,
                                 const char* caption, const char* objectName,
                                 QPointer<QWidget>& slot)
    : QWidget(&master.Main(), Qt::Tool),
      M_(master),
      Caption_(caption),
      Slot_(slot),
      Ctx_(master.Context()),
      Second_(&second) {
  setAttribute(Qt::WA_DeleteOnClose, true);
  setObjectName(objectName);
  setWindowTitle(TrQ(caption));
  try {
    Live_ = BeginLive(doc, Ctx_);
  } catch (const std::exception& e) {
    M_.Error(Tr(Caption_), e.what());
  }
  if (!Document()) {
    Second_ = nullptr;
    return;
  }
  Observed_ = Document();
  Observed_->Attach(this);
  Second_->Attach(this);
}

TTwoImageWindow::~TTwoImageWindow() { Finish(false); }

QLabel* TTwoImageWindow::TitleLabel(const TAstroDocument& doc, const char* name) {
  const QString title = QString::fromStdString(doc.Title());
  auto* l = new QLabel(title.left(17), this);
  l->setToolTip(title);
  l->setObjectName(name);
  return l;
}

QLayout* TTwoImageWindow::ButtonRow(bool realtime, std::string_view helpPage) {
  auto* buttons = new QHBoxLayout;
  Realtime_ = new QCheckBox(TrQ("Realtime"), this);
  Realtime_->setObjectName("Realtime");
  Realtime_->setChecked(realtime);
  buttons->addWidget(Realtime_);
  auto* preview = new QPushButton(TrQ("Preview"), this);
  preview->setObjectName("Preview");
  connect(preview, &QPushButton::clicked, this, [this] { PreviewClick(); });
  auto* compare = new QPushButton(TrQ("Compare"), this);
  compare->setObjectName("Compare");
  // The image as it was, shown until the next preview.
  connect(compare, &QPushButton::clicked, this, [this] {
    if (TAstroDocument* d = Document()) d->Compare();
  });
  auto* ok = new QPushButton(TrQ("OK"), this);
  ok->setObjectName("OK");
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  auto* cancel = new QPushButton(TrQ("Cancel"), this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &TTwoImageWindow::CancelClick);
  auto* help = new QPushButton(TrQ("Help"), this);
  help->setObjectName("Help");
  const std::string page(helpPage);
  connect(help, &QPushButton::clicked, this, [this, page] { M_.Main().ShowHelp(page); });
  for (QPushButton* b : {preview, compare, ok, cancel, help}) buttons->addWidget(b);
  return buttons;
}

bool TTwoImageWindow::Realtime() const { return Realtime_ && Realtime_->isChecked(); }

void TTwoImageWindow::Changed() {
  if (!Updating_ && Realtime()) PreviewClick();
}

bool TTwoImageWindow::PreviewClick() {
  if (!Live_ || !Second_) return false;
  TIPFilter step = StepOf();
  step.TextParam = Second_->Title();
  bool ok = false;
  try {
    ok = Live_->Preview(step);
  } catch (const std::exception& e) {
    M_.Error(Tr(Caption_), e.what());
    return false;
  }
  if (TAstroDocument* doc = Document()) M_.Refresh(*doc);
  return ok;
}

bool TTwoImageWindow::OkClick() {
  if (!Live_ || !Second_) return false;
  TAstroDocument* doc = Document();
  TIPFilter step = StepOf();
  step.TextParam = Second_->Title();
  bool ok = false;
  try {
    ok = Live_->Commit(step);
  } catch (const std::exception& e) {
    M_.Error(Tr(Caption_), e.what());
    return false;
  }
  if (!ok) return false;
  Remember();
  Live_.reset();
  if (doc) M_.Refresh(*doc);
  close();
  return true;
}

void TTwoImageWindow::CancelClick() {
  Finish(true);
  close();
}

void TTwoImageWindow::Finish(bool refresh) {
  if (Slot_ == this) Slot_ = nullptr;
  TAstroDocument* doc = Document();
  if (Live_) {
    try {
      Live_->CancelLive();
    } catch (const std::exception&) {
    }
    Live_.reset();
  }
  if (refresh && doc) M_.Refresh(*doc);
  if (Observed_) {
    Observed_->Detach(this);
    Observed_ = nullptr;
  }
  if (Second_) {
    Second_->Detach(this);
    Second_ = nullptr;
  }
}

void TTwoImageWindow::closeEvent(QCloseEvent* e) {
  Finish(true);
  QWidget::closeEvent(e);
}

void TTwoImageWindow::DocumentChanged(TAstroDocument&, TDocumentEvent) {}

void TTwoImageWindow::DocumentClosing(TAstroDocument& doc) {
  if (&doc == Second_) {
    // The step needs both images: the image is given back as it was.
    Second_ = nullptr;
    Finish(true);
    close();
    return;
  }
  if (&doc != Observed_) return;
  Observed_ = nullptr;
  if (Live_) {
    Live_->DocumentGone();
    Live_.reset();
  }
  close();
}

}  // namespace orlu
