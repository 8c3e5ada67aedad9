// "Rectangle": the corners of a rectangle selection typed in.
#pragma once

#include <vector>

#include "dialogs/fAsk.h"
#include "plane/ImaMask.h"

class QLineEdit;

namespace orlu {

class TFormRect : public TAskDialog {
  Q_OBJECT

 public:
  explicit TFormRect(QWidget* parent);
  // The fields X1, Y1 (lower left) and X2, Y2 (upper right) from r, each held inside a
  // width × height image.
  void Setup(const TPixelRect& r, int32_t width, int32_t height);
  bool TryAccept() override;
  // The accepted rectangle, corners ordered.
  TPixelRect Rect() const { return Rect_; }

  std::vector<QLineEdit*> Eds;

 private:
  std::vector<TAskField> Fields_;
  TPixelRect Rect_;
};

}  // namespace orlu
