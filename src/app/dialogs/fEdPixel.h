// "Edit pixels": the values around one pixel, editable. A changed value goes into the image
// at once (the first change takes the undo snapshot), so the picture shows it; the command
// records the edit on OK and restores the snapshot on Cancel.
#pragma once

#include <cstdint>
#include <vector>

#include "dialogs/fAsk.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace orlu {

class TAstroDocument;

class TFormEdPixel : public TAskDialog {
  Q_OBJECT

 public:
  // Half the side of the grid: the pixel and two on each side.
  static constexpr int32_t kReach = 2;

  TFormEdPixel(QWidget* parent, TAstroDocument& doc, int32_t x, int32_t y);
  // Takes the values typed and not yet left; false (the dialog stays) when one is no number.
  bool TryAccept() override;
  // Some pixel was changed (a snapshot was taken for it).
  bool Changed() const { return Changed_; }
  // The edit of pixel (x + dx, y + dy), dy counted upward; nullptr outside the grid.
  QLineEdit* Cell(int32_t dx, int32_t dy) const;
  // 0 the main (green) plane, 1 red, 2 blue; a monochrome image has only 0.
  void SetPlane(int32_t plane);

  QComboBox* Plane = nullptr;

 private:
  void Fill();
  // The value of an edit into the image when it differs; false when it is no number.
  bool Apply(int32_t dx, int32_t dy);
  float* Pixel(int32_t dx, int32_t dy) const;

  TAstroDocument& Doc_;
  int32_t X_, Y_;
  int32_t Plane_ = 0;
  bool Changed_ = false;
  std::vector<QLineEdit*> Cells_;
  QLabel* Where_ = nullptr;
};

}  // namespace orlu
