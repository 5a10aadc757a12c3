#pragma once

// Every Vulkan call of the process goes through one table of entry points filled from the loader
// that is opened at run time, so that a machine without a Vulkan driver still starts (and tests
// can replace single entries).
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <string>

#include <vulkan/vulkan.h>

// X(name): the entry points that exist before an instance does.
#define PS2GPU_VK_GLOBAL_FUNCTIONS(X)       \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)     \
  X(vkEnumerateInstanceVersion)

// X(name): instance and device entry points, taken through the instance so that they dispatch to
// whichever device a handle belongs to.
#define PS2GPU_VK_INSTANCE_FUNCTIONS(X)       \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceFormatProperties)      \
  X(vkEnumerateDeviceExtensionProperties)     \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)                      \
  X(vkCreateDebugUtilsMessengerEXT)           \
  X(vkDestroyDebugUtilsMessengerEXT)          \
  X(vkCmdBeginDebugUtilsLabelEXT)             \
  X(vkCmdEndDebugUtilsLabelEXT)               \
  X(vkCmdInsertDebugUtilsLabelEXT)            \
  X(vkSetDebugUtilsObjectNameEXT)             \
  X(vkDestroyDevice)                          \
  X(vkGetDeviceQueue)                         \
  X(vkQueueSubmit)                            \
  X(vkQueueWaitIdle)                          \
  X(vkDeviceWaitIdle)                         \
  X(vkCreateCommandPool)                      \
  X(vkDestroyCommandPool)                     \
  X(vkAllocateCommandBuffers)                 \
  X(vkFreeCommandBuffers)                     \
  X(vkResetCommandBuffer)                     \
  X(vkBeginCommandBuffer)                     \
  X(vkEndCommandBuffer)                       \
  X(vkCmdExecuteCommands)                     \
  X(vkCreateFence)                            \
  X(vkDestroyFence)                           \
  X(vkResetFences)                            \
  X(vkWaitForFences)                          \
  X(vkGetFenceStatus)                         \
  X(vkCreateQueryPool)                        \
  X(vkDestroyQueryPool)                       \
  X(vkCmdResetQueryPool)                      \
  X(vkCmdWriteTimestamp)                      \
  X(vkGetQueryPoolResults)                    \
  X(vkAllocateMemory)                         \
  X(vkFreeMemory)                             \
  X(vkMapMemory)                              \
  X(vkUnmapMemory)                            \
  X(vkCreateBuffer)                           \
  X(vkDestroyBuffer)                          \
  X(vkGetBufferMemoryRequirements)            \
  X(vkBindBufferMemory)                       \
  X(vkCreateImage)                            \
  X(vkDestroyImage)                           \
  X(vkGetImageMemoryRequirements)             \
  X(vkBindImageMemory)                        \
  X(vkCreateImageView)                        \
  X(vkDestroyImageView)                       \
  X(vkCmdPipelineBarrier)                     \
  X(vkCmdCopyBuffer)                          \
  X(vkCmdCopyBufferToImage)                   \
  X(vkCmdCopyImageToBuffer)                   \
  X(vkCmdClearColorImage)                     \
  X(vkCmdSetDepthTestEnable)                  \
  X(vkCmdSetDepthWriteEnable)                 \
  X(vkCmdSetDepthCompareOp)                   \
  X(vkCmdSetStencilTestEnable)                \
  X(vkCmdSetStencilOp)                        \
  X(vkCmdBindVertexBuffers2)                  \
  X(vkCmdBeginRendering)                      \
  X(vkCmdEndRendering)                        \
  X(vkCmdSetDepthTestEnableEXT)               \
  X(vkCmdSetDepthWriteEnableEXT)              \
  X(vkCmdSetDepthCompareOpEXT)                \
  X(vkCmdSetStencilTestEnableEXT)             \
  X(vkCmdSetStencilOpEXT)                     \
  X(vkCmdBindVertexBuffers2EXT)               \
  X(vkCmdBeginRenderingKHR)                   \
  X(vkCmdEndRenderingKHR)                     \
  X(vkCreateShaderModule)                     \
  X(vkDestroyShaderModule)                    \
  X(vkCreateDescriptorSetLayout)              \
  X(vkDestroyDescriptorSetLayout)             \
  X(vkCreateDescriptorPool)                   \
  X(vkDestroyDescriptorPool)                  \
  X(vkAllocateDescriptorSets)                 \
  X(vkFreeDescriptorSets)                     \
  X(vkResetDescriptorPool)                    \
  X(vkUpdateDescriptorSets)                   \
  X(vkCreatePipelineLayout)                   \
  X(vkDestroyPipelineLayout)                  \
  X(vkCreateComputePipelines)                 \
  X(vkCreateGraphicsPipelines)                \
  X(vkDestroyPipeline)                        \
  X(vkCreateSampler)                          \
  X(vkDestroySampler)                         \
  X(vkCreatePipelineCache)                    \
  X(vkDestroyPipelineCache)                   \
  X(vkGetPipelineCacheData)                   \
  X(vkCreateRenderPass)                       \
  X(vkDestroyRenderPass)                      \
  X(vkCreateFramebuffer)                      \
  X(vkDestroyFramebuffer)                     \
  X(vkCmdBindPipeline)                        \
  X(vkCmdBindDescriptorSets)                  \
  X(vkCmdPushConstants)                       \
  X(vkCmdDispatch)                            \
  X(vkCmdDraw)                                \
  X(vkCmdFillBuffer)                          \
  X(vkCmdClearDepthStencilImage)              \
  X(vkCmdBeginRenderPass)                     \
  X(vkCmdEndRenderPass)                       \
  X(vkCmdSetViewport)                         \
  X(vkCmdSetScissor)                          \
  X(vkCmdCopyImage)                           \
  X(vkCmdBindVertexBuffers)                   \
  X(vkCmdBindIndexBuffer)                     \
  X(vkCmdDrawIndexed)                         \
  X(vkCmdSetStencilCompareMask)               \
  X(vkCmdSetStencilWriteMask)                 \
  X(vkCmdSetStencilReference)

// X(name): what a display needs besides: window surfaces, swapchains, semaphores and blits.
#define PS2GPU_VK_PRESENT_FUNCTIONS(X)         \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkCreateSwapchainKHR)                      \
  X(vkDestroySwapchainKHR)                     \
  X(vkGetSwapchainImagesKHR)                   \
  X(vkAcquireNextImageKHR)                     \
  X(vkQueuePresentKHR)                         \
  X(vkCreateSemaphore)                         \
  X(vkDestroySemaphore)                        \
  X(vkCmdBlitImage)

namespace ps2gpu {

struct VulkanFunctions {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
#define PS2GPU_VK_MEMBER(name) PFN_##name name = nullptr;
  PS2GPU_VK_GLOBAL_FUNCTIONS(PS2GPU_VK_MEMBER)
  PS2GPU_VK_INSTANCE_FUNCTIONS(PS2GPU_VK_MEMBER)
  PS2GPU_VK_PRESENT_FUNCTIONS(PS2GPU_VK_MEMBER)
#undef PS2GPU_VK_MEMBER
};

// A zeroed Vulkan record with its structure type.
template <typename T>
T VkStruct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// The states every GS pipeline shares: triangle lists, one dynamic viewport and scissor, filled
// polygons without culling. The pipeline record points into this, so it stays where it is made.
struct SharedPipelineStates {
  explicit SharedPipelineStates(VkSampleCountFlagBits samples) {
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    multisample.rasterizationSamples = samples;
  }
  SharedPipelineStates(const SharedPipelineStates&) = delete;
  SharedPipelineStates& operator=(const SharedPipelineStates&) = delete;

  void Fill(VkGraphicsPipelineCreateInfo* info) const {
    info->pInputAssemblyState = &assembly;
    info->pViewportState = &viewport;
    info->pRasterizationState = &raster;
    info->pMultisampleState = &multisample;
  }

  VkPipelineInputAssemblyStateCreateInfo assembly =
      VkStruct<VkPipelineInputAssemblyStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  VkPipelineViewportStateCreateInfo viewport = VkStruct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  VkPipelineRasterizationStateCreateInfo raster = VkStruct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  VkPipelineMultisampleStateCreateInfo multisample = VkStruct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
};

// The process's one table. Entries are null until the loader (and an instance) filled them.
extern VulkanFunctions vk;

// Opens the Vulkan loader and fills the global entry points; true when they are there (at once
// when the loader is already open). On failure the result is VK_ERROR_INITIALIZATION_FAILED.
VkResult LoadVulkanLoader();

// Fills the instance and device entry points from the instance. Entry points of extensions that
// were not enabled stay null.
void LoadInstanceFunctions(VkInstance instance);

// Tests: the loader's file name (default "libvulkan.so.1", on Windows "vulkan-1.dll") and a hook
// run on the table after every fill, so that single entries can be replaced.
void SetVulkanLoaderName(const char* name);
using VulkanLoadHook = void (*)(VulkanFunctions* table);
void SetVulkanLoadHook(VulkanLoadHook hook);

}  // namespace ps2gpu
