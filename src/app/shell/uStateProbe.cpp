#include "shell/uStateProbe.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "logic/ViewRender.h"
#include "annotate/uGridMarks.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "logic/VisuMenus.h"
#include "logic/QVMasterRules.h"
#include "options/uQuorvane.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uDragger.h"
#include "shell/uVisuStrip.h"
#include "opwindows/fFilter.h"
#include "opwindows/uColourWindows.h"
#include "opwindows/uContrastWindows.h"
#include "toolwindows/fStars.h"
#include "toolwindows/fZoom.h"
#include "dialogs/fAstrom.h"
#include "dialogs/fPhotom.h"

namespace orlu {

namespace {

// The active image's stars and marked points, then the two status fields (last: they hold
// "=" signs; blanks made "_"): "stars=3 cur=1 cs=60.02,50.01 points=1 pt=40.12,30.05 st1=...
// st2=...".
QString StarFields(const TFormMain& main, const TFormChild* c) {
  QString s;
  if (c) {
    const TAstroDocument& doc = c->Document();
    int cur = -1;
    for (int32_t i = 0; i < doc.Stars.ItemCount(); ++i)
      if (doc.Stars.Item(i)->Current) cur = i;
    s += QString(" stars=%1 cur=%2 points=%3").arg(doc.Stars.ItemCount()).arg(cur).arg(doc.Points().ItemCount());
    if (const TStarItem* cs = cur >= 0 ? doc.Stars.Item(cur) : nullptr)
      s += QString(" cs=%1,%2").arg(double(cs->Xc), 0, 'f', 2).arg(double(cs->Yc), 0, 'f', 2);
    else
      s += " cs=-";
    if (const TStarItem* p = doc.Points().Item(0))
      s += QString(" pt=%1,%2").arg(double(p->Xc), 0, 'f', 2).arg(double(p->Yc), 0, 'f', 2);
    else
      s += " pt=-";
  }
  const auto field = [&main](int f) {
    const QString t = main.StatusText(f).trimmed();
    return t.isEmpty() ? QString("-") : QString(t).replace(' ', '_');
  };
  s += " st1=" + field(1) + " st2=" + field(2);
  return s;
}

}  // namespace

QString ScreenCentre(const QWidget* w) {
  if (!w || !w->isVisible()) return "-";
  const QPoint g = w->mapToGlobal(w->rect().center());
  return QString("%1,%2").arg(g.x()).arg(g.y());
}

QString StateLine(const TFormMain& main) {
  const std::vector<TFormChild*> windows = main.ImageWindows();
  TFormChild* c = main.ActiveChild();
  int active = -1, focus = -1;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i] == c) active = int(i);
    // The main window's focus widget: the keys go there (Xvfb has no active window).
    if (main.focusWidget() == windows[i]->Panel()) focus = int(i);
  }
  QString maskBox = "-";
  QString s = QString("windows=%1 active=%2 focus=%3").arg(windows.size()).arg(active).arg(focus);
  if (c) {
    const TImagePanel* p = c->Panel();
    const TAstroDocument& doc = c->Document();
    const TPixelRect& r = doc.SelectionRect();
    const TDragger* tool = p->Tools()->Tool();
    qint64 masked = 0;
    // Bounding box of the masked pixels (left, bottom, right, top), counted here rather
    // than taken from the mask so that stale bounds show up.
    int32_t ml = INT32_MAX, mb = INT32_MAX, mr = -1, mt = -1;
    const TAMask* mask = doc.Image().Mask.get();
    if (mask && mask->HasStorage())
      for (int32_t i = 0; i < mask->Count; ++i) {
        if (mask->Weights()[i] == 0) continue;
        ++masked;
        const int32_t x = i % mask->Width, y = i / mask->Width;
        ml = std::min(ml, x), mr = std::max(mr, x);
        mb = std::min(mb, y), mt = std::max(mt, y);
      }
    s += QString(" zoom=%1 scroll=%2,%3 sel=%4 rect=%5,%6,%7,%8")
             .arg(p->Code())
             .arg(p->horizontalScrollBar()->value())
             .arg(p->verticalScrollBar()->value())
             .arg(doc.SelectionKind())
             .arg(r.Left)
             .arg(r.Bottom)
             .arg(r.Right)
             .arg(r.Top);
    const QPoint g = p->viewport()->mapToGlobal(QPoint(0, 0));
    s += QString(" vp=%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(p->viewport()->width()).arg(p->viewport()->height());
    s += QString(" tool=%1 cursor=%2 nav=%3 max=%4 mask=%5")
             .arg(tool ? int(tool->Kind()) : -1)
             .arg(int(p->viewport()->cursor().shape()))
             .arg(int(p->NavigatorShown()))
             .arg(int(c->parentWidget() && c->parentWidget()->isMaximized()))
             .arg(masked);
    if (mr >= 0) maskBox = QString("%1,%2,%3,%4").arg(ml).arg(mb).arg(mr).arg(mt);
  }
  // The highlighted item of an open menu, so that a test can walk to one with the keys.
  QString item = "-";
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
    if (QAction* a = menu->activeAction())
      item = a->text().remove('&').replace(' ', '_');
  const QRect m = main.geometry();
  s += QString(" main=%1,%2,%3,%4").arg(m.x()).arg(m.y()).arg(m.width()).arg(m.height());
  s += QString(" popup=%1 item=%2 mode=%3 masktool=%4 zoommode=%5")
           .arg(int(QApplication::activePopupWidget() != nullptr))
           .arg(item)
           .arg(MouseTools().MouseMode)
           .arg(MouseTools().MaskTool)
           .arg(int(main.ZoomMode()));
  // The active image's visualization: transfer code, the range command it shows, palette
  // type and the bounds (the strip and the stepping keys move them); the side panel.
  if (c) {
    const TAImage& image = c->Document().Image();
    s += QString(" trf=%1 range=%2 pal=%3 vlow=%4 vhigh=%5")
             .arg(image.Visu.TransferType)
             .arg(ViewRangeName(CurrentViewRange(image)))
             .arg(image.Visu.Palette.PaletteType)
             .arg(double(image.Visu.Low), 0, 'g', 9)
             .arg(double(image.Visu.High), 0, 'g', 9);
  }
  s += QString(" side=%1").arg(int(main.SidePanelShown()));
  // The star list window: rows, current row, selection, grid on the screen, Edit star.
  s += TFormStars::StateFields();
  // The local zoom, profile and 3-D windows.
  s += InspectionWindowsState();
  // The mask window's "Formula" button and the "Mask - Formula" dialog with its text box and
  // buttons, as screen points (the centres), so that a test can click them.
  {
    QString button = "-";
    for (const QPushButton* b : main.findChildren<QPushButton*>("Formula"))
      if (b->isVisible()) button = ScreenCentre(b);
    s += " mfbtn=" + button;
    const auto* d = main.findChild<QDialog*>("FormMaskFormula");
    const bool open = d && d->isVisible();
    s += QString(" mfdlg=%1").arg(int(open));
    for (const char* name : {"FormulaText", "Preview", "OK", "Cancel", "ShowLayer"}) {
      const QWidget* w = open ? d->findChild<QWidget*>(name) : nullptr;
      s += QString(" mf%1=%2").arg(QString(name).toLower()).arg(ScreenCentre(w));
    }
    // How masks are shown over the images: 0 outline, 1 layer, 2 transparency.
    s += QString(" maskview=%1").arg(int(MaskDisplayMode()));
    // The Formula window of the Processing menu, likewise.
    const auto* f = main.findChild<QWidget*>("FormFormula");
    const bool shown = f && f->isVisible();
    s += QString(" ffwin=%1").arg(int(shown));
    for (const char* name : {"FormulaText", "Preview", "OK", "Cancel"}) {
      const QWidget* w = shown ? f->findChild<QWidget*>(name) : nullptr;
      s += QString(" ff%1=%2").arg(QString(name).toLower()).arg(ScreenCentre(w));
    }
    // The two-image windows "Merge" (mg), "Weighted average" (av) and "Mosaic" (mo),
    // likewise; the nudges as shown.
    for (const auto& [window, prefix] : {std::pair<const char*, const char*>{"FormMerge", "mg"},
                                         {"FormAverage", "av"}, {"FormMosaic", "mo"}}) {
      const auto* m = main.findChild<QWidget*>(window);
      const bool up = m && m->isVisible();
      s += QString(" %1win=%2").arg(prefix).arg(int(up));
      for (const char* name :
           {"Value1", "Weight", "Preview", "Compare", "OK", "Cancel", "NudgeRight", "NudgeUp"}) {
        const QWidget* w = up ? m->findChild<QWidget*>(name) : nullptr;
        s += QString(" %1%2=%3").arg(prefix).arg(QString(name).toLower()).arg(ScreenCentre(w));
      }
      const auto* dx = up ? m->findChild<QLabel*>("DX") : nullptr;
      const auto* dy = up ? m->findChild<QLabel*>("DY") : nullptr;
      if (std::string(prefix) == "mo")
        s += QString(" monudge=%1,%2")
                 .arg(dx ? dx->text().mid(5) : "-")
                 .arg(dy ? dy->text().mid(5) : "-");
    }
    // The "Align" dialog (al): open, which option group it shows (1 points, 2 stars), and
    // its method buttons and OK and Cancel on the screen.
    {
      const auto* al = main.findChild<QWidget*>("FormAlign");
      const bool up = al && al->isVisible();
      const auto* g1 = up ? al->findChild<QWidget*>("GBOpt1") : nullptr;
      s += QString(" alwin=%1 algroup=%2").arg(int(up)).arg(!up ? 0 : g1 && g1->isVisible() ? 1 : 2);
      for (const char* name : {"RBMet1", "RBMet2", "RBMet6", "ButOK", "ButCa"}) {
        const QWidget* w = up ? al->findChild<QWidget*>(name) : nullptr;
        s += QString(" al%1=%2").arg(QString(name).toLower()).arg(ScreenCentre(w));
      }
    }
    // The live window of the plain operations.
    s += TFormFilter::StateFields();
    // The active image's title, the number of its history entries (a new mosaic) and its size.
    if (const TFormChild* a = main.ActiveChild())
      s += " title=" + QString::fromStdString(a->Document().Title()).replace(' ', '_') +
           QString(" hist=%1 size=%2,%3")
               .arg(a->Document().Image().History.Count())
               .arg(a->Document().Width())
               .arg(a->Document().Height());
  }
  // The strip on the screen and the rows of its handles (-1 without an image).
  if (const TVisuStrip* strip = main.VisuStrip(); strip && strip->isVisible()) {
    const QPoint g = strip->mapToGlobal(QPoint(0, 0));
    const int low = strip->HandleRow(false), high = strip->HandleRow(true);
    s += QString(" strip=%1,%2,%3,%4 hlow=%5 hhigh=%6")
             .arg(g.x())
             .arg(g.y())
             .arg(strip->width())
             .arg(strip->height())
             .arg(low < 0 ? -1 : g.y() + low)
             .arg(high < 0 ? -1 : g.y() + high);
  }
  const TImageOptions& io = Options().Image;
  s += QString(" grid=%1 equ=%2 sun=%3")
           .arg(int(SimpleGridShown()))
           .arg(GridState(io))
           .arg(int(io.SunMarker));
  // The zoomed image's size on screen: with vp it tells what fits and what scrolls.
  if (c) {
    const QSize content = c->Panel()->ContentSize();
    s += QString(" content=%1,%2").arg(content.width()).arg(content.height());
  }
  if (c) {
    const TAstroDocument& doc = c->Document();
    const TImagePanel* p = c->Panel();
    const TAnnotationList& anns = doc.Annotations;
    s += QString(" ann=%1 annrect=").arg(anns.Count());
    if (anns.Count() > 0) {
      const TAnnotation& a = anns[0];
      s += QString("%1,%2,%3,%4 annkind=%5").arg(a.X1).arg(a.Y1).arg(a.X2).arg(a.Y2).arg(a.Kind);
    } else {
      s += "- annkind=-";
    }
    s += " maskbox=" + maskBox;
    const QRect nav = p->NavigatorRect();
    if (nav.isEmpty()) {
      s += " navrect=-";
    } else {
      const QPoint g = p->viewport()->mapToGlobal(nav.topLeft());
      s += QString(" navrect=%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(nav.width()).arg(nav.height());
    }
    // The pixel under the last mouse position over the image and its value (main plane).
    const int32_t x = c->MouseX(), y = c->MouseY();
    if (x >= 0 && y >= 0 && x < doc.Width() && y < doc.Height())
      s += QString(" at=%1,%2 val=%3").arg(x).arg(y).arg(double(doc.Image().Value(x, y)), 0, 'g', 9);
    else
      s += " at=- val=-";
  }
  // The modal dialog on top (its object name) and the active image's history length: a case
  // walks through a command's dialogs and sees that it was applied.
  {
    const QWidget* modal = QApplication::activeModalWidget();
    s += " dlg=" + (!modal ? QString("-") : modal->objectName().isEmpty() ? QString("?")
                                                                           : modal->objectName());
    s += QString(" hist=%1").arg(c ? c->Document().Image().History.Count() : -1);
  }
  // The colour windows and the colour under the pointer.
  s += ColourWindowsState(main);
  // The local contrast windows.
  s += ContrastWindowsState(main);
  s += StarFields(main, c);
  // The astrometry window and the active image's solution.
  s += TFormAstrom::StateFields(main);
  // The photometry window and the active image's calibration.
  s += TFormPhotom::StateFields(main);
  return s;
}

TStateProbe::TStateProbe(TFormMain& main, QString path)
    : QObject(&main), Main_(main), Path_(std::move(path)) {
  Timer_.setInterval(25);
  connect(&Timer_, &QTimer::timeout, this, &TStateProbe::Poll);
  Timer_.start();
}

void TStateProbe::Poll() {
  const QString line = StateLine(Main_);
  if (line == Last_) return;
  // Written whole and renamed: a reader never sees half a line.
  QSaveFile f(Path_);
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write((line + "\n").toUtf8());
  if (f.commit()) Last_ = line;
}

}  // namespace orlu
