// "Astrometry": the astrometric solution of one document, fitted from its astrometric
// references with rejection of the worst ones, shown as residuals and as the text of a
// polynomial file, saved to and loaded from ".apo" files, with a pixel <> sky converter.
// The solve rules live in astrometry/uPlateSolve; this window shows them, keeps what the
// user set and puts the document back as it was when it closes without OK.
#pragma once

#include <functional>
#include <string>

#include "dialogs/fRefFit.h"
#include "stars/uStarList.h"
#include "wcs/ImaWCS.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orlu {

class TFormMain;
struct TAstromSettings;

class TFormAstrom : public TFormRefFit {
  Q_OBJECT

 public:
  explicit TFormAstrom(TQVMaster& master);  // FormCreate

  // Prepares the window for doc: its stars and solution copied aside, the solve run.
  void OpenFor(TAstroDocument& doc) override;
  void Solve();
  void UpdateControls();
  void ShowResiduals();
  void ShowPolynomial();

  // Test hook: the file chosen in the save (save true) or open dialog; "" cancels.
  static inline std::function<std::string(bool save)> FileHook;
  // The state line's fields: the window shown, its O−C limit, the places of OK, Cancel,
  // "Optical distortions" and the limit field, and the active image's solution:
  // "aswin=1 asoc=1.3 asok=x,y ascancel=x,y asdist=x,y asocfield=x,y aswcs=1 assip=0
  // asra=83.8221 asdec=-5.3911 asmod=0 asrefs=10".
  static QString StateFields(const TFormMain& main);

  // Controls, named as in the window's layout.
  QLabel* LabelTot = nullptr;
  QLabel* LabelRef = nullptr;
  QLabel* LabOC = nullptr;
  QDoubleSpinBox* EdOC = nullptr;
  QCheckBox* CBAutoOC = nullptr;
  QPlainTextEdit* MemoOC = nullptr;
  QCheckBox* CBSIP = nullptr;
  QDoubleSpinBox* EdCX = nullptr;
  QDoubleSpinBox* EdCY = nullptr;
  QPlainTextEdit* MemoPol = nullptr;
  QPushButton* ButOpen = nullptr;
  QPushButton* ButSave = nullptr;
  QDoubleSpinBox* EdX = nullptr;
  QDoubleSpinBox* EdY = nullptr;
  QDoubleSpinBox* EdRA = nullptr;
  QDoubleSpinBox* EdDE = nullptr;
  QPushButton* ButHelp = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;  // FormShow
  void KeepSettings() override;
  void Closing(TAstroDocument& doc, bool kept) override;

 private:
  void ButOpClick();
  void ButSaClick();
  // byUser: only while EdX or EdY (EdRA or EdDE) has the focus.
  void EdXChange(bool byUser);
  void EdRAChange();
  void EdOCChange();
  void CBAutoOCClick();
  void CBSIPClick();
  TAstromSettings Settings() const;
  void SetConverterColour(bool window);

  // The document as it was at opening: every solve starts from these stars, and a close
  // without OK puts all of it back.
  TStarList Stars_;
  uint8_t HasWcs_ = 0;
  TWcs Wcs_;
  uint8_t UseWcs_ = 1;
  int32_t InitialRefs_ = 0;
};

// Creates the window of master on first use (then reuses it), opens it for doc and shows it
// modally.
void ShowAstrometry(TQVMaster& master, TAstroDocument& doc);
// "Astrometry" in the Tools menu (Astrometry1Click): the window for the active image, then
// the menus refreshed.
void AddAstrometryCommand(TQVMaster& master);

}  // namespace orlu
