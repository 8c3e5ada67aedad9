// What every orlu-cli command shares: exit codes, usage errors, loading through the format
// dispatch, JSON output, and the table of commands that live in their own files.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "CliJson.h"

#include "fits/ImaFiles.h"
#include "formats/uFiles.h"

namespace orlu {
class TAImage;
class TAstroDocument;
class TQVOptions;
}

namespace orlu::cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "orlu-cli: TEXT (see orlu-cli --help)" and returns kExitUsage.
int UsageError(const std::string& text);
// "A,B" as two finite numbers.
bool ParsePair(const std::string& text, std::array<double, 2>& out);
// Loads through the dispatch; prints the dispatch's message and returns nullptr on failure.
std::unique_ptr<TAImage> Load(const std::string& path, int32_t hdu);
// Opens path as a document; on failure prints "orlu-cli: PATH: MESSAGE" (the message of
// the "Open" box text, without the path it adds) and returns nullptr.
std::unique_ptr<TAstroDocument> OpenDocument(const std::string& path, int32_t hdu);
// Saves the document's data to out; on failure prints "orlu-cli: OUT: MESSAGE" (on one
// line) and returns false.
bool SaveDocument(TAstroDocument& doc, const std::string& out, TWriterKind writer,
                  const TQVOptions& options, bool compressed = false,
                  TTileMethod method = TTileMethod::ByRule);
void PrintJson(const TJsonWriter& json);
// The text on one line (line breaks become blanks), for messages on stderr.
std::string OneLine(std::string text);

// A command in its own file: Run gets the words after the command name and parses them
// itself; Usage is its block of the help text (two-blank indent, as the others).
struct TCommand {
  const char* Name;
  int (*Run)(const std::vector<std::string>& words);
  const char* Usage;
};

}  // namespace orlu::cli
