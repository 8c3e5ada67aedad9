/*
 * Rules behind the main window's commands, kept apart from the interface: checking and remembering
 * prompt values, renaming a file, counting further images in a FITS file, mouse-mode and grid
 * toggles, naming undo levels, copying and pasting image rectangles, and laying out tiled and
 * iconised windows. TAskMemory is the only state, a most-recent-first list of answers per prompt
 * bounded by its capacity. UndoLevelNames walks the undo list from the current image backwards,
 * pairing each level with the state just newer than it, and hands each step to UndoStepText.
 */
#include "logic/QVMasterRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/OrluMath.h"
#include "base/TextNumbers.h"
#include "base/Translate.h"
#include "formats/uFiles.h"
#include "document/uAstroDoc.h"
#include "image/ImaColor.h"

namespace orlu {

// ============================================================================ ask values

std::optional<double> ParseAskValue(std::string_view text, const TAskNumber& f) {
  double v = 0;
  // Checks run in order: parse and finiteness, whole value when Integer, the Min..Max range
  // inclusive, then the zero exclusion; any failure gives nullopt.
  if (!ParseDouble(TrimView(text), v) || !std::isfinite(v)) return std::nullopt;
  if (f.Integer && v != std::trunc(v)) return std::nullopt;
  if (v < f.Min || v > f.Max) return std::nullopt;
  if (f.ExcludeZero && v == 0) return std::nullopt;
  return v;
}

std::string AskValueText(double v, bool integer) {
  if (integer) {
    int64_t i = 0;
    // Only finite values within about ±9e18 are rounded to int64; others fall through to the
    // shortest form even for an integer field.
    if (std::isfinite(v) && std::fabs(v) < 9e18) {
      // nearbyint rounds in the current rounding mode, to nearest by default.
      i = int64_t(std::nearbyint(v));
      return std::to_string(i);
    }
  }
  return FormatShortest(v);
}

const TAskMemory::TEntry* TAskMemory::Find(const std::string& prompt) const {
  for (const TEntry& e : Entries_)
    if (e.Prompt == prompt) return &e;
  return nullptr;
}

void TAskMemory::Remember(const std::string& prompt, std::vector<double> values,
                          std::string text) {
  // Any earlier answer for the same prompt is removed first, so each prompt appears once and the
  // newest sits at the front; the cut to Capacity_ then drops the oldest.
  std::erase_if(Entries_, [&](const TEntry& e) { return e.Prompt == prompt; });
  Entries_.insert(Entries_.begin(), TEntry{prompt, std::move(values), std::move(text)});
  if (Entries_.size() > Capacity_) Entries_.resize(Capacity_);
}

std::optional<std::vector<double>> TAskMemory::Values(const std::string& prompt) const {
  if (const TEntry* e = Find(prompt)) return e->Values;
  return std::nullopt;
}

std::optional<std::string> TAskMemory::Text(const std::string& prompt) const {
  if (const TEntry* e = Find(prompt)) return e->Text;
  return std::nullopt;
}

// ============================================================================ commands

std::string RenamedFileName(std::string_view answer) {
  std::string s = Trim(answer);
  // For " m31.fits." trimming and dropping the final point give "m31.fits", the last extension is
  // erased below, and the result is "m31.fit".
  if (!s.empty() && s.back() == '.') s.pop_back();
  for (char& c : s)
    if (std::string_view("<>|\"\\/:*?").find(c) != std::string_view::npos) c = '_';
  const size_t dot = s.rfind('.');
  if (dot != std::string::npos) s.erase(dot);
  // A name that was only an extension, such as ".x", ends up empty and gives an empty string.
  if (s.empty()) return {};
  return s + ".fit";
}

int32_t FurtherImageCount(const std::string& path, const TFitsStrings& header, int32_t limit) {
  // Other extensions give 0; otherwise the images beyond the first are counted, capped at limit,
  // with a negative limit treated as 0.
  if (!HasExtension(path, {".fit", ".fits", ".fts", ".fz"})) return 0;
  const int32_t n = header.ImageCount();
  return std::clamp(n - 1, 0, std::max(0, limit));
}

std::string RectCentreText(const TPixelRect& r) {
  // Integer division truncates toward zero, as the record wants.
  const int64_t cx = (int64_t(r.Left) + r.Right) / 2;
  const int64_t cy = (int64_t(r.Bottom) + r.Top) / 2;
  // Left -3 and Right 0 give -3 / 2 = -1 as the x centre.
  return std::to_string(cx) + "," + std::to_string(cy);
}

int32_t NextMouseMode(int32_t current, int32_t requested) {
  // Only line, annotate and mask modes toggle; any other request, like a repeat of the current
  // mode, returns normal.
  if (requested != kMouseLine && requested != kMouseAnnotate && requested != kMouseMask) return kMouseNormal;
  return requested == current ? kMouseNormal : requested;
}

TPixelRect SquareAround(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The side is a twentieth of the longer image side kept to 30..300: a 4000 × 3000 image gives
  // 200, a 400 × 300 one gives 30.
  const int32_t side = std::clamp(std::max(width, height) / 20, 30, 300);
  const int32_t half = side / 2;
  TPixelRect r;
  // Each edge is clamped to the image, so a square near a border comes out smaller.
  r.Left = std::clamp(x - half, 0, std::max(0, width - 1));
  r.Bottom = std::clamp(y - half, 0, std::max(0, height - 1));
  r.Right = std::clamp(x - half + side - 1, 0, std::max(0, width - 1));
  r.Top = std::clamp(y - half + side - 1, 0, std::max(0, height - 1));
  return r;
}

std::vector<std::string> UndoLevelNames(const TAstroDocument& doc) {
  std::vector<std::string> out;
  const TImageUndoList& undo = doc.Undo();
  // The first level is compared with the current image's history.
  const THistoryList* newer = &doc.Image().History;
  for (int32_t k = 1; k <= undo.Count(); ++k) {
    const TAImage* level = undo.Item(k - 1);
    const THistoryList* older = level ? &level->History : nullptr;
    // This placeholder stays when either history is missing or the newer one has no extra entry.
    std::string name = "?          ?";
    // The step is the entry the newer state has beyond the older one.
    if (newer && older && newer->Count() > older->Count())
      if (const THistoryItem* step = newer->Item(older->Count())) name = UndoStepText(*step);
    out.push_back(std::move(name));
    // The older history becomes the newer one for the next level; a missing level leaves every
    // further name as the placeholder.
    newer = older;
  }
  return out;
}

std::string UndoStepText(const THistoryItem& step) {
  if (step.FromMacro) return Tr("Macro");
  // Works on a copy so the time can be cleared without touching the history entry.
  THistoryItem line = step;
  line.Time = 0;
  std::string text = line.DisplayLine(-1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ============================================================================ clipboard

std::unique_ptr<TAImage> CopyImageRect(const TAImage& image, const TPixelRect& rect) {
  // The rectangle is clipped to the image before any allocation.
  TPixelRect r = rect;
  r.Left = std::max(r.Left, 0);
  r.Bottom = std::max(r.Bottom, 0);
  r.Right = std::min(r.Right, image.Width() - 1);
  r.Top = std::min(r.Top, image.Height() - 1);
  // An area wholly outside the image ends up empty and gives nullptr.
  if (r.IsEmpty()) return nullptr;
  // A failed resize or a thrown exception, such as a failed allocation, gives nullptr instead of a
  // partial image.
  try {
    auto out = std::make_unique<TAImage>();
    if (!out->Resize(r.Right - r.Left + 1, r.Top - r.Bottom + 1, image.IsColour()))
      return nullptr;
    image.CopySettings(*out, true, true, false);
    image.ExtractTo(*out, r.Left, r.Bottom, true);
    out->RefreshStatistics();
    return out;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int64_t PasteCentred(const TAImage& src, TAImage& dst, const TPixelRect& r) {
  const int64_t cx = (int64_t(r.Left) + r.Right) / 2;
  const int64_t cy = (int64_t(r.Bottom) + r.Top) / 2;
  // The source's centre pixel lands on the rectangle's centre pixel.
  const int64_t x0 = cx - (src.Width() - 1) / 2;
  const int64_t y0 = cy - (src.Height() - 1) / 2;
  const TBWImage* sp[3] = {src.MainPlane.get(), src.RedPlane.get(), src.BluePlane.get()};
  TBWImage* dp[3] = {dst.MainPlane.get(), dst.RedPlane.get(), dst.BluePlane.get()};
  int64_t written = 0;
  for (int32_t p = 0; p < 3; ++p) {
    if (!dp[p]) continue;
    // A destination colour plane without a source counterpart takes the main plane, so a grey
    // source fills all three.
    const TBWImage* s = sp[p] ? sp[p] : sp[0];
    // The overlap is clipped to the destination's width and height; none means the plane is
    // skipped.
    const int64_t xa = std::max<int64_t>(0, x0), xb = std::min<int64_t>(dst.Width(), x0 + s->Width);
    const int64_t ya = std::max<int64_t>(0, y0), yb = std::min<int64_t>(dst.Height(), y0 + s->Height);
    if (xa >= xb || ya >= yb) continue;
    for (int64_t y = ya; y < yb; ++y) {
      const float* from = s->Data + (y - y0) * s->Width + (xa - x0);
      float* to = dp[p]->Data + y * dst.Width() + xa;
      std::copy(from, from + (xb - xa), to);
    }
    // Only the main plane's overlap is counted, in pixels, not once per plane.
    if (p == 0) written = (xb - xa) * (yb - ya);
  }
  return written;
}

// ============================================================================ grids

int32_t GridState(const TImageOptions& o) {
  // Lines and labels are separate bits, so the state is 0, lines, labels or both.
  return (o.GridMarker ? kGridLines : 0) | (o.GridCoordinates ? kGridLabels : 0);
}

void ToggleEquatorialGrid(TImageOptions& o, bool ctrlForm) {
  // The plain form toggles only the lines and leaves the labels and the stored second state alone.
  if (!ctrlForm) {
    o.GridMarker = !o.GridMarker;
    return;
  }
  const int32_t now = GridState(o);
  // A visible grid is remembered so the next press can bring back exactly this state.
  if (now != 0) o.SecondGridState_ = now;
  // A second state of nothing would make the key do nothing: the grid's lines then.
  const int32_t next = now != 0 ? 0 : (o.SecondGridState_ & (kGridLines | kGridLabels)) != 0
                                          ? o.SecondGridState_ & (kGridLines | kGridLabels)
                                          : kGridLines;
  // The next state is split back into the two flags.
  o.GridMarker = (next & kGridLines) != 0;
  o.GridCoordinates = (next & kGridLabels) != 0;
}

// ============================================================================ window layout

std::vector<TWinRect> TileRects(int32_t n, int32_t w, int32_t h, bool sideBySide) {
  std::vector<TWinRect> out;
  if (n <= 0) return out;
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Up to three windows get a group each; more get ceil(√n) groups, so 7 windows form 3 groups of
  // 3, 2 and 2.
  const int32_t groups = n <= 3 ? n : int32_t(std::ceil(std::sqrt(double(n))));
  // Side by side, groups are columns across the width and windows stack down each column;
  // otherwise groups are rows.
  const int32_t major = sideBySide ? w : h, minor = sideBySide ? h : w;
  for (int32_t g = 0, placed = 0; g < groups; ++g) {
    const int32_t count = n / groups + (g < n % groups ? 1 : 0);
    // Integer edges from the fractions: the pieces meet exactly and fill the area.
    const int32_t a0 = int32_t(int64_t(major) * g / groups);
    const int32_t a1 = int32_t(int64_t(major) * (g + 1) / groups);
    for (int32_t k = 0; k < count; ++k, ++placed) {
      const int32_t b0 = int32_t(int64_t(minor) * k / count);
      const int32_t b1 = int32_t(int64_t(minor) * (k + 1) / count);
      // The same edges are laid out as x, y, width, height with the axes swapped for rows.
      out.push_back(sideBySide ? TWinRect{a0, b0, a1 - a0, b1 - b0}
                               : TWinRect{b0, a0, b1 - b0, a1 - a0});
    }
  }
  return out;
}

std::vector<TWinRect> IconRects(const std::vector<TWinRect>& sizes, int32_t w, int32_t h) {
  std::vector<TWinRect> out;
  // Icons fill rows left to right from the bottom edge h, with y growing downwards, each new row
  // stacked above the last.
  int32_t x = 0, bottom = h, rowHeight = 0;
  for (const TWinRect& s : sizes) {
    // The x > 0 test lets an icon wider than w sit alone on a row instead of opening an empty one.
    if (x > 0 && x + s.W > w) {
      // The row is full: the next one goes above it.
      bottom -= rowHeight;
      x = 0;
      rowHeight = 0;
    }
    // A row is as tall as its tallest icon, which sets how far the next row rises.
    rowHeight = std::max(rowHeight, s.H);
    out.push_back(TWinRect{x, bottom - s.H, s.W, s.H});
    x += s.W;
  }
  return out;
}

}  // namespace orlu
