// The "Weighted average" window: this image and a second one, blended with the weight of
// this image in percent, previewed live on this image; OK keeps it as one "Average" step.
#pragma once

#include "opwindows/fTwoImage.h"

class QLabel;
class QSpinBox;

namespace orlu {

class TFormAverage : public TTwoImageWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr) and a second image (the other
  // one of two, else chosen); nullptr (nothing shown) without two images, when the choice
  // is cancelled, or while another live window is open.
  static TFormAverage* Open(TQVMaster& master, TAstroDocument* doc);
  // The open window, nullptr when none.
  static TFormAverage* Current();

  // The weight of this image, 0..100 %; setting it previews when realtime is on.
  QSpinBox* Weight() const { return Weight_; }

 protected:
  TIPFilter StepOf() const override;
  void Remember() override;

 private:
  TFormAverage(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second);
  void ShowOtherWeight();

  QSpinBox* Weight_ = nullptr;
  QLabel* OtherWeight_ = nullptr;
};

}  // namespace orlu
