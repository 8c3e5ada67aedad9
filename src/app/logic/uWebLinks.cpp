/*
 * Works out the sky position and field of view of an image and formats them into web query
 * addresses. ImageSkyView takes centre and width from the world-coordinate solution and falls back
 * to the header pointing; SkyAtlasUrl and ObjectQueryUrl turn a position into URLs.
 */
#include "logic/uWebLinks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "document/uAstroDoc.h"
#include "image/ImaColor.h"

namespace orlu {

namespace {

constexpr double kDeg = M_PI / 180.0;

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A position as "ra+dec" or "ra-dec" in decimal degrees, URL-safe.
std::string Position(double ra, double dec) {
  // "%2B" is the URL encoding of '+', which a query string would otherwise read as a blank.
  return Fixed(ra, 6) + (dec < 0 ? "-" : "%2B") + Fixed(std::fabs(dec), 6);
}

}  // namespace

// Haversine formula. min(1.0, …) keeps asin inside its domain when rounding pushes the root just
// above 1.
double AngularDistanceDeg(double ra1, double dec1, double ra2, double dec2) {
  const double a = std::sin((dec2 - dec1) * kDeg / 2), b = std::sin((ra2 - ra1) * kDeg / 2);
  const double h = a * a + std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * b * b;
  return 2 * std::asin(std::min(1.0, std::sqrt(h))) / kDeg;
}

std::optional<TSkyView> ImageSkyView(const TAstroDocument& doc, double defaultFovDeg) {
  const TAImage& img = doc.Image();
  TSkyView v;
  if (doc.HasWcs()) {
    // Pixel centres sit on integers, so for a width of 100 the centre is 49.5 and the outer edges
    // are -0.5 and 99.5.
    const double cx = (doc.Width() - 1) / 2.0, cy = (doc.Height() - 1) / 2.0;
    img.Wcs.PixelToSkyDeg(cx, cy, v.Ra, v.Dec);
    // The longer side measured across the centre.
    double ra1, dec1, ra2, dec2;
    if (doc.Width() >= doc.Height()) {
      img.Wcs.PixelToSkyDeg(-0.5, cy, ra1, dec1);
      img.Wcs.PixelToSkyDeg(doc.Width() - 0.5, cy, ra2, dec2);
    } else {
      img.Wcs.PixelToSkyDeg(cx, -0.5, ra1, dec1);
      img.Wcs.PixelToSkyDeg(cx, doc.Height() - 0.5, ra2, dec2);
    }
    v.FovDeg = AngularDistanceDeg(ra1, dec1, ra2, dec2);
    // If the solution gives any non-finite value, the code falls through to the header pointing.
    if (std::isfinite(v.Ra) && std::isfinite(v.Dec) && std::isfinite(v.FovDeg)) return v;
  }
  if (!doc.Pointing(v.Ra, v.Dec) || !std::isfinite(v.Ra) || !std::isfinite(v.Dec))
    return std::nullopt;
  v.FovDeg = defaultFovDeg;
  return v;
}

std::string SkyAtlasUrl(const TSkyView& v) {
  // The field is held to 1e-4 … 180 degrees before formatting, and the survey value is
  // URL-encoded.
  return "https://aladin.cds.unistra.fr/AladinLite/?target=" + Position(v.Ra, v.Dec) +
         "&fov=" + Fixed(std::clamp(v.FovDeg, 1e-4, 180.0), 4) + "&survey=P%2FDSS2%2Fcolor";
}

std::string ObjectQueryUrl(double ra, double dec, double radiusArcsec) {
  // The radius is printed with no decimals, so it is rounded to whole arcseconds.
  return "https://simbad.cds.unistra.fr/simbad/sim-coo?Coord=" + Position(ra, dec) +
         "&CooFrame=ICRS&Radius=" + Fixed(radiusArcsec, 0) + "&Radius.unit=arcsec";
}

}  // namespace orlu
