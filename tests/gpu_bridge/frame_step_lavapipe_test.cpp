// The per-frame step over a real renderer on lavapipe, with device losses injected through the
// Vulkan function table (vkQueueSubmit answering VK_ERROR_DEVICE_LOST) and a clock of the test's
// own: the recovery's lines, the state it forgets, the same picture drawn again afterwards, and
// the give-up after five losses within a minute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gpu_status.h"
#include "gpu/vulkan_functions.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_frame_hook.h"
#include "gpu_bridge/gpu_frame_step.h"
#include "gpu_bridge/gpu_recovery.h"
#include "gpu_bridge/gs_hooks.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;

class TestClock final : public SteadyClock {
 public:
  int64_t now = 1'000'000'000;
  std::vector<uint32_t> sleeps;
  int64_t NowNanoseconds() override { return now; }
  void SleepMilliseconds(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
};

PFN_vkQueueSubmit RealSubmit = nullptr;
VkResult VKAPI_CALL LostSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_DEVICE_LOST;
}

uint32_t PatternPixel(uint32_t x, uint32_t y) {
  return 0x80000000u | (y & 0xFF) << 16 | (x & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

class FrameStepOnLavapipe : public testing::BridgeOnLavapipeFixture {
 protected:
  void SetUp() override {
    BridgeOnLavapipeFixture::SetUp();
    RealSubmit = ps2gpu::vk.vkQueueSubmit;
    ps2gpu::ClearDeviceLost();
    SetActiveBridge(bridge.get());
    Settings::SetForRun("resolution", "original");
    // A 640 x 448 PSMCT32 picture at FBP 0x20 written by the CPU, shown on circuit 1.
    for (uint32_t y = 0; y < 448; ++y) {
      for (uint32_t x = 0; x < 640; ++x) {
        gs.WritePixel(0x20 * 32, 10, x, y, 0x00, PatternPixel(x, y));
      }
    }
    gs.memoryAccessHook(0, kBlockCount, true);
    gs.pmode = 1;
    gs.dispfb1 = 0x20 | uint64_t{10} << 9;
    context.frame = 0x20 | uint64_t{10} << 16;
    context.scissor = uint64_t{639} << 16 | uint64_t{447} << 48;
    context.zbuf = uint64_t{1} << 32;
  }
  void TearDown() override {
    ps2gpu::vk.vkQueueSubmit = RealSubmit;
    ps2gpu::ClearDeviceLost();
    SetActiveBridge(nullptr);
    BridgeOnLavapipeFixture::TearDown();
  }

  // The frame's one draw: a red sprite over part of the picture.
  void Draw() {
    gs::Vertex corners[2];
    corners[0].x = 100;
    corners[0].y = 50;
    corners[1].x = 300;
    corners[1].y = 200;
    corners[1].r = 0xFF;
    corners[1].a = 0x80;
    gs.drawHook(gs::Gs::DrawCall{6, &context, 0, corners, 2, 0, false, ++stamp});
  }
  // A frame whose submission meets a lost device.
  void LosingFrame(uint64_t frame, GpuRecovery& recovery, const GpuFrameStages& stages) {
    Draw();
    ps2gpu::vk.vkQueueSubmit = LostSubmit;
    RunGpuFrameStep(frame, recovery, stages);
    ps2gpu::vk.vkQueueSubmit = RealSubmit;
    ASSERT_TRUE(ps2gpu::DeviceLost());
    // The device is not really lost: the validation layer learns here that the frames submitted
    // before are done, since the renderer waits for nothing on a lost device.
    ps2gpu::VulkanGpu* device =
        bridge->gpu != nullptr ? static_cast<ps2gpu::VulkanGpu*>(bridge->gpu.get()) : gpu.get();
    ps2gpu::vk.vkDeviceWaitIdle(device->device);
  }
  std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(bridge->Renderer().ReadTarget(0x20, 10, 0x00, &pixels, &width, &height));
    EXPECT_EQ(width, 640u);
    return pixels;
  }

  gs::ContextRegisters context;
  uint64_t stamp = 0;
  TestClock clock;
};

TEST_F(FrameStepOnLavapipe, ALostSubmissionLeadsToANewRendererThatDrawsTheSamePicture) {
  GpuRecovery recovery(clock, RendererMakers::Vulkan());
  const GpuFrameStages stages = BridgeFrameStages(*bridge, recovery);
  Draw();
  bridge->effectThisFrame = true;
  RunGpuFrameStep(1, recovery, stages);
  EXPECT_FALSE(bridge->effectThisFrame) << "the frame's effect flag lasts one frame";
  const std::vector<uint32_t> before = Picture();
  ASSERT_GE(before.size(), size_t{640} * 448);
  EXPECT_EQ(before[0], PatternPixel(0, 0));
  EXPECT_NE(before[60 * 640 + 110], PatternPixel(110, 60)) << "the sprite is drawn";

  ::testing::internal::CaptureStderr();
  LosingFrame(2, recovery, stages);
  bridge->textures.entries[0x1234];  // a texture of the old renderer
  clock.now += 40'000'000;
  RunGpuFrameStep(3, recovery, stages);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("[gpu] frame 3: the GPU's device lost - the renderer made again\n"));
  EXPECT_THAT(said, HasSubstr("[gpu] the renderer made again in 0 ms (0 meshes sent again)\n"));
  EXPECT_FALSE(ps2gpu::DeviceLost());
  EXPECT_TRUE(clock.sleeps.empty());
  ASSERT_NE(bridge->gpu, nullptr) << "without a display the bridge makes its own device";
  // Nothing of the old renderer is believed any more: the CPU copy is the newer everywhere.
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    ASSERT_EQ(bridge->blockStates[block], CpuAhead) << block;
  }
  EXPECT_TRUE(bridge->textures.entries.empty());
  EXPECT_EQ(bridge->cpuClutRows, 0xFFFFu);
  EXPECT_EQ(bridge->uploadedClutRows, 0u);

  Draw();
  RunGpuFrameStep(4, recovery, stages);
  const std::vector<uint32_t> after = Picture();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the picture drawn again differs";
}

struct LossCase {
  const char* name;
  int64_t fifthAfterNs;  // from the first loss
  bool givesUp;
};

// One case a test: each makes the renderer again five times, which takes long under a sanitizer.
class FiveLosses : public FrameStepOnLavapipe, public ::testing::WithParamInterface<LossCase> {};

TEST_P(FiveLosses, WithinAMinuteGiveUpAndOverAMinuteRecover) {
  const LossCase& c = GetParam();
  // Unwrapped renderers: the frame's submission happens in the step, not on a thread of its own.
  platform::SetEnvironment("PS2HOST_GPU_THREAD", "0");
  GpuRecovery recovery(clock, RendererMakers::Vulkan());
  const GpuFrameStages stages = BridgeFrameStages(*bridge, recovery);
  SetActiveBridge(bridge.get());
  const int64_t first = clock.now;
  ::testing::internal::CaptureStderr();
  bool gaveUp = false;
  for (int loss = 0; loss < 5 && !gaveUp; ++loss) {
    clock.now = loss < 4 ? first + int64_t{loss} * 1'000'000'000 : first + c.fifthAfterNs;
    LosingFrame(10 + 2 * loss, recovery, stages);
    try {
      RunGpuFrameStep(11 + 2 * loss, recovery, stages);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "the GPU's device was lost and could not be made again");
      EXPECT_EQ(loss, 4);
      gaveUp = true;
    }
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gaveUp, c.givesUp) << said;
  if (c.givesUp) {
    EXPECT_THAT(said, HasSubstr("[gpu] the renderer could not be made again (lost five times "
                                "within a minute): the game cannot draw\n"));
    EXPECT_EQ(TheGpuBridge(), nullptr) << "nothing reaches the empty renderer front";
    // The front is empty; the fixture's teardown is given a new renderer.
    std::string error;
    ps2gpu::ClearDeviceLost();
    bridge->gpu = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(bridge->gpu, nullptr) << error;
    bridge->renderer->Replace(ps2gpu::CreateGsRenderer(bridge->gpu.get(), &error));
    ForgetRendererState(*bridge);
  } else {
    EXPECT_EQ(TheGpuBridge(), bridge.get());
    EXPECT_FALSE(ps2gpu::DeviceLost());
  }
  EXPECT_TRUE(clock.sleeps.empty());
  platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    FrameStepOnLavapipe, FiveLosses,
    ::testing::Values(LossCase{"FifthLoss59sAfterTheFirst", 59'000'000'000, true},
                      LossCase{"FifthLoss61sAfterTheFirst", 61'000'000'000, false}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ps2host
