/*
 * Brings up and tears down the Vulkan objects that a VulkanGpu records and submits with. Create
 * makes an instance and a device of its own, while InitOnDevice adopts those of a display; both
 * then read the feature flags and end in MakeFrameRing, which also sets up the timestamp queries.
 * A step that fails puts its handle back to VK_NULL_HANDLE and leaves the earlier ones in place,
 * so Destroy can tell from the handles what there is to release. owns_device decides whether the
 * device and the instance go with the rest.
 */
#include "gpu/vulkan_device.h"

#include <cstdio>
#include <mutex>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"

namespace ps2gpu {

namespace {

// 24576 timestamps, for the pool that is made only when PS2HOST_GPU_PROFILE is set.
constexpr uint32_t kProfileQueries = 0x6000;

}  // namespace

// A failed device creation with result -3, for example, gives "vkCreateDevice failed (VkResult
// -3)". Text beyond 159 characters is cut off by snprintf.
void SetVkError(std::string* error, const char* call, VkResult result) {
  if (error == nullptr) return;
  char text[160];
  std::snprintf(text, sizeof(text), "%s failed (VkResult %d)", call, static_cast<int>(result));
  *error = text;
}

std::unique_ptr<VulkanGpu> CreateVulkanGpu(std::string* error) {
  auto gpu = std::make_unique<VulkanGpu>();
  // Create doesn't clean up after itself, so a failure at any step is undone here, before the
  // object goes.
  if (!gpu->Create(error)) {
    gpu->Destroy();
    return nullptr;
  }
  return gpu;
}

// Often a second call, after the one in CreateVulkanGpu or VulkanGpuDeleter; the handles are null
// by then, so it makes no Vulkan call.
VulkanGpu::~VulkanGpu() { Destroy(); }

bool VulkanGpu::Create(std::string* error) {
  // Set before anything is made, so that a Destroy after an early failure releases the instance
  // too.
  owns_device = true;
  VkResult result = LoadVulkanLoader();
  if (result != VK_SUCCESS) {
    SetVkError(error, "volkInitialize (is there a Vulkan driver?)", result);
    return false;
  }

  auto application = VkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  application.pApplicationName = "ps2gpu";
  application.apiVersion = VulkanApiVersion();
  std::vector<const char*> instanceExtensions;
  // Has to run before the count and the data pointer are taken below: a name appended later would
  // not be counted and could move the array.
  EnableDebugLabels(&instanceExtensions);
  auto instanceInfo = VkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instanceInfo.pApplicationInfo = &application;
  instanceInfo.enabledExtensionCount = static_cast<uint32_t>(instanceExtensions.size());
  instanceInfo.ppEnabledExtensionNames = instanceExtensions.data();
  result = vk.vkCreateInstance(&instanceInfo, nullptr, &instance);
  if (result != VK_SUCCESS) {
    instance = VK_NULL_HANDLE;
    SetVkError(error, "vkCreateInstance", result);
    return false;
  }
  // The enumeration and property calls below are instance-level functions, which can be loaded
  // only once there is an instance.
  LoadInstanceFunctions(instance);
  CreateDebugMessenger(instance);

  uint32_t count = 0;
  vk.vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count != 0) vk.vkEnumeratePhysicalDevices(instance, &count, devices.data());
  // The second call writes back how many handles it really filled in, so the list shrinks if a
  // device vanished between the two calls. With no devices the loop is skipped and best stays -1.
  devices.resize(count);
  int best = -1;
  int tier = 0;
  bool baked = false;
  std::string passedOver;
  for (VkPhysicalDevice candidate : devices) {
    int candidateTier = 0;
    bool candidateBaked = false;
    std::string reason;
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(candidate, &properties);
    if (!RateVulkanDevice(candidate, &candidateTier, &candidateBaked, &reason)) {
      if (!passedOver.empty()) passedOver += ", ";
      passedOver += std::string(properties.deviceName) + " (" + reason + ")";
      continue;
    }
    const int family = ChooseQueueFamily(candidate);
    // Not added to passedOver; the "with a graphics queue" of the error text covers this case.
    if (family < 0) continue;
    const int preference = GpuPreference(properties);
    // Only a strictly higher preference wins, so the first of equals stays: with 1, 3, 3 the
    // second device is taken. Everything kept about the choice is set together below, so family,
    // tier and baked belong to the same device.
    if (preference <= best) continue;
    best = preference;
    physical_device = candidate;
    queue_family = static_cast<uint32_t>(family);
    tier = candidateTier;
    baked = candidateBaked;
  }
  // A negative preference never beats the starting -1, so best is still negative when no device
  // was acceptable. The instance stays for Destroy.
  if (best < 0) {
    if (error != nullptr) {
      *error = "no Vulkan 1.1 device with a graphics queue";
      if (!passedOver.empty()) *error += "; passed over: " + passedOver;
    }
    return false;
  }

  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(physical_device, &properties);
  description = std::string(properties.deviceName) + " (" + VulkanTierName(tier, baked) + ")";

  // deviceInfo points into this chain and its extension list, so it has to live until
  // vkCreateDevice has returned.
  DeviceFeatureChain chain;
  ChooseDeviceFeatures(&chain, physical_device, tier, baked);
  const float priority = 1.0f;
  auto queueInfo = VkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queueInfo.queueFamilyIndex = queue_family;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  auto deviceInfo = VkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  deviceInfo.pNext = &chain.enabled;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  deviceInfo.enabledExtensionCount = static_cast<uint32_t>(chain.extensions.size());
  deviceInfo.ppEnabledExtensionNames = chain.extensions.data();
  ReadFeatureFlags();
  // Set apart from ReadFeatureFlags because its source differs: here it is the feature chain, in
  // InitOnDevice the display's argument.
  dual_source_blend = chain.supported.dualSrcBlend == VK_TRUE;
  result = vk.vkCreateDevice(physical_device, &deviceInfo, nullptr, &device);
  if (result != VK_SUCCESS) {
    device = VK_NULL_HANDLE;
    SetVkError(error, "vkCreateDevice", result);
    return false;
  }

  // Set only after vkCreateDevice has succeeded, so a failed call leaves the load-op setting and
  // the tier as they were.
  LoadOpNone = chain.loadOpNoneExtension != nullptr;
  SetVulkanTier(tier, baked);
  vk.vkGetDeviceQueue(device, queue_family, 0, &queue);
  return MakeFrameRing(error, nullptr, nullptr);
}

// Loads no Vulkan functions and sets no tier, so the vk table has to be ready beforehand. Handles
// already held are overwritten without being released; call it on a fresh or destroyed object.
bool VulkanGpu::InitOnDevice(VkInstance displayInstance, VkPhysicalDevice physical,
                             VkDevice logical, uint32_t family, VkQueue deviceQueue,
                             bool dualSourceBlend, const std::string& text, std::string* error) {
  // Makes Destroy release just the objects made here and leave the display's device and instance
  // alone.
  owns_device = false;
  instance = displayInstance;
  physical_device = physical;
  device = logical;
  queue_family = family;
  queue = deviceQueue;
  ReadFeatureFlags();
  dual_source_blend = dualSourceBlend;
  description = text;
  return MakeFrameRing(error, "vkCreateCommandPool failed", "no command buffer or fence");
}

// Needs only physical_device, which is why Create can call it before the logical device exists.
// The flags tell what the hardware supports; using a feature also requires that it was enabled
// when the logical device was made.
void VulkanGpu::ReadFeatureFlags() {
  const VkPhysicalDeviceFeatures supported = SupportedFeatures(physical_device);
  logic_op = supported.logicOp == VK_TRUE;
  bc_textures = supported.textureCompressionBC == VK_TRUE;
  cull_distance = supported.shaderCullDistance == VK_TRUE;
  clip_distance = supported.shaderClipDistance == VK_TRUE;
  // 1.0 means no anisotropic filtering, and is what remains when the feature is missing.
  max_anisotropy = 1.0f;
  if (supported.samplerAnisotropy == VK_TRUE) {
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(physical_device, &properties);
    max_anisotropy = properties.limits.maxSamplerAnisotropy;
  }
}

// The pool, the three slot buffers with their fences and the spare buffer. The display's
// take-over reports its own fixed texts instead of the failing call's.
bool VulkanGpu::MakeFrameRing(std::string* error, const char* poolFailure,
                              const char* ringFailure) {
  auto poolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets each command buffer be reset and recorded again by itself while the other slots' buffers
  // are still in flight.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = queue_family;
  VkResult result = vk.vkCreateCommandPool(device, &poolInfo, nullptr, &command_pool);
  if (result != VK_SUCCESS) {
    command_pool = VK_NULL_HANDLE;
    if (poolFailure != nullptr) {
      if (error != nullptr) *error = poolFailure;
    } else {
      SetVkError(error, "vkCreateCommandPool", result);
    }
    return false;
  }
  auto bufferInfo =
      VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  bufferInfo.commandPool = command_pool;
  bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  bufferInfo.commandBufferCount = 3;
  result = vk.vkAllocateCommandBuffers(device, &bufferInfo, command_buffers);
  if (result != VK_SUCCESS) {
    for (VkCommandBuffer& buffer : command_buffers) buffer = VK_NULL_HANDLE;
    if (ringFailure != nullptr) {
      if (error != nullptr) *error = ringFailure;
    } else {
      SetVkError(error, "vkAllocateCommandBuffers", result);
    }
    return false;
  }
  // Refers to the buffer of slot 0 and is no allocation of its own, so it is never freed
  // separately.
  command_buffer = command_buffers[0];
  bufferInfo.commandBufferCount = 1;
  // The spare is optional: without it the ring still works, but OpenCommands has nothing to record
  // into once the device counts as lost.
  if (vk.vkAllocateCommandBuffers(device, &bufferInfo, &spare_command_buffer) != VK_SUCCESS) {
    spare_command_buffer = VK_NULL_HANDLE;
  }
  auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // The fences start unsignalled, so waiting on a slot that was never submitted would only time
  // out; slot_submitted tells the slots apart. If the second creation fails, the first fence stays
  // for Destroy and the third is still null.
  for (VkFence& fence : fences) {
    result = vk.vkCreateFence(device, &fenceInfo, nullptr, &fence);
    if (result != VK_SUCCESS) {
      fence = VK_NULL_HANDLE;
      if (ringFailure != nullptr) {
        if (error != nullptr) *error = ringFailure;
      } else {
        SetVkError(error, "vkCreateFence", result);
      }
      return false;
    }
  }
  // Reports no failure, since a device without timestamps can still draw.
  EnableProfiling();
  return true;
}

void VulkanGpu::EnableProfiling() {
  uint32_t count = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &count, families.data());
  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(physical_device, &properties);
  // The range check comes first and guards the lookup after it. Zero valid bits mean that the
  // queue family can't write timestamps, and the negated comparison turns away a NaN period as
  // well as zero.
  if (queue_family >= count || families[queue_family].timestampValidBits == 0 ||
      !(properties.limits.timestampPeriod > 0)) {
    return;
  }
  auto poolInfo = VkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  poolInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
  poolInfo.queryCount = 6;
  if (vk.vkCreateQueryPool(device, &poolInfo, nullptr, &timestamp_pool) != VK_SUCCESS) {
    timestamp_pool = VK_NULL_HANDLE;
    return;
  }
  // Nanoseconds per timestamp tick, so with a period of 10 a difference of 100 ticks is 1000 ns.
  // It stays unset if the pool could not be made.
  timestamp_period = properties.limits.timestampPeriod;
  std::string profile;
  // Only the return value counts; the text read into profile isn't looked at.
  if (!ps2host::platform::GetEnvironment("PS2HOST_GPU_PROFILE", &profile)) return;
  poolInfo.queryCount = kProfileQueries;
  if (vk.vkCreateQueryPool(device, &poolInfo, nullptr, &profile_pool) != VK_SUCCESS) {
    profile_pool = VK_NULL_HANDLE;
  }
}

// With typeBits 10 (binary 1010) only types 1 and 3 are considered; if type 1 lacks a required
// property and type 3 has them all, the result is 3. Vulkan has at most 32 memory types, so the
// shift stays within 32 bits.
int VulkanGpu::FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const {
  VkPhysicalDeviceMemoryProperties memory{};
  vk.vkGetPhysicalDeviceMemoryProperties(physical_device, &memory);
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((typeBits & (1u << i)) != 0 &&
        (memory.memoryTypes[i].propertyFlags & required) == required) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Waits for the GPU, releases what was made on the device, then the device, then the instance, as
// each needs the next to still exist. The handles are cleared at the end in every case, even when
// the objects are kept or belong to a display.
void VulkanGpu::Destroy() {
  bool keep = false;
  if (device != VK_NULL_HANDLE) {
    // A device that only counts as lost may still run earlier slots; their objects go after
    // them. A hung device would never come back from the idle wait.
    if (DeviceLost() && !DeviceReallyLost()) SettleSlots("other");
    // Read after SettleSlots, whose waits may be what finds out that a slot hangs.
    keep = slots_hung;
  }
  if (keep) {
    // Work that never finished may still use the frame ring and everything made on the device:
    // all of it stays, an own device with its instance.
    std::fprintf(stderr, "[ps2gpu] the GPU's unfinished work keeps its device\n");
  } else if (device != VK_NULL_HANDLE) {
    {
      // Vulkan wants no other thread to use the device's queues during vkDeviceWaitIdle. The lock
      // is held for the wait alone and is gone before the objects are destroyed.
      std::lock_guard<std::mutex> lock(QueueMutex);
      if (!DeviceLost() && vk.vkDeviceWaitIdle(device) == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
    }
    for (VkFence fence : fences) {
      if (fence != VK_NULL_HANDLE) vk.vkDestroyFence(device, fence, nullptr);
    }
    if (resubmit_fence != VK_NULL_HANDLE) vk.vkDestroyFence(device, resubmit_fence, nullptr);
    if (timestamp_pool != VK_NULL_HANDLE) vk.vkDestroyQueryPool(device, timestamp_pool, nullptr);
    if (profile_pool != VK_NULL_HANDLE) vk.vkDestroyQueryPool(device, profile_pool, nullptr);
    // Frees the command buffers allocated from it as well, so the ring's three and the spare only
    // need their handles cleared below.
    if (command_pool != VK_NULL_HANDLE) vk.vkDestroyCommandPool(device, command_pool, nullptr);
    if (owns_device) vk.vkDestroyDevice(device, nullptr);
  }
  // Stands outside the device branch because Create can fail with an instance but no device, for
  // instance when no GPU was acceptable.
  if (!keep && owns_device && instance != VK_NULL_HANDLE) {
    DestroyDebugMessenger(instance);
    vk.vkDestroyInstance(instance, nullptr);
  }
  for (VkFence& fence : fences) fence = VK_NULL_HANDLE;
  resubmit_fence = VK_NULL_HANDLE;
  timestamp_pool = VK_NULL_HANDLE;
  profile_pool = VK_NULL_HANDLE;
  command_pool = VK_NULL_HANDLE;
  command_buffer = VK_NULL_HANDLE;
  spare_command_buffer = VK_NULL_HANDLE;
  for (VkCommandBuffer& buffer : command_buffers) buffer = VK_NULL_HANDLE;
  device = VK_NULL_HANDLE;
  instance = VK_NULL_HANDLE;
  physical_device = VK_NULL_HANDLE;
  queue = VK_NULL_HANDLE;
  recording = false;
  on_spare = false;
  // Callbacks still waiting here or in slot_deferred are dropped without being called, so a caller
  // that needs them run has to finish the slots before Destroy.
  deferred.clear();
  for (int slot = 0; slot < 3; ++slot) {
    slot_deferred[slot].clear();
    slot_submitted[slot] = false;
    timestamps_written[slot] = false;
    profile_kinds[slot].clear();
    profile_targets[slot].clear();
  }
  for (auto& pool : secondary_pools) pool.clear();
  description.clear();
  // Also lets go of whatever the hook had captured; it has to be set again if the object is
  // brought up once more.
  record_hook = nullptr;
}

}  // namespace ps2gpu
