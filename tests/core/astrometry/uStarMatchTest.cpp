/*
 * Unit tests for the star-pattern matcher, covering the fast angle approximation, the grids that
 * index stars by position and triangles by side ratios, the triangle and segment builders with
 * their limits and overflow errors, and full searches on synthetic fields. The search tests fill
 * list A with a scattered field and list B with the same field put through a known rotation, scale
 * and shift (Similar). They then call Prepare and Search and compare the recovered Score, C, S,
 * Tx, Ty and matched pairs with that transform. ErrorText turns an EOrluError into its message, so
 * error rows can sit in the same tables as rows that succeed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "astrometry/uStarMatch.h"
#include "base/EOrluError.h"

using namespace orlu;

namespace {

// A point in pixels used to write test positions; Stars and the finders' AddStar calls convert it
// to their own types.
struct TPt {
  double X, Y;
};

// Returns the message of an EOrluError thrown by f, or an empty string when f returns normally.
// Other exception types pass through and fail the test, so an expected "" also checks that no
// error was raised.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOrluError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// FastAngle

TEST(FastAngle, FollowsAtan2WithinItsApproximation) {
  // The cubic approximation is good to about 0.005 rad over the circle.
  const struct {
    // The rows cover all four axis directions, every quadrant, one steep direction and one shallow
    // direction, where a cubic approximation errs the most.
    float Dx, Dy;
  } rows[] = {{1, 0},  {0, 1},  {-1, 0}, {0, -1}, {1, 1},   {-3, 4},
              {5, -2}, {-7, -7}, {2, 9},  {9, 0.5f}, {-0.1f, 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Dx << "," << r.Dy);
    // The 0.006 tolerance leaves a small margin over the error stated above.
    EXPECT_NEAR(FastAngle(r.Dx, r.Dy), std::atan2(r.Dy, r.Dx), 0.006);
  }
  // The direction of (−1, 0) is +π, not −π: dy = 0 takes the positive branch.
  EXPECT_GT(FastAngle(-1, 0), 3.1f);
}

// ---------------------------------------------------------------------------------------
// Star grid

TEST(StarAccelerator, CellsUseFloorModuloSoNegativePositionsKeepTheirCell) {
  // The expected cells follow (floor(x/32) mod 64) + 64·(floor(y/32) mod 64). For example, (100,
  // 70) gives 3 + 64·2, and (−33, 0) gives floor(−33/32) = −2, which wraps to 62. (−2048, −2049)
  // gives x cell −64 → 0 and y cell −65 → 63.
  const struct {
    int64_t X, Y;
    int32_t Cell;
  } rows[] = {
      {0, 0, 0},        {31, 31, 0},         {32, 0, 1},           {-1, 0, 63},
      {-32, 0, 63},     {-33, 0, 62},        {0, -1, 63 * 64},     {2047, 2047, 64 * 64 - 1},
      {2048, 2048, 0},  {-2048, -2049, 63 * 64}, {100, 70, 2 * 64 + 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.X << "," << r.Y);
    EXPECT_EQ(TStarAccelerator::CellOf(r.X, r.Y), r.Cell);
  }
}

// Lookup returns the number of entries in the probed cell. Each hit must return exactly 1, so a
// star whose corners share a cell is not entered twice.
TEST(StarAccelerator, EntersTheCellsOfTheFourCornersOnce) {
  const struct {
    const char* Name;
    int32_t X, Y;
    double Radius;
    // Probes test cells, not distances. (96, 96) is 4 px away yet hits, because 96 and 100 both
    // lie in cell 3 (96…127), while (95, 100) falls in cell 2 and misses.
    std::vector<TPt> Hits, Misses;  // probe points
  } rows[] = {
      // d = round(1.4 + 0.49) = 2: the box 98 … 102 lies in one cell.
      {"inside one cell", 100, 100, 1.4, {{100, 100}, {96, 96}}, {{128, 100}, {95, 100}}},
      // 93 … 97 straddles the cell border at 96.
      {"across a border", 95, 100, 1.4, {{95, 100}, {96, 100}, {64, 100}}, {{128, 100}}},
      // -2 … 0 straddles the origin: the cells wrap to 63.
      {"negative side", -1, 5, 1.0, {{-1, 5}, {0, 5}, {2047, 5}}, {{-33, 5}}},
      // The radius is capped at 15: 1 … 31 stays in cell 0.
      {"radius capped", 16, 16, 100, {{16, 16}}, {{32, 16}, {-1, 16}, {16, 32}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TStarAccelerator g;
    // Every test here clears a grid before its first Add.
    g.Clear();
    g.Add(r.X, r.Y, r.Radius, 7);
    // Lookup sets e to the cell's entries; only the first returned-count elements are read.
    const uint8_t* e = nullptr;
    for (const TPt& p : r.Hits) {
      ASSERT_EQ(g.Lookup(int32_t(p.X), int32_t(p.Y), e), 1) << p.X << "," << p.Y;
      // The entry byte is the value passed as Add's last argument.
      EXPECT_EQ(e[0], 7);
    }
    for (const TPt& p : r.Misses) EXPECT_EQ(g.Lookup(int32_t(p.X), int32_t(p.Y), e), 0);
  }
}

// Six stars 1 px apart with radius 0 all fall in the cell of (10, 10). Only the first four are
// kept, in the order they were added, so a cell holds at most four.
TEST(StarAccelerator, AFifthStarOfAFullCellIsDropped) {
  TStarAccelerator g;
  g.Clear();
  for (int i = 0; i < 6; ++i) g.Add(10 + i, 10, 0, i);
  const uint8_t* e = nullptr;
  ASSERT_EQ(g.Lookup(10, 10, e), 4);
  EXPECT_EQ((std::vector<int>{e[0], e[1], e[2], e[3]}), (std::vector<int>{0, 1, 2, 3}));
  // Clear empties every cell, so the same lookup now returns 0.
  g.Clear();
  EXPECT_EQ(g.Lookup(10, 10, e), 0);
}

// Probes up to 60 ratio units away on either axis find the entry, while a probe 300 units away in
// the first ratio finds nothing.
TEST(TriangleAccelerator, FindsShapesWithin60AndFlagsAFullCell) {
  TTriangleAccelerator t;
  t.Clear();
  t.Add(5000, 6000, 3);
  const uint16_t* e = nullptr;
  // Every point within 60 ratio units in both ratios shares a cell with an entry.
  for (const TPt& p : std::vector<TPt>{{5000, 6000}, {4940, 5940}, {5060, 6060}, {4940, 6060}}) {
    ASSERT_EQ(t.Lookup(int32_t(p.X), int32_t(p.Y), e), 1) << p.X << "," << p.Y;
    EXPECT_EQ(e[0], 3);
  }
  EXPECT_EQ(t.Lookup(5300, 6000, e), 0);
  // Ratios below 60 are raised to 60 first, so the cells stay inside the table.
  t.Add(0, 10000, 4);
  // The entry made at ratio 0 is still found at its own coordinates after the raise to 60.
  EXPECT_EQ(t.Lookup(0, 10000, e), 1);
  // Lookups outside the ratio range return 0 instead of reading past the table.
  EXPECT_EQ(t.Lookup(-1, 0, e), 0);
  EXPECT_EQ(t.Lookup(20000, 0, e), 0);
  EXPECT_FALSE(t.Overflow());
  // Forty entries in one cell exceed what it holds. The extras are dropped, Overflow turns true,
  // and Lookup still returns the 32 that were kept.
  for (int i = 0; i < 40; ++i) t.Add(2000, 2000, i);
  EXPECT_TRUE(t.Overflow());
  EXPECT_EQ(t.Lookup(2000, 2000, e), 32);
  // Clear resets the overflow flag together with the cells.
  t.Clear();
  EXPECT_FALSE(t.Overflow());
}

// ---------------------------------------------------------------------------------------
// Triangles

namespace {
// Gives each point float coordinates and 0 in the third field.
std::vector<TPatStar> Stars(const std::vector<TPt>& pts) {
  std::vector<TPatStar> s;
  for (const TPt& p : pts) s.push_back({float(p.X), float(p.Y), 0});
  return s;
}
}  // namespace

// The first MakeTriangles argument is the star count, the fourth is the room for triangles (see
// MoreTrianglesThanRoomRaise), and the next two are maxSide and minSide. true asks for directions,
// which the false calls below leave at 0.
TEST(MakeTriangles, DescribesEachTriangleInOneOrientation) {
  const struct {
    const char* Name;
    std::vector<TPt> Pts;
    // LongSide is in half pixels: the 3-4-5 row has a 50 px long side, stored as 100. Ratio1 and
    // Ratio2 are |Apex–End1| and |Apex–End2| in units of 1/10000 of the long side. For example,
    // 40/50 gives 8000 and 30/50 gives 6000.
    int32_t LongSide, Ratio1, Ratio2, Apex, End1, End2;
    double AngleDeg;  // End2 → End1
  } rows[] = {
      // 3-4-5 triangle: longest side 1–2; the ends are swapped so that the turn is clockwise.
      {"3-4-5", {{0, 0}, {30, 0}, {0, 40}}, 100, 8000, 6000, 0, 2, 1, 126.87},
      // Its mirror image (y → −y) keeps the orientation, so its ratios come swapped.
      {"mirrored", {{0, 0}, {30, 0}, {0, -40}}, 100, 6000, 8000, 0, 1, 2, 53.13},
      // Longest side k–m (apex l), then k–l (apex m).
      {"apex l", {{0, 0}, {20, 10}, {50, 0}}, 100, 6325, 4472, 1, 2, 0, 0},
      {"apex m", {{0, 0}, {50, 0}, {20, 10}}, 100, 6325, 4472, 2, 1, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    std::vector<TPatTriangle> t;
    // Each row holds three stars, so exactly one triangle is expected.
    TTriangleFinder::MakeTriangles(3, Stars(r.Pts), true, 10, 1e6, 0, t);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].LongSide, r.LongSide);
    EXPECT_NEAR(t[0].Ratio1, r.Ratio1, 1);
    EXPECT_NEAR(t[0].Ratio2, r.Ratio2, 1);
    EXPECT_EQ(t[0].Apex, r.Apex);
    EXPECT_EQ(t[0].End1, r.End1);
    EXPECT_EQ(t[0].End2, r.End2);
    // Angle is stored in tenths of a degree. The expected degrees are scaled by 10 and folded into
    // (−1800, 1800] to match.
    double a = r.AngleDeg * 10;
    if (a > 1800) a -= 3600;
    // std::remainder compares the two values modulo 3600, so 1800 and −1800 count as equal.
    const double diff = std::remainder(t[0].Angle - a, 3600.0);
    EXPECT_LE(std::fabs(diff), 4) << t[0].Angle;  // FastAngle: about 0.3°
    EXPECT_EQ(t[0].Area, 0);
  }
}

// Sides are 100 (0–1), 67.1 (1–2) and 50 (0–2). A triangle is kept only if no side exceeds maxSide
// and the longest side reaches minSide, as the rows 99/100 and 100/100.5 show.
TEST(MakeTriangles, AppliesSideLimitsAndTheThreePixelRule) {
  const std::vector<TPt> tri = {{0, 0}, {100, 0}, {40, 30}};  // sides 100, 50, 67.1
  const struct {
    const char* Name;
    std::vector<TPt> Pts;
    double MaxSide, MinSide;
    bool Stored;
  } rows[] = {
      {"plain", tri, 1e6, 0, true},
      {"a side above maxSide", tri, 99, 0, false},
      {"all sides at most maxSide", tri, 100, 0, true},
      {"no side reaches minSide", tri, 1e6, 100.5, false},
      {"one side reaches minSide", tri, 1e6, 100, true},
      // The apex 2.06 px from an end: too small to have a reliable shape.
      {"apex near an end", {{0, 0}, {100, 0}, {2, 0.5}}, 1e6, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    std::vector<TPatTriangle> t;
    // The third argument is false, so no directions are computed.
    TTriangleFinder::MakeTriangles(3, Stars(r.Pts), false, 10, r.MaxSide, r.MinSide, t);
    EXPECT_EQ(t.size(), r.Stored ? 1u : 0u);
    if (!t.empty()) {
      EXPECT_EQ(t[0].Angle, 0);  // directions not used
    }
  }
}

// Each leg of this triangle is 30000·√2 ≈ 42426 px, which gives 84853 half pixels.
TEST(MakeTriangles, LongSidesAcrossALargeFrameDoNotWrap) {
  // 2 · 42426 half pixels exceeds 16 bits.
  std::vector<TPatTriangle> t;
  TTriangleFinder::MakeTriangles(3, Stars({{0, 0}, {30000, 30000}, {0, 30000}}), false, 10, 1e6,
                                 0, t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].LongSide, 84853);
}

// Five stars give C(5, 3) = 10 triangles. A room of 9 raises, while a room of 10 holds them all.
TEST(MakeTriangles, MoreTrianglesThanRoomRaise) {
  std::vector<TPatTriangle> t;
  const auto pts = Stars({{0, 0}, {100, 0}, {0, 100}, {100, 100}, {50, 170}});  // 10 triangles
  EXPECT_EQ(ErrorText([&] { TTriangleFinder::MakeTriangles(5, pts, false, 9, 1e6, 0, t); }),
            "MakeTriangles max");
  EXPECT_EQ(ErrorText([&] { TTriangleFinder::MakeTriangles(5, pts, false, 10, 1e6, 0, t); }), "");
  // Exactly 10, so the second call leaves nothing behind from the first call that failed.
  EXPECT_EQ(t.size(), 10u);
}

// ---------------------------------------------------------------------------------------
// Segments

TEST(SegmentFinder, BSegmentsComeInBothDirectionsSortedByLength) {
  // Each star is added to both lists, so A and B describe the same three points.
  TSegmentFinder f;
  for (const TPt& p : std::vector<TPt>{{0, 0}, {100, 0}, {0, 50}}) {
    f.AddStarA(p.X, p.Y);
    f.AddStarB(p.X, p.Y);
  }
  // Few stars: the minimum length shrinks to 1 % (a 200-pixel limit becomes 2).
  EXPECT_EQ(f.Prepare(0, 0, 1, 90, 1e6, 200, 200), 6);
  // The A list holds each unordered pair once, sorted by length: 50, 100 and 111.8, which rounds
  // to 112.
  const auto& a = f.SegmentsA();
  const auto& b = f.SegmentsB();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ((std::vector<int32_t>{a[0].Length, a[1].Length, a[2].Length}),
            (std::vector<int32_t>{50, 100, 112}));
  // Angles are whole degrees. Pair 0→1 runs along +x (0°), and pair 0→2 runs along +y (90°).
  EXPECT_EQ(a[1].Angle, 0);
  EXPECT_EQ(a[0].Angle, 90);
  // B holds each pair in both directions, so a segment of A can match a segment of B whichever end
  // comes first.
  ASSERT_EQ(b.size(), 6u);
  // (0 → 1) at 0° and (1 → 0) at 180°; (0 → 2) at 90° and (2 → 0) at −90°.
  EXPECT_EQ(b[0].Length, 50);
  EXPECT_EQ(b[0].Angle, 90);
  EXPECT_EQ(b[1].Angle, -90);
  // The reversed copy starts at star 2.
  EXPECT_EQ(b[1].First, 2);
  EXPECT_EQ(b[2].Angle, 0);
  EXPECT_EQ(b[3].Angle, 180);

  // A rotation limit of 180 computes no directions at all.
  f.Prepare(0, 0, 1, 180, 1e6, 200, 200);
  // With a limit of 180 every B segment keeps Angle 0.
  for (const TPatSegment& s : f.SegmentsB()) EXPECT_EQ(s.Angle, 0);
}

// The coordinates come from modular arithmetic, spread over about 97 × 128 px with no two stars
// equal.
TEST(SegmentFinder, TableOverflowsRaise) {
  TSegmentFinder f;
  for (int i = 0; i < 80; ++i) {
    f.AddStarA(i * 17 % 97, i * 31 % 89 + 0.5 * i);
    f.AddStarB(i * 17 % 97, i * 31 % 89 + 0.5 * i);
  }
  // 60 stars give 1770 pairs, 80 give 3160 double segments: beyond the tables.
  EXPECT_EQ(ErrorText([&] { f.MakeSegmentA(60, false, 0); }), "MakeSegmentA max");
  // The messages differ: only the A overflow carries the "max" suffix.
  EXPECT_EQ(ErrorText([&] { f.MakeSegmentB(80, false, 1e6, 0); }), "MakeSegmentB");
  // The A table's limit therefore lies between 1540 and 1770 pairs.
  EXPECT_EQ(ErrorText([&] { f.MakeSegmentA(56, false, 0); }), "");  // 1540 fit
}

// The rows bracket the accepted ranges: scaleMin from 0.01 to 0.999 and scaleMax from 1.001 to
// 100. NaN is rejected as out of range. Both finders give the same messages.
TEST(PatternFinder, ScaleLimitsOutsideTheirRangesRaise) {
  const struct {
    double ScaleMax, ScaleMin;
    const char* Error;
  } rows[] = {
      {1.02, 1 / 1.02, ""},        {100, 0.01, ""},      {1.001, 0.999, ""},
      {1.02, 0.0099, "Find scale min"}, {1.02, 0.9995, "Find scale min"},
      {1.0005, 0.9, "Find scale max"}, {100.5, 0.5, "Find scale max"},
      {NAN, 0.5, "Find scale max"},
  };
  TSegmentFinder s;
  TTriangleFinder t;
  for (const TPt& p : std::vector<TPt>{{0, 0}, {100, 0}, {0, 50}, {70, 80}}) {
    s.AddStarA(p.X, p.Y), s.AddStarB(p.X, p.Y);
    t.AddStarA(p.X, p.Y), t.AddStarB(p.X, p.Y);
  }
  // Each finder is prepared once, and the rows search it repeatedly with different limits.
  s.Prepare(0, 0, 1, 180, 1e6, 0, 0);
  t.Prepare(0, 0, 1, 180, 1e6, 0, 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ScaleMax << " " << r.ScaleMin);
    EXPECT_EQ(ErrorText([&] { s.Search(false, r.ScaleMax, r.ScaleMin); }), r.Error);
    EXPECT_EQ(ErrorText([&] { t.Search(false, false, false, 1, 180, r.ScaleMax, r.ScaleMin); }),
              r.Error);
  }
}

// List A holds 100 stars and list B holds 250. AddStar returns false past those limits and for
// NaN, infinite or very large positions, while negative positions are accepted.
TEST(PatternFinder, StarTablesHoldTheirLimitsAndRefuseBadPositions) {
  TSegmentFinder f;
  for (int i = 0; i < 120; ++i) EXPECT_EQ(f.AddStarA(i, i), i < 100);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(f.AddStarB(i, 2 * i), i < 250);
  EXPECT_EQ(f.CountA(), 100);
  EXPECT_EQ(f.CountB(), 250);
  // Reset empties both lists, so the counts start over.
  f.Reset();
  EXPECT_FALSE(f.AddStarA(NAN, 1));
  EXPECT_FALSE(f.AddStarB(1, INFINITY));
  EXPECT_FALSE(f.AddStarB(2e7, 0));
  EXPECT_TRUE(f.AddStarA(-5, 3));
  EXPECT_EQ(f.CountA(), 1);
  EXPECT_EQ(f.CountB(), 0);
  double xa, ya, xb, yb;
  // B is still empty, so index 0 is out of range there even though A has a star.
  EXPECT_EQ(ErrorText([&] { f.GetStarPair(0, 0, xa, ya, xb, yb); }), "GetStarPair");
  f.AddStarB(7, 8);
  EXPECT_EQ(ErrorText([&] { f.GetStarPair(0, 0, xa, ya, xb, yb); }), "");
  EXPECT_EQ(xa, -5);
  EXPECT_EQ(yb, 8);
  // GetStarPair raises for an index outside either list, negative or too large.
  EXPECT_EQ(ErrorText([&] { f.GetStarPair(-1, 0, xa, ya, xb, yb); }), "GetStarPair");
  EXPECT_EQ(ErrorText([&] { f.GetStarPair(0, 1, xa, ya, xb, yb); }), "GetStarPair");
}

namespace {

// A scattered field of n stars in a w × h frame (repeatable).
std::vector<TPt> Field(int n, double w, double h, uint32_t seed) {
  // Same seed, same field: the generator below depends only on s.
  std::vector<TPt> p;
  uint32_t s = seed;
  const auto next = [&] {
    // The top 24 bits of the 32-bit state are divided by 2^24, which gives a value in [0, 1).
    s = s * 134775813u + 1u;
    return (s >> 8) / double(1 << 24);
  };
  // x and y are drawn alternately, so the stars lie in [0, w) × [0, h).
  for (int i = 0; i < n; ++i) p.push_back({next() * w, next() * h});
  return p;
}

// x′ = c·x + s·y + tx, y′ = −s·x + c·y + ty of a rotation by deg (clockwise in these axes)
// and a scale about the origin.
TPt Similar(const TPt& p, double deg, double scale, double tx, double ty) {
  const double a = deg * std::numbers::pi / 180;
  // The finders report C and S in this same form: scale·cos and scale·sin of the turn.
  const double c = scale * std::cos(a), s = scale * std::sin(a);
  return {c * p.X + s * p.Y + tx, -s * p.X + c * p.Y + ty};
}

}  // namespace

// A field turned by more than the rotation limit must not be found. A limit of 180 admits any
// turn, and the limit applies to both signs (−4 passes a limit of 5).
TEST(SegmentFinder, RotationLimitKeepsOutTurnedFields) {
  const auto a = Field(20, 800, 600, 11);
  const struct {
    double Turn, Limit;
    bool Found;
  } rows[] = {{10, 5, false}, {3, 5, true}, {10, 180, true}, {147, 180, true}, {-4, 5, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "turn " << r.Turn << " limit " << r.Limit);
    TSegmentFinder f;
    for (const TPt& p : a) {
      f.AddStarA(p.X, p.Y);
      const TPt q = Similar(p, r.Turn, 1, 40, -25);
      f.AddStarB(q.X, q.Y);
    }
    // The same limit is used for directions in Prepare; the other arguments are kept fixed across
    // the rows.
    f.Prepare(20, 20, 1.6, r.Limit, 1e6, 240, 240);
    f.Search(false, 1.02, 1 / 1.02);
    if (!r.Found) {
      // Only chance pairs of segments can agree: no star beyond their own two confirms.
      EXPECT_LT(f.Score, 3.5);
      continue;
    }
    // A score of 20 means every star of the field was confirmed.
    EXPECT_NEAR(f.Score, 20, 0.01);
    const double rad = r.Turn * std::numbers::pi / 180;
    EXPECT_NEAR(f.C, std::cos(rad), 1e-5);
    EXPECT_NEAR(f.S, std::sin(rad), 1e-5);
    EXPECT_NEAR(f.Tx, 40, 1e-3);
    EXPECT_NEAR(f.Ty, -25, 1e-3);
    // Matches.Count equals the number of confirmed pairs, one for each star.
    EXPECT_EQ(f.Matches.Count, 20);
  }
}

TEST(SegmentFinder, FoldMatchesDirectionsModulo180WithinSmallLimits) {
  // A field turned by 180° has every direction reversed: with fold and a small limit the
  // directions agree again; fold is ignored above a 45° limit.
  const auto a = Field(12, 500, 500, 5);
  const struct {
    bool Fold;
    double Limit;
    bool Found;
  } rows[] = {{false, 5, false}, {true, 5, true}, {true, 60, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Fold << " " << r.Limit);
    TSegmentFinder f;
    for (const TPt& p : a) {
      f.AddStarA(p.X, p.Y);
      const TPt q = Similar(p, 180, 1, 600, 600);
      f.AddStarB(q.X, q.Y);
    }
    f.Prepare(0, 0, 1.5, r.Limit, 1e6, 100, 100);
    f.Search(r.Fold, 1.01, 1 / 1.01);
    // 3.5 separates a chance agreement of two segments from a real match.
    EXPECT_EQ(f.Score > 3.5, r.Found) << f.Score;
  }
}

// Prepare extends lists that are too short for triangles. Three stars gain turned copies (6 in
// total), and two stars gain two derived points (4 in total).
TEST(TriangleFinder, ShortListsAreExtended) {
  TTriangleFinder f;
  for (const TPt& p : std::vector<TPt>{{0, 0}, {100, 0}, {30, 80}}) f.AddStarA(p.X, p.Y);
  for (const TPt& p : std::vector<TPt>{{0, 0}, {100, 0}}) f.AddStarB(p.X, p.Y);
  // The added stars appear only after Prepare, which is why the counts are checked here.
  f.Prepare(0, 0, 1, 180, 1e6, 0, 0);
  ASSERT_EQ(f.CountA(), 6);
  ASSERT_EQ(f.CountB(), 4);
  // The three added stars are the originals turned by 0.05 rad about their centroid.
  const double cx = 130 / 3.0, cy = 80 / 3.0;
  // Each copy lies at the same distance r from the centroid as its original. The distance between
  // the two is the chord 2·r·sin(0.025) of a 0.05 rad turn.
  for (int i = 0; i < 3; ++i) {
    const double r0 = std::hypot(f.StarA(i).X - cx, f.StarA(i).Y - cy);
    const double r1 = std::hypot(f.StarA(i + 3).X - cx, f.StarA(i + 3).Y - cy);
    EXPECT_NEAR(r0, r1, 1e-3);
    EXPECT_NEAR(std::hypot(f.StarA(i).X - f.StarA(i + 3).X, f.StarA(i).Y - f.StarA(i + 3).Y),
                2 * r0 * std::sin(0.025), 1e-3);
  }
  // Two stars gain star0 + v′ and star1 − v′, v′ = 0.4·(star1 − star0) turned by 0.1 rad.
  EXPECT_NEAR(f.StarB(2).X, 40 * std::cos(0.1), 1e-3);
  EXPECT_NEAR(f.StarB(2).Y, -40 * std::sin(0.1), 1e-3);
  EXPECT_NEAR(f.StarB(3).X, 100 - 40 * std::cos(0.1), 1e-3);
  EXPECT_NEAR(f.StarB(3).Y, 40 * std::sin(0.1), 1e-3);
}

// Triangles are stored in one orientation, so a mirror image swaps their ratios and no longer
// matches, even when turned. The 1.5 % scale lies within the 1.02 limits.
TEST(TriangleFinder, MatchesRotatedScaledFieldsButNotTheirMirrorImage) {
  const auto a = Field(25, 900, 700, 3);
  const struct {
    const char* Name;
    double Turn, Scale;
    bool Mirror, Found;
  } rows[] = {
      {"shifted", 0, 1, false, true},
      {"turned 73°", 73, 1, false, true},
      {"turned −150°, 1.5 % larger", -150, 1.015, false, true},
      {"mirrored", 0, 1, true, false},
      {"mirrored and turned", 73, 1, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TTriangleFinder f;
    for (const TPt& p : a) {
      f.AddStarA(p.X, p.Y);
      // The mirror flips y before the rotation, scale and shift are applied.
      const TPt q = Similar({p.X, r.Mirror ? -p.Y : p.Y}, r.Turn, r.Scale, 300, 200);
      f.AddStarB(q.X, q.Y);
    }
    f.Prepare(25, 25, 1.8, 180, 1e6, 280, 280);
    f.Search(false, false, false, 1.8, 180, 1.02, 1 / 1.02);
    if (!r.Found) {
      // Chance triangle matches stay at 4.5 or below.
      EXPECT_LE(f.Score, 4.5);
      continue;
    }
    // Every star is matched exactly: 25 plus the tie margin.
    EXPECT_NEAR(f.Score, 25.00001, 1e-4);
    const double rad = r.Turn * std::numbers::pi / 180;
    EXPECT_NEAR(f.C, r.Scale * std::cos(rad), 1e-5);
    EXPECT_NEAR(f.S, r.Scale * std::sin(rad), 1e-5);
    EXPECT_NEAR(f.Tx, 300, 1e-2);
    EXPECT_NEAR(f.Ty, 200, 1e-2);
    EXPECT_EQ(f.Matches.Count, 25);
    for (int i = 0; i < f.Matches.Count; ++i) {
      double xa, ya, xb, yb;
      // Pairs hold an index in A and an index in B. Each A star, put through the known transform,
      // must land within 0.01 px of its B partner.
      f.GetStarPair(f.Matches.Pairs[size_t(i)][0], f.Matches.Pairs[size_t(i)][1], xa, ya, xb, yb);
      const TPt q = Similar({xa, ya}, r.Turn, r.Scale, 300, 200);
      EXPECT_NEAR(q.X, xb, 0.01);
      EXPECT_NEAR(q.Y, yb, 0.01);
    }
  }
}

// The limit compares the directions of the long sides. A 10° turn fails a 5° limit, 4° passes, and
// 179 admits it.
TEST(TriangleFinder, RotationLimitAppliesToTheLongSideDirection) {
  const auto a = Field(15, 600, 600, 8);
  const struct {
    double Turn, Limit;
    bool Found;
  } rows[] = {{10, 5, false}, {4, 5, true}, {10, 179, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Turn << " " << r.Limit);
    TTriangleFinder f;
    for (const TPt& p : a) {
      f.AddStarA(p.X, p.Y);
      const TPt q = Similar(p, r.Turn, 1, 10, 10);
      f.AddStarB(q.X, q.Y);
    }
    f.Prepare(0, 0, 1.6, r.Limit, 1e6, 200, 200);
    f.Search(false, false, false, 1.6, r.Limit, 1.02, 1 / 1.02);
    // 4.5 separates chance matches from the real one, as in the previous test.
    EXPECT_EQ(f.Score > 4.5, r.Found) << f.Score;
  }
}

// B holds two shifted copies of the same four-star pattern, so two transforms score equally.
TEST(TriangleFinder, OfTwoEquallyGoodMatchesTheFirstStays) {
  const std::vector<TPt> pattern = {{0, 0}, {120, 10}, {40, 90}, {70, 150}};
  TTriangleFinder f;
  for (const TPt& p : pattern) f.AddStarA(p.X, p.Y);
  for (const TPt& p : pattern) f.AddStarB(p.X + 500, p.Y + 20);
  for (const TPt& p : pattern) f.AddStarB(p.X + 100, p.Y + 700);
  f.Prepare(0, 0, 1, 180, 1e6, 0, 0);
  f.Search(false, false, false, 1, 180, 1.02, 1 / 1.02);
  // Both copies give 4; the second had to exceed 4 + 0.00001 to replace the first.
  EXPECT_NEAR(f.Score, 4.00001, 1e-6);
  // The first copy's shift (500, 20) is the one kept.
  EXPECT_NEAR(f.Tx, 500, 1e-3);
  EXPECT_NEAR(f.Ty, 20, 1e-3);
}
