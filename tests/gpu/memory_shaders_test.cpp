/*
 * Runs the shader set's compute, upscale, depth and pipeline-making code on a CPU Vulkan driver
 * and holds the results against a CPU model of GS memory or against averages computed here. A test
 * fills host-visible buffers or an image, records one dispatch or draw with a parameter block as
 * push constants, submits it and waits, then reads the same mapped memory back. The buffers, their
 * descriptor set and the pipeline cache belong to the fixture and are made afresh for each test.
 * The comparisons mostly span the whole 4 MiB of memory, so a stray write fails a test as surely
 * as a wrong pixel. The whole suite runs once for each setting of the legacy switch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/depth_encoding.h"
#include "gpu/device_choice.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"
#include "tests/gpu/gs_address_reference.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu/storage_buffers.h"

namespace {

using ps2gpu::vk;

// Push constants of the swizzle, depth-write and depth-read shaders: twelve words, 48 bytes,
// filled by position, so the field order is part of the contract. The column range ends at cols
// and starts at col0, which makes it cols - col0 wide, whereas rows is a count that starts at
// row0. stride is in texels of the scaled picture, not in GS pixels.
struct SwizzleParams {
  uint32_t bp, bw, psm, cols, rows, stride, to_memory, depth, row0, scale, keep_colour, col0;
};

// GS memory, the linear buffer, the CLUT and the tables on lavapipe, bound as the renderer binds
// them, with compute pipelines of the embedded modules.
class MemoryShadersTest : public LavapipeTest, public testing::WithParamInterface<const char*> {
 protected:
  // 4 MiB, so the last 32-bit word has index 0xFFFFF, which the patch test writes.
  static constexpr uint32_t kMemoryBytes = 0x400000;
  // The linear side holds scaled pictures. The largest here is 144 x 70 pixels at scale 4: 576 x
  // 280 texels of 4 bytes, or 645120 bytes.
  static constexpr uint32_t kLinearBytes = 0x800000;

  // Builds device, renderer, shader set and buffers in that order, since each step uses the ones
  // before it. A failed assertion stops the setup part way, and gtest still calls TearDown, which
  // is why that checks for null handles.
  void SetUp() override {
    // The base class names the driver and the validation layer in the environment, and the Vulkan
    // loader looks there when an instance is created, so this has to come before CreateVulkanGpu.
    LavapipeTest::SetUp();
    // Every tier: 1.3, 1.2 with dynamic rendering, 1.1 with render passes.
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", GetParam());
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    ASSERT_TRUE(set_.Create(gpu_->device, 1.0f, &error)) << error;
    // The order is that of the buffer indices used throughout: 0 GS memory, 1 the linear buffer, 2
    // the CLUT (0x400 bytes, 256 entries of four) and 3 the address tables (room for 1024 words,
    // of which 768 are filled).
    const uint64_t sizes[4] = {kMemoryBytes, kLinearBytes, 0x400, 0x1000};
    for (int i = 0; i < 4; ++i) {
      // The buffers stay mapped for the whole test; freeing their memory in TearDown unmaps them.
      ASSERT_TRUE(renderer_->MakeMappedBuffer(
          sizes[i], VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
          &buffers_[i], &memories_[i], &mapped_[i]));
    }
    auto allocate = ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = set_.memory_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &set_.memory_set_layout;
    ASSERT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &memorySet_), VK_SUCCESS);
    // One set describes the four buffers and is bound as set 0 by the dispatches on the memory,
    // image, patch and depth layouts, so it is written just once.
    WriteStorageBuffers(gpu_->device, memorySet_, buffers_, sizes, 4);
  }

  // Releases in the reverse of the order of creation: first what was made from the device, then
  // the shader set, the renderer and the device.
  void TearDown() override {
    if (gpu_ != nullptr) {
      // Nothing may be destroyed while submitted work still uses it, so the queue is drained
      // first.
      gpu_->Finish("other");
      // The map owns its pipelines, including those that tests make directly and store in it. A
      // null handle left by a failed creation is harmless, as Vulkan ignores it here.
      for (auto& [key, pipeline] : pipelines_)
        vk.vkDestroyPipeline(gpu_->device, pipeline, nullptr);
      for (int i = 0; i < 4; ++i) {
        if (buffers_[i] != VK_NULL_HANDLE) vk.vkDestroyBuffer(gpu_->device, buffers_[i], nullptr);
        if (memories_[i] != VK_NULL_HANDLE) vk.vkFreeMemory(gpu_->device, memories_[i], nullptr);
      }
    }
    set_.Destroy();
    // The renderer was given a plain pointer to the device and so goes before it.
    renderer_.reset();
    gpu_.reset();
    // Last, so that messages the layer raises while objects and the device are being destroyed
    // still count against the test.
    LavapipeTest::TearDown();
  }

  // Results are there once Finish has returned. Writes from the host must be done before the
  // dispatch that reads them is submitted.
  uint8_t* Memory() { return static_cast<uint8_t*>(mapped_[0]); }
  uint32_t* Linear() { return static_cast<uint32_t*>(mapped_[1]); }

  // Makes a pipeline on the memory layout once and returns the same handle afterwards. The
  // constants are part of the key, so "swizzle" and "swizzle/2/1/0/4294967295" are two pipelines.
  // A failed creation is cached as a null handle, which Dispatch then reports.
  VkPipeline Pipeline(const std::string& module, const std::vector<uint32_t>& constants = {}) {
    std::string key = module;
    for (uint32_t c : constants) key += "/" + std::to_string(c);
    auto found = pipelines_.find(key);
    if (found != pipelines_.end()) return found->second;
    const VkPipeline made = set_.MakeComputePipeline(module, set_.memory_layout, constants.data(),
                                                     static_cast<uint32_t>(constants.size()));
    pipelines_[key] = made;
    return made;
  }

  // Records one dispatch on the memory layout, submits it and waits.
  void Dispatch(VkPipeline pipeline, const void* params, uint32_t bytes, uint32_t groupsX,
                uint32_t groupsY) {
    // A fatal assertion returns from this helper alone; the calling test carries on with its next
    // statement.
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    VkCommandBuffer commands = gpu_->OpenCommands();
    ASSERT_NE(commands, VK_NULL_HANDLE);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.memory_layout, 0, 1,
                               &memorySet_, 0, nullptr);
    // bytes has to be the size of the block the shader declares, and the layout's push constant
    // range has to cover it.
    vk.vkCmdPushConstants(commands, set_.memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, bytes,
                          params);
    vk.vkCmdDispatch(commands, groupsX, groupsY, 1);
    // Waiting here lets the caller read the mapped buffers straight away, and it also orders one
    // dispatch after another without a barrier between them.
    ASSERT_TRUE(gpu_->Finish("other"));
  }

  // A storage-image set for a target, as the renderer makes it.
  VkDescriptorSet ImageSet(ps2gpu::Texture* t) {
    auto allocate = ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = set_.image_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &set_.image_set_layout;
    VkDescriptorSet made = VK_NULL_HANDLE;
    // The ASSERT macros return without a value, so a function that returns a handle has to make do
    // with EXPECT.
    EXPECT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &made), VK_SUCCESS);
    // The set promises the GENERAL layout, so the image must be moved to it before a dispatch uses
    // the set. It also refers to the view, so it must not be used once the image is destroyed.
    const VkDescriptorImageInfo image{VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_GENERAL};
    auto write = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = made;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &image;
    vk.vkUpdateDescriptorSets(gpu_->device, 1, &write, 0, nullptr);
    return made;
  }

  // Copies between a target and host memory through the ring's staging, in either direction.
  void CopyImage(ps2gpu::Texture* t, uint32_t* texels, bool toImage) {
    // A texture's width and height are in GS pixels. The image has scale times as many texels each
    // way, and texels must hold that many: 40 x 24 at scale 4 is 160 x 96.
    const uint32_t w = t->width * t->scale, h = t->height * t->scale;
    VkCommandBuffer commands = gpu_->OpenCommands();
    VkBuffer buffer;
    uint64_t offset;
    void* staging =
        renderer_->RingAlloc(renderer_->upload_rings,
                             VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                             uint64_t{w} * h * 4, &buffer, &offset);
    ASSERT_NE(staging, nullptr);
    // An upload fills the staging memory before the copy is submitted; a download reads it after
    // Finish, further down. The order cannot be swapped for either.
    if (toImage) std::memcpy(staging, texels, uint64_t{w} * h * 4);
    // The zeroed row length and image height tell Vulkan that the rows are tightly packed at the
    // width of the extent.
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    if (toImage) {
      ps2gpu::TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      vk.vkCmdCopyBufferToImage(commands, buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                &copy);
    } else {
      ps2gpu::TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      vk.vkCmdCopyImageToBuffer(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                                &copy);
    }
    ASSERT_TRUE(gpu_->Finish("other"));
    if (!toImage) std::memcpy(texels, staging, uint64_t{w} * h * 4);
  }

  // The image counterpart of Swizzle: the pixels come from or go to a storage image in set 1 in
  // place of the linear buffer. The pipeline has to come from ImagePipeline, since its layout must
  // match the one bound here.
  void SwizzleImage(const SwizzleParams& p, VkPipeline pipeline, ps2gpu::Texture* t,
                    VkDescriptorSet imageSet) {
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    VkCommandBuffer commands = gpu_->OpenCommands();
    // CopyImage leaves the image in a transfer layout. Both kinds of shader access are named
    // because the same call serves either direction.
    ps2gpu::TransitionTexture(commands, t, VK_IMAGE_LAYOUT_GENERAL,
                              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    const VkDescriptorSet sets[2] = {memorySet_, imageSet};
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.image_layout, 0, 2,
                               sets, 0, nullptr);
    vk.vkCmdPushConstants(commands, set_.image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(p),
                          &p);
    vk.vkCmdDispatch(commands, (p.cols - p.col0 + 7) / 8, (p.rows + 7) / 8, 1);
    ASSERT_TRUE(gpu_->Finish("other"));
  }

  // As Pipeline, but on the image layout. The prefix keeps its keys apart in the shared map: the
  // same module name on the other layout would otherwise return a pipeline that does not fit the
  // bound sets.
  VkPipeline ImagePipeline(const std::string& module, const std::vector<uint32_t>& constants = {}) {
    std::string key = "image/" + module;
    for (uint32_t c : constants) key += "/" + std::to_string(c);
    auto found = pipelines_.find(key);
    if (found != pipelines_.end()) return found->second;
    const VkPipeline made = set_.MakeComputePipeline(module, set_.image_layout, constants.data(),
                                                     static_cast<uint32_t>(constants.size()));
    pipelines_[key] = made;
    return made;
  }

  // Groups cover 8 x 8 GS pixels, rounded up: 144 columns make 18 groups and 70 rows make 9. The
  // scale does not enter, as one invocation deals with a pixel's whole block of texels.
  void Swizzle(const SwizzleParams& p, VkPipeline pipeline) {
    Dispatch(pipeline, &p, sizeof(p), (p.cols - p.col0 + 7) / 8, (p.rows + 7) / 8);
  }

  // Declared before the renderer, so that even without TearDown the renderer would be destroyed
  // first.
  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
  ps2gpu::ShaderSet set_;
  // Buffer, memory and mapping with the same index belong together.
  VkBuffer buffers_[4] = {};
  VkDeviceMemory memories_[4] = {};
  void* mapped_[4] = {};
  VkDescriptorSet memorySet_ = VK_NULL_HANDLE;
  // Pipelines by module name and constants. A test that makes one by hand must put it here, or it
  // outlives the device's destruction and the validation layer complains.
  std::unordered_map<std::string, VkPipeline> pipelines_;
};

// A value that depends on position and on a third number, which one test fills with the scale
// instead of a format. Products carry upwards only, so without the final shift the low four bits
// would repeat every 16 pixels, and a 4-bit format could not tell a pixel from its neighbour 16
// columns away. The unsigned arithmetic wraps by design.
uint32_t PatternOf(uint32_t x, uint32_t y, uint32_t psm) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ psm * 0xC2B2AE3Du;
  h ^= h >> 15;
  return h;
}

// Every format at every scale: pixels written through the shader land where the GS model's
// addressing puts them, narrower formats leaving their neighbours' bits alone, and read back to
// every texel of their block.
TEST_P(MemoryShadersTest, SwizzleFollowsTheGsAddressOrderInEveryFormatAndScale) {
  std::mt19937 random(7);
  for (uint32_t psm : gs_reference::kFormats) {
    for (uint32_t scale = 1; scale <= 4; ++scale) {
      SCOPED_TRACE(testing::Message()
                   << "psm 0x" << std::hex << psm << std::dec << " scale " << scale);
      const uint32_t bw = 4;
      // By position: 150 is the end column and 6 the first, giving 144 columns, and 70 rows start
      // at row 5. The seventh value sets the direction into memory.
      SwizzleParams p{0x20, bw, psm, 150, 70, 0, 1, 0, 5, scale, 0, 6};
      // Filled in afterwards because it depends on the column range: 144 texels at scale 1, 576 at
      // scale 4.
      p.stride = (p.cols - p.col0) * scale;
      std::vector<uint8_t> expected(kMemoryBytes);
      // Random bytes stand behind the pixels, so bits that a narrow format should have left alone
      // show up when they change.
      for (auto& byte : expected) byte = static_cast<uint8_t>(random());
      std::memcpy(Memory(), expected.data(), kMemoryBytes);
      const uint32_t mask = gs_reference::FormatMask(psm);
      for (uint32_t j = 0; j < p.rows; ++j) {
        for (uint32_t i = 0; i < p.cols - p.col0; ++i) {
          const uint32_t value = PatternOf(i, j, psm);
          // The block's centre texel, the one a pixel is taken from. At scale 3 the stride is 432,
          // and pixel (2, 1) reads texel (1 * 3 + 1) * 432 + 2 * 3 + 1 = 1735. At scale 1 the
          // centre is the pixel itself. The other texels of a block keep whatever was there, so
          // sampling the wrong one fails.
          const uint32_t centre = (j * scale + scale / 2) * p.stride + i * scale + scale / 2;
          // Stored with its high bits, while the model gets the masked value: dropping the surplus
          // bits is left to the shader.
          Linear()[centre] = value;
          gs_reference::WritePixel(expected.data(), p.bp, bw, p.col0 + i, p.row0 + j, psm,
                                   value & mask);
        }
      }
      Swizzle(p, Pipeline("swizzle"));
      // Comparing the whole memory also catches writes outside the rectangle.
      ASSERT_EQ(std::memcmp(Memory(), expected.data(), kMemoryBytes), 0);

      // A known filler, so that texels the shader misses do not pass with the input still lying
      // there. The stride already contains the horizontal scale, hence the single further factor.
      std::memset(Linear(), 0xEE, p.stride * p.rows * scale * 4);
      // Only the direction changes; memory still holds what the first dispatch wrote, and the
      // pattern must come back to each texel of its block.
      p.to_memory = 0;
      Swizzle(p, Pipeline("swizzle"));
      for (uint32_t j = 0; j < p.rows * scale; ++j) {
        for (uint32_t i = 0; i < p.stride; ++i) {
          ASSERT_EQ(Linear()[j * p.stride + i], PatternOf(i / scale, j / scale, psm) & mask)
              << "texel " << i << "," << j;
        }
      }
    }
  }
}

// A target and GS memory, pixel for block: into memory each pixel takes its block's centre texel,
// out of memory each pixel fills its block, and with keep_colour upscaled detail whose centre
// still agrees with memory keeps its colour and takes memory's alpha. The specialised variants
// give what the generic pipeline gives.
TEST_P(MemoryShadersTest, ImageSwizzleMapsPixelsToBlocksAtEveryScale) {
  for (uint32_t psm : {0x00u, 0x01u, 0x02u, 0x0Au}) {
    for (uint32_t scale = 1; scale <= 4; ++scale) {
      SCOPED_TRACE(testing::Message() << "psm " << psm << " scale " << scale);
      ps2gpu::Texture t;
      // The size is given in GS pixels and the scale separately.
      ASSERT_TRUE(renderer_->CreateImage(&t, 40, 24, ps2gpu::kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM,
                                         scale, 1, VK_SAMPLE_COUNT_1_BIT));
      const VkDescriptorSet imageSet = ImageSet(&t);
      const uint32_t w = 40 * scale, h = 24 * scale;
      std::vector<uint32_t> texels(w * h);
      // The scale seeds the pattern, so the picture differs from one scale to the next and
      // leftovers of an earlier round cannot match.
      for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = PatternOf(i % w, i / w, scale);
      CopyImage(&t, texels.data(), true);
      // With zeros behind it, the 24-bit format must leave the top byte of each word at zero, and
      // the comparison checks that too.
      std::memset(Memory(), 0, kMemoryBytes);
      SwizzleParams p{0x40, 1, psm, 40, 24, w, 1, 0, 0, scale, 0, 0};
      SwizzleImage(p, ImagePipeline("swizzle_image"), &t, imageSet);
      std::vector<uint8_t> expected(kMemoryBytes, 0);
      for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
          const uint32_t c = texels[(y * scale + scale / 2) * w + x * scale + scale / 2];
          uint32_t value = c;
          // Packs eight bits a channel into five, five, five and one by dropping the low bits
          // without rounding. 0xFF4080C8 gives red 25, green 16, blue 8 and alpha 1, which is
          // 0xA219.
          if (psm == 0x02 || psm == 0x0A) {
            value = ((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10) |
                    ((c >> 31) << 15);
          }
          gs_reference::WritePixel(expected.data(), 0x40, 1, x, y, psm,
                                   value & gs_reference::FormatMask(psm));
        }
      }
      ASSERT_EQ(std::memcmp(Memory(), expected.data(), kMemoryBytes), 0);

      // Out again, the generic pipeline and the variant for this case alike.
      for (int variant = 0; variant < 2; ++variant) {
        // The target still holds the original texels, which could pass for a result, so it is
        // overwritten before each read from memory.
        std::vector<uint32_t> cleared(w * h, 0x11111111u);
        CopyImage(&t, cleared.data(), true);
        p.to_memory = 0;
        // The constants give the format, the direction (0 is out of memory) and the scale as their
        // first three values, agreeing with the parameter block, so both pipelines must yield the
        // same picture.
        const VkPipeline pipeline = variant == 0
                                        ? ImagePipeline("swizzle_image")
                                        : ImagePipeline("swizzle_image", {psm, 0, scale, 0});
        SwizzleImage(p, pipeline, &t, imageSet);
        std::vector<uint32_t> back(w * h);
        CopyImage(&t, back.data(), false);
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            // Rounds down to the block and then steps to its centre: at scale 3, column 5 belongs
            // to the block that starts at 3 and takes column 4.
            const uint32_t c =
                texels[((y / scale) * scale + scale / 2) * w + (x / scale) * scale + scale / 2];
            uint32_t want = c;
            // The 24-bit format has no alpha in memory, so the target receives zero there.
            if (psm == 0x01) want = c & 0xFFFFFF;
            // The 16-bit formats keep the top five bits of each colour and the top bit of alpha.
            if (psm == 0x02 || psm == 0x0A) want = c & 0x80F8F8F8u;
            ASSERT_EQ(back[y * w + x], want) << "texel " << x << "," << y << " variant " << variant;
          }
        }
      }
      renderer_->DestroyImage(&t);
    }
  }
}

// Checks the choice that keep_colour makes for each pixel. Where the centre texel's colour equals
// memory's, the block's four texels keep their own colours and take just memory's alpha; where it
// differs, memory's value fills the block.
TEST_P(MemoryShadersTest, KeepColourHoldsUpscaledDetailWhereMemoryStillAgrees) {
  const uint32_t scale = 2;
  ps2gpu::Texture t;
  ASSERT_TRUE(renderer_->CreateImage(&t, 8, 8, ps2gpu::kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM,
                                     scale, 1, VK_SAMPLE_COUNT_1_BIT));
  const VkDescriptorSet imageSet = ImageSet(&t);
  std::vector<uint32_t> detail(16 * 16);
  // The multiplier is odd, so the 256 texels have different colours, and a block filled with one
  // colour cannot be mistaken for kept detail. Alpha is 0x40, unlike the 0x80 put into memory.
  for (uint32_t i = 0; i < detail.size(); ++i) detail[i] = 0x40000000u | (i * 0x010203u & 0xFFFFFF);
  CopyImage(&t, detail.data(), true);
  // Memory agrees with every block's centre in colour but not in alpha; pixel (3, 3) changed.
  std::memset(Memory(), 0, kMemoryBytes);
  std::vector<uint8_t> image(kMemoryBytes, 0);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      // At scale 2 the centre is the lower right texel of the block. For pixel (3, 3) that is
      // texel 7 * 16 + 7 = 119 with colour 0x77EF65; memory gets 0x123456 instead, so this one
      // block has to be replaced.
      uint32_t value = (detail[(y * 2 + 1) * 16 + x * 2 + 1] & 0xFFFFFF) | 0x80000000u;
      if (x == 3 && y == 3) value = 0x80123456u;
      gs_reference::WritePixel(image.data(), 0, 1, x, y, 0x00, value);
    }
  }
  std::memcpy(Memory(), image.data(), kMemoryBytes);
  // Direction 0 and keep_colour 1, the eleventh value.
  SwizzleParams p{0, 1, 0x00, 8, 8, 16, 0, 0, 0, scale, 1, 0};
  SwizzleImage(p, ImagePipeline("swizzle_image"), &t, imageSet);
  std::vector<uint32_t> back(16 * 16);
  CopyImage(&t, back.data(), false);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t want =
          (x / 2 == 3 && y / 2 == 3) ? 0x80123456u : (detail[y * 16 + x] & 0xFFFFFF) | 0x80000000u;
      ASSERT_EQ(back[y * 16 + x], want) << x << "," << y;
    }
  }
  renderer_->DestroyImage(&t);
}

// Constants fix the format and direction whatever the block says.
TEST_P(MemoryShadersTest, SpecialisedSwizzleTakesItsFormatAndDirectionFromTheConstants) {
  std::memset(Memory(), 0, kMemoryBytes);
  // The block asks for format 0x00 and for reading out of memory; the constants below ask for 0x02
  // and for writing. Had the shader followed the block, memory would stay zero and the comparison
  // would fail.
  SwizzleParams p{0, 1, 0x00, 16, 2, 16, 0, 0, 0, 1, 0, 0};
  std::vector<uint8_t> expected(kMemoryBytes, 0);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      Linear()[y * 16 + x] = 0x1234 + x + 16 * y;
      gs_reference::WritePixel(expected.data(), 0, 1, x, y, 0x02, 0x1234 + x + 16 * y);
    }
  }
  // The first constant is the format and the second the direction.
  Swizzle(p, Pipeline("swizzle", {0x02, 1, 0, 0xFFFFFFFF}));
  EXPECT_EQ(std::memcmp(Memory(), expected.data(), kMemoryBytes), 0);
}

// Depth words through the depth form: the two ranges of the encoding, their knee and the top.
TEST_P(MemoryShadersTest, DepthWordsBecomeTheEncodedDepthsAndComeBack) {
  // Positions in this table matter: entries 3 and 5 are checked by index further down, and entry
  // 10 is the first random one.
  const uint32_t table[] = {0u,          1u,          0x00FFFFFFu, 0x80000000u, 0xFF7FFFFFu,
                            0xFF800000u, 0xFF800001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u};
  std::vector<uint32_t> values(std::begin(table), std::end(table));
  std::mt19937 random(3);
  while (values.size() < 64) values.push_back(random());
  std::memset(Memory(), 0, kMemoryBytes);
  std::vector<uint8_t> image(kMemoryBytes, 0);
  for (uint32_t i = 0; i < 64; ++i) {
    gs_reference::WritePixel(image.data(), 0, 1, i, 0, 0x30, values[i]);
  }
  std::memcpy(Memory(), image.data(), kMemoryBytes);
  // One row of 64 depth words, with the depth form switched on by the eighth value.
  SwizzleParams p{0, 1, 0x30, 64, 1, 64, 0, 1, 0, 1, 0, 0};
  Swizzle(p, Pipeline("swizzle"));
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t z = values[i];
    // Up to the knee a word is scaled by 2^-33, and from 0xFF800000 on each step is 2^-24. Both
    // give 0.4990234375 at the knee, so the encoding has no jump there. Computing in double and
    // rounding once at the end gives the float to compare with exactly.
    const double exact = z < 0xFF800000u ? std::ldexp(static_cast<double>(z), -33)
                                         : 0.4990234375 + std::ldexp(z - 4286578688.0, -24);
    float depth;
    std::memcpy(&depth, &Linear()[i], 4);
    EXPECT_EQ(depth, static_cast<float>(exact)) << "z 0x" << std::hex << z;
  }
  float named;
  // 0x80000000 is 2^31, and 2^31 * 2^-33 = 0.25. Together with the knee below, this pins the
  // encoding to plain numbers as well as to the formula.
  std::memcpy(&named, &Linear()[3], 4);
  EXPECT_EQ(named, 0.25f);
  std::memcpy(&named, &Linear()[5], 4);
  EXPECT_EQ(named, 0.4990234375f);

  // Back: every encoded depth reads back as its word, and 1.0 as the largest.
  const float one = 1.0f;
  // The largest word encodes to about 0.99902, so 1.0 lies above any encoded depth and must clamp
  // to 0xFFFFFFFF on the way back. It replaces entry 10, which the loop therefore treats apart.
  std::memcpy(&Linear()[10], &one, 4);
  // Without this the original words would still be in memory and would pass as the result of the
  // write.
  std::memset(Memory(), 0, kMemoryBytes);
  p.to_memory = 1;
  Swizzle(p, Pipeline("swizzle"));
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t nibble;
    uint32_t word;
    // Looks the word up by its GS address, as neighbouring pixels need not be neighbours in
    // memory. nibble is an output that 32-bit words have no use for.
    std::memcpy(&word, Memory() + gs_reference::PixelAddress(0, 1, i, 0, 0x30, nibble), 4);
    if (i == 10) {
      EXPECT_EQ(word, 0xFFFFFFFFu);
      continue;
    }
    // Below the knee a float holds 24 bits of the word, so the word comes back to that precision
    // (and the words just below the knee round up onto it).
    const uint32_t z = values[i];
    // The depth as the shader stored it, rounding included. 0x12345678 needs more than 24 bits and
    // becomes 0x12345680, and that is the word expected back.
    const float depth =
        static_cast<float>(z < 0xFF800000u ? std::ldexp(static_cast<double>(z), -33)
                                           : 0.4990234375 + std::ldexp(z - 4286578688.0, -24));
    // The branch is chosen by the rounded float: 0xFF7FFFFF rounds up to the knee and returns as
    // 0xFF800000. Above the knee, half a step is added to round to the nearest word, and the limit
    // of 8388607 keeps the sum from passing 0xFFFFFFFF.
    const uint32_t back =
        depth < 0.4990234375f
            ? static_cast<uint32_t>(std::ldexp(static_cast<double>(depth), 33))
            : 0xFF800000u +
                  static_cast<uint32_t>(std::min(
                      (static_cast<double>(depth) - 0.4990234375) * 16777216.0 + 0.5, 8388607.0));
    EXPECT_EQ(word, back) << "z 0x" << std::hex << z;
  }
}

// Push constants of the decode shader, sixteen words filled by position. mode selects the work: 0
// decodes texels into the linear buffer, 1 loads a CLUT, with its address and format in the fields
// that otherwise describe the texture, and 2 writes the address tables.
struct DecodeParams {
  uint32_t tbp, tbw, psm, tw, th, wms, wmt, minu, maxu, minv, maxv, texa_lo, ta1, csa, mode, row0;
};

// Mode 2 writes the address tables the GS model's addressing uses: block orders, then the 8-,
// 4-, 32- and 16-bit column orders.
TEST_P(MemoryShadersTest, DecodeModeTwoCopiesTheAddressTables) {
  // The filler lets the last check see whether the shader wrote past entry 767.
  std::memset(mapped_[3], 0xFF, 0x1000);
  const DecodeParams p{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};
  // 96 groups of 8 make the 768 entries.
  Dispatch(Pipeline("decode"), &p, sizeof(p), 96, 1);
  // The order of insertion is the layout of the table buffer; moving one table shifts each entry
  // that follows it.
  std::vector<uint32_t> want;
  for (const auto* blocks : {&gs_reference::kB32, &gs_reference::kBZ32}) {
    for (const auto& row : *blocks) want.insert(want.end(), std::begin(row), std::end(row));
  }
  for (const auto* blocks :
       {&gs_reference::kB16, &gs_reference::kB16S, &gs_reference::kBZ16, &gs_reference::kBZ16S}) {
    for (const auto& row : *blocks) want.insert(want.end(), std::begin(row), std::end(row));
  }
  for (const auto& row : gs_reference::kC8) want.insert(want.end(), std::begin(row), std::end(row));
  for (const auto& row : gs_reference::kC4) want.insert(want.end(), std::begin(row), std::end(row));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) want.push_back(gs_reference::C32(y, x));
  }
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) want.push_back(gs_reference::C16(y, x));
  }
  ASSERT_EQ(want.size(), 768u);
  const uint32_t* tables = static_cast<const uint32_t*>(mapped_[3]);
  for (uint32_t i = 0; i < 768; ++i) ASSERT_EQ(tables[i], want[i]) << "entry " << i;
  // The first word after the tables still holds the filler.
  EXPECT_EQ(tables[768], 0xFFFFFFFFu);
}

// Where CLUT entry i lies in its buffer: 8 x 2 pixels for 16 entries, 16 x 16 for 256 with the
// console's swap of entries 8-15 and 16-23 in every 32.
void ClutPlace(uint32_t i, bool eightBit, uint32_t* x, uint32_t* y) {
  // Sixteen entries fill two rows of eight: entry 11 lies at (3, 1).
  if (!eightBit) {
    *x = i & 7, *y = i >> 3;
    return;
  }
  // Exchanges bits 3 and 4 of the index. Entry 10 becomes 18 and lies at (2, 1), entry 18 becomes
  // 10 and lies at (10, 0); entries with both bits equal, such as 0-7 and 24-31, stay put.
  const uint32_t swapped = (i & ~0x18u) | ((i & 0x08u) << 1) | ((i & 0x10u) >> 1);
  *x = swapped & 15;
  *y = swapped >> 4;
}

// CLUT loads in both colour formats (with CSA and TEXA's alphas), then indexed, 16-bit and 24-bit
// textures decoded through them.
TEST_P(MemoryShadersTest, DecodeLoadsClutsAndExpandsTexels) {
  std::vector<uint8_t> image(kMemoryBytes, 0);
  uint32_t entries32[256];
  for (uint32_t i = 0; i < 256; ++i) {
    // The low 24 bits are the index times an odd number and so differ among the 256 entries, which
    // makes a misplaced entry visible.
    entries32[i] = 0x01000000u * (i & 0x7F) + i * 0x010203u;
    uint32_t x, y;
    ClutPlace(i, true, &x, &y);
    gs_reference::WritePixel(image.data(), 0x3000, 1, x, y, 0x00, entries32[i]);
  }
  uint32_t entries16[16];
  for (uint32_t i = 0; i < 16; ++i) {
    // 0x0842 has 2 in each colour field, so entry i has 2 * i in each, at most 30 and within five
    // bits. Odd entries set the alpha bit. Entries 0 and 5 are wholly zero, the case that AEM
    // makes clear.
    entries16[i] = (i == 5) ? 0 : (i * 0x0842u) | (i & 1 ? 0x8000u : 0);
    uint32_t x, y;
    ClutPlace(i, false, &x, &y);
    gs_reference::WritePixel(image.data(), 0x3100, 1, x, y, 0x02, entries16[i]);
  }
  // A 16 x 16 PSMT8 texture and a PSMT4 one of indices.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      gs_reference::WritePixel(image.data(), 0x1000, 2, x, y, 0x13, (x * 16 + y * 7) & 0xFF);
      gs_reference::WritePixel(image.data(), 0x1400, 2, x, y, 0x14, (x + y * 3) & 15);
      gs_reference::WritePixel(image.data(), 0x1800, 1, x, y, 0x02, (x * 0x0421u + y) & 0xFFFF);
      // The diagonal is black, so the 24-bit decode meets the zero case too.
      gs_reference::WritePixel(image.data(), 0x1C00, 1, x, y, 0x01, x == y ? 0 : x * 0x10101u + y);
    }
  }
  std::memcpy(Memory(), image.data(), kMemoryBytes);
  uint32_t* clut = static_cast<uint32_t*>(mapped_[2]);
  std::memset(clut, 0, 0x400);
  const uint32_t texaLow = 0x20 | 0x8000;  // TA0 0x20, AEM
  // Loads tw entries from one row of invocations into the CLUT buffer, starting at sixteen times
  // csa.
  auto load = [&](uint32_t cbp, uint32_t cpsm, uint32_t tw, uint32_t csa) {
    const DecodeParams p{cbp, 1, cpsm, tw, 1, 0, 0, 0, 0, 0, 0, texaLow, 0x70, csa, 1, 0};
    Dispatch(Pipeline("decode"), &p, sizeof(p), (tw + 7) / 8, 1);
  };
  // The full load comes first and fills the buffer; the short one after it replaces entries 48-63
  // alone.
  load(0x3000, 0x00, 256, 0);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(clut[i], entries32[i]) << "entry " << i;
  // What a 16-bit colour becomes: each five-bit field moves to the top of its byte, and the alpha
  // bit chooses between 0x70 and 0x20. 0x98C6 has 6 in each field and the bit set, giving
  // 0x70303030. The clear case needs the whole word to be zero, so 0x8000 is black with alpha
  // 0x70.
  auto expand16 = [&](uint32_t v) {
    uint32_t a = (v & 0x8000) ? 0x70 : 0x20;
    if (v == 0) a = 0;  // AEM: black and clear
    return ((v & 31) << 3) | (((v >> 5) & 31) << 11) | (((v >> 10) & 31) << 19) | (a << 24);
  };
  load(0x3100, 0x02, 16, 3);
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(clut[48 + i], expand16(entries16[i])) << i;
  // The entries on either side of the short load must still come from the full one.
  EXPECT_EQ(clut[47], entries32[47]);
  EXPECT_EQ(clut[64], entries32[64]);

  // Decodes a 16 x 16 texture at the given address into the linear buffer, overwriting the
  // previous result with a filler first. Two groups each way cover it.
  auto decode = [&](uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t csa) {
    std::memset(Linear(), 0xCC, 16 * 16 * 4);
    const DecodeParams p{tbp, tbw, psm, 16, 16, 0, 0, 0, 0, 0, 0, texaLow, 0x70, csa, 0, 0};
    Dispatch(Pipeline("decode"), &p, sizeof(p), 2, 2);
  };
  decode(0x1000, 2, 0x13, 0);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Compared with the CLUT buffer as it stands, not with entries32, because the second load
      // has replaced entries 48-63 that these indices also reach.
      ASSERT_EQ(Linear()[y * 16 + x], clut[(x * 16 + y * 7) & 0xFF]) << x << "," << y;
    }
  }
  // With csa 3, index 0 of a 4-bit texture means entry 48.
  decode(0x1400, 2, 0x14, 3);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      ASSERT_EQ(Linear()[y * 16 + x], clut[48 + ((x + y * 3) & 15)]) << x << "," << y;
    }
  }
  decode(0x1800, 1, 0x02, 0);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // These texels reach at most 0x3DFE, so the alpha bit is clear throughout: alpha is 0x20
      // everywhere but at (0, 0), whose word is zero.
      ASSERT_EQ(Linear()[y * 16 + x], expand16((x * 0x0421u + y) & 0xFFFF)) << x << "," << y;
    }
  }
  decode(0x1C00, 1, 0x01, 0);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t rgb = x == y ? 0 : x * 0x10101u + y;
      // A 24-bit texel has no alpha bit, so it takes 0x20, or 0 where the colour is black.
      ASSERT_EQ(Linear()[y * 16 + x], rgb | (rgb == 0 ? 0u : 0x20000000u)) << x << "," << y;
    }
  }
}

// Red is channel 0 in the lowest byte and alpha is channel 3.
uint8_t Channel(uint32_t texel, int c) { return static_cast<uint8_t>(texel >> (8 * c)); }

// The mip and plain upscale average: colour weighted by alpha, plainly when all four are clear.
uint32_t AverageOf(const uint32_t taps[4]) {
  // Both sums are gathered in one pass, since which of them counts is known only once the four
  // alphas have been added up.
  float weighted[3] = {}, plain[3] = {}, alpha = 0;
  for (int k = 0; k < 4; ++k) {
    const float a = Channel(taps[k], 3) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      weighted[c] += Channel(taps[k], c) / 255.0f * a;
      plain[c] += Channel(taps[k], c) / 255.0f;
    }
    alpha += a;
  }
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    // Dividing by the summed alpha keeps clear texels from darkening the result: one opaque texel
    // with red 200 beside three clear ones gives 200, not 50. The test for zero also avoids a
    // division by zero.
    const float v = alpha > 0 ? weighted[c] / alpha : plain[c] / 4;
    out |= static_cast<uint32_t>(std::lround(v * 255.0f)) << (8 * c);
  }
  // Alpha is a plain average, so that same example gives 255 / 4, rounded to 64.
  return out | (static_cast<uint32_t>(std::lround(alpha / 4 * 255.0f)) << 24);
}

// Compares channel by channel, because a difference of one in a packed word could not be told from
// a carry into the next channel.
void ExpectNear(uint32_t got, uint32_t want, int tolerance, const std::string& where) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(Channel(got, c), Channel(want, c), tolerance) << where << " channel " << c;
  }
}

// Source and result share one image: rows 0-15 hold the full picture and rows 16-23 receive the
// half-size one. The dispatch reads and writes the same storage image, in rows that do not
// overlap.
TEST_P(MemoryShadersTest, MipsAverageByAlphaInRowsOfOneImage) {
  ps2gpu::Texture t;
  ASSERT_TRUE(renderer_->CreateImage(&t, 16, 24, ps2gpu::kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1,
                                     1, VK_SAMPLE_COUNT_1_BIT));
  const VkDescriptorSet imageSet = ImageSet(&t);
  std::vector<uint32_t> texels(16 * 24, 0);
  std::mt19937 random(11);
  for (uint32_t i = 0; i < 16 * 16; ++i) texels[i] = random();
  // One block wholly clear, where the plain average counts.
  for (uint32_t y = 4; y < 6; ++y) {
    // Columns 6-7 of rows 4-5 are the four sources of result texel (3, 2), so that texel must take
    // the plain average.
    for (uint32_t x = 6; x < 8; ++x) texels[y * 16 + x] &= 0x00FFFFFF;
  }
  CopyImage(&t, texels.data(), true);
  struct MipParams {
    uint32_t w, h, src_row, dst_row, src_w, src_h;
  } p{8, 8, 0, 16, 15, 16};
  // Made and checked before the command buffer is opened; the call while recording then finds it
  // in the cache.
  ASSERT_NE(ImagePipeline("mips"), VK_NULL_HANDLE);
  VkCommandBuffer commands = gpu_->OpenCommands();
  ps2gpu::TransitionTexture(commands, &t, VK_IMAGE_LAYOUT_GENERAL,
                            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, ImagePipeline("mips"));
  const VkDescriptorSet sets[2] = {memorySet_, imageSet};
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.image_layout, 0, 2,
                             sets, 0, nullptr);
  vk.vkCmdPushConstants(commands, set_.image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(p), &p);
  vk.vkCmdDispatch(commands, 1, 1, 1);
  ASSERT_TRUE(gpu_->Finish("other"));
  std::vector<uint32_t> back(16 * 24);
  CopyImage(&t, back.data(), false);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t taps[4];
      // k runs over the 2 x 2 sources, its low bit choosing the column and its high bit the row.
      for (uint32_t k = 0; k < 4; ++k) {
        // Source width 15: the last column repeats at the edge.
        taps[k] = texels[std::min(2 * y + k / 2, 15u) * 16 + std::min(2 * x + k % 2, 14u)];
      }
      // The shader's arithmetic and the storing of the result may round differently from lround,
      // hence one step of tolerance.
      ExpectNear(back[(16 + y) * 16 + x], AverageOf(taps), 1,
                 std::to_string(x) + "," + std::to_string(y));
    }
  }
  renderer_->DestroyImage(&t);
}

// Both upscalers through their own layout: the plain one halves as the mips do; the edge-aware
// one keeps a flat picture flat and every texel within its four central source texels.
TEST_P(MemoryShadersTest, UpscalersKeepToTheirSources) {
  ps2gpu::Texture source, half, twice;
  ASSERT_TRUE(renderer_->CreateImage(&source, 16, 16, ps2gpu::kTargetUsage,
                                     VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  ASSERT_TRUE(renderer_->CreateImage(&half, 8, 8, ps2gpu::kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1,
                                     1, VK_SAMPLE_COUNT_1_BIT));
  ASSERT_TRUE(renderer_->CreateImage(&twice, 32, 32, ps2gpu::kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM,
                                     1, 1, VK_SAMPLE_COUNT_1_BIT));
  VkDescriptorSet sets[2];
  // Vulkan wants one layout per set to allocate, even when they are the same.
  const VkDescriptorSetLayout layouts[2] = {set_.upscale_set_layout, set_.upscale_set_layout};
  auto allocate =
      ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = set_.upscale_pool;
  allocate.descriptorSetCount = 2;
  allocate.pSetLayouts = layouts;
  ASSERT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, sets), VK_SUCCESS);
  // Set 0 writes the half-size image and set 1 the double-size one; both sample the same source.
  for (int i = 0; i < 2; ++i) {
    const VkDescriptorImageInfo sampled{set_.samplers[0], source.view,
                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo storage{VK_NULL_HANDLE, i == 0 ? half.view : twice.view,
                                        VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2];
    writes[0] = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = sets[i];
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &sampled;
    // Copies the structure type, target set and count, after which the binding, type and image
    // info must all be replaced.
    writes[1] = writes[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &storage;
    vk.vkUpdateDescriptorSets(gpu_->device, 2, writes, 0, nullptr);
  }
  const VkPipeline plain = set_.MakeComputePipeline("upscale_plain", set_.upscale_layout);
  const VkPipeline edge = set_.MakeComputePipeline("upscale_edge", set_.upscale_layout);
  ASSERT_NE(plain, VK_NULL_HANDLE);
  ASSERT_NE(edge, VK_NULL_HANDLE);
  // These use the upscale layout, which neither pipeline helper knows, so they are stored by hand
  // for TearDown to destroy.
  pipelines_["upscale_plain"] = plain;
  pipelines_["upscale_edge"] = edge;
  // Six integers and a float, the 28 bytes pushed below.
  struct UpscaleParams {
    uint32_t src_w, src_h, dst_w, dst_h, wrap_x, wrap_y;
    float gain;
  };
  // Moves both images into the layouts the descriptor sets name before each run, since CopyImage
  // leaves them in transfer layouts in between.
  auto run = [&](VkPipeline pipeline, VkDescriptorSet set, ps2gpu::Texture* dst,
                 const UpscaleParams& p) {
    VkCommandBuffer commands = gpu_->OpenCommands();
    ps2gpu::TransitionTexture(commands, &source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    ps2gpu::TransitionTexture(commands, dst, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.upscale_layout, 0, 1,
                               &set, 0, nullptr);
    vk.vkCmdPushConstants(commands, set_.upscale_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 28, &p);
    vk.vkCmdDispatch(commands, (p.dst_w + 7) / 8, (p.dst_h + 7) / 8, 1);
    ASSERT_TRUE(gpu_->Finish("other"));
  };

  std::vector<uint32_t> texels(256);
  std::mt19937 random(5);
  for (uint32_t& t : texels) t = random();
  CopyImage(&source, texels.data(), true);
  run(plain, sets[0], &half, {16, 16, 8, 8, 0, 0, 0.0f});
  std::vector<uint32_t> halved(64);
  CopyImage(&half, halved.data(), false);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t taps[4] = {texels[2 * y * 16 + 2 * x], texels[2 * y * 16 + 2 * x + 1],
                                texels[(2 * y + 1) * 16 + 2 * x],
                                texels[(2 * y + 1) * 16 + 2 * x + 1]};
      ExpectNear(halved[y * 8 + x], AverageOf(taps), 1, "plain");
    }
  }

  // Wraps in x and clamps in y, so one run covers both ways of treating an edge.
  for (float gain : {0.0f, 1.0f}) {
    run(edge, sets[1], &twice, {16, 16, 32, 32, 1, 0, gain});
    std::vector<uint32_t> up(32 * 32);
    CopyImage(&twice, up.data(), false);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The four central texels (x wraps, y clamps), or with gain the 3 x 3 neighbourhood.
        const int bx = static_cast<int>(std::floor((x + 0.5) * 0.5 - 0.5));
        // Maps the texel's centre back to the source and takes the lower of the two nearest
        // positions. Texel 5 gives 2.25 and so 2; texel 0 gives -0.25 and so -1, which wraps to 15
        // in x and clamps to 0 in y.
        const int by = static_cast<int>(std::floor((y + 0.5) * 0.5 - 0.5));
        // Starts inside out, so that the first source texel sets both bounds.
        int low[4] = {255, 255, 255, 255}, high[4] = {0, 0, 0, 0};
        auto widen = [&](int sx, int sy, int channels) {
          // The remainder of -1 is -1 in C++, so 16 is added before taking it again, giving 15.
          const uint32_t t = texels[std::clamp(sy, 0, 15) * 16 + ((sx % 16) + 16) % 16];
          for (int c = 0; c < channels; ++c) {
            low[c] = std::min<int>(low[c], Channel(t, c));
            high[c] = std::max<int>(high[c], Channel(t, c));
          }
        };
        for (int k = 0; k < 4; ++k) widen(bx + k % 2, by + k / 2, 4);
        if (gain > 0) {
          // The wider bounds apply to the three colours; alpha stays within the four central
          // texels even with gain.
          for (int k = 0; k < 9; ++k) widen(x / 2 + k % 3 - 1, y / 2 + k / 3 - 1, 3);
        }
        const uint32_t got = up[y * 32 + x];
        for (int c = 0; c < 4; ++c) {
          // The one is added to the result instead of taken from the bound, which allows the same
          // single step of rounding.
          ASSERT_GE(Channel(got, c) + 1, low[c]) << x << "," << y << " gain " << gain;
          ASSERT_LE(Channel(got, c), high[c] + 1) << x << "," << y << " gain " << gain;
        }
      }
    }
  }
  // Equal sources leave the interpolation and the gain nothing to change, so here the comparison
  // is exact.
  std::vector<uint32_t> flat(256, 0x80406020u);
  CopyImage(&source, flat.data(), true);
  run(edge, sets[1], &twice, {16, 16, 32, 32, 0, 0, 1.0f});
  std::vector<uint32_t> up(32 * 32);
  CopyImage(&twice, up.data(), false);
  for (uint32_t texel : up) ASSERT_EQ(texel, 0x80406020u);
  renderer_->DestroyImage(&source);
  renderer_->DestroyImage(&half);
  renderer_->DestroyImage(&twice);
}

// GS depth words drawn into an upscaled depth buffer by the depth-write pipeline, then read back
// into memory by the depth-read shader from its blocks' centres.
TEST_P(MemoryShadersTest, DepthWriteAndDepthReadRoundTripThroughADepthBuffer) {
  // The pass below is recorded with dynamic rendering, which needs no render pass object. Without
  // it the test has none to give the pipeline.
  if (ps2gpu::StateCalls.beginRendering == nullptr) GTEST_SKIP() << "render passes are Init's";
  const uint32_t scale = 2, w = 16, h = 8;
  const uint32_t words[] = {0, 0x80000000u, 0xFF800000u, 0xFFFFFFFFu, 0xFF7FFFFFu, 12345};
  std::vector<uint8_t> image(kMemoryBytes, 0);
  std::vector<uint32_t> z(w * h);
  std::mt19937 random(9);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The chosen words come first, with the knee and the word just below it among them, and random
    // ones fill the rest of the 128.
    z[i] = i < std::size(words) ? words[i] : random();
    gs_reference::WritePixel(image.data(), 0x200, 1, i % w, i / w, 0x30, z[i]);
  }
  std::memcpy(Memory(), image.data(), kMemoryBytes);
  ps2gpu::Texture d;
  ASSERT_TRUE(renderer_->CreateImage(&d, w, h, ps2gpu::kDepthUsage, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                     scale, 1, VK_SAMPLE_COUNT_1_BIT));
  const VkPipeline write = set_.MakeDepthWritePipeline(VK_NULL_HANDLE);
  ASSERT_NE(write, VK_NULL_HANDLE);
  pipelines_["depth_write"] = write;
  VkCommandBuffer commands = gpu_->OpenCommands();
  ps2gpu::TransitionTexture(commands, &d, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  auto attachment =
      ps2gpu::VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  attachment.imageView = d.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  auto info = ps2gpu::VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {w * scale, h * scale}};
  info.layerCount = 1;
  info.pDepthAttachment = &attachment;
  // The format holds depth and stencil together, and Vulkan requires both attachments to name the
  // same view when both are given.
  info.pStencilAttachment = &attachment;
  // Packs the unscaled size, width in the low half and height in the high half: 16 x 8 becomes
  // 0x800000010.
  renderer_->BeginPass(commands, info, w | (uint64_t{h} << 32));
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, write);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, set_.depth_write_layout, 0,
                             1, &memorySet_, 0, nullptr);
  // Direction 0 with the depth form on. The later read takes a copy of this block, so both passes
  // address the same pixels.
  const SwizzleParams p{0x200, 1, 0x30, w, h, w * scale, 0, 1, 0, scale, 0, 0};
  vk.vkCmdPushConstants(commands, set_.depth_write_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, &p);
  const VkViewport viewport{0, 0, float(w * scale), float(h * scale), 0, 1};
  vk.vkCmdSetViewport(commands, 0, 1, &viewport);
  vk.vkCmdSetScissor(commands, 0, 1, &info.renderArea);
  // One triangle of three vertices with no vertex buffer, which has to cover the target: the
  // comparison below looks at each texel, not just the centres.
  vk.vkCmdDraw(commands, 3, 1, 0, 0);
  ps2gpu::StateCalls.endRendering(commands);
  ASSERT_TRUE(gpu_->Finish("other"));

  // The depths as drawn, every texel of a pixel's block.
  VkBuffer buffer;
  VkDeviceMemory backing;
  void* mapped;
  // CopyImage copies the colour aspect, so the depths need a copy of their own: 32 x 16 texels of
  // four bytes, as the depth aspect of this format comes out as plain floats.
  ASSERT_TRUE(renderer_->MakeMappedBuffer(
      w * h * scale * scale * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer, &backing, &mapped));
  commands = gpu_->OpenCommands();
  ps2gpu::TransitionTexture(commands, &d, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
  copy.imageExtent = {w * scale, h * scale, 1};
  vk.vkCmdCopyImageToBuffer(commands, d.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                            &copy);
  ASSERT_TRUE(gpu_->Finish("other"));
  const float* depths = static_cast<const float*>(mapped);
  for (uint32_t y = 0; y < h * scale; ++y) {
    for (uint32_t x = 0; x < w * scale; ++x) {
      ASSERT_EQ(depths[y * w * scale + x], ps2gpu::DepthOfZ(z[(y / scale) * w + x / scale]))
          << x << "," << y;
    }
  }
  vk.vkDestroyBuffer(gpu_->device, buffer, nullptr);
  vk.vkFreeMemory(gpu_->device, backing, nullptr);

  // Back into memory through the sampled depth view.
  auto allocate =
      ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = set_.texture_pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &set_.depth_source_set_layout;
  VkDescriptorSet depthSet;
  ASSERT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &depthSet), VK_SUCCESS);
  const VkDescriptorImageInfo sampled{set_.samplers[0], d.depth_view,
                                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  auto writeSet = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  writeSet.dstSet = depthSet;
  writeSet.descriptorCount = 1;
  writeSet.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writeSet.pImageInfo = &sampled;
  vk.vkUpdateDescriptorSets(gpu_->device, 1, &writeSet, 0, nullptr);
  const VkPipeline read = set_.MakeComputePipeline("depth_read", set_.depth_read_layout);
  ASSERT_NE(read, VK_NULL_HANDLE);
  pipelines_["depth_read"] = read;
  // Clears the original words, so that whatever is found afterwards was written by the depth-read
  // shader.
  std::memset(Memory(), 0, kMemoryBytes);
  commands = gpu_->OpenCommands();
  ps2gpu::TransitionTexture(commands, &d, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, read);
  const VkDescriptorSet sets[2] = {memorySet_, depthSet};
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.depth_read_layout, 0, 2,
                             sets, 0, nullptr);
  SwizzleParams back = p;
  // Turns the direction round and leaves address, size and scale alone.
  back.to_memory = 1;
  vk.vkCmdPushConstants(commands, set_.depth_read_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 48,
                        &back);
  vk.vkCmdDispatch(commands, w / 8, h / 8, 1);
  ASSERT_TRUE(gpu_->Finish("other"));
  for (uint32_t i = 0; i < w * h; ++i) {
    uint32_t nibble, word;
    std::memcpy(&word, Memory() + gs_reference::PixelAddress(0x200, 1, i % w, i / w, 0x30, nibble),
                4);
    // The expected word passes through the encoding as well, because depths below the knee keep
    // just 24 significant bits of it.
    ASSERT_EQ(word, ps2gpu::ZOfDepth(ps2gpu::DepthOfZ(z[i]))) << i;
  }
  // Freed while its view still exists and after Finish, so no submitted work refers to it.
  vk.vkFreeDescriptorSets(gpu_->device, set_.texture_pool, 1, &depthSet);
  renderer_->DestroyImage(&d);
}

// The DATE pipeline is made with its fixed states for dynamic rendering, validation-clean.
TEST_P(MemoryShadersTest, DatePipelineIsMadeWithItsFixedStates) {
  if (ps2gpu::StateCalls.beginRendering == nullptr) GTEST_SKIP() << "render passes are Init's";
  const VkPipeline date = set_.MakeDatePipeline(VK_NULL_HANDLE);
  ASSERT_NE(date, VK_NULL_HANDLE);
  // Made only to see that creation succeeds; storing it hands it to TearDown.
  pipelines_["date"] = date;
}

// Push constants of the local copy: source, target, size and pass. Pass 0 reads the source
// rectangle into the linear buffer and pass 1 writes it from there into the target, so both must
// be given the same size.
struct LocalCopyParams {
  uint32_t sbp, sbw, spsm, sx, sy, dbp, dbw, dpsm, dx, dy, w, h, pass;
};

// Local-to-local copies in GS address order, between formats of one width and from a 32-bit
// buffer into the 8-bit alpha formats, leaving every other bit of memory alone.
TEST_P(MemoryShadersTest, LocalCopyMovesPixelsInAddressOrder) {
  struct Case {
    uint32_t spsm, dpsm;
  };
  std::mt19937 random(21);
  for (const Case& c : {Case{0x00, 0x00}, Case{0x02, 0x0A}, Case{0x13, 0x13}, Case{0x14, 0x24},
                        Case{0x30, 0x00}, Case{0x00, 0x1B}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.spsm << " to " << c.dpsm);
    std::vector<uint8_t> image(kMemoryBytes);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    std::memcpy(Memory(), image.data(), kMemoryBytes);
    // Copies 100 x 40 pixels from (3, 5) to (17, 9).
    const LocalCopyParams p{0x100, 4, c.spsm, 3, 5, 0x2000, 4, c.dpsm, 17, 9, 100, 40, 0};
    // The copy as the CPU does it, read first, then written.
    std::vector<uint32_t> values;
    for (uint32_t j = 0; j < p.h; ++j) {
      for (uint32_t i = 0; i < p.w; ++i) {
        uint32_t nibble;
        // The address is in bytes, with nibble telling the two halves of a byte apart for 4-bit
        // formats.
        const uint32_t a =
            gs_reference::PixelAddress(p.sbp, p.sbw, p.sx + i, p.sy + j, c.spsm, nibble);
        uint32_t word;
        std::memcpy(&word, image.data() + (a & ~3u), 4);
        // The word is read at its aligned address and shifted down to the pixel. Address 6 reads
        // the word at 4 and shifts by 16; address 7 with nibble 1 shifts by 28.
        const uint32_t shift = (a & 3) * 8 + nibble * 4;
        uint32_t v = word >> shift;
        if (c.spsm == 0x1B) v = word >> 24;
        values.push_back(v & gs_reference::FormatMask(c.spsm));
      }
    }
    for (uint32_t j = 0; j < p.h; ++j) {
      for (uint32_t i = 0; i < p.w; ++i) {
        // Masked again with the target's format, as in the last case, where a 32-bit pixel gives
        // up its low eight bits to an 8-bit format.
        gs_reference::WritePixel(image.data(), p.dbp, p.dbw, p.dx + i, p.dy + j, c.dpsm,
                                 values[j * p.w + i] & gs_reference::FormatMask(c.dpsm));
      }
    }
    // Read into the linear buffer, then written; the two submissions order the passes.
    LocalCopyParams second = p;
    second.pass = 1;
    Dispatch(Pipeline("local_copy"), &p, sizeof(p), (p.w + 7) / 8, (p.h + 7) / 8);
    Dispatch(Pipeline("local_copy"), &second, sizeof(second), (p.w + 7) / 8, (p.h + 7) / 8);
    ASSERT_EQ(std::memcmp(Memory(), image.data(), kMemoryBytes), 0);
  }
}

// Masked word writes: only the mask's bits change, entries with a zero mask are skipped.
TEST_P(MemoryShadersTest, PatchWritesOnlyTheMaskedBits) {
  std::memset(Memory(), 0xAA, kMemoryBytes);
  // Eight entries of word index, value and mask, the fourth word staying zero. The five unused
  // entries name word 0 with a zero mask, so they must leave it alone.
  uint32_t words[8][4] = {};
  words[0][0] = 5, words[0][1] = 0x12345678, words[0][2] = 0x0000FFFF;
  // The last word of memory, where only the top four bits change.
  words[1][0] = 0xFFFFF, words[1][1] = 0xFFFFFFFF, words[1][2] = 0xF0000000;
  words[2][0] = 9, words[2][1] = 0, words[2][2] = 0;
  // The patch module has its own layout, so it is made here and not through Pipeline.
  const VkPipeline pipeline = set_.MakeComputePipeline("patch", set_.patch_layout);
  ASSERT_NE(pipeline, VK_NULL_HANDLE);
  pipelines_["patch"] = pipeline;
  VkCommandBuffer commands = gpu_->OpenCommands();
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.patch_layout, 0, 1,
                             &memorySet_, 0, nullptr);
  // 128 bytes is the push constant size that each Vulkan device must support at least, and it
  // holds exactly the eight entries.
  vk.vkCmdPushConstants(commands, set_.patch_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 128, words);
  vk.vkCmdDispatch(commands, 1, 1, 1);
  ASSERT_TRUE(gpu_->Finish("other"));
  const uint32_t* memory = reinterpret_cast<const uint32_t*>(Memory());
  // The low half comes from 0x12345678 and the high half keeps the 0xAAAA that was there.
  EXPECT_EQ(memory[5], 0xAAAA5678u);
  EXPECT_EQ(memory[0xFFFFF], 0xFAAAAAAAu);
  EXPECT_EQ(memory[9], 0xAAAAAAAAu);
  EXPECT_EQ(memory[4], 0xAAAAAAAAu);
}

INSTANTIATE_TEST_SUITE_P(Tiers, MemoryShadersTest, testing::Values(nullptr, "1", "2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The null setting needs a name of its own, since a std::string cannot
                           // be built from a null pointer. The tests end in tier0, tier1 and
                           // tier2.
                           return std::string("tier") + (info.param == nullptr ? "0" : info.param);
                         });

}  // namespace
