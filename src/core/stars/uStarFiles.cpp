/*
 * Converts star lists to and from text: it writes the fixed-column star file, database lines and
 * tab-separated clipboard rows, and reads three kinds of text told apart by their first line.
 * ParseStarText dispatches to ParseStars, which produces TStarItem records, or to ParsePhotometry
 * and ParseDatabase, which produce TSkyEntry sky positions; any failure clears both result
 * vectors. ApplyStarText then either appends the parsed stars or clears the list and places each
 * sky entry through AddStarAtSky. AddStarAtSky projects the entry with the image's WCS and uses
 * the TSkyPlacement callbacks to find, measure and mark stars. Names are cut out of a line before
 * its numbers are read, and any value that a field cannot hold rejects the whole text.
 */
#include "stars/uStarFiles.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "base/EOrluError.h"
#include "base/WholeFiles.h"
#include "base/OrluMath.h"
#include "base/TextCoding.h"
#include "base/TextNumbers.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarList.h"
#include "stars/uStarTextPvt.h"
#include "wcs/LibAstro.h"

namespace orlu {

using starpvt::Fix;
using starpvt::ZeroPad;

namespace {

constexpr double kMaxFileFlux = 99999999.0;
// ParseNumbers' stand-in for a "-0" token.
constexpr double kSignedZero = -1e-18;

// A position is written only when it is flagged and inside RA 0…360 and Dec −90…90; otherwise the
// lines carry the none values 999 and 99.
bool SkyValid(const TStarItem& s) {
  return s.HasRADec && std::isfinite(s.RA) && std::isfinite(s.Dec) && s.RA >= 0 &&
         s.RA <= 360 && s.Dec >= -90 && s.Dec <= 90;
}

// A name as written into a line: control characters would break the line apart.
std::string LineName(const TStarItem& s) {
  std::string n = s.NameText();
  for (char& c : n)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return n;
}

// The flux as a real without exponent, integer part at least 8 digits ("%.8d" of old
// files, whose integer fluxes read the same way).
std::string FileFlux(double f) {
  // Zero, negative and NaN fluxes are written as 0, and large ones are capped at kMaxFileFlux. For
  // example, 1234.5 becomes "00001234.5": the dot is at index 4, so four zeros are inserted.
  if (!(f > 0)) f = 0;  // NaN too
  f = std::min(f, kMaxFileFlux);
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
  // Without a dot, find gives npos and min turns it into the length, so "1234" pads to "00001234".
  const size_t dot = std::min(s.find('.'), s.size());
  if (dot < 8) s.insert(0, 8 - dot, '0');
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lines

std::string StarFileLine(const TStarItem& s) {
  // Column order: X, Y, flux, RA, Dec, Mag, ErrPos, ErrMag, FWHM, Roundness, SN, the two reference
  // flags, rounded X and Y, aperture, gap, background width, PSNR, B−V, then the sexagesimal
  // position. StarFromNumbers reads the numbers back in this same order.
  const bool sky = SkyValid(s);
  const bool mag = s.HasMag && std::isfinite(s.Mag);
  std::string t;
  t += Fix(s.Xc, 2, 7) + " " + Fix(s.Yc, 2, 7) + " " + FileFlux(s.Flux) + " ";
  t += Fix(sky ? s.RA : 999.0, 6, 10) + " " + Fix(sky ? s.Dec : 99.0, 6, 10) + " ";
  t += Fix(mag ? s.Mag : 99.0, 3, 6) + " ";
  t += Fix(std::isfinite(s.ErrPos) ? s.ErrPos : -1.0, 2, 7) + " " +
       Fix(std::isfinite(s.ErrMag) ? s.ErrMag : -1.0, 2, 5) + " " + Fix(s.FWHM, 2, 5) + " " +
       Fix(s.Roundness, 2, 5) + " " + Fix(s.SN, 2, 7) + " " + (s.RefAstrometric ? "1" : "0") +
       " " + (s.RefPhotometric ? "1" : "0") + "   ";
  t += ZeroPad(Round(s.Xc), 5) + " " + ZeroPad(Round(s.Yc), 5) + " " + ZeroPad(s.Aperture, 2) +
       " " + ZeroPad(s.Gap, 2) + " " + ZeroPad(s.BkgWidth, 2) + "  " + ZeroPad(Round(s.PSNR), 3) +
       "  " + Fix(std::isfinite(s.BV) ? s.BV : kNoBV, 3, 6) + "   ";
  if (sky) t += RAToText(s.RA) + "  " + DecToText(s.Dec);
  if (s.HasName()) {
    if (!sky) t += std::string(26, ' ');
    t += "   \"" + LineName(s) + "\"";
  }
  return t;
}

std::string StarFileText(const TStarList& list) {
  // Two header lines come first; ParseStars begins reading at the third line.
  std::string t = std::string(kStarFileTitle) + "\n" + kStarFileColumns + "\n";
  for (const TStarItem& s : list.Items()) t += StarFileLine(s) + "\n";
  return t;
}

std::string StarToDatabaseLine(const TStarItem& s) {
  // Stars without a valid sky position give an empty line, which AppendToDatabase skips. A
  // magnitude is added only for photometric references.
  if (!SkyValid(s)) return {};
  std::string t = RAToText(s.RA) + "  " + DecToText(s.Dec);
  if (s.HasMag && s.RefPhotometric && std::isfinite(s.Mag)) t += "  " + Fix(s.Mag, 3, 5, false);
  if (s.HasName()) t += "   \"" + LineName(s) + "\"";
  return t;
}

std::string StarToClipboardLine(const TStarItem& s, char decimalSeparator) {
  const bool sky = SkyValid(s);
  const bool mag = s.HasMag && std::isfinite(s.Mag);
  // The clipboard flux is truncated to an integer in a 9-wide field, and NaN becomes 0. Dec's none
  // value here is 999, and ErrPos, ErrMag and B−V get no replacement values.
  const double flux = std::isnan(s.Flux) ? 0.0 : Clamp(s.Flux, 0.0, kMaxFileFlux);
  std::string t;
  t += Fix(s.Xc, 2, 7) + "\t" + Fix(s.Yc, 2, 7) + "\t" +
       starpvt::Pad(std::to_string(Trunc(flux)), 9, false) + "\t";
  t += Fix(sky ? s.RA : 999.0, 6, 10) + "\t" + Fix(sky ? s.Dec : 999.0, 6, 10) + "\t" +
       Fix(mag ? s.Mag : 99.0, 3, 6) + "\t";
  t += Fix(s.SN, 2, 7) + "\t" + Fix(s.FWHM, 2, 5) + "\t" + Fix(s.Roundness, 2, 5) + "\t" +
       Fix(s.ErrPos, 2, 7) + "\t" + Fix(s.ErrMag, 2, 5) + "\t" + Fix(s.BV, 3, 6) + "\t";
  // The separator is swapped before the name is appended, so dots inside names stay.
  if (decimalSeparator != '.') std::replace(t.begin(), t.end(), '.', decimalSeparator);
  return t + "\"" + LineName(s) + "\"";
}

std::string StarsToClipboardText(const TStarList& list, const std::vector<int32_t>& rows,
                                 char decimalSeparator) {
  std::string t;
  bool first = true;
  // Rows the list does not hold are skipped. CR LF goes only between rows, with none after the
  // last.
  for (const int32_t r : rows) {
    const TStarItem* s = list.Item(r);
    if (!s) continue;
    if (!first) t += "\r\n";
    first = false;
    t += StarToClipboardLine(*s, decimalSeparator);
  }
  return t;
}

TLineRange AppendToDatabase(std::vector<std::string>& lines, const TStarList& list) {
  std::vector<std::string> add;
  for (const TStarItem& s : list.Items()) {
    std::string l = StarToDatabaseLine(s);
    if (!l.empty()) add.push_back(std::move(l));
  }
  // With nothing to add, lines stay unchanged and the range is empty at their end.
  if (add.empty()) return {lines.size(), 0};
  // A blank line separates the new block from a non-blank last line. The returned range starts
  // after that blank line and counts only the added lines.
  if (!lines.empty() && !TrimView(lines.back()).empty()) lines.emplace_back();
  TLineRange r{lines.size(), add.size()};
  lines.insert(lines.end(), std::make_move_iterator(add.begin()),
               std::make_move_iterator(add.end()));
  return r;
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// Checks only the byte structure: a lead byte of 1 to 4 bytes, and each continuation byte of the
// form 10xxxxxx.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Files of older versions hold names in 8-bit text; ours are UTF-8.
void StoreName(TStarItem& s, std::string_view text) {
  if (IsValidUtf8(text)) {
    s.SetName(text);
    return;
  }
  // Text that is not well-formed UTF-8 is taken as Latin-1 and converted.
  s.SetName(Latin1ToUtf8(text));
}

// Cuts the quoted name out of line: from the first double quote at or after index from to
// the last one (a name may hold quotes itself; it always ends the line).
bool CutName(std::string& line, size_t from, std::string& name) {
  // The first quote is searched from the start of the line, so a quote before from makes the cut
  // fail. A single quote is not a name. The quotes and the name are erased so that the digits of a
  // name are not read as numbers.
  const size_t a = line.find('"');
  if (a == std::string::npos || a < from) return false;
  const size_t b = line.rfind('"');
  if (b == a) return false;
  name = line.substr(a + 1, b - a - 1);
  line.erase(a, b - a + 1);
  return true;
}

std::string BadLine(std::string_view message, std::string_view line) {
  // A hostile line can be megabytes long; the message shows its start.
  constexpr size_t kShown = 120;
  // "..." marks a line that was cut.
  std::string t = std::string(message) + "\r" + std::string(line.substr(0, kShown));
  if (line.size() > kShown) t += "...";
  return t;
}

// Fields stored as float must fit without turning infinite.
bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); }

bool ToByte(double v, uint8_t& out) {
  int32_t r = 0;
  // Aperture, gap and background width are bytes: 255 passes, while 256 or −1 rejects the line.
  if (!TryRound(v, r) || r < 0 || r > 255) return false;
  out = uint8_t(r);
  return true;
}

// One star-file line with count numbers n (already checked to be an accepted count) into s;
// false when a value lies outside what its field can hold.
bool StarFromNumbers(const double* n, int32_t count, TStarItem& s) {
  int32_t x = 0, y = 0;
  uint8_t ape = 0, gap = 0, bkg = 0;
  if (!TryRound(n[13], x) || !TryRound(n[14], y) || !ToByte(n[15], ape) ||
      !ToByte(n[16], gap) || !ToByte(n[17], bkg))
    return false;
  // The float fields, by index: X, Y, ErrPos, ErrMag, FWHM, Roundness and SN.
  for (const int k : {0, 1, 6, 7, 8, 9, 10})
    if (!FitsFloat(n[k])) return false;
  // With 24 or more numbers, the last six are the sexagesimal position and not fields. So 26
  // numbers give base 20 (with PSNR and B−V), and 24 give base 18 (with neither).
  const int32_t base = count >= 24 ? count - 6 : count;
  for (int k = 18; k < base; ++k)
    if (!FitsFloat(n[k])) return false;
  // InitStar builds the star from the rounded pixel and the ring sizes; the parsed centre, flux
  // and other fields then overwrite it.
  s = InitStar(x, y, 0, bkg, gap, ape);
  s.Xc = float(n[0]);
  s.Yc = float(n[1]);
  s.Flux = n[2];
  // Both coordinates present, or both the "none" values 999 and 99; a half or a value
  // beyond the sky is refused rather than wrapped.
  const bool raIn = n[3] >= 0 && n[3] <= 360;
  const bool decIn = n[4] >= -90 && n[4] <= 90;
  if (raIn && decIn) {
    s.RA = n[3];
    // A "-0" declination token comes back as −0.0 rather than 0.
    s.Dec = n[4] == kSignedZero ? -0.0 : n[4];
    s.HasRADec = true;
  } else if (!(n[3] > 360 && n[4] > 90)) {
    return false;
  }
  // A magnitude of 99 or more, the none value written, leaves HasMag false.
  if (n[5] < 99) {
    s.Mag = n[5];
    s.HasMag = true;
  }
  // A flag is set only when its number rounds to 1; 0, 2 or anything else clears it.
  s.RefAstrometric = Round(n[11]) == 1;
  s.RefPhotometric = Round(n[12]) == 1;
  s.FWHM = float(n[8]);
  s.Roundness = float(n[9]);
  s.SN = float(n[10]);
  s.ErrPos = float(n[6]);
  s.ErrMag = float(n[7]);
  // With 18 numbers, PSNR and B−V keep what InitStar gave them.
  if (base >= 19) s.PSNR = float(n[18]);
  if (base >= 20) s.BV = float(n[19]);
  return true;
}

// RA h m s and Dec d m s (d may be a signed zero) in degrees; false for values outside
// the sky or fields out of their range.
bool SkyFromNumbers(const double* in, double& ra, double& dec) {
  // Order of the inputs: hours, minutes, seconds, degrees, arcminutes, arcseconds.
  double n[6];
  for (int k = 0; k < 6; ++k) {
    if (!std::isfinite(in[k])) return false;
    // Only the degrees carry a sign; a "-0" elsewhere is a plain zero.
    n[k] = k != 3 && in[k] == kSignedZero ? 0.0 : in[k];
  }
  auto field = [](double v) { return v >= 0 && v <= 60; };
  if (n[0] < 0 || n[0] > 24 || !field(n[1]) || !field(n[2]) || std::fabs(n[3]) > 90 ||
      !field(n[4]) || !field(n[5]))
    return false;
  // Example: 12 30 0 gives RA 187.5, and −0 30 0 gives Dec −0.5, because the sign is taken from
  // the degrees token, "-0" included.
  ra = (n[0] + n[1] / 60.0 + n[2] / 3600.0) * 15.0;
  const double d = (n[3] == kSignedZero ? 0.0 : std::fabs(n[3])) + n[4] / 60.0 + n[5] / 3600.0;
  dec = n[3] < 0 ? -d : d;
  // Fields of 60 and 24 hours pass their own checks, so the sum can exceed the sky; this final
  // test refuses such values, for example 24 0 1, which is 360.0042°.
  return ra <= 360.0 && std::fabs(dec) <= 90.0;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// A failed result keeps its Kind but holds no records.
TStarText Fail(TStarText r, std::string message) {
  r.Ok = false;
  r.Error = std::move(message);
  r.Stars.clear();
  r.Entries.clear();
  return r;
}

TStarText ParseStars(const std::vector<std::string_view>& lines, TStarText r) {
  // The first two text lines are the title and the column headers.
  for (size_t i = 2; i < lines.size(); ++i) {
    if (TrimView(lines[i]).empty()) continue;
    std::string line(lines[i]);
    std::string name;
    // With from = 10, a quote within the first ten characters is not taken as a name.
    const bool named = CutName(line, 10, name);
    // One more than the longest accepted line: a longer line is not a star line.
    double n[27];
    const int32_t count = ParseNumbers(line, n, kSignedZeros);
    if (count == 0) continue;
    // Lines without numbers are skipped, and any other unlisted count fails the whole file. 18 is
    // the shortest record, 19 and 20 add PSNR and B−V, and 24 to 26 add the six sexagesimal
    // numbers.
    if (count != 18 && count != 19 && count != 20 && count != 24 && count != 25 && count != 26)
      return Fail(std::move(r), kIncompatibleFileFormat);
    // Only the declination keeps the sign of a zero.
    for (int32_t k = 0; k < count; ++k)
      if (k != 4 && n[k] == kSignedZero) n[k] = 0;
    TStarItem s;
    if (!StarFromNumbers(n, count, s)) return Fail(std::move(r), kIncompatibleFileFormat);
    if (named) StoreName(s, name);
    // The cap is checked before adding, so one record beyond kMaxStarFileRecords fails the file.
    if (r.Stars.size() >= kMaxStarFileRecords) return Fail(std::move(r), kIncompatibleFileFormat);
    r.Stars.push_back(s);
  }
  r.Ok = true;
  return r;
}

TStarText ParsePhotometry(const std::vector<std::string_view>& lines, TStarText r) {
  // A photometry line is a target position (6 numbers) followed by up to 19 groups of 7, each a
  // position and a magnitude. For example, 13 numbers give the target and one comparison, while 12
  // fail.
  constexpr int32_t kMaxNumbers = 6 + 7 * 19;
  for (size_t i = 1; i < lines.size(); ++i) {
    double n[kMaxNumbers + 1];
    const int32_t count = ParseNumbers(lines[i], n, kSignedZeros);
    if (count < 6) continue;
    if (count > kMaxNumbers || (count - 6) % 7 != 0)
      return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
    TSkyEntry target;
    if (!SkyFromNumbers(n, target.RA, target.Dec))
      return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
    // The target goes in first, with no magnitude set here.
    r.Entries.push_back(target);
    for (int32_t k = 6; k < count; k += 7) {
      TSkyEntry e;
      if (!SkyFromNumbers(n + k, e.RA, e.Dec) || !std::isfinite(n[k + 6]))
        return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
      e.Mag = n[k + 6];
      r.Entries.push_back(e);
    }
    // The cap is checked once per line, after all of that line's entries have been added.
    if (r.Entries.size() > kMaxStarFileRecords)
      return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
  }
  r.Ok = true;
  return r;
}

TStarText ParseDatabase(const std::vector<std::string_view>& lines, TStarText r) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view trimmed = TrimView(lines[i]);
    // Blank lines and lines starting with ';' are skipped.
    if (trimmed.empty() || trimmed.front() == ';') continue;
    std::string line(lines[i]);
    std::string name;
    CutName(line, 0, name);
    double n[7];
    const int32_t count = ParseNumbers(line, n, kSignedZeros);
    if (count == 0) continue;
    TSkyEntry e;
    if (count < 6 || !SkyFromNumbers(n, e.RA, e.Dec))
      return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
    // Without a seventh number the magnitude is −1, which AddStarAtSky treats as none because only
    // Mag > 0 counts. A "-0" magnitude becomes 0.
    e.Mag = count >= 7 ? (n[6] == kSignedZero ? 0.0 : n[6]) : -1.0;
    e.Name = Trim(name);
    if (r.Entries.size() >= kMaxStarFileRecords)
      return Fail(std::move(r), BadLine(kIncompatiblePhotometryFormat, lines[i]));
    r.Entries.push_back(std::move(e));
  }
  r.Ok = true;
  return r;
}

}  // namespace

TStarText ParseStarText(const std::vector<std::string_view>& lines) {
  TStarText r;
  if (lines.empty()) return Fail(std::move(r), kIncompatibleFileFormat);
  // The title is matched case-insensitively and must contain "quorvane". "quorvane photometry" is
  // tested before "stars database", and anything else is read as a star file.
  const std::string first = Lower(lines[0]);
  if (first.find("quorvane") == std::string::npos) return Fail(std::move(r), kIncompatibleFileFormat);
  if (first.find("quorvane photometry") != std::string::npos) {
    r.Kind = TStarTextKind::Photometry;
    return ParsePhotometry(lines, std::move(r));
  }
  if (first.find("stars database") != std::string::npos) {
    r.Kind = TStarTextKind::Database;
    return ParseDatabase(lines, std::move(r));
  }
  r.Kind = TStarTextKind::StarFile;
  return ParseStars(lines, std::move(r));
}

TStarText ParseStarText(std::string_view text) { return ParseStarText(SplitTextLines(text)); }

TStarText ReadStarFile(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadSmallFile(path, kMaxStarFileBytes);
  // A file that cannot be read or is larger than kMaxStarFileBytes reports the same format error
  // as bad content.
  if (!text) return Fail(TStarText{}, kIncompatibleFileFormat);
  return ParseStarText(*text);
}

void WriteStarFile(const std::filesystem::path& path, const TStarList& list) {
  const std::string text = StarFileText(list);
  if (!SaveThroughTemp(path, text)) throw EOrluError(kCannotWriteFile);
}

// ---------------------------------------------------------------------------------------
// Placing by sky position

bool AddStarAtSky(const TAImage& image, const TStarOptions& options, const TSkyPlacement& place,
                  TStarList& list, const TSkyEntry& entry) {
  // Each TSkyPlacement callback may be absent; an absent one is simply not called.
  if (!image.HasWcs) return false;
  double x = 0, y = 0;
  if (!image.Wcs.SkyToPixelDeg(entry.RA, entry.Dec, x, y)) return false;
  if (!(x >= 0 && x < image.Width() && y >= 0 && y < image.Height())) return false;
  std::optional<std::pair<int32_t, int32_t>> found;
  // The search radius is the image width divided by 800, for example 2 for an image 1600 pixels
  // wide.
  if (place.FindMeasuredStar) found = place.FindMeasuredStar(x, y, image.Width() / 800);
  // When no star is found, MissingKind 1 still creates a star at the rounded position. MissingKind
  // 0 clears nearby annotations and adds a marker whose colour tells whether the entry has a
  // magnitude; any other value only clears annotations.
  if (!found && options.MissingKind != 1) {
    if (place.RemoveAnnotationsNear) place.RemoveAnnotationsNear(x, y, 1);
    if (options.MissingKind == 0 && place.AddMarker)
      place.AddMarker(x, y, kMarkerSize, entry.Mag > 0 ? kMarkerWithMagColour : kMarkerColour);
    return false;
  }
  // Inside the image, so the rounded pixel fits.
  const auto px = found ? found->first : Round(x);
  const auto py = found ? found->second : Round(y);
  // Ring sizes from the options are clamped into a byte.
  auto ring = [](int32_t v) { return uint8_t(Clamp(v, 0, 255)); };
  TStarItem s = InitStar(px, py, kUnknownBackground, ring(options.R_BKG), ring(options.R_GAP),
                         ring(options.D_APE));
  if (place.Measure) place.Measure(s);
  s.SetName(entry.Name);
  // Only a positive magnitude makes the new star a photometric reference.
  if (entry.Mag > 0) {
    s.Mag = entry.Mag;
    s.RefPhotometric = true;
    s.HasMag = true;
  }
  const bool added = list.Add(s);
  // Annotations near the position are removed whether or not the list accepted the star.
  if (place.RemoveAnnotationsNear) place.RemoveAnnotationsNear(x, y, 1);
  return added;
}

bool ApplyStarText(const TStarText& text, const TAImage& image, const TStarOptions& options,
                   const TSkyPlacement& place, TStarList& list, std::string& error) {
  error.clear();
  if (!text.Ok) {
    error = text.Error;
    return false;
  }
  if (text.Kind == TStarTextKind::StarFile) {
    // A star file that would push the list past kMaxStars is refused whole, and the list is left
    // unchanged.
    if (size_t(list.ItemCount()) + text.Stars.size() > size_t(TStarList::kMaxStars)) {
      error = kIncompatibleFileFormat;
      return false;
    }
    for (const TStarItem& s : text.Stars) list.Add(s);
    return true;
  }
  // Sky-entry texts replace the list. Each entry is placed on its own and failures are skipped, so
  // the result is true even when no star was placed.
  list.Clear();
  for (const TSkyEntry& e : text.Entries) AddStarAtSky(image, options, place, list, e);
  return true;
}

}  // namespace orlu
