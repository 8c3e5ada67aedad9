// The bitmap decoder of BMP files and clipboard DIBs: Windows core, info and V2…V5 headers and
// OS/2 1.x/2.x headers; palettes of 1, 4 and 8 bits, RLE4 and RLE8, 16- and 32-bit bit
// fields, 24 bits; rows bottom-up or top-down. Every offset, count and run is bounded by
// the bytes the source holds.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/BinaryFile.h"
#include "formats/uRaster.h"
#include "formats/uRasterPvt.h"

namespace orlu {

namespace {

constexpr uint32_t kFileHeader = 14;
// Longest header the decoder reads fields from (V5); longer ones carry nothing it needs.
constexpr uint32_t kLongestHeader = 124;
// A header size beyond this is no bitmap header but damage.
constexpr uint32_t kMaxHeader = 4096;
// RLE data may expand: a run of 255 pixels in two bytes, a delta skipping 255 × 255 pixels in
// four. Real files stay far below this many pixels per byte; a few bytes announcing
// 30000 × 30000 are refused before the picture is allocated.
constexpr int64_t kMaxRlePixelsPerByte = 2048;

enum TCompression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct TChannel {
  uint32_t Mask = 0;
  int32_t Shift = 0;
  uint32_t Max = 0;  // the mask shifted down: largest value of the channel
  void Set(uint32_t mask) {
    Mask = mask;
    Shift = mask ? std::countr_zero(mask) : 0;
    Max = mask >> Shift;
  }
  // The channel of a pixel as 0…255, rounded to the nearest level. Max is odd (its lowest
  // bit is set), so c × 255 / Max is never a half.
  uint8_t Level(uint32_t v) const {
    if (Max == 0) return 0;
    const uint64_t c = (v & Mask) >> Shift;
    return uint8_t((c * 510 + Max) / (2 * uint64_t(Max)));
  }
};

struct TBmpInfo {
  int64_t Width = 0;
  int64_t Height = 0;  // positive; TopDown tells the row order
  bool TopDown = false;
  uint32_t Bits = 0;
  uint32_t Compression = kRgb;
  uint32_t DataOffset = 0;
  uint32_t HeaderSize = 0;
  uint32_t PaletteAt = 0;
  uint32_t PaletteEntry = 4;  // bytes per palette entry: 3 for OS/2 1.x
  uint32_t ColoursUsed = 0;
  TChannel Red, Green, Blue;
};

// The header fields; false when the source holds no bitmap header the decoder knows.
bool ReadInfo(const TByteSource& src, TBmpInfo& info) {
  uint8_t h[kFileHeader + kLongestHeader] = {};
  if (!src.Read(0, h, kFileHeader + 4) || h[0] != 'B' || h[1] != 'M') return false;
  info.DataOffset = GetU32LE(h + 10);
  info.HeaderSize = GetU32LE(h + 14);
  const uint32_t hs = info.HeaderSize;
  if (hs < 12 || hs > kMaxHeader) return false;
  const uint32_t have = std::min(hs, kLongestHeader);
  if (!src.Read(kFileHeader, h + kFileHeader, have)) return false;
  const uint8_t* d = h + kFileHeader;
  if (hs == 12) {
    // OS/2 1.x and Windows core header: 16-bit unsigned sizes, 3-byte palette entries.
    info.Width = GetU16LE(d + 4);
    info.Height = GetU16LE(d + 6);
    info.Bits = GetU16LE(d + 10);
    info.PaletteEntry = 3;
  } else if (hs >= 16) {
    info.Width = int32_t(GetU32LE(d + 4));
    const int64_t hh = int32_t(GetU32LE(d + 8));
    info.TopDown = hh < 0;
    info.Height = hh < 0 ? -hh : hh;
    info.Bits = GetU16LE(d + 14);
    if (hs >= 20) info.Compression = GetU32LE(d + 16);
    if (hs >= 36) info.ColoursUsed = GetU32LE(d + 32);
    // OS/2 2.x headers (16 or 64 bytes) number their compressions differently: 3 is
    // Huffman, 4 RLE24; neither is taken.
    if ((hs == 16 || hs == 64) && info.Compression > kRle4) return false;
  } else {
    return false;
  }
  if (GetU16LE(d + (hs == 12 ? 8 : 12)) != 1) return false;  // one plane
  uint32_t after = kFileHeader + hs;
  const bool fields = info.Compression == kBitFields || info.Compression == kAlphaBitFields;
  if (fields) {
    uint8_t m[12];
    if (hs >= 52) {
      std::memcpy(m, d + 40, 12);
    } else if (hs == 40) {
      // The masks follow a 40-byte header (a fourth, alpha, with the alpha variant).
      if (!src.Read(after, m, 12)) return false;
      after += info.Compression == kAlphaBitFields ? 16 : 12;
    } else {
      return false;
    }
    info.Red.Set(GetU32LE(m));
    info.Green.Set(GetU32LE(m + 4));
    info.Blue.Set(GetU32LE(m + 8));
  }
  if (!fields || (info.Red.Mask | info.Green.Mask | info.Blue.Mask) == 0) {
    if (info.Bits == 16) {
      info.Red.Set(0x7C00);
      info.Green.Set(0x03E0);
      info.Blue.Set(0x001F);
    } else {
      info.Red.Set(0xFF0000);
      info.Green.Set(0x00FF00);
      info.Blue.Set(0x0000FF);
    }
  }
  info.PaletteAt = after;
  // Pixels inside the headers are damage, not a bitmap.
  if (info.DataOffset < kFileHeader + hs) return false;
  switch (info.Compression) {
    case kRgb: {
      const uint32_t b = info.Bits;
      if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return false;
      break;
    }
    case kRle8: if (info.Bits != 8) return false; break;
    case kRle4: if (info.Bits != 4) return false; break;
    case kBitFields:
    case kAlphaBitFields:
      if (info.Bits != 16 && info.Bits != 32) return false;
      break;
    default: return false;  // embedded JPEG or PNG, CMYK variants
  }
  return info.Width >= 1 && info.Height >= 1;
}

// The colour table as BGR triples; indices past the table's entries stay black.
bool ReadPalette(const TByteSource& src, const TBmpInfo& info, uint8_t (&pal)[256][3]) {
  std::memset(pal, 0, sizeof pal);
  if (info.Bits > 8) return true;
  const uint32_t full = 1u << info.Bits;
  uint64_t n = info.ColoursUsed == 0 || info.ColoursUsed > full ? full : info.ColoursUsed;
  // Writers leave out entries when the pixels start earlier; the table never runs into them.
  if (info.DataOffset > info.PaletteAt)
    n = std::min<uint64_t>(n, (info.DataOffset - info.PaletteAt) / info.PaletteEntry);
  if (n == 0) return false;
  std::vector<uint8_t> raw(size_t(n * info.PaletteEntry));
  if (!src.Read(info.PaletteAt, raw.data(), raw.size())) return false;
  for (uint64_t i = 0; i < n; ++i) std::memcpy(pal[i], raw.data() + i * info.PaletteEntry, 3);
  return true;
}

// The RLE stream's bytes that are read: a plain encoder needs at most two bytes a pixel and
// an end of line a row, so the file's rest is read only up to that.
uint64_t RleBytes(const TByteSource& src, const TBmpInfo& info) {
  if (info.DataOffset >= src.Size()) return 0;
  const uint64_t cap = uint64_t(4 * (info.Width + 2) * info.Height + 64);
  return std::min<uint64_t>(src.Size() - info.DataOffset, cap);
}

inline void PutIndex(uint8_t* out, const uint8_t (&pal)[256][3], uint32_t index) {
  std::memcpy(out, pal[index], 3);
}

// One stored row of an uncompressed bitmap into BGR bytes.
void ConvertRow(const TBmpInfo& info, const uint8_t (&pal)[256][3], const uint8_t* s, uint8_t* out,
                int32_t w) {
  switch (info.Bits) {
    case 1:
      for (int32_t x = 0; x < w; ++x) PutIndex(out + 3 * x, pal, (s[x >> 3] >> (7 - (x & 7))) & 1);
      return;
    case 4:
      for (int32_t x = 0; x < w; ++x)
        PutIndex(out + 3 * x, pal, (x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
      return;
    case 8:
      for (int32_t x = 0; x < w; ++x) PutIndex(out + 3 * x, pal, s[x]);
      return;
    case 24:
      std::memcpy(out, s, size_t(w) * 3);
      return;
    default: {
      const bool sixteen = info.Bits == 16;
      for (int32_t x = 0; x < w; ++x, out += 3) {
        const uint32_t v = sixteen ? GetU16LE(s + 2 * int64_t(x)) : GetU32LE(s + 4 * int64_t(x));
        out[0] = info.Blue.Level(v);
        out[1] = info.Green.Level(v);
        out[2] = info.Red.Level(v);
      }
      return;
    }
  }
}

bool DecodeRows(const TByteSource& src, const TBmpInfo& info, const uint8_t (&pal)[256][3],
                TRasterBitmap& bitmap) {
  const int32_t w = int32_t(info.Width), h = int32_t(info.Height);
  const int64_t rowBytes = (int64_t(w) * info.Bits + 31) / 32 * 4;
  const int64_t rowsPer = std::clamp<int64_t>((int64_t(1) << 20) / rowBytes, 1, h);
  std::vector<uint8_t> buf(size_t(rowsPer * rowBytes));
  for (int64_t r0 = 0; r0 < h; r0 += rowsPer) {
    const int64_t n = std::min<int64_t>(rowsPer, h - r0);
    const uint64_t at = info.DataOffset + uint64_t(r0 * rowBytes);
    const uint64_t bytes = std::min<uint64_t>(uint64_t(n * rowBytes), src.Size() - at);
    std::fill(buf.begin(), buf.end(), 0);
    if (!src.Read(at, buf.data(), size_t(bytes))) return false;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t fileRow = r0 + j;
      const int32_t y = int32_t(info.TopDown ? fileRow : h - 1 - fileRow);
      ConvertRow(info, pal, buf.data() + j * rowBytes, bitmap.Row(y), w);
    }
  }
  return true;
}

// RLE4 and RLE8. Pixels the stream does not reach keep entry 0 of the palette. A stream
// that ends before its end-of-bitmap mark and before its last row is damaged.
bool DecodeRle(const TByteSource& src, const TBmpInfo& info, const uint8_t (&pal)[256][3],
               TRasterBitmap& bitmap) {
  const int64_t w = info.Width, h = info.Height;
  std::vector<uint8_t> d(static_cast<size_t>(RleBytes(src, info)));
  if (!src.Read(info.DataOffset, d.data(), d.size())) return false;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) PutIndex(bitmap.Row(int32_t(y)) + 3 * x, pal, 0);
  const bool four = info.Compression == kRle4;
  int64_t x = 0, y = 0;  // y counts stored rows, the first one the bottom row
  auto put = [&](uint32_t index) {
    if (x < w && y < h) {
      const int64_t row = info.TopDown ? y : h - 1 - y;
      PutIndex(bitmap.Row(int32_t(row)) + 3 * x, pal, index);
    }
    ++x;
  };
  size_t p = 0;
  while (y < h) {
    if (p + 2 > d.size()) return false;
    const uint32_t a = d[p], b = d[p + 1];
    p += 2;
    if (a > 0) {
      // A run; pixels past the row's end are dropped, and so is the rest of the run.
      const uint32_t count = uint32_t(std::min<int64_t>(a, std::max<int64_t>(0, w - x)));
      for (uint32_t k = 0; k < count; ++k) put(four ? ((k & 1) ? b & 0x0F : b >> 4) : b);
      x += a - count;
      continue;
    }
    if (b == 0) {  // end of line
      x = 0;
      ++y;
    } else if (b == 1) {  // end of bitmap
      return true;
    } else if (b == 2) {  // delta
      if (p + 2 > d.size()) return false;
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {  // b literal pixels, their bytes padded to a 16-bit boundary
      const size_t bytes = four ? (b + 1) / 2 : b;
      if (p + bytes > d.size()) return false;
      for (uint32_t k = 0; k < b; ++k) {
        const uint8_t v = four ? d[p + k / 2] : d[p + k];
        put(four ? ((k & 1) ? v & 0x0F : v >> 4) : v);
      }
      p += bytes + (bytes & 1);
    }
  }
  return true;
}

}  // namespace

bool BmpSize(const TByteSource& src, int64_t& width, int64_t& height) {
  uint8_t h[26];
  if (!src.Read(0, h, 18) || h[0] != 'B' || h[1] != 'M') return false;
  const uint32_t hs = GetU32LE(h + 14);
  if (hs == 12) {
    if (!src.Read(18, h + 18, 4)) return false;
    width = GetU16LE(h + 18);
    height = GetU16LE(h + 20);
    return true;
  }
  if (!src.Read(18, h + 18, 8)) return false;
  width = std::abs(int64_t(int32_t(GetU32LE(h + 18))));
  height = std::abs(int64_t(int32_t(GetU32LE(h + 22))));
  return true;
}

bool DecodeBmp(const TByteSource& src, TRasterBitmap& bitmap, bool& outOfMemory) {
  outOfMemory = false;
  TBmpInfo info;
  if (!ReadInfo(src, info) || SideTooLarge(info.Width, info.Height)) return false;
  uint8_t pal[256][3];
  if (!ReadPalette(src, info, pal)) return false;
  const bool rle = info.Compression == kRle4 || info.Compression == kRle8;
  // The file must be able to hold the picture before it is allocated: all uncompressed rows
  // (the last one may lack its padding), or enough RLE bytes for the pixels.
  if (rle) {
    if (uint64_t(info.Width * info.Height) >
        uint64_t(kMaxRlePixelsPerByte) * RleBytes(src, info))
      return false;
  } else {
    const int64_t rowBytes = (info.Width * info.Bits + 31) / 32 * 4;
    const int64_t used = (info.Width * info.Bits + 7) / 8;
    const uint64_t need = uint64_t(rowBytes) * uint64_t(info.Height - 1) + uint64_t(used);
    if (info.DataOffset > src.Size() || need > src.Size() - info.DataOffset) return false;
  }
  if (!bitmap.Allocate(int32_t(info.Width), int32_t(info.Height), 3)) {
    outOfMemory = true;
    return false;
  }
  const bool ok = rle ? DecodeRle(src, info, pal, bitmap) : DecodeRows(src, info, pal, bitmap);
  if (!ok) bitmap.Allocate(0, 0, 3);  // nothing half decoded is left behind
  return ok;
}

}  // namespace orlu
