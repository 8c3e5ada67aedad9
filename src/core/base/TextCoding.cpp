/*
 * Text conversions for output: code points to UTF-8, Latin-1 bytes to UTF-8, percent-encoding with
 * a set of plain characters that the caller can extend, and line breaks turned into visible marks.
 * Each function builds a new string and reserves the input's size first.
 */
#include "base/TextCoding.h"

namespace orlu {

void AppendUtf8(std::string& out, uint32_t cp) {
  // Example: é (0xE9) is at least 0x80 and below 0x800, so it becomes the two bytes 0xC3 0xA9.
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // Going through unsigned char keeps bytes ≥ 0x80 from turning negative, so each byte becomes the
  // code point of the same value.
  for (const char c : latin1) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view alsoPlain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || alsoPlain.find(ch) != std::string_view::npos;
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MarkLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Backtick and bar are remapped too, so each | in the output comes from a \n and each ` from a
    // \r.
    switch (c) {
      case '\n': out += '|'; break;
      case '\r': out += '`'; break;
      case '`': out += '\''; break;
      case '|': out += '/'; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace orlu
