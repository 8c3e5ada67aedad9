#include "processing/IPCalc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/EOrluError.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "processing/IPMedian.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// A row worker from a per-sample function: the one loop of every constant step.
template <class F>
TRowWorker SampleWorker(F f) {
  return [f](const TRowJob& job) {
    const float* s = job.Source.RowPointer(0, job.Row);
    float* d = job.Target.RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x) d[x] = f(s[x]);
  };
}

template <class Make>
void AddConstantStep(TFilterRegistry& registry, int32_t code, std::vector<TParamField> fields,
                     Make make) {
  TFilterOperation op;
  op.Code = code;
  op.Fields = std::move(fields);
  // These dialogs are titled by their prompt.
  if (!op.Fields.empty()) op.Caption = op.Fields[0].Prompt;
  op.Run = [make](TFilterRun& run) {
    return run.ProcessPlanes(make(run)) ? TOpResult::Done : TOpResult::Failed;
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

// A threshold and the value that replaces what lies beyond it, both in one prompt.
std::vector<TParamField> ClampFields(const char* prompt, double def) {
  const TParamField f{prompt, "", def, 1, -1e20, 1e20, true};
  return {f, f};
}

// The same arithmetic as the plane operations: single precision where they use it.
float WrapSample(float s, double v) {
  double r = std::fmod(double(s) + v, 65536.0);
  if (r < 0) r += 65536.0;
  if (float(r) >= 65536.0f) r = 0;
  return float(r);
}

void RegisterConstantSteps(TFilterRegistry& registry) {
  AddConstantStep(registry, ocAddConstant, {SingleValueField("Offset", " ? ", "", 0, 1, -1e15, 1e15, true)}, [](TFilterRun& run) {
    const float f = float(run.Param(1, 0));
    return SampleWorker([f](float s) { return s + f; });
  });
  AddConstantStep(registry, ocAddPedestal, {SingleValueField("Pedestal", " ? ", "", 0, 1, -65535, 9999999, false)}, [](TFilterRun& run) {
    const double v = run.Param(1, 0);
    // No pedestal leaves every sample as it is, those outside 0..65535 too.
    if (v == 0) return SampleWorker([](float s) { return s; });
    return SampleWorker([v](float s) { return WrapSample(s, v); });
  });
  AddConstantStep(registry, ocMultiplyConstant, {SingleValueField("Multiplicative coefficient", " ? ", "x", 1, 0.1, 0, 1e9, true)}, [](TFilterRun& run) {
    const float f = float(run.Param(1, 1));
    return SampleWorker([f](float s) { return s * f; });
  });
  AddConstantStep(registry, ocDivideConstant, {SingleValueField("Divisor", " ?", "\\", 2, 0.1, 0.00001, 100000, true)}, [](TFilterRun& run) {
    const double p = run.Param(1, 2);
    const float f = p == 0 ? 1.0f : float(1.0 / p);
    return SampleWorker([f](float s) { return s * f; });
  });
  AddConstantStep(registry, ocLinearScaling, {SingleValueField("Normalization", " ? ", "", 10000, 1, 1, 1e15, false)}, [](TFilterRun& run) {
    TAImage& img = run.Image();
    // The sources first: the refresh cleans and rounds the image in place, and a scratch
    // copy taken after it would read other values than the undo copy holds.
    for (int32_t p = 0; p < run.PlaneCount(); ++p) run.SourcePlane(p);
    img.RefreshMinMax();
    const double p = run.Param(1, 10000);
    const double mn = img.DataMin, mx = img.DataMax;
    float a = 0, b = 1;
    if (mx > mn && p > 0) {
      a = float(-p * mn / (mx - mn));
      b = float(p / (mx - mn));
    }
    return SampleWorker([a, b](float s) { return a + b * s; });
  });
  AddConstantStep(registry, ocLogarithmicScaling, {SingleValueField("Coefficient", " ? ", "", 1000, 100, 0, 1e9, false)}, [](TFilterRun& run) {
    const double f = run.Param(1, 1000);
    return SampleWorker(
        [f](float s) { return s >= 1.0f ? float(f * std::log(double(s))) : 0.0f; });
  });
  AddConstantStep(registry, ocClampMinimum, ClampFields("Minimum threshold , new value ?", 0), [](TFilterRun& run) {
    const float t = float(run.Param(1, 0)), v = float(run.Param(2, 0));
    return SampleWorker([t, v](float s) { return s < t ? v : s; });
  });
  AddConstantStep(registry, ocClampMaximum, ClampFields("Maximum threshold , new value ?", 65535), [](TFilterRun& run) {
    const float t = float(run.Param(1, 65535)), v = float(run.Param(2, 65535));
    return SampleWorker([t, v](float s) { return s > t ? v : s; });
  });
}

// Two-image steps change the image as a whole; the framework merges through the mask and
// refuses a second image of another size unless anySize.
void AddDualStep(TFilterRegistry& registry, int32_t code, bool anySize,
                 void (*combine)(TAImage&, const TAImage&, const TIPFilter&)) {
  TFilterOperation op;
  op.Code = code;
  op.Flags = kOpMergeAfter;
  op.SecondAnySize = anySize;
  if (code == ocAverageImage) {
    op.Fields = {TParamField{"Weight ?", "%", 50, 1, 0, 100, true}};
    op.Dedicated = true;  // the "Weighted average" window asks the weight
  }
  op.Run = [combine](TFilterRun& run) {
    if (!run.Second) return TOpResult::Failed;
    combine(run.Image(), run.Second->Image(), run.Step);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

void RegisterDualSteps(TFilterRegistry& registry) {
  AddDualStep(registry, ocAddImage, true, [](TAImage& a, const TAImage& b, const TIPFilter&) {
    // Plane by plane, so that an image of another size adds over the overlap from (0, 0)
    // (the whole-image form leaves such a pair alone); a grey image feeds every plane.
    TBWImage* mine[3] = {a.MainPlane.get(), a.RedPlane.get(), a.BluePlane.get()};
    const TBWImage* theirs[3] = {b.MainPlane.get(), b.RedPlane.get(), b.BluePlane.get()};
    for (int32_t p = 0; p < (a.IsColour() ? 3 : 1); ++p)
      mine[p]->Add(b.IsColour() ? *theirs[p] : *b.MainPlane);
  });
  AddDualStep(registry, ocSubtractImage, false,
              [](TAImage& a, const TAImage& b, const TIPFilter&) { a.Subtract(b); });
  AddDualStep(registry, ocMultiplyImage, false, [](TAImage& a, const TAImage& b, const TIPFilter&) {
    a.MultiplyNormalized(b, 0);
  });
  AddDualStep(registry, ocDivideImage, false, [](TAImage& a, const TAImage& b, const TIPFilter&) {
    a.DivideNormalized(b, 0);
  });
  AddDualStep(registry, ocMinimumImage, false, [](TAImage& a, const TAImage& b, const TIPFilter&) { a.Min(b); });
  AddDualStep(registry, ocMaximumImage, false, [](TAImage& a, const TAImage& b, const TIPFilter&) { a.Max(b); });
  AddDualStep(registry, ocDistanceImage, false,
              [](TAImage& a, const TAImage& b, const TIPFilter&) { a.AbsDiff(b); });
  AddDualStep(registry, ocAverageImage, false, [](TAImage& a, const TAImage& b, const TIPFilter& step) {
    const double p = step.GetParam(1);
    const double w = p != kUnsetParam && p >= 0 && p <= 100 ? p / 100 : 0.5;
    a.Blend(b, 1 - w, w);
  });
}

// A refusal the user reads: the image stays as it was and nothing is recorded.
TOpResult Refuse(const TFilterRun& run, const std::string& text) {
  if (run.Ctx.Host) run.Ctx.Host->ShowError(Tr(std::string(OperationName(run.Step.Code))), text);
  return TOpResult::Failed;
}

// The normalizations: levels from both images, one constant operation on every plane, then
// the reference's view. A level that would be divided by, or scaled to, 0 is refused: the
// result would be a blank or non-finite image.
void AddNormalization(TFilterRegistry& registry, int32_t code) {
  TFilterOperation op;
  op.Code = code;
  op.Flags = kOpMergeAfter;
  op.Run = [code](TFilterRun& run) {
    if (!run.Second) return TOpResult::Failed;
    TAImage& img = run.Image();
    TAImage& ref = run.Second->Image();
    if (code == ocNormalizationAdd) {
      img.RefreshBackground();
      ref.RefreshBackground();
      img.AddConst(double(ref.BackgroundLevel) - double(img.BackgroundLevel));
    } else {
      float bImg = 0, sImg = 0, bRef = 0, sRef = 0;
      img.MainPlane->BackgroundAndNoise(bImg, sImg);
      ref.MainPlane->BackgroundAndNoise(bRef, sRef);
      if (code == ocNormalizationMultiply) {
        if (!(bImg != 0 && std::isfinite(bImg)))
          return Refuse(run, Tr("The background of this image is 0"));
        if (!(bRef != 0 && std::isfinite(bRef)))
          return Refuse(run, Tr("The background of the reference image is 0"));
        img.MulConst(double(bRef) / double(bImg));
      } else {
        // A flat plane reports the spread's floor of 1e-9, not 0.
        if (!(sImg > 1e-9f && std::isfinite(sImg)))
          return Refuse(run, Tr("The spread of this image is 0"));
        if (!(sRef > 1e-9f && std::isfinite(sRef)))
          return Refuse(run, Tr("The spread of the reference image is 0"));
        img.LinearAround(bRef, double(sRef) / double(sImg), bImg);
      }
    }
    img.Visu.CopyFrom(ref.Visu);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

void AddScaledDark(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocScaledDarkFrame;
  op.Flags = kOpMergeAfter;
  op.Run = [](TFilterRun& run) {
    if (!run.Second) return TOpResult::Failed;
    TAImage& img = run.Image();
    const TAImage& dark = run.Second->Image();
    const TDarkCoefficient k = OptimalDarkCoefficient(*img.MainPlane, *dark.MainPlane);
    img.Blend(dark, -k.K, 1);
    if (run.Ctx.Host) {
      std::string text = Tr("Optimal coefficient") + ": " + FormatShortest(k.K);
      if (!k.Measured) text += " (" + Tr("no pixel of the dark frame could be measured") + ")";
      run.Ctx.Host->ShowStatus(text, 4000);
    }
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

// Dark minus the mean of its 8 neighbours (all inside: callers keep a margin).
double Peak(const TBWImage& p, int32_t x, int32_t y) {
  double sum = 0;
  for (int32_t j = -1; j <= 1; ++j)
    for (int32_t i = -1; i <= 1; ++i)
      if (i != 0 || j != 0) sum += p.Data[(x + i) + int64_t(y + j) * p.Width];
  return double(p.Data[x + int64_t(y) * p.Width]) - sum / 8;
}

}  // namespace

TDarkCoefficient OptimalDarkCoefficient(const TBWImage& image, const TBWImage& dark) {
  TDarkCoefficient out;
  const int32_t w = image.Width, h = image.Height;
  if (!image.SameSize(dark) || w < 20 || h < 20) return out;
  const int32_t a = std::clamp(w / 30, 3, 9999), b = std::clamp(h / 30, 3, 9999);
  std::vector<float> ratios;
  for (int32_t y0 = b; y0 < h - 2 * b && ratios.size() < 900; y0 += b)
    for (int32_t x0 = a; x0 < w - 2 * a && ratios.size() < 900; x0 += a) {
      int32_t bx = x0, by = y0;
      float best = dark.Data[x0 + int64_t(y0) * w];
      for (int32_t y = y0; y < y0 + b; ++y)
        for (int32_t x = x0; x < x0 + a; ++x)
          if (const float v = dark.Data[x + int64_t(y) * w]; v > best) {
            best = v;
            bx = x;
            by = y;
          }
      const double d = std::clamp(Peak(dark, bx, by), 0.001, 1e12);
      const double r = Peak(image, bx, by) / d;
      if (r > 0.01 && r < 100) ratios.push_back(float(r));
    }
  out.Ratios = int32_t(ratios.size());
  if (ratios.empty()) return out;
  out.K = std::nearbyint(double(MedianOf(ratios.data(), out.Ratios)) * 1e4) / 1e4;
  out.Measured = true;
  return out;
}

void RegisterCalcOperations(TFilterRegistry& registry) {
  RegisterConstantSteps(registry);
  RegisterDualSteps(registry);
  for (int32_t code : {ocNormalizationAdd, ocNormalizationMultiply, ocNormalizationScale})
    AddNormalization(registry, code);
  AddScaledDark(registry);
}

}  // namespace orlu
