// Writes what the interop check reads: the turntable sequence of a small synthetic relief
// (OUT/turn000.bmp …, 10° apart), the first frame's pixels as raw RGB rows top-down
// (OUT/frame0.rgb), and a profile across the relief as the profile window saves it
// (OUT/profile.txt) with the samples printed to stdout, one per line, as "%.9g".
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "image/ImaColor.h"
#include "logic/ProfileLogic.h"
#include "logic/View3dLogic.h"
#include "visu/ImaPalette.h"

using namespace orlu;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orlu_view3d_tool OUTDIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  TAImage img;
  img.SetSize(96, 80, false);
  img.IsFloat = 1;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      const double r2 = (x - 40.0) * (x - 40.0) + (y - 44.0) * (y - 44.0);
      img.SetAll(x, y, float(20 + 180 * std::exp(-r2 / 60.0) + 0.5 * x));
    }
  img.RefreshStatistics();
  img.Visu.SetLinear(0, 255);
  TAPalette palette;
  palette.BuildPalette(kPaletteColor, 0);
  constexpr int32_t w = 160, h = 120;
  TView3dParams p{48, 40, 0, 5};
  std::vector<uint32_t> first;
  const std::string failed =
      WriteSequence((out / "turn.bmp").string(), 10, [&](double angle, const std::string& path) {
        p.Angle = angle;
        std::vector<uint32_t> pixels;
        RenderView3d(&img, p, w, h, palette, pixels);
        if (first.empty()) first = pixels;
        return SavePixelsBmp(path, pixels, w, h);
      });
  if (!failed.empty()) {
    std::fprintf(stderr, "cannot write %s\n", failed.c_str());
    return 1;
  }
  std::ofstream raw(out / "frame0.rgb", std::ios::binary);
  for (uint32_t px : first) {
    const char rgb[3] = {char((px >> 16) & 0xFF), char((px >> 8) & 0xFF), char(px & 0xFF)};
    raw.write(rgb, 3);
  }
  const TProfileLine line = ClipProfileLine({5, 10, 120, 70}, img.Width(), img.Height());
  const std::vector<float> samples = ProfileSamples(img, line);
  if (!SaveTextFile((out / "profile.txt").string(), ProfileText(samples))) return 1;
  for (float v : samples) std::printf("%.9g\n", double(v));
  return raw ? 0 : 1;
}
