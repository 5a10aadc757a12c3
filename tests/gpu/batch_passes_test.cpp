// Passes of the batch flush on lavapipe: DATE, feedback copies, pass ends and their reasons,
// deferred passes, MSAA, the drop messages, the draw switch, and the same pictures on every tier.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/pipelines.h"
#include "tests/gpu/draw_fixture.h"

namespace ps2gpu {
extern std::atomic<int> BatchDropMessages;
}

namespace {

using ps2gpu::GsDrawState;
using ps2gpu::vk;

std::vector<VkImageCopy> copies;
PFN_vkCmdCopyImage realCopy = nullptr;
void VKAPI_CALL CapturingCopy(VkCommandBuffer commands, VkImage source, VkImageLayout sourceLayout,
                              VkImage destination, VkImageLayout destinationLayout, uint32_t count,
                              const VkImageCopy* regions) {
  copies.insert(copies.end(), regions, regions + count);
  realCopy(commands, source, sourceLayout, destination, destinationLayout, count, regions);
}

uint64_t drawCalls = 0;
PFN_vkCmdDraw realDraw = nullptr;
void VKAPI_CALL CountingDraw(VkCommandBuffer commands, uint32_t vertices, uint32_t instances,
                             uint32_t first, uint32_t firstInstance) {
  ++drawCalls;
  realDraw(commands, vertices, instances, first, firstInstance);
}

std::vector<VkRect2D> stencilClears;
PFN_vkCmdBeginRendering realBegin = nullptr;
void VKAPI_CALL CapturingBegin(VkCommandBuffer commands, const VkRenderingInfo* info) {
  if (info->pStencilAttachment != nullptr &&
      info->pStencilAttachment->loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) {
    stencilClears.push_back(info->renderArea);
  }
  realBegin(commands, info);
}

class PassTest : public DrawFixture {
 protected:
  void Sprite(const GsDrawState& s, float x0, float y0, float x1, float y1, uint32_t rgba,
              float u0 = 0, float v0 = 0, float u1 = 0, float v1 = 0, float tw = 1, float th = 1) {
    const auto v = DrawFixture::Sprite(x0, y0, x1, y1, rgba, u0, v0, u1, v1, tw, th);
    renderer_->Draw(s, v.data(), static_cast<uint32_t>(v.size()));
  }
  uint64_t Ends(ps2gpu::PassEndReason reason) {
    return ps2gpu::Counters.passEnds[static_cast<int>(reason)].load();
  }
};

TEST_F(PassTest, BatchesOnOneTargetShareAPassUntilDateEndsIt) {
  const GsDrawState a = Target(64, 64);
  GsDrawState other = Target(64, 64);
  other.fbp = 0x80;
  // Both targets exist first: making one is other work, which ends a pass for that reason.
  Sprite(other, 0, 0, 8, 8, 0xFFFFFFFF);
  Sprite(a, 0, 0, 8, 8, 0xFFFFFFFF);
  renderer_->FlushBatch();
  GsDrawState b = a;
  b.fbmsk = 0xFF000000;
  const uint64_t targetEnds = Ends(ps2gpu::PassEndReason::kTarget);
  const uint64_t dateEnds = Ends(ps2gpu::PassEndReason::kAlphaTest);
  const uint64_t passes = ps2gpu::Counters.passes.load();
  Sprite(a, 0, 0, 8, 8, 0xFF0000FF);
  Sprite(b, 8, 0, 16, 8, 0xFF00FF00);
  renderer_->FlushBatch();
  // Both batches went on in the pass that the last draw on the target opened.
  EXPECT_EQ(ps2gpu::Counters.passes.load(), passes);
  GsDrawState c = a;
  c.date = 1;
  Sprite(c, 16, 0, 24, 8, 0xFFFF0000);
  renderer_->FlushBatch();
  EXPECT_EQ(Ends(ps2gpu::PassEndReason::kAlphaTest), dateEnds + 1);
  EXPECT_EQ(ps2gpu::Counters.passes.load(), passes + 1);
  // Another target ends the pass for its own reason.
  Sprite(other, 0, 0, 8, 8, 0xFFFFFFFF);
  renderer_->FlushBatch();
  EXPECT_EQ(Ends(ps2gpu::PassEndReason::kTarget), targetEnds + 1);
}

TEST_F(PassTest, DateDrawsOnlyWhereTheDestinationAlphaBitIsDatm) {
  for (uint32_t datm = 0; datm < 2; ++datm) {
    GsDrawState s = Target(32, 8);
    s.fbp = 0x40 + datm * 0x20;
    std::vector<uint32_t> before(32 * 8);
    for (uint32_t i = 0; i < before.size(); ++i) before[i] = (i % 2 == 0) ? 0x80102030 : 0x00405060;
    renderer_->WriteTarget(s.fbp, s.fbw, s.psm, before.data(), 32, 8);
    s.date = 1;
    s.datm = datm;
    Sprite(s, 0, 0, 32, 8, 0x7F0A0B0C);
    const std::vector<uint32_t> after = Read(s);
    ASSERT_EQ(after.size(), before.size());
    for (uint32_t i = 0; i < after.size(); ++i) {
      const bool bit = (before[i] >> 31) != 0;
      EXPECT_EQ(after[i], bit == (datm != 0) ? 0x7F0A0B0Cu : before[i])
          << "datm " << datm << " at " << i;
    }
  }
}

// The DATE mark is made only around the batch's primitives, yet at sub-pixel positions and on
// upscaled targets every pixel they cover is drawn, as without DATE, where the alpha bit agrees.
TEST_F(PassTest, DateMarksOnlyAroundTheBatchYetDrawsAllItCovers) {
  struct Case {
    uint32_t scale;
    float x0, y0, x1, y1;
  };
  const Case cases[] = {{1, 5, 3, 21, 17},
                        {1, 0.25f, 40.5f, 12.75f, 63.9f},
                        {2, 5.5f, 3.25f, 20.75f, 17.5f},
                        {2, 40, 40, 64, 64}};
  for (const Case& c : cases) {
    MakeRenderer();
    renderer_->SetScale(c.scale);
    renderer_->SetScaleRange(0x40, 0xC0, 1);
    const GsDrawState plain = Target(64, 64);
    GsDrawState date = plain;
    date.fbp = 0x80;
    date.date = 1;
    date.datm = 1;
    std::vector<uint32_t> start(64 * 64);
    for (uint32_t i = 0; i < start.size(); ++i) {
      start[i] = (i * 2654435761u & 0x7FFFFFFF) | (i % 3 != 0 ? 0x80000000u : 0);
    }
    std::vector<uint32_t> before, drawn, dated;
    uint32_t w = 0, h = 0;
    for (const uint32_t fbp : {plain.fbp, date.fbp}) {
      renderer_->WriteTarget(fbp, plain.fbw, plain.psm, start.data(), 64, 64);
    }
    ASSERT_TRUE(renderer_->ReadTargetFull(date.fbp, date.fbw, date.psm, &before, &w, &h));
    realBegin = ps2gpu::StateCalls.beginRendering;
    ASSERT_NE(realBegin, nullptr);
    ps2gpu::StateCalls.beginRendering = CapturingBegin;
    stencilClears.clear();
    Sprite(plain, c.x0, c.y0, c.x1, c.y1, 0x7F0A0B0C);
    Sprite(date, c.x0, c.y0, c.x1, c.y1, 0x7F0A0B0C);
    renderer_->FlushBatch();
    ps2gpu::StateCalls.beginRendering = realBegin;
    ASSERT_TRUE(renderer_->ReadTargetFull(plain.fbp, plain.fbw, plain.psm, &drawn, &w, &h));
    ASSERT_TRUE(renderer_->ReadTargetFull(date.fbp, date.fbw, date.psm, &dated, &w, &h));
    ASSERT_EQ(w * h, 64u * 64 * c.scale * c.scale);
    ASSERT_EQ(before.size(), dated.size());
    ASSERT_EQ(drawn.size(), dated.size());
    int wrong = 0;
    for (size_t i = 0; i < dated.size(); ++i) {
      const uint32_t expected = (before[i] >> 31) != 0 ? drawn[i] : before[i];
      if (dated[i] != expected && wrong++ < 5) {
        ADD_FAILURE() << "scale " << c.scale << " sprite at " << c.x0 << "," << c.y0 << ": pixel "
                      << i % w << "," << i / w << " is " << std::hex << dated[i] << " instead of "
                      << expected;
      }
    }
    ASSERT_EQ(stencilClears.size(), 1u);
    const VkRect2D& area = stencilClears[0];
    const auto span = [&](float a, float b) {
      return static_cast<uint32_t>(std::ceil(b) - std::floor(a) + 3) * c.scale;
    };
    EXPECT_LE(area.extent.width, span(c.x0, c.x1)) << "scale " << c.scale;
    EXPECT_LE(area.extent.height, span(c.y0, c.y1)) << "scale " << c.scale;
  }
}

TEST_F(PassTest, TheFeedbackCopyTakesTheReadRegionWidenedByAPixel) {
  renderer_->SetScale(2);
  realCopy = vk.vkCmdCopyImage;
  vk.vkCmdCopyImage = CapturingCopy;
  copies.clear();
  GsDrawState s = Target(640, 448);
  s.textured = 1;
  s.textureIsTarget = 1;
  s.sourceFbp = s.fbp;
  s.sourceFbw = s.fbw;
  s.textureWidth = 640;
  s.textureHeight = 448;
  s.wms = s.wmt = 1;
  std::vector<uint32_t> pixels(640 * 448, 0xFF204060);
  renderer_->WriteTarget(s.fbp, s.fbw, s.psm, pixels.data(), 640, 448);
  Sprite(s, 100, 100, 110, 110, 0x80808080, 10, 10, 20, 20, 640, 448);
  renderer_->FlushBatch();
  // The whole-texture flag copies everything.
  s.wms = 0;
  Sprite(s, 100, 100, 110, 110, 0x80808080, 630, 10, 650, 20, 640, 448);
  renderer_->FlushBatch();
  vk.vkCmdCopyImage = realCopy;
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].srcOffset.x, 18);
  EXPECT_EQ(copies[0].srcOffset.y, 18);
  EXPECT_EQ(copies[0].extent.width, 26u);
  EXPECT_EQ(copies[0].extent.height, 26u);
  EXPECT_EQ(copies[1].extent.width, 1280u);
  EXPECT_EQ(copies[1].extent.height, 896u);
  // The copy read what the target held: the drawn pixels are its colour modulated by 0x80.
  const std::vector<uint32_t> after = Read(s);
  EXPECT_EQ(after[105 * 640 + 105], 0xFF204060u);
}

TEST_F(PassTest, NoDrawRecordsTheBindsButIssuesNoDraw) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_NO_DRAW", "1");
  MakeRenderer();
  realDraw = vk.vkCmdDraw;
  vk.vkCmdDraw = CountingDraw;
  drawCalls = 0;
  const uint64_t counted = renderer_->batch_draws;
  const GsDrawState s = Target(64, 64);
  Sprite(s, 0, 0, 8, 8, 0xFFFFFFFF);
  renderer_->FlushBatch();
  vk.vkCmdDraw = realDraw;
  EXPECT_EQ(drawCalls, 0u);
  EXPECT_EQ(renderer_->batch_draws, counted + 1);
  EXPECT_EQ(Read(s)[0], 0u);
}

TEST_F(PassTest, DeferredPassesWhoseBatchesHadEmptyScissorsAreDropped) {
  ps2host::platform::SetEnvironment("PS2HOST_GPU_DEFER_PASSES", "1");
  MakeRenderer();
  GsDrawState s = Target(64, 64);
  s.scissorX0 = 20;
  s.scissorX1 = 10;
  const uint64_t area = ps2gpu::Counters.deferredArea.load();
  Sprite(s, 0, 0, 64, 64, 0xFFFFFFFF);
  renderer_->FlushBatch();
  renderer_->EndFrame();
  EXPECT_EQ(ps2gpu::Counters.deferredArea.load(), area);
  // A batch that draws makes the pass begin when it ends.
  s.scissorX0 = 0;
  s.scissorX1 = 63;
  Sprite(s, 0, 0, 8, 8, 0xFF0000FF);
  EXPECT_EQ(Read(s)[0], 0xFF0000FFu);
  EXPECT_GT(ps2gpu::Counters.deferredArea.load(), area);
}

TEST_F(PassTest, DropMessagesStopAtFiveLines) {
  ps2gpu::BatchDropMessages = 0;
  // A texture without an image has no descriptor set.
  renderer_->textures[77] = std::make_unique<ps2gpu::Texture>();
  GsDrawState s = Target(64, 64);
  s.textured = 1;
  s.textureKey = 77;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; ++i) {
    Sprite(s, 0, 0, 8, 8, 0xFFFFFFFF);
    renderer_->FlushBatch();
  }
  const std::string text = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = text.find("a batch was dropped"); at != std::string::npos;
       at = text.find("a batch was dropped", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(renderer_->batch.vertexCount, 0u);
}

// Draws of most kinds into one target: plain, textured, blended, alpha-tested with split passes,
// DATE, fog, a partial frame mask and a feedback draw. Without shaderOnlyDraws the draws whose
// pipelines differ from the others' in their shader alone (textured, fogged, feedback) are left
// out.
std::vector<uint32_t> Scene(DrawFixture* f, ps2gpu::VulkanGsRenderer* r,
                            bool shaderOnlyDraws = true) {
  GsDrawState s = DrawFixture::Target(64, 64);
  std::vector<uint32_t> start(64 * 64);
  for (uint32_t i = 0; i < start.size(); ++i) start[i] = i * 2654435761u;
  r->WriteTarget(s.fbp, s.fbw, s.psm, start.data(), 64, 64);
  std::vector<uint32_t> texels(16 * 16);
  for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = (i * 40503u) ^ 0x5A5A5A5A;
  ps2gpu::Texture* t = r->MakeTexture(5, 16, 16, 1);
  r->UploadPixels(t, texels.data(), 16, 16);
  auto draw = [&](const GsDrawState& state, float x, float y, uint32_t colour) {
    const auto v = DrawFixture::Sprite(x, y, x + 12, y + 12, colour, 0.5f, 0.5f, 12.5f, 12.5f, 16,
                                       16, 120, 0x4000);
    r->Draw(state, v.data(), static_cast<uint32_t>(v.size()));
    // lavapipe builds a shader variant at the first draw with a state: one at a time keeps each
    // wait on the GPU short on a busy machine.
    r->FlushBatch();
    r->gpu()->Finish("other");
  };
  draw(s, 0, 0, 0xFF336699);
  GsDrawState textured = s;
  textured.textured = 1;
  textured.textureKey = 5;
  textured.textureWidth = textured.textureHeight = 16;
  textured.bilinear = 1;
  if (shaderOnlyDraws) draw(textured, 14, 0, 0x80808080);
  GsDrawState blended = textured;
  blended.abe = 1;
  blended.alphaA = 0;
  blended.alphaB = 1;
  blended.alphaC = 2;
  blended.alphaD = 1;
  blended.alphaFix = 64;
  draw(blended, 28, 0, 0x80808080);
  GsDrawState tested = textured;
  tested.ate = 1;
  tested.atst = 5;
  tested.aref = 0x60;
  tested.afail = 1;
  tested.zte = 1;
  tested.ztst = 2;
  tested.zbp = 0x120;
  draw(tested, 42, 0, 0x80808080);
  GsDrawState date = s;
  date.date = 1;
  date.datm = 1;
  draw(date, 0, 14, 0xFF00FF00);
  GsDrawState fogged = textured;
  fogged.fge = 1;
  fogged.fogColor = 0x102030;
  if (shaderOnlyDraws) draw(fogged, 14, 14, 0x80808080);
  GsDrawState masked = s;
  masked.fbmsk = 0x0F0F00F0;
  draw(masked, 28, 14, 0xFFFFFFFF);
  GsDrawState feedback = s;
  feedback.textured = 1;
  feedback.textureIsTarget = 1;
  feedback.sourceFbp = s.fbp;
  feedback.sourceFbw = s.fbw;
  feedback.textureWidth = feedback.textureHeight = 64;
  feedback.wms = feedback.wmt = 1;
  if (shaderOnlyDraws) draw(feedback, 42, 14, 0x80808080);
  GsDrawState sixteen = blended;
  sixteen.fbp = 0x80;
  sixteen.psm = 0x02;
  draw(sixteen, 0, 0, 0x80808080);
  std::vector<uint32_t> picture = f->Read(s);
  std::vector<uint32_t> second = f->Read(sixteen);
  picture.insert(picture.end(), second.begin(), second.end());
  r->EndFrame();
  return picture;
}

struct Variant {
  const char* name;
  const char* legacy;
  const char* baked;
  const char* ubershader;
  const char* defer;
};

class SamePictureTest : public PassTest, public testing::WithParamInterface<Variant> {};

TEST_P(SamePictureTest, AsTheDirectSpecialisedTierZeroPicture) {
  const std::vector<uint32_t> reference = Scene(this, renderer_.get());
  ASSERT_EQ(reference.size(), 2u * 64 * 64);
  const Variant& v = GetParam();
  ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", v.legacy);
  ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", v.baked);
  ps2host::platform::SetEnvironment("PS2HOST_GPU_UBERSHADER", v.ubershader);
  ps2host::platform::SetEnvironment("PS2HOST_GPU_DEFER_PASSES", v.defer);
  MakeRenderer();
  const std::vector<uint32_t> picture = Scene(this, renderer_.get());
  ASSERT_EQ(picture.size(), reference.size());
  int wrong = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] != reference[i] && wrong++ < 5) {
      ADD_FAILURE() << v.name << ": pixel " << i << " is " << std::hex << picture[i]
                    << " instead of " << reference[i];
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, SamePictureTest,
                         testing::Values(Variant{"tier0_baked", "0", "1", nullptr, nullptr},
                                         Variant{"tier1", "1", "0", nullptr, nullptr},
                                         Variant{"tier1_baked", "1", "1", nullptr, nullptr},
                                         Variant{"tier2", "2", "0", nullptr, nullptr},
                                         Variant{"tier2_baked", "2", "1", nullptr, nullptr},
                                         Variant{"ubershader", "0", "0", "1", nullptr},
                                         Variant{"deferred", "0", "0", nullptr, "1"},
                                         Variant{"deferred_tier2", "2", "0", nullptr, "1"}),
                         [](const testing::TestParamInfo<Variant>& info) {
                           return info.param.name;
                         });

// The keys a drawing run saves are the keys the renderer composes, so that the next start's
// warm-up takes every one of them and drops none as damaged, with the states baked or not. Each
// kind of key is a test of its own: lavapipe compiles every baked pipeline anew, which under the
// sanitizers takes minutes.
struct SavedKeysTier {
  const char* label;
  const char* baked;
  const char* file;
  int bits;
};

class SavedKeysTest : public PassTest, public testing::WithParamInterface<SavedKeysTier> {};

TEST_P(SavedKeysTest, KeysSavedByADrawingRunAreAllWarmedByTheNextStart) {
  namespace fs = std::filesystem;
  const SavedKeysTier& tier = GetParam();
  const fs::path folder =
      fs::path(testing::TempDir()) / (std::string("pass_test_saved_keys_") + tier.label);
  {
    const std::string name = tier.label;
    fs::remove_all(folder);
    fs::create_directories(folder);
    ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", tier.baked);
    ps2gpu::SetCacheDir(folder.string());
    MakeRenderer();
    // The baked keys' own bytes are the states: the draws that differ in their shader alone add
    // nothing to them but compile time.
    Scene(this, renderer_.get(), /*shaderOnlyDraws=*/tier.bits == 32);
    // Workers on lavapipe on a loaded machine take their time: one generous bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!renderer_->pending.empty() && std::chrono::steady_clock::now() < deadline) {
      renderer_->CollectWorkerPipelines();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(renderer_->pending.empty()) << name;
    renderer_->keys_dirty = true;
    renderer_->last_cache_save = 0;
    renderer_->SaveCacheFiles();
    renderer_.reset();  // the teardown waits for the writer
    std::ifstream in(folder / tier.file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<uint64_t> keys = ps2gpu::ParsePipelineKeyText(text, tier.bits);
    EXPECT_GE(keys.size(), 4u) << name << ": " << text;
    for (const uint64_t key : keys) {
      EXPECT_TRUE(ps2gpu::IsRendererPipelineKey(key)) << name << ": " << std::hex << key;
    }
    testing::internal::CaptureStderr();
    MakeRenderer();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.find("damaged keys dropped"), std::string::npos) << name << ": " << lines;
    renderer_.reset();
  }
  ps2gpu::SetCacheDir("");
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Tiers, SavedKeysTest,
                         testing::Values(SavedKeysTier{"baked", "1", "gpu_pipelines_baked.txt", 64},
                                         SavedKeysTier{"plain", "0", "gpu_pipelines.txt", 32}),
                         [](const testing::TestParamInfo<SavedKeysTier>& info) {
                           return std::string(info.param.label);
                         });

// MSAA: lavapipe offers 1 and 4 samples for colour, depth and stencil.
TEST_F(PassTest, MsaaTakesTheLargestSupportedCountAndPrintsItsLine) {
  testing::internal::CaptureStderr();
  ps2gpu::SetMsaa(2);
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->msaa_samples, 1u);
  ps2gpu::SetMsaa(8);
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->msaa_samples, 4u);
  // Back and forth to the same count prints and drops nothing.
  ps2gpu::SetMsaa(4);
  renderer_->EndFrame();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text.find("[ps2gpu] MSAA: 1x"), std::string::npos) << text;
  EXPECT_NE(text.find("[ps2gpu] MSAA: 4x\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("MSAA: 4x"), text.rfind("MSAA: 4x"));

  // Wide targets draw multisampled into a companion, narrow ones do not; the pictures agree.
  GsDrawState wide = Target(640, 448);
  GsDrawState narrow = Target(255, 448);
  narrow.fbp = 0x1000;
  for (const GsDrawState* s : {&wide, &narrow}) {
    Sprite(*s, 0, 0, 100, 100, 0xFF123456);
    renderer_->FlushBatch();
  }
  EXPECT_NE(renderer_->targets.at({wide.fbp, wide.fbw, wide.psm})->msaa_image, nullptr);
  EXPECT_EQ(renderer_->targets.at({narrow.fbp, narrow.fbw, narrow.psm})->msaa_image, nullptr);
  EXPECT_EQ(Read(wide)[50 * 640 + 50], 0xFF123456u);
  EXPECT_EQ(Read(narrow)[50 * 255 + 50], 0xFF123456u);
  ps2gpu::SetMsaa(1);
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->targets.at({wide.fbp, wide.fbw, wide.psm})->msaa_image, nullptr);
}

uint64_t destroyCalls = 0;
PFN_vkDestroyImage realDestroyImage = nullptr;
PFN_vkDestroyPipeline realDestroyPipeline = nullptr;
void VKAPI_CALL CountingDestroyImage(VkDevice device, VkImage image,
                                     const VkAllocationCallbacks* allocator) {
  ++destroyCalls;
  realDestroyImage(device, image, allocator);
}
void VKAPI_CALL CountingDestroyPipeline(VkDevice device, VkPipeline pipeline,
                                        const VkAllocationCallbacks* allocator) {
  ++destroyCalls;
  realDestroyPipeline(device, pipeline, allocator);
}

// After a frame slot that never finished, the old count's companions and pipelines may still be
// in use by that work: the change forgets them instead of destroying them.
TEST_F(PassTest, AnMsaaChangeAfterAHungSlotDestroysNothing) {
  ps2gpu::SetMsaa(4);
  renderer_->EndFrame();
  ASSERT_EQ(renderer_->msaa_samples, 4u);
  const GsDrawState wide = Target(640, 448);
  Sprite(wide, 0, 0, 100, 100, 0xFF123456);
  renderer_->FlushBatch();
  renderer_->EndFrame();
  ASSERT_NE(renderer_->targets.at({wide.fbp, wide.fbw, wide.psm})->msaa_image, nullptr);
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  const auto keep = [&](const auto& collection) {
    for (const auto& [key, t] : collection) {
      if (t->msaa_image == nullptr) continue;
      images.push_back(t->msaa_image->image);
      for (VkImageView v : {t->msaa_image->view, t->msaa_image->uint_view,
                            t->msaa_image->depth_view, t->msaa_image->stencil_view}) {
        if (v != VK_NULL_HANDLE) views.push_back(v);
      }
    }
  };
  keep(renderer_->targets);
  keep(renderer_->depth_buffers);
  std::vector<VkPipeline> multisampled;
  for (const auto& [key, pipeline] : renderer_->pipelines) {
    if ((key & 0x80000000u) != 0) multisampled.push_back(pipeline);
  }
  ASSERT_FALSE(multisampled.empty());

  realDestroyImage = vk.vkDestroyImage;
  realDestroyPipeline = vk.vkDestroyPipeline;
  vk.vkDestroyImage = CountingDestroyImage;
  vk.vkDestroyPipeline = CountingDestroyPipeline;
  destroyCalls = 0;
  gpu_->slots_hung = true;
  ps2gpu::SetMsaa(1);
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->msaa_samples, 1u);
  EXPECT_EQ(destroyCalls, 0u);
  vk.vkDestroyImage = realDestroyImage;
  vk.vkDestroyPipeline = realDestroyPipeline;

  // The test's own device is idle: what was forgotten goes here, so the teardown finds no leak.
  gpu_->slots_hung = false;
  vk.vkDeviceWaitIdle(gpu_->device);
  for (VkImageView v : views) vk.vkDestroyImageView(gpu_->device, v, nullptr);
  for (VkImage i : images) vk.vkDestroyImage(gpu_->device, i, nullptr);
  for (VkPipeline pipeline : multisampled) vk.vkDestroyPipeline(gpu_->device, pipeline, nullptr);
}

int teardownCalls = 0;
// Puts a counter in place of a destroy or free call of the table; the object is left alone.
template <typename R, typename... Args>
void CountInstead(R (*&slot)(Args...)) {
  slot = [](Args...) -> R {
    ++teardownCalls;
    if constexpr (!std::is_void_v<R>) return R{};
  };
}

// Work that never finished may still use anything the renderer and its device made, and a driver
// that runs it late would read or write what was freed: after such a slot neither the read-back
// that met it nor the teardown destroys or frees anything, and the device stays.
TEST_F(PassTest, AfterAHungSlotNeitherAReadBackNorTheTeardownFreesAnything) {
  const GsDrawState s = Target(64, 64);
  Sprite(s, 0, 0, 32, 32, 0xFF123456);
  renderer_->FlushBatch();
  renderer_->EndFrame();
  Sprite(s, 0, 0, 16, 16, 0xFF654321);
  const ps2gpu::VulkanFunctions saved = vk;
  teardownCalls = 0;
  CountInstead(vk.vkDestroyInstance);
  CountInstead(vk.vkDestroyDebugUtilsMessengerEXT);
  CountInstead(vk.vkDestroyDevice);
  CountInstead(vk.vkDestroyCommandPool);
  CountInstead(vk.vkFreeCommandBuffers);
  CountInstead(vk.vkDestroyFence);
  CountInstead(vk.vkDestroyQueryPool);
  CountInstead(vk.vkFreeMemory);
  CountInstead(vk.vkDestroyBuffer);
  CountInstead(vk.vkDestroyImage);
  CountInstead(vk.vkDestroyImageView);
  CountInstead(vk.vkDestroyShaderModule);
  CountInstead(vk.vkDestroyDescriptorSetLayout);
  CountInstead(vk.vkDestroyDescriptorPool);
  CountInstead(vk.vkFreeDescriptorSets);
  CountInstead(vk.vkResetDescriptorPool);
  CountInstead(vk.vkDestroyPipelineLayout);
  CountInstead(vk.vkDestroyPipeline);
  CountInstead(vk.vkDestroySampler);
  CountInstead(vk.vkDestroyPipelineCache);
  CountInstead(vk.vkDestroyRenderPass);
  CountInstead(vk.vkDestroyFramebuffer);
  vk.vkWaitForFences = [](VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
    return VK_TIMEOUT;
  };
  testing::internal::CaptureStderr();
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  renderer_->ReadTarget(s.fbp, s.fbw, s.psm, &pixels, &width, &height);
  const bool hung = gpu_->slots_hung;
  const int readBackCalls = teardownCalls;
  const VkDevice device = gpu_->device;
  renderer_.reset();
  gpu_.reset();
  const std::string log = testing::internal::GetCapturedStderr();
  vk = saved;
  ps2gpu::ClearDeviceLost();
  // Lavapipe does finish the work: the wait keeps its thread from still working (in LLVM, whose
  // globals go first) when the process exits.
  vk.vkDeviceWaitIdle(device);
  ASSERT_TRUE(hung) << log;
  EXPECT_EQ(readBackCalls, 0);
  EXPECT_EQ(teardownCalls, 0);
  EXPECT_NE(log.find("[ps2gpu] the GPU's unfinished work keeps its device\n"), std::string::npos)
      << log;
}

TEST_F(PassTest, RenderPassesAndDeferredPassesStaySingleSampled) {
  for (const char* variable : {"PS2HOST_VK_LEGACY", "PS2HOST_GPU_DEFER_PASSES"}) {
    ps2host::platform::SetEnvironment(variable, variable[8] == 'V' ? "2" : "1");
    MakeRenderer();
    testing::internal::CaptureStderr();
    ps2gpu::SetMsaa(4);
    renderer_->EndFrame();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderer_->msaa_samples, 1u) << variable;
    EXPECT_EQ(text.find("MSAA"), std::string::npos) << text;
    ps2gpu::SetMsaa(1);
    ps2host::platform::SetEnvironment(variable, nullptr);
  }
}

TEST_F(PassTest, AMultisampledPipelineBuiltAcrossAnMsaaChangeIsThrownAway) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The case needs a worker asleep over the job while the count changes and the stand-by ready
  // before it; under a sanitizer on a loaded machine the warm-up's own slowed jobs come first, or
  // the stand-by is late and the draw builds the pipeline itself.
  GTEST_SKIP() << "the timing this case stages does not hold under a sanitizer";
#endif
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "msaa_race";
  std::filesystem::create_directories(folder);
  ps2gpu::SetCacheDir(folder.string());
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", "8000");
  MakeRenderer();
  ps2gpu::SetMsaa(4);
  renderer_->EndFrame();
  ASSERT_EQ(renderer_->msaa_samples, 4u);
  // A textured key is built by a worker while its stand-by draws.
  GsDrawState s = Target(640, 448);
  s.textured = 1;
  s.textureKey = 5;
  std::vector<uint32_t> texels(64, 0xFFFFFFFF);
  Texture(5, 8, 8, texels);
  Sprite(s, 0, 0, 64, 64, 0x80808080, 0, 0, 8, 8, 8, 8);
  renderer_->FlushBatch();
  // A worker takes the job (and sleeps over it) before the count changes.
  // Polls with generous bounds: a loaded machine under a sanitizer starts workers late.
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> lock(renderer_->job_mutex);
      if (renderer_->jobs.empty() && !renderer_->busy_groups.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ps2gpu::SetMsaa(1);
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->msaa_samples, 1u);
  // The worker hands in its 4-sample pipeline after the change; it is destroyed, not used.
  for (int i = 0; i < 6000 && renderer_->dropped_stale_pipelines == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(renderer_->dropped_stale_pipelines, 1u);
  // Single-sampled draws go on; no more slow worker builds keep the teardown waiting.
  renderer_->use_cache_files = false;
  Sprite(s, 0, 0, 64, 64, 0x80808080, 0, 0, 8, 8, 8, 8);
  EXPECT_EQ(Read(s)[10 * 640 + 10], 0xFFFFFFFFu);
  renderer_->EndFrame();
  ps2gpu::SetCacheDir("");
}

}  // namespace

namespace {

TEST_F(PassTest, EvictionTakesTheLeastRecentlyDrawnReplacementsDownToTheLowMark) {
  constexpr uint64_t kPiece = 0x10000000;  // 256 MiB each, seven of them: 1.75 GiB
  renderer_->frame_number = 10;
  for (uint64_t key = 1; key <= 7; ++key) {
    auto t = std::make_unique<ps2gpu::Texture>();
    t->bytes = kPiece;
    t->last_used = 10;
    renderer_->replacements[key] = std::move(t);
    renderer_->replacement_keys.insert(key);
  }
  renderer_->replacement_bytes = 7 * kPiece;
  // All drawn in this frame: nothing goes.
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->replacements.size(), 7u);
  // Four last drawn long enough ago, oldest first by their frame, then by key.
  renderer_->replacements[5]->last_used = 3;
  renderer_->replacements[2]->last_used = 4;
  renderer_->replacements[6]->last_used = 4;
  renderer_->replacements[1]->last_used = 8;
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->replacement_bytes, 4 * kPiece);
  for (uint64_t gone : {5u, 2u, 6u}) {
    EXPECT_EQ(renderer_->replacements.count(gone), 0u) << gone;
    EXPECT_EQ(renderer_->replacement_keys.count(gone), 0u) << gone;
  }
  EXPECT_EQ(renderer_->replacements.count(1), 1u);
  // Below the high mark nothing more goes.
  renderer_->EndFrame();
  EXPECT_EQ(renderer_->replacements.size(), 4u);
}

}  // namespace

namespace {

TEST_F(PassTest, APendingShuffleRunsAtTheNextFlushOnlyWhenItsImagesExist) {
  GsDrawState s = Target(640, 448);
  Sprite(s, 0, 0, 8, 8, 0xFFFFFFFF);
  renderer_->FlushBatch();
  ps2gpu::Texture* depth = renderer_->GetDepthBuffer(0x100, 640, 448);
  ASSERT_NE(depth, nullptr);
  ps2gpu::GsShuffle shuffle{};
  const auto set = [&shuffle](uint32_t offset, uint32_t value) {
    shuffle.words[offset / 4] = value;
  };
  set(0, s.fbp);
  set(4, s.fbw);
  set(16, 0);
  set(20, 0);
  set(24, 64);
  set(28, 64);
  set(52, 0x100);
  set(56, 640);
  set(60, 448);
  // No destination target: dropped, nothing recorded.
  renderer_->batch.pendingShuffle = shuffle;
  shuffle.words[0] = 0x7777;
  renderer_->batch.pendingShuffle.words[0] = 0x7777;
  renderer_->batch.shuffleStep = 64;
  renderer_->batch.shuffleCount = 2;
  renderer_->batch.shufflePending = true;
  const uint64_t dispatches = ps2gpu::Counters.dispatches.load();
  renderer_->FlushBatch();
  EXPECT_FALSE(renderer_->batch.shufflePending);
  EXPECT_EQ(ps2gpu::Counters.dispatches.load(), dispatches);
  // With both: one dispatch over the rectangle, before the draws that follow.
  renderer_->batch.pendingShuffle.words[0] = s.fbp;
  renderer_->batch.shufflePending = true;
  Sprite(s, 100, 100, 108, 108, 0xFF00FF00);
  EXPECT_EQ(ps2gpu::Counters.dispatches.load(), dispatches + 1);
  EXPECT_EQ(Read(s)[104 * 640 + 104], 0xFF00FF00u);
}

}  // namespace

namespace {

TEST_F(PassTest, EveryReasonToEndAPassIsCounted) {
  GsDrawState a = Target(64, 64);
  GsDrawState depth = a;
  depth.zte = 1;
  depth.zbp = 0x200;
  depth.ztst = 1;
  GsDrawState b = Target(64, 64);
  b.fbp = 0x80;
  // Every image is made first: making one is other work.
  Sprite(depth, 0, 0, 8, 8, 0xFFFFFFFF);
  Sprite(b, 0, 0, 8, 8, 0xFFFFFFFF);
  Sprite(a, 0, 0, 8, 8, 0xFFFFFFFF);
  renderer_->FlushBatch();
  GsDrawState sampling = a;
  sampling.textured = 1;
  sampling.textureIsTarget = 1;
  sampling.sourceFbp = b.fbp;
  sampling.sourceFbw = b.fbw;
  sampling.textureWidth = sampling.textureHeight = 64;
  GsDrawState feedback = sampling;
  feedback.sourceFbp = a.fbp;
  struct Step {
    const GsDrawState* state;
    ps2gpu::PassEndReason reason;
  };
  const Step steps[] = {{&b, ps2gpu::PassEndReason::kTarget},
                        {&a, ps2gpu::PassEndReason::kTarget},
                        {&depth, ps2gpu::PassEndReason::kDepth},
                        {&sampling, ps2gpu::PassEndReason::kSource},
                        {&feedback, ps2gpu::PassEndReason::kOwnCopy}};
  for (const Step& step : steps) {
    uint64_t before[6];
    for (int i = 0; i < 6; ++i) before[i] = ps2gpu::Counters.passEnds[i].load();
    Sprite(*step.state, 16, 16, 24, 24, 0x80808080, 0, 0, 8, 8, 64, 64);
    renderer_->FlushBatch();
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(ps2gpu::Counters.passEnds[i].load() - before[i],
                i == static_cast<int>(step.reason) ? 1u : 0u)
          << "reason " << i << " after the step ending with " << static_cast<int>(step.reason);
    }
  }
}

}  // namespace
