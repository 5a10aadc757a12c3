// The Vulkan display's frame road: the swapchain and its remakes, the start of a frame (a command
// slot and an acquired image), and the submission and present that close it.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"

namespace ps2gpu {

namespace {

// In nanoseconds, so 25 ms. With boundedAcquire_ set, BeginFrame uses it twice: as the limit for
// the slot's fence and as the limit for the image acquire.
constexpr uint64_t kBoundedWaitNs = 25000000;

// Records of VK_NV_low_latency2, which is newer than the Vulkan headers here.
constexpr VkStructureType kLatencySleepModeInfo = static_cast<VkStructureType>(1000505000);
constexpr VkStructureType kSwapchainLatencyCreateInfo = static_cast<VkStructureType>(1000505007);
// Handed to the driver as a bare pointer, so the order and types of the fields must match the
// extension's own record exactly; the compiler cannot check this.
struct LatencySleepModeInfo {
  VkStructureType sType;
  const void* pNext;
  VkBool32 lowLatencyMode;
  VkBool32 lowLatencyBoost;
  uint32_t minimumIntervalUs;
};
struct SwapchainLatencyCreateInfo {
  VkStructureType sType;
  const void* pNext;
  VkBool32 latencyModeEnable;
};

struct HdrCandidate {
  VkFormat format;
  VkColorSpaceKHR colorSpace;
  const char* colorSpaceName;
  const char* formatName;
};
// In order of preference: ChooseSurfaceFormat stops at the first entry that is both usable and
// offered. The index is also the candidate number that the name functions and the logged HDR state
// use, and the bounds of 3 elsewhere must follow the length of this table.
constexpr HdrCandidate kHdrCandidates[] = {
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT, "HDR10 PQ",
     "A2B10G10R10"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, "scRGB linear",
     "RGBA16F"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_HDR10_ST2084_EXT, "HDR10 PQ", "RGBA16F"},
};

// What was logged last, process-wide; the starting values match no real state.
std::atomic<int> loggedHdrState{-100};
std::atomic<int> loggedPresentMode{-100};
std::atomic<int> loggedBoost{-100};
// Pictures missed in a row: CountPictureNotShown raises it and a BeginFrame that succeeds sets it
// back to 0.
std::atomic<int32_t> failedPictures{0};

uint64_t RealClock() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
// Read anew for each time stamp, so a replaced clock takes effect at the next reading, even on
// another thread.
std::atomic<uint64_t (*)()> clockSource{RealClock};

// Signed, so that differences between two stamps can be taken directly. Stamps that are compared
// must both come from here, or a test clock would be mixed with the real one.
int64_t Now() { return static_cast<int64_t>(clockSource.load()()); }

// The value read is dropped; callers learn only what GetEnvironment returned.
bool VariableSet(const char* name) {
  std::string value;
  return ps2host::platform::GetEnvironment(name, &value);
}

// Looked up once per process, at the first call; a later change of the variable has no effect.
bool PresentWaitLog() {
  static const bool on = VariableSet("PS2HOST_PRESENT_WAIT_LOG");
  return on;
}

}  // namespace

// Puts back the starting values, which differ from any state that CreateSwapchain or
// ApplyLowLatency stores, so their next comparison sees a change.
void VulkanDisplay::ForgetLoggedSettings() {
  loggedHdrState.store(-100);
  loggedPresentMode.store(-100);
  loggedBoost.store(-100);
}

void VulkanDisplay::SetClockForTesting(uint64_t (*clock)()) {
  clockSource.store(clock != nullptr ? clock : RealClock);
}

VkPresentModeKHR ChoosePresentMode(bool vsync, bool vrr,
                                   const std::vector<VkPresentModeKHR>& offered) {
  // FIFO is the one mode Vulkan requires of every surface that can present, so it needs no look at
  // the offers and also serves when the list is empty.
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  if (vsync) return mode;
  auto has = [&](VkPresentModeKHR wanted) {
    return std::find(offered.begin(), offered.end(), wanted) != offered.end();
  };
  // The later offer wins.
  const VkPresentModeKHR first = vrr ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  const VkPresentModeKHR second = vrr ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_MAILBOX_KHR;
  // The less wanted mode is tried first and overwritten by the better one. Without VRR, offers of
  // IMMEDIATE and MAILBOX set IMMEDIATE, then MAILBOX; with VRR the same offers end at IMMEDIATE.
  if (has(first)) mode = first;
  if (has(second)) mode = second;
  return mode;
}

const char* PresentModeName(int mode) {
  if (mode == VK_PRESENT_MODE_FIFO_KHR) return "FIFO";
  if (mode == VK_PRESENT_MODE_MAILBOX_KHR) return "MAILBOX";
  return "IMMEDIATE";
}

// Asks for one image above the larger of the surface's minimum and 2, held to the surface's
// maximum where it states one: a minimum of 2 and a maximum of 8 give 3, while a minimum and
// maximum of 3 stay at 3.
uint32_t SwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities) {
  uint32_t count = std::max(capabilities.minImageCount, 2u);
  if (capabilities.maxImageCount != 0) count = std::min(count + 1, capabilities.maxImageCount);
  return count;
}

SurfaceFormatChoice ChooseSurfaceFormat(bool hasColorSpaceExtension, bool hdrWanted,
                                        const std::vector<VkSurfaceFormatKHR>& offered,
                                        const std::function<bool(VkFormat)>& formatUsable) {
  SurfaceFormatChoice choice;
  int candidate = -1;
  // The HDR colour spaces come from an extension, so without it no candidate is looked for and HDR
  // counts as unavailable.
  if (hasColorSpaceExtension) {
    for (int i = 0; i < 3 && candidate < 0; ++i) {
      const HdrCandidate& c = kHdrCandidates[i];
      if (!formatUsable(c.format)) continue;
      for (const VkSurfaceFormatKHR& f : offered) {
        if (f.format == c.format && f.colorSpace == c.colorSpace) candidate = i;
      }
    }
  }
  // Set whether or not HDR is wanted, so a caller can tell that the display could do HDR while the
  // picture is still SDR.
  choice.hdrAvailable = candidate >= 0;
  if (candidate >= 0 && hdrWanted) {
    choice.format = kHdrCandidates[candidate].format;
    choice.colorSpace = kHdrCandidates[candidate].colorSpace;
    choice.hdrActive = true;
    choice.candidate = candidate;
    return choice;
  }
  if (offered.empty()) {
    choice.format = VK_FORMAT_UNDEFINED;
    choice.colorSpace = static_cast<VkColorSpaceKHR>(0);
    return choice;
  }
  // For SDR, B8G8R8A8 with the sRGB colour space ends the search. Failing that, a B8G8R8A8 offer
  // with another colour space is taken, and failing that, the surface's first offer.
  const VkSurfaceFormatKHR* picked = &offered.front();
  bool exact = false;
  for (const VkSurfaceFormatKHR& f : offered) {
    if (f.format != VK_FORMAT_B8G8R8A8_UNORM) continue;
    if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      picked = &f;
      exact = true;
      break;
    }
    picked = &f;
  }
  (void)exact;
  choice.format = picked->format;
  choice.colorSpace = picked->colorSpace;
  return choice;
}

const char* HdrCandidateColorSpaceName(int candidate) {
  // Candidate -1, which stands for SDR, gives an empty string rather than a read before the table.
  return candidate >= 0 && candidate < 3 ? kHdrCandidates[candidate].colorSpaceName : "";
}
const char* HdrCandidateFormatName(int candidate) {
  return candidate >= 0 && candidate < 3 ? kHdrCandidates[candidate].formatName : "";
}

// Makes the swapchain for the window's present size and settings and replaces the old one.
// BeginFrame calls it while the resized flag is set. QueueMutex must not be held by the caller,
// because DestroySwapchain may take it in its idle wait.
bool VulkanDisplay::CreateSwapchain() {
  VkSurfaceCapabilitiesKHR capabilities{};
  if (!CheckVk(
          vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice_, surface_, &capabilities),
          "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")) {
    return false;
  }
  int pixelWidth = 0;
  int pixelHeight = 0;
  SDL_GetWindowSizeInPixels(Window(), &pixelWidth, &pixelHeight);
  uint32_t width = capabilities.currentExtent.width;
  uint32_t height = capabilities.currentExtent.height;
  // This value is Vulkan's sign that the surface has no size of its own and takes the swapchain's,
  // so the window's pixel size decides. Negative sizes are raised to 0 first, since a cast of -1
  // would give 4294967295.
  if (width == 0xFFFFFFFFu) {
    width = static_cast<uint32_t>(std::max(pixelWidth, 0));
    height = static_cast<uint32_t>(std::max(pixelHeight, 0));
  }
  VkSurfaceTransformFlagBitsKHR transform = capabilities.currentTransform;
  if ((capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) != 0) {
    // The swapchain is made with the identity transform, so for a surface turned by a quarter the
    // sides change places: 1080x1920 becomes 1920x1080.
    if ((capabilities.currentTransform &
         (VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR)) != 0) {
      std::swap(width, height);
    }
    transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  }
  extentWidth_ = width;
  extentHeight_ = height;
  // A minimised window: the old swapchain stays and the resized flag with it.
  if (width == 0 || height == 0) return true;
  // The swapchain images are made with transfer-destination usage alone, so without it no picture
  // could be copied into them.
  if ((capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0) {
    error_ = "the swapchain cannot be a transfer destination";
    return false;
  }

  uint32_t formatCount = 0;
  std::vector<VkSurfaceFormatKHR> formats;
  if (vk.vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice_, surface_, &formatCount, nullptr) ==
      VK_SUCCESS) {
    formats.resize(formatCount);
    if (vk.vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice_, surface_, &formatCount,
                                                formats.data()) != VK_SUCCESS) {
      formatCount = 0;
    }
    formats.resize(formatCount);
  }
  const SurfaceFormatChoice choice =
      ChooseSurfaceFormat(hasColorSpaceExt_, hdrWanted_.load(), formats, [this](VkFormat format) {
        VkFormatProperties properties{};
        vk.vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &properties);
        // Storage is asked of the format although the swapchain images are not made with storage
        // usage: it concerns other images of the same format, which shaders write before the copy
        // to the swapchain.
        constexpr VkFormatFeatureFlags kNeeded =
            VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
        return (properties.optimalTilingFeatures & kNeeded) == kNeeded;
      });
  hdrAvailable_.store(choice.hdrAvailable);
  hdrActive_.store(choice.hdrActive);
  surfaceFormat_ = static_cast<uint32_t>(choice.format);
  colorSpace_ = static_cast<uint32_t>(choice.colorSpace);
  // Values 0 to 2 name the active candidate, 10 means wanted but not offered, 11 not wanted. State
  // 11 prints nothing but is still stored, so turning HDR on again later is logged again.
  const int hdrState = choice.hdrActive ? choice.candidate : hdrWanted_.load() ? 10 : 11;
  if (loggedHdrState.exchange(hdrState) != hdrState) {
    if (choice.hdrActive) {
      std::fprintf(stderr, "[display] HDR active: %s (%s, peak %.0f nits, paper white %.0f nits)\n",
                   HdrCandidateColorSpaceName(choice.candidate),
                   HdrCandidateFormatName(choice.candidate), static_cast<double>(peakNits_.load()),
                   static_cast<double>(paperWhiteNits_.load()));
    } else if (hdrWanted_.load()) {
      std::fprintf(stderr,
                   "[display] HDR requested, but the display offers no HDR surface format; "
                   "staying in SDR\n");
    }
  }

  uint32_t modeCount = 0;
  std::vector<VkPresentModeKHR> modes;
  if (vk.vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice_, surface_, &modeCount,
                                                   nullptr) == VK_SUCCESS) {
    modes.resize(modeCount);
    if (vk.vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice_, surface_, &modeCount,
                                                     modes.data()) != VK_SUCCESS) {
      // Any result but VK_SUCCESS empties the list, VK_INCOMPLETE included, and ChoosePresentMode
      // then falls back to FIFO. The resize below also drops entries the driver did not fill.
      modeCount = 0;
    }
    modes.resize(modeCount);
  }
  const bool vsync = vsync_.load();
  const bool vrr = vrr_.load();
  presentMode_ = ChoosePresentMode(vsync, vrr, modes);
  if (loggedPresentMode.exchange(presentMode_) != presentMode_) {
    std::fprintf(stderr, "[display] presenting %s (vsync %s, vrr %s)\n",
                 PresentModeName(presentMode_), vsync ? "on" : "off", vrr ? "on" : "off");
  }

  // The single | is deliberate in effect: both flags must be cleared by this one remake. With || a
  // set hdrDirty_ would skip the second exchange, and the next remake would again count as a
  // change of mode.
  const bool remade = hdrDirty_.exchange(false) | presentModeDirty_.exchange(false);
  if (remade && swapchain_ != VK_NULL_HANDLE) {
    // With the variable set, the old swapchain stays alive here and is passed on through
    // oldSwapchain, as it is for a plain resize.
    static const bool handOn = VariableSet("PS2HOST_SWAPCHAIN_HAND_ON");
    if (!handOn) {
      // A new present mode or colour space: some drivers refuse to take the old one over.
      DestroySwapchain();
      ++destroyedFirst_;
    }
  }

  auto latencyInfo = SwapchainLatencyCreateInfo{kSwapchainLatencyCreateInfo, nullptr, VK_TRUE};
  auto info = VkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  // Tells the driver at creation that low-latency mode will be used on this swapchain;
  // ApplyLowLatency then sets it. latencyInfo must live until vkCreateSwapchainKHR returns, as the
  // chain only points to it.
  if (hasLowLatency_) info.pNext = &latencyInfo;
  info.surface = surface_;
  info.minImageCount = SwapchainImageCount(capabilities);
  requestedImages_ = info.minImageCount;
  info.imageFormat = choice.format;
  info.imageColorSpace = choice.colorSpace;
  info.imageExtent = {width, height};
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = transform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = static_cast<VkPresentModeKHR>(presentMode_);
  info.clipped = VK_TRUE;
  // Null for the first swapchain and after the early destroy above; otherwise the old one, which
  // is retired by this call but still has to be destroyed.
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  if (!CheckVk(vk.vkCreateSwapchainKHR(device_, &info, nullptr, &made), "vkCreateSwapchainKHR")) {
    return false;
  }
  // Must come before swapchain_ takes the new handle, or the new swapchain would be the one
  // destroyed. It also releases the old semaphores before renderDone_ is filled again.
  DestroySwapchain();
  swapchain_ = made;
  // The sleep mode and the HDR metadata belong to one swapchain, not to the device, so both are
  // sent again after each remake.
  ApplyLowLatency();
  if (hdrActive_.load() && hasHdrMetadata_ && setHdrMetadata_ != nullptr) SendHdrMetadata();

  uint32_t imageCount = 0;
  if (!CheckVk(vk.vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, nullptr),
               "vkGetSwapchainImagesKHR")) {
    return false;
  }
  swapchainImages_.resize(imageCount);
  if (!CheckVk(
          vk.vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, swapchainImages_.data()),
          "vkGetSwapchainImagesKHR")) {
    swapchainImages_.clear();
    return false;
  }
  swapchainImages_.resize(imageCount);
  // One semaphore per image, not per slot: a slot's fence says nothing about whether the present
  // has finished waiting on its semaphore. The null start values let DestroySwapchain skip those
  // not made when a creation fails midway.
  renderDone_.assign(imageCount, VK_NULL_HANDLE);
  auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  for (VkSemaphore& semaphore : renderDone_) {
    if (!CheckVk(vk.vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &semaphore),
                 "vkCreateSemaphore")) {
      semaphore = VK_NULL_HANDLE;
      return false;
    }
  }
  // Reached only when everything was made. After a failure or at zero size the flag stays set, so
  // the next BeginFrame that gets that far tries again.
  ClearResized();
  return true;
}

bool VulkanDisplay::WaitIdleUnlessLost() {
  if (device_ == VK_NULL_HANDLE) return true;
  if (!DeviceLost()) {
    // vkDeviceWaitIdle needs every queue of the device kept free of other use meanwhile, so
    // submissions under this mutex are held off until it returns.
    std::lock_guard<std::mutex> hold(QueueMutex);
    if (vk.vkDeviceWaitIdle(device_) == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
    return true;
  }
  // On a device the driver has reported lost there is no work left to wait for.
  if (DeviceReallyLost()) return true;
  // Counted as lost (a fence that never answered): the GPU may still run the display's batches.
  std::vector<VkFence> fences;
  for (size_t i = 0; i < 3; ++i) {
    // Only slots with a submitted batch are waited for: the fence of any other would never signal
    // and would use up the whole time limit.
    if (slotPending_[i] && slotDone_[i] != VK_NULL_HANDLE) fences.push_back(slotDone_[i]);
  }
  if (fences.empty()) return true;
  const VkResult result = vk.vkWaitForFences(device_, static_cast<uint32_t>(fences.size()),
                                             fences.data(), VK_TRUE, ps2gpu::AnswerWaitNs());
  if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
  // A loss reported during the wait also counts as finished; a timeout gives false.
  return result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST;
}

void VulkanDisplay::DestroySwapchain() {
  if (device_ == VK_NULL_HANDLE) return;
  WaitIdleUnlessLost();
  for (VkSemaphore semaphore : renderDone_) {
    if (semaphore != VK_NULL_HANDLE) vk.vkDestroySemaphore(device_, semaphore, nullptr);
  }
  // The images belong to the swapchain and go with it, so only the list is emptied. With the list
  // empty and the handle null, a second call finds nothing left to destroy.
  renderDone_.clear();
  swapchainImages_.clear();
  if (swapchain_ != VK_NULL_HANDLE) vk.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

void VulkanDisplay::ApplyLowLatency() {
  // setLatencySleepMode_ is called below without a null check, so hasLowLatency_ may be true only
  // once that pointer is loaded.
  if (!hasLowLatency_ || swapchain_ == VK_NULL_HANDLE) return;
  const bool boost = gpuBoost_.load();
  const LatencySleepModeInfo mode{kLatencySleepModeInfo, nullptr, boost ? VK_TRUE : VK_FALSE,
                                  boost ? VK_TRUE : VK_FALSE, 0};
  const VkResult result = setLatencySleepMode_(device_, swapchain_, &mode);
  // Reports what took effect rather than what was asked: a refusal by the driver leaves it false
  // even with the boost wanted.
  gpuBoostActive_.store(result == VK_SUCCESS && boost);
  if (loggedBoost.exchange(boost ? 1 : 0) != (boost ? 1 : 0)) {
    std::fprintf(stderr, "[display] the GPU's low-latency boost %s%s\n", boost ? "on" : "off",
                 result != VK_SUCCESS ? " (the driver refused)" : "");
  }
}

void VulkanDisplay::SendHdrMetadata() {
  if (!hasHdrMetadata_ || setHdrMetadata_ == nullptr || swapchain_ == VK_NULL_HANDLE) return;
  const float peak = peakNits_.load();
  const float white = paperWhiteNits_.load();
  auto metadata = VkStruct<VkHdrMetadataEXT>(VK_STRUCTURE_TYPE_HDR_METADATA_EXT);
  // These are the BT.2020 primaries with the D65 white point, given as CIE xy coordinates.
  metadata.displayPrimaryRed = {0.708f, 0.292f};
  metadata.displayPrimaryGreen = {0.170f, 0.797f};
  metadata.displayPrimaryBlue = {0.131f, 0.046f};
  metadata.whitePoint = {0.3127f, 0.3290f};
  metadata.maxLuminance = peak;
  metadata.minLuminance = 0.0001f;
  metadata.maxContentLightLevel = peak;
  // Keeps the average from exceeding the peak: peak 1000 and paper white 200 give 200, but peak
  // 150 and paper white 200 give 150.
  metadata.maxFrameAverageLightLevel = std::min(peak, white);
  setHdrMetadata_(device_, 1, &swapchain_, &metadata);
}

// startNs must come from Now(). Waits of 100 ms or less are not printed.
void VulkanDisplay::LogPresentWait(const char* label, int64_t startNs) {
  if (!PresentWaitLog()) return;
  const double ms = static_cast<double>(Now() - startNs) / 1e6;
  if (ms <= 100) return;
  std::fprintf(stderr, "[present] %s: %.0f ms%s\n", label, ms, boundedAcquire_ ? " (bounded)" : "");
}

void VulkanDisplay::CountPictureNotShown(const char* label, VkResult result) {
  // fetch_add returns the count before this miss, so the 30th miss in a row prints and those after
  // it stay quiet until a picture is shown.
  if (failedPictures.fetch_add(1) != 29) return;
  std::fprintf(
      stderr, "[display] 30 pictures not shown one after another: %s (result %d, %s, %ux%u)\n",
      label, static_cast<int>(result), PresentModeName(presentMode_), extentWidth_, extentHeight_);
  std::fflush(stderr);
}

// Readies the next slot and an image. False with *alive still true means that this picture is
// skipped and a later call may succeed; *alive false means the window closed, the surface went, or
// a Vulkan call failed. After true, the command buffer is recording and the slot's fence is
// unsignalled, so the frame must be submitted.
bool VulkanDisplay::BeginFrame(uint32_t* imageIndex, bool* alive) {
  *alive = true;
  if (Closed()) {
    *alive = false;
    return false;
  }
  if (DeviceLost() || device_ == VK_NULL_HANDLE) return false;
  int64_t start = Now();
  if (Resized()) {
    if (!CreateSwapchain()) {
      *alive = false;
      return false;
    }
  }
  LogPresentWait("swapchain made", start);
  // A minimised window ends here: CreateSwapchain succeeded but left the extent at zero, so the
  // picture is skipped with *alive true.
  if (swapchain_ == VK_NULL_HANDLE || extentWidth_ == 0 || extentHeight_ == 0) return false;

  // The slots go round 1, 2, 0, 1. slot_ itself moves only after the acquire, so a missed wait or
  // acquire tries the same slot again.
  const int next = (slot_ + 1) % 3;
  const uint64_t limit = boundedAcquire_ ? kBoundedWaitNs : ps2gpu::AnswerWaitNs();
  start = Now();
  VkResult waited = VK_SUCCESS;
  // A fence whose batch was never submitted is unsignalled with nothing behind it: no wait.
  if (slotPending_[static_cast<size_t>(next)]) {
    if (boundedAcquire_) {
      waited = vk.vkWaitForFences(device_, 1, &slotDone_[static_cast<size_t>(next)], VK_TRUE,
                                  kBoundedWaitNs);
      if (waited == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
    } else {
      waited = WaitForFence(device_, slotDone_[static_cast<size_t>(next)], "a present's slot");
    }
  }
  LogPresentWait("the slot's last submission", start);
  // Until this fence signals, the GPU may still be running the slot's command buffer, which is
  // reset further down.
  if (waited != VK_SUCCESS) {
    CountPictureNotShown("the slot's last present not done", waited);
    return false;
  }

  VkFence acquired = acquireDone_[static_cast<size_t>(next)];
  // vkAcquireNextImageKHR requires an unsignalled fence, and this one is still signalled from the
  // slot's earlier acquire.
  vk.vkResetFences(device_, 1, &acquired);
  start = Now();
  uint32_t index = 0;
  const VkResult result = vk.vkAcquireNextImageKHR(
      device_, swapchain_, limit, imageAvailable_[static_cast<size_t>(next)], acquired, &index);
  LogPresentWait("vkAcquireNextImageKHR", start);
  if (result == VK_NOT_READY || result == VK_TIMEOUT) {
    // No image was handed out, so neither the semaphore nor the fence will signal, and both can be
    // used again as they are.
    ++acquireMisses_;
    CountPictureNotShown("no image of the swapchain's", result);
    return false;
  }
  // From here on the current* handles name this slot, even on the error returns below;
  // SubmitAndPresent relies on them and on slot_.
  slot_ = next;
  currentCommands_ = commandBuffers_[static_cast<size_t>(next)];
  currentImageAvailable_ = imageAvailable_[static_cast<size_t>(next)];
  currentSlotDone_ = slotDone_[static_cast<size_t>(next)];
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    // The remake is left to the next BeginFrame; this picture is dropped.
    MarkResized();
    CountPictureNotShown("the swapchain out of date", result);
    return false;
  }
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    NoteSurfaceGone();
    *alive = false;
    return false;
  }
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
    CheckVk(result, "vkAcquireNextImageKHR");
    *alive = false;
    return false;
  }
  start = Now();
  // The acquire can return before the image is really free. Waiting on the fence holds the CPU
  // until it is, while the semaphore orders the GPU's work.
  const VkResult ready = WaitForFence(device_, acquired, "the acquired image");
  LogPresentWait("the acquired image's fence", start);
  if (ready != VK_SUCCESS) return false;

  // Done only now that an image is in hand. Reset before a failed acquire, the fence would have no
  // batch to signal it; slotPending_ stays false until the submit for the same reason, so no later
  // wait hangs on it.
  vk.vkResetFences(device_, 1, &currentSlotDone_);
  slotPending_[static_cast<size_t>(next)] = false;
  vk.vkResetCommandBuffer(currentCommands_, 0);
  auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.vkBeginCommandBuffer(currentCommands_, &begin);
  const int32_t before = failedPictures.exchange(0);
  if (before > 29) std::fprintf(stderr, "[display] pictures shown again (%d not)\n", before);
  *imageIndex = index;
  return true;
}

void VulkanDisplay::NoteSurfaceGone() {
  if (surfaceGone_) return;
  surfaceGone_ = true;
  std::fprintf(stderr, "[display] the window's surface is gone: the window was closed\n");
}

bool VulkanDisplay::SubmitAndPresent(uint32_t imageIndex) {
  vk.vkEndCommandBuffer(currentCommands_);
  VkResult presented = VK_SUCCESS;
  {
    // A Vulkan queue must not be used by two threads at once. Submit, present and WatchPresent
    // share one hold, so no other batch under this mutex comes between them.
    std::lock_guard<std::mutex> hold(QueueMutex);
    // Only transfer work waits for the image, as that is how the swapchain image is written;
    // earlier stages may run before it is available.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &currentImageAvailable_;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &currentCommands_;
    submit.signalSemaphoreCount = 1;
    // Chosen by image, not by slot, to match how CreateSwapchain made them; the present below
    // waits on the same one.
    submit.pSignalSemaphores = &renderDone_[imageIndex];
    if (!CheckVk(vk.vkQueueSubmit(queue_, 1, &submit, currentSlotDone_), "vkQueueSubmit")) {
      return false;
    }
    // Set only after the submit succeeded, since the fence will now signal. BeginFrame and
    // WaitIdleUnlessLost wait on it only when this is true.
    slotPending_[static_cast<size_t>(slot_)] = true;
    auto present = VkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderDone_[imageIndex];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &imageIndex;
    presented = vk.vkQueuePresentKHR(queue_, &present);
    // Taken at every present: without a watcher the tag is dropped.
    WatchPresent(frameTag_.exchange(0));
  }
  const int64_t now = Now();
  {
    std::lock_guard<std::mutex> hold(statsMutex_);
    // The first present has no predecessor and only sets lastPresent_.
    if (lastPresent_ != 0) {
      const double interval = static_cast<double>(now - lastPresent_) / 1e6;
      ++intervalCount_;
      intervalSum_ += interval;
      // With the count and the sum, the squares give the spread without keeping each interval: 16
      // and 18 ms give 34 and 580, so a mean of 17 and a variance of 290 - 289 = 1.
      intervalSquares_ += interval * interval;
      longestInterval_ = std::max(longestInterval_, interval);
      static const bool hitch = VariableSet("PS2HOST_HITCH");
      if (hitch && interval > 25) {
        std::fprintf(stderr, "[hitch] present: %.1f ms since the last\n", interval);
      }
    }
    lastPresent_ = now;
    if (presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) {
      ++rateCount_;
      // Runs on the presenting thread with statsMutex_ held, so a listener that takes this mutex
      // would deadlock.
      if (refreshListener_) refreshListener_(static_cast<uint64_t>(now));
    }
    const double elapsed = static_cast<double>(now - rateWindowStart_) / 1e9;
    if (elapsed >= 0.5) {
      // 30 presents in 0.5 s give 60. A start of 0 means no window is open yet, so 0 is stored and
      // the first window begins. The rate is renewed only by a present, so it keeps its last value
      // when presents stop.
      presentsPerSecond_.store(rateWindowStart_ == 0 ? 0
                                                     : static_cast<double>(rateCount_) / elapsed);
      rateCount_ = 0;
      rateWindowStart_ = now;
    }
  }
  // Not a failure to the caller: the flag makes the next BeginFrame build a swapchain that fits
  // the surface.
  if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
    MarkResized();
    return true;
  }
  if (presented == VK_SUCCESS) return true;
  if (presented == VK_ERROR_SURFACE_LOST_KHR) {
    NoteSurfaceGone();
    return false;
  }
  return CheckVk(presented, "vkQueuePresentKHR");
}

}  // namespace ps2gpu
