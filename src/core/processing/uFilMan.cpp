// The filter framework: steps, the operation registry, plane-level execution, the one-shot
// command, macro replay and the live-preview protocol.
#include "visual/Visualization.h"
#include "processing/uFilMan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>

#include "base/EOrluError.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "options/uQuorvane.h"
#include "processing/IPBasic.h"
#include "processing/IPCalc.h"
#include "processing/IPTransform.h"

namespace orlu {

// ============================================================================ context

const TQVOptions& TFilterContext::Opts() const { return Options ? *Options : orlu::Options(); }

const TFilterRegistry& TFilterContext::Reg() const {
  return Registry ? *Registry : FilterRegistry();
}

// ============================================================================ the step

double TIPFilter::GetParam(int32_t k) const {
  return k >= 1 && k <= 16 ? Params[size_t(k - 1)] : kUnsetParam;
}

void TIPFilter::SetParam(int32_t k, double value) {
  if (k >= 1 && k <= 16) Params[size_t(k - 1)] = value;
}

double TIPFilter::ParamOr(int32_t k, double def) const {
  // A stored record keeps parameters only up to the first unset one: an unset value is
  // no value, whatever Replay says.
  const double v = GetParam(k);
  return Replay && v != kUnsetParam ? v : def;
}

std::string TIPFilter::TextOr(std::string_view def) const {
  return Replay && TextParam != kVoidText ? TextParam : std::string(def);
}

void TIPFilter::Reset() {
  Params.fill(kUnsetParam);
  TextParam = kVoidText;
  Disabled = false;
}

void TIPFilter::CopyFrom(const TIPFilter& other) {
  Params = other.Params;
  TextParam = other.TextParam;
  Cancelled = other.Cancelled;
  AskState = other.AskState;
  Code = other.Code;
  Disabled = other.Disabled;
}

void TIPFilter::ToHistoryItem(THistoryItem& item) const {
  item.Code = Code;
  item.Params = Params;
  item.Text = TextParam;
  item.Ask = AskState != 0;
}

void TIPFilter::FromHistoryItem(const THistoryItem& item) {
  Code = item.Code;
  Params = item.Params;
  TextParam = item.Text;
  AskState = item.Ask ? -1 : 0;
}

std::string TIPFilter::StepText() {
  std::string s = Tr(OperationName(Code)) + "|";
  if (Disabled) return s + "<" + Tr("Disabled") + ">";
  ToHistoryItem(Item);
  Item.Kind = 1;
  return s + Item.DetailText();
}

// ============================================================================ dialogs

namespace {

// The translated prompt of a standard field: the word passes the table, the suffix stays.
std::string TranslatedPrompt(const std::string& prompt) {
  // Only trailing spaces and question marks stay out of the lookup: "Radius ?" translates "Radius"
  // and appends " ?". A prompt made only of those characters, or an empty one, is returned
  // untranslated.
  const size_t end = prompt.find_last_not_of(" ?");
  if (end == std::string::npos) return prompt;
  return Tr(prompt.substr(0, end + 1)) + prompt.substr(end + 1);
}

std::string OperationLabel(int32_t code) { return Tr(OperationName(code)); }

[[noreturn]] void ThrowAbsent(int32_t code) {
  throw EOrluError(Tr("Operation not available in this version") + ": " + OperationLabel(code));
}

}  // namespace

// The prompt is the word followed by the suffix, so TranslatedPrompt can later translate the word
// alone and keep a trailing " ?" style suffix as typed.
TParamField SingleValueField(const char* word, const char* suffix, const char* unit, double def,
                             double step, double min, double max, bool decimals) {
  return TParamField{std::string(word) + suffix, unit, def, step, min, max, decimals};
}

// The returned captions are untranslated. None, and any value outside the listed enumerators,
// falls through to "Other".
const char* MenuGroupCaption(TMenuGroup group) {
  switch (group) {
    case TMenuGroup::Arithmetic: return "Arithmetic";
    case TMenuGroup::Smoothing: return "Smoothing and sharpening";
    case TMenuGroup::MedianCosmetic: return "Median and cosmetic";
    case TMenuGroup::Repair: return "Repair";
    case TMenuGroup::EdgesGradients: return "Edges and gradients";
    case TMenuGroup::LocalContrast: return "Local contrast";
    case TMenuGroup::Colour: return "Colour";
    case TMenuGroup::Stars: return "Stars";
    case TMenuGroup::Geometry: return "Geometry";
    case TMenuGroup::Visualization: return "Visualization";
    case TMenuGroup::Format: return "Format and header";
    case TMenuGroup::None: break;
  }
  return "Other";
}

// Rotation, ResizeBinning and Crop each have their own image option. OneOps, and any other value,
// picks between the one-image and two-image switches by the code's dual trait.
bool TFilterOperation::DuplicateFirst(const TQVOptions& options) const {
  const TImageOptions& o = options.Image;
  switch (Duplicate) {
    case TDuplicateOption::Rotation: return o.DuplicateRotation;
    case TDuplicateOption::ResizeBinning: return o.DuplicateResizeBinning;
    case TDuplicateOption::Crop: return o.DuplicateCrop;
    case TDuplicateOption::OneOps: break;
  }
  // Operations with a second image have their own switch.
  return CodeInfo(Code).IsDual() ? o.DuplicateTwoOps : o.DuplicateOneOps;
}

// Returns null when the code is unregistered, flagged kOpNoDialog, or has neither fields nor a
// text field. The registry's fields are copied into the new dialog, so translating the prompts
// leaves the registry untouched.
std::unique_ptr<TParamDialog> DialogFor(int32_t code, const TFilterRegistry& registry) {
  const TFilterOperation* op = registry.Find(code);
  if (!op || (op->Flags & kOpNoDialog) || (op->Fields.empty() && !op->HasText)) return nullptr;
  auto d = std::make_unique<TParamDialog>();
  d->Code = code;
  d->Caption = TranslatedPrompt(op->Caption.empty() ? std::string(OperationName(code)) : op->Caption);
  d->Fields = op->Fields;
  d->HasText = op->HasText;
  for (TParamField& f : d->Fields) f.Prompt = TranslatedPrompt(f.Prompt);
  return d;
}

// Returns true on cancel. An operation with its own AskChain bypasses the standard dialog. Either
// path sets AskState to -1 on cancel, so a later Execute asks again.
bool TIPFilter::AskParameters(TAstroDocument* doc, const TFilterContext& ctx) {
  const TFilterRegistry& reg = ctx.Reg();
  Cancelled = false;
  if (const TFilterOperation* op = reg.Find(Code); op && op->AskChain) {
    // Short-circuit: with no dialog provider the chain is never called and the step counts as
    // cancelled.
    Cancelled = !ctx.Dialog || op->AskChain(*this, doc, ctx);
    if (Cancelled) AskState = -1;
    return Cancelled;
  }
  std::unique_ptr<TParamDialog> dialog = DialogFor(Code, reg);
  // Nothing to ask counts as success, not as a cancel.
  if (!dialog) return false;
  // PrepareDialog may adjust the fields from the document before the defaults below are read from
  // them.
  if (const TFilterOperation* op = reg.Find(Code); op && op->PrepareDialog)
    op->PrepareDialog(*dialog, doc, ctx.Opts());
  if (!ctx.Dialog) {
    AskState = -1;
    Cancelled = true;
    return true;
  }
  std::vector<double> values;
  // The initial values are the stored parameters only for a replayed step; an interactive step
  // starts from each field's default.
  for (size_t i = 0; i < dialog->Fields.size(); ++i)
    values.push_back(ParamOr(int32_t(i) + 1, dialog->Fields[i].Default));
  std::string text = dialog->HasText ? TextOr("") : std::string();
  // A provider that returns a different number of values counts as a cancel, so SetParam never
  // receives a partial list.
  if (!ctx.Dialog->Ask(*dialog, values, text) || values.size() != dialog->Fields.size()) {
    AskState = -1;
    Cancelled = true;
    return true;
  }
  for (size_t i = 0; i < values.size(); ++i) SetParam(int32_t(i) + 1, values[i]);
  // Empty text is stored as kVoidText, which ExecuteDual and TextOr treat as no text.
  if (dialog->HasText) TextParam = text.empty() ? std::string(kVoidText) : text;
  return false;
}

// ============================================================================ registry

void TFilterRegistry::Register(TFilterOperation op) {
  // Rejects codes outside 0..kLastOperationCode, kOtherCode (which PreviewWith uses to mark
  // non-step previews), and operations without Run. A second registration of the same code
  // replaces the first.
  if (op.Code < 0 || op.Code > kLastOperationCode || op.Code == kOtherCode || !op.Run)
    throw std::logic_error("TFilterRegistry: bad operation for code " + std::to_string(op.Code));
  const int32_t code = op.Code;
  Ops_[code] = std::move(op);
}

const TFilterOperation* TFilterRegistry::Find(int32_t code) const {
  const auto it = Ops_.find(code);
  return it == Ops_.end() ? nullptr : &it->second;
}

// The codes come out in the order Ops_ iterates.
std::vector<int32_t> TFilterRegistry::Codes() const {
  std::vector<int32_t> codes;
  for (const auto& [code, op] : Ops_) codes.push_back(code);
  return codes;
}

// Built once on first use. Local static initialisation is thread-safe, and the registry is const
// afterwards.
const TFilterRegistry& FilterRegistry() {
  static const TFilterRegistry registry = [] {
    TFilterRegistry r;
    RegisterFilterFamilies(r);
    return r;
  }();
  return registry;
}

// ============================================================================ one run

TFilterRun::TFilterRun(TIPFilter& step, TAstroDocument& doc, const TAImage* source,
                       const TFilterContext& ctx)
    : Step(step), Doc(doc), Ctx(ctx), Source_(source) {}

TFilterRun::~TFilterRun() = default;

TAImage& TFilterRun::Image() { return Doc.Image(); }

// Unlike ParamOr, this ignores Replay: any stored value wins, whether it came from the dialog or
// from a macro.
double TFilterRun::Param(int32_t k, double def) const {
  const double v = Step.GetParam(k);
  return v == kUnsetParam ? def : v;
}

int32_t TFilterRun::IntParam(int32_t k, int32_t def) const {
  const double v = Step.GetParam(k);
  // A stored value is rounded with Round, so 2.6 gives 3.
  return v == kUnsetParam ? def : Round(v);
}

int32_t TFilterRun::PlaneCount() const { return Doc.Image().IsColour() ? 3 : 1; }

// Throws when the plane constant is unknown or the image lacks that plane, for example the red
// plane of a grey image.
TBWImage& TFilterRun::TargetPlane(int32_t plane) {
  TAImage& img = Doc.Image();
  TBWImage* p = plane == kPlaneMain ? img.MainPlane.get()
                : plane == kPlaneRed ? img.RedPlane.get()
                : plane == kPlaneBlue ? img.BluePlane.get()
                                      : nullptr;
  if (!p) throw EOrluError("NonNullImagePlane");
  return *p;
}

// Prefers the undo image's matching plane when it has the same size and holds data. Otherwise it
// uses a private copy of the target, so the first call must come before the target is written.
const TBWImage& TFilterRun::SourcePlane(int32_t plane) {
  TBWImage& target = TargetPlane(plane);
  if (Source_) {
    const TBWImage* s = plane == kPlaneMain ? Source_->MainPlane.get()
                        : plane == kPlaneRed ? Source_->RedPlane.get()
                                             : Source_->BluePlane.get();
    if (s && s->SameSize(target) && s->Data) return *s;
  }
  std::unique_ptr<TBWImage>& scratch = Scratch_[size_t(plane)];
  // The scratch copy is reused while its size matches, so later calls return the pixels as they
  // were at the first call, not the current ones.
  if (!scratch || !scratch->SameSize(target)) {
    scratch = std::make_unique<TBWImage>(target.Width, target.Height);
    // On allocation failure the empty buffer is dropped, so no half-made scratch survives into a
    // later call.
    if (!scratch->IsAllocated()) {
      scratch.reset();
      throw EOrluError(kOutOfMemoryText);
    }
    target.CopyTo(*scratch);
  }
  return *scratch;
}

bool TFilterRun::Masked() const {
  const TAImage& img = Doc.Image();
  // Dereferences Mask unconditionally, so the image is expected to always own a mask object, even
  // an empty one.
  const TAMask& m = *img.Mask;
  return m.HasStorage() && m.Width == img.Width() && m.Height == img.Height();
}

TPixelRect TFilterRun::ProcessRect() const {
  const TAImage& img = Doc.Image();
  if (!Masked()) return TPixelRect{0, 0, img.Width() - 1, img.Height() - 1};
  TPixelRect r = img.Mask->EnsureBounds();
  // Empty bounds are returned as they are; every caller checks IsEmpty before using them.
  if (r.IsEmpty()) return r;
  r.Left = std::max(r.Left, 0);
  r.Bottom = std::max(r.Bottom, 0);
  r.Right = std::min(r.Right, img.Width() - 1);
  r.Top = std::min(r.Top, img.Height() - 1);
  return r;
}

// Returns false once the run is aborted. A progress callback that refuses a row latches Aborted_
// for every remaining row and plane of this run. The plane index is capped at the last plane.
bool TFilterRun::ReportRow(int32_t plane, int32_t row) {
  if (Aborted_.load(std::memory_order_relaxed)) return false;
  if (!Ctx.Progress) return true;
  const int32_t planes = PlaneCount();
  const int32_t index = std::min(plane, planes - 1);
  if (!Ctx.Progress->Report(index, planes, row, Doc.Image().Height())) {
    Aborted_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

namespace {

// result = g·result + (1 − g)·source over columns left..right of one row; full and zero
// weights take one side exactly (0 × Inf would give NaN). The choice is made on the bits:
// a float select counts as control flow to the vectorizer while traps are honoured.
inline void BlendRow(float* dst, const float* src, const uint16_t* w, int32_t left,
                     int32_t right) {
  for (int32_t x = left; x <= right; ++x) {
    const uint32_t g = w[x];
    const float s = src[x], d = dst[x];
    // g = 32768 gives f ≈ 0.500008, so the row ends up about half filtered and half original.
    const float f = float(int32_t(g)) * (1.0f / 65535.0f);
    const float b = f * d + (1.0f - f) * s;
    uint32_t sb, db, bb;
    std::memcpy(&sb, &s, 4);
    std::memcpy(&db, &d, 4);
    std::memcpy(&bb, &b, 4);
    // Each mask is all ones or all zeros. Weight 0 takes the source bits exactly, restoring the
    // unfiltered pixel; weight 65535 keeps the filtered bits; anything else takes the blend.
    const uint32_t m0 = 0u - uint32_t(g == 0), m1 = 0u - uint32_t(g == 65535);
    const uint32_t rb = (sb & m0) | (db & m1) | (bb & ~(m0 | m1));
    std::memcpy(&dst[x], &rb, 4);
  }
}

}  // namespace

// Applies the worker to every row of the process rectangle through ParallelRows, then blends each
// row with the mask weights when a mask is active. Returns false if the run was aborted. An empty
// rectangle runs nothing.
bool TFilterRun::ProcessRows(const TRowWorker& worker, int32_t plane) {
  TBWImage& target = TargetPlane(plane);
  const TBWImage& source = SourcePlane(plane);
  const TPixelRect rect = ProcessRect();
  if (rect.IsEmpty()) return !Aborted_.load();
  const bool masked = Masked();
  const uint16_t* weights = masked ? Doc.Image().Mask->Weights() : nullptr;
  // Held as int64 so that row × width cannot overflow 32 bits on large images.
  const int64_t width = target.Width;
  // The index i counts from the rectangle's lowest row: rows 10..19 give a count of 10, mapped
  // back to rows 10..19.
  ParallelRows(rect.Top - rect.Bottom + 1, 0, [&](int32_t i) {
    // Rows scheduled after an abort are skipped; the shared flag is atomic because rows may be
    // handled on other threads.
    if (Aborted_.load(std::memory_order_relaxed)) return;
    const int32_t row = rect.Bottom + i;
    worker(TRowJob{source, target, plane, row, rect.Left, rect.Right});
    if (weights)
      BlendRow(target.Data + row * width, source.Data + row * width, weights + row * width,
               rect.Left, rect.Right);
    ReportRow(plane, row);
  });
  return !Aborted_.load();
}

// PlaneCount is re-read on each pass. The loop stops at the first plane that reports an abort.
bool TFilterRun::ProcessPlanes(const TRowWorker& worker) {
  for (int32_t p = 0; p < PlaneCount(); ++p)
    if (!ProcessRows(worker, p)) return false;
  return true;
}

// Used by whole-image operations: pixels outside the mask rectangle get their original values
// back, and pixels inside are blended by weight. For width 10 and columns 3..6, columns 0..2 and
// 7..9 are copied from the source and 3..6 are blended.
void TFilterRun::MergeMasked(int32_t plane) {
  if (!Masked()) return;
  TBWImage& target = TargetPlane(plane);
  const TBWImage& source = SourcePlane(plane);
  // A source of another size cannot be merged, so the operation's result is left as it is.
  if (!source.SameSize(target)) return;
  const TPixelRect rect = ProcessRect();
  const uint16_t* weights = Doc.Image().Mask->Weights();
  const int64_t width = target.Width;
  ParallelRows(target.Height, 0, [&](int32_t row) {
    float* d = target.Data + row * width;
    const float* s = source.Data + row * width;
    // Rows outside the rectangle, or every row when the rectangle is empty, are restored whole.
    if (rect.IsEmpty() || row < rect.Bottom || row > rect.Top) {
      std::memcpy(d, s, size_t(width) * sizeof(float));
      return;
    }
    std::memcpy(d, s, size_t(rect.Left) * sizeof(float));
    std::memcpy(d + rect.Right + 1, s + rect.Right + 1,
                size_t(width - 1 - rect.Right) * sizeof(float));
    BlendRow(d, s, weights + row * width, rect.Left, rect.Right);
  });
}

// ============================================================================ execution

namespace {

// Refuses parameters outside the dialog's limits, as a typed value would be.
void CheckLimits(const TIPFilter& step, const TFilterOperation& op, const TAImage& image,
                 const TFilterRegistry& registry) {
  // Only parameters that have a field in the dialog are checked, and unset ones pass. NaN and
  // infinities are refused as well.
  if (std::unique_ptr<TParamDialog> dialog = DialogFor(step.Code, registry)) {
    for (size_t i = 0; i < dialog->Fields.size(); ++i) {
      const double v = step.GetParam(int32_t(i) + 1);
      if (v == kUnsetParam) continue;
      const TParamField& f = dialog->Fields[i];
      if (!std::isfinite(v) || v < f.Min || v > f.Max || (f.NonZero && v == 0))
        throw EOrluError(OperationLabel(step.Code) + ": " + Tr("parameter") + " " +
                         std::to_string(i + 1) + " = " + FormatG(v, 15) + " " +
                         Tr("is outside") + " " + FormatG(f.Min, 15) + " .. " +
                         FormatG(f.Max, 15));
    }
  }
  // The operation's own check runs after the limits; a non-empty message refuses the step.
  if (op.Check) {
    const std::string message = op.Check(step, image);
    if (!message.empty()) throw EOrluError(OperationLabel(step.Code) + ": " + message);
  }
}

// Begin and End of the wait window around one operation.
class TWaitWindow {
 public:
  // Scoped so that End runs even when the operation throws.
  TWaitWindow(IFilterProgress* p, int32_t code) : P_(p) {
    if (P_) P_->Begin(OperationLabel(code));
  }
  ~TWaitWindow() {
    if (P_) P_->End();
  }

 private:
  IFilterProgress* P_;
};

// Runs one registered operation: checks its limits, refuses a mismatched pair, and takes the merge
// copies if needed. It then runs the step inside a wait window and merges under the mask.
void RunOperation(TIPFilter& step, const TFilterOperation& op, TAstroDocument& doc,
                  const TAImage* source, TAstroDocument* second, const TFilterContext& ctx) {
  CheckLimits(step, op, doc.Image(), ctx.Reg());
  // The plane operations leave a pair of another size alone: a step that did nothing
  // would still be recorded.
  if (second && !op.SecondAnySize && !second->Image().SameSize(doc.Image(), false))
    throw EOrluError(OperationLabel(step.Code) + ": " + Tr("The two images must have the same size"));
  TFilterRun run(step, doc, source, ctx);
  run.Second = second;
  // Only operations flagged kOpMergeAfter, with a usable mask, are merged afterwards.
  const bool mergeAfter = (op.Flags & kOpMergeAfter) && run.Masked();
  // A whole-image operation writes over its own input: without an undo copy the merge
  // needs the planes as they were, taken before it runs.
  if (mergeAfter)
    for (int32_t p = 0; p < run.PlaneCount(); ++p) run.SourcePlane(p);
  // If the operation changes the plane count, for example colour to grey, the saved planes no
  // longer match and the merge is skipped.
  const int32_t planesBefore = run.PlaneCount();
  TWaitWindow wait(ctx.Progress, step.Code);
  const TOpResult r = op.Run(run);
  if (r == TOpResult::Done && mergeAfter && run.PlaneCount() == planesBefore)
    for (int32_t p = 0; p < run.PlaneCount(); ++p) run.MergeMasked(p);
  // Any result other than Done marks the step cancelled, so callers restore the snapshot.
  step.Cancelled = r != TOpResult::Done;
}

// The undo copy as a source: it must hold every plane of the image at the image's size.
const TAImage* UsableSource(TAstroDocument& doc, bool sourceMustMatch) {
  // Null when there is no undo image, when its size differs, or, with sourceMustMatch, when its
  // content differs from the current image.
  if (!doc.CanUndo()) return nullptr;
  const TAImage& undo = doc.UndoImage();
  if (!undo.SameSize(doc.Image(), true)) return nullptr;
  if (sourceMustMatch && !undo.SameImage(doc.Image())) return nullptr;
  return &undo;
}

}  // namespace

// Dual codes go to ExecuteDual. Other codes need a registration, and operations flagged
// kOpNeedsUndo need a usable undo image. The user is asked only when AskState is non-zero, so a
// step with AskState 0 runs with its stored parameters.
void TIPFilter::Execute(TAstroDocument& doc, bool sourceMustMatch, const TFilterContext& ctx) {
  Cancelled = false;
  if (Disabled) return;
  if (CodeInfo(Code).IsDual()) {
    ExecuteDual(doc, ctx);
    return;
  }
  const TFilterOperation* op = ctx.Reg().Find(Code);
  if (!op) ThrowAbsent(Code);
  const TAImage* source = UsableSource(doc, sourceMustMatch);
  if ((op->Flags & kOpNeedsUndo) && !source)
    throw EOrluError("This filter require the Undo buffer, use: Image.PrepareUndo()");
  if (AskState != 0 && AskParameters(&doc, ctx)) return;
  RunOperation(*this, *op, doc, source, nullptr, ctx);
}

namespace {

bool TitleMatches(const TAstroDocument& d, const std::string& text) {
  // Titles carry the window number of the session that recorded the step; a stored path
  // or name finds the same image in a later session.
  return d.Title() == text || d.FileName() == text || d.FileNamePart() == text;
}

}  // namespace

// Finds the second image among the other open documents by the stored text, else lets the host
// choose. Without a host, or with no other documents, the step cancels.
void TIPFilter::ExecuteDual(TAstroDocument& doc, const TFilterContext& ctx) {
  Cancelled = false;
  if (Disabled) return;
  const TFilterOperation* op = ctx.Reg().Find(Code);
  if (!op) ThrowAbsent(Code);
  std::vector<TAstroDocument*> others;
  if (ctx.Host)
    for (TAstroDocument* d : ctx.Host->OpenDocuments())
      if (d && d != &doc) others.push_back(d);
  TAstroDocument* second = nullptr;
  if (TextParam != kVoidText)
    for (TAstroDocument* d : others)
      if (TitleMatches(*d, TextParam)) {
        second = d;
        break;
      }
  if (!second) {
    if (others.empty()) {
      Cancelled = true;
      return;
    }
    second = ctx.Host->ChooseDocument(OperationLabel(Code), others);
    if (!second) {
      Cancelled = true;
      return;
    }
  }
  // Operations with their own parameters ask whenever parameter 1 is unset, even if AskState is 0.
  const bool ownDialog = CodeInfo(Code).Traits & kCodeDualParams;
  if ((ownDialog && !HasParam(1)) || AskState != 0)
    if (AskParameters(&doc, ctx)) return;
  // The text is replaced by the file name, or the title for an unsaved image, so the recorded step
  // can find the image again on replay.
  TextParam = second->FileName().empty() ? second->Title() : second->FileName();
  RunOperation(*this, *op, doc, UsableSource(doc, false), second, ctx);
}

// ============================================================================ commands

namespace {

// Counts open live previews. While it is positive, the commands below return an empty result and
// change nothing.
int32_t gLiveOpen = 0;  // user-interface thread only

void Report(const TFilterContext& ctx, const std::string& text) {
  if (ctx.Host) ctx.Host->ShowError(Tr("Error"), text);
}

// Scoped so that the busy state is cleared on every return path, including early failures.
class TBusy {
 public:
  explicit TBusy(IFilterHost* h) : H_(h) {
    if (H_) H_->SetBusy(true);
  }
  ~TBusy() {
    if (H_) H_->SetBusy(false);
  }

 private:
  IFilterHost* H_;
};

// What follows a successful step: the view adjustment and the history entry.
void AfterStep(TAstroDocument& doc, const TIPFilter& step, bool masked, bool fromMacro,
               const TFilterContext& ctx) {
  TAImage& img = doc.Image();
  const TFilterOperation* op = ctx.Reg().Find(step.Code);
  // Keeps the transfer type and high level and sets the low level to 0; skipped when a mask
  // limited the step.
  if (op && (op->Flags & kOpViewFromZero) && !masked)
    SetVisualization(img, img.Visu.TransferType, img.Visu.High, 0.0);
  if (!step.Disabled) {
    if (THistoryItem* item = img.History.Add(step.Code, masked, step.Params, step.TextParam)) {
      item->Ask = step.AskState != 0;
      item->FromMacro = fromMacro;
    }
  }
}

// The same test as TFilterRun::Masked, applied to the document before the step runs.
bool MaskActive(const TAstroDocument& doc) {
  const TAImage& img = doc.Image();
  return img.Mask->HasStorage() && img.Mask->Width == img.Width() &&
         img.Mask->Height == img.Height();
}

// Restores the image from the newest snapshot and frees it. A failure here leaves the
// snapshot for the user's Undo.
void RestoreSnapshot(TAstroDocument& doc) {
  doc.RestoreAndFree();
  doc.RefreshViews();
}

// The error is shown through the host, if any, and also returned in the result.
TFilterResult Failure(TAstroDocument& doc, const TFilterContext& ctx, const std::string& text) {
  TFilterResult r;
  r.Document = &doc;
  r.Status = TFilterStatus::Failed;
  r.Message = text;
  Report(ctx, text);
  return r;
}

// Order: snapshot, record mask and size, execute, then restore on failure or cancel, or record
// history on success. A disabled step returns Done without a snapshot.
TFilterResult RunPrepared(TAstroDocument& doc, TIPFilter& step, const TFilterContext& ctx) {
  TFilterResult result;
  result.Document = &doc;
  if (step.Disabled) {
    result.Status = TFilterStatus::Done;
    return result;
  }
  TBusy busy(ctx.Host);
  try {
    doc.TakeSnapshot();
  } catch (const std::exception& e) {
    return Failure(doc, ctx, e.what());
  }
  const bool masked = MaskActive(doc);
  // Captured before the step because AfterResize needs the old size: 2× binning of 4000×3000
  // passes 4000, 3000 after the image becomes 2000×1500.
  const int32_t w = doc.Width(), h = doc.Height();
  try {
    step.Execute(doc, false, ctx);
  } catch (const std::exception& e) {
    // Back to the pixels as they were, then the message.
    const std::string text = e.what();
    // A failed restore is swallowed, so the user sees the operation's own message.
    try {
      RestoreSnapshot(doc);
    } catch (const std::exception&) {
    }
    return Failure(doc, ctx, text);
  }
  if (step.Cancelled) {
    RestoreSnapshot(doc);
    result.Status = TFilterStatus::Cancelled;
    return result;
  }
  AfterStep(doc, step, masked, false, ctx);
  doc.AfterResize(w, h);
  doc.AfterChange();
  result.Status = TFilterStatus::Done;
  return result;
}

}  // namespace

// Asks with a fresh step first. RunCommandStep then zeroes AskState, so Execute does not ask a
// second time.
TFilterResult RunFilterCommand(TAstroDocument* active, int32_t code, const TFilterContext& ctx) {
  TFilterResult result;
  if (!active || gLiveOpen > 0) return result;
  active->ApplyOutsideValue();
  TIPFilter step(code);
  if (step.AskParameters(active, ctx)) {
    result.Status = TFilterStatus::Cancelled;
    result.Document = active;
    return result;
  }
  return RunCommandStep(*active, step, ctx);
}

// Checks the limits before any duplicate exists. With intoNewDocument or the duplicate option, and
// only when there is a host, the step runs on an adopted copy. Without a host it runs in place
// even when intoNewDocument is set.
TFilterResult RunCommandStep(TAstroDocument& doc, TIPFilter& step, const TFilterContext& ctx,
                             bool intoNewDocument) {
  TFilterResult result;
  if (gLiveOpen > 0) return result;
  doc.ApplyOutsideValue();
  step.AskState = 0;
  const TFilterOperation* op = ctx.Reg().Find(step.Code);
  try {
    if (!op) ThrowAbsent(step.Code);
    // Refused before a duplicate exists or anything changes.
    CheckLimits(step, *op, doc.Image(), ctx.Reg());
  } catch (const std::exception& e) {
    return Failure(doc, ctx, e.what());
  }
  // A step that would leave the image unchanged is reported as cancelled, before any snapshot or
  // history entry.
  if (op->DoesNothing && op->DoesNothing(step)) {
    result.Status = TFilterStatus::Cancelled;
    result.Document = &doc;
    return result;
  }
  TAstroDocument* target = &doc;
  if ((intoNewDocument || op->DuplicateFirst(ctx.Opts())) && ctx.Host) {
    std::unique_ptr<TAstroDocument> dup = doc.Duplicate();
    if (!dup) return Failure(doc, ctx, kOutOfMemoryText);
    target = ctx.Host->AdoptDocument(std::move(dup));
    // The host refused the copy: the result is returned empty.
    if (!target) return result;
    target->ApplyOutsideValue();
    TFilterResult r = RunPrepared(*target, step, ctx);
    // A new image that did not get its result would only hold a copy of the source.
    if (r.Status != TFilterStatus::Done) {
      ctx.Host->ReleaseDocument(*target);
      r.Document = &doc;
    }
    return r;
  }
  return RunPrepared(*target, step, ctx);
}

// Unlike RunCommandStep, this skips the up-front limit check and never duplicates. Execute still
// runs CheckLimits.
TFilterResult RunFilterStep(TAstroDocument& doc, TIPFilter& step, const TFilterContext& ctx) {
  if (gLiveOpen > 0) return TFilterResult{};
  doc.ApplyOutsideValue();
  return RunPrepared(doc, step, ctx);
}

// One snapshot covers the whole macro, so a failure or cancel at any step restores the image as it
// was before step 1. The results of earlier steps are discarded too.
TFilterResult RunSteps(TAstroDocument& doc, std::vector<TIPFilter>& steps,
                       const TFilterContext& ctx) {
  TFilterResult result;
  result.Document = &doc;
  if (gLiveOpen > 0) return result;
  TBusy busy(ctx.Host);
  doc.ApplyOutsideValue();
  try {
    doc.TakeSnapshot();
  } catch (const std::exception& e) {
    return Failure(doc, ctx, e.what());
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    TIPFilter& step = steps[i];
    if (step.Disabled) continue;
    // Replay makes ParamOr and TextOr use the stored values when a step still asks.
    step.Replay = true;
    const bool masked = MaskActive(doc);
    const int32_t w = doc.Width(), h = doc.Height();
    const std::string label = Tr("Step") + " " + std::to_string(i + 1) + " (" +
                              OperationLabel(step.Code) + ")";
    try {
      // sourceMustMatch true: the snapshot serves as the source only while it still matches the
      // current image.
      step.Execute(doc, true, ctx);
    } catch (const std::exception& e) {
      const std::string text = label + ": " + e.what();
      try {
        RestoreSnapshot(doc);
      } catch (const std::exception&) {
      }
      return Failure(doc, ctx, text);
    }
    if (step.Cancelled) {
      RestoreSnapshot(doc);
      result.Status = TFilterStatus::Cancelled;
      result.Message = label + ": " + (CodeInfo(step.Code).IsDual()
                                           ? Tr("no second image (not open, or not chosen)")
                                           : Tr("cancelled"));
      return result;
    }
    AfterStep(doc, step, masked, true, ctx);
    doc.AfterResize(w, h);
    // Statistics are refreshed after each step; AfterChange runs once after the last.
    doc.RefreshStats();
  }
  doc.AfterChange();
  result.Status = TFilterStatus::Done;
  return result;
}

// ============================================================================ live windows

TLiveFilter::TLiveFilter(TAstroDocument& doc, const TFilterContext& ctx) : Ctx_(ctx) {
  // Refused while another live preview is open. Doc_ then stays null, and BeginLive returns null.
  if (gLiveOpen > 0) return;
  TAstroDocument* target = &doc;
  if (ctx.Opts().Image.DuplicateOneOps && ctx.Host) {
    std::unique_ptr<TAstroDocument> dup = doc.Duplicate();
    if (!dup) throw EOrluError(kOutOfMemoryText);
    target = ctx.Host->AdoptDocument(std::move(dup));
    if (!target) return;
  }
  target->ApplyOutsideValue();
  // The snapshot is the unprocessed base that every preview restores.
  target->TakeSnapshot();
  Doc_ = target;
  // The counter grows only when a document was taken, matching the decrement in Commit,
  // CommitKind, CancelLive and DocumentGone.
  ++gLiveOpen;
}

// An uncommitted session is cancelled; its exceptions are swallowed because a destructor must not
// throw.
TLiveFilter::~TLiveFilter() {
  if (Doc_) {
    try {
      CancelLive();
    } catch (const std::exception&) {
    }
  }
}

bool TLiveFilter::AnyOpen() { return gLiveOpen > 0; }

bool TLiveFilter::Preview(TIPFilter& step) {
  if (!Doc_) return false;
  TAstroDocument& doc = *Doc_;
  // Every preview starts from the unprocessed image, whatever the last one wrote.
  if (Previewed_) {
    // Restoring frees the snapshot, so it is taken again at once to keep a base for the next
    // preview.
    doc.RestoreAndFree();
    doc.TakeSnapshot();
    Previewed_ = false;
  }
  try {
    step.Execute(doc, false, Ctx_);
  } catch (...) {
    doc.RestoreAndFree();
    doc.TakeSnapshot();
    doc.RefreshViews();
    throw;
  }
  if (step.Cancelled) {
    doc.RestoreAndFree();
    doc.TakeSnapshot();
    doc.RefreshViews();
    return false;
  }
  Previewed_ = true;
  // Kept so that Commit can tell whether the preview on screen already matches the step.
  Last_.CopyFrom(step);
  doc.RefreshViews();
  return true;
}

bool TLiveFilter::Commit(TIPFilter& step) {
  if (!Doc_) return false;
  // Parameters are compared by bytes: -0.0 and 0.0 differ, while identical NaN bits compare equal.
  const bool same = Previewed_ && Last_.Code == step.Code && Last_.TextParam == step.TextParam &&
                    std::memcmp(Last_.Params.data(), step.Params.data(),
                                sizeof(double) * Last_.Params.size()) == 0;
  if (!same && !Preview(step)) return false;
  TAstroDocument& doc = *Doc_;
  // The session ends here; the snapshot is left in place.
  AfterStep(doc, step, MaskActive(doc), false, Ctx_);
  doc.AfterChange();
  Doc_ = nullptr;
  --gLiveOpen;
  return true;
}

// Lets arbitrary code preview against the snapshot image. Last_ is set to kOtherCode so that a
// later Commit with a real step always previews again; CommitKind records it instead.
bool TLiveFilter::PreviewWith(
    const std::function<bool(TAstroDocument& doc, const TAImage& source)>& apply) {
  if (!Doc_) return false;
  TAstroDocument& doc = *Doc_;
  auto restart = [&doc] {
    doc.RestoreAndFree();
    doc.TakeSnapshot();
  };
  if (Previewed_) {
    restart();
    Previewed_ = false;
  }
  bool ok = false;
  try {
    ok = apply(doc, doc.UndoImage());
  } catch (...) {
    restart();
    doc.RefreshViews();
    throw;
  }
  if (!ok) {
    restart();
    doc.RefreshViews();
    return false;
  }
  Previewed_ = true;
  Last_.Code = kOtherCode;
  doc.RefreshViews();
  return true;
}

bool TLiveFilter::CommitKind(int32_t kind, std::string_view text) {
  // Refused until a preview succeeded, so history is never written for an untouched image.
  if (!Doc_ || !Previewed_) return false;
  TAstroDocument& doc = *Doc_;
  doc.Image().History.AddKind(kind, MaskActive(doc), text);
  doc.AfterChange();
  Doc_ = nullptr;
  --gLiveOpen;
  return true;
}

void TLiveFilter::CancelLive() {
  if (!Doc_) return;
  TAstroDocument& doc = *Doc_;
  // The session ends before the restore, so a throwing restore still leaves the counter balanced.
  Doc_ = nullptr;
  --gLiveOpen;
  if (Previewed_) {
    doc.RestoreAndFree();
    doc.RefreshViews();
  } else {
    // Without a preview the image is unchanged; only the snapshot is dropped.
    doc.DropSnapshot();
  }
  Previewed_ = false;
}

// For a document closed elsewhere: the session forgets it without touching the image.
void TLiveFilter::DocumentGone() {
  if (!Doc_) return;
  Doc_ = nullptr;
  --gLiveOpen;
}

// Null when the constructor took no document: another preview is open, or the host refused the
// copy.
std::unique_ptr<TLiveFilter> BeginLive(TAstroDocument& doc, const TFilterContext& ctx) {
  auto live = std::make_unique<TLiveFilter>(doc, ctx);
  if (!live->Document()) return nullptr;
  return live;
}

}  // namespace orlu
