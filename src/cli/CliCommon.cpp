/*
 * Implements the helpers that every orlu-cli command shares. Each failure prints a single
 * "orlu-cli:" line on stderr and is reported through the return value (nullptr, false or an exit
 * code), leaving the process exit to the caller. Text that is passed on from the loader or the
 * writer is flattened to one line.
 */
#include "CliCommon.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "base/TextNumbers.h"
#include "document/uAstroDoc.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"

namespace orlu::cli {

int UsageError(const std::string& text) {
  std::fprintf(stderr, "orlu-cli: %s (see orlu-cli --help)\n", text.c_str());
  return kExitUsage;
}

// Splits at the first comma, so "3,4" gives 3 and 4; text without a comma fails, and so does a
// value that is not finite.
bool ParsePair(const std::string& text, std::array<double, 2>& out) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return ParseDouble(text.substr(0, comma), out[0]) && ParseDouble(text.substr(comma + 1), out[1]) &&
         std::isfinite(out[0]) && std::isfinite(out[1]);
}

std::unique_ptr<TAImage> Load(const std::string& path, int32_t hdu) {
  std::unique_ptr<TAImage> image;
  try {
    // An exception from the allocation or the construction is reported as a message and null, not
    // thrown to the command.
    image = std::make_unique<TAImage>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orlu-cli: %s\n", e.what());
    return nullptr;
  }
  LoadImage(path, hdu, *image);
  if (!LoadSucceeded(image->Status)) {
    std::fprintf(stderr, "orlu-cli: %s: %s\n", path.c_str(),
                 LoadStatusMessage(image->Status).c_str());
    return nullptr;
  }
  return image;
}

void PrintJson(const TJsonWriter& json) { std::printf("%s\n", json.Text().c_str()); }

std::unique_ptr<TAstroDocument> OpenDocument(const std::string& path, int32_t hdu) {
  std::string error;
  std::unique_ptr<TAstroDocument> doc = TAstroDocument::OpenFile(path, hdu, &error);
  // Only the text before the first carriage return is printed.
  if (!doc)
    std::fprintf(stderr, "orlu-cli: %s: %s\n", path.c_str(), error.substr(0, error.find('\r')).c_str());
  return doc;
}

bool SaveDocument(TAstroDocument& doc, const std::string& out, TWriterKind writer,
                  const TQVOptions& options, bool compressed, TTileMethod method) {
  const TSaveResult saved = doc.SaveData(out, writer, compressed, options, method);
  if (saved.Status == TSaveStatus::Written) return true;
  std::fprintf(stderr, "orlu-cli: %s: %s\n", out.c_str(), OneLine(saved.Message).c_str());
  return false;
}

// Takes its argument by value, so the caller's string is left as it was.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace orlu::cli
