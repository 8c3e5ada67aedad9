/*
 * The pixel editor is a 5 by 5 grid of line edits around pixel (X_, Y_) of the chosen plane, and
 * each cell writes its value into the image when its edit finishes. Cell maps an offset to its
 * edit, Pixel maps it to the float in the plane, and Fill reads the plane back into the grid. The
 * first real change takes the document's snapshot and sets Changed_. TryAccept applies every cell
 * before it closes the dialog.
 */
#include "dialogs/fEdPixel.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "logic/QVMasterRules.h"

namespace orlu {

namespace {

// With kReach 2 this is 5 cells per side, 25 in all.
constexpr int32_t kSide = 2 * TFormEdPixel::kReach + 1;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TFormEdPixel::TFormEdPixel(QWidget* parent, TAstroDocument& doc, int32_t x, int32_t y)
    : TAskDialog(parent), Doc_(doc), X_(x), Y_(y) {
  setObjectName("FormEdPixel");
  setWindowTitle(Q(Tr("Edit pixels")));
  auto* layout = new QVBoxLayout(this);
  Where_ = new QLabel(this);
  layout->addWidget(Where_);
  Plane = new QComboBox(this);
  // The entries' indices match Pixel's planes: 0 main (Green), 1 Red, 2 Blue. A monochrome image
  // has one entry and the combo is hidden.
  Plane->addItem(Q(Tr(doc.IsColour() ? "Green" : "Value")));
  if (doc.IsColour()) {
    Plane->addItem(Q(Tr("Red")));
    Plane->addItem(Q(Tr("Blue")));
  }
  Plane->setVisible(doc.IsColour());
  connect(Plane, &QComboBox::currentIndexChanged, this, [this](int i) { SetPlane(i); });
  layout->addWidget(Plane);
  auto* grid = new QGridLayout;
  for (int32_t row = 0; row < kSide; ++row)
    for (int32_t col = 0; col < kSide; ++col) {
      auto* e = new QLineEdit(this);
      e->setMinimumWidth(80);
      e->setAlignment(Qt::AlignRight);
      // dy counts upward, so row 0 holds dy = +2 and row 4 holds dy = −2. Cells are pushed row by
      // row, which is the order Cell indexes them.
      const int32_t dx = col - kReach, dy = kReach - row;  // the top row is the highest
      if (dx == 0 && dy == 0) e->setStyleSheet("QLineEdit { font-weight: bold; }");
      connect(e, &QLineEdit::editingFinished, this, [this, dx, dy] { Apply(dx, dy); });
      grid->addWidget(e, row, col);
      Cells_.push_back(e);
    }
  layout->addLayout(grid);
  layout->addWidget(Buttons_);
  Where_->setText(QString("X = %1   Y = %2").arg(x).arg(y));
  Fill();
}

QLineEdit* TFormEdPixel::Cell(int32_t dx, int32_t dy) const {
  if (std::abs(dx) > kReach || std::abs(dy) > kReach) return nullptr;
  // For example, dx = 1 and dy = 2 give (2 − 2) * 5 + 1 + 2 = 3, which is row 0, column 3.
  return Cells_[size_t((kReach - dy) * kSide + dx + kReach)];
}

float* TFormEdPixel::Pixel(int32_t dx, int32_t dy) const {
  const int32_t x = X_ + dx, y = Y_ + dy;
  TAImage& img = Doc_.Image();
  // Outside the image there is no pixel, so the cell is disabled and Apply skips it; a missing
  // plane does the same.
  if (x < 0 || y < 0 || x >= img.Width() || y >= img.Height()) return nullptr;
  TBWImage* plane = Plane_ == 1 ? img.RedPlane.get() : Plane_ == 2 ? img.BluePlane.get()
                                                                   : img.MainPlane.get();
  return plane ? plane->RowPointer(x, y) : nullptr;
}

void TFormEdPixel::SetPlane(int32_t plane) {
  Plane_ = Doc_.IsColour() ? std::clamp(plane, 0, 2) : 0;
  // Setting the index fires currentIndexChanged, which calls back here once with the same plane;
  // the index check then stops the loop.
  if (Plane->currentIndex() != Plane_) Plane->setCurrentIndex(Plane_);
  Fill();
}

void TFormEdPixel::Fill() {
  for (int32_t dy = -kReach; dy <= kReach; ++dy)
    for (int32_t dx = -kReach; dx <= kReach; ++dx) {
      QLineEdit* e = Cell(dx, dy);
      const float* p = Pixel(dx, dy);
      e->setEnabled(p != nullptr);
      e->setText(p ? Q(AskValueText(*p, false)) : QString());
      // Resetting the style clears the red background of a rejected cell and keeps the centre cell
      // bold.
      e->setStyleSheet(dx == 0 && dy == 0 ? "QLineEdit { font-weight: bold; }" : "");
    }
}

bool TFormEdPixel::Apply(int32_t dx, int32_t dy) {
  QLineEdit* e = Cell(dx, dy);
  float* p = Pixel(dx, dy);
  if (!e || !p) return true;
  const std::optional<double> v = ParseAskValue(e->text().toStdString(), TAskNumber{});
  // Text that is no number, or is beyond the float range, marks the cell red and fails.
  if (!v || std::fabs(*v) > 3.4e38) {
    e->setStyleSheet("QLineEdit { background: #ffd0d0; }");
    return false;
  }
  // An integer image keeps whole values (its statistics round every pixel): the value
  // written is the one the cell then shows.
  const float f = float(Doc_.IsFloat() ? *v : std::nearbyint(*v));
  e->setText(Q(AskValueText(f, false)));
  // An unchanged value takes no snapshot and causes no redraw.
  if (f == *p) return true;
  if (!Changed_) {
    // The undo copy holds the image as it was before the first edit.
    try {
      // If the snapshot fails, the error is reported, the grid is refilled from the image, and
      // nothing is written.
      Doc_.TakeSnapshot();
    } catch (const std::exception& ex) {
      if (Report) Report(true, Tr("Error"), ex.what());
      Fill();
      return false;
    }
    Changed_ = true;
  }
  *p = f;
  Doc_.RefreshViews();
  return true;
}

bool TFormEdPixel::TryAccept() {
  // Every cell is applied, which covers one that was typed into but never left. The first failure
  // reports and keeps the dialog open.
  for (int32_t dy = -kReach; dy <= kReach; ++dy)
    for (int32_t dx = -kReach; dx <= kReach; ++dx)
      if (!Apply(dx, dy)) {
        if (Report) Report(false, "OrluFV", Tr("Incorrect value"));
        return false;
      }
  accept();
  return true;
}

}  // namespace orlu
