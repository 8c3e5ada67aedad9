// Square medians of a 6000 × 4000 float plane beside OpenCV's medianBlur, which takes float
// planes only for sizes 3 and 5. Above 5 there is no float peer: the larger sizes are set
// beside our own per-pixel selection, the method they replaced.
//
// Borders differ in kind, not in cost: we mirror (−1 reads 1) while medianBlur replicates
// the edge sample (−1 reads 0), and medianBlur offers no other border; both touch the same
// number of samples per output.
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration. Threads: two on both sides.
#include "BenchPlanes.h"

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPMedian.h"

using namespace orlu;
using namespace orlu::bench;

namespace {

void MedianOurs(benchmark::State& st, int n) {
  Loop(st, [n](Planes& p) {
    MedianFilterRows(p.dst, p.src, n, false, TPixelRect{0, 0, kW - 1, kH - 1});
  });
}

// The per-pixel selection, without the untimed first run: one run takes minutes.
void MedianPerPixel(benchmark::State& st, int n) {
  RankFiltersSelectPerPixel(true);
  Planes& p = P();
  for (auto _ : st) {
    MedianFilterRows(p.dst, p.src, n, false, TPixelRect{0, 0, kW - 1, kH - 1});
    benchmark::ClobberMemory();
  }
  RankFiltersSelectPerPixel(false);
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
ORLU_BENCH_ARGS(MedianOurs, "MedianSquare15/ours", 15);
ORLU_BENCH_ARGS(MedianPerPixel, "MedianSquare15/per-pixel", 15)->Iterations(1);
ORLU_BENCH_ARGS(MedianOurs, "MedianSquare31/ours", 31);
ORLU_BENCH_ARGS(MedianPerPixel, "MedianSquare31/per-pixel", 31)->Iterations(1);
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH_ARGS(MedianOpenCV, "MedianSquare3/opencv", 3);
ORLU_BENCH_ARGS(MedianOpenCV, "MedianSquare5/opencv", 5);
#endif

BENCHMARK_MAIN();
