#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/vulkan_functions.h"

// How a physical device is chosen and which feature tier the process runs on; shared by the
// renderer's own device and the Vulkan display's.
namespace ps2gpu {

// 0 "Vulkan 1.3", 1 "Vulkan 1.2 + dynamic rendering", 2 "Vulkan 1.1+, render passes".
extern int VulkanTier;
extern bool StatesBaked;
extern bool LoadOpNone;
extern bool StoreOpNone;
extern bool ImageFormatList;
extern bool DebugLabels;

// Entry points for depth and stencil state, vertex buffers with strides and dynamic rendering:
// the 1.3 core forms, the extension forms, or null where the tier bakes or uses render passes.
struct StateEntryPoints {
  PFN_vkCmdSetDepthTestEnable setDepthTestEnable = nullptr;
  PFN_vkCmdSetDepthWriteEnable setDepthWriteEnable = nullptr;
  PFN_vkCmdSetDepthCompareOp setDepthCompareOp = nullptr;
  PFN_vkCmdSetStencilTestEnable setStencilTestEnable = nullptr;
  PFN_vkCmdSetStencilOp setStencilOp = nullptr;
  PFN_vkCmdBindVertexBuffers2 bindVertexBuffers2 = nullptr;
  PFN_vkCmdBeginRendering beginRendering = nullptr;
  PFN_vkCmdEndRendering endRendering = nullptr;
};
extern StateEntryPoints StateCalls;

uint32_t VulkanApiVersion();
const char* VulkanTierName(int tier, bool baked);
int GpuPreference(const VkPhysicalDeviceProperties& properties);
bool RateVulkanDevice(VkPhysicalDevice device, int* tier, bool* baked, std::string* reason);
std::vector<VkExtensionProperties> DeviceExtensions(VkPhysicalDevice device);
// The first family with both graphics and compute, since the renderer dispatches compute work on
// its one queue; -1 when there is none.
int ChooseQueueFamily(VkPhysicalDevice device);

struct DeviceFeatureChain {
  VkPhysicalDeviceFeatures supported{};
  VkPhysicalDeviceFeatures2 enabled{};
  VkPhysicalDeviceVulkan13Features vulkan13{};
  VkPhysicalDeviceDynamicRenderingFeatures dynamicRendering{};
  VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extendedDynamicState{};
  std::vector<const char*> extensions;
  const char* loadOpNoneExtension = nullptr;
};
// Fills the chain; the chain points into itself, so it must not move afterwards.
void ChooseDeviceFeatures(DeviceFeatureChain* chain, VkPhysicalDevice device, int tier, bool baked);
void SetVulkanTier(int tier, bool baked);

// Test knob: the listed 1.0 features are treated as missing on every device, so that fallbacks
// run on a driver that has them.
enum HiddenFeature : uint32_t {
  kHideDualSourceBlend = 1,
  kHideLogicOp = 2,
  kHideBlockCompression = 4,
  kHideClipDistance = 8,
  kHideCullDistance = 16,
};
void HideDeviceFeatures(uint32_t mask);
// The device's supported 1.0 features with the hidden ones cleared.
VkPhysicalDeviceFeatures SupportedFeatures(VkPhysicalDevice device);

void EnableDebugLabels(std::vector<const char*>* instanceExtensions);
void CreateDebugMessenger(VkInstance instance);
// The messenger belongs to its instance and goes before it does.
void DestroyDebugMessenger(VkInstance instance);
VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
// Warnings and errors the messenger has passed on, for tests that must see none.
extern std::atomic<uint64_t> DebugMessageCount;

}  // namespace ps2gpu
