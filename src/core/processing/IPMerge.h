// Two images made one: the "Merge" step (each image through two constant operations, then
// one combination of the pair) and the assembly of a mosaic from two overlapping images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orlu {

class TAImage;
class TBWImage;
class TFilterRegistry;

// ---------------------------------------------------------------------------- merge

// Operators of the merge's value fields, as stored (1..4).
enum TMergeOperator : int32_t { kMergePlus = 1, kMergeMinus, kMergeTimes, kMergeDivide };
// The operator texts of the lists, index 0 for operator 1.
const std::array<const char*, 4>& MergeOperatorTexts();

// A merge as a step stores it: operators and constants for each image, and the operation
// as a two-image code 61..68.
struct TMergeSettings {
  std::array<int32_t, 4> Ops{kMergePlus, kMergePlus, kMergePlus, kMergePlus};
  std::array<double, 4> Values{0, 0, 0, 0};
  int32_t Operation = 61;

  // "+" and "-" start from 0, "x" and "/" from 1.
  static double NeutralValue(int32_t op) { return op >= kMergeTimes ? 1.0 : 0.0; }
};

// (v op1 c1) op2 c2 for image 1 (first = 0) or (w op3 c3) op4 c4 for image 2 (first = 2).
double MergeTransform(const TMergeSettings& s, int32_t first, double v);

// Merges other into image over the overlap (the smaller width and height from (0, 0)),
// plane by plane (a monochrome other feeds every plane). The rest of image is unchanged.
void MergeImages(TAImage& image, const TAImage& other, const TMergeSettings& s);
// The replay form of an entry without its third value: a·image + b·other over the overlap.
void MergeBlend(TAImage& image, const TAImage& other, double a, double b);

// ---------------------------------------------------------------------------- mosaic

struct TMosaicPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Whether the first image given (X, size xw × xh, marked point p) is placed first (A),
// the second (Y, marked point q) being B: images of one size are ordered along the axis of
// the larger displacement of their points; otherwise the larger image comes first.
bool MosaicFirstIsA(int32_t xw, int32_t xh, TMosaicPoint p, int32_t yw, int32_t yh,
                    TMosaicPoint q);

// Where A and B go in the target so that their marked points coincide, and the target's
// size that holds both (before any nudge).
struct TMosaicLayout {
  int32_t Width = 0, Height = 0;
  TMosaicPoint A, B;
};
TMosaicLayout MosaicLayout(int32_t aw, int32_t ah, TMosaicPoint pa, int32_t bw, int32_t bh,
                           TMosaicPoint pb);

// The adjustment of B's values: t = K·v + Add.
struct TMosaicAdjust {
  double K = 1;
  double Add = 0;
};
// From contrast (−100..100) and brightness (−150..150, clamped) and the quartiles q25, q50,
// q75 of B's main plane.
TMosaicAdjust MosaicAdjustment(double contrast, double brightness, float q25, float q50,
                               float q75);
// The quartiles of a plane (q25, q50, q75).
std::array<float, 3> MosaicQuartiles(const TBWImage& plane);

// 1 inside, falling linearly to 0 at both ends over border samples (the end sample itself
// 0); border <= 0 or fade off: all 1.
std::vector<float> MosaicRamp(int32_t n, int32_t border, bool fade);

struct TMosaicSettings {
  int32_t DX = 0, DY = 0;  // nudges of B
  TMosaicAdjust Adjust;
  bool Fade = true;
  int32_t BorderX = 0, BorderY = 0;
};

// Writes the mosaic into target (sized by MosaicLayout, its planes are overwritten): A at
// layout.A, then B adjusted at layout.B moved by the nudges, each B sample mixed with the
// value there by its ramp weight w as (1 − w)·(e, or t where e is 0) + w·t. Whatever falls
// outside the target is left out. Colour planes pair as in the two-image steps; colour
// planes in parallel.
void ComposeMosaic(TAImage& target, const TAImage& a, const TAImage& b,
                   const TMosaicLayout& layout, const TMosaicSettings& s);

// "Merge" (89) as a registered two-image step: p1..p9 as TMergeSettings (operators 1..4,
// constants, the operation 1..8 for 61..68); without p3 the blend p1·image + p2·other.
// An active mask restricts it unless p10 is 0.
void RegisterMergeOperations(TFilterRegistry& registry);

}  // namespace orlu
