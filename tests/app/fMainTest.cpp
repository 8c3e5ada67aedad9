// The main window and image windows on the offscreen platform: open, zoom, pan, readouts,
// close questions, saving, drag-and-drop and the recent-files list.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMdiArea>
#include <QMenu>
#include <QTabBar>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <clocale>
#include <memory>

#include "shell/fChild.h"
#include "shell/fMain.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/uRecent.h"
#include "logic/uWebLinks.h"

using namespace orlu;

namespace {

struct TQuestion {
  std::string Title;
  bool SaveEnabled;
};

class Window : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder must exist before any path is built in it.
    ASSERT_TRUE(Dir.isValid());
    Sample = Dir.filePath("sample.fits").toStdString();
    // The sample is copied into the temporary folder, so tests that save overwrite only the copy.
    ASSERT_TRUE(QFile::copy(ORLU_SAMPLE_FITS, QString::fromStdString(Sample)));
    // QFile::copy keeps the source file's permissions. Granting the owner read and write makes the
    // copy writable, which the Save tests need.
    QFile::setPermissions(QString::fromStdString(Sample),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Options() is shared by every test in the process. Autozoom is set here because the opening
    // test expects a shrunk, fitted view.
    Options().File.Autozoom = true;
    // Not a first run: its hint would hold the status line.
    Options().Misc.FirstExecution = false;
    // The configuration folder sits inside the temporary folder. RecentFilesAreWrittenAtExit reads
    // the recent list back from there.
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    // Message boxes are replaced by a record of the form "caption|text". Tests compare whole
    // entries such as "Open|Incompatible file format…".
    Main->MessageHook = [this](TMessageKind, const std::string& caption, const std::string& text) {
      Messages.push_back(caption + "|" + text);
    };
    // Each close question is recorded and answered with Answer. Answer starts as Cancel, so a
    // modified window stays open unless a test picks another answer.
    Main->CloseQuestionHook = [this](TAstroDocument& doc, bool saveEnabled) {
      Questions.push_back({doc.Title(), saveEnabled});
      return Answer;
    };
    Main->resize(1200, 800);
    Main->show();
    // Waiting for the window to be exposed gives the viewport its real size before any zoom fit is
    // computed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }

  void TearDown() override {
    if (Main) {
      // Destroying the main window can still ask about modified documents. DontSave lets it go
      // without writing the copy.
      Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
      Main.reset();
    }
  }

  // Returns null unless exactly one image window exists. A second window or a failed load
  // therefore makes the caller's ASSERT_TRUE fail.
  TFormChild* OpenSample() {
    Main->OpenFiles({Sample}, true);
    // Events queued while opening are handled first, so the window list is complete.
    QApplication::processEvents();
    const auto w = Main->ImageWindows();
    return w.size() == 1 ? w[0] : nullptr;
  }

  // Closes a window the way its frame button does; true when it went.
  bool CloseWindow(TFormChild* c) {
    // A QPointer turns null when the sub-window is deleted. Sending the DeferredDelete events runs
    // pending deleteLater calls, so "closed and gone" can be checked right away.
    QPointer<QMdiSubWindow> sub = c->SubWindow();
    const bool closed = sub->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return closed && sub.isNull();
  }

  QTemporaryDir Dir;
  std::string Sample;
  std::unique_ptr<TFormMain> Main;
  std::vector<std::string> Messages;
  std::vector<TQuestion> Questions;
  TCloseAnswer Answer = TCloseAnswer::Cancel;
};

// The zoom percentage measured on the panel: zoomed width over image width.
double MeasuredPercent(TFormChild& c) {
  // For example, a panel content width of 1200 on the 2400-pixel sample gives 50.
  return 100.0 * c.Panel()->ContentSize().width() / c.Document().Width();
}

}  // namespace

TEST_F(Window, OpensTheSampleWithCaptionAndStatus) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  EXPECT_TRUE(Messages.empty());
  const QString caption = c->SubWindow()->windowTitle();
  // Automatic sizing shrinks the 2400 × 1600 sample into the main window.
  const QRegularExpressionMatch m =
      QRegularExpression(R"(^#(\d+) sample\.fits  \[(\d+)%\]$)").match(caption);
  ASSERT_TRUE(m.hasMatch()) << caption.toStdString();
  // The "#N" in the caption is the document's number.
  EXPECT_EQ(m.captured(1).toInt(), c->Document().Number());
  // The caption shows a whole percentage, so the measured value may differ from it by rounding.
  EXPECT_NEAR(m.captured(2).toInt(), MeasuredPercent(*c), 0.6);
  // A negative zoom code means the view is shrunk: code 0 is 100 % and -480 is 50 %.
  EXPECT_LT(c->ZoomCode(), 0);
  // The whole image is in view, inside the window.
  const QSize content = c->Panel()->ContentSize();
  EXPECT_LE(content.width(), c->Panel()->viewport()->width());
  EXPECT_LE(content.height(), c->Panel()->viewport()->height());
  EXPECT_FALSE(c->Panel()->ScrollBarShown());
  // 2400 · 1600 · 4 bytes, with the sample's solution and the zoom.
  const QString status = Main->StatusText(2);
  // Field 2 of the status line starts with the size and memory, and ends with the zoom shown in
  // the caption.
  EXPECT_TRUE(status.startsWith("2400 x 1600    RAM = 16 Mb    Field = ")) << status.toStdString();
  EXPECT_TRUE(status.endsWith(QString("Zoom = %1%").arg(m.captured(2)))) << status.toStdString();
  // The first file opened enters the recent list, with its picture.
  ASSERT_FALSE(Main->Recent().List().Entries().empty());
  EXPECT_EQ(Main->Recent().List().Entries()[0].Path, Sample);
  EXPECT_TRUE(Main->Recent().List().Entries()[0].Picture);
}

TEST_F(Window, ZoomStepsFollowCaptionAndStatus) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  // Code -480 halves the 2400 × 1600 sample, giving the 1200 × 800 content checked next.
  c->SetZoom(-480);
  EXPECT_EQ(c->SubWindow()->windowTitle().right(7), "  [50%]");
  EXPECT_EQ(c->Panel()->ContentSize(), QSize(1200, 800));
  c->ZoomIn(false);  // 50 % · 1.26
  EXPECT_EQ(c->ZoomCode(), -355);
  EXPECT_TRUE(c->SubWindow()->windowTitle().endsWith("  [63%]"));
  EXPECT_TRUE(Main->StatusText(2).endsWith("Zoom = 63%"));
  // R returns to 100 %. At 100 % the caption drops its bracket and the status line drops its zoom.
  QTest::keyClick(c->Panel(), Qt::Key_R);  // 100 %
  EXPECT_EQ(c->ZoomCode(), 0);
  EXPECT_FALSE(c->SubWindow()->windowTitle().contains('['));
  EXPECT_FALSE(Main->StatusText(2).contains("Zoom"));
  EXPECT_EQ(c->Panel()->ContentSize(), QSize(2400, 1600));
  QTest::keyClick(c->Panel(), Qt::Key_Plus);
  EXPECT_EQ(c->ZoomCode(), 1);
  QTest::keyClick(c->Panel(), Qt::Key_Minus);
  // The first minus undoes the plus and the second goes below 100 %. That is why only the sign of
  // the code is checked.
  QTest::keyClick(c->Panel(), Qt::Key_Minus);  // 100 % / 1.26, or the fit when close to it
  EXPECT_LT(c->ZoomCode(), 0);
  c->FitToWindow();
  const QSize content = c->Panel()->ContentSize();
  EXPECT_LE(content.width(), c->Panel()->width());
  EXPECT_LE(content.height(), c->Panel()->height());
  // The next code would not fit: the fit is the largest.
  EXPECT_TRUE(ZoomedExtent(2400, c->ZoomCode() + 1) > c->Panel()->width() ||
              ZoomedExtent(1600, c->ZoomCode() + 1) > c->Panel()->height());
}

TEST_F(Window, PansByDraggingAndReadsPixels) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TImagePanel* p = c->Panel();
  ASSERT_TRUE(p->ScrollBarShown());
  QWidget* vp = p->viewport();
  const int h0 = p->horizontalScrollBar()->value();
  const int v0 = p->verticalScrollBar()->value();
  const QPoint start(vp->width() / 2, vp->height() / 2);
  // The right button pans; the image follows at twice the mouse speed.
  QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, start);
  QTest::mouseMove(vp, start + QPoint(-40, -25));
  QTest::mouseRelease(vp, Qt::RightButton, Qt::NoModifier, start + QPoint(-40, -25));
  EXPECT_EQ(p->horizontalScrollBar()->value(), h0 + 80);
  EXPECT_EQ(p->verticalScrollBar()->value(), v0 + 50);

  // At 100 % the pixel under a point is the scroll offset plus the point; rows count up.
  const QPoint at(30, 20);
  QTest::mouseMove(vp, at);
  const int32_t x = p->horizontalScrollBar()->value() + at.x();
  // Image rows are counted from the bottom. With the vertical scroll at 0 and the mouse at y = 20,
  // the row is 1600 − 1 − 20 = 1579.
  const int32_t y = 1600 - 1 - (p->verticalScrollBar()->value() + at.y());
  const std::string value = FormatValue(c->Document().Image().Value(x, y));
  const QString field2 = Main->StatusText(2);
  EXPECT_TRUE(field2.startsWith(QString("X = %1").arg(x))) << field2.toStdString();
  EXPECT_TRUE(field2.contains(QString("Y = %1").arg(y))) << field2.toStdString();
  EXPECT_TRUE(field2.contains(QString::fromStdString("Value = " + value))) << field2.toStdString();
  // Field 1 carries the sky position of the point under the mouse.
  EXPECT_TRUE(Main->StatusText(1).startsWith("RA DEC = ")) << Main->StatusText(1).toStdString();
}

TEST_F(Window, RendersOnlyTheVisiblePart) {
  // An image 20000 pixels wide is far wider than any viewport here.
  auto doc = TAstroDocument::NewDocument(20000, 300, false, true);
  ASSERT_TRUE(doc);
  TFormChild* c = Main->ShowDocument(std::move(doc), 0, false);
  ASSERT_TRUE(c);
  // repaint paints at once, so RenderedSize reflects this paint and not an earlier one.
  c->Panel()->viewport()->repaint();
  const QSize r = c->Panel()->RenderedSize();
  EXPECT_GT(r.width(), 0);
  // The rendered area is bounded by the viewport, not by the 20000 × 300 image.
  EXPECT_LE(r.width(), c->Panel()->viewport()->width());
  EXPECT_LE(r.height(), c->Panel()->viewport()->height());
}

TEST_F(Window, CloseQuestionForModifiedDocuments) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  const std::string title = c->Document().Title();
  ASSERT_TRUE(CloseWindow(c));  // unmodified: no question
  EXPECT_TRUE(Questions.empty());

  c = OpenSample();
  ASSERT_TRUE(c);
  // Only a modified document raises the close question, as the first close above shows.
  c->Document().SetModified();
  Answer = TCloseAnswer::Cancel;
  EXPECT_FALSE(CloseWindow(c));
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Title, c->Document().Title());
  // Save is offered because the sample's path is a single-image FITS file in a folder.
  EXPECT_TRUE(Questions[0].SaveEnabled);  // a single-image FITS path
  EXPECT_EQ(Main->ImageWindows().size(), 1u);

  // Closing the main window asks too; Cancel stops the exit.
  EXPECT_FALSE(Main->close());
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(Main->isVisible());

  // The file's modification time proves that DontSave wrote nothing.
  const QDateTime before = QFileInfo(QString::fromStdString(Sample)).lastModified();
  Answer = TCloseAnswer::DontSave;
  EXPECT_TRUE(CloseWindow(c));
  EXPECT_EQ(QFileInfo(QString::fromStdString(Sample)).lastModified(), before);
  EXPECT_TRUE(Main->ImageWindows().empty());
}

TEST_F(Window, SaveUnderItsNameOrAsked) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  // A known pixel value shows that the file read back is the one just written.
  c->Document().Image().MainPlane->SetPixel(0, 0, 12345);
  c->Document().SetModified();
  Answer = TCloseAnswer::Save;
  ASSERT_TRUE(CloseWindow(c));
  std::string error;
  auto back = OpenImageFile(Sample, 0, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Value(0, 0), 12345.0f);

  // "Save as ..": the asked name, with the chosen filter's extension.
  c = OpenSample();
  ASSERT_TRUE(c);
  c->Document().SetModified();
  const std::string other = Dir.filePath("copy").toStdString();
  // The name comes back without an extension. Filter 1 adds ".fit", as the dialog-entry table
  // below also shows.
  Main->SaveNameHook = [&](TAstroDocument&, int32_t& filter) {
    filter = 1;
    return other;
  };
  // Answer is now SaveAs for the rest of this test, so the two later closes also go through
  // SaveNameHook.
  Answer = TCloseAnswer::SaveAs;
  ASSERT_TRUE(CloseWindow(c));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(other + ".fit")));
  // The file saved under a new name becomes the newest recent entry.
  EXPECT_NE(Main->Recent().List().Entries()[0].Path.find("copy.fit"), std::string::npos);

  // A failed save shows the message and keeps the window and the changes.
  c = OpenSample();
  ASSERT_TRUE(c);
  c->Document().SetModified();
  Main->SaveNameHook = [](TAstroDocument&, int32_t& filter) {
    filter = 1;
    // Writing into a missing folder fails.
    return std::string("/nonexistent-folder-of-orlu/x.fit");
  };
  // After a failed save the close is refused, the document stays modified and the error is
  // recorded.
  EXPECT_FALSE(CloseWindow(c));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].substr(0, 32), "ERROR|Cannot write file to disk");
  EXPECT_TRUE(c->Document().IsModified());
  EXPECT_EQ(Main->ImageWindows().size(), 1u);
  // An empty name cancels: the window stays.
  Main->SaveNameHook = [](TAstroDocument&, int32_t&) { return std::string(); };
  EXPECT_FALSE(CloseWindow(c));
  EXPECT_EQ(Messages.size(), 1u);
}

// The entry chosen in a save dialog decides the extension and, for FITS, the compression;
// the entries come from the writer table.
TEST_F(Window, SaveDialogEntriesChooseExtensionAndCompression) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  // Each row gives the dialog entry chosen (view or document save, filter index), the global
  // compression option, the name typed, and the file expected on disk.
  struct Row {
    bool view;
    int32_t filter;
    bool compressOption;
    const char* name;
    const char* file;  // what is written
    bool compressed;   // a tile-compressed FITS file
  };
  // A typed extension that does not match the filter is replaced: "d4.fit" under filter 4 becomes
  // "d4.png". Filter 1 follows the compression option, while filter 2 compresses even with the
  // option off.
  const Row rows[] = {
      {false, 1, true, "d1", "d1.fit", true},      {false, 1, false, "d1p", "d1p.fit", false},
      {false, 2, false, "d2", "d2.fit", true},     {false, 3, true, "d3", "d3.fit", false},
      {false, 4, true, "d4.fit", "d4.png", false}, {false, 7, true, "d7", "d7.raw", false},
      {false, 8, false, "d8.fits", "d8.fits", false},
      {true, 1, true, "v1", "v1.jpg", false},      {true, 3, true, "v3", "v3.png", false},
      {true, 6, true, "v6.png", "v6.bmp", false},
  };
  for (const Row& r : rows) {
    Options().File.FitsCompress = r.compressOption;
    const std::string name = Dir.filePath(r.name).toStdString();
    // The hook captures r and name by reference. This holds because the save runs synchronously
    // within the same loop pass.
    Main->SaveNameHook = [&](TAstroDocument&, int32_t& filter) {
      filter = r.filter;
      return name;
    };
    if (r.view)
      Main->SaveViewAs(*c);
    else
      Main->SaveDocumentAs(*c);
    QFile f(Dir.filePath(r.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.file;
    // The first two 2880-byte FITS blocks hold the headers where the ZIMAGE key of a
    // tile-compressed file appears.
    const QByteArray head = f.read(2 * 2880);
    EXPECT_EQ(head.contains("ZIMAGE  ="), r.compressed) << r.file;
  }
  // The option is shared process-wide, so it is put back for the tests that follow.
  Options().File.FitsCompress = false;
  // gtest evaluates the streamed text only when the check fails. Messages[0] is therefore read
  // only when an entry exists.
  EXPECT_TRUE(Messages.empty()) << Messages[0];
}

TEST_F(Window, SaveUnderTheOwnNameOnlyForSingleImageFitsPaths) {
  struct Row {
    const char* name;
    std::string path;
    const char* key;  // header key that marks one image of a multi-image file
    bool expected;
  };
  const std::string d = Dir.path().toStdString();
  // Only a .fits or .fit path that has a folder, and whose header has neither multi-image key,
  // allows Save under the document's own name.
  const Row rows[] = {
      {"FITS path", d + "/a.fits", nullptr, true},
      {"short extension", d + "/a.fit", nullptr, true},
      {"JPEG", d + "/a.jpg", nullptr, false},
      {"camera RAW", d + "/a.cr2", nullptr, false},
      {"compressed FITS", d + "/a.fz", nullptr, false},
      {"no folder", "NoName01.fit", nullptr, false},
      {"one image of several", d + "/a.fits", "QVIM_IDX", false},
      {"first of several", d + "/a.fits", "QVIM_CNT", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto doc = TAstroDocument::NewDocument(40, 30, false, true);
    ASSERT_TRUE(doc);
    doc->SetFileName(r.path);
    // The value 3 only makes the key present; the expectation rests on the key being there.
    if (r.key) doc->Image().Header.SetInt(r.key, 3, true);
    TFormChild* c = Main->ShowDocument(std::move(doc), 0, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CanSaveUnderName(), r.expected);
    c->Document().SetModified();
    Questions.clear();
    Answer = TCloseAnswer::Save;
    // "Save" when it is not offered writes nothing and keeps the window.
    if (!r.expected) {
      EXPECT_FALSE(CloseWindow(c));
      ASSERT_EQ(Questions.size(), 1u);
      EXPECT_FALSE(Questions[0].SaveEnabled);
      // Nothing is written at the document's path.
      EXPECT_FALSE(QFile::exists(QString::fromStdString(r.path)));
    }
    // Clearing the modified flag lets the window close without a question before the next row.
    c->Document().MarkUnmodified();
    EXPECT_TRUE(CloseWindow(c));
  }
}

TEST_F(Window, DroppedFilesOpen) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Sample))});
  // A drop goes to the widget that accepted the drag's entry.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Main.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Main.get(), &drop);
  QApplication::processEvents();
  ASSERT_EQ(Main->ImageWindows().size(), 1u);
  EXPECT_EQ(Main->ImageWindows()[0]->Document().FileName(), Sample);
  // A dropped file also enters the recent list.
  EXPECT_EQ(Main->Recent().List().Entries()[0].Path, Sample);
}

TEST_F(Window, LoadErrorsAndMissingRecentFiles) {
  const QString bad = Dir.filePath("garbage.fits");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The content matches no image format, whatever the extension says.
  f.write("this is not a picture of any kind");
  f.close();
  Main->OpenFiles({bad.toStdString()}, true);
  EXPECT_TRUE(Main->ImageWindows().empty());
  ASSERT_EQ(Messages.size(), 1u);
  // The caption and text are joined by "|" by the hook, and the text puts a carriage return before
  // the path.
  EXPECT_EQ(Messages[0], "Open|Incompatible file format\r" + bad.toStdString());
  // A file that fails to load is not added to the recent list.
  EXPECT_TRUE(Main->Recent().List().Entries().empty());

  // Choosing a recent entry whose file is missing reports it instead of opening it.
  emit Main->Recent().Chosen("/nonexistent/m31.fits");
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[1], "Error|Cannot find file:\r/nonexistent/m31.fits");
}

TEST_F(Window, RecentFilesAreWrittenAtExit) {
  ASSERT_TRUE(OpenSample());
  Answer = TCloseAnswer::DontSave;
  // The unmodified sample window is closed without a question, and the exit writes the recent
  // list.
  EXPECT_TRUE(Main->close());
  QFile f(Dir.filePath("config/QVRecentU.ini"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // "File=" + path + "*" + 768 picture characters.
  EXPECT_TRUE(text.startsWith(QByteArray("File=") + QByteArray::fromStdString(Sample) + "*"));
  // The counts are "File=" (5), the path, "*" (1), the 768 picture characters and one final byte.
  // For a 40-character path that makes 815 bytes.
  EXPECT_EQ(text.size(), qsizetype(5 + Sample.size() + 1 + 768 + 1));
  // The first main window is destroyed before the second is built on the same configuration
  // folder.
  Main.reset();

  // The next main window reads it back.
  TFormMain again(Dir.filePath("config"));
  ASSERT_EQ(again.Recent().List().Entries().size(), 1u);
  EXPECT_EQ(again.Recent().List().Entries()[0].Path, Sample);
}

TEST_F(Window, TabStripOfMaximizedWindowsFollowsTheWindows) {
  std::vector<TFormChild*> w;
  for (int i = 0; i < 3; ++i) {
    // Widths of 20, 21 and 22 make three distinct new documents, and each gets its own window.
    TAstroDocument* d = Main->Master().Image->New(20 + i, 20, false);
    ASSERT_TRUE(d);
    w.push_back(Main->Master().WindowOf(d));
  }
  // The tab order is the order of creation.
  ASSERT_EQ(Main->TabWindows(), w);
  w[2]->SubWindow()->showMaximized();
  QApplication::processEvents();
  // The tab strip appears only once a window is maximized. The current tab is the maximized third
  // window.
  QTabBar* tabs = w[2]->TabStrip();
  ASSERT_TRUE(tabs->isVisible());
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->currentIndex(), 2);
  EXPECT_EQ(tabs->tabText(0).toStdString(), w[0]->Document().Title());
  // Keys 1 and 2 step through the tab order, cyclic.
  EXPECT_TRUE(w[2]->HandleKey(Qt::Key_2, Qt::NoModifier, false));
  EXPECT_EQ(Main->ActiveChild(), w[0]);
  // Home on the first tab goes to the last.
  EXPECT_TRUE(w[0]->HandleKey(Qt::Key_Home, Qt::NoModifier, false));
  EXPECT_EQ(Main->ActiveChild(), w[2]);
  // Closing the second: the third follows the first.
  Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
  ASSERT_TRUE(CloseWindow(w[1]));
  ASSERT_EQ(Main->TabWindows().size(), 2u);
  // After the middle window closes, the tab after the first is the old third.
  EXPECT_EQ(Main->NextTab(w[0], true), w[2]);
  // UpdateBar rebuilds the strip, so its count now matches the two remaining windows.
  w[2]->UpdateBar();
  EXPECT_EQ(w[2]->TabStrip()->count(), 2);
  // Clicking a tab brings its window forward.
  emit w[2]->TabStrip()->tabBarClicked(0);
  EXPECT_EQ(Main->ActiveChild(), w[0]);
}

TEST_F(Window, KeysOfTheSelectionAndWebLinks) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  TAstroDocument& d = c->Document();
  // The mouse position sets the centre of the selection made next.
  c->MouseAt(1000, 800);
  // Ctrl+5: a square of 2400 / 20 = 120 pixels at the mouse; again: none.
  EXPECT_TRUE(c->HandleKey(Qt::Key_5, Qt::ControlModifier, false));
  ASSERT_EQ(d.SelectionKind(), 1);
  // A 120-pixel square around 1000, 800 spans 1000 − 60 = 940 to 1000 + 59 = 1059, and likewise
  // 740 to 859.
  EXPECT_EQ(d.SelectionBounds(), (TPixelRect{940, 740, 1059, 859}));
  EXPECT_TRUE(c->HandleKey(Qt::Key_Equal, Qt::ControlModifier, false));
  // Ctrl+= grows the square by 5 pixels on every side, to a width of 130.
  EXPECT_EQ(d.SelectionBounds(), (TPixelRect{935, 735, 1064, 864}));
  EXPECT_TRUE(c->HandleKey(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, false));
  const TPixelRect moved = d.SelectionBounds();
  EXPECT_GT(moved.Left, 935);
  // Ctrl+Shift+Right moves the selection but keeps its width.
  EXPECT_EQ(moved.Right - moved.Left, 129);
  EXPECT_TRUE(c->HandleKey(Qt::Key_5, Qt::ControlModifier, false));
  EXPECT_EQ(d.SelectionKind(), 0);

  // The sample has a solution: the atlas opens on its centre, the database on the point.
  std::vector<std::string> urls;
  // URLs are collected instead of being opened in a browser.
  Main->UrlHook = [&urls](const std::string& u) { urls.push_back(u); };
  std::unique_ptr<QMenu> menu(c->BuildPopup());
  for (QAction* a : menu->actions())
    if (a->text().startsWith("Sky atlas") || a->text().startsWith("Object database")) {
      EXPECT_TRUE(a->isEnabled());
      a->trigger();
    }
  ASSERT_EQ(urls.size(), 2u);
  double ra = 0, dec = 0;
  // The centre pixel is (W − 1) / 2; for 2400 columns that is 1199.5.
  d.Image().Wcs.PixelToSkyDeg((d.Width() - 1) / 2.0, (d.Height() - 1) / 2.0, ra, dec);
  char centre[64];
  // The check relies on "%.6f" writing a dot as the decimal mark, which main() sets with the C
  // numeric locale.
  std::snprintf(centre, sizeof centre, "target=%.6f", ra);
  EXPECT_NE(urls[0].find(centre), std::string::npos) << urls[0];
  EXPECT_NE(urls[1].find("Radius=30&Radius.unit=arcsec"), std::string::npos) << urls[1];
  // The field of view spans the image's longer side.
  const std::optional<TSkyView> v = ImageSkyView(d, 1);
  ASSERT_TRUE(v);
  double ra1, dec1, ra2, dec2;
  d.Image().Wcs.PixelToSkyDeg(0, 800, ra1, dec1);
  d.Image().Wcs.PixelToSkyDeg(1, 800, ra2, dec2);
  // Two neighbouring pixels on row 800 give the angle of one pixel. Times 2400 columns, that
  // should equal the field of view within 1 %.
  EXPECT_NEAR(v->FovDeg, 2400 * AngularDistanceDeg(ra1, dec1, ra2, dec2), v->FovDeg * 0.01);
}

TEST_F(Window, FullScreenAndBack) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  // V switches the main window to full screen and maximizes the image window, which brings up its
  // tab strip. A second V switches back.
  EXPECT_TRUE(c->HandleKey(Qt::Key_V, Qt::NoModifier, false));
  EXPECT_TRUE(Main->isFullScreen());
  EXPECT_TRUE(c->SubWindow()->isMaximized());
  EXPECT_TRUE(c->TabStrip()->isVisible());
  EXPECT_TRUE(c->HandleKey(Qt::Key_V, Qt::NoModifier, false));
  EXPECT_FALSE(Main->isFullScreen());
}

TEST_F(Window, SelectionIsDrawnWhereItsPixelsAre) {
  TAstroDocument* d = Main->Master().Image->New(20, 10, false);
  ASSERT_TRUE(d);
  TFormChild* c = Main->Master().WindowOf(d);
  // A new 20 × 10 document fits, so it opens at 100 %.
  ASSERT_EQ(c->ZoomCode(), 0);
  const QPoint o = c->Panel()->ContentOrigin();
  // Columns 2 … 5 and rows 3 … 4 counted from the bottom: screen rows 5 … 6 from the top.
  EXPECT_EQ(c->Panel()->ScreenRect(TPixelRect{2, 3, 5, 4}), QRectF(o.x() + 2, o.y() + 5, 4, 2));
  c->SetZoom(ZoomCodeForPercent(200));
  const QPoint o2 = c->Panel()->ContentOrigin();
  // At 200 % the bottom-left pixel is 2 × 2 screen pixels, and its top lies (10 − 1) × 2 = 18 rows
  // below the content's top.
  EXPECT_EQ(c->Panel()->ScreenRect(TPixelRect{0, 0, 0, 0}), QRectF(o2.x(), o2.y() + 18, 2, 2));
  // The dashed outline is on the rendered window.
  d->SelectRect(2, 3, 5, 4);
  d->RefreshViews();
  const QImage shot = c->Panel()->viewport()->grab().toImage();
  const QRectF r = c->Panel()->ScreenRect(d->SelectionBounds());
  // The image is black: white pixels along the top edge (within a pixel) are the outline's,
  // and none appear away from it.
  const auto whiteIn = [&shot](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y <= y1 && y < shot.height(); ++y)
      for (int x = std::max(x0, 0); x <= x1 && x < shot.width(); ++x)
        n += QColor(shot.pixel(x, y)) == QColor(Qt::white);
    return n;
  };
  // The band one pixel above and below the top edge allows for the outline's rounding.
  EXPECT_GT(whiteIn(int(r.left()), int(r.right()), int(r.top()) - 1, int(r.top()) + 1), 0);
  // Insets of 3 pixels keep the count away from the outline itself.
  EXPECT_EQ(whiteIn(int(r.left()) + 3, int(r.right()) - 3, int(r.top()) + 2, int(r.bottom()) - 3), 0);
}

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // On Unix, QApplication sets the process locale from the environment. Resetting LC_NUMERIC keeps
  // snprintf and other number formatting using a dot.
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

TEST_F(Window, CtrlWClosesTheActiveImage) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  QPointer<QMdiSubWindow> sub = c->SubWindow();
  Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  // The message handler must be a plain function pointer, so the capture-less lambda reaches the
  // list through a static.
  static std::vector<std::string> warnings;
  warnings.clear();
  const QtMessageHandler old = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { warnings.push_back(m.toStdString()); });
  // When nothing has focus, the key goes to the image window itself.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : c;
  // The key is shown beside File > Close and belongs to that command alone.
  int owners = 0;
  for (QAction* a : Main->findChildren<QAction*>()) {
    // Exactly one action may carry Ctrl+W, and it must be Close under the File menu. Two owners
    // would make Qt report an ambiguous shortcut and run neither.
    if (!a->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_W))) continue;
    ++owners;
    EXPECT_EQ(a->text().remove('&'), "Close");
    auto* menu = qobject_cast<QMenu*>(a->parent());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title().remove('&'), "File");
  }
  EXPECT_EQ(owners, 1);
  QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
  // Pending deleteLater calls are run so the sub-window's deletion can be seen.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  qInstallMessageHandler(old);
  // Warnings from the key press are checked after the old handler is back in place.
  for (const std::string& w : warnings) EXPECT_EQ(w.find("Ambiguous shortcut"), std::string::npos) << w;
  EXPECT_TRUE(sub.isNull());
  EXPECT_TRUE(Main->ImageWindows().empty());
}

TEST_F(Window, ExitAsksFirstAndCancelKeepsEveryWindow) {
  // The same file is opened three times, giving three windows.
  for (int i = 0; i < 3; ++i) Main->OpenFiles({Sample}, false);
  QApplication::processEvents();
  std::vector<TFormChild*> w = Main->ImageWindows();
  ASSERT_EQ(w.size(), 3u);
  w[1]->Document().SetModified();
  // Whatever the order of the windows, the question comes before any of them goes.
  for (TFormChild* c : w) Main->Activate(*c);
  Answer = TCloseAnswer::Cancel;
  EXPECT_FALSE(Main->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  // Only the modified document asks, and Cancel stops the exit before any window closes.
  EXPECT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Main->ImageWindows().size(), 3u);
  // Answered once, asked once: the windows then close without a second question.
  Answer = TCloseAnswer::DontSave;
  EXPECT_TRUE(Main->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  // The exit asks the one question again. DontSave then closes all three windows with no further
  // question.
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(Main->ImageWindows().empty());
}

TEST_F(Window, PlusTypedWithShiftZoomsAFullStep) {
  TFormChild* c = OpenSample();
  ASSERT_TRUE(c);
  struct Row {
    const char* what;
    Qt::KeyboardModifiers mods;
    int32_t code;  // from 50 %
  } const rows[] = {
      {"+", Qt::NoModifier, -355},
      {"Shift+= on a US keyboard", Qt::ShiftModifier, -355},  // the Shift only makes the "+"
      {"Shift with the keypad +", Qt::ShiftModifier | Qt::KeypadModifier, -470},  // the fine step
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    c->SetZoom(-480);
    QTest::keyClick(c->Panel(), Qt::Key_Plus, r.mods);
    EXPECT_EQ(c->ZoomCode(), r.code);
  }
}

TEST_F(Window, FileMenuKeepsItsOrderWithExitLast) {
  QStringList captions;
  for (QAction* a : Main->Menu(TMenuId::File)->actions())
    if (!a->isSeparator()) captions << (a->menu() ? a->menu()->title() : a->text()).remove('&');
  ASSERT_FALSE(captions.isEmpty());
  EXPECT_EQ(captions.back(), "Exit") << captions.join(", ").toStdString();
  const QStringList order = {"New", "Open", "Reopen", "Save view", "Rename", "Close", "Close all", "Exit"};
  qsizetype at = -1;
  // Each caption must come after the previous one. Other entries may sit between them, but none
  // may come after Exit.
  for (const QString& c : order) {
    const qsizetype i = captions.indexOf(c);
    ASSERT_GE(i, 0) << c.toStdString() << " in " << captions.join(", ").toStdString();
    EXPECT_GT(i, at) << c.toStdString() << " in " << captions.join(", ").toStdString();
    at = i;
  }
}
