/*
 * Reads a small file whole after checking its size, and saves bytes by writing a temporary file
 * beside the target and renaming it over the target. On a failed save the temporary file is
 * removed.
 */
#include "base/WholeFiles.h"

#include <fstream>
#include <system_error>

namespace orlu {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path,
                                         std::uintmax_t maxBytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized from the earlier size query; a file that shrinks before it is read fails
  // the read and yields nothing.
  std::string text(size_t(size), '\0');
  if (!in || !in.read(text.data(), std::streamsize(size))) return std::nullopt;
  return text;
}

bool SaveThroughTemp(const std::filesystem::path& path, std::string_view bytes,
                     std::string_view tempSuffix) {
  std::filesystem::path tmp = path;
  tmp += tempSuffix;
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so checking the stream afterwards also catches errors that only
    // show when the data is flushed.
    out.close();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace orlu
