// The shell on a real X server (run under xvfb-run): the help found and opened through the
// opener, the toolbar's icons and order whatever the language, annotation fonts that are
// text fonts, new windows inside the workspace and tool windows below the menus, the open
// dialog's folder and the page defaults of the options.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/Translate.h"
#include "dialogs/fOptions.h"
#include "logic/ZoomMath.h"
#include "logic/uHelp.h"
#include "opwindows/fHistory.h"
#include "opwindows/fOpWindow.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uFonts.h"
#include "shell/uQtTextPainter.h"
#include "shell/uToolbarIcons.h"
#include "toolwindows/fHeader.h"
#include "AppTestHelpers.h"

using namespace orlu;

namespace {

void Settle() { test::SettleOnScreen(10, 20); }

class Shell : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X server: run under xvfb-run";
    Options() = TQVOptions();
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->MessageHook = [this](TMessageKind, const std::string& c, const std::string& t) {
      Messages.push_back(c + "|" + t);
    };
    Main->UrlHook = [this](const std::string& url) { Urls.push_back(url); };
  }
  void TearDown() override {
    Main.reset();
    Options() = TQVOptions();
    SetTranslationTable({});
  }
  QAction* MenuAction(const char* name) const { return Main->menuBar()->findChild<QAction*>(name); }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  std::vector<std::string> Messages, Urls;
};

// ---------------------------------------------------------------------------- help

TEST_F(Shell, TheViewerFindsItsHelpInTheBuildTree) {
  const std::filesystem::path folder =
      FindHelpFolder(QCoreApplication::applicationDirPath().toStdString());
  ASSERT_FALSE(folder.empty()) << "no share/orlu/help beside " << QCoreApplication::applicationDirPath().toStdString();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / kHelpContentsPage));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / kHelpKeywordsPage));
}

TEST(HelpFolder, MissingOrIncompleteFolderGivesNothing) {
  QTemporaryDir dir;
  const std::filesystem::path root = dir.path().toStdString();
  std::filesystem::create_directories(root / "bin");
  EXPECT_TRUE(FindHelpFolder(root / "bin").empty());
  // A folder without the contents page is not the help.
  std::filesystem::create_directories(root / "share/orlu/help");
  EXPECT_TRUE(FindHelpFolder(root / "bin").empty());
  QFile page(QString::fromStdString((root / "share/orlu/help/index.html").string()));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  EXPECT_EQ(FindHelpFolder(root / "bin"), std::filesystem::weakly_canonical(root / "share/orlu/help"));
  EXPECT_TRUE(FindHelpFolder("").empty());
}

TEST_F(Shell, HelpItemsOpenTheirPagesThroughTheOpener) {
  const std::filesystem::path folder =
      FindHelpFolder(QCoreApplication::applicationDirPath().toStdString());
  ASSERT_FALSE(folder.empty());
  const struct {
    const char* Item;
    std::string Page;  // file of the help folder, or the full address
  } rows[] = {{"Guide1", "index.html"}, {"Keyw1", "keywords.html"}, {"WebSite1", std::string(kProductWebSite)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Item);
    QAction* a = MenuAction(row.Item);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isEnabled());  // help works without an image
    Urls.clear();
    a->trigger();
    ASSERT_EQ(Urls.size(), 1u);
    if (row.Page.rfind("https://", 0) == 0) {
      EXPECT_EQ(Urls[0], row.Page);
    } else {
      const QUrl url(QString::fromStdString(Urls[0]));
      ASSERT_TRUE(url.isLocalFile()) << Urls[0];
      EXPECT_EQ(std::filesystem::path(url.toLocalFile().toStdString()), folder / row.Page);
      EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    }
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Shell, ImagePopupHelpOpensTheImageWindowPage) {
  Main->OpenFiles({ORLU_SAMPLE_FITS}, false);
  ASSERT_EQ(Main->ImageWindows().size(), 1u);
  std::unique_ptr<QMenu> popup(Main->ImageWindows()[0]->BuildPopup());
  QAction* help = popup->findChild<QAction*>("Help1");
  ASSERT_NE(help, nullptr);
  help->trigger();
  ASSERT_EQ(Urls.size(), 1u);
  const QUrl url(QString::fromStdString(Urls[0]));
  EXPECT_TRUE(url.toLocalFile().endsWith("/windows.html")) << Urls[0];
  EXPECT_EQ(url.fragment(), "image-window");
}

// ---------------------------------------------------------------------------- toolbar

// Every toolbar button shows a picture, and the order holds when the captions are
// translated (the toolbar once found its items by their English captions).
TEST(Toolbar, IconsAndOrderWithATranslationTable) {
  // A terse table gives "Save" and "Save view" one word: a look-up by caption would put
  // "Save" on the toolbar in place of "Save view".
  SetTranslationTable({{"Save", "Enregistrer"}, {"Save view", "Enregistrer"},
                       {"Open", "Ouvrir"}, {"Copy", "Copier"}, {"Zoom +", "Agrandir"},
                       {"Flip vertical", "Miroir V"}, {"Histogram", "Histogramme"},
                       {"Annotations", "Notes"}, {"Histogram stretch", "Histogram"}});
  Options() = TQVOptions();
  QTemporaryDir dir;
  TFormMain main(dir.filePath("config"));
  std::vector<std::string> wanted;
  for (const TToolbarItem& i : ToolbarItems())
    if (i.Name && main.menuBar()->findChild<QAction*>(i.Name)) wanted.emplace_back(i.Name);
  std::vector<std::string> shown;
  for (QAction* a : main.ToolBar()->actions()) {
    if (a->isSeparator()) continue;
    shown.push_back(a->objectName().toStdString());
    SCOPED_TRACE(shown.back());
    ASSERT_FALSE(a->icon().isNull());
    // The picture itself drew something (an SVG without its plug-in would be empty).
    const QImage pic = a->icon().pixmap(24, 24).toImage();
    ASSERT_FALSE(pic.isNull());
    int inked = 0;
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) inked += qAlpha(pic.pixel(x, y)) > 0;
    EXPECT_GT(inked, 20);
  }
  EXPECT_EQ(shown, wanted);
  // 24 buttons of this build at least: the ones the description lists, less local zoom.
  EXPECT_GE(shown.size(), 24u);
  SetTranslationTable({});
}

TEST(Toolbar, ShortHints) {
  Options() = TQVOptions();
  QTemporaryDir dir;
  TFormMain main(dir.filePath("config"));
  const auto hint = [&](const char* name) {
    QAction* a = main.menuBar()->findChild<QAction*>(name);
    return a ? a->toolTip().toStdString() : std::string("(missing)");
  };
  EXPECT_EQ(hint("PasteAsNew1"), "Paste");
  EXPECT_EQ(hint("ZoomPlus"), "Zoom +");
  EXPECT_EQ(hint("AnnCreate1"), "Annotate mode");
  EXPECT_EQ(hint("Open1"), "Open");
}

// ---------------------------------------------------------------------------- fonts

QImage Drawn(const QFont& font, const QString& text) {
  QImage img(400, 90, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(QPoint(5, 70), text);
  return img;
}

// The annotation fonts of files resolve to the text fonts of the same metrics, not to
// whatever fontconfig guesses first (a math-symbol font drew "Text here" as symbols).
TEST(Fonts, FileFontNamesResolveToTextFonts) {
  InstallFontSubstitutes();
  const struct {
    const char* Name;
    const char* Expected;
  } rows[] = {{"Calibri", "Carlito"}, {"Arial", "Liberation Sans"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(QFontDatabase::families().contains(row.Expected))
        << row.Expected << " is not installed: run scripts/setup";
    const QFont f = TQtTextPainter::ToQFont(TTextFont{row.Name, 40, false, false});
    const QString family = QFontInfo(f).family();
    EXPECT_EQ(family, row.Expected);
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin));
    EXPECT_FALSE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol));
    // Drawn with the stand-in's own glyphs.
    QFont direct(row.Expected);
    direct.setPixelSize(40);
    EXPECT_EQ(Drawn(f, "Text here"), Drawn(direct, "Text here"));
  }
  EXPECT_EQ(DefaultAnnotationFont(), "Calibri");
}

TEST(Fonts, TextHereIsDrawnAsLetters) {
  // A "T": the ink of its top rows is much wider than the ink of its stem.
  const QImage img = Drawn(TQtTextPainter::ToQFont(TTextFont{DefaultAnnotationFont().toStdString(), 60, false, false}), "T");
  int top = img.height(), bottom = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(bottom - top, 20);
  const auto width = [&](int y) {
    int l = img.width(), r = -1;
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        l = std::min(l, x);
        r = std::max(r, x);
      }
    return r - l;
  };
  EXPECT_GT(width(top + 1), 2.5 * width(bottom - 1));
}

// ---------------------------------------------------------------------------- placement

TEST_F(Shell, NewWindowsOpenInsideTheWorkspace) {
  Options().File.Autozoom = false;  // 100 %: the sample's windows would reach past the edge
  Main->resize(900, 650);
  Main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  Main->OpenFiles({ORLU_SAMPLE_FITS, ORLU_SAMPLE_FITS, ORLU_SAMPLE_FITS}, false);
  Settle();
  const QRect area(QPoint(0, 0), Main->MdiArea()->viewport()->size());
  ASSERT_EQ(Main->MdiArea()->subWindowList().size(), 3);
  std::vector<QPoint> corners;
  for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList()) {
    EXPECT_TRUE(area.contains(sub->geometry())) << sub->geometry().x() << "," << sub->geometry().y()
                                                << " " << sub->width() << "x" << sub->height();
    corners.push_back(sub->pos());
  }
  // Cascaded: no two windows on the same corner.
  EXPECT_NE(corners[0], corners[1]);
  EXPECT_NE(corners[1], corners[2]);
  // A duplicate (a new document of an operation) too.
  Main->Master().AdoptDocument(Main->ActiveChild()->Document().Duplicate());
  Settle();
  for (QMdiSubWindow* sub : Main->MdiArea()->subWindowList())
    EXPECT_TRUE(area.contains(sub->geometry()));
}

TEST_F(Shell, ToolWindowsOpenBelowTheMenusAndToolbar) {
  Main->resize(1000, 700);
  Main->move(40, 30);
  Main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  Main->OpenFiles({ORLU_SAMPLE_FITS}, false);
  Settle();
  const int menusBottom = std::max(Main->menuBar()->mapToGlobal(QPoint(0, Main->menuBar()->height())).y(),
                                   Main->ToolBar()->mapToGlobal(QPoint(0, Main->ToolBar()->height())).y());
  const QPoint workspace = Main->MdiArea()->mapToGlobal(QPoint(0, 0));
  ASSERT_GE(workspace.y(), menusBottom);

  TFormHeader* header = TFormHeader::ShowHeaderWindow(Main.get(), &Main->ActiveChild()->Document());
  ASSERT_NE(header, nullptr);
  MenuAction("History1")->trigger();
  Settle();
  auto* history = Main->findChild<TFormHistory*>("FormHistory");
  ASSERT_NE(history, nullptr);
  for (QWidget* w : {static_cast<QWidget*>(header), static_cast<QWidget*>(history)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    ASSERT_TRUE(w->isVisible());
    EXPECT_GE(w->frameGeometry().top(), menusBottom);
    EXPECT_EQ(w->frameGeometry().topLeft(), workspace);
  }
  // A picture of the screen for the eye: toolbar icons, the windows below the menus.
  const QImage shot = Main->screen()->grabWindow(0).toImage();
  const QString dir = QDir(ORLU_SCREENSHOT_DIR).filePath("screenshots");
  if (!shot.isNull() && QDir().mkpath(dir)) {
    const QString path = QDir(dir).filePath("orlu-shell-tool-windows.png");
    if (shot.save(path)) std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
  }
  // The history window has the drawn title strip of the tool windows.
  TOpTitleStrip* strip = history->findChild<TOpTitleStrip*>();
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->isVisible());
  EXPECT_LE(strip->mapTo(history, QPoint(0, 0)).y(), 12);
  // Its close button closes it.
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() - 15, strip->height() / 2));
  Settle();
  EXPECT_FALSE(history->isVisible());
}

// ---------------------------------------------------------------------------- options

// "Modify window size" did nothing: with it, a zoom step fits the window to the image.
TEST_F(Shell, ModifyWindowSizeFitsTheWindowToTheZoomedImage) {
  Options().File.Autozoom = false;
  Main->resize(1200, 900);
  Main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  Main->OpenFiles({ORLU_SAMPLE_FITS}, false);
  Settle();
  TFormChild* child = Main->ActiveChild();
  ASSERT_NE(child, nullptr);
  QMdiSubWindow* sub = child->SubWindow();
  const QSize before = sub->size();
  child->SetZoom(ZoomCodeForPercent(25));
  Settle();
  EXPECT_EQ(sub->size(), before);  // off: the window keeps its size
  Options().Image.ZoomFitToImage = true;
  child->SetZoom(ZoomCodeForPercent(20));
  Settle();
  EXPECT_LT(sub->width(), before.width());
  EXPECT_LT(sub->height(), before.height());
  EXPECT_FALSE(child->Panel()->ScrollBarShown());
}

TEST_F(Shell, OpenDialogStartsInTheFixedFolder) {
  QTemporaryDir fixed, last;
  Options().File.OpenDir = fixed.path().toStdString();
  Options().File.LastOpenDir = last.path().toStdString();
  std::string asked;
  Main->OpenNamesHook = [&](const std::string& folder) {
    asked = folder;
    return std::vector<std::string>{};
  };
  Main->OpenWithDialog();
  EXPECT_EQ(asked, fixed.path().toStdString());  // the fixed folder wins over the last one
  Options().File.OpenDir.clear();
  Main->OpenWithDialog();
  EXPECT_EQ(asked, last.path().toStdString());
  // Once a file was opened through the dialog, it keeps its own last folder.
  Options().File.OpenDir = fixed.path().toStdString();
  QTemporaryDir other;
  const QString copy = other.filePath("s.fits");
  ASSERT_TRUE(QFile::copy(ORLU_SAMPLE_FITS, copy));
  Main->OpenNamesHook = [&](const std::string&) { return std::vector<std::string>{copy.toStdString()}; };
  Main->OpenWithDialog();
  ASSERT_EQ(Main->ImageWindows().size(), 1u);
  Main->OpenNamesHook = [&](const std::string& folder) {
    asked = folder;
    return std::vector<std::string>{};
  };
  Main->OpenWithDialog();
  EXPECT_EQ(asked, QFileInfo(copy).absolutePath().toStdString());
}

TEST(OptionsDefaults, EachPageResetsOnlyItsOwnSettings) {
  TQVOptions o;
  o.Observatory.Lon = 12.5;
  o.Observatory.Lat = -33.25;
  o.Observatory.Origin = "Site";
  o.File.AddCreatorKey = false;
  o.File.AddObsKeysOnSave = true;
  o.File.OpenDir = "/data/in";
  o.File.SaveDir = "/data/out";
  o.File.JpegCompress = 50;
  o.File.SaveMarks = true;
  o.Misc.IconsMode = 3;
  o.Misc.DesktopBrightness = 20;
  o.Misc.CoordsDegrees = true;
  o.Image.DuplicateCrop = false;
  o.Image.GridMarker = true;
  o.Raw.Enabled = true;
  o.Raw.DimX = 1234;

  TQVOptions obs = o;
  ApplyPageDefaults(obs, TFormOptions::kPageObserver);
  EXPECT_TRUE(obs.File.AddCreatorKey);
  EXPECT_FALSE(obs.File.AddObsKeysOnSave);
  EXPECT_EQ(obs.Observatory.Lon, 12.5);  // the site is not a default
  EXPECT_EQ(obs.Observatory.Lat, -33.25);
  EXPECT_EQ(obs.Observatory.Origin, "Site");

  TQVOptions files = o;
  ApplyPageDefaults(files, TFormOptions::kPageFiles);
  EXPECT_EQ(files.File.JpegCompress, 10);
  EXPECT_FALSE(files.File.SaveMarks);
  EXPECT_EQ(files.File.OpenDir, "/data/in");  // folders stay
  EXPECT_EQ(files.File.SaveDir, "/data/out");

  TQVOptions page = o;
  ApplyPageDefaults(page, TFormOptions::kPageOptions);
  EXPECT_TRUE(page.Image.DuplicateCrop);
  EXPECT_FALSE(page.Misc.CoordsDegrees);
  EXPECT_EQ(page.Misc.IconsMode, 3);  // not among the page's defaults
  EXPECT_EQ(page.Misc.DesktopBrightness, 20);
  EXPECT_TRUE(page.Image.GridMarker);

  TQVOptions raw = o;
  ApplyPageDefaults(raw, TFormOptions::kPageRaw);
  EXPECT_FALSE(raw.Raw.Enabled);
  EXPECT_EQ(raw.Raw.DimX, 1234);
}

TEST_F(Shell, ObserverDefaultsKeepTheSiteInTheWindow) {
  TFormOptions* w = Main->OptionsWindow();
  Options().Observatory.Lon = 12.5;
  w->LoadFrom(Options());
  const QString lon = w->Edit("Longitude")->text();
  w->Check("Add CREATOR keyword")->setChecked(false);
  w->Defaults(TFormOptions::kPageObserver);
  EXPECT_EQ(w->Edit("Longitude")->text(), lon);
  EXPECT_TRUE(w->Check("Add CREATOR keyword")->isChecked());
}

// "Big fonts" did nothing: the interface font is the desktop's, one point smaller without
// it; the box previews at once and "Cancel" puts the font back.
TEST_F(Shell, BigFontsSetsTheInterfaceFont) {
  TFormOptions* w = Main->OptionsWindow();
  w->LoadFrom(Options());
  const double desktop = QApplication::font().pointSizeF();
  ASSERT_GT(desktop, 6);
  ASSERT_TRUE(w->Check("Big fonts")->isChecked());
  w->Check("Big fonts")->click();
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), desktop - 1);
  w->Cancel();
  EXPECT_TRUE(Options().Misc.BigFonts);
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), desktop);
  w->LoadFrom(Options());
  w->Check("Big fonts")->click();
  ASSERT_TRUE(w->Accept());
  EXPECT_FALSE(Options().Misc.BigFonts);
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), desktop - 1);
  Options().Misc.BigFonts = true;
  Main->ApplyInterfaceFont();
  EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), desktop);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
