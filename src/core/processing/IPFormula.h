// The formula steps: the pixel formula (one formula for every plane, or red : green : blue)
// and the mask formula of the mask window, both run row by row in parallel with one
// compiled formula per worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlu {

class TAImage;
class TAMask;
class TFilterRegistry;
class TFilterRun;
class TFormulaOptions;
class TMaskFormulaOptions;

// The error words of the formula steps (empty: success).
inline constexpr const char* kFormulaSyntax = "Syntax";  // the formula does not compile
inline constexpr const char* kFormulaMath = "Math";      // an evaluation failed
inline constexpr const char* kFormulaStop = "Stop";      // the user stopped the run

// The pixel formula on the image of a run: every plane from the run's source planes (the
// undo copy, or copies taken before any plane is written), rows of the processing
// rectangle only, merged through the mask. Returns the error word; message receives the
// compiler's text for "Syntax".
std::string FormulaFilter(TFilterRun& run, std::string_view text, std::string* message = nullptr);

// The mask formula: target (resized to the image and allocated when needed) from the image
// and the saved mask (m and m(x, y); a saved mask without storage or of another size reads
// as 0). Results are scaled by 65535, rounded half to even and limited to 0..65535 (NaN
// gives 0). Returns the error word ("Syntax" or "Math"); throws EOrluError "Out of memory"
// when the target cannot be allocated.
std::string MaskFormulaFilter(TAMask& target, const TAMask& saved, const TAImage& image,
                              std::string_view text, std::string* message = nullptr);

// ---- The stored formula lists (slots F0 .. F7 of the options) ----

// Slot k (clamped to 0..7), stored (encoded) form.
std::string& FormulaSlot(TFormulaOptions& options, int32_t k);
std::string& FormulaSlot(TMaskFormulaOptions& options, int32_t k);

// One of the two lists as a window uses it: the current slot (the option ID) and its text.
class TFormulaList {
 public:
  explicit TFormulaList(TFormulaOptions& options);
  explicit TFormulaList(TMaskFormulaOptions& options);

  // The current slot, 0..7.
  int32_t Slot() const;
  // The current slot's text, decoded.
  std::string Text() const;
  // The arrows: slot − 1 or + 1 within 0..7; the new slot's text.
  std::string Step(int32_t delta);
  // Stores text (encoded) into the current slot.
  void Store(std::string_view text);

 private:
  int32_t* Id_;
  std::string* Slots_[8];
};

// The "Mask - Formula" dialog without its widgets: the slot and its text, the preview on
// the image's mask from the saved copy, OK and Cancel, and the display mode to put back.
class TMaskFormulaSession {
 public:
  // The text box starts from slot ID of the list.
  explicit TMaskFormulaSession(TMaskFormulaOptions& options);
  explicit TMaskFormulaSession(TFormulaList list);

  std::string Text;  // the text box (decoded)

  int32_t Slot() const;
  // "Mask - Formula [n]" (words translated), n = slot + 1.
  std::string Caption() const;
  // The arrows: slot − 1 or + 1 within 0..7; the text box reloads from the new slot (the
  // edited text of the old one is not stored).
  void StepSlot(int32_t delta);

  // An opening of the dialog for image: the mask is copied into the saved mask (the "old"
  // mask of the formula) and the display mode is remembered. False when the copy could not
  // be made (memory).
  bool Open(TAImage& image, int32_t displayMode);
  // Runs the formula on the image's mask from the saved copy. On an error word the mask is
  // restored from the saved copy. The mask is marked changed in every case.
  std::string Preview(TAImage& image, std::string* message = nullptr);
  // Previews first unless the last preview succeeded with the text as it is now; then
  // stores the text (encoded) into the slot. False (nothing stored; the dialog stays open) when that preview failed;
  // word receives its error word.
  bool Ok(TAImage& image, std::string* word = nullptr, std::string* message = nullptr);
  // After a preview the mask is restored from the saved copy; the saved copy is dropped.
  void Cancel(TAImage& image);
  // The display mode of the opening, put back when the dialog closes.
  int32_t DisplayModeAtOpen() const { return ModeAtOpen_; }
  bool Previewed() const { return Previewed_; }

 private:
  TFormulaList List_;
  bool Previewed_ = false;
  bool PreviewOk_ = false;
  std::string PreviewText_;  // the text of the last successful preview
  int32_t ModeAtOpen_ = 0;
};

// 58 "Formula" with the formula in the text parameter.
void RegisterFormulaOperations(TFilterRegistry& registry);

}  // namespace orlu
