// "Flip": the sides and the targets of a flip (image, mask, astrometry, stars), the targets
// offered as the document has them.
#pragma once

#include <QCheckBox>
#include <QDialog>

#include "logic/FlipRules.h"

class QDialogButtonBox;

namespace orlu {

class TQVMaster;
class TAstroDocument;

class TFormFlip : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFlip(QWidget* parent);
  // The boxes from wanted, the targets that offered lacks unchecked and disabled.
  void Setup(const TFlipChoice& wanted, const TFlipTargets& offered);
  TFlipChoice Choice() const;
  bool OkEnabled() const;
  // Test hook: called instead of the modal loop; its result is the dialog's.
  static inline std::function<bool(TFormFlip&)> Hook;
  bool Execute();

  QCheckBox* Horizontal = nullptr;
  QCheckBox* Vertical = nullptr;
  QCheckBox* Image = nullptr;
  QCheckBox* Mask = nullptr;
  QCheckBox* Astrometry = nullptr;
  QCheckBox* Stars = nullptr;

 private:
  void UpdateOk();
  QDialogButtonBox* Buttons_ = nullptr;
};

// "Flip ..." on doc (the active image when nullptr): the dialog, then the step with a busy
// cursor. The choice is kept for the next time.
void FlipAsked(TQVMaster& m, TAstroDocument* doc);
// "Flip ..." in the Image menu.
void AddFlipCommand(TQVMaster& m);

}  // namespace orlu
