// Making the Vulkan display's device again after a loss, and the teardown it shares with the
// destructor.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"

namespace ps2gpu {

namespace {

std::atomic<bool> failNextRecovery{false};

}  // namespace

void VulkanDisplay::FailNextRecoveryForTesting(bool fail) { failNextRecovery.store(fail); }

bool VulkanDisplay::SettleForTeardown() {
  if (!WaitIdleUnlessLost()) return false;
  if (!DeviceLost() || DeviceReallyLost()) return true;
  std::vector<VkFence> fences;
  for (const PacedSlot& slot : pacedSlots_) {
    if (slot.fence != VK_NULL_HANDLE) fences.push_back(slot.fence);
  }
  VkResult result = VK_SUCCESS;
  if (!fences.empty()) {
    result = vk.vkWaitForFences(device_, static_cast<uint32_t>(fences.size()), fences.data(),
                                VK_TRUE, ps2gpu::AnswerWaitNs());
  }
  if (result == VK_SUCCESS && queue_ != VK_NULL_HANDLE) {
    // All of the display's batches have answered and the renderer's are done (its caller made
    // sure), so the queue is idle or about to be. Waiting for it also has the validation layer
    // retire those batches, which after a fence wait alone it may still be doing while their
    // objects go.
    std::lock_guard<std::mutex> hold(QueueMutex);
    result = vk.vkQueueWaitIdle(queue_);
  }
  if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
  return result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST;
}

bool VulkanDisplay::ReleaseGpu() {
  const bool hung = gpu_ != nullptr && gpu_->slots_hung;
  gpu_.reset();
  return hung;
}

void VulkanDisplay::DestroyDeviceObjects() {
  if (device_ == VK_NULL_HANDLE) return;
  DestroyPacedSlots();
  if (pacedCommandPool_ != VK_NULL_HANDLE) {
    vk.vkDestroyCommandPool(device_, pacedCommandPool_, nullptr);
  }
  pacedCommandPool_ = VK_NULL_HANDLE;
  DestroyPicture();
  DestroyOverlayStaging();
  DestroyVideo();
  DestroyVideoPipeline();
  videoBroken_ = false;
  DestroySmaa();
  smaaBroken_ = false;
  DestroyAaPass();
  fxaaBroken_ = false;
  DestroyHdrPass();
  hdrBroken_ = false;
  hdrActive_.store(false);
  DestroySwapchain();
  for (size_t i = 0; i < 3; ++i) {
    if (slotDone_[i] != VK_NULL_HANDLE) vk.vkDestroyFence(device_, slotDone_[i], nullptr);
    if (acquireDone_[i] != VK_NULL_HANDLE) vk.vkDestroyFence(device_, acquireDone_[i], nullptr);
    if (imageAvailable_[i] != VK_NULL_HANDLE) {
      vk.vkDestroySemaphore(device_, imageAvailable_[i], nullptr);
    }
    slotDone_[i] = acquireDone_[i] = VK_NULL_HANDLE;
    imageAvailable_[i] = VK_NULL_HANDLE;
    slotPending_[i] = false;
  }
  commandBuffers_.fill(VK_NULL_HANDLE);
  if (commandPool_ != VK_NULL_HANDLE) vk.vkDestroyCommandPool(device_, commandPool_, nullptr);
  commandPool_ = VK_NULL_HANDLE;
  currentCommands_ = VK_NULL_HANDLE;
  currentImageAvailable_ = VK_NULL_HANDLE;
  currentSlotDone_ = VK_NULL_HANDLE;
  vk.vkDestroyDevice(device_, nullptr);
  device_ = VK_NULL_HANDLE;
  queue_ = VK_NULL_HANDLE;
  slot_ = 0;
  hasHdrMetadata_ = false;
  setHdrMetadata_ = nullptr;
  setLatencySleepMode_ = nullptr;
}

bool VulkanDisplay::RecoverDevice() {
  StopPacing();
  std::lock_guard<std::mutex> hold(presentMutex_);
  const bool gpuHung = ReleaseGpu();
  LatencyListener kept;
  kept = WatcherListener();
  StopPresentWatcher();

  bool settled = true;
  if (device_ != VK_NULL_HANDLE) {
    // Unless the GPU really lost the device, its submitted work may still use every object.
    settled = !gpuHung && SettleForTeardown();
    if (settled) DestroyDeviceObjects();
  }
  {
    std::lock_guard<std::mutex> paced(pacedMutex_);
    stopPacing_ = false;
    paced_.Reset();
  }
  bool made = false;
  if (settled) {
    ClearDeviceLost();
    ForgetLoggedSettings();
    if (failNextRecovery.exchange(false)) {
      SetVkError(&error_, "vkCreateDevice", VK_ERROR_INITIALIZATION_FAILED);
    } else {
      made = CreateDevice();
    }
    if (!made) DestroyDeviceObjects();
  } else {
    error_ = "the GPU's unfinished work keeps the old device";
  }
  if (made) {
    if (kept) StartPresentWatcher(std::move(kept));
    ApplyLowLatency();
    std::fprintf(stderr, "[display] the device made again (%s)\n", name_.c_str());
    return true;
  }
  DeviceLostFlag.fetch_or(kCountedLost);
  std::fprintf(stderr, "[display] the device could not be made again: %s\n", error_.c_str());
  return false;
}

}  // namespace ps2gpu
