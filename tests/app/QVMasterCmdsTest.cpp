// The commands of the Edit, Image, Tools and Window menus that the command layer added last:
// Select (point, rectangle), Border, Remove line, Edit pixels, the text editor, the window
// layouts, the image-window keys that move selections, and the faults mended on the way
// (the live-window guard of the histogram stretch, new images of failed operations, undo
// lines that all looked alike).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

#include "annotate/uAnnotate.h"
#include "AppTestHelpers.h"
#include "commands/QVMaster.h"
#include "dialogs/fAsk.h"
#include "dialogs/fEdPixel.h"
#include "dialogs/fRect.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/uFilMan.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uDragger.h"
#include "opwindows/fPasteInto.h"
#include "toolwindows/fText.h"

using namespace orlu;

namespace {

class Cmds : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Options().File.Autozoom = false;
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    Main->MessageHook = [this](TMessageKind, const std::string& caption, const std::string& text) {
      Messages.push_back(caption + "|" + text);
    };
    Main->ConfirmHook = [](const std::string&, const std::string&) { return true; };
    Main->CloseQuestionHook = [](TAstroDocument&, bool) { return TCloseAnswer::DontSave; };
    Main->resize(1000, 700);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    M = &Main->Master();
  }

  void TearDown() override {
    TAskDialog::Hook = nullptr;
    TFormText::FileHook = nullptr;
    TFormText::CloseHook = nullptr;
    TFormText::MessageHook = nullptr;
    M->Registry = nullptr;
    Main.reset();
    HideMarkedCircles(false);
    MouseTools().MouseMode = kMouseNormal;
    Options() = TQVOptions();
  }

  TAstroDocument* NewRamp(int32_t w, int32_t h) { return test::NewRampDocument(*M, w, h); }

  void Settle() { test::SettleEvents(); }

  // The items of a menu (and its submenus) by caption, "&" removed.
  static QAction* Item(QMenu* menu, const QString& caption) {
    for (QAction* a : menu->actions()) {
      if (a->text().remove('&') == caption) return a;
      if (a->menu())
        if (QAction* sub = Item(a->menu(), caption)) return sub;
    }
    return nullptr;
  }

  static const THistoryItem* LastEntry(const TAstroDocument& d) {
    return d.Image().History.Item(d.Image().History.Count() - 1);
  }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TQVMaster* M = nullptr;
  std::vector<std::string> Messages;
};

// ---------------------------------------------------------------------------- menus

TEST_F(Cmds, TheNewItemsSitInTheirMenus) {
  struct Row {
    TMenuId menu;
    const char* caption;
  } const rows[] = {
      {TMenuId::Edit, "Point"},         {TMenuId::Edit, "Rectangle"},
      {TMenuId::Edit, "Coordinates"},   {TMenuId::Edit, "Image"},
      {TMenuId::Edit, "Edit pixels"},   {TMenuId::Image, "Border"},
      {TMenuId::Image, "Remove line"},  {TMenuId::Tools, "Text Editor"},
      {TMenuId::View, "Histogram stretch"},
  };
  for (const Row& r : rows) EXPECT_TRUE(Item(Main->Menu(r.menu), r.caption)) << r.caption;
  // The four selection items live in the "Select" submenu.
  QAction* select = Item(Main->Menu(TMenuId::Edit), "Select");
  ASSERT_TRUE(select && select->menu());
  for (const char* c : {"Point", "Rectangle", "Coordinates", "Image"})
    EXPECT_TRUE(Item(select->menu(), c)) << c;
  // The Window menu is built as it opens.
  QMenu* window = Main->Menu(TMenuId::Window);
  NewRamp(20, 10);
  emit window->aboutToShow();
  for (const char* c : {"Cascade", "Tile horizontal", "Tile vertical", "Arrange icons"})
    EXPECT_TRUE(Item(window, c)) << c;
  // "Image" needs a second image; "Coordinates" a solution.
  M->UpdateMenus();
  EXPECT_FALSE(Item(select->menu(), "Image")->isEnabled());
  EXPECT_FALSE(Item(select->menu(), "Coordinates")->isEnabled());
  NewRamp(20, 10);
  M->UpdateMenus();
  EXPECT_TRUE(Item(select->menu(), "Image")->isEnabled());
}

// ---------------------------------------------------------------------------- commands

// Each command through its dialog: what it leaves in the image and in the history.
TEST_F(Cmds, BorderRemoveLineAndEditPixelsRecordWhatTheyDid) {
  struct Row {
    const char* what;
    std::function<void(TAstroDocument&)> prepare;
    std::function<bool(TAskDialog&)> answer;
    std::function<void(TQVMaster&)> run;
    std::function<void(const TAstroDocument&)> check;
  };
  const Row rows[] = {
      {"Border, added margins",
       [](TAstroDocument&) {},
       [](TAskDialog& dlg) {
         auto& p = dynamic_cast<TAskParams&>(dlg);
         const char* v[6] = {"2", "3", "4", "5", "0", "1"};  // L R T B, value, mode add
         for (int i = 0; i < 6; ++i) p.Eds[size_t(i)]->setText(v[i]);
         return p.TryAccept();
       },
       [](TQVMaster& m) { m.Image->Border(nullptr); },
       [](const TAstroDocument& d) {
         EXPECT_EQ(d.Width(), 30 + 2 + 3);
         EXPECT_EQ(d.Height(), 20 + 4 + 5);
         // The source's lower-left pixel now sits at (L, B).
         EXPECT_EQ(d.Image().Value(2, 5), 0.0f);
         EXPECT_EQ(d.Image().Value(3, 5), 1.0f);
         ASSERT_TRUE(LastEntry(d));
         EXPECT_EQ(LastEntry(d)->Code, 96);
       }},
      {"Remove line",
       [](TAstroDocument& d) {
         // A bright trail along row 10: the ramp on either side gives it back.
         for (int32_t x = 0; x < 30; ++x) d.Image().MainPlane->Data[10 * 30 + x] += 5000;
         d.SelectLine({3, 10}, {26, 10});
       },
       nullptr,
       [](TQVMaster& m) { m.Image->RemoveLine(nullptr); },
       [](const TAstroDocument& d) {
         EXPECT_NEAR(d.Image().Value(15, 10), 15 + 1000, 0.01);
         EXPECT_EQ(d.Image().Value(1, 10), 1 + 1000 + 5000);  // beyond the line's end
         ASSERT_TRUE(LastEntry(d));
         EXPECT_EQ(LastEntry(d)->Code, 60);
         EXPECT_EQ(LastEntry(d)->Kind, 17);
         EXPECT_EQ(LastEntry(d)->Text, "3 10 26 10");
         EXPECT_TRUE(d.CanUndo());
       }},
      {"Edit pixels, OK",
       [](TAstroDocument&) {},
       [](TAskDialog& dlg) {
         if (auto* a = dynamic_cast<TAsk2f*>(&dlg)) {
           a->Ed1->setText("4");
           a->Ed2->setText("7");
           return a->TryAccept();
         }
         auto& e = dynamic_cast<TFormEdPixel&>(dlg);
         EXPECT_EQ(e.Cell(0, 0)->text(), "704");
         EXPECT_EQ(e.Cell(1, 2)->text(), "905");  // (5, 9): the grid counts rows upward
         // An integer image: halves go to the even neighbour, and the cell says so.
         e.Cell(0, 0)->setText("-3.5");
         const bool ok = e.TryAccept();
         EXPECT_EQ(e.Cell(0, 0)->text(), "-4");
         return ok;
       },
       [](TQVMaster& m) { m.ModalCommand->EditPixels(nullptr); },
       [](const TAstroDocument& d) {
         EXPECT_EQ(d.Image().Value(4, 7), -4.0f);
         ASSERT_TRUE(LastEntry(d));
         EXPECT_EQ(LastEntry(d)->Kind, 9);
         EXPECT_EQ(LastEntry(d)->Text, "4 7");
         EXPECT_TRUE(d.IsModified());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TAstroDocument* d = NewRamp(30, 20);
    ASSERT_TRUE(d);
    d->MarkUnmodified();
    r.prepare(*d);
    TAskDialog::Hook = r.answer;
    r.run(*M);
    r.check(*d);
    EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages.front());
    ASSERT_TRUE(M->Images->CloseAll(false));
    Settle();
  }
}

TEST_F(Cmds, RemoveLineNeedsALine) {
  TAstroDocument* d = NewRamp(30, 20);
  ASSERT_TRUE(d);
  d->SelectRect(2, 2, 10, 10);
  M->Image->RemoveLine(nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Remove line|Please select two points.");
  EXPECT_FALSE(d->CanUndo());
}

// Cancel after changes puts every pixel back and leaves no undo step behind.
TEST_F(Cmds, EditPixelsCancelledRestoresTheSnapshot) {
  TAstroDocument* d = NewRamp(12, 9);
  ASSERT_TRUE(d);
  const int32_t entries = d->Image().History.Count();
  TAskDialog::Hook = [](TAskDialog& dlg) {
    if (auto* a = dynamic_cast<TAsk2f*>(&dlg)) {
      EXPECT_EQ(a->windowTitle(), "Pixel  X , Y ?");
      a->Ed1->setText("0");
      a->Ed2->setText("0");
      return a->TryAccept();
    }
    auto& e = dynamic_cast<TFormEdPixel&>(dlg);
    // The grid reaches out of the image at a corner: those cells take nothing.
    EXPECT_FALSE(e.Cell(-1, 0)->isEnabled());
    e.Cell(1, 1)->setText("99");
    emit e.Cell(1, 1)->editingFinished();  // left: written at once
    e.Cell(0, 0)->setText("abc");
    EXPECT_FALSE(e.TryAccept());  // no number: the dialog stays
    EXPECT_TRUE(e.Changed());
    return false;  // Cancel
  };
  M->ModalCommand->EditPixels(nullptr);
  EXPECT_EQ(d->Image().Value(1, 1), 101.0f);
  EXPECT_EQ(d->Image().Value(0, 0), 0.0f);
  EXPECT_EQ(d->Image().History.Count(), entries);
  EXPECT_FALSE(d->CanUndo());
}

TEST_F(Cmds, SelectRectangleStartsFromTheSelectionOrTheLastOne) {
  TAstroDocument* d = NewRamp(50, 40);
  ASSERT_TRUE(d);
  d->SelectRect(3, 4, 20, 30);
  std::vector<QString> shown;
  TAskDialog::Hook = [&shown](TAskDialog& dlg) {
    auto& r = dynamic_cast<TFormRect&>(dlg);
    shown = {r.Eds[0]->text(), r.Eds[1]->text(), r.Eds[2]->text(), r.Eds[3]->text()};
    r.Eds[2]->setText("60");  // beyond the image
    EXPECT_FALSE(r.TryAccept());
    r.Eds[0]->setText("40");  // corners in any order
    r.Eds[2]->setText("10");
    return r.TryAccept();
  };
  M->ModalCommand->SelectRectangle(nullptr);
  EXPECT_EQ(shown, (std::vector<QString>{"3", "4", "20", "30"}));
  ASSERT_EQ(d->SelectionKind(), 1);
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{10, 4, 40, 30}));
  // Without a selection the last rectangle used is proposed.
  d->SetSelectionKind(0);
  TAskDialog::Hook = [&shown](TAskDialog& dlg) {
    auto& r = dynamic_cast<TFormRect&>(dlg);
    shown = {r.Eds[0]->text(), r.Eds[1]->text(), r.Eds[2]->text(), r.Eds[3]->text()};
    return false;
  };
  M->ModalCommand->SelectRectangle(nullptr);
  EXPECT_EQ(shown, (std::vector<QString>{"10", "4", "40", "30"}));
  EXPECT_EQ(d->SelectionKind(), 0);
}

TEST_F(Cmds, SelectPointSelectsIt) {
  TAstroDocument* d = NewRamp(50, 40);
  ASSERT_TRUE(d);
  d->SelectRect(3, 4, 20, 30);
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAsk2f&>(dlg);
    EXPECT_EQ(a.windowTitle(), "X , Y ?");
    a.Ed1->setText("12");
    a.Ed2->setText("34");
    return a.TryAccept();
  };
  M->ModalCommand->SelectPoint(nullptr);
  EXPECT_EQ(d->SelectionKind(), 0);  // the point replaces the rectangle
  EXPECT_EQ(d->MarkedPoints(), (std::vector<TPoint32>{{12, 34}}));
  EXPECT_EQ(d->SelectionText(), "Point:  X = 12  Y = 34    ");
  EXPECT_EQ(Main->StatusText(1).toStdString(), "Point:  X = 12  Y = 34    ");
  // "Edit pixels" then works on that point without asking.
  int asked = 0;
  QString centre;
  TAskDialog::Hook = [&asked, &centre](TAskDialog& dlg) {
    if (dynamic_cast<TAsk2f*>(&dlg)) ++asked;
    if (auto* e = dynamic_cast<TFormEdPixel*>(&dlg)) centre = e->Cell(0, 0)->text();
    return false;
  };
  M->ModalCommand->EditPixels(nullptr);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(centre, "3412");
  // A rectangle selection, and "Deselect all", take the point away.
  d->SelectRect(1, 1, 5, 5);
  EXPECT_TRUE(d->MarkedPoints().empty());
  M->ModalCommand->SelectPoint(nullptr);
  M->Images->DeselectAll();
  EXPECT_TRUE(d->MarkedPoints().empty());
}

// ---------------------------------------------------------------------------- faults

// Every command that changes pixels refuses while a live window previews on the image: the
// window's Cancel would otherwise restore its own snapshot over the command's result.
TEST_F(Cmds, EveryPixelCommandRefusesWhileALiveWindowIsOpen) {
  TAstroDocument* d = NewRamp(20, 12);
  ASSERT_TRUE(d);
  d->SelectLine({2, 5}, {15, 5});
  int asked = 0;
  TAskDialog::Hook = [&asked](TAskDialog&) {
    ++asked;
    return false;
  };
  bool stretchOpened = false;
  M->LiveFilter->StretchHook = [&stretchOpened](TAstroDocument&) { stretchOpened = true; };
  const TFilterContext ctx = M->Context();
  TLiveFilter live(*d, ctx);
  ASSERT_TRUE(M->LiveFilterOpen());
  const int32_t entries = d->Image().History.Count();
  const int32_t snapshots = d->SnapshotCount();
  struct Row {
    const char* what;
    std::function<void()> run;
  } const rows[] = {
      {"Histogram stretch", [this] { M->LiveFilter->HistogramStretch(nullptr); }},
      {"Border", [this] { M->Image->Border(nullptr); }},
      {"Remove line", [this] { M->Image->RemoveLine(nullptr); }},
      {"Edit pixels", [this] { M->ModalCommand->EditPixels(nullptr); }},
      {"180°", [this] { M->Image->Rotate(nullptr, 180); }},
      {"Delete astrometry", [this] { M->Image->DeleteAstrometry(nullptr); }},
      // Not pixels, but the header goes back with the snapshot on the window's Cancel.
      {"Header comment", [this] { M->Image->HeaderComment(nullptr); }},
  };
  const int32_t cards = d->Image().Header.Count();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.run();
    EXPECT_EQ(d->Image().History.Count(), entries);
    EXPECT_EQ(d->SnapshotCount(), snapshots);
    EXPECT_EQ(d->Image().Header.Count(), cards);
  }
  EXPECT_FALSE(stretchOpened);
  EXPECT_EQ(asked, 0);
  live.CancelLive();
  // Without the live window the stretch opens.
  M->LiveFilter->HistogramStretch(nullptr);
  EXPECT_TRUE(stretchOpened);
}

// The fault as it was met: "Paste into > Image" open on the image, then "Histogram stretch"
// from the View menu; the paste window's Cancel would have put its snapshot back over the
// stretch, whose history entries stayed.
TEST_F(Cmds, TheStretchWaitsForThePasteWindow) {
  TAstroDocument* d = NewRamp(20, 12);
  ASSERT_TRUE(d);
  d->SelectRect(2, 2, 6, 6);
  M->Image->Copy(nullptr);
  TFormPasteInto* paste = TFormPasteInto::Open(*M, nullptr);
  ASSERT_TRUE(paste);
  int opened = 0;
  M->LiveFilter->StretchHook = [&opened](TAstroDocument&) { ++opened; };
  QAction* stretch = Item(Main->Menu(TMenuId::View), "Histogram stretch");
  ASSERT_TRUE(stretch);
  stretch->trigger();
  EXPECT_EQ(opened, 0);
  paste->Reject();
  Settle();
  stretch->trigger();
  EXPECT_EQ(opened, 1);
}

// A new image made for an operation that then fails is closed again: it would only hold a
// copy of the source.
TEST_F(Cmds, TheNewImageOfAFailedOperationIsClosed) {
  TFilterRegistry reg;
  RegisterFilterFamilies(reg);
  TFilterOperation failing;
  failing.Code = 0;  // "Add constant", replaced by one that reports failure
  failing.Run = [](TFilterRun&) { return TOpResult::Failed; };
  reg.Register(failing);
  M->Registry = &reg;
  Options().Image.DuplicateOneOps = true;
  TAstroDocument* d = NewRamp(10, 8);
  ASSERT_TRUE(d);
  EXPECT_EQ(M->Image->RunFilter(nullptr, 0), TFilterStatus::Cancelled);
  Settle();
  EXPECT_EQ(M->ImageWindowCount(), 1);
  EXPECT_EQ(M->ActiveDocument(), d);
  // A step that works keeps its new image.
  EXPECT_EQ(M->Image->RunFilter(nullptr, 31), TFilterStatus::Done);
  Settle();
  EXPECT_EQ(M->ImageWindowCount(), 2);
}

TEST_F(Cmds, UndoListLinesTellRepeatedStepsApart) {
  Options().Misc.UndoLevels64 = 5;
  Options().Image.DuplicateRotation = false;
  TAstroDocument* d = NewRamp(6, 4);
  ASSERT_TRUE(d);
  M->Image->Rotate(nullptr, 90);
  M->Image->Rotate(nullptr, -90);
  M->Image->Rotate(nullptr, 180);
  std::vector<std::string> shown;
  M->Image->UndoListHook = [&shown](const std::vector<std::string>& lines) {
    shown = lines;
    return 0;
  };
  M->Image->UndoList(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"Rotate    180", "Rotate    -90", "Rotate    90"}));
}

// The status line shows a rectangle or a line while it is drawn in the same form as the
// selection it becomes.
TEST_F(Cmds, ADrawnSelectionIsWrittenOneWayWhileDraggedAndAfter) {
  TAstroDocument* d = NewRamp(300, 200);
  ASSERT_TRUE(d);
  TFormChild* w = M->WindowOf(d);
  w->SetZoom(0);
  QApplication::processEvents();
  const QPoint o = w->Panel()->ContentOrigin();
  for (const TDraggerKind kind : {TDraggerKind::Rect, TDraggerKind::Line}) {
    SCOPED_TRACE(int(kind));
    d->SetSelectionKind(0);
    std::unique_ptr<TDragger> tool = CreateDragger(kind, *w->Panel(), d);
    const QPoint a = o + QPoint(20, 30), b = o + QPoint(90, 75);
    tool->Start(Qt::NoModifier, a);
    tool->Press(a, Qt::LeftButton, Qt::NoModifier, false);
    tool->Move(b, Qt::NoModifier);
    const std::string dragging = tool->StatusText();
    tool->Release(b, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(d->SelectionKind(), kind == TDraggerKind::Rect ? 1 : 2);
    EXPECT_EQ(dragging, d->SelectionText());
  }
}

// ---------------------------------------------------------------------------- windows

TEST_F(Cmds, TileAndArrangeIcons) {
  TAstroDocument* a = NewRamp(20, 10);
  TAstroDocument* b = NewRamp(20, 10);
  ASSERT_TRUE(a && b);
  M->WindowOf(a)->SubWindow()->showMaximized();
  M->Images->Tile(true);
  const QSize area = Main->MdiArea()->viewport()->size();
  QRect ga = M->WindowOf(a)->SubWindow()->geometry(), gb = M->WindowOf(b)->SubWindow()->geometry();
  EXPECT_FALSE(M->WindowOf(a)->SubWindow()->isMaximized());
  // Side by side, together as wide as the workspace.
  EXPECT_EQ(ga.top(), 0);
  EXPECT_EQ(gb.top(), 0);
  EXPECT_EQ(ga.width() + gb.width(), area.width());
  EXPECT_EQ(std::min(ga.left(), gb.left()), 0);
  M->Images->Tile(false);
  ga = M->WindowOf(a)->SubWindow()->geometry();
  gb = M->WindowOf(b)->SubWindow()->geometry();
  EXPECT_EQ(ga.left(), 0);
  EXPECT_EQ(ga.height() + gb.height(), area.height());
  // Minimized windows line up along the bottom.
  for (TAstroDocument* d : {a, b}) M->WindowOf(d)->SubWindow()->showMinimized();
  M->Images->ArrangeIcons();
  ga = M->WindowOf(a)->SubWindow()->geometry();
  gb = M->WindowOf(b)->SubWindow()->geometry();
  EXPECT_EQ(ga.bottom() + 1, area.height());
  EXPECT_EQ(gb.bottom() + 1, area.height());
  EXPECT_EQ(std::min(ga.left(), gb.left()), 0);
  EXPECT_FALSE(ga.intersects(gb));
}

// ---------------------------------------------------------------------------- keys

TEST_F(Cmds, CtrlArrowsMoveWhatIsSelected) {
  TAstroDocument* d = NewRamp(200, 100);
  ASSERT_TRUE(d);
  TFormChild* w = M->WindowOf(d);
  w->SetZoom(0);
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  // The rectangle: 1 pixel, 5 with Shift; the keypad's 6 and 8 are arrows too.
  d->SelectRect(10, 10, 30, 20);
  EXPECT_TRUE(w->HandleKey(Qt::Key_Right, ctrl, false));
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{11, 10, 31, 20}));
  EXPECT_TRUE(w->HandleKey(Qt::Key_Up, ctrl | Qt::ShiftModifier, false));
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{11, 15, 31, 25}));
  EXPECT_TRUE(w->HandleKey(Qt::Key_6, ctrl | Qt::KeypadModifier, true));
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{12, 15, 32, 25}));
  EXPECT_TRUE(w->HandleKey(Qt::Key_2, ctrl | Qt::KeypadModifier, true));
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{12, 14, 32, 24}));
  // At 25 % a step is round(100.1 / 25) = 4 pixels.
  w->SetZoom(-720);
  EXPECT_TRUE(w->HandleKey(Qt::Key_Left, ctrl, false));
  EXPECT_EQ(d->SelectionRect(), (TPixelRect{8, 14, 28, 24}));
  w->SetZoom(0);
  // The line, when there is no rectangle; held inside the image as a whole.
  d->SelectLine({0, 50}, {40, 60});
  EXPECT_TRUE(w->HandleKey(Qt::Key_Left, ctrl, false));
  EXPECT_EQ(d->SelectionLine()[0], (TPoint32{0, 50}));
  EXPECT_TRUE(w->HandleKey(Qt::Key_Down, ctrl, false));
  EXPECT_EQ(d->SelectionLine()[0], (TPoint32{0, 49}));
  EXPECT_EQ(d->SelectionLine()[1], (TPoint32{40, 59}));
  // The mask in mask mode.
  d->SetSelectionKind(0);
  TAMask& mask = *d->Image().Mask;
  mask.SetSize(200, 100);
  ASSERT_TRUE(mask.Allocate());
  mask.SetWeight(50, 50, 65535);
  MouseTools().MouseMode = kMouseMask;
  EXPECT_TRUE(w->HandleKey(Qt::Key_Right, ctrl, false));
  EXPECT_EQ(mask.Weight(51, 50), 65535);
  EXPECT_EQ(mask.Weight(50, 50), 0);
  MouseTools().MouseMode = kMouseNormal;
  // The current annotation in annotate mode.
  mask.Release();
  auto ann = std::make_unique<TAnnotation>();
  ann->SetRect(TAnnRect{20, 30, 40, 50});
  TAnnotation& a = d->Annotations.Add(std::move(ann));
  d->Annotations.Select(&a);
  MouseTools().MouseMode = kMouseAnnotate;
  EXPECT_TRUE(w->HandleKey(Qt::Key_Up, ctrl, false));
  EXPECT_EQ(a.Rect(), (TAnnRect{20, 31, 40, 51}));
  MouseTools().MouseMode = kMouseNormal;
  // Nothing to move: Ctrl+arrow scrolls instead (and is taken).
  d->Annotations.Select(nullptr);
  EXPECT_TRUE(w->HandleKey(Qt::Key_Right, ctrl, false));
}

TEST_F(Cmds, KeysOfTheTableThatWereMissing) {
  TAstroDocument* d = NewRamp(2000, 300);
  ASSERT_TRUE(d);
  TFormChild* w = M->WindowOf(d);
  const Qt::KeyboardModifiers cs = Qt::ControlModifier | Qt::ShiftModifier;
  // Ctrl+Shift+comma: the marked circles hidden, again shown.
  EXPECT_FALSE(MarkedCirclesHidden());
  EXPECT_TRUE(w->HandleKey(Qt::Key_Less, cs, false));
  EXPECT_TRUE(MarkedCirclesHidden());
  EXPECT_TRUE(w->HandleKey(Qt::Key_Comma, cs, false));
  EXPECT_FALSE(MarkedCirclesHidden());
  // Ctrl+Shift+T only with Alt.
  const bool taskbar = Options().Misc.MinimizeOnTaskbar;
  w->HandleKey(Qt::Key_T, cs, false);
  EXPECT_EQ(Options().Misc.MinimizeOnTaskbar, taskbar);
  EXPECT_TRUE(w->HandleKey(Qt::Key_T, cs | Qt::AltModifier, false));
  EXPECT_NE(Options().Misc.MinimizeOnTaskbar, taskbar);
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back(), std::string("Options|Secondary windows on Taskbar (next session) : ") +
                                 (taskbar ? "False" : "True"));
  // Arrows scroll: Shift by a fifth of the view + 4, Ctrl (nothing selected) by a
  // thirtieth; the keypad's 6 is an arrow too.
  w->SetZoom(0);
  QApplication::processEvents();
  QScrollBar* hb = w->Panel()->horizontalScrollBar();
  hb->setValue(0);
  const int vw = w->Panel()->viewport()->width();
  EXPECT_TRUE(w->HandleKey(Qt::Key_Right, Qt::ShiftModifier, false));
  EXPECT_EQ(hb->value(), vw / 5 + 4);
  EXPECT_TRUE(w->HandleKey(Qt::Key_Right, Qt::ControlModifier, false));
  EXPECT_EQ(hb->value(), vw / 5 + 4 + std::max(1, vw / 30));
  const int before = hb->value();
  EXPECT_TRUE(w->HandleKey(Qt::Key_6, Qt::KeypadModifier, true));
  EXPECT_EQ(hb->value(), before + hb->singleStep());
  EXPECT_TRUE(w->HandleKey(Qt::Key_Left, Qt::NoModifier, false));
  EXPECT_EQ(hb->value(), before);
  // G: the image covers the panel, no background left, at more than the fit.
  EXPECT_TRUE(w->HandleKey(Qt::Key_G, Qt::NoModifier, false));
  QApplication::processEvents();
  const QSize content = w->Panel()->ContentSize();
  const QSize view = w->Panel()->viewport()->size();
  EXPECT_GE(content.width(), view.width());
  EXPECT_GE(content.height(), view.height());
  EXPECT_GT(w->ZoomCode(), FitCode(2000, 300, w->Panel()->width(), w->Panel()->height()));
}

// ---------------------------------------------------------------------------- text editor

TEST_F(Cmds, TheTextEditorOpensAndSavesThroughATemporaryFile) {
  const QString path = Dir.filePath("notes.txt");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("first line\nzweite Zeile \xC3\xA4\n");
  }
  auto* t = new TFormText(Main.get(), "Text Editor");
  ASSERT_TRUE(t->LoadFile(path));
  EXPECT_EQ(t->Editor->toPlainText(), QString::fromUtf8("first line\nzweite Zeile \xC3\xA4\n"));
  EXPECT_FALSE(t->IsModified());
  t->Editor->appendPlainText("third");
  EXPECT_TRUE(t->IsModified());
  ASSERT_TRUE(t->SaveClick());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("first line\nzweite Zeile \xC3\xA4\n\nthird"));
  EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files).size() == 1);  // no temporary left
  // A file that cannot be written: the box, the text still modified.
  std::vector<QString> boxes;
  TFormText::MessageHook = [&boxes](const QString&, const QString& text) { boxes.push_back(text); };
  t->Editor->appendPlainText("more");
  EXPECT_FALSE(t->SaveFile(Dir.filePath("missing/folder/x.txt")));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(t->IsModified());
  EXPECT_EQ(t->FileName(), path);
  // The main window's close asks the text window, which may keep the program open.
  TFormText::CloseHook = [](TFormText&) { return TTextCloseAnswer::Cancel; };
  EXPECT_FALSE(Main->close());
  TFormText::CloseHook = [](TFormText&) { return TTextCloseAnswer::Discard; };
  EXPECT_TRUE(t->close());
}

}  // namespace
