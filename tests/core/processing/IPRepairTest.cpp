// Repairs through the filter framework against plain per-pixel references: row and column
// repair, destripe along X and Y, deinterlace and deblooming; their pictures, mask, refusals,
// abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OrluMath.h"
#include "history/OpCodes.h"
#include "processing/IPRepair.h"
#include "FilterTestKit.h"

using namespace orlu;

namespace {

using namespace orlu::filter_test;

// Adds nothing to FilterStepTest. The tests call its helpers (MakeDoc, Run, Step, Options, Bits)
// directly.
class RepairTest : public FilterStepTest {};

// A grey image yields only the main plane; a colour image adds red, then blue. Both images in a
// comparison pass through here, so index p names the same plane in got and was.
std::vector<TBWImage*> PlanesOf(TAImage& img) {
  std::vector<TBWImage*> p = {img.MainPlane.get()};
  if (img.IsColour()) {
    p.push_back(img.RedPlane.get());
    p.push_back(img.BluePlane.get());
  }
  return p;
}

// ---------------------------------------------------------------------------- references

// Destripe written out plainly: quantiles from the plane, each line's band sorted whole.
std::vector<float> DestripeReference(const TBWImage& s, bool alongRows, int32_t p1, int32_t p2) {
  // Starts as a copy, so every sample the loop below skips keeps its exact value. That covers
  // samples at or above q98, and the whole plane when the quantile check fails.
  std::vector<float> out(s.Data, s.Data + s.Count);
  float q98, q90;
  s.Quantiles2(0.9, 0.98, q98, q90);
  // Levelling needs a spread between the two quantiles: for positive levels q98 must exceed q90 by
  // more than a millionth of itself. Equal negative values pass this check (−40.25·0.999999 is
  // above −40.25). In that case every sample equals q98, and the skip further down leaves the
  // plane as it was.
  if (!(double(q98) * 0.999999 > double(q90))) return out;
  // For destripe along X each row is one line of Width samples with its own level. Along Y each
  // column is a line of Height samples.
  const int32_t n = alongRows ? s.Width : s.Height;
  const int32_t lines = alongRows ? s.Height : s.Width;
  int32_t a = std::clamp(p1, 0, n - 1), e = std::clamp(p2, 0, n - 1);
  // A band from 0 to the last sample (or beyond) means the whole line. It is turned into a == e,
  // the same outer-thirds mode as 0,0 or any one-sample band.
  if (p1 == 0 && p2 >= n - 1) e = 0;
  // A band given from its far end, such as 17..5, becomes 5..17.
  if (a > e) std::swap(a, e);
  const auto at = [&](int32_t line, int32_t j) {
    return alongRows ? s.GetPixelUnchecked(j, line) : s.GetPixelUnchecked(line, j);
  };
  std::vector<double> levels;
  for (int32_t i = 0; i < lines; ++i) {
    std::vector<float> v;
    for (int32_t j = 0; j < n; ++j) {
      // In outer-thirds mode with n = 41, Round(13.65) = 14 and Round(27.31) = 27, so samples
      // 0..14 and 27..40 count; otherwise the clamped band a..e does. Only samples below q98
      // enter, so bright pixels do not drag a line's level.
      const bool in = a == e ? (j <= Round(0.333 * n) || j >= Round(0.666 * n))
                             : (j >= a && j <= e);
      if (in && at(i, j) < q98) v.push_back(at(i, j));
    }
    std::sort(v.begin(), v.end());
    // The level of one line depends on how many usable samples it has. With none, it is the pixel
    // at the band's middle (a+e)/2, whatever its value. With two, it is their mean taken in double
    // and rounded to float. Otherwise it is the lower median at index (size−1)/2, e.g. the 10th of
    // 20 sorted values.
    if (v.empty()) levels.push_back(at(i, (a + e) / 2));
    else if (v.size() == 2) levels.push_back(float((double(v[0]) + v[1]) / 2));
    else levels.push_back(v[(v.size() - 1) / 2]);
  }
  // The target level is the plain mean of all line levels, so the shifts (mean − level) add up to
  // zero over the lines.
  double mean = 0;
  for (double l : levels) mean += l;
  mean /= double(levels.size());
  for (int32_t y = 0; y < s.Height; ++y)
    for (int32_t x = 0; x < s.Width; ++x) {
      const double v = s.GetPixelUnchecked(x, y);
      // Samples at or above q98 keep their value.
      if (v >= q98) continue;
      const double shifted = v + (mean - levels[size_t(alongRows ? y : x)]);
      double r = shifted;
      // Between q90 and q98 the shift fades out linearly. With q90 = 100, q98 = 200 and v = 150, f
      // = 0.5, so the sample moves by half its line's shift. Results below zero are clipped to 0.
      if (v > q90) {
        const double f = (v - q90) / (double(q98) - q90);
        r = f * v + (1 - f) * shifted;
      }
      out[size_t(x + y * s.Width)] = r < 0 ? 0.0f : float(r);
    }
  return out;
}

// The generator of the cosmetic filters, spelled out.
struct TPlainLcg {
  // Linear congruential step modulo 2^32, relying on uint32 wrap-around.
  uint32_t State;
  // Maps the state onto 0..n−1 by taking the high 32 bits of State·n. For example, State = 2^31
  // and n = 10 give 5; n = 0 always gives 0.
  uint32_t Draw(uint32_t n) {
    State = State * 134775813u + 1u;
    return uint32_t((uint64_t(State) * n) >> 32);
  }
};

std::vector<float> DeinterlaceReference(const TBWImage& s) {
  std::vector<float> out(s.Data, s.Data + s.Count);
  // A single row has no vertical pair to sample, so nothing changes.
  if (s.Height < 2) return out;
  // At most 10000 draws; a smaller plane draws once per pixel.
  const int32_t n = std::min(10000, s.Count);
  // Fixed seed, so the same positions are drawn on every call.
  TPlainLcg rng{61821};
  std::vector<float> odd, even;
  // Each draw takes a vertical pair (x, y) and (x, y+1); y stops at Height−2 so y+1 stays inside.
  // The odd row's pixel goes to odd and the other to even, so both lists end with exactly n
  // values.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = int32_t(rng.Draw(uint32_t(s.Width)));
    const int32_t y = int32_t(rng.Draw(uint32_t(s.Height - 1)));
    (y % 2 ? odd : even).push_back(s.GetPixelUnchecked(x, y));
    (y % 2 ? even : odd).push_back(s.GetPixelUnchecked(x, y + 1));
  }
  std::sort(odd.begin(), odd.end());
  std::sort(even.begin(), even.end());
  // Quantile f of a list of n values: index nearbyint(f·n), clamped to n−1. For n = 6, 0.95·6 =
  // 5.7 rounds to 6 and is clamped to 5, while 0.3·6 = 1.8 gives index 2.
  const auto at = [n](const std::vector<float>& v, double f) {
    return double(v[size_t(std::min(int32_t(std::nearbyint(f * n)), n - 1))]);
  };
  const double o30 = at(odd, 0.3), o95 = at(odd, 0.95), e30 = at(even, 0.3), e95 = at(even, 0.95);
  // Only odd rows are rewritten. d places a sample on the odd field's 30%..95% range; the +0.001
  // keeps the divisor nonzero when both quantiles are equal. The same d is then read off the even
  // field's range. With o30 = 70 and o95 = 120, a sample of 95 gets d ≈ 0.5 and lands near the
  // middle of e30..e95.
  for (int32_t y = 1; y < s.Height; y += 2)
    for (int32_t x = 0; x < s.Width; ++x) {
      const double d = (s.GetPixelUnchecked(x, y) - o30) / (o95 - o30 + 0.001);
      out[size_t(x + y * s.Width)] = float(d * e95 + (1 - d) * e30);
    }
  return out;
}

std::vector<float> DebloomReference(const TBWImage& s, double saturation) {
  std::vector<float> out(s.Data, s.Data + s.Count);
  std::vector<float> samples(10000);
  // Sample fills up to 10000 values and returns how many it took. b and l are read at 95% and
  // 99.9% of them.
  const int32_t n = s.Sample(samples.data(), 10000, true);
  // Under 50 samples the plane comes back unchanged; a 7 × 7 plane gives 49.
  if (n < 50) return out;
  const float b = samples[size_t(0.95 * n)];
  // A positive saturation gives l directly; zero or a negative value means the 99.9% sample.
  const float l = saturation > 0 ? float(saturation) : samples[size_t(0.999 * n)];
  for (int32_t y = 0; y < s.Height; ++y)
    for (int32_t x = 0; x < s.Width; ++x) {
      const float v = s.GetPixelUnchecked(x, y);
      if (v < b) continue;
      // The four direct neighbours, mirrored at the edges, sorted ascending.
      float a[4] = {s.GetPixelMirror(x + 1, y), s.GetPixelMirror(x - 1, y),
                    s.GetPixelMirror(x, y + 1), s.GetPixelMirror(x, y - 1)};
      std::sort(a, a + 4);
      float& o = out[size_t(x + y * s.Width)];
      // A saturated pixel takes the second-smallest neighbour, or the smallest when that one is
      // itself at or above b. Neighbours 30, 10, 40, 20 sort to 10, 20, 30, 40 and give 20.
      if (v >= l) {
        o = a[1] >= b ? a[0] : a[1];
      } else if (a[3] >= l) {
        bool far = false;
        for (const auto& [dx, dy] : {std::pair{2, 0}, {-2, 0}, {0, 2}, {0, -2}})
          far = far || s.GetPixelMirror(x + dx, y + dy) >= l;
        if (a[2] >= l || far) o = a[1] >= l ? a[0] : a[1];
      }
    }
  return out;
}

// Stripes: every line lifted by its own offset, a few bright pixels that stay as they are.
void Stripe(TBWImage& p, bool alongRows) {
  // Each sample is scaled to a tenth and lifted by 37·(line mod 5), giving offsets 0, 37, 74, 111,
  // 148 that repeat every five lines. One pixel in 31 along the (7x + 13y) pattern gets 5000 + x
  // on top.
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      float& v = p.RowPointer(0, y)[x];
      v = v * 0.1f + float(37 * ((alongRows ? y : x) % 5));
      if ((x * 7 + y * 13) % 31 == 0) v += 5000.0f + float(x);
    }
}

// ---------------------------------------------------------------------------- repair row

TEST_F(RepairTest, RepairRowAndColumnTakeTheMeanOfTheNeighboursAndTheOutsideValue) {
  struct Case {
    const char* Name;
    int32_t Code, W, H, Line;
    bool Colour;
  };
  // Covers both edges, an inner line, and planes of a single row or column, in grey and in colour.
  const Case cases[] = {
      {"inner row", ocRepairRow, 9, 7, 3, true},
      {"first row: below it the outside value", ocRepairRow, 9, 7, 0, false},
      {"last row: above it the outside value", ocRepairRow, 9, 7, 6, true},
      {"the only row", ocRepairRow, 5, 1, 0, false},
      {"inner column", ocRepairColumn, 9, 7, 4, true},
      {"first column", ocRepairColumn, 9, 7, 0, false},
      {"last column", ocRepairColumn, 9, 7, 8, false},
      {"the only column", ocRepairColumn, 1, 6, 0, true},
  };
  // With the constant outside mode every neighbour beyond the plane reads 7.5, which the old
  // lambda reproduces. The first row becomes (7.5 + row 1)/2, and the only row of a 5 × 1 plane
  // becomes (7.5 + 7.5)/2 = 7.5.
  Options().Image.OutSideMode = omConstant;
  Options().Image.OutSideValue = 7.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(c.W, c.H, c.Colour);
    std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(c.Code, {double(c.Line)})).Status, TFilterStatus::Done);
    const bool row = c.Code == ocRepairRow;
    const std::vector<TBWImage*> got = PlanesOf(doc->Image()), was = PlanesOf(*before);
    for (size_t p = 0; p < got.size(); ++p)
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          const auto old = [&](int32_t cx, int32_t cy) -> double {
            return cx < 0 || cy < 0 || cx >= c.W || cy >= c.H ? 7.5
                                                               : was[p]->GetPixelUnchecked(cx, cy);
          };
          float want = was[p]->GetPixelUnchecked(x, y);
          // Only the chosen row or column changes, to the mean of its two neighbours taken in
          // double and rounded once to float. ASSERT_EQ demands exactly that value.
          if (row && y == c.Line) want = float((old(x, y - 1) + old(x, y + 1)) / 2);
          if (!row && x == c.Line) want = float((old(x - 1, y) + old(x + 1, y)) / 2);
          ASSERT_EQ(got[p]->GetPixelUnchecked(x, y), want) << "plane " << p << " " << x << "," << y;
        }
  }
}

TEST_F(RepairTest, ALineOutsideTheImageIsRefused) {
  struct Case {
    int32_t Code;
    double Line;
  };
  // 9 × 7: rows 0..6, columns 0..8. 6.5 rounds to the even 6 (inside), 8.5 to 8.
  const Case refused[] = {{ocRepairRow, 7}, {ocRepairRow, 9999999}, {ocRepairRow, -1},
                          {ocRepairColumn, 9}, {ocRepairColumn, 30000}, {ocRepairRow, 7.5}};
  // Each refused line must leave pixels and history untouched and name the problem in the message.
  // 7 is one past the last row, 7.5 rounds to the even 8, −1 lies before row 0, and 9 is one past
  // the last column.
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + std::to_string(c.Line));
    auto doc = MakeDoc(9, 7, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = Step(c.Code, {c.Line});
    // RunCommandStep is called directly with the fixture's context, so the failed status and its
    // message can be inspected.
    const TFilterResult r = RunCommandStep(*doc, step, Ctx);
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find("is outside"), std::string::npos) << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
  }
  // 6.5 and 8.5 round down to the last row and column, and row 0 is the first row, so all three
  // are accepted.
  const Case accepted[] = {{ocRepairRow, 6.5}, {ocRepairColumn, 8.5}, {ocRepairRow, 0}};
  for (const Case& c : accepted) {
    auto doc = MakeDoc(9, 7, false);
    EXPECT_EQ(Run(*doc, Step(c.Code, {c.Line})).Status, TFilterStatus::Done) << c.Line;
  }
}

TEST_F(RepairTest, TheDialogProposesTheMarkedPoint) {
  auto doc = MakeDoc(20, 15, false);
  for (const int32_t code : {int32_t(ocRepairRow), int32_t(ocRepairColumn)}) {
    std::unique_ptr<TParamDialog> d = DialogFor(code, FilterRegistry());
    ASSERT_NE(d, nullptr);
    FilterRegistry().Find(code)->PrepareDialog(*d, doc.get(), Options());
    // With no marked point both dialogs propose 0.
    EXPECT_EQ(d->Fields[0].Default, 0) << "no point marked";
  }
  // Of the two marks, the last one, (13, 6), supplies the proposal: its y for a row, its x for a
  // column.
  doc->MarkPoint(4, 11);
  doc->MarkPoint(13, 6);
  ASSERT_EQ(doc->MarkedPoints().size(), 2u);
  struct Case {
    int32_t Code;
    double Want;
  };
  // The point marked last.
  for (const Case& c : {Case{ocRepairRow, 6}, Case{ocRepairColumn, 13}}) {
    std::unique_ptr<TParamDialog> d = DialogFor(c.Code, FilterRegistry());
    FilterRegistry().Find(c.Code)->PrepareDialog(*d, doc.get(), Options());
    EXPECT_EQ(d->Fields[0].Default, c.Want) << c.Code;
  }
}

// ---------------------------------------------------------------------------- destripe

TEST_F(RepairTest, DestripeMatchesAPlainReference) {
  struct Case {
    const char* Name;
    int32_t Code, W, H, P1, P2;
  };
  // Covers bands given in either order, cut at the plane's edge, or reduced to one or two samples,
  // plus planes of two columns, one row or one column.
  const Case cases[] = {
      {"X, outer thirds", ocDestripeX, 41, 23, 0, 0},
      {"X, whole width means the outer thirds", ocDestripeX, 41, 23, 0, 40},
      {"X, a band", ocDestripeX, 41, 23, 5, 17},
      {"X, a band given from its far end", ocDestripeX, 41, 23, 17, 5},
      {"X, a band cut at the edge", ocDestripeX, 41, 23, 30, 900},
      {"X, a band of one column is the outer thirds", ocDestripeX, 41, 23, 12, 12},
      {"X, a band of two columns averages them", ocDestripeX, 41, 23, 8, 9},
      {"X, two columns", ocDestripeX, 2, 40, 0, 0},
      {"X, one row", ocDestripeX, 60, 1, 3, 20},
      {"Y, outer thirds", ocDestripeY, 23, 41, 0, 0},
      {"Y, a band", ocDestripeY, 23, 41, 2, 30},
      {"Y, a band beyond the plane", ocDestripeY, 23, 41, 50, 60},
      {"Y, one column", ocDestripeY, 1, 50, 0, 0},
  };
  for (const Case& c : cases) {
    // One and three workers must both match the single-threaded reference exactly.
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, true);
      // The stripes run in the direction the step levels, so there is something to remove.
      for (TBWImage* p : PlanesOf(doc->Image())) Stripe(*p, c.Code == ocDestripeX);
      std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
      ASSERT_EQ(Run(*doc, Step(c.Code, {double(c.P1), double(c.P2)})).Status,
                TFilterStatus::Done);
      const std::vector<TBWImage*> got = PlanesOf(doc->Image()), was = PlanesOf(*before);
      int32_t changed = 0;
      for (size_t p = 0; p < got.size(); ++p) {
        // Built per plane from the plane as it was before the step.
        const std::vector<float> want = DestripeReference(*was[p], c.Code == ocDestripeX, c.P1, c.P2);
        for (int32_t i = 0; i < got[p]->Count; ++i) {
          ASSERT_FALSE(std::isnan(got[p]->Data[i]));
          ASSERT_EQ(got[p]->Data[i], want[size_t(i)]) << "plane " << p << " sample " << i;
          changed += got[p]->Data[i] != was[p]->Data[i];
        }
      }
      // A single line is its own mean level.
      if (c.Code == ocDestripeX ? c.H > 1 : c.W > 1) {
        EXPECT_GT(changed, 0);
      } else {
        EXPECT_EQ(changed, 0);
      }
    }
  }
}

TEST_F(RepairTest, DestripeOfConstantOffsetsLevelsEveryLine) {
  // Columns 0..19 carry one profile lifted by 10 per line; columns 20..23 (a sixth of the
  // plane) are bright and distinct, so the dark part lies below q0.9 and moves by whole
  // offsets. Y is the same picture transposed.
  for (const bool alongRows : {true, false}) {
    SCOPED_TRACE(alongRows ? "X" : "Y");
    const int32_t lines = 10, n = 24;
    auto doc = MakeDoc(alongRows ? n : lines, alongRows ? lines : n, false);
    TBWImage& p = *doc->Image().MainPlane;
    const auto at = [&](int32_t line, int32_t j) -> float& {
      return alongRows ? p.RowPointer(0, line)[j] : p.RowPointer(0, j)[line];
    };
    for (int32_t i = 0; i < lines; ++i)
      for (int32_t j = 0; j < n; ++j)
        at(i, j) = j < 20 ? float(100 + 3 * ((j * 7) % 20) + 10 * i) : float(10000 + 4 * i + j);
    std::unique_ptr<TBWImage> before = p.Clone();
    ASSERT_EQ(Run(*doc, Step(alongRows ? ocDestripeX : ocDestripeY, {0, 19})).Status,
              TFilterStatus::Done);
    // Level of line i before: 100 + 3·9 + 10·i (the lower median of 20), mean over the
    // lines 172; every dark sample moves by 172 − level and every line's band ends alike.
    for (int32_t i = 0; i < lines; ++i)
      for (int32_t j = 0; j < 20; ++j) {
        const float was = alongRows ? before->GetPixelUnchecked(j, i) : before->GetPixelUnchecked(i, j);
        ASSERT_EQ(at(i, j), was + float(172 - (127 + 10 * i))) << i << "," << j;
        ASSERT_EQ(at(i, j), at(0, j)) << i << "," << j;
      }
  }
}

TEST_F(RepairTest, DestripeLeavesFlatPlanesAndClipsBelowZero) {
  {
    // Nothing between q0.9 and q0.98: nothing to level.
    auto doc = MakeDoc(13, 11, true);
    // A constant plane: every sample equals q98, so none moves, whatever the sign of the value.
    for (TBWImage* p : PlanesOf(doc->Image())) p->Fill(-40.25f);
    const std::vector<uint32_t> before = Bits(doc->Image());
    for (const int32_t code : {int32_t(ocDestripeX), int32_t(ocDestripeY)})
      ASSERT_EQ(Run(*doc, Step(code, {0, 0})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(doc->Image()), before);
  }
  {
    // Row 0 sits 200 above the others, and its first sample is a dark defect at 50: moved
    // down with its row it would go to about −133 and stops at 0.
    auto doc = MakeDoc(30, 12, false);
    TBWImage& p = *doc->Image().MainPlane;
    // Columns 26..29 are bright and vary by row. Columns 0..25 repeat 10·(x mod 13), with row 0
    // lifted by 200.
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 30; ++x)
        p.RowPointer(0, y)[x] = x >= 26 ? float(1000 + x + 10 * y)
                                : float(x % 13) * 10 + (y == 0 ? 200.0f : 0.0f);
    p.SetPixel(0, 0, 50);
    ASSERT_EQ(Run(*doc, Step(ocDestripeX, {0, 25})).Status, TFilterStatus::Done);
    // The dark defect would fall below zero, so it is clipped to exactly 0, which also becomes the
    // plane's new minimum.
    EXPECT_EQ(p.GetPixelUnchecked(0, 0), 0.0f);
    float lowest = 1e9f;
    for (int32_t i = 0; i < p.Count; ++i) lowest = std::min(lowest, p.Data[i]);
    EXPECT_EQ(lowest, 0.0f);
    // The rest of row 0 came down to the mean level: 210 + (260 + 11·60) / 12 − 260.
    EXPECT_NEAR(p.GetPixelUnchecked(1, 0), 210 + 920.0 / 12 - 260, 1e-3);
  }
}

// ---------------------------------------------------------------------------- deinterlace

TEST_F(RepairTest, DeinterlaceMatchesAPlainReference) {
  struct Case {
    int32_t W, H;
  };
  // Fewer than 10000 pixels draw one pair per pixel; 3 × 2 draws 6, where Round(0.95·6)
  // would point past the list; 120 × 100 draws 10000 of 12000.
  const Case cases[] = {{41, 31}, {3, 2}, {2, 5}, {1, 9}, {120, 100}};
  for (const Case& c : cases) {
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + ", " +
                   std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, true);
      // The odd field darker and with less contrast.
      for (TBWImage* p : PlanesOf(doc->Image()))
        for (int32_t y = 1; y < c.H; y += 2)
          for (int32_t x = 0; x < c.W; ++x) p->RowPointer(0, y)[x] = p->RowPointer(0, y)[x] * 0.5f + 20;
      std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
      ASSERT_EQ(Run(*doc, Step(ocDeinterlace, {})).Status, TFilterStatus::Done);
      const std::vector<TBWImage*> got = PlanesOf(doc->Image()), was = PlanesOf(*before);
      for (size_t p = 0; p < got.size(); ++p) {
        const std::vector<float> want = DeinterlaceReference(*was[p]);
        for (int32_t y = 0; y < c.H; ++y)
          for (int32_t x = 0; x < c.W; ++x) {
            const float g = got[p]->GetPixelUnchecked(x, y), w = want[size_t(x + y * c.W)];
            // Even rows form the reference field and must come back bit-identical.
            if (y % 2 == 0) {
              ASSERT_EQ(g, was[p]->GetPixelUnchecked(x, y)) << "even row " << x << "," << y;
              continue;
            }
            // Odd rows are compared with a relative tolerance of 1e-5 (absolute 1e-5 below
            // magnitude 1) instead of exact equality.
            ASSERT_NEAR(g, w, 1e-5 * std::max(1.0f, std::fabs(w))) << "plane " << p << " " << x << "," << y;
          }
      }
    }
  }
}

TEST_F(RepairTest, DeinterlaceMatchesTheOddFieldToTheEvenField) {
  struct Case {
    const char* Name;
    float Gain, Offset;
    double Tolerance;
  };
  // Every even row holds one profile, every odd row a linear function of it: the lists see
  // the same profile on both sides, so the odd rows come back to it (up to the 0.001 guard).
  const Case cases[] = {
      {"equal fields stay", 1, 0, 0.01},
      {"a brighter odd field", 1, 75, 0.01},
      {"an odd field of twice the gain", 2, -30, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(53, 20, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x) {
        // Row 0 is even and never rewritten, so it holds the profile every row is built from.
        const float v = p.GetPixelUnchecked(x, 0);
        // Odd rows become gain·v + offset with a positive gain, so the odd quantiles are the even
        // ones mapped the same way. The linear mapping then brings each odd sample back to v.
        p.RowPointer(0, y)[x] = y % 2 ? v * c.Gain + c.Offset : v;
      }
    ASSERT_EQ(Run(*doc, Step(ocDeinterlace, {})).Status, TFilterStatus::Done);
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x)
        ASSERT_NEAR(p.GetPixelUnchecked(x, y), p.GetPixelUnchecked(x, 0), c.Tolerance) << x << "," << y;
  }
}

// A single row: the step must still report Done and change no bit.
TEST_F(RepairTest, DeinterlaceOfOneRowChangesNothing) {
  auto doc = MakeDoc(37, 1, true);
  const std::vector<uint32_t> before = Bits(doc->Image());
  ASSERT_EQ(Run(*doc, Step(ocDeinterlace, {})).Status, TFilterStatus::Done);
  EXPECT_EQ(Bits(doc->Image()), before);
}

// ---------------------------------------------------------------------------- deblooming

TEST_F(RepairTest, DebloomingMatchesAPlainReference) {
  struct Case {
    int32_t W, H;
    double Saturation;
  };
  // −1 and 0 use the automatic saturation level, 900 and 3000 fixed ones. 11 × 5 gives 55 samples,
  // just over the minimum of 50.
  const Case cases[] = {{40, 31, -1}, {40, 31, 0}, {40, 31, 900}, {40, 31, 3000},
                        {11, 5, 950}, {150, 90, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " saturation " +
                 std::to_string(c.Saturation));
    auto doc = MakeDoc(c.W, c.H, true);
    // Saturated areas of several sizes, one on the edge, bleeding into brighter skirts.
    for (TBWImage* p : PlanesOf(doc->Image()))
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          const int32_t d1 = std::abs(x - 6) + std::abs(y - 2), d2 = std::max(std::abs(x - 20), std::abs(y - 3));
          float& v = p->RowPointer(0, y)[x];
          // 4000 fills a diamond of radius 2 around (6, 2), a 3 × 3 square around (20, 3) and the
          // first four pixels of column 0. Their rims (Manhattan distance 3 or Chebyshev distance
          // 2) get 1500 added.
          if (d1 <= 2 || d2 <= 1 || (x == 0 && y < 4)) v = 4000;
          else if (d1 == 3 || d2 == 2) v += 1500;
        }
    std::unique_ptr<TAImage> before = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(ocDeblooming, {c.Saturation})).Status, TFilterStatus::Done);
    const std::vector<TBWImage*> got = PlanesOf(doc->Image()), was = PlanesOf(*before);
    int32_t changed = 0;
    for (size_t p = 0; p < got.size(); ++p) {
      const std::vector<float> want = DebloomReference(*was[p], c.Saturation);
      for (int32_t i = 0; i < got[p]->Count; ++i) {
        ASSERT_EQ(got[p]->Data[i], want[size_t(i)]) << "plane " << p << " sample " << i;
        changed += got[p]->Data[i] != was[p]->Data[i];
      }
    }
    // Every case must alter at least one sample.
    EXPECT_GT(changed, 0);
  }
}

TEST_F(RepairTest, DebloomingPeelsOneRimPerRun) {
  struct Case {
    const char* Name;
    int32_t W, H;
    double Saturation;
  };
  // A 3 × 3 saturated area on a dim background of 0..4: its rim takes background values,
  // only the centre (four saturated neighbours) stays.
  const Case cases[] = {
      {"fewer than 50 pixels: nothing", 7, 7, 9000},
      {"a given saturation level", 10, 10, 9000},
      {"the automatic levels", 10, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(c.W, c.H, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) p.RowPointer(0, y)[x] = float((x * 3 + y * 5) % 9) * 0.5f;
    for (int32_t y = 2; y <= 4; ++y)
      for (int32_t x = 2; x <= 4; ++x) p.SetPixel(x, y, 9000);
    std::unique_ptr<TBWImage> before = p.Clone();
    ASSERT_EQ(Run(*doc, Step(ocDeblooming, {c.Saturation})).Status, TFilterStatus::Done);
    int32_t saturated = 0, changed = 0;
    for (int32_t i = 0; i < p.Count; ++i) {
      saturated += p.Data[i] == 9000;
      changed += p.Data[i] != before->Data[i];
      // Each pixel ends either still at 9000 or at a background value, never in between.
      ASSERT_TRUE(p.Data[i] == 9000 || p.Data[i] <= 4) << i;
    }
    if (c.W * c.H < 50) {
      EXPECT_EQ(changed, 0);
      continue;
    }
    // Edge pixel (3, 2) has one background and three saturated neighbours. Its a[1] is 9000, not
    // below b (b is itself a sample, so at most 9000), so it takes a[0], the background. Corner
    // (2, 2) has two of each and takes a[1], also background. The centre has four saturated
    // neighbours and keeps 9000, so exactly the eight rim pixels change.
    EXPECT_EQ(saturated, 1);
    EXPECT_EQ(p.GetPixelUnchecked(3, 3), 9000);
    EXPECT_EQ(changed, 8);
  }
}

TEST_F(RepairTest, AnIsolatedSaturatedPixelTakesTheSecondSmallestNeighbour) {
  struct Case {
    int32_t X, Y;
    float Right, Left, Up, Down;
    float Want;
  };
  // Neighbours in the order (x + 1), (x − 1), (y + 1), (y − 1); at the edge the mirrored
  // reads count the inner neighbour twice.
  const Case cases[] = {
      {5, 5, 30, 10, 40, 20, 20},
      {5, 5, 12, 12, 50, 3, 12},
      {0, 4, 25, 25, 7, 9, 9},
  };
  for (const Case& c : cases) {
    auto doc = MakeDoc(10, 10, false);
    TBWImage& p = *doc->Image().MainPlane;
    for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = float(i % 7);
    // A tenth of the plane bright but below saturation: the bright level B lies above the
    // neighbours.
    for (int32_t x = 0; x < 10; ++x) p.SetPixel(x, 9, 200);
    p.SetPixel(c.X + 1, c.Y, c.Right);
    if (c.X > 0) p.SetPixel(c.X - 1, c.Y, c.Left);
    p.SetPixel(c.X, c.Y + 1, c.Up);
    p.SetPixel(c.X, c.Y - 1, c.Down);
    // At 1000 the pixel lies above the fixed saturation of 500 given to the step.
    p.SetPixel(c.X, c.Y, 1000);
    ASSERT_EQ(Run(*doc, Step(ocDeblooming, {500})).Status, TFilterStatus::Done);
    // At (0, 4) the mirrored left read repeats the right neighbour 25, so the sorted list is 7, 9,
    // 25, 25 and the answer is 9. At (5, 5), the values 12, 12, 50, 3 sort to 3, 12, 12, 50 and
    // give 12.
    EXPECT_EQ(p.GetPixelUnchecked(c.X, c.Y), c.Want) << c.X << "," << c.Y;
  }
}

// ---------------------------------------------------------------------------- framework

TEST_F(RepairTest, MaskLimitsEveryRepairAndTheRestStaysBitIdentical) {
  const std::vector<std::vector<double>> steps = {
      {ocRepairRow, 7}, {ocRepairColumn, 10}, {ocDestripeX, 0, 0}, {ocDestripeY, 3, 12},
      {ocDeinterlace}, {ocDeblooming, 600}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    // The returned count must be above zero for each of the six steps.
    EXPECT_GT(ExpectMaskedBandBlends(Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))), 0);
  }
}

TEST_F(RepairTest, AbortAndUndoRestoreBitExact) {
  // The steps that share rows among workers and report them.
  ExpectAbortAndUndoRestoreBitExact({{ocDestripeX, 0, 0}, {ocDestripeY, 2, 20}, {ocDeinterlace}},
                                    41, 31, 3);
  // The others run without reports: done, then undone.
  const std::vector<std::vector<double>> steps = {
      {ocRepairRow, 30}, {ocRepairColumn, 0}, {ocDeblooming, 500}, {ocDeblooming, -1}};
  // Row 30 is the last row of a 41 × 31 plane and column 0 the first; deblooming runs once with a
  // fixed level and once with the automatic one. Each step must change the image, and one undo
  // must restore every bit.
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(41, 31, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    ASSERT_EQ(Run(*doc, Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()))).Status,
              TFilterStatus::Done);
    // Without this, the undo check would also pass for a step that did nothing.
    EXPECT_NE(Bits(doc->Image()), before);
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_EQ(Bits(doc->Image()), before);
  }
}

}  // namespace
