// The profile along a line without Qt: the line clipped to the image, its samples, the
// chart's title with the sky separation, round-number axis ticks and the text file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlu {

class TAImage;

struct TProfileLine {
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool operator==(const TProfileLine&) const = default;
};

// The second end point brought into a width × height image along the line (the first end
// point stays where it is).
TProfileLine ClipProfileLine(TProfileLine l, int32_t width, int32_t height);

// The sampling of a clipped line: its components after a component of ±1 became 0, the
// length L of these, the angle in degrees of the line as given, and the sample count
// Round(L) + 1 (one sample for a line of no length).
struct TProfileGeometry {
  double Dx = 0, Dy = 0, Length = 0, Angle = 0;
  int32_t Count = 1;
};
TProfileGeometry ProfileGeometry(const TProfileLine& l);

// The bilinear luminance at each sample position, each coordinate limited to the image.
std::vector<float> ProfileSamples(const TAImage& image, const TProfileLine& l);

// "Profile: [x1,y1] [x2,y2]  L,A = …, …°" with, when the image has a solution, the angular
// separation of the end points and their position angle.
std::string ProfileTitle(const TAImage& image, const TProfileLine& l);

// The text file: a title line and one value per line in the shortest decimal form.
std::string ProfileText(const std::vector<float>& samples);
// Writes text to path through a temporary file beside it, then renames; false on failure.
bool SaveTextFile(const std::string& path, const std::string& text);
// The name with the extension appended when it has none.
std::string WithDefaultExtension(const std::string& path, const std::string& ext);

// Tick values for an axis over [lo, hi]: multiples of 1, 2 or 5 × 10^k, at most maxTicks
// of them (at least 2 when the span allows), all inside the span.
std::vector<double> AxisTicks(double lo, double hi, int32_t maxTicks);
// A tick label without trailing zeros, with as many decimals as the tick step needs.
std::string TickLabel(double value, double step);

}  // namespace orlu
