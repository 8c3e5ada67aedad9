#include <gtest/gtest.h>

#include "image/ImaColor.h"
#include "logic/LocalZoomLogic.h"

using namespace orlu;

namespace {

// A w × h image whose pixel (x, y) holds x + 1000·y, viewed linearly over its range.
std::unique_ptr<TAImage> Ramp(int32_t w, int32_t h) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  img->IsFloat = 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img->SetAll(x, y, float(x + 1000 * y));
  img->RefreshStatistics();
  img->Visu.SetLinear(0, float(w - 1 + 1000 * (h - 1)));
  return img;
}

constexpr uint32_t kMark = 0xFF000000u | kPointerColour;

}  // namespace

TEST(LocalZoom, StepsInAndOut) {
  struct Row {
    int32_t m, in, out;
  };
  const Row rows[] = {
      {4, 6, 2}, {6, 8, 4}, {8, 12, 6}, {12, 16, 8}, {16, 24, 12}, {24, 32, 16},
      {32, 32, 24},  // stops at the top
      {2, 4, 2},     // and at the bottom
      {5, 6, 2},     // between steps: the step below counts
      {1, 4, 1},     // below every step: index 1, and no zoom out under 3
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.m);
    EXPECT_EQ(LocalZoomIn(r.m), r.in);
    EXPECT_EQ(LocalZoomOut(r.m), r.out);
  }
}

TEST(LocalZoom, RegionSizeAndPlace) {
  EXPECT_EQ(RegionExtent(320, 4), 80);
  EXPECT_EQ(RegionExtent(240, 4), 60);
  EXPECT_EQ(RegionExtent(320, 32), 10);
  EXPECT_EQ(RegionExtent(240, 32), 8);
  EXPECT_EQ(RegionExtent(241, 32), 8);  // ceil: 7.53 → 8
  EXPECT_EQ(RegionExtent(10, 32), 4);   // never below 4
  EXPECT_EQ(RegionExtent(100000, 2), 2048);
  struct Row {
    int32_t cx, cy, w, h, iw, ih;
    TZoomRegion want;
  };
  const Row rows[] = {
      {0, 0, 80, 60, 1000, 800, {0, 0, 80, 60}},          // cursor at the corner
      {500, 400, 80, 60, 1000, 800, {461, 371, 80, 60}},  // centred: x - 39, y - 29
      {999, 799, 80, 60, 1000, 800, {920, 740, 80, 60}},  // held inside at the far corner
      {5, 5, 80, 60, 50, 40, {0, 0, 80, 60}},             // larger than the image: from 0
  };
  for (const Row& r : rows) {
    const TZoomRegion g = PlaceRegion(r.cx, r.cy, r.w, r.h, r.iw, r.ih);
    EXPECT_EQ(g.Column, r.want.Column) << r.cx;
    EXPECT_EQ(g.Row, r.want.Row) << r.cy;
  }
  EXPECT_EQ(SurfaceTop(240, 4), 0);   // (239 mod 4) - 3
  EXPECT_EQ(SurfaceTop(241, 4), -3);  // one row left over: the top blocks are cut
}

TEST(LocalZoom, MagnifyMakesBlocks) {
  TBgraBitmap src, dst;
  ASSERT_TRUE(src.SetSize(3, 2));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) src.SetPixel(x, y, uint32_t(10 * y + x));
  ASSERT_TRUE(Magnify(src, 4, dst));
  ASSERT_EQ(dst.Width(), 12);
  ASSERT_EQ(dst.Height(), 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(dst.Pixel(x, y), uint32_t(10 * (y / 4) + x / 4)) << x << "," << y;
}

// The pointer marks, counted on a surface: the dot fills or frames the block, the cross's
// arms keep the block clear and are cut at the surface's edges.
TEST(LocalZoom, PointerMarks) {
  auto count = [](const TBgraBitmap& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t n = 0;
    for (int32_t y = std::max(0, y1); y <= std::min(s.Height() - 1, y2); ++y)
      for (int32_t x = std::max(0, x1); x <= std::min(s.Width() - 1, x2); ++x) n += s.Pixel(x, y) == kMark;
    return n;
  };
  TBgraBitmap s;
  ASSERT_TRUE(s.SetSize(160, 160));
  s.Fill(0);
  DrawPointer(s, kPointerDot, 40, 40, 4);
  EXPECT_EQ(count(s, 0, 0, 159, 159), 16);  // the 4 × 4 block
  EXPECT_EQ(count(s, 40, 40, 43, 43), 16);
  s.Fill(0);
  DrawPointer(s, kPointerDot, 40, 40, 16);
  // A frame from 39 to 57, 4 pixels thick: 19² - 11².
  EXPECT_EQ(count(s, 0, 0, 159, 159), 19 * 19 - 11 * 11);
  EXPECT_EQ(count(s, 43, 43, 53, 53), 0);
  s.Fill(0);
  DrawPointer(s, kPointerCross, 64, 64, 8);
  EXPECT_EQ(count(s, 64, 64, 71, 71), 0);  // the block stays clear
  // Four arms, 4 pixels thick, their lengths from the bounds of each.
  const int32_t right = 64 + 24 + 10 - (64 + 8 + 4 + 1) + 1;
  const int32_t left = (64 - 4 - 2) - (64 - 16 - 10) + 1;
  const int32_t up = 64 + 24 + 10 - (64 + 8 + 4 + 2) + 1;
  const int32_t down = (64 - 4 - 1) - (64 - 16 - 10) + 1;
  EXPECT_EQ(count(s, 0, 0, 159, 159), 4 * (right + left + up + down));
  // At the lower-left corner only the right and up arms remain, whole.
  s.Fill(0);
  DrawPointer(s, kPointerCross, 0, 0, 8);
  EXPECT_EQ(count(s, 0, 0, 159, 159), 4 * (right + up));
  EXPECT_EQ(count(s, 0, 0, 7, 7), 0);
  // A surface smaller than the arms: nothing is written outside it (the bitmap would be
  // overrun), and what is inside is marked.
  TBgraBitmap tiny;
  ASSERT_TRUE(tiny.SetSize(8, 8));
  tiny.Fill(0);
  DrawPointer(tiny, kPointerCross, 0, 0, 8);
  DrawPointer(tiny, kPointerDot, 0, 0, 16);
  EXPECT_GT(count(tiny, 0, 0, 7, 7), 0);
}

// The zoom's picture at the image's edges: the region is held inside, the cursor's block
// sits where the cursor is, and a region larger than the image shows the outside value.
TEST(LocalZoom, ContentAtImageEdges) {
  auto img = Ramp(300, 200);
  struct Row {
    int32_t cx, cy;
    int32_t col, row;  // region origin
  };
  const Row rows[] = {{0, 0, 0, 0}, {299, 199, 260, 170}, {150, 100, 131, 86}, {-5, 500, 0, 170}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.cx) + "," + std::to_string(r.cy));
    TLocalZoom z;
    z.FirstAttach = false;
    z.Magnification = 4;
    z.PointerMode = kPointerDot;
    z.CursorX = r.cx;
    z.CursorY = r.cy;
    z.Update(img.get(), 160, 120);
    EXPECT_EQ(z.Region().Column, r.col);
    EXPECT_EQ(z.Region().Row, r.row);
    ASSERT_EQ(z.ZoomImage().Width(), 40);
    ASSERT_EQ(z.ZoomImage().Height(), 30);
    // The region's pixels are the image's.
    EXPECT_EQ(z.ZoomImage().Value(0, 0), float(r.col + 1000 * r.row));
    EXPECT_EQ(z.ZoomImage().Value(39, 29), float(r.col + 39 + 1000 * (r.row + 29)));
    // The dot on the cursor's block (cursor limited to the image).
    const int32_t cx = std::clamp(r.cx, 0, 299), cy = std::clamp(r.cy, 0, 199);
    const int32_t a = (cx - r.col) * 4, b = (cy - r.row) * 4;
    EXPECT_EQ(z.Surface().Pixel(a, b), kMark);
    EXPECT_EQ(z.Surface().Pixel(a + 3, b + 3), kMark);
    // Elsewhere the rendered image, one block per pixel.
    const int32_t ox = a >= 80 ? 0 : 100, oy = b >= 60 ? 0 : 80;
    EXPECT_EQ(z.Surface().Pixel(ox, oy), z.Rendered().Pixel(ox / 4, oy / 4));
    EXPECT_EQ(z.Surface().Pixel(ox + 3, oy + 3), z.Rendered().Pixel(ox / 4, oy / 4));
  }
  // An image smaller than the region: the rest reads the outside value.
  auto small = Ramp(10, 8);
  small->SetOutsideValue(-7);
  TLocalZoom z;
  z.Update(small.get(), 160, 120);
  EXPECT_EQ(z.Region().Column, 0);
  EXPECT_EQ(z.CursorX, 5);  // the first document centres the cursor
  EXPECT_EQ(z.ZoomImage().Value(9, 7), 9 + 7000);
  EXPECT_EQ(z.ZoomImage().Value(10, 0), -7);
  EXPECT_EQ(z.ZoomImage().Value(0, 8), -7);
}

TEST(LocalZoom, StatusLine) {
  auto img = Ramp(300, 200);
  TLocalZoom z;
  z.FirstAttach = false;
  z.CursorX = 20;
  z.CursorY = 10;
  z.Update(img.get(), 16, 16);  // a 4 × 4 region at (19, 9)
  EXPECT_EQ(z.Region().Column, 19);
  EXPECT_EQ(z.Region().Row, 9);
  // Columns 19..22 of rows 9..12: mean 20.5 + 10500, deviation √(1.25 + 1.25e6).
  const std::string s = z.StatusText();
  EXPECT_EQ(s.substr(0, 18), "9019 : 12022    B ") << s;
  EXPECT_NE(s.find("  M = 10520.5  D = 1118.03"), std::string::npos) << s;
  // Without a document: zeros.
  TLocalZoom empty;
  empty.Update(nullptr, 16, 16);
  EXPECT_EQ(empty.StatusText(), "0 : 0           B = 0  M = 0  D = 0");
}

namespace orlu {
namespace {

// "Create new image" crops the region, never past the image's border.
TEST(LocalZoom, NewImageRectStaysInsideTheImage) {
  struct Case {
    TZoomRegion Region;
    int32_t W, H;
    int32_t Left, Bottom, Right, Top;
  };
  const Case cases[] = {
      {{10, 20, 80, 60}, 200, 100, 10, 20, 89, 79},    // inside
      {{120, 40, 80, 60}, 200, 100, 120, 40, 199, 99},  // reaching the top right corner
      {{0, 0, 80, 60}, 50, 30, 0, 0, 49, 29},           // larger than the image
  };
  for (const Case& c : cases) {
    const TPixelRect r = NewImageRect(c.Region, c.W, c.H);
    EXPECT_EQ(r.Left, c.Left);
    EXPECT_EQ(r.Bottom, c.Bottom);
    EXPECT_EQ(r.Right, c.Right);
    EXPECT_EQ(r.Top, c.Top);
  }
}

}  // namespace
}  // namespace orlu

// The range dialog's answer as "User defined": each mode's number and the range it gives
// over the region at the next update.
TEST(LocalZoom, UserRangeByMode) {
  const auto img = Ramp(40, 30);
  struct Row {
    TRangeMode Mode;
    double Low, High;
    int32_t StoredMode;
    float WantLow, WantHigh;  // over the 16 × 12 region at (13, 10): 10013 .. 21028
  };
  const Row rows[] = {
      {TRangeMode::Adu, 100, 5000, 1, 100, 5000},
      {TRangeMode::Percentage, 0, 100, 2, 10013, 21028},
      // The median of the region's own samples (the image's lies near 14519).
      {TRangeMode::Sigma, 0, 0, 3, 16013, 16013},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.StoredMode);
    TLocalZoom z;
    z.Magnification = 4;
    z.CursorX = 20;
    z.CursorY = 15;
    z.FirstAttach = false;
    z.UseRange(r.Mode, -2, r.Low, r.High);
    EXPECT_EQ(z.VisuChoice, TZoomVisu::User);
    EXPECT_EQ(z.UserMode, r.StoredMode);
    EXPECT_EQ(z.UserType, -2);
    z.Update(img.get(), 64, 48);
    ASSERT_EQ(z.Region().Column, 13);
    ASSERT_EQ(z.Region().Row, 10);
    const double tolerance = r.Mode == TRangeMode::Sigma ? 20 : 1;
    EXPECT_NEAR(z.ZoomImage().Visu.Low, r.WantLow, tolerance);
    EXPECT_NEAR(z.ZoomImage().Visu.High, r.WantHigh, tolerance);
    EXPECT_EQ(z.ZoomImage().Visu.TransferType, -2);
  }
}

// Render shows a palette or range set on the zoom image as it stands, the region kept.
TEST(LocalZoom, RenderKeepsTheRegionAndShowsThePalette) {
  const auto img = Ramp(40, 30);
  TLocalZoom z;
  z.FirstAttach = false;
  z.CursorX = 20;
  z.CursorY = 15;
  z.PointerMode = kPointerNone;
  z.Update(img.get(), 64, 48);
  const TZoomRegion r = z.Region();
  const uint32_t grey = z.Rendered().Pixel(8, 6);
  z.ZoomImage().Visu.Palette.BuildPalette(kPaletteNegative, 0);
  ASSERT_TRUE(z.Render());
  EXPECT_EQ(z.Region().Column, r.Column);
  EXPECT_EQ(z.Rendered().Pixel(8, 6) & 0xFFFFFF, ~grey & 0xFFFFFF);
  EXPECT_EQ(z.Surface().Pixel(8 * 4, 6 * 4), z.Rendered().Pixel(8, 6));
}
