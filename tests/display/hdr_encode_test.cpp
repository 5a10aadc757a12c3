// The HDR encode shader of the Vulkan display, run offscreen on lavapipe into the two HDR output
// formats and checked against a double-precision model of its equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/vulkan_device.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::vk;
using ps2gpu::VkStruct;

// Both values are in nits and may lie outside the supported ranges; Nits clamps them, the caller
// does not.
struct Settings {
  float peak;
  float white;
};

// The standard sRGB curve: a straight line near black, a power above it. An 8-bit 128 is 0.502 and
// decodes to about 0.216.
double DecodeSrgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The PQ curve of HDR10, from absolute luminance to a 0..1 signal. Its full scale is 10000 nits,
// so brighter input is clamped to 1.
double Pq(double nits) {
  const double m1 = 0.1593017578125;
  const double m2 = 78.84375;
  const double c1 = 0.8359375;
  const double c2 = 18.8515625;
  const double c3 = 18.6875;
  const double y = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), m1);
  return std::clamp(std::pow((c1 + c2 * y) / (1 + c3 * y), m2), 0.0, 1.0);
}

// Nits per channel (BT.709) of an 8-bit sRGB pixel.
void Nits(const uint8_t* rgb, const Settings& s, double out[3]) {
  double lin[3];
  for (int k = 0; k < 3; ++k) lin[k] = DecodeSrgb(rgb[k] / 255.0);
  // Peak is limited first because paper white is then capped by the limited peak, which keeps the
  // headroom at 1 or more. Settings of 20000 and 50 become 10000 and 80.
  const double peak = std::clamp<double>(s.peak, 200, 10000);
  const double white = std::min(std::clamp<double>(s.white, 80, 1000), peak);
  // How far the highlights may rise above paper white: 1000 / 200 gives 5.
  const double headroom = std::max(peak / std::max(white, 1.0), 1.0);
  const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  const double m = std::max({lin[0], lin[1], lin[2]});
  // Mixing luminance with the largest channel lets saturated colours take part in the boost. Pure
  // blue has a luminance of only 0.0722 but an energy of 0.45 * 0.0722 + 0.55, about 0.58. For a
  // grey both terms are equal, so the energy is the grey's linear value.
  const double energy = std::clamp(0.45 * y + 0.55 * m, 0.0, 1.0);
  // The power keeps the boost for highlights: an energy of 0.5 gives t of about 0.165, so at a
  // headroom of 5 the gain is about 1.66 rather than 3.
  const double t = energy > 0 ? std::pow(energy, 2.6) : 0;
  const double gain = 1 + (headroom - 1) * t;
  // Up to 8 % more saturation, growing with the same t as the gain. Without headroom both factors
  // are 1 and the picture is only scaled to paper white.
  const double saturation = headroom > 1 ? 1 + 0.08 * t : 1;
  for (int k = 0; k < 3; ++k) {
    // Saturation moves each channel away from the luminance, which leaves greys alone but can take
    // a weak channel below zero, as with red in a pure blue pixel; that is cut to 0.
    const double boosted = std::max(y + (lin[k] - y) * saturation, 0.0);
    // Full white at peak 1000 and paper white 200 has a gain of 5, so 1 * 5 * 200 lands exactly on
    // the peak.
    out[k] = std::clamp(boosted * gain * white, 0.0, peak);
  }
}

// Converts linear BT.709 primaries to BT.2020 before applying the curve to each channel. The order
// matters because the matrix is valid only on linear light. Each row sums to 1 within rounding, so
// greys and white keep their luminance.
void PqOf(const double nits[3], double out[3]) {
  const double rows[3][3] = {{0.627404, 0.329282, 0.0433136},
                             {0.069097, 0.919540, 0.0113612},
                             {0.0163916, 0.0880132, 0.895595}};
  for (int r = 0; r < 3; ++r) {
    const double v = rows[r][0] * nits[0] + rows[r][1] * nits[1] + rows[r][2] * nits[2];
    out[r] = Pq(std::max(v, 0.0));
  }
}

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
  // Subnormals have no implied leading bit and count in steps of 2^-24; this branch also yields
  // zero.
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  // NaN patterns come out as infinity too, which is enough here since neither can pass a
  // comparison with a finite expected value.
  if (exponent == 31) return sign * INFINITY;
  // The implied bit is added as 1024 and the exponent shifted to match: 0x3C00 has exponent 15 and
  // mantissa 0, giving 1024 * 2^-10 = 1.
  return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Checks the model by itself, without a device, against fixed numbers. If this fails, the shader
// comparisons below mean nothing.
TEST(HdrReference, PqCodeValuesAtKnownLuminances) {
  EXPECT_NEAR(Pq(100), 0.5081, 5e-5);
  EXPECT_NEAR(Pq(1000), 0.7518, 5e-5);
  EXPECT_NEAR(Pq(10000), 1.0, 1e-12);
  const uint8_t white[3] = {255, 255, 255};
  double nits[3];
  Nits(white, {1000, 200}, nits);
  // One scRGB unit is 80 nits, so the 1000 nits expected of white read as 12.5.
  EXPECT_NEAR(nits[0] / 80, 12.5, 1e-9);
}

// Runs the shader on one device: a source picture, an output image of its own size and format.
class HdrEncodeTest : public LavapipeTest {
 protected:
  // The picture is smaller than the output and set in from its corner: it covers columns 5 to 20
  // and rows 3 to 6, leaving a border on all four sides for the tests to check.
  static constexpr uint32_t kSourceWidth = 16;
  static constexpr uint32_t kSourceHeight = 4;
  static constexpr uint32_t kOutputWidth = 24;
  static constexpr uint32_t kOutputHeight = 10;
  static constexpr int32_t kOriginX = 5;
  static constexpr int32_t kOriginY = 3;

  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    // A plain copy of the handle. The device belongs to gpu_, so this value is dead once gpu_ is
    // reset.
    device_ = gpu_->device;
    // Every pixel differs: greys, the primaries, white and black.
    source_.resize(kSourceWidth * kSourceHeight * 4);
    for (uint32_t i = 0; i < kSourceWidth * kSourceHeight; ++i) {
      uint8_t* p = &source_[i * 4];
      // Runs from 3 at the first pixel to 255 at the last, 63 * 4 + 3, so it fits in a byte
      // without wrapping.
      const uint8_t v = static_cast<uint8_t>(i * 4 + 3);
      switch (i % 4) {
        case 0:
          p[0] = p[1] = p[2] = v;
          break;
        case 1:
          p[0] = v, p[1] = static_cast<uint8_t>(255 - v), p[2] = 40;
          break;
        case 2:
          p[0] = 10, p[1] = v, p[2] = 200;
          break;
        default:
          // Alternates between the two extremes: pixel 3 is black, pixel 7 white, pixel 11 black
          // again.
          p[0] = p[1] = p[2] = (i & 4) ? 255 : 0;
          break;
      }
      p[3] = 255;
    }
  }

  void TearDown() override {
    // The device goes before the base fixture is taken down, the reverse of the order in SetUp.
    gpu_.reset();
    LavapipeTest::TearDown();
  }

  // Picks a memory type allowed by the resource's bit mask and having the wanted properties. A
  // negative result is recorded as a failure and replaced by 0, because a function that returns a
  // value cannot use the fatal gtest checks.
  uint32_t Memory(uint32_t bits, VkMemoryPropertyFlags flags) {
    const int type = gpu_->FindMemoryType(bits, flags);
    EXPECT_GE(type, 0);
    return static_cast<uint32_t>(std::max(type, 0));
  }

  // Creates a single-level 2D image with its own memory and a view of it. The caller owns all
  // three handles and has to destroy them; Encode does so at its end.
  VkImage Image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                VkDeviceMemory* memory, VkImageView* view) {
    auto info = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = usage;
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkCreateImage(device_, &info, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vk.vkGetImageMemoryRequirements(device_, image, &requirements);
    auto allocation = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex =
        Memory(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    EXPECT_EQ(vk.vkAllocateMemory(device_, &allocation, nullptr, memory), VK_SUCCESS);
    // Memory has to be bound before the view is created; Vulkan does not allow a view of an image
    // without memory.
    vk.vkBindImageMemory(device_, image, *memory, 0);
    auto viewInfo = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    EXPECT_EQ(vk.vkCreateImageView(device_, &viewInfo, nullptr, view), VK_SUCCESS);
    return image;
  }

  // Creates a buffer usable as source and target of copies and leaves it mapped. Coherent memory
  // spares the explicit flush after writing and the invalidate before reading. The mapping lasts
  // until the memory is freed.
  VkBuffer Buffer(uint64_t size, VkDeviceMemory* memory, void** map) {
    auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkCreateBuffer(device_, &info, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vk.vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    auto allocation = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex =
        Memory(requirements.memoryTypeBits,
               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    EXPECT_EQ(vk.vkAllocateMemory(device_, &allocation, nullptr, memory), VK_SUCCESS);
    vk.vkBindBufferMemory(device_, buffer, *memory, 0);
    vk.vkMapMemory(device_, *memory, 0, VK_WHOLE_SIZE, 0, map);
    return buffer;
  }

  void Barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
               VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
               VkPipelineStageFlags dstStage) {
    auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // No change of queue ownership, only layout and access.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  }

  // The output image's bytes after one dispatch.
  std::vector<uint8_t> Encode(const char* shader, VkFormat format, uint32_t flags,
                              const Settings& settings) {
    // Four half floats take 8 bytes; the packed 10:10:10:2 word takes 4.
    const uint32_t pixelBytes = format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
    VkDeviceMemory inputMemory, outputMemory, stagingMemory;
    VkImageView inputView, outputView;
    VkImage input = Image(VK_FORMAT_R8G8B8A8_UNORM, kSourceWidth, kSourceHeight,
                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                          &inputMemory, &inputView);
    VkImage output = Image(format, kOutputWidth, kOutputHeight,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                           &outputMemory, &outputView);
    void* map = nullptr;
    // 24 * 10 pixels make 960 bytes in the packed format and 1920 in half floats.
    const uint64_t outputBytes = uint64_t{kOutputWidth} * kOutputHeight * pixelBytes;
    // One buffer serves both directions: it carries the source up and is then overwritten by the
    // result. It must hold the larger of the two; the source is 16 * 4 * 4 = 256 bytes.
    VkBuffer staging =
        Buffer(std::max<uint64_t>(outputBytes, source_.size()), &stagingMemory, &map);
    std::memcpy(map, source_.data(), source_.size());

    auto samplerInfo = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler;
    vk.vkCreateSampler(device_, &samplerInfo, nullptr, &sampler);
    // Each entry's index equals its binding number, which the descriptor writes below rely on when
    // they use i for both.
    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    auto layoutInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = 2;
    layoutInfo.pBindings = bindings;
    VkDescriptorSetLayout setLayout;
    vk.vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &setLayout);
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    auto poolInfo =
        VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    VkDescriptorPool pool;
    vk.vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool);
    auto setInfo =
        VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    setInfo.descriptorPool = pool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &setLayout;
    VkDescriptorSet set;
    vk.vkAllocateDescriptorSets(device_, &setInfo, &set);
    // These layouts are a promise about the images' state at the dispatch, so they must match the
    // final layouts of the two barriers recorded before it.
    VkDescriptorImageInfo images[2] = {
        {sampler, inputView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {VK_NULL_HANDLE, outputView, VK_IMAGE_LAYOUT_GENERAL}};
    VkWriteDescriptorSet writes[2];
    for (uint32_t i = 0; i < 2; ++i) {
      writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[i].dstSet = set;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = bindings[i].descriptorType;
      writes[i].pImageInfo = &images[i];
    }
    vk.vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 36};
    auto pipelineLayoutInfo =
        VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    pipelineLayoutInfo.pushConstantRangeCount = 1;
    pipelineLayoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout pipelineLayout;
    vk.vkCreatePipelineLayout(device_, &pipelineLayoutInfo, nullptr, &pipelineLayout);
    const ps2gpu::ShaderCode* code = ps2gpu::FindDisplayShader(shader);
    EXPECT_NE(code, nullptr) << shader;
    auto moduleInfo =
        VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // The code size is in bytes while count is in 32-bit words.
    moduleInfo.codeSize = code->count * 4;
    moduleInfo.pCode = code->words;
    VkShaderModule module;
    vk.vkCreateShaderModule(device_, &moduleInfo, nullptr, &module);
    auto pipelineInfo =
        VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = pipelineLayout;
    VkPipeline pipeline;
    EXPECT_EQ(
        vk.vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
        VK_SUCCESS);
    // The finished pipeline no longer needs the module.
    vk.vkDestroyShaderModule(device_, module, nullptr);

    VkCommandBuffer commands = gpu_->OpenCommands();
    // The old contents may be discarded because the copy below fills the whole image.
    Barrier(commands, input, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy upload{};
    upload.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    upload.imageExtent = {kSourceWidth, kSourceHeight, 1};
    vk.vkCmdCopyBufferToImage(commands, staging, input, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                              &upload);
    // Makes the copied pixels visible to the shader and moves the image to the layout named in its
    // descriptor. Without it the dispatch could sample before the copy has finished.
    Barrier(commands, input, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    // A storage image is written in the general layout. Its contents start undefined, so the
    // border the tests check has to be written by the shader as well.
    Barrier(commands, output, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set,
                               0, nullptr);
    // The block sent to the shader: three integer pairs, two floats and a word make 24 + 8 + 4 =
    // 36 bytes. Member order and size have to agree with the shader, and the size with the push
    // constant range above.
    struct {
      int32_t output[2], origin[2], size[2];
      float peak, white;
      uint32_t flags;
    } push = {{kOutputWidth, kOutputHeight},
              {kOriginX, kOriginY},
              {kSourceWidth, kSourceHeight},
              settings.peak,
              settings.white,
              flags};
    static_assert(sizeof(push) == 36);
    vk.vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 36, &push);
    // Rounded up to groups of 8 by 8: 24 columns need 3 groups and 10 rows need 2. The second row
    // of groups reaches past the image, covering rows 8 to 15.
    vk.vkCmdDispatch(commands, (kOutputWidth + 7) / 8, (kOutputHeight + 7) / 8, 1);
    // The copy may read only after the shader's writes are done, and needs the transfer source
    // layout.
    Barrier(commands, output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy download{};
    download.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    download.imageExtent = {kOutputWidth, kOutputHeight, 1};
    vk.vkCmdCopyImageToBuffer(commands, output, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging, 1,
                              &download);
    // The mapped memory is read straight after this, so the submitted work must be complete by the
    // time it returns.
    EXPECT_TRUE(gpu_->Finish("HDR encode"));
    // Copied out now, since the mapping disappears with the staging memory below.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(map),
                               static_cast<const uint8_t*>(map) + outputBytes);

    vk.vkDestroyPipeline(device_, pipeline, nullptr);
    vk.vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    // Destroying the pool also frees the descriptor set taken from it.
    vk.vkDestroyDescriptorPool(device_, pool, nullptr);
    vk.vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    vk.vkDestroySampler(device_, sampler, nullptr);
    vk.vkDestroyImageView(device_, inputView, nullptr);
    vk.vkDestroyImageView(device_, outputView, nullptr);
    vk.vkDestroyImage(device_, input, nullptr);
    vk.vkDestroyImage(device_, output, nullptr);
    vk.vkDestroyBuffer(device_, staging, nullptr);
    // Memory is freed after the images and the buffer bound to it; freeing the staging memory also
    // ends its mapping.
    vk.vkFreeMemory(device_, inputMemory, nullptr);
    vk.vkFreeMemory(device_, outputMemory, nullptr);
    vk.vkFreeMemory(device_, stagingMemory, nullptr);
    return bytes;
  }

  // The source pixel under an output pixel, or null outside the picture.
  const uint8_t* SourceAt(uint32_t x, uint32_t y) const {
    // Signed arithmetic, so a pixel left of or above the picture becomes negative instead of
    // wrapping to a huge value. Output (5, 3) maps to source pixel 0 and (20, 6) to the last one,
    // 3 * 16 + 15 = 63.
    const int32_t rx = static_cast<int32_t>(x) - kOriginX;
    const int32_t ry = static_cast<int32_t>(y) - kOriginY;
    if (rx < 0 || ry < 0 || rx >= static_cast<int32_t>(kSourceWidth) ||
        ry >= static_cast<int32_t>(kSourceHeight)) {
      return nullptr;
    }
    return &source_[(static_cast<uint32_t>(ry) * kSourceWidth + static_cast<uint32_t>(rx)) * 4];
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  VkDevice device_ = VK_NULL_HANDLE;
  std::vector<uint8_t> source_;
};

// A headroom of 5, one of 10, none at all, and a pair outside both ranges that clamps to 10000 and
// 80, a headroom of 125.
const Settings kSettings[] = {{1000, 200}, {10000, 1000}, {200, 200}, {20000, 50}};

// HDR10: dithered PQ code values within a code and a half, black undithered, (0, 0, 0, 1) outside.
TEST_F(HdrEncodeTest, TenBitPqAgainstTheModel) {
  for (const Settings& settings : kSettings) {
    SCOPED_TRACE("peak " + std::to_string(settings.peak) + " white " +
                 std::to_string(settings.white));
    const std::vector<uint8_t> out =
        Encode("hdr_pq", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 2, settings);
    double largest = 0;
    for (uint32_t y = 0; y < kOutputHeight; ++y) {
      for (uint32_t x = 0; x < kOutputWidth; ++x) {
        uint32_t word;
        std::memcpy(&word, &out[(y * kOutputWidth + x) * 4], 4);
        // In this packed format red is in the lowest ten bits, then green, then blue, with alpha
        // in the top two.
        const uint32_t got[4] = {word & 0x3FF, (word >> 10) & 0x3FF, (word >> 20) & 0x3FF,
                                 word >> 30};
        // The largest two-bit value is an alpha of 1, required in the border as well as in the
        // picture.
        ASSERT_EQ(got[3], 3u);
        const uint8_t* source = SourceAt(x, y);
        if (source == nullptr) {
          ASSERT_EQ(got[0] + got[1] + got[2], 0u) << x << "," << y;
          continue;
        }
        double nits[3];
        double pq[3];
        Nits(source, settings, nits);
        PqOf(nits, pq);
        for (int k = 0; k < 3; ++k) {
          if (pq[k] == 0) {
            ASSERT_EQ(got[k], 0u) << "black is not dithered at " << x << "," << y;
          }
          // Measured in ten-bit code steps: 1000 nits is 0.7518 * 1023, about code 769. Collecting
          // the maximum reports the worst error of the whole picture instead of stopping at the
          // first one.
          largest = std::max(largest, std::abs(got[k] - pq[k] * 1023));
        }
      }
    }
    EXPECT_LE(largest, 1.6);
  }
}

// scRGB: 1.0 is 80 nits; white at peak 1000 and paper white 200 is 12.5.
TEST_F(HdrEncodeTest, HalfFloatScRgbAndPqAgainstTheModel) {
  for (const Settings& settings : kSettings) {
    // The same shader and format are run both ways: flag 1 is compared with linear scRGB, flag 0
    // with PQ values stored as half floats.
    for (const uint32_t flags : {1u, 0u}) {
      SCOPED_TRACE("peak " + std::to_string(settings.peak) + " flags " + std::to_string(flags));
      const std::vector<uint8_t> out =
          Encode("hdr_scrgb", VK_FORMAT_R16G16B16A16_SFLOAT, flags, settings);
      for (uint32_t y = 0; y < kOutputHeight; ++y) {
        for (uint32_t x = 0; x < kOutputWidth; ++x) {
          uint16_t halves[4];
          // Copied bytewise because the byte vector promises no alignment or type for 16-bit
          // reads.
          std::memcpy(halves, &out[(y * kOutputWidth + x) * 8], 8);
          float got[4];
          for (int k = 0; k < 4; ++k) got[k] = HalfToFloat(halves[k]);
          ASSERT_EQ(got[3], 1.0f);
          const uint8_t* source = SourceAt(x, y);
          if (source == nullptr) {
            ASSERT_EQ(got[0] + got[1] + got[2], 0.0f) << x << "," << y;
            continue;
          }
          double nits[3];
          double want[3];
          Nits(source, settings, nits);
          if (flags == 1) {
            for (int k = 0; k < 3; ++k) want[k] = nits[k] / 80;
          } else {
            PqOf(nits, want);
          }
          for (int k = 0; k < 3; ++k) {
            // The tolerance is 0.2 % of the expected value, with a floor of 2e-4 that takes over
            // below 0.1. At 12.5 that allows 0.025, about three half-float steps.
            ASSERT_NEAR(got[k], want[k], std::max(2e-3 * want[k], 2e-4)) << x << "," << y;
          }
          // A fixed number that does not go through the model, so a mistake shared by model and
          // shader would still show at full white.
          if (flags == 1 && settings.peak == 1000 && source[0] == 255 && source[1] == 255 &&
              source[2] == 255) {
            EXPECT_NEAR(got[0], 12.5, 0.01);
          }
        }
      }
    }
  }
}

}  // namespace
