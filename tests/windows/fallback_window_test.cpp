#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/fallback_window.h"

// Needs a window system (wine on an X display): scripts/test-windows runs it under Xvfb.
namespace ps2host::platform {
namespace {

// A key pressed and let go between two pumps reads as held until the next pump, for every reader.
TEST(WindowsFallbackWindow, KeepsATapUntilTheNextPump) {
  std::string error;
  std::unique_ptr<FallbackWindow> window = FallbackWindow::Open("keys", 200, 96, &error);
  if (!window) GTEST_SKIP() << "no window system: " << error;
  const HWND handle = reinterpret_cast<HWND>(window->Handle());
  SetForegroundWindow(handle);
  for (int i = 0; i < 500 && !window->HasFocus(); ++i) {
    window->Pump();
    Sleep(10);
  }
  ASSERT_TRUE(window->HasFocus());
  constexpr uint32_t kB = 0x42;
  window->Pump();
  ASSERT_FALSE(window->KeyDown(kB));

  ASSERT_TRUE(PostMessageW(handle, WM_KEYDOWN, kB, 1));
  ASSERT_TRUE(PostMessageW(handle, WM_KEYUP, kB, 0xC0000001));
  // F10 and Alt come as system keys.
  ASSERT_TRUE(PostMessageW(handle, WM_SYSKEYDOWN, VK_F10, 1));
  ASSERT_TRUE(PostMessageW(handle, WM_SYSKEYUP, VK_F10, 0xC0000001));
  window->Pump();
  EXPECT_TRUE(window->KeyDown(kB));
  EXPECT_TRUE(window->KeyDown(kB)) << "seen by every reader until the next pump";
  EXPECT_TRUE(window->KeyDown(VK_F10));
  EXPECT_FALSE(window->KeyDown(0x43)) << "only the key pressed";
  window->Pump();
  EXPECT_FALSE(window->KeyDown(kB));
  EXPECT_FALSE(window->KeyDown(VK_F10));
}

}  // namespace
}  // namespace ps2host::platform
