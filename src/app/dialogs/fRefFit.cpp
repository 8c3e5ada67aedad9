/*
 * Provides the shared base for the modal reference-fit windows. It parents each window to the main
 * window and builds the bottom button row, with OK wired to ButOkClick and Cancel to reject.
 * ChooseFile runs a file dialog whose filters come from "|"-separated name and pattern pairs.
 * done() is the single exit path: it calls the derived Closing with whether OK was used, refreshes
 * views and stars, and forgets the document. ShowModal finds the window among the main window's
 * children by object name, or makes it, then calls OpenFor and exec.
 */
#include "dialogs/fRefFit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "document/uAstroDoc.h"
#include "shell/fMain.h"

namespace orlu {

QString TSignedSpinBox::textFromValue(double v) const {
  // By the text, not the value: a negative zero already prints its "-".
  QString t = QString::fromStdString(FormatFixed(v, decimals()));
  // Example: 0.5 with two decimals prints "+0.50".
  if (!t.startsWith('-')) t.prepend('+');
  return t;
}

TFormRefFit::TFormRefFit(TQVMaster& master, const char* name, const QString& caption,
                         std::string_view helpPage)
    : QDialog(&master.Main()), Master_(master), HelpPage_(helpPage) {
  setObjectName(name);
  setWindowTitle(caption);
  setModal(true);
}

QPushButton* TFormRefFit::MakeButton(const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromStdString(Tr(caption)), this);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QHBoxLayout* TFormRefFit::ButtonRow(QPushButton* help, std::initializer_list<QPushButton*> more) {
  ButOk = MakeButton("ButOk", "OK");
  ButCancel = MakeButton("ButCancel", "Cancel");
  connect(help, &QPushButton::clicked, this, [this] { Master_.Main().ShowHelp(HelpPage_); });
  connect(ButOk, &QPushButton::clicked, this, &TFormRefFit::ButOkClick);
  connect(ButCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(help);
  for (QPushButton* b : more) row->addWidget(b);
  row->addStretch();
  row->addWidget(ButOk);
  row->addWidget(ButCancel);
  return row;
}

std::string TFormRefFit::ChooseFile(bool save, const std::function<std::string(bool)>& hook,
                                    const TFileKinds& kinds) {
  std::string path;
  if (hook) {
    path = hook(save);
  } else {
    QFileDialog dialog(this, QString::fromStdString(Tr(save ? "Save" : "Open")),
                       QString::fromStdString(Master_.Main().DialogFolder(save)));
    // Parts are taken in pairs: "Fits|*.pol|All|*.*" gives "Fits (*.pol)" and "All (*.*)". An odd
    // trailing part is ignored.
    const QStringList parts = QString(save ? kinds.SaveFilter : kinds.OpenFilter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2)
      filters << parts[i].trimmed() + " (" + parts[i + 1] + ")";
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(kinds.Suffix);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save           ? QFileDialog::AnyFile
                       : kinds.OpenMany ? QFileDialog::ExistingFiles
                                        : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // Only the first chosen file is returned, even when several may be selected. The dialog itself
    // adds the default suffix.
    return dialog.selectedFiles().front().toStdString();
  }
  // Only paths from the hook reach this point, since the dialog branch returns above. On save, a
  // hook answer of "fit" becomes "fit." followed by the suffix.
  if (save && !path.empty() && QFileInfo(QString::fromStdString(path)).suffix().isEmpty())
    path += std::string(".") + kinds.Suffix;
  return path;
}

void TFormRefFit::SetEditColour(QWidget* w, bool window) {
  QPalette p = w->palette();
  // The colour comes from this window's own palette, so the field matches the window's or the
  // buttons' background.
  p.setColor(QPalette::Base, palette().color(window ? QPalette::Base : QPalette::Button));
  w->setPalette(p);
}

void TFormRefFit::ButOkClick() {
  // The document is marked modified before the settings are kept. accept() then ends in done()
  // with Accepted.
  if (Doc_) Doc_->SetModified();
  KeepSettings();
  accept();
}

void TFormRefFit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Focus moves to Cancel before it is pressed, so a field being edited loses focus first.
    // Escape then takes the same reject path as the button.
    ButCancel->setFocus();
    ButCancel->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFormRefFit::done(int result) {
  // Active_ is already false while Closing runs.
  Active_ = false;
  if (Doc_) {
    TAstroDocument& doc = *Doc_;
    Closing(doc, result == QDialog::Accepted);
    doc.RefreshViews();
    doc.RefreshStars();
    // Clearing Doc_ makes a second done() skip Closing and the refreshes.
    Doc_ = nullptr;
  }
  QDialog::done(result);
}

void TFormRefFit::ShowModal(TQVMaster& master, TAstroDocument& doc, const char* name,
                            const std::function<TFormRefFit*()>& make) {
  auto* w = master.Main().findChild<TFormRefFit*>(name);
  // The lookup succeeds on later calls because the constructor sets the object name to name and
  // parents the window to the main window.
  if (!w) w = make();
  w->OpenFor(doc);
  w->exec();
}

}  // namespace orlu
