// The texts around a formula: the colour split of a pixel formula and the encoding of the
// stored formula lists of the options.
#pragma once

#include <string>
#include <string_view>

namespace orlu {

// One formula per plane of a colour image; a monochrome image uses Green.
struct TColourFormulas {
  std::string Red;
  std::string Green;
  std::string Blue;
};

// Splits a pixel formula text: from the first ";" on (unless it is the first character)
// the text is a comment; without ":" the text serves every plane; with ":" it is
// red : green [: blue], green and blue without their leading blanks and line breaks. An
// empty or blank formula becomes "v".
TColourFormulas SplitColourFormula(std::string_view text);

// The formula "v" (blanks and line breaks around it allowed): the plane is copied, not
// computed.
bool IsIdentityFormula(std::string_view formula);

// Stored form of a formula text, character by character: LF becomes "|", CR "`", and a "`"
// or "|" typed by the user becomes "'" or "/" (so CR LF is stored as "`|").
std::string EncodeStoredFormula(std::string_view text);
// The text back: "`" becomes CR and "|" becomes LF.
std::string DecodeStoredFormula(std::string_view stored);

// Formula texts keep CR LF line ends (steps, stored lists); editors show LF. To the editor:
// CR LF and a lone CR become LF. From the editor: LF becomes CR LF, stray CRs go.
std::string FormulaForEditor(std::string_view text);
std::string FormulaFromEditor(std::string_view text);

}  // namespace orlu
