// What the "Astrometry" and "Photometry" windows share: a modal window that fits a solution
// from one document's reference stars. OK keeps the result and marks the document modified;
// Cancel, Escape and closing put the document back as it was at opening.
#pragma once

#include <QDialog>
#include <QDoubleSpinBox>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class QHBoxLayout;
class QPushButton;

namespace orlu {

class TAstroDocument;
class TQVMaster;

// A signed value always shows its sign ("+0.50", "-0.20").
class TSignedSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  QString textFromValue(double v) const override;
};

class TFormRefFit : public QDialog {
  Q_OBJECT

 public:
  // Prepares the window for doc and runs the fit.
  virtual void OpenFor(TAstroDocument& doc) = 0;

  QPushButton* ButOk = nullptr;
  QPushButton* ButCancel = nullptr;

  // The polynomial files: their filters for saving and opening, the extension a saved name
  // gets when it has none.
  struct TFileKinds {
    const char* SaveFilter;
    const char* OpenFilter;
    const char* Suffix;
    bool OpenMany;  // several may be chosen; the first is read
  };

  // The window named name of master, made by make on first use, opened for doc and shown
  // modally.
  static void ShowModal(TQVMaster& master, TAstroDocument& doc, const char* name,
                        const std::function<TFormRefFit*()>& make);

 protected:
  TFormRefFit(TQVMaster& master, const char* name, const QString& caption,
              std::string_view helpPage);

  // A button of the bottom row that Enter does not press.
  QPushButton* MakeButton(const char* name, const char* caption);
  // The bottom row: help and more on the left, OK and Cancel (made here) on the right.
  QHBoxLayout* ButtonRow(QPushButton* help, std::initializer_list<QPushButton*> more = {});

  // The file dialog of the polynomial buttons, or hook when set; "" when cancelled. A saved
  // name without an extension gets the kinds' suffix.
  std::string ChooseFile(bool save, const std::function<std::string(bool)>& hook,
                         const TFileKinds& kinds);

  // Field colour: the window's for a live field, the buttons' for one without meaning.
  void SetEditColour(QWidget* w, bool window);

  // OK: the window's own settings kept for next time.
  virtual void KeepSettings() = 0;
  // The window closes on doc; kept when by OK. Views and star lists are refreshed after.
  virtual void Closing(TAstroDocument& doc, bool kept) = 0;

  void keyPressEvent(QKeyEvent* e) override;  // FormKeyPress
  void done(int result) override;             // FormClose

  TQVMaster& Master_;
  TAstroDocument* Doc_ = nullptr;
  bool Active_ = false;
  // Programmatic writes into fields are not edits of the user.
  bool Holding_ = false;

 private:
  void ButOkClick();
  std::string_view HelpPage_;
};

}  // namespace orlu
