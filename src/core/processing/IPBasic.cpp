/*
 * Registers filter-framework operations that hand their work to routines defined elsewhere: a FITS
 * header card taken from the step's text, three visualization-range steps and the histogram
 * stretch, and four data-format switches. Each registration fills a TFilterOperation with its
 * code, its fields, an optional dialog preparation, a run lambda and a menu group, then moves it
 * into the registry. The visualization steps take their transfer type from parameter 3 through
 * StepType. HasDataFormat answers whether an image already has the format a step would give.
 */
#include "processing/IPBasic.h"

#include "base/OrluMath.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "processing/uFilMan.h"
#include "visual/Visualization.h"

namespace orlu {

namespace {

// The transfer code of a stored step: p3 when it is one, else the image's own.
int32_t StepType(const TFilterRun& run, int32_t k) {
  // Parameter k is used only when it is set, rounds to an integer and is a valid transfer type.
  // For example, 2.0 gives 2 if valid, while 2.5 or an unset value falls back to the image's
  // current TransferType.
  const double t = run.Step.GetParam(k);
  int32_t type = 0;
  if (t != kUnsetParam && TryRound(t, type) && TImageVisu::IsValidType(type)) return type;
  return run.Doc.Image().Visu.TransferType;
}

TParamField Field(const char* prompt, double def, double step, double min, double max) {
  return TParamField{prompt, "", def, step, min, max, true};
}

}  // namespace

void RegisterHeaderOperations(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocFitsKeyword;
  op.HasText = true;
  op.Check = [](const TIPFilter& step, const TAImage&) {
    // The step is rejected when its text is empty or is the void marker; an empty message means it
    // is acceptable.
    return step.TextParam == kVoidText || step.TextParam.empty() ? Tr("no keyword text")
                                                                 : std::string();
  };
  op.Run = [](TFilterRun& run) {
    run.Image().Header.SetCardFromText(run.Step.TextParam);
    return TOpResult::Done;
  };
  op.MenuGroup = TMenuGroup::Format;
  registry.Register(std::move(op));
}

void RegisterVisualOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocVisualization;
    op.Fields = {Field("Min", 0, 1, -1e38, 1e38), Field("Max", 255, 1, -1e38, 1e38)};
    op.PrepareDialog = [](TParamDialog& d, const TAstroDocument* doc, const TQVOptions&) {
      d.Caption = "Min , Max  Visualization range ?";
      if (doc) {
        // With a document, the dialog opens on the image's current visualization bounds; without
        // one it keeps the defaults 0 and 255.
        d.Fields[0].Default = doc->Image().Visu.Low;
        d.Fields[1].Default = doc->Image().Visu.High;
      }
    };
    op.Run = [](TFilterRun& run) {
      const TImageVisu& v = run.Image().Visu;
      // Parameter 2 (Max, defaulting to the current High) is passed before parameter 1 (Min,
      // defaulting to the current Low), so an unset field keeps the current bound.
      SetVisualization(run.Image(), StepType(run, 3), run.Param(2, v.High), run.Param(1, v.Low));
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Visualization;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocVisualizationPercentage;
    op.Fields = {Field("Low", 1, 0.1, 0, 100), Field("High", 99, 0.1, 0, 100)};
    op.Run = [](TFilterRun& run) {
      // Unset bounds fall back to 1 and 99 percent, the same values as the field defaults.
      PercentRange(run.Image(), StepType(run, 3), run.Param(1, 1), run.Param(2, 99));
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Visualization;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocVisualizationSigma;
    op.Fields = {Field("Low", -1, 0.1, -1000, 1000), Field("High", 5, 0.1, -1000, 1000)};
    op.Run = [](TFilterRun& run) {
      // Unset bounds fall back to −1 and 5, matching the field defaults.
      SigmaRange(run.Image(), StepType(run, 3), run.Param(1, -1), run.Param(2, 5));
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Visualization;
    registry.Register(std::move(op));
  }
  {
    // The stretch writes every plane in place; the framework merges through the mask.
    TFilterOperation op;
    op.Code = ocHistogramStretch;
    op.Dedicated = true;
    op.Flags = kOpMergeAfter;
    op.Fields = {TParamField{"Normalization ?", "", 65535, 1, 0, 1e21, true, true}};
    op.PrepareDialog = [](TParamDialog& d, const TAstroDocument*, const TQVOptions& o) {
      d.Fields[0].Default = o.Filter.Normalization;
    };
    op.Run = [](TFilterRun& run) {
      TStretchRecord rec;
      // When p1 is unset, the normalization comes from the options' filter normalization.
      const double n = run.Param(1, run.Ctx.Opts().Filter.Normalization);
      // On failure, the step's parameters and text are left as they were.
      if (!HistogramStretch(run.Image(), n, &rec)) return TOpResult::Failed;
      // The entry keeps the view the stretch went through.
      run.Step.SetParam(1, rec.Normalization);
      run.Step.SetParam(2, rec.OldLow);
      run.Step.SetParam(3, rec.OldHigh);
      run.Step.SetParam(4, rec.OldType);
      run.Step.TextParam = rec.CurveText;
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Visualization;
    registry.Register(std::move(op));
  }
}

void RegisterFormatOperations(TFilterRegistry& registry) {
  // Builds a dedicated Format-group operation whose run applies change to the image; the
  // captureless lambdas below convert to this function pointer.
  const auto add = [&registry](int32_t code, void (*change)(TAImage&)) {
    TFilterOperation op;
    op.Code = code;
    op.Dedicated = true;
    op.Run = [change](TFilterRun& run) {
      change(run.Image());
      return TOpResult::Done;
    };
    op.MenuGroup = TMenuGroup::Format;
    registry.Register(std::move(op));
  };
  add(ocFormatFloat, [](TAImage& img) { img.IsFloat = 1; });
  // The statistics refresh after the step rounds every sample of an integer image.
  add(ocFormatInteger, [](TAImage& img) { img.IsFloat = 0; });
  add(ocFormatColor, [](TAImage& img) { img.SetColour(true); });
  add(ocFormatGrayscale, [](TAImage& img) { img.SetColour(false); });
}

bool HasDataFormat(const TAImage& image, int32_t code) {
  switch (code) {
    // Any nonzero IsFloat counts as float, so exactly one of codes 82 and 83 is true for any
    // image.
    case ocFormatFloat: return image.IsFloat != 0;
    case ocFormatInteger: return image.IsFloat == 0;
    case ocFormatColor: return image.IsColour();
    case ocFormatGrayscale: return !image.IsColour();
    // Any code outside the four format steps reports false.
    default: return false;
  }
}

}  // namespace orlu
