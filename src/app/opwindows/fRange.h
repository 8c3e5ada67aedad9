// The visualization range dialog ("Min , Max  Visualization range ?", or "Equalize
// visualization") and the palette commands of the View menu and the image popup.
#pragma once

#include <QDialog>
#include <QImage>
#include <QObject>

#include <functional>
#include <string>

#include "visual/Visualization.h"
#include "logic/OpWindowRules.h"
#include "logic/VisuMenus.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;

namespace orlu {

class TAstroDocument;
class TFormMain;

class TFormVisuRange : public QDialog {
  Q_OBJECT

 public:
  // equalize: on OK every other open image receives the visualization too.
  TFormVisuRange(TFormMain* main, TAstroDocument& doc, bool equalize);
  // On an image that is no document's (a tool window's own): show is called after every
  // change of its visualization.
  TFormVisuRange(TFormMain* main, TAImage& image, std::function<void()> show);

  void SetMode(TRangeMode mode);
  TRangeMode Mode() const { return Mode_; }
  QLineEdit* LowEdit() const { return Low_; }
  QLineEdit* HighEdit() const { return High_; }
  QCheckBox* TypeCheck() const { return UseType_; }
  QLineEdit* TypeEdit() const { return Type_; }
  QLabel* TypeLabel() const { return TypeLabel_; }
  QPushButton* LockButton() const { return Lock_; }

  // Applies the fields without closing; false (message shown, nothing applied) for a bad
  // field.
  bool PreviewClick();
  // Applies pending edits and closes; false (dialog stays) for a bad field.
  bool OkClick();
  void accept() override;
  void reject() override;
  // The answer applied by OK (Ok false before).
  const TRangeChoice& Answer() const { return Answer_; }

  // "Equalize visualization" (Ctrl+E): needs two open images.
  static void EqualizeCommand(TFormMain* main);

 private:
  TRangeInput Input() const;
  void Edited();
  void UpdateTypeLabel();

  TFormMain* Main_;
  TAImage& Image_;
  std::function<void()> Show_;
  bool Equalize_;
  TRangeMode Mode_ = TRangeMode::Adu;
  QRadioButton* Radio_[3] = {};
  QLineEdit* Low_ = nullptr;
  QLineEdit* High_ = nullptr;
  QCheckBox* UseType_ = nullptr;
  QLineEdit* Type_ = nullptr;
  QLabel* TypeLabel_ = nullptr;
  QPushButton* Lock_ = nullptr;
  // Field texts of each mode while the dialog is open.
  std::string Fields_[3][2];
  bool Saved_ = false;    // the state before the first preview is kept in the image
  bool Pending_ = true;   // fields changed since the last preview
  bool Done_ = false;
  TRangeChoice Answer_;
};

// The document a menu's commands act on when chosen (nullptr: they do nothing).
using TDocumentTarget = std::function<TAstroDocument*()>;
// The active image window's document.
TDocumentTarget ActiveDocumentTarget(TFormMain* main);

// ---- The view-range and transfer-function commands ----
// A view-range command on doc: the core's, "User defined" the range dialog. The views follow.
void RunViewRangeCommand(TFormMain* main, TAstroDocument& doc, TViewRangeCommand command);
void RunTransferCommand(TAstroDocument& doc, const TTransferItem& item);
// Fills menu with the items, which act on the target's document and are checked to it each
// time the menu opens; withKeys gives them the main menu's keys.
void BuildViewRangeMenu(QMenu* menu, TFormMain* main, TDocumentTarget target, bool withKeys);
void BuildTransferMenu(QMenu* menu, TDocumentTarget target, bool withKeys);

// A palette as the file dialog previews it: a w × h ramp, level 0 at the bottom and 255 at
// the top.
QImage PaletteRamp(const TAPalette& palette, int w, int h);

// Loads the palette file at path into palette and remembers it as the last palette file;
// false, palette untouched, after the message "Incompatible file format" titled "Palette".
bool LoadPaletteFile(TFormMain* main, const std::string& path, TAPalette& palette);
// The palette file dialog for palette: the selected file is shown at once (show is called
// after each change), Cancel gives the palette back, the chosen file is loaded as
// LoadPaletteFile does. fileHook (tests) answers instead of the dialog, empty for Cancel.
// False when cancelled or refused.
bool OpenPaletteFile(TFormMain* main, TAPalette& palette, const std::function<void()>& show,
                     const std::function<std::string()>& fileHook = {});

// The palette commands: "Gray", "Negative", "SawTooth", "Color", "Rainbow", "Flame",
// "Jazz", "-file-" (the last palette file, shown only when there is one) and "Open ...".
class TPaletteMenu : public QObject {
  Q_OBJECT

 public:
  // On the active image.
  explicit TPaletteMenu(TFormMain* main);
  // On the target's document; owned by parent.
  TPaletteMenu(TFormMain* main, TDocumentTarget target, QObject* parent);
  // Fills menu with the commands, checked to the document; the "-file-" item follows the
  // option at every showing.
  void Build(QMenu* menu);

  // ---- The commands on the active image ----
  void Choose(int32_t type);
  void SawTooth();
  void LastFile();
  void OpenFile();
  // Loads a palette file into the active image; false after "Incompatible file format".
  bool LoadFile(const std::string& path);

  // Tests answer the questions: cycles (false: cancelled) and the file (empty: cancelled).
  std::function<bool(int32_t& cycles)> CyclesHook;
  std::function<std::string()> FileHook;
  QAction* FileAction() const { return FileAction_; }

 private:
  TAstroDocument* Active() const;

  TFormMain* Main_;
  TDocumentTarget Target_;
  QAction* FileAction_ = nullptr;
};

}  // namespace orlu
