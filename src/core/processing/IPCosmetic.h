// Cosmetic repairs: the adaptive median, hot pixels (single, in groups, on a Bayer mosaic)
// and the edge-preserving disc denoise with its multiscale form.
#pragma once

#include <cstdint>

#include "plane/ImaMask.h"
#include "processing/IPMedian.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;

// The threshold factor of the adaptive filters for a strength in % (limited to 0..100):
// 3.5·(8/(8·s^¼ + 1) + 1/9 − s) with s = strength/100; 28.39 at 0, 0 at 100.
double AdaptiveFactor(double strength);

// The repairs that look at a pixel's close neighbours.
enum class TCosmeticKind : uint8_t {
  MedianAdaptive,  // the 3 × 3 median where the centre stands out of the window's spread
  HotSingles,      // a centre above all 8 neighbours brought down to the brightest of them
  HotBayer,        // the same against the 4 same-colour neighbours at distance 2
};

// One repair of src over rect into dst (distinct planes of one size), edges mirrored;
// strength in %, 0 or less copies. Rows of rect in parallel when parallel is set; false when
// report stopped it.
bool CosmeticRows(TBWImage& dst, const TBWImage& src, TCosmeticKind kind, double strength,
                  const TPixelRect& rect, const TRowReport& report = {}, bool parallel = true);

// The denoise threshold of a plane: factor·(q0.4 − q0.1) of its sampled quantiles, at least 1
// for integer data.
double DenoiseThreshold(const TBWImage& src, double factor, bool integerData);

// Half-widths of the rows of the disc of radius class k (1..3: radius 4, 7, 12), top to bottom.
const int32_t* DenoiseDisc(int32_t k, int32_t& rows);

// Each sample of rect becomes the mean of the samples of its disc (radius class k, limited to
// 1..3) that differ from it by at most threshold, blended as s·mean + (1 − s)·src with
// s = strength (a fraction, limited to 0..1). A strength of 0 copies. Edges mirrored; dst
// and src are distinct planes of one size. As CosmeticRows otherwise.
bool DenoiseRows(TBWImage& dst, const TBWImage& src, double threshold, double strength,
                 int32_t k, const TPixelRect& rect, const TRowReport& report = {},
                 bool parallel = true);

// Codes and parameters:
//  7 "Median adaptive", 10 "Hot pixels, singles", 11 "Hot pixels, groups", 12 "Hot pixels,
//  Bayer" (p1 strength %, 0..100); 53 "Denoise" (p1 threshold factor, p2 strength %, p3
//  radius class 1..3); 80 "Multiscale Denoise" (p1..p3 threshold factors at full, half and
//  quarter size, p4 strength %).
void RegisterCosmeticOperations(TFilterRegistry& registry);

}  // namespace orlu
