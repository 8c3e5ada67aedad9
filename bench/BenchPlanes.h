// The 6000 × 4000 float plane that the filter benchmarks share, with its OpenCV twin: both
// allocated, filled with the same noise and touched before timing, and reused by every
// iteration. Both sides run on two threads, as the filters' targets are posed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"

#ifdef ORLU_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace orlu::bench {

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
    cv::setNumThreads(WorkerCount());
    for (int y = 0; y < kH; ++y)
      std::copy(src.RowPointer(0, y), src.RowPointer(0, y) + kW, in.ptr<float>(y));
    out.setTo(0);
#endif
  }
};

inline Planes& P() {
  static Planes p;
  return p;
}

// f once untimed (first-touch and caches), then timed.
template <class F>
void Loop(benchmark::State& st, F&& f) {
  Planes& p = P();
  f(p);
  for (auto _ : st) {
    f(p);
    benchmark::ClobberMemory();
  }
}

}  // namespace orlu::bench
