// Measuring one star as a click in an image window does: local sky, peak walk, centroids,
// annulus background, aperture flux, S/N, PSNR, FWHM and roundness. Target: well under 1 ms
// per star (the star readout follows the cursor).
//
// StarMeasure: a 2000 × 1500 float field (sky 1000 ± 10, sky grid step 5 px) with 100 Gaussian
// stars (FWHM 2.5 … 4 px, peaks 200 … 50 000 ADU); each iteration measures the next star
// from a click 1 px off its peak (aperture 6, gap 2, annulus 8, iterative background).
// Peer: OpenCV on the same window of the same field: the mean of the annulus through a ring
// mask, the sum through a disc mask and the centroid from cv::moments of the thresholded
// 13 × 13 box. It does less than ours (no median or clipped mean, no fractional edge, no
// PSNR, FWHM or roundness), so it is a floor rather than an equal.
// Buffer policy: the field and the masks are allocated and touched once before timing and
// reused. Threads: one, both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/ImaColor.h"
#include "stars/uStarMeasure.h"

#ifdef ORLU_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace orlu;

namespace {

constexpr int kW = 2000, kH = 1500, kStars = 100;

struct Field {
  TAImage Image;
  std::vector<std::pair<int, int>> Peaks;
  Field() {
    Image.SetSize(kW, kH, false);
    Image.IsFloat = 1;
    std::mt19937 rng(11);
    std::normal_distribution<float> sky(1000.0f, 10.0f);
    float* p = Image.MainPlane->Data;
    for (int64_t i = 0; i < Image.PixelCount(); ++i) p[i] = sky(rng);
    std::uniform_real_distribution<double> ux(40, kW - 40), uy(40, kH - 40), uf(2.5, 4.0),
        ulog(std::log(200.0), std::log(50000.0));
    for (int s = 0; s < kStars; ++s) {
      const double x0 = ux(rng), y0 = uy(rng), fwhm = uf(rng), peak = std::exp(ulog(rng));
      const double sigma = fwhm / 2.3548;
      for (int r = int(y0) - 15; r <= int(y0) + 15; ++r)
        for (int c = int(x0) - 15; c <= int(x0) + 15; ++c) {
          const double d2 = (c - x0) * (c - x0) + (r - y0) * (r - y0);
          p[int64_t(r) * kW + c] += float(peak * std::exp(-d2 / (2 * sigma * sigma)));
        }
      Peaks.emplace_back(int(std::lround(x0)), int(std::lround(y0)));
    }
  }
};

Field& F() {
  static Field f;
  return f;
}

void BM_StarMeasure_ours(benchmark::State& st) {
  Field& f = F();
  size_t k = 0;
  for (auto _ : st) {
    const auto [x, y] = f.Peaks[k++ % f.Peaks.size()];
    TStarItem s = InitStar(x + 1, y - 1, kUnknownBackground, 8, 2, 6);
    CalcStar(f.Image, s, true, 3.5, 0, false, true, true);
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_StarMeasure_ours)->Name("StarMeasure/ours")->Unit(benchmark::kMicrosecond);

#ifdef ORLU_BENCH_OPENCV
void BM_StarMeasure_opencv(benchmark::State& st) {
  Field& f = F();
  const cv::Mat m(kH, kW, CV_32F, f.Image.MainPlane->Data);
  // Window 27 × 27 around the click: aperture radius 3, annulus 5 … 13.
  cv::Mat ring(27, 27, CV_8U, cv::Scalar(0)), disc(27, 27, CV_8U, cv::Scalar(0));
  cv::circle(ring, {13, 13}, 13, cv::Scalar(255), cv::FILLED);
  cv::circle(ring, {13, 13}, 5, cv::Scalar(0), cv::FILLED);
  cv::circle(disc, {13, 13}, 3, cv::Scalar(255), cv::FILLED);
  cv::Mat discF, box;
  disc.convertTo(discF, CV_32F, 1.0 / 255);
  size_t k = 0;
  for (auto _ : st) {
    const auto [x, y] = f.Peaks[k++ % f.Peaks.size()];
    const cv::Mat win = m(cv::Rect(x + 1 - 13, y - 1 - 13, 27, 27));
    const double bg = cv::mean(win, ring)[0];
    const double sum = cv::sum(win.mul(discF))[0];
    cv::threshold(win(cv::Rect(7, 7, 13, 13)), box, bg, 0, cv::THRESH_TOZERO);
    const cv::Moments mo = cv::moments(box);
    benchmark::DoNotOptimize(bg);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(mo);
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_StarMeasure_opencv)->Name("StarMeasure/opencv")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
