/*
 * Checks the startup helpers. RebuildFileArguments joins command-line parts that were split at
 * blanks, consulting an existence predicate; AbsolutePath makes names absolute; a codec carries
 * lists of file paths; and window placement is chosen at start and stored at exit. The messages
 * are assembled by hand from little-endian 32-bit fields ("ORLU", total size, code, count, then a
 * length and the bytes of each path), so the codec is measured against the byte layout. The
 * refusal table covers every header field, the path rules and the limits, so that both sides
 * refuse the same inputs.
 */
#include <gtest/gtest.h>

#include <set>

#include "logic/uStartup.h"

using namespace orlu;

TEST(Startup, ArgumentsAreRebuiltOnlyWhenThePartsNameNoFile) {
  const std::set<std::string> files = {"/data/my image.fits", "a.fits", "b.fits",
                                       "/x/a b c.fit", "/x/a"};
  // The set of paths stands in for the filesystem, so joining depends only on which names exist.
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    V args, expected;
  };
  const Row rows[] = {
      {"plain", {"a.fits", "b.fits"}, {"a.fits", "b.fits"}},
      {"split by blanks", {"/data/my", "image.fits"}, {"/data/my image.fits"}},
      // "/x/a" is itself a file: nothing is joined to it.
      {"first part is a file", {"/x/a", "b", "c.fit"}, {"/x/a", "b", "c.fit"}},
      {"three parts joined", {"/x/a b", "c.fit", "a.fits"}, {"/x/a b c.fit", "a.fits"}},
      {"missing stays", {"nothing.fits", "a.fits"}, {"nothing.fits", "a.fits"}},
      {"empty dropped", {"", "a.fits", ""}, {"a.fits"}},
      {"dots in folders", {"/data/my", "image.fits", "b.fits"}, {"/data/my image.fits", "b.fits"}},
      {"none", {}, {}},
  };
  // Each row gives the split arguments and the expected rebuilt list; the row name is printed on
  // failure.
  for (const Row& r : rows) EXPECT_EQ(RebuildFileArguments(r.args, exists), r.expected) << r.name;
}

TEST(Startup, AbsolutePaths) {
  // A relative name is joined to the base with one slash, whether or not the base ends in one.
  // "./" is dropped, ".." stays as written, an absolute name is unchanged, and an empty name stays
  // empty.
  EXPECT_EQ(AbsolutePath("a.fits", "/home/u"), "/home/u/a.fits");
  EXPECT_EQ(AbsolutePath("./a.fits", "/home/u/"), "/home/u/a.fits");
  EXPECT_EQ(AbsolutePath("../b/a.fits", "/home/u"), "/home/u/../b/a.fits");
  EXPECT_EQ(AbsolutePath("/abs/a.fits", "/home/u"), "/abs/a.fits");
  EXPECT_EQ(AbsolutePath("", "/home/u"), "");
}

namespace {

// Low byte first: 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}

// A message assembled by hand, so the codec is checked against the layout, not itself.
std::string Message(uint32_t code, const std::vector<std::string>& paths, int32_t countDelta = 0,
                    int32_t sizeDelta = 0) {
  // The body is each path as its 4-byte length followed by its bytes, with no terminator.
  std::string body;
  for (const std::string& p : paths) body += U32(uint32_t(p.size())) + p;
  // The 16-byte header holds the magic, the total size including the header, the code and the path
  // count. For example, the single path "/a.fits" (7 bytes) makes a body of 11 and a size field of
  // 27. sizeDelta and countDelta corrupt those fields for the refusal table.
  return "ORLU" + U32(uint32_t(16 + body.size() + sizeDelta)) + U32(code) +
         U32(uint32_t(int32_t(paths.size()) + countDelta)) + body;
}

}  // namespace

TEST(Startup, HandOverMessageLayout) {
  const std::vector<std::string> paths = {"/data/a.fits", "/data/Ünïcode dir/b c.fits"};
  const std::string msg = EncodeHandOver(paths);
  EXPECT_EQ(msg, Message(2624, paths));
  const auto back = DecodeHandOver(msg);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, paths);
  // The first 8 bytes (magic and size) are enough to learn the full length. With 5 bytes the
  // answer is still open (nullopt), while a wrong magic is known after 4 bytes and gives −1.
  EXPECT_EQ(HandOverMessageSize(msg.substr(0, 8)), int64_t(msg.size()));
  EXPECT_EQ(HandOverMessageSize(msg.substr(0, 5)), std::nullopt);  // still arriving
  EXPECT_EQ(HandOverMessageSize("ORLX"), -1);                       // known bad early
}

TEST(Startup, HandOverRefusesWhatItCannotTrust) {
  const std::vector<std::string> ok = {"/a.fits"};
  struct Row {
    const char* name;
    std::string msg;
  };
  std::string badMagic = Message(2624, ok);
  badMagic[0] = 'X';
  const Row rows[] = {
      {"other code", Message(2625, ok)},
      {"bad magic", badMagic},
      {"count too high", Message(2624, ok, 1)},
      {"count too low", Message(2624, {"/a", "/b"}, -1)},
      {"no paths", Message(2624, {})},
      {"size says more", Message(2624, ok, 0, 1)},
      {"size says less", Message(2624, ok, 0, -1)},
      {"trailing byte", Message(2624, ok) + "x"},
      {"truncated", Message(2624, ok).substr(0, 20)},
      {"relative path", Message(2624, {"a.fits"})},
      {"empty path", Message(2624, {""})},
      {"NUL inside", Message(2624, {std::string("/a\0b", 4)})},
      {"invalid UTF-8", Message(2624, {"/a\xC3(.fits"})},
      {"overlong UTF-8", Message(2624, {"/\xC0\xAF.fits"})},
      {"surrogate", Message(2624, {"/\xED\xA0\x80.fits"})},
      {"path too long", Message(2624, {"/" + std::string(4096, 'a')})},
  };
  // Every row must be refused. The list includes wrong header fields, trailing or missing bytes,
  // relative or empty paths, a NUL, invalid, overlong or surrogate UTF-8, and a path over 4096
  // bytes.
  for (const Row& r : rows) EXPECT_FALSE(DecodeHandOver(r.msg)) << r.name;
  // The sender refuses what the receiver would refuse.
  EXPECT_EQ(EncodeHandOver({"relative.fits"}), "");
  EXPECT_EQ(EncodeHandOver({}), "");
  EXPECT_EQ(EncodeHandOver(std::vector<std::string>(257, "/a")), "");
  EXPECT_TRUE(DecodeHandOver(EncodeHandOver(std::vector<std::string>(256, "/a"))));
  EXPECT_TRUE(DecodeHandOver(Message(2624, {"/" + std::string(4095, 'a')})));
}

TEST(Placement, StoredValuesAtStartAndExit) {
  // A stored width and height of 9 means maximized. Zeros, or a 9 paired with a real size, fall
  // back to the designed placement; a size of 10 or more is used as bounds.
  EXPECT_EQ(PlacementAtStart({5, 5, 800, 600}), TPlacementUse::Bounds);
  EXPECT_EQ(PlacementAtStart({0, 0, 9, 9}), TPlacementUse::Maximized);
  EXPECT_EQ(PlacementAtStart({0, 0, 0, 0}), TPlacementUse::Designed);
  EXPECT_EQ(PlacementAtStart({0, 0, 9, 600}), TPlacementUse::Designed);
  EXPECT_EQ(PlacementAtStart({0, 0, 10, 10}), TPlacementUse::Bounds);
  // At exit, a negative left becomes 0, the top is capped at 9999, a small size is raised to 200
  // by 150, and a size larger than the screen is cut to the screen. A maximized window keeps its
  // position and stores 9 by 9 as the marker.
  EXPECT_EQ(PlacementToStore({-20, 12000, 100, 100}, false, 1920, 1080),
            (TPlacement{0, 9999, 200, 150}));
  EXPECT_EQ(PlacementToStore({10, 20, 3000, 2000}, false, 1920, 1080),
            (TPlacement{10, 20, 1920, 1080}));
  EXPECT_EQ(PlacementToStore({10, 20, 3000, 2000}, true, 1920, 1080), (TPlacement{10, 20, 9, 9}));
}
