// Moving data between the GS model's memory, the GPU's copy of it and the GPU images: uploads of
// CPU blocks, read-backs, and swizzles of targets and depth buffers in GS address order.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/command_recording.h"
#include "gpu/gpu_profile.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
namespace {

// GS memory is addressed here in blocks of 256 bytes, so 0x4000 of them make 4 MiB. MemoryWrite
// and MemoryRead cut their block ranges off at this end.
constexpr uint32_t kBlocks = 0x4000;

// Turns a GS pixel format into its place in swizzle_image_variants. The numbers 0 to 3 go straight
// into the index SwizzleTarget computes, so they must agree with the order in which that table is
// filled. A format without a place gives -1, and SwizzleTarget then stays with the general
// pipeline.
int VariantFormat(uint32_t psm) {
  switch (psm) {
    case 0x00:
      return 0;
    case 0x01:
      return 1;
    case 0x02:
      return 2;
    case 0x0A:
      return 3;
    default:
      return -1;
  }
}

// A host buffer that lives for one operation.
class HostBuffer {
 public:
  // Creation can fail, so ok() has to be asked before the buffer is used. The renderer is held as
  // a plain pointer and must outlive this object, because the destructor goes through it to reach
  // the device.
  HostBuffer(VulkanGsRenderer* renderer, uint64_t size) : renderer_(renderer) {
    ok_ = renderer->MakeMappedBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer_, &memory_,
                                     &mapped_);
  }
  ~HostBuffer() {
    // A copy that never finished may still write into it: then it is only forgotten.
    if (!ok_ || renderer_->gpu()->slots_hung) return;
    const VkDevice device = renderer_->gpu()->device;
    // The GPU must be done with the buffer by now, which is why the read-backs call Finish while
    // the object is still in scope. The buffer goes before the memory it is bound to.
    vk.vkUnmapMemory(device, memory_);
    vk.vkDestroyBuffer(device, buffer_, nullptr);
    vk.vkFreeMemory(device, memory_, nullptr);
  }
  // A copy would hold the same handles, and the second destructor would free them again.
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  bool ok() const { return ok_; }
  VkBuffer buffer() const { return buffer_; }
  // The GPU's data is here only once the recorded copy has run, so read it after Finish.
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(mapped_); }

 private:
  VulkanGsRenderer* renderer_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;
  bool ok_ = false;
};

// The index counts texels, not bytes: index 3 reads bytes 12 to 15. Going through memcpy keeps the
// read valid whatever the alignment of the byte pointer.
uint32_t TexelWord(const uint8_t* bytes, uint64_t index) {
  uint32_t value;
  std::memcpy(&value, bytes + index * 4, 4);
  return value;
}

}  // namespace

// Makes every earlier write visible to every later command, whatever the stage. The methods below
// put it around their work on GS memory, so that copies, compute swizzles and depth draws that
// touch the same blocks run in the order they were recorded.
void VulkanGsRenderer::MemoryBarrier(VkCommandBuffer commands) {
  RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                      VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// Undoes a depth encoding of two linear pieces that meet at 511/1024. Below that point z is the
// value times 2^33, rounded: 0.25 gives 0x80000000. The point itself corresponds to 0xFF800000,
// where the second piece takes over, so z rises without a gap. Zero and negative values give 0.
uint32_t ZOfStoredDepth(float f) {
  const double value = f;
  if (value < 0.4990234375) {
    const double z = std::floor(value * 8589934592.0 + 0.5);
    return z > 0 ? static_cast<uint32_t>(std::min(z, 4294967295.0)) : 0;
  }
  // The upper piece has one z per 2^-24, the spacing of floats between 0.5 and 1, so each of the
  // top 0x800000 z values has a float of its own; the steeper lower scale could not tell them
  // apart there. For 0.5 the difference is 2^-10, which gives 0x4000 and so 0xFF804000. The cap of
  // 8388607 makes the largest result 0xFFFFFFFF.
  const double above = std::min((value - 0.4990234375) * 16777216.0 + 0.5, 8388607.0);
  return 0xFF800000u + static_cast<uint32_t>(above);
}

// Copies the pixels into an upload ring at once, so the caller may release them on return, and
// records the transfer to the image for later. Rows must be packed, at 4 bytes a pixel. If the
// ring has no room to give, the image keeps its old contents.
void VulkanGsRenderer::UploadPixels(Texture* t, const uint32_t* pixels, uint32_t width,
                                    uint32_t height) {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  void* staging =
      RingAlloc(upload_rings, kStagingUsage, uint64_t{width} * height * 4, &buffer, &offset);
  if (staging == nullptr) return;
  std::memcpy(staging, pixels, uint64_t{width} * height * 4);
  CopyStagedToImage(t, buffer, offset, VK_IMAGE_ASPECT_COLOR_BIT, width, height);
}

// Records a copy of staged data into level 0 of the image. The row length in the copy stays 0,
// which to Vulkan means rows packed at the given width, so the staging data must have no padding.
// The aspect lets the same path serve colour and depth.
void VulkanGsRenderer::CopyStagedToImage(Texture* t, VkBuffer buffer, uint64_t offset,
                                         VkImageAspectFlags aspect, uint32_t width,
                                         uint32_t height) {
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  copy.imageSubresource = {aspect, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vk.vkCmdCopyBufferToImage(commands, buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                            &copy);
  gpu_->ProfileMark(commands, 7);
}

// Replaces the blocks from firstBlock up to, but not including, endBlock. Blocks beyond the end of
// memory are dropped, and nothing is read from data for them. For blocks 0x10 to 0x12 the copy is
// 512 bytes to offset 4096.
void VulkanGsRenderer::MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) {
  const uint32_t end = std::min(endBlock, kBlocks);
  if (firstBlock >= end || gs_memory_buffer == VK_NULL_HANDLE) return;
  // Draws still queued belong before this write, so they have to be recorded before the copy is.
  FlushBatch();
  const uint64_t bytes = uint64_t{end - firstBlock} * 256;
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  void* staging = RingAlloc(upload_rings, kStagingUsage, bytes, &buffer, &offset);
  if (staging == nullptr) return;
  std::memcpy(staging, data, bytes);
  VkCommandBuffer commands;
  if (pass.secondary != VK_NULL_HANDLE) {
    // A copy beside an open deferred pass leaves the pass open.
    auto hook = std::move(gpu_->record_hook);
    // A moved-from hook is not certain to be empty, so it is cleared explicitly: OpenCommands must
    // find no hook here, or it could end the deferred pass. The hook goes back before the null
    // check below, so a failed OpenCommands does not lose it.
    gpu_->record_hook = nullptr;
    commands = gpu_->OpenCommands();
    gpu_->record_hook = std::move(hook);
    ++Counters.deferredWorkBeside;
  } else {
    commands = gpu_->OpenCommands();
  }
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  const VkBufferCopy region{offset, uint64_t{firstBlock} * 256, bytes};
  vk.vkCmdCopyBuffer(commands, buffer, gs_memory_buffer, 1, &region);
  gpu_->ProfileMark(commands, 4);
  MemoryBarrier(commands);
}

// Reads blocks back and waits for the GPU, so it is costly in the middle of a frame. When the
// buffer is missing or no host buffer can be made, the part of out that lies inside memory is left
// as it was.
void VulkanGsRenderer::MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) {
  uint32_t end = endBlock;
  if (end > kBlocks) {
    // Blocks past the end of memory read as zero. For blocks 0x3FFE to 0x4002, zeroFrom is 0x4000,
    // so the second 512 bytes of out are cleared and the copy below fills the first 512. A range
    // that starts past the end is cleared whole, and the next check returns.
    const uint32_t zeroFrom = std::max(firstBlock, kBlocks);
    std::memset(static_cast<uint8_t*>(out) + uint64_t{zeroFrom - firstBlock} * 256, 0,
                uint64_t{end - zeroFrom} * 256);
    end = kBlocks;
  }
  if (firstBlock >= end || gs_memory_buffer == VK_NULL_HANDLE) return;
  FlushBatch();
  const uint64_t bytes = uint64_t{end - firstBlock} * 256;
  HostBuffer host(this, bytes);
  if (!host.ok()) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands != VK_NULL_HANDLE) {
    MemoryBarrier(commands);
    const VkBufferCopy region{uint64_t{firstBlock} * 256, 0, bytes};
    vk.vkCmdCopyBuffer(commands, gs_memory_buffer, host.buffer(), 1, &region);
    gpu_->ProfileMark(commands, 4);
    MemoryBarrier(commands);
  }
  // Until here the copy is merely recorded, so the mapped bytes may be read only after this call.
  gpu_->Finish("a memory read-back");
  std::memcpy(out, host.bytes(), bytes);
}

// Changes single 32-bit words of GS memory through a compute shader, with a value and a mask for
// each, instead of uploading whole blocks. The patches travel in push constants, so no staging
// memory is needed.
void VulkanGsRenderer::PatchMemory(const GsWordPatch* patches, size_t count) {
  if (count == 0 || patch_pipeline == VK_NULL_HANDLE) return;
  FlushBatch();
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, patch_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->patch_layout, 0, 1,
                             &memory_set, 0, nullptr);
  // One dispatch takes 8 patches of 4 words, 128 bytes in all, which is the push constant size
  // every Vulkan device must offer. Ten patches take two dispatches, the second with six slots
  // left at zero.
  for (size_t first = 0; first < count; first += 8) {
    uint32_t slots[32] = {};
    for (size_t i = 0; i < 8 && first + i < count; ++i) {
      const GsWordPatch& patch = patches[first + i];
      // 0xFFFFF is the last 32-bit word of the 4 MiB. A patch beyond it is skipped, and its slot
      // keeps the zeros, mask included, that the array starts with.
      if (patch.word > 0xFFFFF) continue;
      slots[i * 4] = patch.word;
      slots[i * 4 + 1] = patch.value;
      slots[i * 4 + 2] = patch.mask;
    }
    vk.vkCmdPushConstants(commands, shaders->patch_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 128,
                          slots);
    vk.vkCmdDispatch(commands, 1, 1, 1);
    ++Counters.dispatches;
  }
  gpu_->ProfileMark(commands, 4);
  MemoryBarrier(commands);
}

// Makes the storage-image descriptor set for a texture on first use and keeps it on the texture.
// The set points at t->view, so it has to be dropped whenever that view is replaced. A failed
// allocation leaves the handle null, and the next call tries again.
bool VulkanGsRenderer::EnsureImageSet(Texture* t) {
  if (t->image_set == VK_NULL_HANDLE && t->view != VK_NULL_HANDLE && shaders != nullptr) {
    auto allocate =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = shaders->image_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &shaders->image_set_layout;
    if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &t->image_set) == VK_SUCCESS) {
      // The layout named here must be the image's layout when the shader runs, which is why
      // SwizzleTarget moves the image to GENERAL before it dispatches.
      const VkDescriptorImageInfo image{VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_GENERAL};
      auto write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      write.dstSet = t->image_set;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      write.pImageInfo = &image;
      vk.vkUpdateDescriptorSets(gpu_->device, 1, &write, 0, nullptr);
    } else {
      t->image_set = VK_NULL_HANDLE;
    }
  }
  return t->image_set != VK_NULL_HANDLE;
}

// The depth counterpart of EnsureImageSet: the shader samples the depth instead of using a storage
// image. It takes depth_view because a view that is sampled may name just one aspect, while
// d->view is bound as both depth and stencil in DrawMemoryDepth.
bool VulkanGsRenderer::EnsureDepthSet(Texture* d) {
  if (d->depth_set == VK_NULL_HANDLE && d->depth_view != VK_NULL_HANDLE && shaders != nullptr) {
    auto allocate =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = shaders->texture_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &shaders->depth_source_set_layout;
    if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &d->depth_set) == VK_SUCCESS) {
      const VkDescriptorImageInfo image{shaders->samplers[3], d->depth_view,
                                        VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
      auto write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      write.dstSet = d->depth_set;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      write.pImageInfo = &image;
      vk.vkUpdateDescriptorSets(gpu_->device, 1, &write, 0, nullptr);
    } else {
      d->depth_set = VK_NULL_HANDLE;
    }
  }
  return d->depth_set != VK_NULL_HANDLE;
}

// Runs the compute shader that moves pixels between GS memory and a colour target, with
// p.to_memory choosing the direction. It orders accesses to the image but not to the GS memory
// buffer; the barriers for that are the caller's. Without a descriptor set or a pipeline, nothing
// is dispatched.
void VulkanGsRenderer::SwizzleTarget(VkCommandBuffer commands, const SwizzleParams& p, Texture* t) {
  TransitionTexture(commands, t, VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  EnsureImageSet(t);
  if (memory_set == VK_NULL_HANDLE || t->image_set == VK_NULL_HANDLE) return;
  VkPipeline pipeline = swizzle_image_pipeline;
  const int format = VariantFormat(p.psm);
  // A specialised pipeline exists per format, direction and scale. The index is built in that
  // order: psm 0x02 is format 2, so to memory at scale 3 it is (2 * 2 + 1) * 4 + 2 = 22, and the
  // highest index is 31. Anything outside these ranges, or a null entry, uses the general
  // pipeline.
  if (p.depth == 0 && p.to_memory <= 1 && p.scale >= 1 && p.scale <= 4 && format >= 0) {
    const VkPipeline variant =
        swizzle_image_variants[(static_cast<uint32_t>(format) * 2 + p.to_memory) * 4 + p.scale - 1];
    if (variant != VK_NULL_HANDLE) pipeline = variant;
  }
  if (pipeline == VK_NULL_HANDLE) return;
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  const VkDescriptorSet sets[2] = {memory_set, t->image_set};
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->image_layout, 0, 2,
                             sets, 0, nullptr);
  vk.vkCmdPushConstants(commands, shaders->image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof p,
                        &p);
  // Groups cover 8 by 8 pixels at GS resolution, rounded up. Note that cols is an end column while
  // rows is a count: columns 100 to 640 give (540 + 7) / 8 = 68 groups. The callers make sure col0
  // is below cols, since the unsigned difference would otherwise wrap.
  vk.vkCmdDispatch(commands, (p.cols - p.col0 + 7) / 8, (p.rows + 7) / 8, 1);
  ++Counters.dispatches;
  gpu_->ProfileMark(commands, 2);
}

// Writes part of a target back to GS memory. The ends are exclusive and are clamped to the target.
// False means there is no such target; true means it exists, even when the range was empty and
// nothing was recorded.
bool VulkanGsRenderer::TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd,
                                      uint32_t rowEnd, uint32_t firstRow, uint32_t firstColumn) {
  FlushBatch();
  auto found = targets.find(TargetKey{fbp, fbw, psm});
  if (found == targets.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* t = found->second.get();
  const uint32_t rows = std::min(t->height, rowEnd);
  const uint32_t cols = std::min(t->width, columnEnd);
  if (firstRow < rows && firstColumn < cols) {
    const VkCommandBuffer commands = gpu_->OpenCommands();
    if (commands == VK_NULL_HANDLE) return true;
    // A frame base counts pages of 32 blocks, so fbp 0x70 starts at block 0xE00. The fifth value
    // is a row count, not an end: rows 32 to 64 of a target 48 high give 16.
    const SwizzleParams p{
        fbp * 32, fbw,      psm,      cols, rows - firstRow, t->width * t->scale, 1,
        0,        firstRow, t->scale, 0,    firstColumn};
    SwizzleTarget(commands, p, t);
    MemoryBarrier(commands);
  }
  return true;
}

// Fills a whole target from GS memory, creating it if needed. The size used is that of the target
// GetTarget returns, which need not be the size asked for.
void VulkanGsRenderer::MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                                      uint32_t height) {
  FlushBatch();
  // Must be asked before GetTarget, which can create the target and would make the answer useless.
  const bool existed = HasTarget(fbp, fbw, psm);
  GsDrawState state;
  state.fbp = fbp;
  state.fbw = fbw;
  state.psm = psm;
  state.width = width;
  state.height = height;
  Texture* t = GetTarget(state);
  if (t == nullptr) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  // keep is set for a target that was there before, in reload mode, at scale 2 or more. A target
  // made by this call has no earlier picture to keep.
  const uint32_t keep = existed && reload_mode && t->scale >= 2 ? 1 : 0;
  const SwizzleParams p{fbp * 32, fbw, psm, t->width, t->height, t->width * t->scale,
                        0,        0,   0,   t->scale, keep,      0};
  SwizzleTarget(commands, p, t);
  MemoryBarrier(commands);
}

// Refreshes a rectangle of an existing target. If the target does not exist yet, all of it is
// loaded, since otherwise the area outside the rectangle would hold nothing from GS memory.
void VulkanGsRenderer::MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                                          uint32_t height, uint32_t firstRow, uint32_t rowCount,
                                          uint32_t firstColumn, uint32_t columnEnd) {
  if (!HasTarget(fbp, fbw, psm)) {
    MemoryToTarget(fbp, fbw, psm, width, height);
    return;
  }
  FlushBatch();
  GsDrawState state;
  state.fbp = fbp;
  state.fbw = fbw;
  state.psm = psm;
  state.width = width;
  state.height = height;
  Texture* t = GetTarget(state);
  if (t == nullptr || firstRow >= t->height) return;
  const uint32_t cols = std::min(t->width, columnEnd);
  // The check above has put firstRow below the height, so the subtraction cannot wrap. With height
  // 224, firstRow 200 and rowCount 64, 24 rows remain.
  const uint32_t rows = std::min(t->height - firstRow, rowCount);
  if (firstColumn >= cols) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  const uint32_t keep = t->scale >= 2 && reload_mode ? 1 : 0;
  const SwizzleParams p{fbp * 32, fbw, psm,      cols,     rows, t->width * t->scale,
                        0,        0,   firstRow, t->scale, keep, firstColumn};
  SwizzleTarget(commands, p, t);
  MemoryBarrier(commands);
}

// Writes part of a depth buffer back to GS memory. Width and height are part of the key, so a
// buffer at the same zbp but of another size is not found and gives false. As in TargetToMemory,
// true says that the buffer exists, not that something was copied.
bool VulkanGsRenderer::DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                                     uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                                     uint32_t firstRow, uint32_t firstColumn) {
  FlushBatch();
  auto found = depth_buffers.find(DepthKey{zbp, width, height});
  if (found == depth_buffers.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* d = found->second.get();
  const uint32_t rows = std::min(d->height, rowEnd);
  const uint32_t cols = std::min(d->width, columnEnd);
  if (firstRow >= rows || firstColumn >= cols) return true;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return true;
  const SwizzleParams p{zbp * 32, fbw,      psm,      cols, rows - firstRow, d->width * d->scale, 1,
                        1,        firstRow, d->scale, 0,    firstColumn};
  // The depth is sampled in the shader, so the image needs the read-only layout that
  // EnsureDepthSet wrote into the descriptor.
  TransitionTexture(commands, d, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  EnsureDepthSet(d);
  if (memory_set != VK_NULL_HANDLE && d->depth_set != VK_NULL_HANDLE &&
      depth_read_pipeline != VK_NULL_HANDLE) {
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, depth_read_pipeline);
    const VkDescriptorSet sets[2] = {memory_set, d->depth_set};
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->depth_read_layout,
                               0, 2, sets, 0, nullptr);
    vk.vkCmdPushConstants(commands, shaders->depth_read_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof p, &p);
    vk.vkCmdDispatch(commands, (cols - firstColumn + 7) / 8, (rows - firstRow + 7) / 8, 1);
    ++Counters.dispatches;
    gpu_->ProfileMark(commands, 2);
  }
  MemoryBarrier(commands);
  return true;
}

// Loads depth from GS memory by drawing one triangle over the image with a fragment shader that
// reads the memory buffer. The viewport spans the whole image, and the scissor alone picks the
// rows. p.col0 is not looked at, and both callers pass 0. The layout change comes first because it
// may not be recorded inside the rendering pass.
void VulkanGsRenderer::DrawMemoryDepth(VkCommandBuffer commands, const SwizzleParams& p,
                                       Texture* d) {
  d->msaa_stale = 1;
  TransitionTexture(
      commands, d, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  if (depth_write_pipeline == VK_NULL_HANDLE || memory_set == VK_NULL_HANDLE) return;
  const uint32_t s = d->scale;
  auto attachment =
      VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  attachment.imageView = d->view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  // Loading matters even though depth is being written: rows outside the scissor keep their depth,
  // and the stencil attached alongside keeps its contents.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {d->width * s, d->height * s}};
  info.layerCount = 1;
  info.pDepthAttachment = &attachment;
  info.pStencilAttachment = &attachment;
  // The last argument packs the unscaled size, width in the low half and height in the high half.
  if (!BeginPass(commands, info, d->width | uint64_t{d->height} << 32)) return;
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, depth_write_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, shaders->depth_write_layout,
                             0, 1, &memory_set, 0, nullptr);
  vk.vkCmdPushConstants(commands, shaders->depth_write_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                        sizeof p, &p);
  const VkViewport viewport{
      0, 0, static_cast<float>(d->width * s), static_cast<float>(d->height * s), 0, 1};
  vk.vkCmdSetViewport(commands, 0, 1, &viewport);
  // The scissor is the overlap of the area BeginPass settled on and the wanted rows, in image
  // pixels. At scale 2 with row0 16 and 32 rows, a full pass area gives y from 32 to 96. The sums
  // are done in 64 bits so that they cannot overflow.
  const VkRect2D area = pass.pass_area;
  const int64_t x1 = std::min<int64_t>(area.offset.x + int64_t{area.extent.width},
                                       int64_t{s} * std::min(d->width, p.cols));
  const int64_t y0 = std::max<int64_t>(area.offset.y, int64_t{s} * std::min(d->height, p.row0));
  const int64_t y1 = std::min<int64_t>(area.offset.y + int64_t{area.extent.height},
                                       int64_t{s} * std::min(d->height, p.row0 + p.rows));
  const int64_t x0 = area.offset.x;
  // With no overlap the scissor stays empty. The draw then touches nothing, but the pass is still
  // closed in the normal way.
  VkRect2D scissor{};
  if (x1 > x0 && y1 > y0) {
    scissor = {{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
               {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
  }
  vk.vkCmdSetScissor(commands, 0, 1, &scissor);
  vk.vkCmdDraw(commands, 3, 1, 0, 0);
  ++Counters.draws;
  EndOwnPass(commands);
  gpu_->ProfileMark(commands, 2);
}

// Fills a whole depth buffer from GS memory, at the size of the buffer GetDepthBuffer returns.
// Unlike colour targets there is no keep choice: the field is 0 here and in MemoryToDepthRows.
void VulkanGsRenderer::MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                                     uint32_t psm) {
  FlushBatch();
  Texture* d = GetDepthBuffer(zbp, width, height);
  if (d == nullptr) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  const SwizzleParams p{zbp * 32, fbw, psm, d->width, d->height, d->width * d->scale,
                        0,        1,   0,   d->scale, 0,         0};
  DrawMemoryDepth(commands, p, d);
  MemoryBarrier(commands);
}

// Refreshes a band of full-width rows. A buffer that does not exist yet is loaded whole, so that
// rows outside the band also come from GS memory.
void VulkanGsRenderer::MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height,
                                         uint32_t fbw, uint32_t psm, uint32_t firstRow,
                                         uint32_t rowCount) {
  if (depth_buffers.count(DepthKey{zbp, width, height}) == 0) {
    MemoryToDepth(zbp, width, height, fbw, psm);
    return;
  }
  FlushBatch();
  Texture* d = GetDepthBuffer(zbp, width, height);
  if (d == nullptr || firstRow >= d->height) return;
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  MemoryBarrier(commands);
  const SwizzleParams p{zbp * 32,
                        fbw,
                        psm,
                        d->width,
                        std::min(d->height - firstRow, rowCount),
                        d->width * d->scale,
                        0,
                        1,
                        firstRow,
                        d->scale,
                        0,
                        0};
  DrawMemoryDepth(commands, p, d);
  MemoryBarrier(commands);
}

// Records the copy and then waits through Finish, so on return the caller can read the mapped
// buffer. The size is in image pixels of the chosen level, with scaling already applied, and the
// rows arrive packed.
void VulkanGsRenderer::CopyImageToHost(Texture* t, VkBuffer buffer, VkImageAspectFlags aspect,
                                       uint32_t width, uint32_t height, const char* label,
                                       uint32_t level) {
  if (const VkCommandBuffer commands = gpu_->OpenCommands(); commands != VK_NULL_HANDLE) {
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {aspect, level, 0, 1};
    copy.imageExtent = {width, height, 1};
    vk.vkCmdCopyImageToBuffer(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                              &copy);
    gpu_->ProfileMark(commands, 10);
  }
  gpu_->Finish(label);
}

// Gives one GS z value per unscaled pixel, replacing what out held. The image is read at full
// scaled size and thinned out on the CPU.
bool VulkanGsRenderer::ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                                 std::vector<uint32_t>* out) {
  FlushBatch();
  auto found = depth_buffers.find(DepthKey{zbp, width, height});
  if (found == depth_buffers.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* d = found->second.get();
  const uint32_t s = d->scale;
  const uint32_t fullWidth = width * s;
  const uint32_t fullHeight = height * s;
  HostBuffer host(this, uint64_t{fullWidth} * fullHeight * 4);
  if (!host.ok()) return false;
  CopyImageToHost(d, host.buffer(), VK_IMAGE_ASPECT_DEPTH_BIT, fullWidth, fullHeight,
                  "a depth read-back");
  out->assign(uint64_t{width} * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Takes the texel at the middle of each s by s square. At width 640 and scale 2, pixel (3,
      // 1) reads row 3, column 7, which is texel 3 * 1280 + 7 = 3847.
      const uint64_t texel = uint64_t{y * s + s / 2} * fullWidth + x * s + s / 2;
      float f;
      std::memcpy(&f, host.bytes() + texel * 4, 4);
      (*out)[uint64_t{y} * width + x] = ZOfStoredDepth(f);
    }
  }
  return true;
}

// Shared by the colour read-backs. The width and height are those of the level in image pixels,
// and each texel is taken as 4 bytes.
bool VulkanGsRenderer::ReadColour(Texture* t, uint32_t width, uint32_t height, const char* label,
                                  std::vector<uint8_t>* bytes, uint32_t level) {
  HostBuffer host(this, uint64_t{width} * height * 4);
  if (!host.ok()) return false;
  CopyImageToHost(t, host.buffer(), VK_IMAGE_ASPECT_COLOR_BIT, width, height, label, level);
  bytes->assign(host.bytes(), host.bytes() + uint64_t{width} * height * 4);
  return true;
}

bool VulkanGsRenderer::ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                                   uint32_t* height) {
  return ReadTextureLevel(key, 0, out, width, height);
}

// Reads one mip level of a cached texture. A level count of 0 is treated as one level. Each side
// is halved per level but stays at least 1: a 64 by 16 texture at level 5 is 2 by 1.
bool VulkanGsRenderer::ReadTextureLevel(uint64_t key, uint32_t level, std::vector<uint32_t>* out,
                                        uint32_t* width, uint32_t* height) {
  auto found = textures.find(key);
  if (found == textures.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* t = found->second.get();
  if (level >= std::max(t->levels, 1u)) return false;
  const uint32_t w = std::max(t->width >> level, 1u), h = std::max(t->height >> level, 1u);
  *width = w;
  *height = h;
  FlushBatch();
  std::vector<uint8_t> bytes;
  if (!ReadColour(t, w, h, "a texture read-back", &bytes, level)) return false;
  out->resize(uint64_t{w} * h);
  std::memcpy(out->data(), bytes.data(), bytes.size());
  return true;
}

// Returns the target at GS resolution, whatever its scale, by picking the middle texel of each
// scaled square as ReadDepth does. No averaging takes place, so the values are ones that exist in
// the image.
bool VulkanGsRenderer::ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                  std::vector<uint32_t>* out, uint32_t* width, uint32_t* height) {
  FlushBatch();
  auto found = targets.find(TargetKey{fbp, fbw, psm});
  if (found == targets.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* t = found->second.get();
  const uint32_t s = t->scale;
  std::vector<uint8_t> bytes;
  if (!ReadColour(t, t->width * s, t->height * s, "a target read-back", &bytes)) return false;
  out->assign(uint64_t{t->width} * t->height, 0);
  for (uint32_t y = 0; y < t->height; ++y) {
    for (uint32_t x = 0; x < t->width; ++x) {
      (*out)[uint64_t{y} * t->width + x] =
          TexelWord(bytes.data(), uint64_t{y * s + s / 2} * t->width * s + x * s + s / 2);
    }
  }
  *width = t->width;
  *height = t->height;
  return true;
}

// Like ReadTarget, but returns each texel of the scaled image, and the reported size is the scaled
// one.
bool VulkanGsRenderer::ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                      std::vector<uint32_t>* out, uint32_t* width,
                                      uint32_t* height) {
  FlushBatch();
  auto found = targets.find(TargetKey{fbp, fbw, psm});
  if (found == targets.end() || found->second->image == VK_NULL_HANDLE) return false;
  Texture* t = found->second.get();
  const uint32_t w = t->width * t->scale;
  const uint32_t h = t->height * t->scale;
  std::vector<uint8_t> bytes;
  if (!ReadColour(t, w, h, "a target read-back", &bytes)) return false;
  out->resize(uint64_t{w} * h);
  std::memcpy(out->data(), bytes.data(), bytes.size());
  *width = w;
  *height = h;
  return true;
}

// Lends the target's image for display; the renderer still owns it. An image still in the
// undefined layout has no contents to show and is refused.
bool VulkanGsRenderer::DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                                     VkImageLayout* layout, uint32_t* width, uint32_t* height) {
  auto found = targets.find(TargetKey{fbp, fbw, psm});
  if (found == targets.end()) return false;
  Texture* t = found->second.get();
  if (t->image == VK_NULL_HANDLE || t->layout == VK_IMAGE_LAYOUT_UNDEFINED) return false;
  // Ending the frame can record more work on the image, so the layout is read after it and not
  // before.
  EndFrame();
  *image = t->image;
  *layout = t->layout;
  *width = t->width * t->scale;
  *height = t->height * t->scale;
  return true;
}

// Sets just the flag. It takes effect with the next MemoryToTarget or MemoryToTargetRows, and
// pictures already loaded do not change.
void VulkanGsRenderer::SetReloadMode(bool mode) { reload_mode = mode; }

}  // namespace ps2gpu
