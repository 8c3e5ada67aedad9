// Rank filters: square and circular medians, the ring median, dilation and erosion.
#pragma once

#include <cstdint>
#include <functional>

#include "plane/ImaMask.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;

// The median routine of every rank filter: the element of rank (k − 1) div 2 of v[0..k−1]
// (the lower median for even k), except k = 2, which gives the mean of the two. Reorders v.
// k <= 0 gives 0.
float MedianOf(float* v, int32_t k);

// Called after each finished row (any worker thread); false stops the filter.
using TRowReport = std::function<bool(int32_t row)>;

// The n × n median (circle: rows of half-width Round(h·√(1 − (|i|/(h + 0.25))²)), h = n div 2)
// of src over rect into dst, edges mirrored; n is made odd and limited to 1..99, n = 1 copies.
// dst must have src's size and be another plane. Rows of rect in parallel when parallel is
// set; false when report stopped it.
bool MedianFilterRows(TBWImage& dst, const TBWImage& src, int32_t n, bool circle,
                      const TPixelRect& rect, const TRowReport& report = {},
                      bool parallel = true);

// The median of the N ring points (N = Round(π·r) made odd, 7..149) at radius r around each
// sample, edges mirrored; r < 1 copies. As MedianFilterRows otherwise.
bool RingMedianRows(TBWImage& dst, const TBWImage& src, int32_t radius, const TPixelRect& rect,
                    const TRowReport& report = {}, bool parallel = true);

// Dilation (maximum) or erosion (minimum) over x ± h, y ± h with h = size div 2, the window
// cut at the plane's edges; circle keeps offsets with dx² + dy² <= h·(h + 1) − 1. Sizes below
// 2 or from 100 copy. As MedianFilterRows otherwise.
bool MorphologyRows(TBWImage& dst, const TBWImage& src, int32_t size, bool circle, bool dilate,
                    const TPixelRect& rect, const TRowReport& report = {},
                    bool parallel = true);

// For tests: the 3 × 3 and 5 × 5 medians use the baseline (SSE) kernels even where wider
// ones would run.
void MedianUseBaseKernels(bool on);
// For tests: medians and morphology of every size select at each pixel, as the small sizes
// do, instead of sliding the window along the row.
void RankFiltersSelectPerPixel(bool on);

// Codes and parameters:
//  19 "Median square", 20 "Median circle" (p1 odd size 3..99); 30 "Ring median" (p1 radius
//  1..5000); 21 "Dilation", 22 "Erosion" (p1 size, p2 > 0.5 for the circle). 21, 22 and 30
//  read the undo copy.
void RegisterMedianOperations(TFilterRegistry& registry);

}  // namespace orlu
