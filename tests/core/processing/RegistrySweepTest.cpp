// Every registered operation, swept through the one-shot command on tiny mono and colour
// images, float and integer, without a mask, with a feathered one and with an all-zero one.
// For each parameter set (the dialog's defaults, their neighbours, a short table of extras):
// - pixels of mask weight 0 stay bit-identical (as the statistics refresh leaves them),
//   unless the operation moves pixels;
// - undo brings the state back bit for bit, and redo the result;
// - an abort at the first reported row leaves the image as it was (an operation that
//   reports no rows completes, and then gives the same result as without the abort);
// - the history entry's record reads back to the same code, parameters and text, and
//   replaying the record gives the same result;
// - the menu command, the step without an undo copy and a live window agree with it;
// - where the result is a simple per-sample function (the constant and the two-image
//   arithmetic), it matches a plain loop.
// The codes come from the registry, so a new family is swept as soon as it registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextNumbers.h"
#include "document/uAstroDoc.h"
#include "history/ImaFilter.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "plane/LibThreads.h"
#include "processing/uFilMan.h"
#include "visu/ImaVisu.h"
#include "visual/Visualization.h"
#include "wcs/ImaWCS.h"

using namespace orlu;

namespace {

constexpr int32_t kW = 7, kH = 5;
constexpr double kCorruptLimit = 9223372036854775808.0;  // 2^63: the refresh zeroes beyond
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------- images

struct TImageKind {
  const char* Name;
  bool Colour;
  bool Float;
};
constexpr TImageKind kKinds[] = {
    {"mono float", false, true},
    {"colour float", true, true},
    {"mono integer", false, false},
    {"colour integer", true, false},
};

// Odd values, negatives, a value just below the pedestal wrap; float images also hold NaN,
// ±Inf, −0, a fraction below 1 and a value that a large factor pushes past the corrupt
// limit. The special positions move with the plane.
float SampleValue(int32_t plane, int32_t i, bool isFloat) {
  if (isFloat) {
    switch ((i + 5 * plane) % (kW * kH)) {
      case 4: return kNaN;
      case 12: return kInf;
      case 25: return -kInf;
      case 17: return 65530.75f;
      case 30: return 5e18f;
      case 8: return 0.5f;
      case 9: return -0.0f;
      default: break;
    }
    return float(((i * 29 + plane * 11) % 31) - 9) * 2.75f + 0.125f;
  }
  if (i == 17) return 65533.0f;
  return float(((i * 29 + plane * 11) % 31) - 9) * 3.0f + 1.0f;
}

std::vector<TBWImage*> Planes(TAImage& img) {
  std::vector<TBWImage*> p = {img.MainPlane.get()};
  if (img.IsColour()) {
    p.push_back(img.RedPlane.get());
    p.push_back(img.BluePlane.get());
  }
  return p;
}

std::vector<const TBWImage*> Planes(const TAImage& img) {
  std::vector<const TBWImage*> p = {img.MainPlane.get()};
  if (img.IsColour()) {
    p.push_back(img.RedPlane.get());
    p.push_back(img.BluePlane.get());
  }
  return p;
}

// The mask: bounds columns 2..5, rows 1..3, feathered, with zero weights inside the bounds.
constexpr uint16_t kMaskRows[3][4] = {
    {16384, 65535, 40000, 0},
    {65535, 65535, 65535, 30000},
    {0, 5000, 65535, 12345},
};

// No mask, the feathered mask above, or a mask whose every weight is 0 (active, selecting
// nothing).
enum class TMaskKind { None, Feathered, Empty };

void PaintMask(TAImage& img, TMaskKind kind) {
  if (kind == TMaskKind::None) return;
  TAMask& m = *img.Mask;
  ASSERT_TRUE(m.Allocate());
  m.Fill(0);
  if (kind == TMaskKind::Feathered)
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) m.SetWeight(x + 2, y + 1, kMaskRows[y][x]);
  m.InvalidateBounds();
}

// A star field large enough for the star finder (the tiny frame holds none), its red and
// blue planes shifted against green, for the step that registers them. The frame's mask
// keeps its weights in the same corner.
void MisalignedStarFieldOfSize(TAImage& img, int32_t w, int32_t h) {
  const bool colour = img.IsColour(), masked = img.Mask->HasStorage();
  std::vector<uint16_t> weights;
  if (masked)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) weights.push_back(img.Mask->Weight(x, y));
  img.SetSize(w, h, colour);
  if (masked) {
    ASSERT_TRUE(img.Mask->Allocate());
    img.Mask->Fill(0);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) img.Mask->SetWeight(x, y, weights[size_t(y * kW + x)]);
    img.Mask->InvalidateBounds();
  }
  const double shifts[3][2] = {{0, 0}, {1.5, -1}, {-1, 0.5}};
  const std::vector<TBWImage*> planes = Planes(img);
  for (size_t p = 0; p < planes.size(); ++p) {
    TBWImage& plane = *planes[p];
    for (int32_t y = 0; y < plane.Height; ++y)
      for (int32_t x = 0; x < plane.Width; ++x) {
        double v = 100;
        for (int32_t k = 0; k < 12; ++k) {
          const double sx = 15 + (k * 37) % (w - 30) + shifts[p][0];
          const double sy = 12 + (k * 53) % (h - 24) + shifts[p][1];
          const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
          v += (3000 - 200 * k) * std::exp(-d2 / 4.5);
        }
        plane.SetPixel(x, y, float(img.IsFloat ? v : std::round(v)));
      }
  }
}

void MisalignedStarField(TAImage& img) { MisalignedStarFieldOfSize(img, 160, 120); }

// The field on a frame as much smaller than the image's as the second image is, for the
// steps that take the second's frame.
void StarFieldOfSecond(TAImage& img) {
  MisalignedStarFieldOfSize(img, 160 - (kW - img.Width()), 120 - (kH - img.Height()));
}

// A solution with distortion terms, for the step that removes them.
void AddSipWcs(TAImage& img) {
  TWcs& w = img.Wcs;
  w.InitWCS(img.Width(), img.Height());
  w.RA0 = 83.6 * std::numbers::pi / 180;
  w.Dec0 = 22.0 * std::numbers::pi / 180;
  w.X0 = img.Width() * 0.4;
  w.Y0 = img.Height() * 0.55;
  const double sc = 2e-5, t = 0.3;
  w.CD11 = -sc * std::cos(t);
  w.CD12 = sc * std::sin(t);
  w.CD21 = sc * std::sin(t);
  w.CD22 = sc * std::cos(t);
  w.HasSIP = true;
  w.SipA.Coef[4] = 2e-2;   // A_2_0: strong enough to move pixels of a 7 × 5 image
  w.SipB.Coef[5] = -1e-2;  // B_0_2
  w.UpdateDerived();
  img.HasWcs = 1;
}

// The image under test: not refreshed, so the NaN and infinities reach the operation.
std::unique_ptr<TAstroDocument> MakeDoc(const TImageKind& kind, TMaskKind mask,
                                        const std::function<void(TAImage&)>& prepare) {
  auto doc = TAstroDocument::NewDocument(kW, kH, kind.Colour, true);
  TAImage& img = doc->Image();
  img.IsFloat = kind.Float ? 1 : 0;
  img.Header.InitMinimal();
  const std::vector<TBWImage*> planes = Planes(img);
  for (size_t p = 0; p < planes.size(); ++p)
    for (int32_t i = 0; i < planes[p]->Count; ++i)
      planes[p]->Data[i] = SampleValue(int32_t(p), i, kind.Float);
  SetVisualization(img, kTransferLinear, 60, -20);
  PaintMask(img, mask);
  if (prepare) prepare(img);
  // A rectangle that geometric steps carry with the pixels, and undo back.
  EXPECT_TRUE(doc->Annotations.FromLines({"03 1 1 4 3 255 255 1 0 0"}).Ok);
  doc->Annotations.Modified = false;
  img.Modified = 0;
  return doc;
}

// Kinds of second image for the two-image steps.
enum class TSecond { None, SameKind, OtherKind, Smaller, ZeroMean };

// The second image as an open document has it: refreshed, finite, with a zero and a
// sample below the divide threshold, and a mean far from 0.
std::unique_ptr<TAstroDocument> MakeSecond(TSecond which, bool firstColour) {
  if (which == TSecond::None) return nullptr;
  const bool colour = which == TSecond::OtherKind ? !firstColour : firstColour;
  const int32_t w = which == TSecond::Smaller ? kW - 2 : kW;
  const int32_t h = which == TSecond::Smaller ? kH - 2 : kH;
  auto doc = TAstroDocument::NewDocument(w, h, colour, true);
  TAImage& img = doc->Image();
  img.IsFloat = 1;
  const std::vector<TBWImage*> planes = Planes(img);
  for (size_t p = 0; p < planes.size(); ++p)
    for (int32_t i = 0; i < planes[p]->Count; ++i) {
      float v = float(((i * 13 + int32_t(p) * 7) % 17) - 4) * 1.75f + 0.5f;
      if (i == 6) v = 0;
      if (i == 10) v = 5e-7f;
      // Pairs of opposite samples and a 0 at the end: a mean of exactly 0, which the
      // normalized multiply and divide must not divide by.
      if (which == TSecond::ZeroMean)
        v = i + 1 == planes[p]->Count ? 0.0f : float((i % 2 ? 1 : -1) * (i / 2 + 1)) * 1.5f;
      planes[p]->Data[i] = v;
    }
  img.RefreshStatistics();
  doc->SetFileName(std::string("/data/sweep/second-") + (colour ? "rgb" : "grey") + ".fit");
  return doc;
}

// ---------------------------------------------------------------------------- state

// Everything that undo must restore: pixels bit for bit, mask, kind, header, view, history.
struct TState {
  int32_t W = 0, H = 0;
  bool Colour = false;
  uint8_t Float = 0;
  std::vector<std::vector<uint32_t>> Pixels;
  std::vector<uint16_t> Mask;
  std::vector<std::string> Header;
  float Low = 0, High = 0;
  int32_t Type = 0;
  std::vector<std::string> History;
  std::vector<std::string> Annotations;  // the document's, which geometric steps move
};

TState StateOf(const TAImage& img) {
  TState s;
  s.W = img.Width();
  s.H = img.Height();
  s.Colour = img.IsColour();
  s.Float = img.IsFloat;
  for (const TBWImage* p : Planes(img)) {
    std::vector<uint32_t> bits(size_t(p->Count));
    std::memcpy(bits.data(), p->Data, bits.size() * sizeof(float));
    s.Pixels.push_back(std::move(bits));
  }
  if (img.Mask->HasStorage())
    s.Mask.assign(img.Mask->Weights(),
                  img.Mask->Weights() + int64_t(img.Mask->Width) * img.Mask->Height);
  s.Header = img.Header.Strings();
  s.Low = img.Visu.Low;
  s.High = img.Visu.High;
  s.Type = img.Visu.TransferType;
  s.History = img.History.RecordLines();
  return s;
}

TState StateOf(const TAstroDocument& doc) {
  TState s = StateOf(doc.Image());
  s.Annotations = doc.Annotations.ToLines();
  return s;
}

// The first difference, empty when the states are equal.
std::string Diff(const TState& a, const TState& b) {
  std::ostringstream o;
  if (a.W != b.W || a.H != b.H)
    o << "size " << a.W << "x" << a.H << " vs " << b.W << "x" << b.H;
  else if (a.Colour != b.Colour || a.Float != b.Float)
    o << "kind colour " << a.Colour << " float " << int(a.Float) << " vs " << b.Colour << " "
      << int(b.Float);
  else if (a.Mask != b.Mask)
    o << "mask weights differ";
  else if (a.Header != b.Header)
    o << "header differs";
  else if (a.Low != b.Low || a.High != b.High || a.Type != b.Type)
    o << "view " << a.Low << ".." << a.High << " type " << a.Type << " vs " << b.Low << ".."
      << b.High << " type " << b.Type;
  else if (a.Annotations != b.Annotations)
    o << "annotations " << (a.Annotations.empty() ? "" : a.Annotations[0]) << " vs "
      << (b.Annotations.empty() ? "" : b.Annotations[0]);
  else if (a.History != b.History)
    o << "history differs (" << a.History.size() << " vs " << b.History.size() << " entries)";
  else
    for (size_t p = 0; p < a.Pixels.size() && o.tellp() == 0; ++p)
      for (size_t i = 0; i < a.Pixels[p].size(); ++i)
        if (a.Pixels[p][i] != b.Pixels[p][i]) {
          float x, y;
          std::memcpy(&x, &a.Pixels[p][i], 4);
          std::memcpy(&y, &b.Pixels[p][i], 4);
          o << "plane " << p << " sample " << i << ": " << x << " vs " << y;
          break;
        }
  return o.str();
}

// What the statistics refresh after every step makes of a sample: corrupt values (NaN,
// infinities, magnitude 2^63 or more) become 0, and integer images are rounded half to even.
float Cleaned(float v, bool isFloat) {
  if (!(std::fabs(v) < float(kCorruptLimit))) return 0.0f;
  return isFloat ? v : std::nearbyint(v);
}

float AsFloat(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

uint32_t AsBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// ---------------------------------------------------------------------------- parameters

// What a run of one parameter set needs beyond the dialog's fields.
struct TExtra {
  std::vector<std::vector<double>> Params;  // sets beyond the defaults and their neighbours
  std::vector<std::string> Texts;           // the texts of a step with a text field
  std::function<void(TAImage&)> Prepare;    // makes the image one that the step acts on
  std::function<void(TAImage&)> PrepareSecond;  // the same for a two-image step's second
  // The step brings the image onto the second image's frame, whatever its size.
  bool TakesSecondFrame = false;
  // With an active mask the step selects the mask's complement (filling outside).
  std::function<bool(const TIPFilter&)> InvertsMask;
};

const std::map<int32_t, TExtra>& Extras() {
  static const std::map<int32_t, TExtra> extras = [] {
    std::map<int32_t, TExtra> e;
    // Fifteen significant digits must survive the record.
    e[ocAddConstant].Params = {{-2.5}, {1e15}, {1234.56789012345}};
    // No pedestal changes nothing, not even the samples outside 0..65535 (regression: they
    // were wrapped).
    e[ocAddPedestal].Params = {{0}, {100}, {-65535}, {9999999}};
    e[ocMultiplyConstant].Params = {{0}, {1e9}, {0.3}};
    e[ocDivideConstant].Params = {{0.00001}, {3}};
    // Regression: without an undo copy the step read the image after its own refresh had
    // cleaned it, and scaled a NaN as 0 instead of dropping it.
    e[ocLinearScaling].Params = {{1000}};
    e[ocLogarithmicScaling].Params = {{0}, {1}};
    e[ocClampMinimum].Params = {{10, -3}};
    e[ocClampMaximum].Params = {{10, 99}};
    // A text may hold the record's own mask marker (regression: it marked the entry masked
    // and was cut out of the text).
    e[ocFitsKeyword].Texts = {"OBJECT  = 'M42'", "HISTORY sweep of the registry",
                              "COMMENT dark frame [Mask] 2"};
    // Neighbours and rnd: every path (command, replay, in place, live) must read the values
    // from before the step and draw the same numbers.
    e[ocFormula].Texts = {"v * 2 + x", "v(x + 1, y) - v + rnd(10)", "vr + vg + vb",
                          "v ; a comment"};
    e[ocVisualization].Params = {{-10, 50}};
    e[ocHistogramStretch].Params = {{1000}};
    e[ocShift].Params = {{1.5, -0.5}, {-2, 1}};
    e[ocRotateAroundPoint].Params = {{90, -1, -1}, {33.3, 2, 1}};
    e[ocRotate].Params = {{90}, {-90}, {180}, {30}};
    e[ocFill].Params = {{5, 0, 2, 1, 1, 3, 2, 0}, {5, 0, 3, 1, 1, 3, 2, 1}, {7}, {2, 0.5}};
    e[ocFill].InvertsMask = [](const TIPFilter& s) {
      return s.HasParam(2) && s.HasParam(8) && s.GetParam(8) > 0.5;
    };
    e[ocResize].Params = {{4, 3, 1}, {10, 7, 3}, {3, 2, 2}, {14, 10, 4}, {5, 4, 5, 3, 1},
                          {3, 2, 1}};
    e[ocBinning].Params = {{1, 0}, {3, 1}, {2, 1}};
    e[ocCrop].Params = {{1, 1, 4, 3}, {-1, -1, 2, 2}};
    // Overwrite, add, cut. Overwriting keeps the size and is restricted by the mask
    // (regression: it wrote the borders through the mask).
    e[ocBorder].Params = {{1, 1, 1, 1, 7, 2}, {1, 2, 1, 0, 0, 1}, {1, 1, 1, 1, 0, 0}};
    e[ocBinningXAverage].Params = {{2, 4}};
    e[ocBinningXMedian].Params = {{4, 1}};
    e[ocBinningYAverage].Params = {{1, 3}};
    e[ocBinningYMedian].Params = {{3, 0}};
    e[ocFlip].Params = {{1, 1, 1, 0, 1, 0}};
    e[ocCorrectDistortions].Prepare = AddSipWcs;
    e[ocAlignRGB].Prepare = MisalignedStarField;
    // Both frames hold the star field, so that the stars match.
    e[ocCoregister].Prepare = MisalignedStarField;
    e[ocCoregister].PrepareSecond = StarFieldOfSecond;
    e[ocCoregister].TakesSecondFrame = true;
    e[ocAverageImage].Params = {{0}, {100}, {12.5}};
    // Default curves, then a steep red, flat green and three-point blue curve.
    e[ocColorCurves].Texts = {kVoidText,
                              "100900000000000000000000"
                              "500500000000000000000000"
                              "200100600700800990000000"};
    e[ocColorCurves].Params = {{-20, 60, -20, 60, -20, 60}, {60, -20, 0, 10, 5, 6}};
    e[ocWhiteBalance].Params = {{2, 1, 1, 1, 2, 0, 0, 0}, {3, 1, 1, 1, 3, 0, 0, 0},
                                {4, 1, 1, 1, 4, 0, 0, 0}, {6, 1.5, 1, 0.5, 6, 10, -3, 7}};
    e[ocAttenuateOneColor].Params = {{100, 50, 20, 30, 2}, {100, 100, 0, 100, 4},
                                     {70, 30, 10, 40, 6}};
    e[ocHueAndSaturation].Params = {{120, 50, 0, 0, 0}, {-75, -30, -5, 20, 1}};
    e[ocColorBalance].Params = {{100, -50, 25, 40, -60, 0}};
    // The blend form of an entry without its third value; "/" by 0 (a factor of 1);
    // divide and distance.
    e[ocMerge].Params = {{0.25, 2},
                         {3, 2, 4, 0, 2, 1, 1, 5, 3},
                         {1, 0, 1, 0, 1, 3, 1, 0, 4},
                         {2, 1.5, 1, 0, 3, -1, 1, 0, 7}};
    return e;
  }();
  return extras;
}

// A neighbour of every default within the field's limits, one step up (sign 1) or down
// (sign -1) where the limits allow, else the other way.
std::vector<double> Neighbours(const TParamDialog& d, double sign) {
  std::vector<double> v;
  for (const TParamField& f : d.Fields) {
    double x = f.Default + sign * f.Step;
    if (x > f.Max || x < f.Min) x = f.Default - sign * f.Step;
    if (x > f.Max || x < f.Min) x = f.Default;
    if (!f.Decimals) x = std::clamp(std::nearbyint(x), std::ceil(f.Min), std::floor(f.Max));
    if (f.NonZero && x == 0) x = f.Default;
    v.push_back(x);
  }
  return v;
}

// The dialog's defaults as the document's dialog shows them, their neighbours, and the
// extra sets of the table.
std::vector<std::vector<double>> ParameterSets(int32_t code, const TAstroDocument& doc) {
  std::vector<std::vector<double>> sets;
  if (std::unique_ptr<TParamDialog> d = DialogFor(code, FilterRegistry())) {
    const TFilterOperation* op = FilterRegistry().Find(code);
    if (op->PrepareDialog) op->PrepareDialog(*d, &doc, Options());
    std::vector<double> defaults;
    for (const TParamField& f : d->Fields) defaults.push_back(f.Default);
    sets.push_back(defaults);
    for (double sign : {1.0, -1.0}) {
      const std::vector<double> n = Neighbours(*d, sign);
      if (std::find(sets.begin(), sets.end(), n) == sets.end()) sets.push_back(n);
    }
  } else {
    sets.push_back({});
  }
  if (auto it = Extras().find(code); it != Extras().end())
    for (const std::vector<double>& p : it->second.Params)
      if (std::find(sets.begin(), sets.end(), p) == sets.end()) sets.push_back(p);
  return sets;
}

// ---------------------------------------------------------------------------- references

struct TRefInput {
  double S;            // this image's sample as the operation reads it
  double O;            // the other image's sample (two-image steps)
  const TIPFilter* Step;
  double Min, Max;     // data range after the refresh (linear scaling)
  double OtherMean;    // mean of the other plane (multiply, divide)

  double P(int32_t k, double def) const { return Step->HasParam(k) ? Step->GetParam(k) : def; }
};

struct TReference {
  std::function<double(const TRefInput&)> F;
  // With a second image of another size only the overlap from (0, 0) changes; otherwise
  // such a pair is refused.
  bool Overlap = false;
};

const std::map<int32_t, TReference>& References() {
  static const std::map<int32_t, TReference> refs = [] {
    std::map<int32_t, TReference> r;
    r[ocAddConstant].F = [](const TRefInput& in) { return in.S + in.P(1, 0); };
    r[ocAddPedestal].F = [](const TRefInput& in) {
      const double v = in.P(1, 0);
      if (v == 0) return in.S;  // nothing at all, even outside 0..65535
      double m = std::fmod(in.S + v, 65536.0);
      if (m < 0) m += 65536.0;
      return m >= 65536.0 ? 0.0 : m;
    };
    r[ocMultiplyConstant].F = [](const TRefInput& in) { return in.S * in.P(1, 1); };
    r[ocDivideConstant].F = [](const TRefInput& in) {
      const double p = in.P(1, 2);
      return p == 0 ? in.S : in.S / p;
    };
    r[ocLinearScaling].F = [](const TRefInput& in) {
      const double p = in.P(1, 10000);
      if (!(in.Max > in.Min && p > 0)) return in.S;
      return (in.S - in.Min) * p / (in.Max - in.Min);
    };
    r[ocLogarithmicScaling].F = [](const TRefInput& in) {
      return in.S >= 1 ? in.P(1, 1000) * std::log(in.S) : 0.0;
    };
    r[ocClampMinimum].F = [](const TRefInput& in) {
      return in.S < float(in.P(1, 0)) ? double(float(in.P(2, 0))) : in.S;
    };
    r[ocClampMaximum].F = [](const TRefInput& in) {
      return in.S > float(in.P(1, 65535)) ? double(float(in.P(2, 65535))) : in.S;
    };
    // Another size adds over the overlap (regression: such a pair was left alone and the
    // step recorded all the same).
    r[ocAddImage] = {[](const TRefInput& in) { return in.S + in.O; }, true};
    r[ocSubtractImage].F = [](const TRefInput& in) { return in.S - in.O; };
    r[ocMultiplyImage].F = [](const TRefInput& in) {
      if (in.OtherMean == 0) return in.S;
      const double v = in.S * in.O / in.OtherMean;
      return v > 1e25 ? 1e25 : v < -1e25 ? -1e25 : v;
    };
    r[ocDivideImage].F = [](const TRefInput& in) {
      return in.O > 1e-6 && in.OtherMean != 0 ? in.OtherMean * in.S / in.O : in.S;
    };
    r[ocMinimumImage].F = [](const TRefInput& in) { return in.O < in.S ? in.O : in.S; };
    r[ocMaximumImage].F = [](const TRefInput& in) { return in.O > in.S ? in.O : in.S; };
    r[ocDistanceImage].F = [](const TRefInput& in) { return std::fabs(in.S - in.O); };
    r[ocAverageImage].F = [](const TRefInput& in) {
      const double p = in.P(1, -1);
      const double w = p >= 0 && p <= 100 ? p / 100 : 0.5;
      return w * in.S + (1 - w) * in.O;
    };
    // Only the overlap is written. A is the mean of the transformed second plane.
    r[ocMerge] = {[](const TRefInput& in) {
                    if (!in.Step->HasParam(3)) return in.P(1, 1) * in.S + in.P(2, 1) * in.O;
                    auto op = [&](int32_t k, double v) {
                      const int32_t o = int32_t(in.P(k, 1));
                      const double c = in.P(k + 1, o >= 3 ? 1 : 0);
                      return o == 2 ? v - c : o == 3 ? v * c : o == 4 ? (c == 0 ? v : v / c) : v + c;
                    };
                    const double o = op(3, op(1, in.S)), u = op(7, op(5, in.O));
                    double a = op(7, op(5, in.OtherMean));
                    if (a == 0) a = 1;
                    switch (int32_t(in.P(9, 1))) {
                      case 2: return o - u;
                      case 3: return o * u / a;
                      case 4: return u == 0 ? a * o : a * o / u;
                      case 5: return u < o ? u : o;
                      case 6: return o > u ? o : u;
                      case 7: return std::fabs(o - u);
                      case 8: return (o + u) / 2;
                      default: return o + u;
                    }
                  },
                  true};
    return r;
  }();
  return refs;
}

// got against the reference want (before the refresh) within the float arithmetic of the
// operation: a few ulps of the largest magnitude involved. Integer images round an exact
// half to the even neighbour; a value that only lies near a half may go either way.
bool Matches(float got, double want, double magnitude, bool isFloat) {
  const float wf = float(want);
  if (!(std::fabs(wf) < float(kCorruptLimit))) return got == 0.0f;
  const double tol = 2e-6 * std::max({1.0, std::fabs(want), magnitude});
  if (isFloat) return std::fabs(double(got) - want) <= tol;
  if (double(got) == std::nearbyint(want)) return true;
  const double lo = std::floor(want);
  if (want != lo + 0.5 && std::fabs(want - (lo + 0.5)) <= tol && (got == lo || got == lo + 1))
    return true;
  return tol >= 0.5 && std::fabs(double(got) - want) <= tol + 0.5;
}

// ---------------------------------------------------------------------------- fakes

class TSweepHost : public IFilterHost {
 public:
  std::vector<TAstroDocument*> Docs;
  TAstroDocument* Pick = nullptr;
  std::vector<std::string> Errors;
  std::vector<TAstroDocument*> OpenDocuments() override { return Docs; }
  TAstroDocument* ChooseDocument(std::string_view, const std::vector<TAstroDocument*>&) override {
    return Pick;
  }
  TAstroDocument* AdoptDocument(std::unique_ptr<TAstroDocument>) override { return nullptr; }
  void ShowError(const std::string&, const std::string& text) override { Errors.push_back(text); }
  void ShowNotice(const std::string&, const std::string&) override {}
};

// Accepts what it is shown.
class TAcceptDialog : public IParameterDialog {
 public:
  bool Ask(const TParamDialog&, std::vector<double>&, std::string&) override { return true; }
  // Keeps the document's stars: a step with its dialog's defaults searches none.
  bool AskFindStars(TFindStarsParams&, const TPreviousStarsButton&, bool& keepPrevious) override {
    keepPrevious = true;
    return true;
  }
  bool AskAlign(TAlignSettings&, TAstroDocument*) override { return true; }
};

// The user stops at the first row reported.
class TAbortFirst : public IFilterProgress {
 public:
  std::atomic<int32_t> Reports{0};
  bool Report(int32_t, int32_t, int32_t, int32_t) override {
    Reports.fetch_add(1);
    return false;
  }
};

// ---------------------------------------------------------------------------- the sweep

struct TRun {
  int32_t Code = 0;
  std::vector<double> Params;
  std::string Text = kVoidText;
  TImageKind Kind{};
  TMaskKind Mask = TMaskKind::None;
  TSecond Second = TSecond::None;

  std::string Describe() const {
    std::ostringstream o;
    o << "code " << Code << " (" << OperationName(Code) << "), " << Kind.Name
      << (Mask == TMaskKind::Feathered ? ", masked"
          : Mask == TMaskKind::Empty   ? ", empty mask"
                                       : "")
      << ", params {";
    for (size_t i = 0; i < Params.size(); ++i) o << (i ? ", " : "") << FormatG(Params[i], 15);
    o << "}";
    if (Text != kVoidText) o << ", text \"" << Text << "\"";
    if (Second != TSecond::None)
      o << ", second "
        << (Second == TSecond::SameKind    ? "same kind"
            : Second == TSecond::OtherKind ? "other kind"
            : Second == TSecond::ZeroMean  ? "mean 0"
                                           : "smaller");
    return o.str();
  }
};

class RegistrySweep : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    Saved_ = Options();
    Options().Image.DuplicateOneOps = false;
    Options().Image.DuplicateRotation = false;
    Options().Image.DuplicateResizeBinning = false;
    Options().Image.DuplicateCrop = false;
    Options().Misc.UndoLevels64 = 4;
    OverrideProcessorCount(2);
  }
  void TearDown() override {
    Options() = Saved_;
    OverrideProcessorCount(0);
  }

  // A fresh document pair for the run.
  struct TSetup {
    std::unique_ptr<TAstroDocument> Doc, Second;
  };
  TSetup Make(const TRun& run) const {
    const auto it = Extras().find(run.Code);
    TSetup s;
    s.Doc = MakeDoc(run.Kind, run.Mask,
                    it != Extras().end() ? it->second.Prepare : std::function<void(TAImage&)>());
    s.Second = MakeSecond(run.Second, run.Kind.Colour);
    if (s.Second && it != Extras().end() && it->second.PrepareSecond) {
      it->second.PrepareSecond(s.Second->Image());
      s.Second->Image().RefreshStatistics();
    }
    return s;
  }

  TFilterContext Context(TSweepHost& host, IFilterProgress* progress, const TSetup& s) {
    host.Docs = {s.Doc.get()};
    if (s.Second) host.Docs.push_back(s.Second.get());
    host.Pick = s.Second.get();
    TFilterContext ctx;
    ctx.Host = &host;
    ctx.Dialog = &Dialog_;
    ctx.Progress = progress;
    return ctx;
  }

  static TIPFilter StepOf(const TRun& run) {
    TIPFilter step(run.Code);
    for (size_t i = 0; i < run.Params.size(); ++i) step.SetParam(int32_t(i) + 1, run.Params[i]);
    step.TextParam = run.Text;
    return step;
  }

  // Runs one parameter set; true when the step was applied.
  bool Sweep(const TRun& run);

  // The menu command, its dialog accepted as shown, does what the step with the dialog's
  // defaults does.
  void CheckCommand(int32_t code, const TImageKind& kind, TMaskKind mask,
                    const std::vector<double>& defaults);
  void CheckRecord(const THistoryItem& entry);
  void CheckReference(const TRun& run, const TIPFilter& step, const TAImage& before,
                      const TAImage* second, const TAImage& after);
  void CheckMask(const TIPFilter& step, const TState& before, const TAImage& after);

 private:
  TQVOptions Saved_;
  TAcceptDialog Dialog_;
};

void RegistrySweep::CheckCommand(int32_t code, const TImageKind& kind, TMaskKind mask,
                                 const std::vector<double>& defaults) {
  TRun run;
  run.Code = code;
  run.Params = defaults;
  run.Kind = kind;
  run.Mask = mask;
  run.Second = CodeInfo(code).IsDual() ? TSecond::SameKind : TSecond::None;
  SCOPED_TRACE("the menu command: " + run.Describe());
  TSweepHost commandHost, stepHost;
  TSetup a = Make(run), b = Make(run);
  const TFilterContext commandCtx = Context(commandHost, nullptr, a);
  const TFilterContext stepCtx = Context(stepHost, nullptr, b);
  const TFilterResult byCommand = RunFilterCommand(a.Doc.get(), code, commandCtx);
  TIPFilter step = StepOf(run);
  const TFilterResult byStep = RunCommandStep(*b.Doc, step, stepCtx);
  EXPECT_EQ(byCommand.Status, byStep.Status) << byCommand.Message;
  EXPECT_EQ(Diff(StateOf(*a.Doc), StateOf(*b.Doc)), "");
}

void RegistrySweep::CheckRecord(const THistoryItem& entry) {
  const std::string line = entry.RecordLine();
  ASSERT_GE(line.size(), 72u) << line;
  char tag[8];
  std::snprintf(tag, sizeof tag, "A%.3d", int(entry.Code));
  EXPECT_EQ(line.substr(line.size() - 4), tag) << line;
  THistoryItem parsed;
  ASSERT_TRUE(THistoryItem::ParseRecord(line, parsed)) << line;
  EXPECT_EQ(parsed.Code, entry.Code) << line;
  EXPECT_EQ(parsed.Masked, entry.Masked) << line;
  EXPECT_EQ(parsed.Text, entry.Text) << line;
  for (size_t k = 0; k < entry.Params.size(); ++k) {
    double want = entry.Params[k];
    if (want != kUnsetParam) {
      ASSERT_TRUE(ParseDouble(FormatG(want, 15), want));
    }
    EXPECT_EQ(parsed.Params[k], want) << "p" << k + 1 << " of " << line;
  }
}

void RegistrySweep::CheckReference(const TRun& run, const TIPFilter& step, const TAImage& before,
                                   const TAImage* second, const TAImage& after) {
  const auto it = References().find(run.Code);
  if (it == References().end()) return;
  const TReference& ref = it->second;
  ASSERT_TRUE(after.SameSize(before, true));
  const bool isFloat = after.IsFloat != 0;
  TRefInput in{0, 0, &step, 0, 0, 0};
  // The data range as the refresh leaves it, over every plane.
  in.Min = std::numeric_limits<double>::infinity();
  in.Max = -in.Min;
  for (const TBWImage* p : Planes(before))
    for (int32_t i = 0; i < p->Count; ++i) {
      const double v = Cleaned(p->Data[i], before.IsFloat != 0);
      in.Min = std::min(in.Min, v);
      in.Max = std::max(in.Max, v);
    }
  const std::vector<const TBWImage*> mine = Planes(before), got = Planes(after);
  const uint16_t* weights = run.Mask != TMaskKind::None ? before.Mask->Weights() : nullptr;
  for (size_t p = 0; p < mine.size(); ++p) {
    const TBWImage* other = nullptr;
    if (second)
      other = second->IsColour() ? Planes(*second)[p] : second->MainPlane.get();
    if (other) {
      double sum = 0;
      for (int32_t i = 0; i < other->Count; ++i) sum += other->Data[i];
      in.OtherMean = sum / other->Count;
    }
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t i = x + y * kW;
        in.S = mine[p]->Data[i];
        const bool inside = !other || (x < other->Width && y < other->Height);
        double want = in.S;
        double magnitude = std::fabs(in.S);
        if (inside) {
          in.O = other ? other->Data[x + y * other->Width] : 0.0;
          want = ref.F(in);
          magnitude = std::max({magnitude, std::fabs(in.O), std::fabs(in.P(1, 0))});
        }
        if (weights) {
          const double g = weights[i] / 65535.0;
          if (weights[i] == 0) want = in.S;
          else if (weights[i] != 65535) want = g * want + (1 - g) * in.S;
        }
        const float v = got[p]->Data[i];
        if (!Matches(v, want, magnitude, isFloat)) {
          ADD_FAILURE() << "plane " << p << " (" << x << ", " << y << "): got " << v
                        << ", reference " << want << " from " << in.S << " and " << in.O;
          return;
        }
      }
  }
}

void RegistrySweep::CheckMask(const TIPFilter& step, const TState& before, const TAImage& after) {
  const TState now = StateOf(after);
  const auto it = Extras().find(step.Code);
  const bool inverted =
      it != Extras().end() && it->second.InvertsMask && it->second.InvertsMask(step);
  // Filling outside the mask selects its complement: full weight is what must stay.
  const uint16_t untouched = inverted ? 65535 : 0;
  for (size_t p = 0; p < before.Pixels.size(); ++p)
    for (size_t i = 0; i < before.Pixels[p].size(); ++i) {
      if (before.Mask[i] != untouched) continue;
      const uint32_t want = AsBits(Cleaned(AsFloat(before.Pixels[p][i]), now.Float != 0));
      if (now.Pixels[p][i] != want) {
        ADD_FAILURE() << "weight " << untouched << " at plane " << p << " sample " << i
                      << " changed: " << AsFloat(before.Pixels[p][i]) << " became "
                      << AsFloat(now.Pixels[p][i]);
        return;
      }
    }
}

bool RegistrySweep::Sweep(const TRun& run) {
  SCOPED_TRACE(run.Describe());
  const TFilterOperation* op = FilterRegistry().Find(run.Code);
  TSweepHost host;
  TSetup s = Make(run);
  TFilterContext ctx = Context(host, nullptr, s);
  // Copies for the references: the run changes the document's image.
  const std::unique_ptr<TAImage> beforeImage = s.Doc->Image().NewLike(true, true);
  const TState before = StateOf(*s.Doc);
  TIPFilter step = StepOf(run);
  // A set that the operation's own check refuses (a neighbour of a default beyond this
  // tiny image) must be refused without a trace.
  const std::string refusal = op->Check ? op->Check(step, s.Doc->Image()) : std::string();
  // Pairs of another size: combined over the overlap where the reference says so, else
  // refused.
  const auto ref = References().find(run.Code);
  const bool overlap = ref != References().end() && ref->second.Overlap;
  const auto extra = Extras().find(run.Code);
  const bool takesFrame = extra != Extras().end() && extra->second.TakesSecondFrame;
  const bool mayFail =
      !refusal.empty() || (run.Second == TSecond::Smaller && !overlap && !takesFrame);
  const TFilterResult r = RunCommandStep(*s.Doc, step, ctx);
  const TState state = StateOf(*s.Doc);
  if (!refusal.empty()) {
    EXPECT_EQ(r.Status, TFilterStatus::Failed);
    EXPECT_NE(r.Message.find(refusal), std::string::npos) << r.Message;
  }
  if (r.Status != TFilterStatus::Done) {
    // Refused or cancelled: nothing changed and nothing was recorded.
    if (r.Status == TFilterStatus::Failed && !mayFail)
      ADD_FAILURE() << "failed: " << r.Message;
    EXPECT_NE(r.Status, TFilterStatus::Refused);
    EXPECT_EQ(Diff(state, before), "");
    EXPECT_EQ(s.Doc->SnapshotCount(), 0);
    EXPECT_FALSE(s.Doc->IsModified());
    return false;
  }
  if (run.Second == TSecond::Smaller && !overlap && !takesFrame)
    ADD_FAILURE() << "a second image of another size was taken without a rule for it";
  if (takesFrame && s.Second) {
    EXPECT_EQ(state.W, s.Second->Image().Width());
    EXPECT_EQ(state.H, s.Second->Image().Height());
    EXPECT_EQ(state.Colour, before.Colour);
  }
  EXPECT_TRUE(s.Doc->IsModified());
  EXPECT_EQ(s.Doc->SnapshotCount(), 1);
  const THistoryList& history = s.Doc->Image().History;
  EXPECT_EQ(history.Count(), int32_t(before.History.size()) + 1);
  const THistoryItem* entry = history.Item(history.Count() - 1);
  if (!entry) {
    ADD_FAILURE() << "no history entry";
    return true;
  }
  EXPECT_EQ(entry->Code, run.Code);
  EXPECT_EQ(entry->Masked, run.Mask != TMaskKind::None);
  CheckRecord(*entry);
  CheckReference(run, step, *beforeImage, s.Second ? &s.Second->Image() : nullptr,
                 s.Doc->Image());
  // The mask restricts every operation that keeps the image's size and kind and changes
  // values; one that moves pixels (its descriptor says so) carries them across the mask's
  // edge by design.
  const bool sameFrame = state.W == before.W && state.H == before.H &&
                         state.Colour == before.Colour && state.Float == before.Float;
  if (run.Mask != TMaskKind::None && sameFrame && !(op->Flags & kOpMovesPixels)) {
    SCOPED_TRACE("outside the mask");
    CheckMask(step, before, s.Doc->Image());
  }

  // Undo gives back the state of before bit for bit; redo the result.
  EXPECT_TRUE(s.Doc->UndoRedo());
  EXPECT_EQ(Diff(StateOf(*s.Doc), before), "") << "after undo";
  EXPECT_TRUE(s.Doc->UndoRedo());
  EXPECT_EQ(Diff(StateOf(*s.Doc), state), "") << "after redo";

  // Abort at the first reported row.
  {
    SCOPED_TRACE("aborted");
    TSweepHost abortHost;
    TSetup a = Make(run);
    TAbortFirst abort;
    TFilterContext actx = Context(abortHost, &abort, a);
    TIPFilter again = StepOf(run);
    const TFilterResult ar = RunCommandStep(*a.Doc, again, actx);
    if (ar.Status == TFilterStatus::Cancelled) {
      EXPECT_GT(abort.Reports.load(), 0) << "cancelled without an abort";
      EXPECT_EQ(Diff(StateOf(*a.Doc), before), "");
      EXPECT_EQ(a.Doc->SnapshotCount(), 0);
      EXPECT_FALSE(a.Doc->IsModified());
    } else {
      EXPECT_EQ(ar.Status, TFilterStatus::Done) << ar.Message;
      EXPECT_EQ(abort.Reports.load(), 0) << "reported rows, was told to stop, and went on";
      EXPECT_EQ(Diff(StateOf(*a.Doc), state), "");
    }
  }

  // The record replays to the same result.
  if (THistoryItem parsed; THistoryItem::ParseRecord(entry->RecordLine(), parsed)) {
    SCOPED_TRACE("replayed from the record");
    TSweepHost replayHost;
    TSetup p = Make(run);
    TFilterContext pctx = Context(replayHost, nullptr, p);
    replayHost.Pick = nullptr;  // the record must name the second image itself
    std::vector<TIPFilter> steps(1);
    steps[0].FromHistoryItem(parsed);
    const TFilterResult pr = RunSteps(*p.Doc, steps, pctx);
    EXPECT_EQ(pr.Status, TFilterStatus::Done) << pr.Message;
    EXPECT_EQ(Diff(StateOf(*p.Doc), state), "");
  }

  // Without an undo copy (a later step of a macro) the step works from copies of its own
  // and gives the same pixels; the history entry is the caller's.
  {
    SCOPED_TRACE("in place, without an undo copy");
    TSweepHost placeHost;
    TSetup p = Make(run);
    TFilterContext pctx = Context(placeHost, nullptr, p);
    TIPFilter again = StepOf(run);
    p.Doc->ApplyOutsideValue();
    if (op->Flags & kOpNeedsUndo) {
      EXPECT_THROW(again.Execute(*p.Doc, false, pctx), std::exception);
    } else {
      again.Execute(*p.Doc, false, pctx);
      EXPECT_FALSE(again.Cancelled);
      p.Doc->RefreshStats();
      TState inPlace = StateOf(*p.Doc);
      inPlace.History = state.History;
      // The view's low bound at 0 comes with the entry, which is the caller's as well.
      if (op->Flags & kOpViewFromZero) {
        inPlace.Low = state.Low;
        inPlace.High = state.High;
        inPlace.Type = state.Type;
      }
      EXPECT_EQ(Diff(inPlace, state), "");
    }
  }

  // A live window: two previews and a cancel leave the image as it was; a preview and
  // "OK" keep the same result as the command.
  {
    SCOPED_TRACE("live window");
    TSweepHost liveHost;
    TSetup p = Make(run);
    TFilterContext pctx = Context(liveHost, nullptr, p);
    {
      std::unique_ptr<TLiveFilter> live = BeginLive(*p.Doc, pctx);
      if (!live) {
        ADD_FAILURE() << "no live window";
        return true;
      }
      TIPFilter a = StepOf(run), b = StepOf(run);
      EXPECT_TRUE(live->Preview(a));
      EXPECT_TRUE(live->Preview(b));
      live->CancelLive();
    }
    EXPECT_EQ(Diff(StateOf(*p.Doc), before), "") << "after cancel";
    EXPECT_EQ(p.Doc->SnapshotCount(), 0);
    {
      std::unique_ptr<TLiveFilter> live = BeginLive(*p.Doc, pctx);
      if (!live) {
        ADD_FAILURE() << "no live window";
        return true;
      }
      TIPFilter a = StepOf(run);
      EXPECT_TRUE(live->Preview(a));
      EXPECT_TRUE(live->Commit(a));
    }
    EXPECT_EQ(Diff(StateOf(*p.Doc), state), "") << "after OK";
    EXPECT_EQ(p.Doc->SnapshotCount(), 1);
  }
  return true;
}

TEST_P(RegistrySweep, EveryParameterSetOnEveryImage) {
  const int32_t code = GetParam();
  const TFilterOperation* op = FilterRegistry().Find(code);
  ASSERT_NE(op, nullptr);
  const bool dual = CodeInfo(code).IsDual();
  std::unique_ptr<TParamDialog> dialog = DialogFor(code, FilterRegistry());
  std::vector<std::string> texts = {kVoidText};
  if (dialog && dialog->HasText) {
    const auto it = Extras().find(code);
    ASSERT_TRUE(it != Extras().end() && !it->second.Texts.empty())
        << "a step with a text field needs its texts in the sweep's table";
    texts = it->second.Texts;
  }
  std::vector<TSecond> seconds = {TSecond::None};
  if (dual)
    seconds = {TSecond::SameKind, TSecond::OtherKind, TSecond::Smaller, TSecond::ZeroMean};
  int32_t applied = 0;
  for (const TImageKind& kind : kKinds)
    for (TMaskKind mask : {TMaskKind::None, TMaskKind::Feathered, TMaskKind::Empty}) {
      // Defaults that follow the document (its size, its mask) are taken from it.
      const std::unique_ptr<TAstroDocument> probe = MakeDoc(kind, mask, nullptr);
      const std::vector<std::vector<double>> sets = ParameterSets(code, *probe);
      if (!dialog || !dialog->HasText) CheckCommand(code, kind, mask, sets[0]);
      for (const std::vector<double>& params : sets)
        for (const std::string& text : texts)
          for (TSecond second : seconds) {
            TRun run;
            run.Code = code;
            run.Params = params;
            run.Text = text;
            run.Kind = kind;
            run.Mask = mask;
            run.Second = second;
            if (Sweep(run)) ++applied;
            if (HasFatalFailure()) return;
          }
    }
  EXPECT_GT(applied, 0) << "no parameter set applied the operation";
}

std::string CodeName(const ::testing::TestParamInfo<int32_t>& info) {
  std::string name = "c";
  name += std::to_string(info.param);
  name += '_';
  for (char c : OperationName(info.param))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistrySweep, ::testing::ValuesIn(FilterRegistry().Codes()),
                         CodeName);

}  // namespace
