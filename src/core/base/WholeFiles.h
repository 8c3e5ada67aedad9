// Small files read and saved whole. A save writes beside the target under a temporary name
// and renames that over it, so a failed save never leaves a half-written file in place of
// the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlu {

// The whole content of the regular file path; nothing when it is missing, is no regular
// file, cannot be read or holds more than maxBytes (checked before anything is allocated).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path,
                                         std::uintmax_t maxBytes);

// Writes bytes to path + tempSuffix and renames that over path. False, with the temporary
// file removed and path untouched, when writing or renaming fails.
bool SaveThroughTemp(const std::filesystem::path& path, std::string_view bytes,
                     std::string_view tempSuffix = ".tmp");

}  // namespace orlu
