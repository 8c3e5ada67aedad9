// The formula steps: the colour split, the stored formula texts, the pixel formula as a step
// of the filter framework (snapshot reads, masks, workers, stop, syntax errors) and the mask
// formula against a slow per-pixel evaluation.
#include "processing/IPFormula.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/uAstroDoc.h"
#include "formula/mth_comp.h"
#include "formula/uFormulaText.h"
#include "history/ImaFilter.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"

using namespace orlu;

namespace {

// ---------------------------------------------------------------------------- texts

TEST(FormulaText, ColourSplit) {
  // Each case gives a text and its expected red, green and blue parts. Colons divide the parts. A
  // ";" after the first character starts a comment, which is cut along with any colons in it. A
  // part loses its leading blanks and line breaks but keeps its trailing ones. A blank part
  // becomes "v", a single part serves all three colours, and an empty text stays empty.
  struct {
    std::string Text, Red, Green, Blue;
  } cases[] = {
      {"v*2", "v*2", "v*2", "v*2"},
      {"v*2.3 : v : v*1.5", "v*2.3 ", "v ", "v*1.5"},
      {"(v-2000)*2.3 :\r\nv-2000 :\r\n(v-2000)*1.5\r\n; white balance", "(v-2000)*2.3 ",
       "v-2000 ", "(v-2000)*1.5\r\n"},
      {"v*2 : v*3", "v*2 ", "v*3", "v"},
      {" : : ", "v", "v", "v"},
      {"v*2 ; comment : with colons", "v*2 ", "v*2 ", "v*2 "},
      {"; v : v", "; v ", "v", "v"},  // a leading ";" is not cut
      {"v\r\n\r\n; gradient", "v\r\n\r\n", "v\r\n\r\n", "v\r\n\r\n"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const TColourFormulas f = SplitColourFormula(c.Text);
    EXPECT_EQ(f.Red, c.Red) << c.Text;
    EXPECT_EQ(f.Green, c.Green) << c.Text;
    EXPECT_EQ(f.Blue, c.Blue) << c.Text;
  }
  // Only a lone lowercase v with blanks or line breaks around it counts as the identity. The two
  // adjacent literals join into "v +0", which does not count.
  EXPECT_TRUE(IsIdentityFormula(" v\r\n"));
  EXPECT_FALSE(IsIdentityFormula("v "
                                 "+0"));
  EXPECT_FALSE(IsIdentityFormula("V"));
}

TEST(FormulaText, StoredEncoding) {
  // Stored texts keep each CR as a grave accent and each LF as a bar, so CR LF is stored as "`|",
  // and decoding turns these back. A grave accent or bar typed in the text is first stored as an
  // apostrophe or slash, so that part does not survive the round trip.
  struct {
    std::string Text, Stored, Loaded;
  } cases[] = {
      {"v\r\n\r\n; x", "v`|`|; x", "v\r\n\r\n; x"},
      {"a\nb\rc", "a|b`c", "a\nb\rc"},
      // A grave accent or a bar typed by the user comes back as an apostrophe and a slash.
      {"v ` 2 | 3", "v ' 2 / 3", "v ' 2 / 3"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeStoredFormula(c.Text), c.Stored) << c.Text;
    EXPECT_EQ(DecodeStoredFormula(EncodeStoredFormula(c.Text)), c.Loaded) << c.Text;
  }
}

TEST(FormulaText, EditorLineEnds) {
  // The editor uses bare LF line ends. Each CR LF, lone CR or lone LF becomes one LF, and coming
  // back each LF becomes CR LF. So the text a, CR, b, LF, c returns with a CR LF after a and after
  // b.
  struct {
    const char* Text;
    const char* Editor;
    const char* Back;
  } const cases[] = {
      {"v\r\n\r\n; x", "v\n\n; x", "v\r\n\r\n; x"},
      {"a\rb\nc", "a\nb\nc", "a\r\nb\r\nc"},  // a lone CR or LF becomes a line of its own
      {"v", "v", "v"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormulaForEditor(c.Text), c.Editor) << c.Text;
    EXPECT_EQ(FormulaFromEditor(FormulaForEditor(c.Text)), c.Back) << c.Text;
  }
}

// Splits a stored formula into its decoded lines at each CR LF. The piece after the last break is
// always pushed, so a text without breaks gives one element and a text ending in a break gives a
// trailing empty one.
std::vector<std::string> Lines(const std::string& stored) {
  const std::string text = DecodeStoredFormula(stored);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    // When no break is left, end is npos and substr takes the rest of the text.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

TEST(FormulaText, DefaultSlotsDecodeToTheirLines) {
  // Default-constructed options hold the built-in slots. Each slot decodes to a formula line, an
  // empty line and a comment, and the last pixel slot spreads its three colour parts over three
  // lines.
  const TFormulaOptions f;
  const TMaskFormulaOptions m;
  using L = std::vector<std::string>;
  const std::string* pixel[] = {&f.F0, &f.F1, &f.F2, &f.F3, &f.F4, &f.F5, &f.F6, &f.F7};
  const std::string* mask[] = {&m.F0, &m.F1, &m.F2, &m.F3, &m.F4, &m.F5, &m.F6, &m.F7};
  const L pixelLines[] = {
      {"v + (x + y)/5", "", "; gradient"},
      {"v / (0.9 + r*r/dimx/dimy/2)", "", "; vignetting"},
      {"vmax - v", "", "; invert"},
      {"v + if(frac(y/2)=0.5, 0, v*0.2)", "", "; interlacing"},
      {"v * if(r>100, 0.5, 1.0)", "", "; crop"},
      {"v + 150 * cos(r/10)", "", "; waves"},
      {"v*2.3 : v : v*1.5", "", "; simple white balance for the Canon 600D when bias is zero"},
      {"(v-2000)*2.3 :", "v-2000 :", "(v-2000)*1.5", "; white balance with bias for the Canon 600D"},
  };
  const L maskLines[] = {
      {"v > 100 and v < 5000 ", "", "; adu range"},
      {"x > 200 and x < 250", "", "; vertical stripe"},
      {"1.0 - m", "", "; invert"},
      {"m(x-1,y) or m(x+1,y) or m(x,y-1) or m(x,y+1)", "", "; expand"},
      {"if(r>100, 0.0, 1.0)", "", "; circle"},
      {"if(r>100, 0.0, 1.0) - r/100", "", "; faded circle"},
      {"if(m<0.005, 0, m)", "", "; delete values near zero"},
      {"m * 0.5", "", "; half opacity"},
  };
  EXPECT_EQ(f.ID, 0);
  EXPECT_EQ(m.ID, 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Lines(*pixel[i]), pixelLines[i]) << "pixel F" << i;
    EXPECT_EQ(Lines(*mask[i]), maskLines[i]) << "mask F" << i;
    // Every default compiles (each colour part of the pixel ones).
    const TColourFormulas c = SplitColourFormula(DecodeStoredFormula(*pixel[i]));
    // The pixel defaults are compiled one colour part at a time, as the split gives them; the mask
    // defaults are compiled whole.
    for (const std::string* part : {&c.Red, &c.Green, &c.Blue}) {
      TMathCompiler comp;
      EXPECT_TRUE(comp.Compile(*part)) << *part << ": " << comp.ErrorText;
    }
    TMathCompiler comp;
    EXPECT_TRUE(comp.Compile(DecodeStoredFormula(*mask[i]))) << comp.ErrorText;
  }
}

// ---------------------------------------------------------------------------- pixel formula

std::unique_ptr<TAstroDocument> MakeDoc(int32_t w, int32_t h, bool colour) {
  auto doc = TAstroDocument::NewDocument(w, h, colour, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  TBWImage* planes[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
  // Each plane gets its own repeating ramp: plane p holds (7i + 13p) mod 101 plus p/4. Pixel 1 is
  // 7 in the main plane and 20.25 in the red one, so the planes never share a value.
  for (int p = 0; p < (colour ? 3 : 1); ++p)
    for (int32_t i = 0; i < planes[p]->Count; ++i)
      planes[p]->Data[i] = float((i * 7 + p * 13) % 101) + 0.25f * float(p);
  // Statistics are refreshed after filling so that variables such as vmax see the new data, and
  // the modified flag is cleared.
  img.RefreshStatistics();
  img.Modified = 0;
  return doc;
}

// A plain copy of a plane's samples, so whole planes can be compared with one equality.
std::vector<float> Samples(const TBWImage& p) { return {p.Data, p.Data + p.Count}; }

class PixelFormula : public ::testing::Test {
 protected:
  // Saves the global options before changing two of them. TearDown puts them back and calls
  // OverrideProcessorCount(0), so neither the options nor a worker count set by a test carry into
  // the next test.
  void SetUp() override {
    Saved_ = Options();
    Options().Image.DuplicateOneOps = false;
    Options().Misc.UndoLevels64 = 4;
  }
  void TearDown() override {
    Options() = Saved_;
    OverrideProcessorCount(0);
  }

  // Runs the formula as a filter step through RunFilterStep, the path with an undo copy. A
  // progress object, when given, can stop the run.
  static TFilterResult Apply(TAstroDocument& doc, const std::string& text,
                             IFilterProgress* progress = nullptr) {
    TIPFilter step(ocFormula);
    step.TextParam = text;
    TFilterContext ctx;
    ctx.Progress = progress;
    return RunFilterStep(doc, step, ctx);
  }

  // The step as a later step of a macro runs it: no undo copy.
  static void ApplyInPlace(TAstroDocument& doc, const std::string& text) {
    TIPFilter step(ocFormula);
    step.TextParam = text;
    TFilterContext ctx;
    // The document must have no undo level yet, and Execute is called with false, so the step
    // cannot take its source from an undo copy.
    ASSERT_FALSE(doc.CanUndo());
    step.Execute(doc, false, ctx);
    ASSERT_FALSE(step.Cancelled);
  }

 private:
  TQVOptions Saved_;
};

TEST_F(PixelFormula, IdentityLeavesTheImage) {
  auto doc = MakeDoc(9, 7, true);
  const TAImage& img = doc->Image();
  const auto main = Samples(*img.MainPlane), red = Samples(*img.RedPlane);
  for (const char* text : {"v", " v \r\n\r\n; nothing", "v : v : v", " : :"}) {
    ASSERT_EQ(Apply(*doc, text).Status, TFilterStatus::Done) << text;
    EXPECT_EQ(Samples(*img.MainPlane), main) << text;
    EXPECT_EQ(Samples(*img.RedPlane), red) << text;
  }
}

TEST_F(PixelFormula, InvertWithTheDataMaximum) {
  auto doc = MakeDoc(4, 3, false);
  TBWImage& p = *doc->Image().MainPlane;
  for (int32_t i = 0; i < p.Count; ++i) p.Data[i] = float(i * 50);
  p.Data[0] = 0;
  p.Data[5] = 1000;
  doc->Image().RefreshStatistics();
  ASSERT_EQ(doc->Image().DataMax, 1000);
  // Data holds 0, 50, 100, 150 and so on, with 1000 at index 5, so vmax is 1000. Index 3 goes from
  // 150 to 850, and the two ends swap.
  ASSERT_EQ(Apply(*doc, "vmax - v").Status, TFilterStatus::Done);
  EXPECT_EQ(p.Data[0], 1000);
  EXPECT_EQ(p.Data[5], 0);
  EXPECT_EQ(p.Data[3], 850);
}

TEST_F(PixelFormula, ColourSplitOnColourAndMonochrome) {
  auto colour = MakeDoc(6, 5, true);
  const TAImage& c = colour->Image();
  const auto main = Samples(*c.MainPlane), red = Samples(*c.RedPlane), blue = Samples(*c.BluePlane);
  ASSERT_EQ(Apply(*colour, "v*2.3 : v : v*1.5\r\n\r\n; white balance").Status,
            TFilterStatus::Done);
  for (size_t i = 0; i < main.size(); ++i) {
    // The products are computed in double and stored as float, so the expected values are built
    // the same way and compared exactly. The main (green) plane takes the middle part and stays as
    // it was.
    EXPECT_EQ(c.RedPlane->Data[i], float(double(red[i]) * 2.3));
    EXPECT_EQ(c.MainPlane->Data[i], main[i]);
    EXPECT_EQ(c.BluePlane->Data[i], float(double(blue[i]) * 1.5));
  }
  // A monochrome image takes the middle formula.
  auto mono = MakeDoc(6, 5, false);
  const auto before = Samples(*mono->Image().MainPlane);
  ASSERT_EQ(Apply(*mono, "v*2.3 : v : v*1.5").Status, TFilterStatus::Done);
  EXPECT_EQ(Samples(*mono->Image().MainPlane), before);
  ASSERT_EQ(Apply(*mono, "v*2.3 : v+1 : v*1.5").Status, TFilterStatus::Done);
  EXPECT_EQ(mono->Image().MainPlane->Data[3], before[3] + 1);
}

TEST_F(PixelFormula, SyntaxErrorsFailTheStepAndChangeNothing) {
  // The list covers a leading semicolon (which is not cut as a comment), a dangling operator,
  // unbalanced brackets, an unknown function, an empty text and an error in only one colour part.
  for (const char* text : {";v", "v +", "(v", "v*2 : v + : v", "foo(1)", "", "v*2)"}) {
    auto doc = MakeDoc(5, 4, true);
    const auto before = Samples(*doc->Image().RedPlane);
    const TFilterResult r = Apply(*doc, text);
    EXPECT_EQ(r.Status, TFilterStatus::Failed) << text;
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with "Syntax error".
    EXPECT_EQ(r.Message.rfind("Syntax error", 0), 0u) << text << ": " << r.Message;
    EXPECT_EQ(Samples(*doc->Image().RedPlane), before) << text;
    // A failed step leaves no history entry and no snapshot behind.
    EXPECT_EQ(doc->Image().History.Count(), 0) << text;
    EXPECT_EQ(doc->SnapshotCount(), 0) << text;
  }
}

TEST_F(PixelFormula, OnlyTheMaskedSquareChanges) {
  auto doc = MakeDoc(30, 20, false);
  TAImage& img = doc->Image();
  const auto before = Samples(*img.MainPlane);
  ASSERT_TRUE(img.Mask->Allocate());
  // The rectangle from (12, 5) to (21, 14), bounds included, is drawn at full weight. A pixel
  // there gains 1000 plus its column, so (12, 5) rises by 1012, and every pixel outside keeps its
  // value.
  img.Mask->DrawRectOrEllipse(12, 5, 21, 14, false, 65535);
  img.Mask->ComputeBounds();
  ASSERT_EQ(Apply(*doc, "v + 1000 + x").Status, TFilterStatus::Done);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const size_t i = size_t(x + y * 30);
      const bool inside = x >= 12 && x <= 21 && y >= 5 && y <= 14;
      EXPECT_EQ(img.MainPlane->Data[i], inside ? before[i] + 1000 + float(x) : before[i])
          << x << ", " << y;
    }
  // The history entry records that the step ran under a mask.
  EXPECT_TRUE(img.History.Item(0)->Masked);
}

// A formula reading its neighbours sees the values from before the step, never its own
// output, with the undo copy and without it.
TEST_F(PixelFormula, NeighboursAreReadFromTheSnapshot) {
  for (bool withUndo : {true, false}) {
    auto doc = MakeDoc(40, 6, true);
    TAImage& img = doc->Image();
    const auto main = Samples(*img.MainPlane), red = Samples(*img.RedPlane),
               blue = Samples(*img.BluePlane);
    // For plane p the expected value is the left neighbour in plane p plus the three colour values
    // at the pixel. All of them come from before the step; vg is the main plane.
    const std::string text = "v(x - 1, y) + vr + vg + vb";
    if (withUndo) ASSERT_EQ(Apply(*doc, text).Status, TFilterStatus::Done);
    else ApplyInPlace(*doc, text);
    const std::vector<float>* src[3] = {&main, &red, &blue};
    TBWImage* got[3] = {img.MainPlane.get(), img.RedPlane.get(), img.BluePlane.get()};
    for (int p = 0; p < 3; ++p)
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 1; x < 40; ++x) {
          const size_t i = size_t(x + y * 40);
          // The sum is taken from the saved copies of all three planes, so any plane read after
          // another was written would fail this comparison.
          const double sum = double(red[i]) + double(main[i]) + double(blue[i]);
          const float want = float(double((*src[p])[i - 1]) + sum);
          ASSERT_EQ(got[p]->Data[i], want) << (withUndo ? "undo " : "in place ") << p << " "
                                           << x << ", " << y;
        }
  }
}

TEST_F(PixelFormula, SameImageWithOneWorkerOrEight) {
  // Builds the same 257 × 131 colour image with the given worker count, optionally under a
  // full-weight shape. It applies a formula with random draws and a read between pixels, then
  // returns all three planes.
  auto run = [](int32_t workers, bool masked) {
    OverrideProcessorCount(workers);
    auto doc = MakeDoc(257, 131, true);
    if (masked) {
      TAMask& m = *doc->Image().Mask;
      EXPECT_TRUE(m.Allocate());
      m.DrawRectOrEllipse(0, 0, 256, 130, true, 65535);
      m.ComputeBounds();
    }
    EXPECT_EQ(Apply(*doc, "v + rnd(100) + v(x + 0.5, y - 0.5) * rnd(1)").Status,
              TFilterStatus::Done);
    const TAImage& img = doc->Image();
    return std::vector<std::vector<float>>{Samples(*img.MainPlane), Samples(*img.RedPlane),
                                           Samples(*img.BluePlane)};
  };
  // One and eight workers must give equal planes even with rnd in the formula, while the planes
  // must differ from each other.
  const auto one = run(1, false), eight = run(8, false);
  EXPECT_EQ(one, eight);
  EXPECT_NE(one[0], one[1]) << "planes draw their own numbers";
  // Under a mask a fully selected pixel gets the value it gets without one.
  const auto masked = run(8, true);
  // Index 128 + 65 × 257 is pixel (128, 65), the centre of the plane, which the shape covers at
  // full weight.
  EXPECT_EQ(masked[0][size_t(128 + 65 * 257)], one[0][size_t(128 + 65 * 257)]);
}

class TStopAt : public IFilterProgress {
 public:
  explicit TStopAt(int32_t rows) : Rows_(rows) {}
  // Counts calls across workers with an atomic. Calls 1 to Rows_ − 1 return true and let the run
  // go on; call Rows_ and later calls return false to stop it.
  bool Report(int32_t, int32_t, int32_t, int32_t) override { return ++Seen_ < Rows_; }

 private:
  int32_t Rows_;
  std::atomic<int32_t> Seen_{0};
};

TEST_F(PixelFormula, StopRestoresTheImage) {
  auto doc = MakeDoc(50, 40, true);
  const auto before = Samples(*doc->Image().RedPlane);
  TStopAt stop(45);  // during the second plane
  const TFilterResult r = Apply(*doc, "v * 3", &stop);
  // A stopped step reports Cancelled, the red plane is back to its old samples and no history
  // entry remains.
  EXPECT_EQ(r.Status, TFilterStatus::Cancelled);
  EXPECT_EQ(Samples(*doc->Image().RedPlane), before);
  EXPECT_EQ(doc->Image().History.Count(), 0);
}

// The menu command asks the formula in its text field (the stored one when replayed).
class TTextDialog : public IParameterDialog {
 public:
  std::string Answer;
  std::string Shown;
  bool HadText = false;
  // Records whether the dialog offered a text field and which text it showed, then replaces the
  // text with Answer and confirms.
  bool Ask(const TParamDialog& d, std::vector<double>&, std::string& text) override {
    HadText = d.HasText;
    Shown = text;
    text = Answer;
    return true;
  }
};

TEST_F(PixelFormula, MenuCommandAsksTheText) {
  auto doc = MakeDoc(6, 4, false);
  const auto before = Samples(*doc->Image().MainPlane);
  TTextDialog dialog;
  dialog.Answer = "v * 2";
  TFilterContext ctx;
  ctx.Dialog = &dialog;
  // RunFilterCommand gets the formula from the dialog. The answer doubles pixel 5 and becomes the
  // history entry's text.
  const TFilterResult r = RunFilterCommand(doc.get(), ocFormula, ctx);
  ASSERT_EQ(r.Status, TFilterStatus::Done) << r.Message;
  EXPECT_TRUE(dialog.HadText);
  EXPECT_EQ(doc->Image().MainPlane->Data[5], before[5] * 2);
  EXPECT_EQ(doc->Image().History.Item(0)->Text, "v * 2");
}

TEST_F(PixelFormula, HistoryEntryQuotesTheFormula) {
  auto doc = MakeDoc(5, 4, false);
  ASSERT_EQ(Apply(*doc, "v + 100").Status, TFilterStatus::Done);
  const THistoryItem* item = doc->Image().History.Item(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Code, ocFormula);
  // Formula "v + 100" with its quotes is 17 characters. The record line pads it with spaces to 68
  // characters and then appends "A058".
  const std::string line = item->RecordLine();
  EXPECT_EQ(line, std::string("Formula \"v + 100\"").append(68 - 17, ' ') + "A058");
}

TEST_F(PixelFormula, ViewAndStatisticsVariables) {
  auto doc = MakeDoc(5, 4, false);
  TAImage& img = doc->Image();
  // With view limits 10 and 250, vismax − vismin is 240 and vismin2 is 10. dimx is 5, so the last
  // term adds 5e9. The expected value has no term for v2, so on this image it adds nothing, and
  // the double sum is rounded to float once.
  img.Visu.Low = 10;
  img.Visu.High = 250;
  const float bkg = img.BackgroundLevel, mn = img.DataMin, mx = img.DataMax;
  ASSERT_EQ(Apply(*doc, "vismax - vismin + vismin2 + vbkg + vmin * 1000 + vmax * 1e6 + v2 + "
                        "dimx * 1e9")
                .Status,
            TFilterStatus::Done);
  const double want = 240.0 + 10 + double(bkg) + double(mn) * 1000 + double(mx) * 1e6 + 5e9;
  EXPECT_EQ(img.MainPlane->Data[7], float(want));
}

// ---------------------------------------------------------------------------- mask formula

// The slow reference: a fresh compiler per pixel, its fields set one by one, then the
// scaling of the mask.
std::vector<uint16_t> SlowMaskFormula(const std::string& text, const TAImage& img,
                                      const TAMask& saved) {
  const int32_t w = img.Width(), h = img.Height();
  std::vector<uint16_t> out(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // A new compiler for every pixel keeps any state from one evaluation out of the next.
      TMathCompiler c;
      EXPECT_TRUE(c.Compile(text));
      c.X = x;
      c.Y = y;
      c.DimX = w;
      c.DimY = h;
      // xc and yc are measured from the plane's centre: with width 61, x = 0 gives −30 and x = 30
      // gives 0.
      c.XC = float(x - (w - 1) / 2.0);
      c.YC = float(y - (h - 1) / 2.0);
      c.V = c.VG = img.MainPlane->Data[x + y * w];
      // A monochrome image feeds the main sample into vr and vb as well.
      c.VR = img.IsColour() ? img.RedPlane->Data[x + y * w] : c.V;
      c.VB = img.IsColour() ? img.BluePlane->Data[x + y * w] : c.V;
      // m is the saved weight scaled to 0..1, and 0 everywhere when no saved mask is stored.
      c.M = saved.HasStorage() ? double(saved.Weight(x, y)) / 65535.0 : 0.0;
      c.VMin = img.DataMin;
      c.VMax = img.DataMax;
      c.VBkg = img.BackgroundLevel;
      c.VisMin = c.VisMin2 = img.Visu.Low;
      c.VisMax = c.VisMax2 = img.Visu.High;
      c.SamplePlane = img.MainPlane.get();
      c.SampleMask = saved.HasStorage() ? &saved : nullptr;
      c.Run();
      // The result is scaled to 0..65535. NaN and values at or below 0 give 0, and values at or
      // above 65535 give 65535. The rest are rounded by nearbyint, which in the default mode takes
      // ties to the even neighbour, so a result of 0.5 (32767.5) gives 32768.
      const double v = c.Result() * 65535.0;
      uint16_t q = 0;
      if (std::isnan(v) || v <= 0) q = 0;
      else if (v >= 65535) q = 65535;
      else q = uint16_t(std::nearbyint(v));
      out[size_t(x + y * w)] = q;
    }
  return out;
}

class MaskFormula : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = MakeDoc(61, 47, true);
    TAImage& img = doc_->Image();
    // The main plane holds 3i. The saved mask gets a scattered pattern of weights, with index 0 at
    // 0 and index 1 at full weight, so both limits appear.
    for (int32_t i = 0; i < img.MainPlane->Count; ++i) img.MainPlane->Data[i] = float(i * 3);
    img.RefreshStatistics();
    saved_.SetSize(61, 47);
    EXPECT_TRUE(saved_.Allocate());
    for (int32_t i = 0; i < saved_.Count; ++i) saved_.Weights()[i] = uint16_t((i * 1237) % 65536);
    saved_.Weights()[0] = 0;
    saved_.Weights()[1] = 65535;
  }
  void TearDown() override { OverrideProcessorCount(0); }

  // Runs the mask formula into a fresh target mask from the saved one and returns its weights. The
  // returned word, empty on success, is passed back through word when asked for.
  std::vector<uint16_t> Run(const std::string& text, std::string* word = nullptr) {
    TAMask target;
    const std::string w = MaskFormulaFilter(target, saved_, doc_->Image(), text);
    if (word) *word = w;
    EXPECT_TRUE(target.HasStorage());
    return {target.Weights(), target.Weights() + target.Count};
  }

  std::unique_ptr<TAstroDocument> doc_;
  TAMask saved_;
};

TEST_F(MaskFormula, InvertAndHalf) {
  const std::vector<uint16_t> inv = Run("1.0 - m");
  const std::vector<uint16_t> half = Run("m * 0.5");
  for (int32_t i = 0; i < saved_.Count; ++i) {
    const uint16_t s = saved_.Weights()[i];
    // Inverting maps each weight s to 65535 − s exactly. For halving, weight 3 gives 1.5, which
    // rounds to 2, and weight 5 gives 2.5, which also rounds to 2.
    EXPECT_EQ(inv[size_t(i)], 65535 - s) << i;
    // Halves of odd weights are ties: they go to the even neighbour.
    EXPECT_EQ(half[size_t(i)], uint16_t(std::nearbyint(s / 2.0))) << i;
  }
  EXPECT_EQ(inv[0], 65535);
  EXPECT_EQ(inv[1], 0);
}

TEST_F(MaskFormula, ResultsAreScaledRoundedAndLimited) {
  struct {
    const char* Text;
    uint16_t Value;
  } cases[] = {
      {"0/0", 0}, {"1/0", 65535}, {"-1/0", 0}, {"2", 65535}, {"-0.5", 0},
      {"0.5", 32768},  // 32767.5: a tie, to the even neighbour
      {"1.5/65535", 2}, {"2.5/65535", 2}, {"1", 65535}, {"0", 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint16_t> r = Run(c.Text);
    // Every formula here is a constant, so pixel 100 carries the value and the first and last
    // pixels must match. 0/0 is NaN and gives 0; 1/0 and −1/0 are infinities limited to 65535 and
    // 0. 1.5/65535 and 2.5/65535 scale to ties that both round to 2.
    EXPECT_EQ(r[100], c.Value) << c.Text;
    EXPECT_EQ(r.front(), r.back()) << c.Text;
  }
}

TEST_F(MaskFormula, DefaultsAndOthersAgainstTheSlowReference) {
  const TMaskFormulaOptions defaults;
  std::vector<std::string> texts;
  for (const std::string* s : {&defaults.F0, &defaults.F1, &defaults.F2, &defaults.F3,
                               &defaults.F4, &defaults.F5, &defaults.F6, &defaults.F7})
    texts.push_back(DecodeStoredFormula(*s));
  texts.push_back("v > 100 and v < 5000");
  texts.push_back("x > 20 and x < 25");
  texts.push_back("if(r>10, 0.0, 1.0) - r/100");
  // Samples the saved mask between pixels and uses a; the next text reads the colour planes and
  // the main plane at half x.
  texts.push_back("m(x + 0.5, y - 0.25) / 65535 + a / 10");
  texts.push_back("(vr - vb) / vmax + v(x * 0.5, y) / 10000");
  // Each text runs through the filter and through the slow reference, which must agree weight for
  // weight.
  for (const std::string& t : texts) {
    const std::vector<uint16_t> fast = Run(t);
    const std::vector<uint16_t> slow = SlowMaskFormula(t, doc_->Image(), saved_);
    EXPECT_EQ(fast, slow) << t;
  }
  // The stripe and the circle, counted by hand.
  const std::vector<uint16_t> stripe = Run("x > 20 and x < 25");
  int32_t on = 0;
  for (uint16_t v : stripe) on += v == 65535;
  // Columns 21 to 24 pass in each of the 47 rows: 4 × 47 = 188 full weights.
  EXPECT_EQ(on, 4 * 47);
}

TEST_F(MaskFormula, WorkersDoNotChangeTheResult) {
  // Each pixel reads its four neighbours in the saved mask, so rows split between workers must
  // read the same source.
  const std::string text = "m(x-1,y) or m(x+1,y) or m(x,y-1) or m(x,y+1)";
  OverrideProcessorCount(1);
  const std::vector<uint16_t> one = Run(text);
  OverrideProcessorCount(8);
  EXPECT_EQ(Run(text), one);
}

TEST_F(MaskFormula, SyntaxAndAnOldMaskOfAnotherSize) {
  std::string word, message;
  TAMask target;
  // An incomplete text returns kFormulaSyntax and fills the message.
  EXPECT_EQ(MaskFormulaFilter(target, saved_, doc_->Image(), "1 +", &message), kFormulaSyntax);
  EXPECT_EQ(message, "Numeric value expected");
  TAMask other;
  other.SetSize(10, 10);
  ASSERT_TRUE(other.Allocate());
  other.Fill(65535);
  // With a saved mask of another size the formula still succeeds. The target takes the image's
  // size, and m and m(3, 3) give 0 everywhere.
  EXPECT_EQ(MaskFormulaFilter(target, other, doc_->Image(), "m + m(3, 3)"), "");
  EXPECT_EQ(target.Width, 61);
  for (int32_t i = 0; i < target.Count; ++i) ASSERT_EQ(target.Weights()[i], 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------- the dialog

class MaskFormulaDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 20 × 10 image with a full-weight square over (2, 2) to (5, 5). before_ keeps its weights,
    // and the session works on slot 2.
    doc_ = MakeDoc(20, 10, false);
    TAMask& m = *doc_->Image().Mask;
    ASSERT_TRUE(m.Allocate());
    m.DrawRectOrEllipse(2, 2, 5, 5, false, 65535);
    m.ComputeBounds();
    before_.assign(m.Weights(), m.Weights() + m.Count);
    options_.ID = 2;
  }
  // Discards any saved mask a session left behind, so tests do not share it.
  void TearDown() override { TAMask::DiscardSaved(); }

  std::vector<uint16_t> Weights() const {
    const TAMask& m = *doc_->Image().Mask;
    return {m.Weights(), m.Weights() + m.Count};
  }

  std::unique_ptr<TAstroDocument> doc_;
  std::vector<uint16_t> before_;
  TMaskFormulaOptions options_;
};

TEST_F(MaskFormulaDialog, SlotsArrowsAndCaption) {
  TMaskFormulaSession s(options_);
  // The session opens on slot 2 and shows its decoded text; the caption counts slots from 1.
  EXPECT_EQ(s.Text, "1.0 - m\r\n\r\n; invert");
  EXPECT_EQ(s.Caption(), "Mask - Formula [3]");
  s.Text = "edited";
  // Moving to another slot drops the unsaved edit, so slot 2's text comes back when stepping back.
  s.StepSlot(1);
  EXPECT_EQ(s.Slot(), 3);
  EXPECT_EQ(s.Caption(), "Mask - Formula [4]");
  s.StepSlot(-1);
  EXPECT_EQ(s.Text, "1.0 - m\r\n\r\n; invert") << "the edit is not stored";
  // Stepping stops at slots 0 and 7 instead of wrapping.
  for (int i = 0; i < 10; ++i) s.StepSlot(-1);
  EXPECT_EQ(s.Slot(), 0);
  for (int i = 0; i < 10; ++i) s.StepSlot(1);
  EXPECT_EQ(s.Slot(), 7);
  EXPECT_EQ(s.Text, "m * 0.5\r\n\r\n; half opacity");
}

TEST_F(MaskFormulaDialog, PreviewCancelAndOk) {
  TMaskFormulaSession s(options_);
  // Open takes a display mode and keeps it. Preview runs the session's text, the inverting formula
  // of slot 2, on the mask.
  ASSERT_TRUE(s.Open(doc_->Image(), 1));
  EXPECT_EQ(s.DisplayModeAtOpen(), 1);
  EXPECT_EQ(s.Preview(doc_->Image()), "");
  for (size_t i = 0; i < before_.size(); ++i) ASSERT_EQ(Weights()[i], 65535 - before_[i]);
  EXPECT_TRUE(doc_->Image().Mask->Changed);
  // A second preview still starts from the mask as it was: no feedback.
  EXPECT_EQ(s.Preview(doc_->Image()), "");
  // Pixel (0, 0) lies outside the square, so its weight 0 inverted once is 65535; inverting the
  // preview again would have brought it back to 0.
  EXPECT_EQ(Weights()[0], 65535);
  // Cancel restores the weights held since Open and releases the saved copy.
  s.Cancel(doc_->Image());
  EXPECT_EQ(Weights(), before_);
  EXPECT_FALSE(doc_->Image().Mask->OwnsSaved());

  // OK with a text that does not compile: the mask is restored, nothing is stored, the
  // dialog stays open.
  ASSERT_TRUE(s.Open(doc_->Image(), 0));
  s.Text = "1 - `m | 2";
  std::string word, message;
  // Ok returns false, gives kFormulaSyntax through word and leaves F2 as it was stored.
  EXPECT_FALSE(s.Ok(doc_->Image(), &word, &message));
  EXPECT_EQ(word, kFormulaSyntax);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(Weights(), before_);
  EXPECT_EQ(options_.F2, "1.0 - m`|`|; invert");
  // A preview that worked, then an edit: OK computes the edited text before storing it.
  s.Text = "2";
  EXPECT_EQ(s.Preview(doc_->Image()), "");
  s.Text = "x >= 10 ; right half | `q`";
  // Ok runs the edited text, not the previewed "2": column 9 is 0 and column 10 is full. On
  // storing, the bar becomes a slash and the grave accents become apostrophes, and decoding keeps
  // them that way.
  EXPECT_TRUE(s.Ok(doc_->Image()));
  EXPECT_EQ(Weights()[9], 0);
  EXPECT_EQ(Weights()[10], 65535);
  EXPECT_EQ(options_.F2, "x >= 10 ; right half / 'q'");
  EXPECT_EQ(DecodeStoredFormula(options_.F2), "x >= 10 ; right half / 'q'");
}

}  // namespace

namespace {

TEST(FormulaList, SlotsOfThePixelFormulas) {
  TFormulaOptions o;
  o.ID = 9;  // out of range in a hand-edited file
  TFormulaList list(o);
  // An out-of-range ID is limited to the last slot, 7.
  EXPECT_EQ(list.Slot(), 7);
  // Step moves one slot down, returns that slot's decoded text and writes the slot back into ID.
  EXPECT_EQ(list.Step(-1), "v*2.3 : v : v*1.5\r\n\r\n; simple white balance for the Canon 600D when bias is zero");
  EXPECT_EQ(o.ID, 6);
  list.Store("v|2\r\n;`x`");
  // Store encodes into the current slot. The typed bar and grave accents become a slash and
  // apostrophes, and CR LF becomes "`|".
  EXPECT_EQ(o.F6, "v/2`|;'x'");
  EXPECT_EQ(list.Text(), "v/2\r\n;'x'");
  // A step past the first slot stops at slot 0.
  EXPECT_EQ(list.Step(-10), "v + (x + y)/5\r\n\r\n; gradient");
  EXPECT_EQ(o.ID, 0);
}

}  // namespace
