// Grids and orientation marks drawn over a rendered view: the simple grid, the equatorial
// grid with its coordinate labels, the north/east compass with the Sun's direction, and the
// scale bar. One routine draws them into an image window's picture and into a saved view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlu {

class TAImage;
class TImg32;
class TQVOptions;
class TTextPainter;

// What is drawn and how, taken from the options once per drawing.
struct TMarkSettings {
  bool SimpleGrid = false;   // the run-time "Grid, simple" flag
  double GridX = 2, GridY = 2;  // sections of the simple grid
  uint32_t GridColour = 0x68BA68;  // option colour 0x00BBGGRR
  bool EquatorialGrid = false;  // lines and labels (GridMarker)
  bool Coordinates = false;     // labels at the edges without the lines (GridCoordinates)
  double GridEqu = 4;           // density of the equatorial grid
  bool Orientation = false;     // north/east compass and the Sun's direction (SunMarker)
  bool Scale = false;           // scale bar (ScaleMarker)
  uint32_t MarkerColour = 0x309830;
  std::string FontName = "Arial";
  int32_t FontSize = 9;  // points
  bool Bold = false, Italic = false;
  double Size = 1;     // factor of the marks' sizes and fonts (MarkerSize percent / 100)
  double Opacity = 1;  // 0..1

  // The window's settings; forSave applies MarkerSaveSize and MarkerSaveOpacity on top.
  static TMarkSettings FromOptions(const TQVOptions& options, bool simpleGrid, bool forSave);
  // Some mark of these settings needs a solution.
  bool WantsSolution() const { return EquatorialGrid || Coordinates || Orientation || Scale; }
};

// The picture's place on the zoomed image: Scale picture pixels per image pixel; (Left, Top)
// the zoomed-image position of the picture's top-left corner, rows counted top-down. A saved
// view is Scale 1 at (0, 0).
struct TMarkMapping {
  double Scale = 1;
  double Left = 0, Top = 0;
};

// The viewer's run-time "Grid, simple" flag: off at start, never saved.
bool SimpleGridShown();
void ShowSimpleGrid(bool shown);

// Anything of settings shows on image (solved tells that the image's solution is in use).
bool MarksWanted(const TAImage& image, bool solved, const TMarkSettings& settings);

// Draws the marks into target (the picture of the mapping). Texts need painter; without one
// only the lines and figures are drawn.
void DrawMarks(TImg32& target, const TAImage& image, bool solved, const TMarkSettings& settings,
               const TMarkMapping& mapping, TTextPainter* painter);

// ---------------------------------------------------------------------------------------
// Geometry, in image pixels (centres on integers, rows upward); exposed for tests.

// Positions of the simple grid's inner lines on one side of size pixels with the given
// sections: the pixel edges k × size / sections for k = 1 … while below size. None for
// fewer than two sections or a side below 2.
std::vector<double> SimpleGridPositions(int32_t size, double sections);

// Unit direction, on the image, from pixel (x, y) toward north and toward east; false when
// the solution cannot say (points off its projection).
bool SkyDirections(const TAImage& image, double x, double y, double& northX, double& northY,
                   double& eastX, double& eastY);
// Unit direction from (x, y) toward the Sun at Julian day jd; false as above.
bool SunDirection(const TAImage& image, double x, double y, double jd, double& dx, double& dy);

// The scale bar for a picture width of widthPx at pixelArcsec seconds of arc per picture
// pixel: the nice length (in seconds of arc) closest below a fifth of the width, its length
// in picture pixels and its text ("30\"", "2'", "1°"). False when no length fits.
bool ScaleBar(double widthPx, double pixelArcsec, double& arcsec, double& lengthPx,
              std::string& text);

}  // namespace orlu
