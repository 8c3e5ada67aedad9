// The whole star alignment, as "Align" with "Star pattern (translation+rotation)" does it:
// the stars found on the reference and on the image, matched, and the image resampled into
// the reference's frame.
//
// A 6000 × 4000 float pair generated here: sky 1000 ± 10, 3000 Gaussian stars (FWHM 2.5 … 4
// px, peaks 200 … 50 000 log-uniform, positions uniform, seed 42); the image sees the field
// turned by 2°, scaled by 1.003 and shifted, with its own noise and a fifth of the stars
// replaced by others. Both are written to /tmp as FITS.
//
// AlignStars/ours: TAligner::AlignImages + ApplyAlignment on the frames in memory (worker
// pool). AlignStars/astroalign: astroalign.register (detection, matching, resampling) on the
// same pair (astroalign_register.py, timed inside Python after reading). Counter "rms": the
// transform against the truth over a 9 × 9 grid of the frame, pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fits/ImaFiles.h"
#include "image/ImaColor.h"
#include "processing/IPAlign.h"

using namespace orlu;

namespace {

constexpr int32_t kW = 6000, kH = 4000, kStars = 3000;
const double kAngle = 2 * std::numbers::pi / 180;
const double kC = 1.003 * std::cos(kAngle), kS = 1.003 * std::sin(kAngle);
constexpr double kTx = -96.3, kTy = 121.7;

struct TStar {
  double X, Y, Sigma, Peak;
};

void Paint(TAImage& image, const std::vector<TStar>& stars, std::mt19937& rng) {
  image.SetSize(kW, kH, false);
  image.IsFloat = 1;
  std::vector<double> v(size_t(kW) * kH, 1000.0);
  for (const TStar& st : stars) {
    const int32_t x0 = std::max(int32_t(st.X) - 12, 0), x1 = std::min(int32_t(st.X) + 12, kW - 1);
    const int32_t y0 = std::max(int32_t(st.Y) - 12, 0), y1 = std::min(int32_t(st.Y) + 12, kH - 1);
    for (int32_t r = y0; r <= y1; ++r)
      for (int32_t c = x0; c <= x1; ++c)
        v[size_t(r) * kW + size_t(c)] +=
            st.Peak * std::exp(-0.5 * ((c - st.X) * (c - st.X) + (r - st.Y) * (r - st.Y)) /
                               (st.Sigma * st.Sigma));
  }
  std::normal_distribution<double> noise(0, 10);
  float* d = image.MainPlane->Data;
  for (size_t i = 0; i < v.size(); ++i) d[i] = float(v[i] + noise(rng));
  image.RefreshStatistics();
}

struct TFixture {
  TAImage Reference, Image;
  std::string RefPath = "/tmp/orlu_bench_align_ref.fits";
  std::string ImagePath = "/tmp/orlu_bench_align_image.fits";
  std::string TruthPath = "/tmp/orlu_bench_align_truth.txt";
  bool Ok = false;

  TFixture() {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> ux(-200, kW + 200), uy(-200, kH + 200), uf(2.5, 4.0),
        ulog(std::log(200.0), std::log(50000.0));
    std::vector<TStar> ref, img;
    for (int32_t i = 0; i < kStars; ++i) {
      const TStar st{ux(rng), uy(rng), uf(rng) / 2.3548200450309493, std::exp(ulog(rng))};
      ref.push_back(st);
      if (i % 5 == 4) {
        img.push_back({ux(rng), uy(rng), st.Sigma, st.Peak});
      } else {
        img.push_back({kC * st.X + kS * st.Y + kTx, -kS * st.X + kC * st.Y + kTy, st.Sigma,
                       st.Peak});
      }
    }
    Paint(Reference, ref, rng);
    Paint(Image, img, rng);
    Ok = WriteFits(Reference, RefPath, false) && WriteFits(Image, ImagePath, false);
    std::ofstream truth(TruthPath);
    truth.imbue(std::locale::classic());
    truth.precision(17);
    truth << kC << ' ' << kS << ' ' << kTx << ' ' << kTy << '\n';
    Ok = Ok && bool(truth);
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

double TransformRms(const TAlignResult& r) {
  double sum = 0;
  int32_t n = 0;
  for (int32_t j = 0; j <= 8; ++j)
    for (int32_t i = 0; i <= 8; ++i) {
      const double x = (kW - 1) * i / 8.0, y = (kH - 1) * j / 8.0;
      const double dx = r.C * x + r.S * y + r.Tx - (kC * x + kS * y + kTx);
      const double dy = -r.S * x + r.C * y + r.Ty - (-kS * x + kC * y + kTy);
      sum += dx * dx + dy * dy;
      ++n;
    }
  return std::sqrt(sum / n);
}

void BM_AlignStars_ours(benchmark::State& state) {
  TFixture& f = Fixture();
  TAligner aligner;
  aligner.Settings.Method = int32_t(TAlignMethod::StarPattern);
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TAImage> image = f.Image.NewLike(true, true);
    state.ResumeTiming();
    ok = aligner.AlignImages(*image, f.Reference) &&
         aligner.ApplyAlignment(*image, nullptr, true, {});
    benchmark::DoNotOptimize(image->MainPlane->Data[0]);
  }
  if (!ok) return state.SkipWithError("no alignment");
  state.counters["rms"] = TransformRms(aligner.Result);
  state.counters["pairs"] = aligner.Result.Pairs;
}

void BM_AlignStars_astroalign(benchmark::State& state) {
  TFixture& f = Fixture();
  if (!f.Ok) return state.SkipWithError("the frames could not be written");
  const std::string out = "/tmp/orlu_bench_align_astroalign.txt";
  std::remove(out.c_str());
  const std::string cmd = std::string("/usr/bin/python3 ") + ORLU_BENCH_DIR +
                          "/astroalign_register.py " + f.ImagePath + " " + f.RefPath + " " +
                          f.TruthPath + " " + out;
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("astroalign_register.py failed");
  std::ifstream in(out);
  in.imbue(std::locale::classic());
  double seconds = 0, rms = 0;
  if (!(in >> seconds >> rms)) return state.SkipWithError("no result from the peer");
  if (rms < 0) return state.SkipWithError("astroalign found no alignment");
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["rms"] = rms;
}

}  // namespace

BENCHMARK(BM_AlignStars_ours)->Name("AlignStars/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AlignStars_astroalign)->Name("AlignStars/astroalign")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_MAIN();
