// "Remove line": a straight trail across an image (a satellite, a plane, a scratch) replaced
// by what lies on either side of it.
#pragma once

#include <cstdint>

namespace orlu {

class TAImage;

// The band half-width RemoveLine uses when none is given: a five-pixel band.
inline constexpr int32_t kRemoveLineHalfWidth = 2;

// Every pixel of target whose centre lies within halfWidth of the segment (x1, y1)–(x2, y2)
// (and not beyond its ends) takes the value interpolated across the line between the two
// sides of the band, each side the mean of five samples of source taken along the line
// halfWidth + 1.5 pixels away (so that no sample reads the band itself). Where one side
// falls outside the image the other side alone is used; pixels with neither keep their
// value. All planes; source and target have the same size and kind (source is read only,
// so the band never feeds itself). False, nothing changed, for a zero-length line or
// images that do not match.
bool RemoveLine(const TAImage& source, TAImage& target, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2, int32_t halfWidth = kRemoveLineHalfWidth);

}  // namespace orlu
