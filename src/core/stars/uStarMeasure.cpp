#include "stars/uStarMeasure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Coordinates are carried as 64-bit so that offsets from any record position cannot
// overflow; every read checks them against the image first.
bool Inside(const TAImage& im, int64_t c, int64_t r) {
  return c >= 0 && r >= 0 && c < im.Width() && r < im.Height();
}

float LumOr(const TAImage& im, int64_t c, int64_t r, float def) {
  return Inside(im, c, r) ? im.LuminanceOr(int32_t(c), int32_t(r), def) : def;
}

// Reflects about the first and last sample until the index is inside: offsets of the sky
// grid and the annulus can exceed a narrow image several times. A single sample has no
// reflection and clamps.
int32_t Fold(int64_t c, int32_t n) {
  if (c >= 0 && c < n) return int32_t(c);
  if (n <= 1) return 0;
  const int64_t period = 2 * int64_t(n - 1);
  int64_t a = (c < 0 ? -c : c) % period;
  if (a >= n) a = period - a;
  return int32_t(a);
}

float LumMirror(const TAImage& im, int64_t c, int64_t r) {
  return im.LuminanceOr(Fold(c, im.Width()), Fold(r, im.Height()), 0.0f);
}

int64_t RoundIndex(double x, int64_t n) {
  return Clamp<int64_t>(Round64(x), 0, n - 1);
}

// Pixels from (x, y) along (dx, dy), not counting the start, whose luminance is at least t;
// at most 15. Pixels outside the image end the run.
int32_t RunAbove(const TAImage& im, int64_t x, int64_t y, int dx, int dy, double t) {
  int32_t n = 0;
  while (n < 15) {
    const float v = LumOr(im, x + int64_t(n + 1) * dx, y + int64_t(n + 1) * dy, kNegInf);
    if (!(v >= t)) break;
    ++n;
  }
  return n;
}

// Length to half maximum along (dx, dy) from (x, y): whole steps while the luminance above
// b stays at least `half`, plus the interpolated fraction of the step where it falls below.
// A ray that leaves the image or reaches 100 steps ends without a fraction.
double RayLength(const TAImage& im, int64_t x, int64_t y, int dx, int dy, double b,
                 double peak, double half) {
  double prev = peak;
  int32_t n = 0;
  while (n < 100) {
    const int64_t c = x + int64_t(n + 1) * dx, r = y + int64_t(n + 1) * dy;
    if (!Inside(im, c, r)) return n;
    const double cur = double(im.Luminance(int32_t(c), int32_t(r))) - b;
    if (!(cur >= half)) {
      const double drop = prev - cur;
      double f = 0.5;
      if (drop >= 1e-9) f = Clamp((prev - half) / drop, 0.0, 1.0);
      return n + f;
    }
    prev = cur;
    ++n;
  }
  return n;
}

struct TShape {
  double FWHM = 1;
  double Roundness = 1;
};

TShape FwhmAndRoundness(const TAImage& im, int64_t x, int64_t y, double b) {
  TShape s;
  if (x < 1 || y < 1 || x > im.Width() - 2 || y > im.Height() - 2) return s;
  // The peak is read with the same sampler as the rays, or a colour star would be walked
  // against another plane's maximum.
  const double peak = double(im.Luminance(int32_t(x), int32_t(y))) - b;
  // No maximum above the sky: there is no half maximum to walk to.
  if (!(peak > 0) || !std::isfinite(peak)) return s;
  const double half = peak / 2;
  static constexpr int kDir[8][2] = {{1, 0},  {-1, 0}, {0, 1},  {0, -1},
                                     {1, 1},  {-1, -1}, {-1, 1}, {1, -1}};
  double ray[8];
  for (int i = 0; i < 8; ++i) {
    ray[i] = RayLength(im, x, y, kDir[i][0], kDir[i][1], b, peak, half);
    if (i >= 4) ray[i] *= 1.4142;
  }
  std::array<double, 4> d = {ray[0] + ray[1], ray[2] + ray[3], ray[4] + ray[5],
                             ray[6] + ray[7]};
  const double axisMin = std::min(d[0], d[1]);
  d[2] = std::max(d[2], axisMin);
  d[3] = std::max(d[3], axisMin);
  std::sort(d.begin(), d.end());
  s.FWHM = (d[0] + d[1] + d[2] + d[3]) / 4;
  if (d[0] > 4) {
    const double excess = 0.8 * (d[0] - 4);
    d[0] -= excess;
    d[3] -= excess;
  }
  const double rho = Clamp((d[0] + 0.01) / (d[3] + 0.01) + 0.02, 0.1, 1.0);
  s.Roundness = 0.05 * rho * rho + 0.95 * rho;
  return s;
}

// Moves (x, y) up to three times towards the peak along the diagonal whose two runs above
// the threshold differ most.
void PeakWalk(const TAImage& im, int64_t& x, int64_t& y, double t) {
  for (int round = 0; round < 3; ++round) {
    const int32_t c0 = 1 + RunAbove(im, x, y, 1, 1, t);
    const int32_t c1 = 1 + RunAbove(im, x, y, -1, -1, t);
    const int32_t c2 = 1 + RunAbove(im, x, y, 1, -1, t);
    const int32_t c3 = 1 + RunAbove(im, x, y, -1, 1, t);
    const int32_t p = c0 - c1, q = c2 - c3;
    if (std::abs(p) < 2 && std::abs(q) < 2) break;
    if (std::abs(q) < std::abs(p) && std::abs(p) >= 2) {
      x += p / 2;
      y += p / 2;
    } else if (std::abs(q) >= 2) {
      x += q / 2;
      y -= q / 2;
    }
  }
}

// The diagonal walk never changes the parity of x + y, so from a click beside the peak it
// stops a pixel off it, and widths measured there come out too large: one step to the
// brightest of the four side neighbours, when one is brighter, puts them on the peak.
void StepToBrighterNeighbour(const TAImage& im, int64_t& x, int64_t& y) {
  if (x < 0 || y < 0 || x >= im.Width() || y >= im.Height()) return;
  float best = LumOr(im, x, y, im.OutsideValue());
  int64_t bx = x, by = y;
  static constexpr int kSide[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : kSide) {
    const int64_t c = x + d[0], r = y + d[1];
    if (c < 0 || r < 0 || c >= im.Width() || r >= im.Height()) continue;
    const float v = LumOr(im, c, r, im.OutsideValue());
    if (std::isfinite(v) && (!std::isfinite(best) || v > best)) {
      best = v;
      bx = c;
      by = r;
    }
  }
  x = bx;
  y = by;
}

double PeakThreshold(const TAImage& im, int64_t x, int64_t y, const TLocalSky& sky) {
  const double v = LumOr(im, x, y, im.OutsideValue());
  return sky.Background + 0.9 * (v - sky.Background) - 2 * sky.Noise;
}

// Weighted centroid over the (2h+1)² box: weights are the values above the box mean.
bool BoxCentroid(const TAImage& im, int64_t x, int64_t y, int32_t h, double& xc, double& yc) {
  double sum = 0;
  int32_t n = 0;
  for (int64_t r = y - h; r <= y + h; ++r)
    for (int64_t c = x - h; c <= x + h; ++c) {
      const float v = LumMirror(im, c, r);
      if (std::isfinite(v)) {
        sum += v;
        ++n;
      }
    }
  if (n == 0) return false;
  const double m = sum / n;
  double sw = 0, sx = 0, sy = 0;
  for (int64_t r = y - h; r <= y + h; ++r)
    for (int64_t c = x - h; c <= x + h; ++c) {
      const double w = double(LumMirror(im, c, r)) - m;
      if (!(w >= 0) || !std::isfinite(w)) continue;
      sw += w;
      sx += w * double(c);
      sy += w * double(r);
    }
  if (!(sw > 0) || !std::isfinite(sw)) return false;
  xc = sx / sw;
  yc = sy / sw;
  return true;
}

// Weighted centroid of the disc of radius r around (cx, cy): weights are the values above
// t; pixels outside the image weigh nothing.
bool DiscCentroid(const TAImage& im, int64_t cx, int64_t cy, double r, double t, double& xc,
                  double& yc, double* weight = nullptr) {
  const int64_t R = Round64(r + 0.01);
  double sw = 0, sx = 0, sy = 0;
  for (int64_t dy = -R; dy <= R; ++dy)
    for (int64_t dx = -R; dx <= R; ++dx) {
      if (double(dx * dx + dy * dy) > r * r) continue;
      const double w = double(LumOr(im, cx + dx, cy + dy, float(t))) - t;
      if (!(w >= 0) || !std::isfinite(w)) continue;
      sw += w;
      sx += w * double(cx + dx);
      sy += w * double(cy + dy);
    }
  if (!(sw > 0) || !std::isfinite(sw)) return false;
  if (weight) *weight = sw;
  xc = sx / sw;
  yc = sy / sw;
  return true;
}

// Light above the background in the circular aperture of radius a around (xc, yc), with
// fractional edge pixels. Two apertures 0.06 px apart bracket the exact area π·a²; the sum
// is interpolated between them. Summing v - background rather than v keeps a flat sky at
// exactly 0 whatever its level. Pixels outside the image, and samples that are not finite,
// count as the background.
double ApertureFlux(const TAImage& im, double xc, double yc, double a, double background,
                    double& area) {
  const double e = a - 0.018 - 0.055 / a;
  const int64_t c0 = Round64(xc - e - 1), c1 = Round64(xc + e + 1);
  const int64_t r0 = Round64(yc - e - 1), r1 = Round64(yc + e + 1);
  double sum[2] = {0, 0}, ar[2] = {0, 0};
  const float bg = float(background);
  for (int64_t r = r0; r <= r1; ++r)
    for (int64_t c = c0; c <= c1; ++c) {
      const double rho = std::hypot(double(c) - xc, double(r) - yc);
      if (!(rho < e + 0.5)) continue;
      float v = LumOr(im, c, r, bg);
      if (!std::isfinite(v)) v = bg;
      const double above = double(v) - background;
      for (int j = 0; j < 2; ++j) {
        const double rj = rho - 0.06 * j;
        const double w = rj <= e - 0.5 ? 1.0 : e + 0.5 - rj;
        sum[j] += above * w;
        ar[j] += w;
      }
    }
  area = Clamp(std::numbers::pi * a * a, ar[0], ar[1]);
  if (ar[0] == ar[1]) return ar[0] >= area ? sum[0] : sum[1];
  return sum[0] + (area - ar[0]) * (sum[1] - sum[0]) / (ar[1] - ar[0]);
}

// Peak S/N in dB: flux against the pixel-to-pixel noise of a ring outside the aperture,
// measured by second differences so that a smooth sky gradient does not count as noise.
double PeakSnr(const TAImage& im, int64_t cx, int64_t cy, int32_t aperture, int32_t gap,
               int32_t bkgWidth, double flux) {
  const int64_t inner = aperture / 2 + gap;
  const int64_t outer = std::min<int64_t>(std::max<int64_t>(inner + bkgWidth, inner + 4), 24);
  const int64_t cMin = std::max<int64_t>(cx - outer, 2);
  const int64_t cMax = std::min<int64_t>(cx + outer, int64_t(im.Width()) - 3);
  const int64_t rMin = std::max<int64_t>(cy - outer, 2);
  const int64_t rMax = std::min<int64_t>(cy + outer, int64_t(im.Height()) - 3);
  std::array<float, 2500> v;
  int64_t n = 0;
  for (int64_t r = rMin; r <= rMax && n < 2500; ++r)
    for (int64_t c = cMin; c <= cMax && n < 2500; ++c) {
      const int64_t d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
      if (d2 <= inner * inner || d2 > outer * outer) continue;
      const auto L = [&](int64_t cc, int64_t rr) {
        return double(im.Luminance(int32_t(cc), int32_t(rr)));
      };
      v[size_t(n++)] = float(std::fabs(2 * L(c, r) - L(c + 1, r) - L(c, r + 1)));
    }
  n = DropNonFinite(v.data(), n);
  // An empty ring measures no noise at all; a ratio against a floor would claim 180 dB.
  if (n < 2) return 0;
  // Only the order statistics i0 … i1 are needed: two selections give the same multiset
  // in those places as a full sort.
  const int64_t i0 = RoundIndex(n * 0.333, n), i1 = RoundIndex(n * 0.666, n);
  std::nth_element(v.begin(), v.begin() + i0, v.begin() + n);
  std::nth_element(v.begin() + i0, v.begin() + i1, v.begin() + n);
  double sum = 0;
  for (int64_t i = i0; i <= i1; ++i) sum += v[size_t(i)];
  double noise = 0.35 * sum / double(i1 - i0 + 1);
  if (!(noise >= 0.001)) noise = 0.001;
  double ratio = flux / noise;
  if (!(ratio >= 1)) ratio = 1;
  if (ratio > 1e9) ratio = 1e9;
  return 20 * std::log10(ratio);
}

double Round6(double v) { return RoundHalfEven(v * 1e6) / 1e6; }

}  // namespace

TLocalSky EstimateLocalSky(const TAImage& image, int32_t x, int32_t y) {
  const int32_t m = image.MeanDimension();
  const int32_t s = m <= 100 ? 1 : Clamp(m / 1500 * 2 + 3, 3, 15);
  std::array<float, 420> a;
  int64_t n = 0;
  for (int32_t j = -10; j <= 10; ++j)
    for (int32_t i = -10; i <= 10; ++i)
      if (i * i + j * j > 5) a[size_t(n++)] = LumMirror(image, int64_t(x) + i * s, int64_t(y) + j * s);
  n = DropNonFinite(a.data(), n);
  TLocalSky sky;
  if (n > 0) {
    // Three order statistics of the sorted samples, found by selection.
    const auto at = [&](double q) {
      const auto k = a.begin() + RoundIndex(n * q, n);
      std::nth_element(a.begin(), k, a.begin() + n);
      return double(*k);
    };
    sky.Background = at(0.5);
    const double hi = at(0.667), lo = at(0.333);
    sky.Noise = (hi - lo) * 0.5;
  }
  if (image.IsFloat && sky.Background <= 1 && sky.Noise <= 1)
    sky.Noise += 0.00001;
  else
    sky.Noise += 1;
  return sky;
}

double AnnulusBackground(const TAImage& image, int32_t x, int32_t y, int32_t aperture,
                         int32_t gap, int32_t bkgWidth, bool iterative) {
  constexpr int64_t kMaxSamples = 20000;
  // Ring sizes are those a record can hold, which also bounds the work.
  aperture = Clamp(aperture, 0, 255);
  gap = Clamp(gap, 0, 255);
  bkgWidth = Clamp(bkgWidth, 1, 255);
  const int64_t inner = int64_t(aperture) / 2 + gap;
  const int64_t outer = inner + bkgWidth;
  std::vector<float> v;
  v.reserve(size_t(std::min<int64_t>(kMaxSamples, (2 * outer + 1) * (2 * outer + 1))));
  // Wide rings use every other row: the sky is smooth, and the count stays bounded.
  const bool everyOtherRow = outer > 75;
  for (int64_t dy = -outer; dy <= outer && int64_t(v.size()) < kMaxSamples; ++dy) {
    const int64_t r = int64_t(y) + dy;
    if (everyOtherRow && r % 2 != 0) continue;
    for (int64_t dx = -outer; dx <= outer && int64_t(v.size()) < kMaxSamples; ++dx) {
      const int64_t d2 = dx * dx + dy * dy;
      if (d2 > inner * inner && d2 <= outer * outer)
        v.push_back(LumMirror(image, int64_t(x) + dx, r));
    }
  }
  const int64_t n = int64_t(v.size());
  return iterative ? ClippedMean(v.data(), n).Level : MedianAndSpread(v.data(), n).Level;
}

void CalcStar(const TAImage& image, TStarItem& star, bool computeBackground, double gain,
              double extraNoise, bool adaptAperture, bool recentre, bool iterativeBackground) {
  if (!computeBackground &&
      (star.Background == kUnknownBackground || !std::isfinite(star.Background)))
    throw EOrluError("Calcstar - Undefined background value");
  TStarItem s = star;
  int64_t x = s.X, y = s.Y;
  const TLocalSky sky = EstimateLocalSky(image, s.X, s.Y);

  if (recentre) {
    PeakWalk(image, x, y, PeakThreshold(image, x, y, sky));
    if (adaptAperture) {
      const double t = PeakThreshold(image, x, y, sky);
      static constexpr int kDiag[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
      std::array<int32_t, 4> c;
      for (int i = 0; i < 4; ++i)
        c[size_t(i)] = Round(RunAbove(image, x, y, kDiag[i][0], kDiag[i][1], t) * 1.414);
      std::sort(c.begin(), c.end());
      const int32_t w = 2 * c[1] + 1;
      s.Aperture = uint8_t(std::max<int32_t>(s.Aperture, w + 1));
    }
    double xc = double(x), yc = double(y);
    const int32_t h = Clamp((int32_t(s.Aperture) - 1) / 2, 1, 2);
    BoxCentroid(image, x, y, h, xc, yc);
    const int64_t cx = Round64(xc), cy = Round64(yc);
    xc = double(cx);
    yc = double(cy);
    DiscCentroid(image, cx, cy, s.Aperture / 2.0, sky.Background + 2 * sky.Noise, xc, yc);
    s.Xc = float(xc);
    s.Yc = float(yc);
  } else {
    s.Xc = float(x);
    s.Yc = float(y);
  }
  // The walk keeps (x, y) within a few pixels of the record's position, which is an int32.
  const int32_t ix = SaturateCast<int32_t>(double(x)), iy = SaturateCast<int32_t>(double(y));

  if (computeBackground)
    s.Background = float(
        AnnulusBackground(image, ix, iy, s.Aperture, s.Gap, s.BkgWidth, iterativeBackground));

  const double a = std::max(s.Aperture / 2.0, 1.0);
  double area = 0;
  s.Flux = ApertureFlux(image, s.Xc, s.Yc, a, s.Background, area);
  s.ApertureSum = s.Flux + double(s.Background) * area;
  s.SN = 0;
  if (s.Flux > 0) {
    const double m = s.Flux * gain + (double(s.Background) * gain + extraNoise) * area;
    if (m > 0) s.SN = float(s.Flux * gain / std::sqrt(m));
  }
  if (!image.IsFloat) s.Flux = RoundHalfEven(s.Flux);

  s.PSNR = float(PeakSnr(image, Round64(s.Xc), Round64(s.Yc), s.Aperture, s.Gap, s.BkgWidth,
                         s.Flux));

  int64_t fx = x, fy = y;
  if (recentre) StepToBrighterNeighbour(image, fx, fy);
  const TShape shape = FwhmAndRoundness(image, fx, fy, s.Background);
  s.FWHM = float(shape.FWHM);
  s.Roundness = float(shape.Roundness);

  // Without a solution or a calibration the record keeps what it had (a catalogue star's
  // position, for one).
  if (image.HasWcs) {
    s.HasRADec = true;
    double ra = 0, dec = 0;
    image.Wcs.PixelToSkyDeg(s.Xc, s.Yc, ra, dec);
    s.RA = Round6(ra);
    s.Dec = Round6(dec);
  }
  if (image.HasPoly) {
    s.HasMag = true;
    s.Mag = s.Flux < 1 ? 99.0 : image.PolyMagnitude(s.Flux);
  }
  star = s;
}

double StarExtraNoise(const TStarOptions& options) {
  return options.SNReadout * options.SNReadout + options.SNDarkCurrent;
}

void CalcStar(const TAImage& image, TStarItem& star, const TStarOptions& options,
              bool computeBackground, bool adaptAperture, bool recentre) {
  CalcStar(image, star, computeBackground, options.SNGain, StarExtraNoise(options),
           adaptAperture, recentre, options.IterativeBkg);
}

bool StarWithinLimits(const TStarItem& star, double psnrMax, double psnrMin, double fluxMax,
                      double fluxMin, double snMax, double snMin) {
  return snMin <= star.SN && star.SN <= snMax && star.Flux > 0 && fluxMin <= star.Flux &&
         star.Flux <= fluxMax && star.FWHM < 50 && star.Roundness >= 0.1 &&
         psnrMin <= star.PSNR && star.PSNR <= psnrMax;
}

bool IsStarAt(const TAImage& image, int32_t x, int32_t y, double k, double widthMax,
              double widthMin) {
  if (!Inside(image, x, y)) return false;
  int32_t bx = x, by = y;
  image.BrightestNear(x, y, 3, false, bx, by);
  if (bx != x || by != y) return false;
  const TLocalSky sky = EstimateLocalSky(image, x, y);
  const double t = k * sky.Noise + sky.Background;
  const auto at = [&](int64_t c, int64_t r) { return double(LumOr(image, c, r, kNegInf)); };
  const double v = at(x, y);
  if (!(v >= t)) return false;
  if (!(at(x - 1, y) >= t || at(x + 1, y) >= t)) return false;
  if (!(at(x, y - 1) >= t || at(x, y + 1) >= t)) return false;
  // Same sampler as the rays (luminance), for the same reason as in the FWHM.
  const double peak = v - sky.Background;
  const double half = peak / 2;
  const double wx = RayLength(image, x, y, -1, 0, sky.Background, peak, half) +
                    RayLength(image, x, y, 1, 0, sky.Background, peak, half);
  const double wy = RayLength(image, x, y, 0, 1, sky.Background, peak, half) +
                    RayLength(image, x, y, 0, -1, sky.Background, peak, half);
  if (!(wx >= widthMin && wx <= widthMax && wy >= widthMin && wy <= widthMax)) return false;
  const double ratio = (wx + 0.1) / (wy + 0.1);
  return ratio >= 0.25 && ratio <= 4;
}

double StarOrientation(const TBWImage& plane, double fwhm, double yc, double xc) {
  const double R = (fwhm / 2 + 0.5) * 1.1;
  double best = -1e12, bestAngle = 0;
  for (int deg = -85; deg <= 90; deg += 5) {
    const double th = deg * std::numbers::pi / 180;
    const double dx = R * std::cos(th), dy = R * std::sin(th);
    const double sum = double(plane.Bilinear(float(xc + dx), float(yc + dy))) +
                       double(plane.Bilinear(float(xc - dx), float(yc - dy)));
    if (sum > best) {
      best = sum;
      bestAngle = deg;
    }
  }
  return bestAngle;
}

double MeanInclination(const TBWImage& plane, std::span<const TStarItem> stars, bool voteSign) {
  if (stars.empty()) return 0;
  std::vector<double> angles;
  angles.reserve(stars.size());
  for (const TStarItem& s : stars) angles.push_back(StarOrientation(plane, s.FWHM, s.Yc, s.Xc));
  size_t steep = 0;
  double sum = 0, sumAbs = 0;
  for (double th : angles) {
    if (std::fabs(th) > 45) ++steep;
    sum += th;
    sumAbs += std::fabs(th);
  }
  const double n = double(angles.size());
  if (steep <= angles.size() / 2) return sum / n;
  double mean = sumAbs / n;
  if (voteSign) {
    // Angles near ±90° fold onto each other; the first stars decide which sign the mean
    // of the absolute values takes.
    const auto folded = [](double d) {
      d = std::fmod(std::fabs(d), 360.0);
      return d > 180 ? 360 - d : d;
    };
    int64_t votes = 0;
    const size_t kept = std::min<size_t>(angles.size(), 1001);
    for (size_t i = 0; i < kept; ++i)
      votes += folded(angles[i] - mean) < folded(angles[i] + mean) ? 1 : -1;
    if (votes < 0) mean = -mean;
  }
  return mean;
}

TStarShape StarShapeAt(const TAImage& image, int32_t x, int32_t y, double background) {
  const TShape s = FwhmAndRoundness(image, x, y, background);
  return {s.FWHM, s.Roundness};
}

double StarDiscCentroid(const TAImage& image, int32_t cx, int32_t cy, double radius,
                        double threshold, double& xc, double& yc) {
  double w = 0;
  if (!DiscCentroid(image, cx, cy, radius, threshold, xc, yc, &w)) return 0;
  return w;
}

size_t RemeasureStars(const TAImage& image, std::span<TStarItem> stars,
                      const TStarOptions& options, TRemeasureRings rings,
                      std::vector<bool>* measured) {
  auto ring = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
  if (measured) measured->assign(stars.size(), false);
  size_t count = 0;
  for (size_t i = 0; i < stars.size(); ++i) {
    TStarItem& s = stars[i];
    int32_t x = s.X, y = s.Y;
    int32_t rx = 0, ry = 0;
    if (s.Xc > 0 && s.Yc > 0 && TryRound(s.Xc, rx) && TryRound(s.Yc, ry)) x = rx, y = ry;
    if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) continue;
    TStarItem m = s.Aperture > 0 && rings == TRemeasureRings::Own
                      ? InitStar(x, y, kUnknownBackground, s.BkgWidth, s.Gap, s.Aperture)
                      : InitStar(x, y, kUnknownBackground, ring(options.R_BKG),
                                 ring(options.R_GAP), ring(options.D_APE));
    CalcStar(image, m, options, true, false, true);
    s.X = m.X;
    s.Y = m.Y;
    s.Xc = m.Xc;
    s.Yc = m.Yc;
    s.Flux = m.Flux;
    s.ApertureSum = m.ApertureSum;
    s.Background = m.Background;
    s.SN = m.SN;
    s.PSNR = m.PSNR;
    s.FWHM = m.FWHM;
    s.Roundness = m.Roundness;
    s.Aperture = m.Aperture;
    s.Gap = m.Gap;
    s.BkgWidth = m.BkgWidth;
    if (measured) (*measured)[i] = true;
    ++count;
  }
  return count;
}

}  // namespace orlu
