// Star pattern matching: segment and triangle matchers with their grids.
#include "astrometry/uStarMatch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/EOrluError.h"
#include "base/OrluMath.h"

namespace orlu {

// Approximates atan2(dy, dx) in radians with a cubic in r. For dx = 1, dy = 0, r is about 1 and
// the result about 0; for dx = dy = 1, r = 0 and the result is π/4. The 1e-9 keeps the divisions
// finite when both are 0, which yields about π/2.
float FastAngle(float dx, float dy) {
  const float a = std::fabs(dy) + 1e-9f;
  float r, base;
  if (dx > 0) {
    r = (dx - a) / (dx + a);
    base = std::numbers::pi_v<float> / 4;
  } else {
    r = (dx + a) / (a - dx);
    base = 3 * std::numbers::pi_v<float> / 4;
  }
  const float angle = base + 0.18209f * r * r * r - 0.967488f * r;
  return dy < 0 ? -angle : angle;
}

namespace {

// Tolerances below this (or NaN) would divide by zero in the score.
double SaneTolerance(double t) { return t >= 0.01 ? t : 0.01; }

// Round half to even without a library call, for |x| < 2^51 (verified positions lie within
// list B's bounding box).
inline int32_t RoundNear(double x) {
  // At 1.5·2^52 the spacing of doubles is 1, so the addition itself rounds x to an integer in the
  // default rounding mode.
  return int32_t((x + 6755399441055744.0) - 6755399441055744.0);
}

// Clamped to ±3600, which covers both degree (±180) and tenth-degree (±1800) directions.
int16_t RoundAngle(double v) { return int16_t(Clamp<int32_t>(Round(v), -3600, 3600)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Grids

int32_t TStarAccelerator::CellOf(int64_t x, int64_t y) {
  // Floor division and floor modulo, so that negative positions keep 32-pixel cells.
  const int64_t cx = (x >> 5) & (kCells - 1);
  // Arithmetic shift is floor division by 32, so x = −1 falls in cell −1 before masking. The mask
  // wraps distant positions onto the same cell, so entries are only candidates and Verify checks
  // the distance.
  const int64_t cy = (y >> 5) & (kCells - 1);
  return int32_t(cy * kCells + cx);
}

void TStarAccelerator::Clear() {
  for (TCell& c : Cells_) c.Count = 0;
}

void TStarAccelerator::Add(int32_t x, int32_t y, double radius, int32_t index) {
  // With d at most 15 and cells 32 wide, the box x ± d spans at most two columns and two rows, so
  // its four corners name every cell it touches. A full cell drops the star without notice.
  const int64_t d = std::clamp<int32_t>(Round(radius + 0.49), 0, 15);
  const int32_t cells[4] = {CellOf(x - d, y - d), CellOf(x + d, y - d), CellOf(x - d, y + d),
                            CellOf(x + d, y + d)};
  for (int i = 0; i < 4; ++i) {
    // Skips corners that fall in a cell already filled for this star, so no cell holds the same
    // index twice.
    if (std::find(cells, cells + i, cells[i]) != cells + i) continue;
    TCell& c = Cells_[size_t(cells[i])];
    if (c.Count >= kPerCell) continue;
    c.Index[c.Count++] = uint8_t(index);
  }
}

int32_t TStarAccelerator::Lookup(int32_t x, int32_t y, const uint8_t*& entries) const {
  const TCell& c = Cells_[size_t(CellOf(x, y))];
  entries = c.Index.data();
  return c.Count;
}

int32_t TTriangleAccelerator::CellOf(int32_t ratio1, int32_t ratio2) {
  // Ratios are 0 … 10000; a negative ratio or one past the grid has no cell.
  if (ratio1 < 0 || ratio2 < 0) return -1;
  const int32_t c1 = ratio1 / kCellSize, c2 = ratio2 / kCellSize;
  if (c1 >= kCells || c2 >= kCells) return -1;
  return c1 + kCells * c2;
}

void TTriangleAccelerator::Clear() {
  for (TCell& c : Cells_) c.Count = 0;
  Overflow_ = false;
}

void TTriangleAccelerator::Add(int32_t ratio1, int32_t ratio2, int32_t index) {
  // Raising the ratio to at least 60 keeps r − 60 non-negative. The ±60 spread matches the ratio
  // window Search accepts.
  const int32_t r1 = std::max(ratio1, 60), r2 = std::max(ratio2, 60);
  const int32_t cells[4] = {CellOf(r1 - 60, r2 - 60), CellOf(r1 + 60, r2 - 60),
                            CellOf(r1 - 60, r2 + 60), CellOf(r1 + 60, r2 + 60)};
  for (int i = 0; i < 4; ++i) {
    if (cells[i] < 0 || std::find(cells, cells + i, cells[i]) != cells + i) continue;
    TCell& c = Cells_[size_t(cells[i])];
    if (c.Count >= kPerCell) {
      // Overflow_ records that some triangle is missing from a cell, so a lookup may miss a match.
      Overflow_ = true;
      continue;
    }
    c.Index[c.Count++] = uint16_t(index);
  }
}

int32_t TTriangleAccelerator::Lookup(int32_t ratio1, int32_t ratio2,
                                     const uint16_t*& entries) const {
  const int32_t cell = CellOf(ratio1, ratio2);
  if (cell < 0) {
    // Outside the grid the lookup yields no entries and a null pointer.
    entries = nullptr;
    return 0;
  }
  const TCell& c = Cells_[size_t(cell)];
  entries = c.Index.data();
  return c.Count;
}

// ---------------------------------------------------------------------------------------
// Shared parts

void TPatternFinderBase::Reset() {
  StarsA_.clear();
  StarsB_.clear();
  ClearResult();
}

void TPatternFinderBase::ClearResult() {
  Score = 0;
  Tx = Ty = S = 0;
  // C = 1, S = 0 is the identity mapping.
  C = 1;
  Matches.Clear();
}

// Angles lie on a circle of 4·quarter units. For quarter 90: 170 and −170 give 340, then 20. With
// fold, opposite directions count as equal: 10 and −160 give 170, then 10.
int32_t TPatternFinderBase::TurnApart(int32_t a, int32_t b, int32_t quarter, bool fold) {
  int32_t o = std::abs(a - b);
  if (o > 2 * quarter) o = 4 * quarter - o;
  if (fold && o > quarter) o = 2 * quarter - o;
  return o;
}

namespace {
bool Takeable(double x, double y) {
  return std::isfinite(x) && std::isfinite(y) &&
         std::fabs(x) <= TPatternFinderBase::kMaxCoordinate &&
         std::fabs(y) <= TPatternFinderBase::kMaxCoordinate;
}
}  // namespace

bool TPatternFinderBase::AddStarA(double x, double y, int32_t id) {
  // Positions are stored as float, so only finite ones within kMaxCoordinate are taken.
  if (CountA() >= kMaxA || !Takeable(x, y)) return false;
  StarsA_.push_back({float(x), float(y), id});
  return true;
}

bool TPatternFinderBase::AddStarB(double x, double y, int32_t id) {
  if (CountB() >= kMaxB || !Takeable(x, y)) return false;
  StarsB_.push_back({float(x), float(y), id});
  return true;
}

void TPatternFinderBase::GetStarPair(int32_t indexA, int32_t indexB, double& xA, double& yA,
                                     double& xB, double& yB) const {
  if (indexA < 0 || indexA >= CountA() || indexB < 0 || indexB >= CountB())
    throw EOrluError("GetStarPair");
  xA = StarsA_[size_t(indexA)].X;
  yA = StarsA_[size_t(indexA)].Y;
  xB = StarsB_[size_t(indexB)].X;
  yB = StarsB_[size_t(indexB)].Y;
}

int32_t TPatternFinderBase::PatternCount(int32_t count, int32_t stars) {
  // A count of 0 or more than available means all; 120 stars with count 0 give 40.
  if (count <= 0 || count > stars) count = stars;
  return std::min(count, 40);
}

void TPatternFinderBase::CheckScales(double scaleMax, double scaleMin) {
  if (!(scaleMin >= 0.01 && scaleMin <= 0.999)) throw EOrluError("Find scale min");
  if (!(scaleMax >= 1.001 && scaleMax <= 100)) throw EOrluError("Find scale max");
}

// The bounding box lets Verify skip A stars that map outside list B. The grid spreads each B star
// over the tolerance radius.
void TPatternFinderBase::FillGrid(double radius) {
  if (StarsB_.empty()) {
    MinX_ = MaxX_ = MinY_ = MaxY_ = 0;
  } else {
    MinX_ = MaxX_ = StarsB_[0].X;
    MinY_ = MaxY_ = StarsB_[0].Y;
  }
  for (const TPatStar& s : StarsB_) {
    MinX_ = std::min<double>(MinX_, s.X);
    MaxX_ = std::max<double>(MaxX_, s.X);
    MinY_ = std::min<double>(MinY_, s.Y);
    MaxY_ = std::max<double>(MaxY_, s.Y);
  }
  Grid_.Clear();
  for (int32_t i = 0; i < CountB(); ++i)
    Grid_.Add(Round(StarsB_[size_t(i)].X), Round(StarsB_[size_t(i)].Y), radius, i);
}

double TPatternFinderBase::Verify(int32_t j, int32_t k, int32_t jb, int32_t kb,
                                  double tolerance, bool power2, double w, double mustBeat,
                                  double& tx, double& ty, double& s, double& c,
                                  TPatMatches& matches) const {
  const TPatStar &aj = StarsA_[size_t(j)], &ak = StarsA_[size_t(k)];
  const TPatStar &bj = StarsB_[size_t(jb)], &bk = StarsB_[size_t(kb)];
  const double ax = double(aj.X) - ak.X, ay = double(aj.Y) - ak.Y;
  const double bx = double(bj.X) - bk.X, by = double(bj.Y) - bk.Y;
  const double n = ax * ax + ay * ay;
  // Two A stars on one spot carry no direction or scale.
  if (!(n > 1e-12)) return 0;
  // The similarity that carries vector ak→aj onto bk→bj. For a = (1, 0) and b = (0, −1), c = 0 and
  // s = 1, so x′ = y, y′ = −x. The scale is √(c² + s²).
  c = (ax * bx + ay * by) / n;
  s = (bx * ay - ax * by) / n;
  tx = bj.X - c * aj.X - s * aj.Y;
  ty = bj.Y + s * aj.X - c * aj.Y;
  matches.Clear();
  matches.Add(j, jb);
  matches.Add(k, kb);
  // The two defining pairs count 2. Each other A star adds at most 1, taken from the first B star
  // in its cell within the tolerance; that star need not be the nearest, and one B star may match
  // several A stars.
  double score = 2;
  const double t = tolerance;
  // Each star adds at most 1: once even all the rest could not beat mustBeat, the candidate
  // is out (the margin covers rounding of the sum).
  double left = CountA() - 2;
  for (int32_t i = 0; i < CountA(); ++i) {
    if (i == j || i == k) continue;
    if (score + left < mustBeat - 1e-9) return score;
    left -= 1;
    const TPatStar& a = StarsA_[size_t(i)];
    const double x = c * a.X + s * a.Y + tx;
    const double y = -s * a.X + c * a.Y + ty;
    // Skipping points outside the box also keeps RoundNear within the range it handles.
    if (!(x >= MinX_ - t && x <= MaxX_ + t && y >= MinY_ - t && y <= MaxY_ + t)) continue;
    const uint8_t* e = nullptr;
    const int32_t n2 = Grid_.Lookup(RoundNear(x), RoundNear(y), e);
    for (int32_t q = 0; q < n2; ++q) {
      const TPatStar& b = StarsB_[e[q]];
      const double dx = b.X - x, dy = b.Y - y;
      if (std::fabs(dx) > t || std::fabs(dy) > t) continue;
      const double u = std::sqrt(dx * dx + dy * dy);
      if (u > t) continue;
      const double r = u / t;
      // Both penalties grow with r in 0 … 1. For r = 0.5, power2 with w = 1/8 gives 0.96875, and
      // the linear form gives 1 − 0.1 − 0.001 = 0.899.
      score += power2 ? 1 - w * r * r : 1 - 0.2 * r - 0.004 * r * r;
      matches.Add(i, e[q]);
      break;
    }
  }
  return score;
}

bool TPatternFinderBase::TryCandidate(int32_t j, int32_t k, int32_t jb, int32_t kb,
                                      double tolerance, bool power2, double w, double margin,
                                      TPatMatches& matches) {
  double tx, ty, s, c;
  // The current best Score is the bar: Verify stops early once it cannot be beaten.
  const double score = Verify(j, k, jb, kb, tolerance, power2, w, Score, tx, ty, s, c, matches);
  if (!(score > Score)) return false;
  // The stored Score includes the margin, so later candidates must beat the best by at least that
  // amount.
  Score = score + margin;
  Tx = tx;
  Ty = ty;
  S = s;
  C = c;
  Matches = matches;
  return true;
}

// ---------------------------------------------------------------------------------------
// Segments

namespace {

TPatSegment MakeSegment(int32_t from, int32_t to, float dx, float dy, double length,
                        bool useAngles) {
  TPatSegment seg;
  seg.Length = Round(length);
  // Length is rounded to whole pixels; the direction is in whole degrees, or 0 when angles are not
  // used.
  seg.Angle = useAngles ? RoundAngle(FastAngleDeg(dx, dy)) : 0;
  seg.First = uint8_t(from);
  seg.Second = uint8_t(to);
  return seg;
}

void SortByLength(std::vector<TPatSegment>& segs) {
  // Search walks both lists in ascending length; stable keeps pair order among equal lengths.
  std::stable_sort(segs.begin(), segs.end(),
                   [](const TPatSegment& a, const TPatSegment& b) { return a.Length < b.Length; });
}

}  // namespace

// Takes every pair among the first count stars with length ≥ minLength; a NaN minLength takes
// none. Passing kMaxSegA throws.
void TSegmentFinder::MakeSegmentA(int32_t count, bool useAngles, double minLength) {
  SegA_.clear();
  count = std::min(count, CountA());
  for (int32_t j = 0; j < count; ++j)
    for (int32_t k = j + 1; k < count; ++k) {
      const float dx = StarsA_[size_t(k)].X - StarsA_[size_t(j)].X;
      const float dy = StarsA_[size_t(k)].Y - StarsA_[size_t(j)].Y;
      const double l = std::sqrt(double(dx) * dx + double(dy) * dy);
      if (!(l >= minLength)) continue;
      if (int32_t(SegA_.size()) >= kMaxSegA) throw EOrluError("MakeSegmentA max");
      SegA_.push_back(MakeSegment(j, k, dx, dy, l, useAngles));
    }
  SortByLength(SegA_);
}

void TSegmentFinder::MakeSegmentB(int32_t count, bool useAngles, double maxLength,
                                  double minLength) {
  SegB_.clear();
  count = std::min(count, CountB());
  const double min2 = minLength * minLength, max2 = maxLength * maxLength;
  for (int32_t j = 0; j < count; ++j)
    for (int32_t k = j + 1; k < count; ++k) {
      const float dx = StarsB_[size_t(k)].X - StarsB_[size_t(j)].X;
      const float dy = StarsB_[size_t(k)].Y - StarsB_[size_t(j)].Y;
      const double l2 = double(dx) * dx + double(dy) * dy;
      if (!(l2 >= min2 && l2 <= max2)) continue;
      // Both directions are pushed, so room for two is checked first.
      if (int32_t(SegB_.size()) + 2 > kMaxSegB) throw EOrluError("MakeSegmentB");
      TPatSegment seg = MakeSegment(j, k, dx, dy, std::sqrt(l2), useAngles);
      SegB_.push_back(seg);
      // The reversed copy lets an A segment match a B segment of either orientation: 30 becomes
      // −150, and 0 becomes 180.
      seg.Angle = int16_t(seg.Angle > 0 ? seg.Angle - 180 : seg.Angle + 180);
      if (!useAngles) seg.Angle = 0;
      seg.First = uint8_t(k);
      seg.Second = uint8_t(j);
      SegB_.push_back(seg);
    }
  SortByLength(SegB_);
}

int32_t TSegmentFinder::Prepare(int32_t countA, int32_t countB, double tolerance,
                                double rotationLimit, double maxLengthB, double minLengthB,
                                double minLengthA) {
  tolerance = SaneTolerance(tolerance);
  RotationLimit_ = rotationLimit;
  const bool useAngles = rotationLimit < 179.5;

  countA = PatternCount(countA, CountA());
  // With four or fewer stars the minimum length falls 100-fold. A list that yields too few
  // segments is built again with a tenth of the minimum.
  if (countA <= 4) minLengthA *= 0.01;
  MakeSegmentA(countA, useAngles, minLengthA);
  if (int32_t(SegA_.size()) < 3 * countA && SegA_.size() < 10 && countA > 4)
    MakeSegmentA(countA, useAngles, minLengthA * 0.1);

  // Verify uses at most 14.4 pixels, while the grid is filled with the full tolerance; Add caps
  // its spread at 15 anyway.
  Tolerance_ = std::min(tolerance, 14.4);
  FillGrid(tolerance);

  countB = PatternCount(countB, CountB());
  if (countB <= 4) minLengthB *= 0.01;
  MakeSegmentB(countB, useAngles, maxLengthB, minLengthB);
  if (int32_t(SegB_.size()) < 6 * countB && SegB_.size() < 10 && countB > 4)
    MakeSegmentB(countB, useAngles, maxLengthB, minLengthB * 0.1);
  return int32_t(SegB_.size());
}

void TSegmentFinder::Search(bool fold, double scaleMax, double scaleMin) {
  ClearResult();
  BestA = BestB = TPatSegment{};
  // Without angles all segments have angle 0, so the turn test passes for every pair.
  const int32_t limit = Round(RotationLimit_);
  if (limit > 45) fold = false;
  CheckScales(scaleMax, scaleMin);

  TPatMatches matches;
  size_t start = 0;
  for (const TPatSegment& a : SegA_) {
    // A lengths ascend, so lmin never falls. B segments shorter than one A segment's window are
    // skipped for all later ones, and the scan stops at the first B segment past lmax.
    const int32_t lmin = Round(scaleMin * a.Length), lmax = Round(scaleMax * a.Length);
    for (size_t i = start; i < SegB_.size(); ++i) {
      const TPatSegment& b = SegB_[i];
      if (b.Length < lmin) {
        start = i;
        continue;
      }
      if (b.Length > lmax) break;
      if (TurnApart(b.Angle, a.Angle, 90, fold) > limit) continue;
      if (TryCandidate(a.First, a.Second, b.First, b.Second, Tolerance_, false, 0, 0, matches)) {
        BestA = a;
        BestB = b;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Triangles

void TTriangleFinder::MakeTriangles(int32_t count, const std::vector<TPatStar>& stars,
                                    bool useAngles, int32_t capacity, double maxSide,
                                    double minSide, std::vector<TPatTriangle>& out) {
  out.clear();
  // Indexes are stored as uint8_t, so at most 255 stars are used.
  count = std::clamp(count, 0, std::min<int32_t>(int32_t(stars.size()), 255));
  const size_t n = size_t(count);
  std::vector<double> dist(n * n, 0);
  std::vector<int16_t> dir(n * n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const float dx = stars[j].X - stars[i].X, dy = stars[j].Y - stars[i].Y;
      const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
      dist[i * n + j] = dist[j * n + i] = d;
      if (!useAngles) continue;
      const int16_t v = RoundAngle(10.0 * FastAngleDeg(dx, dy));
      dir[i * n + j] = v;
      // Directions are in tenths of a degree; the reverse direction differs by 1800.
      dir[j * n + i] = int16_t(v > 0 ? v - 1800 : v + 1800);
    }
  for (size_t k = 0; k < n; ++k)
    for (size_t l = k + 1; l < n; ++l)
      for (size_t m = l + 1; m < n; ++m) {
        const double kl = dist[k * n + l], km = dist[k * n + m], lm = dist[l * n + m];
        if (!(kl <= maxSide && km <= maxSide && lm <= maxSide)) continue;
        // Every side must fit under maxSide, and at least one side must reach minSide.
        if (!(kl >= minSide || km >= minSide || lm >= minSide)) continue;
        size_t apex, e1, e2;
        double longest;
        // The apex is the vertex opposite the longest side, and e1, e2 are that side's ends.
        if (lm >= kl && lm >= km) {
          apex = k, e1 = l, e2 = m, longest = lm;
        } else if (kl < km) {
          apex = l, e1 = m, e2 = k, longest = km;
        } else {
          apex = m, e1 = k, e2 = l, longest = kl;
        }
        double p = dist[apex * n + e1], q = dist[apex * n + e2];
        const double x1 = double(stars[e1].X) - stars[apex].X, y1 = double(stars[e1].Y) - stars[apex].Y;
        const double x2 = double(stars[e2].X) - stars[apex].X, y2 = double(stars[e2].Y) - stars[apex].Y;
        // One orientation for every triangle: a mirrored field then has no matching shapes.
        if (x1 * y2 - y1 * x2 > 0) {
          std::swap(e1, e2);
          std::swap(p, q);
        }
        // Triangles with a side shorter than 3 pixels at the apex are too small for a reliable
        // shape.
        if (p < 3 || q < 3) continue;
        if (int32_t(out.size()) >= capacity) throw EOrluError("MakeTriangles max");
        TPatTriangle t;
        // A 3-4-5 triangle gives LongSide 10 (twice 5) and ratios 6000 and 8000 in the order set
        // by the orientation. Its angle is the direction from e2 to e1.
        t.LongSide = Round(2 * longest);
        t.Ratio1 = uint16_t(Clamp<int32_t>(Round(10000 * p / longest), 0, 10000));
        t.Ratio2 = uint16_t(Clamp<int32_t>(Round(10000 * q / longest), 0, 10000));
        t.Angle = dir[e2 * n + e1];
        t.Area = 0;
        t.Apex = uint8_t(apex);
        t.End1 = uint8_t(e1);
        t.End2 = uint8_t(e2);
        out.push_back(t);
      }
}

namespace {

// Lists too short for triangles get near copies of their stars: 3 stars gain the three
// turned by 0.05 radian about their centroid, then 2 stars gain two points between them.
void ExtendShortList(std::vector<TPatStar>& stars) {
  // Three stars become six, so the two-star case below never follows it; copies keep the Id of
  // their source star.
  if (stars.size() == 3) {
    const double cx = (double(stars[0].X) + stars[1].X + stars[2].X) / 3;
    const double cy = (double(stars[0].Y) + stars[1].Y + stars[2].Y) / 3;
    const double co = std::cos(0.05), si = std::sin(0.05);
    for (size_t i = 0; i < 3; ++i) {
      const double vx = stars[i].X - cx, vy = stars[i].Y - cy;
      stars.push_back({float(cx + vx * co + vy * si), float(cy - vx * si + vy * co), stars[i].Id});
    }
  }
  if (stars.size() == 2) {
    const double vx = 0.4 * (double(stars[1].X) - stars[0].X);
    const double vy = 0.4 * (double(stars[1].Y) - stars[0].Y);
    const double co = std::cos(0.1), si = std::sin(0.1);
    // The added points lie 0.4 of the way along the pair, turned 0.1 radian, one from each end, so
    // the four points form triangles. Lists of 0, 1 or more than 3 stars stay unchanged.
    const double wx = vx * co + vy * si, wy = -vx * si + vy * co;
    const TPatStar s0 = stars[0], s1 = stars[1];
    stars.push_back({float(s0.X + wx), float(s0.Y + wy), s0.Id});
    stars.push_back({float(s1.X - wx), float(s1.Y - wy), s1.Id});
  }
}

}  // namespace

void TTriangleFinder::Prepare(int32_t countA, int32_t countB, double tolerance,
                              double rotationLimit, double maxSideB, double minSideB,
                              double minSideA) {
  tolerance = SaneTolerance(tolerance);
  RotationLimit_ = rotationLimit;
  // Extension changes the star lists themselves, so CountA and CountB include the added points
  // from here on.
  ExtendShortList(StarsA_);
  ExtendShortList(StarsB_);
  const bool useAngles = rotationLimit < 179.5;

  countA = PatternCount(countA, CountA());
  if (countA <= 5) minSideA *= 0.01;
  // A triangles have no practical size limit; only B triangles are bounded by maxSideB.
  MakeTriangles(countA, StarsA_, useAngles, kMaxTriangles, 1000000, minSideA, TriA_);
  if (int32_t(TriA_.size()) < 3 * countA && TriA_.size() < 10 && countA > 5)
    MakeTriangles(countA, StarsA_, useAngles, kMaxTriangles, 1000000, minSideA * 0.1, TriA_);

  countB = PatternCount(countB, CountB());
  if (countB <= 5) minSideB *= 0.01;
  MakeTriangles(countB, StarsB_, useAngles, kMaxTriangles, maxSideB, minSideB, TriB_);
  if (int32_t(TriB_.size()) < 3 * countB && TriB_.size() < 10 && countB > 5)
    MakeTriangles(countB, StarsB_, useAngles, kMaxTriangles, maxSideB, minSideB * 0.1, TriB_);

  Tolerance_ = tolerance;
  FillGrid(tolerance);
  // The ratio index over B triangles must be rebuilt whenever TriB_ changes, before Search.
  TriIndex_.Clear();
  for (size_t i = 0; i < TriB_.size(); ++i)
    TriIndex_.Add(TriB_[i].Ratio1, TriB_[i].Ratio2, int32_t(i));
}

void TTriangleFinder::Search(bool fold, bool exhaustive, bool lightWeight, double tolerance,
                             double rotationLimit, double scaleMax, double scaleMin) {
  const double w = lightWeight ? 1.0 / 12 : 1.0 / 8;
  ClearResult();
  // Even without any match, Best holds the first triangles of each list.
  BestA = TriA_.empty() ? TPatTriangle{} : TriA_[0];
  BestB = TriB_.empty() ? TPatTriangle{} : TriB_[0];
  CheckScales(scaleMax, scaleMin);
  const double t = std::min(SaneTolerance(tolerance), 11.9);
  // Rotation is compared in tenths of a degree, like the triangle angles; folding applies only up
  // to 45°.
  const int32_t limit = Round(10 * rotationLimit);
  fold = fold && limit <= 450;

  std::vector<uint16_t> all;
  // Exhaustive search checks every B triangle instead of the ratio cell, which also finds
  // triangles the cell lost to overflow.
  if (exhaustive) {
    all.resize(TriB_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i);
  }
  TPatMatches matches;
  for (const TPatTriangle& a : TriA_) {
    const uint16_t* cand = nullptr;
    int32_t n = 0;
    if (exhaustive) {
      cand = all.data();
      n = int32_t(all.size());
    } else {
      n = TriIndex_.Lookup(a.Ratio1, a.Ratio2, cand);
    }
    // LongSide is twice the longest side in both lists, so the scale window compares like with
    // like.
    const int64_t lmin = Round64(scaleMin * a.LongSide), lmax = Round64(scaleMax * a.LongSide);
    for (int32_t q = 0; q < n; ++q) {
      const TPatTriangle& b = TriB_[cand[q]];
      if (b.LongSide < lmin || b.LongSide > lmax) continue;
      // Within 60 in both ratios, that is 0.6 % of the longest side.
      if (std::abs(int32_t(a.Ratio1) - b.Ratio1) > 60 || std::abs(int32_t(a.Ratio2) - b.Ratio2) > 60)
        continue;
      if (TurnApart(a.Angle, b.Angle, 900, fold) > limit) continue;
      // A later candidate has to beat a kept one clearly to replace it.
      if (TryCandidate(a.End1, a.End2, b.End1, b.End2, t, true, w, 0.00001, matches)) {
        BestA = a;
        BestB = b;
      }
    }
  }
}

}  // namespace orlu
