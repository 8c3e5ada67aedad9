/*
 * Holds the fixed items of the view-range and transfer-function menus, each list built once as a
 * function-local static. It routes a chosen transfer item to the automatic transfer or to the
 * item's own code, and gives view-range commands short names.
 */
#include "logic/VisuMenus.h"

#include "image/ImaColor.h"

namespace orlu {

const std::vector<TViewRangeItem>& ViewRangeMenuItems() {
  static const std::vector<TViewRangeItem> items = {
      {"Auto ->Auto", TViewRangeCommand::AutoAuto, "F4"},
      {"Min ->Max", TViewRangeCommand::MinMax, "F3"},
      {"CCD Range", TViewRangeCommand::CcdRange, "Shift+F3"},
      {"User defined", TViewRangeCommand::UserDefined, "Shift+F4"},
  };
  return items;
}

const std::vector<TTransferItem>& TransferMenuItems() {
  static const std::vector<TTransferItem> items = {
      {"Linear", kTransferLinear, false, "F8"},
      {"Auto", 0, true, "F7"},
      {"Logarithmic", kTransferLogarithmic, false, "F6"},
      {"Equalized", kTransferEqualized, false, "F5"},
      {"Equalized_50%_", kTransferEqualized50, false, ""},
      {"Gauss equalized", kTransferGaussEqualized, false, ""},
      {"GaussEqualized_50%_", kTransferGaussEqualized50, false, ""},
      {"Exponential", kTransferExponential, false, ""},
  };
  return items;
}

// The Auto item is never checked, even when type equals its filler code.
bool TransferItemChecked(const TTransferItem& item, int32_t type) {
  return !item.Auto && item.Code == type;
}

void ApplyTransferItem(TAImage& image, const TTransferItem& item) {
  if (item.Auto)
    ApplyAutoTransfer(image);
  else
    ApplyTransferFunction(image, item.Code);
}

// UserDefined breaks out of the switch, as does any value outside the enum, and both get "user".
const char* ViewRangeName(TViewRangeCommand command) {
  switch (command) {
    case TViewRangeCommand::AutoAuto:
      return "auto";
    case TViewRangeCommand::MinMax:
      return "minmax";
    case TViewRangeCommand::CcdRange:
      return "ccd";
    case TViewRangeCommand::UserDefined:
      break;
  }
  return "user";
}

}  // namespace orlu
