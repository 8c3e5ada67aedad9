// Operations of the filter framework that other subsystems already provide: the FITS
// keyword step, the visualization steps with the histogram stretch, and the data format.
#pragma once

#include <cstdint>

namespace orlu {

class TAImage;
class TFilterRegistry;

// 6 "FITS keyword".
void RegisterHeaderOperations(TFilterRegistry& registry);
// 26 "Visualization", 27 "Visualization percentage", 55 "Visualization sigma",
// 102 "Histogram stretch".
void RegisterVisualOperations(TFilterRegistry& registry);
// 82 "Format Float", 83 "Format Integer", 84 "Format Color", 85 "Format Grayscale".
void RegisterFormatOperations(TFilterRegistry& registry);
// The image already has the data format that format step code (82..85) gives; false for
// any other code.
bool HasDataFormat(const TAImage& image, int32_t code);

}  // namespace orlu
