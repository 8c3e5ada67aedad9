/*
 * Derives an image's field width and height, its pixel scale, the angle of north and its centre
 * from its world coordinate solution, and formats the first three as the statistics window's
 * texts. Each routine answers 0, an empty text or false when the image has no solution. The two
 * text builders call FieldOfViewX, FieldOfViewY and RotationAngle, so they inherit the same pixel
 * choices.
 */
#include "astrometry/WcsQuantities.h"

#include <cmath>
#include <numbers>
#include <string>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "image/ImaColor.h"
#include "wcs/LibAstro.h"

namespace orlu {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

}  // namespace

// ---------------------------------------------------------------------------------------
// Derived quantities

double FieldOfViewX(const TAImage& img) {
  if (!img.HasWcs) return 0;
  const double w = img.Width(), h = img.Height();
  double r1, d1, r2, d2;
  img.Wcs.PixelToSky(0, h / 2, r1, d1);
  img.Wcs.PixelToSky(w - 1, h / 2, r2, d2);
  // The separation between the first and last pixel columns along the middle row is scaled by (w +
  // 1)/w; for w = 1000 that factor is 1.001.
  return AngularSeparation(d2, d1, r2, r1) * (w + 1) / w;
}

double FieldOfViewY(const TAImage& img) {
  if (!img.HasWcs) return 0;
  const double w = img.Width(), h = img.Height();
  double r1, d1, r2, d2;
  img.Wcs.PixelToSky(w / 2, 0, r1, d1);
  img.Wcs.PixelToSky(w / 2, h - 1, r2, d2);
  return AngularSeparation(d2, d1, r2, r1) * (h + 1) / h;
}

// Projects the centre to the sky, steps kDeg/180 north in declination and projects back; the angle
// of that step from the rows gives the result. A failed back-projection yields 0.
double RotationAngle(const TAImage& img) {
  if (!img.HasWcs) return 0;
  const double cx = img.Width() / 2.0, cy = img.Height() / 2.0;
  double ra, dec, x, y;
  img.Wcs.PixelToSky(cx, cy, ra, dec);
  if (!img.Wcs.SkyToPixel(ra, dec + kDeg / 180.0, x, y)) return 0;
  return -std::atan2(x - cx, y - cy) / kDeg;
}

bool ImageCentre(const TAImage& img, bool allowHeader, double& raDeg, double& decDeg) {
  if (img.HasWcs) {
    // Uses the exact pixel centre ((W − 1)/2), unlike RotationAngle, which uses W/2.
    img.Wcs.PixelToSkyDeg((img.Width() - 1) / 2.0, (img.Height() - 1) / 2.0, raDeg, decDeg);
    return true;
  }
  if (allowHeader && img.Header.GetRaDec(raDeg, decDeg)) return true;
  raDeg = decDeg = -1;
  return false;
}

std::string FieldOfViewText(const TAImage& img) {
  if (!img.HasWcs) return {};
  // Radians to arcminutes; the degree form is added only when the width exceeds 60'.
  const double fx = FieldOfViewX(img) / kDeg * 60, fy = FieldOfViewY(img) / kDeg * 60;
  std::string t = FormatFixed(fx, 2);
  t += "' x ";
  t += FormatFixed(fy, 2);
  t += "' ";
  if (fx > 60) {
    t += "(";
    t += FormatFixed(fx / 60, 1);
    t += "°x ";
    t += FormatFixed(fy / 60, 1);
    t += "°)";
  }
  t += "  ";
  // Rounded first, so that a rotation of −0.01° does not show as "-0.0".
  t += FormatFixed(std::nearbyint(RotationAngle(img) * 10) / 10 + 0.0, 1);
  t += "°";
  return t;
}

std::string PixelScaleText(const TAImage& img) {
  if (!img.HasWcs) return {};
  const double fx = FieldOfViewX(img) / kDeg * 60, fy = FieldOfViewY(img) / kDeg * 60;
  // Arcminutes × 60 per pixel gives arcseconds per pixel: a 30' field over 1000 pixels shows
  // 1.800".
  return FormatFixed(60 * fx / img.Width(), 3) + "\" x " + FormatFixed(60 * fy / img.Height(), 3) +
         "\"";
}

}  // namespace orlu
