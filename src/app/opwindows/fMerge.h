// The "Merge" window: this image and a second one, each through two constant operations,
// then one combination of the pair, previewed live on this image; OK keeps it as one step
// and remembers the choices for the program run.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "document/uAstroDoc.h"
#include "processing/IPMerge.h"
#include "processing/uFilMan.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace orlu {

class TQVMaster;

class TFormMerge : public QWidget, public IDocumentObserver {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr) and a second image (the other
  // one of two, else chosen); nullptr (nothing shown) without two images, when the choice
  // is cancelled, or while another live window is open.
  static TFormMerge* Open(TQVMaster& master, TAstroDocument* doc);
  // The open window, nullptr when none.
  static TFormMerge* Current();
  ~TFormMerge() override;

  TAstroDocument* Document() const { return Live_ ? Live_->Document() : nullptr; }
  TAstroDocument* Second() const { return Second_; }
  // The choices in the fields; setting them previews when realtime is on.
  TMergeSettings Settings() const;
  void SetSettings(const TMergeSettings& s);

  bool PreviewClick();
  // Keeps the result as one "Merge" step, remembers the choices and closes; false (window
  // open) when the merge fails.
  bool OkClick();
  void CancelClick();

  // ---- IDocumentObserver ----
  void DocumentChanged(TAstroDocument& doc, TDocumentEvent event) override;
  void DocumentClosing(TAstroDocument& doc) override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  TFormMerge(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second);
  TIPFilter StepOf() const;
  void OperatorChosen(int32_t i);
  void Changed();
  void Finish(bool refresh);

  TQVMaster& M_;
  TFilterContext Ctx_;
  std::unique_ptr<TLiveFilter> Live_;
  TAstroDocument* Observed_ = nullptr;
  TAstroDocument* Second_ = nullptr;
  bool Updating_ = false;
  std::array<QComboBox*, 4> Ops_{};
  std::array<QDoubleSpinBox*, 4> Values_{};
  QComboBox* Operation_ = nullptr;
  QCheckBox* Mask_ = nullptr;  // shown only when this image has a mask
  QCheckBox* Realtime_ = nullptr;
};

}  // namespace orlu
