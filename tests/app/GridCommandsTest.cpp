// The grid commands on the offscreen platform: the View menu items and their checks per
// document, the keys of the image window, the second grid state, the grids in the window's
// picture and in a saved view (read back by Qt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <memory>

#include "annotate/uGridMarks.h"
#include "commands/QVMaster.h"
#include "dialogs/fOptions.h"
#include "logic/QVMasterRules.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

using namespace orlu;

namespace {

class Grid : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Options().File.Autozoom = true;
    ShowSimpleGrid(false);
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [this](TMessageKind, const std::string& caption, const std::string& text) {
      Messages.push_back(caption + "|" + text);
    };
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(1000, 700);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    M = &Main->Master();
  }

  void TearDown() override {
    Main.reset();
    Options() = TQVOptions();
    ShowSimpleGrid(false);
  }

  TFormChild* OpenSample() {
    Main->OpenFiles({ORLU_SAMPLE_FITS}, false);
    QApplication::processEvents();
    return Main->ActiveChild();
  }

  QAction* Item(const char* caption) {
    for (QAction* a : Main->findChildren<QAction*>())
      if (a->text().remove('&') == caption) return a;
    return nullptr;
  }

  // Pixels whose green clearly dominates: the sample is gray, the marks are green.
  static int64_t Green(const QImage& img) {
    int64_t n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb c = img.pixel(x, y);
        if (qGreen(c) > qRed(c) + 30 && qGreen(c) > qBlue(c) + 30) ++n;
      }
    return n;
  }

  QImage Shown(TFormChild* c) {
    QApplication::processEvents();
    return c->Panel()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TQVMaster* M = nullptr;
  std::vector<std::string> Messages;
};

// The Ctrl form switches between no grid and the second grid state, remembering whatever
// was shown; the plain form toggles the lines only.
TEST(GridState, CtrlFormRemembersTheSecondState) {
  struct Step {
    bool ctrl;
    int32_t before;  // GridState before the step
    int32_t after;
    int32_t second;  // the second state after the step
  };
  const Step steps[] = {
      {true, 0, kGridLines, 1},                 // nothing remembered yet: the lines
      {true, kGridLines, 0, kGridLines},
      {false, 0, kGridLines, kGridLines},       // plain click
      {false, kGridLines, 0, kGridLines},
      {true, kGridLabels, 0, kGridLabels},      // labels alone are remembered
      {true, 0, kGridLabels, kGridLabels},
      {true, kGridLines | kGridLabels, 0, kGridLines | kGridLabels},
      {true, 0, kGridLines | kGridLabels, kGridLines | kGridLabels},
  };
  TImageOptions o;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    o.GridMarker = s.before & kGridLines;
    o.GridCoordinates = s.before & kGridLabels;
    ToggleEquatorialGrid(o, s.ctrl);
    EXPECT_EQ(GridState(o), s.after);
    EXPECT_EQ(o.SecondGridState_, s.second);
  }
  // A nonsense remembered state still brings a grid back.
  o.GridMarker = o.GridCoordinates = false;
  o.SecondGridState_ = 0;
  ToggleEquatorialGrid(o, true);
  EXPECT_EQ(GridState(o), kGridLines);
}

TEST_F(Grid, MenuItemsFollowTheActiveDocument) {
  QAction* simple = Item("Grid, simple");
  QAction* equ = Item("Grid, equatorial");
  ASSERT_TRUE(simple && equ);
  EXPECT_TRUE(simple->isCheckable());
  EXPECT_TRUE(equ->isCheckable());
  // Nothing open: both disabled.
  EXPECT_FALSE(simple->isEnabled());
  EXPECT_FALSE(equ->isEnabled());
  TFormChild* solved = OpenSample();
  ASSERT_TRUE(solved && solved->Document().HasWcs());
  EXPECT_TRUE(simple->isEnabled());
  EXPECT_TRUE(equ->isEnabled());
  simple->trigger();
  EXPECT_TRUE(SimpleGridShown());
  EXPECT_TRUE(simple->isChecked());
  equ->trigger();
  EXPECT_TRUE(Options().Image.GridMarker);
  EXPECT_TRUE(equ->isChecked());
  // An image without a solution: the equatorial grid cannot be asked for there.
  M->Image->New(64, 48, false);
  QApplication::processEvents();
  ASSERT_FALSE(M->ActiveDocument()->HasWcs());
  EXPECT_TRUE(simple->isEnabled());
  EXPECT_TRUE(simple->isChecked());
  EXPECT_FALSE(equ->isEnabled());
  EXPECT_FALSE(equ->isChecked());
  EXPECT_TRUE(Options().Image.GridMarker);
  Main->Activate(*solved);
  QApplication::processEvents();
  EXPECT_TRUE(equ->isEnabled());
  EXPECT_TRUE(equ->isChecked());
  simple->trigger();
  EXPECT_FALSE(SimpleGridShown());
  EXPECT_FALSE(simple->isChecked());
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Grid, KeysOfTheImageWindow) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  QWidget* panel = c->Panel();
  panel->setFocus();
  struct Row {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool simple, lines, sun;  // after the key
  };
  const Row rows[] = {
      {Qt::Key_Return, Qt::ControlModifier, true, false, false},
      {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, false, false},
      {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, false, true, false},
      {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, false, false, false},
      {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, false, false, true},
      {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    QTest::keyClick(panel, r.key, r.mods);
    EXPECT_EQ(SimpleGridShown(), r.simple);
    EXPECT_EQ(Options().Image.GridMarker, r.lines);
    EXPECT_EQ(Options().Image.SunMarker, r.sun);
  }
  EXPECT_EQ(Item("Grid, equatorial")->isChecked(), false);
}

// What the menu switches shows in the window: each mark adds green to the picture, and
// switched off again the picture is as before.
TEST_F(Grid, TheWindowShowsTheGrids) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  const int64_t plain = Green(Shown(c));
  EXPECT_EQ(plain, 0);
  M->Images->ToggleSimpleGrid();
  const int64_t simple = Green(Shown(c));
  // Two lines across the shown part of the image.
  const QSize content = c->Panel()->ContentSize();
  EXPECT_GE(simple, content.width() + content.height() - 2);
  M->Images->ToggleSimpleGrid();
  M->Images->ToggleEquatorialGrid(false);
  const int64_t equ = Green(Shown(c));
  EXPECT_GT(equ, 4 * (content.width() + content.height()));
  // The options take effect: another colour, then no lines when the solution is off.
  Options().Image.MarkerColor = 0x0000FF;  // red
  M->Images->RefreshAll();
  EXPECT_EQ(Green(Shown(c)), 0);
  Options().Image.MarkerColor = 0x309830;
  c->Document().UseWcs = 0;
  M->Images->RefreshAll();
  EXPECT_EQ(Green(Shown(c)), 0);
  c->Document().UseWcs = 1;
  // Scale bar and compass alone.
  M->Images->ToggleEquatorialGrid(false);
  Options().Image.ScaleMarker = true;
  M->Images->RefreshAll();
  const int64_t scale = Green(Shown(c));
  EXPECT_GT(scale, 20);
  Options().Image.SunMarker = true;
  M->Images->RefreshAll();
  EXPECT_GT(Green(Shown(c)), scale + 20);
}

// The options window's orientation marks take effect on OK: the grid is drawn in the colour
// given there, and the menu's check follows GridMarker.
TEST_F(Grid, OptionsWindowChangesRedrawAndCheck) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  TFormOptions* w = Main->OptionsWindow();
  w->LoadFrom(Options());
  w->Check("Equatorial grid")->click();
  w->Edit("Color")->setText("#0000FF");  // red, as 0x00BBGGRR
  ASSERT_TRUE(w->Accept());
  EXPECT_TRUE(Item("Grid, equatorial")->isChecked());
  const QImage shown = Shown(c);
  int64_t red = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb p = shown.pixel(x, y);
      red += qRed(p) > qGreen(p) + 30 && qRed(p) > qBlue(p) + 30;
    }
  EXPECT_GT(red, 1000);
  EXPECT_EQ(Green(shown), 0);
  w->LoadFrom(Options());
  w->Check("Equatorial grid")->click();
  ASSERT_TRUE(w->Accept());
  EXPECT_FALSE(Item("Grid, equatorial")->isChecked());
}

// A saved view carries the grids when option SaveMarks is on, and only then.
TEST_F(Grid, ASavedViewCarriesTheGridsWithSaveMarks) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  const int32_t w = c->Document().Width(), h = c->Document().Height();
  M->Images->ToggleSimpleGrid();
  M->Images->ToggleEquatorialGrid(false);
  const auto save = [&](const char* name) {
    const std::string path = Dir.filePath(name).toStdString();
    Main->SaveNameHook = [&](TAstroDocument&, int32_t& filter) {
      filter = 2;  // PNG 8-bit
      return path;
    };
    EXPECT_TRUE(Main->SaveViewAs(*c));
    QImage img(QString::fromStdString(path));
    EXPECT_EQ(img.size(), QSize(w, h));
    return img.convertToFormat(QImage::Format_RGB32);
  };
  Options().File.SaveMarks = false;
  EXPECT_EQ(Green(save("plain.png")), 0);
  Options().File.SaveMarks = true;
  const QImage marked = save("marked.png");
  EXPECT_GT(Green(marked), 5 * (w + h));
  // The simple grid at full resolution: the column right of the half, the row below it (the
  // picture's top row is the image's last), both in the grid colour.
  const QRgb grid = qRgb(0x68, 0xBA, 0x68);
  int32_t onColumn = 0, onRow = 0;
  for (int y = 0; y < h; ++y) onColumn += marked.pixel(w / 2, y) == grid;
  for (int x = 0; x < w; ++x) onRow += marked.pixel(x, h / 2) == grid;
  // Crossings with the equatorial grid take the other colour at a few pixels.
  EXPECT_GT(onColumn, h - 20);
  EXPECT_GT(onRow, w - 20);
  EXPECT_EQ(marked.pixel(w / 2 - 1, 10) == grid, false);
  // The saved-view opacity reaches the file: half opacity, paler lines.
  Options().Image.MarkerSaveOpacity = 50;
  const QImage pale = save("pale.png");
  EXPECT_NE(pale.pixel(w / 2, 10), grid);
  EXPECT_TRUE(Messages.empty()) << Messages[0];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
