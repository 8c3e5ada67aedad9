// Pixel arithmetic steps: an image with a constant, and an image with a second image.
#pragma once

#include <cstdint>

namespace orlu {

class TBWImage;
class TFilterRegistry;

// The factor by which a dark frame is scaled before it is subtracted: in a grid of cells
// (a = W div 30, b = H div 30, each 3..9999) the brightest dark pixel of each cell is
// measured against its 8 neighbours in the dark (D, limited to 0.001..1e12) and in the
// image (I); k is the median of the ratios I/D within 0.01..100 (at most 900), rounded
// to 4 decimals. Planes of different sizes, images under 20 pixels either way, or no ratio
// kept give k = 1 with Measured false.
struct TDarkCoefficient {
  double K = 1;
  int32_t Ratios = 0;
  bool Measured = false;
};
TDarkCoefficient OptimalDarkCoefficient(const TBWImage& image, const TBWImage& dark);

// 0..5 constant steps, 49/50 clamps (row by row, masked by the framework), 61..68 the
// two-image steps with the second image chosen by title, the normalizations 70, 87, 88
// and the scaled dark frame 72.
void RegisterCalcOperations(TFilterRegistry& registry);

}  // namespace orlu
