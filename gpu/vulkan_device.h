#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// The Vulkan device a renderer draws on, with its frame ring: three primary command buffers, each
// with its fence, recorded and submitted in turn (frame_ring.cpp), and the callbacks that run once
// the GPU has finished a slot, which is how objects that recorded work may still use are let go.
class VulkanGpu final : public Gpu {
 public:
  VulkanGpu() = default;
  ~VulkanGpu() override;
  VulkanGpu(const VulkanGpu&) = delete;
  VulkanGpu& operator=(const VulkanGpu&) = delete;

  std::string Describe() const override { return description; }
  int Backend() const override { return 0; }

  // Makes its own instance and device; false with the reason in *error.
  bool Create(std::string* error);
  // Takes over a display's instance, device and queue; the display keeps owning them.
  bool InitOnDevice(VkInstance instance, VkPhysicalDevice physical, VkDevice logical,
                    uint32_t family, VkQueue deviceQueue, bool dualSourceBlend,
                    const std::string& text, std::string* error);
  // Releases everything; safe on a partly made object and twice.
  void Destroy();

  // The first memory type allowed by the bits with every required property; -1 when none.
  int FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const;
  void EnableProfiling();

  // The frame command buffer to record into (opened when none is), or null when nothing may be
  // recorded (the device counts as lost and there is no spare buffer).
  VkCommandBuffer OpenCommands();
  // Submits the recorded frame and moves to the next slot, waiting for that slot's earlier work.
  bool Submit();
  // Waits for a slot's fence and runs its callbacks; true when it was not in flight or signalled.
  bool WaitSlot(int slot, const char* label);
  // Submits and waits for every slot; true when every step succeeded.
  bool Finish(const char* label);
  // Runs once the GPU has finished the submission that carries the work being recorded.
  void AddFrameCallback(std::function<void()> callback);
  // Waits for every slot in flight unless the device is really lost, so that objects they use may
  // go; used before idle waits are skipped on a device that only counts as lost.
  void SettleSlots(const char* label);
  // A timestamp closing an interval of the given pass kind (and target flags, for draw passes).
  void ProfileMark(VkCommandBuffer commands, int kind, uint32_t targetFlags = 0);

  std::function<void(VkCommandBuffer)> record_hook;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkCommandBuffer command_buffers[3] = {};
  VkFence fences[3] = {};
  bool dual_source_blend = false;
  bool logic_op = false;
  bool bc_textures = false;
  bool cull_distance = false;
  bool clip_distance = false;
  float max_anisotropy = 1.0f;
  bool owns_device = true;
  std::string description;
  bool recording = false;
  uint64_t buffers_begun = 0;
  std::vector<VkCommandBuffer> secondary_pools[4];
  uint64_t secondary_used[4] = {};
  VkCommandBuffer spare_command_buffer = VK_NULL_HANDLE;
  bool on_spare = false;
  VkQueryPool timestamp_pool = VK_NULL_HANDLE;
  double timestamp_period = 0;
  bool timestamps_written[3] = {};
  VkQueryPool profile_pool = VK_NULL_HANDLE;
  std::vector<int32_t> profile_kinds[3];
  std::vector<uint32_t> profile_targets[3];
  std::vector<std::function<void()>> deferred;
  int32_t frame_slot = 0;
  bool slot_submitted[3] = {};
  std::vector<std::function<void()>> slot_deferred[3];
  // A fence of this device never answered: later waits only look, so that a hung GPU costs one
  // time-out and not one per slot.
  bool answered_nothing = false;
  // A slot never finished: from then on callbacks are dropped unrun, keeping their objects, which
  // the hung work may still use.
  bool slots_hung = false;
  size_t kept_callbacks = 0;
  // A bench's floor of the recorded work: above zero, command buffers are recorded for reuse and
  // each one submitted is, once its own run is done, submitted this many times more with a fence
  // of its own, each waited for at once; the time those runs took and their count add up here.
  int resubmissions = 0;
  uint64_t resubmitted_ns = 0;
  uint64_t resubmitted = 0;
  VkFence resubmit_fence = VK_NULL_HANDLE;

 private:
  bool MakeFrameRing(std::string* error, const char* poolFailure, const char* ringFailure);
  void ReadFeatureFlags();
  VkResult WaitFence(int slot, const char* label);
  void RunOrKeep(std::vector<std::function<void()>>* callbacks);
  void ReadSlotTimestamps(int slot);
  void Resubmit(int slot, VkCommandBuffer commands);
};

// Makes a device with its own instance; null with the reason in *error.
std::unique_ptr<VulkanGpu> CreateVulkanGpu(std::string* error);

struct VulkanGpuDeleter {
  void operator()(VulkanGpu* gpu) const {
    if (gpu == nullptr) return;
    gpu->Destroy();
    delete gpu;
  }
};

// The 15 s fence wait of the displays: VK_ERROR_DEVICE_LOST at once when the device counts as
// lost, and for a time-out or a loss (which set the flag).
VkResult WaitForFence(VkDevice device, VkFence fence, const char* label);

// "%s failed (VkResult %d)" with the call's name, when error is not null.
void SetVkError(std::string* error, const char* call, VkResult result);

}  // namespace ps2gpu
