// A plain PNG encoder for tests, written from the format's rules and independent of the
// program's codec: any colour type and depth, Adam7, every filter type, extra chunks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace orlu::testing_formats {

// Describes the picture EncodePng writes; Samples is read at (y * Width + x) *
// SamplesOf(ColourType) + k, so it must hold Width * Height * SamplesOf(ColourType) values, and
// only the low Depth bits of each are used.
struct TPngFixture {
  int32_t Width = 1;
  int32_t Height = 1;
  int32_t Depth = 8;
  int32_t ColourType = 0;
  bool Interlaced = false;
  // Samples of each pixel (1, 2, 3 or 4 per pixel by colour type), top row first.
  std::vector<uint32_t> Samples;
  std::vector<uint8_t> Palette;  // RGB triples for colour type 3
  std::string Text;              // tEXt data when not empty (keyword, NUL, text)
  uint32_t IdatPieces = 1;       // the stream split over this many IDAT chunks
};

// Colour type 2 gives 3 samples, 4 gives 2, 6 gives 4, and any other (grey 0 and palette 3) gives
// 1.
inline int32_t SamplesOf(int32_t colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

inline void AppendBe32(std::string& s, uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}

// A chunk is a big-endian length, four type bytes, the data, then a CRC over type and data only,
// which is why the CRC is taken over td and not over c.
inline std::string PngChunk(const char* type, const std::string& data) {
  std::string c;
  AppendBe32(c, uint32_t(data.size()));
  std::string td = std::string(type, 4) + data;
  c += td;
  AppendBe32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size()))));
  return c;
}

// Filtered scanlines of a sub-picture (pixels xs[i] of rows ys[j]); row j uses filter j % 5.
inline void AppendFilteredRows(const TPngFixture& s, const std::vector<int32_t>& xs,
                               const std::vector<int32_t>& ys, std::string& out) {
  // Adam7 passes of small pictures can hold no pixels; such a pass adds no bytes at all, not even
  // a filter byte.
  if (xs.empty() || ys.empty()) return;
  const int32_t spp = SamplesOf(s.ColourType);
  const int32_t bitsPP = spp * s.Depth;
  // Rows are packed to whole bytes: 3 grey pixels of depth 1 take (3 + 7) / 8 = 1 byte, and 3 RGB
  // pixels of depth 16 take 18.
  const size_t rowBytes = (size_t(xs.size()) * bitsPP + 7) / 8;
  const int bpp = bitsPP < 8 ? 1 : bitsPP / 8;
  // prev starts at zero, so the first row of each call, and so of each Adam7 pass, predicts from
  // zeros above.
  std::vector<uint8_t> prev(rowBytes, 0), raw(rowBytes);
  for (size_t j = 0; j < ys.size(); ++j) {
    std::fill(raw.begin(), raw.end(), 0);
    size_t bit = 0;
    for (int32_t x : xs) {
      for (int32_t k = 0; k < spp; ++k) {
        const uint32_t v = s.Samples[(size_t(ys[j]) * s.Width + x) * spp + k];
        for (int32_t b = s.Depth - 1; b >= 0; --b, ++bit)
          if ((v >> b) & 1) raw[bit / 8] |= uint8_t(0x80 >> (bit % 8));
      }
    }
    // Rows cycle through None, Sub, Up, Average and Paeth, so a sub-picture of five or more rows
    // uses every filter type.
    const int f = int(j % 5);
    out += char(f);
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= size_t(bpp) ? raw[i - bpp] : 0;
      const int b = prev[i];
      const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
      int pred = 0;
      if (f == 1) pred = a;
      if (f == 2) pred = b;
      if (f == 3) pred = (a + b) / 2;
      if (f == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c: a = 10, b = 20, c = 15 gives p = 15, pa = 5, pb = 5, pc =
        // 0, so c is chosen.
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The difference wraps modulo 256 through the uint8_t cast.
      out += char(uint8_t(raw[i] - pred));
    }
    // The next row predicts from these unfiltered bytes, not from the filtered output.
    prev = raw;
  }
}

inline std::string EncodePng(const TPngFixture& s) {
  std::string raw;
  if (!s.Interlaced) {
    std::vector<int32_t> xs(size_t(s.Width)), ys(size_t(s.Height));
    for (int32_t i = 0; i < s.Width; ++i) xs[size_t(i)] = i;
    for (int32_t i = 0; i < s.Height; ++i) ys[size_t(i)] = i;
    AppendFilteredRows(s, xs, ys, raw);
  } else {
    // Each pass is x start, y start, x step, y step.
    const int p[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& q : p) {
      std::vector<int32_t> xs, ys;
      for (int32_t x = q[0]; x < s.Width; x += q[2]) xs.push_back(x);
      for (int32_t y = q[1]; y < s.Height; y += q[3]) ys.push_back(y);
      AppendFilteredRows(s, xs, ys, raw);
    }
  }
  uLongf zlen = compressBound(uLong(raw.size()));
  std::string z(zlen, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  z.resize(zlen);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  AppendBe32(ihdr, uint32_t(s.Width));
  AppendBe32(ihdr, uint32_t(s.Height));
  ihdr += char(s.Depth);
  ihdr += char(s.ColourType);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += char(s.Interlaced ? 1 : 0);
  png += PngChunk("IHDR", ihdr);
  if (!s.Palette.empty())
    png += PngChunk("PLTE", std::string(s.Palette.begin(), s.Palette.end()));
  if (!s.Text.empty()) png += PngChunk("tEXt", s.Text);
  const size_t pieces = s.IdatPieces < 1 ? 1 : s.IdatPieces;
  // Ceiling division, so the last chunk may be short and fewer chunks can result: 5 bytes over 4
  // pieces gives step 2 and chunks of 2, 2 and 1.
  const size_t step = (z.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < z.size(); at += step) png += PngChunk("IDAT", z.substr(at, step));
  png += PngChunk("IEND", "");
  return png;
}

}  // namespace orlu::testing_formats
