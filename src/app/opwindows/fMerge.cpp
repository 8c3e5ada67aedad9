#include "opwindows/fMerge.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/ImaFilter.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

QPointer<TFormMerge> gMerge;

// The choices of the last "OK", for the program run.
TMergeSettings gRemembered;
bool gRealtime = true;
bool gThroughMask = true;

// An image's title cut to 17 characters, the whole title as the hint.
QLabel* TitleLabel(QWidget* parent, const TAstroDocument& doc, const char* name) {
  const QString title = QString::fromStdString(doc.Title());
  auto* l = new QLabel(title.left(17), parent);
  l->setToolTip(title);
  l->setObjectName(name);
  return l;
}

}  // namespace

TFormMerge* TFormMerge::Current() { return gMerge.data(); }

TFormMerge* TFormMerge::Open(TQVMaster& master, TAstroDocument* doc) {
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  TAstroDocument* second = master.Images->ChooseSecond(doc, Tr("Merge"));
  if (!second || second == doc) return nullptr;
  auto* w = new TFormMerge(master, *doc, *second);
  if (!w->Document()) {
    delete w;
    return nullptr;
  }
  gMerge = w;
  w->show();
  return w;
}

TFormMerge::TFormMerge(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second)
    : QWidget(&master.Main(), Qt::Tool), M_(master), Ctx_(master.Context()), Second_(&second) {
  setAttribute(Qt::WA_DeleteOnClose, true);
  setObjectName("FormMerge");
  setWindowTitle(TrQ("Merge"));
  try {
    Live_ = BeginLive(doc, Ctx_);
  } catch (const std::exception& e) {
    M_.Error(Tr("Merge"), e.what());
  }
  if (!Document()) return;
  Observed_ = Document();
  Observed_->Attach(this);
  Second_->Attach(this);

  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const TAstroDocument* docs[2] = {Observed_, Second_};
  for (int32_t image = 0; image < 2; ++image) {
    grid->addWidget(TitleLabel(this, *docs[image], image == 0 ? "Title1" : "Title2"), image, 1);
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t i = 2 * image + k;
      Ops_[size_t(i)] = new QComboBox(this);
      Ops_[size_t(i)]->setObjectName(QString("Operator%1").arg(i + 1));
      for (const char* t : MergeOperatorTexts()) Ops_[size_t(i)]->addItem(t);
      Values_[size_t(i)] = new QDoubleSpinBox(this);
      Values_[size_t(i)]->setObjectName(QString("Value%1").arg(i + 1));
      Values_[size_t(i)]->setRange(-1e9, 1e9);
      Values_[size_t(i)]->setDecimals(4);
      grid->addWidget(Ops_[size_t(i)], image, 2 + 2 * k);
      grid->addWidget(Values_[size_t(i)], image, 3 + 2 * k);
      connect(Ops_[size_t(i)], &QComboBox::activated, this, [this, i] { OperatorChosen(i); });
      connect(Values_[size_t(i)], &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    }
  }
  lay->addLayout(grid);
  auto* opRow = new QHBoxLayout;
  opRow->addWidget(new QLabel(TrQ("Operation"), this));
  Operation_ = new QComboBox(this);
  Operation_->setObjectName("Operation");
  for (int32_t code = ocAddImage; code <= ocAverageImage; ++code)
    Operation_->addItem(QString::fromStdString(Tr(OperationName(code))));
  connect(Operation_, &QComboBox::activated, this, [this] { Changed(); });
  opRow->addWidget(Operation_, 1);
  lay->addLayout(opRow);
  const TAImage& image = Observed_->Image();
  Mask_ = new QCheckBox(TrQ("Mask"), this);
  Mask_->setObjectName("Mask");
  Mask_->setChecked(gThroughMask);
  Mask_->setVisible(image.Mask->HasStorage() && image.Mask->Width == image.Width() &&
                    image.Mask->Height == image.Height());
  connect(Mask_, &QCheckBox::toggled, this, [this] { Changed(); });
  lay->addWidget(Mask_);
  auto* buttons = new QHBoxLayout;
  Realtime_ = new QCheckBox(TrQ("Realtime"), this);
  Realtime_->setObjectName("Realtime");
  Realtime_->setChecked(gRealtime);
  buttons->addWidget(Realtime_);
  auto* preview = new QPushButton(TrQ("Preview"), this);
  preview->setObjectName("Preview");
  connect(preview, &QPushButton::clicked, this, [this] { PreviewClick(); });
  auto* ok = new QPushButton(TrQ("OK"), this);
  ok->setObjectName("OK");
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  auto* compare = new QPushButton(TrQ("Compare"), this);
  compare->setObjectName("Compare");
  // The image as it was, shown until the next preview.
  connect(compare, &QPushButton::clicked, this, [this] {
    if (TAstroDocument* d = Document()) d->Compare();
  });
  auto* cancel = new QPushButton(TrQ("Cancel"), this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &TFormMerge::CancelClick);
  auto* help = new QPushButton(TrQ("Help"), this);
  help->setObjectName("Help");
  connect(help, &QPushButton::clicked, this, [this] { M_.Main().ShowHelp(kHelpMergePage); });
  for (QPushButton* b : {preview, compare, ok, cancel, help}) buttons->addWidget(b);
  lay->addLayout(buttons);
  Updating_ = true;
  SetSettings(gRemembered);
  Updating_ = false;
}

TFormMerge::~TFormMerge() { Finish(false); }

TMergeSettings TFormMerge::Settings() const {
  TMergeSettings s;
  for (size_t i = 0; i < 4; ++i) {
    s.Ops[i] = Ops_[i]->currentIndex() + 1;
    s.Values[i] = Values_[i]->value();
  }
  s.Operation = ocAddImage + Operation_->currentIndex();
  return s;
}

void TFormMerge::SetSettings(const TMergeSettings& s) {
  const bool was = Updating_;
  Updating_ = true;
  for (size_t i = 0; i < 4; ++i) {
    Ops_[i]->setCurrentIndex(std::clamp(s.Ops[i], 1, 4) - 1);
    Values_[i]->setValue(s.Values[i]);
  }
  Operation_->setCurrentIndex(std::clamp(s.Operation - ocAddImage, 0, 7));
  Updating_ = was;
  Changed();
}

void TFormMerge::OperatorChosen(int32_t i) {
  // "+" and "-" start from 0, "x" and "/" from 1: a new operator does nothing at first.
  const bool was = Updating_;
  Updating_ = true;
  Values_[size_t(i)]->setValue(TMergeSettings::NeutralValue(Ops_[size_t(i)]->currentIndex() + 1));
  Updating_ = was;
  Changed();
}

void TFormMerge::Changed() {
  if (!Updating_ && Realtime_ && Realtime_->isChecked()) PreviewClick();
}

TIPFilter TFormMerge::StepOf() const {
  const TMergeSettings s = Settings();
  TIPFilter step(ocMerge);
  for (int32_t i = 0; i < 4; ++i) {
    step.SetParam(1 + 2 * i, s.Ops[size_t(i)]);
    step.SetParam(2 + 2 * i, s.Values[size_t(i)]);
  }
  step.SetParam(9, s.Operation - ocAddImage + 1);
  // Without the box the mask (if any) restricts the merge as every step.
  if (!Mask_->isHidden()) step.SetParam(10, Mask_->isChecked() ? 1 : 0);
  step.TextParam = Second_ ? Second_->Title() : kVoidText;
  return step;
}

bool TFormMerge::PreviewClick() {
  if (!Live_ || !Second_) return false;
  TIPFilter step = StepOf();
  bool ok = false;
  try {
    ok = Live_->Preview(step);
  } catch (const std::exception& e) {
    M_.Error(Tr("Merge"), e.what());
    return false;
  }
  if (TAstroDocument* doc = Document()) M_.Refresh(*doc);
  return ok;
}

bool TFormMerge::OkClick() {
  if (!Live_ || !Second_) return false;
  TAstroDocument* doc = Document();
  TIPFilter step = StepOf();
  bool ok = false;
  try {
    ok = Live_->Commit(step);
  } catch (const std::exception& e) {
    M_.Error(Tr("Merge"), e.what());
    return false;
  }
  if (!ok) return false;
  gRemembered = Settings();
  gRealtime = Realtime_->isChecked();
  gThroughMask = Mask_->isChecked();
  Live_.reset();
  if (doc) M_.Refresh(*doc);
  close();
  return true;
}

void TFormMerge::CancelClick() {
  Finish(true);
  close();
}

void TFormMerge::Finish(bool refresh) {
  if (gMerge == this) gMerge = nullptr;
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

void TFormMerge::closeEvent(QCloseEvent* e) {
  Finish(true);
  QWidget::closeEvent(e);
}

void TFormMerge::DocumentChanged(TAstroDocument&, TDocumentEvent) {}

void TFormMerge::DocumentClosing(TAstroDocument& doc) {
  if (&doc == Second_) {
    // The merge needs both images: the image is given back as it was.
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
