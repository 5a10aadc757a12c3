#pragma once

#include "platform/window_message_hook.h"

namespace ps2gpu {

using ps2host::platform::ScreenRect;

// Hit codes of the window frame, as the system numbers them.
inline constexpr int kHitCaption = 2;
inline constexpr int kHitLeft = 10;
inline constexpr int kHitRight = 11;
inline constexpr int kHitTop = 12;
inline constexpr int kHitTopLeft = 13;
inline constexpr int kHitTopRight = 14;
inline constexpr int kHitBottom = 15;
inline constexpr int kHitBottomLeft = 16;
inline constexpr int kHitBottomRight = 17;

// The smallest window a frame drag leaves.
inline constexpr int kDragMinWidth = 320;
inline constexpr int kDragMinHeight = 240;

bool IsFrameEdge(int hitCode);

// Where a drag of kind (a hit code) that started with the window at start puts it after the
// cursor moved by (dx, dy): the caption moves it, an edge or corner moves that side, never below
// 320 x 240.
ScreenRect DragTo(int kind, const ScreenRect& start, int dx, int dy);

// The sizing cursor of an edge or corner (HookedWindow::ShowSizingCursor's shapes), 0 otherwise.
int SizingCursorOf(int kind);

enum class DragSnap { kNone, kMaximise, kLeftHalf, kRightHalf };

// What a caption drag released at the cursor does on the monitor nearest it: the top edge
// maximises, the left and right edges take that half of the work area.
DragSnap SnapOf(int cursorX, int cursorY, const ScreenRect& monitor);
// The half of the work area a snap to a side gives.
ScreenRect SnapRect(DragSnap snap, const ScreenRect& workArea);

// The left edge of a maximised window restored by a caption press: the cursor stays at the same
// fraction across the window.
int RestoredLeft(int cursorX, const ScreenRect& maximised, int restoredWidth);

// Moves and sizes the window by its frame itself, so that the game's loop keeps running during
// the drag (the system's own drag loop would hold the window thread). Window thread only.
class WindowDrag {
 public:
  // True to pass the message on, false to drop it.
  bool Handle(const ps2host::platform::WindowMessage& message,
              ps2host::platform::HookedWindow& window);
  bool Dragging() const { return kind_ != 0; }

 private:
  void Follow(ps2host::platform::HookedWindow& window);
  void Snap(ps2host::platform::HookedWindow& window);
  void End(ps2host::platform::HookedWindow& window);

  int kind_ = 0;
  int startX_ = 0;
  int startY_ = 0;
  ScreenRect start_;
};

// The hook the window installs: one process-wide drag.
bool WindowDragHook(const ps2host::platform::WindowMessage& message,
                    ps2host::platform::HookedWindow& window);

}  // namespace ps2gpu
