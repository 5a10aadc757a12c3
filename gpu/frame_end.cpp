// The frame end: a changed MSAA setting applied (with the expansion pipelines that fill
// multisampled companions), the submission, the frame number, replacement eviction and the
// periodic save of the pipeline cache files.

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
namespace {

// Closes a frame: batched draws are flushed, a changed MSAA setting is applied, the commands are
// submitted, and then the frame number, the replacement textures and the cache files are brought
// up to date. A new sample count is the costly path, since it drains the GPU and drops the objects
// tied to the old count before the expansion pipelines are rebuilt. The hung flag on the GPU
// object decides whether those objects are destroyed or merely forgotten. Job state shared under a
// mutex is switched to the new count in one locked step. Teardown of the draw objects follows the
// same hung rule for its images.
constexpr uint64_t kEvictAbove = 0x60000000ull;
// Eviction starts above 1.5 GiB and goes on down to 1.125 GiB. The gap keeps a total hovering
// around the upper bound from causing evictions every frame.
constexpr uint64_t kEvictDownTo = 0x48000000ull;

}  // namespace

// The flush comes first so that batched draws are still recorded with the sample count they were
// collected under. The frame number goes up before eviction, whose age test counts from the new
// number.
void VulkanGsRenderer::EndFrame() {
  FlushBatch();
  const uint32_t wanted = Msaa();
  if (wanted != msaa_setting) {
    // The requested value is stored, not the one that ends up in use. A setting the device can't
    // meet is therefore tried once and not again at every frame end, until it changes.
    msaa_setting = wanted;
    ApplyMsaaChange(wanted);
  }
  gpu_->Submit();
  ++frame_number;
  EvictReplacements();
  SaveCacheFiles();
}

// Lowers the wanted count to one that colour, depth and stencil all support, then replaces
// whatever depends on the old count. If the expansion pipelines can't be made, it falls back to
// one sample.
void VulkanGsRenderer::ApplyMsaaChange(uint32_t wanted) {
  uint32_t b = (VulkanTier == 2 || defer_passes) ? 1 : wanted;
  VkPhysicalDeviceProperties properties{};
  vk.vkGetPhysicalDeviceProperties(gpu_->physical_device, &properties);
  // Each sample count flag has the value of its count, so the count itself serves as the mask.
  // With 8 wanted and 1, 2 and 4 supported (mask 7), 8 & 7 is 0 and b halves to 4, where 4 & 7
  // ends the loop.
  const VkSampleCountFlags supported = properties.limits.framebufferColorSampleCounts &
                                       properties.limits.framebufferDepthSampleCounts &
                                       properties.limits.framebufferStencilSampleCounts;
  while (b >= 2 && (supported & b) == 0) b /= 2;
  // A setting of 0 means one sample as well.
  if (b < 1) b = 1;
  if (b == msaa_samples) return;

  // An open pass has to end before Finish submits, because a command buffer can't be ended inside
  // a rendering pass.
  if (const VkCommandBuffer commands = gpu_->OpenCommands(); commands != VK_NULL_HANDLE) {
    if (gpu_->record_hook) gpu_->record_hook(commands);
    EndPass(commands, PassEndReason::kOtherWork);
  }
  gpu_->Finish("other");
  // The hung flag is read only after the waits, since Finish is where a slot that never answers
  // gets noticed.
  WaitIdle();
  // Work that never finished may still use the old count's objects: then they are only forgotten.
  const bool hung = gpu_->slots_hung;
  for (auto* collection : {&targets}) {
    for (auto& [key, t] : *collection) {
      if (t->msaa_image != nullptr && !hung) DestroyImage(t->msaa_image.get());
      t->msaa_image.reset();
      // A failure noted at the old count says nothing about the new one, so each target starts
      // afresh.
      t->msaa_failed = false;
    }
  }
  for (auto& [key, t] : depth_buffers) {
    if (t->msaa_image != nullptr && !hung) DestroyImage(t->msaa_image.get());
    t->msaa_image.reset();
    t->msaa_failed = false;
  }
  // Sets can be freed one by one because their pool is created with the free flag. On the first
  // change the map is empty and the pool, still null, isn't touched.
  for (auto& [views, set] : msaa_expand_sets) {
    if (!hung) vk.vkFreeDescriptorSets(gpu_->device, msaa_expand_pool, 1, &set);
  }
  msaa_expand_sets.clear();
  {
    std::lock_guard<std::mutex> lock(job_mutex);
    // Bit 31 of a key marks a multisampled pipeline: 0x80000005 is dropped, 0x00000005 stays.
    // Single-sampled pipelines don't depend on the setting and survive the change.
    const auto multisampled = [](uint64_t key) { return (key & 0x80000000ull) != 0; };
    for (auto it = pipelines.begin(); it != pipelines.end();) {
      if (multisampled(it->first)) {
        if (!hung) vk.vkDestroyPipeline(gpu_->device, it->second, nullptr);
        it = pipelines.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = baked_pipelines.begin(); it != baked_pipelines.end();) {
      if (multisampled(it->first)) {
        if (!hung) vk.vkDestroyPipeline(gpu_->device, it->second, nullptr);
        it = baked_pipelines.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = finished.begin(); it != finished.end();) {
      if (multisampled(it->first)) {
        // An entry here may hold a null handle, which is erased without a destroy call.
        if (it->second != VK_NULL_HANDLE) vk.vkDestroyPipeline(gpu_->device, it->second, nullptr);
        it = finished.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = pending.begin(); it != pending.end();) {
      it = multisampled(*it) ? pending.erase(it) : std::next(it);
    }
    // Queued multisampled jobs would be built for the old count.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), multisampled), jobs.end());
    // Set under the same lock that empties the queue, so no holder of the mutex can see old jobs
    // paired with the new count.
    job_samples = b;
    // The remembered lookups may name a pipeline that was just destroyed, so both pairs are reset.
    last_key = 0xFFFFFFFF;
    last_pipeline = VK_NULL_HANDLE;
    last_baked_key = ~0ull;
    last_baked_pipeline = VK_NULL_HANDLE;
  }
  // The next command buffer begins with nothing bound, and the pass fields may point at
  // attachments that are gone.
  ForgetRecordedState();
  pass.target = nullptr;
  pass.depth = nullptr;
  pass.multisampled = false;
  pass.secondary = VK_NULL_HANDLE;
  // This must precede MakeMsaaExpansion, which builds its pipelines for msaa_samples.
  msaa_samples = b;
  if (b >= 2 && !MakeMsaaExpansion()) {
    std::fprintf(stderr, "[ps2gpu] MSAA: its expansion did not load - off\n");
    msaa_samples = 1;
    // The lock is taken again because the block above has released it, leaving the pipeline
    // creation outside the mutex. Both counts have to fall back together, or jobs would build for
    // samples the targets don't have.
    std::lock_guard<std::mutex> lock(job_mutex);
    job_samples = 1;
  }
  std::fprintf(stderr, "[ps2gpu] MSAA: %ux\n", msaa_samples);
  if (msaa_samples > 1 && use_cache_files) QueueMultisampledKeys();
}

// Rebuilds the three expansion pipelines for the current msaa_samples. The layouts, the pool and
// the sampler don't depend on the count, so they are made on the first call and kept. On false,
// whatever was made stays in the members for a later call or DestroyDrawObjects to destroy.
bool VulkanGsRenderer::MakeMsaaExpansion() {
  const VkDevice device = gpu_->device;
  for (VkPipeline& p : msaa_expand_pipelines) {
    if (p != VK_NULL_HANDLE) vk.vkDestroyPipeline(device, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  if (msaa_expand_set_layout == VK_NULL_HANDLE) {
    const VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    auto setInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = 2;
    setInfo.pBindings = bindings;
    if (vk.vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &msaa_expand_set_layout) !=
        VK_SUCCESS) {
      msaa_expand_set_layout = VK_NULL_HANDLE;
      return false;
    }
    // Each set holds two combined image samplers, so 256 sets need 512 descriptors.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 512};
    auto poolInfo =
        VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = 256;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    if (vk.vkCreateDescriptorPool(device, &poolInfo, nullptr, &msaa_expand_pool) != VK_SUCCESS) {
      msaa_expand_pool = VK_NULL_HANDLE;
      return false;
    }
    auto sampler = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vk.vkCreateSampler(device, &sampler, nullptr, &msaa_expand_sampler) != VK_SUCCESS) {
      msaa_expand_sampler = VK_NULL_HANDLE;
      return false;
    }
    auto layoutInfo =
        VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &msaa_expand_set_layout;
    if (vk.vkCreatePipelineLayout(device, &layoutInfo, nullptr, &msaa_expand_layout) !=
        VK_SUCCESS) {
      msaa_expand_layout = VK_NULL_HANDLE;
      return false;
    }
  }
  // If an earlier call made the set layout but failed after it, the block above is skipped from
  // then on. This check then turns every later call into a plain false instead of using null
  // handles.
  if (msaa_expand_pool == VK_NULL_HANDLE || msaa_expand_sampler == VK_NULL_HANDLE ||
      msaa_expand_layout == VK_NULL_HANDLE) {
    return false;
  }
  const VkShaderModule vertex = shaders->Module("fullscreen_vertex");
  const VkShaderModule fragment = shaders->Module("msaa_expand_fragment");
  if (vertex == VK_NULL_HANDLE || fragment == VK_NULL_HANDLE) return false;
  // Pipeline 0 writes colour and depth, 1 colour only, 2 depth only.
  for (int i = 0; i < 3; ++i) {
    VkPipelineShaderStageCreateInfo stages[2];
    for (int k = 0; k < 2; ++k) {
      stages[k] = VkStruct<VkPipelineShaderStageCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[k].stage = k == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[k].module = k == 0 ? vertex : fragment;
      stages[k].pName = "main";
    }
    // No vertex buffers are described, so the vertex shader has to produce its positions by
    // itself.
    auto vertexInput = VkStruct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    const SharedPipelineStates shared(static_cast<VkSampleCountFlagBits>(msaa_samples));
    auto depth = VkStruct<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    // Vulkan writes depth only while the depth test is enabled, so the test is on and passes for
    // every fragment.
    depth.depthTestEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    depth.depthWriteEnable = (i == 0 || i == 2) ? VK_TRUE : VK_FALSE;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = i == 2 ? 0 : 0xF;
    auto blend = VkStruct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    // With a dynamic viewport and scissor, one pipeline serves targets of any size.
    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = VkStruct<VkPipelineDynamicStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;
    const VkFormat colourFormat = VK_FORMAT_R8G8B8A8_UNORM;
    // The pipelines are used with dynamic rendering, so the attachment formats stand here in place
    // of a render pass. All three name the same formats, even where one of the attachments isn't
    // written.
    auto rendering =
        VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &colourFormat;
    rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
    rendering.stencilAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
    auto info =
        VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    shared.Fill(&info);
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = msaa_expand_layout;
    if (vk.vkCreateGraphicsPipelines(device, pipeline_cache, 1, &info, nullptr,
                                     &msaa_expand_pipelines[i]) != VK_SUCCESS) {
      msaa_expand_pipelines[i] = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

// Drops the least recently used replacement textures until the total is at or below the lower
// bound, or until only recently used ones are left.
void VulkanGsRenderer::EvictReplacements() {
  if (replacement_bytes <= kEvictAbove) return;
  // Sorting pairs of last use and key puts the oldest first. The keys are copies, so erasing from
  // the map doesn't disturb the loop.
  std::vector<std::pair<uint64_t, uint64_t>> order;
  order.reserve(replacements.size());
  for (const auto& [key, t] : replacements) order.emplace_back(t->last_used, key);
  std::sort(order.begin(), order.end());
  for (const auto& [lastUsed, key] : order) {
    // With frame_number at 10, a texture last used in frame 8 may go (8 + 2 is not above 10),
    // while one used in frame 9 stops the loop. Everything after it in the order is at least as
    // recent.
    if (replacement_bytes <= kEvictDownTo || lastUsed + 2 > frame_number) break;
    auto found = replacements.find(key);
    // The clamp keeps the unsigned total from wrapping below zero.
    replacement_bytes -= std::min(replacement_bytes, found->second->bytes);
    DestroyTexture(std::move(found->second));
    replacements.erase(found);
    // Only the key set is guarded by this mutex; the lock is held for the one erase and released
    // on each turn.
    std::lock_guard<std::mutex> lock(replacement_mutex);
    replacement_keys.erase(key);
  }
}

// Destroys the expansion objects, the feedback and replacement images and the no-clamp buffer.
// Handles are nulled, so a second call finds nothing to destroy and MakeMsaaExpansion would build
// anew.
void VulkanGsRenderer::DestroyDrawObjects() {
  const VkDevice device = gpu_->device;
  for (VkPipeline& p : msaa_expand_pipelines) {
    if (p != VK_NULL_HANDLE) vk.vkDestroyPipeline(device, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  // The sets aren't freed singly, since destroying their pool frees them.
  msaa_expand_sets.clear();
  if (msaa_expand_layout != VK_NULL_HANDLE) {
    vk.vkDestroyPipelineLayout(device, msaa_expand_layout, nullptr);
  }
  if (msaa_expand_sampler != VK_NULL_HANDLE)
    vk.vkDestroySampler(device, msaa_expand_sampler, nullptr);
  if (msaa_expand_pool != VK_NULL_HANDLE)
    vk.vkDestroyDescriptorPool(device, msaa_expand_pool, nullptr);
  if (msaa_expand_set_layout != VK_NULL_HANDLE) {
    vk.vkDestroyDescriptorSetLayout(device, msaa_expand_set_layout, nullptr);
  }
  msaa_expand_layout = VK_NULL_HANDLE;
  msaa_expand_sampler = VK_NULL_HANDLE;
  msaa_expand_pool = VK_NULL_HANDLE;
  msaa_expand_set_layout = VK_NULL_HANDLE;
  // After a hang the GPU may still read these images, so only the records of them are dropped.
  if (!gpu_->slots_hung) {
    for (auto& [size, t] : feedback_images) DestroyImage(t.get());
    for (auto& [key, t] : replacements) DestroyImage(t.get());
  }
  feedback_images.clear();
  replacements.clear();
  if (no_clamp_buffer != VK_NULL_HANDLE) vk.vkDestroyBuffer(device, no_clamp_buffer, nullptr);
  if (no_clamp_memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, no_clamp_memory, nullptr);
  no_clamp_buffer = VK_NULL_HANDLE;
  no_clamp_memory = VK_NULL_HANDLE;
}

}  // namespace ps2gpu
