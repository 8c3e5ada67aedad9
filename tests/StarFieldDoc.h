// A small synthetic star field as a document, for the tests of the document's stars and of
// the viewer's star keys.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "document/uAstroDoc.h"

namespace orlu {

// A w × h float frame: sky 100 with a little texture for the noise, and Gaussian stars
// (sigma 1.5) at (x, y) with the given peaks.
inline std::unique_ptr<TAstroDocument> StarFieldDocument(
    int32_t w, int32_t h, const std::vector<std::array<double, 3>>& stars) {
  auto doc = TAstroDocument::NewDocument(w, h, false, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 100 + ((x * 7 + y * 13) % 5) * 0.5;
      for (const auto& s : stars) {
        const double dx = x - s[0], dy = y - s[1];
        v += s[2] * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
      }
      img.MainPlane->Data[size_t(x) + size_t(y) * size_t(w)] = float(v);
    }
  img.RefreshStatistics();
  return doc;
}

}  // namespace orlu
