// Smoothing and sharpening steps: "Gauss", "Unsharp mask", the square and circular
// averages, and (through the tiled Fourier convolution) high pass, low pass and their
// multiscale forms.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plane/ImaMask.h"
#include "processing/IPGauss.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;

// The weights of the averages: n × n (n odd), row-major; all ones for the square; for the
// circle 1 within n div 2 of the centre, falling linearly to 0 one pixel further out.
std::vector<double> AverageKernel(int32_t n, bool circle);

// Unsharp masking of one plane: b = GaussPlane (src, sigma), d = src − b, dst = src + coef·d
// where d >= 0, else src + coef·(1 − adaptive)·d. dst and src must be distinct planes.
bool UnsharpPlane(TBWImage& dst, const TBWImage& src, double sigma, double coef,
                  double adaptive, const TEngineProceed& proceed = {});

// The n × n average of src into dst (distinct planes; dst takes src's size), edges
// mirrored; n is limited to 1..99 and an even n taken as n + 1; n = 1 copies. Rows in
// parallel. False when proceed stopped it.
bool AverageFilterBW(TBWImage& dst, const TBWImage& src, int32_t n, bool circle,
                     const TEngineProceed& proceed = {});

// ---- Tiled Fourier convolution ----

// A square kernel of odd side Side (1..41), row-major, centre at (Side div 2, Side div 2).
struct TConvKernel {
  int32_t Side = 1;
  std::vector<float> W{1.0f};
};

// The "High pass" kernel for strength b >= 1: 7 × 7, a ring of −1 in total around the centre
// 1.15 − g + 5·e^(−0.05·b), g rising from 0 at b = 100 to 0.13 at b = 200.
TConvKernel HighPassKernel(int32_t b);
// The "Low pass" kernel for width b >= 1: 1000·e^(−c·d) out to radius e (3..15), with
// c = 0.35/(b/100), divided by 0.78 when adaptive.
TConvKernel LowPassKernel(int32_t b, bool adaptive);

// Convolves src with the kernel (normalised to unit sum) into dst (dst takes src's size;
// distinct planes) in 64 × 64 tiles through their Fourier transforms, edges mirrored. Only
// tiles that meet rect are computed (others keep dst's values). adaptive <= 0:
// dst = filtered + x·(src − filtered) with x = blend/100 in [0, 1]; adaptive t > 0: weighted
// by the local edge strength against t times the 0.2..0.8 quantile spread (high pass
// sharpens on edges, low pass smooths away from them). False when proceed stopped it.
// Throws EOrluError for a kernel side outside 1..41 or that is even.
bool ConvolveFFT64BW(TBWImage& dst, const TBWImage& src, const TConvKernel& kernel,
                     bool highPass, int32_t blend, int32_t adaptive, const TPixelRect& rect,
                     const TEngineProceed& proceed = {});

// ---- The multiscale pyramid ----

// Level n + 1 of a pyramid: 2 × 2 means of level n (edge samples repeated), of size
// ((w + 1) div 2) × ((h + 1) div 2). Throws "Out of memory".
std::unique_ptr<TBWImage> HalfLevel(const TBWImage& p);
// Scales the samples of fine beneath each sample v of coarse (negative ones taken as 0) so
// that their mean magnitude becomes |v|. With signedData, a block where v or a sample is
// negative is shifted by v minus its mean instead. Throws "Multiscale compose" when coarse
// is not fine's next level.
void Compose(const TBWImage& coarse, TBWImage& fine, bool signedData = false);

// Codes and parameters:
//  18 "Gauss" (p1 sigma, p2 opacity %); 54 "Unsharp mask" (p1 sigma, p2 coefficient,
//  p3 adaptive fraction); 28, 29 averages (p1 odd size 3..99); 24 "High pass" (p1 strength,
//  p2 adaptive threshold, p3 opacity %); 25 "Low pass" (p1 width, p2 adaptive, p3 opacity %);
//  78 "Multiscale Highpass" (p1..p4 coefficients at sigma 0.9, 1.8, 3.6, 7.2);
//  79 "Multiscale Lowpass" (p1..p3 widths at full, half, quarter size, p4 opacity %).
void RegisterConvolveOperations(TFilterRegistry& registry);

}  // namespace orlu
