// The "Flip ..." dialog's rules without Qt: which targets a document offers, when OK may be
// pressed, and the processing step the choice becomes.
#pragma once

#include "processing/uFilMan.h"

namespace orlu {

class TAstroDocument;

// The stars are checked at first: marks that stay while the pixels turn mark nothing.
struct TFlipChoice {
  bool Horizontal = true, Vertical = false;
  bool Image = true, Mask = false, Astrometry = true, Stars = true;
  bool operator==(const TFlipChoice&) const = default;
};

// The targets beyond the image that doc offers: its mask, its solution, its stars.
struct TFlipTargets {
  bool Mask = false, Astrometry = false, Stars = false;
};
TFlipTargets FlipTargets(const TAstroDocument& doc);
// wanted with the targets the document does not offer unchecked.
TFlipChoice FlipChoiceFor(TFlipChoice wanted, const TFlipTargets& offered);
// OK needs a side and a target.
bool FlipOkEnabled(const TFlipChoice& c);
// The step "Flip" (106) with the six choices as 0/1: H, V, Image, Mask, Astrometry, Stars.
TIPFilter FlipStep(const TFlipChoice& c);

}  // namespace orlu
