// Per-image visualization state: view range, transfer function, user curve and palette,
// with the two 4096-entry lookup tables that turn a data value into a display level. The
// operations on an image that set and store it are in visual/Visualization.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "visu/ImaPalette.h"

namespace orlu {

class TAImage;
class TBWImage;

// Transfer function codes (TransferType). -1..-20 are circular arcs of strength d = -code,
// 1..20 power curves of strength d = code.
enum : int32_t {
  kTransferLinear = 0,
  kTransferLogarithmic = -15,
  kTransferExponential = 15,
  kTransferEqualized = 1000,
  kTransferGaussEqualized = 1001,
  kTransferCurve = 1002,
  kTransferEqualized50 = 1003,
  kTransferGaussEqualized50 = 1004,
};

// User transfer curve: up to 4 points, coordinates as fractions 0..1 (multiples of 1/999).
// Unused points have X = -1 and Y = 0. The default is the one point (300/999, 649/999).
struct TTransferCurve {
  int32_t Count = 1;
  std::array<float, 4> X{300.0f / 999.0f, -1.0f, -1.0f, -1.0f};
  std::array<float, 4> Y{649.0f / 999.0f, 0.0f, 0.0f, 0.0f};

  bool operator==(const TTransferCurve&) const = default;

  void Reset() { *this = TTransferCurve(); }
  // Every coordinate to the nearest multiple of 1/999.
  void Quantize();
  // 24 digits: per point "%.3d%.3d" of Round(999·X), Round(999·Y); unused points "000000".
  std::string ToText() const;
  // Resets to the default, then reads a text of ToText's form. A text that is not exactly
  // 24 digits leaves the default and gives false.
  bool FromText(std::string_view text);
  // Curve editing; each quantizes afterwards. AddPoint does nothing at 4 points; the new
  // point, unless it already has positive coordinates, is the midpoint of the last point and
  // (1, 1). RemovePoint lowers Count while it is above 1. MovePoint (k 0..3) sets point k
  // with both coordinates limited to 0.001..0.999 and keeps the X order of the others.
  void AddPoint();
  void RemovePoint();
  void MovePoint(int32_t k, double x, double y);
};

// The circular-arc transfer of strength d (codes -1..-20): maps a fraction 0..1 to 0..1.
struct TTransferArc {
  explicit TTransferArc(int32_t d);
  double Map(double t) const;

 private:
  double CosA1, CosA2, SinA1, SinA2;
};

class TImageVisu {
 public:
  static constexpr int kTableSize = 4096;
  // The curve builder may write index 4096, so the tables carry 16 spare entries.
  static constexpr int kTableAlloc = kTableSize + 16;

  // Linear over 0..255, gray palette.
  TImageVisu();

  float Low = 0.0f;          // data value shown at level 0; Low <= High
  float High = 255.0f;       // data value shown at level 255
  int32_t TransferType = 0;  // transfer function code (see the enumeration above)
  TTransferCurve Curve;      // used when TransferType = 1002
  TAPalette Palette;         // copied by its own operation, not by CopyFrom
  std::array<uint8_t, kTableAlloc> LevelTable{};  // display level of table index 0..4095
  std::array<float, kTableAlloc> ValueTable{};    // the same before rounding, 0..255

  // Rebuilds both tables from TransferType, the range and Curve. The equalizations sample
  // plane (the main plane) over [Low, High]; without a plane, or with nothing in range,
  // their entries 1..4094 stay as they were.
  void BuildTables(const TBWImage* plane);
  // Linear transfer over [min(low, high), high] with its tables.
  void SetLinear(float low, float high);
  // Copies the range, the transfer type, both tables and the curve (not the palette).
  void CopyFrom(const TImageVisu& other);

  // Curve text and edits (TTransferCurve); the edits rebuild the tables of a curve view.
  std::string CurveToText() const { return Curve.ToText(); }
  bool CurveFromText(std::string_view text);
  void AddCurvePoint();
  void RemoveCurvePoint();
  void MoveCurvePoint(int32_t k, double x, double y);

  // Strength d of a power or arc code: |code| mod 32 limited to 20; 0 above 1004 (linear).
  static int32_t Strength(int32_t code);
  // "Lin", "Log", "Exp", "Equ", "Gau" or "Crv".
  static const char* ShortCode(int32_t code);
  // 0, -20..20 or 1000..1004.
  static bool IsValidType(int32_t code);
  // Level 0..255 of the 1024-entry Gaussian table for a uniform fraction index 0..1023.
  static uint8_t GaussLevel(int32_t k);

 private:
  void BuildEqualizedTables(const TBWImage* plane);
  void BuildCurveTables();
};

// The high bound the renderer uses: at least low + 5e-7·(|low| + |high|) + 5e-7, so a range
// with High = Low thresholds instead of dividing by zero.
float ThresholdHigh(float low, float high);

}  // namespace orlu
