/*
 * Keeps one fixed table of the toolbar's menu items and answers lookups on it. ToolbarItems builds
 * the table on its first call and hands out a reference to it. FindToolbarItem scans that table in
 * order. ToolbarIcon turns the entry it finds into a QIcon, taking the desktop theme's picture
 * when there is one and the bundled resource otherwise.
 */
#include "shell/uToolbarIcons.h"

namespace orlu {

const std::vector<TToolbarItem>& ToolbarItems() {
  // A function-local static, built once on the first call; the returned reference stays valid for
  // the whole run. The rows of four nullptrs are the separators, so inserting a row moves the
  // toolbar's gaps.
  static const std::vector<TToolbarItem> items = {
      {"Open1", "document-open", ":/orlu/icons/open.svg", nullptr},
      {"Save16bit1", "document-save", ":/orlu/icons/save-data.svg", nullptr},
      {"SaveView1", "image-x-generic", ":/orlu/icons/save-view.svg", nullptr},
      {"Closeall1", "window-close", ":/orlu/icons/close-all.svg", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"Undo1", "edit-undo", ":/orlu/icons/undo.svg", nullptr},
      {"Duplicate1", "window-new", ":/orlu/icons/duplicate.svg", nullptr},
      {"Copy1", "edit-copy", ":/orlu/icons/copy.svg", nullptr},
      {"PasteAsNew1", "edit-paste", ":/orlu/icons/paste-new.svg", "Paste"},
      {nullptr, nullptr, nullptr, nullptr},
      {"FlipVertical1", "object-flip-vertical", ":/orlu/icons/flip-vertical.svg", nullptr},
      {"FlipHorizontal1", "object-flip-horizontal", ":/orlu/icons/flip-horizontal.svg", nullptr},
      {"LeftRot1", "object-rotate-left", ":/orlu/icons/rotate-left.svg", nullptr},
      {"RightRot1", "object-rotate-right", ":/orlu/icons/rotate-right.svg", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"Histogram1", "view-statistics", ":/orlu/icons/histogram.svg", nullptr},
      {"Localzoom1", "zoom-select", ":/orlu/icons/local-zoom.svg", nullptr},
      {"Statistics1", "x-office-spreadsheet", ":/orlu/icons/statistics.svg", nullptr},
      {"History1", "document-open-recent", ":/orlu/icons/history.svg", nullptr},
      {"Header1", "document-properties", ":/orlu/icons/fits-header.svg", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"ZoomPlus", "zoom-in", ":/orlu/icons/zoom-in.svg", "Zoom +"},
      {"ZoomMinus", "zoom-out", ":/orlu/icons/zoom-out.svg", "Zoom -"},
      {"FitToWindow1", "zoom-fit-best", ":/orlu/icons/fit-window.svg", nullptr},
      {"FitToImage1", "zoom-original", ":/orlu/icons/fit-image.svg", nullptr},
      {"Fullscreen1", "view-fullscreen", ":/orlu/icons/full-screen.svg", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"ZoomMode1", "input-mouse", ":/orlu/icons/zoom-mode.svg", nullptr},
      {"AnnCreate1", "draw-text", ":/orlu/icons/annotate.svg", "Annotate mode"},
      {"AnnHideAll1", "view-hidden", ":/orlu/icons/hide-annotations.svg", nullptr},
  };
  return items;
}

// A linear scan where the first match wins. The Name check skips the separator rows, so a null
// pointer is never compared with name.
const TToolbarItem* FindToolbarItem(std::string_view name) {
  for (const TToolbarItem& i : ToolbarItems())
    if (i.Name && name == i.Name) return &i;
  return nullptr;
}

// QIcon::fromTheme gives back the fallback when the theme lacks the name. For example, "ZoomPlus"
// asks the theme for "zoom-in" and otherwise uses ":/orlu/icons/zoom-in.svg". An unknown name
// gives a null QIcon.
QIcon ToolbarIcon(std::string_view name) {
  const TToolbarItem* item = FindToolbarItem(name);
  if (!item) return {};
  return QIcon::fromTheme(QString::fromLatin1(item->Theme), QIcon(QString::fromLatin1(item->Resource)));
}

}  // namespace orlu
