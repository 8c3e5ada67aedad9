// The items of the view-range and transfer-function menus, which the main menu and the image
// window's popup share. What each item computes is the core's.
#pragma once

#include <cstdint>
#include <vector>

#include "visual/Visualization.h"

namespace orlu {

struct TViewRangeItem {
  const char* Caption;  // untranslated
  TViewRangeCommand Command;
  const char* Key;  // the main menu's key, "Shift+F3" form
};
// "Auto ->Auto", "Min ->Max", "CCD Range", "User defined".
const std::vector<TViewRangeItem>& ViewRangeMenuItems();

struct TTransferItem {
  const char* Caption;  // untranslated
  int32_t Code;         // the transfer code; unused for "Auto"
  bool Auto;            // "Auto": the automatic range's proposed type, the range kept
  const char* Key;      // the main menu's key, "" for none
};
// "Linear" … "Exponential" in menu order.
const std::vector<TTransferItem>& TransferMenuItems();
// The item that shows the type ("Auto" is no type and never shows one).
bool TransferItemChecked(const TTransferItem& item, int32_t type);
// Runs the item on the image.
void ApplyTransferItem(TAImage& image, const TTransferItem& item);

// A view-range command as one word: "auto", "minmax", "ccd", "user".
const char* ViewRangeName(TViewRangeCommand command);

}  // namespace orlu
