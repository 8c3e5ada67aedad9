/*
 * Fills the local zoom window. A region of the document image around the cursor is copied into a
 * private image, visualised by the chosen mode, rendered, blown up into m × m blocks and marked
 * with the pointer; a status line gives its statistics. Update runs PlaceRegion, ApplyVisu and
 * Render in that order. Render alone redraws after visualization or palette changes, reusing
 * Region_ and HasImage_ from the last Update.
 */
#include "logic/LocalZoomLogic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/EOrluError.h"
#include "visual/ImaRender.h"
#include "visual/Visualization.h"

namespace orlu {

// Example: m = 10: steps 2, 4, 6 and 8 are at most 10, so the index is 4; m = 1 gives 1.
int32_t ZoomStepIndex(int32_t m) {
  int32_t index = 1;
  for (int32_t i = 1; i <= 8; ++i)
    if (m >= kZoomSteps[size_t(i - 1)]) index = i;
  return index;
}

int32_t ZoomStepAt(int32_t index) { return kZoomSteps[size_t(std::clamp(index, 1, 8) - 1)]; }

// Example: m = 5 has index 2 (step 4), so zoom in gives step 3, which is 6.
int32_t LocalZoomIn(int32_t m) { return m >= 32 ? m : ZoomStepAt(ZoomStepIndex(m) + 1); }

int32_t LocalZoomOut(int32_t m) { return m < 3 ? m : ZoomStepAt(ZoomStepIndex(m) - 1); }

// Example: panel 500, m 6: (500 + 5) / 6 = 84. A panel of 0 gives 0, raised to 4.
int32_t RegionExtent(int32_t panel, int32_t m) {
  m = std::max(1, m);
  const int64_t n = (int64_t(std::max(0, panel)) + m - 1) / m;
  return int32_t(std::clamp<int64_t>(n, 4, 2048));
}

TPixelRect NewImageRect(const TZoomRegion& r, int32_t imageW, int32_t imageH) {
  TPixelRect p;
  p.Left = std::max(0, r.Column);
  p.Bottom = std::max(0, r.Row);
  // Right and Top are inclusive; the end is formed in int64 before it is limited to the image
  // size.
  p.Right = int32_t(std::min<int64_t>(int64_t(r.Column) + r.Width, imageW) - 1);
  p.Top = int32_t(std::min<int64_t>(int64_t(r.Row) + r.Height, imageH) - 1);
  return p;
}

TZoomRegion PlaceRegion(int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t imageW,
                        int32_t imageH) {
  TZoomRegion r;
  r.Width = w;
  r.Height = h;
  // Example: cx 100, w 84, imageW 120: 100 − 41 = 59, then min(59, 36) = 36. When w exceeds imageW
  // the difference is negative and max sets 0.
  r.Column = std::max(0, std::min(cx - (w - 1) / 2, imageW - w));
  r.Row = std::max(0, std::min(cy - (h - 1) / 2, imageH - h));
  return r;
}

bool Magnify(const TBgraBitmap& source, int32_t m, TBgraBitmap& target) {
  m = std::max(1, m);
  const int32_t sw = source.Width(), sh = source.Height();
  // m below 1 counts as 1; an empty source or a failed resize returns false.
  if (sw <= 0 || sh <= 0 || !target.SetSize(sw * m, sh * m)) return false;
  const int32_t tw = target.Width();
  for (int32_t y = 0; y < sh; ++y) {
    const uint32_t* src = source.Pixels() + int64_t(y) * sw;
    uint32_t* first = target.Pixels() + int64_t(y) * m * tw;
    uint32_t* p = first;
    for (int32_t x = 0; x < sw; ++x, p += m) std::fill(p, p + m, src[x]);
    // The other rows of the block are copies of the first.
    for (int32_t k = 1; k < m; ++k) std::memcpy(first + int64_t(k) * tw, first, size_t(tw) * 4);
  }
  return true;
}

namespace {

// Fills columns x1..x2 of rows y1..y2 (inclusive, any order), clipped to the surface.
void FillClipped(TBgraBitmap& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, s.Width() - 1);
  y2 = std::min(y2, s.Height() - 1);
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) s.SetPixel(x, y, c);
}

}  // namespace

// The colour gets full alpha. Below m 8 a dot fills the block itself; from 8 a frame encloses it.
// Example: m 16 gives t = 4 and a frame from a − 1 to a + 17.
void DrawPointer(TBgraBitmap& s, int32_t mode, int32_t a, int32_t b, int32_t m) {
  if (s.Width() <= 0 || s.Height() <= 0) return;
  const uint32_t c = 0xFF000000u | kPointerColour;
  if (mode == kPointerDot) {
    if (m < 8) {
      FillClipped(s, a, b, a + m - 1, b + m - 1, c);
      return;
    }
    // A hollow square around the block, sides c + 2 thick.
    const int32_t t = m / 8 + 2;
    const int32_t x1 = a - 1, x2 = a + m + 1, y1 = b - 1, y2 = b + m + 1;
    FillClipped(s, x1, y1, x2, y1 + t - 1, c);
    FillClipped(s, x1, y2 - t + 1, x2, y2, c);
    FillClipped(s, x1, y1, x1 + t - 1, y2, c);
    FillClipped(s, x2 - t + 1, y1, x2, y2, c);
  } else if (mode == kPointerCross) {
    // Example: m 8: h 4, t 4, the horizontal arms on row b + 3, the right arm from a + 13 to a +
    // 34.
    const int32_t t = m < 4 ? 2 : 4;
    const int32_t h = m / 2;
    const int32_t row = b + h - t / 4, col = a + h - t / 4 - 1;
    // Arms reach far beyond the block: near an edge they are cut at the surface.
    FillClipped(s, a + m + h + 1, row, a + 3 * m + 10, row + t - 1, c);
    FillClipped(s, a - 2 * m - 10, row, a - h - 2, row + t - 1, c);
    FillClipped(s, col, b + m + h + 2, col + t - 1, b + 3 * m + 10, c);
    FillClipped(s, col, b - 2 * m - 10, col + t - 1, b - h - 1, c);
  }
}

int32_t SurfaceTop(int32_t height, int32_t m) {
  m = std::max(1, m);
  // Example: height 100, m 6: 99 % 6 = 3, and 3 − 6 + 1 = −2, so the top row sits 2 pixels above
  // the area.
  return ((std::max(1, height) - 1) % m) - m + 1;
}

TLocalZoom::TLocalZoom() : ZoomImage_(std::make_unique<TAImage>()) {}

void TLocalZoom::FollowPalette(const TAImage& image) {
  if (!OwnPalette) ZoomImage_->Visu.Palette.CopyFrom(image.Visu.Palette);
}

// The fixed modes pass the region's own data range, high before low. For User, UserMode 2 means
// percentage, 3 sigma, and any other value ADU.
void TLocalZoom::ApplyVisu() {
  TAImage& z = *ZoomImage_;
  const double lo = z.DataMin, hi = z.DataMax;
  switch (VisuChoice) {
    case TZoomVisu::Image: break;
    case TZoomVisu::MinMax: SetVisualization(z, 0, hi, lo); break;
    case TZoomVisu::Equalized: SetVisualization(z, 1000, hi, lo); break;
    case TZoomVisu::Equalized50: SetVisualization(z, 1003, hi, lo); break;
    case TZoomVisu::Gauss: SetVisualization(z, 1001, hi, lo); break;
    case TZoomVisu::Gauss50: SetVisualization(z, 1004, hi, lo); break;
    case TZoomVisu::User:
      ApplyRange(z, UserMode == 2 ? TRangeMode::Percentage : UserMode == 3 ? TRangeMode::Sigma : TRangeMode::Adu,
                 UserLow, UserHigh, UserType);
      break;
  }
}

void TLocalZoom::Update(const TAImage* image, int32_t width, int32_t height) {
  const int32_t m = Magnification;
  const int32_t rw = RegionExtent(width, m), rh = RegionExtent(height, m);
  TAImage& z = *ZoomImage_;
  const bool colour = image && image->IsColour();
  // The zoom image is resized only when its size or colour differs.
  if (z.Width() != rw || z.Height() != rh || z.IsColour() != colour) z.SetSize(rw, rh, colour);
  // Without an image the region is the whole blank picture with a fixed linear visualization.
  if (!image) {
    Region_ = {0, 0, rw, rh};
    z.Fill(0);
    z.RefreshStatistics();
    z.Visu.SetLinear(-1, 5);
  } else {
    if (FirstAttach) {
      CursorX = image->Width() / 2;
      CursorY = image->Height() / 2;
      FirstAttach = false;
    }
    // The cursor is centred on the first attach and then always clamped into the image before the
    // region is placed.
    CursorX = std::clamp(CursorX, 0, image->Width() - 1);
    CursorY = std::clamp(CursorY, 0, image->Height() - 1);
    Region_ = PlaceRegion(CursorX, CursorY, rw, rh, image->Width(), image->Height());
    image->CopySettings(z, false, false, false);
    image->ExtractTo(z, Region_.Column, Region_.Row, false);
    z.RefreshStatistics();
    ApplyVisu();
  }
  // The status gives the range left-justified in 15 characters, then the background, the first
  // MeanAndStdDev value divided by the pixel count, and the standard deviation.
  double sum = 0, sd = 0;
  z.MeanAndStdDev(sum, sd);
  char range[80], line[200];
  std::snprintf(range, sizeof range, "%.7g : %.7g", double(z.DataMin), double(z.DataMax));
  std::snprintf(line, sizeof line, "%-15s B = %.6g  M = %.6g  D = %.6g", range,
                double(z.BackgroundLevel), sum / double(z.PixelCount()), sd);
  Status_ = line;
  // HasImage_ is set before Render, which draws the pointer only when it is true.
  HasImage_ = image != nullptr;
  if (!Render()) throw EOrluError(kOutOfMemoryText);
}

bool TLocalZoom::Render() {
  const TAImage& z = *ZoomImage_;
  const int32_t m = Magnification;
  if (!Rendered_.SetSize(z.Width(), z.Height()) || !RenderImage(z, Rendered_) || !Magnify(Rendered_, m, Surface_))
    return false;
  if (HasImage_)
    DrawPointer(Surface_, PointerMode, (CursorX - Region_.Column) * m, (CursorY - Region_.Row) * m, m);
  return true;
}

void TLocalZoom::UseRange(TRangeMode mode, int32_t type, double low, double high) {
  // Stores the mode as the number ApplyVisu reads back: 2 percentage, 3 sigma, 1 otherwise.
  UserMode = mode == TRangeMode::Percentage ? 2 : mode == TRangeMode::Sigma ? 3 : 1;
  UserType = type;
  UserLow = low;
  UserHigh = high;
  VisuChoice = TZoomVisu::User;
}

}  // namespace orlu
