/*
 * Builds a new image from two open images that each carry a marked point. Open orders the pair
 * with MosaicFirstIsA, computes the layout, creates and shows a target document of that size, and
 * then builds the window, which starts a live filter on the target. Each preview works out B's
 * adjustment from contrast, brightness and B's cached quartiles, then redraws the target with
 * ComposeMosaic from A, B, the layout and the nudge, fade and border settings. OK commits the
 * result as a history entry and stores the border, fade and realtime choices in file-level globals
 * for the next window. Cancel, or closing the window, cancels the filter and closes the target
 * without asking; the window also closes itself, deferred, when any of its three documents closes.
 */
#include "opwindows/fMosaic.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

// Guarded pointer to the open window: it turns null by itself when the window is deleted, and
// Finish also clears it, so Current never returns a dead window.
QPointer<TFormMosaic> gMosaic;

// What "OK" remembers for the program run.
int32_t gBorderX = 20, gBorderY = 20;
bool gFade = true, gRealtime = true;

constexpr int32_t kMosaicKind = 6;  // history entries of kind "Mosaic"
// Limits both the layout Open accepts and the border spin boxes' maximum.
constexpr int32_t kLargestSide = 30000;

// The range is set before the value because QSpinBox clamps to its current range: a remembered
// border of 150 set under the default 0..99 range would become 99.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  s->setValue(value);
  return s;
}

}  // namespace

TFormMosaic* TFormMosaic::Current() { return gMosaic.data(); }

TFormMosaic* TFormMosaic::Open(TQVMaster& master, TAstroDocument* doc) {
  // Refuses to start while another live filter window is open, and when no document resolves.
  if (!master.ResolveDocument(doc) || master.LiveFilterOpen()) return nullptr;
  TAstroDocument* second = master.Images->ChooseSecond(doc, Tr("Mosaic"));
  // A cancelled choice, or choosing the same image again, returns quietly without a message.
  if (!second || second == doc) return nullptr;
  const std::vector<TPoint32> p = doc->MarkedPoints(), q = second->MarkedPoints();
  if (p.empty() || q.empty()) {
    master.Error(Tr("Mosaic"), Tr("Please select a reference point on both images."));
    return nullptr;
  }
  // Only the first marked point of each image is used.
  const TMosaicPoint pp{p.front().X, p.front().Y}, qq{q.front().X, q.front().Y};
  // MosaicFirstIsA picks which image becomes A; the documents and their points swap together, so
  // pa always belongs to a and pb to b.
  const bool docFirst = MosaicFirstIsA(doc->Width(), doc->Height(), pp, second->Width(),
                                       second->Height(), qq);
  TAstroDocument* a = docFirst ? doc : second;
  TAstroDocument* b = docFirst ? second : doc;
  const TMosaicPoint pa = docFirst ? pp : qq, pb = docFirst ? qq : pp;
  const TMosaicLayout layout = MosaicLayout(a->Width(), a->Height(), pa, b->Width(), b->Height(), pb);
  // Any side above 30000, for example a layout 30001 wide, is refused before a document is
  // allocated.
  if (layout.Width > kLargestSide || layout.Height > kLargestSide) {
    master.Error(Tr("Mosaic"), Tr("The two images are too far."));
    return nullptr;
  }
  const TAImage& ia = a->Image();
  const TAImage& ib = b->Image();
  std::unique_ptr<TAstroDocument> made =
      TAstroDocument::NewDocument(layout.Width, layout.Height, ia.IsColour() || ib.IsColour(), false);
  if (!made) return nullptr;
  TAImage& t = made->Image();
  ia.CopySettings(t, false, false, false);
  // The target is float when either source is float; its other settings come from A.
  t.IsFloat = ia.IsFloat || ib.IsFloat ? 1 : 0;
  made->MakeName(7);
  // The main window takes ownership of made, which is empty afterwards, so from here on the target
  // is reached only through child.
  TFormChild* child = master.Main().ShowDocument(std::move(made), 0, false);
  if (!child) return nullptr;
  auto* w = new TFormMosaic(master, child->Document(), *a, *b, layout);
  // Document() is null when BeginLive failed in the constructor; that error has already been shown
  // and no widgets were built, so the window is deleted before anything is shown.
  if (!w->Document()) {
    delete w;
    return nullptr;
  }
  gMosaic = w;
  w->show();
  // With realtime on, the mosaic is drawn as soon as the window opens.
  if (w->Realtime_->isChecked()) w->PreviewClick();
  return w;
}

TFormMosaic::TFormMosaic(TQVMaster& master, TAstroDocument& target, TAstroDocument& a,
                         TAstroDocument& b, const TMosaicLayout& layout)
    : QWidget(&master.Main(), Qt::Tool),
      M_(master),
      Options_(master.Context().Opts()),
      Ctx_(master.Context()),
      Target_(&target),
      A_(&a),
      B_(&b),
      Layout_(layout) {
  // close() therefore destroys the window and its destructor runs Finish a second time; Finish
  // copes with this because it nulls everything it releases.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setObjectName("FormMosaic");
  setWindowTitle(TrQ("Mosaic"));
  Options_.Image.DuplicateOneOps = false;
  // The filter context points at this window's own copy of the options, so the change above
  // applies only to this mosaic.
  Ctx_.Options = &Options_;
  // All three documents are observed so that closing any of them reaches DocumentClosing; Finish
  // detaches each one.
  Target_->Attach(this);
  A_->Attach(this);
  B_->Attach(this);
  try {
    // If BeginLive throws, Live_ stays null, which makes Document() null and ends construction
    // early.
    Live_ = BeginLive(target, Ctx_);
  } catch (const std::exception& e) {
    M_.Error(Tr("Mosaic"), e.what());
  }
  if (!Document()) return;

  auto* lay = new QVBoxLayout(this);
  auto* nudges = new QGridLayout;
  // Positions in a 3x3 grid around an empty centre; DY counts upward, so the up arrow adds 1 and
  // the down arrow subtracts 1.
  const struct {
    const char* Name;
    Qt::ArrowType Arrow;
    int Row, Col, DX, DY;
  } arrows[] = {{"NudgeUp", Qt::UpArrow, 0, 1, 0, 1},
                {"NudgeLeft", Qt::LeftArrow, 1, 0, -1, 0},
                {"NudgeRight", Qt::RightArrow, 1, 2, 1, 0},
                {"NudgeDown", Qt::DownArrow, 2, 1, 0, -1}};
  for (const auto& a : arrows) {
    auto* b = new QToolButton(this);
    b->setObjectName(a.Name);
    b->setArrowType(a.Arrow);
    // The steps are copied out of the table entry so that the lambda does not refer to the local
    // array after the constructor returns.
    const int dx = a.DX, dy = a.DY;
    connect(b, &QToolButton::clicked, this, [this, dx, dy] { Nudge(dx, dy); });
    nudges->addWidget(b, a.Row, a.Col);
  }
  DX_ = new QLabel(this);
  DX_->setObjectName("DX");
  DY_ = new QLabel(this);
  DY_->setObjectName("DY");
  nudges->addWidget(DX_, 0, 3);
  nudges->addWidget(DY_, 1, 3);
  lay->addLayout(nudges);

  auto* fields = new QGridLayout;
  // Contrast and brightness start at 0 in every window; only the borders, fade and realtime
  // choices are remembered.
  Contrast_ = Spin(this, "Contrast", -100, 100, 0);
  Brightness_ = Spin(this, "Brightness", -150, 150, 0);
  Fade_ = new QCheckBox(TrQ("Fade out border"), this);
  Fade_->setObjectName("Fade");
  Fade_->setChecked(gFade);
  BorderX_ = Spin(this, "BorderX", 0, kLargestSide, gBorderX);
  BorderY_ = Spin(this, "BorderY", 0, kLargestSide, gBorderY);
  fields->addWidget(new QLabel(TrQ("Contrast"), this), 0, 0);
  fields->addWidget(Contrast_, 0, 1);
  fields->addWidget(new QLabel(TrQ("Brightness"), this), 1, 0);
  fields->addWidget(Brightness_, 1, 1);
  fields->addWidget(Fade_, 2, 0, 1, 2);
  fields->addWidget(new QLabel(TrQ("Border X"), this), 3, 0);
  fields->addWidget(BorderX_, 3, 1);
  fields->addWidget(new QLabel(TrQ("Border Y"), this), 4, 0);
  fields->addWidget(BorderY_, 4, 1);
  lay->addLayout(fields);
  for (QSpinBox* s : {Contrast_, Brightness_, BorderX_, BorderY_})
    connect(s, &QSpinBox::valueChanged, this, &TFormMosaic::FieldsChanged);
  connect(Fade_, &QCheckBox::toggled, this, &TFormMosaic::FieldsChanged);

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
  auto* cancel = new QPushButton(TrQ("Cancel"), this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &TFormMosaic::CancelClick);
  auto* help = new QPushButton(TrQ("Help"), this);
  help->setObjectName("Help");
  connect(help, &QPushButton::clicked, this, [this] { M_.Main().ShowHelp(kHelpMosaicPage); });
  for (QPushButton* b : {preview, ok, cancel, help}) buttons->addWidget(b);
  lay->addLayout(buttons);
  // Updating_ lets this first call load Settings_ from the fields without previewing; Open
  // previews after show() when realtime is on.
  Updating_ = true;
  FieldsChanged();
  Updating_ = false;
  ShowNudges();
}

// Destruction without Cancel or OK leaves the target document open.
TFormMosaic::~TFormMosaic() { Finish(false); }

void TFormMosaic::ShowNudges() {
  DX_->setText("DX = " + QString::number(Settings_.DX));
  DY_->setText("DY = " + QString::number(Settings_.DY));
}

void TFormMosaic::Nudge(int32_t dx, int32_t dy) {
  // Beyond the target B would be left out altogether: the nudges stop at its edges.
  Settings_.DX = std::clamp(Settings_.DX + dx, -Layout_.Width, Layout_.Width);
  // The clamp holds DY at the layout's height: with a height of 500, a further up-nudge from 500
  // stays at 500.
  Settings_.DY = std::clamp(Settings_.DY + dy, -Layout_.Height, Layout_.Height);
  ShowNudges();
  if (Realtime_->isChecked()) PreviewClick();
}

void TFormMosaic::FieldsChanged() {
  // Contrast and brightness are not stored here; PreviewClick reads them on every preview.
  Settings_.Fade = Fade_->isChecked();
  Settings_.BorderX = BorderX_->value();
  Settings_.BorderY = BorderY_->value();
  if (!Updating_ && Realtime_->isChecked()) PreviewClick();
}

bool TFormMosaic::PreviewClick() {
  // Returns false once the filter or either source image is gone.
  if (!Live_ || !A_ || !B_) return false;
  // B's quartiles are computed once, on the first preview, and reused for every later contrast or
  // brightness change.
  if (!Quartiles_) Quartiles_ = MosaicQuartiles(*B_->Image().MainPlane);
  const std::array<float, 3>& q = *Quartiles_;
  Settings_.Adjust = MosaicAdjustment(Contrast_->value(), Brightness_->value(), q[0], q[1], q[2]);
  const TAImage& a = A_->Image();
  const TAImage& b = B_->Image();
  bool ok = false;
  try {
    // The lambda redraws the target document handed in by the live filter from A and B, both
    // captured by reference; the second image argument is not used.
    ok = Live_->PreviewWith([&](TAstroDocument& doc, const TAImage&) {
      ComposeMosaic(doc.Image(), a, b, Layout_, Settings_);
      return true;
    });
  } catch (const std::exception& e) {
    M_.Error(Tr("Mosaic"), e.what());
    return false;
  }
  if (Target_) M_.Refresh(*Target_);
  return ok;
}

bool TFormMosaic::OkClick() {
  if (!Live_ || !B_) return false;
  // OK needs at least one preview; if none has run, one runs now, and a failure keeps the window
  // open.
  if (!Live_->Previewed() && !PreviewClick()) return false;
  // B's title names the history entry.
  const std::string title = B_->Title();
  bool ok = false;
  try {
    ok = Live_->CommitKind(kMosaicKind, title);
  } catch (const std::exception& e) {
    M_.Error(Tr("Mosaic"), e.what());
    return false;
  }
  if (!ok) return false;
  // The choices are remembered only after a successful commit.
  gBorderX = BorderX_->value();
  gBorderY = BorderY_->value();
  gFade = Fade_->isChecked();
  gRealtime = Realtime_->isChecked();
  // The filter is dropped before Finish so that Finish does not cancel the change just committed.
  Live_.reset();
  // Saved because Finish nulls Target_.
  TAstroDocument* target = Target_;
  // Finish(false) keeps the target open; the closeEvent triggered by close() then finds Target_
  // already null and closes nothing.
  Finish(false);
  if (target) M_.Refresh(*target);
  close();
  return true;
}

void TFormMosaic::CancelClick() {
  Finish(true);
  close();
}

// Can run more than once (OK or Cancel, closeEvent, destructor); each step checks and nulls its
// pointer, so later calls do nothing.
void TFormMosaic::Finish(bool closeTarget) {
  if (gMosaic == this) gMosaic = nullptr;
  if (Live_) {
    try {
      // Exceptions are swallowed because Finish also runs from the destructor.
      Live_->CancelLive();
    } catch (const std::exception&) {
    }
    Live_.reset();
  }
  for (TAstroDocument** d : {&A_, &B_})
    if (*d) {
      (*d)->Detach(this);
      *d = nullptr;
    }
  // Kept so that the target can still be closed after it has been detached.
  TAstroDocument* target = Target_;
  if (Target_) {
    Target_->Detach(this);
    Target_ = nullptr;
  }
  // The target holds nothing the user made: it closes without a question.
  if (closeTarget && target) {
    // With the modified flag cleared, closing the sub-window asks nothing.
    target->Image().Modified = 0;
    if (TFormChild* c = M_.WindowOf(target))
      if (QMdiSubWindow* sub = c->SubWindow()) sub->close();
  }
}

void TFormMosaic::closeEvent(QCloseEvent* e) {
  // Closing by the window frame acts like Cancel unless OK has already cleared Target_.
  Finish(true);
  QWidget::closeEvent(e);
}

void TFormMosaic::DocumentChanged(TAstroDocument&, TDocumentEvent) {}

void TFormMosaic::DocumentClosing(TAstroDocument& doc) {
  if (&doc == Target_) {
    Target_ = nullptr;
    if (Live_) {
      // The filter is told that its document is gone and is then dropped, so the later Finish does
      // not cancel it on a closing document.
      Live_->DocumentGone();
      Live_.reset();
    }
  } else if (&doc == A_) {
    A_ = nullptr;
  } else if (&doc == B_) {
    B_ = nullptr;
  } else {
    // Other documents are ignored and the window stays open.
    return;
  }
  // Without any of its images the mosaic cannot go on. Deferred: the closing document is
  // still notifying its observers.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

}  // namespace orlu
