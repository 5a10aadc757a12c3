#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"
#include "platform/vblank_wait.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/support/x_server.h"

// The Vulkan display on lavapipe, in windows of an X server of the test's own.
class VulkanWindowTest : public LavapipeTest {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2host::platform::SetEnvironment("LP_NUM_THREADS", "2");
    ps2gpu::SetReadControllers(false);
    ASSERT_TRUE(server_.Running());
  }
  void TearDown() override {
    LavapipeTest::TearDown();
    EXPECT_FALSE(ps2gpu::DeviceLost());
  }

  // A display whose window has had its first events handled.
  std::unique_ptr<ps2gpu::VulkanDisplay> Open(int width, int height) {
    std::string error;
    std::unique_ptr<ps2gpu::VulkanDisplay> display =
        ps2gpu::VulkanDisplay::Make("ks2 test", width, height, &error);
    EXPECT_NE(display, nullptr) << error;
    if (display) {
      for (int i = 0; i < 3; ++i) display->PumpEvents();
    }
    return display;
  }

  unsigned long WindowId(ps2gpu::VulkanDisplay& display) {
    ps2host::platform::NativeWindow native;
    EXPECT_TRUE(ps2host::platform::NativeWindowOf(display.Window(), &native));
    return static_cast<unsigned long>(native.window);
  }

  XvfbServer server_;
};
