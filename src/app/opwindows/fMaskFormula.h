// The "Mask - Formula" dialog of the mask window: a formula of the stored list (slots with
// arrows) computes a new mask from the image and the mask as it was when the dialog opened.
#pragma once

#include <QDialog>

#include "plane/ImaMask.h"
#include "processing/IPFormula.h"

class QCheckBox;
class QPlainTextEdit;

namespace orlu {

class TAstroDocument;
class TOpWindow;

class TFormMaskFormula : public QDialog {
  Q_OBJECT

 public:
  // Made once by the mask window: the text box starts from the current slot of the list and
  // keeps its text from one opening to the next.
  TFormMaskFormula(QWidget* parent, TOpWindow& owner);

  // An opening for doc: the mask is copied as the formula's old mask. False (and a message)
  // when the copy cannot be made.
  bool Open(TAstroDocument& doc);

  QPlainTextEdit* TextEdit() const { return Text_; }
  // The arrows: the previous or next slot (0..7) into the text box.
  void PreviousClick();
  void NextClick();
  // Computes the mask; false after an error (the mask as it was, the message shown).
  bool PreviewClick();
  bool Previewed() const { return Session_.Previewed(); }
  // Closed by OK or Cancel since the last opening.
  bool Finished() const { return Doc_ == nullptr; }

  // "OK": previews unless the text's preview worked, then stores the text in its slot and
  // closes; after a failed preview stores nothing and stays open.
  void accept() override;
  // "Cancel": after a preview the mask comes back as it was.
  void reject() override;

 private:
  // "Show layer" / "Show transparency": the mask view of the image windows while the dialog
  // is open; the view of the opening comes back when it closes.
  void SetDisplay(TMaskDisplay mode);
  void RestoreDisplay();
  void TakeText();
  void ShowSlot();
  void Redraw();
  bool Report(const std::string& word);

  TOpWindow& Owner_;
  TMaskFormulaSession Session_;
  TAstroDocument* Doc_ = nullptr;
  QPlainTextEdit* Text_ = nullptr;
  QCheckBox* Layer_ = nullptr;
  QCheckBox* Transparency_ = nullptr;
  TMaskDisplay DisplayAtOpening_ = TMaskDisplay::Outline;
};

}  // namespace orlu
