#include "logic/View3dLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "annotate/Img32.h"
#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "image/ImaColor.h"
#include "plane/LibThreads.h"
#include "visu/ImaPalette.h"

namespace orlu {

namespace {

constexpr double kDeg = std::numbers::pi / 180;
// Bands of the fill per worker: more balance the uneven relief, but each walks all squares.
constexpr int32_t kView3dBands = 2;

// Display level 0..255 of a value through the image's own visualization.
int32_t LevelOf(const TImageVisu& v, float x) {
  if (!(v.High > v.Low) || std::isnan(x)) return 0;
  if (x <= v.Low) return 0;
  if (x >= v.High) return 255;
  const int32_t i = Round((double(x) - v.Low) * 4095.0 / (double(v.High) - v.Low));
  return v.LevelTable[size_t(std::clamp(i, 0, 4095))];
}

}  // namespace

int32_t View3dPictureWidth(int32_t panelWidth) { return std::clamp(panelWidth, 4, 1800); }
int32_t View3dPictureHeight(int32_t panelHeight) { return std::clamp(panelHeight, 4, 1024); }

int32_t View3dPatch(int32_t width, int32_t height, int32_t scale) {
  return std::max(width, height) / std::max(1, scale) + 64;
}

int32_t View3dOctant(double angle) {
  const int32_t deg = Round(angle / kDeg);
  return ((deg / 45) % 8 + 8) % 8;
}

void TView3dScene::Project(int32_t u, int32_t v, int32_t level, int32_t& sx, int32_t& sy) const {
  const double s = Scale_;
  sx = X0_ + Round((u * Cos_ + v * Sin_) * 2 * s);
  const int32_t d = Round((v * Cos_ - u * Sin_) * s);
  sy = Y0_ - d - Round(level * Lift_);
}

void TView3dScene::Build(const TAImage* image, const TView3dParams& p, int32_t width,
                         int32_t height, int32_t patch) {
  Width_ = std::max(1, width);
  Height_ = std::max(1, height);
  Image_ = image;
  Empty_ = image == nullptr;
  Patch_ = std::clamp(patch, 2, 2048);
  if (Empty_) return;
  Scale_ = std::clamp(p.Scale, 1, 64);
  const double s = Scale_;
  Cos_ = std::cos(p.Angle);
  Sin_ = std::sin(p.Angle);
  Lift_ = std::sqrt(s / 5);
  Octant_ = View3dOctant(p.Angle);
  // A centre beyond the patch's reach of the image shows nothing more: held there, so that the
  // pixel arithmetic stays in range.
  const double reach = double(Patch_) + 1;
  const double cx = std::isfinite(p.CentreX) ? std::clamp(p.CentreX, -reach, image->Width() + reach) : 0;
  const double cy = std::isfinite(p.CentreY) ? std::clamp(p.CentreY, -reach, image->Height() + reach) : 0;
  const int32_t ix = Trunc(cx), iy = Trunc(cy);
  const double fx = cx - ix, fy = cy - iy;
  X0_ = Width_ / 2 - Round(2 * s * (fx * Cos_ + fy * Sin_));
  Y0_ = Height_ / 2 + 96 + Round(2 * s * (fy * Cos_ - fx * Sin_)) / 2;
  const int32_t n = Patch_, half = n / 2;
  Col0_ = ix - half;
  Row0_ = iy - half;
  const TImageVisu& visu = image->Visu;
  SlopeFactor_ = visu.High > visu.Low ? 4095.0 / (double(visu.High) - visu.Low) : 0;
  const size_t count = size_t(n) * size_t(n);
  Sx_.resize(count);
  Sy_.resize(count);
  D_.resize(count);
  Level_.resize(count);
  const TBWImage& plane = *image->MainPlane;
  const int32_t w = image->Width(), h = image->Height();
  // Each worker fills its own rows of the patch.
  ParallelRows(n, 0, [&](int32_t j) {
    const int32_t row = Row0_ + j, v = j - half;
    const bool rowIn = row >= 0 && row < h;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t col = Col0_ + i, u = i - half;
      const size_t k = size_t(j) * size_t(n) + size_t(i);
      if (!rowIn || col < 0 || col >= w) {
        Level_[k] = -1;
        continue;
      }
      const int32_t level = LevelOf(visu, plane.GetPixelUnchecked(col, row));
      Level_[k] = int16_t(level);
      Sx_[k] = X0_ + Round((u * Cos_ + v * Sin_) * 2 * s);
      D_[k] = Round((v * Cos_ - u * Sin_) * s);
      Sy_[k] = Y0_ - D_[k] - Round(level * Lift_);
    }
  });
}

void TView3dScene::InnerRange(int32_t a, bool rowsOutside, bool uUp, bool vDown, int32_t top,
                              int32_t bottom, int32_t& lo, int32_t& hi) const {
  const int32_t q = Patch_ - 1, half = Patch_ / 2;
  // The square's centre in patch offsets, linear in the inner index b.
  auto centre = [&](int32_t b, double& u, double& v) {
    const int32_t iu = rowsOutside ? b : a, iv = rowsOutside ? a : b;
    u = (uUp ? iu : q - 1 - iu) + 0.5 - half;
    v = (vDown ? q - 1 - iv : iv) + 0.5 - half;
  };
  double u0, v0, u1, v1;
  centre(0, u0, v0);
  centre(1, u1, v1);
  const double s = Scale_;
  // Corners lie within 1.42 s across and 0.71 s down of the centre, plus rounding; heights
  // only lift them, by up to 255 levels.
  const double m = 2 * s + 2;
  double from = 0, to = q - 1;
  auto keep = [&](double at0, double step, double low, double high) {
    if (step == 0) {
      if (at0 < low || at0 > high) from = 1, to = 0;
      return;
    }
    double b1 = (low - at0) / step, b2 = (high - at0) / step;
    if (b1 > b2) std::swap(b1, b2);
    from = std::max(from, b1);
    to = std::min(to, b2);
  };
  const double x0 = X0_ + 2 * s * (u0 * Cos_ + v0 * Sin_);
  const double x1 = X0_ + 2 * s * (u1 * Cos_ + v1 * Sin_);
  keep(x0, x1 - x0, -m, Width_ + m);
  const double y0 = Y0_ - s * (v0 * Cos_ - u0 * Sin_);
  const double y1 = Y0_ - s * (v1 * Cos_ - u1 * Sin_);
  keep(y0, y1 - y0, std::max(top, 0) - m, std::min(bottom, Height_) + m + 255 * Lift_);
  if (!(from <= to)) {
    lo = 0, hi = -1;
    return;
  }
  lo = std::max(0, int32_t(std::floor(from)) - 1);
  hi = std::min(q - 1, int32_t(std::ceil(to)) + 1);
}

int32_t TView3dScene::Shade(int32_t x, int32_t y) const {
  const int32_t n = Patch_;
  const size_t p0 = size_t(y) * size_t(n) + size_t(x);
  const int16_t l0 = Level_[p0];
  if (l0 == Level_[p0 + 1] && l0 == Level_[p0 + size_t(n)] && l0 == Level_[p0 + size_t(n) + 1])
    return 0;
  const TBWImage& plane = *Image_->MainPlane;
  const float bx = float(Col0_ + x) + 0.5f, by = float(Row0_ + y) + 0.5f;
  double g = (double(plane.Bilinear(bx, by)) - plane.Bilinear(bx + float(Cos_), by + float(Sin_))) *
             SlopeFactor_;
  if (!std::isfinite(g)) g = 0;
  g = std::clamp(g, -1e6, 1e6);
  return std::clamp(Round(150 * std::atan(0.001 * g)), -12, 12);
}

namespace {

// The rows top .. bottom - 1 of a picture w pixels wide that one worker draws.
struct TBand {
  uint32_t* Codes;
  int32_t W, Top, Bottom;
};

inline void Put(const TBand& b, int32_t x, int32_t y, uint32_t c) {
  if (unsigned(x) < unsigned(b.W) && y >= b.Top && y < b.Bottom) b.Codes[int64_t(y) * b.W + x] = c;
}

// A one-pixel line between two corners (Bresenham), clipped point by point unless the caller
// knows both ends lie inside.
template <bool Clip>
void Edge(const TBand& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
  const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int32_t err = dx + dy;
  for (;;) {
    if constexpr (Clip)
      Put(b, x0, y0, c);
    else
      b.Codes[int64_t(y0) * b.W + x0] = c;
    if (x0 == x1 && y0 == y1) return;
    const int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// The quadrilateral's inside by scan lines: on each row the crossings of the edges that
// span it (upper end included, lower excluded), filled pairwise between them. Crossings are
// 16.16 fixed point: the corners are whole pixels, and rounding calls cost more than the
// spans themselves.
void FillQuad(const TBand& band, const int32_t* xs, const int32_t* ys, uint32_t face,
              uint32_t outline) {
  const int32_t w = band.W;
  int32_t top = ys[0], bottom = ys[0];
  for (int k = 1; k < 4; ++k) {
    top = std::min(top, ys[k]);
    bottom = std::max(bottom, ys[k]);
  }
  const int32_t y1 = std::max(top, band.Top), y2 = std::min(bottom, band.Bottom - 1);
  int64_t slope[4];
  for (int k = 0; k < 4; ++k) {
    const int32_t j = (k + 1) & 3;
    slope[k] = ys[j] != ys[k] ? (int64_t(xs[j] - xs[k]) * 65536) / (ys[j] - ys[k]) : 0;
  }
  for (int32_t y = y1; y <= y2; ++y) {
    int64_t cross[4];
    int m = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t j = (k + 1) & 3;
      const int32_t ya = ys[k], yb = ys[j];
      if ((ya <= y && y < yb) || (yb <= y && y < ya))
        cross[m++] = int64_t(xs[k]) * 65536 + int64_t(y - ya) * slope[k];
    }
    if (m < 2) continue;
    uint32_t* line = band.Codes + int64_t(y) * w;
    // From the first whole pixel at or after one crossing to the last at or before the next.
    auto span = [&](int64_t l, int64_t r) {
      const int64_t a = std::max<int64_t>(0, (l + 65535) >> 16);
      const int64_t b = std::min<int64_t>(w - 1, r >> 16);
      if (a <= b) std::fill(line + a, line + b + 1, face);
    };
    // Two crossings on almost every row; four where a folded square crosses itself.
    if (m == 2) {
      const int64_t l = cross[0], r = cross[1];
      l < r ? span(l, r) : span(r, l);
      continue;
    }
    for (int i = 1; i < m; ++i)
      for (int j = i; j > 0 && cross[j] < cross[j - 1]; --j) {
        const int64_t t = cross[j];
        cross[j] = cross[j - 1];
        cross[j - 1] = t;
      }
    for (int k = 0; k + 1 < m; k += 2) span(cross[k], cross[k + 1]);
  }
  int32_t left = xs[0], right = xs[0];
  for (int k = 1; k < 4; ++k) {
    left = std::min(left, xs[k]);
    right = std::max(right, xs[k]);
  }
  const bool inside = left >= 0 && right < w && top >= band.Top && bottom < band.Bottom;
  for (int k = 0; k < 4; ++k) {
    const int32_t j = (k + 1) & 3;
    if (inside)
      Edge<false>(band, xs[k], ys[k], xs[j], ys[j], outline);
    else
      Edge<true>(band, xs[k], ys[k], xs[j], ys[j], outline);
  }
}

}  // namespace

void FillScene(const TView3dScene& scene, std::vector<uint32_t>& codes) {
  const int32_t w = scene.Width(), h = scene.Height();
  codes.resize(size_t(w) * size_t(h));
  // Bands of rows, one worker each: every worker walks all squares in painter's order but
  // draws only its own rows, so each pixel gets the same writes in the same order.
  const int32_t bands = std::min(h, kView3dBands * WorkerCount());
  ParallelRows(bands, 0, [&](int32_t k) {
    const TBand band{codes.data(), w, int32_t(int64_t(h) * k / bands),
                     int32_t(int64_t(h) * (k + 1) / bands)};
    std::fill(band.Codes + int64_t(band.Top) * w, band.Codes + int64_t(band.Bottom) * w, 0u);
    scene.ForEachQuad(band.Top, band.Bottom,
                      [&](const int32_t* xs, const int32_t* ys, uint32_t face, uint32_t outline) {
                        FillQuad(band, xs, ys, face, outline);
                      });
  });
}

void ColourCodes(std::vector<uint32_t>& buffer, int32_t width, int32_t height, int32_t scale,
                 bool empty, const TAPalette& palette) {
  const size_t count = size_t(width) * size_t(height);
  if (empty || buffer.size() != count) {
    buffer.assign(count, empty ? 0xFF2C2C2Cu : 0xFF000000u);
    return;
  }
  // Colours by code value plus rise, for faces and outlines: the division by √(scale/5)
  // and the limits done once per index instead of once per pixel.
  const double lift = std::sqrt(std::max(1, scale) / 5.0);
  constexpr int32_t kBias = 1 << 16;  // codes are 0..65535, rises -height+20..20
  auto colourOf = [&](int32_t g, bool outline) {
    if (scale != 5) g = Round(g / lift);
    g = std::clamp(g, 0, 255);
    if (outline) g = 3 * g / 4;
    return 0xFF000000u | palette.Colors[size_t(g)];
  };
  std::array<uint32_t, 256> face{}, edge{};
  for (int32_t g = 0; g < 256; ++g) {
    face[size_t(g)] = colourOf(g, false);
    edge[size_t(g)] = colourOf(g, true);
  }
  const uint32_t faceLow = colourOf(-1, false), edgeLow = colourOf(-1, true);
  const uint32_t faceHigh = colourOf(kBias, false), edgeHigh = colourOf(kBias, true);
  // Where the index leaves 0..255 the division can still bring it back: those go the slow way.
  const bool exactEnds = scale == 5;
  ParallelRows(height, 0, [&](int32_t y) {
    uint32_t* row = buffer.data() + int64_t(y) * width;
    // Distance from the bottom minus the height, plus 21.
    const int32_t rise = (height - 1 - y) - height + 21;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = row[x];
      const uint32_t marker = c & 0xFF;
      const int32_t g = int32_t(c >> 8) + rise;
      if (marker == kFaceMarker)
        row[x] = unsigned(g) < 256 ? face[size_t(g)] : !exactEnds ? colourOf(g, false) : g < 0 ? faceLow : faceHigh;
      else if (marker == kOutlineMarker)
        row[x] = unsigned(g) < 256 ? edge[size_t(g)] : !exactEnds ? colourOf(g, true) : g < 0 ? edgeLow : edgeHigh;
      else
        row[x] = 0xFF000000u;
    }
  });
}

void RenderView3d(const TAImage* image, const TView3dParams& p, int32_t width, int32_t height,
                  const TAPalette& palette, std::vector<uint32_t>& pixels) {
  TView3dScene scene;
  scene.Build(image, p, width, height, View3dPatch(width, height, p.Scale));
  if (!scene.Empty()) FillScene(scene, pixels);
  ColourCodes(pixels, scene.Width(), scene.Height(), p.Scale, scene.Empty(), palette);
}

std::string View3dStatus(const TView3dParams& p) {
  double deg = std::fmod(p.Angle / kDeg, 360.0);
  if (deg < 0) deg += 360;
  std::string a = FormatFixed(deg, 1);
  if (a == "360.0") a = "0.0";
  return "X = " + std::to_string(Round(p.CentreX)) + "  Y = " + std::to_string(Round(p.CentreY)) +
         "   " + "Angle" + " = " + a + "°";
}

double TurnAngle(double angle, double deg) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double a = angle + deg * kDeg;
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a, kTwoPi);
  if (a < 0) a += kTwoPi;
  return a;
}

std::string SequenceFrameName(const std::string& chosen, int32_t k) {
  char num[16];
  std::snprintf(num, sizeof num, "%.3d", k);
  std::filesystem::path p(chosen);
  p.replace_extension();
  return p.string() + num + ".bmp";
}

std::string WriteSequence(const std::string& chosen, double step,
                          const std::function<bool(double, const std::string&)>& writeFrame) {
  if (!(step > 0)) return std::string();
  double angle = 10 * kDeg, turned = 0;
  for (int32_t k = 0; k < 100000; ++k) {
    const std::string path = SequenceFrameName(chosen, k);
    if (!writeFrame(angle, path)) return path;
    angle = TurnAngle(angle, step);
    turned += step;
    if (!(turned < 360 - step / 4)) break;
  }
  return std::string();
}

bool SavePixelsBmp(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width,
                   int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return false;
  TImg32 img;
  // Rows are top-down: row 0 of the picture (its bottom) is the buffer's last row.
  auto* last = const_cast<uint32_t*>(pixels.data() + int64_t(height - 1) * width);
  img.Wrap(last, width, height, -std::ptrdiff_t(width) * 4);
  return img.SaveBMP(path, false);
}

}  // namespace orlu
