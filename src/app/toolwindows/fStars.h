// The star list window ("Stars"): one window following the active image, showing its
// measured stars in a grid with header sorting, a selection of up to 20 rows, keys and a
// context menu. Every rule it applies lives in the core's star list functions; the window
// displays and dispatches.
#pragma once

#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "logic/StarWindowLogic.h"
#include "stars/uStarList.h"
#include "toolwindows/uChildWindows.h"

class QAction;
class QMenu;
class QTableView;

namespace orlu {

class TFormMain;
class TFormText;
class TQVMaster;
class TStarTableModel;

class TFormStars : public TChildWindow {
  Q_OBJECT

 public:
  explicit TFormStars(QWidget* mainWindow);
  ~TFormStars() override;

  // The star window (made when there is none) shown, unrolled and bound to doc.
  static TFormStars* ShowStarWindow(QWidget* mainWindow, TAstroDocument* doc);
  // The star window, or nullptr.
  static TFormStars* Instance();

  QTableView* Grid() const { return Grid_; }
  QMenu* Popup() const { return Popup_; }
  const std::vector<TStarColumn>& Columns() const { return Columns_; }
  const TStarSelection& Selection() const { return Selection_; }
  // The grid's current row (-1 none) and setting it.
  int32_t CurrentRow() const;
  void SetCurrentRow(int32_t row);
  int32_t FontDelta() const { return FontDelta_; }
  // The Edit star dialog is open.
  static bool EditDialogOpen();

  // ---- Commands (keys and context menu) ----
  // Key "1": the current row in or out of the selection.
  void ToggleSelected();
  // A header click on a grid column: sorted in its first order, then reversed, then again.
  void HeaderClicked(int32_t section);
  void EditStar();
  void ToggleRefA();
  void ToggleRefP();
  void DeleteSelected();
  void DeleteToLast();
  void DeleteAll();
  void CopySelected();
  void CopyAll();
  void CopyCell();
  void CopyPositionMag();
  void ResetSelected();
  void ResetAll();
  void ObjectDatabase();
  void Statistics();
  void Separation();
  // Appends the stars with sky positions to the star database window.
  void AddToDatabase();
  void ToggleMarks();
  // Enter: the current star highlighted in the image, or the highlight taken away.
  void Highlight();
  // Shift+Enter: the last opened star file read again.
  void ReloadLast();
  void ChangeFont(int32_t step);
  // "Open": the file dialog, then LoadStars.
  void OpenClick();
  // "Save": the file dialog, then SaveStars.
  void SaveClick();
  // "Copy from other image": another document with stars is picked, and its stars are
  // carried onto this one's (the document's rule); a failed match says so.
  void CopyFromOtherImage();
  // A star file, photometry list or star database into the bound document's stars; an
  // error box titled "Error" (stars unchanged) when it cannot be read.
  bool LoadStars(const std::string& path);
  // The same into a given document (a drop goes to the active image, whatever the window
  // shows); the box through main when there is one.
  static bool LoadStarFileInto(TFormMain* main, TAstroDocument& doc, const std::string& path);
  // The stars to a star file (written whole or not at all); "Cannot write file to disk"
  // in a box titled "ERROR" on failure.
  bool SaveStars(const std::string& path);
  // The menu's enabled states for the current document, row and selection.
  void UpdatePopup();

  // The last star file opened (Shift+Enter reads it again).
  static inline std::string LastStarFile;
  // Test hook for the file dialogs: the chosen path ("" cancels).
  static inline std::function<std::string(bool save, const std::string& folder)> FileHook;

  // " swin=… swrows=… swcur=… swsel=… swgrid=x,y,w,h swdlg=… swfont=… swhl=… swcols=…
  // swmarks=… swsort=… swrowh=… swids=… swadu=x,y" for the state line of the real-input
  // tests: the window shown, its rows, current row, selected rows, grid viewport on the
  // screen, the Edit star dialog open, font step, the highlighted (current) star's row, the
  // columns shown, the mark flag, header sorts taken, row height, the first rows' ids and
  // the screen centre of the ADU header.
  static QString StateFields();

 protected:
  void LoadContent() override;
  void Refresh(TDocumentEvent event) override;
  // Rows, sort clicks and the highlight belong to the image that goes.
  void DocumentLeaving(TAstroDocument& doc) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildPopup();
  void ApplyFont();
  // After the stars changed here: the grid, the marks and any other view of them.
  void StarsChanged();
  void Message(int kind, const std::string& caption, const std::string& text);
  bool HandleKey(int key, Qt::KeyboardModifiers mods);
  TStarItem* CurrentStar();
  std::vector<int32_t> AllRows() const;

  TFormMain* Main_ = nullptr;
  QTableView* Grid_ = nullptr;
  TStarTableModel* Model_ = nullptr;
  QMenu* Popup_ = nullptr;
  std::vector<TStarColumn> Columns_;
  TStarSelection Selection_;
  TStarSortState Sort_;
  TStarHighlight Highlight_;
  QElapsedTimer Clock_;
  int32_t FontDelta_ = 0;
  int32_t Sorted_ = 0;  // header clicks taken, for the tests' state line
  int32_t FollowedId_ = -1;  // the current star the grid last moved to
  // Menu items whose enabled state follows the list.
  QAction* SeparationAction_ = nullptr;
  QAction* DatabaseAction_ = nullptr;
  QAction* LinkAction_ = nullptr;
  QAction* MarksAction_ = nullptr;
};

// The star database text window (Tools > "Photometry database"): one window, loaded from
// the star database file when it exists; nullptr when it is not open.
TFormText* StarDatabaseWindow(QWidget* mainWindow);
TFormText* ShowStarDatabaseWindow(QWidget* mainWindow);

// View > "Stars" through the tool registry, and Tools > "Photometry database".
void AddStarWindowCommands(TFormMain& main, TQVMaster& master);
// Dropped files in drop order: a star file opens the star window and is loaded into the
// active image's stars; any other file is opened as an image.
void OpenDroppedFiles(TFormMain& main, const std::vector<std::string>& paths);

}  // namespace orlu
