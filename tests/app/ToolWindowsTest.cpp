// Tool windows and mouse tools on the offscreen platform: the header window's protection,
// edits and binding, the frame's title actions, the histogram and statistics windows, the
// stretch dialog, and every mouse tool driven by synthetic mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPrinter>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>
#include <QCheckBox>
#include <QLineEdit>

#include <clocale>
#include <fstream>
#include <functional>
#include <memory>

#include "shell/fChild.h"
#include "toolwindows/fHeader.h"
#include "toolwindows/fHisto.h"
#include "shell/fMain.h"
#include "toolwindows/fStats.h"
#include "toolwindows/f3d.h"
#include "toolwindows/fProfile.h"
#include "toolwindows/fZoom.h"
#include "opwindows/fRange.h"
#include "dialogs/fPrint.h"
#include "dialogs/fRect.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "shell/uDragger.h"

using namespace orlu;

namespace {

class Tools : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Sample = Dir.filePath("sample.fits").toStdString();
    ASSERT_TRUE(QFile::copy(ORLU_SAMPLE_FITS, QString::fromStdString(Sample)));
    QFile::setPermissions(QString::fromStdString(Sample), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Options().File.Autozoom = true;
    // The first start's hint would hold the status line for four seconds.
    Options().Misc.FirstExecution = false;
    MouseTools() = TMouseToolSettings();
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [](TMessageKind, const std::string&, const std::string&) {};
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(1200, 800);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }

  void TearDown() override {
    for (TChildWindow* w : TChildWindow::All()) delete w;
    Main.reset();
  }

  TFormChild* Open() {
    const size_t before = Main->ImageWindows().size();
    Main->OpenFiles({Sample}, false);
    QApplication::processEvents();
    const auto w = Main->ImageWindows();
    return w.size() == before + 1 ? w.back() : nullptr;
  }

  // Viewport point of image pixel (x, y) (its centre).
  static QPoint At(TImagePanel* p, int32_t x, int32_t y) {
    const QPointF f = ImageToPanel(*p, x + 0.5, y - 0.5);
    return f.toPoint();
  }

  static void Drag(QWidget* vp, Qt::MouseButton b, QPoint from, QPoint to, Qt::KeyboardModifiers m = {}) {
    QTest::mousePress(vp, b, m, from);
    // Intermediate moves: a real drag reports more than its end.
    QTest::mouseMove(vp, (from + to) / 2);
    QTest::mouseMove(vp, to);
    QTest::mouseRelease(vp, b, m, to);
  }

  static void Type(QPlainTextEdit* e, int line, int column, const QString& text) {
    QTextCursor c(e->document()->findBlockByNumber(line));
    c.setPosition(c.block().position() + column);
    e->setTextCursor(c);
    QTest::keyClicks(e, text);
  }

  QTemporaryDir Dir;
  std::string Sample;
  std::unique_ptr<TFormMain> Main;
};

// ============================================================================ header window

TEST_F(Tools, HeaderWindowLoadsAndProtectsTheFirstFiveLines) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TFormHeader* h = TFormHeader::ShowHeaderWindow(Main.get(), &c->Document());
  const TFitsStrings& cards = c->Document().Image().Header;
  QPlainTextEdit* memo = h->Memo();
  ASSERT_EQ(memo->document()->blockCount(), cards.Count());
  EXPECT_EQ(memo->document()->findBlockByNumber(0).text().toStdString(), cards[0]);
  EXPECT_EQ(memo->textCursor().blockNumber(), 5);
  EXPECT_EQ(h->Caption().toStdString(), c->Document().Title());
  EXPECT_FALSE(h->Pending());

  // Typing, backspace at the start of line 5, Enter at the start of line 5, paste and cut on
  // a protected line: all refused with a beep.
  const QString line3 = memo->document()->findBlockByNumber(3).text();
  Type(memo, 3, 2, "X");
  EXPECT_EQ(memo->document()->findBlockByNumber(3).text(), line3);
  const int32_t beeps = h->Beeps();
  EXPECT_GE(beeps, 1);
  Type(memo, 5, 0, "");
  QTest::keyClick(memo, Qt::Key_Backspace);
  QTest::keyClick(memo, Qt::Key_Return);
  QApplication::clipboard()->setText("PASTED  = 1");
  Type(memo, 2, 0, "");
  memo->paste();
  QTextCursor sel(memo->document()->findBlockByNumber(1));
  sel.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  memo->setTextCursor(sel);
  h->PopupMenu()->actions()[3]->trigger();  // "Cut"
  EXPECT_EQ(h->Beeps(), beeps + 4);
  EXPECT_EQ(memo->document()->blockCount(), cards.Count());
  EXPECT_FALSE(h->Pending());

  // Unprotected, line 3 takes the edit.
  h->ProtectAction()->setChecked(false);
  Type(memo, 3, 0, "Z");
  EXPECT_EQ(memo->document()->findBlockByNumber(3).text(), "Z" + line3);
  EXPECT_TRUE(h->Pending());
  EXPECT_TRUE(h->UndoAction()->isEnabled());
  h->UndoAction()->trigger();  // undo = reload
  EXPECT_EQ(memo->document()->findBlockByNumber(3).text(), line3);
  EXPECT_FALSE(h->Pending());
}

TEST_F(Tools, HeaderEditsApplyMarkModifiedAndStayPrintable) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormHeader* h = TFormHeader::ShowHeaderWindow(Main.get(), &doc);
  QPlainTextEdit* memo = h->Memo();
  Type(memo, 6, 0, "");
  memo->insertPlainText(QString::fromUtf8("OBJECT  = 'caf\xC3\xA9'\n"));
  EXPECT_TRUE(h->Pending());
  EXPECT_TRUE(doc.IsModified());  // pending edits count as unsaved changes
  h->ApplyHeaderEdits();
  EXPECT_FALSE(h->Pending());
  EXPECT_TRUE(doc.IsModified());
  EXPECT_GE(doc.Image().Header.IndexOf("OBJECT  = 'caf?'"), 0);

  // An emptied editor still leaves a valid header.
  h->ProtectAction()->setChecked(false);
  memo->selectAll();
  QTest::keyClick(memo, Qt::Key_Delete);
  EXPECT_EQ(memo->toPlainText(), "");
  h->ApplyHeaderEdits();
  const TFitsStrings& hd = doc.Image().Header;
  ASSERT_GE(hd.Count(), 6);
  EXPECT_EQ(TFitsStrings::KeywordOf(hd[0]), "SIMPLE");
  EXPECT_EQ(hd.GetGeometry().Width, doc.Width());
  EXPECT_TRUE(TFitsStrings::IsEndCard(hd[hd.Count() - 1]));

  // Export.
  h->LoadHeader(false);
  const QString out = Dir.filePath("header.txt");
  ASSERT_TRUE(h->ExportTo(out));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().count('\n'), hd.Count());
}

TEST_F(Tools, HeaderWindowBindingPinnedAndFollowing) {
  TFormChild* a = Open();
  TFormChild* b = Open();
  ASSERT_TRUE(a && b);
  TFormHeader* h = TFormHeader::ShowHeaderWindow(Main.get(), &a->Document());
  EXPECT_TRUE(h->Pinned());
  TChildWindow::NotifyActiveDocument(&b->Document());
  EXPECT_EQ(h->Document(), &a->Document());  // pinned: stays
  // An edit, then unpinning: the window switches to the active image and the edit goes to a.
  Type(h->Memo(), 6, 0, "");
  h->Memo()->insertPlainText("EDITED  = 1\n");
  h->CarryOut(1);
  EXPECT_FALSE(h->Pinned());
  EXPECT_EQ(h->Document(), &b->Document());
  EXPECT_EQ(h->Caption().toStdString(), "( " + b->Document().Title() + " )");
  EXPECT_GE(a->Document().Image().Header.IndexOf("EDITED  = 1"), 0);
  EXPECT_TRUE(a->Document().IsModified());
  // Closing the other image changes nothing; closing the last one empties the window.
  a->Document().Close();
  QApplication::processEvents();
  EXPECT_EQ(h->Document(), &b->Document());
  b->Document().Close();
  QApplication::processEvents();
  EXPECT_EQ(h->Document(), nullptr);
  EXPECT_EQ(h->Caption(), "FITS Header");
  EXPECT_EQ(h->Memo()->toPlainText(), "");
  // A pinned window whose document closes (with edits pending) closes; nothing is applied.
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  EXPECT_EQ(h->Document(), &c->Document());  // the unpinned one followed the new image
  EXPECT_EQ(TFormHeader::ShowHeaderWindow(Main.get(), &c->Document()), h);  // it shows c already
  auto* p = new TFormHeader(Main.get());
  p->Bind(&c->Document(), true);
  p->show();
  EXPECT_TRUE(p->Pinned());
  Type(p->Memo(), 6, 0, "");
  p->Memo()->insertPlainText("LOST    = 1\n");
  QPointer<TFormHeader> guard(p);
  c->Document().Close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(Tools, TitleStripActions) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TFormHeader* h = TFormHeader::ShowHeaderWindow(Main.get(), &c->Document());
  h->resize(200, 150);
  QApplication::processEvents();
  TTitleStrip* t = h->Title();
  int w = t->width();
  // A right click rolls up and again down.
  const QSize before = h->size();
  QTest::mouseClick(t, Qt::RightButton, {}, QPoint(20, 5));
  EXPECT_TRUE(h->RolledUp());
  EXPECT_FALSE(h->Memo()->isVisible());
  QTest::mouseClick(t, Qt::RightButton, {}, QPoint(20, 5));
  EXPECT_FALSE(h->RolledUp());
  EXPECT_EQ(h->size(), before);
  // A double click left of the buttons enlarges a small window.
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 5));
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, 5));
  EXPECT_TRUE(h->Enlarged());
  EXPECT_GE(h->height(), 24 * t->height() + 2);
  // The pin button unpins; the close button closes.
  w = t->width();
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(w - 120 + 10, 5));
  EXPECT_FALSE(h->Pinned());
  QPointer<TFormHeader> guard(h);
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(w - 10, 5));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  // The document no longer asks the closed window for pending edits.
  EXPECT_FALSE(c->Document().IsModified());
  c->Document().PrepareSave(Options());
}

// ============================================================================ histogram and statistics

// Showing a tool window again brings back the one there is, unrolled; the histogram and the
// statistics take the image asked for, the others only count when they show it already.
TEST_F(Tools, ShowingAToolWindowAgainUnrollsTheOneThereIs) {
  TFormChild* a = Open();
  TFormChild* b = Open();
  ASSERT_TRUE(a && b && a != b);
  using TShow = TChildWindow* (*)(QWidget*, TAstroDocument*);
  const struct {
    const char* name;
    TShow show;
    bool rebinds;
  } cases[] = {
      {"Header", [](QWidget* m, TAstroDocument* d) -> TChildWindow* { return TFormHeader::ShowHeaderWindow(m, d); }, false},
      {"Histogram", [](QWidget* m, TAstroDocument* d) -> TChildWindow* { return TFormHistoChild::ShowHistogramWindow(m, d); }, true},
      {"Statistics", [](QWidget* m, TAstroDocument* d) -> TChildWindow* { return TFormStats::ShowStatisticsWindow(m, d); }, true},
      {"Zoom", [](QWidget* m, TAstroDocument* d) -> TChildWindow* { return TFormZoom::ShowZoomWindow(m, d); }, false},
      {"3d", [](QWidget* m, TAstroDocument* d) -> TChildWindow* { return TForm3d::Show3dWindow(m, d); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TChildWindow* w = c.show(Main.get(), &a->Document());
    ASSERT_NE(w, nullptr);
    w->ToggleRollUp();
    ASSERT_TRUE(w->RolledUp());
    EXPECT_EQ(c.show(Main.get(), &a->Document()), w);
    EXPECT_FALSE(w->RolledUp());
    EXPECT_TRUE(w->isVisible());
    TChildWindow* other = c.show(Main.get(), &b->Document());
    EXPECT_EQ(other == w, c.rebinds);
    EXPECT_EQ(other->Document(), &b->Document());
  }
}

TEST_F(Tools, HistogramWindowFollowsAndSteersTheView) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormHistoChild* hw = TFormHistoChild::ShowHistogramWindow(Main.get(), &doc);
  QApplication::processEvents();
  EXPECT_FALSE(hw->Pinned());
  THistoModel& m = hw->Model();
  int64_t total = 0;
  for (int32_t k = 0; k < m.BinCount; ++k) total += m.MainBins[size_t(k)];
  EXPECT_EQ(total, doc.Image().PixelCount());  // every sample lands in a bin
  // BIT right half doubles the span.
  const double span = m.AxisSpan;
  hw->BitClick(false);
  EXPECT_DOUBLE_EQ(m.AxisSpan, std::min(2 * span, 3e14));
  // LUM left moves both bounds up by the same amount.
  const float low = doc.Image().Visu.Low, high = doc.Image().Visu.High;
  hw->LumClick(true);
  EXPECT_GT(doc.Image().Visu.Low, low);
  EXPECT_NEAR(doc.Image().Visu.High - doc.Image().Visu.Low, high - low, 1e-3 * (high - low) + 1);
  // Transfer step and the curve choice; choosing it again returns to the plain code.
  const int32_t code = doc.Image().Visu.TransferType;
  hw->ChooseSpecial(kTransferCurve);
  EXPECT_EQ(doc.Image().Visu.TransferType, kTransferCurve);
  hw->ChooseSpecial(kTransferCurve);
  EXPECT_EQ(doc.Image().Visu.TransferType, code);
  // Dragging the panel sideways pans the axis.
  THistoPanel* p = hw->Panel();
  const double start = m.AxisStart, span2 = m.AxisSpan;
  Drag(p, Qt::LeftButton, QPoint(100, 50), QPoint(60, 51));
  EXPECT_NEAR(m.AxisStart, start + 40.0 / p->width() * span2, 1e-9 * span2);
  // Dragging up zooms.
  Drag(p, Qt::LeftButton, QPoint(100, 80), QPoint(101, 40));
  EXPECT_GT(m.AxisSpan, span2);
  // The text export.
  const QString txt = Dir.filePath("h.txt");
  ASSERT_TRUE(hw->SaveAsText(txt));
  QFile f(txt);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readLine().startsWith("ADU - Count\r\n"));
  // A second image activated: the following window binds to it.
  TFormChild* b = Open();
  TChildWindow::NotifyActiveDocument(&b->Document());
  EXPECT_EQ(hw->Document(), &b->Document());
}

TEST_F(Tools, StatisticsWindowRegions) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormStats* s = TFormStats::ShowStatisticsWindow(Main.get(), &doc);
  ASSERT_FALSE(s->Lines().empty());
  EXPECT_EQ(s->Lines()[1].Value, "2400 x 1600");
  doc.SelectRect(10, 20, 19, 29);
  s->Recompute();
  bool rect = false;
  for (const TStatLine& l : s->Lines()) rect |= l.Label == "Rectangle" && l.Value == "[10,19] [29,20]";
  EXPECT_TRUE(rect);
  EXPECT_TRUE(s->Caption().endsWith(" (Rectangle)")) << s->Caption().toStdString();
  EXPECT_TRUE(s->AllText().contains("Pixels = 100\n"));
}

TEST_F(Tools, StatisticsCountOncePerChange) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormStats* s = TFormStats::ShowStatisticsWindow(Main.get(), &doc);
  const int32_t n = s->Counts();
  ASSERT_GT(n, 0);
  // Redraws (a contrast step, a repaint) change nothing counted.
  for (int i = 0; i < 3; ++i) doc.RefreshViews();
  c->repaint();
  EXPECT_EQ(s->Counts(), n);
  // A new selection, announced only as a redraw (Deselect all does so), counts once.
  doc.SelectRect(10, 20, 19, 29);
  doc.RefreshViews();
  doc.RefreshViews();
  EXPECT_EQ(s->Counts(), n + 1);
  EXPECT_TRUE(s->AllText().contains("Pixels = 100\n"));
  doc.SetSelectionKind(0);
  doc.RefreshViews();
  EXPECT_EQ(s->Counts(), n + 2);
  // Changed pixels count every time.
  doc.AfterChange();
  EXPECT_EQ(s->Counts(), n + 3);
}

TEST_F(Tools, StretchDialogStepsUndoAndHistory) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  const float v0 = doc.Image().Value(100, 100);
  {
    TFormHistoFilter d(Main.get(), doc);
    d.SetNormalization(255);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(d.ApplyStep()) << i;
    EXPECT_FALSE(d.ApplyStep());  // the 21st is refused
    EXPECT_EQ(d.Steps().Count(), 20);
    d.Finish(false);  // Cancel: the image comes back
  }
  EXPECT_EQ(doc.Image().Value(100, 100), v0);
  const int32_t entries = doc.Image().History.Count();
  {
    TFormHistoFilter d(Main.get(), doc);
    d.SetNormalization(1023);
    ASSERT_TRUE(d.ApplyStep());
    d.Finish(true);
  }
  EXPECT_EQ(doc.Image().History.Count(), entries + 1);
  EXPECT_EQ(doc.Image().History.Item(entries)->Code, 102);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_LE(doc.Image().DataMax, 1023.0f);
}

// ============================================================================ mouse tools

TEST_F(Tools, RectangleToolSelectsAndClicksDoNot) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TImagePanel* p = c->Panel();
  QWidget* vp = p->viewport();
  TAstroDocument& doc = c->Document();
  const QPoint a = At(p, p->horizontalScrollBar()->value() + 50, 1599 - p->verticalScrollBar()->value() - 60);
  // A 3-pixel drag counts as a click: no selection.
  Drag(vp, Qt::LeftButton, a, a + QPoint(3, 0));
  EXPECT_EQ(doc.SelectionKind(), 0);
  // A real drag (upwards: the corners come out ordered).
  Drag(vp, Qt::LeftButton, a, a + QPoint(40, -30));
  ASSERT_EQ(doc.SelectionKind(), 1);
  const TPixelRect r = doc.SelectionRect();
  EXPECT_EQ(r.Right - r.Left, 40);
  EXPECT_EQ(r.Top - r.Bottom, 30);
  // Ctrl+drag inside moves it; the status shows the offset while moving.
  QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, a + QPoint(10, -10));
  QTest::mouseMove(vp, a + QPoint(30, -5));
  ASSERT_NE(p->Tools()->Tool(), nullptr);
  EXPECT_EQ(p->Tools()->Tool()->StatusText(), "DX DY = 20 -5  ");
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, a + QPoint(30, -5));
  EXPECT_EQ(doc.SelectionRect().Left, r.Left + 20);
  EXPECT_EQ(doc.SelectionRect().Bottom, r.Bottom - 5);
  // A plain click clears it.
  QTest::mouseClick(vp, Qt::LeftButton, {}, a + QPoint(200, 0));
  EXPECT_EQ(doc.SelectionKind(), 0);
  // Line mode: a drag makes a line selection.
  MouseTools().MouseMode = TMouseToolSettings::kLine;
  Drag(vp, Qt::LeftButton, a, a + QPoint(30, 0));
  EXPECT_EQ(doc.SelectionKind(), 2);
}

TEST_F(Tools, PanZoomAndClicksOfTheOtherButtons) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TImagePanel* p = c->Panel();
  QWidget* vp = p->viewport();
  const QPoint mid(vp->width() / 2, vp->height() / 2);
  const int h0 = p->horizontalScrollBar()->value(), v0 = p->verticalScrollBar()->value();
  Drag(vp, Qt::RightButton, mid, mid + QPoint(-20, -10));
  EXPECT_EQ(p->horizontalScrollBar()->value(), h0 + 40);  // twice the mouse
  EXPECT_EQ(p->verticalScrollBar()->value(), v0 + 20);
  int popups = 0;
  p->Tools()->PopupHook = [&popups](QPoint) { ++popups; };
  QTest::mouseClick(vp, Qt::RightButton, {}, mid);
  EXPECT_EQ(popups, 1);
  const bool nav = p->NavigatorShown();
  QTest::mouseClick(vp, Qt::MiddleButton, {}, mid);
  EXPECT_NE(p->NavigatorShown(), nav);
  // Middle drag up by 10 pixels from 100 %: code 1 (200 %).
  QTest::mousePress(vp, Qt::MiddleButton, {}, mid);
  QTest::mouseMove(vp, mid + QPoint(0, -5));
  QTest::mouseMove(vp, mid + QPoint(0, -10));
  QTest::mouseRelease(vp, Qt::MiddleButton, {}, mid + QPoint(0, -10));
  EXPECT_EQ(c->ZoomCode(), 1);
}

TEST_F(Tools, MaskToolsFillMoveAndClear) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TImagePanel* p = c->Panel();
  QWidget* vp = p->viewport();
  TAstroDocument& doc = c->Document();
  MouseTools().MouseMode = TMouseToolSettings::kMask;
  MouseTools().MaskTool = 2;
  const int32_t x0 = p->horizontalScrollBar()->value() + 40, y0 = 1599 - p->verticalScrollBar()->value() - 200;
  // A triangle clicked vertex by vertex, closed with the right button.
  for (QPoint d : {QPoint(0, 0), QPoint(60, 0), QPoint(0, 60)}) QTest::mouseClick(vp, Qt::LeftButton, {}, At(p, x0 + d.x(), y0 + d.y()));
  QTest::mouseMove(vp, At(p, x0 + 30, y0 + 30));
  EXPECT_EQ(Main->StatusText(1), "Points = 3   (right click to finish)");
  QTest::mouseClick(vp, Qt::RightButton, {}, At(p, x0, y0 + 60));
  EXPECT_EQ(p->Tools()->Tool(), nullptr);
  const TAMask& mask = *doc.Image().Mask;
  ASSERT_TRUE(mask.HasStorage());
  EXPECT_EQ(mask.Weight(x0 + 10, y0 + 10), 65535);
  EXPECT_EQ(mask.Weight(x0 + 50, y0 + 50), 0);
  // Move tool: drag inside the mask.
  MouseTools().MaskTool = 5;
  Drag(vp, Qt::LeftButton, At(p, x0 + 10, y0 + 10), At(p, x0 + 20, y0 + 10));
  EXPECT_EQ(mask.Weight(x0 + 5, y0 + 1), 0);
  EXPECT_EQ(mask.Weight(x0 + 15, y0 + 1), 65535);
  // A path closed by a double click on its only vertex clears the mask.
  MouseTools().MaskTool = 2;
  const QPoint q = At(p, x0 + 100, y0 + 100);
  QTest::mousePress(vp, Qt::LeftButton, {}, q);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, q);
  QTest::mousePress(vp, Qt::LeftButton, {}, q);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, q);
  EXPECT_EQ(p->Tools()->Tool(), nullptr);
  EXPECT_EQ(mask.Weight(x0 + 15, y0 + 1), 0);
  // Rectangle in mask mode goes into the mask.
  MouseTools().MaskTool = 0;
  Drag(vp, Qt::LeftButton, At(p, x0, y0), At(p, x0 + 30, y0 + 30));
  EXPECT_EQ(doc.SelectionKind(), 0);
  EXPECT_EQ(mask.Weight(x0 + 15, y0 + 15), 65535);
}

TEST_F(Tools, MarginClicksDoNothingAndClosingEndsTheTool) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(-900);  // a tiny image in the middle of the panel
  TImagePanel* p = c->Panel();
  QWidget* vp = p->viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(p->Tools()->Tool(), nullptr);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(2, 2));
  // A right press starts a pan; closing the document mid-gesture frees the tool first.
  QTest::mousePress(vp, Qt::RightButton, {}, QPoint(20, 20));
  ASSERT_NE(p->Tools()->Tool(), nullptr);
  c->Document().Close();
  QApplication::processEvents();
  EXPECT_TRUE(Main->ImageWindows().empty());
}


// ============================================================================ operation windows

// Stops at the first reported row, as a user pressing "Stop" would.
TEST_F(Tools, MaskBrushPaintsAndErases) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TImagePanel* p = c->Panel();
  QWidget* vp = p->viewport();
  TAstroDocument& doc = c->Document();
  MouseTools().MouseMode = TMouseToolSettings::kMask;
  MouseTools().MaskTool = 6;
  MouseTools().BrushSize = 10;
  const int32_t x0 = p->horizontalScrollBar()->value() + 50, y0 = 1599 - p->verticalScrollBar()->value() - 100;
  Drag(vp, Qt::LeftButton, At(p, x0, y0), At(p, x0 + 60, y0));
  const TAMask& mask = *doc.Image().Mask;
  ASSERT_TRUE(mask.HasStorage());
  for (int32_t x : {x0, x0 + 30, x0 + 60}) EXPECT_EQ(mask.Weight(x, y0), 65535) << x;
  EXPECT_EQ(mask.Weight(x0 + 30, y0 + 8), 0);  // beyond the radius of 5
  MouseTools().BrushErase = true;
  QTest::mouseClick(vp, Qt::LeftButton, {}, At(p, x0 + 30, y0));
  EXPECT_EQ(mask.Weight(x0 + 30, y0), 0);
  EXPECT_EQ(mask.Weight(x0, y0), 65535);
  MouseTools().BrushErase = false;
}

TEST_F(Tools, AnnotateToolMovesTheAnnotationBody) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  TAstroDocument& doc = c->Document();
  TImagePanel* p = c->Panel();
  const int32_t cx = p->horizontalScrollBar()->value() + 300, cy = 1599 - p->verticalScrollBar()->value() - 200;
  auto made = std::make_unique<TAnnotation>();
  made->X1 = cx - 40;
  made->X2 = cx + 40;
  made->Y1 = cy - 20;
  made->Y2 = cy + 20;
  TAnnotation& cur = doc.Annotations.Add(std::move(made));
  MouseTools().MouseMode = TMouseToolSettings::kAnnotate;
  const int32_t x1 = cur.X1, y1 = cur.Y1;
  Drag(p->viewport(), Qt::LeftButton, At(p, cur.CentreX(), cur.CentreY()),
       At(p, cur.CentreX() + 20, cur.CentreY() - 10));
  EXPECT_EQ(cur.X1, x1 + 20);
  EXPECT_EQ(cur.Y1, y1 - 10);
}

TEST_F(Tools, AutoScrollCtrlPanEscapeAndCurvePoints) {
  TFormChild* a = Open();
  TFormChild* b = Open();
  ASSERT_TRUE(a && b);
  a->SetZoom(0);
  b->SetZoom(0);
  TImagePanel* p = b->Panel();
  QWidget* vp = p->viewport();
  // A rectangle dragged past the right and the top edges scrolls the view both ways.
  p->horizontalScrollBar()->setValue(200);
  p->verticalScrollBar()->setValue(200);
  const int h0 = p->horizontalScrollBar()->value(), v0 = p->verticalScrollBar()->value();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(vp, QPoint(vp->width() + 60, -60));
  QTest::qWait(200);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(vp->width() + 60, -60));
  EXPECT_GT(p->horizontalScrollBar()->value(), h0);
  EXPECT_LT(p->verticalScrollBar()->value(), v0);
  b->Document().SetSelectionKind(0);
  // Ctrl+right drag: the other window of the same size scrolls along.
  const QPoint mid(vp->width() / 2, vp->height() / 2);
  QTest::mousePress(vp, Qt::RightButton, Qt::ControlModifier, mid);
  // QTest moves carry no modifiers: a real move with Ctrl and the button held.
  QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(-15, -5)), QPointF(vp->mapToGlobal(mid + QPoint(-15, -5))),
                   Qt::NoButton, Qt::RightButton, Qt::ControlModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::RightButton, Qt::ControlModifier, mid + QPoint(-15, -5));
  EXPECT_EQ(a->Panel()->horizontalScrollBar()->value(), p->horizontalScrollBar()->value());
  EXPECT_EQ(a->Panel()->verticalScrollBar()->value(), p->verticalScrollBar()->value());

  // Escape in the header window's editor rolls it up.
  TFormHeader* h = TFormHeader::ShowHeaderWindow(Main.get(), &b->Document());
  QTest::keyClick(h->Memo(), Qt::Key_Escape);
  EXPECT_TRUE(h->RolledUp());

  // A curve point dragged upwards raises its Y.
  TFormHistoChild* hw = TFormHistoChild::ShowHistogramWindow(Main.get(), &b->Document());
  hw->resize(500, 340);
  QApplication::processEvents();
  hw->ChooseSpecial(kTransferCurve);
  THistoPanel* panel = hw->Panel();
  panel->Recount();
  const TTransferCurve before = b->Document().Image().Visu.Curve;
  // The marker of point 0: the first column whose value exceeds the point's value.
  const TImageVisu& v = b->Document().Image().Visu;
  const double at = v.Low + double(v.Curve.X[0]) * (double(v.High) - v.Low);
  int32_t col = -1;
  for (int32_t c = 1; c <= panel->width() - 2 && col < 0; ++c)
    if (panel->Model.ColumnValue(c, panel->width()) > at) col = c;
  ASSERT_GT(col, 0);
  const int32_t row = CurveRow(DisplayLevel(v, panel->Model.ColumnValue(col, panel->width())), panel->height());
  Drag(panel, Qt::LeftButton, QPoint(col, row), QPoint(col, row - 30));
  EXPECT_GT(b->Document().Image().Visu.Curve.Y[0], before.Y[0]);
  EXPECT_EQ(b->Document().Image().Visu.TransferType, kTransferCurve);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// ============================================================================ inspection windows

// The local zoom and 3-D windows follow the mouse over the image until "Lock 3D/Zoom" holds
// them; a profile window keeps its samples, saves them as text or as a picture, and outlives
// its document.
TEST_F(Tools, InspectionWindowsFollowLockAndSave) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  QApplication::processEvents();
  TAstroDocument& doc = c->Document();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  TForm3d* v = TForm3d::Show3dWindow(Main.get(), &doc);
  ASSERT_TRUE(z && v);
  QWidget* vp = c->Panel()->viewport();
  int32_t x = 0, y = 0;
  const QPoint p1 = vp->rect().center();
  ASSERT_TRUE(c->Panel()->ImagePoint(p1, x, y));
  QTest::mouseMove(vp, p1);
  EXPECT_EQ(z->Zoom().CursorX, x);
  EXPECT_EQ(z->Zoom().CursorY, y);
  EXPECT_EQ(v->Params().CentreX, x);
  EXPECT_EQ(v->Params().CentreY, y);
  // Locked: the next move leaves both where they were.
  QMenu* menu = c->BuildPopup();
  QAction* lock = menu->findChild<QAction*>("LockZoomAnd3d1");
  ASSERT_TRUE(lock);
  lock->trigger();
  delete menu;
  EXPECT_TRUE(c->ZoomAnd3dLocked());
  QTest::mouseMove(vp, p1 + QPoint(30, 20));
  EXPECT_EQ(z->Zoom().CursorX, x);
  EXPECT_EQ(v->Params().CentreY, y);

  EXPECT_EQ(TFormProfile::Open(Main.get(), doc, {7, 7, 7, 7}), nullptr);  // no length
  TFormProfile* prof = TFormProfile::Open(Main.get(), doc, {10, 10, 13, 14});
  ASSERT_TRUE(prof);
  ASSERT_EQ(prof->Chart()->Samples().size(), 6u);
  const QString txt = Dir.filePath("prof");
  ASSERT_TRUE(prof->SaveTo(txt, true));
  QFile t(txt + ".txt");
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(t.readAll()).split('\n');
  ASSERT_EQ(lines.size(), 8);  // title, six values, the empty rest after the last line feed
  EXPECT_EQ(lines[0], "; Quorvane graph file");
  EXPECT_EQ(lines[1].toFloat(), prof->Chart()->Samples()[0]);
  ASSERT_TRUE(prof->SaveTo(Dir.filePath("chart"), false));
  QFile b(Dir.filePath("chart.bmp"));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.read(2), QByteArray("BM"));
  // Key Z's widening: two screen pixels per sample and factor, the frame kept.
  TFormProfile* wide = TFormProfile::Open(Main.get(), doc, {10, 10, 309, 10});
  ASSERT_EQ(wide->Chart()->Samples().size(), 300u);
  const int32_t frame = wide->width() - wide->Chart()->PlotWidth();
  wide->WidenFor(30);  // held at 4
  EXPECT_EQ(wide->width(), frame + 300 * 2 * 4);
  QApplication::processEvents();
  EXPECT_EQ(wide->Chart()->PlotWidth(), 300 * 2 * 4);
  delete wide;
  // The document goes; the chart and its samples stay.
  QPointer<TFormProfile> kept(prof);
  c->SetClosing();
  c->SubWindow()->close();
  QApplication::processEvents();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->SaveTo(Dir.filePath("after.txt"), true));
  delete kept.data();
}


// Keys pressed in an image window reach its zoom window as the zoom's own keys and its 3-D
// window with Ctrl held; the image's readout then shows the zoom's cursor.
TEST_F(Tools, ImageWindowKeysReachZoomAnd3d) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  c->SetZoom(0);
  QApplication::processEvents();
  TAstroDocument& doc = c->Document();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  TForm3d* v = TForm3d::Show3dWindow(Main.get(), &doc);
  ASSERT_TRUE(z && v);
  const int32_t x0 = doc.Width() / 2, y0 = doc.Height() / 2;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int32_t zdx, zdy, zoomM;  // zoom cursor moves and its magnification after the key
    double vdx, vdy;          // 3-D centre moves
  };
  const Case cases[] = {
      {Qt::Key_Left, Qt::NoModifier, -1, 0, 4, -1, 0},
      {Qt::Key_Right, Qt::NoModifier, 1, 0, 4, 1, 0},
      {Qt::Key_Up, Qt::ShiftModifier, 0, 4, 4, 0, 1},
      {Qt::Key_Down, Qt::NoModifier, 0, -1, 4, 0, -1},
      {Qt::Key_Minus, Qt::NoModifier, 0, 0, 2, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    z->SetMagnification(4);
    z->SetCursor(x0, y0);
    TView3dParams p = v->Params();
    p.CentreX = x0;
    p.CentreY = y0;
    v->SetParams(p);
    const double angle = v->Params().Angle;
    QTest::keyClick(c->Panel(), Qt::Key(k.key), k.mods);
    EXPECT_EQ(z->Zoom().CursorX, x0 + k.zdx);
    EXPECT_EQ(z->Zoom().CursorY, y0 + k.zdy);
    EXPECT_EQ(z->Zoom().Magnification, k.zoomM);
    EXPECT_EQ(v->Params().CentreX, x0 + k.vdx);
    EXPECT_EQ(v->Params().CentreY, y0 + k.vdy);
    EXPECT_EQ(v->Params().Angle, angle);  // Ctrl held: arrows never turn the view
    EXPECT_TRUE(Main->StatusText(2).contains(
        QString::asprintf("X = %-4d  Y = %-4d", z->Zoom().CursorX, z->Zoom().CursorY)))
        << Main->StatusText(2).toStdString();
  }
  // A key in another image's window leaves the zoom pinned here alone.
  z->SetPinned(true);
  z->SetCursor(x0, y0);
  TFormChild* other = Open();
  ASSERT_TRUE(other);
  ASSERT_EQ(z->Document(), &doc);
  QTest::keyClick(other->Panel(), Qt::Key_Left);
  EXPECT_EQ(z->Zoom().CursorX, x0);
}

// The Help items open their own topic; Print of the 3-D view and of the profile goes through
// the print dialog with the window's title and prints the picture.
TEST_F(Tools, InspectionWindowsHelpAndPrint) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  std::vector<std::string> urls;
  Main->UrlHook = [&](const std::string& u) { urls.push_back(u); };
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  TForm3d* v = TForm3d::Show3dWindow(Main.get(), &doc);
  TFormProfile* prof = TFormProfile::Open(Main.get(), doc, {10, 10, 60, 40});
  ASSERT_TRUE(z && v && prof);
  // The popup's item of a caption, the popup just opened by show.
  const auto popupItem = [](QWidget* owner, const std::function<void()>& show, const QString& caption) {
    show();
    const QList<QMenu*> menus = owner->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    QAction* found = nullptr;
    if (!menus.isEmpty())
      for (QAction* a : menus.back()->actions())
        if (a->text() == caption) found = a;
    return found;
  };
  std::string printTitle;
  QString pdf;
  int pdfCount = 0;
  PrintDialogHook = [&](TFormPrint& d) {
    printTitle = d.Title();
    return true;
  };
  PrinterDialogHook = [&](QPrinter& p) {
    pdf = Dir.filePath(QString("print%1.pdf").arg(++pdfCount));
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(pdf);
    return true;
  };
  struct Case {
    const char* Name;
    std::function<void()> Press;  // Help
    std::string Page;
  };
  const Case help[] = {
      {"zoom", [&] { if (QAction* a = popupItem(z, [&] { z->ShowPopup({20, 20}); }, "Help")) a->trigger(); },
       "visualization.html#local-zoom"},
      {"3d", [&] { if (QAction* a = popupItem(v, [&] { v->ShowPopup({20, 20}); }, "Help")) a->trigger(); },
       "visualization.html#view-3d"},
      {"profile", [&] { if (auto* b = prof->findChild<QPushButton*>("Help")) b->click(); },
       "visualization.html#profile"},
  };
  for (const Case& k : help) {
    SCOPED_TRACE(k.Name);
    urls.clear();
    k.Press();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(urls[0]).endsWith(QString::fromStdString(k.Page))) << urls[0];
  }
  const Case print[] = {
      {"3d", [&] { if (QAction* a = popupItem(v, [&] { v->ShowPopup({20, 20}); }, "Print")) a->trigger(); },
       "3D " + doc.Title()},
      {"profile", [&] { if (auto* b = prof->findChild<QPushButton*>("Print")) b->click(); },
       prof->windowTitle().toStdString()},
  };
  for (const Case& k : print) {
    SCOPED_TRACE(k.Name);
    printTitle.clear();
    pdf.clear();
    k.Press();
    EXPECT_EQ(printTitle, k.Page);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_TRUE(bytes.contains("/Image"));
  }
  EXPECT_TRUE(prof->windowTitle().startsWith("Profile "));
  PrintDialogHook = nullptr;
  PrinterDialogHook = nullptr;
  delete prof;
}

// "Create new image" of the zoom: the region's pixels in a new image, the source as it was.
TEST_F(Tools, ZoomCreatesNewImageOfItsRegion) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  const int32_t w = doc.Width(), h = doc.Height();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  ASSERT_TRUE(z);
  z->SetMagnification(8);
  z->SetCursor(w / 3, h / 4);
  const TZoomRegion r = z->Zoom().Region();
  ASSERT_GT(r.Column, 0);
  z->ShowPopup({20, 20});
  QAction* create = nullptr;
  for (QMenu* m : z->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
    for (QAction* a : m->actions())
      if (a->text() == "Create new image") create = a;
  ASSERT_TRUE(create);
  const size_t before = Main->ImageWindows().size();
  create->trigger();
  QApplication::processEvents();
  ASSERT_EQ(Main->ImageWindows().size(), before + 1);
  TAstroDocument& made = Main->ImageWindows().back()->Document();
  ASSERT_NE(&made, &doc);
  EXPECT_EQ(made.Width(), r.Width);
  EXPECT_EQ(made.Height(), r.Height);
  EXPECT_EQ(doc.Width(), w);
  EXPECT_EQ(doc.Height(), h);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{r.Width - 1, r.Height - 1}, std::pair{3, 5}})
    EXPECT_EQ(made.Image().Value(x, y), doc.Image().Value(r.Column + x, r.Row + y)) << x << "," << y;
}

namespace {

// The item of a zoom or 3-D popup's submenu, the popup just opened.
QAction* ZoomItem(TInspectionWindow* z, const QString& submenu, const QString& caption) {
  z->ShowPopup({20, 20});
  const QList<QMenu*> menus = z->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  if (menus.isEmpty()) return nullptr;
  for (QAction* a : menus.back()->actions())
    if (a->text() == submenu && a->menu())
      for (QAction* b : a->menu()->actions())
        if (b->text() == caption) return b;
  return nullptr;
}

std::vector<uint32_t> PixelsOf(const TBgraBitmap& b) {
  return {b.Pixels(), b.Pixels() + int64_t(b.Width()) * b.Height()};
}

// Runs the range dialog that opens next: fill, then true for OK and false for Cancel. It
// sees the preview before deciding.
void AnswerRangeDialog(const std::function<bool(TFormVisuRange&)>& answer, bool& shown) {
  QTimer::singleShot(0, [answer, &shown] {
    auto* d = qobject_cast<TFormVisuRange*>(QApplication::activeModalWidget());
    if (!d) return;
    shown = true;
    if (answer(*d))
      d->OkClick();
    else
      d->reject();
  });
}

}  // namespace

// "User defined" of the zoom: the range dialog on the zoom's own image, its preview in the
// zoom, OK stored as the zoom's user range, Cancel leaving everything as it was; the
// document's own visualization never moves.
TEST_F(Tools, ZoomUserDefinedVisualization) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  ASSERT_TRUE(z);
  z->SetMagnification(4);
  z->SetCursor(doc.Width() / 2, doc.Height() / 2);
  const TImageVisu& dv = doc.Image().Visu;
  const float docLow = dv.Low, docHigh = dv.High;
  const int32_t docType = dv.TransferType;
  const TAImage& zi = z->Zoom().ZoomImage();
  const float mid = 0.5f * (zi.DataMin + zi.DataMax);
  const QString low = QString::number(double(zi.DataMin)), high = QString::number(double(mid));

  // Cancel after a preview: the preview shows in the zoom, then everything is as before.
  const std::vector<uint32_t> before = PixelsOf(z->Zoom().Rendered());
  bool shown = false, previewed = false;
  AnswerRangeDialog(
      [&](TFormVisuRange& d) {
        d.LowEdit()->setText(low);
        d.HighEdit()->setText(high);
        EXPECT_TRUE(d.PreviewClick());
        previewed = PixelsOf(z->Zoom().Rendered()) != before && zi.Visu.High == float(high.toDouble());
        return false;
      },
      shown);
  QAction* user = ZoomItem(z, "Visualization", "User defined");
  ASSERT_TRUE(user);
  user->trigger();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(previewed) << "the preview goes to the zoom";
  EXPECT_EQ(z->Zoom().VisuChoice, TZoomVisu::Image);
  EXPECT_EQ(PixelsOf(z->Zoom().Rendered()), before);
  EXPECT_EQ(zi.Visu.Low, docLow);

  // OK in ADU with a transfer function: stored, kept when the cursor moves.
  shown = false;
  AnswerRangeDialog(
      [&](TFormVisuRange& d) {
        d.LowEdit()->setText(low);
        d.HighEdit()->setText(high);
        d.TypeCheck()->setChecked(true);
        d.TypeEdit()->setText("3");
        return true;
      },
      shown);
  z->UserDefinedVisu();
  EXPECT_TRUE(shown);
  EXPECT_EQ(z->Zoom().VisuChoice, TZoomVisu::User);
  EXPECT_EQ(z->Zoom().UserMode, 1);
  EXPECT_EQ(z->Zoom().UserType, -3);
  EXPECT_EQ(z->Zoom().UserLow, low.toDouble());
  EXPECT_EQ(z->Zoom().UserHigh, high.toDouble());
  z->SetCursor(z->Zoom().CursorX + 7, z->Zoom().CursorY - 5);
  EXPECT_EQ(zi.Visu.Low, float(low.toDouble()));
  EXPECT_EQ(zi.Visu.High, float(high.toDouble()));
  EXPECT_EQ(zi.Visu.TransferType, -3);

  // Percentage: the mode and the two numbers; the range follows the region's own samples.
  shown = false;
  AnswerRangeDialog(
      [&](TFormVisuRange& d) {
        d.SetMode(TRangeMode::Percentage);
        d.LowEdit()->setText("0");
        d.HighEdit()->setText("100");
        return true;
      },
      shown);
  z->UserDefinedVisu();
  EXPECT_TRUE(shown);
  EXPECT_EQ(z->Zoom().UserMode, 2);
  EXPECT_EQ(z->Zoom().UserLow, 0);
  EXPECT_EQ(z->Zoom().UserHigh, 100);
  z->SetCursor(0, 0);
  EXPECT_EQ(zi.Visu.Low, zi.DataMin);
  EXPECT_EQ(zi.Visu.High, zi.DataMax);

  EXPECT_EQ(dv.Low, docLow);
  EXPECT_EQ(dv.High, docHigh);
  EXPECT_EQ(dv.TransferType, docType);
}

// "Palette" > "Open ..." of the zoom: the file goes into the zoom's own palette, which then
// no longer follows the document; a bad file gives the main window's message and leaves the
// zoom as it was; a cancelled question changes nothing.
TEST_F(Tools, ZoomOpensAPaletteFileIntoItsOwnPalette) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  ASSERT_TRUE(z);
  std::vector<std::string> messages;
  Main->MessageHook = [&](TMessageKind, const std::string& caption, const std::string& text) {
    messages.push_back(caption + "|" + text);
  };
  const TAPalette& zp = z->Zoom().ZoomImage().Visu.Palette;
  const TAPalette& dp = doc.Image().Visu.Palette;
  const int32_t docType = dp.PaletteType;
  struct Case {
    const char* Name;
    std::string File;  // empty: cancelled
    bool Loads;
  };
  const std::string red = Dir.filePath("red.pal").toStdString();
  const std::string bad = Dir.filePath("bad.pal").toStdString();
  std::ofstream(red) << "palette\n1\n128 255 0 0\n";
  std::ofstream(bad) << "nothing here\n";
  const Case cases[] = {{"cancelled", "", false}, {"bad", bad, false}, {"red", red, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    messages.clear();
    const std::vector<uint32_t> before = PixelsOf(z->Zoom().Rendered());
    const bool ownBefore = z->Zoom().OwnPalette;
    const std::string lastBefore = Options().Misc.LastPalette;
    int asked = 0;
    TInspectionWindow::PaletteFileHook = [&] {
      ++asked;
      return k.File;
    };
    QAction* open = ZoomItem(z, "Palette", "Open ...");
    ASSERT_TRUE(open);
    open->trigger();
    EXPECT_EQ(asked, 1);
    if (k.Loads) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(zp.PaletteType, kPaletteFile);
      EXPECT_EQ(zp.Colors[128], 0xFF0000u);
      EXPECT_TRUE(z->Zoom().OwnPalette);
      EXPECT_NE(PixelsOf(z->Zoom().Rendered()), before);
      EXPECT_EQ(Options().Misc.LastPalette, k.File);
    } else {
      EXPECT_EQ(messages, k.File.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"Palette|Incompatible file format"});
      EXPECT_EQ(z->Zoom().OwnPalette, ownBefore);
      EXPECT_EQ(PixelsOf(z->Zoom().Rendered()), before);
      EXPECT_EQ(Options().Misc.LastPalette, lastBefore);
    }
    EXPECT_EQ(dp.PaletteType, docType) << "the document's palette stays";
  }
  // The document's palette changes: the zoom keeps its own.
  doc.Image().Visu.Palette.BuildPalette(kPaletteRainbow, 0);
  doc.RefreshViews();
  QApplication::processEvents();
  EXPECT_EQ(zp.PaletteType, kPaletteFile);
  TInspectionWindow::PaletteFileHook = nullptr;
}

// "Change profile": the line dialog on the same document, its fields the end points in
// their order and held inside the image; OK selects and samples the new line, Cancel, a
// line of no length and a refused field keep the old one; a closed document asks nothing.
TEST_F(Tools, ProfileChangeAsksTheLineAgain) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  std::vector<std::string> messages;
  Main->MessageHook = [&](TMessageKind, const std::string& caption, const std::string& text) {
    messages.push_back(caption + "|" + text);
  };
  const TProfileLine first{60, 40, 10, 10};
  TFormProfile* prof = TFormProfile::Open(Main.get(), doc, first);
  ASSERT_TRUE(prof);
  QPushButton* change = prof->findChild<QPushButton*>("ChangeProfile");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->text(), "Change profile");
  struct Case {
    const char* Name;
    QStringList Fields;  // X1 Y1 X2 Y2
    bool Ok;             // OK pressed (else Cancel)
    TProfileLine Want;
    size_t Messages;
  };
  const TProfileLine moved{20, 30, 50, 34};
  const Case cases[] = {
      {"cancel", {"1", "2", "3", "4"}, false, first, 0},
      {"no length", {"5", "5", "5", "5"}, true, first, 0},
      {"outside", {"1", "2", "99999", "4"}, true, first, 1},
      {"ok", {"20", "30", "50", "34"}, true, moved, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    messages.clear();
    const TProfileLine before = prof->Line();
    QStringList shown;
    TAskDialog::Hook = [&](TAskDialog& a) {
      auto* d = dynamic_cast<TFormRect*>(&a);
      if (!d) return false;
      for (QLineEdit* e : d->Eds) shown << e->text();
      for (int i = 0; i < 4; ++i) d->Eds[size_t(i)]->setText(k.Fields[i]);
      return k.Ok && d->TryAccept();
    };
    change->click();
    TAskDialog::Hook = nullptr;
    EXPECT_EQ(shown, (QStringList{QString::number(before.X1), QString::number(before.Y1),
                                  QString::number(before.X2), QString::number(before.Y2)}))
        << "the fields start from the line, in its order";
    EXPECT_EQ(prof->Line(), k.Want);
    EXPECT_EQ(messages.size(), k.Messages);
  }
  // The new line is sampled and shown on the image.
  EXPECT_EQ(prof->Chart()->Samples().size(), 31u);  // Round(√(30² + 4²)) + 1
  EXPECT_FLOAT_EQ(prof->Chart()->Samples()[0], doc.Image().LuminanceBilinear(20, 30));
  ASSERT_EQ(doc.SelectionKind(), 2);
  EXPECT_EQ(doc.SelectionLine()[0], (TPoint32{20, 30}));
  EXPECT_EQ(doc.SelectionLine()[1], (TPoint32{50, 34}));

  // The document closes: the button asks nothing and the chart stays.
  QPointer<TFormProfile> kept(prof);
  c->SetClosing();
  c->SubWindow()->close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(Main->ImageWindows().empty());
  ASSERT_TRUE(kept);
  int asked = 0;
  TAskDialog::Hook = [&](TAskDialog&) {
    ++asked;
    return false;
  };
  change->click();
  TAskDialog::Hook = nullptr;
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(kept->Line(), moved);
  EXPECT_EQ(kept->Chart()->Samples().size(), 31u);
  delete kept.data();
}

// The picture panels of the zoom and the 3-D view: a right click (not a right drag) and the
// menu key open the popup; the wheel steps the document's contrast, and with Ctrl zooms (the
// zoom itself, or the 3-D view's image window).
TEST_F(Tools, InspectionPanelsPopupAndWheel) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TFormZoom* z = TFormZoom::ShowZoomWindow(Main.get(), &doc);
  TForm3d* v = TForm3d::Show3dWindow(Main.get(), &doc);
  ASSERT_TRUE(z && v);
  z->SetMagnification(4);
  struct Case {
    const char* Name;
    QWidget* Window;
    QWidget* Panel;
    std::function<int32_t()> Zoom;  // what the Ctrl wheel changes
  };
  const Case cases[] = {
      {"zoom", z, z->Panel(), [&] { return z->Zoom().Magnification; }},
      {"3d", v, v->Picture(), [&] { return c->ZoomCode(); }},
  };
  const auto menus = [](QWidget* w) { return w->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(); };
  const auto wheel = [](QWidget* w, Qt::KeyboardModifiers m) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, m, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const QPoint mid = k.Panel->rect().center();
    qsizetype n = menus(k.Window);
    QTest::mouseClick(k.Panel, Qt::RightButton, {}, mid);
    EXPECT_EQ(menus(k.Window), ++n) << "right click";
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    Drag(k.Panel, Qt::RightButton, mid, mid + QPoint(10, 0));
    EXPECT_EQ(menus(k.Window), n) << "right drag";
    QTest::keyClick(k.Panel, Qt::Key_Menu);
    EXPECT_EQ(menus(k.Window), ++n) << "menu key";
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    const float high = doc.Image().Visu.High;
    const int32_t zoom = k.Zoom();
    wheel(k.Panel, Qt::NoModifier);
    EXPECT_NE(doc.Image().Visu.High, high) << "contrast step";
    EXPECT_EQ(k.Zoom(), zoom);
    wheel(k.Panel, Qt::ControlModifier);
    EXPECT_NE(k.Zoom(), zoom) << "Ctrl zooms";
  }
  EXPECT_EQ(z->Zoom().Magnification, 6);
}

// "Palette" > "Open ..." of the 3-D view: the file becomes the view's own palette; a bad file
// gives the message and leaves the view following the document's palette.
TEST_F(Tools, View3dOpensAPaletteFile) {
  TFormChild* c = Open();
  ASSERT_TRUE(c);
  TAstroDocument& doc = c->Document();
  TForm3d* v = TForm3d::Show3dWindow(Main.get(), &doc);
  ASSERT_TRUE(v);
  std::vector<std::string> messages;
  Main->MessageHook = [&](TMessageKind, const std::string& caption, const std::string& text) {
    messages.push_back(caption + "|" + text);
  };
  const std::string bad = Dir.filePath("bad.pal").toStdString();
  const std::string green = Dir.filePath("green.pal").toStdString();
  std::ofstream(bad) << "nothing here\n";
  std::ofstream(green) << "palette\n1\n128 0 255 0\n";
  const int32_t docType = doc.Image().Visu.Palette.PaletteType;
  const QImage before = v->Frame().copy();  // the frame wraps the view's pixels
  TInspectionWindow::PaletteFileHook = [&] { return bad; };
  QAction* open = ZoomItem(v, "Palette", "Open ...");
  ASSERT_TRUE(open);
  open->trigger();
  EXPECT_EQ(messages, std::vector<std::string>{"Palette|Incompatible file format"});
  EXPECT_FALSE(v->OwnPalette());
  EXPECT_EQ(v->Frame(), before);
  TInspectionWindow::PaletteFileHook = [&] { return green; };
  open = ZoomItem(v, "Palette", "Open ...");
  ASSERT_TRUE(open);
  open->trigger();
  EXPECT_TRUE(v->OwnPalette());
  EXPECT_EQ(v->Palette().PaletteType, kPaletteFile);
  EXPECT_EQ(v->Palette().Colors[128], 0x00FF00u);
  EXPECT_NE(v->Frame(), before);
  EXPECT_EQ(doc.Image().Visu.Palette.PaletteType, docType);
  TInspectionWindow::PaletteFileHook = nullptr;
}
