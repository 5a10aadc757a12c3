/*
 * Makes the Vulkan objects that the renderer's pipelines are built from, and builds the compute
 * and full-screen pipelines themselves. Create must come first: it stores the device that the
 * other methods use, then makes set layouts, pools, pipeline layouts and samplers in that order.
 * Shader modules are made later, when a pipeline or a caller first asks for one, and are kept by
 * name. Destroy releases all of these and also serves as the cleanup of a Create that fails
 * halfway. The pipelines are handed to the caller and not recorded here, so Destroy does not
 * release them.
 */
#include "gpu/shader_set.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/shader_code.h"
#include "gpu/vulkan_device.h"

namespace ps2gpu {
namespace {

// One slot of a set layout. It carries no binding number, because its place in the list gives it.
struct Binding {
  VkDescriptorType type;
  VkShaderStageFlags stages;
};

// Numbers the bindings by position, so the order of the list must match the binding numbers in the
// shaders. On failure *out is set to null, which lets Destroy skip it.
bool MakeSetLayout(VkDevice device, std::initializer_list<Binding> bindings,
                   VkDescriptorSetLayout* out, std::string* error) {
  std::vector<VkDescriptorSetLayoutBinding> list;
  for (const Binding& b : bindings) {
    VkDescriptorSetLayoutBinding entry{};
    // The list's size before the push is the next number: the first binding gets 0, the second 1.
    entry.binding = static_cast<uint32_t>(list.size());
    entry.descriptorType = b.type;
    entry.descriptorCount = 1;
    entry.stageFlags = b.stages;
    list.push_back(entry);
  }
  auto info = VkStruct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = static_cast<uint32_t>(list.size());
  info.pBindings = list.data();
  const VkResult result = vk.vkCreateDescriptorSetLayout(device, &info, nullptr, out);
  if (result == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  SetVkError(error, "vkCreateDescriptorSetLayout", result);
  return false;
}

// The sizes count descriptors over the whole pool, not per set, while maxSets limits the sets.
// Either one can run out first.
bool MakePool(VkDevice device, bool freeable, uint32_t maxSets,
              std::initializer_list<VkDescriptorPoolSize> sizes, VkDescriptorPool* out,
              std::string* error) {
  const std::vector<VkDescriptorPoolSize> list(sizes);
  auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Without this flag vkFreeDescriptorSets may not be used on the pool's sets; they then go only
  // when the pool is reset or destroyed.
  info.flags = freeable ? VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT : 0;
  info.maxSets = maxSets;
  info.poolSizeCount = static_cast<uint32_t>(list.size());
  info.pPoolSizes = list.data();
  const VkResult result = vk.vkCreateDescriptorPool(device, &info, nullptr, out);
  if (result == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  SetVkError(error, "vkCreateDescriptorPool", result);
  return false;
}

// The order of the sets gives the set numbers in the shaders. The set layouts must therefore exist
// before this is called.
bool MakeLayout(VkDevice device, std::initializer_list<VkDescriptorSetLayout> sets,
                std::initializer_list<VkPushConstantRange> ranges, VkPipelineLayout* out,
                std::string* error) {
  const std::vector<VkDescriptorSetLayout> setList(sets);
  const std::vector<VkPushConstantRange> rangeList(ranges);
  auto info = VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = static_cast<uint32_t>(setList.size());
  info.pSetLayouts = setList.data();
  info.pushConstantRangeCount = static_cast<uint32_t>(rangeList.size());
  info.pPushConstantRanges = rangeList.data();
  const VkResult result = vk.vkCreatePipelineLayout(device, &info, nullptr, out);
  if (result == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  SetVkError(error, "vkCreatePipelineLayout", result);
  return false;
}

// Holds what both sampler families share. Filters, U and V modes and the level range are left to
// the callers.
VkSamplerCreateInfo BaseSampler() {
  auto info = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.mipLodBias = 0.0f;
  info.compareEnable = VK_FALSE;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  return info;
}

VkSamplerAddressMode Mode(bool clamp) {
  return clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

constexpr VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kCompute = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkShaderStageFlags kVertex = VK_SHADER_STAGE_VERTEX_BIT;

}  // namespace

// Reads the index as three bits. Index 6 is 4 + 2: linear filter, U clamped, V repeating. Index 1
// is nearest, U repeating, V clamped. The valid range is 0 to 7.
VkSamplerCreateInfo PlainSamplerInfo(uint32_t index) {
  VkSamplerCreateInfo info = BaseSampler();
  const bool linear = index >= 4;
  info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.addressModeU = Mode((index & 2) != 0);
  info.addressModeV = Mode((index & 1) != 0);
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // With both limits at 0, only the base level is ever sampled.
  info.minLod = 0.0f;
  info.maxLod = 0.0f;
  return info;
}

// Splits the index into a wrap (0 to 3) and an anisotropy level (0 to 4). Index 13 gives wrap 2
// and level 3: U clamped, V repeating, and anisotropy up to 8.
VkSamplerCreateInfo MipSamplerInfo(uint32_t index, float maxAnisotropy) {
  VkSamplerCreateInfo info = BaseSampler();
  const uint32_t wrap = index / 5;
  const uint32_t level = index % 5;
  info.magFilter = info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  // Wrap bit 1 stands for U and bit 0 for V, so wrap 0 repeats both ways and wrap 3 clamps both.
  info.addressModeU = Mode(wrap == 2 || wrap == 3);
  info.addressModeV = Mode((wrap & 1) != 0);
  info.minLod = 0.0f;
  info.maxLod = 16.0f;
  // Level 0 means plain trilinear filtering. A limit of 1 keeps anisotropy off at all levels, as
  // it must be when the device feature is not enabled.
  if (level > 0 && maxAnisotropy > 1.0f) {
    info.anisotropyEnable = VK_TRUE;
    // Two to the power of the level, held to the device's limit: level 4 asks for 16, but gets 8
    // where the limit is 8.
    info.maxAnisotropy = std::min(maxAnisotropy, std::ldexp(1.0f, static_cast<int>(level)));
  }
  return info;
}

bool ShaderSet::Create(VkDevice logical, float maxAnisotropy, std::string* error) {
  // Stored before anything is made, because Destroy does nothing while the device is null and a
  // failed Create would then leak.
  device = logical;
  constexpr auto kSampled = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  constexpr auto kStorage = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  constexpr auto kDynamic = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
  constexpr auto kImage = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  // The chain stops at the first failure, so *error keeps that call's message and the later
  // members stay null. The texture pool's 16384 samplers serve 8192 sets of two, and the other 4
  // of its 8196 sets can take one storage buffer each. The graphics layout uses the texture set
  // layout twice, as sets 0 and 2. Its fragment push range covers bytes 16 to 123, and no range
  // goes past byte 128, the least that Vulkan guarantees.
  const bool made =
      MakeSetLayout(device, {{kSampled, kFragment}, {kSampled, kFragment}}, &texture_set_layout,
                    error) &&
      MakeSetLayout(device, {{kStorage, kFragment}}, &clut_set_layout, error) &&
      MakeSetLayout(device, {{kStorage, kVertex}, {kDynamic, kVertex | kFragment}},
                    &mesh_set_layout, error) &&
      MakeSetLayout(device,
                    {{kStorage, kCompute | kFragment},
                     {kStorage, kCompute | kFragment},
                     {kStorage, kCompute | kFragment},
                     {kStorage, kCompute | kFragment}},
                    &memory_set_layout, error) &&
      MakeSetLayout(device, {{kImage, kCompute}}, &image_set_layout, error) &&
      MakeSetLayout(device, {{kSampled, kCompute}}, &depth_source_set_layout, error) &&
      MakeSetLayout(device, {{kSampled, kCompute}, {kImage, kCompute}}, &upscale_set_layout,
                    error) &&
      MakePool(device, true, 8196, {{kSampled, 16384}, {kStorage, 4}}, &texture_pool, error) &&
      MakePool(device, true, 4096, {{kStorage, 4096}, {kDynamic, 4096}}, &mesh_pool, error) &&
      MakePool(device, true, 1, {{kStorage, 4}}, &memory_pool, error) &&
      MakePool(device, true, 1024, {{kImage, 1024}}, &image_pool, error) &&
      MakePool(device, true, 8192, {{kImage, 8192}}, &decode_image_pool, error) &&
      MakePool(device, false, 2, {{kSampled, 2}, {kImage, 2}}, &upscale_pool, error) &&
      MakeLayout(device, {texture_set_layout, clut_set_layout, texture_set_layout, mesh_set_layout},
                 {{kVertex, 0, 12}, {kFragment, 16, 108}}, &graphics_layout, error) &&
      MakeLayout(device, {memory_set_layout}, {{kCompute, 0, 64}}, &memory_layout, error) &&
      MakeLayout(device, {memory_set_layout, image_set_layout}, {{kCompute, 0, 64}}, &image_layout,
                 error) &&
      MakeLayout(device, {memory_set_layout, depth_source_set_layout}, {{kCompute, 0, 64}},
                 &depth_read_layout, error) &&
      MakeLayout(device, {memory_set_layout}, {{kFragment, 0, 48}}, &depth_write_layout, error) &&
      MakeLayout(device, {image_set_layout, depth_source_set_layout}, {{kCompute, 0, 108}},
                 &shuffle_layout, error) &&
      MakeLayout(device, {memory_set_layout}, {{kCompute, 0, 128}}, &patch_layout, error) &&
      MakeLayout(device, {upscale_set_layout}, {{kCompute, 0, 28}}, &upscale_layout, error);
  if (!made) {
    Destroy();
    return false;
  }
  // Makes both sampler arrays in one run: 0 to 7 are the plain ones and 8 to 27 the mip ones, so i
  // = 21 fills mip_samplers[13].
  for (uint32_t i = 0; i < 28; ++i) {
    const VkSamplerCreateInfo info =
        i < 8 ? PlainSamplerInfo(i) : MipSamplerInfo(i - 8, maxAnisotropy);
    VkSampler* out = i < 8 ? &samplers[i] : &mip_samplers[i - 8];
    const VkResult result = vk.vkCreateSampler(device, &info, nullptr, out);
    if (result != VK_SUCCESS) {
      *out = VK_NULL_HANDLE;
      SetVkError(error, "vkCreateSampler", result);
      // Destroy also releases the layouts, the pools and the samplers of earlier rounds.
      Destroy();
      return false;
    }
  }
  return true;
}

// May be called repeatedly: the first call nulls the device, and later ones, such as the
// destructor's, return at once. The logical device must still exist, and the GPU must be done with
// these objects.
void ShaderSet::Destroy() {
  if (device == VK_NULL_HANDLE) return;
  for (auto& [name, module] : modules_) {
    if (module != VK_NULL_HANDLE) vk.vkDestroyShaderModule(device, module, nullptr);
  }
  // Cleared so that a later Create cannot be served modules of the old device.
  modules_.clear();
  for (VkSampler& s : samplers) {
    if (s != VK_NULL_HANDLE) vk.vkDestroySampler(device, s, nullptr);
    s = VK_NULL_HANDLE;
  }
  for (VkSampler& s : mip_samplers) {
    if (s != VK_NULL_HANDLE) vk.vkDestroySampler(device, s, nullptr);
    s = VK_NULL_HANDLE;
  }
  // The loop goes over pointers to the members, so that each handle can be nulled in place.
  for (VkPipelineLayout* l :
       {&graphics_layout, &memory_layout, &image_layout, &depth_read_layout, &depth_write_layout,
        &shuffle_layout, &patch_layout, &upscale_layout}) {
    if (*l != VK_NULL_HANDLE) vk.vkDestroyPipelineLayout(device, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
  // Destroying a pool also frees the sets allocated from it, so sets still held elsewhere are
  // invalid after this.
  for (VkDescriptorPool* p :
       {&texture_pool, &mesh_pool, &memory_pool, &image_pool, &decode_image_pool, &upscale_pool}) {
    if (*p != VK_NULL_HANDLE) vk.vkDestroyDescriptorPool(device, *p, nullptr);
    *p = VK_NULL_HANDLE;
  }
  for (VkDescriptorSetLayout* l :
       {&texture_set_layout, &clut_set_layout, &mesh_set_layout, &memory_set_layout,
        &image_set_layout, &depth_source_set_layout, &upscale_set_layout}) {
    if (*l != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(device, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
  device = VK_NULL_HANDLE;
}

// A failure is remembered too: a name that is not found, or whose module could not be made, is
// stored as null and not tried again until Destroy clears the map.
VkShaderModule ShaderSet::Module(std::string_view name) {
  // The map needs its own copy of the name, as the view may point to text that does not last.
  const std::string key(name);
  if (auto found = modules_.find(key); found != modules_.end()) return found->second;
  const ShaderCode* code = FindShader(name);
  VkShaderModule module = VK_NULL_HANDLE;
  if (code != nullptr) {
    auto info = VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, while the table counts 32-bit words.
    info.codeSize = code->count * 4;
    info.pCode = code->words;
    if (vk.vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
      module = VK_NULL_HANDLE;
    }
  }
  modules_[key] = module;
  return module;
}

// The caller owns the pipeline. When count is above 0, constants must point to at least that many
// values, or to four if count is larger.
VkPipeline ShaderSet::MakeComputePipeline(std::string_view module, VkPipelineLayout layout,
                                          const uint32_t* constants, uint32_t count) {
  const VkShaderModule code = Module(module);
  if (code == VK_NULL_HANDLE || layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkSpecializationMapEntry entries[4];
  // Constant i has id i and lies at byte i * 4. With count 2, only the first two entries are used
  // and the data size is 8.
  for (uint32_t i = 0; i < 4; ++i) entries[i] = {i, i * 4, 4};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = std::min(count, 4u);
  specialization.pMapEntries = entries;
  specialization.dataSize = specialization.mapEntryCount * 4;
  specialization.pData = constants;
  auto info = VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = VkStruct<VkPipelineShaderStageCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = code;
  info.stage.pName = "main";
  // Without constants the shader keeps the default values of its specialisation constants.
  info.stage.pSpecializationInfo = count > 0 ? &specialization : nullptr;
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vk.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

// Uses the stencil state and no depth test, so the pass leaves depth values alone.
VkPipeline ShaderSet::MakeDatePipeline(VkRenderPass renderPass) {
  return MakeFullScreenPipeline("date_fragment", graphics_layout, true, renderPass);
}

// Uses the depth state and no stencil test, so the pass leaves the stencil alone.
VkPipeline ShaderSet::MakeDepthWritePipeline(VkRenderPass renderPass) {
  return MakeFullScreenPipeline("depth_write_fragment", depth_write_layout, false, renderPass);
}

// Both variants share the vertex shader and differ in fragment shader, layout and depth-stencil
// state. The structs that info points to are locals and have to live until the create call, which
// is why they are all built in this one function.
VkPipeline ShaderSet::MakeFullScreenPipeline(std::string_view fragment, VkPipelineLayout layout,
                                             bool stencil, VkRenderPass renderPass) {
  const VkShaderModule vertexModule = Module("fullscreen_vertex");
  const VkShaderModule fragmentModule = Module(fragment);
  if (vertexModule == VK_NULL_HANDLE || fragmentModule == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stages[2];
  for (int i = 0; i < 2; ++i) {
    stages[i] = VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? vertexModule : fragmentModule;
    stages[i].pName = "main";
  }
  // No vertex buffers or attributes are described, so a draw needs none bound.
  const auto vertexInput = VkStruct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  const SharedPipelineStates shared(VK_SAMPLE_COUNT_1_BIT);
  auto depth = VkStruct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  if (stencil) {
    depth.stencilTestEnable = VK_TRUE;
    // Each fragment the shader does not discard writes 1 to stencil bit 0. The write mask is 1, so
    // the other seven bits keep their values, and a discarded fragment changes nothing. Bit 0 must
    // thus be cleared beforehand if old marks are not to count.
    depth.front = {VK_STENCIL_OP_KEEP,
                   VK_STENCIL_OP_REPLACE,
                   VK_STENCIL_OP_KEEP,
                   VK_COMPARE_OP_ALWAYS,
                   1,
                   1,
                   1};
    depth.back = depth.front;
  } else {
    // Vulkan writes depth only while the depth test is enabled, so the test is on and its
    // comparison lets everything pass.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  }
  auto blend = VkStruct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  // Viewport and scissor are left out of the pipeline so that one serves targets of any size. Both
  // must be set in the command buffer before the draw.
  const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = VkStruct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamicStates;
  auto rendering =
      VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  rendering.stencilAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  auto info =
      VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  // The attachment formats are chained only for dynamic rendering. With a render pass, they come
  // from the pass itself.
  info.pNext = renderPass == VK_NULL_HANDLE ? &rendering : nullptr;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  shared.Fill(&info);
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.renderPass = renderPass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

}  // namespace ps2gpu
