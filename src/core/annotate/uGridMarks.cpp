#include "annotate/uGridMarks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "annotate/Img32.h"
#include "base/OrluMath.h"
#include "base/SegmentClip.h"
#include "base/Translate.h"
#include "image/ImaColor.h"
#include "options/uQuorvane.h"
#include "wcs/ImaWCS.h"
#include "wcs/LibAstro.h"

namespace orlu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
// A step on the sky for directions: small enough to stay straight even beside a pole, large
// enough for the double-precision round trip through the projection (1e-7 rad, 0.02″).
constexpr double kDirectionStep = 1e-7;
// Text boxes behind labels: black at somewhat over half weight keeps them readable on
// bright images while the data still shows through.
constexpr uint32_t kLabelBoxAlpha = 160;

bool Finite(double v) { return std::isfinite(v); }

// Draws the part of the segment inside the picture grown by one pixel: a line far outside
// (a zoomed grid of a huge image) would otherwise be walked splat by splat.
void ClippedLine(TImg32& t, double ax, double ay, double bx, double by, uint32_t colour,
                 double opacity, bool dotted = false) {
  if (!Finite(ax) || !Finite(ay) || !Finite(bx) || !Finite(by)) return;
  const double x0 = -1, y0 = -1, x1 = t.Width(), y1 = t.Height();
  double t0, t1;
  if (!ClipSegment(ax, ay, bx, by, x0, y0, x1, y1, t0, t1)) return;
  const double dx = bx - ax, dy = by - ay;
  t.Line(ax + t0 * dx, ay + t0 * dy, ax + t1 * dx, ay + t1 * dy, colour, opacity, dotted);
}

// Picture coordinates (centres on integers, y up) of image positions for one mapping.
class TPictureMap {
 public:
  TPictureMap(const TImg32& t, const TAImage& image, const TMarkMapping& m)
      : S_(m.Scale > 0 && Finite(m.Scale) ? m.Scale : 1),
        Left_(Finite(m.Left) ? m.Left : 0),
        Top_(Finite(m.Top) ? m.Top : 0),
        W_(t.Width()),
        H_(t.Height()),
        IH_(image.Height()) {}
  // From edge coordinates of the image (pixel x spans [x, x + 1), rows upward).
  double EdgeX(double ex) const { return ex * S_ - Left_ - 0.5; }
  double EdgeY(double ey) const { return H_ - ((IH_ - ey) * S_ - Top_) - 0.5; }
  // From pixel centres of the image, and back.
  double X(double x) const { return EdgeX(x + 0.5); }
  double Y(double y) const { return EdgeY(y + 0.5); }
  double ImageX(double px) const { return (px + 0.5 + Left_) / S_ - 0.5; }
  double ImageY(double py) const { return IH_ - (H_ - 0.5 - py + Top_) / S_ - 0.5; }
  // The picture column right of image edge ex; the picture row below image edge ey.
  double ColumnAt(double ex) const { return std::floor(ex * S_ - Left_); }
  double RowAt(double ey) const { return H_ - 1 - std::floor((IH_ - ey) * S_ - Top_); }
  double Scale() const { return S_; }

 private:
  double S_, Left_, Top_;
  int32_t W_, H_, IH_;
};

TTextFont MarkFont(const TMarkSettings& s) {
  TTextFont f;
  f.Name = s.FontName;
  // Points at 96 pixels per inch, as the annotations.
  f.Size = std::max(1, s.FontSize) * 96.0 / 72.0 * s.Size;
  f.Bold = s.Bold;
  f.Italic = s.Italic;
  return f;
}

// A label with its box, kept inside the picture.
void Label(TImg32& t, TTextPainter& painter, const std::string& text, const TTextFont& font,
           double left, double bottom, uint32_t colour, double opacity) {
  const TTextExtent e = painter.MeasureText(text, font);
  left = std::clamp(left, 2.0, std::max(2.0, t.Width() - 2 - e.Width));
  bottom = std::clamp(bottom, 2.0, std::max(2.0, t.Height() - 2 - e.Height));
  t.TextBox(painter, left, bottom, text, font, colour, opacity, 0, kLabelBoxAlpha, 1);
}

void DrawSimpleGrid(TImg32& t, const TAImage& image, const TMarkSettings& s,
                    const TPictureMap& map) {
  const uint32_t c = PixelColour(s.GridColour);
  // Whole picture pixels: a grid line is one crisp pixel wide at every zoom.
  for (double ex : SimpleGridPositions(image.Width(), s.GridX)) {
    const double x = map.ColumnAt(ex);
    if (x >= 0 && x < t.Width()) ClippedLine(t, x, -1, x, t.Height(), c, s.Opacity);
  }
  for (double ey : SimpleGridPositions(image.Height(), s.GridY)) {
    const double y = map.RowAt(ey);
    if (y >= 0 && y < t.Height()) ClippedLine(t, -1, y, t.Width(), y, c, s.Opacity);
  }
}

void DrawEquatorialGrid(TImg32& t, const TAImage& image, const TMarkSettings& s,
                        const TPictureMap& map, TTextPainter* painter) {
  // The visible part of the image in pixel centres.
  const double x0 = std::max(0.0, std::ceil(map.ImageX(0) - 0.5));
  const double x1 = std::min(image.Width() - 1.0, std::floor(map.ImageX(t.Width() - 1) + 0.5));
  const double y0 = std::max(0.0, std::ceil(map.ImageY(0) - 0.5));
  const double y1 = std::min(image.Height() - 1.0, std::floor(map.ImageY(t.Height() - 1) + 0.5));
  if (!(x1 >= x0 && y1 >= y0)) return;
  const TWcs& w = image.Wcs;
  const double xc = (x0 + x1) / 2, yc = (y0 + y1) / 2;
  double ra, dec, ra1, dec1, ra2, dec2;
  w.PixelToSky(xc, yc, ra, dec);
  // The field is the larger extent of the visible part, so that the spacing follows the zoom.
  w.PixelToSky(x0, yc, ra1, dec1);
  w.PixelToSky(x1, yc, ra2, dec2);
  double field = AngularSeparation(dec2, dec1, ra2, ra1);
  w.PixelToSky(xc, y0, ra1, dec1);
  w.PixelToSky(xc, y1, ra2, dec2);
  field = std::max(field, AngularSeparation(dec2, dec1, ra2, ra1)) / kRad;
  if (!(field > 0)) return;
  const TEquatorialGrid grid =
      EquatorialGrid(w, x0, y0, x1, y1, field, dec / kRad, ra / kRad, s.GridEqu);
  const uint32_t c = PixelColour(s.MarkerColour);
  if (s.EquatorialGrid)
    for (const TGridSegment& g : grid.Segments)
      ClippedLine(t, map.X(g.X1), map.Y(g.Y1), map.X(g.X2), map.Y(g.Y2), c, s.Opacity);
  if (!painter) return;
  const TTextFont font = MarkFont(s);
  const double tick = std::max(3.0, 6 * s.Size);
  for (const TGridLabel& l : grid.Labels) {
    const std::string text = l.IsRA ? RAToTextCompact(false, false, l.Value)
                                    : DecToTextCompact(false, false, l.Value);
    const TTextExtent e = painter->MeasureText(text, font);
    const double px = map.X(l.X), py = map.Y(l.Y);
    // RA labels lie on the bottom or left edge, Dec labels on the top or right edge.
    const bool horizontalEdge =
        std::fabs(l.Y - (l.IsRA ? y0 - 1 : y1 + 1)) < 1e-6;
    double left, bottom;
    if (horizontalEdge) {
      const bool atBottom = l.IsRA;
      const double edgeY = atBottom ? 0 : t.Height() - 1;
      // Without the lines a tick shows where the line meets the edge.
      if (!s.EquatorialGrid)
        ClippedLine(t, px, edgeY, px, atBottom ? tick : edgeY - tick, c, s.Opacity);
      left = px - e.Width / 2;
      bottom = atBottom ? tick + 3 : t.Height() - 3 - tick - e.Height;
    } else {
      const bool atLeft = l.IsRA;
      const double edgeX = atLeft ? 0 : t.Width() - 1;
      if (!s.EquatorialGrid)
        ClippedLine(t, edgeX, py, atLeft ? tick : edgeX - tick, py, c, s.Opacity);
      left = atLeft ? tick + 3 : t.Width() - 3 - tick - e.Width;
      bottom = py - e.Height / 2;
    }
    Label(t, *painter, text, font, left, bottom, c, s.Opacity);
  }
}

void DrawCompass(TImg32& t, const TAImage& image, const TMarkSettings& s, const TPictureMap& map,
                 TTextPainter* painter) {
  const double len = 40 * s.Size;
  // Clear of the coordinate labels along the bottom and left edges.
  const double cx = 30 + len, cy = 44 + len;
  if (cx >= t.Width() || cy >= t.Height()) return;
  const double ix = map.ImageX(cx), iy = map.ImageY(cy);
  double nx, ny, ex, ey;
  if (!SkyDirections(image, ix, iy, nx, ny, ex, ey)) return;
  const uint32_t c = PixelColour(s.MarkerColour);
  const double width = std::max(1.0, 1.5 * s.Size);
  // Picture and image rows both count upward: the directions carry over unchanged.
  t.Arrow(cx, cy, cx + len * nx, cy + len * ny, width, c, s.Opacity);
  t.Arrow(cx, cy, cx + len * ex, cy + len * ey, width, c, s.Opacity);
  const TTextFont font = MarkFont(s);
  const auto letter = [&](const std::string& text, double dx, double dy) {
    if (!painter) return;
    const TTextExtent e = painter->MeasureText(text, font);
    const double r = len + 4 + std::max(e.Width, e.Height) / 2;
    Label(t, *painter, text, font, cx + r * dx - e.Width / 2, cy + r * dy - e.Height / 2, c,
          s.Opacity);
  };
  letter("N", nx, ny);
  letter("E", ex, ey);
  const std::optional<double> jd = image.ObservationJD();
  double sx, sy;
  if (jd && SunDirection(image, ix, iy, *jd, sx, sy)) {
    // Dotted, so that it is not taken for a third axis.
    ClippedLine(t, cx, cy, cx + len * sx, cy + len * sy, c, s.Opacity, true);
    const double r = std::max(2.0, 3 * s.Size);
    const double tx = cx + (len + r) * sx, ty = cy + (len + r) * sy;
    t.Ellipse({Round(tx - r), Round(ty - r), Round(tx + r + 1), Round(ty + r + 1)}, true,
              std::max(1.0, s.Size), c, s.Opacity);
    letter(Tr("Sun"), sx, sy);
  }
}

void DrawScaleBar(TImg32& t, const TAImage& image, const TMarkSettings& s, const TPictureMap& map,
                  TTextPainter* painter) {
  const double xc = map.ImageX(t.Width() / 2.0), yc = map.ImageY(t.Height() / 2.0);
  double ra1, dec1, ra2, dec2;
  image.Wcs.PixelToSky(xc, yc, ra1, dec1);
  image.Wcs.PixelToSky(xc + 1, yc, ra2, dec2);
  const double perImagePixel = AngularSeparation(dec2, dec1, ra2, ra1) / kRad * 3600;
  double arcsec, len;
  std::string text;
  if (!ScaleBar(t.Width(), perImagePixel / map.Scale(), arcsec, len, text)) return;
  const double margin = 20 * s.Size;
  const double right = t.Width() - margin, y = margin;
  if (right - len < 0) return;
  const uint32_t c = PixelColour(s.MarkerColour);
  t.Ruler(right - len, y, right, y, std::max(1.0, 2 * s.Size), 1, c, s.Opacity);
  if (!painter) return;
  const TTextFont font = MarkFont(s);
  const TTextExtent e = painter->MeasureText(text, font);
  Label(t, *painter, text, font, right - len / 2 - e.Width / 2, y + 6 * s.Size + 4, c, s.Opacity);
}

std::atomic<bool> SimpleGridFlag{false};

}  // namespace

bool SimpleGridShown() { return SimpleGridFlag.load(std::memory_order_relaxed); }
void ShowSimpleGrid(bool shown) { SimpleGridFlag.store(shown, std::memory_order_relaxed); }

TMarkSettings TMarkSettings::FromOptions(const TQVOptions& options, bool simpleGrid,
                                         bool forSave) {
  const TImageOptions& o = options.Image;
  TMarkSettings s;
  s.SimpleGrid = simpleGrid;
  s.GridX = o.GridX;
  s.GridY = o.GridY;
  s.GridColour = uint32_t(o.GridColor) & 0xFFFFFFu;
  s.EquatorialGrid = o.GridMarker;
  s.Coordinates = o.GridCoordinates;
  s.GridEqu = o.GridEqu;
  s.Orientation = o.SunMarker;
  s.Scale = o.ScaleMarker;
  s.MarkerColour = uint32_t(o.MarkerColor) & 0xFFFFFFu;
  s.FontName = o.MarkerFontName;
  s.FontSize = std::clamp(o.MarkerFontSize, 1, 200);
  s.Bold = o.MarkerBold;
  s.Italic = o.MarkerItalic;
  s.Size = std::clamp(o.MarkerSize, 10, 1000) / 100.0;
  if (forSave) {
    s.Size *= std::clamp(o.MarkerSaveSize, 10, 1000) / 100.0;
    s.Opacity = std::clamp(o.MarkerSaveOpacity, 0, 100) / 100.0;
  }
  return s;
}

bool MarksWanted(const TAImage& image, bool solved, const TMarkSettings& s) {
  if (s.SimpleGrid && (!SimpleGridPositions(image.Width(), s.GridX).empty() ||
                       !SimpleGridPositions(image.Height(), s.GridY).empty()))
    return true;
  return s.WantsSolution() && solved && image.HasWcs && image.Wcs.IsUsable();
}

void DrawMarks(TImg32& target, const TAImage& image, bool solved, const TMarkSettings& s,
               const TMarkMapping& mapping, TTextPainter* painter) {
  if (target.Width() <= 0 || target.Height() <= 0 || image.Width() <= 0 || image.Height() <= 0)
    return;
  const TPictureMap map(target, image, mapping);
  if (s.SimpleGrid) DrawSimpleGrid(target, image, s, map);
  if (!solved || !image.HasWcs || !image.Wcs.IsUsable()) return;
  if (s.EquatorialGrid || s.Coordinates) DrawEquatorialGrid(target, image, s, map, painter);
  if (s.Orientation) DrawCompass(target, image, s, map, painter);
  if (s.Scale) DrawScaleBar(target, image, s, map, painter);
}

std::vector<double> SimpleGridPositions(int32_t size, double sections) {
  std::vector<double> out;
  if (size < 2 || !(sections >= 2) || !Finite(sections)) return out;
  // At most one line per pixel: more sections than pixels draw every edge once.
  const double step = std::max(1.0, size / sections);
  for (int32_t k = 1; k * step < size - 1e-9; ++k) out.push_back(k * step);
  return out;
}

bool SkyDirections(const TAImage& image, double x, double y, double& northX, double& northY,
                   double& eastX, double& eastY) {
  const TWcs& w = image.Wcs;
  if (!image.HasWcs || !w.IsUsable()) return false;
  double ra, dec;
  w.PixelToSky(x, y, ra, dec);
  const double cosDec = std::cos(dec);
  if (!(cosDec > 1e-6)) return false;  // at a pole east has no direction
  // Near the pole the step toward north would pass it: step south and turn the vector.
  const double sign = dec + kDirectionStep < kPi / 2 ? 1 : -1;
  // East by a step to either side: the chord of a small circle beside a pole is then
  // parallel to its tangent.
  double nx, ny, ex, ey, wx, wy;
  if (!w.SkyToPixel(ra, dec + sign * kDirectionStep, nx, ny) ||
      !w.SkyToPixel(ra + kDirectionStep / cosDec, dec, ex, ey) ||
      !w.SkyToPixel(ra - kDirectionStep / cosDec, dec, wx, wy))
    return false;
  const auto unit = [](double dx, double dy, double& ux, double& uy) {
    const double n = std::hypot(dx, dy);
    if (!(n > 0) || !Finite(n)) return false;
    ux = dx / n;
    uy = dy / n;
    return true;
  };
  return unit(sign * (nx - x), sign * (ny - y), northX, northY) &&
         unit(ex - wx, ey - wy, eastX, eastY);
}

bool SunDirection(const TAImage& image, double x, double y, double jd, double& dx, double& dy) {
  const TWcs& w = image.Wcs;
  if (!image.HasWcs || !w.IsUsable() || !Finite(jd)) return false;
  double ra, dec, sra, sdec;
  w.PixelToSky(x, y, ra, dec);
  SunPosition(jd, sra, sdec);
  if (AngularSeparation(sdec, dec, sra, ra) < 1e-9) return false;
  // The spherical position angle (north through east): the Sun is often far from the field,
  // where a plane approximation turns the direction by tens of degrees.
  const double dra = sra - ra;
  const double pa = std::atan2(std::sin(dra) * std::cos(sdec),
                               std::cos(dec) * std::sin(sdec) -
                                   std::sin(dec) * std::cos(sdec) * std::cos(dra));
  // One small step along the great circle toward the Sun.
  const double d = kDirectionStep;
  const double dec2 =
      std::asin(std::sin(dec) * std::cos(d) + std::cos(dec) * std::sin(d) * std::cos(pa));
  const double ra2 = ra + std::atan2(std::sin(pa) * std::sin(d) * std::cos(dec),
                                     std::cos(d) - std::sin(dec) * std::sin(dec2));
  double px, py;
  if (!w.SkyToPixel(ra2, dec2, px, py)) return false;
  const double n = std::hypot(px - x, py - y);
  if (!(n > 0) || !Finite(n)) return false;
  dx = (px - x) / n;
  dy = (py - y) / n;
  return true;
}

bool ScaleBar(double widthPx, double pixelArcsec, double& arcsec, double& lengthPx,
              std::string& text) {
  static constexpr int32_t kLengths[] = {1,    2,    5,    10,   15,    30,    60,    120,
                                         300,  600,  900,  1200, 1800,  3600,  7200,  18000,
                                         36000, 72000, 180000, 324000};
  if (!(widthPx > 0) || !(pixelArcsec > 0) || !Finite(widthPx) || !Finite(pixelArcsec))
    return false;
  const double most = widthPx / 5 * pixelArcsec;
  int32_t chosen = 0;
  for (int32_t l : kLengths)
    if (l <= most) chosen = l;
  if (chosen == 0) return false;
  arcsec = chosen;
  lengthPx = chosen / pixelArcsec;
  if (chosen < 60)
    text = std::to_string(chosen) + "\"";
  else if (chosen < 3600)
    text = std::to_string(chosen / 60) + "'";
  else
    text = std::to_string(chosen / 3600) + "°";
  return true;
}

}  // namespace orlu
