// A 640x448 PSMCT32 target swizzled into GS memory by the image swizzle shader, against the same
// pixels written through the GS address order on the CPU; prints the ratio. Runs on whatever
// Vulkan driver the loader finds (VK_ICD_FILENAMES picks one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "tests/gpu/gs_address_reference.h"

namespace {

using ps2gpu::vk;

// Times two ways of laying a 640x448 image of 32-bit pixels out in a 4 MB block of GS memory. The
// GPU side builds a Harness before its timed loop, then in each iteration records one compute
// dispatch and finishes it; the CPU side calls the reference writer once per pixel on a plain
// vector. Both report pixels as items. main runs them through the recording reporter and looks the
// times up again by benchmark name, so its strings have to follow the function names.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 448;

// Copied byte for byte into the push constants: twelve 32-bit words, 48 bytes with no padding. The
// field order is therefore the shader's layout, and the initialiser in the benchmark is positional
// as well, so a field can't be moved in one place alone.
struct SwizzleParams {
  uint32_t bp, bw, psm, cols, rows, stride, to_memory, depth, row0, scale, keep_colour, col0;
};

// The device, the shader set, GS memory and a target with its storage-image set.
struct Harness {
  // The renderer is built on the raw pointer from gpu, so gpu has to outlive it.
  std::unique_ptr<ps2gpu::VulkanGpu> gpu;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer;
  ps2gpu::ShaderSet shaders;
  ps2gpu::Texture target;
  VkBuffer memory = VK_NULL_HANDLE;
  VkDeviceMemory memoryBacking = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkDescriptorSet sets[2] = {};
  VkPipeline pipeline = VK_NULL_HANDLE;

  // Builds everything in order of dependence and stops at the first failure. What was made so far
  // stays in the members, and the destructor's null checks clean up after a partial run. The error
  // text is local and is dropped.
  bool Make() {
    std::string error;
    gpu = ps2gpu::CreateVulkanGpu(&error);
    if (gpu == nullptr) return false;
    renderer = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu.get());
    if (!shaders.Create(gpu->device, 1.0f, &error)) return false;
    // 0x400000 bytes is 4 MB; the image takes 640 * 448 * 4 = 1,146,880 bytes of it.
    if (!renderer->MakeMappedBuffer(0x400000, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &memory,
                                    &memoryBacking, &mapped) ||
        !renderer->CreateImage(&target, kWidth, kHeight, ps2gpu::kTargetUsage,
                               VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT)) {
      return false;
    }
    // The index in these arrays is also the set number at bind time: GS memory is set 0, the image
    // is set 1.
    const VkDescriptorSetLayout layouts[2] = {shaders.memory_set_layout, shaders.image_set_layout};
    const VkDescriptorPool pools[2] = {shaders.memory_pool, shaders.image_pool};
    for (int i = 0; i < 2; ++i) {
      auto allocate = ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(
          VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
      allocate.descriptorPool = pools[i];
      allocate.descriptorSetCount = 1;
      allocate.pSetLayouts = &layouts[i];
      if (vk.vkAllocateDescriptorSets(gpu->device, &allocate, &sets[i]) != VK_SUCCESS) return false;
    }
    const VkDescriptorBufferInfo buffer{memory, 0, VK_WHOLE_SIZE};
    // A storage image descriptor names the layout the image will have when the dispatch runs. The
    // transition in the timed loop brings the target into GENERAL to agree with this.
    const VkDescriptorImageInfo image{VK_NULL_HANDLE, target.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2];
    writes[0] = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = sets[0];
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[0].pBufferInfo = &buffer;
    // The copy carries over the structure type and the count of 1, so only the set, the type and
    // the info pointers need changing.
    writes[1] = writes[0];
    writes[1].dstSet = sets[1];
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pBufferInfo = nullptr;
    writes[1].pImageInfo = &image;
    vk.vkUpdateDescriptorSets(gpu->device, 2, writes, 0, nullptr);
    const uint32_t constants[4] = {0, 1, 1, 0};
    pipeline = shaders.MakeComputePipeline("swizzle_image", shaders.image_layout, constants, 4);
    return pipeline != VK_NULL_HANDLE;
  }

  // Without a device nothing later in Make can have been created, hence the early return.
  // Otherwise Finish comes first, because Vulkan forbids destroying objects that pending work
  // still uses. gpu itself goes last, when the members are destroyed after this body.
  ~Harness() {
    if (gpu == nullptr) return;
    gpu->Finish("other");
    if (pipeline != VK_NULL_HANDLE) vk.vkDestroyPipeline(gpu->device, pipeline, nullptr);
    if (renderer != nullptr) renderer->DestroyImage(&target);
    if (memory != VK_NULL_HANDLE) vk.vkDestroyBuffer(gpu->device, memory, nullptr);
    if (memoryBacking != VK_NULL_HANDLE) vk.vkFreeMemory(gpu->device, memoryBacking, nullptr);
    shaders.Destroy();
    renderer.reset();
  }
};

// Harness set-up lies outside the timed loop, so device and pipeline creation don't count. A
// failed Make marks the run as skipped with an error.
void BM_GpuSwizzleTarget(benchmark::State& state) {
  Harness harness;
  if (!harness.Make()) return state.SkipWithError("no Vulkan device or shader");
  // The buffer width is in units of 64 pixels, so 640 becomes 10.
  const SwizzleParams p{0, kWidth / 64, 0, kWidth, kHeight, kWidth, 1, 0, 0, 1, 0, 0};
  for (auto _ : state) {
    VkCommandBuffer commands = harness.gpu->OpenCommands();
    ps2gpu::TransitionTexture(commands, &harness.target, VK_IMAGE_LAYOUT_GENERAL,
                              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, harness.pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE,
                               harness.shaders.image_layout, 0, 2, harness.sets, 0, nullptr);
    vk.vkCmdPushConstants(commands, harness.shaders.image_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(p), &p);
    // Gives 80 x 56 groups, which covers the target once if a group handles 8x8 pixels. Both
    // divisions are exact here; a size that isn't a multiple of 8 would lose its last columns or
    // rows.
    vk.vkCmdDispatch(commands, kWidth / 8, kHeight / 8, 1);
    // Inside the loop, so each iteration's time includes finishing its own dispatch and not just
    // recording it.
    harness.gpu->Finish("other");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_CpuWritePixels(benchmark::State& state) {
  std::vector<uint8_t> memory(0x400000);
  std::vector<uint32_t> pixels(kWidth * kHeight);
  // Multiplying by an odd number modulo 2^32 gives each index a different value; the unsigned wrap
  // is well defined.
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = i * 2654435761u;
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        gs_reference::WritePixel(memory.data(), 0, kWidth / 64, x, y, 0, pixels[y * kWidth + x]);
      }
    }
    benchmark::DoNotOptimize(memory.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_GpuSwizzleTarget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuWritePixels)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double gpu = reporter.TimePerIteration("BM_GpuSwizzleTarget");
  const double cpu = reporter.TimePerIteration("BM_CpuWritePixels");
  // A time that isn't above zero prints nothing, which also keeps the division valid. This is a
  // ratio of times, so below 1 means the GPU is faster: 500 us against 2000 us prints 0.25.
  if (gpu > 0 && cpu > 0) {
    std::printf(
        "ratio GPU swizzle/CPU address order, 640x448 PSMCT32 into GS memory: %.2f (%.0f us vs "
        "%.0f us)\n",
        gpu / cpu, gpu, cpu);
  }
  return 0;
}
