// The 3-D relief without Qt: the patch of display levels around the view centre, its
// projection, the squares in painter's order, their scan-line fill into a code buffer and
// the colouring of the codes by height; the turntable sequence's file names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orlu {

class TAImage;
class TAPalette;

struct TView3dParams {
  double CentreX = 0, CentreY = 0;  // image position at the centre of the view
  double Angle = 0;                 // radians
  int32_t Scale = 5;                // screen size of one image pixel and height factor, 5..15
};

// The picture of a panel: width 4..1800 by height 4..1024.
int32_t View3dPictureWidth(int32_t panelWidth);
int32_t View3dPictureHeight(int32_t panelHeight);
// Image pixels on each side of the patch: max(width, height) div scale + 64.
int32_t View3dPatch(int32_t width, int32_t height, int32_t scale);
// Which of the eight traversal orders the angle takes: (Round(degrees) div 45) mod 8.
int32_t View3dOctant(double angle);

// Codes in the buffer that the fill writes: 0 where nothing was drawn, else the square's
// code value c shifted up by 8 over a marker byte (100 faces, 50 outlines). As pixels
// (with alpha 255) they are what a polygon painter writes with those colours.
inline constexpr uint32_t kFaceMarker = 100, kOutlineMarker = 50;

class TView3dScene {
 public:
  // The patch of `patch` × `patch` image pixels (2..2048) around the centre projected into a
  // width × height picture; no image gives an empty scene.
  void Build(const TAImage* image, const TView3dParams& p, int32_t width, int32_t height,
             int32_t patch);

  int32_t Width() const { return Width_; }
  int32_t Height() const { return Height_; }
  bool Empty() const { return Empty_; }
  int32_t OriginX() const { return X0_; }
  int32_t OriginY() const { return Y0_; }
  // Screen position (rows top-down) of the point at offset (u, v) from the patch centre at
  // display level `level`.
  void Project(int32_t u, int32_t v, int32_t level, int32_t& sx, int32_t& sy) const;

  // Shade of the square whose first corner is patch point (x, y) (0..patch-2), added to that
  // corner's depth: 0 when its four corners share a level; computed only for drawn squares.
  int32_t Shade(int32_t x, int32_t y) const;

  // Calls f(xs, ys, faceCode, outlineCode) for every square that touches the picture, far
  // squares first; xs and ys hold the four corners in order around the square.
  template <class F>
  void ForEachQuad(F&& f) const {
    ForEachQuad(0, Height_, f);
  }
  // The same for the squares that touch rows top .. bottom - 1 of the picture. Only squares
  // near the picture are visited; with cull off all are tested (which must give the same).
  template <class F>
  void ForEachQuad(int32_t top, int32_t bottom, F&& f, bool cull = true) const;

 private:
  // The inner indices [lo, hi] of the squares of outer index a (in the order of ForEachQuad)
  // that may touch the columns of the picture and rows top .. bottom - 1; lo > hi for none.
  // A superset: the squares are still tested one by one.
  void InnerRange(int32_t a, bool rowsOutside, bool uUp, bool vDown, int32_t top,
                  int32_t bottom, int32_t& lo, int32_t& hi) const;

  int32_t Width_ = 0, Height_ = 0, Patch_ = 0;
  bool Empty_ = true;
  int32_t X0_ = 0, Y0_ = 0;
  int32_t Octant_ = 0;
  double Cos_ = 1, Sin_ = 0, Lift_ = 1;
  int32_t Scale_ = 5;
  // Per patch point (row-major): screen position, depth, level (-1 outside the image).
  std::vector<int32_t> Sx_, Sy_, D_;
  std::vector<int16_t> Level_;
  const TAImage* Image_ = nullptr;
  int32_t Col0_ = 0, Row0_ = 0;  // image pixel of patch point (0, 0)
  double SlopeFactor_ = 0;       // 4095 / (High - Low), 0 for an empty range
};

// Fills each square by scan lines, then its outline, into codes (width × height, rows
// top-down), painter's order kept.
void FillScene(const TView3dScene& scene, std::vector<uint32_t>& codes);
// The codes of FillScene turned into pixels 0xFFRRGGBB in place (rows top-down): the palette
// entry of the height index G = c + (distance from the bottom) - height + 21 (divided by
// √(scale/5) when scale ≠ 5, limited to 0..255), 3G/4 on outlines; black elsewhere. An
// empty scene, or a buffer of another size, becomes all 0x2C2C2C (empty) or black.
void ColourCodes(std::vector<uint32_t>& buffer, int32_t width, int32_t height, int32_t scale,
                 bool empty, const TAPalette& palette);
// Build, fill and colour in one.
void RenderView3d(const TAImage* image, const TView3dParams& p, int32_t width, int32_t height,
                  const TAPalette& palette, std::vector<uint32_t>& pixels);

// "X = 12  Y = 34   Angle = 10.0°".
std::string View3dStatus(const TView3dParams& p);
// The angle turned by deg degrees and brought into [0, 2π].
double TurnAngle(double angle, double deg);

// The frame name of the turntable sequence: the chosen name's extension replaced by
// Format("%.3d", k) + ".bmp".
std::string SequenceFrameName(const std::string& chosen, int32_t k);
// Writes frames from angle 10° on, turning by step degrees after each, while the turn so
// far is below 360 - step/4: writeFrame(angle in radians, path) saves one. Stops at the
// first frame that cannot be written and returns its path (empty when all were written).
std::string WriteSequence(const std::string& chosen, double step,
                          const std::function<bool(double, const std::string&)>& writeFrame);

// Saves 0xFFRRGGBB pixels (rows top-down) as a 24-bit BMP through a temporary file.
bool SavePixelsBmp(const std::string& path, const std::vector<uint32_t>& pixels,
                   int32_t width, int32_t height);

// ---------------------------------------------------------------------------------------

template <class F>
void TView3dScene::ForEachQuad(int32_t top, int32_t bottom, F&& f, bool cull) const {
  if (Empty_ || Patch_ < 2) return;
  const int32_t n = Patch_, q = n - 1;
  // The octant's middle direction decides which axis runs outside and both directions,
  // so that squares of greater depth come first.
  static constexpr double kMid[8][2] = {
      {0.9239, 0.3827}, {0.3827, 0.9239}, {-0.3827, 0.9239}, {-0.9239, 0.3827},
      {-0.9239, -0.3827}, {-0.3827, -0.9239}, {0.3827, -0.9239}, {0.9239, -0.3827}};
  const double c = kMid[Octant_][0], s = kMid[Octant_][1];
  const bool rowsOutside = (c < 0 ? -c : c) >= (s < 0 ? -s : s);
  const bool vDown = c > 0;  // depth grows with v: far rows first
  const bool uUp = s > 0;    // depth falls with u: small u first
  for (int32_t a = 0; a < q; ++a) {
    int32_t bLo = 0, bHi = q - 1;
    if (cull) InnerRange(a, rowsOutside, uUp, vDown, top, bottom, bLo, bHi);
    for (int32_t b = bLo; b <= bHi; ++b) {
      const int32_t iu = rowsOutside ? b : a, iv = rowsOutside ? a : b;
      const int32_t x = uUp ? iu : q - 1 - iu;
      const int32_t y = vDown ? q - 1 - iv : iv;
      const int32_t p0 = y * n + x, p1 = p0 + 1, p2 = p0 + n + 1, p3 = p0 + n;
      if (Level_[size_t(p0)] < 0 || Level_[size_t(p1)] < 0 || Level_[size_t(p2)] < 0 ||
          Level_[size_t(p3)] < 0)
        continue;
      const int32_t xs[4] = {Sx_[size_t(p0)], Sx_[size_t(p1)], Sx_[size_t(p2)], Sx_[size_t(p3)]};
      const int32_t ys[4] = {Sy_[size_t(p0)], Sy_[size_t(p1)], Sy_[size_t(p2)], Sy_[size_t(p3)]};
      int32_t x1 = xs[0], x2 = xs[0], y1 = ys[0], y2 = ys[0];
      for (int k = 1; k < 4; ++k) {
        x1 = xs[k] < x1 ? xs[k] : x1;
        x2 = xs[k] > x2 ? xs[k] : x2;
        y1 = ys[k] < y1 ? ys[k] : y1;
        y2 = ys[k] > y2 ? ys[k] : y2;
      }
      if (x2 < 0 || x1 >= Width_ || y2 < top || y1 >= bottom || y2 < 0 || y1 >= Height_)
        continue;
      int32_t code = Y0_ - (D_[size_t(p0)] + Shade(x, y));
      code = code < 0 ? 0 : code > 0xFFFF ? 0xFFFF : code;
      f(xs, ys, (uint32_t(code) << 8) | kFaceMarker, (uint32_t(code) << 8) | kOutlineMarker);
    }
  }
}

}  // namespace orlu
