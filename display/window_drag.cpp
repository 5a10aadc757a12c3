/*
 * Moves and resizes the window from its own mouse messages. A press on the caption or an edge
 * records the hit code, the cursor and the window's rectangle, and takes the mouse capture. Later
 * moves compute the new rectangle from that fixed start plus the cursor's total travel. Release
 * applies the last position and may snap a caption drag, while Escape puts the start rectangle
 * back. A nonzero kind_ is the whole notion of a drag in progress. The geometry is in plain
 * functions that touch no window.
 */
#include "display/window_drag.h"

#include <algorithm>

namespace ps2gpu {

using ps2host::platform::HookedWindow;
using ps2host::platform::WindowMessage;

// Relies on the eight edge and corner codes being contiguous, 10 to 17; the caption's 2 falls
// outside.
bool IsFrameEdge(int hitCode) { return hitCode >= kHitLeft && hitCode <= kHitBottomRight; }

// Works from start alone. For an edge the opposite side stays fixed and the minimum is applied to
// the moving side: with start.left 100, start.right 900 and dx 700, left becomes min(580, 800) =
// 580, leaving 320. A corner passes through one horizontal and one vertical case.
ScreenRect DragTo(int kind, const ScreenRect& start, int dx, int dy) {
  ScreenRect rect = start;
  if (kind == kHitCaption) {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    return rect;
  }
  if (kind == kHitLeft || kind == kHitTopLeft || kind == kHitBottomLeft) {
    rect.left = std::min(start.right - kDragMinWidth, start.left + dx);
  }
  if (kind == kHitRight || kind == kHitTopRight || kind == kHitBottomRight) {
    rect.right = std::max(start.left + kDragMinWidth, start.right + dx);
  }
  if (kind == kHitTop || kind == kHitTopLeft || kind == kHitTopRight) {
    rect.top = std::min(start.bottom - kDragMinHeight, start.top + dy);
  }
  if (kind == kHitBottom || kind == kHitBottomLeft || kind == kHitBottomRight) {
    rect.bottom = std::max(start.top + kDragMinHeight, start.bottom + dy);
  }
  return rect;
}

// Opposite sides share a shape, and so do diagonally opposite corners.
int SizingCursorOf(int kind) {
  switch (kind) {
    case kHitLeft:
    case kHitRight:
      return 1;
    case kHitTop:
    case kHitBottom:
      return 2;
    case kHitTopLeft:
    case kHitBottomRight:
      return 3;
    case kHitTopRight:
    case kHitBottomLeft:
      return 4;
    default:
      return 0;
  }
}

// The top is tested first, so both upper corners maximise. On a monitor spanning 0 to 1920, x from
// 0 to 2 snaps left and x from 1917 snaps right.
DragSnap SnapOf(int cursorX, int cursorY, const ScreenRect& monitor) {
  if (cursorY <= monitor.top + 2) return DragSnap::kMaximise;
  if (cursorX <= monitor.left + 2) return DragSnap::kLeftHalf;
  if (cursorX >= monitor.right - 3) return DragSnap::kRightHalf;
  return DragSnap::kNone;
}

// Both halves use the rounded-down width, so an odd work area leaves its middle column uncovered:
// 0 to 1921 gives 0 to 960 and 961 to 1921. Values other than the two sides return the whole work
// area.
ScreenRect SnapRect(DragSnap snap, const ScreenRect& workArea) {
  const int half = (workArea.right - workArea.left) / 2;
  ScreenRect rect = workArea;
  if (snap == DragSnap::kLeftHalf) rect.right = workArea.left + half;
  if (snap == DragSnap::kRightHalf) rect.left = workArea.right - half;
  return rect;
}

// With the cursor at 1440 on a window from 0 to 1920, the fraction is 0.75; a restored width of
// 800 then gives 1440 - 600 = 840. An empty width counts as the middle, which avoids dividing by
// zero.
int RestoredLeft(int cursorX, const ScreenRect& maximised, int restoredWidth) {
  const int width = maximised.right - maximised.left;
  const double fraction =
      width > 0 ? static_cast<double>(cursorX - maximised.left) / static_cast<double>(width) : 0.5;
  return cursorX - static_cast<int>(restoredWidth * fraction);
}

bool WindowDrag::Handle(const WindowMessage& message, HookedWindow& window) {
  // A capture taken away (another window, a system dialog) ends the drag where it is.
  if (kind_ != 0 && !window.HasCapture()) kind_ = 0;
  switch (message.kind) {
    case WindowMessage::Kind::kFrameLeftDown: {
      const int hit = message.hitCode;
      const bool edge = IsFrameEdge(hit);
      if (hit != kHitCaption && !edge) return true;
      const bool maximised = window.IsMaximised();
      // A maximised window is not sized by its edges, so the press is passed on.
      if (edge && maximised) return true;
      int x = 0;
      int y = 0;
      window.CursorPosition(&x, &y);
      if (maximised) {
        // The maximised rectangle must be read before Restore, since the cursor's fraction is
        // measured across it.
        const ScreenRect before = window.Rect();
        window.Restore();
        const ScreenRect restored = window.Rect();
        const int width = restored.right - restored.left;
        const int height = restored.bottom - restored.top;
        const int left = RestoredLeft(x, before, width);
        // The top goes to the cursor's own row, which keeps the pointer on the window after it
        // shrinks.
        window.SetRect({left, y, left + width, y + height});
      }
      kind_ = hit;
      startX_ = x;
      startY_ = y;
      // Read after any restore, so the drag and Escape both refer to the restored rectangle.
      start_ = window.Rect();
      window.BringToFront();
      window.Capture();
      if (edge) window.ShowSizingCursor(SizingCursorOf(hit));
      return false;
    }
    case WindowMessage::Kind::kMouseMove:
      if (kind_ == 0) return true;
      Follow(window);
      return false;
    case WindowMessage::Kind::kLeftUp: {
      if (kind_ == 0) return true;
      // Applies the release position itself, as the cursor may have moved since the last move
      // message.
      Follow(window);
      if (kind_ == kHitCaption) Snap(window);
      End(window);
      return false;
    }
    case WindowMessage::Kind::kOtherButton:
      // Other buttons are dropped during a drag and passed on otherwise.
      return kind_ == 0;
    case WindowMessage::Kind::kEscapeDown:
      if (kind_ == 0) return true;
      window.SetRect(start_);
      End(window);
      return false;
    case WindowMessage::Kind::kOther:
      break;
  }
  return true;
}

void WindowDrag::Follow(HookedWindow& window) {
  int x = 0;
  int y = 0;
  window.CursorPosition(&x, &y);
  // Measuring from the press instead of the previous move means nothing accumulates, and a side
  // held at its minimum follows the cursor again once it comes back.
  window.SetRect(DragTo(kind_, start_, x - startX_, y - startY_));
  if (kind_ != kHitCaption) window.ShowSizingCursor(SizingCursorOf(kind_));
}

void WindowDrag::Snap(HookedWindow& window) {
  int x = 0;
  int y = 0;
  window.CursorPosition(&x, &y);
  ScreenRect monitor;
  ScreenRect work;
  // With no monitor found, the window stays where the drag left it.
  if (!window.MonitorAt(x, y, &monitor, &work)) return;
  const DragSnap snap = SnapOf(x, y, monitor);
  if (snap == DragSnap::kMaximise) {
    window.Maximise();
  } else if (snap != DragSnap::kNone) {
    window.SetRect(SnapRect(snap, work));
  }
}

void WindowDrag::End(HookedWindow& window) {
  // Ended before the capture goes, so that the capture's loss is no second end.
  kind_ = 0;
  window.ReleaseCapture();
}

bool WindowDragHook(const WindowMessage& message, HookedWindow& window) {
  // The state must outlive each call, because a drag spans many messages.
  static WindowDrag drag;
  return drag.Handle(message, window);
}

}  // namespace ps2gpu
