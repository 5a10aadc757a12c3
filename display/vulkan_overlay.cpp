// The pointer sprite and the overlay copied over the Vulkan display's swapchain image: CPU
// images through per-slot parts of host-visible staging buffers, converted again only when the
// image or the swapchain's encoding changes.

#include <mutex>
#include <vector>

#include "display/overlay_upload.h"
#include "display/vulkan_display.h"

namespace ps2gpu {

namespace {

// Copies a pointer sprite and an overlay picture from CPU pixels onto a target image, recording
// into the current command buffer. RecordOverlayUploads encodes the pixels into mapped staging
// buffers, each cut into three equal parts indexed by slot_, so that the CPU writes one part while
// earlier frames may still read the others. For each part a generation and an encoding key tell
// what it holds, and the encoding is skipped while both still match. The sprite goes first and the
// overlay second, with a barrier before each copy. The buffers are made on first need and go, with
// their records, in DestroyOverlayStaging.
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Made on a recording thread's first use and kept for its life: a sprite has at most 2048 runs.
struct RegionLists {
  RegionLists() {
    // With the capacity taken here and kept by clear(), filling the copy list for a sprite
    // allocates nothing while a frame is recorded.
    runs.reserve(kMaxSpriteRegions);
    copies.reserve(kMaxSpriteRegions);
  }
  std::vector<OverlayCopyRegion> runs;
  std::vector<VkBufferImageCopy> copies;
};

// The lists belong to the calling thread and need no lock, but the next sprite recorded on that
// thread overwrites them.
RegionLists& ThreadRegions() {
  thread_local RegionLists lists;
  return lists;
}

VkBufferImageCopy ToCopy(const OverlayCopyRegion& region) {
  VkBufferImageCopy copy{};
  // Counted in bytes from the start of the whole buffer, so the region must already include the
  // offset of its slot's part.
  copy.bufferOffset = region.bufferOffset;
  // Vulkan counts this in texels, not bytes.
  copy.bufferRowLength = region.rowLength;
  // Zero makes Vulkan take the rows as packed to the height of the copied extent.
  copy.bufferImageHeight = 0;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {region.x, region.y, 0};
  copy.imageExtent = {region.width, region.height, 1};
  return copy;
}

}  // namespace

// Succeeds whole or leaves nothing: on failure both handles are null and *map is untouched. On
// success the memory stays mapped until DestroyOverlayStaging.
bool VulkanDisplay::MakeOverlayStaging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory,
                                       uint8_t** map) {
  auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.vkCreateBuffer(device_, &info, nullptr, buffer) != VK_SUCCESS) {
    *buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  vk.vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
  auto allocation = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver may ask for more than the buffer's own size, so its figure is the one allocated.
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex =
      FindMemoryType(physicalDevice_, requirements.memoryTypeBits, kHostMemory);
  void* mapped = nullptr;
  // The value 0xFFFFFFFF stands for no fitting memory type, and the short circuit then skips the
  // allocation.
  bool made = allocation.memoryTypeIndex != 0xFFFFFFFFu &&
              vk.vkAllocateMemory(device_, &allocation, nullptr, memory) == VK_SUCCESS;
  // The cleanup below frees any memory handle that is not null, so a failed or skipped allocation
  // must leave null here.
  if (!made) *memory = VK_NULL_HANDLE;
  made = made && vk.vkBindBufferMemory(device_, *buffer, *memory, 0) == VK_SUCCESS &&
         vk.vkMapMemory(device_, *memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS;
  if (!made) {
    // Nothing of it stays, so that the next frame tries again.
    vk.vkDestroyBuffer(device_, *buffer, nullptr);
    if (*memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, *memory, nullptr);
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    return false;
  }
  *map = static_cast<uint8_t*>(mapped);
  return true;
}

// The GPU must have finished every copy from these buffers, as Vulkan forbids destroying them in
// use. Each handle is tested and then nulled, so a second call does nothing more.
void VulkanDisplay::DestroyOverlayStaging() {
  if (device_ == VK_NULL_HANDLE) return;
  const auto release = [this](VkBuffer* buffer, VkDeviceMemory* memory, uint8_t** map) {
    if (*map != nullptr) vk.vkUnmapMemory(device_, *memory);
    if (*buffer != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_, *buffer, nullptr);
    if (*memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, *memory, nullptr);
    *map = nullptr;
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
  };
  release(&spriteStaging_, &spriteStagingMemory_, &spriteStagingMap_);
  release(&overlayStaging_, &overlayStagingMemory_, &overlayStagingMap_);
  // These records describe bytes in the buffers just released, so they are cleared along with
  // them.
  spriteGenerationDone_.fill(0);
  spriteKey_.fill(0);
  overlayGenerationDone_.fill(0);
  overlayKey_.fill(0);
}

// Needs currentCommands_ recording and the target in the transfer destination layout, in which it
// also leaves it. The slot's previous commands must have finished, since its staging parts may be
// rewritten here.
void VulkanDisplay::RecordOverlayUploads(VkImage target) {
  const uint32_t W = extentWidth_;
  const uint32_t H = extentHeight_;
  const size_t s = static_cast<size_t>(slot_);
  const bool realHdr = hdrActive_.load();
  const bool hdr = realHdr || overlayTestHdr_;
  // The test format and colour space count only while real HDR is off; otherwise the surface's own
  // values win.
  const uint32_t format = overlayTestHdr_ && !realHdr ? overlayTestFormat_ : surfaceFormat_;
  const int32_t colorSpace =
      overlayTestHdr_ && !realHdr ? overlayTestColorSpace_ : static_cast<int32_t>(colorSpace_);
  const float paperWhite = paperWhiteNits_.load();
  // Built from what shapes the encoded bytes, so a new paper white causes a fresh conversion even
  // when the picture is the same.
  const uint64_t key = OverlayEncodingKey(hdr, format, colorSpace, paperWhite);
  // A 64 by 64 sprite takes 32768 bytes as HDR half floats and 16384 in the other encodings.
  const uint32_t pixelBytes = hdr && format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
  const bool scRgb = colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
  // The layout stays the same on both sides; the barrier only orders transfer writes. Without it,
  // overlapping copies could land in either order.
  const auto copyBarrier = [this, target]() {
    Barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  };

  {
    std::lock_guard<std::mutex> hold(overlayLock_);
    const uint32_t w = spriteWidth_;
    const uint32_t h = spriteHeight_;
    // The sprite must fit the target, its pixels must all be present at four bytes each, and the
    // encoded result must fit one part. The casts widen the products before they can overflow 32
    // bits.
    const bool usable = w != 0 && h != 0 && W >= w && H >= h &&
                        spritePixels_.size() >= static_cast<size_t>(w) * h * 4 &&
                        static_cast<uint64_t>(w) * h * pixelBytes <= kSpritePartBytes;
    if (usable && spriteStaging_ == VK_NULL_HANDLE &&
        MakeOverlayStaging(kSpritePartBytes * 3, &spriteStaging_, &spriteStagingMemory_,
                           &spriteStagingMap_)) {
      spriteGenerationDone_.fill(0);
      spriteKey_.fill(0);
    }
    if (usable && spriteStaging_ != VK_NULL_HANDLE) {
      const uint64_t part = s * kSpritePartBytes;
      // Each slot checks its own part, so one new sprite is converted again for every slot that
      // comes to draw it.
      if (spriteGenerationDone_[s] != spriteGeneration_ || spriteKey_[s] != key) {
        // The memory is host coherent, so these writes need no flush before the submission.
        EncodeOverlayPixels(spritePixels_.data(), static_cast<uint64_t>(w) * h, hdr, pixelBytes,
                            scRgb, paperWhite, spriteStagingMap_ + part);
        spriteGenerationDone_[s] = spriteGeneration_;
        spriteKey_[s] = key;
        ++overlayConversions_;
      }
      RegionLists& lists = ThreadRegions();
      // The runs are rebuilt for each frame, even when the staged pixels are reused, and come from
      // the source pixels rather than the encoded ones.
      BuildSpriteRegions(spritePixels_.data(), w, h, W, H, part, pixelBytes, &lists.runs);
      lists.copies.clear();
      for (const OverlayCopyRegion& run : lists.runs) lists.copies.push_back(ToCopy(run));
      // Vulkan does not allow a copy with zero regions.
      if (!lists.copies.empty()) {
        copyBarrier();
        vk.vkCmdCopyBufferToImage(currentCommands_, spriteStaging_, target,
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  static_cast<uint32_t>(lists.copies.size()), lists.copies.data());
      }
    }
  }

  // The lock was released after the sprite, so the overlay's size, pixels and generation are read
  // together under a new hold.
  std::lock_guard<std::mutex> hold(overlayLock_);
  const uint32_t w = overlayWidth_;
  const uint32_t h = overlayHeight_;
  if (w == 0 || h == 0 || overlayPixels_.size() < static_cast<size_t>(w) * h * 4) return;
  const uint64_t part = s * kOverlayPartBytes;
  OverlayCopyRegion region;
  // Placement comes before the staging buffer is made, so an overlay that cannot be placed costs
  // no memory.
  if (!PlaceOverlayCopy(w, h, W, H, overlayTopRight_.load(), showCursor_.load(), part, pixelBytes,
                        &region)) {
    return;
  }
  if (overlayStaging_ == VK_NULL_HANDLE) {
    if (!MakeOverlayStaging(kOverlayPartBytes * 3, &overlayStaging_, &overlayStagingMemory_,
                            &overlayStagingMap_)) {
      return;
    }
    overlayGenerationDone_.fill(0);
    overlayKey_.fill(0);
  }
  if (overlayGenerationDone_[s] != overlayGeneration_ || overlayKey_[s] != key) {
    EncodeOverlayPixels(overlayPixels_.data(), static_cast<uint64_t>(w) * h, hdr, pixelBytes, scRgb,
                        paperWhite, overlayStagingMap_ + part);
    overlayGenerationDone_[s] = overlayGeneration_;
    overlayKey_[s] = key;
    ++overlayConversions_;
  }
  // Orders this copy after the sprite's, so that the overlay wins where the two overlap.
  copyBarrier();
  const VkBufferImageCopy copy = ToCopy(region);
  vk.vkCmdCopyBufferToImage(currentCommands_, overlayStaging_, target,
                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
}

}  // namespace ps2gpu
