// Photometric calibration: the logarithmic relation Mag = Poly0 + Poly1·ln(Flux) fitted from
// photometric references, the solve loop that rejects discrepant references and gives every
// other star its magnitude, the photometric polynomial file (".ppo"), and the texts of the
// photometry window. The window and orlu-cli photometry both run the calibration from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <string_view>

#include "stars/uStarItem.h"
#include "stars/uStarList.h"

namespace orlu {

class TAImage;

inline constexpr const char* kPhotometryFileTitle = "QuorVane photometric file";
inline constexpr const char* kPhotometrySaveFilter =
    "Photometric polynomials  *.ppo|*.ppo|All files   *.*|*.*";
inline constexpr const char* kPhotometryOpenFilter =
    "Photometric polynomials  *.ppo|*.ppo|All files  *.*|*.*";
inline constexpr const char* kPhotometryNoSolutions = "Error: no solutions";
// Poly1 of the linear relation, k2 = −2.5 in the decimal form.
inline constexpr double kLinearPoly1 = -2.5 / std::numbers::ln10;
// k1 of the first instrumental calibration of a session.
inline constexpr double kInstrumentalZero = 24.0;
// No polynomial file is that long; larger ones are refused unread.
inline constexpr std::uintmax_t kMaxPhotometryFileBytes = 64u << 10;

// ---------------------------------------------------------------------------------------
// Fits

struct TPhotometryFit {
  double Poly0 = 0;
  double Poly1 = 0;
  bool Ok = false;
};

// Least squares of Mag against ln(Flux) over the photometric references with a positive
// flux (no weights). A single such reference gets a second point one magnitude brighter, so
// its slope is that of k2 = −2.5. Fails (0, 0) with no usable reference or singular normal
// equations (all fluxes equal).
TPhotometryFit FitPhotometry(std::span<const TStarItem> stars);
// Slope fixed at k2 = −2.5: Poly0 is the mean of Mag + 2.5·log10(Flux) over the references
// with a positive flux. Fails (0, 0) with none.
TPhotometryFit FitPhotometryLinear(std::span<const TStarItem> stars);

// The window's decimal slope k2 = ln 10 · Poly1, and back.
inline double DecimalSlope(double poly1) { return std::numbers::ln10 * poly1; }
inline double LogSlope(double k2) { return k2 / std::numbers::ln10; }

// References needed before the worst one may be dropped: 3 for the linear fit, else 4.
inline int32_t MinPhotometricRefs(bool linear) { return linear ? 3 : 4; }

// ---------------------------------------------------------------------------------------
// Solving

struct TPhotometrySettings {
  double MaxOC = 0.8;      // largest accepted residual, magnitudes
  bool Linear = false;     // slope fixed at k2 = −2.5
  bool FilterBV = false;   // only references with B−V in BVMin … BVMax take part
  double BVMin = -5;
  double BVMax = 5;
};

enum class TPhotometryOutcome : uint8_t {
  NoReference,     // nothing done
  TooFewInRange,   // the B−V range left fewer than 2 references: stars as at opening
  NoSolution,      // the fit failed: HasPoly cleared
  Solved,          // HasPoly set, the stars calibrated
};

struct TPhotometrySolve {
  TPhotometryOutcome Outcome = TPhotometryOutcome::NoReference;
  int32_t Used = 0;      // references in the final fit
  int32_t Rejected = 0;  // references dropped for their residual
  double RmsMag = 0;     // root mean square of the used references' residuals (unrounded)
};

// The whole solve: stars become a copy of initial, the B−V range (when filtering) removes
// references outside it, then the fit goes into the image's Poly0/Poly1 and, while the
// worst residual exceeds the limit (the limit rising to each larger residual met) and more
// than the minimum of references remain, the worst reference is dropped and the fit
// repeated. A reference's ErrMag becomes |Mag − PolyMagnitude(Flux)| to 0.01; every other
// star gets Mag = PolyMagnitude(Flux) (99 below a flux of 1), ErrMag −1 and HasMag.
TPhotometrySolve SolvePhotometry(TAImage& image, const TStarList& initial, TStarList& stars,
                                 const TPhotometrySettings& settings);

// With a calibration, every star that is not a photometric reference gets its magnitude
// from it (to 0.001), ErrMag −1 and HasMag.
void ApplyCalibration(const TAImage& image, TStarList& stars);
// Sets the image's calibration (HasPoly, Poly0, Poly1) and applies it to the stars.
void SetCalibration(TAImage& image, TStarList& stars, double poly0, double poly1);

// What the photometry window holds from its opening until it closes: the stars, the image's
// calibration and the reference count at opening.
class TPhotometrySession {
 public:
  void Open(const TAImage& image, const TStarList& stars);
  const TStarList& Initial() const { return Initial_; }
  int32_t InitialRefs() const { return InitialRefs_; }
  TPhotometrySolve Solve(TAImage& image, TStarList& stars,
                         const TPhotometrySettings& settings) const {
    return SolvePhotometry(image, Initial_, stars, settings);
  }
  // Closing without OK: the stars, HasPoly, Poly0 and Poly1 as they were at opening.
  void Restore(TAImage& image, TStarList& stars) const;

 private:
  TStarList Initial_;
  int32_t InitialRefs_ = 0;
  uint8_t HasPoly_ = 0;
  double Poly0_ = 0;
  double Poly1_ = 0;
};

// ---------------------------------------------------------------------------------------
// Window texts (translated)

// "Total stars :   N".
std::string TotalStarsLabel(int32_t count);
// "Reference stars :   N", with " / initial" when the count changed.
std::string ReferenceStarsLabel(int32_t count, int32_t initial);
// The references' ErrMag, largest first, in "0.00", each followed by " " and every third by
// a line break.
std::string PhotometryResidualsText(const TStarList& stars);

// ---------------------------------------------------------------------------------------
// Photometric polynomial file

// A number in the file's 23-character field: blank or "-", one digit, ".", 14 digits, "E",
// sign, 4 exponent digits (" 2.40000000000000E+0001").
std::string FormatPolynomialNumber(double v);
// The three lines, each ended by CR LF.
std::string PhotometryFileText(double poly0, double poly1);

struct TPhotometryFile {
  bool Ok = false;
  double Poly0 = 0;
  double Poly1 = 0;
};
// The first line is skipped; the next two hold one finite number each.
TPhotometryFile ParsePhotometryFile(std::string_view text);
// Reads and parses; a missing, unreadable, oversized or malformed file fails.
TPhotometryFile ReadPhotometryFile(const std::filesystem::path& path);
// The message box text of a file that failed: "Incompatible file format", CR, the path.
std::string PhotometryFileError(const std::filesystem::path& path);
// Writes through a temporary file renamed over path; throws EOrluError "Cannot write file
// to disk" (the old file untouched) on failure or for a value that is not finite.
void WritePhotometryFile(const std::filesystem::path& path, double poly0, double poly1);

}  // namespace orlu
