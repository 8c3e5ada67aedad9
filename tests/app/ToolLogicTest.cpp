/*
 * Checks the mouse, tool-frame and header-editor logic as free functions and small state classes,
 * with no window involved. The dragger part covers the wheel, when a short drag still counts as a
 * click, drag zoom codes, auto-scroll steps, the guard against presses that only activate a
 * window, rectangle and line geometry and polygon paths. The tool-frame part covers title buttons,
 * hit areas, sizes, captions and document binding; the header part covers colouring spans, which
 * edits reach the protected lines and rebuilding a header from edited lines. State classes are
 * driven by call sequences and checked after each step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/DraggerLogic.h"
#include "logic/HeaderText.h"
#include "logic/ToolWindowLogic.h"
#include "header/ImaHeader.h"

using namespace orlu;

// ============================================================================ dragger

TEST(DraggerLogic, WheelZoomsScrollsOrStepsTheContrast) {
  using A = TWheelAction;
  // From the rows: Shift scrolls in both modes and Alt alone scrolls; otherwise zoom mode zooms on
  // the plain wheel and scrolls with Ctrl, while visualization mode steps the contrast and zooms
  // with Ctrl when zoomWithCtrl is set, or with Ctrl+Alt when it is not.
  struct Case {
    bool zoomMode, zoomWithCtrl, ctrl, shift, alt;
    A action;
  };
  const Case cases[] = {
      {true, true, false, false, false, A::Zoom},       // zoom mode: the plain wheel zooms
      {true, true, true, false, false, A::Scroll},      // ... Ctrl scrolls
      {true, false, false, true, false, A::Scroll},     // ... and so does Shift
      {false, true, false, false, false, A::Contrast},  // visualization: the plain wheel
      {false, true, true, false, false, A::Zoom},       // ... Ctrl zooms
      {false, false, true, false, false, A::Contrast},  // ... not without Alt when Ctrl alone is off
      {false, false, true, false, true, A::Zoom},       // ... Ctrl+Alt zooms then
      {false, true, false, true, false, A::Scroll},     // ... Shift scrolls
      {false, true, false, false, true, A::Scroll},     // ... Alt scrolls sideways, never zooms
  };
  for (const Case& c : cases)
    EXPECT_EQ(WheelAction(c.zoomMode, c.zoomWithCtrl, c.ctrl, c.shift, c.alt), c.action)
        << c.zoomMode << c.zoomWithCtrl << c.ctrl << c.shift << c.alt;
}

// A move shorter than the kind's threshold is a click: under 4 pixels for a pan (3.9 yes, 4 no),
// under 5 for a rectangle (4.9 yes, 5 no). Moving a rectangle and the mask path, move and brush
// tools are never clicks, even at distance 0.
TEST(DraggerLogic, ClickThresholdsPerKind) {
  struct Row {
    TDraggerKind kind;
    double d;
    bool click;
  };
  const Row rows[] = {
      {TDraggerKind::Pan, 3.9, true},        {TDraggerKind::Pan, 4, false},
      {TDraggerKind::Zoom, 3, true},         {TDraggerKind::Annotate, 4.5, false},
      {TDraggerKind::MaskFillPick, 0, true}, {TDraggerKind::Rect, 3, true},
      {TDraggerKind::Rect, 4.9, true},       {TDraggerKind::Rect, 5, false},
      {TDraggerKind::Line, 4, true},         {TDraggerKind::RectMove, 0, false},
      {TDraggerKind::MaskPath, 0, false},    {TDraggerKind::MaskMove, 0, false},
      {TDraggerKind::MaskBrush, 0, false},
  };
  for (const Row& r : rows) EXPECT_EQ(DraggerIsClick(r.kind, r.d), r.click) << int(r.kind) << " " << r.d;
}

TEST(DraggerLogic, DragZoomCodes) {
  struct Row {
    int32_t c0, dy, code;
  };
  const Row rows[] = {
      {0, 10, 1},        // round(54/80) = 1: 200 %
      {0, 5, 0},         // 27/80 rounds to 0
      {0, -5, 0},        // −27 snaps to 0
      {0, -8, -43},      // round(−43.2)
      {3, 0, 3},         // 240/80
      {-100, -1000, -942},  // held at the smallest code
      {10, 2000, 10},    // held at the largest
      {-480, 100, 1},    // v = −480 + 540 = 60 > 0: round(60/80)
  };
  // The press is at y = 500 and the pointer at 500 - dy, so dy is the upward movement; in the
  // rows' arithmetic each pixel is worth 5.4 (10 pixels give 54, -8 give -43.2), and the result is
  // held between -942 and 10.
  for (const Row& r : rows) EXPECT_EQ(DragZoomCode(r.c0, 500, 500 - r.dy), r.code) << r.c0 << " " << r.dy;
}

TEST(DraggerLogic, AutoScrollBothDirections) {
  struct Row {
    int32_t pos, dir, step;
  };
  // Visible extent 600, line step 20: page steps 600/6/5 + 4 = 24 and 600/5 + 4 = 124.
  const Row rows[] = {
      {300, 0, 0},   {14, -1, 20},  {-20, -1, 20},  {-30, -1, 24},  {-180, -1, 24},
      {-300, -1, 124}, {585, 1, 20}, {625, 1, 24},  {790, 1, 124},
  };
  // Position 300 does not scroll; 14 near the start and 585 near the end already step by the line
  // step 20, as does -20 outside; further out the step grows to 24, and at -300 or 790 to 124.
  for (const Row& r : rows) {
    const TAutoScroll a = AutoScrollAxis(r.pos, 600, true, 20);
    EXPECT_EQ(a.Direction, r.dir) << r.pos;
    EXPECT_EQ(a.Step, r.step) << r.pos;
  }
  // With the third argument false the axis does not scroll even 300 pixels outside.
  EXPECT_EQ(AutoScrollAxis(-300, 600, false, 20).Direction, 0);
}

TEST(DraggerLogic, ClickGuard) {
  // Events in time order: 'p' a left press at (x, y) and whether it is ignored; 'a' the
  // window made active by the press just seen; 'A' made active by a press elsewhere on the
  // window; 'm' a popup menu closed; 'd' the last press became a drag. Event times and the
  // clock run together here, but for the row "events late".
  struct Event {
    char what;
    int64_t t;
    int32_t x = 0, y = 0;
    bool ignored = false;
  };
  struct Row {
    const char* what;
    std::vector<Event> events;
  };
  const Row rows[] = {
      {"double click that activates", {{'p', 100, 50, 50}, {'a', 101}, {'p', 300, 52, 53, true}}},
      {"only the second half is dropped",
       {{'p', 100, 50, 50}, {'a', 101}, {'p', 300, 50, 50, true}, {'p', 400, 50, 50}}},
      {"second press too late", {{'p', 100, 50, 50}, {'a', 101}, {'p', 800, 50, 50}}},
      {"second press 5 pixels away", {{'p', 100, 50, 50}, {'a', 101}, {'p', 300, 55, 50}}},
      {"the activating press became a drag", {{'p', 100, 50, 50}, {'a', 101}, {'d', 200}, {'p', 300, 50, 50}}},
      {"no activation", {{'p', 100, 50, 50}, {'p', 150, 50, 50}}},
      {"activated by a press on the frame", {{'A', 0}, {'p', 100, 50, 50}, {'p', 300, 50, 50, true}}},
      {"frame press long before", {{'A', 0}, {'p', 800, 50, 50}, {'p', 900, 50, 50}}},
      {"popup closed 149 ms before", {{'m', 1000}, {'p', 1149, 50, 50, true}, {'p', 1150, 80, 50}}},
  };
  // The clock of the popup rule; the presses' own times for the double click: a program
  // busy for a second between the two presses still sees them 200 ms apart.
  const int64_t late = 1000;
  // Each row starts from a fresh guard. From the rows: after a press that activated the window, a
  // second press 200 ms later and 2 or 3 pixels away is ignored, but not one 700 ms later, 5
  // pixels away, or after the first press became a drag; only that one press is dropped.
  for (const Row& r : rows) {
    TClickGuard g;
    for (size_t i = 0; i < r.events.size(); ++i) {
      const Event& e = r.events[i];
      if (e.what == 'p')
        EXPECT_EQ(g.IgnorePress(e.t, e.t, e.x, e.y), e.ignored) << r.what << ", event " << i;
      else if (e.what == 'a' || e.what == 'A')
        g.Activated(e.t, e.what == 'a');
      else if (e.what == 'm')
        g.PopupClosed(e.t);
      else
        g.Dragged();
    }
  }
  TClickGuard g;
  EXPECT_FALSE(g.IgnorePress(100, 100, 50, 50));
  g.Activated(100, true);
  // Event time 300 is 200 ms after the activating press, so the press is ignored although the
  // clock already reads 1300.
  EXPECT_TRUE(g.IgnorePress(300, 300 + late, 50, 50)) << "events late";
  g.PopupClosed(5000);
  // The popup rule uses the clock: 5150 is 150 ms after the popup closed at 5000, past the 149 ms
  // that still counted, so the press goes through although its event time is only 100 ms later.
  EXPECT_FALSE(g.IgnorePress(5100, 5000 + 150, 50, 50)) << "150 ms after the popup";
}

TEST(DraggerLogic, RectanglesAreOrderedClippedAndSquared) {
  // Corners are ordered and clipped to the 100 × 100 image, whose last index is 99.
  EXPECT_EQ(CornersToRect(50, 60, 10, 20, false, 100, 100), (TPixelRect{10, 20, 50, 60}));
  EXPECT_EQ(CornersToRect(-10, 90, 30, 150, false, 100, 100), (TPixelRect{0, 90, 30, 99}));
  // Squaring extends the shorter side to the longer one in the direction dragged: from (10, 10), a
  // 20-high drag to x = 5 reaches x = -10, which is clipped to 0.
  EXPECT_EQ(CornersToRect(10, 10, 30, 15, true, 100, 100), (TPixelRect{10, 10, 30, 30}));
  EXPECT_EQ(CornersToRect(10, 10, 5, 30, true, 100, 100), (TPixelRect{0, 10, 10, 30}));
  EXPECT_TRUE(CornersToRect(200, 200, 300, 300, false, 100, 100).IsEmpty());
  // A moved rectangle stays inside the image.
  const TPixelRect r{10, 10, 29, 19};
  // The rectangle keeps its 20 × 10 size; a shift past an edge is cut back to that edge, as 500 to
  // the right puts its right side at 99 and its left at 80.
  EXPECT_EQ(MoveRectInside(r, 5, -3, 100, 100), (TPixelRect{15, 7, 34, 16}));
  EXPECT_EQ(MoveRectInside(r, 500, -500, 100, 100), (TPixelRect{80, 0, 99, 9}));
  EXPECT_EQ(MoveRectInside(r, -50, 90, 100, 100), (TPixelRect{0, 90, 19, 99}));
  int32_t x2 = 100, y2 = 20;
  // A mostly horizontal end (100, 20) snaps to the horizontal and a mostly vertical one (20, 100)
  // to the vertical, while (50, 40) stays as it is.
  SnapLineEnd(0, 0, x2, y2);
  EXPECT_EQ(y2, 0);
  x2 = 20, y2 = 100;
  SnapLineEnd(0, 0, x2, y2);
  EXPECT_EQ(x2, 0);
  x2 = 50, y2 = 40;
  SnapLineEnd(0, 0, x2, y2);
  EXPECT_EQ(x2, 50);
  EXPECT_EQ(y2, 40);
  EXPECT_EQ(PanScroll(100, 50, 40, 2.0), 110);
}

TEST(DraggerLogic, PolygonPathClosing) {
  // Press takes a double-click flag; a Release with its third argument true keeps the path open,
  // and with it false ends the path as Fill, or as Discard when the fourth argument is true.
  TPolygonPath p;
  p.Press(10, 10, false);
  p.Release(10, 10, true, false);
  p.Press(20, 10, false);
  p.Release(20, 10, true, false);
  p.Press(20, 20, false);
  p.Release(20, 20, true, false);  // released on the vertex the press placed: still open
  EXPECT_FALSE(p.Finished());
  p.Press(20, 20, false);  // a press on the last vertex adds nothing...
  p.Release(20, 20, true, false);  // ...and its release closes
  EXPECT_EQ(p.State(), TPolygonPath::TClose::Fill);
  EXPECT_EQ(p.Vertices().size(), 3u);

  TPolygonPath dbl;
  dbl.Press(5, 5, false);
  dbl.Release(5, 5, true, false);
  // A double click on the only vertex closes the path as Clear.
  dbl.Press(5, 5, true);
  EXPECT_EQ(dbl.State(), TPolygonPath::TClose::Clear);

  TPolygonPath right;
  right.Press(1, 1, false);
  right.Release(1, 1, false, false);
  EXPECT_EQ(right.State(), TPolygonPath::TClose::Fill);
  TPolygonPath middle;
  middle.Press(1, 1, false);
  middle.Release(1, 1, false, true);
  EXPECT_EQ(middle.State(), TPolygonPath::TClose::Discard);

  // Freehand: moves of 4 pixels add vertices; the list is bounded and then closes.
  TPolygonPath free;
  free.Press(0, 0, false);
  // The loop stops as soon as Finished is true, so the vertex count checked is the one at which
  // the path closed.
  for (int32_t i = 1; i < 6000 && !free.Finished(); ++i) free.Move(i, i % 7, 4.0);
  EXPECT_EQ(free.Vertices().size(), size_t(TPolygonPath::kMaxVertices));
  EXPECT_EQ(free.State(), TPolygonPath::TClose::Fill);
  TPolygonPath small;
  small.Press(0, 0, false);
  // A move of 3.9, under the 4.0 step, adds no vertex beyond the press.
  small.Move(1, 1, 3.9);
  EXPECT_EQ(small.Vertices().size(), 1u);
}

// ============================================================================ tool frame

TEST(ToolWindowLogic, TitleButtonsAndActions) {
  // Title 300 wide: buttons from 180.
  struct Row {
    int32_t x, button;
  };
  // From the rows: button 1 already starts at 178, two pixels before 180, button 2 at 210, button
  // 4 at 270, and points past the 300-pixel width still count as button 4.
  const Row rows[] = {{100, 0}, {177, 0}, {178, 1}, {180, 1}, {209, 1}, {210, 2},
                      {269, 3}, {270, 4}, {299, 4}, {400, 4}};
  for (const Row& r : rows) EXPECT_EQ(TitleButtonAt(r.x, 300), r.button) << r.x;

  // Press returns true only for a first press left of the buttons; a press on a button or the
  // second press of a double click returns false. Release returns the pressed button when released
  // on it, 0 elsewhere, and 2 for the right release at x = 100.
  TTitleTracker t;
  EXPECT_FALSE(t.Press(TTitleMouse::Left, 275, 300, 1000));
  EXPECT_EQ(t.Release(TTitleMouse::Left, 280, 300, false), 4);
  EXPECT_FALSE(t.Press(TTitleMouse::Left, 275, 300, 2000));
  EXPECT_EQ(t.Release(TTitleMouse::Left, 100, 300, false), 0);  // released elsewhere
  EXPECT_EQ(t.Release(TTitleMouse::Right, 100, 300, false), 2);
  // Double-click left of the buttons: enlarge; rolled up: unroll.
  EXPECT_TRUE(t.Press(TTitleMouse::Left, 50, 300, 5000));
  EXPECT_EQ(t.Release(TTitleMouse::Left, 50, 300, false), 0);
  EXPECT_FALSE(t.Press(TTitleMouse::Left, 50, 300, 5300));
  EXPECT_EQ(t.Release(TTitleMouse::Left, 50, 300, false), 3);
  // 9449 is 449 ms after 9000, still a double click; with the last Release argument true it yields
  // 2 instead of 3, while 450 ms at 20450 no longer pairs.
  EXPECT_TRUE(t.Press(TTitleMouse::Left, 50, 300, 9000));
  EXPECT_FALSE(t.Press(TTitleMouse::Left, 50, 300, 9449));
  EXPECT_EQ(t.Release(TTitleMouse::Left, 50, 300, true), 2);
  EXPECT_TRUE(t.Press(TTitleMouse::Left, 50, 300, 20000));
  EXPECT_TRUE(t.Press(TTitleMouse::Left, 50, 300, 20450));  // 450 ms: not a double-click
  // Hover is true on reaching button 1 at 200 and false for 205 on the same button.
  EXPECT_TRUE(t.Hover(200, 300));
  EXPECT_FALSE(t.Hover(205, 300));
}

TEST(ToolWindowLogic, HitTestAreas) {
  struct Row {
    int32_t x, y;
    THitArea a;
  };
  // Edges are thin on the 200 × 300 frame (x = 5 is Left, 7 is Client, 194 is Right), while
  // corners reach further along them: (195, 8) is TopRight and (195, 292) BottomRight although
  // (100, 292) is Client.
  const Row rows[] = {
      {100, 4, THitArea::Top},         {3, 3, THitArea::TopLeft},      {195, 8, THitArea::TopRight},
      {3, 295, THitArea::BottomLeft},  {195, 292, THitArea::BottomRight}, {5, 100, THitArea::Left},
      {194, 100, THitArea::Right},     {100, 295, THitArea::Bottom},   {100, 100, THitArea::Client},
      {7, 100, THitArea::Client},      {100, 292, THitArea::Client},
  };
  for (const Row& r : rows) EXPECT_EQ(ToolHitTest(200, 300, r.x, r.y, false), r.a) << r.x << "," << r.y;
  EXPECT_EQ(ToolHitTest(200, 300, 100, 100, true), THitArea::Caption);
}

TEST(ToolWindowLogic, EnlargeOffsetAndCaptions) {
  // The enlarged height 482 equals 24 · 20 + 2 with the third argument 20; shrinking returns to
  // the width 300 passed in.
  const TToolSize big = EnlargeSize(100, 100, 20, false, 300, 200);
  EXPECT_EQ(big.W, 548);
  EXPECT_EQ(big.H, 482);
  EXPECT_TRUE(big.Enlarged);
  const TToolSize back = EnlargeSize(548, 482, 20, true, 300, 200);
  EXPECT_EQ(back.W, 300);
  EXPECT_FALSE(back.Enlarged);
  int32_t ox = 0, oy = 0;
  // 350 is (1000 - 300) / 2, half the room left beside a 300-wide window in 1000.
  InitialToolOffset(1000, 300, 5, 10, 40, ox, oy);
  EXPECT_EQ(ox, 350 + 8 + 10);
  EXPECT_EQ(oy, 40);
  // With the second argument false the window's own title is kept; with it true the document's
  // title is shown, wrapped in "( )" when the fourth argument is false.
  EXPECT_EQ(ToolCaption("FITS Header", false, "#1 a.fits", true), "FITS Header");
  EXPECT_EQ(ToolCaption("FITS Header", true, "#1 a.fits", true), "#1 a.fits");
  EXPECT_EQ(ToolCaption("FITS Header", true, "#1 a.fits", false), "( #1 a.fits )");
  struct Row {
    int32_t k, n;
    const char* out;
  };
  // A count of 0, or of 1 with position 2, stays plain; a position from 1 to the count gives
  // [n/k], while a larger count with position 0 or past it shows only [k].
  const Row rows[] = {{0, 1, "T"}, {1, 2, "T"}, {1, 1, "T  [1/1]"}, {3, 2, "T  [2/3]"},
                      {3, 0, "T  [3]"}, {3, 4, "T  [3]"}};
  for (const Row& r : rows) EXPECT_EQ(CaptionCounted("T", r.k, r.n), r.out) << r.k << " " << r.n;
}

TEST(ToolWindowLogic, BindingStateMachine) {
  int a = 0, b = 0;
  TToolBinding pinned(true);
  // A pinned binding takes only its first document or a forced rebind; closing that document
  // closes the window, closing another does nothing.
  EXPECT_EQ(pinned.Bind(&a, false, false), TBindStep::Take);
  EXPECT_EQ(pinned.Bind(&b, false, false), TBindStep::Ignore);  // pinned to a
  EXPECT_EQ(pinned.Bind(&a, false, false), TBindStep::Ignore);  // same, no force
  EXPECT_EQ(pinned.Bind(&a, true, false), TBindStep::Take);
  EXPECT_EQ(pinned.Closing(&b), TCloseStep::None);
  EXPECT_EQ(pinned.Closing(&a), TCloseStep::CloseWindow);

  TToolBinding follow(false);
  // A following binding takes each document; with the third argument true, switching away first
  // applies pending edits, which the first Bind has none of. Closing its document empties it and
  // clears Document.
  EXPECT_EQ(follow.Bind(&a, false, true), TBindStep::Take);
  EXPECT_EQ(follow.Bind(&b, false, true), TBindStep::ApplyEditsThenTake);
  EXPECT_EQ(follow.Bind(&a, false, false), TBindStep::Take);
  EXPECT_EQ(follow.Closing(&a), TCloseStep::Empty);
  EXPECT_EQ(follow.Document(), nullptr);
}

// ============================================================================ header window

TEST(HeaderText, ColouringSpans) {
  using S = THeaderSpan;
  using T = THeaderTint;
  struct Row {
    std::string line;
    std::vector<S> spans;
  };
  // Spans are start column, length and tint; the keyword span covers columns 0 to 7, and the
  // remark of a value that fits the fixed field starts at column 31.
  const std::string num = "NAXIS   =                    2 / number of axes";
  const std::string str = "OBJECT  = 'M31     '           / target";
  const std::string lng = "OBSERVER= 'a very long name of the observer'   / who";
  // COMMENT and HISTORY tint their seven-character keyword only; the three short lines without a
  // value get no spans, and an unclosed string runs to the end of the line.
  const Row rows[] = {
      {"COMMENT hello", {{0, 7, T::Comment}}},
      {"HISTORY x", {{0, 7, T::History}}},
      {"SHORT", {}},
      {"END", {}},
      {"KEYWORD ", {}},
      {num, {{0, 8, T::Keyword}, {31, int32_t(num.size()) - 31, T::Remark}}},
      {str, {{0, 8, T::Keyword}, {10, 10, T::String}, {31, int32_t(str.size()) - 31, T::Remark}}},
      // Closing quote at column 44: the comment column moves to 46 (the "/" is at 48 here).
      {lng, {{0, 8, T::Keyword}, {10, 34, T::String}}},
      {"BAD     = 'unclosed", {{0, 8, T::Keyword}, {10, 9, T::String}}},
  };
  for (const Row& r : rows) EXPECT_EQ(HeaderLineSpans(r.line), r.spans) << r.line;
  const std::string lng2 = "OBSERVER= 'a very long name of the observer' / who";
  // The slash sits at column 45, one blank after the closing quote, and the remark starts there.
  EXPECT_EQ(HeaderLineSpans(lng2).back(), (S{45, int32_t(lng2.size()) - 45, T::Remark}));
}

TEST(HeaderText, ProtectedLinesRefuseEveryEdit) {
  struct Row {
    THeaderEditKey key;
    int32_t line, column, length;
    bool refused;
  };
  const Row rows[] = {
      {THeaderEditKey::Type, 3, 4, 80, true},      {THeaderEditKey::Type, 5, 4, 80, false},
      {THeaderEditKey::Backspace, 5, 0, 80, true}, {THeaderEditKey::Backspace, 5, 1, 80, false},
      {THeaderEditKey::Delete, 4, 80, 80, true},   {THeaderEditKey::Delete, 5, 80, 80, false},
      {THeaderEditKey::Enter, 4, 80, 80, true},    {THeaderEditKey::Enter, 5, 0, 80, true},
      {THeaderEditKey::Enter, 6, 0, 80, false},
  };
  for (const Row& r : rows) {
    int32_t a = 0, b = 0;
    EditKeyLines(r.key, r.line, r.column, r.length, a, b);
    EXPECT_EQ(EditRefused(true, a, b), r.refused) << int(r.key) << " " << r.line;
    EXPECT_FALSE(EditRefused(false, a, b));
  }
  EXPECT_TRUE(EditRefused(true, 9, 2));  // a selection from line 9 up to line 2
}

TEST(HeaderText, ApplyingLinesKeepsAValidHeader) {
  TFitsStrings h;
  // An empty line list still yields a header of at least six cards: SIMPLE first, the given width
  // 30 in the geometry and END last.
  ApplyEditorLines(h, {}, 30, 20, false, 16);
  ASSERT_GE(h.Count(), 6);
  EXPECT_EQ(TFitsStrings::KeywordOf(h[0]), "SIMPLE");
  EXPECT_EQ(h.GetGeometry().Width, 30);
  EXPECT_TRUE(TFitsStrings::IsEndCard(h[h.Count() - 1]));

  TFitsStrings g;
  g.SetGeometry(4, 5, false, 16);
  std::vector<std::string> lines(g.begin(), g.end());
  lines.push_back("OBJECT  = 'caf\xC3\xA9'");
  lines.push_back("");
  // The two-byte é is written as a single '?', and END remains the last card after the empty line.
  ApplyEditorLines(g, lines, 4, 5, false, 16);
  EXPECT_EQ(g.IndexOf("OBJECT  = 'caf?'") >= 0, true);
  EXPECT_TRUE(TFitsStrings::IsEndCard(g[g.Count() - 1]));
}
