// Turns an image and its visualization (range, level table, palette) into a 32-bit picture.
#pragma once

#include <cstdint>

#include "plane/BgraBitmap.h"

namespace orlu {

class TAImage;

// Which loop RenderImage uses; Auto takes the vector loop when vector code is allowed and
// the image is large enough. Both give the same pixels.
enum class TRenderPath { Auto, Scalar, Vector };

// Fills bitmap from the image's planes through Visu (levels 0 at or below Low, 255 at or
// above High, corrupt samples black) with alpha 255: gray images through the palette,
// colour images channel by channel for the Gray and Negative palettes and by luminance
// 0.375 R + 0.5 G + 0.125 B through other palettes. Large colour images use a second
// thread when multithreading is permitted. False, nothing drawn, when the bitmap does not
// have the image's size.
bool RenderImage(const TAImage& image, TBgraBitmap& bitmap, TRenderPath path = TRenderPath::Auto);

}  // namespace orlu
