// libFuzzer target: star files, photometry lists and star databases. Any bytes are parsed as
// a star text and applied to a list on an image with a world-coordinate solution, so the
// imports place their entries too. Every star a file yields must survive being written and
// read again: a record the reader accepts is one the writer can express.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarFiles.h"
#include "stars/uStarList.h"

using namespace orlu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TStarText t = ParseStarText(text);
  static TAImage* image = [] {
    auto* img = new TAImage();
    img->SetSize(64, 48, false);
    img->HasWcs = 1;
    img->Wcs.InitWCS(64, 48);
    return img;
  }();
  TStarOptions options;
  options.MissingKind = 1;
  TStarList list;
  list.AddNew(3, 4, 0, 8, 2, 6);
  std::string error;
  const bool applied = ApplyStarText(t, *image, options, {}, list, error);
  if (!t.Ok && (applied || list.ItemCount() != 1)) std::abort();  // a failed read changed the list
  if (t.Ok && t.Kind == TStarTextKind::StarFile) {
    if (size_t(list.ItemCount()) != t.Stars.size() + 1) std::abort();
    const std::string again = StarFileText(list);
    const TStarText back = ParseStarText(again);
    if (!back.Ok || back.Stars.size() != size_t(list.ItemCount())) std::abort();
    for (size_t i = 0; i < back.Stars.size(); ++i) {
      const TStarItem& a = list.Items()[i];
      const TStarItem& b = back.Stars[i];
      if (a.HasRADec != b.HasRADec || a.RefAstrometric != b.RefAstrometric ||
          a.RefPhotometric != b.RefPhotometric || a.Aperture != b.Aperture || a.Gap != b.Gap ||
          a.BkgWidth != b.BkgWidth)
        std::abort();
    }
  }
  return 0;
}
