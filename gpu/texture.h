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
  VkImageUsageFlags usage = 0;
  // 1 colour, 2 depth, 6 depth and stencil.
  VkImageAspectFlags aspect = 1;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The multisampled companion drawn into instead, resolved into this image.
  std::unique_ptr<Texture> msaa_image;
  uint8_t msaa_stale = 1;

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
    usage = 0;
    aspect = 1;
    format = VK_FORMAT_UNDEFINED;
    layout = VK_IMAGE_LAYOUT_UNDEFINED;
    msaa_image.reset();
    msaa_stale = 1;
  }
};

}  // namespace ps2gpu
