#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ps2host::platform {

// A plain top-level window of the window system (X11 here), for when no display back end can be
// made: it takes pictures already sized to its client area and reports a close request.
class FallbackWindow {
 public:
  virtual ~FallbackWindow() = default;

  // Null with the reason when the window system cannot be reached. The title is UTF-8.
  static std::unique_ptr<FallbackWindow> Open(const std::string& title, int width, int height,
                                              std::string* error);

  // Handles every waiting event; false once the window manager asked to close the window.
  virtual bool Pump() = 0;
  // The client area in pixels (at least 1 x 1).
  virtual void ClientSize(int* width, int* height) = 0;
  // Puts a picture of 32-bit pixels, blue in the low byte, at the client area's origin.
  virtual void Put(const uint32_t* pixels, int width, int height) = 0;
  // The window system's handle of the window.
  virtual uint64_t Handle() const = 0;
  // Whether the window has the keyboard focus.
  virtual bool HasFocus() = 0;
  // Whether a key, by its Windows virtual-key code, is down on the keyboard, answered only while
  // the window has the focus so that keys typed into other programs stay theirs.
  virtual bool KeyDown(uint32_t virtualKey) = 0;
};

}  // namespace ps2host::platform
