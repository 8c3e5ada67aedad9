// The default pixel formulas on a 6000 × 4000 colour image: ours (the formula step on the
// image, reading the undo copy), the floor (the same expression written as a C++ loop, in
// double like ours) and libmuparser (one parse per plane, the variables set and Eval called
// per pixel, as a pixel formula uses it). A plane whose formula is "v" is copied by all three.
// Threads: one, for all three. Buffer policy: the image, its source copy and the peers'
// outputs are allocated and touched once before timing and reused by every iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/uAstroDoc.h"
#include "formula/uFormulaText.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "processing/IPFormula.h"
#include "processing/uFilMan.h"

#ifdef ORLU_BENCH_MUPARSER
#include <muParser.h>
#endif

using namespace orlu;

namespace {

constexpr int32_t kW = 6000, kH = 4000;

// One formula case, spelled three ways: our option text, muparser's per-plane strings and a
// compiled C++ loop per plane. A nullptr in Peer or Floor makes that plane a plain copy, as for
// F6's green plane.
struct TCase {
  const char* Name;
  const char* Text;     // ours, as the options store it (colour parts split by ":")
  const char* Peer[3];  // muparser's spelling of the red, green and blue formulas
  // The floor: one loop per plane (red, green, blue); nullptr copies the plane.
  void (*Floor[3])(const float* s, float* o, double vmax);
};

// Radius from the picture's centre in centred coordinates. At pixel (0,0), xc = -2999.5 and yc =
// -1999.5, so R is about 3604.9.
inline double R(double xc, double yc) { return std::sqrt(xc * xc + yc * yc); }

// The expression inlined into a plain loop over the plane.
template <class F>
void PlaneLoop(const float* s, float* o, double vmax, F f) {
  // yc puts the centre half-way between rows 1999 and 2000, since the height is even: row 0 gives
  // -1999.5. Row offsets are taken in 64 bits.
  for (int32_t y = 0; y < kH; ++y) {
    const double yc = y - (kH - 1) / 2.0;
    const float* sr = s + int64_t(y) * kW;
    float* orow = o + int64_t(y) * kW;
    for (int32_t x = 0; x < kW; ++x)
      orow[x] = float(f(double(sr[x]), double(x), double(y), x - (kW - 1) / 2.0, yc, vmax));
  }
}

// Turns an expression in v, x, y, xc, yc and vmax into a captureless lambda. Only a captureless
// lambda converts to the Floor function pointer. The (void) casts silence the parameters a given
// expression leaves unused, and vm is rebound as vmax so the expression reads like the formula
// text.
#define ORLU_F(expr)                                                                        \
  [](const float* s, float* o, double vmax) {                                               \
    PlaneLoop(s, o, vmax, [](double v, double x, double y, double xc, double yc, double vm) { \
      (void)v; (void)x; (void)y; (void)xc; (void)yc;                                        \
      const double vmax = vm;                                                               \
      (void)vmax;                                                                           \
      return (expr);                                                                        \
    });                                                                                     \
  }

// F3 is spelled "=" in our text and "==" for muparser. frac(y/2) is 0.5 on odd rows, so row 3
// gives 1.5 - 1 = 0.5 and adds 0, while even rows add v*0.2. In F1 the corner's r*r/dimx/dimy/2 is
// about 12,995,000/48,000,000 = 0.27. F7 splits its colour parts across "\r\n" line breaks.
const TCase kCases[] = {
    {"F0", "v + (x + y)/5", {"v + (x + y)/5", "v + (x + y)/5", "v + (x + y)/5"},
     {ORLU_F(v + (x + y) / 5), ORLU_F(v + (x + y) / 5), ORLU_F(v + (x + y) / 5)}},
    {"F1", "v / (0.9 + r*r/dimx/dimy/2)",
     {"v / (0.9 + r*r/dimx/dimy/2)", "v / (0.9 + r*r/dimx/dimy/2)", "v / (0.9 + r*r/dimx/dimy/2)"},
     {ORLU_F(v / (0.9 + R(xc, yc) * R(xc, yc) / kW / kH / 2)),
      ORLU_F(v / (0.9 + R(xc, yc) * R(xc, yc) / kW / kH / 2)),
      ORLU_F(v / (0.9 + R(xc, yc) * R(xc, yc) / kW / kH / 2))}},
    {"F2", "vmax - v", {"vmax - v", "vmax - v", "vmax - v"},
     {ORLU_F(vmax - v), ORLU_F(vmax - v), ORLU_F(vmax - v)}},
    {"F3", "v + if(frac(y/2)=0.5, 0, v*0.2)",
     {"v + if(frac(y/2)==0.5, 0, v*0.2)", "v + if(frac(y/2)==0.5, 0, v*0.2)",
      "v + if(frac(y/2)==0.5, 0, v*0.2)"},
     {ORLU_F(v + ((y / 2 - std::trunc(y / 2)) == 0.5 ? 0 : v * 0.2)),
      ORLU_F(v + ((y / 2 - std::trunc(y / 2)) == 0.5 ? 0 : v * 0.2)),
      ORLU_F(v + ((y / 2 - std::trunc(y / 2)) == 0.5 ? 0 : v * 0.2))}},
    {"F4", "v * if(r>100, 0.5, 1.0)",
     {"v * if(r>100, 0.5, 1.0)", "v * if(r>100, 0.5, 1.0)", "v * if(r>100, 0.5, 1.0)"},
     {ORLU_F(v * (R(xc, yc) > 100 ? 0.5 : 1.0)), ORLU_F(v * (R(xc, yc) > 100 ? 0.5 : 1.0)),
      ORLU_F(v * (R(xc, yc) > 100 ? 0.5 : 1.0))}},
    {"F5", "v + 150 * cos(r/10)",
     {"v + 150 * cos(r/10)", "v + 150 * cos(r/10)", "v + 150 * cos(r/10)"},
     {ORLU_F(v + 150 * std::cos(R(xc, yc) / 10)), ORLU_F(v + 150 * std::cos(R(xc, yc) / 10)),
      ORLU_F(v + 150 * std::cos(R(xc, yc) / 10))}},
    {"F6", "v*2.3 : v : v*1.5", {"v*2.3", nullptr, "v*1.5"},
     {ORLU_F(v * 2.3), nullptr, ORLU_F(v * 1.5)}},
    {"F7", "(v-2000)*2.3 :\r\nv-2000 :\r\n(v-2000)*1.5",
     {"(v-2000)*2.3", "v-2000", "(v-2000)*1.5"},
     {ORLU_F((v - 2000) * 2.3), ORLU_F(v - 2000), ORLU_F((v - 2000) * 1.5)}},
};

#undef ORLU_F

// Shared input for every benchmark. Doc is the image the formula step writes, Source its copy that
// all three read, and Out the outputs of the floor and muparser.
struct TData {
  std::unique_ptr<TAstroDocument> Doc;
  std::unique_ptr<TAImage> Source;
  std::vector<float> Out[3];
  TData() {
    Doc = TAstroDocument::NewDocument(kW, kH, true, true);
    TAImage& img = Doc->Image();
    img.IsFloat = 1;
    // MainPlane stands as green here, in the same order as SourcePlane and the case arrays.
    TBWImage* planes[3] = {img.RedPlane.get(), img.MainPlane.get(), img.BluePlane.get()};
    // A fixed seed gives the same pixel values on every run.
    uint32_t s = 12345;
    for (TBWImage* p : planes)
      for (int32_t i = 0; i < p->Count; ++i) {
        s = s * 134775813u + 1;
        p->Data[i] = float(s >> 18);  // 0 .. 16383
      }
    img.RefreshStatistics();
    // The formula step reads this copy and writes Doc, so every iteration starts from the same
    // input.
    Source = img.NewLike(true, true);
    // Filled with 1.0f so the output pages are touched before timing.
    for (auto& o : Out) o.assign(size_t(kW) * kH, 1.0f);
  }
  const TBWImage* SourcePlane(int k) const {
    return k == 0 ? Source->RedPlane.get() : k == 1 ? Source->MainPlane.get()
                                                    : Source->BluePlane.get();
  }
};

// Built on first use, inside whichever benchmark runs first but before its timed loop, then shared
// by all.
TData& D() {
  static TData d;
  return d;
}

void Ours(benchmark::State& state, const TCase& c) {
  TData& d = D();
  // Forces one thread for our step. It is reset with 0 after the loop so later benchmarks are not
  // held to one.
  OverrideProcessorCount(1);
  TIPFilter step(ocFormula);
  step.TextParam = c.Text;
  TFilterContext ctx;
  for (auto _ : state) {
    TFilterRun run(step, *d.Doc, d.Source.get(), ctx);
    // A non-empty return is an error message, which ends the benchmark through SkipWithError.
    const std::string word = FormulaFilter(run, c.Text);
    if (!word.empty()) state.SkipWithError(word.c_str());
    benchmark::ClobberMemory();
  }
  OverrideProcessorCount(0);
  // Three planes of 24,000,000 pixels make 72,000,000 items per iteration, copied planes included.
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}

void Floor(benchmark::State& state, const TCase& c) {
  TData& d = D();
  // vmax is read once, outside timing, as muparser does.
  const double vmax = d.Source->DataMax;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const float* s = d.SourcePlane(k)->Data;
      float* o = d.Out[k].data();
      if (!c.Floor[k]) {
        std::memcpy(o, s, sizeof(float) * size_t(kW) * kH);
        continue;
      }
      c.Floor[k](s, o, vmax);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}

#ifdef ORLU_BENCH_MUPARSER
// Muparser's comparisons give 1 or 0, so any non-zero condition selects b.
double MuIf(double a, double b, double c) { return a != 0 ? b : c; }
// Truncates toward zero, as the floor's F3 does: -2.5 gives -0.5.
double MuFrac(double a) { return a - std::trunc(a); }

void Muparser(benchmark::State& state, const TCase& c) {
  TData& d = D();
  // DefineVar binds these by address, so setting them before each Eval feeds the pixel in. dimx
  // and dimy stay fixed at the picture size.
  double v = 0, x = 0, y = 0, r = 0, dimx = kW, dimy = kH, vmax = d.Source->DataMax;
  // One parser per plane, so each expression is parsed once, outside timing.
  mu::Parser parsers[3];
  bool usesR[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (!c.Peer[k]) continue;
    mu::Parser& p = parsers[k];
    p.DefineVar("v", &v);
    p.DefineVar("x", &x);
    p.DefineVar("y", &y);
    p.DefineVar("r", &r);
    p.DefineVar("dimx", &dimx);
    p.DefineVar("dimy", &dimy);
    p.DefineVar("vmax", &vmax);
    p.DefineFun("if", MuIf);
    p.DefineFun("frac", MuFrac);
    p.SetExpr(c.Peer[k]);
    // The radius is computed only for expressions that use r, so F0, F2, F3, F6 and F7 skip the
    // square root.
    usesR[k] = p.GetUsedVar().count("r") > 0;
  }
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const float* s = d.SourcePlane(k)->Data;
      float* o = d.Out[k].data();
      if (!c.Peer[k]) {
        std::memcpy(o, s, sizeof(float) * size_t(kW) * kH);
        continue;
      }
      mu::Parser& p = parsers[k];
      for (int32_t row = 0; row < kH; ++row) {
        y = row;
        const double yc = row - (kH - 1) / 2.0;
        for (int32_t col = 0; col < kW; ++col) {
          x = col;
          v = s[col + int64_t(row) * kW];
          if (usesR[k]) {
            const double xc = col - (kW - 1) / 2.0;
            r = std::sqrt(xc * xc + yc * yc);
          }
          o[col + int64_t(row) * kW] = float(p.Eval());
        }
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
#endif

// Registers "/ours", "/floor" and, when muparser is built in, "/muparser" for each case, e.g.
// "FormulaF3/ours", with fixed iteration counts. This runs during static initialisation, before
// BENCHMARK_MAIN.
const int kRegistered = [] {
  for (const TCase& c : kCases) {
    const std::string base = std::string("Formula") + c.Name;
    benchmark::RegisterBenchmark((base + "/ours").c_str(), Ours, c)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark((base + "/floor").c_str(), Floor, c)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ORLU_BENCH_MUPARSER
    benchmark::RegisterBenchmark((base + "/muparser").c_str(), Muparser, c)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
#endif
  }
  // The value only lets the registration run as a namespace-scope initializer.
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
