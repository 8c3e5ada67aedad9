// The stars of an image window on the offscreen platform: the marks drawn over the picture
// as the options ask, and the "Find stars" command's dialog (Previous stars, the choice kept).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "commands/QVMaster.h"
#include "dialogs/fFindStars.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uDragger.h"

using namespace orlu;

namespace {

class StarWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [this](TMessageKind, const std::string& c, const std::string& t) {
      Messages.push_back(c + "|" + t);
    };
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(1000, 700);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    Main->OpenFiles({ORLU_SAMPLE_FITS}, false);
    QApplication::processEvents();
    Child = Main->ActiveChild();
    ASSERT_NE(Child, nullptr);
    Child->SetZoom(0);
  }

  void TearDown() override {
    TAskDialog::Hook = nullptr;
    Main.reset();
    Options() = TQVOptions();
  }

  // A star record at (x, y) with a 20-pixel aperture, gap 2, annulus 8.
  TStarItem Star(double x, double y) {
    TStarItem s = InitStar(int32_t(x), int32_t(y), 100, 8, 2, 20);
    s.Xc = float(x), s.Yc = float(y);
    s.Flux = 1000;
    return s;
  }

  // Pixels of the picture in a colour family: green (plain marks) or red (current star).
  int64_t Count(bool red) {
    QApplication::processEvents();
    const QImage img = Child->Panel()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int64_t n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb c = img.pixel(x, y);
        const int main = red ? qRed(c) : qGreen(c), o1 = red ? qGreen(c) : qRed(c);
        if (main > o1 + 80 && main > qBlue(c) + 80) ++n;
      }
    return n;
  }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TFormChild* Child = nullptr;
  std::vector<std::string> Messages;
};

}  // namespace

TEST_F(StarWindow, MarksFollowTheStarsAndTheOptions) {
  TAstroDocument& doc = Child->Document();
  const int64_t none = Count(false);
  doc.Stars.Add(Star(doc.Width() / 2.0, doc.Height() / 2.0));
  doc.RefreshViews();
  const int64_t one = Count(false);
  // A circle of radius 10 at 100 %: its circumference, about 60 pixels.
  EXPECT_GT(one - none, 40);
  Options().Star.ShowMarks = false;
  doc.RefreshViews();
  EXPECT_EQ(Count(false), none) << "Mark stars off hides them";
  Options().Star.ShowMarks = true;
  // The current star is drawn in red, twice (the circle and a ring around it).
  const int64_t redBefore = Count(true);
  doc.Stars.SetCurrent(0);
  doc.RefreshViews();
  EXPECT_GT(Count(true) - redBefore, 80);
  EXPECT_LT(Count(false), one) << "the current star is no plain mark";
}

TEST_F(StarWindow, FindStarsDialogKeepsTheChoiceAndThePreviousStars) {
  TAstroDocument& doc = Child->Document();
  for (int i = 0; i < 5; ++i) doc.Stars.Add(Star(20 + 10 * i, 20));
  bool shownVisible = false, shownEnabled = false;
  QString caption;
  TAskDialog::Hook = [&](TAskDialog& d) {
    auto& f = static_cast<TFormFindStars&>(d);
    shownVisible = !f.Previous->isHidden();
    shownEnabled = f.Previous->isEnabled();
    caption = f.Previous->text();
    f.Eds[0]->setText("7");
    f.Brightest->setChecked(true);
    f.Previous->click();
    return true;
  };
  RunFindStars(Main->Master(), &doc);
  EXPECT_TRUE(shownVisible && shownEnabled);
  EXPECT_EQ(caption, "Previous stars (5)");
  EXPECT_EQ(doc.Stars.ItemCount(), 5) << "Previous stars keeps the list";
  EXPECT_EQ(Options().Star.FindCount, 7);
  EXPECT_FALSE(Options().Star.FindDistributed);
  // Cancelled with an invalid count: the choice is kept, the count is not taken.
  TAskDialog::Hook = [&](TAskDialog& d) {
    auto& f = static_cast<TFormFindStars&>(d);
    EXPECT_EQ(f.Eds[0]->text(), "7");
    EXPECT_TRUE(f.Brightest->isChecked());
    f.Eds[0]->setText("many");
    f.Distributed->setChecked(true);
    return false;
  };
  RunFindStars(Main->Master(), &doc);
  EXPECT_EQ(Options().Star.FindCount, 7);
  EXPECT_TRUE(Options().Star.FindDistributed);
  EXPECT_EQ(doc.Stars.ItemCount(), 5);
  // OK with an invalid field refuses; a valid one runs the finder and replaces the list.
  TAskDialog::Hook = [&](TAskDialog& d) {
    auto& f = static_cast<TFormFindStars&>(d);
    f.Eds[9]->setText("0");  // aperture below 1
    EXPECT_FALSE(f.TryAccept());
    f.Eds[9]->setText("6");
    return f.TryAccept();
  };
  Main->MessageHook = [](TMessageKind, const std::string&, const std::string&) {};
  RunFindStars(Main->Master(), &doc);
  EXPECT_GT(doc.Stars.ItemCount(), 0) << "the sample has stars";
  for (const TStarItem& s : doc.Stars.Items()) EXPECT_NE(s.Flux, 1000) << "a star of the finder";
}
