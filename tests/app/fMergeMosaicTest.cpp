// The "Merge", "Weighted average" and "Mosaic" windows on the offscreen platform: previews from the image as it
// was, a new operator's neutral value, OK as one step whose choices the next window shows,
// Cancel and a closing second image giving the image back; the mosaic refused without
// marked points, its new document, nudges stopped at the target's edges, Cancel dropping
// the document and OK keeping it with a "Mosaic" entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "opwindows/fAverage.h"
#include "opwindows/fMerge.h"
#include "opwindows/fMosaic.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

#include "AppTestHelpers.h"

using namespace orlu;

namespace {

class TwoImageWindows : public test::MainWindowFixture {
 protected:
  void CloseWindows() override {
    if (TFormMerge* w = TFormMerge::Current()) w->CancelClick();
    if (TFormAverage* w = TFormAverage::Current()) w->CancelClick();
    if (TFormMosaic* w = TFormMosaic::Current()) w->CancelClick();
  }

  // A 20 × 10 image whose pixel (x, y) holds f(x, y).
  TAstroDocument* NewDoc(float (*f)(int32_t, int32_t)) {
    TAstroDocument* d = M->Image->New(20, 10, false);
    if (!d) return nullptr;
    TBWImage& p = *d->Image().MainPlane;
    d->Image().IsFloat = 1;
    for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = f(i % 20, i / 20);
    d->RefreshStats();
    return d;
  }
  // Closes d's window as the user does and lets Qt finish deleting.
  void CloseImage(TAstroDocument* d) {
    TFormChild* c = M->WindowOf(d);
    c->SetClosing();
    c->SubWindow()->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void Activate(TAstroDocument* d) {
    Main->Activate(*M->WindowOf(d));
    QApplication::processEvents();
  }

  static std::vector<float> Pixels(const TAstroDocument& d) {
    const TBWImage& p = *d.Image().MainPlane;
    return {p.Data, p.Data + p.Count};
  }
};

float Ramp(int32_t x, int32_t y) { return float(x + 100 * y); }
float Small(int32_t x, int32_t y) { return float((x * 3 + y) % 7); }

TEST_F(TwoImageWindows, MergePreviewsKeepsOneStepAndRemembersTheChoices) {
  TAstroDocument* a = NewDoc(Ramp);
  TAstroDocument* b = NewDoc(Small);
  Activate(a);
  const std::vector<float> before = Pixels(*a);
  TFormMerge* w = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Document(), a);
  EXPECT_EQ(w->Second(), b);
  // A new operator starts from its neutral value.
  auto* op2 = w->findChild<QComboBox*>("Operator2");
  auto* value2 = w->findChild<QDoubleSpinBox*>("Value2");
  ASSERT_TRUE(op2 && value2);
  op2->setCurrentIndex(2);
  emit op2->activated(2);
  EXPECT_EQ(value2->value(), 1);
  // (v + 5) x 2 − w, previewed from the image as it was, twice.
  TMergeSettings s;
  s.Ops = {kMergePlus, kMergeTimes, kMergePlus, kMergePlus};
  s.Values = {5, 2, 0, 0};
  s.Operation = ocSubtractImage;
  w->SetSettings(s);
  ASSERT_TRUE(w->PreviewClick());
  for (int32_t i = 0; i < 200; ++i)
    ASSERT_EQ(a->Image().MainPlane->Data[i], (before[size_t(i)] + 5) * 2 - Small(i % 20, i / 20)) << i;
  w->CancelClick();
  QApplication::processEvents();
  EXPECT_EQ(Pixels(*a), before);
  EXPECT_EQ(a->Image().History.Count(), 0);

  w = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  w->SetSettings(s);
  // "Compare" shows the image as it was for a moment: OK still keeps the merge.
  w->findChild<QPushButton*>("Compare")->click();
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(TFormMerge::Current(), nullptr);
  ASSERT_EQ(a->Image().History.Count(), 1);
  const THistoryItem& item = *a->Image().History.Item(0);
  EXPECT_EQ(item.Code, ocMerge);
  const std::vector<double> want = {1, 5, 3, 2, 1, 0, 1, 0, 2};
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(item.Params[k], want[k]) << "p" << k + 1;
  EXPECT_EQ(a->Image().MainPlane->Data[21], (1 + 100 + 5) * 2 - Small(1, 1));
  // The next window starts from the choices of that OK.
  w = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Settings().Ops, s.Ops);
  EXPECT_EQ(w->Settings().Values, s.Values);
  EXPECT_EQ(w->Settings().Operation, s.Operation);
  w->CancelClick();
  EXPECT_TRUE(Messages.empty());
}

TEST_F(TwoImageWindows, MergeGivesTheImageBackWhenTheSecondCloses) {
  TAstroDocument* a = NewDoc(Ramp);
  TAstroDocument* b = NewDoc(Small);
  Activate(a);
  const std::vector<float> before = Pixels(*a);
  TFormMerge* w = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->PreviewClick());
  EXPECT_NE(Pixels(*a), before);
  CloseImage(b);
  EXPECT_EQ(TFormMerge::Current(), nullptr);
  EXPECT_EQ(Pixels(*a), before);
  EXPECT_FALSE(TLiveFilter::AnyOpen());
}

// Either window ends with the image it works on: no live filter left open, the second image
// untouched and free to close afterwards.
TEST_F(TwoImageWindows, TwoImageWindowsEndWhenTheirOwnImageCloses) {
  const struct {
    const char* name;
    TTwoImageWindow* (*open)(TQVMaster&);
    bool (*open_now)();
  } cases[] = {
      {"Merge", [](TQVMaster& m) -> TTwoImageWindow* { return TFormMerge::Open(m, nullptr); },
       [] { return TFormMerge::Current() != nullptr; }},
      {"Average", [](TQVMaster& m) -> TTwoImageWindow* { return TFormAverage::Open(m, nullptr); },
       [] { return TFormAverage::Current() != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAstroDocument* a = NewDoc(Ramp);
    TAstroDocument* b = NewDoc(Small);
    Activate(a);
    const std::vector<float> second = Pixels(*b);
    TTwoImageWindow* w = c.open(*M);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Second(), b);
    ASSERT_TRUE(w->PreviewClick());
    CloseImage(a);
    EXPECT_FALSE(c.open_now());
    EXPECT_FALSE(TLiveFilter::AnyOpen());
    EXPECT_EQ(Pixels(*b), second);
    CloseImage(b);
  }
}

TEST_F(TwoImageWindows, MergeMaskBoxShownWithAMaskAndLeavingItOutMergesEverything) {
  TAstroDocument* a = NewDoc(Ramp);
  NewDoc(Small);
  Activate(a);
  TFormMerge* w = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->findChild<QCheckBox*>("Mask")->isHidden());
  w->CancelClick();
  QApplication::processEvents();

  TAMask& mask = *a->Image().Mask;
  ASSERT_TRUE(mask.Allocate());
  mask.Fill(0);
  for (int32_t x = 0; x < 20; ++x) mask.SetWeight(x, 0, 65535);
  mask.InvalidateBounds();
  const std::vector<float> before = Pixels(*a);
  for (bool through : {true, false}) {
    SCOPED_TRACE(through ? "through the mask" : "mask left out");
    w = TFormMerge::Open(*M, nullptr);
    ASSERT_NE(w, nullptr);
    auto* box = w->findChild<QCheckBox*>("Mask");
    EXPECT_FALSE(box->isHidden());
    box->setChecked(through);
    w->SetSettings(TMergeSettings{});  // "Add image", not what an earlier OK left
    ASSERT_TRUE(w->PreviewClick());
    for (int32_t i = 0; i < 200; ++i) {
      const bool changed = i < 20 || !through;
      ASSERT_EQ(a->Image().MainPlane->Data[i], before[size_t(i)] + (changed ? Small(i % 20, i / 20) : 0.0f)) << i;
    }
    w->CancelClick();
    QApplication::processEvents();
  }
}

TEST_F(TwoImageWindows, MosaicNeedsMarkedPointsThenBuildsANewDocument) {
  TAstroDocument* a = NewDoc(Ramp);
  TAstroDocument* b = NewDoc(Ramp);
  Activate(a);
  EXPECT_EQ(TFormMosaic::Open(*M, nullptr), nullptr);
  EXPECT_EQ(Messages, std::vector<std::string>{"Mosaic|Please select a reference point on both images."});
  EXPECT_EQ(M->ImageWindowCount(), 2);

  // Both points on one pixel: the second lies over the first, the mosaic is the image.
  // The new document is processed itself, never a duplicate of it.
  Options().Image.DuplicateOneOps = true;
  a->MarkPoint(5, 5);
  b->MarkPoint(5, 5);
  TFormMosaic* w = TFormMosaic::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(M->ImageWindowCount(), 3);
  TAstroDocument* target = w->Document();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Width(), 20);
  EXPECT_EQ(target->Height(), 10);
  // Nudges stop at the target's edges.
  for (int i = 0; i < 50; ++i) w->Nudge(1, -1);
  EXPECT_EQ(w->Settings().DX, 20);
  EXPECT_EQ(w->Settings().DY, -10);
  EXPECT_EQ(w->findChild<QLabel*>("DX")->text(), "DX = 20");
  EXPECT_EQ(w->findChild<QLabel*>("DY")->text(), "DY = -10");
  ASSERT_TRUE(w->PreviewClick());
  EXPECT_EQ(Pixels(*target), Pixels(*a));  // B is entirely outside: A alone
  w->CancelClick();
  QApplication::processEvents();
  EXPECT_EQ(M->ImageWindowCount(), 2);

  w = TFormMosaic::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  target = w->Document();
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(M->ImageWindowCount(), 3);
  EXPECT_EQ(Pixels(*target), Pixels(*a));
  ASSERT_EQ(target->Image().History.Count(), 1);
  const THistoryItem& item = *target->Image().History.Item(0);
  EXPECT_EQ(item.Code, 60);
  EXPECT_EQ(item.Kind, 6);
  EXPECT_TRUE(item.Text == a->Title() || item.Text == b->Title()) << item.Text;
  EXPECT_TRUE(target->IsModified());
  EXPECT_EQ(Messages.size(), 1u);
}

// The weight is this image's share: 100 keeps it, 0 gives the other, 25 a quarter of it;
// each preview starts from the image as it was, and OK records one "Average" step with the
// weight and the other image's title.
TEST_F(TwoImageWindows, WeightedAveragePreviewsTheWeightAndKeepsOneStep) {
  TAstroDocument* a = NewDoc(Ramp);
  TAstroDocument* b = NewDoc(Small);
  Activate(a);
  const std::vector<float> before = Pixels(*a), other = Pixels(*b);
  QAction* item = nullptr;
  for (QAction* x : Main->findChildren<QAction*>("Average1")) item = x;
  ASSERT_NE(item, nullptr);
  item->trigger();
  TFormAverage* w = TFormAverage::Current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Weighted average");
  EXPECT_EQ(w->Document(), a);
  EXPECT_EQ(w->Second(), b);
  EXPECT_EQ(Pixels(*a), before) << "no preview before a change";
  EXPECT_EQ(w->findChild<QLabel*>("Title2")->toolTip().toStdString(), b->Title());
  const struct {
    int Weight;
    const char* Other;
  } rows[] = {{100, "0 %"}, {0, "100 %"}, {25, "75 %"}, {70, "30 %"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Weight);
    w->Weight()->setValue(row.Weight);  // realtime: previews at once
    EXPECT_EQ(w->findChild<QLabel*>("Weight2")->text(), row.Other);
    const double k = row.Weight / 100.0;
    for (size_t i = 0; i < before.size(); ++i)
      ASSERT_NEAR(a->Image().MainPlane->Data[i], k * before[i] + (1 - k) * other[i], 1e-3) << i;
  }
  w->Weight()->setValue(0);
  EXPECT_EQ(Pixels(*a), other);
  w->Weight()->setValue(25);
  w->findChild<QPushButton*>("Compare")->click();
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(TFormAverage::Current(), nullptr);
  EXPECT_FALSE(TLiveFilter::AnyOpen());
  ASSERT_EQ(a->Image().History.Count(), 1);
  const THistoryItem& step = *a->Image().History.Item(0);
  EXPECT_EQ(step.Code, ocAverageImage);
  EXPECT_EQ(step.Params[0], 25);
  EXPECT_EQ(step.Text, b->FileName()) << "the second image, as replays find it";
  EXPECT_NEAR(a->Image().MainPlane->Data[21], 0.25 * before[21] + 0.75 * other[21], 1e-3);
  EXPECT_EQ(Pixels(*b), other);

  // The next window starts from that weight; Cancel gives the image back, nothing recorded.
  const std::vector<float> kept = Pixels(*a);
  w = TFormAverage::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Weight()->value(), 25);
  w->Weight()->setValue(90);
  EXPECT_NE(Pixels(*a), kept);
  w->findChild<QPushButton*>("Cancel")->click();
  QApplication::processEvents();
  EXPECT_EQ(TFormAverage::Current(), nullptr);
  EXPECT_EQ(Pixels(*a), kept);
  EXPECT_EQ(a->Image().History.Count(), 1);
  EXPECT_TRUE(Messages.empty());
}

// Refused with one image, while another live window is open, and (through the step) for a
// second image of another size, which leaves the image as it was.
TEST_F(TwoImageWindows, WeightedAverageRefusals) {
  TAstroDocument* a = NewDoc(Ramp);
  EXPECT_EQ(TFormAverage::Open(*M, nullptr), nullptr);
  EXPECT_EQ(Messages,
            std::vector<std::string>{"Weighted average|Two images are required for this operation"});
  Messages.clear();

  TAstroDocument* b = NewDoc(Small);
  ASSERT_NE(b, nullptr);
  Activate(a);
  TFormMerge* merge = TFormMerge::Open(*M, nullptr);
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(TFormAverage::Open(*M, nullptr), nullptr);
  merge->CancelClick();
  QApplication::processEvents();

  // A 10 × 10 second image against the 20 × 10 one.
  CloseImage(b);
  TAstroDocument* small = M->Image->New(10, 10, false);
  ASSERT_NE(small, nullptr);
  Activate(a);
  const std::vector<float> before = Pixels(*a);
  Messages.clear();
  TFormAverage* w = TFormAverage::Open(*M, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->PreviewClick());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("The two images must have the same size"), std::string::npos)
      << Messages[0];
  EXPECT_EQ(Pixels(*a), before);
  EXPECT_FALSE(w->OkClick());
  EXPECT_EQ(a->Image().History.Count(), 0);
  w->CancelClick();
  QApplication::processEvents();
  EXPECT_EQ(Pixels(*a), before);
}

}  // namespace
