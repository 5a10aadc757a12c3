/*
 * Creates and destroys the renderer's images and tears the renderer down. CreateImage makes an
 * image, binds a piece of pool_ memory to it and adds the views; a failure on the way goes through
 * DestroyImage, which undoes what was made so far. When the pool has nothing to give, spare
 * textures are let go and the allocation is tried once more. DestroyImage does not wait, so
 * DropTargets and the destructor first finish the work and idle the device, and if slots_hung is
 * set they forget images instead of destroying them.
 */
#include "gpu/vulkan_gs_renderer.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "gpu/shader_set.h"
#include "platform/process.h"

namespace ps2gpu {

int MemoryShortageCalls = 0;
int MemoryNoneCalls = 0;
int MemoryFailureMessages = 0;

namespace {

// An unset variable or text without a leading number gives 0, which leaves the simulated memory
// failures off; negative values do too.
int64_t DecimalVariable(const char* name) {
  std::string value;
  if (!ps2host::platform::GetEnvironment(name, &value)) return 0;
  return std::strtoll(value.c_str(), nullptr, 10);
}

// Knows two depth formats and takes the rest for colour, so a further depth format has to be added
// here before CreateImage can make views of it.
VkImageAspectFlags AspectOf(VkFormat format) {
  if (format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  }
  if (format == VK_FORMAT_D32_SFLOAT) return VK_IMAGE_ASPECT_DEPTH_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

}  // namespace

// pool_ is given the address of source_, which is declared before it and is therefore built first
// and destroyed last.
VulkanGsRenderer::VulkanGsRenderer(VulkanGpu* gpu)
    : gpu_(gpu),
      source_(gpu->device),
      pool_(&source_),
      memory_short_every_(DecimalVariable("PS2HOST_GPU_MEMORY_SHORT")),
      memory_none_every_(DecimalVariable("PS2HOST_GPU_MEMORY_NONE")) {}

VulkanGsRenderer::~VulkanGsRenderer() {
  gpu_->Finish("other");
  WaitIdle();
  // The device outlives the renderer, so its hook must not stay behind.
  gpu_->record_hook = nullptr;
  if (gpu_->slots_hung) {
    // Work that never finished may still use any object made here, and a driver that runs it
    // late would read freed memory: every object is only forgotten, and the device keeps them.
    StopPipelineWorkers();
    effects.Forget();
    pool_.Forget();
    (void)own_shaders.release();
    return;
  }
  DestroyPipelines();
  DestroyDrawObjects();
  DestroyMeshes();
  DestroyInitObjects();
  // Covers the chunks of every frame slot. Freeing the memory also ends its mapping, so no unmap
  // is needed.
  for (auto* rings : {&vertex_rings, &upload_rings}) {
    for (VertexRing& ring : *rings) {
      for (RingChunk& chunk : ring.chunks) {
        vk.vkDestroyBuffer(gpu_->device, chunk.buffer, nullptr);
        vk.vkFreeMemory(gpu_->device, chunk.memory, nullptr);
      }
      ring.chunks.clear();
    }
  }
  if (!gpu_->slots_hung) {
    for (auto& [key, texture] : targets) DestroyImage(texture.get());
    for (auto& [key, texture] : depth_buffers) DestroyImage(texture.get());
    for (auto& [key, texture] : textures) DestroyImage(texture.get());
    for (auto& [shape, list] : spare_textures) {
      for (auto& texture : list) DestroyImage(texture.get());
    }
    // The blocks go only after the images bound to them are destroyed.
    pool_.FreeAll();
  }
  targets.clear();
  depth_buffers.clear();
  textures.clear();
  spare_textures.clear();
  attachment_sizes.clear();
}

void VulkanGsRenderer::WaitIdle() {
  if (DeviceReallyLost()) return;
  if (DeviceLost()) {
    gpu_->SettleSlots("other");
    return;
  }
  // Vulkan requires that no other thread uses any of the device's queues during vkDeviceWaitIdle,
  // hence the lock shared with other queue users.
  std::lock_guard<std::mutex> lock(QueueMutex);
  if (vk.vkDeviceWaitIdle(gpu_->device) == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
}

void VulkanGsRenderer::DropTargets() {
  gpu_->Finish("other");
  WaitIdle();
  // Work that never finished may still draw into them: then they are only forgotten.
  if (!gpu_->slots_hung) {
    for (auto& [key, texture] : targets) {
      FreeTargetSets(texture.get());
      DestroyImage(texture.get());
    }
    for (auto& [key, texture] : depth_buffers) {
      FreeTargetSets(texture.get());
      DestroyImage(texture.get());
    }
  }
  targets.clear();
  depth_buffers.clear();
  // What the batch flush made for the targets goes with them.
  if (!gpu_->slots_hung) {
    for (auto& [views, set] : msaa_expand_sets) {
      vk.vkFreeDescriptorSets(gpu_->device, msaa_expand_pool, 1, &set);
    }
  }
  // The keys are pairs of image views. A driver may give a destroyed view's handle to a new one,
  // and an entry kept here would then match the wrong image.
  msaa_expand_sets.clear();
  if (!gpu_->slots_hung) {
    for (auto& [size, t] : feedback_images) {
      FreeTargetSets(t.get());
      DestroyImage(t.get());
    }
  }
  feedback_images.clear();
  effects.DropAll();
  // The cache skips a bind when the handle is unchanged, and a freed descriptor set's handle can
  // come back for a new set, so the next draw has to record everything anew.
  ForgetRecordedState();
}

// A set may only be freed to the pool it was allocated from: image_set to image_pool, the others
// to texture_pool. Handles are nulled afterwards, so a second call frees nothing twice.
void VulkanGsRenderer::FreeTargetSets(Texture* t) {
  // The swizzles' storage-image sets and the depth reads' sets come from pools of their own,
  // which would run dry over many scale changes.
  if (shaders == nullptr) return;
  if (t->image_set != VK_NULL_HANDLE && shaders->image_pool != VK_NULL_HANDLE) {
    vk.vkFreeDescriptorSets(gpu_->device, shaders->image_pool, 1, &t->image_set);
  }
  if (t->depth_set != VK_NULL_HANDLE && shaders->texture_pool != VK_NULL_HANDLE) {
    vk.vkFreeDescriptorSets(gpu_->device, shaders->texture_pool, 1, &t->depth_set);
  }
  t->image_set = t->depth_set = VK_NULL_HANDLE;
  if (shaders->texture_pool != VK_NULL_HANDLE) {
    for (VkDescriptorSet* set : {&t->copy_set}) {
      if (*set != VK_NULL_HANDLE)
        vk.vkFreeDescriptorSets(gpu_->device, shaders->texture_pool, 1, set);
      *set = VK_NULL_HANDLE;
    }
    for (VkDescriptorSet& set : t->sampler_sets) {
      if (set != VK_NULL_HANDLE)
        vk.vkFreeDescriptorSets(gpu_->device, shaders->texture_pool, 1, &set);
      set = VK_NULL_HANDLE;
    }
  }
}

// On failure t is left untouched, so a null t->memory stays null and DestroyImage returns nothing
// to the pool.
bool VulkanGsRenderer::AllocateMemory(const VkMemoryRequirements& requirements, uint32_t memoryType,
                                      Texture* t) {
  MemoryPiece piece;
  if (!pool_.Allocate(requirements, memoryType, &piece)) return false;
  t->memory = piece.memory;
  t->memory_offset = piece.offset;
  t->size_class = piece.size_class;
  t->memory_type = piece.memory_type;
  return true;
}

void VulkanGsRenderer::ReleaseMemory(VkDeviceMemory memory, uint64_t offset, uint32_t sizeClass,
                                     uint32_t memoryType) {
  pool_.Release(MemoryPiece{memory, offset, sizeClass, memoryType});
}

bool VulkanGsRenderer::AllocateWithShortage(const VkMemoryRequirements& requirements,
                                            uint32_t memoryType, Texture* t) {
  // Skips the first attempt only, so the retry below can still succeed. With a setting of 3,
  // images 3, 6, 9 and so on take this path.
  const bool simulatedShortage =
      memory_short_every_ >= 1 && images_made_ % static_cast<uint64_t>(memory_short_every_) == 0;
  if (!simulatedShortage && AllocateMemory(requirements, memoryType, t)) return true;
  ++MemoryShortageCalls;
  size_t spares = 0;
  // Pooled spares are no longer used by the GPU and can be destroyed at once. Their pieces must be
  // back in the pool before FreeUnusedBlocks runs, or their blocks would still count as used.
  for (auto& [shape, list] : spare_textures) {
    for (auto& spare : list) DestroyImage(spare.get());
    spares += list.size();
  }
  spare_textures.clear();
  // spare_count also includes textures still on their way to the pool, so only the destroyed ones
  // are subtracted: a count of 10 with 7 pooled leaves 3.
  spare_count = std::max<int64_t>(0, spare_count - static_cast<int64_t>(spares));
  pool_.FreeUnusedBlocks();
  std::fprintf(stderr,
               "[ps2gpu] the GPU's memory short: %zu spare textures let go (%zu blocks left)\n",
               spares, pool_.BlockCount());
  if (AllocateMemory(requirements, memoryType, t)) return true;
  // At most five messages per process; later failures are reported by the result alone.
  if (MemoryFailureMessages < 5) {
    ++MemoryFailureMessages;
    std::fprintf(stderr,
                 "[ps2gpu] no GPU memory for an image of %llu KB (%zu textures, %zu blocks)\n",
                 static_cast<unsigned long long>(requirements.size / 1024), textures.size(),
                 pool_.BlockCount());
  }
  return false;
}

// t must not own an image yet, since its handles are overwritten. Width and height are unscaled
// and stay so in t; a scale or level count of 0 is taken as 1.
bool VulkanGsRenderer::CreateImage(Texture* t, uint32_t width, uint32_t height,
                                   VkImageUsageFlags usage, VkFormat format, uint32_t scale,
                                   uint32_t levels, VkSampleCountFlagBits samples) {
  t->width = width;
  t->height = height;
  t->scale = scale == 0 ? 1 : scale;
  t->levels = levels == 0 ? 1 : levels;
  t->usage = usage;
  t->format = format;
  t->aspect = AspectOf(format);
  const VkDevice device = gpu_->device;
  // The image itself has the scaled size: 640 x 448 at scale 2 becomes 1280 x 896.
  const uint32_t fullWidth = width * t->scale;
  const uint32_t fullHeight = height * t->scale;

  auto info = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {fullWidth, fullHeight, 1};
  info.mipLevels = t->levels;
  info.arrayLayers = 1;
  info.samples = samples;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  const bool wordView =
      format == VK_FORMAT_R8G8B8A8_UNORM && (usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
  const VkFormat viewFormats[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_UINT};
  // Declared outside the branch because info points to it, and it to viewFormats, until
  // vkCreateImage returns.
  auto formatList =
      VkStruct<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
  // A view in another format than the image's needs the mutable flag. The list is optional and
  // tells the driver that only these two formats occur, so it need not prepare for others.
  if (wordView) {
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    if (ImageFormatList) {
      formatList.viewFormatCount = 2;
      formatList.pViewFormats = viewFormats;
      info.pNext = &formatList;
    }
  }
  if (vk.vkCreateImage(device, &info, nullptr, &t->image) != VK_SUCCESS) {
    // DestroyImage destroys every handle that is not null, so the output of a failed call is
    // nulled first; the views below follow the same rule.
    t->image = VK_NULL_HANDLE;
    DestroyImage(t);
    return false;
  }

  VkMemoryRequirements requirements{};
  vk.vkGetImageMemoryRequirements(device, t->image, &requirements);
  const int memoryType =
      gpu_->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Counted before the checks, so failed images count too and the first one is number 1. With
  // memory_none_every_ at 4, images 4, 8 and so on fail.
  ++images_made_;
  if (memoryType < 0 ||
      (memory_none_every_ > 0 && images_made_ % static_cast<uint64_t>(memory_none_every_) == 0)) {
    // Counts simulated failures only, not a missing memory type.
    if (memoryType >= 0) ++MemoryNoneCalls;
    DestroyImage(t);
    return false;
  }
  // If the bind fails, the piece is already noted in t and DestroyImage hands it back.
  if (!AllocateWithShortage(requirements, static_cast<uint32_t>(memoryType), t) ||
      vk.vkBindImageMemory(device, t->image, t->memory, t->memory_offset) != VK_SUCCESS) {
    DestroyImage(t);
    return false;
  }

  auto view = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = t->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {t->aspect, 0, t->levels, 0, 1};
  if (vk.vkCreateImageView(device, &view, nullptr, &t->view) != VK_SUCCESS) {
    t->view = VK_NULL_HANDLE;
    DestroyImage(t);
    return false;
  }
  if ((usage &
       (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) != 0) {
    // Keyed by the main view and in scaled pixels; DestroyImage removes the entry.
    attachment_sizes[t->view] = {fullWidth, fullHeight};
  }
  bool ok = true;
  if (wordView) {
    view.format = VK_FORMAT_R32_UINT;
    ok = vk.vkCreateImageView(device, &view, nullptr, &t->uint_view) == VK_SUCCESS;
    if (!ok) t->uint_view = VK_NULL_HANDLE;
  } else if (format == VK_FORMAT_D32_SFLOAT_S8_UINT && (usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0) {
    // A shader can sample only one aspect through a view, while the main view of this format
    // covers depth and stencil together, so each aspect gets its own.
    view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    ok = vk.vkCreateImageView(device, &view, nullptr, &t->depth_view) == VK_SUCCESS;
    if (!ok) t->depth_view = VK_NULL_HANDLE;
    view.subresourceRange = {VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    if (ok) {
      ok = vk.vkCreateImageView(device, &view, nullptr, &t->stencil_view) == VK_SUCCESS;
      if (!ok) t->stencil_view = VK_NULL_HANDLE;
    }
  }
  if (!ok) {
    DestroyImage(t);
    return false;
  }
  return true;
}

// Copes with a half-made image by skipping null handles. The order is views, image, memory.
void VulkanGsRenderer::DestroyImage(Texture* t) {
  const VkDevice device = gpu_->device;
  if (t->msaa_image != nullptr) {
    // Moved out first, so that t no longer owns the companion while the recursive call destroys
    // it.
    std::unique_ptr<Texture> companion = std::move(t->msaa_image);
    DestroyImage(companion.get());
  }
  if (t->view != VK_NULL_HANDLE) {
    effects.ForgetView(t->view);
    // A later view may get the same handle and must not inherit this size.
    attachment_sizes.erase(t->view);
    vk.vkDestroyImageView(device, t->view, nullptr);
  }
  effects.ForgetView(t->depth_view);
  effects.ForgetView(t->stencil_view);
  for (VkImageView other : {t->uint_view, t->depth_view, t->stencil_view}) {
    if (other != VK_NULL_HANDLE) vk.vkDestroyImageView(device, other, nullptr);
  }
  // The image goes before its piece is released, since the pool may hand that piece to another
  // image.
  if (t->image != VK_NULL_HANDLE) vk.vkDestroyImage(device, t->image, nullptr);
  if (t->memory != VK_NULL_HANDLE) {
    ReleaseMemory(t->memory, t->memory_offset, t->size_class, t->memory_type);
  }
  t->ResetImage();
}

}  // namespace ps2gpu
