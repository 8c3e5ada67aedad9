// The command layer on the offscreen platform: commands run on documents, the live-window
// guard, ask dialogs that refuse invalid values, clipboards, walks that survive closing
// windows, masks from files and the menus built from the operation registry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <memory>
#include <map>
#include <set>

#include "AppTestHelpers.h"
#include "commands/QVMaster.h"
#include "astrometry/WcsQuantities.h"
#include "formats/LoadStatus.h"
#include "formats/uClipboard.h"
#include "dialogs/fAsk.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/fSplash.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/uFilMan.h"
#include "processing/uMacro.h"
#include "visual/Visualization.h"

using namespace orlu;

namespace {

// Each test gets a fresh main window whose configuration lives in a temporary directory. Its
// message, confirmation and save-question hooks record what would have been shown, so tests can
// check the exact caption and text. The raw pointer M points into that window and must not outlive
// it.
class Master : public testing::Test {
 protected:
  // Options are reset before the main window is built, so a test never inherits option changes
  // made by an earlier one; autozoom is then switched off.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Options() = TQVOptions();
    Options().File.Autozoom = false;
    Main = std::make_unique<TFormMain>(Dir.filePath("config"));
    // Messages are stored as "caption|text", which is the form the tests compare against.
    Main->MessageHook = [this](TMessageKind, const std::string& caption, const std::string& text) {
      Messages.push_back(caption + "|" + text);
    };
    // Confirmations get a leading "?" so tests can tell them apart from plain messages; the answer
    // is whatever ConfirmAnswer holds at that moment.
    Main->ConfirmHook = [this](const std::string& caption, const std::string& text) {
      Messages.push_back("?" + caption + "|" + text);
      return ConfirmAnswer;
    };
    // Every save question is counted and answered "don't save", so closing modified windows never
    // writes files and never blocks.
    Main->CloseQuestionHook = [this](TAstroDocument&, bool) {
      ++Questions;
      return TCloseAnswer::DontSave;
    };
    Main->resize(1000, 700);
    Main->show();
    // Commands are only reached after the window is really exposed on the offscreen platform, so
    // window geometry and the MDI area exist when tests run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    M = &Main->Master();
  }

  void TearDown() override {
    // The dialog hook is static and would otherwise carry into the next test, so it is cleared
    // first. The main window is destroyed before the options are reset.
    TAskDialog::Hook = nullptr;
    Main.reset();
    Options() = TQVOptions();
  }

  // The expectations below rely on pixel (x, y) of such a document holding x + 100 y; for example,
  // (5, 4) holds 405.
  TAstroDocument* NewRamp(int32_t w, int32_t h) { return test::NewRampDocument(*M, w, h); }

  // Window closing can be deferred to the event loop, so tests call this before they count
  // windows.
  void Settle() { test::SettleEvents(); }

  QTemporaryDir Dir;
  std::unique_ptr<TFormMain> Main;
  TQVMaster* M = nullptr;
  std::vector<std::string> Messages;
  // Tests set this to false to refuse a confirmation, for example the "Close all images ?"
  // question.
  bool ConfirmAnswer = true;
  int Questions = 0;
};

TEST_F(Master, WithoutAnImageEveryImageCommandDoesNothing) {
  EXPECT_EQ(M->ActiveDocument(), nullptr);
  TAstroDocument* none = nullptr;
  // ResolveDocument takes the pointer by reference and fills it from the active document when it
  // is null; with no image open there is nothing to fill, so it reports false.
  EXPECT_FALSE(M->ResolveDocument(none));
  M->Image->UndoRedo(nullptr);
  M->Image->DataFormat(nullptr, ocFormatColor);
  // Refused is the status for having no document, which differs from Cancelled, used when the user
  // declines a dialog.
  EXPECT_EQ(M->Image->RunFilter(nullptr, 31), TFilterStatus::Refused);
  M->Image->Copy(nullptr);
  M->Image->Crop(nullptr);
  M->Image->DeleteAstrometry(nullptr);
  M->Annotation->DeleteAll(nullptr);
  EXPECT_TRUE(M->Image->Clipboard().Empty());
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(M->ImageWindowCount(), 0);
}

TEST_F(Master, NewAsksTheSizeAndKind) {
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAskManyf&>(dlg);
    EXPECT_EQ(a.windowTitle(), "Image size ?");
    // 30001 is one above the 30000 limit of SizeAccepted, so the dialog must stay open.
    a.Eds[0]->setText("30001");  // beyond the limit
    EXPECT_FALSE(a.TryAccept());
    a.Eds[0]->setText("64");
    a.Eds[1]->setText("32");
    // The check box chooses a colour image; the new image starts black with a display high of
    // 65535.
    a.CB->setChecked(true);
    return a.TryAccept();
  };
  M->Image->NewAsked();
  TAstroDocument* d = M->ActiveDocument();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Width(), 64);
  EXPECT_EQ(d->Height(), 32);
  EXPECT_TRUE(d->IsColour());
  EXPECT_EQ(d->Image().Visu.High, 65535);
  EXPECT_EQ(d->Image().Value(10, 10), 0.0f);
}

TEST_F(Master, DocumentResolutionKeepsAGivenDocument) {
  TAstroDocument* a = NewRamp(20, 10);
  TAstroDocument* b = NewRamp(30, 10);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(M->ActiveDocument(), b);
  TAstroDocument* d = a;
  EXPECT_TRUE(M->ResolveDocument(d));
  EXPECT_EQ(d, a);
  d = nullptr;
  EXPECT_TRUE(M->ResolveDocument(d));
  EXPECT_EQ(d, b);
  // A ramp has no astrometric solution, so there is no calibrated document even though one is
  // active.
  EXPECT_EQ(M->ActiveCalibratedDocument(), nullptr);  // no solution
  // A command given a document acts on it, not on the active one.
  M->Image->RunFilter(a, 31);
  // Flipping the 20-pixel-wide ramp a horizontally moves column 19 (value 19) to column 0, while b
  // keeps its 0.
  EXPECT_EQ(a->Image().MainPlane->Data[0], 19.0f);
  EXPECT_EQ(b->Image().MainPlane->Data[0], 0.0f);
}

TEST_F(Master, DataFormatAndUndo) {
  TAstroDocument* d = NewRamp(8, 6);
  ASSERT_TRUE(d);
  const int32_t entries = d->Image().History.Count();
  // The kind the image already has: no snapshot, no entry.
  M->Image->DataFormat(nullptr, ocFormatInteger);
  M->Image->DataFormat(nullptr, ocFormatGrayscale);
  EXPECT_EQ(d->Image().History.Count(), entries);
  EXPECT_FALSE(d->CanUndo());
  M->Image->DataFormat(nullptr, ocFormatColor);
  EXPECT_TRUE(d->IsColour());
  ASSERT_EQ(d->Image().History.Count(), entries + 1);
  // The colour conversion adds exactly one history entry, whose code is the character 'T'.
  EXPECT_EQ(d->Image().History.Item(entries)->Code, 'T');
  EXPECT_TRUE(d->IsModified());
  M->Image->UndoRedo(nullptr);
  EXPECT_FALSE(d->IsColour());
  M->Image->UndoRedo(nullptr);  // redo names the step in the status line
  // Undo followed by redo must restore colour; redo also writes the step's name to status panel 2.
  EXPECT_TRUE(d->IsColour());
  EXPECT_EQ(Main->StatusText(2).toStdString(), "Format Color");
}

TEST_F(Master, UndoListNamesTheStepsAndGoesBackSeveral) {
  // More than one undo level is needed for the undo list to name several steps. The names come
  // newest first.
  Options().Misc.UndoLevels64 = 5;
  TAstroDocument* d = NewRamp(5, 3);
  ASSERT_TRUE(d);
  M->Image->RunFilter(nullptr, 31);
  M->Image->RunFilter(nullptr, 32);
  M->Image->DataFormat(nullptr, ocFormatColor);
  EXPECT_EQ(UndoLevelNames(*d),
            (std::vector<std::string>{"Format Color", "Flip vertical", "Flip horizontal"}));
  std::vector<std::string> shown;
  // The hook's answer is how far back to go. Answering 2 takes back the two newest steps, colour
  // and the vertical flip. After both flips (0, 0) of the 5 × 3 ramp would be 4 + 100·2 = 204;
  // after the horizontal flip alone it is 4.
  M->Image->UndoListHook = [&shown](const std::vector<std::string>& lines) {
    shown = lines;
    return 2;
  };
  M->Image->UndoList(nullptr);
  EXPECT_EQ(shown.size(), 3u);
  // Back to the state after the horizontal flip.
  EXPECT_FALSE(d->IsColour());
  EXPECT_EQ(d->Image().Value(0, 0), 4.0f);
  EXPECT_TRUE(Messages.empty());
  // With one level the notice comes once per run.
  Options().Misc.UndoLevels64 = 1;
  // The hook answers 0, and the notice about disabled multi-level undo is shown on the first call
  // only; the second call adds no message.
  M->Image->UndoListHook = [](const std::vector<std::string>&) { return 0; };
  M->Image->UndoList(nullptr);
  M->Image->UndoList(nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Undo levels|Multi-level undo is not enabled, see Options.");
}

TEST_F(Master, FilterCommandsRunThroughTheRegistry) {
  TAstroDocument* d = NewRamp(5, 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(M->Image->RunFilter(nullptr, 31), TFilterStatus::Done);  // flip horizontal
  // The horizontal flip reverses row 0 of the 5-wide ramp, so it reads 4, 3, 2, 1, 0.
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(d->Image().MainPlane->Data[x], float(4 - x));
  // A step with parameters asks them in the parameter dialog.
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    p.Eds[0]->setText("10");
    return p.TryAccept();
  };
  // Code 0 adds the constant typed into the first edit: 4 at (0, 0) after the flip, plus 10, gives
  // 14.
  EXPECT_EQ(M->Image->RunFilter(nullptr, 0), TFilterStatus::Done);  // add constant
  EXPECT_EQ(d->Image().MainPlane->Data[0], 14.0f);
  // Cancelled: nothing changes.
  TAskDialog::Hook = [](TAskDialog&) { return false; };
  EXPECT_EQ(M->Image->RunFilter(nullptr, 0), TFilterStatus::Cancelled);
  EXPECT_EQ(d->Image().MainPlane->Data[0], 14.0f);
  // A step with a text: the FITS keyword.
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    // Code 6 has no numeric edits; its single text edit takes a whole FITS card, and the keyword's
    // value then appears in the header.
    EXPECT_TRUE(p.Eds.empty());
    p.TextEdit->setText("OBSERVER= 'Someone'");
    return p.TryAccept();
  };
  EXPECT_EQ(M->Image->RunFilter(nullptr, 6), TFilterStatus::Done);
  EXPECT_EQ(d->Image().Header.GetString("OBSERVER"), "Someone");
}

TEST_F(Master, MacroAndHistoryFilesReplayAsOneUndoStep) {
  TAstroDocument* d = NewRamp(5, 3);
  ASSERT_TRUE(d);
  TMacroPage page;
  page.Name = "m";
  // The page holds a horizontal flip followed by adding 10 (set through parameter index 1), so (0,
  // 0) of a fresh ramp ends at 4 + 10 = 14.
  page.Add(TIPFilter(31));
  TIPFilter add(0);
  add.SetParam(1, 10);
  page.Add(add);
  const std::string path = Dir.filePath("steps.mac").toStdString();
  std::string error;
  ASSERT_TRUE(SaveMacroFile(page, path, error)) << error;
  M->Image->ApplyStepsFile(nullptr, path);
  EXPECT_EQ(d->Image().Value(0, 0), 14.0f);
  const int32_t entries = d->Image().History.Count();
  ASSERT_GE(entries, 2);
  // Steps replayed from a file are marked as coming from a macro; this is what makes the undo list
  // show them as "Macro".
  EXPECT_TRUE(d->Image().History.Item(entries - 1)->FromMacro);
  // The history of the result replays the same on another image.
  const std::string his = Dir.filePath("steps.his").toStdString();
  // The saved history of the result is a second accepted file kind; replaying it on a fresh ramp
  // must give the same 14.
  ASSERT_TRUE(d->Image().History.SaveToFile(his, error)) << error;
  TAstroDocument* e = NewRamp(5, 3);
  M->Image->ApplyStepsFile(e, his);
  EXPECT_EQ(e->Image().Value(0, 0), 14.0f);
  // One undo step for the whole replay.
  M->Image->UndoRedo(d);
  EXPECT_EQ(d->Image().Value(0, 0), 0.0f);
  // A file that is neither: the error box, nothing changed.
  M->Image->ApplyStepsFile(e, Dir.filePath("missing.his").toStdString());
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(e->Image().Value(0, 0), 14.0f);
}

TEST_F(Master, ALiveFilterWindowBlocksPixelCommands) {
  TAstroDocument* d = NewRamp(5, 3);
  ASSERT_TRUE(d);
  const TFilterContext ctx = M->Context();
  {
    // While the live filter exists, pixel commands are refused; it closes when the object leaves
    // this scope.
    TLiveFilter live(*d, ctx);
    ASSERT_TRUE(M->LiveFilterOpen());
    const int32_t entries = d->Image().History.Count();
    EXPECT_EQ(M->Image->RunFilter(nullptr, 31), TFilterStatus::Refused);
    M->Image->DataFormat(nullptr, ocFormatColor);
    M->Image->Normalization(nullptr, 1000);
    EXPECT_FALSE(d->IsColour());
    // 1 is the ramp value at (1, 0), so the data was neither flipped nor normalized, and the
    // history did not grow.
    EXPECT_EQ(d->Image().MainPlane->Data[1], 1.0f);
    EXPECT_EQ(d->Image().History.Count(), entries);
  }
  EXPECT_FALSE(M->LiveFilterOpen());
}

TEST_F(Master, AskOneValueNeverAcceptsAnInvalidOne) {
  TAsk1f& ask = M->Ask1();
  // The prompt "Frame" is the key for remembering answers; the third argument false means the
  // stored answer is not used as the initial text.
  ask.Setup("Frame", "", false, TAskField{true, 1, 1, 9999, 1});
  EXPECT_EQ(ask.Ed1->text(), "1");
  ask.Ed1->setText("abc");
  EXPECT_FALSE(ask.TryAccept());
  ASSERT_EQ(Messages.size(), 1u);
  // The warning uses the prompt as its caption, and its text begins with a carriage return.
  EXPECT_EQ(Messages[0], "Frame|\rIncorrect value");
  // A second OK on the same text is refused again.
  EXPECT_FALSE(ask.TryAccept());
  ask.Ed1->setText("10000");
  EXPECT_FALSE(ask.TryAccept());
  ask.Ed1->setText("12");
  EXPECT_TRUE(ask.TryAccept());
  EXPECT_EQ(ask.IntValue(), 12);
  // Remembered for the same prompt.
  ask.Setup("Frame", "", true, TAskField{true, 1, 1, 9999, 1});
  EXPECT_EQ(ask.Ed1->text(), "12");
  ask.Setup("Other", "", true, TAskField{true, 1, 1, 9999, 1});
  EXPECT_EQ(ask.Ed1->text(), "1");
}

TEST_F(Master, AskTwoValuesWarnsAndAsksManyChecksItsFieldCount) {
  TAsk2f& ask = M->Ask2();
  // Both fields accept whole numbers up to 10, so 11 in the second edit is refused.
  ask.Setup("X , Y ?", false, TAskField{true, 1, 5, 10, 0}, TAskField{true, 1, 5, 10, 0});
  ask.Ed2->setText("11");
  EXPECT_FALSE(ask.TryAccept());
  ASSERT_EQ(Messages.size(), 1u);
  // Unlike the one-value dialog, the warning here has a fixed caption, not the prompt.
  EXPECT_EQ(Messages[0], "OrluFV|Incorrect value");
  ask.Ed2->setText("3");
  EXPECT_TRUE(ask.TryAccept());
  // Ed1 was never edited, so its 5 comes only from the field set up for it.
  EXPECT_EQ(ask.IntValue1(), 5);
  EXPECT_EQ(ask.IntValue2(), 3);
  // With a check box instead of the second edit.
  ask.Setup("Binning ?", false, TAskField{true, 1, 2, 8, 1}, TAskField{true, 1, 1, 1, 0}, "Average");
  EXPECT_TRUE(ask.CB2->isChecked());
  ask.CB2->setChecked(false);
  EXPECT_TRUE(ask.TryAccept());
  EXPECT_EQ(ask.Value2(), 0);

  TAskManyf& many = M->AskMany();
  // A caption list that does not match the field list, or seven fields, makes Setup throw.
  EXPECT_THROW(many.Setup("c", {"X"}, {TAskField{}}, 10, 10), std::exception);
  EXPECT_THROW(many.Setup("c", {}, std::vector<TAskField>(7), 10, 10), std::exception);
  // X and Y default to the image centre when both are 0; an angle takes −360 … 360.
  many.Setup("c", {"X", "Y", "Angle"}, std::vector<TAskField>(3), 101, 51);
  EXPECT_EQ(many.Eds[0]->text(), "50");
  EXPECT_EQ(many.Eds[1]->text(), "25");
  // The Angle field takes −360 … 360, so 400 is refused while −12.5 is accepted.
  many.Eds[2]->setText("400");
  EXPECT_FALSE(many.TryAccept());
  many.Eds[2]->setText("-12.5");
  EXPECT_TRUE(many.TryAccept());
  EXPECT_EQ(many.Values()[2], -12.5);
}

TEST_F(Master, CoordinateAnswersNeedASign) {
  TAskStr& ask = M->AskStr();
  ask.Setup("Coordinates RA/DEC ?", "", false, true);
  // The last argument makes this a coordinate question: OK stays disabled until the text has a
  // sign between right ascension and declination.
  EXPECT_FALSE(ask.OkEnabled());
  ask.Ed1->setText("10 41 12 +41 16 09");
  EXPECT_TRUE(ask.OkEnabled());
  // The same six numbers without a "+" are refused both by the enabled state and by TryAccept.
  ask.Ed1->setText("10 41 12 41 16 09");
  EXPECT_FALSE(ask.OkEnabled());
  EXPECT_FALSE(ask.TryAccept());
  EXPECT_TRUE(IsCoordinateAnswer("10:41:12 -41:16:09"));
  EXPECT_FALSE(IsCoordinateAnswer("-"));
}

TEST_F(Master, NormalizationRefusesZero) {
  TAstroDocument* d = NewRamp(6, 4);
  ASSERT_TRUE(d);
  // The stretch maps the view range onto 0 … value.
  ApplyMinMaxRange(d->Image());
  int asked = 0;
  TAskDialog::Hook = [&asked](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    ++asked;
    p.Eds[0]->setText("0");
    EXPECT_FALSE(p.TryAccept());
    p.Eds[0]->setText("1000");
    return p.TryAccept();
  };
  // A value of 0 means "ask". The hook sees the refused 0 and then accepts 1000, which is also
  // stored in the options.
  M->Image->Normalization(nullptr, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Options().Filter.Normalization, 1000);
  d->Image().RefreshMinMax();
  // After recomputing the statistics, the largest pixel lies within 1 of the asked 1000.
  EXPECT_NEAR(d->Image().DataMax, 1000, 1);
  EXPECT_TRUE(d->CanUndo());
  // The parameter dialog of the step refuses 0 as well.
  TAskParams& params = M->Params();
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    p.Eds[0]->setText("0");
    return p.TryAccept();
  };
  std::vector<double> values{65535};
  std::string text;
  // The registry's own dialog for code 102, reached through the shared parameter dialog, rejects 0
  // too, so Ask reports failure.
  std::unique_ptr<TParamDialog> dialog = DialogFor(102, FilterRegistry());
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(params.Ask(*dialog, values, text));
}

TEST_F(Master, CopyPasteAndTheExplicitEmptyClipboard) {
  TAstroDocument* d = NewRamp(40, 30);
  ASSERT_TRUE(d);
  // The selection corners are inclusive: columns 5 … 14 and rows 4 … 9 give the 10 × 6 copy.
  d->SelectRect(5, 4, 14, 9);
  M->Image->Copy(nullptr);
  const TAImage* clip = M->Image->Clipboard().Image();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->Width(), 10);
  EXPECT_EQ(clip->Height(), 6);
  // The copy's origin is the selection's top-left pixel, 5 + 100·4 = 405.
  EXPECT_EQ(clip->Value(0, 0), float(5 + 100 * 4));
  // The system clipboard holds the picture of the same area, marked as this program's own.
  const QImage picture = QApplication::clipboard()->image();
  EXPECT_EQ(picture.size(), QSize(10, 6));
  // The picture placed on the system clipboard is recognized as this program's own, so pasting
  // uses the internal copy with its float values.
  EXPECT_FALSE(M->Image->ForeignClipboardImage());
  EXPECT_TRUE(M->Image->CanPaste());
  EXPECT_EQ(Main->StatusText(1), "Copy to the clipboard");
  TAstroDocument* pasted = M->Image->PasteAsNew();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->Width(), 10);
  // The last pixel of the pasted copy is the selection's bottom-right source pixel, 14 + 100·9.
  EXPECT_EQ(pasted->Image().Value(9, 5), float(14 + 100 * 9));

  // Paste into the selection of the first image, centred on it.
  Main->Activate(*M->WindowOf(d));
  d->SelectRect(20, 20, 29, 25);
  // The 10 × 6 selection at 20 … 29 × 20 … 25 matches the copy's size, so pasting centred covers
  // it exactly; column 30 keeps its ramp value.
  M->Image->PasteIntoSelection(d);
  // The 10 × 6 copy fills the 10 × 6 selection exactly.
  EXPECT_EQ(d->Image().Value(20, 20), float(5 + 100 * 4));
  EXPECT_EQ(d->Image().Value(29, 25), float(14 + 100 * 9));
  EXPECT_EQ(d->Image().Value(30, 25), float(30 + 100 * 25));
  const THistoryItem* last = d->Image().History.Item(d->Image().History.Count() - 1);
  ASSERT_TRUE(last);
  // The history stores the centre with truncating division: (20 + 29) / 2 = 24 and (20 + 25) / 2 =
  // 22.
  EXPECT_EQ(last->Text, "24,22");

  // Emptying is an explicit state: after it, paste is disabled and PasteAsNew returns null instead
  // of an image.
  M->Image->EmptyClipboard();
  EXPECT_TRUE(M->Image->Clipboard().Empty());
  EXPECT_FALSE(M->Image->CanPaste());
  EXPECT_EQ(M->Image->PasteAsNew(), nullptr);
}

TEST_F(Master, AForeignClipboardPictureIsPastedAsAColourImage) {
  QImage pic(4, 3, QImage::Format_RGB32);
  pic.fill(QColor(10, 20, 30));
  // The picture's rows are stored bottom-up in the image, so the top row of this 3-row picture
  // becomes image row 2.
  pic.setPixel(0, 0, qRgb(200, 100, 50));  // top-left: the top row of the image
  QApplication::clipboard()->setImage(pic);
  // A picture set by someone else is foreign, so PasteAsNew converts it instead of using the
  // internal copy; the result is named as a clipboard bitmap.
  EXPECT_TRUE(M->Image->ForeignClipboardImage());
  TAstroDocument* d = M->Image->PasteAsNew();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->IsColour());
  EXPECT_EQ(d->Width(), 4);
  EXPECT_EQ(d->FileName(), "Clipboard_.bmp");
  float r = 0, g = 0, b = 0;
  d->Image().GetRGB(0, 2, r, g, b);
  EXPECT_EQ(r, 200.0f);
  EXPECT_EQ(g, 100.0f);
  EXPECT_EQ(b, 50.0f);
  d->Image().GetRGB(3, 0, r, g, b);
  // Picture pixel (3, 2) is the bottom-right corner, image row 0, and it keeps the fill's blue of
  // 30.
  EXPECT_EQ(b, 30.0f);
}

// The clipboard loader decides the kind: a picture whose pixels are all grey is a grey
// image, and the pseudo file of the dispatch reads the same clipboard.
TEST_F(Master, AGreyClipboardPictureIsPastedAsAGreyImage) {
  QImage pic(5, 2, QImage::Format_RGB32);
  pic.fill(QColor(40, 40, 40));
  // Picture (4, 1) is the bottom row, so it lands at image (4, 0); picture row 0 becomes image row
  // 1 and keeps the grey 40.
  pic.setPixel(4, 1, qRgb(90, 90, 90));  // bottom-right
  QApplication::clipboard()->setImage(pic);
  TAstroDocument* d = M->Image->PasteAsNew();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->IsColour());
  EXPECT_EQ(d->Image().Value(4, 0), 90.0f);
  EXPECT_EQ(d->Image().Value(0, 1), 40.0f);

  TAImage viaDispatch;
  // Loading through the clipboard's pseudo file name reads the same picture and decides grey the
  // same way.
  LoadClipboard("Clipboard_.bmp", viaDispatch);
  ASSERT_TRUE(LoadSucceeded(viaDispatch.Status));
  EXPECT_EQ(viaDispatch.Width(), 5);
  EXPECT_FALSE(viaDispatch.IsColour());
}

TEST_F(Master, PasteIntoSelectionNeedsASelection) {
  NewRamp(10, 10);
  M->Image->Copy(nullptr);
  // A clipboard image alone is not enough: without a selection the paste is refused with a
  // message.
  M->Image->PasteIntoSelection(nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Paste|A selection is required for this operation");
}

TEST_F(Master, CloseAllWalksOverWindowsThatCloseMeanwhile) {
  for (int i = 0; i < 3; ++i) {
    TAstroDocument* d = NewRamp(10 + i, 10);
    ASSERT_TRUE(d);
    d->SetModified();
  }
  // A refused confirmation makes CloseAll report false and leaves all three modified windows open.
  ConfirmAnswer = false;
  EXPECT_FALSE(M->Images->CloseAll(false));
  EXPECT_EQ(M->ImageWindowCount(), 3);
  ConfirmAnswer = true;
  // When the confirmation is accepted and no save is asked for, modified windows close without any
  // save question.
  EXPECT_TRUE(M->Images->CloseAll(false));
  Settle();
  EXPECT_EQ(M->ImageWindowCount(), 0);
  EXPECT_EQ(Questions, 0);  // no save question for any of them
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back(), "?Confirm|Close all images ?");

  // "Close all and save": every modified window asks its own question.
  for (int i = 0; i < 2; ++i) NewRamp(10, 10)->SetModified();
  Messages.clear();
  EXPECT_TRUE(M->Images->CloseAll(true));
  Settle();
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Questions, 2);
  EXPECT_EQ(M->ImageWindowCount(), 0);
}

TEST_F(Master, AWalkSurvivesItsOwnClosing) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(NewRamp(10, 10));
  int visited = 0;
  // Collect takes a snapshot of the open windows, and Next steps through it.
  M->Images->Collect();
  while (M->Images->Next()) {
    ++visited;
    // The first step closes every other window.
    if (visited == 1)
      for (TFormChild* c : Main->ImageWindows())
        if (c != M->Images->CurrentWindow()) {
          // The other windows are marked as closing before their sub-windows close, and the events
          // are settled inside the loop so the closings take effect during the walk.
          c->SetClosing();
          c->SubWindow()->close();
        }
    Settle();
  }
  // Next passes over the windows closed by the first step, so only one window is visited.
  EXPECT_EQ(visited, 1);
}

TEST_F(Master, TwoImageCommandsNeedTwoImages) {
  TAstroDocument* a = NewRamp(10, 10);
  // With a single image, the refusal message names the command given as the second argument.
  EXPECT_EQ(M->Images->ChooseSecond(a, "Merge"), nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Merge|Two images are required for this operation");
  TAstroDocument* b = NewRamp(10, 10);
  // With exactly two, the other one is taken without asking.
  M->Images->ChooserHook = [](const std::string&, const std::vector<TAstroDocument*>&) {
    ADD_FAILURE() << "asked";
    return nullptr;
  };
  // With exactly two images, the other one is returned without calling the chooser, and the active
  // document is not changed.
  EXPECT_EQ(M->Images->ChooseSecond(a, "Merge"), b);
  EXPECT_EQ(M->ActiveDocument(), a);
  TAstroDocument* c = NewRamp(10, 10);
  // With three images, the chooser is offered only the two images other than a, and its answer is
  // returned.
  M->Images->ChooserHook = [c](const std::string&, const std::vector<TAstroDocument*>& list) {
    EXPECT_EQ(list.size(), 2u);
    return c;
  };
  EXPECT_EQ(M->Images->ChooseSecond(a, "Merge"), c);
}

TEST_F(Master, AMaskFileOfAnotherSizeIsResampled) {
  TAstroDocument* d = NewRamp(40, 20);
  ASSERT_TRUE(d);
  // A 20 × 10 8-bit picture, white: the whole image becomes selected.
  QImage pic(20, 10, QImage::Format_Grayscale8);
  pic.fill(255);
  const QString path = Dir.filePath("mask.png");
  ASSERT_TRUE(pic.save(path));
  ASSERT_TRUE(M->Mask->LoadFromFile(nullptr, path.toStdString()));
  // The 20 × 10 file is resampled to the image's 40 × 20, including the far corner (39, 19).
  const TAMask& mask = *d->Image().Mask;
  ASSERT_EQ(mask.Width, 40);
  ASSERT_EQ(mask.Height, 20);
  ASSERT_TRUE(mask.HasStorage());
  // 255 is scaled by 257 to the full weight.
  EXPECT_EQ(mask.Weight(0, 0), 65535);
  EXPECT_EQ(mask.Weight(39, 19), 65535);
  // Resetting drops the mask's storage; a file that does not exist makes LoadFromFile report
  // false.
  M->Mask->Reset(nullptr);
  EXPECT_FALSE(d->Image().Mask->HasStorage());
  EXPECT_FALSE(M->Mask->LoadFromFile(nullptr, Dir.filePath("missing.png").toStdString()));
}

TEST_F(Master, RenameAndHeaderComment) {
  TAstroDocument* d = NewRamp(10, 10);
  ASSERT_TRUE(d);
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAskStr&>(dlg);
    // The answer is trimmed, the "/" becomes "_", the trailing dot goes and ".fit" is added, as
    // RenamedFileName does; the window title follows.
    a.Ed1->setText(" m31/core. ");
    return a.TryAccept();
  };
  M->Image->Rename(nullptr);
  EXPECT_EQ(d->FileNamePart(), "m31_core.fit");
  EXPECT_NE(M->WindowOf(d)->SubWindow()->windowTitle().indexOf("m31_core.fit"), -1);
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAskStr&>(dlg);
    a.Ed1->setText(std::string(100, 'x').c_str());
    return a.TryAccept();
  };
  M->Image->HeaderComment(nullptr);
  const TFitsStrings& h = d->Image().Header;
  // 100 characters are cut to 72, so "COMMENT " plus the text fills exactly one 80-character
  // header card.
  const int i = h.IndexOf("COMMENT " + std::string(72, 'x'));
  EXPECT_GE(i, 0);
  EXPECT_TRUE(d->IsModified());
}

TEST_F(Master, DeleteAstrometryNeedsASolution) {
  NewRamp(10, 10);
  M->Image->DeleteAstrometry(nullptr);
  M->Image->DeletePhotometry(nullptr);
  // Each deletion without its calibration gives its own message, with the command's subject as
  // caption.
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], "Astrometry|The image is not calibrated");
  EXPECT_EQ(Messages[1], "Photometry|The image is not calibrated");
}

// Each deletion is one undoable step with its own history kind, and leaves the other.
TEST_F(Master, DeletingACalibrationIsOneUndoableStep) {
  TAstroDocument* d = NewRamp(10, 10);
  ASSERT_TRUE(d);
  // Both calibrations are set before each pass, so each pass checks that deleting one leaves the
  // other in place.
  for (const bool astrometry : {true, false}) {
    d->Image().HasWcs = 1;
    d->Image().HasPoly = 1;
    const int32_t before = d->Image().History.Count();
    if (astrometry)
      M->Image->DeleteAstrometry(nullptr);
    else
      M->Image->DeletePhotometry(nullptr);
    EXPECT_EQ(d->HasWcs(), !astrometry) << astrometry;
    EXPECT_EQ(d->HasPoly(), astrometry) << astrometry;
    ASSERT_EQ(d->Image().History.Count(), before + 1);
    // The history entry's kind tells the deletions apart: 25 for astrometry, 26 for photometry.
    // One undo brings both flags back.
    EXPECT_EQ(d->Image().History.Item(before)->Kind, astrometry ? 25 : 26);
    ASSERT_TRUE(d->CanUndo());
    M->Image->UndoRedo(nullptr);
    EXPECT_TRUE(d->HasWcs() && d->HasPoly()) << astrometry;
  }
  EXPECT_TRUE(Messages.empty());
}

// The Processing menu lists its operations in one submenu per group, in the groups' order
// and by code within a group; the windows of their own sit in their operation's group.
TEST_F(Master, ProcessingMenuGroupsTheOperationsAndTheirWindows) {
  QMenu* processing = Main->Menu(TMenuId::Processing);
  std::vector<QString> groups;
  std::map<QString, QMenu*> byCaption;
  for (QAction* a : processing->actions()) {
    // No top-level action carries an operation code; every operation sits in a group submenu.
    EXPECT_FALSE(a->data().isValid()) << "flat item " << a->text().toStdString();
    if (a->menu() && a->isVisible()) {
      groups.push_back(a->text().remove('&'));
      byCaption[groups.back()] = a->menu();
    }
  }
  std::vector<QString> order;
  // The expected order lists each group caption in enum order, starting at 1, that has a visible
  // submenu.
  for (int32_t g = 1; g < kMenuGroupCount; ++g)
    if (byCaption.count(MenuGroupCaption(TMenuGroup(g)))) order.push_back(MenuGroupCaption(TMenuGroup(g)));
  // "Macro" is a submenu of the menu but not one of the groups, so it is removed before comparing.
  groups.erase(std::remove(groups.begin(), groups.end(), "Macro"), groups.end());
  EXPECT_EQ(groups, order) << "a submenu per group, in the groups' order";
  EXPECT_GE(groups.size(), 10u);

  for (int32_t g = 1; g < kMenuGroupCount; ++g) {
    const QMenu* sub = Main->ProcessingGroupMenu(TMenuGroup(g));
    ASSERT_NE(sub, nullptr) << g;
    int last = -1;
    for (QAction* a : sub->actions()) {
      // Actions without data, such as the windows' own items and separators, are skipped; coded
      // items must rise strictly and belong to this group in the registry.
      if (!a->data().isValid()) continue;
      const int code = a->data().toInt();
      EXPECT_GT(code, last) << "by code in " << MenuGroupCaption(TMenuGroup(g));
      last = code;
      EXPECT_EQ(FilterRegistry().Find(code)->MenuGroup, TMenuGroup(g)) << code;
    }
  }

  const struct {
    const char* Item;
    const char* Group;
  } windows[] = {{"Formula1", "Arithmetic"},     {"Merge1", "Arithmetic"},
                 {"Average1", "Arithmetic"},     {"Mosaic1", "Arithmetic"},
                 {"WhiteBalance1", "Colour"},    {"ColorCurves1", "Colour"},
                 {"DDP1", "Local contrast"},     {"Isophotes1", "Local contrast"}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.Item);
    ASSERT_TRUE(byCaption.count(w.Group));
    int found = 0;
    // Each window item must appear exactly once in the whole menu tree, and inside its own group's
    // submenu.
    for (QAction* a : test::DeepActions(processing)) found += a->objectName() == w.Item;
    EXPECT_EQ(found, 1);
    bool inGroup = false;
    for (QAction* a : byCaption[w.Group]->actions()) inGroup = inGroup || a->objectName() == w.Item;
    EXPECT_TRUE(inGroup);
  }
}

TEST_F(Master, EveryRegisteredOperationHasAnItemAndMouseModesToggle) {
  QMenu* processing = Main->Menu(TMenuId::Processing);
  std::set<int> listed;
  for (QAction* a : test::DeepActions(processing))
    if (a->data().isValid()) listed.insert(a->data().toInt());
  for (int32_t code : FilterRegistry().Codes()) {
    // Codes with commands of their own (their parameters come from the command).
    if (!FilterRegistry().Find(code)->Dedicated) {
      EXPECT_TRUE(listed.count(code)) << code;
    }
  }
  // An item exactly when its operation is in this build.
  bool resizeItem = false;
  for (QMenu* m : Main->findChildren<QMenu*>())
    for (QAction* a : m->actions()) resizeItem = resizeItem || a->text().remove('&') == "Resize";
  // A "Resize" item anywhere in the menus must exist exactly when code 73 is registered.
  EXPECT_EQ(resizeItem, FilterRegistry().Find(73) != nullptr);

  int changes = 0;
  // Each call below changes the mode, so the signal fires three times: annotate, back to normal,
  // then mask.
  QObject::connect(M, &TQVMaster::MouseModeChanged, [&changes](int32_t, int32_t) { ++changes; });
  NewRamp(10, 10);
  M->SetMouseMode(kMouseAnnotate);
  EXPECT_EQ(M->MouseMode(), kMouseAnnotate);
  // Asking for the current mode again toggles it off, as NextMouseMode does.
  M->SetMouseMode(kMouseAnnotate);
  EXPECT_EQ(M->MouseMode(), kMouseNormal);
  M->SetMouseMode(kMouseMask);
  EXPECT_TRUE(Main->MaskMode());
  EXPECT_EQ(changes, 3);
}

// The rotation the operation's dialog proposes puts north up: the one convention of the
// menu and the macro editor.
TEST_F(Master, TheAskedRotationProposesNorthUp) {
  TAstroDocument* d = NewRamp(60, 40);
  ASSERT_TRUE(d);
  TWcs& w = d->Image().Wcs;
  w.InitWCS(60, 40);
  // This CD matrix turns north 30° away from the image's up direction; the assertion only checks
  // the absolute angle.
  const double t = 30 * M_PI / 180;  // north 30° off the image's up direction
  w.CD11 = -1e-5 * std::cos(t);
  w.CD12 = -1e-5 * std::sin(t);
  w.CD21 = -1e-5 * std::sin(t);
  w.CD22 = 1e-5 * std::cos(t);
  w.UpdateDerived();
  d->Image().HasWcs = 1;
  ASSERT_NEAR(std::fabs(RotationAngle(d->Image())), 30, 0.01);
  std::string caption;
  TAskDialog::Hook = [&caption](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    caption = p.windowTitle().toStdString();
    // The hint at the end of the caption is the answer.
    const size_t space = caption.find_last_of(' ');
    // The last word of the caption is taken without its final two bytes, the UTF-8 length of "°",
    // which the test then requires to be present.
    p.Eds[0]->setText(QString::fromStdString(caption.substr(space + 1, caption.size() - space - 3)));
    return p.TryAccept();
  };
  // Rotating in place lets the same document's solution show the result: north within 0.02° of up.
  Options().Image.DuplicateRotation = false;
  M->Image->RotateAsked(nullptr);
  ASSERT_NE(caption.find("°"), std::string::npos) << caption;
  ASSERT_TRUE(d->HasWcs());
  EXPECT_NEAR(RotationAngle(d->Image()), 0, 0.02) << caption;
  const THistoryItem* last = d->Image().History.Item(d->Image().History.Count() - 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Code, ocRotate);
}

TEST_F(Master, BinningKeepsTheViewAndThePixelSize) {
  TAstroDocument* d = NewRamp(30, 20);
  ASSERT_TRUE(d);
  // Binning by 1.5 × 1.5 sums 2.25 pixels into one, so 1000 × 2.25 = 2250 and 8 × 2.25 = 18.
  SetVisualization(d->Image(), 0, 1000, 8);
  d->Image().Header.SetReal("XPIXSZ", true, 5);
  d->Image().Header.SetReal("YPIXSZ", true, 4);
  // 1.5 × 1.5 sums 2.25 pixels' worth: the view range follows so the picture looks alike.
  M->Image->Binning(nullptr, 1);
  // 30 / 1.5 = 20 and 20 / 1.5 ≈ 13.3, which is truncated to 13.
  ASSERT_EQ(d->Width(), 20);
  ASSERT_EQ(d->Height(), 13);
  EXPECT_DOUBLE_EQ(d->Image().Visu.High, 2250);
  EXPECT_DOUBLE_EQ(d->Image().Visu.Low, 18);
  // The pixel sizes grow by the same 1.5: 5 becomes 7.5 and 4 becomes 6.
  EXPECT_DOUBLE_EQ(d->Image().Header.GetReal("XPIXSZ"), 7.5);
  EXPECT_DOUBLE_EQ(d->Image().Header.GetReal("YPIXSZ"), 6);
  // The window follows the new size.
  EXPECT_EQ(M->WindowOf(d)->Panel()->ContentSize(), QSize(20, 13));
  // Asked through the operation's dialog: 1 means 1.5 × 1.5 as well; averaging keeps the
  // view range.
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    p.Eds[0]->setText("1");
    p.Eds[1]->setText("1");
    return p.TryAccept();
  };
  // A mode of 0 asks through the operation's dialog; the 20-wide image becomes 13 wide, and the
  // two answers are stored as the step's parameters.
  M->Image->Binning(nullptr, 0);
  EXPECT_EQ(d->Width(), 13);
  EXPECT_DOUBLE_EQ(d->Image().Visu.High, 2250);
  const THistoryItem* last = d->Image().History.Item(d->Image().History.Count() - 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Code, ocBinning);
  EXPECT_EQ(last->Params[0], 1);
  EXPECT_EQ(last->Params[1], 1);
}

TEST_F(Master, CropAndRotationWithTheirDuplicateOptions) {
  TAstroDocument* d = NewRamp(30, 20);
  ASSERT_TRUE(d);
  // No selection and no mask: nothing to crop.
  M->Image->Crop(nullptr);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Crop|A selection is required for this operation");
  // Columns 2 … 11 and rows 3 … 7 inclusive give 10 × 5, whose origin pixel is 2 + 100·3.
  d->SelectRect(2, 3, 11, 7);
  Options().Image.DuplicateCrop = false;
  M->Image->Crop(nullptr);
  EXPECT_EQ(d->Width(), 10);
  EXPECT_EQ(d->Height(), 5);
  EXPECT_EQ(d->Image().Value(0, 0), float(2 + 100 * 3));
  EXPECT_EQ(M->ImageWindowCount(), 1);
  // Into a new image, the source unchanged.
  Options().Image.DuplicateRotation = true;
  // With the duplicate option on, rotating by 90 opens a 5 × 10 result in a new window and leaves
  // the 10 × 5 source unchanged.
  M->Image->Rotate(nullptr, 90);
  ASSERT_EQ(M->ImageWindowCount(), 2);
  TAstroDocument* r = M->ActiveDocument();
  ASSERT_NE(r, d);
  EXPECT_EQ(r->Width(), 5);
  EXPECT_EQ(r->Height(), 10);
  EXPECT_EQ(d->Width(), 10);
  // An angle of 0 cancels before a duplicate is made.
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    p.Eds[0]->setText("0");
    return p.TryAccept();
  };
  // An angle of 0 is checked before any duplicate, so no third window appears and r keeps its
  // width.
  M->Image->RotateAsked(r);
  EXPECT_EQ(M->ImageWindowCount(), 2);
  EXPECT_EQ(r->Width(), 5);
  // A result beyond the size limit is refused before the duplicate too.
  const size_t before = Messages.size();
  Options().Image.DuplicateResizeBinning = true;
  TAskDialog::Hook = [](TAskDialog& dlg) {
    auto& p = dynamic_cast<TAskParams&>(dlg);
    p.Eds[0]->setText("30001");
    p.Eds[1]->setText("10");
    return p.TryAccept();
  };
  // A width of 30001 is refused with the size-limit text before duplicating, so the window count
  // stays at 2.
  M->Image->Resize(r);
  EXPECT_EQ(M->ImageWindowCount(), 2);
  ASSERT_GT(Messages.size(), before);
  EXPECT_NE(Messages.back().find("Max size is"), std::string::npos) << Messages.back();
}

// An 8-bit monochrome SER video of 4 × 2 pixels whose frame f holds 10 f + 1 everywhere.
QByteArray SerVideo(int32_t frames) {
  // This writes the 178-byte SER header: the 14-byte identifier, then seven little-endian 32-bit
  // values ending with width 4, height 2, depth 8 and the frame count. The 136 zero bytes fill the
  // three 40-byte text fields and two 8-byte dates. Each frame then has 4 × 2 bytes.
  QByteArray b("LUCAM-RECORDER");
  auto u32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  for (uint32_t v : {0u, 0u, 0u, 4u, 2u, 8u, uint32_t(frames)}) u32(v);
  b.append(QByteArray(120 + 16, '\0'));
  for (int32_t f = 0; f < frames; ++f) b.append(QByteArray(8, char(10 * f + 1)));
  return b;
}

TEST_F(Master, OpeningAVideoAsksWhichFrame) {
  const QString path = Dir.filePath("movie.ser");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(SerVideo(3));
  f.close();
  int asked = 0;
  TAskDialog::Hook = [&asked](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAsk1f&>(dlg);
    ++asked;
    EXPECT_EQ(a.windowTitle(), "Frame");
    a.Ed1->setText("4");  // the video has 3 frames
    EXPECT_FALSE(a.TryAccept());
    a.Ed1->setText("3");
    return a.TryAccept();
  };
  // The same video appears twice, yet the frame is asked once for the whole list; answer 4 is
  // beyond the 3 frames, and frame 3 holds 10·2 + 1 = 21.
  Main->OpenFiles({path.toStdString(), path.toStdString()}, false, true);
  EXPECT_EQ(asked, 1);  // once for the list
  const std::vector<TFormChild*> w = Main->ImageWindows();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0]->Document().Image().Value(0, 0), 21.0f);
  EXPECT_EQ(w[1]->Document().Image().Value(3, 1), 21.0f);
  // Cancelled: nothing opens.
  TAskDialog::Hook = [](TAskDialog&) { return false; };
  // Cancelling the frame question opens nothing, so the window count stays at 2.
  Main->OpenFiles({path.toStdString()}, false, true);
  EXPECT_EQ(Main->ImageWindows().size(), 2u);
}

// A 4 × 2 FITS image of 8-bit samples, every one 7.
QByteArray TinyFits() {
  // The header holds five 80-character cards plus END and is padded to one 2880-byte block. The 8
  // data bytes are padded with zeros to a second block.
  QByteArray h;
  for (const char* c : {"SIMPLE  =                    T", "BITPIX  =                    8",
                        "NAXIS   =                    2", "NAXIS1  =                    4",
                        "NAXIS2  =                    2", "END"})
    h.append(QByteArray(c).leftJustified(80, ' '));
  h = h.leftJustified(2880, ' ');
  h.append(QByteArray(8, char(7)));
  return h.leftJustified(5760, '\0');
}

TEST_F(Master, AVideoFrameIsAskedOnlyWithShiftForALeadingVideo) {
  const QString video = Dir.filePath("movie.ser"), still = Dir.filePath("still.fits");
  for (const auto& [path, bytes] : {std::pair{video, SerVideo(3)}, std::pair{still, TinyFits()}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  int asked = 0;
  TAskDialog::Hook = [&asked](TAskDialog& dlg) {
    auto& a = dynamic_cast<TAsk1f&>(dlg);
    ++asked;
    a.Ed1->setText("2");
    return a.TryAccept();
  };
  struct Row {
    const char* what;
    std::vector<std::string> paths;
    bool shift;
    int asked;
    float videoValue;  // of the video's window: 10 (frame − 1) + 1
  } const rows[] = {
      {"plain open", {video.toStdString()}, false, 0, 1},
      {"Shift, the video first", {video.toStdString(), still.toStdString()}, true, 1, 11},
      {"Shift, the video second", {still.toStdString(), video.toStdString()}, true, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    asked = 0;
    Main->OpenFiles(r.paths, false, r.shift);
    EXPECT_EQ(asked, r.asked);
    const std::vector<TFormChild*> w = Main->ImageWindows();
    ASSERT_EQ(w.size(), r.paths.size());
    for (TFormChild* c : w) {
      if (c->Document().FileName() == video.toStdString()) {
        EXPECT_EQ(c->Document().Image().Value(0, 0), r.videoValue);
      }
    }
    // Each row starts from an empty window list, so the confirmation is accepted and closed
    // windows are settled before the next row.
    ConfirmAnswer = true;
    ASSERT_TRUE(M->Images->CloseAll(false));
    Settle();
    ASSERT_EQ(M->ImageWindowCount(), 0);
  }
  // A dropped video opens its first frame without asking.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(video)});
  // A drop needs a preceding drag enter to be accepted, and the event loop then runs the open.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Main.get(), &enter);
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Main.get(), &drop);
  QApplication::processEvents();
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(Main->ImageWindows().size(), 1u);
  EXPECT_EQ(Main->ImageWindows()[0]->Document().Image().Value(0, 0), 1.0f);
}

TEST(Splash, LoadsAtOnceAndClosesAfterItsTicks) {
  for (const bool files : {true, false}) {
    bool loaded = false, done = false;
    // The first callback runs inside the constructor, before the splash is shown, while OK stays
    // disabled.
    TFormSplash splash([&loaded] { loaded = true; }, [&done] { done = true; });
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(splash.OkEnabled());
    splash.show();
    splash.MainShown(files);
    QTRY_VERIFY_WITH_TIMEOUT(splash.OkEnabled(), 10000);
    EXPECT_GE(splash.Ticks(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    // Closed at the fourth tick with files waiting, else at the sixth.
    EXPECT_EQ(splash.Ticks(), files ? 4 : 6);
    EXPECT_FALSE(splash.isVisible());
    // Calling Finish after the splash has already closed itself must be harmless.
    splash.Finish();  // once only
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before the QApplication is constructed, since it is fixed then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The locale is set back to "C" after the application is constructed, so numbers parse and print
  // with "." as the ask tests expect.
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
