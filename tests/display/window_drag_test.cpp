/*
 * Drives WindowDrag with hand-made messages against a fake window and checks the rectangles it
 * sets, without a real window or mouse. The pure helpers for resizing, snapping and restoring are
 * tested first with plain numbers; the later tests run whole drags through Handle. In those a test
 * sets the fake's cursor, sends a message and reads back the rectangle, the capture and the
 * maximised flag. The cursor must be set before the message, because a message carries only its
 * kind and hit code.
 */
#include "display/window_drag.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ps2gpu {
namespace {

using ps2host::platform::HookedWindow;
using ps2host::platform::WindowMessage;
using Kind = WindowMessage::Kind;

// Compares all four sides. The tests wrap it in EXPECT_TRUE, so a failure tells that two
// rectangles differ but not their values.
bool operator==(const ScreenRect& a, const ScreenRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window on one 1920 x 1080 monitor whose work area leaves a 40-pixel panel at the bottom.
class FakeWindow final : public HookedWindow {
 public:
  void CursorPosition(int* x, int* y) override {
    *x = cursorX;
    *y = cursorY;
  }
  // While maximised this reports the work area and leaves rect alone, so rect keeps the restored
  // size and Restore only has to clear the flag.
  ScreenRect Rect() override { return maximised ? ScreenRect{0, 0, 1920, 1040} : rect; }
  bool IsMaximised() override { return maximised; }
  void Restore() override { maximised = false; }
  void Maximise() override { maximised = true; }
  // Placing the window also ends the maximised state; otherwise Rect would go on reporting the
  // work area and hide the new position.
  void SetRect(const ScreenRect& to) override {
    rect = to;
    maximised = false;
  }
  void BringToFront() override { calls.push_back("front"); }
  bool HasCapture() override { return capture; }
  void Capture() override { capture = true; }
  void ReleaseCapture() override { capture = false; }
  void ShowSizingCursor(int shape) override { cursor = shape; }
  bool MonitorAt(int, int, ScreenRect* monitor, ScreenRect* work) override {
    *monitor = {0, 0, 1920, 1080};
    *work = {0, 0, 1920, 1040};
    return true;
  }

  int cursorX = 0;
  int cursorY = 0;
  ScreenRect rect{100, 100, 740, 580};
  bool maximised = false;
  bool capture = false;
  int cursor = 0;
  std::vector<std::string> calls;
};

// Returns Handle's answer: true lets the message pass on to the window, false means the drag has
// used it up.
bool Send(WindowDrag& drag, FakeWindow& window, Kind kind, int hit = 0) {
  return drag.Handle({kind, hit}, window);
}

// A side that would make the window too small stops at the floor while the opposite side stays
// put. Left moved by 500 would give 600 and a width of 140, so it stops at 740 - 320 = 420; top
// stops at 580 - 240 = 340. Growing has no such limit here, and an edge ignores movement along
// itself, as the 99 in the second case shows.
TEST(WindowDragTest, EdgesAndCornersMoveTheirSidesDownToTheFloor) {
  const ScreenRect start{100, 100, 740, 580};
  struct Case {
    int kind;
    int dx, dy;
    ScreenRect expected;
    // 0 is no sizing cursor, 1 left and right, 2 up and down; 3 and 4 are the two diagonals, each
    // shared by opposite corners.
    int cursor;
  };
  const Case cases[] = {
      {kHitCaption, 50, -30, {150, 70, 790, 550}, 0},
      {kHitLeft, -20, 99, {80, 100, 740, 580}, 1},
      {kHitLeft, 500, 0, {420, 100, 740, 580}, 1},  // 320 wide at least
      {kHitRight, 30, 0, {100, 100, 770, 580}, 1},
      {kHitRight, -600, 0, {100, 100, 420, 580}, 1},
      {kHitTop, 0, 400, {100, 340, 740, 580}, 2},  // 240 high at least
      {kHitBottom, 0, -9, {100, 100, 740, 571}, 2},
      {kHitBottom, 0, -400, {100, 100, 740, 340}, 2},
      {kHitTopLeft, -5, -6, {95, 94, 740, 580}, 3},
      {kHitTopRight, 5, -6, {100, 94, 745, 580}, 4},
      {kHitBottomLeft, -5, 6, {95, 100, 740, 586}, 4},
      {kHitBottomRight, 1000, 1000, {100, 100, 1740, 1580}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_TRUE(DragTo(c.kind, start, c.dx, c.dy) == c.expected);
    EXPECT_EQ(SizingCursorOf(c.kind), c.cursor);
  }
}

// The snapping band is three pixels deep: 2 still snaps and 3 does not, and on the right 1917
// snaps while 1916 does not.
TEST(WindowDragTest, CaptionReleaseSnapsByTheMonitorsEdges) {
  const ScreenRect monitor{0, 0, 1920, 1080};
  // An odd width shows the rounding: 1919 / 2 gives 959 for both halves, so the right one starts
  // at 1919 - 959 = 960 and one column is left between them.
  const ScreenRect work{0, 0, 1919, 1040};
  EXPECT_EQ(SnapOf(900, 2, monitor), DragSnap::kMaximise);
  EXPECT_EQ(SnapOf(2, 500, monitor), DragSnap::kLeftHalf);
  EXPECT_EQ(SnapOf(1917, 500, monitor), DragSnap::kRightHalf);
  EXPECT_EQ(SnapOf(3, 3, monitor), DragSnap::kNone);
  EXPECT_EQ(SnapOf(1916, 500, monitor), DragSnap::kNone);
  EXPECT_TRUE(SnapRect(DragSnap::kLeftHalf, work) == (ScreenRect{0, 0, 959, 1040}));
  EXPECT_TRUE(SnapRect(DragSnap::kRightHalf, work) == (ScreenRect{960, 0, 1919, 1040}));
  // The cursor keeps its relative place across the width: 960 is half of 1920, so the left side
  // goes to 960 - 320 = 640. An area of no width cannot give a ratio, and the middle is taken
  // instead.
  EXPECT_EQ(RestoredLeft(960, {0, 0, 1920, 1040}, 640), 640);
  EXPECT_EQ(RestoredLeft(10, {0, 0, 0, 0}, 640), 10 - 320);
}

TEST(WindowDragTest, ACaptionDragMovesTheWindowAndSwallowsItsMessages) {
  WindowDrag drag;
  FakeWindow window;
  window.cursorX = 300;
  window.cursorY = 110;
  EXPECT_TRUE(Send(drag, window, Kind::kMouseMove)) << "no drag yet: the message passes";
  EXPECT_TRUE(Send(drag, window, Kind::kFrameLeftDown, 20)) << "the close box is no drag";
  EXPECT_FALSE(Send(drag, window, Kind::kFrameLeftDown, kHitCaption));
  EXPECT_TRUE(window.capture);
  EXPECT_EQ(window.calls, std::vector<std::string>{"front"});
  window.cursorX = 340;
  window.cursorY = 150;
  EXPECT_FALSE(Send(drag, window, Kind::kMouseMove));
  // The cursor went from (300, 110) to (340, 150), so every side moves by 40 from where the drag
  // began.
  EXPECT_TRUE(window.rect == (ScreenRect{140, 140, 780, 620}));
  EXPECT_FALSE(Send(drag, window, Kind::kOtherButton));
  // No move message follows this change, so the release itself has to read the cursor and place
  // the window a last time.
  window.cursorX = 350;
  EXPECT_FALSE(Send(drag, window, Kind::kLeftUp));
  EXPECT_TRUE(window.rect == (ScreenRect{150, 140, 790, 620}));
  EXPECT_FALSE(window.capture);
  EXPECT_FALSE(drag.Dragging());
  EXPECT_TRUE(Send(drag, window, Kind::kOtherButton));
  EXPECT_TRUE(Send(drag, window, Kind::kLeftUp));
}

TEST(WindowDragTest, EscapePutsTheWindowBackAndALostCaptureEndsTheDrag) {
  WindowDrag drag;
  FakeWindow window;
  window.cursorX = 740;
  window.cursorY = 580;
  EXPECT_FALSE(Send(drag, window, Kind::kFrameLeftDown, kHitBottomRight));
  EXPECT_EQ(window.cursor, 3);
  window.cursorX = 900;
  EXPECT_FALSE(Send(drag, window, Kind::kMouseMove));
  EXPECT_EQ(window.rect.right, 900);
  EXPECT_FALSE(Send(drag, window, Kind::kEscapeDown));
  EXPECT_TRUE(window.rect == (ScreenRect{100, 100, 740, 580}));
  EXPECT_FALSE(window.capture);
  EXPECT_TRUE(Send(drag, window, Kind::kEscapeDown));

  EXPECT_FALSE(Send(drag, window, Kind::kFrameLeftDown, kHitCaption));
  // The next move finds the capture gone, ends the drag and passes the message on; the rectangle
  // must not follow the cursor's jump to 1000.
  window.capture = false;  // taken by another window
  window.cursorX = 1000;
  EXPECT_TRUE(Send(drag, window, Kind::kMouseMove));
  EXPECT_TRUE(window.rect == (ScreenRect{100, 100, 740, 580}));
}

TEST(WindowDragTest, AMaximisedWindowRestoresUnderTheCursorAndSnapsBack) {
  WindowDrag drag;
  FakeWindow window;
  window.maximised = true;
  // Set directly rather than through SetRect, which would clear the maximised flag.
  window.rect = {0, 0, 640, 480};  // the restored size
  EXPECT_TRUE(Send(drag, window, Kind::kFrameLeftDown, kHitLeft)) << "no edge drag when maximised";
  window.cursorX = 960;
  window.cursorY = 10;
  EXPECT_FALSE(Send(drag, window, Kind::kFrameLeftDown, kHitCaption));
  EXPECT_FALSE(window.maximised);
  // The restored 640 pixels are centred on the cursor, since 960 is the middle of the maximised
  // width, and the top lands at the cursor's height of 10.
  EXPECT_TRUE(window.rect == (ScreenRect{640, 10, 1280, 490}));
  window.cursorY = 1;
  EXPECT_FALSE(Send(drag, window, Kind::kLeftUp));
  EXPECT_TRUE(window.maximised);

  window.maximised = false;
  window.rect = {640, 10, 1280, 490};
  window.cursorX = 700;
  window.cursorY = 20;
  EXPECT_FALSE(Send(drag, window, Kind::kFrameLeftDown, kHitCaption));
  window.cursorX = 1919;
  EXPECT_FALSE(Send(drag, window, Kind::kLeftUp));
  // The half comes from the work area, so it ends at 1040 and leaves the panel free, although the
  // snap itself is judged by the monitor's edge.
  EXPECT_TRUE(window.rect == (ScreenRect{960, 0, 1920, 1040}));
}

}  // namespace
}  // namespace ps2gpu
