// "Align" from the Processing menu on the offscreen platform: the step asks TFormAlign, whose
// groups and fields follow the method, whose points come from the image's marked points,
// and whose OK keeps the options; the planet method then brings the image onto the other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

#include "commands/QVMaster.h"
#include "dialogs/fAlign.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

#include "AppTestHelpers.h"

using namespace orlu;

namespace {

class AlignCommand : public test::MainWindowFixture {
 protected:
  void TearDown() override {
    TFormAlign::Hook = nullptr;
    test::MainWindowFixture::TearDown();
  }
  // A bright disc of radius 15 centred on (cx, 45) in a 120 × 90 image.
  TAstroDocument* Disc(double cx) {
    TAstroDocument* d = M->Image->New(120, 90, false);
    if (!d) return nullptr;
    d->Image().IsFloat = 1;
    TBWImage& p = *d->Image().MainPlane;
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x)
        p.Data[x + y * 120] = float(10 + (std::hypot(x - cx, y - 45.0) < 15 ? 3000 : 0));
    d->RefreshStats();
    return d;
  }
};

TEST_F(AlignCommand, TheDialogFollowsTheMethodAndThePlanetAligns) {
  TAstroDocument* ref = Disc(60);
  TAstroDocument* img = Disc(64);
  ASSERT_TRUE(ref && img);
  img->MarkPoint(30, 20);
  Main->Activate(*M->WindowOf(img));
  QApplication::processEvents();
  M->Images->ChooserHook = [ref](const std::string&, const std::vector<TAstroDocument*>&) {
    return ref;
  };
  int32_t shown = 0;
  TFormAlign::Hook = [&shown](TFormAlign& d) {
    ++shown;
    // Opened from the menu: the points come from the image's marked point.
    EXPECT_EQ(d.EdX1->value(), 30);
    EXPECT_EQ(d.EdY1->value(), 20);
    d.RBMet[3]->setChecked(true);  // two stars
    EXPECT_FALSE(d.GBOpt1->isHidden());
    EXPECT_TRUE(d.GBOpt2->isHidden());
    EXPECT_EQ(d.LabRef1->text(), "Star 1: X,Y");
    EXPECT_TRUE(d.EdX2->isEnabled());
    EXPECT_TRUE(d.EdR2->isEnabled());
    d.RBMet[6]->setChecked(true);  // spectrum
    EXPECT_EQ(d.LabRef2->text(), "Rectangle: X2,Y2");
    EXPECT_FALSE(d.EdR1->isEnabled());
    d.RBMet[1]->setChecked(true);  // star pattern with rotation
    EXPECT_TRUE(d.GBOpt1->isHidden());
    EXPECT_FALSE(d.GBOpt2->isHidden());
    EXPECT_TRUE(d.CBDistort->isEnabled());
    EXPECT_FALSE(d.CBOrder->isEnabled());
    d.CBDistort->setChecked(true);
    EXPECT_TRUE(d.CBOrder->isEnabled());
    EXPECT_FALSE(d.EdStars->isEnabled());
    d.CBCustom->setChecked(true);
    EXPECT_TRUE(d.EdStars->isEnabled());
    d.CBOrder->setCurrentIndex(2);
    d.EdR1->setValue(65);
    d.RBMet[5]->setChecked(true);  // planet
    EXPECT_TRUE(d.ButFromImage->isHidden());
    d.ButOK->click();
    return d.result() == QDialog::Accepted;
  };
  EXPECT_EQ(M->Image->RunFilter(nullptr, ocAlign), TFilterStatus::Done);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(img->Image().History.Count(), 1);
  EXPECT_EQ(img->Image().History.Item(0)->Params[0], 6);  // the planet
  for (int32_t x : {44, 60, 76})
    EXPECT_NEAR(img->Image().Value(x, 45), ref->Image().Value(x, 45), 1e-3) << x;
  // OK kept the distortions, their order and radius 1 for the next time.
  EXPECT_TRUE(Options().Align.Distortions);
  EXPECT_EQ(Options().Align.Order, 2);
  EXPECT_EQ(Options().Align.Radius, 65);
}

TEST_F(AlignCommand, CancelLeavesTheImage) {
  TAstroDocument* ref = Disc(60);
  TAstroDocument* img = Disc(64);
  ASSERT_TRUE(ref && img);
  Main->Activate(*M->WindowOf(img));
  QApplication::processEvents();
  M->Images->ChooserHook = [ref](const std::string&, const std::vector<TAstroDocument*>&) {
    return ref;
  };
  TFormAlign::Hook = [](TFormAlign& d) {
    d.ButCa->click();
    return d.result() == QDialog::Accepted;
  };
  const float before = img->Image().Value(50, 45);
  EXPECT_EQ(M->Image->RunFilter(nullptr, ocAlign), TFilterStatus::Cancelled);
  EXPECT_EQ(img->Image().History.Count(), 0);
  EXPECT_EQ(img->Image().Value(50, 45), before);
}

}  // namespace
