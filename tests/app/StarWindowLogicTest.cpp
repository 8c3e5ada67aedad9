// The star window's rules without a window: the Enter highlight toggle, the "Edit star"
// fields and the routing of dropped files.
#include <gtest/gtest.h>

#include <cmath>

#include "logic/StarWindowLogic.h"

using namespace orlu;

// Times are in milliseconds and a repeat is measured from the previous press: 2000 − 1000 = 1000 ≤
// 3000 removes, 5501 − 2500 = 3001 starts over, and 8600 − 5600 = 3000 shows the limit is
// inclusive.
TEST(StarHighlight, SecondEnterOnTheSameStarWithinThreeSecondsRemovesIt) {
  struct TPress {
    int32_t Star;
    int64_t At;
    bool Highlight;
  };
  const TPress presses[] = {
      {0, 1000, true},    // first press highlights
      {0, 2000, false},   // same row 1 s later: removed
      {0, 2500, true},    // and again shown
      {0, 5501, true},    // 3.001 s later: highlighted anew, not removed
      {1, 5600, true},    // another star moves the highlight
      {1, 8600, false},   // exactly 3 s later still counts as the repeat
  };
  // One tracker for the whole sequence, so each expected value depends on the presses before it.
  TStarHighlight h;
  for (const TPress& p : presses) EXPECT_EQ(h.Press(p.Star, p.At), p.Highlight) << p.Star << " at " << p.At;
}

TEST(StarEdit, FieldsRoundTripAStar) {
  TStarItem s = InitStar(10, 20, 0, 8, 2, 6);
  s.HasRADec = true;
  s.RA = 187.5;
  s.Dec = -0.5;
  s.HasMag = true;
  s.Mag = 12.25;
  s.BV = 0.65f;
  s.RefAstrometric = s.RefPhotometric = true;
  s.SetName("M 61");
  // RA 187.5 degrees is 187.5 / 15 = 12.5 hours, hence "12 30 00.000"; Dec −0.5 degrees is −0
  // degrees 30 minutes.
  const TStarEditFields f = StarEditFields(s);
  EXPECT_EQ(f.RA, "12 30 00.000");
  EXPECT_EQ(f.Dec, "-00 30 00.00");  // the sign of a declination above -1 degree survives
  EXPECT_EQ(f.Mag, "12.250");
  // A fresh star, so every value checked below can only come from the fields.
  TStarItem t = InitStar(10, 20, 0, 8, 2, 6);
  std::string bad;
  ASSERT_TRUE(ApplyStarEdit(t, f, bad)) << bad;
  EXPECT_NEAR(t.RA, 187.5, 1e-9);
  EXPECT_NEAR(t.Dec, -0.5, 1e-9);
  EXPECT_TRUE(t.HasRADec && t.HasMag && t.RefAstrometric && t.RefPhotometric);
  EXPECT_DOUBLE_EQ(t.Mag, 12.25);
  EXPECT_NEAR(t.BV, 0.65, 1e-6);
  EXPECT_EQ(t.NameText(), "M 61");
}

TEST(StarEdit, BadFieldsLeaveTheStarAsItWas) {
  struct TRow {
    const char* What;
    TStarEditFields Fields;
    const char* Bad;  // nullptr: accepted
  };
  // The fields run in the order the rows show: an empty first one, then R.A., Dec, magnitude and
  // B-V; the last row shows decimal hours and degrees are accepted too.
  const TRow rows[] = {
      {"RA 24 h wraps", {"", "24 00 00", "+10", "", ""}, "R.A."},
      {"RA negative", {"", "-1 00 00", "+10", "", ""}, "R.A."},
      {"RA without Dec", {"", "12 00 00", "", "", ""}, "Dec"},
      {"Dec beyond the pole", {"", "12 00 00", "+90 00 01", "", ""}, "Dec"},
      {"Dec without RA", {"", "", "+10", "", ""}, "R.A."},
      {"RA text", {"", "abc", "+10", "", ""}, "R.A."},
      {"magnitude text", {"", "", "", "12,5x", ""}, "Mag."},
      {"magnitude 99 is none", {"", "", "", "99", ""}, "Mag."},
      {"magnitude NaN", {"", "", "", "nan", ""}, "Mag."},
      {"B-V 90 is none", {"", "", "", "", "90"}, "B-V"},
      {"decimal hours", {"", "12.5", "-0.5", "+3.5", "-0.2"}, nullptr},
  };
  for (const TRow& r : rows) {
    TStarItem s = InitStar(1, 2, 0, 8, 2, 6);
    s.SetName("keep");
    // The copy lets a rejected edit be checked against the star's name and flags.
    const TStarItem before = s;
    std::string bad;
    const bool ok = ApplyStarEdit(s, r.Fields, bad);
    if (r.Bad) {
      EXPECT_FALSE(ok) << r.What;
      EXPECT_EQ(bad, r.Bad) << r.What;
      EXPECT_EQ(s.NameText(), before.NameText()) << r.What;
      EXPECT_EQ(s.HasRADec, before.HasRADec) << r.What;
      EXPECT_EQ(s.HasMag, before.HasMag) << r.What;
    } else {
      EXPECT_TRUE(ok) << r.What << ": " << bad;
    }
  }
}

TEST(StarEdit, ReferenceFlagsNeedWhatTheyReferTo) {
  TStarItem s = InitStar(1, 2, 0, 8, 2, 6);
  TStarEditFields f;
  // The text fields stay empty, so the edit is accepted but both flags are dropped for lack of a
  // position and a magnitude.
  f.RefAstrometric = f.RefPhotometric = true;  // no position, no magnitude
  std::string bad;
  ASSERT_TRUE(ApplyStarEdit(s, f, bad));
  EXPECT_FALSE(s.RefAstrometric);
  EXPECT_FALSE(s.RefPhotometric);
  EXPECT_FALSE(s.HasRADec);
  EXPECT_FALSE(s.HasMag);
  EXPECT_FALSE(s.HasBV());
}

TEST(StarDrop, StarFilesAndImagesKeepTheirDropOrder) {
  // The predicate alone decides which paths count as star files; the steps keep the drop order
  // instead of grouping star files first.
  const auto steps = DropSteps({"a.fits", "b.sta", "c.png", "d.txt"},
                               [](const std::string& p) { return p == "b.sta" || p == "d.txt"; });
  ASSERT_EQ(steps.size(), 4u);
  const bool star[] = {false, true, false, true};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(steps[i].Star, star[i]) << steps[i].Path;
  EXPECT_EQ(steps[2].Path, "c.png");
}
