// "Remove line": a bright trail drawn over a smooth background is replaced by the background
// interpolated across it; nothing outside the band or beyond the ends changes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "image/ImaColor.h"
#include "processing/IPRemoveLine.h"

using namespace orlu;

namespace {

// A tilted plane: what a sky background looks like over a few dozen pixels, and what a
// linear interpolation across the trail must give back exactly.
float Sky(int32_t x, int32_t y, int32_t plane) {
  return 100.0f + 0.5f * float(x) + 0.25f * float(y) + 1000.0f * float(plane);
}

// Distance of pixel (x, y) from the segment's line, and its position along the segment.
void LinePos(int32_t x, int32_t y, const int32_t (&l)[4], double& dist, double& t, double& len) {
  const double dx = l[2] - l[0], dy = l[3] - l[1];
  len = std::hypot(dx, dy);
  const double px = x - l[0], py = y - l[1];
  t = (px * dx + py * dy) / len;
  dist = std::fabs(px * dy - py * dx) / len;
}

std::unique_ptr<TAImage> Trailed(int32_t w, int32_t h, bool colour, const int32_t (&l)[4]) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, colour);
  img->IsFloat = 1;
  TBWImage* planes[3] = {img->MainPlane.get(), img->RedPlane.get(), img->BluePlane.get()};
  for (int32_t p = 0; p < 3; ++p) {
    if (!planes[size_t(p)]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double dist, t, len;
        LinePos(x, y, l, dist, t, len);
        // The trail: 3 pixels wide, 5000 ADU above the sky.
        const bool trail = dist <= 1.0 && t >= 0 && t <= len;
        planes[size_t(p)]->Data[x + int64_t(y) * w] = Sky(x, y, p) + (trail ? 5000.0f : 0.0f);
      }
  }
  return img;
}

TEST(RemoveLine, TheTrailBecomesTheSkyAndNothingElseChanges) {
  struct Row {
    const char* what;
    int32_t line[4];
    bool colour;
  } const rows[] = {
      {"horizontal", {5, 20, 55, 20}, false},
      {"vertical", {30, 3, 30, 36}, false},
      {"diagonal", {4, 6, 52, 33}, false},
      {"steep, right to left", {50, 2, 41, 37}, false},
      {"colour planes", {4, 30, 56, 9}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::unique_ptr<TAImage> source = Trailed(60, 40, r.colour, r.line);
    std::unique_ptr<TAImage> img = source->NewLike(true, true);
    ASSERT_TRUE(RemoveLine(*source, *img, r.line[0], r.line[1], r.line[2], r.line[3], 2));
    const TBWImage* planes[3] = {img->MainPlane.get(), img->RedPlane.get(), img->BluePlane.get()};
    const TBWImage* before[3] = {source->MainPlane.get(), source->RedPlane.get(),
                                 source->BluePlane.get()};
    for (int32_t p = 0; p < (r.colour ? 3 : 1); ++p)
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) {
          double dist, t, len;
          LinePos(x, y, r.line, dist, t, len);
          const float got = planes[size_t(p)]->GetPixel(x, y);
          if (dist <= 2.0 && t >= -0.5 && t <= len + 0.5) {
            // Inside the band: the sky, interpolated from both sides (float rounding only).
            EXPECT_NEAR(got, Sky(x, y, p), 0.01) << x << "," << y << " plane " << p;
          } else {
            EXPECT_EQ(got, before[size_t(p)]->GetPixel(x, y)) << x << "," << y << " plane " << p;
          }
        }
  }
}

// A trail along the image border has only one side inside the image: that side is used.
TEST(RemoveLine, AtTheBorderOneSideIsEnough) {
  const int32_t line[4] = {3, 0, 50, 0};
  const std::unique_ptr<TAImage> source = Trailed(60, 20, false, line);
  std::unique_ptr<TAImage> img = source->NewLike(true, true);
  ASSERT_TRUE(RemoveLine(*source, *img, 3, 0, 50, 0, 2));
  for (int32_t x = 5; x <= 48; ++x)
    for (int32_t y = 0; y <= 2; ++y) {
      // The upper side lies 3.5 rows up: the sky there, 0.25 per row above the pixel.
      const float got = img->Value(x, y);
      EXPECT_LT(got, 1000.0f) << x << "," << y;  // the trail is gone
      EXPECT_NEAR(got, Sky(x, 3, 0) + 0.125f, 1.0) << x << "," << y;
    }
}

TEST(RemoveLine, RefusesWhatItCannotDo) {
  const int32_t line[4] = {5, 5, 20, 5};
  const std::unique_ptr<TAImage> source = Trailed(30, 12, false, line);
  std::unique_ptr<TAImage> img = source->NewLike(true, true);
  // A line of no length, and a source of another size.
  EXPECT_FALSE(RemoveLine(*source, *img, 7, 7, 7, 7));
  const std::unique_ptr<TAImage> other = Trailed(31, 12, false, line);
  EXPECT_FALSE(RemoveLine(*other, *img, 5, 5, 20, 5));
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(img->Value(x, y), source->Value(x, y));
  // A line far outside the image changes nothing and does not fail.
  EXPECT_TRUE(RemoveLine(*source, *img, -500, -500, -400, -450));
  EXPECT_EQ(img->Value(0, 0), source->Value(0, 0));
}

}  // namespace
