#pragma once

#include <cstdint>
#include <vector>

#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// One block of a ring: host-visible, coherent and mapped for its whole life.
struct RingChunk {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;
  uint64_t size = 0;
};

// Bump-allocated memory of one frame slot, rewound (chunks kept) once the slot's work finished.
struct VertexRing {
  std::vector<RingChunk> chunks;
  uint64_t current = 0;
  uint64_t used = 0;
  bool registered = false;
};

inline constexpr uint64_t kRingChunkBytes = 0x800000;
inline constexpr uint64_t kRingAlignment = 256;

// Why an open pass ends; counted per reason for the profile report.
enum class PassEndReason : int {
  kAlphaTest = 0,
  kOwnCopy = 1,
  kSource = 2,
  kTarget = 3,
  kDepth = 4,
  kOtherWork = 5,
};

struct Texture;

// The renderer's open pass. A deferred pass records its draws into `secondary`; its render area
// and its attachments' loads and stores are decided when it ends.
struct PassState {
  Texture* target = nullptr;
  Texture* depth = nullptr;
  bool multisampled = false;
  VkCommandBuffer secondary = VK_NULL_HANDLE;
  VkRenderingAttachmentInfo colour_attachment{};
  VkRenderingAttachmentInfo depth_attachment{};
  uint32_t target_width = 0;
  uint32_t target_height = 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool bounds_valid = false;
  bool depth_read = false;
  bool depth_written = false;
  std::vector<Texture*> sampled;
  VkRect2D pass_area{};
};

// While set, transitions leave `msaa_stale` alone (the batch flush's own multisample steps).
extern bool SuppressStaleMarks;

// Records the layout transition of a texture, or widens its last access when the layout is kept.
void TransitionTexture(VkCommandBuffer commands, Texture* texture, VkImageLayout layout,
                       VkAccessFlags access, VkPipelineStageFlags stages);

// Records one global memory barrier and counts it.
void RecordMemoryBarrier(VkCommandBuffer commands, VkPipelineStageFlags srcStages,
                         VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                         VkAccessFlags dstAccess);

// Test counter of "a pass's area cut" messages.
extern int PassAreaCutMessages;

}  // namespace ps2gpu
