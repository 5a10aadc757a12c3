#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gpu/command_recording.h"
#include "gpu/gpu_memory.h"
#include "gpu/texture.h"
#include "gpu/vulkan_device.h"

namespace ps2gpu {

// The Vulkan GS renderer's images, their memory and their teardown. The drawing operations of the
// renderer interface build on this. The renderer goes before its device does.
class VulkanGsRenderer {
 public:
  explicit VulkanGsRenderer(VulkanGpu* gpu);
  virtual ~VulkanGsRenderer();
  VulkanGsRenderer(const VulkanGsRenderer&) = delete;
  VulkanGsRenderer& operator=(const VulkanGsRenderer&) = delete;

  // Makes the image, its memory and views; false with the record reset.
  bool CreateImage(Texture* t, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                   VkFormat format, uint32_t scale, uint32_t levels, VkSampleCountFlagBits samples);
  // Destroys at once: only for images the GPU no longer uses.
  void DestroyImage(Texture* t);
  bool AllocateMemory(const VkMemoryRequirements& requirements, uint32_t memoryType, Texture* t);
  void ReleaseMemory(VkDeviceMemory memory, uint64_t offset, uint32_t sizeClass,
                     uint32_t memoryType);
  // Lets every target and depth buffer go (a scale change); cached textures stay.
  void DropTargets();

  // A host-visible, coherent buffer mapped whole; false with the outs null.
  bool MakeMappedBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer,
                        VkDeviceMemory* memory, void** mapped);
  // size bytes (rounded up to 256) of this frame slot's ring; null when no chunk could be made.
  void* RingAlloc(VertexRing (&rings)[3], VkBufferUsageFlags usage, uint64_t size, VkBuffer* buffer,
                  uint64_t* offset);
  void BeginPass(VkCommandBuffer commands, const VkRenderingInfo& info, uint64_t targetSize);
  void EndPass(VkCommandBuffer commands, PassEndReason reason);
  // The asked render area cut to the smallest attachment.
  void ClipPassArea(VkRect2D* area, const VkRenderingInfo& info);
  // The smallest width and height over the info's attachments (0 x 0 for unknown views).
  void MinAttachmentSize(const VkRenderingInfo& info, uint32_t* width, uint32_t* height);
  // Installs the device's record hook: code that takes the command buffer ends an open pass.
  void InstallRecordHook();

  VulkanGpu* gpu() const { return gpu_; }
  GpuMemoryPool& memory_pool() { return pool_; }

  // Targets keyed by (fbp, fbw, psm), depth buffers by (zbp, width, height), cached textures by
  // the texture cache's key; spare textures wait to be reused.
  std::unordered_map<uint64_t, std::unique_ptr<Texture>> targets;
  std::unordered_map<uint64_t, std::unique_ptr<Texture>> depth_buffers;
  std::unordered_map<uint64_t, std::unique_ptr<Texture>> textures;
  std::vector<std::unique_ptr<Texture>> spare_textures;
  int64_t spare_count = 0;
  struct AttachmentSize {
    uint32_t width;
    uint32_t height;
  };
  std::unordered_map<VkImageView, AttachmentSize> attachment_sizes;
  VertexRing vertex_rings[3];
  VertexRing upload_rings[3];
  PassState pass;

 protected:
  // Waits for the device to be idle unless it is really lost; a device that only counts as lost
  // has had its slots settled instead, since a hung GPU never comes back from an idle wait.
  void WaitIdle();

 private:
  bool AllocateWithShortage(const VkMemoryRequirements& requirements, uint32_t memoryType,
                            Texture* t);

  VulkanGpu* gpu_;
  VulkanMemorySource source_;
  GpuMemoryPool pool_;
  uint64_t images_made_ = 0;
  int64_t memory_short_every_ = 0;
  int64_t memory_none_every_ = 0;
};

// Test counters: shortage handlings, simulated failures, "no GPU memory" messages.
extern int MemoryShortageCalls;
extern int MemoryNoneCalls;
extern int MemoryFailureMessages;

}  // namespace ps2gpu
