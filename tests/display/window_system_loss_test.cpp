// The guarded connection to the window system, lost for real: an X server of the test's own kills
// the connection as `xdotool windowkill` has it do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/crash_signals.h"
#include "platform/window_system_loss.h"
#include "tests/support/x_server.h"

// Last: its macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace ps2host {
namespace {

// A read at address 0 that reaches the processor as a fault, as the toolkit's own did.
__attribute__((noinline, no_sanitize_undefined)) void ReadThroughNull(void* into) {
  static volatile uintptr_t nowhere = 0;
  *static_cast<int*>(into) = *reinterpret_cast<volatile int*>(nowhere);
}

TEST(WindowSystemLoss, AFaultInAToolkitCallAfterTheLossEndsTheCallNotTheProcess) {
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  platform::InstallCrashSignals(nullptr);
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  platform::GuardWindowSystemDisplay(display);
  int ran = 0;
  EXPECT_TRUE(
      platform::RunThroughWindowSystemLoss([](void* p) { *static_cast<int*>(p) = 1; }, &ran));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(platform::ProbeWindowSystemConnection());

  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
  XSync(display, False);
  Display* killer = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(killer, nullptr);
  XKillClient(killer, window);
  XSync(killer, False);
  XCloseDisplay(killer);
  bool lost = false;
  for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !lost && std::chrono::steady_clock::now() < limit;) {
    lost = platform::ProbeWindowSystemConnection();
    if (!lost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(lost);

  int read = 7;
  EXPECT_FALSE(platform::RunThroughWindowSystemLoss(&ReadThroughNull, &read));
  EXPECT_EQ(read, 7);
  // The thread goes on, and so do later calls.
  ran = 0;
  EXPECT_TRUE(
      platform::RunThroughWindowSystemLoss([](void* p) { *static_cast<int*>(p) = 2; }, &ran));
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace ps2host
