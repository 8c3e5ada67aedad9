// Star pattern matching of 100 stars against 250, as alignment does without prior knowledge
// of the relative position.
//
// 100 cases with a fixed seed: a field of stars with power-law brightness; list A takes the
// 100 brightest of those in a 2000 × 2000 frame after 30 % are dropped and as many spurious
// stars added; list B the 250 brightest of the same field turned by any angle, scaled by
// ±2 % and shifted (positions jittered by 0.2 px), with its own 30 % missing and spurious.
// The lists are written to /tmp; ours and the peer read the same cases.
//
// StarMatch/ours: the triangle matcher (MatchPolynomial with the similarity result);
// StarMatchSegments/ours: the segment matcher (MatchSimilarity), shown for reference.
// StarMatch/astroalign: astroalign.find_transform on the same positions
// (astroalign_match.py, timed inside Python). Times are per case (manual time); the
// counter "success" is the share of cases whose transform carries the frame's corners
// within 1 px of the truth. One thread everywhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "astrometry/uAlignStars.h"
#include "stars/uStarList.h"

using namespace orlu;

namespace {

constexpr double kFrame = 2000;
constexpr int kCases = 100;

struct TTruth {
  double C = 1, S = 0, Tx = 0, Ty = 0;
};

struct TCase {
  TTruth Truth;
  TStarList A, B;
};

struct TS {
  double X, Y, F;
};

TStarList ToList(std::vector<TS> s, size_t keep) {
  std::sort(s.begin(), s.end(), [](const TS& a, const TS& b) { return a.F > b.F; });
  if (s.size() > keep) s.resize(keep);
  TStarList l;
  for (const TS& x : s) {
    TStarItem it = InitStar(int32_t(x.X), int32_t(x.Y), 0, 8, 2, 6);
    it.Xc = float(x.X);
    it.Yc = float(x.Y);
    it.Flux = x.F;
    l.Add(it);
  }
  return l;
}

struct TFixture {
  std::vector<TCase> Cases;
  std::string Path = "/tmp/orlu_bench_match_lists.txt";
  bool Ok = false;

  TFixture() {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u01(0, 1), turn(-std::numbers::pi, std::numbers::pi),
        scale(0.98, 1.02), shift(-150, 150), field(-600, kFrame + 600), frame(0, kFrame);
    std::normal_distribution<double> jitter(0, 0.2), fluxNoise(0, 0.1);
    const auto flux = [&] { return std::pow(u01(rng) + 1e-3, -1.5); };
    for (int k = 0; k < kCases; ++k) {
      TCase c;
      const double a = turn(rng), sc = scale(rng);
      c.Truth.C = sc * std::cos(a);
      c.Truth.S = sc * std::sin(a);
      // Turned about the frame centre, then shifted.
      const double m = kFrame / 2;
      c.Truth.Tx = m - (c.Truth.C * m + c.Truth.S * m) + shift(rng);
      c.Truth.Ty = m - (-c.Truth.S * m + c.Truth.C * m) + shift(rng);
      std::vector<TS> a1, b1;
      for (int i = 0; i < 1500; ++i) {
        const double x = field(rng), y = field(rng), f = flux();
        if (x >= 0 && y >= 0 && x < kFrame && y < kFrame && u01(rng) >= 0.3) a1.push_back({x, y, f});
        const double bx = c.Truth.C * x + c.Truth.S * y + c.Truth.Tx + jitter(rng);
        const double by = -c.Truth.S * x + c.Truth.C * y + c.Truth.Ty + jitter(rng);
        if (bx >= 0 && by >= 0 && bx < kFrame && by < kFrame && u01(rng) >= 0.3)
          b1.push_back({bx, by, f * (1 + fluxNoise(rng))});
      }
      for (size_t i = 0, n = a1.size() * 3 / 10; i < n; ++i) a1.push_back({frame(rng), frame(rng), flux()});
      for (size_t i = 0, n = b1.size() * 3 / 10; i < n; ++i) b1.push_back({frame(rng), frame(rng), flux()});
      c.A = ToList(a1, 100);
      c.B = ToList(b1, 250);
      Cases.push_back(std::move(c));
    }
    std::ofstream out(Path);
    out.imbue(std::locale::classic());
    out.precision(10);
    for (const TCase& c : Cases) {
      out << "case " << c.Truth.C << ' ' << c.Truth.S << ' ' << c.Truth.Tx << ' ' << c.Truth.Ty << '\n';
      for (const TStarList* l : {&c.A, &c.B}) {
        out << "stars " << l->ItemCount() << '\n';
        for (const TStarItem& s : l->Items()) out << s.Xc << ' ' << s.Yc << '\n';
      }
    }
    Ok = bool(out);
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

bool Correct(double c, double s, double tx, double ty, const TTruth& t) {
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {kFrame, 0.0}, {0.0, kFrame}, {kFrame, kFrame}}) {
    const double ex = t.C * x + t.S * y + t.Tx, ey = -t.S * x + t.C * y + t.Ty;
    if (std::hypot(c * x + s * y + tx - ex, -s * x + c * y + ty - ey) > 1) return false;
  }
  return true;
}

void BM_StarMatch_ours(benchmark::State& state) {
  TFixture& f = Fixture();
  int ok = 0;
  for (auto _ : state) {
    ok = 0;
    for (const TCase& c : f.Cases) {
      WarpPolynomial px, py;
      const TPolynomialMatch m = MatchPolynomial(c.A, c.B, int32_t(kFrame), int32_t(kFrame), 0, 2.5,
                                                 180, 100, px, py);
      double c0, cx, cy, d0, dx, dy;
      px.LinearPart(c0, cx, cy);
      py.LinearPart(d0, dx, dy);
      ok += m.Score > 0 && Correct(cx, cy, c0, d0, c.Truth);
    }
  }
  state.counters["success"] = double(ok) / kCases;
  state.SetItemsProcessed(int64_t(state.iterations()) * kCases);
}

void BM_StarMatchSegments_ours(benchmark::State& state) {
  TFixture& f = Fixture();
  int ok = 0;
  for (auto _ : state) {
    ok = 0;
    for (const TCase& c : f.Cases) {
      const TSimilarityMatch m =
          MatchSimilarity(c.A, c.B, int32_t(kFrame), int32_t(kFrame), 2.5, 0, 180, 30);
      ok += m.Ok && Correct(m.C, m.S, m.Tx, m.Ty, c.Truth);
    }
  }
  state.counters["success"] = double(ok) / kCases;
}

void BM_StarMatch_astroalign(benchmark::State& state) {
  TFixture& f = Fixture();
  if (!f.Ok) return state.SkipWithError("the lists could not be written");
  const std::string out = "/tmp/orlu_bench_match_astroalign.txt";
  std::remove(out.c_str());
  const std::string cmd = std::string("/usr/bin/python3 ") + ORLU_BENCH_DIR +
                          "/astroalign_match.py " + f.Path + " " + out;
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("astroalign_match.py failed");
  std::ifstream in(out);
  in.imbue(std::locale::classic());
  double seconds = 0, ok = 0, n = 0;
  if (!(in >> seconds >> ok >> n) || n <= 0) return state.SkipWithError("no result from the peer");
  for (auto _ : state) state.SetIterationTime(seconds * kCases);
  state.counters["success"] = ok / n;
}

}  // namespace

// Whole runs of the 100 cases; the table's figure is per run (divide by 100 for a case).
BENCHMARK(BM_StarMatch_ours)->Name("StarMatch/ours")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StarMatchSegments_ours)->Name("StarMatchSegments/ours")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StarMatch_astroalign)->Name("StarMatch/astroalign")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
