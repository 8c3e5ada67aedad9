/*
 * Checks the histogram model, its grid, bar and readout helpers, the stretch-range steps and the
 * image statistics against values worked out by hand. MakeImage builds small synthetic images.
 * Each test then sets by hand the image fields the code reads: IsFloat, DataMax, the Visu bounds,
 * BackgroundLevel and the mask. The THistoModel tests reuse one model across calls, so each
 * expectation depends on the axis state left by the calls before it. The checks are exact, so a
 * changed rounding rule or constant in the code under test shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/OrluMath.h"
#include "image/ImaColor.h"
#include "stats/HistoStats.h"
#include "visu/ImaVisu.h"

using namespace orlu;

namespace {

// A w × h monochrome (or colour) image whose main plane holds f(x, y).
template <class F>
std::unique_ptr<TAImage> MakeImage(int32_t w, int32_t h, bool colour, F f) {
  // The image is sized before any pixel is written. Only MainPlane is filled from f, so a colour
  // image's red and blue planes must be set by the caller if a test depends on them.
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, colour);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img->MainPlane->SetPixel(x, y, f(x, y));
  return img;
}

}  // namespace

TEST(HistoAxis, InitialAxisAndAttachRules) {
  THistoModel m;
  EXPECT_EQ(m.AxisStart, -0.5);
  EXPECT_EQ(m.AxisSpan, 256.5);
  // Pixels hold x/8, so each row runs 0..0.875. DataMax is set to that maximum by hand rather than
  // read back from the image.
  auto img = MakeImage(8, 8, false, [](int32_t x, int32_t) { return float(x) / 8; });
  img->IsFloat = 1;
  img->Visu.Low = 0;
  img->Visu.High = 1;
  img->DataMax = 7.0f / 8;
  ASSERT_TRUE(m.AttachAxisNeeded(*img, false));  // initial values
  m.RecomputeAxis(*img);
  // 2·High = 2 exceeds the data maximum 0.875: the maximum wins.
  EXPECT_DOUBLE_EQ(m.AxisSpan, 0.875);
  EXPECT_DOUBLE_EQ(m.AxisStart, 0.0);  // 0 − span/8 limited at 0
  // Now 2·High = 2 is the smaller of the two, so the span becomes 2. For a float image the span
  // follows the lesser of twice the view's top and the data maximum.
  img->DataMax = 5;
  m.RecomputeAxis(*img);
  EXPECT_DOUBLE_EQ(m.AxisSpan, 2.0);
  // An integer image whose view is 0..10: 2·High = 20 < 255 raises the span to 255 (max 300).
  img->IsFloat = 0;
  img->DataMax = 300;
  img->Visu.High = 10;
  m.RecomputeAxis(*img);
  EXPECT_DOUBLE_EQ(m.AxisSpan, 255.0);
}

TEST(HistoAxis, AllZeroImageGivesAUsableSpanAndFiniteGrid) {
  THistoModel m;
  // Every value and both view bounds are zero. The test asks only for a positive span and a
  // bounded grid, not an exact value.
  auto img = MakeImage(4, 4, false, [](int32_t, int32_t) { return 0.0f; });
  img->IsFloat = 1;
  img->DataMax = 0;
  img->Visu.Low = 0;
  img->Visu.High = 0;
  m.RecomputeAxis(*img);
  EXPECT_GT(m.AxisSpan, 0.0);
  EXPECT_LE(GridLines(m.AxisStart, m.AxisSpan, 200).size(), 64u);
  // Degenerate axes draw no grid and do not loop.
  EXPECT_TRUE(GridLines(0, 0, 200).empty());
  EXPECT_TRUE(GridLines(0, std::nan(""), 200).empty());
  // At 1e20 a double cannot resolve a step of 1 or less, so stepping from the start would not
  // advance. Only a bounded line count is required.
  EXPECT_LE(GridLines(1e20, 1, 200).size(), 64u);
}

TEST(HistoAxis, GridStepLabelsAndColumns) {
  struct Row {
    double x, step;
  };
  // Each expected step is 1, 2 or 5 times a power of ten. The pairs 2.2/2 and 4.5/4.6 pin where
  // the choice switches. 42.75 is 256.5/6, the input used by the GridLines case below.
  for (const Row& r : std::vector<Row>{{1, 1}, {2, 1}, {2.2, 2}, {4.5, 2}, {4.6, 5}, {10, 10}, {0.3, 0.2},
                                       {300, 200}, {42.75, 20}})
    EXPECT_DOUBLE_EQ(GridStep(r.x), r.step) << r.x;
  EXPECT_EQ(GridStep(0), 0);
  EXPECT_EQ(GridLabel(0), "0");
  EXPECT_EQ(GridLabel(0.5), "0.5");
  EXPECT_EQ(GridLabel(250), "250");
  // Labels of a thousand or more lose three digits, and those of a million or more lose six, with
  // no suffix added.
  EXPECT_EQ(GridLabel(65000), "65");
  EXPECT_EQ(GridLabel(2500000), "2.5");
  // Axis −0.5 .. 256 on a 259-wide panel: step N(42.75) = 20; 0 lands on column 1.
  const auto lines = GridLines(-0.5, 256.5, 259);
  // The 13 lines are the multiples of 20 from 0 through 240, all inside −0.5..256.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0].Column, 1);  // Round(0.5·258/256.5) = Round(0.503)
  EXPECT_EQ(lines[1].Column, 21);  // Round(20.5·258/256.5) = Round(20.62)
  EXPECT_EQ(lines[12].Label, "240");
}

TEST(HistoAxis, ColumnMappingSlidersAndButtons) {
  THistoModel m;
  m.AxisStart = 100;
  m.AxisSpan = 1000;
  // On a 202-column panel, column 1 maps to the axis start and column 201 to start + span. That
  // leaves 200 usable columns beginning at column 1.
  EXPECT_DOUBLE_EQ(m.ColumnValue(1, 202), 100);
  EXPECT_DOUBLE_EQ(m.ColumnValue(201, 202), 1100);
  // Slider positions run linearly over 0..20000 across the axis: (600 − 100)/1000·20000 = 10000.
  // Values off the axis clamp to the ends.
  EXPECT_EQ(m.SliderPosition(600), 10000);
  EXPECT_EQ(m.SliderPosition(-5), 0);
  EXPECT_EQ(m.SliderPosition(5000), 20000);
  // This is the inverse mapping: 100 + 5000/20000·1000 = 350.
  EXPECT_DOUBLE_EQ(m.SliderValue(5000), 350);
  // BIT halving below 1 stays at 1 and the label reads "  0..1".
  m.AxisSpan = 1.5;
  // Two halvings are made so that the second one starts at the floor of 1 and must stay there.
  m.BitStep(true, 0.0);
  m.BitStep(true, 0.0);
  EXPECT_EQ(m.AxisSpan, 1.0);
  EXPECT_EQ(BitLabel(m.AxisSpan), "  0..1");
  EXPECT_EQ(BitLabel(256), " 8 BIT");
  EXPECT_EQ(BitLabel(65536), "16 BIT");
  // Zoom by dragging up the full panel height multiplies the span by e^4.
  m.Zoom(0, 100, 139, 139);
  EXPECT_NEAR(m.AxisSpan, 100 * std::exp(4.0), 1e-9);
  // The value at one eighth of the panel stays fixed. It is 100/8 before the zoom, and start +
  // span/8 still equals it afterwards.
  EXPECT_NEAR(m.AxisStart + m.AxisSpan / 8, 100.0 / 8, 1e-9);
  // A drag far past the panel clamps the span at 3e14 instead of letting it grow with the
  // exponential of the drag.
  m.Zoom(0, 100, 100000, 10);
  EXPECT_EQ(m.AxisSpan, 3e14);
  m.Pan(10, 100, 50, 200);
  // The model's current span of 3e14 does not enter the expected start.
  EXPECT_DOUBLE_EQ(m.AxisStart, 10 - 0.25 * 100);  // the span saved at the press
  const TRange lum = LuminanceStep(0, 150, 200, true);  // g = 1 + 1
  // The range moves up by g = 2 and keeps its width of 150.
  EXPECT_DOUBLE_EQ(lum.Low, 2);
  EXPECT_DOUBLE_EQ(lum.High, 152);
  const TRange cnt = ContrastStep(100, 200, false);  // half-width 50 → 49
  // The range narrows symmetrically about its centre of 150.
  EXPECT_DOUBLE_EQ(cnt.Low, 101);
  EXPECT_DOUBLE_EQ(cnt.High, 199);
  EXPECT_EQ(TransferStep(20, 0, true), 20);
  EXPECT_EQ(TransferStep(-20, 0, false), -20);
  EXPECT_EQ(TransferStep(1002, -3, true), -2);
  EXPECT_EQ(ChooseSpecialType(1002, 1002, 5), 5);
  EXPECT_EQ(ChooseSpecialType(0, 1000, 0), 1000);
}

TEST(HistoBars, HeightsFollowTheLogScale) {
  // 4 million pixels: s = 0.25; 3 counts → Round(1.75) = 2 and ln 2 < 1.5: base only.
  EXPECT_EQ(BarHeight(3, 4000000, 139), 0);
  // Each row works the same scaled-count and log steps as the comment above, with a different
  // count.
  EXPECT_EQ(BarHeight(14, 4000000, 139), 0);  // Round(4.5) = 4, ln 4 < 1.5
  EXPECT_EQ(BarHeight(15, 4000000, 139), 1);  // Round(4.75) = 5: Trunc(0.109·138/10.31)
  EXPECT_EQ(BarHeight(1000000, 1000000, 101), Trunc((std::log(29999.0) - 1.5) * 100 / std::log(30000.0)));
  EXPECT_EQ(ColourLevel(0, 0), 180);
  // The colour level runs linearly from 180 at zero to 240 at the maximum, so half way gives 210.
  EXPECT_EQ(ColourLevel(10, 10), 240);
  EXPECT_EQ(ColourLevel(5, 10), 210);
  EXPECT_EQ(CurveRow(0, 100), 98);
  EXPECT_EQ(CurveRow(255, 100), Round(98 - 2 * 255 * (97.0 / 510)));
  EXPECT_EQ(ReadoutLabel("ADU", "1234567"), "ADU = 1234567");
  // The label shortens as the value grows. A 7-digit value keeps " = ", a 9-digit value drops it
  // to one space, and a 10-digit value drops the name as well.
  EXPECT_EQ(ReadoutLabel("ADU", "123456789"), "ADU 123456789");
  EXPECT_EQ(ReadoutLabel("ADU", "1234567890"), "1234567890");
  // A half does not round up here: 2.5 gives 2, while −3.6 rounds to −4.
  EXPECT_EQ(ReadoutValue(2.5), "2");
  EXPECT_EQ(ReadoutValue(-3.6), "-4");
}

TEST(HistoCount, CountsEachPlaneOverTheAxis) {
  // The main plane holds x, so each of the 10 columns feeds one bin with 10 pixels. Red and blue
  // are refilled with constants.
  auto img = MakeImage(10, 10, true, [](int32_t x, int32_t) { return float(x); });
  img->IsFloat = 1;
  img->RedPlane->Fill(3);
  img->BluePlane->Fill(100);  // outside the axis: piles at the last bin
  THistoModel m;
  m.AxisStart = 0;
  m.AxisSpan = 9;
  // Two of the 12 columns carry no bin, matching the 200-of-202 layout seen in ColumnValue.
  m.Count(*img, 12);  // 10 bins over 0..9
  EXPECT_EQ(m.BinCount, 10);
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(m.MainBins[size_t(k)], 10) << k;
  EXPECT_EQ(m.RedBins[3], 100);
  EXPECT_EQ(m.BlueBins[9], 100);
  // CountAt averages the three planes' bins with integer division: (10 + 100 + 0)/3 = 36.
  EXPECT_EQ(m.CountAt(3), (10 + 100 + 0) / 3);
  // An index outside the bins reads as 0 rather than failing.
  EXPECT_EQ(m.CountAt(-5), 0);
  m.Count(*img, 100000);
  EXPECT_EQ(m.BinCount, kMaxBins);
}

TEST(HistoStretch, RangeArrowsFollowTwoPowersMinusOne) {
  double n = 255;
  const double up[] = {1023, 4095, 16383, 65535, 262143};
  for (double want : up) {
    // Each upward step multiplies by 4 and lands on 2^n − 1: 255·4 = 1020 becomes 1023.
    n = StretchRangeStep(n, true);
    EXPECT_EQ(n, want);
  }
  EXPECT_EQ(StretchRangeStep(65535, false), 16383);
  EXPECT_EQ(StretchRangeStep(1024, false), 255);  // 1023 first
  EXPECT_EQ(StretchRangeStep(64, true), 255);      // 256 becomes 255
  EXPECT_EQ(StretchRangeStep(63, true), 255);      // 252 becomes 255
  EXPECT_EQ(StretchRangeStep(4194304, true), 16777215);  // 16777216
  // 400 is not near a power of two, so the plain product is kept.
  EXPECT_EQ(StretchRangeStep(100, true), 400);
  TStretchSteps steps;
  // The step list accepts 20 entries and refuses any further Add.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(steps.Add({}));
  EXPECT_FALSE(steps.Add({}));  // the 21st is refused
  EXPECT_EQ(steps.Count(), 20);
}

TEST(Statistics, WholeMonochromeImage) {
  // Pixels hold x + 3y, so row 0 is 0,1,2 and row 1 is 3,4,5. Then (2,1) becomes 0.
  auto img = MakeImage(3, 2, false, [](int32_t x, int32_t y) { return float(x + 3 * y); });
  img->MainPlane->SetPixel(2, 1, 0);  // a second minimum: the first one counts
  img->BackgroundLevel = 7;
  const TImageStatistics s = ComputeStatistics(*img, false, {});
  EXPECT_EQ(s.PixelCount, 6);
  EXPECT_DOUBLE_EQ(s.Sum, 0 + 1 + 2 + 3 + 4 + 0);
  // The expected deviation is the population form, dividing by 6 and not by 5.
  const double mean = 10.0 / 6, var = (0 + 1 + 4 + 9 + 16 + 0) / 6.0 - mean * mean;
  EXPECT_NEAR(s.StdDev, std::sqrt(var), 1e-12);
  EXPECT_EQ(s.MinValue, 0);
  EXPECT_EQ(s.MinX, 0);
  EXPECT_EQ(s.MinY, 0);
  EXPECT_EQ(s.MaxValue, 4);
  // The maximum, 4, sits at x = 1 in row 1.
  EXPECT_EQ(s.MaxX, 1);
  EXPECT_EQ(s.MaxY, 1);
  EXPECT_EQ(s.Background, 7);
  const auto lines = StatisticsLines(*img, s, "/data", 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].Label, "Path");
  EXPECT_EQ(lines[1].Value, "3 x 2");
  // Hidden groups: path, pixels, range, average.
  const auto few = StatisticsLines(*img, s, "/data", 15);
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few[0].Label, "Size");
  EXPECT_EQ(few[1].Label, "Background");
  EXPECT_EQ(few[2].Label, "Std.deviation");
}

TEST(Statistics, ConstantDataHaveZeroDeviation) {
  // Computing the variance as the mean of squares minus the squared mean can come out slightly
  // negative for repeated 0.1f. The test demands an exact zero and no NaN.
  auto img = MakeImage(97, 31, false, [](int32_t, int32_t) { return 0.1f; });
  const TImageStatistics s = ComputeStatistics(*img, false, {});
  EXPECT_EQ(s.StdDev, 0.0);
  EXPECT_FALSE(std::isnan(s.StdDev));
}

TEST(Statistics, ColourRangeOverPlanesMinMaxOverLuminance) {
  // The main plane is 0,10, red is −50,0 and blue is 0,500. RangeMin and RangeMax span every
  // plane.
  auto img = MakeImage(2, 1, true, [](int32_t x, int32_t) { return float(10 * x); });
  img->RedPlane->SetPixel(0, 0, -50);
  img->RedPlane->SetPixel(1, 0, 0);
  img->BluePlane->SetPixel(0, 0, 0);
  img->BluePlane->SetPixel(1, 0, 500);
  const TImageStatistics s = ComputeStatistics(*img, false, {});
  EXPECT_EQ(s.RangeMin, -50);
  EXPECT_EQ(s.RangeMax, 500);
  EXPECT_NEAR(s.MinValue, 0.30 * -50, 1e-4);
  // Min and Max use the luminance 0.30·R + 0.59·G + 0.11·B. That gives −15 for pixel 0 and 5.9 +
  // 55 = 60.9 for pixel 1.
  EXPECT_NEAR(s.MaxValue, 0.59 * 10 + 0.11 * 500, 1e-4);
  const auto lines = StatisticsLines(*img, s, "", 0);
  bool lum = false;
  for (const auto& l : lines) lum |= l.Label == "Min (Lum)";
  EXPECT_TRUE(lum);
}

TEST(Statistics, RectangleRegionAndItsMedian) {
  auto img = MakeImage(10, 10, false, [](int32_t x, int32_t y) { return float(x + 10 * y); });
  // Rectangle given with its corners swapped and partly outside: ordered and clipped.
  const TImageStatistics s = ComputeStatistics(*img, true, TPixelRect{9, 2, 7, 50});
  EXPECT_EQ(s.Region, (TPixelRect{7, 2, 9, 9}));
  // After clipping the region is 3 columns (7..9) by 8 rows (2..9).
  EXPECT_EQ(s.PixelCount, 3 * 8);
  EXPECT_EQ(StatisticsCaptionSuffix(s), " (Rectangle)");
  // 3 pixels: k = 2, the lower of the first two values.
  EXPECT_EQ(RegionMedian(*img, TPixelRect{4, 0, 6, 0}, false), 4.0f);
  // A one-pixel region gives 0, not the pixel's value of 4.
  EXPECT_EQ(RegionMedian(*img, TPixelRect{4, 0, 4, 0}, false), 0.0f);
  // Six values 5..0 reversed order: sorted 0..5, lower median element 2.
  auto rev = MakeImage(6, 1, false, [](int32_t x, int32_t) { return float(5 - x); });
  EXPECT_EQ(RegionMedian(*rev, TPixelRect{0, 0, 5, 0}, false), 2.0f);
}

TEST(Statistics, MaskRegionUsesOnlyMaskedSamples) {
  // 200 × 100: the mask covers every other column of the left half (5000 pixels of a
  // 10000-pixel bounding box). Masked pixels hold 1, the others 1000.
  auto img = MakeImage(200, 100, false, [](int32_t x, int32_t) { return x < 100 && x % 2 == 0 ? 1.0f : 1000.0f; });
  img->Mask->SetSize(200, 100);
  img->Mask->Allocate();
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; x += 2) img->Mask->SetWeight(x, y, 65535);
  // The bounds are computed after the weights are written. ComputeStatistics is called only once
  // they are set.
  img->Mask->ComputeBounds();
  const TImageStatistics s = ComputeStatistics(*img, false, {});
  EXPECT_TRUE(s.Masked);
  EXPECT_EQ(s.PixelCount, 5000);
  EXPECT_DOUBLE_EQ(s.Sum, 5000);
  EXPECT_EQ(s.Background, 1.0f);
  EXPECT_EQ(s.StdDev, 0.0);
  // The first line shows the masked share of the whole 200 × 100 image: 5000/20000.
  EXPECT_EQ(StatisticsLines(*img, s, "", 0)[0].Value, "25.00%");
  // An all-zero mask: an empty region, PixelCount 1 and zero sums.
  img->Mask->Fill(0);
  img->Mask->ComputeBounds();
  const TImageStatistics e = ComputeStatistics(*img, false, {});
  EXPECT_EQ(e.PixelCount, 1);
  EXPECT_EQ(e.Sum, 0);
  EXPECT_EQ(e.Background, 0);
}

TEST(HistogramText, CountsRoundedValuesInRange) {
  auto img = MakeImage(3, 1, false, [](int32_t x, int32_t) { return x == 0 ? -3.0f : (x == 1 ? 0.4f : 2.5f); });
  // −3 lies outside the counted range and is dropped. 0.4 rounds to 0 and 2.5 rounds to 2. Each
  // line ends in CRLF.
  EXPECT_EQ(HistogramText(*img->MainPlane), "ADU - Count\r\n0 1\r\n2 1\r\n");
}

TEST(HistoBars, DisplayLevelThroughTheTables) {
  TImageVisu v;
  // The view runs from 100 to 355, which is 255 wide.
  v.SetLinear(100, 355);
  EXPECT_EQ(DisplayLevel(v, 50), 0);
  EXPECT_EQ(DisplayLevel(v, 100), 0);
  EXPECT_EQ(DisplayLevel(v, 400), 255);
  // Linear: table index Round(127.5·4095/255) = 2048 holds level 2048 div 16 = 128.
  EXPECT_EQ(DisplayLevel(v, 227.5), 128);
  // A NaN sample maps to level 0, the same as a value below the view.
  EXPECT_EQ(DisplayLevel(v, std::nan("")), 0);
}
