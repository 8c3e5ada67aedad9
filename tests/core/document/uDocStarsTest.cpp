// The document's stars and marked points: a click measures, a second click near it takes the
// star back, finder and star files fill the list, duplicates carry it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "document/uAstroDoc.h"
#include "options/uQuorvane.h"
#include "stars/uStarFinder.h"
#include "wcs/LibAstro.h"
#include "StarFieldDoc.h"

using namespace orlu;

namespace {

class DocStarsTest : public ::testing::Test {
 protected:
  void SetUp() override { Saved_ = Options(); }
  void TearDown() override { Options() = Saved_; }

 private:
  TQVOptions Saved_;
};

// A 200 × 100 star field with a tangent-plane solution of about 2″ per pixel around RA 150°,
// Dec 0° at the centre.
std::unique_ptr<TAstroDocument> Field(const std::vector<std::array<double, 3>>& stars) {
  auto doc = StarFieldDocument(200, 100, stars);
  TAImage& img = doc->Image();
  img.HasWcs = 1;
  img.Wcs.InitWCS(200, 100);
  img.Wcs.RA0 = 150.0 * std::numbers::pi / 180;
  img.Wcs.Dec0 = 0.0;
  img.Wcs.UpdateDerived();
  return doc;
}

TEST_F(DocStarsTest, AClickMeasuresAStarAndASecondClickTakesItBack) {
  auto doc = Field({{60.3, 40.6, 5000}, {150, 70, 3000}});
  EXPECT_TRUE(doc->MeasureStarAt(61, 41));  // one pixel off the peak
  ASSERT_EQ(doc->Stars.ItemCount(), 1);
  const TStarItem& s = *doc->Stars.Item(0);
  EXPECT_NEAR(s.Xc, 60.3, 0.15);
  EXPECT_NEAR(s.Yc, 40.6, 0.15);
  EXPECT_GT(s.SN, 50);
  EXPECT_NEAR(s.FWHM, 2.355 * 1.5, 0.6);
  EXPECT_TRUE(s.HasRADec);
  EXPECT_FALSE(s.HasMag);  // no calibration
  EXPECT_EQ(s.Aperture, Options().Star.D_APE);
  // The star under the mouse, within its aperture, and nothing on the sky.
  EXPECT_EQ(doc->StarAt(62, 42), doc->Stars.Item(0));
  EXPECT_EQ(doc->StarAt(100, 50), nullptr);
  // Another click on the same star removes it; a click on the other star adds that one.
  EXPECT_FALSE(doc->MeasureStarAt(60, 40));
  EXPECT_EQ(doc->Stars.ItemCount(), 0);
  EXPECT_TRUE(doc->MeasureStarAt(150, 70));
  EXPECT_FALSE(doc->MeasureStarAt(-1, 70));  // outside: nothing
  EXPECT_EQ(doc->Stars.ItemCount(), 1);
  // Without UseWcs the solution stays out of the measurement.
  doc->ClearStars();
  doc->UseWcs = 0;
  ASSERT_TRUE(doc->MeasureStarAt(60, 40));
  EXPECT_FALSE(doc->Stars.Item(0)->HasRADec);
}

TEST_F(DocStarsTest, MarkedPointsAreMeasuredAndCopiedWithTheDocument) {
  auto doc = Field({{60.3, 40.6, 5000}});
  doc->MarkPoint(61, 41);
  ASSERT_EQ(doc->Points().ItemCount(), 1);
  EXPECT_EQ(doc->MarkedPoints(), (std::vector<TPoint32>{{61, 41}}));  // the clicked pixel
  EXPECT_NEAR(doc->Points().Item(0)->Xc, 60.3, 0.15);                   // the star's centre
  EXPECT_EQ(doc->StarAt(60, 41), doc->Points().Item(0));
  EXPECT_EQ(doc->PointsChanged, 1);
  doc->MeasureStarAt(60, 40);
  auto copy = doc->Duplicate();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Stars.ItemCount(), 1);
  EXPECT_EQ(copy->Stars.Item(0)->Xc, doc->Stars.Item(0)->Xc);
  EXPECT_EQ(copy->MarkedPoints(), doc->MarkedPoints());
  // A click on the same star again unmarks it.
  doc->MarkPoint(60, 40);
  EXPECT_EQ(doc->Points().ItemCount(), 0);
}

TEST_F(DocStarsTest, FinderReplacesTheList) {
  auto doc = Field({{30, 30, 4000}, {100, 60, 8000}, {170, 40, 2000}});
  doc->MeasureStarAt(100, 60);
  TFindStarsParams p = FindStarsParams(Options().Star);
  p.Distributed = false;
  p.PSNRMin = 0;
  doc->RunStarFinder(p);
  ASSERT_EQ(doc->Stars.ItemCount(), 3);
  EXPECT_NEAR(doc->Stars.Item(0)->Xc, 100, 0.2);  // brightest first
  EXPECT_EQ(doc->Stars.Item(0)->Id, 1);
}

TEST_F(DocStarsTest, StarFilesAndImportsGoThroughTheDocument) {
  auto doc = Field({{60, 40, 5000}});
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("orlu-docstars-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bad = dir + "/bad.sta";
  std::ofstream(bad) << "not a star file\n";
  doc->MeasureStarAt(60, 40);
  std::string error;
  EXPECT_FALSE(doc->LoadStarFile(bad, error));
  EXPECT_EQ(error, "Incompatible file format");
  EXPECT_EQ(doc->Stars.ItemCount(), 1);  // nothing lost
  // A star database entry at the star's sky position: with MissingKind 1 the star is
  // measured there and named; with 0 a marker is left instead.
  double ra = 0, dec = 0;
  doc->Image().Wcs.PixelToSkyDeg(60, 40, ra, dec);
  const std::string db = "Quorvane stars database\n" + RAToText(ra) + "  " + DecToText(dec) +
                         "  12.5   \"Ref A\"\n";
  for (const int32_t missing : {1, 0}) {
    SCOPED_TRACE(missing);
    Options().Star.MissingKind = missing;
    doc->Annotations.Clear();
    ASSERT_TRUE(doc->ApplyStarText(ParseStarText(db), error)) << error;
    if (missing == 1) {
      ASSERT_EQ(doc->Stars.ItemCount(), 1);
      const TStarItem& s = *doc->Stars.Item(0);
      EXPECT_NEAR(s.Xc, 60, 0.2);
      EXPECT_EQ(s.NameText(), "Ref A");
      EXPECT_TRUE(s.RefPhotometric);
      EXPECT_EQ(s.Mag, 12.5);
      EXPECT_EQ(doc->Annotations.Count(), 0);
    } else {
      EXPECT_EQ(doc->Stars.ItemCount(), 0);
      ASSERT_EQ(doc->Annotations.Count(), 1);
      EXPECT_EQ(doc->Annotations[0].Kind, akCircle);
      EXPECT_EQ(doc->Annotations[0].CentreX(), 60);
      EXPECT_EQ(doc->Annotations[0].FigureColor, kMarkerWithMagColour);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST_F(DocStarsTest, RemovePointTakesOnlyThatPoint) {
  auto doc = Field({{40, 40, 5000}, {120, 60, 3000}});
  doc->MarkPoint(40, 40);
  doc->MarkPoint(120, 60);
  ASSERT_EQ(doc->Points().ItemCount(), 2);
  doc->PointsChanged = 0;
  doc->RemovePoint(5);  // out of range: nothing
  doc->RemovePoint(-1);
  EXPECT_EQ(doc->Points().ItemCount(), 2);
  EXPECT_EQ(doc->PointsChanged, 0);
  doc->RemovePoint(0);
  ASSERT_EQ(doc->Points().ItemCount(), 1);
  EXPECT_EQ(doc->Points().Item(0)->X, 120);
  EXPECT_EQ(doc->PointsChanged, 1);
}

namespace {

// ---------------------------------------------------------------------------- copy from other

// 25 stars at least 25 pixels apart inside a 300 × 220 frame, peaks 800 … 4000.
std::vector<std::array<double, 3>> SpreadStars(uint32_t seed) {
  std::vector<std::array<double, 3>> out;
  uint32_t s = seed;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 24);
  };
  while (out.size() < 25) {
    const double x = 15 + next() * 270, y = 15 + next() * 190, peak = 800 + 3200 * next();
    bool apart = true;
    for (const auto& o : out) apart = apart && std::hypot(o[0] - x, o[1] - y) >= 25;
    if (apart) out.push_back({x, y, peak});
  }
  return out;
}

// This image sees the field turned by 4° and shifted.
void ToThisImage(double x, double y, double& tx, double& ty) {
  const double a = 4 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  tx = c * x + s * y + 7.3;
  ty = -s * x + c * y - 4.1;
}

class CopyStarsTest : public DocStarsTest {
 protected:
  // The other image with its stars measured and given references: star k is an astrometric
  // reference when k is even, a photometric one when k is a multiple of 3, has RA/Dec, and a
  // magnitude unless k % 4 == 3. One more record lies on empty sky.
  std::unique_ptr<TAstroDocument> Other(const std::vector<std::array<double, 3>>& field) {
    auto doc = StarFieldDocument(300, 220, field);
    for (size_t k = 0; k < field.size(); ++k) {
      std::optional<TStarItem> star = doc->MeasuredStarNear(field[k][0], field[k][1]);
      EXPECT_TRUE(star) << k;
      if (!star) continue;
      star->RefAstrometric = k % 2 == 0;
      star->RefPhotometric = k % 3 == 0;
      star->HasRADec = true;
      star->RA = 150 + 0.01 * double(k);
      star->Dec = 0.02 * double(k);
      star->HasMag = k % 4 != 3;
      star->Mag = star->HasMag ? 10 + 0.1 * double(k) : 0;
      doc->Stars.Add(*star);
    }
    doc->Stars.Add(InitStar(150, 5, kUnknownBackground, 6, 3, 8));
    return doc;
  }
  std::unique_ptr<TAstroDocument> This(const std::vector<std::array<double, 3>>& field) {
    std::vector<std::array<double, 3>> moved;
    for (const auto& st : field) {
      std::array<double, 3> m{0, 0, st[2]};
      ToThisImage(st[0], st[1], m[0], m[1]);
      moved.push_back(m);
    }
    auto doc = StarFieldDocument(300, 220, moved);
    // A star already listed goes.
    EXPECT_TRUE(doc->MeasureStarAt(int32_t(moved[0][0]), int32_t(moved[0][1])));
    return doc;
  }
};

TEST_F(CopyStarsTest, StarsCarryTheirReferencesToTheSameStarsOfThisImage) {
  const auto field = SpreadStars(3);
  auto other = Other(field);
  auto doc = This(field);
  ASSERT_TRUE(doc->CopyStarsFrom(*other));
  int32_t inside = 0;
  for (const auto& st : field) {
    double x, y;
    ToThisImage(st[0], st[1], x, y);
    inside += x > 5 && y > 5 && x < 295 && y < 215;
  }
  // Every star of the field that this image holds, and nothing for the empty-sky record.
  EXPECT_EQ(doc->Stars.ItemCount(), inside);
  for (const TStarItem& s : doc->Stars.Items()) {
    int32_t k = -1;
    for (size_t i = 0; i < field.size(); ++i) {
      double x, y;
      ToThisImage(field[i][0], field[i][1], x, y);
      if (std::hypot(s.Xc - x, s.Yc - y) < 0.5) k = int32_t(i);
    }
    ASSERT_GE(k, 0) << "a star at " << s.Xc << "," << s.Yc << " that the field does not hold";
    SCOPED_TRACE(k);
    EXPECT_EQ(s.RefAstrometric, k % 2 == 0);
    EXPECT_EQ(s.RefPhotometric, k % 3 == 0);
    EXPECT_TRUE(s.HasRADec);
    EXPECT_DOUBLE_EQ(s.RA, 150 + 0.01 * k);
    EXPECT_DOUBLE_EQ(s.Dec, 0.02 * k);
    EXPECT_EQ(s.HasMag, k % 4 != 3);
    if (s.HasMag) {
      EXPECT_DOUBLE_EQ(s.Mag, 10 + 0.1 * k);
    }
    // Measured on this image: its own flux and centroid, not the other's.
    EXPECT_GT(s.Flux, 0);
  }
}

TEST_F(CopyStarsTest, WithoutAMatchTheListStays) {
  const auto field = SpreadStars(3);
  struct Case {
    const char* Name;
    std::unique_ptr<TAstroDocument> OtherDoc;
  };
  // A frame without stars, and one of a field this image does not hold (its stars on a
  // regular grid of another spacing).
  std::vector<std::array<double, 3>> grid;
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 6; ++i) grid.push_back({30.0 + 45 * i, 30.0 + 50 * j, 2000});
  Case cases[] = {{"a frame without stars", StarFieldDocument(300, 220, {})},
                  {"a grid field", StarFieldDocument(300, 220, grid)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = This(field);
    const TStarItem before = *doc->Stars.Item(0);
    EXPECT_FALSE(doc->CopyStarsFrom(*c.OtherDoc));
    ASSERT_EQ(doc->Stars.ItemCount(), 1);
    EXPECT_EQ(doc->Stars.Item(0)->Xc, before.Xc);
    EXPECT_EQ(doc->Stars.Item(0)->HasRADec, before.HasRADec);
  }
  // Nor from itself.
  auto doc = This(field);
  EXPECT_FALSE(doc->CopyStarsFrom(*doc));
  EXPECT_EQ(doc->Stars.ItemCount(), 1);
}

}  // namespace
