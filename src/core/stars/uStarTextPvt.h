// Locale-free printf-style pieces shared by the star list and star file texts.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "base/TextNumbers.h"

namespace orlu::starpvt {

// Pads to width: on the right when left (printf "-" flag), else on the left.
inline std::string Pad(std::string s, int width, bool left) {
  if (static_cast<int>(s.size()) >= width) return s;
  const std::string fill(size_t(width) - s.size(), ' ');
  return left ? s + fill : fill + s;
}

// printf "%{-}{width}.{decimals}f" in the C locale; a non-finite value prints as 0 so that
// a line never holds a word where a number belongs.
inline std::string Fix(double v, int decimals, int width = 0, bool left = true) {
  if (!std::isfinite(v)) v = 0;
  return Pad(FormatFixed(v, decimals), width, left);
}

// printf "%.{digits}d": at least digits digits, zero-padded after the sign.
inline std::string ZeroPad(int64_t v, int digits) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < digits) s.insert(0, size_t(digits) - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace orlu::starpvt
