// Filling the images draws sample: CPU-decoded uploads, texture-pack replacements with their
// levels, GS textures decoded on the GPU straight from its copy of GS memory (mip strips, GPU mips
// and the built-in upscaler), the CLUT buffer, and the copies inside GS memory the bridge asks for.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "gpu/gpu_profile.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
namespace {

// Both users of this limit count four bytes a texel and reject only what is larger, so 2048 x 1024
// texels (exactly 0x800000 bytes) still pass.
constexpr uint64_t kLinearBytes = 0x800000;
// A scratch image is written as a storage image by one pass, sampled by the next and then used as
// a copy source, so one set of usage flags has to cover all of these.
constexpr VkImageUsageFlags kScratchUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                            VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// The decode shaders' push block: the request's first fourteen words, the mode and the strip row.
struct DecodePush {
  // Words 0 and 1 locate the level, 3 and 4 are its size in texels, and LevelPush also rescales
  // words 7 to 10 for the smaller levels. LoadClut fills the words by hand instead.
  uint32_t words[14];
  uint32_t mode;
  uint32_t row0;
};
// The struct is pushed as raw bytes, so a field added here changes what the decode shaders read;
// the assert stops that at build time.
static_assert(sizeof(DecodePush) == 64);

// One halving step inside a mip strip: the destination size, the first rows of the source and
// destination levels in the same image, then the source size. All are in texels.
struct MipPush {
  uint32_t w, h, src_row, dst_row, src_w, src_h;
};
static_assert(sizeof(MipPush) == 24);

// Sizes are in texels. The wrap words are 1 for an axis that repeats and 0 otherwise. The gain is
// 1.0 for the first doubling, 0.75 for the second and 0 for plain halving.
struct UpscalePush {
  uint32_t src_w, src_h, dst_w, dst_h, wrap_x, wrap_y;
  float gain;
};
static_assert(sizeof(UpscalePush) == 28);

// The default stands for format 4, since UploadReplacement turns away 5 and above before it asks.
VkFormat ReplacementFormat(uint32_t format) {
  switch (format) {
    case 0:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case 1:
      return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 2:
      return VK_FORMAT_BC2_UNORM_BLOCK;
    case 3:
      return VK_FORMAT_BC3_UNORM_BLOCK;
    default:
      return VK_FORMAT_BC7_UNORM_BLOCK;
  }
}

// The floor of 1 follows the usual mip rule, where the short side stays at 1 while the long one
// keeps shrinking: size 8 gives 4, 2, 1 and then 1 again.
uint32_t LevelSize(uint32_t size, uint32_t level) { return std::max(size >> level, 1u); }

// Row of level `level` in a GS mip strip: the heights of the levels above it.
uint32_t StripRow(uint32_t th, uint32_t level) {
  // With th = 64, level 3 starts at row 64 + 32 + 16 = 112. Passing the number of levels instead
  // of a level gives the height of the whole strip, which is how DecodeStrip sizes its image.
  uint32_t row = 0;
  for (uint32_t j = 0; j < level; ++j) row += LevelSize(th, j);
  return row;
}

// The push words of GS level i: level 0 from the request itself, later levels from the mip tables.
DecodePush LevelPush(const GsDecodeRequest& d, uint32_t level, uint32_t row0) {
  DecodePush push{};
  // This copies the first 56 bytes of the request as they lie, so the order of the leading fields
  // of GsDecodeRequest is part of the shader interface.
  std::memcpy(push.words, &d, sizeof(push.words));
  // A zero size becomes 1, matching the image DecodeStrip creates and keeping the dispatch from
  // having no groups.
  push.words[3] = std::max(d.tw, 1u);
  push.words[4] = std::max(d.th, 1u);
  if (level > 0) {
    // The callers keep the level at 6 or below, so that is the highest mip table entry read here.
    push.words[0] = d.mipTbp[level];
    push.words[1] = std::max(d.mipTbw[level], 1u);
    push.words[3] = LevelSize(d.tw, level);
    push.words[4] = LevelSize(d.th, level);
    // These four words are halved once per level like the size, but without a floor of 1: at level
    // 2, 64 becomes 16 and 2 becomes 0.
    for (int w = 7; w <= 10; ++w) push.words[w] >>= level;
  }
  // Mode 0 decodes texels; LoadClut sends mode 1 through the same pipeline layout to load a CLUT.
  push.mode = 0;
  push.row0 = row0;
  return push;
}

// Work groups needed to cover `size` texels at eight per group, rounded up: 8 gives 1, 9 gives 2
// and 0 gives 0.
uint32_t Groups(uint32_t size) { return (size + 7) / 8; }

}  // namespace

// Counts runs of CLUT rows handled by UploadClut, not single rows: a mask with two separate runs
// adds 2.
int ClutUpdates = 0;

// Replacement level bytes in 64 bits: sizes come from texture-pack files, and a hostile width
// must not wrap the check that keeps the copies inside the staged data.
uint64_t ReplacementLevelBytes(uint32_t format, uint32_t width, uint32_t height) {
  if (format == 0) return uint64_t{4} * width * height;
  // Blocks cover 4 x 4 texels and partial ones count whole, so a 5 x 5 level takes 2 x 2 = 4
  // blocks: 32 bytes in format 1 and 64 in the other block formats. The small levels of a chain
  // rely on this rounding.
  const uint64_t blocks = (uint64_t{width} + 3) / 4 * ((uint64_t{height} + 3) / 4);
  return blocks * (format == 1 ? 8 : 16);
}

void VulkanGsRenderer::UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width,
                                     uint32_t height) {
  // Draws already batched are recorded first, so they sample what this key held before the upload.
  FlushBatch();
  Texture* t = MakeTexture(key, width, height, 1);
  if (t == nullptr) return;
  // New texels end any earlier replacement binding, so BindReplacement has to come after the
  // upload to take effect. Sampling goes back to 0 because the image has a single level.
  t->replacement = 0;
  t->sampling = 0;
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  void* staging =
      RingAlloc(upload_rings, kStagingUsage, uint64_t{width} * height * 4, &buffer, &offset);
  if (staging == nullptr) return;
  // The texels are copied during the call, so the caller's buffer is not needed once this returns.
  std::memcpy(staging, rgba8, uint64_t{width} * height * 4);
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  CopyStagedToImage(t, buffer, offset, VK_IMAGE_ASPECT_COLOR_BIT, width, height);
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// First works out which levels of `data` are complete, then swaps the key's image and stages the
// data in one piece. Returns false for an unusable format or size, when not even the base level
// fits, or when the image or staging space cannot be had. Past the point where the old image is
// dropped, a false result leaves the key with no replacement.
bool VulkanGsRenderer::UploadReplacement(uint64_t key, uint32_t format, uint32_t width,
                                         uint32_t height, uint32_t levels, const void* data,
                                         size_t size) {
  if (format >= 5 || width == 0 || height == 0) return false;
  // Formats 1 to 4 are block compressed and need device support; format 0 is plain RGBA8 and does
  // not.
  if (format >= 1 && !BlockCompression()) return false;
  // The device limit is asked for once and kept; 0 means it has not been read yet.
  if (max_image_dimension == 0) {
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(gpu_->physical_device, &properties);
    max_image_dimension = properties.limits.maxImageDimension2D;
  }
  // An image larger than the device allows is invalid usage, not a failure to report.
  if (width > max_image_dimension || height > max_image_dimension) return false;
  // The eight entries match the cap of 8 on `wanted` below; raising one means raising the other.
  VkBufferImageCopy regions[8];
  uint32_t count = 0;
  uint64_t total = 0;
  // Never more levels than the full chain of the image: more would be invalid usage.
  uint32_t chain = 1;
  while (chain < 8 && (std::max(width, height) >> chain) != 0) ++chain;
  // A level count of 0 is taken as 1. For a 16 x 4 image the chain stops at 5 (16, 8, 4, 2, 1), so
  // asking for 8 levels gives at most 5.
  const uint32_t wanted = std::min({std::max(levels, 1u), 8u, chain});
  for (uint32_t i = 0; i < wanted; ++i) {
    const uint32_t w = LevelSize(width, i), h = LevelSize(height, i);
    const uint64_t bytes = ReplacementLevelBytes(format, w, h);
    // Levels are packed one after another, and the first that does not fit whole ends the list
    // while the earlier ones are kept. An 8 x 8 RGBA8 image with 330 bytes keeps two levels: 256 +
    // 64 = 320 fits, and another 16 would not.
    if (total + bytes > size) break;
    VkBufferImageCopy& r = regions[count++];
    r = VkBufferImageCopy{};
    // Relative to the start of `data` for now; the staging offset is added once the ring has given
    // one.
    r.bufferOffset = total;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    r.imageExtent = {w, h, 1};
    total += bytes;
  }
  if (count == 0) return false;

  // Batched draws may still refer to the old replacement, so they are recorded before it is
  // destroyed.
  FlushBatch();
  if (auto old = replacements.find(key); old != replacements.end()) {
    // The size is subtracted while the record is still owned by the map; after the move there is
    // nothing left to read it from.
    replacement_bytes -= old->second->bytes;
    DestroyTexture(std::move(old->second));
    replacements.erase(old);
    // The mutex guards the key set that HasReplacement reads. The lock ends with this block, so it
    // is not held while the image is created and filled.
    std::lock_guard<std::mutex> lock(replacement_mutex);
    replacement_keys.erase(key);
  }
  // The new record stays local until it is filled, so the failure paths below never leave a
  // half-made entry in the map.
  auto t = std::make_unique<Texture>();
  if (!CreateImage(t.get(), width, height,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   ReplacementFormat(format), 1, count, VK_SAMPLE_COUNT_1_BIT)) {
    return false;
  }
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  void* staging = RingAlloc(upload_rings, kStagingUsage, total, &buffer, &offset);
  if (staging == nullptr) {
    DestroyTexture(std::move(t));
    return false;
  }
  std::memcpy(staging, data, total);
  // The ring hands out a piece of a larger buffer, and Vulkan wants offsets from the start of that
  // buffer.
  for (uint32_t i = 0; i < count; ++i) regions[i].bufferOffset += offset;
  if (const VkCommandBuffer commands = gpu_->OpenCommands(); commands != VK_NULL_HANDLE) {
    TransitionTexture(commands, t.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // One command fills all levels, so the level count given to CreateImage has to be the same
    // `count` as the regions.
    vk.vkCmdCopyBufferToImage(commands, buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              count, regions);
    gpu_->ProfileMark(commands, 7);
    TransitionTexture(commands, t.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  // The same formula as in DecodeUpscaled: one level gives 256, four levels give 256 * 7 = 1792.
  // It is never 0 here, which is the value plain uploads and strips use.
  t->sampling = 256 * (2 * count - 1);
  t->last_used = frame_number;
  t->bytes = total;
  // Adds exactly what t->bytes holds, since that is what a later upload of the same key subtracts.
  replacement_bytes += total;
  replacements[key] = std::move(t);
  std::lock_guard<std::mutex> lock(replacement_mutex);
  // The key is published last, so HasReplacement answers true only after the record is in the map.
  replacement_keys.insert(key);
  return true;
}

bool VulkanGsRenderer::HasReplacement(uint64_t key) {
  // Reads the separate key set under its lock rather than the map of images, which the upload
  // changes without holding this mutex.
  std::lock_guard<std::mutex> lock(replacement_mutex);
  return replacement_keys.count(key) != 0;
}

void VulkanGsRenderer::BindReplacement(uint64_t textureKey, uint64_t replacementKey) {
  // A texture that is not known yet gets a record with no image, so the binding can be made before
  // any texels exist. The replacement key is stored without checking that it is loaded.
  auto& entry = textures[textureKey];
  if (entry == nullptr) entry = std::make_unique<Texture>();
  entry->replacement = replacementKey;
}

void VulkanGsRenderer::LinkReplacement(uint64_t replacementKey, uint64_t secondKey) {
  // A second key of 0 means no link, so it removes the entry instead of storing it; removing one
  // that is absent does nothing.
  if (secondKey != 0) {
    links[replacementKey] = secondKey;
  } else {
    links.erase(replacementKey);
  }
}

bool VulkanGsRenderer::BlockCompression() { return gpu_->bc_textures; }
bool VulkanGsRenderer::HasMipmaps() {
  // The mip pass runs inside the strip's storage image with the sets bound for the image decode,
  // so it is of no use without that pipeline.
  return mips_pipeline != VK_NULL_HANDLE && decode_image_pipeline != VK_NULL_HANDLE;
}
bool VulkanGsRenderer::HasUpscaler() {
  // The decode fills the first scratch image, the edge pipeline enlarges it and the plain one
  // makes the remaining small levels, so all three must exist.
  return decode_image_pipeline != VK_NULL_HANDLE && upscale_edge_pipeline != VK_NULL_HANDLE &&
         upscale_plain_pipeline != VK_NULL_HANDLE;
}
bool VulkanGsRenderer::HasShuffle() { return shuffle_pipeline != VK_NULL_HANDLE; }
bool VulkanGsRenderer::HasLocalCopy() { return local_copy_pipeline != VK_NULL_HANDLE; }

bool VulkanGsRenderer::SampledByDeferredPass(const Texture* t) const {
  // Without an open secondary command buffer there is no deferred pass whose draws could be
  // disturbed.
  if (pass.secondary == VK_NULL_HANDLE || t == nullptr || t->image == VK_NULL_HANDLE) return false;
  for (const Texture* s : pass.sampled) {
    // Compares image handles rather than record addresses, so another record naming the same image
    // also counts.
    if (s != nullptr && s->image == t->image) return true;
  }
  return false;
}

// Work recorded beside an open deferred pass runs before that pass, so writing into an image the
// pass samples would change draws already recorded. This gives the key a fresh image of the same
// size and leaves the old one to the pass. Callers must go on with the returned pointer, because
// `t` may no longer be the key's record.
Texture* VulkanGsRenderer::RenameSampledTexture(uint64_t key, Texture* t) {
  if (!SampledByDeferredPass(t)) return t;
  auto& entry = textures[key];
  std::unique_ptr<Texture> old = std::move(entry);
  // With an empty record in place, MakeTexture finds no image under this key to reuse and has to
  // create one.
  entry = std::make_unique<Texture>();
  Texture* fresh = MakeTexture(key, old->width, old->height, old->levels);
  if (fresh == nullptr || fresh->image == VK_NULL_HANDLE) {
    // On failure the old record goes back and is returned, still sampled by the pass. The callers
    // test SampledByDeferredPass again afterwards and then do not record beside the pass.
    textures[key] = std::move(old);
    return textures[key].get();
  }
  // The replacement key is not carried over; both callers set it to 0 right after.
  fresh->sampling = old->sampling;
  fresh->last_used = old->last_used;
  // Retired, not destroyed, because the open pass still reads the old image.
  RetireTexture(std::move(old));
  ++Counters.deferredRenamed;
  return fresh;
}

VkCommandBuffer VulkanGsRenderer::OpenWorkCommands(bool beside) {
  if (beside && pass.secondary != VK_NULL_HANDLE) {
    // Work the deferred pass does not depend on leaves it open.
    auto hook = std::move(gpu_->record_hook);
    // A moved-from hook may still hold a value, so it is cleared explicitly. With no hook set,
    // OpenCommands has nothing to call that would close the pass.
    gpu_->record_hook = nullptr;
    const VkCommandBuffer commands = gpu_->OpenCommands();
    // The hook is put back before the result is looked at, so a failed open does not lose it.
    gpu_->record_hook = std::move(hook);
    ++Counters.deferredWorkBeside;
    return commands;
  }
  return gpu_->OpenCommands();
}

// Stages the bytes at once and records a copy to byte `offset` of the CLUT buffer, so `bytes` may
// be freed after the call. No barrier is recorded here: the caller puts one before and one after,
// which lets UploadClut share them between several runs.
bool VulkanGsRenderer::WriteClutBytes(VkCommandBuffer commands, uint32_t offset, const void* bytes,
                                      uint32_t size) {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t staged = 0;
  void* staging = RingAlloc(upload_rings, kStagingUsage, size, &buffer, &staged);
  if (staging == nullptr || clut_buffer == VK_NULL_HANDLE) return false;
  std::memcpy(staging, bytes, size);
  const VkBufferCopy region{staged, offset, size};
  vk.vkCmdCopyBuffer(commands, buffer, clut_buffer, 1, &region);
  return true;
}

bool VulkanGsRenderer::EnsureDecodeImageSet(Texture* t) {
  // The set names t->view, so it lasts as long as the image does; ResetImage clears the handle,
  // and the next call here makes a new set.
  if (t->image_set != VK_NULL_HANDLE) return true;
  if (shaders == nullptr || shaders->decode_image_pool == VK_NULL_HANDLE ||
      t->view == VK_NULL_HANDLE || (t->usage & VK_IMAGE_USAGE_STORAGE_BIT) == 0) {
    return false;
  }
  auto allocate =
      VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = shaders->decode_image_pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &shaders->image_set_layout;
  if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &t->image_set) != VK_SUCCESS) {
    // A null handle is what makes a later call try again instead of taking the set as ready.
    t->image_set = VK_NULL_HANDLE;
    return false;
  }
  // The set promises the GENERAL layout, so callers move the image there before the dispatch.
  const VkDescriptorImageInfo image{VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_GENERAL};
  auto write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = t->image_set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  write.pImageInfo = &image;
  vk.vkUpdateDescriptorSets(gpu_->device, 1, &write, 0, nullptr);
  return true;
}

void VulkanGsRenderer::DestroyUpscaleScratch() {
  // Only the first scratch image gets a storage set of its own. It goes back to the pool before
  // the image is destroyed, because destruction resets the handle. Each image is tested by itself
  // since creation can fail between the two.
  if (shaders != nullptr && upscale_scratch_a.image_set != VK_NULL_HANDLE) {
    vk.vkFreeDescriptorSets(gpu_->device, shaders->decode_image_pool, 1,
                            &upscale_scratch_a.image_set);
    upscale_scratch_a.image_set = VK_NULL_HANDLE;
  }
  if (upscale_scratch_a.image != VK_NULL_HANDLE) DestroyImage(&upscale_scratch_a);
  if (upscale_scratch_b.image != VK_NULL_HANDLE) DestroyImage(&upscale_scratch_b);
}

bool VulkanGsRenderer::EnsureUpscaleScratch(uint32_t width, uint32_t height) {
  Texture& a = upscale_scratch_a;
  Texture& b = upscale_scratch_b;
  const bool have = a.image != VK_NULL_HANDLE && b.image != VK_NULL_HANDLE;
  // Testing one image is enough, as both are created with the same size.
  if (have && a.width >= width && a.height >= height) return true;
  // Read before the images are destroyed, since that resets their sizes to 0.
  const uint32_t oldWidth = have ? a.width : 0, oldHeight = have ? a.height : 0;
  if (a.image != VK_NULL_HANDLE || b.image != VK_NULL_HANDLE) {
    // Earlier commands may still use these images and the descriptor sets rewritten below, so they
    // have to be done first.
    gpu_->Finish("upscale scratch resized");
  }
  DestroyUpscaleScratch();
  // Each side only grows: a 1024 x 512 scratch asked for 512 x 1024 becomes 1024 x 1024, so
  // requests that alternate between the two shapes do not recreate it every time.
  const uint32_t w = std::max({512u, oldWidth, width});
  const uint32_t h = std::max({512u, oldHeight, height});
  if (!CreateImage(&a, w, h, kScratchUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                   VK_SAMPLE_COUNT_1_BIT) ||
      !CreateImage(&b, w, h, kScratchUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                   VK_SAMPLE_COUNT_1_BIT)) {
    DestroyUpscaleScratch();
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    // Set 0 samples the first image and writes the second, set 1 does the reverse. The upscale
    // passes swap direction by choosing a set, without updating descriptors while recording.
    const VkDescriptorImageInfo sampled{shaders->samplers[3], i == 0 ? a.view : b.view,
                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo storage{VK_NULL_HANDLE, i == 0 ? b.view : a.view,
                                        VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2];
    writes[0] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = upscale_sets[i];
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &sampled;
    // The copy carries over the target set and the count; only the binding, type and image differ.
    writes[1] = writes[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &storage;
    vk.vkUpdateDescriptorSets(gpu_->device, 2, writes, 0, nullptr);
  }
  // Each GS level is decoded into the first image, so the second needs no decode set.
  if (!EnsureDecodeImageSet(&a)) {
    DestroyUpscaleScratch();
    return false;
  }
  return true;
}

void VulkanGsRenderer::DecodeTexture(uint64_t key, const GsDecodeRequest* request) {
  FlushBatch();
  if (request == nullptr || memory_set == VK_NULL_HANDLE) return;
  const GsDecodeRequest& d = *request;
  // Upscaling takes textures of 8 to 1024 texels a side. When DecodeUpscaled returns false nothing
  // has been made for the key yet, and the plain strip decode takes over.
  if (d.upscale >= 2 && HasUpscaler() && d.tw >= 8 && d.th >= 8 && d.tw < 1025 && d.th < 1025 &&
      DecodeUpscaled(key, d)) {
    return;
  }
  DecodeStrip(key, d);
}

bool VulkanGsRenderer::DecodeUpscaled(uint64_t key, const GsDecodeRequest& d) {
  // Fourfold only when 4 or more is asked and both sides are at most 512; otherwise twofold.
  // Either way no side passes 2048 (512 * 4 or 1024 * 2).
  const uint32_t q = (d.upscale < 4 || d.tw >= 513 || d.th >= 513) ? 2 : 4;
  const uint32_t W = d.tw * q, H = d.th * q;
  const uint32_t m = std::max(W, H);
  // The level count stays within the image's own chain. The smallest longer side is 8 * 2 = 16,
  // whose chain 16, 8, 4, 2, 1 has 5 levels; 32 allows 6, 64 allows 7, and from 128 up it is held
  // at 8.
  const uint32_t L = m < 32 ? 5 : m < 64 ? 6 : m < 128 ? 7 : 8;
  if (!EnsureUpscaleScratch(W, H)) return false;
  Texture* t = MakeTexture(key, W, H, L);
  // From here on the result is true even if no image or command buffer can be had, so the strip
  // decode is not tried after it.
  if (t == nullptr) return true;
  t = RenameSampledTexture(key, t);
  t->replacement = 0;
  t->sampling = 256 * (2 * L - 1);
  // A new CLUT changes a buffer shared with other work, and an image the pass samples must not
  // change under it, so either one rules out recording beside the pass.
  const bool beside = d.clut == nullptr && !SampledByDeferredPass(t);
  const VkCommandBuffer commands = OpenWorkCommands(beside);
  if (commands == VK_NULL_HANDLE) return true;
  MemoryBarrier(commands);
  // 1024 bytes are the whole CLUT, 16 rows of 64. The second barrier makes them visible to the
  // decode that follows.
  if (d.clut != nullptr && WriteClutBytes(commands, 0, d.clut, 1024)) MemoryBarrier(commands);
  ForgetRecordedState();

  Texture* a = &upscale_scratch_a;
  Texture* b = &upscale_scratch_b;
  // Runs one upscale pass reading `from` (set `set` reads it) into the other scratch.
  auto pass = [&](VkPipeline pipeline, int set, Texture* from, Texture* to, const UpscalePush& p) {
    // The set and the images must agree: 0 for a to b, 1 for b to a. The transitions follow `from`
    // and `to`, while the shader follows the set. They also order this pass after the one that
    // wrote `from`.
    TransitionTexture(commands, from, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    TransitionTexture(commands, to, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->upscale_layout, 0,
                               1, &upscale_sets[set], 0, nullptr);
    vk.vkCmdPushConstants(commands, shaders->upscale_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(p), &p);
    vk.vkCmdDispatch(commands, Groups(p.dst_w), Groups(p.dst_h), 1);
    ++Counters.dispatches;
  };
  // Copies the top-left w x h of a scratch into one level of t.
  auto copy = [&](Texture* from, uint32_t level, uint32_t w, uint32_t h) {
    TransitionTexture(commands, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.extent = {w, h, 1};
    vk.vkCmdCopyImage(commands, from->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  };
  // Mode 0 is the GS's repeat mode, where filtering at an edge should take texels from the
  // opposite side.
  const uint32_t wrapX = d.wms == 0 ? 1 : 0, wrapY = d.wmt == 0 ? 1 : 0;
  // Each of the GS's own mip levels is decoded and upscaled by itself: a level made by halving
  // the upscaled base would show texels the title never gave for that level. The levels past the
  // GS's are halved from the last one.
  const uint32_t gsLevels = std::min(std::max(d.levels, 1u), std::min(L, 7u));
  Texture* result = b;
  uint32_t w = W, h = H;
  for (uint32_t level = 0; level < gsLevels; ++level) {
    // Row 0, because every level is decoded at the top left of the scratch image and not into a
    // strip.
    const DecodePush push = LevelPush(d, level, 0);
    const uint32_t sw = push.words[3], sh = push.words[4];
    TransitionTexture(commands, a, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, decode_image_pipeline);
    const VkDescriptorSet sets[2] = {memory_set, a->image_set};
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->image_layout, 0,
                               2, sets, 0, nullptr);
    vk.vkCmdPushConstants(commands, shaders->image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(push), &push);
    vk.vkCmdDispatch(commands, Groups(sw), Groups(sh), 1);
    ++Counters.dispatches;
    // The GS size stops at 1 before the enlarged image's level does, so the copy must be held to
    // the level: for an 8 wide texture at q = 4, level 4 is 1 texel and enlarges to 4, but level 4
    // of the 32 wide image is only 2.
    w = std::min(LevelSize(W, level), q * sw);
    h = std::min(LevelSize(H, level), q * sh);
    pass(upscale_edge_pipeline, 0, a, b, {sw, sh, 2 * sw, 2 * sh, wrapX, wrapY, 1.0f});
    result = b;
    if (q == 4) {
      // The second doubling writes back over the decoded texels, which the first pass has already
      // used. It goes straight to w x h, so no excess is produced for the copy to leave out.
      pass(upscale_edge_pipeline, 1, b, a, {2 * sw, 2 * sh, w, h, wrapX, wrapY, 0.75f});
      result = a;
    }
    copy(result, level, w, h);
  }
  // Starts from the size and scratch image the last GS level left behind. Rounding down with a
  // floor of 1 gives the same sizes as the image's own levels, and the two scratch images swap
  // roles each step.
  for (uint32_t level = gsLevels; level < L; ++level) {
    const uint32_t nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    Texture* to = result == a ? b : a;
    pass(upscale_plain_pipeline, result == a ? 0 : 1, result, to, {w, h, nw, nh, 0, 0, 0.0f});
    copy(to, level, nw, nh);
    result = to;
    w = nw;
    h = nh;
  }
  gpu_->ProfileMark(commands, 6);
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  return true;
}

void VulkanGsRenderer::DecodeStrip(uint64_t key, const GsDecodeRequest& d) {
  // `n` counts levels decoded from GS memory and `g` levels halved on the GPU. `g` exceeds 1 only
  // when the GS gives a single level, so at most one of them is above 1 and the larger sizes the
  // strip.
  const uint32_t n = std::min(std::max(d.levels, 1u), 7u);
  const uint32_t g = (d.levels <= 1 && HasMipmaps()) ? std::min(std::max(d.gpuLevels, 1u), 7u) : 1u;
  const uint32_t s = std::max(n, g);
  const uint32_t tw = std::max(d.tw, 1u), th = std::max(d.th, 1u);
  // The image has one Vulkan level, with the mips stacked below each other: a height of 64 and 4
  // levels make 64 + 32 + 16 + 8 = 120 rows. That is also why sampling stays 0.
  Texture* t = MakeTexture(key, tw, StripRow(th, s), 1);
  if (t == nullptr) return;
  t = RenameSampledTexture(key, t);
  t->replacement = 0;
  t->sampling = 0;
  const bool toImage = decode_image_pipeline != VK_NULL_HANDLE && EnsureDecodeImageSet(t);
  // Only the linear buffer has this limit. Checking level 0 is enough, as each level starts again
  // at the front of the buffer and none is larger.
  if (!toImage && uint64_t{tw} * th * 4 > kLinearBytes) return;
  const bool beside = d.clut == nullptr && !SampledByDeferredPass(t);
  const VkCommandBuffer commands = OpenWorkCommands(beside);
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  if (d.clut != nullptr && WriteClutBytes(commands, 0, d.clut, 1024)) MemoryBarrier(commands);
  ForgetRecordedState();

  if (toImage) {
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, decode_image_pipeline);
    const VkDescriptorSet sets[2] = {memory_set, t->image_set};
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->image_layout, 0,
                               2, sets, 0, nullptr);
    // The levels write separate rows and do not read each other, so no barrier is needed between
    // these dispatches.
    for (uint32_t level = 0; level < n; ++level) {
      const DecodePush push = LevelPush(d, level, StripRow(th, level));
      vk.vkCmdPushConstants(commands, shaders->image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            sizeof(push), &push);
      vk.vkCmdDispatch(commands, Groups(push.words[3]), Groups(push.words[4]), 1);
      ++Counters.dispatches;
      gpu_->ProfileMark(commands, 6);
    }
    if (g >= 2) {
      vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, mips_pipeline);
      // Each level is made from the one above, so its rows must be written before they are read.
      // For a height of 64, level 2 reads 32 rows from row 64 and writes 16 from row 96. The sets
      // and layout bound for the decode stay in use.
      for (uint32_t level = 1; level < g; ++level) {
        MemoryBarrier(commands);
        const MipPush push{LevelSize(tw, level),     LevelSize(th, level),
                           StripRow(th, level - 1),  StripRow(th, level),
                           LevelSize(tw, level - 1), LevelSize(th, level - 1)};
        vk.vkCmdPushConstants(commands, shaders->image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                              sizeof(push), &push);
        vk.vkCmdDispatch(commands, Groups(push.w), Groups(push.h), 1);
        ++Counters.dispatches;
      }
      gpu_->ProfileMark(commands, 6);
    }
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    return;
  }

  // The linear road: each level through the linear buffer, then copied into its strip rows.
  for (uint32_t level = 0; level < n; ++level) {
    // The previous level's copy must finish reading the linear buffer before this dispatch
    // overwrites it.
    if (level > 0) MemoryBarrier(commands);
    const uint32_t row = StripRow(th, level);
    // Row 0 here, since the texels land at the front of the linear buffer; the strip row is
    // applied by the copy's image offset.
    DecodePush push = LevelPush(d, level, 0);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, decode_pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->memory_layout, 0,
                               1, &memory_set, 0, nullptr);
    vk.vkCmdPushConstants(commands, shaders->memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(push), &push);
    const uint32_t lw = push.words[3], lh = push.words[4];
    vk.vkCmdDispatch(commands, Groups(lw), Groups(lh), 1);
    ++Counters.dispatches;
    gpu_->ProfileMark(commands, 6);
    MemoryBarrier(commands);
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy{};
    // Rows in the buffer are `lw` texels apart, which has to be said because the copied width may
    // be clamped to less.
    copy.bufferRowLength = lw;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {0, static_cast<int32_t>(row), 0};
    copy.imageExtent = {std::min(t->width, lw), std::min(t->height - row, lh), 1};
    vk.vkCmdCopyBufferToImage(commands, linear_buffer, t->image,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    gpu_->ProfileMark(commands, 6);
  }
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  MemoryBarrier(commands);
}

// Loads a CLUT by running the decode shader in mode 1 over a source one row high. It is recorded
// after the batched draws, so those keep the earlier CLUT, and the closing barrier makes the new
// one visible to later decodes.
void VulkanGsRenderer::LoadClut(const GsClutLoad* load) {
  FlushBatch();
  if (load == nullptr || decode_pipeline == VK_NULL_HANDLE || memory_set == VK_NULL_HANDLE) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  ForgetRecordedState();
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, decode_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->memory_layout, 0, 1,
                             &memory_set, 0, nullptr);
  DecodePush push{};
  push.words[0] = load->cbp;
  push.words[1] = 1;
  push.words[2] = load->cpsm;
  // 256 entries for 8-bit textures and 16 for 4-bit ones, which come to 32 and 2 work groups.
  push.words[3] = load->eightBit != 0 ? 256 : 16;
  push.words[4] = 1;
  push.words[11] = load->texaLow;
  push.words[12] = load->ta1;
  push.words[13] = load->csa;
  push.mode = 1;
  vk.vkCmdPushConstants(commands, shaders->memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                        sizeof(push), &push);
  vk.vkCmdDispatch(commands, Groups(push.words[3]), 1, 1);
  ++Counters.dispatches;
  gpu_->ProfileMark(commands, 6);
  MemoryBarrier(commands);
}

void VulkanGsRenderer::UploadClut(const void* clut1024, uint32_t rowMask) {
  // One bit for each 64-byte row of the 1024-byte CLUT; higher bits are dropped. An empty mask
  // returns before the batch is flushed.
  const uint32_t mask = rowMask & 0xFFFF;
  if (mask == 0 || clut1024 == nullptr) return;
  FlushBatch();
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  const auto* bytes = static_cast<const uint8_t*>(clut1024);
  for (uint32_t i = 0; i < 16;) {
    if ((mask & (1u << i)) == 0) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j < 16 && (mask & (1u << j)) != 0) ++j;
    // Neighbouring rows go in one copy: mask 0xF3 gives 128 bytes at offset 0 and 256 bytes at
    // offset 256.
    WriteClutBytes(commands, i * 64, bytes + i * 64, (j - i) * 64);
    ++ClutUpdates;
    i = j;
  }
  MemoryBarrier(commands);
}

// Records nothing itself. The shuffle is kept pending, and following ones that differ only by an
// even step are added to it as a count, until FlushBatch records the run.
void VulkanGsRenderer::Shuffle(const GsShuffle* shuffle) {
  if (shuffle == nullptr) return;
  const GsShuffle& r = *shuffle;
  if (batch.shufflePending) {
    const GsShuffle& first = batch.pendingShuffle;
    // Every field but a strip's start and end (words at 16 and 24) and the bytes at 78 and 79.
    bool same = true;
    // Words 4 and 6 are skipped here and checked through the span and step below. In word 19 only
    // the low half counts.
    for (int w = 0; w < 20 && same; ++w) {
      uint32_t mask = ~0u;
      if (w == 4 || w == 6) mask = 0;
      if (w == 19) mask = 0x0000FFFF;
      same = ((r.words[w] ^ first.words[w]) & mask) == 0;
    }
    const int32_t start = static_cast<int32_t>(r.words[4]);
    const int32_t span = static_cast<int32_t>(r.words[6]) - start;
    const int32_t firstStart = static_cast<int32_t>(first.words[4]);
    const int32_t firstSpan = static_cast<int32_t>(first.words[6]) - firstStart;
    const int32_t firstEnd = static_cast<int32_t>(first.words[6]);
    if (same && span == firstSpan) {
      // The second strip sets the step and must start at or after the first one's end, so strips
      // in a run do not overlap.
      if (batch.shuffleCount == 1 && start >= firstEnd) {
        batch.shuffleStep = static_cast<uint32_t>(start - firstStart);
        ++batch.shuffleCount;
        return;
      }
      // Later strips must land exactly on the step: after strips at 0 to 8 and 16 to 24 the step
      // is 16, and the third has to start at 2 * 16 = 32. Anything else starts a new run.
      if (batch.shuffleCount > 1 &&
          start == firstStart + static_cast<int32_t>(batch.shuffleCount * batch.shuffleStep)) {
        ++batch.shuffleCount;
        return;
      }
    }
  }
  // Draws batched before the shuffle are recorded before it (and so is a pending run).
  FlushBatch();
  batch.pendingShuffle = r;
  // A run of one has no step yet; the next strip that fits supplies it.
  batch.shuffleStep = 0;
  batch.shuffleCount = 1;
  batch.shufflePending = true;
}

void VulkanGsRenderer::LocalCopy(const GsLocalCopy* copy) {
  // An empty or too large rectangle is dropped before the flush, so it leaves the batch as it was.
  if (copy == nullptr || local_copy_pipeline == VK_NULL_HANDLE || copy->w == 0 || copy->h == 0 ||
      uint64_t{copy->w} * copy->h * 4 > kLinearBytes) {
    return;
  }
  FlushBatch();
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  ForgetRecordedState();
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, local_copy_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->memory_layout, 0, 1,
                             &memory_set, 0, nullptr);
  uint32_t push[13];
  // The request fills the words before index 12, which holds the pass number, so GsLocalCopy may
  // not grow past 48 bytes.
  std::memcpy(push, copy, sizeof(GsLocalCopy));
  for (uint32_t pass = 0; pass < 2; ++pass) {
    // The second pass covers the same rectangle and must see what the first one wrote.
    if (pass == 1) MemoryBarrier(commands);
    push[12] = pass;
    vk.vkCmdPushConstants(commands, shaders->memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(push), push);
    vk.vkCmdDispatch(commands, Groups(copy->w), Groups(copy->h), 1);
    ++Counters.dispatches;
  }
  gpu_->ProfileMark(commands, 2);
  // Later decodes and draws read GS memory, so the copy's writes have to be visible to them.
  MemoryBarrier(commands);
}

}  // namespace ps2gpu
