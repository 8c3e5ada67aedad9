// "Rectangle": the corners of a rectangle selection typed in; in line mode the two end
// points of a line ("Profile").
#pragma once

#include <vector>

#include "dialogs/fAsk.h"
#include "logic/ProfileLogic.h"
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
  // Line mode: the fields X1, Y1, X2, Y2 are the end points of l in their order, each held
  // inside a width × height image.
  void SetupLine(const TProfileLine& l, int32_t width, int32_t height);
  bool TryAccept() override;
  // The accepted rectangle, corners ordered.
  TPixelRect Rect() const { return Rect_; }
  // The accepted line (line mode), end points as typed.
  const TProfileLine& Line() const { return Line_; }

  std::vector<QLineEdit*> Eds;

 private:
  void SetFields(const double (&values)[4], int32_t width, int32_t height);

  std::vector<TAskField> Fields_;
  TPixelRect Rect_;
  TProfileLine Line_;
};

}  // namespace orlu
