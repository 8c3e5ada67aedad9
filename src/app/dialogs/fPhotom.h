// "Photometry": the photometric calibration of one document, fitted from its photometric
// references with rejection of discrepant ones, shown as Mag = k1 + k2 log (ADU), saved to
// and loaded from polynomial files. The rules live in stars/uPhotometry; this window shows
// them and keeps what the user set.
#pragma once

#include <functional>
#include <string>

#include "dialogs/fRefFit.h"
#include "stars/uPhotometry.h"

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orlu {

class TFormMain;

class TFormPhotom : public TFormRefFit {
  Q_OBJECT

 public:
  explicit TFormPhotom(TQVMaster& master);  // FormCreate

  // Prepares the window for doc: its stars copied, the calibration remembered, the fit run.
  void OpenFor(TAstroDocument& doc) override;
  void Solve();
  void UpdateControls();
  void ShowPolynomial();
  void ShowResiduals();
  void ApplyCalibration();
  void AfterCalibration();
  void SetPolynomialEditable(bool on);
  void ShowBVPanel(bool on);

  // Test hook: the file chosen in the save (save true) or open dialog; "" cancels.
  static inline std::function<std::string(bool save)> FileHook;
  // The state line's fields: the window shown, its k1 text, OK and Cancel on the screen, and
  // the active image's calibration flag, modified flag and photometric references:
  // "phwin=1 phk1=22 phok=x,y phcancel=x,y phpoly=1 phmod=0 phrefs=4".
  static QString StateFields(const TFormMain& main);

  // Controls, named as in the window's layout.
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LabelOC = nullptr;
  QLabel* LabelMax = nullptr;
  QDoubleSpinBox* EdOC = nullptr;
  QPlainTextEdit* MemoOC = nullptr;
  QWidget* PanBV = nullptr;
  QDoubleSpinBox* EdBVMin = nullptr;
  QDoubleSpinBox* EdBVMax = nullptr;
  QPushButton* ButOpen = nullptr;
  QPushButton* ButSave = nullptr;
  QPushButton* ButInstMag = nullptr;
  QCheckBox* CBLinear = nullptr;
  QLineEdit* EdPoly0 = nullptr;
  QLineEdit* EdPoly1 = nullptr;
  QLineEdit* EdVal = nullptr;
  QLineEdit* EdMag = nullptr;
  QPushButton* ButHe = nullptr;
  QPushButton* ButBV = nullptr;

  double InstrumentalZero() const { return InstrumentalZero_; }

 protected:
  void showEvent(QShowEvent* e) override;  // FormShow
  void KeepSettings() override;
  void Closing(TAstroDocument& doc, bool kept) override;

 private:
  void ButOpenClick();
  void ButSaveClick();
  void ButInstMagClick();
  void ButBVClick();
  void CBLinearClick(bool byUser);
  void EdPolyChange(bool k2);
  void EdValChange();
  void EdMagChange();
  bool eventFilter(QObject* o, QEvent* e) override;  // LabelOCMouseDown
  TPhotometrySettings Settings() const;

  TPhotometrySession Session_;
  bool InstrumentalUsed_ = false;
  double InstrumentalZero_ = kInstrumentalZero;
  int ListHeight_ = 0;
};

// Creates the window of master on first use (then reuses it), opens it for doc and shows it
// modally.
void ShowPhotometry(TQVMaster& master, TAstroDocument& doc);
// "Photometry" in the Tools menu.
void AddPhotometryCommand(TQVMaster& master);

}  // namespace orlu
