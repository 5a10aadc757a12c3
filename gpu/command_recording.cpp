// Recording primitives every renderer operation shares: per-slot rings of mapped memory, image
// layout transitions and the beginning and ending of drawing passes, direct or deferred.

#include "gpu/command_recording.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/texture.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {

bool SuppressStaleMarks = false;
int PassAreaCutMessages = 0;

namespace {

// Counts every cut pass, while the message in ClipPassArea is printed for the first eight alone,
// so a cut repeated each frame cannot flood stderr.
int passAreaCuts = 0;

struct SourceMasks {
  VkPipelineStageFlags stages;
  VkAccessFlags access;
};

// Gives the first half of a barrier, the work that must finish and the writes to make available
// before the texture leaves its current layout. Layouts that imply one kind of use get fixed
// masks; the general and read-only ones rely on the stages gathered in the texture, because
// several kinds of shader may have used it there.
SourceMasks SourceOf(const Texture& t) {
  switch (t.layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
      return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    case VK_IMAGE_LAYOUT_GENERAL:
      // A source stage mask of zero is not valid for this barrier call, so compute stands in when
      // no stage was recorded. Access is cut down to its write bits, since earlier reads leave
      // nothing to flush and need only the stage wait.
      return {
          t.stages != 0 ? t.stages
                        : static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT),
          t.access & (VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT)};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return {
          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {t.stages != 0
                  ? t.stages
                  : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
              0};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, 0};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    default:
      // A layout not listed above falls back to the widest wait: all commands, all memory writes.
      return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT};
  }
}

// Keeps 0 <= x0 <= x1 <= w, and the same for y. With w = 640, -8..700 becomes 0..640, and an
// inverted 50..20 collapses to the empty 50..50, so the caller can test for emptiness by
// subtraction.
void ClampBounds(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1, int32_t w, int32_t h) {
  *x0 = std::min(std::max(*x0, 0), w);
  *y0 = std::min(std::max(*y0, 0), h);
  *x1 = std::min(std::max(*x1, *x0), w);
  *y1 = std::min(std::max(*y1, *y0), h);
}

}  // namespace

void RecordMemoryBarrier(VkCommandBuffer commands, VkPipelineStageFlags srcStages,
                         VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                         VkAccessFlags dstAccess) {
  auto barrier = VkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  vk.vkCmdPipelineBarrier(commands, srcStages, dstStages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  ++Counters.barriers;
}

void TransitionTexture(VkCommandBuffer commands, Texture* t, VkImageLayout layout,
                       VkAccessFlags access, VkPipelineStageFlags stages) {
  // These are the layouts an image can be written in. The mark is set ahead of the same-layout
  // return below, so a further write in an unchanged layout still counts.
  if (t->msaa_image != nullptr && !SuppressStaleMarks &&
      (layout == VK_IMAGE_LAYOUT_GENERAL || layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL ||
       layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL ||
       layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)) {
    t->msaa_stale = 1;
  }
  // Depth and stencil are accessed in both test stages, whatever the caller passed. Adding them
  // here covers the barrier and the recorded stages alike.
  if (layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL) {
    stages |=
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  }
  // No barrier is recorded when the layout stays, so a caller that needs two accesses in one
  // layout ordered must record its own. The masks are accumulated so that a later move out of a
  // general or read-only layout waits for all the stages that used it.
  if (t->layout == layout) {
    t->stages |= stages;
    t->access |= access;
    return;
  }
  ++Counters.transitions;
  const SourceMasks source = SourceOf(*t);
  auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = source.access;
  barrier.dstAccessMask = access;
  barrier.oldLayout = t->layout;
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = t->image;
  // Covers the whole mip chain, because the texture tracks a single layout for all its levels.
  barrier.subresourceRange = {t->aspect, 0, t->levels, 0, 1};
  vk.vkCmdPipelineBarrier(commands, source.stages, stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  // Replaced rather than widened: the barrier just recorded already orders everything before it,
  // so the next transition has to wait only for uses from here on.
  t->layout = layout;
  t->stages = stages;
  t->access = access;
}

// Either all three outputs are filled or all stay null. The handles are built in locals and
// published at the end, and a failure at any step destroys what had been made.
bool VulkanGsRenderer::MakeMappedBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer,
                                        VkDeviceMemory* memory, void** mapped) {
  *buffer = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  *mapped = nullptr;
  const VkDevice device = gpu_->device;
  auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer made = VK_NULL_HANDLE;
  if (vk.vkCreateBuffer(device, &info, nullptr, &made) != VK_SUCCESS) return false;
  VkMemoryRequirements requirements{};
  vk.vkGetBufferMemoryRequirements(device, made, &requirements);
  // A negative index means no memory type is both host-visible and coherent. Coherence matters
  // because writes through the mapped pointer are then seen by the GPU without explicit flushes.
  const int type =
      gpu_->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory allocation = VK_NULL_HANDLE;
  void* address = nullptr;
  bool ok = type >= 0;
  if (ok) {
    auto allocate = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(type);
    ok = vk.vkAllocateMemory(device, &allocate, nullptr, &allocation) == VK_SUCCESS;
    if (!ok) allocation = VK_NULL_HANDLE;
  }
  ok = ok && vk.vkBindBufferMemory(device, made, allocation, 0) == VK_SUCCESS &&
       vk.vkMapMemory(device, allocation, 0, size, 0, &address) == VK_SUCCESS;
  if (!ok) {
    vk.vkDestroyBuffer(device, made, nullptr);
    if (allocation != VK_NULL_HANDLE) vk.vkFreeMemory(device, allocation, nullptr);
    return false;
  }
  *buffer = made;
  *memory = allocation;
  *mapped = address;
  return true;
}

// Hands out a 256-byte-aligned piece of the current frame slot's ring, returning its CPU address
// along with the buffer and offset to bind. The piece holds good until the slot's frame callback
// rewinds the ring. Chunks are reused without looking at their usage flags, so one set of rings
// must always be asked for the same usage.
void* VulkanGsRenderer::RingAlloc(VertexRing (&rings)[3], VkBufferUsageFlags usage, uint64_t size,
                                  VkBuffer* buffer, uint64_t* offset) {
  VertexRing& ring = rings[gpu_->frame_slot];
  // One rewind is registered per use of the slot, however many allocations follow; the callback
  // clears the flag so that the next round registers again. It holds a pointer to the ring, which
  // therefore must not move meanwhile.
  if (!ring.registered) {
    ring.registered = true;
    VertexRing* rewound = &ring;
    gpu_->AddFrameCallback([rewound] {
      rewound->current = 0;
      rewound->used = 0;
      rewound->registered = false;
    });
  }
  // Rounds up to a multiple of 256, so 300 becomes 512. As chunks begin at offset 0, each returned
  // offset is a multiple of 256 too.
  size = (size + kRingAlignment - 1) & ~(kRingAlignment - 1);
  // Walks on to the first chunk with enough room left. The tail of a skipped chunk stays unused
  // until the rewind: with 0x7FFF00 bytes used of 0x800000, a 512-byte request moves to the next
  // chunk.
  while (ring.current < ring.chunks.size()) {
    const RingChunk& chunk = ring.chunks[ring.current];
    if (ring.used + size <= chunk.size) break;
    ++ring.current;
    ring.used = 0;
  }
  if (ring.current >= ring.chunks.size()) {
    RingChunk chunk;
    // A request larger than the standard chunk gets a chunk of its own size, which is kept and
    // reused like the others.
    chunk.size = std::max(size, kRingChunkBytes);
    void* mapped = nullptr;
    // On failure no chunk is added and the index stays at the end of the list, so the next call
    // tries again.
    if (!MakeMappedBuffer(chunk.size, usage, &chunk.buffer, &chunk.memory, &mapped)) {
      return nullptr;
    }
    chunk.mapped = static_cast<uint8_t*>(mapped);
    ring.chunks.push_back(chunk);
    ring.current = ring.chunks.size() - 1;
    ring.used = 0;
  }
  const RingChunk& chunk = ring.chunks[ring.current];
  *buffer = chunk.buffer;
  *offset = ring.used;
  void* address = chunk.mapped + ring.used;
  ring.used += size;
  return address;
}

// Finds the smallest width and height, taken separately, over all attached and resolve views;
// 640x448 colour with 640x512 depth gives 640x448. A view missing from attachment_sizes counts as
// 0x0 and so forces zero, which BeginPass and BeginRenderPass take as an attachment that was not
// made. No views at all also gives zero.
void VulkanGsRenderer::MinAttachmentSize(const VkRenderingInfo& info, uint32_t* width,
                                         uint32_t* height) {
  uint32_t w = std::numeric_limits<uint32_t>::max();
  uint32_t h = w;
  bool any = false;
  auto look = [&](VkImageView view) {
    if (view == VK_NULL_HANDLE) return;
    any = true;
    const auto found = attachment_sizes.find(view);
    const uint32_t vw = found == attachment_sizes.end() ? 0 : found->second.width;
    const uint32_t vh = found == attachment_sizes.end() ? 0 : found->second.height;
    w = std::min(w, vw);
    h = std::min(h, vh);
  };
  for (uint32_t i = 0; i < info.colorAttachmentCount; ++i) {
    look(info.pColorAttachments[i].imageView);
    look(info.pColorAttachments[i].resolveImageView);
  }
  for (const VkRenderingAttachmentInfo* a : {info.pDepthAttachment, info.pStencilAttachment}) {
    if (a == nullptr) continue;
    look(a->imageView);
    look(a->resolveImageView);
  }
  *width = any ? w : 0;
  *height = any ? h : 0;
}

// Intersects the asked render area with the smallest attachment, since rendering outside an
// attachment is not allowed. An offset of -16 with width 656 on a 640-wide target becomes 0..640.
// An empty intersection yields an all-zero rectangle, offset included.
void VulkanGsRenderer::ClipPassArea(VkRect2D* area, const VkRenderingInfo& info) {
  uint32_t smallestWidth = 0;
  uint32_t smallestHeight = 0;
  MinAttachmentSize(info, &smallestWidth, &smallestHeight);
  const VkRect2D asked = info.renderArea;
  // Done in 64 bits because a signed offset plus an unsigned 32-bit extent would wrap in 32-bit
  // arithmetic.
  const int64_t x0 = std::max<int64_t>(asked.offset.x, 0);
  const int64_t x1 = std::min<int64_t>(smallestWidth, int64_t{asked.offset.x} + asked.extent.width);
  VkRect2D result{};
  if (x0 < x1) {
    const int64_t y0 = std::max<int64_t>(asked.offset.y, 0);
    const int64_t y1 =
        std::min<int64_t>(smallestHeight, int64_t{asked.offset.y} + asked.extent.height);
    if (y0 < y1) {
      result.offset = {static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
      result.extent = {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
    }
  }
  const bool same = result.offset.x == asked.offset.x && result.offset.y == asked.offset.y &&
                    result.extent.width == asked.extent.width &&
                    result.extent.height == asked.extent.height;
  if (!same && passAreaCuts++ < 8) {
    ++PassAreaCutMessages;
    std::fprintf(stderr,
                 "[ps2gpu] a pass's area cut to its attachments': %ux%u at %d,%d asked, the "
                 "smallest attachment %ux%u (%u colour, depth %s)\n",
                 asked.extent.width, asked.extent.height, asked.offset.x, asked.offset.y,
                 smallestWidth, smallestHeight, info.colorAttachmentCount,
                 info.pDepthAttachment != nullptr ? "yes" : "no");
  }
  *area = result;
}

namespace {

// Packs a load operation into two bits for the render pass key; 3 gathers whatever is not listed,
// such as the "none" operation.
uint32_t LoadCode(VkAttachmentLoadOp op) {
  switch (op) {
    case VK_ATTACHMENT_LOAD_OP_LOAD:
      return 0;
    case VK_ATTACHMENT_LOAD_OP_CLEAR:
      return 1;
    case VK_ATTACHMENT_LOAD_OP_DONT_CARE:
      return 2;
    default:
      return 3;
  }
}

uint32_t StoreCode(VkAttachmentStoreOp op) {
  switch (op) {
    case VK_ATTACHMENT_STORE_OP_STORE:
      return 0;
    case VK_ATTACHMENT_STORE_OP_DONT_CARE:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

// Begins a pass by dynamic rendering when that entry point exists, otherwise through a render pass
// object. EndOwnPass must close it, as it knows which of the two was used.
bool VulkanGsRenderer::BeginPass(VkCommandBuffer commands, const VkRenderingInfo& info,
                                 uint64_t targetSize) {
  (void)targetSize;
  VkRect2D area{};
  ClipPassArea(&area, info);
  // Records the clipped area even when it is empty, not the substitute chosen below.
  pass.pass_area = area;
  if (area.extent.width == 0 || area.extent.height == 0) {
    uint32_t w = 0;
    uint32_t h = 0;
    MinAttachmentSize(info, &w, &h);
    if (w != 0 && h != 0) {
      // Vulkan does not accept an empty render area, so a pass clipped to nothing on real
      // attachments is begun on a single pixel.
      area = {{0, 0}, {1, 1}};
    } else {
      std::fprintf(stderr, "[ps2gpu] a pass on an attachment not made: begun as asked\n");
      area = info.renderArea;
    }
  }
  if (StateCalls.beginRendering != nullptr) {
    VkRenderingInfo begun = info;
    begun.renderArea = area;
    StateCalls.beginRendering(commands, &begun);
    return true;
  }
  return BeginRenderPass(commands, info, area);
}

// Builds the render pass equivalent of a dynamic rendering description. It needs a depth or
// stencil attachment and returns false without one; whichever is given stands in for the other.
bool VulkanGsRenderer::BeginRenderPass(VkCommandBuffer commands, const VkRenderingInfo& info,
                                       const VkRect2D& area) {
  const bool colour = info.colorAttachmentCount > 0;
  const VkRenderingAttachmentInfo* depth =
      info.pDepthAttachment != nullptr ? info.pDepthAttachment : info.pStencilAttachment;
  if (depth == nullptr) return false;
  const VkRenderingAttachmentInfo* stencil =
      info.pStencilAttachment != nullptr ? info.pStencilAttachment : depth;
  // Two bits per operation: colour load and store at 0 and 2, depth at 4 and 6, stencil at 8 and
  // 10. Colour loaded and stored with depth and stencil cleared and not kept gives 0x550.
  uint32_t operations = LoadCode(depth->loadOp) << 4 | StoreCode(depth->storeOp) << 6 |
                        LoadCode(stencil->loadOp) << 8 | StoreCode(stencil->storeOp) << 10;
  VkImageView views[2];
  VkClearValue clears[2]{};
  uint32_t count = 0;
  if (colour) {
    const VkRenderingAttachmentInfo& c = info.pColorAttachments[0];
    operations |= LoadCode(c.loadOp) | StoreCode(c.storeOp) << 2;
    clears[count] = c.clearValue;
    views[count++] = c.imageView;
  }
  // Depth follows colour, or takes index 0 when there is none. Clear values are matched to
  // attachments by index, so both arrays must be filled in step.
  clears[count] = depth->clearValue;
  views[count++] = depth->imageView;
  const VkRenderPass renderPass = GetRenderPass(colour, operations);
  uint32_t width = 0;
  uint32_t height = 0;
  MinAttachmentSize(info, &width, &height);
  if (renderPass == VK_NULL_HANDLE || width == 0 || height == 0) {
    std::fprintf(stderr, "[ps2gpu] a pass without its render pass: not begun\n");
    return false;
  }
  auto framebufferInfo =
      VkStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  framebufferInfo.renderPass = renderPass;
  framebufferInfo.attachmentCount = count;
  framebufferInfo.pAttachments = views;
  // A framebuffer may not be larger than any of its attachments, hence the smallest size.
  framebufferInfo.width = width;
  framebufferInfo.height = height;
  framebufferInfo.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (vk.vkCreateFramebuffer(gpu_->device, &framebufferInfo, nullptr, &framebuffer) != VK_SUCCESS) {
    return false;
  }
  // The framebuffer goes once the GPU has finished this frame's work.
  const VkDevice device = gpu_->device;
  gpu_->AddFrameCallback(
      [device, framebuffer] { vk.vkDestroyFramebuffer(device, framebuffer, nullptr); });
  auto begin = VkStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  begin.renderPass = renderPass;
  begin.framebuffer = framebuffer;
  begin.renderArea = area;
  begin.clearValueCount = count;
  begin.pClearValues = clears;
  vk.vkCmdBeginRenderPass(commands, &begin,
                          (info.flags & VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT) != 0
                              ? VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS
                              : VK_SUBPASS_CONTENTS_INLINE);
  render_pass_open_ = true;
  return true;
}

void VulkanGsRenderer::EndOwnPass(VkCommandBuffer commands) {
  if (render_pass_open_) {
    vk.vkCmdEndRenderPass(commands);
    render_pass_open_ = false;
  } else if (StateCalls.endRendering != nullptr) {
    StateCalls.endRendering(commands);
  }
}

// Closes the open pass, or does nothing if there is none; a non-null pass.target is what marks a
// pass as open. An immediate pass is simply ended. A deferred one is begun only now, over the
// bounds its draws touched, and its secondary buffer is executed inside it.
void VulkanGsRenderer::EndPass(VkCommandBuffer commands, PassEndReason reason) {
  if (pass.target == nullptr) return;
  ++Counters.passEnds[static_cast<int>(reason)];
  if (pass.secondary == VK_NULL_HANDLE) {
    EndOwnPass(commands);
  } else {
    const VkCommandBuffer secondary = pass.secondary;
    pass.secondary = VK_NULL_HANDLE;
    // A secondary buffer must be finished before it can be executed.
    vk.vkEndCommandBuffer(secondary);
    const int32_t w = static_cast<int32_t>(pass.target_width);
    const int32_t h = static_cast<int32_t>(pass.target_height);
    int32_t x0 = pass.x0, y0 = pass.y0, x1 = pass.x1, y1 = pass.y1;
    if (pass.bounds_valid) ClampBounds(&x0, &y0, &x1, &y1, w, h);
    // A deferred pass that drew nothing costs nothing: its secondary buffer is dropped.
    if (pass.bounds_valid && x1 - x0 > 0 && y1 - y0 > 0) {
      VkRenderingAttachmentInfo colour = pass.colour_attachment;
      VkRenderingAttachmentInfo depth = pass.depth_attachment;
      // Depth that was not written need not be stored, and if it was not read either, need not be
      // loaded. The load is dropped only along with the store, and the edits go to a local copy of
      // the attachment.
      if (!pass.depth_written && StoreOpNone) {
        depth.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
        ++Counters.deferredDepthNotStored;
        if (!pass.depth_read && LoadOpNone) {
          depth.loadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
          ++Counters.deferredDepthNotLoaded;
        }
      }
      auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
      info.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
      info.renderArea = {{x0, y0},
                         {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
      info.layerCount = 1;
      info.colorAttachmentCount = 1;
      info.pColorAttachments = &colour;
      info.pDepthAttachment = &depth;
      // Stencil shares the depth description, so the operations chosen above apply to it as well.
      info.pStencilAttachment = &depth;
      Counters.deferredAreaDrawn += static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      Counters.deferredArea += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
      BeginPass(commands, info, pass.target_width | (uint64_t{pass.target_height} << 32));
      vk.vkCmdExecuteCommands(commands, 1, &secondary);
      EndOwnPass(commands);
    }
  }
  pass.target = nullptr;
  pass.depth = nullptr;
  pass.multisampled = false;
  pass.bounds_valid = false;
  pass.depth_read = false;
  pass.depth_written = false;
  pass.sampled.clear();
}

// Lets other work record into the same command buffer: the open pass is closed first, as many
// commands are not allowed inside one. The hook captures this renderer, so it must not be called
// after the renderer is gone.
void VulkanGsRenderer::InstallRecordHook() {
  gpu_->record_hook = [this](VkCommandBuffer commands) {
    EndPass(commands, PassEndReason::kOtherWork);
    // The other work may bind pipelines and sets of its own.
    ForgetRecordedState();
  };
}

}  // namespace ps2gpu
