/*
 * Converts formula texts between their forms: splitting a pixel formula into one formula per
 * colour plane, the stored encoding with its line-break markers, and the line ends used by an
 * editor. The functions are independent of one another and keep no state.
 */
#include "formula/uFormulaText.h"

#include "base/TextCoding.h"
#include "base/TextNumbers.h"

namespace orlu {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipLeadingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// A blank part stands for the identity formula "v". Any other part is returned unchanged,
// including its blanks, so "v*2 " keeps its trailing blank.
std::string OrIdentity(std::string_view s) {
  return std::string(TrimView(s).empty() ? std::string_view("v") : s);
}

}  // namespace

TColourFormulas SplitColourFormula(std::string_view text) {
  // A leading ";" stays: such a text is no formula and must fail as one.
  if (const size_t semi = text.find(';'); semi != std::string_view::npos && semi > 0)
    text = text.substr(0, semi);
  const size_t first = text.find(':');
  // Without ":", all three planes get the same text. It is not trimmed, and it is not replaced by
  // "v" even when blank.
  if (first == std::string_view::npos) {
    const std::string all(text);
    return {all, all, all};
  }
  TColourFormulas f;
  // Red keeps its leading blanks; only green and blue have theirs removed.
  f.Red = OrIdentity(text.substr(0, first));
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find(':');
  if (second == std::string_view::npos) {
    f.Green = OrIdentity(SkipLeadingBlanks(rest));
    // With a single ":", blue becomes "v". For example, "v*2:v" gives red "v*2", green "v" and
    // blue "v".
    f.Blue = OrIdentity({});
  } else {
    f.Green = OrIdentity(SkipLeadingBlanks(rest.substr(0, second)));
    f.Blue = OrIdentity(SkipLeadingBlanks(rest.substr(second + 1)));
  }
  return f;
}

bool IsIdentityFormula(std::string_view formula) { return TrimView(formula) == "v"; }

std::string EncodeStoredFormula(std::string_view text) { return MarkLineBreaks(text); }

// Every "`" and "|" is treated as a line-break marker; the encoding has already turned typed ones
// into other characters.
std::string DecodeStoredFormula(std::string_view stored) {
  std::string out(stored);
  for (char& c : out) {
    if (c == '`') c = '\r';
    else if (c == '|') c = '\n';
  }
  return out;
}

std::string FormulaForEditor(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each LF becomes CR LF and every CR in the input is dropped. So "a\r\nb" stays "a\r\nb" instead
// of gaining a second CR.
std::string FormulaFromEditor(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace orlu
