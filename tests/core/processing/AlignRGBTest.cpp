// "Align RGB": red and blue registered on green by their stars, through the filter framework.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <memory>
#include <random>
#include <vector>

#include "history/OpCodes.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

class AlignRGBTest : public FilterStepTest {};

// A star in green-plane pixel coordinates, with its peak height above the sky.
struct TStar {
  double X, Y, Peak;
};

// Flat sky 100 with Gaussian stars (sigma 1.5).
void Render(TBWImage& p, const std::vector<TStar>& stars, double dx, double dy) {
  // Every sample is first set to sky 100, wiping the seeded noise that MakeDoc put in.
  for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = 100;
  for (const TStar& s : stars)
    for (int32_t y = int32_t(s.Y + dy) - 8; y <= int32_t(s.Y + dy) + 8; ++y)
      for (int32_t x = int32_t(s.X + dx) - 8; x <= int32_t(s.X + dx) + 8; ++x) {
        // Offsets are taken from the exact shifted centre, so a shift of 1.5 moves the profile by
        // a sub-pixel amount while the 17 × 17 box starts at the truncated centre; 4.5 is 2 ×
        // 1.5².
        const double ex = x - s.X - dx, ey = y - s.Y - dy;
        if (x >= 0 && y >= 0 && x < p.Width && y < p.Height)
          p.SetPixel(x, y, float(p.GetPixel(x, y) + s.Peak * std::exp(-(ex * ex + ey * ey) / 4.5)));
      }
}

constexpr int32_t W = 320, H = 240;

std::vector<TStar> Stars() {
  // The fixed seed makes every call return the same field, which "planes turned" relies on when it
  // calls Stars() twice.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> ux(20, W - 20), uy(20, H - 20);
  std::vector<TStar> s;
  // Peaks fall by 7% per star: 5000, 4650, ... so star 22 is about 1013 and star 23 about 942.
  for (int i = 0; i < 30; ++i) s.push_back({ux(rng), uy(rng), 5000 * std::pow(0.93, i)});
  return s;
}

// Red shifted by (1.5, −2), blue by (−1, 0.75) against green.
std::unique_ptr<TAstroDocument> Misaligned(const std::vector<TStar>& stars) {
  // A colour document, so red and blue planes exist for Render to overwrite.
  auto doc = MakeDoc(W, H, true);
  Render(*doc->Image().MainPlane, stars, 0, 0);
  Render(*doc->Image().RedPlane, stars, 1.5, -2);
  Render(*doc->Image().BluePlane, stars, -1, 0.75);
  // Statistics are refreshed because the planes were written directly.
  doc->Image().RefreshStatistics();
  return doc;
}

// Intensity-weighted centre above the sky in the 9 × 9 box around (x, y).
void Centre(const TBWImage& p, double x, double y, double& cx, double& cy) {
  double sw = 0, sx = 0, sy = 0;
  // The 9 × 9 box is centred on the rounded position, and only light above sky 100 counts; a box
  // with nothing above sky would divide by zero.
  for (int32_t r = int32_t(std::lround(y)) - 4; r <= int32_t(std::lround(y)) + 4; ++r)
    for (int32_t c = int32_t(std::lround(x)) - 4; c <= int32_t(std::lround(x)) + 4; ++c) {
      const double v = std::max(0.0, double(p.GetPixel(c, r)) - 100);
      sw += v, sx += v * c, sy += v * r;
    }
  cx = sx / sw;
  cy = sy / sw;
}

// Each row runs the step on a fresh misaligned document, then compares star centres in red and
// blue with the same star in green, with a tolerance suited to the kind of fit.
TEST_F(AlignRGBTest, BringsRedAndBlueOntoGreen) {
  const auto stars = Stars();
  const struct {
    const char* Name;
    std::vector<double> Params;
    double Tol;  // a similarity rests on two stars; a fitted warp on all matched ones
  } rows[] = {
      {"similarity (defaults)", {}, 0.6},
      {"linear warp (40 stars)", {40}, 0.3},
      {"third order requested", {30, 1}, 0.3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    auto doc = Misaligned(stars);
    // Green is copied before the step so it can be checked bit for bit afterwards: it is the
    // reference and must not move.
    const std::vector<float> green(doc->Image().MainPlane->Data,
                                   doc->Image().MainPlane->Data + W * H);
    ASSERT_EQ(Run(*doc, Step(ocAlignRGB, r.Params)).Status, TFilterStatus::Done);
    const TAImage& img = doc->Image();
    EXPECT_TRUE(std::equal(green.begin(), green.end(), img.MainPlane->Data));
    int checked = 0;
    for (const TStar& s : stars) {
      // Only stars at least 30 pixels inside the frame and with peak 1000 or more are measured; by
      // the 7% fall-off that is at most the 23 brightest.
      if (s.X < 30 || s.Y < 30 || s.X > W - 30 || s.Y > H - 30 || s.Peak < 1000) continue;
      double gx, gy, cx, cy;
      Centre(*img.MainPlane, s.X, s.Y, gx, gy);
      Centre(*img.RedPlane, s.X, s.Y, cx, cy);
      // Red is compared with the measured green centre, not with s.X, so any bias of Centre is the
      // same on both sides.
      EXPECT_NEAR(cx, gx, r.Tol);
      EXPECT_NEAR(cy, gy, r.Tol);
      Centre(*img.BluePlane, s.X, s.Y, cx, cy);
      EXPECT_NEAR(cx, gx, r.Tol);
      EXPECT_NEAR(cy, gy, r.Tol);
      ++checked;
    }
    // At least 9 stars must be measured, so a pass cannot rest on one or two lucky stars.
    EXPECT_GT(checked, 8);
    EXPECT_EQ(img.History.Count(), 1);
  }
}

// Three cases the step must refuse: Cancelled, every plane unchanged bit for bit, and no history
// entry.
TEST_F(AlignRGBTest, WithoutAMatchTheImageStaysAsItWas) {
  const struct {
    const char* Name;
    std::function<std::unique_ptr<TAstroDocument>()> Make;
  } rows[] = {
      {"monochrome", [] { return MakeDoc(W, H, false); }},
      {"no stars", [] {
         auto doc = MakeDoc(W, H, true);
         // All three planes become flat sky 100 with no stars, leaving nothing to match.
         for (TBWImage* p : {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                             doc->Image().BluePlane.get()})
           Render(*p, {}, 0, 0);
         return doc;
       }},
      // Red and blue turned by 12° about the centre: beyond the 5° that planes may differ.
      {"planes turned", [] {
         auto doc = Misaligned(Stars());
         std::vector<TStar> turned;
         // 12 degrees in radians, about 0.209.
         const double a = 12 * std::numbers::pi / 180;
         for (const TStar& s : Stars())
           turned.push_back({W / 2 + std::cos(a) * (s.X - W / 2) + std::sin(a) * (s.Y - H / 2),
                             H / 2 - std::sin(a) * (s.X - W / 2) + std::cos(a) * (s.Y - H / 2),
                             s.Peak});
         // Red and blue are redrawn on top of the misaligned planes, so they show only the turned
         // field, unshifted.
         Render(*doc->Image().RedPlane, turned, 0, 0);
         Render(*doc->Image().BluePlane, turned, 0, 0);
         return doc;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    auto doc = r.Make();
    const std::vector<uint32_t> before = Bits(doc->Image());
    EXPECT_EQ(Run(*doc, Step(ocAlignRGB, {})).Status, TFilterStatus::Cancelled);
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
}

}  // namespace
