/*
 * Tests for looking up deep-sky objects by catalogue designation, on catalogue files that a helper
 * writes into a temporary folder: a semicolon-separated NGC/IC text catalogue and fixed-size
 * binary tables for UGC, ACO, Abell planetary nebulae, Sharpless, PK, PN G and PGC. The
 * DeepSkyTest fixture writes the folder, then points the process-wide lookup at it with
 * SetCatalogFolder, and resets it with an empty path in TearDown. The other tests still using the
 * shared lookup set and reset the folder themselves. Tables are cached after their first read, so
 * the order of lookups and file changes within a test matters. The last groups check the
 * document's pointing taken from its file name, and the catalogues shipped in the source tree.
 */
#include "astrometry/uDeepSky.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "document/uAstroDoc.h"

using namespace orlu;
namespace fs = std::filesystem;

namespace {

// Owns a fresh, uniquely named folder under the system temp directory and deletes it with
// everything inside when destroyed.
class TTempDir {
 public:
  TTempDir() {
    // The process id separates concurrent test processes, and the static counter separates folders
    // made within one process, so no two instances share a path.
    static std::atomic<int> counter{0};
    Path_ = fs::temp_directory_path() /
            ("orlu-deepsky-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(Path_);
  }
  ~TTempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ec;
    fs::remove_all(Path_, ec);
  }
  const fs::path& Path() const { return Path_; }

 private:
  fs::path Path_;
};

// Writes bytes verbatim, creating any missing parent folders first.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement; binary mode keeps
  // "\r\n" and NUL bytes unchanged.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Appends v as four little-endian bytes, least significant first, which is the layout the binary
// tables below are built with.
void Put32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xFF);
}
// Appends only the low 16 bits, little-endian; higher bits of v are dropped.
void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
// Copies the float's bit pattern with memcpy rather than converting its value, so the file holds
// the IEEE single-precision bytes.
void PutFloat(std::string& out, float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}

// A valid line long enough to be read wherever it stands (lines starting less than 51 bytes
// before the end of the file are not read).
std::string Line(const std::string& name, const std::string& type, const std::string& ra,
                 const std::string& dec, const std::string& rest = ";1.00;1.00;10;;12.00") {
  // The default rest gives axes 1.00 and 1.00, angle 10, an empty B magnitude and V magnitude
  // 12.00, all of which the reader accepts.
  return name + ";" + type + ";" + ra + ";" + dec + ";And" + rest + "\n";
}

// Header line placed before every text catalogue written here.
constexpr const char* kTitles = "Name;Type;RA;Dec;Const;MajAx;MinAx;PosAng;B-Mag;V-Mag\n";

// The positions the fixture catalogue holds, in degrees.
struct TFixed {
  const char* Name;
  const char* Ra;
  const char* Dec;
  double RaDeg, DecDeg;
};
// Worked example: the second row lies 2 s of time east of the first, which is 2·15 = 30″ of arc,
// hence 15.0 + 30/3600 degrees.
constexpr TFixed kNgcRows[] = {
    {"IC0080 NED01", "01:00:00.00", "+10:00:00.0", 15.0, 10.0},
    {"IC0080 NED02", "01:00:02.00", "+10:00:00.0", 15.0 + 30.0 / 3600, 10.0},
    {"IC0342", "03:46:48.50", "+68:05:46.0", 56.702083333, 68.096111111},
    {"IC4725", "18:31:47.00", "-19:07:00.0", 277.945833333, -19.116666667},
    {"NGC0001", "00:07:15.84", "+27:42:29.1", 1.816, 27.708083333},
    {"NGC0001A", "00:07:20.00", "+27:40:00.0", 1.833333333, 27.666666667},
    {"NGC0224", "00:42:44.35", "+41:16:08.6", 10.684791667, 41.269055556},
    {"NGC7000", "20:59:17.14", "+44:31:43.6", 314.821416667, 44.528777778},
};

// A catalogue folder with every file: 1001 filler IC objects before the listed ones so that
// the text catalogue counts as loaded, and small built-in tables with a few known records.
void MakeFixtureCatalogs(const fs::path& folder) {
  std::string csv = kTitles;
  std::vector<std::string> ic, ngc;
  for (const TFixed& r : kNgcRows)
    (r.Name[0] == 'I' ? ic : ngc).push_back(Line(r.Name, "G", r.Ra, r.Dec));
  for (int n = 1000; n < 2001; ++n) {  // IC1000 … IC2000, never asked for below
    char name[16];
    std::snprintf(name, sizeof name, "IC%04d", n);
    ic.push_back(Line(name, "G", "12:00:00.00", "+00:00:00.0"));
  }
  // Whole lines are compared, so "NGC0001;" sorts before "NGC0001A;" (';' is below 'A'), and the
  // IC part ends up with 4 + 1001 = 1005 lines, putting the first NGC record at index 1005, past
  // 1000.
  std::sort(ic.begin(), ic.end());
  for (const std::string& l : ic) csv += l;
  for (const std::string& l : ngc) csv += l;
  WriteFile(folder / kNgcTextFile, csv);

  std::string ugc;  // UGC 12158 at RA 340.0°, Dec +14.5°; UGC 2 without a position
  // One 8-byte record per UGC number in order: RA and Dec in 1/1200 degree, Dec offset by 90°.
  // Worked: 408000/1200 = 340 and 125400/1200 − 90 = 14.5; the fillers store 90·1200, which is Dec
  // 0.
  for (int n = 1; n <= 12921; ++n) {
    if (n == 12158) {
      Put32(ugc, 408000);
      Put32(ugc, 125400);
    } else if (n == 2) {
      // All bits set in both words mark a missing position, which is why "UGC 2" is expected not
      // to be found.
      Put32(ugc, 0xFFFFFFFF);
      Put32(ugc, 0xFFFFFFFF);
    } else {
      Put32(ugc, uint32_t(n));
      Put32(ugc, 90 * 1200);
    }
  }
  WriteFile(folder / kUgcFile, ugc);

  std::string aco;  // ACO 426 at 49.95°, +41.5°
  // 4076 records of two 16-bit words; for ACO 426, RA 1998/40 = 49.95° and Dec 7890/60 − 90 =
  // 41.5°.
  for (int n = 1; n <= 4076; ++n) {
    Put16(aco, n == 426 ? 1998 : 0xFFFF);  // all bits set: no position
    Put16(aco, n == 426 ? 7890 : 0xFFFF);
  }
  WriteFile(folder / kAcoFile, aco);

  std::string abe;  // Abell 39 at 16h 27m 33.7s, +27° 54′ 33″
  for (int n = 1; n <= 86; ++n) {
    // RA in hours and Dec in degrees as floats; the lookup test multiplies the same float RA by
    // 15.
    PutFloat(abe, n == 39 ? 16.459361f : 0.0f);
    PutFloat(abe, n == 39 ? 27.909167f : 0.0f);
  }
  WriteFile(folder / kAbellPnFile, abe);

  std::string sh;  // Sh 2-155 at 344.2°, +62.6°
  for (int n = 1; n <= 313; ++n) {
    // For Sh 2-155, RA 61956/180 = 344.2° and Dec 54936/360 − 90 = 62.6°; each record is 6 bytes,
    // the third word being written as 7 for every entry.
    Put16(sh, n == 155 ? 61956 : 0xFFFF);
    Put16(sh, n == 155 ? 54936 : 0xFFFF);
    Put16(sh, 7);
  }
  WriteFile(folder / kSharplessFile, sh);

  // Builds 16-byte records of key, RA, Dec and a zero word; casting int32 to uint32 keeps the
  // two's-complement bits.
  auto keyed = [](std::initializer_list<std::array<int32_t, 3>> rows) {
    std::string out;
    for (const auto& r : rows) {
      Put32(out, uint32_t(r[0]));
      Put32(out, uint32_t(r[1]));
      Put32(out, uint32_t(r[2]));
      Put32(out, 0);
    }
    return out;
  };
  // PK 001-05.1 → 8019051; PK 120+09.1 → 1200091.
  WriteFile(folder / kPkFile, keyed({{1200091, 600 * 10, 600 * 150},
                                     {8019051, 600 * 270, 600 * 60},
                                     {8019051, 600 * 1, 600 * 1}}));
  // PN G000.2-01.9 → 800029019.
  WriteFile(folder / kPnGFile, keyed({{800029019, 600 * 268, 600 * 61}}));

  std::string pgc;  // PGC 2557 at 10.684722°, +41.269167° (whole seconds of arc)
  // Three 12-byte records, two of them for 2557, so 36 bytes in all; the lookup must return the
  // first, at index 1.
  for (uint32_t n : {17u, 2557u, 2557u}) {
    Put32(pgc, n == 2557 ? 38465 : 1);
    // 324000 = 90·3600 is the Dec offset in seconds of arc, so PGC 2557 stores 148569 + 324000 =
    // 472569.
    Put32(pgc, n == 2557 ? 148569 + 324000 : 324000);
    Put32(pgc, n | 0xFFC00000u);  // bits above the number are not part of it
  }
  WriteFile(folder / kLedaFile, pgc);
}

// Dir_ is built before SetUp and destroyed after TearDown, so the folder exists for as long as the
// lookup points at it.
class DeepSkyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFixtureCatalogs(Dir_.Path());
    SetCatalogFolder(Dir_.Path());
  }
  // Resetting to an empty folder keeps later tests from reaching a folder that is about to be
  // deleted.
  void TearDown() override { SetCatalogFolder({}); }
  TTempDir Dir_;
};

// ---------------------------------------------------------------------------- designations

TEST(DeepSkyDesignation, LeadingLettersMustBeACataloguePrefix) {
  const struct {
    const char* Text;
    bool Designation;
  } kCases[] = {
      {"M31.fit", true},       {"m 31", true},         {"  ngc 7000.fits", true},
      {"N", true},             {"MESS31", true},       {"LEDA 2557", true},
      {"PN G000.2-01.9", true}, {"SH2-155", true},     {"ABE 39", true},
      {"Moon.fit", false},     {"Messier 31", false},  {"X1", false},
      {"", false},             {"   ", false},        {"31 M", false},
      {"NGCX 1", false},       {"SHARPLESS 2", false}, {"ACO", true},
  };
  // Only the letters before the number are judged: "N" and "ACO" count as designations here even
  // though they name nothing, while "Messier" and "SHARPLESS" are not prefixes.
  for (const auto& c : kCases)
    EXPECT_EQ(IsCatalogDesignation(c.Text), c.Designation) << '"' << c.Text << '"';
}

TEST_F(DeepSkyTest, DesignationsOfEveryCatalogue) {
  const TFixed& m31 = kNgcRows[6];
  const TFixed& n7000 = kNgcRows[7];
  const TFixed& ic342 = kNgcRows[2];
  const TFixed& ic4725 = kNgcRows[3];
  const struct {
    const char* Text;
    double Ra, Dec;
  } kCases[] = {
      {"M31.fit", m31.RaDeg, m31.DecDeg},        // Messier through NGC 224
      {"m 31", m31.RaDeg, m31.DecDeg},
      {"MESS 31", m31.RaDeg, m31.DecDeg},
      {"M25", ic4725.RaDeg, ic4725.DecDeg},      // Messier number that is an IC object
      {"M 45", 56.75, 24.116667},                // fixed positions
      {"M40.fits", 185.6, 58.083333},
      {"NGC 7000.fits", n7000.RaDeg, n7000.DecDeg},
      {"ngc7000", n7000.RaDeg, n7000.DecDeg},
      {"N7000", n7000.RaDeg, n7000.DecDeg},
      {"NGC 224", m31.RaDeg, m31.DecDeg},
      {"NGC 1", kNgcRows[4].RaDeg, kNgcRows[4].DecDeg},   // NGC0001 before NGC0001A
      {"NGC 1.fit", kNgcRows[4].RaDeg, kNgcRows[4].DecDeg},  // a file extension is no suffix
      {"NGC 1A", kNgcRows[5].RaDeg, kNgcRows[5].DecDeg},
      {"ngc1a", kNgcRows[5].RaDeg, kNgcRows[5].DecDeg},
      {"IC 342", ic342.RaDeg, ic342.DecDeg},
      {"I342", ic342.RaDeg, ic342.DecDeg},
      {"ic 342.fts", ic342.RaDeg, ic342.DecDeg},
      {"IC80NED01", 15.0, 10.0},
      {"UGC 12158", 340.0, 14.5},
      {"u12158.fit", 340.0, 14.5},
      {"ACO 426", 49.95, 41.5},
      {"ABE 39", double(16.459361f) * 15, double(27.909167f)},
      {"SH2-155.fits", 344.2, 62.6},
      {"SH 2-155", 344.2, 62.6},
      {"sh2 155", 344.2, 62.6},
      {"PK 001-05.1", 270.0, -30.0},             // key 8019051, its first record
      {"pk 120+09.1", 10.0, 60.0},
      {"PN 000.2-01.9", 268.0, -29.0},           // key 800029019
      {"PN G000.2-01.9", 268.0, -29.0},
      {"PGC 2557", 38465 / 3600.0, 148569 / 3600.0},
      {"LEDA 2557.fit", 38465 / 3600.0, 148569 / 3600.0},
  };
  for (const auto& c : kCases) {
    // The outputs start at −1 so that a lookup returning true without setting them would fail the
    // comparisons.
    double ra = -1, dec = -1;
    ASSERT_TRUE(FindObjectByName(c.Text, ra, dec)) << c.Text;
    // The expected values are the stored units converted back: only rounding differs.
    EXPECT_NEAR(ra, c.Ra, 1e-9) << c.Text;
    EXPECT_NEAR(dec, c.Dec, 1e-9) << c.Text;
  }
}

TEST_F(DeepSkyTest, NamesThatDesignateNothingAreNotFound) {
  // Covers numbers outside a table, empty records, suffixes the text catalogue lacks, prefixes
  // without numbers and the empty string.
  const char* const kCases[] = {
      "Moon.fit",     "N",           "n",           "NGC",          "NGC 0",
      "NGC 7841",     "NGC 7001",    "IC 5387",     "IC 1",         "M111",
      "M 0",          "UGC 0",       "UGC 12922",   "UGC 2",        "ACO 4077",
      "ACO 1",        "ABE 87",      "SH2-314",     "SH2-",         "PGC 4000001",
      "PGC 18",       "PK 1-05.1",   "PK 002-05.1", "PN G000.2-01", "PN 000.2+01.9",
      "NGC 224B",     "IC80NEDX",    "",            "PGC 99999999",
  };
  for (const char* text : kCases) {
    double ra = -1, dec = -1;
    EXPECT_FALSE(FindObjectByName(text, ra, dec)) << text;
    // A failed lookup must leave both outputs at 0, whatever they held before.
    EXPECT_EQ(ra, 0) << text;
    EXPECT_EQ(dec, 0) << text;
  }
}

TEST_F(DeepSkyTest, CataloguesAreReadOnceAtFirstUse) {
  double ra = 0, dec = 0;
  ASSERT_TRUE(FindObjectByName("NGC 7000", ra, dec));
  ASSERT_TRUE(FindObjectByName("UGC 12158", ra, dec));
  // After the first two lookups have cached their tables, deleting the OpenNGC subfolder and the
  // UGC file must change nothing.
  fs::remove_all(Dir_.Path() / "OpenNGC");
  fs::remove(Dir_.Path() / kUgcFile);
  EXPECT_TRUE(FindObjectByName("NGC 7000", ra, dec));
  EXPECT_TRUE(FindObjectByName("UGC 12158", ra, dec));
  // A table first asked for now is read now: it is gone.
  fs::remove(Dir_.Path() / kAcoFile);
  EXPECT_FALSE(FindObjectByName("ACO 426", ra, dec));
}

TEST_F(DeepSkyTest, TablesOfTheWrongSizeCountAsMissing) {
  const struct {
    const char* File;
    const char* Name;
    int Cut;  // bytes removed (negative: added)
  } kCases[] = {
      {kUgcFile, "UGC 12158", 8},   // one record short
      {kAcoFile, "ACO 426", -4},    // one record too many
      {kSharplessFile, "SH2-155", 1},
      {kAbellPnFile, "ABE 39", 3},
      {kPkFile, "PK 001-05.1", 5},  // not a whole number of records
      {kPnGFile, "PN 000.2-01.9", -1},
      {kLedaFile, "PGC 2557", 1},   // 35 bytes: not a multiple of 12
  };
  for (const auto& c : kCases) {
    // Each case corrupts one file and then puts the original bytes back, so the folder is intact
    // again before the next case.
    SetCatalogFolder(Dir_.Path());
    const fs::path path = Dir_.Path() / c.File;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::string original = bytes;
    // The UGC cut removes one 8-byte record, PK 48 − 5 = 43 bytes is not a multiple of 16, and PN
    // G 17 bytes is not either.
    if (c.Cut > 0) bytes.resize(bytes.size() - size_t(c.Cut));
    else bytes.append(size_t(-c.Cut), '\0');
    WriteFile(path, bytes);
    double ra = 0, dec = 0;
    EXPECT_FALSE(FindObjectByName(c.Name, ra, dec)) << c.File;
    WriteFile(path, original);
  }
}

TEST(DeepSkyFolder, MissingFolderFindsNothing) {
  SetCatalogFolder("/nonexistent/orlu-catalogues");
  double ra = 0, dec = 0;
  for (const char* text : {"M31", "NGC 7000", "UGC 12158", "PGC 2557", "PK 001-05.1", "M45"})
    EXPECT_EQ(FindObjectByName(text, ra, dec), std::string(text) == "M45") << text;
  SetCatalogFolder({});
}

TEST(DeepSkyFolder, FoundBesideTheProgramFolder) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "bin");
  // The catalogue folder is looked for at ../share/orlu/Catalog from the given program folder;
  // empty is returned when that folder is missing or no program folder is given.
  EXPECT_EQ(FindCatalogFolder(dir.Path() / "bin"), fs::path());
  fs::create_directories(dir.Path() / "share" / "orlu" / "Catalog");
  EXPECT_EQ(FindCatalogFolder(dir.Path() / "bin"),
            fs::weakly_canonical(dir.Path() / "share" / "orlu" / "Catalog"));
  EXPECT_EQ(FindCatalogFolder({}), fs::path());
}

// ---------------------------------------------------------------------------- text catalogue

// A catalogue file of the title line, line and a valid closing line.
fs::path OneLineCatalogue(const TTempDir& dir, const std::string& line) {
  // The valid closing line is 58 bytes long, so the tested line is never the last one and is read
  // whatever its length.
  const fs::path path = dir.Path() / "NGC.csv";
  WriteFile(path, kTitles + line + "\n" +
                      Line("NGC9999", "G", "00:00:00.00", "+00:00:00.0"));
  return path;
}

TEST(NGCICLoad, EachMalformedFieldRaisesItsText) {
  const struct {
    const char* Line;
    const char* Error;
  } kCases[] = {
      {";G;00:00:00.00;+00:00:00.0", "NGC name"},
      {"NGC0001ABCDEFGHIJ;G;00:00:00.00;+00:00:00.0", "NGC name"},  // 17 characters
      {"NGC0001;;00:00:00.00;+00:00:00.0", "NGC kind"},
      {"NGC0001;GGroups;00:00:00.00;+00:00:00.0", "NGC kind"},     // 7 characters
      {"NGC0001;Xy;00:00:00.00;+00:00:00.0", "NGC kind ? Xy"},
      {"NGC0001;X;00:00:00.00;+00:00:00.0", "NGC kind ? X;"},
      {"NGC0001;G;24:00:00.00;+00:00:00.0", "NGC RA"},
      {"NGC0001;G;00:60:00.00;+00:00:00.0", "NGC RA"},
      {"NGC0001;G;00:00:60.0;+00:00:00.0", "NGC RA"},
      {"NGC0001;G;00:00:00.00;+90:00:00.0", "NGC DE"},
      {"NGC0001;G;00:00:00.00;+10:60:00", "NGC DE"},
      {"NGC0001;G;00:00:00.00;x10:00:00.0", "NGC DE"},
      {"NGC0001;G;00:00:00.00;+10:00:00.00", "NGC DE ?"},
      {"NGC0001;G;00:00:00.00;+10:00", "NGC DE ?"},
      {"NGC0001;G;00:00:00.00", "NGC DE ?"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1.5;;", "NGC Size"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1.50;2.500;", "NGC Size"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1.50;1.50;10;12.3;", "NGC Mag"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;;;;;9.1", "NGC Mag"},
      {"NGC0001;G;0a:00:00.00;+00:00:00.0", "NGC NUM"},
      {"NGC0001;G;00:00:00.00;+0b:00:00.0", "NGC NUM"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1x.50;;", "NGC NUM"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1.50;1.50;1O;;", "NGC NUM"},
      {"NGC0001;G;00:00:00.00;+00:00:00.0;And;1.50;1.50;10;1_.00;", "NGC NUM"},
  };
  // Each case uses a fresh folder and a fresh catalogue, so one case's failed load cannot affect
  // another.
  for (const auto& c : kCases) {
    TTempDir dir;
    TNGCIC cat;
    try {
      cat.Load(OneLineCatalogue(dir, c.Line));
      ADD_FAILURE() << c.Line << ": no error";
    } catch (const EOrluError& e) {
      // The message names the field that failed; for an unknown kind it carries the offending
      // text.
      EXPECT_EQ(std::string(e.what()), c.Error) << c.Line;
    }
    // The catalogue is not read again and keeps no record.
    EXPECT_FALSE(cat.Load(OneLineCatalogue(dir, "")));
    EXPECT_EQ(cat.Count(), 0) << c.Line;
  }
}

// The record one line makes.
TNGCRecord RecordOf(const std::string& line) {
  TTempDir dir;
  TNGCIC cat;
  cat.Load(OneLineCatalogue(dir, line));
  EXPECT_EQ(cat.Count(), 2) << line;
  return cat.Count() > 0 ? cat.Record(0) : TNGCRecord{};
}

TEST(NGCICLoad, PositionsAreStoredAsRead) {
  // 3h 28m 55.20s, +31° 22′ 12.0″: hundredths of a second of time, tenths of a second of arc.
  TNGCRecord r = RecordOf("NGC1333;RfN;03:28:55.20;+31:22:12.0");
  EXPECT_STREQ(r.Name, "NGC1333");
  // Worked: ((3·60 + 28)·60 + 55)·100 + 20 = 1253520, and ((31·60 + 22)·60 + 12)·10 = 1129320.
  EXPECT_EQ(r.RA, ((3 * 60 + 28) * 60 + 55) * 100 + 20);
  EXPECT_EQ(r.Dec, ((31 * 60 + 22) * 60 + 12) * 10);
  r = RecordOf("IC0001;**;23:59:59.9;-89:59:59");  // short forms, south
  EXPECT_EQ(r.RA, (23 * 3600 + 59 * 60 + 59) * 100 + 90);
  EXPECT_EQ(r.Dec, -((89 * 3600 + 59 * 60 + 59) * 10));
  // The sign is taken from the '-' itself, so zero degrees south still gives −30·60·10 = −18000.
  r = RecordOf("NGC0002;G;00:00:00.00;-00:30:00.0");  // the sign of a zero-degree south Dec
  EXPECT_EQ(r.Dec, -18000);
}

TEST(NGCICLoad, KindsFromTheTypeWord) {
  const struct {
    const char* Type;
    int Kind;
  } kCases[] = {
      {"G", 0},     {"GPair", 14}, {"GTrpl", 14}, {"GGroup", 14}, {"GCl", 1},  {"OCl", 3},
      {"Cl+N", 4},  {"PN", 2},     {"HII", 4},    {"DrkN", 4},    {"EmN", 4},  {"Neb", 4},
      {"RfN", 4},   {"SNR", 4},    {"*", 13},     {"**", 13},     {"*Ass", 13}, {"NonEx", 6},
      {"Other", 6}, {"Dup", 12},
  };
  // Several type words share a kind: the galaxy groupings give 14, the nebula types 4, the star
  // types 13, and NonEx and Other both give 6.
  for (const auto& c : kCases)
    EXPECT_EQ(RecordOf(std::string("NGC0001;") + c.Type + ";00:00:00.00;+00:00:00.0").Kind,
              c.Kind)
        << c.Type;
}

TEST(NGCICLoad, SizesMagnitudesAndAngle) {
  const struct {
    const char* Rest;  // the fields after the constellation
    int Major, Minor, Mag, PA;
  } kCases[] = {
      {"1.57;1.07;112;;13.40", 19, 16, 13, 112},   // √(2.4·157) = 19.4, √(2.4·107) = 16.02
      {"1.57;;;;13.40", 19, 19, 13, 90},           // empty minor takes the major, angle 90
      {";2.00;;;13.40", 0, 0, 13, 90},             // empty major: no size at all
      {"-1.50;2.00;5;;13.40", 0, 22, 13, 5},       // a negative axis is no size, not NaN
      {"400.00;400.00;0;;13.40", 255, 255, 13, 0}, // √96000 = 310: capped
      {"1.57;1.07;10;12.99;13.40", 19, 16, 12, 10},  // B truncated
      {"1.57;1.07;10;-1.00;12.70", 19, 16, 13, 10},  // 0.9999·12.70 = 12.699 → 13
      {"1.57;1.07;10;;12.50", 19, 16, 12, 10},       // 12.49875 → 12
      {"10.00;10.00;10;;", 25, 25, 16, 10},          // no magnitude: 99 → 16, sizes ≤ 25
      {"10.00;10.00;10;;17.50", 25, 25, 16, 10},
      {"10.00;10.00;300;;8.00", 49, 49, 8, 255},     // angle kept within its byte
  };
  // Axes are in minutes with two decimals. The sizes the cases expect are √(2.4 × axis in
  // hundredths) rounded, for example √2400 = 48.99 → 49, limited to 25 when the magnitude is 16
  // and to 255 otherwise.
  for (const auto& c : kCases) {
    const TNGCRecord r =
        RecordOf(std::string("NGC0001;G;00:00:00.00;+00:00:00.0;And;") + c.Rest);
    EXPECT_EQ(r.Major, c.Major) << c.Rest;
    EXPECT_EQ(r.Minor, c.Minor) << c.Rest;
    EXPECT_EQ(r.Mag, c.Mag) << c.Rest;
    EXPECT_EQ(r.PA, c.PA) << c.Rest;
  }
}

TEST(NGCICLoad, LinesTheReaderSkips) {
  TTempDir dir;
  const fs::path path = dir.Path() / "NGC.csv";
  // An RA of another length takes no record; a last line starting less than 51 bytes before
  // the end of the file is not read; CR LF line ends are fine.
  WriteFile(path, std::string(kTitles) + "NGC0001;G;0:00:00.0;+00:00:00.0\r\n" +
                      "NGC0002;G;00:00:01.00;+00:00:00.0;And;1.00;1.00;10;;12.00\r\n" +
                      "NGC0003;G;00:00:02.00;+00:00:00.0\n");
  TNGCIC cat;
  // Count 1 shows NGC0001, whose RA is 9 characters long, was skipped without an error and NGC0003
  // was not read; NGC0002's RA of one second is stored as 100 hundredths.
  EXPECT_FALSE(cat.Load(path));  // loaded means a complete catalogue (NGC beyond record 1000)
  ASSERT_EQ(cat.Count(), 1);
  EXPECT_STREQ(cat.Record(0).Name, "NGC0002");
  EXPECT_EQ(cat.Record(0).RA, 100);
}

TEST(NGCICLoad, HostileFilesNeverCrash) {
  const struct {
    const char* What;
    std::string Bytes;
  } kCases[] = {
      {"empty", ""},
      {"titles only", kTitles},
      {"no line end", std::string(200, 'N')},
      {"truncated line", std::string(kTitles) +
                             Line("NGC0001", "G", "00:00:00.00", "+00:00:00.0") + "NGC0002;G;00:0"},
      {"binary", std::string("\0\xff\n\0;;;\n", 8) + std::string(100, '\0')},
      {"only separators", std::string(kTitles) + std::string(300, ';') + "\n"},
  };
  for (const auto& c : kCases) {
    TTempDir dir;
    WriteFile(dir.Path() / "NGC.csv", c.Bytes);
    TNGCIC cat;
    try {
      // A bad file may either load nothing or throw, but any error must be an EOrluError whose
      // text starts with "NGC ".
      EXPECT_FALSE(cat.Load(dir.Path() / "NGC.csv")) << c.What;
    } catch (const EOrluError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("NGC ", 0), 0u) << c.What;
    }
    // Whatever happened, no lookup may find a record afterwards.
    EXPECT_EQ(cat.FindNumber(false, 1, ""), -1) << c.What;
  }
  // A megabyte-long name is refused by its length.
  TTempDir dir;
  TNGCIC cat;
  // The name is longer than any allowed name, so it is refused by the length check alone.
  EXPECT_THROW(cat.Load(OneLineCatalogue(dir, std::string(1 << 20, 'N') + ";G;00:00:00.00")),
               EOrluError);
  // A missing file loads nothing.
  TNGCIC missing;
  EXPECT_FALSE(missing.Load(dir.Path() / "none.csv"));
}

TEST_F(DeepSkyTest, FindNumberAndFindName) {
  TNGCIC& cat = TNGCIC::Shared();
  // Load returns true on the fixture catalogue because its first NGC record comes after record
  // 1000.
  ASSERT_TRUE(cat.Load());
  EXPECT_GT(cat.FirstNGC(), 1000);
  const struct {
    bool IC;
    int32_t N;
    const char* Suffix;
    const char* Found;  // nullptr: not found
  } kCases[] = {
      {false, 7000, "", "NGC7000"},      {true, 342, "", "IC0342"},
      {false, 1, "A", "NGC0001A"},       {false, 1, "  A ", "NGC0001A"},
      {true, 80, "NED02", "IC0080 NED02"}, {false, 7841, "", nullptr},
      {false, 0, "", nullptr},           {false, 1, "ABCDEFGH", nullptr},
      {true, 5386, "", nullptr},
  };
  for (const auto& c : kCases) {
    const int32_t i = cat.FindNumber(c.IC, c.N, c.Suffix);
    if (!c.Found) {
      EXPECT_EQ(i, -1) << c.N;
      continue;
    }
    ASSERT_GE(i, 0) << c.Found;
    EXPECT_STREQ(cat.Record(i).Name, c.Found);
  }
  EXPECT_EQ(cat.FindName("NG"), -1);                 // too short
  EXPECT_EQ(cat.FindName("NGC0001A1234567X"), -1);   // 16 characters: too long
  // FindName takes a whole stored name and must agree with FindNumber for the same object.
  EXPECT_EQ(cat.FindName("NGC0224"), cat.FindNumber(false, 224, ""));
  EXPECT_EQ(cat.FindName("IC0342"), cat.FindNumber(true, 342, ""));
  EXPECT_EQ(cat.FindName("NGC0342"), -1);            // IC part not searched for "N…"
}

TEST_F(DeepSkyTest, MalformedCatalogueFailsTheFirstLookupOnly) {
  WriteFile(Dir_.Path() / kNgcTextFile,
            std::string(kTitles) + "NGC0001;Zz;00:00:00.00;+00:00:00.0;And;1.00;1.00;10;;12.00\n");
  double ra = 0, dec = 0;
  try {
    // The first lookup that reads the text catalogue throws the load error; after that the
    // catalogue counts as failed and lookups through it return false.
    FindObjectByName("NGC 1", ra, dec);
    ADD_FAILURE() << "no error";
  } catch (const EOrluError& e) {
    EXPECT_EQ(std::string(e.what()), "NGC kind ? Zz");
  }
  EXPECT_FALSE(FindObjectByName("NGC 1", ra, dec));
  // M31 resolves through NGC 224, so it fails together with the text catalogue, while the binary
  // tables load on their own.
  EXPECT_FALSE(FindObjectByName("M31", ra, dec));
  EXPECT_TRUE(FindObjectByName("UGC 12158", ra, dec));  // other catalogues unaffected
}

// Uses the shared instance with its own folder, so it sets and resets the lookup folder itself
// instead of using the fixture.
TEST(TLedaCatalogTest, FirstRecordOfTheNumber) {
  TTempDir dir;
  MakeFixtureCatalogs(dir.Path());
  SetCatalogFolder(dir.Path());
  TLedaCatalog& leda = TLedaCatalog::Shared();
  ASSERT_TRUE(leda.Load());
  // 36 bytes at 12 bytes per record give 3 records.
  EXPECT_EQ(leda.Count(), 3);
  double ra = -5, dec = -5;
  EXPECT_EQ(leda.FindNumber(2557, ra, dec), 1);
  EXPECT_NEAR(dec, 148569 / 3600.0, 1e-12);
  // PGC 17 is present but 18 is not, and a missing number returns −1.
  EXPECT_EQ(leda.FindNumber(18, ra, dec), -1);
  SetCatalogFolder({});
}

// ---------------------------------------------------------------------------- the document

TEST_F(DeepSkyTest, DocumentNamedAfterItsObjectPointsAtIt) {
  const struct {
    const char* File;
    bool Found;
    double Ra, Dec;
  } kCases[] = {
      {"/data/night/M31.fit", true, kNgcRows[6].RaDeg, kNgcRows[6].DecDeg},
      {"/data/NGC 7000.fits", true, kNgcRows[7].RaDeg, kNgcRows[7].DecDeg},
      {"/data/M31/Moon.fit", false, -1, -1},  // only the file's own name counts
      {"/data/N.fit", false, -1, -1},
      {"/data/ngc1a.fit", true, kNgcRows[5].RaDeg, kNgcRows[5].DecDeg},  // not "1A.FI"
      {"/data/PK 001-05.1.fits", true, 270.0, -30.0},
      {"/data/PK 001-05.1", true, 270.0, -30.0},  // ".1" is part of the designation
  };
  for (const auto& c : kCases) {
    // Only the base file name is parsed: the folder "M31" gives no pointing and ".fit" or ".fits"
    // is dropped, but "ngc1a" keeps its suffix. When nothing is found, both outputs are expected
    // to be −1.
    auto doc = TAstroDocument::NewDocument(8, 8, false, true);
    doc->SetFileName(c.File);
    double ra = 0, dec = 0;
    EXPECT_EQ(doc->Pointing(ra, dec), c.Found) << c.File;
    EXPECT_NEAR(ra, c.Ra, 1e-6) << c.File;
    EXPECT_NEAR(dec, c.Dec, 1e-6) << c.File;
  }
  // The header's pointing comes first.
  auto doc = TAstroDocument::NewDocument(8, 8, false, true);
  doc->SetFileName("/data/M31.fit");
  // With OBJCTRA and OBJCTDEC set, those values win over the file name: 12h of RA gives 180°.
  doc->Image().Header.SetString("OBJCTRA", "12 00 00", true);
  doc->Image().Header.SetString("OBJCTDEC", "+10 00 00", true);
  double ra = 0, dec = 0;
  ASSERT_TRUE(doc->Pointing(ra, dec));
  EXPECT_NEAR(ra, 180, 1e-9);
  EXPECT_NEAR(dec, 10, 1e-9);
}

TEST_F(DeepSkyTest, MalformedCatalogueLeavesTheDocumentWithoutPointing) {
  WriteFile(Dir_.Path() / kNgcTextFile,
            std::string(kTitles) + "NGC0224;G;00:42:44.35;+41:16:08.6;And;1.0;1.00;10;;12.00\n");
  auto doc = TAstroDocument::NewDocument(8, 8, false, true);
  doc->SetFileName("/data/M31.fit");
  double ra = 0, dec = 0;
  EXPECT_FALSE(doc->Pointing(ra, dec));
  EXPECT_EQ(ra, -1);
}

// ---------------------------------------------------------------------------- shipped files

TEST(DeepSkyShipped, CataloguesOfTheSourceTree) {
  // ORLU_SOURCE_DIR is expected from the build, pointing at the source tree.
  SetCatalogFolder(fs::path(ORLU_SOURCE_DIR) / "data" / "Catalog");
  // Published positions; the tolerances are those of the tables' units (3″ for UGC,
  // 1′ for ACO Dec, 10″ for Sharpless Dec) plus the rounding of the values quoted here.
  const struct {
    const char* Name;
    double Ra, Dec, Tolerance;
  } kCases[] = {
      {"M31", 10.684708, 41.268750, 0.001},   // 00h 42m 44.33s +41° 16′ 07.5″
      {"NGC 7000", 314.75, 44.33, 0.3},       // a large nebula: catalogue centres differ
      {"IC 342", 56.702083, 68.096111, 0.001},
      {"M 45", 56.75, 24.116667, 1e-9},
      {"M 1", 83.633, 22.0145, 0.003},
      {"UGC 454", 10.685, 41.269, 0.01},      // M31 again, through UGC
      {"PGC 2557", 10.685, 41.269, 0.01},     // and through PGC
      {"SH2-155", 344.32, 62.475, 0.01},      // Sharpless's centre of the Cave nebula
      {"ACO 426", 49.95, 41.52, 0.02},        // Perseus cluster, Abell's position
      {"PK 205+14.1", 112.262, 13.247, 0.01}, // Medusa nebula
      {"PN G205.1+14.2", 112.262, 13.247, 0.01},
  };
  for (const auto& c : kCases) {
    double ra = 0, dec = 0;
    ASSERT_TRUE(FindObjectByName(c.Name, ra, dec)) << c.Name;
    // The same tolerance serves for RA and Dec, so each case's value covers the coarser of the
    // two.
    EXPECT_NEAR(ra, c.Ra, c.Tolerance) << c.Name;
    EXPECT_NEAR(dec, c.Dec, c.Tolerance) << c.Name;
  }
  // No free source of the Abell planetary nebula table ships with the program.
  double ra = 0, dec = 0;
  EXPECT_FALSE(FindObjectByName("ABE 39", ra, dec));
  SetCatalogFolder({});
}

}  // namespace
