/*
 * Turns a display range and a transfer type into lookup tables. ValueTable gives a float 0..255
 * and LevelTable a byte level for each step of the range between Low and High. BuildTables picks
 * the shape by TransferType: a straight ramp, a power law for positive codes, a circular arc for
 * negative ones, an equalization over a sample of the plane, or a smoothed polyline through up to
 * four TTransferCurve points. The curve points are kept apart from the tables. The TImageVisu
 * wrappers rebuild the tables after a curve edit only while the curve type is active.
 * ThresholdHigh keeps a range from collapsing to zero width.
 */
#include "visu/ImaVisu.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"

namespace orlu {

namespace {

// Levels of a Gaussian distribution centred on mid-grey (sigma 42.5 levels) for the uniform
// fractions (k + 1) / 1025, with the ends pulled in so that the extremes stay usable.
constexpr uint8_t kGauss[1024] = {
    4, 9, 14, 17, 20, 20, 23, 25, 27, 28, 30, 31, 32, 34, 35, 36, 37, 38, 39, 40,
    41, 41, 42, 43, 44, 44, 45, 46, 46, 47, 48, 48, 49, 49, 50, 51, 51, 52, 52, 53,
    53, 54, 54, 54, 55, 55, 56, 56, 57, 57, 57, 58, 58, 59, 59, 59, 60, 60, 61, 61,
    61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 65, 65, 65, 65, 66, 66, 66, 67, 67, 67,
    68, 68, 68, 68, 69, 69, 69, 69, 70, 70, 70, 70, 71, 71, 71, 71, 72, 72, 72, 72,
    73, 73, 73, 73, 74, 74, 74, 74, 75, 75, 75, 75, 75, 76, 76, 76, 76, 77, 77, 77,
    77, 77, 78, 78, 78, 78, 78, 79, 79, 79, 79, 79, 80, 80, 80, 80, 80, 81, 81, 81,
    81, 81, 81, 82, 82, 82, 82, 82, 83, 83, 83, 83, 83, 83, 84, 84, 84, 84, 84, 85,
    85, 85, 85, 85, 85, 86, 86, 86, 86, 86, 86, 87, 87, 87, 87, 87, 87, 88, 88, 88,
    88, 88, 88, 89, 89, 89, 89, 89, 89, 89, 90, 90, 90, 90, 90, 90, 91, 91, 91, 91,
    91, 91, 91, 92, 92, 92, 92, 92, 92, 92, 93, 93, 93, 93, 93, 93, 93, 94, 94, 94,
    94, 94, 94, 94, 95, 95, 95, 95, 95, 95, 95, 96, 96, 96, 96, 96, 96, 96, 97, 97,
    97, 97, 97, 97, 97, 97, 98, 98, 98, 98, 98, 98, 98, 99, 99, 99, 99, 99, 99, 99,
    99, 100, 100, 100, 100, 100, 100, 100, 100, 101, 101, 101, 101, 101, 101, 101, 101, 102, 102, 102,
    102, 102, 102, 102, 102, 103, 103, 103, 103, 103, 103, 103, 103, 104, 104, 104, 104, 104, 104, 104,
    104, 105, 105, 105, 105, 105, 105, 105, 105, 106, 106, 106, 106, 106, 106, 106, 106, 106, 107, 107,
    107, 107, 107, 107, 107, 107, 108, 108, 108, 108, 108, 108, 108, 108, 108, 109, 109, 109, 109, 109,
    109, 109, 109, 109, 110, 110, 110, 110, 110, 110, 110, 110, 110, 111, 111, 111, 111, 111, 111, 111,
    111, 111, 112, 112, 112, 112, 112, 112, 112, 112, 112, 113, 113, 113, 113, 113, 113, 113, 113, 113,
    114, 114, 114, 114, 114, 114, 114, 114, 114, 115, 115, 115, 115, 115, 115, 115, 115, 115, 116, 116,
    116, 116, 116, 116, 116, 116, 116, 117, 117, 117, 117, 117, 117, 117, 117, 117, 117, 118, 118, 118,
    118, 118, 118, 118, 118, 118, 119, 119, 119, 119, 119, 119, 119, 119, 119, 120, 120, 120, 120, 120,
    120, 120, 120, 120, 120, 121, 121, 121, 121, 121, 121, 121, 121, 121, 122, 122, 122, 122, 122, 122,
    122, 122, 122, 122, 123, 123, 123, 123, 123, 123, 123, 123, 123, 123, 124, 124, 124, 124, 124, 124,
    124, 124, 124, 125, 125, 125, 125, 125, 125, 125, 125, 125, 125, 126, 126, 126, 126, 126, 126, 126,
    126, 126, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 129, 129, 129, 129, 129, 129, 129, 129, 129, 130, 130, 130, 130, 130, 130, 130, 130, 130,
    130, 131, 131, 131, 131, 131, 131, 131, 131, 131, 132, 132, 132, 132, 132, 132, 132, 132, 132, 132,
    133, 133, 133, 133, 133, 133, 133, 133, 133, 133, 134, 134, 134, 134, 134, 134, 134, 134, 134, 135,
    135, 135, 135, 135, 135, 135, 135, 135, 135, 136, 136, 136, 136, 136, 136, 136, 136, 136, 137, 137,
    137, 137, 137, 137, 137, 137, 137, 138, 138, 138, 138, 138, 138, 138, 138, 138, 138, 139, 139, 139,
    139, 139, 139, 139, 139, 139, 140, 140, 140, 140, 140, 140, 140, 140, 140, 141, 141, 141, 141, 141,
    141, 141, 141, 141, 142, 142, 142, 142, 142, 142, 142, 142, 142, 143, 143, 143, 143, 143, 143, 143,
    143, 143, 144, 144, 144, 144, 144, 144, 144, 144, 144, 145, 145, 145, 145, 145, 145, 145, 145, 145,
    146, 146, 146, 146, 146, 146, 146, 146, 146, 147, 147, 147, 147, 147, 147, 147, 147, 147, 148, 148,
    148, 148, 148, 148, 148, 148, 149, 149, 149, 149, 149, 149, 149, 149, 149, 150, 150, 150, 150, 150,
    150, 150, 150, 151, 151, 151, 151, 151, 151, 151, 151, 152, 152, 152, 152, 152, 152, 152, 152, 153,
    153, 153, 153, 153, 153, 153, 153, 154, 154, 154, 154, 154, 154, 154, 154, 155, 155, 155, 155, 155,
    155, 155, 155, 156, 156, 156, 156, 156, 156, 156, 156, 157, 157, 157, 157, 157, 157, 157, 158, 158,
    158, 158, 158, 158, 158, 158, 159, 159, 159, 159, 159, 159, 159, 160, 160, 160, 160, 160, 160, 160,
    161, 161, 161, 161, 161, 161, 161, 162, 162, 162, 162, 162, 162, 162, 163, 163, 163, 163, 163, 163,
    163, 164, 164, 164, 164, 164, 164, 164, 165, 165, 165, 165, 165, 165, 166, 166, 166, 166, 166, 166,
    166, 167, 167, 167, 167, 167, 167, 168, 168, 168, 168, 168, 168, 169, 169, 169, 169, 169, 169, 170,
    170, 170, 170, 170, 170, 171, 171, 171, 171, 171, 172, 172, 172, 172, 172, 172, 173, 173, 173, 173,
    173, 174, 174, 174, 174, 174, 174, 175, 175, 175, 175, 175, 176, 176, 176, 176, 176, 177, 177, 177,
    177, 177, 178, 178, 178, 178, 178, 179, 179, 179, 179, 180, 180, 180, 180, 180, 181, 181, 181, 181,
    182, 182, 182, 182, 183, 183, 183, 183, 184, 184, 184, 184, 185, 185, 185, 185, 186, 186, 186, 186,
    187, 187, 187, 187, 188, 188, 188, 189, 189, 189, 190, 190, 190, 190, 191, 191, 191, 192, 192, 192,
    193, 193, 193, 194, 194, 194, 195, 195, 196, 196, 196, 197, 197, 198, 198, 198, 199, 199, 200, 200,
    201, 201, 201, 202, 202, 203, 203, 204, 204, 205, 206, 206, 207, 207, 208, 209, 209, 210, 211, 211,
    212, 213, 214, 214, 215, 216, 217, 218, 219, 220, 221, 223, 224, 225, 227, 228, 230, 232, 233, 235,
    238, 242, 246, 252,
};

// Round half to even for values known to be well inside the int32 range. The conversion
// instruction rounds by the current mode, which the program never changes.
inline int32_t RoundIn(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }

constexpr double kDegToRad = std::numbers::pi / 180.0;

// These four codes send BuildTables to BuildEqualizedTables, which is the only builder that reads
// the plane.
bool IsEqualization(int32_t t) {
  return t == kTransferEqualized || t == kTransferGaussEqualized || t == kTransferEqualized50 ||
         t == kTransferGaussEqualized50;
}

// Circular-arc constants of strength d: A1 = 135° + e, A2 = 135° - e, e = Round(2.2·d)°.
uint8_t LevelOf(float v) {
  // Rounds half to even through RoundIn, so 127.5 gives 128 and 128.5 also gives 128.
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return uint8_t(RoundIn(v));
}

// Curve smoothing kernel: exp(-t²/3200), t = 0..150, normalised over both sides.
struct TCurveKernel {
  // W[t] is the weight for offset t on each side. W[0] is counted once and the others twice,
  // because BuildCurveTables adds the left and right samples under the same weight, so the full
  // two-sided kernel sums to 1.
  std::array<double, 151> W{};
  TCurveKernel() {
    double sum = 0;
    for (int t = 0; t <= 150; ++t) {
      double w = std::exp(-double(t) * t / 3200.0);
      if (w < 1e-6) w = 0;
      W[size_t(t)] = w;
      sum += t == 0 ? w : 2 * w;
    }
    for (double& w : W) w /= sum;
  }
};

const TCurveKernel& CurveKernel() {
  // The kernel is built on first use and then shared by every table build.
  static const TCurveKernel k;
  return k;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Curve

void TTransferCurve::Quantize() {
  // Snaps all four slots, including those past Count, to multiples of 1/999, the grid ToText
  // writes. For example, 0.5 becomes 499.5, which rounds to even 500, giving 500/999.
  for (int k = 0; k < 4; ++k) {
    X[size_t(k)] = float(RoundHalfEven(double(X[size_t(k)]) * 999.0) / 999.0);
    Y[size_t(k)] = float(RoundHalfEven(double(Y[size_t(k)]) * 999.0) / 999.0);
  }
}

// Each point takes six digits, x then y as 000..999. Non-positive or NaN coordinates give 000 and
// those above 1 give 999. Slots past Count or with negative X become 000000, which FromText reads
// as the end of the list. For example, (0.25, 0.75) is written "250749".
std::string TTransferCurve::ToText() const {
  auto code = [](float v) {
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) return 999;
    return std::clamp(Round(999.0 * v), 0, 999);
  };
  std::string s;
  char buf[8];
  for (int k = 0; k < 4; ++k) {
    if (k >= Count || X[size_t(k)] < 0.0f) {
      s += "000000";
      continue;
    }
    std::snprintf(buf, sizeof buf, "%03d%03d", code(X[size_t(k)]), code(Y[size_t(k)]));
    s += buf;
  }
  return s;
}

bool TTransferCurve::FromText(std::string_view text) {
  // The curve is reset first, so a rejected text still leaves the reset curve. The text must be
  // exactly 24 digits.
  Reset();
  if (text.size() != 24) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto num = [&](size_t at) {
    return (text[at] - '0') * 100 + (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
  };
  TTransferCurve c;
  c.X[0] = -1.0f;
  c.Y[0] = 0.0f;
  c.Count = 0;
  for (int k = 0; k < 4; ++k) {
    const int x = num(size_t(6 * k));
    const int y = num(size_t(6 * k + 3));
    // The first all-zero group ends the list, and any groups after it are ignored. If the first
    // group is zero, Count stays 0, the reset curve is kept and the result is still true.
    if (x == 0 && y == 0) break;
    c.X[size_t(k)] = float(x) / 999.0f;
    c.Y[size_t(k)] = float(y) / 999.0f;
    c.Count = k + 1;
  }
  if (c.Count > 0) *this = c;
  return true;
}

void TTransferCurve::AddPoint() {
  // Only with 1 to 3 points. A slot dropped by RemovePoint keeps its coordinates and is restored
  // as they were. Otherwise the new point goes halfway towards (1, 1); for example, (0.6, 0.4)
  // after the previous point gives (0.8, 0.7).
  if (Count >= 4 || Count < 1) return;
  ++Count;
  const size_t k = size_t(Count - 1);
  if (!(X[k] > 0.0f && Y[k] > 0.0f)) {
    X[k] = (X[k - 1] + 1.0f) / 2.0f;
    Y[k] = (Y[k - 1] + 1.0f) / 2.0f;
  }
  Quantize();
}

void TTransferCurve::RemovePoint() {
  // At least one point always remains. The dropped slot's values stay stored for AddPoint.
  if (Count > 1) --Count;
}

void TTransferCurve::MovePoint(int32_t k, double x, double y) {
  // Any slot 0..3 may be moved, even past Count. NaN is ignored and coordinates are held to
  // 0.001..0.999.
  if (k < 0 || k > 3 || std::isnan(x) || std::isnan(y)) return;
  const float fx = float(std::clamp(x, 0.001, 0.999));
  X[size_t(k)] = fx;
  Y[size_t(k)] = float(std::clamp(y, 0.001, 0.999));
  // Later slots with a smaller X are pushed up to fx and earlier ones with a larger X are pulled
  // down. This keeps X non-decreasing across all four slots, while Y is left as it is.
  for (int j = k + 1; j < 4; ++j)
    if (X[size_t(j)] < fx) X[size_t(j)] = fx;
  for (int j = 0; j < k; ++j)
    if (X[size_t(j)] > fx) X[size_t(j)] = fx;
  Quantize();
}

// ---------------------------------------------------------------------------------------
// Tables

TTransferArc::TTransferArc(int32_t d) {
  // e is in whole degrees, rounded half to even. For example, d = 10 gives e = 22, and so angles
  // of 157° and 113°.
  const double e = RoundHalfEven(2.2 * d);
  const double a1 = (135.0 + e) * kDegToRad;
  const double a2 = (135.0 - e) * kDegToRad;
  CosA1 = std::cos(a1);
  CosA2 = std::cos(a2);
  SinA1 = std::sin(a1);
  SinA2 = std::sin(a2);
}

double TTransferArc::Map(double t) const {
  // u moves linearly from cos A1 to cos A2 and v is the matching height on the unit circle. The
  // result is then rescaled so that t = 0 maps to 0 and t = 1 to 1. For d = 10 and t = 0.5: u ≈
  // −0.656, v ≈ 0.755, giving about 0.69, so the middle is lifted.
  const double u = CosA1 + (CosA2 - CosA1) * t;
  const double v = std::clamp(std::sqrt(std::max(0.0, 1.0 - u * u)), SinA1, SinA2);
  return (v - SinA1) / (SinA2 - SinA1);
}

TImageVisu::TImageVisu() { SetLinear(0.0f, 255.0f); }

int32_t TImageVisu::Strength(int32_t code) {
  // Codes from 1000 upwards have no strength. Other codes give |code| mod 32 capped at 20; for
  // example, −7 gives 7 and 25 gives 20. The magnitude is taken in 64 bits so that the most
  // negative int32 can be negated.
  if (code > 1004 || (code >= 1000 && code <= 1004)) return 0;
  const int64_t a = code < 0 ? -int64_t(code) : int64_t(code);
  return int32_t(std::min<int64_t>(a % 32, 20));
}

const char* TImageVisu::ShortCode(int32_t code) {
  // Any code not matched below, including 0, reads "Lin".
  if (code == kTransferGaussEqualized || code == kTransferGaussEqualized50) return "Gau";
  if (code == kTransferEqualized || code == kTransferEqualized50) return "Equ";
  if (code == kTransferCurve) return "Crv";
  if (code >= -20 && code <= -1) return "Log";
  if (code >= 1 && code <= 20) return "Exp";
  return "Lin";
}

bool TImageVisu::IsValidType(int32_t code) {
  return (code >= -20 && code <= 20) || (code >= 1000 && code <= 1004);
}

uint8_t TImageVisu::GaussLevel(int32_t k) { return kGauss[std::clamp(k, 0, 1023)]; }

void TImageVisu::SetLinear(float low, float high) {
  // If high < low, both bounds become high. The tables are rebuilt without a plane.
  Low = std::min(low, high);
  High = high;
  TransferType = kTransferLinear;
  BuildTables(nullptr);
}

void TImageVisu::BuildTables(const TBWImage* plane) {
  const int32_t type = TransferType;
  if (type == kTransferCurve) {
    BuildCurveTables();
  } else {
    // Index 0 is black and 4095 white for every table but the curve's.
    ValueTable[0] = 0.0f;
    LevelTable[0] = 0;
    if (IsEqualization(type)) {
      ValueTable[kTableSize - 1] = 255.0f;
      LevelTable[kTableSize - 1] = 255;
      BuildEqualizedTables(plane);
    } else {
      const int32_t d = Strength(type);
      if (d == 0) {
        for (int i = 1; i < kTableSize - 1; ++i) {
          // For example, i = 2048 gives a value of 127.53 and level 2048/16 = 128. Index 8 gives
          // 0.498 but level 0.
          ValueTable[size_t(i)] = float(i * 255.0 / 4095.0);
          // Truncated, not rounded: 16 table entries per level.
          LevelTable[size_t(i)] = uint8_t(i / 16);
        }
      } else if (type > 0) {
        // This builds 255·(i/4095)^g with g = (d/10)². d = 10 is linear, smaller d brighten, and
        // larger d darken: d = 20 gives g = 4, which maps the middle index 2048 to about 16.
        const double g = (d / 10.0) * (d / 10.0);
        const double l4095 = std::log(4095.0);
        for (int i = 1; i < kTableSize - 1; ++i)
          ValueTable[size_t(i)] = float(255.0 * std::exp((std::log(double(i)) - l4095) * g));
      } else {
        const TTransferArc arc(d);
        for (int i = 1; i < kTableSize - 1; ++i)
          ValueTable[size_t(i)] = float(255.0 * arc.Map(i / 4095.0));
      }
      if (d != 0)
        for (int i = 1; i < kTableSize - 1; ++i)
          LevelTable[size_t(i)] = LevelOf(ValueTable[size_t(i)]);
      ValueTable[kTableSize - 1] = 255.0f;
      LevelTable[kTableSize - 1] = 255;
    }
  }
  // Spare entries repeat the last one, so an index that runs past the end still reads the top
  // value.
  for (int i = kTableSize; i < kTableAlloc; ++i) {
    ValueTable[size_t(i)] = ValueTable[kTableSize - 1];
    LevelTable[size_t(i)] = LevelTable[kTableSize - 1];
  }
}

void TImageVisu::BuildEqualizedTables(const TBWImage* plane) {
  const int32_t type = TransferType;
  std::array<int64_t, kTableSize> bins{};
  int64_t n = 0;
  const double low = Low, high = High;
  if (plane != nullptr && plane->Data != nullptr && plane->Count > 0 && high - low > 0) {
    const int64_t count = plane->Count;
    // At most 20000 samples, spread evenly over the plane. Values outside Low..High, and NaN, are
    // skipped.
    const int64_t samples = std::min<int64_t>(20000, count);
    const double f = 4095.0 / (high - low);
    for (int64_t k = 0; k < samples; ++k) {
      // k·count overflows 32 bits on big images: the index is computed in 64-bit floats.
      const int64_t idx = std::min(Round64(double(k) * double(count) / double(samples)), count - 1);
      const double v = plane->Data[idx];
      if (!(v >= low && v <= high)) continue;
      bins[size_t(std::clamp(RoundIn((v - low) * f), 0, kTableSize - 1))]++;
      ++n;
    }
  }
  // Each bin is capped at c times the mean count. For example, n = 20000 gives a cap of 15 for the
  // "50" codes (c = 3) and 488 for the others (c = 100). The lower cap clips more, so the result
  // stays closer to linear.
  const double c = (type == kTransferEqualized || type == kTransferGaussEqualized) ? 100.0 : 3.0;
  const int64_t cap = Round64(c * double(n) / 4095.0);
  int64_t cut = 0;
  for (int64_t& b : bins)
    if (b > cap) {
      cut += b - cap;
      b = cap;
    }
  std::array<int64_t, kTableSize> cum{};
  int64_t run = 0;
  for (int i = 0; i < kTableSize; ++i) {
    run += bins[size_t(i)];
    // The cut counts are spread evenly over the whole range.
    cum[size_t(i)] = run + Round64(double(i) * double(cut) / 4095.0);
  }
  const int64_t total = cum[kTableSize - 1];
  // With no samples, for example a null plane or High <= Low, the interior entries keep what they
  // held before. Only the two ends set by BuildTables change.
  if (total == 0) return;

  std::array<double, kTableSize> v{};
  v[0] = 0.0;
  v[kTableSize - 1] = 255.0;
  for (int i = 1; i < kTableSize - 1; ++i) {
    const double frac = double(cum[size_t(i)]) / double(total);
    const double lin = 255.0 * frac;
    if (type == kTransferEqualized || type == kTransferEqualized50) {
      v[size_t(i)] = lin;
    } else {
      // The cumulative fraction indexes kGauss. The plain Gauss code uses that level alone, and
      // the other Gauss code averages it with the linear level.
      const double g = kGauss[std::clamp(RoundIn(1023.0 * frac), 0, 1023)];
      v[size_t(i)] = type == kTransferGaussEqualized ? g : (lin + g) / 2.0;
    }
  }
  // Plateaus (empty stretches of the histogram) become straight ramps to the next step.
  int a = 0;
  for (int i = 1; i < kTableSize; ++i) {
    // For example, values 10, 10, 10, 16 become 10, 12, 14, 16.
    if (v[size_t(i)] == v[size_t(a)]) continue;
    for (int j = a + 1; j < i; ++j)
      v[size_t(j)] = v[size_t(a)] + (v[size_t(i)] - v[size_t(a)]) * double(j - a) / double(i - a);
    a = i;
  }
  std::array<double, kTableSize> s = v;
  // A 0.3/0.4/0.3 three-tap smoothing over the interior; entries 0 and the last stay at 0 and 255.
  for (int i = 1; i < kTableSize - 1; ++i)
    s[size_t(i)] = 0.3 * v[size_t(i - 1)] + 0.4 * v[size_t(i)] + 0.3 * v[size_t(i + 1)];
  for (int i = 1; i < kTableSize - 1; ++i) {
    ValueTable[size_t(i)] = float(s[size_t(i)]);
    LevelTable[size_t(i)] = LevelOf(ValueTable[size_t(i)]);
  }
}

void TImageVisu::BuildCurveTables() {
  // Polyline through the points into 4097 samples (spare entries absorb rounding overruns).
  std::array<double, kTableAlloc> f{};
  auto segment = [&f](double x0, double y0, double x1, double y1) {
    x0 = std::clamp(x0, 0.0, 1.0);
    y0 = std::clamp(y0, 0.0, 1.0);
    x1 = std::clamp(x1, 0.0, 1.0);
    y1 = std::clamp(y1, 0.0, 1.0);
    // A zero or reversed width is widened to 1e-6, so the division below never divides by zero.
    // Filling starts at Round(4096·x0) and steps 1/4096 up to x1.
    if (x1 < x0 + 1e-6) x1 = x0 + 1e-6;
    const int base = RoundIn(4096.0 * x0);
    for (int s = 0;; ++s) {
      const double x = x0 + s / 4096.0;
      if (x > x1 || base + s >= kTableAlloc) break;
      f[size_t(base + s)] = y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    }
  };
  const TTransferCurve& c = Curve;
  const int count = std::clamp(c.Count, 1, 4);
  // The chain runs from (0, 0) through the points to (1, 1). It stops at the first slot past Count
  // or with a negative X, and last is the final point used.
  segment(0, 0, c.X[0], c.Y[0]);
  int last = 0;
  for (int k = 0; k < 3; ++k) {
    if (!(k + 1 < count && c.X[size_t(k + 1)] >= 0.0f)) break;
    segment(c.X[size_t(k)], c.Y[size_t(k)], c.X[size_t(k + 1)], c.Y[size_t(k + 1)]);
    last = k + 1;
  }
  segment(c.X[size_t(last)], c.Y[size_t(last)], 1, 1);

  // More points give narrower smoothing: 1.0 for one or two points, 0.6 for three, and about 0.465
  // for four.
  const double strength = last <= 1 ? 1.0 : (last == 2 ? 0.6 : 0.6 * std::sqrt(0.6));
  const auto& w = CurveKernel().W;
  for (int j = 0; j < kTableSize; ++j) {
    // dj is the spacing between kernel taps. With strength 1 it is 20 in the middle and about 3.3
    // at the ends, so at the middle the taps reach 3000 entries to each side.
    const double m = 2.0 * std::abs(0.5 - j / 4096.0);
    // Wide in the middle, narrow at the ends.
    const double dj = (1.0 - m * m + 0.2) * 20.0 * strength / 1.2;
    double out = w[0] * f[size_t(j)];
    for (int t = 1; t <= 150; ++t) {
      const int li = RoundIn(j - t * dj);
      const int ri = RoundIn(j + t * dj);
      // Odd mirrors about (0, 0) and (1, 1) keep the ends in place.
      const double l = li >= 0 ? f[size_t(li)] : -f[size_t(std::min(-li, 4095))];
      const double r = ri <= 4095 ? f[size_t(ri)] : 2.0 - f[size_t(std::max(0, 8191 - ri))];
      out += w[size_t(t)] * (l + r);
    }
    // Unlike the other builders, entry 0 here comes from the smoothed curve and is not forced to
    // 0.
    ValueTable[size_t(j)] = float(std::clamp(255.0 * out, 0.0, 255.0));
    LevelTable[size_t(j)] = LevelOf(ValueTable[size_t(j)]);
  }
}

void TImageVisu::CopyFrom(const TImageVisu& other) {
  if (&other == this) return;
  Low = other.Low;
  High = other.High;
  TransferType = other.TransferType;
  Curve = other.Curve;
  // The tables are copied as well, so the copy needs no rebuild.
  LevelTable = other.LevelTable;
  ValueTable = other.ValueTable;
}

bool TImageVisu::CurveFromText(std::string_view text) {
  const bool ok = Curve.FromText(text);
  // The rebuild runs even when the text was rejected, because FromText has already reset the
  // curve. The result reports only whether the text was accepted.
  if (TransferType == kTransferCurve) BuildTables(nullptr);
  return ok;
}

void TImageVisu::AddCurvePoint() {
  Curve.AddPoint();
  if (TransferType == kTransferCurve) BuildTables(nullptr);
}

void TImageVisu::RemoveCurvePoint() {
  Curve.RemovePoint();
  if (TransferType == kTransferCurve) BuildTables(nullptr);
}

void TImageVisu::MoveCurvePoint(int32_t k, double x, double y) {
  Curve.MovePoint(k, x, y);
  if (TransferType == kTransferCurve) BuildTables(nullptr);
}

float ThresholdHigh(float low, float high) {
  // eps scales with the bounds and is worked out in double before the result becomes a float. For
  // example, low = high = 1000 gives eps ≈ 0.0010005, so the result is about 1000.001.
  const double eps = 5e-7 * (std::abs(double(low)) + std::abs(double(high))) + 5e-7;
  if (double(high) < double(low) + eps) return float(double(low) + eps);
  return high;
}

}  // namespace orlu
