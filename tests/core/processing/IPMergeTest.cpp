// "Merge" against plain per-sample loops, its replay forms, and the mosaic's placement,
// adjustment, fade and assembly.
#include "processing/IPMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FilterTestKit.h"
#include "history/OpCodes.h"

namespace orlu {
namespace {

using namespace filter_test;

// Mono images give only the main plane; colour images give main, red and blue in that order, and
// that index is the plane number DocOf passes to its fill function and the tests use to pair
// planes.
std::vector<TBWImage*> PlaneList(TAImage& img) {
  if (!img.IsColour()) return {img.MainPlane.get()};
  return {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
}

// Builds a document of the given size and writes f(x, y, p) into every sample of every plane, so
// each test knows each input value exactly.
std::unique_ptr<TAstroDocument> DocOf(int32_t w, int32_t h, bool colour,
                                      const std::function<float(int32_t, int32_t, int32_t)>& f) {
  auto doc = MakeDoc(w, h, colour);
  std::vector<TBWImage*> planes = PlaneList(doc->Image());
  // The row offset is taken as int64_t, so y * w is computed in 64 bits.
  for (size_t p = 0; p < planes.size(); ++p)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) planes[p]->Data[x + int64_t(y) * w] = f(x, y, int32_t(p));
  // The samples were written straight into Data, so the statistics are refreshed before the
  // document is handed to a filter.
  doc->Image().RefreshStatistics();
  return doc;
}

// Values run from -3.5 to 6.5 in steps of 1 and are never zero, so a sum with an integer stays
// exact in float; First(0, 0, 0) is -3.5.
float First(int32_t x, int32_t y, int32_t p) { return float((x * 7 + y * 3 + p * 5) % 11) - 3.5f; }
// Values run from -2 to 10 and include 0, for example Second(0, 0, 2) = 2 % 13 - 2 = 0, so the
// division cases meet a zero divisor.
float Second(int32_t x, int32_t y, int32_t p) { return float((x * 5 + y * 11 + p) % 13) - 2.0f; }

// Params 1 to 8 hold the four (operator, value) pairs, with entry i at 1 + 2i and 2 + 2i, and
// param 9 holds the operation shifted down by 60; operation 63, for example, is stored as 3.
TIPFilter MergeStep(const TMergeSettings& s) {
  TIPFilter step(ocMerge);
  for (int32_t i = 0; i < 4; ++i) {
    step.SetParam(1 + 2 * i, s.Ops[size_t(i)]);
    step.SetParam(2 + 2 * i, s.Values[size_t(i)]);
  }
  step.SetParam(9, s.Operation - 60);
  return step;
}

// A reference written out: the operators one by one, the mean of the transformed second
// plane over all of it, the combination of the table.
double Op(int32_t op, double c, double v) {
  // Operators 1 to 3 add, subtract and multiply, and any other code divides; a zero divisor
  // returns v unchanged, so Op(4, 0, 5) is 5.
  switch (op) {
    case 1: return v + c;
    case 2: return v - c;
    case 3: return v * c;
    default: return c == 0 ? v : v / c;
  }
}

// The fixture gives the filter context a documents host, which merge needs to find its second
// image.
class MergeTest : public FilterStepTest {
 protected:
  void SetUp() override {
    FilterStepTest::SetUp();
    // The host pointer is set after the base SetUp has run.
    Ctx.Host = &Host;
  }
  // Each call replaces the host's document list and picked document, then runs the step on doc;
  // the tests read the picked document as the second image.
  TFilterResult RunDual(TAstroDocument& doc, TAstroDocument& other, TIPFilter step) {
    Host.Docs = {&doc, &other};
    Host.Pick = &other;
    return Run(doc, step);
  }
  TDocsHost Host;
};

TEST_F(MergeTest, EveryOperationAgainstAPlainLoop) {
  const std::vector<TMergeSettings> settings = {
      {{1, 1, 1, 1}, {0, 0, 0, 0}, 61},
      {{2, 3, 4, 1}, {3, 2, 4, 0.5}, 61},
      {{1, 4, 3, 2}, {10, 0, -1, 2}, 62},  // "/" by 0 multiplies by 1
      {{3, 1, 1, 1}, {2, 0, 5, 0}, 63},
      {{1, 1, 1, 1}, {0, 0, 20, 0}, 64},
      {{1, 1, 1, 1}, {0, 0, 0, 0}, 64},   // zeros in #2: A·o
      {{1, 1, 1, 1}, {0, 0, 0, 0}, 65},
      {{1, 1, 1, 1}, {1, 0, 0, 0}, 66},
      {{4, 1, 2, 1}, {2, 0, 1, 0}, 67},
      {{1, 3, 1, 1}, {1, 3, 0, 0}, 68},
  };
  // The first image is always 9 × 6; each kind varies the second image's colour and size, so both
  // a partial overlap and a second image larger than the first are checked.
  const struct Kind {
    const char* Name;
    bool Colour, OtherColour;
    int32_t OtherW, OtherH;
  } kinds[] = {{"mono", false, false, 9, 6}, {"colour", true, true, 9, 6},
               {"colour with a mono second", true, false, 9, 6},
               {"second smaller: the overlap only", false, false, 5, 4},
               {"second larger", true, true, 12, 8}};
  for (const Kind& k : kinds)
    for (const TMergeSettings& s : settings) {
      SCOPED_TRACE(::testing::Message() << k.Name << ", operation " << s.Operation << ", ops "
                                        << s.Ops[0] << s.Ops[1] << s.Ops[2] << s.Ops[3]);
      auto doc = DocOf(9, 6, k.Colour, First);
      auto other = DocOf(k.OtherW, k.OtherH, k.OtherColour, Second);
      ASSERT_EQ(RunDual(*doc, *other, MergeStep(s)).Status, TFilterStatus::Done);
      const std::vector<TBWImage*> got = PlaneList(doc->Image());
      const std::vector<TBWImage*> theirs = PlaneList(other->Image());
      for (size_t p = 0; p < got.size(); ++p) {
        // A mono second image supplies its only plane to every plane of a colour first image.
        const TBWImage& t = *theirs[k.OtherColour ? p : 0];
        // The mean a is taken over the whole transformed second plane, including any part outside
        // the overlap, as the header comment describes.
        double sum = 0;
        for (int32_t i = 0; i < t.Count; ++i) sum += Op(s.Ops[3], s.Values[3], Op(s.Ops[2], s.Values[2], t.Data[i]));
        double a = sum / t.Count;
        // A zero mean is replaced by 1, so operations 63 and 64 never divide by it.
        if (a == 0) a = 1;
        for (int32_t y = 0; y < 6; ++y)
          for (int32_t x = 0; x < 9; ++x) {
            const double v = First(x, y, int32_t(p));
            double want = v;
            // Only the overlap is combined; samples outside it keep the first image's value.
            if (x < t.Width && y < t.Height) {
              // Entries 0 and 1 transform the first image and entries 2 and 3 the second, each
              // applied in order.
              const double o = Op(s.Ops[1], s.Values[1], Op(s.Ops[0], s.Values[0], v));
              const double u = Op(s.Ops[3], s.Values[3], Op(s.Ops[2], s.Values[2], t.Data[x + y * t.Width]));
              switch (s.Operation) {
                case 61: want = o + u; break;
                case 62: want = o - u; break;
                case 63: want = o * u / a; break;
                // Operation 64 divides by u and scales by the mean; where u is 0 it gives a · o,
                // which the all-zeros row reaches through the zeros of Second.
                case 64: want = u == 0 ? a * o : a * o / u; break;
                case 65: want = std::min(o, u); break;
                case 66: want = std::max(o, u); break;
                case 67: want = std::fabs(o - u); break;
                default: want = (o + u) / 2; break;
              }
            }
            // The tolerance is relative for magnitudes above 1 and absolute below, because the
            // filter works in float and the reference in double.
            ASSERT_NEAR(got[p]->Data[x + y * 9], want, 1e-4 * std::max(1.0, std::fabs(want)))
                << "plane " << p << " (" << x << ", " << y << ")";
          }
      }
    }
}

// Default settings (add, all operators neutral) must match ocAddImage bit for bit, on two
// documents made alike.
TEST_F(MergeTest, PlainAddEqualsAddImageBitForBit) {
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "mono");
    auto a = MakeDoc(11, 7, colour), b = MakeDoc(11, 7, colour);
    auto other = DocOf(11, 7, colour, Second);
    ASSERT_EQ(RunDual(*a, *other, MergeStep(TMergeSettings{})).Status, TFilterStatus::Done);
    ASSERT_EQ(RunDual(*b, *other, TIPFilter(ocAddImage)).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(a->Image()), Bits(b->Image()));
  }
}

TEST_F(MergeTest, MultiplyByAConstantImageLeavesTheImage) {
  auto doc = MakeDoc(8, 5, true);
  const std::vector<uint32_t> before = Bits(doc->Image());
  // With a constant second image the mean is 5, so o * u / a = o * 5 / 5 = o, and the bits must be
  // unchanged.
  auto five = DocOf(8, 5, false, [](int32_t, int32_t, int32_t) { return 5.0f; });
  TMergeSettings s;
  s.Operation = 63;
  ASSERT_EQ(RunDual(*doc, *five, MergeStep(s)).Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(doc->Image()), before);
}

// Only the first entry's operator and value are set, and the expected result is 0.25 · first + 2 ·
// second; at (0, 0) that is 0.25 · -3.5 + 2 · -2 = -4.875.
TEST_F(MergeTest, AnEntryWithoutItsThirdValueBlendsTheTwo) {
  auto doc = DocOf(6, 4, false, First);
  auto other = DocOf(6, 4, false, Second);
  TIPFilter step(ocMerge);
  step.SetParam(1, 0.25);
  step.SetParam(2, 2);
  ASSERT_EQ(RunDual(*doc, *other, step).Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_FLOAT_EQ(doc->Image().Value(x, y), 0.25f * First(x, y, 0) + 2 * Second(x, y, 0));
}

TEST_F(MergeTest, OperatorsAndOperationsOutsideTheirListsAreRefused) {
  // The refused settings are operator 0, operator 5, a non-integer operator of 2.5, and param 9
  // values of 9 and 0, that is, operations 69 and 60.
  for (const auto& [k, v] : std::vector<std::pair<int32_t, double>>{{1, 0}, {3, 5}, {7, 2.5}, {9, 9}, {9, 0}}) {
    SCOPED_TRACE(::testing::Message() << "p" << k << " = " << v);
    auto doc = MakeDoc(6, 4, false), other = MakeDoc(6, 4, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = MergeStep(TMergeSettings{});
    step.SetParam(k, v);
    EXPECT_EQ(RunDual(*doc, *other, step).Status, TFilterStatus::Failed);
    // A refused step must fail before it writes anything.
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

TEST_F(MergeTest, AMaskRestrictsTheMergeUnlessLeftOut) {
  const struct Row {
    const char* Name;
    // The second image is mono, so every colour plane adds Second's plane 0 where the merge
    // applies.
    double P10;  // 0 leaves the mask out; kUnsetParam keeps it
    bool WholeImage;
  } rows[] = {{"through the mask", kUnsetParam, false}, {"mask left out", 0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto doc = DocOf(8, 6, true, First);
    auto other = DocOf(8, 6, false, Second);
    TAMask& mask = *doc->Image().Mask;
    // Rows 0 to 2 get full weight and the rest weight 0; bounds are invalidated after the direct
    // weight writes.
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 8; ++x) mask.SetWeight(x, y, 65535);
    mask.InvalidateBounds();
    TIPFilter step = MergeStep(TMergeSettings{});
    step.SetParam(10, r.P10);
    ASSERT_EQ(RunDual(*doc, *other, step).Status, TFilterStatus::Done);
    const std::vector<TBWImage*> got = PlaneList(doc->Image());
    for (size_t p = 0; p < got.size(); ++p)
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) {
          const bool changed = y < 3 || r.WholeImage;
          const float want = First(x, y, int32_t(p)) + (changed ? Second(x, y, 0) : 0.0f);
          // Exact equality holds because each sum of a half-integer and a small integer is exact
          // in float.
          ASSERT_EQ(got[p]->Data[x + y * 8], want) << p << " (" << x << ", " << y << ")";
        }
  }
}

// ---------------------------------------------------------------------------- mosaic

TEST(Mosaic, WhichImageIsPlacedFirst) {
  // The rows show that for equal sizes the larger displacement between the points picks the axis,
  // with ties counting as vertical, and that for unequal sizes the larger image comes first.
  const struct Row {
    const char* Name;
    int32_t XW, XH;
    TMosaicPoint P;
    int32_t YW, YH;
    TMosaicPoint Q;
    bool FirstIsA;
  } rows[] = {
      {"same size, Q above P on the vertical axis", 100, 80, {50, 60}, 100, 80, {50, 10}, true},
      {"same size, Q below P", 100, 80, {50, 10}, 100, 80, {52, 60}, false},
      {"same size, horizontal: Q left of P", 100, 80, {70, 40}, 100, 80, {10, 42}, true},
      {"same size, horizontal: Q right of P", 100, 80, {10, 40}, 100, 80, {70, 42}, false},
      {"equal displacements count as vertical", 100, 80, {30, 30}, 100, 80, {10, 10}, true},
      {"second larger", 100, 80, {50, 60}, 120, 80, {50, 10}, false},
      {"first larger", 120, 80, {50, 10}, 100, 80, {50, 60}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(MosaicFirstIsA(r.XW, r.XH, r.P, r.YW, r.YH, r.Q), r.FirstIsA);
  }
}

TEST(Mosaic, LayoutMakesTheMarkedPointsCoincide) {
  // Equal sizes with equal points put both images at the origin in a target of their own size.
  TMosaicLayout l = MosaicLayout(40, 30, {10, 10}, 40, 30, {10, 10});
  EXPECT_EQ(l.A.X, 0);
  EXPECT_EQ(l.A.Y, 0);
  EXPECT_EQ(l.B.X, 0);
  EXPECT_EQ(l.B.Y, 0);
  EXPECT_EQ(l.Width, 40);
  EXPECT_EQ(l.Height, 30);
  l = MosaicLayout(40, 30, {5, 20}, 50, 20, {25, 2});
  // B's point (25, 2) must land on A's point (5, 20), which puts A at (20, 0) and B at (0, 18).
  EXPECT_EQ(l.A.X + 5, l.B.X + 25);
  EXPECT_EQ(l.A.Y + 20, l.B.Y + 2);
  EXPECT_EQ(l.Width, 60);   // A from 20 with 40 columns, B from 0 with 50
  EXPECT_EQ(l.Height, 38);  // A from 0, B from 18 with 20 rows
}

TEST(Mosaic, AdjustmentAndRamps) {
  // Zero for the first two arguments must give the identity: K of 1 and Add of 0.
  const TMosaicAdjust none = MosaicAdjustment(0, 0, 10, 50, 90);
  EXPECT_EQ(none.K, 1);
  EXPECT_EQ(none.Add, 0);
  const TMosaicAdjust a = MosaicAdjustment(75, 150, 10, 50, 90);
  EXPECT_DOUBLE_EQ(a.K, 1.5);
  EXPECT_DOUBLE_EQ(a.Add, 150 * 81.0 / 75 + (1 - 1.5) * 50);
  // The ramp values step by 1 / Border from 0 at each end; when both ramps overlap the lower value
  // is kept, so 5 samples with border 4 peak at 0.5.
  const struct Row {
    const char* Name;
    int32_t N, Border;
    bool Fade;
    std::vector<float> Want;
  } rows[] = {
      {"ramp of 3", 8, 3, true, {0, 1.0f / 3, 2.0f / 3, 1, 1, 2.0f / 3, 1.0f / 3, 0}},
      {"width 0: no ramp", 4, 0, true, {1, 1, 1, 1}},
      {"fade off", 4, 2, false, {1, 1, 1, 1}},
      {"ramps wider than half meet", 5, 4, true, {0, 0.25f, 0.5f, 0.25f, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(MosaicRamp(r.N, r.Border, r.Fade), r.Want);
  }
}

TEST(Mosaic, TwoShiftedCropsRebuildTheImage) {
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "mono");
    // Every sample is at least 1 - 3.5 + 10 = 7.5, so covered pixels can never be mistaken for the
    // 0 left in the uncovered corners.
    auto whole = DocOf(50, 40, colour, [](int32_t x, int32_t y, int32_t p) { return 1.0f + First(x, y, p) + 10; });
    // Left part: columns 0..29, rows 0..34; right part: columns 18..49, rows 6..39.
    TAImage left, right;
    left.SetSize(30, 35, colour);
    right.SetSize(32, 34, colour);
    whole->Image().ExtractTo(left, 0, 0, false);
    whole->Image().ExtractTo(right, 18, 6, false);
    // One star seen in both: (25, 20) of the whole.
    const TMosaicPoint pl{25, 20}, pr{25 - 18, 20 - 6};
    const bool leftFirst = MosaicFirstIsA(30, 35, pl, 32, 34, pr);
    const TAImage& a = leftFirst ? left : right;
    const TAImage& b = leftFirst ? right : left;
    // Either order must rebuild the full 50 × 40 frame, so the layout is called with the image
    // placed first as A.
    const TMosaicLayout l = leftFirst ? MosaicLayout(30, 35, pl, 32, 34, pr)
                                      : MosaicLayout(32, 34, pr, 30, 35, pl);
    ASSERT_EQ(l.Width, 50);
    ASSERT_EQ(l.Height, 40);
    TAImage target;
    target.SetSize(l.Width, l.Height, colour);
    TMosaicSettings s;
    s.BorderX = 4;
    s.BorderY = 3;
    ComposeMosaic(target, a, b, l, s);
    // Where both images lie, the fade mixes two equal values; elsewhere one of them alone.
    // The corners that neither covers stay 0.
    const std::vector<TBWImage*> got = PlaneList(target), want = PlaneList(whole->Image());
    for (size_t p = 0; p < got.size(); ++p)
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x) {
          const bool covered = (x < 30 && y < 35) || (x >= 18 && y >= 6);
          const float v = got[p]->Data[x + y * 50];
          // Where the crops overlap, the fade mixes two equal values, so only rounding separates
          // the result from the original.
          if (covered)
            ASSERT_NEAR(v, want[p]->Data[x + y * 50], 1e-4) << p << " (" << x << ", " << y << ")";
          else
            ASSERT_EQ(v, 0.0f) << p << " (" << x << ", " << y << ")";
        }
  }
}

TEST(Mosaic, FadeMixesAndNudgesStayInsideTheTarget) {
  TAImage a, b, target;
  a.SetSize(6, 4, false);
  b.SetSize(6, 4, false);
  a.Fill(100);
  b.Fill(20);
  b.MainPlane->Data[0] = 0;  // a zero of B is a value like any other
  // B's point (3, 0) is placed on A's (0, 0), so B starts 3 columns left of A and the target is 6
  // + 3 = 9 columns wide.
  const TMosaicLayout l = MosaicLayout(6, 4, {0, 0}, 6, 4, {3, 0});  // B 3 columns left of A
  ASSERT_EQ(l.Width, 9);
  target.SetSize(l.Width, l.Height, false);
  TMosaicSettings s;
  s.BorderX = 2;
  s.BorderY = 0;
  ComposeMosaic(target, a, b, l, s);
  // Row 1 of B: ramp 0, 0.5, 1, 1, 0.5, 0 over its columns 0..5 at target columns 0..5;
  // A lies under target columns 3..8.
  const std::vector<float> row1 = {20, 20, 20, 20, 60, 100, 100, 100, 100};
  for (int32_t x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(target.Value(x, 1), row1[size_t(x)]) << x;
  EXPECT_EQ(target.Value(0, 0), 0.0f);

  // Nudges far beyond the target write nothing of B, and nothing outside it.
  for (const auto& [dx, dy] : std::vector<std::pair<int32_t, int32_t>>{
           {1000, 0}, {-1000, 0}, {0, 99999}, {0, -99999}, {2147483000, -2147483000}}) {
    SCOPED_TRACE(::testing::Message() << dx << ", " << dy);
    s.DX = dx;
    s.DY = dy;
    ComposeMosaic(target, a, b, l, s);
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(target.Value(x, 2), x < 3 ? 0.0f : 100.0f) << x;
  }
  // A nudge of one column: B moves with it, cut at the target's edge.
  s.DX = -1;
  s.DY = 0;
  // With the fade off, B's samples replace A's where they overlap, so B, shifted to columns -1 to
  // 4 and cut at column 0, gives 20 up to column 4.
  s.Fade = false;
  ComposeMosaic(target, a, b, l, s);
  for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(target.Value(x, 2), x < 5 ? 20.0f : 100.0f) << x;
}

}  // namespace
}  // namespace orlu
