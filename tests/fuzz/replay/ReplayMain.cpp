// Replays fuzz corpora through a fuzz entry point without libFuzzer, so that the seed and
// regression files run with every default test run: each file of the folders named on the
// command line is fed once, in name order. A crash, a trap or a sanitizer report ends the
// program abnormally and fails the test; so does a folder without any input, which would
// otherwise pass without having replayed anything.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    size_t found = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(argv[i], ec))
      if (e.is_regular_file()) {
        inputs.push_back(e.path());
        ++found;
      }
    if (ec || found == 0) {
      std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());

  // The entry points keep their scratch files in the temporary folder: give them one of
  // their own and remove it afterwards.
  std::string scratch = (fs::temp_directory_path() / "orlu-fuzz-replay-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("TMPDIR", scratch.c_str(), 1);

  for (const fs::path& p : inputs) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
    if (!f.eof() && f.fail()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], p.c_str());
      return 1;
    }
    // A block of exactly the input's size, as libFuzzer gives: reads past it are caught.
    const size_t size = bytes.size();
    std::unique_ptr<uint8_t[]> data(new uint8_t[std::max<size_t>(size, 1)]);
    if (size) std::memcpy(data.get(), bytes.data(), size);
    LLVMFuzzerTestOneInput(data.get(), size);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
