// The star keys, point clicks, Shift+S and the star marks of an image window, on a small
// synthetic field measured by the document.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "annotate/uAnnotate.h"
#include "document/uAstroDoc.h"
#include "logic/StarNavigation.h"
#include "options/uQuorvane.h"
#include "../StarFieldDoc.h"

using namespace orlu;

namespace {

class StarNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override { Saved_ = Options(); }
  void TearDown() override { Options() = Saved_; }

 private:
  TQVOptions Saved_;
};

std::unique_ptr<TAstroDocument> Field(const std::vector<std::array<double, 3>>& stars) {
  return StarFieldDocument(160, 100, stars);
}

const std::vector<std::array<double, 3>> kThree = {{30, 30, 2000}, {80, 60, 6000}, {130, 40, 4000}};

}  // namespace

TEST_F(StarNavigationTest, EnterTurnsEveryPointIntoAStarAndClearsThePoints) {
  auto doc = Field(kThree);
  doc->MarkPoint(31, 29);
  doc->MarkPoint(129, 41);
  ASSERT_EQ(doc->Points().ItemCount(), 2);
  EXPECT_EQ(StarEnter(*doc, 80, 60), 2);  // the mouse position plays no part with points
  EXPECT_EQ(doc->Points().ItemCount(), 0);
  ASSERT_EQ(doc->Stars.ItemCount(), 2);
  // Recentred on the stars, not left on the clicked pixels.
  EXPECT_NEAR(doc->Stars.Item(0)->Xc, 30, 0.2);
  EXPECT_NEAR(doc->Stars.Item(0)->Yc, 30, 0.2);
  EXPECT_NEAR(doc->Stars.Item(1)->Xc, 130, 0.2);
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 1);  // the last one added
}

TEST_F(StarNavigationTest, EnterNeverTakesBackAStarThatIsThere) {
  // The document's measuring toggles: a point on a star already in the list would remove it.
  auto doc = Field(kThree);
  ASSERT_TRUE(doc->MeasureStarAt(80, 60));
  doc->MarkPoint(81, 60);
  EXPECT_EQ(StarEnter(*doc, 0, 0), 0);
  EXPECT_EQ(doc->Stars.ItemCount(), 1);
  EXPECT_EQ(doc->Points().ItemCount(), 0);
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 0);
  // Without points the star under the mouse, twice: still one star.
  EXPECT_EQ(StarEnter(*doc, 79, 61), 0);
  EXPECT_EQ(doc->Stars.ItemCount(), 1);
  EXPECT_EQ(StarEnter(*doc, 131, 40), 1);
  EXPECT_EQ(doc->Stars.ItemCount(), 2);
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 1);
  // Outside the image nothing is measured.
  EXPECT_EQ(StarEnter(*doc, -1, 50), 0);
  EXPECT_EQ(StarEnter(*doc, 160, 50), 0);
  EXPECT_EQ(doc->Stars.ItemCount(), 2);
}

TEST_F(StarNavigationTest, EndDeletesTheLastStar) {
  auto doc = Field(kThree);
  EXPECT_FALSE(StarDeleteLast(*doc));
  doc->MeasureStarAt(30, 30);
  doc->MeasureStarAt(80, 60);
  EXPECT_TRUE(StarDeleteLast(*doc));
  ASSERT_EQ(doc->Stars.ItemCount(), 1);
  EXPECT_NEAR(doc->Stars.Item(0)->Xc, 30, 0.2);
  EXPECT_TRUE(StarDeleteLast(*doc));
  EXPECT_FALSE(StarDeleteLast(*doc));
}

TEST_F(StarNavigationTest, ArrowsWalkTheListAndWrap) {
  auto doc = Field(kThree);
  EXPECT_FALSE(StarStep(*doc, 1));
  for (const auto& s : kThree) doc->MeasureStarAt(int32_t(s[0]), int32_t(s[1]));
  ASSERT_EQ(doc->Stars.ItemCount(), 3);
  struct Row {
    int32_t step;
    int32_t expected;
  };
  // From none current: next is the first, previous the last; then around both ways.
  const Row rows[] = {{1, 0}, {1, 1}, {1, 2}, {1, 0}, {-1, 2}, {-1, 1}, {-1, 0}, {-1, 2}};
  for (const Row& r : rows) {
    ASSERT_TRUE(StarStep(*doc, r.step));
    EXPECT_EQ(CurrentStarIndex(doc->Stars), r.expected) << "step " << r.step;
    int current = 0;
    for (const TStarItem& s : doc->Stars.Items()) current += s.Current;
    EXPECT_EQ(current, 1) << "exactly one star is current";
  }
  doc->Stars.SetCurrent(-5);  // nothing changes on a bad row
  doc->Stars.Item(2)->Current = false;
  EXPECT_TRUE(StarStep(*doc, -1));
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 2);
}

TEST_F(StarNavigationTest, BPicksTheBrightestFiniteFlux) {
  auto doc = Field(kThree);
  EXPECT_FALSE(StarBrightest(*doc));
  for (const auto& s : kThree) doc->MeasureStarAt(int32_t(s[0]), int32_t(s[1]));
  ASSERT_TRUE(StarBrightest(*doc));
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 1);  // peak 6000
  doc->Stars.Item(0)->Flux = std::nan("");
  doc->Stars.Item(2)->Flux = 1e12;
  ASSERT_TRUE(StarBrightest(*doc));
  EXPECT_EQ(CurrentStarIndex(doc->Stars), 2);
}

TEST_F(StarNavigationTest, ClickPathOfNormalMode) {
  auto doc = Field(kThree);
  // The click that activated the window marks nothing.
  EXPECT_EQ(ClickPoint(*doc, 30, 30, false, 100), TPointClick::Ignored);
  EXPECT_EQ(doc->Points().ItemCount(), 0);
  EXPECT_EQ(ClickPoint(*doc, 31, 30, false, 600), TPointClick::Marked);
  ASSERT_EQ(doc->Points().ItemCount(), 1);
  EXPECT_NEAR(doc->Points().Item(0)->Xc, 30, 0.2);  // measured: the centroid
  EXPECT_EQ(ClickPoint(*doc, 80, 60, false, 600), TPointClick::Marked);
  EXPECT_EQ(doc->Points().ItemCount(), 2);
  // A click on a marked point removes that one, even within the activation time.
  EXPECT_EQ(ClickPoint(*doc, 29, 31, false, 0), TPointClick::Removed);
  ASSERT_EQ(doc->Points().ItemCount(), 1);
  EXPECT_EQ(doc->Points().Item(0)->X, 80);
  // Shift away from the points clears them all.
  EXPECT_EQ(ClickPoint(*doc, 130, 40, true, 600), TPointClick::Cleared);
  EXPECT_EQ(doc->Points().ItemCount(), 0);
}

TEST_F(StarNavigationTest, ShiftSPutsTheAnnotationOnTheNearestStar) {
  auto doc = Field(kThree);
  auto a = std::make_unique<TAnnotation>();
  a->Kind = akRectangle;
  a->X1 = 70, a->Y1 = 50, a->X2 = 84, a->Y2 = 64;  // centre (77, 57)
  doc->Annotations.AddAsNew(std::move(a));
  ASSERT_NE(doc->Annotations.Current(), nullptr);
  // Without stars: the star measured at the centre, recentred.
  ASSERT_TRUE(SnapAnnotationToStar(*doc));
  EXPECT_EQ(doc->Annotations.Current()->CentreX(), 80);
  EXPECT_EQ(doc->Annotations.Current()->CentreY(), 60);
  EXPECT_TRUE(doc->IsModified());
  // With stars: the nearest of the list, however far.
  doc->MeasureStarAt(130, 40);
  doc->MeasureStarAt(30, 30);
  ASSERT_TRUE(SnapAnnotationToStar(*doc));
  EXPECT_EQ(doc->Annotations.Current()->CentreX(), 130);
  EXPECT_EQ(doc->Annotations.Current()->CentreY(), 40);
  const auto p = StarSnapPoint(*doc, 20, 20);
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->first, 30, 0.2);
  // Outside the image without stars there is nothing to go to.
  doc->ClearStars();
  EXPECT_FALSE(StarSnapPoint(*doc, -10, 20).has_value());
}

TEST_F(StarNavigationTest, MarksFollowTheOptionsAndTheReferenceWindows) {
  auto doc = Field(kThree);
  for (const auto& s : kThree) doc->MeasureStarAt(int32_t(s[0]), int32_t(s[1]));
  doc->Stars.Item(0)->RefAstrometric = true;
  doc->Stars.Item(1)->RefPhotometric = true;
  doc->Stars.SetCurrent(2);
  TStarOptions o;  // aperture 6, gap 2, annulus 8; rings only zoomed, R3 only
  struct Row {
    const char* name;
    bool onlyZoomed, r2, r3, marks;
    int32_t code;
    uint8_t astroOpen, photoOpen;
    size_t count;
    double inner, outer;
    TStarMarkKind k0, k1;
  };
  using K = TStarMarkKind;
  const Row rows[] = {
      {"100 %, rings only zoomed", true, false, true, true, 0, 0, 0, 3, 0, 0, K::Astrometric, K::Photometric},
      {"200 %: the outer ring", true, false, true, true, 1, 0, 0, 3, 0, 13, K::Astrometric, K::Photometric},
      {"rings at every zoom, both", false, true, true, true, -300, 0, 0, 3, 5, 13, K::Astrometric, K::Photometric},
      {"astrometry window open", true, false, true, true, 0, 1, 0, 3, 0, 0, K::Astrometric, K::Plain},
      {"photometry window open", true, false, true, true, 0, 0, 1, 3, 0, 0, K::Plain, K::Photometric},
      {"marks hidden", true, true, true, false, 2, 0, 0, 0, 0, 0, K::Plain, K::Plain},
  };
  for (const Row& r : rows) {
    o.DrawRingsOnlyZoomed = r.onlyZoomed;
    o.DrawR2 = r.r2;
    o.DrawR3 = r.r3;
    o.ShowMarks = r.marks;
    doc->AstrometryOpen = r.astroOpen;
    doc->PhotometryOpen = r.photoOpen;
    const std::vector<TStarMark> m = StarMarks(*doc, r.code, o);
    ASSERT_EQ(m.size(), r.count) << r.name;
    if (m.empty()) continue;
    EXPECT_DOUBLE_EQ(m[0].Aperture, 3) << r.name;
    EXPECT_DOUBLE_EQ(m[0].Inner, r.inner) << r.name;
    EXPECT_DOUBLE_EQ(m[0].Outer, r.outer) << r.name;
    EXPECT_EQ(m[0].Kind, r.k0) << r.name;
    EXPECT_EQ(m[1].Kind, r.k1) << r.name;
    EXPECT_EQ(m[2].Kind, K::Plain) << r.name;
    EXPECT_TRUE(m[2].Current && !m[0].Current && !m[1].Current) << r.name;
    EXPECT_NEAR(m[1].X, 80, 0.2) << r.name;
    EXPECT_NEAR(m[1].Y, 60, 0.2) << r.name;
  }
}

TEST_F(StarNavigationTest, RectangleDragWithPointsPicksTheStarsInside) {
  auto doc = Field(kThree);
  for (const auto& s : kThree) doc->MeasureStarAt(int32_t(s[0]), int32_t(s[1]));
  const TPixelRect around2{20, 20, 90, 70};  // left, bottom, right, top: stars 1 and 2
  const TPixelRect empty{40, 75, 60, 95};
  struct Row {
    const char* name;
    TPixelRect r;
    double largest, end;
    TRectWithPoints result;
    int32_t points;
  };
  const Row rows[] = {
      {"a short drag does nothing", around2, 10, 50, TRectWithPoints::Nothing, 1},
      {"ends too close: nothing", around2, 50, 3, TRectWithPoints::Nothing, 1},
      {"the stars inside become the points", around2, 11, 4, TRectWithPoints::PointsFromStars, 2},
      {"none inside, small drag: kept", empty, 20, 40, TRectWithPoints::Nothing, 1},
      {"none inside, long drag: cleared", empty, 21, 6, TRectWithPoints::PointsCleared, 0},
  };
  for (const Row& r : rows) {
    doc->ClearPoints();
    doc->MarkPoint(130, 40);
    EXPECT_EQ(RectDragWithPoints(*doc, r.r, r.largest, r.end), r.result) << r.name;
    EXPECT_EQ(doc->Points().ItemCount(), r.points) << r.name;
  }
  // The points picked are the stars, measured.
  doc->ClearPoints();
  doc->MarkPoint(130, 40);
  RectDragWithPoints(*doc, around2, 30, 30);
  ASSERT_EQ(doc->Points().ItemCount(), 2);
  EXPECT_NEAR(doc->Points().Item(0)->Xc, 30, 0.2);
  EXPECT_NEAR(doc->Points().Item(1)->Xc, 80, 0.2);
  EXPECT_EQ(doc->Stars.ItemCount(), 3) << "the stars stay";
}
