/*
 * Runs a live filter that combines one document with a second chosen image. OpenWith resolves the
 * first document and refuses while another live filter is open. It asks for a second, different
 * image, builds the window through the factory, and deletes it again if the live filter was
 * refused. The constructor starts the filter on the first document and watches the second as an
 * observer. Preview and OK take the step from StepOf with the second image's title in TextParam.
 * Closing the second image cancels the window, and Ending clears the "current" slot and detaches
 * from the second image.
 */
#include "opwindows/fTwoImage.h"

#include <QCheckBox>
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
  // A null Document() means BeginOn refused in the constructor; the window is deleted before it is
  // ever shown.
  if (!w->Document()) {
    delete w;
    return nullptr;
  }
  // The slot is set only after success, so a refused window never becomes current.
  w->Slot_ = w;
  w->show();
  return w;
}

TTwoImageWindow::TTwoImageWindow(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second,
                                 const char* caption, const char* objectName,
                                 QPointer<QWidget>& slot)
    : TLiveWindow(master), Caption_(caption), Slot_(slot) {
  setObjectName(objectName);
  setWindowTitle(TrQ(caption));
  // On refusal Second_ stays nullptr and nothing is attached, so Preview and OK return false.
  if (!BeginOn(doc, Tr(Caption_))) return;
  Second_ = &second;
  Second_->Attach(this);
}

TTwoImageWindow::~TTwoImageWindow() { Ending(); }

void TTwoImageWindow::Ending() {
  // Cleared only while it still names this window, so a newer window that took the slot keeps it.
  if (Slot_ == this) Slot_ = nullptr;
  if (Second_) {
    Second_->Detach(this);
    Second_ = nullptr;
  }
}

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
  // Subclasses set Updating_ while filling fields from code, so those changes do not trigger a
  // preview.
  if (!Updating_ && Realtime()) PreviewClick();
}

bool TTwoImageWindow::PreviewClick() {
  if (!Live_ || !Second_) return false;
  TIPFilter step = StepOf();
  // The second image is passed to the step by its title.
  step.TextParam = Second_->Title();
  return ShowPreview(Tr(Caption_), [&] { return Live_->Preview(step); });
}

bool TTwoImageWindow::OkClick() {
  if (!Live_ || !Second_) return false;
  TIPFilter step = StepOf();
  step.TextParam = Second_->Title();
  // Remember runs only when the commit succeeds.
  return CommitAndClose(std::move(step), Tr(Caption_), [this] { Remember(); });
}

void TTwoImageWindow::DocumentClosing(TAstroDocument& doc) {
  if (&doc == Second_) {
    // The step needs both images: the image is given back as it was.
    Second_ = nullptr;
    CancelClick();
    return;
  }
  TLiveWindow::DocumentClosing(doc);
}

}  // namespace orlu
