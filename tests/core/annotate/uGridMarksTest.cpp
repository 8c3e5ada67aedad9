// Grids and orientation marks: where the lines fall on a picture of the image (checked by
// mapping drawn pixels back through the window's zoom rule and the solution), and the sky
// directions against the CD matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "annotate/Img32.h"
#include "annotate/uGridMarks.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "wcs/ImaWCS.h"
#include "wcs/LibAstro.h"

using namespace orlu;

namespace {

constexpr double kRad = 3.14159265358979323846 / 180;
constexpr uint32_t kWhite = 0xFFFFFF;

// A solved image: TAN around (raDeg, decDeg), scale arcsec per pixel, north rotated by
// rotDeg; flipped puts east on the right.
void Solve(TAImage& img, double raDeg, double decDeg, double scale, double rotDeg,
           bool flipped = false) {
  TWcs& w = img.Wcs;
  w.InitWCS(img.Width(), img.Height());
  w.RA0 = raDeg * kRad;
  w.Dec0 = decDeg * kRad;
  const double s = scale / 3600 * kRad;
  const double c = std::cos(rotDeg * kRad), n = std::sin(rotDeg * kRad);
  w.CD11 = (flipped ? s : -s) * c;
  w.CD12 = s * n;
  w.CD21 = (flipped ? -s : s) * n;
  w.CD22 = s * c;
  w.UpdateDerived();
  img.HasWcs = 1;
}

void White(TImg32& t, int32_t w, int32_t h) {
  t.SetSize(w, h);
  t.Fill(kWhite);
}

std::vector<std::pair<int32_t, int32_t>> Drawn(const TImg32& t) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t y = 0; y < t.Height(); ++y)
    for (int32_t x = 0; x < t.Width(); ++x)
      if ((t.Pixel(x, y) & 0xFFFFFF) != kWhite) out.push_back({x, y});
  return out;
}

TMarkSettings Only() {
  TMarkSettings s;
  s.GridColour = 0;  // black on white
  s.MarkerColour = 0;
  return s;
}

}  // namespace

TEST(GridMarks, SimpleGridPositions) {
  struct Row {
    const char* name;
    int32_t size;
    double sections;
    std::vector<double> want;
  };
  const Row rows[] = {
      {"halves", 100, 2, {50}},
      {"thirds", 90, 3, {30, 60}},
      {"fractional sections", 100, 2.5, {40, 80}},
      {"one section has no inner line", 100, 1, {}},
      {"below one", 100, 0.5, {}},
      {"NaN", 100, std::nan(""), {}},
      {"one pixel", 1, 4, {}},
      {"more sections than pixels: every edge once", 4, 100, {1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<double> got = SimpleGridPositions(r.size, r.sections);
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.want[i], 1e-9);
  }
}

// A drawn column must be the first picture column that shows the image column right of an
// edge, by the window's rule: picture column c shows image column floor((c + left) / scale).
TEST(GridMarks, SimpleGridFollowsTheZoom) {
  struct Row {
    const char* name;
    double scale, left, top;
    int32_t w, h;
  };
  const Row rows[] = {
      {"100 %", 1, 0, 0, 200, 120},
      {"200 % scrolled", 2, 30, 20, 150, 100},
      {"50 %", 0.5, 0, 0, 100, 60},
      {"37.5 % scrolled", 0.375, 7, 3, 60, 40},
      {"3000 % far into a large image", 30, 20000, 15000, 90, 70},
  };
  TAImage img;
  img.SetSize(1200, 1000, false);
  TMarkSettings s = Only();
  s.SimpleGrid = true;
  s.GridX = 4;
  s.GridY = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TImg32 t;
    White(t, r.w, r.h);
    DrawMarks(t, img, false, s, {r.scale, r.left, r.top}, nullptr);
    const auto shows = [&](double c, double origin) { return std::floor((c + origin) / r.scale); };
    std::set<int32_t> cols, rows;  // rows top-down
    for (int32_t x = 0; x < r.w; ++x)
      for (int32_t y = 0; y < r.h; ++y) {
        const bool ink = (t.Pixel(x, r.h - 1 - y) & 0xFFFFFF) != kWhite;
        if (!ink) continue;
        // A pixel is either on a grid column (inked down the whole picture) or a grid row.
        const double ix = shows(x, r.left), ixPrev = shows(x - 1, r.left);
        const bool onColumn = ix != ixPrev && std::fmod(ix, 300) == 0;
        // Top-down row y shows image row 999 - floor((y + top) / scale); the grid row is the
        // last one below an edge (a multiple of 200), whose next row up shows the edge.
        const double iy = 999 - shows(y, r.top), iyAbove = 999 - shows(y - 1, r.top);
        const bool onRow = iy != iyAbove && std::fmod(iy + 1, 200) == 0;
        EXPECT_TRUE(onColumn || onRow) << "stray ink at " << x << "," << y;
        if (onColumn) cols.insert(x);
        if (onRow) rows.insert(y);
      }
    // Every edge within the picture got its line, from border to border.
    for (int32_t x = 0; x < r.w; ++x) {
      const double ix = shows(x, r.left);
      if (ix > 0 && ix < 1200 && ix != shows(x - 1, r.left) && std::fmod(ix, 300) == 0) {
        EXPECT_TRUE(cols.count(x)) << "missing column " << x;
        for (int32_t y = 0; y < r.h; ++y) EXPECT_NE(t.Pixel(x, y) & 0xFFFFFF, kWhite);
      }
    }
    for (int32_t y = 0; y < r.h; ++y) {
      const double iy = 999 - shows(y, r.top);
      if (iy >= 0 && iy < 999 && iy != 999 - shows(y - 1, r.top) && std::fmod(iy + 1, 200) == 0) {
        EXPECT_TRUE(rows.count(y)) << "missing row " << y;
      }
    }
  }
}

// Every drawn pixel of the equatorial grid, mapped back through the solution, lies on a
// line of constant RA or Dec; and every line crosses the picture with ink along it.
TEST(GridMarks, EquatorialLinesLieOnConstantRAAndDec) {
  struct Row {
    const char* name;
    double ra, dec, scale, rot;
    bool flipped;
  };
  const Row rows[] = {{"east left", 83.6, 22.0, 2.5, 0, false},
                      {"rotated, flipped", 201.4, -43.0, 4, 37, true},
                      {"across RA 0", 0.02, 15, 3, -20, false},
                      {"high declination", 40, 80, 6, 10, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TAImage img;
    img.SetSize(400, 300, false);
    Solve(img, r.ra, r.dec, r.scale, r.rot, r.flipped);
    TMarkSettings s = Only();
    s.EquatorialGrid = true;
    TImg32 t;
    White(t, 400, 300);
    DrawMarks(t, img, true, s, {}, nullptr);
    // The spacing the grid chose for this view (its own rule is tested with the solution).
    double cra, cdec, a1, d1, a2, d2;
    img.Wcs.PixelToSkyDeg(199.5, 149.5, cra, cdec);
    img.Wcs.PixelToSky(0, 149.5, a1, d1);
    img.Wcs.PixelToSky(399, 149.5, a2, d2);
    double field = AngularSeparation(d2, d1, a2, a1);
    img.Wcs.PixelToSky(199.5, 0, a1, d1);
    img.Wcs.PixelToSky(199.5, 299, a2, d2);
    field = std::max(field, AngularSeparation(d2, d1, a2, a1)) / kRad;
    const TEquatorialGrid g = EquatorialGrid(img.Wcs, 0, 0, 399, 299, field, cdec, cra);
    ASSERT_GT(g.RASpacing, 0);
    // A splat inks a pixel within one pixel of the line; two pixels of slack.
    const double tol = 2 * r.scale / 3600;
    const auto drawn = Drawn(t);
    ASSERT_GT(drawn.size(), 400u);
    for (auto [x, y] : drawn) {
      double ra, dec;
      img.Wcs.PixelToSkyDeg(x, y, ra, dec);
      const double offRA = std::fabs(std::remainder(ra, g.RASpacing)) * std::cos(dec * kRad);
      const double offDec = std::fabs(std::remainder(dec, g.DecSpacing));
      EXPECT_LT(std::min(offRA, offDec), tol) << "pixel " << x << "," << y << " at " << ra
                                              << ", " << dec;
    }
    // Along each Dec line inside the picture, ink within a pixel every 25 pixels.
    int32_t checked = 0;
    for (double dec = std::ceil((cdec - field) / g.DecSpacing) * g.DecSpacing; dec < cdec + field;
         dec += g.DecSpacing)
      for (double ra = cra - 3 * field; ra < cra + 3 * field; ra += r.scale / 3600 * 25) {
        double x, y;
        if (!img.Wcs.SkyToPixelDeg(ra, dec, x, y) || x < 2 || y < 2 || x > 397 || y > 297) continue;
        bool ink = false;
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) ink |= (t.Pixel(cx + dx, cy + dy) & 0xFFFFFF) != kWhite;
        EXPECT_TRUE(ink) << "no ink on Dec " << dec << " at " << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 10);
  }
}

TEST(GridMarks, NothingWithoutASolutionInUse) {
  TAImage img;
  img.SetSize(200, 100, false);
  Solve(img, 10, 10, 2, 0);
  TMarkSettings s = Only();
  s.EquatorialGrid = s.Coordinates = s.Orientation = s.Scale = true;
  // The document's solution switched off, and an image without one.
  EXPECT_FALSE(MarksWanted(img, false, s));
  TImg32 t;
  White(t, 200, 100);
  DrawMarks(t, img, false, s, {}, nullptr);
  EXPECT_TRUE(Drawn(t).empty());
  img.HasWcs = 0;
  EXPECT_FALSE(MarksWanted(img, true, s));
  DrawMarks(t, img, true, s, {}, nullptr);
  EXPECT_TRUE(Drawn(t).empty());
  // The simple grid needs none.
  s.SimpleGrid = true;
  EXPECT_TRUE(MarksWanted(img, false, s));
  s.GridX = s.GridY = 1;
  EXPECT_FALSE(MarksWanted(img, false, s));
}

// North and east on the image are the columns of the inverse CD matrix at the reference
// point (the directions of growing η and ξ).
TEST(GridMarks, CompassDirectionsFollowTheCDMatrix) {
  struct Row {
    const char* name;
    double dec, rot;
    bool flipped;
  };
  const Row rows[] = {{"north up, east left", 20, 0, false},
                      {"rotated 30", -35, 30, false},
                      {"flipped, rotated -120", 60, -120, true},
                      {"near the pole", 89.99, 15, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TAImage img;
    img.SetSize(300, 200, false);
    Solve(img, 120, r.dec, 2, r.rot, r.flipped);
    const TWcs& w = img.Wcs;
    double nx, ny, ex, ey;
    ASSERT_TRUE(SkyDirections(img, w.X0, w.Y0, nx, ny, ex, ey));
    const double n = std::hypot(w.ICD12, w.ICD22), e = std::hypot(w.ICD11, w.ICD21);
    EXPECT_NEAR(nx, w.ICD12 / n, 1e-4);
    EXPECT_NEAR(ny, w.ICD22 / n, 1e-4);
    EXPECT_NEAR(ex, w.ICD11 / e, 1e-4);
    EXPECT_NEAR(ey, w.ICD21 / e, 1e-4);
  }
  TAImage none;
  none.SetSize(10, 10, false);
  double a, b, c, d;
  EXPECT_FALSE(SkyDirections(none, 5, 5, a, b, c, d));
}

// A step along the Sun's direction brings the point closer to the Sun by the step's angle,
// also with the Sun far off the field (a plane position angle turns it there).
TEST(GridMarks, SunDirectionPointsAtTheSun) {
  const double jd = 2460000.5;  // 2023-02-24
  double sra, sdec;
  SunPosition(jd, sra, sdec);
  struct Row {
    const char* name;
    double offsetRA, offsetDec, rot;  // degrees from the Sun
  };
  const Row rows[] = {{"east of it", 30, 0, 0}, {"north, rotated", 0, 25, 60},
                      {"far", 100, -20, -30}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TAImage img;
    img.SetSize(200, 200, false);
    Solve(img, sra / kRad + r.offsetRA, sdec / kRad + r.offsetDec, 10, r.rot);
    double dx, dy;
    ASSERT_TRUE(SunDirection(img, 100, 100, jd, dx, dy));
    EXPECT_NEAR(std::hypot(dx, dy), 1, 1e-12);
    const auto sep = [&](double x, double y) {
      double ra, dec;
      img.Wcs.PixelToSky(x, y, ra, dec);
      return AngularSeparation(sdec, dec, sra, ra) / kRad * 3600;  // arcsec
    };
    // 20 pixels of 10″: 200″ closer, to first order.
    EXPECT_NEAR(sep(100, 100) - sep(100 + 20 * dx, 100 + 20 * dy), 200, 2);
  }
}

TEST(GridMarks, ScaleBarLengths) {
  struct Row {
    double width, arcsecPerPx;
    bool ok;
    double arcsec, lengthPx;
    const char* text;
  };
  const Row rows[] = {
      {500, 1, true, 60, 60, "1'"},           // a fifth is 100″
      {500, 0.01, true, 1, 100, "1\""},       // a fifth is 1″
      {100, 0.001, false, 0, 0, ""},          // 0.02″: nothing fits
      {1000, 100, true, 18000, 180, "5°"},    // 20000″
      {800, 7.5, true, 1200, 160, "20'"},     // 1200″ exactly a fifth
      {500, 0, false, 0, 0, ""},
      {500, std::nan(""), false, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width * 1000 + r.arcsecPerPx);
    double arcsec = 0, len = 0;
    std::string text;
    ASSERT_EQ(ScaleBar(r.width, r.arcsecPerPx, arcsec, len, text), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(arcsec, r.arcsec);
    EXPECT_NEAR(len, r.lengthPx, 1e-9);
    EXPECT_EQ(text, r.text);
  }
}

TEST(GridMarks, SettingsFromOptions) {
  TQVOptions o;
  o.Image.MarkerSize = 150;
  o.Image.MarkerSaveSize = 200;
  o.Image.MarkerSaveOpacity = 40;
  o.Image.MarkerColor = 0x7F123456;  // stray high byte
  o.Image.GridMarker = true;
  o.Image.SunMarker = true;
  const TMarkSettings win = TMarkSettings::FromOptions(o, true, false);
  EXPECT_TRUE(win.SimpleGrid);
  EXPECT_TRUE(win.EquatorialGrid);
  EXPECT_TRUE(win.Orientation);
  EXPECT_FALSE(win.Scale);
  EXPECT_EQ(win.MarkerColour, 0x123456u);
  EXPECT_DOUBLE_EQ(win.Size, 1.5);
  EXPECT_DOUBLE_EQ(win.Opacity, 1);
  const TMarkSettings saved = TMarkSettings::FromOptions(o, false, true);
  EXPECT_DOUBLE_EQ(saved.Size, 3);
  EXPECT_DOUBLE_EQ(saved.Opacity, 0.4);
  // Out-of-range sizes from a hand-edited file stay usable.
  o.Image.MarkerSize = -5;
  o.Image.MarkerSaveOpacity = 900;
  EXPECT_DOUBLE_EQ(TMarkSettings::FromOptions(o, false, true).Size, 0.1 * 2);
  EXPECT_DOUBLE_EQ(TMarkSettings::FromOptions(o, false, true).Opacity, 1);
}

// The saved-view opacity reaches the lines: half opacity gives about half coverage.
TEST(GridMarks, OpacityScalesTheLines) {
  TAImage img;
  img.SetSize(100, 50, false);
  TMarkSettings s = Only();
  s.SimpleGrid = true;
  TImg32 full, half;
  White(full, 100, 50);
  White(half, 100, 50);
  DrawMarks(full, img, false, s, {}, nullptr);
  s.Opacity = 0.5;
  DrawMarks(half, img, false, s, {}, nullptr);
  // Column 50 is the line; row 10 is away from the horizontal line (row 24).
  EXPECT_EQ(full.Pixel(50, 10) & 0xFFFFFF, 0u);
  const double cover = 1.0 - ToLinear(uint8_t(half.Pixel(50, 10) & 255)) / 4095.0;
  EXPECT_NEAR(cover, 0.5, 0.02);
  EXPECT_EQ(half.Pixel(49, 10) & 0xFFFFFF, kWhite);
  EXPECT_EQ(half.Pixel(51, 10) & 0xFFFFFF, kWhite);
  EXPECT_NE(full.Pixel(10, 24) & 0xFFFFFF, kWhite);
}

namespace {

// Records the texts and where they went; every glyph is a 6 × 10 box.
class TRecordingPainter : public TTextPainter {
 public:
  struct TText {
    std::string Text;
    double Left, Bottom;
  };
  TTextExtent MeasureText(const std::string& text, const TTextFont&) override {
    return {6.0 * double(text.size()), 10};
  }
  void DrawText(TImg32&, double left, double bottom, const std::string& text, const TTextFont&,
                uint32_t, double) override {
    Texts.push_back({text, left, bottom});
  }
  std::vector<TText> Texts;
};

bool InteriorWhite(const TImg32& t, int32_t margin) {
  for (int32_t y = margin; y < t.Height() - margin; ++y)
    for (int32_t x = margin; x < t.Width() - margin; ++x)
      if ((t.Pixel(x, y) & 0xFFFFFF) != kWhite) return false;
  return true;
}

}  // namespace

// "Coordinates" without the grid: labels with short ticks along the edges, nothing inside;
// RA labels on the bottom or left edge, Dec labels on the top or right edge.
TEST(GridMarks, CoordinatesAloneLabelTheEdges) {
  TAImage img;
  img.SetSize(400, 300, false);
  Solve(img, 83.6, -5.4, 6, 8);
  TMarkSettings s = Only();
  s.Coordinates = true;
  TImg32 t;
  White(t, 400, 300);
  TRecordingPainter painter;
  DrawMarks(t, img, true, s, {}, &painter);
  ASSERT_FALSE(painter.Texts.empty());
  // Boxes of six-glyph labels beside 6-pixel ticks reach 46 pixels in.
  EXPECT_TRUE(InteriorWhite(t, 50));
  int32_t ra = 0, dec = 0;
  for (const auto& l : painter.Texts) {
    SCOPED_TRACE(l.Text);
    const bool isDec = l.Text[0] == '+' || l.Text[0] == '-';
    (isDec ? dec : ra)++;
    const double right = l.Left + 6.0 * double(l.Text.size()), top = l.Bottom + 10;
    if (isDec)
      EXPECT_TRUE(top > 300 - 20 || right > 400 - 20) << l.Left << "," << l.Bottom;
    else
      EXPECT_TRUE(l.Bottom < 20 || l.Left < 20) << l.Left << "," << l.Bottom;
    // Inside the picture.
    EXPECT_GE(l.Left, 2);
    EXPECT_GE(l.Bottom, 2);
    EXPECT_LE(right, 398);
    EXPECT_LE(top, 298);
  }
  EXPECT_GT(ra, 0);
  EXPECT_GT(dec, 0);
  // With the lines the inside is crossed; without a painter no text is asked for.
  s.EquatorialGrid = true;
  White(t, 400, 300);
  DrawMarks(t, img, true, s, {}, nullptr);
  EXPECT_FALSE(InteriorWhite(t, 50));
}

// The compass names its arms where they point, and the Sun only with an observation time.
TEST(GridMarks, CompassLettersFollowTheArms) {
  TAImage img;
  img.SetSize(400, 300, false);
  Solve(img, 200, 30, 3, 0);  // north up, east left
  TMarkSettings s = Only();
  s.Orientation = true;
  TImg32 t;
  White(t, 400, 300);
  TRecordingPainter painter;
  DrawMarks(t, img, true, s, {}, &painter);
  const auto find = [&](const std::string& text) -> const TRecordingPainter::TText* {
    for (const auto& l : painter.Texts)
      if (l.Text == text) return &l;
    return nullptr;
  };
  const auto* n = find("N");
  const auto* e = find("E");
  ASSERT_TRUE(n && e);
  EXPECT_EQ(find("Sun"), nullptr);
  // N above E's row, E left of N's column.
  EXPECT_GT(n->Bottom, e->Bottom + 20);
  EXPECT_LT(e->Left, n->Left - 20);
  EXPECT_FALSE(Drawn(t).empty());
  img.Header.SetString("DATE-OBS", "2026-01-15T21:30:00", true);
  painter.Texts.clear();
  DrawMarks(t, img, true, s, {}, &painter);
  EXPECT_NE(find("Sun"), nullptr);
}
