// The folders of the sources are layers: every #include of a core folder names a folder of a
// lower layer (or its own), the Qt-free parts include no Qt, and nothing below the app knows
// the app. A new folder or edge is a decision: it goes into the table below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Core folders by layer, lowest first; a folder may include its own and lower layers.
const std::map<std::string, int> kCoreLayer = {
    {"base", 0},
    {"options", 1},    {"plane", 1},      {"header", 1},
    {"history", 2},    {"wcs", 2},        {"visu", 2},      {"formula", 2},
    {"image", 3},
    {"visual", 4},     {"fits", 4},       {"stars", 4},
    {"annotate", 5},   {"astrometry", 5},
    {"formats", 6},    {"stats", 6},
    {"document", 7},
    {"processing", 8},
};

// App folders: the Qt-free rules, then the windows (one library; they may use each other).
const std::set<std::string> kAppWindowFolders = {"commands", "shell", "toolwindows", "opwindows",
                                                 "dialogs"};

struct TInclude {
  std::string File;
  int Line;
  std::string Target;  // as written between the quotes or angle brackets
  bool Angle;
};

std::vector<TInclude> IncludesBelow(const fs::path& root) {
  std::vector<TInclude> out;

  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream f(e.path());
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
      ++n;
      // "#include" then "<target>" or "\"target\"", blanks allowed around the '#'.
      size_t i = line.find_first_not_of(" \t");
      if (i == std::string::npos || line[i] != '#') continue;
      i = line.find_first_not_of(" \t", i + 1);
      if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
      i = line.find_first_of("<\"", i + 7);
      if (i == std::string::npos) continue;
      const bool angle = line[i] == '<';
      const size_t end = line.find(angle ? '>' : '"', i + 1);
      if (end == std::string::npos) continue;
      out.push_back({fs::relative(e.path(), root).string(), n, line.substr(i + 1, end - i - 1),
                     angle});
    }
  }
  return out;
}

std::string FirstFolder(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsQt(const TInclude& i) { return i.Angle && i.Target.size() > 1 && i.Target[0] == 'Q'; }

const fs::path kSource = ORLU_SOURCE_DIR;

}  // namespace

TEST(Layering, CoreFoldersIncludeOnlyLowerLayers) {
  const std::vector<TInclude> includes = IncludesBelow(kSource / "src/core");
  ASSERT_FALSE(includes.empty());
  std::vector<std::string> wrong;
  for (const TInclude& i : includes) {
    const std::string from = FirstFolder(i.File);
    const auto self = kCoreLayer.find(from);
    if (self == kCoreLayer.end()) {
      wrong.push_back(i.File + ": a folder without a layer (add it to the table)");
      continue;
    }
    if (IsQt(i)) wrong.push_back(i.File + ":" + std::to_string(i.Line) + ": Qt in the core");
    if (i.Angle) continue;
    const std::string to = FirstFolder(i.Target);
    const auto other = kCoreLayer.find(to);
    if (other == kCoreLayer.end())
      wrong.push_back(i.File + ":" + std::to_string(i.Line) + ": \"" + i.Target +
                      "\" is not a core folder");
    else if (to != from && other->second >= self->second)
      wrong.push_back(i.File + ":" + std::to_string(i.Line) + ": " + from + " (layer " +
                      std::to_string(self->second) + ") may not include " + to + " (layer " +
                      std::to_string(other->second) + ")");
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string s;
    for (const std::string& w : wrong) s += w + "\n";
    return s;
  }();
}

TEST(Layering, AppLogicHasNoQtAndNoWindows) {
  std::vector<std::string> wrong;
  for (const TInclude& i : IncludesBelow(kSource / "src/app")) {
    const std::string from = FirstFolder(i.File);
    const std::string where = i.File + ":" + std::to_string(i.Line) + ": ";
    if (from != "logic" && !kAppWindowFolders.count(from)) {
      wrong.push_back(where + "an app folder without a library (add it to the table)");
      continue;
    }
    if (i.Angle) {
      if (from == "logic" && IsQt(i)) wrong.push_back(where + "Qt in the Qt-free rules");
      continue;
    }
    const std::string to = FirstFolder(i.Target);
    const bool core = kCoreLayer.count(to) > 0;
    const bool window = kAppWindowFolders.count(to) > 0;
    if (!core && to != "logic" && !window)
      wrong.push_back(where + "\"" + i.Target + "\" names no folder of the app or core");
    else if (from == "logic" && window)
      wrong.push_back(where + "the Qt-free rules include a window unit");
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string s;
    for (const std::string& w : wrong) s += w + "\n";
    return s;
  }();
}

TEST(Layering, TheCommandLineUsesOnlyTheCore) {
  for (const TInclude& i : IncludesBelow(kSource / "src/cli")) {
    if (i.Angle) {
      EXPECT_FALSE(IsQt(i)) << i.File << ":" << i.Line;
      continue;
    }
    const std::string to = FirstFolder(i.Target);
    EXPECT_TRUE(to.empty() || kCoreLayer.count(to)) << i.File << ":" << i.Line << " " << i.Target;
  }
}
