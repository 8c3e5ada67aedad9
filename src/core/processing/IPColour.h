// Colour steps: saturation, hue and saturation, attenuation of one colour, colour balance,
// colour fringe reduction, white balance and per-channel tone curves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "visu/ImaVisu.h"

namespace orlu {

class TAImage;
class TBWImage;
class TFilterRegistry;

// ---------------------------------------------------------------------------- white balance

// Gain and bias methods, numbered as the step's p1 and p5 store them.
enum : int32_t {
  kWbAverage = 1, kWbAdaptive, kWbHistogram, kWbWhitePoint, kWbNone, kWbUser,
};
enum : int32_t {
  kBiasRgb = 1, kBiasSky, kBiasAverage, kBiasMinimum, kBiasNone, kBiasUser,
};
// The captions of the two method lists, in method order (untranslated).
extern const std::array<const char*, 6> kWhiteBalanceGainNames;
extern const std::array<const char*, 6> kWhiteBalanceBiasNames;

// Gains and biases in the order red, green, blue.
struct TWhiteBalance {
  std::array<double, 3> Gain{1, 1, 1};
  std::array<double, 3> Bias{0, 0, 0};
};

// The gains and biases that the methods measure on a colour image (a monochrome one gives
// gains 1 and biases 0). User-defined methods take userGains / userBiases. Computed gains are
// rounded to 3 decimals; biases of integer images to whole numbers. Methods outside 1..6
// throw EOrluError.
TWhiteBalance MeasureWhiteBalance(const TAImage& image, int32_t gainMethod, int32_t biasMethod,
                                  const std::array<double, 3>& userGains,
                                  const std::array<double, 3>& userBiases);

// The black point of a plane: from 30000 sorted samples s (n of them), 0 when n < 5, else
// max(s[0.003n], s[0.2n] − 0.95·(s[0.5n] − s[0.2n])).
double BlackPoint(const TBWImage& plane);

// The increment of the window's bias fields for the largest |bias| shown: 10 from 2000,
// 5 from 1000, 2 from 500, else 1.
double BiasFieldStep(double largestAbsBias);

// ---------------------------------------------------------------------------- colour curves

// The three curves of a "Color curves" text: red, green, blue, 24 digits each. The unset text
// "<void>" gives three default curves. False (curves undefined) for any other text that is
// not 72 digits.
bool CurvesFromText(std::string_view text, std::array<TTransferCurve, 3>& curves);
std::string CurvesToText(const std::array<TTransferCurve, 3>& curves);

// The table of one curve for data 0..n: 4097 entries, the user-curve levels scaled from
// 0..255 to 0..n, the last repeated.
std::array<float, 4097> CurveTable(const TTransferCurve& curve, double n);

// v through a curve table over the range low..high (low ≠ high): linear interpolation between
// the two entries around (v − low)·4095/(high − low), held in 0..4095 (NaN takes entry 0).
float ApplyCurveTable(const std::array<float, 4097>& table, double low, double high, float v);

// The data maximum that scales the curves: the largest sample of every plane (corrupt samples
// counting as 0), at least 1.
double CurvesScale(const TAImage& image);

// ---------------------------------------------------------------------------- registration

// Codes and parameters:
//  92 "Saturation" (p1 amount %, p2 highlight and p3 shadow protection %);
//  77 "Attenuate one color" (p1 strength, p2 mix, p3 level, p4 width %, p5 mode 1..6);
//  99 "Color balance" (p1..p3 offsets, p4..p6 contrasts of red, green, blue, %);
//  23 "Reduce color fringes" (p1 odd size 3..99; fails on a monochrome image);
//  51 "White balance" (p1 gain method, p2..p4 gains, p5 bias method, p6..p8 biases);
//  93 "Hue and Saturation" (p1 hue shift °, p2 saturation %, p3..p4 protected green range,
//  p5 >= 0.5 protects);
//  103 "Color curves" (text: three curves; p1..p6 low and high of red, green, blue).
void RegisterColourOperations(TFilterRegistry& registry);

}  // namespace orlu
