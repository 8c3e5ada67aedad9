// Local histogram equalization of a 6000 × 4000 float plane beside OpenCV's CLAHE.
//
// The operations differ: CLAHE cuts the image into tiles, builds one clipped histogram per
// tile (65536 bins for 16-bit input) and interpolates the four nearest tiles' mappings per
// pixel. Ours equalizes every pixel against its own neighbourhood, a cloud of up to 1024
// samples within the radius, over 4096 bins of the view range. The exact variant slides the
// cloud along each row (only the bins that change are updated); the quick variant evaluates
// the clouds on a grid of nodes every radius/2 pixels and interpolates, which is the nearest
// scheme to CLAHE. CLAHE gets the same data as 16-bit samples (its float input is not
// accepted) and tiles of the side of our neighbourhood (2 × radius).
//
// Buffer policy: source and destination planes and matrices are allocated and touched before
// timing and reused by every iteration. Threads: two on both sides.
#include "BenchPlanes.h"

#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPContrast.h"

using namespace orlu;
using namespace orlu::bench;

namespace {

constexpr int32_t kRadius = 32;

void EqualizeOurs(benchmark::State& st, bool quick, int32_t rows) {
  TLheSettings s;
  s.Low = 0;
  s.High = 65535;
  s.Radius = kRadius;
  s.Strength = 50;
  s.Opacity = 100;
  s.Quick = quick;
  const TPixelRect rect{0, 0, kW - 1, rows - 1};
  Loop(st, [&](Planes& p) { LocalEqualizePlane(p.dst, p.src, s, rect); });
  st.counters["rows"] = rows;
}

#ifdef ORLU_BENCH_OPENCV
void ClaheOpenCV(benchmark::State& st, int32_t rows) {
  cv::Mat in16, out16;
  P().in.rowRange(0, rows).convertTo(in16, CV_16U);
  out16.create(in16.size(), CV_16U);
  cv::Ptr<cv::CLAHE> clahe =
      cv::createCLAHE(2.0, cv::Size(kW / (2 * kRadius), rows / (2 * kRadius)));
  Loop(st, [&](Planes&) { clahe->apply(in16, out16); });
  st.counters["rows"] = rows;
}
#endif

}  // namespace

#define ORLU_BENCH_ARGS(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

// The whole plane for the quick variant; the exact one, whose cost grows with the cloud, on
// the first 400 rows (a tenth of the plane).
ORLU_BENCH_ARGS(EqualizeOurs, "LocalEqualizationQuick/ours", true, kH);
ORLU_BENCH_ARGS(EqualizeOurs, "LocalEqualizationExact400/ours", false, 400);
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH_ARGS(ClaheOpenCV, "LocalEqualizationQuick/opencv", kH);
ORLU_BENCH_ARGS(ClaheOpenCV, "LocalEqualizationExact400/opencv", 400);
#endif

BENCHMARK_MAIN();
