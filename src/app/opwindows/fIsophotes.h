// "Isophotes": a live window for contour lines. "Min", "Max", "Step", "Monochrome";
// "Calculate" proposes levels from the image; "Preview" shows the lines, and with the
// realtime lock every change previews and the "Offset" slider shifts Min by a share of the
// step; "Area ..." shows instead the pixels between Min and Max with their count and sum.
// OK keeps the lines as one step. The values are remembered for the next window of the run.
#pragma once

#include <QWidget>

#include <memory>

#include "document/uAstroDoc.h"
#include "opwindows/fLiveWindow.h"
#include "processing/IPContrast.h"
#include "processing/uFilMan.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

namespace orlu {

class TQVMaster;

class TFormIsophotes : public TLiveWindow {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr); nullptr (nothing shown) without
  // a document or while another live window is open.
  static TFormIsophotes* Open(TQVMaster& master, TAstroDocument* doc);
  static TFormIsophotes* Current();
  // The values the next window starts from (those of the last window of this run).
  static TIsophoteLevels Remembered(bool* monochrome = nullptr);
  // Forgets the run's values and the 0..255 proposal (tests).
  static void ResetRemembered();
  ~TFormIsophotes() override;

  QDoubleSpinBox* Min() const { return Min_; }
  QDoubleSpinBox* Max() const { return Max_; }
  QDoubleSpinBox* StepField() const { return Step_; }
  QCheckBox* Monochrome() const { return Mono_; }
  QPushButton* Realtime() const { return Realtime_; }
  QPushButton* Area() const { return Area_; }
  QSlider* Offset() const { return Offset_; }
  QLabel* AreaText() const { return AreaText_; }
  TIPFilter Step() const;
  // Recomputes the preview (lines or area) from the undo copy; false after an error (shown).
  bool Preview();
  void CalculateClick();
  bool OkClick();

 protected:
  void Ending() override;

 private:
  TFormIsophotes(TQVMaster& master, TAstroDocument& doc);
  void Changed();
  void MinTyped();
  // The minimum shown becomes the one the offset shifts from; the offset back at 0.
  void RestartOffset();
  void OffsetMoved();
  void AreaToggled();

  QDoubleSpinBox *Min_ = nullptr, *Max_ = nullptr, *Step_ = nullptr;
  QCheckBox* Mono_ = nullptr;
  QPushButton *Realtime_ = nullptr, *Area_ = nullptr;
  QSlider* Offset_ = nullptr;
  QLabel* AreaText_ = nullptr;
  double TypedMin_ = 0;  // Min as last typed: the offset slider shifts from it
  bool Filling_ = false;
};

}  // namespace orlu
