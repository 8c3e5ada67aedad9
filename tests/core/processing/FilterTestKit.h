// What the tests of the processing steps share: seeded planes and documents, the pixels as
// bits, steps with parameters, a wait window that stops, and a fixture with undo levels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/ImaBW.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

namespace orlu::filter_test {

inline void FillPlane(TBWImage& p, uint32_t seed) {
  uint32_t s = seed;
  for (int32_t i = 0; i < p.Count; ++i) {
    s = s * 1664525u + 1013904223u;
    p.Data[i] = 1000.0f * float(s >> 8) / float(1u << 24);
  }
}

inline std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour) {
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

inline std::vector<uint32_t> Bits(const TAImage& img) {
  std::vector<uint32_t> out;
  for (const TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()}) {
    if (!p) continue;
    const size_t n = out.size();
    out.resize(n + size_t(p->Count));
    std::memcpy(out.data() + n, p->Data, size_t(p->Count) * sizeof(float));
  }
  return out;
}

inline TIPFilter Step(int32_t code, std::vector<double> params) {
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

class FilterStepTest : public ::testing::Test {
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

  // Each step ({code, p1, p2, ...}) on a w × h colour image (from make when given, else
  // MakeDoc), stopped in each plane after `after` progress reports: the image as it was, no
  // history; then done and undone: the image as it was again, bit for bit.
  using TMakeDoc = std::function<std::unique_ptr<TAstroDocument>(int32_t w, int32_t h)>;
  void ExpectAbortAndUndoRestoreBitExact(const std::vector<std::vector<double>>& steps,
                                         int32_t w, int32_t h, int32_t after,
                                         const TMakeDoc& make = {}) {
    for (const auto& s : steps) {
      for (int32_t plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(std::to_string(s[0]) + " plane " + std::to_string(plane));
        OverrideProcessorCount(2);
        auto doc = make ? make(w, h) : MakeDoc(w, h, true);
        const std::vector<uint32_t> before = Bits(doc->Image());
        const TIPFilter step = Step(int32_t(s[0]), std::vector<double>(s.begin() + 1, s.end()));
        TAbortAt abort(plane, after);
        TFilterContext ctx = Ctx;
        ctx.Progress = &abort;
        TIPFilter aborted = step;
        EXPECT_EQ(RunFilterStep(*doc, aborted, ctx).Status, TFilterStatus::Cancelled);
        EXPECT_EQ(Bits(doc->Image()), before);
        EXPECT_EQ(doc->Image().History.Count(), 0);
        ASSERT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
        EXPECT_NE(Bits(doc->Image()), before);
        EXPECT_EQ(doc->Image().History.Count(), 1);
        ASSERT_TRUE(doc->UndoRedo());
        EXPECT_EQ(Bits(doc->Image()), before);
      }
    }
  }

  // The step on a 60 × 20 colour image with a mask covering columns 4..50 of rows 5..9, row 9
  // at half weight, beside the same step unmasked: every plane keeps its pixels outside the
  // mask, takes the unmasked result inside, and blends the two on the half-weight row.
  // Returns how many samples changed.
  int64_t ExpectMaskedBandBlends(const TIPFilter& step) {
    auto doc = MakeDoc(60, 20, true);
    auto full = MakeDoc(60, 20, true);
    TAMask& mask = *doc->Image().Mask;
    EXPECT_TRUE(mask.Allocate());
    mask.Fill(0);
    for (int32_t y = 5; y <= 9; ++y)
      for (int32_t x = 4; x <= 50; ++x) mask.SetWeight(x, y, y == 9 ? 32768 : 65535);
    mask.InvalidateBounds();
    std::unique_ptr<TAImage> orig = doc->Image().NewLike(true, true);
    EXPECT_EQ(Run(*doc, step).Status, TFilterStatus::Done);
    EXPECT_EQ(Run(*full, step).Status, TFilterStatus::Done);
    const double g = 32768.0 / 65535;
    int64_t changed = 0;
    const auto planes = [](const TAImage& img) {
      return std::vector<const TBWImage*>{img.MainPlane.get(), img.RedPlane.get(),
                                          img.BluePlane.get()};
    };
    const auto op = planes(*orig), fp = planes(full->Image()), vp = planes(doc->Image());
    for (size_t k = 0; k < 3; ++k) {
      const TBWImage& o = *op[k];
      const TBWImage& f = *fp[k];
      const TBWImage& v = *vp[k];
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x) {
          const float ov = o.GetPixelUnchecked(x, y), fv = f.GetPixelUnchecked(x, y);
          const float vv = v.GetPixelUnchecked(x, y);
          changed += vv != ov;
          if (x < 4 || x > 50 || y < 5 || y > 9) {
            EXPECT_EQ(vv, ov) << k << ": " << x << "," << y;
          } else if (y < 9) {
            EXPECT_EQ(vv, fv) << k << ": " << x << "," << y;
          } else {
            EXPECT_NEAR(vv, g * fv + (1 - g) * ov, 1e-2) << k << ": " << x << "," << y;
          }
          if (::testing::Test::HasFailure()) return changed;
        }
    }
    return changed;
  }

  TFilterContext Ctx;

 private:
  TQVOptions Saved_;
};

// The main window of a two-image step: the open documents, the one the user picks, and
// the messages shown.
class TDocsHost : public IFilterHost {
 public:
  std::vector<TAstroDocument*> Docs;
  TAstroDocument* Pick = nullptr;
  std::vector<std::string> Errors, Notices;

  std::vector<TAstroDocument*> OpenDocuments() override { return Docs; }
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return Pick;
  }
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument>) override { return nullptr; }
  void ShowError(const std::string&, const std::string& text) override { Errors.push_back(text); }
  void ShowNotice(const std::string&, const std::string& text) override {
    Notices.push_back(text);
  }
  void ShowStatus(const std::string& text, int32_t) override { Notices.push_back(text); }
};

inline int32_t Mirror(int32_t c, int32_t n) {
  if (c < 0) c = -c;
  if (c >= n) c = 2 * n - c - 2;
  return std::clamp(c, 0, n - 1);
}

}  // namespace orlu::filter_test
