// The "Mosaic" window: two images with a marked point each assembled into a new document
// "Mosaic", the second placed so that the points coincide, moved by one-pixel nudges,
// adjusted in contrast and brightness and faded into the first across its border; live.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "document/uAstroDoc.h"
#include "options/uQuorvane.h"
#include "processing/IPMerge.h"
#include "processing/uFilMan.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace orlu {

class TQVMaster;

class TFormMosaic : public QWidget, public IDocumentObserver {
  Q_OBJECT

 public:
  // Opens the window on doc (the active image when nullptr) and a second image, creating
  // the target document; nullptr (nothing shown) without two images or their marked points
  // ("Please select a reference point on both images."), or while a live window is open.
  static TFormMosaic* Open(TQVMaster& master, TAstroDocument* doc);
  static TFormMosaic* Current();
  ~TFormMosaic() override;

  // The target document.
  TAstroDocument* Document() const { return Live_ ? Live_->Document() : nullptr; }
  const TMosaicSettings& Settings() const { return Settings_; }
  // One nudge of B: dx, dy each −1, 0 or 1.
  void Nudge(int32_t dx, int32_t dy);

  bool PreviewClick();
  // Keeps the mosaic (a "Mosaic" history entry naming B), remembers the border widths, the
  // fade and the realtime switch, and closes.
  bool OkClick();
  // Closes without a mosaic: the target document goes too.
  void CancelClick();

  // ---- IDocumentObserver ----
  void DocumentChanged(TAstroDocument& doc, TDocumentEvent event) override;
  void DocumentClosing(TAstroDocument& doc) override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  TFormMosaic(TQVMaster& master, TAstroDocument& target, TAstroDocument& a, TAstroDocument& b,
              const TMosaicLayout& layout);
  void FieldsChanged();
  void ShowNudges();
  void Finish(bool closeTarget);

  TQVMaster& M_;
  // The options of the run with DuplicateOneOps off: the target is new, a copy of it would
  // only be a second empty document.
  TQVOptions Options_;
  TFilterContext Ctx_;
  std::unique_ptr<TLiveFilter> Live_;
  TAstroDocument* Target_ = nullptr;
  TAstroDocument* A_ = nullptr;
  TAstroDocument* B_ = nullptr;
  TMosaicLayout Layout_;
  TMosaicSettings Settings_;
  std::optional<std::array<float, 3>> Quartiles_;  // of B's main plane, at the first preview
  bool Updating_ = false;
  QLabel* DX_ = nullptr;
  QLabel* DY_ = nullptr;
  QSpinBox* Contrast_ = nullptr;
  QSpinBox* Brightness_ = nullptr;
  QCheckBox* Fade_ = nullptr;
  QSpinBox* BorderX_ = nullptr;
  QSpinBox* BorderY_ = nullptr;
  QCheckBox* Realtime_ = nullptr;
};

}  // namespace orlu
