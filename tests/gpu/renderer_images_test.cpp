/*
 * Checks how the renderer creates, pools and destroys its images on a live Vulkan device, in
 * normal use and when memory or the device gives out. The fixture owns the GPU object and a
 * renderer that borrows it, and routes the device-idle call in the global function table through a
 * counter, so a test can tell whether a drop or teardown waited for idle. Shortages are forced by
 * environment variables or by swapping the allocation function. Results are read from the
 * renderer's own maps, from counters and from the exact text on stderr, so a changed message
 * breaks a test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::Texture;
using ps2gpu::vk;
using ps2gpu::VulkanGpu;
using ps2gpu::VulkanGsRenderer;

// TRANSFER_DST is what permits vkCmdClearColorImage in ClearOnGpu, and SAMPLED is what makes the
// first test expect a uint_view.
constexpr VkImageUsageFlags kTargetUsage =
    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

class RendererImagesTest : public LavapipeTest {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    // Hooked after CreateVulkanGpu, so that the saved pointer is the one the table holds once the
    // device exists.
    realIdle = vk.vkDeviceWaitIdle;
    vk.vkDeviceWaitIdle = CountingIdle;
  }
  void TearDown() override {
    // The renderer was built on a bare pointer to the GPU object, so it goes first. The real idle
    // function returns after both, so waits made by either destructor are still counted. In a test
    // that has already reset both, these two calls do nothing.
    renderer_.reset();
    gpu_.reset();
    vk.vkDeviceWaitIdle = realIdle;
    LavapipeTest::TearDown();
  }
  // Built on first use, which lets a test set its environment variables before the renderer
  // exists.
  VulkanGsRenderer* Renderer() {
    if (renderer_ == nullptr) renderer_ = std::make_unique<VulkanGsRenderer>(gpu_.get());
    return renderer_.get();
  }
  // Clears the image on the GPU so that work in flight uses it.
  void ClearOnGpu(Texture* t) {
    VkCommandBuffer commands = gpu_->OpenCommands();
    // A failed ASSERT returns from this helper alone; the calling test carries on to its Submit.
    ASSERT_NE(commands, VK_NULL_HANDLE);
    auto barrier = ps2gpu::VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // UNDEFINED is valid whatever layout the image is in and lets the old contents be dropped,
    // which the clear overwrites anyway. One helper thus serves a new image and one cleared in an
    // earlier frame.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = t->image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    const VkClearColorValue colour{{0.25f, 0.5f, 0.75f, 1.0f}};
    vk.vkCmdClearColorImage(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                            &barrier.subresourceRange);
  }
  // A Vulkan function pointer carries no user data, so the counter and the saved function have to
  // be static. The real wait still runs, so the hook changes nothing but the count.
  static VkResult VKAPI_CALL CountingIdle(VkDevice device) {
    ++idleWaits;
    return realIdle(device);
  }

  // Declared before renderer_, so that member destruction, which runs in reverse, also drops the
  // renderer first.
  std::unique_ptr<VulkanGpu> gpu_;
  std::unique_ptr<VulkanGsRenderer> renderer_;
  static inline PFN_vkDeviceWaitIdle realIdle = nullptr;
  static inline int idleWaits = 0;
};

TEST_F(RendererImagesTest, ImagesGetTheirViewsAndPooledMemory) {
  VulkanGsRenderer* renderer = Renderer();
  Texture colour;
  // The size passed is unscaled: at scale 2, 640 x 448 becomes the 1280 x 896 recorded in
  // attachment_sizes under the view.
  ASSERT_TRUE(renderer->CreateImage(&colour, 640, 448, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 2, 0,
                                    VK_SAMPLE_COUNT_1_BIT));
  EXPECT_NE(colour.view, VK_NULL_HANDLE);
  EXPECT_NE(colour.uint_view, VK_NULL_HANDLE);
  EXPECT_EQ(colour.depth_view, VK_NULL_HANDLE);
  EXPECT_EQ(colour.aspect, VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(colour.levels, 1u);
  EXPECT_EQ(colour.scale, 2u);
  EXPECT_NE(colour.size_class, 0u);
  ASSERT_EQ(renderer->attachment_sizes.count(colour.view), 1u);
  EXPECT_EQ(renderer->attachment_sizes[colour.view].width, 1280u);
  EXPECT_EQ(renderer->attachment_sizes[colour.view].height, 896u);

  Texture depth;
  ASSERT_TRUE(renderer->CreateImage(
      &depth, 64, 64, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
      VK_FORMAT_D32_SFLOAT_S8_UINT, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  // Vulkan samples one aspect of a depth-stencil image per view, hence separate depth and stencil
  // views beside the combined aspect mask.
  EXPECT_EQ(depth.aspect, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
  EXPECT_NE(depth.depth_view, VK_NULL_HANDLE);
  EXPECT_NE(depth.stencil_view, VK_NULL_HANDLE);
  EXPECT_EQ(depth.uint_view, VK_NULL_HANDLE);

  Texture plain;
  ASSERT_TRUE(renderer->CreateImage(&plain, 16, 16, VK_IMAGE_USAGE_STORAGE_BIT,
                                    VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  EXPECT_EQ(plain.uint_view, VK_NULL_HANDLE) << "only sampled images read their words";

  // The Texture object outlives its image, so DestroyImage has to reset the fields; scale returns
  // to 1, not 0.
  renderer->DestroyImage(&colour);
  EXPECT_EQ(colour.image, VK_NULL_HANDLE);
  EXPECT_EQ(colour.view, VK_NULL_HANDLE);
  EXPECT_EQ(colour.scale, 1u);
  EXPECT_TRUE(renderer->attachment_sizes.count(colour.view) == 0);
  renderer->DestroyImage(&depth);
  renderer->DestroyImage(&plain);
}

TEST_F(RendererImagesTest, EveryThirdImageMeetsASimulatedShortageAndStillSucceeds) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_MEMORY_SHORT", "3");
  VulkanGsRenderer* renderer = Renderer();
  // Planted by hand as a spare the shortage can release. The image is created inside the map's own
  // Texture, and since this bypasses the renderer's bookkeeping, spare_count is set to match
  // below.
  renderer->spare_textures[ps2gpu::ShapeKey(32, 32, 1)].push_back(std::make_unique<Texture>());
  ASSERT_TRUE(renderer->CreateImage(
      renderer->spare_textures[ps2gpu::ShapeKey(32, 32, 1)].back().get(), 32, 32, kTargetUsage,
      VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  renderer->spare_count = 1;
  testing::internal::CaptureStderr();
  Texture images[6];
  for (Texture& image : images) {
    ASSERT_TRUE(renderer->CreateImage(&image, 32, 32, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                                      VK_SAMPLE_COUNT_1_BIT));
  }
  // The spare was image 1, so the six here are images 2 to 7 and the shortages fall on 3 and 6.
  // The first releases the spare; the second finds none left. One block stays both times because
  // earlier images of this loop still live in it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ps2gpu] the GPU's memory short: 1 spare textures let go (1 blocks left)\n"
            "[ps2gpu] the GPU's memory short: 0 spare textures let go (1 blocks left)\n");
  EXPECT_EQ(ps2gpu::MemoryShortageCalls, 2);
  EXPECT_TRUE(renderer->spare_textures.empty());
  EXPECT_EQ(renderer->spare_count, 0);
  for (Texture& image : images) renderer->DestroyImage(&image);
}

TEST_F(RendererImagesTest, MemoryNoneOneFailsEveryImage) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_MEMORY_NONE", "1");
  VulkanGsRenderer* renderer = Renderer();
  for (int i = 0; i < 3; ++i) {
    Texture image;
    EXPECT_FALSE(renderer->CreateImage(&image, 32, 32, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                                       VK_SAMPLE_COUNT_1_BIT));
    // A failed creation must leave the Texture as if untouched, with no handle and no size.
    EXPECT_EQ(image.image, VK_NULL_HANDLE);
    EXPECT_EQ(image.width, 0u);
  }
  // One count per creation: three images, three refusals, and no block was ever added to the pool.
  EXPECT_EQ(ps2gpu::MemoryNoneCalls, 3);
  EXPECT_EQ(renderer->memory_pool().BlockCount(), 0u);
}

// Stands in for vkAllocateMemory and leaves the output handle unwritten, as a failed call may.
VkResult VKAPI_CALL NoMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                             VkDeviceMemory*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(RendererImagesTest, AFailingAllocationIsTriedOnceMoreThenReported) {
  VulkanGsRenderer* renderer = Renderer();
  const PFN_vkAllocateMemory real = vk.vkAllocateMemory;
  vk.vkAllocateMemory = NoMemory;
  testing::internal::CaptureStderr();
  // EXPECT rather than ASSERT, so that a failure here cannot leave the test before the real
  // allocation function is put back.
  for (int i = 0; i < 7; ++i) {
    Texture image;
    EXPECT_FALSE(renderer->CreateImage(&image, 256, 256, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1,
                                       1, VK_SAMPLE_COUNT_1_BIT));
    EXPECT_EQ(image.image, VK_NULL_HANDLE);
  }
  const std::string text = testing::internal::GetCapturedStderr();
  vk.vkAllocateMemory = real;
  const std::string shortage =
      "[ps2gpu] the GPU's memory short: 0 spare textures let go (0 blocks left)\n";
  // 256 x 256 pixels at 4 bytes each are 262144 bytes, the 256 KB in the message.
  const std::string none = "[ps2gpu] no GPU memory for an image of 256 KB (0 textures, 0 blocks)\n";
  std::string expected;
  // The shortage line comes with all seven failures, but the final report stops after five, so the
  // expected text has 7 + 5 = 12 lines.
  for (int i = 0; i < 7; ++i) expected += shortage + (i < 5 ? none : "");
  EXPECT_EQ(text, expected);
  Texture image;
  // Earlier failures must not stick: with the real function back, the same request succeeds.
  EXPECT_TRUE(renderer->CreateImage(&image, 256, 256, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                                    VK_SAMPLE_COUNT_1_BIT));
  renderer->DestroyImage(&image);
}

// Objects that recorded work uses go through a frame callback, after the slot's fence.
TEST_F(RendererImagesTest, DeferredDestructionWaitsForTheFrame) {
  VulkanGsRenderer* renderer = Renderer();
  for (int frame = 0; frame < 6; ++frame) {
    // Shared with the callback below, so the Texture outlives this loop pass until the callback
    // has run and been released.
    auto image = std::make_shared<Texture>();
    ASSERT_TRUE(renderer->CreateImage(image.get(), 64, 64, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM,
                                      1, 1, VK_SAMPLE_COUNT_1_BIT));
    ClearOnGpu(image.get());
    gpu_->AddFrameCallback([renderer, image] { renderer->DestroyImage(image.get()); });
    EXPECT_TRUE(gpu_->Submit());
  }
  EXPECT_TRUE(gpu_->Finish("other"));
  // Six 64 x 64 images never made the pool grow past a single block.
  EXPECT_EQ(renderer->memory_pool().BlockCount(), 1u);
}

// Dropping targets keeps the cached textures; with a loss that only counts, neither the drop nor
// the teardown waits for an idle device, yet both wait for the frames still in flight.
TEST_F(RendererImagesTest, DropTargetsAndTeardownAfterASimulatedLossWaitForTheFrames) {
  VulkanGsRenderer* renderer = Renderer();
  // Works on the three maps despite their different key types. The ASSERT inside returns from the
  // lambda, not from the test.
  auto make = [&](auto* map, auto key) {
    auto& t = (*map)[key];
    t = std::make_unique<Texture>();
    ASSERT_TRUE(renderer->CreateImage(t.get(), 64, 64, kTargetUsage, VK_FORMAT_R8G8B8A8_UNORM, 1, 1,
                                      VK_SAMPLE_COUNT_1_BIT));
  };
  make(&renderer->targets, ps2gpu::TargetKey{1, 0, 0});
  make(&renderer->depth_buffers, ps2gpu::DepthKey{2, 0, 0});
  make(&renderer->textures, uint64_t{3});
  renderer->DropTargets();
  // The device is still healthy here, so the drop makes one idle wait. The count must then stay at
  // 1 to the end of the test.
  EXPECT_EQ(idleWaits, 1);
  EXPECT_TRUE(renderer->targets.empty());
  EXPECT_TRUE(renderer->depth_buffers.empty());
  ASSERT_EQ(renderer->textures.size(), 1u);
  EXPECT_NE(renderer->textures[3]->image, VK_NULL_HANDLE);

  make(&renderer->targets, ps2gpu::TargetKey{4, 0, 0});
  // Two submitted frames use both a target, which the next drop destroys, and a cached texture,
  // which lives until the renderer goes.
  for (int frame = 0; frame < 2; ++frame) {
    ClearOnGpu(renderer->targets[ps2gpu::TargetKey{4, 0, 0}].get());
    ClearOnGpu(renderer->textures[3].get());
    EXPECT_TRUE(gpu_->Submit());
  }
  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  renderer->DropTargets();
  EXPECT_EQ(idleWaits, 1);
  EXPECT_TRUE(renderer->targets.empty());
  // Reset by hand, in the same order as TearDown, so the count can be checked after each step.
  renderer_.reset();
  EXPECT_EQ(idleWaits, 1);
  gpu_.reset();
  EXPECT_EQ(idleWaits, 1);
  // An exact match, so one more line printed by the drop or either teardown also fails the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ps2gpu] the GPU's device taken as lost\n");
}

}  // namespace
