/*
 * Implements the macro editor window and its drag-and-drop step list. TFormDefMacro loads a
 * TMacroBook from the config folder and edits one page at a time (Page_, from 1 to kPages). Each
 * action changes CurrentPage() and then calls FillSteps, which rebuilds the list widget from that
 * page, so the page and not the widget holds the steps. TMacroStepList turns drops and the Delete
 * key into signals: a drop from the operations list reaches AddOperation, and a drag inside the
 * list reaches MoveStep. Copied steps go to one static clipboard; OK stores the whole book and
 * Cancel reloads it.
 */
#include "opwindows/fDefMacro.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "logic/OpWindowRules.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "opwindows/fOpWindow.h"
#include "opwindows/fWait.h"

namespace orlu {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString TrQ(const char* s) { return Q(Tr(s)); }
// Caption of every error message this editor shows; it is translated at the moment of showing.
const char* const kMacroCaption = "Macro";

}  // namespace

// ============================================================================ step list

TMacroStepList::TMacroStepList(QWidget* parent) : QListWidget(parent) {
  // Extended selection lets SelectedRows return several rows, so Disable, Delete and Copy act on
  // all of them at once.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
}

// Accepts drags from this list or from any other QListWidget (the operations list); anything else,
// such as files, is ignored.
void TMacroStepList::dragEnterEvent(QDragEnterEvent* e) {
  if (e->source() == this || qobject_cast<QListWidget*>(e->source()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TMacroStepList::dragMoveEvent(QDragMoveEvent* e) {
  // The base call draws the drop indicator; accepting afterwards keeps the drop allowed at every
  // position for the accepted sources.
  QListWidget::dragMoveEvent(e);
  if (e->source() == this || qobject_cast<QListWidget*>(e->source())) e->acceptProposedAction();
}

void TMacroStepList::dropEvent(QDropEvent* e) {
  // The page is the model: the list is rebuilt from it, never moved by Qt itself.
  const int32_t row = indexAt(e->position().toPoint()).row();
  if (e->source() == this) {
    const int32_t from = currentRow();
    // Only the current row moves, even with several rows selected. A drop past the end targets the
    // last position: with 5 steps, dropping row 1 on empty space emits StepMoved(1, 4).
    if (from >= 0) emit StepMoved(from, row < 0 ? count() - 1 : row);
  } else if (auto* ops = qobject_cast<QListWidget*>(e->source())) {
    // The dragged operation is the source list's current item, whose UserRole data holds the
    // operation code.
    if (QListWidgetItem* it = ops->currentItem())
      emit OperationDropped(it->data(Qt::UserRole).toInt(), row);
  }
  // The drop action is set to IgnoreAction so Qt neither inserts nor removes items itself; the
  // handlers of the signals above refill the list from the page.
  e->setDropAction(Qt::IgnoreAction);
  e->accept();
}

void TMacroStepList::keyPressEvent(QKeyEvent* e) {
  // Delete goes to the editor instead of the base class, so the steps are removed from the page
  // itself.
  if (e->key() == Qt::Key_Delete) {
    emit DeletePressed();
    return;
  }
  QListWidget::keyPressEvent(e);
}

// ============================================================================ editor

std::vector<TIPFilter>& TFormDefMacro::Clipboard() {
  // A function-local static gives one clipboard for the whole program, shared by every editor and
  // kept after a window closes.
  static std::vector<TIPFilter> clip;
  return clip;
}

TFormDefMacro::TFormDefMacro(TFormMain* main, TMacroServices services)
    : QWidget(main, Qt::Window), Main_(main), Services_(std::move(services)) {
  setObjectName("FormDefMacro");
  setWindowTitle(TrQ("Define Macro"));
  Book_ = LoadMacroBook(Options(), Options().ConfigFolder);

  auto* lay = new QVBoxLayout(this);
  Tabs_ = new QTabBar(this);
  for (int32_t k = 1; k <= TMacroBook::kPages; ++k) Tabs_->addTab(Q(Book_.Page(k).Name));
  // Tab indices start at 0 and pages at 1, so tab i shows page i + 1.
  connect(Tabs_, &QTabBar::currentChanged, this, [this](int i) { SelectPage(i + 1); });
  lay->addWidget(Tabs_);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  Search_ = new QLineEdit(this);
  Search_->setPlaceholderText(TrQ("Search"));
  // Each change to the search text refills the operations list from MacroOperationCodes.
  connect(Search_, &QLineEdit::textChanged, this, [this] { FillOperations(); });
  left->addWidget(Search_);
  Ops_ = new QListWidget(this);
  Ops_->setDragEnabled(true);
  // The operations list is only a drag source; it never accepts drops.
  Ops_->setDragDropMode(QAbstractItemView::DragOnly);
  Ops_->setMinimumWidth(220);
  connect(Ops_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* it) { AddOperation(it->data(Qt::UserRole).toInt()); });
  left->addWidget(Ops_);
  body->addLayout(left, 2);

  auto* right = new QVBoxLayout;
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(TrQ("Name"), this));
  Name_ = new QLineEdit(this);
  // textEdited fires only on user typing, not on the setText in SelectPage, so switching pages
  // does not write one page's name into another.
  connect(Name_, &QLineEdit::textEdited, this, [this](const QString& t) {
    CurrentPage().Name = t.toStdString();
    Tabs_->setTabText(Page_ - 1, t);
  });
  nameRow->addWidget(Name_);
  right->addLayout(nameRow);
  Steps_ = new TMacroStepList(this);
  Steps_->setMinimumWidth(360);
  connect(Steps_, &TMacroStepList::OperationDropped, this,
          [this](int32_t code, int32_t) { AddOperation(code); });
  connect(Steps_, &TMacroStepList::StepMoved, this, &TFormDefMacro::MoveStep);
  connect(Steps_, &TMacroStepList::DeletePressed, this, &TFormDefMacro::DeleteClick);
  connect(Steps_, &QListWidget::itemDoubleClicked, this, [this] { EditClick(); });
  right->addWidget(Steps_);

  auto* grid = new QGridLayout;
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"Edit", [this] { EditClick(); }},         {"Disable", [this] { DisableClick(); }},
      {"Delete", [this] { DeleteClick(); }},     {"Copy", [this] { CopyClick(); }},
      {"Copy all", [this] { CopyAllClick(); }},  {"Paste", [this] { PasteClick(); }},
      {"Delete all", [this] { DeleteAllClick(); }}, {"Reset", [this] { ResetClick(); }},
      {"Open", [this] { OpenClick(); }},         {"Save", [this] { SaveClick(); }},
      {"Run", [this] { RunClick(); }}};
  // The buttons sit four to a row: i / 4 gives the grid row and i % 4 the column, so Run (i = 10)
  // lands in row 2, column 2.
  int i = 0;
  for (const auto& [caption, run] : actions) {
    auto* b = new QPushButton(TrQ(caption), this);
    // The object name stays the untranslated caption, whatever the interface language.
    b->setObjectName(caption);
    connect(b, &QPushButton::clicked, this, run);
    grid->addWidget(b, i / 4, i % 4);
    ++i;
  }
  right->addLayout(grid);
  HistoryButton_ = new QPushButton(this);
  connect(HistoryButton_, &QPushButton::clicked, this, &TFormDefMacro::HistoryClick);
  right->addWidget(HistoryButton_);
  auto* okRow = new QHBoxLayout;
  okRow->addStretch();
  auto* ok = new QPushButton(TrQ("OK"), this);
  auto* cancel = new QPushButton(TrQ("Cancel"), this);
  connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &TFormDefMacro::CancelClick);
  okRow->addWidget(ok);
  okRow->addWidget(cancel);
  right->addLayout(okRow);
  body->addLayout(right, 3);
  lay->addLayout(body);

  // These calls come after every widget exists: SelectPage writes to Name_ and Steps_, and
  // UpdateHistoryButton writes to HistoryButton_.
  FillOperations();
  SelectPage(1);
  UpdateHistoryButton();
}

// The history is copied, so later changes to the caller's list do not reach the editor; nullptr
// clears the copy and disables the button.
void TFormDefMacro::SetHistory(const THistoryList* history) {
  HasHistory_ = history != nullptr;
  if (history)
    History_ = *history;
  else
    History_.Clear();
  UpdateHistoryButton();
}

void TFormDefMacro::UpdateHistoryButton() {
  HistoryButton_->setText(HasHistory_ ? Q(HistoryButtonCaption(History_))
                                      : TrQ("Processing history"));
  HistoryButton_->setEnabled(HasHistory_);
}

void TFormDefMacro::SelectPage(int32_t k) {
  // Out-of-range pages are clamped: 0 selects page 1, and anything above kPages selects the last
  // page.
  Page_ = std::clamp(k, 1, TMacroBook::kPages);
  if (Tabs_->currentIndex() != Page_ - 1) {
    // Blocking the signal keeps currentChanged from calling SelectPage a second time.
    const QSignalBlocker block(Tabs_);
    Tabs_->setCurrentIndex(Page_ - 1);
  }
  Name_->setText(Q(CurrentPage().Name));
  FillSteps();
}

void TFormDefMacro::FillOperations() {
  Ops_->clear();
  for (int32_t code : MacroOperationCodes(Search_->text().toStdString())) {
    auto* it = new QListWidgetItem(Q(Tr(OperationName(code))), Ops_);
    it->setData(Qt::UserRole, code);
  }
}

void TFormDefMacro::FillSteps(int32_t select) {
  Steps_->clear();
  for (TIPFilter& step : CurrentPage().Steps) Steps_->addItem(Q(step.StepText()));
  // Any select outside 0..count-1, including the default -1, leaves no current row.
  if (select >= 0 && select < Steps_->count()) {
    Steps_->setCurrentRow(select);
  }
}

std::vector<int32_t> TFormDefMacro::SelectedRows() const {
  std::vector<int32_t> rows;
  for (QListWidgetItem* it : Steps_->selectedItems()) rows.push_back(Steps_->row(it));
  // Sorted ascending, so rows[0] is the topmost selected row, which Edit, Delete and Paste use as
  // their anchor.
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool TFormDefMacro::ListShowsPage() {
  // Only the counts are compared; on a mismatch the error is shown and the list is refilled from
  // the page.
  if (Steps_->count() == int(CurrentPage().Steps.size())) return true;
  Error("Macro size mismatch");
  FillSteps();
  return false;
}

void TFormDefMacro::Error(const std::string& text) {
  if (Main_) Main_->ShowMessage(TMessageKind::Error, Tr(kMacroCaption), text);
}

TFilterContext TFormDefMacro::Context() const {
  TFilterContext ctx;
  // The service's context is taken first. Progress and options left empty are filled with the wait
  // window and the global options, and a dialog given in the services overrides the context's own.
  if (Services_.Context) ctx = Services_.Context();
  if (!ctx.Progress) ctx.Progress = &TFormWait::Instance();
  if (!ctx.Options) ctx.Options = &Options();
  ctx.Dialog = Services_.Dialog ? Services_.Dialog : ctx.Dialog;
  return ctx;
}

namespace {

TAstroDocument* ActiveDocument(TFormMain* main) {
  TFormChild* c = main ? main->ActiveChild() : nullptr;
  return c ? &c->Document() : nullptr;
}

}  // namespace

bool TFormDefMacro::AddOperation(int32_t code, int32_t row) {
  const TFilterContext ctx = Context();
  TIPFilter step(code);
  // An operation that has a parameter dialog cannot be added while no dialog service is available.
  if (!ctx.Dialog && DialogFor(code, ctx.Reg())) {
    Error(Tr("No parameter dialog is available for") + " " + Tr(OperationName(code)));
    return false;
  }
  try {
    // A true result ends the add without inserting anything; an exception is shown as an error.
    if (step.AskParameters(ActiveDocument(Main_), ctx)) return false;
  } catch (const std::exception& e) {
    Error(e.what());
    return false;
  }
  TMacroPage& page = CurrentPage();
  // A negative row appends after the last step.
  const int32_t at = row < 0 ? int32_t(page.Steps.size()) : row;
  // Insert returns how many steps did not fit, so a positive result for this single step means the
  // page is full.
  if (page.Insert(at, {step}) > 0) {
    Error(Tr("The macro is full") + " (" + std::to_string(TMacroPage::kMaxSteps) + ")");
    return false;
  }
  // Selects the new step; min keeps the index inside the page.
  FillSteps(std::min(at, int32_t(page.Steps.size()) - 1));
  return true;
}

void TFormDefMacro::EditClick() {
  if (!ListShowsPage()) return;
  const std::vector<int32_t> rows = SelectedRows();
  // Editing needs exactly one selected step; with none or several, nothing happens.
  if (rows.size() != 1) return;
  TIPFilter& step = CurrentPage().Steps[size_t(rows[0])];
  // The dialog works on a copy, so a cancelled or failed edit leaves the stored step unchanged.
  TIPFilter edited = step;
  edited.Replay = true;
  const TFilterContext ctx = Context();
  if (!ctx.Dialog && DialogFor(step.Code, ctx.Reg())) {
    Error(Tr("No parameter dialog is available for") + " " + Tr(OperationName(step.Code)));
    return;
  }
  try {
    if (edited.AskParameters(ActiveDocument(Main_), ctx)) return;
  } catch (const std::exception& e) {
    Error(e.what());
    return;
  }
  // Replay keeps the step's own value instead of the true used while asking, and Cancelled is
  // cleared before the copy replaces the step.
  edited.Replay = step.Replay;
  edited.Cancelled = false;
  step = edited;
  FillSteps(rows[0]);
}

void TFormDefMacro::DisableClick() {
  const std::vector<int32_t> rows = SelectedRows();
  // Each selected step flips on its own, so a mixed selection is inverted step by step rather than
  // all set one way.
  for (int32_t r : rows) {
    TIPFilter& s = CurrentPage().Steps[size_t(r)];
    s.Disabled = !s.Disabled;
  }
  FillSteps(rows.empty() ? -1 : rows[0]);
}

void TFormDefMacro::DeleteClick() {
  const std::vector<int32_t> rows = SelectedRows();
  if (rows.empty()) return;
  CurrentPage().Remove(rows);
  // Selects the step that moved up into the first deleted row, or the new last step. With 5 steps,
  // deleting rows 3 and 4 leaves 3 steps and selects row 2.
  FillSteps(std::min(rows[0], int32_t(CurrentPage().Steps.size()) - 1));
}

void TFormDefMacro::CopyClick() {
  if (!ListShowsPage()) return;
  const std::vector<int32_t> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<TIPFilter>& clip = Clipboard();
  // The clipboard is replaced, not extended, and keeps the steps in list order.
  clip.clear();
  for (int32_t r : rows) clip.push_back(CurrentPage().Steps[size_t(r)]);
}

void TFormDefMacro::CopyAllClick() {
  // Copy all on an empty page keeps the previous clipboard.
  if (CurrentPage().Steps.empty()) return;
  Clipboard() = CurrentPage().Steps;
}

void TFormDefMacro::PasteClick() {
  const std::vector<TIPFilter>& clip = Clipboard();
  if (clip.empty()) return;
  const std::vector<int32_t> rows = SelectedRows();
  TMacroPage& page = CurrentPage();
  // The pasted steps go in before the first selected row, or are appended when nothing is
  // selected.
  const int32_t at = rows.empty() ? int32_t(page.Steps.size()) : rows[0];
  const int32_t left = page.Insert(at, clip);
  FillSteps(at);
  ReportLeftOut(left);
}

void TFormDefMacro::DeleteAllClick() {
  // Only the steps are cleared; the page keeps its name, unlike Reset.
  CurrentPage().Steps.clear();
  FillSteps();
}

void TFormDefMacro::ResetClick() {
  CurrentPage().Steps.clear();
  CurrentPage().Name = TMacroBook::DefaultName(Page_);
  Tabs_->setTabText(Page_ - 1, Q(CurrentPage().Name));
  Name_->setText(Q(CurrentPage().Name));
  FillSteps();
}

void TFormDefMacro::MoveStep(int32_t from, int32_t to) {
  TMacroPage& page = CurrentPage();
  // A bad source row is ignored; the target is clamped only for the selection, and Move receives
  // it unclamped.
  if (from < 0 || from >= int32_t(page.Steps.size())) return;
  page.Move(from, to);
  FillSteps(std::clamp(to, 0, int32_t(page.Steps.size()) - 1));
}

void TFormDefMacro::ReportLeftOut(int32_t left) {
  if (left > 0)
    Error(Tr("The macro is full") + " (" + std::to_string(TMacroPage::kMaxSteps) + "): " +
          std::to_string(left) + " " + Tr("steps left out"));
}

void TFormDefMacro::HistoryClick() {
  if (!HasHistory_) return;
  // ImportHistory returns how many history steps did not fit on the page.
  const int32_t left = CurrentPage().ImportHistory(History_);
  FillSteps();
  ReportLeftOut(left);
}

void TFormDefMacro::OpenClick() {
  std::string name;
  if (FileHook) {
    // FileHook stands in for the file dialog; an empty name means the choice was cancelled.
    name = FileHook(false);
  } else {
    name = QFileDialog::getOpenFileName(this, TrQ("Open"),
                                        Q(Options().UserSubfolder(TUserFolder::Macro).string()),
                                        QtFileFilters(kMacroFileFilter).join(";;"))
               .toStdString();
  }
  if (name.empty()) return;
  // The file is read into a separate page, so a failed load leaves the current page untouched.
  TMacroPage read;
  int32_t dropped = 0;
  std::string error;
  if (!LoadMacroFile(name, read, dropped, error)) {
    Error(error);
    return;
  }
  // The loaded page replaces the current one whole, name included.
  CurrentPage() = std::move(read);
  Tabs_->setTabText(Page_ - 1, Q(CurrentPage().Name));
  Name_->setText(Q(CurrentPage().Name));
  FillSteps();
  ReportLeftOut(dropped);
}

void TFormDefMacro::SaveClick() {
  std::string name;
  if (FileHook) {
    name = FileHook(true);
  } else {
    const std::string folder = Options().UserSubfolder(TUserFolder::Macro).string();
    name = QFileDialog::getSaveFileName(this, TrQ("Save"), Q(folder + "/" + CurrentPage().Name + ".mac"),
                                        QtFileFilters(kMacroFileFilter).join(";;"))
               .toStdString();
  }
  if (name.empty()) return;
  std::filesystem::path path(name);
  // A name without an extension gets ".mac": "Stack" is saved as "Stack.mac" and the page is
  // renamed "Stack".
  if (!path.has_extension()) path += ".mac";
  // The page takes the file's name.
  const std::string oldName = CurrentPage().Name;
  CurrentPage().Name = path.stem().string();
  std::string error;
  if (!SaveMacroFile(CurrentPage(), path, error)) {
    // On failure the previous name comes back, so the page only changes after a successful write.
    CurrentPage().Name = oldName;
    Error(error);
    return;
  }
  Tabs_->setTabText(Page_ - 1, Q(CurrentPage().Name));
  Name_->setText(Q(CurrentPage().Name));
}

TFilterStatus TFormDefMacro::RunClick() {
  TAstroDocument* doc = ActiveDocument(Main_);
  // Without an active image or with an empty page the run is refused, and no message is shown.
  if (!doc || CurrentPage().Steps.empty()) return TFilterStatus::Refused;
  // The run gets a copy, so the stored steps stay as they are whatever the run does to its list.
  std::vector<TIPFilter> steps = CurrentPage().Steps;
  const TFilterContext ctx = Context();
  const TFilterResult r = RunSteps(*doc, steps, ctx);
  // Without a host the framework has nobody to tell.
  if (!ctx.Host && r.Status == TFilterStatus::Failed) Error(r.Message);
  if (r.Status == TFilterStatus::Refused)
    Error(Tr("Another processing window is open"));
  // Views and history are refreshed after every outcome, including a failure part way through.
  doc->RefreshViews();
  doc->RefreshHistory();
  return r.Status;
}

bool TFormDefMacro::OkClick() {
  // The loop stops at the first refusal, and a refusal from CheckNames comes before the blank-name
  // test.
  std::string refusal = Book_.CheckNames();
  // A blank name would name nothing in the menus either.
  for (int32_t k = 1; k <= TMacroBook::kPages && refusal.empty(); ++k)
    if (!Book_.Page(k).Steps.empty() && Trim(Book_.Page(k).Name).empty())
      refusal = Tr("Please choose a name for the Macro.");
  if (!refusal.empty()) {
    Error(refusal);
    return false;
  }
  Book_.ResetEmptyNames();
  std::string error;
  if (!StoreMacroBook(Book_, Options(), Options().ConfigFolder, error)) {
    Error(error);
    return false;
  }
  // Tabs and the name field are refreshed from the stored book.
  for (int32_t k = 1; k <= TMacroBook::kPages; ++k) Tabs_->setTabText(k - 1, Q(Book_.Page(k).Name));
  Name_->setText(Q(CurrentPage().Name));
  close();
  return true;
}

void TFormDefMacro::CancelClick() {
  // Reloading the stored book discards the unsaved edits on every page, not only the current one;
  // SelectPage then refills the name and the steps.
  Book_ = LoadMacroBook(Options(), Options().ConfigFolder);
  SelectPage(Page_);
  for (int32_t k = 1; k <= TMacroBook::kPages; ++k) Tabs_->setTabText(k - 1, Q(Book_.Page(k).Name));
  close();
}

}  // namespace orlu
