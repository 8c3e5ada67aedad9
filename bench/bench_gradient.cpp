// Adaptive gradient removal of a 6000 × 4000 float plane beside a median-background model of
// the same scale in OpenCV: shrink by the sampling step (resize, area), a median over the
// disc's diameter in grid steps (medianBlur 5, the largest it takes for floats), enlarge
// (resize, linear), subtract. The two differ in kind: ours takes the median of the rotated
// grid at every pixel (point-reflected beyond the edges) and smooths the model; the peer
// reduces first. The ratio is reported, not targeted.
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration; our model plane is the engine's own (allocated per
// call, as a step does). Threads: two on both sides.
#include "BenchPlanes.h"

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPGradient.h"

using namespace orlu;
using namespace orlu::bench;

namespace {

// Low pass 50 %: r = 4000/3 · 0.525 = 700, an 11 × 11 grid of step 140.
constexpr double kLowPass = 50;

void AdaptiveOurs(benchmark::State& st) {
  const int32_t r = AdaptiveRadius(kW, kH, kLowPass);
  Loop(st, [r](Planes& p) {
    TBWImage model;
    AdaptiveBackground(model, p.src, r, nullptr);
    const float bg = model.EstimateBackground();
    ParallelRows(kH, 0, [&](int32_t y) {
      const float* s = p.src.RowPointer(0, y);
      const float* m = model.RowPointer(0, y);
      float* d = p.dst.RowPointer(0, y);
      for (int32_t x = 0; x < kW; ++x) d[x] = std::max(0.0f, bg + s[x] - m[x]);
    });
  });
}

#ifdef ORLU_BENCH_OPENCV
void AdaptiveOpenCV(benchmark::State& st) {
  const int32_t r = AdaptiveRadius(kW, kH, kLowPass);
  const int32_t step = r / 5;  // 11 grid points over the diameter: median of 5 × 5 steps
  Loop(st, [step](Planes& p) {
    cv::Mat small, med, big;
    cv::resize(p.in, small, cv::Size(kW / step, kH / step), 0, 0, cv::INTER_AREA);
    cv::medianBlur(small, med, 5);
    cv::resize(med, big, p.in.size(), 0, 0, cv::INTER_LINEAR);
    const float bg = float(cv::mean(big)[0]);
    cv::subtract(p.in, big, p.out);
    p.out += bg;
    cv::max(p.out, 0.0, p.out);
  });
}
#endif

}  // namespace

BENCHMARK(AdaptiveOurs)->Name("RemoveGradientAdaptive/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#ifdef ORLU_BENCH_OPENCV
BENCHMARK(AdaptiveOpenCV)->Name("RemoveGradientAdaptive/opencv")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
