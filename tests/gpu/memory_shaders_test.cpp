#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "tests/gpu/gs_address_reference.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::vk;

struct SwizzleParams {
  uint32_t bp, bw, psm, cols, rows, stride, to_memory, depth, row0, scale, keep_colour, col0;
};

// GS memory, the linear buffer, the CLUT and the tables on lavapipe, bound as the renderer binds
// them, with compute pipelines of the embedded modules.
class MemoryShadersTest : public LavapipeTest {
 protected:
  static constexpr uint32_t kMemoryBytes = 0x400000;
  static constexpr uint32_t kLinearBytes = 0x800000;

  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    ASSERT_TRUE(set_.Create(gpu_->device, 1.0f, &error)) << error;
    const uint64_t sizes[4] = {kMemoryBytes, kLinearBytes, 0x400, 0x1000};
    for (int i = 0; i < 4; ++i) {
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
    VkDescriptorBufferInfo infos[4];
    VkWriteDescriptorSet writes[4];
    for (uint32_t i = 0; i < 4; ++i) {
      infos[i] = {buffers_[i], 0, sizes[i]};
      writes[i] = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[i].dstSet = memorySet_;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &infos[i];
    }
    vk.vkUpdateDescriptorSets(gpu_->device, 4, writes, 0, nullptr);
  }

  void TearDown() override {
    if (gpu_ != nullptr) {
      gpu_->Finish("other");
      for (auto& [key, pipeline] : pipelines_)
        vk.vkDestroyPipeline(gpu_->device, pipeline, nullptr);
      for (int i = 0; i < 4; ++i) {
        if (buffers_[i] != VK_NULL_HANDLE) vk.vkDestroyBuffer(gpu_->device, buffers_[i], nullptr);
        if (memories_[i] != VK_NULL_HANDLE) vk.vkFreeMemory(gpu_->device, memories_[i], nullptr);
      }
    }
    set_.Destroy();
    renderer_.reset();
    gpu_.reset();
    LavapipeTest::TearDown();
  }

  uint8_t* Memory() { return static_cast<uint8_t*>(mapped_[0]); }
  uint32_t* Linear() { return static_cast<uint32_t*>(mapped_[1]); }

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
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    VkCommandBuffer commands = gpu_->OpenCommands();
    ASSERT_NE(commands, VK_NULL_HANDLE);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.memory_layout, 0, 1,
                               &memorySet_, 0, nullptr);
    vk.vkCmdPushConstants(commands, set_.memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, bytes,
                          params);
    vk.vkCmdDispatch(commands, groupsX, groupsY, 1);
    ASSERT_TRUE(gpu_->Finish("other"));
  }

  void Swizzle(const SwizzleParams& p, VkPipeline pipeline) {
    Dispatch(pipeline, &p, sizeof(p), (p.cols - p.col0 + 7) / 8, (p.rows + 7) / 8);
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
  ps2gpu::ShaderSet set_;
  VkBuffer buffers_[4] = {};
  VkDeviceMemory memories_[4] = {};
  void* mapped_[4] = {};
  VkDescriptorSet memorySet_ = VK_NULL_HANDLE;
  std::unordered_map<std::string, VkPipeline> pipelines_;
};

uint32_t PatternOf(uint32_t x, uint32_t y, uint32_t psm) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ psm * 0xC2B2AE3Du;
  h ^= h >> 15;
  return h;
}

// Every format at every scale: pixels written through the shader land where the GS model's
// addressing puts them, narrower formats leaving their neighbours' bits alone, and read back to
// every texel of their block.
TEST_F(MemoryShadersTest, SwizzleFollowsTheGsAddressOrderInEveryFormatAndScale) {
  std::mt19937 random(7);
  for (uint32_t psm : gs_reference::kFormats) {
    for (uint32_t scale = 1; scale <= 4; ++scale) {
      SCOPED_TRACE(testing::Message()
                   << "psm 0x" << std::hex << psm << std::dec << " scale " << scale);
      const uint32_t bw = 4;
      SwizzleParams p{0x20, bw, psm, 150, 70, 0, 1, 0, 5, scale, 0, 6};
      p.stride = (p.cols - p.col0) * scale;
      std::vector<uint8_t> expected(kMemoryBytes);
      for (auto& byte : expected) byte = static_cast<uint8_t>(random());
      std::memcpy(Memory(), expected.data(), kMemoryBytes);
      const uint32_t mask = gs_reference::FormatMask(psm);
      for (uint32_t j = 0; j < p.rows; ++j) {
        for (uint32_t i = 0; i < p.cols - p.col0; ++i) {
          const uint32_t value = PatternOf(i, j, psm);
          const uint32_t centre = (j * scale + scale / 2) * p.stride + i * scale + scale / 2;
          Linear()[centre] = value;
          gs_reference::WritePixel(expected.data(), p.bp, bw, p.col0 + i, p.row0 + j, psm,
                                   value & mask);
        }
      }
      Swizzle(p, Pipeline("swizzle"));
      ASSERT_EQ(std::memcmp(Memory(), expected.data(), kMemoryBytes), 0);

      std::memset(Linear(), 0xEE, p.stride * p.rows * scale * 4);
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

// Constants fix the format and direction whatever the block says.
TEST_F(MemoryShadersTest, SpecialisedSwizzleTakesItsFormatAndDirectionFromTheConstants) {
  std::memset(Memory(), 0, kMemoryBytes);
  SwizzleParams p{0, 1, 0x00, 16, 2, 16, 0, 0, 0, 1, 0, 0};
  std::vector<uint8_t> expected(kMemoryBytes, 0);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      Linear()[y * 16 + x] = 0x1234 + x + 16 * y;
      gs_reference::WritePixel(expected.data(), 0, 1, x, y, 0x02, 0x1234 + x + 16 * y);
    }
  }
  Swizzle(p, Pipeline("swizzle", {0x02, 1, 0, 0xFFFFFFFF}));
  EXPECT_EQ(std::memcmp(Memory(), expected.data(), kMemoryBytes), 0);
}

// Depth words through the depth form: the two ranges of the encoding, their knee and the top.
TEST_F(MemoryShadersTest, DepthWordsBecomeTheEncodedDepthsAndComeBack) {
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
  SwizzleParams p{0, 1, 0x30, 64, 1, 64, 0, 1, 0, 1, 0, 0};
  Swizzle(p, Pipeline("swizzle"));
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t z = values[i];
    const double exact = z < 0xFF800000u ? std::ldexp(static_cast<double>(z), -33)
                                         : 0.4990234375 + std::ldexp(z - 4286578688.0, -24);
    float depth;
    std::memcpy(&depth, &Linear()[i], 4);
    EXPECT_EQ(depth, static_cast<float>(exact)) << "z 0x" << std::hex << z;
  }
  float named;
  std::memcpy(&named, &Linear()[3], 4);
  EXPECT_EQ(named, 0.25f);
  std::memcpy(&named, &Linear()[5], 4);
  EXPECT_EQ(named, 0.4990234375f);

  // Back: every encoded depth reads back as its word, and 1.0 as the largest.
  const float one = 1.0f;
  std::memcpy(&Linear()[10], &one, 4);
  std::memset(Memory(), 0, kMemoryBytes);
  p.to_memory = 1;
  Swizzle(p, Pipeline("swizzle"));
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t nibble;
    uint32_t word;
    std::memcpy(&word, Memory() + gs_reference::PixelAddress(0, 1, i, 0, 0x30, nibble), 4);
    if (i == 10) {
      EXPECT_EQ(word, 0xFFFFFFFFu);
      continue;
    }
    // Below the knee a float holds 24 bits of the word, so the word comes back to that precision
    // (and the words just below the knee round up onto it).
    const uint32_t z = values[i];
    const float depth =
        static_cast<float>(z < 0xFF800000u ? std::ldexp(static_cast<double>(z), -33)
                                           : 0.4990234375 + std::ldexp(z - 4286578688.0, -24));
    const uint32_t back =
        depth < 0.4990234375f
            ? static_cast<uint32_t>(std::ldexp(static_cast<double>(depth), 33))
            : 0xFF800000u +
                  static_cast<uint32_t>(std::min(
                      (static_cast<double>(depth) - 0.4990234375) * 16777216.0 + 0.5, 8388607.0));
    EXPECT_EQ(word, back) << "z 0x" << std::hex << z;
  }
}

// Masked word writes: only the mask's bits change, entries with a zero mask are skipped.
TEST_F(MemoryShadersTest, PatchWritesOnlyTheMaskedBits) {
  std::memset(Memory(), 0xAA, kMemoryBytes);
  uint32_t words[8][4] = {};
  words[0][0] = 5, words[0][1] = 0x12345678, words[0][2] = 0x0000FFFF;
  words[1][0] = 0xFFFFF, words[1][1] = 0xFFFFFFFF, words[1][2] = 0xF0000000;
  words[2][0] = 9, words[2][1] = 0, words[2][2] = 0;
  const VkPipeline pipeline = set_.MakeComputePipeline("patch", set_.patch_layout);
  ASSERT_NE(pipeline, VK_NULL_HANDLE);
  pipelines_["patch"] = pipeline;
  VkCommandBuffer commands = gpu_->OpenCommands();
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.patch_layout, 0, 1,
                             &memorySet_, 0, nullptr);
  vk.vkCmdPushConstants(commands, set_.patch_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 128, words);
  vk.vkCmdDispatch(commands, 1, 1, 1);
  ASSERT_TRUE(gpu_->Finish("other"));
  const uint32_t* memory = reinterpret_cast<const uint32_t*>(Memory());
  EXPECT_EQ(memory[5], 0xAAAA5678u);
  EXPECT_EQ(memory[0xFFFFF], 0xFAAAAAAAu);
  EXPECT_EQ(memory[9], 0xAAAAAAAAu);
  EXPECT_EQ(memory[4], 0xAAAAAAAAu);
}

}  // namespace
