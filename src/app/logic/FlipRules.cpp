/*
 * Derives the flip dialog's state from a document: the extra targets it has, the user's choice
 * narrowed to them, whether OK applies, and the ocFlip step that records the choice. FlipStep only
 * encodes the choice it is given.
 */
#include "logic/FlipRules.h"

#include "document/uAstroDoc.h"
#include "history/OpCodes.h"

namespace orlu {

TFlipTargets FlipTargets(const TAstroDocument& doc) {
  TFlipTargets t;
  t.Mask = doc.Image().Mask && doc.Image().Mask->HasStorage();
  t.Astrometry = doc.HasWcs();
  t.Stars = doc.Stars.ItemCount() > 0;
  return t;
}

TFlipChoice FlipChoiceFor(TFlipChoice wanted, const TFlipTargets& offered) {
  wanted.Mask = wanted.Mask && offered.Mask;
  wanted.Astrometry = wanted.Astrometry && offered.Astrometry;
  wanted.Stars = wanted.Stars && offered.Stars;
  return wanted;
}

bool FlipOkEnabled(const TFlipChoice& c) {
  return (c.Horizontal || c.Vertical) && (c.Image || c.Mask || c.Astrometry || c.Stars);
}

TIPFilter FlipStep(const TFlipChoice& c) {
  TIPFilter step(ocFlip);
  const bool v[6] = {c.Horizontal, c.Vertical, c.Image, c.Mask, c.Astrometry, c.Stars};
  // Parameter k + 1 holds v[k] as 0 or 1.
  for (int32_t k = 0; k < 6; ++k) step.SetParam(k + 1, v[k] ? 1 : 0);
  return step;
}

}  // namespace orlu
