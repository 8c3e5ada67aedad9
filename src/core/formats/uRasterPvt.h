// Shared by the raster format units: file access, the image library's picture decoder, the
// view row packer and the little-endian TIFF writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/ByteOrder.h"

namespace orlu {

class TAImage;
class TByteSource;
struct TRasterBitmap;

[[noreturn]] void RasterOutOfMemory();
// Either side above 30000.
bool SideTooLarge(int64_t w, int64_t h);

// One row of view pixels (0xRRGGBB) as 8-bit file samples: gray levels
// (77 R + 151 G + 28 B) / 256, or three bytes a pixel, blue first when bgr (BMP).
void PackViewRow(const uint32_t* src, int32_t w, bool gray, bool bgr, uint8_t* out);

// The PNG and TIFF loaders without the extension check; useLibrary false keeps the image
// library out (files the program's own reader does not take then fail or are not taken).
void LoadPngFile(const std::string& path, TAImage& image, bool useLibrary);
void LoadTiffFile(const std::string& path, TAImage& image, bool useLibrary);

// Installs libtiff's message handlers once: warnings are dropped, and so are the "unknown
// tag" errors of the image library's EXIF lookups; other errors are printed. Called before
// libtiff is used, directly or through the image library.
void QuietTiffLibrary();

// The first n bytes of a regular file; false when it is shorter or unreadable.
bool ReadFileHead(const std::string& path, uint8_t* buf, std::size_t n);

// Decodes any picture the image library reads as 8-bit BGR or BGRA (pictures of other
// depths converted to 24 bits). False when it cannot; outOfMemory tells why.
bool DecodeWithImageLibrary(const std::string& path, TRasterBitmap& bitmap, bool& outOfMemory);
// The same for a picture file held in memory (clipboard PNG bytes).
bool DecodeMemoryWithImageLibrary(const uint8_t* bytes, std::size_t n, TRasterBitmap& bitmap,
                                  bool& outOfMemory);

// Width and height a BMP file announces (16-bit fields in the 12-byte core header, signed
// 32-bit ones taken absolute otherwise); false when the source starts with no BMP header.
bool BmpSize(const TByteSource& src, int64_t& width, int64_t& height);
// Decodes a BMP file (file header first) as an 8-bit BGR picture, top row first: Windows core,
// info and V2…V5 headers and OS/2 headers; 1-, 4- and 8-bit palettes, RLE4, RLE8, 16- and
// 32-bit bit fields (alpha dropped), 24 bits; rows bottom-up or top-down. False, picture
// empty, for other layouts, sides above 30000, pixels the source does not hold or a damaged
// RLE stream; outOfMemory tells when memory ran short.
bool DecodeBmp(const TByteSource& src, TRasterBitmap& bitmap, bool& outOfMemory);

// Writes an uncompressed little-endian TIFF of spp samples (1 gray, 3 RGB) of bits (8 or
// 16) per sample. row(fileRow, out) fills one row, top row first. Strips of about 1 MiB
// with their offsets and byte counts. False on a write error or a file above 4 GiB.
bool WritePlainTiff(const std::filesystem::path& path, int32_t width, int32_t height,
                    int32_t spp, int32_t bits,
                    const std::function<void(int32_t fileRow, uint8_t* out)>& row);

}  // namespace orlu
