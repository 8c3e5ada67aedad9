// Small pieces the operation families share: results, copies, progress, scratch planes.
#pragma once

#include <cstdint>
#include <memory>

#include "processing/IPGauss.h"
#include "processing/uFilMan.h"

namespace orlu {

class TBWImage;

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

}  // namespace orlu
