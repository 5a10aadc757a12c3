// Empty frames through the device's frame ring against a bare vkQueueSubmit + vkWaitForFences
// loop, and images with memory from the renderer's pool against one vkAllocateMemory per image;
// prints both ratios. Runs on whatever Vulkan driver the loader finds (VK_ICD_FILENAMES picks
// one).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/recording_reporter.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"

namespace {

using ps2gpu::vk;

// Compares frame submission and image creation through the project's Vulkan classes with direct
// Vulkan calls for the same jobs. Most of the benchmarks share one device, created on first use
// and kept in a static; if creation fails, the null result is kept too, the error is printed once
// and those benchmarks skip. The benchmark that removes the timestamp pool makes a device of its
// own, so the shared one keeps its pool. Because the bare loop borrows a command buffer and a
// fence from the shared ring, the ring has to be idle before it starts.
ps2gpu::VulkanGpu* Gpu() {
  static std::unique_ptr<ps2gpu::VulkanGpu> gpu = [] {
    std::string error;
    auto made = ps2gpu::CreateVulkanGpu(&error);
    if (made == nullptr) std::fprintf(stderr, "no Vulkan device: %s\n", error.c_str());
    return made;
  }();
  return gpu.get();
}

void BM_RingEmptyFrame(benchmark::State& state) {
  ps2gpu::VulkanGpu* gpu = Gpu();
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  for (auto _ : state) {
    gpu->OpenCommands();
    gpu->Submit();
  }
  // Waits outside the timed loop for the frames still in flight, so that BM_BareSubmitAndWait can
  // reuse the ring's first command buffer and fence.
  gpu->Finish("other");
}

// The same ring without the two timestamps a slot carries for the GPU's busy time: lavapipe's
// timestamps cost about a millisecond a frame, which a hardware GPU does not pay.
void BM_RingEmptyFrameNoTimestamps(benchmark::State& state) {
  std::string error;
  std::unique_ptr<ps2gpu::VulkanGpu> gpu = ps2gpu::CreateVulkanGpu(&error);
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  // The pool is destroyed before a frame is opened on this device, so no command buffer refers to
  // it. The handle is then cleared, so that it no longer names a destroyed object.
  if (gpu->timestamp_pool != VK_NULL_HANDLE) {
    vk.vkDestroyQueryPool(gpu->device, gpu->timestamp_pool, nullptr);
    gpu->timestamp_pool = VK_NULL_HANDLE;
  }
  for (auto _ : state) {
    gpu->OpenCommands();
    gpu->Submit();
  }
  gpu->Finish("other");
}

void BM_BareSubmitAndWait(benchmark::State& state) {
  ps2gpu::VulkanGpu* gpu = Gpu();
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  // Borrowed from slot 0 of the ring, not created here, so nothing is freed at the end.
  VkCommandBuffer commands = gpu->command_buffers[0];
  VkFence fence = gpu->fences[0];
  auto begin =
      ps2gpu::VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  // The buffer is recorded again on every pass, so one submission per recording is enough.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  auto submit = ps2gpu::VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  for (auto _ : state) {
    vk.vkResetCommandBuffer(commands, 0);
    vk.vkBeginCommandBuffer(commands, &begin);
    vk.vkEndCommandBuffer(commands);
    // A fence must be unsignalled when it is submitted, and the wait of the previous pass leaves
    // it signalled.
    vk.vkResetFences(gpu->device, 1, &fence);
    vk.vkQueueSubmit(gpu->queue, 1, &submit, fence);
    // Waiting on every pass also makes the reset at the top of the loop legal, as a command buffer
    // must not be reset while the GPU may still be using it.
    vk.vkWaitForFences(gpu->device, 1, &fence, VK_TRUE, UINT64_MAX);
  }
}

// Shared by both image benchmarks, so that they ask the driver for the same kind of image.
constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

void BM_PooledImage(benchmark::State& state) {
  ps2gpu::VulkanGpu* gpu = Gpu();
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  ps2gpu::VulkanGsRenderer renderer(gpu);
  ps2gpu::Texture keep;  // the class's block stays, as it does while a renderer draws
  renderer.CreateImage(&keep, 256, 256, kUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                       VK_SAMPLE_COUNT_1_BIT);
  for (auto _ : state) {
    ps2gpu::Texture t;
    renderer.CreateImage(&t, 256, 256, kUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                         VK_SAMPLE_COUNT_1_BIT);
    renderer.DestroyImage(&t);
  }
  // Released while the renderer that made it still exists; the renderer is a local and goes away
  // when the function returns.
  renderer.DestroyImage(&keep);
}

// The same image and views with a memory allocation of its own.
void BM_DedicatedImage(benchmark::State& state) {
  ps2gpu::VulkanGpu* gpu = Gpu();
  if (gpu == nullptr) return state.SkipWithError("no Vulkan device");
  const VkDevice device = gpu->device;
  auto info = ps2gpu::VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  // Needed for the second view below, whose R32_UINT format differs from the image's own. Both
  // formats are 32 bits per texel, which makes them compatible for views.
  info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {256, 256, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = kUsage;
  auto view = ps2gpu::VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  // Colour aspect, one mip level from level 0 and one layer from layer 0.
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  for (auto _ : state) {
    VkImage image;
    vk.vkCreateImage(device, &info, nullptr, &image);
    VkMemoryRequirements requirements;
    vk.vkGetImageMemoryRequirements(device, image, &requirements);
    auto allocate = ps2gpu::VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver's figure is used because it may be larger than the bare 256 * 256 * 4 = 262144
    // bytes of texels.
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(
        gpu->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    VkDeviceMemory memory;
    vk.vkAllocateMemory(device, &allocate, nullptr, &memory);
    // Memory has to be bound before a view of the image is created. Offset 0 meets any alignment
    // requirement.
    vk.vkBindImageMemory(device, image, memory, 0);
    VkImageView views[2];
    // The view description is filled once before the loop; just the image and the format change
    // between calls.
    view.image = image;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    vk.vkCreateImageView(device, &view, nullptr, &views[0]);
    view.format = VK_FORMAT_R32_UINT;
    vk.vkCreateImageView(device, &view, nullptr, &views[1]);
    // Teardown runs in reverse: views before their image, and the image before the memory it is
    // bound to.
    vk.vkDestroyImageView(device, views[1], nullptr);
    vk.vkDestroyImageView(device, views[0], nullptr);
    vk.vkDestroyImage(device, image, nullptr);
    vk.vkFreeMemory(device, memory, nullptr);
  }
}

BENCHMARK(BM_RingEmptyFrame);
BENCHMARK(BM_RingEmptyFrameNoTimestamps);
BENCHMARK(BM_BareSubmitAndWait);
BENCHMARK(BM_PooledImage);
BENCHMARK(BM_DedicatedImage);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // A benchmark without a positive time leaves out its ratio, which also keeps zero out of the
  // divisions. The bare loop is the denominator of both frame ratios: 3000 ns for the ring against
  // 1500 ns prints 2.00.
  const double ring = reporter.TimePerIteration("BM_RingEmptyFrame");
  const double bare = reporter.TimePerIteration("BM_BareSubmitAndWait");
  if (ring > 0 && bare > 0) {
    std::printf("ratio ring/bare empty frame: %.2f (%.0f ns vs %.0f ns)\n", ring / bare, ring,
                bare);
  }
  const double untimed = reporter.TimePerIteration("BM_RingEmptyFrameNoTimestamps");
  if (untimed > 0 && bare > 0) {
    std::printf("ratio ring without timestamps/bare empty frame: %.2f (%.0f ns vs %.0f ns)\n",
                untimed / bare, untimed, bare);
  }
  // Below 1 means that the pool is faster than an allocation per image.
  const double pooled = reporter.TimePerIteration("BM_PooledImage");
  const double dedicated = reporter.TimePerIteration("BM_DedicatedImage");
  if (pooled > 0 && dedicated > 0) {
    std::printf("ratio pooled/dedicated image: %.2f (%.0f ns vs %.0f ns)\n", pooled / dedicated,
                pooled, dedicated);
  }
  return 0;
}
