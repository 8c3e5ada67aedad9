/*
 * Each text window is a top-level plain text editor with Open, Save and Save as buttons. It
 * registers in a static list when constructed and leaves it when destroyed, which is how Windows()
 * reports those open. The document's modified flag drives both the caption and the save question:
 * LoadFile and SaveFile clear it, and QueryClose runs before an open replaces a changed text and
 * before the window closes. File dialogs, the close question and error boxes each go through a
 * static hook when one is set, otherwise through the Qt dialogs.
 */
#include "toolwindows/fText.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

#include "base/Translate.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

std::vector<TFormText*>& Open() {
  // A function-local static, so the list exists before the first window registers in it.
  static std::vector<TFormText*> windows;
  return windows;
}

constexpr const char* kTextFilter = "Text files (*.txt);;All files (*)";

}  // namespace

TFormText::TFormText(QWidget* parent, const QString& caption)
    : QWidget(parent, Qt::Window), Caption_(caption) {
  // A closed window is deleted, and its destructor then takes it out of the list.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("FormText");
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  auto* open = new QPushButton(TrQ("Open"), this);
  auto* save = new QPushButton(TrQ("Save"), this);
  auto* saveAs = new QPushButton(TrQ("Save as .."), this);
  connect(open, &QPushButton::clicked, this, [this] { OpenClick(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(saveAs, &QPushButton::clicked, this, [this] { SaveAsClick(); });
  buttons->addWidget(open);
  buttons->addWidget(save);
  buttons->addWidget(saveAs);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  Editor = new QPlainTextEdit(this);
  Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  Editor->setFont(mono);
  connect(Editor->document(), &QTextDocument::modificationChanged, this,
          [this] { UpdateCaption(); });
  layout->addWidget(Editor, 1);
  resize(600, 450);
  UpdateCaption();
  Open().push_back(this);
}

TFormText::~TFormText() {
  auto& w = Open();
  // Erase-remove drops every entry equal to this window.
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
}

// Returns a copy, so closing windows while walking the result does not disturb the walk.
std::vector<TFormText*> TFormText::Windows() { return Open(); }

bool TFormText::IsModified() const { return Editor->document()->isModified(); }

void TFormText::UpdateCaption() {
  QString c = Caption_;
  // A caption of "Text Editor" with a modified /a/notes.txt gives "Text Editor - notes.txt *".
  if (!FileName_.isEmpty()) c += " - " + QFileInfo(FileName_).fileName();
  if (IsModified()) c += " *";
  setWindowTitle(c);
}

void TFormText::Message(const QString& text) {
  if (MessageHook) {
    MessageHook(TrQ("Error"), text);
    return;
  }
  QMessageBox::critical(this, TrQ("Error"), text);
}

bool TFormText::LoadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    // On failure the editor text and the file name stay as they were.
    Message(TrQ("Cannot find file") + ":\r" + path);
    return false;
  }
  const QByteArray bytes = f.readAll();
  Editor->setPlainText(QString::fromUtf8(bytes));
  // The freshly loaded text counts as unchanged, so no save question follows until it is edited.
  Editor->document()->setModified(false);
  FileName_ = path;
  UpdateCaption();
  return true;
}

bool TFormText::SaveFile(const QString& path) {
  // QSaveFile writes beside the target and renames on commit: the old file stays whole
  // until the new one is complete.
  QSaveFile f(path);
  const QByteArray bytes = Editor->toPlainText().toUtf8();
  // The checks run in order: a failed open skips the write, and a short write skips commit, so
  // QSaveFile drops its temporary file and the target keeps its old contents.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    Message(TrQ("Cannot write file to disk"));
    return false;
  }
  // The name and the flag change only after commit, so a failed save leaves the window as it was.
  FileName_ = path;
  Editor->document()->setModified(false);
  UpdateCaption();
  return true;
}

void TFormText::OpenClick() {
  // A modified text is offered for saving first; Cancel, or a save that fails, aborts the open.
  if (IsModified() && !QueryClose()) return;
  const QString path = FileHook ? FileHook(false)
                                : QFileDialog::getOpenFileName(this, TrQ("Open"), QString(), kTextFilter);
  // An empty path is a cancelled dialog and changes nothing.
  if (!path.isEmpty()) LoadFile(path);
}

bool TFormText::SaveClick() {
  // A text that has never been saved goes through Save as.
  if (FileName_.isEmpty()) return SaveAsClick();
  return SaveFile(FileName_);
}

bool TFormText::SaveAsClick() {
  const QString path = FileHook ? FileHook(true)
                                : QFileDialog::getSaveFileName(this, TrQ("Save as .."), FileName_, kTextFilter);
  if (path.isEmpty()) return false;
  return SaveFile(path);
}

bool TFormText::QueryClose() {
  if (!IsModified()) return true;
  TTextCloseAnswer a = TTextCloseAnswer::Cancel;
  if (CloseHook) {
    a = CloseHook(*this);
  } else {
    const auto b = QMessageBox::question(this, windowTitle(), TrQ("Save changes to disk ?"),
                                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    a = b == QMessageBox::Save      ? TTextCloseAnswer::Save
        : b == QMessageBox::Discard ? TTextCloseAnswer::Discard
                                    : TTextCloseAnswer::Cancel;
  }
  if (a == TTextCloseAnswer::Cancel) return false;
  // With Save the window closes only when the save succeeds, so a cancelled Save as dialog keeps
  // it open.
  if (a == TTextCloseAnswer::Save) return SaveClick();
  // Discarded: the text may go.
  Editor->document()->setModified(false);
  return true;
}

void TFormText::closeEvent(QCloseEvent* e) {
  if (!QueryClose()) {
    // Ignoring the event keeps the window open with its text.
    e->ignore();
    return;
  }
  e->accept();
}

}  // namespace orlu
