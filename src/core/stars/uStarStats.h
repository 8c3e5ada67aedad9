// Order statistics shared by star measurement and detection.
#pragma once

#include <cstdint>

namespace orlu {

// A level (median or clipped mean) with its spread: half the distance between the values at
// one and two thirds of the sorted samples.
struct TLevelSpread {
  double Level = 0;
  double Spread = 0;
};

// Sorts a[first..last] (inclusive) ascending in place; nothing when last <= first. NaN, if
// any, goes to the end.
void SortSingles(float* a, int64_t first, int64_t last);

// Moves the finite values of a[0..n-1] to the front, keeping their order; returns their
// count. The callers below do this first, so that a sort never sees NaN.
int64_t DropNonFinite(float* a, int64_t n);

// Median of the finite values of a[0..n-1] (mean of the middle two for an even count) and
// their spread; 0 and 0 when there are none. Reorders a.
TLevelSpread MedianAndSpread(float* a, int64_t n);

// Mean of the middle third after every value farther than the inner third's width below or
// above it has been pushed to the ends (alternately +1e25 and -1e25, first +1e25), with the
// spread. Fewer than 10 finite values: MedianAndSpread. Reorders and overwrites a.
TLevelSpread ClippedMean(float* a, int64_t n);

}  // namespace orlu
