/*
 * Fits the photometric relation Mag = Poly0 + Poly1·ln(Flux) from reference stars and runs the
 * reject-and-refit loop that calibrates a star list. FitPhotometry builds the 2×2 normal equations
 * and hands them to Solve2; FitPhotometryLinear only averages the zero point, since its slope is
 * fixed. SolvePhotometry copies the initial list into the working list, applies the B−V filter,
 * then repeats fit, residual scan and rejection, writing Poly0, Poly1 and HasPoly into the image
 * on every pass. TPhotometrySession keeps the list and calibration from opening so Restore can
 * undo a solve. The rest formats window texts and reads and writes the .ppo file.
 */
#include "stars/uPhotometry.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/EOrluError.h"
#include "base/WholeFiles.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "image/ImaColor.h"
#include "stars/uStarFiles.h"

namespace orlu {

namespace {

// A reference with a flux whose logarithm exists. A flux of 0 or less has no magnitude, and
// taking it in at some stand-in value would pull the fit anywhere.
bool UsableReference(const TStarItem& s) {
  // Flux > 0 is false for a NaN flux, so a NaN flux is also left out. The isfinite checks exclude
  // an infinite flux and a non-finite magnitude, either of which would turn the fit sums into NaN.
  return s.RefPhotometric && s.Flux > 0 && std::isfinite(s.Flux) && std::isfinite(s.Mag);
}

// Rounds half to even: 0.125 gives 12.5 after scaling and becomes 0.12, not 0.13.
double Round2(double v) { return RoundHalfEven(v * 100.0) / 100.0; }
double Round3(double v) { return RoundHalfEven(v * 1000.0) / 1000.0; }

// Gauss–Jordan elimination with full pivoting on a 2 × 2 system; false on a pivot below
// 1e-24 in magnitude, or below 1e-12 of the largest coefficient: equal fluxes leave a
// rounding residue of about 1e-16 · Σx² where the exact pivot is 0, and solving with it
// would give a calibration of nonsense instead of no solution.
bool Solve2(double a[2][2], double b[2], double x[2]) {
  // The largest coefficient in absolute value sets the relative threshold. For an all-zero matrix,
  // scale stays 0, tiny is 1e-24 and the first pivot test fails.
  double scale = 0;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) scale = std::max(scale, std::fabs(a[r][c]));
  const double tiny = std::max(1e-24, 1e-12 * scale);
  // Each step picks the largest remaining entry as the pivot and swaps rows (together with b) and
  // columns. Column swaps reorder the unknowns, and colOf records that order so the final loop can
  // put each value back under its own index.
  int colOf[2] = {0, 1};  // unknown held by each column after column swaps
  for (int k = 0; k < 2; ++k) {
    int pr = k, pc = k;
    for (int r = k; r < 2; ++r)
      for (int c = k; c < 2; ++c)
        if (std::fabs(a[r][c]) > std::fabs(a[pr][pc])) pr = r, pc = c;
    // Written as a negated >= so that a NaN pivot also fails.
    if (!(std::fabs(a[pr][pc]) >= tiny)) return false;
    if (pr != k) {
      std::swap(a[pr], a[k]);
      std::swap(b[pr], b[k]);
    }
    if (pc != k) {
      for (int r = 0; r < 2; ++r) std::swap(a[r][pc], a[r][k]);
      std::swap(colOf[pc], colOf[k]);
    }
    // Normalises the pivot row, then removes column k from the other row as well (Gauss–Jordan).
    // This leaves the identity in a and the solution in b.
    const double p = a[k][k];
    for (int c = 0; c < 2; ++c) a[k][c] /= p;
    b[k] /= p;
    for (int r = 0; r < 2; ++r) {
      if (r == k) continue;
      const double f = a[r][k];
      for (int c = 0; c < 2; ++c) a[r][c] -= f * a[k][c];
      b[r] -= f * b[k];
    }
  }
  // b[k] holds the unknown now sitting in column k, so it is stored in x[colOf[k]].
  for (int k = 0; k < 2; ++k) x[colOf[k]] = b[k];
  return true;
}

// Counts the references the fits actually use. This can be fewer than the flagged references when
// some lack a positive finite flux or a finite magnitude.
int32_t UsableCount(const TStarList& stars) {
  return int32_t(std::count_if(stars.Items().begin(), stars.Items().end(), UsableReference));
}

// Residuals come from the image's current Poly0/Poly1, unrounded, over the same usable references
// as the fit. The result is 0 when there are none.
double RmsOfUsed(const TAImage& image, const TStarList& stars) {
  double sum = 0;
  int32_t n = 0;
  for (const TStarItem& s : stars.Items()) {
    if (!UsableReference(s)) continue;
    const double r = s.Mag - (image.Poly0 + image.Poly1 * std::log(s.Flux));
    sum += r * r;
    ++n;
  }
  return n > 0 ? std::sqrt(sum / n) : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Fits

TPhotometryFit FitPhotometry(std::span<const TStarItem> stars) {
  // Unweighted normal equations of y = Poly0 + Poly1·x with x = ln(Flux): [n Σx; Σx Σx²]·[Poly0;
  // Poly1] = [Σy; Σxy].
  double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  const TStarItem* single = nullptr;
  int32_t count = 0;
  auto add = [&](double x, double y) {
    n += 1;
    sx += x;
    sxx += x * x;
    sy += y;
    sxy += x * y;
  };
  for (const TStarItem& s : stars) {
    if (!UsableReference(s)) continue;
    add(std::log(s.Flux), s.Mag);
    single = &s;
    ++count;
  }
  if (count == 0) return {};
  // One star cannot give a slope: a second point one magnitude brighter gives it −2.5.
  if (count == 1) add(std::log(std::pow(100.0, 0.2) * single->Flux), single->Mag - 1);
  double a[2][2] = {{n, sx}, {sx, sxx}};
  double b[2] = {sy, sxy};
  double x[2] = {0, 0};
  // A singular system (all fluxes equal) or a non-finite solution returns the default: Ok false,
  // with 0 and 0.
  if (!Solve2(a, b, x) || !std::isfinite(x[0]) || !std::isfinite(x[1])) return {};
  return {x[0], x[1], true};
}

TPhotometryFit FitPhotometryLinear(std::span<const TStarItem> stars) {
  double sum = 0;
  int32_t n = 0;
  for (const TStarItem& s : stars) {
    if (!UsableReference(s)) continue;
    // Each reference gives its own zero point; for example, Mag 12 at flux 1000 gives 19.5. Poly0
    // is their mean, because kLinearPoly1·ln(Flux) equals −2.5·log10(Flux).
    sum += s.Mag + 2.5 * std::log10(s.Flux);
    ++n;
  }
  if (n == 0) return {};
  return {sum / n, kLinearPoly1, true};
}

// ---------------------------------------------------------------------------------------
// Solving

TPhotometrySolve SolvePhotometry(TAImage& image, const TStarList& initial, TStarList& stars,
                                 const TPhotometrySettings& settings) {
  TPhotometrySolve result;
  // With no flagged reference in initial, stars are left untouched and the outcome stays
  // NoReference.
  if (initial.CountRefPhotometric() == 0) return result;
  initial.Assign(stars);

  if (settings.FilterBV) {
    // Widened so that a B−V typed as the range's end is inside.
    const double lo = settings.BVMin - 0.00001, hi = settings.BVMax + 0.00001;
    // A NaN B−V fails both comparisons, so such a reference is unflagged as well.
    for (TStarItem& s : stars.Items())
      if (!(s.BV >= lo && s.BV <= hi)) s.RefPhotometric = false;
    if (stars.CountRefPhotometric() < 2) {
      // Puts stars back to the initial copy so that the filter's unflagging does not remain.
      initial.Assign(stars);
      result.Outcome = TPhotometryOutcome::TooFewInRange;
      return result;
    }
  }

  const int32_t minimum = MinPhotometricRefs(settings.Linear);
  for (;;) {
    const TPhotometryFit fit =
        settings.Linear ? FitPhotometryLinear(stars.Items()) : FitPhotometry(stars.Items());
    // The image receives the fit even when it failed, so a failure leaves Poly0 = Poly1 = 0 next
    // to HasPoly 0.
    image.Poly0 = fit.Poly0;
    image.Poly1 = fit.Poly1;
    if (!fit.Ok) {
      image.HasPoly = 0;
      result.Outcome = TPhotometryOutcome::NoSolution;
      result.Used = UsableCount(stars);
      return result;
    }
    image.HasPoly = 1;

    // limit starts at MaxOC and rises to each larger residual. worst therefore ends as the
    // reference with the largest residual above MaxOC (the first one on ties), or stays null when
    // none exceeds it.
    double limit = settings.MaxOC;
    TStarItem* worst = nullptr;
    for (TStarItem& s : stars.Items()) {
      const double m = image.PolyMagnitude(s.Flux);
      if (s.RefPhotometric) {
        // Compared before the narrowing: 0.80 as a float lies above a limit of 0.8.
        const double err = Round2(std::fabs(s.Mag - m));
        s.ErrMag = float(err);
        if (err > limit) {
          limit = err;
          worst = &s;
        }
      } else {
        // Non-references are recomputed on every pass, so after the loop they carry the final fit.
        // A reference dropped in an earlier pass is now among them, so its catalogue Mag is
        // replaced by the fitted value.
        s.Mag = Round3(m);
        s.ErrMag = -1;
        s.HasMag = true;
      }
    }
    const int32_t refs = stars.CountRefPhotometric();
    // Example: with the log fit and 3 references left, refs < 4 stops the loop and the worst
    // reference is kept even above the limit.
    if (!worst || refs < minimum) {
      result.Outcome = TPhotometryOutcome::Solved;
      result.Used = UsableCount(stars);
      result.RmsMag = RmsOfUsed(image, stars);
      return result;
    }
    // Only the single worst reference is dropped per pass, because the others' residuals change
    // with the refit.
    worst->RefPhotometric = false;
    ++result.Rejected;
  }
}

void ApplyCalibration(const TAImage& image, TStarList& stars) {
  if (!image.HasPoly) return;
  for (TStarItem& s : stars.Items()) {
    if (s.RefPhotometric) continue;
    s.Mag = Round3(image.PolyMagnitude(s.Flux));
    s.ErrMag = -1;
    s.HasMag = true;
  }
}

void SetCalibration(TAImage& image, TStarList& stars, double poly0, double poly1) {
  image.HasPoly = 1;
  image.Poly0 = poly0;
  image.Poly1 = poly1;
  ApplyCalibration(image, stars);
}

void TPhotometrySession::Open(const TAImage& image, const TStarList& stars) {
  stars.Assign(Initial_);
  // InitialRefs_ is the number of flagged references at opening.
  InitialRefs_ = Initial_.CountRefPhotometric();
  HasPoly_ = image.HasPoly;
  Poly0_ = image.Poly0;
  Poly1_ = image.Poly1;
}

void TPhotometrySession::Restore(TAImage& image, TStarList& stars) const {
  Initial_.Assign(stars);
  image.HasPoly = HasPoly_;
  // The fit wrote its values straight into the image; the flag alone would bring back a
  // calibration with someone else's numbers.
  image.Poly0 = Poly0_;
  image.Poly1 = Poly1_;
}

// ---------------------------------------------------------------------------------------
// Window texts

std::string TotalStarsLabel(int32_t count) {
  return Tr("Total stars") + " :   " + std::to_string(count);
}

std::string ReferenceStarsLabel(int32_t count, int32_t initial) {
  std::string s = Tr("Reference stars") + " :   " + std::to_string(count);
  // Example: 7 references left of 9 gives "Reference stars :   7 / 9".
  if (count != initial) s += " / " + std::to_string(initial);
  return s;
}

std::string PhotometryResidualsText(const TStarList& stars) {
  std::vector<double> errs;
  for (const TStarItem& s : stars.Items())
    if (s.RefPhotometric) errs.push_back(s.ErrMag);
  // ErrMag values are those left by the last solve. For example, four residuals give "0.50 0.30
  // 0.20 \n0.10 ".
  std::sort(errs.begin(), errs.end(), [](double a, double b) { return a > b; });
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    text += FormatFixed(errs[i], 2) + " ";
    if (i % 3 == 2) text += "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Photometric polynomial file

std::string FormatPolynomialNumber(double v) {
  // The mantissa gets a leading blank when it is positive, and the exponent digits after the sign
  // are zero-padded to four. For example, −0.5 gives "-5.00000000000000E-0001".
  const std::string e = FormatExp(v, 14);  // "-2.40000000000000E+01"
  const size_t at = e.find('E');
  // A form without 'E', or without room for a sign after it, is returned as is.
  if (at == std::string::npos || at + 2 > e.size()) return e;
  std::string mantissa = e.substr(0, at);
  if (mantissa[0] != '-') mantissa.insert(mantissa.begin(), ' ');
  std::string digits = e.substr(at + 2);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return mantissa + "E" + e[at + 1] + digits;
}

std::string PhotometryFileText(double poly0, double poly1) {
  return std::string(kPhotometryFileTitle) + "\r\n" + FormatPolynomialNumber(poly0) + "\r\n" +
         FormatPolynomialNumber(poly1) + "\r\n";
}

TPhotometryFile ParsePhotometryFile(std::string_view text) {
  const std::vector<std::string_view> lines = SplitTextLines(text);
  TPhotometryFile file;
  // The title line is never compared, so any first line is accepted, and lines after the third are
  // ignored.
  if (lines.size() < 3) return file;
  if (!ParseDouble(lines[1], file.Poly0) || !ParseDouble(lines[2], file.Poly1)) return file;
  // A calibration of infinities would give every star a magnitude of nonsense.
  file.Ok = std::isfinite(file.Poly0) && std::isfinite(file.Poly1);
  return file;
}

TPhotometryFile ReadPhotometryFile(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadSmallFile(path, kMaxPhotometryFileBytes);
  // ReadSmallFile gives nothing for a missing, unreadable or oversized file, which yields Ok
  // false.
  if (!text) return {};
  return ParsePhotometryFile(*text);
}

std::string PhotometryFileError(const std::filesystem::path& path) {
  return Tr(kIncompatibleFileFormat) + "\r" + path.string();
}

void WritePhotometryFile(const std::filesystem::path& path, double poly0, double poly1) {
  // Non-finite values are refused before anything is written, so the existing file stays as it
  // was.
  if (!std::isfinite(poly0) || !std::isfinite(poly1)) throw EOrluError(Tr(kCannotWriteFile));
  const std::string text = PhotometryFileText(poly0, poly1);
  if (!SaveThroughTemp(path, text)) throw EOrluError(Tr(kCannotWriteFile));
}

}  // namespace orlu
