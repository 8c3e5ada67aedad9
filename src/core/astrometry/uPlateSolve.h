// The plate solution: plate constants from reference stars, and the astrometry window's
// solve loop (linear fit, optional SIP distortion, residuals, rejection of the worst
// references) with the window's texts and control rules. The window and orlu-cli both call
// SolveAstrometry; it works on the image and list it is given and keeps no state.
#pragma once

#include <cstdint>
#include <string>

#include "wcs/ImaWCS.h"

namespace orlu {

class TAImage;
class TStarList;

inline constexpr const char* kNoSolutionsText = "Error: no solutions";
inline constexpr const char* kAstrometryCaption = "Astrometry";
inline constexpr const char* kTotalStarsText = "Total stars";
inline constexpr const char* kReferenceStarsText = "Reference stars";
inline constexpr const char* kAutomaticText = "Automatic";
inline constexpr const char* kOpticalDistortionsText = "Optical distortions";

// Plate constants ξ = a·x + b·y + c, η = d·x + e·y + f (x, y = Xc, Yc) from the astrometric
// references of the list (RefAstrometric with finite positions), in three passes whose
// tangent point moves to the sky position of the pixel (cx, cy). Coordinates are centred and
// scaled for the fit; a reference more than 82.8° from the tangent point is left out. False
// (sol cleared) with fewer than 3 usable references, for a singular system (references on a
// line) or a result that is not finite.
bool FitPlate(const TStarList& stars, double cx, double cy, TPlateSolution& sol);

// The window's settings for one solve.
struct TAstromSettings {
  double OCLimit = 1.25;  // largest accepted O−C, arc seconds ("O-C max")
  bool Automatic = false;  // the limit from the residuals' median on the first passes
  bool Distortion = false;  // "Optical distortions": fit SIP polynomials
  int32_t SipOrder = 3;     // highest SIP order (2 … 4); the window uses 3
  double CentreX = 0.5, CentreY = 0.5;  // "Center plate", fractions of the image size

  static constexpr double kMaxOCLimit = 1000;
  static constexpr double kMaxCentre = 10;  // the centre fractions lie in −10 … 10
};

struct TAstromResult {
  bool Attempted = false;  // false with fewer than 3 references: nothing was changed
  bool Solved = false;     // the image holds the solution; else it has none (kNoSolutionsText)
  bool HasSIP = false;     // distortion polynomials were fitted
  int32_t InitialRefs = 0;  // astrometric references before the solve
  int32_t Used = 0;         // references left in the final solution
  int32_t Rejected = 0;     // references whose flag the O−C loop cleared
  int32_t Solutions = 0;    // plate fits computed
  int32_t AutomaticPasses = 0;  // solutions whose residuals set the limit (Automatic)
  double OCLimit = 0;       // the limit in force at the end (Automatic may change it)
  double LargestErrPos = 0;  // arc seconds, the worst remaining reference
  int32_t LargestIndex = -1;  // its index in the list
  double RmsArcsec = 0;      // root mean square of the remaining references' residuals
};

// Solves the image from the list's astrometric references. Each plate fit is followed by the
// SIP fit (when asked and possible) and the residuals: every reference gets its ErrPos
// (arc seconds, 2 decimals, right-ascension differences taken across 0h), every other star
// its sky position (6 decimals) with ErrPos −1. While the worst residual exceeds the limit
// and at least 5 references remain, the worst reference loses its flag and the fit runs
// again. A failed fit leaves the image without a solution (HasWcs 0). With fewer than 3
// references nothing is changed. The caller restores the list and the record on cancel.
TAstromResult SolveAstrometry(TAImage& image, TStarList& stars, const TAstromSettings& settings);

// The O−C limit of an automatic pass: 2 × median residual + 0.05, to 1 decimal, at most
// kMaxOCLimit.
double AutomaticOCLimit(double medianErrPos);

// The residual memo: the references' ErrPos, largest first, "0.00", three to a line.
std::string ResidualsText(const TStarList& stars);
// The polynomial memo: the astrometric polynomial file of the image's solution; empty
// without one.
std::string PolynomialText(const TAImage& image);
// "Reference stars :   12" (translated caption), with " / 15" when the count changed from
// initial; initial < 0 for none.
std::string StarCountText(const char* caption, int32_t count, int32_t initial = -1);
// "O-C max" as the window's label reads it (translated).
std::string OCLabelText();

// Which controls are enabled for r references.
struct TAstromControls {
  bool OCLimit = false;     // r ≥ 3 and not automatic
  bool Ok = false;          // r > 2
  bool Automatic = false;   // r > 3
  bool Distortion = false;  // r > 6
};
TAstromControls AstromControls(int32_t refs, bool automatic);

}  // namespace orlu
