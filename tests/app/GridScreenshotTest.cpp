// The main window on a real X server (run under xvfb-run) with the equatorial grid, its
// labels, the compass and the scale bar drawn over the solved sample: the window is grabbed
// into a PNG (its path printed), and the grid's colour is found on the image only while the
// grid is on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>

#include "annotate/uGridMarks.h"
#include "commands/QVMaster.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "AppTestHelpers.h"

using namespace orlu;

namespace {

void Settle() { test::SettleOnScreen(); }

// Pixels of the image area whose green clearly dominates: the sample is a gray star field,
// so only the marks (green by default) give them.
int64_t GreenPixels(const QImage& shot, const QRect& area) {
  int64_t n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = shot.pixel(x, y);
      if (qGreen(c) > qRed(c) + 30 && qGreen(c) > qBlue(c) + 30) ++n;
    }
  return n;
}

}  // namespace

TEST(GridScreenshot, EquatorialGridOverTheSample) {
  ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X server: run under xvfb-run";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Options().File.Autozoom = true;
  Options().Image.GridMarker = false;
  Options().Image.SunMarker = true;
  Options().Image.ScaleMarker = true;
  TFormMain main(dir.filePath("config"));
  main.resize(1200, 800);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.OpenFiles({ORLU_SAMPLE_FITS}, false);
  const std::vector<TFormChild*> windows = main.ImageWindows();
  ASSERT_EQ(windows.size(), 1u);
  TFormChild* child = windows[0];
  ASSERT_TRUE(child->Document().HasWcs()) << "the sample carries a TAN solution";
  TImagePanel* panel = child->Panel();
  const QRect viewport(panel->viewport()->mapTo(&main, QPoint(0, 0)), panel->viewport()->size());
  const QRect image = QRect(viewport.topLeft() + panel->ContentOrigin(), panel->ContentSize())
                          .intersected(viewport);

  // The compass and scale bar alone: a little green, in two corners.
  Settle();
  const QImage marksOnly = main.screen()->grabWindow(main.winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
  const int64_t marksGreen = GreenPixels(marksOnly, image);

  main.Master().Images->ToggleEquatorialGrid(false);
  ASSERT_TRUE(Options().Image.GridMarker);
  Settle();
  const QImage shot = main.screen()->grabWindow(main.winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir(ORLU_SCREENSHOT_DIR).filePath("orlu-equatorial-grid.png");
  ASSERT_TRUE(shot.save(path));
  std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
  const int64_t gridGreen = GreenPixels(shot, image);
  std::printf("green pixels: marks %lld, with the grid %lld\n", (long long)marksGreen,
              (long long)gridGreen);
  EXPECT_GT(marksGreen, 50) << "compass and scale bar drawn";
  // Lines across a window of several hundred pixels, several each way.
  EXPECT_GT(gridGreen, marksGreen + 2000);

  // Off again: only the compass and the scale bar remain.
  main.Master().Images->ToggleEquatorialGrid(false);
  Options().Image.SunMarker = false;
  Options().Image.ScaleMarker = false;
  main.Master().Images->RefreshAll();
  Settle();
  const QImage off = main.screen()->grabWindow(main.winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
  EXPECT_EQ(GreenPixels(off, image), 0);
  main.CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
