// The live filter window of the plain operations on the offscreen platform: a preview gives
// exactly what the step gives, Compare shows the image as it was and back, OK records one
// entry with the values, Cancel after previews gives the image back bit for bit, a refused
// value keeps the window open and OK then records nothing; the menu opens the window for
// the operations that preview and the dialog for the others.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>

#include <chrono>
#include <cstring>
#include <thread>

#include "commands/QVMaster.h"
#include "dialogs/fAsk.h"
#include "history/OpCodes.h"
#include "opwindows/fFilter.h"
#include "opwindows/fWait.h"
#include "AppTestHelpers.h"
#include "OpWindowsFixture.h"

using namespace orlu;

namespace {

std::vector<float> Pixels(const TAstroDocument& doc) {
  const TBWImage& p = *doc.Image().MainPlane;
  return std::vector<float>(p.Data, p.Data + p.Count);
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class FilterWindow : public OpWindowTest {
 protected:
  void SetUp() override {
    OpWindowTest::SetUp();
    TFormFilter::ResetRemembered();
  }
  void TearDown() override {
    if (TFormFilter* w = TFormFilter::Current()) w->CancelClick();
    QApplication::processEvents();
    TAskDialog::Hook = nullptr;
    QVMaster()->Registry = nullptr;
    TFormWait::Instance().SetShowDelay(400);
    OpWindowTest::TearDown();
  }
  // A gradient with a few hot pixels and a ripple, so that every filter changes something.
  TAstroDocument& Fixture(bool integer = false) {
    TAstroDocument& doc = NewDoc(31, 23);
    doc.Image().IsFloat = integer ? 0 : 1;
    TBWImage& p = *doc.Image().MainPlane;
    for (int32_t i = 0; i < p.Count; ++i) p.Data[i] += float((i * 7919) % 13) * 40.0f;
    p.Data[5 + 7 * 31] = 60000;
    p.Data[20 + 15 * 31] = 50000;
    doc.RefreshStats();
    return doc;
  }
  TFormFilter* OpenOn(TAstroDocument& doc, int32_t code, const std::vector<QString>& values) {
    TFormFilter* w = TFormFilter::Open(*QVMaster(), &doc, code);
    if (!w) return nullptr;
    for (size_t i = 0; i < values.size() && i < w->Edits().size(); ++i)
      w->Edits()[i]->setText(values[i]);
    return w;
  }
  QAction* MenuItem(int32_t code) {
    for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
      if (a->data().isValid() && a->data().toInt() == code) return a;
    return nullptr;
  }
};

struct TCase {
  const char* Name;
  int32_t Code;
  std::vector<QString> Values;
  std::vector<double> Params;
  bool Integer = false;
};

const TCase kCases[] = {
    {"Gauss", ocGauss, {"1.5", "80"}, {1.5, 80}},
    // The kept step rounds an integer image's values; the preview shows them rounded too.
    {"GaussInteger", ocGauss, {"1.5", "80"}, {1.5, 80}, true},
    {"MedianSquare", ocMedianSquare, {"5"}, {5}},
    {"Denoise", ocDenoise, {"1.5", "70", "2"}, {1.5, 70, 2}},
    {"RepairRow", ocRepairRow, {"7"}, {7}},
    {"HotPixels", ocHotPixelsSingles, {"60"}, {60}},
};

TEST_F(FilterWindow, PreviewCompareAndOkMatchTheStep) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    // What the step gives through the one-shot path, on an image of its own.
    TAstroDocument& ref = Fixture(c.Integer);
    TIPFilter step(c.Code);
    for (size_t i = 0; i < c.Params.size(); ++i) step.SetParam(int32_t(i) + 1, c.Params[i]);
    ASSERT_EQ(RunCommandStep(ref, step, QVMaster()->Context()).Status, TFilterStatus::Done);
    const std::vector<float> expected = Pixels(ref);

    TAstroDocument& doc = Fixture(c.Integer);
    const std::vector<float> original = Pixels(doc);
    ASSERT_FALSE(SameBits(original, expected)) << "the fixture must show the filter";
    TFormFilter* w = OpenOn(doc, c.Code, c.Values);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Edits().size(), c.Values.size());
    EXPECT_TRUE(SameBits(Pixels(doc), original)) << "nothing before a preview";
    ASSERT_TRUE(w->Preview());
    EXPECT_TRUE(SameBits(Pixels(doc), expected));
    EXPECT_EQ(doc.Image().History.Count(), 0);

    w->CompareClick();
    EXPECT_TRUE(w->Comparing());
    EXPECT_TRUE(SameBits(Pixels(doc), original));
    w->CompareClick();
    EXPECT_FALSE(w->Comparing());
    EXPECT_TRUE(SameBits(Pixels(doc), expected));

    // OK while comparing keeps the result, not the image shown for comparison.
    w->CompareClick();
    ASSERT_TRUE(w->OkClick());
    QApplication::processEvents();
    EXPECT_EQ(TFormFilter::Current(), nullptr);
    EXPECT_FALSE(QVMaster()->LiveFilterOpen());
    EXPECT_TRUE(SameBits(Pixels(doc), expected));
    ASSERT_EQ(doc.Image().History.Count(), 1);
    const THistoryItem* item = doc.Image().History.Item(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Code, c.Code);
    for (size_t i = 0; i < c.Params.size(); ++i) EXPECT_EQ(item->Params[i], c.Params[i]) << i;
    // One undo step takes it back.
    ASSERT_TRUE(doc.CanUndo());
    doc.UndoRedo();
    EXPECT_TRUE(SameBits(Pixels(doc), original));
    CloseDoc(doc);
    CloseDoc(ref);
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(FilterWindow, CancelAfterPreviewsRestoresBitExact) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TAstroDocument& doc = Fixture();
    const std::vector<float> original = Pixels(doc);
    const bool couldUndo = doc.CanUndo();
    TFormFilter* w = OpenOn(doc, c.Code, c.Values);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Preview());
    EXPECT_FALSE(SameBits(Pixels(doc), original));
    ASSERT_TRUE(w->Preview());
    w->CancelClick();
    QApplication::processEvents();
    EXPECT_EQ(TFormFilter::Current(), nullptr);
    EXPECT_FALSE(QVMaster()->LiveFilterOpen());
    EXPECT_TRUE(SameBits(Pixels(doc), original));
    EXPECT_EQ(doc.Image().History.Count(), 0);
    EXPECT_EQ(doc.CanUndo(), couldUndo);
    CloseDoc(doc);
  }
}

// A row outside the image: the core's refusal is shown, the window stays, OK records
// nothing and the image shows the original; a valid value afterwards still works.
TEST_F(FilterWindow, RefusedValueKeepsTheWindowOpen) {
  TAstroDocument& doc = Fixture();
  const std::vector<float> original = Pixels(doc);
  TFormFilter* w = OpenOn(doc, ocRepairRow, {"7"});
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->Preview());
  w->Edits()[0]->setText("23");
  EXPECT_FALSE(w->Preview());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("is outside"), std::string::npos) << Messages[0];
  EXPECT_TRUE(SameBits(Pixels(doc), original)) << "a failed preview shows the original";
  EXPECT_FALSE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(TFormFilter::Current(), w);
  EXPECT_EQ(doc.Image().History.Count(), 0);
  EXPECT_EQ(Messages.size(), 2u);
  // Not a number: marked and reported, nothing recorded.
  w->Edits()[0]->setText("abc");
  EXPECT_FALSE(w->OkClick());
  EXPECT_EQ(TFormFilter::Current(), w);
  EXPECT_EQ(doc.Image().History.Count(), 0);
  w->Edits()[0]->setText("22");
  EXPECT_TRUE(w->OkClick());
  EXPECT_EQ(doc.Image().History.Count(), 1);
}

TEST_F(FilterWindow, RealtimePreviewsEveryChangeAndOkRemembersTheValues) {
  TAstroDocument& doc = Fixture();
  const std::vector<float> original = Pixels(doc);
  TFormFilter* w = OpenOn(doc, ocGauss, {});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Edits()[0]->text(), "1") << "the registered default";
  w->Edits()[0]->setText("2.5");
  EXPECT_TRUE(SameBits(Pixels(doc), original)) << "no preview without the lock";
  w->Realtime()->setChecked(true);
  const std::vector<float> at25 = Pixels(doc);
  EXPECT_FALSE(SameBits(at25, original)) << "the lock previews at once";
  w->Edits()[0]->setText("0.7");
  EXPECT_FALSE(SameBits(Pixels(doc), at25));
  // A value being typed waits without a message.
  w->Edits()[0]->setText("-");
  EXPECT_TRUE(Messages.empty());
  w->Edits()[0]->setText("2.5");
  EXPECT_TRUE(SameBits(Pixels(doc), at25)) << "every preview starts from the original";
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  TFormFilter* again = TFormFilter::Open(*QVMaster(), &doc, ocGauss);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Edits()[0]->text(), "2.5");
  EXPECT_EQ(again->Edits()[1]->text(), "100");
}

TEST_F(FilterWindow, OneAtATimeAndClosesWithItsDocument) {
  TAstroDocument& doc = Fixture();
  TFormFilter* w = OpenOn(doc, ocGauss, {});
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->Preview());
  EXPECT_EQ(TFormFilter::Open(*QVMaster(), &doc, ocMedianSquare), nullptr);
  EXPECT_EQ(QVMaster()->Image->RunFilter(&doc, ocGauss), TFilterStatus::Refused);
  QPointer<TFormFilter> alive(w);
  CloseDoc(doc);
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());
  EXPECT_EQ(TFormFilter::Current(), nullptr);
  EXPECT_FALSE(QVMaster()->LiveFilterOpen());
}

// A slow plain operation with one field: every row becomes v + p1 after a short pause.
TFilterRegistry SlowRegistry() {
  TFilterRegistry reg;
  TFilterOperation op;
  op.Code = ocAddConstant;
  op.Fields = {TParamField{"Offset", "", 5}};
  op.Run = [](TFilterRun& run) {
    const float add = float(run.Param(1, 0));
    const bool ok = run.ProcessPlanes([add](const TRowJob& job) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      const float* s = job.Source.RowPointer(0, job.Row);
      float* d = job.Target.RowPointer(0, job.Row);
      for (int32_t x = job.Left; x <= job.Right; ++x) d[x] = s[x] + add;
    });
    return ok ? TOpResult::Done : TOpResult::Failed;
  };
  reg.Register(op);
  return reg;
}

// "Stop" in the wait window of a long preview: the image shows the original, the window
// stays open, OK (which previews again and is stopped again) records nothing.
TEST_F(FilterWindow, StoppedPreviewShowsTheOriginalAndKeepsTheWindow) {
  const TFilterRegistry reg = SlowRegistry();
  QVMaster()->Registry = &reg;
  TFormWait& wait = TFormWait::Instance();
  wait.SetShowDelay(0);
  int32_t stops = 0;
  QMetaObject::Connection c = QObject::connect(&wait, &TFormWait::Shown, &wait, [&] {
    ++stops;
    wait.StopClick();
  }, Qt::QueuedConnection);
  TAstroDocument& doc = NewDoc(48, 1500);
  const std::vector<float> original = Pixels(doc);
  TFormFilter* w = TFormFilter::Open(*QVMaster(), &doc, ocAddConstant);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->Preview());
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(SameBits(Pixels(doc), original));
  EXPECT_EQ(TFormFilter::Current(), w);
  EXPECT_FALSE(w->OkClick());
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(TFormFilter::Current(), w);
  EXPECT_EQ(doc.Image().History.Count(), 0);
  EXPECT_TRUE(SameBits(Pixels(doc), original));
  QObject::disconnect(c);
  EXPECT_TRUE(w->OkClick());
  EXPECT_EQ(doc.Image().History.Count(), 1);
  EXPECT_EQ(doc.Image().Value(3, 1000), original[3 + 1000 * 48] + 5);
  EXPECT_TRUE(Messages.empty());
}

// Which operations preview in the window: in-place value changes with numeric fields; the
// others keep the dialog (two images, moved pixels, a text, no values, their own windows).
TEST_F(FilterWindow, MenuOpensTheWindowOnlyForPreviewingOperations) {
  const struct {
    int32_t Code;
    bool Live;
  } table[] = {{ocGauss, true},     {ocMedianSquare, true}, {ocRepairRow, true},
               {ocAddConstant, true},  {ocFlipHorizontal, false},       {ocFormula, false},
               {ocRotate, false},   {ocDeinterlace, false}, {ocMerge, false}};
  for (const auto& t : table) {
    SCOPED_TRACE(t.Code);
    const TFilterOperation* op = FilterRegistry().Find(t.Code);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(PreviewsLive(*op), t.Live);
  }
  TAstroDocument& doc = Fixture();
  const std::vector<float> original = Pixels(doc);
  ASSERT_NE(MenuItem(ocGauss), nullptr);
  bool asked = false;
  TAskDialog::Hook = [&asked](TAskDialog&) {
    asked = true;
    return false;
  };
  MenuItem(ocGauss)->trigger();
  ASSERT_NE(TFormFilter::Current(), nullptr);
  EXPECT_EQ(TFormFilter::Current()->Code(), ocGauss);
  EXPECT_FALSE(asked);
  // The menu does nothing else while the window is open.
  ASSERT_NE(MenuItem(ocAddConstant), nullptr);
  MenuItem(ocAddConstant)->trigger();
  EXPECT_EQ(TFormFilter::Current()->Code(), ocGauss);
  TFormFilter::Current()->CancelClick();
  QApplication::processEvents();
  // An operation with values that does not preview (moves pixels, a text) keeps the dialog.
  int32_t modal = -1;
  for (int32_t code : FilterRegistry().Codes()) {
    const TFilterOperation& op = *FilterRegistry().Find(code);
    if (!op.Dedicated && !op.Dual() && !op.AskChain && !op.Fields.empty() && !PreviewsLive(op) &&
        MenuItem(code)) {
      modal = code;
      break;
    }
  }
  ASSERT_GE(modal, 0);
  SCOPED_TRACE(modal);
  MenuItem(modal)->trigger();
  EXPECT_TRUE(asked);
  EXPECT_EQ(TFormFilter::Current(), nullptr);
  EXPECT_TRUE(SameBits(Pixels(doc), original));
  EXPECT_EQ(doc.Image().History.Count(), 0);
}

}  // namespace
