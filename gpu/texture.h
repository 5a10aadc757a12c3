#pragma once

#include <cstdint>
#include <memory>

#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// The renderer's record of one GPU image (target, depth buffer, cached texture, replacement or
// scratch image). This is its image part, which image creation fills and destruction resets.
struct Texture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t memory_offset = 0;
  // 0 for a dedicated allocation.
  uint32_t size_class = 0;
  uint32_t memory_type = 0;
  VkImageView view = VK_NULL_HANDLE;
  // An R32_UINT view of a sampled RGBA8 image, for shaders that read the words.
  VkImageView uint_view = VK_NULL_HANDLE;
  VkImageView depth_view = VK_NULL_HANDLE;
  VkImageView stencil_view = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scale = 1;
  uint32_t levels = 1;
  uint32_t stages = 1;
  // Access mask of the last access, for the next barrier.
  VkAccessFlags access = 0;
  VkImageUsageFlags usage = 0;
  // 1 colour, 2 depth, 6 depth and stencil.
  VkImageAspectFlags aspect = 1;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The multisampled companion drawn into instead, resolved into this image.
  std::unique_ptr<Texture> msaa_image;
  uint8_t msaa_stale = 1;
  bool msaa_failed = false;
  // Descriptor sets: the batch flush's copy set, the storage-image set, a depth buffer's sampled
  // depth, and one per sampler slot (0-7 plain, 8-27 mip-mapped), made on first use.
  VkDescriptorSet copy_set = VK_NULL_HANDLE;
  VkDescriptorSet image_set = VK_NULL_HANDLE;
  VkDescriptorSet depth_set = VK_NULL_HANDLE;
  VkDescriptorSet sampler_sets[28] = {};
  // Replacement key (0 none), the mip selection of replacements and upscaled decodes, and the
  // replacement's last frame of use and size; image destruction leaves these.
  uint64_t replacement = 0;
  uint32_t sampling = 0;
  uint64_t last_used = 0;
  uint64_t bytes = 0;

  // Puts the image part back to its defaults.
  void ResetImage() {
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    memory_offset = 0;
    size_class = 0;
    memory_type = 0;
    view = uint_view = depth_view = stencil_view = VK_NULL_HANDLE;
    width = height = 0;
    scale = levels = stages = 1;
    access = 0;
    usage = 0;
    aspect = 1;
    format = VK_FORMAT_UNDEFINED;
    layout = VK_IMAGE_LAYOUT_UNDEFINED;
    msaa_image.reset();
    msaa_stale = 1;
    msaa_failed = false;
    copy_set = image_set = depth_set = VK_NULL_HANDLE;
  }
};

}  // namespace ps2gpu
