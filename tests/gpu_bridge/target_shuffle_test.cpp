// Sprites that copy depth texels into a 16-bit view of a colour target, routed on a recording
// renderer: which become one Shuffle (and its record), which take the normal road, which drop, and
// the verdict cache's restart.
#include "gpu_bridge/target_shuffle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

constexpr uint64_t kShufflePrim = 6 | 1 << 4 | 1 << 8;  // sprite, textured, UV
constexpr uint32_t kDepthPage = 0x100;

using gs::testing::FrameReg;
using gs::testing::ScissorReg;
// Decal, TCC 1, 1024 x 1024 texels.
uint64_t Tex0(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t tw = 10) {
  return tbp0 | uint64_t{tbw} << 14 | uint64_t{psm} << 20 | uint64_t{tw} << 26 |
         uint64_t{10} << 30 | uint64_t{1} << 34 | uint64_t{1} << 35;
}

gs::Vertex Corner(float x, float y, uint32_t u, uint32_t v) {
  gs::Vertex corner;
  corner.x = x;
  corner.y = y;
  corner.u = u;
  corner.v = v;
  return corner;
}

// A sprite from (x0, y0) to (x1, y1) that takes the texel (du, dv) away from each pixel's centre.
std::vector<gs::Vertex> Copy(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t du = 0,
                             uint32_t dv = 0) {
  return {Corner(x0, y0, (x0 + du) * 16 + 8, (y0 + dv) * 16 + 8),
          Corner(x1, y1, (x1 + du) * 16 + 8, (y1 + dv) * 16 + 8)};
}

class TargetShuffleTest : public ::testing::Test, public BridgeFixture {
 public:
  TargetShuffleTest() {
    SetActiveBridge(&bridge);
    ResetRouting();
    ShuffleVerdicts().Clear();
    renderer->hasShuffle = true;
    MakeTarget(0, 10, 0x00, 640, 512);
    MakeTarget(kDepthPage, 10, 0x30, 640, 512, 1);
    // The 16-bit view of the colour target, sampling the depth buffer as PSMZ16.
    context.frame = FrameReg(0, 10, 0x02);
    context.scissor = ScissorReg(0, 639, 0, 1023);
    context.tex0 = Tex0(kDepthPage * 32, 10, 0x32);
    context.zbuf = uint64_t{1} << 32;
  }
  ~TargetShuffleTest() override {
    SetActiveBridge(nullptr);
    ResetRouting();
    ShuffleVerdicts().Clear();
  }

  void Route(std::vector<gs::Vertex> vertices, uint64_t prim = kShufflePrim) {
    gs::Gs::DrawCall call{};
    call.prim = prim;
    call.context = &context;
    call.texa = texa;
    call.vertices = vertices.data();
    call.vertexCount = static_cast<uint32_t>(vertices.size());
    call.stamp = ++stamp;
    RouteDraw(call, 0);
  }
  // The depth buffer the texture lies in, made again in another format.
  void DepthFormat(uint32_t psm) {
    bridge.targets.erase(GpuTargetKey{1, 0x30, 10, kDepthPage});
    bridge.lastReloadTarget = nullptr;
    // A run never erases targets, so the texture cache's overlap lists would keep the old one.
    for (auto& [key, entry] : bridge.textures.entries) {
      entry.overlappingTargets.clear();
      entry.targetCountSeen = 0;
    }
    MakeTarget(kDepthPage, 10, psm, 640, 512, 1);
  }

  gs::ContextRegisters context;
  uint64_t texa = 0;
  uint64_t stamp = 0;
};

TEST_F(TargetShuffleTest, AOneToOneCopyIsOneShuffleBetweenTheTwoImages) {
  texa = 0x40 | 1 << 15 | uint64_t{0x7F} << 32;
  context.fba = 1;
  context.frame = FrameReg(0, 10, 0x02, 0x00000007);  // the low colour bits a 16-bit pixel drops
  // Pixels (8, 40)-(72, 104) from texels 16 columns left and 8 rows down of each.
  Route(Copy(8, 40, 72, 104, 16, 8));
  EXPECT_EQ(renderer->Count("Draw"), 0u);
  ASSERT_EQ(renderer->shuffles.size(), 1u);
  const uint32_t expected[20] = {0,   10,  0,      0x02,   8,    40,        72,
                                 104, 16,  8,      0x2000, 10,   0x32,      kDepthPage,
                                 640, 512, 0xFFFF, 0x40,   0x7F, 1 | 1 << 8};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(renderer->shuffles[0].words[i], expected[i]) << i;

  // Rows 40-104 of the view are rows 0-64 of the target after rounding to view pages: page rows
  // 0 and 1, columns 0-127 (pages 0 and 1 of each row).
  const GpuTarget& colour = bridge.targets.at(GpuTargetKey{0, 0x00, 10, 0});
  EXPECT_TRUE(colour.writeBackPending);
  EXPECT_EQ(colour.dirtyFirst, 0u);
  EXPECT_EQ(colour.dirtyEnd, 2u * 10 * 32);
  EXPECT_EQ(colour.dirtyPages[0], 0b11u | 0b11u << 10);
}

TEST_F(TargetShuffleTest, AFrameInsideALargerTargetShufflesThereRowsDown) {
  GpuTarget& colour = bridge.targets.at(GpuTargetKey{0, 0x00, 10, 0});
  colour.drawnToBlock = colour.fullEndBlock;  // drawn to its end, as a picture leaves it
  // 80 pages in at width 10: 8 page rows, 256 rows of the 32-bit target.
  context.frame = FrameReg(80, 10, 0x02);
  Route(Copy(0, 0, 64, 64));
  ASSERT_EQ(renderer->shuffles.size(), 1u);
  EXPECT_EQ(renderer->shuffles[0].words[0], 0u);
  EXPECT_EQ(renderer->shuffles[0].words[2], 80u);
  EXPECT_EQ(colour.dirtyFirst, 80u * 32);
  EXPECT_EQ(colour.dirtyEnd, 90u * 32);
  EXPECT_EQ(bridge.targets.count(GpuTargetKey{0, 0x00, 10, 80}), 0u);
}

TEST_F(TargetShuffleTest, DrawsThatAreNoExactCopyTakeTheNormalRoad) {
  uint32_t nibble = 0;
  // Over a PSMZ24 buffer a 16-bit texel is usable only as the low half of its depth word.
  uint32_t lowColumn = 0, highColumn = 0;
  for (uint32_t x = 0; x < 64; ++x) {
    const uint32_t address = gs::PixelAddressFast(kDepthPage * 32, 10, x, 0, 0x32, nibble);
    ((address & 2) == 0 ? lowColumn : highColumn) = x;
  }
  struct Case {
    const char* what;
    std::function<void(TargetShuffleTest&)> change;
    std::vector<gs::Vertex> vertices;
    bool shuffled;
    uint64_t prim = kShufflePrim;
  };
  const std::vector<Case> cases = {
      {"the copy itself", [](auto&) {}, Copy(0, 0, 64, 32), true},
      {"texel corners (U fraction 0)",
       [](auto&) {},
       {Corner(0, 0, 0, 8), Corner(64, 32, 64 * 16, 32 * 16 + 8)},
       false},
      {"two texels a pixel",
       [](auto&) {},
       {Corner(0, 0, 8, 8), Corner(64, 32, 128 * 16 + 8, 32 * 16 + 8)},
       false},
      {"a pixel off whole coordinates",
       [](auto&) {},
       {Corner(0.5f, 0, 8, 8), Corner(64.5f, 32, 64 * 16 + 8, 32 * 16 + 8)},
       false},
      {"bilinear filtering", [](auto& t) { t.context.tex1 = 1 << 5; }, Copy(0, 0, 64, 32), false},
      {"a PSMCT16 texture", [](auto& t) { t.context.tex0 = Tex0(kDepthPage * 32, 10, 0x02); },
       Copy(0, 0, 64, 32), false},
      {"a PSMZ16 depth buffer as the source", [](auto& t) { t.DepthFormat(0x32); },
       Copy(0, 0, 64, 32), false},
      {"PSMZ24 texels in the high halves", [](auto& t) { t.DepthFormat(0x31); }, Copy(0, 0, 64, 32),
       false},
      {"one PSMZ24 texel in a high half", [](auto& t) { t.DepthFormat(0x31); },
       Copy(highColumn, 0, highColumn + 1, 1), false},
      {"one PSMZ24 texel in a low half", [](auto& t) { t.DepthFormat(0x31); },
       Copy(lowColumn, 0, lowColumn + 1, 1), true},
      {"texels past a 64-texel texture",
       [](auto& t) { t.context.tex0 = Tex0(kDepthPage * 32, 10, 0x32, 6); }, Copy(0, 0, 64, 32, 1),
       false},
      {"no depth buffer holds the texture",
       [](auto& t) { t.context.tex0 = Tex0(0x180 * 32, 10, 0x32); }, Copy(0, 0, 64, 32), false},
      {"a 32-bit frame", [](auto& t) { t.context.frame = FrameReg(0, 10, 0x00); },
       Copy(0, 0, 64, 32), false},
      {"blended", [](auto& t) { t.context.alpha = 0x44; }, Copy(0, 0, 64, 32), false,
       kShufflePrim | 1 << 6},
      {"blended so that the copy stays", [](auto& t) { t.context.alpha = 0x05; },
       Copy(0, 0, 64, 32), true, kShufflePrim | 1 << 6},
      {"depth written", [](auto& t) { t.context.zbuf = 0; }, Copy(0, 0, 64, 32), false},
      {"modulated", [](auto& t) { t.context.tex0 &= ~(uint64_t{1} << 35); }, Copy(0, 0, 64, 32),
       false},
      {"a renderer without shuffles", [](auto& t) { t.renderer->hasShuffle = false; },
       Copy(0, 0, 64, 32), false},
  };
  const gs::ContextRegisters plain = context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context = plain;
    DepthFormat(0x30);
    renderer->hasShuffle = true;
    renderer->calls.clear();
    renderer->shuffles.clear();
    ResetRouting();
    c.change(*this);
    Route(c.vertices, c.prim);
    EXPECT_EQ(renderer->shuffles.size(), c.shuffled ? 1u : 0u);
    EXPECT_EQ(renderer->Count("Draw"), c.shuffled ? 0u : 1u);
  }
}

TEST_F(TargetShuffleTest, CopiesThatCoverNothingAreDropped) {
  struct Case {
    const char* what;
    uint64_t scissor;
    uint32_t fbmsk;
  };
  const Case cases[] = {
      // Routing keeps a sprite that ends where the scissor begins; the copy has no pixel left.
      {"scissor leaves no column", ScissorReg(64, 639, 0, 1023), 0},
      {"every bit a 16-bit pixel holds masked", ScissorReg(0, 639, 0, 1023), 0x80F8F8F8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renderer->calls.clear();
    context.scissor = c.scissor;
    context.frame = FrameReg(0, 10, 0x02, c.fbmsk);
    Route(Copy(0, 0, 64, 32));
    EXPECT_TRUE(renderer->calls.empty()) << renderer->calls.front();
    EXPECT_FALSE(bridge.targets.at(GpuTargetKey{0, 0x00, 10, 0}).writeBackPending);
  }
  // A mask that leaves one bit still copies.
  context.scissor = ScissorReg(0, 639, 0, 1023);
  context.frame = FrameReg(0, 10, 0x02, 0x80F8F8F0);
  Route(Copy(0, 0, 64, 32));
  ASSERT_EQ(renderer->shuffles.size(), 1u);
  EXPECT_EQ(renderer->shuffles[0].words[16], 1u);
}

TEST(ShuffleWriteMaskTest, EachFiveBitChannelAndAlphaFollowTheirFrameMaskBits) {
  EXPECT_EQ(ShuffleWriteMask(0), 0xFFFFu);
  EXPECT_EQ(ShuffleWriteMask(0x00000007), 0xFFFFu);  // bits a 16-bit pixel never holds
  EXPECT_EQ(ShuffleWriteMask(0x000000F8), 0xFFE0u);
  EXPECT_EQ(ShuffleWriteMask(0x0000F800), 0xFC1Fu);
  EXPECT_EQ(ShuffleWriteMask(0x00F80000), 0x83FFu);
  EXPECT_EQ(ShuffleWriteMask(0x80000000), 0x7FFFu);
  EXPECT_EQ(ShuffleWriteMask(0x00000010), 0xFFFDu);
  EXPECT_EQ(ShuffleWriteMask(0x80F8F8F8), 0u);
}

TEST_F(TargetShuffleTest, TheVerdictCacheStartsAgainAfter4097Checks) {
  Route(Copy(0, 0, 1, 1));
  Route(Copy(0, 0, 1, 1));
  EXPECT_EQ(ShuffleVerdicts().Size(), 1u);
  renderer->record = false;
  for (uint32_t i = 1; i < 4097; ++i) Route(Copy(i % 64, i / 64, i % 64 + 1, i / 64 + 1));
  EXPECT_EQ(ShuffleVerdicts().Size(), 4097u);
  renderer->record = true;
  renderer->shuffles.clear();
  Route(Copy(0, 100, 1, 101));
  EXPECT_EQ(ShuffleVerdicts().Size(), 1u);
  EXPECT_EQ(renderer->shuffles.size(), 1u);
}

}  // namespace
}  // namespace ps2host
