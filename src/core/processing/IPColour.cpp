/*
 * Colour steps for RGB images: saturation and hue, cutting one colour, per-channel offset and
 * contrast, colour fringe reduction, registration of red and blue on green, white balance, and
 * colour curves. Each Run function reads the step's parameters from a TFilterRun, takes
 * measurements from the source planes, and then writes the target planes row by row through
 * ProcessPlanes or ProcessRows. Steps that mix channels go through MixChannels, which computes all
 * three channels during the main-plane pass. White balance, curves and RGB alignment measure the
 * undo copy when there is one, and the image itself otherwise, before anything is written.
 * RegisterColourOperations ties each operation code to its fields, checks and Run function.
 */
#include "processing/IPColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "astrometry/uAlignStars.h"
#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPMedian.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"

namespace orlu {

// Six labels for the gain methods; CheckMethod accepts exactly six method values, 1..6.
const std::array<const char*, 6> kWhiteBalanceGainNames = {
    "Average", "Adaptive", "Histogram", "White point", "None", "User defined"};
const std::array<const char*, 6> kWhiteBalanceBiasNames = {
    "RGB", "Sky background", "Average", "Minimum", "None", "User defined"};

namespace {

// Channel indices of the colour steps and the planes that hold them.
enum : int32_t { kR = 0, kG = 1, kB = 2 };
// Green is held in the main plane, so the one plane of a monochrome image serves as the green
// channel.
constexpr int32_t kPlaneOf[3] = {kPlaneRed, kPlaneMain, kPlaneBlue};

// Any channel other than red or blue gives the main plane. The pointer can be null when the image
// lacks that plane, which is why CurvesScale tests it.
const TBWImage* PlaneOf(const TAImage& img, int32_t channel) {
  return channel == kR ? img.RedPlane.get() : channel == kB ? img.BluePlane.get()
                                                            : img.MainPlane.get();
}

// The steps that mix the channels: the main plane's pass computes the three channels of a row
// together and writes all three targets; the red and blue passes then only blend their rows
// through the mask and report. f(r, g, b, out) gives out red, green, blue.
template <class F>
TOpResult MixChannels(TFilterRun& run, F f) {
  // All three sources and all three targets are fetched before any pass runs, so the main-plane
  // worker can read every channel and write the red and blue rows as well.
  const TBWImage* src[3] = {&run.SourcePlane(kPlaneRed), &run.SourcePlane(kPlaneMain),
                            &run.SourcePlane(kPlaneBlue)};
  TBWImage* dst[3] = {&run.TargetPlane(kPlaneRed), &run.TargetPlane(kPlaneMain),
                      &run.TargetPlane(kPlaneBlue)};
  // The worker captures the plane arrays and f by reference. It is run inside this call only, so
  // those references stay valid.
  const TRowWorker all = [&](const TRowJob& job) {
    const float* s[3];
    float* d[3];
    for (int32_t c = 0; c < 3; ++c) {
      s[c] = src[c]->RowPointer(0, job.Row);
      d[c] = dst[c]->RowPointer(0, job.Row);
    }
    double out[3];
    for (int32_t x = job.Left; x <= job.Right; ++x) {
      f(double(s[kR][x]), double(s[kG][x]), double(s[kB][x]), out);
      for (int32_t c = 0; c < 3; ++c) d[c][x] = float(out[c]);
    }
  };
  // The red and blue targets already hold their mixed rows from the main pass. These passes exist
  // only for the framework's masking and progress. The && stops after a failed pass, so the main
  // pass must come first.
  const TRowWorker blendOnly = [](const TRowJob&) {};
  return StepResult(run.ProcessRows(all, kPlaneMain) && run.ProcessRows(blendOnly, kPlaneRed) &&
                run.ProcessRows(blendOnly, kPlaneBlue));
}

// ---------------------------------------------------------------------------- hue, saturation

struct THueSaturation {
  // Factor on each channel's distance from the luminance: 1 leaves colours as they are, and 0
  // turns them grey.
  double S = 1;        // saturation factor
  // One sextant is 60 degrees of hue.
  double Shift = 0;    // hue shift in sextants
  // Negative channels are clipped only when saturation is increased, since that can push a channel
  // below zero.
  bool ClipNegative = false;
  bool Protect = false;
  // Range of the original green value over which the result fades in from the unchanged pixel.
  double Low = 0, High = 0;  // protected green range

  // The percentage becomes a factor, and an increase is doubled. For example, +50% gives s = 1.5
  // and S = 2, while −50% gives S = 0.5. A hue of 90 degrees gives Shift = 1.5. An empty range
  // (low == high) turns protection off.
  THueSaturation(double hueDegrees, double saturationPercent, bool protect, double low,
                 double high) {
    const double s = 1 + saturationPercent / 100;
    S = s > 1 ? 1 + 2 * (s - 1) : s;
    Shift = 6 * hueDegrees / 360;
    ClipNegative = saturationPercent > 0;
    Protect = protect && low != high;
    Low = low;
    High = high;
  }

  // Luminance uses the 0.30/0.59/0.11 weights. Protection compares the input green G: at or below
  // Low the pixel is kept, at or above High the full result is used, and in between the two are
  // blended linearly. With Low 100, High 200 and G 150, t = 0.5.
  void operator()(double R, double G, double B, double out[3]) const {
    const double L = 0.30 * R + 0.59 * G + 0.11 * B;
    double r = S * R - (S - 1) * L, g = S * G - (S - 1) * L, b = S * B - (S - 1) * L;
    if (ClipNegative) {
      r = std::max(r, 0.0);
      g = std::max(g, 0.0);
      b = std::max(b, 0.0);
    }
    if (Shift != 0) Rotate(r, g, b);
    out[kR] = r;
    out[kG] = g;
    out[kB] = b;
    if (!Protect) return;
    if (G <= Low) {
      out[kR] = R;
      out[kG] = G;
      out[kB] = B;
      return;
    }
    if (G >= High) return;
    const double t = (G - Low) / std::fabs(High - Low);
    out[kR] = t * r + (1 - t) * R;
    out[kG] = t * g + (1 - t) * G;
    out[kB] = t * b + (1 - t) * B;
  }

 private:
  // Hexcone hue rotation. Grey pixels, and pixels whose largest channel is not positive, are left
  // alone. Chroma and value are kept, so only the hue sextant and its position within the sextant
  // change.
  void Rotate(double& r, double& g, double& b) const {
    const double M = std::max({r, g, b}), m = std::min({r, g, b});
    if (!(M != m && M > 0)) return;
    // A negative minimum counts as 0 so that the chroma stays positive.
    const double C = m < 0 ? M : M - m;
    double H;
    if (r >= g && r >= b)
      H = (g - b) / C;
    else if (g >= b)
      H = (b - r) / C + 2;
    else
      H = (r - g) / C + 4;
    // H + Shift wraps into [0, 6). If rounding makes the result exactly 6, it is pulled just below
    // 6, and the clamp keeps the sextant index within 0..5.
    double h = std::fmod(H + Shift, 6.0);
    if (h < 0) h += 6;
    if (!(h < 6)) h = std::nextafter(6.0, 0.0);
    const int32_t i = std::clamp(Round(h - 0.5), 0, 5);
    // With a negative minimum, lo = M − C is 0. For pure red (1, 0, 0) shifted by 2 sextants, h =
    // 2, i = 2 and phi = 0, which gives (0, 1, 0): pure green.
    const double phi = h - i, lo = M - C;
    switch (i) {
      case 0: r = M, g = M - (1 - phi) * C, b = lo; break;
      case 1: r = M - phi * C, g = M, b = lo; break;
      case 2: r = lo, g = M, b = M - (1 - phi) * C; break;
      case 3: r = lo, g = M - phi * C, b = M; break;
      case 4: r = M - (1 - phi) * C, g = lo, b = M; break;
      default: r = M, g = lo, b = M - phi * C; break;
    }
  }
};

TOpResult RunHueSaturation(TFilterRun& run, double hue, double saturation, bool protect,
                           double low, double high) {
  // A monochrome image has no hue to change, so the source is kept unchanged.
  if (!run.Image().IsColour()) return KeepSource(run);
  return MixChannels(run, THueSaturation(hue, saturation, protect, low, high));
}

// Parameter 1 is the amount, 2 is highlight protection and 3 is shadow protection, all in percent.
// A negative amount is a plain desaturation through the hue/saturation path with no protection. A
// positive amount boosts saturation, weighted down near the brightest and darkest green levels.
TOpResult RunSaturation(TFilterRun& run) {
  const double amount = run.Param(1, 0);
  const double a = amount / 100, h = run.Param(2, 0) / 100, s = run.Param(3, 0) / 100;
  if (a < 0) return RunHueSaturation(run, 0, amount, false, 0, 0);
  if (a == 0 || !run.Image().IsColour()) return KeepSource(run);
  // The ramp bounds come from two pairs of quantiles of the green source plane, so they follow
  // this image's own brightness spread.
  const TBWImage& green = run.SourcePlane(kPlaneMain);
  float q9, q2, q8, q1;
  green.Quantiles2(0.2, 0.9, q9, q2);
  green.Quantiles2(0.1, 0.8, q8, q1);
  // Highlight protection h maps to l, from 0 at h = 0 to 8 at h = 1. For example, h = 0.5 gives l
  // = 8 × (0.05625 + 0.05) = 0.85. Larger l moves both highlight bounds upward.
  const double l = 8 * (0.9 * h * h * h * h + 0.1 * h);
  const double hiSpan = double(q9) - q2, loSpan = double(q8) - q1;
  const double H0 = q9 + hiSpan * (l - 0.2);
  const double H1 = (q9 + hiSpan * (3 * l + 0.5)) * 1.000001 + 1e-6;
  const double S0 = q1 - loSpan * (3 * s - 0.2);
  const double S1 = (S0 + 2 * loSpan) * 1.000001 + 1e-6;
  // k = 2a·wH·wS, and each channel moves k times its own distance from the luminance: out = R +
  // k(R − L). With amount 50% and both weights 1, k = 1, so R = 120 with L = 100 becomes 140.
  // Results below 0 are clipped.
  return MixChannels(run, [=](double R, double G, double B, double out[3]) {
    // The ramps divide only strictly inside their bounds, so their width is positive there.
    const double wH = G <= H0 ? 1 : G >= H1 ? 0 : 1 - (G - H0) / (H1 - H0);
    const double wS = G >= S1 ? 1 : G <= S0 ? 0 : (G - S0) / (S1 - S0);
    const double k = 2 * a * wH * wS;
    const double L = k * (0.3 * R + 0.59 * G + 0.11 * B);
    out[kR] = std::max(R + k * R - L, 0.0);
    out[kG] = std::max(G + k * G - L, 0.0);
    out[kB] = std::max(B + k * B - L, 0.0);
  });
}

// ---------------------------------------------------------------------------- one colour

TOpResult RunAttenuate(TFilterRun& run) {
  // Strength, mix, level and width are percentages turned into fractions. Parameter 5 selects the
  // channel and mode.
  const double d = run.Param(1, 0) / 100, c = run.Param(2, 0) / 100;
  const double b = run.Param(3, 0) / 100, a = run.Param(4, 0) / 100;
  // Modes 1..3 reduce an excess of green, red or blue. Modes 4..6 treat a deficit of blue, green
  // or red. Modes outside 1..6 are clamped to that range.
  const int32_t mode = run.IntParam(5, 1);
  // Zero strength, or a monochrome image, leaves the source unchanged.
  if (!(d > 0) || !run.Image().IsColour()) return KeepSource(run);
  // The selected channel P and the two others, Q and R, by mode.
  static constexpr int32_t kChannels[6][3] = {{kG, kR, kB}, {kR, kG, kB}, {kB, kR, kG},
                                              {kB, kR, kG}, {kG, kR, kB}, {kR, kG, kB}};
  const int32_t* pqr = kChannels[std::clamp(mode, 1, 6) - 1];
  const bool excess = mode <= 3;
  const TBWImage& p = run.SourcePlane(kPlaneOf[pqr[0]]);
  float q95, q10;
  p.Quantiles2(0.1, 0.95, q95, q10);
  // E is the background of the selected channel and D is its quantile spread. The 1e-6 keeps D
  // above 0 on a flat plane, so the divisions in K stay finite.
  const double E = BackgroundOf(p);
  const double D = double(q95) - q10 + 1e-6;
  // Strength enters through 0.9d² + 0.1d. For example, d = 0.5 gives ramp = 0.275, g = 0.011·D,
  // and, with mix 1, m = min(0.9, 26.7) = 0.9.
  const double ramp = 0.9 * d * d + 0.1 * d;
  // C is the level where the effect peaks: the background plus a Level-dependent multiple of D. K
  // makes the tent x fall to 0 at a distance of 1/K from C, and Width widens that distance.
  const double C = E + D * (0.9 * b * b + 0.1 * b) * 50;
  const double K = 0.1 / (D * ((0.9 * a * a + 0.1 * a) * 20 + 0.02));
  const double g = D * ramp * 0.04;
  const double m = std::clamp(c, 0.0, 1.0) * std::min(0.9, 97 * ramp);
  return MixChannels(run, [=](double R0, double G0, double B0, double out[3]) {
    const double in[3] = {R0, G0, B0};
    const double P = in[pqr[0]], Q = in[pqr[1]], R = in[pqr[2]];
    const double x = std::max(0.0, 1 - std::fabs(P - C) * K);
    const double t = 3 * x * x - 2 * x * x * x;
    const double I = (Q + R) / 2;
    double first[3], second[3] = {P, Q, R};
    if (excess) {
      const double G = t * std::max({P - Q, P - R, 0.0}) * g;
      first[0] = P - G, first[1] = Q + G, first[2] = R + G;
      if (I < P) {
        const double J = (P - I) / 2;
        second[0] = I + J, second[1] = Q + J, second[2] = R + J;
      }
    } else {
      const double G = t * std::max(((Q - P) + (R - P)) / 2, 0.0) * g;
      first[0] = P + G, first[1] = Q - G, first[2] = R - G;
      if (I > P) {
        const double J = (I - P) / 2;
        second[0] = P + J, second[1] = Q - J, second[2] = R - J;
      }
    }
    // The results go back into the channel slots that pqr names, mixed by m.
    for (int32_t k = 0; k < 3; ++k) out[pqr[k]] = (1 - m) * first[k] + m * second[k];
  });
}

// ---------------------------------------------------------------------------- balance

TOpResult RunColourBalance(TFilterRun& run) {
  // Only green is measured on a monochrome image; the red and blue entries stay 0.
  const bool colour = run.Image().IsColour();
  std::array<float, 3> bg{}, spread{};
  for (int32_t ch : {kR, kG, kB})
    if (colour || ch == kG) run.SourcePlane(kPlaneOf[ch]).BackgroundAndNoise(bg[ch], spread[ch]);
  // S sets the size of the offsets: 1.5 times the spread between the channel backgrounds, or the
  // largest noise if that is greater.
  double S = spread[kG];
  if (colour) {
    const auto [lo, hi] = std::minmax({bg[kR], bg[kG], bg[kB]});
    S = std::max(1.5 * (double(hi) - lo), double(std::max({spread[kR], spread[kG], spread[kB]})));
  }
  struct TChannel {
    double Slope = 1, Shift = 0, E = 0;
    bool Same = true;
  };
  std::array<TChannel, 3> ch;
  for (int32_t k : {kR, kG, kB}) {
    // Parameters 1..3 are the red, green and blue offsets, and 4..6 their contrasts, all in
    // percent.
    const double o = run.Param(1 + k, 0) / 100, c = run.Param(4 + k, 0) / 100;
    TChannel& t = ch[size_t(k)];
    t.E = bg[k];
    t.Same = c == 0 && o == 0;
    // tan 45° is not exactly 1 in doubles: contrast 0 keeps the slope exact.
    if (c != 0) {
      // Contrast −1..1 maps to u = 0..2 and to an angle of 1 + 44u degrees. So c = 1 gives 89
      // degrees (slope about 57), and c = −1 gives 1 degree (slope about 0.017).
      const double u = (c + 3 * c * c * c) / 4 + 1;
      const double deg = std::clamp(1 + 88 * u / 2, 1.0, 89.0);
      t.Slope = std::tan(deg * std::numbers::pi / 180);
    }
    // An offset of 100% shifts the channel by S, and 50% by 0.5 × S.
    t.Shift = 0.25 * (o + 3 * o * o * o) * S;
  }
  // Each row is stretched about its channel's background E and then shifted. Channels with no
  // offset and no contrast are copied unchanged.
  return StepResult(run.ProcessPlanes([&ch](const TRowJob& job) {
    const TChannel& t = ch[size_t(job.Plane == kPlaneRed ? kR : job.Plane == kPlaneBlue ? kB : kG)];
    if (t.Same) return kCopyRow(job);
    const float* s = job.Source.RowPointer(0, job.Row);
    float* d = job.Target.RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x)
      d[x] = float((s[x] - t.E) * t.Slope + t.E + t.Shift);
  }));
}

// ---------------------------------------------------------------------------- fringes

TOpResult RunReduceFringes(TFilterRun& run) {
  // A monochrome image is refused as a failure rather than kept.
  if (!run.Image().IsColour()) return TOpResult::Failed;
  const int32_t size = run.IntParam(1, 3);
  const TBWImage& green = run.SourcePlane(kPlaneMain);
  const TBWImage* other[2] = {&run.SourcePlane(kPlaneRed), &run.SourcePlane(kPlaneBlue)};
  const TPixelRect rect = run.ProcessRect();
  // Full-size scratch planes for the channel-minus-green difference and its median. A failed
  // allocation is reported as out of memory.
  TBWImage diff(green.Width, green.Height), med(green.Width, green.Height);
  if (!diff.IsAllocated() || !med.IsAllocated()) throw EOrluError(kOutOfMemoryText);
  // For red and then blue, the colour difference from green is median-filtered over the process
  // rectangle, and the channel is rebuilt as green plus the smoothed difference, clipped at 0.
  // Fringes narrower than the filter size are removed this way, while the detail of green is kept.
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t plane = k == 0 ? kPlaneRed : kPlaneBlue;
    const TBWImage& c = *other[k];
    ParallelRows(green.Height, 0, [&](int32_t y) {
      const float* a = c.RowPointer(0, y);
      const float* g = green.RowPointer(0, y);
      float* o = diff.RowPointer(0, y);
      for (int32_t x = 0; x < green.Width; ++x) o[x] = a[x] - g[x];
    });
    // Progress of the median filter is reported against the plane being rebuilt. Failure of the
    // filter fails the step.
    if (!MedianFilterRows(med, diff, size, true, rect,
                          [&run, plane](int32_t row) { return run.ReportRow(plane, row); }))
      return TOpResult::Failed;
    const bool ok = run.ProcessRows(
        [&](const TRowJob& job) {
          const float* g = green.RowPointer(0, job.Row);
          const float* m = med.RowPointer(0, job.Row);
          float* d = job.Target.RowPointer(0, job.Row);
          for (int32_t x = job.Left; x <= job.Right; ++x) d[x] = std::max(0.0f, g[x] + m[x]);
        },
        plane);
    if (!ok) return TOpResult::Failed;
  }
  // Green is copied last, unchanged.
  return StepResult(run.ProcessRows(kCopyRow, kPlaneMain));
}

// ---------------------------------------------------------------------------- align RGB

// Red and blue registered on green: each output pixel of those planes takes the bilinear
// value of its source plane at the image of its position under that plane's transform.
TOpResult RunAlignRGB(TFilterRun& run) {
  if (!run.Image().IsColour()) return TOpResult::Failed;
  // Nothing is written before the match, so without an undo copy the image is the source.
  const TAImage& source = run.Source() ? *run.Source() : run.Image();
  // A star count of 5 or less is treated as unset, and 30 is used. The third-order flag applies
  // only when the count is given.
  const bool useP1 = run.Param(1, 0) > 5;
  const int32_t n = useP1 ? run.IntParam(1, 30) : 30;
  const bool cubic = useP1 && run.Param(2, 0) > 0.5;
  using TMap = std::function<void(double x, double y, double& sx, double& sy)>;
  TMap maps[2];
  // More than 35 stars, or third order, fits polynomial warps. Otherwise an alignment matrix is
  // fitted. Either way a failed match fails the step before anything is written.
  if (n > 35 || cubic) {
    std::array<WarpPolynomial, 2> red = {WarpPolynomial::FromLinear(0, 1, 0),
                                         WarpPolynomial::FromLinear(0, 0, 1)};
    std::array<WarpPolynomial, 2> blue = red;
    if (!AlignPlanesPolynomial(source, n, cubic, red, blue)) return TOpResult::Failed;
    maps[0] = [red](double x, double y, double& sx, double& sy) {
      sx = red[0].Value(x, y);
      sy = red[1].Value(x, y);
    };
    maps[1] = [blue](double x, double y, double& sx, double& sy) {
      sx = blue[0].Value(x, y);
      sy = blue[1].Value(x, y);
    };
  } else {
    AlignMatrix red, blue;
    if (!AlignPlanes(source, n, red, blue)) return TOpResult::Failed;
    maps[0] = [red](double x, double y, double& sx, double& sy) { red.Apply(x, y, sx, sy); };
    maps[1] = [blue](double x, double y, double& sx, double& sy) { blue.Apply(x, y, sx, sy); };
  }
  // Green is the reference and is copied first. Each red or blue target pixel then samples its own
  // source plane at the mapped position.
  if (!run.ProcessRows(kCopyRow, kPlaneMain)) return TOpResult::Failed;
  for (int32_t k = 0; k < 2; ++k) {
    const TMap& map = maps[k];
    const bool ok = run.ProcessRows(
        [&map](const TRowJob& job) {
          float* d = job.Target.RowPointer(0, job.Row);
          for (int32_t x = job.Left; x <= job.Right; ++x) {
            double sx, sy;
            map(x, job.Row, sx, sy);
            d[x] = job.Source.Bilinear(float(sx), float(sy));
          }
        },
        k == 0 ? kPlaneRed : kPlaneBlue);
    if (!ok) return TOpResult::Failed;
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- white balance

struct TSamples {
  // Raw keeps the order of sampling, so index i refers to one pixel in every plane. Sorted gives
  // quantiles.
  std::vector<float> Raw, Sorted;  // the same positions in every plane; Sorted ascending
};

// At most 30000 samples are taken. The vector is shrunk to the count that Sample returns.
TSamples SamplesOf(const TBWImage& p) {
  TSamples s;
  s.Raw.resize(30000);
  s.Raw.resize(size_t(p.Sample(s.Raw.data(), 30000, false)));
  s.Sorted = s.Raw;
  std::sort(s.Sorted.begin(), s.Sorted.end());
  return s;
}

// Fewer than 5 samples give 0. Otherwise the result is the larger of the 0.3% quantile and the 20%
// quantile less 0.95 times the 20%–50% span. For example, 90, 100 and 120 give max(90, 100 − 19) =
// 90.
double BlackPointOf(const std::vector<float>& s) {
  const size_t n = s.size();
  if (n < 5) return 0;
  const auto at = [&](double f) { return double(s[size_t(Trunc64(f * double(n)))]); };
  return std::max(at(0.003), at(0.2) - 0.95 * (at(0.5) - at(0.2)));
}

// Gains from levels: green 1, red and blue the green level over theirs, each level less its
// plane's bias and at least 0.001; rounded to 3 decimals.
std::array<double, 3> GainsFromLevels(const std::array<double, 3>& level,
                                      const std::array<double, 3>& bias) {
  // For example, levels R 200, G 300 and B 150, each with bias 100, give l = 100, 200 and 50, and
  // gains 2, 1 and 4.
  std::array<double, 3> l;
  for (size_t k = 0; k < 3; ++k) l[k] = std::max(level[k] - bias[k], 0.001);
  const auto r3 = [](double v) { return RoundHalfEven(v * 1000) / 1000; };
  return {r3(l[kG] / l[kR]), 1.0, r3(l[kG] / l[kB])};
}

// Raises a translated error that names the selector and its value.
void CheckMethod(int32_t method, const char* what) {
  if (method < 1 || method > 6)
    throw EOrluError(Tr("White balance") + ": " + Tr(what) + " " + std::to_string(method) + " " +
                     Tr("is outside") + " 1 .. 6");
}

// Parameter 1 is the gain method, 2..4 are the user gains, 5 is the bias method, and 6..8 are the
// user biases. A monochrome image is kept unchanged.
TOpResult RunWhiteBalance(TFilterRun& run) {
  if (!run.Image().IsColour()) return KeepSource(run);
  // Measured before anything is written: without an undo copy the image is the source.
  const TWhiteBalance wb = MeasureWhiteBalance(
      run.Source() ? *run.Source() : run.Image(), run.IntParam(1, kWbAverage), run.IntParam(5, kBiasRgb),
      {run.Param(2, 1), run.Param(3, 1), run.Param(4, 1)},
      {run.Param(6, 0), run.Param(7, 0), run.Param(8, 0)});
  // Each channel has its own bias removed, is scaled, and is then lifted by the green bias, so the
  // common black level lands on green's. For example, red 500 with bias 100, gain 2 and green bias
  // 120 becomes 920.
  const double target = wb.Bias[kG];
  return StepResult(run.ProcessPlanes([&wb, target](const TRowJob& job) {
    const size_t k = size_t(job.Plane == kPlaneRed ? kR : job.Plane == kPlaneBlue ? kB : kG);
    const double gain = wb.Gain[k], bias = wb.Bias[k];
    const float* s = job.Source.RowPointer(0, job.Row);
    float* d = job.Target.RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x) d[x] = float((s[x] - bias) * gain + target);
  }));
}

// ---------------------------------------------------------------------------- curves

// The low and high of a channel, high defaulting to the curves' scale.
struct TCurveRange {
  // Low and high are the channel values mapped onto the ends of the curve table.
  double Low, High;
};

TCurveRange RangeOf(const TIPFilter& step, int32_t channel, double scale) {
  // Parameters 1 and 2 belong to red, 3 and 4 to green, and 5 and 6 to blue. Unset values fall
  // back to 0 and to the scale.
  const double lo = step.GetParam(1 + 2 * channel), hi = step.GetParam(2 + 2 * channel);
  return {lo == kUnsetParam ? 0.0 : lo, hi == kUnsetParam ? scale : hi};
}

// The refusal of a step's curves and ranges; empty when they are usable. Monochrome images
// use only the green range.
std::string CurvesProblem(const TIPFilter& step, bool colour, double scale) {
  // Equal low and high are refused because ApplyCurveTable divides by their difference.
  std::array<TTransferCurve, 3> curves;
  if (!CurvesFromText(step.TextParam, curves))
    return Tr("the curves must be three curve texts of 24 digits each (72 digits)");
  static constexpr const char* kNames[3] = {"red", "green", "blue"};
  for (int32_t c : {kR, kG, kB}) {
    if (!colour && c != kG) continue;
    const TCurveRange r = RangeOf(step, c, scale);
    if (r.Low == r.High)
      return Tr("the low and high values of the") + " " + Tr(kNames[c]) + " " +
             Tr("range are equal");
  }
  return {};
}

// The check is repeated at run time, so a history step that would not pass it raises an error
// rather than writing anything.
TOpResult RunColourCurves(TFilterRun& run) {
  // Measured before anything is written: without an undo copy the image is the source.
  const TAImage& image = run.Source() ? *run.Source() : run.Image();
  // n is the largest finite sample, at least 1. The curve tables and the resulting display range
  // are both scaled to it.
  const double n = CurvesScale(image);
  const bool colour = run.Image().IsColour();
  if (const std::string problem = CurvesProblem(run.Step, colour, n); !problem.empty())
    throw EOrluError(Tr("Color curves") + ": " + problem);
  std::array<TTransferCurve, 3> curves;
  CurvesFromText(run.Step.TextParam, curves);
  struct TChannel {
    std::array<float, 4097> Table;
    TCurveRange Range;
  };
  // Three channels of 4097 floats each are held in a vector.
  std::vector<TChannel> ch(3);
  for (int32_t c : {kR, kG, kB}) {
    ch[size_t(c)].Table = CurveTable(curves[size_t(c)], n);
    ch[size_t(c)].Range = RangeOf(run.Step, c, n);
  }
  const bool ok = run.ProcessPlanes([&ch](const TRowJob& job) {
    const TChannel& t = ch[size_t(job.Plane == kPlaneRed ? kR : job.Plane == kPlaneBlue ? kB : kG)];
    const float* s = job.Source.RowPointer(0, job.Row);
    float* d = job.Target.RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x)
      d[x] = ApplyCurveTable(t.Table, t.Range.Low, t.Range.High, s[x]);
  });
  if (!ok) return TOpResult::Failed;
  // After the curves the data spans 0..n, and the view is set to match.
  run.Image().Visu.SetLinear(0.0f, float(n));
  return TOpResult::Done;
}

// Stored methods and modes are whole numbers (the field limits hold them to 1..6): a fraction
// read from a history would pick one by rounding. The refusal, empty when all are whole.
std::string FractionalSelector(const TIPFilter& step, std::initializer_list<int32_t> ks) {
  // Only parameters that are present are checked, so an absent selector falls back to its default.
  for (int32_t k : ks)
    if (step.HasParam(k) && step.GetParam(k) != std::trunc(step.GetParam(k)))
      return Tr("the method") + " " + FormatG(step.GetParam(k), 15) + " " + Tr("is not one of") +
             " 1 .. 6";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------- public helpers

double BlackPoint(const TBWImage& plane) { return BlackPointOf(SamplesOf(plane).Sorted); }

TWhiteBalance MeasureWhiteBalance(const TAImage& image, int32_t gainMethod, int32_t biasMethod,
                                  const std::array<double, 3>& userGains,
                                  const std::array<double, 3>& userBiases) {
  // Both selectors are validated before the colour test, so a bad method throws even on a
  // monochrome image.
  CheckMethod(gainMethod, "Algorithm");
  CheckMethod(biasMethod, "Bias");
  TWhiteBalance wb;
  // A monochrome image returns the default balance without measuring.
  if (!image.IsColour()) return wb;
  // User-defined and no gain need no samples, and only the RGB, average and minimum biases need
  // black points.
  const bool needSamples = gainMethod != kWbNone && gainMethod != kWbUser;
  const bool needBlack = biasMethod == kBiasRgb || biasMethod == kBiasAverage ||
                         biasMethod == kBiasMinimum;
  std::array<TSamples, 3> s;
  if (needSamples || needBlack)
    for (int32_t c : {kR, kG, kB}) s[size_t(c)] = SamplesOf(*PlaneOf(image, c));

  std::array<double, 3> black{};
  if (needBlack)
    for (size_t c = 0; c < 3; ++c) black[c] = BlackPointOf(s[c].Sorted);
  switch (biasMethod) {
    case kBiasRgb: wb.Bias = black; break;
    case kBiasSky:
      for (int32_t c : {kR, kG, kB}) wb.Bias[size_t(c)] = BackgroundOf(*PlaneOf(image, c));
      break;
    case kBiasAverage: wb.Bias.fill((black[0] + black[1] + black[2]) / 3); break;
    case kBiasMinimum: wb.Bias.fill(std::min({black[0], black[1], black[2]})); break;
    case kBiasNone: break;
    default: wb.Bias = userBiases; break;
  }
  // Integer images get whole-number biases, rounded half to even.
  if (!image.IsFloat)
    for (double& b : wb.Bias) b = RoundHalfEven(b);

  // User gains are used as given, after the bias has been set.
  if (gainMethod == kWbUser) {
    wb.Gain = userGains;
    return wb;
  }
  // The three planes can return different sample counts, so only the common count is read. With no
  // samples the bias alone is returned.
  const size_t n = std::min({s[0].Sorted.size(), s[1].Sorted.size(), s[2].Sorted.size()});
  if (gainMethod == kWbNone || n == 0) return wb;
  std::array<double, 3> level{};
  const auto index = [n](double f) { return size_t(Trunc64(f * double(n))); };
  for (size_t c = 0; c < 3; ++c) {
    const std::vector<float>& v = s[c].Sorted;
    switch (gainMethod) {
      case kWbAverage: {
        // The average method uses the mean of the sorted samples between the 5% and 99% positions,
        // both included.
        const size_t a = index(0.05), b = index(0.99);
        double sum = 0;
        for (size_t i = a; i <= b; ++i) sum += v[i];
        level[c] = sum / double(b - a + 1);
        break;
      }
      case kWbAdaptive: {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) sum += v[i];
        level[c] = sum / double(n);
        break;
      }
      // The histogram method takes the 98% quantile. The white-point method, the remaining case,
      // takes the 99.8% quantile.
      case kWbHistogram: level[c] = v[index(0.98)]; break;
      default: level[c] = v[index(0.998)]; break;
    }
  }
  wb.Gain = GainsFromLevels(level, wb.Bias);
  if (gainMethod != kWbAdaptive) return wb;

  // Refinement: samples that the first gains make nearly grey dominate the levels. The
  // triples are the three planes' values at one sampled pixel (the sorted copies would pair
  // values of different pixels).
  std::array<double, 3> sum{};
  // Each sampled pixel is balanced with the first gains and lifted so that its lowest channel is
  // 0. Its weight is the cube of its luminance over its colour spread, capped at 5, so that nearly
  // grey pixels dominate. For example, (100, 100, 100) weighs 125, while green 100, red 200 and
  // blue 0 gives o = 119, r ≈ 0.6 and a weight of about 0.21.
  double wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double raw[3] = {s[kR].Raw[i], s[kG].Raw[i], s[kB].Raw[i]};
    double e = wb.Gain[kG] * (raw[kG] - wb.Bias[kG]);
    double f = wb.Gain[kR] * (raw[kR] - wb.Bias[kR]);
    double g = wb.Gain[kB] * (raw[kB] - wb.Bias[kB]);
    const double lowest = std::min({e, f, g});
    if (lowest < 0) e -= lowest, f -= lowest, g -= lowest;
    const double o = 0.59 * e + 0.30 * f + 0.11 * g;
    const double r = std::min(5.0, (std::fabs(o) + 0.01) /
                                       (std::fabs(f - o) + std::fabs(g - o) + 0.01));
    const double w = r * r * r;
    // A non-finite weight would spoil the sums, so such a pixel is skipped.
    if (!std::isfinite(w)) continue;
    for (size_t c = 0; c < 3; ++c) sum[c] += w * raw[c];
    wsum += w;
  }
  // Gains are recomputed from the weighted mean of the raw values only when some weight was added.
  if (wsum > 0) {
    for (size_t c = 0; c < 3; ++c) level[c] = sum[c] / wsum;
    wb.Gain = GainsFromLevels(level, wb.Bias);
  }
  return wb;
}

// The step grows with the bias magnitude. For example, 1500 gives 5 and 300 gives 1.
double BiasFieldStep(double largestAbsBias) {
  const double b = std::fabs(largestAbsBias);
  return b >= 2000 ? 10 : b >= 1000 ? 5 : b >= 500 ? 2 : 1;
}

// All three curves are reset first, so kVoidText yields the default curves. If a later curve fails
// to parse, the earlier ones already hold their parsed values.
bool CurvesFromText(std::string_view text, std::array<TTransferCurve, 3>& curves) {
  for (TTransferCurve& c : curves) c.Reset();
  if (text == kVoidText) return true;
  if (text.size() != 72) return false;
  for (size_t k = 0; k < 3; ++k)
    if (!curves[k].FromText(text.substr(24 * k, 24))) return false;
  return true;
}

// Concatenates the three curve texts in red, green, blue order.
std::string CurvesToText(const std::array<TTransferCurve, 3>& curves) {
  return curves[0].ToText() + curves[1].ToText() + curves[2].ToText();
}

// A display transfer table is built from the curve, and its 0..255 outputs are rescaled to 0..n.
// Entry 4096 repeats 4095, so interpolation at the top reads a valid neighbour.
std::array<float, 4097> CurveTable(const TTransferCurve& curve, double n) {
  TImageVisu v;
  v.Curve = curve;
  v.TransferType = kTransferCurve;
  v.BuildTables(nullptr);
  std::array<float, 4097> t;
  for (size_t i = 0; i < 4096; ++i) t[i] = float(double(v.ValueTable[i]) * n / 255);
  t[4096] = t[4095];
  return t;
}

// v is mapped linearly from low..high onto 0..4095. NaN and values below low go to 0, and values
// above high go to 4095. The two neighbouring entries are then interpolated. For example, with
// range 0..4095, v = 100.25 blends entries 100 and 101 at 0.75 and 0.25.
float ApplyCurveTable(const std::array<float, 4097>& table, double low, double high, float v) {
  double x = (double(v) - low) * 4095 / (high - low);
  if (!(x > 0)) x = 0;
  if (x > 4095) x = 4095;
  const int32_t i = std::max(0, Round(x - 0.5));
  const double f = x - i;
  return float((1 - f) * table[size_t(i)] + f * table[size_t(i) + 1]);
}

// Samples that are not finite, and those of magnitude 2^63 or more, are ignored. Absent planes are
// skipped.
double CurvesScale(const TAImage& image) {
  double mx = 1;
  for (int32_t c : {kR, kG, kB}) {
    const TBWImage* p = PlaneOf(image, c);
    if (!p || !p->Data) continue;
    for (int32_t i = 0; i < p->Count; ++i) {
      const double v = p->Data[i];
      if (std::isfinite(v) && std::fabs(v) < 9223372036854775808.0) mx = std::max(mx, v);
    }
  }
  return mx;
}

// ---------------------------------------------------------------------------- registration

void RegisterColourOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocSaturation;
    op.Fields = {Field("Amount", "%", 50, 5, -100, 1000, false),
                 Field("Highlight protection", "%", 50, 5, 0, 100, false),
                 Field("Shadow protection", "%", 50, 5, 0, 100, false)};
    op.Run = RunSaturation;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocAttenuateOneColor;
    op.Fields = {Field("Strength", "%", 50, 5, 0, 100, false),
                 Field("Mix", "%", 0, 5, 0, 100, false),
                 Field("Level", "%", 0, 5, 0, 100, false),
                 Field("Width", "%", 50, 5, 0, 100, false),
                 Field("Channel and mode", "", 1, 1, 1, 6, false)};
    // The channel-and-mode selector must be a whole number.
    op.Check = [](const TIPFilter& step, const TAImage&) { return FractionalSelector(step, {5}); };
    op.Run = RunAttenuate;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocColorBalance;
    for (const char* name : {"Red offset", "Green offset", "Blue offset"})
      op.Fields.push_back(Field(name, "%", 0, 1, -100, 100, true));
    for (const char* name : {"Red contrast", "Green contrast", "Blue contrast"})
      op.Fields.push_back(Field(name, "%", 0, 1, -100, 100, true));
    op.Run = RunColourBalance;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocReduceColorFringes;
    op.Fields = {SingleValueField("Size", " ?", "", 3, 2, 3, 99, false)};
    // The fringe dialog is titled by its prompt.
    op.Caption = op.Fields[0].Prompt;
    op.Run = RunReduceFringes;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocAlignRGB;
    op.Fields = {Field("Stars", "", 30, 1, 0, 250, false),
                 Field("Third order", "", 0, 1, 0, 1, false)};
    op.Run = RunAlignRGB;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocWhiteBalance;
    op.Fields = {Field("Algorithm", "", kWbAverage, 1, 1, 6, false),
                 Field("Red", "x", 1, 0.001, 0, 1000, true),
                 Field("Green", "x", 1, 0.001, 0, 1000, true),
                 Field("Blue", "x", 1, 0.001, 0, 1000, true),
                 Field("Bias", "", kBiasRgb, 1, 1, 6, false),
                 Field("Red bias", "", 0, 1, -1e9, 1e9, true),
                 Field("Green bias", "", 0, 1, -1e9, 1e9, true),
                 Field("Blue bias", "", 0, 1, -1e9, 1e9, true)};
    // The gain method and the bias method must both be whole numbers.
    op.Check = [](const TIPFilter& step, const TAImage&) { return FractionalSelector(step, {1, 5}); };
    // The Processing menu opens its window.
    op.Dedicated = true;
    op.Run = RunWhiteBalance;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocHueAndSaturation;
    op.Fields = {Field("Hue", "°", 0, 5, -360, 360, true),
                 Field("Saturation", "%", 0, 5, -100, 1000, true),
                 Field("Protect from", "", 0, 100, -1e20, 1e20, true),
                 Field("Protect to", "", 0, 100, -1e20, 1e20, true),
                 Field("Protect", "", 0, 1, 0, 1, false)};
    // Protection is on when parameter 5 is at least 0.5.
    op.Run = [](TFilterRun& run) {
      return RunHueSaturation(run, run.Param(1, 0), run.Param(2, 0), run.Param(5, 0) >= 0.5,
                              run.Param(3, 0), run.Param(4, 0));
    };
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocColorCurves;
    op.HasText = true;
    for (const char* c : {"Red", "Green", "Blue"}) {
      op.Fields.push_back(Field((std::string(c) + " low").c_str(), "", 0, 100, -1e20, 1e20, true));
      op.Fields.push_back(
          Field((std::string(c) + " high").c_str(), "", 65535, 100, -1e20, 1e20, true));
    }
    // The dialog's high fields, at odd indices, default to the open image's scale rather than
    // 65535.
    op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
      if (!doc) return;
      const double n = CurvesScale(doc->Image());
      for (size_t k = 1; k < d.Fields.size(); k += 2) d.Fields[k].Default = n;
    };
    // The same test that RunColourCurves raises as an error is returned here as a refusal text.
    op.Check = [](const TIPFilter& step, const TAImage& image) {
      return CurvesProblem(step, image.IsColour(), CurvesScale(image));
    };
    op.Dedicated = true;
    op.Run = RunColourCurves;
    op.MenuGroup = TMenuGroup::Colour;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
