// The local zoom without Qt: magnification steps, the region around the cursor, the region's
// own image and visualization, the magnified surface with the pointer mark, and the status
// line. The window only shows Surface and turns keys and mouse into these calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/ImaColor.h"
#include "plane/BgraBitmap.h"
#include "plane/ImaMask.h"
#include "visual/Visualization.h"

namespace orlu {

inline constexpr std::array<int32_t, 8> kZoomSteps{2, 4, 6, 8, 12, 16, 24, 32};

// Largest index i in 1..8 with m >= step i (1 when none).
int32_t ZoomStepIndex(int32_t m);
// The step of an index limited to 1..8.
int32_t ZoomStepAt(int32_t index);
// "Zoom In": the next step, m itself at 32 and above.
int32_t LocalZoomIn(int32_t m);
// "Zoom Out": the previous step, m itself below 3.
int32_t LocalZoomOut(int32_t m);

// Image pixels that cover `panel` screen pixels at magnification m: ceil(panel / m), limited
// to 4..2048.
int32_t RegionExtent(int32_t panel, int32_t m);

struct TZoomRegion {
  int32_t Column = 0, Row = 0, Width = 4, Height = 4;
};
// The region of w × h pixels centred on (cx, cy): kept inside the image where it fits, and
// starting at 0 where it is larger than the image.
TZoomRegion PlaceRegion(int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t imageW,
                        int32_t imageH);

// The image rectangle of "Create new image": the region, limited to an image of
// imageW × imageH (a region larger than the image reaches past its border).
TPixelRect NewImageRect(const TZoomRegion& r, int32_t imageW, int32_t imageH);

enum : int32_t { kPointerNone = 0, kPointerCross = 1, kPointerDot = 2 };
inline constexpr uint32_t kPointerColour = 0xFF4000;  // red FF, green 40, blue 00

// Copies every pixel of source into an m × m block of target (sized here); rows stay
// bottom-up, so source row 0 gives the bottom blocks. False when memory ran short.
bool Magnify(const TBgraBitmap& source, int32_t m, TBgraBitmap& target);
// Draws the pointer mark of a block whose lower-left pixel is (a, b) at magnification m.
// Every part is clipped to the surface: a cursor at an edge draws only what falls inside.
void DrawPointer(TBgraBitmap& surface, int32_t mode, int32_t a, int32_t b, int32_t m);
// Where the surface's top row is drawn in a panel whose picture area is height pixels tall,
// so that the surface's bottom row sits on the area's bottom edge.
int32_t SurfaceTop(int32_t height, int32_t m);

// The visualization choices of the zoom window, in menu order.
enum class TZoomVisu : int32_t {
  Image = 0, MinMax, User, Equalized, Equalized50, Gauss, Gauss50
};

class TLocalZoom {
 public:
  TLocalZoom();

  int32_t CursorX = 0, CursorY = 0;
  int32_t Magnification = 4;
  int32_t PointerMode = kPointerCross;
  TZoomVisu VisuChoice = TZoomVisu::Image;
  // The last answer of the range dialog for "User defined": mode 1 ADU, 2 percentage,
  // 3 sigma; the transfer code and the two numbers.
  int32_t UserMode = 1, UserType = 0;
  double UserLow = 0, UserHigh = 255;
  bool OwnPalette = false;
  bool FirstAttach = true;

  const TZoomRegion& Region() const { return Region_; }
  const TAImage& ZoomImage() const { return *ZoomImage_; }
  TAImage& ZoomImage() { return *ZoomImage_; }
  // The region at one image pixel per pixel, and magnified with the pointer.
  const TBgraBitmap& Rendered() const { return Rendered_; }
  const TBgraBitmap& Surface() const { return Surface_; }
  const std::string& StatusText() const { return Status_; }

  // Recomputes everything for a panel of width × height picture pixels (the status bar
  // already taken off) from image, or the empty picture when image is null. Throws
  // EOrluError "Out of memory" when the region's image cannot be sized.
  void Update(const TAImage* image, int32_t width, int32_t height);
  // The document's palette into the zoom image, unless the user chose one here.
  void FollowPalette(const TAImage& image);
  // Renders the zoom image as its visualization and palette stand, the region unchanged (a
  // dialog's preview); false when memory ran short.
  bool Render();
  // The range dialog's answer becomes "User defined".
  void UseRange(TRangeMode mode, int32_t type, double low, double high);

 private:
  void ApplyVisu();

  std::unique_ptr<TAImage> ZoomImage_;
  TBgraBitmap Rendered_;
  TBgraBitmap Surface_;
  TZoomRegion Region_;
  bool HasImage_ = false;  // the region shows a document's pixels (the pointer is drawn)
  std::string Status_;
};

}  // namespace orlu
