#pragma once

#include <cstdint>

namespace ps2host::platform {

// A window's rectangle in screen pixels; right and bottom are exclusive.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The messages of a window that a move-and-size hook looks at, in the system's terms reduced to
// what the hook tells apart.
struct WindowMessage {
  enum class Kind {
    kOther,
    // Left button pressed on the window frame; hitCode says where (2 caption, 10..17 edges and
    // corners, as the system numbers them).
    kFrameLeftDown,
    // The mouse moved, over the frame or the client area.
    kMouseMove,
    // Left button released, over the frame or the client area.
    kLeftUp,
    // Any other press (left, right, middle in the client area) or a right or middle release.
    kOtherButton,
    kEscapeDown,
  };
  Kind kind = Kind::kOther;
  int hitCode = 0;
};

// The window operations such a hook uses; window thread only.
class HookedWindow {
 public:
  virtual ~HookedWindow() = default;
  virtual void CursorPosition(int* x, int* y) = 0;
  virtual ScreenRect Rect() = 0;
  virtual bool IsMaximised() = 0;
  virtual void Restore() = 0;
  virtual void Maximise() = 0;
  // Moves and sizes the window without changing its z-order or activating it.
  virtual void SetRect(const ScreenRect& rect) = 0;
  virtual void BringToFront() = 0;
  virtual bool HasCapture() = 0;
  virtual void Capture() = 0;
  virtual void ReleaseCapture() = 0;
  // 0 the arrow, 1 west-east, 2 north-south, 3 north-west to south-east, 4 north-east to
  // south-west.
  virtual void ShowSizingCursor(int shape) = 0;
  // The monitor nearest the point and its work area; false when the system names none.
  virtual bool MonitorAt(int x, int y, ScreenRect* monitor, ScreenRect* workArea) = 0;
};

// Returns true to let the window's own procedure handle the message, false to drop it.
using WindowMessageHook = bool (*)(const WindowMessage& message, HookedWindow& window);

// Puts the hook in front of the window's own message handling (one window per process: a later
// call moves it). False where the system has no such window messages (X11 here).
bool InstallWindowMessageHook(uint64_t window, WindowMessageHook hook);

}  // namespace ps2host::platform
