#include "processing/IPRemoveLine.h"

#include <algorithm>
#include <cmath>

#include "image/ImaColor.h"
#include "plane/LibThreads.h"

namespace orlu {

namespace {

// Samples beside the band, one pixel apart along the line.
constexpr int32_t kSideSamples = 5;

}  // namespace

bool RemoveLine(const TAImage& source, TAImage& target, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2, int32_t halfWidth) {
  const int32_t w = target.Width(), h = target.Height();
  if (source.Width() != w || source.Height() != h || source.IsColour() != target.IsColour())
    return false;
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  const double len = std::hypot(dx, dy);
  if (!(len > 0)) return false;
  const int32_t hw = std::clamp(halfWidth, 0, 1000);
  const double ux = dx / len, uy = dy / len;  // along the line
  const double nx = -uy, ny = ux;              // across it
  // A bilinear sample moves by at most √2 across the line between its four pixels: 1.5
  // keeps every pixel it reads outside the band.
  const double side = hw + 1.5;
  const int32_t reach = hw + 1;
  const int32_t left = std::max(0, std::min(x1, x2) - reach);
  const int32_t right = std::min(w - 1, std::max(x1, x2) + reach);
  const int32_t bottom = std::max(0, std::min(y1, y2) - reach);
  const int32_t top = std::min(h - 1, std::max(y1, y2) + reach);
  if (left > right || bottom > top) return true;
  const auto inside = [w, h](double x, double y) {
    return x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1;
  };
  const TBWImage* src[3] = {source.MainPlane.get(), source.RedPlane.get(), source.BluePlane.get()};
  TBWImage* dst[3] = {target.MainPlane.get(), target.RedPlane.get(), target.BluePlane.get()};
  for (int32_t p = 0; p < 3; ++p) {
    if (!src[p] || !dst[p]) continue;
    const TBWImage& s = *src[p];
    TBWImage& d = *dst[p];
    ParallelRows(top - bottom + 1, 0, [&](int32_t i) {
      const int32_t y = bottom + i;
      float* row = d.RowPointer(0, y);
      for (int32_t x = left; x <= right; ++x) {
        const double px = x - double(x1), py = y - double(y1);
        const double t = px * ux + py * uy;
        const double dist = px * nx + py * ny;
        if (t < -0.5 || t > len + 0.5 || std::fabs(dist) > hw) continue;
        // The foot of the pixel on the line, and the mean of each side.
        const double fx = x1 + t * ux, fy = y1 + t * uy;
        double sum[2] = {0, 0};
        int32_t count[2] = {0, 0};
        for (int32_t k = 0; k < 2; ++k) {
          const double o = k == 0 ? -side : side;
          const double cx = fx + o * nx, cy = fy + o * ny;
          // Samples in pairs around the foot, so that their mean stays at the foot where
          // the image edge cuts one of a pair off.
          for (int32_t j = 0; j <= kSideSamples / 2; ++j) {
            const double ax = cx + j * ux, ay = cy + j * uy;
            const double bx = cx - j * ux, by = cy - j * uy;
            if (!inside(ax, ay) || !inside(bx, by)) continue;
            sum[k] += s.BilinearClamped(float(ax), float(ay));
            ++count[k];
            if (j == 0) continue;
            sum[k] += s.BilinearClamped(float(bx), float(by));
            ++count[k];
          }
        }
        if (count[0] == 0 && count[1] == 0) continue;
        if (count[0] == 0 || count[1] == 0) {
          const int32_t k = count[0] ? 0 : 1;
          row[x] = float(sum[k] / count[k]);
          continue;
        }
        const double a = sum[0] / count[0], b = sum[1] / count[1];
        const double f = (dist + side) / (2 * side);
        row[x] = float(a + (b - a) * f);
      }
    });
  }
  return true;
}

}  // namespace orlu
