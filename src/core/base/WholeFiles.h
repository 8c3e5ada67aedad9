// Saving a small file whole: written beside the target under a temporary name, then renamed
// over it, so a failed save never leaves a half-written file in place of the old one.
#pragma once

#include <filesystem>
#include <string_view>

namespace orlu {

// Writes bytes to path + tempSuffix and renames that over path. False, with the temporary
// file removed and path untouched, when writing or renaming fails.
bool SaveThroughTemp(const std::filesystem::path& path, std::string_view bytes,
                     std::string_view tempSuffix = ".tmp");

}  // namespace orlu
