// Smoothing and sharpening steps through the filter framework: pixels against plain
// references, the mask, abort and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/uAstroDoc.h"
#include "history/OpCodes.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/IPConvolve.h"
#include "processing/IPGauss.h"
#include "processing/uFilMan.h"

using namespace orlu;

namespace {

void FillPlane(TBWImage& p, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t i = 0; i < p.Count; ++i) {
    s = s * 1664525u + 1013904223u;
    p.Data[i] = 1000.0f * float(s >> 8) / float(1u << 24);
  }
}

std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour) {
  auto img = std::make_unique<TAImage>();
  img->SetSize(w, h, colour);
  img->IsFloat = 1;
  uint32_t seed = 1;
  for (TBWImage* p : {img->MainPlane.get(), img->RedPlane.get(), img->BluePlane.get()})
    if (p) FillPlane(*p, seed++);
  auto doc = TAstroDocument::FromImage(std::move(img));
  doc->Image().RefreshStatistics();
  return doc;
}

std::vector<uint32_t> Bits(const TAImage& img) {
  std::vector<uint32_t> out;
  for (const TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()}) {
    if (!p) continue;
    const size_t n = out.size();
    out.resize(n + size_t(p->Count));
    std::memcpy(out.data() + n, p->Data, size_t(p->Count) * sizeof(float));
  }
  return out;
}

TIPFilter Step(int32_t code, std::vector<double> params) {
  TIPFilter s(code);
  for (size_t i = 0; i < params.size(); ++i) s.SetParam(int32_t(i) + 1, params[i]);
  return s;
}

// Stops after a number of reports of one plane.
class TAbortAt : public IFilterProgress {
 public:
  TAbortAt(int32_t plane, int32_t after) : Plane_(plane), After_(after) {}
  bool Report(int32_t plane, int32_t, int32_t, int32_t) override {
    if (plane != Plane_) return true;
    return Seen_.fetch_add(1) + 1 < After_;
  }

 private:
  int32_t Plane_, After_;
  std::atomic<int32_t> Seen_{0};
};

class ConvolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = Options();
    Options().Misc.UndoLevels64 = 4;
  }
  void TearDown() override {
    Options() = Saved_;
    OverrideProcessorCount(0);
  }
  TFilterResult Run(TAstroDocument& doc, TIPFilter step) { return RunFilterStep(doc, step, Ctx); }
  TFilterContext Ctx;

 private:
  TQVOptions Saved_;
};

int32_t Mirror(int32_t c, int32_t n) {
  if (c < 0) c = -c;
  if (c >= n) c = 2 * n - c - 2;
  return std::clamp(c, 0, n - 1);
}

TEST_F(ConvolveTest, AveragesMatchAPlainWeightedSum) {
  struct Case {
    int32_t Code, Size, W, H;
  };
  // Short and long squares (the two summing schemes), a kernel wider than the plane,
  // circles with their partial rim weights.
  const Case cases[] = {
      {ocAverageSquare, 3, 23, 19},  {ocAverageSquare, 5, 7, 5},   {ocAverageSquare, 15, 23, 19},
      {ocAverageSquare, 17, 40, 9},  {ocAverageSquare, 31, 23, 19}, {ocAverageCircle, 3, 23, 19},
      {ocAverageCircle, 7, 13, 11},  {ocAverageCircle, 21, 23, 19}, {ocAverageCircle, 99, 9, 7},
  };
  for (const Case& c : cases) {
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(c.Code) + " size " + std::to_string(c.Size) + ", " +
                   std::to_string(threads) + " threads");
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(c.W, c.H, false);
      const TBWImage& src = *doc->Image().MainPlane;
      std::unique_ptr<TBWImage> before = src.Clone();
      ASSERT_EQ(Run(*doc, Step(c.Code, {double(c.Size)})).Status, TFilterStatus::Done);
      const std::vector<double> k = AverageKernel(c.Size, c.Code == ocAverageCircle);
      double total = 0;
      for (double v : k) total += v;
      const int32_t h = c.Size / 2;
      double worst = 0;
      for (int32_t y = 0; y < c.H; ++y)
        for (int32_t x = 0; x < c.W; ++x) {
          double s = 0;
          for (int32_t j = -h; j <= h; ++j)
            for (int32_t i = -h; i <= h; ++i)
              s += k[size_t(i + h) + size_t(j + h) * size_t(c.Size)] *
                   before->GetPixelUnchecked(Mirror(x + i, c.W), Mirror(y + j, c.H));
          worst = std::max(worst, std::abs(s / total - src.GetPixelUnchecked(x, y)));
        }
      // Float sums of up to 99² values below 1000.
      EXPECT_LT(worst, 2e-3);
    }
  }
}

TEST_F(ConvolveTest, AverageCircleKernelHasItsRim) {
  // n = 5: h = 2; (2, 1) lies at √5 ≈ 2.236, weight 0.764; the corner at 2.83, weight 0.17.
  const std::vector<double> k = AverageKernel(5, true);
  EXPECT_DOUBLE_EQ(k[2 + 2 * 5], 1.0);
  EXPECT_DOUBLE_EQ(k[4 + 2 * 5], 1.0);
  EXPECT_NEAR(k[4 + 3 * 5], 3 - std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(k[4 + 4 * 5], 3 - std::sqrt(8.0), 1e-12);
}

TEST_F(ConvolveTest, AverageOfASingleNineIsOneAroundIt) {
  auto doc = MakeDoc(7, 7, false);
  TBWImage& p = *doc->Image().MainPlane;
  p.Fill(0);
  p.SetPixel(3, 3, 9);
  ASSERT_EQ(Run(*doc, Step(ocAverageSquare, {3})).Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x)
      EXPECT_FLOAT_EQ(p.GetPixelUnchecked(x, y), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 1 : 0)
          << x << "," << y;
}

TEST_F(ConvolveTest, EvenAverageSizeIsTheNextOdd) {
  for (int32_t code : {int32_t(ocAverageSquare), int32_t(ocAverageCircle)}) {
    auto even = MakeDoc(15, 12, false), odd = MakeDoc(15, 12, false);
    ASSERT_EQ(Run(*even, Step(code, {4})).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*odd, Step(code, {5})).Status, TFilterStatus::Done);
    EXPECT_EQ(Bits(even->Image()), Bits(odd->Image())) << code;
  }
}

TEST_F(ConvolveTest, GaussOpacityBlendsTheBlurWithTheImage) {
  struct Case {
    const char* Name;
    double Sigma, Opacity;
    double ShareOfBlur;  // −1: bit-identical to the image
  };
  const Case cases[] = {
      {"sigma 0.1 leaves the image", 0.1, 100, -1},
      {"opacity 0 leaves the image", 3, 0, -1},
      {"full blur", 3, 100, 1},
      {"half and half", 3, 50, 0.5},
      {"a quarter, half resolution", 14, 25, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(33, 21, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    ASSERT_EQ(Run(*doc, Step(ocGauss, {c.Sigma, c.Opacity})).Status, TFilterStatus::Done);
    if (c.ShareOfBlur < 0) {
      EXPECT_EQ(Bits(doc->Image()), before);
      continue;
    }
    const TBWImage* got[3] = {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                              doc->Image().BluePlane.get()};
    const TBWImage* src[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
    for (int32_t p = 0; p < 3; ++p) {
      TBWImage blur(1, 1);
      ASSERT_TRUE(GaussPlane(blur, src[p], c.Sigma));
      for (int32_t i = 0; i < blur.Count; ++i)
        ASSERT_NEAR(got[p]->Data[i],
                    c.ShareOfBlur * blur.Data[i] + (1 - c.ShareOfBlur) * src[p]->Data[i], 1e-3)
            << "plane " << p << " sample " << i;
    }
  }
}

TEST_F(ConvolveTest, UnsharpMaskSharpensAsWritten) {
  struct Case {
    const char* Name;
    double Sigma, Coef, Adaptive;
  };
  const Case cases[] = {
      {"coefficient 0 changes nothing", 2, 0, 0},
      {"symmetric", 2, 1.5, 0},
      {"brightening only", 3, 2, 1},
      {"partly adaptive", 12, 0.7, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(29, 17, false);
    std::unique_ptr<TBWImage> orig = doc->Image().MainPlane->Clone();
    ASSERT_EQ(Run(*doc, Step(ocUnsharpMask, {c.Sigma, c.Coef, c.Adaptive})).Status,
              TFilterStatus::Done);
    const TBWImage& got = *doc->Image().MainPlane;
    TBWImage blur(1, 1);
    ASSERT_TRUE(GaussPlane(blur, orig.get(), c.Sigma));
    for (int32_t i = 0; i < got.Count; ++i) {
      const double s = orig->Data[i], d = s - blur.Data[i];
      const double want = s + c.Coef * (d >= 0 ? d : (1 - c.Adaptive) * d);
      if (c.Coef == 0) {
        ASSERT_EQ(got.Data[i], orig->Data[i]) << i;
      }
      if (c.Adaptive == 1) {
        ASSERT_GE(got.Data[i], orig->Data[i]) << i;
      }
      ASSERT_NEAR(got.Data[i], want, 1e-3) << i;
    }
  }
}

TEST_F(ConvolveTest, MaskLimitsEveryStepAndTheRestStaysBitIdentical) {
  const std::vector<std::vector<double>> steps = {
      {ocGauss, 2, 100}, {ocGauss, 30, 100}, {ocUnsharpMask, 2, 1, 0}, {ocAverageSquare, 5},
      {ocAverageCircle, 7}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s[0]);
    auto doc = MakeDoc(40, 30, true);
    auto full = MakeDoc(40, 30, true);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 10; y <= 14; ++y)
      for (int32_t x = 5; x <= 30; ++x) mask.SetWeight(x, y, y == 14 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
    ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    ASSERT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    const TBWImage* got[3] = {doc->Image().MainPlane.get(), doc->Image().RedPlane.get(),
                              doc->Image().BluePlane.get()};
    const TBWImage* all[3] = {full->Image().MainPlane.get(), full->Image().RedPlane.get(),
                              full->Image().BluePlane.get()};
    const TBWImage* src[3] = {orig->MainPlane.get(), orig->RedPlane.get(), orig->BluePlane.get()};
    for (int32_t p = 0; p < 3; ++p)
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          const float g = got[p]->GetPixelUnchecked(x, y), o = src[p]->GetPixelUnchecked(x, y);
          const float f = all[p]->GetPixelUnchecked(x, y);
          if (x < 5 || x > 30 || y < 10 || y > 14)
            ASSERT_EQ(g, o) << p << " " << x << "," << y;
          else if (y < 14)
            ASSERT_EQ(g, f) << p << " " << x << "," << y;
          else
            ASSERT_NEAR(g, 0.5 * (f + o), 1e-2) << p << " " << x << "," << y;
        }
  }
}

TEST_F(ConvolveTest, AbortAndUndoRestoreBitExact) {
  const std::vector<std::vector<double>> steps = {
      {ocGauss, 2, 100}, {ocGauss, 14, 50}, {ocGauss, 40, 100}, {ocUnsharpMask, 3, 1, 0},
      {ocAverageSquare, 3}, {ocAverageCircle, 9}};
  for (const auto& s : steps) {
    for (int32_t plane = 0; plane < 3; ++plane) {
      SCOPED_TRACE(std::to_string(s[0]) + " plane " + std::to_string(plane));
      OverrideProcessorCount(2);
      auto doc = MakeDoc(70, 50, true);
      const std::vector<uint32_t> before = Bits(doc->Image());
      const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
      TAbortAt abort(plane, 2);
      TFilterContext ctx = Ctx;
      ctx.Progress = &abort;
      TIPFilter aborted = step;
      EXPECT_EQ(RunFilterStep(*doc, aborted, ctx).Status, TFilterStatus::Cancelled);
      EXPECT_EQ(Bits(doc->Image()), before);
      EXPECT_EQ(doc->Image().History.Count(), 0);
      // Done, then undone.
      ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
      EXPECT_NE(Bits(doc->Image()), before);
      EXPECT_EQ(doc->Image().History.Count(), 1);
      ASSERT_TRUE(doc->UndoRedo());
      EXPECT_EQ(Bits(doc->Image()), before);
    }
  }
}

}  // namespace
