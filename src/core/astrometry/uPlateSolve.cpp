/*
 * Solves a plate from the list's astrometric references and formats the astrometry window's texts.
 * FitPlate fits the linear plate constants by least squares in three passes, moving the tangent
 * point each time. SolveAstrometry calls it in a loop and writes each solution into the image's
 * WCS. When asked, it then fits SIP polynomials to the offsets between measured pixels and the
 * pixels the linear solution gives for the catalogue positions. Next it writes residuals or sky
 * positions into the star list. Finally it clears the worst reference's flag and fits again. All
 * state lives in the image and list passed in.
 */
#include "astrometry/uPlateSolve.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "astrometry/uLeastSquares.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "image/ImaColor.h"
#include "stars/uStarList.h"

namespace orlu {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

// Rounds half to even at 1/scale steps: RoundTo(0.125, 100) is 12.5 rounded to 12, giving 0.12.
double RoundTo(double v, double scale) { return RoundHalfEven(v * scale) / scale; }

bool Usable(const TStarItem& s) {
  return s.RefAstrometric && std::isfinite(s.Xc) && std::isfinite(s.Yc) && std::isfinite(s.RA) &&
         std::isfinite(s.Dec);
}

// Difference of two right ascensions in degrees, the short way round the circle.
double RADifference(double a, double b) {
  // std::remainder gives a value in −180 … 180, so 10 and 350 give −340, which becomes 20. The
  // exact −180 case is turned to 180 so both orders of an opposite pair agree.
  double d = std::remainder(a - b, 360.0);
  if (d == -180) d = 180;
  return d;
}

}  // namespace

bool FitPlate(const TStarList& stars, double cx, double cy, TPlateSolution& sol) {
  // Clearing first means every false return below leaves sol in its default state.
  sol = TPlateSolution{};
  std::vector<const TStarItem*> refs;
  for (const TStarItem& s : stars.Items())
    if (Usable(s)) refs.push_back(&s);
  // Three unknowns per coordinate need at least three references.
  if (refs.size() < 3 || !std::isfinite(cx) || !std::isfinite(cy)) return false;

  // Pixel coordinates centred and scaled to about ±1: the normal equations of raw
  // coordinates thousands of pixels from the origin lose most of their digits.
  double mx = 0, my = 0;
  for (const TStarItem* s : refs) {
    mx += s->Xc;
    my += s->Yc;
  }
  mx /= double(refs.size());
  my /= double(refs.size());
  double scale = 0;
  for (const TStarItem* s : refs)
    scale = std::max({scale, std::abs(s->Xc - mx), std::abs(s->Yc - my)});
  if (!(scale > 0)) return false;  // every reference on one pixel

  // The first usable reference is the first tangent point; all angles from here on are radians.
  double raT = refs[0]->RA * kDeg, decT = refs[0]->Dec * kDeg;
  TPlateSolution pass;
  for (int32_t k = 0; k < 3; ++k) {
    const double sinT = std::sin(decT), cosT = std::cos(decT);
    std::vector<double> xs, ys, xi, eta;
    for (const TStarItem* s : refs) {
      const double ra = s->RA * kDeg, dec = s->Dec * kDeg;
      // h is the cosine of the angle between the star and the tangent point; dividing by it gives
      // the gnomonic standard coordinates ξ, η.
      const double h = std::sin(dec) * sinT + std::cos(dec) * cosT * std::cos(ra - raT);
      // Beyond about 82.8° from the tangent point the projection is meaningless.
      if (!(h > 0.125)) continue;
      xi.push_back(std::cos(dec) * std::sin(ra - raT) / h);
      eta.push_back((std::sin(dec) * cosT - std::cos(ra - raT) * sinT * std::cos(dec)) / h);
      xs.push_back((s->Xc - mx) / scale);
      ys.push_back((s->Yc - my) / scale);
    }
    const int32_t n = int32_t(xs.size());
    if (n < 3) return false;
    // Each column is one observation (x, y, 1), so each SolveNormal gives the three coefficients
    // of one standard coordinate in scaled pixels.
    TAMatrix design(3, n);
    TAMatrix yXi(n, 1), yEta(n, 1);
    for (int32_t j = 0; j < n; ++j) {
      design.Put(0, j, xs[size_t(j)]);
      design.Put(1, j, ys[size_t(j)]);
      design.Put(2, j, 1);
      yXi.Put(j, 0, xi[size_t(j)]);
      yEta.Put(j, 0, eta[size_t(j)]);
    }
    if (!design.SolveNormal(yXi) || !design.SolveNormal(yEta)) return false;
    pass.RA0 = raT;
    pass.Dec0 = decT;
    // Undoes the scaling: ξ = a′·(x − mx)/scale + b′·(y − my)/scale + c′ gives A = a′/scale, B =
    // b′/scale and C = c′ − A·mx − B·my.
    pass.A = yXi.Get(0, 0) / scale;
    pass.B = yXi.Get(1, 0) / scale;
    pass.C = yXi.Get(2, 0) - pass.A * mx - pass.B * my;
    pass.D = yEta.Get(0, 0) / scale;
    pass.E = yEta.Get(1, 0) / scale;
    pass.F = yEta.Get(2, 0) - pass.D * mx - pass.E * my;
    if (k == 2) break;
    // The next tangent point: the sky position of the plate centre under this pass.
    const double x = pass.A * cx + pass.B * cy + pass.C;
    const double e = pass.D * cx + pass.E * cy + pass.F;
    const double f = cosT - e * sinT;
    raT = std::fmod(raT + std::atan2(x, f), 2 * kPi);
    if (raT < 0) raT += 2 * kPi;
    decT = std::atan((sinT + e * cosT) / std::sqrt(x * x + f * f));
    if (!std::isfinite(raT) || !std::isfinite(decT)) return false;
  }
  const double det = pass.A * pass.E - pass.B * pass.D;
  for (double v : {pass.RA0, pass.Dec0, pass.A, pass.B, pass.C, pass.D, pass.E, pass.F, det})
    if (!std::isfinite(v)) return false;
  // The relative test rejects a linear part whose determinant is lost against its own products,
  // which happens when the references lie on a line.
  if (!(std::abs(det) > 1e-12 * (std::abs(pass.A * pass.E) + std::abs(pass.B * pass.D))))
    return false;
  sol = pass;
  return true;
}

double AutomaticOCLimit(double medianErrPos) {
  // A median of 0.33 gives 0.71, then 7.1 tenths rounded to 7, so the limit is 0.7. A NaN median
  // gives the maximum, and a negative result is clamped to 0.
  const double v = RoundTo(2 * medianErrPos + 0.05, 10);
  if (!std::isfinite(v)) return TAstromSettings::kMaxOCLimit;
  return std::clamp(v, 0.0, TAstromSettings::kMaxOCLimit);
}

TAstromResult SolveAstrometry(TAImage& image, TStarList& stars, const TAstromSettings& settings) {
  TAstromResult r;
  r.InitialRefs = stars.CountRefAstrometric();
  r.OCLimit = settings.OCLimit;
  if (r.InitialRefs < 3) return r;
  r.Attempted = true;

  // A fraction of the last pixel index: 0.5 on a 1001-pixel-wide image gives 500.
  const double cx =
      std::clamp(settings.CentreX, -TAstromSettings::kMaxCentre, TAstromSettings::kMaxCentre) *
      (image.Width() - 1);
  const double cy =
      std::clamp(settings.CentreY, -TAstromSettings::kMaxCentre, TAstromSettings::kMaxCentre) *
      (image.Height() - 1);
  const int32_t order = std::clamp(settings.SipOrder, 2, 4);
  // The number of solutions whose residuals may reset the limit: 45 references give 45/20 + 1 = 3.
  int32_t passesLeft = r.InitialRefs / 20 + 1;
  double oc = std::isfinite(settings.OCLimit)
                  ? std::clamp(settings.OCLimit, 0.0, TAstromSettings::kMaxOCLimit)
                  : TAstromSettings::kMaxOCLimit;

  for (;;) {
    TPlateSolution sol;
    ++r.Solutions;
    // References rejected by earlier passes keep their cleared flag after a failure here.
    if (!FitPlate(stars, cx, cy, sol)) {
      image.HasWcs = 0;
      r.Solved = false;
      r.HasSIP = false;
      return r;
    }
    TWcs& wcs = image.Wcs;
    wcs.SetFromPlateSolution(sol);
    // Both SIP sets are reset on every pass, so a solution without a distortion fit carries no
    // polynomials from an earlier pass.
    wcs.SipA = wcs.SipB = TSipPolynomial{};
    wcs.HasSIP = false;
    wcs.SipAP = wcs.SipBP = TSipPolynomial{};
    wcs.HasInverseSIP = false;
    image.HasWcs = 1;

    if (settings.Distortion) {
      TPointPairList pairs;
      for (const TStarItem& s : stars.Items()) {
        if (!Usable(s)) continue;
        double xs = 0, ys = 0;
        // A reference the linear solution cannot place says nothing about the distortion.
        if (!wcs.SkyToPixelDeg(s.RA, s.Dec, xs, ys)) continue;
        // Source is the offset from the reference pixel. Targets are the shift from the measured
        // position to the pixel the linear solution gives for the catalogue position.
        pairs.Add(s.Xc - wcs.X0, s.Yc - wcs.Y0, xs - s.Xc, ys - s.Yc);
      }
      std::array<double, 15> a{}, b{};
      if (pairs.FitSIPOrder(order, a, b)) {
        const bool order4 = TPointPairList::DistortionTerms(pairs.Count(), order) == 15;
        StoreSIP(wcs.SipA, order4, a);
        StoreSIP(wcs.SipB, order4, b);
        wcs.HasSIP = true;
      }
    }
    r.HasSIP = wcs.HasSIP;

    // Residuals.
    r.LargestErrPos = 0;
    r.LargestIndex = -1;
    r.Used = 0;
    double sumSq = 0;
    const std::span<TStarItem> items = stars.Items();
    for (size_t i = 0; i < items.size(); ++i) {
      TStarItem& s = items[i];
      double ra = 0, dec = 0;
      wcs.PixelToSkyDeg(s.Xc, s.Yc, ra, dec);
      if (s.RefAstrometric) {
        const double dRa = std::cos(s.Dec * kDeg) * RADifference(s.RA, ra) * 3600;
        const double dDec = (s.Dec - dec) * 3600;
        const double err = std::sqrt(dRa * dRa + dDec * dDec);
        // A reference whose residual cannot be computed is the worst of all.
        const double shown = std::isfinite(err) ? RoundTo(err, 100) : 1e30;
        s.ErrPos = float(std::min(shown, 1e30));
        ++r.Used;
        sumSq += std::isfinite(err) ? err * err : 0;
        if (r.LargestIndex < 0 || shown > r.LargestErrPos) {
          r.LargestErrPos = shown;
          r.LargestIndex = int32_t(i);
        }
      } else {
        // Stars that are not references get the solution's sky position at six decimals; ErrPos −1
        // marks them as having no residual.
        s.RA = RoundTo(ra, 1e6);
        s.Dec = RoundTo(dec, 1e6);
        s.HasRADec = true;
        s.ErrPos = -1;
      }
    }
    r.RmsArcsec = r.Used > 0 ? std::sqrt(sumSq / r.Used) : 0;

    if (passesLeft > 0 && settings.Automatic) {
      --passesLeft;
      ++r.AutomaticPasses;
      // Only the first passesLeft solutions reset the limit; after that the last computed limit
      // stays in force.
      oc = AutomaticOCLimit(stars.MedianErrPos());
    }
    r.OCLimit = oc;
    // FitPlate succeeded with at least three references, so Used ≥ 3 and LargestIndex points at a
    // reference here.
    if (oc >= r.LargestErrPos || r.Used < 5) break;
    items[size_t(r.LargestIndex)].RefAstrometric = false;
    ++r.Rejected;
  }
  r.Solved = true;
  return r;
}

std::string ResidualsText(const TStarList& stars) {
  std::vector<float> errs;
  for (const TStarItem& s : stars.Items())
    if (s.RefAstrometric) errs.push_back(s.ErrPos);
  // Sorts largest first; stable keeps equal values in list order.
  std::stable_sort(errs.begin(), errs.end(), [](float a, float b) { return a > b; });
  std::string t;
  char buf[64];
  for (size_t i = 0; i < errs.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.2f", double(errs[i]));
    t += buf;
    // A line break follows every third value, so four values give "a b c\nd ".
    t += (i % 3 == 2) ? "\n" : " ";
  }
  return t;
}

std::string PolynomialText(const TAImage& image) {
  return image.HasWcs ? ApoText(image.Wcs) : std::string();
}

std::string StarCountText(const char* caption, int32_t count, int32_t initial) {
  std::string t = Tr(caption) + " :   " + std::to_string(count);
  // With count 12 and initial 15 this gives "… :   12 / 15"; an equal count adds nothing.
  if (initial >= 0 && initial != count) t += " / " + std::to_string(initial);
  return t;
}

std::string OCLabelText() {
  std::string max = Tr("Max");
  // Only ASCII bytes are lowered, so multi-byte UTF-8 sequences in a translation stay intact.
  std::transform(max.begin(), max.end(), max.begin(),
                 [](unsigned char c) { return char(c < 0x80 ? std::tolower(c) : c); });
  return Tr("O-C") + " " + max;
}

TAstromControls AstromControls(int32_t refs, bool automatic) {
  TAstromControls c;
  // The limit box is editable only when the automatic mode is not setting it.
  c.OCLimit = refs >= 3 && !automatic;
  c.Ok = refs > 2;
  c.Automatic = refs > 3;
  c.Distortion = refs > 6;
  return c;
}

}  // namespace orlu
