// Square medians of a 6000 × 4000 float plane beside OpenCV's medianBlur, which takes float
// planes only for sizes 3 and 5.
//
// Borders differ in kind, not in cost: we mirror (−1 reads 1) while medianBlur replicates
// the edge sample (−1 reads 0), and medianBlur offers no other border; both touch the same
// number of samples per output.
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration. Threads: two on both sides.
#include <benchmark/benchmark.h>

#include <random>

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPMedian.h"

#ifdef ORLU_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace orlu;

namespace {

constexpr int kW = 6000, kH = 4000;

struct Planes {
  TBWImage src{kW, kH};
  TBWImage dst{kW, kH};
#ifdef ORLU_BENCH_OPENCV
  cv::Mat in = cv::Mat(kH, kW, CV_32F);
  cv::Mat out = cv::Mat(kH, kW, CV_32F);
#endif
  Planes() {
    OverrideProcessorCount(2);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 65535.0f);
    for (int32_t i = 0; i < src.Count; ++i) src.Data[i] = u(rng);
    dst.Fill(0);
#ifdef ORLU_BENCH_OPENCV
    cv::setNumThreads(2);
    for (int y = 0; y < kH; ++y)
      std::copy(src.RowPointer(0, y), src.RowPointer(0, y) + kW, in.ptr<float>(y));
    out.setTo(0);
#endif
  }
};

Planes& P() {
  static Planes p;
  return p;
}

template <class F>
void Loop(benchmark::State& st, F&& f) {
  Planes& p = P();
  f(p);
  for (auto _ : st) {
    f(p);
    benchmark::ClobberMemory();
  }
}

void MedianOurs(benchmark::State& st, int n) {
  Loop(st, [n](Planes& p) {
    MedianFilterRows(p.dst, p.src, n, false, TPixelRect{0, 0, kW - 1, kH - 1});
  });
}

#ifdef ORLU_BENCH_OPENCV
void MedianOpenCV(benchmark::State& st, int n) {
  Loop(st, [n](Planes& p) { cv::medianBlur(p.in, p.out, n); });
}
#endif

}  // namespace

#define ORLU_BENCH_ARGS(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

ORLU_BENCH_ARGS(MedianOurs, "MedianSquare3/ours", 3);
ORLU_BENCH_ARGS(MedianOurs, "MedianSquare5/ours", 5);
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH_ARGS(MedianOpenCV, "MedianSquare3/opencv", 3);
ORLU_BENCH_ARGS(MedianOpenCV, "MedianSquare5/opencv", 5);
#endif

BENCHMARK_MAIN();
