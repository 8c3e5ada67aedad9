// Raster formats: registration, the decoded-picture path, BMP and PNG loaders, the PNG, BMP
// and view writers, and the 16-bit view stretch.
#include "visual/Visualization.h"
#include "formats/uRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/EOrluError.h"
#include "fits/ImaFilesPvt.h"
#include "formats/BinaryFile.h"
#include "formats/LoadStatus.h"
#include "formats/uFiles.h"
#include "formats/uPng.h"
#include "formats/uRasterPvt.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "visual/ImaRender.h"

namespace orlu {

// ============================================================================ registration

void RegisterRasterLoaders(TLoaderTable& table) {
  // The pseudo path of an in-memory bitmap ends in ".bmp" too.
  table.Register(kSlotBmp, {.Name = "BMP",
                            .Extensions = {".bmp", ".dib"},
                            .Filters = {OpenFilter(11, "BMP  *.bmp", "*.bmp")},
                            .Load = [](const TLoadRequest& rq, TAImage& im) {
                              // Only the BMP and JPEG entries pass the request's preview on; the
                              // PNG, TIFF and image-library loaders ignore it and always load full
                              // data.
                              LoadBmp(rq.Path, im, rq.Preview);
                            }});
  table.Register(kSlotJpeg,
                 {.Name = "JPEG",
                  .Extensions = {".jpg", ".jpeg"},
                  .Filters = {OpenFilter(3, "JPEG  *.jpg", "*.jpg;*.jpeg")},
                  .Load = [](const TLoadRequest& rq, TAImage& im) {
                    LoadJpeg(rq.Path, im, rq.Preview);
                  }});
  table.Register(kSlotPng,
                 {.Name = "PNG",
                  .Extensions = {".png"},
                  .Filters = {OpenFilter(2, "PNG  *.png", "*.png")},
                  .Load = [](const TLoadRequest& rq, TAImage& im) { LoadPng(rq.Path, im); }});
  table.Register(
      kSlotTiff,
      {.Name = "TIFF",
       .Extensions = {".tif", ".tiff", ".237", ".255"},
       .Filters = {OpenFilter(6, "TIFF  *.tif", "*.tif;*.tiff"),
                   OpenFilter(14, "PixCel  *.255;*.237", "*.255;*.237")},
       .Load = [](const TLoadRequest& rq, TAImage& im) { LoadTiff(rq.Path, im); }});
  // This entry lists ".pcx" among its extensions but offers no open filter for it, so PCX files
  // reach it only through the extension lookup.
  table.Register(
      kSlotImageLibrary,
      {.Name = "image library",
       .Extensions = {".gif", ".pcx", ".psd", ".hdr", ".exr"},
       .Filters = {OpenFilter(7, "HDR, EXR  *.hdr;*.exr", "*.hdr;*.exr"),
                   OpenFilter(8, "GIF  *.gif", "*.gif"),
                   OpenFilter(9, "PSD  *.psd", "*.psd")},
       .Load = [](const TLoadRequest& rq, TAImage& im) { LoadImageLibraryFile(rq.Path, im); }});
}

// ============================================================================ shared helpers

void RasterOutOfMemory() { throw EOrluError(kOutOfMemoryText); }

// The comparison is strict, so a side of exactly kMaxImageSide is still accepted.
bool SideTooLarge(int64_t w, int64_t h) { return w > kMaxImageSide || h > kMaxImageSide; }

// ============================================================================ decoded pictures

bool TRasterBitmap::Allocate(int32_t w, int32_t h, int32_t bytesPerPixel) {
  // Clearing the picture before any check means every false return leaves it empty, with no stale
  // size or pixels.
  Data.reset();
  Width = Height = 0;
  Stride = 0;
  if (w < 1 || h < 1 || SideTooLarge(w, h) || (bytesPerPixel != 3 && bytesPerPixel != 4))
    return false;
  // Rows are packed with no padding: for example, w = 10 at 3 bytes per pixel gives a stride of
  // 30.
  const int64_t stride = int64_t(w) * bytesPerPixel;
  Data = AllocPixels<uint8_t>(std::size_t(stride * h));
  if (!Data) return false;
  Width = w;
  Height = h;
  BytesPerPixel = bytesPerPixel;
  Stride = stride;
  return true;
}

// Only the first three bytes of each pixel are compared, so alpha never makes a picture colour. A
// null picture counts as gray.
bool BitmapIsColour(const TRasterBitmap& bitmap) {
  if (!bitmap.Data) return false;
  const int32_t bpp = bitmap.BytesPerPixel;
  for (int32_t y = 0; y < bitmap.Height; ++y) {
    const uint8_t* p = bitmap.Row(y);
    for (int32_t x = 0; x < bitmap.Width; ++x, p += bpp)
      if (p[0] != p[1] || p[1] != p[2]) return true;
  }
  return false;
}

bool DrawPreviewFromPicture(const uint8_t* pixels, int32_t w, int32_t h, int32_t bytesPerPixel,
                            int64_t stride, TBgraBitmap& preview) {
  // At least three bytes per pixel are required because each sample reads p[0] to p[2].
  if (!pixels || w < 1 || h < 1 || bytesPerPixel < 3) return false;
  int32_t pw = 0, ph = 0;
  // The preview's present size is the box that the picture is fitted into. SetSize then resizes
  // the preview to the fitted size pw by ph.
  PreviewSize(preview.Width(), preview.Height(), w, h, pw, ph);
  if (!preview.SetSize(pw, ph)) return false;
  std::vector<int64_t> cols(static_cast<size_t>(pw));
  for (int32_t i = 0; i < pw; ++i)
    cols[size_t(i)] = (2 * int64_t(i) + 1) * w / (2 * int64_t(pw)) * bytesPerPixel;
  for (int32_t j = 0; j < ph; ++j) {
    // Preview rows count from the bottom, picture rows from the top.
    const int64_t sy = h - 1 - (2 * int64_t(j) + 1) * h / (2 * int64_t(ph));
    const uint8_t* row = pixels + sy * stride;
    uint32_t* out = preview.Pixels() + int64_t(j) * pw;
    for (int32_t i = 0; i < pw; ++i) {
      const uint8_t* p = row + cols[size_t(i)];
      // The output is packed as 0xAARRGGBB with alpha forced opaque, and p[2] is taken as red
      // because the picture stores blue first.
      out[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  }
  return true;
}

// A null or non-3/4-byte picture sets kStatusFailed, and an oversized one sets
// kStatusRefusedTooLarge. Both return before the image is touched.
void LoadFromBitmap(const TRasterBitmap& bitmap, TAImage& image, TBgraBitmap* preview) {
  if (!bitmap.Data || (bitmap.BytesPerPixel != 3 && bitmap.BytesPerPixel != 4)) {
    image.Status |= kStatusFailed;
    return;
  }
  if (SideTooLarge(bitmap.Width, bitmap.Height)) {
    image.Status |= kStatusRefusedTooLarge;
    return;
  }
  // The preview path allocates no planes. The image gets only its geometry, and a failed draw is
  // reported as out of memory because the arguments were already checked.
  if (preview) {
    if (!DrawPreviewFromPicture(bitmap.Data.get(), bitmap.Width, bitmap.Height,
                                bitmap.BytesPerPixel, bitmap.Stride, *preview))
      RasterOutOfMemory();
    image.Header.SetGeometry(bitmap.Width, bitmap.Height, BitmapIsColour(bitmap), 8);
    image.Status |= kStatusLoaded8Bit | kStatusPreviewDrawn;
    return;
  }
  const bool colour = BitmapIsColour(bitmap);
  image.SetSize(bitmap.Width, bitmap.Height, colour);
  if (colour) {
    image.ImportBitmap(bitmap.Width, bitmap.Height, bitmap.BytesPerPixel, bitmap.Stride,
                       bitmap.Data.get());
  } else {
    const int32_t h = bitmap.Height, w = bitmap.Width, bpp = bitmap.BytesPerPixel;
    // Image row y takes picture row h - 1 - y, so the picture's top row ends up as the image's
    // last row. Each task writes only its own row.
    ParallelRows(h, 0, [&](int32_t y) {
      // The + 1 selects the green byte of each BGR or BGRA pixel. This is enough because gray
      // pictures have equal blue, green and red bytes.
      const uint8_t* src = bitmap.Row(h - 1 - y) + 1;
      float* dst = image.MainPlane->RowPointer(0, y);
      for (int32_t x = 0; x < w; ++x) dst[x] = src[int64_t(x) * bpp];
    });
  }
  image.Header.SetGeometry(bitmap.Width, bitmap.Height, colour, 8);
  image.Status |= kStatusLoaded8Bit;
}

namespace {

// There is a single slot shared by HandOverBitmap and LoadBmp. It is guarded by gHandOverLock.
std::mutex gHandOverLock;
std::unique_ptr<TRasterBitmap> gHandOver;

}  // namespace

void HandOverBitmap(std::unique_ptr<TRasterBitmap> bitmap) {
  std::lock_guard<std::mutex> lock(gHandOverLock);
  // A second hand-over before any load replaces the first bitmap, which the unique_ptr assignment
  // destroys.
  gHandOver = std::move(bitmap);
}

// ============================================================================ BMP

void LoadBmp(const std::string& path, TAImage& image, TBgraBitmap* preview) {
  // The pseudo path is tested before any file access, so no real file of that name is ever opened.
  if (path == kMemoryBitmapPath) {
    std::unique_ptr<TRasterBitmap> b;
    {
      std::lock_guard<std::mutex> lock(gHandOverLock);
      // Moving the bitmap out under the lock empties the slot, so only one load can take a given
      // bitmap.
      b = std::move(gHandOver);
    }
    if (!b || !b->Data || (b->BytesPerPixel != 3 && b->BytesPerPixel != 4)) {
      image.Status |= kStatusFailed;
      return;
    }
    LoadFromBitmap(*b, image, preview);
    return;
  }
  const TFileSource file(path);
  int64_t w = 0, h = 0;
  // When the source has no BMP header, the status stays untouched so that other loaders may still
  // try the file.
  if (!BmpSize(file, w, h) || w <= 0 || h <= 0) return;
  if (SideTooLarge(w, h)) {
    image.Status |= kStatusRefusedTooLarge;
    return;
  }
  TRasterBitmap bitmap;
  bool outOfMemory = false;
  if (!DecodeBmp(file, bitmap, outOfMemory)) {
    // A decode failure always sets kStatusFailed. It adds kStatusOutOfMemory only when DecodeBmp
    // reports a memory shortage.
    image.Status |= kStatusFailed | (outOfMemory ? kStatusOutOfMemory : 0);
    return;
  }
  LoadFromBitmap(bitmap, image, preview);
}

// ============================================================================ PNG

void LoadPng(const std::string& path, TAImage& image) {
  // This entry point allows the image-library fallback. LoadPngFile with useLibrary false sets
  // kStatusRefusedDecoder instead.
  LoadPngFile(path, image, true);
}

void LoadPngFile(const std::string& path, TAImage& image, bool useLibrary) {
  TPNGManager png;
  const bool decoded = png.Decode(path, true);
  if (!png.InfoValid) {
    if (png.OutOfMemory) image.Status |= kStatusFailed | kStatusOutOfMemory;
    return;  // not a PNG: other loaders may try
  }
  if (SideTooLarge(png.Width, png.Height)) {
    image.Status |= kStatusRefusedTooLarge;
    return;
  }
  // Here the PNG header was valid but decoding failed, so the file is a PNG this codec cannot
  // read, or memory ran short.
  if (!decoded) {
    if (png.OutOfMemory) {
      image.Status |= kStatusFailed | kStatusOutOfMemory;
      return;
    }
    if (useLibrary) LoadWithImageLibrary(path, image);
    else image.Status |= kStatusRefusedDecoder;
    return;
  }
  // Palette PNGs are loaded as colour. Depths below 16 are all recorded as 8 bits.
  const bool colour = png.IsRgb || png.IsPalette;
  const int32_t w = png.Width, h = png.Height;
  const int32_t bitpix = png.BitDepth == 16 ? 16 : 8;
  image.SetSize(w, h, colour);
  float* main = image.MainPlane->Data;
  float* red = colour ? image.RedPlane->Data : nullptr;
  float* blue = colour ? image.BluePlane->Data : nullptr;
  // PNG row r fills image row h - 1 - r, so the file's top row becomes the image's last row. Rows
  // are independent, so they are decoded in parallel.
  ParallelRows(h, 0, [&](int32_t r) {
    const int64_t at = int64_t(h - 1 - r) * w;
    png.RowToFloats(r, red ? red + at : nullptr, main + at, blue ? blue + at : nullptr);
  });
  // Without header text, only the geometry cards are set, and kStatusLoaded8Bit is added for 8-bit
  // files. With text, the header, its flag and the WCS come from the embedded header instead.
  if (png.HeaderText.empty()) {
    image.Header.SetGeometry(w, h, colour, bitpix);
    image.Status |= kStatusLoaded;
    if (bitpix == 8) image.Status |= kStatusLoaded8Bit;
    return;
  }
  image.Header.ImportHeaderText(png.HeaderText, w, h, colour, bitpix);
  image.Status |= kStatusLoaded | kStatusFitsHeader;
  image.LoadWcsFromHeader();
}

namespace {

// A sample as a level 0…max: rounded half to even, clamped, corrupt values 0.
inline int32_t Level(float v, int32_t max) {
  // The negated test also sends NaN to 0. For example, with max 255, a value of 300 gives 255 and
  // 2.5 gives 2.
  if (!(v > 0.0f)) return 0;
  if (v >= float(max)) return max;
  return int32_t(std::nearbyint(v));
}

inline void PutSample(uint8_t* p, int32_t v, bool sixteen) {
  // 16-bit samples are written high byte first, as PNG stores them: 0x1234 gives 0x12, then 0x34.
  if (sixteen) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
  }
}

bool MaskUsable(const TAMask* mask, int32_t w, int32_t h) {
  // A mask whose size differs from the image, or that has no storage, is ignored, and the PNG is
  // then written without alpha.
  return mask && mask->HasStorage() && mask->Width == w && mask->Height == h;
}

}  // namespace

bool WritePngFromImage(TAImage& image, const std::filesystem::path& path,
                       const std::string& headerText, const TAMask* mask, bool stretched) {
  // The minimum and maximum are refreshed first because the bit-depth choice below reads DataMin
  // and DataMax. For example, a maximum of 300 forces 16 bits.
  image.RefreshMinMax();
  const int32_t w = image.Width(), h = image.Height();
  TPNGManager png;
  png.Width = w;
  png.Height = h;
  png.IsRgb = image.IsColour();
  png.HasAlpha = MaskUsable(mask, w, h);
  png.BitDepth = !stretched && image.DataMax <= 255.0f && image.DataMin >= 0.0f ? 8 : 16;
  if (!png.Allocate()) {
    if (png.OutOfMemory) RasterOutOfMemory();
    return false;
  }
  png.HeaderText = headerText;
  const bool sixteen = png.BitDepth == 16;
  const int32_t max = sixteen ? 65535 : 255;
  const int32_t bytes = sixteen ? 2 : 1;
  const int32_t bpp = png.BytesPerPixel;
  const bool rgb = png.IsRgb, alpha = png.HasAlpha;
  const uint16_t* weights = alpha ? mask->Weights() : nullptr;
  auto fillRow = [&](int32_t y, const float* r, const float* g, const float* b) {
    // File row h - 1 - y receives image row y. Samples start one byte into each Stride-long row.
    uint8_t* p = png.Pixels.get() + int64_t(h - 1 - y) * png.Stride + 1;
    // The mask row is indexed by the image row y, not by the file row.
    const uint16_t* wr = weights ? weights + int64_t(y) * w : nullptr;
    for (int32_t x = 0; x < w; ++x, p += bpp) {
      if (rgb) {
        PutSample(p, Level(r[x], max), sixteen);
        PutSample(p + bytes, Level(g[x], max), sixteen);
        PutSample(p + 2 * bytes, Level(b[x], max), sixteen);
      } else {
        PutSample(p, Level(g[x], max), sixteen);
      }
      // Alpha comes from the mask weight. At 16 bits it is used as is; at 8 bits it is divided by
      // 256, so 65535 gives 255 and 32768 gives 128.
      if (wr) PutSample(p + (rgb ? 3 : 1) * bytes, sixteen ? wr[x] : wr[x] / 256, sixteen);
    }
  };
  // The stretch object caches one band and is not thread-safe, so this path runs serially. Going
  // row by row in order loads each 64-row band once.
  if (stretched) {
    TVisualStretch16 stretch(image);
    std::vector<float> r(static_cast<size_t>(w)), g(r.size()), b(r.size());
    for (int32_t y = 0; y < h; ++y) {
      stretch.GetRow(y, r.data(), g.data(), b.data());
      fillRow(y, r.data(), g.data(), b.data());
    }
  } else {
    ParallelRows(h, 0, [&](int32_t y) {
      const float* g = image.MainPlane->RowPointer(0, y);
      const float* r = rgb ? image.RedPlane->RowPointer(0, y) : nullptr;
      const float* b = rgb ? image.BluePlane->RowPointer(0, y) : nullptr;
      fillRow(y, r, g, b);
    });
  }
  // Every sample must be filled before this write, since the writes happen inside ParallelRows or
  // the serial loop above.
  return png.WritePng(path);
}

bool WritePngFromView(const TBgraBitmap& view, const std::filesystem::path& path,
                      const std::string& headerText, const TAMask* mask, bool colour) {
  const int32_t w = view.Width(), h = view.Height();
  // An empty view is refused before any allocation.
  if (!view.Pixels() || w < 1 || h < 1) return false;
  TPNGManager png;
  png.Width = w;
  png.Height = h;
  png.IsRgb = colour;
  png.HasAlpha = MaskUsable(mask, w, h);
  png.BitDepth = 8;
  if (!png.Allocate()) {
    if (png.OutOfMemory) RasterOutOfMemory();
    return false;
  }
  png.HeaderText = headerText;
  const uint16_t* weights = png.HasAlpha ? mask->Weights() : nullptr;
  const int32_t bpp = png.BytesPerPixel;
  ParallelRows(h, 0, [&](int32_t i) {
    // The view keeps its bottom row first: file row i is view row h - 1 - i.
    const int32_t y = h - 1 - i;
    const uint32_t* src = view.Pixels() + int64_t(y) * w;
    const uint16_t* wr = weights ? weights + int64_t(y) * w : nullptr;
    uint8_t* p = png.Pixels.get() + int64_t(i) * png.Stride + 1;
    for (int32_t x = 0; x < w; ++x, p += bpp) {
      const uint32_t c = src[x];
      const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (colour) {
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
      } else {
        // Gray weights green twice. For example, r = 100, g = 200 and b = 40 give (400 + 140) / 4
        // = 135.
        p[0] = uint8_t((2 * g + r + b) / 4);
      }
      // The alpha byte follows the last colour sample: at 3 for RGB, at 1 for gray.
      if (wr) p[colour ? 3 : 1] = uint8_t(wr[x] / 256);
    }
  });
  return png.WritePng(path);
}

// ============================================================================ view BMP

void PackViewRow(const uint32_t* src, int32_t w, bool gray, bool bgr, uint8_t* out) {
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t c = src[x];
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (gray) {
      // The weights sum to 256, so white stays white: 256 * 255 / 256 = 255.
      out[x] = uint8_t((77 * r + 151 * g + 28 * b) / 256);
    } else {
      // With bgr set, the bytes go blue, green, red, as BMP stores them.
      out[3 * x] = uint8_t(bgr ? b : r);
      out[3 * x + 1] = uint8_t(g);
      out[3 * x + 2] = uint8_t(bgr ? r : b);
    }
  }
}

bool WriteViewBmp(const TBgraBitmap& view, const std::filesystem::path& path, bool gray) {
  const int32_t w = view.Width(), h = view.Height();
  if (!view.Pixels() || w < 1 || h < 1) return false;
  // Each BMP row is padded to a multiple of 4 bytes. For example, w = 5 in RGB gives 15 bytes,
  // padded to 16.
  const int64_t rowBytes = (int64_t(w) * (gray ? 1 : 3) + 3) / 4 * 4;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header. Gray adds a 256-entry,
  // 4-byte palette, giving 1078.
  const int64_t dataOffset = gray ? 1078 : 54;
  const int64_t fileSize = dataOffset + rowBytes * h;
  // The size fields are 32-bit, so larger files are refused before anything is written.
  if (fileSize > int64_t(UINT32_MAX)) return false;
  std::vector<uint8_t> head(std::size_t(dataOffset), 0);
  uint8_t* p = head.data();
  p[0] = 'B';
  p[1] = 'M';
  PutU32LE(p + 2, uint32_t(fileSize));
  PutU32LE(p + 10, uint32_t(dataOffset));
  PutU32LE(p + 14, 40);
  PutU32LE(p + 18, uint32_t(w));
  // The height is written positive, which tells readers the rows are stored bottom-up.
  PutU32LE(p + 22, uint32_t(h));
  PutU16LE(p + 26, 1);
  PutU16LE(p + 28, gray ? 8 : 24);
  PutU32LE(p + 34, uint32_t(rowBytes * h));
  PutU32LE(p + 46, gray ? 256 : 0);
  if (gray)
    for (int i = 0; i < 256; ++i) p[54 + 4 * i] = p[55 + 4 * i] = p[56 + 4 * i] = uint8_t(i);

  TSafeFileWriter out(path);
  if (!out.Open() || !out.Write(head.data(), head.size())) return false;
  out.Preallocate(fileSize);
  // Rows from the bottom up, as the bitmap keeps them, in pieces of about 1 MiB.
  const int32_t rowsPer = int32_t(std::max<int64_t>(1, (int64_t(1) << 20) / rowBytes));
  std::vector<uint8_t> buf(std::size_t(rowBytes * std::min(rowsPer, h)));
  for (int32_t y0 = 0; y0 < h; y0 += rowsPer) {
    const int32_t n = std::min(rowsPer, h - y0);
    // Zeroing each piece keeps the padding bytes at the end of every row at 0.
    std::fill(buf.begin(), buf.end(), 0);
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t* src = view.Pixels() + int64_t(y0 + k) * w;
      PackViewRow(src, w, gray, true, buf.data() + int64_t(k) * rowBytes);
    }
    if (!out.Write(buf.data(), std::size_t(rowBytes * n))) return false;
  }
  // Any earlier false return skips Commit, so the target file is not replaced.
  return out.Commit();
}

// ============================================================================ 16-bit views

TVisualStretch16::TVisualStretch16(const TAImage& image) : Source(image) {}
TVisualStretch16::~TVisualStretch16() = default;

void TVisualStretch16::LoadBand(int32_t band) {
  // The band that is already loaded is reused, so consecutive rows in one band cost nothing.
  if (band == BandIndex) return;
  const int32_t w = Source.Width();
  // The band image is allocated once, at the source's width by kBandRows with its colour layout,
  // and reused for every band.
  if (!Band) {
    Band = std::make_unique<TAImage>();
    Band->SetSize(w, kBandRows, Source.IsColour());
  }
  // The index is cleared before refilling, so if anything below throws, a half-filled band is
  // never taken as loaded.
  BandIndex = -1;
  Band->IsFloat = Source.IsFloat;
  Band->Visu.CopyFrom(Source.Visu);
  const int32_t first = band * kBandRows;
  // The last band may be short. For example, a height of 150 gives band 2 starting at row 128 with
  // 22 rows, and the other 42 rows are zeroed.
  const int32_t rows = std::min(kBandRows, Source.Height() - first);
  auto copy = [&](const TBWImage* src, TBWImage* dst) {
    // Monochrome images have no red or blue planes, so those copies are skipped.
    if (!src || !dst) return;
    std::memcpy(dst->Data, src->RowPointer(0, first), std::size_t(int64_t(w) * rows) * 4);
    // Rows past the image's end are never read; zeros keep them defined.
    std::memset(dst->Data + int64_t(w) * rows, 0,
                std::size_t(int64_t(w) * (kBandRows - rows)) * 4);
  };
  copy(Source.MainPlane.get(), Band->MainPlane.get());
  copy(Source.RedPlane.get(), Band->RedPlane.get());
  copy(Source.BluePlane.get(), Band->BluePlane.get());
  // The stretch runs on the band's copy, so Source keeps its data.
  if (!HistogramStretch(*Band, 65535.0)) {
    // A transfer code the stretch does not know: the view shows black.
    Band->Fill(0.0f);
  }
  BandIndex = band;
}

void TVisualStretch16::GetRow(int32_t y, float* r, float* g, float* b) {
  const int32_t w = Source.Width();
  // Rows outside the image give zeros. r, g and b must each hold Width floats even for monochrome
  // images.
  if (y < 0 || y >= Source.Height()) {
    std::fill(r, r + w, 0.0f);
    std::fill(g, g + w, 0.0f);
    std::fill(b, b + w, 0.0f);
    return;
  }
  // For example, y = 130 falls in band 2 at band row 2.
  LoadBand(y / kBandRows);
  const int32_t row = y % kBandRows;
  const float* gs = Band->MainPlane->RowPointer(0, row);
  std::copy(gs, gs + w, g);
  if (Band->IsColour()) {
    const float* rs = Band->RedPlane->RowPointer(0, row);
    const float* bs = Band->BluePlane->RowPointer(0, row);
    std::copy(rs, rs + w, r);
    std::copy(bs, bs + w, b);
  } else {
    // Monochrome rows repeat the gray levels into r and b, so callers can always treat the output
    // as RGB.
    std::copy(gs, gs + w, r);
    std::copy(gs, gs + w, b);
  }
}

void TVisualStretch16::GetRGB(int32_t x, int32_t y, float& r, float& g, float& b) {
  r = g = b = 0.0f;
  // The range check above makes the unchecked pixel reads below stay inside the band.
  if (x < 0 || y < 0 || x >= Source.Width() || y >= Source.Height()) return;
  LoadBand(y / kBandRows);
  const int32_t row = y % kBandRows;
  g = Band->MainPlane->GetPixelUnchecked(x, row);
  if (Band->IsColour()) {
    r = Band->RedPlane->GetPixelUnchecked(x, row);
    b = Band->BluePlane->GetPixelUnchecked(x, row);
  } else {
    r = b = g;
  }
}

}  // namespace orlu
