/*
 * Tests photometric calibration from end to end: fitting a zero point and slope to reference
 * stars, the solve loop with outlier rejection and a colour filter, a session that can undo a
 * solve, applying a stored calibration, the summary texts, the polynomial file's format, and
 * remeasuring references on a drawn image. Ref builds a reference with a catalogue magnitude,
 * Other builds a star without one, and ListOf packs them in order into a TStarList. Most tests run
 * a table of cases, and each case is named through SCOPED_TRACE. The file tests each work in a
 * temporary folder of their own and remove it at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "stars/uPhotometry.h"
#include "stars/uStarList.h"
#include "stars/uStarMeasure.h"

using namespace orlu;

namespace {

// A reference of catalogue magnitude mag at the given flux.
TStarItem Ref(double flux, double mag, float bv = kNoBV) {
  // Every reference gets the same position, so the cases differ only in flux, magnitude and
  // colour.
  TStarItem s = InitStar(10, 10, 0, 8, 2, 6);
  s.Flux = flux;
  s.Mag = mag;
  // HasMag and RefPhotometric are both set to make the star a reference, while Other sets neither.
  s.HasMag = true;
  s.RefPhotometric = true;
  s.BV = bv;
  return s;
}
TStarItem Other(double flux) {
  // A plain star that is not a reference, so a solve should give it a magnitude taken from the
  // fit.
  TStarItem s = InitStar(20, 20, 0, 8, 2, 6);
  s.Flux = flux;
  return s;
}
TStarList ListOf(const std::vector<TStarItem>& stars) {
  // Stars are added in vector order, so list index i is vector index i, and the tests rely on this
  // when they call Item(i).
  TStarList list;
  for (const TStarItem& s : stars) list.Add(s);
  return list;
}
// Magnitude of flux f under the zero point zp with k2 = −2.5.
double MagAt(double zp, double f) { return zp - 2.5 * std::log10(f); }

// The seed and the test name keep runs and tests from sharing a folder, and any leftover folder is
// removed first so each test starts empty.
std::filesystem::path TempDir() {
  std::filesystem::path d = std::filesystem::temp_directory_path() /
                            ("orlu_photom_" + std::to_string(::testing::UnitTest::GetInstance()
                                                                 ->random_seed()) +
                             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// ---------------------------------------------------------------------------------------
// Fits

struct TFitCase {
  const char* Name;
  // When true the case goes to FitPhotometryLinear, otherwise to FitPhotometry.
  bool Linear;
  std::vector<TStarItem> Stars;
  // Failing cases expect K1 and K2 of 0, and these are checked too, so a failed fit must leave
  // Poly0 at zero and give a decimal slope of zero.
  bool Ok;
  double K1;  // Poly0
  double K2;  // decimal slope
};

TEST(FitPhotometryTest, Table) {
  const double zp = 21.3;
  // Worked numbers: one reference at flux 10000 and magnitude 12 gives 12 + 2.5·4 = 22. The steep
  // case has magnitudes 16, 14 and 12 at log fluxes 2, 3 and 4, which gives slope −2 and intercept
  // 20. In the linear example the slope is fixed at −2.5, the two points give 14 + 7.5 = 21.5 and
  // 11.6 + 10 = 21.6, and their mean is 21.55.
  const std::vector<TFitCase> cases = {
      // One star: a second point one magnitude brighter gives k2 = −2.5.
      {"single reference", false, {Ref(10000, 12.0)}, true, 22.0, -2.5},
      {"two exact references", false, {Ref(1000, MagAt(zp, 1000)), Ref(1e5, MagAt(zp, 1e5))},
       true, zp, -2.5},
      // A slope other than −2.5 comes back when the data carry it.
      {"steeper slope", false,
       {Ref(100, 20 - 2.0 * 2), Ref(1000, 20 - 2.0 * 3), Ref(1e4, 20 - 2.0 * 4)}, true, 20, -2.0},
      {"non-references ignored", false,
       {Ref(1000, MagAt(zp, 1000)), Other(5), Ref(1e5, MagAt(zp, 1e5))}, true, zp, -2.5},
      // A reference with no positive flux has no magnitude to fit; it must not pull the line.
      {"flux 0 excluded", false,
       {Ref(1000, MagAt(zp, 1000)), Ref(0, 3.0), Ref(1e5, MagAt(zp, 1e5)), Ref(-50, 1.0)},
       true, zp, -2.5},
      {"only a flux-0 reference", false, {Ref(0, 12)}, false, 0, 0},
      {"no reference", false, {Other(1000)}, false, 0, 0},
      {"equal fluxes are singular", false, {Ref(1000, 14), Ref(1000, 14.2), Ref(1000, 13.9)},
       false, 0, 0},
      {"equal fluxes of another value", false, {Ref(2718.3, 14), Ref(2718.3, 14.5)}, false, 0, 0},
      {"linear example", true, {Ref(1000, 14.0), Ref(10000, 11.6)}, true, 21.55, -2.5},
      // The mean runs over the references used: dividing by all three would give 14.37.
      {"linear, flux 0 excluded from the mean", true,
       {Ref(1000, 14.0), Ref(0, 13.0), Ref(10000, 11.6)}, true, 21.55, -2.5},
      {"linear without reference", true, {Other(1000)}, false, 0, 0},
      {"linear with only a flux-0 reference", true, {Ref(0, 12), Other(1000)}, false, 0, 0},
  };
  for (const TFitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both fitters take the star vector directly, with no settings.
    const TPhotometryFit f = c.Linear ? FitPhotometryLinear(c.Stars) : FitPhotometry(c.Stars);
    EXPECT_EQ(f.Ok, c.Ok);
    EXPECT_NEAR(f.Poly0, c.K1, 1e-9);
    // Poly1 passes through DecimalSlope before the compare, so K2 counts magnitudes per tenfold
    // change in flux, in the same way as MagAt.
    EXPECT_NEAR(DecimalSlope(f.Poly1), c.K2, 1e-9);
  }
}

// ---------------------------------------------------------------------------------------
// The solve loop

TEST(SolvePhotometryTest, KnownZeroPointWithOutliersComesBack) {
  // Twelve references on zp = 21.3 with ±0.02 scatter and two mis-identified stars.
  const double zp = 21.3;
  std::vector<TStarItem> stars;
  for (int i = 0; i < 12; ++i) {
    // Fluxes grow by a factor of 1.6 from 300 to about 52800. The alternating ±0.02 makes every
    // true residual 0.02, which the RMS check relies on.
    const double f = 300.0 * std::pow(1.6, i);
    stars.push_back(Ref(f, MagAt(zp, f) + (i % 2 ? 0.02 : -0.02)));
  }
  // The two outliers sit at indices 12 and 13, and the plain star follows them at index 14.
  stars.push_back(Ref(5000, MagAt(zp, 5000) + 1.5));
  stars.push_back(Ref(20000, MagAt(zp, 20000) - 2.0));
  stars.push_back(Other(12345));
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "free slope");
    // The input list is const. The solve writes into the separate output list, which is where the
    // results are read from.
    const TStarList initial = ListOf(stars);
    TStarList list;
    TAImage image;
    TPhotometrySettings set;
    set.Linear = linear;
    const TPhotometrySolve r = SolvePhotometry(image, initial, list, set);
    ASSERT_EQ(r.Outcome, TPhotometryOutcome::Solved);
    EXPECT_EQ(r.Used, 12);
    // Only the two mis-identified stars may fall, so the 12 good references must all survive both
    // fit modes.
    EXPECT_EQ(r.Rejected, 2);
    EXPECT_TRUE(image.HasPoly);
    EXPECT_NEAR(image.Poly0, zp, 0.02);
    EXPECT_NEAR(DecimalSlope(image.Poly1), -2.5, 0.01);
    EXPECT_NEAR(r.RmsMag, 0.02, 0.005);
    EXPECT_FALSE(list.Item(12)->RefPhotometric);
    EXPECT_FALSE(list.Item(13)->RefPhotometric);
    // Every other star has its magnitude from the fit, to 0.001.
    const TStarItem& o = *list.Item(14);
    EXPECT_TRUE(o.HasMag);
    // An ErrMag of −1 marks a star that has no residual because it is not a reference.
    EXPECT_EQ(o.ErrMag, -1);
    EXPECT_NEAR(o.Mag, MagAt(zp, 12345), 0.03);
    // This checks that the fitted magnitude is already rounded to three decimals.
    EXPECT_DOUBLE_EQ(o.Mag, std::nearbyint(o.Mag * 1000) / 1000);
    // References carry their residual to 0.01.
    EXPECT_NEAR(list.Item(0)->ErrMag, 0.02, 0.011);
    // The window's copy is untouched.
    EXPECT_TRUE(initial.Item(12)->RefPhotometric);
  }
}

struct TRejectCase {
  const char* Name;
  bool Linear;
  std::vector<double> Offsets;  // magnitude offsets of the references from zp 20
  std::vector<bool> KeptRef;    // RefPhotometric after the solve
  // The number of references the solve is expected to drop.
  int32_t Rejected;
};

TEST(SolvePhotometryTest, RejectionTable) {
  const std::vector<TRejectCase> cases = {
      // Residuals after the linear fit: 0.9, 1.2, 0.3 (in list order). The limit follows
      // the largest residual met, so 1.2 goes, not the first one above 0.8; two remain.
      {"running maximum picks the worst", true, {0.9, -1.2, 0.3}, {true, false, true}, 1},
      // The free slope needs four references before one may be dropped.
      {"three references are too few for the free fit", false, {0, 0, 3.0},
       {true, true, true}, 0},
      // The outlier in the middle of the flux range, where it cannot tilt the line onto
      // itself and make a neighbour look worse.
      {"four references allow a drop", false, {0, 0, 3.0, 0}, {true, true, false, true}, 1},
      {"all within the limit", true, {0.1, -0.1, 0.2, -0.2}, {true, true, true, true}, 0},
  };
  for (const TRejectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TStarItem> stars;
    for (size_t i = 0; i < c.Offsets.size(); ++i) {
      // The fluxes 1000, 3000, 9000 and 27000 space the references evenly in log flux, and each
      // magnitude is exact for zero point 20 plus its offset.
      const double f = 1000.0 * std::pow(3.0, double(i));
      stars.push_back(Ref(f, MagAt(20, f) + c.Offsets[i]));
    }
    TStarList list;
    TAImage image;
    TPhotometrySettings set;
    set.Linear = c.Linear;
    // Only Linear is set, so the 0.8 limit the cases mention is the default held in
    // TPhotometrySettings.
    const TPhotometrySolve r = SolvePhotometry(image, ListOf(stars), list, set);
    EXPECT_EQ(r.Outcome, TPhotometryOutcome::Solved);
    EXPECT_EQ(r.Rejected, c.Rejected);
    for (size_t i = 0; i < c.KeptRef.size(); ++i)
      EXPECT_EQ(list.Item(int32_t(i))->RefPhotometric, c.KeptRef[i]) << "star " << i;
  }
}

TEST(SolvePhotometryTest, ResidualExactlyAtTheLimitIsKept) {
  // Residuals of exactly 0.80 against a limit of 0.8: the float ErrMag (0.800000012) must not
  // be what is compared.
  const std::vector<TStarItem> stars = {Ref(1000, MagAt(20, 1000) + 0.8),
                                        Ref(3000, MagAt(20, 3000) - 0.8),
                                        Ref(9000, MagAt(20, 9000) + 0.8),
                                        Ref(27000, MagAt(20, 27000) - 0.8)};
  // The offsets alternate +0.8 and −0.8 and average to zero, so the linear fit recovers 20 and
  // every residual sits right on the limit.
  TStarList list;
  TAImage image;
  TPhotometrySettings set;
  set.Linear = true;
  const TPhotometrySolve r = SolvePhotometry(image, ListOf(stars), list, set);
  EXPECT_EQ(r.Rejected, 0);
  // All four stars still count as references.
  EXPECT_EQ(list.CountRefPhotometric(), 4);
}

TEST(SolvePhotometryTest, FaintStarGetsMagnitude99) {
  TStarList list;
  TAImage image;
  // The two references give slope −2.5 and zero point 21.5. The fit alone would give flux 0.5 a
  // magnitude of 21.5 + 0.75 = 22.25, so the expected 99 is a marker and not that value.
  const std::vector<TStarItem> stars = {Ref(1000, 14), Ref(10000, 11.5), Other(0.5)};
  // Default settings, meaning a free-slope fit.
  SolvePhotometry(image, ListOf(stars), list, {});
  const TStarItem& faint = *list.Item(2);
  EXPECT_EQ(faint.Mag, 99);
  EXPECT_TRUE(faint.HasMag);
  EXPECT_EQ(faint.ErrMag, -1);
}

TEST(SolvePhotometryTest, ColourRange) {
  // Range −0.2 … +0.5: a B−V of exactly +0.5 is in, a star without B−V is out.
  const std::vector<TStarItem> stars = {Ref(1000, MagAt(20, 1000), 0.5f),
                                        Ref(5000, MagAt(20, 5000), -0.1f),
                                        Ref(9000, MagAt(20, 9000) + 3), Ref(20000, 9, 1.4f)};
  TStarList list;
  TAImage image;
  TPhotometrySettings set;
  set.FilterBV = true;
  set.BVMin = -0.2;
  set.BVMax = 0.5;
  const TPhotometrySolve r = SolvePhotometry(image, ListOf(stars), list, set);
  ASSERT_EQ(r.Outcome, TPhotometryOutcome::Solved);
  EXPECT_EQ(r.Used, 2);
  EXPECT_TRUE(list.Item(0)->RefPhotometric);
  EXPECT_TRUE(list.Item(1)->RefPhotometric);
  // Stars outside the colour range lose their reference flag in the output list.
  EXPECT_FALSE(list.Item(2)->RefPhotometric);
  EXPECT_FALSE(list.Item(3)->RefPhotometric);
  EXPECT_NEAR(image.Poly0, 20, 1e-9);
}

TEST(SolvePhotometryTest, NothingToFit) {
  struct TCase {
    const char* Name;
    std::vector<TStarItem> Stars;
    TPhotometrySettings Settings;
    TPhotometryOutcome Outcome;
  };
  TPhotometrySettings narrow;
  narrow.FilterBV = true;
  narrow.BVMin = 0.0;
  narrow.BVMax = 0.3;
  const std::vector<TCase> cases = {
      {"no reference", {Other(1000), Other(2000)}, {}, TPhotometryOutcome::NoReference},
      {"one reference left in the colour range",
       {Ref(1000, 14, 0.1f), Ref(2000, 13, 0.8f), Ref(4000, 12)}, narrow,
       TPhotometryOutcome::TooFewInRange},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TStarList initial = ListOf(c.Stars);
    TStarList list;
    TAImage image;
    // A calibration is preset so the test can check that an outcome with nothing to fit leaves it
    // in place.
    image.HasPoly = 1;
    image.Poly0 = 17;
    image.Poly1 = -1;
    const TPhotometrySolve r = SolvePhotometry(image, initial, list, c.Settings);
    EXPECT_EQ(r.Outcome, c.Outcome);
    // The calibration stays, and no reference was taken away.
    EXPECT_EQ(image.HasPoly, 1);
    EXPECT_EQ(image.Poly0, 17);
    EXPECT_EQ(list.CountRefPhotometric(), initial.CountRefPhotometric());
  }
}

TEST(SolvePhotometryTest, SingularFitClearsTheCalibration) {
  TStarList list;
  TAImage image;
  image.HasPoly = 1;
  image.Poly0 = 17;
  const TPhotometrySolve r =
      SolvePhotometry(image, ListOf({Ref(1000, 14), Ref(1000, 14.3)}), list, {});
  EXPECT_EQ(r.Outcome, TPhotometryOutcome::NoSolution);
  EXPECT_EQ(image.HasPoly, 0);
}

TEST(PhotometrySessionTest, RestorePutsBackStarsAndTheWholeCalibration) {
  TAImage image;
  image.HasPoly = 1;
  image.Poly0 = 18.5;
  image.Poly1 = -0.9;
  TStarList stars = ListOf({Ref(1000, MagAt(20, 1000)), Ref(3000, MagAt(20, 3000)),
                            Ref(9000, MagAt(20, 9000) + 2), Other(4000)});
  stars.Item(3)->Mag = 7.5;
  stars.Item(3)->HasMag = true;
  // Open is called before Solve so that Restore has a copy of the calibration and the stars to put
  // back.
  TPhotometrySession session;
  session.Open(image, stars);
  // Only the three Ref stars count, and Other is left out.
  EXPECT_EQ(session.InitialRefs(), 3);
  TPhotometrySettings set;
  set.Linear = true;
  // The linear fit sees offsets 0, 0 and 2 with a mean of 0.67, so the residuals are 0.67, 0.67
  // and 1.33. Only star 2 goes past 0.8 and is dropped.
  ASSERT_EQ(session.Solve(image, stars, set).Outcome, TPhotometryOutcome::Solved);
  ASSERT_FALSE(stars.Item(2)->RefPhotometric);
  // The solve overwrites the magnitude of the plain star, and Restore must bring back 7.5.
  ASSERT_NE(stars.Item(3)->Mag, 7.5);
  ASSERT_NE(image.Poly0, 18.5);
  session.Restore(image, stars);
  EXPECT_EQ(image.HasPoly, 1);
  EXPECT_EQ(image.Poly0, 18.5);
  EXPECT_EQ(image.Poly1, -0.9);
  EXPECT_TRUE(stars.Item(2)->RefPhotometric);
  EXPECT_EQ(stars.Item(3)->Mag, 7.5);
  // The residual written during the solve does not survive the restore.
  EXPECT_EQ(stars.Item(2)->ErrMag, -1);
}

TEST(ApplyCalibrationTest, OnlyNonReferencesChange) {
  TAImage image;
  TStarList stars = ListOf({Ref(1000, 3.0), Other(1000)});
  // With no calibration on the image, the plain star gets no magnitude.
  ApplyCalibration(image, stars);  // no calibration: nothing
  EXPECT_FALSE(stars.Item(1)->HasMag);
  // SetCalibration both stores the values and applies them. The plain star gets 24 − 2.5·3 = 16.5,
  // and the reference keeps its catalogue 3.0.
  SetCalibration(image, stars, 24.0, kLinearPoly1);
  EXPECT_EQ(stars.Item(0)->Mag, 3.0);
  EXPECT_DOUBLE_EQ(stars.Item(1)->Mag, 16.5);
  EXPECT_TRUE(stars.Item(1)->HasMag);
}

// ---------------------------------------------------------------------------------------
// Texts

TEST(PhotometryTextsTest, Labels) {
  // The count is right-aligned in five characters after " : ".
  EXPECT_EQ(TotalStarsLabel(15), "Total stars :   15");
  EXPECT_EQ(ReferenceStarsLabel(12, 12), "Reference stars :   12");
  // The "/ total" part appears only when the used count differs from the total.
  EXPECT_EQ(ReferenceStarsLabel(10, 12), "Reference stars :   10 / 12");
}

TEST(PhotometryTextsTest, ResidualsLargestFirstThreeToALine) {
  // The plain star at index 2 has ErrMag 0 but is not a reference, so it is left out of the text.
  TStarList stars = ListOf({Ref(1, 1), Ref(1, 1), Other(5), Ref(1, 1), Ref(1, 1)});
  const float errs[] = {0.12f, 0.5f, 0, 0.05f, 0.3f};
  for (int i = 0; i < 5; ++i) stars.Item(i)->ErrMag = errs[i];
  // The residuals are sorted largest first with two decimals, each followed by a blank, and a line
  // break comes after every third one.
  EXPECT_EQ(PhotometryResidualsText(stars), "0.50 0.30 0.12 \n0.05 ");
  // A list with no references gives empty text.
  EXPECT_EQ(PhotometryResidualsText(ListOf({Other(1)})), "");
}

// ---------------------------------------------------------------------------------------
// Polynomial file

TEST(PhotometryFileTest, NumberField) {
  const struct {
    double V;
    const char* Text;
  } cases[] = {
      {24.0, " 2.40000000000000E+0001"},
      {-2.5 / std::numbers::ln10, "-1.08573620475813E+0000"},
      {0.0, " 0.00000000000000E+0000"},
      {1.5e-7, " 1.50000000000000E-0007"},
      {-3e300, "-3.00000000000000E+0300"},
      {9.999999999999999, " 1.00000000000000E+0001"},  // the carry moves the exponent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPolynomialNumber(c.V), c.Text) << c.V;
    EXPECT_EQ(FormatPolynomialNumber(c.V).size(), 23u);
  }
}

// The file is a title line followed by Poly0 and then Poly1, with every line ending in CR LF.
TEST(PhotometryFileTest, WriteAndReadBack) {
  const auto dir = TempDir();
  const auto path = dir / "cal.ppo";
  WritePhotometryFile(path, 22.123456789012345, -1.0857362047581294);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "QuorVane photometric file\r\n 2.21234567890123E+0001\r\n-1.08573620475813E+0000\r\n");
  const TPhotometryFile f = ReadPhotometryFile(path);
  ASSERT_TRUE(f.Ok);
  EXPECT_NEAR(f.Poly0, 22.123456789012345, 1e-13);  // 15 significant digits in the file
  EXPECT_NEAR(f.Poly1, -1.0857362047581294, 1e-14);
  // The write goes through a ".tmp" file next to the target, and that file must not remain after a
  // success.
  EXPECT_FALSE(std::filesystem::exists(dir / "cal.ppo.tmp"));
  std::filesystem::remove_all(dir);
}

// The title line is ignored whatever it says. The next two lines must each hold one whole, finite
// number, with blanks around it allowed. Both LF and CR LF line ends are accepted, and any later
// lines are ignored.
TEST(PhotometryFileTest, HostileAndForeignTexts) {
  const struct {
    const char* Name;
    std::string Text;
    bool Ok;
    double P0, P1;
  } cases[] = {
      {"other title, plain numbers", "anything\n22.5\n-1.1\n", true, 22.5, -1.1},
      {"blanks around, CR LF, more lines", "x\r\n  2.25E+0001 \r\n -1e0\r\nmore\r\n", true,
       22.5, -1.0},
      {"empty", "", false, 0, 0},
      {"title only", "QuorVane photometric file\n", false, 0, 0},
      {"one number", "QuorVane photometric file\n22.5\n", false, 0, 0},
      {"not a number", "t\n22.5\nabc\n", false, 0, 0},
      {"number with junk", "t\n22.5 x\n-1\n", false, 0, 0},
      {"infinite", "t\ninf\n-1\n", false, 0, 0},
      {"not a number value", "t\n22\nnan\n", false, 0, 0},
      {"overflow", "t\n1e999\n-1\n", false, 0, 0},
      {"binary", std::string("\0\xff\x01\n\x80\n\n", 7), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPhotometryFile f = ParsePhotometryFile(c.Text);
    EXPECT_EQ(f.Ok, c.Ok);
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(f.Poly0, c.P0);
      EXPECT_DOUBLE_EQ(f.Poly1, c.P1);
    }
  }
}

TEST(PhotometryFileTest, FilesThatCannotBeRead) {
  const auto dir = TempDir();
  EXPECT_FALSE(ReadPhotometryFile(dir / "missing.ppo").Ok);
  // A folder path must fail like a missing file instead of being read.
  EXPECT_FALSE(ReadPhotometryFile(dir).Ok);  // a folder
  // A valid start followed by a megabyte is refused before it is read.
  {
    std::ofstream out(dir / "big.ppo", std::ios::binary);
    // The first three lines form a valid file, so only the size can cause the refusal.
    out << "t\n22\n-1\n" << std::string(1 << 20, ' ');
  }
  EXPECT_FALSE(ReadPhotometryFile(dir / "big.ppo").Ok);
  // The error text joins the message and the path with a CR.
  EXPECT_EQ(PhotometryFileError("/a/b.ppo"), "Incompatible file format\r/a/b.ppo");
  std::filesystem::remove_all(dir);
}

TEST(PhotometryFileTest, FailedWriteKeepsTheOldFile) {
  const auto dir = TempDir();
  const auto path = dir / "cal.ppo";
  WritePhotometryFile(path, 20, -1);
  // A NaN value must be refused without replacing the good file written just before.
  EXPECT_THROW(WritePhotometryFile(path, std::nan(""), -1), EOrluError);
  EXPECT_THROW(WritePhotometryFile(dir / "no" / "such.ppo", 20, -1), EOrluError);
  // The target is a folder: the rename fails and the temporary file goes.
  std::filesystem::create_directories(dir / "sub.ppo" / "x");
  // The rename onto a folder fails, and the temporary file must be removed.
  EXPECT_THROW(WritePhotometryFile(dir / "sub.ppo", 20, -1), EOrluError);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub.ppo.tmp"));
  // After three failed writes the first file must still read back with its original zero point.
  const TPhotometryFile f = ReadPhotometryFile(path);
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(f.Poly0, 20);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------
// Measuring references where a file puts them

// 64 × 64 on a sky of 100 with a round star of flux 20000 centred on (30.3, 25.6),
// sampled per pixel.
void DrawOneStar(TAImage& image) {
  image.SetSize(64, 64, false);
  image.IsFloat = 1;
  image.Fill(100);
  // Gaussian light is spread over the plane, with the peak scaled by 1/(2πσ²) so that the star's
  // total above the sky comes to about 20000.
  const double sigma = 1.0;  // 98.9 % of the light inside the aperture of 6
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const double d2 = (c - 30.3) * (c - 30.3) + (r - 25.6) * (r - 25.6);
      image.MainPlane->SetPixel(
          c, r, float(100 + 20000 / (2 * std::numbers::pi * sigma * sigma) *
                                std::exp(-d2 / (2 * sigma * sigma))));
    }
}

TEST(RemeasureStarsTest, MeasuresAtTheFilePositionAndKeepsTheCatalogueData) {
  TAImage image;
  DrawOneStar(image);
  // The start is about 1.1 pixels left and 1.2 pixels below the true centre, so the remeasure must
  // recentre the star.
  TStarItem fromFile = InitStar(29, 27, 0, 0, 0, 0);  // no rings: the options' are used
  fromFile.Xc = 29.2f;
  fromFile.Yc = 26.8f;
  fromFile.Flux = 1;
  fromFile.Mag = 12.25;
  fromFile.HasMag = true;
  fromFile.RefPhotometric = true;
  fromFile.BV = 0.4f;
  fromFile.SetName("HD 1");
  TStarItem outside = fromFile;
  // X of 70 lies past the 64-pixel width, so this star must stay unmeasured.
  outside.X = 70;
  outside.Xc = 70;
  std::vector<TStarItem> stars = {fromFile, outside};
  TStarOptions options;
  image.HasPoly = 1;  // the image's own calibration must not replace the catalogue magnitude
  image.Poly0 = 30;
  image.Poly1 = -1;
  RemeasureStars(image, stars, options);
  const TStarItem& s = stars[0];
  EXPECT_NEAR(s.Xc, 30.3, 0.2);
  EXPECT_NEAR(s.Yc, 25.6, 0.2);
  EXPECT_NEAR(s.Background, 100, 1);
  // About 98.9 % of 20000 falls inside the aperture, and the tolerance is 2 % of the total.
  EXPECT_NEAR(s.Flux, 20000 * 0.989, 20000 * 0.02);
  EXPECT_GT(s.SN, 10);
  EXPECT_EQ(s.Aperture, options.D_APE);
  // The catalogue magnitude is kept, not replaced by the image's calibration of 30 and −1.
  EXPECT_EQ(s.Mag, 12.25);
  EXPECT_TRUE(s.RefPhotometric);
  EXPECT_FLOAT_EQ(s.BV, 0.4f);
  EXPECT_EQ(s.NameText(), "HD 1");
  EXPECT_EQ(stars[1].Flux, 1);  // outside the image: as it was
}

TEST(RemeasureStarsTest, RingsFromTheStarOrTheOptionsAndWhichWereMeasured) {
  TAImage image;
  DrawOneStar(image);
  TStarOptions options;
  options.D_APE = 7;
  options.R_GAP = 1;
  options.R_BKG = 9;
  struct {
    TRemeasureRings Rings;
    int Aperture, Gap, BkgWidth;
  } const cases[] = {
      {TRemeasureRings::Own, 10, 3, 6},
      {TRemeasureRings::Options, 7, 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Rings));
    // The star's own rings come back as aperture 10, gap 3 and background width 6 in the Own case.
    TStarItem inside = InitStar(30, 26, 0, 6, 3, 10);  // a file's own rings
    inside.Xc = 30.1f;
    inside.Yc = 25.8f;
    TStarItem outside = inside;
    outside.Yc = 64.6f;  // rounds to the row after the last
    TStarItem negative = inside;
    // A negative position must count as outside, the same as a position past the far edge.
    negative.X = -2;
    negative.Xc = -2;
    std::vector<TStarItem> stars = {outside, inside, negative};
    // One stale entry goes in, and the call must resize the vector to one flag per star.
    std::vector<bool> measured = {true};
    // Only the middle star lies inside the image, so the returned count is 1.
    EXPECT_EQ(RemeasureStars(image, stars, options, c.Rings, &measured), 1u);
    EXPECT_EQ(measured, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(stars[1].Aperture, c.Aperture);
    EXPECT_EQ(stars[1].Gap, c.Gap);
    EXPECT_EQ(stars[1].BkgWidth, c.BkgWidth);
    EXPECT_NEAR(stars[1].Xc, 30.3, 0.2);
    EXPECT_NEAR(stars[1].Yc, 25.6, 0.2);
    // The unmeasured star keeps its own rings and position.
    EXPECT_EQ(stars[0].Aperture, 10);  // not measured: as it was
    EXPECT_EQ(stars[0].Yc, 64.6f);
  }
}

}  // namespace
