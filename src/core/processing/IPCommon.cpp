/*
 * Shared helpers for operations: mapping success to a result, copying row spans, reading a
 * background without changing the plane's Symmetric flag, engine progress as plane rows, and
 * scratch planes that throw when not allocated.
 */
#include "processing/IPCommon.h"

#include <algorithm>
#include <cstring>

#include "base/EOrluError.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"

namespace orlu {

TOpResult StepResult(bool ok) { return ok ? TOpResult::Done : TOpResult::Failed; }

const TRowWorker kCopyRow = [](const TRowJob& job) {
  std::memcpy(job.Target.RowPointer(job.Left, job.Row), job.Source.RowPointer(job.Left, job.Row),
              size_t(job.Right - job.Left + 1) * sizeof(float));
};

TOpResult KeepSource(TFilterRun& run) { return StepResult(run.ProcessPlanes(kCopyRow)); }

double BackgroundOf(const TBWImage& p) {
  // EstimateBackground can change Symmetric, so the flag is saved and put back; the const_cast
  // lets a const plane be measured.
  TBWImage& q = const_cast<TBWImage&>(p);
  const uint8_t keep = q.Symmetric;
  const double b = q.EstimateBackground();
  q.Symmetric = keep;
  return b;
}

TEngineProceed Proceed(TFilterRun& run, int32_t plane) {
  const int32_t h = run.Image().Height();
  return [&run, plane, h](int32_t item, int32_t items) {
    // Item i of n maps to row i·h/n, e.g. 5 of 10 with h = 400 reports row 200; the 64-bit product
    // avoids overflow and max(items, 1) avoids division by zero.
    return run.ReportRow(plane, int32_t(int64_t(item) * h / std::max(items, 1)));
  };
}

std::unique_ptr<TBWImage> NewPlane(int32_t w, int32_t h) {
  auto p = std::make_unique<TBWImage>(w, h);
  // A plane of another size counts as a failed allocation too.
  if (!p->IsAllocated() || p->Width != w || p->Height != h) throw EOrluError(kOutOfMemoryText);
  return p;
}

TParamField Field(const char* prompt, const char* unit, double def, double step, double min,
                  double max, bool decimals) {
  return TParamField{prompt, unit, def, step, min, max, decimals};
}

}  // namespace orlu
