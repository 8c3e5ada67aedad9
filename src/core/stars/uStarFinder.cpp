/*
 * Finds stars in an image in two stages. TStarFinder cuts the image into overlapping square tiles
 * and scans whole rows of tiles on parallel workers, looking for peaks above a threshold taken
 * from each tile's own statistics; results go, under a lock, into a bounded table that keeps the
 * strongest, and are then cleared of near duplicates and sorted by strength. DetectAndMeasure
 * turns those detections, in strength order, into measured stars that pass FWHM, elongation and
 * ADU limits. The public variants add re-measuring, limit checks, brightest-first sorting and a
 * spread over the image by grid cells or quadrants. FindStars resets the finder, so Count and
 * Detection describe only its last call.
 */
#include "stars/uStarFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/OrluMath.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "stars/uStarMeasure.h"

namespace orlu {

namespace {

constexpr int32_t kT = TStarFinder::kTileSize;
constexpr double kUnlimited = std::numeric_limits<double>::infinity();

// Strength order of detections: score, then (Y, X), so that ties never depend on which
// worker reported first.
bool Stronger(const TDetection& a, const TDetection& b) {
  // Also the heap comparator in Add: with Stronger as "less", the heap front is the weakest kept
  // detection.
  if (a.Score != b.Score) return a.Score > b.Score;
  if (a.Y != b.Y) return a.Y < b.Y;
  return a.X < b.X;
}

// Float images of values within (0, 50] are taken as normalised and spread over a range
// where integer tiles keep their detail.
bool IsScaled(const TAImage& image) {
  // NaN DataMax also fails the first test. About 5000 pixels of the main plane are sampled:
  // 10,000,000 pixels give a step of 2000.
  if (!image.IsFloat || !(image.DataMax < 50)) return false;
  const TBWImage& p = *image.MainPlane;
  const int64_t n = image.PixelCount();
  const int64_t step = std::max<int64_t>(1, n / 5000);
  float mx = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; i += step)
    if (p.Data[i] > mx) mx = p.Data[i];  // NaN never compares greater
  // An all-NaN or non-positive sample leaves mx at −∞ or ≤ 0, so the image is not scaled.
  return mx > 0 && mx <= 50;
}

// Rounding half to even with saturation, without a library call per sample: adding and
// subtracting 1.5·2^52 leaves the nearest integer under the default rounding mode. NaN and
// infinities (broken pixels) read as 0, so that they never pose as the brightest star.
inline int32_t TileValue(double v) {
  // Saturation comes first so that the shift only sees values it rounds exactly. Example: 2.5 → 2
  // and 3.5 → 4 (half to even).
  if (!std::isfinite(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  const double shifted = v + 6755399441055744.0;
  return int32_t(shifted - 6755399441055744.0);
}

// Scale multiplies every sample before rounding: 16384 for normalised float images, otherwise 1.
struct TTileSource {
  const TAImage* Image;
  double Scale;
};

// Copies the kT × kT window at (ox, oy) into t in row-major order. The window must lie inside the
// image, which FindStars ensures by moving the last tiles back to the border. Colour pixels become
// a 0.59 G + 0.30 R + 0.11 B mix.
void LoadTile(const TTileSource& src, int32_t ox, int32_t oy, int32_t* t) {
  const TAImage& im = *src.Image;
  const int32_t w = im.Width();
  const float* g = im.MainPlane->Data;
  const float* r = im.IsColour() ? im.RedPlane->Data : nullptr;
  const float* b = im.IsColour() ? im.BluePlane->Data : nullptr;
  for (int32_t y = 0; y < kT; ++y) {
    const int64_t row = int64_t(oy + y) * w + ox;
    int32_t* dst = t + y * kT;
    for (int32_t x = 0; x < kT; ++x) {
      double v = g[row + x];
      if (r) v = 0.59 * v + 0.30 * double(r[row + x]) + 0.11 * double(b[row + x]);
      dst[x] = TileValue(v * src.Scale);
    }
  }
}

// Detection on one tile: up to 101 brightest peaks above the threshold, each tested and
// then erased; accepted peaks go to out.
void ScanTile(int32_t* t, int32_t ox, int32_t oy, bool edgeX, bool edgeY, int32_t level,
              int32_t perTile, std::vector<TDetection>& out) {
  // Every 31st pixel is sampled and sorted: the median is the background b, and half the spread
  // between the 33rd and 67th percentiles, plus 1 so it is never 0, is sigma.
  std::array<int32_t, (kT * kT + 30) / 31> s;
  size_t n = 0;
  for (int32_t k = 0; k < kT * kT; k += 31) s[n++] = t[k];
  std::sort(s.begin(), s.begin() + ptrdiff_t(n));
  const auto at = [&](double q) { return int64_t(s[size_t(Clamp<int64_t>(Round64(double(n) * q), 0, int64_t(n) - 1))]); };
  const int64_t b = at(0.5);
  const int64_t sigma = (at(0.667) - at(0.333)) / 2 + 1;
  // Example: b = 1000, sigma = 20, level 4 give T = 1080 and the low threshold tl = 1060.
  const int64_t T = int64_t(level) * sigma + b;
  const int64_t tl = T - sigma;
  // Peaks must sit at least 2 pixels from the top and left. A tile that does not reach the border
  // ignores peaks past 62, leaving them to the next overlapping tile.
  const int32_t xMax = edgeX ? 69 : 62, yMax = edgeY ? 69 : 62;
  const auto V = [t](int32_t x, int32_t y) { return int64_t(t[y * kT + x]); };
  // Erased pixels lie below tl, so they end later erase walks and can never again exceed T.
  const int32_t erased = SaturateCast<int32_t>(double(tl - 1));
  // Row maxima: a pass looks at 72 of them and the row holding the first maximum, and an
  // erase updates only the rows it touched.
  std::array<int32_t, kT> rowMax;
  const auto updateRow = [&](int32_t y) {
    int32_t m = std::numeric_limits<int32_t>::min();
    for (int32_t x = 0; x < kT; ++x) m = std::max(m, t[y * kT + x]);
    rowMax[size_t(y)] = m;
  };
  for (int32_t y = 0; y < kT; ++y) updateRow(y);
  int32_t accepted = 0;
  // Each pass takes the highest remaining pixel. The loop ends when that pixel is not above T,
  // after 101 passes, or after perTile accepted peaks.
  for (int32_t pass = 0; pass < 101; ++pass) {
    const int32_t top = *std::max_element(rowMax.begin(), rowMax.end());
    if (!(int64_t(top) > T)) break;
    // The first of equal maxima in row-major order.
    const int32_t y = int32_t(std::find(rowMax.begin(), rowMax.end(), top) - rowMax.begin());
    const int32_t x = int32_t(std::find(t + y * kT, t + (y + 1) * kT, top) - (t + y * kT));
    const int64_t c = top;
    // A peak needs at least one horizontal and one vertical neighbour at or above tl, which
    // rejects single hot pixels.
    if (x >= 2 && x <= xMax && y >= 2 && y <= yMax &&
        (V(x - 1, y) >= tl || V(x + 1, y) >= tl) && (V(x, y - 1) >= tl || V(x, y + 1) >= tl)) {
      // Background-subtracted sum of the 3 × 3 box. Example: nine pixels of 1100 over b = 1000
      // give 900.
      int64_t score = -9 * b;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) score += V(x + i, y + j);
      if (score > 0) {
        // A flat top: every further plateau pixel along the axes adds to the score.
        const int64_t k80 = Round64(0.8 * double(c - b));
        const int64_t t80 = b + k80;
        static constexpr int kAxis[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& d : kAxis) {
          if (!(V(x + d[0], y + d[1]) > t80)) continue;
          for (int32_t step = 2;; ++step) {
            const int32_t px = x + step * d[0], py = y + step * d[1];
            if (px < 0 || py < 0 || px >= kT || py >= kT || V(px, py) < t80) break;
            score += k80;
          }
        }
        // Detections are stored in image coordinates.
        out.push_back({score, ox + x, oy + y});
        ++accepted;
      }
    }
    // Erase the peak's area: out to the first pixel below the low threshold, or short of a
    // rise that belongs to a neighbour.
    const int64_t e = std::max((c - T) / 16, 3 * sigma);
    const int64_t mid = T + (c - T) / 2;
    static constexpr int kDir[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    int32_t ext[4];
    for (int dir = 0; dir < 4; ++dir) {
      int64_t p = std::numeric_limits<int64_t>::max();
      int32_t reach = 0;
      for (int32_t d = 1;; ++d) {
        const int32_t px = x + d * kDir[dir][0], py = y + d * kDir[dir][1];
        if (px < 0 || py < 0 || px >= kT || py >= kT) break;
        const int64_t v = V(px, py);
        if (v < tl) {
          reach = d;
          break;
        }
        if (d > 3 && p < mid && v > p + e) break;
        p = v;
        reach = d;
      }
      ext[dir] = reach;
    }
    // The rectangle is erased even for a rejected peak. Its top pixel always becomes lower than T,
    // so no pass finds the same peak again.
    for (int32_t yy = y - ext[3]; yy <= y + ext[2]; ++yy) {
      for (int32_t xx = x - ext[1]; xx <= x + ext[0]; ++xx) t[yy * kT + xx] = erased;
      updateRow(yy);
    }
    // Only accepted peaks count towards perTile.
    if (accepted >= perTile) break;
  }
}

// Stars brightest first; equal fluxes keep their order.
void SortBrightestFirst(TStarList& list) {
  auto items = list.Items();
  std::stable_sort(items.begin(), items.end(), [](const TStarItem& a, const TStarItem& b) {
    // Non-finite fluxes count as −∞, so those stars end up last.
    const double fa = std::isfinite(a.Flux) ? a.Flux : -kUnlimited;
    const double fb = std::isfinite(b.Flux) ? b.Flux : -kUnlimited;
    return fa > fb;
  });
}

// Walks from the end so that a deletion never shifts an index still to be visited.
template <class Pred>
void DeleteIf(TStarList& list, Pred pred) {
  for (int32_t i = list.ItemCount() - 1; i >= 0; --i)
    if (pred(*list.Item(i))) list.Delete(i);
}

// Ring sizes are stored as bytes: rounded, then clamped to 0 … 255.
uint8_t RingSize(double v) { return uint8_t(Clamp<int32_t>(Round(v), 0, 255)); }

// Zero, negative and NaN limits all mean "no limit".
double MaxOrNone(double v) { return v > 0 ? v : kUnlimited; }

}  // namespace

// ---- TStarFinder -----------------------------------------------------------------------

TStarFinder::TStarFinder(int32_t capacity) : Capacity_(std::max(capacity, 1)) {}

// One tile per kTileStep. A remainder over 12 pixels adds a tile, which FindStars aligns with the
// far border.
int32_t TStarFinder::TileCount(int32_t side) {
  if (side <= 0) return 0;
  return side / kTileStep + (side % kTileStep > 12 ? 1 : 0);
}

// Callers hold Lock_. Up to Capacity_ detections are appended. After that the table becomes a
// heap, and a newcomer replaces the weakest only when it is stronger.
void TStarFinder::Add(const TDetection& d) {
  if (RawCount_ < Capacity_) {
    Detections_.push_back(d);
    ++RawCount_;
    return;
  }
  // Full table: keep the strongest, whatever order the tiles report in.
  if (!Heaped_) {
    std::make_heap(Detections_.begin(), Detections_.end(), Stronger);
    Heaped_ = true;
  }
  if (!Stronger(d, Detections_.front())) return;
  std::pop_heap(Detections_.begin(), Detections_.end(), Stronger);
  Detections_.back() = d;
  std::push_heap(Detections_.begin(), Detections_.end(), Stronger);
}

void TStarFinder::FindStars(const TAImage& image, int32_t maxStars, int32_t level,
                            int32_t workerCap) {
  // Every call starts from an empty table.
  Count_ = 0;
  RawCount_ = 0;
  Heaped_ = false;
  Detections_.clear();
  const int32_t w = image.Width(), h = image.Height();
  // Narrower than a tile: nothing is read, nothing found.
  if (w < kT || h < kT) return;
  const int32_t tilesX = TileCount(w), tilesY = TileCount(h);
  // Example: maxStars 500 over 10 × 8 tiles gives round(2500 / 80) = 31 per tile; the result is
  // clamped to 2 … 100.
  const int32_t perTile =
      Clamp<int32_t>(Round(5.0 * std::max(maxStars, 0) / (double(tilesX) * tilesY)), 2, 100);
  const TTileSource src{&image, IsScaled(image) ? 16384.0 : 1.0};
  // Each worker takes whole rows of tiles, so there are never more workers than tile rows.
  const int32_t workers = Clamp(WorkerCount(workerCap > 0 ? workerCap : h / 2000 + 2), 1, tilesY);
  Detections_.reserve(size_t(std::min(Capacity_, 4096)));

  // Workers draw row indexes from the shared counter. Each owns its tile buffer and found list and
  // locks only to hand over its detections.
  TSyncCounter counter(workers);
  ParallelCall(counter, [&] {
    std::vector<int32_t> tile(size_t(kT * kT));
    std::vector<TDetection> found;
    for (;;) {
      const int32_t j = counter.NextIndex();
      if (j < 0 || j >= tilesY) break;
      // The last tile of a row or column always ends at the border and looks up to its far
      // side: no later tile would see stars there.
      const bool edgeY = j == tilesY - 1 || kTileStep * j + kT - 1 >= h;
      const int32_t oy = edgeY ? h - kT : kTileStep * j;
      for (int32_t i = 0; i < tilesX; ++i) {
        const bool edgeX = i == tilesX - 1 || kTileStep * i + kT - 1 >= w;
        const int32_t ox = edgeX ? w - kT : kTileStep * i;
        LoadTile(src, ox, oy, tile.data());
        found.clear();
        ScanTile(tile.data(), ox, oy, edgeX, edgeY, level, perTile, found);
        if (found.empty()) continue;
        std::lock_guard<std::mutex> guard(Lock_);
        for (const TDetection& d : found) Add(d);
      }
    }
  });

  // Duplicates (one star seen by overlapping tiles, or two close peaks): the weaker goes.
  const int32_t n = RawCount_;
  if (n > 1) {
    // Sorting by X, then Y, then descending score lets the scan below look only ahead, while X
    // stays within 3 and for at most 30 entries.
    std::sort(Detections_.begin(), Detections_.end(), [](const TDetection& a, const TDetection& b) {
      if (a.X != b.X) return a.X < b.X;
      if (a.Y != b.Y) return a.Y < b.Y;
      return a.Score > b.Score;
    });
    for (int32_t i = 0; i < n; ++i) {
      TDetection& a = Detections_[size_t(i)];
      if (a.Score == 0) continue;
      for (int32_t j = i + 1; j < n && j <= i + 30; ++j) {
        TDetection& o = Detections_[size_t(j)];
        if (o.X - a.X > 3) break;
        // Entries within 3 pixels in both axes are duplicates. The weaker gets score 0; on equal
        // scores the later entry goes.
        if (std::abs(o.Y - a.Y) >= 4) continue;
        if (o.Score > a.Score) {
          a.Score = 0;
          break;
        }
        o.Score = 0;
      }
    }
  }
  // Every accepted detection has a positive score, so zeroed duplicates sort last and Count_
  // counts only the survivors.
  std::sort(Detections_.begin(), Detections_.end(), Stronger);
  while (Count_ < n && Detections_[size_t(Count_)].Score > 0) ++Count_;
}

// When marking, the image itself is changed: each detection pixel of the main plane is set to
// 200000.
void TStarFinder::FindStarsAndMark(TAImage& image, int32_t maxStars, bool markDetections,
                                   int32_t level) {
  FindStars(static_cast<const TAImage&>(image), maxStars, level);
  if (!markDetections) return;
  for (int32_t i = 0; i < Count_; ++i)
    image.MainPlane->SetPixel(Detections_[size_t(i)].X, Detections_[size_t(i)].Y, 200000.0f);
}

// ---- Measuring stage -------------------------------------------------------------------

int32_t DetectionLevel(double snLevel) {
  // Maps an S/N level to the threshold in sigmas used by ScanTile. Example: 5 → 4, and 12 → 11.
  if (snLevel <= 4) return 3;
  if (snLevel <= 6) return 4;
  if (snLevel <= 8) return 6;
  if (snLevel <= 10) return 8;
  if (snLevel <= 15) return 11;
  if (snLevel <= 20) return 15;
  return 20;
}

void DetectAndMeasure(const TAImage& image, TStarList& list, int32_t maxStars, bool skipTop,
                      bool refineCentroid, double bkgWidth, double gap, double aperture,
                      double elongationMax, double aduMax, double snLevel, double fwhmMax,
                      double fwhmMin) {
  // m scales the defaults with image size. Example: mean dimension 1600 gives m = 2, FWHM 1.4 …
  // 17, aperture 8, gap 2 and background width 12.
  list.Clear();
  const double m = image.MeanDimension() / 800.0;
  if (fwhmMin == kFinderDefault) fwhmMin = 0.1 * m + 1.2;
  if (fwhmMax == kFinderDefault) fwhmMax = 6 * m + 5;
  fwhmMax = MaxOrNone(fwhmMax);
  if (snLevel == kFinderDefault) snLevel = 5;
  if (aduMax == kFinderDefault) aduMax = 1e20;
  aduMax = MaxOrNone(aduMax);
  // Values below 0.1, and NaN, become 2. Values below 1 are inverted, so 0.5 and 2 mean the same
  // elongation.
  if (elongationMax == kFinderDefault || !(elongationMax >= 0.1)) elongationMax = 2;
  if (elongationMax < 1) elongationMax = 1 / elongationMax;
  if (aperture == kFinderDefault) {
    aperture = RoundHalfEven(2 * m + 4.5);
    gap = RoundHalfEven(0.5 * m + 0.5);
    bkgWidth = RoundHalfEven(2 * m + 7.5);
  }
  const uint8_t ap = std::max<uint8_t>(RingSize(aperture), 1), gp = RingSize(gap),
                bw = RingSize(bkgWidth);

  TStarFinder finder;
  finder.FindStars(image, maxStars, DetectionLevel(snLevel));
  // With skipTop, detections in the top 22 % of rows are dropped.
  const int32_t topRows = skipTop ? Round(0.22 * image.Height()) : 0;
  const int64_t enough = std::max<int64_t>(2 * int64_t(std::max(maxStars, 0)), 100);

  // One candidate: false when it is not a star within the limits.
  const auto measure = [&](const TDetection& d, TStarItem& s) {
    if (d.Y < topRows) return false;
    // Rejects pixels at or above aduMax, and NaN.
    if (!(image.Luminance(d.X, d.Y) < aduMax)) return false;
    const TLocalSky sky = EstimateLocalSky(image, d.X, d.Y);
    double xc = d.X, yc = d.Y, flux = double(d.Score);
    if (refineCentroid) {
      // With refinement the disc flux inside half the aperture, above background plus 2 noise,
      // replaces the score and moves the centroid; zero, negative or NaN flux rejects the star.
      flux = StarDiscCentroid(image, d.X, d.Y, ap / 2.0, 2 * sky.Noise + sky.Background, xc, yc);
      if (!(flux > 0)) return false;
    }
    const TStarShape shape = StarShapeAt(image, d.X, d.Y, sky.Background);
    if (shape.FWHM < fwhmMin || shape.FWHM > fwhmMax || 1 / shape.Roundness > elongationMax)
      return false;
    // X and Y stay at the detection pixel; only Xc and Yc carry the refined position.
    s = InitStar(d.X, d.Y, kUnknownBackground, bw, gp, ap);
    s.FWHM = float(shape.FWHM);
    s.Roundness = float(shape.Roundness);
    s.Background = float(sky.Background);
    s.Flux = flux;
    s.Xc = float(xc);
    s.Yc = float(yc);
    return true;
  };
  // Candidates are measured in parallel a block at a time and appended in score order, so
  // the list and the point where it stops do not depend on the workers.
  const int32_t block = int32_t(Clamp<int64_t>(enough, 256, 4096));
  std::vector<TStarItem> stars(static_cast<size_t>(block));
  std::vector<uint8_t> keep(static_cast<size_t>(block));
  for (int32_t first = 0; first < finder.Count(); first += block) {
    const int32_t m = std::min(block, finder.Count() - first);
    ParallelRows(m, 0, [&](int32_t k) {
      keep[size_t(k)] = measure(finder.Detection(first + k), stars[size_t(k)]) ? 1 : 0;
    });
    for (int32_t k = 0; k < m; ++k) {
      if (!keep[size_t(k)]) continue;
      // A full list, or more than enough stars, ends the whole function, so at most enough + 1
      // stars are kept.
      if (!list.Add(stars[size_t(k)])) return;
      if (list.ItemCount() > enough) return;
    }
  }
}

namespace {

// CalcStar on every star of the list, in parallel (each worker writes only its own records).
void MeasureAll(const TAImage& image, TStarList& list, double gain, double extraNoise,
                bool adaptAperture, bool iterativeBackground) {
  auto items = list.Items();
  ParallelRows(int32_t(items.size()), 0, [&](int32_t i) {
    CalcStar(image, items[size_t(i)], true, gain, extraNoise, adaptAperture, true,
             iterativeBackground);
  });
}

}  // namespace

// ---- Selection -------------------------------------------------------------------------

void DistributeByCells(TStarList& list, int32_t n, int32_t width, int32_t height) {
  // Lists of fewer than 8 stars, or an empty image size, are left as they are.
  const int32_t count = list.ItemCount();
  if (count < 8 || width <= 0 || height <= 0) return;
  int32_t g;
  if (count >= 150 && n >= 75)
    g = 4;
  else if (count < 84 || n < 42)
    g = 2;
  else
    g = 3;
  if (g == 4 && count < 20) g = 3;
  if (g == 3 && count < 12) g = 2;
  // Per-cell quota: about n / g² plus 1, but at least 4 on a 2 × 2 grid and 2 otherwise. Example:
  // count 200 and n 100 give g = 4 and free = 7.
  const int32_t k = g == 4 ? (n + 8) / 16 + 1 : g == 3 ? (n + 5) / 9 + 1 : (n + 2) / 4 + 1;
  const int32_t free = std::max(k, g == 2 ? 4 : 2);

  // The key is log10 of the flux less 2 (2 × 2 grid: 4) per surplus star of its cell. A
  // separate key keeps Flux intact and never underflows, however crowded a cell is.
  std::vector<int32_t> inCell(size_t(g * g), 0);
  std::vector<std::pair<double, int32_t>> key(static_cast<size_t>(count));
  auto items = list.Items();
  for (int32_t i = 0; i < count; ++i) {
    const TStarItem& s = items[size_t(i)];
    const int32_t cx = Clamp(Trunc(double(s.Xc) * g / width), 0, g - 1);
    const int32_t cy = Clamp(Trunc(double(s.Yc) * g / height), 0, g - 1);
    const int32_t seen = inCell[size_t(cx + g * cy)]++;
    double v = s.Flux > 0 && std::isfinite(s.Flux) ? std::log10(s.Flux) : -kUnlimited;
    // Callers sort brightest first, so seen counts brighter stars of the cell. With free = 7 on a
    // 4 × 4 grid the 8th star loses 2 and the 9th loses 4; on a 2 × 2 grid every surplus star
    // loses 4.
    if (seen >= free) v -= g == 2 ? 4 : 2.0 * (seen - free + 1);
    key[size_t(i)] = {v, i};
  }
  std::stable_sort(key.begin(), key.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TStarItem> sorted;
  sorted.reserve(size_t(count));
  for (const auto& [v, i] : key) sorted.push_back(items[size_t(i)]);
  // The list is written back in key order; stars with equal keys keep their order.
  std::copy(sorted.begin(), sorted.end(), items.begin());
}

// Counts stars per quadrant among the first 1000 and deletes the last star in the fullest quadrant
// (ties go to the lower quadrant index). With 4 or more stars that quadrant holds at least one, so
// a star is always deleted.
bool TrimCrowdedQuadrant(TStarList& list, int32_t width, int32_t height) {
  const int32_t count = list.ItemCount();
  if (count < 4) return false;
  const auto quadrant = [&](const TStarItem& s) {
    return (s.Xc >= width / 2.0 ? 1 : 0) + (s.Yc >= height / 2.0 ? 2 : 0);
  };
  std::array<int32_t, 4> n{};
  for (int32_t i = 0; i < std::min(count, 1000); ++i) ++n[size_t(quadrant(*list.Item(i)))];
  const int32_t q = int32_t(std::max_element(n.begin(), n.end()) - n.begin());
  for (int32_t i = count - 1; i >= 0; --i)
    if (quadrant(*list.Item(i)) == q) {
      list.Delete(i);
      return true;
    }
  return false;
}

// ---- Variants --------------------------------------------------------------------------

TStarList FindBrightStars(const TAImage& image, int32_t n, bool skipTop, double fwhmMax,
                          double fwhmMin, double aduMax) {
  TStarList list;
  // Bright-star search: refined centroids, elongation up to 3.5 and detection S/N 12.
  DetectAndMeasure(image, list, n, skipTop, true, kFinderDefault, kFinderDefault, kFinderDefault,
                   3.5, aduMax, 12, fwhmMax, fwhmMin);
  SortBrightestFirst(list);
  DistributeByCells(list, n, image.Width(), image.Height());
  list.Truncate(n);
  return list;
}

TStarList FindCentralStars(const TAImage& image, int32_t n, bool centralOnly, bool distribute) {
  TStarList list;
  // With centralOnly, 4n candidates are found, because the crop to the middle half of each axis,
  // by integer X and Y, drops many.
  const int32_t candidates = centralOnly ? SaturateCast<int32_t>(4.0 * n) : n;
  DetectAndMeasure(image, list, candidates, false, true, kFinderDefault, kFinderDefault,
                   kFinderDefault, 3.5, kFinderDefault, 12, kFinderDefault, kFinderDefault);
  if (centralOnly) {
    const int32_t x1 = Round(image.Width() / 4.0), x2 = Round(3 * image.Width() / 4.0);
    const int32_t y1 = Round(image.Height() / 4.0), y2 = Round(3 * image.Height() / 4.0);
    DeleteIf(list, [&](const TStarItem& s) { return s.X < x1 || s.X > x2 || s.Y < y1 || s.Y > y2; });
  }
  SortBrightestFirst(list);
  if (distribute) DistributeByCells(list, n, image.Width(), image.Height());
  list.Truncate(n);
  return list;
}

TStarList FindStarsGeneric(const TAImage& image, int32_t n, bool adaptAperture) {
  TStarList list;
  DetectAndMeasure(image, list, n, false, true, kFinderDefault, kFinderDefault, kFinderDefault,
                   3.5, kFinderDefault, 12, kFinderDefault, kFinderDefault);
  // The first pass refines Xc and Yc. X and Y are then moved to those rounded positions and the
  // star is measured again, centred. Of the limits checked after, only the minimum S/N of 1.5 is
  // finite.
  MeasureAll(image, list, 3.5, 0, adaptAperture, true);
  for (TStarItem& s : list.Items()) {
    s.X = Round(s.Xc);
    s.Y = Round(s.Yc);
  }
  MeasureAll(image, list, 3.5, 0, adaptAperture, true);
  DeleteIf(list, [](const TStarItem& s) {
    return !StarWithinLimits(s, kUnlimited, -kUnlimited, kUnlimited, -kUnlimited, kUnlimited, 1.5);
  });
  SortBrightestFirst(list);
  list.Truncate(n);
  return list;
}

// ---- "Find stars" ----------------------------------------------------------------------

TFindStarsParams FindStarsParams(const TStarOptions& o) {
  // ADUMax, PSNRMax and SNMax keep their TFindStarsParams defaults.
  TFindStarsParams p;
  p.Count = o.FindCount;
  p.SNMin = o.DetectSNMin;
  p.FWHMMin = o.DetectFWMin;
  p.FWHMMax = o.DetectFWMax;
  p.PSNRMin = o.DetectPSNRMin;
  p.Aperture = o.D_APE;
  p.Gap = o.R_GAP;
  p.BkgWidth = o.R_BKG;
  p.Distributed = o.FindDistributed;
  return p;
}

// Only the count and the distribution choice are written back to the options.
void StoreFindStarsChoice(TStarOptions& options, const TFindStarsParams& params) {
  options.FindCount = params.Count;
  options.FindDistributed = params.Distributed;
}

TPreviousStarsButton PreviousStarsButton(bool allowed, int32_t starCount,
                                         const std::string& caption) {
  TPreviousStarsButton b;
  // Visible with any star, enabled only with more than 3. Example caption: "Stars (5)".
  b.Visible = allowed && starCount > 0;
  b.Enabled = b.Visible && starCount > 3;
  b.Caption = caption + " (" + std::to_string(std::max(starCount, 0)) + ")";
  return b;
}

void FindStarsCommand(const TAImage& image, TStarList& list, const TFindStarsParams& params,
                      const TStarOptions& options) {
  // A count of 0 keeps every star found.
  const int32_t n = params.Count > 0 ? params.Count : TStarList::kMaxStars;
  const double aduMax = MaxOrNone(params.ADUMax);
  // No centroid refinement here and elongation up to 4. MeasureAll then replaces the score-based
  // flux with full measurements.
  DetectAndMeasure(image, list, n, false, false, params.BkgWidth, params.Gap, params.Aperture, 4,
                   aduMax, params.SNMin, MaxOrNone(params.FWHMMax), params.FWHMMin);
  MeasureAll(image, list, options.SNGain, StarExtraNoise(options), false, options.IterativeBkg);
  const double psnrMax = MaxOrNone(params.PSNRMax), snMax = MaxOrNone(params.SNMax);
  DeleteIf(list, [&](const TStarItem& s) {
    return !StarWithinLimits(s, psnrMax, params.PSNRMin, aduMax, params.ADUMin, snMax,
                             params.SNMin);
  });
  SortBrightestFirst(list);
  // Each round removes one star from the fullest quadrant until n remain, for at most 1001 rounds;
  // Truncate then removes any stars still beyond n from the end.
  if (params.Distributed)
    for (int32_t round = 0; round < 1001 && list.ItemCount() > n; ++round)
      if (!TrimCrowdedQuadrant(list, image.Width(), image.Height())) break;
  list.Truncate(n);
}

}  // namespace orlu
