// Star removal and star compression: operations on the stars of the document's star list,
// optionally found first by the star finder with the "Find stars" limits stored in the step.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stars/uStarFinder.h"

namespace orlu {

class TBWImage;
class TFilterRegistry;
class TIPFilter;
struct TStarItem;

// The nine "Find stars" settings a step stores from parameter `first` on: stars, S/N min,
// FWHM min, FWHM max, PSNR min, aperture, gap, background, Distributed (0/1). The other
// limits keep their defaults. Values outside what the dialog allows are brought inside.
TFindStarsParams FinderParamsFromStep(const TIPFilter& step, int32_t first,
                                      const TFindStarsParams& defaults);
// Stores them; the star count is stored unset when it is not positive (no search).
void StoreFinderParams(TIPFilter& step, int32_t first, const TFindStarsParams& params);

// The working scale of a w × h image: 13, 11, 9, 7 or 5 as (w + h) div 2 reaches 2800, 2000,
// 1400, 800.
int32_t StarScale(int32_t w, int32_t h);

// Noise of plane p around (x, y): the lower median of the first 147 of the second
// differences (across the row and the column, edges mirrored) at 75 positions drawn in the
// ring b div 2 .. b div 2 + d div 2 around the star (seed 13245562), divided by 1.414.
double StarNoise(const TBWImage& p, int32_t x, int32_t y, int32_t b, int32_t d);
// Sky level of the ring (c/2 + 1.2)² < r² <= (c/2 + 1.25 + d/2)² (both rounded) around (x, y)
// from its pixels on even rows and columns (at most 3000, edges mirrored), clipped mean.
double StarRingLevel(const TBWImage& p, int32_t x, int32_t y, double c, int32_t d);

// The radius search: from c = b, the level g of the ring for c, the first distance k >= 2
// along the four axes with a pixel below g + threshold(σ) (or k > d), radius
// (k − 1) + k div 4 + 2; repeated with c = 2·radius + 1 until Round(1.5c) >= 2·radius + 1
// or c > cMax.
struct TStarRadius {
  int32_t Radius = 0;
  double Level = 0;
};
TStarRadius SearchStarRadius(const TBWImage& p, int32_t x, int32_t y, int32_t b, int32_t d,
                             double threshold, int32_t cMax);

// The 3 × 3 neighbourhood of (x, y) (edges clamped) with each corner c replaced by
// 0.45·c + 0.275·(its two direct neighbours): its smallest value, or with directional
// the smallest of the centre and the two values interpolated at angle phi (degrees,
// 0..180) on opposite sides.
float StarErosion(const TBWImage& p, int32_t x, int32_t y, bool directional, double phi);

// Groups of stars whose boxes [left, right] × [bottom, top] overlap (directly or through
// other stars): group index per star, groups numbered in order of their first star.
struct TStarBox {
  int32_t Left = 0, Bottom = 0, Right = -1, Top = -1;
};
std::vector<int32_t> OverlapGroups(std::span<const TStarBox> boxes, int32_t& groupCount);

// Codes and parameters:
//  76 "Remove stars": p1 radius factor (%), p2 > 0.5 automatic radius, p3 > 1.5
//  interpolation instead of filling, p4..p12 the star search (none when p4 is unset).
//  100 "Compress stars": p1 strength (%), p2 > 0.5 adaptive, p3 method 0..3, p4 angle or
//  exponent, p5..p13 the star search (none when p5 is unset).
// Both ask the "Find stars" dialog first, then their own values.
void RegisterStarFilterOperations(TFilterRegistry& registry);

}  // namespace orlu
