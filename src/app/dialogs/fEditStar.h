// "Edit star": the name, sky position, magnitude, colour index and reference flags of one
// star of the star list; RA and Dec accept sexagesimal text.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "stars/uStarItem.h"

class QCheckBox;
class QLineEdit;

namespace orlu {

class TFormEditStar : public QDialog {
  Q_OBJECT

 public:
  TFormEditStar(QWidget* parent, const TStarItem& star);

  // The star with the dialog's fields; false (and a box naming the field) when one is wrong.
  bool Take(TStarItem& star);
  // The edited star after OK.
  const TStarItem& Result() const { return Star_; }

  QLineEdit* EdName = nullptr;
  QLineEdit* EdRA = nullptr;
  QLineEdit* EdDec = nullptr;
  QLineEdit* EdMag = nullptr;
  QLineEdit* EdBV = nullptr;
  QCheckBox* CBRefA = nullptr;
  QCheckBox* CBRefP = nullptr;

  // OK: closes only when every field can be taken.
  void accept() override;

  // Test hook for the box of a wrong field.
  static inline std::function<void(const std::string& field)> BadFieldHook;

 private:
  TStarItem Star_;
};

}  // namespace orlu
