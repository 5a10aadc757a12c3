// Our BC7 decoder against the GPU's own on lavapipe, over random blocks of all eight modes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gpu/shader_code.h"
#include "gpu/texture.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/block_compression.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace ps2gpu {
// Returns an array of shaders and stores its length in count. GpuDecode uses entry 0.
const ShaderCode* PackTestShaders(size_t* count);
}

namespace ps2host::texture_pack {
namespace {

using ps2gpu::vk;
using ps2gpu::VkStruct;

// Both sides have to be multiples of 4 for whole blocks and of 8 for the dispatch, which divides
// by 8 without rounding up.
constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 64;  // 64 x 16 blocks

// Owns the Vulkan objects of one decode as members, so TearDown can release whatever was made even
// when a step in between failed.
class Bc7GpuTest : public LavapipeTest {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
  }

  void TearDown() override {
    // A device implies a renderer, since SetUp makes it right after the assertion. The image has
    // to be destroyed through the renderer before that is reset, and both before the device goes.
    // The descriptor set needs no call of its own because destroying its pool frees it.
    if (gpu_) {
      gpu_->Finish("other");
      VkDevice device = gpu_->device;
      if (pipeline_) vk.vkDestroyPipeline(device, pipeline_, nullptr);
      if (pipelineLayout_) vk.vkDestroyPipelineLayout(device, pipelineLayout_, nullptr);
      if (pool_) vk.vkDestroyDescriptorPool(device, pool_, nullptr);
      if (setLayout_) vk.vkDestroyDescriptorSetLayout(device, setLayout_, nullptr);
      if (sampler_) vk.vkDestroySampler(device, sampler_, nullptr);
      for (int i = 0; i < 2; ++i) {
        if (buffers_[i]) vk.vkDestroyBuffer(device, buffers_[i], nullptr);
        if (memories_[i]) vk.vkFreeMemory(device, memories_[i], nullptr);
      }
      renderer_->DestroyImage(&image_);
    }
    renderer_.reset();
    gpu_.reset();
    LavapipeTest::TearDown();
  }

  // The GPU's decode of the blocks, one RGBA8 word a texel.
  std::vector<uint32_t> GpuDecode(const std::vector<uint8_t>& blocks) {
    // Call this once per test at most: it stores new handles in the members, and TearDown releases
    // only the last ones. The checks are EXPECT and not ASSERT because gtest's ASSERT macros need
    // a function that returns void.
    VkDevice device = gpu_->device;
    const uint64_t texelBytes = uint64_t{kWidth} * kHeight * 4;
    EXPECT_TRUE(renderer_->MakeMappedBuffer(blocks.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                            &buffers_[0], &memories_[0], &mapped_[0]));
    EXPECT_TRUE(renderer_->MakeMappedBuffer(texelBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                            &buffers_[1], &memories_[1], &mapped_[1]));
    std::memcpy(mapped_[0], blocks.data(), blocks.size());
    EXPECT_TRUE(renderer_->CreateImage(&image_, kWidth, kHeight,
                                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                       VK_FORMAT_BC7_UNORM_BLOCK, 1, 1, VK_SAMPLE_COUNT_1_BIT));

    auto samplerInfo = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    EXPECT_EQ(vk.vkCreateSampler(device, &samplerInfo, nullptr, &sampler_), VK_SUCCESS);
    // Binding 0 is the compressed image to sample and binding 1 the buffer for the decoded texels.
    // The numbers have to agree with the shader.
    VkDescriptorSetLayoutBinding bindings[2] = {};
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                   nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    auto layoutInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = 2;
    layoutInfo.pBindings = bindings;
    EXPECT_EQ(vk.vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout_),
              VK_SUCCESS);
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    auto poolInfo =
        VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    EXPECT_EQ(vk.vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool_), VK_SUCCESS);
    auto allocate =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = pool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout_;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkAllocateDescriptorSets(device, &allocate, &set), VK_SUCCESS);
    // Names the layout the image will have when the shader runs. It is not in that layout yet; the
    // second barrier below puts it there.
    const VkDescriptorImageInfo imageInfo{sampler_, image_.view,
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorBufferInfo bufferInfo{buffers_[1], 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[2];
    for (uint32_t i = 0; i < 2; ++i) {
      writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[i].dstSet = set;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      // Taken from the layout's bindings, so the write cannot disagree with the type declared
      // there.
      writes[i].descriptorType = bindings[i].descriptorType;
    }
    writes[0].pImageInfo = &imageInfo;
    writes[1].pBufferInfo = &bufferInfo;
    vk.vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

    // Room for two 32-bit values, the width and height pushed before the dispatch.
    const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
    auto pipelineLayoutInfo =
        VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout_;
    pipelineLayoutInfo.pushConstantRangeCount = 1;
    pipelineLayoutInfo.pPushConstantRanges = &push;
    EXPECT_EQ(vk.vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout_),
              VK_SUCCESS);
    size_t count = 0;
    const ps2gpu::ShaderCode* code = ps2gpu::PackTestShaders(&count);
    auto moduleInfo =
        VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, while count is in 32-bit words.
    moduleInfo.codeSize = code[0].count * 4;
    moduleInfo.pCode = code[0].words;
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkCreateShaderModule(device, &moduleInfo, nullptr, &module), VK_SUCCESS);
    auto pipelineInfo =
        VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout_;
    EXPECT_EQ(
        vk.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline_),
        VK_SUCCESS);
    // The module is needed only while the pipeline is being created, so it can go at once.
    vk.vkDestroyShaderModule(device, module, nullptr);

    VkCommandBuffer commands = gpu_->OpenCommands();
    auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image_.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The undefined old layout lets the driver discard the contents, which is fine because the
    // copy fills the whole image. Nothing has touched the image before, so there is no source
    // access to wait for.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    // The zero row length and image height mean tightly packed data: 64 blocks of 16 bytes, or
    // 1024 bytes, for each row of blocks. The extent is still given in texels.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {kWidth, kHeight, 1};
    vk.vkCmdCopyBufferToImage(commands, buffers_[0], image_.image,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied blocks visible to the shader and moves the image to the layout named in its
    // descriptor. Without it the dispatch could sample the image before the copy has ended.
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                            &barrier);
    // The barrier was recorded by hand, so the texture's own note of its layout has to be brought
    // into step.
    image_.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout_, 0, 1,
                               &set, 0, nullptr);
    const uint32_t size[2] = {kWidth, kHeight};
    vk.vkCmdPushConstants(commands, pipelineLayout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, size);
    // 32 x 8 groups, one for each 8 x 8 texels.
    vk.vkCmdDispatch(commands, kWidth / 8, kHeight / 8, 1);
    // Makes the shader's writes visible to reads by the host; waiting for the work to finish does
    // not do that by itself.
    auto memoryBarrier = VkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    memoryBarrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    memoryBarrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &memoryBarrier, 0, nullptr, 0,
                            nullptr);
    // Has to come before the copy below, which reads what the dispatch wrote.
    EXPECT_TRUE(gpu_->Finish("other"));
    std::vector<uint32_t> texels(kWidth * kHeight);
    std::memcpy(texels.data(), mapped_[1], texelBytes);
    return texels;
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
  ps2gpu::Texture image_;
  // The handles start as null so that TearDown can tell which were made. Index 0 is the upload of
  // the blocks and index 1 the decoded texels.
  VkBuffer buffers_[2] = {};
  VkDeviceMemory memories_[2] = {};
  void* mapped_[2] = {};
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
};

TEST_F(Bc7GpuTest, RandomBlocksOfEveryModeDecodeAsTheGpuDoes) {
  // 64 x 16 = 1024 blocks, which is 128 of each mode.
  constexpr uint32_t kBlocks = (kWidth / 4) * (kHeight / 4);
  // The fixed seed gives the same blocks on each run, so a reported texel can be found again.
  std::mt19937 random(2024);
  std::vector<uint8_t> blocks(kBlocks * 16);
  for (uint32_t b = 0; b < kBlocks; ++b) {
    uint8_t* block = &blocks[b * 16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(random());
    // Mode b % 8: its bit is the lowest set bit of byte 0.
    const uint32_t mode = b % 8;
    // The shift clears the bits up to the mode's own and the OR sets that one, leaving random bits
    // above. Mode 3 shifts by 4 and sets bit 3; mode 7 shifts all the random bits out and leaves
    // 0x80.
    block[0] = static_cast<uint8_t>((block[0] << (mode + 1)) | (1u << mode));
  }
  const std::vector<uint32_t> gpu = GpuDecode(blocks);
  // Format 4 selects BC7 here. Both results are in row order with one word a texel, so they can be
  // compared by index.
  const std::vector<uint32_t> ours = DecodeBlockLevel(blocks.data(), kWidth, kHeight, 4);
  // The picture is not trivially empty: random blocks give many different texels.
  EXPECT_GT(std::set<uint32_t>(gpu.begin(), gpu.end()).size(), 1000u);
  int mismatches = 0;
  for (uint32_t i = 0; i < gpu.size() && mismatches < 10; ++i) {
    if (ours[i] != gpu[i]) {
      // Finds the block from the texel, to name its mode. Texel 1030 is at x 6, y 4, so it lies in
      // block 1 * 64 + 1 = 65, which was given mode 1.
      const uint32_t block = (i / kWidth / 4) * (kWidth / 4) + (i % kWidth) / 4;
      ADD_FAILURE() << "texel " << i << " (mode " << block % 8 << "): ours " << std::hex << ours[i]
                    << ", GPU " << gpu[i];
      ++mismatches;
    }
  }
}

}  // namespace
}  // namespace ps2host::texture_pack
