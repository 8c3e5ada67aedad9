// Smoothing and sharpening steps: "Gauss", "Unsharp mask", the square and circular
// averages, and (through the tiled Fourier convolution) high pass, low pass and their
// multiscale forms.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/IPGauss.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;

// The weights of the averages: n × n (n odd), row-major; all ones for the square; for the
// circle 1 within n div 2 of the centre, falling linearly to 0 one pixel further out.
std::vector<double> AverageKernel(int32_t n, bool circle);

// Codes and parameters:
//  18 "Gauss" (p1 sigma, p2 opacity %); 54 "Unsharp mask" (p1 sigma, p2 coefficient,
//  p3 adaptive fraction); 28, 29 averages (p1 odd size 3..99).
void RegisterConvolveOperations(TFilterRegistry& registry);

}  // namespace orlu
