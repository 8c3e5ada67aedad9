/*
 * Provides a base for operation tool windows. TOpWindow observes one document and can follow the
 * main window's active MDI child, rebinding when it changes; its caption reads as the window's
 * translated name plus the document title. A bind or an unbind calls the derived Reload, a caption
 * event updates the title, and any other event of the bound document calls Refresh. File dialogs
 * can be answered by FileHook instead of Qt, and messages go through the main window.
 * TOpTitleStrip paints a caption strip with a close cross for frameless windows, and QtFileFilters
 * turns "caption|patterns" strings into Qt dialog filters.
 */
#include "opwindows/fOpWindow.h"

#include <QFileDialog>

#include <algorithm>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "base/Translate.h"
#include "shell/fChild.h"
#include "shell/fMain.h"

namespace orlu {

// Example: "Images|*.png;*.jpg|All|*.*" gives "Images (*.png *.jpg)" and "All (*.*)", with the
// captions translated; a trailing caption without patterns is dropped.
QStringList QtFileFilters(std::string_view filter) {
  const QStringList parts =
      QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << QString::fromStdString(Tr(parts[i].trimmed().toStdString())) + " (" +
               patterns.trimmed() + ")";
  }
  return out;
}

TOpTitleStrip::TOpTitleStrip(QWidget* window) : QWidget(window), Window_(window) {
  // One text line plus 6 pixels, the same height that sizeHint reports.
  setFixedHeight(fontMetrics().height() + 6);
  connect(window, &QWidget::windowTitleChanged, this, [this] { update(); });
}

QSize TOpTitleStrip::sizeHint() const { return {200, fontMetrics().height() + 6}; }

// The rightmost 30 pixels over the full height.
QRect TOpTitleStrip::CloseButton() const { return QRect(width() - 30, 0, 30, height()); }

void TOpTitleStrip::paintEvent(QPaintEvent*) {
  // The colours of the tool windows' strips.
  QPainter p(this);
  const bool active = Window_->isActiveWindow();
  p.fillRect(rect(), active ? QColor(40, 70, 120) : QColor(90, 90, 96));
  p.setPen(active ? Qt::white : QColor(220, 220, 220));
  // The caption keeps 6 pixels on the left and stops short of the close button; on very narrow
  // strips the width is clamped to 0.
  const int32_t textWidth = std::max(0, width() - 44);
  p.drawText(QRect(6, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(Window_->windowTitle(), Qt::ElideRight, textWidth));
  p.setPen(QPen(Qt::white, 1.5));
  const QPoint c = CloseButton().center();
  p.drawLine(c + QPoint(-4, -4), c + QPoint(4, 4));
  p.drawLine(c + QPoint(-4, 4), c + QPoint(4, -4));
}

void TOpTitleStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A press outside the button starts the system's window move; a press on it only arms the close.
  ClosePressed_ = CloseButton().contains(e->position().toPoint());
  if (!ClosePressed_)
    if (QWindow* w = Window_->windowHandle()) w->startSystemMove();
}

void TOpTitleStrip::mouseReleaseEvent(QMouseEvent* e) {
  // Closes only when both press and release fall inside the button, so sliding off the button
  // cancels the close.
  if (ClosePressed_ && e->button() == Qt::LeftButton && CloseButton().contains(e->position().toPoint()))
    Window_->close();
  ClosePressed_ = false;
}

TOpWindow::TOpWindow(TFormMain* main, const char* ownName, bool follow)
    : QWidget(main, Qt::Tool), Main_(main), OwnName_(ownName) {
  // Closing only hides the window; the object lives on.
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (follow && main) {
    connect(main->MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
      // No active window (the main window lost the focus) keeps the binding; closing
      // documents unbind themselves.
      if (!sub) return;
      // Children that are closing are skipped so the window does not rebind to a document on its
      // way out.
      if (auto* c = qobject_cast<TFormChild*>(sub->widget()))
        if (!c->IsClosing() && &c->Document() != Doc_) Bind(&c->Document());
    });
    // The initial binding skips Reload, which is pure virtual and cannot be dispatched from the
    // base constructor; the virtual UpdateCaption below likewise runs this class's version.
    if (TFormChild* c = main->ActiveChild()) Doc_ = &c->Document();
    if (Doc_) Doc_->Attach(this);
  }
  UpdateCaption();
}

TOpWindow::~TOpWindow() {
  if (Doc_) Doc_->Detach(this);
}

// Even rebinding the same document refreshes the caption and reloads.
void TOpWindow::Bind(TAstroDocument* doc) {
  if (doc != Doc_) {
    if (Doc_) Doc_->Detach(this);
    Doc_ = doc;
    if (Doc_) Doc_->Attach(this);
  }
  UpdateCaption();
  Reload();
}

void TOpWindow::UpdateCaption() {
  QString c = QString::fromStdString(Tr(OwnName_));
  if (Doc_) c += "  -  " + QString::fromStdString(Doc_->Title());
  setWindowTitle(c);
}

void TOpWindow::DocumentChanged(TAstroDocument& doc, TDocumentEvent event) {
  if (&doc != Doc_) return;
  if (event == TDocumentEvent::Caption)
    UpdateCaption();
  else
    Refresh(event);
}

void TOpWindow::DocumentClosing(TAstroDocument& doc) {
  if (&doc != Doc_) return;
  // The document detaches its observers itself.
  Doc_ = nullptr;
  UpdateCaption();
  Reload();
}

std::string TOpWindow::AskOpenName(const std::string& caption, std::string_view filter,
                                   const std::string& folder) {
  // The hook may change this index, but the value is not used here.
  int32_t index = 1;
  if (FileHook) return FileHook(false, caption, index);
  return QFileDialog::getOpenFileName(this, QString::fromStdString(caption),
                                      QString::fromStdString(folder),
                                      QtFileFilters(filter).join(";;"))
      .toStdString();
}

std::string TOpWindow::AskSaveName(const std::string& caption, std::string_view filter,
                                   const std::string& folder, const std::string& suggested,
                                   int32_t* filterIndex) {
  int32_t index = filterIndex ? *filterIndex : 1;
  std::string name;
  if (FileHook) {
    name = FileHook(true, caption, index);
  } else {
    const QStringList filters = QtFileFilters(filter);
    // An index outside the list yields an empty selection, and Qt keeps its own default.
    QString selected = filters.value(index - 1);
    const QString start = QString::fromStdString(
        folder.empty() ? suggested : folder + "/" + suggested);
    name = QFileDialog::getSaveFileName(this, QString::fromStdString(caption), start,
                                        filters.join(";;"), &selected)
               .toStdString();
    // A selection not found in the list gives 0 here, and the clamp below turns that into 1.
    index = int32_t(filters.indexOf(selected)) + 1;
  }
  if (filterIndex) *filterIndex = index < 1 ? 1 : index;
  return name;
}

void TOpWindow::Error(const std::string& caption, const std::string& text) {
  // Without a main window the message is dropped silently.
  if (Main_) Main_->ShowMessage(TMessageKind::Error, caption, text);
}

void TOpWindow::Information(const std::string& caption, const std::string& text) {
  if (Main_) Main_->ShowMessage(TMessageKind::Information, caption, text);
}

}  // namespace orlu
