/*
 * Computes a line profile on an image: ClipProfileLine pulls the second end point into the image,
 * ProfileGeometry turns the line into components, a length and a sample count, ProfileSamples
 * reads bilinear luminance at each step, and ProfileTitle and ProfileText format the result for
 * the chart and for the saved file. SaveTextFile writes through a temporary file beside the
 * target. AxisTicks and TickLabel give round tick values and their labels for the chart's axes.
 * All functions are free and keep no state.
 */
#include "logic/ProfileLogic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "image/ImaColor.h"
#include "wcs/LibAstro.h"

namespace orlu {

TProfileLine ClipProfileLine(TProfileLine l, int32_t width, int32_t height) {
  const int32_t w1 = width - 1, h1 = height - 1;
  // A vertical line only has Y2 clamped; its column stays as given.
  if (l.X1 == l.X2) {
    l.Y2 = std::clamp(l.Y2, 0, h1);
    return l;
  }
  // A horizontal line has no slope to divide by: only its end column moves. One outside the
  // image stays on its row; its samples are limited to the image.
  if (l.Y1 == l.Y2) {
    l.X2 = std::clamp(l.X2, 0, w1);
    return l;
  }
  // e is the slope and f the y at x = 0, so every point satisfies y = f + e x.
  const double e = double(l.Y2 - l.Y1) / double(l.X2 - l.X1);
  const double f = l.Y1 - l.X1 * e;
  // Two passes because fixing one coordinate can push the other out: clamping X2 to the right edge
  // can give a Y2 below 0, which the second pass corrects.
  for (int pass = 0; pass < 2; ++pass) {
    if (l.X2 < 0) {
      l.X2 = 0;
      l.Y2 = Round(f);
    }
    if (l.X2 > w1) {
      l.X2 = w1;
      l.Y2 = Round(f + e * w1);
    }
    if (l.Y2 < 0) {
      l.Y2 = 0;
      // The x where y = 0 is -f / e; e is nonzero here because neither vertical nor horizontal
      // lines reach this point.
      l.X2 = Round(-f / e);
    }
    if (l.Y2 > h1) {
      l.Y2 = h1;
      l.X2 = Round((h1 - f) / e);
    }
  }
  return l;
}

TProfileGeometry ProfileGeometry(const TProfileLine& l) {
  TProfileGeometry g;
  g.Dx = double(l.X2) - l.X1;
  g.Dy = double(l.Y2) - l.Y1;
  // The angle is taken from the components before the ±1 snap below.
  g.Angle = std::atan2(g.Dy, g.Dx) * 180 / std::numbers::pi;
  // A line one pixel off an axis is sampled along the axis.
  if (std::fabs(g.Dx) == 1) g.Dx = 0;
  if (std::fabs(g.Dy) == 1) g.Dy = 0;
  g.Length = std::hypot(g.Dx, g.Dy);
  // Components 3 and 4 give length 5 and 6 samples, both end points included.
  g.Count = Round(g.Length) + 1;
  return g;
}

std::vector<float> ProfileSamples(const TAImage& image, const TProfileLine& l) {
  const TProfileGeometry g = ProfileGeometry(l);
  std::vector<float> out(size_t(g.Count));
  const double w1 = image.Width() - 1, h1 = image.Height() - 1;
  for (int32_t k = 0; k < g.Count; ++k) {
    // A line of no length has its one sample at the first end point.
    const double t = g.Length > 0 ? k / g.Length : 0;
    const double x = std::clamp(l.X1 + t * g.Dx, 0.0, w1);
    const double y = std::clamp(l.Y1 + t * g.Dy, 0.0, h1);
    out[size_t(k)] = image.LuminanceBilinear(float(x), float(y));
  }
  return out;
}

std::string ProfileTitle(const TAImage& image, const TProfileLine& l) {
  const TProfileGeometry g = ProfileGeometry(l);
  std::string sky;
  if (image.HasWcs) {
    double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
    image.Wcs.PixelToSky(l.X1, l.Y1, ra1, dec1);
    image.Wcs.PixelToSky(l.X2, l.Y2, ra2, dec2);
    char buf[120];
    std::snprintf(buf, sizeof buf, "  =  %s, %4.2f°",
                  ArcToText(AngularSeparation(dec2, dec1, ra2, ra1)).c_str(),
                  PositionAngleNorth(dec2, dec1, ra2, ra1) * 180 / std::numbers::pi);
    sky = buf;
  }
  char buf[240];
  std::snprintf(buf, sizeof buf, ": [%d,%d] [%d,%d]  L,A = %6.2f, %4.2f°%s", l.X1, l.Y1, l.X2,
                l.Y2, g.Length, g.Angle, sky.c_str());
  return std::string("Profile") + buf;
}

std::string ProfileText(const std::vector<float>& samples) {
  std::string s = "; Quorvane graph file\n";
  char buf[32];
  for (float v : samples) {
    // The float's own shortest form: 0.1f is "0.1", not its double expansion.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
    s += '\n';
  }
  return s;
}

bool SaveTextFile(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target so the rename stays within one directory; a failed
  // write removes it.
  const std::string tmp = path + ".tmp~";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

std::string WithDefaultExtension(const std::string& path, const std::string& ext) {
  // has_extension looks only at the last path component, so a name such as ".hidden" counts as
  // having none.
  return std::filesystem::path(path).has_extension() ? path : path + ext;
}

std::vector<double> AxisTicks(double lo, double hi, int32_t maxTicks) {
  std::vector<double> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi) || maxTicks < 2) return ticks;
  if (hi < lo) std::swap(lo, hi);
  const double span = hi - lo;
  if (!(span > 0)) {
    ticks.push_back(lo);
    return ticks;
  }
  // The smallest step of 1, 2 or 5 × 10^k that gives no more than maxTicks ticks.
  double step = std::pow(10.0, std::floor(std::log10(span / maxTicks)));
  // At most eight decades above the start step are tried; if none fits, the list stays empty.
  for (int guard = 0; guard < 8; ++guard) {
    for (double f : {1.0, 2.0, 5.0}) {
      const double s = step * f;
      // The 1e-9 tolerance keeps a bound that is a multiple of s up to rounding error from being
      // dropped.
      const double first = std::ceil(lo / s - 1e-9), last = std::floor(hi / s + 1e-9);
      if (last - first + 1 <= maxTicks) {
        // A product of -0 is stored as 0.
        for (double k = first; k <= last; ++k) ticks.push_back(k * s == 0 ? 0.0 : k * s);
        return ticks;
      }
    }
    step *= 10;
  }
  return ticks;
}

std::string TickLabel(double value, double step) {
  const int decimals =
      step > 0 && step < 1 ? std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 12) : 0;
  std::string s = FormatFixed(value, decimals);
  // A value that prints as zeros with a sign, such as "-0.00" from -0.001, loses the minus.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace orlu
