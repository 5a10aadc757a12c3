#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gpu/device_choice.h"
#include "platform/process.h"

// Vulkan tests run on Mesa's CPU driver with the validation layer on; the layer's warnings and
// errors reach the debug messenger, and a test fails on any of them.
class LavapipeTest : public testing::Test {
 protected:
  static constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
    using ps2host::platform::SetEnvironment;
    SetEnvironment("VK_ICD_FILENAMES", kIcd);
    SetEnvironment("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
    SetEnvironment("PS2HOST_VK_LABELS", "1");
    // The layer keeps a cache under these folders; each test has its own.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "vulkan";
    std::filesystem::create_directories(folder / "cache");
    SetEnvironment("XDG_RUNTIME_DIR", folder.c_str());
    SetEnvironment("XDG_CACHE_HOME", (folder / "cache").c_str());
    messagesBefore_ = ps2gpu::DebugMessageCount.load();
  }

  void TearDown() override {
    EXPECT_EQ(ps2gpu::DebugMessageCount.load(), messagesBefore_)
        << "the validation layer reported problems (see the [vulkan] lines)";
  }

 private:
  uint64_t messagesBefore_ = 0;
};
