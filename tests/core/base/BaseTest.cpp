/*
 * Unit tests for base helpers: rounding and saturating conversions, number formatting and strict
 * parsing that ignore the process locale, aligned pixel allocation with its failure hook, the
 * translation table, line splitting, processor checks, the random generator, text encodings,
 * saving through a temporary file, segment clipping and bounded file reads. Most tests are driven
 * by a table of rows and stream the row's input into the failure message, so a failing row names
 * itself. The file tests work in a folder under the system temp directory named after the process
 * id, and remove it at the end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "base/WholeFiles.h"
#include "base/LcgRandom.h"
#include "base/OrluMath.h"
#include "base/PixelMemory.h"
#include "base/ProcessSwitches.h"
#include "base/SegmentClip.h"
#include "base/TextCoding.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"

using namespace orlu;

// Exact halves go to the even neighbour (2.5 → 2, −1.5 → −2). Values just off the half round to
// the nearer side.
TEST(OrluMath, RoundSendsHalvesToEven) {
  struct Row { double x; int32_t want; };
  const Row rows[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                      {2.4999999, 2}, {2.5000001, 3}};
  for (const auto& r : rows) EXPECT_EQ(Round(r.x), r.want) << r.x;
}

// NaN gives 0, and values past either end clamp to the type's limits instead of overflowing.
TEST(OrluMath, ConversionsSaturateInsteadOfOverflowing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Round(nan), 0);
  EXPECT_EQ(Round(inf), INT32_MAX);
  EXPECT_EQ(Round(-inf), INT32_MIN);
  EXPECT_EQ(Round(2147483648.0), INT32_MAX);  // 2^31 is one past the range
  // Trunc cuts toward zero (−3.9 → −3) and clamps below INT32_MIN.
  EXPECT_EQ(Trunc(-2147483649.9), INT32_MIN);
  // 9.3e18 is above INT64_MAX (about 9.22e18), so it clamps.
  EXPECT_EQ(Round64(9.3e18), INT64_MAX);
  EXPECT_EQ(Trunc(-3.9), -3);
  // TryRound returns false and leaves out unchanged (still 7) when the rounded value does not fit
  // or the input is NaN.
  int32_t out = 7;
  EXPECT_FALSE(TryRound(2147483647.5, out));  // rounds to 2^31 (even)
  EXPECT_FALSE(TryRound(nan, out));
  EXPECT_EQ(out, 7);
  // 2147483646.5 rounds half to even to 2147483646, which fits.
  EXPECT_TRUE(TryRound(2147483646.5, out));
  EXPECT_EQ(out, 2147483646);
}

TEST(TextNumbers, FormattingIgnoresTheProcessLocale) {
  // A comma locale must not leak into files; skip the locale switch if it is not installed.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Even under a locale that writes a decimal comma, the output must use a point.
  EXPECT_EQ(FormatG(1234.5678, 7), "1234.568");
  EXPECT_EQ(FormatFixed(0.125, 2), "0.12");  // half to even in the binary value
  EXPECT_EQ(FormatExp(12345.0, 3), "1.234E+04");  // 1.2345 is below the half in binary
  double v = 0;
  EXPECT_TRUE(ParseDouble(" +3.25 ", v));
  EXPECT_EQ(v, 3.25);
  // The original locale is put back so later tests are not affected.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// ParseDouble accepts only text that is wholly a number. Surrounding spaces pass (see " +3.25 "
// above), but an empty string, spaces only, a comma, trailing letters or a lone sign are rejected.
TEST(TextNumbers, ParsingRejectsPartialText) {
  struct Row { const char* text; bool ok; double want; };
  const Row rows[] = {{"1e3", true, 1000}, {"-0.5", true, -0.5}, {"3,5", false, 0},
                      {"", false, 0}, {"  ", false, 0}, {"12abc", false, 0}, {"+", false, 0}};
  for (const auto& r : rows) {
    // v starts at −1 and is checked only for rows expected to parse.
    double v = -1;
    EXPECT_EQ(ParseDouble(r.text, v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.want) << r.text;
    }
  }
  int32_t i = 0;
  // 2^31 does not fit in int32_t, while −2^31 does.
  EXPECT_FALSE(ParseInt32("2147483648", i));
  EXPECT_TRUE(ParseInt32("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
}

// Blocks are 64-byte aligned. The 4 MiB block is aligned to 2 MiB (2 << 20).
TEST(PixelMemory, BlocksAreAlignedAndTheFailureHookWorks) {
  auto small = AllocPixels<float>(100);
  ASSERT_TRUE(small);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small.get()) % 64, 0u);
  auto big = AllocPixels<float>(1 << 20);  // 4 MiB
  ASSERT_TRUE(big);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big.get()) % (2 << 20), 0u);
  // Only the next allocation is made to fail, and the one after it succeeds.
  FailNextPixelAllocations(1);
  EXPECT_FALSE(AllocPixels<float>(10));
  EXPECT_TRUE(AllocPixels<float>(10));  // only the next one fails
  // (SIZE_MAX / 4) doubles need more bytes than size_t can count, so the allocation fails instead
  // of wrapping to a small block.
  EXPECT_FALSE(AllocPixels<double>(static_cast<size_t>(-1) / 4));  // byte count overflows
}

// Tr returns its input unchanged until a table is loaded, and for keys the table lacks. An empty
// table restores that identity.
TEST(Translate, IdentityUntilATableIsLoaded) {
  EXPECT_EQ(Tr("Out of memory"), "Out of memory");
  SetTranslationTable({{"Out of memory", "Mémoire insuffisante"}});
  EXPECT_EQ(Tr("Out of memory"), "Mémoire insuffisante");
  EXPECT_EQ(Tr("Other"), "Other");
  SetTranslationTable({});
  EXPECT_EQ(Tr("Out of memory"), "Out of memory");
}

// The leading byte-order mark is skipped. Both CR LF and LF end a line, and a lone CR stays inside
// the line.
TEST(TextNumbers, SplitTextLinesSkipsTheBomAndTakesBothLineEnds) {
  using V = std::vector<std::string_view>;
  // The literal is split so that the hex escape does not swallow the following letter.
  EXPECT_EQ(SplitTextLines("\xEF\xBB\xBF" "a\r\nb\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitTextLines("a\n\nb\n"), (V{"a", "", "b"}));  // no phantom line after the last LF
  EXPECT_EQ(SplitTextLines("x\ry\r\n"), (V{"x\ry"}));       // a lone CR is not a line end
  // Empty text gives no lines at all, not one empty line.
  EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(ProcessSwitches, TheProcessorCheckPassesWhereverTheTestsRun) {
  // The tests run on the processor they were built for, x86 or not: the start-up check
  // must let the viewer run there too.
  EXPECT_TRUE(CpuRunsThisBuild());
#if defined(__SSE2__)
  EXPECT_TRUE(CpuHasSSE2());
#else
  // Permitting SSE cannot enable vector code on a build that has none.
  SetPermitSSE(true);
  EXPECT_FALSE(UseVectorCode());  // no vector code where there is none
#endif
}

// The recurrence state·134775813 + 1 and the draw (state·n) div 2³² fix which samples a
// replayed step takes; values worked out independently.
TEST(LcgRandom, DrawsFollowTheRecurrence) {
  // Each Draw advances the shared state, so every expected value depends on the draws before it in
  // the table.
  TLcgRandom rng(61821);
  const struct { uint32_t N, Expected; } kDraws[] = {
      {6000, 5635}, {3999, 3876}, {100, 74}, {1u << 31, 1525562724}, {7, 2}};
  for (const auto& d : kDraws) EXPECT_EQ(rng.Draw(d.N), d.Expected) << d.N;
  TLcgRandom u(13245562);
  // Uniform divides the new state by 2^32, as State() confirms.
  EXPECT_DOUBLE_EQ(u.Uniform(), 4000413283.0 / 4294967296.0);
  EXPECT_EQ(u.State(), 4000413283u);
  TLcgRandom z(5);
  // With n = 0 the formula (state·n) div 2^32 is always 0.
  EXPECT_EQ(z.Draw(0), 0u);
}

// The rows sit at the first and last code point of each encoded length from 1 to 4 bytes. Output
// is appended after the "x" that is already in out.
TEST(TextCoding, Utf8SequencesAtEveryLengthBoundary) {
  struct Row { uint32_t cp; const char* want; };
  const Row rows[] = {{0x41, "A"},
                      {0x7F, "\x7F"},
                      {0x80, "\xC2\x80"},
                      {0xE9, "\xC3\xA9"},
                      {0x7FF, "\xDF\xBF"},
                      {0x800, "\xE0\xA0\x80"},
                      {0x20AC, "\xE2\x82\xAC"},
                      {0xFFFF, "\xEF\xBF\xBF"},
                      {0x10000, "\xF0\x90\x80\x80"},
                      {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& r : rows) {
    std::string out = "x";
    AppendUtf8(out, r.cp);
    EXPECT_EQ(out, std::string("x") + r.want) << std::hex << r.cp;
  }
  // Bytes below 0x80 pass through unchanged; each higher byte becomes a two-byte sequence.
  EXPECT_EQ(Latin1ToUtf8("caf\xE9 \xFF\x7F"), "caf\xC3\xA9 \xC3\xBF\x7F");
  EXPECT_EQ(Latin1ToUtf8(""), "");
}

// alsoPlain names extra bytes kept as they are. "%" is itself encoded, and a multi-byte character
// is encoded byte by byte.
TEST(TextCoding, PercentEncodeKeepsOnlyTheUnreservedAndTheGivenBytes) {
  struct Row { const char* text; const char* alsoPlain; const char* want; };
  const Row rows[] = {{"/a b/c", "", "%2Fa%20b%2Fc"},
                      {"/a b/c", "/", "/a%20b/c"},
                      {"/tmp/\xC3\xA9%.fits", "/", "/tmp/%C3%A9%25.fits"},
                      {"a+b", "+", "a+b"},
                      {"", "/", ""}};
  for (const auto& r : rows) EXPECT_EQ(PercentEncode(r.text, r.alsoPlain), r.want) << r.text;
}

// LF becomes "|" and CR LF becomes "`|". Existing "|" and "`" are replaced by "/" and "'" so that
// a marker is never ambiguous. Quotes are left alone.
TEST(TextCoding, LineBreakMarkersAndTheMarkersThemselves) {
  struct Row { const char* text; const char* want; };
  const Row rows[] = {{"a\nb", "a|b"},
                      {"a\r\nb", "a`|b"},
                      {"x|y`z", "x/y'z"},
                      {"say \"v\"", "say \"v\""},
                      {"", ""}};
  for (const auto& r : rows) EXPECT_EQ(MarkLineBreaks(r.text), r.want) << r.text;
}

// SaveThroughTemp writes to path + suffix and then replaces the target. The temporary file must be
// gone in every row, whether the save succeeded or failed.
TEST(WholeFiles, ReplacesWholeOrLeavesTheTargetAlone) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("orlu_save_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "taken" / "inside");
  const auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  {
    // The braces close the stream, so the old file is complete before it is replaced.
    std::ofstream(dir / "old.txt", std::ios::binary) << "old text that is longer";
  }
  struct Row {
    const char* what;
    fs::path path;
    const char* suffix;
    bool ok;
  };
  // The old file is longer than the new data, so a leftover tail would show in the read-back.
  const Row rows[] = {
      {"new file", dir / "new.txt", ".tmp", true},
      {"replaces a longer file", dir / "old.txt", ".tmp~", true},
      {"onto a folder", dir / "taken", ".tmp", false},
      {"missing folder", dir / "no" / "such.txt", ".tmp", false},
  };
  for (const Row& r : rows) {
    // The explicit length of 5 keeps the embedded NUL, which a plain C string would cut off.
    EXPECT_EQ(SaveThroughTemp(r.path, std::string_view("a\0b\r\n", 5), r.suffix), r.ok) << r.what;
    EXPECT_FALSE(fs::exists(r.path.string() + r.suffix)) << r.what;
    if (r.ok) {
      EXPECT_EQ(read(r.path), std::string("a\0b\r\n", 5)) << r.what;
    }
  }
  // A failed save onto a folder leaves the folder and its contents in place.
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  fs::remove_all(dir);
}

TEST(SegmentClip, KeepsThePartInsideTheRectangle) {
  // Rectangle [0, 10] × [0, 4].
  struct Row { const char* what; double ax, ay, bx, by; bool meets; double t0, t1; };
  // For example, from x = −10 to 20 the segment crosses x = 0 at t = 1/3 and x = 10 at t = 2/3. A
  // point on an edge counts as inside, so touching a corner gives t0 = t1 = 0.
  const Row rows[] = {
      {"inside", 1, 1, 9, 3, true, 0, 1},
      {"crosses both sides", -10, 2, 20, 2, true, 1.0 / 3, 2.0 / 3},
      {"enters from below", 5, -4, 5, 4, true, 0.5, 1},
      {"along an edge", -5, 0, 5, 0, true, 0.5, 1},
      {"touches a corner", 10, 4, 12, 6, true, 0, 0},
      {"parallel outside", -5, 5, 15, 5, false, 0, 0},
      {"misses a corner", 9, 6, 13, 2, false, 0, 0},
      {"ends short", -6, 2, -1, 2, false, 0, 0},
      {"a point inside", 3, 3, 3, 3, true, 0, 1},
  };
  for (const auto& r : rows) {
    double t0 = -1, t1 = -1;
    EXPECT_EQ(ClipSegment(r.ax, r.ay, r.bx, r.by, 0, 0, 10, 4, t0, t1), r.meets) << r.what;
    if (r.meets) {
      EXPECT_DOUBLE_EQ(t0, r.t0) << r.what;
      EXPECT_DOUBLE_EQ(t1, r.t1) << r.what;
    }
  }
}

// ReadSmallFile returns the content only for a regular file no larger than the limit. A file over
// the limit, a missing path or a folder gives nullopt.
TEST(WholeFiles, ReadsOnlyRegularFilesWithinTheLimit) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("orlu_read_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  // The literal is split after "\0" so that the following digits are not read as part of an octal
  // escape.
  const std::string ten("0123\r\n\0" "789", 10);  // a NUL and a CR LF pass through
  std::ofstream(dir / "ten.txt", std::ios::binary).write(ten.data(), std::streamsize(ten.size()));
  std::ofstream(dir / "empty.txt", std::ios::binary).close();
  struct Row {
    const char* what;
    fs::path path;
    std::uintmax_t limit;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"within the limit", dir / "ten.txt", 100, ten},
      {"exactly the limit", dir / "ten.txt", 10, ten},
      {"one byte over", dir / "ten.txt", 9, std::nullopt},
      {"empty", dir / "empty.txt", 0, std::string()},
      {"missing", dir / "none.txt", 100, std::nullopt},
      {"a folder", dir / "folder", 1u << 30, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(ReadSmallFile(r.path, r.limit), r.want) << r.what;
  fs::remove_all(dir);
}
