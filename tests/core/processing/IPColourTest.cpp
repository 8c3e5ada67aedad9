// Colour steps through the filter framework against plain per-sample references on small
// colour and mono images; the cases where the result is exact; refusals; mask and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "history/OpCodes.h"
#include "processing/IPColour.h"
#include "processing/IPMedian.h"
#include "visu/ImaVisu.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

// Uses FilterStepTest's Run, Step, Ctx and helpers unchanged.
class ColourTest : public FilterStepTest {};

// Channel order of the references: red, green, blue.
using TRgb = std::array<double, 3>;
// Maps reference channels 0, 1 and 2 to the red, main and blue planes; in a colour image the main
// plane holds green.
const TBWImage& PlaneOf(const TAImage& img, int32_t c) {
  return c == 0 ? *img.RedPlane : c == 1 ? *img.MainPlane : *img.BluePlane;
}
// The red, green, blue triple of sample i, in the order the references use.
TRgb At(const TAImage& img, int32_t i) {
  return {PlaneOf(img, 0).Data[i], PlaneOf(img, 1).Data[i], PlaneOf(img, 2).Data[i]};
}

// A colour document whose samples are value(i, channel).
std::unique_ptr<TAstroDocument> MakeRgb(int32_t w, int32_t h,
                                        const std::function<float(int32_t, int32_t)>& value) {
  auto doc = MakeDoc(w, h, true);
  for (int32_t c = 0; c < 3; ++c) {
    const TBWImage& p = PlaneOf(doc->Image(), c);
    for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = value(i, c);
  }
  // Statistics are refreshed after the direct writes so that they match the new samples.
  doc->Image().RefreshStatistics();
  return doc;
}

// Compares every sample of the result with ref (red, green, blue from the source triple).
void ExpectPerSample(const TAImage& before, const TAImage& after,
                     const std::function<TRgb(const TRgb&)>& ref, double relTol) {
  // The tolerance relTol × (1 + |want|) is absolute near zero and relative for large values; for
  // example, 1e-5 allows about 0.01 at 999.
  for (int32_t i = 0; i < before.MainPlane->Count; ++i) {
    const TRgb want = ref(At(before, i)), got = At(after, i);
    for (int32_t c = 0; c < 3; ++c)
      ASSERT_NEAR(got[size_t(c)], want[size_t(c)], relTol * (1 + std::fabs(want[size_t(c)])))
          << "sample " << i << " channel " << c;
  }
}

// ---------------------------------------------------------------------------- references

TRgb SaturationRef(const TRgb& s, double a, double hp, double sp, const TBWImage& green) {
  // Two green-plane quantile pairs set a highlight window H0..H1 and a shadow window S0..S1 from
  // hp and sp. The green sample's place in them gives wH, falling from 1 at H0 to 0 at H1, and wS,
  // rising from 0 at S0 to 1 at S1.
  float q9, q2, q8, q1;
  green.Quantiles2(0.2, 0.9, q9, q2);
  green.Quantiles2(0.1, 0.8, q8, q1);
  // l grows with hp: hp = 0.3 gives 8 × (0.9 × 0.0081 + 0.03) ≈ 0.298.
  const double l = 8 * (0.9 * std::pow(hp, 4) + 0.1 * hp);
  const double H0 = q9 + (q9 - q2) * (l - 0.2);
  // The upper edges are nudged up by a relative and an absolute 1e-6, so a window whose quantiles
  // coincide still has width when its levels are not negative.
  const double H1 = (q9 + (q9 - q2) * (3 * l + 0.5)) * 1.000001 + 1e-6;
  const double S0 = q1 - (q8 - q1) * (3 * sp - 0.2);
  const double S1 = (S0 + 2 * (q8 - q1)) * 1.000001 + 1e-6;
  const double G = s[1];
  double wH = 1 - (G - H0) / (H1 - H0), wS = (G - S0) / (S1 - S0);
  if (G <= H0) wH = 1;
  if (G >= H1) wH = 0;
  if (G >= S1) wS = 1;
  if (G <= S0) wS = 0;
  // Each channel moves away from the luminance 0.3R + 0.59G + 0.11B by k times itself, then
  // negatives are cut to 0. A grey triple v, v, v gives v + kv − kv and keeps its level.
  const double k = 2 * a * wH * wS;
  const double L = k * (0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2]);
  TRgb r;
  for (size_t c = 0; c < 3; ++c) r[c] = std::max(0.0, s[c] + k * s[c] - L);
  return r;
}

// Hue and saturation written with the hue as an angle: rotating the hue of a colour by h
// degrees, then the protection.
TRgb HueSatRef(const TRgb& s, double hue, double sat, bool protect, double lo, double hi) {
  // sv = 1 + sat / 100, and any excess above 1 is doubled: sat 30 gives sv 1.3 and S 1.6, while
  // sat −55 gives S 0.45. Each channel moves away from the luminance by S, and only a positive sat
  // clips at 0.
  const double sv = 1 + sat / 100, S = sv > 1 ? 2 * sv - 1 : sv;
  const double L = 0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2];
  TRgb r;
  for (size_t c = 0; c < 3; ++c) {
    r[c] = S * s[c] - (S - 1) * L;
    if (sat > 0) r[c] = std::max(r[c], 0.0);
  }
  const double M = std::max({r[0], r[1], r[2]}), m = std::min({r[0], r[1], r[2]});
  // The hue turns only for a non-grey colour with a positive maximum. C is the chroma, taken as
  // the whole maximum when the minimum is negative. H places the colour on a six-unit hexagon with
  // red at 0, green at 2 and blue at 4, and hue / 60 is added modulo 6.
  if (hue != 0 && M != m && M > 0) {
    const double C = m < 0 ? M : M - m;
    double H = r[0] == M ? (r[1] - r[2]) / C : r[1] == M ? (r[2] - r[0]) / C + 2
                                                         : (r[0] - r[1]) / C + 4;
    H = std::fmod(H + hue / 60, 6.0);
    if (H < 0) H += 6;
    // The colour of hue H on the hexagon: each channel rises, holds and falls.
    const auto channel = [&](double centre) {
      // For red 500, 0, 0 turned by 120, H = 2. Red's distance is |fmod(11, 6) − 3| = 2, so it
      // drops to M − C = 0; green's is 0, so it keeps M = 500; blue's is 2. The result is 0, 500,
      // 0.
      double d = std::fabs(std::fmod(H - centre + 9, 6.0) - 3);  // distance 0..3
      return M - C * std::clamp(d - 1, 0.0, 1.0);
    };
    r = {channel(0), channel(2), channel(4)};
  }
  // Protection applies only when it is on and lo ≠ hi. Green at or below lo keeps the source,
  // green between lo and hi blends linearly (lo 300, hi 700, green 500 takes half of each), and
  // green at or above hi takes the full result.
  if (protect && lo != hi) {
    const double g = s[1];
    if (g <= lo) return s;
    if (g < hi) {
      const double t = (g - lo) / std::fabs(hi - lo);
      for (size_t c = 0; c < 3; ++c) r[c] = t * r[c] + (1 - t) * s[c];
    }
  }
  return r;
}

// ---------------------------------------------------------------------------- exact cases

TEST_F(ColourTest, StepsThatChangeNothingLeaveEveryBit) {
  // Each parameter set here is expected to leave the samples alone. Comparing bit patterns allows
  // no drift at all, not even rounding.
  const std::vector<std::vector<double>> steps = {
      {ocSaturation, 0, 50, 50},
      {ocColorBalance, 0, 0, 0, 0, 0, 0},
      {ocAttenuateOneColor, 0, 100, 50, 50, 1},
      {ocWhiteBalance, 5, 1, 1, 1, 5, 0, 0, 0},
      {ocHueAndSaturation, 0, 0, 0, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(23, 17, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), {s.begin() + 1, s.end()})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

// On a monochrome image these steps finish Done without changing a bit, while colour-fringe
// reduction is cancelled and leaves no history entry.
TEST_F(ColourTest, MonochromeImagesStayAsTheyWereAndFringesFail) {
  const std::vector<std::vector<double>> unchanged = {
      {ocSaturation, 80, 10, 10}, {ocSaturation, -40, 0, 0},
      {ocAttenuateOneColor, 90, 50, 20, 30, 2}, {ocWhiteBalance, 1, 1, 1, 1, 1, 0, 0, 0},
      {ocHueAndSaturation, 120, 30, 0, 0, 0}};
  for (const auto& s : unchanged) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(13, 9, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), {s.begin() + 1, s.end()})).Status,
              TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
  auto doc = MakeDoc(13, 9, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  EXPECT_EQ(Run(*doc, Step(ocReduceColorFringes, {3})).Status, TFilterStatus::Cancelled);
  EXPECT_EQ(Bits(doc->Image()), before);
  EXPECT_EQ(doc->Image().History.Count(), 0);
}

TEST_F(ColourTest, GreyStaysGreyUnderAnySaturation) {
  for (const double amount : {10.0, 100.0, 700.0, -60.0}) {
    SCOPED_TRACE(amount);
    // The value ignores the channel, so every sample is grey. Exact equality afterwards requires
    // the channels to stay equal bit for bit, for the positive amounts and the negative one alike.
    auto doc = MakeRgb(19, 11, [](int32_t i, int32_t) { return float((i * 37) % 1001); });
    ASSERT_EQ(Run(*doc, Step(ocSaturation, {amount, 20, 20})).Status, TFilterStatus::Done);
    const TAImage& img = doc->Image();
    for (int32_t i = 0; i < img.MainPlane->Count; ++i) {
      const TRgb v = At(img, i);
      ASSERT_EQ(v[0], v[1]) << i;
      ASSERT_EQ(v[2], v[1]) << i;
    }
  }
}

TEST_F(ColourTest, HueTurnsPureColoursIntoEachOtherAtTheSameLevel) {
  struct Case {
    double Hue;
    TRgb From, To;
  };
  // Turns of 120 and 240 move red to green and to blue, −120 equals 240, 360 comes back to the
  // start, 60 turns red into yellow at the same level, and 180 sends cyan to red.
  const Case cases[] = {
      {120, {500, 0, 0}, {0, 500, 0}},   {240, {500, 0, 0}, {0, 0, 500}},
      {-120, {500, 0, 0}, {0, 0, 500}},  {120, {0, 0, 80}, {80, 0, 0}},
      {60, {300, 0, 0}, {300, 300, 0}},  {360, {300, 0, 0}, {300, 0, 0}},
      {180, {0, 200, 200}, {200, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hue);
    // All six samples hold the same colour, so each must reach To.
    auto doc = MakeRgb(3, 2, [&](int32_t, int32_t ch) { return float(c.From[size_t(ch)]); });
    ASSERT_EQ(Run(*doc, Step(ocHueAndSaturation, {c.Hue, 0, 0, 0, 0})).Status,
              TFilterStatus::Done);
    for (int32_t i = 0; i < 6; ++i) {
      const TRgb v = At(doc->Image(), i);
      for (size_t ch = 0; ch < 3; ++ch) ASSERT_NEAR(v[ch], c.To[ch], 1e-3) << ch;
    }
  }
}

TEST_F(ColourTest, WhiteBalanceWithUserValuesAddsTheBiasDifferences) {
  auto doc = MakeDoc(17, 9, true);
  // orig keeps the starting samples for the expectations. doc2 is compared against it too, which
  // relies on MakeDoc giving the same samples for the same size.
  std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
  // With unit gains and biases of 100, 200 and 300, each plane shifts from its own bias to green's
  // (200): red gains 100, green stays, and blue loses 100.
  ASSERT_EQ(Run(*doc, Step(ocWhiteBalance, {6, 1, 1, 1, 6, 100, 200, 300})).Status,
            TFilterStatus::Done);
  ExpectPerSample(*orig, doc->Image(),
                  [](const TRgb& s) { return TRgb{s[0] + 100, s[1], s[2] - 100}; }, 1e-6);
  // Gains apply around each plane's bias and land on green's.
  auto doc2 = MakeDoc(17, 9, true);
  ASSERT_EQ(Run(*doc2, Step(ocWhiteBalance, {6, 2, 0.5, 1.25, 6, 10, 20, 30})).Status,
            TFilterStatus::Done);
  ExpectPerSample(*orig, doc2->Image(),
                  [](const TRgb& s) {
                    // For example, a red sample of 30 becomes (30 − 10) × 2 + 20 = 60.
                    return TRgb{(s[0] - 10) * 2 + 20, (s[1] - 20) * 0.5 + 20,
                                (s[2] - 30) * 1.25 + 20};
                  },
                  1e-6);
}

// S is the plane's spread for a monochrome image. For colour it is the larger of 1.5 times the
// range of the three backgrounds and the largest spread. An offset of 100 % adds 0.25 × (1 + 3) ×
// S = S, while blue, with offset and contrast 0, must stay exactly as it was.
TEST_F(ColourTest, ColourBalanceOffsetOfAHundredAddsTheScale) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour);
    auto doc = MakeDoc(40, 30, colour);
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    double S;
    {
      float bg[3], sp[3];
      const int32_t n = colour ? 3 : 1;
      const TBWImage* p[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
      for (int32_t k = 0; k < n; ++k) p[k]->BackgroundAndNoise(bg[k], sp[k]);
      S = sp[0];
      if (colour)
        S = std::max(1.5 * (*std::max_element(bg, bg + 3) - *std::min_element(bg, bg + 3)),
                     double(*std::max_element(sp, sp + 3)));
    }
    // A zero S would let the offset check pass with no change at all.
    ASSERT_GT(S, 0);
    // Red offset 100 %, green offset 100 % (a monochrome image takes green's values).
    ASSERT_EQ(Run(*doc, Step(ocColorBalance, {100, 100, 0, 0, 0, 0})).Status,
              TFilterStatus::Done);
    const TAImage& img = doc->Image();
    for (int32_t i = 0; i < img.MainPlane->Count; ++i) {
      ASSERT_NEAR(img.MainPlane->Data[i], orig->MainPlane->Data[i] + S, 1e-3) << i;
      if (colour) {
        ASSERT_NEAR(img.RedPlane->Data[i], orig->RedPlane->Data[i] + S, 1e-3) << i;
        ASSERT_EQ(img.BluePlane->Data[i], orig->BluePlane->Data[i]) << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------- references

TEST_F(ColourTest, SaturationAndHueFollowPlainReferences) {
  struct Case {
    const char* Name;
    std::vector<double> Step;  // code, p1, ...
    std::function<TRgb(const TRgb&, const TAImage&)> Ref;
  };
  // The last two cases differ only in the fifth parameter. 1 turns on protection of the 300..700
  // green range, while 0.4 leaves it off, so that reference is called with protect false.
  const Case cases[] = {
      {"saturation up, protected ends",
       {ocSaturation, 60, 30, 40},
       [](const TRgb& s, const TAImage& o) { return SaturationRef(s, 0.6, 0.3, 0.4, *o.MainPlane); }},
      {"saturation up, no protection",
       {ocSaturation, 250, 0, 0},
       [](const TRgb& s, const TAImage& o) { return SaturationRef(s, 2.5, 0, 0, *o.MainPlane); }},
      {"saturation down goes through hue and saturation",
       {ocSaturation, -40, 80, 80},
       [](const TRgb& s, const TAImage&) { return HueSatRef(s, 0, -40, false, 0, 0); }},
      {"hue 75, saturation 30",
       {ocHueAndSaturation, 75, 30, 0, 0, 0},
       [](const TRgb& s, const TAImage&) { return HueSatRef(s, 75, 30, false, 0, 0); }},
      {"hue -200, desaturated",
       {ocHueAndSaturation, -200, -55, 0, 0, 0},
       [](const TRgb& s, const TAImage&) { return HueSatRef(s, -200, -55, false, 0, 0); }},
      {"protected green range",
       {ocHueAndSaturation, 150, 60, 300, 700, 1},
       [](const TRgb& s, const TAImage&) { return HueSatRef(s, 150, 60, true, 300, 700); }},
      {"protection off below 0.5",
       {ocHueAndSaturation, 150, 60, 300, 700, 0.4},
       [](const TRgb& s, const TAImage&) { return HueSatRef(s, 150, 60, false, 300, 700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Signed samples too: the hue of a colour with a negative channel.
    auto doc = MakeRgb(29, 13, [](int32_t i, int32_t ch) {
      return float(((i * (7 + 4 * ch) + 31 * ch) % 97) * 10.5 - 50);
    });
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(int32_t(c.Step[0]), {c.Step.begin() + 1, c.Step.end()})).Status,
              TFilterStatus::Done);
    ExpectPerSample(*orig, doc->Image(), [&](const TRgb& s) { return c.Ref(s, *orig); }, 1e-5);
  }
}

// The attenuation written per mode with the channel letters of its description.
TRgb AttenuateRef(const TRgb& s, const std::vector<double>& p, const TAImage& o) {
  // The mode picks the channel P: modes 1 and 5 pick green, 2 and 6 red, 3 and 4 blue. Q and R are
  // the other two, in channel order. Modes up to 3 take P's excess over Q and R and give it to
  // them; modes 4 to 6 lift P toward their mean.
  const int32_t mode = int32_t(p[4]);
  const int32_t P = mode == 1 || mode == 5 ? 1 : mode == 2 || mode == 6 ? 0 : 2;
  const int32_t Q = P == 0 ? 1 : 0, R = P == 2 ? 1 : 2;
  const TBWImage& plane = PlaneOf(o, P);
  float q95, q10;
  plane.Quantiles2(0.1, 0.95, q95, q10);
  std::unique_ptr<TBWImage> copy = plane.Clone();
  const double E = copy->EstimateBackground();
  const double d = p[0] / 100, c = p[1] / 100, b = p[2] / 100, a = p[3] / 100;
  // D is P's quantile spread plus 1e-6, so K stays finite on a flat plane.
  const double D = q95 - q10 + 1e-6;
  // C centres the correction on the background E, raised by b. K sets how fast the weight x falls
  // from 1 at C to 0. t = 3x² − 2x³ smooths x without moving its ends 0 and 1.
  const double C = E + D * (0.9 * b * b + 0.1 * b) * 50;
  const double K = 0.1 / (D * ((0.9 * a * a + 0.1 * a) * 20 + 0.02));
  const double g = D * (0.9 * d * d + 0.1 * d) * 0.04;
  const double m = std::clamp(c, 0.0, 1.0) * std::min(0.9, 97 * (0.9 * d * d + 0.1 * d));
  const double x = std::max(0.0, 1 - std::fabs(s[P] - C) * K), t = 3 * x * x - 2 * x * x * x;
  TRgb first = s, second = s;
  const double I = (s[Q] + s[R]) / 2;
  if (mode <= 3) {
    const double G = t * std::max({s[P] - s[Q], s[P] - s[R], 0.0}) * g;
    first[P] -= G, first[Q] += G, first[R] += G;
    if (I < s[P]) {
      const double J = (s[P] - I) / 2;
      second[P] = I + J, second[Q] += J, second[R] += J;
    }
  } else {
    const double G = t * std::max((s[Q] - s[P] + s[R] - s[P]) / 2, 0.0) * g;
    first[P] += G, first[Q] -= G, first[R] -= G;
    if (I > s[P]) {
      const double J = (I - s[P]) / 2;
      second[P] += J, second[Q] -= J, second[R] -= J;
    }
  }
  TRgb r;
  for (size_t k = 0; k < 3; ++k) r[k] = (1 - m) * first[k] + m * second[k];
  return r;
}

TEST_F(ColourTest, AttenuateOneColourFollowsThePlainReferenceInEveryMode) {
  // Values in 0..1 keep the strength (which grows with the quantile spread) moderate.
  for (int32_t mode = 1; mode <= 6; ++mode)
    for (const std::vector<double>& p : {std::vector<double>{60, 40, 10, 60, double(mode)},
                                        std::vector<double>{100, 100, 0, 100, double(mode)},
                                        std::vector<double>{30, 0, 30, 20, double(mode)}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " strength " + std::to_string(p[0]));
      auto doc = MakeRgb(31, 23, [](int32_t i, int32_t ch) {
        return float(((i * (5 + 6 * ch) + 13 * ch) % 101) / 100.0);
      });
      std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
      ASSERT_EQ(Run(*doc, Step(ocAttenuateOneColor, p)).Status, TFilterStatus::Done);
      ExpectPerSample(*orig, doc->Image(), [&](const TRgb& s) { return AttenuateRef(s, p, *orig); },
                      1e-5);
      // Each case must change the image, so a step that did nothing cannot match a reference by
      // chance.
      EXPECT_NE(Bits(doc->Image()), Bits(*orig));
    }
}

// Each channel turns around its own background with slope tan(1 + 44t degrees), where t = (k +
// 3k³) / 4 + 1. Contrast 0 gives 45° and slope 1, −0.7 gives t ≈ 0.568 and about 26°, and 1
// reaches the 89° cap. The offset then adds 0.25 × (o + 3o³) × S. p holds the offsets for red,
// green and blue, then the contrasts in the same order.
TEST_F(ColourTest, ColourBalanceContrastTurnsAroundTheBackground) {
  auto doc = MakeDoc(40, 30, true);
  std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
  const std::vector<double> p = {10, -30, 50, 40, -70, 100};
  float bg[3], sp[3];
  // bg and sp are in red, green, blue order here, matching p. S uses only their extremes, so the
  // order does not change it.
  for (int32_t c = 0; c < 3; ++c) PlaneOf(*orig, c).BackgroundAndNoise(bg[c], sp[c]);
  const double S = std::max(1.5 * (*std::max_element(bg, bg + 3) - *std::min_element(bg, bg + 3)),
                            double(*std::max_element(sp, sp + 3)));
  ASSERT_EQ(Run(*doc, Step(ocColorBalance, p)).Status, TFilterStatus::Done);
  ExpectPerSample(*orig, doc->Image(),
                  [&](const TRgb& s) {
                    TRgb r;
                    for (size_t c = 0; c < 3; ++c) {
                      const double o = p[c] / 100, k = p[c + 3] / 100;
                      const double t = (k + 3 * k * k * k) / 4 + 1;
                      const double deg = std::clamp(1 + 44 * t, 1.0, 89.0);
                      r[c] = (s[c] - bg[c]) * std::tan(deg * std::numbers::pi / 180) + bg[c] +
                             0.25 * (o + 3 * o * o * o) * S;
                    }
                    return r;
                  },
                  1e-5);
}

// Green must come through untouched. Red and blue must equal green plus the row median, of the
// given size, of their difference from green, floored at 0, bit for bit.
TEST_F(ColourTest, FringesAreTheGreenPlusTheMedianOfTheDifferences) {
  for (const int32_t size : {3, 5, 9}) {
    SCOPED_TRACE(size);
    auto doc = MakeDoc(27, 19, true);
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(ocReduceColorFringes, {double(size)})).Status, TFilterStatus::Done);
    const TBWImage& g = *orig->MainPlane;
    EXPECT_TRUE(doc->Image().MainPlane->Equals(g));
    for (const int32_t c : {0, 2}) {
      TBWImage diff(g.Width, g.Height), med(g.Width, g.Height);
      for (int32_t i = 0; i < g.Count; ++i) diff.Data[i] = PlaneOf(*orig, c).Data[i] - g.Data[i];
      ASSERT_TRUE(MedianFilterRows(med, diff, size, true, {0, 0, g.Width - 1, g.Height - 1}));
      for (int32_t i = 0; i < g.Count; ++i)
        ASSERT_EQ(PlaneOf(doc->Image(), c).Data[i], std::max(0.0f, g.Data[i] + med.Data[i]))
            << c << " " << i;
    }
  }
}

// ---------------------------------------------------------------------------- white balance

// Fewer than 30000 pixels: the samples are every pixel in order.
TEST_F(ColourTest, WhiteBalanceMethodsMeasureAsWritten) {
  // Levels rise by channel: 100, 200 and 300 plus a texture scaled by 1, 1.5 and 2, so the gains
  // differ from 1.
  auto doc = MakeRgb(37, 29, [](int32_t i, int32_t ch) {
    return float(100 * (ch + 1) + ((i * (3 + 2 * ch)) % 211) * (1.0 + 0.5 * ch));
  });
  const TAImage& img = doc->Image();
  const int32_t n = img.MainPlane->Count;
  std::array<std::vector<double>, 3> raw, sorted;
  for (int32_t c = 0; c < 3; ++c) {
    raw[size_t(c)].assign(PlaneOf(img, c).Data, PlaneOf(img, c).Data + n);
    sorted[size_t(c)] = raw[size_t(c)];
    std::sort(sorted[size_t(c)].begin(), sorted[size_t(c)].end());
  }
  // at(c, f) is the sorted sample at index trunc(f × n). With n = 37 × 29 = 1073, at(c, 0.2) reads
  // index 214.
  const auto at = [&](size_t c, double f) { return sorted[c][size_t(std::trunc(f * n))]; };
  TRgb black;
  for (size_t c = 0; c < 3; ++c)
    black[c] = std::max(at(c, 0.003), at(c, 0.2) - 0.95 * (at(c, 0.5) - at(c, 0.2)));
  EXPECT_DOUBLE_EQ(BlackPoint(*img.BluePlane), black[2]);
  // Green keeps gain 1. Red and blue get green's level over their own, each taken above its bias
  // and floored at 0.001, then rounded to 3 decimals.
  const auto gains = [](const TRgb& level, const TRgb& bias) {
    const auto l = [&](size_t c) { return std::max(level[c] - bias[c], 0.001); };
    return TRgb{std::nearbyint(l(1) / l(0) * 1000) / 1000, 1,
                std::nearbyint(l(1) / l(2) * 1000) / 1000};
  };
  const auto levels = [&](const std::function<double(size_t)>& f) {
    return TRgb{f(0), f(1), f(2)};
  };
  TRgb mean = levels([&](size_t c) {
    double s = 0;
    for (double v : raw[c]) s += v;
    return s / n;
  });
  // Adaptive: weights from the first gains on each pixel's triple.
  const auto adaptive = [&](const TRgb& bias) {
    const TRgb g0 = gains(mean, bias);
    TRgb sum{};
    double ws = 0;
    for (int32_t i = 0; i < n; ++i) {
      double e = g0[1] * (raw[1][size_t(i)] - bias[1]), f = g0[0] * (raw[0][size_t(i)] - bias[0]),
             g = g0[2] * (raw[2][size_t(i)] - bias[2]);
      const double lo = std::min({e, f, g});
      if (lo < 0) e -= lo, f -= lo, g -= lo;
      const double o = 0.59 * e + 0.3 * f + 0.11 * g;
      const double w = std::pow(std::min(5.0, (std::fabs(o) + 0.01) /
                                                  (std::fabs(f - o) + std::fabs(g - o) + 0.01)),
                                3);
      for (size_t c = 0; c < 3; ++c) sum[c] += w * raw[c][size_t(i)];
      ws += w;
    }
    return gains({sum[0] / ws, sum[1] / ws, sum[2] / ws}, bias);
  };
  // Only the first member holds the average of the three black points; the adaptive case spreads
  // it to all three channels.
  const TRgb avgBlack = {(black[0] + black[1] + black[2]) / 3, 0, 0};
  const double minBlack = std::min({black[0], black[1], black[2]});
  struct Case {
    int32_t Gain, Bias;
    TRgb WantGain, WantBias;
  };
  // The average method takes the mean of the sorted samples from index trunc(0.05n) to
  // trunc(0.99n) inclusive: 53 to 1062 here, 1010 samples. Histogram and white point take the 98 %
  // and 99.8 % levels, none gives unit gains, and the user values pass through as given.
  const std::vector<Case> cases = {
      {kWbAverage, kBiasRgb,
       gains(levels([&](size_t c) {
               double s = 0;
               const size_t a = size_t(std::trunc(0.05 * n)), b = size_t(std::trunc(0.99 * n));
               for (size_t i = a; i <= b; ++i) s += sorted[c][i];
               return s / double(b - a + 1);
             }),
             black),
       black},
      {kWbHistogram, kBiasNone, gains(levels([&](size_t c) { return at(c, 0.98); }), {}), {}},
      {kWbWhitePoint, kBiasMinimum,
       gains(levels([&](size_t c) { return at(c, 0.998); }), {minBlack, minBlack, minBlack}),
       {minBlack, minBlack, minBlack}},
      {kWbAdaptive, kBiasAverage, adaptive({avgBlack[0], avgBlack[0], avgBlack[0]}),
       {avgBlack[0], avgBlack[0], avgBlack[0]}},
      {kWbNone, kBiasRgb, {1, 1, 1}, black},
      {kWbUser, kBiasUser, {0.5, 2, 3}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Gain) + " / " + std::to_string(c.Bias));
    // The last two arguments are the user gains and biases, which only the user methods read.
    const TWhiteBalance wb = MeasureWhiteBalance(img, c.Gain, c.Bias, {0.5, 2, 3}, {7, 8, 9});
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(wb.Gain[k], c.WantGain[k], 1e-9) << k;
      EXPECT_NEAR(wb.Bias[k], c.WantBias[k], 1e-6) << k;
    }
  }
  // Adaptive differs from the plain mean here: the refinement ran.
  EXPECT_NE(MeasureWhiteBalance(img, kWbAdaptive, kBiasNone, {}, {}).Gain,
            gains(mean, {}));
  // Sky background: each plane's background estimate.
  const TWhiteBalance sky = MeasureWhiteBalance(img, kWbNone, kBiasSky, {}, {});
  // EXPECT_FLOAT_EQ compares in float and allows a few units in the last place.
  EXPECT_FLOAT_EQ(float(sky.Bias[0]), img.RedPlane->Clone()->EstimateBackground());
}

TEST_F(ColourTest, IntegerImagesGetWholeBiases) {
  // Most samples at the top: the black point falls between whole numbers.
  auto doc = MakeRgb(20, 20, [](int32_t i, int32_t ch) {
    // The 400 samples are 40 at 1000, 120 at 1005 and 240 at 1010 + channel. By the black-point
    // rule checked above, red's black point is 1005 − 0.95 × 5 = 1000.25, while green's and blue's
    // hold at the 0.3 % level, 1000. Their average, 1000.083, is whole only once rounded.
    return float(i < 40 ? 1000 : i < 160 ? 1005 : 1010 + ch);
  });
  // IsFloat 0 marks the samples as integers; the same measurement with 1 shows the bias before
  // rounding.
  doc->Image().IsFloat = 0;
  for (const int32_t method : {int32_t(kBiasRgb), int32_t(kBiasAverage), int32_t(kBiasSky)}) {
    const TWhiteBalance wb = MeasureWhiteBalance(doc->Image(), kWbAverage, method, {}, {});
    for (double b : wb.Bias) EXPECT_EQ(b, std::nearbyint(b)) << method;
  }
  const TWhiteBalance avg = MeasureWhiteBalance(doc->Image(), kWbNone, kBiasAverage, {}, {});
  doc->Image().IsFloat = 1;
  const TWhiteBalance avgFloat = MeasureWhiteBalance(doc->Image(), kWbNone, kBiasAverage, {}, {});
  EXPECT_NE(avgFloat.Bias[0], std::nearbyint(avgFloat.Bias[0]));  // the rounding mattered
  EXPECT_EQ(avg.Bias[0], std::nearbyint(avgFloat.Bias[0]));
}

// Stored gain methods 0, 7 and 2.5, and bias methods 0, 9 and −3, must each fail with a
// white-balance message and leave the samples as they were.
TEST_F(ColourTest, StoredMethodsOutsideTheListAreRefused) {
  const std::vector<std::vector<double>> bad = {
      {0, 1, 1, 1, 1}, {7, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 9}, {2.5, 1, 1, 1, 1},
      {1, 1, 1, 1, -3}};
  for (const auto& p : bad) {
    SCOPED_TRACE(p[0] * 10 + p[4]);
    auto doc = MakeDoc(9, 7, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    const TFilterResult r = Run(*doc, Step(ocWhiteBalance, p));
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("White balance"), std::string::npos) << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
  }
  // Called directly, gain method 0 throws instead of returning.
  EXPECT_THROW(MeasureWhiteBalance(MakeDoc(5, 5, true)->Image(), 0, 1, {}, {}), EOrluError);
  // Attenuation modes outside 1..6, including a fractional one, fail as well.
  for (const double mode : {0.0, 7.0, 2.5}) {
    auto doc = MakeDoc(9, 7, true);
    EXPECT_EQ(Run(*doc, Step(ocAttenuateOneColor, {50, 0, 0, 50, double(mode)})).Status,
              TFilterStatus::Failed);
  }
}

TEST_F(ColourTest, BiasFieldStepGrowsWithTheLargestBias) {
  // The step depends on the absolute bias: 1 under 500, 2 under 1000, 5 under 2000, and 10 from
  // 2000 on.
  const std::pair<double, double> cases[] = {{0, 1},     {499, 1},   {500, 2},   {-999, 2},
                                             {1000, 5},  {1999, 5},  {2000, 10}, {-50000, 10}};
  for (const auto& [bias, step] : cases) EXPECT_EQ(BiasFieldStep(bias), step) << bias;
}

// ---------------------------------------------------------------------------- curves

const std::string kSteep = "100900000000000000000000";
const std::string kFlat = "500500000000000000000000";
const std::string kThree = "200100600700800990000000";

// n is the largest sample over all channels, at least 1. The curve table, built for 0..255, is
// scaled by n / 255.
TEST_F(ColourTest, CurvesMapEachChannelThroughItsTableAndRange) {
  auto doc = MakeRgb(33, 21, [](int32_t i, int32_t ch) {
    return float(((i * (11 + ch)) % 409) * 2.5 - 20);
  });
  std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
  double n = 1;
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t i = 0; i < orig->MainPlane->Count; ++i)
      n = std::max(n, double(PlaneOf(*orig, c).Data[i]));
  // The ranges are red 0..1000, green −50..600, and blue 100..90, which is inverted.
  TIPFilter step = Step(ocColorCurves, {0, 1000, -50, 600, 100, 90});
  step.TextParam = kSteep + kFlat + kThree;
  ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
  const std::string texts[3] = {kSteep, kFlat, kThree};
  const double lo[3] = {0, -50, 100}, hi[3] = {1000, 600, 90};
  for (int32_t c = 0; c < 3; ++c) {
    TImageVisu v;
    v.TransferType = kTransferCurve;
    ASSERT_TRUE(v.CurveFromText(texts[c]));
    v.BuildTables(nullptr);
    for (int32_t i = 0; i < orig->MainPlane->Count; ++i) {
      const double s = PlaneOf(*orig, c).Data[i];
      // x is the sample's place in its range, scaled to 0..4095. k rounds x − 0.5, and the result
      // interpolates between entries k and k + 1, capped at 4095. For s = 500 in red's range, x =
      // 2047.5 and k = 2047, so the result is the mean of entries 2047 and 2048.
      const double x = std::clamp((s - lo[c]) * 4095 / (hi[c] - lo[c]), 0.0, 4095.0);
      const int32_t k = std::max(0, int32_t(std::nearbyint(x - 0.5)));
      const auto T = [&](int32_t j) { return v.ValueTable[size_t(std::min(j, 4095))] * n / 255; };
      const double want = (1 - (x - k)) * T(k) + (x - k) * T(k + 1);
      ASSERT_NEAR(PlaneOf(doc->Image(), c).Data[i], want, 1e-4 * (1 + want)) << c << " " << i;
    }
  }
  // After the step, the display transfer is linear from 0 to n.
  EXPECT_EQ(doc->Image().Visu.TransferType, kTransferLinear);
  EXPECT_EQ(doc->Image().Visu.Low, 0.0f);
  EXPECT_EQ(doc->Image().Visu.High, float(n));
}

TEST_F(ColourTest, MonochromeCurvesUseTheGreenCurveAndRange) {
  auto doc = MakeDoc(15, 11, false);
  std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
  TIPFilter step = Step(ocColorCurves, {5, 5, 0, 500, 5, 5});  // red and blue ranges unused
  // The middle text is green's, so a monochrome image must follow kThree over green's range,
  // 0..500.
  step.TextParam = kSteep + kThree + kSteep;
  ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
  TTransferCurve three;
  ASSERT_TRUE(three.FromText(kThree));
  double n = 1;
  for (int32_t i = 0; i < orig->MainPlane->Count; ++i) n = std::max(n, double(orig->MainPlane->Data[i]));
  const std::array<float, 4097> t = CurveTable(three, n);
  // Exact equality ties the step's result bit for bit to CurveTable and ApplyCurveTable.
  for (int32_t i = 0; i < orig->MainPlane->Count; ++i)
    ASSERT_EQ(doc->Image().MainPlane->Data[i], ApplyCurveTable(t, 0, 500, orig->MainPlane->Data[i]));
}

TEST_F(ColourTest, CurvesEdgesOfTheTable) {
  TTransferCurve c;
  // A default curve. Entry 4096 repeats entry 4095, so interpolation that reads k + 1 at the top
  // stays in range.
  const std::array<float, 4097> t = CurveTable(c, 1000);
  EXPECT_EQ(t[4096], t[4095]);
  const float nan = std::nanf("");
  struct Case {
    float V;
    float Want;
  };
  // A value below the range or NaN reads the first entry, a value at or above the top reads the
  // last, and 50 in 0..100 lands halfway between entries 2047 and 2048.
  const Case cases[] = {{-5, t[0]}, {nan, t[0]}, {100, t[4095]}, {1e30f, t[4095]},
                        {50, float(0.5 * t[2047] + 0.5 * t[2048])}};
  for (const Case& k : cases)
    EXPECT_NEAR(ApplyCurveTable(t, 0, 100, k.V), k.Want, 1e-3) << k.V;
  // An inverted range reads the table backwards.
  EXPECT_EQ(ApplyCurveTable(t, 100, 0, 100), t[0]);
}

TEST_F(ColourTest, MalformedCurvesAndEqualRangesAreRefused) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<double> P;
    bool Colour;
    bool Ok;
  };
  const std::string good = kSteep + kFlat + kThree;
  // Unset text gives default curves and passes. A single curve, a letter, one digit too many or an
  // empty text fails, as does a red or blue range whose low equals its high. A monochrome image
  // ignores the red and blue ranges but not green's.
  const std::vector<Case> cases = {
      {"three curves", good, {0, 10, 0, 10, 0, 10}, true, true},
      {"unset text: default curves", kVoidText, {0, 10, 0, 10, 0, 10}, true, true},
      {"one curve only", kSteep, {0, 10, 0, 10, 0, 10}, true, false},
      {"a letter", kSteep + "5005x0000000000000000000" + kThree, {0, 10, 0, 10, 0, 10}, true, false},
      {"one digit too many", good + "0", {0, 10, 0, 10, 0, 10}, true, false},
      {"empty", "", {0, 10, 0, 10, 0, 10}, true, false},
      {"red low = high", good, {7, 7, 0, 10, 0, 10}, true, false},
      {"blue low = high", good, {0, 10, 0, 10, -1, -1}, true, false},
      {"red low = high on a monochrome image", good, {7, 7, 0, 10, 7, 7}, false, true},
      {"green low = high on a monochrome image", good, {0, 10, 3, 3, 0, 10}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(9, 7, c.Colour);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = Step(ocColorCurves, c.P);
    step.TextParam = c.Text;
    const TFilterResult r = Run(*doc, step);
    if (c.Ok) {
      EXPECT_EQ(r.Status, TFilterStatus::Done) << r.Message;
      continue;
    }
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("Color curves"), std::string::npos) << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
  // The joined text parses into three curves and writes back unchanged.
  std::array<TTransferCurve, 3> curves;
  ASSERT_TRUE(CurvesFromText(good, curves));
  EXPECT_EQ(CurvesToText(curves), good);
}

// ---------------------------------------------------------------------------- framework

const std::vector<std::vector<double>> kChanging = {
    {ocSaturation, 80, 20, 20},
    {ocAttenuateOneColor, 80, 50, 10, 50, 3},
    {ocColorBalance, 20, -10, 30, 40, 0, -30},
    {ocReduceColorFringes, 5},
    {ocWhiteBalance, 2, 1, 1, 1, 1, 0, 0, 0},
    {ocHueAndSaturation, 100, 40, 0, 0, 0},
    {ocColorCurves, 0, 900, 0, 800, 0, 700},
};

// The mask covers x 5..30 and y 10..14 at full weight, except row 14 at half weight, and is 0
// elsewhere. Outside it every bit must match the original. Full-weight rows must match an unmasked
// run on an equal document, so the steps measure the whole image regardless of the mask. Row 14
// must blend the two with weight 32768 / 65535.
TEST_F(ColourTest, MaskLimitsEveryStepAndTheRestStaysBitIdentical) {
  const double kHalf = 32768.0 / 65535;
  for (const auto& s : kChanging) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(40, 30, true);
    auto full = MakeDoc(40, 30, true);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 10; y <= 14; ++y)
      for (int32_t x = 5; x <= 30; ++x) mask.SetWeight(x, y, y == 14 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    const TIPFilter step = Step(int32_t(s[0]), {s.begin() + 1, s.end()});
    ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    for (int32_t p = 0; p < 3; ++p)
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          const float g = PlaneOf(doc->Image(), p).GetPixelUnchecked(x, y);
          const float o = PlaneOf(*orig, p).GetPixelUnchecked(x, y);
          const float f = PlaneOf(full->Image(), p).GetPixelUnchecked(x, y);
          if (x < 5 || x > 30 || y < 10 || y > 14)
            ASSERT_EQ(g, o) << p << " " << x << "," << y;
          else if (y < 14)
            ASSERT_EQ(g, f) << p << " " << x << "," << y;
          else
            ASSERT_NEAR(g, kHalf * f + (1 - kHalf) * o, 1e-2) << p << " " << x << "," << y;
        }
  }
}

TEST_F(ColourTest, AbortAndUndoRestoreBitExact) {
  // The kit's shared abort-and-undo check, run once for every step in kChanging.
  ExpectAbortAndUndoRestoreBitExact(kChanging, 41, 31, 3);
}

// A live window previews twice from the undo copy: the second preview does not build on the
// first.
TEST_F(ColourTest, PreviewsStartFromTheUnprocessedImage) {
  for (const auto& s : kChanging) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(21, 15, true);
    auto once = MakeDoc(21, 15, true);
    TIPFilter step = Step(int32_t(s[0]), {s.begin() + 1, s.end()});
    ASSERT_EQ(Run(*once, step).Status, TFilterStatus::Done);
    {
      // Each Preview must start again from the unprocessed image, so two previews and a commit
      // must give exactly the result of a single run.
      std::unique_ptr<TLiveFilter> live = BeginLive(*doc, Ctx);
      ASSERT_TRUE(live->Document());
      ASSERT_TRUE(live->Preview(step));
      ASSERT_TRUE(live->Preview(step));
      ASSERT_TRUE(live->Commit(step));
    }
    EXPECT_EQ(Bits(doc->Image()), Bits(once->Image()));
  }
}

}  // namespace
