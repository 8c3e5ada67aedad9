// Cosmetic repairs and denoise of a 6000 × 4000 float plane beside OpenCV.
//
// Peers: the adaptive median at 100 % and the single hot pixels read the 3 × 3 window and
// select ranks from it, as medianBlur of size 3 does; denoise (radius class 1, a disc of
// radius 4) averages the disc samples close in value to the centre, an edge-preserving
// smoothing like bilateralFilter over a 9-sample diameter (which weighs instead of cutting).
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration. Threads: two on both sides.
#include "BenchPlanes.h"

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPCosmetic.h"

using namespace orlu;
using namespace orlu::bench;

namespace {

constexpr TPixelRect kAll{0, 0, kW - 1, kH - 1};

void RepairOurs(benchmark::State& st, TCosmeticKind kind) {
  Loop(st, [kind](Planes& p) { CosmeticRows(p.dst, p.src, kind, 100, kAll); });
}

void DenoiseOurs(benchmark::State& st, int k) {
  // The noise is uniform over 0 .. 65535: a threshold of a tenth of it keeps about a fifth
  // of the disc.
  Loop(st, [k](Planes& p) { DenoiseRows(p.dst, p.src, 6553.5, 1.0, k, kAll); });
}

#ifdef ORLU_BENCH_OPENCV
void Median3OpenCV(benchmark::State& st) {
  Loop(st, [](Planes& p) { cv::medianBlur(p.in, p.out, 3); });
}

void BilateralOpenCV(benchmark::State& st, int d) {
  Loop(st, [d](Planes& p) { cv::bilateralFilter(p.in, p.out, d, 6553.5, d / 2.0); });
}
#endif

}  // namespace

#define ORLU_BENCH_ARGS(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()
#define ORLU_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

ORLU_BENCH_ARGS(RepairOurs, "MedianAdaptive/ours", TCosmeticKind::MedianAdaptive);
ORLU_BENCH_ARGS(RepairOurs, "HotPixelsSingles/ours", TCosmeticKind::HotSingles);
ORLU_BENCH_ARGS(RepairOurs, "HotPixelsBayer/ours", TCosmeticKind::HotBayer);
ORLU_BENCH_ARGS(DenoiseOurs, "Denoise1/ours", 1);
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH(Median3OpenCV, "MedianAdaptive/opencv");
ORLU_BENCH(Median3OpenCV, "HotPixelsSingles/opencv");
ORLU_BENCH_ARGS(BilateralOpenCV, "Denoise1/opencv", 9);
#endif

BENCHMARK_MAIN();
