// The measured star: one fixed-size record, copied by value (lists hold arrays of it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlu {

// Background value of a star whose sky level is not known yet.
inline constexpr float kUnknownBackground = -998877.0f;
// Colour index meaning "none"; a value is present when it is below kBVPresentBelow.
inline constexpr float kNoBV = 99.0f;
inline constexpr float kBVPresentBelow = 90.0f;

struct TStarItem {
  int32_t X = 0, Y = 0;  // integer pixel the star was measured from (column, row)
  int32_t Id = 0;        // running number given by the list on append
  float FWHM = 0;        // pixels
  float SN = 0;          // signal-to-noise ratio of the flux
  float Background = kUnknownBackground;  // sky level per pixel
  float BV = kNoBV;
  float ErrPos = -1;  // astrometric residual of a reference star; -1 none
  float ErrMag = -1;  // photometric residual of a reference star; -1 none
  float Xc = 0, Yc = 0;  // sub-pixel centroid; pixel centres at integer coordinates
  float PSNR = 0;        // peak signal-to-noise ratio, dB
  float Roundness = 1;   // 0.1 … 1, 1 round
  double RA = 0, Dec = 0;  // degrees, valid when HasRADec
  double Flux = 0;         // background-subtracted aperture sum (ADU); the brightness key
  double ApertureSum = 0;  // raw aperture sum
  double Mag = 0;          // valid when HasMag
  char Name[32] = {};      // 8-bit text, zero-terminated, at most 31 characters
  bool RefAstrometric = false;  // column "A" of star files
  bool RefPhotometric = false;  // column "P"
  bool HasRADec = false;
  bool HasMag = false;
  bool Current = false;  // the current row of the star list window
  uint8_t Aperture = 0;  // aperture diameter, pixels
  uint8_t Gap = 0;       // between aperture and background annulus, pixels
  uint8_t BkgWidth = 0;  // width of the background annulus, pixels

  bool HasBV() const { return BV < kBVPresentBelow; }
  // Present only when the first byte is set and a terminating zero lies within the 32 bytes.
  bool HasName() const;
  std::string NameText() const;  // empty when no name is present
  // At most 31 characters; a code point of 256 or more becomes '?'; empty text clears.
  // The text is UTF-8; code points below 256 are stored as one byte each (Latin-1).
  void SetName(std::string_view utf8);
};

// A fresh record at (x, y): centroid on the pixel, the given background (kUnknownBackground
// for none) and ring sizes, everything else "none".
TStarItem InitStar(int32_t x, int32_t y, float background, uint8_t bkgWidth, uint8_t gap,
                   uint8_t aperture);

}  // namespace orlu
