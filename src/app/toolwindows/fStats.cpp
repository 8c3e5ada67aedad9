/*
 * The statistics window lists labelled figures of the bound document's image in a two-column tree,
 * limited to the selection rectangle when the selection kind is 1. Recompute counts the figures
 * through ComputeStatistics and keeps the lines in Lines_ for copying. It also records in Counted_
 * what that count depended on, and Refresh compares this snapshot with CurrentArea so that redraws
 * count again only when the area has changed. SelectionMoving drives real-time windows of one
 * document with the rectangle shifted while it is dragged. The field bits and font step live in
 * Options(), which every statistics window shares.
 */
#include "toolwindows/fStats.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>

#include "base/Translate.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

QString TrQ(const char* s) { return QString::fromStdString(Tr(s)); }

}  // namespace

TFormStats::TFormStats(QWidget* mainWindow)
    : TChildWindow(mainWindow, TrQ("Statistics"), TToolKind::Statistics) {
  setObjectName("FormStats");
  List_ = new QTreeWidget(this);
  List_->setColumnCount(2);
  List_->setHeaderHidden(true);
  List_->setRootIsDecorated(false);
  List_->setSelectionMode(QAbstractItemView::SingleSelection);
  List_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  List_->setContextMenuPolicy(Qt::CustomContextMenu);
  Popup_ = new QMenu(this);
  // "Copy" takes only the value column of the current row, not its label.
  Popup_->addAction(TrQ("Copy"), this, [this] {
    const QTreeWidgetItem* it = List_->currentItem();
    if (it && QApplication::clipboard()) QApplication::clipboard()->setText(it->text(1));
  });
  Popup_->addAction(TrQ("Copy all"), this, [this] {
    if (QApplication::clipboard()) QApplication::clipboard()->setText(AllText());
  });
  Popup_->addAction(TrQ("Font_+"), this, [this] { ChangeFont(1); });
  Popup_->addAction(TrQ("Font_-"), this, [this] { ChangeFont(-1); });
  QMenu* fields = Popup_->addMenu(TrQ("Fields"));
  const char* names[] = {"Path", "Pixels", "Range", "Average"};
  for (int32_t i = 0; i < 4; ++i) {
    QAction* a = fields->addAction(TrQ(names[i]));
    a->setCheckable(true);
    const int32_t bit = 1 << i;
    // A set bit in StatisticFields hides its field, so the check mark shows the cleared bit; with
    // bit 4 set, "Range" is left unchecked. The mark is read again each time the submenu opens,
    // because the option is shared.
    connect(fields, &QMenu::aboutToShow, a, [a, bit] { a->setChecked(!(Options().Image.StatisticFields & bit)); });
    connect(a, &QAction::triggered, this, [this, bit] {
      // Flipping the bit and counting again at once shows or hides the field here; other windows
      // change at their next count.
      Options().Image.StatisticFields ^= bit;
      Recompute();
    });
  }
  QAction* rt = Popup_->addAction(TrQ("Real-time"));
  rt->setCheckable(true);
  // Real-time starts off, and only while it is on does SelectionMoving recount this window during
  // a drag.
  connect(rt, &QAction::toggled, this, [this](bool on) { RealTime_ = on; });
  connect(List_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { Popup_->popup(List_->viewport()->mapToGlobal(p)); });
  ApplyFont();
  resize(320, 380);
  Setup(List_, 90, 40, KindCount(TToolKind::Statistics) - 1);
  SetPinned(false);
}

TFormStats* TFormStats::ShowStatisticsWindow(QWidget* mainWindow, TAstroDocument* doc) {
  // A statistics window already showing doc is shown and reused; a new one is made and bound only
  // when there is none.
  if (TChildWindow* w = ShowFirst(TToolKind::Statistics, doc, true))
    return static_cast<TFormStats*>(w);
  auto* s = new TFormStats(mainWindow);
  s->Bind(doc, true);
  s->show();
  return s;
}

TFormStats::TCountedArea TFormStats::CurrentArea() const {
  // With no document the default area is returned, which equals the snapshot of a window that
  // never counted.
  TCountedArea a;
  const TAstroDocument* d = Document();
  if (!d) return a;
  a.Doc = d;
  a.Image = &d->Image();
  a.Width = d->Width();
  a.Height = d->Height();
  a.SelectionKind = d->SelectionKind();
  // The rectangle joins the snapshot only for a rectangular selection, so other selection kinds
  // compare equal whatever the stored rectangle holds.
  if (a.SelectionKind == 1) a.Rect = d->SelectionRect();
  if (const TAMask* m = d->Image().Mask.get()) {
    // The mask's weight pointer and its serial are both compared, so another mask or a new serial
    // on the same mask makes the area differ.
    a.MaskWeights = m->Weights();
    a.MaskSerial = m->SerialId;
  }
  return a;
}

void TFormStats::Recompute(int32_t dx, int32_t dy) {
  List_->clear();
  Lines_.clear();
  // The snapshot is taken before the document check, so a window left without a document holds the
  // empty area.
  Counted_ = CurrentArea();
  // A rectangle being moved is counted at its shifted place: the next plain count is due.
  if (dx != 0 || dy != 0) Counted_.Doc = nullptr;
  TAstroDocument* d = Document();
  if (!d) {
    SetCaptionSuffix(QString());
    UpdateCaption();
    return;
  }
  TPixelRect sel = d->SelectionRect();
  // A rectangle from Left 10 to Right 20 dragged by dx = 3 is counted over 13 to 23; the
  // document's own rectangle is not touched.
  sel.Left += dx, sel.Right += dx, sel.Bottom += dy, sel.Top += dy;
  const TImageStatistics s = ComputeStatistics(d->Image(), d->SelectionKind() == 1, sel);
  // Counts_ rises once for each real count, not for calls that found no document.
  ++Counts_;
  const std::string folder = QFileInfo(QString::fromStdString(d->FileName())).absolutePath().toStdString();
  // An image without a file name gets an empty folder instead of the path QFileInfo would make of
  // an empty name.
  Lines_ = StatisticsLines(d->Image(), s, d->FileName().empty() ? std::string() : folder,
                           Options().Image.StatisticFields);
  for (const TStatLine& l : Lines_)
    new QTreeWidgetItem(List_, {QString::fromStdString(l.Label + " = "), QString::fromStdString(l.Value)});
  SetCaptionSuffix(QString::fromStdString(StatisticsCaptionSuffix(s)));
  UpdateCaption();
}

void TFormStats::SelectionMoving(TAstroDocument* doc, int32_t dx, int32_t dy) {
  if (KindCount(TToolKind::Statistics) == 0) return;
  for (TChildWindow* w : All())
    if (w->Kind() == TToolKind::Statistics && w->Document() == doc) {
      auto* s = static_cast<TFormStats*>(w);
      // Windows of this document without Real-time skip the drag and count again when a Views
      // event shows a changed area.
      if (s->RealTime_) s->Recompute(dx, dy);
    }
}

void TFormStats::Refresh(TDocumentEvent event) {
  // Views come with every redraw: they count only when the counted area has changed.
  if (event == TDocumentEvent::Statistics ||
      (event == TDocumentEvent::Views && !(CurrentArea() == Counted_)))
    Recompute();
}

QString TFormStats::AllText() const {
  QString out;
  for (const TStatLine& l : Lines_) out += QString::fromStdString(l.Label + " = " + l.Value) + "\n";
  return out;
}

void TFormStats::ChangeFont(int32_t step) {
  int32_t& d = Options().Misc.StatisticsFontDelta;
  // The step is held between -1 and 2, so the font runs from 8 to 11 points; a step of +1 at 2
  // stays at 2.
  d = std::clamp(d + step, -1, 2);
  ApplyFont();
}

void TFormStats::ApplyFont() {
  QFont f = font();
  // The stored step is clamped here as well, so a value outside -1 to 2 still gives a size from 8
  // to 11.
  f.setPointSize(9 + std::clamp(Options().Misc.StatisticsFontDelta, -1, 2));
  List_->setFont(f);
}

}  // namespace orlu
