/*
 * Tests the profile logic on a synthetic float image: clipping a line's second end point to the
 * image, a line's length, angle, sample count and title, its samples, the graph text file and
 * saving, and axis ticks with their labels. Synthetic fills each pixel with F, so Reference can
 * interpolate straight from F instead of reading the image. It also applies the same sampling
 * rules independently, so the real samples can be compared with it. The table tests loop over rows
 * under SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/ImaColor.h"
#include "logic/ProfileLogic.h"

using namespace orlu;

namespace {

// f(x, y) of the synthetic image: smooth in both directions, different along each.
double F(int32_t x, int32_t y) { return 3.0 * x + 0.25 * x * y + 50.0 * std::sin(0.3 * y); }

// Builds a w × h float image whose pixel (x, y) holds F(x, y); statistics are refreshed only after
// every pixel is written.
std::unique_ptr<TAImage> Synthetic(int32_t w, int32_t h) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  img->IsFloat = 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img->SetAll(x, y, float(F(x, y)));
  img->RefreshStatistics();
  return img;
}

// The slow reference: the sample positions worked out from the end points, each limited
// to the image, and bilinear interpolation of F between the four pixels around them.
std::vector<double> Reference(int32_t w, int32_t h, TProfileLine l) {
  double dx = l.X2 - l.X1, dy = l.Y2 - l.Y1;
  // An offset of exactly one pixel along an axis counts as none: from (0,0) to (10,1), dy becomes
  // 0, len is 10, and all 11 samples lie on row 0.
  if (std::abs(dx) == 1) dx = 0;
  if (std::abs(dy) == 1) dy = 0;
  const double len = std::sqrt(dx * dx + dy * dy);
  // Samples lie one pixel apart and include both ends, so (10,10) to (13,14) gives len 5 and 6
  // samples; with len 0 there is a single sample at the first end point.
  const int32_t n = int32_t(std::nearbyint(len)) + 1;
  std::vector<double> out;
  for (int32_t k = 0; k < n; ++k) {
    double x = len > 0 ? l.X1 + k * dx / len : l.X1;
    double y = len > 0 ? l.Y1 + k * dy / len : l.Y1;
    x = std::min(std::max(x, 0.0), w - 1.0);
    y = std::min(std::max(y, 0.0), h - 1.0);
    // x0 and y0 are held at w − 2 and h − 2 so that x0 + 1 and y0 + 1 stay inside the image; at x
    // = w − 1 this gives fx = 1, which weights the last column fully.
    const int32_t x0 = std::min(int32_t(std::floor(x)), w - 2), y0 = std::min(int32_t(std::floor(y)), h - 2);
    const double fx = x - x0, fy = y - y0;
    out.push_back((1 - fx) * (1 - fy) * F(x0, y0) + fx * (1 - fy) * F(x0 + 1, y0) +
                  (1 - fx) * fy * F(x0, y0 + 1) + fx * fy * F(x0 + 1, y0 + 1));
  }
  return out;
}

}  // namespace

TEST(Profile, ClipSecondEndPoint) {
  struct Row {
    TProfileLine in, want;
  };
  // A 50 × 40 image.
  const Row rows[] = {
      {{10, 10, 20, 30}, {10, 10, 20, 30}},     // inside: unchanged
      {{10, 10, 100, 55}, {10, 10, 49, 30}},    // right edge: 5 + 0.5·49 = 29.5 → 30 (even)
      {{10, 10, 20, 100}, {10, 10, 13, 39}},    // top edge: (39 + 80)/9 = 13.2
      {{10, 10, -30, -10}, {10, 10, 0, 5}},     // left edge
      {{10, 10, 30, -30}, {10, 10, 15, 0}},     // bottom edge: 30/2 = 15
      {{0, 0, 100, 200}, {0, 0, 20, 39}},       // top edge first, then nothing more
      {{5, 5, 5, 100}, {5, 5, 5, 39}},          // vertical
      {{5, 5, 5, -3}, {5, 5, 5, 0}},
      {{5, 5, 80, 5}, {5, 5, 49, 5}},           // horizontal
      {{-10, 50, 100, 50}, {-10, 50, 49, 50}},  // horizontal and outside: no slope to divide by
      {{-10, -7, -40, -7}, {-10, -7, 0, -7}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.in.X1 << "," << r.in.Y1 << " " << r.in.X2 << "," << r.in.Y2);
    const TProfileLine got = ClipProfileLine(r.in, 50, 40);
    EXPECT_EQ(got.X2, r.want.X2);
    EXPECT_EQ(got.Y2, r.want.Y2);
    // The first end point is compared with the input, so it must be kept even when it lies outside
    // the image, as in the last two rows.
    EXPECT_EQ(got.X1, r.in.X1);
  }
}

TEST(Profile, GeometryAndTitle) {
  auto img = Synthetic(50, 40);
  struct Row {
    TProfileLine l;
    double length, angle;
    int32_t count;
    const char* title;
  };
  // Reversing a line turns its angle by 180° (53.13 − 180 = −126.87) and leaves length and count
  // unchanged; for (4,4) to (5,5) both offsets are dropped, yet the expected angle of 45° still
  // follows the raw offsets.
  const Row rows[] = {
      {{10, 10, 13, 14}, 5, 53.1301, 6, "Profile: [10,10] [13,14]  L,A =   5.00, 53.13°"},
      {{13, 14, 10, 10}, 5, -126.8699, 6, "Profile: [13,14] [10,10]  L,A =   5.00, -126.87°"},
      {{0, 0, 10, 1}, 10, 5.7106, 11, "Profile: [0,0] [10,1]  L,A =  10.00, 5.71°"},  // ±1 → 0
      {{4, 4, 5, 5}, 0, 45, 1, "Profile: [4,4] [5,5]  L,A =   0.00, 45.00°"},
      {{7, 7, 7, 7}, 0, 0, 1, "Profile: [7,7] [7,7]  L,A =   0.00, 0.00°"},  // no length: one sample
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    const TProfileGeometry g = ProfileGeometry(r.l);
    EXPECT_DOUBLE_EQ(g.Length, r.length);
    EXPECT_NEAR(g.Angle, r.angle, 1e-4);
    EXPECT_EQ(g.Count, r.count);
    EXPECT_EQ(ProfileTitle(*img, r.l), r.title);
    EXPECT_EQ(ProfileSamples(*img, r.l).size(), size_t(r.count));
  }
}

// Samples against the slow reference: both directions, steep and shallow lines, lines off
// an axis by one, no length, and lines whose start lies outside the image.
TEST(Profile, SamplesMatchBilinearReference) {
  const int32_t w = 60, h = 45;
  auto img = Synthetic(w, h);
  const TProfileLine lines[] = {
      {3, 4, 50, 30},  {50, 30, 3, 4},   {5, 40, 45, 2},  {45, 2, 5, 40},  {10, 0, 10, 44},
      {10, 44, 10, 0}, {0, 20, 59, 20},  {0, 0, 30, 1},   {2, 2, 3, 40},   {7, 7, 7, 7},
      {-20, 10, 40, 30}, {30, 60, 35, -20}, {-5, 50, 70, 50},
  };
  for (TProfileLine l : lines) {
    SCOPED_TRACE(::testing::Message() << l.X1 << "," << l.Y1 << " " << l.X2 << "," << l.Y2);
    // Lines are clipped before sampling; a start point outside the image stays outside, and the
    // reference meets this by limiting each sample position to the image.
    l = ClipProfileLine(l, w, h);
    const std::vector<float> got = ProfileSamples(*img, l);
    const std::vector<double> want = Reference(w, h, l);
    ASSERT_EQ(got.size(), want.size());
    // The tolerance grows with the value, e.g. 0.501 for a sample of 500, leaving room for float
    // rounding.
    for (size_t k = 0; k < got.size(); ++k)
      ASSERT_NEAR(got[k], want[k], 1e-3 * (1 + std::abs(want[k]))) << "sample " << k;
  }
}

TEST(Profile, TextFile) {
  EXPECT_EQ(ProfileText({1.0f, 0.1f, -2.5f, 65535.0f, 1e-7f}),
            "; Quorvane graph file\n1\n0.1\n-2.5\n65535\n1e-07\n");
  const auto dir = std::filesystem::temp_directory_path() / ("orlu_profile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "p.txt").string();
  ASSERT_TRUE(SaveTextFile(path, "abc\n"));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "abc\n");
  // A folder that does not exist: failure, and nothing left behind.
  EXPECT_FALSE(SaveTextFile((dir / "missing" / "p.txt").string(), "x"));
  // Only p.txt remains, so the failed save created neither the missing folder nor a partial file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
  // An extension is added only when the file name itself has none; the dot in the folder "/a.d"
  // does not count.
  EXPECT_EQ(WithDefaultExtension("/a/b", ".txt"), "/a/b.txt");
  EXPECT_EQ(WithDefaultExtension("/a/b.dat", ".txt"), "/a/b.dat");
  EXPECT_EQ(WithDefaultExtension("/a.d/b", ".bmp"), "/a.d/b.bmp");
}

TEST(Profile, AxisTicksAreRoundAndInside) {
  struct Row {
    double lo, hi;
    int32_t max;
    std::vector<double> want;
  };
  // From −0.3 to 0.7 with at most five ticks the step is 0.2, and only multiples inside the range
  // are kept, so −0.4 and 0.8 are left out.
  const Row rows[] = {
      {0, 10, 6, {0, 2, 4, 6, 8, 10}},
      {-0.3, 0.7, 5, {-0.2, 0, 0.2, 0.4, 0.6}},
      {10000, 65000, 8, {10000, 20000, 30000, 40000, 50000, 60000}},
      {0, 5, 6, {0, 1, 2, 3, 4, 5}},
      {3.7, 3.7, 5, {3.7}},  // no span: the one value
      {12, 3, 4, {5, 10}},   // either order
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.lo << ".." << r.hi);
    const std::vector<double> got = AxisTicks(r.lo, r.hi, r.max);
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.want[i], 1e-12);
  }
  // A bound that is not finite gives no ticks at all.
  EXPECT_TRUE(AxisTicks(NAN, 1, 5).empty());
  EXPECT_TRUE(AxisTicks(0, INFINITY, 5).empty());
  EXPECT_EQ(TickLabel(0.2, 0.2), "0.2");
  // The number of decimals follows the step, so negative zero at step 0.2 prints as "0.0" without
  // a sign.
  EXPECT_EQ(TickLabel(-0.0, 0.2), "0.0");
  EXPECT_EQ(TickLabel(40000, 10000), "40000");
  EXPECT_EQ(TickLabel(0.05, 0.05), "0.05");
}
