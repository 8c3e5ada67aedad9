// The image-level visualization operations: the view range set automatically, by percent,
// sigma or stepping, stored in FITS headers and ".trf" files, and baked into the pixels
// ("Histogram stretch").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "visu/ImaVisu.h"

namespace orlu {

class TAImage;

// ---- View range ------------------------------------------------------------------------

// A range and transfer code proposed by the automatic and statistical rules.
struct TViewRange {
  double Low = 0;
  double High = 1;
  int32_t Type = 0;
};

// Stores the range (low above high becomes high; integer images get integral bounds where
// |v| < 1e9; both held within +-1e38) and the type, then rebuilds the tables. Non-finite
// bounds change nothing.
void SetVisualization(TAImage& image, int32_t type, double high, double low);
// The automatic range and transfer code of the image (seeded sampling: the same image
// always gives the same result).
TViewRange AutoVisualization(const TAImage& image);
// "Auto ->Auto": range and type from AutoVisualization.
void ApplyAutoVisualization(TAImage& image);
// Transfer "Auto": only the proposed type, the range kept.
void ApplyAutoTransfer(TAImage& image);
// "Min ->Max": the image's DataMin..DataMax, type kept.
void ApplyMinMaxRange(TAImage& image);
// "CCD Range": linear 0..65535 when the data leave 0..255, else 0..255.
void ApplyCcdRange(TAImage& image);
// The status label's double click: "Min ->Max" with the type kept when the data leave
// 0..255, else linear 0..255.
void ApplyDataRange(TAImage& image);
// A transfer function with the current range (SetVisualization (code, High, Low)).
void ApplyTransferFunction(TAImage& image, int32_t code);

// The commands of the view-range menu.
enum class TViewRangeCommand : int32_t { AutoAuto, MinMax, CcdRange, UserDefined };
// Runs a command: AutoAuto, MinMax and CcdRange as above. UserDefined is the range dialog's
// and changes nothing here.
void ApplyViewRangeCommand(TAImage& image, TViewRangeCommand command);
// The command whose range the image shows: the first of AutoAuto, MinMax and CcdRange whose
// bounds, stored as SetVisualization stores them, equal Low and High (the transfer type,
// which the transfer menu changes on its own, is not compared); UserDefined for any other
// range.
TViewRangeCommand CurrentViewRange(const TAImage& image);

// The range of the sorted samples at fractions p1/100 and p2/100 (p1 <= 0: data minimum,
// p2 >= 100: data maximum), then SetVisualization with type.
void PercentRange(TAImage& image, int32_t type, double p1, double p2);
// median + k·(S(0.841) - median) for k1 and k2, then SetVisualization with type.
void SigmaRange(TAImage& image, int32_t type, double k1, double k2);

// The modes of the range dialog.
enum class TRangeMode { Adu, Percentage, Sigma };
// Applies the dialog: Adu sets a..b, the others call PercentRange / SigmaRange.
void ApplyRange(TAImage& image, TRangeMode mode, double a, double b, int32_t type);
// "Equalize visualization" for one other image: copies the active image's visualization
// and palette; in Percentage and Sigma mode it then takes its own range from a and b.
void EqualizeVisualization(const TAImage& active, TAImage& other, TRangeMode mode, double a,
                           double b);

// Page Down / Page Up: moves the high end (the low end with shift) by a fraction of the
// span (finer with ctrl), at least a minimum step on narrow spans. Type kept.
void StepContrast(TAImage& image, bool pageDown, bool shift, bool ctrl);

// ---- FITS keywords and transfer-function files ---------------------------------------

// Applies ORLUUMIN, ORLUUMAX, ORLUUTYP (and ORLUUCRV for type 1002). False, image
// unchanged, when a key is missing, a value is not finite, MIN > MAX or the type is not a
// transfer code.
bool ReadVisuKeys(TAImage& image);
// With addVisuKeys the four keywords (ORLUUCRV only for type 1002), else all removed.
void WriteVisuKeys(TAImage& image, bool addVisuKeys);
// After loading: the header's keywords when the file carried a FITS header (other formats'
// headers are synthesized and never hold a stored view), else linear 0..255 for 8-bit
// views, else "Auto ->Auto".
void VisualizationAfterLoad(TAImage& image, bool fitsHeader, bool eightBitView);

// The ".trf" text: title line, "%.7g %.7g %d" of low, high, type, and for type 1002 the
// curve text; each line ended by a line feed.
std::string TransferFunctionText(const TImageVisu& visu);
// Writes TransferFunctionText (through a temporary file); false on a write error.
bool SaveTransferFunction(const TImageVisu& visu, const std::filesystem::path& path);
// Reads a ".trf" file and applies it. On failure the image is unchanged, the result false
// and error "Incompatible file format", a line break and the file name.
bool LoadTransferFunction(TAImage& image, const std::filesystem::path& path,
                          std::string& error);

// ---- Histogram stretch -----------------------------------------------------------------

// What the history entry of a stretch keeps.
struct TStretchRecord {
  double Normalization = 0;
  double OldLow = 0;
  double OldHigh = 0;
  int32_t OldType = 0;
  std::string CurveText;
};

// Replaces every plane's data through the current visualization scaled to 0..max(n, 1)
// (n at most 1e21), rows in parallel, then sets linear [0, max(n, 1)]. False, image
// unchanged, for a transfer code the stretch does not know (21..999, above 1004).
bool HistogramStretch(TAImage& image, double n, TStretchRecord* record = nullptr);

}  // namespace orlu
