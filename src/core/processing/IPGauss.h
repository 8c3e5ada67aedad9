// The bounded-cost Gaussian blur of one plane: the engine under "Gauss", unsharp masking and
// the multiscale filters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace orlu {

class TBWImage;

// Progress of an engine run: item of items done (any worker thread); false stops the run.
using TEngineProceed = std::function<bool(int32_t item, int32_t items)>;

// The 41 weights w[0..40] of the symmetric Gaussian kernel for sigma (at least 1e-9), with
// weights beyond taps (1..40) set to 0 and the rest scaled so that w[0] + 2·Σ w[1..taps] = 1.
std::array<float, 41> GaussKernel(double sigma, int32_t taps);

// Taps on each side that the full-resolution path applies for sigma (0.2 .. 10): 10, 20 or 40
// of GaussKernel, less the outer ones whose weights together cannot change a float result.
int32_t GaussDirectTaps(double sigma);

// Blurs src into dst; src nullptr (or &dst) blurs dst in place. dst takes src's size.
// sigma below 0.2 (or not a number) copies; above 384 it is taken as 384. Up to sigma 10 the
// kernel runs at full resolution, up to 20.2 at half resolution, above that on a plane
// reduced 4 times (recursively); edges are mirrored. Runs on WorkerCount() workers, each
// writing only its own rows or columns; the result does not depend on their number.
// False when proceed stopped it (dst then holds a partial result). Throws EOrluError
// "Out of memory" when a scratch plane cannot be had.
bool GaussPlane(TBWImage& dst, const TBWImage* src, double sigma,
                const TEngineProceed& proceed = {});

// Work on finished samples: n samples of row y from column x0, at seg (in dst, or in a
// scratch line on its way there: seg is the only place to read and write them). Called once
// for every sample, from the worker that wrote it (any thread), while it is still in cache.
using TSegmentFinish = std::function<void(float* seg, int32_t x0, int32_t y, int32_t n)>;

// GaussPlane, then finish on every sample of dst (a following per-sample pass at no extra
// trip through memory).
bool GaussPlane(TBWImage& dst, const TBWImage* src, double sigma, const TEngineProceed& proceed,
                const TSegmentFinish& finish);

}  // namespace orlu
