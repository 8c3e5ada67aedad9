// The 3-D view: the pixels around a point of an image as a shaded, rotatable relief; follows
// the mouse over the image windows unless pinned; saves a picture or a turntable sequence.
#pragma once

#include <QImage>
#include <QPoint>

#include <vector>

#include "logic/View3dLogic.h"
#include "toolwindows/uInspectionWindow.h"
#include "visu/ImaPalette.h"

class QLabel;

namespace orlu {

class TForm3d;

class T3dPicture : public TInspectionPanel {
  Q_OBJECT

 public:
  explicit T3dPicture(TForm3d* owner);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void Pressed() override;
  // Back to the view of the press, then the popup.
  void RightClicked(QPoint pos) override;
  // The document's image window zooms.
  void WheelZoom(bool in) override;

 private:
  TForm3d* View_;
  TView3dParams Start_;
};

class TForm3d : public TInspectionWindow {
  Q_OBJECT

 public:
  explicit TForm3d(QWidget* mainWindow);

  static TForm3d* Show3dWindow(QWidget* mainWindow, TAstroDocument* doc);
  // The mouse is over image pixel (x, y) of doc: every 3-D window not pinned elsewhere
  // centres there.
  // A non-zero key is one pressed in an image window of doc: the 3-D windows showing doc take
  // it with Ctrl held (arrows move the centre by one pixel).
  static void CursorMoved(TAstroDocument* doc, int32_t x, int32_t y, int key = 0,
                          Qt::KeyboardModifiers mods = {});

  const TView3dParams& Params() const { return Params_; }
  void SetParams(const TView3dParams& p);
  T3dPicture* Picture() const { return Picture_; }
  const QImage& Frame() const { return Frame_; }
  double SmallStep() const { return SmallStep_; }
  double LargeStep() const { return LargeStep_; }
  // Renders the picture for the panel's size and shows it.
  void Redraw();
  bool HandleKey(int key, Qt::KeyboardModifiers mods) override;
  void ShowPopup(QPoint pos) override;
  // "Palette" > "Open ...": a palette file into the view's own palette.
  void OpenPaletteFile();
  const TAPalette& Palette() const { return Palette_; }
  bool OwnPalette() const { return OwnPalette_; }
  // Writes the turntable sequence; false (after telling the user) when a frame failed.
  bool SaveSequence(const QString& chosen);

 protected:
  void LoadContent() override;
  void Refresh(TDocumentEvent event) override;

 private:
  // The view as a picture of the given size (rows top-down).
  void Render(int32_t w, int32_t h, std::vector<uint32_t>& pixels) const;
  void KeepCentreInside();

  TView3dParams Params_;
  double SmallStep_ = 5, LargeStep_ = 10;
  TAPalette Palette_;
  bool OwnPalette_ = false;
  bool FirstAttach_ = true;
  T3dPicture* Picture_ = nullptr;
  QLabel* Status_ = nullptr;
  std::vector<uint32_t> Pixels_;
  QImage Frame_;
};

}  // namespace orlu
