/*
 * Implements two star operations and the helpers they share. A step's dialog stores the
 * operation's own values from p1, then nine star-search settings after them. When the step runs,
 * `StarsFor` may search the stars again, or it uses the document's list. "Remove stars" goes
 * through the planes one after another: it copies each plane, then fills each star's disc with the
 * surrounding background plus drawn noise, taking the stars in list order. "Compress stars"
 * measures every star in parallel and joins stars whose boxes overlap into groups. It then handles
 * the groups in parallel, pulling each star toward a local erosion, and can make a second pass.
 */
#include "processing/IPStarFilters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "base/EOrluError.h"
#include "base/LcgRandom.h"
#include "base/OrluMath.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPMedian.h"
#include "processing/uFilMan.h"
#include "stars/uStarStats.h"

namespace orlu {

namespace {

constexpr double kPi = 3.14159265358979323846;
// `StarNoise` builds a fresh generator from this seed on every call, so for a given b and d it
// draws the same offsets around every star.
constexpr uint32_t kNoiseSeed = 13245562;
// The fill noise of "Remove stars" comes from one generator per run, seeded with this
// value, so that a replayed step gives the same pixels.
constexpr uint32_t kFillSeed = 1;
constexpr int32_t kNoisePositions = 75;
// Positions drawn before the noise makes do with what it has: the ring covers at least a
// third of its square, so 75 kept positions take about 225 draws.
constexpr int32_t kNoiseDrawCap = 64 * kNoisePositions;

// A real coordinate as a pixel, or false when it is not finite or lies far outside.
bool PixelOf(double v, int32_t size, int32_t& out) {
  // A centre up to one plane size beyond either edge is still accepted, so the returned pixel may
  // lie outside the plane; callers read through mirrored reads or clip their loops.
  if (!std::isfinite(v) || v < -double(size) || v > 2.0 * size) return false;
  out = Round(v);
  return true;
}

}  // namespace

// ============================================================================ shared steps

TFindStarsParams FinderParamsFromStep(const TIPFilter& step, int32_t first,
                                      const TFindStarsParams& defaults) {
  TFindStarsParams p = defaults;
  // A parameter that is unset or not finite takes the default. Any other value is clamped into
  // [lo, hi], so a stored value out of range is pulled back to the range rather than refused.
  const auto get = [&](int32_t i, double def, double lo, double hi) {
    const double v = step.GetParam(first + i);
    return v == kUnsetParam || !std::isfinite(v) ? def : std::clamp(v, lo, hi);
  };
  // The count is rounded after clamping, so a stored 0.4 becomes 1, not 0.
  p.Count = Round(get(0, defaults.Count, 1, TStarList::kMaxStars));
  p.SNMin = get(1, defaults.SNMin, 0, 1e9);
  p.FWHMMin = get(2, defaults.FWHMMin, 0, 1000);
  p.FWHMMax = get(3, defaults.FWHMMax, 0, 1000);
  p.PSNRMin = get(4, defaults.PSNRMin, 0, 1000);
  p.Aperture = Round(get(5, defaults.Aperture, 1, 200));
  p.Gap = Round(get(6, defaults.Gap, 0, 200));
  p.BkgWidth = Round(get(7, defaults.BkgWidth, 1, 200));
  p.Distributed = get(8, defaults.Distributed ? 1 : 0, 0, 1) > 0.5;
  return p;
}

void StoreFinderParams(TIPFilter& step, int32_t first, const TFindStarsParams& p) {
  // A count of 0 or less is stored as unset, and `StarsFor` then skips the search and keeps the
  // document's current stars.
  step.SetParam(first, p.Count > 0 ? double(p.Count) : kUnsetParam);
  step.SetParam(first + 1, p.SNMin);
  step.SetParam(first + 2, p.FWHMMin);
  step.SetParam(first + 3, p.FWHMMax);
  step.SetParam(first + 4, p.PSNRMin);
  step.SetParam(first + 5, p.Aperture);
  step.SetParam(first + 6, p.Gap);
  step.SetParam(first + 7, p.BkgWidth);
  step.SetParam(first + 8, p.Distributed ? 1 : 0);
}

int32_t StarScale(int32_t w, int32_t h) {
  // The scale follows the mean side. For example, 4000 × 3000 gives m = 3500 and scale 13, and
  // 1000 × 800 gives m = 900 and scale 7.
  const int32_t m = (w + h) / 2;
  return m >= 2800 ? 13 : m >= 2000 ? 11 : m >= 1400 ? 9 : m >= 800 ? 7 : 5;
}

double StarNoise(const TBWImage& p, int32_t x, int32_t y, int32_t b, int32_t d) {
  // With b = 7 and d = 21 the ring spans squared radii 9 through 169 (inner 3, outer 3 + 10 = 13).
  const int32_t inner = b / 2, outer = b / 2 + d / 2;
  TLcgRandom rng(kNoiseSeed);
  std::vector<float> v;
  v.reserve(2 * kNoisePositions);
  // Drawn until 75 positions lie in the ring: the square around it holds many that do not.
  int32_t kept = 0;
  for (int32_t draw = 0; draw < kNoiseDrawCap && kept < kNoisePositions; ++draw) {
    const int32_t dx = int32_t(rng.Draw(uint32_t(2 * outer + 1))) - outer;
    const int32_t dy = int32_t(rng.Draw(uint32_t(2 * outer + 1))) - outer;
    const int32_t r2 = dx * dx + dy * dy;
    // Positions inside the inner radius, where the star's own light lies, and corner positions
    // beyond the outer radius are both rejected.
    if (r2 < inner * inner || r2 > outer * outer) continue;
    ++kept;
    const int32_t c = x + dx, r = y + dy;
    // Each kept position gives two absolute second differences, one along the row and one along
    // the column, so smooth gradients in the background cancel out.
    const double s = 2.0 * p.GetPixelMirror(c, r);
    v.push_back(float(std::fabs(s - p.GetPixelMirror(c - 1, r) - p.GetPixelMirror(c + 1, r))));
    v.push_back(float(std::fabs(s - p.GetPixelMirror(c, r + 1) - p.GetPixelMirror(c, r - 1))));
  }
  // At most 147 values enter the median. When fewer positions were kept before the draw cap, all
  // the values gathered are used.
  const int32_t n = std::min<int32_t>(int32_t(v.size()), 2 * kNoisePositions - 3);
  return MedianOf(v.data(), n) / 1.414;
}

double StarRingLevel(const TBWImage& p, int32_t x, int32_t y, double c, int32_t d) {
  // With c = 7 and d = 21 the annulus keeps squared distances 23 through 233 (a = 4.7, e = 15.25),
  // and reach is 16.
  const double a = c / 2 + 1.2, e = c / 2 + 1.25 + d / 2.0;
  const int64_t in2 = Round(a * a), out2 = Round(e * e);
  const int32_t reach = int32_t(std::ceil(std::sqrt(double(out2))));
  std::vector<float> v;
  for (int32_t dy = -reach; dy <= reach && v.size() < 3000; ++dy) {
    const int32_t r = y + dy;
    // Only pixels whose absolute row and column are both even are sampled, which is a quarter of
    // the annulus. The sample is also capped at 3000 values before the clipped mean.
    if (r & 1) continue;
    for (int32_t dx = -reach; dx <= reach && v.size() < 3000; ++dx) {
      const int32_t col = x + dx;
      if (col & 1) continue;
      const int64_t q = int64_t(dx) * dx + int64_t(dy) * dy;
      if (q > in2 && q <= out2) v.push_back(p.GetPixelMirror(col, r));
    }
  }
  return ClippedMean(v.data(), int64_t(v.size())).Level;
}

TStarRadius SearchStarRadius(const TBWImage& p, int32_t x, int32_t y, int32_t b, int32_t d,
                             double threshold, int32_t cMax) {
  TStarRadius out;
  int32_t c = b;
  // Each round measures the background ring just outside the current size c, then walks outward
  // from the centre along the four axis directions.
  for (;;) {
    const double g = StarRingLevel(p, x, y, c, d);
    const double t = g + threshold;
    int32_t k = 2;
    // The walk stops at the first distance k where any of the four pixels falls below ring level
    // plus threshold. If none does up to d, k ends at d + 1.
    for (; k <= d; ++k)
      if (p.GetPixelMirror(x - k, y) < t || p.GetPixelMirror(x + k, y) < t ||
          p.GetPixelMirror(x, y + k) < t || p.GetPixelMirror(x, y - k) < t)
        break;
    // The smallest radius is 3 (k = 2). If the walk ends at k = 6, the radius is 5 + 1 + 2 = 8;
    // with c = 7, Round(10.5) is below 17, so the next round uses c = 17.
    out.Radius = (k - 1) + k / 4 + 2;
    out.Level = g;
    // c grows each round (2f + 1 > Round(1.5c) >= c), so cMax ends the search.
    if (Round(1.5 * c) >= 2 * out.Radius + 1 || c > cMax) return out;
    c = 2 * out.Radius + 1;
  }
}

float StarErosion(const TBWImage& p, int32_t x, int32_t y, bool directional, double phi) {
  // v[dx + 1][dy + 1], offsets as (column, row).
  float v[3][3];
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) v[dx + 1][dy + 1] = p.GetPixelClamp(x + dx, y + dy);
  // Each corner is replaced by 0.45 of itself plus 0.275 of each of its two edge neighbours, which
  // sit on its row and column. The weights still sum to 1, and the 3 × 3 neighbourhood becomes
  // less square.
  for (const int32_t sx : {-1, 1})
    for (const int32_t sy : {-1, 1})
      v[sx + 1][sy + 1] =
          float(0.45 * v[sx + 1][sy + 1] + 0.275 * (double(v[sx + 1][1]) + v[1][sy + 1]));
  if (!directional) {
    float m = v[0][0];
    // Without a direction the result is the minimum over all nine values, which acts as a plain
    // erosion.
    for (const auto& col : v)
      for (const float s : col) m = std::min(m, s);
    return m;
  }
  // The neighbours at 0°, 45°, …, 180° on one side; the other side is their mirror image.
  static constexpr int32_t kDir[5][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  phi = std::clamp(phi, 0.0, 180.0);
  // The angle chooses the 45° sector between two listed directions, and t places it within that
  // sector. Exactly 45° falls in sector 0 with t = 1.
  const int32_t q = phi <= 45 ? 0 : phi <= 90 ? 1 : phi <= 135 ? 2 : 3;
  const double t = (phi - 45.0 * q) / 45.0;
  // For phi = 60, q = 1 and t = 1/3. One side is then 2/3 of the diagonal neighbour at (+1, +1)
  // plus 1/3 of the neighbour at (0, +1).
  const auto side = [&](int32_t sign) {
    const int32_t* a = kDir[q];
    const int32_t* e = kDir[q + 1];
    return (1 - t) * v[sign * a[0] + 1][sign * a[1] + 1] + t * v[sign * e[0] + 1][sign * e[1] + 1];
  };
  // The minimum is taken along the line through the centre at angle phi, so the erosion only
  // narrows the star across that line.
  return float(std::min({double(v[1][1]), side(1), side(-1)}));
}

std::vector<int32_t> OverlapGroups(std::span<const TStarBox> boxes, int32_t& groupCount) {
  const size_t n = boxes.size();
  // The boxes are joined with a union-find. Every root is the smallest index of its set, because
  // the larger root is always linked under the smaller.
  std::vector<int32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  // Path halving: each step points i at its grandparent, which keeps the trees shallow.
  const auto find = [&parent](int32_t i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
  };
  // Buckets as large as the largest box: boxes that overlap have their lower-left corners
  // in the same or neighbouring buckets.
  int64_t cell = 1;
  // Two boxes that overlap have left edges, and bottom edges, no further apart than the widest or
  // tallest box. Their bucket coordinates therefore differ by at most one, so the 3 × 3 bucket
  // search finds every overlapping earlier box.
  for (const TStarBox& b : boxes)
    cell = std::max<int64_t>({cell, int64_t(b.Right) - b.Left + 1, int64_t(b.Top) - b.Bottom + 1});
  const auto key = [](int64_t cx, int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); };
  std::unordered_map<int64_t, std::vector<int32_t>> buckets;
  const auto cellOf = [cell](int32_t v) { return int64_t(std::floor(double(v) / double(cell))); };
  for (size_t i = 0; i < n; ++i) {
    const TStarBox& b = boxes[i];
    // An inverted box is never placed in a bucket, so it stays in a group of its own.
    if (b.Right < b.Left || b.Top < b.Bottom) continue;
    const int64_t cx = cellOf(b.Left), cy = cellOf(b.Bottom);
    for (int64_t ox = -1; ox <= 1; ++ox)
      for (int64_t oy = -1; oy <= 1; ++oy) {
        const auto it = buckets.find(key(cx + ox, cy + oy));
        if (it == buckets.end()) continue;
        for (const int32_t j : it->second) {
          const TStarBox& o = boxes[size_t(j)];
          if (b.Left <= o.Right && o.Left <= b.Right && b.Bottom <= o.Top && o.Bottom <= b.Top) {
            const int32_t ri = find(int32_t(i)), rj = find(j);
            if (ri != rj) parent[size_t(std::max(ri, rj))] = std::min(ri, rj);
          }
        }
      }
    buckets[key(cx, cy)].push_back(int32_t(i));
  }
  std::vector<int32_t> group(n, -1), number(n, -1);
  groupCount = 0;
  // Groups are numbered in the order of their smallest member, and their members keep list order
  // when `CompressPass` collects them.
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = find(int32_t(i));
    if (number[size_t(r)] < 0) number[size_t(r)] = groupCount++;
    group[i] = number[size_t(r)];
  }
  return group;
}

// ============================================================================ operations

namespace {

// The stars to treat, after the search that the step asks for.
std::span<const TStarItem> StarsFor(TFilterRun& run, int32_t first) {
  // A positive star count in the step starts a new search that replaces the document's list. A
  // count that is unset or zero uses the stars already found.
  if (run.Step.GetParam(first) != kUnsetParam && run.Step.GetParam(first) > 0)
    run.Doc.RunStarFinder(
        FinderParamsFromStep(run.Step, first, FindStarsParams(run.Ctx.Opts().Star)));
  return run.Doc.Stars.Items();
}

// Progress after star i of n in one plane; false once the user stopped.
bool ReportStar(TFilterRun& run, int32_t plane, size_t i, size_t n, int32_t height) {
  // Progress is reported as a row. For example, star 50 of 200 in a plane 1001 rows high reports
  // row 250.
  const int32_t row = n == 0 ? 0 : int32_t(int64_t(i) * (height - 1) / int64_t(n));
  return run.ReportRow(plane, row);
}

// ---------------------------------------------------------------------------- remove

struct TRemoveSettings {
  double Factor;
  bool FixedRadius;
  bool Interpolate;
  int32_t B, D;
};

// Reads and writes s: each star is taken out of the plane as the stars before it left it, so
// that a star overlapping an earlier one does not bring back that one's light.
void RemoveOne(TBWImage& s, const TStarItem& star, const TRemoveSettings& o, TLcgRandom& fill) {
  int32_t x = 0, y = 0;
  // A star whose centre is not finite, or lies more than one plane size beyond the edges, is left
  // untouched.
  if (!PixelOf(star.Xc, s.Width, x) || !PixelOf(star.Yc, s.Height, y)) return;
  const double sigma = StarNoise(s, x, y, o.B, o.D);
  int32_t f = 0;
  double level = 0;
  if (o.FixedRadius) {
    // With aperture 5, FWHM 4 and factor 50, m = min(6, 4) = 4 and the radius f = 4. The factor is
    // a percentage-like scale, where 50 means m itself.
    const double m = std::min(1.2 * star.Aperture, double(star.FWHM));
    const double r = o.Factor * m / 50;
    // A star record from a file may carry any width: the disc stays within the plane's size.
    f = std::isfinite(r) ? int32_t(std::clamp<double>(Round(r), 0, std::max(s.Width, s.Height)))
                         : 0;
    level = StarRingLevel(s, x, y, 2 * f + 1, o.D);
  } else {
    // The threshold of two noise sigmas reaches into the star's faint wings. The cap of 13 on c
    // ends the search early.
    const TStarRadius r = SearchStarRadius(s, x, y, o.B, o.D, 2 * sigma, 13);
    f = r.Radius;
    level = r.Level;
  }
  // The points just outside the disc and the means of their 3 × 3 blocks. A point beyond the
  // plane's edge is left out: its block, held inside, would lie on the star itself.
  double px[16], py[16], pv[16];
  int32_t points = 0;
  if (o.Interpolate)
    for (int32_t q = 0; q < 16; ++q) {
      // Sixteen directions one pixel beyond the disc's radius. Each point keeps its rounded
      // position, so it may coincide with a pixel of the disc.
      const double a = 2 * kPi * q / 16;
      const int32_t cx = x + Round((f + 1) * std::cos(a)), cy = y + Round((f + 1) * std::sin(a));
      if (cx < 0 || cy < 0 || cx >= s.Width || cy >= s.Height) continue;
      const int32_t k = points++;
      px[k] = cx;
      py[k] = cy;
      // The block centre is kept at least one pixel from each edge, so its 3 × 3 mean reads pixels
      // of the plane.
      const int32_t bx = std::clamp(cx, 1, std::max(1, s.Width - 2));
      const int32_t by = std::clamp(cy, 1, std::max(1, s.Height - 2));
      double sum = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) sum += s.GetPixelMirror(bx + i, by + j);
      pv[k] = sum / 9;
    }
  // Only the part of the disc inside the plane: writes outside are dropped.
  for (int32_t dy = std::max(-f - 1, -y); dy <= std::min(f + 1, s.Height - 1 - y); ++dy)
    for (int32_t dx = std::max(-f - 1, -x); dx <= std::min(f + 1, s.Width - 1 - x); ++dx) {
      // The distance is reduced by half a pixel. Pixels with rho ≤ f − 1 are fully replaced, and
      // the last pixel of the rim is blended.
      const double rho = std::sqrt(double(dx) * dx + double(dy) * dy) - 0.5;
      if (rho > f) continue;
      const int32_t c = x + dx, r = y + dy;
      // With f = 4, a pixel at distance 4 has rho = 3.5 and weight 0.5, so it keeps half its
      // value.
      const double w = rho <= f - 1 ? 1 : f - rho;
      double u = 0;
      // Seven draws summed and centred by 3.5 give a bell-shaped value, scaled by the local sigma.
      // The draws come from the run's one generator in star and plane order.
      for (int32_t k = 0; k < 7; ++k) u += fill.Uniform();
      const double noise = 0.82 * sigma * 1.316 * (u - 3.5);
      double base = level;
      if (points > 0) {
        double sw = 0, sv = 0;
        for (int32_t k = 0; k < points; ++k) {
          // The 0.1 keeps the inverse-square weight finite when a disc pixel is one of the ring
          // points.
          const double wk = 1 / ((c - px[k]) * (c - px[k]) + (r - py[k]) * (r - py[k]) + 0.1);
          sw += wk;
          sv += wk * pv[k];
        }
        base = sv / sw;
      }
      // The value is read from the plane as the earlier stars left it, so disc edges blend with
      // pixels that have already been filled.
      const double v = s.GetPixelUnchecked(c, r);
      *s.RowPointer(c, r) = float(w * (base + noise) + (1 - w) * v);
    }
}

TOpResult RunRemoveStars(TFilterRun& run) {
  const std::span<const TStarItem> stars = StarsFor(run, 4);
  if (stars.empty()) return TOpResult::Done;
  TAImage& img = run.Image();
  TRemoveSettings o;
  o.Factor = run.Param(1, 50);
  // The radius is fixed from the star's size only when "Automatic" is off. A factor below 0.5
  // still forces the search.
  o.FixedRadius = run.Param(2, 1) <= 0.5 && o.Factor >= 0.5;
  // Method 2 fills from the ring points and method 1 from the flat ring level.
  o.Interpolate = run.Param(3, 2) > 1.5;
  o.B = StarScale(img.Width(), img.Height());
  o.D = 3 * o.B;
  // One generator serves every plane and star, so the noise depends on their order and not on
  // timing.
  TLcgRandom fill(kFillSeed);
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    TBWImage& t = run.TargetPlane(p);
    // The target is filled from the source first, because stars are removed in place and the
    // pixels outside the discs must already hold the source values.
    if (&s != &t) s.CopyTo(t);
    for (size_t i = 0; i < stars.size(); ++i) {
      RemoveOne(t, stars[i], o, fill);
      if (!ReportStar(run, p, i, stars.size(), t.Height)) return TOpResult::Failed;
    }
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- compress

struct TCompressSettings {
  bool Adaptive;
  int32_t Method;
  double Value;
  int32_t B, D;
};

// What one star does in one pass, found from the plane read.
struct TCompressStar {
  double X = 0, Y = 0;
  int32_t Radius = 0;
  bool Valid = false;
};

TCompressStar MeasureCompress(const TBWImage& s, const TStarItem& star, const TCompressSettings& o) {
  TCompressStar c;
  int32_t x = 0, y = 0;
  if (!PixelOf(star.Xc, s.Width, x) || !PixelOf(star.Yc, s.Height, y)) return c;
  const double sigma = StarNoise(s, x, y, o.B, o.D);
  // A threshold of twelve sigmas measures only the bright core. The cap of B + 2 on c keeps the
  // search from growing far.
  c.Radius = SearchStarRadius(s, x, y, o.B, o.D, 12 * sigma, o.B + 2).Radius;
  c.X = star.Xc;
  c.Y = star.Yc;
  c.Valid = true;
  return c;
}

TStarBox BoxOf(const TCompressStar& c) {
  if (!c.Valid) return {};
  // The box is a square around the real centre. With X = 100.3 and radius 4, a = 4.25 and the box
  // runs from column Round(96.05) to Round(104.55).
  const double a = c.Radius + 0.25;
  return {Round(c.X - a), Round(c.Y - a), Round(c.X + a), Round(c.Y + a)};
}

void CompressOne(const TBWImage& s, TBWImage& t, const TCompressStar& c, double strength,
                 const TCompressSettings& o, bool masked) {
  if (!c.Valid) return;
  const int32_t a = c.Radius;
  // Strength is a percentage. Stars of radius 3 or less get 80 % of it and radius 4 gets 90 %.
  const double k = strength / 100 * (a <= 3 ? 0.8 : a == 4 ? 0.9 : 1.0);
  const double cx = (s.Width - 1) / 2.0, cy = (s.Height - 1) / 2.0;
  double phi = o.Value, r = 1;
  // Methods 2 and 3 set the angle from the image centre to the star, folded into 0°–180°. Method 3
  // turns it by 90°. Their Value becomes the exponent of the fall-off with distance.
  if (o.Method >= 2) {
    phi = std::atan2(c.Y - cy, c.X - cx) * 180 / kPi;
    if (phi < 0) phi += 180;
    if (o.Method == 3) phi += 90;
    if (phi > 180) phi -= 180;
    const double rho = std::hypot(c.X - cx, c.Y - cy);
    // Stars near the centre are barely treated. For example, a star halfway to the edge with
    // exponent 2 gets r = 0.25. Beyond the half-size r stays 1.
    r = std::clamp(std::pow(rho / (std::max(s.Width, s.Height) / 2.0), std::clamp(o.Value, 1.0, 4.0)),
                   0.0, 1.0);
  }
  phi = Round(std::clamp(phi, 0.0, 180.0));
  // Adaptive mode moves each pixel's distance inward by 0.9 instead of 0.5, which widens the
  // treated part of the disc.
  const double w = o.Adaptive ? 0.9 : 0.5;
  const TStarBox box = BoxOf(c);
  for (int32_t j = std::max(box.Bottom, 0); j <= std::min(box.Top, s.Height - 1); ++j)
    for (int32_t i = std::max(box.Left, 0); i <= std::min(box.Right, s.Width - 1); ++i) {
      const double rho = std::hypot(i - c.X, j - c.Y) - w;
      double ramp;
      // The ramp is 0 at the core and 1 from rho 0.8 outward, then falls linearly to 0 at the
      // radius. With radius 5, rho 4.4 gives 0.4. Since the radius is at least 3, the two pieces
      // meet at 1.
      if (rho <= a - 1.5)
        ramp = std::clamp(rho + 0.2, 0.0, 1.0);
      else if (rho <= a)
        ramp = (a - rho) * 0.6666667;
      else
        continue;
      // Method 0 erodes in all directions. The other methods erode only across the line at phi.
      const double e = StarErosion(s, i, j, o.Method != 0, phi);
      const double v = s.GetPixelUnchecked(i, j);
      // Each pixel moves toward its erosion by the product of edge fall-off, ramp and strength.
      // Erosion is read from s, so it never sees pixels already changed in t.
      const double f = r * ramp * k;
      t.SetPixelMasked(i, j, masked, float(f * e + (1 - f) * v));
    }
}

// One pass over one plane: s is read, t written. Stars whose boxes overlap go to one worker
// in list order, so the result does not depend on the number of workers.
bool CompressPass(TFilterRun& run, int32_t plane, const TBWImage& s, TBWImage& t,
                  std::span<const TStarItem> stars, double strength, const TCompressSettings& o) {
  const int32_t n = int32_t(stars.size());
  const int32_t cap = n < 1000 ? 1 : 0;
  std::vector<TCompressStar> measured(static_cast<size_t>(n));
  std::atomic<bool> stopped{false};
  // Each star writes only its own slot, so the measurements need no lock.
  ParallelRows(n, cap, [&](int32_t i) {
    if (!stopped.load(std::memory_order_relaxed))
      measured[size_t(i)] = MeasureCompress(s, stars[size_t(i)], o);
  });
  std::vector<TStarBox> boxes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) boxes[size_t(i)] = BoxOf(measured[size_t(i)]);
  int32_t groups = 0;
  const std::vector<int32_t> group = OverlapGroups(boxes, groups);
  std::vector<std::vector<int32_t>> members(static_cast<size_t>(groups));
  for (int32_t i = 0; i < n; ++i) members[size_t(group[size_t(i)])].push_back(i);
  const bool masked = run.Masked();
  // Boxes of different groups do not overlap, so groups written in parallel touch different target
  // pixels. Within a group, stars are handled in list order.
  ParallelRows(groups, cap, [&](int32_t g) {
    if (stopped.load(std::memory_order_relaxed)) return;
    for (const int32_t i : members[size_t(g)])
      CompressOne(s, t, measured[size_t(i)], strength, o, masked);
    // Progress counts groups, not stars.
    if (!ReportStar(run, plane, size_t(g), size_t(groups), t.Height))
      stopped.store(true, std::memory_order_relaxed);
  });
  return !stopped.load();
}

TOpResult RunCompressStars(TFilterRun& run) {
  const std::span<const TStarItem> stars = StarsFor(run, 5);
  if (stars.empty()) return TOpResult::Done;
  TAImage& img = run.Image();
  const double p1 = run.Param(1, 50);
  TCompressSettings o;
  o.Adaptive = run.Param(2, 0) > 0.5;
  o.Method = std::clamp(run.IntParam(3, 0), 0, 3);
  o.Value = run.Param(4, 0);
  o.B = StarScale(img.Width(), img.Height());
  o.D = 3 * o.B;
  for (int32_t p = 0; p < run.PlaneCount(); ++p) {
    const TBWImage& s = run.SourcePlane(p);
    TBWImage& t = run.TargetPlane(p);
    // The strength is spread over two passes. For example, p1 = 80 gives a full pass at 100 and a
    // second at 60, while p1 = 30 gives one pass at 60.
    if (!CompressPass(run, p, s, t, stars, std::min(100.0, 2 * p1), o)) return TOpResult::Failed;
    if (p1 > 50) {
      // The second pass reads the result of the first.
      std::unique_ptr<TBWImage> first = t.Clone();
      if (!first) throw EOrluError(kOutOfMemoryText);
      if (!CompressPass(run, p, *first, t, stars, std::min(100.0, 2 * (p1 - 50)), o))
        return TOpResult::Failed;
    }
  }
  return TOpResult::Done;
}

// ---------------------------------------------------------------------------- dialogs

// The "Find stars" dialog for the search settings from parameter `first` on, then the
// operation's own values p1.. from its fields.
bool AskStarChain(TIPFilter& step, TAstroDocument* doc, const TFilterContext& ctx,
                  int32_t first) {
  const TFindStarsParams defaults = FindStarsParams(ctx.Opts().Star);
  // A replayed step that carries stored search settings opens the dialog with them. Otherwise the
  // dialog starts from the options' defaults.
  TFindStarsParams params =
      step.Replay && step.HasParam(first) ? FinderParamsFromStep(step, first, defaults) : defaults;
  const int32_t have = doc ? doc->Stars.ItemCount() : 0;
  bool keepPrevious = false;
  if (!ctx.Dialog->AskFindStars(params, PreviousStarsButton(true, have, Tr("Previous stars")),
                                keepPrevious))
    return true;
  // Choosing the previous stars stores the count as unset, so the run reuses the document's list.
  if (keepPrevious) params.Count = 0;
  std::unique_ptr<TParamDialog> dialog = DialogFor(step.Code, ctx.Reg());
  if (!dialog) return true;
  std::vector<double> values;
  // The operation's fields fill p1 onward, so the search settings start at `first`, just after the
  // last field.
  for (size_t i = 0; i < dialog->Fields.size(); ++i)
    values.push_back(step.ParamOr(int32_t(i) + 1, dialog->Fields[i].Default));
  std::string text;
  // Returning true means the chain was cancelled. A dialog that returns a different number of
  // values is treated the same way, and the step is left unchanged.
  if (!ctx.Dialog->Ask(*dialog, values, text) || values.size() != dialog->Fields.size())
    return true;
  for (size_t i = 0; i < values.size(); ++i) step.SetParam(int32_t(i) + 1, values[i]);
  StoreFinderParams(step, first, params);
  return false;
}

}  // namespace

void RegisterStarFilterOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocRemoveStars;
    op.Flags = kOpMergeAfter;
    // The third value of each field matches the default that `RunRemoveStars` reads for p1 to p3.
    op.Fields = {TParamField{"Radius factor", "", 50, 5, 0, 500, true},
                 TParamField{"Automatic", "", 1, 1, 0, 1, false},
                 TParamField{"Method", "", 2, 1, 1, 2, false}};
    op.AskChain = [](TIPFilter& step, TAstroDocument* doc, const TFilterContext& ctx) {
      // The three fields take p1 to p3, so the search settings begin at p4.
      return AskStarChain(step, doc, ctx, 4);
    };
    op.Run = RunRemoveStars;
    op.MenuGroup = TMenuGroup::Stars;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocCompressStars;
    op.Fields = {TParamField{"Strength", "%", 50, 1, 1, 100, false},
                 TParamField{"Adaptive", "", 0, 1, 0, 1, false},
                 TParamField{"Method", "", 0, 1, 0, 3, false},
                 TParamField{"Value", "", 0, 0.5, 0, 180, true}};
    op.AskChain = [](TIPFilter& step, TAstroDocument* doc, const TFilterContext& ctx) {
      // The four fields take p1 to p4, so the search settings begin at p5, as `RunCompressStars`
      // reads them.
      return AskStarChain(step, doc, ctx, 5);
    };
    op.Run = RunCompressStars;
    op.MenuGroup = TMenuGroup::Stars;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
