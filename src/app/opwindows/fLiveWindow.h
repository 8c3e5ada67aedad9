// The lifecycle that every window with a live preview repeats: the live filter opened on a
// document (refused while another one is open), "Compare" between the undo copy and the
// result, the end by OK (kept) or otherwise (restored), and the document closing under it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "document/uAstroDoc.h"
#include "processing/uFilMan.h"

class QHBoxLayout;
class QPushButton;

namespace orlu {

class TQVMaster;

class TLiveWindow : public QWidget, public IDocumentObserver {
  Q_OBJECT

 public:
  ~TLiveWindow() override;

  // The working document; nullptr when refused or finished.
  TAstroDocument* Document() const { return Live_ ? Live_->Document() : nullptr; }
  // Shows the undo copy until pressed again (the button follows).
  void CompareClick();
  bool Comparing() const { return Shown_ != nullptr; }
  // Gives the image back as it was and closes.
  void CancelClick();

  // ---- IDocumentObserver ----
  void DocumentChanged(TAstroDocument& doc, TDocumentEvent event) override;
  void DocumentClosing(TAstroDocument& doc) override;

 protected:
  // A tool window over the main window that deletes itself when closed.
  explicit TLiveWindow(TQVMaster& master);
  // Shows a window whose live filter began and makes it current; deletes it otherwise
  // (nullptr).
  template <class W>
  static W* ShowBegun(W* w, QPointer<W>& current) {
    if (!w->Document()) {
      delete w;
      return nullptr;
    }
    current = w;
    w->show();
    return w;
  }
  // Opens the live filter on doc; false (an error shown under caption) when it fails.
  bool BeginOn(TAstroDocument& doc, const std::string& caption);
  // Runs preview (true when the image shows the step) and refreshes the image; false with
  // the error shown under caption when it throws.
  bool ShowPreview(const std::string& caption, const std::function<bool()>& preview);
  // The checkable "Compare" button that runs CompareClick() and shows Comparing().
  QPushButton* NewCompareButton();
  // The buttons given, "Compare", a stretch, "OK" (running ok) and "Cancel".
  QHBoxLayout* CompareOkCancelRow(std::initializer_list<QWidget*> leading,
                                  const std::function<void()>& ok);
  // Puts the result back when Compare shows the undo copy.
  void EndCompare();
  // After a successful commit: the live filter has ended, the image stays as it is.
  void Committed();
  // Keeps step as one history entry, runs kept (the window's fields still there) and closes;
  // false (an error shown under caption, the window open) when that fails.
  bool CommitAndClose(TIPFilter step, const std::string& caption,
                      const std::function<void()>& kept = {});
  // Restores the image unless committed, forgets the document; the window stays.
  void Finish(bool refresh);
  // Called once when the window ends, however it ends (before it is deleted).
  virtual void Ending() {}
  void closeEvent(QCloseEvent* e) override;

  TQVMaster& M_;
  TFilterContext Ctx_;
  std::unique_ptr<TLiveFilter> Live_;

 private:
  TAstroDocument* Observed_ = nullptr;
  QPushButton* Compare_ = nullptr;
  std::unique_ptr<TAImage> Shown_;
};

}  // namespace orlu
