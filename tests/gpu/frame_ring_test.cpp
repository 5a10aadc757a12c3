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

std::string AnswerSeconds() { return std::to_string(ps2gpu::AnswerWaitNs() / 1'000'000'000); }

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

class InjectedTest : public LavapipeTest {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    gpu_ = MakeGpu();
    ASSERT_NE(gpu_, nullptr);
    realSubmit = vk.vkQueueSubmit;
    realWait = vk.vkWaitForFences;
    realIdle = vk.vkDeviceWaitIdle;
    vk.vkDeviceWaitIdle = CountingIdle;
  }
  void TearDown() override {
    vk.vkQueueSubmit = realSubmit;
    vk.vkWaitForFences = realWait;
    // The validation layer learns from this that all work is done before the device goes.
    if (gpu_ != nullptr && gpu_->device != VK_NULL_HANDLE) realIdle(gpu_->device);
    gpu_.reset();
    vk.vkDeviceWaitIdle = realIdle;
    LavapipeTest::TearDown();
  }

  static VkResult VKAPI_CALL LostSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
  }
  static VkResult VKAPI_CALL TimedOut(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
    ++timeouts;
    return VK_TIMEOUT;
  }
  static VkResult VKAPI_CALL CountingIdle(VkDevice device) {
    ++idleWaits;
    return realIdle(device);
  }

  std::unique_ptr<VulkanGpu> gpu_;
  static inline PFN_vkQueueSubmit realSubmit = nullptr;
  static inline PFN_vkWaitForFences realWait = nullptr;
  static inline PFN_vkDeviceWaitIdle realIdle = nullptr;
  static inline int timeouts = 0;
  static inline int idleWaits = 0;
};

TEST_F(InjectedTest, NothingRecordedAndNothingSubmittedNeedNoWait) {
  EXPECT_TRUE(gpu_->Submit());
  EXPECT_EQ(gpu_->frame_slot, 0);
  EXPECT_TRUE(gpu_->WaitSlot(1, "never submitted"));
  EXPECT_EQ(ps2gpu::WaitLabels[0].label.load(), nullptr) << "no wait was counted";
  EXPECT_EQ(ps2gpu::SubmitCount.load(), 0u);
}

// A submission that meets the loss drops its work and runs its callbacks at once; from then on
// recording goes into the spare buffer and nothing more is submitted or waited for.
TEST_F(InjectedTest, ASubmissionThatMeetsTheLoss) {
  vk.vkQueueSubmit = LostSubmit;
  RecordFrame(gpu_.get());
  int ran = 0;
  gpu_->AddFrameCallback([&] { ++ran; });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gpu_->Submit());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ps2gpu] the GPU's device was lost (VK_ERROR_DEVICE_LOST)\n"
            "[ps2gpu] vkQueueSubmit failed: -4 (the device lost?)\n");
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(ps2gpu::DeviceReallyLost());
  EXPECT_EQ(ps2gpu::SubmitFailures.load(), 1u);
  EXPECT_EQ(ps2gpu::SubmitCount.load(), 1u);
  EXPECT_TRUE(gpu_->WaitSlot(0, "other")) << "the failed slot is not in flight";

  for (int frame = 0; frame < 3; ++frame) {
    RecordFrame(gpu_.get());
    EXPECT_TRUE(gpu_->on_spare);
    EXPECT_EQ(gpu_->command_buffer, gpu_->spare_command_buffer);
    gpu_->AddFrameCallback([&] { ++ran; });
    EXPECT_FALSE(gpu_->Submit());
  }
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(ps2gpu::SubmitCount.load(), 1u);
  gpu_->Destroy();
  EXPECT_EQ(idleWaits, 0) << "a really lost device is not waited for";
}

// A fence that never signals marks the device lost once; the slot's objects are kept, since the
// GPU may still use them, and so is everything after; no test waits the 15 s.
TEST_F(InjectedTest, AFenceThatNeverSignals) {
  std::vector<int> ran;
  for (int frame = 0; frame < 2; ++frame) {
    RecordFrame(gpu_.get());
    gpu_->AddFrameCallback([&ran, frame] { ran.push_back(frame); });
    EXPECT_TRUE(gpu_->Submit());
  }
  vk.vkWaitForFences = TimedOut;
  RecordFrame(gpu_.get());
  gpu_->AddFrameCallback([&ran] { ran.push_back(2); });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gpu_->Submit()) << "the wait for slot 0 timed out";
  EXPECT_FALSE(gpu_->WaitSlot(1, "a texture read-back"));
  RecordFrame(gpu_.get());
  EXPECT_TRUE(gpu_->on_spare);
  gpu_->AddFrameCallback([&ran] { ran.push_back(3); });
  EXPECT_FALSE(gpu_->Submit());
  gpu_->Finish("other");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ps2gpu] the GPU answered nothing for " + AnswerSeconds() +
                " s (a full ring): its device counted as lost\n"
                "[ps2gpu] frame slot 0 never finished: the objects it may use are kept\n");
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(ps2gpu::DeviceLost());
  EXPECT_FALSE(ps2gpu::DeviceReallyLost());
  EXPECT_EQ(gpu_->kept_callbacks, 4u);
  EXPECT_EQ(timeouts, 3) << "after the first time-out the waits only look";
  // The hung work may still use the fences and the device: they stay. Lavapipe did finish it; the
  // wait keeps its thread from still working when the process exits.
  realIdle(gpu_->device);
  testing::internal::CaptureStderr();
  gpu_->Destroy();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ps2gpu] the GPU's unfinished work keeps its device\n");
  EXPECT_EQ(idleWaits, 0) << "a hung device would never come back from an idle wait";
}

// A loss that only counts skips the idle wait at teardown, yet the frames still in flight are
// waited for, so their fences and buffers go only once the GPU is done with them.
TEST_F(InjectedTest, TeardownAfterASimulatedLossWaitsForTheFramesInFlight) {
  int ran = 0;
  for (int frame = 0; frame < 2; ++frame) {
    RecordFrame(gpu_.get());
    gpu_->AddFrameCallback([&] { ++ran; });
    EXPECT_TRUE(gpu_->Submit());
  }
  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  EXPECT_FALSE(gpu_->WaitSlot(0, "other")) << "a wait on a lost device fails";
  EXPECT_EQ(ran, 1) << "but the slot's work did finish, so its callbacks ran";
  gpu_->Destroy();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(idleWaits, 0);
  EXPECT_FALSE(ps2gpu::DeviceReallyLost());
}

void CollectWait(const char* label, uint64_t start, uint64_t end) {
  EXPECT_GT(end, start + 100000) << label;
}

// Each wait counts under its label; a seventeenth label still adds to the total only.
TEST_F(InjectedTest, WaitsAreTabledByLabel) {
  ps2gpu::SetWaitListener(CollectWait);
  static std::string labels[17];
  for (int i = 0; i < 17; ++i) {
    labels[i] = "label " + std::to_string(i);
    RecordFrame(gpu_.get());
    EXPECT_TRUE(gpu_->Finish(labels[i].c_str()));
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_STREQ(ps2gpu::WaitLabels[i].label.load(), labels[i].c_str());
    EXPECT_EQ(ps2gpu::WaitLabels[i].count.load(), 1u) << i;
  }
  const std::string report = ps2gpu::ProfileSubmitReport();
  EXPECT_EQ(report.find("label 16"), std::string::npos);
  EXPECT_EQ(report.rfind("17 submissions, the GPU busy ", 0), 0u) << report;
  ps2gpu::SetWaitListener(nullptr);
}

// The display's device taken over: the frame ring is the VulkanGpu's own, the device stays the
// display's.
TEST_F(LavapipeTest, TakingOverADisplaysDevice) {
  std::unique_ptr<VulkanGpu> display = MakeGpu();
  ASSERT_NE(display, nullptr);
  {
    VulkanGpu taken;
    std::string error;
    ASSERT_TRUE(taken.InitOnDevice(display->instance, display->physical_device, display->device,
                                   display->queue_family, display->queue, false,
                                   "the display's device", &error))
        << error;
    EXPECT_FALSE(taken.owns_device);
    EXPECT_EQ(taken.Describe(), "the display's device");
    EXPECT_FALSE(taken.dual_source_blend);
    EXPECT_TRUE(taken.logic_op);
    EXPECT_NE(taken.command_pool, display->command_pool);
    for (int frame = 0; frame < 4; ++frame) {
      RecordFrame(&taken);
      EXPECT_TRUE(taken.Submit());
    }
    EXPECT_TRUE(taken.Finish("other"));
  }
  // The display's own device still works.
  RecordFrame(display.get());
  EXPECT_TRUE(display->Submit());
  EXPECT_TRUE(display->Finish("other"));
}

VkResult VKAPI_CALL NoPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*,
                           VkCommandPool*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VkResult VKAPI_CALL NoFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*,
                            VkFence*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Each failing step names its call; the take-over has its own two texts.
TEST_F(LavapipeTest, FailuresOfTheFrameRingNameTheirCall) {
  std::unique_ptr<VulkanGpu> display = MakeGpu();
  ASSERT_NE(display, nullptr);
  const PFN_vkCreateCommandPool realPool = vk.vkCreateCommandPool;
  const PFN_vkCreateFence realFence = vk.vkCreateFence;
  struct Case {
    PFN_vkCreateCommandPool pool;
    PFN_vkCreateFence fence;
    const char* own;
    const char* takeOver;
  } const cases[] = {
      {NoPool, realFence, "vkCreateCommandPool failed (VkResult -1)", "vkCreateCommandPool failed"},
      {realPool, NoFence, "vkCreateFence failed (VkResult -2)", "no command buffer or fence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    ps2gpu::SetVulkanLoadHook(nullptr);
    std::string error;
    {
      VulkanGpu own;
      vk.vkCreateCommandPool = c.pool;
      vk.vkCreateFence = c.fence;
      // Create fills the table again; the hook puts the failing entries back.
      static PFN_vkCreateCommandPool pool;
      static PFN_vkCreateFence fence;
      pool = c.pool;
      fence = c.fence;
      ps2gpu::SetVulkanLoadHook([](ps2gpu::VulkanFunctions* table) {
        if (table->vkCreateCommandPool != nullptr) {
          table->vkCreateCommandPool = pool;
          table->vkCreateFence = fence;
        }
      });
      EXPECT_FALSE(own.Create(&error));
      EXPECT_EQ(error, c.own);
      own.Destroy();
    }
    ps2gpu::SetVulkanLoadHook(nullptr);
    vk.vkCreateCommandPool = c.pool;
    vk.vkCreateFence = c.fence;
    VulkanGpu taken;
    EXPECT_FALSE(taken.InitOnDevice(display->instance, display->physical_device, display->device,
                                    display->queue_family, display->queue, true, "taken", &error));
    EXPECT_EQ(error, c.takeOver);
    taken.Destroy();
    vk.vkCreateCommandPool = realPool;
    vk.vkCreateFence = realFence;
  }
}

// With PS2HOST_GPU_PROFILE the marks of each slot turn into GPU time per pass kind and target
// once the slot's fence has been waited for.
TEST_F(LavapipeTest, ProfileMarksBecomePassTimesAndTargetTimes) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_PROFILE", "1");
  std::unique_ptr<VulkanGpu> gpu = MakeGpu();
  ASSERT_NE(gpu, nullptr);
  ASSERT_NE(gpu->profile_pool, VK_NULL_HANDLE);
  const uint32_t target = (0x40u << 20) | (0x02u << 14);
  for (int frame = 0; frame < 4; ++frame) {
    RecordFrame(gpu.get());
    gpu->ProfileMark(gpu->command_buffer, 1, target);
    RecordFrame(gpu.get());
    gpu->ProfileMark(gpu->command_buffer, 7);
    EXPECT_TRUE(gpu->Submit());
  }
  EXPECT_TRUE(gpu->Finish("other"));
  const std::string report = ps2gpu::ProfileTargetsReport();
  EXPECT_EQ(report.rfind("GPU ", 0), 0u) << report;
  EXPECT_NE(report.find(" draws "), std::string::npos) << report;
  EXPECT_NE(report.find("\n[gpu]     draws into 40/02, untextured: "), std::string::npos) << report;
}

// A bench's floor runs each submitted command buffer again once its own run is done: work that is
// not idempotent shows how often it ran. Two copies in one buffer, word 1 to word 2 and then word 0
// to word 1, leave {1, 1, 2} after one run and {1, 1, 1} after two; a buffer recorded for one
// submission only would make the layer speak.
TEST_F(LavapipeTest, ResubmissionsRunTheRecordedWorkAgain) {
  std::unique_ptr<VulkanGpu> gpu = MakeGpu();
  ASSERT_NE(gpu, nullptr);
  auto bufferInfo = ps2gpu::VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bufferInfo.size = 3 * sizeof(uint32_t);
  bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkCreateBuffer(gpu->device, &bufferInfo, nullptr, &buffer), VK_SUCCESS);
  VkMemoryRequirements requirements;
  vk.vkGetBufferMemoryRequirements(gpu->device, buffer, &requirements);
  auto allocate = ps2gpu::VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = requirements.size;
  const int type =
      gpu->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_GE(type, 0);
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkAllocateMemory(gpu->device, &allocate, nullptr, &memory), VK_SUCCESS);
  ASSERT_EQ(vk.vkBindBufferMemory(gpu->device, buffer, memory, 0), VK_SUCCESS);
  void* mapped = nullptr;
  ASSERT_EQ(vk.vkMapMemory(gpu->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
  auto* words = static_cast<uint32_t*>(mapped);

  struct Case {
    int resubmissions;
    uint32_t lastWord;
  };
  for (const Case c : {Case{0, 2}, Case{1, 1}, Case{3, 1}}) {
    SCOPED_TRACE(c.resubmissions);
    gpu->resubmissions = c.resubmissions;
    const uint64_t runsBefore = gpu->resubmitted;
    const uint64_t nsBefore = gpu->resubmitted_ns;
    for (int frame = 0; frame < 4; ++frame) {
      words[0] = 1;
      words[1] = 2;
      words[2] = 3;
      VkCommandBuffer commands = gpu->OpenCommands();
      ASSERT_NE(commands, VK_NULL_HANDLE);
      const VkBufferCopy later = {sizeof(uint32_t), 2 * sizeof(uint32_t), sizeof(uint32_t)};
      vk.vkCmdCopyBuffer(commands, buffer, buffer, 1, &later);
      auto barrier = ps2gpu::VkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0,
                              nullptr);
      const VkBufferCopy earlier = {0, sizeof(uint32_t), sizeof(uint32_t)};
      vk.vkCmdCopyBuffer(commands, buffer, buffer, 1, &earlier);
      int callbacks = 0;
      gpu->AddFrameCallback([&] { ++callbacks; });
      EXPECT_TRUE(gpu->Submit());
      EXPECT_TRUE(gpu->Finish("other"));
      EXPECT_EQ(callbacks, 1);
      EXPECT_EQ(words[0], 1u);
      EXPECT_EQ(words[1], 1u);
      EXPECT_EQ(words[2], c.lastWord) << "frame " << frame;
    }
    EXPECT_EQ(gpu->resubmitted - runsBefore, 4u * static_cast<uint64_t>(c.resubmissions));
    EXPECT_EQ(gpu->resubmitted_ns > nsBefore, c.resubmissions > 0);
  }
  gpu->resubmissions = 0;
  vk.vkDestroyBuffer(gpu->device, buffer, nullptr);
  vk.vkFreeMemory(gpu->device, memory, nullptr);
}

}  // namespace
