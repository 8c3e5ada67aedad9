/*
 * Sizes and fills the TBgraBitmap pixel block, clamping each dimension to at least 1.
 */
#include "plane/BgraBitmap.h"

#include <algorithm>

namespace orlu {

bool TBgraBitmap::SetSize(int32_t w, int32_t h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Any change of size allocates a new block and loses the old pixels.
  if (FPixels && w == FWidth && h == FHeight) return true;
  FPixels = AllocPixels<uint32_t>(size_t(w) * size_t(h));
  if (!FPixels) {
    FWidth = FHeight = 0;
    return false;
  }
  FWidth = w;
  FHeight = h;
  return true;
}

void TBgraBitmap::Fill(uint32_t c) {
  if (FPixels) std::fill_n(FPixels.get(), int64_t(FWidth) * FHeight, c);
}

}  // namespace orlu
