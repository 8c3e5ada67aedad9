/*
 * Renders the visible part of an image by sampling only the listed screen rows and columns. Render
 * splits the output into horizontal bands and gives each band its own scratch image and bitmap.
 * Each band is sampled from the source planes, passed through the core renderer and, if asked,
 * overlaid with the mask. Scratch images stay in the renderer between calls. TViewPicture::Pixel
 * later finds a row's band by comparing against the band tops that Render stored.
 */
#include "logic/ViewRender.h"

#include <algorithm>
#include <new>

#include "logic/ZoomMath.h"
#include "base/EOrluError.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"

namespace orlu {

// Uses 64-bit products, so large first values do not overflow. Example: first = 10 at numerator
// 1920 (200 %) gives 10 × 960 / 1920 = 5, then 11 × 960 / 1920 = 5, so each image pixel fills two
// screen pixels.
std::vector<int32_t> ZoomedIndices(int64_t first, int32_t count, int32_t numerator) {
  std::vector<int32_t> out(size_t(std::max(count, 0)));
  // A non-positive numerator returns count zeros, since the vector is value-initialized.
  if (numerator <= 0) return out;
  for (int32_t k = 0; k < count; ++k)
    out[size_t(k)] = int32_t((first + k) * kZoomDenominator / numerator);
  return out;
}

// Example: count 4 over size 10 gives 10/8, 30/8, 50/8, 70/8 = 1, 3, 6, 8. A count of zero or less
// returns an empty list without dividing.
std::vector<int32_t> SpreadIndices(int32_t count, int32_t size) {
  std::vector<int32_t> out(size_t(std::max(count, 0)));
  for (int32_t k = 0; k < count; ++k)
    out[size_t(k)] = int32_t(((2 * int64_t(k) + 1) * size) / (2 * int64_t(count)));
  return out;
}

// Works in place. Example: height 100 turns row 0 into 99.
void FlipRows(std::vector<int32_t>& rows, int32_t height) {
  for (int32_t& r : rows) r = height - 1 - r;
}

// Walks back from the last band while its top lies below y. Example: tops {0, 300, 600} with y =
// 450 stops at the band starting at 300 and reads its row 150.
uint32_t TViewPicture::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= Width_ || y >= Height_) return 0;
  size_t b = Bands_.size();
  while (b > 0 && Tops_[b - 1] > y) --b;
  // Reached only when there are no bands, as after a failed Render.
  if (b == 0) return 0;
  const TBgraBitmap& band = Bands_[b - 1];
  return band.Pixels()[int64_t(y - Tops_[b - 1]) * band.Width() + x];
}

TViewRenderer::TViewRenderer() = default;
TViewRenderer::~TViewRenderer() = default;

namespace {

// Bands small enough that the core renderer never starts threads of its own inside one
// (it does for colour pictures above 2 million pixels), and at least one per worker.
constexpr int64_t kBandPixels = 1500000;
// Below this many pixels, Render uses one band on the calling thread.
constexpr int64_t kParallelPixels = 262144;

// Keeps a scratch image that already has this size, colour kind and no failed allocation. On a
// failed resize or a caught exception it drops the image, so the next call starts fresh.
bool SizeScratch(std::unique_ptr<TAImage>& img, int32_t w, int32_t h, bool colour) {
  try {
    if (!img) img = std::make_unique<TAImage>();
    if (img->Width() == w && img->Height() == h && img->IsColour() == colour && !img->AllocFailed)
      return true;
    if (img->Resize(w, h, colour)) return true;
  } catch (const EOrluError&) {
  } catch (const std::bad_alloc&) {
  }
  img.reset();
  return false;
}

}  // namespace

// A function-local static set once to Outline. Because it is returned by reference, a change is
// seen by every caller.
TMaskDisplay& MaskDisplayMode() {
  static TMaskDisplay mode = TMaskDisplay::Outline;
  return mode;
}

bool TViewRenderer::Render(const TAImage& image, const std::vector<int32_t>& cols,
                           const std::vector<int32_t>& rows, TViewPicture& out,
                           TMaskDisplay maskDisplay) {
  out.Bands_.clear();
  out.Tops_.clear();
  out.Width_ = out.Height_ = 0;
  // Rejects empty lists and lists longer than TAImage::kMaxSide, with out left empty.
  if (cols.empty() || rows.empty() || cols.size() > size_t(TAImage::kMaxSide) ||
      rows.size() > size_t(TAImage::kMaxSide))
    return false;
  const int32_t w = int32_t(cols.size());
  const int32_t h = int32_t(rows.size());
  const int64_t pixels = int64_t(w) * h;
  int32_t bands = 1;
  // Example: 1920 × 1080 = 2,073,600 pixels needs 2 bands of 1,500,000. With 8 workers the count
  // becomes 8. The clamp then keeps each band at least one row high.
  if (pixels >= kParallelPixels)
    bands = int32_t(std::max<int64_t>(WorkerCount(), (pixels + kBandPixels - 1) / kBandPixels));
  bands = std::clamp(bands, 1, h);
  const bool colour = image.IsColour();
  // Scratch_ only grows, so entries beyond the current band count are kept for later calls.
  if (Scratch_.size() < size_t(bands)) Scratch_.resize(size_t(bands));
  out.Bands_.resize(size_t(bands));
  out.Tops_.resize(size_t(bands));
  for (int32_t b = 0; b < bands; ++b) {
    // Rows are split proportionally. Example: h = 1080 in 8 bands gives bands 0–135, 135–270 and
    // so on; band heights differ by at most one.
    const int32_t top = int32_t(int64_t(h) * b / bands);
    const int32_t bottom = int32_t(int64_t(h) * (b + 1) / bands);
    out.Tops_[size_t(b)] = top;
    if (!SizeScratch(Scratch_[size_t(b)], w, bottom - top, colour) ||
        !out.Bands_[size_t(b)].SetSize(w, bottom - top)) {
      out.Bands_.clear();
      out.Tops_.clear();
      return false;
    }
  }

  const TBWImage* src[3] = {image.MainPlane.get(), image.RedPlane.get(), image.BluePlane.get()};
  const int32_t planes = colour ? 3 : 1;
  const int32_t srcW = image.Width();
  const int32_t* colIdx = cols.data();
  std::vector<uint8_t> ok(size_t(bands), 0);
  // Dereferences image.Mask, so the image must carry a mask.
  const TAMask& mask = *image.Mask;
  // Weights are read only when an overlay is wanted and the mask has the image's size; otherwise
  // no overlay is drawn.
  const uint16_t* weights = maskDisplay != TMaskDisplay::Outline && mask.Width == srcW &&
                                    mask.Height == image.Height()
                                ? mask.Weights()
                                : nullptr;
  // Each band: its own samples, its own picture; a worker touches only its band's.
  auto renderBand = [&](int32_t b) {
    TAImage& scratch = *Scratch_[size_t(b)];
    TBWImage* dst[3] = {scratch.MainPlane.get(), scratch.RedPlane.get(), scratch.BluePlane.get()};
    const int32_t top = out.Tops_[size_t(b)];
    const int32_t n = scratch.Height();
    for (int32_t p = 0; p < planes; ++p)
      for (int32_t k = 0; k < n; ++k) {
        // Nearest-pixel sampling: screen pixel (x, k) takes source pixel (cols[x], rows[top + k]).
        const float* s = src[p]->Data + int64_t(rows[size_t(top + k)]) * srcW;
        float* d = dst[p]->Data + int64_t(k) * w;
        for (int32_t x = 0; x < w; ++x) d[x] = s[colIdx[x]];
      }
    // The scratch image gets the source's visualization and palette, so each band renders with the
    // same settings.
    scratch.Visu.CopyFrom(image.Visu);
    scratch.Visu.Palette.CopyFrom(image.Visu.Palette);
    // One byte per band, not a vector<bool>, so bands on different threads never write to a shared
    // byte.
    ok[size_t(b)] = RenderImage(scratch, out.Bands_[size_t(b)]) ? 1 : 0;
    if (ok[size_t(b)] && weights) {
      TBgraBitmap& band = out.Bands_[size_t(b)];
      for (int32_t k = 0; k < n; ++k) {
        const uint16_t* wr = weights + int64_t(rows[size_t(top + k)]) * srcW;
        uint32_t* pr = band.Pixels() + int64_t(k) * w;
        for (int32_t x = 0; x < w; ++x)
          pr[x] = MaskOverlayPixel(maskDisplay, wr[colIdx[x]], x, top + k, pr[x]);
      }
    }
  };
  if (bands > 1)
    ParallelRows(bands, 0, renderBand);
  else
    renderBand(0);
  // If any band failed, the whole picture is dropped.
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    out.Bands_.clear();
    out.Tops_.clear();
    return false;
  }
  // Width and height are set only on success, so Pixel returns 0 for every point of a failed
  // picture.
  out.Width_ = w;
  out.Height_ = h;
  return true;
}

}  // namespace orlu
