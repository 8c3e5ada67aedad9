/*
 * Pure rules behind the mouse tools: click thresholds, drag-zoom codes, edge auto-scroll steps,
 * pan offsets, rectangle and line geometry in image pixels, the polygon path's state machine, the
 * left-button guard and the wheel's meaning. The free functions keep no state. TPolygonPath
 * collects vertices through Press, Move and Release until its state leaves Open; after that every
 * call is ignored. TClickGuard expects Activated and PopupClosed as they happen, and IgnorePress
 * once per tool-starting press, because IgnorePress both answers and records that press.
 */
#include "logic/DraggerLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "logic/ZoomMath.h"
#include "base/OrluMath.h"

namespace orlu {

bool DraggerIsClick(TDraggerKind kind, double d) {
  switch (kind) {
    case TDraggerKind::Pan:
    case TDraggerKind::Zoom:
    case TDraggerKind::Annotate:
    case TDraggerKind::MaskFillPick: return d < 4;
    case TDraggerKind::Rect:
    case TDraggerKind::Line: return d < 5;
    default: return false;
  }
}

// Positive codes are scaled by 80, so 80 units of the working value make one code step, and each
// pixel moved up adds 5.4 units. Example: startCode 2, moved up 30 pixels: u = 160, v = 160 + 162
// = 322, Round(322 / 80) = 4. Non-positive values stay unscaled, so below zero each pixel is worth
// 5.4 codes.
int32_t DragZoomCode(int32_t startCode, int32_t startY, int32_t y) {
  const double u = startCode > 0 ? 80.0 * startCode : double(startCode);
  const double v = u + double(startY - y) * 5.4;
  int32_t code = v > 0 ? Round(v / 80) : Round(v);
  if (code >= -40 && code <= -1) code = 0;
  return ClampZoomCode(code);
}

// The edge zones are pos 0..14 at the low end and pos above extent − 16 at the high end. Example:
// extent 600, pos 650: over is 66, which is at least 41, so the step is 600 / 6 / 5 + 4 = 24.
TAutoScroll AutoScrollAxis(int32_t pos, int32_t extent, bool hasScrollBar, int32_t lineStep) {
  TAutoScroll a;
  if (!hasScrollBar) return a;
  int32_t over = 0;
  if (pos < 15) {
    a.Direction = -1;
    over = pos - 15;
  } else if (pos > extent - 16) {
    a.Direction = 1;
    over = pos - (extent - 16);
  } else {
    return a;
  }
  // The overshoot counts by its size on either side.
  const int32_t o = std::abs(over);
  if (o < 41)
    a.Step = lineStep;
  else if (o < 200)
    a.Step = extent / 6 / 5 + 4;
  else
    a.Step = extent / 5 + 4;
  return a;
}

// An activation by a press elsewhere arms the guard, so the next press here is tested as a second
// click. For its own press it only marks a double click pending when a recorded press lies less
// than kDoubleMs before.
void TClickGuard::Activated(int64_t pressTime, bool ownPress) {
  Armed_ = !ownPress;
  ArmedAt_ = pressTime;
  Pending_ = ownPress && HasLast_ && pressTime - LastAt_ >= 0 && pressTime - LastAt_ < kDoubleMs;
}

void TClickGuard::PopupClosed(int64_t clock) {
  PopupSeen_ = true;
  PopupAt_ = clock;
}

// A recently closed popup wins first. A second half needs a pending first click, a press within
// kDoubleMs of the last one, and a squared distance below kNearPx² computed in int64. Example:
// last press at (100,100), new one at (103,104): 9 + 16 = 25 is not below 25, so it is not a
// second half.
bool TClickGuard::IgnorePress(int64_t pressTime, int64_t clock, int32_t x, int32_t y) {
  if (PopupSeen_ && clock - PopupAt_ >= 0 && clock - PopupAt_ < kPopupMs) return true;
  const int64_t dx = int64_t(x) - LastX_, dy = int64_t(y) - LastY_;
  const bool second = Pending_ && pressTime - LastAt_ >= 0 && pressTime - LastAt_ < kDoubleMs &&
                      dx * dx + dy * dy < int64_t(kNearPx) * kNearPx;
  // Pending_ is rebuilt for the next press: only an armed activation within kDoubleMs of this
  // press makes this press a first click.
  Pending_ = Armed_ && pressTime - ArmedAt_ >= 0 && pressTime - ArmedAt_ < kDoubleMs;
  Armed_ = false;
  HasLast_ = true;
  LastAt_ = pressTime;
  LastX_ = x, LastY_ = y;
  // A recognised pair is consumed, so a third quick press is not ignored as another second half.
  if (second) Pending_ = false;
  return second;
}

// The scroll runs opposite to the pointer by twice its distance divided by scale; the sum is
// formed in double and saturated to int32.
int32_t PanScroll(int32_t startScroll, int32_t startPoint, int32_t point, double scale) {
  return SaturateCast<int32_t>(startScroll + double(startPoint - point) * 2.0 / scale);
}

TPixelRect CornersToRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool square, int32_t w,
                         int32_t h) {
  if (square) {
    // The larger absolute extent, computed in int64, is laid off from the first corner in each
    // drag direction. Example: (10,10) to (14,30): side 20, second corner (30,30).
    const int64_t side = std::max(std::llabs(int64_t(x2) - x1), std::llabs(int64_t(y2) - y1));
    x2 = SaturateCast<int32_t>(double(x1) + (x2 >= x1 ? side : -side));
    y2 = SaturateCast<int32_t>(double(y1) + (y2 >= y1 ? side : -side));
  }
  TPixelRect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  // When the rectangle lies wholly outside, clipping leaves Left > Right or Bottom > Top, which is
  // the empty result.
  r.Left = std::max(r.Left, 0);
  r.Bottom = std::max(r.Bottom, 0);
  r.Right = std::min(r.Right, w - 1);
  r.Top = std::min(r.Top, h - 1);
  return r;
}

void SnapLineEnd(int32_t x1, int32_t y1, int32_t& x2, int32_t& y2) {
  // The snap needs one extent more than three times the other. Between the two bands, e.g. dx 30
  // and dy 10 (30 is not below 30), the end stays free.
  const int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
  if (3 * dy < dx)
    y2 = y1;
  else if (3 * dx < dy)
    x2 = x1;
}

TPixelRect MoveRectInside(const TPixelRect& r, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  auto limit = [](int32_t lo, int32_t hi, int32_t d, int32_t size) {
    // Offsets that keep lo + d >= 0 and hi + d <= size − 1; the first wins when both fail.
    int64_t v = d;
    // The far edge limits first and the near edge last, so the near edge wins. Example: Left 0,
    // Right 9, w 5, dx 3: min(3, −5) = −5, max(−5, 0) = 0, and Right is then cut to 4.
    v = std::min<int64_t>(v, int64_t(size - 1) - hi);
    v = std::max<int64_t>(v, -int64_t(lo));
    return int32_t(v);
  };
  const int32_t ox = limit(r.Left, r.Right, dx, w), oy = limit(r.Bottom, r.Top, dy, h);
  TPixelRect m{r.Left + ox, r.Bottom + oy, r.Right + ox, r.Top + oy};
  m.Right = std::min(m.Right, w - 1);
  m.Top = std::min(m.Top, h - 1);
  return m;
}

void TPolygonPath::Add(int32_t x, int32_t y) {
  if (State_ != TClose::Open) return;
  V_.push_back({x, y});
  // The list is bounded: the path closes (and fills) at its last vertex.
  if (int32_t(V_.size()) >= kMaxVertices) State_ = TClose::Fill;
}

// AddedOnPress_ tells Release whether this press placed a vertex. A press on the existing last
// vertex adds nothing, and its release can then close the path.
void TPolygonPath::Press(int32_t x, int32_t y, bool doubleClick) {
  if (State_ != TClose::Open) return;
  Freehand_ = false;
  AddedOnPress_ = false;
  if (V_.empty()) {
    Add(x, y);
    AddedOnPress_ = true;
    return;
  }
  // A double click on the sole vertex clears the path.
  if (V_.size() == 1 && doubleClick && V_[0].X == x && V_[0].Y == y) {
    State_ = TClose::Clear;
    return;
  }
  const TMaskPoint& last = V_.back();
  if (last.X != x || last.Y != y) {
    Add(x, y);
    AddedOnPress_ = true;
  }
}

void TPolygonPath::Move(int32_t x, int32_t y, double moveDistance) {
  // Moves under 4 pixels are ignored. Longer moves make the path freehand and add each new
  // position, so the following release does not close the path.
  if (State_ != TClose::Open || V_.empty() || moveDistance < 4) return;
  Freehand_ = true;
  const TMaskPoint& last = V_.back();
  if (last.X != x || last.Y != y) Add(x, y);
}

void TPolygonPath::Release(int32_t x, int32_t y, bool left, bool middle) {
  if (State_ != TClose::Open) return;
  if (!left) {
    State_ = middle ? TClose::Discard : TClose::Fill;
    return;
  }
  // Closing needs a press on the last vertex itself, not the press that placed it.
  if (V_.size() > 2 && !Freehand_ && !AddedOnPress_ && V_.back().X == x && V_.back().Y == y) State_ = TClose::Fill;
  // Freehand ends with the release, so the next press can close the path again.
  Freehand_ = false;
}

TWheelAction WheelAction(bool zoomMode, bool zoomWithCtrl, bool ctrl, bool shift, bool alt) {
  // In zoom mode Ctrl or Shift scrolls. Otherwise Ctrl zooms only with zoomWithCtrl or Alt; Ctrl
  // alone falls through to contrast.
  if (zoomMode) return ctrl || shift ? TWheelAction::Scroll : TWheelAction::Zoom;
  if (ctrl && (zoomWithCtrl || alt)) return TWheelAction::Zoom;
  if (shift || alt) return TWheelAction::Scroll;
  return TWheelAction::Contrast;
}

}  // namespace orlu
