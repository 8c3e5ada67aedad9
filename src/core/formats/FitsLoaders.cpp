// The FITS folder's entries in the format dispatch's loader table.
#include "fits/ImaFiles.h"
#include "formats/uFiles.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"

namespace orlu {

void RegisterFitsLoaders(TLoaderTable& table) {
  // The extensions come from kFitsExtensions, so this table and ReadFits accept the same list.
  table.Register(kSlotFits,
                 {.Name = "FITS",
                  .Extensions = {kFitsExtensions.begin(), kFitsExtensions.end()},
                  .Filters = {OpenFilter(1, "FITS  *.fit;*.fts;*.fits;*.fz",
                                         "*.fit;*.fts;*.fits;*.fz", "*.fit*;*.fts;*.fz")},
                  .Load = [](const TLoadRequest& rq, TAImage& image) {
                    // The request's frame index becomes the HDU index, and the file options carry
                    // the unsigned and row-order settings.
                    LoadFits(image, rq.Path, rq.FrameIndex, rq.Options.File);
                  }});
}

}  // namespace orlu
