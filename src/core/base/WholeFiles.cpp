#include "base/FileSave.h"

#include <fstream>
#include <system_error>

namespace orlu {

bool SaveThroughTemp(const std::filesystem::path& path, std::string_view bytes,
                     std::string_view tempSuffix) {
  std::filesystem::path tmp = path;
  tmp += tempSuffix;
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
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
