// "DDP": a live window for the hyperbolic stretch. Sliders with fields for gamma, white point,
// background, saturation and white balance (the last two for colour images only), "High pass"
// with its sigma and strength; every change previews; the first preview shows the range from
// the black point (1000) to 64000 and later ones keep the view; "Compare" shows the image as
// it was until pressed again; OK keeps the result as one step and stores the values as the
// options' defaults.
#pragma once

#include <array>
#include <memory>

#include "opwindows/fLiveWindow.h"

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class QSlider;

namespace orlu {

class TQVMaster;

class TFormDDP : public TLiveWindow {
  Q_OBJECT

 public:
  // The values in step order: gamma, white point, background, saturation, white balance,
  // sigma, strength.
  enum : int32_t { kGamma, kWhitePoint, kBackground, kSaturation, kWhiteBalance, kSigma, kStrength };

  // Opens the window on doc (the active image when nullptr) and previews the options'
  // values; nullptr (nothing shown) without a document or while another live window is open.
  static TFormDDP* Open(TQVMaster& master, TAstroDocument* doc);
  static TFormDDP* Current();
  ~TFormDDP() override;

  QDoubleSpinBox* Field(int32_t k) const { return Fields_[size_t(k)]; }
  QSlider* Slider(int32_t k) const { return Sliders_[size_t(k)]; }
  QCheckBox* HighPass() const { return HighPass_; }
  // The step the controls describe (sigma and strength 0 with high pass off).
  TIPFilter Step() const;
  // Recomputes the image from the undo copy; false after an error (shown).
  bool Preview();
  // "Default values": high pass off, background 20, white point 30, gamma 80, saturation 0,
  // white balance 0; then a preview.
  void DefaultsClick();
  // Keeps the result, stores the values as defaults and closes; false when that fails.
  bool OkClick();

 protected:
  void Ending() override;

 private:
  TFormDDP(TQVMaster& master, TAstroDocument& doc);
  void SetValue(int32_t k, double v);
  void FieldEdited(int32_t k);
  void SliderMoved(int32_t k);
  void EnableControls();

  std::array<QDoubleSpinBox*, 7> Fields_{};
  std::array<QSlider*, 7> Sliders_{};
  QCheckBox* HighPass_ = nullptr;
  bool Filling_ = false;
  bool FirstPreview_ = true;
};

}  // namespace orlu
