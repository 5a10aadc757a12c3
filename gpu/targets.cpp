// Targets, depth buffers and cached textures: how they are found or made (with the upscale rule),
// and how they are retired, never while the GPU may still use them.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gpu/depth_encoding.h"
#include "gpu/gpu_status.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {

int TargetFailureMessages = 0;
int DepthFailureMessages = 0;

namespace {

// Cached textures are filled by copies, can be copied from and are sampled. MakeTexture adds
// storage use where it is needed.
constexpr VkImageUsageFlags kTextureUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
// These count all failures, while the public counters above count only the messages printed, which
// stop at five of each kind.
int targetFailures = 0;
int depthFailures = 0;

// Nulls the handle even when nothing was freed, so a second call on the same set is harmless.
void FreeSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSet* set) {
  if (*set != VK_NULL_HANDLE && pool != VK_NULL_HANDLE) {
    vk.vkFreeDescriptorSets(device, pool, 1, set);
  }
  *set = VK_NULL_HANDLE;
}

// Descriptor sets of a cached texture go back to their pools.
void FreeTextureSets(VkDevice device, const ShaderSet* shaders, Texture* t) {
  // Without the shader set there are no pools to give the sets back to.
  if (shaders == nullptr) return;
  for (VkDescriptorSet& set : t->sampler_sets) FreeSet(device, shaders->texture_pool, &set);
  FreeSet(device, shaders->texture_pool, &t->copy_set);
  // This set comes from another pool than the sampler sets, and a set may be freed only to the
  // pool it came from.
  FreeSet(device, shaders->decode_image_pool, &t->image_set);
}

}  // namespace

// The factor is held to 1 to 8, so 0 becomes 1. Existing targets have their scale fixed, so a
// change drops them and they are made again on next use.
void VulkanGsRenderer::SetScale(uint32_t factor) {
  const uint32_t wanted = std::clamp(factor, 1u, 8u);
  if (wanted == scale_) return;
  DropTargets();
  scale_ = wanted;
}

// The end is exclusive, and widthLimit counts units of 64 pixels. As in SetScale, an unchanged
// setting keeps the targets, and a change drops them.
void VulkanGsRenderer::SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) {
  if (scale_range_[0] == firstFbp && scale_range_[1] == endFbp && scale_range_[2] == widthLimit) {
    return;
  }
  DropTargets();
  scale_range_[0] = firstFbp;
  scale_range_[1] = endFbp;
  scale_range_[2] = widthLimit;
}

// With a scale of 4 and a base outside the range, a width of 640 gives 4, while 320 and 1024 give
// 1. Inside the range, a widthLimit of 5 also lets the width of 320 have 4.
uint32_t VulkanGsRenderer::ScaleFor(uint32_t base, uint32_t width) const {
  const bool inRange =
      scale_range_[0] <= base && base < scale_range_[1] && width <= scale_range_[2] * 64;
  // Full pages and small work images stay at GS resolution unless the range names them.
  const bool framed = width >= 321 && width <= 1023;
  return inRange || framed ? scale_ : 1;
}

// Looks up by base, buffer width and format only. A later call with another height gets the target
// as first made. A new target is cleared to zero, so draws never blend with undefined memory.
Texture* VulkanGsRenderer::GetTarget(const GsDrawState& state) {
  auto& entry = targets[TargetKey{state.fbp, state.fbw, state.psm}];
  if (entry == nullptr) entry = std::make_unique<Texture>();
  // A target's size is fixed when it is made.
  if (entry->image != VK_NULL_HANDLE) return entry.get();
  Texture* t = entry.get();
  if (!CreateImage(t, state.width, state.height, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM,
                   ScaleFor(state.fbp, state.width), 1, VK_SAMPLE_COUNT_1_BIT)) {
    // Takes the empty entry out again, so that HasTarget does not report it and the next call
    // tries afresh. Both entry and t are invalid from here on.
    targets.erase(TargetKey{state.fbp, state.fbw, state.psm});
    if (targetFailures++ < 5) {
      ++TargetFailureMessages;
      std::fprintf(stderr,
                   "[ps2gpu] no target of %ux%u made (FBP %X): what draws into it dropped\n",
                   state.width, state.height, state.fbp);
    }
    return nullptr;
  }
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return t;
  // The clear needs the image in this layout, and a new image starts without a usable one.
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT);
  const VkClearColorValue clear{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdClearColorImage(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                          &range);
  gpu_->ProfileMark(commands, 8);
  return t;
}

// Unlike a target, a depth buffer has its size in the key, so each size gets a buffer of its own.
Texture* VulkanGsRenderer::GetDepthBuffer(uint32_t key, uint32_t width, uint32_t height) {
  const DepthKey depthKey{key, width, height};
  auto& entry = depth_buffers[depthKey];
  if (entry == nullptr) entry = std::make_unique<Texture>();
  if (entry->image != VK_NULL_HANDLE) return entry.get();
  Texture* t = entry.get();
  // The low 16 bits of the key serve as the base for the scale rule. A target of the same base and
  // width therefore gets the same scale.
  if (!CreateImage(t, width, height, kDepthUsage, VK_FORMAT_D32_SFLOAT_S8_UINT,
                   ScaleFor(key & 0xFFFF, width), 1, VK_SAMPLE_COUNT_1_BIT)) {
    depth_buffers.erase(depthKey);
    if (depthFailures++ < 5) {
      ++DepthFailureMessages;
      std::fprintf(stderr, "[ps2gpu] no depth buffer of %ux%u made: what draws with it dropped\n",
                   width, height);
    }
    return nullptr;
  }
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return t;
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT);
  const VkClearDepthStencilValue clear{0.0f, 0};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1,
                                      0, 1};
  vk.vkCmdClearDepthStencilImage(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear,
                                 1, &range);
  gpu_->ProfileMark(commands, 8);
  return t;
}

// Returns the key's texture if its shape fits; otherwise it takes a spare of that shape or makes a
// new image. The contents are not cleared, and a spare still holds old pixels, so the caller has
// to fill it.
Texture* VulkanGsRenderer::MakeTexture(uint64_t key, uint32_t width, uint32_t height,
                                       uint32_t levels) {
  auto& entry = textures[key];
  if (entry == nullptr) entry = std::make_unique<Texture>();
  Texture* t = entry.get();
  if (t->view != VK_NULL_HANDLE && t->width == width && t->height == height &&
      t->levels == levels) {
    return t;
  }
  if (t->image != VK_NULL_HANDLE) {
    // The image changes shape: the GPU must be done with the old one first.
    gpu_->Finish("a texture resized");
    // The sets refer to the old image's view, so they go before the image does.
    FreeTextureSets(gpu_->device, shaders, t);
    DestroyImage(t);
  }
  auto spares = spare_textures.find(ShapeKey(width, height, levels));
  if (spares != spare_textures.end() && !spares->second.empty()) {
    // This destroys the record t points to, so the result must be read from entry again.
    entry = std::move(spares->second.back());
    spares->second.pop_back();
    --spare_count;
    return entry.get();
  }
  VkImageUsageFlags usage = kTextureUsage;
  // Storage use is added only to single-level textures, and only while decoding writes to images
  // directly.
  if (levels == 1 && decode_to_image) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (!CreateImage(t, width, height, usage, VK_FORMAT_R8G8B8A8_UNORM, 1, levels,
                   VK_SAMPLE_COUNT_1_BIT)) {
    return nullptr;
  }
  return t;
}

// Keeps the image for reuse by MakeTexture, up to kMaxSpareTextures. It enters the pool only in a
// frame callback, so no new user can overwrite it while earlier commands may still read it.
void VulkanGsRenderer::RetireTexture(std::unique_ptr<Texture> t) {
  t->replacement = 0;
  t->sampling = 0;
  if (t->image == VK_NULL_HANDLE || spare_count >= kMaxSpareTextures) {
    DestroyTexture(std::move(t));
    return;
  }
  // Counted now rather than in the callback, so textures still waiting for their frame also count
  // towards the limit.
  ++spare_count;
  // A lambda that holds a unique_ptr cannot be copied; a shared_ptr keeps the callback copyable.
  std::shared_ptr<Texture> held(std::move(t));
  gpu_->AddFrameCallback([this, held]() mutable {
    auto& list = spare_textures[ShapeKey(held->width, held->height, held->levels)];
    list.push_back(std::make_unique<Texture>());
    // The record moves whole into the pool; the shared holder keeps an empty shell.
    Texture& spare = *list.back();
    spare = std::move(*held);
  });
}

void VulkanGsRenderer::DestroyTexture(std::unique_ptr<Texture> t) {
  std::shared_ptr<Texture> held(std::move(t));
  gpu_->AddFrameCallback([this, held] {
    const VkDevice device = gpu_->device;
    FreeTextureSets(device, shaders, held.get());
    if (held->view != VK_NULL_HANDLE) {
      // Forgotten before the view is destroyed, since the driver may give a later view the same
      // handle value.
      attachment_sizes.erase(held->view);
      vk.vkDestroyImageView(device, held->view, nullptr);
    }
    if (held->uint_view != VK_NULL_HANDLE) vk.vkDestroyImageView(device, held->uint_view, nullptr);
    if (held->image != VK_NULL_HANDLE) vk.vkDestroyImage(device, held->image, nullptr);
    if (held->memory != VK_NULL_HANDLE) {
      // The memory goes back to the renderer's own allocator, and only after the image bound to it
      // is gone.
      ReleaseMemory(held->memory, held->memory_offset, held->size_class, held->memory_type);
    }
    held->view = held->uint_view = VK_NULL_HANDLE;
    held->image = VK_NULL_HANDLE;
    held->memory = VK_NULL_HANDLE;
  });
}

void VulkanGsRenderer::RemoveTexture(uint64_t key) {
  auto found = textures.find(key);
  if (found == textures.end()) return;
  // Batched draws may still use this texture, so they are flushed before it leaves the map.
  FlushBatch();
  std::unique_ptr<Texture> t = std::move(found->second);
  textures.erase(found);
  RetireTexture(std::move(t));
}

bool VulkanGsRenderer::HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) {
  // Uses count, because operator[] would add an empty entry for a target that was only asked
  // about.
  return targets.count(TargetKey{fbp, fbw, psm}) != 0;
}

// Expects width * height values in rows without gaps. If no buffer or staging space is to be had,
// the write is dropped silently.
void VulkanGsRenderer::WriteDepth(uint32_t key, uint32_t width, uint32_t height,
                                  const uint32_t* values) {
  FlushBatch();
  Texture* d = GetDepthBuffer(key, width, height);
  if (d == nullptr) return;
  // Widened before the product, so that large sizes cannot overflow 32 bits.
  const uint64_t count = uint64_t{width} * height;
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  auto* staging =
      static_cast<float*>(RingAlloc(upload_rings, kStagingUsage, count * 4, &buffer, &offset));
  if (staging == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) staging[i] = DepthOfZ(values[i]);
  CopyStagedToImage(d, buffer, offset, VK_IMAGE_ASPECT_DEPTH_BIT, width, height);
}

// Makes the target if there is none yet. The pixels are rows of the given width without gaps.
void VulkanGsRenderer::WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels,
                                   uint32_t width, uint32_t height) {
  FlushBatch();
  GsDrawState state;
  state.fbp = fbp;
  state.fbw = fbw;
  state.psm = psm;
  state.width = width;
  state.height = height;
  Texture* t = GetTarget(state);
  if (t == nullptr) return;
  // An existing target may be smaller than the pixels given, so the copy is cut to the part both
  // have.
  const uint32_t w = std::min(t->width, width);
  const uint32_t h = std::min(t->height, height);
  if (w == 0 || h == 0) return;
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  auto* staging = static_cast<uint32_t*>(
      RingAlloc(upload_rings, kStagingUsage, uint64_t{w} * h * 4, &buffer, &offset));
  if (staging == nullptr) return;
  for (uint32_t y = 0; y < h; ++y) {
    // The source steps by its full width and the staging rows by w. For 640 pixels into a 512 wide
    // target, the first 512 of each row are kept and packed together.
    std::memcpy(staging + uint64_t{y} * w, pixels + uint64_t{y} * width, w * 4);
  }
  CopyStagedToImage(t, buffer, offset, VK_IMAGE_ASPECT_COLOR_BIT, w, h);
}

}  // namespace ps2gpu
