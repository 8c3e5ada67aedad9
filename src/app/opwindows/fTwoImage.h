// The frame of the live windows that combine this image with a second one ("Merge",
// "Weighted average"): the live window's lifecycle on this image, the second image watched
// too, the button row with the realtime lock, Preview, Compare, OK, Cancel and Help; a window
// only says which step its fields make and what it remembers after OK.
#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <string_view>

#include "opwindows/fLiveWindow.h"

class QCheckBox;
class QLabel;
class QLayout;

namespace orlu {

class TQVMaster;

class TTwoImageWindow : public TLiveWindow {
 public:
  ~TTwoImageWindow() override;

  TAstroDocument* Second() const { return Second_; }

  bool PreviewClick();
  // Keeps the result as one step, lets the window remember its fields and closes; false
  // (window open) when the step fails.
  bool OkClick();

  // ---- IDocumentObserver ----
  void DocumentClosing(TAstroDocument& doc) override;

 protected:
  // The window on doc and second, titled caption (untranslated); Document() stays nullptr
  // when the live filter is refused. slot is the window's "current" reference, cleared as
  // soon as the window finishes (before Qt deletes it).
  TTwoImageWindow(TQVMaster& master, TAstroDocument& doc, TAstroDocument& second,
                  const char* caption, const char* objectName, QPointer<QWidget>& slot);
  // Opens a window made by make on doc (the active image when nullptr) and a second image
  // (the other one of two, else chosen); nullptr (nothing shown) without two images, when
  // the choice is cancelled, or while another live window is open.
  static TTwoImageWindow* OpenWith(
      TQVMaster& master, TAstroDocument* doc, const char* caption,
      const std::function<TTwoImageWindow*(TAstroDocument& doc, TAstroDocument& second)>& make);

  // The step the fields describe, without its second image's title (added here).
  virtual TIPFilter StepOf() const = 0;
  // After a kept OK: the fields to start from next time.
  virtual void Remember() {}

  // An image's title cut to 17 characters, the whole title as the hint.
  QLabel* TitleLabel(const TAstroDocument& doc, const char* name);
  // "Realtime" (checked as realtime), Preview, Compare, OK, Cancel, Help (opening helpPage).
  QLayout* ButtonRow(bool realtime, std::string_view helpPage);
  // A field changed: previews when realtime is on, unless fields are being set.
  void Changed();
  bool Realtime() const;

  bool Updating_ = false;

 private:
  // Clears the "current" reference and lets the second image go.
  void Ending() override;

  std::string Caption_;
  QPointer<QWidget>& Slot_;
  TAstroDocument* Second_ = nullptr;
  QCheckBox* Realtime_ = nullptr;
};

}  // namespace orlu
