// Where the bundled HTML help lies and which page each help command opens.
#pragma once

#include <filesystem>
#include <string_view>

namespace orlu {

// The product page that "Web site" opens.
inline constexpr std::string_view kProductWebSite = "https://orlu.tarvix.org/";

// Pages of the help, relative to its folder.
inline constexpr std::string_view kHelpContentsPage = "index.html";
inline constexpr std::string_view kHelpKeywordsPage = "keywords.html";
inline constexpr std::string_view kHelpImageWindowPage = "windows.html#image-window";
inline constexpr std::string_view kHelpStarWindowPage = "star-list.html#star-window";
inline constexpr std::string_view kHelpAstrometryPage = "star-list.html#astrometry";
inline constexpr std::string_view kHelpPhotometryPage = "star-list.html#photometry";
inline constexpr std::string_view kHelpMaskFormulaPage = "masks.html#mask-formula";
inline constexpr std::string_view kHelpMergePage = "arithmetic.html#merge";
inline constexpr std::string_view kHelpAveragePage = "arithmetic.html#average";
inline constexpr std::string_view kHelpMosaicPage = "arithmetic.html#mosaic";
inline constexpr std::string_view kHelpIsophotesPage = "contrast.html#isophotes";
inline constexpr std::string_view kHelpProcessingPage = "processing.html#filter-window";
inline constexpr std::string_view kHelpLocalZoomPage = "visualization.html#local-zoom";
inline constexpr std::string_view kHelpProfilePage = "visualization.html#profile";
inline constexpr std::string_view kHelpView3dPage = "visualization.html#view-3d";

// The help folder of a program whose executable lies in exeDir: share/orlu/help beside the
// executable's folder (an installed prefix, and the build tree, which copies the pages
// there); "" when no folder there holds the contents page.
std::filesystem::path FindHelpFolder(const std::filesystem::path& exeDir);

}  // namespace orlu
