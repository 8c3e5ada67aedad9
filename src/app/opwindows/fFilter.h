// The live window of a plain operation: the fields of its parameter dialog, Preview, the
// "Realtime" lock (every change previews), "Compare" (the image as it was until pressed
// again), OK (keeps the preview as one step and remembers the values as the next window's
// defaults), Cancel (restores the image exactly) and Help.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "opwindows/fLiveWindow.h"

class QCheckBox;
class QLineEdit;

namespace orlu {

class TParamRows;
class TQVMaster;

// Whether the Processing menu opens the live window for op: a single-image operation with
// numeric fields only that changes pixel values in place and asks through one dialog.
bool PreviewsLive(const TFilterOperation& op);

class TFormFilter : public TLiveWindow {
  Q_OBJECT

 public:
  // Opens the window of code on doc (the active image when nullptr); nullptr (nothing
  // shown) without a document, for an operation that does not preview live, or while
  // another live window is open.
  static TFormFilter* Open(TQVMaster& master, TAstroDocument* doc, int32_t code);
  static TFormFilter* Current();
  // The state line's fields: " flwin=1 flcode=18 flcmp=0 flfield1=x,y flpreview=x,y
  // flrealtime=… flcompare=… flok=… flcancel=…" (screen centres, "-" when not shown).
  static QString StateFields();
  // Forgets the values remembered by OK (tests).
  static void ResetRemembered();
  ~TFormFilter() override;

  int32_t Code() const { return Code_; }
  const std::vector<QLineEdit*>& Edits() const;
  QCheckBox* Realtime() const { return Realtime_; }
  // The step the fields describe; nullopt (the first invalid field marked) when one is
  // invalid.
  std::optional<TIPFilter> Step() const;
  // Recomputes the image from the undo copy; false after an invalid value, a refusal or an
  // error (shown; the image then shows the undo copy).
  bool Preview();
  // Keeps the result as one step, remembers the values and closes; false (window open,
  // nothing recorded) when the values are refused or the step fails.
  bool OkClick();
  void HelpClick();

 protected:
  void Ending() override;

 private:
  // The step to preview or keep, the comparison ended first; nullopt (an incorrect value
  // said) when there is none.
  std::optional<TIPFilter> ReadyStep();
  TFormFilter(TQVMaster& master, TAstroDocument& doc, int32_t code);
  void FieldChanged();
  std::string Caption() const;

  int32_t Code_;
  std::unique_ptr<TParamDialog> Dialog_;
  std::unique_ptr<TParamRows> Rows_;
  QCheckBox* Realtime_ = nullptr;
};

}  // namespace orlu
