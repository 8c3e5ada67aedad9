#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "stars/uStarFinder.h"
#include "stars/uStarMeasure.h"

using namespace orlu;

namespace {

constexpr double kSigmaPerFwhm = 1 / 2.3548200450309493;

struct TTruth {
  double X, Y, Flux, FWHM;
  bool Moffat;
  double SN;  // background-limited S/N in an aperture of radius 3
};

void MakeImage(TAImage& im, int w, int h, float sky) {
  im.SetSize(w, h, false);
  im.IsFloat = 1;
  im.Fill(sky);
}

// Gaussian (or Moffat, β = 3) star of total flux `flux`, each pixel sampled on a 5 × 5 grid.
void AddStar(TAImage& im, double x0, double y0, double flux, double fwhm, bool moffat) {
  TBWImage& p = *im.MainPlane;
  const double sigma = fwhm * kSigmaPerFwhm;
  const double beta = 3, alpha = fwhm / (2 * std::sqrt(std::pow(2.0, 1 / beta) - 1));
  const double norm = moffat ? (beta - 1) / (std::numbers::pi * alpha * alpha)
                             : 1 / (2 * std::numbers::pi * sigma * sigma);
  const int R = moffat ? 25 : 12;
  for (int r = int(y0) - R; r <= int(y0) + R; ++r)
    for (int c = int(x0) - R; c <= int(x0) + R; ++c) {
      if (c < 0 || r < 0 || c >= p.Width || r >= p.Height) continue;
      double s = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const double dx = c - 0.4 + 0.2 * i - x0, dy = r - 0.4 + 0.2 * j - y0;
          const double d2 = dx * dx + dy * dy;
          s += moffat ? std::pow(1 + d2 / (alpha * alpha), -beta) : std::exp(-d2 / (2 * sigma * sigma));
        }
      p.SetPixel(c, r, float(p.GetPixel(c, r) + flux * norm * s / 25));
    }
}

void AddNoise(TAImage& im, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, sigma);
  float* d = im.MainPlane->Data;
  for (int64_t i = 0; i < im.PixelCount(); ++i) d[i] = float(d[i] + n(rng));
}

// A 612 × 432 field (both sides ≡ 12 mod 60): sky 1000 with a gradient, noise 10, Gaussian
// and Moffat stars over the whole frame including the last columns and rows, a saturated
// star and a few faint ones below S/N 10.
struct TField {
  TAImage Image;
  std::vector<TTruth> Truth;
  static constexpr int W = 612, H = 432;
  static constexpr double Noise = 10;

  TField() {
    MakeImage(Image, W, H, 0);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) Image.MainPlane->SetPixel(c, r, float(1000 + 0.05 * c + 0.03 * r));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(12, W - 12), uy(12, H - 12), uf(2.5, 4.0),
        ulog(std::log(3000.0), std::log(200000.0)), frac(0, 1);
    const auto place = [&](double x, double y, double flux, double fwhm, bool moffat) {
      for (const TTruth& t : Truth)
        if (std::hypot(t.X - x, t.Y - y) < 14) return;
      const double sn = flux / std::sqrt(std::numbers::pi * 9 * Noise * Noise);
      Truth.push_back({x, y, flux, fwhm, moffat, sn});
    };
    for (int i = 0; i < 90; ++i)
      place(ux(rng), uy(rng), std::exp(ulog(rng)), uf(rng), i % 3 == 0);
    // Near the borders, the last columns and rows included.
    for (const auto& [x, y] : {std::pair{5.3, 200.2}, {W - 6.4, 150.7}, {W - 8.2, 300.4},
                              {310.6, 5.5}, {250.1, H - 6.3}, {W - 6.7, H - 7.1}})
      place(x, y, 20000, 3.0, false);
    for (int i = 0; i < 6; ++i) place(ux(rng), uy(rng), 250, 3.0, false);  // S/N below 10
    place(300.3, 200.6, 3e6, 3.5, false);  // saturated below
    for (const TTruth& t : Truth) AddStar(Image, t.X, t.Y, t.Flux, t.FWHM, t.Moffat);
    AddNoise(Image, Noise, 99);
    float* d = Image.MainPlane->Data;
    for (int64_t i = 0; i < Image.PixelCount(); ++i) d[i] = std::min(d[i], 40000.0f);
  }
};

const TField& Field() {
  static const TField f;
  return f;
}

struct TMatch {
  int32_t Found = 0, Wanted = 0;
  double Rms = 0;
};

// Each truth star of S/N above 10 is matched to the nearest star within 1.5 px.
TMatch MatchTruth(const std::vector<TTruth>& truth, const TStarList& list) {
  TMatch m;
  double sum2 = 0;
  for (const TTruth& t : truth) {
    if (t.SN <= 10) continue;
    ++m.Wanted;
    double best = 1e9;
    for (const TStarItem& s : list.Items()) best = std::min(best, std::hypot(s.Xc - t.X, s.Yc - t.Y));
    if (best <= 1.5) {
      ++m.Found;
      sum2 += best * best;
    }
  }
  if (m.Found) m.Rms = std::sqrt(sum2 / m.Found);
  return m;
}

std::vector<TDetection> Detections(const TStarFinder& f) {
  std::vector<TDetection> v;
  for (int32_t i = 0; i < f.Count(); ++i) v.push_back(f.Detection(i));
  return v;
}

bool Near(const TDetection& d, double x, double y, double tol = 1.5) {
  return std::abs(d.X - x) <= tol && std::abs(d.Y - y) <= tol;
}

int32_t CountNear(const TStarFinder& f, double x, double y, double tol = 3) {
  int32_t n = 0;
  for (const TDetection& d : Detections(f)) n += Near(d, x, y, tol);
  return n;
}

}  // namespace

// ---- Tiles -----------------------------------------------------------------------------

TEST(StarFinderTiles, TileCountPerSide) {
  const struct { int32_t Side, Tiles; } cases[] = {
      {0, 0}, {50, 1}, {60, 1}, {72, 1}, {73, 2}, {120, 2}, {132, 2}, {133, 3}, {612, 10}, {6000, 100}};
  for (const auto& c : cases) EXPECT_EQ(TStarFinder::TileCount(c.Side), c.Tiles) << c.Side;
}

TEST(StarFinderTiles, ImagesSmallerThanATileFindNothing) {
  for (const auto& [w, h] : {std::pair{50, 50}, {71, 200}, {200, 71}}) {
    TAImage im;
    MakeImage(im, w, h, 100);
    AddStar(im, w / 2.0, h / 2.0, 50000, 3, false);
    TStarFinder f;
    f.FindStars(im, 100, 4);
    EXPECT_EQ(f.Count(), 0) << w << "x" << h;
    TStarList list;
    DetectAndMeasure(im, list, 20, false, true, kFinderDefault, kFinderDefault, kFinderDefault,
                     kFinderDefault, kFinderDefault, kFinderDefault, kFinderDefault, kFinderDefault);
    EXPECT_EQ(list.ItemCount(), 0);
  }
}

// Sides ≡ 12 mod 60 end with a tile that reaches the border without passing it; stars in
// its last columns or rows must still be found.
TEST(StarFinderTiles, StarsInTheLastColumnsAndRowsAreFound) {
  for (const int side : {72, 132, 192, 612}) {
    for (const int off : {3, 5, 8}) {
      TAImage im;
      MakeImage(im, side, side, 100);
      AddStar(im, side - off, side / 2.0, 20000, 3, false);
      AddStar(im, side / 2.0 + 0.3, side - off, 20000, 3, false);
      TStarFinder f;
      f.FindStars(im, 100, 4);
      EXPECT_EQ(CountNear(f, side - off, side / 2.0, 1), 1) << side << " column " << side - off;
      EXPECT_EQ(CountNear(f, side / 2.0, side - off, 1), 1) << side << " row " << side - off;
    }
  }
}

// A bright star on the first pixel of one tile must not end the scan of that tile: the
// fainter star that only this tile sees is still found.
TEST(StarFinderTiles, PeakOnATileCornerDoesNotStopTheTile) {
  TAImage im;
  MakeImage(im, 192, 192, 100);
  AddStar(im, 60, 60, 200000, 3, false);
  AddStar(im, 100, 95, 5000, 3, false);
  TStarFinder f;
  f.FindStars(im, 100, 4);
  EXPECT_EQ(CountNear(f, 60, 60, 1), 1);
  EXPECT_EQ(CountNear(f, 100, 95, 1), 1);
}

// ---- Detection -------------------------------------------------------------------------

TEST(StarFinderDetect, FlatTopIsDetectedOnceAndScoresByPlateau) {
  int64_t score[2] = {};
  for (int k = 0; k < 2; ++k) {
    TAImage im;
    MakeImage(im, 144, 144, 100);
    AddStar(im, 70, 70, 400000, 4 + 2 * k, false);
    for (int r = 0; r < 144; ++r)
      for (int c = 0; c < 144; ++c)
        im.MainPlane->SetPixel(c, r, std::min(im.Value(c, r), 5000.0f));
    TStarFinder f;
    f.FindStars(im, 100, 4);
    ASSERT_EQ(f.Count(), 1) << k;
    EXPECT_TRUE(Near(f.Detection(0), 70, 70, 3));
    score[k] = f.Detection(0).Score;
  }
  EXPECT_GT(score[1], score[0]);
}

TEST(StarFinderDetect, CloseBlendGivesOneDetectionAtTheBrighter) {
  TAImage im;
  MakeImage(im, 144, 144, 100);
  AddStar(im, 70, 70, 30000, 2.5, false);
  AddStar(im, 73, 72, 10000, 2.5, false);
  TStarFinder f;
  f.FindStars(im, 100, 4);
  ASSERT_EQ(f.Count(), 1);
  EXPECT_TRUE(Near(f.Detection(0), 70, 70, 0));
}

TEST(StarFinderDetect, ScoresAreSixtyFourBitAndValuesSaturate) {
  TAImage im;
  MakeImage(im, 144, 144, 0);
  AddStar(im, 70, 70, 4e10, 3, false);  // peak ~4e9: beyond int32 before rounding
  im.MainPlane->SetPixel(20, 20, 1e30f);
  TStarFinder f;
  f.FindStars(im, 100, 4);
  ASSERT_GE(f.Count(), 1);
  const auto v = Detections(f);
  const auto it = std::find_if(v.begin(), v.end(), [](const TDetection& d) { return Near(d, 70, 70, 1); });
  ASSERT_NE(it, v.end());
  EXPECT_GT(it->Score, int64_t(INT32_MAX));
}

TEST(StarFinderDetect, NormalisedFloatImagesAreScaled) {
  TAImage im;
  MakeImage(im, 144, 144, 0.01f);
  AddStar(im, 70, 70, 3.0, 3, false);  // peak ≈ 0.3
  im.DataMax = 0.5f;
  TStarFinder f;
  f.FindStars(im, 100, 4);
  ASSERT_EQ(f.Count(), 1);
  EXPECT_TRUE(Near(f.Detection(0), 70, 70, 0));
}

TEST(StarFinderDetect, ColourImagesDetectOnLuminance) {
  TAImage im;
  im.SetSize(144, 144, true);
  im.IsFloat = 1;
  im.Fill(100);
  // The star only in red: 0.30 of it reaches the tiles.
  TAImage red;
  MakeImage(red, 144, 144, 0);
  AddStar(red, 70, 70, 50000, 3, false);
  for (int r = 0; r < 144; ++r)
    for (int c = 0; c < 144; ++c) im.RedPlane->SetPixel(c, r, 100 + red.Value(c, r));
  TStarFinder f;
  f.FindStars(im, 100, 4);
  ASSERT_EQ(f.Count(), 1);
  EXPECT_TRUE(Near(f.Detection(0), 70, 70, 0));
}

TEST(StarFinderDetect, HighLevelSkipsFaintStars) {
  TAImage im;
  MakeImage(im, 144, 144, 1000);
  AddStar(im, 40, 40, 100000, 3, false);
  AddStar(im, 100, 100, 800, 3, false);
  AddNoise(im, 10, 3);
  TStarFinder low, high;
  low.FindStars(im, 100, 4);
  high.FindStars(im, 100, 20);
  EXPECT_EQ(CountNear(low, 100, 100, 1), 1);
  EXPECT_EQ(CountNear(high, 100, 100, 1), 0);
  EXPECT_EQ(CountNear(high, 40, 40, 1), 1);
}

TEST(StarFinderDetect, MarkingWritesEachKeptDetection) {
  TAImage im;
  MakeImage(im, 144, 144, 100);
  AddStar(im, 40, 40, 20000, 3, false);
  AddStar(im, 100, 90, 20000, 3, false);
  TStarFinder f;
  f.FindStarsAndMark(im, 100, false, 4);
  ASSERT_EQ(f.Count(), 2);
  EXPECT_LT(im.Value(40, 40), 200000.0f);
  f.FindStarsAndMark(im, 100, true, 4);
  ASSERT_EQ(f.Count(), 2);
  int marked = 0;
  for (int r = 0; r < 144; ++r)
    for (int c = 0; c < 144; ++c) marked += im.Value(c, r) == 200000.0f;
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(im.Value(40, 40), 200000.0f);
  EXPECT_EQ(im.Value(100, 90), 200000.0f);
}

// NaN and infinite samples (hostile files, broken pixels) neither crash the finder nor turn
// into stars; the real star is still found and measured.
TEST(StarFinderDetect, NonFiniteSamplesAreHarmless) {
  TAImage im;
  MakeImage(im, 200, 150, 1000);
  AddStar(im, 120.4, 70.6, 30000, 3, false);
  AddStar(im, 50.3, 100.2, 30000, 3, false);
  AddNoise(im, 10, 21);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -3e38f};
  for (int i = 0; i < 60; ++i) im.MainPlane->SetPixel((i * 37) % 200, (i * 53) % 150, bad[i % 4]);
  im.MainPlane->SetPixel(121, 71, std::numeric_limits<float>::infinity());  // inside the star
  TStarFinder f;
  f.FindStars(im, 20, 3);
  for (int32_t i = 0; i < f.Count(); ++i) {
    const TDetection& d = f.Detection(i);
    EXPECT_TRUE(std::isfinite(im.Value(d.X, d.Y))) << d.X << "," << d.Y;
    EXPECT_GT(d.Score, 0);
  }
  // The star with an infinite pixel beside its peak is still detected (its flux cannot be
  // measured, so the limits drop it later).
  EXPECT_GE(CountNear(f, 120.4, 70.6, 2), 1);
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.PSNRMin = 0;
  TStarList list;
  FindStarsCommand(im, list, p, options);
  bool found = false;
  for (const TStarItem& s : list.Items()) {
    EXPECT_TRUE(std::isfinite(s.Flux));
    found |= std::hypot(s.Xc - 50.3, s.Yc - 100.2) < 0.5;
  }
  EXPECT_TRUE(found);
}

TEST(StarFinderDetect, DetectionLevels) {
  const struct { double SN; int32_t Level; } cases[] = {
      {1.5, 3}, {4, 3}, {5, 4}, {6, 4}, {7, 6}, {9, 8}, {12, 11}, {20, 15}, {21, 20}};
  for (const auto& c : cases) EXPECT_EQ(DetectionLevel(c.SN), c.Level) << c.SN;
}

// The same image gives the same detections, in the same order, whatever the workers; equal
// scores (identical stars on a noiseless field) are ordered by (y, x).
TEST(StarFinderDetect, DeterministicAcrossWorkerCounts) {
  TAImage im;
  MakeImage(im, 612, 732, 500);
  im.IsFloat = 0;
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 10; ++i) AddStar(im, 30 + 60 * i, 30 + 60 * j, 20000, 3, false);
  for (const TTruth& t : Field().Truth) AddStar(im, t.X, t.Y + 150, t.Flux, t.FWHM, t.Moffat);
  AddNoise(im, 5, 11);
  for (int r = 0; r < 60; ++r)  // noiseless band of identical stars: exact score ties
    for (int c = 0; c < 612; ++c) im.MainPlane->SetPixel(c, r, 500);
  for (int i = 0; i < 10; ++i) AddStar(im, 30 + 60 * i, 30, 20000, 3, false);

  std::vector<TDetection> ref;
  for (const int workers : {1, 2, 8}) {
    OverrideProcessorCount(workers);
    TStarFinder f;
    f.FindStars(im, 2000, 4, workers);
    OverrideProcessorCount(0);
    const auto v = Detections(f);
    if (ref.empty()) {
      ref = v;
      ASSERT_GT(ref.size(), 150u);
      continue;
    }
    ASSERT_EQ(v.size(), ref.size()) << workers;
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i].X, ref[i].X) << workers << " #" << i;
      EXPECT_EQ(v[i].Y, ref[i].Y) << workers << " #" << i;
      EXPECT_EQ(v[i].Score, ref[i].Score) << workers << " #" << i;
    }
  }
  for (size_t i = 1; i < ref.size(); ++i) {
    ASSERT_GE(ref[i - 1].Score, ref[i].Score);
    if (ref[i - 1].Score == ref[i].Score) {
      EXPECT_TRUE(ref[i - 1].Y < ref[i].Y || (ref[i - 1].Y == ref[i].Y && ref[i - 1].X < ref[i].X));
    }
  }
}

// A table too small for every candidate keeps the strongest, not the first reported.
TEST(StarFinderDetect, FullTableKeepsTheStrongest) {
  TAImage im;
  MakeImage(im, 612, 432, 100);
  // Brightness grows towards the bottom right: the tiles reported first hold the faintest.
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 9; ++i)
      AddStar(im, 40 + 60 * i + 0.2, 40 + 60 * j + 0.3, 2000.0 * (1 + i + 9 * j), 3, false);
  TStarFinder all, small(5);
  all.FindStars(im, 200, 4);
  ASSERT_EQ(all.Count(), 54);
  for (const int workers : {1, 4}) {
    small.FindStars(im, 200, 4, workers);
    ASSERT_EQ(small.Count(), 5) << workers;
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(small.Detection(i).X, all.Detection(i).X);
      EXPECT_EQ(small.Detection(i).Y, all.Detection(i).Y);
    }
  }
}

// ---- Measuring stage and recall ----------------------------------------------------------

TEST(StarFinderMeasure, FieldRecallAndCentroids) {
  const TField& f = Field();
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.Count = 500;
  p.Distributed = false;
  p.PSNRMin = 0;
  TStarList list;
  FindStarsCommand(f.Image, list, p, options);
  const TMatch m = MatchTruth(f.Truth, list);
  ASSERT_GT(m.Wanted, 60);
  EXPECT_GE(double(m.Found) / m.Wanted, 0.97) << m.Found << "/" << m.Wanted;
  EXPECT_LT(m.Rms, 0.15);
  // Every edge star, the last columns and rows included.
  for (const TTruth& t : f.Truth) {
    if (t.X > 12 && t.Y > 12 && t.X < TField::W - 12 && t.Y < TField::H - 12) continue;
    bool found = false;
    for (const TStarItem& s : list.Items()) found |= std::hypot(s.Xc - t.X, s.Yc - t.Y) < 1.5;
    EXPECT_TRUE(found) << t.X << "," << t.Y;
  }
  // The saturated star: once, near its true centre.
  int32_t near = 0;
  for (const TStarItem& s : list.Items()) near += std::hypot(s.Xc - 300.3, s.Yc - 200.6) < 4;
  EXPECT_EQ(near, 1);
  for (int32_t i = 1; i < list.ItemCount(); ++i) EXPECT_GE(list.Item(i - 1)->Flux, list.Item(i)->Flux);
}

TEST(StarFinderMeasure, DetectAndMeasureFillsRecordsAndStops) {
  const TField& f = Field();
  TStarList list;
  list.AddNew(1, 1, 0, 8, 2, 6);  // cleared first
  DetectAndMeasure(f.Image, list, 10, false, true, 8, 2, 6, kFinderDefault, kFinderDefault, 5,
                   kFinderDefault, kFinderDefault);
  // Stops once more than 2·maxStars and more than 100 are held.
  EXPECT_LE(list.ItemCount(), 101);
  EXPECT_GT(list.ItemCount(), 50);
  for (const TStarItem& s : list.Items()) {
    EXPECT_GT(s.Flux, 0);
    EXPECT_EQ(s.Aperture, 6);
    EXPECT_EQ(s.Gap, 2);
    EXPECT_EQ(s.BkgWidth, 8);
    EXPECT_NEAR(s.Background, 1000 + 0.05 * s.X + 0.03 * s.Y, 5);
    EXPECT_LT(std::abs(s.Xc - s.X), 1.0);
    EXPECT_GE(s.FWHM, 1.2f);
  }
  // skipTop drops the top 22 % of rows.
  DetectAndMeasure(f.Image, list, 200, true, true, kFinderDefault, kFinderDefault, kFinderDefault,
                   kFinderDefault, kFinderDefault, 5, kFinderDefault, kFinderDefault);
  ASSERT_GT(list.ItemCount(), 0);
  for (const TStarItem& s : list.Items()) EXPECT_GE(s.Y, std::lround(0.22 * TField::H));
}

TEST(StarFinderMeasure, AduLimitZeroMeansNoLimit) {
  const TField& f = Field();
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.Distributed = false;
  p.PSNRMin = 0;
  TStarList open, zero, capped;
  p.ADUMax = 0;
  p.SNMax = 0;
  p.PSNRMax = 0;
  FindStarsCommand(f.Image, zero, p, options);
  p.ADUMax = 1e9;
  p.SNMax = 100000;
  p.PSNRMax = 1000;
  FindStarsCommand(f.Image, open, p, options);
  p.ADUMax = 1500;
  FindStarsCommand(f.Image, capped, p, options);
  for (const TStarItem& s : capped.Items()) EXPECT_LE(s.Flux, 1500);
  EXPECT_EQ(zero.ItemCount(), 20);
  ASSERT_EQ(zero.ItemCount(), open.ItemCount());
  for (int32_t i = 0; i < zero.ItemCount(); ++i) EXPECT_EQ(zero.Item(i)->Flux, open.Item(i)->Flux);
  EXPECT_LT(capped.ItemCount(), 20);
}

TEST(StarFinderMeasure, VariantsReturnMeasuredStars) {
  const TField& f = Field();
  const TStarList bright = FindBrightStars(f.Image, 30, false, kFinderDefault, kFinderDefault,
                                           kFinderDefault);
  EXPECT_EQ(bright.ItemCount(), 30);
  const TStarList central = FindCentralStars(f.Image, 10, true, false);
  ASSERT_GT(central.ItemCount(), 0);
  for (const TStarItem& s : central.Items()) {
    EXPECT_GE(s.X, 153);
    EXPECT_LE(s.X, 459);
    EXPECT_GE(s.Y, 108);
    EXPECT_LE(s.Y, 324);
  }
  const TStarList generic = FindStarsGeneric(f.Image, 15, true);
  ASSERT_EQ(generic.ItemCount(), 15);
  const TMatch m = MatchTruth(f.Truth, generic);
  EXPECT_EQ(m.Found, 15);
  for (const TStarItem& s : generic.Items()) {
    EXPECT_GE(s.SN, 1.5f);
    EXPECT_EQ(s.X, std::lround(s.Xc));
  }
  for (int32_t i = 1; i < generic.ItemCount(); ++i) EXPECT_GE(generic.Item(i - 1)->Flux, generic.Item(i)->Flux);
}

// ---- Selection -------------------------------------------------------------------------

namespace {

TStarList ListOf(const std::vector<std::pair<std::pair<double, double>, double>>& stars) {
  TStarList l;
  for (const auto& [xy, flux] : stars) {
    TStarItem s = InitStar(int32_t(xy.first), int32_t(xy.second), 0, 8, 2, 6);
    s.Xc = float(xy.first);
    s.Yc = float(xy.second);
    s.Flux = flux;
    l.Add(s);
  }
  return l;
}

}  // namespace

TEST(StarFinderSelect, TrimCrowdedQuadrant) {
  const struct {
    std::vector<std::pair<std::pair<double, double>, double>> Stars;
    bool Deleted;
    int32_t DeletedIndex;
  } cases[] = {
      {{{{10, 10}, 9}, {{90, 10}, 8}, {{10, 90}, 7}}, false, -1},  // fewer than 4
      // Most in the lower left: its last star goes.
      {{{{10, 10}, 9}, {{20, 10}, 8}, {{90, 90}, 7}, {{30, 30}, 6}, {{95, 95}, 5}}, true, 3},
      // A tie between quadrants 0 and 3: the first (0) loses its last.
      {{{{10, 10}, 9}, {{90, 90}, 8}, {{20, 20}, 7}, {{95, 95}, 6}}, true, 2},
      // The centre line belongs to the upper quadrants.
      {{{{50, 50}, 9}, {{60, 60}, 8}, {{10, 10}, 7}, {{55, 70}, 6}}, true, 3},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    TStarList l = ListOf(cases[k].Stars);
    TStarList before = ListOf(cases[k].Stars);
    EXPECT_EQ(TrimCrowdedQuadrant(l, 100, 100), cases[k].Deleted) << k;
    if (!cases[k].Deleted) {
      EXPECT_EQ(l.ItemCount(), before.ItemCount());
      continue;
    }
    ASSERT_EQ(l.ItemCount(), before.ItemCount() - 1) << k;
    for (int32_t i = 0, j = 0; i < before.ItemCount(); ++i) {
      if (i == cases[k].DeletedIndex) continue;
      EXPECT_EQ(l.Item(j++)->Flux, before.Item(i)->Flux) << k;
    }
  }
}

// A crowded corner yields to sparse cells, fluxes stay as measured.
TEST(StarFinderSelect, DistributeByCellsKeepsFluxes) {
  const struct { int32_t Crowded, Sparse, N, Free; } cases[] = {
      {40, 3, 8, 4},    // 2 × 2: k = 3, max(k, 4) = 4 per cell stay in front
      {40, 3, 20, 6},   // 2 × 2: k = 6
      {8, 0, 8, 8},     // all in one cell: the surplus keeps its order behind the first 4
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::pair<double, double>, double>> stars;
    for (int i = 0; i < c.Crowded; ++i) stars.push_back({{10.0 + i, 10.0 + i * 0.5}, 1e6 - 1000 * i});
    for (int i = 0; i < c.Sparse; ++i) stars.push_back({{80.0 + i, 80.0}, 500.0 - i});
    TStarList l = ListOf(stars);
    DistributeByCells(l, c.N, 100, 100);
    ASSERT_EQ(l.ItemCount(), int32_t(stars.size()));
    // The first Free of the crowded cell, then the sparse ones, then the rest of the crowd.
    for (int32_t i = 0; i < c.Free && i < l.ItemCount(); ++i) EXPECT_EQ(l.Item(i)->Flux, 1e6 - 1000 * i);
    for (int32_t i = 0; i < c.Sparse; ++i) EXPECT_EQ(l.Item(c.Free + i)->Flux, 500.0 - i);
    double sum = 0, want = 0;
    for (const TStarItem& s : l.Items()) sum += s.Flux;
    for (const auto& s : stars) want += s.second;
    EXPECT_EQ(sum, want);
  }
  // Fewer than 8 stars: untouched.
  TStarList l = ListOf({{{10, 10}, 1}, {{90, 90}, 5}});
  DistributeByCells(l, 10, 100, 100);
  EXPECT_EQ(l.Item(0)->Flux, 1);
}

TEST(StarFinderSelect, DistributeByCellsFourByFourPushesEachSurplusFurther) {
  // 150 stars, 147 in one cell: each surplus star of that cell falls two decades further
  // than the one before, so the sparse stars pass all but the first few surplus ones.
  std::vector<std::pair<std::pair<double, double>, double>> stars;
  for (int i = 0; i < 147; ++i) stars.push_back({{5.0 + (i % 10) * 0.1, 5.0 + i * 0.1}, 1e9 - i});
  for (int i = 0; i < 3; ++i) stars.push_back({{90.0, 30.0 + 30 * i}, 1.0 + i});
  TStarList l = ListOf(stars);
  DistributeByCells(l, 80, 100, 100);  // 4 × 4, k = 6
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(l.Item(i)->Flux, 1e9 - i);
  // Keys 1e9·1e-2, ·1e-4, ·1e-6, ·1e-8 still beat flux 3; ·1e-10 does not.
  for (int32_t i = 6; i < 10; ++i) EXPECT_EQ(l.Item(i)->Flux, 1e9 - i);
  EXPECT_EQ(l.Item(10)->Flux, 3.0);
  EXPECT_EQ(l.Item(11)->Flux, 2.0);
  EXPECT_EQ(l.Item(12)->Flux, 1.0);
  // The rest of the crowd in its own order, even where a multiplied flux would underflow.
  for (int32_t i = 13; i < 150; ++i) EXPECT_EQ(l.Item(i)->Flux, 1e9 - (i - 3));
}

TEST(StarFinderSelect, FindStarsDistributedReachesEveryQuadrant) {
  TAImage im;
  MakeImage(im, 400, 400, 1000);
  for (int i = 0; i < 40; ++i)
    AddStar(im, 20.3 + 22 * (i % 7), 20.6 + 22 * (i / 7), 200000 + 1000 * i, 3, false);
  const double faint[4][2] = {{300, 60}, {60, 300}, {300, 300}, {250, 320}};
  for (const auto& p : faint) AddStar(im, p[0], p[1], 20000, 3, false);
  AddNoise(im, 5, 17);
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.Count = 20;
  p.PSNRMin = 0;
  p.Distributed = true;
  TStarList list;
  FindStarsCommand(im, list, p, options);
  ASSERT_EQ(list.ItemCount(), 20);
  int quadrants[4] = {};
  for (const TStarItem& s : list.Items()) ++quadrants[(s.Xc >= 200) + 2 * (s.Yc >= 200)];
  // Every faint star outside the corner made it.
  EXPECT_EQ(quadrants[1], 1);
  EXPECT_EQ(quadrants[2], 1);
  EXPECT_EQ(quadrants[3], 2);
  p.Distributed = false;
  FindStarsCommand(im, list, p, options);
  ASSERT_EQ(list.ItemCount(), 20);
  // Brightest: the corner's stars lead (detection keeps only a few per tile, so faint ones
  // from elsewhere may still fill the tail).
  for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(list.Item(i)->Xc < 200 && list.Item(i)->Yc < 200);
}

TEST(StarFinderSelect, DialogStartsFromOptionsAndStoresItsChoice) {
  TStarOptions o;
  o.FindCount = 33;
  o.FindDistributed = false;
  o.D_APE = 9;
  TFindStarsParams p = FindStarsParams(o);
  EXPECT_EQ(p.Count, 33);
  EXPECT_FALSE(p.Distributed);
  EXPECT_EQ(p.Aperture, 9);
  EXPECT_EQ(p.SNMax, 100000);
  EXPECT_EQ(p.ADUMin, 0);
  EXPECT_EQ(p.ADUMax, 1e9);
  EXPECT_EQ(p.PSNRMax, 1000);
  p.Count = 50;
  p.Distributed = true;
  StoreFindStarsChoice(o, p);
  EXPECT_EQ(o.FindCount, 50);
  EXPECT_TRUE(o.FindDistributed);
}

TEST(StarFinderSelect, PreviousStarsButton) {
  const struct {
    bool Allowed;
    int32_t Stars;
    bool Visible, Enabled;
    const char* Caption;
  } cases[] = {
      {true, 0, false, false, "Previous stars (0)"},
      {true, 3, true, false, "Previous stars (3)"},
      {true, 4, true, true, "Previous stars (4)"},
      {false, 50, false, false, "Previous stars (50)"},
  };
  for (const auto& c : cases) {
    const TPreviousStarsButton b = PreviousStarsButton(c.Allowed, c.Stars, "Previous stars");
    EXPECT_EQ(b.Visible, c.Visible) << c.Stars;
    EXPECT_EQ(b.Enabled, c.Enabled) << c.Stars;
    EXPECT_EQ(b.Caption, c.Caption);
  }
}
