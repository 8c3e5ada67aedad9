// FITS header cards: card texts, value parsing, keyword families and the block reader/writer.
#include "header/ImaHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/UniqueFd.h"
#include "header/FitsCompressKeys.h"

namespace orlu {

// The prefix ends in a NUL character, 12 bytes in all. It is built by concatenation because a NUL
// inside a string literal would end a const char* string. ExportHeaderText writes it and
// ImportHeaderText strips it.
const std::string TFitsStrings::kHeaderTextPrefix = std::string("FITS_HEADER") + '\0';

namespace {

// The logical value T sits in column 30, its fixed-format position.
constexpr const char* kSimpleCard = "SIMPLE  =                    T";
constexpr std::string_view kAnnotatePrefix = "COMMENT {ANNOTATE ";
// The 18-character prefix, 61 characters of text and one end mark fill exactly 80 columns, so the
// end mark always lands in column 80.
constexpr std::size_t kAnnotateChunk = 61;
constexpr std::string_view kHistoryContinuation = "HISTORY   {_";
// A record card is "HISTORY " plus 68 body characters plus a 4-character tag, which is 80 columns.
// A continuation card is the 12-character prefix plus 68 body characters.
constexpr std::size_t kHistoryChunk = 68;
// A history line gets at most 20 cards: the record card and up to 19 continuations.
constexpr int kMaxHistoryCards = 20;
// Room for a string value between the opening quote in column 11 and a closing quote that
// must stay within column 80.
constexpr std::size_t kMaxQuotedValue = 68;

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters are folded, so the comparison does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool StartsWithNoCase(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && EqualsNoCase(s.substr(0, p.size()), p);
}

// Trim of every character with a code up to 32, the notion of "blank" in cards.
std::string_view Trim32(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string PadLeft(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The value is right-justified in 20 columns. After the 8-column keyword and "= ", it therefore
// ends in column 30.
std::string IntText20(int64_t v) { return PadLeft(std::to_string(v), 20); }

// Longest number at the start of s (blanks skipped): sign, digits, point, exponent with E or
// the FORTRAN D. False when no digit starts it or the value is out of the double range.
bool ParseLeadingReal(std::string_view s, double& out) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string num;
  std::size_t j = i;
  // Only a "-" is copied, because std::from_chars does not accept a leading "+".
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
    if (s[j] == '-') num += '-';
    ++j;
  }
  std::size_t digits = 0;
  while (j < s.size() && IsDigit(s[j])) num += s[j++], ++digits;
  if (j < s.size() && s[j] == '.') {
    num += s[j++];
    while (j < s.size() && IsDigit(s[j])) num += s[j++], ++digits;
  }
  // The digit count covers both the integer and the fraction parts. So ".5" and "5." are numbers,
  // but "." or "-" alone is not.
  if (digits == 0) return false;
  // The exponent is appended only when at least one digit follows its optional sign. In "1.5E" or
  // "2D+", the letter is ignored and the result is 1.5 or 2. A D is written as "e" because
  // from_chars only knows "e": "1.5D3" becomes "1.5e3", which is 1500.
  if (j < s.size() && (s[j] == 'E' || s[j] == 'e' || s[j] == 'D' || s[j] == 'd')) {
    std::size_t k = j + 1;
    std::string exp = "e";
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) exp += s[k++];
    if (k < s.size() && IsDigit(s[k])) {
      while (k < s.size() && IsDigit(s[k])) exp += s[k++];
      num += exp;
    }
  }
  double v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  // A value too large for a double, such as 1E999, fails on from_chars' error code. The isfinite
  // test refuses any non-finite value that gets through.
  if (res.ec != std::errc() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Index where the value of a card begins to be a quoted string: the first non-blank from
// column 10 on; npos when the value is not quoted.
std::size_t OpeningQuote(std::string_view card) {
  // Index 9 is column 10, right after the value indicator "=" in column 9.
  for (std::size_t i = 9; i < card.size(); ++i) {
    if (card[i] == '\'') return i;
    if (card[i] != ' ') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// FITS string value starting after the opening quote: '' stands for one quote, a single
// quote closes it; trailing blanks are not significant.
std::string UnquoteFrom(std::string_view card, std::size_t open) {
  std::string v;
  for (std::size_t i = open + 1; i < card.size(); ++i) {
    if (card[i] == '\'') {
      if (i + 1 < card.size() && card[i + 1] == '\'') {
        v += '\'';
        ++i;
        continue;
      }
      break;
    }
    v += card[i];
  }
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// Value text between quotes: printable ASCII, quotes doubled, cut so that the card's closing
// quote stays within 80 columns (never splitting a doubled quote).
std::string QuotedValue(std::string_view value) {
  const std::string clean = TFitsStrings::PrintableAscii(value);
  std::string out;
  for (char c : clean) {
    const std::size_t need = c == '\'' ? 2 : 1;
    // A quote needs two characters. With 67 characters already in the value, a quote does not fit
    // and the value stops before it, so a doubled quote is never split.
    if (out.size() + need > kMaxQuotedValue) break;
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string StringCard(std::string_view key, std::string_view value, std::string_view comment) {
  std::string card = TFitsStrings::Name8(key) + "= '" + QuotedValue(value) + "'";
  // Without a comment, a single blank follows the closing quote.
  if (comment.empty())
    card += ' ';
  else
    card += " / " + TFitsStrings::PrintableAscii(comment);
  return card;
}

std::string IntCard(std::string_view key, int64_t value) {
  return TFitsStrings::Name8(key) + "= " + IntText20(value);
}

// Card text as read from a file: trailing blanks (and NUL padding) removed, every other
// byte outside printable ASCII shown as "?".
std::string CardFromRaw(const char* raw) {
  std::size_t n = TFitsStrings::kCardLength;
  while (n > 0 && static_cast<unsigned char>(raw[n - 1]) <= 32) --n;
  std::string s(raw, n);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = '?';
  }
  return s;
}

// General number text of up to 15 significant digits with a plain exponent ("1.5E-7").
std::string GeneralText(double v) {
  // The exponent is rewritten: "e-07" becomes "E-7" and "e+20" becomes "E20". A "+" sign is
  // dropped, and leading zeros are removed while at least one digit stays.
  std::string s = FormatG(v, 15);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string_view ex = std::string_view(s).substr(e + 1);
  bool neg = false;
  if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
    neg = ex.front() == '-';
    ex.remove_prefix(1);
  }
  while (ex.size() > 1 && ex.front() == '0') ex.remove_prefix(1);
  return mant + "E" + (neg ? "-" : "") + std::string(ex);
}

// Up to `want` numbers of a coordinate text: runs of digits, signs and decimal points ("," is
// a decimal point too); a run that is no number is skipped.
std::vector<double> ScanNumbers(std::string_view text, std::size_t want) {
  std::vector<double> out;
  std::string tok;
  auto flush = [&] {
    double v = 0;
    if (!tok.empty() && ParseDouble(tok, v)) out.push_back(v);
    tok.clear();
  };
  for (char c : text) {
    // Scanning stops as soon as want numbers are found, so later text is never parsed.
    if (out.size() >= want) break;
    // A run is made of digits, signs, points and commas, and a comma becomes a point. For example,
    // "12h 30m 45,5s" gives 12, 30 and 45.5. A run that ParseDouble refuses is dropped and does
    // not count toward want.
    if (IsDigit(c) || c == '+' || c == '-' || c == '.' || c == ',')
      tok += c == ',' ? '.' : c;
    else
      flush();
  }
  // The last run has no separator after it, so it is flushed here.
  if (out.size() < want) flush();
  if (out.size() > want) out.resize(want);
  return out;
}

// These are the keywords that the geometry and scaling setters write. Header text export and
// import leave them out, so they always come from the image, not from the text.
bool StructuralKey(std::string_view kw) {
  static constexpr std::string_view keys[] = {"SIMPLE", "NAXIS", "NAXIS1", "NAXIS2",
                                              "NAXIS3", "BZERO", "BSCALE", "BITPIX"};
  return std::find(std::begin(keys), std::end(keys), kw) != std::end(keys);
}

// ---------------------------------------------------------------- unit walking

// The cards of one header unit that tell its data size.
struct SizeKeys {
  // A Has flag is set by the first card of a keyword, and later duplicates are ignored. A missing
  // or unparsable value is stored as NaN, which CountValue later refuses.
  bool HasBitpix = false, HasNaxis = false, HasPcount = false, HasGcount = false;
  double Bitpix = 0, Naxis = 0, Pcount = 0, Gcount = 1;
  bool Groups = false;
  // The pairs are (n, NAXISn value), in card order rather than sorted by n.
  std::vector<std::pair<int, double>> Axes;  // NAXISn, first occurrence of each n
};

struct UnitHeader {
  // The number of header blocks read, counting the one that holds END.
  int64_t Blocks = 0;
  bool ImageExtension = false;  // XTENSION = 'IMAGE...'
  bool ZImage = false;          // a binary table holding a tile-compressed image
  SizeKeys Keys;
};

// Eof means there is no byte at all where the unit should start. Truncated means a partial block,
// or the file ends before END. TooLong means there are more header blocks than the limit.
enum class UnitRead { Ok, Eof, Truncated, TooLong, IoError };

// Reads exactly one block at a 64-bit offset; returns the byte count (short at the end of the
// file) or -1 on an error.
int64_t ReadBlock(int fd, int64_t offset, char* buf) {
  int64_t got = 0;
  while (got < TFitsStrings::kBlockSize) {
    const ssize_t r = ::pread(fd, buf + got, static_cast<std::size_t>(TFitsStrings::kBlockSize - got),
                              static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Only the first non-blank character is looked at: "T", "t" and "True" are true, and anything else
// is false.
bool LogicalTrue(std::string_view valueText) {
  std::string_view v = Trim32(valueText);
  return !v.empty() && (v.front() == 'T' || v.front() == 't');
}

void NoteSizeKey(const char* raw, SizeKeys& k) {
  std::string_view card(raw, TFitsStrings::kCardLength);
  // A card counts only with "=" at index 8 (column 9), the value indicator. COMMENT, HISTORY and
  // blank cards are ignored.
  if (card[8] != '=') return;
  std::string_view key = Trim32(card.substr(0, 8));
  std::string_view value = card.substr(9);
  double v = 0;
  // The first card of a keyword is kept even when its value does not parse; it is stored as NaN.
  auto num = [&](bool& has, double& dst) {
    if (has) return;
    has = true;
    dst = ParseLeadingReal(value, v) ? v : std::numeric_limits<double>::quiet_NaN();
  };
  if (EqualsNoCase(key, "BITPIX")) {
    num(k.HasBitpix, k.Bitpix);
  } else if (EqualsNoCase(key, "NAXIS")) {
    num(k.HasNaxis, k.Naxis);
  } else if (EqualsNoCase(key, "PCOUNT")) {
    num(k.HasPcount, k.Pcount);
  } else if (EqualsNoCase(key, "GCOUNT")) {
    num(k.HasGcount, k.Gcount);
  } else if (EqualsNoCase(key, "GROUPS")) {
    k.Groups = LogicalTrue(value);
  } else if (StartsWithNoCase(key, "NAXIS") && key.size() > 5 && key.size() <= 8) {
    int n = 0;
    for (char c : key.substr(5)) {
      if (!IsDigit(c)) return;
      n = n * 10 + (c - '0');
    }
    for (const auto& a : k.Axes)
      if (a.first == n) return;
    k.Axes.emplace_back(n, ParseLeadingReal(value, v) ? v : std::numeric_limits<double>::quiet_NaN());
  }
}

// A non-negative integral count that a header gives, or -1 when it is anything else.
int64_t CountValue(double v) {
  // The 4e18 bound keeps the cast within int64_t. Fractions, negative values, NaN and infinities
  // give -1.
  if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 4.0e18) return -1;
  return static_cast<int64_t>(v);
}

// Bytes of the data unit, without padding; -1 when the header does not describe a size.
int64_t DataBytes(const SizeKeys& k, bool primary) {
  if (!k.HasBitpix || !k.HasNaxis) return -1;
  // BITPIX -32 and 32 both give 4 bytes per value; the sign only tells floating point from
  // integer.
  const int64_t bitpix = CountValue(std::fabs(k.Bitpix));
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64) return -1;
  const int64_t naxis = CountValue(k.Naxis);
  if (naxis < 0 || naxis > 999) return -1;
  // NAXIS 0 means the unit has no data.
  if (naxis == 0) return 0;
  auto axis = [&](int n) -> int64_t {
    for (const auto& a : k.Axes)
      if (a.first == n) return CountValue(a.second);
    return -1;
  };
  int64_t n1 = axis(1);
  if (n1 < 0) return -1;
  // Random groups: NAXIS1 = 0 and the data are GCOUNT groups of PCOUNT + NAXIS2...NAXISn.
  const bool groups = primary && n1 == 0 && k.Groups;
  // In random groups the NAXIS1 of 0 is left out of the product, which would otherwise make the
  // size zero.
  int64_t product = groups ? 1 : n1;
  for (int n = 2; n <= naxis; ++n) {
    const int64_t a = axis(n);
    // An axis from 2 to NAXIS that is missing or not a non-negative integer, or a product beyond
    // int64_t, makes the size unknown (-1).
    if (a < 0 || __builtin_mul_overflow(product, a, &product)) return -1;
  }
  int64_t pcount = 0, gcount = 1;
  // PCOUNT and GCOUNT only count for extensions and random groups. A plain primary uses 0 and 1
  // even when it carries those cards.
  if (!primary || groups) {
    pcount = k.HasPcount ? CountValue(k.Pcount) : 0;
    gcount = k.HasGcount ? CountValue(k.Gcount) : 1;
    if (pcount < 0 || gcount < 0) return -1;
  }
  // The size is (product + PCOUNT) × GCOUNT × bytes per value. For example, a primary with BITPIX
  // 16, NAXIS1 100 and NAXIS2 50 gives (5000 + 0) × 1 × 2 = 10000 bytes.
  int64_t total = 0;
  if (__builtin_add_overflow(product, pcount, &total) ||
      __builtin_mul_overflow(total, gcount, &total) ||
      __builtin_mul_overflow(total, bitpix / 8, &total))
    return -1;
  return total;
}

// Reads one header unit at offset (a multiple of 2880) up to its END card. Cards are appended
// to store when given, runs of blank cards shrunk to one. maxBlocks 0 means no limit.
UnitRead ReadUnitHeader(int fd, int64_t offset, int64_t maxBlocks, std::vector<std::string>* store,
                        UnitHeader& out) {
  // out is reset, so a failed read carries no counts or flags from an earlier call.
  out = UnitHeader();
  char block[TFitsStrings::kBlockSize];
  bool previousBlank = false;
  for (;;) {
    const int64_t got = ReadBlock(fd, offset + out.Blocks * TFitsStrings::kBlockSize, block);
    if (got < 0) return UnitRead::IoError;
    // A short block ends the read. Zero bytes in the first block is a clean end of file (Eof);
    // anything else is Truncated, including a file that ends before END.
    if (got < TFitsStrings::kBlockSize)
      return out.Blocks == 0 && got == 0 ? UnitRead::Eof : UnitRead::Truncated;
    ++out.Blocks;
    // The limit is checked after counting, so exactly maxBlocks blocks are allowed. With maxBlocks
    // 2, reading a third block returns TooLong.
    if (maxBlocks > 0 && out.Blocks > maxBlocks) return UnitRead::TooLong;
    // The keyword is matched by its first four letters only. The value's first letters are read at
    // index 11 (column 12), just after an opening quote in column 11.
    if (out.Blocks == 1)
      out.ImageExtension = std::memcmp(block, "XTEN", 4) == 0 && block[8] == '=' &&
                           std::memcmp(block + 11, "IMA", 3) == 0;
    for (int c = 0; c < TFitsStrings::kCardsPerBlock; ++c) {
      const char* raw = block + c * TFitsStrings::kCardLength;
      // Size keys are noted on every card up to and including END. Cards after END in the same
      // block are never looked at.
      NoteSizeKey(raw, out.Keys);
      if (raw[8] == '=' && EqualsNoCase(std::string_view(raw, 8), "ZIMAGE  ") &&
          LogicalTrue(std::string_view(raw + 9, TFitsStrings::kCardLength - 9)))
        out.ZImage = true;
      // The END card is recognised by its keyword as it stands in the file.
      const bool isEnd = std::memcmp(raw, "END     ", 8) == 0;
      if (store) {
        std::string card = CardFromRaw(raw);
        const bool blank = card.empty();
        // Of a run of consecutive blank cards, only the first is stored.
        if (!(blank && previousBlank)) store->push_back(std::move(card));
        previousBlank = blank;
      }
      // The END card has already been noted and stored when the read returns.
      if (isEnd) return UnitRead::Ok;
    }
  }
}

int64_t RoundUpToBlocks(int64_t bytes) {
  const int64_t b = TFitsStrings::kBlockSize;
  // Rounds up to whole blocks: 0 stays 0, and with 2880-byte blocks 10000 bytes become 11520.
  return (bytes + b - 1) / b * b;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // The computation counts years from March, so January and February belong to the next calendar
  // year.
  if (m <= 2) ++y;
}

}  // namespace

// ================================================================ plain list

void TFitsStrings::Insert(int i, std::string card) {
  // An index out of range is clamped: a negative one inserts at the front, and one past the end
  // appends.
  i = Clamp(i, 0, Count());
  Cards_.insert(Cards_.begin() + i, std::move(card));
}

void TFitsStrings::Delete(int i) {
  // An index out of range is ignored, including -1. This lets DeleteKey pass IndexOfKey's result
  // unchecked.
  if (i >= 0 && i < Count()) Cards_.erase(Cards_.begin() + i);
}

int TFitsStrings::IndexOf(std::string_view text) const {
  for (int i = 0; i < Count(); ++i)
    if (Cards_[static_cast<std::size_t>(i)] == text) return i;
  return -1;
}

std::string TFitsStrings::Text() const {
  std::string s;
  for (std::size_t i = 0; i < Cards_.size(); ++i) {
    // Cards are joined by LF, with no LF after the last card.
    if (i) s += '\n';
    s += Cards_[i];
  }
  return s;
}

// ================================================================ card helpers

int TFitsStrings::IndexOfKey(std::string_view key) const {
  const std::string key8 = Name8(key);
  for (int i = 0; i < Count(); ++i) {
    const std::string& c = Cards_[static_cast<std::size_t>(i)];
    // Only value cards count: "=" at index 8 and no "=" before it. The key is padded and
    // upper-cased, so "naxis" finds "NAXIS   = ..." but not "NAXIS1  = ...", and a COMMENT card
    // never matches. The first matching card wins.
    if (c.size() > 8 && c[8] == '=' && c.find('=') == 8 && EqualsNoCase(std::string_view(c).substr(0, 8), key8))
      return i;
  }
  return -1;
}

std::string TFitsStrings::Name8(std::string_view key) {
  // Keys longer than eight characters are cut, so "DATE-OBSERVED" becomes "DATE-OBS".
  return PadRight(UpperAscii(key.substr(0, 8)), 8);  // keywords are upper case in FITS
}

std::string TFitsStrings::KeywordOf(std::string_view card) {
  return UpperAscii(Trim32(card.substr(0, 8)));
}

bool TFitsStrings::IsEndCard(std::string_view card) {
  // END must stand alone or be followed by a blank, optionally after one leading blank. "ENDX" is
  // not an END card.
  return card == "END" || StartsWith(card, "END ") || StartsWith(card, " END ");
}

bool TFitsStrings::IsBlankCard(std::string_view card) { return Trim32(card).empty(); }

std::string TFitsStrings::PrintableAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 32 && u <= 126) {
      out += static_cast<char>(u);
      ++i;
      continue;
    }
    // One "?" per character: a well-formed UTF-8 sequence is one character.
    std::size_t len = 0;
    // Lead bytes C2..DF, E0..EF and F0..F4 start sequences of 2, 3 and 4 bytes, as in UTF-8. Any
    // other byte, including a stray continuation byte, becomes its own "?".
    if (u >= 0xC2 && u <= 0xDF)
      len = 2;
    else if (u >= 0xE0 && u <= 0xEF)
      len = 3;
    else if (u >= 0xF0 && u <= 0xF4)
      len = 4;
    // A sequence that is cut off by the end of the text, or that has a byte which is no
    // continuation byte, yields "?" for its lead byte only. The next byte is then read afresh. A
    // well-formed é (C3 A9) gives a single "?".
    bool seq = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; seq && k < len; ++k)
      seq = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    out += '?';
    i += seq ? len : 1;
  }
  return out;
}

std::string TFitsStrings::FormatRealValue(double x) {
  // NaN and infinities give an empty text; SetReal already refuses them before calling this.
  if (!std::isfinite(x)) return {};
  if (x == 0) return PadLeft("0.0", 20);
  const double a = std::fabs(x);
  std::string s;
  // Magnitudes below 1e-4 or from 1e9 up use exponent form. The exponent gets three digits after
  // its sign, so "E-07" becomes "E-007".
  if (a < 1e-4 || a >= 1e9) {
    s = FormatExp(x, 12);  // mantissa with 13 significant digits, exponent "E+dd"
    const std::size_t e = s.find('E');
    if (e != std::string::npos && e + 1 < s.size()) {
      std::string digits = s.substr(e + 2);
      if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
      s = s.substr(0, e + 2) + digits;
    }
  } else {
    // Otherwise general format is used, with 13 significant digits below a million and 15 from
    // there up. A whole number gets ".0" so it reads as a real: 42 gives "42.0".
    s = FormatG(x, a >= 1e6 ? 15 : 13);
    if (s.find('.') == std::string::npos && s.find('e') == std::string::npos &&
        s.find('E') == std::string::npos)
      s += ".0";
  }
  return PadLeft(s, 20);
}

std::string TFitsStrings::FormatSexagesimal(double x) {
  const char sign = x >= 0 ? '+' : '-';
  // Half a millisecond of arc (1/7200000 degree) is added before truncating, so the last field is
  // rounded rather than cut. 10.5 gives "+10 30 00.000" and -0.5 gives "-00 30 00.000".
  const double a = std::fabs(x) + 1.0 / 7200000.0;
  const double d = std::trunc(a);
  const double f = a - d;
  const int32_t m = Trunc(f * 60);
  const int32_t s = Trunc(f * 3600 - 60.0 * m);
  const int32_t ms = Trunc(f * 3600000 - 60000.0 * m - 1000.0 * s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%c%.2d %.2d %.2d.%.3d", sign, Trunc(d), m, s, ms);
  return buf;
}

// ================================================================ basic list handling

void TFitsStrings::AddBeforeEnd(std::string card) {
  // On an empty list nothing is added, not even the card.
  if (Cards_.empty()) return;
  // Only the last END card is removed, followed by any trailing blank cards. The new card lands
  // right after the last non-blank card, and a new "END" closes the list.
  for (std::size_t i = Cards_.size(); i-- > 0;)
    if (IsEndCard(Cards_[i])) {
      Cards_.erase(Cards_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  while (!Cards_.empty() && IsBlankCard(Cards_.back())) Cards_.pop_back();
  Cards_.push_back(std::move(card));
  Cards_.emplace_back("END");
}

void TFitsStrings::FinishEnd() {
  if (Cards_.empty()) return;
  // Unlike AddBeforeEnd, every END card is removed. The list then ends in a single "END " card
  // right after its last non-blank card.
  std::erase_if(Cards_, [](const std::string& c) { return IsEndCard(c); });
  while (!Cards_.empty() && IsBlankCard(Cards_.back())) Cards_.pop_back();
  Cards_.emplace_back("END ");
}

void TFitsStrings::RemoveEmptyCards() {
  std::erase_if(Cards_, [](const std::string& c) { return c.empty(); });
}

void TFitsStrings::InitMinimal() {
  // The five structural cards in the order SetGeometry checks, with zero axis lengths, and END:
  // six cards in all, the count below which SetGeometry rebuilds the list.
  Cards_ = {kSimpleCard, "BITPIX  =                   32", "NAXIS   =                    2",
            "NAXIS1  =                    0", "NAXIS2  =                    0", "END"};
}

void TFitsStrings::SetCard(std::string card) {
  // The card's first eight characters are its key. The first value card with that key is replaced;
  // otherwise the card goes before END. A card without "=" in column 9, such as HISTORY, never
  // finds a match and is always added.
  const int i = IndexOfKey(std::string_view(card).substr(0, 8));
  if (i >= 0)
    Cards_[static_cast<std::size_t>(i)] = std::move(card);
  else
    AddBeforeEnd(std::move(card));
}

void TFitsStrings::InsertString(int index, std::string_view key, std::string_view value) {
  // No lookup is made, so a card with the same key may already exist elsewhere.
  Insert(index, StringCard(key, value, {}));
}

void TFitsStrings::InsertInt(int index, std::string_view key, std::string_view comment, int64_t value) {
  std::string card = IntCard(key, value);
  if (!comment.empty()) card += " / " + PrintableAscii(comment);
  Insert(index, std::move(card));
}

// ================================================================ getters

double TFitsStrings::GetReal(std::string_view key, bool& found) const {
  const int i = IndexOfKey(key);
  found = i >= 0;
  if (!found) return 0;
  double v = 0;
  // A missing key gives 0 with found false. A present key whose value does not parse gives 0 with
  // found true, so found tells presence, not a numeric value. A quoted string value also reads as
  // 0.
  return ParseLeadingReal(std::string_view(Cards_[static_cast<std::size_t>(i)]).substr(9), v) ? v : 0;
}

double TFitsStrings::GetReal(std::string_view key) const {
  bool found = false;
  return GetReal(key, found);
}

// Goes through GetReal, so a missing or unparsable key gives 0.
int32_t TFitsStrings::GetInt(std::string_view key) const { return Round(GetReal(key)); }

std::string TFitsStrings::GetString(std::string_view key, bool& found) const {
  const int i = IndexOfKey(key);
  found = i >= 0;
  if (!found) return {};
  const std::string& c = Cards_[static_cast<std::size_t>(i)];
  const std::size_t q = OpeningQuote(c);
  // found is true even when the value is not quoted. The result is then empty, just as for a
  // missing key.
  if (q == std::string_view::npos) return {};
  return UnquoteFrom(c, q);
}

std::string TFitsStrings::GetString(std::string_view key) const {
  bool found = false;
  return GetString(key, found);
}

std::string TFitsStrings::GetRawValue(std::string_view key, bool& found) const {
  const int i = IndexOfKey(key);
  found = i >= 0;
  if (!found) return {};
  // Takes columns 11 to 80 of the card, cuts at " /", turns quotes into blanks and trims. For
  // example, "NAXIS1  =  100 / width" gives "100", and "OBJECT  = 'M31' / name" gives "M31".
  std::string v = Cards_[static_cast<std::size_t>(i)].substr(std::min<std::size_t>(10, Cards_[static_cast<std::size_t>(i)].size()), 70);
  // An unquoted value ends where a " /" comment begins.
  const std::size_t slash = v.find(" /");
  if (slash != std::string::npos) v.resize(slash);
  for (char& c : v)
    if (c == '\'') c = ' ';
  return std::string(Trim32(v));
}

bool TFitsStrings::IsStringKey(std::string_view key) const {
  const int i = IndexOfKey(key);
  return i >= 0 && OpeningQuote(Cards_[static_cast<std::size_t>(i)]) != std::string_view::npos;
}

std::string TFitsStrings::GetValueText(std::string_view key) const {
  const int i = IndexOfKey(key);
  // A missing key gives "?". A string value is trimmed, and a number goes through GeneralText, so
  // 1.5e-7 gives "1.5E-7".
  if (i < 0) return "?";
  if (IsStringKey(key)) return std::string(Trim32(GetString(key)));
  return GeneralText(GetReal(key));
}

// ================================================================ setters and deleters

namespace {
// Overwrites (replace) or keeps the key's first card, or adds the card before END.
void PutCard(TFitsStrings& h, std::string_view key, std::string card, bool replace) {
  const int i = h.IndexOfKey(key);
  if (i >= 0) {
    if (replace) h[i] = std::move(card);
  } else {
    h.AddBeforeEnd(std::move(card));
  }
}
}  // namespace

void TFitsStrings::SetString(std::string_view key, std::string_view value, bool replace) {
  PutCard(*this, key, StringCard(key, value, {}), replace);
}

void TFitsStrings::SetStringIfNotEmpty(std::string_view key, std::string_view value) {
  const std::string_view v = Trim32(value);
  // A blank or empty value leaves any existing card untouched.
  if (!v.empty()) SetString(key, v, true);
}

void TFitsStrings::SetStringComment(std::string_view key, std::string_view value, bool replace,
                                    std::string_view comment) {
  PutCard(*this, key, StringCard(key, value, comment), replace);
}

void TFitsStrings::SetReal(std::string_view key, bool replace, double value) {
  if (!std::isfinite(value)) return;  // a card never holds NaN or Inf
  // FormatRealValue right-justifies the value to end in column 30, as IntCard does.
  PutCard(*this, key, Name8(key) + "= " + FormatRealValue(value), replace);
}

void TFitsStrings::SetInt(std::string_view key, int64_t value, bool replace) {
  PutCard(*this, key, IntCard(key, value), replace);
}

// Only the first card with the key is removed. Callers loop with HasKey to remove duplicates.
void TFitsStrings::DeleteKey(std::string_view key) { Delete(IndexOfKey(key)); }

bool TFitsStrings::RenameKey(std::string_view oldKey, std::string_view newKey) {
  const int i = IndexOfKey(oldKey);
  if (i < 0) return false;
  std::string& c = Cards_[static_cast<std::size_t>(i)];
  // Only the first eight columns are replaced; the value and comment stay. IndexOfKey only returns
  // cards longer than eight characters.
  c = Name8(newKey) + c.substr(8);
  return true;
}

void TFitsStrings::AddComment(std::string_view text) {
  // "COMMENT " plus at most 72 characters fills no more than 80 columns.
  AddBeforeEnd("COMMENT " + PrintableAscii(text).substr(0, 72));
}

void TFitsStrings::AddHistory(std::string_view text) {
  AddBeforeEnd("HISTORY " + PrintableAscii(text).substr(0, 72));
}

void TFitsStrings::SetCardFromText(std::string_view text) {
  // For "KEY = value" text, a value holding a single or double quote anywhere becomes a string
  // with its first and last characters stripped, so "'abc'" gives abc. Any other value is set as a
  // real when ParseDouble accepts it and is dropped otherwise. Text without "=" is only used when
  // it starts with COMMENT or HISTORY, and the card text is then taken from its ninth character
  // on.
  const std::size_t eq = text.find('=');
  if (eq != std::string_view::npos) {
    const std::string key = PrintableAscii(UpperAscii(Trim32(text.substr(0, eq))));
    if (key.empty()) return;
    const std::string_view value = Trim32(text.substr(eq + 1)).substr(0, 99);
    if (value.find_first_of("'\"") != std::string_view::npos) {
      SetString(key, value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string_view(), true);
    } else {
      double v = 0;
      if (ParseDouble(value, v)) SetReal(key, true, v);
    }
    return;
  }
  const std::string_view rest = text.size() > 8 ? text.substr(8) : std::string_view();
  if (StartsWithNoCase(text, "COMMENT"))
    AddComment(rest);
  else if (StartsWithNoCase(text, "HISTORY"))
    AddHistory(rest);
}

void TFitsStrings::ImportText(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Lines are split at every character with a code below 14. These include LF, CR and NUL, and
    // also the tab, so a tab ends a line as well.
    if (i < text.size() && static_cast<unsigned char>(text[i]) >= 14) continue;
    const std::string line = PrintableAscii(Trim32(text.substr(start, i - start))).substr(0, 80);
    start = i + 1;
    if (line.empty() || IsEndCard(line)) continue;  // the header keeps its own END
    // The test is case-sensitive. COMMENT lines are always appended, and every other line replaces
    // the first value card with the same first eight characters or is added before END.
    if (StartsWith(line, "COMMENT"))
      AddBeforeEnd(line);
    else
      SetCard(line);
  }
}

// ================================================================ geometry and scaling

void TFitsStrings::SetGeometry(int32_t width, int32_t height, bool colour, int32_t bitpix) {
  // A list with fewer than six cards cannot hold the five structural cards plus END, so it is
  // rebuilt from scratch and its cards are lost.
  if (Count() < 6) InitMinimal();
  static constexpr std::string_view order[] = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2"};
  bool ordered = true;
  for (int i = 0; i < 5; ++i) ordered = ordered && KeywordOf(Cards_[static_cast<std::size_t>(i)]) == order[i];
  if (!ordered) {
    // The five cards are written in place below: move them to the front first so that no
    // unrelated card is overwritten.
    for (std::string_view k : order) DeleteKey(k);
    // The placeholders "KEY     =" are overwritten by the assignments below.
    for (int i = 0; i < 5; ++i) Insert(i, i == 0 ? std::string(kSimpleCard) : Name8(order[i]) + "=");
  }
  // NAXIS3 is removed in any case and, for colour, added back at index 5, right after NAXIS2.
  DeleteKey("NAXIS3");
  if (colour) Insert(5, IntCard("NAXIS3", 3));
  Cards_[4] = IntCard("NAXIS2", height);
  Cards_[3] = IntCard("NAXIS1", width);
  Cards_[2] = IntCard("NAXIS", colour ? 3 : 2);
  Cards_[1] = IntCard("BITPIX", bitpix);
  // Scaling and the original compression note are removed with the old geometry. SetScaling is the
  // way to add scaling again.
  DeleteKey("BZERO");
  DeleteKey("BSCALE");
  DeleteKey("ORIG_CMP");
}

void TFitsStrings::SetScaling(double bzero) {
  if (!std::isfinite(bzero)) return;
  DeleteKey("BZERO");
  DeleteKey("BSCALE");
  // The position relies on the card order that SetGeometry leaves: the new cards go right after
  // NAXIS2, or after NAXIS3 when it exists. BSCALE is always 1.
  const int at = HasKey("NAXIS3") ? 6 : 5;
  Insert(at, "BZERO   = " + FormatRealValue(bzero));
  Insert(at + 1, "BSCALE  = " + FormatRealValue(1));
}

TFitsGeometry TFitsStrings::GetGeometry() const {
  TFitsGeometry g;
  const double bitpix = GetReal("BITPIX");
  double code = bitpix;
  // SampleCode keeps positive BITPIX values and maps -32 to 33, -64 to 65 and any other negative
  // value to 99.
  if (bitpix == -32)
    code = 33;
  else if (bitpix == -64)
    code = 65;
  else if (bitpix < 0)
    code = 99;
  const double naxis = GetReal("NAXIS");
  double axes = naxis;
  // Above two axes, the image counts as three axes only when NAXIS3 exceeds 2. A cube with one or
  // two planes, or one without NAXIS3, counts as two axes.
  if (naxis > 2) {
    bool found = false;
    double n3 = GetReal("NAXIS3", found);
    if (!found) n3 = 1;
    axes = n3 > 2 ? 3 : 2;
  }
  // Values are clamped to 0..99999 before truncating, so a missing or negative key gives 0.
  auto clampAxis = [](double v) { return Trunc(Clamp(v, 0.0, 99999.0)); };
  g.Width = clampAxis(GetReal("NAXIS1"));
  g.Height = clampAxis(GetReal("NAXIS2"));
  g.Axes = clampAxis(axes);
  g.SampleCode = clampAxis(code);
  bool found = false;
  const double bz = GetReal("BZERO", found);
  g.BZero = found ? bz : 0;
  const double bs = GetReal("BSCALE", found);
  g.BScale = found ? bs : 1;
  return g;
}

int64_t TFitsStrings::DataSize(bool excludePlanes) const {
  bool found = false;
  GetReal("NAXIS", found);
  if (!found) return -1;
  const double n1 = GetReal("NAXIS1");
  const double bits = std::fabs(GetReal("BITPIX"));
  // Without NAXIS the result is -1; with NAXIS1 not positive or BITPIX magnitude below 8 it is 0.
  if (n1 <= 0 || bits < 8) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t size = Trunc64(n1);
  // The product saturates at the int64_t maximum instead of overflowing.
  auto mul = [&](int64_t f) {
    if (__builtin_mul_overflow(size, f, &size)) size = kMax;
  };
  mul(Trunc64(bits) / 8);
  const double n2 = GetReal("NAXIS2");
  if (n2 > 0) mul(Trunc64(n2));
  const double n3 = GetReal("NAXIS3");
  // With NAXIS1 100, BITPIX -32, NAXIS2 50 and NAXIS3 3, the size is 100 × 4 × 50 × 3 = 60000
  // bytes, or 20000 with excludePlanes.
  if (n3 > 0 && !excludePlanes) mul(Trunc64(n3));
  if (HasKey("ZIMAGE") && HasKey("PCOUNT")) {
    const int64_t p = Trunc64(GetReal("PCOUNT"));
    // When adding PCOUNT overflows, a positive PCOUNT gives the maximum and a negative one gives
    // 0.
    if (__builtin_add_overflow(size, p, &size)) size = p > 0 ? kMax : 0;
  }
  return size;
}

int32_t TFitsStrings::ImageCount() const {
  bool found = false;
  const double v = GetReal("QVIM_CNT", found);
  if (!found) return 1;
  // The value is clamped before rounding so that it fits int32_t.
  return Round(Clamp(v, -2e9, 2e9));
}

bool TFitsStrings::IsTopDown() const {
  // Matched case-insensitively, after quotes and trailing blanks are removed by GetString.
  return HasKey("ROWORDER") && EqualsNoCase(GetString("ROWORDER"), "TOP-DOWN");
}

// ================================================================ observation helpers

void TFitsStrings::GetDateTimeObs(std::string& date, std::string& time) const {
  bool found = false;
  date = GetString("DATE-OBS", found);
  // An unquoted DATE-OBS reads as an empty string but is present, so it is taken raw instead.
  if (found && date.empty()) date = GetRawValue("DATE-OBS", found);
  // TIME-OBS wins over UT; with neither, the time is empty.
  time = HasKey("TIME-OBS") ? GetString("TIME-OBS") : GetString("UT");
}

std::string TFitsStrings::GetDateTimeText() const {
  std::string date, time;
  GetDateTimeObs(date, time);
  std::string s = date;
  // The time is appended only when the date does not already contain it. An empty time is always
  // contained, so a date alone is returned without a trailing blank. The first "T", as in
  // "YYYY-MM-DDThh:mm:ss", becomes a blank.
  if (date.find(time) == std::string::npos) s += " " + time;
  const std::size_t t = s.find('T');
  if (t != std::string::npos) s[t] = ' ';
  return std::string(Trim32(s));
}

double TFitsStrings::GetExposure(bool& found) const {
  // EXPTIME is preferred; EXPOSURE is only read when EXPTIME is missing.
  const double v = GetReal("EXPTIME", found);
  if (found) return v;
  return GetReal("EXPOSURE", found);
}

std::string TFitsStrings::ExposureText(int pad) const {
  bool found = false;
  const double v = GetExposure(found);
  if (!found) return {};
  // The value takes at least 4 columns and is followed by "s" and pad blanks; a negative pad
  // counts as 0.
  return PadLeft(FormatG(v, 6), 4) + "s" + std::string(static_cast<std::size_t>(std::max(pad, 0)), ' ');
}

double TFitsStrings::GetTemperature(bool& found) const {
  const double v = GetReal("TEMPERAT", found);
  if (found) return v;
  return GetReal("CCD-TEMP", found);
}

std::string TFitsStrings::TemperatureText(int pad) const {
  bool found = false;
  const double v = GetTemperature(found);
  if (!found) return {};
  return PadLeft(FormatFixed(v, 1), 3) + "\u00B0" + std::string(static_cast<std::size_t>(std::max(pad, 0)), ' ');
}

bool TFitsStrings::GetRaDecText(std::string& ra, std::string& dec) const {
  ra.clear();
  dec.clear();
  // Three sources are tried in order: string RA and DEC, then OBJCTRA and OBJCTDEC, then SCOPEPOS.
  // Each source overwrites both texts. SCOPEPOS holds RA in its first 8 characters and DEC in up
  // to 9 characters from index 10.
  if (IsStringKey("RA")) {
    ra = GetString("RA");
    dec = GetString("DEC");
  }
  if (ra.empty() || dec.empty()) {
    ra = GetString("OBJCTRA");
    dec = GetString("OBJCTDEC");
  }
  if (ra.empty() || dec.empty()) {
    const std::string pos = GetString("SCOPEPOS");
    if (!pos.empty()) {
      ra = pos.substr(0, 8);
      dec = pos.size() > 10 ? pos.substr(10, 9) : std::string();
    }
  }
  return !ra.empty() && !dec.empty();
}

bool TFitsStrings::GetRaDec(double& raDeg, double& decDeg) const {
  raDeg = -1;
  decDeg = -1;
  std::string ra, dec;
  // RA text is in hours, minutes and seconds, so it is multiplied by 15 to get degrees: "12 30 00"
  // gives 12.5 × 15 = 187.5. When a text pair was found but either text holds fewer than three
  // numbers, the result is false and numeric RA and DEC are not tried.
  if (GetRaDecText(ra, dec)) {
    const std::vector<double> r = ScanNumbers(ra, 3);
    const std::vector<double> d = ScanNumbers(dec, 3);
    if (r.size() < 3 || d.size() < 3) return false;
    double decValue = std::fabs(d[0]) + d[1] / 60 + d[2] / 3600;
    // The sign belongs to the text, not to the degrees: "-00 30 00" is south.
    const std::string_view dt = Trim32(dec);
    if (!dt.empty() && dt.front() == '-') decValue = -decValue;
    raDeg = (r[0] + r[1] / 60 + r[2] / 3600) * 15;
    decDeg = decValue;
    return true;
  }
  if (HasKey("RA")) {
    bool fr = false, fd = false;
    const double r = GetReal("RA", fr);
    const double d = GetReal("DEC", fd);
    // A numeric pair of exactly 0 and 0 is taken as no position.
    if (fr && fd && !(r == 0 && d == 0)) {
      raDeg = r;
      decDeg = d;
      return true;
    }
  }
  return false;
}

void TFitsStrings::SetDateTime(std::string_view key, std::string_view comment, double dateTime) {
  // The bound keeps dateTime × 86400000 far within int64_t.
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e7) return;
  // dateTime is days, with the time of day as the fraction, rounded to whole milliseconds: 0.5
  // gives 43200000 ms, which is 12:00:00.000.
  const int64_t msTotal = Round64(dateTime * 86400000.0);
  constexpr int64_t kMsPerDay = 86400000;
  int64_t days = msTotal / kMsPerDay;
  int64_t ms = msTotal % kMsPerDay;
  // Integer division truncates toward zero, so a negative total leaves a negative remainder and
  // one day is borrowed. For example, -0.25 gives -21600000 ms, which becomes day -1 at 64800000
  // ms (18:00).
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days - 25569, y, m, d);  // 1899-12-30 is 25569 days before 1970-01-01
  // A year outside 0..9999 does not fit the four-digit field, so no card is written.
  if (y < 0 || y > 9999) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", static_cast<int>(y), m, d,
                static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  SetStringComment(key, buf, true, comment);
}

void TFitsStrings::SetDateObsJD(std::string_view comment, double jd) {
  // The Julian date is shifted to the day count that SetDateTime takes; the card gets
  // SetDateTime's text form and checks.
  SetDateTime("DATE-OBS", comment, jd - 2415018.5);
}

void TFitsStrings::SetSite(double lat, double lon, bool replace) {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return;
  // SITELONG is written before SITELAT, so on a header with neither they appear in that order
  // before END.
  SetString("SITELONG", FormatSexagesimal(lon), replace);
  SetString("SITELAT", FormatSexagesimal(lat), replace);
}

void TFitsStrings::ScalePixelSize(double factor) {
  // Both sizes must exist and a factor of 1 changes nothing. Factor 2 turns 4.5 into 9.0.
  if (factor == 1 || !HasKey("XPIXSZ") || !HasKey("YPIXSZ")) return;
  SetReal("XPIXSZ", true, GetReal("XPIXSZ") * factor);
  SetReal("YPIXSZ", true, GetReal("YPIXSZ") * factor);
}

std::string TFitsStrings::ExpandPlaceholders(std::string_view text) const {
  if (text.size() < 3 || text.find('%') == std::string_view::npos) return std::string(text);
  auto keyChar = [](char c) { return c == '-' || c == '_' || IsDigit(c) || (c >= 'A' && c <= 'Z'); };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A "%" followed by an upper-case letter starts a key made of upper-case letters, digits, "-"
    // and "_". The key is replaced by GetValueText, so "t %EXPTIME s" gives "t 120 s" when EXPTIME
    // is 120, and a missing key gives "?". A "%" before anything else is copied as it is.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'Z') {
      std::size_t j = i + 1;
      while (j < text.size() && keyChar(text[j])) ++j;
      out += GetValueText(text.substr(i + 1, j - i - 1));
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// ================================================================ keyword families

void TFitsStrings::SetVisuKeys(double type, double max, double min) {
  // The cards are written in the order min, max, type, whatever the parameter order. On a header
  // without them they appear in that order.
  SetReal("ORLUUMIN", true, min);
  SetReal("ORLUUMAX", true, max);
  SetReal("ORLUUTYP", true, type);
}

void TFitsStrings::DeleteVisuKeys() {
  // ORLUUCRV is deleted as well, although SetVisuKeys does not write it. Only the first card of
  // each key goes.
  for (std::string_view k : {"ORLUUMIN", "ORLUUMAX", "ORLUUTYP", "ORLUUCRV"}) DeleteKey(k);
}

bool TFitsStrings::GetVisuKeys(double& min, double& max, int32_t& type, std::string& curve) const {
  bool fmin = false, fmax = false;
  min = GetReal("ORLUUMIN", fmin);
  max = GetReal("ORLUUMAX", fmax);
  type = Trunc(GetReal("ORLUUTYP"));
  curve = GetString("ORLUUCRV");
  // True only when both bounds exist. Type then reads 0 and curve empty when their cards are
  // missing.
  return fmin && fmax;
}

void TFitsStrings::DeleteWcsKeys() {
  static constexpr std::string_view keys[] = {
      "CDELT1",   "CRVAL1",   "CRPIX1",   "CROTA1",   "CTYPE1",   "CDELT2",   "CRVAL2",   "CRPIX2",
      "CROTA2",   "CTYPE2",   "CD1_1",    "CD1_2",    "CD2_1",    "CD2_2",    "CD001001", "CD001002",
      "CD002001", "CD002002", "PC001001", "PC001002", "PC002001", "PC002002", "APOLY0",   "APOLY1",
      "APOLY2",   "APOLY3",   "APOLY4",   "APOLY5",   "APOLY6",   "APOLY7"};
  for (std::string_view k : keys) DeleteKey(k);
  // Also removes every SIP coefficient card A_i_j, B_i_j, AP_i_j and BP_i_j with one-digit i and
  // j. "AP_" and "BP_" first lose their P so one test covers all four families: "AP_1_2  " becomes
  // "A_1_2  " and matches, while "A_10_1  " does not.
  std::erase_if(Cards_, [](const std::string& c) {
    if (c.size() < 9 || c[8] != '=') return false;
    std::string kw = UpperAscii(std::string_view(c).substr(0, 8));
    if (StartsWith(kw, "AP_") || StartsWith(kw, "BP_")) kw.erase(1, 1);
    return (kw[0] == 'A' || kw[0] == 'B') && kw[1] == '_' && IsDigit(kw[2]) && kw[3] == '_' &&
           IsDigit(kw[4]) && kw[5] == ' ';
  });
  for (std::string_view k : {"A_ORDER", "B_ORDER", "AP_ORDER", "BP_ORDER"}) DeleteKey(k);
}

void TFitsStrings::DeletePolyKeys() {
  DeleteKey("PPOLY0");
  DeleteKey("PPOLY1");
}

bool TFitsStrings::HasSipDistortion() const {
  bool hasOrder = false;
  const double order = GetReal("A_ORDER", hasOrder);
  // An A_ORDER from 5 up rules out SIP. Otherwise at least two of three signs must be present:
  // CTYPE1 "RA---TAN-SIP", an A_ORDER card, an A_2_0 card.
  if (hasOrder && order > 4.9) return false;
  int votes = 0;
  if (GetString("CTYPE1") == "RA---TAN-SIP") ++votes;
  if (hasOrder) ++votes;
  if (HasKey("A_2_0")) ++votes;
  return votes >= 2;
}

// ================================================================ file blocks

std::string TFitsStrings::HeaderBlocks() {
  // FinishEnd changes the list itself, so calling this leaves the cards closed by a single END.
  // Each card goes through PrintableAscii and is cut or blank-padded to 80 columns. The text is
  // padded with blanks to whole blocks: with 36 cards per block, 37 cards give two blocks.
  FinishEnd();
  std::string out;
  const std::size_t blocks = (Cards_.size() + kCardsPerBlock - 1) / kCardsPerBlock;
  out.reserve(blocks * kBlockSize);
  for (const std::string& c : Cards_) {
    std::string card = PrintableAscii(c);
    card.resize(kCardLength, ' ');
    out += card;
  }
  out.resize(blocks * kBlockSize, ' ');
  return out;
}

bool TFitsStrings::WriteToFile(std::FILE* file) {
  // The blocks are built, and the list closed, even when file is null. Success needs every byte to
  // be written.
  const std::string blocks = HeaderBlocks();
  if (!file) return false;
  return std::fwrite(blocks.data(), 1, blocks.size(), file) == blocks.size();
}

namespace {

// After a read that found no usable header: what is left is shown but describes no image.
TFitsHeaderStatus Unusable(std::vector<std::string>& cards, int64_t& blockCount, TFitsHeaderStatus why) {
  // The cards read so far are kept to at most one block's worth and blockCount is set to 1, so the
  // caller gets one block of partial header.
  if (cards.size() > static_cast<std::size_t>(TFitsStrings::kCardsPerBlock))
    cards.resize(TFitsStrings::kCardsPerBlock);
  blockCount = 1;
  return why;
}

}  // namespace

TFitsHeaderStatus TFitsStrings::ReadFromFile(int fd, int hduIndex, bool& compressed, int64_t& blockCount) {
  Clear();
  compressed = false;
  blockCount = 0;

  UnitHeader primary;
  // The primary header is read with the block limit, and its cards are stored, blank runs
  // collapsed.
  switch (ReadUnitHeader(fd, 0, kMaxHeaderBlocks, &Cards_, primary)) {
    case UnitRead::Ok: break;
    // A read error leaves the list empty; the other failures keep the partial cards through
    // Unusable.
    case UnitRead::IoError: Clear(); return TFitsHeaderStatus::ReadError;
    case UnitRead::TooLong: return Unusable(Cards_, blockCount, TFitsHeaderStatus::TooLong);
    case UnitRead::Eof:
    case UnitRead::Truncated: return Unusable(Cards_, blockCount, TFitsHeaderStatus::Truncated);
  }
  blockCount = primary.Blocks;

  // Only a primary without data leads on to the extensions.
  bool hasN1 = false;
  const double naxis = GetReal("NAXIS");
  const double naxis1 = GetReal("NAXIS1", hasN1);
  // Extensions are only sought when NAXIS exists and is 0, or when NAXIS1 is present and 0.
  // Otherwise the primary is the image, and every QVIM_CNT card it brought is removed.
  const bool seekExtension = HasKey("NAXIS") && (naxis == 0 || (hasN1 && naxis1 == 0));
  if (!seekExtension) {
    while (HasKey("QVIM_CNT")) DeleteKey("QVIM_CNT");
    return TFitsHeaderStatus::Ok;
  }

  // Walk the units by their sizes: the data blocks of skipped units are never read.
  const int target = std::max(hduIndex, 1);
  // A primary that announces no data but whose size cards are malformed is taken as empty.
  const int64_t primaryData = std::max<int64_t>(DataBytes(primary.Keys, true), 0);
  // next is the byte offset of the first extension: the primary's header blocks plus its data
  // rounded up to blocks. One header block and no data give 2880.
  int64_t next = primary.Blocks * kBlockSize + RoundUpToBlocks(primaryData);
  int imageUnits = 0;
  bool chosen = false;
  bool brokenUnit = false;
  while (!brokenUnit) {
    UnitHeader unit;
    // The walk reads headers without storing cards and without a block limit.
    const UnitRead r = ReadUnitHeader(fd, next, 0, nullptr, unit);
    if (r == UnitRead::IoError) {
      Clear();
      return TFitsHeaderStatus::ReadError;
    }
    // An end of file exactly at a unit boundary ends the walk normally.
    if (r == UnitRead::Eof) break;
    if (r != UnitRead::Ok) {
      brokenUnit = true;
      break;
    }
    // An image unit without data (the empty error and quality units between the science
    // images of an instrument file) is no image to open, so it takes no index.
    const int64_t data = DataBytes(unit.Keys, false);
    const bool isImage = (unit.ImageExtension || unit.ZImage) && data > 0;
    if (isImage) ++imageUnits;
    // Images are counted from 1, and an hduIndex of 0 or less means the first image. The chosen
    // unit's header is read again, this time limited and stored after the primary's cards.
    if (!chosen && isImage && imageUnits == target) {
      UnitHeader again;
      const UnitRead r2 = ReadUnitHeader(fd, next, kMaxHeaderBlocks, &Cards_, again);
      if (r2 == UnitRead::IoError) {
        Clear();
        return TFitsHeaderStatus::ReadError;
      }
      if (r2 == UnitRead::TooLong) return Unusable(Cards_, blockCount, TFitsHeaderStatus::TooLong);
      if (r2 != UnitRead::Ok) return Unusable(Cards_, blockCount, TFitsHeaderStatus::Truncated);
      chosen = true;
      compressed = unit.ZImage && !unit.ImageExtension;
      // blockCount becomes the block where the chosen unit's data begins: the unit's offset in
      // blocks plus its header blocks.
      blockCount = next / kBlockSize + again.Blocks;
      // For the first image the walk continues to the end, so imageUnits counts every image unit
      // for QVIM_CNT.
      if (hduIndex > 1) break;  // the image count is only wanted for the first image
    }
    int64_t step = 0;
    // A unit whose data size is unknown, or whose next offset would overflow, stops the walk as
    // broken, because no later unit can be located.
    if (data < 0 || __builtin_mul_overflow(unit.Blocks, static_cast<int64_t>(kBlockSize), &step) ||
        __builtin_add_overflow(step, RoundUpToBlocks(data), &step) ||
        __builtin_add_overflow(next, step, &next)) {
      brokenUnit = true;
      break;
    }
  }
  // When no image unit has the wanted index, the result is Truncated if the walk stopped on a
  // broken unit and NoImageExtension if it reached the end cleanly.
  if (!chosen) {
    compressed = false;
    return Unusable(Cards_, blockCount,
                    brokenUnit ? TFitsHeaderStatus::Truncated : TFitsHeaderStatus::NoImageExtension);
  }

  while (HasKey("QVIM_CNT")) DeleteKey("QVIM_CNT");

  // Merge the extension into image form: its cards first, the primary's after them.
  bool hasNaxis = false;
  const double firstNaxis = GetReal("NAXIS", hasNaxis);
  bool merge = true;
  // Cards_ still begins with the primary. A merge needs its NAXIS to be missing or 0, or its
  // NAXIS1 to be present and not above 0.
  if (hasNaxis && firstNaxis != 0) {
    bool f1 = false;
    const double n1 = GetReal("NAXIS1", f1);
    if (!f1 || Round(Clamp(n1, -2e9, 2e9)) > 0) merge = false;
  }
  int xi = IndexOfKey("XTENSION");
  if (merge && xi >= 0) {
    // The primary describes no data: its structural cards would only shadow the extension's.
    std::vector<std::string> primaryCards(Cards_.begin(), Cards_.begin() + xi);
    std::vector<std::string> ext(Cards_.begin() + xi, Cards_.end());
    // Of the primary's first five cards, only a BITPIX card is dropped, and only the first one
    // found.
    for (int i = 0; i < std::min<int>(5, static_cast<int>(primaryCards.size())); ++i)
      if (StartsWith(primaryCards[static_cast<std::size_t>(i)], "BITPIX  ")) {
        primaryCards.erase(primaryCards.begin() + i);
        break;
      }
    // Only a unit's own BZERO, BSCALE and BLANK describe its data: the primary's would scale
    // an extension that has none (an HST frame's BZERO 32768 over its signed extensions).
    std::erase_if(primaryCards, [](const std::string& c) {
      if (c.size() < 9 || c[8] != '=') return false;
      const std::string kw = KeywordOf(c);
      if (kw == "BZERO" || kw == "BSCALE" || kw == "BLANK") return true;
      if (!StartsWith(kw, "NAXIS")) return false;
      return std::all_of(kw.begin() + 5, kw.end(), [](char ch) { return IsDigit(ch); });
    });
    Cards_ = std::move(ext);
    Cards_.insert(Cards_.end(), primaryCards.begin(), primaryCards.end());
    // Cards that make sense only for an extension go, along with both units' SIMPLE cards. A fresh
    // SIMPLE card then goes first so the result reads as a primary header.
    for (std::string_view k : {"XTENSION", "EXTEND", "GCOUNT", "PCOUNT", "SIMPLE"}) DeleteKey(k);
    Insert(0, kSimpleCard);
    RemoveEmptyCards();
    FinishEnd();
    // QVIM_CNT records the number of image units, and only when the first image was asked for and
    // there are several. QVIM_IDX records which image this header describes.
    if (hduIndex <= 1 && imageUnits > 1) SetInt("QVIM_CNT", imageUnits, true);
    SetInt("QVIM_IDX", std::max(hduIndex, 1), true);
  }
  // For a compressed unit, the translation drops the table cards, QVIM_IDX among them, and takes
  // NAXIS, NAXISn and BITPIX from the Z cards.
  if (compressed) TranslateCompressionKeys(*this);
  return TFitsHeaderStatus::Ok;
}

TFitsHeaderStatus TFitsStrings::ReadFromFile(const std::filesystem::path& path, int hduIndex,
                                             bool& compressed, int64_t& blockCount) {
  compressed = false;
  blockCount = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // When the file cannot be opened, the list is cleared and ReadError is returned, just as for a
  // read error.
  if (fd < 0) {
    Clear();
    return TFitsHeaderStatus::ReadError;
  }
  const TUniqueFd closer(fd);
  return ReadFromFile(fd, hduIndex, compressed, blockCount);
}

// ================================================================ header text form

std::string TFitsStrings::ExportHeaderText() const {
  std::string out;
  for (const std::string& c : Cards_) {
    // Structural cards and blank cards are left out. The prefix is written only before the first
    // exported card, so a header with nothing to export gives an empty text. Each card is trimmed
    // and followed by LF, except "END".
    if (StructuralKey(KeywordOf(c))) continue;
    const std::string_view t = Trim32(c);
    if (t.empty()) continue;
    if (out.empty()) out = kHeaderTextPrefix;
    out += t;
    if (t != "END") out += '\n';
  }
  return out;
}

void TFitsStrings::ImportHeaderText(std::string_view text, int32_t width, int32_t height, bool colour,
                                    int32_t bitpix) {
  // The geometry comes from the arguments: SetGeometry runs first, and structural lines in the
  // text are skipped. The prefix is optional.
  SetGeometry(width, height, colour, bitpix);
  if (StartsWith(text, kHeaderTextPrefix)) text.remove_prefix(kHeaderTextPrefix.size());
  std::size_t start = 0;
  // start may equal the size, so a last line without a final LF is still read; after it, start
  // moves past the end and the loop stops.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.remove_suffix(1);
    if (line.empty() || StructuralKey(KeywordOf(line))) continue;
    Add(PrintableAscii(line));
  }
  // Lines are added in text order. FinishEnd then closes the list once, removing any END lines the
  // text brought.
  FinishEnd();
}

// ================================================================ preview summary

std::vector<std::string> TFitsStrings::Summary() const {
  static constexpr std::string_view hidden[] = {"SIMPLE", "NAXIS",    "NAXIS1",   "NAXIS2",
                                                "NAXIS3", "BZERO",    "BSCALE",   "BITPIX",
                                                "ORLUUMIN", "ORLUUMAX", "ORLUUTYP", "END"};
  // Header lines that a legacy CCD format stores as comments: not worth a preview line.
  static constexpr std::string_view legacy[] = {"FILE_VER", "DATA_VER", "WIDTH = ", "HEIGHT =",
                                                "RANGE = ", "RESPONSE", "BACKGROU"};
  std::vector<std::string> list;
  for (const std::string& c : Cards_) {
    const std::string kw = KeywordOf(c);
    if (std::find(std::begin(hidden), std::end(hidden), kw) != std::end(hidden)) continue;
    std::string t;
    if (kw == "COMMENT" || kw == "HISTORY") {
      t = c.size() > 8 ? c.substr(8) : std::string();
      bool skip = false;
      for (std::string_view p : legacy) skip = skip || StartsWithNoCase(t, p);
      if (skip) continue;
    } else {
      t = c;
      // A value card is cut at the first "/" from column 32 on. An earlier "/", such as one inside
      // a string value, stays.
      const std::size_t slash = t.find('/', 31);
      if (slash != std::string::npos && slash <= 80) t.resize(slash);
    }
    if (StartsWith(t, "= ")) t.erase(0, 2);
    // Lines made only of blanks and quotes are dropped. So are lines that mention "Original file",
    // lines shorter than three characters, and lines whose second and third characters are ":\".
    if (t.find_first_not_of(" '") == std::string::npos) continue;
    if (t.find("Original file") != std::string::npos) continue;
    if (t.size() < 3) continue;
    if (t[1] == ':' && t[2] == '\\') continue;
    list.emplace_back(Trim32(t));
  }
  // Each of these cards, when present, is moved to the front. Because the last one moved ends up
  // first, the order becomes DATE-OBS, TIME-OBS, EXPOSURE, FILTER.
  for (std::string_view key : {"FILTER  =", "EXPOSURE=", "TIME-OBS=", "DATE-OBS="}) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].compare(0, 9, key) != 0) continue;
      std::string line = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      // In "DATE-OBS= 'YYYY-MM-DDThh...", the "T" is at index 21 and becomes a blank.
      if (key == "DATE-OBS=" && line.size() > 21 && line[21] == 'T') line[21] = ' ';
      list.insert(list.begin(), std::move(line));
      break;
    }
  }
  return list;
}

// ================================================================ annotations

void TFitsStrings::WriteAnnotations(const std::vector<std::string>* texts) {
  // Every annotation card is removed first, so a null texts simply clears them.
  std::erase_if(Cards_, [](const std::string& c) { return StartsWith(c, kAnnotatePrefix); });
  if (!texts) return;
  for (const std::string& raw : *texts) {
    // Printable ASCII first, so that every piece is exactly 61 columns in the file.
    const std::string s = PrintableAscii(raw);
    std::size_t p = 0;
    // A text is written in pieces of 61 characters: every piece but the last ends in "_", and the
    // last is blank-padded and ends in "}". A 130-character text gives pieces of 61, 61 and 8
    // characters plus padding. An empty text still gives one all-blank piece.
    while (s.size() - p > kAnnotateChunk) {
      AddBeforeEnd(std::string(kAnnotatePrefix) + s.substr(p, kAnnotateChunk) + "_");
      p += kAnnotateChunk;
    }
    AddBeforeEnd(std::string(kAnnotatePrefix) + PadRight(s.substr(p), kAnnotateChunk) + "}");
  }
}

std::vector<std::string> TFitsStrings::ReadAnnotations() const {
  std::vector<std::string> out;
  std::string acc;
  bool damaged = false;
  for (const std::string& c : Cards_) {
    if (!StartsWith(c, kAnnotatePrefix)) {
      // Any other card between pieces discards a pending annotation.
      acc.clear();
      damaged = false;
      continue;
    }
    // A piece must end in "_" (more follows) or "}" (last). Anything else is a damaged
    // card: that annotation is dropped up to its last piece, so neither its head nor its
    // tail is glued onto a neighbour or read as an annotation of its own.
    const char end = c.size() >= 80 ? c[79] : '\0';
    if (end != '_' && end != '}') {
      acc.clear();
      damaged = true;
      continue;
    }
    if (damaged) {
      if (end == '}') damaged = false;
      continue;
    }
    // The last piece's padding is kept, so every text read back is a multiple of 61 characters
    // long.
    acc += c.substr(kAnnotatePrefix.size(), kAnnotateChunk);
    if (end == '}') {
      out.push_back(std::move(acc));
      acc.clear();
    }
  }
  return out;
}

// ================================================================ processing history

bool TFitsStrings::IsHistoryRecordCard(std::string_view card) {
  // A record card is exactly 80 characters long, with a tag in columns 77 to 80: "A", a digit, any
  // character, a digit.
  return card.size() == 80 && StartsWith(card, "HISTORY ") && card[76] == 'A' && IsDigit(card[77]) &&
         IsDigit(card[79]);
}

bool TFitsStrings::IsHistoryContinuationCard(std::string_view card) {
  return StartsWith(card, kHistoryContinuation);
}

void TFitsStrings::WriteHistory(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    // Printable ASCII first: the tag must land in columns 77..80 of the written card.
    const std::string s = PrintableAscii(raw);
    // Lines of 71 characters or fewer, and lines whose fourth-last character is not "A", are
    // skipped: only tagged lines are written.
    if (s.size() <= 71 || s[s.size() - 4] != 'A') continue;
    // A 72-character line fills one card exactly, since 8 + 72 = 80.
    if (s.size() == 72) {
      AddBeforeEnd("HISTORY " + s);
      continue;
    }
    // A longer line is split. The first card holds 68 body characters and the tag, and the rest of
    // the body goes into continuation cards of 68 characters each, at most 19 of them. A
    // 150-character line has a 146-character body and gives a record card and continuations of 68
    // and 10 characters.
    const std::string tag = s.substr(s.size() - 4);
    const std::string body = s.substr(0, s.size() - 4);
    AddBeforeEnd("HISTORY " + body.substr(0, kHistoryChunk) + tag);
    std::size_t p = kHistoryChunk;
    for (int cards = 1; p < body.size() && cards < kMaxHistoryCards; ++cards, p += kHistoryChunk)
      AddBeforeEnd(std::string(kHistoryContinuation) + body.substr(p, kHistoryChunk));
  }
}

std::vector<std::string> TFitsStrings::ReadHistory() const {
  std::vector<std::string> lines;
  for (const std::string& c : Cards_)
    if (IsHistoryRecordCard(c) || IsHistoryContinuationCard(c)) lines.push_back(c.substr(8, 72));
  // Continuations follow their record: walk backwards, gathering them until the record.
  std::vector<std::string> out;
  std::string acc;
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string& l = lines[i];
    // Going backwards, each continuation's text after its 4-character "  {_" start is put in front
    // of acc. The record card then yields its 68 body characters, the gathered continuations and
    // its tag, which restores the line that WriteHistory split.
    if (StartsWith(l, "  {_")) {
      acc = l.substr(4) + acc;
      continue;
    }
    out.push_back(l.substr(0, kHistoryChunk) + acc + (l.size() > kHistoryChunk ? l.substr(kHistoryChunk, 4) : ""));
    acc.clear();
  }
  std::reverse(out.begin(), out.end());
  return out;
}

bool TFitsStrings::HasHistory() const {
  // Only record cards count; continuations alone do not.
  return std::any_of(Cards_.begin(), Cards_.end(), [](const std::string& c) { return IsHistoryRecordCard(c); });
}

void TFitsStrings::DeleteHistory() {
  // Removes record cards and continuation cards alike.
  std::erase_if(Cards_, [](const std::string& c) {
    return IsHistoryRecordCard(c) || IsHistoryContinuationCard(c);
  });
}

}  // namespace orlu
