// Measuring one star: local sky, centroid, annulus background, aperture flux, S/N, PSNR,
// FWHM and roundness, sky position and magnitude; the point test used by alignment and the
// orientation of stars for the star statistics.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stars/uStarItem.h"
#include "stars/uStarStats.h"

namespace orlu {

class TAImage;
class TBWImage;
class TStarOptions;

// Sky level and noise around (x, y) from 420 samples of a 21 × 21 grid without its centre,
// spaced 1 pixel on images up to 100 pixels of mean side, wider on larger ones. Samples
// beyond the edges are mirrored back inside. The noise is at least 1 (0.00001 for float data
// of level and spread at most 1), so that thresholds stay above the sky.
struct TLocalSky {
  double Background = 0;
  double Noise = 0;
};
TLocalSky EstimateLocalSky(const TAImage& image, int32_t x, int32_t y);

// Measures `star` in place from its X, Y (left unchanged) and its Aperture, Gap and
// BkgWidth. computeBackground: take Background from the annulus; otherwise the caller's
// Background is used. gain in electrons per ADU, extraNoise = readout² + dark term.
// adaptAperture widens Aperture to the star; recentre moves the measuring position to the
// peak and sets Xc, Yc to the centroid (else they are X, Y). iterativeBackground: clipped
// mean of the annulus, else its median. Never reads outside the image. Throws EOrluError
// "Calcstar - Undefined background value" when the background is neither computed nor
// given (or is not finite); the record is then unchanged. Thread-safe for distinct records.
void CalcStar(const TAImage& image, TStarItem& star, bool computeBackground, double gain,
              double extraNoise, bool adaptAperture, bool recentre, bool iterativeBackground);
// The same with gain, noise terms and background mode from the star options.
void CalcStar(const TAImage& image, TStarItem& star, const TStarOptions& options,
              bool computeBackground, bool adaptAperture, bool recentre);
// The extra noise term of the options: SNReadout² + SNDarkCurrent.
double StarExtraNoise(const TStarOptions& options);

// Background of the ring around (x, y) whose inner radius is aperture div 2 + gap
// (exclusive) and whose width is max(bkgWidth, 1) (outer radius inclusive); mirrored at
// the edges; rows of one parity only beyond radius 75, at most 20000 samples. Clipped mean
// when iterative, else median; 0 when the ring holds no finite value.
double AnnulusBackground(const TAImage& image, int32_t x, int32_t y, int32_t aperture,
                         int32_t gap, int32_t bkgWidth, bool iterative);

// The finder's limits: S/N and PSNR within their ranges, positive flux within its range,
// FWHM below 50, roundness at least 0.1.
bool StarWithinLimits(const TStarItem& star, double psnrMax, double psnrMin, double fluxMax,
                      double fluxMin, double snMax, double snMin);

// True when (x, y) is the brightest pixel of its 7 × 7 box, stands k noise units above the
// local sky with a horizontal and a vertical neighbour, and its half-maximum widths along
// the axes lie in [widthMin, widthMax] with an axis ratio within 1:4.
bool IsStarAt(const TAImage& image, int32_t x, int32_t y, double k, double widthMax,
              double widthMin);

// Direction in degrees (-85 … 90, steps of 5) of the brightest diameter of the circle of
// radius (fwhm/2 + 0.5)·1.1 around (xc, yc) on the plane; the first on ties; 0 when none.
double StarOrientation(const TBWImage& plane, double fwhm, double yc, double xc);

// Mean orientation of the stars. When most lie beyond ±45° the mean of the absolute angles,
// signed (with voteSign) by a vote of the first 1001 stars; 0 for no stars.
double MeanInclination(const TBWImage& plane, std::span<const TStarItem> stars, bool voteSign);

// FWHM and roundness of the star at the integer position (x, y) over the given background,
// from the half-maximum rays; 1 and 1 within one pixel of the edge or without a peak.
struct TStarShape {
  double FWHM = 1;
  double Roundness = 1;
};
TStarShape StarShapeAt(const TAImage& image, int32_t x, int32_t y, double background);

// Weighted centroid of the disc of the given radius around (cx, cy), each pixel weighing its
// luminance above threshold. Returns the summed weight; 0 (xc, yc untouched) when nothing
// rises above the threshold.
double StarDiscCentroid(const TAImage& image, int32_t cx, int32_t cy, double radius,
                        double threshold, double& xc, double& yc);

// Where a remeasure takes each star's aperture and rings from.
enum class TRemeasureRings : uint8_t {
  Own,      // the star's own (the options' when its aperture is 0)
  Options,  // the options', always
};

// Measures stars again on image where they stand, as a click on each would: from
// (round(Xc), round(Yc)) when both are positive, else (X, Y), recentring, with the rings
// chosen. Only the measured fields change (X, Y, centroid, fluxes, background, S/N, PSNR,
// FWHM, roundness, rings); names, magnitudes, sky positions, B−V and reference flags stay.
// Stars outside the image are left as they were. Returns how many were measured, and in
// measured (when given, resized to the stars) which ones.
size_t RemeasureStars(const TAImage& image, std::span<TStarItem> stars,
                      const TStarOptions& options, TRemeasureRings rings = TRemeasureRings::Own,
                      std::vector<bool>* measured = nullptr);

}  // namespace orlu
