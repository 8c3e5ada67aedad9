// The plate fit with SIP distortion of 1000 reference stars: the linear plate constants, then
// the fourth-order distortion polynomials, on a 6000 × 4000 field. No peer in this program;
// bench/platefit_astropy.py times astropy's fit_wcs_from_points on the same points.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <numbers>
#include <string>

#include "astrometry/uLeastSquares.h"
#include "astrometry/uPlateSolve.h"
#include "stars/uStarList.h"
#include "wcs/ImaWCS.h"

using namespace orlu;

namespace {

constexpr double kRad = std::numbers::pi / 180;

// The field of bench/platefit_astropy.py: 1.0"/px, 25° rotation, moderate SIP of order 4.
TWcs Truth() {
  TWcs w;
  w.InitWCS(6000, 4000);
  w.RA0 = 210.5 * kRad;
  w.Dec0 = 54.3 * kRad;
  w.X0 = 2999.8;
  w.Y0 = 1999.3;
  const double s = 1.0 / 3600 * kRad, c = std::cos(25 * kRad), n = std::sin(25 * kRad);
  w.CD11 = -s * c;
  w.CD12 = s * n;
  w.CD21 = s * n;
  w.CD22 = s * c;
  w.SipA.Coef[4] = 5e-7;
  w.SipA.Coef[8] = 4e-11;
  w.SipA.Coef[13] = 3e-15;
  w.SipB.Coef[5] = -5e-7;
  w.SipB.Coef[9] = 4e-11;
  w.SipB.Coef[14] = 3e-15;
  w.SipA.Order4 = w.SipB.Order4 = true;
  w.HasSIP = true;
  w.UpdateDerived();
  return w;
}

TStarList Stars(const TWcs& truth) {
  TStarList l;
  uint32_t state = 1;
  auto next = [&] {
    state = state * 134775813u + 1;
    return double(state >> 8) / double(1u << 24);
  };
  for (int32_t i = 0; i < 1000; ++i) {
    TStarItem s = InitStar(0, 0, 0, 5, 2, 8);
    s.Xc = float(10 + 5980 * next());
    s.Yc = float(10 + 3980 * next());
    truth.PixelToSkyDeg(s.Xc, s.Yc, s.RA, s.Dec);
    s.HasRADec = s.RefAstrometric = true;
    l.Add(s);
  }
  return l;
}

// FitPlate, the 1000 point pairs under the linear solution and FitSIP of order 4: one solve
// of the astrometry window without its residual loop.
void PlateFitSip4(benchmark::State& state) {
  const TWcs truth = Truth();
  const TStarList stars = Stars(truth);
  for (auto _ : state) {
    TPlateSolution sol;
    if (!FitPlate(stars, 2999.5, 1999.5, sol)) state.SkipWithError("no plate solution");
    TWcs w;
    w.InitWCS(6000, 4000);
    w.SetFromPlateSolution(sol);
    TPointPairList pairs;
    for (const TStarItem& s : stars.Items()) {
      double xs = 0, ys = 0;
      if (w.SkyToPixelDeg(s.RA, s.Dec, xs, ys)) pairs.Add(s.Xc - w.X0, s.Yc - w.Y0, xs - s.Xc, ys - s.Yc);
    }
    std::array<double, 15> a{}, b{};
    if (!pairs.FitSIPOrder(4, a, b)) state.SkipWithError("no SIP fit");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(PlateFitSip4)->Name("PlateFitSip4_1000/ours")->Unit(benchmark::kMillisecond);

// astropy's fit_wcs_from_points (TAN projection about the centre, sip_degree 4) on the same
// 1000 points, timed in its own process: a reference figure, not the same algorithm.
void PlateFitSip4Astropy(benchmark::State& state) {
  const TWcs truth = Truth();
  const TStarList stars = Stars(truth);
  const std::string points = "/tmp/orlu_bench_platefit_points.txt";
  const std::string out = "/tmp/orlu_bench_platefit_astropy.txt";
  {
    std::ofstream f(points);
    f.imbue(std::locale::classic());
    f.precision(17);
    for (const TStarItem& s : stars.Items()) f << s.Xc << ' ' << s.Yc << ' ' << s.RA << ' ' << s.Dec << '\n';
  }
  std::remove(out.c_str());
  const std::string cmd = std::string("/usr/bin/python3 ") + ORLU_BENCH_DIR +
                          "/platefit_astropy.py " + points + " " + out + " 5";
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("platefit_astropy.py failed");
  std::ifstream in(out);
  in.imbue(std::locale::classic());
  double seconds = 0;
  if (!(in >> seconds)) return state.SkipWithError("platefit_astropy.py wrote no time");
  for (auto _ : state) state.SetIterationTime(seconds);
}
BENCHMARK(PlateFitSip4Astropy)
    ->Name("PlateFitSip4_1000/astropy")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
