// The local contrast windows of the Processing menu on the offscreen platform. "DDP": the first
// preview shows 1000 .. 64000 and later ones keep the view, the sigma slider and field follow
// each other, "Default values", high pass off records sigma and strength 0, OK stores the
// options. "Isophotes": remembered values, the 0..255 proposal made once, "Calculate", a step
// of 0 refused with the core's message, the area count, the realtime offset.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "opwindows/fDdp.h"
#include "opwindows/fIsophotes.h"
#include "processing/IPContrast.h"
#include "OpWindowsFixture.h"
#include "AppTestHelpers.h"

using namespace orlu;

namespace {

class ContrastWindows : public OpWindowTest {
 protected:
  void SetUp() override {
    OpWindowTest::SetUp();
    Saved_ = Options().Filter;
    TFormIsophotes::ResetRemembered();
  }
  void TearDown() override {
    if (TFormDDP* w = TFormDDP::Current()) w->CancelClick();
    if (TFormIsophotes* w = TFormIsophotes::Current()) w->CancelClick();
    QApplication::processEvents();
    Options().Filter = Saved_;
    OpWindowTest::TearDown();
  }
  QAction* MenuItem(const char* name) {
    for (QAction* a : test::DeepActions(Main->Menu(TMenuId::Processing)))
      if (a->objectName() == name) return a;
    return nullptr;
  }
  TFilterOptions Saved_;
};

TEST_F(ContrastWindows, DdpPreviewsFromTheBlackPointAndKeepsTheViewAfterwards) {
  TAstroDocument& doc = NewDoc();
  ASSERT_NE(MenuItem("DDP1"), nullptr);
  MenuItem("DDP1")->trigger();
  TFormDDP* w = TFormDDP::Current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(doc.Image().Visu.Low, 1000.0f);
  EXPECT_EQ(doc.Image().Visu.High, 64000.0f);
  EXPECT_EQ(doc.Image().History.Count(), 0);
  // Saturation and white balance are for colour images only.
  EXPECT_FALSE(w->Field(TFormDDP::kSaturation)->isEnabled());
  EXPECT_FALSE(w->Field(TFormDDP::kSigma)->isEnabled());
  // The user's view survives the next preview.
  doc.Image().Visu.SetLinear(2000, 30000);
  const float before = doc.Image().MainPlane->Data[1150];
  w->Field(TFormDDP::kGamma)->setValue(50);
  EXPECT_NE(doc.Image().MainPlane->Data[1150], before);
  EXPECT_GT(before, 1000);
  EXPECT_EQ(doc.Image().Visu.Low, 2000.0f);
  EXPECT_EQ(doc.Image().Visu.High, 30000.0f);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ContrastWindows, DdpSigmaSliderAndFieldFollowEachOther) {
  NewDoc();
  TFormDDP* w = TFormDDP::Open(*QVMaster(), nullptr);
  ASSERT_NE(w, nullptr);
  w->HighPass()->setChecked(true);
  EXPECT_TRUE(w->Field(TFormDDP::kSigma)->isEnabled());
  QSlider* s = w->Slider(TFormDDP::kSigma);
  QDoubleSpinBox* f = w->Field(TFormDDP::kSigma);
  s->setValue(0);
  EXPECT_DOUBLE_EQ(f->value(), 0.6);
  EXPECT_DOUBLE_EQ(f->singleStep(), 0.1);
  s->setValue(500);
  EXPECT_DOUBLE_EQ(f->value(), 80);
  EXPECT_DOUBLE_EQ(f->singleStep(), 1);
  s->setValue(250);
  EXPECT_NEAR(f->value(), DdpSigmaFromSlider(250), 0.05);
  EXPECT_EQ(s->value(), 250);
  f->setValue(2.5);
  EXPECT_EQ(s->value(), DdpSliderFromSigma(2.5));
  const TIPFilter step = w->Step();
  EXPECT_EQ(step.GetParam(6), 2.5);
  w->HighPass()->setChecked(false);
  EXPECT_EQ(w->Step().GetParam(6), 0);
  EXPECT_EQ(w->Step().GetParam(7), 0);
}

TEST_F(ContrastWindows, DdpDefaultValuesAndOkStoreTheOptions) {
  TAstroDocument& doc = NewDoc();
  Options().Filter.DDPGamma = 60;
  Options().Filter.DDPHighPass = true;
  TFormDDP* w = TFormDDP::Open(*QVMaster(), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Field(TFormDDP::kGamma)->value(), 60);
  EXPECT_TRUE(w->HighPass()->isChecked());
  w->DefaultsClick();
  const std::vector<double> d = DdpDefaultParams();
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(w->Field(k)->value(), d[size_t(k)]) << k;
  EXPECT_FALSE(w->HighPass()->isChecked());
  w->Field(TFormDDP::kWhitePoint)->setValue(45);
  // Compare shows the image as it was, and the result again.
  const float result = doc.Image().MainPlane->Data[1150];
  w->CompareClick();
  EXPECT_EQ(doc.Image().MainPlane->Data[1150], doc.UndoImage().MainPlane->Data[1150]);
  w->CompareClick();
  EXPECT_EQ(doc.Image().MainPlane->Data[1150], result);
  ASSERT_TRUE(w->OkClick());
  EXPECT_EQ(TFormDDP::Current(), nullptr);
  ASSERT_EQ(doc.Image().History.Count(), 1);
  EXPECT_EQ(Options().Filter.DDPGamma, 80);
  EXPECT_EQ(Options().Filter.DDPWhitePoint, 45);
  EXPECT_FALSE(Options().Filter.DDPHighPass);
  EXPECT_EQ(doc.Image().MainPlane->Data[1150], result);
}

TEST_F(ContrastWindows, IsophotesRememberTheirValuesAndProposeByteLevelsOnce) {
  TAstroDocument& bytes = NewDoc(20, 2);  // x + 100·y: 0 .. 119
  ASSERT_LE(bytes.Image().DataMax, 255);
  ASSERT_NE(MenuItem("Isophotes1"), nullptr);
  MenuItem("Isophotes1")->trigger();
  TFormIsophotes* w = TFormIsophotes::Current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Min()->value(), 40);
  EXPECT_EQ(w->Max()->value(), 200);
  EXPECT_EQ(w->StepField()->value(), 80);
  w->Min()->setValue(10);
  w->CancelClick();
  // The same range again: the run's last values this time.
  TFormIsophotes* again = TFormIsophotes::Open(*QVMaster(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Min()->value(), 10);
  EXPECT_EQ(again->Max()->value(), 200);
  again->CancelClick();
}

TEST_F(ContrastWindows, IsophotesCalculateAreaAndARefusedStep) {
  TAstroDocument& doc = NewDoc(40, 30);  // 0 .. 2939
  TFormIsophotes* w = TFormIsophotes::Open(*QVMaster(), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Min()->value(), 0);
  EXPECT_EQ(w->Max()->value(), 65535);
  EXPECT_EQ(w->StepField()->value(), 100);
  w->CalculateClick();
  const TIsophoteLevels want = IsophoteCalculate(*doc.UndoImage().MainPlane);
  EXPECT_EQ(w->Min()->value(), want.Min);
  EXPECT_EQ(w->Max()->value(), want.Max);
  EXPECT_EQ(w->StepField()->value(), want.Step);
  EXPECT_GT(want.Step, 0);
  // The area: values 500 .. 1000 are kept, counted and summed.
  w->Min()->setValue(500);
  w->Max()->setValue(1000);
  w->Area()->setChecked(true);
  EXPECT_FALSE(w->StepField()->isEnabled());
  int64_t n = 0;
  for (int32_t i = 0; i < doc.UndoImage().MainPlane->Count; ++i) {
    const float v = doc.UndoImage().MainPlane->Data[i];
    n += v >= 500 && v <= 1000;
    EXPECT_EQ(doc.Image().MainPlane->Data[i], v >= 500 && v <= 1000 ? v : 0.0f) << i;
  }
  EXPECT_TRUE(w->AreaText()->text().startsWith("Pixels = " + QString::number(n) + " "));
  w->Area()->setChecked(false);
  // The realtime offset moves Min by a share of the step from the typed value.
  w->StepField()->setValue(100);
  w->Realtime()->setChecked(true);
  w->Offset()->setValue(40);
  EXPECT_EQ(w->Min()->value(), 540);
  w->Offset()->setValue(-20);
  EXPECT_EQ(w->Min()->value(), 480);
  // Typing Min, or Calculate, starts the offset again from the new minimum.
  w->Min()->setValue(300);
  EXPECT_EQ(w->Offset()->value(), 0);
  w->Offset()->setValue(20);
  EXPECT_EQ(w->Min()->value(), 320);
  w->CalculateClick();
  EXPECT_EQ(w->Offset()->value(), 0);
  EXPECT_EQ(w->Min()->value(), want.Min);
  w->Offset()->setValue(20);
  EXPECT_NEAR(w->Min()->value(), want.Min + want.Step * 0.2, 0.01);
  // A step of 0: the preview is refused with the step's message and OK keeps the window.
  w->Realtime()->setChecked(false);
  w->StepField()->setValue(0);
  Messages.clear();
  EXPECT_FALSE(w->Preview());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("step"), std::string::npos) << Messages[0];
  EXPECT_FALSE(w->OkClick());
  EXPECT_EQ(TFormIsophotes::Current(), w);
  w->StepField()->setValue(100);
  ASSERT_TRUE(w->OkClick());
  ASSERT_EQ(doc.Image().History.Count(), 1);
  EXPECT_EQ(doc.Image().History.Item(0)->Code, ocIsophotes);
}

}  // namespace
