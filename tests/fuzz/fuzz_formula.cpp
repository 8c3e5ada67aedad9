// libFuzzer target: the formula compiler. Any bytes are a formula text: it compiles or gives
// a message, and a compiled one runs per pixel and per row on a tiny plane and mask with
// the same values (NaN where NaN), whatever it computes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formula/mth_comp.h"
#include "plane/ImaBW.h"
#include "plane/ImaMask.h"

using namespace orlu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static TBWImage* plane = [] {
    auto* p = new TBWImage(5, 4);
    for (int32_t i = 0; i < p->Count; ++i) p->Data[i] = float(i) * 1.5f - 3;
    p->Data[7] = NAN;
    return p;
  }();
  static TAMask* mask = [] {
    auto* m = new TAMask();
    m->SetSize(5, 4);
    if (!m->Allocate()) std::abort();
    for (int32_t i = 0; i < m->Count; ++i) m->Weights()[i] = uint16_t(i * 3001);
    return m;
  }();
  TMathCompiler row, pixel;
  const bool ok = row.Compile(text);
  if (ok != pixel.Compile(text)) std::abort();  // compiling is deterministic
  if (!ok) {
    if (row.ErrorText.empty()) std::abort();  // a failure always says why
    return 0;
  }
  if (row.Program.empty() || row.Program.back().Proc != nullptr) std::abort();
  constexpr int32_t kW = 5;
  float v[kW] = {0, -1, 2.5f, NAN, 1e30f};
  double m[kW] = {0, 0.25, 1, 0.5, 1e-9};
  float out[kW];
  for (TMathCompiler* c : {&row, &pixel}) {
    c->DimX = kW;
    c->DimY = 4;
    c->SamplePlane = plane;
    c->SampleMask = mask;
    c->VMax = 100;
  }
  for (int32_t y = 0; y < 4; ++y) {
    TMathCompiler::TRowInput in{v, v, v, v, m};
    row.RunRow(y, 0, kW, in, out);
    for (int32_t x = 0; x < kW; ++x) {
      pixel.X = x;
      pixel.Y = y;
      pixel.XC = float(x - 2);
      pixel.YC = float(y - 1.5);
      pixel.R = pixel.A = 0;
      pixel.V = pixel.VR = pixel.VG = pixel.VB = v[x];
      pixel.M = m[x];
      pixel.Run();
      if (pixel.StackTop != 1) std::abort();  // the result alone is left
      const float want = float(pixel.Result());
      if (!(std::isnan(want) && std::isnan(out[x])) && std::memcmp(&want, &out[x], 4) != 0)
        std::abort();
    }
  }
  return 0;
}
