/*
 * Checks the raster loaders and writers for TIFF, BMP and JPEG, the formats handed to FreeImage,
 * and a bitmap handed over in memory. Test files come from hand-built bytes (HandTiff, BmpBytes),
 * from libjpeg, libtiff or FreeImage, or from the program's own writers. They are loaded through
 * LoadImage with the built-in loaders and compared pixel by pixel. Files list rows from the top
 * while a loaded image's row 0 is the bottom, so expectations are mirrored with h - 1 - y; view
 * bitmaps and FreeImage scanlines share the image's row order and are compared directly.
 * Damaged-file tables require a failed load carrying a given status bit.
 */
#include <gtest/gtest.h>

#include <FreeImage.h>
#include <jpeglib.h>
#if ORLU_TEST_LIBTIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "formats/uRaster.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "visual/ImaRender.h"

using namespace orlu;
using namespace orlu::testing_formats;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the low `bytes` bytes of v, little-endian, over existing bytes. s must already reach at +
// bytes, since operator[] does not grow it; v = 0x1234 with 2 bytes writes 34 12.
void PutLe(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + size_t(k)] = char(v >> (8 * k));
}

class RasterTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  TQVOptions Opt;
  void Load(const std::string& path, TAImage& image) {
    LoadImage(BuiltinLoaders(), path, 0, image, Opt);
  }
};

// Values run 0..250, with red + 1 and blue + 2. Scale 1 fits 8 bits, while scale 250 reaches 62502
// and needs 16 bits.
void FillRamp(TAImage& image, float scale) {
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) {
      const float v = float((x * 7 + y * 13) % 251) * scale;
      image.SetRGB(x, y, v + 1, v, v + 2);
    }
}

// A view picture with a distinct colour per pixel; gray when asked.
TBgraBitmap MakeView(int32_t w, int32_t h, bool gray) {
  TBgraBitmap v;
  // EXPECT is used because a helper that returns a value cannot use gtest's ASSERT; a failure is
  // recorded and the loops still run.
  EXPECT_TRUE(v.SetSize(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Green is (x*20 + y*3) & 0xFF, e.g. 43 at (2, 1). Colour views add 40 to red with
      // wraparound and set blue to 255 - g, so all three channels vary.
      const uint32_t g = uint32_t(x * 20 + y * 3) & 0xFF;
      const uint32_t r = gray ? g : (g + 40) & 0xFF, b = gray ? g : (255 - g);
      v.SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | b);
    }
  return v;
}

// ---------------------------------------------------------------------------------------
// TIFF

TEST_F(RasterTest, TiffDataRoundTripsAndTopRowComesFirst) {
  for (bool colour : {false, true})
    for (float scale : {1.0f, 250.0f}) {
      SCOPED_TRACE(std::string(colour ? "colour" : "gray") + (scale > 1 ? " 16" : " 8"));
      TAImage image;
      // 3700 rows of 300 pixels span several strips, so the reader must join strips in order.
      image.SetSize(300, 3700, colour);  // several strips of about 1 MiB
      FillRamp(image, scale);
      const std::string path = Dir.Name("d.tif");
      ASSERT_EQ(SaveImageFile(image, path, TWriterKind::TiffData, false, Opt).Status,
                TSaveStatus::Written);
      TAImage back;
      Load(path, back);
      ASSERT_TRUE(LoadSucceeded(back.Status));
      EXPECT_TRUE(back.SameImage(image));
      // Only scale-1 data stays within 8 bits and loads with the 8-bit flag.
      EXPECT_EQ((back.Status & kStatusLoaded8Bit) == kStatusLoaded8Bit, scale == 1.0f);
      // The file's first sample is the top image row's first pixel.
      const std::string bytes = ReadAll(path);
      // Walks the first directory at offset 8 with little-endian reads. Only the low byte of the
      // entry count is read, which is enough while there are fewer than 256 entries.
      uint32_t first = 0, ifd = 8;
      for (uint32_t e = 0; e < uint8_t(bytes[ifd]); ++e) {
        const size_t at = ifd + 2 + 12 * e;
        const uint32_t tag = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8, 4);
        // Tag 273 is StripOffsets. With one strip the value field holds the offset itself; with
        // more, it points to an array whose first entry is the first strip.
        if (tag == 273) {
          const uint32_t count = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8;
          if (count > 1) std::memcpy(&v, bytes.data() + v, 4);
          first = v;
        }
        // Tag 279, StripByteCounts, must be present and non-zero.
        if (tag == 279) {
          EXPECT_GT(v, 0u);  // StripByteCounts is written
        }
      }
      // The top image row is row h - 1, and it must be the first row stored in the file.
      const float top = image.Value(0, image.Height() - 1);
      // 16-bit samples are read as two little-endian bytes. 8-bit colour takes the pixel's second
      // stored sample, and 8-bit gray its only one.
      const uint32_t stored = scale > 1 ? (uint8_t(bytes[first]) | uint8_t(bytes[first + 1]) << 8)
                                        : uint8_t(bytes[first + (colour ? 1 : 0)]);
      // 16-bit colour is checked against the red plane, whose sample is stored first; every other
      // case is checked against Value of the top-left pixel.
      EXPECT_EQ(float(scale > 1 && colour ? image.RedPlane->GetPixel(0, image.Height() - 1) : top),
                float(stored));
    }
}

// A hand-made little- or big-endian TIFF: one strip of gray or RGB samples (RGB from three
// samples on), with an ExtraSamples entry when extraSample is not negative.
std::string HandTiff(bool bigEndian, int32_t w, int32_t h, int32_t spp, int32_t bits,
                     int32_t format, const std::string& data, bool byteCounts,
                     int32_t extraSample = -1) {
  // These lambdas write 16- and 32-bit values in the chosen byte order, so one builder covers both
  // II and MM files.
  auto put16 = [&](std::string& s, uint32_t v) {
    if (bigEndian) s += {char(v >> 8), char(v)};
    else s += {char(v), char(v >> 8)};
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    if (bigEndian) s += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    else s += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  // Entries are in ascending tag order, as TIFF requires: width, height, bits per sample,
  // compression 1 (none), photometric 2 (RGB) from three samples on or 1 (min-is-black), strip
  // offset, and samples per pixel. Each has count 1 and type 3 (SHORT) or 4 (LONG).
  std::vector<std::array<uint32_t, 4>> e = {{256, 4, 1, uint32_t(w)}, {257, 4, 1, uint32_t(h)},
                                            {258, 3, 1, uint32_t(bits)}, {259, 3, 1, 1},
                                            {262, 3, 1, spp >= 3 ? 2u : 1u}, {273, 4, 1, 0},
                                            {277, 3, 1, uint32_t(spp)}};
  // Optional StripByteCounts (279) and ExtraSamples (338) come next, and SampleFormat (339) goes
  // last to keep the tag order.
  if (byteCounts) e.push_back({279, 4, 1, uint32_t(data.size())});
  if (extraSample >= 0) e.push_back({338, 3, 1, uint32_t(extraSample)});
  e.push_back({339, 3, 1, uint32_t(format)});
  // Data follows the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
  // next-directory offset; nine entries give 8 + 2 + 108 + 4 = 122.
  const uint32_t dataAt = 8 + 2 + 12 * uint32_t(e.size()) + 4;
  // Entry 5 is StripOffsets, whose value is only known once the entry count is final.
  e[5][3] = dataAt;
  std::string s = bigEndian ? "MM" : "II";
  put16(s, 42);
  put32(s, 8);
  put16(s, uint32_t(e.size()));
  for (auto& x : e) {
    put16(s, x[0]);
    put16(s, x[1]);
    put32(s, x[2]);
    // A SHORT value fills the first two bytes of the 4-byte value field, followed by two zero
    // bytes.
    if (x[1] == 3) {
      put16(s, x[3]);
      put16(s, 0);
    } else {
      put32(s, x[3]);
    }
  }
  // A next-directory offset of 0 marks this as the only directory.
  put32(s, 0);
  return s + data;
}

TEST_F(RasterTest, TiffSampleKindsAndByteOrders) {
  // 2 x 2 pictures, file order (top row first): values 1, 2 / 3, 4 scaled by kind.
  struct TCase {
    const char* Name;
    bool Be;
    int32_t Bits, Format;
    std::vector<float> Values;
    bool Float;
  } cases[] = {
      {"8-bit", false, 8, 1, {1, 2, 3, 250}, false},
      {"16-bit big-endian", true, 16, 1, {1, 2, 300, 65535}, false},
      {"32-bit signed", false, 32, 2, {-5, 2, 70000, -70000}, false},
      {"32-bit unsigned big-endian", true, 32, 1, {1, 2, 3, 4000000000.0f}, false},
      {"32-bit float", false, 32, 3, {0.25f, -1.5f, 3e5f, 1e-3f}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string data;
    for (float v : c.Values) {
      uint32_t u;
      // Floats keep their bit pattern. Signed values go through int32_t so negatives keep their
      // two's-complement bits, and unsigned values convert directly.
      if (c.Format == 3) std::memcpy(&u, &v, 4);
      else if (c.Format == 2) u = uint32_t(int32_t(v));
      else u = uint32_t(v);
      for (int k = 0; k < c.Bits / 8; ++k) {
        // Big-endian files put the most significant byte first, so 300 at 16 bits is written 01
        // 2C.
        const int shift = c.Be ? 8 * (c.Bits / 8 - 1 - k) : 8 * k;
        data += char(u >> shift);
      }
    }
    TAImage image;
    // One sample per pixel, and this file has no StripByteCounts entry.
    Load(Dir.Write("k.tif", HandTiff(c.Be, 2, 2, 1, c.Bits, c.Format, data, false)), image);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
    // Only SampleFormat 3 should give a float image; 32-bit integers load as non-float data.
    EXPECT_EQ(bool(image.IsFloat), c.Float);
    // Values are compared exactly, so 70000, -70000 and 4000000000 must come through unchanged;
    // each is exactly representable as a float.
    EXPECT_EQ(image.Value(0, 1), c.Values[0]);  // file row 0 is the top row
    EXPECT_EQ(image.Value(1, 1), c.Values[1]);
    EXPECT_EQ(image.Value(0, 0), c.Values[2]);
    EXPECT_EQ(image.Value(1, 0), c.Values[3]);
  }
}

// Interleaved RGB rows long enough for the vector loops, in both byte orders.
TEST_F(RasterTest, TiffRgbRowsTable) {
  const struct {
    bool Be;
    int32_t Bits;
  } cases[] = {{false, 8}, {true, 8}, {false, 16}, {true, 16}};
  const int32_t w = 53, h = 3;
  auto value = [](int32_t x, int32_t r, int32_t c, int32_t bits) {
    // Each position and channel gets its own value, masked to the sample size: value(0, 0, 0, 8) =
    // 7, and value(1, 0, 2, 16) = 977 + 262 + 7 = 1246.
    const uint32_t v = uint32_t(x * 977 + r * 4099 + c * 131 + 7);
    return bits == 8 ? v & 0xFF : v & 0xFFFF;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bits) + (c.Be ? " big-endian" : " little-endian"));
    std::string data;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 0; k < 3; ++k) {
          const uint32_t v = value(x, r, k, c.Bits);
          if (c.Bits == 8) data += char(v);
          else if (c.Be) data += {char(v >> 8), char(v)};
          else data += {char(v), char(v >> 8)};
        }
    TAImage image;
    // Three samples make the photometric RGB and the loaded image colour; this file does have
    // StripByteCounts.
    Load(Dir.Write("rgb.tif", HandTiff(c.Be, w, h, 3, c.Bits, 1, data, true)), image);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
    ASSERT_TRUE(image.IsColour());
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x) {
        float red, green, blue;
        // File row r is image row h - 1 - r.
        image.GetRGB(x, h - 1 - r, red, green, blue);
        ASSERT_EQ(red, float(value(x, r, 0, c.Bits))) << x << "," << r;
        ASSERT_EQ(green, float(value(x, r, 1, c.Bits))) << x << "," << r;
        ASSERT_EQ(blue, float(value(x, r, 2, c.Bits))) << x << "," << r;
      }
  }
}

// Samples of a hand-made TIFF in the file's byte order.
std::string Samples(bool bigEndian, int32_t bytes, std::initializer_list<uint32_t> values) {
  // Writes each value in `bytes` bytes, most significant first for big-endian; 1000 in 2
  // big-endian bytes is 03 E8.
  std::string s;
  for (uint32_t v : values)
    for (int32_t k = 0; k < bytes; ++k)
      s += char(v >> 8 * (bigEndian ? bytes - 1 - k : k));
  return s;
}

uint32_t FloatBits(float f) {
  // memcpy copies the float's raw bits without breaking aliasing rules.
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Gray or RGB pixels followed by an extra sample: the colour samples at the file's depth,
// an alpha as the mask (a share of the full scale times 65535), other extras dropped. The
// image library took 16-bit gray + alpha for 8-bit colour.
TEST_F(RasterTest, TiffExtraSamplesTable) {
  // Extra is the TIFF ExtraSamples code: 0 unspecified, 1 associated alpha, 2 unassociated alpha.
  // 8-bit alpha is scaled by 257, so 128 gives 32896. 16-bit alpha is kept as it is, and float
  // alpha 0.5 of a full scale of 1.0 gives 32767.5.
  struct TCase {
    const char* Name;
    bool Big;
    int32_t Spp, Bits, Format, Extra, W, H;
    std::string Data;
    std::vector<std::array<float, 3>> Top;  // red, green, blue, top row first
    std::vector<int32_t> Weights;           // top row first; empty: no mask
  } cases[] = {
      {"gray+alpha 16", false, 2, 16, 1, 2, 2, 2, Samples(false, 2, {1000, 65535, 40000, 0, 7, 300, 65534, 1}),
       {{1000, 1000, 1000}, {40000, 40000, 40000}, {7, 7, 7}, {65534, 65534, 65534}},
       {65535, 0, 300, 1}},
      {"gray+alpha 8 big-endian", true, 2, 8, 1, 1, 1, 1, Samples(true, 1, {10, 128}),
       {{10, 10, 10}}, {128 * 257}},
      {"gray+unspecified extra", false, 2, 16, 1, 0, 1, 1, Samples(false, 2, {1234, 99}),
       {{1234, 1234, 1234}}, {}},
      {"rgb+alpha 16 big-endian", true, 4, 16, 1, 2, 1, 2, Samples(true, 2, {1, 2, 3, 65535, 4, 5, 6, 32768}),
       {{1, 2, 3}, {4, 5, 6}}, {65535, 32768}},
      // Half of full scale is 32767.5: the even neighbour.
      {"rgb+alpha float", true, 4, 32, 3, 1, 1, 1,
       Samples(true, 4, {FloatBits(1.5f), FloatBits(2.5f), FloatBits(-3.0f), FloatBits(0.5f)}),
       {{1.5f, 2.5f, -3.0f}}, {32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    // The ExtraSamples entry is only added when Extra is not negative; every case here sets one,
    // including code 0.
    Load(Dir.Write("x.tif", HandTiff(c.Big, c.W, c.H, c.Spp, c.Bits, c.Format, c.Data, true, c.Extra)),
         image);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
    // Two samples per pixel load as gray and four load as colour.
    EXPECT_EQ(image.IsColour(), c.Spp == 4);
    EXPECT_EQ((image.Status & kStatusLoaded8Bit) == kStatusLoaded8Bit, c.Bits == 8);
    // Float files report BITPIX -32, and integer files report their bit depth.
    EXPECT_EQ(image.Header.GetInt("BITPIX"), c.Format == 3 ? -32 : c.Bits);
    // Code 0 marks an unspecified extra, which is dropped, so only the alpha cases get a mask.
    EXPECT_EQ(image.Mask->HasStorage(), !c.Weights.empty());
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) {
        const size_t i = size_t(y * c.W + x);
        const int32_t row = c.H - 1 - y;
        float r, g, b;
        image.GetRGB(x, row, r, g, b);
        EXPECT_EQ(r, c.Top[i][0]) << x << "," << y;
        EXPECT_EQ(g, c.Top[i][1]) << x << "," << y;
        EXPECT_EQ(b, c.Top[i][2]) << x << "," << y;
        if (!c.Weights.empty()) {
          // Mask weights are stored by image row, bottom first, at index row * width + x.
          EXPECT_EQ(image.Mask->Weights()[row * c.W + x], c.Weights[i]) << x << "," << y;
        }
      }
  }
}

#if ORLU_TEST_LIBTIFF
// The same pixels compressed, tiled or in separate planes go through libtiff, not through the
// image library; a compressed file announcing far more pixels than it could hold is refused.
TEST_F(RasterTest, CompressedTiffWithAlphaThroughLibtiff) {
  const int32_t w = 5, h = 3;
  // Every sample of the 5 x 3 picture gets a distinct 16-bit value, e.g. (4, 2, 1) gives 4000 +
  // 200 + 7 + 3 = 4210. Sample 0 is gray and sample 1 is alpha.
  auto sampleOf = [](int32_t x, int32_t y, int32_t s) { return uint16_t(x * 1000 + y * 100 + s * 7 + 3); };
  struct TCase {
    const char* Name;
    uint16_t Compression;
    bool Tiled;
    uint16_t Planar;
  } cases[] = {{"lzw strips", COMPRESSION_LZW, false, PLANARCONFIG_CONTIG},
               {"deflate tiles", COMPRESSION_ADOBE_DEFLATE, true, PLANARCONFIG_CONTIG},
               {"packbits separate planes", COMPRESSION_PACKBITS, false, PLANARCONFIG_SEPARATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.Name("lib.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // One extra sample, declared as unassociated alpha, which the loader must turn into the mask.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(2));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.Compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.Planar);
    if (c.Tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(16));
      TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(16));
      // A single 16 x 16 tile covers the whole picture. Samples outside 5 x 3 stay 0, and the
      // index uses the tile's width of 16.
      std::vector<uint16_t> tile(16 * 16 * 2, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int32_t s = 0; s < 2; ++s) tile[size_t((y * 16 + x) * 2 + s)] = sampleOf(x, y, s);
      ASSERT_GE(TIFFWriteTile(t, tile.data(), 0, 0, 0, 0), 0);
    } else {
      // Two rows per strip split the three rows into two strips.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
      for (int32_t y = 0; y < h; ++y) {
        // Contiguous files write both samples of a row at once. Separate-plane files write nothing
        // in this loop and fill each sample's plane below.
        if (c.Planar == PLANARCONFIG_CONTIG) {
          std::vector<uint16_t> row(size_t(w) * 2);
          for (int32_t x = 0; x < w; ++x)
            for (int32_t s = 0; s < 2; ++s) row[size_t(x * 2 + s)] = sampleOf(x, y, s);
          ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
        }
      }
      if (c.Planar == PLANARCONFIG_SEPARATE)
        for (uint16_t s = 0; s < 2; ++s)
          for (int32_t y = 0; y < h; ++y) {
            std::vector<uint16_t> row(static_cast<size_t>(w));
            for (int32_t x = 0; x < w; ++x) row[size_t(x)] = sampleOf(x, y, s);
            // The last argument selects the sample plane.
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), s), 1);
          }
    }
    // TIFFClose writes the directory, so the file is complete before it is loaded.
    TIFFClose(t);
    TAImage image;
    Load(path, image);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
    ASSERT_FALSE(image.IsColour());
    ASSERT_EQ(image.Width(), w);
    ASSERT_TRUE(image.Mask->HasStorage());
    EXPECT_EQ(image.Header.GetInt("BITPIX"), 16);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(image.Value(x, h - 1 - y), float(sampleOf(x, y, 0))) << x << "," << y;
        // 16-bit alpha comes back as the weight unchanged.
        EXPECT_EQ(image.Mask->Weights()[(h - 1 - y) * w + x], sampleOf(x, y, 1)) << x << "," << y;
      }
  }
  // The last file (packbits, 60 bytes of data) announcing 20000 × 20000 pixels.
  std::string bytes = ReadAll(Dir.Name("lib.tif"));
  // The directory offset sits at byte 4 and is read little-endian, the byte order this check
  // expects the written file to have.
  const uint32_t ifd = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                       uint32_t(uint8_t(bytes[7])) << 24;
  // The directory starts with a 16-bit entry count, followed by 12-byte entries.
  const uint32_t n = uint8_t(bytes[ifd]) | uint8_t(bytes[ifd + 1]) << 8;
  for (uint32_t e = 0; e < n; ++e) {
    const size_t at = ifd + 2 + 12 * e;
    const uint32_t tag = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
    const uint32_t type = uint8_t(bytes[at + 2]);
    // Width and height become 20000 whatever their type: SHORT entries take two bytes and LONG
    // four, written into the value field at + 8.
    if (tag == 256 || tag == 257) PutLe(bytes, at + 8, 20000, type == 3 ? 2 : 4);
  }
  TAImage huge;
  Load(Dir.Write("huge.tif", bytes), huge);
  EXPECT_FALSE(LoadSucceeded(huge.Status));
  EXPECT_EQ(huge.Status & kStatusFailed, kStatusFailed);
}
#endif

TEST_F(RasterTest, TiffOtherLayoutsGoThroughTheImageLibrary) {
  // Files written by the library's own TIFF encoder: compression and tiles.
  FIBITMAP* dib = FreeImage_AllocateT(FIT_UINT16, 40, 30);
  ASSERT_NE(dib, nullptr);
  // Each 16-bit value is x * 1000 + y, so a wrong row or column shows up in the value read back.
  for (int y = 0; y < 30; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(dib, y));
    for (int x = 0; x < 40; ++x) row[x] = uint16_t(x * 1000 + y);
  }
  for (int flags : {TIFF_LZW, TIFF_DEFLATE, TIFF_PACKBITS}) {
    SCOPED_TRACE(flags);
    const std::string path = Dir.Name("c.tif");
    // The flags select LZW, Deflate or PackBits compression in FreeImage's TIFF writer.
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, dib, path.c_str(), flags));
    TAImage image;
    Load(path, image);
    ASSERT_TRUE(LoadSucceeded(image.Status));
    EXPECT_EQ(image.Width(), 40);
    // The library's row 0 is the bottom row, as the program's.
    EXPECT_EQ(image.Value(7, 3), 7003.0f);
    // (39, 29) holds 39 * 1000 + 29 = 39029, the largest value written, and (7, 3) holds 7003.
    EXPECT_EQ(image.Value(39, 29), 39029.0f);
  }
  FreeImage_Unload(dib);
}

TEST_F(RasterTest, DamagedTiffStripsAreRefused) {
  // 16 bytes are exactly one 4 x 4 picture of 8-bit samples. A whole file here is 138 bytes with
  // the data at offset 122, so cutting it to 100 bytes removes the whole strip.
  const std::string data(16, '\x05');
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint32_t MustHave;
  } cases[] = {
      {"strip runs past the end", HandTiff(false, 4, 4, 1, 8, 1, data, true).substr(0, 100),
       kStatusFailed},
      {"byte count below the rows", [&] {
         std::string s = HandTiff(false, 4, 4, 1, 8, 1, data, true);
         // With StripByteCounts present, the entries are 256, 257, 258, 259, 262, 273, 277, 279
         // and 339. Entry 7 is therefore StripByteCounts and + 8 is its value field; 3 bytes
         // cannot hold the 16 bytes of rows.
         PutLe(s, 8 + 2 + 12 * 7 + 8, 3, 4);  // StripByteCounts = 3
         return s;
       }(), kStatusFailed},
      {"offset beyond the file", [&] {
         std::string s = HandTiff(false, 4, 4, 1, 8, 1, data, true);
         // Entry 5 is StripOffsets, and the new offset points almost 2 GB past the end of the
         // file.
         PutLe(s, 8 + 2 + 12 * 5 + 8, 0x7FFFFFF0u, 4);
         return s;
       }(), kStatusFailed},
      {"30001 high", HandTiff(false, 4, 30001, 1, 8, 1, data, false), kStatusRefusedTooLarge},
      {"directory beyond the file", std::string("II\x2a\x00\xff\xff\xff\x0f", 8), kStatusFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    Load(Dir.Write("bad.tif", c.Bytes), image);
    EXPECT_FALSE(LoadSucceeded(image.Status));
    EXPECT_EQ(image.Status & c.MustHave, c.MustHave);
  }
}

TEST_F(RasterTest, SixteenBitViewsFollowTheVisualization) {
  TAImage image;
  image.SetSize(10, 150, false);  // three bands of 64 rows
  FillRamp(image, 1);
  // Linear view of 50..150: a value v is written as clamp((v - 50) / 100, 0, 1) * 65535, so 100
  // becomes about 32768 and anything at or below 50 becomes 0.
  image.Visu.SetLinear(50, 150);
  const std::string path = Dir.Name("v16.tif");
  ASSERT_EQ(SaveImageFile(image, path, TWriterKind::ViewTiff16, false, Opt).Status,
            TSaveStatus::Written);
  TAImage back;
  Load(path, back);
  ASSERT_TRUE(LoadSucceeded(back.Status));
  // Rows 63 and 64 straddle a band edge, and rows 0 and 149 are the first and last.
  for (int32_t y : {0, 63, 64, 100, 149})
    for (int32_t x : {0, 9}) {
      const double f = std::clamp((image.Value(x, y) - 50.0) / 100.0, 0.0, 1.0);
      EXPECT_NEAR(back.Value(x, y), f * 65535, 1.0) << x << "," << y;
    }
  // Using TVisualStretch16 directly, coordinates outside the 10 x 150 picture (x = 10, y = -1)
  // must give 0.
  TVisualStretch16 s(image);
  float r, g, b;
  s.GetRGB(10, 0, r, g, b);
  EXPECT_EQ(g, 0.0f);
  s.GetRGB(0, -1, r, g, b);
  EXPECT_EQ(r, 0.0f);
}

// ---------------------------------------------------------------------------------------
// BMP

// The 8-bit view writers that pack rows alike (blue first for BMP, red first for TIFF).
TEST_F(RasterTest, EightBitViewsReopenWithTheirKind) {
  using TWrite = bool (*)(const TBgraBitmap&, const std::filesystem::path&, bool);
  struct Row {
    const char* name;
    TWrite write;
    bool bmp;
  };
  // Each writer is paired with a file name and a flag marking the BMP writer, whose file size is
  // also checked.
  const Row writers[] = {{"v.bmp", &WriteViewBmp, true}, {"v.tif", &WriteViewTiff8, false}};
  for (const Row& w : writers) {
    for (bool gray : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (gray ? " gray" : " colour"));
      // Three pixels wide: BMP rows are padded to four bytes.
      const TBgraBitmap view = MakeView(3, 5, gray);
      const std::string path = Dir.Name(w.name);
      ASSERT_TRUE(w.write(view, path, gray));
      if (w.bmp) {
        // A gray BMP has 14 + 40 header bytes and a 256-entry palette of 4 bytes (1078 bytes in
        // all), then 3-byte rows padded to 4. A colour BMP has a 54-byte header and 9-byte rows
        // padded to 12.
        EXPECT_EQ(ReadAll(path).size(), size_t(gray ? 1078 + 4 * 5 : 54 + 12 * 5));
      }
      TAImage image;
      Load(path, image);
      ASSERT_TRUE(LoadSucceeded(image.Status));
      EXPECT_EQ(image.Status & kStatusLoaded8Bit, kStatusLoaded8Bit);
      EXPECT_EQ(image.IsColour(), !gray);
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 3; ++x) {
          const uint32_t c = view.Pixel(x, y);
          float r, g, b;
          // The view and the loaded image share row order, so no mirroring is needed here.
          image.GetRGB(x, y, r, g, b);
          if (gray) {
            // Gray files hold the luminance (77 r + 151 g + 28 b) / 256. The weights add up to
            // 256, so for the gray views made here, where r = g = b, it equals g.
            const uint32_t v =
                ((c >> 16 & 0xFF) * 77 + (c >> 8 & 0xFF) * 151 + (c & 0xFF) * 28) / 256;
            ASSERT_EQ(g, float(v));
          } else {
            ASSERT_EQ(r, float(c >> 16 & 0xFF));
            ASSERT_EQ(g, float(c >> 8 & 0xFF));
            ASSERT_EQ(b, float(c & 0xFF));
          }
        }
    }
  }
}

TEST_F(RasterTest, GrayPixelsInAColourBitmapGiveAMonochromeImage) {
  auto b = std::make_unique<TRasterBitmap>();
  ASSERT_TRUE(b->Allocate(4, 2, 4));
  // Stride * 2 fills both rows with gray 77, padding included.
  std::memset(b->Data.get(), 77, size_t(b->Stride * 2));
  // Row(0) is the bitmap's top row, which becomes image row 1 of the 2-row image.
  b->Row(0)[0] = b->Row(0)[1] = b->Row(0)[2] = 200;  // top-left pixel, still gray
  // The bitmap moves into the slot that loads from kMemoryBitmapPath read.
  HandOverBitmap(std::move(b));
  TAImage image;
  Load(std::string(kMemoryBitmapPath), image);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_FALSE(image.IsColour());
  EXPECT_EQ(image.Value(0, 1), 200.0f);
  EXPECT_EQ(image.Value(3, 0), 77.0f);
  // The slot is emptied by the load.
  TAImage again;
  Load(std::string(kMemoryBitmapPath), again);
  EXPECT_FALSE(LoadSucceeded(again.Status));
}

TEST_F(RasterTest, OversizedBmpIsRefusedFromItsHeader) {
  const TBgraBitmap view = MakeView(2, 2, false);
  const std::string path = Dir.Name("big.bmp");
  ASSERT_TRUE(WriteViewBmp(view, path, false));
  std::string bytes = ReadAll(path);
  // Offset 22 is the info header's height field. A negative height marks a top-down BMP, here of
  // 30001 rows, which must be refused from the header alone.
  PutLe(bytes, 22, uint32_t(-30001), 4);  // top-down, 30001 rows
  TAImage image;
  Load(Dir.Write("big.bmp", bytes), image);
  EXPECT_EQ(image.Status & kStatusRefusedTooLarge, kStatusRefusedTooLarge);
}

// A BMP file: file header, a header of headerSize bytes (12: OS/2 core, else info header with
// the masks in it from 52 bytes on), then extra (masks after a 40-byte header, palette),
// then the pixel bytes.
std::string BmpBytes(uint32_t headerSize, int32_t w, int32_t h, uint32_t bits, uint32_t compression,
                     const std::string& extra, const std::string& pixels,
                     const std::array<uint32_t, 3>& masks = {0, 0, 0}) {
  // The 14-byte file header starts with BM. The file size at offset 2 and the pixel offset at 10
  // are filled in last, once extra and pixels are appended.
  std::string s(14 + headerSize, '\0');
  s[0] = 'B';
  s[1] = 'M';
  PutLe(s, 14, headerSize, 4);
  // The 12-byte core header uses 16-bit fields from 18 to 25. Larger headers hold 32-bit width and
  // height at 18 and 22, planes at 26, bits at 28 and compression at 30 (0 none, 1 RLE8, 2 RLE4, 3
  // bit fields, 4 JPEG).
  if (headerSize == 12) {
    PutLe(s, 18, uint32_t(w), 2);
    PutLe(s, 20, uint32_t(h), 2);
    PutLe(s, 22, 1, 2);
    PutLe(s, 24, bits, 2);
  } else {
    PutLe(s, 18, uint32_t(w), 4);
    PutLe(s, 22, uint32_t(h), 4);
    PutLe(s, 26, 1, 2);
    PutLe(s, 28, bits, 2);
    PutLe(s, 30, compression, 4);
    // Offset 54 is 14 + 40, just past the 40-byte part, where larger headers keep the red, green
    // and blue masks.
    if (headerSize >= 52)
      for (int k = 0; k < 3; ++k) PutLe(s, 54 + 4 * size_t(k), masks[size_t(k)], 4);
  }
  s += extra;
  // Pixel data starts right after the header and the extra bytes.
  PutLe(s, 10, uint32_t(s.size()), 4);
  s += pixels;
  PutLe(s, 2, uint32_t(s.size()), 4);
  return s;
}

// Packs each value as a little-endian 32-bit word, for masks and pixel words.
std::string Le32Bytes(std::initializer_list<uint32_t> values) {
  std::string s;
  for (uint32_t v : values) s += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  return s;
}

// BMP layouts no peer writes, or whose details the peers disagree on; each expected picture
// is given as red, green, blue per pixel, top row first.
TEST_F(RasterTest, BmpLayoutsTable) {
  // Palette entries: 0 black-ish, 1 red, 2 green, 3 blue (4 bytes each; 3 for OS/2 core).
  const std::string pal4 = std::string("\x01\x02\x03\0", 4) + std::string("\0\0\xff\0", 4) +
                           std::string("\0\xff\0\0", 4) + std::string("\xff\0\0\0", 4);
  // Core palettes use 3-byte entries; only entries 0 and 1 are present, which is enough for 1-bit
  // pixels.
  const std::string pal3 = std::string("\x01\x02\x03", 3) + std::string("\0\0\xff", 3);
  using Rgb = std::array<int, 3>;
  // Palette entries are stored blue, green, red, so entry 0, stored as 01 02 03, reads as red 3,
  // green 2, blue 1.
  const Rgb k0{3, 2, 1}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255};
  // In the V5 case the masks are red 0x0000FF00, green 0x00FF0000 and blue 0xFF000000, so the word
  // 0x11223300 reads red 0x33, green 0x22, blue 0x11. The 565 word 0x0401 splits into red 0, green
  // 32 and blue 1. The default 5-5-5 word 0x7C03 has red 31, widened to 255, and blue 3, widened
  // to 3 * 255 / 31 ≈ 24.7 and rounded to 25.
  struct TCase {
    const char* Name;
    std::string Bytes;
    int32_t W, H;
    std::vector<Rgb> Top;  // expected pixels, top row first
  } cases[] = {
      // OS/2 core header: 16-bit sizes, 3-byte palette entries; 1-bit rows padded to 4 bytes.
      {"core 1-bit", BmpBytes(12, 3, 2, 1, 0, pal3, std::string("\xa0\0\0\0\x40\0\0\0", 8)), 3, 2,
       {k0, R, k0, R, k0, R}},
      // RLE8, bottom row first: a run, end of line; a delta of (1, 0), a literal of three
      // (padded to an even count), end of bitmap. Unreached pixels take entry 0.
      {"rle8 with delta", BmpBytes(40, 5, 3, 8, 1, pal4,
                                   std::string("\x05\x01\0\0\0\x02\x01\0\0\x03\x02\x03\x01\0\0\x01", 16)),
       5, 3, {k0, k0, k0, k0, k0, k0, G, B, R, k0, R, R, R, R, R}},
      // RLE4: a run alternates its two nibbles; a literal of three nibbles takes two bytes
      // plus padding; a run longer than the row is cut at the row's end.
      {"rle4 runs and literal", BmpBytes(40, 4, 2, 4, 2, pal4,
                                         std::string("\x04\x12\0\0\0\x03\x32\x10\0\0\x01", 11)),
       4, 2, {B, G, R, k0, R, G, R, G}},
      // Top-down 32-bit bit fields in a V5 header, masks in an unusual order.
      {"v5 top-down 32-bit fields", BmpBytes(124, 2, -2, 32, 3, "",
                                             Le32Bytes({0x11223300, 0x44556600, 0x778899AA, 0x000000FF}),
                                             {0x0000FF00, 0x00FF0000, 0xFF000000}),
       2, -2, {{0x33, 0x22, 0x11}, {0x66, 0x55, 0x44}, {0x99, 0x88, 0x77}, {0, 0, 0}}},
      // 16-bit 5-6-5 with the masks after a 40-byte header: 5- and 6-bit codes widen to the
      // nearest 8-bit level (31 → 255, 1 → 8, 32 of 63 → 130).
      {"16-bit 565 masks after header", BmpBytes(40, 2, 1, 16, 3, Le32Bytes({0xF800, 0x07E0, 0x001F}),
                                                 Le32Bytes({0x0401u | 0xF800u << 16})),
       2, 1, {{0, 130, 8}, {255, 0, 0}}},
      // 16 bits without masks: 5-5-5.
      {"16-bit 555 default", BmpBytes(40, 1, 1, 16, 0, "", Le32Bytes({0x7C00 | 0x0003})), 1, 1,
       {{255, 0, 25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    Load(Dir.Write("t.bmp", c.Bytes), image);
    ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
    // A negative height marks a top-down file, but the picture still has |H| rows.
    const int32_t h = std::abs(c.H);
    ASSERT_EQ(image.Width(), c.W);
    ASSERT_EQ(image.Height(), h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < c.W; ++x) {
        float r, g, b;
        // Expected pixels are listed top row first, so file row y is image row h - 1 - y for both
        // bottom-up and top-down files.
        image.GetRGB(x, h - 1 - y, r, g, b);
        const Rgb& e = c.Top[size_t(y * c.W + x)];
        EXPECT_EQ(r, float(e[0])) << x << "," << y;
        EXPECT_EQ(g, float(e[1])) << x << "," << y;
        EXPECT_EQ(b, float(e[2])) << x << "," << y;
      }
  }
}

TEST_F(RasterTest, DamagedBmpsFailTable) {
  const std::string pal = std::string("\0\0\0\0\xff\xff\xff\0", 8);
  std::string insideHeader = BmpBytes(40, 2, 2, 24, 0, "", std::string(16, 'x'));
  // A pixel offset of 20 lies inside the 54 bytes of headers.
  PutLe(insideHeader, 10, 20, 4);  // pixels said to start inside the header
  std::string hugeHeader = BmpBytes(40, 2, 2, 24, 0, "", std::string(16, 'x'));
  // A header size field of almost 2 GB, far beyond the file.
  PutLe(hugeHeader, 14, 0x7FFFFFF0u, 4);
  std::string noPlanes = BmpBytes(40, 2, 2, 24, 0, "", std::string(16, 'x'));
  // Planes is set to 0, and the load is expected to fail.
  PutLe(noPlanes, 26, 0, 2);
  std::string paletteAway = BmpBytes(40, 8, 1, 1, 0, "", std::string(4, '\0'));
  // A 1-bit picture needs a palette between the header and the pixels; moving the pixel offset
  // 4096 bytes past the header puts both beyond the end.
  PutLe(paletteAway, 10, 14 + 40 + 4096, 4);  // palette and pixels past the end
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint32_t MustHave;
  } cases[] = {
      {"rows missing", BmpBytes(40, 4, 4, 24, 0, "", std::string(40, 'x')), kStatusFailed},
      {"rle8 without end", BmpBytes(40, 4, 4, 8, 1, pal, std::string("\x04\x01\0\0", 4)), kStatusFailed},
      {"rle8 literal past the end", BmpBytes(40, 4, 1, 8, 1, pal, std::string("\0\x09\x01\x01", 4)),
       kStatusFailed},
      {"rle8 delta past the end", BmpBytes(40, 4, 4, 8, 1, pal, std::string("\0\x02\x01", 3)), kStatusFailed},
      // 30000 × 30000 from twelve bytes of RLE: refused before the picture is allocated.
      {"rle expanding beyond any bound", BmpBytes(40, 30000, 30000, 8, 1, pal, std::string("\0\x01\0\0\0\0\0\0\0\0\0\0", 12)),
       kStatusFailed},
      {"embedded jpeg", BmpBytes(40, 2, 2, 0, 4, "", std::string(16, 'x')), kStatusFailed},
      {"2-bit pixels", BmpBytes(40, 2, 2, 2, 0, pal, std::string(16, 'x')), kStatusFailed},
      {"bit fields of 24 bits", BmpBytes(40, 2, 2, 24, 3, Le32Bytes({1, 2, 4}), std::string(16, 'x')),
       kStatusFailed},
      {"OS/2 huffman", BmpBytes(64, 8, 2, 1, 3, pal, std::string(8, 'x')), kStatusFailed},
      {"pixels inside the header", insideHeader, kStatusFailed},
      {"header size of 2 GB", hugeHeader, kStatusFailed},
      {"no plane", noPlanes, kStatusFailed},
      {"palette past the end", paletteAway, kStatusFailed},
      {"core header 30001 wide", BmpBytes(12, 30001, 2, 24, 0, "", std::string(16, 'x')),
       kStatusRefusedTooLarge},
  };
  // Each case needs only its named bit set. For instance, "rows missing" gives 40 bytes where four
  // 12-byte rows of 24-bit pixels need 48.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    Load(Dir.Write("bad.bmp", c.Bytes), image);
    EXPECT_FALSE(LoadSucceeded(image.Status));
    EXPECT_EQ(image.Status & c.MustHave, c.MustHave) << image.Status;
  }
}

// ---------------------------------------------------------------------------------------
// JPEG

TEST_F(RasterTest, JpegFullAndReducedScale) {
  // Flat 8 x 8 blocks survive compression almost exactly.
  TBgraBitmap view;
  ASSERT_TRUE(view.SetSize(64, 48));
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // Levels change every 16 pixels, on 8 x 8 block boundaries: green steps through 0, 60, 120,
      // 180 across, red through 0, 100, 200 down, and blue stays at 90.
      const uint32_t g = uint32_t((x / 16) * 60), r = uint32_t((y / 16) * 100);
      view.SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | 90);
    }
  const std::string path = Dir.Name("v.jpg");
  ASSERT_TRUE(WriteViewJpeg(view, path, 95));
  int32_t w, h;
  JpegSize(path, w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  TAImage image;
  Load(path, image);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_EQ(image.Status & kStatusLoaded8Bit, kStatusLoaded8Bit);
  ASSERT_TRUE(image.IsColour());
  // Sample points sit inside flat blocks; a tolerance of 3 covers rounding at quality 95.
  for (auto [x, y] : {std::pair{4, 4}, {36, 20}, {60, 44}}) {
    float r, g, b;
    // Image and view coordinates are compared without mirroring.
    image.GetRGB(x, y, r, g, b);
    EXPECT_NEAR(g, (x / 16) * 60, 3) << x << "," << y;
    EXPECT_NEAR(r, (y / 16) * 100, 3) << x << "," << y;
    EXPECT_NEAR(b, 90, 3);
  }
  for (int32_t scale : {2, 4, 8}) {
    TRasterBitmap bitmap;
    // Scale divides each side, e.g. 64 / 8 = 8 and 48 / 8 = 6.
    ASSERT_TRUE(DecodeJpeg(path, scale, true, bitmap));
    EXPECT_EQ(bitmap.Width, 64 / scale);
    EXPECT_EQ(bitmap.Height, 48 / scale);
    // Top-right block: green 180, red 0 (the view's top row is its last).
    const uint8_t* p = bitmap.Row(0) + (bitmap.Width - 1) * 3;
    // Decoded bitmaps store blue, green, red per pixel, so p[1] is green and p[2] is red; the
    // tolerance of 8 allows for reduced-scale decoding.
    EXPECT_NEAR(p[1], 180, 8);
    EXPECT_NEAR(p[2], 200, 8);
  }
  TRasterBitmap none;
  // Scale 3 is not one of the tested steps and must fail.
  EXPECT_FALSE(DecodeJpeg(path, 3, false, none));
}

// A baseline JPEG of 1 or 3 components written by libjpeg itself; sample(x, y, c).
template <class F>
bool WriteJpegFile(const std::string& path, int32_t w, int32_t h, int32_t components, F&& sample) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  // libjpeg's standard error handler exits the process on a fatal error, so this helper only
  // returns false when the file cannot be opened or closed.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = JDIMENSION(w);
  info.image_height = JDIMENSION(h);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set first.
  jpeg_set_defaults(&info);
  // Quality 85, with TRUE forcing baseline quantization tables.
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(components));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < components; ++c) row[size_t(x * components + c)] = sample(x, y, c);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The result of fclose decides success, so a failed final flush reports false.
  return std::fclose(f) == 0;
}

// The loader's planes hold exactly what the plain decoder gives, row for row (file rows
// from the top), for sizes on both sides of the parallel path and for every kind.
TEST_F(RasterTest, JpegLoadMatchesThePlainDecoderTable) {
  struct TCase {
    const char* Name;
    int32_t W, H, Components;
    bool GrayPixels;  // a colour file whose pixels are all gray
    bool Colour;      // the image expected
  } cases[] = {
      {"colour small", 61, 37, 3, false, true},
      {"colour large", 1203, 997, 3, false, true},
      {"gray file large", 1100, 1001, 1, false, false},
      {"colour file of gray pixels, large", 1030, 1020, 3, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.Name("t.jpg");
    ASSERT_TRUE(WriteJpegFile(path, c.W, c.H, c.Components, [&](int32_t x, int32_t y, int32_t k) {
      // A diagonal ramp with an extra step every 40 columns. Colour files add 70 per component
      // plus y so the channels differ, except in the gray-pixel case.
      const int32_t v = (x * 3 + y * 5 + (x / 40) * 50) & 0xFF;
      return uint8_t(c.GrayPixels || c.Components == 1 ? v : (v + k * 70 + y) & 0xFF);
    }));
    TRasterBitmap ref;
    // Reference decode at full scale, rows top first, pixels stored as blue, green, red.
    ASSERT_TRUE(DecodeJpeg(path, 1, false, ref));
    TAImage image;
    Load(path, image);
    ASSERT_TRUE(LoadSucceeded(image.Status));
    ASSERT_EQ(image.Width(), c.W);
    ASSERT_EQ(image.Height(), c.H);
    ASSERT_EQ(image.IsColour(), c.Colour);
    // Mismatches are counted rather than asserted per pixel, so a large picture reports a single
    // number; each bool adds 0 or 1.
    int64_t wrong = 0;
    for (int32_t r = 0; r < c.H; ++r) {
      const uint8_t* p = ref.Row(r);
      for (int32_t x = 0; x < c.W; ++x, p += 3) {
        float red, green, blue;
        image.GetRGB(x, c.H - 1 - r, red, green, blue);
        // Gray images compare only green; colour images compare all three channels exactly.
        wrong += green != p[1] || (c.Colour && (red != p[2] || blue != p[0]));
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(RasterTest, JpegOfGrayPixelsOpensMonochrome) {
  const std::string path = Dir.Name("g.jpg");
  ASSERT_TRUE(WriteViewJpeg(MakeView(16, 16, true), path, 90));
  TAImage image;
  Load(path, image);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_FALSE(image.IsColour());
}

TEST_F(RasterTest, JpegPreviewScaleSteps) {
  const struct {
    int32_t W, H, Scale;
  } cases[] = {{800, 600, 1}, {801, 10, 2}, {10, 1600, 2}, {1601, 1, 4},
               {4000, 3000, 8}, {3200, 3200, 4}};
  // The cases probe both sides of 800 and 1600 for either side length: 801 x 10 and 10 x 1600 both
  // give 2, 1601 x 1 gives 4, and the larger pictures give 4 or 8.
  for (const auto& c : cases) EXPECT_EQ(JpegPreviewScale(c.W, c.H), c.Scale) << c.W << "x" << c.H;
}

TEST_F(RasterTest, DamagedJpegsGiveAStatus) {
  const std::string path = Dir.Name("ok.jpg");
  ASSERT_TRUE(WriteViewJpeg(MakeView(32, 32, false), path, 90));
  const std::string good = ReadAll(path);
  std::string wide = good;
  // Finds the first FF C0 start-of-frame marker. After the marker come a 2-byte length, a 1-byte
  // precision, a 2-byte height and a 2-byte width, so the width sits at + 7 and + 8.
  const size_t sof = wide.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  wide[sof + 7] = char(30001 >> 8);  // width high byte (SOF: length, precision, height, width)
  wide[sof + 8] = char(30001 & 0xFF);
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint32_t MustHave;
  } cases[] = {{"truncated header", good.substr(0, 30), kStatusFailed},
               {"no start marker", "GIF89a" + good, kStatusFailed},
               {"30001 wide", wide, kStatusRefusedTooLarge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    Load(Dir.Write("bad.jpg", c.Bytes), image);
    EXPECT_FALSE(LoadSucceeded(image.Status));
    EXPECT_EQ(image.Status & c.MustHave, c.MustHave);
  }
  // A file cut inside the entropy-coded data still decodes (the decoder pads it).
  TAImage cut;
  // Only the width is checked; pixels past the cut are not compared.
  Load(Dir.Write("cut.jpg", good.substr(0, good.size() - 100)), cut);
  EXPECT_EQ(cut.Width(), 32);
}

// ---------------------------------------------------------------------------------------
// Image library formats

TEST_F(RasterTest, ImageLibraryFormatsWithTransparencyAndFloat) {
  // 32-bit picture with alpha, saved as PSD... or as any of the library's formats that
  // keep alpha; the loader must turn the alpha into the mask.
  FIBITMAP* rgba = FreeImage_Allocate(5, 4, 32);
  ASSERT_NE(rgba, nullptr);
  for (int y = 0; y < 4; ++y) {
    BYTE* row = FreeImage_GetScanLine(rgba, y);
    for (int x = 0; x < 5; ++x) {
      // Red steps by 10 across, green by 20 down, and blue stays at 7. Column 0 is fully
      // transparent and all other columns are opaque.
      row[4 * x + FI_RGBA_RED] = BYTE(10 * x);
      row[4 * x + FI_RGBA_GREEN] = BYTE(20 * y);
      row[4 * x + FI_RGBA_BLUE] = 7;
      row[4 * x + FI_RGBA_ALPHA] = BYTE(x == 0 ? 0 : 255);
    }
  }
  const std::string psd = Dir.Name("a.psd");
  ASSERT_TRUE(FreeImage_Save(FIF_PSD, rgba, psd.c_str(), 0));
  FreeImage_Unload(rgba);
  TAImage image;
  Load(psd, image);
  ASSERT_TRUE(LoadSucceeded(image.Status)) << image.Status;
  ASSERT_TRUE(image.IsColour());
  float r, g, b;
  // (3, 2) must read red 30 and green 40; FreeImage scanlines and image rows are both bottom
  // first, so y is not mirrored.
  image.GetRGB(3, 2, r, g, b);
  EXPECT_EQ(r, 30.0f);
  EXPECT_EQ(g, 40.0f);
  EXPECT_EQ(b, 7.0f);
  ASSERT_TRUE(image.Mask->HasStorage());
  // Alpha 0 becomes weight 0 and alpha 255 becomes 65535.
  EXPECT_EQ(image.Mask->Weight(0, 2), 0);
  EXPECT_EQ(image.Mask->Weight(1, 2), 65535);

  FIBITMAP* rgbf = FreeImage_AllocateT(FIT_RGBF, 3, 2);
  ASSERT_NE(rgbf, nullptr);
  for (int y = 0; y < 2; ++y) {
    auto* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(rgbf, y));
    // At (2, 1) the float pixel is red 1.0, green 0.25, blue 1.125.
    for (int x = 0; x < 3; ++x) row[x] = FIRGBF{0.5f * float(x), 0.25f, float(y) + 0.125f};
  }
  for (const auto& [fif, name] : {std::pair{FIF_HDR, "f.hdr"}, {FIF_EXR, "f.exr"}}) {
    SCOPED_TRACE(name);
    const std::string path = Dir.Name(name);
    ASSERT_TRUE(FreeImage_Save(fif, rgbf, path.c_str(), 0));
    TAImage f;
    Load(path, f);
    ASSERT_TRUE(LoadSucceeded(f.Status));
    EXPECT_TRUE(f.IsFloat);
    EXPECT_TRUE(f.IsColour());
    f.GetRGB(2, 1, r, g, b);
    // A tolerance of 0.01 covers formats that store floats with reduced precision, such as the
    // shared-exponent encoding of HDR.
    EXPECT_NEAR(r, 1.0f, 0.01f);
    EXPECT_NEAR(g, 0.25f, 0.01f);
    EXPECT_NEAR(b, 1.125f, 0.01f);
  }
  FreeImage_Unload(rgbf);

  TAImage junk;
  // A GIF signature followed by plain text must not load.
  Load(Dir.Write("junk.gif", "GIF89a but not really a picture"), junk);
  EXPECT_FALSE(LoadSucceeded(junk.Status));
}

}  // namespace

// FreeImage leaks a 64-byte block inside one of its format readers; not ours to free. Leak
// checks of the sanitizer builds ignore allocations made inside that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfreeimage.so\n"; }
