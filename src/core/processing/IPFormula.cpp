/*
 * Runs the pixel formula and the mask formula row by row in parallel, and keeps the stored formula
 * lists and the mask formula dialog's state. FormulaFilter and MaskFormulaFilter both hand
 * RunFormulaRows two callbacks: a setup that loads a worker's compiled formula with the per-image
 * constants, and a row callback that feeds row pointers to RunRow. RunFormulaRows turns the
 * workers' shared state into an error word. TFormulaList keeps pointers to an options object's ID
 * and eight slots, so that object must outlive it. TMaskFormulaSession relies on Open saving the
 * mask before Preview, Ok or Cancel use the saved copy.
 */
#include "processing/IPFormula.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "base/EOrluError.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "formula/mth_comp.h"
#include "formula/uFormulaText.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

// The run state shared by the workers; once it leaves kOk, each worker returns before taking
// another row.
enum : int32_t { kOk = 0, kMath = 1, kStop = 2 };

// Runs rows 0 .. rows − 1 on the parallel workers, each with its own compiled formula
// (prepared by setup); row returns false when the user stopped. The formula is compiled
// once on the calling thread first, which alone reports "Syntax".
std::string RunFormulaRows(std::string_view formula, std::string* message, int32_t rows,
                           const std::function<void(TMathCompiler&)>& setup,
                           const std::function<bool(TMathCompiler&, int32_t)>& row) {
  {
    // Compiling once before any worker starts puts the syntax message on the calling thread; a
    // compile failure inside a worker is reported only as Math.
    TMathCompiler probe;
    if (!probe.Compile(formula)) {
      if (message) *message = probe.ErrorText;
      return kFormulaSyntax;
    }
  }
  // With no rows only the syntax check runs, and the result is success.
  if (rows <= 0) return {};
  std::atomic<int32_t> state{kOk};
  // No more workers than rows: 3 rows with 8 workers gives 3 workers.
  const int32_t workers = std::min(WorkerCount(0), rows);
  TSyncCounter counter(workers);
  ParallelCall(counter, [&] {
    try {
      TMathCompiler c;
      if (!c.Compile(formula)) {
        state.store(kMath);
        return;
      }
      setup(c);
      for (;;) {
        if (state.load(std::memory_order_relaxed) != kOk) return;
        // The counter gives each row index to one worker; an index outside 0..rows − 1 ends that
        // worker.
        const int32_t i = counter.NextIndex();
        if (i < 0 || i >= rows) return;
        if (!row(c, i)) {
          int32_t ok = kOk;
          // The exchange succeeds only from kOk, so a Math state set earlier is kept.
          state.compare_exchange_strong(ok, kStop);
          return;
        }
      }
    } catch (const std::exception&) {
      // The exception is caught inside the worker so it does not leave ParallelCall; it becomes
      // Math unless a state was already set.
      int32_t ok = kOk;
      state.compare_exchange_strong(ok, kMath);
    }
  });
  switch (state.load()) {
    case kMath: return kFormulaMath;
    case kStop: return kFormulaStop;
    default: return {};
  }
}

// The variables that are the same for every pixel: the source image's range, background
// and view, the "2" group of a second image that no step supplies.
void SetConstants(TMathCompiler& c, const TAImage& source, int32_t w, int32_t h) {
  c.DimX = w;
  c.DimY = h;
  c.VMin = source.DataMin;
  c.VMax = source.DataMax;
  c.VBkg = source.BackgroundLevel;
  c.VisMin = source.Visu.Low;
  c.VisMax = source.Visu.High;
  c.VisMin2 = c.VisMin;
  c.VisMax2 = c.VisMax;
}

// rnd of each plane draws other numbers: noise added to a colour image stays coloured.
uint64_t PlaneSeed(int32_t plane) {
  // Plane 0 keeps the default seed; each further plane adds one more multiple of the fixed
  // constant, wrapping modulo 2^64.
  return TMathCompiler::kDefaultSeed + 0x9E3779B97F4A7C15ull * uint64_t(plane);
}

}  // namespace

std::string FormulaFilter(TFilterRun& run, std::string_view text, std::string* message) {
  const TColourFormulas f = SplitColourFormula(text);
  const int32_t planes = run.PlaneCount();
  // Every plane reads the values from before the step, also without an undo copy: the
  // sources are taken before the first plane is written.
  const TBWImage* sources[3] = {nullptr, nullptr, nullptr};
  // All source pointers are taken before the loop, so a later plane still reads values from before
  // this step.
  for (int32_t p = 0; p < planes; ++p) sources[p] = &run.SourcePlane(p);
  // The range, background and view come from the run's source image when it has one, otherwise
  // from the image itself.
  const TAImage& stats = run.Source() ? *run.Source() : run.Image();
  const TBWImage* srcMain = sources[kPlaneMain];
  // For a grey image the red and blue inputs read the main plane, so r, g and b equal v.
  const TBWImage* srcRed = planes == 3 ? sources[kPlaneRed] : srcMain;
  const TBWImage* srcBlue = planes == 3 ? sources[kPlaneBlue] : srcMain;
  const TPixelRect rect = run.ProcessRect();
  for (int32_t p = 0; p < planes; ++p) {
    const std::string& formula =
        p == kPlaneMain ? f.Green : p == kPlaneRed ? f.Red : f.Blue;
    TBWImage& target = run.TargetPlane(p);
    const TBWImage& source = *sources[p];
    // An identity formula is never compiled: it copies the whole plane, not only rect, and skips
    // the masked merge.
    if (IsIdentityFormula(formula)) {
      if (&source != &target) std::memcpy(target.Data, source.Data, size_t(target.Count) * sizeof(float));
      continue;
    }
    // With an empty rectangle each non-identity formula is still compiled, so a syntax error is
    // reported.
    if (rect.IsEmpty()) {
      // Nothing selected: the formula must still be one.
      TMathCompiler probe;
      if (!probe.Compile(formula)) {
        if (message) *message = probe.ErrorText;
        return kFormulaSyntax;
      }
      continue;
    }
    const int32_t w = target.Width, h = target.Height;
    // Both rect bounds are inclusive and rows count up from Bottom: Bottom 10 and Top 19 give 10
    // rows, with row i at y = 10 + i.
    const int32_t n = rect.Right - rect.Left + 1;
    const std::string word = RunFormulaRows(
        formula, message, rect.Top - rect.Bottom + 1,
        [&](TMathCompiler& c) {
          SetConstants(c, stats, w, h);
          c.SamplePlane = &source;
          c.RandomSeed = PlaneSeed(p);
        },
        [&](TMathCompiler& c, int32_t i) {
          const int32_t y = rect.Bottom + i;
          TMathCompiler::TRowInput in;
          in.V = source.RowPointer(rect.Left, y);
          in.VR = srcRed->RowPointer(rect.Left, y);
          in.VG = srcMain->RowPointer(rect.Left, y);
          in.VB = srcBlue->RowPointer(rect.Left, y);
          c.RunRow(y, rect.Left, n, in, target.RowPointer(rect.Left, y));
          // A false from ReportRow ends the run as Stop.
          return run.ReportRow(p, y);
        });
    // An error word ends the loop; planes finished earlier stay written and merged.
    if (!word.empty()) return word;
    run.MergeMasked(p);
  }
  return {};
}

std::string MaskFormulaFilter(TAMask& target, const TAMask& saved, const TAImage& image,
                              std::string_view text, std::string* message) {
  const int32_t w = image.Width(), h = image.Height();
  if (target.Width != w || target.Height != h) target.SetSize(w, h);
  if (!target.EnsureStorage()) throw EOrluError(kOutOfMemoryText);
  // A saved mask without storage or of another size is ignored: m reads 0 and SampleMask is null.
  const bool oldMask = saved.HasStorage() && saved.Width == w && saved.Height == h;
  const TBWImage* main = image.MainPlane.get();
  const TBWImage* red = image.IsColour() ? image.RedPlane.get() : main;
  const TBWImage* blue = image.IsColour() ? image.BluePlane.get() : main;
  uint16_t* out = target.Weights();
  const std::string word = RunFormulaRows(
      text, message, h,
      [&](TMathCompiler& c) {
        SetConstants(c, image, w, h);
        c.SamplePlane = main;
        c.SampleMask = oldMask ? &saved : nullptr;
      },
      [&](TMathCompiler& c, int32_t y) {
        // Per worker: the row's old mask on the 0..1 scale and the results.
        thread_local std::vector<double> m, r;
        // The buffers are thread_local, so a worker reuses them for every row it takes; the resize
        // keeps them at the image width.
        m.resize(size_t(w));
        r.resize(size_t(w));
        if (oldMask) {
          const uint16_t* s = saved.Weights() + int64_t(y) * w;
          for (int32_t x = 0; x < w; ++x) m[size_t(x)] = double(s[x]) / 65535.0;
        } else {
          std::fill(m.begin(), m.end(), 0.0);
        }
        TMathCompiler::TRowInput in;
        in.V = main->RowPointer(0, y);
        in.VR = red->RowPointer(0, y);
        in.VG = main->RowPointer(0, y);
        in.VB = blue->RowPointer(0, y);
        in.M = m.data();
        c.RunRow(y, 0, w, in, r.data());
        uint16_t* d = out + int64_t(y) * w;
        for (int32_t x = 0; x < w; ++x) {
          // A result of 0.5 gives 32767.5, which nearbyint under the default rounding mode turns
          // into 32768.
          const double v = r[size_t(x)] * 65535.0;
          // NaN and negatives give 0; the comparison is made before any conversion.
          d[x] = !(v > 0) ? 0 : v >= 65535.0 ? 65535 : uint16_t(std::nearbyint(v));
        }
        return true;
      });
  // The weights have changed, so earlier bounds no longer hold.
  target.InvalidateBounds();
  return word;
}

namespace {

template <class T>
std::string& SlotOf(T& o, int32_t k) {
  std::string* slots[8] = {&o.F0, &o.F1, &o.F2, &o.F3, &o.F4, &o.F5, &o.F6, &o.F7};
  // An out-of-range k is clamped: −1 reads F0 and 9 reads F7.
  return *slots[std::clamp(k, 0, 7)];
}

}  // namespace

std::string& FormulaSlot(TFormulaOptions& options, int32_t k) { return SlotOf(options, k); }
std::string& FormulaSlot(TMaskFormulaOptions& options, int32_t k) { return SlotOf(options, k); }

namespace {

template <class T>
void TakeSlots(T& o, int32_t*& id, std::string* (&slots)[8]) {
  id = &o.ID;
  for (int32_t k = 0; k < 8; ++k) slots[k] = &SlotOf(o, k);
}

}  // namespace

TFormulaList::TFormulaList(TFormulaOptions& options) { TakeSlots(options, Id_, Slots_); }
TFormulaList::TFormulaList(TMaskFormulaOptions& options) { TakeSlots(options, Id_, Slots_); }

// The ID is clamped only when read; an out-of-range value stays in the options until Step writes.
int32_t TFormulaList::Slot() const { return std::clamp(*Id_, 0, 7); }

std::string TFormulaList::Text() const { return DecodeStoredFormula(*Slots_[Slot()]); }

std::string TFormulaList::Step(int32_t delta) {
  *Id_ = std::clamp(Slot() + delta, 0, 7);
  return Text();
}

void TFormulaList::Store(std::string_view text) { *Slots_[Slot()] = EncodeStoredFormula(text); }

TMaskFormulaSession::TMaskFormulaSession(TMaskFormulaOptions& options)
    : TMaskFormulaSession(TFormulaList(options)) {}

// The text box starts from the list's current slot.
TMaskFormulaSession::TMaskFormulaSession(TFormulaList list) : List_(list) {
  Text = List_.Text();
}

int32_t TMaskFormulaSession::Slot() const { return List_.Slot(); }

std::string TMaskFormulaSession::Caption() const {
  return Tr("Mask") + " - " + Tr("Formula") + " [" + std::to_string(Slot() + 1) + "]";
}

void TMaskFormulaSession::StepSlot(int32_t delta) { Text = List_.Step(delta); }

bool TMaskFormulaSession::Open(TAImage& image, int32_t displayMode) {
  ModeAtOpen_ = displayMode;
  // Both flags are cleared, so a preview from an earlier opening does not let Ok skip its own
  // preview.
  Previewed_ = PreviewOk_ = false;
  return image.Mask->Save();
}

std::string TMaskFormulaSession::Preview(TAImage& image, std::string* message) {
  TAMask& mask = *image.Mask;
  Previewed_ = true;
  std::string word;
  try {
    word = MaskFormulaFilter(mask, TAMask::Saved(), image, Text, message);
  } catch (...) {
    mask.Restore();
    mask.MarkChanged();
    PreviewOk_ = false;
    throw;
  }
  // On an error word the saved mask is put back; on success the new mask's bounds are computed.
  if (!word.empty()) mask.Restore();
  else mask.ComputeBounds();
  mask.MarkChanged();
  PreviewOk_ = word.empty();
  PreviewText_ = Text;
  return word;
}

bool TMaskFormulaSession::Ok(TAImage& image, std::string* word, std::string* message) {
  // A text edited after its preview is previewed again: the stored text must be the one
  // whose result the mask shows.
  if (!PreviewOk_ || PreviewText_ != Text) {
    // Ok passes on Preview's error word and stores nothing when it fails.
    const std::string w = Preview(image, message);
    if (word) *word = w;
    if (!w.empty()) return false;
  }
  List_.Store(Text);
  return true;
}

void TMaskFormulaSession::Cancel(TAImage& image) {
  if (Previewed_) {
    image.Mask->Restore();
    image.Mask->MarkChanged();
  }
  // The saved copy is discarded even when no preview ran.
  TAMask::DiscardSaved();
  Previewed_ = PreviewOk_ = false;
}

void RegisterFormulaOperations(TFilterRegistry& registry) {
  TFilterOperation op;
  op.Code = ocFormula;
  op.HasText = true;
  op.Caption = "Formula";
  // The menu opens the formula window with its stored list and live preview.
  op.Dedicated = true;
  op.Run = [](TFilterRun& run) {
    std::string message;
    const std::string word = FormulaFilter(run, run.Step.TextParam, &message);
    if (word.empty()) return TOpResult::Done;
    // A stop fails the step without a message; Syntax and Math throw with their text.
    if (word == kFormulaStop) return TOpResult::Failed;
    // The step fails and the framework restores the image; the text says why.
    if (word == kFormulaSyntax)
      throw EOrluError(Tr("Syntax error") + (message.empty() ? "" : ": " + message));
    throw EOrluError(Tr("Math error"));
  };
  op.MenuGroup = TMenuGroup::Arithmetic;
  registry.Register(std::move(op));
}

}  // namespace orlu
