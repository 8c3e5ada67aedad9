// Pixel arithmetic through the whole filter protocol on a 6000 × 4000 float image (one
// plane, 96 MB): two-image add and subtract, and a constant multiply, each with its undo
// snapshot, the operation, the history entry and the statistics refresh; beside a memcpy
// of the bytes the protocol must move at least: the snapshot copy (the image into the
// undo copy) and one more plane's worth for the operation (the result written from its
// inputs), that is two plane copies.
//
// Buffer policy: reused. One undo level, so every step recycles the one snapshot object
// (touched before timing); the memcpy peer copies into that snapshot's plane and back into
// the image, the same pages. Nobody pays first-touch page faults in the loop.
// Threads: two processors for the protocol's rows; the memcpy peer on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

using namespace orlu;

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr std::size_t kCount = std::size_t(kW) * kH;
constexpr std::size_t kBytes = kCount * sizeof(float);

class THost : public IFilterHost {
 public:
  std::vector<TAstroDocument*> Docs;
  std::vector<TAstroDocument*> OpenDocuments() override { return Docs; }
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return Docs.size() > 1 ? Docs[1] : nullptr;
  }
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument>) override { return nullptr; }
  void ShowError(const std::string&, const std::string&) override {}
  void ShowNotice(const std::string&, const std::string&) override {}
};

std::unique_ptr<TAstroDocument> NoiseDoc(uint32_t seed) {
  auto doc = TAstroDocument::NewDocument(kW, kH, false, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 65535.0f);
  for (std::size_t i = 0; i < kCount; ++i) img.MainPlane->Data[i] = u(rng);
  img.RefreshStatistics();
  return doc;
}

struct Setup {
  std::unique_ptr<TAstroDocument> doc, other;
  THost host;
  TFilterContext ctx;
  Setup() {
    OverrideProcessorCount(2);
    Options().Misc.UndoLevels64 = 1;
    doc = NoiseDoc(1);
    other = NoiseDoc(2);
    host.Docs = {doc.get(), other.get()};
    ctx.Host = &host;
    doc->TakeSnapshot();
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void Run(benchmark::State& st, int32_t code, double p1) {
  Setup& s = S();
  // Untimed once: the snapshot recycled from here on.
  for (int i = 0; i < 2; ++i) {
    TIPFilter step(code);
    if (p1 != 0) step.SetParam(1, p1);
    if (RunFilterStep(*s.doc, step, s.ctx).Status != TFilterStatus::Done) {
      st.SkipWithError("step failed");
      return;
    }
  }
  for (auto _ : st) {
    TIPFilter step(code);
    if (p1 != 0) step.SetParam(1, p1);
    const TFilterResult r = RunFilterStep(*s.doc, step, s.ctx);
    if (r.Status != TFilterStatus::Done) st.SkipWithError("step failed");
    // The history would otherwise grow by one entry per iteration.
    s.doc->Image().History.Clear();
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(2 * kBytes));
}

void AddImageOurs(benchmark::State& st) { Run(st, ocAddImage, 0); }
void SubtractOurs(benchmark::State& st) { Run(st, ocSubtractImage, 0); }
void MultiplyConstOurs(benchmark::State& st) { Run(st, ocMultiplyConstant, 1.0001); }

void Memcpy(benchmark::State& st) {
  Setup& s = S();
  TIPFilter warm(ocMultiplyConstant);
  warm.SetParam(1, 1.0001);
  RunFilterStep(*s.doc, warm, s.ctx);
  float* image = s.doc->Image().MainPlane->Data;
  float* snap = s.doc->Undo().Item(0)->MainPlane->Data;
  for (auto _ : st) {
    std::memcpy(snap, image, kBytes);
    std::memcpy(image, snap, kBytes);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(2 * kBytes));
}

}  // namespace

#define ORLU_BENCH(fn, name) BENCHMARK(fn)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()
ORLU_BENCH(AddImageOurs, "CalcAddImage/ours");
ORLU_BENCH(Memcpy, "CalcAddImage/memcpy");
ORLU_BENCH(SubtractOurs, "CalcSubtract/ours");
ORLU_BENCH(Memcpy, "CalcSubtract/memcpy");
ORLU_BENCH(MultiplyConstOurs, "CalcMultiplyConst/ours");
ORLU_BENCH(Memcpy, "CalcMultiplyConst/memcpy");

BENCHMARK_MAIN();
