// FITS reader, writer, exports and tile compression, on tiny files built here.
#include "fits/ImaFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/PixelMemory.h"
#include "fits/FitsCompressor.h"
#include "header/ImaHeader.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ fixtures

class TTempDir {
 public:
  // Creates a fresh, uniquely named folder under the system temporary directory. mkdtemp replaces
  // the trailing six X characters inside the string's own buffer and then creates the folder, so
  // the template must be a writable std::string rather than a literal.
  TTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orlu_fits_XXXXXX").string();
    // The returned pointer points into tmpl, so it is copied into Path here while tmpl still
    // lives.
    Path = ::mkdtemp(tmpl.data());
  }
  // Removes the folder and everything a test put in it, including subfolders, FIFOs and symlinks.
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  // Lets tests write dir / "x.fits" for a path inside the folder.
  fs::path operator/(const std::string& name) const { return Path / name; }
  fs::path Path;
};

// Builds a fixed-format integer card. %-8.8s pads or cuts the keyword to exactly 8 columns, then
// comes "= ", then the value right-justified in 20 columns, 30 characters in all. For example,
// IntCard("NAXIS", 2) is NAXIS, three blanks, "= ", nineteen blanks and 2. Header later widens the
// card to 80 columns.
std::string IntCard(const std::string& key, int64_t v) {
  char buf[81];
  std::snprintf(buf, sizeof buf, "%-8.8s= %20lld", key.c_str(), static_cast<long long>(v));
  return buf;
}
// Takes the value as text, so each test chooses its exact spelling, such as 3.276800E4. The value
// is right-justified in the same 20 columns.
std::string RealCard(const std::string& key, const char* text) {
  char buf[81];
  std::snprintf(buf, sizeof buf, "%-8.8s= %20s", key.c_str(), text);
  return buf;
}
// The quoted value starts right after "= ". Any blank padding inside the quotes, as XTENSION's
// "IMAGE   " needs, must already be part of v.
std::string StrCard(const std::string& key, const std::string& v) {
  char buf[81];
  std::snprintf(buf, sizeof buf, "%-8.8s= '%s'", key.c_str(), v.c_str());
  return buf;
}

// A FITS file assembled from header cards and big-endian samples.
class TFitsBuilder {
 public:
  // Appends END, widens every card to 80 columns with blanks and fills the last 2880-byte block
  // with blanks. The cards arrive by value, so the caller's list never gains the END card.
  TFitsBuilder& Header(std::vector<std::string> cards) {
    cards.push_back("END");
    std::string block;
    for (std::string c : cards) {
      c.resize(80, ' ');
      block += c;
    }
    // Rounds up to whole FITS blocks: seven cards make 560 bytes, which become 2880. Exactly 2880
    // stays 2880, and 2881 becomes 5760.
    block.resize((block.size() + 2879) / 2880 * 2880, ' ');
    Bytes += block;
    return *this;
  }
  // An image header: SIMPLE (or XTENSION), BITPIX, NAXIS, the axes, then extra cards.
  TFitsBuilder& Image(int bitpix, std::vector<int64_t> axes, std::vector<std::string> extra = {},
                      bool extension = false) {
    // Cards follow the mandatory FITS order: the first card, BITPIX, NAXIS and each NAXISn. An
    // extension then gets PCOUNT and GCOUNT, and only after them come the caller's extra cards.
    std::vector<std::string> cards;
    cards.push_back(extension ? StrCard("XTENSION", "IMAGE   ")
                              : std::string("SIMPLE  =                    T"));
    cards.push_back(IntCard("BITPIX", bitpix));
    cards.push_back(IntCard("NAXIS", int64_t(axes.size())));
    // Axes are numbered from 1, so axes {3, 2} give NAXIS1 3 and NAXIS2 2. An empty list gives
    // NAXIS 0, a header with no data unit.
    for (std::size_t i = 0; i < axes.size(); ++i)
      cards.push_back(IntCard("NAXIS" + std::to_string(i + 1), axes[i]));
    if (extension) {
      cards.push_back(IntCard("PCOUNT", 0));
      cards.push_back(IntCard("GCOUNT", 1));
    }
    for (auto& c : extra) cards.push_back(c);
    return Header(cards);
  }
  // Appends each sample's bytes from the last to the first. On a little-endian host this gives the
  // big-endian order FITS stores: for an int16_t 300 (0x012C), the bytes 0x01 and then 0x2C are
  // appended.
  template <class T>
  TFitsBuilder& Data(const std::vector<T>& values) {
    for (T v : values) {
      unsigned char b[sizeof(T)];
      std::memcpy(b, &v, sizeof(T));
      for (int i = int(sizeof(T)) - 1; i >= 0; --i) Bytes += char(b[i]);
    }
    return *this;
  }
  // Appends the bytes as given, with no padding, so tests can write data that are short, long or
  // not samples at all.
  TFitsBuilder& Raw(const std::string& s) {
    Bytes += s;
    return *this;
  }
  // Fills the data unit to the next 2880 boundary with zero bytes, whereas headers are filled with
  // blanks. Without this call the file ends inside a block.
  TFitsBuilder& Pad() {
    Bytes.resize((Bytes.size() + 2879) / 2880 * 2880, '\0');
    return *this;
  }
  // Binary mode keeps bytes such as 0x0A from being translated on write.
  void Save(const fs::path& p) const {
    std::ofstream f(p, std::ios::binary);
    f.write(Bytes.data(), std::streamsize(Bytes.size()));
  }
  // The whole file built so far; tests splice it or measure it directly.
  std::string Bytes;
};

// Reads the file whole, in binary mode. A file that cannot be opened gives an empty string.
std::string FileBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Copies Count samples from the plane's pixel buffer, in the order Data holds them, so a whole
// plane can be compared at once with EXPECT_EQ.
std::vector<float> PlaneValues(const TBWImage& plane) {
  return std::vector<float>(plane.Data, plane.Data + plane.Count);
}

// Header cards of a written file (its first image, compressed keywords translated).
TFitsStrings FileHeader(const fs::path& p) {
  // Reads the header of unit 0. The compressed flag and the block count that the reader reports
  // are not needed here and are dropped.
  TFitsStrings h;
  bool compressed = false;
  int64_t blocks = 0;
  h.ReadFromFile(p, 0, compressed, blocks);
  return h;
}

// A size mismatch ends only this helper, because an ASSERT in a void function returns from that
// function. The test records the failure and carries on with the plane left unfilled.
void FillPlane(TBWImage& plane, const std::vector<float>& v) {
  ASSERT_EQ(int64_t(v.size()), int64_t(plane.Count));
  std::copy(v.begin(), v.end(), plane.Data);
}

// The exact status of a good read. Tests compare it with equality, so any extra flag set alongside
// these two makes them fail.
constexpr uint32_t kOk = kLoadLoaded | kLoadFitsHeader;

// ------------------------------------------------------------------ reading

struct TBitpixCase {
  const char* Name;
  int Bitpix;
  std::string Data;              // big-endian samples of a 3 × 2 image
  std::vector<float> Expected;   // decoded by hand
  // Whether the reader must mark the image as float after decoding.
  bool IsFloat;
};

// Only the big-endian sample bytes, with no header or padding.
template <class T>
std::string BE(std::vector<T> v) {
  return TFitsBuilder().Data(v).Bytes;
}

// In the i32 case, 16777217 (one above 2^24) has no exact float and reads as 16777216, and
// INT32_MAX reads as 2147483648. In the f64 case, 1e300 lies beyond the float range and becomes
// infinity. In the i64 case, -(2^62) is a power of two and stays exact.
TEST(ImaFilesRead, EveryBitpix) {
  const TBitpixCase cases[] = {
      {"u8", 8, BE<uint8_t>({0, 1, 127, 128, 254, 255}), {0, 1, 127, 128, 254, 255}, false},
      {"i16", 16, BE<int16_t>({-32768, -1, 0, 1, 12345, 32767}),
       {-32768, -1, 0, 1, 12345, 32767}, false},
      // 32-bit integers beyond 2^24 go to the nearest float.
      {"i32", 32, BE<int32_t>({std::numeric_limits<int32_t>::min(), -1, 16777217, 7, 0,
                               std::numeric_limits<int32_t>::max()}),
       {-2147483648.0f, -1, 16777216.0f, 7, 0, 2147483648.0f}, false},
      {"i64", 64, BE<int64_t>({-5, int64_t(1) << 40, 3, 0, -(int64_t(1) << 62), 9}),
       {-5, 1099511627776.0f, 3, 0, -4611686018427387904.0f, 9}, false},
      {"f32", -32, BE<float>({-1.5f, 0.25f, 1e30f, -0.0f, 3.0f, 1e-30f}),
       {-1.5f, 0.25f, 1e30f, -0.0f, 3.0f, 1e-30f}, true},
      {"f64", -64, BE<double>({-1.5, 0.1, 1e300, 2.0, 1.0 / 3.0, -7.0}),
       {-1.5f, 0.1f, std::numeric_limits<float>::infinity(), 2.0f, 1.0f / 3.0f, -7.0f}, true},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = dir / (std::string(c.Name) + ".fits");
    // A 3 × 2 image of the case's BITPIX: six samples, then zero padding to the end of the block.
    TFitsBuilder().Image(c.Bitpix, {3, 2}).Raw(c.Data).Pad().Save(p);
    TAImage image;
    // ReadFits takes the image, the path, an image index, and whether 16-bit data without BZERO
    // are read as unsigned.
    ReadFits(image, p, 0, false);
    EXPECT_EQ(image.Status, kOk);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_FALSE(image.IsColour());
    // IsFloat is an integer flag, hence the comparison with zero.
    EXPECT_EQ(image.IsFloat != 0, c.IsFloat);
    EXPECT_EQ(PlaneValues(*image.MainPlane), c.Expected);
  }
}

// Every case reads the same stored samples -32768, -1, 0 and 32767. BZERO 32768 gives 0, 32767,
// 32768 and 65535. The unsigned option without BZERO reads the bits as unsigned instead, so -32768
// becomes 32768 and -1 becomes 65535. BSCALE 2.5 gives -81920 and 81917.5 at the ends and makes
// the image float.
TEST(ImaFilesRead, ScalingAndUnsigned) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Cards;
    bool AllowUnsigned;
    std::vector<float> Expected;
    bool IsFloat;
  } const cases[] = {
      {"bzero 32768", {RealCard("BZERO", "32768"), RealCard("BSCALE", "1")}, false,
       {0, 32767, 32768, 65535}, false},
      {"signed without bzero", {}, false, {-32768, -1, 0, 32767}, false},
      {"unsigned option without bzero", {}, true, {32768, 65535, 0, 32767}, false},
      // With a BZERO card the option does not apply: the card says how to read the data.
      {"unsigned option with bzero", {RealCard("BZERO", "32768")}, true,
       {0, 32767, 32768, 65535}, false},
      {"bscale 2.5", {RealCard("BSCALE", "2.5")}, false, {-81920, -2.5, 0, 81917.5}, true},
      {"fractional bzero", {RealCard("BZERO", "0.5")}, false, {-32767.5, -0.5, 0.5, 32767.5},
       true},
      {"integral bzero", {RealCard("BZERO", "-100")}, false, {-32868, -101, -100, 32667}, false},
  };
  TTempDir dir;
  const std::vector<int16_t> raw = {-32768, -1, 0, 32767};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = dir / "s.fits";
    TFitsBuilder().Image(16, {2, 2}, c.Cards).Data(raw).Pad().Save(p);
    TAImage image;
    // Image index 1 on a file whose only image is the primary still reads that image.
    ReadFits(image, p, 1, c.AllowUnsigned);
    ASSERT_EQ(image.Status, kOk);
    EXPECT_EQ(PlaneValues(*image.MainPlane), c.Expected);
    EXPECT_EQ(image.IsFloat != 0, c.IsFloat);
    // A refresh must not round the fractions of scaled data away.
    image.RefreshMinMax();
    EXPECT_EQ(PlaneValues(*image.MainPlane), c.Expected);
    // The header is kept as read.
    EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);
  }
}

// The third axis decides colour. With depth 2, only the first plane is read, as a mono image. With
// depth 3 or 4, the first three planes become red, main and blue; the fourth plane of depth 4 is
// not checked.
TEST(ImaFilesRead, ColourPlanesAndThirdAxis) {
  TTempDir dir;
  // Planes of 2 × 1 pixels: plane k holds 10k, 10k + 1.
  auto cube = [](int depth) {
    std::vector<int16_t> v;
    for (int k = 0; k < depth; ++k) {
      v.push_back(int16_t(10 * k));
      v.push_back(int16_t(10 * k + 1));
    }
    return v;
  };
  for (int depth : {2, 3, 4}) {
    SCOPED_TRACE(depth);
    const fs::path p = dir / "c.fits";
    // Axes {2, 1, depth}: planes of two pixels in one row, stacked along NAXIS3.
    TFitsBuilder().Image(16, {2, 1, depth}).Data(cube(depth)).Pad().Save(p);
    TAImage image;
    ReadFits(image, p, 0, false);
    ASSERT_EQ(image.Status, kOk);
    if (depth == 2) {
      EXPECT_FALSE(image.IsColour());
      EXPECT_EQ(PlaneValues(*image.MainPlane), (std::vector<float>{0, 1}));
    } else {
      ASSERT_TRUE(image.IsColour());
      EXPECT_EQ(PlaneValues(*image.RedPlane), (std::vector<float>{0, 1}));
      EXPECT_EQ(PlaneValues(*image.MainPlane), (std::vector<float>{10, 11}));
      EXPECT_EQ(PlaneValues(*image.BluePlane), (std::vector<float>{20, 21}));
    }
  }
}

// The stored rows are {1, 2}, {3, 4}, {5, 6}. With RowOrderFITS set and the ROWORDER card saying
// TOP-DOWN, the loader reverses them to {5, 6}, {3, 4}, {1, 2}. With the option cleared, the rows
// stay as stored.
TEST(ImaFilesRead, TopDownRowOrderInLoaderEntry) {
  TTempDir dir;
  const fs::path p = dir / "td.fits";
  TFitsBuilder()
      .Image(8, {2, 3}, {StrCard("ROWORDER", "TOP-DOWN")})
      .Data(std::vector<uint8_t>{1, 2, 3, 4, 5, 6})
      .Pad()
      .Save(p);
  // LoadFits takes its choices from TFileOptions instead of the separate arguments ReadFits takes.
  TFileOptions options;
  ASSERT_TRUE(options.RowOrderFITS);  // documented default
  ASSERT_FALSE(options.AllowUnsignedFITS);
  TAImage flipped;
  LoadFits(flipped, p, 0, options);
  ASSERT_EQ(flipped.Status, kOk);
  EXPECT_EQ(PlaneValues(*flipped.MainPlane), (std::vector<float>{5, 6, 3, 4, 1, 2}));
  options.RowOrderFITS = false;
  TAImage asStored;
  LoadFits(asStored, p, 0, options);
  EXPECT_EQ(PlaneValues(*asStored.MainPlane), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// 1000 × 700 16-bit samples come to 1.4 MB, so the data span at least three pieces of 0.5 MB.
TEST(ImaFilesRead, LargeImageReadInManyPiecesInParallel) {
  // Rows spread over several read pieces (0.5 MB each) and workers.
  TTempDir dir;
  const int w = 1000, h = 700;
  std::vector<int16_t> raw(std::size_t(w) * h);
  // The samples cover the whole signed 16-bit range and differ from their neighbours. A piece
  // placed at the wrong offset, or a byte swap, therefore shows up at its index.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = int16_t(int(i * 7919 % 65536) - 32768);
  const fs::path p = dir / "big.fits";
  TFitsBuilder().Image(16, {w, h}, {RealCard("BZERO", "32768")}).Data(raw).Pad().Save(p);
  TAImage image;
  ReadFits(image, p, 0, false);
  ASSERT_EQ(image.Status, kOk);
  // ASSERT stops at the first wrong sample instead of reporting up to 700000 failures. Adding
  // 32768 to any 16-bit value stays within the integers a float holds exactly.
  for (std::size_t i = 0; i < raw.size(); ++i)
    ASSERT_EQ(image.MainPlane->Data[i], float(raw[i]) + 32768.0f) << i;
}

// The file holds a primary with no data, a 2 × 2 16-bit image extension, a binary table of three
// 4-byte rows, then a 3 × 1 float image extension. Indexes count images only: 1 reads the first
// extension, 2 skips the table and reads the float image, and 3 finds no image and gives status 0.
TEST(ImaFilesRead, MultiExtensionWithTableBetweenImages) {
  TTempDir dir;
  const fs::path p = dir / "mef.fits";
  TFitsBuilder b;
  // The primary has NAXIS 0, so no data unit and no padding follow its header.
  b.Image(8, {}, {"EXTEND  =                    T", StrCard("OBSERVER", "Someone")});
  b.Image(16, {2, 2}, {}, true).Data(std::vector<int16_t>{1, 2, 3, 4}).Pad();
  // The table's data are three 4-byte rows, 12 bytes in all, padded like an image's data.
  b.Header({StrCard("XTENSION", "BINTABLE"), IntCard("BITPIX", 8), IntCard("NAXIS", 2),
            IntCard("NAXIS1", 4), IntCard("NAXIS2", 3), IntCard("PCOUNT", 0),
            IntCard("GCOUNT", 1), IntCard("TFIELDS", 1), StrCard("TFORM1", "1J")})
      .Data(std::vector<int32_t>{7, 8, 9})
      .Pad();
  b.Image(-32, {3, 1}, {}, true).Data(std::vector<float>{0.5f, -1.0f, 2.0f}).Pad();
  b.Save(p);

  TAImage first;
  ReadFits(first, p, 1, false);
  ASSERT_EQ(first.Status, kOk);
  EXPECT_EQ(PlaneValues(*first.MainPlane), (std::vector<float>{1, 2, 3, 4}));
  // QVIM_CNT holds 2 for this file, which has two image extensions.
  EXPECT_EQ(first.Header.GetInt("QVIM_CNT"), 2);
  EXPECT_EQ(first.Header.GetString("OBSERVER"), "Someone");  // primary cards stay visible
  TAImage second;
  ReadFits(second, p, 2, false);
  ASSERT_EQ(second.Status, kOk);
  EXPECT_TRUE(second.IsFloat);
  EXPECT_EQ(PlaneValues(*second.MainPlane), (std::vector<float>{0.5f, -1.0f, 2.0f}));
  TAImage third;
  ReadFits(third, p, 3, false);
  EXPECT_EQ(third.Status, 0u);
}

// An HST frame: the primary holds no data but BZERO 32768; its signed 16-bit extensions have
// no scaling of their own and must read as stored, not 32768 higher.
TEST(ImaFilesRead, PrimaryScalingDoesNotReachAnExtension) {
  TTempDir dir;
  const fs::path p = dir / "hst.fits";
  const std::vector<int16_t> stored = {313, -5, 0, 32767, -32768, 349};
  TFitsBuilder b;
  // A primary with NAXIS 0 whose scaling cards describe no data at all.
  b.Image(16, {}, {"EXTEND  =                    T", RealCard("BSCALE", "1.000000E0"),
                   RealCard("BZERO", "3.276800E4"), IntCard("BLANK", -1)});
  b.Image(16, {3, 2}, {}, true).Data(stored).Pad();
  b.Image(16, {3, 2}, {RealCard("BZERO", "10.0")}, true).Data(stored).Pad();
  b.Save(p);
  for (int hdu : {1, 2}) {
    SCOPED_TRACE(hdu);
    TAImage image;
    ReadFits(image, p, hdu, false);
    ASSERT_EQ(image.Status, kOk);
    // Extension 1 has no scaling cards and reads as stored. Extension 2 has its own BZERO of 10
    // and reads 10 higher, still as integers because the offset is whole. The primary's BZERO,
    // BSCALE and BLANK reach neither the image nor its header, unlike OBSERVER in the
    // multi-extension test.
    const float zero = hdu == 1 ? 0.0f : 10.0f;
    std::vector<float> want;
    for (int16_t v : stored) want.push_back(float(v) + zero);
    EXPECT_EQ(PlaneValues(*image.MainPlane), want);
    EXPECT_FALSE(image.IsFloat);
    EXPECT_EQ(image.Header.HasKey("BZERO"), hdu == 2);
    EXPECT_FALSE(image.Header.HasKey("BSCALE"));
    EXPECT_FALSE(image.Header.HasKey("BLANK"));
  }
}

// Hostile and broken files give a status (or nothing, for the dispatcher to go on), never a
// crash, a hang, an allocation for a claimed size, or "loaded" with unread samples.
TEST(ImaFilesRead, HostileFiles) {
  // Status 0 marks a file this reader does not take. Failed with incompatible marks a file it
  // takes but cannot read, and failed with too large marks dimensions over its limit. Of the
  // listed cases, only NAXIS 5 with trailing unit axes loads, as a 3 × 2 image.
  TTempDir dir;
  const std::string smallData = BE<int16_t>({1, 2, 3, 4, 5, 6});
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint32_t Status;
  };
  auto file = [&](int bitpix, std::vector<int64_t> axes, std::vector<std::string> extra,
                  const std::string& data) {
    return TFitsBuilder().Image(bitpix, axes, extra).Raw(data).Pad().Bytes;
  };
  // 100 × 100 16-bit samples need 20000 bytes, but only 10000 follow the header, with no padding.
  const std::string truncated =
      TFitsBuilder().Image(16, {100, 100}).Raw(std::string(10000, 'x')).Bytes;
  // The oversized claim is reported as incompatible rather than too large. The width of 30001 is
  // reported as too large even though all 30001 bytes of its data are present.
  const TCase cases[] = {
      {"empty file", "", 0},
      {"shorter than a block", std::string("SIMPLE  =                    T").append(60, ' '),
       0},
      {"no END card", std::string(2880 * 3, ' ').replace(0, 30, "SIMPLE  =                    T"),
       0},
      {"NAXIS 1 without NAXIS2", file(16, {6}, {}, smallData), 0},
      {"NAXIS 5 with unit axes", file(16, {3, 2, 1, 1, 1}, {}, smallData), kOk},
      {"BITPIX 12", file(12, {3, 2}, {}, smallData), kLoadFailed | kLoadIncompatible},
      {"BITPIX -16", file(-16, {3, 2}, {}, smallData), kLoadFailed | kLoadIncompatible},
      {"NAXIS1 -1", file(16, {-1, 2}, {}, smallData), 0},
      {"NAXIS1 99999999", file(16, {99999999, 2}, {}, smallData),
       kLoadFailed | kLoadTooLarge},
      {"width 30001", file(8, {30001, 1}, {}, std::string(30001, '\1')),
       kLoadFailed | kLoadTooLarge},
      {"BSCALE 0", file(16, {3, 2}, {RealCard("BSCALE", "0")}, smallData),
       kLoadFailed | kLoadIncompatible},
      {"truncated data", truncated, kLoadFailed | kLoadIncompatible},
      // 3 KB claiming 30000 × 30000 × 3 doubles (21.6 GB).
      {"oversized claim", file(-64, {30000, 30000, 3}, {}, smallData),
       kLoadFailed | kLoadIncompatible},
      {"missing colour planes", TFitsBuilder().Image(16, {3, 2, 3}).Raw(smallData).Bytes,
       kLoadFailed | kLoadIncompatible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = dir / "h.fits";
    // trunc rewrites the same file for each case, so no case sees leftover bytes from a longer
    // earlier one.
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(c.Bytes.data(),
                                                               std::streamsize(c.Bytes.size()));
    TAImage image;
    ReadFits(image, p, 0, false);
    EXPECT_EQ(image.Status, c.Status);
    // Only failed or unrecognised reads are checked for untouched planes; a loaded image has its
    // own size.
    if (!(c.Status & kLoadLoaded)) {
      EXPECT_EQ(image.Width(), 16);  // nothing was allocated
    }
  }
}

// Valid FITS bytes under a .dat name are not read, so the reader goes by the file name's
// extension. A folder and a FIFO named .fits, and a missing file, also give status 0.
TEST(ImaFilesRead, PathsThatAreNotFitsFiles) {
  TTempDir dir;
  // A 1 × 1 8-bit image holding one sample of value 5, padded to a full file.
  const std::string good = TFitsBuilder().Image(8, {1, 1}).Raw("\x05").Pad().Bytes;
  std::ofstream(dir / "image.dat", std::ios::binary).write(good.data(), std::streamsize(good.size()));
  fs::create_directory(dir / "folder.fits");
  // A blocking open of a FIFO with no writer waits for ever; the test expects the reader to return
  // status 0 for it instead.
  ASSERT_EQ(::mkfifo((dir / "pipe.fits").c_str(), 0600), 0);
  for (const char* name : {"image.dat", "folder.fits", "pipe.fits", "missing.fits"}) {
    SCOPED_TRACE(name);
    TAImage image;
    ReadFits(image, dir / name, 0, false);  // a FIFO must not block
    EXPECT_EQ(image.Status, 0u);
  }
  // The extension test ignores letter case.
  std::ofstream(dir / "image.FTS", std::ios::binary).write(good.data(), std::streamsize(good.size()));
  TAImage image;
  ReadFits(image, dir / "image.FTS", 0, false);
  EXPECT_EQ(image.Status, kOk);
}

TEST(ImaFilesRead, OutOfMemoryRaises) {
  TTempDir dir;
  const fs::path p = dir / "m.fits";
  TFitsBuilder().Image(8, {400, 400}).Raw(std::string(160000, '\1')).Pad().Save(p);
  TAImage image;
  // The next pixel allocation is made to fail. The read must then throw EOrluError rather than
  // report a status, and the count is reset to 0 so later tests allocate normally.
  FailNextPixelAllocations(1);
  EXPECT_THROW(ReadFits(image, p, 0, false), EOrluError);
  FailNextPixelAllocations(0);
  EXPECT_FALSE(image.Status & kLoadLoaded);
}

// Each sample type is read twice at offset 3, after the three bytes "abc". With swap, the file
// holds big-endian samples. Without it, each sample's bytes are reversed first, so the file holds
// little-endian samples: for int16 -2 and 300 that is FE FF 2C 01 instead of FF FE 01 2C.
TEST(ImaFilesRead, RawPlaneTypesAndShortFiles) {
  TTempDir dir;
  struct TCase {
    int32_t Type;
    std::string BigEndian;
    std::vector<float> Expected;
  } const cases[] = {
      {kDecodeUInt8, BE<uint8_t>({0, 200}), {0, 200}},
      {kDecodeInt16, BE<int16_t>({-2, 300}), {-2, 300}},
      {kDecodeUInt16, BE<uint16_t>({65535, 1}), {65535, 1}},
      {kDecodeInt32, BE<int32_t>({-70000, 5}), {-70000, 5}},
      {kDecodeUInt32, BE<uint32_t>({4000000000u, 5}), {4000000000.0f, 5}},
      {kDecodeFloat32, BE<float>({1.25f, -3.0f}), {1.25f, -3.0f}},
      {kDecodeInt64, BE<int64_t>({-9, int64_t(1) << 50}), {-9, 1125899906842624.0f}},
      {kDecodeFloat64, BE<double>({0.5, -2.0}), {0.5f, -2.0f}},
  };
  for (const auto& c : cases) {
    for (bool swap : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "type " << c.Type << " swap " << swap);
      std::string bytes = "abc" + c.BigEndian;  // at offset 3
      if (!swap) {
        // n is the byte size of one sample, since every case holds exactly two samples.
        const std::size_t n = c.BigEndian.size() / 2;
        for (std::size_t s = 0; s < 2; ++s)
          std::reverse(bytes.begin() + 3 + std::ptrdiff_t(s * n),
                       bytes.begin() + 3 + std::ptrdiff_t((s + 1) * n));
      }
      const fs::path p = dir / "raw.bin";
      std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                 std::streamsize(bytes.size()));
      // One descriptor serves both reads, and each call names the offset, 3.
      const int fd = ::open(p.c_str(), O_RDONLY);
      TBWImage plane;
      plane.SetSize(2, 1);
      EXPECT_TRUE(ReadRawPlane(fd, 3, plane, c.Type, swap));
      EXPECT_EQ(PlaneValues(plane), c.Expected);
      // One sample short: false, and the missing sample is 0.
      plane.SetSize(3, 1);
      EXPECT_FALSE(ReadRawPlane(fd, 3, plane, c.Type, swap));
      EXPECT_EQ(plane.Data[2], 0.0f);
      ::close(fd);
    }
  }
  TBWImage plane;
  // An invalid descriptor gives false.
  EXPECT_FALSE(ReadRawPlane(-1, 0, plane, 8, true));
}

// ------------------------------------------------------------------ write type

TEST(ImaFilesWrite, WriteTypeForRanges) {
  // Mins and Maxs hold one range per plane, and the chosen type must hold all the ranges together.
  // So bytes with -7..7 need Int16, bytes with 0..60000 need UInt16, and -1 with 60000 fits
  // neither 16-bit type and needs Int32. A maximum of 32768 fits UInt16 only when nothing is
  // negative.
  struct TCase {
    const char* Name;
    std::vector<double> Mins, Maxs;
    bool IsFloat;
    int32_t Expected;
  } const cases[] = {
      {"bytes", {0}, {255}, false, kWriteUInt8},
      {"-5..300", {-5}, {300}, false, kWriteInt16},
      {"0..65535", {0}, {65535}, false, kWriteUInt16},
      {"0..32768", {0}, {32768}, false, kWriteUInt16},
      {"-1..32768", {-1}, {32768}, false, kWriteInt32},
      {"int32 limits", {-2147483648.0}, {2147483647.0}, false, kWriteInt32},
      // 2^31 itself does not fit a signed 32-bit sample.
      {"max 2^31", {0}, {2147483648.0}, false, kWriteFloat32},
      {"min below int32", {-2147483649.0}, {0}, false, kWriteFloat32},
      {"NaN", {std::nan("")}, {1}, false, kWriteFloat32},
      {"float flag", {0}, {1}, true, kWriteFloat32},
      {"bytes and 16-bit", {0, -7}, {255, 7}, false, kWriteInt16},
      {"bytes and unsigned", {0, 0, 0}, {255, 60000, 3}, false, kWriteUInt16},
      {"negative and unsigned", {-1, 0, 0}, {10, 60000, 3}, false, kWriteInt32},
      {"positive 16-bit and unsigned", {0, 0, 0}, {300, 60000, 3}, false, kWriteUInt16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WriteTypeForRanges(c.Mins.data(), c.Maxs.data(), int32_t(c.Mins.size()), c.IsFloat),
              c.Expected);
  }
}

// 2147483648.0f is exactly 2^31, one above INT32_MAX, so no integer type can hold it. With the NaN
// counted as 0, the range is 0..200 and bytes suffice. The float flag overrides any range.
TEST(ImaFilesWrite, ChooseWriteTypeOnPlanes) {
  TAImage image;
  image.SetSize(2, 1, false);
  FillPlane(*image.MainPlane, {0, 2147483648.0f});  // the float just above INT32_MAX
  EXPECT_EQ(ChooseWriteType(image), kWriteFloat32);
  FillPlane(*image.MainPlane, {std::nanf(""), 200});  // corrupt samples count as 0
  EXPECT_EQ(ChooseWriteType(image), kWriteUInt8);
  image.IsFloat = 1;
  EXPECT_EQ(ChooseWriteType(image), kWriteFloat32);
}

// ------------------------------------------------------------------ writing

struct TRoundTrip {
  const char* Name;
  std::vector<float> Values;  // 3 × 2 mono
  bool IsFloat;
  // The BITPIX the written file must carry for these values.
  int32_t Bitpix;
  // The BZERO the written file must carry: 32768 for the unsigned 16-bit case, 0 otherwise.
  double BZero;
};

// In the 8-bit case, 0.5 reads back as 0, 1.5 and 2.5 both read as 2, and 254.5 reads as 254. In
// the 32-bit case, 2147483520 is the largest float below 2^31, so it still fits a signed 32-bit
// sample.
const TRoundTrip kRoundTrips[] = {
    // Ties go to the even neighbour.
    {"8-bit", {0, 0.5, 1.5, 2.5, 254.5, 255}, false, 8, 0},
    {"16-bit", {-5, 300, -32768, 32767, 0, 1}, false, 16, 0},
    {"unsigned 16-bit", {0, 65535, 32768, 1, 40000, 2}, false, 16, 32768},
    {"32-bit", {-2147483648.0f, 2147483520.0f, 0, -1, 70000, 3}, false, 32, 0},
    {"float", {-1.5f, 1e30f, 0.1f, -0.0f, 3, 7}, true, -32, 0},
};

// nearbyint rounds in the current mode, by default to nearest with ties to even, which gives what
// an integer file reads back. Float cases stay unrounded.
std::vector<float> Rounded(const TRoundTrip& c) {
  std::vector<float> v = c.Values;
  if (!c.IsFloat)
    for (float& x : v) x = std::nearbyint(x);
  return v;
}

// Each case writes a 3 × 2 image and checks the file. Its size is a whole number of blocks and its
// header fits in one block. BZERO and BSCALE are the sixth and seventh cards, after SIMPLE,
// BITPIX, NAXIS, NAXIS1 and NAXIS2. The values read back rounded, as integer files store them.
TEST(ImaFilesWrite, PlainRoundTripAndLayout) {
  TTempDir dir;
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    image.SetSize(3, 2, false);
    image.IsFloat = c.IsFloat;
    FillPlane(*image.MainPlane, c.Values);
    image.Header.AddComment("kept");
    const fs::path p = dir / "w.fits";
    ASSERT_TRUE(WriteFits(image, p, false));
    const std::string bytes = FileBytes(p);
    EXPECT_EQ(bytes.size() % 2880, 0u);
    // Structure first, scaling right after it.
    const TFitsStrings h = FileHeader(p);
    ASSERT_GE(h.Count(), 7);
    EXPECT_EQ(TFitsStrings::KeywordOf(h[0]), "SIMPLE");
    EXPECT_EQ(h.GetInt("BITPIX"), c.Bitpix);
    EXPECT_EQ(TFitsStrings::KeywordOf(h[5]), "BZERO");
    EXPECT_EQ(TFitsStrings::KeywordOf(h[6]), "BSCALE");
    EXPECT_EQ(h.GetReal("BZERO"), c.BZero);
    EXPECT_EQ(h.GetReal("BSCALE"), 1.0);
    // The data start right after the header block, big-endian.
    const std::size_t bytesPer = std::size_t(std::abs(c.Bitpix) / 8);
    // For 16-bit data the six samples take 12 bytes, padded to one block, so the file is 5760
    // bytes in all.
    EXPECT_EQ(bytes.size(), 2880u + (6 * bytesPer + 2879) / 2880 * 2880);

    TAImage back;
    ReadFits(back, p, 0, false);
    ASSERT_EQ(back.Status, kOk);
    EXPECT_EQ(back.IsFloat != 0, c.IsFloat);
    EXPECT_EQ(PlaneValues(*back.MainPlane), Rounded(c));
    // AddComment wrote a COMMENT card whose text survives the write and the read.
    EXPECT_GE(back.Header.IndexOf("COMMENT kept"), 0);
  }
}

// Values 0..65535 pick unsigned 16-bit output, stored as signed with BZERO 32768. The six data
// bytes begin right after the one-block header.
TEST(ImaFilesWrite, StoredBytesOfUnsigned16) {
  TTempDir dir;
  TAImage image;
  image.SetSize(3, 1, false);
  FillPlane(*image.MainPlane, {0, 65535, 40000});
  const fs::path p = dir / "u.fits";
  ASSERT_TRUE(WriteFits(image, p, false));
  const std::string data = FileBytes(p).substr(2880, 6);
  // value - 32768 as signed big-endian: 0x8000, 0x7FFF, 40000 - 32768 = 7232 = 0x1C40.
  EXPECT_EQ(data, std::string("\x80\x00\x7f\xff\x1c\x40", 6));
}

// Colour is written as three planes along NAXIS3, in the order red, main, blue. The plain 8-bit
// file shows that order directly in its first six data bytes, and both files must read back to the
// same planes.
TEST(ImaFilesWrite, ColourPlaneOrder) {
  TTempDir dir;
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    TAImage image;
    image.SetSize(2, 1, true);
    FillPlane(*image.RedPlane, {1, 2});
    FillPlane(*image.MainPlane, {3, 4});
    FillPlane(*image.BluePlane, {5, 6});
    const fs::path p = dir / "rgb.fits";
    ASSERT_TRUE(WriteFits(image, p, compressed));
    if (!compressed) {
      EXPECT_EQ(FileBytes(p).substr(2880, 6), std::string("\1\2\3\4\5\6", 6));
    }
    TAImage back;
    ReadFits(back, p, 0, false);
    ASSERT_EQ(back.Status, kOk);
    ASSERT_TRUE(back.IsColour());
    EXPECT_EQ(PlaneValues(*back.RedPlane), (std::vector<float>{1, 2}));
    EXPECT_EQ(PlaneValues(*back.MainPlane), (std::vector<float>{3, 4}));
    EXPECT_EQ(PlaneValues(*back.BluePlane), (std::vector<float>{5, 6}));
    EXPECT_EQ(back.Header.GetInt("NAXIS3"), 3);
  }
}

// Cards copied from an older file are dropped. CHECKSUM and DATASUM would no longer match the
// written data, BLANK does not apply to float output, and axis and tile cards must match the image
// as written. Damaged variants of NAXIS1, NAXIS2, NAXIS3 and BZERO go too, leaving exactly one
// NAXIS1, one NAXIS2, one BZERO and no NAXIS3 for this mono image.
TEST(ImaFilesWrite, StaleCardsRemoved) {
  TTempDir dir;
  TAImage image;
  image.SetSize(2, 2, false);
  image.IsFloat = 1;
  FillPlane(*image.MainPlane, {0.5f, 1, 2, 3});
  for (const char* card : {"CHECKSUM= 'abc'", "DATASUM = '123'", "BLANK   =               -32768",
                           "ZQUANTIZ= 'SUBTRACTIVE_DITHER_1'", "NAXIS4  =                    1",
                           "NAXIS2  =                   99", "ZTILE1  =                    9",
                           // Damaged copies that other readers still take for NAXIS1, BZERO.
                           "NAXIS1  ??                   4", "BZERO 32768",
                           "NAXIS2 !=                32768", "NAXIS3 @=                    3"})
    image.Header.AddBeforeEnd(card);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    const fs::path p = dir / "s.fits";
    ASSERT_TRUE(WriteFits(image, p, compressed));
    const TFitsStrings h = FileHeader(p);
    for (const char* key : {"CHECKSUM", "DATASUM", "BLANK", "NAXIS4", "ZTILE1"})
      EXPECT_FALSE(h.HasKey(key)) << key;
    // The stale quantization card is gone; a compressed float file has its own in the
    // table header (the reader drops it again: it describes the tiles, not the image).
    EXPECT_FALSE(h.HasKey("ZQUANTIZ"));
    std::ifstream raw(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // The raw bytes hold ZQUANTIZ= 'NONE' only in the compressed file, while the header as read
    // has no ZQUANTIZ at all.
    EXPECT_EQ(bytes.find("ZQUANTIZ= 'NONE'") != std::string::npos, compressed);
    EXPECT_EQ(bytes.find("SUBTRACTIVE_DITHER_1"), std::string::npos);
    int naxis1 = 0, naxis2 = 0, naxis3 = 0, bzero = 0;
    for (const std::string& c : h) {
      naxis1 += c.starts_with("NAXIS1");
      naxis2 += c.starts_with("NAXIS2");
      naxis3 += c.starts_with("NAXIS3");
      bzero += c.starts_with("BZERO");
    }
    EXPECT_EQ(naxis1, 1);
    EXPECT_EQ(naxis2, 1);
    EXPECT_EQ(naxis3, 0);
    EXPECT_EQ(bzero, 1);
    // NAXIS2 is the image's own 2, not the stale 99 or 32768.
    EXPECT_EQ(h.GetInt("NAXIS2"), 2);
    TAImage back;  // CFITSIO reads the compressed one
    ReadFits(back, p, 0, false);
    ASSERT_EQ(back.Status, kOk);
    // The float planes compare equal, so the compressed file kept them without quantizing.
    EXPECT_TRUE(back.MainPlane->Equals(*image.MainPlane));
  }
  const fs::path p = dir / "s.fits";
  // Integer output keeps BLANK.
  image.IsFloat = 0;
  // The same card is added again for an integer write, and this time it is kept.
  image.Header.AddBeforeEnd("BLANK   =               -32768");
  ASSERT_TRUE(WriteFits(image, p, false));
  EXPECT_TRUE(FileHeader(p).HasKey("BLANK"));
}

// A failed save leaves the original as it was and no temporary behind.
TEST(ImaFilesWrite, FailedSaveKeepsOriginal) {
  TTempDir dir;
  const fs::path p = dir / "keep.fits";
  std::ofstream(p) << "original";
  TAImage image;
  image.SetSize(500, 500, false);
  image.IsFloat = 1;
  // 500 × 500 floats make 1 MB, ten times the file-size limit set below.
  std::mt19937 gen(1);  // noise: the compressed file is as large as the plain one
  // Clearing the top two bits of each random word leaves the sign bit and the exponent's high bit
  // at zero, so every sample is a finite, non-negative float.
  for (int32_t i = 0; i < image.MainPlane->Count; ++i)
    image.MainPlane->Data[i] = std::bit_cast<float>(uint32_t(gen() & 0x3FFFFFFF));

  // Disk full, as the kernel reports it: the file-size limit makes writes fail with EFBIG.
  struct rlimit old {};
  // The old limit is saved so it can be restored afterwards.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the limit raises SIGXFSZ, whose default action ends the process. Ignoring the
  // signal makes the write fail with EFBIG instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, to 100000 bytes, so the hard limit still allows raising it back
  // afterwards.
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // All four writers run under the limit. Their results are stored and checked only after the
  // limit and the signal handler are restored.
  const bool plain = WriteFits(image, p, false);
  const bool compressed = WriteFits(image, p, true);
  const bool text = ExportText(image, p);
  const bool raw = ExportRawFloat(image, p);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(plain);
  EXPECT_FALSE(compressed);
  EXPECT_FALSE(text);
  EXPECT_FALSE(raw);
  // The original's bytes are unchanged and the folder holds one regular file, so no writer left a
  // temporary file behind.
  EXPECT_TRUE(FileBytes(p) == "original");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A folder that does not exist, and a target that is a folder.
  EXPECT_FALSE(WriteFits(image, dir / "none" / "x.fits", false));
  // A folder with the target's name must make the write fail, and must survive it.
  fs::create_directory(dir / "d.fits");
  EXPECT_FALSE(WriteFits(image, dir / "d.fits", false));
  EXPECT_TRUE(fs::is_directory(dir / "d.fits"));
}

// Writing through the symlink replaces the file it points to and leaves the link in place. The 2 ×
// 2 image of 7s picks 8-bit output, so the file is one header block and one data block, 5760
// bytes. The target keeps its 0640 mode.
TEST(ImaFilesWrite, ReplacesThroughSymlinkAndKeepsPermissions) {
  TTempDir dir;
  const fs::path real = dir / "real.fits";
  const fs::path link = dir / "link.fits";
  std::ofstream(real) << "old";
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);
  TAImage image;
  image.SetSize(2, 2, false);
  image.MainPlane->Fill(7);
  ASSERT_TRUE(WriteFits(image, link, false));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(FileBytes(real).size(), 5760u);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ------------------------------------------------------------------ exports

TEST(ImaFilesExport, TextAndRaw) {
  TTempDir dir;
  TAImage mono;
  mono.SetSize(2, 1, false);
  FillPlane(*mono.MainPlane, {1.5f, 1234567.8f});
  ASSERT_TRUE(ExportText(mono, dir / "m.txt"));
  // The text export writes the width, the height, MONO or COLOR, then one line per pixel, each
  // ended by CR LF. Values carry seven significant digits, so 1234567.8 becomes 1234568.
  EXPECT_EQ(FileBytes(dir / "m.txt"), "2\r\n1\r\nMONO\r\n1.5\r\n1234568\r\n");

  TAImage colour;
  colour.SetSize(1, 2, true);
  FillPlane(*colour.RedPlane, {1, 2});
  FillPlane(*colour.MainPlane, {0.1f, -3});
  FillPlane(*colour.BluePlane, {1e-10f, 5e20f});
  // A colour pixel's line holds red, main and blue separated by spaces. Exponents print as 1e-10
  // and 5e+20.
  ASSERT_TRUE(ExportText(colour, dir / "c.txt"));
  EXPECT_EQ(FileBytes(dir / "c.txt"),
            "1\r\n2\r\nCOLOR\r\n1 0.1 1e-10\r\n2 -3 5e+20\r\n");

  // The raw export writes the planes one after another as host-order floats with no header: red 1,
  // 2, then main 0.1, -3, then blue 1e-10, 5e20.
  ASSERT_TRUE(ExportRawFloat(colour, dir / "c.raw"));
  const std::string raw = FileBytes(dir / "c.raw");
  ASSERT_EQ(raw.size(), 6 * sizeof(float));
  std::vector<float> v(6);
  std::memcpy(v.data(), raw.data(), raw.size());
  EXPECT_EQ(v, (std::vector<float>{1, 2, 0.1f, -3, 1e-10f, 5e20f}));
}

// ------------------------------------------------------------------ tile compression

// Slow, obvious RICE_1 decoder (block 32, 4-byte pixels) written from the convention.
std::vector<int32_t> RiceDecode(const std::vector<uint8_t>& in, int n) {
  // bit is the position in the stream, read from the most significant bit of each byte first.
  // Reading past the input throws, so a too-short encoding fails the test instead of reading out
  // of bounds.
  std::size_t bit = 0;
  auto get = [&](int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) {
      if (bit / 8 >= in.size()) throw std::runtime_error("past the end");
      v = (v << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  };
  std::vector<int32_t> out;
  // The first pixel is stored whole in 32 bits and seeds the running value.
  uint32_t last = uint32_t(get(32));
  while (int(out.size()) < n) {
    // Each block of up to 32 pixels opens with a 5-bit code. Code 0 means every difference in the
    // block is zero, 26 means each difference follows as 32 raw bits, and any other code k gives
    // fs = k - 1.
    const int code = int(get(5));
    // The last block holds only the pixels that are left, so 33 pixels end with a block of one.
    const int count = std::min(32, n - int(out.size()));
    for (int j = 0; j < count; ++j) {
      uint32_t u;
      if (code == 0) {
        u = 0;
      } else if (code == 26) {
        u = uint32_t(get(32));
      } else {
        const int fs = code - 1;
        uint32_t top = 0;
        while (get(1) == 0) ++top;
        // A coded difference is a run of zero bits ended by a one, which counts the high part,
        // followed by fs low bits. With fs 0 the value is just the number of zeros.
        u = (top << fs) | uint32_t(get(fs));
      }
      // Undoes the folding of signed differences into unsigned codes: 0 gives 0, 1 gives -1, 2
      // gives 1 and 3 gives -2.
      const uint32_t d = (u & 1) ? ~(u >> 1) : (u >> 1);
      // Unsigned addition wraps modulo 2^32, as the encoder's differences do.
      last += d;
      out.push_back(int32_t(last));
    }
  }
  return out;
}

// Bytes are filled from the most significant bit, and the last byte is padded with zero bits. For
// {5, 5, 5}, the first value 5 takes four bytes and the zero-difference block code fills the
// fifth.
TEST(ImaFilesCompress, RiceByHand) {
  std::vector<uint8_t> out;
  const int32_t same[] = {5, 5, 5};
  RiceCompressRow(same, 3, out);
  // First value in 32 bits, then one block of zero differences: code 0 in 5 bits.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 5, 0}));
  out.clear();
  const int32_t rising[] = {0, 1};
  RiceCompressRow(rising, 2, out);
  // Codes 0 and 2, sum 2: fs 0, block code 00001; then "1" and "001": 000011001, padded.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0x0C, 0x80}));
}

// Lengths 31, 32, 33 and 64 sit on block edges, and 1037 ends in a partial block. The noise cases
// share one generator, so each length sees different values.
TEST(ImaFilesCompress, RiceDecodesToInput) {
  std::mt19937 gen(7);
  struct TCase {
    const char* Name;
    std::function<int32_t(int)> Value;
  } const cases[] = {
      {"zeros", [](int) { return 0; }},
      {"small noise", [&](int) { return int32_t(gen() % 7) + 1000; }},
      {"16-bit noise", [&](int) { return int32_t(gen() % 65536) - 32768; }},
      {"full 32-bit range", [&](int) { return int32_t(gen()); }},
      {"extremes (differences wrap)",
       [](int i) { return i % 2 ? std::numeric_limits<int32_t>::max()
                                : std::numeric_limits<int32_t>::min(); }},
      {"ramp with one spike", [](int i) { return i == 40 ? 1 << 30 : i * 3; }},
  };
  for (const auto& c : cases) {
    for (int n : {1, 2, 31, 32, 33, 64, 100, 1037}) {
      SCOPED_TRACE(::testing::Message() << c.Name << " n=" << n);
      std::vector<int32_t> v(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) v[std::size_t(i)] = c.Value(i);
      // The leading 0xAB shows that the encoder appends rather than overwrites; it is cut off
      // before decoding.
      std::vector<uint8_t> out = {0xAB};  // appended after existing bytes
      RiceCompressRow(v.data(), n, out);
      // RiceCompressBound must cover the worst case, including the full 32-bit noise and the
      // wrapping extremes.
      ASSERT_LE(out.size() - 1, RiceCompressBound(n));
      ASSERT_EQ(out[0], 0xAB);
      EXPECT_EQ(RiceDecode(std::vector<uint8_t>(out.begin() + 1, out.end()), n), v);
    }
  }
}

// ShuffleBytes takes the element count, then the bytes per element. Two 4-byte elements {1,2,3,4}
// and {5,6,7,8} become every element's first byte, then every second byte, and so on: 1, 5, 2, 6,
// 3, 7, 4, 8. Four 2-byte elements give 1, 3, 5, 7, 2, 4, 6, 8.
TEST(ImaFilesCompress, ShuffleAndGzip) {
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  ShuffleBytes(src, 2, 4, dst);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{1, 5, 2, 6, 3, 7, 4, 8}));
  ShuffleBytes(src, 4, 2, dst);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{1, 3, 5, 7, 2, 4, 6, 8}));

  std::string text(5000, 'a');
  // Every seventh character varies among 13 letters, so the text compresses well without being one
  // repeated byte.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 13);
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing);
    // Both the plugin path and the path without the plugin must produce a standard gzip stream.
    PretendDeflatePluginMissing(missing);
    TGzipCoder coder;
    EXPECT_EQ(coder.UsesDeflatePlugin(), !missing);
    std::vector<uint8_t> gz;
    ASSERT_TRUE(coder.Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), gz));
    // A gzip stream has at least a 10-byte header and an 8-byte trailer.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz[0], 0x1f);  // gzip magic
    EXPECT_EQ(gz[1], 0x8b);
    // Inflate with zlib's gzip decoder.
    std::string back(text.size(), '\0');
    z_stream z{};
    // Window bits of 15 + 16 make zlib accept gzip framing only.
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = gz.data();
    z.avail_in = uInt(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(back.data());
    z.avail_out = uInt(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(back, text);
  }
  // Restored so that later tests find the plugin again.
  PretendDeflatePluginMissing(false);
}

// 1000 × 500 16-bit: NAXIS2 500, PCOUNT the sum of the tiles, TFORM1 the largest, both
// patched at their fixed places; the tiles lie back to back from the heap start.
TEST(ImaFilesCompress, TableHeaderAndDescriptors) {
  TTempDir dir;
  TAImage image;
  image.SetSize(1000, 500, false);
  std::mt19937 gen(3);
  // Noise of ±1000 over a ramp of 0..999 in each row spans about -1000 to 1998, so the file gets
  // 16-bit samples (ZBITPIX 16).
  for (int32_t i = 0; i < image.MainPlane->Count; ++i)
    image.MainPlane->Data[i] = float(int(gen() % 2000) - 1000 + (i % 1000));
  // CHECKSUM in the image header must not reach the table header.
  image.Header.AddBeforeEnd("CHECKSUM= 'x'");
  const fs::path p = dir / "t.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  const std::string f = FileBytes(p);
  ASSERT_EQ(f.size() % 2880, 0u);
  EXPECT_EQ(f.substr(0, 30), "SIMPLE  =                    T");
  EXPECT_EQ(f.substr(2880, 20), "XTENSION= 'BINTABLE'");
  // The fifth card of the table header, at offset 2880 + 4 × 80, is NAXIS2: one table row per
  // image row, since each tile is a 1000-pixel row.
  EXPECT_EQ(f.substr(2880 + 4 * 80, 30), "NAXIS2  =                  500");
  // Offset 3280 is the sixth card of the table header and 3600 the tenth. PCOUNT's value, in
  // columns 11 to 30, starts at 3290.
  EXPECT_EQ(f.substr(3280, 10), "PCOUNT  = ");
  EXPECT_EQ(f.substr(3600, 15), "TFORM1  = '1PB(");
  // Table header: find its END to locate the table.
  std::size_t end = 2880;
  while (f.compare(end, 4, "END ") != 0) end += 80;
  // The table starts at the first block boundary after the table header's END. An END anywhere in
  // the block starting at 2880 puts the table at 5760.
  const std::size_t table = (end / 2880 + 1) * 2880;
  const std::string header = f.substr(2880, table - 2880);
  EXPECT_EQ(header.find("CHECKSUM"), std::string::npos);
  for (const char* card : {"ZIMAGE  =                    T", "ZTILE1  =                 1000",
                           "ZCMPTYPE= 'RICE_1'", "ZNAME1  = 'BLOCKSIZE'",
                           "ZBITPIX =                   16", "ZNAXIS  =                    2",
                           "ZNAXIS1 =                 1000", "ZSIMPLE =                    T"})
    EXPECT_NE(header.find(card), std::string::npos) << card;
  auto be32 = [&](std::size_t at) {
    return int64_t(uint8_t(f[at])) << 24 | int64_t(uint8_t(f[at + 1])) << 16 |
           int64_t(uint8_t(f[at + 2])) << 8 | int64_t(uint8_t(f[at + 3]));
  };
  int64_t sum = 0, largest = 0;
  for (int r = 0; r < 500; ++r) {
    // Each 1PB descriptor is 8 bytes: a 32-bit big-endian tile size followed by the tile's 32-bit
    // heap offset. Every offset equals the sum of the sizes before it.
    const int64_t size = be32(table + 8 * std::size_t(r));
    EXPECT_EQ(be32(table + 8 * std::size_t(r) + 4), sum) << r;
    sum += size;
    largest = std::max(largest, size);
  }
  EXPECT_EQ(std::stoll(f.substr(3290, 20)), sum);
  // The largest tile size sits in the quoted TFORM1 value, which starts at column 11.
  EXPECT_EQ(f.substr(3600, 80).find("'1PB(" + std::to_string(largest) + ")'"), 10u);
  // The file ends after the descriptors and the heap, rounded up to a whole block.
  EXPECT_EQ(f.size(), (table + 500 * 8 + std::size_t(sum) + 2879) / 2880 * 2880);
  // The in-memory header did not receive the table cards.
  EXPECT_FALSE(image.Header.HasKey("ZIMAGE"));
  EXPECT_FALSE(image.Header.HasKey("XTENSION"));
  EXPECT_FALSE(image.Header.HasKey("CHECKSUM"));
}

TEST(ImaFilesCompress, RoundTripsThroughCfitsio) {
  TTempDir dir;
  for (const auto& c : kRoundTrips) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.Name << (wide ? " wide" : ""));
      // A threshold of 1 forces 64-bit 1QB descriptors even for these tiny files. Setting 0
      // returns to the default, which writes 1PB here.
      TFITSCompressor::SetWideDescriptorThresholdForTest(wide ? 1 : 0);
      TAImage image;
      image.SetSize(3, 2, false);
      image.IsFloat = c.IsFloat;
      FillPlane(*image.MainPlane, c.Values);
      const fs::path p = dir / "c.fits";
      const bool ok = WriteFits(image, p, true);
      // The reset comes before the ASSERT, because a failing ASSERT would leave the test with the
      // threshold still set for the tests that follow.
      TFITSCompressor::SetWideDescriptorThresholdForTest(0);
      ASSERT_TRUE(ok);
      EXPECT_EQ(FileBytes(p).substr(3600, 15),
                wide ? "TFORM1  = '1QB(" : "TFORM1  = '1PB(");
      TAImage back;
      ReadFits(back, p, 0, false);
      ASSERT_EQ(back.Status, kOk);
      EXPECT_EQ(PlaneValues(*back.MainPlane), Rounded(c));
      // ORIG_CMP on the read image records the tile method: GZIP_2 for the float case, RICE_1 for
      // the integer ones.
      EXPECT_EQ(back.Header.GetString("ORIG_CMP"), c.IsFloat ? "GZIP_2" : "RICE_1");
      EXPECT_EQ(back.Header.GetInt("BITPIX"), c.Bitpix);
      // Saving again drops ORIG_CMP.
      ASSERT_TRUE(WriteFits(back, p, false));
      EXPECT_FALSE(FileHeader(p).HasKey("ORIG_CMP"));
    }
  }
}

// Four 64 × 64 cases and the method each must get. Integer noise gets RICE_1, and a mono integer
// checkerboard of 0 and 3000 added to the noise gets GZIP_2. The same checkerboard in colour gets
// RICE_1, and float data get GZIP_2. Every case must read back equal.
TEST(ImaFilesCompress, MethodChoice) {
  TTempDir dir;
  struct TCase {
    const char* Name;
    bool Colour, IsFloat, Checkerboard;
    const char* Method;
  } const cases[] = {
      {"integer noise", false, false, false, "RICE_1"},
      {"integer checkerboard", false, false, true, "GZIP_2"},
      {"colour checkerboard", true, false, true, "RICE_1"},
      {"float", false, true, false, "GZIP_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    image.SetSize(64, 64, c.Colour);
    image.IsFloat = c.IsFloat;
    std::mt19937 gen(5);
    // A mono image has no red or blue plane, hence the null check. The planes of a colour image
    // draw successive values from one generator.
    for (TBWImage* plane : {image.MainPlane.get(), image.RedPlane.get(), image.BluePlane.get()}) {
      if (!plane) continue;
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
          plane->Data[y * 64 + x] =
              float(gen() % 50) + (c.Checkerboard && (x + y) % 2 ? 3000.0f : 0.0f);
    }
    const fs::path p = dir / "m.fits";
    ASSERT_TRUE(WriteFits(image, p, true));
    TAImage back;
    ReadFits(back, p, 0, false);
    ASSERT_EQ(back.Status, kOk);
    EXPECT_EQ(back.Header.GetString("ORIG_CMP"), c.Method);
    EXPECT_TRUE(back.MainPlane->Equals(*image.MainPlane));
    if (c.Colour) {
      EXPECT_TRUE(back.RedPlane->Equals(*image.RedPlane));
      EXPECT_TRUE(back.BluePlane->Equals(*image.BluePlane));
    }
  }
}

TEST(ImaFilesCompress, WithoutDeflatePluginSameKindOfFile) {
  TTempDir dir;
  // With the plugin pretended missing, the float image must still be written as a compressed file
  // that reads back equal. The flag is cleared before the ASSERT, so a failure cannot leave it
  // set.
  PretendDeflatePluginMissing(true);
  TAImage image;
  image.SetSize(40, 30, false);
  image.IsFloat = 1;
  for (int32_t i = 0; i < image.MainPlane->Count; ++i) image.MainPlane->Data[i] = 0.25f * float(i);
  const fs::path p = dir / "z.fits";
  const bool ok = WriteFits(image, p, true);
  PretendDeflatePluginMissing(false);
  ASSERT_TRUE(ok);
  TAImage back;
  ReadFits(back, p, 0, false);
  ASSERT_EQ(back.Status, kOk);
  EXPECT_TRUE(back.MainPlane->Equals(*image.MainPlane));
}

// Compressed images behind a table and behind another compressed image: the reader moves to
// the unit the header reader chose.
TEST(ImaFilesCompress, ImageExtensionsBehindOtherUnits) {
  TTempDir dir;
  // Each call writes a 5 × 4 compressed image holding base, base + 1, … base + 19, and returns the
  // file's bytes.
  auto compressedFile = [&](float base, const std::string& name) {
    TAImage image;
    image.SetSize(5, 4, false);
    for (int32_t i = 0; i < 20; ++i) image.MainPlane->Data[i] = base + float(i);
    const fs::path p = dir / name;
    EXPECT_TRUE(WriteFits(image, p, true));
    return FileBytes(p);
  };
  const std::string a = compressedFile(100, "a.fits");
  const std::string b = compressedFile(500, "b.fits");
  // A plain binary table of two 4-byte rows, placed between the two compressed units.
  const std::string table =
      TFitsBuilder()
          .Header({StrCard("XTENSION", "BINTABLE"), IntCard("BITPIX", 8), IntCard("NAXIS", 2),
                   IntCard("NAXIS1", 4), IntCard("NAXIS2", 2), IntCard("PCOUNT", 0),
                   IntCard("GCOUNT", 1), IntCard("TFIELDS", 1), StrCard("TFORM1", "1J")})
          .Data(std::vector<int32_t>{1, 2})
          .Pad()
          .Bytes;
  const fs::path p = dir / "mef.fits";
  // The second file's first 2880 bytes, its primary header, are left out, so its compressed table
  // follows the plain one as an extension. The result is a's primary, a's compressed image, the
  // plain table, then b's compressed image.
  std::ofstream(p, std::ios::binary) << a << table << b.substr(2880);
  // Index 1 reads 100..119 from a. Index 2 skips the plain table and reads 500..519 from b.
  for (int hdu : {1, 2}) {
    SCOPED_TRACE(hdu);
    TAImage image;
    ReadFits(image, p, hdu, false);
    ASSERT_EQ(image.Status, kOk);
    EXPECT_EQ(image.MainPlane->Data[0], hdu == 1 ? 100.0f : 500.0f);
    EXPECT_EQ(image.MainPlane->Data[19], hdu == 1 ? 119.0f : 519.0f);
  }
}

// 300 × 200 samples below 60000 fit unsigned 16-bit. The file is first cut in half, then
// separately overwritten with 0xA5 on every third byte from the middle up to 3000 bytes before the
// end.
TEST(ImaFilesCompress, DamagedCompressedFileFails) {
  TTempDir dir;
  TAImage image;
  image.SetSize(300, 200, false);
  std::mt19937 gen(9);
  for (int32_t i = 0; i < image.MainPlane->Count; ++i) image.MainPlane->Data[i] = float(gen() % 60000);
  const fs::path p = dir / "d.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  const std::string f = FileBytes(p);
  // Cut inside the heap.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(f.data(), std::streamsize(f.size() / 2));
  TAImage back;
  ReadFits(back, p, 0, false);
  EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
  // Garbage tiles.
  std::string g = f;
  for (std::size_t i = g.size() / 2; i < g.size() - 3000; i += 3) g[i] = char(0xA5);
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(g.data(), std::streamsize(g.size()));
  TAImage garbage;
  ReadFits(garbage, p, 0, false);
  // The decoder may or may not notice; either way a status, no crash.
  EXPECT_TRUE(garbage.Status == kOk || garbage.Status == (kLoadFailed | kLoadIncompatible))
      << garbage.Status;
}

// A GZIP_2 file of ours (64 × 6, 16-bit, one tile per row: a noisy first row, smooth rows
// after it, so the first tile is the longest) opened as bytes to damage.
struct TPackedFile {
  // The file's bytes, edited in place by each damage case before they are saved.
  std::string Bytes;
  // Table is the byte offset of the descriptor table, Heap the offset of the heap that follows it,
  // and Rows the number of descriptors.
  std::size_t Table = 0, Heap = 0, Rows = 0;

  static constexpr int32_t kWidth = 64, kHeight = 6;
  // The fixed seed lets the test rebuild the same image to compare with. The first row holds noise
  // below 30000 and later rows a short repeating pattern, so tile 0 compresses worst.
  static void MakeImage(TAImage& image) {
    image.SetSize(kWidth, kHeight, false);
    std::mt19937 gen(17);
    for (int32_t i = 0; i < image.MainPlane->Count; ++i)
      image.MainPlane->Data[i] = i < kWidth ? float(gen() % 30000) : float(100 + i % 7);
  }
  explicit TPackedFile(const fs::path& p) {
    TAImage image;
    MakeImage(image);
    // The tiles are gzip-compressed rows of 64 16-bit samples, 128 bytes each when inflated.
    EXPECT_TRUE(WriteFits(image, p, true, TTileMethod::Gzip));
    Bytes = FileBytes(p);
    std::size_t end = 2880;
    while (Bytes.compare(end, 4, "END ") != 0) end += 80;
    Table = (end / 2880 + 1) * 2880;
    Rows = kHeight;
    // The heap follows the descriptors directly: six 8-byte descriptors make it start 48 bytes
    // after Table.
    Heap = Table + 8 * Rows;
  }
  uint32_t Get(std::size_t at) const {
    return uint32_t(uint8_t(Bytes[at])) << 24 | uint32_t(uint8_t(Bytes[at + 1])) << 16 |
           uint32_t(uint8_t(Bytes[at + 2])) << 8 | uint32_t(uint8_t(Bytes[at + 3]));
  }
  // Writes v big-endian, highest byte first.
  void Put(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[at + std::size_t(i)] = char(v >> (24 - 8 * i));
  }
  // Size and Offset read the two 32-bit fields of a row's descriptor.
  uint32_t Size(std::size_t row) const { return Get(Table + 8 * row); }
  uint32_t Offset(std::size_t row) const { return Get(Table + 8 * row + 4); }
  void SetTile(std::size_t row, uint32_t size, uint32_t offset) {
    Put(Table + 8 * row, size);
    Put(Table + 8 * row + 4, offset);
  }
  // Valid only while the tiles lie back to back in row order, as this writer places them, so that
  // the last tile's end is the heap's end.
  uint32_t HeapSize() const { return Offset(Rows - 1) + Size(Rows - 1); }
  // Finds the card after the primary header and rewrites its value field, columns 11 to 30,
  // right-justified. The card must already exist.
  void SetCard(const std::string& key, int64_t value) {
    const std::size_t at = Bytes.find(key, 2880);
    ASSERT_NE(at, std::string::npos);
    char text[21];
    std::snprintf(text, sizeof text, "%20lld", static_cast<long long>(value));
    Bytes.replace(at + 10, 20, text);
  }
  void Save(const fs::path& p) const {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(Bytes.data(), std::streamsize(Bytes.size()));
  }
};

// deflateInit2 with window bits 15 + 16 writes gzip framing at level 9. compressBound covers zlib
// framing, so the 64 extra bytes leave room for gzip's larger header and trailer.
std::string GzipOf(const std::string& data) {
  std::string out(compressBound(uLong(data.size())) + 64, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Damaged descriptor tables and heaps of a GZIP_2 file: each is refused before the planes are
// allocated and before CFITSIO decodes a tile (its inflater grows its buffer without end for
// a stream that runs out), within a second.
TEST(ImaFilesCompress, HostileTileTablesRefused) {
  TTempDir dir;
  const fs::path p = dir / "g.fits";
  const TPackedFile good(p);
  // Tile 0 must be longer than tile 1. Then copying tile 1's length of tile 0 into tile 1 copies a
  // stream that is cut before its end.
  ASSERT_GT(good.Size(0), good.Size(1) + 8);
  struct TCase {
    const char* Name;
    std::function<void(TPackedFile&)> Damage;
  };
  // The offset and size of 0x7fffffff each add up past the signed 32-bit range. 0x80000010 has its
  // top bit set and reads as negative when taken as a signed size. Size 0 leaves a tile with no
  // bytes, and the overlapping case starts tile 2 five bytes into tile 1.
  const TCase cases[] = {
      {"tile beyond the heap", [](TPackedFile& f) { f.SetTile(5, f.Size(5), f.HeapSize() - 3); }},
      {"size beyond the heap", [](TPackedFile& f) { f.SetTile(0, f.HeapSize() + 1, 0); }},
      {"offset and size wrapping", [](TPackedFile& f) { f.SetTile(2, 0x7fffffffu, 0x7fffffffu); }},
      {"negative size", [](TPackedFile& f) { f.SetTile(2, 0x80000010u, f.Offset(2)); }},
      {"size 0", [](TPackedFile& f) { f.SetTile(3, 0, f.Offset(3)); }},
      {"overlapping tiles", [](TPackedFile& f) { f.SetTile(2, f.Size(2), f.Offset(1) + 5); }},
      {"heap bytes duplicated over a shorter tile",  // its stream now runs out before its end
       [](TPackedFile& f) {
         const std::string head = f.Bytes.substr(f.Heap + f.Offset(0), f.Size(1));
         f.Bytes.replace(f.Heap + f.Offset(1), head.size(), head);
       }},
      {"tile inflating past its size",
       [](TPackedFile& f) {
         // 168 bytes inflate past the 128 bytes a 64-pixel 16-bit row holds. The ASSERT makes sure
         // the stream fits in tile 2's place.
         const std::string big = GzipOf(std::string(2 * TPackedFile::kWidth + 40, '\x07'));
         ASSERT_LE(big.size(), f.Size(2));
         f.Bytes.replace(f.Heap + f.Offset(2), big.size(), big);
         f.SetTile(2, uint32_t(big.size()), f.Offset(2));
       }},
      {"tile inflating short of its size",
       [](TPackedFile& f) {
         // 126 bytes inflate to two bytes short of the row's 128.
         const std::string small = GzipOf(std::string(2 * TPackedFile::kWidth - 2, '\x07'));
         f.Bytes.replace(f.Heap + f.Offset(2), small.size(), small);
         f.SetTile(2, uint32_t(small.size()), f.Offset(2));
       }},
      {"bad checksum in a tile",
       [](TPackedFile& f) { f.Bytes[f.Heap + f.Offset(4) + f.Size(4) - 6] ^= 0x55; }},
      {"heap shorter than its tiles", [](TPackedFile& f) { f.SetCard("PCOUNT  =", f.HeapSize() - 8); }},
      {"heap cut by the end of the file",
       [](TPackedFile& f) { f.Bytes.resize(f.Heap + f.HeapSize() / 2); }},
      {"heap start beyond the data",
       [](TPackedFile& f) {
         // A THEAP card in place of END, END in the blank card after it.
         const std::size_t end = f.Bytes.find("END     ", 2880);
         std::string card = IntCard("THEAP", 100000);
         card.resize(80, ' ');
         f.Bytes.replace(end, 80, card);
         ASSERT_EQ(f.Bytes.substr(end + 80, 80), std::string(80, ' '));
         f.Bytes.replace(end + 80, 3, "END");
       }},
  };
  // The bad-checksum case flips the byte 6 before the end of tile 4, which lies inside the CRC-32
  // that opens gzip's 8-byte trailer.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // TPackedFile is copied, so each case damages its own copy of the good bytes.
    TPackedFile f = good;
    c.Damage(f);
    f.Save(p);
    const auto start = std::chrono::steady_clock::now();
    TAImage back;
    ReadFits(back, p, 0, false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Every damage is refused with the incompatible status. The width and timing checks show the
    // refusal came before the planes were set up and without a long decode.
    EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
    EXPECT_EQ(back.Width(), 16);  // refused before the planes were allocated
    EXPECT_LT(seconds, 1.0);
  }
  // Descriptors may share heap bytes: two rows pointing to the same tile read the same.
  TPackedFile shared = good;
  // Row 2's descriptor now points at row 1's tile, so row 2 must read row 1's pixels while row 0
  // stays as written.
  shared.SetTile(2, shared.Size(1), shared.Offset(1));
  shared.Save(p);
  TAImage back;
  ReadFits(back, p, 0, false);
  ASSERT_EQ(back.Status, kOk);
  TAImage image;
  TPackedFile::MakeImage(image);
  for (int32_t x = 0; x < TPackedFile::kWidth; ++x) {
    EXPECT_EQ(back.MainPlane->RowPointer(0, 2)[x], image.MainPlane->RowPointer(0, 1)[x]);
    EXPECT_EQ(back.MainPlane->RowPointer(0, 0)[x], image.MainPlane->RowPointer(0, 0)[x]);
  }
}

// An HCOMPRESS_1 tile announces its own sides; CFITSIO's decoder clears an array of those
// sides in a buffer made for the tile's, so a tile announcing more rows wrote megabytes past
// it. Refused unless the sides are the tile's.
TEST(ImaFilesCompress, HcompressTileOfOtherSidesRefused) {
  TTempDir dir;
  const fs::path p = dir / "h.fits";
  // Only 12 rows, the tile's ZTILE2, passes the check. 1000 and 11 rows are refused, and so is 20,
  // which equals the column count.
  for (int32_t rows : {1000, 11, 20, 12}) {
    SCOPED_TRACE(rows);
    // The tile starts with two fixed bytes, then three big-endian 32-bit words: the announced
    // rows, 20 columns and 0. Forty zero bytes follow.
    std::string tile = "\xDD\x99" + BE<int32_t>({rows, 20, 0});
    tile += std::string(40, '\0');
    TFitsBuilder b;
    b.Image(8, {}, {"EXTEND  =                    T"});
    // One table row whose 1PB descriptor covers the whole heap. The image is 20 × 12 at 16 bits in
    // a single tile, with the HCOMPRESS parameters SCALE and SMOOTH both 0.
    b.Header({StrCard("XTENSION", "BINTABLE"), IntCard("BITPIX", 8), IntCard("NAXIS", 2),
              IntCard("NAXIS1", 8), IntCard("NAXIS2", 1), IntCard("PCOUNT", int64_t(tile.size())),
              IntCard("GCOUNT", 1), IntCard("TFIELDS", 1), StrCard("TTYPE1", "COMPRESSED_DATA"),
              StrCard("TFORM1", "1PB(" + std::to_string(tile.size()) + ")"),
              "ZIMAGE  =                    T", StrCard("ZCMPTYPE", "HCOMPRESS_1"),
              IntCard("ZBITPIX", 16), IntCard("ZNAXIS", 2), IntCard("ZNAXIS1", 20),
              IntCard("ZNAXIS2", 12), IntCard("ZTILE1", 20), IntCard("ZTILE2", 12),
              StrCard("ZNAME1", "SCALE"), IntCard("ZVAL1", 0), StrCard("ZNAME2", "SMOOTH"),
              IntCard("ZVAL2", 0)});
    // The descriptor holds the tile's size and heap offset 0, and the tile itself follows as the
    // heap.
    b.Data(std::vector<int32_t>{int32_t(tile.size()), 0}).Raw(tile).Pad().Save(p);
    TAImage back;
    ReadFits(back, p, 0, false);
    if (rows == 12) {
      // The tile's own sides pass the check; the decoder then judges the rest (no crash).
      EXPECT_EQ(back.Width(), 20);
      continue;
    }
    EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
    EXPECT_EQ(back.Width(), 16);  // refused before the planes were allocated
  }
}

// A few kilobytes of tiles cannot hold 30000 × 30000 pixels: refused before the planes are
// allocated.
TEST(ImaFilesCompress, OversizedClaimRefusedBeforeAllocation) {
  TTempDir dir;
  TAImage image;
  image.SetSize(5, 4, false);
  image.MainPlane->Fill(1);
  const fs::path p = dir / "claim.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  std::string f = FileBytes(p);
  // Columns 11 to 30 of ZNAXIS1 and ZNAXIS2 become 30000 each, while the heap still holds only the
  // tiles of a 5 × 4 image.
  for (const char* key : {"ZNAXIS1 =", "ZNAXIS2 ="}) {
    const std::size_t at = f.find(key);
    ASSERT_NE(at, std::string::npos);
    f.replace(at + 10, 20, "               30000");
  }
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(f.data(), std::streamsize(f.size()));
  TAImage back;
  ReadFits(back, p, 0, false);
  EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
  EXPECT_EQ(back.Width(), 16);
}

// A Rice tile whose bits run out inside a block would send CFITSIO's decoder past the tile
// (it looks for the next one bit without a bound): such a file is refused beforehand.
TEST(ImaFilesCompress, RiceTileRunningOutOfBitsRefused) {
  TTempDir dir;
  TAImage image;
  image.SetSize(64, 2, false);
  std::mt19937 gen(4);
  for (int32_t i = 0; i < image.MainPlane->Count; ++i) image.MainPlane->Data[i] = float(gen() % 1000);
  const fs::path p = dir / "r.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  std::string f = FileBytes(p);
  std::size_t end = 2880;
  while (f.compare(end, 4, "END ") != 0) end += 80;
  const std::size_t table = (end / 2880 + 1) * 2880;
  auto be32 = [&](std::size_t at) {
    return std::size_t(uint8_t(f[at])) << 24 | std::size_t(uint8_t(f[at + 1])) << 16 |
           std::size_t(uint8_t(f[at + 2])) << 8 | std::size_t(uint8_t(f[at + 3]));
  };
  // The second descriptor, 8 bytes into the table, gives the second row's tile size and offset.
  const std::size_t size = be32(table + 8), offset = be32(table + 12);  // second tile
  ASSERT_GT(size, 6u);
  // The heap starts after the table's two 8-byte descriptors. The first 4 bytes of the tile are
  // its first value, so the block code goes in byte 4.
  const std::size_t tile = table + 2 * 8 + offset;
  f[tile + 4] = char(0x08);  // block code 1 (fs 0): a coded block follows...
  // Every byte after that one, up to the tile's end, becomes zero bits.
  std::fill(f.begin() + std::ptrdiff_t(tile + 5), f.begin() + std::ptrdiff_t(tile + size), '\0');
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(f.data(), std::streamsize(f.size()));
  TAImage back;
  ReadFits(back, p, 0, false);  // ...but no one bit ends its first pixel
  EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
  EXPECT_EQ(back.Width(), 16);  // refused by the check, before the decoder ran
}

// Readers take a card that begins like THEAP, or a column keyword, for the table's own: such
// image cards stay out of the table header (the in-memory header keeps them).
TEST(ImaFilesCompress, ImageCardsLikeTableKeywordsLeftOut) {
  TTempDir dir;
  TAImage image;
  image.SetSize(6, 3, false);
  image.IsFloat = 1;
  for (int32_t i = 0; i < 18; ++i) image.MainPlane->Data[i] = 0.5f * float(i);
  // THEAPX begins like THEAP. As table cards, TSCAL1 and TZERO1 would scale column 1, and TFORM7
  // describes a column the table lacks.
  for (const char* card : {"THEAPX  =                    5", "TSCAL1  =                  2.0",
                           "TZERO1  =                100.0", "TFORM7  = '1J'"})
    image.Header.AddBeforeEnd(card);
  const fs::path p = dir / "t.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  // The write leaves these cards in the in-memory header. The file still reads back equal, with
  // values 0 to 8.5 in steps of 0.5.
  EXPECT_TRUE(image.Header.HasKey("THEAPX"));
  TAImage back;
  ReadFits(back, p, 0, false);
  ASSERT_EQ(back.Status, kOk);
  EXPECT_TRUE(back.MainPlane->Equals(*image.MainPlane));
}

// CFITSIO divides by every ZTILEn of a compressed unit it passes: ZTILE2 = 0 must be refused
// before CFITSIO sees the file (it would end the process with a division by zero).
TEST(ImaFilesCompress, ZeroTileSizeRefused) {
  TTempDir dir;
  TAImage image;
  // A 5 × 4 colour image, written compressed with ZTILE2 and ZTILE3 both 1.
  image.SetSize(5, 4, true);
  image.MainPlane->Fill(1);
  image.RedPlane->Fill(2);
  image.BluePlane->Fill(3);
  const fs::path p = dir / "z.fits";
  ASSERT_TRUE(WriteFits(image, p, true));
  std::string f = FileBytes(p);
  for (const char* card : {"ZTILE2  =                    1", "ZTILE3  =                    1"}) {
    SCOPED_TRACE(card);
    std::string g = f;
    const std::size_t at = g.find(card);
    ASSERT_NE(at, std::string::npos);
    // Column 30 holds the value's last digit, so 1 becomes 0.
    g[at + 29] = '0';
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(g.data(), std::streamsize(g.size()));
    TAImage back;
    ReadFits(back, p, 0, false);
    EXPECT_EQ(back.Status, kLoadFailed | kLoadIncompatible);
  }
}

TEST(ImaFilesCompress, PluginMissingIsTriedOnce) {
  TTempDir dir;
  TAImage image;
  image.SetSize(4, 4, false);
  image.MainPlane->Fill(3);
  const fs::path p = dir / "p.fits";
  ASSERT_TRUE(WriteFits(image, p, true));

  // With the plugin pretended missing, both reads report kLoadPluginMissing.
  PretendCompressionPluginMissing(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TAImage back;
    ReadFits(back, p, 0, false);
    EXPECT_EQ(back.Status, kLoadPluginMissing);
  }
  EXPECT_EQ(CompressionPluginLoadAttempts(), 1);  // the failed load is not retried
  EXPECT_FALSE(CompressionPluginLoaded());
  PretendCompressionPluginMissing(false);
  // Once the pretence is lifted, the same file reads, and the attempt count is still 1.
  TAImage back;
  ReadFits(back, p, 0, false);
  EXPECT_EQ(back.Status, kOk);
  EXPECT_EQ(CompressionPluginLoadAttempts(), 1);
}

}  // namespace
}  // namespace orlu
