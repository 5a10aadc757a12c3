/*
 * Turns a physical device into a feature tier, builds the matching device-creation chain, and
 * publishes the result in process-wide variables. RateVulkanDevice yields the tier and the baked
 * flag, ChooseDeviceFeatures must receive that same pair, and SetVulkanTier then copies the entry
 * points for it into StateCalls, so the device functions have to be loaded by then. Environment
 * variables can lower the tier or favour a device by name. The debug part has its own order:
 * EnableDebugLabels edits the extension list before the instance is created, CreateDebugMessenger
 * follows it, and DestroyDebugMessenger comes before the instance is destroyed.
 */
#include "gpu/device_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace ps2gpu {

// Plain variables without synchronisation: they have to be settled before another thread reads
// them.
int VulkanTier = 0;
bool StatesBaked = false;
// Must have its final value before SetVulkanTier runs, which copies it into StoreOpNone on tier 2.
bool LoadOpNone = false;
bool StoreOpNone = false;
// Rewritten by each ChooseDeviceFeatures call, so it describes the device passed last.
bool ImageFormatList = false;
bool DebugLabels = false;
StateEntryPoints StateCalls;
// Atomic because the callback runs on whichever thread made the Vulkan call that raised the
// message.
std::atomic<uint64_t> DebugMessageCount{0};

namespace {

// String literals, so the pointers that ChooseDeviceFeatures stores in the chain's extension list
// stay valid for the whole run.
constexpr const char* kPortabilitySubset = "VK_KHR_portability_subset";
constexpr const char* kLoadStoreOpNoneKhr = "VK_KHR_load_store_op_none";
constexpr const char* kLoadStoreOpNoneExt = "VK_EXT_load_store_op_none";

// HiddenFeature bits; 0 hides nothing.
uint32_t hiddenFeatures = 0;
// At most one messenger exists at a time. A null handle means none, and messengerInstance is
// meaningful only while the handle is set.
VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
VkInstance messengerInstance = VK_NULL_HANDLE;

// The first character of a variable, 0 when it is unset or empty. Device choice runs only when a
// device is made, so the variables are read each time.
char FirstCharacter(const char* name) {
  std::string value;
  if (!ps2host::platform::GetEnvironment(name, &value) || value.empty()) return 0;
  return value[0];
}

// 1 rules out tier 0, 2 forces tier 2, and 0 leaves the choice to the device. Only the first
// character counts, so "12" reads as 1.
int LegacyLevel() {
  const char first = FirstCharacter("PS2HOST_VK_LEGACY");
  return first == '1' ? 1 : first == '2' ? 2 : 0;
}

// Exact, case-sensitive match; an empty list offers nothing.
bool Offers(const std::vector<VkExtensionProperties>& extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(), [name](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Both legacy levels give 1.2, including level 2, whose devices end up on the render-pass tier.
uint32_t VulkanApiVersion() { return LegacyLevel() != 0 ? VK_API_VERSION_1_2 : VK_API_VERSION_1_3; }

// Returns literals, so the caller frees nothing. A tier outside 0 to 2 gives "?".
const char* VulkanTierName(int tier, bool baked) {
  switch (tier) {
    case 0:
      return baked ? "Vulkan 1.3, states in pipelines" : "Vulkan 1.3";
    case 1:
      return baked ? "Vulkan 1.2 + dynamic rendering, states in pipelines"
                   : "Vulkan 1.2 + dynamic rendering";
    case 2:
      return baked ? "Vulkan 1.1+, render passes, states in pipelines"
                   : "Vulkan 1.1+, render passes";
    default:
      return "?";
  }
}

// A discrete GPU scores 2 and other types 1; a case-insensitive match of PS2HOST_GPU inside the
// device name adds 10. A named integrated GPU therefore scores 11 and beats an unnamed discrete
// one at 2, while between two matches the discrete one still leads, 12 to 11.
int GpuPreference(const VkPhysicalDeviceProperties& properties) {
  int preference = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
  std::string wanted;
  if (ps2host::platform::GetEnvironment("PS2HOST_GPU", &wanted) && !wanted.empty()) {
    const std::string name = Lower(properties.deviceName);
    wanted = Lower(wanted);
    if (wanted.size() <= name.size() && name.find(wanted) != std::string::npos) preference += 10;
  }
  return preference;
}

// Asks for the count first and the entries second. A failure of either call, VK_INCOMPLETE
// included, gives an empty list, which callers can't tell from a device without extensions.
std::vector<VkExtensionProperties> DeviceExtensions(VkPhysicalDevice device) {
  uint32_t count = 0;
  if (vk.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) {
    return {};
  }
  std::vector<VkExtensionProperties> extensions(count);
  if (vk.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data()) !=
      VK_SUCCESS) {
    return {};
  }
  // The second call writes back how many entries it filled, which may be fewer than the first call
  // announced.
  extensions.resize(count);
  return extensions;
}

// True when the device can be used. *baked is written in every case, *tier only on success and
// *reason only on refusal. The environment can switch baking on, and a device without extended
// dynamic state switches it on regardless.
bool RateVulkanDevice(VkPhysicalDevice device, int* tier, bool* baked, std::string* reason) {
  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(device, &properties);
  const int legacy = LegacyLevel();
  *baked = FirstCharacter("PS2HOST_VK_BAKED") == '1';
  const std::vector<VkExtensionProperties> extensions = DeviceExtensions(device);
  if (Offers(extensions, kPortabilitySubset)) {
    *reason = "a Vulkan layered over another API";
    return false;
  }
  const uint32_t version = properties.apiVersion;
  // Vulkan 1.3 guarantees dynamic rendering and the dynamic state calls, so no feature query is
  // needed. With a legacy level set, a 1.3 device goes on to the extension checks like an older
  // one.
  if (version >= VK_API_VERSION_1_3 && legacy == 0) {
    *tier = 0;
    return true;
  }
  // Has to precede the query below, because vkGetPhysicalDeviceFeatures2 is core only from 1.1.
  if (version < VK_API_VERSION_1_1) {
    char text[64];
    // Unpacks major, minor and patch: 4194370 is (1 << 22) + 66 and prints as 1.0.66.
    std::snprintf(text, sizeof(text), "Vulkan %u.%u.%u, 1.1 needed", version >> 22,
                  (version >> 12) & 0x3FF, version & 0xFFF);
    *reason = text;
    return false;
  }
  auto dynamicState = VkStruct<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
  auto dynamicRendering = VkStruct<VkPhysicalDeviceDynamicRenderingFeatures>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES);
  dynamicRendering.pNext = &dynamicState;
  auto features = VkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features.pNext = &dynamicRendering;
  vk.vkGetPhysicalDeviceFeatures2(device, &features);
  // Both the extension and its feature bit are required. Without them the dynamic state calls
  // can't be used, so the states must go into the pipelines.
  if (!Offers(extensions, VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME) ||
      dynamicState.extendedDynamicState != VK_TRUE) {
    *baked = true;
  }
  // Tier 1 stands on 1.2: a 1.1 device that offers the dynamic rendering extension still lands on
  // tier 2.
  const bool hasDynamicRendering = !extensions.empty() && version >= VK_API_VERSION_1_2 &&
                                   Offers(extensions, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME) &&
                                   dynamicRendering.dynamicRendering == VK_TRUE;
  *tier = hasDynamicRendering && legacy != 2 ? 1 : 2;
  return true;
}

int ChooseQueueFamily(VkPhysicalDevice device) {
  uint32_t count = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  constexpr VkQueueFlags kNeeded = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  for (uint32_t i = 0; i < count; ++i) {
    // Both bits must survive the mask; a compute-only family keeps one and is passed over.
    if ((families[i].queueFlags & kNeeded) == kNeeded) return static_cast<int>(i);
  }
  return -1;
}

// Replaces the whole mask rather than adding to it, and affects later SupportedFeatures calls, not
// a device already made.
void HideDeviceFeatures(uint32_t mask) { hiddenFeatures = mask; }

VkPhysicalDeviceFeatures SupportedFeatures(VkPhysicalDevice device) {
  VkPhysicalDeviceFeatures features{};
  vk.vkGetPhysicalDeviceFeatures(device, &features);
  if ((hiddenFeatures & kHideDualSourceBlend) != 0) features.dualSrcBlend = VK_FALSE;
  if ((hiddenFeatures & kHideLogicOp) != 0) features.logicOp = VK_FALSE;
  if ((hiddenFeatures & kHideBlockCompression) != 0) features.textureCompressionBC = VK_FALSE;
  if ((hiddenFeatures & kHideClipDistance) != 0) features.shaderClipDistance = VK_FALSE;
  if ((hiddenFeatures & kHideCullDistance) != 0) features.shaderCullDistance = VK_FALSE;
  return features;
}

// Enables what the tier needs and the device supports, and collects the extension names to
// request. Besides filling the chain it sets the global ImageFormatList.
void ChooseDeviceFeatures(DeviceFeatureChain* chain, VkPhysicalDevice device, int tier,
                          bool baked) {
  *chain = DeviceFeatureChain{};
  chain->supported = SupportedFeatures(device);
  const VkPhysicalDeviceFeatures& s = chain->supported;
  chain->enabled.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  VkPhysicalDeviceFeatures& e = chain->enabled.features;
  // Copied from the supported set, since vkCreateDevice fails when asked for a feature the device
  // lacks. Features hidden by the test knob stay off here too.
  e.robustBufferAccess = s.robustBufferAccess;
  e.dualSrcBlend = s.dualSrcBlend;
  e.logicOp = s.logicOp;
  e.samplerAnisotropy = s.samplerAnisotropy;
  e.textureCompressionBC = s.textureCompressionBC;
  e.shaderClipDistance = s.shaderClipDistance;
  e.shaderCullDistance = s.shaderCullDistance;

  chain->vulkan13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  chain->dynamicRendering.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
  chain->extendedDynamicState.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;
  // Points at the pNext slot to fill next. Tier 1 with dynamic states links enabled,
  // extendedDynamicState, dynamicRendering; baked tier 1 skips the middle one; baked tier 2 links
  // nothing.
  void** next = &chain->enabled.pNext;
  if (tier == 0) {
    // Core 1.3 needs no extension name for this. Vulkan forbids the 1.3 struct and the separate
    // dynamic rendering struct in one chain, hence the exclusive branches.
    chain->vulkan13.dynamicRendering = VK_TRUE;
    *next = &chain->vulkan13;
  } else {
    if (!baked) {
      chain->extensions.push_back(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME);
      chain->extendedDynamicState.extendedDynamicState = VK_TRUE;
      *next = &chain->extendedDynamicState;
      next = &chain->extendedDynamicState.pNext;
    }
    if (tier == 1) {
      chain->extensions.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
      chain->dynamicRendering.dynamicRendering = VK_TRUE;
      *next = &chain->dynamicRendering;
    }
  }

  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(device, &properties);
  const std::vector<VkExtensionProperties> extensions = DeviceExtensions(device);
  // Image format lists are core from 1.2; an older device needs the extension.
  ImageFormatList = properties.apiVersion >= VK_API_VERSION_1_2;
  if (!ImageFormatList && Offers(extensions, VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME)) {
    chain->extensions.push_back(VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME);
    ImageFormatList = true;
  }
  // Vulkan requires this extension to be enabled wherever a device offers it. RateVulkanDevice
  // refuses such devices, so this serves a caller that did not go by its verdict.
  if (Offers(extensions, kPortabilitySubset)) chain->extensions.push_back(kPortabilitySubset);
  // The KHR name wins when both are offered, so just one of the two is requested.
  if (Offers(extensions, kLoadStoreOpNoneKhr)) {
    chain->loadOpNoneExtension = kLoadStoreOpNoneKhr;
  } else if (Offers(extensions, kLoadStoreOpNoneExt)) {
    chain->loadOpNoneExtension = kLoadStoreOpNoneExt;
  }
  if (chain->loadOpNoneExtension != nullptr)
    chain->extensions.push_back(chain->loadOpNoneExtension);
}

// Copies pointers out of vk, so it must run after they are loaded for the device. The arguments
// must match those given to ChooseDeviceFeatures, or a call may belong to an extension that was
// not enabled.
void SetVulkanTier(int tier, bool baked) {
  VulkanTier = tier;
  StatesBaked = baked;
  // Store-op none comes with core 1.3 and with the dynamic rendering extension; tier 2 has neither
  // and depends on the load/store extension.
  StoreOpNone = tier == 2 ? LoadOpNone : true;
  // Filled locally and assigned as a whole, so no pointer from an earlier tier survives.
  StateEntryPoints calls;
  if (tier == 0) {
    // Tier 0 fills these even when baked is set, so StatesBaked, not a null check, tells whether
    // states are baked.
    calls.setDepthTestEnable = vk.vkCmdSetDepthTestEnable;
    calls.setDepthWriteEnable = vk.vkCmdSetDepthWriteEnable;
    calls.setDepthCompareOp = vk.vkCmdSetDepthCompareOp;
    calls.setStencilTestEnable = vk.vkCmdSetStencilTestEnable;
    calls.setStencilOp = vk.vkCmdSetStencilOp;
    calls.bindVertexBuffers2 = vk.vkCmdBindVertexBuffers2;
    calls.beginRendering = vk.vkCmdBeginRendering;
    calls.endRendering = vk.vkCmdEndRendering;
  } else {
    if (!baked) {
      calls.setDepthTestEnable = vk.vkCmdSetDepthTestEnableEXT;
      calls.setDepthWriteEnable = vk.vkCmdSetDepthWriteEnableEXT;
      calls.setDepthCompareOp = vk.vkCmdSetDepthCompareOpEXT;
      calls.setStencilTestEnable = vk.vkCmdSetStencilTestEnableEXT;
      calls.setStencilOp = vk.vkCmdSetStencilOpEXT;
      calls.bindVertexBuffers2 = vk.vkCmdBindVertexBuffers2EXT;
    }
    if (tier == 1) {
      calls.beginRendering = vk.vkCmdBeginRenderingKHR;
      calls.endRendering = vk.vkCmdEndRenderingKHR;
    }
  }
  StateCalls = calls;
}

void EnableDebugLabels(std::vector<const char*>* instanceExtensions) {
  if (FirstCharacter("PS2HOST_VK_LABELS") != '1') return;
  for (const char* name : *instanceExtensions) {
    // Already requested: the list and DebugLabels stay as they are.
    if (std::strcmp(name, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) return;
  }
  uint32_t count = 0;
  std::vector<VkExtensionProperties> offered;
  if (vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
    offered.resize(count);
    if (vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data()) != VK_SUCCESS) {
      // Entries from a failed second call are dropped, so the extension then counts as not
      // offered.
      count = 0;
    }
    offered.resize(count);
  }
  if (!Offers(offered, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    std::fprintf(stderr, "[vulkan] PS2HOST_VK_LABELS: no VK_EXT_debug_utils\n");
    return;
  }
  instanceExtensions->push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  DebugLabels = true;
}

// Does nothing unless EnableDebugLabels added the extension, and a second call while a messenger
// exists changes nothing. Failure is silent, as the messenger is only an aid.
void CreateDebugMessenger(VkInstance instance) {
  if (!DebugLabels || vk.vkCreateDebugUtilsMessengerEXT == nullptr || messenger != VK_NULL_HANDLE) {
    return;
  }
  auto info = VkStruct<VkDebugUtilsMessengerCreateInfoEXT>(
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = DebugMessengerCallback;
  if (vk.vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger) != VK_SUCCESS) {
    messenger = VK_NULL_HANDLE;
    return;
  }
  messengerInstance = instance;
}

void DestroyDebugMessenger(VkInstance instance) {
  // Another instance going away must not take down a messenger it does not own.
  if (messenger == VK_NULL_HANDLE || messengerInstance != instance) return;
  if (vk.vkDestroyDebugUtilsMessengerEXT != nullptr) {
    vk.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  }
  messenger = VK_NULL_HANDLE;
  messengerInstance = VK_NULL_HANDLE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Relaxed order is enough, because the count guards no other data.
  DebugMessageCount.fetch_add(1, std::memory_order_relaxed);
  std::string labels;
  if (data != nullptr) {
    // Walks from the last label to the first: labels A, B become " < B < A". The test before the
    // decrement lets a count of 0 skip the loop without wrapping.
    for (uint32_t i = data->cmdBufLabelCount; i-- > 0;) {
      const char* name = data->pCmdBufLabels[i].pLabelName;
      labels += " < ";
      labels += name != nullptr ? name : "?";
    }
  }
  const char* message = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
  // CreateDebugMessenger subscribes to warnings and errors alone, so whatever is not an error is a
  // warning.
  std::fprintf(
      stderr, "[vulkan] %s: %s%s%s\n",
      (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 ? "error" : "warning",
      message, labels.empty() ? "" : "\n[vulkan]   in", labels.c_str());
  // VK_TRUE would make the Vulkan call that raised the message fail.
  return VK_FALSE;
}

}  // namespace ps2gpu
