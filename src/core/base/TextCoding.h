// Byte-level text codings shared by the file formats and the protocols: UTF-8 sequences,
// percent escapes and the one-line form of multi-line texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlu {

// Appends the UTF-8 sequence of code point cp (1 to 4 bytes). The caller keeps cp within
// 0 … 0x10FFFF; surrogates are encoded as they come.
void AppendUtf8(std::string& out, uint32_t cp);

// 8-bit Latin-1 text as UTF-8 (bytes from 0x80 up become two-byte sequences).
std::string Latin1ToUtf8(std::string_view latin1);

// Every byte outside A–Z a–z 0–9 "-._~" and the bytes of alsoPlain as "%XX" (upper-case
// hex): a space is "%20", "+" is "%2B".
std::string PercentEncode(std::string_view text, std::string_view alsoPlain = {});

// A text on one line, as the records and settings store it: line feed → "|", carriage
// return → "`", and the markers themselves become "'" and "/" so they cannot be confused.
std::string MarkLineBreaks(std::string_view text);

}  // namespace orlu
