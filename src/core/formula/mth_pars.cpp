/*
 * Splits formula text into tokens for the compiler. SetSource resets the position and token state
 * and must come first. Each Next call then skips blanks and reads one number, identifier, keyword,
 * function name, operator, comment mark or line end from Source at Pos. It leaves the token's code
 * in Token, a number's value in Number and the text of a number or identifier in TokenText. Once
 * tkEnd is reached, further Next calls change nothing, so a caller may keep calling it at the end.
 */
#include "formula/mth_pars.h"

#include "base/TextNumbers.h"

namespace orlu {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only the characters of a are folded to lower case, so word must already be lower case. "OR",
// "Or" and "or" all match "or", but a word passed in capitals would never match.
bool SameWord(std::string_view a, std::string_view word) {
  if (a.size() != word.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != word[i]) return false;
  return true;
}

}  // namespace

void TMthParser::SetSource(std::string_view text) {
  Source.assign(text);
  Pos = 0;
  Token = tkUnknown;
  Number = 0;
  TokenText.clear();
}

// Token, TokenText and Number are cleared first. A character or number that is not recognised
// therefore leaves tkUnknown with Number 0, never the previous token.
void TMthParser::Next() {
  // tkEnd is sticky: after the end of the text, Pos no longer moves and Token stays tkEnd.
  if (Token == tkEnd) return;
  Token = tkUnknown;
  TokenText.clear();
  Number = 0;
  // Blanks are 1..9 and 14..32: LF, VT, FF and CR are not (line ends, unknown tokens).
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(At(Pos));
    if ((c >= 1 && c <= 9) || (c >= 14 && c <= 32)) ++Pos;
    else break;
  }
  // At gives NUL both past the end and at an embedded NUL, so either one ends the text here.
  const char c = At(Pos);
  if (c == '\0') {
    Token = tkEnd;
    return;
  }
  // Digits and points are taken greedily, so "1.2.3" is scanned as one token. Whether it is a
  // number is left to ParseDouble; when that fails, Token stays tkUnknown.
  if (IsDigit(c) || c == '.') {
    const int32_t start = Pos;
    for (;;) {
      const char d = At(Pos);
      if (IsDigit(d) || d == '.') {
        ++Pos;
      } else if ((d == 'e' || d == 'E') &&
                 (IsDigit(At(Pos + 1)) || At(Pos + 1) == '+' || At(Pos + 1) == '-')) {
        // The exponent letter belongs to the number only before a sign or a digit: "2e"
        // at the end of the text must not take the character after the text.
        Pos += 2;
      } else {
        break;
      }
    }
    const std::string_view digits = std::string_view(Source).substr(size_t(start), size_t(Pos - start));
    // A number that starts with a point gets a leading zero before parsing, so ".5" is parsed as
    // "0.5" and TokenText holds "0.5".
    if (digits.front() == '.') TokenText.push_back('0');
    TokenText.append(digits);
    double v = 0;
    if (ParseDouble(TokenText, v)) {
      Number = v;
      Token = tkNumber;
    }
    return;
  }
  // After the first letter or "_", digits, "_" and "." also belong to the identifier, so "a.b1" is
  // a single identifier.
  if (IsLetter(c) || c == '_') {
    const int32_t start = Pos;
    while (IsLetter(At(Pos)) || IsDigit(At(Pos)) || At(Pos) == '_' || At(Pos) == '.') ++Pos;
    TokenText = Source.substr(size_t(start), size_t(Pos - start));
    Token = tkIdentifier;
    // Only identifiers of two or three letters can be keywords. "mod" becomes tkMod, but "modx"
    // stays an identifier. "rem" is returned as tkComment, and what to skip after it is left to
    // the caller.
    if (TokenText.size() == 2 || TokenText.size() == 3) {
      if (SameWord(TokenText, "or")) Token = tkOr;
      else if (SameWord(TokenText, "and")) Token = tkAnd;
      else if (SameWord(TokenText, "not")) Token = tkNot;
      else if (SameWord(TokenText, "mod")) Token = tkMod;
      else if (SameWord(TokenText, "rem")) Token = tkComment;
    }
    while (At(Pos) == ' ' || At(Pos) == '\t' || At(Pos) == '\b') ++Pos;
    // Spaces, tabs and backspaces after the word were skipped, so "sin (x)" is still a function
    // call. The "(" is consumed here, so the next token is the first argument. Keywords never
    // become functions: "not(" stays tkNot, and the "(" comes back as tkOpen on the next call.
    if (Token == tkIdentifier && At(Pos) == '(') {
      ++Pos;
      Token = tkFunction;
    }
    return;
  }
  // Every other token is one or two characters. Pos already points past the first character when
  // the cases below look ahead at At(Pos).
  ++Pos;
  switch (c) {
    case '\n': Token = tkEndOfLine; break;
    // A CR followed by LF is consumed as one tkEndOfLine, so LF, CR and CR LF texts give the same
    // number of line-end tokens.
    case '\r':
      Token = tkEndOfLine;
      if (At(Pos) == '\n') ++Pos;
      break;
    case '%': Token = tkMod; break;
    case ':': Token = tkColon; break;
    case ',': Token = tkComma; break;
    case '=': Token = tkEqual; break;
    case '-': Token = tkMinus; break;
    case '+': Token = tkPlus; break;
    case '^': Token = tkPower; break;
    case ';':
    case '\'': Token = tkComment; break;
    case ')': Token = tkClose; break;
    case '(': Token = tkOpen; break;
    case ']': Token = tkCloseBracket; break;
    case '[': Token = tkOpenBracket; break;
    case '*': Token = tkStar; break;
    // "//" starts a comment; a single "/" is division.
    case '/':
      if (At(Pos) == '/') {
        ++Pos;
        Token = tkComment;
      } else {
        Token = tkSlash;
      }
      break;
    case '<':
      if (At(Pos) == '=') {
        ++Pos;
        Token = tkLowerEqual;
      } else if (At(Pos) == '>') {
        ++Pos;
        Token = tkNotEqual;
      } else {
        Token = tkLower;
      }
      break;
    case '>':
      if (At(Pos) == '=') {
        ++Pos;
        Token = tkGreaterEqual;
      } else {
        Token = tkGreater;
      }
      break;
    default: break;  // unknown: tkUnknown
  }
}

}  // namespace orlu
