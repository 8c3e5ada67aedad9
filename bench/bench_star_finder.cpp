// Finding and measuring every star of a frame, as the "Find stars" command does (detection,
// measurement of each candidate, limits, brightest first).
//
// StarFinder: a 6000 × 4000 16-bit field, sky 1000 ± 10 ADU, 3000 Gaussian stars (FWHM
// 2.5 … 4 px, peaks 200 … 50 000 ADU log-uniform, positions uniform), generated here with a
// truth list and written to /tmp as FITS. Ours: the dialog's defaults with 3000 stars and
// "Brightest" on the frame in memory. Peer: sep (background + extract at 1.5 × the global
// rms) run by bench_star_sep.py on the same file, timed inside Python after the pixels are
// converted once (its time is reported as manual time). Counters: recall of the truth stars
// with S/N above 10 (nearest found star within 1.5 px) and the centroid RMS of those matches,
// for both. Threads: ours uses the worker pool (and once one thread); sep runs on one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/ProcessSwitches.h"
#include "fits/ImaFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarFinder.h"

using namespace orlu;

namespace {

constexpr int32_t kW = 6000, kH = 4000, kStars = 3000;

struct TTruthStar {
  double X, Y, SN;
};

struct TFixture {
  TAImage Image;
  std::vector<TTruthStar> Truth;
  std::string Path = "/tmp/orlu_bench_starfield_u16.fits";
  bool Ok = false;

  TFixture() {
    Image.SetSize(kW, kH, false);
    Image.IsFloat = 0;
    std::mt19937 rng(42);
    std::vector<double> v(size_t(kW) * kH, 1000.0);
    std::uniform_real_distribution<double> ux(0, kW - 1), uy(0, kH - 1), uf(2.5, 4.0),
        ulog(std::log(200.0), std::log(50000.0));
    for (int i = 0; i < kStars; ++i) {
      const double x = ux(rng), y = uy(rng), fwhm = uf(rng), peak = std::exp(ulog(rng));
      const double s = fwhm / 2.3548200450309493;
      for (int r = std::max(int(y) - 12, 0); r <= std::min(int(y) + 12, kH - 1); ++r)
        for (int c = std::max(int(x) - 12, 0); c <= std::min(int(x) + 12, kW - 1); ++c)
          v[size_t(r) * kW + c] += peak * std::exp(-0.5 * ((c - x) * (c - x) + (r - y) * (r - y)) / (s * s));
      // S/N in an aperture of radius 3 with gain 1: the sky (σ 10) and the star's own noise.
      const double flux = peak * 2 * M_PI * s * s;
      Truth.push_back({x, y, flux / std::sqrt(flux + M_PI * 9 * 100)});
    }
    std::normal_distribution<double> noise(0, 10);
    float* d = Image.MainPlane->Data;
    for (size_t i = 0; i < v.size(); ++i)
      d[i] = float(std::clamp(std::nearbyint(v[i] + noise(rng)), 0.0, 65535.0));
    Ok = WriteFits(Image, Path, false);
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// Recall (truth stars of S/N above 10 with a found star within 1.5 px) and centroid RMS, on
// a grid of 16 px cells for the look-up.
void Score(benchmark::State& state, const std::vector<std::pair<double, double>>& found) {
  const TFixture& f = Fixture();
  constexpr int kCell = 16;
  const int gw = kW / kCell + 1, gh = kH / kCell + 1;
  std::vector<std::vector<int>> grid(size_t(gw) * gh);
  for (size_t i = 0; i < found.size(); ++i) {
    const int cx = std::clamp(int(found[i].first) / kCell, 0, gw - 1);
    const int cy = std::clamp(int(found[i].second) / kCell, 0, gh - 1);
    grid[size_t(cy) * gw + cx].push_back(int(i));
  }
  int wanted = 0, hit = 0;
  double sum2 = 0;
  for (const TTruthStar& t : f.Truth) {
    if (t.SN <= 10) continue;
    ++wanted;
    double best = 1e9;
    const int cx = int(t.X) / kCell, cy = int(t.Y) / kCell;
    for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, gh - 1); ++j)
      for (int i = std::max(cx - 1, 0); i <= std::min(cx + 1, gw - 1); ++i)
        for (const int k : grid[size_t(j) * gw + i])
          best = std::min(best, std::hypot(found[size_t(k)].first - t.X, found[size_t(k)].second - t.Y));
    if (best <= 1.5) {
      ++hit;
      sum2 += best * best;
    }
  }
  state.counters["recall"] = wanted ? double(hit) / wanted : 0;
  state.counters["centroid_rms"] = hit ? std::sqrt(sum2 / hit) : 0;
  state.counters["found"] = double(found.size());
}

void BM_StarFinder_ours(benchmark::State& state) {
  TFixture& f = Fixture();
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.Count = kStars;
  p.Distributed = false;
  TStarList list;
  for (auto _ : state) {
    FindStarsCommand(f.Image, list, p, options);
    benchmark::DoNotOptimize(list.ItemCount());
  }
  std::vector<std::pair<double, double>> found;
  for (const TStarItem& s : list.Items()) found.emplace_back(s.Xc, s.Yc);
  Score(state, found);
}
BENCHMARK(BM_StarFinder_ours)->Name("StarFinder/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

// The same on one thread, as sep runs.
void BM_StarFinder1T_ours(benchmark::State& state) {
  SetPermitMT(false);
  BM_StarFinder_ours(state);
  SetPermitMT(true);
}
BENCHMARK(BM_StarFinder1T_ours)->Name("StarFinder1T/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

// The detection stage alone (no peer): how the time of the command divides.
void BM_StarFinderDetect_ours(benchmark::State& state) {
  TFixture& f = Fixture();
  TStarFinder finder;
  for (auto _ : state) {
    finder.FindStars(f.Image, kStars, DetectionLevel(1.5));
    benchmark::DoNotOptimize(finder.Count());
  }
  state.counters["detections"] = finder.Count();
}
BENCHMARK(BM_StarFinderDetect_ours)->Name("StarFinderDetect/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StarFinder_sep(benchmark::State& state) {
  TFixture& f = Fixture();
  if (!f.Ok) return state.SkipWithError("the field could not be written");
  const std::string out = "/tmp/orlu_bench_starfield_sep.txt";
  const std::string cmd = std::string("/usr/bin/python3 ") + ORLU_BENCH_DIR +
                          "/bench_star_sep.py " + f.Path + " " + out + " 3";
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("sep not available");
  std::ifstream in(out);
  double seconds = 0;
  in >> seconds;
  std::vector<std::pair<double, double>> found;
  double x, y;
  while (in >> x >> y) found.emplace_back(x, y);
  for (auto _ : state) state.SetIterationTime(seconds);
  Score(state, found);
}
BENCHMARK(BM_StarFinder_sep)->Name("StarFinder/sep")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
