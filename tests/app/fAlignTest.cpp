// "Align" from the Processing menu on the offscreen platform: the step asks TFormAlign, whose
// groups and fields follow the method, whose points come from the image's marked points,
// and whose OK keeps the options; the planet and the star pattern then bring the image onto
// the other.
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

#include <array>
#include <cmath>
#include <cstdlib>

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
  // img's window active, and ref the answer when the step asks for the reference.
  void ActivateWithReference(TAstroDocument* img, TAstroDocument* ref) {
    Main->Activate(*M->WindowOf(img));
    QApplication::processEvents();
    M->Images->ChooserHook = [ref](const std::string&, const std::vector<TAstroDocument*>&) {
      return ref;
    };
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
  // 24 Gaussian stars, 40 px apart at least, seen turned by deg about the origin and
  // shifted by (tx, ty), in a 320 × 240 image with a little noise.
  TAstroDocument* Field(double deg, double tx, double ty, uint32_t noiseSeed) {
    constexpr int32_t w = 320, h = 240;
    TAstroDocument* d = M->Image->New(w, h, false);
    if (!d) return nullptr;
    d->Image().IsFloat = 1;
    TBWImage& p = *d->Image().MainPlane;
    uint32_t st = noiseSeed;
    for (int32_t i = 0; i < p.Count; ++i) {
      st = st * 1664525u + 1013904223u;
      p.Data[i] = float(100 + 6 * (double(st >> 8) / double(1u << 24) - 0.5));
    }
    const double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180);
    for (const auto& [x0, y0] : Stars()) {
      const double x = c * x0 + s * y0 + tx, y = -s * x0 + c * y0 + ty;
      for (int32_t r = std::max(int32_t(y) - 7, 0); r <= std::min(int32_t(y) + 7, h - 1); ++r)
        for (int32_t q = std::max(int32_t(x) - 7, 0); q <= std::min(int32_t(x) + 7, w - 1); ++q)
          p.Data[q + r * w] +=
              float(2500 * std::exp(-((q - x) * (q - x) + (r - y) * (r - y)) / (2 * 1.6 * 1.6)));
    }
    d->RefreshStats();
    return d;
  }
  static const std::vector<std::pair<double, double>>& Stars() {
    static const std::vector<std::pair<double, double>> stars = [] {
      std::vector<std::pair<double, double>> v;
      uint32_t st = 11;
      auto next = [&st] {
        st = st * 1664525u + 1013904223u;
        return double(st >> 8) / double(1u << 24);
      };
      while (v.size() < 24) {
        const double x = 25 + next() * 270, y = 25 + next() * 190;
        bool apart = true;
        for (const auto& [a, b] : v) apart = apart && std::hypot(a - x, b - y) >= 40;
        if (apart) v.push_back({x, y});
      }
      return v;
    }();
    return stars;
  }
};

// Where the brightest pixel within 5 px of (x, y) lies.
std::pair<int32_t, int32_t> PeakNear(const TAImage& image, double x, double y) {
  std::pair<int32_t, int32_t> best{-1, -1};
  float top = -1e30f;
  for (int32_t r = int32_t(y) - 5; r <= int32_t(y) + 5; ++r)
    for (int32_t q = int32_t(x) - 5; q <= int32_t(x) + 5; ++q)
      if (q >= 0 && r >= 0 && q < image.Width() && r < image.Height() && image.Value(q, r) > top) {
        top = image.Value(q, r);
        best = {q, r};
      }
  return best;
}

TEST_F(AlignCommand, TheDialogFollowsTheMethodAndThePlanetAligns) {
  TAstroDocument* ref = Disc(60);
  TAstroDocument* img = Disc(64);
  ASSERT_TRUE(ref && img);
  img->MarkPoint(30, 20);
  ActivateWithReference(img, ref);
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

TEST_F(AlignCommand, TheStarPatternAlignsTheField) {
  TAstroDocument* ref = Field(0, 0, 0, 1);
  TAstroDocument* img = Field(1.2, 4.4, -3.3, 2);
  ASSERT_TRUE(ref && img);
  ActivateWithReference(img, ref);
  TFormAlign::Hook = [](TFormAlign& d) {
    d.RBMet[1]->setChecked(true);  // star pattern with rotation
    d.CBDistort->setChecked(false);
    d.CBCustom->setChecked(false);
    d.ButOK->click();
    return d.result() == QDialog::Accepted;
  };
  EXPECT_EQ(M->Image->RunFilter(nullptr, ocAlign), TFilterStatus::Done);
  ASSERT_EQ(img->Image().History.Count(), 1);
  EXPECT_EQ(img->Image().History.Item(0)->Params[0], 2);
  // Every star's peak is back within a pixel of the reference's (a star centred near a pixel
  // edge may peak on either side); unaligned, each was at least 4 px away.
  for (const auto& [x, y] : Stars()) {
    const auto want = PeakNear(ref->Image(), x, y), got = PeakNear(img->Image(), x, y);
    EXPECT_LE(std::abs(got.first - want.first), 1) << x << ' ' << y;
    EXPECT_LE(std::abs(got.second - want.second), 1) << x << ' ' << y;
  }
}

// The dialog opened from the menu on img, closed with Cancel; its points as shown.
std::array<double, 4> ShownPoints(TQVMaster& m, TFormMain& main, TAstroDocument* img) {
  std::array<double, 4> shown{-1, -1, -1, -1};
  TFormAlign::Hook = [&shown](TFormAlign& d) {
    shown = {d.EdX1->value(), d.EdY1->value(), d.EdX2->value(), d.EdY2->value()};
    d.ButCa->click();
    return false;
  };
  if (img) {
    main.Activate(*m.WindowOf(img));
    QApplication::processEvents();
    EXPECT_EQ(m.Image->RunFilter(nullptr, ocAlign), TFilterStatus::Cancelled);
  } else {
    // Without an image, as the macro editor asks a step.
    TIPFilter step(ocAlign);
    EXPECT_TRUE(step.AskParameters(nullptr, m.Context()));
  }
  return shown;
}

TEST_F(AlignCommand, TwoMarkedPointsFillTheDialogWithoutAnImage) {
  TAstroDocument* img = Field(0, 0, 0, 1);  // 320 × 240
  TAstroDocument* small = Disc(64);         // 120 × 90, nothing marked
  ASSERT_TRUE(img && small);
  img->MarkPoint(200, 150);
  img->MarkPoint(250, 60);
  const std::array<double, 4> marked{200, 150, 250, 60};
  EXPECT_EQ(ShownPoints(*M, *Main, img), marked);
  EXPECT_EQ(ShownPoints(*M, *Main, nullptr), marked);
  // The reused dialog, limited to the small image in between, still shows them whole.
  ShownPoints(*M, *Main, small);
  EXPECT_EQ(ShownPoints(*M, *Main, nullptr), marked);
}

TEST_F(AlignCommand, OneMarkOrASelectionIsNotRemembered) {
  struct Case {
    const char* what;
    bool twoMarks;
    bool rect;
  };
  for (const Case& c : {Case{"one marked point", false, false}, Case{"a selection", false, true}}) {
    SCOPED_TRACE(c.what);
    Options().Align.X1_ = 5, Options().Align.Y1_ = 6, Options().Align.X2_ = 7,
    Options().Align.Y2_ = 8;
    TAstroDocument* img = Disc(64);
    ASSERT_TRUE(img);
    if (c.rect)
      img->SelectRect(10, 15, 40, 45);
    else
      img->MarkPoint(30, 20);
    const std::array<double, 4> shown = ShownPoints(*M, *Main, img);
    EXPECT_EQ(shown[0], c.rect ? 10 : 30);
    EXPECT_EQ(shown[1], c.rect ? 15 : 20);
    EXPECT_EQ(ShownPoints(*M, *Main, nullptr), (std::array<double, 4>{5, 6, 7, 8}));
  }
}

TEST_F(AlignCommand, CancelLeavesTheImage) {
  TAstroDocument* ref = Disc(60);
  TAstroDocument* img = Disc(64);
  ASSERT_TRUE(ref && img);
  ActivateWithReference(img, ref);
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
