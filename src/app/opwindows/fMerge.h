// The "Merge" window: this image and a second one, each through two constant operations,
// then one combination of the pair, previewed live on this image; OK keeps it as one step
// and remembers the choices for the program run.
#pragma once

#include <array>

#include "opwindows/fTwoImage.h"
#include "processing/IPMerge.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace orlu {

class TFormMerge : public TTwoImageWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr) and a second image (the other
  // one of two, else chosen); nullptr (nothing shown) without two images, when the choice
  // is cancelled, or while another live window is open.
  static TFormMerge* Open(TQVMaster& master, TAstroDocument* doc);
  // The open window, nullptr when none.
  static TFormMerge* Current();

  // The choices in the fields; setting them previews when realtime is on.
  TMergeSettings Settings() const;
  void SetSettings(const TMergeSettings& s);

 protected:
  TIPFilter StepOf() const override;
  void Remember() override;

 private:
  TFormMerge(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second);
  void OperatorChosen(int32_t i);

  std::array<QComboBox*, 4> Ops_{};
  std::array<QDoubleSpinBox*, 4> Values_{};
  QComboBox* Operation_ = nullptr;
  QCheckBox* Mask_ = nullptr;  // shown only when this image has a mask
};

}  // namespace orlu
