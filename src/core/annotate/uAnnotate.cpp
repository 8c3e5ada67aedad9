// Annotations: line form, macros, geometry, selection rules and drawing.
#include "annotate/uAnnotate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <system_error>
#include <utility>

#include "wcs/ImaWCS.h"
#include "wcs/LibAstro.h"
#include "base/OrluMath.h"
#include "base/TextCoding.h"
#include "base/WholeFiles.h"
#include "header/ImaHeader.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

namespace {

constexpr const char* kKindNames[kAnnotationKinds] = {
    "Ellipse",    "Circle",     "Arrow",      "Ruler",      "Text box",   "Logo",
    "Rectangle",  "Square",     "Corners",    "Cross",      "Cross - V",  "Cross - H",
    "Cross - NE", "Cross - SE", "Cross - SW", "Cross - NW", "Point",      "None"};
constexpr const char* kPositionNames[6] = {"Top", "Down", "Left", "Right", "Center", "None"};

std::atomic<int32_t> gSelectionCounter{0};
std::atomic<bool> gShown{true};
std::atomic<bool> gMarkedHidden{false};

// Keeps every stored corner within ±kAnnMaxCoordinate; callers widen to int64 first, so sums such
// as X1 + dx cannot overflow before the clamp.
int32_t ClampCoord(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, -kAnnMaxCoordinate, kAnnMaxCoordinate));
}

// Rounds first, then clamps, so 2.6 with bounds 0..2 gives 2 and -0.4 with the same bounds gives
// 0.
int32_t RoundClamp(double v, int32_t lo, int32_t hi) { return std::clamp(Round(v), lo, hi); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Characters allowed in a header keyword after '%': uppercase letters, digits, '-' and '_'. A
// lowercase letter or any other character ends the keyword.
bool IsKeywordChar(char c) {
  return (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
}

// ---------------------------------------------------------------------------------------
// UTF-8

// Decodes one code point at text[i]; -1 for an invalid sequence (one byte consumed).
int32_t DecodeUtf8(std::string_view text, size_t& i) {
  // Bytes are read as unsigned so that the lead-byte tests below work where char is signed.
  const auto b = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  int32_t cp = 0, min = 0;
  // The lead byte sets the sequence length, its payload bits and the smallest code point that
  // length may carry. That minimum rejects overlong forms such as C0 80 for NUL.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + size_t(len) > text.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    // Each following byte must be a 10xxxxxx continuation byte.
    if ((b(i + size_t(k)) & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b(i + size_t(k)) & 0x3F);
  }
  // Overlong values, values beyond U+10FFFF and UTF-16 surrogate values are rejected. Only the
  // lead byte is consumed, so the bytes after it are scanned again.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += size_t(len);
  return cp;
}

// Writes exactly `digits` uppercase hex digits, most significant first, and drops any higher bits
// of v: v=0x1F5 with 2 digits gives "F5".
void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Value of n hex digits at text[i]; -1 when cut or invalid.
int32_t HexAt(std::string_view text, size_t i, int n) {
  // All n digits must be present, so a "%u12" at the end of the text yields -1.
  if (i + size_t(n) > text.size()) return -1;
  int32_t v = 0;
  for (int k = 0; k < n; ++k) {
    const int h = HexValue(text[i + size_t(k)]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Builds the ASCII line form of text. Printable ASCII other than '%' passes through, code points
// below 256 become "%XX", other BMP code points "%uXXXX", and higher ones a UTF-16 surrogate pair.
// For example 'é' becomes "%E9", '€' "%u20AC", U+1F600 "%uD83D%uDE00", and '%' itself "%25". With
// name set, '[', ']', '#' and '>' are escaped as well, because ToLine uses them as delimiters
// around names.
std::string Escape(std::string_view text, bool name) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int32_t cp = DecodeUtf8(text, i);
    // Each byte that DecodeUtf8 rejects is written as one '?'.
    if (cp < 0) cp = '?';
    const bool delimiter = name && (cp == '[' || cp == ']' || cp == '#' || cp == '>');
    if (cp >= 32 && cp <= 126 && cp != '%' && !delimiter) {
      out += char(cp);
    } else if (cp >= 0x10000) {
      const uint32_t v = uint32_t(cp) - 0x10000;
      out += "%u";
      AppendHex(out, 0xD800 + (v >> 10), 4);
      out += "%u";
      AppendHex(out, 0xDC00 + (v & 0x3FF), 4);
    } else if (cp >= 256) {
      out += "%u";
      AppendHex(out, uint32_t(cp), 4);
    } else {
      out += '%';
      AppendHex(out, uint32_t(cp), 2);
    }
  }
  return out;
}

// snprintf truncates into the 32-byte buffer, and the format must take exactly one long long.
std::string FormatInt(const char* format, int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(v));
  return buf;
}

// ---------------------------------------------------------------------------------------
// Dates

struct TDateParts {
  // Filled by DecodeJD, where Month is 1..12 and DayOfWeek is 0..6. Both are used directly as
  // indices into the name tables below.
  int32_t Year = 0, Month = 0, Day = 0, DayOfWeek = 0;  // DayOfWeek 0 = Sunday
  int32_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Division that rounds toward negative infinity: FloorDiv(-1, 86400000) is -1 where plain / gives
// 0, so instants before the serial origin fall on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool DecodeJD(double jd, TDateParts& d) {
  if (!std::isfinite(jd)) return false;
  // Day serial from 1899-12-30 00:00, in milliseconds, rounded once so that carries reach
  // the date (23:59:59.9996 is the next day).
  const double ms = (jd - 2415018.5) * 86400000.0;
  // The 1e15 bound keeps the millisecond count well inside int64 before Round64.
  if (!(std::fabs(ms) < 1e15)) return false;
  const int64_t total = Round64(ms);
  const int64_t day = FloorDiv(total, 86400000);
  // t is the millisecond within the day and is always 0..86399999, because day was floored.
  const int64_t t = total - day * 86400000;
  // Civil date of a day count from 1970-01-01 (proleptic Gregorian).
  int64_t z = day - 25569 + 719468;
  // z counts days in a calendar whose years start on 1 March, so the leap day is the last day of
  // such a year. era is the 400-year cycle of 146097 days, floored for negative z.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // yoe is the year within the era, 0..399. The subtracted terms remove leap days so that the
  // division by 365 is exact.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0 = March … 11 = February) using the 153-days-per-five-months
  // pattern. January and February therefore belong to the next civil year, hence the (mm <= 2)
  // term in yy.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  const int64_t yy = yoe + era * 400 + (mm <= 2);
  // Years outside 1..9999 fail, and FormatJulianDate then returns an empty string.
  if (yy < 1 || yy > 9999) return false;
  d.Year = int32_t(yy);
  d.Month = int32_t(mm);
  d.Day = int32_t(dd);
  // Serial day 0 maps to 6, Saturday, with Sunday as 0. The double modulo keeps negative days
  // inside 0..6.
  d.DayOfWeek = int32_t(((day + 6) % 7 + 7) % 7);
  d.Hour = int32_t(t / 3600000);
  d.Minute = int32_t(t / 60000 % 60);
  d.Second = int32_t(t / 1000 % 60);
  d.MSec = int32_t(t % 1000);
  return true;
}

constexpr const char* kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr std::string_view kShortDateFormat = "yyyy-mm-dd";
constexpr std::string_view kLongDateFormat = "dddd, d mmmm yyyy";
constexpr std::string_view kShortTimeFormat = "hh:nn";
constexpr std::string_view kLongTimeFormat = "hh:nn:ss";

// Compares case-insensitively by uppercasing only s, so `with` must be given in uppercase.
bool StartsNoCase(std::string_view s, size_t at, std::string_view with) {
  if (at + with.size() > s.size()) return false;
  for (size_t k = 0; k < with.size(); ++k) {
    char c = s[at + k];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != with[k]) return false;
  }
  return true;
}

// Zero-pads to at least `digits` characters and never truncates: 7 with 2 digits gives "07", while
// 2024 with 2 digits gives "2024".
void AppendNumber(std::string& out, int64_t v, size_t digits) {
  std::string s = std::to_string(v);
  if (s.size() < digits) out.append(digits - s.size(), '0');
  out += s;
}

// The date-time pattern language: tokens are runs of one letter; "m" right after an hour
// token means minutes; nested formats ("c", "ddddd", "t") go one level deep.
void AppendDateFormat(std::string& out, std::string_view f, const TDateParts& d, int level) {
  // Stops the recursion, so nested formats expand only one level deep.
  if (level >= 2) return;
  char lastToken = ' ';
  size_t i = 0;
  while (i < f.size()) {
    // A run counts repeats of the exact same character, so "mM" is two one-letter tokens. Case is
    // folded only to choose the token.
    const char starter = f[i++];
    char token = starter;
    if (token >= 'a' && token <= 'z') token = char(token - 32);
    if (token >= 'A' && token <= 'Z') {
      // In "hh:mm", ':' is not a letter and leaves lastToken at 'H', so the "mm" is read as
      // minutes.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    auto count = [&] {
      size_t c = 1;
      while (i < f.size() && f[i] == starter) ++i, ++c;
      return c;
    };
    switch (token) {
      case 'Y': {
        const size_t c = count();
        // "y" and "yy" give the last two digits; three or more letters give four digits.
        if (c <= 2) AppendNumber(out, d.Year % 100, 2);
        else AppendNumber(out, d.Year, 4);
        break;
      }
      case 'M': {
        const size_t c = count();
        // "m" is unpadded, "mm" has two digits, "mmm" gives the short month name, and four or more
        // letters give the long name.
        if (c <= 2) AppendNumber(out, d.Month, c);
        else out += c == 3 ? kShortMonths[d.Month - 1] : kLongMonths[d.Month - 1];
        break;
      }
      case 'D': {
        const size_t c = count();
        // "d" and "dd" give the day number and "ddd"/"dddd" the weekday name. "ddddd" expands the
        // short date format, and six or more letters expand the long date format.
        if (c <= 2) AppendNumber(out, d.Day, c);
        else if (c == 3) out += kShortDays[d.DayOfWeek];
        else if (c == 4) out += kLongDays[d.DayOfWeek];
        else AppendDateFormat(out, c == 5 ? kShortDateFormat : kLongDateFormat, d, level + 1);
        break;
      }
      case 'H': {
        // Hours, minutes and seconds use at most two digits; a longer run is consumed without
        // adding more padding.
        const size_t c = std::min<size_t>(count(), 2);
        // A 12-hour clock when an am/pm marker follows before the next hour token.
        bool twelve = false, quoted = false;
        // The scan stops at the first unquoted 'a' or 'h' after this token. Only an am/pm marker
        // found at that point switches to the 12-hour clock.
        for (size_t p = i; p < f.size(); ++p) {
          const char q = f[p];
          if (q == '\'' || q == '"') {
            quoted = !quoted;
          } else if (!quoted && (q == 'A' || q == 'a')) {
            twelve = StartsNoCase(f, p, "AM/PM") || StartsNoCase(f, p, "A/P") ||
                     StartsNoCase(f, p, "AMPM");
            break;
          } else if (!quoted && (q == 'H' || q == 'h')) {
            break;
          }
        }
        int32_t h = d.Hour;
        // With "h:nn am/pm", 13:05 gives "1:05 pm", and hour 0 shows as 12.
        if (twelve) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, c);
        break;
      }
      case 'N':
        AppendNumber(out, d.Minute, std::min<size_t>(count(), 2));
        break;
      case 'S':
        AppendNumber(out, d.Second, std::min<size_t>(count(), 2));
        break;
      case 'Z':
        AppendNumber(out, d.MSec, std::min<size_t>(count(), 3));
        break;
      case 'T':
        AppendDateFormat(out, count() == 1 ? kShortTimeFormat : kLongTimeFormat, d, level + 1);
        break;
      case 'C':
        // 'c' consumes its whole run and writes the short date. The long time is added only when
        // the time is not exactly midnight.
        count();
        AppendDateFormat(out, kShortDateFormat, d, level + 1);
        if (d.Hour || d.Minute || d.Second || d.MSec) {
          out += ' ';
          AppendDateFormat(out, kLongTimeFormat, d, level + 1);
        }
        break;
      case 'A': {
        // p is where the a/A token started, because i has already moved past it.
        const size_t p = i - 1;
        const bool pm = d.Hour >= 12;
        if (StartsNoCase(f, p, "AM/PM")) {
          // Copies "am" or "pm" from the pattern itself, keeping the pattern's case: "am/pm" at
          // 15h yields "pm".
          out += f.substr(pm ? p + 3 : p, 2);
          i = p + 5;
        } else if (StartsNoCase(f, p, "A/P")) {
          // "a/p" copies one letter from the pattern in the same way.
          out += f[pm ? p + 2 : p];
          i = p + 3;
        } else if (StartsNoCase(f, p, "AMPM")) {
          out += pm ? "PM" : "AM";
          i = p + 4;
        } else {
          // A lone 'a' that starts no marker is written as it stands.
          out += starter;
        }
        break;
      }
      case '\'':
      case '"': {
        // Quoted text is copied verbatim up to the next quote of the same kind. An unclosed quote
        // takes the rest of the pattern.
        const size_t close = f.find(starter, i);
        const size_t end = close == std::string_view::npos ? f.size() : close;
        out += f.substr(i, end - i);
        i = close == std::string_view::npos ? f.size() : close + 1;
        break;
      }
      default:
        // Any other character, including separators, is copied unchanged.
        out += starter;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Drawing helpers

uint32_t ContrastColour(uint32_t bgr) {
  // Colour words hold red in the low byte, then green, then blue.
  const uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
  // The weights 77/151/28 sum to 256 and approximate the usual luma weights. For yellow 0x00FFFF
  // the luma is 227, above 128, so the halo is black.
  return (77 * r + 151 * g + 28 * b) / 256 > 128 ? 0x000000u : 0xFFFFFFu;
}

// Splits on CR, LF or CRLF. The result always has at least one entry: an empty text gives one
// empty line, and a trailing newline gives a final empty line. "a\r\nb" gives {"a","b"}.
std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  lines.push_back(std::move(cur));
  return lines;
}

// Greedy word wrap of each line to maxWidth; a word wider than that keeps a line of its own.
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, double maxWidth,
                                   TTextPainter& painter, const TTextFont& font) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // A line that fits is kept exactly as it is, spaces included.
    if (painter.MeasureText(line, font).Width <= maxWidth) {
      out.push_back(line);
      continue;
    }
    std::string cur;
    size_t p = 0;
    // Walks space-separated words. After the last space, q becomes line.size() for the final word,
    // and p = q + 1 then passes the end and stops the loop.
    while (p <= line.size()) {
      size_t q = line.find(' ', p);
      if (q == std::string::npos) q = line.size();
      const std::string word = line.substr(p, q - p);
      const std::string trial = cur.empty() ? word : cur + " " + word;
      // The first word of an output line is always taken, even when it is wider than maxWidth.
      // Each later word either extends the line or starts a new one. With room for "aa bb", the
      // line "aa bb cc" becomes "aa bb" and "cc".
      if (!cur.empty() && painter.MeasureText(trial, font).Width > maxWidth) {
        out.push_back(std::move(cur));
        cur = word;
      } else {
        cur = trial;
      }
      p = q + 1;
    }
    out.push_back(std::move(cur));
  }
  return out;
}

enum class TAlign { Left, Centre, Right };

// A block of lines: its lower-left corner, the width of its widest line and the alignment.
struct TTextBlock {
  // Lines and Widths share indices.
  std::vector<std::string> Lines;
  std::vector<double> Widths;
  double LineHeight = 0;
  // Distance between consecutive lines, set by MeasureBlock to 1.5 times the font size.
  double Spacing = 0;
  double Width = 0;
  // Blocks built from SplitTextLines always have at least one line, so size() - 1 does not wrap. A
  // single line is LineHeight tall.
  double Height() const { return LineHeight + double(Lines.size() - 1) * Spacing; }
};

TTextBlock MeasureBlock(std::vector<std::string> lines, TTextPainter& painter,
                        const TTextFont& font) {
  TTextBlock b;
  b.Lines = std::move(lines);
  b.Spacing = 1.5 * font.Size;
  for (const std::string& l : b.Lines) {
    const TTextExtent e = painter.MeasureText(l, font);
    b.Widths.push_back(e.Width);
    b.Width = std::max(b.Width, e.Width);
    // LineHeight is the tallest measured line and Width the widest.
    b.LineHeight = std::max(b.LineHeight, e.Height);
  }
  return b;
}

void DrawBlock(TImg32& target, TTextPainter& painter, const TTextBlock& b, double left,
               double bottom, TAlign align, const TTextFont& font, uint32_t textBgr,
               bool outline) {
  const uint32_t colour = PixelColour(textBgr);
  const uint32_t halo = PixelColour(ContrastColour(textBgr));
  // The y axis grows upward here: the first line is drawn at the top and each later line one
  // Spacing lower.
  const double top = bottom + b.Height();
  for (size_t i = 0; i < b.Lines.size(); ++i) {
    // An empty line draws nothing but still takes up its slot.
    if (b.Lines[i].empty()) continue;
    double x = left;
    // Lines are aligned within the block's own width, measured from left.
    if (align == TAlign::Centre) x += (b.Width - b.Widths[i]) / 2;
    else if (align == TAlign::Right) x += b.Width - b.Widths[i];
    const double y = top - b.LineHeight - double(i) * b.Spacing;
    // The outline is eight copies offset by one pixel in the contrast colour, drawn before the
    // text itself.
    if (outline) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) painter.DrawText(target, x + dx, y + dy, b.Lines[i], font, halo, 1.0);
    }
    painter.DrawText(target, x, y, b.Lines[i], font, colour, 1.0);
  }
}

}  // namespace

// =======================================================================================
// Names and escapes

const char* AnnotationKindName(int32_t kind) {
  return kind >= 0 && kind < kAnnotationKinds ? kKindNames[kind] : "";
}

const char* TextPositionName(int32_t position) {
  return position >= 0 && position <= tpNone ? kPositionNames[position] : "";
}

std::string EscapeAnnotationText(std::string_view text) { return Escape(text, false); }
std::string EscapeAnnotationName(std::string_view name) { return Escape(name, true); }

// Reverses Escape. "%XX" and "%uXXXX" become UTF-8, and a high-surrogate escape followed by a low
// one joins into a single code point. Characters other than '%' pass through unchanged.
std::string UnescapeAnnotationText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      const int32_t v = HexAt(text, i + 2, 4);
      // A bad or truncated escape becomes '?', and up to six characters are skipped so that
      // parsing moves on.
      if (v < 0) {
        out += '?';
        i = std::min(text.size(), i + 6);
        continue;
      }
      i += 6;
      // "%uD83D%uDE00" gives U+1F600. A high surrogate with no low surrogate after it gives '?',
      // and the next escape is then read on its own.
      if (v >= 0xD800 && v <= 0xDBFF) {
        const int32_t lo = i + 1 < text.size() && text[i] == '%' && text[i + 1] == 'u'
                               ? HexAt(text, i + 2, 4) : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((uint32_t(v) - 0xD800) << 10) + (uint32_t(lo) - 0xDC00));
          i += 6;
        } else {
          out += '?';
        }
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        // A lone low surrogate also gives '?'.
        out += '?';
      } else {
        AppendUtf8(out, uint32_t(v));
      }
      continue;
    }
    const int32_t v = HexAt(text, i + 1, 2);
    if (v < 0) {
      out += '?';
      i = std::min(text.size(), i + 3);
      continue;
    }
    // "%E9" becomes the two-byte UTF-8 form of U+00E9, not the raw byte.
    AppendUtf8(out, uint32_t(v));
    i += 3;
  }
  return out;
}

// =======================================================================================
// Logos

TLogoSource& LogoSource() {
  // One source shared by all annotations and created on first use. Load reads its Read callback
  // and Folder.
  static TLogoSource source;
  return source;
}

// Keeps only the last path component, so a stored name cannot point outside the logo folder:
// "../x/logo.png" gives "logo.png". ".", ".." and names with control characters give an empty
// string, which Load refuses.
std::string SafeLogoName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "." || name == "..") return {};
  for (const char c : name)
    if (uint8_t(c) < 32) return {};
  return std::string(name);
}

void TAnnotationLogo::Clear() {
  Full.Release();
  Half.Release();
  Quarter.Release();
  FileName.clear();
  Loaded = false;
}

bool TAnnotationLogo::Load(std::string_view name) {
  // Starting with Clear means every failing path leaves no pictures and Loaded false.
  Clear();
  // FileName is set before any check and kept on failure. ToLine therefore still writes the name,
  // and Draw shows the placeholder.
  FileName = SafeLogoName(name);
  if (FileName.empty()) return false;
  const TLogoSource& source = LogoSource();
  if (!source.Read || source.Folder.empty()) return false;
  try {
    if (!source.Read(source.Folder / FileName, Full) || Full.Width() <= 0 ||
        Full.Height() <= 0) {
      Full.Release();
      return false;
    }
    // The half-size and quarter-size copies serve Draw's strong reductions.
    Full.HalveInto(Half);
    Half.HalveInto(Quarter);
  } catch (...) {
    // A reader or halving that runs out of memory leaves the placeholder, as an unreadable
    // file does.
    Full.Release();
    Half.Release();
    Quarter.Release();
    return false;
  }
  Loaded = true;
  return true;
}

namespace {
// An empty source releases the target instead of sizing it to zero.
void CopyPicture(const TImg32& from, TImg32& to) {
  if (from.Width() <= 0 || from.Height() <= 0) {
    to.Release();
    return;
  }
  to.SetSize(from.Width(), from.Height());
  to.CopyFrom(from, false);
}
}  // namespace

void TAnnotationLogo::Assign(const TAnnotationLogo& source) {
  if (&source == this) return;
  FileName = source.FileName;
  // Loaded stays false while the pictures are copied and takes the source's value at the end.
  Loaded = false;
  CopyPicture(source.Full, Full);
  CopyPicture(source.Half, Half);
  CopyPicture(source.Quarter, Quarter);
  Loaded = source.Loaded;
}

// =======================================================================================
// Dates and macros

double SystemClockJD() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // 2440587.5 is the Julian Date of the Unix epoch; milliseconds since that epoch are added as
  // fractional days.
  return 2440587.5 + ms / 86400000.0;
}

TAnnParams TAnnParams::ForImage(const TAImage& image, std::string documentName) {
  TAnnParams p;
  // Missing dates become 0, which ObservationTimeText treats as unknown.
  p.JDUT = image.ObservationJD().value_or(0);
  p.JDLocal = image.LocalDateJD().value_or(0);
  p.Header = &image.Header;
  p.Wcs = image.HasWcs ? &image.Wcs : nullptr;
  p.ImageWidth = image.Width();
  p.ImageHeight = image.Height();
  p.DocumentName = std::move(documentName);
  // Copies the process-wide marked-circle switch into the parameters that TAnnotationList::Draw
  // reads.
  p.SkipMarkedCircles = MarkedCirclesHidden();
  return p;
}

std::string FormatJulianDate(std::string_view pattern, double jd) {
  TDateParts d;
  if (!DecodeJD(jd, d)) return {};
  std::string out;
  // An empty pattern is formatted as "c": the short date, plus the time when it is not midnight.
  AppendDateFormat(out, pattern.empty() ? std::string_view("c") : pattern, d, 0);
  return out;
}

namespace {

// The observation time in a pattern; its shape in "?" when the time is not known.
std::string ObservationTimeText(std::string_view pattern, double jd) {
  // A Julian Date below 1000 counts as unknown, as does one that DecodeJD rejects.
  if (jd >= 1000) {
    std::string s = FormatJulianDate(pattern, jd);
    if (!s.empty()) return s;
  }
  std::string s = FormatJulianDate(pattern, 2451544.5);
  size_t n = 0;
  for (size_t i = 0; i < s.size(); DecodeUtf8(s, i)) ++n;
  return std::string(n, '?');
}

bool StartsAt(std::string_view s, size_t at, std::string_view with) {
  return s.size() >= at + with.size() && s.substr(at, with.size()) == with;
}

}  // namespace

std::string ExpandAnnotationText(std::string_view text, const TAnnotation& annotation,
                                 const TAnnParams& params) {
  // Text shorter than three characters, or with no '%', is returned unchanged.
  if (text.size() < 3 || text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 32);
  // Gives the sky coordinate of a pixel through the WCS. With no WCS, or when formatting yields
  // nothing, it returns question marks shaped like the usual output.
  auto raDec = [&](double x, double y, bool ra) -> std::string {
    std::string s;
    if (params.Wcs) {
      double r = 0, d = 0;
      params.Wcs->PixelToSkyDeg(x, y, r, d);
      s = ra ? RAToTextTenths(r) : DecToTextSeconds(d);
    }
    if (s.empty()) s = ra ? "?? ?? ??.?" : "?? ?? ??";
    return s;
  };
  // %PRA and %PDEC use the annotation's centre, while %CRA and %CDEC use the image centre, e.g.
  // (1024 − 1)/2 = 511.5 for 1024 columns.
  const double ax = annotation.CentreX(), ay = annotation.CentreY();
  const double cx = (params.ImageWidth - 1) / 2.0, cy = (params.ImageHeight - 1) / 2.0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const size_t m = i + 1;  // first character of the macro name
    // %UT"pattern" and %LT"pattern" format the universal or local observation date, and the macro
    // ends after the closing quote.
    if (StartsAt(text, m, "UT\"") || StartsAt(text, m, "LT\"")) {
      const size_t close = text.find('"', m + 3);
      if (close != std::string_view::npos) {
        const double jd = text[m] == 'U' ? params.JDUT : params.JDLocal;
        out += ObservationTimeText(text.substr(m + 3, close - m - 3), jd);
        i = close + 1;
        continue;
      }
      // Without its closing quote it is plain text.
      out += text[i++];
      continue;
    } else if (StartsAt(text, m, "FILENAME")) {
      out += params.DocumentName;
      i = m + 8;
      continue;
    } else if (StartsAt(text, m, "PRA")) {
      out += raDec(ax, ay, true);
      i = m + 3;
      continue;
    } else if (StartsAt(text, m, "PDEC")) {
      out += raDec(ax, ay, false);
      i = m + 4;
      continue;
    } else if (StartsAt(text, m, "CRA")) {
      out += raDec(cx, cy, true);
      i = m + 3;
      continue;
    } else if (StartsAt(text, m, "CDEC")) {
      out += raDec(cx, cy, false);
      i = m + 4;
      continue;
    } else if (StartsAt(text, m, "TIME")) {
      const size_t after = m + 4;
      if (after < text.size() && text[after] == '"') {
        const size_t close = text.find('"', after + 1);
        std::string s;
        if (close != std::string_view::npos && close > after + 1 && params.Clock)
          s = FormatJulianDate(text.substr(after + 1, close - after - 1), params.Clock());
        out += s.empty() ? "??:???" : s;
        i = close == std::string_view::npos ? after + 1 : close + 1;
        continue;
      }
      // %TIME-OBS and the like are header keywords.
      if (after >= text.size() || !IsKeywordChar(text[after])) {
        out += "??:???";
        i = after;
        continue;
      }
    }
    // Any other uppercase start is read as a header keyword and replaced by its value text, or by
    // "?" when there is no header. The keyword ends at the first character that IsKeywordChar
    // rejects.
    if (m < text.size() && text[m] >= 'A' && text[m] <= 'Z') {
      size_t j = m;
      while (j < text.size() && IsKeywordChar(text[j])) ++j;
      out += params.Header ? params.Header->GetValueText(text.substr(m, j - m)) : "?";
      i = j;
      continue;
    }
    // A '%' before anything else is copied literally.
    out += text[i++];
  }
  return out;
}

bool AnnotationsShown() { return gShown.load(std::memory_order_relaxed); }
void ShowAnnotations(bool shown) { gShown.store(shown, std::memory_order_relaxed); }
bool MarkedCirclesHidden() { return gMarkedHidden.load(std::memory_order_relaxed); }
void HideMarkedCircles(bool hidden) { gMarkedHidden.store(hidden, std::memory_order_relaxed); }

// =======================================================================================
// TAnnotation

void TAnnotation::Assign(const TAnnotation& s) {
  if (&s == this) return;
  // Copies every field, including selection state and the logo pictures.
  Kind = s.Kind;
  X1 = s.X1;
  Y1 = s.Y1;
  X2 = s.X2;
  Y2 = s.Y2;
  Saved = s.Saved;
  Text = s.Text;
  TextColor = s.TextColor;
  FigureColor = s.FigureColor;
  Width = s.Width;
  Sections = s.Sections;
  Transparency = s.Transparency;
  FontName = s.FontName;
  FontSize = s.FontSize;
  Style = s.Style;
  TextPos = s.TextPos;
  Selected = s.Selected;
  SavedSelected = s.SavedSelected;
  SelectionSeq = s.SelectionSeq;
  Logo.Assign(s.Logo);
}

std::unique_ptr<TAnnotation> TAnnotation::Clone() const {
  auto a = std::make_unique<TAnnotation>();
  a->Assign(*this);
  return a;
}

void TAnnotation::SetSelected(bool selected) {
  // The stamp changes only when an unselected annotation becomes selected, so selecting it again
  // keeps its place in Current's ordering.
  if (selected && !Selected) SelectionSeq = ++gSelectionCounter;
  Selected = selected;
}

std::string TAnnotation::ToLine() const {
  // The line form is the kind as at least two digits, then ">text" when there is a logo or
  // non-empty text, then ">name" for a logo, then "[font#size style position]", then nine
  // integers. A circle with no text reads like "01 10 20 30 40 255 255 1 0 0".
  std::string s = FormatInt("%.2lld", Kind);
  if (Kind == akLogo || !Text.empty()) {
    s += '>';
    s += EscapeAnnotationText(Text);
    if (Kind == akLogo) {
      s += '>';
      s += EscapeAnnotationName(Logo.FileName);
    }
    s += '[';
    s += EscapeAnnotationName(FontName);
    s += '#';
    s += std::to_string(FontSize) + ' ' + std::to_string(Style) + ' ' + std::to_string(TextPos);
    s += ']';
  }
  for (const int64_t v : {int64_t(X1), int64_t(Y1), int64_t(X2), int64_t(Y2),
                          int64_t(TextColor), int64_t(FigureColor), int64_t(Width),
                          int64_t(Sections), int64_t(Transparency)}) {
    s += ' ';
    s += std::to_string(v);
  }
  return s;
}

bool TAnnotation::FromLine(std::string_view line) {
  // The line needs more than three characters and a leading digit.
  if (line.size() <= 3 || !IsDigit(line[0])) return false;
  // The kind is the leading one or two digits.
  size_t p = 1;
  int32_t kind = line[0] - '0';
  if (IsDigit(line[1])) kind = kind * 10 + (line[p++] - '0');
  // A third digit, or a kind past the last one, rejects the line.
  if (IsDigit(line[p]) || kind >= kAnnotationKinds) return false;
  // Parsing fills a temporary, so a rejected line leaves this annotation unchanged.
  TAnnotation t;
  t.Kind = kind;
  std::string_view rest = line.substr(p);
  std::string_view logoName;
  if (!rest.empty() && rest.front() == '>') {
    rest.remove_prefix(1);
    // The last "]" ends the text part and the last "[" before it starts the font part, so
    // the text itself may hold brackets.
    const size_t close = rest.rfind(']');
    if (close == std::string_view::npos) return false;
    std::string_view textPart = rest.substr(0, close);
    rest.remove_prefix(close + 1);
    const size_t open = textPart.rfind('[');
    if (open == std::string_view::npos) return false;
    const std::string_view fontPart = textPart.substr(open + 1);
    textPart = textPart.substr(0, open);
    const size_t hash = fontPart.find('#');
    if (hash == std::string_view::npos) return false;
    double f[3];
    // Fewer than three numbers after '#' rejects the line.
    if (ParseNumbers(fontPart.substr(hash + 1), f) < 3) return false;
    t.FontName = UnescapeAnnotationText(fontPart.substr(0, hash));
    t.FontSize = RoundClamp(f[0], 1, kAnnMaxFontSize);
    // Style keeps its lowest three bits; zero or negative values give 0.
    t.Style = f[1] > 0 ? uint32_t(RoundClamp(f[1], 0, INT32_MAX)) & 7u : 0u;
    t.TextPos = uint8_t(RoundClamp(f[2], 0, tpNone));
    if (kind == akLogo) {
      // For a logo, the last '>' in the text part separates the text from the file name. Names
      // escape '>', so the file name cannot contain one.
      const size_t gt = textPart.rfind('>');
      if (gt != std::string_view::npos) {
        logoName = textPart.substr(gt + 1);
        textPart = textPart.substr(0, gt);
      }
    }
    t.Text = UnescapeAnnotationText(textPart);
  }
  double v[9];
  // All nine numbers must be present. Out-of-range values are clamped, not rejected.
  if (ParseNumbers(rest, v) < 9) return false;
  t.X1 = RoundClamp(v[0], -kAnnMaxCoordinate, kAnnMaxCoordinate);
  t.Y1 = RoundClamp(v[1], -kAnnMaxCoordinate, kAnnMaxCoordinate);
  t.X2 = RoundClamp(v[2], -kAnnMaxCoordinate, kAnnMaxCoordinate);
  t.Y2 = RoundClamp(v[3], -kAnnMaxCoordinate, kAnnMaxCoordinate);
  // Colours are 0x00BBGGRR; negative texts are 32-bit patterns.
  auto colour = [](double c) {
    // Values are clamped to the 32-bit range of either sign, then masked to 24 bits, so -1 gives
    // 0xFFFFFF.
    const int64_t k = std::clamp<int64_t>(Round64(c), INT32_MIN, UINT32_MAX);
    return uint32_t(k) & 0xFFFFFFu;
  };
  t.TextColor = colour(v[4]);
  t.FigureColor = colour(v[5]);
  t.Width = RoundClamp(v[6], 0, kAnnMaxWidth);
  t.Sections = RoundClamp(v[7], 0, kAnnMaxSections);
  t.Transparency = RoundClamp(v[8], 0, 100);
  // Saved starts equal to the parsed rectangle and is the base that DragFromSaved works from.
  t.Saved = t.Rect();
  // A logo that fails to load still yields a valid annotation, which is drawn as a placeholder.
  if (kind == akLogo) t.Logo.Load(UnescapeAnnotationText(logoName));
  // Assign would copy the temporary's empty selection state, so this annotation's own state is
  // kept across the call.
  const bool selected = Selected, savedSelected = SavedSelected;
  const int32_t seq = SelectionSeq;
  Assign(t);
  Selected = selected;
  SavedSelected = savedSelected;
  SelectionSeq = seq;
  return true;
}

void TAnnotation::SetRect(const TAnnRect& r) {
  X1 = ClampCoord(r.X1);
  Y1 = ClampCoord(r.Y1);
  X2 = ClampCoord(r.X2);
  Y2 = ClampCoord(r.Y2);
}

// Midpoints use int64 sums to avoid overflow and truncate toward zero: corners 1 and 4 give 2.
int32_t TAnnotation::CentreX() const { return int32_t((int64_t(X1) + X2) / 2); }
int32_t TAnnotation::CentreY() const { return int32_t((int64_t(Y1) + Y2) / 2); }
// Corners are inclusive, so equal corners give a width of 1.
int64_t TAnnotation::RectWidth() const { return std::abs(int64_t(X2) - X1) + 1; }
int64_t TAnnotation::RectHeight() const { return std::abs(int64_t(Y2) - Y1) + 1; }

// Grows (d > 0) or shrinks each side by d pixels. The step doubles from 80 pixels of width or
// height and doubles again from 160: d=1 on a 100-wide rectangle moves each side by 2, giving 104.
// Returns false when it refuses a shrink.
bool TAnnotation::Grow(int32_t d) {
  const int64_t w = RectWidth(), h = RectHeight();
  // A rectangle 9 pixels or less in either direction is never shrunk.
  if (d < 0 && (w <= 9 || h <= 9)) return false;
  int64_t g = d;
  if (w >= 80 || h >= 80) g *= 2;
  if (w >= 160 || h >= 160) g *= 2;
  // A shrink never turns the rectangle inside out.
  if (g < 0 && (w + 2 * g < 1 || h + 2 * g < 1)) return false;
  // Each pair moves apart along its own direction, so a rectangle stored with X1 > X2 keeps that
  // order.
  auto grow = [g](int32_t& a, int32_t& b) {
    if (a <= b) {
      a = ClampCoord(int64_t(a) - g);
      b = ClampCoord(int64_t(b) + g);
    } else {
      a = ClampCoord(int64_t(a) + g);
      b = ClampCoord(int64_t(b) - g);
    }
  };
  grow(X1, X2);
  grow(Y1, Y2);
  return true;
}

void TAnnotation::CentreOn(int32_t x, int32_t y) {
  MoveBy(int64_t(x) - CentreX(), int64_t(y) - CentreY());
}

void TAnnotation::MoveBy(int64_t dx, int64_t dy) {
  X1 = ClampCoord(X1 + dx);
  X2 = ClampCoord(X2 + dx);
  Y1 = ClampCoord(Y1 + dy);
  Y2 = ClampCoord(Y2 + dy);
}

bool TAnnotation::Contains(int32_t x, int32_t y) const {
  // The hit box is the rectangle widened by 4 pixels on every side.
  return x >= int64_t(std::min(X1, X2)) - 4 && x <= int64_t(std::max(X1, X2)) + 4 &&
         y >= int64_t(std::min(Y1, Y2)) - 4 && y <= int64_t(std::max(Y1, Y2)) + 4;
}

int32_t TAnnotation::HandleSize() const {
  // The handle radius is a sixth of the horizontal span, kept within 8..36 pixels: a span of 120
  // gives 20.
  return int32_t(std::clamp<int64_t>(std::abs(int64_t(X2) - X1) / 6, 8, 36));
}

// Returns kHandleBody, or 1..4 for the corners (X1,Y1), (X2,Y2), (X1,Y2) and (X2,Y1), which is the
// numbering DragFromSaved uses. A corner wins only if it is nearer than the centre and within
// HandleSize.
int32_t TAnnotation::HandleAt(int32_t x, int32_t y) const {
  auto dist = [&](int64_t px, int64_t py) { return std::hypot(double(x - px), double(y - py)); };
  double best = dist(CentreX(), CentreY());
  int32_t handle = kHandleBody;
  const int64_t corners[4][2] = {{X1, Y1}, {X2, Y2}, {X1, Y2}, {X2, Y1}};
  for (int32_t k = 0; k < 4; ++k) {
    const double d = dist(corners[k][0], corners[k][1]);
    // The strict < keeps the centre on a tie, and the earlier corner among equal corners.
    if (d < best) {
      best = d;
      handle = k + 1;
    }
  }
  if (handle != kHandleBody && best > HandleSize()) handle = kHandleBody;
  return handle;
}

void TAnnotation::DragFromSaved(int32_t handle, int32_t dx, int32_t dy) {
  // Each drag step starts again from Saved, so dx and dy are totals since the drag began, not
  // increments. Each handle moves only its own corner.
  const TAnnRect s = Saved;
  SetRect(s);
  switch (handle) {
    case 1:
      X1 = ClampCoord(int64_t(s.X1) + dx);
      Y1 = ClampCoord(int64_t(s.Y1) + dy);
      break;
    case 2:
      X2 = ClampCoord(int64_t(s.X2) + dx);
      Y2 = ClampCoord(int64_t(s.Y2) + dy);
      break;
    case 3:
      X1 = ClampCoord(int64_t(s.X1) + dx);
      Y2 = ClampCoord(int64_t(s.Y2) + dy);
      break;
    case 4:
      X2 = ClampCoord(int64_t(s.X2) + dx);
      Y1 = ClampCoord(int64_t(s.Y1) + dy);
      break;
    default:
      MoveBy(dx, dy);
  }
}

namespace {
// The shown length is the corner distance minus 2 for arrows and minus 1 for rulers;
// SetLengthAngle adds the same amount back.
double LengthAllowance(int32_t kind) { return kind == akArrow ? 2 : (kind == akRuler ? 1 : 0); }
}  // namespace

double TAnnotation::ShownLength() const {
  return std::hypot(double(X2) - X1, double(Y2) - Y1) - LengthAllowance(Kind);
}

double TAnnotation::AngleDeg() const {
  const double dx = double(X2) - X1, dy = double(Y2) - Y1;
  // atan2 of the corner offset in degrees, -180..180, and 0 for a zero-length annotation.
  return dx == 0 && dy == 0 ? 0.0 : std::atan2(dy, dx) * 180 / std::numbers::pi;
}

void TAnnotation::SetLengthAngle(double shownLength, double angleDeg) {
  // X1,Y1 stay fixed and the second corner is placed: an arrow with shown length 10 at 90 degrees
  // gets X2 = X1 and Y2 = Y1 + 12. Non-finite input changes nothing, and the raw length is never
  // negative.
  if (!std::isfinite(shownLength) || !std::isfinite(angleDeg)) return;
  const double len = std::max(shownLength + LengthAllowance(Kind), 0.0);
  const double a = angleDeg * std::numbers::pi / 180;
  X2 = RoundClamp(X1 + len * std::cos(a), -kAnnMaxCoordinate, kAnnMaxCoordinate);
  Y2 = RoundClamp(Y1 + len * std::sin(a), -kAnnMaxCoordinate, kAnnMaxCoordinate);
}

void TAnnotation::SetCatalogStyle(const TAnnotationOptions& o, uint32_t objectColour) {
  // Each option is clamped to the range that the line form accepts. Each colour comes from the
  // object or from the options according to its Individual flag, masked to 24 bits.
  Kind = std::clamp(o.AtlFigureKind, 0, kAnnotationKinds - 1);
  Width = std::clamp(o.AtlFigureWidth, 0, kAnnMaxWidth);
  Transparency = std::clamp(o.AtlFigureTransparency, 0, 100);
  FigureColor = (o.AtlIndividualColorFigure ? objectColour : uint32_t(o.AtlFigureColor)) & 0xFFFFFFu;
  TextColor = (o.AtlIndividualColorText ? objectColour : uint32_t(o.AtlTextColor)) & 0xFFFFFFu;
  // An empty font name in the options keeps the current one.
  if (!o.AtlTextName.empty()) FontName = o.AtlTextName;
  FontSize = std::clamp(o.AtlTextSize, 1, kAnnMaxFontSize);
  Style = uint32_t(std::max(o.AtlTextStyle, 0)) & 7u;
  TextPos = uint8_t(std::clamp(o.AtlTextPos, 0, int32_t(tpNone)));
}

std::string TAnnotation::ExpandedText(const TAnnParams& params) const {
  return ExpandAnnotationText(Text, *this, params);
}

void TAnnotation::Draw(TImg32& target, const TAnnParams& params, TTextPainter& painter) const {
  // Transparency 0..100 maps to opacity 1..0.
  const double opacity = std::clamp(1 - Transparency / 100.0, 0.0, 1.0);
  const uint32_t fig = PixelColour(FigureColor);
  const int32_t minX = std::min(X1, X2), maxX = std::max(X1, X2);
  const int32_t minY = std::min(Y1, Y2), maxY = std::max(Y1, Y2);
  // Pixel rectangles exclude their upper bounds; the annotation's corners are inclusive.
  const TPixRect pr{minX, minY, int32_t(std::min<int64_t>(int64_t(maxX) + 1, INT32_MAX)),
                    int32_t(std::min<int64_t>(int64_t(maxY) + 1, INT32_MAX))};
  // cx and cy are doubles, so the centre of an even span falls between pixels.
  const double cx = (double(minX) + maxX) / 2, cy = (double(minY) + maxY) / 2;
  switch (Kind) {
    case akEllipse:
    case akCircle:
      target.Ellipse(pr, Kind == akCircle, Width, fig, opacity);
      break;
    case akArrow:
      target.Arrow(X1, Y1, X2, Y2, Width, fig, opacity);
      break;
    case akRuler:
      target.Ruler(X1, Y1, X2, Y2, Width, Sections, fig, opacity);
      break;
    case akTextBox:
      if (Transparency > 0)
        target.AlphaBox(pr, 0, uint32_t(Round(Transparency / 100.0 * 256)), fig);
      break;
    case akLogo:
      if (Logo.Loaded && Logo.Full.Width() > 0 && Logo.Full.Height() > 0) {
        // The logo fits a box one pixel wider than the rectangle plus Width on each side. It is
        // scaled uniformly by the smaller ratio and centred.
        const double bw = double(maxX) - minX + 1 + 2.0 * Width + 1;
        const double bh = double(maxY) - minY + 1 + 2.0 * Width + 1;
        // For a 1000-pixel logo in a 300-pixel rectangle with Width 0, s is about 0.3, so Half is
        // drawn at twice s.
        const double s = std::min(bw / Logo.Full.Width(), bh / Logo.Full.Height());
        // Strong reductions sample a pre-halved picture so that no source pixel is skipped.
        if (s > 0.4 || Logo.Half.Width() <= 0) target.DrawScaled(Logo.Full, cx, cy, s, opacity);
        else if (s > 0.2 || Logo.Quarter.Width() <= 0) target.DrawScaled(Logo.Half, cx, cy, 2 * s, opacity);
        else target.DrawScaled(Logo.Quarter, cx, cy, 4 * s, opacity);
      } else {
        // A logo that is not loaded draws a placeholder in its rectangle.
        target.Placeholder(pr);
      }
      break;
    case akRectangle:
    case akSquare:
    case akCorners:
      target.Rectangle(pr, Kind == akSquare, Kind == akCorners, Width, fig, opacity);
      break;
    case akCross:
    case akCrossV:
    case akCrossH:
    case akCrossNE:
    case akCrossSE:
    case akCrossSW:
    case akCrossNW: {
      // Holds the arms for each cross kind in kind order from akCross, indexed by Kind - akCross,
      // so the cross kinds must stay consecutive.
      static constexpr uint32_t kArms[7] = {
          kArmsAll,           kArmUp | kArmDown,   kArmLeft | kArmRight, kArmUp | kArmRight,
          kArmDown | kArmRight, kArmDown | kArmLeft, kArmUp | kArmLeft};
      target.Cross(pr, kArms[Kind - akCross], Width, fig, opacity);
      break;
    }
    case akPoint:
      target.Point(cx, cy, Width, fig, opacity);
      break;
    default:
      break;
  }
  // The selection frame is drawn over the figure and is passed HandleSize.
  if (Selected) target.SelectionFrame(pr, HandleSize());
  // No text is drawn for tpNone or empty text; the expansion below can also turn out empty.
  if (TextPos >= tpNone || Text.empty()) return;

  const std::string text = ExpandedText(params);
  if (text.empty()) return;
  TTextFont font;
  font.Name = FontName;
  // Points at 96 pixels per inch: the same pixel size on every screen.
  font.Size = std::max(FontSize, 1) * 96.0 / 72.0;
  font.Bold = (Style & kAnnBold) != 0;
  font.Italic = (Style & kAnnItalic) != 0;
  const bool outline = (Style & kAnnOutline) != 0;

  if (Kind == akTextBox) {
    // Inside the box, wrapped to its width, aligned by the position.
    const double margin = 4;
    const double left = minX + margin, right = maxX + 1.0 - margin;
    const double bottom = minY + margin, top = maxY + 1.0 - margin;
    const TTextBlock b =
        MeasureBlock(WrapLines(SplitTextLines(text), std::max(right - left, 1.0), painter, font),
                     painter, font);
    double x = (left + right - b.Width) / 2, y = (bottom + top - b.Height()) / 2;
    TAlign align = TAlign::Centre;
    if (TextPos == tpTop) y = top - b.Height();
    else if (TextPos == tpDown) y = bottom;
    else if (TextPos == tpLeft) x = left, align = TAlign::Left;
    else if (TextPos == tpRight) x = right - b.Width, align = TAlign::Right;
    DrawBlock(target, painter, b, x, y, align, font, TextColor, outline);
    return;
  }

  const TTextBlock b = MeasureBlock(SplitTextLines(text), painter, font);
  const double bh = b.Height();
  // Other kinds centre the text on the figure by default. tpTop starts 5 pixels above the top edge
  // and tpDown ends 3 below the bottom edge. tpLeft and tpRight leave a 12-pixel gap, with lines
  // aligned toward the figure.
  double x = cx - b.Width / 2, y = cy - bh / 2;
  TAlign align = TAlign::Centre;
  switch (TextPos) {
    case tpTop:
      y = maxY + 5.0;
      break;
    case tpDown:
      y = minY - 3.0 - bh;
      break;
    case tpLeft:
      x = minX - 12.0 - b.Width;
      align = TAlign::Right;
      break;
    case tpRight:
      x = maxX + 12.0;
      align = TAlign::Left;
      break;
    default:
      if (Kind == akArrow) {
        // At the base, on the side away from the tip.
        const double dx = double(X2) - X1, dy = double(Y2) - Y1, len = std::hypot(dx, dy);
        if (len > 0) {
          const double ux = dx / len, uy = dy / len;
          // d projects the block's half-size onto the arrow's direction and adds the line width
          // plus 4. For an arrow pointing right, the block's right edge lands Width + 4 pixels
          // left of X1.
          const double d = std::fabs(ux) * b.Width / 2 + std::fabs(uy) * bh / 2 + Width + 4;
          x = X1 - ux * d - b.Width / 2;
          y = Y1 - uy * d - bh / 2;
        } else {
          x = X1 - b.Width / 2;
          y = Y1 - bh / 2;
        }
      } else if (Kind >= akCross && Kind <= akCrossNW) {
        // In the free corner: the quadrant that no arm borders (north-east for the
        // symmetric crosses).
        static constexpr int kSx[7] = {1, 1, 1, -1, -1, 1, 1};
        static constexpr int kSy[7] = {1, 1, 1, -1, 1, 1, -1};
        const int sx = kSx[Kind - akCross], sy = kSy[Kind - akCross];
        // The block starts Width/2 + 3 pixels from the centre in the chosen quadrant. On the left
        // side it is right-aligned toward the centre.
        const double g = Width / 2.0 + 3;
        x = sx > 0 ? cx + g : cx - g - b.Width;
        y = sy > 0 ? cy + g : cy - g - bh;
        align = sx > 0 ? TAlign::Left : TAlign::Right;
      }
  }
  DrawBlock(target, painter, b, x, y, align, font, TextColor, outline);
}

// =======================================================================================
// TAnnotationList

void TAnnotationList::Clear() {
  // Modified is set only when something was actually removed.
  if (!Items_.empty()) Modified = true;
  Items_.clear();
}

TAnnotation& TAnnotationList::Add(std::unique_ptr<TAnnotation> annotation) {
  // A null pointer adds a default annotation. Items are held by pointer, so the returned reference
  // survives later additions.
  if (!annotation) annotation = std::make_unique<TAnnotation>();
  Items_.push_back(std::move(annotation));
  Modified = true;
  return *Items_.back();
}

TAnnotation& TAnnotationList::AddCopy(const TAnnotation& annotation) {
  return Add(annotation.Clone());
}

TAnnotation& TAnnotationList::AddAsNew(std::unique_ptr<TAnnotation> annotation) {
  if (!annotation) annotation = std::make_unique<TAnnotation>();
  // A new annotation whose corners differ from an existing one's by less than 5 pixels in total is
  // shifted by (6, −6) once, at the first such match. It is then added and becomes the only
  // selection.
  for (const auto& other : Items_) {
    const int64_t diff = std::abs(int64_t(other->X1) - annotation->X1) +
                         std::abs(int64_t(other->Y1) - annotation->Y1) +
                         std::abs(int64_t(other->X2) - annotation->X2) +
                         std::abs(int64_t(other->Y2) - annotation->Y2);
    if (diff < 5) {
      annotation->MoveBy(6, -6);
      break;
    }
  }
  TAnnotation& a = Add(std::move(annotation));
  Select(&a);
  return a;
}

TAnnotation* TAnnotationList::Last() { return Items_.empty() ? nullptr : Items_.back().get(); }

std::unique_ptr<TAnnotation> TAnnotationList::DeleteLast() {
  // Hands the removed annotation back to the caller, or returns null for an empty list.
  if (Items_.empty()) return nullptr;
  std::unique_ptr<TAnnotation> a = std::move(Items_.back());
  Items_.pop_back();
  Modified = true;
  return a;
}

int32_t TAnnotationList::DeleteNear(double x, double y, double radius) {
  const size_t before = Items_.size();
  // Removes every annotation whose centre lies within radius of (x, y), including the boundary.
  std::erase_if(Items_, [&](const std::unique_ptr<TAnnotation>& a) {
    const double dx = (double(a->X1) + a->X2) / 2 - x, dy = (double(a->Y1) + a->Y2) / 2 - y;
    return dx * dx + dy * dy <= radius * radius;
  });
  const int32_t removed = int32_t(before - Items_.size());
  if (removed > 0) Modified = true;
  return removed;
}

TAnnotation& TAnnotationList::AddMarker(double x, double y, int32_t size, uint32_t colour) {
  auto a = std::make_unique<TAnnotation>();
  a->Kind = akCircle;
  // Size 7 gives half 3 and corners cx−3..cx+3; sizes below 2 give equal corners.
  const int32_t cx = Round(x), cy = Round(y), half = std::max(size, 1) / 2;
  a->X1 = cx - half;
  a->X2 = cx + half;
  a->Y1 = cy - half;
  a->Y2 = cy + half;
  a->FigureColor = colour;
  a->TextColor = colour;
  a->Width = 1;
  return Add(std::move(a));
}

std::unique_ptr<TAnnotation> TAnnotationList::DeleteFirstSelected() {
  // Only the first selected annotation in list order is removed and handed back.
  for (auto it = Items_.begin(); it != Items_.end(); ++it) {
    if ((*it)->Selected) {
      std::unique_ptr<TAnnotation> a = std::move(*it);
      Items_.erase(it);
      Modified = true;
      return a;
    }
  }
  return nullptr;
}

int32_t TAnnotationList::IndexOf(const TAnnotation* annotation) const {
  for (size_t i = 0; i < Items_.size(); ++i)
    if (Items_[i].get() == annotation) return int32_t(i);
  return -1;
}

void TAnnotationList::CopyTo(TAnnotationList& target) const {
  if (&target == this) return;
  target.Clear();
  // The target's items are replaced by deep copies, and the target is marked modified even when
  // the copy is empty.
  for (const auto& a : Items_) target.Items_.push_back(a->Clone());
  target.Modified = true;
}

void TAnnotationList::MergeInto(TAnnotationList& target) const {
  if (&target == this) return;
  const size_t before = target.Items_.size();
  // An item whose rectangle equals one already in the target overwrites it and leaves it
  // unselected; other items are appended as copies. Only items present before the merge are
  // searched, so an appended copy is never overwritten.
  for (const auto& a : Items_) {
    TAnnotation* same = nullptr;
    for (size_t i = 0; i < before && !same; ++i)
      if (target.Items_[i]->Rect() == a->Rect()) same = target.Items_[i].get();
    if (same) {
      same->Assign(*a);
      same->Selected = false;
      same->SavedSelected = false;
    } else {
      target.Items_.push_back(a->Clone());
    }
  }
  if (!Items_.empty()) target.Modified = true;
}

void TAnnotationList::BringToFront(const TAnnotation* annotation) {
  const int32_t i = IndexOf(annotation);
  if (i < 0 || i == Count() - 1) return;
  // Later items are drawn on top. The rotation moves the item to the end and keeps the order of
  // the others.
  std::rotate(Items_.begin() + i, Items_.begin() + i + 1, Items_.end());
  Modified = true;
}

void TAnnotationList::SendToBack(const TAnnotation* annotation) {
  const int32_t i = IndexOf(annotation);
  if (i <= 0) return;
  // The rotation moves the item to the front without reordering the rest.
  std::rotate(Items_.begin(), Items_.begin() + i, Items_.begin() + i + 1);
  Modified = true;
}

namespace {
double CentreDistance(const TAnnotation& a, int32_t x, int32_t y) {
  return std::hypot(double(x) - a.CentreX(), double(y) - a.CentreY());
}
}  // namespace

TAnnotation* TAnnotationList::AnnotationAt(int32_t x, int32_t y) {
  // Hidden annotations cannot be hit.
  if (!AnnotationsShown()) return nullptr;
  TAnnotation* best = nullptr;
  double bestD = std::numeric_limits<double>::infinity();
  for (const auto& a : Items_) {
    if (!a->Contains(x, y)) continue;
    const double d = CentreDistance(*a, x, y);
    // With <=, a later annotation wins a tie, and that is the one drawn on top.
    if (d <= bestD) {
      bestD = d;
      best = a.get();
    }
  }
  return best;
}

bool TAnnotationList::HitAny(int32_t x, int32_t y) const {
  // A list with more than kAnnMaxHitCount items reports no hit.
  if (!AnnotationsShown() || Count() > kAnnMaxHitCount) return false;
  return std::any_of(Items_.begin(), Items_.end(),
                     [&](const auto& a) { return a->Contains(x, y); });
}

TAnnotation* TAnnotationList::Current() {
  return const_cast<TAnnotation*>(std::as_const(*this).Current());
}

const TAnnotation* TAnnotationList::Current() const {
  // The current annotation is the selected one with the highest SelectionSeq, i.e. the one
  // selected last; it is null when nothing is selected.
  const TAnnotation* best = nullptr;
  for (const auto& a : Items_)
    if (a->Selected && (!best || a->SelectionSeq > best->SelectionSeq)) best = a.get();
  return best;
}

int32_t TAnnotationList::SelectedCount() const {
  return int32_t(std::count_if(Items_.begin(), Items_.end(),
                               [](const auto& a) { return a->Selected; }));
}

void TAnnotationList::Select(TAnnotation* annotation) {
  // Deselects all the others. A pointer that is not in the list leaves nothing selected.
  for (const auto& a : Items_)
    if (a.get() != annotation) a->SetSelected(false);
  if (annotation && IndexOf(annotation) >= 0) annotation->SetSelected(true);
}

void TAnnotationList::SelectAll() {
  for (const auto& a : Items_) a->SetSelected(true);
}

void TAnnotationList::SelectNext() {
  const int32_t i = IndexOf(Current());
  // With nothing selected, the most recently selected annotation is chosen. Otherwise the next one
  // in list order is chosen, wrapping from the last to the first.
  if (i < 0) return SelectMostRecent();
  Select(Items_[size_t((i + 1) % Count())].get());
}

void TAnnotationList::SelectPrevious() {
  const int32_t i = IndexOf(Current());
  if (i < 0) return SelectMostRecent();
  // Moves to the previous annotation in list order, wrapping from the first to the last.
  Select(Items_[size_t((i + Count() - 1) % Count())].get());
}

void TAnnotationList::SelectLast() { Select(Last()); }

void TAnnotationList::SelectMostRecent() {
  // Picks the highest stamp whether or not that annotation is selected now. On an empty list this
  // only clears the selection.
  TAnnotation* best = nullptr;
  for (const auto& a : Items_)
    if (!best || a->SelectionSeq > best->SelectionSeq) best = a.get();
  Select(best);
}

// The click of the annotate tool:
// 1. Shift restores the saved selection and counts as Ctrl.
// 2. With several selected (or one and Ctrl) the annotation under the point is noted with
//    whether it was selected.
// 3. Among the annotations containing the point the nearest centre wins; a selected one
//    with a corner handle under the point counts as distance 3, so handles win. Without
//    Ctrl the annotations not under the point and, unless the noted one was selected, all
//    other selected ones are deselected.
// 4. The winner is selected; with Ctrl a click on the noted, selected one deselects it.
// 5. With Ctrl or several selected the selection is saved, otherwise the saved one cleared.
TAnnHit TAnnotationList::MouseSelect(int32_t x, int32_t y, bool shift, bool ctrl) {
  if (!AnnotationsShown()) return {};
  if (shift) {
    for (const auto& a : Items_) a->SetSelected(a->SavedSelected);
    ctrl = true;
  }
  const int32_t selected = SelectedCount();
  TAnnotation* noted = nullptr;
  bool notedSelected = false;
  if (selected > 1 || (selected == 1 && ctrl)) {
    // AnnotationAt ignores handles, so the noted annotation can differ from the winner chosen
    // below.
    noted = AnnotationAt(x, y);
    notedSelected = noted && noted->Selected;
  }
  TAnnotation* winner = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& a : Items_) {
    if (a->Contains(x, y)) {
      const double d = a->Selected && a->HandleAt(x, y) != kHandleBody
                           ? 3.0 : CentreDistance(*a, x, y);
      if (d <= best) {
        best = d;
        winner = a.get();
      }
    } else if (!ctrl) {
      a->SetSelected(false);
    }
  }
  if (!ctrl && !notedSelected)
    for (const auto& a : Items_)
      if (a.get() != winner) a->SetSelected(false);
  if (winner) winner->SetSelected(!(ctrl && winner == noted && notedSelected));
  const bool save = ctrl || SelectedCount() > 1;
  for (const auto& a : Items_) a->SavedSelected = save && a->Selected;
  // Returns the winner, or null, together with the handle under the point as given by HandleAt.
  return {winner, winner ? winner->HandleAt(x, y) : kHandleBody};
}

void TAnnotationList::Shift(int32_t dx, int32_t dy) {
  // Moves every annotation, whereas MoveSelected moves only the selected ones and reports whether
  // any moved.
  for (const auto& a : Items_) a->MoveBy(dx, dy);
  if (!Items_.empty()) Modified = true;
}

bool TAnnotationList::MoveSelected(int32_t dx, int32_t dy) {
  bool any = false;
  for (const auto& a : Items_) {
    if (!a->Selected) continue;
    a->MoveBy(dx, dy);
    any = true;
  }
  if (any) Modified = true;
  return any;
}

void TAnnotationList::FlipHorizontal(int32_t width) {
  for (const auto& a : Items_) {
    // Mirrors across the image: with width 100, x 0 maps to 99 and 99 maps to 0.
    a->X1 = ClampCoord(int64_t(width) - 1 - a->X1);
    a->X2 = ClampCoord(int64_t(width) - 1 - a->X2);
  }
  if (!Items_.empty()) Modified = true;
}

void TAnnotationList::FlipVertical(int32_t height) {
  for (const auto& a : Items_) {
    a->Y1 = ClampCoord(int64_t(height) - 1 - a->Y1);
    a->Y2 = ClampCoord(int64_t(height) - 1 - a->Y2);
  }
  if (!Items_.empty()) Modified = true;
}

void TAnnotationList::Offset(int32_t width, int32_t height, int32_t dx, int32_t dy) {
  if (Items_.empty()) return;
  for (const auto& a : Items_) a->MoveBy(dx, dy);
  // After the move, an annotation is kept only if its x span reaches past 0 and starts before
  // width−1, and its y span does the same against height−1.
  std::erase_if(Items_, [&](const std::unique_ptr<TAnnotation>& a) {
    const bool inside = std::max(a->X1, a->X2) > 0 && std::min(a->X1, a->X2) < int64_t(width) - 1 &&
                        std::max(a->Y1, a->Y2) > 0 && std::min(a->Y1, a->Y2) < int64_t(height) - 1;
    return !inside;
  });
  // The list is marked modified even when nothing changed.
  Modified = true;
}

void TAnnotationList::Scale(double sy, double sx) {
  // The arguments come in the order sy, then sx. Non-positive or non-finite factors change
  // nothing. Font sizes scale by the mean factor, so 0.5 and 1.5 keep them as they are.
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return;
  auto scale = [](int32_t v, double s) {
    return RoundClamp(v * s, -kAnnMaxCoordinate, kAnnMaxCoordinate);
  };
  for (const auto& a : Items_) {
    a->X1 = scale(a->X1, sx);
    a->X2 = scale(a->X2, sx);
    a->Y1 = scale(a->Y1, sy);
    a->Y2 = scale(a->Y2, sy);
    a->FontSize = RoundClamp(a->FontSize * (sx + sy) / 2, 1, kAnnMaxFontSize);
  }
  if (!Items_.empty()) Modified = true;
}

void TAnnotationList::MapPositions(const std::function<void(double& x, double& y)>& map,
                                   bool corners, double fontScale) {
  auto coord = [](double v) { return RoundClamp(v, -kAnnMaxCoordinate, kAnnMaxCoordinate); };
  for (const auto& a : Items_) {
    // Arrows, rulers, or every kind when corners is set, map both ends so that direction follows
    // the map. Other kinds map only their centre and keep their size and orientation.
    if (corners || a->Kind == akArrow || a->Kind == akRuler) {
      double x1 = a->X1, y1 = a->Y1, x2 = a->X2, y2 = a->Y2;
      map(x1, y1);
      map(x2, y2);
      a->X1 = coord(x1);
      a->Y1 = coord(y1);
      a->X2 = coord(x2);
      a->Y2 = coord(y2);
    } else {
      double cx = (double(a->X1) + a->X2) / 2, cy = (double(a->Y1) + a->Y2) / 2;
      const double hx = (double(a->X2) - a->X1) / 2, hy = (double(a->Y2) - a->Y1) / 2;
      map(cx, cy);
      a->X1 = coord(cx - hx);
      a->X2 = coord(cx + hx);
      a->Y1 = coord(cy - hy);
      a->Y2 = coord(cy + hy);
    }
    // A fontScale of 1, or one that is non-positive or non-finite, leaves font sizes alone.
    if (fontScale != 1.0 && fontScale > 0 && std::isfinite(fontScale))
      a->FontSize = RoundClamp(a->FontSize * fontScale, 1, kAnnMaxFontSize);
  }
  if (!Items_.empty()) Modified = true;
}

std::vector<std::string> TAnnotationList::ToLines() const {
  std::vector<std::string> lines;
  lines.reserve(Items_.size());
  for (const auto& a : Items_) lines.push_back(a->ToLine());
  return lines;
}

TAnnParseResult TAnnotationList::FromLines(const std::vector<std::string>& lines) {
  TAnnParseResult r;
  // Replaces the list. Reading stops at the first bad line, which is reported, and the annotations
  // before it are kept.
  Items_.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    auto a = std::make_unique<TAnnotation>();
    if (!a->FromLine(lines[i])) {
      r.Ok = false;
      r.BadLine = int32_t(i);
      break;
    }
    Items_.push_back(std::move(a));
    ++r.Added;
  }
  // The list now matches its source, so it is not marked modified.
  Modified = false;
  return r;
}

TAnnParseResult TAnnotationList::ReadFromHeader(const TFitsStrings& header) {
  return FromLines(header.ReadAnnotations());
}

void TAnnotationList::WriteToHeader(TFitsStrings& header) const {
  // Lines are written in list order, which is also the drawing order.
  const std::vector<std::string> lines = ToLines();
  header.WriteAnnotations(&lines);
}

bool TAnnotationList::SaveToFile(const std::filesystem::path& path, bool all) const {
  // The first line is a header that tells a full file from a single annotation. A single save with
  // no current annotation writes nothing and fails.
  std::string content = all ? kAnnFileHeaderAll : kAnnFileHeaderOne;
  content += '\n';
  if (all) {
    for (const auto& a : Items_) content += a->ToLine() + '\n';
  } else {
    const TAnnotation* current = Current();
    if (!current) return false;
    content += current->ToLine() + '\n';
  }
  // Writes to "<path>.part" and renames it over path only after a complete write. A failure leaves
  // any existing file untouched and removes the temporary.
  std::filesystem::path temp = path;
  temp += ".part";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(content.data(), std::streamsize(content.size()));
    f.close();
    if (!f) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

TAnnFileResult TAnnotationList::OpenFile(const std::filesystem::path& path,
                                         int32_t viewCentreX, int32_t viewCentreY) {
  TAnnFileResult r;
  // An unreadable file, or one larger than kAnnMaxFileBytes, gives Ok false. After a successful
  // read Ok is true even if no line parses.
  const std::optional<std::string> content = ReadSmallFile(path, uint64_t(kAnnMaxFileBytes));
  if (!content) return r;
  r.Ok = true;
  std::vector<std::string> lines = SplitTextLines(*content);
  if (lines.empty()) return r;
  std::string_view first = lines[0];
  // A UTF-8 byte order mark is skipped before the header is checked.
  if (first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
  // A first line without "notations" marks a single-annotation file, whose annotation is centred
  // on the view.
  const bool single = first.find("notations") == std::string_view::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Blank lines are skipped, and lines that fail to parse are counted in BadLines.
    if (lines[i].find_first_not_of(" \t") == std::string::npos) continue;
    auto a = std::make_unique<TAnnotation>();
    if (!a->FromLine(lines[i])) {
      ++r.BadLines;
      continue;
    }
    if (single) a->CentreOn(viewCentreX, viewCentreY);
    // Each annotation read goes through AddAsNew, so it is moved off near-duplicates and selected;
    // the last one read stays selected.
    AddAsNew(std::move(a));
    ++r.Added;
  }
  return r;
}

void TAnnotationList::Draw(TImg32& target, const TAnnParams& params, TTextPainter& painter) const {
  // Hidden annotations draw nothing. Items are drawn in list order, so later ones cover earlier
  // ones.
  if (!AnnotationsShown()) return;
  for (const auto& a : Items_) {
    // With SkipMarkedCircles set, circles in either marked colour are left out.
    if (params.SkipMarkedCircles && a->Kind == akCircle &&
        (a->FigureColor == kAnnMarkedCircleColour1 || a->FigureColor == kAnnMarkedCircleColour2))
      continue;
    a->Draw(target, params, painter);
  }
}

}  // namespace orlu
