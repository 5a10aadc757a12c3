// The post effects: each effect is a short run of compute passes over a target's rectangle, with
// scratch images cached per rectangle size and descriptor sets cached per set of views.

#include "gpu/effect_pass.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "gpu/command_recording.h"
#include "gpu/gpu_profile.h"
#include "gpu/shader_code.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
namespace {

// The shader table: the index of a module is its pipeline's index in every pass list.
constexpr const char* kEffectShaders[kEffectPipelines] = {"effect_tint",
                                                          "effect_ao",
                                                          "effect_blur_x",
                                                          "effect_blur_y",
                                                          "effect_ao_composite",
                                                          "effect_motion",
                                                          "effect_composite",
                                                          "effect_bright",
                                                          "effect_upsample",
                                                          "effect_bloom_sharpen",
                                                          "effect_sharpen",
                                                          "effect_history_depth",
                                                          "effect_depth_of_field",
                                                          "effect_reflect_trace",
                                                          "effect_reflect_composite",
                                                          "effect_ao_depth"};

// Format of the scratch images and the colour fallback. MakeImage adds storage usage for this
// format alone, so an image of another format can be sampled but not written by a pass.
constexpr VkFormat kColourFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
constexpr uint32_t kPoolSets = 1024;

// Divides and rounds up, so a reduced image still covers an odd edge: Ceil(5, 2) is 3. The divisor
// must not be zero.
uint32_t Ceil(uint32_t value, uint32_t by) { return (value + by - 1) / by; }

// Takes effect ids from the record, not pipeline indices. Run skips these effects when the target
// has no depth view; the others run without one.
bool NeedsDepth(uint32_t id) { return id == 1 || id == 2 || id == 5 || id == 6 || id == 7; }

}  // namespace

// A null device means Init never ran, so there is nothing to release. pools_ lists each pool
// MakePool created, whether current, spare or waiting for a frame to end, so destroying that list
// frees all sets too.
EffectPass::~EffectPass() {
  if (device_ == VK_NULL_HANDLE) return;
  DropAll();
  DestroyImage(&colour_fallback_);
  DestroyImage(&stencil_fallback_);
  DestroyImage(&history_);
  for (uint32_t i = 0; i < kEffectPipelines; ++i) {
    if (pipelines_[i] != VK_NULL_HANDLE) vk.vkDestroyPipeline(device_, pipelines_[i], nullptr);
    if (modules_[i] != VK_NULL_HANDLE) vk.vkDestroyShaderModule(device_, modules_[i], nullptr);
  }
  if (pipeline_layout_ != VK_NULL_HANDLE) {
    vk.vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
  }
  if (set_layout_ != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
  for (VkDescriptorPool pool : pools_) vk.vkDestroyDescriptorPool(device_, pool, nullptr);
  for (VkSampler sampler : {linear_, nearest_}) {
    if (sampler != VK_NULL_HANDLE) vk.vkDestroySampler(device_, sampler, nullptr);
  }
}

bool EffectPass::MakePool(VkDescriptorPool* pool) {
  // The counts follow from the set layout: 2 storage images and 5 sampled images per set, times
  // 1024 sets, gives 2048 and 5120. A change to the bindings or to kPoolSets has to change these
  // as well.
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2048},
                                         {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 5120}};
  auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Sets of a destroyed view are freed one by one.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kPoolSets;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  if (vk.vkCreateDescriptorPool(device_, &info, nullptr, pool) != VK_SUCCESS) {
    *pool = VK_NULL_HANDLE;
    return false;
  }
  // Only pools that were really created enter the list, so the destructor needs no null check.
  pools_.push_back(*pool);
  return true;
}

// Builds what all effects share: one set layout, one pipeline layout, the pipelines, a first pool
// and two samplers. A failure returns at once and leaves the handles made so far to the
// destructor; ready_ stays false, so Run does nothing. Images are not made here because their
// first layout change needs a command buffer.
bool EffectPass::Init(VulkanGpu* gpu, VkPipelineCache cache) {
  gpu_ = gpu;
  device_ = gpu->device;
  // The array index is the binding number. SetFor writes its seven image entries in this same
  // order and takes the first two as storage images, so both places must change together.
  const VkDescriptorType types[7] = {
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,          VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
  VkDescriptorSetLayoutBinding bindings[7];
  for (uint32_t i = 0; i < 7; ++i) {
    bindings[i] = {i, types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  }
  auto setInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  setInfo.bindingCount = 7;
  setInfo.pBindings = bindings;
  if (vk.vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &set_layout_) != VK_SUCCESS) {
    set_layout_ = VK_NULL_HANDLE;
    return false;
  }
  // The whole parameter block is pushed for each dispatch, and every pipeline uses this one
  // layout, so Dispatch can bind any pipeline with any set.
  const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(EffectParams)};
  auto layoutInfo =
      VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &set_layout_;
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  if (vk.vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipeline_layout_) != VK_SUCCESS) {
    pipeline_layout_ = VK_NULL_HANDLE;
    return false;
  }

  for (uint32_t i = 0; i < kEffectPipelines; ++i) {
    const ShaderCode* code = FindShader(kEffectShaders[i]);
    if (code == nullptr) return false;
    auto moduleInfo =
        VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, while count is in 32-bit words.
    moduleInfo.codeSize = code->count * 4;
    moduleInfo.pCode = code->words;
    if (vk.vkCreateShaderModule(device_, &moduleInfo, nullptr, &modules_[i]) != VK_SUCCESS) {
      modules_[i] = VK_NULL_HANDLE;
      return false;
    }
    auto info =
        VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = modules_[i];
    info.stage.pName = "main";
    info.layout = pipeline_layout_;
    if (vk.vkCreateComputePipelines(device_, cache, 1, &info, nullptr, &pipelines_[i]) !=
        VK_SUCCESS) {
      pipelines_[i] = VK_NULL_HANDLE;
      return false;
    }
  }

  if (!MakePool(&pool_)) return false;
  // Colour is read with the linear sampler; depth and stencil use the nearest one, since an
  // integer format such as that of the stencil fallback cannot be filtered linearly.
  for (auto [sampler, filter] :
       {std::pair{&linear_, VK_FILTER_LINEAR}, {&nearest_, VK_FILTER_NEAREST}}) {
    auto info = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Reads beyond the border of an image repeat its edge texel instead of wrapping to the other
    // side.
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 0.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (vk.vkCreateSampler(device_, &info, nullptr, sampler) != VK_SUCCESS) {
      *sampler = VK_NULL_HANDLE;
      return false;
    }
  }
  ready_ = true;
  return true;
}

// Creates image, memory and view, then records the first layout change into commands, so the image
// is usable only by work recorded after this call. The handles are overwritten, so the image
// passed in must be empty. On failure the parts already made stay in it for DestroyImage, and a
// null view marks it as not made.
bool EffectPass::MakeImage(EffectImage* image, uint32_t width, uint32_t height,
                           VkCommandBuffer commands, VkFormat format) {
  // Vulkan rejects an extent of zero. The stored size is the clamped one, and the passes take
  // their dispatch size from it.
  image->width = std::max(width, 1u);
  image->height = std::max(height, 1u);
  auto info = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {image->width, image->height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  if (format == kColourFormat) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vk.vkCreateImage(device_, &info, nullptr, &image->image) != VK_SUCCESS) {
    image->image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  vk.vkGetImageMemoryRequirements(device_, image->image, &requirements);
  const int type =
      gpu_->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return false;
  auto allocate = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  if (vk.vkAllocateMemory(device_, &allocate, nullptr, &image->memory) != VK_SUCCESS) {
    image->memory = VK_NULL_HANDLE;
    return false;
  }
  if (vk.vkBindImageMemory(device_, image->image, image->memory, 0) != VK_SUCCESS) return false;
  auto view = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = image->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vk.vkCreateImageView(device_, &view, nullptr, &image->view) != VK_SUCCESS) {
    image->view = VK_NULL_HANDLE;
    return false;
  }
  // The old contents are undefined and nothing has touched the image yet, so there is no earlier
  // access to wait for. The image then stays in GENERAL, which allows both storage writes and
  // sampling, so passes can swap their source and destination without further layout changes.
  auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image->image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                          &barrier);
  return true;
}

// Releases the view before its image and the image before its memory. Null handles are skipped, so
// a half-made image is fine, and the reset makes a second call harmless. The GPU must have
// finished with the image.
void EffectPass::DestroyImage(EffectImage* image) {
  if (image->view != VK_NULL_HANDLE) vk.vkDestroyImageView(device_, image->view, nullptr);
  if (image->image != VK_NULL_HANDLE) vk.vkDestroyImage(device_, image->image, nullptr);
  if (image->memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, image->memory, nullptr);
  *image = EffectImage{};
}

void EffectPass::DestroyPyramid(EffectPyramid* pyramid) {
  DestroyImage(&pyramid->full);
  DestroyImage(&pyramid->reducedA);
  DestroyImage(&pyramid->reducedB);
  for (auto* levels : {&pyramid->levelsA, &pyramid->levelsB}) {
    for (EffectImage& level : *levels) DestroyImage(&level);
    levels->clear();
  }
}

// Returns the scratch images for a rectangle size, making them on first use. The key packs the
// width into the high 32 bits and the height into the low 32, so 640x448 and 448x640 are separate
// entries. An entry whose images failed is cached too and is not tried again until DropAll clears
// the map.
EffectPyramid* EffectPass::PyramidFor(VkCommandBuffer commands, uint32_t width, uint32_t height) {
  const uint64_t key = (uint64_t{width} << 32) | height;
  auto [found, made] = pyramids_.try_emplace(key);
  EffectPyramid& p = found->second;
  if (!made) return &p;
  // Failures leave images without a view; the passes that name them then do nothing.
  MakeImage(&p.full, width, height, commands, kColourFormat);
  // Wide rectangles are reduced by three instead of two: a width of 2560 gives 854 texels, a width
  // of 1280 gives 640. The factor is kept because the shaders receive it with the reduced size.
  p.factor = width >= 2560 ? 3 : 2;
  const uint32_t reducedWidth = Ceil(width, p.factor);
  const uint32_t reducedHeight = Ceil(height, p.factor);
  MakeImage(&p.reducedA, reducedWidth, reducedHeight, commands, kColourFormat);
  MakeImage(&p.reducedB, reducedWidth, reducedHeight, commands, kColourFormat);
  // A rectangle under 8 texels in either direction gets no levels, and effect 3 then does nothing.
  if (width > 7 && height > 7) {
    uint32_t w = width, h = height;
    // Each step halves the size, rounding up, until there are six levels or the size just halved
    // was under 15. For 640x448 the levels run from 320x224 down to 10x7. For 20x16 they are 10x8
    // and 5x4, as 10 is below 15. Both lists get the same count and sizes, which the upward run of
    // effect 3 relies on.
    for (;;) {
      const uint32_t nextWidth = Ceil(w, 2), nextHeight = Ceil(h, 2);
      p.levelsA.emplace_back();
      p.levelsB.emplace_back();
      MakeImage(&p.levelsA.back(), nextWidth, nextHeight, commands, kColourFormat);
      MakeImage(&p.levelsB.back(), nextWidth, nextHeight, commands, kColourFormat);
      if (p.levelsA.size() == 6 || w < 15 || h < 15) break;
      w = nextWidth;
      h = nextHeight;
    }
  }
  return &p;
}

// Swaps in an empty pool and forgets all cached sets. Clearing the cache here keeps the rule that
// each set in sets_ belongs to pool_, which ForgetView needs when it frees one. If no pool can be
// made, pool_ stays null and SetFor returns no set.
void EffectPass::RollOverPool() {
  sets_.clear();
  const VkDescriptorPool old = pool_;
  pool_ = VK_NULL_HANDLE;
  if (!spare_pools_.empty()) {
    pool_ = spare_pools_.back();
    spare_pools_.pop_back();
  } else {
    MakePool(&pool_);
  }
  if (old == VK_NULL_HANDLE) return;
  // Commands already recorded may still use sets of the old pool, so it is reset and offered for
  // reuse only from the frame callback. The callback works on this object, which therefore has to
  // be alive when it runs.
  gpu_->AddFrameCallback([this, old] {
    vk.vkResetDescriptorPool(device_, old, 0);
    spare_pools_.push_back(old);
  });
}

// Finds or makes the descriptor set for one pass. A null dst or source means the pass does not use
// that binding, and a fallback view fills it so that every binding is valid. A null result makes
// Dispatch skip the pass.
VkDescriptorSet EffectPass::SetFor(const EffectViews& views, const EffectImage* dst,
                                   const EffectImage* srcA, const EffectImage* srcB) {
  if (colour_fallback_.view == VK_NULL_HANDLE || stencil_fallback_.view == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }
  const VkImageView colour = colour_fallback_.view;
  // An image named but not made leaves the pass without a set.
  for (const EffectImage* named : {dst, srcA, srcB}) {
    if (named != nullptr && named->view == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  }
  const bool depth = views.depth != VK_NULL_HANDLE;
  const bool stencil = views.stencil != VK_NULL_HANDLE;
  // The six views identify a set. The target appears once here but fills two bindings, as storage
  // image and as sampled image. Sets are written once, after allocation, so a different view needs
  // a different set.
  const SetKey key = {views.target,
                      dst != nullptr ? dst->view : colour,
                      depth ? views.depth : colour,
                      srcA != nullptr ? srcA->view : colour,
                      srcB != nullptr ? srcB->view : colour,
                      stencil ? views.stencil : stencil_fallback_.view};
  if (auto found = sets_.find(key); found != sets_.end()) return found->second;
  // The limit bounds the cache before the new entry is added. A rollover empties it, so sets for
  // views still in use are simply made again on demand.
  if (sets_.size() >= kEffectSetLimit) RollOverPool();
  if (pool_ == VK_NULL_HANDLE) return VK_NULL_HANDLE;

  auto allocate =
      VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = pool_;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &set_layout_;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vk.vkAllocateDescriptorSets(device_, &allocate, &set) != VK_SUCCESS) {
    // A pool left full by sets no longer cached: a fresh one, once.
    RollOverPool();
    allocate.descriptorPool = pool_;
    if (pool_ == VK_NULL_HANDLE ||
        vk.vkAllocateDescriptorSets(device_, &allocate, &set) != VK_SUCCESS) {
      return VK_NULL_HANDLE;
    }
  }

  const VkImageLayout general = VK_IMAGE_LAYOUT_GENERAL;
  const VkImageLayout readOnly = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  // The layout named here must be the one the image is in when the pass runs. Real depth and
  // stencil views are in the read-only layout, which ApplyEffect sets up, while their fallbacks
  // are in GENERAL like the other images.
  const VkDescriptorImageInfo images[7] = {{VK_NULL_HANDLE, key[0], general},
                                           {VK_NULL_HANDLE, key[1], general},
                                           {linear_, key[0], general},
                                           {nearest_, key[2], depth ? readOnly : general},
                                           {linear_, key[3], general},
                                           {linear_, key[4], general},
                                           {nearest_, key[5], stencil ? readOnly : general}};
  VkWriteDescriptorSet writes[7];
  for (uint32_t i = 0; i < 7; ++i) {
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType =
        i < 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i];
  }
  vk.vkUpdateDescriptorSets(device_, 7, writes, 0, nullptr);
  sets_.emplace(key, set);
  return set;
}

// To be called when a view goes away. Vulkan may give a later view the same handle value, and a
// set left in the cache would then match the new view while still pointing at the old one. The
// sets are freed at once, so no pending work may use them.
void EffectPass::ForgetView(VkImageView view) {
  if (view == VK_NULL_HANDLE) return;
  for (auto it = sets_.begin(); it != sets_.end();) {
    if (std::find(it->first.begin(), it->first.end(), view) == it->first.end()) {
      ++it;
      continue;
    }
    vk.vkFreeDescriptorSets(device_, pool_, 1, &it->second);
    // erase returns the next entry, so the loop advances here without a separate increment.
    it = sets_.erase(it);
  }
}

// Empties the caches but keeps the pipelines, samplers, fallbacks and pools, so Run can build
// everything again afterwards. Pointers obtained from PyramidFor are invalid after this.
void EffectPass::DropAll() {
  if (device_ == VK_NULL_HANDLE) return;
  // Work that never finished may still use them: then they are only forgotten.
  const bool keep = gpu_->slots_hung;
  for (auto& [size, pyramid] : pyramids_) {
    if (!keep) DestroyPyramid(&pyramid);
  }
  pyramids_.clear();
  if (!keep) DestroyImage(&history_);
  history_ = EffectImage{};
  sets_.clear();
  // The reset frees all sets of the pool in one call. When it is left out, the forgotten sets
  // still take up room, and SetFor moves to another pool once an allocation fails.
  if (pool_ != VK_NULL_HANDLE && !keep) vk.vkResetDescriptorPool(device_, pool_, 0);
}

// Makes the writes of the passes before it visible to the reads and writes of the passes after it.
// It covers all memory, so no image has to be named; without it a pass could sample a scratch
// image that is still being written.
void EffectPass::ComputeBarrier(VkCommandBuffer commands) {
  RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
}

void EffectPass::Dispatch(VkCommandBuffer commands, uint32_t pipeline, VkDescriptorSet set,
                          const EffectParams& params, uint32_t width, uint32_t height) {
  // A pass that could not get a set is dropped here, so Run does not check each image it names.
  if (set == VK_NULL_HANDLE || width == 0 || height == 0 || pipeline >= kEffectPipelines) return;
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines_[pipeline]);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout_, 0, 1, &set,
                             0, nullptr);
  vk.vkCmdPushConstants(commands, pipeline_layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                        sizeof(EffectParams), &params);
  // Work groups cover 8x8 texels and the count is rounded up: a width of 321 takes 41 groups,
  // which reach to 328.
  vk.vkCmdDispatch(commands, (width + 7) / 8, (height + 7) / 8, 1);
  ++Counters.dispatches;
  if (trace != nullptr) trace->push_back({pipeline, width, height, params});
}

// Records the passes of one effect. The rectangle is scaled and clipped to the target, its
// parameters are copied into P, and the effect id selects the passes. The target must already be
// in GENERAL and any depth in the read-only layout. The last pass has no barrier after it; the
// caller records that one.
void EffectPass::Run(VkCommandBuffer commands, const GsEffect& effect, const EffectViews& views) {
  if (!ready_ || views.target == VK_NULL_HANDLE) return;
  // Made on the first run, since the layout change needs a command buffer. Both are made or
  // neither is kept, so a failure is tried again on the next run.
  if (!fallbacks_made_) {
    fallbacks_made_ = MakeImage(&colour_fallback_, 1, 1, commands, kColourFormat) &&
                      MakeImage(&stencil_fallback_, 1, 1, commands, VK_FORMAT_R8_UINT);
    if (!fallbacks_made_) {
      DestroyImage(&colour_fallback_);
      DestroyImage(&stencil_fallback_);
      return;
    }
  }
  const uint32_t id = EffectId(effect);
  if (id != 7) ++counter_;

  // In 64 bits: a scaled coordinate of a hostile record must not wrap into the target.
  const int64_t s = views.scale;
  const int64_t fullWidth = views.width, fullHeight = views.height;
  // Negative corners become 0, and the far corner is also cut at the target's edge. At scale 2 on
  // a target 1280 wide, x from 10 to 700 gives 20 to 1280, a width of 1260.
  const auto start = [s](int32_t v) -> int64_t { return v <= 0 ? 0 : s * v; };
  const auto end = [s](int32_t v, int64_t limit) -> int64_t {
    return v <= 0 ? 0 : std::min(limit, s * v);
  };
  const int64_t x0 = start(EffectX0(effect)), x1 = end(EffectX1(effect), fullWidth);
  const int64_t y0 = start(EffectY0(effect)), y1 = end(EffectY1(effect), fullHeight);
  // Also catches a rectangle wholly beyond the target: its start is not clamped, but its end is,
  // so start is not below end. After this check all four values lie within the target and fit in
  // 32 bits.
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t w = static_cast<uint32_t>(x1 - x0);
  const uint32_t h = static_cast<uint32_t>(y1 - y0);
  const uint32_t scale = views.scale;
  EffectParams P{};
  P.rect[0] = static_cast<uint32_t>(x0);
  P.rect[1] = static_cast<uint32_t>(y0);
  P.rect[2] = static_cast<uint32_t>(x1);
  P.rect[3] = static_cast<uint32_t>(y1);
  P.size[0] = w;
  P.size[1] = h;
  P.size[2] = counter_;
  P.size[3] = scale;
  // P.p is a copy, so the cases below can overwrite slots to steer their shaders without changing
  // the record.
  std::memcpy(P.p, &effect.words[kEffectParamsOffset / 4], sizeof P.p);

  if (NeedsDepth(id) && views.depth == VK_NULL_HANDLE) return;
  // Sets the area that the following passes dispatch over. The rectangle in P.rect stays as it is,
  // so a reduced pass can still relate its texels to the target.
  const auto setSize = [&P, this](uint32_t width, uint32_t height, uint32_t last) {
    P.size[0] = width;
    P.size[1] = height;
    P.size[2] = counter_;
    P.size[3] = last;
  };
  // A pass over the current dispatch area of P.
  const auto pass = [&](uint32_t pipeline, const EffectImage* dst, const EffectImage* a,
                        const EffectImage* b) {
    Dispatch(commands, pipeline, SetFor(views, dst, a, b), P, P.size[0], P.size[1]);
  };
  const auto barrier = [&] { ComputeBarrier(commands); };
  // With either value above zero, effects 3 and 4 write to the full-size scratch image first and
  // pipeline 6 brings the result to the target. Otherwise the effect's own pass gets the target as
  // its only full-size output.
  const bool sharpened = P.p[17] > 0.0f || P.p[18] > 0.0f;

  switch (id) {
    case 1: {
      EffectPyramid* pyramid = PyramidFor(commands, w, h);
      // The two reduced images take turns as source and destination: pipeline 15 fills B, 1 reads
      // B into A, 2 reads A into B, and 3 reads B into A. Each step needs the barrier before it.
      // The final pass then covers the full rectangle and reads A, with the reduction factor still
      // passed along.
      setSize(pyramid->reducedA.width, pyramid->reducedA.height, pyramid->factor);
      pass(15, &pyramid->reducedB, nullptr, nullptr);
      barrier();
      pass(1, &pyramid->reducedA, &pyramid->reducedB, nullptr);
      barrier();
      pass(2, &pyramid->reducedB, &pyramid->reducedA, nullptr);
      barrier();
      pass(3, &pyramid->reducedA, &pyramid->reducedB, nullptr);
      barrier();
      setSize(w, h, pyramid->factor);
      pass(4, nullptr, &pyramid->reducedA, nullptr);
      break;
    }
    case 2: {
      EffectPyramid* pyramid = PyramidFor(commands, w, h);
      pass(5, &pyramid->full, nullptr, nullptr);
      barrier();
      pass(6, nullptr, &pyramid->full, nullptr);
      break;
    }
    case 3: {
      EffectPyramid* pyramid = PyramidFor(commands, w, h);
      const std::vector<EffectImage>& a = pyramid->levelsA;
      const std::vector<EffectImage>& b = pyramid->levelsB;
      if (a.empty()) break;
      const size_t levels = a.size();
      // The way down: each level is made from the one before it. The first has no source image,
      // which slot 10 tells the shader with 1.
      for (size_t k = 0; k < levels; ++k) {
        setSize(a[k].width, a[k].height, scale);
        P.p[10] = k == 0 ? 1.0f : 0.0f;
        pass(7, &a[k], k > 0 ? &a[k - 1] : nullptr, nullptr);
        barrier();
      }
      P.p[11] = 1.0f;
      // The way up starts at the second smallest level and joins each one with the result below
      // it. With three levels, b[1] comes from a[2] and a[1], then b[0] from b[1] and a[0]. The
      // smallest b is not written, which is why the first step reads from a.
      for (size_t idx = levels - 1; idx-- > 0;) {
        setSize(b[idx].width, b[idx].height, scale);
        pass(8, &b[idx], idx + 2 == levels ? &a[levels - 1] : &b[idx + 1], &a[idx]);
        barrier();
      }
      // With a single level the upward loop does not run, so the result is still in a[0].
      const EffectImage* top = levels > 1 ? &b[0] : &a[0];
      setSize(w, h, scale);
      if (sharpened) {
        pass(9, &pyramid->full, top, nullptr);
        barrier();
        pass(6, nullptr, &pyramid->full, nullptr);
      } else {
        pass(9, nullptr, top, nullptr);
      }
      break;
    }
    case 4:
      if (sharpened) {
        EffectPyramid* pyramid = PyramidFor(commands, w, h);
        pass(10, &pyramid->full, nullptr, nullptr);
        barrier();
        pass(6, nullptr, &pyramid->full, nullptr);
      } else {
        pass(10, nullptr, nullptr, nullptr);
      }
      break;
    case 5:
      // Unlike the scratch images, the history has the size of the whole target, not of the
      // rectangle. It is made again when that size changes or when an earlier attempt left it
      // without a view.
      if (history_.width != views.width || history_.height != views.height ||
          history_.view == VK_NULL_HANDLE) {
        // Frames in flight may still use the old image and its sets: both go once they ended.
        if (history_.image != VK_NULL_HANDLE || history_.memory != VK_NULL_HANDLE) {
          // Drops the cached sets that name the old view, and leaves the sets themselves intact
          // until the frame callback.
          RollOverPool();
          // The callback gets its own copy of the handles, since history_ is overwritten right
          // below.
          const EffectImage old = history_;
          const VkDevice device = device_;
          gpu_->AddFrameCallback([device, old] {
            if (old.view != VK_NULL_HANDLE) vk.vkDestroyImageView(device, old.view, nullptr);
            if (old.image != VK_NULL_HANDLE) vk.vkDestroyImage(device, old.image, nullptr);
            if (old.memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, old.memory, nullptr);
          });
        }
        history_ = EffectImage{};
        MakeImage(&history_, views.width, views.height, commands, kColourFormat);
      }
      pass(11, &history_, nullptr, nullptr);
      break;
    case 6: {
      EffectPyramid* pyramid = PyramidFor(commands, w, h);
      pass(12, &pyramid->full, nullptr, nullptr);
      barrier();
      pass(6, nullptr, &pyramid->full, nullptr);
      break;
    }
    case 7: {
      barrier();
      EffectPyramid* pyramid = PyramidFor(commands, w, h);
      // Slot 16 chooses between a trace at full size and one at the reduced size; the factor
      // passed along is 1 for the full size.
      const bool full = P.p[16] > 0.0f;
      const EffectImage* image = full ? &pyramid->full : &pyramid->reducedA;
      setSize(image->width, image->height, full ? 1 : pyramid->factor);
      // The size slot that otherwise carries the scale holds the reduction factor here, so the
      // scale travels in a float slot as raw integer bits. A shader has to read back the bits, not
      // the float value.
      P.p[15] = std::bit_cast<float>(scale);
      pass(13, image, nullptr, nullptr);
      barrier();
      // Only the area changes to the full rectangle; the factor from the first pass is read back
      // and kept.
      setSize(w, h, P.size[3]);
      pass(14, nullptr, image, nullptr);
      break;
    }
    case 240:
      pass(0, nullptr, nullptr, nullptr);
      break;
    default:
      break;
  }
}

bool VulkanGsRenderer::HasEffects() { return effects.ready(); }

// Looks up the images an effect record names, brings them into the layouts Run expects, and
// records the effect between barriers. Batched draws are flushed first so that they come before
// the effect. An effect on a target that is not cached, or has no image, does nothing.
void VulkanGsRenderer::ApplyEffect(const GsEffect* effect) {
  if (effect == nullptr || !effects.ready()) return;
  FlushBatch();
  const GsEffect& e = *effect;
  const auto found = targets.find(TargetKey{EffectFbp(e), EffectFbw(e), EffectPsm(e)});
  if (found == targets.end() || found->second->image == VK_NULL_HANDLE) return;
  Texture* target = found->second.get();
  target->msaa_stale = 1;
  Texture* depth = nullptr;
  if (EffectHasDepth(e)) {
    const auto d =
        depth_buffers.find(DepthKey{EffectDepthBase(e), EffectDepthWidth(e), EffectDepthHeight(e)});
    // A depth buffer that is not found is no error here: views.depth stays null, and Run skips
    // just the effects that need it.
    if (d != depth_buffers.end() && d->second->depth_view != VK_NULL_HANDLE) {
      depth = d->second.get();
    }
  }
  EffectViews views;
  views.target = target->view;
  // The texture's size is in unscaled units, and Run clips in real texels: 640 at scale 2 gives
  // 1280.
  views.width = target->width * target->scale;
  views.height = target->height * target->scale;
  views.scale = target->scale;
  if (depth != nullptr) {
    views.depth = depth->depth_view;
    views.stencil = depth->stencil_view;
  }
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  ForgetRecordedState();
  if (depth != nullptr) {
    TransitionTexture(commands, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }
  // A target already in GENERAL needs no layout change, for example after a preceding effect, so
  // this barrier makes the earlier writes visible to the compute passes.
  if (target->layout == VK_IMAGE_LAYOUT_GENERAL) {
    RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  }
  TransitionTexture(commands, target, VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  effects.Run(commands, e, views);
  // Makes the result visible to whatever is recorded next, be it a draw, a copy or another effect.
  // It also stands in for the barrier that Run leaves out after its last pass.
  RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                      VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  // Counts effects that reached Run, including those that Run itself skipped.
  ++effects_applied;
  gpu_->ProfileMark(commands, 11);
}

}  // namespace ps2gpu
