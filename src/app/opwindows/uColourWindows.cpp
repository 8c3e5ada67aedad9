/*
 * Adds the "White balance" and "Color curves" commands to their Processing menus and builds the
 * colour part of the state line. Each command opens its window on the active image through the
 * command layer, and does nothing when that layer does not exist. ColourWindowsState reaches each
 * window through its Current() pointer. For a window that exists, is visible and has a document,
 * it writes values and control screen centres; otherwise it writes the same keys with "-". It then
 * adds the red, green and blue under the active image window's last mouse position.
 */
#include "opwindows/uColourWindows.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPushButton>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "opwindows/fColourCurves.h"
#include "opwindows/fWhiteBalance.h"
#include "shell/fChild.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"

namespace orlu {

namespace {

// Formats with nine significant digits in %g style, so 0.87 is written as "0.87" and 1000 as
// "1000". Nine digits are enough to tell any two float values apart.
QString Number(double v) { return QString::number(v, 'g', 9); }

}  // namespace

void AddColourWindowCommands(TFormMain* main) {
  QAction* wb = main->ProcessingMenuOf(ocWhiteBalance)->addAction(QString::fromStdString(Tr("White balance")));
  // The object name lets the action be found by name, separately from its translated text.
  wb->setObjectName("WhiteBalance1");
  main->AddImageAction(wb);
  QObject::connect(wb, &QAction::triggered, main, [] {
    // A null document means the window opens on the active image.
    if (TQVMaster* m = QVMaster()) TFormWhiteBalance::Open(*m, nullptr);
  });
  QAction* curves = main->ProcessingMenuOf(ocColorCurves)->addAction(QString::fromStdString(Tr("Color curves")));
  curves->setObjectName("ColorCurves1");
  main->AddImageAction(curves);
  QObject::connect(curves, &QAction::triggered, main, [] {
    if (TQVMaster* m = QVMaster()) TFormColourCurves::Open(*m, nullptr);
  });
}

QString ColourWindowsState(const TFormMain& main) {
  QString s;
  const TFormWhiteBalance* wb = TFormWhiteBalance::Current();
  // A window counts as shown only if it exists, is visible and still has a document; anything else
  // gives wbwin=0.
  const bool wbShown = wb && wb->isVisible() && wb->Document();
  s += QString(" wbwin=%1").arg(int(wbShown));
  if (wbShown) {
    // The methods are written 1-based (list index + 1), which is the numbering Step uses.
    s += QString(" wbalgo=%1 wbbias=%2 wbgains=%3,%4,%5 wbbiases=%6,%7,%8")
             .arg(wb->Algorithm()->currentIndex() + 1)
             .arg(wb->Bias()->currentIndex() + 1)
             .arg(Number(wb->Value(0)->value()), Number(wb->Value(1)->value()),
                  Number(wb->Value(2)->value()), Number(wb->Value(3)->value()),
                  Number(wb->Value(4)->value()), Number(wb->Value(5)->value()));
    // The Compare, OK and Cancel buttons are found by object name; wbcomparing reports 1 while the
    // window shows the image as it was.
    s += " wbredgain=" + ScreenCentre(wb->Value(0)) + " wbcompare=" +
         ScreenCentre(wb->findChild<QPushButton*>("Compare")) + QString(" wbcomparing=%1").arg(int(wb->Comparing())) +
         " wbok=" + ScreenCentre(wb->findChild<QPushButton*>("OK")) +
         " wbcancel=" + ScreenCentre(wb->findChild<QPushButton*>("Cancel"));
  } else {
    // The same keys with "-", so the line always has the same fields whether the window is open or
    // closed.
    s += " wbalgo=- wbbias=- wbgains=- wbbiases=- wbredgain=- wbcompare=- wbcomparing=- wbok=- wbcancel=-";
  }
  const TFormColourCurves* cc = TFormColourCurves::Current();
  const bool ccShown = cc && cc->isVisible() && cc->Document();
  s += QString(" ccwin=%1").arg(int(ccShown));
  if (ccShown) {
    const TCurvePanel* g = cc->Panel(1);
    // The green curve panel's first point, mapped from panel coordinates to screen coordinates.
    const QPoint p = g->mapToGlobal(g->PointAt(0));
    s += QString(" ccgreen=%1,%2").arg(p.x()).arg(p.y()) +
         " ccok=" + ScreenCentre(cc->findChild<QPushButton*>("OK")) +
         " cccancel=" + ScreenCentre(cc->findChild<QPushButton*>("Cancel"));
  } else {
    s += " ccgreen=- ccok=- cccancel=-";
  }
  QString rgb = "-";
  // Without an active image window, rgb stays "-".
  if (const TFormChild* c = main.ActiveChild()) {
    const TAImage& img = c->Document().Image();
    const int32_t x = c->MouseX(), y = c->MouseY();
    // The last mouse position is checked against the current image size. A negative coordinate, or
    // one beyond an image that has since shrunk, gives "-".
    if (x >= 0 && y >= 0 && x < img.Width() && y < img.Height()) {
      float r, g, b;
      img.GetRGB(x, y, r, g, b);
      rgb = Number(r) + "," + Number(g) + "," + Number(b);
    }
  }
  s += " rgb=" + rgb;
  return s;
}

}  // namespace orlu
