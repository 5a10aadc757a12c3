#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/depth_encoding.h"
#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

using ps2gpu::Texture;
using ps2gpu::vk;

// One image barrier together with the stage masks of the call that carried it. Vulkan gives stages
// per call and access and layouts per image, so a call with two images yields two entries with
// equal stages.
struct Barrier {
  VkPipelineStageFlags srcStages, dstStages;
  VkAccessFlags srcAccess, dstAccess;
  VkImageLayout oldLayout, newLayout;
  uint32_t levels;
};

// Filled by CapturingBarrier in recording order. A test that indexes entry 0 clears this first or
// asserts the size, because other transitions land here too.
std::vector<Barrier> barriers;
// While false, barriers are noted but never reach the driver, which lets a test transition a
// Texture that has no VkImage behind it. SetUp turns it on again for the next test.
bool forwardBarriers = true;
// The entry that CapturingBarrier replaced. It stays null until a SetUp has got past device
// creation, which is why TearDown tests it before writing it back.
PFN_vkCmdPipelineBarrier realBarrier = nullptr;

// Has to match the Vulkan signature and calling convention exactly, since it is called through the
// function table. Memory and buffer barriers are passed on but not noted.
void VKAPI_CALL CapturingBarrier(VkCommandBuffer commands, VkPipelineStageFlags src,
                                 VkPipelineStageFlags dst, VkDependencyFlags flags,
                                 uint32_t memoryCount, const VkMemoryBarrier* memory,
                                 uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                 uint32_t imageCount, const VkImageMemoryBarrier* images) {
  for (uint32_t i = 0; i < imageCount; ++i) {
    barriers.push_back({src, dst, images[i].srcAccessMask, images[i].dstAccessMask,
                        images[i].oldLayout, images[i].newLayout,
                        images[i].subresourceRange.levelCount});
  }
  if (forwardBarriers) {
    realBarrier(commands, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount,
                images);
  }
}

std::vector<VkRect2D> begunAreas;
// Notes the area and does not forward the call, so no rendering scope is open in the command
// buffer afterwards. Made-up attachment handles are therefore harmless here.
void VKAPI_CALL CapturingBegin(VkCommandBuffer, const VkRenderingInfo* info) {
  begunAreas.push_back(info->renderArea);
}
// Partner of CapturingBegin: with the begin swallowed, an end that reached the driver would have
// no scope to close.
void VKAPI_CALL NoEnd(VkCommandBuffer) {}

class RecordingTest : public LavapipeTest {
 protected:
  // The renderer borrows a raw pointer to the device, so the device comes first. The barrier entry
  // is swapped last, and the clears after it drop whatever was noted earlier. A failed device
  // creation returns before the swap.
  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    renderer_->InstallRecordHook();
    realBarrier = vk.vkCmdPipelineBarrier;
    vk.vkCmdPipelineBarrier = CapturingBarrier;
    barriers.clear();
    begunAreas.clear();
    forwardBarriers = true;
  }
  void TearDown() override {
    renderer_.reset();
    gpu_.reset();
    if (realBarrier != nullptr) vk.vkCmdPipelineBarrier = realBarrier;
    LavapipeTest::TearDown();
  }

  // Copies level 0 of an image (colour or depth aspect) into host memory.
  std::vector<uint32_t> ReadBack(Texture* t, VkImageAspectFlags aspect) {
    // The image is allocated at the scaled size, so a 64x32 texture at scale 2 reads back as
    // 128x64 words. The buffer size assumes 4 bytes per texel.
    const uint32_t w = t->width * t->scale, h = t->height * t->scale;
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    // EXPECT is used because ASSERT returns without a value and so cannot appear in a function
    // that returns a vector.
    EXPECT_TRUE(renderer_->MakeMappedBuffer(uint64_t{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                            &buffer, &memory, &mapped));
    VkCommandBuffer commands = gpu_->OpenCommands();
    // The copy below names the transfer source layout, so the image must be in it by then. Going
    // through the helper also keeps the layout stored in the texture right for later use.
    ps2gpu::TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The zeroed row length and image height mean tightly packed rows, so texel (x, y) ends up at
    // word y * w + x.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {aspect, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    vk.vkCmdCopyImageToBuffer(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                              &copy);
    // The copy runs on the GPU, so the mapped bytes are meaningful only once the work has been
    // finished.
    EXPECT_TRUE(gpu_->Finish("other"));
    std::vector<uint32_t> words(uint64_t{w} * h);
    std::memcpy(words.data(), mapped, words.size() * 4);
    vk.vkDestroyBuffer(gpu_->device, buffer, nullptr);
    // Freeing the memory also unmaps it, so mapped must not be touched from here on. The words
    // were copied out above.
    vk.vkFreeMemory(gpu_->device, memory, nullptr);
    return words;
  }

  // Declared before renderer_ so that implicit destruction, which runs in reverse order, also
  // releases the renderer first.
  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
};

TEST_F(RecordingTest, RingRequestsAreRoundedNeverShareBytesAndRewindAfterTheSlot) {
  constexpr VkBufferUsageFlags kUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer first, second, big;
  // The offsets start at 1, a value the ring never returns, so an expected 0 proves that the call
  // wrote it.
  uint64_t a = 1, b = 1, c = 1;
  ASSERT_NE(renderer_->RingAlloc(renderer_->upload_rings, kUsage, 1, &first, &a), nullptr);
  ASSERT_NE(renderer_->RingAlloc(renderer_->upload_rings, kUsage, 300, &second, &b), nullptr);
  EXPECT_EQ(a, 0u);
  // The 1-byte request takes a whole 256-byte step, so the next one starts at 256. The 300 bytes
  // round up to 512, which leaves 768 bytes in use.
  EXPECT_EQ(b, 256u);
  EXPECT_EQ(first, second);
  // Larger than a chunk: a chunk of its own, the request rounded to 256.
  ASSERT_NE(renderer_->RingAlloc(renderer_->upload_rings, kUsage, 0x800001, &big, &c), nullptr);
  const ps2gpu::VertexRing& ring = renderer_->upload_rings[gpu_->frame_slot];
  ASSERT_EQ(ring.chunks.size(), 2u);
  // 0x800001 rounded up to a multiple of 0x100 is 0x800100. The request fills this chunk
  // completely.
  EXPECT_EQ(ring.chunks[1].size, 0x800100u);
  EXPECT_EQ(c, 0u);
  EXPECT_NE(big, first);
  // What is left at the end of the first chunk is skipped rather than straddled.
  VkBuffer third;
  // 0x7FFF00 is already a multiple of 256 and would fit an empty chunk of 0x800000 bytes, but not
  // behind the 768 bytes in use in the first. The second chunk is full, so a third one is added.
  uint64_t d = 1;
  ASSERT_NE(renderer_->RingAlloc(renderer_->upload_rings, kUsage, 0x7FFF00, &third, &d), nullptr);
  EXPECT_EQ(renderer_->upload_rings[gpu_->frame_slot].chunks.size(), 3u);

  // Kept in a local because frame_slot can name another slot once Finish returns.
  const int slot = gpu_->frame_slot;
  ASSERT_TRUE(gpu_->Finish("other"));
  EXPECT_FALSE(renderer_->upload_rings[slot].registered);
  EXPECT_EQ(renderer_->upload_rings[slot].used, 0u);
  // The next slot starts its own ring; back in the first slot, offset 0 of its first chunk.
  for (int i = 0; i < 3 && gpu_->frame_slot != slot; ++i) {
    gpu_->OpenCommands();
    ASSERT_TRUE(gpu_->Finish("other"));
  }
  ASSERT_EQ(gpu_->frame_slot, slot);
  VkBuffer again;
  uint64_t e = 1;
  ASSERT_NE(renderer_->RingAlloc(renderer_->upload_rings, kUsage, 16, &again, &e), nullptr);
  // Getting the very first buffer back shows that rewinding keeps the chunks and resets only the
  // position.
  EXPECT_EQ(again, first);
  EXPECT_EQ(e, 0u);
}

// The source masks of each old layout, read through the barrier entry (not recorded, so that the
// made-up layouts reach no driver).
TEST_F(RecordingTest, TransitionSourceMasksFollowTheOldLayout) {
  forwardBarriers = false;
  // The first three fields are the state given to the texture, the last two the source masks
  // expected in the barrier.
  struct Case {
    VkImageLayout old;
    uint32_t stages;
    VkAccessFlags access;
    VkPipelineStageFlags srcStages;
    VkAccessFlags srcAccess;
  };
  // Two rules show in the table. Stages stored in the texture win, and a default for the layout
  // applies when they are 0: GENERAL gives compute with 0 but fragment when fragment is stored.
  // Source access holds write bits only, so write plus read becomes write, and read-only layouts
  // give 0.
  const Case cases[] = {
      {VK_IMAGE_LAYOUT_UNDEFINED, 1, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0},
      {VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT},
      {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
       VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
      {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0, 0,
       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
      {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0},
      {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0,
       VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0},
      {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, 0},
      {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
       VK_ACCESS_TRANSFER_WRITE_BIT},
      {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
       VK_ACCESS_MEMORY_WRITE_BIT},
  };
  VkCommandBuffer commands = gpu_->OpenCommands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    Texture t;
    t.layout = c.old;
    t.stages = c.stages;
    t.access = c.access;
    // More than one level, so that the check on levels shows the barrier covers the whole mip
    // chain and not just level 0.
    t.levels = 3;
    barriers.clear();
    // The counter is global and keeps its value between cases and tests, so only the difference is
    // compared.
    const uint64_t before = ps2gpu::Counters.transitions.load();
    ps2gpu::TransitionTexture(commands, &t, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (c.old == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL) {
      // Already there: nothing recorded, the stages and access only widen.
      EXPECT_TRUE(barriers.empty());
      EXPECT_EQ(t.stages, c.stages | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                              VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
      EXPECT_EQ(t.access, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      EXPECT_EQ(ps2gpu::Counters.transitions.load(), before);
      continue;
    }
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].srcStages, c.srcStages);
    EXPECT_EQ(barriers[0].srcAccess, c.srcAccess);
    EXPECT_EQ(barriers[0].oldLayout, c.old);
    EXPECT_EQ(barriers[0].levels, 3u);
    // A depth attachment waits for both fragment test stages as well.
    EXPECT_EQ(barriers[0].dstStages, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                         VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
    EXPECT_EQ(t.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(ps2gpu::Counters.transitions.load(), before + 1);
  }
  forwardBarriers = true;
}

// Takes one texture through three layouts in turn: a read leaves the mark at 0, a colour write
// leaves it at 0 while marks are suppressed, and a transfer write sets it to 1. Each step asks for
// a layout different from the last, so each is a true transition.
TEST_F(RecordingTest, WritingLayoutsMarkTheMultisampledCompanionStaleUnlessSuppressed) {
  forwardBarriers = false;
  VkCommandBuffer commands = gpu_->OpenCommands();
  Texture t;
  t.msaa_image = std::make_unique<Texture>();
  t.msaa_stale = 0;
  ps2gpu::TransitionTexture(commands, &t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  EXPECT_EQ(t.msaa_stale, 0);
  // A global switch, so it must be off again before the last transition, which expects the mark,
  // and before other tests run.
  ps2gpu::SuppressStaleMarks = true;
  ps2gpu::TransitionTexture(commands, &t, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  EXPECT_EQ(t.msaa_stale, 0);
  ps2gpu::SuppressStaleMarks = false;
  ps2gpu::TransitionTexture(commands, &t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  EXPECT_EQ(t.msaa_stale, 1);
  forwardBarriers = true;
}

TEST_F(RecordingTest, PassAreasAreCutToTheSmallestAttachment) {
  Texture target;
  ASSERT_TRUE(renderer_->CreateImage(&target, 640, 448, ps2gpu::kTargetUsage,
                                     VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  auto colour =
      ps2gpu::VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  colour.imageView = target.view;
  auto info = ps2gpu::VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  // Reaches past the target on all four sides: it spans -8 to 692 across and -8 to 492 down. Cut
  // to 640x448 it must start at 0,0 and have exactly the target's size.
  info.renderArea = {{-8, -8}, {700, 500}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  const auto savedBegin = ps2gpu::StateCalls.beginRendering;
  ps2gpu::StateCalls.beginRendering = CapturingBegin;
  VkCommandBuffer commands = gpu_->OpenCommands();
  testing::internal::CaptureStderr();
  // The last argument packs the width into the low 32 bits and the height into the high 32. The
  // cast to 64 bits must come before the shift, or the height would be lost.
  renderer_->BeginPass(commands, info, 640 | (uint64_t{448} << 32));
  // A depth view nobody made, and no colour: begun as asked.
  auto depth =
      ps2gpu::VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  // A handle the renderer has no record of. The smallest attachment then comes out as 0x0, and
  // instead of an empty area the pass keeps its 64x64 and a second message is printed.
  depth.imageView = reinterpret_cast<VkImageView>(uintptr_t{0x1234});
  auto unknown = ps2gpu::VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  unknown.renderArea = {{0, 0}, {64, 64}};
  unknown.pDepthAttachment = &depth;
  renderer_->BeginPass(commands, unknown, 64 | (uint64_t{64} << 32));
  const std::string printed = testing::internal::GetCapturedStderr();
  ps2gpu::StateCalls.beginRendering = savedBegin;
  ASSERT_EQ(begunAreas.size(), 2u);
  EXPECT_EQ(begunAreas[0].offset.x, 0);
  EXPECT_EQ(begunAreas[0].offset.y, 0);
  EXPECT_EQ(begunAreas[0].extent.width, 640u);
  EXPECT_EQ(begunAreas[0].extent.height, 448u);
  EXPECT_EQ(begunAreas[1].extent.width, 64u);
  EXPECT_EQ(printed,
            "[ps2gpu] a pass's area cut to its attachments': 700x500 at -8,-8 asked, the smallest "
            "attachment 640x448 (1 colour, depth no)\n"
            "[ps2gpu] a pass's area cut to its attachments': 64x64 at 0,0 asked, the smallest "
            "attachment 0x0 (0 colour, depth yes)\n"
            "[ps2gpu] a pass on an attachment not made: begun as asked\n");
  ASSERT_TRUE(gpu_->Finish("other"));
  renderer_->DestroyImage(&target);
}

// A deferred pass that drew nothing, or only outside its target, begins no pass at all.
TEST_F(RecordingTest, DeferredPassesWithNothingDrawnAreDropped) {
  const auto savedBegin = ps2gpu::StateCalls.beginRendering;
  const auto savedEnd = ps2gpu::StateCalls.endRendering;
  ps2gpu::StateCalls.beginRendering = CapturingBegin;
  ps2gpu::StateCalls.endRendering = NoEnd;
  Texture target;
  target.width = 64;
  target.height = 64;
  VkCommandBuffer commands = gpu_->OpenCommands();
  // Round 0 has no valid bounds, meaning nothing was drawn. Round 1 has valid bounds from x 70 to
  // 90, wholly to the right of the 64-wide target.
  for (int bounds = 0; bounds < 2; ++bounds) {
    auto allocate = ps2gpu::VkStruct<VkCommandBufferAllocateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = gpu_->command_pool;
    // A deferred pass records its draws into a secondary buffer, so EndPass can still decide
    // whether to begin the pass in the primary one.
    allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer secondary;
    ASSERT_EQ(vk.vkAllocateCommandBuffers(gpu_->device, &allocate, &secondary), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inheritance = ps2gpu::VkStruct<VkCommandBufferInheritanceInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO);
    auto begin =
        ps2gpu::VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.pInheritanceInfo = &inheritance;
    vk.vkBeginCommandBuffer(secondary, &begin);
    renderer_->pass.target = &target;
    renderer_->pass.secondary = secondary;
    renderer_->pass.target_width = 64;
    renderer_->pass.target_height = 64;
    renderer_->pass.bounds_valid = bounds == 1;
    renderer_->pass.x0 = 70, renderer_->pass.y0 = 0, renderer_->pass.x1 = 90,
    renderer_->pass.y1 = 10;
    // Slot 3 is the one kTarget counts in. A dropped pass still counts as ended, so it must rise
    // by one.
    const uint64_t ends = ps2gpu::Counters.passEnds[3].load();
    renderer_->EndPass(commands, ps2gpu::PassEndReason::kTarget);
    EXPECT_EQ(ps2gpu::Counters.passEnds[3].load(), ends + 1);
    EXPECT_EQ(renderer_->pass.target, nullptr);
    // EndPass clears its handle, so the local copy is what the free below uses.
    EXPECT_EQ(renderer_->pass.secondary, VK_NULL_HANDLE);
    vk.vkFreeCommandBuffers(gpu_->device, gpu_->command_pool, 1, &secondary);
  }
  EXPECT_TRUE(begunAreas.empty());
  // No open pass: nothing, not even a count.
  const uint64_t ends = ps2gpu::Counters.passEnds[0].load();
  renderer_->EndPass(commands, ps2gpu::PassEndReason::kAlphaTest);
  EXPECT_EQ(ps2gpu::Counters.passEnds[0].load(), ends);
  ps2gpu::StateCalls.beginRendering = savedBegin;
  ps2gpu::StateCalls.endRendering = savedEnd;
  ASSERT_TRUE(gpu_->Finish("other"));
}

// Scale is held within 1 to 8, so 0 becomes 1 and 9 becomes 8. Without a range, width alone
// decides: 320 and below stay at 1, 321 to 1023 are scaled, 1024 is not.
TEST_F(RecordingTest, TheUpscaleRuleAndScaleSettings) {
  renderer_->SetScale(0);
  EXPECT_EQ(renderer_->Scale(), 1u);
  renderer_->SetScale(9);
  EXPECT_EQ(renderer_->Scale(), 8u);
  renderer_->SetScale(2);
  struct Case {
    uint32_t base, width, scale;
  };
  for (const Case& c : {Case{0, 320, 1}, Case{0, 321, 2}, Case{0, 1023, 2}, Case{0, 1024, 1}}) {
    EXPECT_EQ(renderer_->ScaleFor(c.base, c.width), c.scale) << c.width;
  }
  // With a range set, the base decides as well. The start is included and the end is not: 0x17F
  // scales and 0x180 does not. Narrow targets now scale too, and the width limit moves to include
  // 1024 but not 1025.
  renderer_->SetScaleRange(0x100, 0x180, 16);
  for (const Case& c : {Case{0x100, 1024, 2}, Case{0x17F, 64, 2}, Case{0x180, 64, 1},
                        Case{0xFF, 64, 1}, Case{0x100, 1025, 1}, Case{0x120, 640, 2}}) {
    EXPECT_EQ(renderer_->ScaleFor(c.base, c.width), c.scale)
        << std::hex << c.base << " " << c.width;
  }
  // A target's private depth buffer (FBP + 0x10000) is tested with its low 16 bits.
  ps2gpu::Texture* depth = renderer_->GetDepthBuffer(0x10100, 64, 32);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->scale, 2u);
  // Setting the current values again drops nothing.
  renderer_->SetScale(2);
  renderer_->SetScaleRange(0x100, 0x180, 16);
  EXPECT_EQ(renderer_->depth_buffers.size(), 1u);
  // A changed scale makes existing buffers the wrong size, so they are dropped. The depth pointer
  // above must not be used after this.
  renderer_->SetScale(3);
  EXPECT_TRUE(renderer_->depth_buffers.empty());
}

TEST_F(RecordingTest, TargetsKeepTheirSizeAndUploadsAreCropped) {
  ps2gpu::GsDrawState state;
  state.fbp = 0x40;
  state.fbw = 1;
  state.psm = 0;
  state.width = 64;
  state.height = 32;
  Texture* t = renderer_->GetTarget(state);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(renderer_->HasTarget(0x40, 1, 0));
  EXPECT_FALSE(renderer_->HasTarget(0x40, 1, 2));
  // Width is not part of what identifies a target, so asking again with 640 returns the same
  // texture, still 64 wide.
  state.width = 640;
  EXPECT_EQ(renderer_->GetTarget(state), t);
  EXPECT_EQ(t->width, 64u);

  std::vector<uint32_t> pixels(100 * 40);
  // The low bits hold the index, so every word differs and a wrong row pitch shows up. The varying
  // top byte checks that the fourth channel is stored as well.
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x01000000u * (i % 7) + i;
  renderer_->WriteTarget(0x40, 1, 0, pixels.data(), 100, 40);
  const std::vector<uint32_t> image = ReadBack(t, VK_IMAGE_ASPECT_COLOR_BIT);
  for (uint32_t y = 0; y < 32; ++y) {
    // The source rows are 100 words apart and the image rows 64, so the first texel of row 1 is
    // image[64] and must equal pixels[100]. Columns 64 to 99 and rows 32 to 39 are cut off.
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(image[y * 64 + x], pixels[y * 100 + x]);
  }
}

// The expected values fit two slopes that meet at 0xFF800000. Below it depth is z / 2^33, so
// 0x80000000 gives 0.25. From there on each step adds 2^-24, and 0x7FFFFF steps on top of
// 0.4990234375 give the last value. A float below 1 can still tell such steps apart, so the
// largest z survives the round trip.
TEST_F(RecordingTest, DepthUploadsUseTheDepthEncoding) {
  EXPECT_EQ(ps2gpu::DepthOfZ(0), 0.0f);
  EXPECT_EQ(ps2gpu::DepthOfZ(0x80000000u), 0.25f);
  EXPECT_EQ(ps2gpu::DepthOfZ(0xFF800000u), 0.4990234375f);
  EXPECT_EQ(ps2gpu::DepthOfZ(0xFFFFFFFFu), 0.9990233778953552f);
  EXPECT_EQ(ps2gpu::ZOfDepth(ps2gpu::DepthOfZ(0xFFFFFFFFu)), 0xFFFFFFFFu);
  EXPECT_EQ(ps2gpu::ZOfDepth(1.0f), 0xFFFFFFFFu);
  // Both ends of the range and the values on either side of the point where the slope changes.
  const uint32_t values[8] = {0,           1,           0x80000000u, 0xFF7FFFFFu,
                              0xFF800000u, 0xFF800001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  renderer_->WriteDepth(0x80, 8, 1, values);
  Texture* d = renderer_->GetDepthBuffer(0x80, 8, 1);
  ASSERT_NE(d, nullptr);
  const std::vector<uint32_t> words = ReadBack(d, VK_IMAGE_ASPECT_DEPTH_BIT);
  for (int i = 0; i < 8; ++i) {
    float depth;
    // Copies the bits unchanged into a float. The comparison can be exact because both sides hold
    // the same 32-bit encoding.
    std::memcpy(&depth, &words[i], 4);
    EXPECT_EQ(depth, ps2gpu::DepthOfZ(values[i])) << i;
  }
}

// A cached texture retired while the GPU still uses it turns spare only once its slot's fence has
// signalled, and the next texture of its shape takes it over; past 1024 spares it is destroyed.
TEST_F(RecordingTest, RetiredTexturesBecomeSparesAfterTheirFrame) {
  Texture* t = renderer_->MakeTexture(7, 32, 16, 1);
  ASSERT_NE(t, nullptr);
  // Saved now because the Texture object may be gone by the time the image is compared.
  const VkImage image = t->image;
  EXPECT_EQ(renderer_->MakeTexture(7, 32, 16, 1), t);
  VkCommandBuffer commands = gpu_->OpenCommands();
  ps2gpu::TransitionTexture(commands, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const VkClearColorValue clear{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Gives the open command buffer a use of the image, so retiring it next cannot hand it out at
  // once.
  vk.vkCmdClearColorImage(commands, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                          &range);
  renderer_->RemoveTexture(7);
  // A second removal of the same key finds nothing and must not count the texture twice.
  renderer_->RemoveTexture(7);
  // The count goes up at retirement, before the texture is in the spare list, so textures still
  // waiting on a fence are held against the limit too.
  EXPECT_EQ(renderer_->spare_count, 1);
  EXPECT_TRUE(renderer_->spare_textures.empty());
  ASSERT_TRUE(gpu_->Submit());
  EXPECT_TRUE(renderer_->spare_textures.empty()) << "still in flight";
  ASSERT_TRUE(gpu_->Finish("other"));
  ASSERT_EQ(renderer_->spare_textures[ps2gpu::ShapeKey(32, 16, 1)].size(), 1u);
  // A different key with the same shape: the spare is matched by shape, and taking it brings the
  // count back to 0.
  Texture* reused = renderer_->MakeTexture(8, 32, 16, 1);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->image, image);
  EXPECT_EQ(renderer_->spare_count, 0);

  // Sets the count to the limit by hand instead of retiring that many textures. The next retired
  // one must then be destroyed, leaving both list and count as they were.
  renderer_->spare_count = ps2gpu::kMaxSpareTextures;
  renderer_->RemoveTexture(8);
  ASSERT_TRUE(gpu_->Finish("other"));
  EXPECT_TRUE(renderer_->spare_textures[ps2gpu::ShapeKey(32, 16, 1)].empty());
  EXPECT_EQ(renderer_->spare_count, ps2gpu::kMaxSpareTextures);
  // Undoes the forced value so the count matches the empty list again before the renderer is torn
  // down.
  renderer_->spare_count = 0;
}

}  // namespace
