// The visualization commands under real menus: every item of the popup's palette, view-range
// and transfer-function submenus acts on its own window's document as the core computes it,
// the main menu's items act on the active window with their keys, and the side panel's
// strip follows the active image.
#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include "OpWindowsFixture.h"
#include "commands/QVMaster.h"
#include "logic/VisuMenus.h"
#include "opwindows/fRange.h"
#include "shell/uVisuStrip.h"
#include "visual/Visualization.h"

namespace orlu {
namespace {

using VisuMenus = OpWindowTest;

TFormChild* WindowOf(TAstroDocument& doc) { return dynamic_cast<TFormChild*>(doc.ImageWindow()); }

// An image with the document's pixels, statistics and visualization, for the core to compute
// what a command should give.
std::unique_ptr<TAImage> Twin(const TAstroDocument& doc) {
  const TAImage& src = doc.Image();
  auto img = std::make_unique<TAImage>();
  img->SetSize(src.Width(), src.Height(), false);
  for (int32_t i = 0; i < src.MainPlane->Count; ++i) img->MainPlane->Data[i] = src.MainPlane->Data[i];
  img->IsFloat = src.IsFloat;
  img->DataMin = src.DataMin;
  img->DataMax = src.DataMax;
  img->Symmetric = src.Symmetric;
  img->Visu.CopyFrom(src.Visu);
  return img;
}

struct TVisuState {
  float Low, High;
  int32_t Type;
  bool operator==(const TVisuState&) const = default;
};
TVisuState State(const TAImage& i) { return {i.Visu.Low, i.Visu.High, i.Visu.TransferType}; }

// Checks of a submenu's items as they show when it opens.
std::vector<QString> Checked(QMenu* menu) {
  emit menu->aboutToShow();
  std::vector<QString> out;
  for (QAction* a : menu->actions())
    if (a->isChecked()) out.push_back(a->objectName());
  return out;
}

TEST_F(VisuMenus, PopupItemsActOnTheirOwnWindowAsTheCoreComputes) {
  TAstroDocument& other = NewDoc(30, 20);
  TAstroDocument& doc = NewDoc();  // 0..2939, float
  // The popup of a window that is not the active one acts on its own document.
  Main->Activate(*WindowOf(other));
  QApplication::processEvents();
  ASSERT_EQ(Main->ActiveChild(), WindowOf(other));
  const TVisuState untouched = State(other.Image());

  struct Row {
    const char* Name;  // object name of the item
    std::function<void(TAImage&)> Core;
    const char* CheckedName;  // the item checked afterwards in its submenu ("" none)
  };
  std::vector<Row> rows;
  for (const TViewRangeItem& item : ViewRangeMenuItems()) {
    if (item.Command == TViewRangeCommand::UserDefined) continue;  // the dialog: tested apart
    const TViewRangeCommand c = item.Command;
    rows.push_back({nullptr, [c](TAImage& i) { ApplyViewRangeCommand(i, c); }, nullptr});
    rows.back().Name = item.Caption;
  }
  for (const TTransferItem& item : TransferMenuItems()) {
    rows.push_back({item.Caption, [item](TAImage& i) { ApplyTransferItem(i, item); }, nullptr});
  }
  ASSERT_EQ(rows.size(), 3u + 8u);
  for (size_t k = 0; k < rows.size(); ++k) {
    const bool range = k < 3;
    const QString name = QString(range ? "Range" : "Transfer") + rows[k].Name;
    // A range far from every command's, and a type no item gives.
    SetVisualization(doc.Image(), 7, 1234, 1000);
    std::unique_ptr<TAImage> expected = Twin(doc);
    rows[k].Core(*expected);
    std::unique_ptr<QMenu> popup(WindowOf(doc)->BuildPopup());
    QAction* a = popup->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name.toStdString();
    ASSERT_TRUE(a->isEnabled());
    a->trigger();
    EXPECT_EQ(State(doc.Image()), State(*expected)) << name.toStdString();
    EXPECT_EQ(State(other.Image()), untouched) << name.toStdString();
    EXPECT_NE(State(doc.Image()), (TVisuState{1000, 1234, 7})) << name.toStdString() << " changed nothing";
    // Opened again, the submenu shows the state the item gave.
    auto* sub = qobject_cast<QMenu*>(a->parent());
    ASSERT_NE(sub, nullptr);
    const std::vector<QString> checked = Checked(sub);
    const std::string what = name.toStdString();
    if (range) {
      ASSERT_EQ(checked.size(), 1u) << what;
      EXPECT_EQ(checked[0].toStdString(), what);
    } else if (QString(rows[k].Name) == "Auto") {
      // No code of its own: the item of the type it proposed, if the menu has one.
      EXPECT_LE(checked.size(), 1u) << what;
      EXPECT_FALSE(a->isChecked()) << what;
    } else {
      ASSERT_EQ(checked.size(), 1u) << what;
      EXPECT_EQ(checked[0].toStdString(), what);
    }
  }
  // A range no command gives: "User defined" is the one checked.
  SetVisualization(doc.Image(), 0, 1234, 1000);
  std::unique_ptr<QMenu> popup(WindowOf(doc)->BuildPopup());
  QAction* user = popup->findChild<QAction*>("RangeUser defined");
  ASSERT_NE(user, nullptr);
  const std::vector<QString> checked = Checked(qobject_cast<QMenu*>(user->parent()));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].toStdString(), "RangeUser defined");
}

TEST_F(VisuMenus, PopupPalettesActOnTheirOwnWindow) {
  TAstroDocument& other = NewDoc(30, 20);
  TAstroDocument& doc = NewDoc();
  Main->Activate(*WindowOf(other));
  QApplication::processEvents();
  struct Row {
    const char* Name;
    int32_t Type;
    const char* Shown;  // the item checked afterwards
  };
  // "Negative" twice returns to "Gray".
  const Row rows[] = {{"Rainbow", kPaletteRainbow, "Rainbow"},
                      {"Negative", kPaletteNegative, "Negative"},
                      {"Negative", kPaletteGray, "Gray"},
                      {"Flame", kPaletteFlame, "Flame"},
                      {"Color", kPaletteColor, "Color"},
                      {"Jazz", kPaletteJazz, "Jazz"},
                      {"Gray", kPaletteGray, "Gray"}};
  for (const Row& r : rows) {
    std::unique_ptr<QMenu> popup(WindowOf(doc)->BuildPopup());
    QAction* a = popup->findChild<QAction*>(QString("Palette") + r.Name);
    ASSERT_NE(a, nullptr) << r.Name;
    a->trigger();
    EXPECT_EQ(doc.Image().Visu.Palette.PaletteType, r.Type) << r.Name;
    EXPECT_EQ(other.Image().Visu.Palette.PaletteType, kPaletteGray) << r.Name;
    TAPalette built;
    built.BuildPalette(r.Type, 0);
    EXPECT_EQ(doc.Image().Visu.Palette.Colors, built.Colors) << r.Name;
    std::unique_ptr<QMenu> again(WindowOf(doc)->BuildPopup());
    QAction* b = again->findChild<QAction*>(QString("Palette") + r.Name);
    const std::vector<QString> checked = Checked(qobject_cast<QMenu*>(b->parent()));
    ASSERT_EQ(checked.size(), 1u) << r.Name;
    EXPECT_EQ(checked[0].toStdString(), std::string("Palette") + r.Shown) << r.Name;
  }
}

TEST_F(VisuMenus, MainMenuItemsCarryTheirKeysAndActOnTheActiveWindow) {
  QMenu* view = Main->Menu(TMenuId::View);
  // No image: the submenus are disabled and their items do nothing.
  for (const char* name : {"RangeMin ->Max", "TransferLogarithmic"}) {
    QAction* a = view->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
    EXPECT_FALSE(qobject_cast<QMenu*>(a->parent())->menuAction()->isEnabled()) << name;
  }
  EXPECT_TRUE(Messages.empty());
  TAstroDocument& first = NewDoc(30, 20);
  TAstroDocument& doc = NewDoc();
  const TVisuState untouched = State(first.Image());
  struct Row {
    const char* Name;
    const char* Key;
  };
  const Row rows[] = {{"RangeAuto ->Auto", "F4"},   {"RangeMin ->Max", "F3"},
                      {"RangeCCD Range", "Shift+F3"}, {"RangeUser defined", "Shift+F4"},
                      {"TransferLinear", "F8"},     {"TransferAuto", "F7"},
                      {"TransferLogarithmic", "F6"}, {"TransferEqualized", "F5"},
                      {"TransferExponential", ""}};
  for (const Row& r : rows) {
    QAction* a = view->findChild<QAction*>(r.Name);
    ASSERT_NE(a, nullptr) << r.Name;
    EXPECT_EQ(a->shortcut(), QKeySequence(r.Key)) << r.Name;
    EXPECT_TRUE(qobject_cast<QMenu*>(a->parent())->menuAction()->isEnabled()) << r.Name;
  }
  // The keys reach the active window's document through the main window.
  Main->activateWindow();
  QApplication::setActiveWindow(Main.get());
  WindowOf(doc)->Panel()->setFocus();
  SetVisualization(doc.Image(), 0, 1234, 1000);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F6);
  EXPECT_EQ(doc.Image().Visu.TransferType, kTransferLogarithmic);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(CurrentViewRange(doc.Image()), TViewRangeCommand::CcdRange);
  EXPECT_EQ(doc.Image().Visu.TransferType, kTransferLinear);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F3);
  EXPECT_EQ(CurrentViewRange(doc.Image()), TViewRangeCommand::MinMax);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F5);
  EXPECT_EQ(doc.Image().Visu.TransferType, kTransferEqualized);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F4);
  EXPECT_EQ(CurrentViewRange(doc.Image()), TViewRangeCommand::AutoAuto);
  QTest::keyClick(WindowOf(doc)->Panel(), Qt::Key_F8);
  EXPECT_EQ(doc.Image().Visu.TransferType, kTransferLinear);
  EXPECT_EQ(State(first.Image()), untouched);
  // The main menu's palette acts on the active window too.
  view->findChild<QAction*>("PaletteRainbow")->trigger();
  EXPECT_EQ(doc.Image().Visu.Palette.PaletteType, kPaletteRainbow);
  EXPECT_EQ(first.Image().Visu.Palette.PaletteType, kPaletteGray);
}

TEST_F(VisuMenus, TheStripFollowsTheActiveImageAndSetsItsRange) {
  TVisuStrip* strip = Main->VisuStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->Manager().Image(), nullptr);
  // "Side panel" works without any image.
  QAction* side = Main->SidePanelAction();
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->text(), "Side panel");
  EXPECT_TRUE(side->isEnabled());
  EXPECT_TRUE(Main->SidePanelShown());
  side->trigger();
  EXPECT_FALSE(Main->SidePanelShown());
  side->trigger();
  EXPECT_TRUE(Main->SidePanelShown());
  // It is in the Window menu, however often that is rebuilt.
  QMenu* window = Main->Menu(TMenuId::Window);
  emit window->aboutToShow();
  emit window->aboutToShow();
  EXPECT_TRUE(window->actions().contains(side));

  TAstroDocument& a = NewDoc(30, 20);
  EXPECT_EQ(strip->Manager().Image(), &a.Image());
  TAstroDocument& b = NewDoc();
  EXPECT_EQ(strip->Manager().Image(), &b.Image());
  // A palette change of the active image reaches the strip.
  {
    std::unique_ptr<QMenu> popup(WindowOf(b)->BuildPopup());
    popup->findChild<QAction*>("PaletteFlame")->trigger();
  }
  EXPECT_EQ(strip->Manager().Palette.PaletteType, kPaletteFlame);
  Main->Activate(*WindowOf(a));
  QApplication::processEvents();
  EXPECT_EQ(strip->Manager().Image(), &a.Image());
  EXPECT_EQ(strip->Manager().Palette.PaletteType, kPaletteGray);
  Main->Activate(*WindowOf(b));
  QApplication::processEvents();

  // Drag the high handle up: the document's range follows, its type kept.
  SetVisualization(b.Image(), -3, 1000, 100);
  const TVisuManager& m = strip->Manager();
  const int surfaceH = m.Surface.Height();
  ASSERT_GT(surfaceH, 100);
  const int highRow = strip->HandleRow(true);
  ASSERT_GE(highRow, TVisuStrip::kTop);
  QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(3, highRow));
  EXPECT_EQ(m.Dragging(), 2);
  QMouseEvent move(QEvent::MouseMove, QPointF(3, highRow - 30), strip->mapToGlobal(QPointF(3, highRow - 30)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &move);
  EXPECT_EQ(m.Dragging(), 2) << "the refresh of the document keeps the drag";
  QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(3, highRow - 30));
  EXPECT_EQ(m.Dragging(), 0);
  EXPECT_GT(b.Image().Visu.High, 1000.0f);
  EXPECT_EQ(b.Image().Visu.Low, 100.0f);
  EXPECT_EQ(b.Image().Visu.TransferType, -3);
  EXPECT_NEAR(b.Image().Visu.High, m.ValueAt(m.PositionOf(1000) + 30), 1e-3 * b.Image().Visu.High);

  // The last image gone: the strip holds none.
  CloseDoc(b);
  EXPECT_EQ(strip->Manager().Image(), &a.Image());
  CloseDoc(a);
  EXPECT_EQ(strip->Manager().Image(), nullptr);
  strip->repaint();
}

}  // namespace
}  // namespace orlu

namespace orlu {
namespace {

TEST_F(VisuMenus, UserDefinedOpensTheRangeDialogOnThePopupsDocument) {
  TAstroDocument& other = NewDoc(30, 20);
  TAstroDocument& doc = NewDoc();
  Main->Activate(*WindowOf(other));
  QApplication::processEvents();
  const TVisuState untouched = State(other.Image());
  bool shown = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<TFormVisuRange*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    shown = true;
    d->LowEdit()->setText("12");
    d->HighEdit()->setText("345");
    d->OkClick();
  });
  std::unique_ptr<QMenu> popup(WindowOf(doc)->BuildPopup());
  popup->findChild<QAction*>("RangeUser defined")->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(doc.Image().Visu.Low, 12.0f);
  EXPECT_EQ(doc.Image().Visu.High, 345.0f);
  EXPECT_EQ(State(other.Image()), untouched);
}

TEST_F(VisuMenus, StatusLabelClickAndDoubleClickAndTheStripsDoubleClick) {
  TAstroDocument& doc = NewDoc(20, 2);  // float 0..119
  QList<QLabel*> labels = WindowOf(doc)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 1);
  SetVisualization(doc.Image(), kTransferLogarithmic, 1234, 1000);
  QTest::mouseClick(labels[0], Qt::LeftButton);
  EXPECT_EQ(CurrentViewRange(doc.Image()), TViewRangeCommand::AutoAuto);
  EXPECT_EQ(labels[0]->text().toStdString(), doc.Image().StatusText(false));
  SetVisualization(doc.Image(), kTransferLogarithmic, 1234, 1000);
  QTest::mouseDClick(labels[0], Qt::LeftButton);
  // Data within 0..255: linear 0..255, whatever the type was.
  EXPECT_EQ(State(doc.Image()), (TVisuState{0, 255, kTransferLinear}));
  // Data beyond: their minimum and maximum, the type kept.
  doc.Image().MainPlane->Data[0] = -8;
  SetVisualization(doc.Image(), kTransferLogarithmic, 1234, 1000);
  QTest::mouseDClick(labels[0], Qt::LeftButton);
  EXPECT_EQ(State(doc.Image()), (TVisuState{-8, 119, kTransferLogarithmic}));

  // A double click on the strip's ramp opens the palette files.
  auto* palettes = Main->findChild<TPaletteMenu*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(palettes, nullptr);
  const std::string file = Path("green.pal");
  std::ofstream(file) << "palette\n1\n128 0 255 0\n";
  int asked = 0;
  palettes->FileHook = [&] {
    ++asked;
    return file;
  };
  TVisuStrip* strip = Main->VisuStrip();
  const int ramp = (strip->Manager().Surface.Width() - 9) / 2 + 4;
  QTest::mouseDClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(0, strip->height() / 2));
  EXPECT_EQ(asked, 0) << "beside the ramp";
  QTest::mouseDClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(ramp, strip->height() / 2));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(doc.Image().Visu.Palette.PaletteType, kPaletteFile);
  EXPECT_EQ(strip->Manager().Palette.Colors[128], 0x00FF00u);
}

}  // namespace
}  // namespace orlu

namespace orlu {
namespace {

TEST(PaletteRamp, LevelZeroAtTheBottomAndWhiteAtTheTop) {
  TAPalette p;
  p.BuildPalette(kPaletteRainbow, 0);
  const QImage ramp = PaletteRamp(p, 3, 256);
  ASSERT_EQ(ramp.size(), QSize(3, 256));
  for (int level : {0, 1, 63, 127, 200, 255}) {
    const int y = 255 - level;
    EXPECT_EQ(ramp.pixel(0, y) & 0xFFFFFFu, p.Colors[size_t(level)]) << level;
    EXPECT_EQ(ramp.pixel(2, y), ramp.pixel(0, y)) << level;
  }
  // Shorter than 256 rows: the ends stay the ends.
  const QImage small = PaletteRamp(p, 1, 5);
  EXPECT_EQ(small.pixel(0, 4) & 0xFFFFFFu, p.Colors[0]);
  EXPECT_EQ(small.pixel(0, 0) & 0xFFFFFFu, p.Colors[255]);
  EXPECT_EQ(small.pixel(0, 2) & 0xFFFFFFu, p.Colors[128]);
}

}  // namespace
}  // namespace orlu
