/*
 * Tests the camera RAW path: how DSLR options become decoder flags, extension matching, the
 * EXIF/TIFF and CIFF metadata readers, and loading through LibRaw or an injected decoder table.
 * Test files are built in memory. TTiffWriter lays out a header, IFD0, an optional EXIF directory
 * and pixel bytes, and patches pointer tags once their offsets are known. CiffHeap and CiffFile
 * build nested CIFF heaps. The fake decoder kFakeApi records flags, opens and releases in the
 * global gFake, which the CameraRaw fixture resets before each test; TearDown restores the decoder
 * library and clears PretendLibRawMissing so neither setting carries into the next test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "formats/uLibraw.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

using namespace orlu;
using orlu::testing_formats::TTempDir;

namespace {

// ============================================================================ TIFF builder

// One directory entry. Values are numbers (BYTE/SHORT/LONG, or numerator/denominator pairs
// for RATIONAL) or a text (ASCII, NUL appended). RawField writes count and the 4-byte value
// field exactly as given, for entries that point where they should not.
struct TTag {
  // Tag number as written into the entry; the reader's behaviour per tag is what the tests below
  // check.
  uint16_t Tag = 0;
  // Field type code; TypeSize gives 1 byte for codes 1, 2 and 7, 2 bytes for 3, 8 bytes for 5 and
  // 4 bytes for anything else.
  uint16_t Type = 0;
  // For RATIONAL entries these are numerator and denominator pairs, so Count halves the size.
  std::vector<uint32_t> Values;
  std::string Text;
  std::optional<std::pair<uint32_t, uint32_t>> RawField;  // count, value field
  bool ExifPointer = false;  // value is patched to the offset of the EXIF directory
  bool StripPointer = false;  // value is patched to the offset of the pixel data
};

// The type codes 3, 4, 1, 2 and 5 choose how Payload packs each value: 2, 4 or 1 bytes, text with
// a NUL, or two 4-byte words.
TTag Short(uint16_t tag, std::vector<uint32_t> v) { return {tag, 3, std::move(v), {}, {}}; }
TTag Long(uint16_t tag, std::vector<uint32_t> v) { return {tag, 4, std::move(v), {}, {}}; }
TTag Bytes(uint16_t tag, std::vector<uint32_t> v) { return {tag, 1, std::move(v), {}, {}}; }
TTag Ascii(uint16_t tag, std::string s) { return {tag, 2, {}, std::move(s), {}}; }
TTag Rational(uint16_t tag, uint32_t num, uint32_t den) { return {tag, 5, {num, den}, {}, {}}; }
// Values and Text stay empty, so DirSize counts no out-of-line data and Dir writes the count and
// value field verbatim, even when they point outside the file.
TTag Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  TTag t{tag, type, {}, {}, {}};
  t.RawField = std::make_pair(count, field);
  return t;
}

// Serialises TIFF structures in either byte order; every multi-byte number goes through Put, so
// the one flag switches the whole file between the II and MM layouts.
class TTiffWriter {
 public:
  explicit TTiffWriter(bool big) : Big_(big) {}

  // Appends the low n bytes of v, most significant first when Big_ is set: v=0x0102 with n=2 gives
  // 01 02 big-endian and 02 01 little-endian. Bytes above n are dropped.
  void Put(std::string& out, uint64_t v, int n) const {
    for (int k = 0; k < n; ++k) out += char((v >> (8 * (Big_ ? n - 1 - k : k))) & 0xFF);
  }

  static int TypeSize(uint16_t type) {
    switch (type) {
      case 1: case 2: case 7: return 1;
      case 3: return 2;
      case 5: return 8;
      default: return 4;
    }
  }
  // The raw count wins when given. Text counts its NUL, so "Orlu" gives 5. Rationals count pairs,
  // so {num, den} gives 1.
  static uint32_t Count(const TTag& t) {
    if (t.RawField) return t.RawField->first;
    if (t.Type == 2) return uint32_t(t.Text.size() + 1);
    if (t.Type == 5) return uint32_t(t.Values.size() / 2);
    return uint32_t(t.Values.size());
  }
  // Rationals are packed as two 4-byte words per pair, not through TypeSize, since Values already
  // holds numerator and denominator separately.
  std::string Payload(const TTag& t) const {
    std::string p;
    if (t.Type == 2) {
      p = t.Text;
      p += '\0';
    } else {
      const int n = t.Type == 5 ? 4 : TypeSize(t.Type);
      for (uint32_t v : t.Values) Put(p, v, n);
    }
    return p;
  }
  // Bytes of a directory with its out-of-line data.
  size_t DirSize(const std::vector<TTag>& tags) const {
    // 2 bytes of entry count, 12 per entry and 4 for the next-directory link, plus each payload
    // over 4 bytes rounded up to even. For one Ascii "Orlu" entry this is 18 + 6 = 24. It must
    // match what Dir emits, or the EXIF and strip offsets computed from it would be wrong.
    size_t n = 2 + 12 * tags.size() + 4;
    for (const TTag& t : tags) {
      const size_t p = t.RawField ? 0 : Payload(t).size();
      if (p > 4) n += (p + 1) / 2 * 2;
    }
    return n;
  }
  // A directory placed at offset at, patched pointers resolved.
  std::string Dir(std::vector<TTag> tags, size_t at, uint32_t exifAt, uint32_t stripAt) const {
    std::string d, data;
    // Out-of-line data follows the entry table, so the first data offset is known before any entry
    // is written.
    size_t dataAt = at + 2 + 12 * tags.size() + 4;
    Put(d, tags.size(), 2);
    for (TTag& t : tags) {
      // Pointer tags get their value only here, so the same tag list works wherever the
      // directories end up.
      if (t.ExifPointer) t.Values = {exifAt};
      if (t.StripPointer) t.Values = {stripAt};
      Put(d, t.Tag, 2);
      Put(d, t.Type, 2);
      Put(d, Count(t), 4);
      if (t.RawField) {
        Put(d, t.RawField->second, 4);
        continue;
      }
      std::string p = Payload(t);
      // Payloads of up to 4 bytes sit in the value field itself, padded with zeros; larger ones go
      // after the table, and the field holds their absolute file offset.
      if (p.size() <= 4) {
        p.resize(4, '\0');
        d += p;
      } else {
        Put(d, dataAt + data.size(), 4);
        data += p;
        // Keeps each out-of-line value word-aligned; DirSize counts the same padding.
        if (data.size() % 2) data += '\0';
      }
    }
    // A next-directory offset of 0 ends the chain after this directory.
    Put(d, 0, 4);
    return d + data;
  }
  // Header, IFD0, the EXIF directory (when given) and the pixel bytes.
  std::string File(const std::vector<TTag>& ifd0, const std::vector<TTag>& exif,
                   const std::string& pixels) const {
    // Byte-order mark and the magic number in the chosen order; the following offset always puts
    // IFD0 at byte 8.
    std::string f = Big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    Put(f, 8, 4);
    // Offsets come from sizes before any directory is written, so IFD0's pointer tags can refer to
    // the EXIF directory and to the pixels that follow it.
    const size_t exifAt = 8 + DirSize(ifd0);
    const size_t stripAt = exifAt + (exif.empty() ? 0 : DirSize(exif));
    f += Dir(ifd0, 8, uint32_t(exifAt), uint32_t(stripAt));
    // The EXIF directory receives its own offset as exifAt, so an ExifPointer inside it would
    // point back at itself.
    if (!exif.empty()) f += Dir(exif, exifAt, uint32_t(exifAt), uint32_t(stripAt));
    return f + pixels;
  }

 private:
  bool Big_;
};

// Dir fills this entry with the EXIF directory's offset. With no EXIF list, that offset equals the
// strip offset just after IFD0.
TTag ExifPointer() {
  TTag t = Long(34665, {0});
  t.ExifPointer = true;
  return t;
}

// ============================================================================ DNG fixture

constexpr int32_t kDngW = 128;
// Both sizes are even, so the 2x2 pattern tiles exactly and binning gives 64 x 60.
constexpr int32_t kDngH = 120;

// Mosaic sample at (x, y), y counted from the top of the picture: distinct along both axes.
uint16_t MosaicValue(int32_t x, int32_t y) { return uint16_t(100 + x + 300 * y); }

// Per-test variations of the generated DNG. By default it carries both an IFD0 date and an EXIF
// original date; the loaded header keeps the EXIF one as DATE-OBS.
struct TDngFixture {
  std::string Model = "Orlu Test Camera";
  std::string DateTime = "2021:03:04 05:06:07";
  std::string DateOriginal = "2022:10:11 12:13:14";
  // Exposure as a rational; 30/1 is reported as EXPOSURE 30.000.
  uint32_t ExpNum = 30, ExpDen = 1;
  // RGGB colour values; 0 uses MosaicValue.
  uint16_t R = 0, G = 0, B = 0;
};

// Samples are 16-bit little-endian with row 0 first, matching the little-endian writer used below.
std::string MakeDng(const TDngFixture& s) {
  std::string px;
  for (int32_t y = 0; y < kDngH; ++y) {
    for (int32_t x = 0; x < kDngW; ++x) {
      uint16_t v = MosaicValue(x, y);
      // With R set, even rows alternate R,G and odd rows G,B, an RGGB layout. G and B take effect
      // only when R is nonzero.
      if (s.R) v = (y % 2 == 0) ? (x % 2 == 0 ? s.R : s.G) : (x % 2 == 0 ? s.G : s.B);
      px += char(v & 0xFF);
      px += char(v >> 8);
    }
  }
  // Placeholder value: StripPointer makes Dir write the pixel offset, which is the end of the
  // directories because the pixels come last.
  TTag strip = Long(273, {0});
  strip.StripPointer = true;
  // Entries are in ascending tag order: one strip holds the whole picture, its row count equal to
  // the height and its byte count px.size().
  std::vector<TTag> ifd0 = {
      Long(254, {0}),
      Long(256, {kDngW}),
      Long(257, {kDngH}),
      Short(258, {16}),
      Short(259, {1}),
      Short(262, {32803}),
      Ascii(271, "Orlu"),
      Ascii(272, s.Model),
      strip,
      Short(274, {1}),
      Short(277, {1}),
      Long(278, {kDngH}),
      Long(279, {uint32_t(px.size())}),
      Short(284, {1}),
      Ascii(306, s.DateTime),
      Short(33421, {2, 2}),
      Bytes(33422, {0, 1, 1, 2}),
      ExifPointer(),
      Bytes(50706, {1, 4, 0, 0}),
  };
  // The EXIF directory carries the exposure and the original date; IFD0 reaches it through
  // ExifPointer.
  std::vector<TTag> exif = {Rational(33434, s.ExpNum, s.ExpDen), Ascii(36867, s.DateOriginal)};
  return TTiffWriter(false).File(ifd0, exif, px);
}

// A linear DNG: three 16-bit samples a pixel (red, green, blue), no mosaic.
uint16_t LinearValue(int32_t x, int32_t y, int32_t c) { return uint16_t(50 + 7 * x + 311 * y + 20000 * c); }

// Samples are interleaved red, green, blue per pixel, so each row takes 128*3*2 = 768 bytes and
// the strip 92160 bytes. There is no EXIF directory, so the pixels follow IFD0 directly.
std::string MakeLinearDng() {
  std::string px;
  for (int32_t y = 0; y < kDngH; ++y)
    for (int32_t x = 0; x < kDngW; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const uint16_t v = LinearValue(x, y, c);
        px += char(v & 0xFF);
        px += char(v >> 8);
      }
  TTag strip = Long(273, {0});
  strip.StripPointer = true;
  std::vector<TTag> ifd0 = {
      Long(254, {0}),           Long(256, {kDngW}),  Long(257, {kDngH}),
      Short(258, {16, 16, 16}), Short(259, {1}),     Short(262, {34892}),
      Ascii(271, "Orlu"),       Ascii(272, "Linear"), strip,
      Short(274, {1}),          Short(277, {3}),     Long(278, {kDngH}),
      Long(279, {uint32_t(px.size())}), Short(284, {1}), Bytes(50706, {1, 4, 0, 0}),
  };
  return TTiffWriter(false).File(ifd0, {}, px);
}

// ============================================================================ a fake decoder

struct TFakeDecoder {
  // Stays -1 until the open entry records the flags it was given.
  int32_t Flags = -1;
  // Opens and Releases count calls, so tests can tell whether the fake was used and whether its
  // data were released.
  int32_t Opens = 0;
  int32_t Releases = 0;
  // When false, the open entry returns 0, a failed open.
  bool Accept = true;
  // Size reported by the extent entry; tests set it out of range to exercise the size limits.
  int32_t W = 4, H = 3;
  double Stamp = 0;
};
// Global because the table holds captureless lambdas, which cannot carry their own state.
TFakeDecoder gFake;

// Same signatures as kp_openw, kp_stamp, kp_extent and kp_fetch, in that order.
const TRawDecoderApi kFakeApi{
    [](const char*, int32_t flags, const wchar_t*) -> int32_t {
      gFake.Flags = flags;
      ++gFake.Opens;
      return gFake.Accept ? 1 : 0;
    },
    [](double* t) -> int32_t {
      *t = gFake.Stamp;
      return 1;
    },
    [](int32_t* w, int32_t* h) -> int32_t {
      *w = gFake.W;
      *h = gFake.H;
      return 1;
    },
    [](float* r, float* g, float* b) -> int32_t {
      // A null red plane is the release request: it is counted and returns 0.
      // DecoderSizesOutsideTheLimitsFail expects exactly one such request per load.
      if (!r) {
        ++gFake.Releases;
        return 0;
      }
      // Pixel index i holds 1000+i in red, 2000+i in green and 3000+i in blue. With W=4, the value
      // 9 checked at (1,2) is 2*4+1.
      for (int32_t i = 0; i < gFake.W * gFake.H; ++i) {
        r[i] = float(1000 + i);
        // Green and blue are optional, so a fetch may pass only the red plane.
        if (g) g[i] = float(2000 + i);
        if (b) b[i] = float(3000 + i);
      }
      return 1;
    },
};

class CameraRaw : public ::testing::Test {
 protected:
  // gFake is shared by all tests, so every test starts from the default fake.
  void SetUp() override { gFake = TFakeDecoder{}; }
  // gtest runs TearDown even after a failed assertion, so the restores always happen.
  void TearDown() override {
    RestoreRawDecoderLibrary();
    PretendLibRawMissing(false);
  }
  // Goes through the built-in loader list as any opened file would, and returns only the status;
  // the pixels and header land in image.
  uint32_t Load(const std::string& path, TAImage& image) {
    LoadImage(BuiltinLoaders(), path, 0, image, Opt);
    return image.Status;
  }
  TTempDir Dir;
  TQVOptions Opt;
};

// The loaded mosaic shows the picture's top row at the top of the screen: image row r is
// picture row H-1-r.
void ExpectMosaic(const TAImage& image) {
  // ASSERT stops at a size mismatch before the pixel loop can index outside the image; it returns
  // only from this helper.
  ASSERT_EQ(image.Width(), kDngW);
  ASSERT_EQ(image.Height(), kDngH);
  ASSERT_FALSE(image.IsColour());
  for (int32_t r = 0; r < kDngH; ++r)
    for (int32_t c = 0; c < kDngW; ++c)
      ASSERT_EQ(image.Value(c, r), float(MosaicValue(c, kDngH - 1 - r))) << c << "," << r;
  // A mosaic loads as one 16-bit plane.
  EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);
  EXPECT_EQ(image.Header.GetInt("NAXIS"), 2);
}

}  // namespace

// ============================================================================ flags and lists

TEST(CameraRawFlags, FollowTheOptions) {
  // Each row sets five options and the preview switch, then states the flags DcrawFlags must
  // return. The rows show that binning changes the flags only together with colour synthesis, and
  // that preview overrides a mosaic setting.
  struct Row {
    const char* name;
    bool synthesis, binning, hq, cameraWB, softwareWB, preview;
    int32_t flags;
  } rows[] = {
      {"defaults: mosaic", false, false, false, true, false, false, 1 + 4 + 16},
      {"colour", true, false, false, true, false, false, 1 + 4},
      {"colour, high quality", true, false, true, true, false, false, 4},
      {"colour, binned", true, true, false, true, false, false, 7},
      {"colour, binned, high quality", true, true, true, true, false, false, 7},
      {"binning alone keeps the mosaic", false, true, false, true, false, false, 1 + 4 + 16},
      {"software white balance", true, false, false, false, true, false, 1 + 8},
      {"no white balance, mosaic", false, false, true, false, false, false, 16},
      {"preview of a mosaic setting", false, false, true, true, false, true, 7},
  };
  // A fresh TDslrOptions per row, so options not set here keep their defaults.
  for (const Row& r : rows) {
    TDslrOptions o;
    o.DCColorSynthesis = r.synthesis;
    o.Binning2x2 = r.binning;
    o.HQInterpolation = r.hq;
    o.CameraWB = r.cameraWB;
    o.SoftwareWB = r.softwareWB;
    EXPECT_EQ(DcrawFlags(o, r.preview), r.flags) << r.name;
  }
}

TEST(CameraRawFlags, ExtensionListIsComparedItemByItem) {
  // Uses the default extension list, so changing those defaults changes these expectations.
  const std::string list = TDslrOptions().FileExtensions;
  for (const char* p : {"a.NEF", "/x/y.cr2", "b.dng", "c.RaF", "d.crw"})
    EXPECT_TRUE(ExtensionListed(p, list)) << p;
  // ".r" and ".cr" are parts of listed items, not items: SBIG ".r" files are not RAW.
  for (const char* p : {"a.r", "a.cr", "a.ne", "a", "a.tif", "nef"})
    EXPECT_FALSE(ExtensionListed(p, list)) << p;
  // A "; " separated list with a leading dot and other case still matches.
  EXPECT_TRUE(ExtensionListed("a.tif", "nef; .TIF"));
}

// ============================================================================ EXIF reader

TEST(ExifReader, ReadsDngTagsAndTheExifDirectory) {
  // Default fixture: the pixels come last, so StripOffset is the file size minus 128*120*2 = 30720
  // bytes.
  const std::string dng = MakeDng({});
  const TMemorySource src(dng.data(), dng.size());
  const TExifMetadata m = ReadExifMetadata(src);
  EXPECT_TRUE(m.HasTiffHeader);
  EXPECT_EQ(m.Width, kDngW);
  EXPECT_EQ(m.Height, kDngH);
  EXPECT_EQ(m.BitsPerSample, 16);
  EXPECT_EQ(m.Compression, 1);
  EXPECT_EQ(m.SamplesPerPixel, 1);
  EXPECT_EQ(m.BitDepth(), 16);
  EXPECT_EQ(m.Make, "Orlu");
  EXPECT_EQ(m.Model, "Orlu Test Camera");
  EXPECT_EQ(m.StripOffset, dng.size() - size_t(kDngW) * kDngH * 2);
  // "Orlu" has 5 bytes with its NUL: more than 4, so it makes a comment too.
  EXPECT_EQ(m.Text,
            "COMMENT Orlu\r\n"
            "COMMENT Orlu Test Camera\r\n"
            "DATE-OBS= '2021-03-04T05:06:07'\r\n"
            "EXPOSURE=               30.000\r\n"
            "DATE-OBS= '2022-10-11T12:13:14'");
}

TEST(ExifReader, ExposureAndDateEdgeCases) {
  struct Row {
    const char* name;
    TTag tag;
    const char* line;  // "" when no line may appear
  } rows[] = {
      {"1/8000 s is recorded as 0.001", Rational(33434, 1, 8000), "EXPOSURE=                0.001"},
      {"1/3 s", Rational(33434, 1, 3), "EXPOSURE=                0.333"},
      {"huge exposure", Rational(33434, 4000000000u, 1), "EXPOSURE=       4000000000.000"},
      {"zero denominator", Rational(33434, 5, 0), ""},
      {"exposure not rational", Long(33434, {30}), ""},
      {"date of zeros", Ascii(36867, "0000:00:00 00:00:00"), ""},
      {"blank date", Ascii(306, "    :  :     :  :  "), ""},
      {"month 13", Ascii(306, "2020:13:01 00:00:00"), ""},
      {"short date", Ascii(306, "2020:01:01"), ""},
      {"good date", Ascii(306, "1999:12:31 23:59:59"), "DATE-OBS= '1999-12-31T23:59:59'"},
      {"digitized date is skipped", Ascii(36868, "1999:12:31 23:59:59"), ""},
      {"four characters are too short", Ascii(305, "abc"), ""},
      {"control characters never split a line", Ascii(305, "ab\rSIMPLE  = F\nX"),
       "COMMENT ab SIMPLE  = F X"},
      {"text cut at 79 characters", Ascii(305, std::string(100, 'x')),
       nullptr},  // checked below
  };
  // Every case runs in both byte orders, each as a single-entry IFD0 with no pixels.
  for (const Row& r : rows) {
    for (bool big : {false, true}) {
      const std::string f = TTiffWriter(big).File({r.tag}, {}, "");
      const TExifMetadata m = ReadExifMetadata(TMemorySource(f.data(), f.size()));
      ASSERT_TRUE(m.HasTiffHeader) << r.name;
      // nullptr marks the 100-character text, which must come back as "COMMENT " followed by only
      // 79 characters.
      if (r.line)
        EXPECT_EQ(m.Text, r.line) << r.name << (big ? " MM" : " II");
      else
        EXPECT_EQ(m.Text, "COMMENT " + std::string(79, 'x')) << r.name;
    }
  }
}

TEST(ExifReader, FindsTheTiffHeaderWhereCamerasPutIt) {
  const std::string tiff = TTiffWriter(false).File({Ascii(272, "Model X1")}, {}, "");
  // A JPEG start and APP1 marker, the Exif identifier and two zero bytes come before the TIFF
  // data.
  const std::string jpegApp1 = std::string("\xFF\xD8\xFF\xE1\x01\x00", 6) + "Exif" +
                               std::string(2, '\0') + tiff;
  // Offsets inside the TIFF structure count from its header, wherever it lies.
  const std::string later = std::string(1000, 'j') + tiff;
  // 1000 leading bytes are still within the range the reader searches for a header; 4000 are not.
  const std::string tooLate = std::string(4000, 'j') + tiff;
  EXPECT_EQ(ReadExifMetadata(TMemorySource(jpegApp1.data(), jpegApp1.size())).Model, "Model X1");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(later.data(), later.size())).Model, "Model X1");
  EXPECT_FALSE(ReadExifMetadata(TMemorySource(tooLate.data(), tooLate.size())).HasTiffHeader);
  // Big-endian, 3 samples of 8 bits: BitDepth gives 24.
  const std::string big = TTiffWriter(true).File({Short(277, {3}), Short(258, {8})}, {}, "");
  const TExifMetadata m = ReadExifMetadata(TMemorySource(big.data(), big.size()));
  EXPECT_EQ(m.BitDepth(), 24);
  const std::string four = TTiffWriter(false).File({Short(277, {4}), Short(258, {8})}, {}, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(four.data(), four.size())).BitDepth(), 64);
}

TEST(ExifReader, FitsHeaderInTheDescriptionIsReturnedAsHeaderText) {
  // A FITS-style card padded to 80 characters and followed by END is returned whole as FitsHeader
  // and adds no COMMENT line, unlike the plain description below.
  std::string header = "SIMPLE  =                    T";
  header.resize(80, ' ');
  header += "END";
  const std::string f = TTiffWriter(false).File({Ascii(270, header)}, {}, "");
  const TExifMetadata m = ReadExifMetadata(TMemorySource(f.data(), f.size()));
  EXPECT_EQ(m.FitsHeader, header);
  EXPECT_EQ(m.Text, "");
  const std::string g = TTiffWriter(false).File({Ascii(270, "A plain description")}, {}, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(g.data(), g.size())).Text,
            "COMMENT A plain description");
}

// Hostile structures: each must end quickly without reading outside the file.
TEST(ExifReader, HostileStructuresAreBounded) {
  const TTiffWriter w(false);
  // EXIF directory pointing back at IFD0: IFD0 is read once.
  const std::string loop = w.File({Rational(33434, 2, 1), Long(34665, {8})}, {}, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(loop.data(), loop.size())).Text,
            "EXPOSURE=                2.000");
  // A chain of EXIF directories pointing at each other.
  std::vector<TTag> exif = {Rational(33434, 3, 1), Long(34665, {8})};
  // IFD0 points to the EXIF directory, which points back at offset 8; the reader follows the loop
  // no further, so 3.000 appears once.
  const std::string twoLoop = w.File({ExifPointer()}, exif, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(twoLoop.data(), twoLoop.size())).Text,
            "EXPOSURE=                3.000");
  // Offsets and counts beyond the file; a huge count is never allocated.
  const std::string far = w.File({Raw(272, 2, 50, 0xFFFFFF00u), Raw(305, 2, 0xFFFFFFFFu, 8),
                                  Raw(33434, 5, 1, 0x7FFFFFFFu), Long(34665, {0xFFFFFFF0u}),
                                  Raw(270, 2, 0xFFFFFFFFu, 0)},
                                 {}, "");
  const TExifMetadata m = ReadExifMetadata(TMemorySource(far.data(), far.size()));
  EXPECT_TRUE(m.HasTiffHeader);
  EXPECT_EQ(m.Text, "");
  EXPECT_EQ(m.Model, "");
  // A directory that claims 65535 entries in a short file, and one whose offset is beyond it.
  std::string claims = w.File({Ascii(305, "Software 1")}, {}, "");
  // Bytes 8 and 9 are IFD0's little-endian entry count; 0xFFFF claims far more entries than the
  // file holds.
  claims[8] = '\xFF';
  claims[9] = '\xFF';
  EXPECT_TRUE(ReadExifMetadata(TMemorySource(claims.data(), claims.size())).HasTiffHeader);
  std::string away = claims;
  // Byte 4 is the low byte of the IFD0 offset: 8 becomes 127, past the end of this 38-byte file (8
  // header, 18 directory, 12 text).
  away[4] = '\x7F';
  EXPECT_EQ(ReadExifMetadata(TMemorySource(away.data(), away.size())).Text, "");
  // Every prefix of a valid file.
  const std::string dng = MakeDng({});
  // Only the absence of crashes is checked. The first 600 bytes span the header, both directories
  // and the start of the pixels, which begin at byte 344.
  for (size_t n = 0; n < 600; ++n) ReadExifMetadata(TMemorySource(dng.data(), n));
}

TEST(ExifReader, ReadsAtMost100EntriesPerDirectory) {
  std::vector<TTag> tags;
  // 100 filler entries push the model entry to position 101, past the limit. Dropping one filler
  // brings it to 100, and it is read.
  for (uint16_t i = 0; i < 100; ++i) tags.push_back(Short(uint16_t(40000 + i), {1}));
  tags.push_back(Ascii(272, "Entry 101"));
  const std::string f = TTiffWriter(false).File(tags, {}, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(f.data(), f.size())).Model, "");
  tags.erase(tags.begin());
  const std::string g = TTiffWriter(false).File(tags, {}, "");
  EXPECT_EQ(ReadExifMetadata(TMemorySource(g.data(), g.size())).Model, "Entry 101");
}

// ============================================================================ CIFF reader

namespace {

struct TCiffEntry {
  uint16_t Tag;
  std::string Data;  // for sub-directories: a whole heap (data + directory + offset)
};

// Always little-endian, matching the "II" header CiffFile writes.
void PutLe(std::string& s, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) s += char((v >> (8 * k)) & 0xFF);
}

// A heap: the entries' data, the directory, its offset in the last 4 bytes.
std::string CiffHeap(const std::vector<TCiffEntry>& entries, int32_t countOverride = -1) {
  std::string data, dir;
  // countOverride lets a test claim more entries than are written.
  PutLe(dir, countOverride >= 0 ? uint32_t(countOverride) : entries.size(), 2);
  for (const TCiffEntry& e : entries) {
    PutLe(dir, e.Tag, 2);
    // Each directory entry is 10 bytes: tag, data size, and data offset from the heap's start.
    PutLe(dir, e.Data.size(), 4);
    PutLe(dir, data.size(), 4);
    data += e.Data;
  }
  std::string heap = data + dir;
  // The last 4 bytes hold the directory's position, which is the size of the data area.
  PutLe(heap, data.size(), 4);
  return heap;
}

std::string CiffFile(const std::string& heap) {
  std::string f = "II";
  // Header length 26 at bytes 2 to 5, then the signature; zeros pad the header to 26 bytes, and
  // the root heap follows.
  PutLe(f, 26, 4);
  f += "HEAPCCDR";
  f.resize(26, '\0');
  return f + heap;
}

std::string U32Le(uint32_t v) {
  std::string s;
  PutLe(s, v, 4);
  return s;
}

std::string ReadCiff(const std::string& f) { return ReadCiffMetadata(TMemorySource(f.data(), f.size())); }

}  // namespace

TEST(CiffReader, ReadsTimeAndCameraTextsInSubHeaps) {
  // 1041476645 s after 1970 is 2003-01-02 03:04:05 (calendar.timegm).
  const std::string image = CiffHeap({{0x180E, U32Le(1041476645) + std::string(8, '\0')}});
  // Two NUL-terminated strings in one entry become two COMMENT lines.
  const std::string props = CiffHeap({{0x080A, std::string("Canon\0Canon EOS D60\0", 20)},
                                      {0x300A, image}});
  // Root heap, then properties sub-heap, then image sub-heap: the date is found two levels down,
  // and lines come out in the order the entries are met.
  const std::string f = CiffFile(CiffHeap({{0x0815, "Owner Name"}, {0x2804, props}}));
  EXPECT_EQ(ReadCiff(f),
            "COMMENT Owner Name\r\n"
            "COMMENT Canon\r\n"
            "COMMENT Canon EOS D60\r\n"
            "DATE-OBS= '2003-01-02T03:04:05'");
}

TEST(CiffReader, HostileHeapsAreBounded) {
  struct Row {
    const char* name;
    std::string file;
    const char* text;
  };
  // A time of 0 counts as unset and writes no DATE-OBS.
  const std::string time0 = CiffHeap({{0x180E, U32Le(0)}});
  const std::string ok = CiffHeap({{0x0815, "Kept text"}});
  std::string selfRef = CiffHeap({{0x0815, "Kept text"}, {0x300A, ""}});
  {
    // Point the sub-directory entry at the whole heap: the same heap again.
    const size_t entry = 9 + 2 + 10;  // data "Kept text", count, first entry
    std::string size, off;
    PutLe(size, selfRef.size(), 4);
    PutLe(off, 0, 4);
    // The second entry starts at byte 21. Its size field at +2 becomes the whole heap's size and
    // its offset field at +6 becomes 0, so the sub-heap is the heap itself.
    selfRef.replace(entry + 2, 4, size);
    selfRef.replace(entry + 6, 4, off);
  }
  std::string outside = CiffHeap({{0x0815, "Lost text"}});
  // 9 data bytes, a 2-byte count, then tag and size put the only entry's offset field at byte 17;
  // 1000 lies past the heap's end.
  outside.replace(9 + 2 + 6, 4, U32Le(1000));  // data offset beyond the heap
  std::string dirOutside = ok;
  // The trailing directory offset is set near 4 GiB.
  dirOutside.replace(dirOutside.size() - 4, 4, U32Le(0xFFFFFFF0u));
  std::string nested = ok;
  // Twenty sub-heap levels wrap the text, deeper than the reader descends, so nothing is read.
  for (int i = 0; i < 20; ++i) nested = CiffHeap({{0x300A, nested}});
  Row rows[] = {
      {"time 0 writes no date", CiffFile(time0), ""},
      {"plain", CiffFile(ok), "COMMENT Kept text"},
      {"sub-heap that is its own parent", CiffFile(selfRef), "COMMENT Kept text"},
      {"data outside the heap", CiffFile(outside), ""},
      {"directory outside the heap", CiffFile(dirOutside), ""},
      {"more than 500 entries count as none", CiffFile(CiffHeap({{0x0815, "x"}}, 501)), ""},
      {"nesting deeper than 8 is cut", CiffFile(nested), ""},
      {"not CIFF", std::string("II*\0\x08\0\0\0HEAP", 12), ""},
      {"header length beyond the file", [] {
         std::string f = "II";
         // A header length of 0x7FFFFFFF points far past these 14 bytes.
         PutLe(f, 0x7FFFFFFF, 4);
         return f + "HEAPCCDR";
       }(), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(ReadCiff(r.file), r.text) << r.name;
  // Every prefix of a valid file.
  const std::string full = CiffFile(CiffHeap({{0x0815, "Owner"}, {0x300A, ok}}));
  // Every length from 0 up to and including the full file.
  for (size_t n = 0; n <= full.size(); ++n) ReadCiff(full.substr(0, n));
}

// ============================================================================ loader

TEST_F(CameraRaw, DngOpensAsTheVisibleMosaicWithItsMetadata) {
  TAImage image;
  const uint32_t s = Load(Dir.Write("shot.dng", MakeDng({})), image);
  ASSERT_TRUE(LoadSucceeded(s)) << std::hex << s;
  ExpectMosaic(image);
  // The header keeps the EXIF original date, although the metadata text also holds the IFD0 date.
  EXPECT_EQ(image.Header.GetString("DATE-OBS"), "2022-10-11T12:13:14");
  EXPECT_EQ(image.Header.GetReal("EXPOSURE"), 30.0);
  EXPECT_GE(image.Header.IndexOf("COMMENT Orlu Test Camera"), 0);
}

TEST_F(CameraRaw, DateOfZerosWritesNoDateObs) {
  TDngFixture fixture;
  fixture.DateTime = "0000:00:00 00:00:00";
  fixture.DateOriginal = "0000:00:00 00:00:00";
  TAImage image;
  ASSERT_TRUE(LoadSucceeded(Load(Dir.Write("zero.dng", MakeDng(fixture)), image)));
  EXPECT_FALSE(image.Header.HasKey("DATE-OBS"));
}

TEST_F(CameraRaw, ColourSynthesisGivesASaneColourImage) {
  // A flat field of red 8000, green 4000, blue 2000 behind an RGGB pattern; the file has
  // no colour matrix, so the camera colours are the output colours.
  TDngFixture fixture;
  fixture.R = 8000, fixture.G = 4000, fixture.B = 2000;
  struct Row {
    const char* name;
    bool binning, softwareWB;
    float r, g, b;  // expected colour away from the border
  } rows[] = {
      // Without white balance the linear 16-bit output keeps the mosaic's levels.
      {"full size", false, false, 8000, 4000, 2000},
      {"half size", true, false, 8000, 4000, 2000},
      // White balance from the image makes the flat field grey at the brightest level.
      {"software white balance", false, true, 8000, 8000, 8000},
  };
  for (const Row& row : rows) {
    // Camera white balance is off, so the flat field keeps its levels unless SoftwareWB is set.
    Opt.Dslr.DCColorSynthesis = true;
    Opt.Dslr.Binning2x2 = row.binning;
    Opt.Dslr.CameraWB = false;
    Opt.Dslr.SoftwareWB = row.softwareWB;
    TAImage image;
    const uint32_t s = Load(Dir.Write("colour.dng", MakeDng(fixture)), image);
    ASSERT_TRUE(LoadSucceeded(s)) << row.name << std::hex << s;
    ASSERT_TRUE(image.IsColour()) << row.name;
    EXPECT_EQ(image.Width(), row.binning ? kDngW / 2 : kDngW) << row.name;
    EXPECT_EQ(image.Height(), row.binning ? kDngH / 2 : kDngH) << row.name;
    EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);
    EXPECT_EQ(image.Header.GetInt("NAXIS3"), 3);
    // Skips a 4-pixel border, where interpolation sees past the edge.
    for (int32_t y = 4; y < image.Height() - 4; ++y) {
      for (int32_t x = 4; x < image.Width() - 4; ++x) {
        float r, g, b;
        image.GetRGB(x, y, r, g, b);
        // 1 %: the colour pipeline works in 16-bit integers with a few roundings.
        ASSERT_NEAR(r, row.r, row.r / 100) << row.name << " " << x << "," << y;
        ASSERT_NEAR(g, row.g, row.g / 100) << row.name << " " << x << "," << y;
        ASSERT_NEAR(b, row.b, row.b / 100) << row.name << " " << x << "," << y;
      }
    }
  }
}

// A linear DNG holds no mosaic: LibRaw's undemosaiced data are its colour samples, which
// open as a 16-bit colour image (it was refused for want of a mosaic). Colour synthesis
// still processes it.
TEST_F(CameraRaw, LinearDngOpensAsColour) {
  const std::string path = Dir.Write("linear.dng", MakeLinearDng());
  TAImage image;
  const uint32_t s = Load(path, image);
  ASSERT_TRUE(LoadSucceeded(s)) << std::hex << s;
  ASSERT_TRUE(image.IsColour());
  ASSERT_EQ(image.Width(), kDngW);
  ASSERT_EQ(image.Height(), kDngH);
  EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);
  EXPECT_EQ(image.Header.GetInt("NAXIS3"), 3);
  for (int32_t r = 0; r < kDngH; ++r)
    for (int32_t c = 0; c < kDngW; ++c) {
      float red, green, blue;
      image.GetRGB(c, r, red, green, blue);
      const int32_t y = kDngH - 1 - r;  // the file's first row is the top
      ASSERT_EQ(red, LinearValue(c, y, 0)) << c << "," << r;
      ASSERT_EQ(green, LinearValue(c, y, 1)) << c << "," << r;
      ASSERT_EQ(blue, LinearValue(c, y, 2)) << c << "," << r;
    }
  // The second load with colour synthesis checks only that a full-width colour image comes back,
  // not its values.
  Opt.Dslr.DCColorSynthesis = true;
  TAImage processed;
  ASSERT_TRUE(LoadSucceeded(Load(path, processed)));
  EXPECT_TRUE(processed.IsColour());
  EXPECT_EQ(processed.Width(), kDngW);
}

TEST_F(CameraRaw, Cr3OpensThroughLibRawEvenWithColourSynthesis) {
  // LibRaw recognises files by content: a DNG under a ".cr3" name stands in for one.
  Opt.Dslr.DCColorSynthesis = true;
  // With no alternative decoder installed, the file can open only through LibRaw.
  SetRawDecoderLibrary(nullptr);
  TAImage image;
  const uint32_t s = Load(Dir.Write("a.CR3", MakeDng({})), image);
  ASSERT_TRUE(LoadSucceeded(s)) << std::hex << s;
  ExpectMosaic(image);

  // With LibRaw also reported missing, no decoder is left and the same content is refused.
  PretendLibRawMissing(true);
  TAImage none;
  EXPECT_EQ(LoadStatusMessage(Load(Dir.Write("b.cr3", MakeDng({})), none)),
            "Incompatible file format");
}

TEST_F(CameraRaw, NikonZModelsChooseTheirDecoder) {
  // With the fake installed, the model string routes the file: the first model goes to LibRaw and
  // leaves Opens at 0, while the second opens through the fake and takes its 4-pixel width.
  SetRawDecoderLibrary(&kFakeApi);
  TDngFixture z6;
  z6.Model = "NIKON Z 6";
  TAImage a;
  ASSERT_TRUE(LoadSucceeded(Load(Dir.Write("z6.nef", MakeDng(z6)), a)));
  EXPECT_EQ(gFake.Opens, 0);
  ExpectMosaic(a);
  // The metadata read for the model choice is kept.
  EXPECT_EQ(a.Header.GetReal("EXPOSURE"), 30.0);

  TDngFixture z5;
  z5.Model = "NIKON Z 5";
  TAImage b;
  ASSERT_TRUE(LoadSucceeded(Load(Dir.Write("z5.nef", MakeDng(z5)), b)));
  EXPECT_EQ(gFake.Opens, 1);
  EXPECT_EQ(b.Width(), gFake.W);
}

TEST_F(CameraRaw, WithoutTheDecoderLibraryCr2CannotBeOpened) {
  SetRawDecoderLibrary(nullptr);
  TAImage image;
  EXPECT_EQ(LoadStatusMessage(Load(Dir.Write("a.cr2", MakeDng({})), image)),
            "Incompatible file format");
}

TEST_F(CameraRaw, DecoderResultsBecomeTheImage) {
  SetRawDecoderLibrary(&kFakeApi);
  Opt.Dslr.DCColorSynthesis = true;
  Opt.Dslr.Binning2x2 = true;
  gFake.Stamp = 1700000000;  // 2023-11-14 22:13:20 UTC
  TAImage image;
  // The fake never reads the file, so any content with a listed extension reaches it.
  ASSERT_TRUE(LoadSucceeded(Load(Dir.Write("a.cr2", "not looked at by the fake"), image)));
  // Colour synthesis with binning yields 7, as in the flag table above.
  EXPECT_EQ(gFake.Flags, 7);
  ASSERT_TRUE(image.IsColour());
  // (1,2) is pixel 9 of the fake's 4-wide planes.
  EXPECT_EQ(image.RedPlane->GetPixel(1, 2), 1000.0f + 9);
  EXPECT_EQ(image.MainPlane->GetPixel(1, 2), 2000.0f + 9);
  EXPECT_EQ(image.BluePlane->GetPixel(1, 2), 3000.0f + 9);
  // A stamp from the decoder gives DATE-OBS with milliseconds, unlike the dates read from EXIF.
  EXPECT_EQ(image.Header.GetString("DATE-OBS"), "2023-11-14T22:13:20.000");
  EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);

  // A preview records twice the decoded size.
  TAImage preview;
  // Called directly with preview set, bypassing the loader list.
  LoadCameraRaw(Opt.Dslr, Dir.Write("b.cr2", "x"), true, preview);
  EXPECT_EQ(preview.Header.GetInt("NAXIS1"), 2 * gFake.W);
  EXPECT_EQ(preview.Header.GetInt("NAXIS2"), 2 * gFake.H);
}

TEST_F(CameraRaw, DecoderSizesOutsideTheLimitsFail) {
  SetRawDecoderLibrary(&kFakeApi);
  struct Row {
    int32_t w, h;
    uint32_t status;
    const char* message;
  } rows[] = {
      {0, 3, kStatusFailed, "Incompatible file format"},
      {4, -1, kStatusFailed, "Incompatible file format"},
      {30001, 3, kStatusRefusedTooLarge, "Max size is : 30000 x 30000"},
      {4, 30001, kStatusRefusedTooLarge, "Max size is : 30000 x 30000"},
  };
  for (const Row& r : rows) {
    // Releases is reset for each row, since every refusal must still release the decoded data
    // exactly once.
    gFake.W = r.w, gFake.H = r.h, gFake.Releases = 0;
    TAImage image;
    const uint32_t s = Load(Dir.Write("a.arw", "xxxx"), image);
    // The status is a bit set; only the expected bit is checked.
    EXPECT_EQ(s & r.status, r.status) << r.w << "x" << r.h;
    EXPECT_EQ(LoadStatusMessage(s), r.message);
    EXPECT_EQ(gFake.Releases, 1) << "decoded data released";
  }
}

TEST_F(CameraRaw, NonRawFilesWithRawExtensionsFailCleanly) {
  const std::string dng = MakeDng({});
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"text.nef", "This is no camera file at all.\n"},
      {"text.dng", "This is no camera file at all.\n"},
      {"text.cr3", "This is no camera file at all.\n"},
      {"text.crw", "This is no camera file at all.\n"},
      {"fits.orf", testing_formats::FitsHeaderBlocks({"SIMPLE  = T", "BITPIX  = 8", "NAXIS   = 0"})},
      {"header-only.dng", dng.substr(0, 8)},
      {"directory-cut.dng", dng.substr(0, 100)},
      {"tiff-without-cfa.dng", TTiffWriter(false).File({Long(256, {200}), Long(257, {200})}, {}, "")},
  };
  // Each case runs with and without colour synthesis, and both must give the same message.
  for (const Row& r : rows) {
    for (bool synthesis : {false, true}) {
      Opt.Dslr.DCColorSynthesis = synthesis;
      TAImage image;
      const uint32_t s = Load(Dir.Write(r.name, r.bytes), image);
      EXPECT_FALSE(LoadSucceeded(s)) << r.name;
      EXPECT_EQ(LoadStatusMessage(s), "Incompatible file format") << r.name;
    }
  }
}

// LibRaw reads what is there of a cut file and reports the short read; such a file is
// refused, never shown half filled. Both decoders and both outputs.
TEST_F(CameraRaw, TruncatedDngIsRefused) {
  const std::string dng = MakeDng({});
  for (const char* name : {"cut.dng", "cut.cr3"}) {
    // Cut one byte short, at half the file, and at 400 bytes, which ends just inside the pixels
    // that start at 344.
    for (size_t keep : {dng.size() - 1, dng.size() / 2, size_t(400)}) {
      for (bool synthesis : {false, true}) {
        Opt.Dslr.DCColorSynthesis = synthesis;
        TAImage image;
        const uint32_t s = Load(Dir.Write(name, dng.substr(0, keep)), image);
        EXPECT_EQ(LoadStatusMessage(s), "Incompatible file format")
            << name << " " << keep << " " << synthesis;
      }
    }
  }
}

TEST_F(CameraRaw, ExtensionsOutsideTheListAreNotRaw) {
  // One item with a wildcard prefix, matched without regard to case: .CR2 is listed and .dng is
  // not.
  Opt.Dslr.FileExtensions = "*.cr2";
  TAImage image;
  EXPECT_EQ(LoadStatusMessage(Load(Dir.Write("shot.dng", MakeDng({})), image)),
            "Incompatible file format");
  TAImage listed;
  EXPECT_TRUE(LoadSucceeded(Load(Dir.Write("shot.CR2", MakeDng({})), listed)));
}

// The decoder layer on its own: one decode in flight, released by the fetch.
TEST_F(CameraRaw, DecoderLayerKeepsItsContract) {
  const std::string path = Dir.Write("layer.dng", MakeDng({}));
  // kp_openw takes an 8-bit path, the flags and an optional wide path; a nonzero result means the
  // decode is open.
  ASSERT_NE(kp_openw(path.c_str(), kKpMosaic, nullptr), 0);
  double t = 0;
  kp_stamp(&t);
  EXPECT_GT(t, 0.0);  // local-time conversion of the EXIF date: only known to be set
  int32_t w = 0, h = 0;
  kp_extent(&w, &h);
  ASSERT_EQ(w, kDngW);
  ASSERT_EQ(h, kDngH);
  std::vector<float> plane(size_t(w) * h, -1.0f);
  ASSERT_NE(kp_fetch(plane.data(), nullptr, nullptr), 0);
  EXPECT_EQ(plane[0], float(MosaicValue(0, kDngH - 1)));          // bottom row first
  // The last entry is the picture's top-right sample, MosaicValue(127, 0) = 227.
  EXPECT_EQ(plane[size_t(w) * h - 1], float(MosaicValue(kDngW - 1, 0)));
  // After the fetch, extent reports width 0 and a second fetch returns 0.
  kp_extent(&w, &h);
  EXPECT_EQ(w, 0) << "fetch released the data";
  EXPECT_EQ(kp_fetch(plane.data(), nullptr, nullptr), 0);

  // The wide path serves when the 8-bit one is missing.
  const std::wstring wide(path.begin(), path.end());
  // Null 8-bit path with the wide one set; the following fetch with all planes null releases the
  // decode before the next open.
  EXPECT_NE(kp_openw(nullptr, kKpMosaic, wide.c_str()), 0);
  kp_fetch(nullptr, nullptr, nullptr);

  TDngFixture zero;
  zero.DateTime = zero.DateOriginal = "0000:00:00 00:00:00";
  ASSERT_NE(kp_openw(Dir.Write("zero.dng", MakeDng(zero)).c_str(), kKpMosaic, nullptr), 0);
  kp_stamp(&t);
  // All-zero dates give a stamp of exactly 0.
  EXPECT_EQ(t, 0.0);
  kp_fetch(nullptr, nullptr, nullptr);
  // Content with no camera file structure fails to open and returns 0.
  EXPECT_EQ(kp_openw(Dir.Write("junk.dng", "junk junk junk").c_str(), kKpMosaic, nullptr), 0);
}
