/*
 * Connects the main window's menus, toolbar and dialogs to the open image documents. TQVMaster
 * builds every command at construction; each command's closure calls a helper object (one image,
 * all images, annotations, mask, modal commands, tools) that holds a reference back to the master.
 * The helper resolves its document (the one given, or the active image window's), and several
 * commands refuse while a live filter window is open; work runs through the processing core and
 * ends with Refresh, which updates views, caption, status and menu states. Walks over all windows
 * use Collect then Next, most recently activated first. Copy keeps the full image data in the
 * process and puts a rendered picture with a process-and-serial marker on the system clipboard, so
 * paste can tell its own copy from a foreign picture.
 */
#include "commands/QVMaster.h"
#include "shell/uDragger.h"
#include "opwindows/fFilter.h"
#include "opwindows/fWait.h"
#include "formats/LoadStatus.h"
#include "formats/uClipboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSysInfo>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "logic/ViewRender.h"
#include "annotate/uAnnotate.h"
#include "annotate/uGridMarks.h"
#include "wcs/LibAstro.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "dialogs/fAsk.h"
#include "dialogs/fAstrom.h"
#include "dialogs/fEdPixel.h"
#include "dialogs/fFindStars.h"
#include "dialogs/fFlip.h"
#include "dialogs/fPhotom.h"
#include "dialogs/fRect.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uToolbarIcons.h"
#include "opwindows/fPasteInto.h"
#include "dialogs/fPrint.h"
#include "formats/uFiles.h"
#include "formats/uMaskFile.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/IPBasic.h"
#include "processing/IPRemoveLine.h"
#include "processing/uMacro.h"
#include "toolwindows/fHisto.h"
#include "toolwindows/fText.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

// Set by the constructor to the newest master, and cleared by the destructor only while it still
// points at that master; QVMaster() returns it.
TQVMaster* gMaster = nullptr;

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// The mark of this program's own copy on the system clipboard.
constexpr const char* kOwnClipboardFormat = "application/x-orlu-copy";

// The whole rendered picture as one image (bands stacked top-down).
QImage PictureImage(const TViewPicture& pic) {
  // Qt pads each row of the picture to its bytesPerLine, which is why the copy below goes row by
  // row instead of in one block.
  QImage out(pic.Width(), pic.Height(), QImage::Format_RGB32);
  // A picture too large for memory: the clipboard then gets the data only.
  if (out.isNull()) return out;
  // Row y of band i lands on picture row BandTop(i) + y; inside a band, rows sit Width pixels
  // apart in its own buffer.
  for (int32_t i = 0; i < pic.BandCount(); ++i) {
    const TBgraBitmap& b = pic.Band(i);
    for (int32_t y = 0; y < b.Height(); ++y)
      std::memcpy(out.scanLine(pic.BandTop(i) + y), b.Pixels() + size_t(y) * size_t(b.Width()),
                  size_t(b.Width()) * 4);
  }
  return out;
}

// A picture of the system clipboard as the core's clipboard loader takes it.
TClipboardPicture ClipboardPictureOf(const QImage& picture) {
  TClipboardPicture p;
  if (picture.isNull()) return p;
  // Any input format is brought to ARGB32 so the loader sees one 4-byte layout; a failed
  // conversion returns the empty picture, as a null input does.
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull()) return p;
  p.Kind = TClipboardPicture::TKind::Pixels;
  p.Width = argb.width();
  p.Height = argb.height();
  // Stride is Qt's bytes per line and can exceed 4·Width; the bytes below are copied with that
  // padding, Height × Stride of them.
  p.Stride = argb.bytesPerLine();
  // ARGB32 is a 32-bit value per pixel: blue first in memory on a little-endian machine.
  p.Layout = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TClipboardPixels::Bgra
                                                           : TClipboardPixels::Rgba;
  p.Bytes.assign(argb.constBits(), argb.constBits() + argb.sizeInBytes());
  return p;
}

// An image from a clipboard picture through the clipboard loader (grey when every pixel
// is grey); nullptr when it cannot be made.
std::unique_ptr<TAImage> ImageFromPicture(const QImage& picture) {
  // The size is checked before anything is allocated; an exception thrown while loading also gives
  // nullptr instead of leaving the caller.
  if (picture.isNull() || !SizeAccepted(picture.width(), picture.height())) return nullptr;
  try {
    auto img = std::make_unique<TAImage>();
    LoadClipboardPicture(ClipboardPictureOf(picture), *img);
    if (!LoadSucceeded(img->Status)) return nullptr;
    img->RefreshStatistics();
    // Statistics come first, then the visualization is reset on the image's current transfer type.
    SetVisualization(*img, img->Visu.TransferType, 255, 0);
    return img;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

TQVMaster* QVMaster() { return gMaster; }

// ============================================================================ group walk

void TQVMasterGroup::Collect() {
  // Cleared first so that, until Next succeeds, Current() and CurrentWindow() give nullptr.
  Current_ = nullptr;
  CurrentWindow_ = nullptr;
  // The most recently activated window first.
  std::vector<QPointer<TFormChild>> windows;
  // The list runs from least to most recently activated, so reading it backwards puts the newest
  // first; windows already closing are left out. The walk's QPointer entries turn null when their
  // window is deleted, and the predicate passes over those too.
  const QList<QMdiSubWindow*> subs =
      M_.Main().MdiArea()->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (qsizetype i = subs.size() - 1; i >= 0; --i)
    if (auto* c = qobject_cast<TFormChild*>(subs[i]->widget()))
      if (!c->IsClosing()) windows.emplace_back(c);
  // A window closed by an earlier step of the walk is passed over.
  Walk_ = std::make_unique<TSnapshotWalk<QPointer<TFormChild>>>(
      std::move(windows), [](const QPointer<TFormChild>& c) { return c && !c->IsClosing(); });
}

// Moves to the next window still alive and not closing; false when Collect was never called or the
// walk is done, with both current pointers left nullptr.
bool TQVMasterGroup::Next() {
  Current_ = nullptr;
  CurrentWindow_ = nullptr;
  if (!Walk_ || !Walk_->Next()) return false;
  CurrentWindow_ = Walk_->Current();
  // Current_ points at the document inside that window and is valid only while the window lives.
  Current_ = &CurrentWindow_->Document();
  return true;
}

// nullptr once the window has been deleted, since it is held through a QPointer.
TFormChild* TQVMasterGroup::CurrentWindow() const { return CurrentWindow_.data(); }

// ============================================================================ the layer

TQVMaster::TQVMaster(TFormMain& main) : QObject(&main), Main_(main) {
  gMaster = this;
  // The pseudo file "Clipboard_.bmp" of the format dispatch reads the system clipboard.
  SetClipboardReader([](TClipboardPicture& p) {
    // Each read converts whatever image the clipboard holds at that moment; with no image a null
    // QImage gives an empty picture.
    p = ClipboardPictureOf(QApplication::clipboard()->image());
  });
  // The helpers must exist before BuildCommands: its closures copy the Image pointer and reach the
  // others through this.
  Image = new TQVMasterImage(*this);
  Images = new TQVMasterImages(*this);
  Annotation = new TQVMasterAnnotation(*this);
  Annotations = new TQVMasterAnnotations(*this);
  Mask = new TQVMasterMask(*this);
  LiveFilter = new TQVMasterLiveFilter(*this);
  ModalCommand = new TQVMasterModalCommand(*this);
  Tool = new TQVMasterTool(*this);
  // Parented to the main window, so Qt deletes them with it; the destructor here does not touch
  // them.
  Ask1_ = new TAsk1f(&main);
  Ask2_ = new TAsk2f(&main);
  AskMany_ = new TAskManyf(&main);
  AskStr_ = new TAskStr(&main);
  Params_ = new TAskParams(&main);
  // One report function shared by the five dialogs: their errors and warnings go to the main
  // window's ShowMessage.
  const TAskReport report = [this](bool error, const std::string& c, const std::string& t) {
    Main_.ShowMessage(error ? TMessageKind::Error : TMessageKind::Warning, c, t);
  };
  for (TAskDialog* d : std::initializer_list<TAskDialog*>{Ask1_, Ask2_, AskMany_, AskStr_, Params_})
    d->Report = report;
  // Last, because the menu closures use the helpers and dialogs created above.
  BuildCommands();
}

TQVMaster::~TQVMaster() {
  // The core's clipboard reader is a closure that calls into Qt; it is removed first so the core
  // cannot reach it during teardown.
  SetClipboardReader(nullptr);
  // Freed in the order of creation, each reference cleared.
  delete Image;
  Image = nullptr;
  delete Images;
  Images = nullptr;
  delete Annotation;
  Annotation = nullptr;
  delete Annotations;
  Annotations = nullptr;
  delete Mask;
  Mask = nullptr;
  delete LiveFilter;
  LiveFilter = nullptr;
  delete ModalCommand;
  ModalCommand = nullptr;
  delete Tool;
  Tool = nullptr;
  if (gMaster == this) gMaster = nullptr;
}

int32_t TQVMaster::ImageWindowCount() const { return int32_t(Main_.ImageWindows().size()); }

// The active child counts only when its document belongs to an image window; any other child gives
// nullptr.
TAstroDocument* TQVMaster::ActiveDocument() const {
  TFormChild* c = Main_.ActiveChild();
  return c && c->Document().ImageWindow() ? &c->Document() : nullptr;
}

// nullptr also when the active image has no world coordinate solution.
TAstroDocument* TQVMaster::ActiveCalibratedDocument() const {
  TAstroDocument* d = ActiveDocument();
  return d && d->HasWcs() ? d : nullptr;
}

// In and out: a document passed in is kept as it is, while nullptr is replaced by the active
// image's document. False means there is no document, and every caller returns at once.
bool TQVMaster::ResolveDocument(TAstroDocument*& doc) const {
  if (doc) return true;
  doc = ActiveDocument();
  return doc && doc->ImageWindow();
}

TFormChild* TQVMaster::ActiveImageWindow() const {
  TAstroDocument* d = ActiveDocument();
  return d ? WindowOf(d) : nullptr;
}

// Linear search over the image windows; nullptr for a null document or one that no window shows.
TFormChild* TQVMaster::WindowOf(const TAstroDocument* doc) const {
  if (!doc) return nullptr;
  for (TFormChild* c : Main_.ImageWindows())
    if (&c->Document() == doc) return c;
  return nullptr;
}

void TQVMaster::NotifyDocumentClosing(TAstroDocument& doc) { emit DocumentGone(&doc); }

int32_t TQVMaster::MouseMode() const { return MouseTools().MouseMode; }

// NextMouseMode derives the new mode from the old one and the request; when it gives the old mode
// back nothing happens, not even a signal.
void TQVMaster::SetMouseMode(int32_t mode) {
  const int32_t old = MouseMode();
  const int32_t next = NextMouseMode(old, mode);
  if (next == old) return;
  // Leaving annotate mode ends the editing on every image before the mode changes.
  if (old == kMouseAnnotate) Annotations->FinishEditing();
  MouseTools().MouseMode = next;
  // Entering annotate mode makes hidden annotations visible and redraws every image.
  if (next == kMouseAnnotate && !AnnotationsShown()) {
    ShowAnnotations(true);
    Images->RefreshAll();
  }
  emit MouseModeChanged(old, next);
  UpdateMenus();
}

// The run function is moved into the connection's closure, which lives as long as the action;
// needsImage hands the action to the main window's list of image actions.
QAction* TQVMaster::AddCommand(TMenuId menu, const QString& caption, std::function<void()> run,
                               bool needsImage) {
  QAction* a = Main_.Menu(menu)->addAction(caption);
  connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
  if (needsImage) Main_.AddImageAction(a);
  return a;
}

void TQVMaster::Information(const std::string& caption, const std::string& text) {
  Main_.ShowMessage(TMessageKind::Information, caption, text);
}

void TQVMaster::Error(const std::string& caption, const std::string& text) {
  Main_.ShowMessage(TMessageKind::Error, caption, text);
}

bool TQVMaster::Confirm(const std::string& caption, const std::string& text) {
  return Main_.Confirm(caption, text);
}

std::string TQVMaster::AskOpenFile(const std::string& caption, const std::string& filter) {
  // A FileHook, when set, answers instead of the dialog.
  if (FileHook) return FileHook(caption, filter);
  // The filter comes as caption|patterns pairs with ';' between patterns: 'History and macro
  // files|*.his;*.mac|All files|*' becomes 'History and macro files (*.his *.mac);;All files (*)'.
  // An unpaired last part is dropped; a cancelled dialog gives an empty string.
  QStringList parts = Q(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i].trimmed() + " (" + parts[i + 1].replace(';', ' ') + ")";
  return QFileDialog::getOpenFileName(&Main_, Q(caption), QString(), filters.join(";;"))
      .toStdString();
}

// A fresh context per call: this master as host, the shared parameter dialog, the wait window as
// progress, the options and the registry override, which may be null.
TFilterContext TQVMaster::Context() {
  TFilterContext c;
  c.Host = this;
  c.Dialog = Params_;
  c.Progress = &TFormWait::Instance();
  c.Options = &Options();
  c.Registry = Registry;
  return c;
}

bool TQVMaster::Registered(int32_t code) const {
  // A null Registry means the global FilterRegistry().
  return (Registry ? *Registry : FilterRegistry()).Find(code) != nullptr;
}

// The active image first, then every other image window in the main window's order, each once;
// empty when no image is open.
std::vector<TAstroDocument*> TQVMaster::OpenDocuments() {
  std::vector<TAstroDocument*> out;
  TAstroDocument* active = ActiveDocument();
  if (active) out.push_back(active);
  for (TFormChild* c : Main_.ImageWindows())
    if (&c->Document() != active) out.push_back(&c->Document());
  return out;
}

// A ChooserHook, when set, answers instead of the dialog. The choice comes back as a title and
// indexOf takes the first equal one, so of two candidates with the same title the earlier is
// returned; cancel gives nullptr.
TAstroDocument* TQVMaster::ChooseDocument(std::string_view prompt,
                                          const std::vector<TAstroDocument*>& candidates) {
  if (candidates.empty()) return nullptr;
  if (Images->ChooserHook) return Images->ChooserHook(std::string(prompt), candidates);
  QStringList titles;
  for (TAstroDocument* d : candidates) titles << Q(d->Title());
  bool ok = false;
  const QString chosen = QInputDialog::getItem(&Main_, TrQ("Select an image"),
                                               Q(std::string(prompt)), titles, 0, false, &ok);
  if (!ok) return nullptr;
  const qsizetype i = titles.indexOf(chosen);
  return i >= 0 ? candidates[size_t(i)] : nullptr;
}

TAstroDocument* TQVMaster::AdoptDocument(std::unique_ptr<TAstroDocument> doc) {
  if (!doc) return nullptr;
  // A document that already has an image window is handed to the main window as it is; any other
  // is shown in a new window using the autozoom option. nullptr when no window results.
  TFormChild* c = doc->ImageWindow() ? Main_.AdoptDocument(std::move(doc))
                                     : Main_.ShowDocument(std::move(doc), 0, Options().File.Autozoom);
  return c ? &c->Document() : nullptr;
}

// Closes the window of a document without the save question; a document that no window shows is
// left alone.
void TQVMaster::ReleaseDocument(TAstroDocument& doc) {
  TFormChild* c = WindowOf(&doc);
  if (!c) return;
  // Nothing in it is the user's: no save question.
  doc.MarkUnmodified();
  // Marked closing before close() so that a group walk still in progress passes over it.
  c->SetClosing();
  if (QMdiSubWindow* sub = c->SubWindow()) sub->close();
  UpdateMenus();
}

void TQVMaster::ShowError(const std::string& caption, const std::string& text) {
  Error(caption, text);
}

void TQVMaster::ShowNotice(const std::string& caption, const std::string& text) {
  Information(caption, text);
}

void TQVMaster::ShowStatus(const std::string& text, int32_t milliseconds) {
  Main_.ShowStatus(text, milliseconds);
}

// Qt stacks override cursors, so each SetBusy(true) pushes one and needs its own SetBusy(false);
// BusyDepth_ keeps an extra false from popping a cursor this master never pushed.
void TQVMaster::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++BusyDepth_;
  } else if (BusyDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    --BusyDepth_;
  }
}

// Views, caption and menu states follow each change; the status line is updated only for the
// active window.
void TQVMaster::Refresh(TAstroDocument& doc) {
  doc.RefreshViews();
  if (TFormChild* c = WindowOf(&doc)) {
    c->UpdateCaption();
    if (c == Main_.ActiveChild()) c->UpdateStatus();
  }
  UpdateMenus();
}

// Enables and checks actions from the active document's state. The action pointers stay null until
// BuildCommands creates them, so each one is tested before use.
void TQVMaster::UpdateMenus() {
  TAstroDocument* doc = ActiveDocument();
  // With no image window left, a special mouse mode falls back to normal and listeners are told of
  // the change.
  if (!doc && MouseMode() != kMouseNormal && ImageWindowCount() == 0) {
    // No image left: back to the normal mouse.
    const int32_t old = MouseMode();
    MouseTools().MouseMode = kMouseNormal;
    emit MouseModeChanged(old, kMouseNormal);
  }
  if (UndoAction_) UndoAction_->setEnabled(doc && doc->CanUndo());
  // Each data format item is checked when the active image already has that format.
  for (auto& [a, code] : FormatActions_) a->setChecked(doc && HasDataFormat(doc->Image(), code));
  // Paste needs no open image, only the internal copy or a foreign clipboard picture.
  if (PasteAction_) PasteAction_->setEnabled(Image->CanPaste());
  if (AnnotateAction_) AnnotateAction_->setChecked(MouseMode() == kMouseAnnotate);
  if (HideAnnotationsAction_) HideAnnotationsAction_->setChecked(!AnnotationsShown());
  if (SimpleGridAction_) SimpleGridAction_->setChecked(SimpleGridShown());
  if (EquatorialGridAction_) {
    // Checked where the grid can be seen: on a solved image.
    const bool solved = ActiveCalibratedDocument() != nullptr;
    EquatorialGridAction_->setChecked(solved && Options().Image.GridMarker);
    EquatorialGridAction_->setEnabled(solved);
  }
  const bool annotated = doc && doc->Annotations.Count() > 0;
  for (QAction* a : {AnnCopyAction_, AnnDeleteAction_})
    if (a) a->setEnabled(annotated);
  if (SelectCoordinatesAction_) SelectCoordinatesAction_->setEnabled(doc && doc->HasWcs());
  // Choosing among images needs at least two of them.
  if (SelectImageAction_) SelectImageAction_->setEnabled(ImageWindowCount() > 1);
}

// ---------------------------------------------------------------------------- menus

void TQVMaster::BuildCommands() {
  TQVMasterImage* img = Image;
  // Captions go through Tr before they reach the menu; needsImage defaults to true.
  const auto add = [this](TMenuId m, const char* caption, std::function<void()> run,
                          bool needsImage = true) {
    return AddCommand(m, TrQ(caption), std::move(run), needsImage);
  };

  // ---- File ----
  QMenu* file = Main_.Menu(TMenuId::File);
  // value(0) gives nullptr on an empty menu, and insertAction then appends, so New comes first
  // either way.
  QAction* fileFirst = file->actions().value(0);
  QAction* newItem = new QAction(TrQ("New"), file);
  connect(newItem, &QAction::triggered, this, [img] { img->NewAsked(); });
  file->insertAction(fileFirst, newItem);
  // Added at the end, then moved in front of the main window's Close item when there is one.
  QAction* rename = add(TMenuId::File, "Rename", [img] { img->Rename(nullptr); });
  if (QAction* close = Main_.FileCloseAction()) {
    file->removeAction(rename);
    file->insertAction(close, rename);
  }
  // The object name ties this item to a toolbar entry, looked up in BuildToolbar.
  add(TMenuId::File, "Close all", [this] { Images->CloseAll(false); })->setObjectName("Closeall1");
  // ---- print (a key, no menu item) ----
  QAction* print = new QAction(TrQ("Print"), &Main_);
  print->setShortcut(QKeySequence::Print);
  connect(print, &QAction::triggered, this, [this] { PrintDocument(*this, nullptr); });
  // Added to the main window rather than a menu, so the Print shortcut works with no menu item.
  Main_.addAction(print);
  // ---- end print ----
  add(TMenuId::File, "Close all and save", [this] { Images->CloseAll(true); });

  // ---- Edit ----
  UndoAction_ = add(TMenuId::Edit, "Undo/Redo", [img] { img->UndoRedo(nullptr); });
  UndoAction_->setShortcut(QKeySequence::Undo);
  UndoAction_->setObjectName("Undo1");
  add(TMenuId::Edit, "Undo list", [img] { img->UndoList(nullptr); });
  Main_.Menu(TMenuId::Edit)->addSeparator();
  QAction* copy = add(TMenuId::Edit, "Copy", [img] { img->Copy(nullptr); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setObjectName("Copy1");
  // Not an image action: pasting as a new image works with no image open.
  PasteAction_ = add(TMenuId::Edit, "Paste as new image", [img] { img->PasteAsNew(); }, false);
  PasteAction_->setShortcut(QKeySequence::Paste);
  PasteAction_->setObjectName("PasteAsNew1");
  QMenu* pasteInto = Main_.Menu(TMenuId::Edit)->addMenu(TrQ("Paste into"));
  // ---- paste into image window ----
  QAction* pasteImage = pasteInto->addAction(TrQ("Image"));
  connect(pasteImage, &QAction::triggered, this, [this] { TFormPasteInto::Open(*this, nullptr); });
  // ---- end paste into image window ----
  QAction* pasteSel = pasteInto->addAction(TrQ("Selection"));
  connect(pasteSel, &QAction::triggered, this, [img] { img->PasteIntoSelection(nullptr); });
  // The submenu as a whole is registered as an image action, not its two items one by one.
  Main_.AddImageAction(pasteInto->menuAction());
  add(TMenuId::Edit, "Empty clipboard", [img] { img->EmptyClipboard(); }, false);
  Main_.Menu(TMenuId::Edit)->addSeparator();
  // ---- Select ----
  QMenu* select = Main_.Menu(TMenuId::Edit)->addMenu(TrQ("Select"));
  Main_.AddImageAction(select->menuAction());
  // The Select items are connected directly instead of through add, so only the submenu is
  // registered as an image action.
  connect(select->addAction(TrQ("Point")), &QAction::triggered, this,
          [this] { ModalCommand->SelectPoint(nullptr); });
  connect(select->addAction(TrQ("Rectangle")), &QAction::triggered, this,
          [this] { ModalCommand->SelectRectangle(nullptr); });
  SelectCoordinatesAction_ = select->addAction(TrQ("Coordinates"));
  connect(SelectCoordinatesAction_, &QAction::triggered, this,
          [this] { ModalCommand->SelectCoordinates(nullptr); });
  SelectImageAction_ = select->addAction(TrQ("Image"));
  connect(SelectImageAction_, &QAction::triggered, this, [this] { Images->SelectImage(); });
  // Coordinates and Image depend on the active image and the window count, so the states are read
  // again as the menu opens.
  connect(select, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
  // ---- end Select ----
  add(TMenuId::Edit, "Deselect all", [this] { Images->DeselectAll(); });
  add(TMenuId::Edit, "Edit pixels", [this] { ModalCommand->EditPixels(nullptr); });
  add(TMenuId::Edit, "Options", [this] { Main_.ShowOptions(false); }, false);
  add(TMenuId::Edit, "RAW images", [this] { Main_.ShowOptions(true); }, false);
  QMenu* mask = Main_.Menu(TMenuId::Edit)->addMenu(TrQ("Mask"));
  connect(mask->addAction(TrQ("Reset")), &QAction::triggered, this,
          [this] { Mask->Reset(nullptr); });
  connect(mask->addAction(TrQ("Load ...")), &QAction::triggered, this,
          [this] { Mask->LoadAsked(nullptr); });
  Main_.AddImageAction(mask->menuAction());

  // ---- View ----
  QMenu* ann = Main_.Menu(TMenuId::View)->addMenu(TrQ("Annotations"));
  AnnotateAction_ = ann->addAction(TrQ("Annotations"));
  AnnotateAction_->setCheckable(true);
  AnnotateAction_->setObjectName("AnnCreate1");
  // Its check mark mirrors the annotate mouse mode, set in UpdateMenus.
  connect(AnnotateAction_, &QAction::triggered, this, [this] { SetMouseMode(kMouseAnnotate); });
  HideAnnotationsAction_ = ann->addAction(TrQ("Hide annotations"));
  HideAnnotationsAction_->setCheckable(true);
  HideAnnotationsAction_->setObjectName("AnnHideAll1");
  connect(HideAnnotationsAction_, &QAction::triggered, this, [this] { Annotations->ToggleShown(); });
  AnnCopyAction_ = ann->addAction(TrQ("Copy all"));
  connect(AnnCopyAction_, &QAction::triggered, this, [this] { Annotation->CopyAll(nullptr); });
  AnnDeleteAction_ = ann->addAction(TrQ("Delete all"));
  connect(AnnDeleteAction_, &QAction::triggered, this, [this] { Annotation->DeleteAll(nullptr); });
  // Annotations come and go without a menu update: counted as the menu opens.
  connect(ann, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
  QAction* black = add(TMenuId::View, "Black border", [this] { Images->ToggleBlackBorder(); }, false);
  black->setCheckable(true);
  // The first check mark comes from the saved option; each click flips the option in
  // ToggleBlackBorder.
  black->setChecked(Options().Misc.BlackBorder);
  // ---- grids ----
  SimpleGridAction_ = add(TMenuId::View, "Grid, simple", [this] { Images->ToggleSimpleGrid(); });
  SimpleGridAction_->setCheckable(true);
  // Ctrl held at the click is the Ctrl form (the second grid state).
  EquatorialGridAction_ = add(TMenuId::View, "Grid, equatorial", [this] {
    Images->ToggleEquatorialGrid(QApplication::keyboardModifiers() & Qt::ControlModifier);
  });
  EquatorialGridAction_->setCheckable(true);
  // ---- end grids ----

  // ---- Image ----
  QMenu* image = Main_.Menu(TMenuId::Image);
  add(TMenuId::Image, "Duplicate", [this] {
    // Busy cursor around the duplication; SetBusy(false) follows whether or not a window results.
    if (TAstroDocument* d = ActiveDocument()) {
      SetBusy(true);
      AdoptDocument(d->Duplicate());
      SetBusy(false);
    }
  })->setObjectName("Duplicate1");
  QMenu* format = image->addMenu(TrQ("Data format"));
  Main_.AddImageAction(format->menuAction());
  for (auto [caption, code] :
       {std::pair{"Integer", ocFormatInteger}, std::pair{"Floating point", ocFormatFloat},
        std::pair{"Grayscale", ocFormatGrayscale}, std::pair{"Color", ocFormatColor}}) {
    QAction* a = format->addAction(TrQ(caption));
    a->setCheckable(true);
    // The code is copied into c for the closure; FormatActions_ keeps each action with its code so
    // UpdateMenus can check it.
    const TOpCode c = code;
    connect(a, &QAction::triggered, this, [img, c] { img->DataFormat(nullptr, c); });
    FormatActions_.emplace_back(a, c);
  }
  image->addSeparator();
  // Geometry: an item only for an operation this build has.
  if (Registered(ocFlipVertical))
    add(TMenuId::Image, "Flip vertical", [img] { img->RunFilter(nullptr, ocFlipVertical); })
        ->setObjectName("FlipVertical1");
  if (Registered(ocFlipHorizontal))
    add(TMenuId::Image, "Flip horizontal", [img] { img->RunFilter(nullptr, ocFlipHorizontal); })
        ->setObjectName("FlipHorizontal1");
  // ---- "Flip ..." ----
  if (Registered(ocFlip)) AddFlipCommand(*this);
  // ----
  if (Registered(ocRotate)) {
    // The angle becomes parameter 1 of the rotate step: +90 for left, −90 for right.
    add(TMenuId::Image, "90° left", [img] { img->Rotate(nullptr, 90); })->setObjectName("LeftRot1");
    add(TMenuId::Image, "90° right", [img] { img->Rotate(nullptr, -90); })->setObjectName("RightRot1");
    add(TMenuId::Image, "180°", [img] { img->Rotate(nullptr, 180); });
    add(TMenuId::Image, "Angle", [img] { img->RotateAsked(nullptr); });
  }
  if (Registered(ocResize)) add(TMenuId::Image, "Resize", [img] { img->Resize(nullptr); });
  if (Registered(ocBinning)) {
    QMenu* bin = image->addMenu(TrQ("Binning"));
    Main_.AddImageAction(bin->menuAction());
    // Factor 0 is the 'Pixel ...' item, which asks for the parameters; Binning treats any factor
    // of 0 or less that way.
    for (auto [caption, factor] : {std::pair{"Pixel 1.5 x 1.5", 1}, std::pair{"Pixel 2 x 2", 2},
                                   std::pair{"Pixel 3 x 3", 3}, std::pair{"Pixel ...", 0}}) {
      const int32_t f = factor;
      connect(bin->addAction(TrQ(caption)), &QAction::triggered, this,
              [img, f] { img->Binning(nullptr, f); });
    }
  }
  if (Registered(ocCrop)) add(TMenuId::Image, "Crop", [img] { img->Crop(nullptr); });
  if (Registered(ocBorder)) add(TMenuId::Image, "Border", [img] { img->Border(nullptr); });
  add(TMenuId::Image, "Remove line", [img] { img->RemoveLine(nullptr); });
  image->addSeparator();
  if (Registered(ocHistogramStretch))
    add(TMenuId::Image, "Normalization", [img] { img->Normalization(nullptr, 0); });
  add(TMenuId::Image, "Delete astrometry", [img] { img->DeleteAstrometry(nullptr); });
  add(TMenuId::Image, "Delete photometry", [img] { img->DeletePhotometry(nullptr); });
  add(TMenuId::Image, "Header comment", [img] { img->HeaderComment(nullptr); });

  // ---- Processing: every other registered operation, by its code ----
  BuildOperationMenu(Main_.Menu(TMenuId::Processing));
  Main_.Menu(TMenuId::Processing)->addSeparator();
  // The eight macro pages, read when the menu opens (the macro window may have changed them).
  QMenu* macros = Main_.Menu(TMenuId::Processing)->addMenu(TrQ("Macro"));
  Main_.AddImageAction(macros->menuAction());
  // Rebuilt at every opening from the saved book. Pages 1 to kPages each get an item, disabled
  // when the page has no steps; the steps are copied into the closure, so an item runs what was
  // read even after the book is gone.
  connect(macros, &QMenu::aboutToShow, this, [this, macros, img] {
    macros->clear();
    const TMacroBook book = LoadMacroBook(Options(), Options().ConfigFolder);
    for (int32_t k = 1; k <= TMacroBook::kPages; ++k) {
      const TMacroPage& page = book.Page(k);
      QAction* a = macros->addAction(Q(page.Name));
      a->setEnabled(!page.Steps.empty());
      std::vector<TIPFilter> steps = page.Steps;
      connect(a, &QAction::triggered, this, [img, steps] { img->RunSteps(nullptr, steps); });
    }
  });
  add(TMenuId::Processing, "Apply history or macro file ...", [this, img] {
    // The document is resolved before the file dialog, so no file is asked for when no image is
    // open.
    TAstroDocument* d = nullptr;
    if (!ResolveDocument(d)) return;
    const std::string path = AskOpenFile(
        Tr("Open"), "History and macro files|*.his;*.mac|All files|*");
    // An empty path means the dialog was cancelled.
    if (!path.empty()) img->ApplyStepsFile(d, path);
  });

  // ---- Window ----
  Main_.AddWindowCommand(TrQ("Minimize All"), [this] { Images->SetAllWindowStates(Qt::WindowMinimized); });
  Main_.AddWindowCommand(TrQ("Maximize All"), [this] { Images->SetAllWindowStates(Qt::WindowMaximized); });
  Main_.AddWindowCommand(TrQ("Tile vertical"), [this] { Images->Tile(true); });
  Main_.AddWindowCommand(TrQ("Arrange icons"), [this] { Images->ArrangeIcons(); });
  Main_.AddWindowCommand(TrQ("Select image"), [this] { Images->SelectImage(); });
  // ---- text windows ----
  add(TMenuId::Tools, "Text Editor", [this] {
    // Parented to the main window and shown without a modal loop.
    auto* w = new TFormText(&Main_, TrQ("Text Editor"));
    w->show();
  }, false);
  // ---- end text windows ----
  // ---- stars: "Find stars ...", "Clear stars" ----
  AddStarCommands(*this);
  // ---- end stars ----
  // ---- astrometry ----
  AddAstrometryCommand(*this);
  // ---- end astrometry ----
  // ---- photometry ----
  AddPhotometryCommand(*this);
  // ---- end photometry ----
  BuildToolbar();
}

void TQVMaster::BuildToolbar() {
  // Copies of menu items in a fixed order, found by their object names (captions change
  // with the language, and popups of other windows share some of them). Items this build
  // lacks are left out.
  QToolBar* tb = Main_.ToolBar();
  if (!tb) return;
  tb->clear();
  // Items with a null name mark separators. A mark arms a separator only when something is already
  // on the bar, and the separator is added only before the next item found, so neither end gets
  // one and a run of marks gives one. Example: mark, Copy1, mark, mark, Undo1 gives Copy1,
  // separator, Undo1.
  bool pendingSeparator = false;
  for (const TToolbarItem& item : ToolbarItems()) {
    if (!item.Name) {
      pendingSeparator = !tb->actions().isEmpty();
      continue;
    }
    QAction* a = Main_.menuBar()->findChild<QAction*>(item.Name);
    if (!a) continue;
    if (pendingSeparator) tb->addSeparator();
    pendingSeparator = false;
    a->setIcon(ToolbarIcon(item.Name));
    // The tooltip is the translated Hint when given, else the item's caption, with the '&'
    // mnemonic markers removed.
    QString hint = item.Hint ? TrQ(item.Hint) : a->text();
    hint.remove('&');
    a->setToolTip(hint);
    tb->addAction(a);
  }
}

void TQVMaster::BuildOperationMenu(QMenu* menu) {
  const TFilterRegistry& reg = Registry ? *Registry : FilterRegistry();
  for (int32_t code : reg.Codes()) {
    // Dedicated operations have their own items elsewhere, and an operation without a name gets
    // none.
    if (reg.Find(code)->Dedicated) continue;
    const std::string name(OperationName(code));
    if (name.empty()) continue;
    // The group's submenu when the main window has one for it, else the menu passed in.
    QMenu* group = Main_.ProcessingGroupMenu(reg.Find(code)->MenuGroup);
    QAction* a = (group ? group : menu)->addAction(Q(Tr(name)));
    // The operation code is stored as the action's data.
    a->setData(code);
    // Operations that change values in place with numeric fields preview in a window;
    // the others ask and run once.
    if (PreviewsLive(*reg.Find(code)))
      connect(a, &QAction::triggered, this, [this, code] { TFormFilter::Open(*this, nullptr, code); });
    else
      connect(a, &QAction::triggered, this, [this, code] { Image->RunFilter(nullptr, code); });
    Main_.AddImageAction(a);
  }
  // A group this build has nothing for is not shown.
  for (int32_t g = 1; g < kMenuGroupCount; ++g)
    if (QMenu* group = Main_.ProcessingGroupMenu(TMenuGroup(g)))
      group->menuAction()->setVisible(!group->isEmpty());
}

// ============================================================================ one image

void TQVMasterImage::UndoRedo(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  // Undo is refused with a beep while a live filter window holds its own snapshot.
  if (M_.LiveFilterOpen()) {
    QApplication::beep();
    return;
  }
  if (!doc->CanUndo()) return;
  // AfterUndo is given the size from before the step.
  const int32_t w = doc->Width(), h = doc->Height();
  // History count before the step: when it grows, the step was a redo and its last item is named
  // in the status line; after an undo the text stays empty.
  const int32_t before = doc->Image().History.Count();
  doc->UndoRedo();
  doc->AfterUndo(w, h);
  M_.Refresh(*doc);
  // A redo names the step that came back.
  std::string text;
  const THistoryList& hist = doc->Image().History;
  if (hist.Count() > before)
    if (const THistoryItem* last = hist.Item(hist.Count() - 1)) text = UndoStepText(*last);
  M_.Main().ShowStatus(text, 2, 200, true);
}

void TQVMasterImage::UndoList(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  if (M_.LiveFilterOpen()) {
    QApplication::beep();
    return;
  }
  // The notice about single-level undo is shown once per helper, the first time the list opens
  // with fewer than two levels.
  if (UndoLevels(Options()) < 2 && !UndoNoticeShown_) {
    UndoNoticeShown_ = true;
    M_.Information(Tr("Undo levels"), Tr("Multi-level undo is not enabled, see Options."));
  }
  const std::vector<std::string> lines = UndoLevelNames(*doc);
  if (lines.empty()) return;
  int32_t level = 0;
  if (UndoListHook) {
    level = UndoListHook(lines);
  } else {
    QStringList items;
    for (const std::string& l : lines) items << Q(l);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(&M_.Main(), TrQ("Undo"), TrQ("Undo"), items, 0,
                                                 false, &ok);
    // Levels are 1-based line numbers: choosing the third line gives level 3, and cancel gives 0,
    // which the range check rejects.
    level = ok ? int32_t(items.indexOf(chosen)) + 1 : 0;
  }
  // Levels past the list or past 1000 are ignored.
  if (level < 1 || level > std::min<int32_t>(int32_t(lines.size()), 1000)) return;
  const int32_t w = doc->Width(), h = doc->Height();
  doc->UndoToLevel(level);
  doc->AfterUndo(w, h);
  M_.Refresh(*doc);
}

void TQVMasterImage::DataFormat(TAstroDocument* doc, TOpCode code) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  // Already in that format, the step would do nothing; UpdateMenus puts back the check mark that
  // the click just toggled off.
  if (HasDataFormat(doc->Image(), code)) {
    M_.UpdateMenus();
    return;
  }
  TIPFilter step(code);
  RunCommand(*doc, step);
}

TFilterStatus TQVMasterImage::RunFilter(TAstroDocument* doc, int32_t code) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return TFilterStatus::Refused;
  const TFilterResult r = RunFilterCommand(doc, code, M_.Context());
  // The document named by the result is refreshed, and it need not be doc.
  if (r.Status == TFilterStatus::Done && r.Document) M_.Refresh(*r.Document);
  return r.Status;
}

TFilterStatus TQVMasterImage::RunCommand(TAstroDocument& doc, TIPFilter& step) {
  const TFilterResult r = RunCommandStep(doc, step, M_.Context());
  if (r.Status == TFilterStatus::Done && r.Document) M_.Refresh(*r.Document);
  return r.Status;
}

TFilterStatus TQVMasterImage::RunAsked(TAstroDocument& doc, int32_t code) {
  TIPFilter step(code);
  // AskParameters returning true means the dialog was cancelled, and nothing runs.
  if (step.AskParameters(&doc, M_.Context())) return TFilterStatus::Cancelled;
  return RunCommand(doc, step);
}

void TQVMasterImage::Rotate(TAstroDocument* doc, double angle) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocRotate)) return;
  TIPFilter step(ocRotate);
  step.SetParam(1, angle);
  RunCommand(*doc, step);
}

void TQVMasterImage::RotateAsked(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocRotate)) return;
  RunAsked(*doc, ocRotate);
}

// Factor 0 or less opens the parameter dialog; 1, 2 and 3 come from the menu, 1 being the 1.5 ×
// 1.5 item.
void TQVMasterImage::Binning(TAstroDocument* doc, int32_t factor) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocBinning)) return;
  if (factor <= 0) {
    RunAsked(*doc, ocBinning);
    return;
  }
  // The fixed factors of the menu never average.
  TIPFilter step(ocBinning);
  step.SetParam(1, factor);
  step.SetParam(2, 0);
  RunCommand(*doc, step);
}

void TQVMasterImage::Resize(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocResize)) return;
  RunAsked(*doc, ocResize);
}

void TQVMasterImage::Crop(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocCrop)) return;
  // With Ctrl held the rectangle selection is skipped in favour of the mask; without mask storage
  // Crop then shows the notice.
  const bool ctrl = QApplication::keyboardModifiers() & Qt::ControlModifier;
  TPixelRect r;
  const TAMask& mask = *doc->Image().Mask;
  // Kind 1 is the rectangle selection, whose bounds are cropped to.
  if (doc->SelectionKind() == 1 && !ctrl) {
    r = doc->SelectionBounds();
  } else if (mask.HasStorage()) {
    r = doc->SelectionOrMaskBounds();
  } else {
    M_.Information(Tr("Crop"), Tr("A selection is required for this operation"));
    return;
  }
  TIPFilter step(ocCrop);
  // Parameters go in the order left, bottom, right, top.
  step.SetParam(1, r.Left);
  step.SetParam(2, r.Bottom);
  step.SetParam(3, r.Right);
  step.SetParam(4, r.Top);
  RunCommand(*doc, step);
}

void TQVMasterImage::CropIntoNew(TAstroDocument* doc, const TPixelRect& rect) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocCrop)) return;
  TIPFilter step(ocCrop);
  step.SetParam(1, rect.Left);
  step.SetParam(2, rect.Bottom);
  step.SetParam(3, rect.Right);
  step.SetParam(4, rect.Top);
  // As Crop, but with the caller's rectangle and a fourth argument true given to the step runner.
  const TFilterResult r = RunCommandStep(*doc, step, M_.Context(), true);
  if (r.Status == TFilterStatus::Done && r.Document) M_.Refresh(*r.Document);
}

void TQVMasterImage::Border(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocBorder)) return;
  RunAsked(*doc, ocBorder);
}

void TQVMasterImage::RemoveLine(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  // Kind 2 is the two-point selection that the message asks for.
  if (doc->SelectionKind() != 2) {
    M_.Information(Tr("Remove line"), Tr("Please select two points."));
    return;
  }
  const TPoint32 a = doc->SelectionLine()[0], b = doc->SelectionLine()[1];
  // Busy from the snapshot to the end; each exit below releases it, the failing snapshot included.
  M_.SetBusy(true);
  try {
    // RemoveLine is given the snapshot (UndoImage) together with the live image, so the snapshot
    // has to exist before it runs.
    doc->TakeSnapshot();
  } catch (const std::exception& e) {
    M_.SetBusy(false);
    M_.Error(Tr("Error"), e.what());
    return;
  }
  if (!orlu::RemoveLine(doc->UndoImage(), doc->Image(), a.X, a.Y, b.X, b.Y)) {
    // Nothing was written: the snapshot goes again.
    doc->RestoreAndFree();
    M_.SetBusy(false);
    return;
  }
  char text[64];
  // The history text is the two points, e.g. '10 20 300 40' for (10, 20) and (300, 40), recorded
  // under kind 17.
  std::snprintf(text, sizeof text, "%d %d %d %d", int(a.X), int(a.Y), int(b.X), int(b.Y));
  doc->Image().History.AddKind(17, false, text);
  doc->AfterChange();
  M_.Refresh(*doc);
  M_.SetBusy(false);
}

void TQVMasterImage::Normalization(TAstroDocument* doc, double value) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || !M_.Registered(ocHistogramStretch))
    return;
  TIPFilter step(ocHistogramStretch);
  // A positive value is used as it is; zero or less opens the dialog.
  if (value > 0) {
    step.SetParam(1, value);
  } else {
    if (step.AskParameters(doc, M_.Context())) return;
    // The next stretch proposes the value given now.
    Options().Filter.Normalization = step.GetParam(1);
  }
  RunCommand(*doc, step);
}

void TQVMasterImage::DeleteAstrometry(TAstroDocument* doc) { DeleteCalibration(doc, true); }

void TQVMasterImage::DeletePhotometry(TAstroDocument* doc) { DeleteCalibration(doc, false); }

void TQVMasterImage::DeleteCalibration(TAstroDocument* doc, bool astrometry) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  // Each kind is checked on its own: astrometry needs a WCS, photometry a polynomial.
  if (astrometry ? !doc->HasWcs() : !doc->HasPoly()) {
    M_.Information(Tr(astrometry ? "Astrometry" : "Photometry"), Tr("The image is not calibrated"));
    return;
  }
  try {
    // The snapshot comes first so the deletion can be undone; a failed snapshot stops before
    // anything is deleted.
    doc->TakeSnapshot();
  } catch (const std::exception& e) {
    M_.Error(Tr("Error"), e.what());
    return;
  }
  // Exactly one of the two flags is true, so the other calibration is kept.
  doc->Image().DeleteWcs(astrometry, !astrometry);
  doc->Image().History.AddKind(astrometry ? 25 : 26, false, kVoidText);
  doc->AfterChange();
  M_.Refresh(*doc);
}

void TQVMasterImage::HeaderComment(TAstroDocument* doc) {
  // The live window's Cancel copies its snapshot back, header and all: the card would go.
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  TAskStr& ask = M_.AskStr();
  ask.Setup(Tr("Comment") + " ?", "", false);
  if (!ask.Execute()) return;
  // A comment made only of blanks is dropped after trimming.
  const std::string text = Trim(ask.Text());
  if (text.empty()) return;
  doc->Image().Header.AddComment(text);
  doc->SetModified();
  // The header view is refreshed together with the image views.
  doc->RefreshHeader();
  M_.Refresh(*doc);
}

void TQVMasterImage::ApplyStepsFile(TAstroDocument* doc, const std::string& path) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  std::vector<TIPFilter> steps;
  std::string error;
  int32_t dropped = 0;
  // A file that cannot be read shows its error and runs nothing.
  if (!LoadStepsFile(path, steps, dropped, error)) {
    M_.Error(Tr("Error"), error);
    return;
  }
  RunSteps(doc, std::move(steps));
}

void TQVMasterImage::RunSteps(TAstroDocument* doc, std::vector<TIPFilter> steps) {
  // An empty step list does nothing.
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || steps.empty()) return;
  const TFilterResult r = orlu::RunSteps(*doc, steps, M_.Context());
  // A cancelled run shows its message when it has one; only a completed run refreshes the image.
  if (r.Status == TFilterStatus::Cancelled && !r.Message.empty())
    M_.Information(Tr("Macro"), r.Message);
  if (r.Status == TFilterStatus::Done) M_.Refresh(*doc);
}

// ---------------------------------------------------------------------------- clipboard

void TQVMasterImage::Copy(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  // The selection rectangle, or the mask's bounds; the data of that rectangle is copied in full,
  // not the picture of it.
  const TPixelRect r = doc->SelectionOrMaskBounds();
  std::unique_ptr<TAImage> part = CopyImageRect(doc->Image(), r);
  if (!part) {
    M_.Error(Tr("Error"), kOutOfMemoryText);
    return;
  }
  // The picture of the same area through the current visualization.
  std::vector<int32_t> cols, rows;
  for (int32_t x = r.Left; x <= r.Right; ++x) cols.push_back(x);
  // Rows run from Top down to Bottom, so the picture starts with the image's top row. Example:
  // Left 10, Right 12, Top 5, Bottom 3 gives columns 10, 11, 12 and rows 5, 4, 3.
  for (int32_t y = r.Top; y >= r.Bottom; --y) rows.push_back(y);
  TViewRenderer renderer;
  TViewPicture pic;
  QImage picture;
  // A failed render or a picture too large leaves picture null; the clipboard then carries only
  // the marker, and the data stays in the internal copy.
  if (renderer.Render(doc->Image(), cols, rows, pic)) picture = PictureImage(pic);
  Clipboard_.Set(std::move(part));
  auto* mime = new QMimeData;
  if (!picture.isNull()) mime->setImageData(picture);
  // The marker is 'pid:serial', new for every copy, so ForeignClipboardImage can compare it with
  // the latest one.
  ++ClipboardSerial_;
  mime->setData(kOwnClipboardFormat,
                QByteArray::number(qint64(::getpid())) + ":" + QByteArray::number(ClipboardSerial_));
  // The clipboard takes ownership of mime.
  QApplication::clipboard()->setMimeData(mime);
  M_.Main().ShowStatus(Tr("Copy to the clipboard"), 1, 0, true);
  M_.UpdateMenus();
}

// A clipboard picture counts as foreign unless it carries this process's latest marker: one from
// another program, from another process of this program, or put there after the last copy.
bool TQVMasterImage::ForeignClipboardImage() const {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime || !mime->hasImage()) return false;
  const QByteArray own =
      QByteArray::number(qint64(::getpid())) + ":" + QByteArray::number(ClipboardSerial_);
  // With no picture on the clipboard the answer is false, so paste falls back to the internal
  // copy.
  return !(mime->hasFormat(kOwnClipboardFormat) && mime->data(kOwnClipboardFormat) == own);
}

bool TQVMasterImage::CanPaste() const { return !Clipboard_.Empty() || ForeignClipboardImage(); }

TAstroDocument* TQVMasterImage::PasteAsNew() {
  std::unique_ptr<TAImage> image;
  std::string name;
  // A foreign picture takes precedence; when it cannot become an image, nothing is pasted even if
  // an internal copy exists.
  if (ForeignClipboardImage()) {
    image = ImageFromPicture(qvariant_cast<QImage>(QApplication::clipboard()->mimeData()->imageData()));
    name = std::string(kClipboardPath);
  } else if (const TAImage* src = Clipboard_.Image()) {
    try {
      // The internal copy is duplicated, so it stays for later pastes; an allocation failure gives
      // nothing.
      image = src->NewLike(true, true);
    } catch (const std::exception&) {
      image.reset();
    }
  }
  if (!image) return nullptr;
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::FromImage(std::move(image));
  // A foreign picture is named after the clipboard path, while an internal copy gets a generated
  // name.
  if (name.empty())
    doc->MakeName(0);
  else
    doc->SetFileName(name);
  doc->SetModified();
  TFormChild* c = M_.Main().ShowDocument(std::move(doc), 0, Options().File.Autozoom);
  M_.UpdateMenus();
  return c ? &c->Document() : nullptr;
}

void TQVMasterImage::PasteIntoSelection(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  TPixelRect r;
  // Rectangle selection first, then mask bounds; with neither, r keeps its initial value and the
  // notice depends on IsEmpty.
  if (doc->SelectionKind() == 1)
    r = doc->SelectionBounds();
  else if (doc->Image().Mask->HasStorage())
    r = doc->SelectionOrMaskBounds();
  if (r.IsEmpty()) {
    M_.Information(Tr("Paste"), Tr("A selection is required for this operation"));
    return;
  }
  PasteInto(doc, r);
}

// ---- paste into image window ----
std::unique_ptr<TAImage> TQVMasterImage::PasteSourceCopy() const {
  // Same choice as PasteAsNew, foreign picture first; the caller always gets its own copy, so
  // pasting leaves the source untouched.
  if (ForeignClipboardImage())
    return ImageFromPicture(
        qvariant_cast<QImage>(QApplication::clipboard()->mimeData()->imageData()));
  const TAImage* src = Clipboard_.Image();
  if (!src) return nullptr;
  try {
    return src->NewLike(true, true);
  } catch (const std::exception&) {
    return nullptr;
  }
}
// ---- end paste into image window ----

void TQVMasterImage::PasteInto(TAstroDocument* doc, const TPixelRect& r) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen() || r.IsEmpty()) return;
  // The source is made before the snapshot, so a missing source leaves no snapshot behind.
  const std::unique_ptr<TAImage> src = PasteSourceCopy();
  if (!src) return;
  try {
    doc->TakeSnapshot();
  } catch (const std::exception& e) {
    M_.Error(Tr("Error"), e.what());
    return;
  }
  // The source is placed centred in the rectangle, and history kind 10 records the rectangle's
  // centre text.
  PasteCentred(*src, doc->Image(), r);
  doc->Image().History.AddKind(10, false, RectCentreText(r));
  doc->AfterChange();
  M_.Refresh(*doc);
}

void TQVMasterImage::EmptyClipboard() {
  // Both the system clipboard and the internal copy are emptied, so CanPaste turns false.
  QApplication::clipboard()->clear();
  Clipboard_.Clear();
  M_.UpdateMenus();
}

// ---------------------------------------------------------------------------- files

TAstroDocument* TQVMasterImage::New(int32_t width, int32_t height, bool colour) {
  // Sizes are checked before any allocation, and a refused size shows the reason.
  if (!SizeAccepted(width, height)) {
    M_.Error(Tr("Resize"), SizeRefusedText());
    return nullptr;
  }
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::NewDocument(width, height, colour, false);
  if (!doc) return nullptr;
  doc->MakeName(0);
  TAImage& img = doc->Image();
  img.RefreshStatistics();
  // Statistics are refreshed before the visualization is set on the current transfer type.
  SetVisualization(img, img.Visu.TransferType, 65535, 0);
  // No autozoom for a new image, unlike documents shown through AdoptDocument or PasteAsNew.
  TFormChild* c = M_.Main().ShowDocument(std::move(doc), 0, false);
  M_.UpdateMenus();
  return c ? &c->Document() : nullptr;
}

void TQVMasterImage::NewAsked() {
  int32_t w = 1000, h = 1000;
  bool colour = false;
  // Defaults are the active image's size and colour, else 1000 × 1000 gray.
  if (TAstroDocument* a = M_.ActiveDocument()) w = a->Width(), h = a->Height(), colour = a->IsColour();
  TAskManyf& ask = M_.AskMany();
  ask.Setup(Tr("Image size ?"), {"X", "Y"},
            {TAskField{true, 1, double(w), kMaxImageSide, 1},
             TAskField{true, 1, double(h), kMaxImageSide, 1}},
            w, h);
  ask.SetCheck(Tr("Color"), colour);
  if (!ask.Execute()) return;
  const std::vector<double>& v = ask.Values();
  // Values come back as doubles and are truncated to whole pixels.
  New(int32_t(v[0]), int32_t(v[1]), ask.Checked());
}

void TQVMasterImage::Rename(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  TAskStr& ask = M_.AskStr();
  ask.Setup(Tr("Rename"), doc->FileNamePart(), false);
  if (!ask.Execute()) return;
  // RenamedFileName may give an empty name, which cancels the rename.
  const std::string name = RenamedFileName(ask.Text());
  if (name.empty()) return;
  doc->Rename(name);
  M_.Refresh(*doc);
}

// ============================================================================ all images

int32_t TQVMasterImages::Count() const { return M_.ImageWindowCount(); }

void TQVMasterImages::RefreshAll() {
  // Every image window, in the walk's order.
  Collect();
  while (Next()) Current()->RefreshViews();
}

// Matches the title, the full file name or the file name part, in the walk's order, so the most
// recently activated match wins.
TAstroDocument* TQVMasterImages::FindByName(const std::string& name) {
  Collect();
  while (Next())
    if (Current()->Title() == name || Current()->FileName() == name ||
        Current()->FileNamePart() == name)
      return Current();
  return nullptr;
}

TAstroDocument* TQVMasterImages::ChooseSecond(TAstroDocument* first, const std::string& caption) {
  const std::vector<TAstroDocument*> docs = M_.OpenDocuments();
  if (docs.size() < 2) {
    M_.Information(caption, Tr("Two images are required for this operation"));
    return nullptr;
  }
  std::vector<TAstroDocument*> others;
  for (TAstroDocument* d : docs)
    if (d != first) others.push_back(d);
  // With first given and only one other image, that one is taken without asking; otherwise the
  // user chooses among the others, which are all open images when first is nullptr.
  TAstroDocument* chosen = first && others.size() == 1 ? others[0]
                                                       : M_.ChooseDocument(caption, others);
  // The first image's window is activated again after the choice, whether one was made or not.
  if (TFormChild* c = M_.WindowOf(first)) M_.Main().Activate(*c);
  return chosen;
}

void TQVMasterLiveFilter::HistogramStretch(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  // A StretchHook, when set, replaces the dialog.
  if (StretchHook) {
    StretchHook(*doc);
    return;
  }
  // Modal; the document is refreshed however the dialog ended.
  TFormHistoFilter(&M_.Main(), *doc).exec();
  M_.Refresh(*doc);
}

void TQVMasterImages::SelectImage() {
  // Nothing to choose with fewer than two images; a cancelled choice gives nullptr, WindowOf then
  // gives nullptr, and nothing is activated.
  if (Count() < 2) return;
  TAstroDocument* d = M_.ChooseDocument(Tr("Select an image"), M_.OpenDocuments());
  if (TFormChild* c = M_.WindowOf(d)) M_.Main().Activate(*c);
}

void TQVMasterImages::DeselectAll() {
  Collect();
  while (Next()) {
    // Every image loses its selection and marked points; the status line changes only for the
    // active window.
    Current()->SetSelectionKind(0);
    Current()->ClearPoints();
    Current()->RefreshViews();
    if (TFormChild* c = CurrentWindow(); c && c == M_.Main().ActiveChild()) c->UpdateStatus();
  }
}

bool TQVMasterImages::CloseAll(bool save) {
  if (Count() == 0) return true;
  if (!save) {
    // Only closing without saving asks first; with save, each window's own close handling runs.
    if (!M_.Confirm(Tr("Confirm"), Tr("Close all images ?"))) return false;
  }
  Collect();
  while (Next()) {
    // Events are handled between closes, so a window closed by the previous step can be deleted
    // and then passed over.
    QApplication::processEvents();
    TFormChild* c = CurrentWindow();
    if (!c) continue;
    if (!save) {
      // Closed without the save question: the user answered for all of them.
      c->Document().MarkUnmodified();
      c->SetClosing();
    }
    QMdiSubWindow* sub = c->SubWindow();
    // A window that refuses to close stops the loop: the rest stay open and false is returned.
    if (sub && !sub->close()) return false;
  }
  M_.UpdateMenus();
  return true;
}

void TQVMasterImages::SetAllWindowStates(Qt::WindowState state) {
  Collect();
  while (Next())
    if (QMdiSubWindow* sub = CurrentWindow()->SubWindow()) {
      // Any state other than minimized or maximized restores the normal size.
      if (state == Qt::WindowMinimized)
        sub->showMinimized();
      else if (state == Qt::WindowMaximized)
        sub->showMaximized();
      else
        sub->showNormal();
    }
}

void TQVMasterImages::Tile(bool sideBySide) {
  std::vector<QMdiSubWindow*> subs;
  Collect();
  while (Next())
    if (QMdiSubWindow* sub = CurrentWindow()->SubWindow()) {
      // Restored first so the geometry set below applies to a normal window.
      sub->showNormal();
      subs.push_back(sub);
    }
  const QSize area = M_.Main().MdiArea()->viewport()->size();
  // Windows beyond the rectangles TileRects returns keep their place.
  const std::vector<TWinRect> rects =
      TileRects(int32_t(subs.size()), area.width(), area.height(), sideBySide);
  // The most recently used window takes the first place.
  for (size_t i = 0; i < subs.size() && i < rects.size(); ++i)
    subs[i]->setGeometry(rects[i].X, rects[i].Y, rects[i].W, rects[i].H);
}

void TQVMasterImages::ArrangeIcons() {
  std::vector<QMdiSubWindow*> subs;
  std::vector<TWinRect> sizes;
  for (TFormChild* c : M_.Main().ImageWindows())
    if (QMdiSubWindow* sub = c->SubWindow(); sub && sub->isMinimized()) {
      subs.push_back(sub);
      sizes.push_back(TWinRect{0, 0, sub->width(), sub->height()});
    }
  const QSize area = M_.Main().MdiArea()->viewport()->size();
  const std::vector<TWinRect> at = IconRects(sizes, area.width(), area.height());
  for (size_t i = 0; i < subs.size(); ++i) subs[i]->move(at[i].X, at[i].Y);
}

void TQVMasterImages::ToggleBlackBorder() {
  // The option flips and every window then applies its background from it.
  Options().Misc.BlackBorder = !Options().Misc.BlackBorder;
  ApplyBackground();
}

void TQVMasterImages::ToggleSimpleGrid() {
  // A shared setting, so every image is redrawn and the menu checks are updated.
  ShowSimpleGrid(!SimpleGridShown());
  RefreshAll();
  M_.UpdateMenus();
}

void TQVMasterImages::ToggleEquatorialGrid(bool ctrlForm) {
  ::orlu::ToggleEquatorialGrid(Options().Image, ctrlForm);
  // The grid option is shared by all images, so every one is redrawn.
  RefreshAll();
  M_.UpdateMenus();
}

void TQVMasterImages::ApplyBackground() {
  Collect();
  while (Next()) CurrentWindow()->ApplyBackground();
}

// ============================================================================ annotations

void TQVMasterAnnotation::DeleteAll(TAstroDocument* doc) {
  // Nothing to confirm when there is nothing to delete.
  if (!M_.ResolveDocument(doc) || doc->Annotations.IsEmpty()) return;
  if (!M_.Confirm(Tr("Confirm"), Tr("Delete all annotations?"))) return;
  doc->Annotations.Clear();
  doc->RefreshViews();
  M_.Refresh(*doc);
}

void TQVMasterAnnotation::CopyAll(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  std::vector<TAstroDocument*> others;
  for (TAstroDocument* d : M_.OpenDocuments())
    if (d != doc) others.push_back(d);
  TAstroDocument* target = nullptr;
  // A notice when this is the only open image.
  if (others.empty()) {
    M_.Information(Tr("Annotations"), Tr("Two images are required for this operation"));
    return;
  }
  if (others.size() == 1) {
    // With one other image, a yes/no question naming it; with several, a choice among them.
    if (!M_.Confirm(Tr("Confirm"),
                    Tr("Copy all annotations to:") + "\r" + others[0]->Title() + " ?"))
      return;
    target = others[0];
  } else {
    target = M_.ChooseDocument(Tr("Annotations"), others);
  }
  if (!target) return;
  // Merged: annotations already on the target are kept.
  doc->Annotations.MergeInto(target->Annotations);
  target->RefreshViews();
  M_.Refresh(*target);
}

void TQVMasterAnnotations::FinishEditing() {
  Collect();
  while (Next()) {
    // Select(nullptr) leaves no annotation selected on each image.
    Current()->Annotations.Select(nullptr);
    Current()->RefreshViews();
  }
}

void TQVMasterAnnotations::ToggleMarkedCircles() {
  // Hiding marked circles is a shared setting, so every image is redrawn.
  HideMarkedCircles(!MarkedCirclesHidden());
  M_.Images->RefreshAll();
}

void TQVMasterAnnotations::ToggleShown() {
  ShowAnnotations(!AnnotationsShown());
  M_.Images->RefreshAll();
  M_.UpdateMenus();
}

// ============================================================================ mask

void TQVMasterMask::Reset(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  TAMask& mask = *doc->Image().Mask;
  // Sized to the image before the release, so the cleared mask matches the current dimensions.
  mask.SetSize(doc->Width(), doc->Height());
  // A mask without storage selects nothing away: the whole image is processed again.
  mask.Release();
  // Cached bounds are invalidated and the change is marked after the release.
  mask.InvalidateBounds();
  mask.MarkChanged();
  doc->RefreshViews();
}

bool TQVMasterMask::LoadFromFile(TAstroDocument* doc, const std::string& path) {
  if (!M_.ResolveDocument(doc)) return false;
  TAMask& mask = *doc->Image().Mask;
  mask.SetSize(doc->Width(), doc->Height());
  // A picture of another size is resampled to the image: adopted as it is, it would not
  // cover the pixels it claims to.
  std::string error;
  if (!LoadMaskFile(path, mask, error)) {
    M_.Error(Tr("Error"), error);
    return false;
  }
  // The cached bounds are invalidated after new content is loaded.
  mask.InvalidateBounds();
  doc->RefreshViews();
  return true;
}

void TQVMasterMask::LoadAsked(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  // Two filter pairs, shown as 'PNG 8-16 bits  *.png (*.png)' and 'All files  *.* (*.*)'.
  const std::string path =
      M_.AskOpenFile(Tr("Open"), "PNG 8-16 bits  *.png|*.png|All files  *.*|*.*");
  if (!path.empty()) LoadFromFile(doc, path);
}

// ============================================================================ modal commands

void TQVMasterModalCommand::SelectPoint(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  TAsk2f& ask = M_.Ask2();
  // Defaults at the image centre, with limits of width − 1 and height − 1.
  ask.Setup("X , Y ?", true, TAskField{true, 1, double(doc->CentreX()), double(doc->Width() - 1), 0},
            TAskField{true, 1, double(doc->CentreY()), double(doc->Height() - 1), 0});
  if (!ask.Execute()) return;
  const int32_t x = ask.IntValue1(), y = ask.IntValue2();
  // The view is centred before the selection changes.
  CentreOn(*doc, x, y);
  // The point is the selection from now on, the only one.
  doc->SetSelectionKind(0);
  doc->ClearPoints();
  doc->MarkPoint(x, y);
  M_.Main().ShowStatus(doc->SelectionText(), 1, 4000, true);
}

void TQVMasterModalCommand::SelectRectangle(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  TPixelRect r;
  const std::vector<TPixelRect>& last = RememberedSelection().Rects;
  // The start rectangle is the current rectangle selection, else the first remembered rectangle,
  // else a square around the image centre.
  if (doc->SelectionKind() == 1)
    r = doc->SelectionBounds();
  else if (!last.empty())
    r = last.front();
  else
    r = SquareAround(doc->CentreX(), doc->CentreY(), doc->Width(), doc->Height());
  // Made once and kept, parented to the main window; its Report is set again on each use.
  if (!Rect_) Rect_ = new TFormRect(&M_.Main());
  Rect_->Report = [this](bool error, const std::string& c, const std::string& t) {
    M_.Main().ShowMessage(error ? TMessageKind::Error : TMessageKind::Warning, c, t);
  };
  Rect_->Setup(r, doc->Width(), doc->Height());
  if (!Rect_->Execute()) return;
  const TPixelRect s = Rect_->Rect();
  if (s.Left == s.Right && s.Bottom == s.Top) return;  // one pixel is no rectangle
  doc->SelectRect(s.Left, s.Bottom, s.Right, s.Top);
  if (TFormChild* c = M_.WindowOf(doc)) c->UpdateStatus();
}

void TQVMasterModalCommand::EditPixels(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc) || M_.LiveFilterOpen()) return;
  // The marked point when there is exactly one, else asked.
  int32_t x = 0, y = 0;
  if (doc->MarkedPoints().size() == 1) {
    x = doc->MarkedPoints()[0].X;
    y = doc->MarkedPoints()[0].Y;
  } else {
    TAsk2f& ask = M_.Ask2();
    ask.Setup("Pixel  X , Y ?", true,
              TAskField{true, 1, double(doc->CentreX()), double(doc->Width() - 1), 0},
              TAskField{true, 1, double(doc->CentreY()), double(doc->Height() - 1), 0});
    if (!ask.Execute()) return;
    x = ask.IntValue1();
    y = ask.IntValue2();
  }
  TFormEdPixel form(&M_.Main(), *doc, x, y);
  form.Report = [this](bool error, const std::string& c, const std::string& t) {
    M_.Main().ShowMessage(error ? TMessageKind::Error : TMessageKind::Warning, c, t);
  };
  // The form may change pixels while open; Changed() tells whether it did, and nothing is recorded
  // otherwise.
  const bool ok = form.Execute();
  if (!form.Changed()) return;
  if (!ok) {
    // Every change undone: the snapshot taken for the first one goes back.
    doc->RestoreAndFree();
    doc->RefreshStats();
    doc->RefreshViews();
    M_.Refresh(*doc);
    return;
  }
  char text[32];
  // History kind 9 records the pixel, e.g. '120 45'.
  std::snprintf(text, sizeof text, "%d %d", int(x), int(y));
  doc->Image().History.AddKind(9, false, text);
  doc->AfterChange();
  M_.Refresh(*doc);
}

void TQVMasterModalCommand::CentreOn(TAstroDocument& doc, int32_t x, int32_t y) {
  // Only a document shown in a window: the mouse position, the panel's centre and the pixel info
  // all move to (x, y).
  if (TFormChild* c = M_.WindowOf(&doc)) {
    c->MouseAt(x, y);
    c->Panel()->CentreOn(x, y);
    c->ShowPixelInfo(x, y);
  }
}

void TQVMasterModalCommand::SelectCoordinates(TAstroDocument* doc) {
  if (!M_.ResolveDocument(doc)) return;
  if (!doc->HasWcs()) {
    M_.Information(Tr("Coordinates"), Tr("Cannot find coordinates for this image."));
    return;
  }
  std::string initial;
  if (!CoordinatesAsked_) {
    // The first time: the image centre.
    double ra = 0, dec = 0;
    // The centre of the pixel grid: for a 4096 × 3072 image, (2047.5, 1535.5).
    doc->Image().Wcs.PixelToSkyDeg((doc->Width() - 1) / 2.0, (doc->Height() - 1) / 2.0, ra, dec);
    initial = RADecToText(dec, ra);
  }
  TAskStr& ask = M_.AskStr();
  std::string prompt = Tr("Coordinates");
  prompt += " RA/DEC ?";
  ask.Setup(prompt, initial, CoordinatesAsked_, true);
  if (!ask.Execute()) return;
  // Set once the dialog is accepted, whether or not the text parses; later questions no longer
  // propose the centre.
  CoordinatesAsked_ = true;
  double ra = 0, dec = 0, x = 0, y = 0;
  // Unparsable text, or a position the solution cannot turn into pixels, gives a beep.
  if (!ParseRaDec(ask.Text(), true, ra, dec) || !doc->Image().Wcs.SkyToPixelDeg(ra, dec, x, y)) {
    QApplication::beep();
    return;
  }
  int32_t ix = 0, iy = 0;
  // When the position is off the image or TryRound fails, the status line shows it instead of
  // centring.
  if (!TryRound(x, ix) || !TryRound(y, iy) || ix < 0 || iy < 0 || ix >= doc->Width() ||
      iy >= doc->Height()) {
    char buf[64];
    // Clamped to ±1e12 so that '%.0f' prints at most 14 characters per value, well inside the
    // 64-byte buffer.
    std::snprintf(buf, sizeof buf, ": %.0f, %.0f ?", std::clamp(x, -1e12, 1e12), std::clamp(y, -1e12, 1e12));
    M_.Main().ShowStatus(Tr("Point") + buf, 1, 4000, true);
    return;
  }
  CentreOn(*doc, ix, iy);
}

// ============================================================================ tools

void TQVMasterTool::Register(const std::string& name, TOpener opener) {
  // A name already registered gets the new opener in its old place; a new name is appended.
  for (auto& [n, o] : Openers_)
    if (n == name) {
      o = std::move(opener);
      return;
    }
  Openers_.emplace_back(name, std::move(opener));
}

// The first opener with that name runs with doc, which may be nullptr; false when no opener has
// the name.
bool TQVMasterTool::Open(const std::string& name, TAstroDocument* doc) {
  for (auto& [n, o] : Openers_)
    if (n == name) {
      o(doc);
      return true;
    }
  return false;
}

}  // namespace orlu
