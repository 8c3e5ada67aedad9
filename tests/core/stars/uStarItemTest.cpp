/*
 * Checks the star record: what InitStar fills in, and how a name passes through SetName into the
 * fixed Name array and back out through NameText and HasName. The name table shows each rule by
 * the bytes stored and the text read back: truncation to 31 bytes, Latin-1 characters kept as one
 * byte, and '?' in place of characters above 255 and of invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stars/uStarItem.h"

using namespace orlu;

TEST(StarItem, InitStarGivesNoneEverywhereButThePositionAndRings) {
  // The checks below fix the argument order: position, background, then background width 8, gap 2
  // and aperture 6. The float centroid starts equal to the integer position.
  const TStarItem s = InitStar(12, -3, kUnknownBackground, 8, 2, 6);
  EXPECT_EQ(s.X, 12);
  EXPECT_EQ(s.Y, -3);
  EXPECT_EQ(s.Xc, 12.0f);
  EXPECT_EQ(s.Yc, -3.0f);
  EXPECT_EQ(s.Background, kUnknownBackground);
  EXPECT_FALSE(s.HasBV());
  EXPECT_EQ(s.ErrPos, -1.0f);
  EXPECT_EQ(s.ErrMag, -1.0f);
  EXPECT_EQ(s.Roundness, 1.0f);
  EXPECT_EQ(s.Flux, 0.0);
  EXPECT_FALSE(s.HasRADec || s.HasMag || s.RefAstrometric || s.RefPhotometric || s.Current);
  EXPECT_FALSE(s.HasName());
  EXPECT_EQ(s.Aperture, 6);
  EXPECT_EQ(s.Gap, 2);
  EXPECT_EQ(s.BkgWidth, 8);
}

TEST(StarItem, NameRules) {
  struct Row {
    const char* in;
    const char* stored;  // bytes as the record holds them
    const char* back;    // NameText()
  };
  const Row rows[] = {
      {"HD 1234", "HD 1234", "HD 1234"},
      {"0123456789012345678901234567890123456789", nullptr, nullptr},  // 31 kept
      {"Vega \xce\xb1", "Vega ?", "Vega ?"},            // α is above 255
      {"Caf\xc3\xa9", "Caf\xe9", "Caf\xc3\xa9"},        // é is Latin-1: kept
      {"bad \xff byte", "bad ? byte", "bad ? byte"},    // not UTF-8
      {"", "", ""},
  };
  for (const Row& r : rows) {
    TStarItem s;
    // An earlier, longer name is set first, so each row proves that the new name fully replaces
    // it, including the empty name.
    s.SetName("previous");
    s.SetName(r.in);
    // A null stored value marks the over-long row: 40 characters go in, so that row checks only
    // the length and the 31-byte prefix.
    if (r.stored == nullptr) {
      EXPECT_EQ(std::strlen(s.Name), 31u);
      EXPECT_EQ(std::string(s.Name), std::string(r.in).substr(0, 31));
      continue;
    }
    EXPECT_STREQ(s.Name, r.stored) << r.in;
    EXPECT_EQ(s.NameText(), r.back) << r.in;
    // HasName follows only whether the input was non-empty.
    EXPECT_EQ(s.HasName(), *r.in != 0) << r.in;
  }
}

TEST(StarItem, ANameWithoutTerminatorIsNotPresent) {
  TStarItem s;
  // Filling every byte with 'A' leaves no terminator, and both readers then report no name.
  std::memset(s.Name, 'A', sizeof s.Name);
  EXPECT_FALSE(s.HasName());
  EXPECT_EQ(s.NameText(), "");
}
