// The formula steps: the pixel formula (one formula for every plane, or red : green : blue)
// and the mask formula of the mask window, both run row by row in parallel with one
// compiled formula per worker.
#pragma once

#include <string>
#include <string_view>

namespace orlu {

class TAImage;
class TAMask;
class TFilterRegistry;
class TFilterRun;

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

// 58 "Formula" with the formula in the text parameter.
void RegisterFormulaOperations(TFilterRegistry& registry);

}  // namespace orlu
