/*
 * Unit tests for the astronomy library: Julian days and month lengths, the WCS record's init,
 * flips and crop, the RA/Dec text formatters, the parsers for numbers, angles, RA/Dec pairs and
 * dates, angular separation, position angles, the Sun's position, percent-encoding and web links.
 * Most tests are tables of Row structs, each holding an input and its expected result. A loop
 * checks every row and streams the input into the failure message so the failing row can be found.
 * Hms and Dms build degrees from sexagesimal parts, so rows near rounding limits can be written in
 * the units of the output. The geometry functions take and return radians, converted through kRad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "base/TextCoding.h"
#include "wcs/ImaWCS.h"
#include "wcs/LibAstro.h"
#include "options/uQuorvane.h"

using namespace orlu;

namespace {

constexpr double kPi = std::numbers::pi;
// Multiply degrees by kRad to get radians, and divide a radian result by it to get degrees.
constexpr double kRad = kPi / 180.0;
// NaN and both infinities are fed to every formatter and parser that has a non-finite case; the
// expected result there is an empty string or a rejected input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// RA in degrees of h m s (time), Dec in degrees of d m s (arc).
constexpr double Hms(double h, double m, double s) { return (h * 3600 + m * 60 + s) / 240.0; }
// One hour of RA is 15°, so Hms divides seconds by 240: Hms(12, 30, 0) = 45000 / 240 = 187.5.
// Dms(45, 29, 36) = 45 + 0.48333 + 0.01 = 45.49333, which rounds up to "+45 30" in the minutes
// forms.
constexpr double Dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

}  // namespace

// The day argument carries the fraction of the day, so day 1.5 is noon and JD 2451545.0. The rows
// on either side of the 1582 reform are exactly one JD apart, so JulianDay must switch from the
// Julian to the Gregorian calendar between those two dates.
TEST(LibAstro, JulianDayMatchesPublishedValues) {
  struct Row {
    int32_t y, m;
    double d, want;
  };
  const Row rows[] = {
      {2000, 1, 1.5, 2451545.0},
      {2023, 3, 15 + 22.5 / 24, 2460019.4375},
      {1957, 10, 4.81, 2436116.31},  // Meeus, example 7.a
      {333, 1, 27.5, 1842713.0},     // Meeus, example 7.b (Julian calendar)
      {1582, 10, 15, 2299160.5},     // first Gregorian day
      {1582, 10, 4, 2299159.5},      // last Julian day, the day before
      {1600, 1, 1, 2305447.5},
      {1900, 1, 1, 2415020.5},
  };
  // A tolerance of 1e-9 days is about 0.1 ms, so the JD for each published date must match almost
  // exactly.
  for (const Row& r : rows) EXPECT_NEAR(JulianDay(r.y, r.m, r.d), r.want, 1e-9) << r.y;
}

TEST(LibAstro, DaysInMonth) {
  struct Row {
    int32_t y, m, want;
  };
  // 1900 is not a leap year under the Gregorian century rule. 1500 is a leap year because it falls
  // before the reform. Month 0 and month 13 give 0 instead of failing.
  const Row rows[] = {{2021, 2, 28}, {2020, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
                      {1500, 2, 29}, {2021, 4, 30}, {2021, 12, 31}, {2021, 13, 0},
                      {2021, 0, 0}};
  for (const Row& r : rows) EXPECT_EQ(DaysInMonth(r.y, r.m), r.want) << r.y << "-" << r.m;
}

// InitWCS(101, 51) puts the reference pixel at the grid centre in zero-based pixels, (101 − 1) / 2
// = 50 and (51 − 1) / 2 = 25. The flips below show that CD11 starts at -1e-5 and CD22 at 1e-5, and
// ICD11 and ICD22 are checked as their reciprocals.
TEST(ImaWCS, NewRecordAndFlips) {
  TWcs w;
  w.InitWCS(101, 51);
  EXPECT_DOUBLE_EQ(w.X0, 50.0);
  EXPECT_DOUBLE_EQ(w.Y0, 25.0);
  EXPECT_NEAR(w.RA0, 270.0 * 3.14159265358979323846 / 180.0, 1e-15);
  EXPECT_DOUBLE_EQ(w.ICD11, -1e5);
  EXPECT_DOUBLE_EQ(w.ICD22, 1e5);
  EXPECT_FALSE(w.HasSipTerms());

  w.HasSIP = true;
  // Each of the 15 SIP coefficients gets its own value, 1..15 in A and -1..-15 in B, so every sign
  // change can be traced to one index. The test's own comments map index 0 to the _0_0 term, 1 to
  // _1_0 and 2 to _0_1.
  for (size_t k = 0; k < 15; ++k) {
    w.SipA.Coef[k] = 1.0 + double(k);
    w.SipB.Coef[k] = -1.0 - double(k);
  }
  w.CD12 = 2e-6;
  // UpdateDerived runs after the direct edits to HasSIP, the coefficients and CD12, so the
  // snapshot below holds consistent derived fields. The == checks after each pair of flips depend
  // on that.
  w.UpdateDerived();
  const TWcs before = w;
  // A horizontal flip of a 101-pixel width maps X0 = 50 onto 100 − 50 = 50, so X0 stays put. CD11
  // changes sign, while the nonzero CD12 is kept.
  w.FlipWCS(101, 51, false);
  EXPECT_DOUBLE_EQ(w.X0, 50.0);
  EXPECT_DOUBLE_EQ(w.CD11, 1e-5);
  EXPECT_DOUBLE_EQ(w.CD12, 2e-6);
  // In A, terms with even p change sign and terms with odd p are kept. In B it is the other way
  // round: B_0_0 stays -1 and B_1_0 turns from -2 into 2.
  EXPECT_DOUBLE_EQ(w.SipA.Coef[0], -1.0);  // A_0_0: even p changes sign in A
  EXPECT_DOUBLE_EQ(w.SipA.Coef[1], 2.0);   // A_1_0
  EXPECT_DOUBLE_EQ(w.SipB.Coef[0], -1.0);  // B keeps even p
  EXPECT_DOUBLE_EQ(w.SipB.Coef[1], 2.0);   // B_1_0: odd p changes sign
  w.FlipWCS(101, 51, false);
  // Flipping twice on the same axis must restore every field exactly, which is what the comparison
  // with `before` checks.
  EXPECT_TRUE(w == before);
  // A vertical flip mirrors the q exponent in the same way: A changes odd q, B changes even q, and
  // CD22 turns from 1e-5 into -1e-5.
  w.FlipWCS(101, 51, true);
  EXPECT_DOUBLE_EQ(w.CD22, -1e-5);
  EXPECT_DOUBLE_EQ(w.SipA.Coef[2], -3.0);  // A_0_1: odd q changes sign in A
  EXPECT_DOUBLE_EQ(w.SipB.Coef[2], -3.0);  // B_0_1 kept
  EXPECT_DOUBLE_EQ(w.SipB.Coef[0], 1.0);   // B_0_0: even q changes sign in B
  w.FlipWCS(101, 51, true);
  EXPECT_TRUE(w == before);
  // Cropping at origin (10, 5) shifts the reference pixel by that origin: 50 − 10 = 40 and 25 − 5
  // = 20.
  w.CropWCS(10, 5);
  EXPECT_DOUBLE_EQ(w.X0, 40.0);
  EXPECT_DOUBLE_EQ(w.Y0, 20.0);
}

// ---------------------------------------------------------------------------------------
// Formatters

TEST(LibAstro, SexagesimalFormsRoundCarryAndWrap) {
  using Fn = std::string (*)(double);
  // The function pointer and its name travel together, so one table covers all formatters and the
  // failure message names the one that failed.
  struct Row {
    Fn fn;
    const char* name;
    double v;
    const char* want;
  };
  // Rounding happens on the whole value before it is split into fields, so a carry runs upwards.
  // For example, 59.9996 s rounds to 60.000 and shows as "00 01 00.000", and 23 59 59.9996 wraps
  // to "00 00 00.000". Negative RA is reduced into [0, 360): -7215° becomes 345°, which is 23 h.
  // Non-finite input gives "".
  const Row rows[] = {
      {RAToText, "RAToText", 0.0, "00 00 00.000"},
      {RAToText, "RAToText", 10.5, "00 42 00.000"},
      {RAToText, "RAToText", 187.5, "12 30 00.000"},
      {RAToText, "RAToText", Hms(1, 2, 3.456), "01 02 03.456"},
      {RAToText, "RAToText", Hms(0, 0, 59.9996), "00 01 00.000"},  // carry into minutes
      {RAToText, "RAToText", Hms(0, 0, 59.9994), "00 00 59.999"},
      {RAToText, "RAToText", Hms(5, 59, 59.9996), "06 00 00.000"},  // carry into hours
      {RAToText, "RAToText", Hms(23, 59, 59.9996), "00 00 00.000"},  // wrap past 24 h
      {RAToText, "RAToText", Hms(23, 59, 59.9994), "23 59 59.999"},
      {RAToText, "RAToText", 359.99999999, "00 00 00.000"},
      {RAToText, "RAToText", -15.0, "23 00 00.000"},  // normalised, not cast
      {RAToText, "RAToText", 375.0, "01 00 00.000"},
      {RAToText, "RAToText", -1e-20, "00 00 00.000"},
      {RAToText, "RAToText", -7200.0 - 15.0, "23 00 00.000"},
      {RAToText, "RAToText", kNaN, ""},
      {RAToText, "RAToText", kInf, ""},
      {RAToText, "RAToText", -kInf, ""},
      {RAToTextTenths, "RAToTextTenths", 187.5, "12 30 00.0"},
      {RAToTextTenths, "RAToTextTenths", Hms(0, 59, 59.96), "01 00 00.0"},
      {RAToTextTenths, "RAToTextTenths", Hms(0, 59, 59.94), "00 59 59.9"},
      {RAToTextTenths, "RAToTextTenths", Hms(23, 59, 59.97), "00 00 00.0"},
      {RAToTextTenths, "RAToTextTenths", kNaN, ""},
      {RAToTextMinutes, "RAToTextMinutes", 187.5, "12 30.0"},
      {RAToTextMinutes, "RAToTextMinutes", Hms(12, 29, 57.1), "12 30.0"},
      {RAToTextMinutes, "RAToTextMinutes", Hms(12, 29, 56.9), "12 29.9"},
      {RAToTextMinutes, "RAToTextMinutes", Hms(12, 34, 30), "12 34.5"},
      {RAToTextMinutes, "RAToTextMinutes", Hms(23, 59, 57.5), "00 00.0"},
      {DecToText, "DecToText", 0.0, "+00 00 00.00"},
      {DecToText, "DecToText", -0.5, "-00 30 00.00"},
      {DecToText, "DecToText", 41.25, "+41 15 00.00"},
      {DecToText, "DecToText", -Dms(12, 34, 56.78), "-12 34 56.78"},
      {DecToText, "DecToText", Dms(45, 59, 59.996), "+46 00 00.00"},
      {DecToText, "DecToText", Dms(45, 59, 59.994), "+45 59 59.99"},
      {DecToText, "DecToText", -0.4 / 3600, "-00 00 00.40"},
      {DecToText, "DecToText", -90.0, "-90 00 00.00"},
      {DecToText, "DecToText", kNaN, ""},
      {DecToTextSeconds, "DecToTextSeconds", -0.5, "-00 30 00"},
      {DecToTextSeconds, "DecToTextSeconds", -0.4 / 3600, "-00 00 00"},  // sign kept
      {DecToTextSeconds, "DecToTextSeconds", Dms(12, 34, 56.6), "+12 34 57"},
      {DecToTextSeconds, "DecToTextSeconds", Dms(12, 34, 56.4), "+12 34 56"},
      {DecToTextSeconds, "DecToTextSeconds", Dms(12, 59, 59.6), "+13 00 00"},
      {DecToTextSeconds, "DecToTextSeconds", -kInf, ""},
      {DecToTextMinutes, "DecToTextMinutes", 45.5, "+45 30"},
      {DecToTextMinutes, "DecToTextMinutes", -0.5, "-00 30"},
      {DecToTextMinutes, "DecToTextMinutes", Dms(45, 29, 36), "+45 30"},
      {DecToTextMinutes, "DecToTextMinutes", Dms(45, 29, 24), "+45 29"},
      {DecToTextMinutes, "DecToTextMinutes", 89.999, "+90 00"},
      {RADegToText, "RADegToText", 10.5, "10.500000"},
      {RADegToText, "RADegToText", 5.0, "5.000000 "},
      {RADegToText, "RADegToText", -15.0, "345.000000"},
      {RADegToText, "RADegToText", -1e-20, "0.000000 "},
      {RADegToText, "RADegToText", kNaN, ""},
      {DecDegToText, "DecDegToText", 41.25, "+41.250000 "},
      {DecDegToText, "DecDegToText", 5.5, "+5.500000  "},
      {DecDegToText, "DecDegToText", -5.5, "-5.500000 "},
      {DecDegToText, "DecDegToText", 0.0, "0.000000  "},
      {DecDegToText, "DecDegToText", -45.123456789, "-45.123457"},
      {DecDegToText, "DecDegToText", kInf, ""},
  };
  // Each row is one call, and the failure message shows the function name with its argument.
  for (const Row& r : rows) EXPECT_EQ(r.fn(r.v), r.want) << r.name << "(" << r.v << ")";
}

// The compact forms drop trailing zero fields unless forceMinutes or forceSeconds ask for them,
// and round to whole seconds first. Dms(44, 59, 59.6) rounds to 45 00 00, and the zero fields then
// vanish, leaving "+45". Dec is limited to ±90, and RA wraps past 24 h.
TEST(LibAstro, CompactForms) {
  struct Row {
    bool ra;
    bool forceMinutes, forceSeconds;
    double v;
    const char* want;
  };
  const Row rows[] = {
      {false, false, false, 45.0, "+45"},
      {false, false, false, 45.5, "+45 30"},
      {false, true, true, 45.0, "+45 00 00"},
      {false, true, false, 45.0, "+45 00"},
      {false, false, false, Dms(45, 0, 10), "+45 00 10"},
      {false, false, false, Dms(45, 0, 9.6), "+45 00 10"},
      {false, false, false, Dms(44, 59, 59.6), "+45"},
      {false, false, false, -0.5, "-00 30"},
      {false, false, false, -Dms(10, 20, 30.2), "-10 20 30"},
      {false, false, false, 89.99999, "+90"},  // limited to 90
      {false, true, true, -89.99999, "-90 00 00"},
      {false, false, false, kNaN, ""},
      {true, false, false, 180.0, "12"},
      {true, false, false, 187.5, "12 30"},
      {true, true, true, 180.0, "12 00 00"},
      {true, false, false, Hms(12, 0, 5), "12 00 05"},
      {true, false, false, Hms(12, 59, 59.6), "13"},
      {true, false, false, Hms(23, 59, 59.6), "00"},  // wraps
      {true, false, false, -15.0, "23"},
      {true, true, false, kInf, ""},
  };
  for (const Row& r : rows) {
    const std::string got = r.ra ? RAToTextCompact(r.forceMinutes, r.forceSeconds, r.v)
                                 : DecToTextCompact(r.forceMinutes, r.forceSeconds, r.v);
    EXPECT_EQ(got, r.want) << (r.ra ? "RA " : "Dec ") << r.v << " " << r.forceMinutes
                           << r.forceSeconds;
  }
}

TEST(LibAstro, RADecAndCoordinatesTexts) {
  // RADecToText takes Dec first and RA second. It shows RA to tenths of a second and Dec to whole
  // seconds, with two spaces between them.
  EXPECT_EQ(RADecToText(-0.5, 187.5), "12 30 00.0  -00 30 00");
  EXPECT_EQ(RADecToText(kNaN, 187.5), "");

  struct Row {
    bool hms, degrees;
    const char* want;
  };
  // CoordinatesToText also takes Dec before RA. With both flags set the degree form comes first.
  // With neither flag set it falls back to the sexagesimal form, so the text is never empty.
  const Row rows[] = {
      {true, false, "00 42 00.000 +41 15 00.00"},
      {false, true, "10.500000 +41.250000    "},
      {true, true, "10.500000 +41.250000    00 42 00.000 +41 15 00.00"},
      {false, false, "00 42 00.000 +41 15 00.00"},  // never empty
  };
  for (const Row& r : rows)
    EXPECT_EQ(CoordinatesToText(41.25, 10.5, r.hms, r.degrees), r.want) << r.hms << r.degrees;
  EXPECT_EQ(CoordinatesToText(kNaN, 10.5, true, true), "");
  EXPECT_EQ(CoordinatesToText(41.25, kInf, true, false), "");

  TMiscOptions options;
  // The defaults of TMiscOptions pick the sexagesimal form only. The options overload must give
  // the same text as the flag overload for the same choices.
  EXPECT_TRUE(options.CoordsHMS);
  EXPECT_FALSE(options.CoordsDegrees);
  EXPECT_EQ(CoordinatesToText(-0.5, 187.5, options), "12 30 00.000 -00 30 00.00");
  options.CoordsDegrees = true;
  options.CoordsHMS = false;
  EXPECT_EQ(CoordinatesToText(-0.5, 187.5, options), "187.500000 -0.500000    ");
}

// ArcToText takes radians and writes arcminutes and arcseconds without folding minutes into
// degrees, so 180° is 10800'. The seconds lose their trailing zeros. 1.2535° is 75.21', shown as
// "75' 12.6\"", and 59.996" rounds to 60" and carries into "1' 0\"".
TEST(LibAstro, ArcToText) {
  struct Row {
    double deg;
    const char* want;
  };
  const Row rows[] = {
      {0.5, "30' 0\""},
      {1.2535, "75' 12.6\""},  // 75.21 minutes
      {1.0 / 3600, "0' 1\""},
      {12.34 / 3600, "0' 12.34\""},
      {59.996 / 3600, "1' 0\""},  // rounds to the next minute
      {0.004 / 3600, "0' 0\""},
      {0.0, "0' 0\""},
      {180.0, "10800' 0\""},
  };
  for (const Row& r : rows) EXPECT_EQ(ArcToText(r.deg * kRad), r.want) << r.deg;
  EXPECT_EQ(ArcToText(kNaN), "");
  EXPECT_EQ(ArcToText(kInf), "");
  // A value as large as 1e300 must still give text: the minute field saturates instead of
  // overflowing its integer conversion.
  EXPECT_FALSE(ArcToText(1e300).empty());  // saturates instead of overflowing
}

// ---------------------------------------------------------------------------------------
// Parsers

TEST(LibAstro, ParseNumbers) {
  struct Row {
    const char* text;
    unsigned flags;
    size_t room;
    std::vector<double> want;
  };
  // A 1 followed by 400 zeros is beyond double range, so that token is skipped and only the 7 is
  // kept.
  const std::string huge = "1" + std::string(400, '0') + " 7";
  // Commas act as decimal points, and °, ', ", h and m separate numbers. A token with an inner
  // sign or two points ("1-2", "5+3", "1.2.3") is dropped whole unless kMinusIsSeparator makes '-'
  // split it. At most `room` numbers are stored, so four numbers with room for two return 2. With
  // kSignedZeros, "-0" becomes -1e-18 so that a later sign test sees it.
  const Row rows[] = {
      {"12 30 45.5", 0, 6, {12, 30, 45.5}},
      {"1,5;2.5", 0, 6, {1.5, 2.5}},
      {"+5 -3", 0, 6, {5, -3}},
      {"1-2 7", 0, 6, {7}},  // "1-2" is no number
      {"1-2 7", kMinusIsSeparator, 6, {1, 2, 7}},
      {"2023-03-15", kMinusIsSeparator, 6, {2023, 3, 15}},
      {"1.2.3 4", 0, 6, {4}},
      {"5+3 8", 0, 6, {8}},
      {"12\xC2\xB0" "30'15\"", 0, 6, {12, 30, 15}},
      {"12h30m", 0, 6, {12, 30}},
      {".5 5.", 0, 6, {0.5, 5}},
      {"- . , +", 0, 6, {}},
      {"1 2 3 4", 0, 2, {1, 2}},
      {"abc", 0, 3, {}},
      {"", 0, 3, {}},
      {"-0 5", kSignedZeros, 3, {-1e-18, 5}},
      {huge.c_str(), 0, 3, {7}},  // out of range: skipped
  };
  for (const Row& r : rows) {
    // Filling the slots with 99 first shows whether ParseNumbers writes past the count it returns.
    std::vector<double> got(r.room, 99.0);
    const int32_t n = ParseNumbers(r.text, got, r.flags);
    ASSERT_EQ(size_t(n), r.want.size()) << r.text;
    for (size_t i = 0; i < r.want.size(); ++i) EXPECT_EQ(got[i], r.want[i]) << r.text << i;
  }
  // Without kSignedZeros "-0" is plain zero and sign tests miss it.
  double v[1];
  // The call uses the default flags, so "-0" must parse as a value that is not below zero.
  ASSERT_EQ(ParseNumbers("-0", v), 1);
  EXPECT_FALSE(v[0] < 0);
}

TEST(LibAstro, ParseAngle) {
  struct Row {
    const char* text;
    bool ok;
    double want;
  };
  // The fields combine as d + m/60 + s/3600, with the sign of the first field applied to the whole
  // angle. So "-00:30:36" gives -(0.5 + 0.01) = -0.51. Trailing letters such as "N" are ignored.
  const Row rows[] = {
      {"12 30 00", true, 12.5},
      {"-12 30", true, -12.5},
      {"-0 30 00", true, -0.5},  // the sign of a zero first field counts
      {"-00:30:36", true, -0.51},
      {"+5 30", true, 5.5},
      {"45", true, 45.0},
      {"12\xC2\xB0" "30'36\"", true, 12.51},
      {"48,5 N", true, 48.5},
      {"", false, 0.0},
      {"north", false, 0.0},
  };
  for (const Row& r : rows) {
    // Starting v at 77 shows that a failed parse sets v to 0 instead of leaving it unchanged.
    double v = 77;
    EXPECT_EQ(ParseAngle(r.text, v), r.ok) << r.text;
    EXPECT_NEAR(v, r.want, 1e-12) << r.text;
  }
}

TEST(LibAstro, ParseRaDec) {
  struct Row {
    std::string text;
    bool validate;
    bool ok;
    double ra, dec;
  };
  // The split between RA and Dec falls at a sign that is not leading, or at a degree sign, which
  // also marks RA in degrees. Without a sign, six numbers split 3 + 3, five split 3 + 2 and four
  // split 2 + 2, while three are ambiguous and rejected. Extra numbers after six are ignored. Text
  // starting with letters is treated as an object name and rejected.
  const Row rows[] = {
      {"12 30 00 -00 30 00", true, true, 187.5, -0.5},
      {"12 30 +45 30", true, true, 187.5, 45.5},
      {"12h30m +45\xC2\xB0", true, true, 187.5, 45.0},  // degree sign after the Dec sign
      {"187.5\xC2\xB0 +45", true, true, 187.5, 45.0},   // degree sign before: RA in degrees
      {"10,5\xC2\xB0-41.25", true, true, 10.5, -41.25},
      {"12 30 00 45 30 00", true, true, 187.5, 45.5},  // six numbers, no sign
      {"12 30 00 45 30", true, true, 187.5, 45.5},     // five
      {"12 30 45 30", true, true, 187.5, 45.5},        // four: h m d m
      {"12:30:00.0 -45:30:00.0", true, true, 187.5, -45.5},
      {"0 0 -0 30", true, true, 0.0, -0.5},
      {"+12 30 +45", true, true, 187.5, 45.0},  // a leading sign is not the split
      {"  12 30 -45  ", true, true, 187.5, -45.0},
      {"12 30 45", true, false, 0, 0},  // three numbers without a sign
      {"12 30 00 45 30 00 7", true, true, 187.5, 45.5},
      {"12 +", true, false, 0, 0},
      {"+45", true, false, 0, 0},
      {"M 31", true, false, 0, 0},  // object names
      {"NGC 224", true, false, 0, 0},
      {"aM 31 +10", true, false, 0, 0},
      {"12", true, false, 0, 0},  // too short
      {"", false, false, 0, 0},
      {"25 00 00 +10", true, false, 0, 0},  // RA 375°
      {"25 00 00 +10", false, true, 375.0, 10.0},
      {"12 00 00 +90 30", true, true, 180.0, 90.0},  // inside the margin: limited
      {"12 00 00 -90 30", true, true, 180.0, -90.0},
      {"12 00 00 +91 00", true, false, 0, 0},
      {"12 00 00 +91 00", false, true, 180.0, 91.0},
      {std::string(308, '9') + " +45", false, false, 0, 0},  // RA overflows to infinity
  };
  for (const Row& r : rows) {
    // The starting values 55 and 66 show that a failure resets both outputs to 0.
    double ra = 55, dec = 66;
    EXPECT_EQ(ParseRaDec(r.text, r.validate, ra, dec), r.ok) << r.text;
    EXPECT_NEAR(ra, r.ra, 1e-9) << r.text;
    EXPECT_NEAR(dec, r.dec, 1e-9) << r.text;
  }
}

// ---------------------------------------------------------------------------------------
// Dates (reference JDs from the proleptic Gregorian day count: 0001-01-01 is JD 1721425.5)

TEST(LibAstro, DateTimeToJD) {
  constexpr double kJ2000 = 2451545.0;
  struct Row {
    const char* date;
    const char* time;
    bool ok;
    double jd;
  };
  // A date containing 'T' ignores the time text. It needs seconds, accepts fractional seconds, and
  // allows 24:00:00 but not 24:00:01. A date without a time text means noon. A two-digit year
  // ending in 24 is 2024, while one ending in 25 is 1925. Slashed dates are day/month/year, so
  // "03/15/23" fails on month 15. Days dropped by the 1582 reform are rejected. On any failure jd
  // is set to J2000, not left at 0.
  const Row rows[] = {
      {"2023-03-15T22:30:00", "", true, 2460019.4375},
      {"2023-03-15T22:30:00", "03:00:00", true, 2460019.4375},  // time text unused
      {"2023-03-15T22:30:00.5", "", true, 2460019.4375 + 0.5 / 86400},
      {"2023-03-15T00:00:00Z", "", true, 2460018.5},
      {"2000-01-01T12:00:00", "", true, kJ2000},
      {"1999-12-31T24:00:00", "", true, 2451544.5},
      {"15/03/23", "22:30:00", true, 2460019.4375},
      {"2023-03-15", "22:30:00", true, 2460019.4375},
      {"15-03-2023", "22:30:00", true, 2460019.4375},
      {"15.03.2023", "22:30:00", false, kJ2000},  // "15.03.2023" is no number
      {"2023-03-15", "", true, 2460019.0},  // noon
      {"2023-03-15", "22:30", true, 2460019.4375},
      {"15/03/25", "", true, 2424225.0},  // 1925
      {"15/03/24", "", true, 2460385.0},  // 2024
      {"2024-02-29", "06:00:00", true, 2460369.75},
      {"1582-10-15", "00:00:00", true, 2299160.5},
      {"1582-10-04", "00:00:00", true, 2299159.5},
      {"", "", false, kJ2000},
      {"2023-03", "", false, kJ2000},
      {"2023-02-29", "", false, kJ2000},  // impossible dates
      {"2023-04-31", "", false, kJ2000},
      {"2023-13-01", "", false, kJ2000},
      {"2023-00-10", "", false, kJ2000},
      {"2023-03-00", "", false, kJ2000},
      {"03/15/23", "", false, kJ2000},  // month 15
      {"1582-10-10", "", false, kJ2000},  // skipped by the calendar change
      {"2023-03-15T22:30", "", false, kJ2000},
      {"2023-03-15T25:00:00", "", false, kJ2000},
      {"2023-03-15T24:00:01", "", false, kJ2000},
      {"2023-03-15", "22:61:00", false, kJ2000},
      {"2023-03-15", "-1:00:00", false, kJ2000},
      {"99999999999-03-15", "", false, kJ2000},
  };
  for (const Row& r : rows) {
    double jd = 0;
    EXPECT_EQ(DateTimeToJD(r.date, r.time, jd), r.ok) << r.date << " " << r.time;
    EXPECT_NEAR(jd, r.jd, 1e-7) << r.date << " " << r.time;
  }
  // JDToDateTime counts days from JD 2415018.5, which maps to 0: 2451545.0 − 2415018.5 = 36526.5.
  EXPECT_DOUBLE_EQ(JDToDateTime(kJ2000), 36526.5);  // 2000-01-01 12:00
  EXPECT_DOUBLE_EQ(JDToDateTime(2415018.5), 0.0);
}

// ---------------------------------------------------------------------------------------
// Spherical geometry

TEST(LibAstro, AngularSeparation) {
  struct Row {
    // The argument order is dec2, dec1, ra2, ra1, matching the call below. The rows hold degrees
    // and are converted to radians at the call.
    double dec2, dec1, ra2, ra1;  // degrees
    double want;                  // degrees
    double tol;
  };
  const double mas = 1.0 / 3600000.0;
  // The result must not be NaN for identical or antipodal points, where an arccosine can fall just
  // outside its domain through rounding. It must also resolve a pair 1 mas apart to one part in a
  // million, and the 1° and 359° pair must measure 2° across RA 0.
  const Row rows[] = {
      {30, 30, 60, 60, 0, 0},                         // identical
      {89.9999, 89.9999, 10, 10, 0, 0},
      {-30, 30, 240, 60, 180, 1e-9},                  // antipodal
      {-90, 90, 0, 0, 180, 1e-9},
      {0, 0, 90, 0, 90, 1e-12},
      {90, 0, 0, 123, 90, 1e-12},
      {0, 0, 359, 1, 2, 1e-12},                       // across RA 0
      {-11.1614, 19.1825, 201.2983, 213.9154, 32.7930, 1e-4},  // Meeus, example 17.a
      {20 + mas, 20, 100, 100, mas, mas * 1e-6},      // close pair keeps its precision
      {0, 0, 100 + 10 * mas, 100, 10 * mas, mas * 1e-5},
  };
  for (const Row& r : rows) {
    const double got = AngularSeparation(r.dec2 * kRad, r.dec1 * kRad, r.ra2 * kRad, r.ra1 * kRad);
    ASSERT_FALSE(std::isnan(got)) << r.dec2 << " " << r.ra2;
    EXPECT_NEAR(got / kRad, r.want, r.tol) << r.dec2 << " " << r.dec1 << " " << r.ra2;
  }
}

TEST(LibAstro, PositionAngles) {
  struct Row {
    double dec2, dec1, ra2, ra1;  // degrees
    double west, north;           // degrees
  };
  // The table fixes both conventions: the North angle is 0 towards north, +90 towards larger RA,
  // -90 towards west and -180 towards south. In every row the West angle equals the North angle
  // plus 90°.
  const Row rows[] = {
      {20, 10, 50, 50, 90, 0},      // north
      {10, 10, 55, 50, 180, 90},    // east (larger RA)
      {10, 10, 45, 50, 0, -90},     // west
      {0, 10, 50, 50, -90, -180},   // south
      {0, 0, 359, 1, 0, -90},       // west across RA 0
      {0, 0, 1, 359, 180, 90},      // east across RA 0
      {60, 60, 50, 40, 180, 90},
  };
  for (const Row& r : rows) {
    const double d2 = r.dec2 * kRad, d1 = r.dec1 * kRad, a2 = r.ra2 * kRad, a1 = r.ra1 * kRad;
    EXPECT_NEAR(PositionAngleWest(d2, d1, a2, a1) / kRad, r.west, 1e-9) << r.dec2 << r.ra2;
    EXPECT_NEAR(PositionAngleNorth(d2, d1, a2, a1) / kRad, r.north, 1e-9) << r.dec2 << r.ra2;
  }
  // Towards north-east on the equator: 45° east of north, 135° from west.
  const double ne = PositionAngleNorth(0.01, 0, 0.01, 0) / kRad;
  EXPECT_NEAR(ne, 45.0, 0.01);
  EXPECT_NEAR(PositionAngleWest(0.01, 0, 0.01, 0) / kRad, 135.0, 0.01);
}

TEST(LibAstro, SunPositionMatchesPublishedValues) {
  // 1992 October 13.0 TD (Meeus, examples 25.a and 26.a).
  double ra = 0, dec = 0;
  // JD 2448908.5 is the date of the published example. RA and Dec come back in radians.
  SunPosition(2448908.5, ra, dec);
  // Geometric position referred to J2000 (from the rectangular coordinates X = -0.9373959,
  // Y = -0.3131679, Z = -0.1357792 AU): RA 198.47359°, Dec -7.82251°.
  EXPECT_NEAR(ra / kRad, 198.47359, 0.01);
  EXPECT_NEAR(dec / kRad, -7.82251, 0.01);
  // Apparent place of date, RA 198.38083°, Dec -7.78507°: 7.2 years of precession apart.
  EXPECT_NEAR(ra / kRad, 198.38083, 0.12);
  EXPECT_NEAR(dec / kRad, -7.78507, 0.05);

  // Near the March equinox the Sun crosses RA 0: the result stays in [0, 2π).
  for (double jd = 2460020.0; jd < 2460030.0; jd += 0.25) {
    SunPosition(jd, ra, dec);
    EXPECT_GE(ra, 0.0);
    EXPECT_LT(ra, 2 * kPi);
  }
  // Two days after the March equinox of 2023 (March 20, 21:24 UT) the Sun is just past RA 0.
  SunPosition(2460026.0, ra, dec);
  EXPECT_GT(ra / kRad, 0.5);
  EXPECT_LT(ra / kRad, 2.0);
  EXPECT_GT(dec / kRad, 0.2);
  EXPECT_LT(dec / kRad, 1.0);
}

// ---------------------------------------------------------------------------------------
// Web links

TEST(LibAstro, PercentEncode) {
  struct Row {
    const char* text;
    const char* want;
  };
  // Letters, digits and "-_.~" pass unchanged. A space becomes %20, not '+'. Hex digits are upper
  // case, and each byte of a UTF-8 sequence is encoded separately.
  const Row rows[] = {
      {"a b+c", "a%20b%2Bc"},
      {"00 42 00.000 +41 15 00.00", "00%2042%2000.000%20%2B41%2015%2000.00"},
      {"-00 30", "-00%2030"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"&=?#%", "%26%3D%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(PercentEncode(r.text), r.want) << r.text;
}

TEST(LibAstro, WebLinks) {
  auto query = [](const std::string& link) {
    const size_t q = link.find('?');
    return q == std::string::npos ? std::string() : link.substr(q);
  };
  // ImageAtlasLink takes the field of view, then Dec, then RA. The target is the percent-encoded
  // sexagesimal form of CoordinatesToText. The field of view is printed to at most three decimals
  // without trailing zeros: 0.123456 gives 0.123 and 0.25 stays 0.25.
  const std::string atlas = ImageAtlasLink(1.5, 41.25, 10.5);
  EXPECT_EQ(atlas.rfind("https://", 0), 0u) << atlas;
  EXPECT_EQ(query(atlas), "?target=00%2042%2000.000%20%2B41%2015%2000.00&fov=1.5");
  EXPECT_EQ(query(ImageAtlasLink(0.123456, -0.5, 187.5)),
            "?target=12%2030%2000.000%20-00%2030%2000.00&fov=0.123");
  EXPECT_EQ(query(ImageAtlasLink(15.0 / 60, 0, 0)),
            "?target=00%2000%2000.000%20%2B00%2000%2000.00&fov=0.25");

  // ObjectDatabaseLink takes a radius in degrees and writes it in arcminutes: 12/3600° is 0.2' and
  // 30/3600° is 0.5'.
  const std::string db = ObjectDatabaseLink(12.0 / 3600, -0.5, 187.5);
  EXPECT_EQ(db.rfind("https://", 0), 0u) << db;
  EXPECT_EQ(query(db), "?Coord=12%2030%2000.000%20-00%2030%2000.00&Radius=0.2");
  EXPECT_EQ(query(ObjectDatabaseLink(30.0 / 3600, 41.25, 10.5)),
            "?Coord=00%2042%2000.000%20%2B41%2015%2000.00&Radius=0.5");

  // A non-finite coordinate gives an empty link instead of a malformed one.
  EXPECT_EQ(ImageAtlasLink(1.0, kNaN, 10.0), "");
  EXPECT_EQ(ObjectDatabaseLink(0.1, 10.0, kInf), "");
}

TEST(LibAstro, HugeValuesGiveTextsWithoutOverflow) {
  // Fields saturate instead of converting out-of-range doubles (checked under UBSan).
  for (const double v : {1e300, -1e300, 4e9, -4e9}) {
    EXPECT_FALSE(RAToText(v).empty()) << v;
    EXPECT_FALSE(RAToTextMinutes(v).empty()) << v;
    EXPECT_FALSE(RAToTextCompact(true, true, v).empty()) << v;
    EXPECT_EQ(DecToText(v).substr(0, 1), v > 0 ? "+" : "-") << v;
    EXPECT_FALSE(DecToTextMinutes(v).empty()) << v;
    EXPECT_EQ(DecToTextCompact(false, false, v), v > 0 ? "+90" : "-90") << v;
    EXPECT_FALSE(ArcToText(v).empty()) << v;
  }
}
