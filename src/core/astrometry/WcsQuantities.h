// What a solved image's world coordinates say about it: field of view, pixel scale, the
// position angle of north and the centre.
#pragma once

#include <string>

#include "wcs/ImaWCS.h"

namespace orlu {

class TAImage;

// ---------------------------------------------------------------------------------------
// Derived quantities of an image's solution (0 or failure without HasWcs).

// Width and height of the field in radians, edge to edge.
double FieldOfViewX(const TAImage& img);
double FieldOfViewY(const TAImage& img);
// Position angle of north on the image, degrees (0: north up the rows).
double RotationAngle(const TAImage& img);
// Sky position of the image centre in degrees; without a solution the header pointing
// when allowHeader. False and (−1, −1) when neither serves.
bool ImageCentre(const TAImage& img, bool allowHeader, double& raDeg, double& decDeg);

// Statistics window texts: "Field of view" "%4.2f' x %4.2f' %s  %3.1f°" (degree form when
// wider than 60'), "Pixel scale" "%4.3f\" x %4.3f\"". Empty without a solution.
std::string FieldOfViewText(const TAImage& img);
std::string PixelScaleText(const TAImage& img);

}  // namespace orlu
