/*
 * Keeps an image's processing history as a list of entries and moves it between three text forms:
 * record lines, display lines and the history cards of a FITS header. Each entry is an operation
 * code from the kCodes table or a kind from kKindNames, with up to Params.size() numbers, an
 * optional text and a mask flag. RecordLine writes one entry as a line ending in "A" and a
 * three-digit tag, and ParseRecord reads such a line back. THistoryList owns the entries, caps
 * them at kMaxEntries, and routes record lines to a UTF-8 file or through
 * TFitsStrings::WriteHistory and ReadHistory. DisplayLine and DetailText build the translated text
 * shown to the user.
 */
#include "history/ImaFilter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/WholeFiles.h"
#include "base/TextCoding.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "header/ImaHeader.h"

namespace orlu {

namespace {

// The binning entry shows its factor both ways and whether blocks were averaged.
std::string BinningDetail(const THistoryItem& item);

// One row per code: what the numbering says about it, so that a history entry of an
// operation this build does not have still reads and shows as it was written.
constexpr std::array<TCodeInfo, 108> kCodes{{
    {"Add constant", 0, 5},  // ocAddConstant
    {"Add pedestal", 0, 5},  // ocAddPedestal
    {"Multiply constant", 0, 5},  // ocMultiplyConstant
    {"Divide constant", 0, 5},  // ocDivideConstant
    {"Linear scaling", 0, 5},  // ocLinearScaling
    {"Logarithmic scaling", 0, 5},  // ocLogarithmicScaling
    {"FITS keyword", 0, 5},  // ocFitsKeyword
    {"Median adaptive", 0, 5},  // ocMedianAdaptive
    {"Repair row", 0, 5},  // ocRepairRow
    {"Repair column", 0, 5},  // ocRepairColumn
    {"Hot pixels, singles", 0, 5},  // ocHotPixelsSingles
    {"Hot pixels, groups", 0, 5},  // ocHotPixelsGroups
    {"Hot pixels, Bayer", 0, 5},  // ocHotPixelsBayer
    {"Deinterlace", 0, 5},  // ocDeinterlace
    {"Deblooming", 0, 5},  // ocDeblooming
    {"Red channel", 0, 5},  // ocRedChannel
    {"Green channel", 0, 5},  // ocGreenChannel
    {"Blue channel", 0, 5},  // ocBlueChannel
    {"Gauss", 0, 5},  // ocGauss
    {"Median square", 0, 5},  // ocMedianSquare
    {"Median circle", 0, 5},  // ocMedianCircle
    {"Dilation", 0, 5},  // ocDilation
    {"Erosion", 0, 5},  // ocErosion
    {"Reduce color fringes", 0, 5},  // ocReduceColorFringes
    {"High pass", 0, 5},  // ocHighPass
    {"Low pass", 0, 5},  // ocLowPass
    {"Visualization", 0, 5},  // ocVisualization
    {"Visualization percentage", 0, 5},  // ocVisualizationPercentage
    {"Average square", 0, 5},  // ocAverageSquare
    {"Average circle", 0, 5},  // ocAverageCircle
    {"Ring median", 0, 5},  // ocRingMedian
    {"Flip horizontal", 0, 5},  // ocFlipHorizontal
    {"Flip vertical", 0, 5},  // ocFlipVertical
    {"Swap rows", 0, 5},  // ocSwapRows
    {"Sobel", 0, 5},  // ocSobel
    {"Prewitt", 0, 5},  // ocPrewitt
    {"Freeman", 0, 5},  // ocFreeman
    {"Kirsch", 0, 5},  // ocKirsch
    {"Remove gradient adaptive div.", 0, 5},  // ocRemoveGradientAdaptiveDiv
    {"Remove gradient adaptive sub.", 0, 5},  // ocRemoveGradientAdaptiveSub
    {"Remove gradient vignetting", 0, 5},  // ocRemoveGradientVignetting
    {"Remove gradient linear", 0, 5},  // ocRemoveGradientLinear
    {"Remove gradient lin. + vig.", 0, 5},  // ocRemoveGradientLinearVignetting
    {"Binning X average", 0, 5},  // ocBinningXAverage
    {"Binning Y average", 0, 5},  // ocBinningYAverage
    {"Binning X median", 0, 5},  // ocBinningXMedian
    {"Binning Y median", 0, 5},  // ocBinningYMedian
    {"Shift", 0, 5},  // ocShift
    {"Gradient", 0, 5},  // ocGradient
    {"Clamp minimum", 0, 5},  // ocClampMinimum
    {"Clamp maximum", 0, 5},  // ocClampMaximum
    {"White balance", 0, 5},  // ocWhiteBalance
    {"DDP", 0, 6},  // ocDdp
    {"Denoise", 0, 5},  // ocDenoise
    {"Unsharp mask", 0, 5},  // ocUnsharpMask
    {"Visualization sigma", 0, 5},  // ocVisualizationSigma
    {"Rotate around point", 0, 1},  // ocRotateAroundPoint
    {"Isophotes", 0, 5},  // ocIsophotes
    {"Formula", 0, 5},  // ocFormula
    {"Fill", 0, 3},  // ocFill
    {"<Other>", 0, 5},  // ocOther
    {"Add image", kCodeDual, 5},  // ocAddImage
    {"Subtract", kCodeDual, 5},  // ocSubtractImage
    {"Multiply", kCodeDual, 5},  // ocMultiplyImage
    {"Divide", kCodeDual, 5},  // ocDivideImage
    {"Minimum", kCodeDual, 5},  // ocMinimumImage
    {"Maximum", kCodeDual, 5},  // ocMaximumImage
    {"Distance", kCodeDual, 5},  // ocDistanceImage
    {"Average", kCodeDual | kCodeDualParams, 5},  // ocAverageImage
    {"Align", kCodeDual | kCodeDualParams, 2},  // ocAlign
    {"Normalization add", kCodeDual, 5},  // ocNormalizationAdd
    {"Defect map", kCodeDual, 5},  // ocDefectMap
    {"Scaled dark frame", kCodeDual, 5},  // ocScaledDarkFrame
    {"Resize", 0, 5},  // ocResize
    {"Binning", 0, 5, BinningDetail},  // ocBinning
    {"Crop", 0, 3},  // ocCrop
    {"Remove stars", 0, 2},  // ocRemoveStars
    {"Attenuate one color", 0, 5},  // ocAttenuateOneColor
    {"Multiscale Highpass", 0, 5},  // ocMultiscaleHighpass
    {"Multiscale Lowpass", 0, 5},  // ocMultiscaleLowpass
    {"Multiscale Denoise", 0, 5},  // ocMultiscaleDenoise
    {"Rotate", 0, 5},  // ocRotate
    {"Format Float", 0, 5},  // ocFormatFloat
    {"Format Integer", 0, 5},  // ocFormatInteger
    {"Format Color", 0, 5},  // ocFormatColor
    {"Format Grayscale", 0, 5},  // ocFormatGrayscale
    {"Demosaic RGB", 0, 5},  // ocDemosaicRGB
    {"Normalization multiply", kCodeDual, 5},  // ocNormalizationMultiply
    {"Normalization scale", kCodeDual, 5},  // ocNormalizationScale
    {"Merge", kCodeDual | kCodeDualParams, 9},  // ocMerge
    {"Destripe X", 0, 5},  // ocDestripeX
    {"Destripe Y", 0, 5},  // ocDestripeY
    {"Saturation", 0, 1},  // ocSaturation
    {"Hue and Saturation", 0, 3},  // ocHueAndSaturation
    {"Polar to rectangular", 0, 5},  // ocPolarToRectangular
    {"Rectangular to polar", 0, 5},  // ocRectangularToPolar
    {"Border", 0, 5},  // ocBorder
    {"Larson-Sekanina", 0, 3},  // ocLarsonSekanina
    {"Comet", 0, 5},  // ocComet
    {"Color balance", 0, 4},  // ocColorBalance
    {"Compress stars", 0, 2},  // ocCompressStars
    {"Align RGB", 0, 5},  // ocAlignRGB
    {"Histogram stretch", 0, 5},  // ocHistogramStretch
    {"Color curves", 0, 6},  // ocColorCurves
    {"Coregister", kCodeDual | kCodeDualParams, 5},  // ocCoregister
    {"Correct distortions", 0, 5},  // ocCorrectDistortions
    {"Flip", 0, 2},  // ocFlip
    {"Local histogram equalization", 0, 5},  // ocLocalHistogramEqualization
}};
// The index is the kind number. Operation entries carry kind 1 ("<Filter>"), and a record tag of
// 900 + index names a kind that is not an operation.
constexpr std::array<std::string_view, 29> kKindNames{{
    "<None>", "<Filter>", "Preprocessing", "Trichromy", "LRGB combine", "Coregister", "Mosaic",
    "Plugin", "Script", "Edit pixel", "Paste into", "Convolution", "Deconvolution",
    "Histogram stretch", "Deblooming", "_Null1_", "Remove gradient", "Remove line", "Scale",
    "Image -> FFT", "FFT -> Image", "Flip", "Demosaic CMY", "Split CMY", "Plate solve",
    "Delete astrometry", "Delete photometry", "Remove edge", "Remove spot",
}};

// Record text of a text parameter: line breaks become printable markers that read back,
// and the markers themselves and double quotes are replaced so they cannot be confused.
std::string RecordText(std::string_view text) {
  // ParseRecord turns '`' back into a carriage return and '|' into a line feed. Double quotes
  // become single quotes so that the text cannot end the quoted field of the record early.
  std::string out = MarkLineBreaks(text);
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

}  // namespace

// The row index in kCodes is the operation code. An out-of-range code gets a default-constructed
// entry instead of reading past the array, so OperationName and DetailText still work on codes
// from newer records.
const TCodeInfo& CodeInfo(int32_t code) {
  static constexpr TCodeInfo kNone{};
  if (code < 0 || code >= int32_t(kCodes.size())) return kNone;
  return kCodes[size_t(code)];
}

std::string_view OperationName(int32_t code) { return CodeInfo(code).Name; }

// An out-of-range kind gives an empty view, not an error.
std::string_view HistoryKindName(int32_t kind) {
  if (kind < 0 || kind >= int32_t(kKindNames.size())) return {};
  return kKindNames[size_t(kind)];
}

// Returns days since 1899-12-30, the same day count that SetDateTime in the header expects.
double NowDateTime() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Days from 1899-12-30 to 1970-01-01, then the local wall-clock time as a day fraction.
  const std::time_t asUtc = timegm(&local);
  // 86400 seconds make one day. For example, 1970-01-02 12:00 local time gives 25569 + 1.5 =
  // 25570.5.
  return 25569.0 + double(asUtc) / 86400.0;
}

// Every parameter starts unset. RecordLine stops at the first unset slot, so parameters given to
// AddOperation fill the slots from the front.
THistoryItem::THistoryItem() : Time(NowDateTime()) { Params.fill(kUnsetParam); }

// Builds "<name> ["text"][:] p1 p2 ... [ [Mask]]", padded to 68 columns, then "A" and the tag. The
// result is at least 72 characters, which is what the header treats as a history record. For
// example, Gauss (code 18) ends in "A018" and a Trichromy kind entry (kind 3) ends in "A903".
std::string THistoryItem::RecordLine() const {
  std::string line;
  int32_t tag = Code;
  if (Code == kOtherCode) {
    // An entry that has the other-code marker together with kind 1 has no record form. The empty
    // line is dropped by RecordLines.
    if (Kind == 1) return {};
    line = HistoryKindName(Kind);
    tag = 900 + Kind;
  } else {
    line = OperationName(Code);
  }
  const bool withText = HasText();
  if (withText) line += " \"" + RecordText(Text) + "\"";
  bool first = true;
  for (double p : Params) {
    if (p == kUnsetParam) break;
    // The colon appears only when there is no quoted text and at least one parameter is set.
    // ParseRecord uses a colon or a quote, but not both, to find where the values start.
    if (first && !withText) line += ':';
    first = false;
    line += ' ';
    line += FormatG(p, 15);
  }
  if (Masked) line += " [Mask]";
  if (line.size() < 68) line.resize(68, ' ');
  char buf[8];
  // The modulo keeps the tag to three digits, so the "A" stays fourth from the end.
  std::snprintf(buf, sizeof buf, "A%.3d", int(tag % 1000));
  line += buf;
  return line;
}

namespace {

// Splits at either slash, so paths written on any platform lose their folders.
std::string FileNamePartOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only A to Z are lowered. Bytes of UTF-8 sequences pass through unchanged.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// " hh:mm:ss" of a date-time's day fraction.
std::string TimeOfDayText(double dateTime) {
  // Rounds to the nearest second. The clamp keeps a value just before midnight at 23:59:59 instead
  // of 24:00:00. For example, a fraction of 0.75 gives 64800 s, shown as " 18:00:00".
  double frac = dateTime - std::floor(dateTime);
  int64_t secs = int64_t(std::floor(frac * 86400.0 + 0.5));
  if (secs >= 86400) secs = 86399;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %.2d:%.2d:%.2d", int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60));
  return buf;
}

}  // namespace

// Each set parameter is followed by two blanks. Slot ParamGroup of the code gets two extra blanks
// when something precedes it, which visually splits two parameter groups. Unset slots are skipped,
// not treated as an end as in RecordLine.
std::string THistoryItem::ParamText() const {
  std::string out;
  const int32_t g = CodeInfo(Code).ParamGroup;
  for (int32_t i = 0; i < int32_t(Params.size()); ++i) {
    if (i == g && !out.empty()) out += "  ";
    const double p = Params[size_t(i)];
    if (p == kUnsetParam) continue;
    out += FormatG(p, 15);
    out += "  ";
  }
  return out;
}

namespace {

// Params[0] is the binning factor, shown for both axes. Params[1] above 0.5 means blocks were
// averaged, and the label reuses the translated name of the Average operation in lower case.
std::string BinningDetail(const THistoryItem& item) {
  std::string s = FormatG(item.Params[0], 2) + " x " + FormatG(item.Params[0], 2);
  if (item.Params[1] > 0.5 && item.Params[1] != kUnsetParam)
    s += "  [" + LowerAscii(Tr(OperationName(ocAverageImage))) + "]";
  return s;
}

}  // namespace

// Order of precedence: the code's own Detail function, then the dual-image form (reference file
// name, plus parameters for codes flagged kCodeDualParams), then "?" for Ask entries, then the
// parameters followed by the text.
std::string THistoryItem::DetailText() const {
  const TCodeInfo& info = CodeInfo(Code);
  if (info.Detail) return info.Detail(*this);
  if (info.IsDual()) {
    std::string s = HasText() ? FileNamePartOf(Text) : "?";
    if (info.Traits & kCodeDualParams) {
      const std::string p = ParamText();
      s += "  " + (p.empty() ? std::string("?") : p);
    }
    return s;
  }
  if (Ask) return "?";
  std::string s = ParamText();
  if (HasText()) s += Text;
  // Cut to 200 bytes before the line breaks are replaced, so that one long text cannot flood the
  // display.
  if (s.size() > 200) s.resize(200);
  for (char& c : s) {
    if (c == '\r') c = '|';
    else if (c == '\n') c = ' ';
  }
  return s;
}

// Entries read from records have Time 0 (see ParseRecord), so they show their 1-based position
// instead of a time of day. A negative index with no time gives no prefix.
std::string THistoryItem::DisplayLine(int32_t index) const {
  std::string line;
  if (Time > 0) {
    line = TimeOfDayText(Time) + "     ";
  } else if (index >= 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.2d)      ", int(index + 1));
    line = buf;
  }
  if (Code != kOtherCode) {
    line += Tr(OperationName(Code)) + "    " + DetailText();
  } else if (Kind == 1) {
    line += "???";
  } else {
    line += Tr(HistoryKindName(Kind));
    if (HasText()) line += "    " + Text;
  }
  if (Masked) {
    // Keeps the mask marker at a visually consistent gap. When the line already ends in a blank
    // followed by one more character, a single blank is added instead of three.
    line += line.size() >= 2 && line[line.size() - 2] == ' ' ? " [" : "   [";
    line += Tr("Mask") + "]";
  }
  return line;
}

// Returns false, and leaves item untouched, for short lines, '#' or ';' comment lines, and lines
// without "A" plus three digits at the end. Tags above 899 are kinds (900 + kind) and the rest are
// operation codes. Either is refused when it lies beyond the last known value.
bool THistoryItem::ParseRecord(std::string_view line, THistoryItem& item) {
  if (line.size() <= 6 || line[0] == '#' || line[0] == ';') return false;
  if (line[line.size() - 4] != 'A') return false;
  const std::string_view tagText = line.substr(line.size() - 3);
  if (!std::all_of(tagText.begin(), tagText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int32_t tag = (tagText[0] - '0') * 100 + (tagText[1] - '0') * 10 + (tagText[2] - '0');
  THistoryItem out;
  out.Time = 0;
  if (tag > 899) {
    if (tag - 900 > kLastKind) return false;
    out.Code = kOtherCode;
    out.Kind = uint8_t(tag - 900);
  } else {
    if (tag > kLastOperationCode) return false;
    out.Code = uint8_t(tag);
    out.Kind = 1;
  }
  // Drops the four-character tag. Everything left is the name, optional quoted text, numbers and
  // mask marker.
  std::string body(line.substr(0, line.size() - 4));
  // The marker is written after the text: only one behind the quoted text counts, so that
  // a text holding "[Mask" itself stays intact and does not mark the entry.
  const size_t open = body.find('"');
  const size_t close = open == std::string::npos ? open : body.find('"', open + 1);
  const size_t mask =
      close == std::string::npos ? body.rfind("[Mask") : body.find("[Mask", close + 1);
  if (mask != std::string::npos) {
    out.Masked = true;
    const size_t close = body.find(']', mask);
    body.erase(mask, close == std::string::npos ? std::string::npos : close - mask + 1);
  }
  const size_t colon = body.find(':');
  const size_t quote = body.find('"');
  // Text and numbers are read only when exactly one of a colon or a quote is present. Otherwise
  // the entry keeps just its code, kind and mask.
  if ((colon == std::string::npos) != (quote == std::string::npos)) {
    std::string rest;
    if (quote != std::string::npos) {
      rest = body.substr(quote + 1);
      const size_t end = rest.find('"');
      // A text without a closing quote runs to the end of the body minus its last character, and
      // no numbers follow it.
      std::string text = end == std::string::npos ? rest.substr(0, rest.empty() ? 0 : rest.size() - 1)
                                                  : rest.substr(0, end);
      for (char& c : text) {
        if (c == '`') c = '\r';
        else if (c == '|') c = '\n';
      }
      out.Text = std::move(text);
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    } else {
      rest = body.substr(colon + 1);
    }
    // Runs of number characters; the exponent letter is taken too, since records write
    // small and large parameters in exponent form ("1e-05" is one number, not two).
    auto isNumberChar = [](char c) {
      return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' ||
             c == 'e' || c == 'E';
    };
    size_t n = 0;
    // Stops after Params.size() numbers. Commas are read as decimal points, and runs that
    // ParseDouble rejects are skipped without using a slot.
    for (size_t i = 0; i < rest.size() && n < out.Params.size();) {
      if (!isNumberChar(rest[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < rest.size() && isNumberChar(rest[j])) ++j;
      std::string run = rest.substr(i, j - i);
      std::replace(run.begin(), run.end(), ',', '.');
      double v = 0;
      if (ParseDouble(run, v)) out.Params[n++] = v;
      i = j;
    }
  }
  item = std::move(out);
  return true;
}

THistoryItem* THistoryList::Item(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return Items_[size_t(index)].get();
}

const THistoryItem* THistoryList::Item(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Items_[size_t(index)].get();
}

// Deep copy: every entry is duplicated, so the two lists never share items. Copying onto itself is
// a no-op, which keeps the clear from emptying the source.
void THistoryList::CopyTo(THistoryList& other) const {
  if (&other == this) return;
  other.Items_.clear();
  other.Items_.reserve(Items_.size());
  for (const auto& item : Items_) other.Items_.push_back(std::make_unique<THistoryItem>(*item));
}

// Refuses a null item or a full list. A null return tells callers that nothing was added.
THistoryItem* THistoryList::Append(std::unique_ptr<THistoryItem> item) {
  if (!item || Count() >= kMaxEntries) return nullptr;
  Items_.push_back(std::move(item));
  return Items_.back().get();
}

int32_t THistoryList::OperationCount() const {
  return int32_t(std::count_if(Items_.begin(), Items_.end(),
                               [](const auto& item) { return item->Code != kOtherCode; }));
}

THistoryItem* THistoryList::AddOperation(int32_t code, bool masked,
                                         std::span<const double> params,
                                         const std::string_view* text) {
  // Codes beyond kLastOperationCode are refused, so a new entry always has a name in kCodes. Only
  // the first Params.size() values are copied.
  if (code < 0 || code > kLastOperationCode || Count() >= kMaxEntries) return nullptr;
  auto item = std::make_unique<THistoryItem>();
  item->Kind = 1;
  item->Code = uint8_t(code);
  item->Masked = masked;
  const size_t n = std::min(params.size(), item->Params.size());
  std::copy_n(params.begin(), n, item->Params.begin());
  if (text) item->Text = std::string(*text);
  return Append(std::move(item));
}

THistoryItem* THistoryList::Add(int32_t code, bool masked) {
  return AddOperation(code, masked, {}, nullptr);
}

THistoryItem* THistoryList::Add(int32_t code, bool masked, std::span<const double> params) {
  return AddOperation(code, masked, params, nullptr);
}

THistoryItem* THistoryList::Add(int32_t code, bool masked, std::string_view text) {
  return AddOperation(code, masked, {}, &text);
}

THistoryItem* THistoryList::Add(int32_t code, bool masked, std::span<const double> params,
                                std::string_view text) {
  return AddOperation(code, masked, params, &text);
}

// Kind entries carry the other-code marker, which tells RecordLine and DisplayLine to use the kind
// name instead of an operation name.
THistoryItem* THistoryList::AddKind(int32_t kind, bool masked, std::string_view text) {
  if (kind < 0 || kind > kLastKind || Count() >= kMaxEntries) return nullptr;
  auto item = std::make_unique<THistoryItem>();
  item->Kind = uint8_t(kind);
  item->Code = kOtherCode;
  item->Masked = masked;
  item->Text = std::string(text);
  return Append(std::move(item));
}

std::vector<std::string> THistoryList::RecordLines() const {
  std::vector<std::string> lines;
  for (const auto& item : Items_) {
    std::string line = item->RecordLine();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Lines that do not parse are skipped silently. Reading stops once the list holds kMaxEntries
// entries.
void THistoryList::AddRecordLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (Count() >= kMaxEntries) return;
    auto item = std::make_unique<THistoryItem>();
    if (THistoryItem::ParseRecord(line, *item)) Append(std::move(item));
  }
}

std::string THistoryList::ClipboardText() const {
  std::string out;
  // Newest entry first, each line ended by CR LF. A stored DisplayText overrides the generated
  // line.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const THistoryItem& item = *Items_[size_t(i)];
    out += item.DisplayText.empty() ? item.DisplayLine(i) : item.DisplayText;
    out += "\r\n";
  }
  return out;
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// 16 MiB (16,777,216 bytes) is the largest history file LoadFromFile accepts.
constexpr std::uintmax_t kMaxHistoryFileBytes = 16u << 20;

}  // namespace

// The byte-order mark, title and "#" line come first. ParseRecord refuses the "#" line as a
// comment, so only record lines become entries on reading.
std::string THistoryList::FileText() const {
  std::string out(kUtf8Bom);
  out += kHistoryFileTitle;
  out += "\r\n#\r\n";
  for (const std::string& line : RecordLines()) out += line + "\r\n";
  return out;
}

// Replaces the whole list. The file's lines are parsed with the same rules as header history.
void THistoryList::ParseFileText(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : SplitTextLines(text)) lines.emplace_back(line);
  Clear();
  AddRecordLines(lines);
}

bool THistoryList::SaveToFile(const std::filesystem::path& path, std::string& error) const {
  const std::string text = FileText();
  // The temporary name includes the process id, so two running instances do not write the same
  // temporary file.
  if (!SaveThroughTemp(path, text, ".tmp" + std::to_string(::getpid()))) {
    error = Tr("Cannot write file to disk");
    return false;
  }
  return true;
}

bool THistoryList::LoadFromFile(const std::filesystem::path& path, std::string& error) {
  const std::optional<std::string> text = ReadSmallFile(path, kMaxHistoryFileBytes);
  if (!text) {
    // The path is put on its own line after a carriage return.
    error = Tr("Cannot read file") + "\r" + path.string();
    return false;
  }
  ParseFileText(*text);
  return true;
}

void THistoryList::WriteToHeader(TFitsStrings& header) const {
  // Old history cards are removed first, so writing twice does not duplicate records. An empty
  // list leaves the header with no history.
  header.DeleteHistory();
  const std::vector<std::string> lines = RecordLines();
  if (!lines.empty()) header.WriteHistory(lines);
}

void THistoryList::ReadFromHeader(const TFitsStrings& header) {
  // Replaces the list, so entries not stored in the header are lost.
  Clear();
  AddRecordLines(header.ReadHistory());
}

}  // namespace orlu
