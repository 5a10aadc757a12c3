// The three ways a picture reaches the Vulkan display's swapchain (a CPU picture, a movie frame,
// a GPU image of the renderer's), and the post passes that place it into the window.

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"

namespace ps2gpu {

// Records one frame's worth of Vulkan commands at a time: take a swapchain image, bring the
// picture into a transfer-source image, optionally run antialiasing and HDR compute passes, place
// the result in the window and present it. The entry points that show something hold presentMutex_
// and record into currentCommands_, which is open between BeginFrame and SubmitAndPresent. Once
// BeginFrame has succeeded, a failure to build objects still presents a black frame, so the
// acquired image is given back. GPU objects are built on first use and rebuilt when a size or
// format changes, after waiting for the device to go idle. Creation helpers leave partial results
// in the caller's handles, and the matching destroy method clears them.
uint32_t FindMemoryType(VkPhysicalDevice device, uint32_t allowed, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties memory{};
  vk.vkGetPhysicalDeviceMemoryProperties(device, &memory);
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    // Bit i of allowed stands for memory type i, and the type must have every wanted flag; extra
    // flags don't matter. The first match wins, so the driver's own ordering of types decides
    // between several.
    if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
      return i;
    }
  }
  // No type fits. Callers must test for this value before allocating, since it is not a valid
  // index; MakeBuffer and MakeImage turn it into an out-of-memory result.
  return 0xFFFFFFFFu;
}

namespace {

// Coherent memory lets the CPU write through a lasting map without flushing, which is why the
// upload paths use a plain memcpy and no vkFlushMappedMemoryRanges.
constexpr VkMemoryPropertyFlags kHostMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Covers the single mip level and single array layer that MakeImage gives its images. Barriers,
// clears and views share it.
VkImageSubresourceRange ColourRange() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}; }

VkImageSubresourceLayers ColourLayers() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}; }

// Push constants of the HDR shaders. The window size comes first, then the rectangle the picture
// fills inside it, so the field order and types are a contract with the shader code.
struct HdrPush {
  int32_t outputWidth;
  int32_t outputHeight;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  float peakNits;
  float paperWhiteNits;
  // Bit 0 is set for the extended linear sRGB colour space, bit 1 when the surface is not 16-bit
  // float.
  uint32_t flags;
};
// Nine 4-byte fields make 36 bytes. The pipeline layout's push range takes the same sizeof, so
// padding slipping in would move fields under the shader.
static_assert(sizeof(HdrPush) == 36);

// Push constants of the movie shader: the frame size, and bit 0 of flags for nearest chroma
// sampling. The padding field brings the block to 16 bytes.
struct VideoPush {
  int32_t width;
  int32_t height;
  uint32_t flags;
  uint32_t padding;
};

}  // namespace

// Records a layout change plus the memory dependency for one colour image. It writes into
// currentCommands_, so it may be called only while a frame is being recorded. Passing UNDEFINED as
// the old layout lets the driver discard the contents, which suits images about to be overwritten
// completely.
void VulkanDisplay::Barrier(VkImage image, VkImageLayout from, VkImageLayout to,
                            VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                            VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
  auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  // Both family indices are ignored because the image stays with one queue family; the barrier
  // transfers no ownership.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = ColourRange();
  vk.vkCmdPipelineBarrier(currentCommands_, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1,
                          &barrier);
}

// Creates a buffer, backs it with host memory and maps all of it. On failure it returns false
// without undoing earlier steps: if the bind fails, for example, *buffer and *memory are still
// live. The caller must therefore pass handles that start out null and release whatever is set.
// The name strings label the failing call for CheckVk.
bool VulkanDisplay::MakeBuffer(uint64_t size, const char* bufferCall, const char* memoryCall,
                               VkBuffer* buffer, VkDeviceMemory* memory, void** map,
                               const char* mapCall) {
  auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  // Both directions are allowed because the same helper serves uploads to images and the read-back
  // from an image.
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!CheckVk(vk.vkCreateBuffer(device_, &info, nullptr, buffer), bufferCall)) {
    *buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  vk.vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
  auto allocation = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver may ask for more than the buffer's size, so the allocation follows its requirement
  // and not the size argument.
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex =
      FindMemoryType(physicalDevice_, requirements.memoryTypeBits, kHostMemory);
  // A missing memory type is given the form of a Vulkan error, so it takes the same CheckVk path
  // as a real allocation failure.
  const VkResult allocated = allocation.memoryTypeIndex == 0xFFFFFFFFu
                                 ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                 : vk.vkAllocateMemory(device_, &allocation, nullptr, memory);
  if (!CheckVk(allocated, memoryCall)) {
    *memory = VK_NULL_HANDLE;
    return false;
  }
  if (!CheckVk(vk.vkBindBufferMemory(device_, *buffer, *memory, 0), "vkBindBufferMemory")) {
    return false;
  }
  if (!CheckVk(vk.vkMapMemory(device_, *memory, 0, VK_WHOLE_SIZE, 0, map), mapCall)) {
    *map = nullptr;
    return false;
  }
  return true;
}

// Creates a one-level 2D image in device-local memory, with a view if one is asked for. Like
// MakeBuffer, it leaves earlier steps in place when a later one fails, so callers clean up through
// their destroy method. The image starts in UNDEFINED layout and needs a barrier before its first
// use.
bool VulkanDisplay::MakeImage(VkFormat format, uint32_t width, uint32_t height,
                              VkImageUsageFlags usage, const char* imageCall,
                              const char* memoryCall, const char* viewCall, VkImage* image,
                              VkDeviceMemory* memory, VkImageView* view) {
  auto info = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!CheckVk(vk.vkCreateImage(device_, &info, nullptr, image), imageCall)) {
    *image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  vk.vkGetImageMemoryRequirements(device_, *image, &requirements);
  auto allocation = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex = FindMemoryType(physicalDevice_, requirements.memoryTypeBits,
                                              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  const VkResult allocated = allocation.memoryTypeIndex == 0xFFFFFFFFu
                                 ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                 : vk.vkAllocateMemory(device_, &allocation, nullptr, memory);
  if (!CheckVk(allocated, memoryCall)) {
    *memory = VK_NULL_HANDLE;
    return false;
  }
  if (!CheckVk(vk.vkBindImageMemory(device_, *image, *memory, 0), "vkBindImageMemory")) {
    return false;
  }
  // Images used only for transfers, such as the CPU picture, need no view; view may be null and
  // viewCall is then not used.
  if (view == nullptr) return true;
  auto viewInfo = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  viewInfo.image = *image;
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = format;
  viewInfo.subresourceRange = ColourRange();
  if (!CheckVk(vk.vkCreateImageView(device_, &viewInfo, nullptr, view), viewCall)) {
    *view = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Looks up a built-in shader by name and builds a compute pipeline from it. An unknown name
// becomes VK_ERROR_INITIALIZATION_FAILED, so it is reported under moduleCall like a failed module
// creation. On failure *pipeline is null or left as it was.
bool VulkanDisplay::MakeComputePipeline(const char* shader, VkPipelineLayout layout,
                                        const char* moduleCall, const char* pipelineCall,
                                        VkPipeline* pipeline) {
  const ShaderCode* code = FindDisplayShader(shader);
  auto moduleInfo = VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the code size in bytes while count is in 32-bit words, so 100 words give 400.
  moduleInfo.codeSize = code != nullptr ? code->count * 4 : 0;
  moduleInfo.pCode = code != nullptr ? code->words : nullptr;
  VkShaderModule module = VK_NULL_HANDLE;
  const VkResult made = code == nullptr
                            ? VK_ERROR_INITIALIZATION_FAILED
                            : vk.vkCreateShaderModule(device_, &moduleInfo, nullptr, &module);
  if (!CheckVk(made, moduleCall)) return false;
  auto info = VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = VkStruct<VkPipelineShaderStageCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = layout;
  const VkResult result =
      vk.vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
  // A module is needed only while the pipeline is being created, so it goes before the result is
  // checked and neither outcome leaks it.
  vk.vkDestroyShaderModule(device_, module, nullptr);
  if (!CheckVk(result, pipelineCall)) {
    *pipeline = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Releases what MakeComputeBindings made and nulls the handles, which lets it build them again
// later. The descriptor set is not a parameter: destroying the pool frees it, and the caller must
// null its own copy. A stale handle would make MakeComputeBindings skip the allocation.
void VulkanDisplay::DestroyComputeBindings(VkSampler* sampler, VkDescriptorSetLayout* setLayout,
                                           VkDescriptorPool* pool,
                                           VkPipelineLayout* pipelineLayout) {
  if (*pipelineLayout != VK_NULL_HANDLE) {
    vk.vkDestroyPipelineLayout(device_, *pipelineLayout, nullptr);
  }
  if (*pool != VK_NULL_HANDLE) vk.vkDestroyDescriptorPool(device_, *pool, nullptr);
  if (*setLayout != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(device_, *setLayout, nullptr);
  if (*sampler != VK_NULL_HANDLE) vk.vkDestroySampler(device_, *sampler, nullptr);
  *pipelineLayout = VK_NULL_HANDLE;
  *pool = VK_NULL_HANDLE;
  *setLayout = VK_NULL_HANDLE;
  *sampler = VK_NULL_HANDLE;
}

// Accepts a partly built trio, because null members are skipped. The view goes before its image
// and the image before its memory, and the GPU must have finished with all three.
void VulkanDisplay::DestroyImage(VkImageView* view, VkImage* image, VkDeviceMemory* memory) {
  if (*view != VK_NULL_HANDLE) vk.vkDestroyImageView(device_, *view, nullptr);
  if (*image != VK_NULL_HANDLE) vk.vkDestroyImage(device_, *image, nullptr);
  if (*memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, *memory, nullptr);
  *view = VK_NULL_HANDLE;
  *image = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
}

void VulkanDisplay::DestroyPipelines(VkPipeline* pipelines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pipelines[i] != VK_NULL_HANDLE) vk.vkDestroyPipeline(device_, pipelines[i], nullptr);
    pipelines[i] = VK_NULL_HANDLE;
  }
}

// Builds the sampler, set layout, pool, set and pipeline layout for one compute pass. Each step
// runs only if its handle is still null, so a call after a partial failure carries on where the
// last one stopped.
bool VulkanDisplay::MakeComputeBindings(const char* what, uint32_t sampled, uint32_t storage,
                                        uint32_t pushBytes, VkSampler* sampler,
                                        VkDescriptorSetLayout* setLayout, VkDescriptorPool* pool,
                                        VkDescriptorSet* set, VkPipelineLayout* pipelineLayout) {
  const std::string name = what;
  if (*sampler == VK_NULL_HANDLE) {
    auto info = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Clamping keeps linear filtering at the picture's border from blending in texels of the
    // opposite edge.
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (!CheckVk(vk.vkCreateSampler(device_, &info, nullptr, sampler),
                 ("vkCreateSampler (" + name + ")").c_str())) {
      *sampler = VK_NULL_HANDLE;
      return false;
    }
  }
  if (*setLayout == VK_NULL_HANDLE) {
    std::vector<VkDescriptorSetLayoutBinding> bindings(sampled + storage);
    for (uint32_t i = 0; i < bindings.size(); ++i) {
      bindings[i].binding = i;
      // Sampled images take the low binding numbers and storage images follow. With 3 sampled and
      // 1 storage, bindings 0 to 2 are the movie planes and 3 is the output, and the descriptor
      // writes in MakeVideoObjects rely on that numbering.
      bindings[i].descriptorType = i < sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                               : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    auto info = VkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (!CheckVk(vk.vkCreateDescriptorSetLayout(device_, &info, nullptr, setLayout),
                 (name + " set layout").c_str())) {
      *setLayout = VK_NULL_HANDLE;
      return false;
    }
  }
  if (*pool == VK_NULL_HANDLE) {
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sampled},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, storage}};
    auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // The pool is sized for exactly one set, so the set is shared by all frames. It may be
    // rewritten only when no submitted frame still uses it.
    info.maxSets = 1;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    if (!CheckVk(vk.vkCreateDescriptorPool(device_, &info, nullptr, pool),
                 (name + " descriptor pool").c_str())) {
      *pool = VK_NULL_HANDLE;
      return false;
    }
  }
  if (*set == VK_NULL_HANDLE) {
    auto info =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = *pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = setLayout;
    if (!CheckVk(vk.vkAllocateDescriptorSets(device_, &info, set),
                 (name + " descriptor set").c_str())) {
      *set = VK_NULL_HANDLE;
      return false;
    }
  }
  if (*pipelineLayout == VK_NULL_HANDLE) {
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes};
    auto info = VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = 1;
    info.pSetLayouts = setLayout;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &range;
    if (!CheckVk(vk.vkCreatePipelineLayout(device_, &info, nullptr, pipelineLayout),
                 (name + " pipeline layout").c_str())) {
      *pipelineLayout = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

// Waits for the two frame slots other than the current one; with slot_ at 2 these are 0 and 1.
// Upload paths need this because all slots share one staging buffer, and overwriting it while an
// earlier frame is still copying would corrupt that frame. False means a fence wait failed.
bool VulkanDisplay::WaitOtherSlots() {
  for (int i = 1; i < 3; ++i) {
    const size_t other = static_cast<size_t>((slot_ + i) % 3);
    // A slot with nothing submitted has no signal coming on its fence, so waiting on it could
    // hang.
    if (!slotPending_[other]) continue;
    if (WaitForFence(device_, slotDone_[other], "an earlier present") != VK_SUCCESS) return false;
  }
  return true;
}

// Ends a frame that has an acquired swapchain image but nothing to show, by clearing it to black
// and presenting it. Returning without this would keep the image acquired and leave the command
// buffer open. The result of the present is dropped, since callers return their own failure.
void VulkanDisplay::CloseAbandonedFrame(uint32_t imageIndex) {
  VkImage target = swapchainImages_[imageIndex];
  Barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  const VkClearColorValue black{};
  const VkImageSubresourceRange range = ColourRange();
  vk.vkCmdClearColorImage(currentCommands_, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1,
                          &range);
  Barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  SubmitAndPresent(imageIndex);
}

// Releases the CPU picture's staging buffer and image, however far their creation got. The caller
// must make sure that no submitted frame uses them. Zeroing the size and handles makes the next
// ShowPicture rebuild them.
void VulkanDisplay::DestroyPicture() {
  if (device_ == VK_NULL_HANDLE) return;
  if (pictureStagingMap_ != nullptr) vk.vkUnmapMemory(device_, pictureStagingMemory_);
  pictureStagingMap_ = nullptr;
  if (pictureStaging_ != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_, pictureStaging_, nullptr);
  if (pictureStagingMemory_ != VK_NULL_HANDLE) {
    vk.vkFreeMemory(device_, pictureStagingMemory_, nullptr);
  }
  if (pictureImage_ != VK_NULL_HANDLE) vk.vkDestroyImage(device_, pictureImage_, nullptr);
  if (pictureImageMemory_ != VK_NULL_HANDLE) {
    vk.vkFreeMemory(device_, pictureImageMemory_, nullptr);
  }
  pictureStaging_ = VK_NULL_HANDLE;
  pictureStagingMemory_ = VK_NULL_HANDLE;
  pictureImage_ = VK_NULL_HANDLE;
  pictureImageMemory_ = VK_NULL_HANDLE;
  pictureWidth_ = pictureHeight_ = 0;
}

// Uploads tightly packed 4-byte BGRA pixels and presents them. An empty picture is no error: it
// draws nothing and just tells whether the display is still open. When BeginFrame yields no frame,
// alive says whether the caller may go on.
bool VulkanDisplay::ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || pixels == nullptr) return !Closed();
  std::lock_guard<std::mutex> hold(presentMutex_);
  uint32_t index = 0;
  bool alive = true;
  if (!BeginFrame(&index, &alive)) return alive;
  if (pictureImage_ == VK_NULL_HANDLE || pictureWidth_ != width || pictureHeight_ != height) {
    // Earlier frames may still read the old staging buffer and image, so the device must be idle
    // before they are destroyed.
    WaitIdleUnlessLost();
    DestroyPicture();
    // Widened before multiplying so large sizes don't wrap in 32 bits. A 640 by 480 picture takes
    // 1,228,800 bytes.
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
    const bool made =
        MakeBuffer(bytes, "vkCreateBuffer", "vkAllocateMemory (staging)", &pictureStaging_,
                   &pictureStagingMemory_, &pictureStagingMap_, "vkMapMemory") &&
        MakeImage(VK_FORMAT_B8G8R8A8_UNORM, width, height,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                  "vkCreateImage", "vkAllocateMemory (picture)", nullptr, &pictureImage_,
                  &pictureImageMemory_, nullptr);
    if (!made) {
      DestroyPicture();
      CloseAbandonedFrame(index);
      return false;
    }
    // The size is stored only once both objects exist. After a failure the image handle is null,
    // so the next call tries again.
    pictureWidth_ = width;
    pictureHeight_ = height;
  }
  // This has to come before the memcpy, because earlier frames copy from the same mapped memory.
  // The rebuild path has already idled the device, but the ordinary path has not.
  if (!WaitOtherSlots()) {
    // The slot's own batch cannot go either: the device counts as lost from here on.
    vk.vkEndCommandBuffer(currentCommands_);
    return DeviceLost();
  }
  std::memcpy(pictureStagingMap_, pixels, static_cast<size_t>(width) * height * 4);
  // UNDEFINED drops last frame's picture, which is fine because the copy covers the whole image.
  // No earlier access needs naming here, as WaitOtherSlots has let the other slots' frames finish.
  Barrier(pictureImage_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  // The row length and image height in copy stay zero, which tells Vulkan that the rows are
  // tightly packed, just as the memcpy laid them out.
  copy.imageSubresource = ColourLayers();
  copy.imageExtent = {width, height, 1};
  vk.vkCmdCopyBufferToImage(currentCommands_, pictureStaging_, pictureImage_,
                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // RecordPostPasses reads its source in TRANSFER_SRC_OPTIMAL, and the upload must be finished and
  // visible before it does.
  Barrier(pictureImage_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  RecordPostPasses(index, pictureImage_, width, height);
  return SubmitAndPresent(index);
}

// Sets up three sampled planes and one storage output, then the shader. None of this depends on
// the frame size, so it survives a change of movie size.
bool VulkanDisplay::MakeVideoPipeline() {
  if (!MakeComputeBindings("video YUV", 3, 1, sizeof(VideoPush), &videoSampler_, &videoSetLayout_,
                           &videoPool_, &videoSet_, &videoPipelineLayout_)) {
    return false;
  }
  return MakeComputePipeline("video_yuv", videoPipelineLayout_, "video YUV shader",
                             "video YUV pipeline", &videoPipeline_);
}

// Releases the objects that depend on the movie's size: planes, output image and staging buffer.
// The pipeline and its descriptor set stay. The GPU must be done with them, which MakeVideoObjects
// ensures by waiting first.
void VulkanDisplay::DestroyVideo() {
  if (device_ == VK_NULL_HANDLE) return;
  for (size_t i = 0; i < 3; ++i) {
    if (videoPlaneViews_[i] != VK_NULL_HANDLE) {
      vk.vkDestroyImageView(device_, videoPlaneViews_[i], nullptr);
    }
    if (videoPlanes_[i] != VK_NULL_HANDLE) vk.vkDestroyImage(device_, videoPlanes_[i], nullptr);
    if (videoPlaneMemory_[i] != VK_NULL_HANDLE) {
      vk.vkFreeMemory(device_, videoPlaneMemory_[i], nullptr);
    }
    videoPlaneViews_[i] = VK_NULL_HANDLE;
    videoPlanes_[i] = VK_NULL_HANDLE;
    videoPlaneMemory_[i] = VK_NULL_HANDLE;
  }
  if (videoImageView_ != VK_NULL_HANDLE) vk.vkDestroyImageView(device_, videoImageView_, nullptr);
  if (videoImage_ != VK_NULL_HANDLE) vk.vkDestroyImage(device_, videoImage_, nullptr);
  if (videoImageMemory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_, videoImageMemory_, nullptr);
  if (videoStagingMap_ != nullptr) vk.vkUnmapMemory(device_, videoStagingMemory_);
  if (videoStaging_ != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_, videoStaging_, nullptr);
  if (videoStagingMemory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_, videoStagingMemory_, nullptr);
  videoImageView_ = VK_NULL_HANDLE;
  videoImage_ = VK_NULL_HANDLE;
  videoImageMemory_ = VK_NULL_HANDLE;
  videoStaging_ = VK_NULL_HANDLE;
  videoStagingMemory_ = VK_NULL_HANDLE;
  videoStagingMap_ = nullptr;
  videoStagingSize_ = 0;
  videoWidth_ = videoHeight_ = 0;
}

void VulkanDisplay::DestroyVideoPipeline() {
  if (device_ == VK_NULL_HANDLE) return;
  if (videoPipeline_ != VK_NULL_HANDLE) vk.vkDestroyPipeline(device_, videoPipeline_, nullptr);
  if (videoPipelineLayout_ != VK_NULL_HANDLE) {
    vk.vkDestroyPipelineLayout(device_, videoPipelineLayout_, nullptr);
  }
  if (videoPool_ != VK_NULL_HANDLE) vk.vkDestroyDescriptorPool(device_, videoPool_, nullptr);
  if (videoSetLayout_ != VK_NULL_HANDLE) {
    vk.vkDestroyDescriptorSetLayout(device_, videoSetLayout_, nullptr);
  }
  if (videoSampler_ != VK_NULL_HANDLE) vk.vkDestroySampler(device_, videoSampler_, nullptr);
  videoPipeline_ = VK_NULL_HANDLE;
  videoPipelineLayout_ = VK_NULL_HANDLE;
  videoPool_ = VK_NULL_HANDLE;
  // The set was freed together with its pool. Nulling it makes MakeComputeBindings allocate a new
  // one from the next pool.
  videoSet_ = VK_NULL_HANDLE;
  videoSetLayout_ = VK_NULL_HANDLE;
  videoSampler_ = VK_NULL_HANDLE;
}

// Rebuilds everything that depends on the movie size and points the descriptor set at the new
// images. It needs videoSet_ and videoSampler_, so MakeVideoPipeline must have succeeded before.
// Any failure releases the partial set of objects.
bool VulkanDisplay::MakeVideoObjects(uint32_t width, uint32_t height) {
  WaitIdleUnlessLost();
  DestroyVideo();
  // Chroma has half the resolution each way, rounded up so an odd last column or row keeps its
  // sample: a width of 5 gives 3.
  const uint32_t chromaWidth = (width + 1) / 2;
  const uint32_t chromaHeight = (height + 1) / 2;
  // One full luma plane plus two chroma planes, one byte per sample. A 5 by 3 frame takes 15 + 2 *
  // (3 * 2) = 27 bytes. ShowVideoFrame must lay out the staging buffer by the same sums.
  const uint64_t size = static_cast<uint64_t>(width) * height +
                        2ull * static_cast<uint64_t>(chromaWidth) * chromaHeight;
  if (!MakeBuffer(size, "vkCreateBuffer (video YUV)", "vkAllocateMemory (video YUV)",
                  &videoStaging_, &videoStagingMemory_, &videoStagingMap_,
                  "vkMapMemory (video YUV)")) {
    DestroyVideo();
    return false;
  }
  videoStagingSize_ = size;
  const uint32_t widths[3] = {width, chromaWidth, chromaWidth};
  const uint32_t heights[3] = {height, chromaHeight, chromaHeight};
  for (size_t i = 0; i < 3; ++i) {
    if (!CreateVideoImage(
            &videoPlanes_[i], &videoPlaneMemory_[i], &videoPlaneViews_[i], VK_FORMAT_R8_UNORM,
            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, widths[i], heights[i])) {
      DestroyVideo();
      return false;
    }
  }
  // The shader writes this image as storage. Transfer-source use is there for the post passes and
  // for ReadVideoImageForTesting.
  if (!CreateVideoImage(
          &videoImage_, &videoImageMemory_, &videoImageView_, VK_FORMAT_R8G8B8A8_UNORM,
          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT, width, height)) {
    DestroyVideo();
    return false;
  }
  VkDescriptorImageInfo images[4] = {};
  VkWriteDescriptorSet writes[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    images[i].sampler = i < 3 ? videoSampler_ : VK_NULL_HANDLE;
    images[i].imageView = i < 3 ? videoPlaneViews_[i] : videoImageView_;
    // These layouts must match what ShowVideoFrame's barriers establish before the dispatch:
    // planes readable by the shader, output in GENERAL.
    images[i].imageLayout =
        i < 3 ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = videoSet_;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType =
        i < 3 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[i].pImageInfo = &images[i];
  }
  // Rewriting a set that a submitted frame still uses is not allowed; the idle wait at the top of
  // this method rules that out.
  vk.vkUpdateDescriptorSets(device_, 4, writes, 0, nullptr);
  videoWidth_ = width;
  videoHeight_ = height;
  return true;
}

// Copies the three planes into staging memory, uploads them, converts them to RGBA with a compute
// pass and presents the result. Frames with missing planes, unfitting pitches or a side of 1 or
// less are skipped, and the return value then only tells whether the display is open.
bool VulkanDisplay::ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb,
                                   const uint8_t* cr, int chromaPitch, uint32_t width,
                                   uint32_t height, bool nearestChroma) {
  if (width <= 1 || height <= 1 || y == nullptr || cb == nullptr || cr == nullptr ||
      !VideoPitchesFit(yPitch, chromaPitch, width)) {
    return !Closed();
  }
  std::lock_guard<std::mutex> hold(presentMutex_);
  uint32_t index = 0;
  bool alive = true;
  if (!BeginFrame(&index, &alive)) return alive;
  // An earlier attempt to build the movie objects failed. Each further frame is closed in black
  // and reported as failed without trying again.
  if (videoBroken_) {
    CloseAbandonedFrame(index);
    return false;
  }
  if (videoPipeline_ == VK_NULL_HANDLE || videoImage_ == VK_NULL_HANDLE || videoWidth_ != width ||
      videoHeight_ != height) {
    // Set before the attempt and cleared only after full success, so both early returns below
    // leave it set with no extra code.
    videoBroken_ = true;
    // The pipeline has to come first, because MakeVideoObjects writes into the descriptor set
    // created here.
    if (videoPipeline_ == VK_NULL_HANDLE && !MakeVideoPipeline()) {
      CloseAbandonedFrame(index);
      return false;
    }
    if (!MakeVideoObjects(width, height)) {
      CloseAbandonedFrame(index);
      return false;
    }
    videoBroken_ = false;
  }
  if (!WaitOtherSlots()) {
    vk.vkEndCommandBuffer(currentCommands_);
    return DeviceLost();
  }
  const uint32_t chromaWidth = (width + 1) / 2;
  const uint32_t chromaHeight = (height + 1) / 2;
  uint8_t* staging = static_cast<uint8_t*>(videoStagingMap_);
  auto copyPlane = [](uint8_t* to, const uint8_t* from, int pitch, uint32_t w, uint32_t h) {
    // When the pitch equals the plane width there are no gaps between rows, so a single memcpy
    // takes the whole plane. Otherwise rows are packed together: with width 5 and pitch 8, row 2
    // is read at offset 16 and written at 10.
    if (static_cast<uint32_t>(pitch) == w) {
      std::memcpy(to, from, static_cast<size_t>(w) * h);
      return;
    }
    for (uint32_t row = 0; row < h; ++row) {
      // The source offset is computed as a signed value because pitch is an int, while the packed
      // destination offset only grows.
      std::memcpy(to + static_cast<size_t>(row) * w, from + static_cast<ptrdiff_t>(row) * pitch, w);
    }
  };
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
  copyPlane(staging, y, yPitch, width, height);
  copyPlane(staging + lumaBytes, cb, chromaPitch, chromaWidth, chromaHeight);
  copyPlane(staging + lumaBytes + chromaBytes, cr, chromaPitch, chromaWidth, chromaHeight);

  // Offsets follow the order in which the planes were just packed. For a 5 by 3 frame they are 0,
  // 15 and 21.
  const VkDeviceSize offsets[3] = {0, lumaBytes, lumaBytes + chromaBytes};
  const uint32_t widths[3] = {width, chromaWidth, chromaWidth};
  const uint32_t heights[3] = {height, chromaHeight, chromaHeight};
  for (size_t i = 0; i < 3; ++i) {
    Barrier(videoPlanes_[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy{};
    copy.bufferOffset = offsets[i];
    copy.imageSubresource = ColourLayers();
    copy.imageExtent = {widths[i], heights[i], 1};
    vk.vkCmdCopyBufferToImage(currentCommands_, videoStaging_, videoPlanes_[i],
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // The conversion shader samples the plane, so the copy must complete and its writes must be
    // visible to the compute stage first.
    Barrier(videoPlanes_[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }
  // The shader needs GENERAL to write a storage image. The old contents may go, since each frame
  // is converted anew.
  Barrier(videoImage_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
          VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vk.vkCmdBindPipeline(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE, videoPipeline_);
  vk.vkCmdBindDescriptorSets(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE, videoPipelineLayout_,
                             0, 1, &videoSet_, 0, nullptr);
  const VideoPush push{static_cast<int32_t>(width), static_cast<int32_t>(height),
                       nearestChroma ? 1u : 0u, 0};
  vk.vkCmdPushConstants(currentCommands_, videoPipelineLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                        sizeof(push), &push);
  // Group counts are rounded up so a partial last block of 8 pixels still gets a group: a width of
  // 641 gives 648 / 8 = 81.
  vk.vkCmdDispatch(currentCommands_, (width + 7) / 8, (height + 7) / 8, 1);
  // Besides preparing for the post passes, this leaves the image in the layout that ReadBackImage
  // expects after the frame.
  Barrier(videoImage_, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  RecordPostPasses(index, videoImage_, width, height);
  return SubmitAndPresent(index);
}

// Presents an image that the caller owns, without a CPU copy. layout must be the one the image is
// really in. It is also the layout restored afterwards, so it cannot be UNDEFINED, which Vulkan
// doesn't accept as a target. No staging memory is written, so the other slots need no wait.
bool VulkanDisplay::PresentImage(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                                 uint32_t height) {
  if (image == 0 || width == 0 || height == 0) return !Closed();
  std::lock_guard<std::mutex> hold(presentMutex_);
  uint32_t index = 0;
  bool alive = true;
  // Raised only around BeginFrame and under presentMutex_, so the other ways of showing a picture
  // never begin a frame with it set.
  boundedAcquire_ = true;
  const bool begun = BeginFrame(&index, &alive);
  boundedAcquire_ = false;
  if (!begun) return alive;
  VkImage source = reinterpret_cast<VkImage>(image);
  const VkImageLayout given = static_cast<VkImageLayout>(layout);
  // What last wrote the image is not known here, so the barrier waits for all earlier commands on
  // the queue and for any kind of memory write.
  Barrier(source, given, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
          VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  RecordPostPasses(index, source, width, height);
  // Hands the image back in its former layout, and makes later work on the queue wait until the
  // post passes have finished reading it.
  Barrier(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, given, VK_ACCESS_TRANSFER_READ_BIT,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  return SubmitAndPresent(index);
}

// Post passes.

void VulkanDisplay::DestroyHdrTargets() {
  if (device_ == VK_NULL_HANDLE) return;
  for (size_t i = 0; i < 2; ++i) {
    // DestroyImage copes with null handles, so this also cleans up after MakeHdrTargets stopped
    // halfway.
    DestroyImage(&hdrViews_[i], &hdrImages_[i], &hdrImageMemory_[i]);
  }
  // The key describes the images just destroyed, so it is cleared with them. The reuse test in
  // RecordPostPasses also looks at hdrImages_[1], which is null by now.
  hdrKey_.fill(0);
}

// Takes down the whole HDR pass: targets, pipelines and bindings. hdrBroken_ is left as it is, so
// this alone does not bring back a pass that failed earlier.
void VulkanDisplay::DestroyHdrPass() {
  if (device_ == VK_NULL_HANDLE) return;
  DestroyHdrTargets();
  DestroyPipelines(hdrPipelines_.data(), hdrPipelines_.size());
  DestroyComputeBindings(&hdrSampler_, &hdrSetLayout_, &hdrPool_, &hdrPipelineLayout_);
  // Its pool is gone, and DestroyComputeBindings has no access to the set handle, so it has to be
  // cleared here.
  hdrSet_ = VK_NULL_HANDLE;
}

// Builds both output variants on shared bindings: index 0 for PQ, index 1 for scRGB. Index 1 comes
// last, so a non-null handle there shows that both exist, which is what MakeHdrTargets checks.
bool VulkanDisplay::MakeHdrPipelines() {
  if (!MakeComputeBindings("HDR", 1, 1, sizeof(HdrPush), &hdrSampler_, &hdrSetLayout_, &hdrPool_,
                           &hdrSet_, &hdrPipelineLayout_)) {
    return false;
  }
  return MakeComputePipeline("hdr_pq", hdrPipelineLayout_, "HDR shader", "HDR pipeline",
                             &hdrPipelines_[0]) &&
         MakeComputePipeline("hdr_scrgb", hdrPipelineLayout_, "HDR shader", "HDR pipeline",
                             &hdrPipelines_[1]);
}

// Builds the HDR pass's input at source size and its output at window size, then rewrites the
// descriptor set. It runs while a frame is being recorded, but before that frame binds the set. On
// false the caller falls back to the plain blit.
bool VulkanDisplay::MakeHdrTargets(uint32_t sourceWidth, uint32_t sourceHeight) {
  // Assumed broken until the end is reached. After a failure RecordPostPasses sees the flag and
  // takes the plain path on later frames instead of retrying each time.
  hdrBroken_ = true;
  if (hdrPipelines_[1] == VK_NULL_HANDLE && !MakeHdrPipelines()) return false;
  WaitIdleUnlessLost();
  DestroyHdrTargets();
  if (!MakeImage(VK_FORMAT_R8G8B8A8_UNORM, sourceWidth, sourceHeight,
                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                 "vkCreateImage (HDR)", "vkAllocateMemory (HDR)", "vkCreateImageView (HDR)",
                 &hdrImages_[0], &hdrImageMemory_[0], &hdrViews_[0]) ||
      !MakeImage(static_cast<VkFormat>(surfaceFormat_), extentWidth_, extentHeight_,
                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                 "vkCreateImage (HDR)", "vkAllocateMemory (HDR)", "vkCreateImageView (HDR)",
                 &hdrImages_[1], &hdrImageMemory_[1], &hdrViews_[1])) {
    return false;
  }
  VkDescriptorImageInfo images[2] = {
      {hdrSampler_, hdrViews_[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {VK_NULL_HANDLE, hdrViews_[1], VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet writes[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = hdrSet_;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType =
        i == 0 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[i].pImageInfo = &images[i];
  }
  vk.vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
  // The order must match the key built in RecordPostPasses, which also reads element 4 back as the
  // surface format.
  hdrKey_ = {sourceWidth, sourceHeight, extentWidth_, extentHeight_, surfaceFormat_};
  hdrBroken_ = false;
  return true;
}

// Draws source into the chosen swapchain image and leaves that image ready to present. The source
// must be in TRANSFER_SRC_OPTIMAL. Each optional pass replaces source, and its size if that
// changed, so later steps use whatever came last. A pass whose objects can't be made is skipped,
// and the picture still appears.
void VulkanDisplay::RecordPostPasses(uint32_t imageIndex, VkImage source, uint32_t sourceWidth,
                                     uint32_t sourceHeight) {
  const uint32_t width = extentWidth_;
  const uint32_t height = extentHeight_;
  const PixelRect rect =
      LetterboxPicture(static_cast<int>(width), static_cast<int>(height), Aspect());
  PublishDrawnPicture(rect);
  // Loaded once, so a setting changed from elsewhere cannot switch modes halfway through this
  // chain of tests.
  const int mode = antialiasing_.load();
  int pass = 0;
  if (mode == 1 && EnsureAaTargets(sourceWidth, sourceHeight, sourceWidth, sourceHeight)) {
    RunAaPass(source, sourceWidth, sourceHeight, fxaaPipelines_[0]);
    source = fxaaImages_[1];
    pass = 1;
  } else if (mode == 2 && rect.width >= 1 && rect.height >= 1 &&
             (static_cast<uint32_t>(rect.width) < sourceWidth ||
              static_cast<uint32_t>(rect.height) < sourceHeight)) {
    const uint32_t w = static_cast<uint32_t>(rect.width);
    const uint32_t h = static_cast<uint32_t>(rect.height);
    if (EnsureAaTargets(sourceWidth, sourceHeight, w, h)) {
      RunAaPass(source, sourceWidth, sourceHeight, fxaaPipelines_[1]);
      source = fxaaImages_[1];
      // The picture now has its on-screen size, so the last step places it without scaling. The
      // HDR key below uses this new size as well.
      sourceWidth = w;
      sourceHeight = h;
      pass = 2;
    }
  } else if (mode == 3 && EnsureAaTargets(sourceWidth, sourceHeight, sourceWidth, sourceHeight) &&
             EnsureSmaa(sourceWidth, sourceHeight)) {
    RunSmaaPasses(source, sourceWidth, sourceHeight);
    source = fxaaImages_[1];
    pass = 3;
  }
  // Pictures cannot show which pass ran (they vary between drivers), so the change is logged.
  if (aaPassShown_.exchange(pass) != pass) {
    // Indexed by pass, so the order must follow the values assigned above.
    static constexpr const char* kPassNames[] = {"none", "FXAA", "downsample", "SMAA"};
    std::fprintf(stderr, "[display] antialiasing pass: %s\n", kPassNames[pass]);
  }
  VkImage target = swapchainImages_[imageIndex];

  const VkFormat format = static_cast<VkFormat>(surfaceFormat_);
  bool encoded = false;
  // HDR output needs one of the two formats the shaders are built for. Any other format, or an
  // earlier failure, goes to the plain blit below.
  if (hdrActive_.load() && !hdrBroken_ &&
      (format == VK_FORMAT_R16G16B16A16_SFLOAT || format == VK_FORMAT_A2B10G10R10_UNORM_PACK32)) {
    // A change of source size, window size or surface format alters the key and forces new
    // targets; otherwise the existing ones are reused.
    const std::array<uint32_t, 5> key = {sourceWidth, sourceHeight, width, height, surfaceFormat_};
    const bool ready = (hdrKey_ == key && hdrImages_[1] != VK_NULL_HANDLE) ||
                       MakeHdrTargets(sourceWidth, sourceHeight);
    if (ready) {
      // All frames share this image. Waiting on the compute stage keeps the new upload from
      // overwriting it while an earlier frame's shader is still sampling. Nothing was written
      // there, so no access mask is needed.
      Barrier(hdrImages_[0], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkImageBlit whole{};
      whole.srcSubresource = ColourLayers();
      whole.srcOffsets[1] = {static_cast<int32_t>(sourceWidth), static_cast<int32_t>(sourceHeight),
                             1};
      whole.dstSubresource = ColourLayers();
      whole.dstOffsets[1] = whole.srcOffsets[1];
      // A one-to-one blit, not a raw copy, because a blit converts between formats. ShowPicture's
      // source is BGRA and this image is RGBA, so copying bytes would swap red and blue.
      vk.vkCmdBlitImage(currentCommands_, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        hdrImages_[0], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &whole,
                        VK_FILTER_NEAREST);
      Barrier(hdrImages_[0], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
      // The transfer stage is named because an earlier frame may still be copying this shared
      // image to its swapchain image.
      Barrier(hdrImages_[1], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
              VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
      const bool floatOutput = hdrKey_[4] == VK_FORMAT_R16G16B16A16_SFLOAT;
      vk.vkCmdBindPipeline(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE,
                           hdrPipelines_[floatOutput ? 1 : 0]);
      vk.vkCmdBindDescriptorSets(currentCommands_, VK_PIPELINE_BIND_POINT_COMPUTE,
                                 hdrPipelineLayout_, 0, 1, &hdrSet_, 0, nullptr);
      // A 10-bit surface outside the extended linear space gives 2, and a float surface in that
      // space gives 1.
      uint32_t flags = 0;
      if (colorSpace_ == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT) flags |= 1;
      if (format != VK_FORMAT_R16G16B16A16_SFLOAT) flags |= 2;
      // The dispatch covers the whole window, so the shader is told where the picture lies inside
      // it.
      const HdrPush push{static_cast<int32_t>(width),
                         static_cast<int32_t>(height),
                         rect.x,
                         rect.y,
                         rect.width,
                         rect.height,
                         peakNits_.load(),
                         paperWhiteNits_.load(),
                         flags};
      vk.vkCmdPushConstants(currentCommands_, hdrPipelineLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            sizeof(push), &push);
      // Sized by the window, not the picture: 1920 by 1080 gives 240 by 135 groups.
      vk.vkCmdDispatch(currentCommands_, (width + 7) / 8, (height + 7) / 8, 1);
      Barrier(hdrImages_[1], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      Barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      // Replaces every pixel of the swapchain image, so this path needs no clear first.
      VkImageCopy copy{};
      copy.srcSubresource = ColourLayers();
      copy.dstSubresource = ColourLayers();
      copy.extent = {width, height, 1};
      vk.vkCmdCopyImage(currentCommands_, hdrImages_[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      encoded = true;
    }
  }
  // The plain path: used when HDR is off, the format has no HDR shader, or the HDR targets could
  // not be made.
  if (!encoded) {
    Barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue black{};
    const VkImageSubresourceRange range = ColourRange();
    // The blit fills only the picture's rectangle. Without the clear, the bars around it would
    // hold undefined contents.
    vk.vkCmdClearColorImage(currentCommands_, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black,
                            1, &range);
    // The layout stays the same; this barrier only orders two writes. Without it the clear could
    // land after the blit and wipe out the picture.
    Barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit blit{};
    blit.srcSubresource = ColourLayers();
    blit.srcOffsets[1] = {static_cast<int32_t>(sourceWidth), static_cast<int32_t>(sourceHeight), 1};
    blit.dstSubresource = ColourLayers();
    blit.dstOffsets[0] = {rect.x, rect.y, 0};
    // Blit offsets are corners, not sizes, with the far one exclusive. A rectangle at x 240 that
    // is 1440 wide runs from 240 to 1680.
    blit.dstOffsets[1] = {rect.x + rect.width, rect.y + rect.height, 1};
    vk.vkCmdBlitImage(currentCommands_, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  }
  // Overlays go on after the picture so they lie on top. Both paths leave target in
  // TRANSFER_DST_OPTIMAL at this point, and the barrier below relies on it still being so.
  RecordOverlayUploads(target);
  Barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

// Returns the last converted movie frame as tightly packed RGBA, or nothing if no movie image
// exists. The lock keeps ShowVideoFrame from replacing the image during the read.
std::vector<uint8_t> VulkanDisplay::ReadVideoImageForTesting() {
  std::lock_guard<std::mutex> hold(presentMutex_);
  return ReadBackImage(videoImage_, videoWidth_, videoHeight_);
}

// Copies an image to CPU memory with its own one-time command buffer. The image must have 4 bytes
// per pixel and already be in TRANSFER_SRC_OPTIMAL, since no barrier is recorded here. It doesn't
// take presentMutex_ itself, so the caller should hold it. Any failure returns an empty vector.
std::vector<uint8_t> VulkanDisplay::ReadBackImage(VkImage image, uint32_t width, uint32_t height) {
  if (image == VK_NULL_HANDLE || device_ == VK_NULL_HANDLE) return {};
  WaitIdleUnlessLost();
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* map = nullptr;
  std::vector<uint8_t> pixels;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  if (MakeBuffer(bytes, "vkCreateBuffer (read-back)", "vkAllocateMemory (read-back)", &buffer,
                 &memory, &map, "vkMapMemory (read-back)")) {
    auto allocate =
        VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = commandPool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (vk.vkAllocateCommandBuffers(device_, &allocate, &commands) == VK_SUCCESS &&
        vk.vkCreateFence(device_, &fenceInfo, nullptr, &fence) == VK_SUCCESS) {
      auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vk.vkBeginCommandBuffer(commands, &begin);
      VkBufferImageCopy copy{};
      copy.imageSubresource = ColourLayers();
      copy.imageExtent = {width, height, 1};
      vk.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                                &copy);
      vk.vkEndCommandBuffer(commands);
      auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &commands;
      VkResult result;
      {
        // Vulkan requires that only one thread at a time submits to a queue. The lock covers just
        // the submit, so others can use the queue during the fence wait.
        std::lock_guard<std::mutex> queue(QueueMutex);
        result = vk.vkQueueSubmit(queue_, 1, &submit, fence);
      }
      // Pixels are taken only after the fence has signalled; before that the buffer may not hold
      // the finished copy.
      if (result == VK_SUCCESS && WaitForFence(device_, fence, "a read-back") == VK_SUCCESS) {
        const uint8_t* from = static_cast<const uint8_t*>(map);
        pixels.assign(from, from + bytes);
      }
    }
  }
  // Success and failure both end up here. Each handle started out null, so just the ones that were
  // created get released.
  if (fence != VK_NULL_HANDLE) vk.vkDestroyFence(device_, fence, nullptr);
  if (commands != VK_NULL_HANDLE) vk.vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
  if (map != nullptr) vk.vkUnmapMemory(device_, memory);
  if (buffer != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, memory, nullptr);
  return pixels;
}

}  // namespace ps2gpu
