/*
 * Picks, applies and stores the display range (Low, High) and transfer type of a TAImage's view,
 * and can bake the current view into the pixel data. Every change of view ends in
 * SetVisualization, which normalizes the bounds through StoredBounds, stores them in image.Visu
 * and rebuilds its tables from the main plane. AutoVisualization samples the main plane, or the
 * combined colour planes, on a repeatable pseudo-random grid and derives bounds and a transfer
 * type from quantiles and from how clustered the brightest samples are. Percent and sigma ranges
 * use an evenly strided sorted sample instead. HistogramStretch rewrites every plane through the
 * current transfer and then shows the result linearly from 0 to the normalization.
 */
#include "visual/Visualization.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "base/WholeFiles.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "plane/ImaBW.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"

namespace orlu {

// ---------------------------------------------------------------------------------------
// View range

namespace {

// The bounds as SetVisualization stores them; false for bounds it refuses.
bool StoredBounds(const TAImage& image, double high, double low, float& storedLow,
                  float& storedHigh) {
  if (!std::isfinite(high) || !std::isfinite(low)) return false;
  // Within +-1e38 the span High - Low stays a finite float.
  constexpr double kMax = 1e38;
  // Low is forced to at most High before clamping, so the stored range is never inverted. For
  // example, high 10 and low 20 store 10..10.
  high = std::clamp(high, -kMax, kMax);
  low = std::clamp(std::min(low, high), -kMax, kMax);
  if (!image.IsFloat) {
    // Integer images get whole-number bounds, but only below 1e9 in magnitude. For example, 2.5
    // becomes 2 and 3.5 becomes 4.
    if (std::abs(low) < 1e9) low = RoundHalfEven(low);
    if (std::abs(high) < 1e9) high = RoundHalfEven(high);
  }
  storedLow = float(low);
  storedHigh = float(high);
  return true;
}

}  // namespace

// Non-finite bounds leave the view untouched, with no error reported. BuildTables runs last so the
// tables see the new bounds and type together.
void SetVisualization(TAImage& image, int32_t type, double high, double low) {
  TImageVisu& v = image.Visu;
  float l = 0, h = 0;
  if (!StoredBounds(image, high, low, l, h)) return;
  v.Low = l;
  v.High = h;
  v.TransferType = type;
  v.BuildTables(image.MainPlane.get());
}

namespace {

// Keeps each sample's position next to its value so the spread of the brightest samples can be
// measured after sorting.
struct TAutoSample {
  float V;
  int32_t X, Y;
};

// Generator of the automatic range's sampling grid; seeded afresh at every call.
class TAutoRandom {
 public:
  // Returns a value in 0..n-1, so n must be at least 1. Every call site passes step or m, and both
  // are at least 1 there.
  uint32_t Next(uint32_t n) {
    State = State * 1103515245u + 12345u;
    const uint32_t v = (State & 0x7FFFFFFFu) ^ (State >> 16);
    return v % n;
  }

 private:
  // Because every generator starts from this fixed state, repeated calls on unchanged data draw
  // the same grid and give the same range.
  uint32_t State = 20949776u;
};

// Equal bounds become a usable range one unit wide.
void SeparateBounds(double& low, double& high) {
  // Examples: 5..5 becomes 4..5, 0.5..0.5 becomes 0..0.5 because low is floored at 0, and -3..-3
  // becomes -3..-2.
  if (low != high) return;
  if (low > 0)
    low = std::max(0.0, high - 1);
  else
    high = low + 1;
}

}  // namespace

TViewRange AutoVisualization(const TAImage& image) {
  const TBWImage& main = *image.MainPlane;
  const TBWImage* red = image.IsColour() ? image.RedPlane.get() : nullptr;
  const TBWImage* blue = image.IsColour() ? image.BluePlane.get() : nullptr;
  TViewRange r;
  r.Type = 0;
  if (main.Data == nullptr || main.Count < 1) {
    r.Low = 0;
    r.High = 1;
    return r;
  }
  // Start value for the single-pixel case; a non-finite first pixel counts as 0.
  r.Low = r.High = std::isfinite(main.Data[0]) ? main.Data[0] : 0.0;
  const int64_t count = main.Count;
  const int32_t width = main.Width, height = main.Height;
  if (count < 2) {
    SeparateBounds(r.Low, r.High);
    return r;
  }

  std::vector<TAutoSample> s;
  double sum = 0;
  // Corrupt samples (NaN, infinities) are not drawn: they would break the ordering.
  auto take = [&](int32_t x, int32_t y) {
    const int64_t i = int64_t(y) * width + x;
    double v = main.Data[i];
    if (red != nullptr) {
      const double g = v, rr = red->Data[i], b = blue->Data[i];
      if (!std::isfinite(g) || !std::isfinite(rr) || !std::isfinite(b)) return;
      const double a = 0.333 * (rr + g + b);
      // For colour, the channel average is used unless it is above the running mean of the samples
      // taken so far, in which case the brightest channel is used. This keeps the colour of bright
      // pixels in the high end.
      v = (!s.empty() && a > sum / double(s.size())) ? std::max({g, rr, b}) : a;
    }
    const float fv = float(v);
    if (!std::isfinite(fv)) return;
    s.push_back({fv, x, y});
    sum += fv;
  };

  if (count < 12000) {
    s.reserve(size_t(count));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) take(x, y);
  } else {
    // The step makes the grid hold roughly 12000 cells. For example, with count 1,000,000,
    // sqrt(83.3) gives 9, plus 1 gives step 10, so a 1000x1000 plane has about 101x101 cells.
    const int32_t step = Trunc(std::sqrt(double(count) / 12000.0)) + 1;
    // On planes whose smaller side exceeds 50, a 3-pixel frame is never sampled.
    const int32_t margin = std::min(width, height) > 50 ? 3 : 0;
    const int32_t m = std::min(width, height) / 20;
    constexpr size_t kMaxSamples = 12000;
    s.reserve(kMaxSamples);
    TAutoRandom rnd;
    for (int32_t r0 = 0; r0 <= height / step && s.size() < kMaxSamples; ++r0) {
      for (int32_t c0 = 0; c0 <= width / step && s.size() < kMaxSamples; ++c0) {
        const int64_t x = int64_t(rnd.Next(uint32_t(step))) + int64_t(c0) * step;
        const int64_t y = int64_t(rnd.Next(uint32_t(step))) + int64_t(r0) * step;
        // When the smaller side is at least 100, each draw also rejects a random border up to m-1
        // pixels wide. Edge pixels are therefore sampled less often than inner ones.
        if (m > 4) {
          const int64_t mx = rnd.Next(uint32_t(m));
          const int64_t my = rnd.Next(uint32_t(m));
          if (x < mx || x > width - 1 - mx || y < my || y > height - 1 - my) continue;
        }
        // The grid runs one step past the last row and column: those draws fall outside.
        if (y * width + x >= count) continue;
        if (x < margin || x > width - 1 - margin || y < margin || y > height - 1 - margin)
          continue;
        take(int32_t(x), int32_t(y));
      }
    }
  }
  const int64_t n = int64_t(s.size());
  if (n == 0) {
    r.Low = r.High = 0;
    SeparateBounds(r.Low, r.High);
    return r;
  }
  // Ties keep their drawing order, so the positions of equal values are repeatable.
  std::stable_sort(s.begin(), s.end(),
                   [](const TAutoSample& a, const TAutoSample& b) { return a.V < b.V; });
  auto V = [&](double q) {
    // Quantile lookup by truncated index. For example, with n 10000 and q 0.999 it returns element
    // 9990; q 0 returns the minimum.
    return double(s[size_t(std::clamp<int64_t>(Trunc64(double(n) * q), 0, n - 1))].V);
  };

  // Spread of the brightest samples: 1 when they cluster (a star), 4 when scattered.
  int32_t spread = 1;
  if (n >= 2) {
    // k is 1% of the samples, at least 1. The loop sums the squared distances between the k+1
    // brightest samples taken in sorted order.
    const int64_t k = std::max<int64_t>(1, Trunc64(0.01 * double(n)));
    double sq = 0;  // squared distances of up to 30000 pixels: beyond 32 bits
    for (int64_t j = n - 1 - k; j <= n - 2; ++j) {
      const double dx = double(s[size_t(j)].X) - s[size_t(j + 1)].X;
      const double dy = double(s[size_t(j)].Y) - s[size_t(j + 1)].Y;
      sq += dx * dx + dy * dy;
    }
    // Uses the RMS step relative to width, times 20. For example, an RMS of 100 pixels on a
    // 1000-wide plane gives 2.
    spread = std::clamp(Round(std::sqrt(sq / double(k)) / width * 20.0), 1, 4);
  }

  const double a = V(0.333), b = V(0.666);
  const double w = std::max(b - a, 1e-6);
  // Extends the middle third (the 33.3% to 66.6% quantiles) by its own width on each side. The
  // result never goes below the minimum sample or above the maximum.
  const double a2 = std::max(a - w, V(0));
  const double b2 = std::min(b + w, double(s[size_t(n - 1)].V));
  int32_t type = 0;
  if (std::abs(b2) > 1e-6) {
    // Measures how far the 99.5% quantile lies above b2. For example, 400 against b2 100 gives t
    // 3. Clustered highlights lower t, so spread 1 turns it into 1. The type is stored negated,
    // and HistogramStretch maps negative types through TTransferArc.
    int32_t t = std::clamp(Round(V(0.995) / b2 - 1.0), 0, 5);
    if (spread <= 2 && t > 0) --t;
    if (spread <= 1 && t > 0) --t;
    type = -t;
  }
  // Low sits midway between a2 and the 5% quantile. High leans on the 99.9%, 99.7% or 99.5%
  // quantile, and more clustered highlights give that quantile more weight.
  double low = (a2 + V(0.05)) / 2.0;
  double high;
  if (spread == 1)
    high = (9.0 * V(0.999) + b2) / 10.0;
  else if (spread == 2)
    high = (5.0 * V(0.997) + b2) / 6.0;
  else
    high = (3.0 * V(0.995) + b2) / 4.0;

  const double q75 = V(0.75), q25 = V(0.25);
  // Data centred on zero, with quartiles of opposite sign and magnitudes within a factor of 4 (or
  // a plane marked Symmetric), gets ±5 times the interquartile range, held inside the 0.5% and
  // 99.5% quantiles. For example, quartiles -2 and 3 give ±25.
  if (n >= 1000 && q75 > 1e-6 && q25 < -1e-6) {
    const double ratio = std::abs(q75 / q25);
    if ((ratio > 0.25 && ratio < 4.0) || main.Symmetric) {
      const double w5 = 5.0 * (q75 - q25);
      low = std::max(V(0.005), -w5);
      high = std::min(V(0.995), w5);
    }
  }
  SeparateBounds(low, high);
  r.Low = low;
  r.High = high;
  r.Type = type;
  return r;
}

void ApplyAutoVisualization(TAImage& image) {
  const TViewRange r = AutoVisualization(image);
  SetVisualization(image, r.Type, r.High, r.Low);
}

void ApplyAutoTransfer(TAImage& image) {
  const TViewRange r = AutoVisualization(image);
  // Only the transfer type is taken from the automatic analysis. The current bounds stay.
  SetVisualization(image, r.Type, image.Visu.High, image.Visu.Low);
}

void ApplyMinMaxRange(TAImage& image) {
  SetVisualization(image, image.Visu.TransferType, image.DataMax, image.DataMin);
}

namespace {

double CcdHigh(const TAImage& image) {
  // Uses 65535 once the data leaves 0..255 and 255 otherwise.
  return image.DataMax > 255.0f || image.DataMin < 0.0f ? 65535.0 : 255.0;
}

}  // namespace

void ApplyCcdRange(TAImage& image) { SetVisualization(image, kTransferLinear, CcdHigh(image), 0.0); }

void ApplyDataRange(TAImage& image) {
  if (image.DataMax > 255.0f || image.DataMin < 0.0f)
    ApplyMinMaxRange(image);
  else
    SetVisualization(image, kTransferLinear, 255.0, 0.0);
}

void ApplyTransferFunction(TAImage& image, int32_t code) {
  SetVisualization(image, code, image.Visu.High, image.Visu.Low);
}

void ApplyViewRangeCommand(TAImage& image, TViewRangeCommand command) {
  switch (command) {
    case TViewRangeCommand::AutoAuto:
      ApplyAutoVisualization(image);
      break;
    case TViewRangeCommand::MinMax:
      ApplyMinMaxRange(image);
      break;
    case TViewRangeCommand::CcdRange:
      ApplyCcdRange(image);
      break;
    case TViewRangeCommand::UserDefined:
      // A user-defined range leaves the view as it is.
      break;
  }
}

TViewRangeCommand CurrentViewRange(const TAImage& image) {
  const TImageVisu& v = image.Visu;
  // Candidates pass through the same normalization as SetVisualization, so rounding and clamping
  // cannot hide a match. The checks go in order: auto, then min/max, then CCD. The first match
  // wins when two presets coincide.
  const auto shows = [&](double low, double high) {
    float l = 0, h = 0;
    return StoredBounds(image, high, low, l, h) && l == v.Low && h == v.High;
  };
  const TViewRange a = AutoVisualization(image);
  if (shows(a.Low, a.High)) return TViewRangeCommand::AutoAuto;
  if (shows(image.DataMin, image.DataMax)) return TViewRangeCommand::MinMax;
  if (shows(0.0, CcdHigh(image))) return TViewRangeCommand::CcdRange;
  return TViewRangeCommand::UserDefined;
}

namespace {

// n = min(19999, count) main-plane samples at Round(k·(count - 1)/n), sorted; corrupt
// samples left out.
std::vector<float> SortedSamples(const TBWImage& p) {
  std::vector<float> s;
  if (p.Data == nullptr || p.Count < 1) return s;
  const int64_t count = p.Count;
  const int64_t n = std::min<int64_t>(19999, count);
  s.reserve(size_t(n));
  for (int64_t k = 0; k < n; ++k) {
    // Index Round(k*(count-1)/n), capped at count-1. For count 100, n is 100 and k 50 reads pixel
    // 50.
    const int64_t i = std::min(Round64(double(k) * double(count - 1) / double(n)), count - 1);
    if (std::isfinite(p.Data[i])) s.push_back(p.Data[i]);
  }
  std::sort(s.begin(), s.end());
  return s;
}

double SortedAt(const std::vector<float>& s, double q) {
  if (s.empty()) return 0;
  const double n1 = double(s.size() - 1);
  // Rounds to the nearest sample index, with q clamped to 0..1. For example, with 101 samples, q
  // 0.25 reads index 25. An empty sample set yields 0.
  return s[size_t(std::clamp(Round64(n1 * std::clamp(q, 0.0, 1.0)), int64_t(0), int64_t(n1)))];
}

}  // namespace

void PercentRange(TAImage& image, int32_t type, double p1, double p2) {
  if (std::isnan(p1) || std::isnan(p2)) return;
  const std::vector<float> s = SortedSamples(*image.MainPlane);
  // At or beyond 0% and 100%, the exact data extremes are used instead of the sample.
  double low = p1 <= 0 ? double(image.DataMin) : SortedAt(s, p1 / 100.0);
  double high = p2 >= 100 ? double(image.DataMax) : SortedAt(s, p2 / 100.0);
  SeparateBounds(low, high);
  SetVisualization(image, type, high, low);
}

void SigmaRange(TAImage& image, int32_t type, double k1, double k2) {
  const std::vector<float> s = SortedSamples(*image.MainPlane);
  const double m = SortedAt(s, 0.5);
  // Sigma is the distance from the median to the 84.1% quantile. For example, median 100, quantile
  // 110 and k 3 give high 130.
  const double sigma = SortedAt(s, 0.841) - m;
  double low = m + k1 * sigma, high = m + k2 * sigma;
  SeparateBounds(low, high);
  SetVisualization(image, type, high, low);
}

void ApplyRange(TAImage& image, TRangeMode mode, double a, double b, int32_t type) {
  switch (mode) {
    case TRangeMode::Adu:
      SetVisualization(image, type, b, a);
      break;
    case TRangeMode::Percentage:
      PercentRange(image, type, a, b);
      break;
    case TRangeMode::Sigma:
      SigmaRange(image, type, a, b);
      break;
  }
}

void EqualizeVisualization(const TAImage& active, TAImage& other, TRangeMode mode, double a,
                           double b) {
  if (&active == &other) return;
  other.Visu.CopyFrom(active.Visu);
  other.Visu.Palette.CopyFrom(active.Visu.Palette);
  // Adu mode keeps the copied bounds. Other modes recompute bounds from the other image's own
  // data, using the copied transfer type.
  if (mode != TRangeMode::Adu) ApplyRange(other, mode, a, b, other.Visu.TransferType);
}

void StepContrast(TAImage& image, bool pageDown, bool shift, bool ctrl) {
  const TImageVisu& v = image.Visu;
  const double low = v.Low, high = v.High;
  const double span = std::abs(high - low);
  const double e = ctrl ? 20.0 : 5.0;
  const double c = ctrl ? 100.0 : 25.0;
  double minStep = 0;
  // A span below c gets a minimum step so each keypress still moves a bound. Integer images need
  // more than 1 so rounding to whole numbers cannot undo the move; float images use a thousandth
  // of their interquartile range, kept within 1e-6..1.
  if (c > span) {
    if (image.IsFloat) {
      float q75 = 0, q25 = 0;
      image.MainPlane->Quantiles2(0.25, 0.75, q75, q25);
      minStep = std::clamp(std::abs(double(q75) - double(q25)) / 1000.0, 1e-6, 1.0);
    } else {
      minStep = 1.1;
    }
  }
  if (!shift) {
    // Without shift, High moves with low fixed. With e = 5, a span of 0..100 goes to 80 on page
    // down and 125 on page up.
    double h = pageDown ? low + span * (e - 1) / e : low + span * e / (e - 1);
    if (std::abs(h - high) < minStep) h = pageDown ? high - minStep : high + minStep;
    SetVisualization(image, v.TransferType, std::max(h, low), low);
  } else {
    // With shift, Low moves with high fixed. With c = 25 and 0..100, page down gives about -4 and
    // page up about 3.85.
    double l = pageDown ? high - span * (c + 1) / c : high - span * c / (c + 1);
    if (std::abs(l - low) < minStep) l = pageDown ? low - minStep : low + minStep;
    SetVisualization(image, v.TransferType, high, std::min(l, high));
  }
}

// ---------------------------------------------------------------------------------------
// Keywords and files

namespace {

bool ParseCardNumber(const TFitsStrings& h, std::string_view key, double& out) {
  bool found = false;
  // A missing key returns false and leaves out untouched.
  std::string raw = h.GetRawValue(key, found);
  if (!found) return false;
  // FITS writers may give the exponent as "D".
  for (char& ch : raw)
    if (ch == 'D' || ch == 'd') ch = 'E';
  double v = 0;
  if (!ParseDouble(raw, v) || !std::isfinite(v)) return false;
  out = v;
  return true;
}

constexpr const char* kTrfTitle = "OrluFV compressed transfer function";

}  // namespace

bool ReadVisuKeys(TAImage& image) {
  const TFitsStrings& h = image.Header;
  double mn = 0, mx = 0, t = 0;
  if (!ParseCardNumber(h, "ORLUUMIN", mn) || !ParseCardNumber(h, "ORLUUMAX", mx)) return false;
  // The type key is optional and defaults to 0, but a present type that does not parse fails the
  // whole read.
  if (h.HasKey("ORLUUTYP") && !ParseCardNumber(h, "ORLUUTYP", t)) return false;
  int32_t type = 0;
  if (mn > mx || !TryRound(t, type) || !TImageVisu::IsValidType(type)) return false;
  // The curve is loaded before SetVisualization so BuildTables sees it.
  if (type == kTransferCurve) image.Visu.Curve.FromText(h.GetString("ORLUUCRV"));
  SetVisualization(image, type, mx, mn);
  return true;
}

void WriteVisuKeys(TAImage& image, bool addVisuKeys) {
  TFitsStrings& h = image.Header;
  if (!addVisuKeys) {
    h.DeleteVisuKeys();
    return;
  }
  const TImageVisu& v = image.Visu;
  h.SetReal("ORLUUMIN", true, v.Low);
  h.SetReal("ORLUUMAX", true, v.High);
  h.SetReal("ORLUUTYP", true, v.TransferType);
  // The curve key is removed for other types so a stale curve is not read back later.
  if (v.TransferType == kTransferCurve)
    h.SetString("ORLUUCRV", v.CurveToText(), true);
  else
    h.DeleteKey("ORLUUCRV");
}

void VisualizationAfterLoad(TAImage& image, bool fitsHeader, bool eightBitView) {
  // Precedence: valid header keys first, then a fixed 0..255 linear view for 8-bit data, and
  // otherwise the automatic range.
  if (fitsHeader && ReadVisuKeys(image)) return;
  if (eightBitView)
    SetVisualization(image, kTransferLinear, 255.0, 0.0);
  else
    ApplyAutoVisualization(image);
}

std::string TransferFunctionText(const TImageVisu& visu) {
  std::string s = std::string(kTrfTitle) + "\n" + FormatG(visu.Low, 7) + " " +
                  FormatG(visu.High, 7) + " " + std::to_string(visu.TransferType) + "\n";
  if (visu.TransferType == kTransferCurve) s += visu.CurveToText() + "\n";
  return s;
}

bool SaveTransferFunction(const TImageVisu& visu, const std::filesystem::path& path) {
  const std::string text = TransferFunctionText(visu);
  return SaveThroughTemp(path, text, ".tmp~");
}

bool LoadTransferFunction(TAImage& image, const std::filesystem::path& path,
                          std::string& error) {
  // The message is set up front and cleared only on success, so every early return reports it.
  error = "Incompatible file format\r" + path.string();
  // A transfer function is three short lines; anything long is not one.
  const std::optional<std::string> read = ReadSmallFile(path, 4096);
  if (!read) return false;
  const std::string& text = *read;
  const size_t eol = text.find_first_of("\r\n");
  if (eol == std::string::npos) return false;  // the title line is not checked
  std::istringstream rest(text.substr(eol + 1));
  std::string tLow, tHigh, tType, tCurve;
  // Fields are whitespace-separated, so the curve must be a single token.
  if (!(rest >> tLow >> tHigh >> tType)) return false;
  double low = 0, high = 0;
  int32_t type = 0;
  if (!ParseDouble(tLow, low) || !ParseDouble(tHigh, high) || !ParseInt32(tType, type))
    return false;
  if (!std::isfinite(low) || !std::isfinite(high) || low > high ||
      !TImageVisu::IsValidType(type))
    return false;
  // The curve is parsed into a copy, so a bad curve leaves the image's curve unchanged.
  TTransferCurve curve = image.Visu.Curve;
  if (type == kTransferCurve && (!(rest >> tCurve) || !curve.FromText(tCurve))) return false;
  image.Visu.Curve = curve;
  SetVisualization(image, type, high, low);
  error.clear();
  return true;
}

// ---------------------------------------------------------------------------------------
// Histogram stretch

bool HistogramStretch(TAImage& image, double n, TStretchRecord* record) {
  TImageVisu& visu = image.Visu;
  const int32_t type = visu.TransferType;
  // Table types 1000..1004 and power/arc types -20..20 are accepted; any other type, or a NaN n,
  // changes nothing. The normalization np is held within 1..1e21.
  const bool table = type >= 1000 && type <= 1004;
  if (!(table || (type >= -20 && type <= 20)) || std::isnan(n)) return false;
  const double np = std::max(std::min(n, 1e21), 1.0);
  if (record != nullptr) {
    // The record keeps the old bounds, type and curve text. The normalization stored there is not
    // raised to 1.
    record->Normalization = std::min(n, 1e21);
    record->OldLow = visu.Low;
    record->OldHigh = visu.High;
    record->OldType = type;
    record->CurveText = visu.CurveToText();
  }
  const double low = visu.Low;
  // A range with High = Low thresholds as the renderer does instead of dividing by zero.
  const double span = double(ThresholdHigh(visu.Low, visu.High)) - low;
  std::vector<double> t(TImageVisu::kTableSize + 1);
  for (int k = 0; k < TImageVisu::kTableSize; ++k)
    t[size_t(k)] = double(visu.ValueTable[size_t(k)]) * np / 255.0;
  t[TImageVisu::kTableSize] = t[TImageVisu::kTableSize - 1];
  // Positive types raise to the power (type/10)², so type 5 uses 0.25 and type 10 is linear.
  const double g = (type / 10.0) * (type / 10.0);
  const TTransferArc arc(type < 0 ? -type : 1);
  // Fraction of the range, held in 0..1; corrupt samples count as the low end.
  auto frac = [low, span](float v) {
    double x = (double(v) - low) / span;
    if (!(x > 0)) x = 0;
    return x > 1 ? 1.0 : x;
  };
  auto map = [&](float v) -> double {
    if (table) {
      // Table lookup interpolates linearly between neighbouring entries on a 0..4095 scale.
      const double x = frac(v) * 4095.0;
      const int32_t i = std::max(0, Round(x - 0.5));
      const double f = x - i;
      return (1 - f) * t[size_t(i)] + f * t[size_t(i + 1)];
    }
    if (type == 0) return frac(v) * np;
    if (type > 0) {
      // The scaled value is floored at 1 before the power.
      const double o = std::max(frac(v) * np, 1.0);
      return np * std::pow(o / np, g);
    }
    return np * arc.Map(frac(v));
  };
  auto run = [&](TBWImage& p) {
    if (p.Data == nullptr) return;
    const int32_t w = p.Width;
    float* data = p.Data;
    // Rows are independent and map only reads shared state, so rows can be rewritten in parallel
    // in place.
    ParallelRows(p.Height, 0, [&](int32_t row) {
      float* d = data + int64_t(row) * w;
      for (int32_t x = 0; x < w; ++x) d[x] = float(map(d[x]));
    });
  };
  run(*image.MainPlane);
  if (image.IsColour()) {
    run(*image.RedPlane);
    run(*image.BluePlane);
  }
  // The data now already holds the stretched values, so a linear 0..np view shows it. The data
  // extremes are refreshed afterwards.
  SetVisualization(image, kTransferLinear, np, 0.0);
  image.RefreshMinMax();
  return true;
}

}  // namespace orlu
