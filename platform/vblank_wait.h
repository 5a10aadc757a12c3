#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ps2host::platform {

// The window-system side of a toolkit window: its handle and the connection it lives on.
struct NativeWindow {
  uint64_t window = 0;
  std::string displayName;
};

// Reads the handle of an SDL window (passed as SDL_Window*); false when the window is not on a
// window system that has one (X11 here).
bool NativeWindowOf(void* sdlWindow, NativeWindow* out);

// Waits for the vertical blanks of the screen that shows one window, on a connection of its own
// (X Present on X11), so that the toolkit's connection is never touched from another thread.
// Makes, on the caller's thread, what every later waiter shares: the window's thread calls it
// before it presents, so that no other thread makes it while a present runs.
void PrepareVblankWaits();

class VblankWaiter {
 public:
  virtual ~VblankWaiter() = default;

  // Null when the window system offers no blank notifications for the window.
  static std::unique_ptr<VblankWaiter> Open(uint64_t window, const std::string& displayName,
                                            std::string* error = nullptr);

  // Blocks until the next blank; false on a failure or when none came within timeoutNs (the
  // waiter should then be opened anew).
  virtual bool WaitForNextBlank(uint64_t timeoutNs = 250000000) = 0;
};

}  // namespace ps2host::platform
