#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::vk;
using ps2gpu::VulkanGpu;

std::unique_ptr<VulkanGpu> MakeGpu() {
  std::string error;
  std::unique_ptr<VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
  EXPECT_NE(gpu, nullptr) << error;
  return gpu;
}

// Records a little real work into the frame: a barrier on nothing but the buffer itself.
void RecordFrame(VulkanGpu* gpu) {
  VkCommandBuffer commands = gpu->OpenCommands();
  ASSERT_NE(commands, VK_NULL_HANDLE);
  auto barrier = ps2gpu::VkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          0, 1, &barrier, 0, nullptr, 0, nullptr);
}

struct TierCase {
  const char* legacy;
  const char* baked;
  int tier;
  bool statesBaked;
  const char* tierName;
};

void PrintTo(const TierCase& c, std::ostream* out) { *out << c.tierName; }

class FrameRingTierTest : public LavapipeTest, public testing::WithParamInterface<TierCase> {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", GetParam().legacy);
    ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", GetParam().baked);
  }
};

// Frames go round the ring on every tier; each slot's callbacks run only once its fence has
// signalled and in the order they were added; then the device is lost by simulation with frames
// in flight and made again, all without a word from the validation layer.
TEST_P(FrameRingTierTest, FramesRecycleThenALossAndANewDevice) {
  std::unique_ptr<VulkanGpu> gpu = MakeGpu();
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(ps2gpu::VulkanTier, GetParam().tier);
  EXPECT_EQ(ps2gpu::StatesBaked, GetParam().statesBaked);
  const std::string suffix = std::string(" (") + GetParam().tierName + ")";
  const std::string description = gpu->Describe();
  ASSERT_GE(description.size(), suffix.size());
  EXPECT_EQ(description.substr(description.size() - suffix.size()), suffix);
  EXPECT_EQ(gpu->Backend(), 0);

  std::vector<int> order;
  int badCallbacks = 0;
  for (int frame = 0; frame < 12; ++frame) {
    RecordFrame(gpu.get());
    const int slot = gpu->frame_slot;
    VulkanGpu* device = gpu.get();
    for (int i = 0; i < 2; ++i) {
      gpu->AddFrameCallback([&, device, slot, frame, i] {
        if (vk.vkGetFenceStatus(device->device, device->fences[slot]) != VK_SUCCESS) ++badCallbacks;
        order.push_back(frame * 2 + i);
      });
    }
    EXPECT_TRUE(gpu->Submit()) << "frame " << frame;
  }
  EXPECT_TRUE(gpu->Finish("other"));
  EXPECT_EQ(badCallbacks, 0);
  ASSERT_EQ(order.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(order[i], i);
  EXPECT_GT(ps2gpu::GpuBusyNanoseconds(), 0u);

  // Two frames in flight, then a loss that only counts: their objects still wait for the GPU.
  for (int frame = 0; frame < 2; ++frame) {
    RecordFrame(gpu.get());
    const int slot = gpu->frame_slot;
    VulkanGpu* device = gpu.get();
    gpu->AddFrameCallback([&, device, slot] {
      if (vk.vkGetFenceStatus(device->device, device->fences[slot]) != VK_SUCCESS) ++badCallbacks;
    });
    EXPECT_TRUE(gpu->Submit());
  }
  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  RecordFrame(gpu.get());
  EXPECT_TRUE(gpu->on_spare);
  int spareCallbacks = 0;
  gpu->AddFrameCallback([&] { ++spareCallbacks; });
  EXPECT_FALSE(gpu->Submit());
  EXPECT_EQ(spareCallbacks, 1);
  EXPECT_EQ(badCallbacks, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ps2gpu] the GPU's device taken as lost\n");

  gpu.reset();
  EXPECT_TRUE(ps2gpu::ClearDeviceLost());
  gpu = MakeGpu();
  ASSERT_NE(gpu, nullptr);
  RecordFrame(gpu.get());
  EXPECT_TRUE(gpu->Submit());
  EXPECT_TRUE(gpu->Finish("other"));
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, FrameRingTierTest,
    testing::Values(TierCase{nullptr, nullptr, 0, false, "Vulkan 1.3"},
                    TierCase{nullptr, "1", 0, true, "Vulkan 1.3, states in pipelines"},
                    TierCase{"1", nullptr, 1, false, "Vulkan 1.2 + dynamic rendering"},
                    TierCase{"1", "1", 1, true,
                             "Vulkan 1.2 + dynamic rendering, states in pipelines"},
                    TierCase{"2", nullptr, 2, false, "Vulkan 1.1+, render passes"},
                    TierCase{"2", "1", 2, true, "Vulkan 1.1+, render passes, states in pipelines"}),
    [](const testing::TestParamInfo<TierCase>& info) {
      return "tier" + std::to_string(info.param.tier) + (info.param.statesBaked ? "baked" : "");
    });

// The fixture's watch is real: an invalid call reaches the messenger.
TEST_F(LavapipeTest, TheMessengerSeesTheValidationLayer) {
  std::unique_ptr<VulkanGpu> gpu = MakeGpu();
  ASSERT_NE(gpu, nullptr);
  EXPECT_TRUE(ps2gpu::DebugLabels);
  const uint64_t before = ps2gpu::DebugMessageCount.load();
  testing::internal::CaptureStderr();
  // Ending a buffer that was never begun breaks a rule the layer checks.
  vk.vkEndCommandBuffer(gpu->command_buffers[1]);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_GT(ps2gpu::DebugMessageCount.load(), before);
  EXPECT_NE(text.find("[vulkan] error: "), std::string::npos) << text;
  ps2gpu::DebugMessageCount.store(before);
}

}  // namespace
