// The star list window on the offscreen platform: header clicks sorting in three states, the
// grid's keys (selection, Delete, Enter, Shift+Enter), the context menu's deletes, star files
// saved and read back by Python, a bad file leaving the list alone, the star database window,
// dropped star files, and the window following the active image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <clocale>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "../StarFieldDoc.h"
#include "AppTestHelpers.h"
#include "dialogs/fEditStar.h"
#include "options/uQuorvane.h"
#include "processing/IPAlign.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "stars/uStarFiles.h"
#include "toolwindows/fStars.h"
#include "toolwindows/fText.h"

using namespace orlu;

namespace {

struct TBox {
  TMessageKind Kind;
  std::string Caption, Text;
};

class StarListWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Options().Misc.FirstExecution = false;
    Options().Environment.Home = Dir.path().toStdString();
    Options().Environment.DocumentsDir = Dir.filePath("documents").toStdString();
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [this](TMessageKind k, const std::string& c, const std::string& t) {
      Boxes.push_back({k, c, t});
    };
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(1200, 800);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    Doc = test::NewRampDocument(Main->Master(), 64, 48);
    ASSERT_NE(Doc, nullptr);
    TFormStars::FileHook = nullptr;
    TFormStars::LastStarFile.clear();
  }

  void TearDown() override {
    TFormStars::FileHook = nullptr;
    TFormEditStar::BadFieldHook = nullptr;
    for (TChildWindow* w : TChildWindow::All()) delete w;
    Main.reset();
    Options() = TQVOptions();
  }

  // Stars at (10 + 5 i, 10) with the given fluxes, ids 1, 2, ….
  void AddStars(std::initializer_list<double> fluxes) {
    int32_t i = 0;
    for (double f : fluxes) {
      TStarItem s = InitStar(10 + 5 * i, 10, 100, 8, 2, 6);
      s.Xc = float(10 + 5 * i) + 0.25f;
      s.Yc = 10.5f;
      s.Flux = f;
      s.FWHM = 2.5f;
      Doc->Stars.Add(s);
      ++i;
    }
    Doc->RefreshStars();
  }

  TFormStars* Window() {
    TFormStars* w = TFormStars::ShowStarWindow(Main.get(), Doc);
    test::SettleEvents();
    return w;
  }

  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (const TStarItem& s : Doc->Stars.Items()) ids.push_back(s.Id);
    return ids;
  }

  static void Key(TFormStars* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(w->Grid(), key, mods);
    test::SettleEvents();
  }

  static int32_t Section(TFormStars* w, TStarColumn c) {
    for (size_t i = 0; i < w->Columns().size(); ++i)
      if (w->Columns()[i] == c) return int32_t(i);
    return -1;
  }

  std::string Path(const char* name) const { return Dir.filePath(name).toStdString(); }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TAstroDocument* Doc = nullptr;
  std::vector<TBox> Boxes;
};

TEST_F(StarListWindow, HeaderClicksSortFirstReverseFirst) {
  AddStars({5, 9, 1});
  TFormStars* w = Window();
  ASSERT_EQ(w->Grid()->model()->rowCount(), 3);
  QHeaderView* h = w->Grid()->horizontalHeader();
  const int32_t adu = Section(w, TStarColumn::ADU);
  ASSERT_GE(adu, 0);
  const QPoint at(h->sectionViewportPosition(adu) + h->sectionSize(adu) / 2, h->height() / 2);
  struct TClick {
    std::vector<int32_t> Ids;  // ids after the click (fluxes 5, 9, 1 for ids 1, 2, 3)
  };
  const TClick clicks[] = {{{2, 1, 3}}, {{3, 1, 2}}, {{2, 1, 3}}};
  for (const TClick& c : clicks) {
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    test::SettleEvents();
    EXPECT_EQ(Ids(), c.Ids);
  }
  // The grid shows the sorted order: row 1's ADU cell is the second brightest.
  EXPECT_EQ(w->Grid()->model()->index(0, adu).data().toString(), "9");
  // A click on another column starts in that column's first order: row numbers smallest first.
  const int32_t row = Section(w, TStarColumn::Row);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                    QPoint(h->sectionViewportPosition(row) + 5, h->height() / 2));
  test::SettleEvents();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(StarListWindow, SelectionKeyAndDeleteActOnSelectedRowsElseTheCurrentOne) {
  AddStars({1, 2, 3, 4, 5, 6});
  TFormStars* w = Window();
  w->SetCurrentRow(1);
  Key(w, Qt::Key_1);
  w->SetCurrentRow(3);
  Key(w, Qt::Key_1);
  EXPECT_EQ(w->Selection().Rows(), (std::vector<int32_t>{1, 3}));
  Key(w, Qt::Key_Delete);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_TRUE(w->Selection().Rows().empty());
  EXPECT_EQ(w->Grid()->model()->rowCount(), 4);
  // No selection: Delete takes the current row.
  w->SetCurrentRow(0);
  Key(w, Qt::Key_Delete);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{3, 5, 6}));
  // "1" twice on a row takes it out again.
  w->SetCurrentRow(2);
  Key(w, Qt::Key_1);
  Key(w, Qt::Key_1);
  EXPECT_TRUE(w->Selection().Rows().empty());
}

TEST_F(StarListWindow, DeleteToTheLastAndAll) {
  AddStars({1, 2, 3, 4, 5});
  TFormStars* w = Window();
  w->SetCurrentRow(2);
  w->DeleteToLast();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2}));
  w->DeleteAll();
  EXPECT_EQ(Doc->Stars.ItemCount(), 0);
  EXPECT_EQ(w->Grid()->model()->rowCount(), 0);
}

TEST_F(StarListWindow, EnterHighlightsAndAgainRemovesTheHighlight) {
  AddStars({1, 2, 3});
  TFormStars* w = Window();
  w->SetCurrentRow(1);
  Key(w, Qt::Key_Return);
  EXPECT_TRUE(Doc->Stars.Item(1)->Current);
  EXPECT_FALSE(Doc->Stars.Item(0)->Current);
  Key(w, Qt::Key_Return);
  for (const TStarItem& s : Doc->Stars.Items()) EXPECT_FALSE(s.Current);
  // After a sort another star sits in the row: Enter there highlights it, not clears.
  w->SetCurrentRow(0);
  Key(w, Qt::Key_Return);
  ASSERT_EQ(Doc->Stars.Item(0)->Id, 1);
  EXPECT_TRUE(Doc->Stars.Item(0)->Current);
  w->HeaderClicked(Section(w, TStarColumn::ADU));  // brightest first: ids 3, 2, 1
  w->SetCurrentRow(0);
  Key(w, Qt::Key_Return);
  ASSERT_EQ(Doc->Stars.Item(0)->Id, 3);
  EXPECT_TRUE(Doc->Stars.Item(0)->Current);
  EXPECT_FALSE(Doc->Stars.Item(2)->Current);
}

// The image window's star keys make a star current and announce it: the grid goes to that
// row once, and a later reload (after a delete) leaves the row the user chose.
TEST_F(StarListWindow, GridFollowsAStarMadeCurrentElsewhere) {
  AddStars({1, 2, 3, 4});
  TFormStars* w = Window();
  w->SetCurrentRow(0);
  Doc->Stars.SetCurrent(2);
  Doc->RefreshStars();
  EXPECT_EQ(w->CurrentRow(), 2);
  w->SetCurrentRow(0);
  Key(w, Qt::Key_Delete);  // deletes id 1; id 3, still current, moves up to row 1
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(w->CurrentRow(), 0);  // not pulled to the current star's row
  // Another star made current is followed again.
  Doc->Stars.SetCurrent(2);
  Doc->RefreshStars();
  EXPECT_EQ(w->CurrentRow(), 2);
}

TEST_F(StarListWindow, PinnedWindowClosesWithItsImage) {
  TFormStars* w = Window();
  w->SetPinned(true);
  QPointer<TFormStars> alive(w);
  Main->Master().WindowOf(Doc)->parentWidget()->close();
  test::SettleEvents();
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(TFormStars::Instance(), nullptr);
}

TEST_F(StarListWindow, SpaceEditsTheStarAndCancelKeepsIt) {
  AddStars({1, 2});
  TFormStars* w = Window();
  w->SetCurrentRow(1);
  // OK with a sexagesimal position and a name.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<TFormEditStar*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->EdName->setText("V1");
    d->EdRA->setText("12 30 00");
    d->EdDec->setText("-00 30 00");
    d->accept();
  });
  Key(w, Qt::Key_Space);
  const TStarItem* s = Doc->Stars.Item(1);
  EXPECT_EQ(s->NameText(), "V1");
  EXPECT_TRUE(s->HasRADec);
  EXPECT_NEAR(s->RA, 187.5, 1e-9);
  EXPECT_NEAR(s->Dec, -0.5, 1e-9);
  // A wrong field keeps the dialog open; Cancel then leaves the star as it was.
  std::vector<std::string> bad;
  TFormEditStar::BadFieldHook = [&bad](const std::string& f) { bad.push_back(f); };
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<TFormEditStar*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->EdName->setText("changed");
    d->EdMag->setText("abc");
    d->accept();
    EXPECT_TRUE(d->isVisible());
    d->reject();
  });
  Key(w, Qt::Key_Space);
  EXPECT_EQ(bad, (std::vector<std::string>{"Mag."}));
  EXPECT_EQ(Doc->Stars.Item(1)->NameText(), "V1");
  EXPECT_FALSE(TFormStars::EditDialogOpen());
}

TEST_F(StarListWindow, ReferenceKeysNeedPositionAndMagnitude) {
  AddStars({1});
  TFormStars* w = Window();
  w->SetCurrentRow(0);
  Key(w, Qt::Key_A);
  Key(w, Qt::Key_P);
  EXPECT_FALSE(Doc->Stars.Item(0)->RefAstrometric);
  EXPECT_FALSE(Doc->Stars.Item(0)->RefPhotometric);
  Doc->Stars.Item(0)->HasRADec = true;
  Doc->Stars.Item(0)->HasMag = true;
  Key(w, Qt::Key_A);
  Key(w, Qt::Key_P);
  EXPECT_TRUE(Doc->Stars.Item(0)->RefAstrometric);
  EXPECT_TRUE(Doc->Stars.Item(0)->RefPhotometric);
  w->ResetAll();
  EXPECT_FALSE(Doc->Stars.Item(0)->RefAstrometric || Doc->Stars.Item(0)->HasRADec ||
               Doc->Stars.Item(0)->HasMag);
}

// The saved file read by another program: Python splits the columns of each star line.
TEST_F(StarListWindow, SavedStarFileReadsBackInPython) {
  AddStars({1234.5, 99});
  TStarItem* s = Doc->Stars.Item(0);
  s->HasRADec = true;
  s->RA = 187.5;
  s->Dec = -0.5;
  s->HasMag = true;
  s->Mag = 11.25;
  s->RefPhotometric = true;
  s->SetName("Alpha one");
  Doc->Stars.Item(1)->SetName("Beta");
  TFormStars* w = Window();
  const std::string path = Path("list");  // no extension: the dialog's "sta" is added
  TFormStars::FileHook = [&](bool save, const std::string&) { return save ? path : std::string(); };
  w->SaveClick();
  ASSERT_TRUE(Boxes.empty());
  const std::string saved = path + ".sta";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(saved)));
  const char* script = R"(
import sys
lines = open(sys.argv[1], encoding="latin-1").read().splitlines()
assert lines[0] == "Quorvane 9 star file", lines[0]
out = []
for l in lines[2:]:
    name = l.split('"')[1] if '"' in l else ""
    f = l.split('"')[0].split()
    out.append("%.2f %.2f %.1f %s %s %s %s %s" % (float(f[0]), float(f[1]), float(f[2]), f[3], f[4], f[5], f[12], name))
print("|".join(out))
)";
  QProcess py;
  py.start("/usr/bin/python3", {"-c", script, QString::fromStdString(saved)});
  ASSERT_TRUE(py.waitForFinished(20000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QString got = QString::fromUtf8(py.readAllStandardOutput()).trimmed();
  EXPECT_EQ(got.toStdString(),
            "10.25 10.50 1234.5 187.500000 -0.500000 11.250 1 Alpha one|"
            "15.25 10.50 99.0 999.000000 99.000000 99.000 0 Beta");
}

TEST_F(StarListWindow, FailedSaveShowsTheErrorBox) {
  AddStars({1});
  TFormStars* w = Window();
  EXPECT_FALSE(w->SaveStars(Path("missing/folder/x.sta")));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "ERROR");
  EXPECT_EQ(Boxes[0].Text, "Cannot write file to disk");
}

TEST_F(StarListWindow, BadStarFileKeepsTheListAndShiftEnterReadsTheLastFileAgain) {
  AddStars({7, 8});
  TFormStars* w = Window();
  {
    std::ofstream bad(Path("bad.sta"));
    bad << "Quorvane 9 star file\nheader\n";
    // 21 numbers: no version of the format has that many.
    for (int i = 0; i < 21; ++i) bad << i + 1 << ' ';
    bad << '\n';
  }
  TFormStars::FileHook = [&](bool, const std::string&) { return Path("bad.sta"); };
  w->OpenClick();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Error");
  EXPECT_EQ(Boxes[0].Text, "Incompatible file format");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(TFormStars::LastStarFile.empty());
  // A good file is appended; Shift+Enter reads it once more.
  TStarList one;
  TStarItem s = InitStar(30, 20, 0, 8, 2, 6);
  s.Xc = 30.5f;
  one.Add(s);
  WriteStarFile(Path("good.sta"), one);
  TFormStars::FileHook = [&](bool, const std::string&) { return Path("good.sta"); };
  w->OpenClick();
  EXPECT_EQ(Doc->Stars.ItemCount(), 3);
  EXPECT_EQ(w->Grid()->model()->rowCount(), 3);
  w->SetCurrentRow(0);
  Key(w, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(Doc->Stars.ItemCount(), 4);
  EXPECT_FLOAT_EQ(Doc->Stars.Item(3)->Xc, 30.5f);
}

TEST_F(StarListWindow, AddToDatabaseNeedsTheWindowAndSkyPositions) {
  AddStars({1, 2});
  TFormStars* w = Window();
  w->UpdatePopup();
  auto enabled = [w](const char* caption) {
    for (QAction* a : w->Popup()->actions())
      if (a->text() == caption) return a->isEnabled();
    ADD_FAILURE() << "no item " << caption;
    return false;
  };
  EXPECT_FALSE(enabled("Add to database"));
  TFormText* db = ShowStarDatabaseWindow(Main.get());
  ASSERT_NE(db, nullptr);
  db->Editor->setPlainText("; my stars");
  db->Editor->document()->setModified(false);
  w->UpdatePopup();
  EXPECT_FALSE(enabled("Add to database"));  // no star has a sky position yet
  Doc->Stars.Item(1)->HasRADec = true;
  Doc->Stars.Item(1)->RA = 187.5;
  Doc->Stars.Item(1)->Dec = 10;
  Doc->Stars.Item(1)->SetName("Q");
  w->UpdatePopup();
  EXPECT_TRUE(enabled("Add to database"));
  w->AddToDatabase();
  EXPECT_EQ(db->Editor->toPlainText().toStdString(), "; my stars\n\n12 30 00.000  +10 00 00.00   \"Q\"");
  EXPECT_TRUE(db->IsModified());
  EXPECT_EQ(db->Editor->textCursor().selectedText().toStdString(), "12 30 00.000  +10 00 00.00   \"Q\"");
  db->Editor->document()->setModified(false);
  db->close();
}

TEST_F(StarListWindow, StatisticsAndSeparationBoxes) {
  AddStars({1, 2, 3});
  TFormStars* w = Window();
  w->Statistics();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Statistics: 3 stars");
  // Separation needs two selected rows (or a list of two).
  w->UpdatePopup();
  w->SetCurrentRow(0);
  Key(w, Qt::Key_1);
  w->SetCurrentRow(2);
  Key(w, Qt::Key_1);
  w->Separation();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_NE(Boxes[1].Text.find("Separation =  10.00 pixel"), std::string::npos) << Boxes[1].Text;
}

TEST_F(StarListWindow, FieldsSwitchColumnsAndMarkStarsTogglesTheOption) {
  AddStars({1});
  TFormStars* w = Window();
  ASSERT_GE(Section(w, TStarColumn::Xc), 0);
  Options().Star.FieldXY = false;
  w->Bind(Doc, true);
  EXPECT_LT(Section(w, TStarColumn::Xc), 0);
  EXPECT_LT(Section(w, TStarColumn::Yc), 0);
  EXPECT_GE(Section(w, TStarColumn::ADU), 0);
  EXPECT_TRUE(Options().Star.ShowMarks);
  w->ToggleMarks();
  EXPECT_FALSE(Options().Star.ShowMarks);
  w->ToggleMarks();
  EXPECT_TRUE(Options().Star.ShowMarks);
}

TEST_F(StarListWindow, FollowsTheActiveImageAndDropsAClosedOne) {
  AddStars({1, 2});
  TFormStars* w = Window();
  EXPECT_EQ(w->Grid()->model()->rowCount(), 2);
  w->SetCurrentRow(1);
  Key(w, Qt::Key_1);
  TAstroDocument* second = test::NewRampDocument(Main->Master(), 32, 32);
  ASSERT_NE(second, nullptr);
  test::SettleEvents();
  EXPECT_EQ(w->Document(), second);
  EXPECT_EQ(w->Grid()->model()->rowCount(), 0);
  // The first image's selection does not come along.
  second->Stars.Add(InitStar(3, 3, 0, 8, 2, 6));
  second->Stars.Add(InitStar(9, 3, 0, 8, 2, 6));
  second->RefreshStars();
  EXPECT_TRUE(w->Selection().Rows().empty());
  Main->Master().WindowOf(second)->parentWidget()->close();
  test::SettleEvents();
  EXPECT_NE(w->Document(), second);
  // Back on the first image its stars show again.
  Main->Activate(*Main->Master().WindowOf(Doc));
  test::SettleEvents();
  EXPECT_EQ(w->Document(), Doc);
  EXPECT_EQ(w->Grid()->model()->rowCount(), 2);
  EXPECT_TRUE(w->Selection().Rows().empty());
}

TEST_F(StarListWindow, ViewMenuCommandOpensTheWindow) {
  QAction* a = Main->menuBar()->findChild<QAction*>("Stars1");
  ASSERT_NE(a, nullptr);
  a->trigger();
  test::SettleEvents();
  ASSERT_NE(TFormStars::Instance(), nullptr);
  EXPECT_EQ(TFormStars::Instance()->Document(), Doc);
  EXPECT_EQ(TFormStars::Instance()->Caption().toStdString(), "( " + Doc->Title() + " )");
}

// Drops given to the main window in drop order: a star file goes into the active image's
// stars through the star window, an image file opens.
TEST_F(StarListWindow, DroppedStarFileLoadsIntoTheActiveImageAndImagesOpen) {
  TStarList two;
  for (int i = 0; i < 2; ++i) two.Add(InitStar(5 + i, 5, 0, 8, 2, 6));
  WriteStarFile(Path("drop.sta"), two);
  const std::string image = Path("drop.fits");
  ASSERT_EQ(Doc->SaveData(image, TWriterKind::FitsData, false, Options()).Status, TSaveStatus::Written);
  const size_t before = Main->ImageWindows().size();
  OpenDroppedFiles(*Main, {Path("drop.sta"), image});
  test::SettleEvents();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Doc->Stars.ItemCount(), 2);
  EXPECT_EQ(Main->ImageWindows().size(), before + 1);
  ASSERT_NE(TFormStars::Instance(), nullptr);
  EXPECT_EQ(TFormStars::LastStarFile, Path("drop.sta"));
}

// A window pinned to another image still lets a dropped star file go to the active image.
TEST_F(StarListWindow, DropGoesToTheActiveImageWhenTheWindowIsPinnedElsewhere) {
  TFormStars* w = Window();
  w->SetPinned(true);
  TAstroDocument* second = test::NewRampDocument(Main->Master(), 32, 32);
  ASSERT_NE(second, nullptr);
  test::SettleEvents();
  ASSERT_EQ(w->Document(), Doc);
  TStarList one;
  one.Add(InitStar(5, 5, 0, 8, 2, 6));
  WriteStarFile(Path("one.sta"), one);
  OpenDroppedFiles(*Main, {Path("one.sta")});
  test::SettleEvents();
  EXPECT_EQ(second->Stars.ItemCount(), 1);
  EXPECT_EQ(Doc->Stars.ItemCount(), 0);
}

TEST_F(StarListWindow, ClipboardCopiesTheSelectionElseTheCurrentRowAndTheCell) {
  AddStars({10, 20, 30});
  TFormStars* w = Window();
  QClipboard* clip = QApplication::clipboard();
  w->SetCurrentRow(1);
  w->CopySelected();
  EXPECT_EQ(clip->text().count("\r\n"), 0) << clip->text().toStdString();  // one line: the current row
  EXPECT_TRUE(clip->text().startsWith("15.25")) << clip->text().toStdString();
  Key(w, Qt::Key_1);
  w->SetCurrentRow(2);
  Key(w, Qt::Key_1);
  w->CopySelected();
  EXPECT_EQ(clip->text().count("\r\n"), 1) << clip->text().toStdString();
  w->CopyAll();
  EXPECT_EQ(clip->text().count("\r\n"), 2);
  w->Grid()->setCurrentIndex(w->Grid()->model()->index(0, Section(w, TStarColumn::ADU)));
  w->CopyCell();
  EXPECT_EQ(clip->text().toStdString(), "10");
  w->CopyPositionMag();
  EXPECT_EQ(clip->text().toStdString(), "10.25 10.50  10");
}

TEST_F(StarListWindow, ObjectDatabaseLinkOnlyForStarsWithASkyPosition) {
  AddStars({1, 2});
  Doc->Stars.Item(1)->HasRADec = true;
  Doc->Stars.Item(1)->RA = 10.684;
  Doc->Stars.Item(1)->Dec = 41.269;
  TFormStars* w = Window();
  std::vector<std::string> urls;
  Main->UrlHook = [&urls](const std::string& u) { urls.push_back(u); };
  w->SetCurrentRow(0);
  w->UpdatePopup();
  w->ObjectDatabase();
  EXPECT_TRUE(urls.empty());
  w->SetCurrentRow(1);
  w->ObjectDatabase();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], StarObjectDatabaseLink(*Doc->Stars.Item(1)));
}

// 20 stars at least 25 pixels apart inside a 240 × 180 frame, shifted by (dx, dy).
std::vector<std::array<double, 3>> CopyField(double dx, double dy) {
  std::vector<std::array<double, 3>> out;
  uint32_t s = 5;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 24);
  };
  while (out.size() < 20) {
    const double x = 15 + next() * 210, y = 15 + next() * 150, peak = 900 + 3000 * next();
    bool apart = true;
    for (const auto& o : out) apart = apart && std::hypot(o[0] - x, o[1] - y) >= 25;
    if (apart) out.push_back({x, y, peak});
  }
  for (auto& st : out) {
    st[0] += dx;
    st[1] += dy;
  }
  return out;
}

TEST_F(StarListWindow, CopyFromOtherImageCarriesTheStarsOrSaysWhy) {
  TQVMaster& m = Main->Master();
  // The other image holds the field with its stars measured, every one a photometric
  // reference of magnitude 12; this one the field shifted by (6, -4).
  TAstroDocument* other = m.AdoptDocument(StarFieldDocument(240, 180, CopyField(0, 0)));
  ASSERT_NE(other, nullptr);
  for (const auto& st : CopyField(0, 0)) {
    std::optional<TStarItem> star = other->MeasuredStarNear(st[0], st[1]);
    ASSERT_TRUE(star);
    star->RefPhotometric = true;
    star->HasMag = true;
    star->Mag = 12;
    other->Stars.Add(*star);
  }
  // A frame without stars but with a listed record: picked, it cannot be matched.
  TAstroDocument* blank = m.AdoptDocument(StarFieldDocument(240, 180, {}));
  ASSERT_NE(blank, nullptr);
  blank->Stars.Add(InitStar(50, 50, 100, 8, 2, 6));
  Doc = m.AdoptDocument(StarFieldDocument(240, 180, CopyField(6, -4)));
  ASSERT_NE(Doc, nullptr);
  AddStars({7});
  TFormStars* w = Window();
  ASSERT_EQ(w->Document(), Doc);

  struct Case {
    const char* Name;
    TAstroDocument* Pick;
    int32_t Rows;         // rows shown afterwards
    const char* BoxText;  // the error box, nullptr for none
  };
  const Case cases[] = {
      {"no match", blank, 1, nullptr},
      {"the field", other, 20, nullptr},
  };
  std::vector<std::string> prompts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Boxes.clear();
    std::vector<TAstroDocument*> offered;
    m.Images->ChooserHook = [&](const std::string& prompt, const std::vector<TAstroDocument*>& l) {
      prompts.push_back(prompt);
      offered = l;
      return c.Pick;
    };
    // Through the context menu's item.
    QMenu* popup = w->findChild<QMenu*>("StarPopup");
    ASSERT_NE(popup, nullptr);
    QAction* item = nullptr;
    for (QAction* a : popup->actions())
      if (a->text() == "Copy from other image") item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    test::SettleEvents();
    // Only the other images that have stars are offered.
    EXPECT_EQ(offered, (std::vector<TAstroDocument*>{other, blank}));
    EXPECT_EQ(w->Document(), Doc);
    if (c.Pick == blank) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Caption, "Align");
      EXPECT_EQ(Boxes[0].Text, AlignFailedText());
      EXPECT_EQ(Doc->Stars.Item(0)->Flux, 7);
    } else {
      EXPECT_TRUE(Boxes.empty());
      for (const TStarItem& st : Doc->Stars.Items()) {
        EXPECT_TRUE(st.RefPhotometric);
        EXPECT_EQ(st.Mag, 12);
      }
    }
    EXPECT_EQ(w->Grid()->model()->rowCount(), c.Rows);
  }
  EXPECT_EQ(prompts, (std::vector<std::string>{"Stars", "Stars"}));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
