// Alignment by stars: the drivers that take star lists (or find them in images), run the
// pattern matchers and deliver the transform from one image (or colour plane) onto another.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "astrometry/uLeastSquares.h"

namespace orlu {

class TAImage;
class TStarList;

// A matched star: its position in list A's image and in list B's image.
struct TStarPairPos {
  double XA = 0, YA = 0, XB = 0, YB = 0;
};

struct TSimilarityMatch {
  bool Ok = false;
  // x′ = C·x + S·y + Tx, y′ = −S·x + C·y + Ty; identity unless Ok. With a centre mode the
  // positions are taken relative to that centre.
  double Tx = 0, Ty = 0, C = 1, S = 0;
  double Score = 0;
  std::vector<TStarPairPos> Pairs;  // the matched stars (uncentred positions)
  int32_t StarsB = 0;               // stars found in B's image (MatchImages)
};

// Matches list A (centroids) onto list B with the segment matcher. centreMode 0 none, 1 the
// integer centre (width div 2, height div 2), 2 the exact centre ((width − 1)/2, …).
// starCount: stars forming segments (at most 35). A match needs at least one star beyond
// the segment's own two to confirm it.
TSimilarityMatch MatchSimilarity(const TStarList& listA, const TStarList& listB, int32_t width,
                                 int32_t height, double scalePercent, int32_t centreMode,
                                 double rotationLimit, int32_t starCount);

struct TPolynomialMatch {
  // 0 when nothing matched; the polynomials are then as given.
  double Score = 0;
  int32_t Order = 0;  // order fitted (0: the similarity itself)
  std::vector<TStarPairPos> Pairs;
};

// Matches list A onto list B with the triangle matcher and fits x′ (px) and y′ (py)
// polynomials mapping A positions to B positions. width or height ≤ 0: tolerances from the
// star spreads. order ≤ 0 gives the similarity; otherwise the order (1 … 3) is lowered when
// too few stars confirm it. px, py are untouched on failure.
TPolynomialMatch MatchPolynomial(const TStarList& listA, const TStarList& listB, int32_t width,
                                 int32_t height, int32_t order, double scalePercent,
                                 double rotationLimit, int32_t starCount, WarpPolynomial& px,
                                 WarpPolynomial& py);

// Matches the 30 brightest stars of imageA onto those of imageB (any rotation, scale within
// scalePercent): the similarity from imageA's pixels to imageB's.
TSimilarityMatch MatchImages(const TAImage& imageA, const TAImage& imageB, double scalePercent);
// The matcher's similarity comes from the two stars of its best segment, each carrying its
// centroid error. Refits C, S, Tx, Ty by least squares over all matched pairs (positions taken
// relative to (cx, cy), as the match was made); pairs farther than 3× the RMS from the fit are
// dropped once and the rest refitted. False (match untouched) with fewer than 2 distinct pairs.
bool RefineSimilarity(TSimilarityMatch& match, double cx, double cy);
// Root mean square distance (pixels) between the matched stars of B and their A stars carried
// by the match's similarity; 0 without pairs.
double MatchRms(const TSimilarityMatch& match);

// The transform from other's pixels to image's pixels from their 30 brightest stars. When
// no match is found and image has fewer than 4 stars, brightnessFallback takes the shift of
// the brightness centroids (when it is less than 0.7 of the frame). matrix is the identity
// on failure.
bool AlignByStars(TAImage& image, TAImage& other, double scalePercent, bool brightnessFallback,
                  AlignMatrix& matrix);

// Registration of a colour image's red and blue planes on its main (green) plane. Each
// transform maps a main-plane position to the position of the same star in that plane
// (identity, or untouched polynomials, for a plane that did not match). True when either
// plane matched.
bool AlignPlanes(const TAImage& image, int32_t starCount, AlignMatrix& red, AlignMatrix& blue);
bool AlignPlanesPolynomial(const TAImage& image, int32_t starCount, bool cubic,
                           std::array<WarpPolynomial, 2>& red,
                           std::array<WarpPolynomial, 2>& blue);

// Polynomials mapping reference pixels to image pixels (order 1 … 3) from up to starCount
// central, spread stars of each; three attempts (whole frames, then the central region of
// one of them), the best confirmed one wins. px, py untouched on failure.
bool CoregisterByStars(const TAImage& image, const TAImage& reference, int32_t starCount,
                       int32_t order, WarpPolynomial& px, WarpPolynomial& py);

}  // namespace orlu
