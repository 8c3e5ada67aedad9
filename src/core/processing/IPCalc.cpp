#include "processing/IPCalc.h"

#include <cmath>
#include <utility>

#include "base/EOrluError.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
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

// Two-image steps change the image as a whole; the framework merges through the mask.
void AddDualStep(TFilterRegistry& registry, int32_t code, bool anySize,
                 void (*combine)(TAImage&, const TAImage&, const TIPFilter&)) {
  TFilterOperation op;
  op.Code = code;
  op.Flags = kOpMergeAfter;
  if (code == ocAverageImage) op.Fields = {TParamField{"Weight ?", "%", 50, 1, 0, 100, true}};
  op.Run = [anySize, combine](TFilterRun& run) {
    if (!run.Second) return TOpResult::Failed;
    const TAImage& other = run.Second->Image();
    // The plane operations skip planes of another size; a step that did nothing would
    // still be recorded.
    if (!anySize && !other.SameSize(run.Image(), false))
      throw EOrluError(Tr("The two images must have the same size"));
    combine(run.Image(), other, run.Step);
    return TOpResult::Done;
  };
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

}  // namespace

void RegisterCalcOperations(TFilterRegistry& registry) {
  RegisterConstantSteps(registry);
  RegisterDualSteps(registry);
}

}  // namespace orlu
