// The colour windows of the Processing menu on the offscreen platform: "White balance" shows
// the measured values, switches a method to "User defined" when one of its values is typed,
// compares and gives the image back; "Color curves" keeps green alone for a monochrome image;
// OK keeps one step of the right code.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>

#include <cstring>
#include <vector>

#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "opwindows/fColourCurves.h"
#include "opwindows/fWhiteBalance.h"
#include "processing/IPColour.h"
#include "OpWindowsFixture.h"
#include "AppTestHelpers.h"

using namespace orlu;

namespace {

class ColourWindows : public OpWindowTest {
 protected:
  void TearDown() override {
    // Any colour window left open is cancelled so the next test starts with none live. The events
    // are processed because Current() becomes null only once they have run.
    if (TFormWhiteBalance* w = TFormWhiteBalance::Current()) w->CancelClick();
    if (TFormColourCurves* w = TFormColourCurves::Current()) w->CancelClick();
    QApplication::processEvents();
    OpWindowTest::TearDown();
  }

  // A 30 × 20 float image: red, green, blue rise with the pixel index at different rates.
  TAstroDocument& ColourDoc() {
    auto doc = TAstroDocument::NewDocument(30, 20, true, true);
    TAImage& img = doc->Image();
    img.IsFloat = 1;
    // MainPlane holds green. Pixel 0 gives red 100, green 200 and blue 50; pixel 1 gives 107, 205
    // and 53.
    for (int32_t i = 0; i < img.MainPlane->Count; ++i) {
      img.RedPlane->Data[i] = float(100 + (i * 7) % 300);
      img.MainPlane->Data[i] = float(200 + (i * 5) % 400);
      img.BluePlane->Data[i] = float(50 + (i * 3) % 200);
    }
    // The planes were written by hand, so the statistics are refreshed before the document is
    // shown.
    doc->RefreshStats();
    // ShowDocument takes the document. Activate makes its window the active one, so menu items and
    // Open act on it. The returned reference belongs to that window.
    TFormChild* c = Main->ShowDocument(std::move(doc), 0, false);
    Main->Activate(*c);
    QApplication::processEvents();
    return c->Document();
  }

  // Copies the raw bits of the main, red and blue planes in that order, skipping any plane that is
  // missing. Comparing bit patterns makes equal mean exactly unchanged, with no float tolerance.
  static std::vector<uint32_t> Bits(const TAImage& img) {
    std::vector<uint32_t> out;
    for (const TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()})
      if (p) {
        const size_t n = out.size();
        out.resize(n + size_t(p->Count));
        std::memcpy(out.data() + n, p->Data, size_t(p->Count) * sizeof(float));
      }
    return out;
  }

  // Finds a Processing menu action by object name among what test::DeepActions returns, or returns
  // nullptr if none matches.
  QAction* MenuItem(const char* name) {
    for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
      if (a->objectName() == name) return a;
    return nullptr;
  }
};

TEST_F(ColourWindows, WhiteBalanceShowsMeasuredValuesAndTypingMakesThemUserDefined) {
  TAstroDocument& doc = ColourDoc();
  const std::vector<uint32_t> before = Bits(doc.Image());
  ASSERT_NE(MenuItem("WhiteBalance1"), nullptr);
  int32_t items = 0;
  for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
    items += a->text().remove('&') == "White balance";
  EXPECT_EQ(items, 1) << "the window's item only";
  MenuItem("WhiteBalance1")->trigger();
  TFormWhiteBalance* w = TFormWhiteBalance::Current();
  ASSERT_NE(w, nullptr);
  // The expected values are measured on UndoImage because opening the window already previews into
  // Image.
  const TWhiteBalance wb = MeasureWhiteBalance(doc.UndoImage(), kWbAverage, kBiasRgb, {}, {});
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(w->Value(k)->value(), wb.Gain[size_t(k)]) << k;
    EXPECT_NEAR(w->Value(3 + k)->value(), wb.Bias[size_t(k)], 0.005) << k;  // 2 decimals shown
  }
  EXPECT_NE(Bits(doc.Image()), before) << "opening previews";

  // A typed bias: the bias method becomes "User defined", the gains keep theirs.
  w->Value(5)->setValue(0);
  EXPECT_EQ(w->Bias()->currentIndex() + 1, kBiasUser);
  EXPECT_EQ(w->Algorithm()->currentIndex() + 1, kWbAverage);
  EXPECT_EQ(w->Step().GetParam(8), 0);
  // Another list choice measures again and shows it; "User defined" keeps the typed value.
  w->Algorithm()->setCurrentIndex(kWbNone - 1);
  EXPECT_EQ(w->Value(0)->value(), 1);
  EXPECT_EQ(w->Value(5)->value(), 0);

  const std::vector<uint32_t> result = Bits(doc.Image());
  // Compare toggles between the original and the preview. A second click shows the preview again.
  w->CompareClick();
  EXPECT_TRUE(w->Comparing());
  EXPECT_EQ(Bits(doc.Image()), before);
  w->CompareClick();
  EXPECT_EQ(Bits(doc.Image()), result);

  // Cancel restores the original and adds no history step.
  w->CancelClick();
  QApplication::processEvents();
  EXPECT_EQ(TFormWhiteBalance::Current(), nullptr);
  EXPECT_EQ(Bits(doc.Image()), before);
  EXPECT_EQ(doc.Image().History.Count(), 0);
}

TEST_F(ColourWindows, WhiteBalanceOkWhileComparingKeepsTheResult) {
  TAstroDocument& doc = ColourDoc();
  TFormWhiteBalance* w = TFormWhiteBalance::Open(Main->Master(), &doc);
  ASSERT_NE(w, nullptr);
  // Only one colour window may be live, so opening the curves window returns nullptr.
  EXPECT_EQ(TFormColourCurves::Open(Main->Master(), &doc), nullptr) << "one live window";
  w->Value(0)->setValue(2);
  EXPECT_EQ(w->Algorithm()->currentIndex() + 1, kWbUser);
  // The bias fields step by the largest bias shown.
  EXPECT_EQ(w->Value(3)->singleStep(), 1);
  w->Value(4)->setValue(-2500);
  EXPECT_EQ(w->Value(3)->singleStep(), 10);
  w->Value(4)->setValue(600);
  EXPECT_EQ(w->Value(5)->singleStep(), 2);
  const std::vector<uint32_t> result = Bits(doc.Image());
  w->CompareClick();
  // OK while comparing keeps the previewed result, not the original that was on show, and records
  // a single white-balance step.
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  EXPECT_EQ(Bits(doc.Image()), result);
  ASSERT_EQ(doc.Image().History.Count(), 1);
  EXPECT_EQ(doc.Image().History.Item(0)->Code, ocWhiteBalance);
}

TEST_F(ColourWindows, WhiteBalanceRefusesAMonochromeImage) {
  TAstroDocument& doc = NewDoc();
  // A monochrome image is refused: Open returns nullptr and one message titled "White balance" is
  // raised.
  EXPECT_EQ(TFormWhiteBalance::Open(Main->Master(), &doc), nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("White balance|", 0), 0u) << Messages[0];
}

TEST_F(ColourWindows, CurvesOfAMonochromeImageAreGreenAloneAndOkKeepsOneStep) {
  TAstroDocument& doc = NewDoc();
  const std::vector<uint32_t> before = Bits(doc.Image());
  ASSERT_NE(MenuItem("ColorCurves1"), nullptr);
  MenuItem("ColorCurves1")->trigger();
  TFormColourCurves* w = TFormColourCurves::Current();
  ASSERT_NE(w, nullptr);
  // Only the second panel's frame is shown for a monochrome image.
  EXPECT_FALSE(w->Panel(0)->parentWidget()->isVisible());
  EXPECT_TRUE(w->Panel(1)->parentWidget()->isVisible());
  // The high field of the shown panel starts at CurvesScale of the image.
  EXPECT_EQ(w->High(1)->value(), CurvesScale(doc.Image()));
  EXPECT_EQ(Bits(doc.Image()), before) << "nothing previewed before a change";
  TTransferCurve c;
  c.MovePoint(0, 0.3, 0.9);
  w->Panel(1)->SetCurve(c);
  w->Low(1)->setValue(100);  // previews
  EXPECT_NE(Bits(doc.Image()), before);
  // The 24 characters from offset 24 of the step's text hold this panel's curve, and the history
  // item stores the same text.
  EXPECT_EQ(w->Step().TextParam.substr(24, 24), c.ToText());
  ASSERT_TRUE(w->OkClick());
  QApplication::processEvents();
  ASSERT_EQ(doc.Image().History.Count(), 1);
  EXPECT_EQ(doc.Image().History.Item(0)->Code, ocColorCurves);
  EXPECT_EQ(doc.Image().History.Item(0)->Text.substr(24, 24), c.ToText());
}

}  // namespace
