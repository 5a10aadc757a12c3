/*
 * Lets a test drive code that needs a display without opening a window. The test sets the public
 * fields or calls Hold, and the overridden calls hand that state to the code, while titles and
 * picture counts come back the other way.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "display/host_window.h"
#include "tests/support/fake_display.h"

namespace ks2test {

// A window that is always there: keys and the pointer as the test sets them, pictures counted.
class LoopDisplay final : public ps2host::testing::FakeDisplay {
 public:
  bool PumpEvents() override { return open; }
  bool HasInputFocus() override { return true; }
  uint8_t KeyState(int scancode) override { return held.count(scancode) != 0 ? 1 : 0; }
  int PixelWidth() override { return width; }
  int PixelHeight() override { return height; }
  bool IsMinimized() override { return minimized; }
  // A press or a move is handed out once and then cleared, so it counts for one call; the rest of
  // the pointer stays.
  bool TakePointerState(ps2gpu::PointerState* out) override {
    *out = pointer;
    pointer.pressed = 0;
    pointer.moved = false;
    return true;
  }
  // The picture size is fixed even when a test changes width and height.
  bool ShowPicture(const uint8_t*, uint32_t w, uint32_t h) override {
    ++pictures;
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    return showWorks;
  }
  void SetTitle(const std::string& text) override { title = text; }
  bool FirstPadState(ps2gpu::PadState* out) override {
    if (padPlugged) *out = pad;
    return padPlugged;
  }

  // KeyState asks by scancode, so the key is translated before it is stored.
  void Hold(uint32_t virtualKey, bool down) {
    const int scancode = ps2host::ScancodeOfVirtualKey(virtualKey);
    if (down) {
      held.insert(scancode);
    } else {
      held.erase(scancode);
    }
  }

  bool open = true;
  bool minimized = false;
  bool showWorks = true;
  int width = 1280;
  int height = 720;
  int pictures = 0;
  std::set<int> held;
  ps2gpu::PointerState pointer;
  std::string title;
  // The first gamepad, when plugged in.
  bool padPlugged = false;
  ps2gpu::PadState pad;
};

}  // namespace ks2test
