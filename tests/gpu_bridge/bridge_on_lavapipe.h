#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/renderer_picture_hook.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace ps2host::testing {

// A GPU bridge over a real renderer on lavapipe, with the mode's hooks installed on its own GS
// model and no texture packs: by default the mode where the GPU draws instead of the software GS
// (2); a suite sets bridgeMode before this SetUp for a shadow mode (0, or 1 with targets).
class BridgeOnLavapipeFixture : public LavapipeTest {
 protected:
  std::unique_ptr<ps2gpu::VulkanGpu> gpu;
  gs::Gs gs;
  std::unique_ptr<GpuBridge> bridge;
  int bridgeMode = 2;

  void SetUp() override {
    LavapipeTest::SetUp();
    ps2gpu::SetCacheDir("");
    ps2gpu::SetMsaa(1);
    std::string error;
    gpu = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu, nullptr) << error;
    ps2gpu::GsRendererPointer renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
    ASSERT_NE(renderer, nullptr) << error;
    bridge = std::make_unique<GpuBridge>();
    bridge->renderer = std::make_unique<LockedRenderer>(std::move(renderer));
    bridge->gs = &gs;
    bridge->instead = bridgeMode == 2;
    bridge->shadowTargets = bridgeMode == 1;
    TheTextureSwitches().packOn = false;
    TheTextureSwitches().hdOn = false;
    InstallGsHooks(*bridge, gs, bridgeMode, false);
  }
  void TearDown() override {
    RendererPictureHook() = nullptr;
    GsFrameHandler = nullptr;
    bridge.reset();
    gpu.reset();
    LavapipeTest::TearDown();
  }
};

}  // namespace ps2host::testing
