// Image alignment: the methods that find where a reference image's features lie in another
// image, the resampling that brings the image into the reference's frame, and the two-image
// steps "Align" (code 69) and "Coregister" (code 104) that record and replay them.
//
// A result maps a reference pixel (x, y) to the image pixel (C·x + S·y + Tx, −S·x + C·y + Ty),
// or, for a polynomial warp, to (x′(X, Y), y′(X, Y)) with X = 0.002·x, Y = 0.002·y.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "astrometry/uLeastSquares.h"

namespace orlu {

class TAImage;
class TAstroDocument;
class TBWImage;
class TAlignOptions;
class TFilterRegistry;

// Progress after each finished row of a plane (0 main, 1 red, 2 blue); false: stop.
using TAlignRowReport = std::function<bool(int32_t plane, int32_t row)>;

// The methods by their index in the dialog.
enum class TAlignMethod : int32_t {
  StarShift = 0,    // "Star pattern (translation only)"
  StarPattern = 1,  // "Star pattern (translation+rotation)"
  OneStar = 2,
  TwoStars = 3,
  Correlation = 4,
  Planet = 5,
  Spectrum = 6,
};
inline constexpr int32_t kAlignMethodCount = 7;

// "Cannot align images with this reference" (translated).
std::string AlignFailedText();

// What the dialog holds. The limits are the dialog's; SetFromHistory keeps values inside them.
struct TAlignSettings {
  // The planet needs no points: the one method that a dialog left as it opened can run.
  int32_t Method = int32_t(TAlignMethod::Planet);
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // points 1 and 2, or the spectrum's corners
  int32_t R1 = 50, R2 = 50;               // search radii, 8 … 5000
  bool VerifyStarShape = true;
  // Star-pattern settings.
  bool Distortions = false;
  int32_t OrderIndex = 1;  // 0 … 2: first to third order
  bool Custom = false;     // "Personalized settings"
  int32_t Stars = 30;      // 2 … 100
  double Rotation = 45;    // degrees, 1 … 180
  double Scale = 2;        // percent, 1 … 50
  double ADUMax = 95000;   // 1 … 1e12
  double FWHMin = 1.2;     // 1 … 10
  double FWHMax = 14.5;    // 2 … 100
  bool IgnoreLandscape = false;
  // Filled from a stored step (SetFromHistory): the dialog then keeps these points.
  bool FromHistory = false;

  // The option defaults (both radii from Radius).
  void FromOptions(const TAlignOptions& options);
  TAlignMethod MethodKind() const { return TAlignMethod(Method); }
  // Method 1 with distortions, or with personalized settings asking more than 40 stars.
  bool UsePolynomial() const;
  bool IgnoresLandscape() const;
};

// What the dialog shows and enables for the settings (its method and check boxes).
struct TAlignControls {
  bool PointGroup = false;        // the point group (methods 2 … 6), else the star group
  std::string Label1, Label2;     // captions of point 1 and point 2 (translated)
  bool Point1 = false, Point2 = false;
  bool Radius1 = false, Radius2 = false, StarShape = false;
  bool FromImage = false;         // "Get from image" shown (not for the planet)
  bool Landscape = false, Distortions = false, Order = false;
  bool CustomFields = false;      // stars, rotation, scale, ADU and FWHM fields
};
TAlignControls AlignControlsFor(const TAlignSettings& s);
// The points as the dialog opens ("Get from image" does the same): the document's first two
// marked points, else its rectangle selection's corners (X1 left, Y1 bottom, X2 right, Y2
// top); two marked points are also remembered in the options. Without a document, the
// remembered points. False, s unchanged, when there is nothing to take.
bool AlignPointsFromDocument(const TAstroDocument* doc, TAlignSettings& s, TAlignOptions& options);
// What OK keeps for the next time: the personalized values when they are used; the
// distortions, their order and radius 1 always.
void StoreAlignOptions(const TAlignSettings& s, TAlignOptions& options);

// The transform found; initially the identity.
struct TAlignResult {
  float C = 1, S = 0, Tx = 0, Ty = 0;
  WarpPolynomial Px, Py;  // used when Order > 0 and the settings use the polynomial
  int32_t Order = 0;
  // Star patterns: the matched stars kept by the fit, and their RMS distance (pixels) from
  // where the final transform puts them. Pairs 0: not measured.
  int32_t Pairs = 0;
  double Rms = 0;
};

// Where a plane's features lie: a star near a point, brightness centroids, correlation.
// Positions are 0-based pixels. False when there is nothing acceptable.

// The brightest luminance within the disc of radius r around (x, y); with verify it must
// look like a star (IsStarAt 7, 20, 1.2); then its centroid over the local background.
bool FindAlignStar(const TAImage& image, double x, double y, bool verify, int32_t r, double& cx,
                   double& cy);
// The integer shift (tx, ty) that best carries the 13 × 13 reference patches at the two
// points onto the image. False when no shift keeps both patches inside both planes.
bool Correlate(const TBWImage& reference, const TBWImage& image, int32_t x1, int32_t y1,
               int32_t x2, int32_t y2, int32_t& tx, int32_t& ty);
// The shift of the brightest spectral feature within the rectangle between the corners;
// refBackground is the reference plane's EstimateBackground. False beyond the limits.
bool AlignSpectrum(const TBWImage& reference, float refBackground, TBWImage& image, double x1,
                   double y1, double x2, double y2, float& tx, float& ty);
// Rounded to the nearest 1/50 pixel.
float RoundToFiftieth(double v);

// ---- Resampling (rows in parallel; every worker writes only its own rows) ----
// The same on 1 … 3 planes in one pass (positions computed once per pixel); the sources of
// one size, the outputs of one size (the frame filled, possibly another), distinct from the
// sources. The report is called with plane 0 for each row.
bool RotoTranScalePlanes(const TBWImage* const* src, TBWImage* const* dst, int32_t count,
                         const TAlignResult& t, const TAlignRowReport& report);
bool DistorFilterPlanes(const TBWImage* const* src, TBWImage* const* dst, int32_t count,
                        const WarpPolynomial& px, const WarpPolynomial& py,
                        const TAlignRowReport& report);
// dst (x, y) = Bilinear (src, C·x + S·y + Tx, −S·x + C·y + Ty); dst of src's size.
bool RotoTranScaleBW(const TBWImage& src, TBWImage& dst, const TAlignResult& t, int32_t plane,
                     const TAlignRowReport& report);
// dst (x, y) = Bilinear (src, x′(X, Y), y′(X, Y)), X = 0.002·x, Y = 0.002·y, in single
// precision; cubic terms only when both polynomials are cubic.
bool DistorFilterBW(const TBWImage& src, TBWImage& dst, const WarpPolynomial& px,
                    const WarpPolynomial& py, int32_t plane, const TAlignRowReport& report);

// The dialog's state between aligning and applying.
class TAligner {
 public:
  TAligner();
  ~TAligner();
  TAligner(const TAligner&) = delete;
  TAligner& operator=(const TAligner&) = delete;

  TAlignSettings Settings;
  TAlignResult Result;

  // Measures the method's features on the reference (kept until ReleaseReference); the
  // correlation and spectrum keep the reference's main plane, copied with copyPlane (else
  // the reference must outlive the alignment). False when the features are not there.
  bool PrepareReference(int32_t method, TAImage& reference, bool copyPlane);
  // Finds the features in the image and fills Result. False without a prepared reference or
  // when the features are not found or fail the method's checks.
  bool AlignToReference(TAImage& image);
  // Result cleared, prepare on the reference, align the image, reference released.
  bool AlignImages(TAImage& image, TAImage& reference);
  void ReleaseReference();

  // Whether the image resampled with Result keeps any of its pixels inside its frame.
  bool KeepsImageInFrame(int32_t width, int32_t height) const;
  // Resamples every plane in place: a shift (fractional unless fractional is false), the
  // polynomial warp (the solution dropped) or rotation with scale (the solution carried).
  // source (may be nullptr): a copy of the image, read instead of fresh copies while its
  // pixels are still the image's. False when the report stopped it (the image then holds a
  // partial result). Throws EOrluError "Out of memory" when a plane cannot be copied.
  bool ApplyAlignment(TAImage& image, const TAImage* source, bool fractional,
                      const TAlignRowReport& report);

  // The nine values of the history entry, and the reverse (values outside their limits
  // are held inside them, unset ones keep the current settings).
  std::array<double, 9> HistoryParameters() const;
  void SetFromHistory(std::span<const double> values);

 private:
  struct TReference;
  std::unique_ptr<TReference> Ref_;
};

// dst becomes image brought onto the reference's frame by a star-matched polynomial of first
// or third order (CoregisterByStars with starCount): the reference's size, image's colour
// kind and format, no solution. False, dst untouched, when no match is found; false when the
// report stopped it (dst then partly written). image and dst distinct.
bool CoregisterImage(const TAImage& image, const TAImage& reference, int32_t starCount,
                     bool cubic, TAImage& dst, const TAlignRowReport& report);

// The "Align" step: p1..p9 the aligner's history values, the second image the reference.
void RegisterAlignOperations(TFilterRegistry& registry);

}  // namespace orlu
