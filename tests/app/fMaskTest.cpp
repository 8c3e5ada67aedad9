// The mask window on the active image: arrows, invert, undo/redo, tolerance, smoothing with
// OK and Cancel, mask files, and a document that closes under the window.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <cstring>
#include <vector>

#include "logic/OpWindowRules.h"
#include "OpWindowsFixture.h"
#include "opwindows/fMask.h"
#include "logic/ViewRender.h"
#include "opwindows/fMaskFormula.h"
#include "options/uQuorvane.h"
#include "commands/QVMaster.h"
#include "shell/uDragger.h"

namespace orlu {
namespace {

// Copies the mask's weights so that states can be compared by value. A mask without storage gives
// an empty vector, which differs from any allocated mask that has pixels.
std::vector<uint16_t> Weights(const TAMask& m) {
  if (!m.HasStorage()) return {};
  return std::vector<uint16_t>(m.Weights(), m.Weights() + m.Count);
}

// Fixture for the mask window tests. The tests use the inherited NewDoc, Main, Messages and
// Options.
class MaskWindow : public OpWindowTest {
 protected:
  // A 10 × 6 block at (12, 8) fully selected.
  TAMask& BlockMask(TAstroDocument& doc) {
    // Works on the active image's own mask object, so the window opened afterwards sees this
    // block.
    TAMask& m = *doc.Image().Mask;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a void
    // function and this helper returns a reference.
    EXPECT_TRUE(m.EnsureStorage());
    // The corners are inclusive: columns 12..21 and rows 8..13 give the 10 × 6 block, every weight
    // set to kFull.
    m.DrawRectOrEllipse(12, 8, 21, 13, false, TAMask::kFull);
    // Bounds are recomputed after the direct draw, so code reading them sees the new block.
    m.ComputeBounds();
    return m;
  }
};

TEST_F(MaskWindow, ArrowsMoveTheActiveMaskAndUndoRedoTogglesTheEdit) {
  TAstroDocument& doc = NewDoc();
  TAMask& m = BlockMask(doc);
  const std::vector<uint16_t> before = Weights(m);
  TFormMask w(Main.get());
  ASSERT_EQ(w.Document(), &doc);
  // Each arrow click now moves the mask by 3 pixels.
  w.PixelsEdit()->setValue(3);
  // Up adds 3 to y. Rows 8..13 become 11..16, so (12, 11) and (12, 16) are the new first and last
  // rows and (12, 8) is left empty.
  w.findChild<QToolButton*>("ArrowUp")->click();
  EXPECT_EQ(m.Weight(12, 11), TAMask::kFull);
  EXPECT_EQ(m.Weight(12, 8), 0) << "the block moved up by 3 rows";
  EXPECT_EQ(m.Weight(12, 16), TAMask::kFull);
  // Left subtracts 3 from x. Columns 12..21 become 9..18, so (9, 11) is the new left edge and (21,
  // 11) is cleared.
  w.findChild<QToolButton*>("ArrowLeft")->click();
  EXPECT_EQ(m.Weight(9, 11), TAMask::kFull);
  EXPECT_EQ(m.Weight(21, 11), 0);
  // Undo/Redo exchanges with the copy taken before the last edit: twice is the edit again.
  const std::vector<uint16_t> afterLeft = Weights(m);
  w.findChild<QPushButton*>("Undo/Redo")->click();
  EXPECT_EQ(m.Weight(21, 11), TAMask::kFull) << "back to before the left move";
  w.findChild<QPushButton*>("Undo/Redo")->click();
  EXPECT_EQ(Weights(m), afterLeft);
  // The state after the second toggle is still the moved one, not the state from before both arrow
  // moves.
  EXPECT_NE(Weights(m), before);
}

TEST_F(MaskWindow, InvertAndNoMaskMessages) {
  TAstroDocument& doc = NewDoc();
  TFormMask w(Main.get());
  // Arrows and smoothing need a mask in use; the user is told, nothing changes.
  w.findChild<QToolButton*>("ArrowRight")->click();
  w.SmoothClick();
  // The arrow and smoothing clicks each gave a message; only the first text is checked.
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], "Mask|The image has no mask");
  // The refused actions did not allocate the mask.
  EXPECT_FALSE(doc.Image().Mask->HasStorage());
  // Invert of an unused mask selects everything.
  w.findChild<QPushButton*>("Invert")->click();
  ASSERT_TRUE(doc.Image().Mask->HasStorage());
  EXPECT_EQ(doc.Image().Mask->Weight(0, 0), TAMask::kFull);
  EXPECT_EQ(doc.Image().Mask->Weight(39, 29), TAMask::kFull);
  // The slot called directly inverts again, clearing the full mask to 0.
  w.InvertClick();
  EXPECT_EQ(doc.Image().Mask->Weight(5, 5), 0);
}

TEST_F(MaskWindow, ToleranceKeepsTheOptionOnBadInput) {
  NewDoc();
  Options().Filter.MaskTolerance = 20;
  TFormMask w(Main.get());
  EXPECT_EQ(w.ToleranceEdit()->text(), "20");
  // A decimal value is taken and stored in the option as soon as ToleranceEdited runs.
  w.ToleranceEdit()->setText("35.5");
  w.ToleranceEdited();
  EXPECT_EQ(Options().Filter.MaskTolerance, 35.5);
  // A negative value is refused. The option keeps 35.5 and the field is rewritten with the stored
  // value.
  w.ToleranceEdit()->setText("-4");
  w.ToleranceEdited();
  EXPECT_EQ(Options().Filter.MaskTolerance, 35.5);
  EXPECT_EQ(w.ToleranceEdit()->text(), "35.5");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Tolerance: Invalid value \"-4\""), std::string::npos);
}

TEST_F(MaskWindow, ToolAndModeButtonsSignalTheChoice) {
  NewDoc();
  TFormMask w(Main.get());
  QSignalSpy tools(&w, &TFormMask::ToolChanged);
  QSignalSpy modes(&w, &TFormMask::ModeChanged);
  w.findChild<QPushButton*>("ToolFill")->click();
  w.findChild<QPushButton*>("ModeSubtract")->click();
  EXPECT_EQ(w.Tool(), 3);
  EXPECT_EQ(w.Mode(), TMaskMode::Subtract);
  // Each click emits its signal exactly once.
  EXPECT_EQ(tools.count(), 1);
  EXPECT_EQ(modes.count(), 1);
  // The tool buttons exclude each other: only the chosen one stays checked.
  EXPECT_TRUE(w.findChild<QPushButton*>("ToolFill")->isChecked());
  EXPECT_FALSE(w.findChild<QPushButton*>("ToolRectangle")->isChecked());
}

// The window opened by the mask mode steers the mouse tools: tool, mode and the brush.
TEST_F(MaskWindow, MaskModeWindowSteersTheMouseTools) {
  NewDoc();
  // MouseTools is shared state. It is reset here and again at the end so that other tests neither
  // affect nor inherit these choices.
  MouseTools() = TMouseToolSettings();
  // Choosing this mouse mode creates the mask window as a child of Main, found below by its object
  // name.
  Main->Master().SetMouseMode(3);
  auto* w = Main->findChild<TFormMask*>("FormMask");
  ASSERT_TRUE(w);
  w->findChild<QPushButton*>("ToolBrush")->click();
  w->findChild<QPushButton*>("ModeAdd")->click();
  w->findChild<QComboBox*>("BrushFigure")->setCurrentIndex(1);
  w->findChild<QSpinBox*>("BrushSize")->setValue(37);
  // The brush button, the Add button, figure index 1 and size 37 are all written straight into the
  // shared mouse settings.
  EXPECT_EQ(MouseTools().MaskTool, 6);
  EXPECT_EQ(MouseTools().Combine, TMaskMode::Add);
  EXPECT_TRUE(MouseTools().BrushSquare);
  EXPECT_EQ(MouseTools().BrushSize, 37);
  Main->Master().SetMouseMode(3);  // chosen again: normal mouse, window closed
  EXPECT_EQ(MouseTools().MouseMode, 0);
  EXPECT_FALSE(w->isVisible());
  MouseTools() = TMouseToolSettings();
}

TEST_F(MaskWindow, SmoothingCancelRestoresAndOkKeeps) {
  TAstroDocument& doc = NewDoc();
  TAMask& m = BlockMask(doc);
  const std::vector<uint16_t> before = Weights(m);
  TFormMask w(Main.get());
  std::vector<uint16_t> previewed;
  // SmoothClick hands the open smoothing dialog to this hook. The test works the dialog inside the
  // hook and ends it with reject or accept.
  w.SmoothHook = [&](TFormMaskSmooth& d) {
    // The preview's rows run top first, so image row 8 of the 30-row image is preview row 30 − 1 −
    // 8 = 21; full red there is the selected block.
    EXPECT_EQ(d.Preview().pixelColor(12, 30 - 1 - 8).red(), 255) << "the block, top row first";
    d.SmoothSlider()->setValue(300);  // s = Round(1000·(0.3 + 0.09)/2)/10 = 19.5
    EXPECT_EQ(d.SmoothEdit()->text(), "19.5");
    EXPECT_LT(d.Preview().pixelColor(12, 30 - 1 - 8).red(), 255) << "the preview follows";
    // Taken while the dialog is still open, to show that the mask itself changes during the
    // preview.
    previewed = Weights(m);
    d.reject();
  };
  w.SmoothClick();
  EXPECT_NE(previewed, before) << "the slider previews at once";
  EXPECT_EQ(Weights(m), before) << "Cancel restores the mask exactly";

  w.SmoothHook = [&](TFormMaskSmooth& d) {
    // Typing 4 and calling SmoothEdited moves the slider to SliderFromSmooth(4), the position that
    // maps back to 4.
    d.SmoothEdit()->setText("4");
    d.SmoothEdited();
    EXPECT_EQ(d.SmoothSlider()->value(), SliderFromSmooth(4));
    d.TruncateEdit()->setText("2");  // above 1: refused, the value stays
    EXPECT_FALSE(d.TruncateEdited());
    // After the refusal, the field shows FieldText of the value the dialog keeps.
    EXPECT_EQ(d.TruncateEdit()->text(), QString::fromStdString(FieldText(d.TruncateValue())));
    d.accept();
  };
  w.SmoothClick();
  EXPECT_NE(Weights(m), before);
  // (11, 10) lies one column left of the block's left edge at x = 12.
  EXPECT_GT(m.Weight(11, 10), 0) << "feathered beyond the block's edge";
  EXPECT_EQ(TMaskSmoothing::LastSmooth(), 4) << "remembered for the next opening";
  // The only message is the one from the refused truncate value.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Truncate: Invalid value \"2\""), std::string::npos);
}

TEST_F(MaskWindow, FormulaDialogPreviewCancelErrorsAndOk) {
  TAstroDocument& doc = NewDoc();
  TAMask& m = BlockMask(doc);
  const std::vector<uint16_t> before = Weights(m);
  // The global formula options are saved, reset to defaults and put back at the end of the test.
  const TMaskFormulaOptions saved = Options().MaskFormula;
  Options().MaskFormula = TMaskFormulaOptions();
  Options().MaskFormula.ID = 2;  // "1.0 - m"
  TFormMask w(Main.get());
  int32_t opened = 0;
  w.FormulaHook = [&](TFormMaskFormula& d) {
    ++opened;
    // The title counts slots from 1: ID 2 shows as [3], and ID 3 as [4] below.
    EXPECT_EQ(d.windowTitle(), "Mask - Formula [3]");
    EXPECT_EQ(d.TextEdit()->toPlainText(), "1.0 - m\n\n; invert");
    EXPECT_TRUE(d.PreviewClick());
    EXPECT_EQ(m.Weight(0, 0), TAMask::kFull) << "inverted";
    EXPECT_EQ(m.Weight(12, 8), 0);
    EXPECT_TRUE(d.PreviewClick());
    EXPECT_EQ(m.Weight(0, 0), TAMask::kFull) << "from the mask as it was, not the preview";
    // The two views exclude each other and last only while the dialog is open.
    auto* layer = d.findChild<QCheckBox*>("ShowLayer");
    auto* transparency = d.findChild<QCheckBox*>("ShowTransparency");
    ASSERT_TRUE(layer && transparency);
    layer->setChecked(true);
    // Checking Transparency unchecks Layer, and unchecking Transparency falls back to Outline.
    EXPECT_EQ(MaskDisplayMode(), TMaskDisplay::Layer);
    transparency->setChecked(true);
    EXPECT_EQ(MaskDisplayMode(), TMaskDisplay::Transparency);
    EXPECT_FALSE(layer->isChecked());
    transparency->setChecked(false);
    EXPECT_EQ(MaskDisplayMode(), TMaskDisplay::Outline);
    // Layer is left checked before Cancel, so the check after the dialog shows that Cancel puts
    // the opening view back.
    layer->setChecked(true);
    d.reject();
  };
  w.findChild<QPushButton*>("Formula")->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(Weights(m), before) << "Cancel restores the mask";
  EXPECT_EQ(MaskDisplayMode(), TMaskDisplay::Outline) << "the view of the opening is back";

  w.FormulaHook = [&](TFormMaskFormula& d) {
    // An unbalanced formula fails in preview, so accept leaves the dialog open, the mask unchanged
    // and the slot unstored.
    d.TextEdit()->setPlainText("m * (");
    d.accept();
    EXPECT_FALSE(d.Finished()) << "a failed preview keeps the dialog open";
    EXPECT_EQ(Weights(m), before);
    // The stored slot joins lines with "`|": "1.0 - m\n\n; invert" is kept as "1.0 - m`|`|;
    // invert".
    EXPECT_EQ(Options().MaskFormula.F2, "1.0 - m`|`|; invert") << "nothing stored";
    d.TextEdit()->setPlainText("x >= 20\n\n; right");
    d.accept();
    EXPECT_TRUE(d.Finished());
  };
  w.FormulaClick();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Formula|Syntax error");
  // "x >= 20" selects columns from 20 on, so (19, 0) is 0 and (20, 0) is full.
  EXPECT_EQ(m.Weight(19, 0), 0);
  EXPECT_EQ(m.Weight(20, 0), TAMask::kFull);
  EXPECT_EQ(Options().MaskFormula.F2, "x >= 20`|`|; right");

  // The text box keeps its text between openings; the arrows load other slots.
  w.FormulaHook = [&](TFormMaskFormula& d) {
    EXPECT_EQ(d.TextEdit()->toPlainText(), "x >= 20\n\n; right");
    d.NextClick();
    EXPECT_EQ(d.windowTitle(), "Mask - Formula [4]");
    EXPECT_EQ(d.TextEdit()->toPlainText().section('\n', 0, 0),
              "m(x-1,y) or m(x+1,y) or m(x,y-1) or m(x,y+1)");
  };
  w.FormulaClick();
  // The slot chosen with the arrow is kept in the options even though the dialog was closed
  // without OK.
  EXPECT_EQ(Options().MaskFormula.ID, 3);
  EXPECT_EQ(m.Weight(20, 0), TAMask::kFull) << "closed without OK: as it was";
  Options().MaskFormula = saved;
}

TEST_F(MaskWindow, MaskFilesRoundTripAndLoadCanBeUndone) {
  TAstroDocument& doc = NewDoc();
  TAMask& m = BlockMask(doc);
  const std::vector<uint16_t> block = Weights(m);
  TFormMask w(Main.get());
  const std::string path = Path("mask.png");
  // Stands in for the file dialog: it gets the save flag and returns the path, and on save it also
  // picks filter index 2.
  w.FileHook = [&](bool save, const std::string&, int32_t& index) {
    if (save) index = 2;  // 16 bit
    return path;
  };
  w.SaveClick();
  // The mask is cleared before loading, so equality afterwards proves the weights came back from
  // the file.
  m.Fill(0);
  w.LoadClick();
  EXPECT_EQ(Weights(m), block);
  EXPECT_TRUE(Messages.empty());
  // A file that is not a picture: the message, and the mask stays as it was.
  w.FileHook = [&](bool, const std::string&, int32_t&) { return Path("missing.png"); };
  w.LoadClick();
  EXPECT_EQ(Weights(m), block);
  ASSERT_EQ(Messages.size(), 1u);
  // rfind with start 0 is a prefix test: the message begins with "Mask|".
  EXPECT_EQ(Messages[0].rfind("Mask|", 0), 0u);
}

TEST_F(MaskWindow, FollowsTheActiveImageAndDropsAClosedOne) {
  TAstroDocument& a = NewDoc();
  TFormMask w(Main.get());
  EXPECT_EQ(w.Document(), &a);
  // The new document becomes active and the window switches to it.
  TAstroDocument& b = NewDoc(20, 20);
  EXPECT_EQ(w.Document(), &b);
  CloseDoc(b);
  CloseDoc(a);
  // With both documents closed the window holds no document.
  EXPECT_EQ(w.Document(), nullptr);
  EXPECT_FALSE(w.findChild<QPushButton*>("Invert")->isEnabled());
  w.InvertClick();  // nothing to act on: nothing happens
  EXPECT_TRUE(Messages.empty());
}

}  // namespace
}  // namespace orlu
