// Finding and measuring every star of a frame, as the "Find stars" command does (detection,
// measurement of each candidate, limits, brightest first).
//
// StarFinder: a 6000 × 4000 16-bit field, sky 1000 ± 10 ADU, 3000 Gaussian stars (FWHM
// 2.5 … 4 px, peaks 200 … 50 000 ADU log-uniform, positions uniform), generated here with a
// truth list and written to /tmp as FITS. Ours: the dialog's defaults with 3000 stars and
// "Brightest" on the frame in memory. Peers, on the same file: sep (background + extract at
// 1.5 × the global rms, bench_star_sep.py, timed inside Python after the pixels are
// converted once) and SExtractor (bench_star_sextractor.py, the whole program); their times
// are reported as manual time. Every finder writes its list to /tmp; bench/star_table.py
// runs this program and scores all lists against the truth (recall of S/N > 10, centroid
// RMS) in one table. Threads: ours uses the worker pool (and once one thread); the peers
// run on one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <locale>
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
  double X, Y, SN, FWHM, Peak;
};

struct TFixture {
  TAImage Image;
  std::vector<TTruthStar> Truth;
  std::string Path = "/tmp/orlu_bench_starfield_u16.fits";
  std::string TruthPath = "/tmp/orlu_bench_starfield_truth.txt";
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
      Truth.push_back({x, y, flux / std::sqrt(flux + M_PI * 9 * 100), fwhm, peak});
    }
    std::normal_distribution<double> noise(0, 10);
    float* d = Image.MainPlane->Data;
    for (size_t i = 0; i < v.size(); ++i)
      d[i] = float(std::clamp(std::nearbyint(v[i] + noise(rng)), 0.0, 65535.0));
    Ok = WriteFits(Image, Path, false);
    // "x y S/N FWHM peak", 0-based like every found list.
    std::ofstream truth(TruthPath);
    truth.imbue(std::locale::classic());
    truth << std::fixed << std::setprecision(4);
    for (const TTruthStar& t : Truth)
      truth << t.X << ' ' << t.Y << ' ' << t.SN << ' ' << t.FWHM << ' ' << t.Peak << '\n';
    Ok = Ok && bool(truth);
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// Writes a found list as the peer scripts do: the best time in seconds, then one star per
// line (centroid, integer position, flux, S/N, FWHM). bench/star_table.py scores the lists
// of every finder with one matching rule.
void WriteFound(const std::string& path, double seconds, const TStarList& list) {
  std::ofstream out(path);
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << seconds << '\n' << std::setprecision(4);
  for (const TStarItem& s : list.Items())
    out << s.Xc << ' ' << s.Yc << ' ' << s.X << ' ' << s.Y << ' ' << s.Flux << ' ' << s.SN
        << ' ' << s.FWHM << '\n';
}

void RunOurs(benchmark::State& state, int32_t count, const std::string& out) {
  TFixture& f = Fixture();
  TStarOptions options;
  TFindStarsParams p = FindStarsParams(options);
  p.Count = count;
  p.Distributed = false;
  TStarList list;
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    FindStarsCommand(f.Image, list, p, options);
    benchmark::DoNotOptimize(list.ItemCount());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    best = std::min(best, took.count());
  }
  state.counters["found"] = double(list.ItemCount());
  WriteFound(out, best, list);
}

void BM_StarFinder_ours(benchmark::State& state) {
  RunOurs(state, kStars, "/tmp/orlu_bench_starfield_ours.txt");
}
BENCHMARK(BM_StarFinder_ours)->Name("StarFinder/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

// The same on one thread, as sep runs.
void BM_StarFinder1T_ours(benchmark::State& state) {
  SetPermitMT(false);
  RunOurs(state, kStars, "/tmp/orlu_bench_starfield_ours1t.txt");
  SetPermitMT(true);
}
BENCHMARK(BM_StarFinder1T_ours)->Name("StarFinder1T/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

// Asking for twice the stars the field holds: more candidates per tile (recall against time).
void BM_StarFinderAsk2x_ours(benchmark::State& state) {
  RunOurs(state, 2 * kStars, "/tmp/orlu_bench_starfield_ours2x.txt");
}
BENCHMARK(BM_StarFinderAsk2x_ours)->Name("StarFinderAsk2x/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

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

// A peer script run on the field's file: it writes its best time and its list to out.
void RunPeer(benchmark::State& state, const std::string& script, const std::string& out) {
  TFixture& f = Fixture();
  if (!f.Ok) return state.SkipWithError("the field could not be written");
  std::remove(out.c_str());
  const std::string cmd = std::string("/usr/bin/python3 ") + ORLU_BENCH_DIR + "/" + script +
                          " " + f.Path + " " + out + " 3";
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError((script + " failed").c_str());
  std::ifstream in(out);
  in.imbue(std::locale::classic());
  double seconds = 0;
  if (!(in >> seconds)) return state.SkipWithError((script + " wrote no time").c_str());
  size_t found = 0;
  for (std::string line; std::getline(in, line);) found += !line.empty();
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["found"] = double(found);
}

void BM_StarFinder_sep(benchmark::State& state) {
  RunPeer(state, "bench_star_sep.py", "/tmp/orlu_bench_starfield_sep.txt");
}
BENCHMARK(BM_StarFinder_sep)->Name("StarFinder/sep")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_StarFinder_sextractor(benchmark::State& state) {
  RunPeer(state, "bench_star_sextractor.py", "/tmp/orlu_bench_starfield_sextractor.txt");
}
BENCHMARK(BM_StarFinder_sextractor)->Name("StarFinder/sextractor")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
