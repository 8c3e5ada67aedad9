/*
 * Shows the bound image's processing history as a list, with the details of the selected entry
 * below it. The buttons load or save history files, copy the history to the clipboard, write it
 * into the FITS header or delete it there, and open the macro editor. Reload rebuilds the list
 * when the base class asks or a History event arrives, and keeps the selected row while it still
 * exists. Without a bound document every button except "Define Macro" is disabled. Each change to
 * the history or header marks the document modified and refreshes its header or history views and
 * its caption.
 */
#include "opwindows/fHistory.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

#include "logic/OpWindowRules.h"
#include "base/Translate.h"
#include "opwindows/fDefMacro.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
// The key stays untranslated here; error captions pass it through Tr.
const char* const kHistoryCaption = "Processing history";

// An empty string goes back when the options throw, so the file dialog gets no folder instead of
// the exception escaping.
std::string FolderOf(TUserFolder which) {
  try {
    return Options().UserSubfolder(which).string();
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

TFormHistory::TFormHistory(TFormMain* main, std::function<TMacroServices()> services)
    : TOpWindow(main, kHistoryCaption, true), Services_(std::move(services)) {
  setObjectName("FormHistory");
  // Drawn title strip as on the other tool windows (a desktop without a window manager
  // would show no title at all).
  setWindowFlag(Qt::FramelessWindowHint);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new TOpTitleStrip(this));
  List_ = new QListWidget(this);
  List_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The Monospace hint lets Qt pick another fixed-pitch font when Courier New is missing, which
  // keeps the columns of the display lines aligned.
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  List_->setFont(mono);
  List_->setMinimumSize(520, 200);
  lay->addWidget(List_, 3);
  Details_ = new QPlainTextEdit(this);
  Details_->setReadOnly(true);
  Details_->setMaximumHeight(110);
  lay->addWidget(Details_, 1);
  // ShowDetails ignores the row argument and reads List_ and the document itself.
  connect(List_, &QListWidget::currentRowChanged, this, &TFormHistory::ShowDetails);

  auto* buttons = new QGridLayout;
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"Open", [this] { OpenClick(); }},
      {"Save", [this] { SaveClick(); }},
      {"Copy", [this] { CopyClick(); }},
      {"Save to FITS header", [this] { SaveToHeaderClick(); }},
      {"Reset FITS header", [this] { ResetHeaderClick(); }},
      {"Define Macro", [this] { DefineMacroClick(); }}};
  int i = 0;
  for (const auto& [caption, run] : actions) {
    auto* b = new QPushButton(TrQ(caption), this);
    b->setObjectName(caption);
    connect(b, &QPushButton::clicked, this, run);
    // Three buttons per row: the fifth button (i = 4) goes to row 1, column 1.
    buttons->addWidget(b, i / 3, i % 3);
    // "Define Macro" works without an image too (the pages are edited, not run).
    if (std::string_view(caption) != "Define Macro") DocButtons_.push_back(b);
    ++i;
  }
  lay->addLayout(buttons);
  // Without a frame the corner grip resizes it.
  lay->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);
  Reload();
}

// Macro_ is a QPointer, so an editor already deleted elsewhere reads as null, and deleting null
// does nothing.
TFormHistory::~TFormHistory() { delete Macro_; }

void TFormHistory::Reload() {
  // Saved before clear(), which drops the selection.
  const int keep = List_->currentRow();
  List_->clear();
  TAstroDocument* doc = Document();
  for (QPushButton* b : DocButtons_) b->setEnabled(doc != nullptr);
  if (!doc) {
    Details_->clear();
    return;
  }
  THistoryList& h = doc->Image().History;
  for (int32_t k = 0; k < h.Count(); ++k) {
    THistoryItem* item = h.Item(k);
    // Each item caches its display line, built from its index k.
    item->DisplayText = item->DisplayLine(k);
    List_->addItem(QString::fromStdString(item->DisplayText));
  }
  // Keeps the old row when it is still in range and otherwise takes the last one. With 3 entries a
  // kept row 5, or -1 when nothing was selected, becomes row 2.
  if (h.Count() > 0) List_->setCurrentRow(keep >= 0 && keep < h.Count() ? keep : h.Count() - 1);
  // Also covers an empty history, where no row is set and no signal would clear the details.
  ShowDetails();
}

void TFormHistory::Refresh(TDocumentEvent event) {
  if (event == TDocumentEvent::History) Reload();
}

void TFormHistory::ShowDetails() {
  TAstroDocument* doc = Document();
  const THistoryItem* item = doc ? doc->Image().History.Item(List_->currentRow()) : nullptr;
  Details_->setPlainText(item ? QString::fromStdString(HistoryDetails(*item)) : QString());
}

void TFormHistory::OpenClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  const std::string name =
      AskOpenName(Tr("Open"), kHistoryFileFilter, FolderOf(TUserFolder::History));
  // An empty name means the dialog was left, and nothing changes.
  if (name.empty()) return;
  std::string error;
  if (!doc->Image().History.LoadFromFile(name, error)) {
    Error(Tr(kHistoryCaption), error);
    return;
  }
  // The history is written into the header when the image is saved.
  doc->SetModified();
  doc->RefreshHistory();
  doc->RefreshCaption();
}

void TFormHistory::SaveClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  std::string name = AskSaveName(Tr("Save"), kHistoryFileFilter, FolderOf(TUserFolder::History),
                                 doc->SuggestedFileName(".his"));
  if (name.empty()) return;
  // ".his" is added only when the file name after the last '/' has no dot. "/data/m31" becomes
  // "/data/m31.his", and "/a.b/c" becomes "/a.b/c.his" because the search starts after the slash.
  // "/data/m31.v2" stays as it is.
  const size_t slash = name.rfind('/');
  if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
    name += ".his";
  std::string error;
  if (!doc->Image().History.SaveToFile(name, error)) Error(Tr(kHistoryCaption), error);
}

void TFormHistory::CopyClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  // Replaces whatever the clipboard held with the history's text form.
  QApplication::clipboard()->setText(
      QString::fromStdString(doc->Image().History.ClipboardText()));
}

void TFormHistory::SaveToHeaderClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  // Old history cards go even when the list is empty now: the header then says what the
  // list says.
  TAImage& img = doc->Image();
  img.History.WriteToHeader(img.Header);
  doc->SetModified();
  doc->RefreshHeader();
  doc->RefreshCaption();
}

void TFormHistory::ResetHeaderClick() {
  TAstroDocument* doc = Document();
  if (!doc) return;
  TAImage& img = doc->Image();
  // Without history cards the header is left alone and the document is not marked modified.
  if (!img.Header.HasHistory()) return;
  img.Header.DeleteHistory();
  doc->SetModified();
  doc->RefreshHeader();
  doc->RefreshCaption();
}

TFormDefMacro* TFormHistory::DefineMacroClick() {
  // The editor is built once and reused. Services_ is asked only at that point, and an empty
  // function gives default services.
  if (!Macro_) Macro_ = new TFormDefMacro(Main(), Services_ ? Services_() : TMacroServices());
  TAstroDocument* doc = Document();
  // Rebound on every click, so the editor follows the image bound now, or gets null without one.
  Macro_->SetHistory(doc ? &doc->Image().History : nullptr);
  Macro_->show();
  Macro_->raise();
  return Macro_;
}

}  // namespace orlu
