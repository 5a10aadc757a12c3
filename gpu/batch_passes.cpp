// The pass side of the batch flush: whether the open pass goes on, the destination-alpha set-up,
// the feedback copy, multisampled companions and the start of a pass, direct or deferred.

#include <algorithm>
#include <climits>
#include <cstdio>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {

// PreparePass drives the code here: it closes an open pass that cannot take the batch, records the
// work that must sit outside a pass (stencil marking, image copy, layout transitions), and calls
// BeginBatchPass if no pass is left open. The shared `pass` record carries the open pass from one
// batch to the next, and a null `pass.target` means none is open. Multisampled companions sit
// beside the single-sampled images; `msaa_stale` says that a companion has fallen behind, and
// ExpandMsaa brings it up to date before a multisampled pass loads it. When passes are deferred,
// the draws go into a secondary command buffer and the attachments are kept in `pass` for later.
int MsaaImageFailures = 0;

namespace {

// Labels nest on the command buffer, so each call must be matched by EndLabel on every way out of
// the caller. Both do nothing when labels are off or the extension function was not loaded.
void BeginLabel(VkCommandBuffer commands, const char* text) {
  if (!DebugLabels || vk.vkCmdBeginDebugUtilsLabelEXT == nullptr) return;
  auto label = VkStruct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
  label.pLabelName = text;
  vk.vkCmdBeginDebugUtilsLabelEXT(commands, &label);
}

void EndLabel(VkCommandBuffer commands) {
  if (DebugLabels && vk.vkCmdEndDebugUtilsLabelEXT != nullptr) {
    vk.vkCmdEndDebugUtilsLabelEXT(commands);
  }
}

// The result is always stored, so a later pass can load it. Callers add what differs afterwards: a
// clear value, another load operation or a resolve target.
VkRenderingAttachmentInfo Attachment(VkImageView view, VkImageLayout layout,
                                     VkAttachmentLoadOp load) {
  auto a = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  a.imageView = view;
  a.imageLayout = layout;
  a.loadOp = load;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

}  // namespace

// Images are shared by size in real pixels, not by target: 512x448 at scale 1 and 256x224 at scale
// 2 both use the 512x448 entry. The contents therefore belong to whichever target was copied last.
// Returns null if the image cannot be created.
Texture* VulkanGsRenderer::FeedbackImage(Texture* target) {
  const std::pair<uint32_t, uint32_t> size{target->width * target->scale,
                                           target->height * target->scale};
  auto& entry = feedback_images[size];
  if (entry == nullptr) entry = std::make_unique<Texture>();
  if (entry->image != VK_NULL_HANDLE) return entry.get();
  if (!CreateImage(entry.get(), target->width, target->height,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_FORMAT_R8G8B8A8_UNORM, target->scale, 1, VK_SAMPLE_COUNT_1_BIT)) {
    // Dropping the entry lets a later call try again from nothing. `entry` refers into the map, so
    // it must not be used after this.
    feedback_images.erase(size);
    return nullptr;
  }
  return entry.get();
}

// The size limits are in unscaled pixels, so raising the scale does not make a small target
// qualify. If the colour companion is made and the depth one fails, the answer is still false, and
// the colour companion stays with the target.
bool VulkanGsRenderer::EnsureMsaaImages(Texture* target, Texture* depth) {
  if (target->width < 256 || target->height < 192 || depth->depth_view == VK_NULL_HANDLE ||
      target->msaa_failed || depth->msaa_failed) {
    return false;
  }
  return EnsureMsaaImage(target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) &&
         EnsureMsaaImage(depth, VK_FORMAT_D32_SFLOAT_S8_UINT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

// Creates the companion on first use and returns true at once on later calls. Failure is
// remembered in `msaa_failed`, which EnsureMsaaImages tests first, so a refused image is not
// requested again for every batch.
bool VulkanGsRenderer::EnsureMsaaImage(Texture* t, VkFormat format, VkImageUsageFlags usage) {
  if (t->msaa_image != nullptr) return true;
  auto companion = std::make_unique<Texture>();
  if (CreateImage(companion.get(), t->width, t->height, usage, format, t->scale, 1,
                  static_cast<VkSampleCountFlagBits>(msaa_samples))) {
    t->msaa_image = std::move(companion);
    // A new image has undefined contents, so it starts stale and must be filled from the
    // single-sampled image before a pass loads it.
    t->msaa_stale = 1;
    return true;
  }
  t->msaa_failed = true;
  // The old count is compared, so failures 0, 1 and 2 print and later ones are only counted: three
  // messages at most.
  if (MsaaImageFailures++ <= 2) {
    std::fprintf(stderr, "[ps2gpu] MSAA: no %ux%u multisampled image\n", t->scale * t->width,
                 t->scale * t->height);
  }
  return false;
}

// Returns a secondary buffer already in the recording state, or null on failure, which
// BeginBatchPass answers by opening the pass directly. Buffers are reused: `used` counts those
// handed out from this list, and a new one is allocated only when all of them are taken.
VkCommandBuffer VulkanGsRenderer::BeginSecondaryCommands(VkFormat colour, VkFormat depth,
                                                         VkRenderPass renderPass) {
  const int list = gpu_->on_spare ? 3 : gpu_->frame_slot;
  auto& buffers = gpu_->secondary_pools[list];
  uint64_t& used = gpu_->secondary_used[list];
  if (used >= buffers.size()) {
    auto allocate =
        VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = gpu_->command_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer made = VK_NULL_HANDLE;
    if (vk.vkAllocateCommandBuffers(gpu_->device, &allocate, &made) != VK_SUCCESS) return nullptr;
    buffers.push_back(made);
  }
  const VkCommandBuffer commands = buffers[used++];
  vk.vkResetCommandBuffer(commands, 0);
  auto rendering = VkStruct<VkCommandBufferInheritanceRenderingInfo>(
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colour;
  rendering.depthAttachmentFormat = depth;
  rendering.stencilAttachmentFormat = depth;
  // One sample is right here because PreparePass refuses multisampling while passes are deferred.
  // The formats and sample count must match the pass that will execute this buffer.
  rendering.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto inheritance =
      VkStruct<VkCommandBufferInheritanceInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO);
  // A secondary buffer inherits either a render pass object or, for dynamic rendering, the
  // attachment formats chained through pNext. `rendering` is a local, which is enough because
  // Vulkan reads it during the begin call.
  if (renderPass != VK_NULL_HANDLE) {
    inheritance.renderPass = renderPass;
  } else {
    inheritance.pNext = &rendering;
  }
  auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  // The continue flag is required since the buffer runs wholly inside a pass begun by the primary.
  // One-time submit is left out while resubmissions are in use, because that flag forbids
  // submitting the same recording twice.
  begin.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT |
                (gpu_->resubmissions > 0 ? 0 : VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
  begin.pInheritanceInfo = &inheritance;
  if (vk.vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) return nullptr;
  return commands;
}

// Leaves a pass open that suits the batch and returns whether that batch is to be drawn
// multisampled. The order matters: end the old pass, do the stencil and copy work, move the
// sampled textures, then begin.
bool VulkanGsRenderer::PreparePass(VkCommandBuffer commands, const PassInputs& in) {
  const GsDrawState& s = batch.state;
  // EnsureMsaaImages stands last because it may allocate images; the cheaper tests rule out
  // batches that could not use them. Batches that test destination alpha, need a copy, blend in
  // the shader or draw to their own texture all read the target, and so use the single-sampled
  // path.
  const bool multisampled = msaa_samples >= 2 && !defer_passes && VulkanTier != 2 && s.date == 0 &&
                            !in.ownTarget && !in.shaderBlend && !in.copy &&
                            EnsureMsaaImages(in.target, in.depth);
  // Only the first matching reason is passed on. A batch with both a destination-alpha test and a
  // copy ends the pass once, as kAlphaTest, and that one end covers both steps below.
  if (s.date != 0) {
    EndPass(commands, PassEndReason::kAlphaTest);
  } else if (in.copy) {
    EndPass(commands, PassEndReason::kOwnCopy);
  } else if ((in.source != nullptr &&
              in.source->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) ||
             (in.sampled != nullptr &&
              in.sampled->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) ||
             blank_texture.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    // A texture just written (an upload) needs its transition outside a pass too.
    EndPass(commands, PassEndReason::kSource);
  } else if (pass.target == in.target) {
    // Same colour target, but the depth buffer or the sample mode has changed. Attachments are
    // fixed for the life of a pass, so either change needs a new one.
    if (pass.depth != in.depth || pass.multisampled != multisampled) {
      EndPass(commands, PassEndReason::kDepth);
    }
  } else {
    EndPass(commands, PassEndReason::kTarget);
  }
  if (s.date != 0) SetUpDate(commands, in.target, in.depth);
  if (in.copy && batch_feedback != nullptr) CopyFeedback(commands, in, batch_feedback);
  // If the pass was kept open, these textures are already in the shader-read layout, so no layout
  // change falls inside it.
  for (Texture* t : {in.source, in.sampled, &blank_texture}) {
    if (t == nullptr) continue;
    TransitionTexture(commands, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  if (pass.target == nullptr) BeginBatchPass(commands, in.target, in.depth, multisampled);
  return multisampled;
}

// Marks the stencil by drawing with the target bound as a texture and only depth and stencil
// attached. It runs as a pass of its own because the target cannot be sampled in this layout while
// it is also the colour attachment.
void VulkanGsRenderer::SetUpDate(VkCommandBuffer commands, Texture* target, Texture* depth) {
  const GsDrawState& s = batch.state;
  // Both ends of the rectangle are inclusive and in unscaled pixels. With a target 640 wide, a
  // scissor of 0 to 1023 becomes 0 to 639. The height is limited by the smaller of target and
  // depth, as the pass touches both.
  int32_t x0 = std::max<int32_t>(static_cast<int32_t>(s.scissorX0), 0);
  int32_t x1 =
      std::min<int32_t>(static_cast<int32_t>(s.scissorX1), static_cast<int32_t>(target->width) - 1);
  int32_t y0 = std::max<int32_t>(static_cast<int32_t>(s.scissorY0), 0);
  int32_t y1 = std::min<int32_t>(static_cast<int32_t>(s.scissorY1),
                                 static_cast<int32_t>(std::min(target->height, depth->height)) - 1);
  // Only the batch's own draws test the stencil marked here, so the mark reaches no further than
  // they can: a small sprite does not shade the whole scissor.
  if (pending_mesh_draw.mesh == nullptr) {
    // The batch's vertices bound the area only when no mesh draw is pending; with a mesh, or with
    // invalid bounds, the whole scissor is kept.
    const BatchRect drawn = VertexBounds(batch.vertices.data(), batch.vertexCount);
    if (drawn.valid) {
      x0 = std::max(x0, drawn.x0);
      x1 = std::min(x1, drawn.x1);
      y0 = std::max(y0, drawn.y0);
      y1 = std::min(y1, drawn.y1);
    }
  }
  const VkDescriptorSet set = DefaultTextureSet(target);
  // Off-screen draws or an empty scissor give x1 < x0 or y1 < y0. Leaving here, before the label
  // is opened, keeps the labels paired and avoids an extent that would wrap when cast to unsigned.
  if (set == VK_NULL_HANDLE || x1 < x0 || y1 < y0) return;
  // The stencil of the single-sampled depth image is about to change, so its companion no longer
  // matches.
  depth->msaa_stale = 1;
  char text[64];
  std::snprintf(text, sizeof text, "DATE setup of %p", static_cast<void*>(target->image));
  BeginLabel(commands, text);
  TransitionTexture(commands, target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  TransitionTexture(
      commands, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  const int32_t scale = static_cast<int32_t>(target->scale);
  VkRenderingAttachmentInfo depthAttachment = Attachment(
      depth->view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
  VkRenderingAttachmentInfo stencilAttachment = depthAttachment;
  // Depth is loaded and kept, while stencil is cleared to 0 inside the render area, so marks from
  // an earlier batch there do not carry over.
  stencilAttachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  stencilAttachment.clearValue.depthStencil = {0.0f, 0};
  auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  // The inclusive range becomes offset and size in real pixels. At scale 2, x from 10 to 19 gives
  // offset 20 and width (19 - 10 + 1) * 2 = 20.
  info.renderArea = {
      {x0 * scale, y0 * scale},
      {static_cast<uint32_t>((x1 - x0 + 1) * scale), static_cast<uint32_t>((y1 - y0 + 1) * scale)}};
  info.layerCount = 1;
  info.pDepthAttachment = &depthAttachment;
  info.pStencilAttachment = &stencilAttachment;
  VkRect2D clipped = info.renderArea;
  ClipPassArea(&clipped, info);
  info.renderArea = clipped;
  if (!BeginPass(commands, info, 0)) {
    EndLabel(commands);
    return;
  }
  // The binds below bypass whatever the batch code remembers as bound, so that record is dropped
  // first.
  ForgetRecordedState();
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, date_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, graphics_layout, 0, 1, &set,
                             0, nullptr);
  const VkViewport viewport{0,
                            0,
                            static_cast<float>(target->width * target->scale),
                            static_cast<float>(target->height * target->scale),
                            0,
                            1};
  vk.vkCmdSetViewport(commands, 0, 1, &viewport);
  vk.vkCmdSetScissor(commands, 0, 1, &pass.pass_area);
  uint32_t push[27] = {};
  push[0] = s.datm;
  // The range starts at byte 16 and covers 108 bytes, which is exactly the 27 words of `push`.
  // Size and array must change together.
  vk.vkCmdPushConstants(commands, graphics_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 16, 108, push);
  vk.vkCmdDraw(commands, 3, 1, 0, 0);
  gpu_->ProfileMark(commands, 9);
  EndOwnPass(commands);
  EndLabel(commands);
}

// Copies the part of the target that the batch will read into a second image, so that shaders can
// sample it while the target is being drawn to. It must run outside a pass. The target is left in
// the transfer layout, and BeginBatchPass moves it back.
void VulkanGsRenderer::CopyFeedback(VkCommandBuffer commands, const PassInputs& in,
                                    Texture* feedback) {
  Texture* target = in.target;
  ++Counters.feedbackCopies;
  if (in.shaderBlend && !in.ownTarget) ++Counters.feedbackCopiesForBlending;
  TransitionTexture(commands, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  TransitionTexture(commands, feedback, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const int32_t scale = static_cast<int32_t>(target->scale);
  int32_t x0 = 0, y0 = 0;
  int32_t x1 = static_cast<int32_t>(target->width) * scale;
  int32_t y1 = static_cast<int32_t>(target->height) * scale;
  if (in.read.valid && !in.readWhole) {
    const int32_t w = static_cast<int32_t>(target->width) - 1;
    const int32_t h = static_cast<int32_t>(target->height) - 1;
    // The area grows by one unscaled pixel on each side, so that filtering at its edge finds
    // copied texels, and the end becomes exclusive. For a read of 10 to 19 in a wide target at
    // scale 2, x0 is 9 * 2 = 18 and x1 is (20 + 1) * 2 = 42.
    x0 = std::clamp(in.read.x0 - 1, 0, w) * scale;
    y0 = std::clamp(in.read.y0 - 1, 0, h) * scale;
    x1 = (std::clamp(in.read.x1 + 1, 0, w) + 1) * scale;
    y1 = (std::clamp(in.read.y1 + 1, 0, h) + 1) * scale;
  }
  // The limits are compared in real pixels because a shared feedback image may have another width
  // and scale than the target. A copy region must fit inside both images.
  x1 = std::min<int32_t>(x1, static_cast<int32_t>(std::min(target->width * target->scale,
                                                           feedback->width * feedback->scale)));
  y1 = std::min<int32_t>(y1, static_cast<int32_t>(std::min(target->height * target->scale,
                                                           feedback->height * feedback->scale)));
  if (x1 > x0 && y1 > y0) {
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.srcOffset = region.dstOffset = {x0, y0, 0};
    region.extent = {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0), 1};
    vk.vkCmdCopyImage(commands, target->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      feedback->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    gpu_->ProfileMark(commands, 5);
  }
  TransitionTexture(commands, feedback, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Fills the stale companions from the single-sampled images with one draw, in a rendering scope of
// its own. Both companions must exist, and no pass may be open. Descriptor sets are cached by the
// pair of views, so a pair is allocated and written once.
void VulkanGsRenderer::ExpandMsaa(VkCommandBuffer commands, Texture* target, Texture* depth) {
  const std::pair<VkImageView, VkImageView> views{target->view, depth->view};
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (auto found = msaa_expand_sets.find(views); found != msaa_expand_sets.end()) {
    set = found->second;
  } else if (msaa_expand_pool != VK_NULL_HANDLE && depth->depth_view != VK_NULL_HANDLE) {
    auto allocate =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = msaa_expand_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &msaa_expand_set_layout;
    if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &set) == VK_SUCCESS) {
      const VkDescriptorImageInfo images[2] = {
          {msaa_expand_sampler, target->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
          {msaa_expand_sampler, depth->depth_view,
           VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}};
      VkWriteDescriptorSet writes[2];
      for (uint32_t i = 0; i < 2; ++i) {
        writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &images[i];
      }
      vk.vkUpdateDescriptorSets(gpu_->device, 2, writes, 0, nullptr);
      msaa_expand_sets[views] = set;
    } else {
      set = VK_NULL_HANDLE;
    }
  }
  // The flags are read before being cleared, because the load operations and the pipeline choice
  // below depend on the old values.
  const bool colourStale = target->msaa_stale != 0;
  const bool depthStale = depth->msaa_stale != 0;
  target->msaa_stale = 0;
  depth->msaa_stale = 0;
  if (set == VK_NULL_HANDLE) return;
  // The flag is global and held only around these four transitions. It must be lowered again
  // before anything else is recorded.
  SuppressStaleMarks = true;
  TransitionTexture(commands, target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  TransitionTexture(commands, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  TransitionTexture(commands, target->msaa_image.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  TransitionTexture(
      commands, depth->msaa_image.get(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  SuppressStaleMarks = false;
  // A stale colour image is not worth loading, and stale depth is cleared to 0. A companion that
  // is still current is loaded, so its separate samples survive while the other one is refilled.
  VkRenderingAttachmentInfo colour =
      Attachment(target->msaa_image->view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 colourStale ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD);
  VkRenderingAttachmentInfo depthAttachment =
      Attachment(depth->msaa_image->view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 depthStale ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD);
  depthAttachment.clearValue.depthStencil = {0.0f, 0};
  auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0},
                     {std::min(target->width * target->scale, depth->width * depth->scale),
                      std::min(target->height * target->scale, depth->height * depth->scale)}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  info.pDepthAttachment = &depthAttachment;
  // Stencil shares the depth attachment's description, so when depth is stale the stencil is
  // cleared to 0 with it.
  info.pStencilAttachment = &depthAttachment;
  if (StateCalls.beginRendering == nullptr) return;
  StateCalls.beginRendering(commands, &info);
  // Index 0 serves both stale, 1 colour only and 2 depth only. The caller has already checked that
  // at least one is stale, so 2 is never reached with both current.
  const int which = colourStale && depthStale ? 0 : colourStale ? 1 : 2;
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, msaa_expand_pipelines[which]);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, msaa_expand_layout, 0, 1,
                             &set, 0, nullptr);
  const VkViewport viewport{0,
                            0,
                            static_cast<float>(info.renderArea.extent.width),
                            static_cast<float>(info.renderArea.extent.height),
                            0,
                            1};
  vk.vkCmdSetViewport(commands, 0, 1, &viewport);
  vk.vkCmdSetScissor(commands, 0, 1, &info.renderArea);
  vk.vkCmdDraw(commands, 3, 1, 0, 0);
  StateCalls.endRendering(commands);
  ForgetRecordedState();
}

// Opens the pass on the area common to target and depth, loading what they already hold. It is
// called with no pass open, so the transitions and ExpandMsaa may be recorded first.
void VulkanGsRenderer::BeginBatchPass(VkCommandBuffer commands, Texture* target, Texture* depth,
                                      bool multisampled) {
  if (multisampled) {
    if ((target->msaa_stale != 0 || depth->msaa_stale != 0) &&
        (msaa_expand_pipelines[0] != VK_NULL_HANDLE)) {
      ExpandMsaa(commands, target, depth);
    }
    SuppressStaleMarks = true;
    // The single-sampled images are moved as well as the companions, since they are written as
    // resolve targets when the pass ends.
    for (Texture* t : {target->msaa_image.get(), target}) {
      TransitionTexture(commands, t, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (Texture* t : {depth->msaa_image.get(), depth}) {
      TransitionTexture(commands, t, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
    }
    SuppressStaleMarks = false;
  } else {
    // This pass draws to the single-sampled images only, so existing companions fall behind and
    // must be expanded before their next use.
    if (target->msaa_image != nullptr) target->msaa_stale = 1;
    if (depth->msaa_image != nullptr) depth->msaa_stale = 1;
    TransitionTexture(commands, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    TransitionTexture(
        commands, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  }
  VkRenderingAttachmentInfo colour = Attachment(
      target->view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
  VkRenderingAttachmentInfo depthAttachment = Attachment(
      depth->view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
  if (multisampled) {
    colour.imageView = target->msaa_image->view;
    // Colour samples are averaged, but depth takes sample zero: an average of a near and a far
    // depth would be a value that no surface had. Resolving on every multisampled pass keeps the
    // single-sampled images current for later reads.
    colour.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
    colour.resolveImageView = target->view;
    colour.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    depthAttachment.imageView = depth->msaa_image->view;
    depthAttachment.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    depthAttachment.resolveImageView = depth->view;
    depthAttachment.resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  }
  auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0},
                     {std::min(target->width * target->scale, depth->width * depth->scale),
                      std::min(target->height * target->scale, depth->height * depth->scale)}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  info.pDepthAttachment = &depthAttachment;
  info.pStencilAttachment = &depthAttachment;
  VkRect2D area = info.renderArea;
  ClipPassArea(&area, info);
  ++Counters.passes;
  pass.secondary = VK_NULL_HANDLE;
  if (defer_passes) {
    const VkCommandBuffer secondary =
        BeginSecondaryCommands(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT_S8_UINT,
                               VulkanTier == 2 ? render_pass_colour : VK_NULL_HANDLE);
    if (secondary != VK_NULL_HANDLE) {
      pass.secondary = secondary;
      // The attachments and area are copied because the locals end with this call, while the real
      // pass is begun later around the secondary buffer.
      pass.colour_attachment = colour;
      pass.depth_attachment = depthAttachment;
      pass.pass_area = area;
      pass.target_width = target->width * target->scale;
      pass.target_height = target->height * target->scale;
      // An inverted rectangle is the empty start for a union: taking the minimum and maximum with
      // a first draw of 10 to 19 gives exactly 10 to 19.
      pass.x0 = pass.y0 = INT32_MAX;
      pass.x1 = pass.y1 = INT32_MIN;
      pass.bounds_valid = false;
      pass.depth_read = false;
      pass.depth_written = false;
      pass.sampled.clear();
      // A fresh secondary buffer inherits no pipeline, descriptor sets or dynamic state from the
      // primary, so everything has to be set again.
      ForgetRecordedState();
    }
  }
  // Reached both when passes are not deferred and when no secondary buffer could be had, so a
  // failed allocation costs only the deferral.
  if (pass.secondary == VK_NULL_HANDLE) BeginPass(commands, info, 0);
  // These three fields are what PreparePass compares for the next batch to decide whether this
  // pass can go on.
  pass.target = target;
  pass.depth = depth;
  pass.multisampled = multisampled;
}

}  // namespace ps2gpu
