#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// The interface host code and the renderer's shaders share: modules, descriptor set layouts and
// pools, pipeline layouts with their push ranges, and samplers. Made once per device; every set,
// push and dispatch follows these formats.
class ShaderSet {
 public:
  ShaderSet() = default;
  ~ShaderSet() { Destroy(); }
  ShaderSet(const ShaderSet&) = delete;
  ShaderSet& operator=(const ShaderSet&) = delete;

  // maxAnisotropy is the device's limit when anisotropic filtering is enabled, else 1. False with
  // the failing call in *error; what was made is destroyed.
  bool Create(VkDevice device, float maxAnisotropy, std::string* error);
  void Destroy();

  // The module of an embedded shader, made on first use; null when there is none or it failed.
  VkShaderModule Module(std::string_view name);
  // A compute pipeline of one module on a layout, specialised by up to four u32 constants from id
  // 0 (count 0: not specialised). Null on failure.
  VkPipeline MakeComputePipeline(std::string_view module, VkPipelineLayout layout,
                                 const uint32_t* constants = nullptr, uint32_t count = 0);

  // The two full-screen pipelines with fixed states: date_pipeline sets stencil bit 0 where the
  // destination alpha bit equals datm; depth_write_pipeline writes GS memory's depths. With a
  // render pass they are made for its subpass 0, otherwise for dynamic rendering of a
  // D32_SFLOAT_S8_UINT attachment alone. Null on failure.
  VkPipeline MakeDatePipeline(VkRenderPass renderPass);
  VkPipeline MakeDepthWritePipeline(VkRenderPass renderPass);

  VkDevice device = VK_NULL_HANDLE;
  VkDescriptorSetLayout texture_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout clut_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout mesh_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout memory_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout image_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout depth_source_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout upscale_set_layout = VK_NULL_HANDLE;

  VkDescriptorPool texture_pool = VK_NULL_HANDLE;
  VkDescriptorPool mesh_pool = VK_NULL_HANDLE;
  VkDescriptorPool memory_pool = VK_NULL_HANDLE;
  VkDescriptorPool image_pool = VK_NULL_HANDLE;
  VkDescriptorPool decode_image_pool = VK_NULL_HANDLE;
  VkDescriptorPool upscale_pool = VK_NULL_HANDLE;

  VkPipelineLayout graphics_layout = VK_NULL_HANDLE;
  VkPipelineLayout memory_layout = VK_NULL_HANDLE;
  VkPipelineLayout image_layout = VK_NULL_HANDLE;
  VkPipelineLayout depth_read_layout = VK_NULL_HANDLE;
  VkPipelineLayout depth_write_layout = VK_NULL_HANDLE;
  VkPipelineLayout shuffle_layout = VK_NULL_HANDLE;
  VkPipelineLayout patch_layout = VK_NULL_HANDLE;
  VkPipelineLayout upscale_layout = VK_NULL_HANDLE;

  // Entry linear x 4 + clampU x 2 + clampV.
  VkSampler samplers[8] = {};
  // Entry wrap x 5 + level: U clamped for wraps 2 and 3, V for odd wraps.
  VkSampler mip_samplers[20] = {};

 private:
  VkPipeline MakeFullScreenPipeline(std::string_view fragment, VkPipelineLayout layout,
                                    bool stencil, VkRenderPass renderPass);

  std::unordered_map<std::string, VkShaderModule> modules_;
};

// The sampler records, apart so that tests can read them without a device.
VkSamplerCreateInfo PlainSamplerInfo(uint32_t index);
VkSamplerCreateInfo MipSamplerInfo(uint32_t index, float maxAnisotropy);

}  // namespace ps2gpu
