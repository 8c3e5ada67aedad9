/*
 * Maps zoom codes to scale numerators over 960. Codes 0 … 10 take magnifications from a table, and
 * negative codes shrink by one 960th per step. Fit, fill and automatic sizing search the code
 * range through ZoomedExtent. Below 100 %, the zoom steps move by about a factor of 1.26 with
 * snaps to fit, 100 % or 50 %; above it they move one table entry. Window sizes add margins and
 * bar height to the zoomed extent and then clamp to the main client area.
 */
#include "logic/ZoomMath.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/OrluMath.h"

namespace orlu {

namespace {

// Indexed by code: 960 is 100 % and 28800 is 3000 %.
constexpr std::array<int32_t, 11> kNumerators = {960,   1920,  2880,  3840,  5760, 7680,
                                                 11520, 15360, 19200, 24000, 28800};

// 50 % is a code of its own; targets close to it land on it exactly.
constexpr int32_t kHalfCode = -480;
bool NearHalf(double percent) { return percent >= 48 && percent <= 52; }

}  // namespace

int32_t ClampZoomCode(int32_t code) { return std::clamp(code, kZoomCodeMin, kZoomCodeMax); }

int32_t ZoomNumerator(int32_t code) {
  code = ClampZoomCode(code);
  // Example: code −480 gives 480 (50 %) and code −942 gives 18.
  return code >= 0 ? kNumerators[size_t(code)] : kZoomDenominator + code;
}

double ZoomScale(int32_t code) { return double(ZoomNumerator(code)) / kZoomDenominator; }

double ZoomPercent(int32_t code) { return double(ZoomNumerator(code)) * 100.0 / kZoomDenominator; }

int32_t ZoomPercentShown(int32_t code) { return Round(ZoomPercent(code)); }

int32_t ZoomCodeForPercent(double percent) {
  // The 0.9998 tolerance lets a percentage a hair below the target count. Example: 50 gives wanted
  // 49.99; code −481 (49.90 %) misses and −480 (50 %) is returned.
  const double wanted = 0.9998 * percent;
  for (int32_t z = kZoomCodeMin; z <= kZoomCodeMax; ++z)
    if (ZoomPercent(z) >= wanted) return z;
  return kZoomCodeMax;
}

int64_t ZoomedExtent(int64_t n, int32_t code) {
  const int64_t num = ZoomNumerator(code);
  // Rounds up. Example: 3 pixels at code −480 give (1440 + 959) / 960 = 2.
  return (n * num + kZoomDenominator - 1) / kZoomDenominator;
}

int32_t FitCode(int32_t width, int32_t height, int32_t availW, int32_t availH) {
  // The scan stops above kZoomCodeMin, which is returned without a check.
  for (int32_t z = kZoomCodeMax; z > kZoomCodeMin; --z)
    if (ZoomedExtent(width, z) <= availW && ZoomedExtent(height, z) <= availH) return z;
  return kZoomCodeMin;
}

int32_t FillCode(int32_t width, int32_t height, int32_t availW, int32_t availH,
                 int32_t barThickness) {
  for (int32_t z = kZoomCodeMin; z <= kZoomCodeMax; ++z) {
    const int64_t w = ZoomedExtent(width, z), h = ZoomedExtent(height, z);
    // Both sides cover the area; or one side is larger and scrolls, its scroll bar taking
    // room from the other, which then needs to cover only what is left.
    if ((w >= availW && h >= availH) || (w > availW && h >= availH - barThickness) ||
        (h > availH && w >= availW - barThickness))
      return z;
  }
  return kZoomCodeMax;
}

int32_t ZoomInCode(const TZoomState& s) {
  const int32_t code = ClampZoomCode(s.Code);
  if (code > 9) return code;
  // With Shift below 0, jumps 10 codes up, or straight to 0 within 10 codes of it. Example: −100
  // gives −90 and −5 gives 0.
  if (s.Shift || code >= 0) {
    if (s.Shift && code < 0) return code < -10 ? code + 10 : 0;
    return code + 1;
  }
  if (!s.ScrollBarShown) {
    // The + 1 keeps the division defined for an empty panel.
    const double rw = double(s.ClientW) / (s.PanelW + 1);
    const double rh = double(s.ClientH) / (s.PanelH + 1);
    // Room to spare: the image is fitted to the window. A fit that would not enlarge the
    // image (a rounding edge) takes the ordinary step instead, so "Zoom +" never stalls.
    if (std::min(rw, rh) > 1.05 && rh < 1.31 && s.FitCode > code) return s.FitCode;
  }
  const double p = ZoomPercent(code);
  // 75 % … 90 % goes straight to 100 %.
  if (p >= 75 && p <= 90) return 0;
  // Example: 50 % aims at 63 %, which is code −355 (605/960 = 63.02 %).
  const double target = p * 1.26;
  const int32_t next = NearHalf(target) ? kHalfCode : ZoomCodeForPercent(target);
  // Guarantees at least one code of progress.
  return std::max(next, code + 1);
}

int32_t ZoomOutCode(const TZoomState& s) {
  const int32_t code = ClampZoomCode(s.Code);
  if (code < kZoomCodeMin + 1) return code;
  if (s.Shift || code > 0) {
    // With Shift at or below 0, drops 10 codes but not below kZoomCodeMin.
    if (s.Shift && code <= 0) return std::max(code - 10, kZoomCodeMin);
    return code - 1;
  }
  const double p = ZoomPercent(code);
  const double targetPercent = p / 1.26;
  int32_t target = ZoomCodeForPercent(targetPercent);
  const double fitP = ZoomPercent(s.FitCode);
  const double tp = ZoomPercent(target);
  // Snaps to the fit code when it is more than 1 % below the current percentage and within 13 % of
  // the step target. Example: from 100 % the target is code −198 (79.375 %).
  if (fitP < p * 0.99 && std::fabs(fitP - tp) <= 0.13 * tp)
    target = s.FitCode;
  else if (NearHalf(tp))
    target = kHalfCode;
  // Always at least one code down, never below kZoomCodeMin.
  return std::max(std::min(target, code - 1), kZoomCodeMin);
}

TSize32 CreateViewClientSize(int32_t width, int32_t height, int32_t code, int32_t barHeight,
                             TSize32 mainClient, int32_t cascadeIndex, TSize32 minSize) {
  const int64_t w = std::min<int64_t>(ZoomedExtent(width, code) + kViewMargin,
                                      int64_t(mainClient.W) - 44 - 30 * int64_t(cascadeIndex));
  const int64_t h = std::min<int64_t>(ZoomedExtent(height, code) + barHeight + kViewMargin,
                                      int64_t(mainClient.H) - 70);
  return {int32_t(std::max<int64_t>({w, 100, minSize.W})),
          int32_t(std::max<int64_t>({h, 100, minSize.H}))};
}

int32_t AutoViewCode(int32_t width, int32_t height, int32_t barHeight, TSize32 mainClient) {
  const int64_t availW = int64_t(mainClient.W) - 44;
  const int64_t availH = int64_t(mainClient.H) - 70;
  // Starts at 0, so automatic sizing never enlarges an image.
  for (int32_t z = 0; z > kZoomCodeMin; --z)
    if (ZoomedExtent(width, z) + kViewMargin <= availW &&
        ZoomedExtent(height, z) + barHeight + kViewMargin <= availH)
      return z;
  return kZoomCodeMin;
}

TSize32 FitToImageClientSize(int32_t width, int32_t height, int32_t code, int32_t barHeight,
                             TSize32 mainClient, TSize32 windowOffset) {
  int64_t w = ZoomedExtent(width, code) + kViewMargin;
  int64_t h = ZoomedExtent(height, code) + barHeight + kViewMargin;
  w = std::min<int64_t>(w, int64_t(mainClient.W) - windowOffset.W - 30);
  h = std::min<int64_t>(h, int64_t(mainClient.H) - windowOffset.H - 50);
  return {int32_t(std::max<int64_t>(w, 50)), int32_t(std::max<int64_t>(h, 70))};
}

}  // namespace orlu
