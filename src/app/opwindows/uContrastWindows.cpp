/*
 * Adds the "DDP" and "Isophotes" commands to their Processing menus and builds the local contrast
 * part of the state line. Each command opens its window on the active image through the command
 * layer, and does nothing when that layer does not exist. ContrastWindowsState reaches each window
 * through its Current() pointer. For a window that exists, is visible and has a document, it
 * writes the fields as shown and the screen centres of its controls. Otherwise it writes the same
 * keys with "-", so the set of keys never changes.
 */
#include "opwindows/uContrastWindows.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "base/Translate.h"
#include "commands/QVMaster.h"
#include "history/OpCodes.h"
#include "opwindows/fDdp.h"
#include "opwindows/fIsophotes.h"
#include "shell/fMain.h"
#include "shell/uStateProbe.h"

namespace orlu {

namespace {

// Nine significant digits in %g style, so the values are written as the fields hold them without
// trailing zeros; 2.5 stays "2.5".
QString Number(double v) { return QString::number(v, 'g', 9); }

}  // namespace

void AddContrastWindowCommands(TFormMain* main) {
  QAction* ddp = main->ProcessingMenuOf(ocDdp)->addAction(QString::fromStdString(Tr("DDP")));
  ddp->setObjectName("DDP1");
  main->AddImageAction(ddp);
  QObject::connect(ddp, &QAction::triggered, main, [] {
    if (TQVMaster* m = QVMaster()) TFormDDP::Open(*m, nullptr);
  });
  QAction* iso = main->ProcessingMenuOf(ocIsophotes)->addAction(QString::fromStdString(Tr("Isophotes")));
  iso->setObjectName("Isophotes1");
  main->AddImageAction(iso);
  QObject::connect(iso, &QAction::triggered, main, [] {
    if (TQVMaster* m = QVMaster()) TFormIsophotes::Open(*m, nullptr);
  });
}

// The main window is not used; both windows are found through their own Current().
QString ContrastWindowsState(const TFormMain&) {
  QString s;
  const TFormDDP* d = TFormDDP::Current();
  const bool dShown = d && d->isVisible() && d->Document();
  s += QString(" ddpwin=%1").arg(int(dShown));
  if (dShown) {
    QStringList vals;
    // The DDP window's seven fields, in field-index order, joined by commas.
    for (int32_t k = 0; k < 7; ++k) vals << Number(d->Field(k)->value());
    s += " ddpvals=" + vals.join(',') + QString(" ddphp=%1").arg(int(d->HighPass()->isChecked())) +
         " ddpgamma=" + ScreenCentre(d->Field(TFormDDP::kGamma)) +
         " ddpdefaults=" + ScreenCentre(d->findChild<QPushButton*>("Defaults")) +
         " ddpcompare=" + ScreenCentre(d->findChild<QPushButton*>("Compare")) +
         QString(" ddpcomparing=%1").arg(int(d->Comparing())) +
         " ddpok=" + ScreenCentre(d->findChild<QPushButton*>("OK")) +
         " ddpcancel=" + ScreenCentre(d->findChild<QPushButton*>("Cancel"));
  } else {
    s += " ddpvals=- ddphp=- ddpgamma=- ddpdefaults=- ddpcompare=- ddpcomparing=- ddpok=- ddpcancel=-";
  }
  const TFormIsophotes* w = TFormIsophotes::Current();
  const bool iShown = w && w->isVisible() && w->Document();
  s += QString(" isowin=%1").arg(int(iShown));
  if (iShown) {
    // isopixels stays "-" while the area readout is hidden.
    QString pixels = "-";
    if (w->AreaText()->isVisible()) {
      const QString t = w->AreaText()->text();
      // The pixel count is the first space-separated word after the first '='. For example, "Area
      // = 1234 pixels" gives "1234". Without an '=', indexOf gives -1, at becomes 0, and the first
      // word of the whole text is used.
      const int32_t at = int32_t(t.indexOf('=')) + 1;
      pixels = t.mid(at).trimmed().section(' ', 0, 0);
    }
    // isovals lists minimum, maximum, step and the monochrome box as 0 or 1.
    s += " isovals=" + Number(w->Min()->value()) + "," + Number(w->Max()->value()) + "," +
         Number(w->StepField()->value()) + "," + QString::number(int(w->Monochrome()->isChecked())) +
         " isomin=" + ScreenCentre(w->Min()) + " isocalc=" + ScreenCentre(w->findChild<QPushButton*>("Calculate")) +
         " isopreview=" + ScreenCentre(w->findChild<QPushButton*>("Preview")) +
         " isorealtime=" + ScreenCentre(w->Realtime()) + " isoarea=" + ScreenCentre(w->Area()) +
         " isopixels=" + pixels + " isook=" + ScreenCentre(w->findChild<QPushButton*>("OK")) +
         " isocancel=" + ScreenCentre(w->findChild<QPushButton*>("Cancel"));
  } else {
    s += " isovals=- isomin=- isocalc=- isopreview=- isorealtime=- isoarea=- isopixels=- isook=- "
         "isocancel=-";
  }
  return s;
}

}  // namespace orlu
