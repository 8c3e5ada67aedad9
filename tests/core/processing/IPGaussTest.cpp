// The Gaussian plane blur against slow per-sample references of each of its three paths,
// on small odd-sized planes where the mirrored edges dominate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/PixelMemory.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPGauss.h"

using namespace orlu;

namespace {

// A double-precision plane for the references.
struct TRef {
  int32_t W = 0, H = 0;
  std::vector<double> V;
  TRef(int32_t w, int32_t h) : W(w), H(h), V(size_t(w) * size_t(h)) {}
  double& At(int32_t x, int32_t y) { return V[size_t(x) + size_t(y) * size_t(W)]; }
  double At(int32_t x, int32_t y) const { return V[size_t(x) + size_t(y) * size_t(W)]; }
};

// The edge rule of GetPixelMirror on one axis.
int32_t Mirror(int32_t c, int32_t n) {
  if (c < 0) c = -c;
  if (c >= n) c = 2 * n - c - 2;
  return std::clamp(c, 0, n - 1);
}

double MirrorAt(const TRef& p, int32_t x, int32_t y) { return p.At(Mirror(x, p.W), Mirror(y, p.H)); }

TRef FromPlane(const TBWImage& p) {
  TRef r(p.Width, p.Height);
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) r.At(x, y) = p.GetPixelUnchecked(x, y);
  return r;
}

void Fill(TBWImage& p, uint32_t seed, float lo, float hi) {
  uint32_t s = seed;
  for (int32_t i = 0; i < p.Count; ++i) {
    s = s * 1664525u + 1013904223u;
    p.Data[i] = lo + (hi - lo) * float(s >> 8) / float(1u << 24);
  }
}

// The kernel as written out: exp(max(−i²/2s², −20)), tiny weights dropped, taps beyond
// the used count dropped, normalised to sum 1 over what is used.
std::vector<double> Kernel(double sigma, int32_t taps) {
  std::vector<double> w(size_t(taps) + 1);
  double sum = 0;
  for (int32_t i = 0; i <= taps; ++i) {
    const double v = std::exp(std::max(-double(i * i) / (2 * sigma * sigma), -20.0));
    w[size_t(i)] = v < 1e-9 ? 0 : v;
    sum += (i ? 2 : 1) * w[size_t(i)];
  }
  for (double& v : w) v /= sum;
  return w;
}

TRef DirectRef(const TRef& p, double sigma) {
  const int32_t taps = sigma <= 2.5 ? 10 : sigma <= 5 ? 20 : 40;
  const std::vector<double> w = Kernel(sigma, taps);
  TRef out(p.W, p.H);
  for (int32_t y = 0; y < p.H; ++y)
    for (int32_t x = 0; x < p.W; ++x) {
      double s = 0;
      for (int32_t j = -taps; j <= taps; ++j)
        for (int32_t i = -taps; i <= taps; ++i)
          s += w[size_t(std::abs(i))] * w[size_t(std::abs(j))] * MirrorAt(p, x + i, y + j);
      out.At(x, y) = s;
    }
  return out;
}

// One line at half resolution, step by step as described.
std::vector<double> HalfLine(const std::vector<double>& in, double sigma) {
  const int32_t n = int32_t(in.size());
  const auto at = [&](int32_t i) { return in[size_t(Mirror(i, n))]; };
  const int32_t nh = (n + 1) / 2;  // the last sample of an odd line is kept
  std::vector<double> h(static_cast<size_t>(nh)), g(h), v(static_cast<size_t>(n)), out(v);
  for (int32_t m = 0; m < nh; ++m) h[size_t(m)] = at(2 * m) + 0.5 * (at(2 * m - 1) + at(2 * m + 1));
  const std::vector<double> w = Kernel((sigma - 0.088) / 2, 40);
  for (int32_t m = 0; m < nh; ++m) {
    double s = 0;
    for (int32_t k = -40; k <= 40; ++k) s += w[size_t(std::abs(k))] / 8 * h[size_t(Mirror(m + k, nh))];
    g[size_t(m)] = s;
  }
  for (int32_t x = 0; x < n; ++x) {
    const int32_t m = x / 2;
    if (x % 2 == 0)
      v[size_t(x)] = g[size_t(m)];
    else
      v[size_t(x)] = m + 1 < nh ? (g[size_t(m)] + g[size_t(m) + 1]) / 2 : g[size_t(m)];
  }
  for (int32_t x = 0; x < n; ++x)
    out[size_t(x)] = v[size_t(std::max(x - 1, 0))] + 2 * v[size_t(x)] + v[size_t(std::min(x + 1, n - 1))];
  return out;
}

TRef HalfRef(const TRef& p, double sigma) {
  TRef rows(p.W, p.H), out(p.W, p.H);
  for (int32_t y = 0; y < p.H; ++y) {
    std::vector<double> line(size_t(p.W));
    for (int32_t x = 0; x < p.W; ++x) line[size_t(x)] = p.At(x, y);
    line = HalfLine(line, sigma);
    for (int32_t x = 0; x < p.W; ++x) rows.At(x, y) = line[size_t(x)];
  }
  for (int32_t x = 0; x < p.W; ++x) {
    std::vector<double> line(size_t(p.H));
    for (int32_t y = 0; y < p.H; ++y) line[size_t(y)] = rows.At(x, y);
    line = HalfLine(line, sigma);
    for (int32_t y = 0; y < p.H; ++y) out.At(x, y) = line[size_t(y)];
  }
  return out;
}

TRef GaussRef(const TRef& p, double sigma);

TRef PyramidRef(const TRef& p, double sigma) {
  const double t[7] = {1, 2, 3, 4, 3, 2, 1};
  TRef small(p.W / 4 + 1, p.H / 4 + 1);
  for (int32_t r = 0; r < small.H; ++r)
    for (int32_t c = 0; c < small.W; ++c) {
      double s = 0;
      for (int32_t j = 0; j < 7; ++j)
        for (int32_t i = 0; i < 7; ++i) s += t[i] * t[j] / 256 * MirrorAt(p, 4 * c + i - 3, 4 * r + j - 3);
      small.At(c, r) = s;
    }
  small = GaussRef(small, sigma / 4 - 0.042);
  TRef e(p.W, p.H);
  // Every block's right and upper neighbours exist or stand in for themselves.
  const auto s = [&](int32_t c, int32_t r) {
    return small.At(std::min(c, small.W - 1), std::min(r, small.H - 1));
  };
  for (int32_t y = 0; y < p.H; ++y)
    for (int32_t x = 0; x < p.W; ++x) {
      const int32_t c = x / 4, r = y / 4;
      const double fx = (x % 4) / 4.0, fy = (y % 4) / 4.0;
      e.At(x, y) = (1 - fy) * ((1 - fx) * s(c, r) + fx * s(c + 1, r)) +
                   fy * ((1 - fx) * s(c, r + 1) + fx * s(c + 1, r + 1));
    }
  TRef out = e;
  for (int32_t y = 1; y < p.H - 1; ++y)
    for (int32_t x = 1; x < p.W - 1; ++x) {
      double m = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) m += e.At(x + i, y + j);
      out.At(x, y) = m / 9;
    }
  return out;
}

TRef GaussRef(const TRef& p, double sigma) {
  if (sigma < 0.2) return p;
  if (sigma < 20.2 || p.W <= 16 || p.H <= 16) return sigma <= 10 ? DirectRef(p, sigma) : HalfRef(p, sigma);
  return PyramidRef(p, sigma);
}

// Largest difference relative to the value range 0..1000 of the fixtures.
double MaxError(const TBWImage& got, const TRef& want) {
  double e = 0;
  for (int32_t y = 0; y < got.Height; ++y)
    for (int32_t x = 0; x < got.Width; ++x)
      e = std::max(e, std::abs(double(got.GetPixelUnchecked(x, y)) - want.At(x, y)));
  return e;
}

std::vector<uint32_t> Bits(const TBWImage& p) {
  std::vector<uint32_t> b(size_t(p.Count));
  std::memcpy(b.data(), p.Data, b.size() * sizeof(float));
  return b;
}

struct TCase {
  const char* Path;
  int32_t W, H;
  double Sigma;
};

// Odd sizes and lines shorter than the kernel, so that every edge rule is exercised; a
// width above 32 crosses a strip boundary.
const TCase kCases[] = {
    {"direct 10 taps", 37, 23, 1.3},  {"direct 10 taps", 5, 3, 2.5},
    {"direct 20 taps", 37, 23, 4.0},  {"direct 20 taps", 1, 7, 3.0},
    {"direct 40 taps", 41, 19, 8.0},  {"direct 40 taps", 3, 1, 10.0},
    {"half", 37, 23, 15.0},           {"half", 33, 1, 12.0},
    {"half", 1, 1, 18.0},             {"half", 2, 5, 11.0},
    {"half, small plane", 16, 40, 60.0},
    {"pyramid", 41, 37, 30.0},        {"pyramid", 17, 18, 25.0},
    {"pyramid", 70, 80, 90.0},  // reduced twice
};

class GaussPlaneTest : public ::testing::Test {
 protected:
  void TearDown() override { OverrideProcessorCount(0); }
};

TEST_F(GaussPlaneTest, MatchesTheReferenceOnEveryPath) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(std::string(c.Path) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                 " sigma " + std::to_string(c.Sigma));
    TBWImage src(c.W, c.H), dst(1, 1);
    Fill(src, 7, 0, 1000);
    const std::vector<uint32_t> before = Bits(src);
    ASSERT_TRUE(GaussPlane(dst, &src, c.Sigma));
    ASSERT_EQ(dst.Width, c.W);
    ASSERT_EQ(dst.Height, c.H);
    // Float sums of up to 81 × 81 products of values up to 1000: a few 1e-4 at most.
    EXPECT_LT(MaxError(dst, GaussRef(FromPlane(src), c.Sigma)), 2e-3);
    EXPECT_EQ(Bits(src), before) << "the source was written";
  }
}

TEST_F(GaussPlaneTest, ConstantPlaneStaysConstantOnEveryPath) {
  const double sigmas[] = {0.5, 2.5, 2.6, 5.0, 7.7, 10.0, 10.01, 15.0, 20.19, 20.2, 30, 100, 384, 1000};
  const int32_t sizes[][2] = {{1, 1}, {2, 3}, {31, 17}, {17, 17}, {120, 97}};
  for (double sigma : sigmas)
    for (const auto& sz : sizes) {
      SCOPED_TRACE("sigma " + std::to_string(sigma) + " " + std::to_string(sz[0]) + "x" +
                   std::to_string(sz[1]));
      TBWImage p(sz[0], sz[1]);
      p.Fill(1234.5f);
      ASSERT_TRUE(GaussPlane(p, nullptr, sigma));
      for (int32_t i = 0; i < p.Count; ++i)
        ASSERT_NEAR(p.Data[i], 1234.5f, 1234.5f * 2e-6) << "sample " << i;
    }
}

TEST_F(GaussPlaneTest, NoNaNFromFiniteInput) {
  for (double sigma : {1.0, 4.0, 9.0, 14.0, 40.0}) {
    SCOPED_TRACE(sigma);
    TBWImage p(53, 41);
    Fill(p, 3, -3e30f, 3e30f);  // sums of large magnitudes of both signs
    ASSERT_TRUE(GaussPlane(p, nullptr, sigma));
    for (int32_t i = 0; i < p.Count; ++i) ASSERT_TRUE(std::isfinite(p.Data[i])) << i;
  }
}

TEST_F(GaussPlaneTest, WorkerCountAndInPlaceDoNotChangeTheResult) {
  for (double sigma : {1.0, 6.0, 13.0, 35.0}) {
    SCOPED_TRACE(sigma);
    TBWImage src(101, 75);
    Fill(src, 11, 0, 1000);
    std::vector<uint32_t> first;
    for (int32_t workers : {1, 2, 5}) {
      OverrideProcessorCount(workers);
      TBWImage out(1, 1);
      ASSERT_TRUE(GaussPlane(out, &src, sigma));
      if (first.empty()) first = Bits(out);
      EXPECT_EQ(Bits(out), first) << workers << " workers";
      TBWImage inPlace(src.Width, src.Height);
      src.CopyTo(inPlace);
      ASSERT_TRUE(GaussPlane(inPlace, nullptr, sigma));
      EXPECT_EQ(Bits(inPlace), first) << "in place, " << workers << " workers";
    }
  }
}

// Short kernels filter both directions in one trip, band by band through a ring of rows.
// Heights cut into bands whose last one is shorter than the kernel's reach, widths below,
// at and just past one block, and a plane thinner than the kernel: in place, a band must
// not read a row its neighbour (or its own mirrored bottom edge) has already written.
TEST_F(GaussPlaneTest, ShortKernelsMatchTheReferenceInPlaceAndOnAnyWorkerCount) {
  const TCase cases[] = {
      {"bands, last one 3 rows", 31, 129, 2.0}, {"one column", 1, 129, 1.0},
      {"thinner than the kernel", 5, 3, 1.0},   {"one block and one", 33, 40, 2.5},
      {"blocks and edges", 97, 300, 2.0},       {"one row", 70, 1, 1.5},
      {"two by two", 2, 2, 0.5},                {"wide, short bands", 203, 19, 1.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                 " sigma " + std::to_string(c.Sigma));
    TBWImage src(c.W, c.H);
    Fill(src, 23, 0, 1000);
    const TRef want = GaussRef(FromPlane(src), c.Sigma);
    std::vector<uint32_t> first;
    for (int32_t workers : {1, 2, 5}) {
      OverrideProcessorCount(workers);
      TBWImage out(1, 1);
      ASSERT_TRUE(GaussPlane(out, &src, c.Sigma));
      EXPECT_LT(MaxError(out, want), 2e-3) << workers << " workers";
      if (first.empty()) first = Bits(out);
      EXPECT_EQ(Bits(out), first) << workers << " workers";
      TBWImage inPlace(c.W, c.H);
      src.CopyTo(inPlace);
      ASSERT_TRUE(GaussPlane(inPlace, nullptr, c.Sigma));
      EXPECT_EQ(Bits(inPlace), first) << "in place, " << workers << " workers";
    }
  }
}

// A plane larger than the caches is written with streaming stores, each row staged in a
// scratch line where the finishing pass works on it. Large planes are checked at sampled
// pixels: band edges, the ends of rows, the first and last rows.
TEST_F(GaussPlaneTest, LargePlanesStreamedOutMatchTheReferenceAndAreFinishedOnce) {
  constexpr int32_t kW = 4099, kH = 2053;  // 33.7 MB of floats
  constexpr double kSigma = 1.0;
  TBWImage src(kW, kH);
  Fill(src, 31, 0, 1000);
  const std::vector<double> w = Kernel(kSigma, 10);
  const auto refAt = [&](int32_t x, int32_t y) {
    double s = 0;
    for (int32_t j = -10; j <= 10; ++j)
      for (int32_t i = -10; i <= 10; ++i)
        s += w[size_t(std::abs(i))] * w[size_t(std::abs(j))] *
             src.GetPixelUnchecked(Mirror(x + i, kW), Mirror(y + j, kH));
    return s;
  };
  OverrideProcessorCount(2);
  TBWImage out(1, 1);
  ASSERT_TRUE(GaussPlane(out, &src, kSigma));
  const int32_t xs[] = {0, 1, 5, 31, 32, 33, 2048, kW - 34, kW - 33, kW - 2, kW - 1};
  const int32_t ys[] = {0, 1, 6, 127, 128, 129, 1000, kH - 7, kH - 2, kH - 1};
  for (int32_t y : ys)
    for (int32_t x : xs)
      ASSERT_NEAR(out.GetPixelUnchecked(x, y), refAt(x, y), 2e-3) << x << "," << y;

  TBWImage inPlace(kW, kH);
  src.CopyTo(inPlace);
  ASSERT_TRUE(GaussPlane(inPlace, nullptr, kSigma));
  EXPECT_TRUE(Bits(inPlace) == Bits(out)) << "in place";

  // Finished samples become the detail layer source − blur: applied twice, or to a sample
  // the blur has not reached yet, it would differ.
  TBWImage detail(1, 1);
  ASSERT_TRUE(GaussPlane(detail, &src, kSigma, {}, [&](float* seg, int32_t x0, int32_t y, int32_t n) {
    const float* s = src.RowPointer(x0, y);
    for (int32_t i = 0; i < n; ++i) seg[i] = s[i] - seg[i];
  }));
  int64_t wrong = 0;
  for (int32_t i = 0; i < src.Count; ++i) wrong += detail.Data[i] != src.Data[i] - out.Data[i];
  EXPECT_EQ(wrong, 0);
}

TEST_F(GaussPlaneTest, OnlyTapsThatCannotMoveAFloatAreLeftOut) {
  const struct {
    double Sigma;
    int32_t Taps, Applied;
  } cases[] = {{1.0, 10, 6}, {2.0, 10, 10}, {3.0, 20, 17}, {4.0, 20, 20}, {6.0, 40, 34}, {8.0, 40, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sigma);
    EXPECT_EQ(GaussDirectTaps(c.Sigma), c.Applied);
    const std::vector<double> w = Kernel(c.Sigma, c.Taps);
    double dropped = 0;
    for (int32_t i = c.Applied + 1; i <= c.Taps; ++i) dropped += 2 * w[size_t(i)];
    EXPECT_LT(dropped, 0x1p-26);  // a quarter of a float's resolution
  }
}

TEST_F(GaussPlaneTest, TinyOrInvalidSigmaCopies) {
  TBWImage src(9, 7), dst(2, 2);
  Fill(src, 5, 0, 10);
  for (double sigma : {0.0, 0.19, -3.0, std::nan("")}) {
    ASSERT_TRUE(GaussPlane(dst, &src, sigma));
    EXPECT_EQ(Bits(dst), Bits(src)) << sigma;
  }
}

TEST_F(GaussPlaneTest, NoMemoryForTheReducedPlaneIsReported) {
  TBWImage src(100, 90), dst(100, 90);
  Fill(src, 4, 0, 1);
  FailNextPixelAllocations(1);
  try {
    GaussPlane(dst, &src, 30);
    ADD_FAILURE() << "no exception";
  } catch (const EOrluError& e) {
    EXPECT_STREQ(e.what(), kOutOfMemoryText);
  }
  FailNextPixelAllocations(0);
  EXPECT_TRUE(GaussPlane(dst, &src, 30));
}

TEST_F(GaussPlaneTest, StopsWhenProceedSaysSo) {
  for (double sigma : {2.0, 12.0, 40.0}) {
    TBWImage p(80, 70);
    Fill(p, 2, 0, 1);
    std::atomic<int32_t> calls{0};
    EXPECT_FALSE(GaussPlane(p, nullptr, sigma, [&](int32_t, int32_t) { return ++calls < 3; }))
        << sigma;
  }
}

}  // namespace
