/*
 * The application's main window: an MDI area of image windows with the menus, toolbar, two-field
 * status line and a side panel around it, and the paths that open, save and close documents. The
 * constructor builds the menus first, then creates the command layer (Master_), which adds its own
 * commands, and only then assigns the keyboard accelerators, so every caption is known when they
 * are chosen. Opening runs from OpenFiles or the recent list through OpenDocument and
 * ShowDocument, which has the document create its window and then hands the document to that
 * TFormChild. Saving goes through SaveDocument or SaveWithDialog into WriteDocument, and closing
 * through CloseQuery, whose question closeEvent asks for every window before any of them closes.
 * ImageActions_ are enabled by UpdateMenus only while an image window is open, and the hooks
 * (MessageHook, ConfirmHook, SaveNameHook and others) replace the dialogs when they are set.
 */
#include "shell/fMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "base/OrluMath.h"
#include "base/ProcessSwitches.h"
#include "base/Translate.h"
#include "shell/fChild.h"
#include "dialogs/fAsk.h"
#include "dialogs/fOptions.h"
#include "formats/uFiles.h"
#include "formats/uSer.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "logic/QVMasterRules.h"
#include "logic/uHelp.h"
#include "opwindows/fAverage.h"
#include "opwindows/fMerge.h"
#include "opwindows/fMosaic.h"
#include "opwindows/uOpWindows.h"
#include "opwindows/uColourWindows.h"
#include "opwindows/uContrastWindows.h"
#include "shell/uAnnotationOverlay.h"
#include "toolwindows/fText.h"
#include "shell/uQtTextPainter.h"
#include "shell/uRecent.h"
#include "shell/uVisuStrip.h"
// Tool windows and mouse tools.
#include "toolwindows/fHeader.h"
#include "toolwindows/fHisto.h"
#include "toolwindows/fStats.h"
#include "toolwindows/fStars.h"
#include "toolwindows/f3d.h"
#include "toolwindows/fZoom.h"
#include "shell/uDragger.h"

namespace orlu {

namespace {

// File name, under ConfigDir_, of the recent-files list: the constructor loads it and closeEvent
// saves it.
constexpr const char* kRecentFile = "QVRecentU.ini";
// Longest count of image windows listed at the end of the Window menu; the listing loop stops when
// its counter passes this value.
constexpr int kWindowMenuMax = 20;
// Largest count of images opened from one multi-image file.
constexpr int32_t kMaxFurtherImages = 9999;

// Both helpers go through QString::fromStdString, which reads the string as UTF-8; TrQ translates
// first.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }

// "caption|patterns|caption|patterns" as Qt file-dialog filters, in the same order.
QStringList DialogFilters(std::string_view filter) {
  // Pairs of entries make one filter. For "FITS|*.fit;*.fits|All|*.*" the result is "FITS (*.fit
  // *.fits)" and "All (*.*)". Qt separates patterns with spaces, so the semicolons are replaced. A
  // trailing caption with no pattern entry after it is dropped, because the loop needs both i and
  // i + 1.
  QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << parts[i].trimmed() + " (" + patterns.trimmed() + ")";
  }
  return out;
}

// The core's texts break lines with CR.
QString BoxText(const std::string& s) { return Q(s).replace("\r\n", "\n").replace('\r', '\n'); }

// Replaces the extension of the last path component, or appends one when it has none. A dot counts
// only when it lies after the last slash and is not the component's first character: "/a/img.png"
// with ".fits" gives "/a/img.fits", "/a/b.c/img" gives "/a/b.c/img.fits", and ".x" becomes
// ".x.fits". An empty ext leaves the path unchanged.
std::string WithExtension(const std::string& path, std::string_view ext) {
  if (ext.empty()) return path;
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string base = dot != std::string::npos && dot > nameStart ? path.substr(0, dot) : path;
  return base + std::string(ext);
}

}  // namespace

// The steps are ordered. The menus must exist before Master_, because ConnectOperationWindows and
// AddStarWindowCommands add their actions to them. ApplyAccelerators needs every caption,
// including those added later, so it runs after both. ApplyIconSize needs the toolbar that
// BuildMenus creates.
TFormMain::TFormMain(QString configDir, QWidget* parent)
    : QMainWindow(parent), ConfigDir_(std::move(configDir)) {
  // Clock_ provides the time base that ShowStatus hands to Hold_.
  Clock_.start();
  setWindowTitle("OrluFV 4.0");
  setAcceptDrops(true);
  Mdi_ = new QMdiArea(this);
  Mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(Mdi_);
  Recent_ = new TRecentFilesManager(this);
  BuildMenus();
  BuildStatusLine();
  BuildSidePanel();
  Master_ = new TQVMaster(*this);
  ConnectOperationWindows(this, *Master_);
  AddStarWindowCommands(*this, *Master_);
  // The commands added to the File menu since go before Exit, which ends it.
  for (QAction* a : {ExitSeparator_, ExitAction_}) {
    Menus_[size_t(TMenuId::File)]->removeAction(a);
    Menus_[size_t(TMenuId::File)]->addAction(a);
  }
  ApplyAccelerators();
  // The signal also comes with a null window when no window is active any more; the menus are
  // brought up to date in that case too.
  connect(Mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
    if (sub)
      if (auto* child = qobject_cast<TFormChild*>(sub->widget())) ChildActivated(*child);
    UpdateMenus();
  });
  connect(Recent_, &TRecentFilesManager::Chosen, this, &TFormMain::RecentChosen);
  Recent_->Load(ConfigDir_, kRecentFile);
  // This window now answers the documents' requests for windows, messages and registration; the
  // destructor withdraws it.
  SetDocumentHost(this);
  ApplyDesktopBrightness();
  // Paste items follow the system clipboard.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateMenus(); });
  UpdateMenus();
  resize(1280, 860);
  // Only the first matching warning or hint is shown. It is sticky, with a 4000 ms hold, so the
  // image status cannot overwrite it at once.
  if (CpuHasSSE2() && !Options().Misc.PermitSSE)
    ShowStatus(Tr("Warning: SIMD instructions are disabled in Options"), 2, 4000, true);
  else if (!Options().Misc.PermitMT)
    ShowStatus(Tr("Warning: Multithreading is disabled in Options"), 2, 4000, true);
  else if (Options().Misc.FirstExecution && logicalDpiX() == 96)
    ShowStatus(Tr("Hint: see Edit/Options for the size of the toolbar icons"), 2, 4000, true);
  ApplyIconSize();
  ApplyInterfaceFont();
}

// findChildren also finds sub-windows that were closed and only wait for their deferred deletion,
// which subWindowList no longer returns. Closing_ is set first so that ForgetTab,
// UnregisterDocument and FollowVisu skip signals, queued calls and side-panel updates while the
// windows go.
TFormMain::~TFormMain() {
  // The windows and their documents go while this window's members still exist: a
  // document leaving tells its host.
  // Closed windows still waiting for their deferred deletion count too.
  Closing_ = true;
  for (QMdiSubWindow* sub : Mdi_->findChildren<QMdiSubWindow*>()) delete sub;
  // Another host may have been set since; only this window's own registration is cleared.
  if (DocumentHost() == this) SetDocumentHost(nullptr);
  delete Master_;
  Master_ = nullptr;
}

// ============================================================================ menus

QMenu* TFormMain::Menu(TMenuId id) const { return Menus_[size_t(id)]; }

namespace {

// Separators are left out, so items[i] and captions[i] line up with the i-th entry that
// AutoAccelerators returns. Only changed captions are set again. Submenus are marked recursively,
// except skip and its contents.
void MarkMenu(QMenu* menu, const QMenu* skip) {
  std::vector<QAction*> items;
  std::vector<std::string> captions;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) {
      items.push_back(a);
      captions.push_back(a->text().toStdString());
    }
  const std::vector<std::string> marked = AutoAccelerators(captions);
  for (size_t i = 0; i < items.size(); ++i) {
    if (marked[i] != captions[i]) items[i]->setText(Q(marked[i]));
    if (QMenu* sub = items[i]->menu(); sub && sub != skip) MarkMenu(sub, skip);
  }
}

}  // namespace

// The menu-bar titles get their accelerators as one group, then each menu's items as a group of
// their own. The Reopen submenu is skipped everywhere.
void TFormMain::ApplyAccelerators() {
  std::vector<std::string> titles;
  for (QMenu* m : Menus_) titles.push_back(m->title().toStdString());
  const std::vector<std::string> marked = AutoAccelerators(titles);
  for (size_t i = 0; i < Menus_.size(); ++i) {
    Menus_[i]->setTitle(Q(marked[i]));
    // The Window menu is rebuilt each time it opens.
    if (Menus_[i] != WindowMenu_) MarkMenu(Menus_[i], ReopenMenu_);
  }
}

// Group 0 (None) and indices outside GroupMenus_ fall back to the Processing menu itself.
QMenu* TFormMain::ProcessingGroupMenu(TMenuGroup group) const {
  const auto g = size_t(group);
  return g > 0 && g < GroupMenus_.size() ? GroupMenus_[g] : Menu(TMenuId::Processing);
}

// An operation code the registry does not know counts as the None group and lands in the top
// Processing menu.
QMenu* TFormMain::ProcessingMenuOf(int32_t code) const {
  const TFilterOperation* op = FilterRegistry().Find(code);
  return ProcessingGroupMenu(op ? op->MenuGroup : TMenuGroup::None);
}

// The new action starts in the state that matches the current windows; after that, UpdateMenus
// enables and disables it together with the others.
void TFormMain::AddImageAction(QAction* a) {
  ImageActions_.push_back(a);
  a->setEnabled(!ImageWindows().empty());
}

// Stored only; RebuildWindowMenu turns each entry into a fresh action every time the Window menu
// opens.
void TFormMain::AddWindowCommand(const QString& caption, std::function<void()> run) {
  WindowCommands_.emplace_back(caption, std::move(run));
}

// Leaving full screen works without an image window. Entering it needs an active child with a
// sub-window, which is maximized first so that the image fills the screen.
void TFormMain::ToggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
    return;
  }
  TFormChild* c = ActiveChild();
  if (!c || !c->SubWindow()) return;
  c->SubWindow()->showMaximized();
  showFullScreen();
}

// Without a screen, a 0 × 0 size goes into the icon-size rule.
void TFormMain::ApplyIconSize() {
  QSize screen(0, 0);
  if (QScreen* s = this->screen()) screen = s->size();
  const int32_t px = ToolbarIconSize(Options().Misc.IconsMode, logicalDpiX(), screen.width(),
                                     screen.height());
  if (ToolBar_) ToolBar_->setIconSize(QSize(px, px));
}

// desktop is captured on the first call, from the constructor, before this method has changed
// anything. Later calls start again from it, so turning BigFonts off repeatedly shrinks the font
// only once: 9 pt becomes 8 pt, 6.5 pt is held at 6, and a 12 px font becomes 11 px.
void TFormMain::ApplyInterfaceFont() {
  // The desktop's own font as it was before any change here.
  static const QFont desktop = QApplication::font();
  QFont f = desktop;
  if (!Options().Misc.BigFonts) {
    if (f.pointSizeF() > 0)
      f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    else if (f.pixelSize() > 0)
      f.setPixelSize(std::max(8, f.pixelSize() - 1));
  }
  // The font is set only when it differs, so an unchanged option does not relayout every widget
  // again.
  if (QApplication::font() != f) QApplication::setFont(f);
}

void TFormMain::ApplyDesktopBrightness() {
  // Values of 100 and above keep the system colour; below, the button face toward black.
  const double b = Options().Misc.DesktopBrightness;
  // The negated test also sends a NaN value to the system colour.
  if (!(b < 100)) {
    Mdi_->setBackground(palette().brush(QPalette::Dark));
    return;
  }
  const QColor face = palette().color(QPalette::Button);
  // Worked case: a brightness of 50 gives w = 128, so a face channel of 240 becomes 240 × 128 /
  // 256 = 120. A brightness of 0 gives black.
  const int32_t w = Round(std::clamp(b, 0.0, 100.0) * 2.56);
  Mdi_->setBackground(QColor(face.red() * w / 256, face.green() * w / 256, face.blue() * w / 256));
}

// Menus_ is indexed by size_t(TMenuId), so the title list must keep the enum's order.
void TFormMain::BuildMenus() {
  QStyle* st = style();
  // In the order of TMenuId.
  for (const char* title : {"File", "Edit", "View", "Image", "Processing", "Tools", "Window", "Help"})
    Menus_.push_back(menuBar()->addMenu(TrQ(title)));
  // ---- Processing: one submenu per operation group, in the groups' order ----
  GroupMenus_.assign(size_t(kMenuGroupCount), nullptr);
  // Group 0 means no group and gets no submenu; its slot in GroupMenus_ stays null.
  for (int32_t g = 1; g < kMenuGroupCount; ++g)
    GroupMenus_[size_t(g)] =
        Menus_[size_t(TMenuId::Processing)]->addMenu(TrQ(MenuGroupCaption(TMenuGroup(g))));
  // ----
  QMenu* file = Menus_[size_t(TMenuId::File)];
  QAction* open = file->addAction(st->standardIcon(QStyle::SP_DialogOpenButton), TrQ("Open"));
  open->setShortcut(QKeySequence::Open);
  open->setObjectName("Open1");
  connect(open, &QAction::triggered, this, &TFormMain::OpenWithDialog);
  ReopenMenu_ = file->addMenu(TrQ("Reopen"));
  Recent_->Attach(ReopenMenu_);
  SaveAction_ = file->addAction(TrQ("Save"));
  SaveAction_->setShortcut(QKeySequence::Save);
  // ApplyToActive does nothing when no image window is active.
  connect(SaveAction_, &QAction::triggered, this,
          [this] { ApplyToActive([this](TFormChild& c) { SaveDocument(c); }); });
  QAction* saveAs =
      file->addAction(st->standardIcon(QStyle::SP_DialogSaveButton), TrQ("Save 16/32 bit"));
  saveAs->setShortcut(QKeySequence::SaveAs);
  saveAs->setObjectName("Save16bit1");
  connect(saveAs, &QAction::triggered, this,
          [this] { ApplyToActive([this](TFormChild& c) { SaveDocumentAs(c); }); });
  QAction* saveView = file->addAction(TrQ("Save view"));
  saveView->setObjectName("SaveView1");
  connect(saveView, &QAction::triggered, this,
          [this] { ApplyToActive([this](TFormChild& c) { SaveViewAs(c); }); });
  QAction* close = file->addAction(TrQ("Close"));
  FileCloseAction_ = close;
  // Fixed keys: the platform's list for Close varies, and the menu shows the first one.
  close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
  connect(close, &QAction::triggered, this, [this] {
    if (QMdiSubWindow* sub = Mdi_->currentSubWindow()) sub->close();
  });
  // Both are kept so that the constructor can move them back to the end of the File menu.
  ExitSeparator_ = file->addSeparator();
  QAction* exit = file->addAction(TrQ("Exit"));
  ExitAction_ = exit;
  exit->setShortcut(QKeySequence::Quit);
  connect(exit, &QAction::triggered, this, &QWidget::close);
  // Open and Exit stay out of this list, so they remain enabled without any image window.
  ImageActions_ = {SaveAction_, saveAs, saveView, close};

  QMenu* view = Menus_[size_t(TMenuId::View)];
  // The caption shows the key in brackets, and the icon text leaves it out, so the toolbar button
  // has the short label.
  QAction* zoomIn = view->addAction(TrQ("Zoom +") + "     [ + ]");
  zoomIn->setIconText(TrQ("Zoom +"));
  zoomIn->setObjectName("ZoomPlus");
  connect(zoomIn, &QAction::triggered, this, [this] {
    // Shift is read when the action fires, so a menu click and a toolbar click with Shift held
    // both take the other zoom step.
    const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    ApplyToActive([shift](TFormChild& c) { c.ZoomIn(shift); });
  });
  QAction* zoomOut = view->addAction(TrQ("Zoom -") + "      [ - ]");
  zoomOut->setIconText(TrQ("Zoom -"));
  zoomOut->setObjectName("ZoomMinus");
  connect(zoomOut, &QAction::triggered, this, [this] {
    const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    ApplyToActive([shift](TFormChild& c) { c.ZoomOut(shift); });
  });
  QAction* fitWin = view->addAction(TrQ("Fit to window"));
  fitWin->setObjectName("FitToWindow1");
  connect(fitWin, &QAction::triggered, this,
          [this] { ApplyToActive([](TFormChild& c) { c.FitToWindow(); }); });
  QAction* fitImg = view->addAction(TrQ("Fit to image"));
  fitImg->setObjectName("FitToImage1");
  connect(fitImg, &QAction::triggered, this,
          [this] { ApplyToActive([](TFormChild& c) { c.FitToImage(); }); });
  QAction* fullScreen = view->addAction(TrQ("Full screen"));
  fullScreen->setObjectName("Fullscreen1");
  connect(fullScreen, &QAction::triggered, this, &TFormMain::ToggleFullScreen);
  QMenu* zoomMenu = view->addMenu(TrQ("Zoom"));
  for (int pct : {12, 25, 50, 100, 200, 400, 800, 1600}) {
    QAction* a = zoomMenu->addAction(QString::number(pct) + " %");
    connect(a, &QAction::triggered, this, [this, pct] {
      // ZoomCodeForPercent converts the menu's percentage into the window's zoom code.
      ApplyToActive([pct](TFormChild& c) { c.SetZoom(ZoomCodeForPercent(pct)); });
    });
  }
  view->addSeparator();
  ZoomModeAction_ = view->addAction(TrQ("Zoom mode"));
  ZoomModeAction_->setCheckable(true);
  ZoomModeAction_->setObjectName("ZoomMode1");
  // ShowOptions sets the check again after the options dialog, because the option may have changed
  // there.
  ZoomModeAction_->setChecked(Options().Misc.ZoomWithWheel);
  // ---- tool windows ----
  view->addSeparator();
  QAction* header = view->addAction(TrQ("FITS Header"));
  header->setObjectName("Header1");
  connect(header, &QAction::triggered, this, [this] {
    if (TFormChild* c = ActiveChild()) TFormHeader::ShowHeaderWindow(this, &c->Document());
  });
  QAction* histo = view->addAction(TrQ("Histogram"));
  histo->setObjectName("Histogram1");
  connect(histo, &QAction::triggered, this, [this] {
    if (TFormChild* c = ActiveChild()) TFormHistoChild::ShowHistogramWindow(this, &c->Document());
  });
  QAction* stats = view->addAction(TrQ("Statistics"));
  stats->setObjectName("Statistics1");
  connect(stats, &QAction::triggered, this, [this] {
    if (TFormChild* c = ActiveChild()) TFormStats::ShowStatisticsWindow(this, &c->Document());
  });
  QAction* stretch = view->addAction(TrQ("Histogram stretch"));
  connect(stretch, &QAction::triggered, this, [this] {
    // Through the command layer: it refuses while another live window is open.
    Master_->LiveFilter->HistogramStretch(nullptr);
  });
  // ---- local zoom, 3-D view and the line tool whose lines open profiles ----
  QAction* localZoom = view->addAction(TrQ("Local zoom"));
  localZoom->setObjectName("Localzoom1");
  connect(localZoom, &QAction::triggered, this, [this] {
    if (TFormChild* c = ActiveChild()) TFormZoom::ShowZoomWindow(this, &c->Document());
  });
  QAction* view3d = view->addAction(TrQ("3D"));
  view3d->setObjectName("View3d1");
  connect(view3d, &QAction::triggered, this, [this] {
    if (TFormChild* c = ActiveChild()) TForm3d::Show3dWindow(this, &c->Document());
  });
  QAction* profile = view->addAction(TrQ("Profile"));
  profile->setObjectName("ProfileMode1");
  profile->setCheckable(true);
  // Clicking toggles the check mark, but the line mode is always requested. The aboutToShow
  // handler then takes the mark from the actual mouse mode each time the View menu opens.
  connect(profile, &QAction::triggered, this, [this] { Master_->SetMouseMode(kMouseLine); });
  connect(view, &QMenu::aboutToShow, profile,
          [this, profile] { profile->setChecked(Master_->MouseMode() == kMouseLine); });
  // ----
  ImageActions_.insert(ImageActions_.end(), {header, histo, stats, stretch, localZoom, view3d});
  // ---- end of tool windows ----
  ImageActions_.insert(ImageActions_.end(), {zoomIn, zoomOut, fitWin, fitImg, fullScreen});
  ImageActions_.push_back(zoomMenu->menuAction());
  // ---- Operation windows: mask, history, macros, range, palettes ----
  AddOperationWindowCommands(this, view);
  // ----
  // ---- Colour windows of the Processing menu: white balance, colour curves ----
  AddColourWindowCommands(this);
  // ---- Processing: the two-image windows "Merge", "Weighted average" and "Mosaic" ----
  {
    // The mosaic, a two-image step without a code of its own, beside the merge.
    QMenu* arithmetic = ProcessingMenuOf(ocMerge);
    QAction* merge = arithmetic->addAction(TrQ("Merge"));
    merge->setObjectName("Merge1");
    connect(merge, &QAction::triggered, this, [this] { TFormMerge::Open(*Master_, nullptr); });
    QAction* average = arithmetic->addAction(TrQ("Weighted average"));
    average->setObjectName("Average1");
    connect(average, &QAction::triggered, this, [this] { TFormAverage::Open(*Master_, nullptr); });
    QAction* mosaic = arithmetic->addAction(TrQ("Mosaic"));
    mosaic->setObjectName("Mosaic1");
    connect(mosaic, &QAction::triggered, this, [this] { TFormMosaic::Open(*Master_, nullptr); });
    ImageActions_.insert(ImageActions_.end(), {merge, average, mosaic});
  }
  // ----
  // ---- Local contrast windows of the Processing menu: DDP, isophotes ----
  AddContrastWindowCommands(this);
  // ----

  // ---- Help: the bundled pages in the browser ----
  QMenu* helpMenu = Menus_[size_t(TMenuId::Help)];
  // The theme icon is preferred; the bundled one is used when the theme has none.
  QAction* guide = helpMenu->addAction(QIcon::fromTheme("help-contents", QIcon(":/orlu/icons/help.svg")),
                                       TrQ("Help topics"));
  guide->setObjectName("Guide1");
  guide->setShortcut(QKeySequence::HelpContents);
  connect(guide, &QAction::triggered, this, [this] { ShowHelp(kHelpContentsPage); });
  QAction* keywords = helpMenu->addAction(TrQ("Keyword search"));
  keywords->setObjectName("Keyw1");
  connect(keywords, &QAction::triggered, this, [this] { ShowHelp(kHelpKeywordsPage); });
  QAction* web = helpMenu->addAction(TrQ("Web site"));
  web->setObjectName("WebSite1");
  connect(web, &QAction::triggered, this, [this] { OpenUrl(std::string(kProductWebSite)); });
  helpMenu->addSeparator();
  // ---- end of help ----
  QAction* about = Menus_[size_t(TMenuId::Help)]->addAction(TrQ("About OrluFV"));
  connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(this, "OrluFV 4.0", "OrluFV 4.0");
  });
  WindowMenu_ = Menus_[size_t(TMenuId::Window)];
  // The menu is rebuilt on every opening, so its window list and enabled states reflect the moment
  // it is shown. The call below fills it once before the first opening.
  connect(WindowMenu_, &QMenu::aboutToShow, this, &TFormMain::RebuildWindowMenu);
  RebuildWindowMenu();

  QToolBar* tb = ToolBar_ = addToolBar(TrQ("Toolbar"));
  tb->setObjectName("MainToolbar");
  tb->addAction(open);
  tb->addAction(saveAs);
  tb->addSeparator();
  tb->addAction(zoomIn);
  tb->addAction(zoomOut);
  tb->addAction(fitWin);
  tb->addAction(fitImg);
  tb->addSeparator();
  tb->addAction(ZoomModeAction_);
}

void TFormMain::RebuildWindowMenu() {
  // clear() deletes only the actions the menu owns. The side-panel action belongs to the main
  // window, so it survives and is added again.
  WindowMenu_->clear();
  auto restoreAll = [this] {
    // Each window is first shown normally, so a maximized or minimized one takes part in the
    // cascade.
    for (QMdiSubWindow* s : Mdi_->subWindowList()) s->showNormal();
  };
  QAction* cascade = WindowMenu_->addAction(TrQ("Cascade"));
  connect(cascade, &QAction::triggered, this, [this, restoreAll] {
    restoreAll();
    Mdi_->cascadeSubWindows();
  });
  QAction* tile = WindowMenu_->addAction(TrQ("Tile horizontal"));
  connect(tile, &QAction::triggered, this, [this] { Master_->Images->Tile(false); });
  const std::vector<TFormChild*> children = ImageWindows();
  cascade->setEnabled(!children.empty());
  tile->setEnabled(!children.empty());
  // Each stored command becomes a new action with the same callback. Like Cascade and Tile, it is
  // disabled while there is no image window.
  for (const auto& [caption, run] : WindowCommands_) {
    QAction* a = WindowMenu_->addAction(caption);
    connect(a, &QAction::triggered, this, run);
    a->setEnabled(!children.empty());
  }
  if (QAction* side = SidePanelAction()) WindowMenu_->addAction(side);
  if (!children.empty()) WindowMenu_->addSeparator();
  int n = 0;
  for (TFormChild* c : children) {
    if (++n > kWindowMenuMax) break;
    // A single '&' in a title would become an accelerator; doubling it shows the character.
    QAction* a = WindowMenu_->addAction(Q(c->Document().Title()).replace('&', "&&"));
    a->setCheckable(true);
    a->setChecked(c == ActiveChild());
    QMdiSubWindow* sub = c->SubWindow();
    // The sub-window pointer is checked when the action fires, because the window may have closed
    // after the menu was built.
    connect(a, &QAction::triggered, this, [this, sub] {
      if (Mdi_->subWindowList().contains(sub)) Mdi_->setActiveSubWindow(sub);
    });
  }
}

void TFormMain::BuildStatusLine() {
  LabInfo1_ = new QLabel(this);
  LabInfo2_ = new QLabel(this);
  LabInfo1_->setMinimumWidth(200);
  LabInfo2_->setMinimumWidth(200);
  // Plain text keeps file names and values from being read as rich text.
  LabInfo1_->setTextFormat(Qt::PlainText);
  LabInfo2_->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(LabInfo1_, 1);
  statusBar()->addWidget(LabInfo2_, 1);
}

void TFormMain::BuildSidePanel() {
  SideDock_ = new QDockWidget(TrQ("Side panel"), this);
  SideDock_->setObjectName("SidePanel");
  // A plain panel: no title bar, neither moved nor floated.
  SideDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
  SideDock_->setTitleBarWidget(new QWidget(SideDock_));
  Strip_ = new TVisuStrip(this);
  SideDock_->setWidget(Strip_);
  addDockWidget(Qt::LeftDockWidgetArea, SideDock_);
  // The dock's own toggle is disabled for a panel that cannot be closed.
  SidePanelAction_ = new QAction(TrQ("Side panel"), this);
  SidePanelAction_->setCheckable(true);
  SidePanelAction_->setChecked(true);
  connect(SidePanelAction_, &QAction::triggered, this,
          [this](bool on) { SideDock_->setVisible(on); });
}

QAction* TFormMain::SidePanelAction() const { return SidePanelAction_; }

// isHidden reports whether the dock was hidden itself, regardless of whether the main window is on
// screen.
bool TFormMain::SidePanelShown() const { return SideDock_ && !SideDock_->isHidden(); }

void TFormMain::FollowVisu() {
  // During shutdown the side panel is not made to follow windows that are going away.
  if (Strip_ && !Closing_) Strip_->Follow();
}

bool TFormMain::ZoomMode() const { return ZoomModeAction_ && ZoomModeAction_->isChecked(); }

void TFormMain::SetZoomMode(bool on) { ZoomModeAction_->setChecked(on); }

// The options window is created on first use. Its warnings are routed through ShowMessage, so a
// MessageHook sees them too.
TFormOptions* TFormMain::OptionsWindow() {
  if (!Options_) {
    Options_ = new TFormOptions(this);
    Options_->Report = [this](const std::string& c, const std::string& t) {
      ShowMessage(TMessageKind::Warning, c, t);
    };
  }
  return Options_;
}

void TFormMain::ShowOptions(bool rawPage) {
  // The zoom-mode check follows the option only when the dialog was accepted.
  if (OptionsWindow()->Execute(rawPage)) SetZoomMode(Options().Misc.ZoomWithWheel);
}

void TFormMain::UpdateMenus() {
  const bool any = !ImageWindows().empty();
  for (QAction* a : ImageActions_) a->setEnabled(any);
  // The last image gone: its size and memory leave the status line with it.
  if (!any && HadImages_) ShowImageStatus(std::string(), std::string());
  HadImages_ = any;
  // Master_ is null during construction, until the command layer exists.
  if (Master_) Master_->UpdateMenus();
  FollowVisu();
}

void TFormMain::ApplyToActive(const std::function<void(TFormChild&)>& f) {
  if (TFormChild* c = ActiveChild()) f(*c);
}

// ============================================================================ windows

std::vector<TFormChild*> TFormMain::ImageWindows() const {
  // Windows in Mdi_'s list order whose child is already closing are left out, so commands and
  // menus never offer a window that is going away.
  std::vector<TFormChild*> out;
  for (QMdiSubWindow* sub : Mdi_->subWindowList())
    if (auto* c = qobject_cast<TFormChild*>(sub->widget()))
      if (!c->IsClosing()) out.push_back(c);
  return out;
}

TFormChild* TFormMain::ActiveChild() const {
  QMdiSubWindow* sub = Mdi_->currentSubWindow();
  auto* c = sub ? qobject_cast<TFormChild*>(sub->widget()) : nullptr;
  // A child marked as closing counts as no active window.
  return c && !c->IsClosing() ? c : nullptr;
}

void TFormMain::Activate(TFormChild& child) {
  if (child.SubWindow()) Mdi_->setActiveSubWindow(child.SubWindow());
  child.setFocus();
}

void TFormMain::ChildActivated(TFormChild& child) {
  // The mouse tools, the status text, the side panel and the tool windows that follow the active
  // document are updated in that order.
  child.Panel()->Tools()->NoteActivation();
  child.UpdateStatus();
  FollowVisu();
  TChildWindow::NotifyActiveDocument(&child.Document());  // following tool windows
}

QSize TFormMain::MainClientSize() const { return Mdi_->viewport()->size(); }

// ============================================================================ status line

void TFormMain::ShowStatus(const std::string& text, int field, int32_t holdMs, bool sticky) {
  // Hold_ decides from the elapsed time, the hold time and the sticky flag whether the text may
  // replace the current one; when it refuses, nothing changes. repaint() draws at once, so the
  // text shows even during long work that does not return to the event loop.
  if (!Hold_.Accept(Clock_.elapsed(), holdMs, sticky)) return;
  // Any field number other than 2 writes to field 1.
  QLabel* l = field == 2 ? LabInfo2_ : LabInfo1_;
  l->setText(Q(text));
  l->repaint();
}

void TFormMain::ShowImageStatus(const std::string& field2, const std::string& selection) {
  // A narrow status line shows the image status in the wider first field.
  const bool narrow = statusBar()->width() < 1.42 * LabInfo2_->x();
  if (selection.empty() && narrow) {
    ShowStatus(field2, 1, 0, false);
    ShowStatus(std::string(), 2, 0, false);
  } else {
    ShowStatus(field2, 2, 0, false);
    ShowStatus(selection, 1, 0, false);
  }
}

QString TFormMain::StatusText(int field) const {
  return (field == 2 ? LabInfo2_ : LabInfo1_)->text();
}

void TFormMain::ShowStatus(const std::string& text, int32_t milliseconds) {
  // A positive duration makes the message sticky for that time; zero or less is an ordinary,
  // non-sticky text.
  ShowStatus(text, 1, milliseconds, milliseconds > 0);
}

void TFormMain::ShowMessage(TMessageKind kind, const std::string& caption,
                            const std::string& text) {
  // With a hook set, no box appears; this is what replaces the dialogs when the window runs
  // without a user.
  if (MessageHook) {
    MessageHook(kind, caption, text);
    return;
  }
  // Any kind other than Error and Information shows a warning icon.
  const QMessageBox::Icon icon = kind == TMessageKind::Error         ? QMessageBox::Critical
                                 : kind == TMessageKind::Information ? QMessageBox::Information
                                                                     : QMessageBox::Warning;
  QMessageBox box(icon, Q(caption), BoxText(text), QMessageBox::Ok, this);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool TFormMain::Confirm(const std::string& caption, const std::string& text) {
  if (ConfirmHook) return ConfirmHook(caption, text);
  QMessageBox box(QMessageBox::Question, Q(caption), BoxText(text),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setWindowModality(Qt::ApplicationModal);
  // Closing the box without pressing Ok counts as a refusal.
  return box.exec() == QMessageBox::Ok;
}

void TFormMain::ShowError(const std::string& caption, const std::string& text) {
  ShowMessage(TMessageKind::Error, caption, text);
}

bool TFormMain::MaskMode() const { return MouseTools().MouseMode == TMouseToolSettings::kMask; }

void TFormMain::DrawRectIntoMask(TAstroDocument& doc, const TPixelRect& rect) {
  // The document's mask pointer is dereferenced without a check. A mask whose size differs from
  // the image's is reset before drawing.
  TAMask& mask = *doc.Image().Mask;
  if (mask.Width != doc.Width() || mask.Height != doc.Height()) doc.ResetMask();
  // The corners are clamped into the image: on a 100 × 80 image, a Left of -5 becomes 0 and a
  // Right of 120 becomes 99. An empty or reversed rectangle is passed on as clamped.
  const TPixelRect r{std::clamp(rect.Left, 0, doc.Width() - 1), std::clamp(rect.Bottom, 0, doc.Height() - 1),
                     std::clamp(rect.Right, 0, doc.Width() - 1), std::clamp(rect.Top, 0, doc.Height() - 1)};
  mask.ApplyRectOrEllipse(r.Left, r.Bottom, r.Right, r.Top, MouseTools().MaskTool == 1, MouseTools().Combine);
  doc.RefreshStatistics();
}

// ============================================================================ documents

IImageWindow* TFormMain::CreateImageWindow(TAstroDocument& doc, double zoom, bool autoZoom) {
  // The sub-window starts hidden and is only shown later, once the view size and caption are set.
  // WA_DeleteOnClose makes closing it destroy the child too.
  auto* child = new TFormChild(this, doc);
  QMdiSubWindow* sub = Mdi_->addSubWindow(child);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // The frame's own menu would claim File > Close's keys: Ctrl+W became ambiguous.
  if (QMenu* system = sub->systemMenu())
    for (QAction* a : system->actions()) a->setShortcuts({});
  sub->hide();
  child->SetSubWindow(sub);
  Tabs_.Add(child);
  // A change between maximized and normal swaps the bottom bar between the range label and the tab
  // strip.
  connect(sub, &QMdiSubWindow::windowStateChanged, child, [child] { child->UpdateBar(); });
  if (autoZoom) {
    child->AutoView();
  } else {
    int32_t code = 0;
    // A zoom that TryRound cannot turn into an integer code is passed on as code 0.
    if (!TryRound(zoom, code)) code = 0;
    child->CreateView(code);
  }
  child->UpdateCaption();
  return child;
}

// Each new window is offset 30 px per other visible, non-minimized window, wrapping every 10: 3
// others give 90 px and 12 others give 60 px. The window is first shrunk to the area, and the
// position is clamped so that it stays inside.
void TFormMain::PlaceInWorkspace(QMdiSubWindow& sub) {
  const QSize area = Mdi_->viewport()->size();
  if (area.isEmpty()) return;
  int32_t others = 0;
  for (QMdiSubWindow* s : Mdi_->subWindowList())
    if (s != &sub && s->isVisible() && !s->isMinimized()) ++others;
  const int32_t step = 30 * (others % 10);
  const QSize size(std::min(sub.width(), area.width()), std::min(sub.height(), area.height()));
  if (size != sub.size()) sub.resize(size);
  sub.move(std::clamp(step, 0, std::max(0, area.width() - sub.width())),
           std::clamp(step, 0, std::max(0, area.height() - sub.height())));
}

void TFormMain::RegisterDocument(TAstroDocument&) {
  // A new document enables the image actions and refreshes the tab strips.
  UpdateMenus();
  emit TabsChanged();
}

void TFormMain::ForgetTab(TFormChild* child) {
  Tabs_.Remove(child);
  // No signal while the main window is closing, since the tab strips are going away too.
  if (!Closing_) emit TabsChanged();
}

TFormChild* TFormMain::NextTab(TFormChild* child, bool forward) const {
  return forward ? Tabs_.Next(child) : Tabs_.Previous(child);
}

void TFormMain::OpenUrl(const std::string& url) {
  if (UrlHook) {
    UrlHook(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(Q(url)));
}

void TFormMain::ShowHelp(std::string_view page) {
  const std::filesystem::path folder =
      FindHelpFolder(QCoreApplication::applicationDirPath().toStdString());
  if (folder.empty()) {
    ShowMessage(TMessageKind::Error, Tr("Help"),
                Tr("Cannot find file") + ":\r" + "share/orlu/help/" + std::string(kHelpContentsPage));
    return;
  }
  const size_t hash = page.find('#');
  QUrl url = QUrl::fromLocalFile(Q((folder / std::string(page.substr(0, hash))).string()));
  if (hash != std::string_view::npos) url.setFragment(Q(std::string(page.substr(hash + 1))));
  OpenUrl(url.toString(QUrl::FullyEncoded).toStdString());
}

void TFormMain::UnregisterDocument(TAstroDocument&) {
  // Called while a window is being destroyed: the menus are brought up to date afterwards.
  if (!Closing_) QMetaObject::invokeMethod(this, [this] { UpdateMenus(); }, Qt::QueuedConnection);
}

TFormChild* TFormMain::AdoptDocument(std::unique_ptr<TAstroDocument> doc) {
  // Only a document whose window is a TFormChild is taken over. Otherwise null is returned, and
  // the document is destroyed when doc goes out of scope.
  auto* child = dynamic_cast<TFormChild*>(doc->ImageWindow());
  if (!child) return nullptr;
  child->AdoptDocument(std::move(doc));
  return child;
}

TFormChild* TFormMain::ShowDocument(std::unique_ptr<TAstroDocument> doc, int32_t zoomCode,
                                    bool autoZoom) {
  // On failure the document has shown its out-of-memory box.
  if (!doc || !doc->CreateWindow(zoomCode, autoZoom)) return nullptr;
  TFormChild* child = AdoptDocument(std::move(doc));
  if (!child) return nullptr;
  child->Document().Show();
  return child;
}

TFormChild* TFormMain::OpenDocument(const std::string& path, int32_t frameIndex) {
  std::string error;
  // The wait cursor is restored before any error box, so the box does not show a busy pointer.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(path, frameIndex, &error);
  QApplication::restoreOverrideCursor();
  if (!doc) {
    ShowMessage(TMessageKind::Error, Tr("Open"), error);
    return nullptr;
  }
  TFormChild* child = ShowDocument(std::move(doc), 0, Options().File.Autozoom);
  if (!child) return nullptr;
  // Pseudo paths do not count as opened files and leave the remembered folder alone.
  if (!IsPseudoPath(path)) {
    Options().FileOpenedOrSaved = true;
    TFileOptions& f = Options().File;
    if (f.RememberLastFolder) {
      const std::string folder = QFileInfo(Q(path)).absolutePath().toStdString();
      // An empty folder keeps the previous LastOpenDir.
      if (!folder.empty()) f.LastOpenDir = folder;
    } else {
      f.LastOpenDir.clear();
    }
  }
  return child;
}

void TFormMain::OpenRemainingImages(const std::string& path, const TFormChild& first) {
  // QVIM_CNT counts the images of a FITS file only; another format may carry the card in
  // a header it took from elsewhere.
  const int32_t n = 1 + FurtherImageCount(path, first.Document().Image().Header, kMaxFurtherImages);
  // Images 2 to n are opened in turn. The loop stops at the first image that fails, after its
  // error box, and when Abort_ is set. processEvents lets each window paint and lets an abort
  // command set Abort_.
  for (int32_t k = 2; k <= n && !Abort_; ++k) {
    std::string error;
    std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(path, k, &error);
    if (!doc) {
      ShowMessage(TMessageKind::Error, Tr("Open"), error);
      return;
    }
    if (!ShowDocument(std::move(doc), 0, Options().File.Autozoom)) return;
    QApplication::processEvents();
  }
}

void TFormMain::OpenFiles(const std::vector<std::string>& paths, bool addRecent, bool askFrame) {
  Abort_ = false;
  bool first = true;
  // The frame is asked for the leading video only, and then taken from every video.
  int32_t frame = 1;
  // The question comes only for a leading .ser file with more than one frame, and the spin box
  // goes no higher than 9999.
  if (askFrame && !paths.empty() && LowerExtension(paths.front()) == ".ser") {
    const int32_t frames = SerFrameCount(paths.front());
    if (frames > 1) {
      TAsk1f& ask = Master_->Ask1();
      ask.Setup(Tr("Frame"), "", true, TAskField{true, 1, 1, double(std::min(frames, 9999)), 1});
      if (!ask.Execute()) return;
      frame = ask.IntValue();
    }
  }
  for (const std::string& p : paths) {
    if (Abort_) break;
    int32_t frameIndex = 0;
    // The chosen frame is clamped to each video's length and made zero-based: frame 50 of a
    // 30-frame video opens index 29. Frame 1 leaves index 0 everywhere.
    if (frame > 1 && LowerExtension(p) == ".ser") {
      const int32_t frames = SerFrameCount(p);
      if (frames > 1) frameIndex = std::clamp(frame, 1, frames) - 1;
    }
    TFormChild* c = OpenDocument(p, frameIndex);
    if (!c) continue;
    // Only the first file that opened is added to the recent list; a file that fails keeps first
    // true for the next one.
    if (first && addRecent) Recent_->Add(p, c->Picture16());
    first = false;
    OpenRemainingImages(p, *c);
    QApplication::processEvents();
  }
}

void TFormMain::OpenWithDialog() {
  const QStringList filters = DialogFilters(OpenDialogFilter(false, Options()));
  std::vector<std::string> paths;
  if (OpenNamesHook) {
    // The hook gets the folder the dialog would start in and returns the chosen paths directly.
    paths = OpenNamesHook(DialogFolder(false));
  } else {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, TrQ("Open"), Q(DialogFolder(false)), filters.join(";;"));
    for (const QString& s : files) paths.push_back(s.toStdString());
  }
  // The folder of the first chosen file becomes the folder that later dialogs start in.
  if (!paths.empty()) DialogLastFolder_ = QFileInfo(Q(paths.front())).absolutePath().toStdString();
  // Shift held as the dialog closes asks which frame of a video.
  OpenFiles(paths, true, QApplication::keyboardModifiers() & Qt::ShiftModifier);
}

std::string TFormMain::DialogFolder(bool save) const {
  // The fixed folder of the options (or the last opened one) until a file has been opened
  // or saved; from then on the folder the dialogs were last left in.
  const std::filesystem::path fixed = Options().InitialDialogFolder(save);
  // An empty fixed folder from the options hands over to the folder the dialogs were last left in.
  return fixed.empty() ? DialogLastFolder_ : fixed.string();
}

void TFormMain::OpenHandedOver(const QStringList& paths) {
  // The window is brought forward first, because the files come from another process. Each path is
  // opened with defaults: no recent-list entry and no further images.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  Abort_ = false;
  for (const QString& p : paths) {
    if (Abort_) break;
    OpenDocument(p.toStdString());
  }
}

void TFormMain::RecentChosen(const QString& path) {
  const std::string p = path.toStdString();
  // A path that has vanished gives an error and nothing opens; the entry stays in the list.
  if (!QFileInfo::exists(path)) {
    ShowMessage(TMessageKind::Error, Tr("Error"), Tr("Cannot find file") + ":\r" + p);
    return;
  }
  Abort_ = false;
  if (TFormChild* c = OpenDocument(p)) {
    Recent_->Add(p, c->Picture16());
    OpenRemainingImages(p, *c);
  }
}

// ============================================================================ saving

bool TFormMain::WriteDocument(TFormChild& child, const std::string& path, TWriterKind writer,
                              bool compressed) {
  TAstroDocument& doc = child.Document();
  // The view writers also need the text painter, the grid settings and the mark callback, even
  // when marks are off.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // View writers draw the annotations, texts included, over the view, and with option
  // SaveMarks the grids and marks that the window shows.
  TQtTextPainter painter;
  std::function<void(TImg32&)> marks;
  const TMarkSettings settings =
      TMarkSettings::FromOptions(Options(), SimpleGridShown(), true);
  const bool solved = TAnnotationOverlay::Solved(doc);
  if (Options().File.SaveMarks && MarksWanted(doc.Image(), solved, settings))
    marks = [&](TImg32& view) { DrawMarks(view, doc.Image(), solved, settings, {}, &painter); };
  const TSaveResult r =
      doc.SaveData(path, writer, compressed, Options(), TTileMethod::ByRule, &painter, marks);
  QApplication::restoreOverrideCursor();
  if (r.Status != TSaveStatus::Written) {
    ShowMessage(TMessageKind::Error, Tr("ERROR"),
                r.Message.empty() ? Tr("Cannot write file to disk") : r.Message);
    return false;
  }
  Options().FileOpenedOrSaved = true;
  // Only the FITS data writer with a FITS extension makes the name savable again, which lets Save
  // write to it without a dialog afterwards.
  if (writer == TWriterKind::FitsData && HasExtension(path, {".fit", ".fits", ".fts"}))
    child.SetSavedAsFits();
  child.UpdateCaption();
  // Each successful write, including a picture of the view, updates the recent list with the
  // document's thumbnail.
  Recent_->Add(path, child.Picture16());
  return true;
}

bool TFormMain::SaveDocument(TFormChild& child) {
  // A name that cannot be saved under goes to the Save As dialog; otherwise the data is written as
  // FITS, compressed according to the option.
  if (!child.CanSaveUnderName()) return SaveDocumentAs(child);
  return WriteDocument(child, child.Document().FileName(), TWriterKind::FitsData,
                       Options().File.FitsCompress);
}

bool TFormMain::SaveDocumentAs(TFormChild& child) { return SaveWithDialog(child, false); }

bool TFormMain::SaveViewAs(TFormChild& child) { return SaveWithDialog(child, true); }

bool TFormMain::SaveWithDialog(TFormChild& child, bool view) {
  TAstroDocument& doc = child.Document();
  int32_t filterIndex = 1;
  std::string name;
  // Filter indices are 1-based, like the dialog's list: index 1 is the first filter's extension.
  const auto extension = [view](int32_t i) {
    return view ? ViewFilterExtension(i) : DataFilterExtension(i);
  };
  if (SaveNameHook) {
    // The hook returns the name and sets filterIndex through its reference.
    name = SaveNameHook(doc, filterIndex);
  } else {
    const QStringList filters = DialogFilters(view ? ViewSaveFilter() : DataSaveFilter());
    std::string folder = DialogFolder(true);
    const std::string& current = doc.FileName();
    // Without a dialog folder, the folder of the document's current file is used when its name has
    // one.
    if (folder.empty() && current.find('/') != std::string::npos)
      folder = current.substr(0, current.rfind('/'));
    const std::string initial =
        (folder.empty() ? std::string() : folder + "/") + doc.SuggestedFileName(extension(1));
    QString selected = filters.value(0);
    const QString chosen =
        QFileDialog::getSaveFileName(this, TrQ(view ? "Save view" : "Save 16/32 bit"), Q(initial),
                                     filters.join(";;"), &selected);
    name = chosen.toStdString();
    // The chosen filter's position is turned into the 1-based index that the extension and writer
    // choice expect.
    filterIndex = int32_t(filters.indexOf(selected)) + 1;
    if (!name.empty()) DialogLastFolder_ = QFileInfo(chosen).absolutePath().toStdString();
  }
  // An empty name means the dialog or the hook was cancelled.
  if (name.empty()) return false;
  // The extension of the chosen filter replaces whatever extension was typed.
  const std::string path = WithExtension(name, extension(filterIndex));
  if (view) {
    const TWriterKind writer = ChooseViewWriter(path, filterIndex);
    // A view path for which no writer fits is refused before anything is written.
    if (writer == TWriterKind::None) {
      ShowMessage(TMessageKind::Error, Tr("ERROR"), Tr("Cannot write file to disk"));
      return false;
    }
    // A picture of the view keeps the document's name and its modified state.
    return WriteDocument(child, path, writer, false);
  }
  // "FITS Compressed" and "FITS Not compressed" decide; the other entries follow the option.
  const TSaveCompression asked = SaveFilterChoice(BuiltinWriters(), false, filterIndex).Compression;
  const bool compressed = asked == TSaveCompression::ByOption ? Options().File.FitsCompress
                                                              : asked == TSaveCompression::On;
  const TWriterKind writer = ChooseDataWriter(path);
  if (!WriteDocument(child, path, writer, compressed)) return false;
  // A picture of the view is not the data: the document keeps its name and stays
  // modified.
  return IsDataWriter(writer);
}

bool TFormMain::CloseQuery(TFormChild& child) {
  TAstroDocument& doc = child.Document();
  // An unmodified document closes without a question. So does any window while ExitAsked_ is set,
  // because closeEvent has already asked.
  if (!doc.IsModified() || ExitAsked_) return true;
  Activate(child);
  const bool saveEnabled = child.CanSaveUnderName();
  TCloseAnswer answer = TCloseAnswer::Cancel;
  if (CloseQuestionHook) {
    answer = CloseQuestionHook(doc, saveEnabled);
  } else {
    QMessageBox box(QMessageBox::Question, Q(doc.Title()), TrQ("Save changes to disk ?"),
                    QMessageBox::NoButton, this);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* saveAs = box.addButton(TrQ("Save as .."), QMessageBox::AcceptRole);
    QPushButton* save = box.addButton(TrQ("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(TrQ("Cancel"), QMessageBox::RejectRole);
    QPushButton* dontSave = box.addButton(TrQ("Don't save"), QMessageBox::DestructiveRole);
    save->setEnabled(saveEnabled);
    // When Save is disabled, "Save as .." becomes the default, so Enter still offers a way to
    // save.
    box.setDefaultButton(saveEnabled ? save : saveAs);
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton* b = box.clickedButton();
    // Escape or closing the box leaves no clicked button, which counts as Cancel.
    answer = b == saveAs ? TCloseAnswer::SaveAs
             : b == save ? TCloseAnswer::Save
             : b == dontSave ? TCloseAnswer::DontSave
                             : TCloseAnswer::Cancel;
  }
  switch (answer) {
    case TCloseAnswer::DontSave:
      return true;
    case TCloseAnswer::Save:
      // A failed save keeps the window: closing it would lose the changes.
      return saveEnabled ? SaveDocument(child) : false;
    case TCloseAnswer::SaveAs:
      return SaveDocumentAs(child);
    case TCloseAnswer::Cancel:
      break;
  }
  return false;
}

// ============================================================================ events

void TFormMain::closeEvent(QCloseEvent* e) {
  // Every modified image is asked before any window goes: a "Cancel" keeps them all.
  const QList<QMdiSubWindow*> subs = Mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (QMdiSubWindow* sub : subs)
    if (auto* child = qobject_cast<TFormChild*>(sub->widget()); child && !CloseQuery(*child)) {
      e->ignore();
      return;
    }
  // Then the text windows, which may keep the program open too.
  for (TFormText* t : TFormText::Windows())
    if (!t->QueryClose()) {
      e->ignore();
      return;
    }
  // ExitAsked_ keeps each window's own close from asking again. Writing the call before && makes
  // every window's close run, even after one has refused.
  ExitAsked_ = true;
  bool closed = true;
  for (QMdiSubWindow* sub : subs) closed = sub->close() && closed;
  ExitAsked_ = false;
  // A window that still refused keeps the program open; the others are already closed.
  if (!closed) {
    e->ignore();
    return;
  }
  Closing_ = true;
  // The recent list is saved only when the program really closes.
  Recent_->Save(ConfigDir_, kRecentFile);
  e->accept();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* e) {
  // Any URL list is accepted here; dropEvent keeps only the local files.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* e) {
  std::vector<std::string> paths;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  // A drop without local files is not accepted.
  if (paths.empty()) return;
  e->acceptProposedAction();
  // Opened after the drop has finished: a dialog during the drop would block its source.
  // Star files go to the active image's star list, the others open as images.
  QMetaObject::invokeMethod(this, [this, paths] { OpenDroppedFiles(*this, paths); },
                            Qt::QueuedConnection);
}

}  // namespace orlu
