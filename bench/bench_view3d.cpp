// The 3-D view of a 512 × 512 patch drawn into a 1920 × 1080 picture: our scan-line fill
// beside QPainter drawing one polygon (fill and outline) per square, the same squares in the
// same order, each then coloured by the same pass. And the local zoom following the mouse
// over an 8000 × 6000 image (a 320 × 240 panel at magnification 4), beside a memcpy of the
// magnified picture's bytes. Buffers reused: each case runs once before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#ifdef ORLU_BENCH_QT
#include <QImage>
#include <QPainter>
#include <QPoint>
#endif

#include "image/ImaColor.h"
#include "logic/LocalZoomLogic.h"
#include "logic/View3dLogic.h"
#include "visu/ImaPalette.h"

using namespace orlu;

namespace {

constexpr int32_t kW = 1920, kH = 1080, kPatch = 512;

// A sky of noise around 1000 with a few hundred stars.
std::unique_ptr<TAImage> Sky(int32_t w, int32_t h) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, false);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(1000, 30);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img->MainPlane->Data[x + int64_t(y) * w] = noise(rng);
  std::uniform_int_distribution<int32_t> px(10, w - 11), py(10, h - 11);
  for (int i = 0; i < 400; ++i) {
    const int32_t cx = px(rng), cy = py(rng);
    for (int32_t dy = -6; dy <= 6; ++dy)
      for (int32_t dx = -6; dx <= 6; ++dx)
        img->MainPlane->Data[cx + dx + int64_t(cy + dy) * w] += 20000.0f * std::exp(-(dx * dx + dy * dy) / 4.0f);
  }
  img->RefreshStatistics();
  img->Visu.SetLinear(900, 8000);
  return img;
}

struct TScene {
  std::unique_ptr<TAImage> Image = Sky(1024, 1024);
  TView3dParams Params{512.3, 500.7, 35 * std::numbers::pi / 180, 5};
  TAPalette Palette;
  TView3dScene Scene;
  std::vector<uint32_t> Codes;
  TScene() { Palette.BuildPalette(kPaletteColor, 0); }
};

TScene& Shared() {
  static TScene s;
  return s;
}

void View3dOurs(benchmark::State& state) {
  TScene& s = Shared();
  for (auto _ : state) {
    s.Scene.Build(s.Image.get(), s.Params, kW, kH, kPatch);
    FillScene(s.Scene, s.Codes);
    ColourCodes(s.Codes, kW, kH, s.Params.Scale, false, s.Palette);
    benchmark::DoNotOptimize(s.Codes.data());
  }
}
BENCHMARK(View3dOurs)->Name("View3dFrame/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORLU_BENCH_QT
void View3dQPainter(benchmark::State& state) {
  TScene& s = Shared();
  QImage canvas(kW, kH, QImage::Format_RGB32);
  for (auto _ : state) {
    s.Scene.Build(s.Image.get(), s.Params, kW, kH, kPatch);
    canvas.fill(0);
    {
      QPainter p(&canvas);
      p.setRenderHint(QPainter::Antialiasing, false);
      s.Scene.ForEachQuad([&](const int32_t* xs, const int32_t* ys, uint32_t face, uint32_t outline) {
        const QPoint q[4] = {{xs[0], ys[0]}, {xs[1], ys[1]}, {xs[2], ys[2]}, {xs[3], ys[3]}};
        p.setPen(QColor::fromRgb(0xFF000000u | outline));
        p.setBrush(QColor::fromRgb(0xFF000000u | face));
        p.drawPolygon(q, 4);
      });
    }
    // The codes as the scan-line fill leaves them (alpha dropped), then the same colouring.
    s.Codes.resize(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y) {
      const auto* line = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
      for (int32_t x = 0; x < kW; ++x) s.Codes[size_t(y) * kW + x] = line[x] & 0xFFFFFFu;
    }
    ColourCodes(s.Codes, kW, kH, s.Params.Scale, false, s.Palette);
    benchmark::DoNotOptimize(s.Codes.data());
  }
}
BENCHMARK(View3dQPainter)->Name("View3dFrame/qpainter")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

struct TZoomCase {
  std::unique_ptr<TAImage> Image = Sky(8000, 6000);
  TLocalZoom Zoom;
  int32_t Step = 0;
};

TZoomCase& Zoom() {
  static TZoomCase z;
  return z;
}

void LocalZoomOurs(benchmark::State& state) {
  TZoomCase& z = Zoom();
  z.Zoom.FirstAttach = false;
  for (auto _ : state) {
    // The mouse crossing the image: a new cursor every frame.
    z.Step = (z.Step + 37) % 5000;
    z.Zoom.CursorX = 1000 + z.Step;
    z.Zoom.CursorY = 500 + (z.Step * 3) % 5000;
    z.Zoom.Update(z.Image.get(), 320, 240);
    benchmark::DoNotOptimize(z.Zoom.Surface().Pixels());
  }
}
BENCHMARK(LocalZoomOurs)->Name("LocalZoomRepaint/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void LocalZoomMemcpy(benchmark::State& state) {
  std::vector<uint32_t> a(size_t(320) * 240, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(LocalZoomMemcpy)->Name("LocalZoomRepaint/memcpy")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
