/*
 * Tests the filter framework. It runs single steps, macros, the filter command and live windows on
 * documents built in memory. A test registry supplies small operations, a fake host records
 * documents, picks and errors, and a fake dialog answers parameter questions. Most tests copy
 * every plane's raw bits before a run, then check pixels, history, the modified flag and the
 * snapshot count afterwards. The FilterTest fixture saves the global options in SetUp and restores
 * them and the processor count in TearDown, so changes to options or thread counts stay inside one
 * test.
 */
#include "processing/uFilMan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/EOrluError.h"
#include "base/PixelMemory.h"
#include "visual/Visualization.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "options/uQuorvane.h"

using namespace orlu;

namespace {

// ---------------------------------------------------------------------------- fakes

class TFakeHost : public IFilterHost {
 public:
  // Documents the host reports as open, in this order; tests set it to decide which second image
  // can be found.
  std::vector<TAstroDocument*> Docs;
  TAstroDocument* Pick = nullptr;  // the user's choice (nullptr: cancel)
  // Counts calls to ChooseDocument, so a test can tell a stored-name match (no question asked)
  // from a user pick.
  int32_t Choices = 0;
  std::vector<std::string> Errors;
  // Owns the copies the framework hands over, so the pointer returned from AdoptDocument stays
  // valid for the rest of the test.
  std::vector<std::unique_ptr<TAstroDocument>> Adopted;

  std::vector<TAstroDocument*> OpenDocuments() override { return Docs; }
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    ++Choices;
    return Pick;
  }
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument> doc) override {
    Adopted.push_back(std::move(doc));
    return Adopted.back().get();
  }
  void ShowError(const std::string&, const std::string& text) override { Errors.push_back(text); }
  void ShowNotice(const std::string&, const std::string&) override {}
  // Records documents handed back to be closed, for example a copy made for an operation that then
  // failed.
  std::vector<TAstroDocument*> Released;
  void ReleaseDocument(TAstroDocument& doc) override { Released.push_back(&doc); }
};

class TFakeDialog : public IParameterDialog {
 public:
  bool Accept = true;
  // Copied over the values only when not empty, so a test can accept the dialog's initial values
  // unchanged.
  std::vector<double> Answers;  // empty: keep the initial values
  std::vector<double> Initial;  // what the dialog was opened with
  int32_t Shown = 0;
  // Stores the values the dialog was opened with before overwriting them, so a test can check the
  // defaults it received.
  bool Ask(const TParamDialog&, std::vector<double>& values, std::string&) override {
    ++Shown;
    Initial = values;
    if (!Answers.empty()) values = Answers;
    return Accept;
  }
};

// Aborts when a given plane reaches a given number of reported rows.
class TAbortAt : public IFilterProgress {
 public:
  TAbortAt(int32_t plane, int32_t afterRows) : Plane_(plane), After_(afterRows) {}
  bool Report(int32_t plane, int32_t, int32_t, int32_t) override {
    if (plane != Plane_) return true;
    // fetch_add returns the count before this call, so with After_ = 5 calls one to four return
    // true and the fifth returns false, stopping the run. The counter is atomic because several
    // workers may report rows at the same time.
    return Seen_.fetch_add(1) + 1 < After_;
  }

 private:
  int32_t Plane_;
  int32_t After_;
  std::atomic<int32_t> Seen_{0};
};

// ---------------------------------------------------------------------------- fixtures

constexpr int32_t kAdd = 0;       // the trivial operation: add p1
constexpr int32_t kThrows = 7;    // throws from a worker at row p2 of plane p1
constexpr int32_t kSourceSeen = 13;  // records whether it read the undo copy
constexpr int32_t kRowOp = 8;     // a row that must lie inside the image (p1)
// Registered below with kOpNeedsUndo and a body that does nothing, so only the framework's undo
// check can make it fail.
constexpr int32_t kNeedsUndo = 22;

// Filled by the kSourceSeen operation with one entry per run that reached its body; cleared in
// SetUp.
std::vector<bool> gSourceSeen;

TFilterRegistry TestRegistry() {
  TFilterRegistry r;
  TFilterOperation add;
  add.Code = kAdd;
  // Borrows the field list of the built-in add-constant operation, so the dialog shows the same
  // parameters as the real one.
  add.Fields = FilterRegistry().Find(ocAddConstant)->Fields;  // the real dialog
  add.Run = [](TFilterRun& run) {
    const float c = float(run.Param(1, 0));
    // The constant is read once, outside the row lambda. Each job reads its row from the source
    // plane and writes the target over columns Left to Right inclusive. A false result from
    // ProcessPlanes is turned into Failed.
    const bool ok = run.ProcessPlanes([c](const TRowJob& j) {
      const float* s = j.Source.RowPointer(0, j.Row);
      float* d = j.Target.RowPointer(0, j.Row);
      for (int32_t x = j.Left; x <= j.Right; ++x) d[x] = s[x] + c;
    });
    return ok ? TOpResult::Done : TOpResult::Failed;
  };
  r.Register(add);

  TFilterOperation thrower;
  thrower.Code = kThrows;
  // Writes -1 to every sample of every row it processes, then throws on the chosen row of the
  // chosen plane. A row number at or past the image height never throws, so the step runs to its
  // end.
  thrower.Run = [](TFilterRun& run) {
    const int32_t plane = run.IntParam(1, 0), at = run.IntParam(2, 0);
    // Loops over the planes itself and passes the plane index to ProcessRows, returning at the
    // first plane whose rows report failure.
    for (int32_t p = 0; p < run.PlaneCount(); ++p) {
      const bool ok = run.ProcessRows(
          [plane, at](const TRowJob& j) {
            float* d = j.Target.RowPointer(0, j.Row);
            for (int32_t x = j.Left; x <= j.Right; ++x) d[x] = -1;
            if (j.Plane == plane && j.Row == at) throw EOrluError("boom");
          },
          p);
      if (!ok) return TOpResult::Failed;
    }
    return TOpResult::Done;
  };
  thrower.Fields = {TParamField{"Plane", "", 0, 1, 0, 2, false},
                    TParamField{"Row", "", 0, 1, 0, 1e6, false}};
  r.Register(thrower);

  TFilterOperation seen;
  seen.Code = kSourceSeen;
  seen.Run = [](TFilterRun& run) {
    // Records whether the run had an undo copy to read from, then changes one sample so that every
    // run that gets this far modifies the image.
    gSourceSeen.push_back(run.Source() != nullptr);
    run.Image().MainPlane->Data[0] += 1;
    return TOpResult::Done;
  };
  r.Register(seen);

  TFilterOperation row;
  row.Code = kRowOp;
  // An empty string accepts the step. An unset parameter passes; otherwise the row must be below
  // the height, so for a 20-row image 19 passes and 20 is refused.
  row.Check = [](const TIPFilter& step, const TAImage& img) -> std::string {
    const double v = step.GetParam(1);
    return v != kUnsetParam && v >= img.Height() ? "row beyond the image" : "";
  };
  row.Run = [](TFilterRun& run) {
    const int32_t y = run.IntParam(1, 0);
    TBWImage& p = run.TargetPlane(0);
    // Zeroes row y of plane 0 directly; the row offset is widened to 64 bits before the multiply.
    for (int32_t x = 0; x < p.Width; ++x) p.Data[x + int64_t(y) * p.Width] = 0;
    return TOpResult::Done;
  };
  r.Register(row);

  TFilterOperation undo;
  undo.Code = kNeedsUndo;
  undo.Flags = kOpNeedsUndo;
  undo.Run = [](TFilterRun&) { return TOpResult::Done; };
  r.Register(undo);

  // A real two-image step: the framework's dual path with an in-place handler.
  TFilterOperation addImage;
  addImage.Code = 61;
  addImage.Flags = kOpMergeAfter;
  // Adds the whole second image in place. With kOpMergeAfter the framework then blends the result
  // through the mask, as the whole-image mask test checks.
  addImage.Run = [](TFilterRun& run) {
    run.Image().Add(run.Second->Image());
    return TOpResult::Done;
  };
  r.Register(addImage);
  return r;
}

// A document with distinct, non-integral values in every plane.
std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour, float base = 0) {
  // Each sample is base + (i % 97) * 1.37 + plane * 1000 + 0.1. For example, sample 0 of the main
  // plane with base 3 is 3.1. The statistics are refreshed and Modified is cleared, so any later
  // change is due to the step under test.
  auto doc = TAstroDocument::NewDocument(w, h, colour, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  TBWImage* planes[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
  for (int p = 0; p < (colour ? 3 : 1); ++p)
    for (int32_t i = 0; i < planes[p]->Count; ++i)
      planes[p]->Data[i] = base + float(i % 97) * 1.37f + float(p) * 1000.0f + 0.1f;
  img.RefreshStatistics();
  img.Modified = 0;
  return doc;
}

// Every plane's samples, bit for bit.
std::vector<uint32_t> Bits(const TAImage& img) {
  // Concatenates the main, red and blue planes in that order and skips absent ones. The samples
  // are copied as raw bits, so comparing two results is exact even for values that compare equal
  // as floats.
  std::vector<uint32_t> out;
  for (const TBWImage* p : {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()}) {
    if (!p) continue;
    const size_t n = out.size();
    out.resize(n + size_t(p->Count));
    std::memcpy(out.data() + n, p->Data, size_t(p->Count) * sizeof(float));
  }
  return out;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a full copy of the options so TearDown can undo whatever a test changes, including the
    // undo levels set on the next line.
    Saved_ = Options();
    Options().Misc.UndoLevels64 = 5;
    Registry = TestRegistry();
    // The context points at the fixture's own registry, host and dialog; tests that need a
    // different registry, progress or options copy Ctx and change the copy.
    Ctx.Registry = &Registry;
    Ctx.Host = &Host;
    Ctx.Dialog = &Dialog;
    gSourceSeen.clear();
  }
  void TearDown() override {
    Options() = Saved_;
    OverrideProcessorCount(0);
  }

  TIPFilter Step(int32_t code, std::vector<double> params) {
    TIPFilter s(code);
    // The list is 1-based in the step: element 0 becomes parameter 1.
    for (size_t i = 0; i < params.size(); ++i) s.SetParam(int32_t(i) + 1, params[i]);
    return s;
  }

  TFilterRegistry Registry;
  TFakeHost Host;
  TFakeDialog Dialog;
  TFilterContext Ctx;

 private:
  TQVOptions Saved_;
};

// ---------------------------------------------------------------------------- accessors

TEST(FilterStep, ParamOrFallsBackOnTheUnsetSentinel) {
  TIPFilter s(0);
  s.SetParam(1, 5);
  EXPECT_EQ(s.ParamOr(1, 9), 9);  // typed step: the default
  // With Replay set, stored parameters count: parameter 1 now yields 5, while parameter 2 was
  // never set and parameter 17 lies past the stored range, so both yield their defaults.
  s.Replay = true;
  EXPECT_EQ(s.ParamOr(1, 9), 5);
  EXPECT_EQ(s.ParamOr(2, 7), 7);  // stored but unset: still the default
  EXPECT_EQ(s.ParamOr(17, 3), 3);
  EXPECT_EQ(s.TextOr("x"), "x");
  s.TextParam = "v+1";
  EXPECT_EQ(s.TextOr("x"), "v+1");
  s.Disabled = true;
  // Reset clears Disabled, returns every parameter to kUnsetParam and the text to "<void>".
  s.Reset();
  EXPECT_FALSE(s.Disabled);
  EXPECT_EQ(s.GetParam(1), kUnsetParam);
  EXPECT_EQ(s.TextParam, "<void>");
}

TEST(FilterStep, HistoryItemRoundTrip) {
  TIPFilter s = TIPFilter(18);
  s.SetParam(1, 2.5);
  s.TextParam = "t";
  s.AskState = 1;
  THistoryItem item;
  // AskState 1 is stored in the item as Ask = true. On the way back it is read as -1 rather than
  // 1, as the last check expects.
  s.ToHistoryItem(item);
  EXPECT_EQ(item.Code, 18);
  EXPECT_TRUE(item.Ask);
  TIPFilter back;
  back.FromHistoryItem(item);
  EXPECT_EQ(back.Code, 18);
  EXPECT_EQ(back.GetParam(1), 2.5);
  EXPECT_EQ(back.TextParam, "t");
  EXPECT_EQ(back.AskState, -1);
}

// ---------------------------------------------------------------------------- masks

// Reference: the blend in double precision; float rounding of the framework stays within
// a few ulps of values below 1e4.
double Blended(double before, double after, uint16_t g) {
  // The weight is scaled over 0..65535. For example g = 32768 gives f of about 0.500008, so adding
  // 100 moves a sample by about 50.0008.
  const double f = g / 65535.0;
  return f * after + (1 - f) * before;
}

TEST_F(FilterTest, MaskRestrictsAndFeathersAndLeavesTheRestBitIdentical) {
  struct Case {
    const char* Name;
    bool Colour;
    int32_t Threads;
    std::function<void(TAMask&)> Paint;
  };
  const std::vector<Case> cases = {
      {"rows 10..12 feathered", false, 2,
       [](TAMask& m) {
         for (int32_t y = 10; y <= 12; ++y)
           for (int32_t x = 5; x <= 20; ++x) m.SetWeight(x, y, uint16_t((x - 5) * 4369));
       }},
      {"half weight everywhere adds half the constant", true, 3,
       [](TAMask& m) { m.Fill(32768); }},
      {"one pixel in the corner", true, 1, [](TAMask& m) { m.SetWeight(39, 29, 65535); }},
      {"all-zero mask changes nothing", false, 2, [](TAMask& m) { m.Fill(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OverrideProcessorCount(c.Threads);
    auto doc = MakeDoc(40, 30, c.Colour);
    TAMask& mask = *doc->Image().Mask;
    ASSERT_TRUE(mask.Allocate());
    c.Paint(mask);
    // Called after painting, before the step runs, so the framework sees the new weights when it
    // restricts the run to the mask.
    mask.InvalidateBounds();
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step = Step(kAdd, {100});
    const TFilterResult r = RunFilterStep(*doc, step, Ctx);
    ASSERT_EQ(r.Status, TFilterStatus::Done);
    const std::vector<uint32_t> after = Bits(doc->Image());
    const int64_t n = 40 * 30;
    for (int64_t i = 0; i < int64_t(after.size()); ++i) {
      // The mask has one weight per pixel and every plane uses it, so sample i of any plane maps
      // to pixel i % n. Where the weight is zero the bits must not change at all; elsewhere the
      // result must follow the blend.
      const uint16_t g = mask.Weights()[i % n];
      float b, a;
      std::memcpy(&b, &before[size_t(i)], 4);
      std::memcpy(&a, &after[size_t(i)], 4);
      if (g == 0)
        ASSERT_EQ(after[size_t(i)], before[size_t(i)]) << "sample " << i;
      else
        ASSERT_NEAR(a, Blended(b, b + 100.0, g), 1e-3) << "sample " << i;
    }
    const THistoryItem* item = doc->Image().History.Item(0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Masked);
  }
}

TEST_F(FilterTest, WholeImageOperationIsMergedThroughTheMaskOnce) {
  // The in-place path: a second image added as a whole, then blended by the framework.
  auto doc = MakeDoc(20, 10, false);
  auto other = MakeDoc(20, 10, false, 5);
  // The other document is both open and the user's pick, so the step has a second image whichever
  // lookup the framework uses.
  Host.Docs = {doc.get(), other.get()};
  Host.Pick = other.get();
  TAMask& mask = *doc->Image().Mask;
  ASSERT_TRUE(mask.Allocate());
  // Only row 4, columns 3 to 6, are half weighted; every other pixel must keep its exact bits
  // after the whole-image add.
  for (int32_t x = 3; x <= 6; ++x) mask.SetWeight(x, 4, 32768);
  mask.InvalidateBounds();
  const std::vector<uint32_t> before = Bits(doc->Image());
  TIPFilter step(61);
  ASSERT_EQ(RunFilterStep(*doc, step, Ctx).Status, TFilterStatus::Done);
  for (int32_t i = 0; i < 200; ++i) {
    const float a = doc->Image().MainPlane->Data[i];
    float b;
    std::memcpy(&b, &before[size_t(i)], 4);
    const int32_t x = i % 20, y = i / 20;
    if (y == 4 && x >= 3 && x <= 6)
      EXPECT_NEAR(a, Blended(b, b + other->Image().MainPlane->Data[i], 32768), 1e-3);
    else
      EXPECT_EQ(std::memcmp(&a, &b, 4), 0) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------- abort, errors

TEST_F(FilterTest, AbortInEachPlaneRestoresBitExact) {
  for (int32_t plane = 0; plane < 3; ++plane) {
    for (int32_t threads : {1, 2}) {
      SCOPED_TRACE("plane " + std::to_string(plane) + ", threads " + std::to_string(threads));
      OverrideProcessorCount(threads);
      auto doc = MakeDoc(50, 40, true);
      // Adds an earlier history entry, so a count of 1 afterwards shows that the cancelled step
      // added nothing.
      doc->Image().History.Add(31, false);
      const std::vector<uint32_t> before = Bits(doc->Image());
      // Aborts on the fifth reported row of the chosen plane, so the planes before it have already
      // been written and must be restored.
      TAbortAt abort(plane, 5);
      TFilterContext ctx = Ctx;
      ctx.Progress = &abort;
      TIPFilter step = Step(kAdd, {1});
      const TFilterResult r = RunFilterStep(*doc, step, ctx);
      EXPECT_EQ(r.Status, TFilterStatus::Cancelled);
      EXPECT_EQ(Bits(doc->Image()), before);
      EXPECT_EQ(doc->Image().History.Count(), 1);
      EXPECT_FALSE(doc->IsModified());
      EXPECT_EQ(doc->SnapshotCount(), 0);
    }
  }
}

TEST_F(FilterTest, ExceptionInAWorkerRestoresAndReports) {
  for (int32_t plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    OverrideProcessorCount(2);
    auto doc = MakeDoc(30, 30, true);
    const std::vector<uint32_t> before = Bits(doc->Image());
    Host.Errors.clear();
    // Throws on row 17 of the chosen plane in a 30-row image, after other rows may already hold
    // -1.
    TIPFilter step = Step(kThrows, {double(plane), 17});
    const TFilterResult r = RunFilterStep(*doc, step, Ctx);
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_EQ(r.Message, "boom");
    // The error reaches the host exactly once, even when several workers are running.
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->Image().History.Count(), 0);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->SnapshotCount(), 0);
  }
}

// ---------------------------------------------------------------------------- two images

TEST_F(FilterTest, DualStepWithoutSecondImageIsCancelledWithoutTrace) {
  struct Case {
    const char* Name;
    bool OtherOpen;
    bool UserPicks;
    const char* Text;
    TFilterStatus Want;
    int32_t WantChoices;
  };
  const std::vector<Case> cases = {
      {"no other image open", false, false, "<void>", TFilterStatus::Cancelled, 0},
      {"the pick is cancelled", true, false, "<void>", TFilterStatus::Cancelled, 1},
      {"stored title matches nothing, user picks", true, true, "#9 gone.fit",
       TFilterStatus::Done, 1},
      {"stored name matches", true, false, "dark.fit", TFilterStatus::Done, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(8, 8, false);
    auto other = MakeDoc(8, 8, false, 3);
    other->SetFileName("/data/dark.fit");
    Host.Docs = {doc.get()};
    if (c.OtherOpen) Host.Docs.push_back(other.get());
    Host.Pick = c.UserPicks ? other.get() : nullptr;
    Host.Choices = 0;
    const std::vector<uint32_t> before = Bits(doc->Image());
    TIPFilter step(61);
    step.TextParam = c.Text;
    const TFilterResult r = RunFilterStep(*doc, step, Ctx);
    EXPECT_EQ(r.Status, c.Want);
    EXPECT_EQ(Host.Choices, c.WantChoices);
    if (c.Want == TFilterStatus::Cancelled) {
      EXPECT_EQ(Bits(doc->Image()), before);
      EXPECT_EQ(doc->Image().History.Count(), 0);
      EXPECT_FALSE(doc->IsModified());
      EXPECT_EQ(doc->SnapshotCount(), 0);
    } else {
      // In both successful cases the other image has base 3, so sample 0 becomes 0.1 plus 3.1. The
      // history stores the second image's full path.
      EXPECT_EQ(doc->Image().MainPlane->Data[0], 0.1f + 3.1f);  // 0.1 plus the other's 3.1
      ASSERT_EQ(doc->Image().History.Count(), 1);
      EXPECT_EQ(doc->Image().History.Item(0)->Text, "/data/dark.fit");
      EXPECT_TRUE(doc->IsModified());
      EXPECT_EQ(doc->SnapshotCount(), 1);
    }
  }
}

// ---------------------------------------------------------------------------- replay

TEST_F(FilterTest, ReplayedStepsPassTheSameLimits) {
  struct Case {
    const char* Name;
    TIPFilter Step;
    const char* WantInMessage;
  };
  TIPFilter below = Step(3, {0});  // "Divisor" is at least 0.00001
  TIPFilter rowOut = Step(kRowOp, {20});
  // A NaN first parameter for the thrower, which the failure message must report as parameter 1.
  TIPFilter nan = Step(kThrows, {std::nan(""), 0});
  // Code 18 is not registered in the test registry, so replay must refuse the step.
  TIPFilter absent = Step(18, {2});
  const std::vector<Case> cases = {
      {"below the dialog minimum", below, "Divide constant"},
      {"a row beyond the image", rowOut, "row beyond the image"},
      {"not a number", nan, "parameter 1"},
      {"an operation this build lacks", absent, "Gauss"},
  };
  TFilterRegistry reg = TestRegistry();
  // This operation fills the image with zeros if it ever runs, so an unchanged image shows the
  // limits refused it before any write.
  TFilterOperation div;  // a divide step that would write if it were allowed to run
  div.Code = ocDivideConstant;
  div.Fields = FilterRegistry().Find(ocDivideConstant)->Fields;  // the real limits
  div.Run = [](TFilterRun& run) {
    run.Image().Fill(0);
    return TOpResult::Done;
  };
  reg.Register(div);
  TFilterContext ctx = Ctx;
  ctx.Registry = &reg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = MakeDoc(10, 20, false);
    const std::vector<uint32_t> before = Bits(doc->Image());
    std::vector<TIPFilter> steps = {c.Step};
    const TFilterResult r = RunSteps(*doc, steps, ctx);
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find(c.WantInMessage), std::string::npos) << r.Message;
    // The message names the step's position in the list, counted from 1.
    EXPECT_NE(r.Message.find("Step 1"), std::string::npos) << r.Message;
    EXPECT_EQ(Bits(doc->Image()), before);
    EXPECT_EQ(doc->SnapshotCount(), 0);
  }
  // The last row itself is inside.
  auto doc = MakeDoc(10, 20, false);
  std::vector<TIPFilter> ok = {Step(kRowOp, {19})};
  EXPECT_EQ(RunSteps(*doc, ok, ctx).Status, TFilterStatus::Done);
  // Index 19 * 10 is the first sample of row 19, the last row of the 10 by 20 image.
  EXPECT_EQ(doc->Image().MainPlane->Data[19 * 10], 0);
}

TEST_F(FilterTest, MacroReadsTheUndoCopyFirstThenWorksInPlace) {
  auto doc = MakeDoc(6, 6, false);
  std::vector<TIPFilter> steps = {TIPFilter(kSourceSeen), TIPFilter(kSourceSeen),
                                  TIPFilter(kSourceSeen)};
  // A disabled step is skipped, so only two runs reach the operation body.
  steps[1].Disabled = true;
  ASSERT_EQ(RunSteps(*doc, steps, Ctx).Status, TFilterStatus::Done);
  // Only the first executed step has an undo copy as its source; the second works in place on the
  // result of the first.
  EXPECT_EQ(gSourceSeen, (std::vector<bool>{true, false}));
  ASSERT_EQ(doc->Image().History.Count(), 2);
  EXPECT_TRUE(doc->Image().History.Item(0)->FromMacro);
  EXPECT_EQ(doc->SnapshotCount(), 1);  // the whole macro is one undo step
}

TEST_F(FilterTest, MacroFailureRestoresTheImageBeforeTheFirstStep) {
  auto doc = MakeDoc(12, 12, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  // The add succeeds, then the thrower fails on row 3 of plane 0; the whole macro must roll back
  // to the image before the add.
  std::vector<TIPFilter> steps = {Step(kAdd, {5}), Step(kThrows, {0, 3})};
  const TFilterResult r = RunSteps(*doc, steps, Ctx);
  EXPECT_EQ(r.Status, TFilterStatus::Failed);
  EXPECT_NE(r.Message.find("Step 2"), std::string::npos);
  EXPECT_EQ(Bits(doc->Image()), before);
  EXPECT_EQ(doc->Image().History.Count(), 0);
}

TEST_F(FilterTest, UndoBufferRequired) {
  auto doc = MakeDoc(4, 4, false);
  // The step is executed directly, without the framework taking a snapshot first, so the
  // kOpNeedsUndo flag is checked against an empty undo.
  TIPFilter step(kNeedsUndo);
  EXPECT_THROW(
      {
        try {
          step.Execute(*doc, false, Ctx);
        } catch (const EOrluError& e) {
          EXPECT_STREQ(e.what(), "This filter require the Undo buffer, use: Image.PrepareUndo()");
          throw;
        }
      },
      EOrluError);
  // With a snapshot taken first, the same step runs without throwing.
  doc->TakeSnapshot();
  EXPECT_NO_THROW(step.Execute(*doc, false, Ctx));
}

// ---------------------------------------------------------------------------- the command

TEST_F(FilterTest, CommandAsksThenRecordsOrRestores) {
  auto doc = MakeDoc(5, 5, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  Dialog.Accept = false;
  // Refusing the dialog cancels before anything is written, so no snapshot is taken.
  EXPECT_EQ(RunFilterCommand(doc.get(), kThrows, Ctx).Status, TFilterStatus::Cancelled);
  EXPECT_EQ(doc->SnapshotCount(), 0);
  EXPECT_EQ(Dialog.Initial, (std::vector<double>{0, 0}));  // the defaults
  Dialog.Accept = true;
  // Row 99 is past the 5-row image, so the thrower never throws and every sample ends at -1.
  Dialog.Answers = {0, 99};  // a row that never comes: the step runs to its end
  EXPECT_EQ(RunFilterCommand(doc.get(), kThrows, Ctx).Status, TFilterStatus::Done);
  EXPECT_EQ(doc->Image().MainPlane->Data[0], -1);
  const THistoryItem* item = doc->Image().History.Item(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Code, kThrows);
  // The history item's parameter array is 0-based, so index 1 holds the dialog's second answer.
  EXPECT_EQ(item->Params[1], 99);
  EXPECT_TRUE(doc->IsModified());
  // Undo brings back the pixels of before.
  ASSERT_TRUE(doc->UndoRedo());
  EXPECT_EQ(Bits(doc->Image()), before);
  // Without a document the command is refused instead of cancelled.
  EXPECT_EQ(RunFilterCommand(nullptr, kAdd, Ctx).Status, TFilterStatus::Refused);
}

TEST_F(FilterTest, DuplicateOneOpsProcessesACopy) {
  Options().Image.DuplicateOneOps = true;
  TFilterContext ctx = Ctx;
  // The context gets its own copy of the options, taken after the switch is turned on, so the
  // framework reads the setting from ctx.Options.
  TQVOptions opts = Options();
  ctx.Options = &opts;
  auto doc = MakeDoc(5, 5, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  Dialog.Answers = {10};
  const TFilterResult r = RunFilterCommand(doc.get(), kAdd, ctx);
  ASSERT_EQ(r.Status, TFilterStatus::Done);
  ASSERT_EQ(Host.Adopted.size(), 1u);
  // The result names the adopted copy, and that copy holds the change while the source keeps its
  // bits.
  EXPECT_EQ(r.Document, Host.Adopted[0].get());
  EXPECT_EQ(Bits(doc->Image()), before);
  EXPECT_EQ(r.Document->Image().MainPlane->Data[0], doc->Image().MainPlane->Data[0] + 10);
}

// A copy made for an operation that then failed or was cancelled is handed back to be
// closed; the source stays as it was.
TEST_F(FilterTest, DuplicateOfAFailedOperationIsReleased) {
  Options().Image.DuplicateOneOps = true;
  TFilterContext ctx = Ctx;
  TQVOptions opts = Options();
  ctx.Options = &opts;
  auto doc = MakeDoc(5, 5, false);
  const std::vector<uint32_t> before = Bits(doc->Image());
  struct Row {
    const char* what;
    std::vector<double> answers;
    TFilterStatus status;
  } const rows[] = {
      {"an error in the operation", {0, 2}, TFilterStatus::Failed},
      {"the operation completes", {0, 99}, TFilterStatus::Done},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Host.Adopted.clear();
    Host.Released.clear();
    Dialog.Answers = r.answers;
    const TFilterResult res = RunFilterCommand(doc.get(), kThrows, ctx);
    EXPECT_EQ(res.Status, r.status);
    ASSERT_EQ(Host.Adopted.size(), 1u);
    if (r.status == TFilterStatus::Done) {
      EXPECT_TRUE(Host.Released.empty());
      EXPECT_EQ(res.Document, Host.Adopted[0].get());
    } else {
      // On failure the copy goes back to the host to be closed and the result names the source
      // document.
      EXPECT_EQ(Host.Released, std::vector<TAstroDocument*>{Host.Adopted[0].get()});
      EXPECT_EQ(res.Document, doc.get());
    }
    EXPECT_EQ(Bits(doc->Image()), before);
  }
  // The source took no snapshot: its undo is as it was.
  EXPECT_EQ(doc->SnapshotCount(), 0);
}

// ---------------------------------------------------------------------------- live windows

// The Processing menu has no flat tail: every built-in operation names its submenu, and
// the submenus have distinct captions.
TEST(FilterOperation, EveryBuiltInOperationNamesAMenuGroup) {
  const TFilterRegistry& reg = FilterRegistry();
  ASSERT_FALSE(reg.Codes().empty());
  for (int32_t code : reg.Codes()) EXPECT_NE(reg.Find(code)->MenuGroup, TMenuGroup::None) << code;
  std::set<std::string> captions;
  // Group 0 is None; every other group index must have a caption not used by any earlier group.
  for (int32_t g = 1; g < kMenuGroupCount; ++g)
    EXPECT_TRUE(captions.insert(MenuGroupCaption(TMenuGroup(g))).second) << g;
  // The None group's caption must differ from every real group's caption.
  EXPECT_EQ(captions.count(MenuGroupCaption(TMenuGroup::None)), 0u);
}

// "Two-images elaborations" decides for operations with a second image, "One-image
// elaborations" for the others (the two-image switch once had no effect).
TEST(FilterOperation, DuplicateFirstFollowsTheSwitchOfItsKind) {
  const struct {
    int32_t Code;
    bool OneOps, TwoOps, Expected;
  } rows[] = {{ocAddImage, false, true, true},     {ocAddImage, true, false, false},
              {ocFlipVertical, true, false, true}, {ocFlipVertical, false, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.Code) + (row.OneOps ? " one" : "") + (row.TwoOps ? " two" : ""));
    TFilterOperation op;
    op.Code = row.Code;
    op.Duplicate = TDuplicateOption::OneOps;
    TQVOptions o;
    o.Image.DuplicateOneOps = row.OneOps;
    o.Image.DuplicateTwoOps = row.TwoOps;
    EXPECT_EQ(op.DuplicateFirst(o), row.Expected);
  }
}

TEST_F(FilterTest, LiveWindowCancelAfterTwoPreviewsRestoresExactly) {
  auto doc = MakeDoc(16, 9, true);
  // This snapshot and the later edit of sample 3 must both survive cancelling the live window.
  doc->TakeSnapshot();  // an older undo step that must survive
  doc->Image().MainPlane->Data[3] = 42;
  const std::vector<uint32_t> before = Bits(doc->Image());
  const int32_t snapshots = doc->SnapshotCount();
  {
    std::unique_ptr<TLiveFilter> live = BeginLive(*doc, Ctx);
    ASSERT_NE(live, nullptr);
    // While a live window is open, a second BeginLive returns nullptr and the command is refused.
    EXPECT_EQ(BeginLive(*doc, Ctx), nullptr);  // one live window at a time
    EXPECT_EQ(RunFilterCommand(doc.get(), kAdd, Ctx).Status, TFilterStatus::Refused);
    TIPFilter a = Step(kAdd, {7}), b = Step(kAdd, {9});
    ASSERT_TRUE(live->Preview(a));
    ASSERT_TRUE(live->Preview(b));
    // Each preview starts from the unprocessed image.
    EXPECT_EQ(doc->Image().MainPlane->Data[3], 42 + 9);
    live->CancelLive();
  }
  // Leaving the scope destroys the live window, after which no live window is open.
  EXPECT_FALSE(TLiveFilter::AnyOpen());
  EXPECT_EQ(Bits(doc->Image()), before);
  EXPECT_EQ(doc->SnapshotCount(), snapshots);
  EXPECT_EQ(doc->Image().History.Count(), 0);
}

TEST_F(FilterTest, LiveWindowCommitKeepsTheUndoStep) {
  auto doc = MakeDoc(8, 8, false);
  const float v = doc->Image().MainPlane->Data[0];
  TLiveFilter live(*doc, Ctx);
  ASSERT_NE(live.Document(), nullptr);
  TIPFilter a = Step(kAdd, {1});
  ASSERT_TRUE(live.Preview(a));
  // Commit is given a step that differs from the last preview, so the committed image holds v + 2,
  // not v + 1 or v + 3.
  TIPFilter b = Step(kAdd, {2});  // changed after the last preview: previewed on commit
  ASSERT_TRUE(live.Commit(b));
  EXPECT_FALSE(TLiveFilter::AnyOpen());
  EXPECT_EQ(doc->Image().MainPlane->Data[0], v + 2);
  // The live window's snapshot becomes the single undo step of the commit.
  EXPECT_EQ(doc->SnapshotCount(), 1);
  ASSERT_EQ(doc->Image().History.Count(), 1);
  // The parameter array is 0-based, so index 0 holds the step's first parameter.
  EXPECT_EQ(doc->Image().History.Item(0)->Params[0], 2);
  EXPECT_TRUE(doc->IsModified());
  // Closing without a preview only drops the unused undo entry.
  {
    TLiveFilter unused(*doc, Ctx);
    // Opening a live window takes a snapshot right away; destroying it without a preview removes
    // that snapshot again.
    EXPECT_EQ(doc->SnapshotCount(), 2);
  }
  EXPECT_EQ(doc->SnapshotCount(), 1);
}

// ---------------------------------------------------------------------------- plane routines

TEST_F(FilterTest, PlaneRoutinesRefuseBadPlanesAndCopyWithoutUndo) {
  auto doc = MakeDoc(4, 3, false);
  TIPFilter step(kAdd);
  // The run is given no undo copy, so asking for a source plane must produce a separate copy
  // instead of the live plane.
  TFilterRun run(step, *doc, nullptr, Ctx);
  // The document is monochrome, so target plane 1 is refused, and source plane 3 is refused as
  // well.
  EXPECT_THROW(run.TargetPlane(1), EOrluError);
  EXPECT_THROW(run.SourcePlane(3), EOrluError);
  const TBWImage& s = run.SourcePlane(0);
  EXPECT_NE(&s, doc->Image().MainPlane.get());
  EXPECT_TRUE(s.Equals(*doc->Image().MainPlane));
  // Resets allocation failure injection so later tests allocate normally.
  FailNextPixelAllocations(0);
}

TEST_F(FilterTest, ScratchPlaneOutOfMemory) {
  auto doc = MakeDoc(4, 3, false);
  TIPFilter step(kAdd);
  TFilterRun run(step, *doc, nullptr, Ctx);
  // Fails only the next pixel allocation, so the copy made for the source plane throws.
  FailNextPixelAllocations(1);
  EXPECT_THROW(run.SourcePlane(0), EOrluError);
  FailNextPixelAllocations(0);
}

// ---------------------------------------------------------------------------- built-in families

TEST_F(FilterTest, BuiltInOperationsThroughTheCommand) {
  TFilterContext ctx = Ctx;
  ctx.Registry = nullptr;  // the process-wide registry
  {
    auto doc = MakeDoc(3, 2, false);
    const float first = doc->Image().MainPlane->Data[0];
    ASSERT_EQ(RunFilterCommand(doc.get(), 31, ctx).Status, TFilterStatus::Done);
    // In the 3 by 2 image, after operation 31 the third sample of the first row holds the value
    // the first sample had before.
    EXPECT_EQ(doc->Image().MainPlane->Data[2], first);
    EXPECT_EQ(doc->Image().History.Item(0)->Code, 31);
  }
  {
    auto doc = MakeDoc(3, 2, false);
    // Prepares a minimal header so the keyword step has one to write into.
    doc->Image().Header.InitMinimal();
    TIPFilter kw(6);
    kw.TextParam = "OBJECT = 'M42'";
    ASSERT_EQ(RunFilterStep(*doc, kw, ctx).Status, TFilterStatus::Done);
    EXPECT_EQ(doc->Image().Header.GetString("OBJECT"), "M42");
  }
  {
    auto doc = MakeDoc(3, 2, false);
    // Sets the display bounds 0 and 200 first, so the step's history item can record both the new
    // value and those bounds.
    SetVisualization(doc->Image(), 0, 200, 0);
    TIPFilter st = Step(102, {1000});
    ASSERT_EQ(RunFilterStep(*doc, st, ctx).Status, TFilterStatus::Done);
    const THistoryItem* item = doc->Image().History.Item(0);
    EXPECT_EQ(item->Params[0], 1000);
    EXPECT_EQ(item->Params[1], 0);
    EXPECT_EQ(item->Params[2], 200);
    EXPECT_EQ(doc->Image().Visu.High, 1000);
  }
  {
    auto doc = MakeDoc(3, 2, false);
    TIPFilter colour(84);
    ASSERT_EQ(RunFilterStep(*doc, colour, ctx).Status, TFilterStatus::Done);
    EXPECT_TRUE(doc->Image().IsColour());
    // Undo gives the monochrome image back.
    ASSERT_TRUE(doc->UndoRedo());
    EXPECT_FALSE(doc->Image().IsColour());
  }
  EXPECT_EQ(FilterRegistry().Find(71), nullptr);  // "Defect map" is not built yet
  EXPECT_NE(FilterRegistry().Find(0), nullptr);
}

}  // namespace
