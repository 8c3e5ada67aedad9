// Icons and short hints of the menu items that have a toolbar button, looked up by the
// items' object names (stable whatever the language of the captions).
#pragma once

#include <QIcon>
#include <QString>

#include <string_view>
#include <vector>

namespace orlu {

struct TToolbarItem {
  const char* Name;      // object name of the menu item (QAction::objectName)
  const char* Theme;     // freedesktop icon name, taken from the desktop's theme when it has it
  const char* Resource;  // bundled fallback, ":/orlu/icons/NAME.svg"
  const char* Hint;      // short hint when it differs from the caption, else nullptr
};

// The items with a toolbar button, in toolbar order; nullptr names mark separators.
const std::vector<TToolbarItem>& ToolbarItems();
// The entry of an object name, or nullptr.
const TToolbarItem* FindToolbarItem(std::string_view name);
// The theme's icon for the item, else the bundled picture; null for an unknown name.
QIcon ToolbarIcon(std::string_view name);

}  // namespace orlu
