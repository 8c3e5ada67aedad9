/*
 * Tests the star list container and the star window helpers that format, sort, select and edit its
 * records. StarAt, Ids and Fluxes build a record at a chosen centroid and read back ids or fluxes
 * in list order, so order after delete, copy and sort can be compared as vectors. The list tests
 * cover id numbering, capacity growth from 20 by doubling, copying with renumbering, calls with
 * indices out of range, search by position, sorting, the current mark and summary figures. The
 * window tests cover the visible columns, cell and message texts, header-click sort state, a
 * selection of at most 20 rows and the menu edits. Table-driven tests copy a base list with Assign
 * into a fresh list for each row, so every row starts from the same records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "options/uQuorvane.h"
#include "stars/uStarList.h"

using namespace orlu;

namespace {

// The integer position is the centroid rounded with lround, then the exact float centroid and the
// flux are written over the InitStar values. Background 0 and rings 8, 2, 6 are the same for every
// star.
TStarItem StarAt(float xc, float yc, double flux = 0) {
  TStarItem s = InitStar(int32_t(std::lround(xc)), int32_t(std::lround(yc)), 0, 8, 2, 6);
  s.Xc = xc;
  s.Yc = yc;
  s.Flux = flux;
  return s;
}

std::vector<int32_t> Ids(const TStarList& l) {
  std::vector<int32_t> v;
  for (const TStarItem& s : l.Items()) v.push_back(s.Id);
  return v;
}

std::vector<double> Fluxes(const TStarList& l) {
  std::vector<double> v;
  for (const TStarItem& s : l.Items()) v.push_back(s.Flux);
  return v;
}

}  // namespace

// Worked growth: 20 records fit in the first 20 slots, the 21st doubles capacity to 40 and the
// 41st doubles it to 80.
TEST(StarList, AppendNumbersAndGrowsByDoubling) {
  TStarList l;
  EXPECT_EQ(l.Capacity(), 20);
  EXPECT_EQ(l.NextId(), 1);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(l.Add(StarAt(float(i), 1)));
  EXPECT_EQ(l.Capacity(), 20);
  l.Add(StarAt(20, 1));
  EXPECT_EQ(l.Capacity(), 40);
  for (int i = 21; i < 41; ++i) l.Add(StarAt(float(i), 1));
  EXPECT_EQ(l.Capacity(), 80);
  EXPECT_EQ(l.ItemCount(), 41);
  EXPECT_EQ(l.Item(0)->Id, 1);
  EXPECT_EQ(l.Item(40)->Id, 41);
  EXPECT_EQ(l.Item(40)->Xc, 40.0f);  // records survive the growth
  // Ids keep running after a delete; Clear starts over.
  l.Delete(0);
  // Id 1 was deleted, yet the new record gets 42, so ids are never reused while the list lives.
  l.Add(StarAt(1, 1));
  EXPECT_EQ(l.Item(l.ItemCount() - 1)->Id, 42);
  l.Clear();
  EXPECT_EQ(l.ItemCount(), 0);
  EXPECT_EQ(l.NextId(), 1);
  // AddNew takes the position, the background and then the rings, and the background passed in is
  // stored in the record.
  EXPECT_TRUE(l.AddNew(5, 6, 100.0f, 8, 2, 6));
  EXPECT_EQ(l.Item(0)->Id, 1);
  EXPECT_EQ(l.Item(0)->Background, 100.0f);
}

TEST(StarList, AssignRenumbersTheCopies) {
  TStarList src;
  for (int i = 0; i < 4; ++i) src.Add(StarAt(float(i), 0));
  src.Delete(0);  // ids 2, 3, 4
  TStarList dst;
  dst.Add(StarAt(99, 99));
  // The argument is the target: dst loses its star at (99, 99) and receives copies numbered 1 to
  // 3. The first copy is the old id 2 at x 1, and the next id continues at 4.
  src.Assign(dst);
  EXPECT_EQ(Ids(dst), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(dst.Item(0)->Xc, 1.0f);
  EXPECT_EQ(dst.NextId(), 4);
  // Assigning a list to itself must not clear it first.
  src.Assign(src);
  EXPECT_EQ(Ids(src), (std::vector<int32_t>{1, 2, 3}));
}

TEST(StarList, OutOfRangeCallsDoNothing) {
  TStarList l;
  for (int i = 0; i < 3; ++i) l.Add(StarAt(float(i), 0));
  struct Row {
    const char* what;
    void (*call)(TStarList&);
  };
  const Row rows[] = {
      {"Delete(-1)", [](TStarList& x) { x.Delete(-1); }},
      {"Delete(3)", [](TStarList& x) { x.Delete(3); }},
      {"Truncate(-1)", [](TStarList& x) { x.Truncate(-1); }},
      {"Truncate(3)", [](TStarList& x) { x.Truncate(3); }},
      {"Truncate(7)", [](TStarList& x) { x.Truncate(7); }},
      {"SetCurrent(5)", [](TStarList& x) { EXPECT_FALSE(x.SetCurrent(5)); }},
  };
  // Each row works on its own copy of l. An index equal to or past the count, and a negative one,
  // leave the three ids unchanged.
  for (const Row& r : rows) {
    TStarList c;
    l.Assign(c);
    r.call(c);
    EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3})) << r.what;
  }
  EXPECT_EQ(l.Item(-1), nullptr);
  EXPECT_EQ(l.Item(3), nullptr);
  // The outputs are preset to -7 to prove that a failed IntegerPosition leaves them untouched.
  int32_t x = -7, y = -7;
  EXPECT_FALSE(l.IntegerPosition(3, x, y));
  EXPECT_EQ(x, -7);
}

TEST(StarList, DeleteAndTruncateKeepTheOrder) {
  TStarList l;
  for (int i = 0; i < 5; ++i) l.Add(StarAt(float(i), 0));
  // Deleting index 1 removes id 2 and shifts the later records up in their order. Truncate(2) then
  // keeps only the first two.
  l.Delete(1);
  EXPECT_EQ(Ids(l), (std::vector<int32_t>{1, 3, 4, 5}));
  l.Truncate(2);
  EXPECT_EQ(Ids(l), (std::vector<int32_t>{1, 3}));
  l.Truncate(0);
  EXPECT_EQ(l.ItemCount(), 0);
}

TEST(StarList, ToggleAtRemovesANearStarAndAddsAFarOne) {
  struct Row {
    float dx, dy;
    bool added;
    int32_t count;
  };
  // The test is on each axis separately, within 2.2 pixels inclusive.
  const Row rows[] = {{2.0f, 0, false, 0}, {2.3f, 0, true, 2}, {0, -2.0f, false, 0},
                      {2.0f, 2.0f, false, 0}, {0, 2.3f, true, 2}};
  // Worked rows: at dx 2.0 the existing star lies within 2.2, so it is removed and ToggleAt
  // returns false, leaving 0 stars. At dx 2.3 the new star is added and true is returned, leaving
  // 2. The offset (2, 2) also removes the star, even though its distance is about 2.83.
  for (const Row& r : rows) {
    TStarList l;
    l.Add(StarAt(50, 50));
    EXPECT_EQ(l.ToggleAt(StarAt(50 + r.dx, 50 + r.dy)), r.added) << r.dx << "," << r.dy;
    EXPECT_EQ(l.ItemCount(), r.count) << r.dx << "," << r.dy;
  }
}

TEST(StarList, FindAndDeleteByPosition) {
  TStarList l;
  l.Add(StarAt(10, 10));
  l.Add(StarAt(20, 30));
  l.Add(StarAt(40, 5));
  // The search returns a list index, not an id. (22, 28) hits the star at (20, 30) with both
  // offsets at the tolerance 2, while (23, 30) is 3 off in x and gives -1.
  EXPECT_EQ(l.FindNear(22, 28, 2), 1);
  EXPECT_EQ(l.FindNear(23, 30, 2), -1);
  EXPECT_EQ(l.FindNearCentroid(0.5, 30.4, 20.4), 1);  // (tol, y, x)
  EXPECT_EQ(l.FindNearCentroid(0.5, 20.4, 30.4), -1);
  // A far position must not overflow into a match.
  EXPECT_EQ(l.FindNear(INT32_MIN, INT32_MIN, INT32_MAX), -1);
  // The first call removes the star at (40, 5), which is 1 off in y. The second call finds nothing
  // and returns false.
  EXPECT_TRUE(l.DeleteNear(40, 6, 1));
  EXPECT_FALSE(l.DeleteNear(40, 6, 1));
  // Re-adding puts the star last, so the list is (10,10), (20,30), (40,5) before the rectangle
  // tests.
  l.Add(StarAt(40, 5));
  // Rectangle x 5…25, y 5…35 (argument order x1, x2, y2, y1).
  TStarList inside, outside;
  l.Assign(inside);
  l.Assign(outside);
  // The first two stars lie inside the rectangle: DeleteInside returns the 2 it removed and leaves
  // the one at x 40. DeleteOutside removes only that star and keeps (10,10) and (20,30) in order.
  EXPECT_EQ(inside.DeleteInside(5, 25, 35, 5), 2);
  EXPECT_EQ(inside.ItemCount(), 1);
  EXPECT_EQ(inside.Item(0)->X, 40);
  EXPECT_EQ(outside.DeleteOutside(5, 25, 35, 5), 1);
  EXPECT_EQ(outside.ItemCount(), 2);
  EXPECT_EQ(outside.Item(1)->X, 20);
}

TEST(StarList, SortByFluxBrightestFirstWithNaNLast) {
  TStarList l;
  // A negative flux sorts as an ordinary value below the others, and the NaN goes to the end.
  for (double f : {3.0, double(NAN), 10.0, -1.0, 7.5}) l.Add(StarAt(0, 0, f));
  l.SortByFlux();
  const std::vector<double> f = Fluxes(l);
  EXPECT_EQ(f[0], 10.0);
  EXPECT_EQ(f[1], 7.5);
  EXPECT_EQ(f[2], 3.0);
  EXPECT_EQ(f[3], -1.0);
  EXPECT_TRUE(std::isnan(f[4]));
}

TEST(StarList, SetCurrentMarksOneRecord) {
  TStarList l;
  for (int i = 0; i < 3; ++i) l.Add(StarAt(float(i), 0));
  // In these calls SetCurrent returns false when no record held the mark before, and true when it
  // moves the mark from another record. ClearCurrent returns true only when some record was
  // marked.
  EXPECT_FALSE(l.SetCurrent(1));
  EXPECT_TRUE(l.Item(1)->Current);
  EXPECT_TRUE(l.SetCurrent(2));
  EXPECT_FALSE(l.Item(1)->Current);
  EXPECT_TRUE(l.Item(2)->Current);
  // The star window's second Enter takes the highlight away again.
  EXPECT_TRUE(l.ClearCurrent());
  for (const TStarItem& s : l.Items()) EXPECT_FALSE(s.Current);
  EXPECT_FALSE(l.ClearCurrent());
}

TEST(StarList, IntegerPositionPrefersPositiveCentroids) {
  TStarList l;
  // X and Y are overwritten with values unlike the centroid, so each expected pair shows which
  // source IntegerPosition used.
  TStarItem a = StarAt(12.5f, 7.5f);  // halves go to even: 12, 8
  a.X = 1;
  a.Y = 2;
  TStarItem b = StarAt(0.0f, 7.4f);  // Xc not positive: X, Y
  b.X = 3;
  b.Y = 4;
  TStarItem c = StarAt(3e20f, 5);  // centroid beyond int32: X, Y
  c.X = 5;
  c.Y = 6;
  l.Add(a);
  l.Add(b);
  l.Add(c);
  const int32_t want[3][2] = {{12, 8}, {3, 4}, {5, 6}};
  for (int i = 0; i < 3; ++i) {
    int32_t x = 0, y = 0;
    ASSERT_TRUE(l.IntegerPosition(i, x, y));
    EXPECT_EQ(x, want[i][0]) << i;
    EXPECT_EQ(y, want[i][1]) << i;
  }
}

TEST(StarList, MirrorPositions) {
  TStarList l;
  TStarItem s = StarAt(2.25f, 10.5f);
  l.Add(s);
  // Mirroring x in a width of 100 gives 100 - 1 - 2.25 = 96.75, and X is rounded again to 97. The
  // second call mirrors x back and maps y in a height of 50 to 50 - 1 - 10.5 = 38.5, whose integer
  // Y is 38.
  l.MirrorPositions(true, false, 100, 50);
  EXPECT_EQ(l.Item(0)->Xc, 96.75f);
  EXPECT_EQ(l.Item(0)->X, 97);
  EXPECT_EQ(l.Item(0)->Yc, 10.5f);
  l.MirrorPositions(true, true, 100, 50);
  EXPECT_EQ(l.Item(0)->Xc, 2.25f);
  EXPECT_EQ(l.Item(0)->Yc, 38.5f);
  EXPECT_EQ(l.Item(0)->Y, 38);  // Y was 11
}

TEST(StarList, SummaryQueries) {
  TStarList l;
  // An empty list gives zero means and a zero median rather than dividing by zero.
  EXPECT_EQ(l.Means().FWHM, 0.0);
  EXPECT_EQ(l.MedianErrPos(), 0.0);
  const float errs[] = {0.5f, 0.1f, 0.3f, 0.9f};
  for (int i = 0; i < 4; ++i) {
    TStarItem s = StarAt(float(10 * i), float(i));
    s.FWHM = float(i + 1);
    s.Roundness = 0.5f;
    s.SN = 10.0f * float(i);
    s.PSNR = 40;
    s.ErrPos = errs[i];
    s.RefAstrometric = i != 3;  // 0.9 is not a reference
    s.RefPhotometric = i == 0;
    s.HasRADec = i == 2;
    s.BV = i == 1 ? 9.5f : kNoBV;
    l.Add(s);
  }
  // Worked means: FWHM 1 to 4 averages 2.5, and S/N 0, 10, 20 and 30 averages 15.
  const TStarList::TMeans m = l.Means();
  EXPECT_DOUBLE_EQ(m.FWHM, 2.5);
  EXPECT_DOUBLE_EQ(m.Roundness, 0.5);
  EXPECT_DOUBLE_EQ(m.SN, 15.0);
  EXPECT_DOUBLE_EQ(m.PSNR, 40.0);
  // Only the three astrometric reference stars enter the median, which is why 0.9 is left out.
  EXPECT_FLOAT_EQ(float(l.MedianErrPos()), 0.3f);  // of 0.1, 0.3, 0.5
  EXPECT_EQ(l.CountRefAstrometric(), 3);
  EXPECT_EQ(l.CountRefPhotometric(), 1);
  EXPECT_TRUE(l.AnyRADec());
  EXPECT_TRUE(l.AnyBV());
  // The values match the diagonal of the box around the first n stars: n 2 spans (0,0) to (10,1),
  // and 99 takes all four, spanning 30 by 3.
  EXPECT_DOUBLE_EQ(l.SpreadDiagonal(1), 0.0);
  EXPECT_DOUBLE_EQ(l.SpreadDiagonal(2), std::hypot(10.0, 1.0));
  EXPECT_DOUBLE_EQ(l.SpreadDiagonal(99), std::hypot(30.0, 3.0));
}

TEST(StarWindow, ColumnsFollowTheSwitches) {
  TStarOptions o;
  using C = TStarColumn;
  // Default options show all eighteen columns in this fixed order.
  EXPECT_EQ(VisibleStarColumns(o),
            (std::vector<C>{C::Row, C::Xc, C::Yc, C::ADU, C::RefA, C::RefP, C::RAHms, C::DecHms,
                            C::Mag, C::BV, C::OCPos, C::OCMag, C::FWHM, C::Round, C::SN, C::PSNR,
                            C::AGB, C::Name}));
  // Switching these fields off removes their columns, and the degree switch adds RA and Dec in
  // degrees. Row, ADU, RefA, RefP, Mag and AGB stay in every case.
  o.FieldXY = o.FieldRADecHms = o.FieldOC = o.FieldFWHM = o.FieldSN = o.FieldPSNR = o.FieldBV =
      o.FieldName = false;
  o.FieldRADecDeg = true;
  EXPECT_EQ(VisibleStarColumns(o), (std::vector<C>{C::Row, C::ADU, C::RefA, C::RefP, C::RADeg,
                                                   C::DecDeg, C::Mag, C::AGB}));
}

TEST(StarWindow, CellTexts) {
  TStarItem s = InitStar(10, 20, 0, 8, 2, 6);
  s.Xc = 10.256f;
  s.Yc = 20.0f;
  s.Flux = 1234567.25;
  s.PSNR = 42.5f;  // half to even
  s.SN = 12.34f;
  s.FWHM = 2.5f;
  s.Roundness = 0.875f;
  s.SetName("M 13");
  struct Row {
    TStarColumn c;
    const char* want;
  };
  // Worked texts: the row cell shows index 3 plus one. Xc 10.256 shows two decimals as 10.26, and
  // PSNR 42.5 rounds to even as 42. AGB joins aperture, gap and background width as 6_2_8. Cells
  // for data the star lacks are empty.
  const Row none[] = {{TStarColumn::Row, "4"},       {TStarColumn::Xc, "10.26"},
                      {TStarColumn::Yc, "20.00"},    {TStarColumn::ADU, "1234567.25"},
                      {TStarColumn::RefA, ""},       {TStarColumn::RADeg, ""},
                      {TStarColumn::DecHms, ""},     {TStarColumn::Mag, ""},
                      {TStarColumn::BV, ""},         {TStarColumn::OCPos, ""},
                      {TStarColumn::FWHM, "2.50"},   {TStarColumn::Round, "0.88"},
                      {TStarColumn::SN, "12.3"},     {TStarColumn::PSNR, "42"},
                      {TStarColumn::AGB, "6_2_8"},   {TStarColumn::Name, "M 13"}};
  for (const Row& r : none) EXPECT_EQ(StarCellText(s, r.c, 3), r.want) << StarColumnHeader(r.c);
  s.HasRADec = true;
  s.RA = 250.423475;
  s.Dec = -0.5;
  s.HasMag = true;
  s.Mag = 5.8125;
  s.BV = 0.25f;
  s.ErrPos = 0.0f;
  s.RefAstrometric = true;
  // RA 250.423475° divided by 15 gives 16.694898 h, which is 16 h 41 m 41.634 s. Dec -0.5° is -00
  // 30 00.00, the magnitude shows three decimals, and the position error 0 shows as 0.00.
  const Row with[] = {{TStarColumn::RefA, "A"},           {TStarColumn::RADeg, "250.423475"},
                      {TStarColumn::DecDeg, "-0.500000"}, {TStarColumn::RAHms, "16 41 41.634"},
                      {TStarColumn::DecHms, "-00 30 00.00"}, {TStarColumn::Mag, "5.812"},
                      {TStarColumn::BV, "0.250"},         {TStarColumn::OCPos, "0.00"}};
  for (const Row& r : with) EXPECT_EQ(StarCellText(s, r.c, 3), r.want) << StarColumnHeader(r.c);
}

TEST(StarWindow, HeaderClicksSortFirstReverseFirst) {
  TStarList l;
  for (double f : {5.0, 9.0, 1.0, 7.0}) l.Add(StarAt(0, 0, f));
  TStarSortState st;
  // Click returns the reverse flag: the first click on ADU sorts brightest first, and each further
  // click on the same column flips the order.
  SortStars(l, TStarColumn::ADU, st.Click(TStarColumn::ADU));
  EXPECT_EQ(Fluxes(l), (std::vector<double>{9, 7, 5, 1}));
  SortStars(l, TStarColumn::ADU, st.Click(TStarColumn::ADU));
  EXPECT_EQ(Fluxes(l), (std::vector<double>{1, 5, 7, 9}));  // faintest first
  SortStars(l, TStarColumn::ADU, st.Click(TStarColumn::ADU));
  EXPECT_EQ(Fluxes(l), (std::vector<double>{9, 7, 5, 1}));
  // Another column starts in its first order: the row number by Id, smallest first.
  SortStars(l, TStarColumn::Row, st.Click(TStarColumn::Row));
  EXPECT_EQ(Ids(l), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(StarWindow, SortKeysOfTheSpecialColumns) {
  TStarList l;
  struct Init {
    bool a, p, mag;
    double m;
    const char* name;
  };
  const Init in[] = {{false, true, true, 12.0, "beta"},
                     {true, false, false, 0, "Alpha"},
                     {true, true, true, 9.0, "gamma"},
                     {false, false, true, 10.0, ""}};
  for (const Init& i : in) {
    TStarItem s = StarAt(0, 0);
    s.RefAstrometric = i.a;
    s.RefPhotometric = i.p;
    s.HasMag = i.mag;
    s.Mag = i.m;
    s.SetName(i.name);
    l.Add(s);
  }
  struct Row {
    TStarColumn c;
    bool reverse;
    std::vector<int32_t> ids;
  };
  const Row rows[] = {
      {TStarColumn::Mag, false, {3, 4, 1, 2}},   // smallest magnitude first, none last
      {TStarColumn::Mag, true, {1, 4, 3, 2}},
      {TStarColumn::RefA, false, {3, 2, 1, 4}},  // astrometric, then photometric
      {TStarColumn::RefP, false, {3, 1, 2, 4}},  // photometric, then astrometric
      {TStarColumn::Name, true, {2, 1, 3, 4}},   // case-insensitive; no name last
      {TStarColumn::Name, false, {3, 1, 2, 4}},
  };
  // Each row sorts a fresh copy of the four stars, so the expected ids never depend on an earlier
  // sort.
  for (const Row& r : rows) {
    TStarList c;
    l.Assign(c);
    SortStars(c, r.c, r.reverse);
    EXPECT_EQ(Ids(c), r.ids) << StarColumnHeader(r.c) << " reverse " << r.reverse;
  }
}

TEST(StarWindow, SelectionHoldsTwentyRows) {
  TStarSelection sel;
  // Toggle returns false when a 21st row would not fit. Removing row 5 frees a slot, so row 20
  // then fits.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(sel.Toggle(i));
  EXPECT_FALSE(sel.Toggle(20));
  EXPECT_TRUE(sel.Toggle(5));  // removes
  EXPECT_FALSE(sel.Contains(5));
  EXPECT_TRUE(sel.Toggle(20));
  sel.Forget(10);
  // Before Forget(10) the set is 0–4, 6–19 and 20. The nine rows left, 0–4 and 6–9, match dropping
  // every index from 10 up.
  EXPECT_EQ(sel.Rows().size(), 9u);
  TStarSelection none;
  // With nothing selected, the focused row is acted on only when it is below the row count.
  EXPECT_EQ(none.RowsToActOn(3, 10), (std::vector<int32_t>{3}));
  EXPECT_TRUE(none.RowsToActOn(10, 10).empty());
}

TEST(StarWindow, MenuEdits) {
  TStarList l;
  for (int i = 0; i < 5; ++i) {
    TStarItem s = StarAt(float(i), 0);
    s.HasRADec = s.HasMag = s.RefAstrometric = s.RefPhotometric = true;
    l.Add(s);
  }
  // The duplicate 3, the index 9 past the end and -1 are ignored. Indices 1 and 3 remove ids 2 and
  // 4, leaving 1, 3 and 5.
  const int32_t rows[] = {3, 1, 3, 9, -1};
  DeleteStarRows(l, rows);
  EXPECT_EQ(Ids(l), (std::vector<int32_t>{1, 3, 5}));
  const int32_t reset[] = {0, 7};
  // Index 7 is past the end and is skipped. Row 0 loses all calibration flags while row 1 keeps
  // them.
  ResetCalibration(l, reset);
  const TStarItem& r = *l.Item(0);
  EXPECT_FALSE(r.HasRADec || r.HasMag || r.RefAstrometric || r.RefPhotometric);
  EXPECT_TRUE(l.Item(1)->RefAstrometric);
  // "A" needs sky coordinates, "P" a magnitude.
  TStarItem s = StarAt(0, 0);
  // The toggles refuse and return false without the data each reference needs, and return true
  // once that data is present.
  EXPECT_FALSE(ToggleRefAstrometric(s));
  EXPECT_FALSE(ToggleRefPhotometric(s));
  s.HasRADec = s.HasMag = true;
  EXPECT_TRUE(ToggleRefAstrometric(s));
  EXPECT_TRUE(ToggleRefPhotometric(s));
  EXPECT_TRUE(s.RefAstrometric && s.RefPhotometric);
}

TEST(StarWindow, PositionMagText) {
  TStarItem s = StarAt(10.5f, 3.25f, 4567.5);
  // Without a magnitude the flux is shown with one decimal. A magnitude replaces it with three
  // decimals, and sky coordinates replace the pixel position: RA 10.5° is 0.7 h, or 00 42 00.000.
  EXPECT_EQ(StarPositionMagText(s), "10.50 3.25  4567.5");
  s.HasMag = true;
  s.Mag = 11.25;
  EXPECT_EQ(StarPositionMagText(s), "10.50 3.25  11.250");
  s.HasRADec = true;
  s.RA = 10.5;
  s.Dec = 41.25;
  EXPECT_EQ(StarPositionMagText(s), "00 42 00.000 +41 15 00.00  11.250");
}

TEST(StarWindow, StatisticsAndSeparationTexts) {
  TStarList l;
  TStarItem a = StarAt(0, 0), b = StarAt(3, 4);
  a.FWHM = 2.0f;
  b.FWHM = 3.0f;
  a.Roundness = b.Roundness = 0.9f;
  a.SN = 10;
  b.SN = 20;
  a.PSNR = 30;
  b.PSNR = 31;
  l.Add(a);
  l.Add(b);
  // The inclination -12.6 is rounded to -13°, and FWHM 2 and 3 average 2.5.
  const TStarMessage st = StarStatisticsMessage(l, -12.6);
  EXPECT_EQ(st.Title, "Statistics: 2 stars");
  EXPECT_EQ(st.Text,
            "FWHM = 2.5\rRoundness = 0.90          \rInclination = -13\u00B0\rS/N = 15.0\r"
            "PSNR = 30");  // 30.5 rounds to even
  // The stars form a 3-4-5 triangle: the separation is 5 pixels and the angle is atan(4/3) =
  // 53.130°.
  const TStarMessage px = StarSeparationMessage(a, b);
  EXPECT_EQ(px.Title, "Stars");
  EXPECT_EQ(px.Text, "Separation =   5.00 pixel\rAngle = 53.130\u00B0");
  // Two stars 0.5° apart along the meridian: north is 0°, west 90°.
  a.HasRADec = b.HasRADec = true;
  a.RA = b.RA = 100.0;
  a.Dec = 10.0;
  b.Dec = 10.5;
  // The optional numbers 2 and 5 label the title. The Dec difference of 0.5° shows as 30
  // arcminutes.
  const TStarMessage sky = StarSeparationMessage(a, b, 2, 5);
  EXPECT_EQ(sky.Title, "Stars 2-5");
  EXPECT_EQ(sky.Text,
            "Separation = 30' 0\"\rPosition angle North =  0.000\u00B0\r"
            "Position angle West = 90.000\u00B0");
}

TEST(StarWindow, SeparationRowsAndDatabaseLink) {
  TStarList l;
  l.Add(StarAt(1, 1));
  l.Add(StarAt(2, 2));
  TStarSelection sel;
  // With exactly two stars no selection is needed. With three, exactly two selected rows are
  // required, and they are returned in the order they were selected.
  EXPECT_EQ(SeparationRows(l, sel), std::make_optional(std::pair(0, 1)));
  l.Add(StarAt(3, 3));
  EXPECT_FALSE(SeparationRows(l, sel));  // three stars, nothing selected
  sel.Toggle(2);
  EXPECT_FALSE(SeparationRows(l, sel));
  sel.Toggle(0);
  EXPECT_EQ(SeparationRows(l, sel), std::make_optional(std::pair(2, 0)));  // in selection order
  sel.Toggle(1);
  EXPECT_FALSE(SeparationRows(l, sel));
  TStarItem s = StarAt(0, 0);
  // A star without sky coordinates gets no link, and so does one with RA 0. Otherwise the
  // coordinates go into the link in sexagesimal, with spaces written as %20 and plus as %2B.
  EXPECT_EQ(StarObjectDatabaseLink(s), "");
  s.HasRADec = true;
  s.RA = 10.5;
  s.Dec = 41.25;
  const std::string link = StarObjectDatabaseLink(s);
  EXPECT_NE(link.find("00%2042%2000.000%20%2B41%2015%2000.00"), std::string::npos) << link;
  EXPECT_NE(link.find("&Radius=0.2"), std::string::npos) << link;  // 12″ in minutes
  s.RA = 0;
  EXPECT_EQ(StarObjectDatabaseLink(s), "");
}
