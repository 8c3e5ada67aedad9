/*
 * Shows four number fields, X1, Y1, X2 and Y2, each limited to the image. Setup fills them from a
 * rectangle and reorders its corners into lower left and upper right. SetupLine fills them from a
 * line's end points, kept in their order. TryAccept reads the fields back, rounds them and stores
 * both the line and an ordered rectangle, so the caller can read whichever matches the mode it set
 * up.
 */
#include "dialogs/fRect.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "base/OrluMath.h"
#include "base/Translate.h"

namespace orlu {

TFormRect::TFormRect(QWidget* parent) : TAskDialog(parent) {
  setObjectName("FormRect");
  setWindowTitle(QString::fromStdString(Tr("Rectangle")));
  auto* form = new QFormLayout;
  Fields_.resize(4);
  for (int i = 0; i < 4; ++i) {
    // The lambda returns Fields_[i] as it is at call time, so the limits set later by SetFields
    // apply.
    QLineEdit* e = NumberEdit([this, i] { return Fields_[size_t(i)]; });
    Eds.push_back(e);
    form->addRow(new QLabel(i == 0 ? "X1" : i == 1 ? "Y1" : i == 2 ? "X2" : "Y2", this), e);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Buttons_);
}

void TFormRect::Setup(const TPixelRect& r, int32_t width, int32_t height) {
  setWindowTitle(QString::fromStdString(Tr("Rectangle")));
  // The corners are reordered: Left 50 and Right 10 become X1 10 and X2 50.
  const double init[4] = {double(std::min(r.Left, r.Right)), double(std::min(r.Bottom, r.Top)),
                          double(std::max(r.Left, r.Right)), double(std::max(r.Bottom, r.Top))};
  SetFields(init, width, height);
}

void TFormRect::SetupLine(const TProfileLine& l, int32_t width, int32_t height) {
  setWindowTitle(QString::fromStdString(Tr("Profile")));
  const double init[4] = {double(l.X1), double(l.Y1), double(l.X2), double(l.Y2)};
  SetFields(init, width, height);
}

void TFormRect::SetFields(const double (&init)[4], int32_t width, int32_t height) {
  // An empty image gives an upper limit of 0, so every field becomes 0.
  const double maxX = std::max(0, width - 1), maxY = std::max(0, height - 1);
  for (int i = 0; i < 4; ++i) {
    // Odd indices (Y1, Y2) are limited by the height, even ones by the width.
    const double hi = i % 2 ? maxY : maxX;
    // Out-of-range values are pulled inside the image: -5 becomes 0, and 700 in a 640-wide image
    // becomes 639.
    Fields_[size_t(i)] = TAskField{true, 1, std::clamp(init[i], 0.0, hi), hi, 0};
    SetEdit(Eds[size_t(i)], Fields_[size_t(i)].Initial, Fields_[size_t(i)]);
  }
  Eds[0]->selectAll();
  Eds[0]->setFocus();
}

bool TFormRect::TryAccept() {
  const std::optional<std::vector<double>> v = EditValues(Eds, Fields_);
  if (!v) return false;
  int32_t c[4] = {0, 0, 0, 0};
  // Whole numbers inside the image: the fields accept nothing else.
  for (int i = 0; i < 4; ++i) c[i] = Round((*v)[size_t(i)]);
  Line_ = TProfileLine{c[0], c[1], c[2], c[3]};
  // The rectangle is stored with ordered corners even in line mode, where Line_ keeps the typed
  // order.
  Rect_ = TPixelRect{std::min(c[0], c[2]), std::min(c[1], c[3]), std::max(c[0], c[2]),
                     std::max(c[1], c[3])};
  accept();
  return true;
}

}  // namespace orlu
