/*
 * Looks for the bundled help beside the executable's folder and accepts the first candidate that
 * holds the contents page.
 */
#include "logic/uHelp.h"

#include <system_error>

namespace orlu {

namespace fs = std::filesystem;

fs::path FindHelpFolder(const fs::path& exeDir) {
  if (exeDir.empty()) return {};
  // bin/../share/orlu/help for both an install and the build tree.
  for (const fs::path& candidate : {exeDir / ".." / "share" / "orlu" / "help",
                                    exeDir / "share" / "orlu" / "help"}) {
    // With the error_code overloads, a filesystem error skips or degrades a candidate instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(candidate / kHelpContentsPage, ec)) continue;
    const fs::path canonical = fs::weakly_canonical(candidate, ec);
    return ec ? candidate.lexically_normal() : canonical;
  }
  return {};
}

}  // namespace orlu
