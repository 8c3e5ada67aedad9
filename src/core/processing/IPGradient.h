// Edges, gradients and background gradients: the Sobel, Prewitt, Freeman and Kirsch edge
// detectors, the shifted-difference gradient and the Laplacian, the removal of sky gradients
// (adaptive median model, fitted linear and radial models) and the comet filters (radial
// normalizations and the rotational gradient of Larson and Sekanina).
#pragma once

#include <cstdint>
#include <vector>

#include "processing/IPGauss.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;

// Sky level of the window of (Width div 5) × (Height div 5) pixels centred on (cx, cy): the
// mean of the values between the 30 % and 40 % positions of 4999 sorted samples at positions
// from the statistics generator seeded with a fixed value (reads outside mirrored).
double WindowLevel(const TBWImage& p, int32_t cx, int32_t cy);

// The plane z = C·x + D·y + G fitted to the window levels near the four corners.
struct TLinearGradient {
  double C = 0, D = 0, G = 0;
};
TLinearGradient LinearGradientModel(const TBWImage& p);

// The radial model level = B − A·ρ, ρ the cube of the distance from the plane's centre.
struct TVignetting {
  double A = 0, B = 0;
};
TVignetting VignettingModel(const TBWImage& p);

// One offset of the adaptive background's sampling pattern.
struct TGridOffset {
  int32_t X = 0, Y = 0;
};
// The rotated grid of row `row` for radius r, sorted by row offset.
std::vector<TGridOffset> AdaptivePattern(int32_t r, int32_t row);
// The sampling radius of the adaptive background for low pass p (%) on a w × h plane.
int32_t AdaptiveRadius(int32_t w, int32_t h, double lowPass);

// The median model before its blur: every pixel the median of src on the rotated grid of
// its row (k = −1, 0, +1 rows from pixel to pixel), reads beyond the edges extrapolated by
// point reflection, samples under mask weights above 32000 avoided (mask nullptr: none).
bool AdaptiveMedians(TBWImage& model, const TBWImage& src, int32_t r, const uint16_t* mask,
                     const TEngineProceed& proceed = {});
// The adaptive background model of src (w, h at least 16) into model (which takes src's
// size): rotated-grid medians with reads beyond the edges extrapolated by point reflection,
// samples under mask weights above 32000 avoided (mask nullptr: none), then a Gaussian blur
// at sigma r/30 + 0.5. False when proceed stopped it. Throws "Out of memory".
bool AdaptiveBackground(TBWImage& model, const TBWImage& src, int32_t r, const uint16_t* mask,
                        const TEngineProceed& proceed = {});

// Codes and parameters:
//  34 "Sobel", 35 "Prewitt", 36 "Freeman", 37 "Kirsch" (p1 width 1..50);
//  38, 39 "Remove gradient adaptive div./sub." (p1 low pass %); 40, 41, 42 "Remove gradient
//  vignetting/linear/lin. + vig."; 48 "Gradient" (p1 low-pass sigma, p2 radius, p3 angle in
//  degrees, p4 > 0.5 Laplacian); 98 "Comet" (p1 radius, p2 method 1..6, p3 exponent, p4 smooth
//  edge, p5 and p6 centre); 97 "Larson-Sekanina" (p1 radial shift, p2 angle in degrees, p3 and
//  p4 centre).
void RegisterGradientOperations(TFilterRegistry& registry);

}  // namespace orlu
