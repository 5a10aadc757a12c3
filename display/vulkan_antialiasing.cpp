// The Vulkan display's antialiasing passes that read one picture and write one: FXAA at the
// source size and the supersampled picture averaged down to its on-screen rectangle. Both copy the
// source into the input image and write the output image, which then stands in for the source.

#include <atomic>

#include "display/vulkan_display.h"

namespace ps2gpu {

namespace {

// EnsureAaTargets sets it back to false as it reads it, so one request fails one making.
std::atomic<bool> failNextAaMake{false};

// Pushed as raw bytes to both shaders, so field order and sizes are part of their interface. The
// texel size is that of the source, the output size that of the written image.
struct AaPush {
  float texelWidth;
  float texelHeight;
  int32_t outputWidth;
  int32_t outputHeight;
};

VkImageSubresourceLayers ColourLayers() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}; }

}  // namespace

void VulkanDisplay::FailNextAaMakeForTesting() { failNextAaMake.store(true); }

void VulkanDisplay::DestroyAaTargets() {
  if (device_ == VK_NULL_HANDLE) return;
  for (size_t i = 0; i < 2; ++i) {
    DestroyImage(&fxaaViews_[i], &fxaaImages_[i], &fxaaImageMemory_[i]);
  }
  // A zero size matches no real request, so the next EnsureAaTargets makes the images anew.
  fxaaSize_.fill(0);
  // A new input view may reuse the old handle's value: the SMAA sets are written again anyway.
  smaaInputView_ = VK_NULL_HANDLE;
}

void VulkanDisplay::DestroyAaPass() {
  if (device_ == VK_NULL_HANDLE) return;
  DestroyAaTargets();
  DestroyPipelines(fxaaPipelines_.data(), fxaaPipelines_.size());
  DestroyComputeBindings(&fxaaSampler_, &fxaaSetLayout_, &fxaaPool_, &fxaaPipelineLayout_);
  // The set belongs to the pool, so it has no destroy call of its own and only the handle is
  // cleared.
  fxaaSet_ = VK_NULL_HANDLE;
}

// Both shaders use one sampled image, one storage image and an AaPush, so one layout and one set
// serve them. The downsampling pipeline is made last: EnsureAaTargets takes a non-null entry 1 to
// mean that both exist.
bool VulkanDisplay::MakeAaPipelines() {
  if (!MakeComputeBindings("FXAA", 1, 1, sizeof(AaPush), &fxaaSampler_, &fxaaSetLayout_, &fxaaPool_,
                           &fxaaSet_, &fxaaPipelineLayout_)) {
    return false;
  }
  return MakeComputePipeline("fxaa", fxaaPipelineLayout_, "anti-aliasing shader",
                             "anti-aliasing pipeline", &fxaaPipelines_[0]) &&
         MakeComputePipeline("downsample", fxaaPipelineLayout_, "anti-aliasing shader",
                             "anti-aliasing pipeline", &fxaaPipelines_[1]);
}

bool VulkanDisplay::EnsureAaTargets(uint32_t sourceWidth, uint32_t sourceHeight,
                                    uint32_t outputWidth, uint32_t outputHeight) {
  if (fxaaBroken_) return false;
  const std::array<uint32_t, 4> size = {sourceWidth, sourceHeight, outputWidth, outputHeight};
  if (fxaaSize_ == size && fxaaImages_[1] != VK_NULL_HANDLE) return true;
  // Marked broken before the work and cleared only at the end, so a failure on the way leaves it
  // set and later calls return false at once instead of repeating the attempt.
  fxaaBroken_ = true;
  if (fxaaPipelines_[1] == VK_NULL_HANDLE && !MakeAaPipelines()) return false;
  // Frames in flight may still use the old images and the descriptor set, which must not be
  // destroyed or rewritten under them.
  WaitIdleUnlessLost();
  DestroyAaTargets();
  if (failNextAaMake.exchange(false)) {
    // Goes through CheckVk as a real failure would, so the error text, the log line and
    // fxaaBroken_ end up the same.
    return CheckVk(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImage (FXAA)");
  }
  if (!MakeImage(VK_FORMAT_R8G8B8A8_UNORM, sourceWidth, sourceHeight,
                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                 "vkCreateImage (FXAA)", "vkAllocateMemory (FXAA)", "vkCreateImageView (FXAA)",
                 &fxaaImages_[0], &fxaaImageMemory_[0], &fxaaViews_[0]) ||
      !MakeImage(VK_FORMAT_R8G8B8A8_UNORM, outputWidth, outputHeight,
                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                 "vkCreateImage (FXAA)", "vkAllocateMemory (FXAA)", "vkCreateImageView (FXAA)",
                 &fxaaImages_[1], &fxaaImageMemory_[1], &fxaaViews_[1])) {
    return false;
  }
  VkDescriptorImageInfo images[2] = {
      {fxaaSampler_, fxaaViews_[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {VK_NULL_HANDLE, fxaaViews_[1], VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet writes[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = fxaaSet_;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType =
        i == 0 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[i].pImageInfo = &images[i];
  }
  vk.vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
  fxaaSize_ = size;
  fxaaBroken_ = false;
  return true;
}

// Both antialiasing roads read the picture from the first antialiasing image.
void VulkanDisplay::CopyIntoAaInput(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight) {
  // UNDEFINED lets the old contents go, since the blit overwrites the whole image. The wait is on
  // the compute stage because an earlier pass may still be sampling it.
  Barrier(fxaaImages_[0], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkImageBlit whole{};
  whole.srcSubresource = ColourLayers();
  whole.srcOffsets[1] = {static_cast<int32_t>(sourceWidth), static_cast<int32_t>(sourceHeight), 1};
  whole.dstSubresource = ColourLayers();
  whole.dstOffsets[1] = whole.srcOffsets[1];
  // The source must already be in TRANSFER_SRC_OPTIMAL. Both rectangles are the same size, so
  // nothing is scaled; unlike a plain copy, a blit also converts between formats.
  vk.vkCmdBlitImage(currentCommands_, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, fxaaImages_[0],
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &whole, VK_FILTER_NEAREST);
  Barrier(fxaaImages_[0], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
}

// EnsureAaTargets must have succeeded for this source size first; the output size comes from
// fxaaSize_, not from the caller.
void VulkanDisplay::RunAaPass(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight,
                              VkPipeline pipeline) {
  CopyIntoAaInput(source, sourceWidth, sourceHeight);
  // The wait is on the transfer stage, where an earlier frame may still be copying out of this
  // image.
  Barrier(fxaaImages_[1], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
          VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vk.vkCmdBindPipeline(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vk.vkCmdBindDescriptorSets(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE, fxaaPipelineLayout_,
                             0, 1, &fxaaSet_, 0, nullptr);
  const AaPush push{1.0f / static_cast<float>(sourceWidth), 1.0f / static_cast<float>(sourceHeight),
                    static_cast<int32_t>(fxaaSize_[2]), static_cast<int32_t>(fxaaSize_[3])};
  vk.vkCmdPushConstants(currentCommands_, fxaaPipelineLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                        sizeof(push), &push);
  // One group for each block of 8 by 8 pixels, rounded up so a partial block at the edge is
  // covered: 1083 rows take (1083 + 7) / 8 = 136 groups.
  vk.vkCmdDispatch(currentCommands_, (fxaaSize_[2] + 7) / 8, (fxaaSize_[3] + 7) / 8, 1);
  // Leaves the output in the layout CopyIntoAaInput expects of its source, so it can take the
  // source's place in the transfers that follow.
  Barrier(fxaaImages_[1], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

std::vector<uint8_t> VulkanDisplay::ReadAaOutputForTesting(uint32_t* width, uint32_t* height) {
  std::lock_guard<std::mutex> hold(presentMutex_);
  *width = fxaaSize_[2];
  *height = fxaaSize_[3];
  return ReadBackImage(fxaaImages_[1], fxaaSize_[2], fxaaSize_[3]);
}

}  // namespace ps2gpu
