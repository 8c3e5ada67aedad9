// Repairs of sensor and readout defects: a bad row or column, stripes (row or column
// levels), interlaced fields, and the bleeding of saturated stars.
#pragma once

#include <cstdint>

namespace orlu {

class TFilterRegistry;

// The seed of the generator that draws the field pairs of "Deinterlace", set for every plane.
inline constexpr uint32_t kDeinterlaceSeed = 61821;

// Codes and parameters:
//  8 "Repair row", 9 "Repair column" (p1 the row or column, refused outside the image);
//  90 "Destripe X", 91 "Destripe Y" (p1, p2 the reference band); 13 "Deinterlace";
//  14 "Deblooming" (p1 the saturation level, 0 or less: automatic).
void RegisterRepairOperations(TFilterRegistry& registry);

}  // namespace orlu
