// Small pieces the operation families share: results, copies, progress, scratch planes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/EOrluError.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPGauss.h"
#include "processing/uFilMan.h"

namespace orlu {

TOpResult StepResult(bool ok);

// Copies the row's span from source to target.
extern const TRowWorker kCopyRow;

// The image becomes the source (an operation that leaves this image as it is).
TOpResult KeepSource(TFilterRun& run);

// The plane's background; the source (the undo copy) stays as it was, the flag that
// EstimateBackground notes (whether the data straddle zero) included.
double BackgroundOf(const TBWImage& p);

// An engine's progress as rows of the plane, so that the wait window moves and can stop it.
TEngineProceed Proceed(TFilterRun& run, int32_t plane);

// A scratch plane of w × h; throws EOrluError "Out of memory" when it cannot be had.
std::unique_ptr<TBWImage> NewPlane(int32_t w, int32_t h);

TParamField Field(const char* prompt, const char* unit, double def, double step, double min,
                  double max, bool decimals = true);

// fn(y, left, right) for every row of rect clipped to src, on all workers unless parallel is
// false; report(y) after each row, false from it stops the rest. Throws EOrluError
// "<what>: ..." when dst is src or of another size. False once stopped.
template <class RowFn>
bool RunClippedRows(TBWImage& dst, const TBWImage& src, const TPixelRect& rect,
                    const std::function<bool(int32_t row)>& report, bool parallel,
                    const char* what, const RowFn& fn) {
  if (&dst == &src) throw EOrluError(std::string(what) + ": source and target are one plane");
  if (!dst.SameSize(src)) throw EOrluError(std::string(what) + ": target size");
  const TPixelRect r{std::max(rect.Left, 0), std::max(rect.Bottom, 0),
                     std::min(rect.Right, src.Width - 1), std::min(rect.Top, src.Height - 1)};
  if (r.IsEmpty()) return true;
  std::atomic<bool> stopped{false};
  ParallelRows(r.Top - r.Bottom + 1, parallel ? 0 : 1, [&](int32_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    const int32_t y = r.Bottom + i;
    fn(y, r.Left, r.Right);
    if (report && !report(y)) stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

}  // namespace orlu
