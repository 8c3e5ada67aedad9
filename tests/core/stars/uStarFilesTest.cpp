/*
 * Tests the text forms of a star list: one star record becomes a fixed-column line, and
 * ParseStarText turns text back into records or sky entries. ParseStarText returns a TStarText
 * holding Ok, Error, Kind and either Stars or Entries. ApplyStarText then consumes that result
 * into a TStarList, placing sky entries through the image's world-coordinate solution and the
 * TSkyPlacement callbacks; it returns false and leaves the list as it was when the parse failed.
 * Other tests cover file writing through a temporary file and rename, reading with size and record
 * limits, and clipboard and database lines. Helpers supply a fully measured star, a per-test
 * folder, a comma locale and a small solved sky.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarFiles.h"
#include "stars/uStarList.h"
#include "wcs/LibAstro.h"

using namespace orlu;
namespace fs = std::filesystem;

namespace {

// The two header lines every star file begins with; text whose first line lacks the title is
// refused with kIncompatibleFileFormat.
const std::string kHead = std::string(kStarFileTitle) + "\n" + kStarFileColumns + "\n";

// Every field gets a value that survives the written widths, except PSNR 48.4, which is written
// rounded. Later checks read Aperture 6, Gap 2 and BkgWidth 8 back from the last three InitStar
// arguments.
TStarItem Measured() {
  TStarItem s = InitStar(101, 57, 812.5f, 8, 2, 6);
  s.Xc = 101.37f;
  s.Yc = 56.81f;
  s.Flux = 12345.678;
  s.FWHM = 2.75f;
  s.Roundness = 0.93f;
  s.SN = 154.25f;
  s.PSNR = 48.4f;
  s.ErrPos = 0.12f;
  s.ErrMag = 0.03f;
  s.BV = 0.65f;
  return s;
}

fs::path TempDir() {
  // The random seed and the test name keep tests and repeated runs from sharing a folder; each
  // test removes the folder when it ends.
  const fs::path d = fs::temp_directory_path() /
                     ("orlu_starfiles_" + std::to_string(::testing::UnitTest::GetInstance()
                                                             ->random_seed()) +
                      "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(d);
  return d;
}

std::string Slurp(const fs::path& p) {
  // Binary mode, so the bytes compared are exactly those written, without newline conversion.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Switches LC_NUMERIC to a comma locale for the scope; builds de_DE with localedef into a
// temporary folder when the system has not installed it.
class GermanNumbers {
 public:
  GermanNumbers() {
    // Passing nullptr only queries the current setting; the call can return null, hence the "C"
    // fallback.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    Saved_ = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      const fs::path dir = fs::temp_directory_path() / "orlu_locale";
      fs::create_directories(dir);
      // The locale is compiled into a private folder, and LOCPATH points the C library at it
      // before the second setlocale attempt.
      const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                              "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) {
        ::setenv("LOCPATH", dir.c_str(), 1);
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      }
    }
    // Decided by the decimal point actually in force, not by setlocale's return value, so the test
    // can refuse to run without a real comma locale.
    Active_ = std::string(std::localeconv()->decimal_point) == ",";
  }
  ~GermanNumbers() {
    // Restores the saved setting on every exit path of the scope, including a failed ASSERT.
    std::setlocale(LC_NUMERIC, Saved_.c_str());
    ::unsetenv("LOCPATH");
  }
  bool Active() const { return Active_; }

 private:
  std::string Saved_;
  bool Active_ = false;
};

}  // namespace

TEST(StarFiles, LineLayoutAsWritten) {
  TStarItem s = Measured();
  s.RefPhotometric = true;
  // Absent sky coordinates and magnitude are written as 999.000000, 99.000000 and 99.000. The "0
  // 1" pair holds the astrometric and photometric reference flags. "06 02 08" are aperture, gap
  // and background width, and 048 is the PSNR rounded from 48.4.
  EXPECT_EQ(StarFileLine(s),
            "101.37  56.81   00012345.678 999.000000 99.000000  99.000 "
            "0.12    0.03  2.75  0.93  154.25  0 1   "
            "00101 00057 06 02 08  048  0.650    ");
  // Without coordinates a name sits behind 26 spaces, where it sits in lines with them.
  s.SetName("V1 Her");
  const std::string named = StarFileLine(s);
  // 37 = 26 blanks + 3 blanks + the 8 characters of "\"V1 Her\"". The 26 blanks match the width of
  // the sexagesimal pair written when coordinates exist.
  EXPECT_EQ(named.substr(named.size() - 37), std::string(26, ' ') + "   \"V1 Her\"");
  s.HasRADec = true;
  s.RA = 250.423475;
  s.Dec = 36.461319;
  s.HasMag = true;
  s.Mag = 11.5;
  const std::string sky = StarFileLine(s);
  EXPECT_NE(sky.find(" 250.423475 36.461319  11.500 "), std::string::npos) << sky;
  // RA 250.423475° / 15 = 16.694898 h, which is 16h 41m 41.634s. Dec 36.461319° is 36° 27′ 40.75″.
  EXPECT_EQ(sky.substr(sky.size() - 37), "16 41 41.634  +36 27 40.75   \"V1 Her\"");
}

TEST(StarFiles, RoundTripKeepsEveryField) {
  // Each row edits a copy of Measured() before one write-and-parse cycle. Tolerances follow the
  // written precision of each field.
  struct Row {
    const char* what;
    void (*edit)(TStarItem&);
  };
  const Row rows[] = {
      {"plain", [](TStarItem&) {}},
      {"fractional flux of a float image", [](TStarItem& s) { s.Flux = 0.0123456789; }},
      {"name and both flags with sky",
       [](TStarItem& s) {
         s.SetName("HD 12345 \"b\"");
         s.HasRADec = s.RefAstrometric = s.RefPhotometric = s.HasMag = true;
         s.RA = 359.999999;
         s.Dec = -89.5;
         s.Mag = -1.25;
       }},
      {"negative zero declination",
       [](TStarItem& s) {
         s.HasRADec = true;
         s.RA = 12.5;
         // The write produces a minus sign on a zero value, and the signbit check below requires
         // the read to keep it.
         s.Dec = -0.0000001;  // written -0.000000
       }},
      {"Latin-1 name", [](TStarItem& s) { s.SetName("Caf\xc3\xa9 12"); }},
      {"no B-V, no residuals",
       [](TStarItem& s) {
         // kNoBV and negative residuals mark missing values that must survive the round trip.
         s.BV = kNoBV;
         s.ErrPos = s.ErrMag = -1;
       }},
      {"integer flux above the old width", [](TStarItem& s) { s.Flux = 99999999; }},
  };
  for (const Row& r : rows) {
    TStarItem s = Measured();
    r.edit(s);
    // A complete file: the header followed by the single line.
    const TStarText t = ParseStarText(kHead + StarFileLine(s) + "\n");
    ASSERT_TRUE(t.Ok) << r.what << ": " << t.Error;
    ASSERT_EQ(t.Stars.size(), 1u) << r.what;
    const TStarItem& b = t.Stars[0];
    EXPECT_EQ(b.Xc, s.Xc) << r.what;
    EXPECT_EQ(b.Yc, s.Yc) << r.what;
    EXPECT_EQ(b.Flux, s.Flux) << r.what;  // exact: the flux is written in full
    EXPECT_EQ(b.X, 101) << r.what;
    EXPECT_EQ(b.Y, 57) << r.what;
    EXPECT_EQ(b.FWHM, s.FWHM) << r.what;
    EXPECT_EQ(b.Roundness, s.Roundness) << r.what;
    EXPECT_NEAR(b.SN, s.SN, 0.005) << r.what;
    // A zero tolerance is exact: "048" reads as 48.
    EXPECT_NEAR(b.PSNR, 48.0, 0) << r.what;  // rounded on writing
    EXPECT_NEAR(b.ErrPos, s.ErrPos, 0.005) << r.what;
    EXPECT_NEAR(b.ErrMag, s.ErrMag, 0.005) << r.what;
    EXPECT_NEAR(b.BV, s.BV, 0.0005) << r.what;
    EXPECT_EQ(b.HasRADec, s.HasRADec) << r.what;
    if (s.HasRADec) {
      EXPECT_NEAR(b.RA, s.RA, 5e-7) << r.what;
      EXPECT_NEAR(b.Dec, s.Dec, 5e-7) << r.what;
      EXPECT_EQ(std::signbit(b.Dec), std::signbit(s.Dec)) << r.what;
    }
    EXPECT_EQ(b.HasMag, s.HasMag) << r.what;
    if (s.HasMag) {
      EXPECT_EQ(b.Mag, s.Mag) << r.what;
    }
    EXPECT_EQ(b.RefAstrometric, s.RefAstrometric) << r.what;
    EXPECT_EQ(b.RefPhotometric, s.RefPhotometric) << r.what;
    EXPECT_EQ(b.NameText(), s.NameText()) << r.what;
    EXPECT_EQ(b.Aperture, 6) << r.what;
    EXPECT_EQ(b.Gap, 2) << r.what;
    EXPECT_EQ(b.BkgWidth, 8) << r.what;
  }
}

TEST(StarFiles, OlderAndOtherLineForms) {
  // 18 numbers: no PSNR and B−V; the ninth and tenth are FWHM and roundness as they stand.
  const TStarText old = ParseStarText(
      kHead + "10.00 20.00 00001000 999 99 99 -1 -1 3.10 0.80 25.00 0 0 00010 00020 06 02 08\n"
              "\n");
  ASSERT_TRUE(old.Ok) << old.Error;
  ASSERT_EQ(old.Stars.size(), 1u);
  EXPECT_FLOAT_EQ(old.Stars[0].FWHM, 3.1f);
  EXPECT_FLOAT_EQ(old.Stars[0].Roundness, 0.8f);
  EXPECT_EQ(old.Stars[0].PSNR, 0.0f);
  EXPECT_FALSE(old.Stars[0].HasBV());
  EXPECT_FALSE(old.Stars[0].HasRADec);
  // An old file with names in 8-bit text: the name reads as Latin-1.
  const TStarText latin = ParseStarText(
      kHead + "1 2 3 999 99 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99   \"Caf\xe9\"\r\n");
  ASSERT_TRUE(latin.Ok) << latin.Error;
  EXPECT_EQ(latin.Stars[0].NameText(), "Caf\xc3\xa9");
  // A first line without the program's name is no star text.
  EXPECT_EQ(ParseStarText("Some other file\n" + kHead).Error, kIncompatibleFileFormat);
  // Empty text has no title line and is refused.
  EXPECT_FALSE(ParseStarText("").Ok);
}

TEST(StarFiles, BadLinesFailTheWholeRead) {
  const std::string good = StarFileLine(Measured());
  // Yields n tokens "1 ", a line of n numbers.
  auto many = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "1 ";
    return s;
  };
  struct Row {
    const char* what;
    std::string line;
  };
  const Row rows[] = {
      {"21 numbers", many(21)},
      {"10 000 numbers", many(10000)},
      {"27 numbers", many(27)},
      {"NaN in a field", "1 2 NaN 999 99 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99"},
      {"exponent 1e400", "1 2 1e400 999 99 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99"},
      {"aperture beyond a byte", "1 2 3 999 99 99 -1 -1 1 1 1 0 0 1 2 300 2 8 40 99"},
      {"negative gap", "1 2 3 999 99 99 -1 -1 1 1 1 0 0 1 2 6 -1 8 40 99"},
      {"X beyond int32", "1 2 3 999 99 99 -1 -1 1 1 1 0 0 99999999999 2 6 2 8 40 99"},
      {"B-V beyond float", "1 2 3 999 99 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 " +
                                    std::string(60, '9')},
      {"RA without Dec", "1 2 3 120 99 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99"},
      {"negative RA", "1 2 3 -5 10 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99"},
      {"Dec below the pole", "1 2 3 120 -95 99 -1 -1 1 1 1 0 0 1 2 6 2 8 40 99"},
  };
  for (const Row& r : rows) {
    // The bad line sits between two good ones; a single bad line must reject the whole text, not
    // just be skipped.
    const TStarText t = ParseStarText(kHead + good + "\n" + r.line + "\n" + good + "\n");
    EXPECT_FALSE(t.Ok) << r.what;
    EXPECT_EQ(t.Error, kIncompatibleFileFormat) << r.what;
    EXPECT_TRUE(t.Stars.empty()) << r.what;
    // Nothing reaches the list, and the list keeps what it had.
    TStarList list;
    list.Add(Measured());
    TAImage img;
    std::string err;
    // Empty placement callbacks and a bare image suffice, because a failed parse must stop before
    // anything is placed.
    EXPECT_FALSE(ApplyStarText(t, img, TStarOptions{}, {}, list, err)) << r.what;
    EXPECT_EQ(err, kIncompatibleFileFormat);
    EXPECT_EQ(list.ItemCount(), 1) << r.what;
  }
}

TEST(StarFiles, LargeFilesAreReadOrRefusedWhole) {
  std::string text = kHead;
  const std::string line = StarFileLine(Measured()) + "\n";
  // The per-line parse is exercised at scale; 30000 stays under kMaxStarFileRecords.
  for (int i = 0; i < 30000; ++i) text += line;
  const TStarText t = ParseStarText(text);
  ASSERT_TRUE(t.Ok) << t.Error;
  EXPECT_EQ(t.Stars.size(), 30000u);
  TStarList list;
  list.Add(Measured());
  TAImage img;
  std::string err;
  ASSERT_TRUE(ApplyStarText(t, img, TStarOptions{}, {}, list, err));
  // Read stars are appended, and new Ids continue after the existing item: 30000 + 1 = 30001 for
  // the last.
  EXPECT_EQ(list.ItemCount(), 30001);  // appended to what was there
  EXPECT_EQ(list.Item(30000)->Id, 30001);
  // Adds kMaxStarFileRecords − 30000 + 1 lines, so the total is one record over the limit and the
  // whole text is refused.
  for (size_t i = 30000; i <= kMaxStarFileRecords; ++i) text += line;
  EXPECT_FALSE(ParseStarText(text).Ok);
}

TEST(StarFiles, WriteAndReadUnderACommaLocale) {
  const fs::path dir = TempDir();
  const fs::path path = dir / "stars.sta";
  TStarList list;
  TStarItem s = Measured();
  s.Flux = 0.5;
  s.HasRADec = true;
  s.RA = 83.822083;
  s.Dec = -5.391111;
  list.Add(s);
  {
    GermanNumbers de;
    ASSERT_TRUE(de.Active()) << "the de_DE locale could not be made";
    WriteStarFile(path, list);
    const std::string text = Slurp(path);
    // The flux integer part is zero-padded to eight digits, followed by only the digits the value
    // needs: 0.5 gives "00000000.5", while 12345.678 earlier gave "00012345.678".
    EXPECT_NE(text.find("101.37  56.81   00000000.5 83.822083  -5.391111 "), std::string::npos)
        << text;
    // The file must never use the locale's comma, whatever LC_NUMERIC says.
    EXPECT_EQ(text.find(','), std::string::npos);
    const TStarText back = ReadStarFile(path);
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back.Stars[0].Flux, 0.5);
    EXPECT_DOUBLE_EQ(back.Stars[0].Dec, -5.391111);
    // Only the clipboard takes an explicit decimal separator; fields are tab-separated.
    EXPECT_EQ(StarToClipboardLine(s, ',').substr(0, 16), "101,37 \t56,81  \t");
  }
  // A successful write leaves no temporary file beside the target.
  EXPECT_FALSE(fs::exists(dir / "stars.sta.tmp"));
  fs::remove_all(dir);
}

TEST(StarFiles, FailedWriteKeepsTheOriginalAndReadFailures) {
  const fs::path dir = TempDir();
  // The target is a folder: the rename fails, the folder and its content stay.
  const fs::path target = dir / "busy.sta";
  fs::create_directories(target / "inner");
  TStarList list;
  list.Add(Measured());
  try {
    // The write goes to stars.sta.tmp and is renamed onto the target; renaming onto a non-empty
    // folder fails and throws.
    WriteStarFile(target, list);
    ADD_FAILURE() << "no error";
  } catch (const EOrluError& e) {
    EXPECT_STREQ(e.what(), kCannotWriteFile);
  }
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_FALSE(fs::exists(dir / "busy.sta.tmp"));
  // A missing parent folder also throws, before any file appears.
  EXPECT_THROW(WriteStarFile(dir / "missing" / "x.sta", list), EOrluError);
  // Reading: a missing file, a folder and an oversized file give the format message.
  EXPECT_EQ(ReadStarFile(dir / "none.sta").Error, kIncompatibleFileFormat);
  EXPECT_EQ(ReadStarFile(target).Error, kIncompatibleFileFormat);
  const fs::path big = dir / "big.sta";
  {
    std::ofstream out(big, std::ios::binary);
    out << kHead;
  }
  // resize_file pads with zero bytes. One byte past kMaxStarFileBytes is refused on size alone.
  fs::resize_file(big, kMaxStarFileBytes + 1);
  EXPECT_EQ(ReadStarFile(big).Error, kIncompatibleFileFormat);
  fs::remove_all(dir);
}

TEST(StarFiles, ClipboardAndDatabaseLines) {
  TStarItem s = Measured();
  s.Flux = 12345.9;  // the clipboard truncates
  // The flux is truncated to an integer right-aligned in nine columns, so 12345.9 shows as 12345.
  // In this form both missing coordinates read 999.000000.
  EXPECT_EQ(StarToClipboardLine(s),
            "101.37 \t56.81  \t    12345\t999.000000\t999.000000\t99.000\t"
            "154.25 \t2.75 \t0.93 \t0.12   \t0.03 \t0.650 \t\"\"");
  // A database line needs sky coordinates; without them it is empty.
  EXPECT_EQ(StarToDatabaseLine(s), "");  // no sky coordinates
  s.HasRADec = true;
  s.RA = 10.5;
  s.Dec = -0.5;
  s.HasMag = true;
  s.Mag = 7.25;
  // RA 10.5° / 15 = 0.7 h = 0h 42m. Dec −0.5° = −0° 30′. The magnitude is left out because the
  // star is not a photometric reference.
  EXPECT_EQ(StarToDatabaseLine(s), "00 42 00.000  -00 30 00.00");  // magnitude of references only
  s.RefPhotometric = true;
  s.SetName("Ref 1");
  EXPECT_EQ(StarToDatabaseLine(s), "00 42 00.000  -00 30 00.00  7.250   \"Ref 1\"");
  EXPECT_EQ(StarToClipboardLine(s).substr(25, 29), "\t10.500000 \t-0.500000 \t7.250 ");
  TStarList list;
  list.Add(s);
  list.Add(Measured());
  // Index 5 is past the two items and is ignored. Lines are joined by CRLF, with none after the
  // last.
  EXPECT_EQ(StarsToClipboardText(list, {0, 1, 5}),
            StarToClipboardLine(s) + "\r\n" + StarToClipboardLine(*list.Item(1)));
  std::vector<std::string> lines{"Quorvane stars database", "00 00 00 +00 00 00"};
  // A blank separator line is appended first, then one line per star that has sky coordinates.
  // Measured() has none, so only s is added, at index 3.
  const TLineRange r = AppendToDatabase(lines, list);
  EXPECT_EQ(r.First, 3u);
  EXPECT_EQ(r.Count, 1u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], StarToDatabaseLine(s));
}

// ---------------------------------------------------------------------------------------
// Imports through a small world-coordinate solution

namespace {

// Degrees to radians.
constexpr double kRad = 3.14159265358979323846 / 180.0;

// 200 × 100 pixels at about 2″ per pixel around RA 150°, Dec 0° at the image centre.
void SmallSky(TAImage& img) {
  img.SetSize(200, 100, false);
  img.HasWcs = 1;
  // InitWCS fills defaults for the size; UpdateDerived must follow the changes to RA0 and Dec0 so
  // the transforms use them.
  img.Wcs.InitWCS(200, 100);
  img.Wcs.RA0 = 150.0 * kRad;
  img.Wcs.Dec0 = 0.0;
  img.Wcs.UpdateDerived();
}

// The sexagesimal text of pixel (x, y), from the forward transform.
std::string SkyText(const TAImage& img, double x, double y) {
  double ra = 0, dec = 0;
  // Pixel to sky, so an entry parsed from this text maps back to about (x, y).
  img.Wcs.PixelToSkyDeg(x, y, ra, dec);
  return RAToText(ra) + " " + DecToText(dec);
}

struct TRecorder {
  std::vector<std::array<double, 4>> Markers;  // x, y, size, colour
  int32_t Removals = 0;
  int32_t Measured = 0;
  // FindMeasuredStar is set only on request. It reports a star one pixel right of the rounded
  // position, so a test can tell a found star (x 21) from a placed one (x 20).
  TSkyPlacement Place(bool findStars) {
    TSkyPlacement p;
    if (findStars)
      p.FindMeasuredStar = [](double x, double y, int32_t) {
        return std::optional<std::pair<int32_t, int32_t>>(
            {int32_t(std::lround(x)) + 1, int32_t(std::lround(y))});
      };
    p.RemoveAnnotationsNear = [this](double, double, double r) {
      // Every removal request must use a radius of 1.0.
      EXPECT_EQ(r, 1.0);
      ++Removals;
    };
    p.AddMarker = [this](double x, double y, int32_t size, uint32_t colour) {
      Markers.push_back({x, y, double(size), double(colour)});
    };
    p.Measure = [this](TStarItem& s) {
      ++Measured;
      // A fixed flux shows which stars went through Measure.
      s.Flux = 1000;
    };
    return p;
  }
};

}  // namespace

TEST(StarImports, PhotometryListPlacesStarsWhereTheSolutionSays) {
  TAImage img;
  SmallSky(img);
  // Target at (40, 30), one comparison at (150.4, 70.6) with magnitude 9.5, one outside.
  const std::string line = SkyText(img, 40, 30) + "   " + SkyText(img, 150.4, 70.6) +
                           " 9.5   " + SkyText(img, 230, 30) + " 10.1";
  // Line layout: the target's six numbers, then six numbers plus a magnitude per comparison. The
  // third comparison lies at x 230, beyond the 200-pixel width, and is dropped.
  const TStarText t = ParseStarText("Quorvane photometry list\n" + line + "\n");
  ASSERT_TRUE(t.Ok) << t.Error;
  ASSERT_EQ(t.Kind, TStarTextKind::Photometry);
  ASSERT_EQ(t.Entries.size(), 3u);
  TStarOptions o;
  o.MissingKind = 1;  // add a star where none was measured
  TStarList list;
  list.Add(InitStar(1, 1, 0, 8, 2, 6));  // an import replaces the list
  TRecorder rec;
  std::string err;
  // Without a finder, MissingKind 1 adds each star at the rounded pixel: 150.4 gives 150 and 70.6
  // gives 71. Each placed star gets one removal and one Measure call.
  ASSERT_TRUE(ApplyStarText(t, img, o, rec.Place(false), list, err)) << err;
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(list.Item(0)->X, 40);
  EXPECT_EQ(list.Item(0)->Y, 30);
  EXPECT_FALSE(list.Item(0)->HasMag);
  EXPECT_EQ(list.Item(1)->X, 150);
  EXPECT_EQ(list.Item(1)->Y, 71);
  EXPECT_TRUE(list.Item(1)->HasMag && list.Item(1)->RefPhotometric);
  EXPECT_EQ(list.Item(1)->Mag, 9.5);
  // Placed stars take the aperture from the options.
  EXPECT_EQ(list.Item(1)->Aperture, o.D_APE);
  EXPECT_EQ(rec.Measured, 2);
  EXPECT_EQ(rec.Removals, 2);
  EXPECT_TRUE(rec.Markers.empty());
}

TEST(StarImports, MissingStarsFollowMissingKind) {
  TAImage img;
  SmallSky(img);
  const std::string text = "Quorvane stars database\n" + SkyText(img, 20, 20) + " 8.0  \"A\"\n" +
                           SkyText(img, 60, 80) + "\n";
  const TStarText t = ParseStarText(text);
  ASSERT_TRUE(t.Ok) << t.Error;
  struct Row {
    int32_t missingKind;
    bool findStars;
    int32_t stars, markers, removals;
  };
  // Fields are MissingKind, finder present, then the expected stars, markers and removals. Kind 0
  // leaves only markers, kind 2 leaves nothing, and kind 1 adds stars; a finder turns kind 0 into
  // stars at the found positions. Every case asks for two removals.
  const Row rows[] = {{0, false, 0, 2, 2}, {2, false, 0, 0, 2}, {1, false, 2, 0, 2},
                      {0, true, 2, 0, 2}};
  for (const Row& r : rows) {
    TStarOptions o;
    o.MissingKind = r.missingKind;
    TRecorder rec;
    TStarList list;
    std::string err;
    ASSERT_TRUE(ApplyStarText(t, img, o, rec.Place(r.findStars), list, err));
    EXPECT_EQ(list.ItemCount(), r.stars) << r.missingKind << r.findStars;
    EXPECT_EQ(rec.Markers.size(), size_t(r.markers)) << r.missingKind;
    EXPECT_EQ(rec.Removals, r.removals) << r.missingKind;
    if (r.markers) {
      EXPECT_NEAR(rec.Markers[0][0], 20, 0.01);
      EXPECT_NEAR(rec.Markers[0][1], 20, 0.01);
      // Markers are 21 pixels, coloured differently for entries that carry a magnitude.
      EXPECT_EQ(rec.Markers[0][2], 21);
      EXPECT_EQ(rec.Markers[0][3], double(kMarkerWithMagColour));  // with a magnitude
      EXPECT_EQ(rec.Markers[1][3], double(kMarkerColour));
    }
    if (r.findStars) {
      EXPECT_EQ(list.Item(0)->X, 21);  // at the found star
      EXPECT_EQ(list.Item(0)->NameText(), "A");
      EXPECT_EQ(list.Item(0)->Mag, 8.0);
      EXPECT_FALSE(list.Item(1)->HasMag);  // no magnitude: −1
    }
  }
  // Without a solution nothing is placed, but the list is still replaced.
  img.HasWcs = 0;
  TStarList list;
  list.Add(InitStar(1, 1, 0, 8, 2, 6));
  TRecorder rec;
  std::string err;
  TStarOptions o;
  o.MissingKind = 1;
  ASSERT_TRUE(ApplyStarText(t, img, o, rec.Place(false), list, err));
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_EQ(rec.Removals, 0);
}

TEST(StarImports, NegativeZeroDegreesKeepTheirSign) {
  TAImage img;
  SmallSky(img);
  // Dec −0° 00′ 30″ lies 14.5 pixels below the reference row; +30″ would lie above it.
  double ra = 0, dec = 0;
  img.Wcs.PixelToSkyDeg(100, 50, ra, dec);
  // The degree field is "-00". Its sign must still apply to the minutes and seconds.
  const std::string pos = RAToText(ra) + " -00 00 30.00";
  for (const char* head : {"Quorvane stars database\n", "Quorvane photometry\n"}) {
    const TStarText t = ParseStarText(std::string(head) + pos + "\n");
    ASSERT_TRUE(t.Ok) << head << t.Error;
    ASSERT_EQ(t.Entries.size(), 1u);
    EXPECT_DOUBLE_EQ(t.Entries[0].Dec, -30.0 / 3600.0) << head;
    TStarOptions o;
    o.MissingKind = 1;
    TStarList list;
    std::string err;
    // The return value is not checked; the item count below tests the result.
    ApplyStarText(t, img, o, {}, list, err);
    ASSERT_EQ(list.ItemCount(), 1);
    double x = 0, y = 0;
    img.Wcs.SkyToPixelDeg(ra, -30.0 / 3600.0, x, y);
    EXPECT_EQ(list.Item(0)->Y, std::lround(y)) << head;
    // 30″ at 1e-5 radians per pixel.
    EXPECT_NEAR(img.Wcs.Y0 - y, 30.0 / 3600.0 * kRad / 1e-5, 0.01) << head;
  }
}

TEST(StarImports, BadImportLinesStopWithTheLine) {
  struct Row {
    const char* what;
    std::string text;
    bool ok;
    size_t entries;
  };
  const std::string p = "Quorvane photometry\n";
  const std::string d = "Quorvane stars database\n";
  const std::string six = "10 20 30 +40 50 00";
  const std::string seven = " 10 20 30 -40 50 00 9.5";
  std::string long140 = six;
  // 6 + 20 × 7 = 146 numbers, past the 139 allowed (a target plus 19 comparisons).
  for (int i = 0; i < 20; ++i) long140 += seven;  // 146 numbers
  const Row rows[] = {
      {"13 numbers: target and one comparison", p + six + seven + "\n", true, 2},
      {"12 numbers", p + six + " 1 2 3 4 5 6\n", false, 0},
      {"fewer than 6 numbers skipped", p + "note 1 2\n" + six + "\n", true, 1},
      {"more than 139 numbers", p + long140 + "\n", false, 0},
      {"minutes out of range", p + "10 75 30 +40 50 00\n", false, 0},
      {"hours beyond a day", p + "25 00 00 +40 50 00\n", false, 0},
      {"declination beyond the pole", d + "10 20 30 +95 00 00\n", false, 0},
      {"database comments, blanks and names", d + "; comment 1 2 3\n\n  \"Star 7\" " + six +
                                                  " 12.5\n",
       true, 1},
      {"database line of 5 numbers", d + "10 20 30 40 50\n", false, 0},
      {"database line without numbers skipped", d + "hello\n" + six + "\n", true, 1},
      {"a signed zero in the minutes is a zero", d + "10 -00 30 +40 50 00\n", true, 1},
      {"negative seconds", d + "10 00 -30 +40 50 00\n", false, 0},
  };
  for (const Row& r : rows) {
    const TStarText t = ParseStarText(r.text);
    EXPECT_EQ(t.Ok, r.ok) << r.what << ": " << t.Error;
    EXPECT_EQ(t.Entries.size(), r.entries) << r.what;
    if (!r.ok) {
      // An rfind at position 0 is a starts-with test: the message, a CR, then the offending line.
      EXPECT_EQ(t.Error.rfind(std::string(kIncompatiblePhotometryFormat) + "\r", 0), 0u) << r.what;
      EXPECT_LE(t.Error.size(), 160u) << r.what;  // a hostile line is shown shortened
    }
  }
  const TStarText named = ParseStarText(d + "  \"Star 7\" " + six + " 12.5\n");
  ASSERT_TRUE(named.Ok);
  EXPECT_EQ(named.Entries[0].Name, "Star 7");
  EXPECT_EQ(named.Entries[0].Mag, 12.5);
  // 10h 20m 30s = 10.341667 h × 15 = 155.125°; 40° 50′ = 40.8333°.
  EXPECT_DOUBLE_EQ(named.Entries[0].RA, (10 + 20 / 60.0 + 30 / 3600.0) * 15);
  EXPECT_DOUBLE_EQ(named.Entries[0].Dec, 40 + 50 / 60.0);
  // A failed import leaves the list as it was.
  TStarList list;
  list.Add(Measured());
  TAImage img;
  std::string err;
  EXPECT_FALSE(ApplyStarText(ParseStarText(p + six + "\n" + "1 2 3 4 5 6 7 8\n"), img,
                             TStarOptions{}, {}, list, err));
  // The error quotes the line that failed, and the list keeps its one star.
  EXPECT_EQ(err, std::string(kIncompatiblePhotometryFormat) + "\r1 2 3 4 5 6 7 8");
  EXPECT_EQ(list.ItemCount(), 1);
}
