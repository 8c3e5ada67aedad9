/*
 * Checks the PNG reader and writers along two routes. The first is TPNGManager, whose Decode fills
 * Width, Height, BitDepth and ColourType and whose PixelAt reads pixels in file coordinates with
 * row 0 at the top. The second is the LoadImage/SaveImageFile path, which fills a TAImage whose
 * row 0 is the bottom. Decoding fixtures are seeded pseudo-random samples encoded by a test
 * helper, and Expected recomputes each pixel from those same samples, so no reference files are
 * needed. Writer tests save an image, reopen it through the loader and compare pixels, FITS
 * keywords, WCS and display levels. Hostile-file tests corrupt or hand-build byte streams and
 * require both routes to refuse them with a status bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "RasterTestUtil.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "formats/uPng.h"
#include "formats/uRaster.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

using namespace orlu;
using namespace orlu::testing_formats;

namespace {

// Binary mode keeps every byte unchanged. A file that cannot be opened yields an empty string,
// which Chunks then reads as having no chunks.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each char goes through uint8_t before widening, so bytes of 0x80 and above do not sign-extend;
// bytes 00 00 00 0D give 13, the IHDR length. The caller must keep at + 3 inside the string.
uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// Chunk types and lengths of a PNG file, in order.
std::vector<std::pair<std::string, uint32_t>> Chunks(const std::string& png) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // The walk starts after the 8-byte signature. Each chunk takes 4 length bytes, 4 type bytes, its
  // data and a 4-byte CRC, so the next chunk begins 12 + len further on: IHDR with len 13 at
  // offset 8 puts the next chunk at 33. Fewer than 12 remaining bytes end the walk, and so does a
  // length pointing past the end.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(png, at);
    out.emplace_back(png.substr(at + 4, 4), len);
    at += 12 + size_t(len);
  }
  return out;
}

// Repeatable pseudo-random samples.
struct TLcg {
  // The seed is fixed, so every run produces the same samples and any failure reproduces.
  uint32_t S = 12345;
  uint32_t Next(uint32_t n) {
    // Unsigned wraparound makes this a linear congruential step modulo 2^32.
    S = S * 134775813u + 1u;
    // Scales the state into 0..n-1 by keeping the high 32 bits of S * n; S = 2^31 with n = 256
    // gives 128, and n = 0 gives 0.
    return uint32_t((uint64_t(S) * n) >> 32);
  }
};

TPngFixture RandomFixture(int32_t ct, int32_t depth, bool interlaced, int32_t w, int32_t h) {
  TPngFixture s;
  s.Width = w;
  s.Height = h;
  s.Depth = depth;
  s.ColourType = ct;
  s.Interlaced = interlaced;
  TLcg lcg;
  // Palette indices are capped at 7 because the fixture palette has seven entries: depth 1 allows
  // 2 levels, depth 2 allows 4, and depths 4 and 8 allow 7. Other colour types use the full range,
  // which is 65536 levels at depth 16.
  const uint32_t levels = ct == 3 ? std::min<uint32_t>(1u << depth, 7u) : (1u << depth);
  // One value per sample, with SamplesOf(ct) samples per pixel in the order Expected indexes them.
  s.Samples.resize(size_t(w) * h * SamplesOf(ct));
  for (auto& v : s.Samples) v = lcg.Next(levels);
  // Corners pinned to the extremes, where shifts and scaling go wrong first.
  s.Samples[0] = levels - 1;
  // back() is the last sample of the bottom-right pixel, in the file's last row.
  s.Samples.back() = 0;
  // Entry i is red 10 + i, green 100 + 3i, blue 250 - i; the seven entries are all distinct, so a
  // wrong index shows up.
  if (ct == 3)
    for (uint32_t i = 0; i < 7; ++i) s.Palette.insert(s.Palette.end(), {uint8_t(10 + i), uint8_t(100 + 3 * i), uint8_t(250 - i)});
  return s;
}

// Expected red, green, blue, alpha of a pixel, from the format's rules.
void Expected(const TPngFixture& s, int32_t x, int32_t y, int32_t e[4]) {
  // Fills e with red, green, blue and alpha. Alpha stays 0 for colour types without an alpha
  // sample, which is what PixelAt must report for them.
  const int32_t spp = SamplesOf(s.ColourType);
  const uint32_t* p = &s.Samples[(size_t(y) * s.Width + x) * spp];
  e[3] = 0;
  switch (s.ColourType) {
    case 0: {
      // Gray below 8 bits is widened to 0..255 by v * 255 / (2^depth - 1): depth 2 with sample 2
      // gives 170, and depth 1 with sample 1 gives 255. Depths 8 and 16 keep the raw sample.
      const int32_t v = s.Depth < 8 ? int32_t(p[0] * 255 / ((1u << s.Depth) - 1)) : int32_t(p[0]);
      e[0] = e[1] = e[2] = v;
      break;
    }
    case 3:
      // Palette pixels expect the entry's three bytes. Samples never exceed 6, so the index stays
      // inside the 21-byte palette.
      for (int k = 0; k < 3; ++k) e[k] = s.Palette[p[0] * 3 + k];
      break;
    case 4:
      // Gray with alpha is only tested at depths 8 and 16, so both samples are expected unscaled.
      e[0] = e[1] = e[2] = int32_t(p[0]);
      e[3] = int32_t(p[1]);
      break;
    default:
      // Colour types 2 and 6 keep their raw samples; only type 6 carries alpha, in the fourth
      // sample.
      for (int k = 0; k < 3; ++k) e[k] = int32_t(p[k]);
      if (s.ColourType == 6) e[3] = int32_t(p[3]);
  }
}

class PngTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  TQVOptions Opt;
  // Loads through the built-in loader table with the fixture's options; tests then read the
  // outcome from the TAImage status and planes.
  void Load(const std::string& path, TAImage& image) {
    LoadImage(BuiltinLoaders(), path, 0, image, Opt);
  }
};

// ---------------------------------------------------------------------------------------
// Decoding: every colour type and depth, plain and interlaced, with all five row filters.

struct TDecodeCase {
  int32_t ColourType, Depth;
  bool Interlaced;
};

TEST_F(PngTest, DecodesEveryColourTypeAndDepth) {
  // The non-interlaced rows list every colour type and depth pair the PNG standard allows; the
  // interlaced rows take a sample across them.
  const TDecodeCase cases[] = {
      {0, 1, false}, {0, 2, false}, {0, 4, false}, {0, 8, false}, {0, 16, false},
      {2, 8, false}, {2, 16, false}, {3, 1, false}, {3, 2, false}, {3, 4, false},
      {3, 8, false}, {4, 8, false}, {4, 16, false}, {6, 8, false}, {6, 16, false},
      {0, 1, true},  {0, 4, true},  {0, 16, true},  {2, 8, true},  {3, 2, true},
      {4, 16, true}, {6, 8, true},  {6, 16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("colour type " + std::to_string(c.ColourType) + ", depth " +
                 std::to_string(c.Depth) + (c.Interlaced ? ", interlaced" : ""));
    // 13 x 11: odd sizes leave Adam7 passes partly empty and rows with spare bits.
    const TPngFixture s = RandomFixture(c.ColourType, c.Depth, c.Interlaced, 13, 11);
    const std::string path = Dir.Write("t.png", EncodePng(s));
    TPNGManager png;
    // An ASSERT failure inside this loop returns from the whole test, so the remaining cases are
    // not run.
    ASSERT_TRUE(png.Decode(path, true));
    EXPECT_EQ(png.Width, 13);
    EXPECT_EQ(png.Height, 11);
    for (int32_t y = 0; y < s.Height; ++y)
      for (int32_t x = 0; x < s.Width; ++x) {
        int32_t e[4], r, g, b, a;
        Expected(s, x, y, e);
        ASSERT_TRUE(png.PixelAt(x, y, r, g, b, a));
        ASSERT_EQ(r, e[0]) << x << "," << y;
        ASSERT_EQ(g, e[1]) << x << "," << y;
        ASSERT_EQ(b, e[2]) << x << "," << y;
        ASSERT_EQ(a, e[3]) << x << "," << y;
      }
    int32_t r, g, b, a;
    // A column equal to the width or a negative row must be refused rather than read.
    EXPECT_FALSE(png.PixelAt(13, 0, r, g, b, a));
    EXPECT_FALSE(png.PixelAt(0, -1, r, g, b, a));

    // The loader puts file row 0 at the top (image row h - 1); palette files are colour.
    TAImage image;
    Load(path, image);
    ASSERT_TRUE(LoadSucceeded(image.Status));
    // Gray types 0 and 4 load as monochrome; palette type 3 loads as colour.
    const bool colour = c.ColourType == 2 || c.ColourType == 3 || c.ColourType == 6;
    EXPECT_EQ(image.IsColour(), colour);
    for (int32_t y = 0; y < s.Height; ++y)
      for (int32_t x = 0; x < s.Width; ++x) {
        int32_t e[4];
        Expected(s, x, y, e);
        float fr, fg, fb;
        // File row y is image row h - 1 - y, so file row 0 of the 11-row fixture lands on image
        // row 10.
        image.GetRGB(x, s.Height - 1 - y, fr, fg, fb);
        // Green is compared for every image; red and blue are only checked separately for colour
        // images.
        ASSERT_EQ(fg, float(e[1]));
        if (colour) {
          ASSERT_EQ(fr, float(e[0]));
          ASSERT_EQ(fb, float(e[2]));
        }
      }
    // Depths of 8 and below all load as 8-bit data; only 16-bit files report BITPIX 16 and clear
    // the 8-bit flag.
    EXPECT_EQ(image.Header.GetInt("BITPIX"), c.Depth == 16 ? 16 : 8);
    EXPECT_EQ((image.Status & kStatusLoaded8Bit) == kStatusLoaded8Bit, c.Depth != 16);
    // Alpha samples are dropped on load, so even types 4 and 6 leave the mask without storage.
    EXPECT_EQ(image.Mask->HasStorage(), false);  // alpha is not kept
  }
}

TEST_F(PngTest, StreamSplitOverManyChunksDecodes) {
  TPngFixture s = RandomFixture(2, 16, false, 40, 30);
  // Splitting the compressed stream over 37 IDAT chunks forces the decoder to join the pieces. The
  // bottom-right pixel is read because its bytes come last in the stream.
  s.IdatPieces = 37;
  TPNGManager png;
  ASSERT_TRUE(png.Decode(Dir.Write("split.png", EncodePng(s)), true));
  int32_t r, g, b, a, e[4];
  ASSERT_TRUE(png.PixelAt(39, 29, r, g, b, a));
  Expected(s, 39, 29, e);
  EXPECT_EQ(b, e[2]);
}

// ---------------------------------------------------------------------------------------
// Writing and reopening.

void FillRamp(TAImage& image, float scale, float offset) {
  // Values run 0..250 from (x*7 + y*13) mod 251, with red offset by 1 and blue by 2, so a swapped
  // channel fails. Scale 1 keeps the maximum at 252, within 8 bits; scale 200 reaches 50002, which
  // needs 16 bits.
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) {
      const float v = float((x * 7 + y * 13) % 251) * scale + offset;
      image.SetRGB(x, y, v + 1, v, v + 2);
    }
}

TEST_F(PngTest, DataPngReopensWithKeywordsPixelsViewAndSolution) {
  for (bool colour : {false, true})
    for (float scale : {1.0f, 200.0f}) {
      SCOPED_TRACE(std::string(colour ? "colour" : "gray") + (scale > 1 ? " 16-bit" : " 8-bit"));
      TAImage image;
      image.SetSize(37, 23, colour);
      FillRamp(image, scale, 0);
      TFitsStrings& h = image.Header;
      h.SetString("OBJECT", "M 42", true);
      h.SetReal("EXPTIME", true, 120.5);
      h.AddComment("a comment card");
      h.AddHistory("a history card");
      // The checks after reloading expect these keys to come back as Visu.Low 20 and Visu.High
      // 180.
      h.SetVisuKeys(0, 180, 20);
      // A full set of TAN projection cards, so the reloaded image must report HasWcs.
      for (const char* card : {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRPIX1  = 18.0",
                               "CRPIX2  = 12.0", "CRVAL1  = 150.25", "CRVAL2  = -30.5",
                               "CD1_1   = -0.0002", "CD1_2   = 0.0", "CD2_1   = 0.0",
                               "CD2_2   = 0.0002"})
        h.SetCard(card);
      const std::string path = Dir.Name("data.png");
      const TSaveResult r = SaveImageFile(image, path, TWriterKind::PngData, false, Opt);
      ASSERT_EQ(r.Status, TSaveStatus::Written) << r.Message;

      TAImage back;
      Load(path, back);
      ASSERT_TRUE(LoadSucceeded(back.Status));
      EXPECT_TRUE(back.Status & kStatusFitsHeader);
      // Data PNGs must reopen as the same image at both 8 and 16 bits.
      EXPECT_TRUE(back.SameImage(image));
      EXPECT_EQ(back.Header.GetInt("BITPIX"), scale > 1 ? 16 : 8);
      for (const char* key : {"OBJECT", "EXPTIME", "CTYPE1", "CRVAL2", "CD2_2", "ORLUUMIN"})
        EXPECT_EQ(back.Header.GetValueText(key), image.Header.GetValueText(key)) << key;
      // COMMENT and HISTORY cards come back as whole card strings, located with IndexOf.
      EXPECT_GE(back.Header.IndexOf("COMMENT a comment card"), 0);
      EXPECT_GE(back.Header.IndexOf("HISTORY a history card"), 0);
      EXPECT_TRUE(back.HasWcs);
      EXPECT_FLOAT_EQ(back.Visu.Low, 20.0f);
      EXPECT_FLOAT_EQ(back.Visu.High, 180.0f);
    }
}

TEST_F(PngTest, DepthFollowsTheDataRange) {
  struct TCase {
    const char* Name;
    float Extra;
    int32_t Depth;
    float Stored;
  } cases[] = {{"0..255", 255, 8, 255}, {"one value 256", 256, 16, 256},
               {"one value -1", -1, 16, 0}, {"above 65535", 70000, 16, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAImage image;
    image.SetSize(5, 4, false);
    FillRamp(image, 1, 0);
    // The ramp of a 5 x 4 image stays within 0..69, so this one pixel alone decides the depth. A
    // value of 255 still fits 8 bits, while 256 or a negative value forces 16 bits. Out-of-range
    // values are stored clamped: -1 as 0 and 70000 as 65535.
    image.MainPlane->SetPixel(2, 1, c.Extra);
    const std::string path = Dir.Name("d.png");
    ASSERT_TRUE(WritePngFromImage(image, path, "", nullptr, false));
    TPNGManager png;
    ASSERT_TRUE(png.Decode(path, true));
    EXPECT_EQ(png.BitDepth, c.Depth);
    EXPECT_EQ(png.ColourType, 0);
    int32_t r, g, b, a;
    // Image row 1 of the 4-row image is file row 4 - 1 - 1 = 2.
    png.PixelAt(2, 4 - 1 - 1, r, g, b, a);
    EXPECT_EQ(g, int32_t(c.Stored));
  }
}

TEST_F(PngTest, MaskBecomesAlphaAndIsNotReadBack) {
  TAImage image;
  image.SetSize(6, 5, true);
  FillRamp(image, 1, 0);
  TAMask mask;
  mask.SetSize(6, 5);
  ASSERT_TRUE(mask.Allocate());
  // Pixel (3, 0) is never given a weight; the test expects its alpha to read 0.
  mask.SetWeight(1, 0, 65535);
  mask.SetWeight(2, 0, 30000);
  // The first pass writes an 8-bit file. The second sets a value of 1000, which cannot fit 8 bits,
  // so the same mask is written as 16-bit alpha. The raised pixel stays in place.
  for (bool sixteen : {false, true}) {
    if (sixteen) image.MainPlane->SetPixel(0, 0, 1000);
    const std::string path = Dir.Name("alpha.png");
    ASSERT_TRUE(WritePngFromImage(image, path, "", &mask, false));
    TPNGManager png;
    ASSERT_TRUE(png.Decode(path, true));
    // The mask makes the writer add alpha, which gives colour type 6 for this colour image.
    EXPECT_EQ(png.ColourType, 6);
    int32_t r, g, b, a;
    png.PixelAt(1, 4, r, g, b, a);  // image row 0 is the file's last row
    EXPECT_EQ(a, sixteen ? 65535 : 255);
    png.PixelAt(2, 4, r, g, b, a);
    // 16-bit alpha keeps the weight as is. 8-bit alpha divides it by 256 with truncation, so 30000
    // / 256 = 117 and 65535 becomes 255.
    EXPECT_EQ(a, sixteen ? 30000 : 30000 / 256);
    png.PixelAt(3, 4, r, g, b, a);
    EXPECT_EQ(a, 0);
    TAImage back;
    Load(path, back);
    ASSERT_TRUE(LoadSucceeded(back.Status));
    // Alpha is written to the file but is not turned back into a mask on load.
    EXPECT_FALSE(back.Mask->HasStorage());
  }
}

TEST_F(PngTest, LargeStreamIsSplitIntoLegalChunks) {
  // Noise does not compress: 16-bit RGB of 700 x 500 gives about 2 MB of stream.
  TAImage image;
  image.SetSize(700, 500, true);
  // Full-range 16-bit noise in each channel; the fixed seed keeps the file the same on every run.
  TLcg lcg;
  for (int32_t y = 0; y < 500; ++y)
    for (int32_t x = 0; x < 700; ++x)
      image.SetRGB(x, y, float(lcg.Next(65536)), float(lcg.Next(65536)), float(lcg.Next(65536)));
  const std::string path = Dir.Name("big.png");
  ASSERT_TRUE(WritePngFromImage(image, path, "", nullptr, false));
  const auto chunks = Chunks(ReadAll(path));
  int idat = 0;
  for (const auto& [type, len] : chunks)
    if (type == "IDAT") {
      ++idat;
      // Every IDAT chunk must stay within the writer's kIdatChunkBytes ceiling, and a stream this
      // large must need at least two chunks.
      EXPECT_LE(len, TPNGManager::kIdatChunkBytes);
    }
  EXPECT_GE(idat, 2);
  // IEND must still close the file after the stream is split.
  EXPECT_EQ(chunks.back().first, "IEND");
  TAImage back;
  Load(path, back);
  ASSERT_TRUE(LoadSucceeded(back.Status));
  EXPECT_TRUE(back.SameImage(image));
}

TEST_F(PngTest, ViewPngsKeepTheDocumentHeader) {
  TAImage image;
  image.SetSize(8, 6, false);
  FillRamp(image, 1, 0);
  image.Header.SetVisuKeys(0, 200, 10);
  image.Visu.SetLinear(10, 200);
  // Snapshot of the header cards, used to show that saving a view leaves the document header
  // untouched.
  const std::vector<std::string> before = image.Header.Strings();
  for (TWriterKind kind : {TWriterKind::ViewPng8, TWriterKind::ViewPng16}) {
    const std::string path = Dir.Name("view.png");
    ASSERT_EQ(SaveImageFile(image, path, kind, false, Opt).Status, TSaveStatus::Written);
    EXPECT_EQ(image.Header.Strings(), before);
    TAImage back;
    Load(path, back);
    ASSERT_TRUE(LoadSucceeded(back.Status));
    // The embedded header shows the saved levels unchanged.
    const float top = kind == TWriterKind::ViewPng8 ? 255.0f : 65535.0f;
    // The view file stores display levels, so its embedded header stretches from 0 to the full
    // scale of the file's depth.
    EXPECT_FLOAT_EQ(back.Visu.High, top);
    EXPECT_FLOAT_EQ(back.Visu.Low, 0.0f);
    // The saved levels are the linear view of 10…200.
    float r, g, b;
    image.GetRGB(5, 5, r, g, b);
    // Linear view of 10..200: (g - 10) / 190, clamped to 0..1 and scaled. At (5, 5), g is 100,
    // which gives about 120.8 at 8 bits and about 31043 at 16 bits; the reloaded value must lie
    // within 1 of this.
    const float expect = std::min(1.0f, std::max(0.0f, (g - 10) / 190)) * top;
    back.GetRGB(5, 5, r, g, b);
    EXPECT_NEAR(g, expect, top == 255 ? 1.0f : 1.0f);
  }
}

// ---------------------------------------------------------------------------------------
// Hostile files: every one gives a status, none loads.

std::string WithChunkLength(std::string png, const char* type, uint32_t len) {
  // Overwrites the 4 big-endian length bytes just before the first occurrence of the chunk type;
  // the CRC is left as it was.
  const size_t at = png.find(type) - 4;
  png[at] = char(len >> 24);
  png[at + 1] = char(len >> 16);
  png[at + 2] = char(len >> 8);
  png[at + 3] = char(len);
  return png;
}

std::string Ihdr(uint32_t w, uint32_t h) {
  std::string d;
  AppendBe32(d, w);
  AppendBe32(d, h);
  // Then depth 8, colour type 0 (gray), and zero compression, filter and interlace methods, which
  // completes the 13-byte IHDR body.
  d += std::string("\x08\x00\x00\x00\x00", 5);
  return d;
}

TEST_F(PngTest, HostileFilesGiveAStatus) {
  const std::string good = EncodePng(RandomFixture(2, 8, false, 20, 20));
  std::string badIdatCrc = good;
  // The IDAT type occupies find + 0..3 and its data starts at + 4, so + 6 is the third data byte.
  // Flipping one of its bits leaves the stored CRC no longer matching.
  badIdatCrc[badIdatCrc.find("IDAT") + 6] ^= 0x40;
  // A four-byte compressed stream shared by the hand-built files; it cannot fill the pixel counts
  // they declare.
  std::string tinyStream = PngChunk("IDAT", std::string("\x78\x9c\x03\x00", 4));
  std::string sig("\x89PNG\r\n\x1a\n", 8);
  struct TCase {
    const char* Name;
    std::string Bytes;
    uint32_t MustHave;
  } cases[] = {
      {"truncated in the image data", good.substr(0, good.size() - 40), kStatusFailed},
      {"chunk length above 2^31-1", WithChunkLength(good, "IDAT", 0x80000000u), kStatusFailed},
      {"chunk length beyond the file", WithChunkLength(good, "IDAT", 5000), kStatusFailed},
      {"damaged image data CRC", badIdatCrc, kStatusFailed},
      {"30001 wide", sig + PngChunk("IHDR", Ihdr(30001, 2)) + tinyStream + PngChunk("IEND", ""),
       kStatusRefusedTooLarge},
      {"2^31-1 square", sig + PngChunk("IHDR", Ihdr(0x7FFFFFFF, 0x7FFFFFFF)) + tinyStream +
                            PngChunk("IEND", ""),
       kStatusRefusedTooLarge},
      {"20000 square from 4 bytes of stream",
       sig + PngChunk("IHDR", Ihdr(20000, 20000)) + tinyStream + PngChunk("IEND", ""),
       kStatusFailed},
      {"zero width", sig + PngChunk("IHDR", Ihdr(0, 5)) + tinyStream + PngChunk("IEND", ""),
       kStatusFailed},
      {"signature only", sig, kStatusFailed},
      {"garbage stream",
       sig + PngChunk("IHDR", Ihdr(4, 4)) + PngChunk("IDAT", "garbage!") + PngChunk("IEND", ""),
       kStatusFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.Write("h.png", c.Bytes);
    TAImage image;
    Load(path, image);
    EXPECT_FALSE(LoadSucceeded(image.Status));
    // Only the named bits are required; other status bits may be set as well.
    EXPECT_EQ(image.Status & c.MustHave, c.MustHave);
    TPNGManager png;
    // The low-level decoder must refuse the same bytes independently of the loader.
    EXPECT_FALSE(png.Decode(path, true));
  }
}

TEST_F(PngTest, HeaderChunkWithBadCrcIsSkipped) {
  TPngFixture s = RandomFixture(0, 8, false, 4, 3);
  // A tEXt body is a keyword, a NUL, then the text. The explicit length of 26 keeps the embedded
  // NUL, where a C-string constructor would stop.
  s.Text = std::string("FITS_HEADER\0OBJECT  = 'X'\n", 26);
  std::string bytes = EncodePng(s);
  const size_t at = bytes.find("tEXt");
  TAImage image;
  Load(Dir.Write("a.png", bytes), image);
  ASSERT_TRUE(LoadSucceeded(image.Status));
  EXPECT_TRUE(image.Status & kStatusFitsHeader);
  EXPECT_EQ(image.Header.GetString("OBJECT"), "X");
  // The tEXt type starts at at, so at + 20 is data byte 16. That byte lies inside the OBJECT card,
  // after the 12-byte keyword and its NUL, while the chunk keeps its old CRC.
  bytes[at + 20] ^= 1;  // inside the text: the CRC no longer matches
  TAImage damaged;
  Load(Dir.Write("b.png", bytes), damaged);
  // A bad CRC on the text chunk drops only the FITS header; the pixels still load.
  ASSERT_TRUE(LoadSucceeded(damaged.Status));
  EXPECT_FALSE(damaged.Status & kStatusFitsHeader);
  EXPECT_FALSE(damaged.Header.HasKey("OBJECT"));
}

}  // namespace
