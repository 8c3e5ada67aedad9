// "Find stars": the limits of the star finder, the choice between the brightest stars and
// stars spread over the frame, and the "Previous stars" button that keeps the current list.
#pragma once

#include <QPushButton>
#include <QRadioButton>

#include <vector>

#include "dialogs/fAsk.h"
#include "stars/uStarFinder.h"

class QLineEdit;

namespace orlu {

class TQVMaster;
class TAstroDocument;

class TFormFindStars : public TAskDialog {
  Q_OBJECT

 public:
  explicit TFormFindStars(QWidget* parent);
  // The fields from params; the button as the core's rule gives it.
  void Setup(const TFindStarsParams& params, const TPreviousStarsButton& previous);
  bool TryAccept() override;
  // The accepted limits (valid after OK).
  const TFindStarsParams& Params() const { return Params_; }
  // "Previous stars" was chosen: the current list stays.
  bool KeepPrevious() const { return KeepPrevious_; }
  // The star count of the edit (nullopt when it is not valid) and the choice shown now.
  std::optional<int32_t> CountShown() const;
  bool DistributedShown() const { return Distributed->isChecked(); }

  // In field order: stars, S/N min, S/N max, FWHM min, FWHM max, ADU min, ADU max, PSNR
  // min, PSNR max, aperture, gap, background.
  std::vector<QLineEdit*> Eds;
  QRadioButton* Distributed = nullptr;
  QRadioButton* Brightest = nullptr;
  QPushButton* Previous = nullptr;

 private:
  std::vector<TAskField> Fields_;
  TFindStarsParams Params_;
  bool KeepPrevious_ = false;
};

// Shows the one "Find stars" dialog of owner (made on first use) with params and the
// "Previous stars" button as previous gives it; the star count and the choice go back into
// the options however it closes. True when accepted: params then holds the answers and
// keepPrevious says that "Previous stars" was chosen.
bool AskFindStarsDialog(QWidget* owner, TFindStarsParams& params,
                        const TPreviousStarsButton& previous, bool& keepPrevious,
                        const TAskReport& report);
// The "Find stars" command on doc (the active image when nullptr): the dialog, then the
// finder with a busy cursor; the star count and the choice go back into the options when
// the dialog closes.
void RunFindStars(TQVMaster& m, TAstroDocument* doc);
// "Find stars ..." and "Clear stars" in the Tools menu.
void AddStarCommands(TQVMaster& m);

}  // namespace orlu
