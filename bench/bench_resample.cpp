// The resampling of image alignment on a 6000 × 4000 colour float image (three planes for us,
// one three-channel matrix for OpenCV): rotation with scale beside warpAffine, and the
// polynomial warp beside remap (maps made once before timing, and maps made in the loop).
//
// Buffer policy: sources, destinations and OpenCV's maps are allocated and touched before
// timing and reused by every iteration. Threads: two on both sides (OverrideProcessorCount,
// cv::setNumThreads), as on the two-core machines this runs on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "astrometry/uLeastSquares.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "processing/IPAlign.h"

#ifdef ORLU_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace orlu;

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kThreads = 2;

// A turn of 0.7° with 0.3 % scale and a shift: what aligning two frames of a night gives.
TAlignResult Similarity() {
  TAlignResult t;
  const double a = 0.7 * M_PI / 180, k = 1.003;
  t.C = float(k * std::cos(a));
  t.S = float(k * std::sin(a));
  t.Tx = 13.37f;
  t.Ty = -8.61f;
  return t;
}

// A cubic warp close to the similarity, with a few pixels of distortion at the corners.
void Warp(WarpPolynomial& px, WarpPolynomial& py) {
  const TAlignResult t = Similarity();
  px = WarpPolynomial::FromLinear(t.Tx, t.C, t.S);
  py = WarpPolynomial::FromLinear(t.Ty, -t.S, t.C);
  px.Cubic = py.Cubic = true;
  px.C[3] = 0.05, px.C[4] = -0.03, px.C[5] = 0.02, px.C[6] = 0.004, px.C[9] = -0.002;
  py.C[3] = -0.02, py.C[4] = 0.04, py.C[5] = 0.01, py.C[7] = 0.003, py.C[8] = 0.002;
}

struct Images {
  TAImage src;
  TAImage dst;
#ifdef ORLU_BENCH_OPENCV
  cv::Mat in = cv::Mat(kH, kW, CV_32FC3);
  cv::Mat out = cv::Mat(kH, kW, CV_32FC3);
  cv::Mat mapX = cv::Mat(kH, kW, CV_32FC1), mapY = cv::Mat(kH, kW, CV_32FC1);
#endif
  Images() {
    OverrideProcessorCount(kThreads);
    src.SetSize(kW, kH, true);
    src.IsFloat = 1;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 65535.0f);
    TBWImage* planes[3] = {src.MainPlane.get(), src.RedPlane.get(), src.BluePlane.get()};
    for (TBWImage* p : planes)
      for (int32_t i = 0; i < p->Count; ++i) p->Data[i] = u(rng);
    dst.SetSize(kW, kH, true);
    for (TBWImage* p : {dst.MainPlane.get(), dst.RedPlane.get(), dst.BluePlane.get()}) p->Fill(0);
#ifdef ORLU_BENCH_OPENCV
    cv::setNumThreads(kThreads);
    for (int y = 0; y < kH; ++y) {
      float* row = in.ptr<float>(y);
      for (int x = 0; x < kW; ++x) {
        row[3 * x] = planes[2]->Data[x + int64_t(y) * kW];
        row[3 * x + 1] = planes[0]->Data[x + int64_t(y) * kW];
        row[3 * x + 2] = planes[1]->Data[x + int64_t(y) * kW];
      }
    }
    out.setTo(0);
    mapX.setTo(0);
    mapY.setTo(0);
#endif
  }
};

Images& I() {
  static Images i;
  return i;
}

template <class F>
void Loop(benchmark::State& st, F&& f) {
  Images& im = I();
  f(im);
  for (auto _ : st) {
    f(im);
    benchmark::ClobberMemory();
  }
}

void RotoTranScaleOurs(benchmark::State& st) {
  const TAlignResult t = Similarity();
  Loop(st, [&](Images& im) {
    const TBWImage* s[3] = {im.src.MainPlane.get(), im.src.RedPlane.get(), im.src.BluePlane.get()};
    TBWImage* d[3] = {im.dst.MainPlane.get(), im.dst.RedPlane.get(), im.dst.BluePlane.get()};
    RotoTranScalePlanes(s, d, 3, t, {});
  });
}

void DistorOurs(benchmark::State& st) {
  WarpPolynomial px, py;
  Warp(px, py);
  Loop(st, [&](Images& im) {
    const TBWImage* s[3] = {im.src.MainPlane.get(), im.src.RedPlane.get(), im.src.BluePlane.get()};
    TBWImage* d[3] = {im.dst.MainPlane.get(), im.dst.RedPlane.get(), im.dst.BluePlane.get()};
    DistorFilterPlanes(s, d, 3, px, py, {});
  });
}

#ifdef ORLU_BENCH_OPENCV
void WarpAffineOpenCV(benchmark::State& st) {
  const TAlignResult t = Similarity();
  // Destination to source, as ours.
  const cv::Matx23d m(t.C, t.S, t.Tx, -t.S, t.C, t.Ty);
  Loop(st, [&](Images& im) {
    cv::warpAffine(im.in, im.out, m, cv::Size(kW, kH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, 0);
  });
}

// The polynomial evaluated per pixel in single precision, rows shared by OpenCV's threads.
void MakeMaps(Images& im, const WarpPolynomial& px, const WarpPolynomial& py) {
  cv::parallel_for_(cv::Range(0, kH), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      float* mx = im.mapX.ptr<float>(y);
      float* my = im.mapY.ptr<float>(y);
      for (int x = 0; x < kW; ++x) {
        mx[x] = float(px.Value(x, y));
        my[x] = float(py.Value(x, y));
      }
    }
  });
}

void RemapOpenCV(benchmark::State& st, bool withMaps) {
  WarpPolynomial px, py;
  Warp(px, py);
  MakeMaps(I(), px, py);
  Loop(st, [&](Images& im) {
    if (withMaps) MakeMaps(im, px, py);
    cv::remap(im.in, im.out, im.mapX, im.mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  });
}
#endif

}  // namespace

#define ORLU_BENCH(fn, name) BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()
#define ORLU_BENCH_ARGS(fn, name, ...) \
  BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

ORLU_BENCH(RotoTranScaleOurs, "AlignRotoTranScale/ours");
ORLU_BENCH(DistorOurs, "AlignPolynomialWarp/ours");
#ifdef ORLU_BENCH_OPENCV
ORLU_BENCH(WarpAffineOpenCV, "AlignRotoTranScale/opencv");
ORLU_BENCH_ARGS(RemapOpenCV, "AlignPolynomialWarp/opencv", true);
ORLU_BENCH_ARGS(RemapOpenCV, "AlignPolynomialWarpPrecomputedMaps/opencv", false);
#endif

BENCHMARK_MAIN();
