// The annotate window on the active image: new, edits of one or of all selected, colours,
// coordinates, delete and undelete, files, copy to another image, keys; and the View menu's
// commands that open the operation windows.
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <functional>

#include "OpWindowsFixture.h"
#include "commands/QVMaster.h"
#include "opwindows/fAnnotate.h"
#include "opwindows/fHistory.h"
#include "opwindows/fMask.h"
#include "options/uQuorvane.h"

namespace orlu {
namespace {

using AnnotateWindow = OpWindowTest;

TEST_F(AnnotateWindow, NewEditsOneOrAllSelected) {
  TAstroDocument& doc = NewDoc(400, 300);
  TFormAnnotate w(Main.get());
  // The kind is chosen before the first New, so the new annotation takes it, and the check on
  // DefaultAnnotation below shows that the choice is also stored in the options.
  w.KindBox()->setCurrentIndex(akCircle);
  w.NewClick();
  TAnnotationList& list = doc.Annotations;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Text, "Text here");
  EXPECT_EQ(list[0].Kind, akCircle);
  EXPECT_TRUE(list[0].Selected);
  EXPECT_TRUE(doc.IsModified());
  // The title gives the current annotation's number and the selected count over the total. Here
  // one annotation exists and it is selected, so the title reads 1/1.
  EXPECT_EQ(w.windowTitle(), "Annotation #1  -  Selected 1/1");
  EXPECT_EQ(Options().Misc.DefaultAnnotation, akCircle);

  // One selected: the edit goes to it.
  w.WidthEdit()->setValue(6);
  EXPECT_EQ(list[0].Width, 6);
  w.TextEdit()->setPlainText("M31\nAndromeda");
  // The edit's LF line break is stored as CR in the annotation's text.
  EXPECT_EQ(list[0].Text, "M31\rAndromeda") << "lines are kept with CR";

  // A second one, nudged off the first; then both selected: only the edited property
  // reaches both.
  w.NewClick();
  ASSERT_EQ(list.Count(), 2);
  // A new annotation is placed 6 pixels right of and 6 pixels above the first in Y, so two News
  // never stack exactly.
  EXPECT_EQ(list[1].X1, list[0].X1 + 6);
  EXPECT_EQ(list[1].Y1, list[0].Y1 - 6);
  // The second text is set straight in the list, so the later check can show that a colour edit on
  // both selected annotations leaves other properties alone.
  list[1].Text = "other";
  list.SelectAll();
  // ColourHook replaces the colour dialog. It fills the colour by reference and returns whether
  // the choice was accepted.
  w.ColourHook = [](uint32_t& c) {
    c = 0x0000FF;
    return true;
  };
  // A left click with false changes only the figure colour: every selected annotation gets blue,
  // while texts and text colours are kept.
  w.ColourPressed(false, Qt::LeftButton);
  EXPECT_EQ(list[0].FigureColor, 0x0000FFu);
  EXPECT_EQ(list[1].FigureColor, 0x0000FFu);
  EXPECT_EQ(list[1].Text, "other");
  EXPECT_NE(list[0].TextColor, 0x0000FFu);
  // Right click: both boxes; middle: the other box's colour.
  w.ColourHook = [](uint32_t& c) {
    c = 0x00FF00;
    return true;
  };
  w.ColourPressed(true, Qt::RightButton);
  EXPECT_EQ(list[1].TextColor, 0x00FF00u);
  EXPECT_EQ(list[1].FigureColor, 0x00FF00u);
  w.ColourHook = [](uint32_t&) { return false; };  // cancelled dialog
  // The hook returns false here, so nothing changes: the text colour set by the right click stays
  // green.
  w.ColourPressed(true, Qt::LeftButton);
  EXPECT_EQ(list[0].TextColor, 0x00FF00u);
}

TEST_F(AnnotateWindow, KindDependentFieldsAndCoordinates) {
  TAstroDocument& doc = NewDoc(400, 300);
  TFormAnnotate w(Main.get());
  w.NewClick();
  TAnnotation& a = doc.Annotations[0];
  w.KindBox()->setCurrentIndex(akTextBox);
  // For a text box the transparency field is labelled "Opacity" and the sections field is
  // disabled. A ruler turns the sections field back on further down.
  EXPECT_EQ(w.TransparencyLabel()->text(), "Opacity");
  EXPECT_FALSE(w.SectionsEdit()->isEnabled());
  w.KindBox()->setCurrentIndex(akRectangle);
  // Centre and size.
  w.CentreOrBase(0)->setValue(50);
  w.CentreOrBase(1)->setValue(60);
  w.SizeXY(0)->setValue(11);
  w.SizeXY(1)->setValue(4);
  EXPECT_EQ(a.CentreX(), 50);
  EXPECT_EQ(a.CentreY(), 60);
  EXPECT_EQ(a.RectWidth(), 11);
  EXPECT_EQ(a.RectHeight(), 4);
  EXPECT_EQ(w.Coord(0)->value(), a.X1) << "the corner fields follow";
  // An arrow: base, then length and angle put the tip.
  w.KindBox()->setCurrentIndex(akArrow);
  w.CentreOrBase(0)->setValue(10);
  EXPECT_EQ(a.X1, 10);
  w.LengthEdit()->setValue(98);  // shown length: distance less 2
  w.AngleEdit()->setValue(0);
  // Shown length 98 plus 2 gives a distance of 100. Angle 0 then puts the tip 100 pixels along +X
  // from the base, on the same row.
  EXPECT_EQ(a.X2, a.X1 + 100);
  EXPECT_EQ(a.Y2, a.Y1);
  w.KindBox()->setCurrentIndex(akRuler);
  EXPECT_TRUE(w.SectionsEdit()->isEnabled());
}

TEST_F(AnnotateWindow, DeleteUndeleteCopyPasteAndOrder) {
  TAstroDocument& doc = NewDoc(400, 300);
  TFormAnnotate w(Main.get());
  w.NewClick();
  w.TextEdit()->setPlainText("first");
  w.NewClick();
  w.TextEdit()->setPlainText("second");
  TAnnotationList& list = doc.Annotations;
  ASSERT_EQ(list.Count(), 2);
  // The last annotation created is the selected one, so Delete removes "second" and leaves
  // "first".
  w.DeleteClick();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].Text, "first");
  EXPECT_TRUE(list[0].Selected) << "the last one is selected after a delete";
  // Undelete appends the deleted annotation at the end of the list again.
  w.UndeleteClick();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1].Text, "second");
  w.UndeleteClick();  // nothing left to restore
  EXPECT_EQ(list.Count(), 2);
  // After the undelete the restored "second" is the one acted on, so Send to back moves it to
  // index 0.
  w.SendToBackClick();
  EXPECT_EQ(list[0].Text, "second");
  w.CopyClick();
  // Copy then Paste appends a duplicate of the current annotation at the end, here at index 2.
  w.PasteClick();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2].Text, "second");
  // Previous steps the current annotation back from index 2 to index 1.
  w.PreviousClick();
  EXPECT_EQ(list.Current(), &list[1]);
  w.DeleteAllClick();
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(AnnotateWindow, FilesCopyToAnotherImageKeysAndFlips) {
  TAstroDocument& other = NewDoc(400, 300);
  TAstroDocument& doc = NewDoc(400, 300);
  TFormAnnotate w(Main.get());
  // NewDoc makes the last image the active one, and the window attaches to the active image.
  ASSERT_EQ(w.Document(), &doc);
  w.NewClick();
  w.NewClick();
  TAnnotationList& list = doc.Annotations;
  const std::vector<std::string> lines = list.ToLines();
  const std::string file = Path("marks");
  // FileHook replaces the file dialog, and its arguments are ignored. The save is given a name
  // without an extension, and opening name + ".ann" succeeds, so saving adds the ".ann".
  w.FileHook = [&](bool, const std::string&, int32_t&) { return file; };
  w.SaveClick(true);
  w.DeleteAllClick();
  w.FileHook = [&](bool, const std::string&, int32_t&) { return file + ".ann"; };
  w.OpenClick();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ToLines(), lines) << "a file of all annotations keeps their coordinates";
  // A file that cannot be read.
  w.FileHook = [&](bool, const std::string&, int32_t&) { return Path("none.ann"); };
  w.OpenClick();
  // A failed read gives one message in the "title|text" form, with "Annotations" as the title.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Annotations|", 0), 0u);

  // ChooseHook replaces the choice of target image. Only the other open image is offered, and
  // returning it makes that image the target of the copy.
  w.ChooseHook = [&](const std::vector<TAstroDocument*>& c) {
    EXPECT_EQ(c.size(), 1u);
    return c[0];
  };
  w.CopyAllToClick();
  EXPECT_EQ(other.Annotations.Count(), 2);
  EXPECT_TRUE(other.IsModified());

  const int32_t y = list[0].Y1;
  // Ctrl+Shift+Up is handled (returns true) and raises list[0].Y1 by one. Ctrl alone is not
  // handled, so it returns false.
  EXPECT_TRUE(w.ShiftKey(Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(list[0].Y1, y + 1);
  EXPECT_FALSE(w.ShiftKey(Qt::Key_Up, Qt::ControlModifier));
  const int32_t x1 = list[0].X1;
  w.FlipClick(true);
  // A horizontal flip mirrors X across the 400-pixel width, so x becomes 399 - x. For example, 100
  // becomes 299.
  EXPECT_EQ(list[0].X1, 399 - x1);
}

TEST_F(AnnotateWindow, ClosedDocumentDropsItsDeletedAnnotations) {
  TAstroDocument& doc = NewDoc(100, 100);
  TFormAnnotate w(Main.get());
  w.NewClick();
  w.DeleteClick();
  // Closing the image detaches the window: it has no document and its title drops the number and
  // selection count.
  CloseDoc(doc);
  EXPECT_EQ(w.Document(), nullptr);
  EXPECT_EQ(w.windowTitle(), "Annotation");
  // The deleted annotations went with the closed image, so Undelete has nothing to restore. New
  // with no image does nothing and raises no message.
  w.UndeleteClick();
  w.NewClick();  // no image: nothing
  EXPECT_TRUE(Messages.empty());
}

TEST_F(AnnotateWindow, ViewMenuOpensEachWindowOnce) {
  NewDoc();
  // Leaf items of the View menu and its submenus, by caption without accelerators.
  std::function<QAction*(QMenu*, const QString&)> find = [&](QMenu* m, const QString& caption) -> QAction* {
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (QAction* inner = find(a->menu(), caption)) return inner;
      } else if (QString(a->text()).remove('&') == caption) {
        return a;
      }
    }
    return nullptr;
  };
  QMenu* view = Main->Menu(TMenuId::View);
  QAction* mask = find(view, "Mask");
  QAction* history = find(view, "Processing history");
  QAction* annotate = find(view, "Annotations");
  ASSERT_TRUE(mask && history && annotate);
  // Triggering the history item twice leaves a single TFormHistory child: the second trigger
  // reuses the window.
  history->trigger();
  history->trigger();
  EXPECT_EQ(Main->findChildren<TFormHistory*>().size(), 1);

  // Mask editing and annotating are mouse modes: each shows its window and closes the
  // other's; choosing the current one again ends it.
  mask->trigger();
  // The mask item sets mouse mode 3. The annotate item then switches the mode to 2 and hides the
  // mask window.
  EXPECT_EQ(Main->Master().MouseMode(), 3);
  ASSERT_EQ(Main->findChildren<TFormMask*>().size(), 1);
  EXPECT_TRUE(Main->findChild<TFormMask*>()->isVisible());
  annotate->trigger();
  EXPECT_EQ(Main->Master().MouseMode(), 2);
  EXPECT_FALSE(Main->findChild<TFormMask*>()->isVisible());
  ASSERT_EQ(Main->findChildren<TFormAnnotate*>().size(), 1);
  EXPECT_TRUE(Main->findChild<TFormAnnotate*>()->isVisible());
  annotate->trigger();
  EXPECT_EQ(Main->Master().MouseMode(), 0);
  EXPECT_FALSE(Main->findChild<TFormAnnotate*>()->isVisible());
  // The first trigger turns mask mode on and the second turns it off again. The window is still
  // reused, so only one exists.
  mask->trigger();
  mask->trigger();
  EXPECT_EQ(Main->findChildren<TFormMask*>().size(), 1);
  EXPECT_EQ(Main->Master().MouseMode(), 0);
}

TEST_F(AnnotateWindow, NothingStaleIsLeftByTheLastImage) {
  // This is the same recursive caption search as in the test above.
  std::function<QAction*(QMenu*, const QString&)> find = [&](QMenu* m, const QString& caption) -> QAction* {
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (QAction* inner = find(a->menu(), caption)) return inner;
      } else if (QString(a->text()).remove('&') == caption) {
        return a;
      }
    }
    return nullptr;
  };
  QMenu* view = Main->Menu(TMenuId::View);
  QAction* history = find(view, "Processing history");
  QAction* copyAll = find(view, "Copy all");
  QAction* deleteAll = find(view, "Delete all");
  ASSERT_TRUE(history && copyAll && deleteAll);
  EXPECT_FALSE(history->isEnabled());  // no image yet
  TAstroDocument& doc = NewDoc(40, 30);
  // Item states are not refreshed on their own after NewDoc, so UpdateMenus is called first.
  Main->UpdateMenus();
  EXPECT_TRUE(history->isEnabled());
  // The image size may be shown in either status field, so both are checked, and both are printed
  // on failure.
  EXPECT_TRUE((Main->StatusText(1) + Main->StatusText(2)).contains("40 x 30")) << Main->StatusText(1).toStdString() << "/" << Main->StatusText(2).toStdString();
  // Annotation commands want annotations.
  EXPECT_FALSE(copyAll->isEnabled());
  EXPECT_FALSE(deleteAll->isEnabled());
  TAnnotation a;
  a.X1 = 2, a.Y1 = 2, a.X2 = 10, a.Y2 = 8;
  // The annotation is added straight to the list, bypassing the window. Emitting aboutToShow on
  // the menu that holds "Copy all" makes that menu re-evaluate which items are enabled.
  doc.Annotations.Add(a.Clone());
  emit qobject_cast<QMenu*>(copyAll->parent())->aboutToShow();
  EXPECT_TRUE(copyAll->isEnabled());
  EXPECT_TRUE(deleteAll->isEnabled());
  // The last image closed: no size, no memory, no commands of an image.
  CloseDoc(doc);
  // After the last image closes, no image window is left, and the status fields must not still
  // show memory use.
  EXPECT_TRUE(Main->ImageWindows().empty());
  for (int field : {1, 2})
    EXPECT_FALSE(Main->StatusText(field).contains("RAM")) << Main->StatusText(field).toStdString();
  EXPECT_FALSE(history->isEnabled());
  EXPECT_FALSE(copyAll->isEnabled());
  EXPECT_FALSE(deleteAll->isEnabled());
}

}  // namespace
}  // namespace orlu
