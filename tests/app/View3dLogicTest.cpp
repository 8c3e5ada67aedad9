#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "image/ImaColor.h"
#include "logic/View3dLogic.h"
#include "plane/LibThreads.h"
#include "visu/ImaPalette.h"

using namespace orlu;

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A flat image of `floor` with one pixel of `peak` at (px, py), shown linearly over 0..255.
std::unique_ptr<TAImage> Peak(int32_t w, int32_t h, int32_t px, int32_t py, float peak, float floor = 0) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  img->Fill(floor);
  img->SetAll(px, py, peak);
  img->RefreshStatistics();
  img->Visu.SetLinear(0, 255);
  return img;
}

// Pixels (top-down) of the view of image.
std::vector<uint32_t> View(const TAImage* image, double angleDeg, int32_t w, int32_t h, double cx, double cy) {
  TView3dParams p;
  p.CentreX = cx;
  p.CentreY = cy;
  p.Angle = angleDeg * kDeg;
  p.Scale = 5;
  TAPalette gray;
  std::vector<uint32_t> px;
  RenderView3d(image, p, w, h, gray, px);
  return px;
}

}  // namespace

// One peak of level 100 eight pixels right of the centre: its tip lands where the
// projection puts it at each quarter turn. The tip is the topmost pixel that the peak
// changes in the picture.
TEST(View3d, PeakLandsWhereExpectedAtQuarterTurns) {
  const int32_t w = 400, h = 300;
  auto flat = Peak(64, 64, 40, 32, 0);
  auto peak = Peak(64, 64, 40, 32, 100);
  // X0 = 200, Y0 = 150 + 96; offset (u, v) = (8, 0); x = X0 + 10·(u cos + v sin),
  // depth = 5·(v cos - u sin), y = Y0 - depth - level.
  struct Row {
    double angle;
    int32_t x, y;
  };
  const Row rows[] = {{0, 280, 146}, {90, 200, 186}, {180, 120, 146}, {270, 200, 106}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.angle);
    const std::vector<uint32_t> a = View(flat.get(), r.angle, w, h, 32, 32);
    const std::vector<uint32_t> b = View(peak.get(), r.angle, w, h, 32, 32);
    int32_t top = -1;
    std::vector<int32_t> cols;
    for (int32_t y = 0; y < h && top < 0; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (a[size_t(y * w + x)] != b[size_t(y * w + x)]) {
          top = y;
          cols.push_back(x);
        }
    EXPECT_EQ(top, r.y);
    EXPECT_EQ(cols, std::vector<int32_t>{r.x});
    // The same point from the projection itself.
    TView3dScene s;
    s.Build(peak.get(), {32, 32, r.angle * kDeg, 5}, w, h, View3dPatch(w, h, 5));
    int32_t sx = 0, sy = 0;
    s.Project(8, 0, 100, sx, sy);
    EXPECT_EQ(sx, r.x);
    EXPECT_EQ(sy, r.y);
  }
}

// Far squares come first in every octant: below the tip of a tall peak the picture shows
// the peak's face (bright), never the floor behind it (index about 20).
TEST(View3d, PainterOrderKeepsThePeakInFront) {
  const int32_t w = 400, h = 300;
  auto peak = Peak(64, 64, 32, 32, 120);
  for (int32_t k = 0; k < 8; ++k) {
    const double angle = 22.5 + 45 * k;
    SCOPED_TRACE(angle);
    EXPECT_EQ(View3dOctant(angle * kDeg), k);
    const std::vector<uint32_t> px = View(peak.get(), angle, w, h, 32.0, 32.0);
    TView3dScene s;
    s.Build(peak.get(), {32, 32, angle * kDeg, 5}, w, h, View3dPatch(w, h, 5));
    int32_t sx = 0, sy = 0;
    s.Project(0, 0, 120, sx, sy);
    const uint32_t below = px[size_t((sy + 4) * w + sx)] & 0xFF;
    EXPECT_GT(below, 50u) << "tip at " << sx << "," << sy;
  }
}

// A uniform image: flat squares without shading, each square's code the depth of its
// first corner. A ramp rising to the right: the slope along the view direction shades.
TEST(View3d, ShadingOnlyOnSlopes) {
  const int32_t w = 300, h = 200;
  auto img = std::make_unique<TAImage>();
  img->SetSize(80, 80, false);
  img->Fill(60);
  img->Visu.SetLinear(0, 255);
  TView3dScene s;
  s.Build(img.get(), {40, 40, 30 * kDeg, 5}, w, h, View3dPatch(w, h, 5));
  int32_t quads = 0;
  s.ForEachQuad([&](const int32_t*, const int32_t* ys, uint32_t face, uint32_t outline) {
    ++quads;
    EXPECT_EQ(face & 0xFF, kFaceMarker);
    EXPECT_EQ(outline & 0xFF, kOutlineMarker);
    EXPECT_EQ(face >> 8, outline >> 8);
    // y = Y0 - d - level: the unshaded code Y0 - d is y + level.
    EXPECT_EQ(int32_t(face >> 8), ys[0] + 60);
  });
  EXPECT_GT(quads, 1000);
  EXPECT_EQ(s.Shade(10, 10), 0);
  // Value gain·(x - 38) + range/2 over a view of 0..range: along 30° the next sample is
  // gain·cos 30° higher; with gain 2 over 255, g = -1.732·4095/255 = -27.8 and the shade is
  // Round(150·atan(-0.0278)) = -4; +4 looking the other way; 0 across the slope; steep
  // slopes stop at ±12.
  struct Row {
    double gain, range, angle;
    int32_t shade;
  };
  for (const Row r : {Row{2, 255, 30, -4}, Row{2, 255, 210, 4}, Row{2, 255, 90, 0},
                      Row{1, 255, 0, -2}, Row{1, 20, 0, -12}, Row{1, 20, 180, 12}}) {
    SCOPED_TRACE(::testing::Message() << r.gain << "/" << r.range << " at " << r.angle);
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 80; ++x) img->SetAll(x, y, float(r.gain * (x - 38) + r.range / 2));
    img->Visu.SetLinear(0, float(r.range));
    s.Build(img.get(), {40, 40, r.angle * kDeg, 5}, w, h, View3dPatch(w, h, 5));
    // 124 patch pixels: patch point (60, 60) is image pixel (40 - 62 + 60, ...) = (38, 38).
    EXPECT_EQ(s.Shade(60, 60), r.shade);
  }
}

// No document: the empty colour; outside the image nothing is drawn.
TEST(View3d, EmptyAndOutside) {
  std::vector<uint32_t> px = View(nullptr, 10, 40, 30, 0, 0);
  ASSERT_EQ(px.size(), 1200u);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF2C2C2Cu);
  // Centre far outside a small image: black everywhere.
  auto img = Peak(16, 16, 8, 8, 100, 50);
  px = View(img.get(), 10, 200, 150, 5000, 5000);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF000000u);
  // Huge and non-finite centres neither crash nor draw.
  px = View(img.get(), 10, 200, 150, 1e300, NAN);
  EXPECT_EQ(px.size(), size_t(200 * 150));
}

TEST(View3d, StatusAndAngles) {
  EXPECT_EQ(View3dStatus({12.4, 33.5, 10 * kDeg, 5}), "X = 12  Y = 34   Angle = 10.0°");
  EXPECT_EQ(View3dStatus({0, 0, -5 * kDeg, 5}), "X = 0  Y = 0   Angle = 355.0°");
  EXPECT_EQ(View3dStatus({0, 0, 2 * std::numbers::pi, 5}), "X = 0  Y = 0   Angle = 0.0°");
  EXPECT_NEAR(TurnAngle(355 * kDeg, 10), 5 * kDeg, 1e-12);
  EXPECT_NEAR(TurnAngle(5 * kDeg, -10), 355 * kDeg, 1e-12);
  EXPECT_EQ(View3dPictureWidth(5000), 1800);
  EXPECT_EQ(View3dPictureHeight(2), 4);
  EXPECT_EQ(View3dPatch(400, 300, 5), 144);
}

TEST(View3d, SequenceNamesAndFrames) {
  EXPECT_EQ(SequenceFrameName("/tmp/a/turn.bmp", 0), "/tmp/a/turn000.bmp");
  EXPECT_EQ(SequenceFrameName("/tmp/a.d/turn", 12), "/tmp/a.d/turn012.bmp");
  EXPECT_EQ(SequenceFrameName("x.png", 123), "x123.bmp");
  struct Row {
    double step;
    int32_t frames;
  };
  for (const Row r : {Row{10, 36}, Row{7, 52}, Row{90, 4}, Row{180, 2}}) {
    SCOPED_TRACE(r.step);
    std::vector<double> angles;
    const std::string failed = WriteSequence("/x/t.bmp", r.step, [&](double a, const std::string& p) {
      EXPECT_EQ(p, SequenceFrameName("/x/t.bmp", int32_t(angles.size())));
      angles.push_back(a);
      return true;
    });
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(int32_t(angles.size()), r.frames);
    EXPECT_NEAR(angles[0], 10 * kDeg, 1e-12);
    EXPECT_NEAR(angles[1], (10 + r.step) * kDeg, 1e-12);
  }
  // A frame that cannot be written ends the sequence and is named.
  int32_t calls = 0;
  const std::string failed =
      WriteSequence("/x/t.bmp", 10, [&](double, const std::string&) { return ++calls < 4; });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(failed, "/x/t003.bmp");
}

// The colour of a drawn pixel is the palette entry of its height index G = c + (distance
// from the bottom) - height + 21, divided by √(scale/5), limited to 0..255; 3G/4 on
// outlines; black where nothing was drawn.
TEST(View3d, ColourFollowsHeight) {
  const int32_t w = 5, h = 100;
  auto code = [](uint32_t c, uint32_t marker) { return (c << 8) | marker; };
  struct Row {
    int32_t scale;
    uint32_t want[5];
  };
  // Pixels: face c=200 at row 10 (G = 200 + 89 - 100 + 21 = 210), its outline, face c=10 at
  // row 90 (G = -60), face c=65535 at row 0, and an undrawn pixel.
  const Row rows[] = {
      {5, {210, 157, 0, 255, 0}},
      {20, {105, 78, 0, 255, 0}},  // √4 = 2: 210 / 2, then 3·105/4
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scale);
    std::vector<uint32_t> buf(size_t(w * h), 0);
    buf[size_t(10 * w + 0)] = code(200, kFaceMarker);
    buf[size_t(10 * w + 1)] = code(200, kOutlineMarker);
    buf[size_t(90 * w + 2)] = code(10, kFaceMarker);
    buf[size_t(0 * w + 3)] = code(65535, kFaceMarker);
    buf[size_t(50 * w + 4)] = 0x12345677;  // no marker: not drawn
    TAPalette gray;
    ColourCodes(buf, w, h, r.scale, false, gray);
    const size_t at[5] = {10 * w + 0, 10 * w + 1, 90 * w + 2, 0 * w + 3, 50 * w + 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[at[i]], 0xFF000000u | (r.want[i] * 0x010101u)) << i;
  }
  std::vector<uint32_t> buf(size_t(w * h), 77);
  TAPalette gray;
  ColourCodes(buf, w, h, 5, true, gray);
  EXPECT_EQ(buf[0], 0xFF2C2C2Cu);
}

// The walk visits only squares near the picture (or a band of it): it must report the same
// squares in the same order as the walk that tests every square. The fill runs in bands of
// rows, as many as the workers allow: 2 and 14 bands must give the same picture. Stars of
// all heights, every octant, several scales, centres near and beyond the image's edges.
TEST(View3d, CulledBandedFillEqualsThePlainWalk) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(300, 200, false);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x)
      img->SetAll(x, y, float((x * 37 + y * 101) % 23) + ((x % 17 == 3 && y % 13 == 5) ? 250 : 0));
  img->RefreshStatistics();
  img->Visu.SetLinear(0, 255);
  struct Case {
    double cx, cy, angle;
    int32_t scale, w, h;
  };
  std::vector<Case> cases;
  for (double angle = 0; angle < 360; angle += 22.5) cases.push_back({150.3, 99.6, angle, 5, 320, 240});
  cases.push_back({2, 3, 35, 15, 640, 480});
  cases.push_back({299, 199, 200, 9, 500, 260});
  cases.push_back({-3, 196, 300, 5, 200, 500});
  cases.push_back({150, 100, 80, 1, 64, 48});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.angle << "° scale " << c.scale << " at " << c.cx << "," << c.cy);
    TView3dScene s;
    s.Build(img.get(), {c.cx, c.cy, c.angle * kDeg, c.scale}, c.w, c.h, View3dPatch(c.w, c.h, c.scale));
    // The squares each walk reports, in order.
    auto walk = [&](int32_t top, int32_t bottom, bool cull) {
      std::vector<std::array<int32_t, 9>> seen;
      s.ForEachQuad(top, bottom, [&](const int32_t* xs, const int32_t* ys, uint32_t face, uint32_t) {
        seen.push_back({xs[0], xs[1], xs[2], xs[3], ys[0], ys[1], ys[2], ys[3], int32_t(face)});
      }, cull);
      return seen;
    };
    const auto all = walk(0, c.h, false);
    EXPECT_EQ(walk(0, c.h, true), all);
    EXPECT_EQ(walk(c.h / 3, c.h / 2, true), walk(c.h / 3, c.h / 2, false));
    std::vector<uint32_t> one, many;
    OverrideProcessorCount(1);
    FillScene(s, one);
    OverrideProcessorCount(7);
    FillScene(s, many);
    OverrideProcessorCount(0);
    EXPECT_EQ(one, many);
    EXPECT_FALSE(all.empty());
  }
}
