/*
 * Exercises the load dispatch and the helpers around it: status messages, extension and pattern
 * matching, loader-table registration, the walk over slots that picks a loader, the common steps
 * after a load, the built-in RAW and FITS loaders, star-file detection, the dialog filter texts
 * and the writer table with its save results. Small FITS files are built in memory by TinyFits
 * from Card lines, and the loaders made by TakesExtension and Counting let a test see which slots
 * were asked and which one took the file. The Dispatch tests share a temporary folder and default
 * options through their fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "base/EOrluError.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

using namespace orlu;
using orlu::testing_formats::FitsHeaderBlocks;
using orlu::testing_formats::TTempDir;

namespace {

// "KEY     =" + the value right-aligned in 20 columns.
std::string Card(std::string key, std::string value) {
  // Pads the key to eight columns and right-aligns the value in twenty after "= ", so the value
  // ends at column 30: Card("NAXIS", "2") gives the padded key, "= ", nineteen spaces and "2", 30
  // characters in all. A value of twenty or more characters is kept whole.
  key.resize(8, ' ');
  if (value.size() < 20) value.insert(0, 20 - value.size(), ' ');
  return key + "= " + value;
}

// A 3 × 2 16-bit FITS file with the values 1…6 (row 0 first) and maybe more cards.
std::string TinyFits(int32_t width = 3, std::vector<std::string> extra = {}) {
  // The five mandatory cards come first; extra cards follow in the order given.
  std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "16"),
                                    Card("NAXIS", "2"), Card("NAXIS1", std::to_string(width)),
                                    Card("NAXIS2", "2")};
  for (auto& e : extra) cards.push_back(e);
  std::string h;
  for (auto& c : cards) {
    std::string card = c;
    // Every card is padded or cut to 80 characters.
    card.resize(80, ' ');
    h += card;
  }
  std::string end = "END";
  end.resize(80, ' ');
  h += end;
  // The header is one 2880-byte block, so it holds at most 36 cards including END; the resize
  // would cut any beyond.
  h.resize(2880, ' ');
  std::string data;
  // Each value is 16-bit big-endian with a zero high byte: 1, 2, 3 fill data row 0 and 4, 5, 6 row
  // 1, then zeros pad the block. The width argument changes only NAXIS1, never the data.
  for (int v = 1; v <= 6; ++v) data += {char(0), char(v)};
  data.resize(2880, '\0');
  return h + data;
}

// A loader for tests: takes files of one extension and fills a 2 × 2 image with v.
TLoaderFunc TakesExtension(std::string ext, float v, int* calls = nullptr) {
  // Captures by value so the loader outlives its arguments; the call is counted before the
  // extension check, and a file it does not take leaves Status untouched so the walk goes on.
  return [ext, v, calls](const TLoadRequest& rq, TAImage& image) {
    if (calls) ++*calls;
    if (!HasExtension(rq.Path, {ext})) return;
    image.SetSize(2, 2, false);
    image.Fill(v);
    image.Header.SetGeometry(2, 2, false, 16);
    image.Status |= kStatusLoaded;
  };
}

TLoaderFunc Counting(int* calls) {
  // Never sets a load flag, so the walk always passes it; it only counts how often it was asked.
  return [calls](const TLoadRequest&, TAImage&) { ++*calls; };
}

// Loads frame 0 into a fresh image and returns only its status word.
uint32_t LoadStatusOf(const TLoaderTable& table, const std::string& path,
                      const TQVOptions& options) {
  TAImage image;
  LoadImage(table, path, 0, image, options);
  return image.Status;
}

}  // namespace

// ============================================================================ messages

TEST(LoadStatusMessage, FirstMatchingRuleWins) {
  struct Row { uint32_t status; const char* want; };
  // An empty want is the text for a successful load; the rows pin the order in which the flags
  // choose a message.
  const Row rows[] = {
      {0x0080, ""},
      {0x0082, ""},
      {0x1080, ""},                       // a stray bit does not spoil a good load
      {0x10080, ""},                      // bits above the low 16 are not status bits
      {0x0900, "Out of memory"},
      {0x1B00, "Out of memory"},          // memory before size before plug-in
      {0x0300, "Max size is : 30000 x 30000"},
      {0x1300, "Max size is : 30000 x 30000"},
      {0x1100, "Cannot load the plugin for compressed FITS"},
      {0x1000, "Cannot load the plugin for compressed FITS"},
      {0x0500, "Incompatible file format"},
      {0x0100, "Incompatible file format"},
      {0x0000, "Incompatible file format"},
      {0x10200, "Max size is : 30000 x 30000"},
      // Failed wins over loaded: a loader that half filled the image and then failed.
      {0x0180, "Incompatible file format"},
      {0x0380, "Max size is : 30000 x 30000"},
  };
  for (const Row& r : rows) EXPECT_EQ(LoadStatusMessage(r.status), r.want) << std::hex << r.status;
}

// ============================================================================ names

TEST(FileNames, ExtensionsAndPatterns) {
  struct Ext { const char* path; const char* want; };
  // The extension is taken from the last dot of the last path component and lowercased; a name
  // whose only dot leads has none, and a trailing dot gives ".".
  const Ext exts[] = {{"/a/b.FITS", ".fits"}, {"b.tar.Gz", ".gz"}, {"noext", ""},
                      {"/a.d/noext", ""},     {".hidden", ""},     {"/x/.hidden", ""},
                      {"trail.", "."},        {"", ""}};
  for (const Ext& e : exts) EXPECT_EQ(LowerExtension(e.path), e.want) << e.path;

  struct Pat { const char* path; const char* list; bool want; };
  // Lists are separated by ';' with spaces around items ignored, letters compared without case,
  // and only the file name matched; empty items and an empty list match nothing, "*.*" matches a
  // name without a dot, and the last row must fail on a long name whose last letter differs.
  const Pat pats[] = {
      {"a.raw", "*.raw", true},           {"/d/A.Raw", "*.raw", true},
      {"a.r", "*.raw", false},            {"a", "*.raw", false},
      {"raw", "*.raw", false},            {"a.raw2", "*.raw", false},
      {"a.raw.gz", "*.raw", false},       {"/d.raw/a", "*.raw", false},
      {"a.r", "*.*", true},               {"a", "*.*", true},
      {"a.fit", "*.raw; *.fit ", true},   {"a.fit", "*.raw;;", false},
      {"a.raw", "", false},               {"a.st7", "*.st*", true},
      {"a.b", "*.?", true},               {"a.bb", "*.?", false},
      {"a.raw", "*.crw;*.raw", true},     {"*x.raw", "*.raw", true},     {"xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const Pat& p : pats) EXPECT_EQ(MatchesPatternList(p.path, p.list), p.want) << p.path << " ~ " << p.list;

  // Pseudo paths are recognised only as bare names; the same name inside a folder is an ordinary
  // path.
  EXPECT_TRUE(IsPseudoPath("Clipboard_.bmp"));
  EXPECT_TRUE(IsPseudoPath("GTestBMP_.bmp"));
  EXPECT_FALSE(IsPseudoPath("/tmp/Clipboard_.bmp"));
}

// ============================================================================ loader table

TEST(LoaderTable, RegistrationIsChecked) {
  // Register throws logic_error for a taken slot, a slot outside the table (30 and -1 here), an
  // empty name and an empty function, and a rejected call leaves the slot empty, as At(4) shows.
  TLoaderTable t;
  int calls = 0;
  t.Register(3, "a", Counting(&calls));
  EXPECT_THROW(t.Register(3, "b", Counting(&calls)), std::logic_error);
  EXPECT_THROW(t.Register(30, "c", Counting(&calls)), std::logic_error);
  EXPECT_THROW(t.Register(-1, "c", Counting(&calls)), std::logic_error);
  EXPECT_THROW(t.Register(4, "", Counting(&calls)), std::logic_error);
  EXPECT_THROW(t.Register(4, "d", TLoaderFunc()), std::logic_error);
  ASSERT_NE(t.At(3), nullptr);
  EXPECT_EQ(t.At(3)->Name, "a");
  EXPECT_EQ(t.At(4), nullptr);
  EXPECT_EQ(t.At(99), nullptr);
  // Clear empties the slot so At gives null again.
  t.Clear(3);
  EXPECT_EQ(t.At(3), nullptr);

  // The built-in table must fill both ends of the custom RAW range and the FITS slot.
  const TLoaderTable& builtin = BuiltinLoaders();
  ASSERT_NE(builtin.At(kSlotCustomRawFirst), nullptr);
  ASSERT_NE(builtin.At(kSlotCustomRawLast), nullptr);
  ASSERT_NE(builtin.At(kSlotFits), nullptr);
}

class Dispatch : public ::testing::Test {
 protected:
  TTempDir Dir;
  TQVOptions Opt;
};

// A loader row with extensions is asked only about files of those extensions (letter case
// ignored); a row without is asked about every file.
TEST_F(Dispatch, LoadersAreAskedOnlyForTheirExtensions) {
  int listed = 0, any = 0;
  TLoaderTable t;
  TImageLoader row;
  row.Name = "listed";
  // Two lowercase extensions; the rows try letter case, a double extension and a longer extension.
  row.Extensions = {".abc", ".de"};
  row.Load = Counting(&listed);
  t.Register(2, std::move(row));
  // Slot 5 has no extension list, so it must be asked about every file.
  t.Register(5, "any", Counting(&any));
  struct Row { const char* name; int listed; };
  const Row rows[] = {{"a.abc", 1}, {"A.ABC", 1}, {"a.de", 1}, {"a.xyz", 0}, {"abc", 0},
                      {"a.abc.gz", 0}, {"a.abcd", 0}};
  for (const Row& r : rows) {
    listed = any = 0;
    // Ten bytes get past the dispatch's minimum size, so only the name decides which rows are
    // asked.
    LoadStatusOf(t, Dir.Write(r.name, "0123456789"), Opt);
    EXPECT_EQ(listed, r.listed) << r.name;
    EXPECT_EQ(any, 1) << r.name;
  }
}

// Missing, folder, pipe and files shorter than 4 bytes fail before any loader runs.
TEST_F(Dispatch, UnreadableOrTinyFilesFailAtOnce) {
  TLoaderTable t;
  int calls = 0;
  t.Register(0, "count", Counting(&calls));
  // A pipe in the folder; opening it for reading would wait for a writer, and the test expects it
  // turned away before any loader.
  const std::string fifo = Dir.Name("pipe.fits");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {Dir.Name("missing.fits"), Dir.Write("three.fits", "abc"), Dir.Write("empty.fits", ""),
        Dir.Path().string(), fifo}) {
    const uint32_t s = LoadStatusOf(t, path, Opt);
    // Exactly the failed flag, with no other bit.
    EXPECT_EQ(s, kStatusFailed) << path;
    EXPECT_EQ(LoadStatusMessage(s), "Incompatible file format");
  }
  EXPECT_EQ(calls, 0);
  // Three bytes fail at once and four reach the loader, so four is the threshold.
  EXPECT_EQ(LoadStatusOf(t, Dir.Write("four.fits", "abcd"), Opt), kStatusFailed);
  EXPECT_EQ(calls, 1);  // four bytes are enough to ask the loaders
}

TEST_F(Dispatch, FirstAcceptingLoaderInSlotOrderWins) {
  TLoaderTable t;
  int before = 0, after = 0;
  // Slots are registered out of order, yet the load shows they are walked by ascending slot: the
  // counter at 2 is asked, the .dat loader at 7 takes the file, and the loader at 12 is never
  // reached.
  t.Register(2, "count", Counting(&before));
  t.Register(9, "png", TakesExtension(".png", 5.0f));
  t.Register(7, "dat", TakesExtension(".dat", 7.0f));
  t.Register(12, "count", Counting(&after));
  TAImage image;
  LoadImage(t, Dir.Write("x.dat", "data"), 0, image, Opt);
  EXPECT_TRUE(LoadSucceeded(image.Status));
  EXPECT_EQ(image.MainPlane->GetPixel(0, 0), 7.0f);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);

  // No loader takes .gif, so the walk reaches slot 12 and ends with only the failed flag.
  const uint32_t none = LoadStatusOf(t, Dir.Write("x.gif", "data"), Opt);
  EXPECT_EQ(none, kStatusFailed);  // nobody took it
  EXPECT_EQ(after, 1);
}

TEST_F(Dispatch, LoaderErrorsBecomeStatusAndStopTheWalk) {
  struct Row {
    const char* name;
    TLoaderFunc loader;
    uint32_t want;
  };
  // Each row runs in its own table with a .fits loader at slot 5 that would succeed; later staying
  // 0 shows that an error or a refusal ends the walk. want is compared whole: bad_alloc adds the
  // out-of-memory flag, and a Loaded flag set before a throw stays beside Failed.
  const Row rows[] = {
      {"runtime error", [](const TLoadRequest&, TAImage&) { throw std::runtime_error("x"); },
       kStatusFailed},
      {"orlu error", [](const TLoadRequest&, TAImage&) { throw EOrluError("bad"); },
       kStatusFailed},
      {"non-standard throw", [](const TLoadRequest&, TAImage&) { throw 42; }, kStatusFailed},
      {"bad_alloc", [](const TLoadRequest&, TAImage&) { throw std::bad_alloc(); },
       kStatusFailed | kStatusOutOfMemory},
      {"loaded, then thrown",
       [](const TLoadRequest&, TAImage& im) {
         im.Status |= kStatusLoaded;
         throw std::runtime_error("late");
       },
       kStatusFailed | kStatusLoaded},
      {"too large", [](const TLoadRequest&, TAImage& im) { im.Status |= kStatusRefusedTooLarge; },
       kStatusRefusedTooLarge},
  };
  // Six bytes pass the size check, and the .fits name lets the later loader take the file.
  const std::string path = Dir.Write("x.fits", "SIMPLE");
  for (const Row& r : rows) {
    TLoaderTable t;
    int later = 0;
    t.Register(4, r.name, r.loader);
    t.Register(5, "later", TakesExtension(".fits", 1.0f, &later));
    const uint32_t s = LoadStatusOf(t, path, Opt);
    EXPECT_EQ(s, r.want) << r.name;
    EXPECT_FALSE(LoadSucceeded(s)) << r.name;
    EXPECT_EQ(later, 0) << r.name;
  }
}

// A loader whose image ran out of memory never yields a loaded image.
TEST_F(Dispatch, OutOfMemoryInsideALoaderFails) {
  TLoaderTable t;
  t.Register(0, "hungry", [](const TLoadRequest&, TAImage& image) {
    // The next pixel allocation fails, so SetSize throws and the Loaded line below never runs.
    FailNextPixelAllocations(1);
    image.SetSize(1000, 1000, false);  // throws "Out of memory"
    image.Status |= kStatusLoaded;
  });
  const uint32_t s = LoadStatusOf(t, Dir.Write("x.fits", "SIMPLE"), Opt);
  // Reset straight after the load, before any check, so later tests allocate normally.
  FailNextPixelAllocations(0);
  EXPECT_EQ(s & (kStatusFailed | kStatusOutOfMemory), kStatusFailed | kStatusOutOfMemory);
  EXPECT_EQ(LoadStatusMessage(s), "Out of memory");
}

TEST_F(Dispatch, CommonStepsAfterALoad) {
  TLoaderTable t;
  t.Register(0, "dat", [](const TLoadRequest&, TAImage& image) {
    image.SetSize(4, 3, false);
    image.Fill(2.6f);
    // With 2.6 everywhere and -7.4 at (1, 1), rounding gives a maximum of 3 and a minimum of -7.
    image.MainPlane->SetPixel(1, 1, -7.4f);
    // Depth 8 is what later forces the 0…255 view over the loader's 10…20.
    image.Header.SetGeometry(4, 3, false, 8);
    image.Header.SetString("OBSERVER", "Kept", true);
    image.Visu.SetLinear(10.0f, 20.0f);
    image.Status |= kStatusLoaded | kStatusView0To255;
  });
  // A 90-character name makes the path longer than the 72 characters a COMMENT card keeps.
  const std::string longName(90, 'n');
  const std::string path = Dir.Write(longName + ".dat", "data");

  TAImage image;
  LoadImage(t, path, 0, image, Opt);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  // Integer image: the statistics refresh rounds the samples.
  EXPECT_EQ(image.DataMin, -7.0f);
  EXPECT_EQ(image.DataMax, 3.0f);
  EXPECT_EQ(image.MainPlane->GetPixel(0, 0), 3.0f);
  EXPECT_FALSE(image.IsFloat);
  // 8-bit data: view 0…255 whatever the loader left.
  EXPECT_EQ(image.Visu.Low, 0.0f);
  EXPECT_EQ(image.Visu.High, 255.0f);
  // The path as a comment card, cut to 72 characters.
  EXPECT_GE(image.Header.IndexOf("COMMENT " + path.substr(0, 72)), 0);
  EXPECT_FALSE(image.Header.HasKey("ORIGIN"));  // import keywords are off by default

  // Second load: float data keeps -7.4 unrounded, and the import options add observatory and
  // instrument cards.
  Opt.File.OpenAsFloat = true;
  Opt.File.AddObsKeysOnImport = true;
  Opt.File.AddInsKeysOnImport = true;
  Opt.Observatory.Origin = "Hill";
  Opt.Observatory.Observer = "Replaced";
  Opt.Observatory.Telescope = "Scope";
  Opt.Observatory.Camera = "Cam";
  TAImage f;
  LoadImage(t, path, 0, f, Opt);
  ASSERT_TRUE(LoadSucceeded(f.Status));
  EXPECT_TRUE(f.IsFloat);
  EXPECT_FLOAT_EQ(f.DataMin, -7.4f);  // not rounded
  EXPECT_EQ(f.Header.GetString("ORIGIN"), "Hill");
  EXPECT_EQ(f.Header.GetString("OBSERVER"), "Kept");  // DontOverwriteKeys is on
  EXPECT_EQ(f.Header.GetString("TELESCOP"), "Scope");
  EXPECT_EQ(f.Header.GetString("INSTRUME"), "Cam");
  // DIAMETER, FOCALLEN and the site cards are not set above, so their values come from the
  // options' defaults.
  EXPECT_EQ(f.Header.GetReal("DIAMETER"), 300.0);
  EXPECT_EQ(f.Header.GetReal("FOCALLEN"), 1800.0);
  EXPECT_TRUE(f.Header.HasKey("SITELAT"));
  EXPECT_TRUE(f.Header.HasKey("SITELONG"));

  // With overwriting allowed, the loader's OBSERVER gives way to the option's.
  Opt.File.DontOverwriteKeys = false;
  TAImage g;
  LoadImage(t, path, 0, g, Opt);
  EXPECT_EQ(g.Header.GetString("OBSERVER"), "Replaced");
}

// The initial view: stored keywords of a FITS header win; without them, or when a non-FITS
// loader's synthesized header holds such cards, the automatic range applies.
TEST_F(Dispatch, InitialViewFromStoredKeywordsOrAutomatic) {
  // The three stored view cards give a view of exactly 2…5.
  const std::string stored = Dir.Write(
      "stored.fits", TinyFits(3, {Card("ORLUUMIN", "2"), Card("ORLUUMAX", "5"),
                                  Card("ORLUUTYP", "0")}));
  TAImage a;
  LoadImage(BuiltinLoaders(), stored, 0, a, Opt);
  ASSERT_TRUE(LoadSucceeded(a.Status));
  EXPECT_EQ(a.Visu.Low, 2.0f);
  EXPECT_EQ(a.Visu.High, 5.0f);

  TAImage b;
  // The same data without the cards gets an automatic view inside the data range 1…6.
  LoadImage(BuiltinLoaders(), Dir.Write("plain.fits", TinyFits()), 0, b, Opt);
  ASSERT_TRUE(LoadSucceeded(b.Status));
  EXPECT_NE(b.Visu.High, 255.0f);  // data 1…6: not the 8-bit default view
  EXPECT_LE(b.Visu.Low, b.Visu.High);
  EXPECT_GE(b.Visu.Low, 1.0f);
  EXPECT_LE(b.Visu.High, 6.0f);

  TLoaderTable t;
  // A non-FITS loader with the same values 1…6 and the same three cards in its header; without the
  // FITS-header flag the cards are ignored, so c must match b's automatic view.
  t.Register(0, "dat", [](const TLoadRequest&, TAImage& image) {
    image.SetSize(3, 2, false);
    for (int i = 0; i < 6; ++i) image.MainPlane->Data[i] = float(1 + i);
    image.Header.SetGeometry(3, 2, false, 16);
    image.Header.AddBeforeEnd(Card("ORLUUMIN", "2"));
    image.Header.AddBeforeEnd(Card("ORLUUMAX", "5"));
    image.Header.AddBeforeEnd(Card("ORLUUTYP", "0"));
    image.Status |= kStatusLoaded;
  });
  TAImage c;
  LoadImage(t, Dir.Write("c.dat", "data"), 0, c, Opt);
  ASSERT_TRUE(LoadSucceeded(c.Status));
  EXPECT_EQ(c.Visu.Low, b.Visu.Low);  // same data, same automatic view
  EXPECT_EQ(c.Visu.High, b.Visu.High);
}

TEST_F(Dispatch, NoPathCommentOrImportKeysForFitsHeaders) {
  TLoaderTable t;
  t.Register(0, "fitslike", [](const TLoadRequest&, TAImage& image) {
    image.SetSize(2, 2, false);
    image.Header.SetGeometry(2, 2, false, 16);
    // The FITS-header flag alone suppresses both the path comment and the import keys, though
    // AddObsKeysOnImport is on.
    image.Status |= kStatusLoaded | kStatusFitsHeader;
  });
  Opt.File.AddObsKeysOnImport = true;
  TAImage image;
  LoadImage(t, Dir.Write("a.dat", "data"), 0, image, Opt);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_EQ(image.Header.Text().find("COMMENT"), std::string::npos);
  EXPECT_FALSE(image.Header.HasKey("ORIGIN"));
}

// Pseudo paths skip the file check; the clipboard gets no COMMENT card.
TEST_F(Dispatch, PseudoPaths) {
  TLoaderTable t;
  t.Register(0, "bmp", TakesExtension(".bmp", 1.0f));
  // Neither pseudo path exists on disk, yet both reach the .bmp loader; only the memory bitmap
  // gets a COMMENT card.
  for (std::string_view p : {kClipboardPath, kMemoryBitmapPath}) {
    TAImage image;
    LoadImage(t, std::string(p), 0, image, Opt);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << p;
    EXPECT_EQ(image.Header.IndexOf("COMMENT " + std::string(p)) >= 0, p == kMemoryBitmapPath);
  }
}

TEST_F(Dispatch, FrameIndexReachesTheLoader) {
  TLoaderTable t;
  int32_t seen = -1;
  // The loader sets no load flag; only the frame index it receives is checked.
  t.Register(0, "frame", [&seen](const TLoadRequest& rq, TAImage&) { seen = rq.FrameIndex; });
  TAImage image;
  LoadImage(t, Dir.Write("v.ser", "data"), 7, image, Opt);
  EXPECT_EQ(seen, 7);
}

// ============================================================================ built-in loaders

TEST_F(Dispatch, RawOpensAsCustomRawOnlyWhenEnabled) {
  // Twelve bytes of 0x01 fill 3 × 2 samples of 16 bits, each 0x0101 = 257 in either byte order.
  const std::string path = Dir.Write("cam.raw", std::string(12, '\x01'));
  Opt.Raw.DimX = 3;
  Opt.Raw.DimY = 2;
  // Custom RAW is off by default, so the .raw file is refused.
  EXPECT_EQ(LoadStatusMessage(LoadStatusOf(BuiltinLoaders(), path, Opt)),
            "Incompatible file format");
  Opt.Raw.Enabled = true;
  TAImage image;
  LoadImage(BuiltinLoaders(), path, 0, image, Opt);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_EQ(image.MainPlane->GetPixel(2, 1), 257.0f);
  EXPECT_EQ(image.DataMax, 257.0f);
}

// With Priority off another loader that takes the file wins; with it on, custom RAW does.
TEST_F(Dispatch, CustomRawPriority) {
  TLoaderTable t;
  RegisterFormatsLoaders(t);
  // A loader that also takes .raw, at the PNG slot, fills a 2 × 2 image; the width shows the
  // winner: 2 for it, 3 for custom RAW.
  t.Register(kSlotPng, "other", TakesExtension(".raw", 42.0f));
  const std::string path = Dir.Write("both.raw", std::string(12, '\x01'));
  Opt.Raw.Enabled = true;
  Opt.Raw.DimX = 3;
  Opt.Raw.DimY = 2;
  for (bool priority : {false, true}) {
    Opt.Raw.Priority = priority;
    TAImage image;
    LoadImage(t, path, 0, image, Opt);
    ASSERT_TRUE(LoadSucceeded(image.Status));
    EXPECT_EQ(image.Width(), priority ? 3 : 2) << priority;
  }
}

TEST_F(Dispatch, TooWideCustomRawShowsTheSizeMessage) {
  Opt.Raw.Enabled = true;
  Opt.Raw.DimX = 30001;
  // 30001 columns is one past the 30000 limit; eight bytes hold no full image, yet the size
  // message is expected.
  const uint32_t s = LoadStatusOf(BuiltinLoaders(), Dir.Write("w.raw", "abcdefgh"), Opt);
  EXPECT_EQ(LoadStatusMessage(s), "Max size is : 30000 x 30000");
}

TEST_F(Dispatch, FitsOnlyByItsExtensions) {
  const std::string bytes = TinyFits();
  // The extension match ignores case and accepts each of .fits, .fit and .fts.
  for (const char* name : {"a.fits", "a.FIT", "a.fts"}) {
    TAImage image;
    LoadImage(BuiltinLoaders(), Dir.Write(name, bytes), 0, image, Opt);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << name;
    EXPECT_EQ(image.Status & kStatusFitsHeader, kStatusFitsHeader);
    // (2, 1) is the last value of the second data row.
    EXPECT_EQ(image.MainPlane->GetPixel(2, 1), 6.0f) << name;
    EXPECT_EQ(image.Header.Text().find("COMMENT"), std::string::npos);
  }
  // The same bytes under another extension, a double extension or a bare name are refused.
  for (const char* name : {"a.dat", "a.fits.bak", "fits"}) {
    const uint32_t s = LoadStatusOf(BuiltinLoaders(), Dir.Write(name, bytes), Opt);
    EXPECT_EQ(LoadStatusMessage(s), "Incompatible file format") << name;
  }
}

TEST_F(Dispatch, TooWideFitsShowsTheSizeMessage) {
  // Width 30001 in NAXIS1; the data stays the six values of TinyFits.
  const uint32_t s = LoadStatusOf(BuiltinLoaders(), Dir.Write("wide.fits", TinyFits(30001)), Opt);
  EXPECT_EQ(s & kStatusRefusedTooLarge, kStatusRefusedTooLarge);
  EXPECT_EQ(LoadStatusMessage(s), "Max size is : 30000 x 30000");
}

TEST_F(Dispatch, TopDownFitsIsFlippedOnlyWithRowOrderOption) {
  const std::string path =
      Dir.Write("td.fits", TinyFits(3, {Card("ROWORDER", "'TOP-DOWN'")}));
  for (bool rowOrder : {true, false}) {
    Opt.File.RowOrderFITS = rowOrder;
    TAImage image;
    LoadImage(BuiltinLoaders(), path, 0, image, Opt);
    ASSERT_TRUE(LoadSucceeded(image.Status));
    // Data row 0 holds 1, 2, 3 and row 1 holds 4, 5, 6, so a flipped image starts with 4 and an
    // unflipped one with 1.
    EXPECT_EQ(image.MainPlane->GetPixel(0, 0), rowOrder ? 4.0f : 1.0f) << rowOrder;
  }
}

TEST_F(Dispatch, OpenImageFileGivesTheBoxText) {
  std::string error;
  const std::string missing = Dir.Name("gone.fits");
  // On failure the result is null and the error text is the status message, a carriage return and
  // the path.
  EXPECT_EQ(OpenImageFile(missing, 0, &error), nullptr);
  EXPECT_EQ(error, "Incompatible file format\r" + missing);
  auto image = OpenImageFile(Dir.Write("ok.fits", TinyFits()), 0, &error);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 3);
}

// ============================================================================ star files

TEST(StarFiles, Detection) {
  TTempDir dir;
  struct Row { const char* name; std::string text; bool want; };
  // The rows pin where the marker may lie: not before the ninth character and ending by byte 30;
  // .sta and .txt names count whatever their case, a .fits name does not, and leading NUL bytes do
  // not matter.
  const Row rows[] = {
      {"a.sta", "Orlu 4  star file v2", true},
      {"a.txt", "12345678star file", true},        // begins at the 9th character
      {"a.txt", "1234567star file", false},        // at the 8th: not after it
      {"a.TXT", "xxxxxxxxxstars database", true},
      {"a.sta", "Quorvane Photometry 1.0", true},
      {"a.sta", "x" + std::string(20, ' ') + "star file", true},   // ends at byte 30
      {"a.sta", "x" + std::string(21, ' ') + "star file", false},  // cut at byte 30
      {"a.fits", "Orlu 4  star file v2", false},
      {"a.sta", "plain text", false},
      {"a.sta", std::string("\0\0\0\0\0\0\0\0\0star file", 18), true},
  };
  for (const Row& r : rows) EXPECT_EQ(IsStarFile(dir.Write(r.name, r.text)), r.want) << r.text;
  // A missing file is simply not a star file.
  EXPECT_FALSE(IsStarFile(dir.Name("missing.sta")));
}

// ============================================================================ dialogs

TEST(Dialogs, OpenFilterFollowsTheOptions) {
  TQVOptions o;
  o.Dslr.FileExtensions = "*.nef";
  o.Raw.FileExt = "*.bin";
  const std::string f = OpenDialogFilter(false, o);
  // rfind(..., 0) checks that the text starts with the FITS and PNG entries.
  EXPECT_EQ(f.rfind("FITS  *.fit;*.fts;*.fits;*.fz|*.fit;*.fts;*.fits;*.fz|PNG  *.png|", 0), 0u);
  // The options' DSLR and custom RAW lists appear in place of the defaults.
  EXPECT_NE(f.find("|DSLR RAW  *.nef|*.nef|Custom RAW  *.bin|*.bin|TIFF"), std::string::npos);
  // The final entry is 20 characters long, so this checks that it closes the text.
  EXPECT_EQ(f.size() - f.rfind("|All files,  *.*|*.*"), 20u);
  // Caption and pattern alternate: an odd number of separators.
  EXPECT_EQ(std::count(f.begin(), f.end(), '|') % 2, 1);
  // The true argument swaps the FITS pattern for its wildcard form.
  EXPECT_EQ(OpenDialogFilter(true, o).rfind("FITS  *.fit;*.fts;*.fits;*.fz|*.fit*;*.fts;*.fz|", 0),
            0u);
}

TEST(Dialogs, ForcedExtensionsByFilter) {
  // Index 0 and indexes past the last entry give no extension; data entries 1 to 3 are all FITS,
  // and view entries 2 and 3 are both PNG.
  const char* data[] = {"", ".fit", ".fit", ".fit", ".png", ".tif", ".txt", ".raw", "", ""};
  for (int i = 0; i <= 9; ++i) EXPECT_EQ(DataFilterExtension(i), data[i]) << i;
  const char* view[] = {"", ".jpg", ".png", ".png", ".tif", ".tif", ".bmp", "", ""};
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(ViewFilterExtension(i), view[i]) << i;
}

// The dialog texts are generated from the tables; these are the texts they must give.
TEST(Dialogs, OpenFilterFromTheLoaderTableIsTheFixedText) {
  // The Cookbook entry's pattern differs from its caption: *.p1 and *.pa in place of the ranges.
  const std::string rest =
      "|PNG  *.png|*.png|JPEG  *.jpg|*.jpg;*.jpeg"
      "|DSLR RAW  *.crw;*.cr2;*.cr3;*.nef;*.orf;*.dng;*.arw;*.rw2;*.raf"
      "|*.crw;*.cr2;*.cr3;*.nef;*.orf;*.dng;*.arw;*.rw2;*.raf"
      "|Custom RAW  *.raw|*.raw|TIFF  *.tif|*.tif;*.tiff|HDR, EXR  *.hdr;*.exr|*.hdr;*.exr"
      "|GIF  *.gif|*.gif|PSD  *.psd|*.psd|TGA  *.tga|*.tga|BMP  *.bmp|*.bmp"
      "|AVI, SER  *.avi;*.ser|*.avi;*.ser"
      "|SBIG  *.st*;*.sb*;*.r;*.g;*.b;*.0*;*.1*|*.st*;*.sb*;*.r;*.g;*.b;*.0*;*.1*"
      "|PixCel  *.255;*.237|*.255;*.237|HISIS  *.pic|*.pic|ASCII  *.txt|*.txt|DTA  *.img|*.img"
      "|Cookbook   *.pix;*.p1-3;*.pa-b|*.pix;*.p1;*.pa"
      "|Lynxx, Electrim  *.ccd;*.lnx;*.elm;*.tif|*.lnx;*.ccd;*.elm;*.tif|All files,  *.*|*.*";
  const TQVOptions o;
  EXPECT_EQ(OpenDialogFilter(false, o),
            "FITS  *.fit;*.fts;*.fits;*.fz|*.fit;*.fts;*.fits;*.fz" + rest);
  EXPECT_EQ(OpenDialogFilter(true, o), "FITS  *.fit;*.fts;*.fits;*.fz|*.fit*;*.fts;*.fz" + rest);
}

TEST(Dialogs, SaveFiltersFromTheWriterTableAreTheFixedTexts) {
  EXPECT_EQ(DataSaveFilter(),
            "FITS, *.fit (32/16/8 bit)|*.fit;*.fts;*.fits|FITS Compressed|*.fit;*.fits;*.fz|"
            "FITS Not compressed|*.fit;*.fts;*.fits|PNG-FITS, *.png (16/8 bit, Adu)|*.png|"
            "TIFF, *.tif (16/8 bit, Adu)|*.tif;*.tiff|ASCII, *.txt (32 bit)|*.txt|"
            "RAW, *.raw (32 bit)|*.raw|All files, *.*|*.*");
  EXPECT_EQ(ViewSaveFilter(),
            "JPEG, *.jpg (8 bit)|*.jpg;*.jpeg|PNG, *.png (8 bit)|*.png|PNG, *.png (16 bit)|*.png|"
            "TIFF, *.tif (8 bit)|*.tif;*.tiff|TIFF, *.tif (16 bit)|*.tif;*.tiff|"
            "BMP, *.bmp (8 bit)|*.bmp|All files, *.*|*.*");
}

TEST(Dialogs, SaveFilterEntriesChooseWriterAndCompression) {
  using K = TWriterKind;
  using C = TSaveCompression;
  struct Row { bool view; int32_t index; K writer; C compression; };
  // Data entry 2 forces compression on and 3 off; other entries follow the option, and index 0 and
  // indexes past the last give no writer.
  const Row rows[] = {
      {false, 1, K::FitsData, C::ByOption}, {false, 2, K::FitsData, C::On},
      {false, 3, K::FitsData, C::Off},      {false, 4, K::PngData, C::ByOption},
      {false, 7, K::RawFloat, C::ByOption}, {false, 8, K::None, C::ByOption},
      {false, 0, K::None, C::ByOption},     {true, 1, K::ViewJpeg, C::ByOption},
      {true, 3, K::ViewPng16, C::ByOption}, {true, 5, K::ViewTiff16, C::ByOption},
      {true, 6, K::ViewBmp, C::ByOption},   {true, 7, K::None, C::ByOption},
  };
  for (const Row& r : rows) {
    const TSaveFilterChoice c = SaveFilterChoice(BuiltinWriters(), r.view, r.index);
    EXPECT_EQ(c.Writer, r.writer) << r.view << " " << r.index;
    EXPECT_EQ(c.Compression, r.compression) << r.view << " " << r.index;
  }
}

// Entries of several loaders come out in the order of their positions, whatever their slots;
// a setting-driven entry takes its list from the options; the wildcard form is used only
// where an entry has one.
TEST(Dialogs, OpenFilterOrdersTheEntriesOfAnyTable) {
  TLoaderTable t;
  int calls = 0;
  TImageLoader first;
  first.Name = "first slot";
  // Entries carry their own positions, so A (1) from slot 0, B (2) from slot 7 and C (3) from slot
  // 0 interleave; only C has a wildcard pattern.
  first.Filters = {OpenFilter(3, "C  *.c", "*.c", "*.c*"), OpenFilter(1, "A  *.a", "*.a")};
  first.Load = Counting(&calls);
  t.Register(0, std::move(first));
  TImageLoader second;
  second.Name = "second slot";
  // B's list is read from the options when the text is built.
  second.Filters = {OpenFilterFrom(2, "B  ", [](const TQVOptions& o) { return o.Raw.FileExt; })};
  second.Load = Counting(&calls);
  t.Register(7, std::move(second));
  TQVOptions o;
  o.Raw.FileExt = "*.bin;*.b2";
  EXPECT_EQ(OpenDialogFilter(t, false, o),
            "A  *.a|*.a|B  *.bin;*.b2|*.bin;*.b2|C  *.c|*.c|All files,  *.*|*.*");
  EXPECT_EQ(OpenDialogFilter(t, true, o),
            "A  *.a|*.a|B  *.bin;*.b2|*.bin;*.b2|C  *.c|*.c*|All files,  *.*|*.*");
  // An empty table still gives the All files entry.
  EXPECT_EQ(OpenDialogFilter(TLoaderTable(), false, o), "All files,  *.*|*.*");
}

TEST(Dialogs, BuiltinOpenEntriesHaveDistinctPositions) {
  std::vector<int32_t> positions;
  for (int32_t slot = 0; slot < TLoaderTable::kSlots; ++slot)
    if (const TImageLoader* l = BuiltinLoaders().At(slot)) {
      for (const TOpenFilterEntry& e : l->Filters) positions.push_back(e.Position);
      for (const std::string& ext : l->Extensions)
        EXPECT_EQ(LowerExtension("a" + ext), ext) << l->Name;
    }
  // Sorting puts equal positions side by side, so adjacent_find finds any duplicate.
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
}

// ============================================================================ writers

TEST(Writers, DataChoiceByExtension) {
  struct Row { const char* path; TWriterKind want; };
  // The data writer is chosen by extension alone, whatever its case; anything unknown, no
  // extension, or a dot only in a folder name gives FITS, while .bmp and .jpg go to view writers.
  const Row rows[] = {
      {"a.png", TWriterKind::PngData},   {"a.PNG", TWriterKind::PngData},
      {"a.tif", TWriterKind::TiffData},  {"a.tiff", TWriterKind::TiffData},
      {"a.txt", TWriterKind::TextData},  {"a.raw", TWriterKind::RawFloat},
      {"a.fits", TWriterKind::FitsData}, {"a.fz", TWriterKind::FitsData},
      {"a.dat", TWriterKind::FitsData},  {"a", TWriterKind::FitsData},
      {"a.r", TWriterKind::FitsData},    {"/d.png/a", TWriterKind::FitsData},
      {"a.bmp", TWriterKind::ViewBmp},   {"a.jpg", TWriterKind::ViewJpeg},
      {"a.JPEG", TWriterKind::ViewJpeg},
  };
  for (const Row& r : rows) EXPECT_EQ(ChooseDataWriter(r.path), r.want) << r.path;
}

TEST(Writers, ViewChoiceByExtensionAndFilter) {
  struct Row { const char* path; int32_t filter; TWriterKind want; };
  // The filter picks the depth only when it names the same format: a .tif with the 16-bit PNG
  // filter 3 gives 8-bit TIFF, a .png with filter 5 gives 8-bit PNG, and names without a view
  // format give None.
  const Row rows[] = {
      {"a.bmp", 6, TWriterKind::ViewBmp},     {"a.jpg", 1, TWriterKind::ViewJpeg},
      {"a.jpeg", 7, TWriterKind::ViewJpeg},   {"a.png", 2, TWriterKind::ViewPng8},
      {"a.png", 3, TWriterKind::ViewPng16},   {"a.png", 7, TWriterKind::ViewPng8},
      {"a.tif", 4, TWriterKind::ViewTiff8},   {"a.tiff", 5, TWriterKind::ViewTiff16},
      {"a.tif", 3, TWriterKind::ViewTiff8},   {"a.png", 5, TWriterKind::ViewPng8},
      {"a.fits", 7, TWriterKind::None},       {"a", 7, TWriterKind::None},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ChooseViewWriter(r.path, r.filter), r.want) << r.path << " " << r.filter;
}

TEST(Writers, LosslessViewSaves) {
  struct Row {
    const char* name;
    TViewSaveFacts f;
    bool want;
  };
  auto facts = [](TWriterKind w, bool isFloat, float lo, float hi, bool identity, bool marks) {
    TViewSaveFacts f;
    f.Writer = w;
    f.IsFloat = isFloat;
    f.DataMin = lo;
    f.DataMax = hi;
    f.IdentityView = identity;
    f.MarksDrawn = marks;
    return f;
  };
  using K = TWriterKind;
  // The rows expect lossless only for a non-JPEG view writer, integer data inside 0…255 or 0…65535
  // by the writer's depth, an identity view and no drawn marks; a data writer and a NaN range are
  // refused.
  const Row rows[] = {
      {"png 8 bit, 0..255", facts(K::ViewPng8, false, 0, 255, true, false), true},
      {"bmp", facts(K::ViewBmp, false, 3, 200, true, false), true},
      {"tiff 8", facts(K::ViewTiff8, false, 0, 255, true, false), true},
      {"jpeg is lossy", facts(K::ViewJpeg, false, 0, 255, true, false), false},
      {"value 256", facts(K::ViewPng8, false, 0, 256, true, false), false},
      {"negative", facts(K::ViewPng8, false, -1, 100, true, false), false},
      {"float data", facts(K::ViewPng8, true, 0, 255, true, false), false},
      {"other view range", facts(K::ViewPng8, false, 0, 255, false, false), false},
      {"annotations drawn", facts(K::ViewBmp, false, 0, 255, true, true), false},
      {"png 16, 0..65535", facts(K::ViewPng16, false, 0, 65535, true, false), true},
      {"tiff 16 too high", facts(K::ViewTiff16, false, 0, 65536, true, false), false},
      {"data writer", facts(K::FitsData, false, 0, 255, true, false), false},
      {"NaN range", facts(K::ViewPng8, false, NAN, NAN, true, false), false},
  };
  for (const Row& r : rows) EXPECT_EQ(ViewSaveIsLossless(r.f), r.want) << r.name;
}

TEST(Writers, TableRegistrationIsChecked) {
  // A valid row; each call below breaks one rule.
  auto row = [](TWriterKind kind, const char* name, bool fallback) {
    TImageWriter w;
    w.Kind = kind;
    w.Name = name;
    w.Extensions = {".x"};
    w.Fallback = fallback;
    w.Write = [](const TWriteRequest&) { return true; };
    return w;
  };
  TWriterTable t;
  t.Register(row(TWriterKind::FitsData, "a", true));
  EXPECT_THROW(t.Register(row(TWriterKind::FitsData, "again", false)), std::logic_error);
  EXPECT_THROW(t.Register(row(TWriterKind::None, "none", false)), std::logic_error);
  EXPECT_THROW(t.Register(row(TWriterKind::PngData, "", false)), std::logic_error);
  // Only one row may be the fallback, and "a" already is.
  EXPECT_THROW(t.Register(row(TWriterKind::TiffData, "second fallback", true)), std::logic_error);
  TImageWriter noFunction = row(TWriterKind::PngData, "no function", false);
  noFunction.Write = nullptr;
  EXPECT_THROW(t.Register(std::move(noFunction)), std::logic_error);
  // Every rejected call leaves the table as it was: one row, no PNG writer.
  EXPECT_EQ(t.Rows().size(), 1u);
  EXPECT_EQ(t.Find(TWriterKind::PngData), nullptr);
}

// A writer the table lacks writes nothing and names itself: each built-in writer in turn is
// left out of a table holding all the others.
TEST(Writers, MissingWriterFailsWithoutWriting) {
  TTempDir dir;
  TAImage image;
  image.SetSize(3, 2, false);
  TQVOptions o;
  for (const TImageWriter& missing : BuiltinWriters().Rows()) {
    TWriterTable others;
    // A table with every built-in writer but one.
    for (const TImageWriter& w : BuiltinWriters().Rows())
      if (w.Kind != missing.Kind) others.Register(w);
    const std::string path = dir.Name("out" + missing.Extensions.front());
    const TSaveResult r = SaveImageFile(others, image, path, missing.Kind, false, o);
    EXPECT_EQ(r.Status, TSaveStatus::WriterMissing) << missing.Name;
    EXPECT_NE(r.Message.find(missing.Name), std::string::npos) << r.Message;
    EXPECT_FALSE(std::filesystem::exists(path)) << missing.Name;
  }
  // Kind None fails the same way in the built-in table, and WriterAvailable reports it missing
  // while every listed kind is available.
  const TSaveResult none = SaveImageFile(image, dir.Name("out.xyz"), TWriterKind::None, false, o);
  EXPECT_EQ(none.Status, TSaveStatus::WriterMissing);
  EXPECT_FALSE(none.Message.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.Name("out.xyz")));
  EXPECT_FALSE(WriterAvailable(TWriterKind::None));
  for (const TImageWriter& w : BuiltinWriters().Rows())
    EXPECT_TRUE(WriterAvailable(w.Kind)) << w.Name;
}

TEST(Writers, FitsSaveRoundTripsThroughTheDispatch) {
  TTempDir dir;
  TQVOptions o;
  TAImage image;
  image.SetSize(5, 4, true);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) image.SetRGB(x, y, float(x), float(1000 * y), float(-x - y));
  // Both saves go to the same folder, so the second pass also counts the first file: 1, then 2.
  for (bool compressed : {false, true}) {
    const std::string path = dir.Name(compressed ? "c.fits" : "p.fits");
    const TSaveResult r = SaveImageFile(image, path, TWriterKind::FitsData, compressed, o);
    ASSERT_EQ(r.Status, TSaveStatus::Written) << r.Message;
    TAImage back;
    LoadImage(BuiltinLoaders(), path, 0, back, o);
    ASSERT_TRUE(LoadSucceeded(back.Status)) << LoadStatusMessage(back.Status);
    // Compression must not change the image that comes back.
    EXPECT_TRUE(back.SameImage(image)) << compressed;
    // Nothing but the file itself is left in the folder.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, compressed ? 2 : 1);
  }
}

// A failed write leaves an existing file as it was.
TEST(Writers, FailedSaveKeepsTheOriginal) {
  TTempDir dir;
  TQVOptions o;
  TAImage image;
  const std::string path = dir.Write("keep.fits", "original");
  ::chmod(dir.Path().c_str(), 0500);  // no new files in the folder
  const TSaveResult r = SaveImageFile(image, path, TWriterKind::FitsData, false, o);
  ::chmod(dir.Path().c_str(), 0700);
  if (::geteuid() != 0) {  // root ignores the permission
    EXPECT_EQ(r.Status, TSaveStatus::WriteFailed);
    EXPECT_EQ(r.Message, "Cannot write file to disk");
    // The first line is still the old text, so the file was neither replaced nor truncated.
    std::ifstream f(path);
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "original");
  }
  // A folder that does not exist fails for any user, so this check sits outside the root test.
  const TSaveResult r2 =
      SaveImageFile(image, dir.Name("no/such/folder/x.fits"), TWriterKind::FitsData, false, o);
  EXPECT_EQ(r2.Status, TSaveStatus::WriteFailed);
}
