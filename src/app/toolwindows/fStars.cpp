/*
 * Shows the bound document's star list in a table whose model reads rows from the document on
 * demand, and edits that list through a popup menu, keys and header clicks. Most commands act on
 * the current row or on Selection_, change the document's list, then call StarsChanged; the
 * document's refresh comes back through Refresh and LoadContent, which rebuild the columns and
 * restore the current row. TheWindow holds one window: ShowStarWindow reuses it and creates a
 * window only when there is none. The file also opens the photometry database text window,
 * registers the menu commands, routes dropped star files and reports the window's state as
 * key=value text.
 */
#include "toolwindows/fStars.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <exception>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "dialogs/fEditStar.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "logic/uHelp.h"
#include "options/uQuorvane.h"
#include "processing/IPAlign.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "stars/uStarFiles.h"
#include "stars/uStarMeasure.h"
#include "toolwindows/fText.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The core's messages: an untranslated first line, then (for imports) the offending line.
std::string TrFirstLine(const std::string& text) {
  // Only the part before the first '\r' is translated. For example, "Bad line\rxyz" becomes the
  // translation of "Bad line" followed by "\rxyz" unchanged. A text without '\r' is translated
  // whole.
  const size_t cr = text.find('\r');
  if (cr == std::string::npos) return Tr(text.c_str());
  return Tr(text.substr(0, cr).c_str()) + text.substr(cr);
}

// "caption|patterns|…" as Qt file-dialog filters.
QString QtFilters(const char* filter) {
  // Example: "Star files|*.sta;*.txt|All|*.*" becomes "Star files (*.sta *.txt);;All (*.*)". A
  // trailing caption with no patterns after it is dropped, because the loop needs both i and i+1.
  const QStringList parts = QString::fromUtf8(filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    out << parts[i].trimmed() + " (" + patterns.replace(';', ' ').trimmed() + ")";
  }
  return out.join(";;");
}

// A function-local static returned by reference, so that the constructor can set it and the
// destructor can clear it.
TFormStars*& TheWindow() {
  static TFormStars* w = nullptr;
  return w;
}

// Counts the edit dialogs that EditStar has open. It is raised before exec and lowered after it,
// and it is reported through EditDialogOpen and StateFields.
int32_t& EditDialogs() {
  static int32_t n = 0;
  return n;
}

// The clipboard follows the user's decimal separator.
char ClipboardDecimal() {
  // Uses the locale's decimal point only when it is a single ASCII character. A longer or
  // non-ASCII separator falls back to '.'.
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

// The object name by which StarDatabaseWindow finds the database window among the main window's
// direct children.
constexpr const char* kDatabaseWindowName = "FormStarDatabase";
// The grid's point size before FontDelta_ is added. ChangeFont limits the delta to -3..6, so sizes
// run from 6 to 15.
constexpr int32_t kBaseFontSize = 9;

}  // namespace

// ============================================================================ grid model

// The rows of the bound document's stars, read on demand: a finder may give thousands.
class TStarTableModel : public QAbstractTableModel {
 public:
  // Parented to the owner window, so Qt deletes the model with the window. Owner_ is kept so
  // data() can ask for the selection tint.
  explicit TStarTableModel(TFormStars& owner) : QAbstractTableModel(&owner), Owner_(owner) {}

  // The swap sits between beginResetModel and endResetModel, so the view drops every cached row,
  // column and header before it reads the new document.
  void Reset(const TAstroDocument* doc, std::vector<TStarColumn> columns) {
    beginResetModel();
    Doc_ = doc;
    Columns_ = std::move(columns);
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    // A flat table: any valid parent has no children, and without a document there are no rows.
    return parent.isValid() || !Doc_ ? 0 : Doc_->Stars.ItemCount();
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : int(Columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!Doc_ || !index.isValid() || size_t(index.column()) >= Columns_.size()) return {};
    // The row count can be ahead of the list during a change, so a missing item gives an empty
    // cell rather than a dereference.
    const TStarItem* s = Doc_->Stars.Item(index.row());
    if (!s) return {};
    const TStarColumn c = Columns_[size_t(index.column())];
    switch (role) {
      case Qt::DisplayRole: return Q(StarCellText(*s, c, index.row()));
      case Qt::TextAlignmentRole:
        // Names are left-aligned and every other column is right-aligned.
        return int((c == TStarColumn::Name ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
      case Qt::BackgroundRole:
        // The selection tint is checked first, so a selected row that is also the current star
        // shows the selection colour.
        if (Owner_.Selection().Contains(index.row())) return QColor(255, 236, 150);
        if (s->Current) return QColor(200, 230, 255);
        return {};
      case Qt::ForegroundRole:
        // Each reference flag colours only its own column. The rest of the row keeps its default
        // colour.
        if (c == TStarColumn::RefA && s->RefAstrometric) return QColor(0, 110, 0);
        if (c == TStarColumn::RefP && s->RefPhotometric) return QColor(170, 0, 0);
        return {};
      default: return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    // Only horizontal display text is given. The vertical header is hidden by the constructor.
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) return {};
    if (size_t(section) >= Columns_.size()) return {};
    return TrQ(StarColumnHeader(Columns_[size_t(section)]));
  }

  // The selection's tint changed on these rows.
  void RowsChanged(int32_t first, int32_t last) {
    // On an empty model or with no columns, index() would give invalid indexes, so nothing is
    // emitted. Otherwise every column of the rows is repainted.
    if (rowCount({}) == 0 || Columns_.empty()) return;
    emit dataChanged(index(first, 0), index(last, int(Columns_.size()) - 1));
  }

 private:
  TFormStars& Owner_;
  const TAstroDocument* Doc_ = nullptr;
  std::vector<TStarColumn> Columns_;
};

// ============================================================================ window

TFormStars::TFormStars(QWidget* mainWindow)
    : TChildWindow(mainWindow, TrQ("Stars"), TToolKind::Stars),
      Main_(qobject_cast<TFormMain*>(mainWindow)) {
  setObjectName("FormStars");
  // The newest window becomes the one that Instance, StateFields and ShowStarWindow use.
  TheWindow() = this;
  // Clock_ times the Enter presses that Highlight passes to Highlight_.Press.
  Clock_.start();
  Grid_ = new QTableView(this);
  Grid_->setObjectName("StarGrid");
  Model_ = new TStarTableModel(*this);
  Grid_->setModel(Model_);
  // Qt's own selection only marks the current row. The star selection that commands act on is
  // Selection_, toggled with key 1 and painted by the model.
  Grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_->setTabKeyNavigation(false);
  Grid_->verticalHeader()->hide();
  Grid_->horizontalHeader()->setSectionsClickable(true);
  Grid_->horizontalHeader()->setSortIndicatorShown(false);
  Grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets HandleKey see keys before the table uses them for navigation.
  Grid_->installEventFilter(this);
  // A header click sorts the list by that column (see HeaderClicked).
  connect(Grid_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { HeaderClicked(section); });
  // Two quick clicks to reverse the order arrive as a double-click, which the header does
  // not report as its second click.
  connect(Grid_->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
          [this](int section) { HeaderClicked(section); });
  // The popup must exist before the context-menu handler below uses Popup_.
  BuildPopup();
  connect(Grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // The row under the mouse becomes the current one, as a left click would make it.
    const QModelIndex at = Grid_->indexAt(p);
    if (at.isValid()) Grid_->setCurrentIndex(at);
    // Enables the popup's items for the row that has just become current.
    UpdatePopup();
    Popup_->popup(Grid_->viewport()->mapToGlobal(p));
  });
  // Sets the font and row height before the first resize, so the columns fit the final font.
  ApplyFont();
  resize(640, 300);
  Setup(Grid_, 120, 0, KindCount(TToolKind::Stars) - 1);
  SetPinned(false);
}

TFormStars::~TFormStars() {
  // Clears the pointer only if it still names this window, so a newer window stays registered.
  if (TheWindow() == this) TheWindow() = nullptr;
}

TFormStars* TFormStars::Instance() { return TheWindow(); }

TFormStars* TFormStars::ShowStarWindow(QWidget* mainWindow, TAstroDocument* doc) {
  TFormStars* w = Instance();
  if (w) {
    // A rolled-up window is unrolled before it is rebound and shown.
    if (w->RolledUp()) w->ToggleRollUp();
    w->Bind(doc, false);
  } else {
    w = new TFormStars(mainWindow);
    w->Bind(doc, true);
  }
  w->show();
  w->raise();
  return w;
}

bool TFormStars::EditDialogOpen() { return EditDialogs() > 0; }

void TFormStars::LoadContent() {
  // The columns are read again on every reload, so a change in the Fields menu takes effect here.
  Columns_ = VisibleStarColumns(Options().Star);
  // Taken before the model reset, which drops the current index.
  const int32_t row = CurrentRow();
  TAstroDocument* d = Document();
  // Tells the selection the list's new length, as stars may have been removed.
  Selection_.Forget(d ? d->Stars.ItemCount() : 0);
  Model_->Reset(d, Columns_);
  Grid_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
  if (!d || d->Stars.ItemCount() == 0) return;
  // Restores the old row within the new list. For example, row 12 with 10 stars becomes row 9, and
  // no current row (-1) becomes row 0.
  SetCurrentRow(std::clamp(row, 0, d->Stars.ItemCount() - 1));
  // A star made current elsewhere (the image window's star keys) becomes the current row;
  // the same star staying current does not pull the row back after the user moved on.
  int32_t currentId = -1, currentRow = -1;
  // Finds the first star flagged Current. The loop stops as soon as currentRow is set.
  for (int32_t i = 0; i < d->Stars.ItemCount() && currentRow < 0; ++i)
    if (d->Stars.Item(i)->Current) currentRow = i, currentId = d->Stars.Item(i)->Id;
  // Moves only when the current star's id differs from the one last followed. FollowedId_ is set
  // here and by Highlight.
  if (currentId >= 0 && currentId != FollowedId_) {
    SetCurrentRow(currentRow);
    Grid_->scrollTo(Grid_->currentIndex());
  }
  FollowedId_ = currentId;
}

void TFormStars::Refresh(TDocumentEvent event) {
  // Only star events rebuild the grid. Other document events leave it as it is.
  if (event == TDocumentEvent::Stars) LoadContent();
}

void TFormStars::DocumentLeaving(TAstroDocument&) {
  // The selection, sort order, highlight timing and followed id belong to the old document, so all
  // of them are reset before rebinding.
  Selection_.Clear();
  Sort_ = TStarSortState();
  Highlight_ = TStarHighlight();
  FollowedId_ = -1;
}

int32_t TFormStars::CurrentRow() const {
  const QModelIndex i = Grid_->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void TFormStars::SetCurrentRow(int32_t row) {
  if (row < 0 || row >= Model_->rowCount({})) return;
  // Keeps the current column when the row moves. With no current index the column is -1, which
  // becomes 0.
  const int col = std::max(0, Grid_->currentIndex().column());
  Grid_->setCurrentIndex(Model_->index(row, col));
}

TStarItem* TFormStars::CurrentStar() {
  TAstroDocument* d = Document();
  // CurrentRow may be -1 here. The callers check the result for null.
  return d ? d->Stars.Item(CurrentRow()) : nullptr;
}

// Row numbers 0..count-1, used by the "All" commands.
std::vector<int32_t> TFormStars::AllRows() const {
  std::vector<int32_t> rows;
  if (const TAstroDocument* d = Document())
    for (int32_t i = 0; i < d->Stars.ItemCount(); ++i) rows.push_back(i);
  return rows;
}

void TFormStars::StarsChanged() {
  TAstroDocument* d = Document();
  if (!d) return;
  // RefreshStars reloads this grid too, and any other view of the list.
  d->RefreshStars();
  d->RefreshViews();
}

void TFormStars::Message(int kind, const std::string& caption, const std::string& text) {
  // Messages go to the main window when there is one. Otherwise a message box is used, with each
  // '\r' turned into a line break.
  if (Main_) {
    Main_->ShowMessage(TMessageKind(kind), caption, text);
    return;
  }
  QString t = Q(text);
  t.replace('\r', '\n');
  if (TMessageKind(kind) == TMessageKind::Error)
    QMessageBox::critical(this, Q(caption), t);
  else
    QMessageBox::information(this, Q(caption), t);
}

// ---------------------------------------------------------------------------- menu

void TFormStars::BuildPopup() {
  Popup_ = new QMenu(this);
  Popup_->setObjectName("StarPopup");
  Popup_->addAction(TrQ("Edit star"), this, [this] { EditStar(); });
  QMenu* del = Popup_->addMenu(TrQ("Delete"));
  del->addAction(TrQ("Selected"), this, [this] { DeleteSelected(); });
  del->addAction(TrQ("To the last"), this, [this] { DeleteToLast(); });
  del->addAction(TrQ("All"), this, [this] { DeleteAll(); });
  QMenu* copy = Popup_->addMenu(TrQ("Copy to clipboard"));
  copy->addAction(TrQ("Selected"), this, [this] { CopySelected(); });
  copy->addAction(TrQ("All"), this, [this] { CopyAll(); });
  copy->addAction(TrQ("Selected cell"), this, [this] { CopyCell(); });
  copy->addAction(TrQ("R.A. Dec Mag"), this, [this] { CopyPositionMag(); });
  QMenu* reset = Popup_->addMenu(TrQ("Reset calibration"));
  reset->addAction(TrQ("Selected"), this, [this] { ResetSelected(); });
  reset->addAction(TrQ("All"), this, [this] { ResetAll(); });
  // Kept so that UpdatePopup can enable or disable this item on each popup.
  LinkAction_ = Popup_->addAction(TrQ("Object database"), this, [this] { ObjectDatabase(); });
  Popup_->addSeparator();
  Popup_->addAction(TrQ("Statistics"), this, [this] { Statistics(); });
  SeparationAction_ = Popup_->addAction(TrQ("Separation"), this, [this] { Separation(); });
  DatabaseAction_ = Popup_->addAction(TrQ("Add to database"), this, [this] { AddToDatabase(); });
  Popup_->addSeparator();
  Popup_->addAction(TrQ("Open"), this, [this] { OpenClick(); });
  Popup_->addAction(TrQ("Save"), this, [this] { SaveClick(); });
  Popup_->addAction(TrQ("Copy from other image"), this, [this] { CopyFromOtherImage(); });
  Popup_->addSeparator();
  QMenu* fields = Popup_->addMenu(TrQ("Fields"));
  struct TField {
    const char* Caption;
    // A pointer to a bool member of TStarOptions, so a single loop can build every Fields item.
    bool TStarOptions::*Member;
  };
  static const TField kFields[] = {
      {"Xc Yc", &TStarOptions::FieldXY},
      {"R.A.\u00B0 DEC.\u00B0", &TStarOptions::FieldRADecDeg},
      {"R.A. DEC", &TStarOptions::FieldRADecHms},
      {"O-C", &TStarOptions::FieldOC},
      {"FWHM Round", &TStarOptions::FieldFWHM},
      {"S/N", &TStarOptions::FieldSN},
      {"PSNR", &TStarOptions::FieldPSNR},
      {"B-V", &TStarOptions::FieldBV},
      {"Name", &TStarOptions::FieldName},
  };
  for (const TField& f : kFields) {
    QAction* a = fields->addAction(TrQ(f.Caption));
    a->setCheckable(true);
    const auto member = f.Member;
    // The check mark is read from the options each time the submenu opens, so it follows changes
    // made elsewhere.
    connect(fields, &QMenu::aboutToShow, a, [a, member] { a->setChecked(Options().Star.*member); });
    // Writes the option and reloads, which rebuilds the visible columns.
    connect(a, &QAction::triggered, this, [this, member](bool on) {
      Options().Star.*member = on;
      LoadContent();
    });
  }
  MarksAction_ = Popup_->addAction(TrQ("Mark stars"), this, [this] { ToggleMarks(); });
  MarksAction_->setCheckable(true);
  Popup_->addSeparator();
  Popup_->addAction(TrQ("Help"), this, [this] {
    if (Main_) Main_->ShowHelp(kHelpStarWindowPage);
  });
}

void TFormStars::UpdatePopup() {
  const TAstroDocument* d = Document();
  const TStarItem* cur = d ? d->Stars.Item(CurrentRow()) : nullptr;
  // The database link needs a current star that has a non-empty link.
  LinkAction_->setEnabled(cur && !StarObjectDatabaseLink(*cur).empty());
  // Separation is enabled only when SeparationRows finds a pair among the stars and selection.
  SeparationAction_->setEnabled(d && SeparationRows(d->Stars, Selection_).has_value());
  // Adding to the database needs at least one star with R.A./Dec and an open database window.
  DatabaseAction_->setEnabled(d && d->Stars.AnyRADec() && StarDatabaseWindow(Main_));
  MarksAction_->setChecked(Options().Star.ShowMarks);
}

// ---------------------------------------------------------------------------- keys

bool TFormStars::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Grid_ && e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // Keys that HandleKey handles are consumed. The others go on to the table and the base window.
    if (HandleKey(k->key(), k->modifiers())) return true;
  }
  return TChildWindow::eventFilter(watched, e);
}

bool TFormStars::HandleKey(int key, Qt::KeyboardModifiers mods) {
  switch (key) {
    case Qt::Key_Space: EditStar(); return true;
    case Qt::Key_A: ToggleRefA(); return true;
    case Qt::Key_P: ToggleRefP(); return true;
    case Qt::Key_Delete: DeleteSelected(); return true;
    case Qt::Key_1: ToggleSelected(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Shift+Enter reloads the last star file. Enter alone highlights the current star.
      if (mods & Qt::ShiftModifier)
        ReloadLast();
      else
        Highlight();
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal: ChangeFont(1); return true;
    case Qt::Key_Minus: ChangeFont(-1); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------- commands

void TFormStars::ToggleSelected() {
  const int32_t row = CurrentRow();
  if (row < 0) return;
  // Beeps when the selection refuses the row. The row is repainted in either case.
  if (!Selection_.Toggle(row)) QApplication::beep();
  Model_->RowsChanged(row, row);
}

void TFormStars::HeaderClicked(int32_t section) {
  TAstroDocument* d = Document();
  if (!d || size_t(section) >= Columns_.size()) return;
  const TStarColumn column = Columns_[size_t(section)];
  // Sort_.Click gives the order for this column, and a repeated click on the same header reverses
  // it.
  SortStars(d->Stars, column, Sort_.Click(column));
  // Counts the sorts. StateFields reports the count.
  ++Sorted_;
  // Rows name other stars after a sort.
  Selection_.Clear();
  StarsChanged();
}

void TFormStars::EditStar() {
  TAstroDocument* d = Document();
  const int32_t row = CurrentRow();
  TStarItem* s = CurrentStar();
  if (!s) return;
  // The row and document are taken before the modal dialog, because either may change while it is
  // open.
  TFormEditStar dlg(this, *s);
  ++EditDialogs();
  const int answer = dlg.exec();
  --EditDialogs();
  // The list may have changed under the dialog (a document closed, a command ran).
  if (answer != QDialog::Accepted || Document() != d) return;
  // The result is written to the same row index, and only if that row still exists.
  if (TStarItem* now = d->Stars.Item(row)) {
    *now = dlg.Result();
    StarsChanged();
  }
}

void TFormStars::ToggleRefA() {
  TStarItem* s = CurrentStar();
  if (!s) return;
  // Beeps when the flag cannot be toggled. The list is left unchanged.
  if (!ToggleRefAstrometric(*s)) {
    QApplication::beep();
    return;
  }
  StarsChanged();
}

void TFormStars::ToggleRefP() {
  TStarItem* s = CurrentStar();
  if (!s) return;
  if (!ToggleRefPhotometric(*s)) {
    QApplication::beep();
    return;
  }
  StarsChanged();
}

void TFormStars::DeleteSelected() {
  TAstroDocument* d = Document();
  if (!d) return;
  // Acts on the selection, or on the current row when nothing is selected, as RowsToActOn decides
  // from the current row and count.
  const std::vector<int32_t> rows = Selection_.RowsToActOn(CurrentRow(), d->Stars.ItemCount());
  if (rows.empty()) return;
  DeleteStarRows(d->Stars, rows);
  Selection_.Clear();
  StarsChanged();
}

void TFormStars::DeleteToLast() {
  TAstroDocument* d = Document();
  const int32_t row = CurrentRow();
  if (!d || row < 0) return;
  // Truncates the list at the current row. The selection is then cut to the new length.
  d->Stars.Truncate(row);
  Selection_.Forget(d->Stars.ItemCount());
  StarsChanged();
}

void TFormStars::DeleteAll() {
  TAstroDocument* d = Document();
  if (!d) return;
  Selection_.Clear();
  d->ClearStars();
}

void TFormStars::CopySelected() {
  const TAstroDocument* d = Document();
  if (!d) return;
  const std::vector<int32_t> rows = Selection_.RowsToActOn(CurrentRow(), d->Stars.ItemCount());
  // Numbers use the locale's decimal separator, so they paste into local spreadsheets.
  QApplication::clipboard()->setText(Q(StarsToClipboardText(d->Stars, rows, ClipboardDecimal())));
}

void TFormStars::CopyAll() {
  const TAstroDocument* d = Document();
  if (!d) return;
  QApplication::clipboard()->setText(Q(StarsToClipboardText(d->Stars, AllRows(), ClipboardDecimal())));
}

void TFormStars::CopyCell() {
  const QModelIndex i = Grid_->currentIndex();
  // Copies the cell's text as the grid shows it.
  if (i.isValid()) QApplication::clipboard()->setText(Model_->data(i, Qt::DisplayRole).toString());
}

void TFormStars::CopyPositionMag() {
  if (const TStarItem* s = CurrentStar()) QApplication::clipboard()->setText(Q(StarPositionMagText(*s)));
}

void TFormStars::ResetSelected() {
  TAstroDocument* d = Document();
  if (!d) return;
  ResetCalibration(d->Stars, Selection_.RowsToActOn(CurrentRow(), d->Stars.ItemCount()));
  StarsChanged();
}

void TFormStars::ResetAll() {
  TAstroDocument* d = Document();
  if (!d) return;
  ResetCalibration(d->Stars, AllRows());
  StarsChanged();
}

void TFormStars::ObjectDatabase() {
  const TStarItem* s = CurrentStar();
  if (!s) return;
  const std::string link = StarObjectDatabaseLink(*s);
  if (!link.empty() && Main_) Main_->OpenUrl(link);
}

void TFormStars::Statistics() {
  const TAstroDocument* d = Document();
  if (!d) return;
  // The mean inclination is measured on the image's main plane from all stars, then passed to the
  // statistics text.
  const double inclination = MeanInclination(*d->Image().MainPlane, d->Stars.Items(), false);
  const TStarMessage m = StarStatisticsMessage(d->Stars, inclination);
  Message(int(TMessageKind::Information), m.Title, m.Text);
}

void TFormStars::Separation() {
  const TAstroDocument* d = Document();
  if (!d) return;
  const auto rows = SeparationRows(d->Stars, Selection_);
  if (!rows) return;
  const bool selected = !Selection_.Rows().empty();
  // The star numbers shown are 1-based only when a selection exists. For example, selected rows 2
  // and 5 show as 3 and 6, and without a selection both numbers are 0.
  const TStarMessage m = StarSeparationMessage(*d->Stars.Item(rows->first), *d->Stars.Item(rows->second),
                                               selected ? rows->first + 1 : 0,
                                               selected ? rows->second + 1 : 0);
  Message(int(TMessageKind::Information), m.Title, m.Text);
}

void TFormStars::AddToDatabase() {
  const TAstroDocument* d = Document();
  TFormText* text = StarDatabaseWindow(Main_);
  if (!d || !text || !d->Stars.AnyRADec()) return;
  std::vector<std::string> lines;
  // Splitting an empty text on '\n' still gives one empty line, hence the check that follows.
  for (const QString& l : text->Editor->toPlainText().split('\n')) lines.push_back(l.toStdString());
  // An empty editor holds no line, not one empty line.
  if (text->Editor->document()->isEmpty()) lines.clear();
  // AppendToDatabase edits lines in place and returns the range of lines it added. A count of 0
  // leaves the editor untouched.
  const TLineRange added = AppendToDatabase(lines, d->Stars);
  if (added.Count == 0) return;
  QStringList out;
  for (const std::string& l : lines) out << Q(l);
  // Appended as one edit: the user can undo it in the editor.
  QTextCursor c(text->Editor->document());
  c.beginEditBlock();
  // Replaces the whole text inside one edit block, so a single undo restores the old database.
  c.select(QTextCursor::Document);
  c.insertText(out.join('\n'));
  c.endEditBlock();
  text->Editor->document()->setModified(true);
  // Selects the added lines. For example, First=4 and Count=3 select blocks 4 to 6.
  const QTextBlock first = text->Editor->document()->findBlockByNumber(int(added.First));
  const QTextBlock last = text->Editor->document()->findBlockByNumber(int(added.First + added.Count - 1));
  QTextCursor sel(first);
  // A block's length counts its separator, so the -1 stops the selection at the last added line's
  // end.
  sel.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
  text->Editor->setTextCursor(sel);
  text->show();
  text->raise();
}

void TFormStars::CopyFromOtherImage() {
  TAstroDocument* d = Document();
  TQVMaster* m = QVMaster();
  if (!d || !m) return;
  std::vector<TAstroDocument*> others;
  for (TAstroDocument* o : m->OpenDocuments())
    if (o != d && o->Stars.ItemCount() > 0) others.push_back(o);
  if (others.empty()) {
    QApplication::beep();
    return;
  }
  TAstroDocument* other = m->ChooseDocument(Tr("Stars"), others);
  if (!other) return;
  // Cleared before the copy, since the rows will name other stars afterwards.
  Selection_.Clear();
  if (!d->CopyStarsFrom(*other)) Message(int(TMessageKind::Error), Tr("Align"), AlignFailedText());
}

void TFormStars::ToggleMarks() {
  Options().Star.ShowMarks = !Options().Star.ShowMarks;
  if (MarksAction_) MarksAction_->setChecked(Options().Star.ShowMarks);
  // With the master present every image is redrawn. Otherwise only this document's views are.
  if (TQVMaster* m = QVMaster())
    m->Images->RefreshAll();
  else if (TAstroDocument* d = Document())
    d->RefreshViews();
}

void TFormStars::Highlight() {
  TAstroDocument* d = Document();
  const int32_t row = CurrentRow();
  const TStarItem* s = d ? d->Stars.Item(row) : nullptr;
  if (!s) return;
  // The same star, not the same row: a sort in between moves stars to other rows.
  if (Highlight_.Press(s->Id, Clock_.elapsed())) {
    FollowedId_ = s->Id;
    d->Stars.SetCurrent(row);
  } else {
    FollowedId_ = -1;
    d->Stars.ClearCurrent();
  }
  // The old current star may be on any row, so every row is repainted.
  Model_->RowsChanged(0, d->Stars.ItemCount() - 1);
  d->RefreshViews();
}

void TFormStars::ReloadLast() {
  // LastStarFile is set only by a successful LoadStarFileInto.
  if (!LastStarFile.empty()) LoadStars(LastStarFile);
}

void TFormStars::ChangeFont(int32_t step) {
  FontDelta_ = std::clamp(FontDelta_ + step, -3, 6);
  ApplyFont();
}

void TFormStars::ApplyFont() {
  QFont f = Grid_->font();
  f.setPointSize(kBaseFontSize + FontDelta_);
  Grid_->setFont(f);
  Grid_->horizontalHeader()->setFont(f);
  // The row height follows the font: its line height plus 4 pixels.
  Grid_->verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 4);
  Grid_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
}

void TFormStars::OpenClick() {
  if (!Document()) return;
  const std::string folder = Options().UserSubfolder(TUserFolder::Stars).string();
  // When FileHook is set it replaces the dialog. Its first argument is false for open and true for
  // save.
  const std::string path =
      FileHook ? FileHook(false, folder)
               : QFileDialog::getOpenFileName(this, TrQ("Open"), Q(folder), QtFilters(kStarFileOpenFilter))
                     .toStdString();
  if (!path.empty()) LoadStars(path);
}

void TFormStars::SaveClick() {
  if (!Document()) return;
  const std::string folder = Options().UserSubfolder(TUserFolder::Stars).string();
  std::string path;
  if (FileHook) {
    path = FileHook(true, folder);
  } else {
    QFileDialog dlg(this, TrQ("Save"), Q(folder), QtFilters(kStarFileSaveFilter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix("sta");
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
      path = dlg.selectedFiles().front().toStdString();
  }
  if (path.empty()) return;
  // The save dialog's extension: a name without one becomes a star file.
  if (QFileInfo(Q(path)).suffix().isEmpty()) path += ".sta";
  SaveStars(path);
}

bool TFormStars::LoadStars(const std::string& path) {
  TAstroDocument* d = Document();
  // Loads into the bound document. With no document it returns false and shows nothing.
  return d && LoadStarFileInto(Main_, *d, path);
}

// Static, so dropped files can load into any image's document without a bound window. Errors go to
// the main window or, without one, to a message box.
bool TFormStars::LoadStarFileInto(TFormMain* main, TAstroDocument& doc, const std::string& path) {
  std::string error;
  if (!doc.LoadStarFile(path, error)) {
    const std::string text = TrFirstLine(error);
    if (main) {
      main->ShowMessage(TMessageKind::Error, Tr("Error"), text);
    } else {
      QString t = Q(text);
      QMessageBox::critical(nullptr, TrQ("Error"), t.replace('\r', '\n'));
    }
    return false;
  }
  LastStarFile = path;
  return true;
}

bool TFormStars::SaveStars(const std::string& path) {
  const TAstroDocument* d = Document();
  if (!d) return false;
  // WriteStarFile reports failure by throwing, and any std::exception becomes the error message.
  try {
    WriteStarFile(path, d->Stars);
  } catch (const std::exception&) {
    Message(int(TMessageKind::Error), "ERROR", Tr(kCannotWriteFile));
    return false;
  }
  return true;
}

QString TFormStars::StateFields() {
  const TFormStars* w = Instance();
  // Without a visible window only the dialog and mark fields are reported.
  if (!w || !w->isVisible())
    return QString(" swin=0 swdlg=%1 swmarks=%2").arg(int(EditDialogOpen())).arg(int(Options().Star.ShowMarks));
  const TAstroDocument* d = w->Document();
  QString sel;
  // Selected row numbers joined by commas, or "-" when nothing is selected.
  for (int32_t r : w->Selection_.Rows()) sel += (sel.isEmpty() ? "" : ",") + QString::number(r);
  const QPoint g = w->Grid_->viewport()->mapToGlobal(QPoint(0, 0));
  const QSize vs = w->Grid_->viewport()->size();
  // The first rows' ids show the order; the ADU header's centre is where a test clicks.
  QString ids;
  // At most the first 8 ids are listed.
  for (int32_t i = 0; d && i < std::min(d->Stars.ItemCount(), 8); ++i)
    ids += (ids.isEmpty() ? "" : ",") + QString::number(d->Stars.Item(i)->Id);
  int32_t highlighted = -1;
  // The loop does not stop early, so the last row flagged Current is reported, or -1 when none is.
  for (int32_t i = 0; d && i < d->Stars.ItemCount(); ++i)
    if (d->Stars.Item(i)->Current) highlighted = i;
  QString adu = "-";
  const QHeaderView* h = w->Grid_->horizontalHeader();
  // The centre stays "-" when the ADU column is not shown.
  for (size_t i = 0; i < w->Columns_.size(); ++i)
    if (w->Columns_[i] == TStarColumn::ADU) {
      const QPoint c = h->viewport()->mapToGlobal(
          QPoint(h->sectionViewportPosition(int(i)) + h->sectionSize(int(i)) / 2, h->height() / 2));
      adu = QString("%1,%2").arg(c.x()).arg(c.y());
    }
  return QString(" swin=1 swrows=%1 swcur=%2 swsel=%3 swgrid=%4,%5,%6,%7 swdlg=%8 swfont=%9")
             .arg(d ? d->Stars.ItemCount() : -1)
             .arg(w->CurrentRow())
             .arg(sel.isEmpty() ? QString("-") : sel)
             .arg(g.x())
             .arg(g.y())
             .arg(vs.width())
             .arg(vs.height())
             .arg(int(EditDialogOpen()))
             .arg(w->FontDelta_) +
         QString(" swhl=%1 swcols=%2").arg(highlighted).arg(w->Columns_.size()) +
         QString(" swmarks=%1 swsort=%2 swrowh=%3 swids=%4 swadu=%5")
             .arg(int(Options().Star.ShowMarks))
             .arg(w->Sorted_)
             .arg(w->Grid_->verticalHeader()->defaultSectionSize())
             .arg(ids.isEmpty() ? QString("-") : ids)
             .arg(adu);
}

// ============================================================================ commands

TFormText* StarDatabaseWindow(QWidget* mainWindow) {
  if (!mainWindow) return nullptr;
  // Only direct children are searched, so a matching name deeper in the widget tree is not found.
  return mainWindow->findChild<TFormText*>(kDatabaseWindowName, Qt::FindDirectChildrenOnly);
}

TFormText* ShowStarDatabaseWindow(QWidget* mainWindow) {
  TFormText* w = StarDatabaseWindow(mainWindow);
  if (!w) {
    // Created once. The database file is loaded only when it exists as a file.
    w = new TFormText(mainWindow, TrQ("Photometry database"));
    w->setObjectName(kDatabaseWindowName);
    const QString file = QString::fromStdString(Options().StarDatabaseFile().string());
    if (QFileInfo(file).isFile()) w->LoadFile(file);
  }
  w->show();
  w->raise();
  return w;
}

void AddStarWindowCommands(TFormMain& main, TQVMaster& master) {
  TFormMain* m = &main;
  master.Tool->Register("Stars", [m](TAstroDocument* doc) {
    // Without a document the active image window's document is used. With neither, nothing opens.
    if (!doc)
      if (TFormChild* c = m->ActiveChild()) doc = &c->Document();
    if (doc) TFormStars::ShowStarWindow(m, doc);
  });
  // The View command passes no document, so the window binds to the active image.
  QAction* stars = master.AddCommand(TMenuId::View, TrQ("Stars"), [&master] { master.Tool->Open("Stars", nullptr); });
  stars->setObjectName("Stars1");
  master.AddCommand(TMenuId::Tools, TrQ("Photometry database"), [m] { ShowStarDatabaseWindow(m); }, false);
}

void OpenDroppedFiles(TFormMain& main, const std::vector<std::string>& paths) {
  bool opened = false;
  // DropSteps separates star files from other paths, using IsStarFile to tell them apart.
  for (const TDropStep& step : DropSteps(paths, [](const std::string& p) { return IsStarFile(p); })) {
    if (step.Star) {
      TFormChild* c = main.ActiveChild();
      // Star files need an open image. Without one the file is skipped.
      if (!c) continue;  // no image to hold the stars
      // Into the active image even when the window is pinned to another one.
      TFormStars::ShowStarWindow(&main, &c->Document());
      TFormStars::LoadStarFileInto(&main, c->Document(), step.Path);
      continue;
    }
    const size_t before = main.ImageWindows().size();
    // The first image opened enters the recent files.
    main.OpenFiles({step.Path}, !opened);
    // A file counts as opened only if it added an image window.
    opened = opened || main.ImageWindows().size() > before;
  }
}

}  // namespace orlu
