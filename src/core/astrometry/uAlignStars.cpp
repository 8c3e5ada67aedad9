// Alignment drivers on top of the pattern matchers.
#include "astrometry/uAlignStars.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "astrometry/uStarMatch.h"
#include "base/OrluMath.h"
#include "image/ImaColor.h"
#include "stars/uStarFinder.h"
#include "stars/uStarList.h"

namespace orlu {

namespace {

// 1 + percent/100, held where the matchers accept it (up to 100: beyond that the search
// refuses the scale instead of failing the match).
double ScaleMax(double scalePercent) {
  // Example: scalePercent 5 gives 1.05; 0 gives 1, raised to 1.002; NaN also gives 1.002.
  const double s = 1 + scalePercent / 100;
  return std::isfinite(s) ? std::clamp(s, 1.002, 100.0) : 1.002;
}

// Adds the first n stars' centroids (n ≤ 0: all) minus (cx, cy); returns how many were taken.
template <class AddFn>
int32_t AddStars(const TStarList& list, int32_t n, double cx, double cy, AddFn add) {
  int32_t taken = 0;
  // Only the stars the add callback accepts are counted in the returned total.
  const int32_t m = n <= 0 ? list.ItemCount() : std::min(n, list.ItemCount());
  for (int32_t i = 0; i < m; ++i) {
    const TStarItem* s = list.Item(i);
    if (add(double(s->Xc) - cx, double(s->Yc) - cy)) ++taken;
  }
  return taken;
}

std::vector<TStarPairPos> MatchedPairs(const TPatternFinderBase& f, double cx, double cy) {
  std::vector<TStarPairPos> pairs;
  for (int32_t i = 0; i < f.Matches.Count; ++i) {
    TStarPairPos p;
    f.GetStarPair(f.Matches.Pairs[size_t(i)][0], f.Matches.Pairs[size_t(i)][1], p.XA, p.YA,
                  p.XB, p.YB);
    // The matcher works on centred positions; the centre is added back so the pairs hold plain
    // image positions.
    p.XA += cx, p.YA += cy, p.XB += cx, p.YB += cy;
    pairs.push_back(p);
  }
  return pairs;
}

// A monochrome image holding one plane, for the star finder.
std::unique_ptr<TAImage> PlaneImage(const TAImage& image, const TBWImage& plane) {
  // Takes its size from the plane and copies its pixels; only the float flag is carried over from
  // the source image before the statistics are refreshed.
  auto out = std::make_unique<TAImage>();
  out->SetSize(plane.Width, plane.Height, false);
  std::copy(plane.Data, plane.Data + plane.Count, out->MainPlane->Data);
  out->IsFloat = image.IsFloat;
  out->RefreshStatistics();
  return out;
}

}  // namespace

TSimilarityMatch MatchSimilarity(const TStarList& listA, const TStarList& listB, int32_t width,
                                 int32_t height, double scalePercent, int32_t centreMode,
                                 double rotationLimit, int32_t starCount) {
  TSimilarityMatch result;
  // Zero, negative or over-35 counts all become 35.
  if (starCount <= 0 || starCount > 35) starCount = 35;
  double cx = 0, cy = 0;
  if (centreMode == 1) {
    // Integer division: a width of 1001 gives 500, where centre mode 2 gives 500.0 exactly and
    // 1000 gives 499.5.
    cx = width / 2;
    cy = height / 2;
  } else if (centreMode == 2) {
    cx = (width - 1) / 2.0;
    cy = (height - 1) / 2.0;
  }
  TSegmentFinder f;
  AddStars(listA, 0, cx, cy, [&](double x, double y) { return f.AddStarA(x, y); });
  // Every star of both lists is offered; starCount only limits how many form segments.
  AddStars(listB, 0, cx, cy, [&](double x, double y) { return f.AddStarB(x, y); });

  const double scaleMax = ScaleMax(scalePercent);
  // Segments shorter than 40% of the smaller side are not used as patterns.
  const double minLength = std::min(0.4 * width, 0.4 * height);
  // Tolerance grows with the frame: 2000 × 1500 pixels gives 3500/2500 + 1 = 2.4.
  f.Prepare(starCount, starCount, (double(width) + height) / 2500 + 1, rotationLimit, 1000000,
            minLength, minLength);
  f.Search(false, scaleMax, 1 / scaleMax);

  const int32_t na = f.CountA(), nb = f.CountB();
  // Equal lists of one to three stars need all of their stars (na − 0.5), otherwise four; the
  // floor below then lifts one- and two-star lists to 2.5, so na = nb = 2 still needs three
  // agreeing stars.
  double threshold = (na >= 1 && na <= 3 && na == nb) ? na - 0.5 : 3.5;
  // The segment's own two stars always agree with it: only a further star confirms a match
  // (two-star lists would otherwise "match" at any rotation).
  threshold = std::max(threshold, 2.5);
  // The result stays identity with Ok false when the score does not exceed the threshold.
  if (f.Score > threshold) {
    result.Ok = true;
    result.Tx = f.Tx;
    result.Ty = f.Ty;
    result.C = f.C;
    result.S = f.S;
    result.Score = f.Score;
    result.Pairs = MatchedPairs(f, cx, cy);
  }
  return result;
}

TPolynomialMatch MatchPolynomial(const TStarList& listA, const TStarList& listB, int32_t width,
                                 int32_t height, int32_t order, double scalePercent,
                                 double rotationLimit, int32_t starCount, WarpPolynomial& px,
                                 WarpPolynomial& py) {
  TPolynomialMatch result;
  // Zero, negative or over-100 counts become 100.
  if (starCount <= 0 || starCount > 100) starCount = 100;
  TTriangleFinder f;
  const int32_t nA =
      AddStars(listA, starCount, 0, 0, [&](double x, double y) { return f.AddStarA(x, y); });
  const int32_t nB =
      AddStars(listB, starCount, 0, 0, [&](double x, double y) { return f.AddStarB(x, y); });

  double tolerance, minSideA, minSideB;
  if (width > 0 && height > 0) {
    // Example: 4000 × 3000 pixels gives a tolerance of 7000/2000 + 1 = 4.5.
    tolerance = (double(width) + height) / 2000 + 1;
    minSideA = minSideB = std::min(0.4 * width, 0.4 * height);
  } else {
    const double da = listA.SpreadDiagonal(std::min(starCount, listA.ItemCount()));
    const double db = listB.SpreadDiagonal(std::min(starCount, listB.ItemCount()));
    // A larger share of the spread is demanded of richer lists: 15 stars need sides of at least
    // 0.15 × the diagonal.
    const auto share = [](int32_t n) { return n <= 9 ? 0.1 : n <= 19 ? 0.15 : 0.2; };
    tolerance = (da + db) / 2800 + 1;
    minSideA = share(nA) * da;
    minSideB = share(nB) * db;
  }
  // Patterns are built from at most 35 stars even when up to 100 were added.
  const int32_t patternCount = std::min(starCount, 35);
  f.Prepare(patternCount, patternCount, tolerance, rotationLimit, 1000000, minSideB, minSideA);
  const double scaleMax = ScaleMax(scalePercent);
  f.Search(false, false, false, tolerance, rotationLimit, scaleMax, 1 / scaleMax);
  // The negated comparison also rejects a NaN score.
  if (!(f.Score > 4.5)) return result;

  result.Pairs = MatchedPairs(f, 0, 0);
  if (order <= 0) {
    px = WarpPolynomial::FromLinear(f.Tx, f.C, f.S);
    // Rows of the similarity x′ = C·x + S·y + Tx, y′ = −S·x + C·y + Ty.
    py = WarpPolynomial::FromLinear(f.Ty, -f.S, f.C);
    result.Score = f.Score;
    result.Order = 0;
    return result;
  }
  // Scores below 7.5 allow only order 1 and below 11.5 at most order 2: a requested cubic with
  // score 9 is fitted as quadratic.
  order = std::clamp(order, 1, 3);
  if (f.Score < 7.5) order = 1;
  if (order == 3 && f.Score < 11.5) order = 2;
  TPointPairList pairs;
  for (const TStarPairPos& p : result.Pairs) pairs.Add(p.XA, p.YA, p.XB, p.YB);
  WarpPolynomial qx, qy;
  const bool fitted = order == 1   ? FitWarpLinear(pairs, qx, qy)
                      : order == 2 ? FitWarpQuadratic(pairs, qx, qy)
                                   : FitWarpCubic(pairs, qx, qy);
  // A degenerate star set (all on one line) gives no usable warp.
  if (!fitted) {
    // Score stays 0, so callers see the same failure as an unmatched search.
    result.Pairs.clear();
    return result;
  }
  px = qx;
  py = qy;
  result.Score = f.Score;
  result.Order = order;
  return result;
}

TSimilarityMatch MatchImages(const TAImage& imageA, const TAImage& imageB, double scalePercent) {
  const TStarList a = FindBrightStars(imageA, 30, false, kFinderDefault, kFinderDefault,
                                      kFinderDefault);
  const TStarList b = FindBrightStars(imageB, 30, false, kFinderDefault, kFinderDefault,
                                      kFinderDefault);
  // Centre mode 0, any rotation (180°), 30 pattern stars; the transform maps imageA's pixels onto
  // imageB's.
  TSimilarityMatch m = MatchSimilarity(a, b, imageB.Width(), imageB.Height(), scalePercent, 0,
                                       180, 30);
  m.StarsB = b.ItemCount();
  return m;
}

namespace {

struct TSimilarityFit {
  double C = 1, S = 0, Tx = 0, Ty = 0;
};

bool FitSimilarity(const std::vector<TStarPairPos>& pairs, double cx, double cy,
                   TSimilarityFit& fit) {
  // Solves x′ = C·x + S·y + Tx, y′ = −S·x + C·y + Ty by least squares: both point sets are taken
  // about their means, C and S come from the summed dot and cross products over the A spread, and
  // Tx, Ty carry the mean of A onto the mean of B.
  if (pairs.size() < 2) return false;
  double ax = 0, ay = 0, bx = 0, by = 0;
  for (const TStarPairPos& p : pairs) {
    ax += p.XA - cx, ay += p.YA - cy, bx += p.XB - cx, by += p.YB - cy;
  }
  const double n = double(pairs.size());
  ax /= n, ay /= n, bx /= n, by /= n;
  double norm = 0, c = 0, s = 0;
  for (const TStarPairPos& p : pairs) {
    const double dx = p.XA - cx - ax, dy = p.YA - cy - ay;
    const double ex = p.XB - cx - bx, ey = p.YB - cy - by;
    norm += dx * dx + dy * dy;
    c += dx * ex + dy * ey;
    s += dy * ex - dx * ey;
  }
  // A zero spread (all A points at one place) leaves C and S undefined; the negated test also
  // rejects NaN.
  if (!(norm > 1e-9)) return false;
  fit.C = c / norm;
  fit.S = s / norm;
  fit.Tx = bx - fit.C * ax - fit.S * ay;
  fit.Ty = by + fit.S * ax - fit.C * ay;
  return true;
}

double Residual(const TSimilarityFit& f, const TStarPairPos& p, double cx, double cy) {
  const double x = p.XA - cx, y = p.YA - cy;
  return std::hypot(f.C * x + f.S * y + f.Tx - (p.XB - cx), -f.S * x + f.C * y + f.Ty - (p.YB - cy));
}

}  // namespace

bool RefineSimilarity(TSimilarityMatch& match, double cx, double cy) {
  TSimilarityFit fit;
  if (!FitSimilarity(match.Pairs, cx, cy, fit)) return false;
  double sum = 0;
  for (const TStarPairPos& p : match.Pairs) sum += std::pow(Residual(fit, p, cx, cy), 2);
  // Pairs beyond three times the RMS residual of the first fit are dropped; with all residuals
  // zero the limit is 0 and every pair is kept.
  const double limit = 3 * std::sqrt(sum / double(match.Pairs.size()));
  std::vector<TStarPairPos> kept;
  for (const TStarPairPos& p : match.Pairs)
    if (Residual(fit, p, cx, cy) <= limit) kept.push_back(p);
  TSimilarityFit refit;
  // Refits only when something was dropped and the remaining pairs still allow a fit; otherwise
  // the first fit and all pairs stand.
  if (kept.size() < match.Pairs.size() && FitSimilarity(kept, cx, cy, refit)) {
    fit = refit;
    match.Pairs = std::move(kept);
  }
  match.C = fit.C;
  match.S = fit.S;
  match.Tx = fit.Tx;
  match.Ty = fit.Ty;
  return true;
}

double MatchRms(const TSimilarityMatch& match) {
  if (match.Pairs.empty()) return 0;
  double sum = 0;
  for (const TStarPairPos& p : match.Pairs) {
    // Applies the similarity to the plain pair positions, with no centre taken off.
    const double x = match.C * p.XA + match.S * p.YA + match.Tx;
    const double y = -match.S * p.XA + match.C * p.YA + match.Ty;
    sum += (x - p.XB) * (x - p.XB) + (y - p.YB) * (y - p.YB);
  }
  return std::sqrt(sum / double(match.Pairs.size()));
}

bool AlignByStars(TAImage& image, TAImage& other, double scalePercent, bool brightnessFallback,
                  AlignMatrix& matrix) {
  matrix = AlignMatrix::Identity();
  // Stars of other are matched onto image, so the similarity maps other's pixels into image's.
  const TSimilarityMatch m = MatchImages(other, image, scalePercent);
  if (m.Ok) {
    matrix = AlignMatrix::Similarity(m.Tx, m.Ty, m.C, m.S);
    return true;
  }
  // Too few stars to match, and no shift asked for: that is a failure, not a zero shift.
  if (m.StarsB >= 4 || !brightnessFallback) return false;
  double cxo, cyo, cxi, cyi;
  // Each centroid is taken over the plane's brightness above its estimated background.
  other.MainPlane->Centroid(other.MainPlane->EstimateBackground(), cxo, cyo);
  image.MainPlane->Centroid(image.MainPlane->EstimateBackground(), cxi, cyi);
  // Rounded to 1/50 pixel, halves to even.
  const double dx = RoundHalfEven(50 * (cxo - cxi)) / 50;
  const double dy = RoundHalfEven(50 * (cyo - cyi)) / 50;
  // Shifts of 0.7 of the frame or more, or NaN shifts, count as failure and leave the identity.
  if (!(std::fabs(dx) < 0.7 * other.Width() && std::fabs(dy) < 0.7 * other.Height()))
    return false;
  matrix = AlignMatrix::Translation(-dx, -dy);
  return true;
}

namespace {

// The brightest stars of one colour plane, found with the finder's own limits.
TStarList PlaneStars(const TAImage& image, const TBWImage& plane, int32_t count) {
  return FindBrightStars(*PlaneImage(image, plane), count, false, kFinderDefault,
                         kFinderDefault, kFinderDefault);
}

}  // namespace

bool AlignPlanes(const TAImage& image, int32_t starCount, AlignMatrix& red, AlignMatrix& blue) {
  // Both outputs start as identity, so a plane that does not match keeps it.
  red = blue = AlignMatrix::Identity();
  if (!image.IsColour()) return false;
  const auto stars = [&](const TBWImage& plane) { return PlaneStars(image, plane, starCount); };
  const TStarList g = stars(*image.MainPlane);
  bool any = false;
  const auto match = [&](const TBWImage& plane, AlignMatrix& out) {
    const TSimilarityMatch m =
        MatchSimilarity(g, stars(plane), image.Width(), image.Height(), 2, 0, 5, starCount);
    if (!m.Ok) return;
    out = AlignMatrix::Similarity(m.Tx, m.Ty, m.C, m.S);
    any = true;
  };
  match(*image.RedPlane, red);
  match(*image.BluePlane, blue);
  return any;
}

bool AlignPlanesPolynomial(const TAImage& image, int32_t starCount, bool cubic,
                           std::array<WarpPolynomial, 2>& red,
                           std::array<WarpPolynomial, 2>& blue) {
  if (!image.IsColour()) return false;
  const auto stars = [&](const TBWImage& plane) { return PlaneStars(image, plane, starCount); };
  const TStarList g = stars(*image.MainPlane);
  bool any = false;
  const auto match = [&](const TBWImage& plane, std::array<WarpPolynomial, 2>& out) {
    const TPolynomialMatch m = MatchPolynomial(g, stars(plane), image.Width(), image.Height(),
                                               cubic ? 3 : 1, 1, 5, starCount, out[0], out[1]);
    // 4.5 is the score MatchPolynomial itself requires, so a true value means that plane's
    // polynomials were written.
    any = any || m.Score > 4.5;
  };
  match(*image.RedPlane, red);
  match(*image.BluePlane, blue);
  return any;
}

bool CoregisterByStars(const TAImage& image, const TAImage& reference, int32_t starCount,
                       int32_t order, WarpPolynomial& px, WarpPolynomial& py) {
  // A non-positive count means 40 stars; the threshold is then 40/10 + 3.5 = 7.5, and counts of 50
  // or more reach the 8.5 cap.
  if (starCount <= 0) starCount = 40;
  double threshold = std::clamp(starCount / 10.0 + 3.5, 3.5, 8.5);
  const TStarList refAll = FindCentralStars(reference, starCount, false, true);
  const TStarList imgAll = FindCentralStars(image, starCount, false, true);
  const TStarList refCentral = FindCentralStars(reference, starCount, true, true);
  const TStarList imgCentral = FindCentralStars(image, starCount, true, true);
  const std::pair<const TStarList*, const TStarList*> attempts[3] = {
      {&refAll, &imgAll}, {&refCentral, &imgAll}, {&refAll, &imgCentral}};
  bool ok = false;
  for (const auto& [ref, img] : attempts) {
    WarpPolynomial qx, qy;
    // Width and height 0 choose tolerances from the star spreads; scale up to 700% and any
    // rotation are searched.
    const TPolynomialMatch m = MatchPolynomial(*ref, *img, 0, 0, order, 700, 180, starCount, qx, qy);
    if (m.Score > threshold) {
      // Raising the threshold to the winning score makes a later attempt replace it only with a
      // strictly higher one.
      threshold = m.Score;
      px = qx;
      py = qy;
      ok = true;
    }
  }
  return ok;
}

}  // namespace orlu
