// Constant steps at their edges, the normalizations, the scaled dark frame and two-image
// steps on pairs of another size.
#include "processing/IPCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "FilterTestKit.h"
#include "history/OpCodes.h"

namespace orlu {
namespace {

using namespace filter_test;

// Lists the planes in the order main, red, blue for a colour image and only the main plane for a
// monochrome one, so one loop can check every plane the step touched.
std::vector<const TBWImage*> PlaneList(const TAImage& img) {
  if (!img.IsColour()) return {img.MainPlane.get()};
  return {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
}

// A w × h document whose planes hold f(x, y, plane).
std::unique_ptr<TAstroDocument> DocOf(int32_t w, int32_t h, bool colour,
                                      const std::function<float(int32_t, int32_t, int32_t)>& f) {
  auto doc = MakeDoc(w, h, colour);
  TAImage& img = doc->Image();
  const TBWImage* planes[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
  // Only the first plane is filled for a monochrome document, so its red and blue pointers are
  // never dereferenced. The index widens y to 64 bits before multiplying by w.
  for (int32_t p = 0; p < (colour ? 3 : 1); ++p)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) planes[p]->Data[x + int64_t(y) * w] = f(x, y, p);
  // Statistics are recomputed after the direct writes so that they match the filled samples, for
  // steps that read image-wide levels such as the minimum and maximum used by linear scaling.
  img.RefreshStatistics();
  return doc;
}

// Fixture for steps that need a second document. Its host lists the open documents, names the one
// a two-image step is to pick, and collects the errors and notices the steps report.
class CalcTest : public FilterStepTest {
 protected:
  void SetUp() override {
    FilterStepTest::SetUp();
    // Ctx is the base fixture's run context. Pointing its Host here after the base set-up is what
    // lets a step reach Docs, Pick, Errors and Notices.
    Ctx.Host = &Host;
  }
  // Runs a two-image step of doc with other as the second image.
  TFilterResult RunDual(TAstroDocument& doc, TAstroDocument& other, TIPFilter step) {
    Host.Docs = {&doc, &other};
    // Pick names other, so the step pairs doc with other and not with itself.
    Host.Pick = &other;
    return Run(doc, step);
  }
  TDocsHost Host;
};

// ---------------------------------------------------------------------------- constants

TEST_F(CalcTest, ConstantStepsAtTheirEdges) {
  // One edge case. In and Want are the four samples of a 2 × 2 image in row-major order, and
  // Params are the step's parameters.
  struct Row {
    const char* Name;
    int32_t Code;
    std::vector<double> Params;
    std::vector<float> In, Want;
  };
  // A pedestal of 100 on 65500 gives 65600, which wraps to 65600 − 65536 = 64, while 65435 + 100
  // lands exactly on 65535 and stays. −20 on 10 wraps to 65526. Linear scaling over min −50 and
  // max 150 sends 50 to 100 / 200 × 1000 = 500 and 0 to 250. The logarithm row expects 100 × ln v,
  // so e gives 100 and 1 gives 0.
  const std::vector<Row> rows = {
      {"pedestal wraps past 65535", ocAddPedestal, {100}, {65500, 10, 65435, 0},
       {64, 110, 65535, 100}},
      {"negative pedestal wraps below 0", ocAddPedestal, {-20}, {10, 20, 65535, 30},
       {65526, 0, 65515, 10}},
      {"linear scaling maps min..max to 0..1000", ocLinearScaling, {1000}, {-50, 50, 150, 0},
       {0, 500, 1000, 250}},
      {"clamp minimum keeps the threshold itself", ocClampMinimum, {10, 0}, {9.5f, 10, 11, -3},
       {0, 10, 11, 0}},
      {"clamp maximum keeps the threshold itself", ocClampMaximum, {10, 99}, {9, 10, 10.5f, 1e6f},
       {9, 10, 99, 99}},
      {"logarithm of values below 1 is 0", ocLogarithmicScaling, {100}, {0.5f, 1, std::numbers::e_v<float>, -4},
       {0, 0, 100, 0}},
  };
  for (const Row& r : rows) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(std::string(r.Name) + (colour ? ", colour" : ", mono"));
      // The channel argument is ignored, so every plane starts with the same four values and must
      // end with the same four.
      auto doc = DocOf(2, 2, colour, [&](int32_t x, int32_t y, int32_t) { return r.In[size_t(x + 2 * y)]; });
      ASSERT_EQ(Run(*doc, Step(r.Code, r.Params)).Status, TFilterStatus::Done);
      for (const TBWImage* p : PlaneList(doc->Image()))
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(p->Data[i], r.Want[i], 1e-3) << "sample " << i;
    }
  }
}

TEST_F(CalcTest, DivideByZeroLeavesTheImageAsItWas) {
  auto doc = MakeDoc(4, 3, true);
  // The samples' 32-bit patterns before the step. Comparing them whole afterwards demands that a
  // refused step writes nothing at all.
  const std::vector<uint32_t> before = Bits(doc->Image());
  const TFilterResult r = Run(*doc, Step(ocDivideConstant, {0}));
  EXPECT_NE(r.Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(doc->Image()), before);
  // No history entry either, so the refusal leaves nothing to undo.
  EXPECT_EQ(doc->Image().History.Count(), 0);
}

// A mask weight of 32768 out of 65535 gives g = 0.50000763. Each masked result must be g × full +
// (1 − g) × original; for example, adding 100 to 200 must give 200 + 100g ≈ 250.0008.
TEST_F(CalcTest, MaskOfHalfWeightGivesHalfTheChange) {
  struct Row {
    int32_t Code;
    std::vector<double> Params;
    std::function<double(double)> Full;  // the unmasked result
  };
  const std::vector<Row> rows = {
      {ocAddConstant, {100}, [](double v) { return v + 100; }},
      {ocMultiplyConstant, {3}, [](double v) { return v * 3; }},
      {ocDivideConstant, {4}, [](double v) { return v / 4; }},
      {ocClampMinimum, {500, -100}, [](double v) { return v < 500 ? -100 : v; }},
      {ocClampMaximum, {500, 2000}, [](double v) { return v > 500 ? 2000 : v; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Code);
    auto doc = MakeDoc(6, 5, true);
    TAImage& img = doc->Image();
    // Allocate must succeed before the mask can be filled. The uniform fill gives every sample the
    // same weight.
    ASSERT_TRUE(img.Mask->Allocate());
    img.Mask->Fill(32768);
    img.Mask->InvalidateBounds();
    // before holds all planes back to back in PlaneList order, and the check below walks the same
    // order with its own running index i.
    std::vector<float> before;
    for (const TBWImage* p : PlaneList(img))
      before.insert(before.end(), p->Data, p->Data + p->Count);
    ASSERT_EQ(Run(*doc, Step(r.Code, r.Params)).Status, TFilterStatus::Done);
    const double g = 32768.0 / 65535.0;
    size_t i = 0;
    for (const TBWImage* p : PlaneList(img))
      for (int32_t k = 0; k < p->Count; ++k, ++i) {
          const double v = before[i];
          // The tolerance grows with the sample, 1e-3 × max(1, |v|), since steps like multiplying
          // by 3 carry float error that scales with the value.
          ASSERT_NEAR(p->Data[k], g * r.Full(v) + (1 - g) * v, 1e-3 * std::max(1.0, std::fabs(v)));
        }
  }
}

// ---------------------------------------------------------------------------- two images

TEST_F(CalcTest, PairsOfAnotherSizeAreRefusedWithoutTrace) {
  // Every two-image step except addition, each paired with an image one row shorter: 30 × 25
  // against 30 × 24.
  for (int32_t code : {ocSubtractImage, ocMultiplyImage, ocAverageImage, ocNormalizationAdd,
                       ocNormalizationMultiply, ocNormalizationScale, ocScaledDarkFrame}) {
    SCOPED_TRACE(code);
    auto doc = MakeDoc(30, 25, false);
    auto other = MakeDoc(30, 24, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step(code);
    // ocAverageImage gets parameter 1 set before it runs; the other steps run with their defaults.
    if (code == ocAverageImage) step.SetParam(1, 30);
    const TFilterResult r = RunDual(*doc, *other, step);
    // The refusal must come before any work: Failed with the size message, samples and history
    // unchanged, and no snapshot taken.
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("The two images must have the same size"), std::string::npos)
        << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
    EXPECT_EQ(doc->SnapshotCount(), 0);
  }
}

// Addition instead adds only where both images exist. The overlap of 4 × 3 and 2 × 5 is 2 × 3, so
// columns 0 and 1 gain 1000, columns 2 and 3 keep x + 10y, and the other image's rows 3 and 4 are
// ignored. For example, (1, 2) becomes 1021 and (3, 2) stays 23.
TEST_F(CalcTest, AddImageOfAnotherSizeAddsTheOverlap) {
  auto doc = DocOf(4, 3, false, [](int32_t x, int32_t y, int32_t) { return float(x + 10 * y); });
  auto other = DocOf(2, 5, false, [](int32_t, int32_t, int32_t) { return 1000.0f; });
  ASSERT_EQ(RunDual(*doc, *other, TIPFilter(ocAddImage)).Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(doc->Image().Value(x, y), float(x + 10 * y) + (x < 2 ? 1000 : 0)) << x << "," << y;
}

// ---------------------------------------------------------------------------- normalizations

// A textured frame: a sky with structure, so that background and spread are well defined.
float Sky(int32_t x, int32_t y, int32_t p) {
  // The coordinates and plane are mixed into a 32-bit word, wrapping on overflow, and stirred once
  // more. The top 8 bits (0..255) divided by 8 give a texture of 0..31.875 above 200. Every pixel
  // where x × y is a multiple of 17, including all of row 0 and column 0, gets 300 more.
  uint32_t s = uint32_t(x * 7919 + y * 104729 + p * 31337);
  s = s * 1664525u + 1013904223u;
  return 200.0f + float(s >> 24) / 8.0f + ((x * y) % 17 == 0 ? 300.0f : 0.0f);
}

// Each reference is an affine copy of the image. After normalizing against it, the image must
// match the reference sample for sample, to 1e-3 of its value, on mono and colour alike.
TEST_F(CalcTest, NormalizationsMatchTheReferenceAndTakeItsView) {
  struct Row {
    const char* Name;
    int32_t Code;
    std::function<float(float)> RefOf;  // the reference as a function of the image
  };
  const std::vector<Row> rows = {
      {"add: shifted reference", ocNormalizationAdd, [](float v) { return v + 250.0f; }},
      {"multiply: scaled reference", ocNormalizationMultiply, [](float v) { return v * 3.0f; }},
      {"scale: scaled and shifted reference", ocNormalizationScale,
       [](float v) { return v * 2.0f + 50.0f; }},
  };
  for (const Row& r : rows) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(std::string(r.Name) + (colour ? ", colour" : ", mono"));
      auto doc = DocOf(64, 48, colour, Sky);
      auto ref = DocOf(64, 48, colour, [&](int32_t x, int32_t y, int32_t p) { return r.RefOf(Sky(x, y, p)); });
      // Display levels are set on the reference only; the step must carry them over to the image.
      ref->Image().Visu.Low = 123;
      ref->Image().Visu.High = 4567;
      ASSERT_EQ(RunDual(*doc, *ref, TIPFilter(r.Code)).Status, TFilterStatus::Done);
      const TAImage& got = doc->Image();
      for (int32_t p = 0; p < (colour ? 3 : 1); ++p) {
        const TBWImage& a = *PlaneList(got)[size_t(p)];
        const TBWImage& b = *PlaneList(ref->Image())[size_t(p)];
        for (int32_t i = 0; i < a.Count; ++i)
          ASSERT_NEAR(a.Data[i], b.Data[i], 1e-3 * std::fabs(b.Data[i])) << "plane " << p << " " << i;
      }
      EXPECT_EQ(got.Visu.Low, 123);
      EXPECT_EQ(got.Visu.High, 4567);
    }
  }
}

// Each row pairs frames the step must refuse. The result must be Cancelled, with exactly one error
// naming the side at fault, and no change to samples or history.
TEST_F(CalcTest, NormalizationOfALevelOfZeroIsRefused) {
  struct Row {
    const char* Name;
    int32_t Code;
    float Image, Reference;  // constant frames (spread 0); 0 for a background of 0
    const char* Message;
  };
  const std::vector<Row> rows = {
      {"multiply, image background 0", ocNormalizationMultiply, 0, 100, "this image"},
      {"multiply, reference background 0", ocNormalizationMultiply, 100, 0, "reference"},
      {"scale, flat image", ocNormalizationScale, 100, -1, "this image"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto doc = DocOf(40, 30, false, [&](int32_t, int32_t, int32_t) { return r.Image; });
    // A negative Reference selects the textured Sky frame instead of a constant one, so the
    // flat-image row fails on the image alone.
    auto ref = r.Reference < 0 ? DocOf(40, 30, false, Sky)
                               : DocOf(40, 30, false, [&](int32_t, int32_t, int32_t) { return r.Reference; });
    // Errors are cleared per row so that the count of one checks only this row's report.
    Host.Errors.clear();
    const std::vector<uint32_t> before = Bits(doc->Image());
    EXPECT_EQ(RunDual(*doc, *ref, TIPFilter(r.Code)).Status, TFilterStatus::Cancelled);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_NE(Host.Errors[0].find(r.Message), std::string::npos) << Host.Errors[0];
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
  // A flat reference would flatten the image: refused too.
  auto doc = DocOf(40, 30, false, Sky);
  auto flat = DocOf(40, 30, false, [](int32_t, int32_t, int32_t) { return 7.0f; });
  Host.Errors.clear();
  EXPECT_EQ(RunDual(*doc, *flat, TIPFilter(ocNormalizationScale)).Status, TFilterStatus::Cancelled);
  ASSERT_EQ(Host.Errors.size(), 1u);
  EXPECT_NE(Host.Errors[0].find("spread of the reference"), std::string::npos);
}

// ---------------------------------------------------------------------------- dark frame

// A dark frame: a low pedestal with hot pixels in a sparse grid, some of them only at the
// top left of a cell (where the scan meets them first).
float Dark(int32_t x, int32_t y) {
  // Hot pixels sit where x % 7 == 5 and y % 5 == 4, with values 40..89 taken from the coordinates;
  // for example, (5, 4) gives 40 + 19 = 59. Every other pixel is 2.
  if (x % 7 == 5 && y % 5 == 4) return 40.0f + float((x * 3 + y) % 50);
  return 2.0f;
}

// Each image is a light level plus K times the dark, so the measured coefficient must equal K
// exactly, which the 4-decimal rounding allows. An image narrower than 20, a dark with no hot
// pixel, or ratios all beyond 100 (here 200) must give K = 1, Measured false and no ratios.
TEST(DarkCoefficient, MedianOfTheHotPixelRatios) {
  struct Row {
    const char* Name;
    int32_t W, H;
    std::function<float(int32_t, int32_t)> Image, DarkFrame;
    double K;
    bool Measured;
  };
  const std::vector<Row> rows = {
      {"light plus 0.8 dark", 150, 120, [](int32_t x, int32_t y) { return 500.0f + 0.8f * Dark(x, y); },
       Dark, 0.8, true},
      {"light plus 1.25 dark", 90, 90, [](int32_t x, int32_t y) { return 100.0f + 1.25f * Dark(x, y); },
       Dark, 1.25, true},
      {"narrower than 20", 19, 90, [](int32_t x, int32_t y) { return 0.5f * Dark(x, y); }, Dark, 1, false},
      {"no hot pixel in the dark", 90, 90, [](int32_t x, int32_t y) { return Dark(x, y); },
       [](int32_t, int32_t) { return 3.0f; }, 1, false},
      {"every ratio beyond 100", 90, 90, [](int32_t x, int32_t y) { return 200.0f * Dark(x, y); },
       Dark, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TBWImage img(r.W, r.H), dark(r.W, r.H);
    for (int32_t y = 0; y < r.H; ++y)
      for (int32_t x = 0; x < r.W; ++x) {
        img.Data[x + int64_t(y) * r.W] = r.Image(x, y);
        dark.Data[x + int64_t(y) * r.W] = r.DarkFrame(x, y);
      }
    const TDarkCoefficient k = OptimalDarkCoefficient(img, dark);
    EXPECT_EQ(k.K, r.K);
    EXPECT_EQ(k.Measured, r.Measured);
    // Ratios counts the ratios used, so it is positive exactly when a coefficient was measured.
    EXPECT_EQ(k.Ratios > 0, r.Measured);
  }
}

TEST(DarkCoefficient, FirstBrightestPixelOfACellWinsAndTheResultIsRoundedTo4Decimals) {
  // 90 × 90: cells of 3 × 3 from (3, 3). Two equal dark peaks in the first cell, at (3, 3)
  // and (5, 5); the image rises 1/3 as much at the first, twice as much at the second.
  TBWImage img(90, 90), dark(90, 90);
  img.Fill(0);
  dark.Fill(0);
  dark.Data[3 + 3 * 90] = dark.Data[5 + 5 * 90] = 30;
  img.Data[3 + 3 * 90] = 10;
  img.Data[5 + 5 * 90] = 60;
  // Only the first cell has dark peaks, so there is one ratio. The scan takes (3, 3), giving 10 /
  // 30 = 0.33333, rounded to 0.3333; taking (5, 5) would have given 60 / 30 = 2.
  const TDarkCoefficient k = OptimalDarkCoefficient(img, dark);
  EXPECT_EQ(k.Ratios, 1);
  EXPECT_EQ(k.K, 0.3333);
}

TEST_F(CalcTest, ScaledDarkSubtractsTheScaledDarkAndSaysByHowMuch) {
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "mono");
    // Each plane is 500 + p + 0.8 × dark. Subtracting 0.8 times the single monochrome dark from
    // every plane must leave exactly 500 + p, and one notice must report 0.8.
    auto light = DocOf(150, 120, colour, [](int32_t x, int32_t y, int32_t p) {
      return 500.0f + float(p) + 0.8f * Dark(x, y);
    });
    auto dark = DocOf(150, 120, false, [](int32_t x, int32_t y, int32_t) { return Dark(x, y); });
    Host.Notices.clear();
    ASSERT_EQ(RunDual(*light, *dark, TIPFilter(ocScaledDarkFrame)).Status, TFilterStatus::Done);
    ASSERT_EQ(Host.Notices, std::vector<std::string>{"Optimal coefficient: 0.8"});
    for (int32_t p = 0; p < (colour ? 3 : 1); ++p) {
      const TBWImage& got = *PlaneList(light->Image())[size_t(p)];
      for (int32_t i = 0; i < got.Count; ++i)
        ASSERT_NEAR(got.Data[i], 500.0f + float(p), 1e-3) << "plane " << p << " sample " << i;
    }
  }
  // Nothing to measure: the dark is subtracted as it is, and the notice says why.
  auto light = DocOf(30, 30, false, [](int32_t, int32_t, int32_t) { return 100.0f; });
  auto dark = DocOf(30, 30, false, [](int32_t, int32_t, int32_t) { return 10.0f; });
  Host.Notices.clear();
  ASSERT_EQ(RunDual(*light, *dark, TIPFilter(ocScaledDarkFrame)).Status, TFilterStatus::Done);
  ASSERT_EQ(Host.Notices.size(), 1u);
  EXPECT_EQ(Host.Notices[0].rfind("Optimal coefficient: 1 (", 0), 0u) << Host.Notices[0];
  EXPECT_EQ(light->Image().Value(7, 9), 90.0f);
}

}  // namespace
}  // namespace orlu
