// Star removal and star compression on synthetic star fields (Gaussian stars on Gaussian
// noise): what they leave behind, their passes, the erosion against a plain reference, the
// result for any worker count, the mask, the dialog chain, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/LcgRandom.h"
#include "history/OpCodes.h"
#include "processing/IPStarFilters.h"
#include "stars/uStarItem.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

// kField's peaks (3000..12000) lie 300..1200 noise widths above this sky.
constexpr double kSky = 1000;
constexpr double kNoise = 10;

// Centre in pixels (sub-pixel allowed) and the peak height added on top of the sky.
struct TStarSpec {
  double X, Y, Peak;
};

// Sky kSky with Gaussian noise of kNoise (seeded), and Gaussian stars of sigma 1.5; in a colour
// image each plane gets its own noise and the stars at 1, 0.6 and 0.3 of their peak.
std::unique_ptr<TAstroDocument> StarField(int32_t w, int32_t h, bool colour,
                                          const std::vector<TStarSpec>& stars,
                                          bool listStars = true) {
  auto doc = TAstroDocument::NewDocument(w, h, colour, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  // Planes are filled in the order main, red, blue with seeds 7, 8, 9, so the same call gives the
  // same pixels every time.
  uint32_t seed = 7;
  double scale = 1;
  for (TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()}) {
    if (!p) continue;
    TLcgRandom rng(seed++);
    for (int32_t i = 0; i < p->Count; ++i) {
      // Box–Muller transform; u1 is kept at or above 1e-12 so log never sees 0.
      const double u1 = std::max(rng.Uniform(), 1e-12), u2 = rng.Uniform();
      p->Data[i] = float(kSky + kNoise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2));
    }
    // Twelve pixels out a star is below 1e-6 of its peak.
    for (const TStarSpec& s : stars)
      for (int32_t y = std::max(0, int32_t(s.Y) - 12); y <= std::min(h - 1, int32_t(s.Y) + 12); ++y)
        for (int32_t x = std::max(0, int32_t(s.X) - 12); x <= std::min(w - 1, int32_t(s.X) + 12); ++x) {
          // Each star adds peak·scale·exp(−r²/4.5) (sigma 1.5) within its 25 × 25 window, clipped
          // to the plane.
          const double dx = x - s.X, dy = y - s.Y;
          float& v = p->Data[size_t(x) + size_t(y) * size_t(w)];
          v = float(v + scale * s.Peak * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)));
        }
    // scale is 1 for main, 0.6 for red and 0.3 for blue.
    scale = scale > 0.9 ? 0.6 : 0.3;
  }
  // Statistics are recomputed after the direct writes to Data.
  img.RefreshStatistics();
  if (listStars)
    for (const TStarSpec& s : stars) {
      TStarItem item = InitStar(int32_t(std::lround(s.X)), int32_t(std::lround(s.Y)), float(kSky),
                                8, 2, 6);
      // The list entry carries the exact sub-pixel centre; 3.53 is the FWHM for sigma 1.5
      // (2.355·1.5).
      item.Xc = float(s.X);
      item.Yc = float(s.Y);
      item.FWHM = 3.53f;
      doc->Stars.Add(item);
    }
  return doc;
}

// Two stars at the edges: there the interpolation's points beyond the plane must be left out
// (their blocks, held inside, would lie on the star).
const std::vector<TStarSpec> kField = {{40.3, 30.6, 8000}, {120.0, 45.0, 3000}, {70.7, 100.2, 6000},
                                       {160.0, 110.0, 12000}, {1.0, 70.0, 5000},  {100.0, 148.0, 4000}};

// Main-plane pixel, read without bounds checks.
float At(const TAstroDocument& doc, int32_t x, int32_t y) {
  return doc.Image().MainPlane->GetPixelUnchecked(x, y);
}

class StarFilterTest : public FilterStepTest {};

TEST_F(StarFilterTest, RemovedStarsLeaveTheSkyWithinItsNoise) {
  struct Case {
    const char* Name;
    std::vector<double> Params;
    double Reach;  // pixels from the centre that must be sky again
  } cases[] = {
      {"automatic radius, filling", {50, 1, 1}, 5},
      {"automatic radius, interpolation", {50, 1, 2}, 5},
      {"radius from the FWHM", {50, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = StarField(200, 150, false, kField);
    std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
    // The parameters are strength 50, then 1 for the automatic radius or 0 for one from the FWHM.
    // The last is 1 for filling or 2 for interpolation, as the case names give them.
    ASSERT_EQ(Run(*doc, Step(ocRemoveStars, c.Params)).Status, TFilterStatus::Done);
    for (const TStarSpec& s : kField) {
      double sum = 0, sum2 = 0;
      int32_t n = 0;
      // Every pixel within Reach of a centre (clipped to the plane) must lie within ten noise
      // widths of the sky. Their mean must lie within one noise width, and their RMS below three.
      for (int32_t y = int32_t(s.Y - c.Reach); y <= int32_t(s.Y + c.Reach); ++y)
        for (int32_t x = int32_t(s.X - c.Reach); x <= int32_t(s.X + c.Reach); ++x) {
          if (x < 0 || y < 0 || x >= 200 || y >= 150) continue;
          if (std::hypot(x - s.X, y - s.Y) > c.Reach) continue;
          const double v = At(*doc, x, y);
          // The fill noise follows the noise measured around the star, whose inner ring
          // still holds some of its light: up to about twice the sky's. The faintest star
          // peaks at 300 noise widths.
          ASSERT_NEAR(v, kSky, 10 * kNoise) << s.X << "," << s.Y << " at " << x << "," << y;
          sum += v;
          sum2 += (v - kSky) * (v - kSky);
          ++n;
        }
      EXPECT_NEAR(sum / n, kSky, kNoise) << s.X << "," << s.Y;
      EXPECT_LT(std::sqrt(sum2 / n), 3 * kNoise) << s.X << "," << s.Y;
    }
    // Far from every star nothing changes.
    for (int32_t y = 0; y < 150; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        // Beyond 30 pixels from every star the step must not change a bit.
        bool far = true;
        for (const TStarSpec& s : kField) far = far && std::hypot(x - s.X, y - s.Y) > 30;
        if (far) {
          ASSERT_EQ(At(*doc, x, y), before->MainPlane->GetPixelUnchecked(x, y)) << x << "," << y;
        }
      }
  }
}

TEST_F(StarFilterTest, AStarOnAnotherStarsWingDoesNotBringItBack) {
  // A detection on the wing of a bright star, after it in the list (the finder lists the
  // brightest first): each star is taken from the plane as the ones before it left it, not
  // from the original, which still holds the bright star's light.
  for (const double method : {1.0, 2.0}) {
    SCOPED_TRACE(method);
    auto doc = StarField(120, 100, false, {{60, 50, 10000}});
    TStarItem wing = doc->Stars.Items()[0];
    // A second entry 1.2 px further in x and 3.8 px further in y, on the bright star's wing.
    wing.Xc = 61.2f;
    wing.Yc = 53.8f;
    doc->Stars.Add(wing);
    ASSERT_EQ(Run(*doc, Step(ocRemoveStars, {50, 1, method})).Status, TFilterStatus::Done);
    // The whole 17 × 17 box around the bright star must be sky afterwards.
    for (int32_t y = 42; y <= 58; ++y)
      for (int32_t x = 52; x <= 68; ++x)
        ASSERT_NEAR(At(*doc, x, y), kSky, 10 * kNoise) << x << "," << y;
  }
}

TEST_F(StarFilterTest, ReplayedRemovalGivesTheSamePixels) {
  // The fill noise comes from a generator seeded for each run.
  auto a = StarField(200, 150, false, kField), b = StarField(200, 150, false, kField);
  const TIPFilter step = Step(ocRemoveStars, {50, 1, 1});
  ASSERT_EQ(Run(*a, step).Status, TFilterStatus::Done);
  ASSERT_EQ(Run(*b, Step(ocCompressStars, {50})).Status, TFilterStatus::Done);
  ASSERT_TRUE(b->UndoRedo());
  ASSERT_EQ(Run(*b, step).Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(a->Image()), Bits(b->Image()));
}

TEST_F(StarFilterTest, CompressionPassesFollowTheStrength) {
  // Strength 50 is one pass at full strength; 75 a pass at 100 and one at 50 on its result;
  // 100 two passes at 100.
  struct Case {
    std::vector<double> Rest;  // p2..p4
  } cases[] = {{{0, 0, 0}}, {{1, 1, 30}}, {{0, 2, 2}}, {{1, 3, 1}}};
  for (const Case& c : cases) {
    // Strength 75 must equal a run at 50 followed by one at 25 on its result, and 100 must equal
    // two runs at 50. This must hold for each set of the other three parameters.
    for (const auto& [whole, first, second] :
         {std::array<double, 3>{75, 50, 25}, std::array<double, 3>{100, 50, 50}}) {
      SCOPED_TRACE(std::to_string(c.Rest[1]) + " " + std::to_string(whole));
      auto one = StarField(200, 150, true, kField), two = StarField(200, 150, true, kField);
      std::vector<double> p = {whole, c.Rest[0], c.Rest[1], c.Rest[2]};
      ASSERT_EQ(Run(*one, Step(ocCompressStars, p)).Status, TFilterStatus::Done);
      p[0] = first;
      ASSERT_EQ(Run(*two, Step(ocCompressStars, p)).Status, TFilterStatus::Done);
      const std::vector<uint32_t> afterFirst = Bits(two->Image());
      p[0] = second;
      ASSERT_EQ(Run(*two, Step(ocCompressStars, p)).Status, TFilterStatus::Done);
      EXPECT_EQ(Bits(one->Image()), Bits(two->Image()));
      // The second run must change something, so the equality cannot come from two runs that do
      // nothing.
      EXPECT_NE(Bits(two->Image()), afterFirst);
    }
  }
}

TEST_F(StarFilterTest, CompressionDimsTheWingsAndKeepsTheCore) {
  const std::vector<TStarSpec> star = {{60, 50, 8000}};
  for (const double adaptive : {0.0, 1.0}) {
    auto weak = StarField(120, 100, false, star), strong = StarField(120, 100, false, star);
    std::unique_ptr<TAImage> before = weak->Image().NewLike(true, true);
    // Strengths 20 and 50, each with the second parameter 0 and 1.
    ASSERT_EQ(Run(*weak, Step(ocCompressStars, {20, adaptive})).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*strong, Step(ocCompressStars, {50, adaptive})).Status, TFilterStatus::Done);
    // The centre sits at ramp 0.
    EXPECT_EQ(At(*strong, 60, 50), before->MainPlane->GetPixelUnchecked(60, 50));
    // Sums the light above the sky over the 13 × 13 box. The weak compression must remove some of
    // it and the strong one more.
    double orig = 0, w = 0, s = 0;
    for (int32_t y = 44; y <= 56; ++y)
      for (int32_t x = 54; x <= 66; ++x) {
        orig += before->MainPlane->GetPixelUnchecked(x, y) - kSky;
        w += At(*weak, x, y) - kSky;
        s += At(*strong, x, y) - kSky;
      }
    EXPECT_LT(w, orig) << adaptive;
    EXPECT_LT(s, w) << adaptive;
    // Beyond the radius (at most (d − 1) + d div 4 + 2 = 21 at scale 5) nothing moves.
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 120; ++x)
        if (std::hypot(x - 60, y - 50) > 23) {
          ASSERT_EQ(At(*strong, x, y), before->MainPlane->GetPixelUnchecked(x, y));
        }
  }
}

TEST_F(StarFilterTest, AnEmptyStarListChangesNothing) {
  for (const std::vector<double>& s : {std::vector<double>{ocRemoveStars, 50, 1, 2},
                                       std::vector<double>{ocCompressStars, 100, 1, 2, 1}}) {
    // listStars false: the stars are in the pixels but the list is empty, so there is nothing to
    // work on. The step still reports Done.
    auto doc = StarField(120, 90, true, kField, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), {s.begin() + 1, s.end()})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before) << s[0];
  }
}

// The 3 × 3 neighbourhood with softened corners, and the minimum along a direction, written
// from the angles of the eight neighbours.
float ReferenceErosion(const TBWImage& p, int32_t x, int32_t y, bool directional, double phi) {
  // Reads clamp to the plane's edge, repeating the border pixel, whereas the ring sampling further
  // down mirrors.
  const auto raw = [&](int32_t dx, int32_t dy) {
    return double(p.GetPixelUnchecked(std::clamp(x + dx, 0, p.Width - 1),
                                      std::clamp(y + dy, 0, p.Height - 1)));
  };
  const auto value = [&](int32_t dx, int32_t dy) {
    // A diagonal neighbour is softened to 0.45 of itself plus 0.275 of each of the two direct
    // neighbours beside it; the weights sum to 1. A dark diagonal of 0 between two 100s reads 55.
    if (dx != 0 && dy != 0) return 0.45 * raw(dx, dy) + 0.275 * (raw(dx, 0) + raw(0, dy));
    return raw(dx, dy);
  };
  // Isotropic case: the minimum over the nine values, the centre included.
  if (!directional) {
    double m = 1e30;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) m = std::min(m, value(dx, dy));
    return float(m);
  }
  // The neighbour in the direction of angle a (a multiple of 45°).
  const auto toward = [&](double a, int32_t sign) {
    const double r = a * M_PI / 180;
    return value(sign * int32_t(std::lround(std::cos(r))), sign * int32_t(std::lround(std::sin(r))));
  };
  // phi picks a 45° sector, and t is its position within it. phi 60 gives lo 45 and t = 1/3; phi
  // 180 gives lo 135 and t = 1, so the pair (−1, 0) and (1, 0).
  const double lo = phi <= 45 ? 0 : phi <= 90 ? 45 : phi <= 135 ? 90 : 135;
  const double t = (phi - lo) / 45;
  // The minimum of the centre and, on each side, the blend of the sector's two directions.
  double m = raw(0, 0);
  for (const int32_t sign : {1, -1})
    m = std::min(m, (1 - t) * toward(lo, sign) + t * toward(lo + 45, sign));
  return float(m);
}

TEST_F(StarFilterTest, ErosionMatchesThePlainReference) {
  // A 5 × 4 plane, so most pixels touch an edge and the clamped reads matter.
  TBWImage p(5, 4);
  FillPlane(p, 11);
  for (const double phi : {0.0, 10.0, 45.0, 60.0, 90.0, 100.0, 135.0, 150.0, 180.0})
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x)
        for (const bool directional : {false, true}) {
          const float want = ReferenceErosion(p, x, y, directional, phi);
          ASSERT_NEAR(StarErosion(p, x, y, directional, phi), want, 1e-3)
              << phi << " " << x << "," << y << " " << directional;
        }
}

TEST_F(StarFilterTest, DirectionalMinimumFollowsTheSector) {
  // A single dark neighbour is seen only by the directions that lean toward it.
  struct Case {
    int32_t Dx, Dy;
    double Phi;
    bool Seen;
  } cases[] = {
      {1, 0, 0, true},     {-1, 0, 20, true},   {1, 0, 90, false},  {0, 1, 90, true},
      {0, -1, 67.5, true}, {1, 1, 45, true},    {1, 1, 135, false}, {-1, 1, 135, true},
      {1, -1, 112.5, true}, {-1, 0, 180, true}, {0, 1, 0, false},   {-1, 1, 10, false},
  };
  for (const Case& c : cases) {
    TBWImage p(3, 3);
    p.Fill(100);
    p.SetPixel(1 + c.Dx, 1 + c.Dy, 0);
    // Trace for (1, −1) at 112.5°: the sector is 90 with t = 0.5. Sign −1 at 135° reads (1, −1) as
    // 0.45·0 + 0.275·200 = 55, and blending it with 100 gives 77.5, below 99. For (1, 0) at 90°,
    // the dark pixel enters no read, so m stays 100.
    const float m = StarErosion(p, 1, 1, true, c.Phi);
    EXPECT_EQ(m < 99, c.Seen) << c.Dx << "," << c.Dy << " at " << c.Phi << ": " << m;
  }
}

TEST_F(StarFilterTest, NoiseTakesSeventyFivePositionsInTheRing) {
  // Drawn in the order the generator gives them, x first, until 75 lie in the ring.
  TBWImage p(60, 50);
  FillPlane(p, 5);
  const auto mirrored = [&](int32_t c, int32_t r) {
    return double(p.GetPixelUnchecked(Mirror(c, p.Width), Mirror(r, p.Height)));
  };
  for (const auto& [x, y, b] : {std::array<int32_t, 3>{30, 25, 5}, std::array<int32_t, 3>{2, 3, 7},
                                std::array<int32_t, 3>{58, 48, 5}}) {
    // For b = 5, d = 15 and the ring runs from radius 2 to 2 + 7 = 9. At (2, 3) with b = 7 the
    // ring reaches radius 13, so Mirror supplies the reads beyond the edge.
    const int32_t d = 3 * b, in = b / 2, out = b / 2 + d / 2;
    // The same seed for each position, so each one draws the same sequence.
    TLcgRandom rng(13245562);
    std::vector<float> v;
    while (v.size() < 150) {
      // A candidate offset in −out..out on each axis, x drawn first; offsets outside the ring are
      // skipped.
      const int32_t dx = int32_t(rng.Draw(2 * out + 1)) - out, dy = int32_t(rng.Draw(2 * out + 1)) - out;
      if (dx * dx + dy * dy < in * in || dx * dx + dy * dy > out * out) continue;
      const double s = 2 * mirrored(x + dx, y + dy);
      // Two absolute second differences per position, horizontal then vertical.
      v.push_back(float(std::fabs(s - mirrored(x + dx - 1, y + dy) - mirrored(x + dx + 1, y + dy))));
      v.push_back(float(std::fabs(s - mirrored(x + dx, y + dy + 1) - mirrored(x + dx, y + dy - 1))));
    }
    // 75 positions give 150 values, of which the first 147 are kept. After sorting, v[73] is their
    // middle, and that value divided by 1.414 is what StarNoise must return.
    v.resize(147);
    std::sort(v.begin(), v.end());
    EXPECT_NEAR(StarNoise(p, x, y, b, d), v[73] / 1.414, 1e-6) << x << "," << y;
  }
}

TEST_F(StarFilterTest, OverlappingBoxesFormOneGroup) {
  struct Case {
    const char* Name;
    std::vector<TStarBox> Boxes;
    std::vector<int32_t> Want;
  } cases[] = {
      {"apart", {{0, 0, 4, 4}, {5, 0, 9, 4}, {0, 5, 4, 9}}, {0, 1, 2}},
      {"touching corner", {{0, 0, 4, 4}, {4, 4, 8, 8}}, {0, 0}},
      {"chain", {{0, 0, 4, 4}, {20, 0, 24, 4}, {3, 0, 12, 4}, {12, 0, 21, 4}}, {0, 0, 0, 0}},
      {"negative coordinates", {{-9, -9, -5, -5}, {-5, -5, 0, 0}, {1, 1, 2, 2}}, {0, 0, 1}},
      {"empty box alone", {{0, 0, 4, 4}, {}, {2, 2, 3, 3}}, {0, 1, 0}},
      {"big and small", {{0, 0, 50, 50}, {49, 49, 50, 50}, {60, 60, 61, 61}}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    int32_t groups = 0;
    // Each box gets a group number, counted from 0 in order of first appearance. Boxes sharing
    // even one corner pixel join, a chain links boxes that do not overlap directly, and an empty
    // box stays alone.
    EXPECT_EQ(OverlapGroups(c.Boxes, groups), c.Want) << c.Name;
  }
}

TEST_F(StarFilterTest, ResultDoesNotDependOnTheWorkerCount) {
  // 1200 stars (more than 1000 go to all workers), crowded so that their areas overlap.
  std::vector<TStarSpec> stars;
  TLcgRandom rng(99);
  // Centres within 5..295 and peaks of 500..5500 on a 300 × 300 plane.
  for (int32_t i = 0; i < 1200; ++i)
    stars.push_back({5 + rng.Uniform() * 290, 5 + rng.Uniform() * 290, 500 + rng.Uniform() * 5000});
  // Each run builds a fresh field and compresses it with the given worker count.
  const auto run = [&](int32_t workers) {
    OverrideProcessorCount(workers);
    auto doc = StarField(300, 300, false, stars);
    EXPECT_EQ(Run(*doc, Step(ocCompressStars, {75, 1, 2, 2})).Status, TFilterStatus::Done);
    return Bits(doc->Image());
  };
  const std::vector<uint32_t> one = run(1);
  // The single-worker result must differ from the untouched field.
  EXPECT_NE(one, Bits(StarField(300, 300, false, stars)->Image()));
  // Overlapping stars on different workers would race: a few runs give it the chance.
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(run(4), one) << i;
}

TEST_F(StarFilterTest, MaskBlendsOnceAndKeepsTheRest) {
  const std::vector<TStarSpec> stars = {{40, 30, 8000}, {90, 40, 6000}};
  for (const std::vector<double>& s : {std::vector<double>{ocCompressStars, 50, 0, 0},
                                       std::vector<double>{ocRemoveStars, 50, 1, 2}}) {
    SCOPED_TRACE(s[0]);
    auto doc = StarField(120, 70, true, stars), full = StarField(120, 70, true, stars);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    // In columns 30..100, rows 20..32 get full weight 65535 and rows 33..45 half weight 32768;
    // everything else is 0.
    for (int32_t y = 20; y <= 45; ++y)
      for (int32_t x = 30; x <= 100; ++x) mask.SetWeight(x, y, y >= 33 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    const TIPFilter step = Step(int32_t(s[0]), {s.begin() + 1, s.end()});
    ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    // For half weight g ≈ 0.500008, so the result must be g·full + (1 − g)·original.
    const double g = 32768.0 / 65535;
    int32_t blended = 0;
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        const float o = orig->BluePlane->GetPixelUnchecked(x, y);
        const float f = full->Image().BluePlane->GetPixelUnchecked(x, y);
        const float v = doc->Image().BluePlane->GetPixelUnchecked(x, y);
        // Outside the rectangle the original must stay bit-exact; at full weight the masked run
        // must equal the unmasked one.
        if (x < 30 || x > 100 || y < 20 || y > 45)
          ASSERT_EQ(v, o) << x << "," << y;
        else if (y < 33)
          ASSERT_NEAR(v, f, 1e-3) << x << "," << y;
        else {
          ASSERT_NEAR(v, g * f + (1 - g) * o, 1e-2) << x << "," << y;
          // Counts half-weight pixels that the step moved by more than 10, so the blend check
          // cannot be met on unchanged sky alone.
          blended += std::fabs(f - o) > 10;
        }
      }
    EXPECT_GT(blended, 10);
  }
}

// Answers the "Find stars" dialog and the values dialog, recording what was asked.
class TStarDialogs : public IParameterDialog {
 public:
  // Records the caption and the values shown. On accept it overwrites the leading values with
  // Answers, as many as both hold.
  bool Ask(const TParamDialog& dialog, std::vector<double>& values, std::string&) override {
    Asked.push_back("values:" + dialog.Caption);
    Shown = values;
    if (!AcceptValues) return false;
    for (size_t i = 0; i < Answers.size() && i < values.size(); ++i) values[i] = Answers[i];
    return true;
  }
  // Records the finder settings shown and whether the previous-stars button is visible. On accept
  // it answers 12 stars, PSNR 20, not distributed, and the configured keep-previous choice.
  bool AskFindStars(TFindStarsParams& params, const TPreviousStarsButton& previous,
                    bool& keepPrevious) override {
    Asked.push_back("find");
    ShownFinder = params;
    PreviousVisible = previous.Visible;
    if (!AcceptFinder) return false;
    params.Count = 12;
    params.PSNRMin = 20;
    params.Distributed = false;
    keepPrevious = KeepPrevious;
    return true;
  }
  std::vector<std::string> Asked;
  std::vector<double> Answers, Shown;
  TFindStarsParams ShownFinder;
  bool AcceptFinder = true, AcceptValues = true, KeepPrevious = false, PreviousVisible = false;
};

TEST_F(StarFilterTest, CommandsAskTheFinderFirstThenTheirValues) {
  struct Case {
    const char* Name;
    int32_t Code;
    bool AcceptFinder, AcceptValues, KeepPrevious;
    TFilterStatus Want;
  } cases[] = {
      {"compress, new search", ocCompressStars, true, true, false, TFilterStatus::Done},
      {"compress, previous stars", ocCompressStars, true, true, true, TFilterStatus::Done},
      {"compress, finder cancelled", ocCompressStars, false, true, false, TFilterStatus::Cancelled},
      {"compress, values cancelled", ocCompressStars, true, false, false, TFilterStatus::Cancelled},
      {"remove, new search", ocRemoveStars, true, true, false, TFilterStatus::Done},
      {"remove, values cancelled", ocRemoveStars, true, false, false, TFilterStatus::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list holds one star that the search does not find (no light there).
    auto doc = StarField(220, 160, false, kField, false);
    TStarItem ghost = InitStar(200, 20, float(kSky), 8, 2, 6);
    doc->Stars.Add(ghost);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TStarDialogs dialogs;
    dialogs.AcceptFinder = c.AcceptFinder;
    dialogs.AcceptValues = c.AcceptValues;
    dialogs.KeepPrevious = c.KeepPrevious;
    dialogs.Answers = {100, 1};
    TFilterContext ctx = Ctx;
    ctx.Dialog = &dialogs;
    // RunFilterCommand goes through both dialogs, so the order of questions and the stored
    // parameters can be checked.
    const TFilterResult r = RunFilterCommand(doc.get(), c.Code, ctx);
    EXPECT_EQ(r.Status, c.Want);
    ASSERT_FALSE(dialogs.Asked.empty());
    EXPECT_EQ(dialogs.Asked[0], "find");
    EXPECT_TRUE(dialogs.PreviousVisible);
    EXPECT_EQ(dialogs.ShownFinder.Count, Options().Star.FindCount);
    // The values dialog is asked only after the finder was accepted.
    EXPECT_EQ(dialogs.Asked.size(), c.AcceptFinder ? 2u : 1u);
    if (c.Want != TFilterStatus::Done) {
      EXPECT_EQ(Bits(doc->Image()), before);
      EXPECT_EQ(doc->Image().History.Count(), 0);
      continue;
    }
    EXPECT_NE(Bits(doc->Image()), before);
    ASSERT_EQ(doc->Image().History.Count(), 1);
    const THistoryItem& item = *doc->Image().History.Item(0);
    // The stored step holds the command's own values first, then the finder's settings from index
    // first−1. Compression has one more value of its own than removal.
    const int32_t first = c.Code == ocCompressStars ? 5 : 4;
    EXPECT_EQ(item.Params[0], 100);
    EXPECT_EQ(item.Params[1], 1);
    if (c.KeepPrevious) {
      // The stored step keeps the list: no search when it is replayed.
      EXPECT_EQ(item.Params[size_t(first - 1)], kUnsetParam);
      EXPECT_EQ(doc->Stars.ItemCount(), 1);
    } else {
      EXPECT_EQ(item.Params[size_t(first - 1)], 12);
      EXPECT_EQ(item.Params[size_t(first + 3)], 20);  // PSNR min
      EXPECT_EQ(item.Params[size_t(first + 7)], 0);   // Brightest
      EXPECT_GT(doc->Stars.ItemCount(), 3);
      EXPECT_LE(doc->Stars.ItemCount(), 12);
    }
  }
}

TEST_F(StarFilterTest, ReplayedStepStartsItsDialogsFromTheStoredValues) {
  auto doc = StarField(200, 150, false, kField);
  // Four compression values, then count, SN min, FWHM min, FWHM max, PSNR min, aperture, gap,
  // background width and distributed, in the order the checks below read them.
  TIPFilter step = Step(ocCompressStars, {80, 1, 3, 2.5, 15, 3, 1.5, 9, 25, 7, 3, 10, 1});
  step.Replay = true;
  TStarDialogs dialogs;
  TFilterContext ctx = Ctx;
  ctx.Dialog = &dialogs;
  // Both dialogs must start from the stored values.
  ASSERT_FALSE(step.AskParameters(doc.get(), ctx));
  EXPECT_EQ(dialogs.Shown, (std::vector<double>{80, 1, 3, 2.5}));
  const TFindStarsParams& f = dialogs.ShownFinder;
  EXPECT_EQ(f.Count, 15);
  EXPECT_EQ(f.SNMin, 3);
  EXPECT_EQ(f.FWHMMin, 1.5);
  EXPECT_EQ(f.FWHMMax, 9);
  EXPECT_EQ(f.PSNRMin, 25);
  EXPECT_EQ(f.Aperture, 7);
  EXPECT_EQ(f.Gap, 3);
  EXPECT_EQ(f.BkgWidth, 10);
  EXPECT_TRUE(f.Distributed);
}

TEST_F(StarFilterTest, StoredSearchSettingsOutsideTheirRangeAreBroughtInside) {
  // Finder slots from index 3: count 5e9, SN −4, FWHM min NaN, FWHM max 1e9, PSNR 2, aperture 1e6,
  // gap −3, background width 500, distributed 0.7.
  TIPFilter step = Step(ocRemoveStars, {50, 1, 1, 5e9, -4, NAN, 1e9, 2, 1e6, -3, 500, 0.7});
  const TFindStarsParams p = FinderParamsFromStep(step, 4, TFindStarsParams{});
  // The count is capped at kMaxStars, SN and gap are raised to 0, and NaN falls back to the
  // default. FWHM max is capped at 1000, aperture and background width at 200, and 0.7 reads as
  // distributed.
  EXPECT_EQ(p.Count, TStarList::kMaxStars);
  EXPECT_EQ(p.SNMin, 0);
  EXPECT_EQ(p.FWHMMin, TFindStarsParams{}.FWHMMin);  // NaN: the default
  EXPECT_EQ(p.FWHMMax, 1000);
  EXPECT_EQ(p.Aperture, 200);
  EXPECT_EQ(p.Gap, 0);
  EXPECT_EQ(p.BkgWidth, 200);
  EXPECT_TRUE(p.Distributed);
}

TEST_F(StarFilterTest, StarsFarOutsideOrUnmeasurableAreSkipped) {
  auto doc = StarField(80, 60, false, {{40, 30, 5000}});
  for (const auto& [x, y] : {std::array<float, 2>{NAN, 10}, std::array<float, 2>{1e9f, 10},
                             std::array<float, 2>{-5e8f, -5e8f}, std::array<float, 2>{85, 65}}) {
    TStarItem s = InitStar(0, 0, float(kSky), 8, 2, 6);
    s.Xc = x;
    s.Yc = y;
    s.FWHM = 1e30f;  // a fixed radius from it stays within the plane
    doc->Stars.Add(s);
  }
  // Both steps must still finish with these entries in the list.
  for (const std::vector<double>& p : {std::vector<double>{ocRemoveStars, 500, 0, 2},
                                       std::vector<double>{ocCompressStars, 100, 1, 3, 4}}) {
    ASSERT_EQ(Run(*doc, Step(int32_t(p[0]), {p.begin() + 1, p.end()})).Status,
              TFilterStatus::Done)
        << p[0];
  }
}

TEST_F(StarFilterTest, AbortAndUndoRestoreBitExact) {
  const std::vector<std::vector<double>> steps = {
      {ocRemoveStars, 50, 1, 1}, {ocRemoveStars, 60, 0, 2}, {ocCompressStars, 75, 1, 2, 1}};
  // The factory gives every document in the check the listed star field, so the steps have stars
  // to work on.
  ExpectAbortAndUndoRestoreBitExact(steps, 200, 150, 2, [](int32_t w, int32_t h) {
    return StarField(w, h, true, kField);
  });
}

}  // namespace
