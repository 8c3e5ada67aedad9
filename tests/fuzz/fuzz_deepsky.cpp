// libFuzzer target: the deep-sky catalogue files and designations. The bytes are read as the
// NGC/IC text catalogue and as every binary table, and their start is looked up as a
// designation: nothing may crash, a malformed text may only raise one of its "NGC …" errors,
// and whatever is found must lie on the sky.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "astrometry/uDeepSky.h"
#include "base/EOrluError.h"

using namespace orlu;
namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("orlu-fuzz-deepsky-" + std::to_string(::getpid()));
    fs::create_directories(f / "OpenNGC");
    return f;
  }();
  return folder;
}

void Write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* file : {kNgcTextFile, kLedaFile, kUgcFile, kAcoFile, kAbellPnFile,
                           kSharplessFile, kPkFile, kPnGFile})
    Write(Folder() / file, bytes);
  SetCatalogFolder(Folder());

  TNGCIC cat;
  try {
    cat.Load(Folder() / kNgcTextFile);
  } catch (const EOrluError& e) {
    if (std::string_view(e.what()).substr(0, 4) != "NGC ") std::abort();
  }
  for (int32_t i = 0; i < cat.Count(); ++i) {
    const TNGCRecord& r = cat.Record(i);
    if (r.RA < 0 || r.RA >= 24 * 360000 || r.Dec <= -90 * 36000 || r.Dec >= 90 * 36000 ||
        r.Mag > 16)
      std::abort();
  }
  cat.FindNumber(false, 1, bytes.substr(0, 8));
  cat.FindName(bytes.substr(0, 16));

  for (std::string_view name : {bytes.substr(0, 24), bytes.substr(size / 2, 24)}) {
    double ra = 0, dec = 0;
    try {
      if (FindObjectByName(name, ra, dec) &&
          !(ra >= 0 && ra < 360 && dec >= -90 && dec <= 90))
        std::abort();
    } catch (const EOrluError& e) {
      if (std::string_view(e.what()).substr(0, 4) != "NGC ") std::abort();
    }
  }
  return 0;
}
