/*
 * Checks the text-building helpers behind the status bar and readouts: window captions with a zoom
 * percentage, image size, memory and sky field, pixel and sky coordinate readouts, the hold rule
 * for sticky status messages, menu accelerators, toolbar icon sizes and star readouts. Each test
 * feeds fixed inputs and compares exact strings, so field widths, padding and rounding are all
 * pinned down. SetSolution gives the image and sky tests one unrotated tangent-plane solution; it
 * sets every solution field before calling UpdateDerived and only then marks the image as solved.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <numbers>

#include "logic/StatusTexts.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uStarItem.h"
#include "wcs/LibAstro.h"

using namespace orlu;

namespace {

// One arc second in radians; the CD terms are stored in radians per pixel, so a pixel size of 2
// becomes 2 · kArcsec.
constexpr double kArcsec = std::numbers::pi / 180 / 3600;

// A tangent-plane solution centred on pixel (x0, y0) at (ra, dec) degrees, with square
// pixels of the given size, north up and east left.
void SetSolution(TAImage& img, double ra, double dec, double x0, double y0, double arcsec) {
  img.Wcs.RA0 = ra * std::numbers::pi / 180;
  img.Wcs.Dec0 = dec * std::numbers::pi / 180;
  img.Wcs.X0 = x0;
  img.Wcs.Y0 = y0;
  // The negative RA step with zero cross terms gives the unrotated east-left layout; only the sign
  // of this term differs from the Dec step.
  img.Wcs.CD11 = -arcsec * kArcsec;
  img.Wcs.CD12 = 0;
  img.Wcs.CD21 = 0;
  img.Wcs.CD22 = arcsec * kArcsec;
  img.Wcs.UpdateDerived();
  img.HasWcs = 1;
}

}  // namespace

// Zoom code 0 leaves the caption bare; any other code appends its percentage in brackets, with
// code 1 at 200 % and the negative codes below 100 %.
TEST(StatusTexts, Captions) {
  struct Row {
    int32_t code;
    const char* caption;
  };
  const Row rows[] = {
      {0, "#1 M31.fit"},
      {-1, "#1 M31.fit  [99%]"},  // rounds to 100 but is not exactly 100 %
      {-480, "#1 M31.fit  [50%]"},
      {-355, "#1 M31.fit  [63%]"},
      {1, "#1 M31.fit  [200%]"},
      {-942, "#1 M31.fit  [2%]"},
  };
  for (const Row& r : rows) EXPECT_EQ(CaptionText("#1 M31.fit", r.code), r.caption) << r.code;
}

TEST(StatusTexts, ImageStatus) {
  auto doc = TAstroDocument::NewDocument(720, 360, false, true);
  ASSERT_TRUE(doc);
  // 720 · 360 · 4 bytes = 1.04 MB, shown as the program rounds it.
  EXPECT_EQ(ImageStatusText(*doc, 0), "720 x 360    RAM = 1 Mb");
  EXPECT_EQ(ImageStatusText(*doc, -480), "720 x 360    RAM = 1 Mb    Zoom = 50%");
  EXPECT_EQ(ImageStatusText(*doc, -1), "720 x 360    RAM = 1 Mb    Zoom = 99%");

  // 60"/pixel: 720 pixels span 2·atan(360 · 60") = 11.96° of sky, beyond 600': degrees.
  SetSolution(doc->Image(), 90, 0, 359.5, 179.5, 60);
  EXPECT_EQ(ImageStatusText(*doc, 0), "720 x 360    RAM = 1 Mb    Field = 12.0\xC2\xB0 x 6.0\xC2\xB0");
  // 1"/pixel: 12' × 6', in arc minutes.
  SetSolution(doc->Image(), 90, 0, 359.5, 179.5, 1);
  EXPECT_EQ(ImageStatusText(*doc, 1), "720 x 360    RAM = 1 Mb    Field = 12.0' x 6.0'    Zoom = 200%");

  auto colour = TAstroDocument::NewDocument(1000, 1000, true, true);
  ASSERT_TRUE(colour);
  // The colour document's memory is three times a single plane: 1000 · 1000 · 4 · 3 = 12 000 000
  // bytes, shown as 12.
  EXPECT_EQ(ImageStatusText(*colour, 0), "1000 x 1000    RAM = 12 Mb");
}

TEST(StatusTexts, PixelReadouts) {
  TAImage mono;
  mono.SetSize(3, 2, false);
  mono.Fill(0);
  mono.MainPlane->SetPixel(1, 0, 1234);
  mono.MainPlane->SetPixel(2, 1, 1.5f);
  // The value column is left-aligned to at least four characters, as the padded "1.5 " and "0   "
  // show.
  EXPECT_EQ(PixelInfoText(mono, 1, 0), "X = 1     Y = 0     Value = 1234");
  EXPECT_EQ(PixelInfoText(mono, 2, 1), "X = 2     Y = 1     Value = 1.5 ");
  EXPECT_EQ(PixelInfoText(mono, 0, 0), "X = 0     Y = 0     Value = 0   ");
  // Coordinates outside the 3 × 2 image, such as x = 3 or y = -1, give an empty string rather than
  // a readout.
  EXPECT_EQ(PixelInfoText(mono, 3, 0), "");
  EXPECT_EQ(PixelInfoText(mono, 0, -1), "");

  TAImage colour;
  colour.SetSize(2, 2, true);
  colour.Fill(0);
  // In the readout each channel value is padded to three characters, so 50 shows as "50 ".
  colour.SetRGB(1, 1, 50, 200, 100);  // blue, green, red
  // 0.59 · 200 + 0.30 · 100 + 0.11 · 50 = 153.5
  EXPECT_EQ(PixelInfoText(colour, 1, 1),
            "X = 1     Y = 1     Value = 153.5  [R = 100  G = 200  B = 50 ]");
}

TEST(StatusTexts, SkyReadouts) {
  TAImage img;
  img.SetSize(21, 11, false);
  TMiscOptions hms;
  hms.CoordsHMS = true;
  hms.CoordsDegrees = false;
  TMiscOptions degrees;
  degrees.CoordsHMS = false;
  degrees.CoordsDegrees = true;
  EXPECT_EQ(SkyInfoText(img, 10, 5, hms), "");  // no solution

  SetSolution(img, 90, 30, 10, 5, 2);
  // The reference pixel (10, 5) maps exactly to RA 90° and Dec +30°; 90° of RA is 6 hours in the
  // sexagesimal form.
  EXPECT_EQ(SkyInfoText(img, 10, 5, hms), "RA DEC = 06 00 00.000 +30 00 00.00");
  // In degree mode both values carry six decimals and the text ends with four blanks.
  EXPECT_EQ(SkyInfoText(img, 10, 5, degrees), "RA DEC = 90.000000 +30.000000    ");
  // One pixel north: +2".
  EXPECT_EQ(SkyInfoText(img, 10, 6, hms), "RA DEC = 06 00 00.000 +30 00 02.00");
  EXPECT_EQ(SkyInfoText(img, 21, 5, hms), "");  // outside
  img.Wcs.HasSIP = true;
  // Only the prefix is compared, because the SIP flag is set here without any distortion terms.
  EXPECT_EQ(SkyInfoText(img, 10, 5, hms).substr(0, 13), "RA DEC SIP = ");
}

TEST(StatusTexts, StickyMessagesHoldAgainstOrdinaryOnes) {
  // Ordinary messages are refused while a sticky one's hold runs: 200 + 4000 holds until 4200, so
  // 4199 is still refused. A new sticky message is taken at once, even with an earlier time, and
  // restarts the hold: 1000 + 500 ends it at 1500, where an ordinary message shows again.
  TStatusHold h;
  struct Step {
    int64_t now;
    int32_t hold;
    bool sticky;
    bool shown;
  };
  const Step steps[] = {
      {100, 0, false, true},      // nothing held
      {200, 4000, true, true},    // a sticky message, held 4 s
      {300, 0, false, false},     // dropped within the hold
      {4199, 0, false, false},    // still within
      {1000, 500, true, true},    // a sticky one replaces it at once, held 0.5 s
      {1400, 0, false, false},
      {1500, 0, false, true},     // 0.5 s passed: shown, the hold ends
      {1501, 0, false, true},
  };
  for (const Step& s : steps) EXPECT_EQ(h.Accept(s.now, s.hold, s.sticky), s.shown) << s.now;
}

TEST(Accelerators, FirstFreeCharacterOfEachCaption) {
  // Each caption gets & before its first character not yet taken by an earlier caption, compared
  // without case: "Options" skips o for p, "Save view" skips S for a, and the existing &x of
  // "E&xit" also takes x. Captions whose letters are all taken, such as "S", "oops" and "Oso",
  // stay unmarked.
  EXPECT_EQ(AutoAccelerators({"Open", "Options", "Save", "S", "Save view", "E&xit", "x ray", "oops",
                              "Oso"}),
            (std::vector<std::string>{"&Open", "O&ptions", "&Save", "S", "S&ave view", "E&xit",
                                      "x &ray", "oops", "Oso"}));
  // Blanks, "&&" (a literal ampersand) and non-ASCII bytes are never marked.
  EXPECT_EQ(AutoAccelerators({"a b", "ab c", "R&&D", "\xC3\xA9t\xC3\xA9"}),
            (std::vector<std::string>{"&a b", "a&b c", "R&&D", "\xC3\xA9&t\xC3\xA9"}));
}

TEST(Toolbar, IconSizes) {
  // Each tuple is mode, dpi, screen width, height and expected size. Modes 1 to 4 give 20, 24, 28
  // and 36 whatever the dpi; mode 0 chooses by dpi (171 gives 36, 141 to 170 give 28, 111 to 140
  // give 24) and at 96 dpi by screen size; mode 9 gives 20.
  const std::tuple<int32_t, double, int32_t, int32_t, int32_t> cases[] = {
      {1, 300, 4000, 3000, 20}, {2, 96, 800, 600, 24}, {3, 96, 800, 600, 28},
      {4, 96, 800, 600, 36},    {0, 171, 800, 600, 36}, {0, 170, 800, 600, 28},
      {0, 141, 800, 600, 28},   {0, 140, 800, 600, 24}, {0, 111, 800, 600, 24},
      {0, 96, 1920, 1080, 24},  {0, 96, 1920, 900, 20}, {0, 96, 1280, 1024, 20},
      {9, 96, 800, 600, 20},
  };
  for (auto [mode, dpi, w, h, size] : cases)
    EXPECT_EQ(ToolbarIconSize(mode, dpi, w, h), size) << mode << " " << dpi << " " << w << "x" << h;
}

TEST(StatusTexts, StarReadout) {
  TStarItem s = InitStar(10, 20, 100, 8, 2, 6);
  s.Flux = 123456.5;
  s.FWHM = 2.34f;
  s.Roundness = 0.875f;
  struct Row {
    const char* name;
    bool mag;
    double magValue;
    float bv;
    const char* text;
  };
  const Row rows[] = {
      {"flux only", false, 0, kNoBV, "ADU = 123456.5   FWHM = 2.3  0.88        "},
      {"magnitude", true, 12.3456, kNoBV, "Mag = 12.346   ADU = 123456.5   FWHM = 2.3  0.88        "},
      // "%-5.3f" pads a short value on the right; B-V follows the magnitude.
      {"magnitude and colour", true, -1.5, 0.25f,
       "Mag = -1.500   B-V = 0.250   ADU = 123456.5   FWHM = 2.3  0.88        "},
      {"B-V 99 is none", false, 0, 99.0f, "ADU = 123456.5   FWHM = 2.3  0.88        "},
  };
  for (const Row& r : rows) {
    s.HasMag = r.mag;
    s.Mag = r.magValue;
    s.BV = r.bv;
    EXPECT_EQ(StarReadoutText(s), r.text) << r.name;
  }
  // "%.9g" keeps nine digits; "%3.1f" pads to three.
  s.HasMag = false;
  s.BV = kNoBV;
  s.Flux = 1234567890123.0;
  s.FWHM = 0.5f;
  EXPECT_EQ(StarReadoutText(s), "ADU = 1.23456789e+12   FWHM = 0.5  0.88        ");
}

TEST(StatusTexts, StarPosition) {
  TMiscOptions o;
  o.CoordsDegrees = false;
  o.CoordsHMS = true;
  TStarItem s = InitStar(10, 20, 100, 8, 2, 6);
  s.Xc = 10.256f;
  s.Yc = 5.0f;
  // Without sky coordinates the centroid is shown with two decimals, so 10.256 becomes 10.26.
  EXPECT_EQ(StarPositionText(s, o), "Star  cx,cy = 10.26 , 5.00");
  s.Xc = 1234.5f;
  EXPECT_EQ(StarPositionText(s, o), "Star  cx,cy = 1234.50 , 5.00");
  s.HasRADec = true;
  s.RA = 150.25;
  s.Dec = -10.5;
  const std::string coords = CoordinatesToText(s.Dec, s.RA, o);
  ASSERT_FALSE(coords.empty());
  EXPECT_EQ(StarPositionText(s, o), "Star:  " + coords);
  // A name follows while the text stays under 50 characters.
  s.SetName("HD 1234");
  ASSERT_LT(("Star:  " + coords + "  HD 1234").size(), 50u);
  EXPECT_EQ(StarPositionText(s, o), "Star:  " + coords + "  HD 1234");
  // "Star:  " and the two blanks before a name add nine characters, so a 45-character name passes
  // 50 whatever the coordinates and is left off.
  s.SetName(std::string(45, 'N'));
  EXPECT_EQ(StarPositionText(s, o), "Star:  " + coords);
}
