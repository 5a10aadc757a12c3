#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/paced_queue.h"
#include "display/sdl_window_display.h"
#include "gpu/shader_code.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// The display's own shader modules (movie-frame conversion, HDR encode), embedded by the build.
const ShaderCode* DisplayShaders(size_t* count);
const ShaderCode* FindDisplayShader(const char* name);

// The first memory type of the allowed ones with every wanted property; 0xFFFFFFFF when none.
uint32_t FindMemoryType(VkPhysicalDevice device, uint32_t allowed, VkMemoryPropertyFlags wanted);

// One physical device as the display's choice sees it.
struct DisplayDeviceRecord {
  std::string name;
  bool usable = false;
  // Why an unusable device was passed over.
  std::string reason;
  // The first queue family with graphics, compute and present; -1 when there is none.
  int family = -1;
  int preference = 0;
};
// The index of the chosen record, or -1 with the reason in *error. Ties keep the earlier device.
int ChooseDisplayDevice(const std::vector<DisplayDeviceRecord>& records, std::string* error);

// vsync: FIFO; else with VRR IMMEDIATE, MAILBOX, FIFO; without VRR MAILBOX, IMMEDIATE, FIFO.
VkPresentModeKHR ChoosePresentMode(bool vsync, bool vrr,
                                   const std::vector<VkPresentModeKHR>& offered);
const char* PresentModeName(int mode);
uint32_t SwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

struct SurfaceFormatChoice {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  bool hdrAvailable = false;
  bool hdrActive = false;
  // The HDR candidate taken (0..2), -1 for SDR.
  int candidate = -1;
};
// formatUsable tells whether the device can store to and copy into images of a format.
SurfaceFormatChoice ChooseSurfaceFormat(bool hasColorSpaceExtension, bool hdrWanted,
                                        const std::vector<VkSurfaceFormatKHR>& offered,
                                        const std::function<bool(VkFormat)>& formatUsable);
// "HDR10 PQ" or "scRGB linear", and "A2B10G10R10" or "RGBA16F", of a candidate.
const char* HdrCandidateColorSpaceName(int candidate);
const char* HdrCandidateFormatName(int candidate);

// The Vulkan back end: a swapchain on the window's surface, three command slots, and a device
// that the GS renderer shares through Gpu(). Every picture runs BeginFrame, records its upload,
// the post passes and the present under presentMutex_.
class VulkanDisplay final : public SdlWindowDisplay {
 public:
  ~VulkanDisplay() override;

  static std::unique_ptr<VulkanDisplay> Make(const std::string& title, int width, int height,
                                             std::string* error);

  bool ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) override;
  bool ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                      int chromaPitch, uint32_t width, uint32_t height,
                      bool nearestChroma) override;
  bool PresentImage(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                    uint32_t height) override;
  bool QueuePacedPicture(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                         uint32_t height, uint64_t dueNs) override;
  int QueuePacedPictureUntimed(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                               uint32_t height) override;
  void SetPacedPictureDue(uint32_t slot, uint64_t dueNs) override;
  bool RecoverDevice() override;
  PresentStats TakePresentStats() override;
  double PresentsPerSecond() override;
  void SetVsync(bool on) override;
  bool Vsync() override;
  void SetVrr(bool on) override;
  bool Vrr() override;
  void SetGpuBoost(bool on) override;
  bool GpuBoostActive() override;
  void SetAntialiasing(int mode) override;
  void SetHdr(const HdrSettings& settings) override;
  HdrSettings Hdr() override;
  bool HdrActive() override;
  bool HdrAvailable() override;
  void SetPresentListener(PresentListener listener) override;
  void SetRefreshListener(RefreshListener listener) override;
  void SetLatencyListener(LatencyListener listener) override;
  void SetFrameTag(uint64_t tag) override;
  std::string Name() override;
  ps2gpu::Gpu* Gpu() override;

  // Test seams.
  VkDevice Device() const { return device_; }
  VkSwapchainKHR Swapchain() const { return swapchain_; }
  uint32_t SwapchainImageTotal() const { return static_cast<uint32_t>(swapchainImages_.size()); }
  // The image count asked for (a driver may make more, as Mesa does for MAILBOX).
  uint32_t RequestedImageCount() const { return requestedImages_; }
  VkPresentModeKHR CurrentPresentMode() const {
    return static_cast<VkPresentModeKHR>(presentMode_);
  }
  uint32_t ExtentWidth() const { return extentWidth_; }
  uint32_t ExtentHeight() const { return extentHeight_; }
  uint64_t AcquireMisses() const { return acquireMisses_; }
  // Swapchains destroyed before their successor was made (not handed over).
  uint64_t SwapchainsDestroyedFirst() const { return destroyedFirst_; }
  // The converted movie frame as RGBA, read back after the frames so far; empty without one.
  std::vector<uint8_t> ReadVideoImageForTesting();
  // The steady clock the present statistics read (ns); null restores the real one.
  static void SetClockForTesting(uint64_t (*clock)());
  // The paced queue's slot (0..3), -1 when nothing was queued, -2 when the window has closed or
  // the paced objects could not be made.
  int32_t QueuePaced(VkImage image, VkImageLayout layout, uint32_t width, uint32_t height,
                     uint64_t dueNs, bool untimed);
  // The paced slot's image (its picture, in transfer-source layout), for screenshots and tests.
  VkImage PacedImage(int32_t slot) const {
    return slot >= 0 && slot < 4 ? pacedSlots_[static_cast<size_t>(slot)].image : VK_NULL_HANDLE;
  }
  bool PacerRunning() const { return pacer_.joinable(); }
  bool WatcherRunning() const { return presentWatcher_ != nullptr; }
  // Fences of the completion watcher (pending and spare); 0 without a watcher.
  size_t WatcherFences();
  // The processor count the paced thread's spin choice reads; null restores the real one.
  static void SetProcessorCountForTesting(int (*count)());
  // Makes the next device remake fail as a driver would.
  static void FailNextRecoveryForTesting(bool fail);
  // How the paced thread last waited: 1 slept only, 2 slept and spun; 0 before its first wait.
  static int LastPacedWaitForTesting();
  // PS2HOST_SPIN is read again at the next wait.
  static void ReadSpinAgainForTesting();
  // The completion watcher's fence wait (null: vkWaitForFences), to stand in for a lost device.
  using FenceWait = VkResult (*)(VkDevice device, VkFence fence, uint64_t timeoutNs);
  static void SetWatcherWaitForTesting(FenceWait wait);
  // Hands the watcher a fence of the caller's as if a present had; false without a watcher.
  bool WatchFenceForTesting(VkFence fence, uint64_t tag);
  // Stops the watcher's thread and waits for it, leaving its fences to the teardown.
  void JoinWatcherForTesting();
  // The antialiasing output image as RGBA after the frames so far, with its size; empty before.
  std::vector<uint8_t> ReadAaOutputForTesting(uint32_t* width, uint32_t* height);
  // Makes the next making of the antialiasing images fail as a driver would.
  static void FailNextAaMakeForTesting();
  bool AaBrokenForTesting() const { return fxaaBroken_; }
  // Makes the next making of the SMAA objects fail as a driver would.
  static void FailNextSmaaMakeForTesting();
  bool SmaaBrokenForTesting() const { return smaaBroken_; }
  // What the SMAA pass has done so far: table uploads recorded, edge and weight image makes,
  // descriptor set writes, and pipeline makes.
  struct SmaaCounts {
    uint64_t uploads = 0;
    uint64_t imageMakes = 0;
    uint64_t setWrites = 0;
    uint64_t pipelineMakes = 0;
  };
  SmaaCounts SmaaCountsForTesting() const { return smaaCounts_; }
  // Pixel conversions of the overlay and the sprite into a slot's staging part so far.
  uint64_t OverlayConversionsForTesting() const { return overlayConversions_; }
  bool OverlayStagingMadeForTesting() const { return overlayStaging_ != VK_NULL_HANDLE; }
  // Stands in for an HDR swapchain's encoding in the overlay upload (format 0: the real one).
  void SetOverlayEncodingForTesting(bool hdr, uint32_t format, int32_t colorSpace) {
    overlayTestHdr_ = hdr;
    overlayTestFormat_ = format;
    overlayTestColorSpace_ = colorSpace;
  }

 private:
  VulkanDisplay() = default;

  bool CheckVk(VkResult result, const char* call);
  // The window went away under the swapchain (it was closed): a close, said once, not an error.
  void NoteSurfaceGone();
  bool ChooseDevice();
  bool CreateDevice();
  bool CreateSwapchain();
  void DestroySwapchain();
  void ApplyLowLatency();
  void SendHdrMetadata();
  bool BeginFrame(uint32_t* imageIndex, bool* alive);
  // Shows black in place of a picture given up after BeginFrame, so that the slot's fence and
  // the acquired image are handed back.
  void CloseAbandonedFrame(uint32_t imageIndex);
  bool WaitOtherSlots();
  // Before objects that submitted work may use go: the idle wait, or on a device that only
  // counts as lost the display's own submitted slots. False when that work never finished.
  bool WaitIdleUnlessLost();
  void RecordPostPasses(uint32_t imageIndex, VkImage source, uint32_t sourceWidth,
                        uint32_t sourceHeight);
  bool MakeHdrTargets(uint32_t sourceWidth, uint32_t sourceHeight);
  bool MakeHdrPipelines();
  bool SubmitAndPresent(uint32_t imageIndex);
  void LogPresentWait(const char* label, int64_t startNs);
  void CountPictureNotShown(const char* label, VkResult result);
  bool MakeBuffer(uint64_t size, const char* bufferCall, const char* memoryCall, VkBuffer* buffer,
                  VkDeviceMemory* memory, void** map, const char* mapCall);
  bool MakeImage(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                 const char* imageCall, const char* memoryCall, const char* viewCall,
                 VkImage* image, VkDeviceMemory* memory, VkImageView* view);
  bool MakeComputePipeline(const char* shader, VkPipelineLayout layout, const char* moduleCall,
                           const char* pipelineCall, VkPipeline* pipeline);
  // What a compute pass binds, each made only when still null: a linear clamped sampler, a set of
  // `sampled` combined image samplers then `storage` storage images with its pool and one set, and
  // a pipeline layout with pushBytes of push constants. Failures are logged under `what`.
  // Release what MakeComputeBindings made (and the set's pipelines' layout), leaving nulls.
  void DestroyComputeBindings(VkSampler* sampler, VkDescriptorSetLayout* setLayout,
                              VkDescriptorPool* pool, VkPipelineLayout* pipelineLayout);
  // Release one image, its memory and its view, leaving nulls.
  void DestroyImage(VkImageView* view, VkImage* image, VkDeviceMemory* memory);
  // Release pipelines, leaving nulls.
  void DestroyPipelines(VkPipeline* pipelines, size_t count);
  bool MakeComputeBindings(const char* what, uint32_t sampled, uint32_t storage, uint32_t pushBytes,
                           VkSampler* sampler, VkDescriptorSetLayout* setLayout,
                           VkDescriptorPool* pool, VkDescriptorSet* set,
                           VkPipelineLayout* pipelineLayout);
  bool MakeVideoPipeline();
  bool MakeVideoObjects(uint32_t width, uint32_t height);
  void DestroyPicture();
  void DestroyVideo();
  void DestroyVideoPipeline();
  void DestroyHdrTargets();
  void DestroyHdrPass();
  // Under presentMutex_: an image in transfer-source layout read back as RGBA.
  std::vector<uint8_t> ReadBackImage(VkImage image, uint32_t width, uint32_t height);
  bool EnsureAaTargets(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth,
                       uint32_t outputHeight);
  bool MakeAaPipelines();
  void CopyIntoAaInput(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight);
  void RunAaPass(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight, VkPipeline pipeline);
  void DestroyAaTargets();
  void DestroyAaPass();
  bool CreateSmaaImage(size_t index, VkFormat format, uint32_t width, uint32_t height,
                       VkImageUsageFlags usage);
  bool CreateVideoImage(VkImage* image, VkDeviceMemory* memory, VkImageView* view, VkFormat format,
                        VkImageUsageFlags usage, uint32_t width, uint32_t height);
  // The once-per-device SMAA objects: sampler, bindings, pipelines, the two tables and staging.
  bool MakeSmaaObjects();
  // The edge and weight images and the sets for this source size and input view.
  bool EnsureSmaa(uint32_t sourceWidth, uint32_t sourceHeight);
  void RunSmaaPasses(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight);
  void DestroySmaa();
  void DestroySmaaImage(size_t i);
  // The pointer sprite and the overlay copied over the swapchain image (transfer-destination).
  void RecordOverlayUploads(VkImage target);
  // A host-visible transfer source, mapped; quiet on failure, leaving nothing behind.
  bool MakeOverlayStaging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, uint8_t** map);
  void DestroyOverlayStaging();
  void Barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
               VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
               VkPipelineStageFlags dstStage);

  struct PacedSlot {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  struct PresentWatcher;
  struct PresentWatcherDeleter {
    void operator()(PresentWatcher* watcher) const;
  };

  void PacedPresentMain();
  void StopPacing();
  void DestroyPacedSlots();
  bool MakePacedSlots(uint32_t width, uint32_t height);
  void PresentWatcherMain(PresentWatcher* watcher);
  void StopPresentWatcher();
  // After the frame's present, under the queue lock: an empty batch with a fence for the tag.
  void WatchPresent(uint64_t tag);
  // Every object of the device and the device itself; the caller made sure the GPU is done.
  void DestroyDeviceObjects();
  // WaitIdleUnlessLost, and on a device that only counts as lost the paced copies too.
  bool SettleForTeardown();
  // Ends the renderer's device use; true when its work never finished, which then may still use
  // every object of the device.
  bool ReleaseGpu();
  // Under presentMutex_: a watcher and its thread for the listener.
  void StartPresentWatcher(LatencyListener listener);
  // The watcher's listener; empty without one.
  LatencyListener WatcherListener() const;
  // The setting lines print again for the next swapchain (a new device).
  static void ForgetLoggedSettings();

  std::array<PacedSlot, 4> pacedSlots_{};
  uint32_t pacedWidth_ = 0;
  uint32_t pacedHeight_ = 0;
  VkCommandPool pacedCommandPool_ = VK_NULL_HANDLE;
  std::mutex pacedMutex_;
  std::condition_variable pacedWake_;
  PacedQueue paced_;
  bool stopPacing_ = false;
  std::thread pacer_;
  PresentListener presentListener_;
  std::unique_ptr<PresentWatcher, PresentWatcherDeleter> presentWatcher_;

  std::atomic<double> presentsPerSecond_{0};
  int64_t rateWindowStart_ = 0;
  uint64_t rateCount_ = 0;
  RefreshListener refreshListener_;
  std::atomic<uint64_t> frameTag_{0};

  VkInstance instance_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  uint32_t queueFamily_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  uint32_t surfaceFormat_ = 0;
  uint32_t colorSpace_ = 0;
  uint32_t extentWidth_ = 0;
  uint32_t extentHeight_ = 0;
  std::vector<VkImage> swapchainImages_;
  std::vector<VkSemaphore> renderDone_;
  VkCommandPool commandPool_ = VK_NULL_HANDLE;
  std::array<VkCommandBuffer, 3> commandBuffers_{};
  std::array<VkSemaphore, 3> imageAvailable_{};
  std::array<VkFence, 3> slotDone_{};
  std::array<VkFence, 3> acquireDone_{};
  // The slot's fence is signalled or will be (made signalled, or its batch was submitted).
  std::array<bool, 3> slotPending_{};
  int32_t slot_ = 0;
  VkCommandBuffer currentCommands_ = VK_NULL_HANDLE;
  VkSemaphore currentImageAvailable_ = VK_NULL_HANDLE;
  VkFence currentSlotDone_ = VK_NULL_HANDLE;
  int32_t presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
  std::atomic<bool> vsync_{false};
  std::atomic<bool> vrr_{false};
  std::atomic<bool> presentModeDirty_{false};
  bool hasLowLatency_ = false;
  std::atomic<bool> gpuBoost_{true};
  // vkSetLatencySleepModeNV; its records are declared where it is called (newer than our headers).
  using SetLatencySleepModeFunction = VkResult(VKAPI_PTR*)(VkDevice, VkSwapchainKHR, const void*);
  SetLatencySleepModeFunction setLatencySleepMode_ = nullptr;
  std::atomic<bool> gpuBoostActive_{false};
  bool hasColorSpaceExt_ = false;
  bool hasHdrMetadata_ = false;
  PFN_vkSetHdrMetadataEXT setHdrMetadata_ = nullptr;
  std::atomic<bool> hdrWanted_{false};
  std::atomic<bool> hdrActive_{false};
  std::atomic<bool> hdrAvailable_{false};
  std::atomic<bool> hdrDirty_{false};
  std::atomic<float> peakNits_{1000};
  std::atomic<float> paperWhiteNits_{200};

  std::array<VkImage, 2> hdrImages_{};
  std::array<VkDeviceMemory, 2> hdrImageMemory_{};
  std::array<VkImageView, 2> hdrViews_{};
  VkSampler hdrSampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout hdrSetLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool hdrPool_ = VK_NULL_HANDLE;
  VkDescriptorSet hdrSet_ = VK_NULL_HANDLE;
  VkPipelineLayout hdrPipelineLayout_ = VK_NULL_HANDLE;
  std::array<VkPipeline, 2> hdrPipelines_{};
  std::array<uint32_t, 5> hdrKey_{};
  bool hdrBroken_ = false;

  VkBuffer pictureStaging_ = VK_NULL_HANDLE;
  VkDeviceMemory pictureStagingMemory_ = VK_NULL_HANDLE;
  void* pictureStagingMap_ = nullptr;
  VkImage pictureImage_ = VK_NULL_HANDLE;
  VkDeviceMemory pictureImageMemory_ = VK_NULL_HANDLE;
  uint32_t pictureWidth_ = 0;
  uint32_t pictureHeight_ = 0;

  VkBuffer videoStaging_ = VK_NULL_HANDLE;
  VkDeviceMemory videoStagingMemory_ = VK_NULL_HANDLE;
  void* videoStagingMap_ = nullptr;
  uint64_t videoStagingSize_ = 0;
  std::array<VkImage, 3> videoPlanes_{};
  std::array<VkDeviceMemory, 3> videoPlaneMemory_{};
  std::array<VkImageView, 3> videoPlaneViews_{};
  VkImage videoImage_ = VK_NULL_HANDLE;
  VkDeviceMemory videoImageMemory_ = VK_NULL_HANDLE;
  VkImageView videoImageView_ = VK_NULL_HANDLE;
  VkSampler videoSampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout videoSetLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool videoPool_ = VK_NULL_HANDLE;
  VkDescriptorSet videoSet_ = VK_NULL_HANDLE;
  VkPipelineLayout videoPipelineLayout_ = VK_NULL_HANDLE;
  VkPipeline videoPipeline_ = VK_NULL_HANDLE;
  uint32_t videoWidth_ = 0;
  uint32_t videoHeight_ = 0;
  bool videoBroken_ = false;

  std::array<VkImage, 2> fxaaImages_{};
  std::array<VkDeviceMemory, 2> fxaaImageMemory_{};
  std::array<VkImageView, 2> fxaaViews_{};
  VkSampler fxaaSampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout fxaaSetLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool fxaaPool_ = VK_NULL_HANDLE;
  VkDescriptorSet fxaaSet_ = VK_NULL_HANDLE;
  VkPipelineLayout fxaaPipelineLayout_ = VK_NULL_HANDLE;
  std::array<VkPipeline, 2> fxaaPipelines_{};
  std::array<uint32_t, 4> fxaaSize_{};
  // A latch: after a failed make every antialiasing mode stays off until the device is remade.
  bool fxaaBroken_ = false;

  std::array<VkImage, 4> smaaImages_{};
  std::array<VkDeviceMemory, 4> smaaImageMemory_{};
  std::array<VkImageView, 4> smaaViews_{};
  VkSampler smaaSampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout smaaSetLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool smaaPool_ = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, 3> smaaSets_{};
  VkPipelineLayout smaaPipelineLayout_ = VK_NULL_HANDLE;
  std::array<VkPipeline, 3> smaaPipelines_{};
  VkBuffer smaaStaging_ = VK_NULL_HANDLE;
  VkDeviceMemory smaaStagingMemory_ = VK_NULL_HANDLE;
  bool smaaTexturesUploaded_ = false;
  // A latch like fxaaBroken_: cleared only by a complete make or by recovery.
  bool smaaBroken_ = false;
  uint32_t smaaWidth_ = 0;
  uint32_t smaaHeight_ = 0;
  VkImageView smaaInputView_ = VK_NULL_HANDLE;
  SmaaCounts smaaCounts_;

  VkBuffer spriteStaging_ = VK_NULL_HANDLE;
  VkDeviceMemory spriteStagingMemory_ = VK_NULL_HANDLE;
  uint8_t* spriteStagingMap_ = nullptr;
  std::array<uint64_t, 4> spriteGenerationDone_{};
  std::array<uint64_t, 4> spriteKey_{};
  VkBuffer overlayStaging_ = VK_NULL_HANDLE;
  VkDeviceMemory overlayStagingMemory_ = VK_NULL_HANDLE;
  uint8_t* overlayStagingMap_ = nullptr;
  std::array<uint64_t, 3> overlayGenerationDone_{};
  std::array<uint64_t, 3> overlayKey_{};
  uint64_t overlayConversions_ = 0;
  bool overlayTestHdr_ = false;
  uint32_t overlayTestFormat_ = 0;
  int32_t overlayTestColorSpace_ = 0;

  bool dualSourceBlend_ = false;
  std::atomic<int> antialiasing_{0};
  // The antialiasing pass the last picture took, so a change is logged once (none is not logged
  // for the first picture: a run without antialiasing stays quiet).
  std::atomic<int> aaPassShown_{0};

  bool boundedAcquire_ = false;
  uint64_t acquireMisses_ = 0;
  bool surfaceGone_ = false;
  uint64_t destroyedFirst_ = 0;
  uint32_t requestedImages_ = 0;

  std::mutex presentMutex_;
  std::mutex statsMutex_;
  int64_t lastPresent_ = 0;
  uint64_t intervalCount_ = 0;
  double intervalSum_ = 0;
  double intervalSquares_ = 0;
  double longestInterval_ = 0;

  std::unique_ptr<VulkanGpu, VulkanGpuDeleter> gpu_;
  int tier_ = 0;
  bool bakedStates_ = false;
};

}  // namespace ps2gpu
