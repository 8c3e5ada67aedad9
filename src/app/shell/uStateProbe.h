// A line of the viewer's state for tests that drive the real program with real X input:
// with ORLU_STATE_FILE set, the program rewrites that file whenever the line changes.
#pragma once

#include <QObject>
#include <QString>

class QWidget;
#include <QTimer>

namespace orlu {

class TFormMain;

// "windows=2 active=0 focus=0 zoom=-120 scroll=40,20 sel=1 rect=10,20,50,60 vp=8,90,600,400
// tool=-1 cursor=2 nav=0 max=0 mask=0 main=0,0,1280,860 popup=1 item=Zoom_mode mode=0
// masktool=0 zoommode=1 trf=-15 range=ccd pal=4 vlow=0 vhigh=65535 side=1
// strip=0,60,28,700 hlow=740 hhigh=700" on one line:
// the image windows, the index of the active one and of the one whose panel has the
// keyboard focus (-1 none), the active one's zoom code, scroll position,
// selection kind and rectangle (left, bottom, right, top), the panel's viewport on the
// screen (x, y, width, height), the mouse tool at
// work (-1 none), the viewport's cursor shape, navigator and maximized flags, the count of
// masked pixels, the main window on the screen, whether a popup menu is open and its
// highlighted item (blanks made "_", "-" for none), the mouse mode, the mask tool, the
// wheel's zoom mode, the active image's transfer code, view-range command ("auto",
// "minmax", "ccd", "user"), palette type and view bounds, whether the side panel shows, and
// while it shows the strip on the screen with the screen rows of its low and high handles;
// the simple grid, the equatorial grid state and the Sun marker; the zoomed image's size on
// the screen; then the active image's annotation count, the first annotation's corners
// (x1, y1, x2, y2) and kind, the bounding box of its masked pixels (left, bottom, right, top),
// the navigator on the screen (x, y, width, height) and the image pixel of the last mouse
// position with its value ("-" for what is not there):
// "ann=1 annrect=10,20,60,50 annkind=2 maskbox=5,5,40,30 navrect=12,95,128,85 at=10,20 val=951";
// last the stars (count, current row and its centroid, marked points and the first one's
// centroid) and the two status fields, blanks made "_":
// "stars=3 cur=1 cs=60.02,50.01 points=1 pt=40.12,30.05 st1=... st2=...".
// After side= come the star list window's fields (swin=…, see TFormStars::StateFields), then
// the local zoom, profile and 3-D windows' (zwin=…, see InspectionWindowsState).
// Before title= come the filter window's fields (flwin=…, see TFormFilter::StateFields).
// Before stars= come the colour windows' fields and the colour under the pointer (wbwin=…,
// ccwin=…, rgb=…, see ColourWindowsState).
QString StateLine(const TFormMain& main);

// A widget's centre on the screen as "x,y" for the state line, "-" when it is absent or
// hidden: the point a test clicks.
QString ScreenCentre(const QWidget* w);

class TStateProbe : public QObject {
 public:
  // Polls every 25 ms: the events that change the state come from many places.
  TStateProbe(TFormMain& main, QString path);

 private:
  void Poll();
  TFormMain& Main_;
  QString Path_;
  QString Last_;
  QTimer Timer_;
};

}  // namespace orlu
