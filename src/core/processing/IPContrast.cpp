#include "processing/IPContrast.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/LcgRandom.h"
#include "base/OrluMath.h"
#include "base/PixelMemory.h"
#include "base/Translate.h"
#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPGauss.h"
#include "processing/IPCommon.h"
#include "processing/uFilMan.h"

namespace orlu {

namespace {

}  // namespace

// ============================================================================ DDP

double DdpGammaTerm(double gamma) {
  const double g = 1 - gamma / 100;
  return std::clamp((g + 3 * g * g) / 8, 0.001, 0.999);
}

TDdpLevels DdpPlaneLevels(const TBWImage& plane, double whitePoint, double background) {
  float q997, q5, q1;
  plane.Quantiles(0.1, 0.5, 0.997, q997, q5, q1);
  const double n = double(q5) - q1 + 0.001;
  const double r = double(q997) - q1 + 0.001;
  TDdpLevels l;
  l.Black = BackgroundOf(plane) - 0.045 * n * background;
  const double c = whitePoint <= 50 ? r : 1.5 * n;
  l.White = std::max(q997 + (0.5 - whitePoint / 100) * 40 * c, l.Black + 0.01 * n);
  return l;
}

namespace {
const double kSigmaScale = 79.4 / (std::exp(5.0) - 1);
}

double DdpSigmaFromSlider(int32_t position) {
  return 0.6 + kSigmaScale * (std::exp(std::clamp(position, 0, 500) / 100.0) - 1);
}

int32_t DdpSliderFromSigma(double sigma) {
  if (!(sigma > 0.6)) return 0;
  const double q = 100 * std::log1p((sigma - 0.6) / kSigmaScale);
  return q >= 500 ? 500 : Round(q);
}

double DdpSigmaStep(double sigma) { return sigma < 10 ? 0.1 : 1; }

std::vector<double> DdpDefaultParams() { return {80, 30, 20, 0, 0, 0, 0}; }

namespace {

TOpResult RunDdp(TFilterRun& run) {
  TAImage& img = run.Image();
  const int32_t planes = run.PlaneCount();
  const bool colour = planes == 3;
  const double a = DdpGammaTerm(run.Param(1, 80));
  const double wp = run.Param(2, 30), bg = run.Param(3, 20);
  const double A = colour ? std::clamp(run.Param(4, 0) / 100, 0.0, 1.0) : 0;
  const double balance = std::clamp(run.Param(5, 0) / 100, 0.0, 1.0);
  const double sigma = run.Param(6, 0), strength = run.Param(7, 0);
  const bool highPass = sigma >= 0.5 && strength >= 0.01;
  const double K = (a + 1) * 63000;

  // Black and white points: the red and blue planes move from the main plane's towards their
  // own by the white balance.
  std::array<double, 3> black{}, span{};
  const TDdpLevels mainLevels = DdpPlaneLevels(run.SourcePlane(kPlaneMain), wp, bg);
  for (int32_t p = 0; p < planes; ++p) {
    TDdpLevels l = mainLevels;
    if (p != kPlaneMain && balance > 0) {
      const TDdpLevels own = DdpPlaneLevels(run.SourcePlane(p), wp, bg);
      l.Black += balance * (own.Black - mainLevels.Black);
      l.White += balance * (own.White - mainLevels.White);
    }
    black[size_t(p)] = l.Black;
    span[size_t(p)] = std::clamp(l.White - l.Black, 1e-6, 1e15);
  }

  // The high-pass denominator: each plane blurred and mixed with its source by the strength.
  std::array<std::unique_ptr<TBWImage>, 3> U;
  if (highPass) {
    const double f = std::clamp(1 - strength / 100, 0.0, 1.0);
    for (int32_t p = 0; p < planes; ++p) {
      const TBWImage& src = run.SourcePlane(p);
      U[size_t(p)] = NewPlane(src.Width, src.Height);
      if (!GaussPlane(*U[size_t(p)], &src, sigma, Proceed(run, p))) return TOpResult::Failed;
      if (f > 0) U[size_t(p)]->Blend(src, f, 1 - f);
    }
  }

  bool ok;
  if (!colour || A == 0) {
    ok = run.ProcessPlanes([&](const TRowJob& job) {
      const double B = black[size_t(job.Plane)], D = span[size_t(job.Plane)];
      const float* s = job.Source.RowPointer(0, job.Row);
      const float* u = highPass ? U[size_t(job.Plane)]->RowPointer(0, job.Row) : nullptr;
      float* d = job.Target.RowPointer(0, job.Row);
      for (int32_t x = job.Left; x <= job.Right; ++x) {
        const double v = (std::max(double(s[x]), B) - B) / D;
        double y;
        if (u) {
          const double uu = (std::max(double(u[x]), B) - B) / D;
          y = std::min(v / (uu + a) * K + 1000, 750000.0);
        } else {
          y = v / (v + a) * K + 1000;
        }
        d[x] = float(y);
      }
    });
  } else {
    // Colour-preserving saturation: the channels' stretch mixed with the luminance's stretch
    // applied to each channel's share of the luminance.
    const TBWImage* src[3] = {&run.SourcePlane(kPlaneMain), &run.SourcePlane(kPlaneRed),
                              &run.SourcePlane(kPlaneBlue)};
    TBWImage* dst[3] = {&run.TargetPlane(kPlaneMain), &run.TargetPlane(kPlaneRed),
                        &run.TargetPlane(kPlaneBlue)};
    const TRowWorker all = [&](const TRowJob& job) {
      const float* s[3];
      const float* u[3] = {nullptr, nullptr, nullptr};
      float* d[3];
      for (size_t c = 0; c < 3; ++c) {
        s[c] = src[c]->RowPointer(0, job.Row);
        d[c] = dst[c]->RowPointer(0, job.Row);
        if (highPass) u[c] = U[c]->RowPointer(0, job.Row);
      }
      for (int32_t x = job.Left; x <= job.Right; ++x) {
        double xk[3], dk[3], uk[3] = {0, 0, 0};
        for (size_t c = 0; c < 3; ++c) {
          xk[c] = (std::max(double(s[c][x]), black[c]) - black[c]) / span[c];
          if (highPass) {
            uk[c] = (std::max(double(u[c][x]), black[c]) - black[c]) / span[c];
            dk[c] = std::min(xk[c] / (uk[c] + a) * K, 754000.0);
          } else {
            dk[c] = xk[c] / (xk[c] + a) * K;
          }
        }
        const double L = std::max((xk[0] + xk[1] + xk[2]) / 3, 1e-6);
        const double dL = highPass ? L / ((uk[0] + uk[1] + uk[2]) / 3 + a) * K : L / (L + a) * K;
        for (size_t c = 0; c < 3; ++c)
          d[c][x] = float((1 - A) * dk[c] + A * (xk[c] / L * dL) + 1000);
      }
    };
    const TRowWorker blendOnly = [](const TRowJob&) {};
    ok = run.ProcessRows(all, kPlaneMain) && run.ProcessRows(blendOnly, kPlaneRed) &&
         run.ProcessRows(blendOnly, kPlaneBlue);
  }
  if (!ok) return TOpResult::Failed;
  // The framework then refreshes the data range (1000 up to the largest value written). The
  // step shows the whole output range; the window narrows it to start at the black point.
  img.Visu.SetLinear(0.0f, 64000.0f);
  return TOpResult::Done;
}

}  // namespace

// ============================================================================ isophotes

double IsophoteNice(double x) {
  const double ax = std::fabs(x);
  if (!(ax >= 5) || ax > 1e9) return x;
  double best = x;
  for (double p = 10; p <= 1e10; p *= 10) {
    const double y = RoundHalfEven(x / p) * p;
    if (std::fabs(y - x) > 0.3 * ax) break;
    best = y;
  }
  return best;
}

double IsophoteStepFor(double x) {
  if (!(x > 0)) return 1;
  if (x < 1) return x;
  double best = 1, m = 1;
  for (int32_t k = 0; k < 48; ++k) {
    const double member = m * (k % 3 == 0 ? 1 : k % 3 == 1 ? 2 : 5);
    if (std::fabs(member - x) < std::fabs(best - x)) best = member;
    if (k % 3 == 2) m *= 10;
  }
  return best;
}

TIsophoteLevels IsophoteCalculate(double q20, double q98) {
  return {IsophoteNice(q20), IsophoteNice(q98), IsophoteStepFor((q98 - q20) / 6)};
}

TIsophoteLevels IsophoteCalculate(const TBWImage& main) {
  float q98, q20;
  main.Quantiles2(0.2, 0.98, q98, q20);
  return IsophoteCalculate(q20, q98);
}

TIsophoteArea IsophoteAreaPlane(TBWImage& dst, const TBWImage& src, double min, double max,
                                bool monochrome) {
  TIsophoteArea area;
  if (!src.AssignTo(dst)) throw EOrluError(kOutOfMemoryText);
  for (int32_t i = 0; i < src.Count; ++i) {
    const double v = src.Data[i];
    if (v >= min && v <= max) {
      ++area.Pixels;
      area.Sum += v;
      dst.Data[i] = monochrome ? float(max) : float(v);
    } else {
      dst.Data[i] = 0;
    }
  }
  return area;
}

namespace {

std::string IsophoteProblem(const TIPFilter& step) {
  const double s = step.GetParam(3);
  if (step.HasParam(3) && !(s > 0)) return Tr("the step must be greater than 0");
  return {};
}

TOpResult RunIsophotes(TFilterRun& run) {
  const double lo = run.Param(1, 0), hi = run.Param(2, 65535), s = run.Param(3, 100);
  // Refused by the check; a direct call with such a step leaves the image as it was.
  if (!(s > 0)) return KeepSource(run);
  const bool mono = run.Param(4, 0) >= 0.5;
  const double accLo = lo - s / 10, accHi = hi + s / 10;
  const TBWImage& src = run.SourcePlane(kPlaneMain);
  const int32_t W = src.Width, H = src.Height;
  // The main plane's result, which red and blue then take (each merged with its own source).
  std::unique_ptr<TBWImage> lines = NewPlane(W, H);

  // Means of 3 × 3 reads around (x, y), every read mirrored, for x in -1..W.
  auto meanRow = [&](int32_t y, std::vector<double>& m) {
    m.resize(size_t(W) + 2);
    for (int32_t x = -1; x <= W; ++x) {
      double sum = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) sum += src.GetPixelMirror(x + i, y + j);
      m[size_t(x + 1)] = sum / 9;
    }
  };
  auto level = [&](double c, double a, double b, float& out) {
    const double hiV = std::max(a, b), loV = std::min(a, b);
    if (!(hiV != loV && loV < c && c < hiV)) return;
    const double m = (hiV + loV) / 2;
    if (!(m >= accLo && m <= accHi)) return;
    const double t = lo + s * RoundHalfEven((m - lo) / s);
    if (loV < t && t < hiV) out = mono ? 65535.0f : float(t);
  };
  const TRowWorker draw = [&](const TRowJob& job) {
    std::vector<double> up, mid, down;
    meanRow(job.Row - 1, down);
    meanRow(job.Row, mid);
    meanRow(job.Row + 1, up);
    float* d = job.Target.RowPointer(0, job.Row);
    float* keep = lines->RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x) {
      const size_t i = size_t(x) + 1;
      float out = 0;
      level(mid[i], mid[i - 1], mid[i + 1], out);
      level(mid[i], down[i], up[i], out);
      d[x] = keep[x] = out;
    }
  };
  const TRowWorker copy = [&](const TRowJob& job) {
    std::memcpy(job.Target.RowPointer(job.Left, job.Row), lines->RowPointer(job.Left, job.Row),
                size_t(job.Right - job.Left + 1) * sizeof(float));
  };
  bool ok = run.ProcessRows(draw, kPlaneMain);
  for (int32_t p = 1; ok && p < run.PlaneCount(); ++p) ok = run.ProcessRows(copy, p);
  return StepResult(ok);
}

}  // namespace

// ============================================================================ equalization

// The neighbourhood is a fixed cloud of up to 1024 offsets; what the pixels need from it is
// the clipped cumulative histogram at two bins. The exact path slides the cloud one pixel
// along the row: each offset's sample moves to the next column, so a bin changes only where
// the old and the new sample fall into different bins, and the clipped sums are kept in 64
// blocks of 64 bins (a prefix is at most 63 block sums plus 64 bins). Every offset is read
// through a precomputed plane of bin numbers, offsets met several times count with their
// multiplicity. The quick path evaluates the exact histograms only on a grid of nodes and
// interpolates the nodes' equalized values bilinearly between them (per pixel: four lookups
// instead of a slide of the whole cloud). Nodes lie one reach apart, so that each pixel mixes
// neighbourhoods that overlap its own by at least half.

namespace {

constexpr int32_t kBins = 4096;
constexpr int32_t kBlock = 64;
constexpr int32_t kBlocks = kBins / kBlock;

// The 1024 byte pairs in 0..250: a fixed draw of the run's generator.
const std::array<std::array<uint8_t, 2>, 1024>& LhePairs() {
  static const std::array<std::array<uint8_t, 2>, 1024> pairs = [] {
    std::array<std::array<uint8_t, 2>, 1024> t{};
    TLcgRandom rng(20071107u);
    for (auto& p : t) {
      p[0] = uint8_t(rng.Draw(251));
      p[1] = uint8_t(rng.Draw(251));
    }
    return t;
  }();
  return pairs;
}

}  // namespace

std::vector<TLheOffset> LheOffsets(int32_t radius) {
  const int32_t r = std::max(radius, 7);
  std::vector<std::pair<int32_t, int32_t>> kept;
  for (const auto& p : LhePairs()) {
    const std::pair<int32_t, int32_t> o{Round(0.008 * r * p[0] - r), Round(0.008 * r * p[1] - r)};
    const size_t from = kept.size() > 50 ? kept.size() - 50 : 0;
    if (std::find(kept.begin() + std::ptrdiff_t(from), kept.end(), o) != kept.end()) continue;
    kept.push_back(o);
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& u, const auto& v) { return u.second != v.second ? u.second < v.second : u.first < v.first; });
  std::vector<TLheOffset> out;
  for (const auto& o : kept) {
    if (!out.empty() && out.back().Dx == o.first && out.back().Dy == o.second)
      ++out.back().Count;
    else
      out.push_back({o.first, o.second, 1});
  }
  return out;
}

namespace {

// What the rule needs: the value range, the clip limit and the pattern.
struct TLheSetup {
  double L = 0, H = 1;
  int32_t Clip = 0;
  std::vector<TLheOffset> Offsets;
  int32_t Reach = 7;  // largest |offset|
};

// The bin of a sample in [L, H], -1 outside (and for NaN).
inline int16_t BinOf(float s, double L, double H) {
  const double v = s;
  if (!(v >= L && v <= H)) return -1;
  const double k = RoundHalfEven((v - L) * 4095.0 * 1024.0 / (H - L));
  return int16_t(std::clamp<int64_t>(int64_t(k) >> 10, 0, kBins - 1));
}

// Where v in [L, H] falls among the bins: i = Round(x − 0.5) of x = (v − L)·4095/(H − L) and
// the fraction phi = x − i towards bin i + 1.
struct TBinPos {
  int32_t I;
  double Phi;
};
inline TBinPos BinPosOf(double v, double L, double H) {
  const double x = (v - L) * 4095 / (H - L);
  const double i = std::clamp(RoundHalfEven(x - 0.5), 0.0, double(kBins - 1));
  return {int32_t(i), x - i};
}

// What the equalized value needs of a histogram besides its cumulative sums: D = (H − L)/total
// and the share of the cut counts spread evenly over the range, K = D·cut/(H − L).
struct TSpread {
  double D, K;
};
inline TSpread SpreadOf(double total, double cut, double L, double H) {
  const double D = (H - L) / total;
  return {D, D * cut / (H - L)};
}

// e = L + ((1 − phi)·C[i] + phi·C[i + 1])·D + K·(v − L).
inline double Equalize(double v, double L, const TBinPos& p, double Ci, double Ci1,
                       const TSpread& s) {
  return L + ((1 - p.Phi) * Ci + p.Phi * Ci1) * s.D + s.K * (v - L);
}

// The histogram of one neighbourhood with its clipped block sums, moved by single samples.
class TSlidingHistogram {
 public:
  explicit TSlidingHistogram(int32_t clip) : Clip_(clip) {
    Bins_.fill(1);
    Blocks_.fill(std::min(1, Clip_) * kBlock);
  }
  // Moves weight w into the bin (out of it for a negative w). The clipped block sums follow;
  // the totals are summed when a pixel asks (a few dozen additions against a thousand moves).
  void Add(int32_t bin, int32_t w) {
    int32_t& h = Bins_[size_t(bin)];
    const int32_t before = std::min(h, Clip_);
    h += w;
    Blocks_[size_t(bin / kBlock)] += std::min(h, Clip_) - before;
    Total_ += w;
  }
  void Remove(int32_t bin, int32_t w) { Add(bin, -w); }
  // The clipped cumulative sums through bins i and i + 1 (through 4095 for both when i is
  // the last bin), and the clipped total.
  void Cumulative(int32_t i, int64_t& ci, int64_t& ci1, int64_t& clipped) const {
    const int32_t b = i / kBlock;
    int64_t s = 0, all = 0;
    for (int32_t k = 0; k < kBlocks; ++k) {
      if (k == b) s = all;
      all += Blocks_[size_t(k)];
    }
    for (int32_t k = b * kBlock; k <= i; ++k) s += std::min(Bins_[size_t(k)], Clip_);
    ci = s;
    ci1 = i + 1 < kBins ? s + std::min(Bins_[size_t(i + 1)], Clip_) : s;
    clipped = all;
  }
  int64_t Total() const { return Total_; }

 private:
  int32_t Clip_;
  std::array<int32_t, kBins> Bins_;
  std::array<int32_t, kBlocks> Blocks_;
  int64_t Total_ = kBins;
};

// The equalized value of v against the histogram h (v inside [L, H]).
inline double EqualizeWith(const TSlidingHistogram& h, double v, double L, double H) {
  int64_t ci, ci1, clipped;
  const TBinPos p = BinPosOf(v, L, H);
  h.Cumulative(p.I, ci, ci1, clipped);
  return Equalize(v, L, p, double(ci), double(ci1),
                  SpreadOf(double(h.Total()), double(h.Total() - clipped), L, H));
}

// A plane of bin numbers (-1 outside [L, H]), rows in parallel; a pixel block like the
// planes' own.
PixelBlockPtr<int16_t> BinPlane(const TBWImage& p, double L, double H) {
  PixelBlockPtr<int16_t> bins = AllocPixels<int16_t>(size_t(p.Count));
  if (!bins) throw EOrluError(kOutOfMemoryText);
  ParallelRows(p.Height, 0, [&](int32_t y) {
    const float* s = p.RowPointer(0, y);
    int16_t* b = bins.get() + int64_t(y) * p.Width;
    for (int32_t x = 0; x < p.Width; ++x) b[x] = BinOf(s[x], L, H);
  });
  return bins;
}

// The exact equalized values of row y, columns left..right, of the plane whose bins are given
// (e receives right − left + 1 values; samples outside [L, H] give their own value).
void EqualizeRow(const TLheSetup& st, const int16_t* bins, const TBWImage& p,
                 int32_t y, int32_t left, int32_t right, double* e) {
  const int32_t W = p.Width, R = st.Reach;
  const size_t n = st.Offsets.size();
  // Column lookup for x + dx near the edges, x from left to right + 1.
  std::vector<int32_t> col(size_t(right - left + 2 + 2 * R));
  for (size_t i = 0; i < col.size(); ++i) col[i] = MirrorIndex(int64_t(left) - R + int64_t(i), W);
  std::vector<const int16_t*> rows(n);
  std::vector<int32_t> dx(n), w(n);
  std::vector<int16_t> cur(n);  // each offset's bin at the current x
  for (size_t k = 0; k < n; ++k) {
    rows[k] = bins + int64_t(MirrorIndex(int64_t(y) + st.Offsets[k].Dy, p.Height)) * W;
    dx[k] = st.Offsets[k].Dx;
    w[k] = 1000 * st.Offsets[k].Count;
  }
  TSlidingHistogram h(st.Clip);
  for (size_t k = 0; k < n; ++k) {
    cur[k] = rows[k][col[size_t(R + dx[k])]];
    if (cur[k] >= 0) h.Add(cur[k], w[k]);
  }
  // Moves every offset to column x + 1 + dx; get(k) reads that column's bin.
  auto slide = [&](auto get) {
    for (size_t k = 0; k < n; ++k) {
      const int16_t b1 = get(k);
      const int16_t b0 = cur[k];
      if (b0 == b1) continue;
      cur[k] = b1;
      if (b0 >= 0) h.Remove(b0, w[k]);
      if (b1 >= 0) h.Add(b1, w[k]);
    }
  };
  const float* s = p.RowPointer(0, y);
  for (int32_t x = left;; ++x) {
    const double v = s[x];
    e[x - left] = (v >= st.L && v <= st.H) ? EqualizeWith(h, v, st.L, st.H) : v;
    if (x == right) break;
    const int32_t next = x + 1;
    if (next - R >= 0 && next + R <= W - 1)
      slide([&](size_t k) { return rows[k][next + dx[k]]; });
    else
      slide([&](size_t k) { return rows[k][col[size_t(next - left + R + dx[k])]]; });
  }
}

// The quick path's nodes: every Step columns and rows, plus the last column and row.
struct TLheGrid {
  int32_t Step = 8;
  std::vector<int32_t> Xs, Ys;
  static std::vector<int32_t> Axis(int32_t n, int32_t step) {
    std::vector<int32_t> a;
    for (int32_t v = 0; v < n - 1; v += step) a.push_back(v);
    a.push_back(n - 1);
    return a;
  }
};

// The clipped cumulative sums of the node at (x, y): C[0..4095] and the total.
struct TNodeTable {
  std::array<int32_t, kBins + 1> C;  // C[4096] repeats C[4095]
  TSpread Spread{};
};

void BuildNode(const TLheSetup& st, const int16_t* bins, const TBWImage& p,
               int32_t x, int32_t y, TNodeTable& t) {
  std::array<int32_t, kBins + 1>& h = t.C;
  h.fill(1);
  int32_t total = kBins;
  for (const TLheOffset& o : st.Offsets) {
    const int16_t b = bins[size_t(MirrorIndex(int64_t(x) + o.Dx, p.Width)) +
                           size_t(MirrorIndex(int64_t(y) + o.Dy, p.Height)) * size_t(p.Width)];
    if (b < 0) continue;
    h[size_t(b)] += 1000 * o.Count;
    total += 1000 * o.Count;
  }
  int32_t run = 0;
  for (int32_t k = 0; k < kBins; ++k) {
    run += std::min(h[size_t(k)], st.Clip);
    h[size_t(k)] = run;
  }
  h[kBins] = run;
  t.Spread = SpreadOf(double(total), double(int64_t(total) - run), st.L, st.H);
}

inline double EqualizeNode(const TNodeTable& t, double v, double L, const TBinPos& p) {
  return Equalize(v, L, p, double(t.C[size_t(p.I)]), double(t.C[size_t(p.I) + 1]), t.Spread);
}

// Quick equalized values of one band of rows (between node rows j and j + 1) into rows of e
// (a plane of the image's size), columns left..right. False when stopped.
template <class RowDone>
bool QuickBand(const TLheSetup& st, const int16_t* bins, const TBWImage& p,
               const TLheGrid& g, size_t j, int32_t bottom, int32_t top, int32_t left,
               int32_t right, TBWImage& e, std::vector<TNodeTable>& tables, RowDone rowDone) {
  const size_t nx = g.Xs.size();
  const int32_t y0 = g.Ys[j], y1 = g.Ys[std::min(j + 1, g.Ys.size() - 1)];
  const int32_t rowFrom = std::max(bottom, y0);
  // The last band owns its last row; the others stop before the next node row.
  const int32_t rowTo = std::min(top, j + 1 >= g.Ys.size() - 1 ? y1 : y1 - 1);
  if (rowFrom > rowTo) return true;
  // Only the node columns around left..right.
  size_t c0 = 0, c1 = nx - 1;
  while (c0 + 1 < nx && g.Xs[c0 + 1] <= left) ++c0;
  while (c1 > 0 && g.Xs[c1 - 1] >= right) --c1;
  tables.resize(2 * nx);
  for (size_t c = c0; c <= c1; ++c) {
    BuildNode(st, bins, p, g.Xs[c], y0, tables[c]);
    BuildNode(st, bins, p, g.Xs[c], y1, tables[nx + c]);
  }
  for (int32_t y = rowFrom; y <= rowTo; ++y) {
    const double fy = y1 > y0 ? double(y - y0) / (y1 - y0) : 0;
    const float* s = p.RowPointer(0, y);
    float* out = e.RowPointer(0, y);
    size_t c = c0;
    for (int32_t x = left; x <= right; ++x) {
      const double v = s[x];
      if (!(v >= st.L && v <= st.H)) {
        out[x] = float(v);
        continue;
      }
      while (c + 1 < c1 && g.Xs[c + 1] <= x) ++c;
      const size_t cr = std::min(c + 1, c1);
      const int32_t xa = g.Xs[c], xb = g.Xs[cr];
      const double fx = xb > xa ? double(x - xa) / (xb - xa) : 0;
      const TBinPos pos = BinPosOf(v, st.L, st.H);
      double a = EqualizeNode(tables[c], v, st.L, pos);
      double b = fx > 0 ? EqualizeNode(tables[cr], v, st.L, pos) : a;
      double top0 = (1 - fx) * a + fx * b;
      double result = top0;
      if (fy > 0) {
        a = EqualizeNode(tables[nx + c], v, st.L, pos);
        b = fx > 0 ? EqualizeNode(tables[nx + cr], v, st.L, pos) : a;
        result = (1 - fy) * top0 + fy * ((1 - fx) * a + fx * b);
      }
      out[x] = float(result);
    }
    if (!rowDone(y)) return false;
  }
  return true;
}

// Equalized values (opacity 1) of plane p into e over the processing rectangle. Exact: row by
// row through rowDone; quick: in bands of node rows. False when stopped.
template <class RowDone>
bool EqualizePlane(const TLheSetup& st, const TBWImage& p, bool quick, const TPixelRect& rect,
                   TBWImage& e, RowDone rowDone) {
  const PixelBlockPtr<int16_t> block = BinPlane(p, st.L, st.H);
  const int16_t* bins = block.get();
  std::atomic<bool> stopped{false};
  if (!quick) {
    ParallelRows(rect.Top - rect.Bottom + 1, 0, [&](int32_t i) {
      if (stopped.load(std::memory_order_relaxed)) return;
      const int32_t y = rect.Bottom + i;
      std::vector<double> row(size_t(rect.Right - rect.Left + 1));
      EqualizeRow(st, bins, p, y, rect.Left, rect.Right, row.data());
      float* out = e.RowPointer(0, y);
      for (int32_t x = rect.Left; x <= rect.Right; ++x) out[x] = float(row[size_t(x - rect.Left)]);
      if (!rowDone(y)) stopped.store(true);
    });
    return !stopped.load();
  }
  TLheGrid g;
  g.Step = std::max(8, st.Reach);
  g.Xs = TLheGrid::Axis(p.Width, g.Step);
  g.Ys = TLheGrid::Axis(p.Height, g.Step);
  const int32_t bands = std::max<int32_t>(1, int32_t(g.Ys.size()) - 1);
  // Each worker keeps its node tables from band to band (megabytes: fresh pages per band
  // would cost more than filling them).
  TSyncCounter counter(std::min(WorkerCount(0), bands));
  ParallelCall(counter, [&] {
    std::vector<TNodeTable> tables;
    for (;;) {
      const int32_t j = counter.NextIndex();
      if (j < 0 || j >= bands || stopped.load(std::memory_order_relaxed)) break;
      if (!QuickBand(st, bins, p, g, size_t(j), rect.Bottom, rect.Top, rect.Left, rect.Right, e,
                     tables, rowDone))
        stopped.store(true);
    }
  });
  return !stopped.load();
}

TLheSetup SetupOf(const TLheSettings& s) {
  TLheSetup st;
  st.L = s.Low;
  st.H = s.High;
  const double c = s.Strength / 100;
  st.Clip = Round(25000 * (1.75 * c * c * c + 0.25 * c));
  st.Offsets = LheOffsets(s.Radius);
  for (const TLheOffset& o : st.Offsets) st.Reach = std::max({st.Reach, std::abs(o.Dx), std::abs(o.Dy)});
  return st;
}

}  // namespace

bool LocalEqualizePlane(TBWImage& dst, const TBWImage& src, const TLheSettings& settings,
                        const TPixelRect& rect, const std::function<bool(int32_t row)>& rowDone) {
  const TLheSetup st = SetupOf(settings);
  const double b = settings.Opacity / 100;
  return EqualizePlane(st, src, settings.Quick, rect, dst, [&](int32_t y) {
    if (b != 1) {
      float* d = dst.RowPointer(0, y);
      const float* s = src.RowPointer(0, y);
      for (int32_t x = rect.Left; x <= rect.Right; ++x)
        if (s[x] >= st.L && s[x] <= st.H) d[x] = float(b * d[x] + (1 - b) * s[x]);
    }
    return !rowDone || rowDone(y);
  });
}

namespace {

TOpResult RunLocalEqualization(TFilterRun& run) {
  const TAImage& visuOf = run.Source() ? *run.Source() : run.Image();
  TLheSettings set;
  set.Low = visuOf.Visu.Low;
  set.High = visuOf.Visu.High;
  set.Radius = run.IntParam(1, 50);
  set.Strength = run.Param(2, 50);
  set.Opacity = run.Param(3, 100);
  set.Quick = run.Param(4, 0) >= 0.5;
  const double b = set.Opacity / 100;
  if (!(set.Strength > 0) || !(b > 0) || !(set.High - set.Low >= 1e-5)) return KeepSource(run);
  const TPixelRect rect = run.ProcessRect();
  if (rect.IsEmpty()) return KeepSource(run);
  const int32_t W = run.Image().Width(), H = run.Image().Height();

  if (!run.Image().IsColour()) {
    if (!LocalEqualizePlane(run.TargetPlane(kPlaneMain), run.SourcePlane(kPlaneMain), set, rect,
                            [&run](int32_t y) { return run.ReportRow(kPlaneMain, y); }))
      return TOpResult::Failed;
    run.MergeMasked(kPlaneMain);
    return TOpResult::Done;
  }

  // Colour: the luminance is equalized into a gain per pixel (1 where the luminance is outside
  // the range), then each plane takes its source times the gain.
  const TBWImage* src[3] = {&run.SourcePlane(kPlaneRed), &run.SourcePlane(kPlaneMain),
                            &run.SourcePlane(kPlaneBlue)};
  std::unique_ptr<TBWImage> lum = NewPlane(W, H), gain = NewPlane(W, H);
  ParallelRows(H, 0, [&](int32_t y) {
    const float *r = src[0]->RowPointer(0, y), *g = src[1]->RowPointer(0, y),
                *bl = src[2]->RowPointer(0, y);
    float* l = lum->RowPointer(0, y);
    for (int32_t x = 0; x < W; ++x) l[x] = float(0.30 * r[x] + 0.59 * g[x] + 0.11 * bl[x]);
  });
  const TLheSetup st = SetupOf(set);
  const double floor = 1e-4 * (st.H - st.L);
  if (!EqualizePlane(st, *lum, set.Quick, rect, *gain, [&](int32_t y) {
        const float* y0 = lum->RowPointer(0, y);
        float* t = gain->RowPointer(0, y);
        for (int32_t x = rect.Left; x <= rect.Right; ++x) {
          const double Y0 = y0[x];
          t[x] = Y0 > st.L && Y0 < st.H
                     ? float(b * std::min(100.0, t[x] / std::max(Y0, floor)) + (1 - b))
                     : 1.0f;
        }
        return run.ReportRow(kPlaneMain, y);
      }))
    return TOpResult::Failed;
  return StepResult(run.ProcessPlanes([&](const TRowJob& job) {
    const float* s = job.Source.RowPointer(0, job.Row);
    const float* t = gain->RowPointer(0, job.Row);
    float* d = job.Target.RowPointer(0, job.Row);
    for (int32_t x = job.Left; x <= job.Right; ++x) d[x] = float(s[x] * double(t[x]));
  }));
}

}  // namespace

// ============================================================================ registration

void RegisterContrastOperations(TFilterRegistry& registry) {
  {
    TFilterOperation op;
    op.Code = ocDdp;
    op.Fields = {Field("Gamma", "%", 80, 1, 0, 100, true),
                 Field("White point", "%", 30, 1, 0, 100, true),
                 Field("Background", "%", 20, 1, 0, 100, true),
                 Field("Saturation", "%", 0, 1, 0, 100, true),
                 Field("White balance", "%", 0, 1, 0, 100, true),
                 Field("Sigma", "pixels", 0, 0.1, 0, 100, true),
                 Field("Strength", "%", 0, 1, 0, 100, true)};
    // The Processing menu opens its window.
    op.Dedicated = true;
    op.Run = RunDdp;
    op.MenuGroup = TMenuGroup::LocalContrast;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocIsophotes;
    op.Fields = {Field("Min", "", 0, 1, -1e20, 1e20, true), Field("Max", "", 65535, 1, -1e20, 1e20, true),
                 Field("Step", "", 100, 1, -1e20, 1e20, true), Field("Monochrome", "", 0, 1, 0, 1, false)};
    op.Check = [](const TIPFilter& step, const TAImage&) { return IsophoteProblem(step); };
    op.Dedicated = true;
    op.Run = RunIsophotes;
    op.MenuGroup = TMenuGroup::LocalContrast;
    registry.Register(std::move(op));
  }
  {
    TFilterOperation op;
    op.Code = ocLocalHistogramEqualization;
    op.Fields = {Field("Radius", "pixels", 50, 1, 1, 5000, false),
                 Field("Strength", "%", 50, 5, 0, 100, true),
                 Field("Opacity", "%", 100, 5, 0, 100, true),
                 Field("Quick", "", 0, 1, 0, 1, false)};
    op.Run = RunLocalEqualization;
    op.MenuGroup = TMenuGroup::LocalContrast;
    registry.Register(std::move(op));
  }
}

}  // namespace orlu
