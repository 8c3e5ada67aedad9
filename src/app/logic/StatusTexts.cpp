/*
 * Builds the window caption and the status texts for image, pixel, sky and star. It also picks a
 * toolbar icon size, adds missing menu accelerators and decides whether a new status message may
 * replace a held one. The caption and the image status both take their zoom percentage from
 * CaptionPercent, so the two agree. Number formatting is left to FormatFixed, FormatValue and
 * FormatG; the local helpers only pad to the widths of printf-style formats.
 */
#include "logic/StatusTexts.h"

#include <cstdio>
#include <numbers>

#include "logic/ZoomMath.h"
#include "astrometry/WcsQuantities.h"
#include "wcs/LibAstro.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "stars/uStarItem.h"

namespace orlu {

namespace {

// "%-4s": left-aligned in at least n characters.
std::string PadRight(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

std::string PadInt(int32_t v, size_t n) { return PadRight(std::to_string(v), n); }

// "%n.df": right-aligned in at least n characters.
std::string PadLeft(std::string s, size_t n) {
  if (s.size() < n) s.insert(0, n - s.size(), ' ');
  return s;
}

}  // namespace

int32_t CaptionPercent(int32_t zoomCode) {
  const int32_t p = ZoomPercentShown(zoomCode);
  // A non-zero zoom code that ZoomPercentShown still reports as 100 shows as 99, so only code 0
  // reads as 100 %.
  return p == 100 && zoomCode != 0 ? 99 : p;
}

std::string CaptionText(const std::string& title, int32_t zoomCode) {
  if (zoomCode == 0) return title;
  return title + "  [" + std::to_string(CaptionPercent(zoomCode)) + "%]";
}

std::string ImageStatusText(const TAstroDocument& doc, int32_t zoomCode) {
  std::string s = std::to_string(doc.Width()) + " x " + std::to_string(doc.Height()) +
                  "    RAM = " + std::to_string(doc.MemoryMB()) + " Mb";
  const TAImage& image = doc.Image();
  if (doc.HasWcs()) {
    // The factor turns the field of view from radians into arcminutes.
    const double toArcmin = 180.0 / std::numbers::pi * 60.0;
    const double fx = FieldOfViewX(image) * toArcmin;
    const double fy = FieldOfViewY(image) * toArcmin;
    s += "    " + Tr("Field");
    // Beyond 600' on either axis both sides switch to degrees: 720' x 300' prints as 12.0 x 5.0
    // degrees.
    if (fx > 600 || fy > 600)
      s += " = " + FormatFixed(fx / 60, 1) + "\xC2\xB0 x " + FormatFixed(fy / 60, 1) + "\xC2\xB0";
    else
      s += " = " + FormatFixed(fx, 1) + "' x " + FormatFixed(fy, 1) + "'";
  }
  if (zoomCode != 0) s += "    " + Tr("Zoom") + " = " + std::to_string(CaptionPercent(zoomCode)) + "%";
  return s;
}

std::string PixelInfoText(const TAImage& image, int32_t x, int32_t y) {
  // Outside the image the pixel readout is empty, and so is the sky readout.
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return {};
  std::string s = "X = " + PadInt(x, 4) + "  Y = " + PadInt(y, 4) + "  " + Tr("Value") + " = " +
                  PadRight(FormatValue(image.Luminance(x, y)), 4);
  if (image.IsColour()) {
    float r = 0, g = 0, b = 0;
    image.GetRGB(x, y, r, g, b);
    s += "  [R = " + PadRight(FormatValue(r), 3) + "  G = " + PadRight(FormatValue(g), 3) +
         "  B = " + PadRight(FormatValue(b), 3) + "]";
  }
  return s;
}

std::string SkyInfoText(const TAImage& image, int32_t x, int32_t y, const TMiscOptions& options) {
  if (!image.HasWcs || x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return {};
  double ra = 0, dec = 0;
  // The integer pixel is converted as it is, with no half-pixel offset added here.
  image.Wcs.PixelToSkyDeg(x, y, ra, dec);
  // CoordinatesToText takes Dec before RA.
  const std::string coords = CoordinatesToText(dec, ra, options);
  // An empty coordinate text suppresses the whole line, label included.
  if (coords.empty()) return {};
  return std::string("RA DEC") + (image.Wcs.HasSipTerms() ? " SIP" : "") + " = " + coords;
}

std::string StarReadoutText(const TStarItem& star) {
  std::string s;
  // Mag and B-V appear only when the star has them; the trailing blanks keep the fields apart.
  if (star.HasMag) s += "Mag = " + PadRight(FormatFixed(star.Mag, 3), 5) + "   ";
  if (star.HasBV()) s += "B-V = " + PadRight(FormatFixed(star.BV, 3), 5) + "   ";
  s += "ADU = " + FormatG(star.Flux, 9) + "   FWHM = " + PadLeft(FormatFixed(star.FWHM, 1), 3) +
       "  " + PadLeft(FormatFixed(star.Roundness, 2), 3) + "        ";
  return s;
}

std::string StarPositionText(const TStarItem& star, const TMiscOptions& options) {
  if (star.HasRADec) {
    std::string s = Tr("Star") + ":  " + CoordinatesToText(star.Dec, star.RA, options);
    const std::string name = star.NameText();
    // The name is added only while the line stays under 50 characters: a 40-character position
    // line takes a name of at most 7.
    if (!name.empty() && s.size() + 2 + name.size() < 50) s += "  " + name;
    return s;
  }
  return Tr("Star") + "  cx,cy = " + PadLeft(FormatFixed(star.Xc, 2), 4) + " , " +
         PadLeft(FormatFixed(star.Yc, 2), 4);
}

int32_t ToolbarIconSize(int32_t mode, double dpi, int32_t screenW, int32_t screenH) {
  // Modes 1 to 4 fix the size. Any other mode chooses by dpi and then by a screen larger than 1900
  // x 900: dpi 96 on 1920 x 1080 gives 24.
  switch (mode) {
    case 1: return 20;
    case 2: return 24;
    case 3: return 28;
    case 4: return 36;
    default: break;
  }
  if (dpi > 170) return 36;
  if (dpi > 140) return 28;
  if (dpi > 110 || (screenW > 1900 && screenH > 900)) return 24;
  return 20;
}

std::vector<std::string> AutoAccelerators(const std::vector<std::string>& captions) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const auto markable = [](char c) { return static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127; };
  // Indexed by lowercased ASCII, so 'F' and 'f' count as one key. Spaces and control characters
  // are never markable.
  bool used[128] = {};
  // Accelerators given by hand are taken first.
  for (const std::string& c : captions)
    for (size_t i = 0; i + 1 < c.size(); ++i)
      if (c[i] == '&') {
        // "&&" is a literal ampersand and marks nothing; ++i skips the character after every '&'.
        if (c[i + 1] != '&' && markable(c[i + 1])) used[size_t(lower(c[i + 1]))] = true;
        ++i;
      }
  std::vector<std::string> out = captions;
  for (std::string& c : out) {
    // Captions holding any '&' (even only "&&") and one-character captions stay as they are. The
    // rest get '&' before their first free character: "File" with 'f' taken becomes "F&ile". A
    // caption with no free character stays unmarked.
    if (c.size() < 2 || c.find('&') != std::string::npos) continue;
    for (size_t i = 0; i < c.size(); ++i) {
      if (!markable(c[i]) || used[size_t(lower(c[i]))]) continue;
      used[size_t(lower(c[i]))] = true;
      c.insert(i, 1, '&');
      break;
    }
  }
  return out;
}

bool TStatusHold::Accept(int64_t nowMs, int32_t holdMs, bool sticky) {
  // A held message blocks others until HoldMs_ has passed; a sticky one replaces it at once. With
  // a sticky message at 1000 holding 3000 ms, a plain one at 2500 is refused, and one at 4000 is
  // accepted and ends the hold.
  if (ShownAt_ != 0) {
    if (nowMs - ShownAt_ < HoldMs_ && !sticky) return false;
    ShownAt_ = 0;
  }
  // A plain message starts no hold; it only leaves its holdMs in HoldMs_.
  HoldMs_ = holdMs;
  // 0 means "none held": a clock that reads 0 still records a hold.
  if (sticky) ShownAt_ = nowMs != 0 ? nowMs : 1;
  return true;
}

}  // namespace orlu
