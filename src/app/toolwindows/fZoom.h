// The local zoom window: the pixels around the mouse magnified, with the region's
// statistics; follows the mouse over the image windows unless pinned to one document.
#pragma once

#include <QImage>
#include <QPoint>

#include "logic/LocalZoomLogic.h"
#include "toolwindows/uInspectionWindow.h"

class QLabel;

namespace orlu {

class TFormZoom;

// A bottom-up bitmap as a picture for Qt (rows turned top-down).
QImage BitmapToImage(const TBgraBitmap& b);

// The magnified picture; the mouse moves the cursor and zooms.
class TZoomPanel : public TInspectionPanel {
  Q_OBJECT

 public:
  explicit TZoomPanel(TFormZoom* owner);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void Pressed() override;
  void WheelZoom(bool in) override;

 private:
  TFormZoom* Zoom_;
  int32_t PressX_ = 0, PressY_ = 0, PressIndex_ = 1;
};

class TFormZoom : public TInspectionWindow {
  Q_OBJECT

 public:
  explicit TFormZoom(QWidget* mainWindow);

  static TFormZoom* ShowZoomWindow(QWidget* mainWindow, TAstroDocument* doc);
  // The mouse is over image pixel (x, y) of doc (x < 0: no position): every zoom window
  // follows, unless pinned to another document. A non-zero key is one pressed in an image
  // window of doc: the zoom windows showing doc take it as their own.
  static void CursorMoved(TAstroDocument* doc, int32_t x, int32_t y, int key = 0,
                          Qt::KeyboardModifiers mods = {});

  TLocalZoom& Zoom() { return Zoom_; }
  TZoomPanel* Panel() const { return Panel_; }
  // Recomputes the zoom for the panel's size and repaints.
  void UpdateZoom();
  void SetCursor(int32_t x, int32_t y);
  void SetMagnification(int32_t m);
  bool HandleKey(int key, Qt::KeyboardModifiers mods) override;
  void ShowPopup(QPoint panelPos) override;
  // "Visualization" > "User defined": the range dialog on the zoom's own image, previewed
  // here; OK makes its answer the zoom's visualization, Cancel leaves the zoom as it was.
  void UserDefinedVisu();
  // "Palette" > "Open ...": a palette file into the zoom's own palette.
  void OpenPaletteFile();
  // The picture area of the panel (above the status line).
  int32_t PictureHeight() const;

 protected:
  void LoadContent() override;
  void Refresh(TDocumentEvent event) override;

 private:
  // Shows the zoom image as its visualization and palette stand (a dialog's preview).
  void ShowRendered();

  TLocalZoom Zoom_;
  TZoomPanel* Panel_ = nullptr;
  QLabel* Status_ = nullptr;
};

// The fields of the zoom, profile and 3-D windows for the state line of the real-input
// tests: " zwin=cx,cy,M,col,row zvisu=choice,mode,type,low,high zpc=x,y zwid=id pwin=n
// pline=x1,y1,x2,y2 pcount=n pchart=x,y w3d=tenths,cx,cy,scale w3dc=x,y w3did=id" (the
// panels' centres on the screen, the X window ids; "-" for an absent window).
QString InspectionWindowsState();

}  // namespace orlu
