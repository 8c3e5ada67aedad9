// The "Flip ..." dialog's rules: targets as the document has them, OK, and the step.
#include <gtest/gtest.h>

#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "logic/FlipRules.h"

using namespace orlu;

TEST(FlipRules, TargetsFollowTheDocument) {
  auto doc = TAstroDocument::NewDocument(40, 30, false, true);
  TFlipTargets t = FlipTargets(*doc);
  EXPECT_FALSE(t.Mask || t.Astrometry || t.Stars);
  doc->Stars.AddNew(10, 10, 0, 8, 2, 6);
  doc->Image().HasWcs = 1;
  t = FlipTargets(*doc);
  EXPECT_TRUE(t.Stars && t.Astrometry);
  EXPECT_FALSE(t.Mask);
  // A target the document lacks is never chosen, whatever was wanted.
  TFlipChoice all;
  all.Mask = all.Astrometry = all.Stars = true;
  const TFlipChoice c = FlipChoiceFor(all, TFlipTargets{false, true, false});
  EXPECT_FALSE(c.Mask);
  EXPECT_TRUE(c.Astrometry);
  EXPECT_FALSE(c.Stars);
  EXPECT_TRUE(FlipChoiceFor(all, TFlipTargets{true, true, true}) == all);
}

TEST(FlipRules, OkNeedsASideAndATarget) {
  struct Row {
    bool h, v, image, mask, wcs, stars, ok;
  };
  const Row rows[] = {
      {true, false, true, false, false, false, true},
      {false, true, false, false, false, true, true},   // the stars alone
      {false, false, true, true, true, true, false},    // no side
      {true, true, false, false, false, false, false},  // no target
      {true, false, false, true, false, false, true},   // the mask alone
  };
  for (const Row& r : rows) {
    TFlipChoice c{r.h, r.v, r.image, r.mask, r.wcs, r.stars};
    EXPECT_EQ(FlipOkEnabled(c), r.ok) << r.h << r.v << r.image << r.mask << r.wcs << r.stars;
  }
}

TEST(FlipRules, StepCarriesTheSixChoices) {
  const TIPFilter s = FlipStep(TFlipChoice{false, true, true, false, true, true});
  EXPECT_EQ(s.Code, ocFlip);
  const double want[6] = {0, 1, 1, 0, 1, 1};
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(s.GetParam(k), want[k - 1]) << "p" << k;
  EXPECT_FALSE(s.HasParam(7));
}
