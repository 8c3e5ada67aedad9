// The "Formula" window of the Processing menu: a pixel formula from the stored list (slots
// with arrows), the split into red : green : blue shown as the image will use it, and a
// live preview on the active image; OK keeps the result as one step and stores the text.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "document/uAstroDoc.h"
#include "opwindows/fLiveWindow.h"
#include "processing/IPFormula.h"
#include "processing/uFilMan.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace orlu {

class TQVMaster;

// The head of both formula editors (this window and "Mask - Formula"): a row with the caption
// and the arrows over the stored slots, then the text box in a fixed-pitch font, added to lay.
struct TFormulaEditorParts {
  QToolButton* Previous = nullptr;
  QToolButton* Next = nullptr;
  QPlainTextEdit* Text = nullptr;
};
TFormulaEditorParts AddFormulaEditor(QWidget* owner, QVBoxLayout* lay, const QString& caption);

class TFormFormula : public TLiveWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr); nullptr (nothing shown)
  // without a document or while another live window is open.
  static TFormFormula* Open(TQVMaster& master, TAstroDocument* doc);
  // The open window, nullptr when none.
  static TFormFormula* Current();
  ~TFormFormula() override;

  QPlainTextEdit* TextEdit() const { return Text_; }
  // The formula of each plane as the split gives it for this image.
  QLabel* SplitLabel() const { return Split_; }

  void PreviousClick();
  void NextClick();
  // Computes the formula from the image as it was; false after an error (shown).
  bool PreviewClick();
  // Keeps the result (previewing a changed text first), stores the text in its slot and
  // closes; false, the window still open and nothing stored, when that fails.
  bool OkClick();

 protected:
  void Ending() override;

 private:
  TFormFormula(TQVMaster& master, TAstroDocument& doc);
  void ShowSlot();
  void ShowSplit();
  std::string Text() const;

  TFormulaList List_;
  QPlainTextEdit* Text_ = nullptr;
  QLabel* Split_ = nullptr;
};

}  // namespace orlu
