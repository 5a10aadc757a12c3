// The Vulkan display: its factory, the choice and making of the device, the settings it keeps,
// and its teardown.

#include "display/vulkan_display.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"

namespace ps2gpu {

namespace {

constexpr const char* kLowLatencyExtension = "VK_NV_low_latency2";

// An empty list gives false, so a failed enumeration reads as an extension that is not offered.
bool Offers(const std::vector<VkExtensionProperties>& extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(), [name](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
}

// std::clamp would let a NaN through, because its comparisons are all false. Infinities also
// become the fallback instead of the nearer limit: for 200..10000 with fallback 1000, 50 gives 200
// but infinity gives 1000.
float ClampOr(float value, float low, float high, float otherwise) {
  if (!std::isfinite(value)) return otherwise;
  return std::clamp(value, low, high);
}

}  // namespace

std::unique_ptr<Display> MakeVulkanDisplay(const std::string& title, int width, int height,
                                           std::string* error) {
  return VulkanDisplay::Make(title, width, height, error);
}

// Returns a pointer into the shader table itself, or null for an unknown name; the match is exact.
const ShaderCode* FindDisplayShader(const char* name) {
  size_t count = 0;
  const ShaderCode* table = DisplayShaders(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(table[i].name, name) == 0) return &table[i];
  }
  return nullptr;
}

// The highest preference wins and, because the comparison is strict, the first of equals:
// preferences 1, 3, 3 choose index 1. A usable device without a fitting queue family is skipped
// without being named in the message. The result indexes records, or is -1, and error is written
// only in that last case.
int ChooseDisplayDevice(const std::vector<DisplayDeviceRecord>& records, std::string* error) {
  std::string passedOver;
  int best = -1;
  int chosen = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    const DisplayDeviceRecord& record = records[i];
    if (!record.usable) {
      if (!passedOver.empty()) passedOver += ", ";
      passedOver += record.name + " (" + record.reason + ")";
      continue;
    }
    if (record.family < 0) continue;
    if (record.preference > best) {
      best = record.preference;
      chosen = static_cast<int>(i);
    }
  }
  if (chosen < 0 && error != nullptr) {
    *error = passedOver.empty() ? "no Vulkan device can draw and present to the window"
                                : "no Vulkan 1.1 GPU; passed over: " + passedOver;
  }
  return chosen;
}

// The steps build on each other: the window names the instance extensions, the instance makes the
// surface, and the surface decides which queue families can present. Handles go into the display
// as soon as they exist, so a failure at a later step leaves the destructor able to find them.
std::unique_ptr<VulkanDisplay> VulkanDisplay::Make(const std::string& title, int width, int height,
                                                   std::string* error) {
  std::unique_ptr<VulkanDisplay> display(new VulkanDisplay());
  auto fail = [&]() -> std::unique_ptr<VulkanDisplay> {
    // The text is copied out here because the display, and error_ with it, is destroyed when Make
    // returns.
    if (error != nullptr) *error = display->error_;
    return nullptr;  // the destructor takes down what was made
  };
  if (!display->CheckVk(LoadVulkanLoader(), "volkInitialize (is there a Vulkan driver?)")) {
    return fail();
  }
  if (!display->Open(title, width, height, SDL_WINDOW_VULKAN)) return fail();

  unsigned int count = 0;
  std::vector<const char*> extensions;
  // First call for the count, second for the names. If the second fails the list is cut to
  // nothing, so no null name pointers reach vkCreateInstance.
  if (SDL_Vulkan_GetInstanceExtensions(display->Window(), &count, nullptr) == SDL_TRUE) {
    extensions.resize(count);
    if (SDL_Vulkan_GetInstanceExtensions(display->Window(), &count, extensions.data()) !=
        SDL_TRUE) {
      count = 0;
    }
    extensions.resize(count);
  }
  uint32_t offeredCount = 0;
  std::vector<VkExtensionProperties> offered;
  if (vk.vkEnumerateInstanceExtensionProperties(nullptr, &offeredCount, nullptr) == VK_SUCCESS) {
    offered.resize(offeredCount);
    // VK_INCOMPLETE counts as a failure here too, and the list is then treated as empty.
    if (vk.vkEnumerateInstanceExtensionProperties(nullptr, &offeredCount, offered.data()) !=
        VK_SUCCESS) {
      offeredCount = 0;
    }
    offered.resize(offeredCount);
  }
  if (Offers(offered, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
    display->hasColorSpaceExt_ = true;
    // SDL may already have asked for this extension; the check keeps it from being listed twice.
    const bool listed = std::any_of(extensions.begin(), extensions.end(), [](const char* name) {
      return std::strcmp(name, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME) == 0;
    });
    if (!listed) extensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
  }
  // May add to the list, so it has to run before instanceInfo takes the vector's pointer and size.
  EnableDebugLabels(&extensions);

  auto application = VkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  application.pApplicationName = title.c_str();
  application.apiVersion = VulkanApiVersion();
  auto instanceInfo = VkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instanceInfo.pApplicationInfo = &application;
  instanceInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  instanceInfo.ppEnabledExtensionNames = extensions.data();
  VkInstance instance = VK_NULL_HANDLE;
  if (!display->CheckVk(vk.vkCreateInstance(&instanceInfo, nullptr, &instance),
                        "vkCreateInstance")) {
    return fail();
  }
  // Stored only after success: the destructor takes a non-null instance_ as one it has to destroy.
  display->instance_ = instance;
  LoadInstanceFunctions(instance);
  CreateDebugMessenger(instance);

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (SDL_Vulkan_CreateSurface(display->Window(), instance, &surface) != SDL_TRUE) {
    display->error_ = std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError();
    return fail();
  }
  display->surface_ = surface;
  if (!display->ChooseDevice()) return fail();

  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(display->physicalDevice_, &properties);
  // The tier and the baked flag come from ChooseDevice, so the name can't be put together earlier.
  // snprintf cuts a longer text to 319 characters and a terminator.
  char name[320];
  std::snprintf(name, sizeof(name), "%s (Vulkan %u.%u.%u, driver %u; drawn with %s)",
                properties.deviceName, VK_API_VERSION_MAJOR(properties.apiVersion),
                VK_API_VERSION_MINOR(properties.apiVersion),
                VK_API_VERSION_PATCH(properties.apiVersion), properties.driverVersion,
                VulkanTierName(display->tier_, display->bakedStates_));
  display->name_ = name;
  if (!display->CreateDevice()) return fail();
  return display;
}

// Only VK_SUCCESS passes. Positive codes such as VK_SUBOPTIMAL_KHR or VK_INCOMPLETE count as
// failures too, so a caller that accepts them must look at the result before coming here. error_
// keeps the latest failure only.
bool VulkanDisplay::CheckVk(VkResult result, const char* call) {
  if (result == VK_SUCCESS) return true;
  if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
  SetVkError(&error_, call, result);
  std::fprintf(stderr, "[display] %s\n", error_.c_str());
  return false;
}

// Rates the devices first and chooses afterwards. The vectors devices, records and tiers run in
// parallel, with an entry for unusable devices as well, so the one index ChooseDisplayDevice
// returns fits all three.
bool VulkanDisplay::ChooseDevice() {
  uint32_t count = 0;
  vk.vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count != 0) vk.vkEnumeratePhysicalDevices(instance_, &count, devices.data());
  // The second call may return fewer devices than the first one counted; the surplus null handles
  // are cut off.
  devices.resize(count);
  std::vector<DisplayDeviceRecord> records;
  std::vector<std::pair<int, bool>> tiers;
  for (VkPhysicalDevice device : devices) {
    DisplayDeviceRecord record;
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(device, &properties);
    record.name = properties.deviceName;
    int tier = 0;
    bool baked = false;
    record.usable = RateVulkanDevice(device, &tier, &baked, &record.reason);
    if (record.usable) {
      // The display and the GS renderer both dispatch compute work on this one queue.
      uint32_t familyCount = 0;
      vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
      std::vector<VkQueueFamilyProperties> families(familyCount);
      vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
      constexpr VkQueueFlags kNeeded = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      // Stops at the first family that has graphics and compute and can present to this surface.
      // If there is none, family stays negative and ChooseDisplayDevice skips the device.
      for (uint32_t i = 0; i < familyCount && record.family < 0; ++i) {
        VkBool32 presents = VK_FALSE;
        if ((families[i].queueFlags & kNeeded) == kNeeded &&
            vk.vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface_, &presents) == VK_SUCCESS &&
            presents == VK_TRUE) {
          record.family = static_cast<int>(i);
        }
      }
      record.preference = GpuPreference(properties);
    }
    records.push_back(std::move(record));
    tiers.emplace_back(tier, baked);
  }
  const int chosen = ChooseDisplayDevice(records, &error_);
  if (chosen < 0) return false;
  physicalDevice_ = devices[static_cast<size_t>(chosen)];
  queueFamily_ = static_cast<uint32_t>(records[static_cast<size_t>(chosen)].family);
  tier_ = tiers[static_cast<size_t>(chosen)].first;
  bakedStates_ = tiers[static_cast<size_t>(chosen)].second;
  return true;
}

// Makes the device with its single queue, then the objects of the three frame slots, and the
// swapchain last. device_ is set right after vkCreateDevice, so when a later step fails the
// destructor still tears down what exists.
bool VulkanDisplay::CreateDevice() {
  const float priority = 1.0f;
  auto queueInfo = VkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queueInfo.queueFamilyIndex = queueFamily_;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  // deviceInfo.pNext points into this chain, so it has to stay in place until vkCreateDevice has
  // returned.
  DeviceFeatureChain chain;
  ChooseDeviceFeatures(&chain, physicalDevice_, tier_, bakedStates_);
  chain.extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  dualSourceBlend_ = chain.supported.dualSrcBlend == VK_TRUE;
  LoadOpNone = chain.loadOpNoneExtension != nullptr;
  if (LoadOpNone) {
    std::fprintf(stderr, "[display] %s: a pass's unread attachments not loaded\n",
                 chain.loadOpNoneExtension);
  }
  const std::vector<VkExtensionProperties> offered = DeviceExtensions(physicalDevice_);
  hasLowLatency_ = Offers(offered, kLowLatencyExtension);
  hasHdrMetadata_ = Offers(offered, VK_EXT_HDR_METADATA_EXTENSION_NAME);
  std::string boost;
  // Only a value that starts with 0 turns the low-latency extension off; an unset or empty
  // variable, or another value, leaves the device's offer to decide.
  if (ps2host::platform::GetEnvironment("PS2HOST_GPU_BOOST", &boost) && !boost.empty() &&
      boost[0] == '0') {
    hasLowLatency_ = false;
  }
  // Optional extensions are requested only when offered, since vkCreateDevice fails on an unknown
  // one.
  if (hasLowLatency_) chain.extensions.push_back(kLowLatencyExtension);
  if (hasHdrMetadata_) chain.extensions.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);

  auto deviceInfo = VkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  deviceInfo.pNext = &chain.enabled;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  deviceInfo.enabledExtensionCount = static_cast<uint32_t>(chain.extensions.size());
  deviceInfo.ppEnabledExtensionNames = chain.extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  if (!CheckVk(vk.vkCreateDevice(physicalDevice_, &deviceInfo, nullptr, &device),
               "vkCreateDevice")) {
    return false;
  }
  device_ = device;
  SetVulkanTier(tier_, bakedStates_);
  // An enabled extension is not enough: without its entry point the feature is switched off again,
  // so a true flag also means the function pointer can be called.
  if (hasLowLatency_) {
    setLatencySleepMode_ = reinterpret_cast<SetLatencySleepModeFunction>(
        vk.vkGetDeviceProcAddr(device_, "vkSetLatencySleepModeNV"));
    hasLowLatency_ = setLatencySleepMode_ != nullptr;
  }
  if (hasHdrMetadata_) {
    setHdrMetadata_ = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(
        vk.vkGetDeviceProcAddr(device_, "vkSetHdrMetadataEXT"));
    hasHdrMetadata_ = setHdrMetadata_ != nullptr;
  }
  vk.vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);

  auto poolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets a slot's command buffer be reset by itself while the other slots' buffers are still in
  // use.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = queueFamily_;
  if (!CheckVk(vk.vkCreateCommandPool(device_, &poolInfo, nullptr, &commandPool_),
               "vkCreateCommandPool")) {
    // A failed call may leave the handle undefined; null marks it as not made. The steps below do
    // the same.
    commandPool_ = VK_NULL_HANDLE;
    return false;
  }
  auto bufferInfo =
      VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  bufferInfo.commandPool = commandPool_;
  bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  bufferInfo.commandBufferCount = 3;
  if (!CheckVk(vk.vkAllocateCommandBuffers(device_, &bufferInfo, commandBuffers_.data()),
               "vkAllocateCommandBuffers")) {
    commandBuffers_.fill(VK_NULL_HANDLE);
    return false;
  }
  auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  auto signalled = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // The slot fences start signalled, so the first wait on a slot that has had no frame returns at
  // once. The acquire fences start unsignalled, as Vulkan requires of a fence passed to an
  // acquire.
  signalled.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  auto unsignalled = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  for (size_t i = 0; i < 3; ++i) {
    if (!CheckVk(vk.vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &imageAvailable_[i]),
                 "vkCreateSemaphore")) {
      imageAvailable_[i] = VK_NULL_HANDLE;
      return false;
    }
    if (!CheckVk(vk.vkCreateFence(device_, &signalled, nullptr, &slotDone_[i]), "vkCreateFence")) {
      slotDone_[i] = VK_NULL_HANDLE;
      return false;
    }
    slotPending_[i] = true;
    if (!CheckVk(vk.vkCreateFence(device_, &unsignalled, nullptr, &acquireDone_[i]),
                 "vkCreateFence")) {
      acquireDone_[i] = VK_NULL_HANDLE;
      return false;
    }
  }
  // The current handles are copies of slot 0's entries and have to change together with slot_.
  slot_ = 0;
  currentCommands_ = commandBuffers_[0];
  currentImageAvailable_ = imageAvailable_[0];
  currentSlotDone_ = slotDone_[0];
  return CreateSwapchain();
}

// Made on the first call and kept; the display owns it and the caller only borrows the pointer. It
// works on the display's own device and queue. A failed start leaves gpu_ empty, so the next call
// tries again, and the error text is dropped.
ps2gpu::Gpu* VulkanDisplay::Gpu() {
  if (gpu_) return gpu_.get();
  if (device_ == VK_NULL_HANDLE) return nullptr;
  std::unique_ptr<VulkanGpu, VulkanGpuDeleter> made(new VulkanGpu());
  std::string ignored;
  if (!made->InitOnDevice(instance_, physicalDevice_, device_, queueFamily_, queue_,
                          dualSourceBlend_, name_, &ignored)) {
    return nullptr;
  }
  gpu_ = std::move(made);
  return gpu_.get();
}

std::string VulkanDisplay::Name() { return name_; }

// Takes things down from the users to what they use: the renderer made by Gpu, the device's
// objects, then surface and instance. It also serves a display that Make gave up on halfway, so
// the null checks matter.
VulkanDisplay::~VulkanDisplay() {
  StopPacing();
  std::unique_lock<std::mutex> hold(presentMutex_);
  const bool gpuHung = ReleaseGpu();
  StopPresentWatcher();
  bool settled = true;
  if (device_ != VK_NULL_HANDLE) {
    // A hung GPU is not waited for again: the short circuit skips SettleForTeardown and counts as
    // unsettled.
    settled = !gpuHung && SettleForTeardown();
    if (settled) {
      DestroyDeviceObjects();
    } else {
      // Work that never finished may still use every object of this device, and the device
      // needs its instance and surface: all of them stay.
      std::fprintf(stderr, "[display] the GPU's unfinished work keeps the display's device\n");
    }
    device_ = VK_NULL_HANDLE;
  }
  // Without a device settled is still true, so an instance from a failed Make is destroyed as
  // well. The surface and the messenger are children of the instance and have to go before it.
  if (settled && instance_ != VK_NULL_HANDLE) {
    if (surface_ != VK_NULL_HANDLE) vk.vkDestroySurfaceKHR(instance_, surface_, nullptr);
    DestroyDebugMessenger(instance_);
    vk.vkDestroyInstance(instance_, nullptr);
  }
  surface_ = VK_NULL_HANDLE;
  instance_ = VK_NULL_HANDLE;
}

// Settings: stored here, applied by the next swapchain or frame.

PresentStats VulkanDisplay::TakePresentStats() {
  // Reading and clearing happen under one hold of the lock, so two callers can't be given the same
  // intervals. The figures cover the time since the previous call.
  std::lock_guard<std::mutex> hold(statsMutex_);
  PresentStats stats;
  stats.presents = intervalCount_;
  if (intervalCount_ != 0) {
    const double count = static_cast<double>(intervalCount_);
    stats.meanIntervalMs = intervalSum_ / count;
    // The deviation is the root of the mean square less the squared mean: intervals of 16 and 18
    // ms give 580 / 2 - 17 * 17 = 1, so 1 ms. For nearly equal intervals rounding can push the
    // difference just below zero, where sqrt would give NaN; hence the max.
    stats.standardDeviationMs = std::sqrt(
        std::max(0.0, intervalSquares_ / count - stats.meanIntervalMs * stats.meanIntervalMs));
    stats.longestIntervalMs = longestInterval_;
  }
  intervalCount_ = 0;
  intervalSum_ = intervalSquares_ = longestInterval_ = 0;
  return stats;
}

double VulkanDisplay::PresentsPerSecond() { return presentsPerSecond_.load(); }

void VulkanDisplay::SetVsync(bool on) {
  // exchange stores and compares in one step, so setting the same value again doesn't cost a new
  // swapchain.
  if (vsync_.exchange(on) == on) return;
  presentModeDirty_.store(true);
  MarkResized();
}
bool VulkanDisplay::Vsync() { return vsync_.load(); }

void VulkanDisplay::SetVrr(bool on) {
  if (vrr_.exchange(on) == on) return;
  // With vsync on the value is only stored. Turning vsync off later marks the present mode dirty
  // anyway, and the stored value is there for that change.
  if (vsync_.load()) return;
  presentModeDirty_.store(true);
  MarkResized();
}
bool VulkanDisplay::Vrr() { return vrr_.load(); }

void VulkanDisplay::SetGpuBoost(bool on) {
  if (gpuBoost_.exchange(on) == on) return;
  // Unlike the vsync settings this one is applied right away and needs no new swapchain, but the
  // caller may have to wait for the lock.
  std::lock_guard<std::mutex> hold(presentMutex_);
  ApplyLowLatency();
}
bool VulkanDisplay::GpuBoostActive() { return gpuBoostActive_.load(); }

void VulkanDisplay::SetAntialiasing(int mode) { antialiasing_.store(mode); }

// The values are limited first, so the comparisons below see what is really stored: asking for a
// peak of 50 when 200 is stored changes nothing.
void VulkanDisplay::SetHdr(const HdrSettings& settings) {
  const float peak = ClampOr(settings.peakNits, 200, 10000, 1000);
  const float white = ClampOr(settings.paperWhiteNits, 80, 1000, 200);
  const float oldPeak = peakNits_.exchange(peak);
  const float oldWhite = paperWhiteNits_.exchange(white);
  const bool oldOn = hdrWanted_.exchange(settings.on);
  // Switching HDR on or off goes through the resize path. Brightness values that changed in the
  // same call are already stored by then, so nothing is sent from here.
  if (oldOn != settings.on) {
    hdrDirty_.store(true);
    MarkResized();
    return;
  }
  if (oldPeak == peak && oldWhite == white) return;
  // A cheap look without the lock first, then a second one under it, because HDR may have gone
  // inactive while this thread waited.
  if (!hdrActive_.load()) return;
  std::lock_guard<std::mutex> hold(presentMutex_);
  if (hdrActive_.load()) SendHdrMetadata();
}

// Gives what was asked for, after limiting, and not what the screen shows; HdrActive answers that.
HdrSettings VulkanDisplay::Hdr() {
  return {hdrWanted_.load(), peakNits_.load(), paperWhiteNits_.load()};
}
bool VulkanDisplay::HdrActive() { return hdrActive_.load(); }
bool VulkanDisplay::HdrAvailable() { return hdrAvailable_.load(); }

void VulkanDisplay::SetRefreshListener(RefreshListener listener) {
  // The listener is replaced under the statistics lock, not the present lock.
  std::lock_guard<std::mutex> hold(statsMutex_);
  refreshListener_ = std::move(listener);
}

void VulkanDisplay::SetFrameTag(uint64_t tag) { frameTag_.store(tag); }

}  // namespace ps2gpu
