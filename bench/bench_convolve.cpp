// Smoothing filters of a 6000 × 4000 float plane beside OpenCV, and unsharp masking beside
// our own Gaussian blur (it is that blur plus one pass over the pixels).
//
// Same work on both sides: OpenCV reflects its borders as our mirrored reads do
// (BORDER_REFLECT_101: −1 reads 1), and its Gaussian kernel is sized to the taps we apply,
// 2·GaussDirectTaps + 1 wide (sigma 1: 13, sigma 2.5: 21, sigma 3: 35, sigma 8: 81), where
// its default would be 9, 21, 25 and 65; sigma 2.5 is the widest kernel that we filter in one
// trip through memory. At sigma 15 we work at half resolution, 40 taps there reaching 82
// pixels each way: OpenCV gets 165. At 30 we blur a plane reduced 4 times, which reaches
// further than any direct kernel of ours; OpenCV there keeps its default (241 wide, ±4 sigma).
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration (BenchPlanes.h). Threads: two on both sides.
#include "BenchPlanes.h"

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPConvolve.h"
#include "processing/IPGauss.h"

using namespace orlu;
using namespace orlu::bench;

namespace {

void GaussOurs(benchmark::State& st, double sigma) {
  Loop(st, [sigma](Planes& p) { GaussPlane(p.dst, &p.src, sigma); });
}
void UnsharpOurs(benchmark::State& st, double sigma) {
  Loop(st, [sigma](Planes& p) { UnsharpPlane(p.dst, p.src, sigma, 1.0, 0.3); });
}
void AverageOurs(benchmark::State& st, int n) {
  Loop(st, [n](Planes& p) { AverageFilterBW(p.dst, p.src, n, false); });
}

#ifdef ORLU_BENCH_OPENCV
// ksize 0: OpenCV's own choice.
void GaussOpenCV(benchmark::State& st, double sigma, int ksize) {
  Loop(st, [sigma, ksize](Planes& p) {
    cv::GaussianBlur(p.in, p.out, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REFLECT_101);
  });
}
void AverageOpenCV(benchmark::State& st, int n) {
  Loop(st, [n](Planes& p) {
    cv::blur(p.in, p.out, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  });
}
#endif

}  // namespace

#define ORLU_BENCH_ARGS(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

ORLU_BENCH_ARGS(GaussOurs, "Gauss1/ours", 1.0);
ORLU_BENCH_ARGS(GaussOurs, "Gauss2.5/ours", 2.5);
ORLU_BENCH_ARGS(GaussOurs, "Gauss3/ours", 3.0);
ORLU_BENCH_ARGS(GaussOurs, "Gauss8/ours", 8.0);
ORLU_BENCH_ARGS(GaussOurs, "Gauss15/ours", 15.0);
ORLU_BENCH_ARGS(GaussOurs, "Gauss30/ours", 30.0);
ORLU_BENCH_ARGS(AverageOurs, "AverageSquare3/ours", 3);
ORLU_BENCH_ARGS(AverageOurs, "AverageSquare15/ours", 15);
ORLU_BENCH_ARGS(UnsharpOurs, "UnsharpMask3/ours", 3.0);
// The unsharp mask's reference: the Gaussian blur it is built on.
ORLU_BENCH_ARGS(GaussOurs, "UnsharpMask3/gauss", 3.0);
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss1/opencv", 1.0, 2 * GaussDirectTaps(1.0) + 1);
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss2.5/opencv", 2.5, 2 * GaussDirectTaps(2.5) + 1);
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss3/opencv", 3.0, 2 * GaussDirectTaps(3.0) + 1);
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss8/opencv", 8.0, 2 * GaussDirectTaps(8.0) + 1);
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss15/opencv", 15.0, 165);
ORLU_BENCH_ARGS(GaussOpenCV, "Gauss30/opencv", 30.0, 0);
ORLU_BENCH_ARGS(AverageOpenCV, "AverageSquare3/opencv", 3);
ORLU_BENCH_ARGS(AverageOpenCV, "AverageSquare15/opencv", 15);
#endif

BENCHMARK_MAIN();
