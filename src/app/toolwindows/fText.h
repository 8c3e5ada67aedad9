// The text windows: a plain text editor that opens and saves text files ("Text Editor").
// Saving writes a temporary file beside the target and renames it, so a failed save never
// destroys the file that was there.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QPlainTextEdit;

namespace orlu {

// Answers of the close question of a modified text.
enum class TTextCloseAnswer { Save, Discard, Cancel };

class TFormText : public QWidget {
  Q_OBJECT

 public:
  // A new window over parent (a top-level window of its own) with the caption.
  TFormText(QWidget* parent, const QString& caption);
  ~TFormText() override;

  // Reads a file as UTF-8; false (the text unchanged, the box shown) when it cannot be read.
  bool LoadFile(const QString& path);
  // Writes the text as UTF-8 through a temporary file; false (the box shown) when it could
  // not be written, the old file then untouched. On success the window takes the name.
  bool SaveFile(const QString& path);
  // "Open", "Save" (under the current name, else as "Save as") and "Save as".
  void OpenClick();
  bool SaveClick();
  bool SaveAsClick();
  // Asked when a modified text is to close; true when the window may close.
  bool QueryClose();
  QString FileName() const { return FileName_; }
  bool IsModified() const;

  QPlainTextEdit* Editor = nullptr;

  // ---- Test hooks ----
  // The file dialogs: the chosen path, empty for cancel.
  static inline std::function<QString(bool save)> FileHook;
  static inline std::function<TTextCloseAnswer(TFormText&)> CloseHook;
  static inline std::function<void(const QString& caption, const QString& text)> MessageHook;

  // The text windows now open (for the main window's close).
  static std::vector<TFormText*> Windows();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void UpdateCaption();
  void Message(const QString& text);
  QString Caption_;
  QString FileName_;
};

}  // namespace orlu
