// The Vulkan display's SMAA pass: edge detection, blending weights and neighbourhood blending as
// three compute passes between the antialiasing input and output images. The pipelines, the two
// lookup tables and their staging buffer are made once per device; the edge and weight images
// follow the source size and the input view.

#include <atomic>
#include <cstring>

#include "display/smaa_tables.h"
#include "display/vulkan_display.h"

namespace ps2gpu {

namespace {

// One-shot switch: FailNextSmaaMakeForTesting sets it and EnsureSmaa takes it with an exchange, so
// one request fails at most one rebuild. It is atomic, so it can be set without holding a lock.
std::atomic<bool> failNextSmaaMake{false};

// One staging buffer carries both lookup tables, the area table from byte 0 and the search table
// straight after it at kSmaaAreaBytes. MakeSmaaObjects writes that layout and RunSmaaPasses copies
// from the same offsets, so the two must change together.
constexpr uint64_t kStagingBytes = kSmaaAreaBytes + kSmaaSearchBytes;
static_assert(kStagingBytes == 180224);

// Push constants shared by all three passes: the size of one texel in normalised coordinates, then
// the source size in pixels. For a 640x448 source that is 1/640, 1/448, 640 and 448. The field
// order and the 16 bytes are the layout the shaders receive.
struct SmaaPush {
  float texelWidth;
  float texelHeight;
  float width;
  float height;
};
static_assert(sizeof(SmaaPush) == 16);

// Mip level 0 and a single array layer, starting at layer 0.
VkImageSubresourceLayers ColourLayers() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}; }

// The tables are filled by a buffer copy and then only sampled, whereas the edge and weight images
// are written as storage images and sampled by the following pass.
constexpr VkImageUsageFlags kTableUsage =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags kPassUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

}  // namespace

// The request stays armed while EnsureSmaa finds its images still fitting, since the flag is
// looked at only once a rebuild is under way.
void VulkanDisplay::FailNextSmaaMakeForTesting() { failNextSmaaMake.store(true); }

// Index 0 is the edge image, 1 the weights, 2 the area table and 3 the search table; the same
// index selects image, memory and view. The counter goes up before the attempt, so failed makes
// count too.
bool VulkanDisplay::CreateSmaaImage(size_t index, VkFormat format, uint32_t width, uint32_t height,
                                    VkImageUsageFlags usage) {
  ++smaaCounts_.imageMakes;
  return MakeImage(format, width, height, usage, "vkCreateImage (SMAA)", "vkAllocateMemory (SMAA)",
                   "vkCreateImageView (SMAA)", &smaaImages_[index], &smaaImageMemory_[index],
                   &smaaViews_[index]);
}

bool VulkanDisplay::CreateVideoImage(VkImage* image, VkDeviceMemory* memory, VkImageView* view,
                                     VkFormat format, VkImageUsageFlags usage, uint32_t width,
                                     uint32_t height) {
  return MakeImage(format, width, height, usage, "vkCreateImage (video YUV)",
                   "vkAllocateMemory (video YUV img)", "vkCreateImageView (video YUV)", image,
                   memory, view);
}

void VulkanDisplay::DestroySmaaImage(size_t i) {
  DestroyImage(&smaaViews_[i], &smaaImages_[i], &smaaImageMemory_[i]);
}

// Does no waiting itself, so the GPU must have finished with these objects before the call. It
// leaves smaaBroken_ alone; DestroyDeviceObjects clears that right afterwards.
void VulkanDisplay::DestroySmaa() {
  if (device_ == VK_NULL_HANDLE) return;
  for (size_t i = 0; i < 4; ++i) {
    DestroySmaaImage(i);
  }
  DestroyPipelines(smaaPipelines_.data(), smaaPipelines_.size());
  DestroyComputeBindings(&smaaSampler_, &smaaSetLayout_, &smaaPool_, &smaaPipelineLayout_);
  if (smaaStaging_ != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_, smaaStaging_, nullptr);
  if (smaaStagingMemory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_, smaaStagingMemory_, nullptr);
  // Descriptor sets belong to their pool and need no destroying of their own, but the handles must
  // be cleared because MakeSmaaObjects allocates new sets only when the first one is null.
  smaaSets_.fill(VK_NULL_HANDLE);
  smaaStaging_ = VK_NULL_HANDLE;
  smaaStagingMemory_ = VK_NULL_HANDLE;
  // New table images start without contents, so the next RunSmaaPasses has to record the upload
  // again.
  smaaTexturesUploaded_ = false;
  smaaWidth_ = 0;
  smaaHeight_ = 0;
  smaaInputView_ = VK_NULL_HANDLE;
}

// Makes whatever does not depend on the source size. Each step is skipped when its handle is
// already set, and a failed step returns false and keeps what earlier steps made. The order
// matters: the sets need the layout and pool, and the pipelines need the pipeline layout.
bool VulkanDisplay::MakeSmaaObjects() {
  if (smaaSampler_ == VK_NULL_HANDLE) {
    auto info = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Nearest filtering returns exact table entries instead of mixing neighbours. EnsureSmaa binds
    // this sampler for the search table alone; the other sampled bindings use fxaaSampler_.
    info.magFilter = VK_FILTER_NEAREST;
    info.minFilter = VK_FILTER_NEAREST;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (!CheckVk(vk.vkCreateSampler(device_, &info, nullptr, &smaaSampler_),
                 "vkCreateSampler (SMAA)")) {
      smaaSampler_ = VK_NULL_HANDLE;
      return false;
    }
  }
  if (smaaSetLayout_ == VK_NULL_HANDLE) {
    VkDescriptorSetLayoutBinding bindings[4] = {};
    // Bindings 0 to 2 are sampled images and binding 3 is the storage image written. All three
    // passes share this layout, so EnsureSmaa fills every binding even where a pass has fewer
    // distinct inputs.
    for (uint32_t i = 0; i < 4; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorType =
          i < 3 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    auto info = VkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = 4;
    info.pBindings = bindings;
    if (!CheckVk(vk.vkCreateDescriptorSetLayout(device_, &info, nullptr, &smaaSetLayout_),
                 "SMAA set layout")) {
      smaaSetLayout_ = VK_NULL_HANDLE;
      return false;
    }
  }
  if (smaaPool_ == VK_NULL_HANDLE) {
    // Exactly enough for three sets: 3 x 3 sampled images and 3 x 1 storage images. Adding a
    // binding or a pass means raising these numbers and maxSets.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 9},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 3}};
    auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = 3;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    if (!CheckVk(vk.vkCreateDescriptorPool(device_, &info, nullptr, &smaaPool_),
                 "SMAA descriptor pool")) {
      smaaPool_ = VK_NULL_HANDLE;
      return false;
    }
  }
  // The three sets come from one call and are cleared together on failure, so testing the first
  // stands for all of them.
  if (smaaSets_[0] == VK_NULL_HANDLE) {
    const VkDescriptorSetLayout layouts[3] = {smaaSetLayout_, smaaSetLayout_, smaaSetLayout_};
    auto info =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = smaaPool_;
    info.descriptorSetCount = 3;
    info.pSetLayouts = layouts;
    if (!CheckVk(vk.vkAllocateDescriptorSets(device_, &info, smaaSets_.data()),
                 "SMAA descriptor sets")) {
      smaaSets_.fill(VK_NULL_HANDLE);
      return false;
    }
  }
  if (smaaPipelineLayout_ == VK_NULL_HANDLE) {
    const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(SmaaPush)};
    auto info = VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = 1;
    info.pSetLayouts = &smaaSetLayout_;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
    if (!CheckVk(vk.vkCreatePipelineLayout(device_, &info, nullptr, &smaaPipelineLayout_),
                 "SMAA pipeline layout")) {
      smaaPipelineLayout_ = VK_NULL_HANDLE;
      return false;
    }
  }
  // This order is also the order of smaaSets_ and of the targets in RunSmaaPasses, where one pass
  // index selects all three.
  static constexpr const char* kShaders[3] = {"smaa_edges", "smaa_weights", "smaa_blend"};
  for (size_t i = 0; i < 3; ++i) {
    if (smaaPipelines_[i] != VK_NULL_HANDLE) continue;
    ++smaaCounts_.pipelineMakes;
    if (!MakeComputePipeline(kShaders[i], smaaPipelineLayout_, "SMAA shader", "SMAA pipeline",
                             &smaaPipelines_[i])) {
      return false;
    }
  }
  // The tables have a fixed size, so these two images outlive changes of source size; EnsureSmaa
  // replaces only images 0 and 1.
  if ((smaaImages_[2] == VK_NULL_HANDLE &&
       !CreateSmaaImage(2, VK_FORMAT_R8G8_UNORM, kSmaaAreaWidth, kSmaaAreaHeight, kTableUsage)) ||
      (smaaImages_[3] == VK_NULL_HANDLE &&
       !CreateSmaaImage(3, VK_FORMAT_R8_UNORM, kSmaaSearchWidth, kSmaaSearchHeight, kTableUsage))) {
    return false;
  }
  // Only the CPU side is done here. The copy into the images needs a command buffer, so
  // RunSmaaPasses records it later, and the staging buffer is kept until DestroySmaa.
  if (smaaStaging_ == VK_NULL_HANDLE) {
    void* map = nullptr;
    if (!MakeBuffer(kStagingBytes, "SMAA staging buffer", "SMAA staging memory", &smaaStaging_,
                    &smaaStagingMemory_, &map, "SMAA staging map")) {
      return false;
    }
    std::memcpy(map, SmaaAreaTable().data(), kSmaaAreaBytes);
    std::memcpy(static_cast<uint8_t*>(map) + kSmaaAreaBytes, SmaaSearchTable().data(),
                kSmaaSearchBytes);
    vk.vkUnmapMemory(device_, smaaStagingMemory_);
    smaaTexturesUploaded_ = false;
  }
  return true;
}

// Gets everything ready for RunSmaaPasses at this source size and returns false when SMAA cannot
// be used. Depends on the antialiasing input and output views and fxaaSampler_, which it writes
// into the descriptor sets.
bool VulkanDisplay::EnsureSmaa(uint32_t sourceWidth, uint32_t sourceHeight) {
  if (smaaBroken_) return false;
  // The input view is part of the test because the sets hold it: if that view is replaced at an
  // unchanged size, the sets still have to be rewritten.
  if (smaaWidth_ == sourceWidth && smaaHeight_ == sourceHeight && smaaInputView_ == fxaaViews_[0] &&
      smaaImages_[0] != VK_NULL_HANDLE) {
    return true;
  }
  // Set ahead of the work and cleared only at the end, so every early return leaves it set and
  // later calls give up at once instead of retrying each time.
  smaaBroken_ = true;
  if (smaaPipelines_[0] == VK_NULL_HANDLE && !MakeSmaaObjects()) return false;
  // Earlier submitted commands may still use the old images and the descriptor sets, which must be
  // neither destroyed nor rewritten while in use.
  WaitIdleUnlessLost();
  for (size_t i = 0; i < 2; ++i) {
    DestroySmaaImage(i);
  }
  // Reports through CheckVk as a real allocation failure would, after the old images have gone, so
  // the test takes the same path out.
  if (failNextSmaaMake.exchange(false)) {
    return CheckVk(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImage (SMAA)");
  }
  if (!CreateSmaaImage(0, VK_FORMAT_R8G8B8A8_UNORM, sourceWidth, sourceHeight, kPassUsage) ||
      !CreateSmaaImage(1, VK_FORMAT_R8G8B8A8_UNORM, sourceWidth, sourceHeight, kPassUsage)) {
    return false;
  }
  constexpr VkImageLayout kRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // The rows below chain the passes: edges read the input and write view 0; weights read view 0
  // and both tables and write view 1; blending reads the input and view 1 and writes the
  // antialiasing output. The layouts named must match those the barriers in RunSmaaPasses leave
  // the images in.
  const VkImageView input = fxaaViews_[0];
  // Per set: three sampled bindings, then the storage image written.
  const VkDescriptorImageInfo images[3][4] = {
      {{fxaaSampler_, input, kRead},
       {fxaaSampler_, input, kRead},
       {fxaaSampler_, input, kRead},
       {VK_NULL_HANDLE, smaaViews_[0], VK_IMAGE_LAYOUT_GENERAL}},
      {{fxaaSampler_, smaaViews_[0], kRead},
       {fxaaSampler_, smaaViews_[2], kRead},
       {smaaSampler_, smaaViews_[3], kRead},
       {VK_NULL_HANDLE, smaaViews_[1], VK_IMAGE_LAYOUT_GENERAL}},
      {{fxaaSampler_, input, kRead},
       {fxaaSampler_, smaaViews_[1], kRead},
       {fxaaSampler_, input, kRead},
       {VK_NULL_HANDLE, fxaaViews_[1], VK_IMAGE_LAYOUT_GENERAL}}};
  // Three sets of four bindings, flattened as set * 4 + binding: set 2, binding 1 lands in entry
  // 9.
  VkWriteDescriptorSet writes[12] = {};
  for (uint32_t set = 0; set < 3; ++set) {
    for (uint32_t binding = 0; binding < 4; ++binding) {
      VkWriteDescriptorSet& write = writes[set * 4 + binding];
      write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      write.dstSet = smaaSets_[set];
      write.dstBinding = binding;
      write.descriptorCount = 1;
      write.descriptorType = binding < 3 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                         : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      write.pImageInfo = &images[set][binding];
    }
  }
  vk.vkUpdateDescriptorSets(device_, 12, writes, 0, nullptr);
  ++smaaCounts_.setWrites;
  // Recorded only after the sets are written, so a match in the early test means a complete set of
  // images and bindings.
  smaaWidth_ = sourceWidth;
  smaaHeight_ = sourceHeight;
  smaaInputView_ = input;
  smaaBroken_ = false;
  return true;
}

// Records into currentCommands_ and submits nothing. EnsureSmaa must have succeeded for the same
// size first. The input copy comes before the passes because the first and last of them read it,
// and the result is left in fxaaImages_[1], ready as a transfer source.
void VulkanDisplay::RunSmaaPasses(VkImage source, uint32_t sourceWidth, uint32_t sourceHeight) {
  CopyIntoAaInput(source, sourceWidth, sourceHeight);

  if (!smaaTexturesUploaded_) {
    struct Table {
      size_t image;
      uint64_t offset;
      uint32_t width;
      uint32_t height;
    };
    // Image index, byte offset in the staging buffer, then size.
    const Table tables[2] = {{2, 0, kSmaaAreaWidth, kSmaaAreaHeight},
                             {3, kSmaaAreaBytes, kSmaaSearchWidth, kSmaaSearchHeight}};
    for (const Table& table : tables) {
      Barrier(smaaImages_[table.image], VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy copy{};
      copy.bufferOffset = table.offset;
      copy.imageSubresource = ColourLayers();
      copy.imageExtent = {table.width, table.height, 1};
      vk.vkCmdCopyBufferToImage(currentCommands_, smaaStaging_, smaaImages_[table.image],
                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      // Makes the copied texels visible to the weights pass and moves the table into the read-only
      // layout its descriptor names.
      Barrier(smaaImages_[table.image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    }
    smaaTexturesUploaded_ = true;
    ++smaaCounts_.uploads;
  }

  const SmaaPush push{1.0f / static_cast<float>(sourceWidth),
                      1.0f / static_cast<float>(sourceHeight), static_cast<float>(sourceWidth),
                      static_cast<float>(sourceHeight)};
  // Rounds up so that a partial block of 8 pixels still gets a group: 640 gives 80 groups, and 450
  // gives 57, reaching past the edge to 456.
  const uint32_t groupsX = (sourceWidth + 7) / 8;
  const uint32_t groupsY = (sourceHeight + 7) / 8;
  // Edges into image 0, weights into image 1, the blended picture into the output image.
  const VkImage targets[3] = {smaaImages_[0], smaaImages_[1], fxaaImages_[1]};
  for (size_t pass = 0; pass < 3; ++pass) {
    // Starting from the undefined layout discards the old contents, so no pass may rely on an
    // earlier frame's pixels. The source stages make the write wait for earlier shader reads, and
    // for transfer reads of the output image; with only reads to wait for, no source access mask
    // is needed.
    Barrier(targets[pass], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_SHADER_WRITE_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE, smaaPipelines_[pass]);
    vk.vkCmdBindDescriptorSets(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE,
                               smaaPipelineLayout_, 0, 1, &smaaSets_[pass], 0, nullptr);
    vk.vkCmdPushConstants(currentCommands_, smaaPipelineLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(push), &push);
    vk.vkCmdDispatch(currentCommands_, groupsX, groupsY, 1);
    // Edges and weights are sampled by the next pass, so their writes must finish and become
    // visible before it starts. The blended picture is instead handed to a transfer that reads it.
    if (pass < 2) {
      Barrier(targets[pass], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    } else {
      Barrier(targets[pass], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
  }
}

}  // namespace ps2gpu
