// Local contrast steps: the hyperbolic stretch "DDP", contour lines ("Isophotes") and local
// histogram equalization.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orlu {

class TBWImage;
class TFilterRegistry;
struct TPixelRect;

// ---------------------------------------------------------------------------- DDP

// The black and white points of one plane for white point p2 and background p3 (percent).
struct TDdpLevels {
  double Black = 0;
  double White = 1;
};
TDdpLevels DdpPlaneLevels(const TBWImage& plane, double whitePoint, double background);

// The gamma term a = (g + 3g²)/8 held in 0.001..0.999, g = 1 − gamma/100 (80 gives 0.04).
double DdpGammaTerm(double gamma);

// The window's Sigma slider: position 0..500 to sigma 0.6..80 on an exponential scale, and
// back (the nearest position, held in 0..500).
double DdpSigmaFromSlider(int32_t position);
int32_t DdpSliderFromSigma(double sigma);
// The increment of the sigma field: 0.1 below 10, else 1.
double DdpSigmaStep(double sigma);

// The window's "Default values": p1..p7 as gamma 80, white point 30, background 20,
// saturation 0, white balance 0, high pass off (sigma and strength 0).
std::vector<double> DdpDefaultParams();

// ---------------------------------------------------------------------------- isophotes

// The rounded value that "Calculate" shows: unchanged when |x| < 5 or |x| > 1e9; else rounded
// to ever fewer significant digits while the result stays within 30 % of |x| (1234 gives
// 1000, 1600 gives 2000).
double IsophoteNice(double x);
// The member of 1, 2, 5, 10, 20, 50, … (48 members) nearest to x, the first on ties; x below
// 1 stays as it is, except that a step of 0 or less (or not a number) becomes 1 so that the
// proposal is always usable.
double IsophoteStepFor(double x);

struct TIsophoteLevels {
  double Min = 0;
  double Max = 65535;
  double Step = 100;
};
// "Calculate" from the 0.2 and 0.98 quantiles of the main plane.
TIsophoteLevels IsophoteCalculate(double q20, double q98);
TIsophoteLevels IsophoteCalculate(const TBWImage& main);
// The proposal for an image whose data lie within 0..255.
inline constexpr TIsophoteLevels kIsophoteByteLevels{40, 200, 80};

// The "Area ..." preview of the window on one plane: samples with min <= v <= max are kept
// (max when monochrome, else their value), the others become 0; count and sum of the kept
// source samples. dst takes src's size.
struct TIsophoteArea {
  int64_t Pixels = 0;
  double Sum = 0;
};
TIsophoteArea IsophoteAreaPlane(TBWImage& dst, const TBWImage& src, double min, double max,
                                bool monochrome);

// ---------------------------------------------------------------------------- equalization

// One sample position of the equalization's neighbourhood and how often the pattern holds it.
struct TLheOffset {
  int32_t Dx = 0;
  int32_t Dy = 0;
  int32_t Count = 1;
};
// The neighbourhood of radius r (raised to at least 7): the fixed table of 1024 byte pairs
// scaled into the square of half-size r, each offset equal to one of the 50 kept just before
// it dropped; equal offsets are then merged with their count, ordered by Dy, then Dx.
std::vector<TLheOffset> LheOffsets(int32_t radius);

// The values of one equalization: the view range [Low, High] (High − Low >= 1e-5), the radius,
// strength and opacity in percent (both > 0), and the quick variant, which evaluates the
// neighbourhoods on a grid of nodes every max(8, reach) pixels (reach: the largest offset of
// the pattern) and interpolates between them.
struct TLheSettings {
  double Low = 0, High = 65535;
  int32_t Radius = 50;
  double Strength = 50, Opacity = 100;
  bool Quick = false;
};
// Equalizes the rows Bottom..Top, columns Left..Right of src into dst (same size, distinct
// planes; other samples of dst are not touched). rowDone(y) is called (any worker thread)
// after each finished row; false stops the run, and the function returns false. Throws
// "Out of memory".
bool LocalEqualizePlane(TBWImage& dst, const TBWImage& src, const TLheSettings& settings,
                        const TPixelRect& rect, const std::function<bool(int32_t row)>& rowDone = {});

// Codes and parameters:
//  52 "DDP" (p1 gamma, p2 white point, p3 background, p4 saturation, p5 white balance, all %;
//  p6 high-pass sigma and p7 its strength %, 0 without high pass);
//  57 "Isophotes" (p1 min, p2 max, p3 step > 0, p4 monochrome 1 or 0);
//  107 "Local histogram equalization" (p1 radius, p2 strength %, p3 opacity %, p4 quick 1 or 0).
void RegisterContrastOperations(TFilterRegistry& registry);

}  // namespace orlu
