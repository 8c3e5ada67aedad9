// "White balance": a live window with the gain and bias methods and the six values. Every
// change previews on the document; the measured gains and biases are shown unless a method is
// "User defined", and typing a value switches its method to "User defined"; "Compare" shows
// the image as it was until pressed again; OK keeps the result as one step.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "document/uAstroDoc.h"
#include "opwindows/fLiveWindow.h"
#include "processing/uFilMan.h"

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace orlu {

class TQVMaster;

class TFormWhiteBalance : public TLiveWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr) and previews the default
  // methods; nullptr (nothing shown) without a colour document or while another live window
  // is open.
  static TFormWhiteBalance* Open(TQVMaster& master, TAstroDocument* doc);
  // The open window, nullptr when none.
  static TFormWhiteBalance* Current();
  ~TFormWhiteBalance() override;

  QComboBox* Algorithm() const { return Algorithm_; }
  QComboBox* Bias() const { return Bias_; }
  // 0..2 the red, green, blue gains; 3..5 their biases.
  QDoubleSpinBox* Value(int32_t k) const { return Values_[size_t(k)]; }
  // The step that the lists and fields describe.
  TIPFilter Step() const;
  // Shows the measured values and recomputes the image from the undo copy; false after an
  // error (shown).
  bool Preview();
  // Keeps the result and closes; false (window open) when that fails.
  bool OkClick();

 protected:
  void Ending() override;

 private:
  TFormWhiteBalance(TQVMaster& master, TAstroDocument& doc);
  void ShowMeasured();
  void ValueEdited(int32_t k);

  QComboBox* Algorithm_ = nullptr;
  QComboBox* Bias_ = nullptr;
  std::array<QDoubleSpinBox*, 6> Values_{};
  bool Filling_ = false;  // the window writes the fields: no user edit
};

}  // namespace orlu
