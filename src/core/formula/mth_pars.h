// The tokenizer of the formula language: numbers, identifiers, function names, operators,
// comments and line ends, one token at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlu {

// Token codes.
enum : uint8_t {
  tkMod = 4,          // "%" or MOD
  tkNot = 7,          // NOT
  tkEnd = 10,         // end of text (also a NUL character)
  tkAnd = 11,         // AND
  tkColon = 13,       // ":"
  tkComma = 14,       // ","
  tkFunction = 15,    // identifier directly followed by "(" (consumed)
  tkIdentifier = 16,  // any other identifier
  tkEqual = 17,       // "="
  tkNotEqual = 18,    // "<>"
  tkGreater = 19,     // ">"
  tkGreaterEqual = 20,
  tkLower = 21,       // "<"
  tkLowerEqual = 22,
  tkMinus = 23,
  tkEndOfLine = 24,   // LF, CR, or CR LF
  tkNumber = 26,
  tkOr = 27,          // OR
  tkPlus = 28,
  tkPower = 30,       // "^"
  tkComment = 31,     // ";", "'", "//" or REM
  tkClose = 32,       // ")"
  tkOpen = 33,        // "("
  tkCloseBracket = 34,
  tkOpenBracket = 35,
  tkSlash = 36,
  tkStar = 37,
  tkUnknown = 40,     // an unknown character or a malformed number
};

class TMthParser {
 public:
  std::string Source;
  int32_t Pos = 0;         // index of the next character to read
  double Number = 0;       // value of the last number token
  std::string TokenText;   // text of the last number or identifier
  uint8_t Token = tkUnknown;

  // Source = text, Pos 0, Token unknown, Number 0, TokenText empty.
  void SetSource(std::string_view text);
  // Reads the next token; nothing once the end of the text was reached.
  void Next();

 private:
  // The character at i, NUL past the end (the text may itself hold NULs: they end it).
  char At(int32_t i) const {
    return i >= 0 && size_t(i) < Source.size() ? Source[size_t(i)] : '\0';
  }
};

}  // namespace orlu
