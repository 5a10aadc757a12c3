// The shadow modes over a real renderer on lavapipe: the software GS draws a scene of exact draws
// (flat sprites, decal textures one texel a pixel, a texture drawn into and sampled again), the
// GPU draws the same with the software GS's textures, and the frame's comparison finds every
// pixel in agreement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using namespace gs::testing;
using gs::kPsmCt32;
using gs::kPsmZ32;

constexpr uint32_t kTexturePage = 40;

// Exact draws only: sprites at whole coordinates, textures one texel a pixel from texel corners
// (every sample point at a texel centre), nearest filtering.
std::vector<uint8_t> ExactScene() {
  SceneStream stream;
  stream.StandardSetUp();
  const uint32_t w = SceneStream::kFrameWidth, h = SceneStream::kFrameHeight;
  const auto texture = [&](uint32_t x0, uint32_t y0, uint32_t size, uint64_t tex0) {
    stream.Ad({{kTex0, tex0},
               {kPrim, 6 | 1 << 4 | 1 << 8},
               {kUv, Uv16(0, 0)},
               {kXyz2, Xyz(x0 * 16, y0 * 16, 0)},
               {kUv, Uv16(size * 16, size * 16)},
               {kXyz2, Xyz((x0 + size) * 16, (y0 + size) * 16, 0)}});
  };
  stream.Ad({{kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
             {kZbuf, ZbufReg(8, kPsmZ32, true)},
             {kTex1, 0},
             {kPrim, 6},
             {kRgbaq, Rgba(200, 100, 50, 0x80)},
             {kXyz2, Xyz(0, 0, 0)},
             {kXyz2, Xyz(w * 16, h * 16, 0)}});
  // Decal and modulated 16 x 16 textures of the memory's pattern.
  const uint64_t decal = Tex0(kTexturePage * 32, 1, kPsmCt32, 4, 4, 1, 1);
  texture(8, 8, 16, decal);
  texture(40, 8, 16, Tex0((kTexturePage + 1) * 32, 1, kPsmCt32, 4, 4, 1, 0));
  // Drawn into, then sampled again: the texture must be the one just drawn.
  stream.Ad({{kFrame, FrameReg(kTexturePage, 1, kPsmCt32)},
             {kScissor, ScissorReg(0, 63, 0, 31)},
             {kPrim, 6},
             {kRgbaq, Rgba(10, 220, 30, 0x40)},
             {kXyz2, Xyz(0, 0, 0)},
             {kXyz2, Xyz(12 * 16, 12 * 16, 0)},
             {kFrame, FrameReg(0, 2, kPsmCt32)},
             {kScissor, ScissorReg(0, w - 1, 0, h - 1)}});
  texture(72, 40, 16, decal);
  stream.FrameEnd();
  return stream.Bytes();
}

// Draws over pixels no draw of the frame made (local memory's pattern): an opaque sprite and one
// blended over that pattern by its alpha.
std::vector<uint8_t> SceneOverMemory() {
  SceneStream stream;
  stream.StandardSetUp();
  stream.Ad({{kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
             {kZbuf, ZbufReg(8, kPsmZ32, true)},
             {kPrim, 6},
             {kRgbaq, Rgba(200, 100, 50, 0x80)},
             {kXyz2, Xyz(100 * 16, 80 * 16, 0)},
             {kXyz2, Xyz(120 * 16, 90 * 16, 0)},
             {kAlpha, AlphaReg(0, 1, 0, 1, 0)},
             {kPrim, 6 | 1 << 6},
             {kRgbaq, Rgba(40, 220, 90, 0x40)},
             {kXyz2, Xyz(16 * 16, 16 * 16, 0)},
             {kXyz2, Xyz(48 * 16, 40 * 16, 0)}});
  stream.FrameEnd();
  return stream.Bytes();
}

class ShadowOnLavapipe : public testing::BridgeOnLavapipeFixture,
                         public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    bridgeMode = GetParam();
    BridgeOnLavapipeFixture::SetUp();
    SetActiveBridge(bridge.get());
  }
  void TearDown() override {
    SetActiveBridge(nullptr);
    BridgeOnLavapipeFixture::TearDown();
  }
};

TEST_P(ShadowOnLavapipe, EveryPixelOfExactDrawsAgrees) {
  ASSERT_TRUE(ApplyStream(gs, ExactScene()));
  ::testing::internal::CaptureStderr();
  GpuFrameReport(0, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  const size_t at = err.find("[gpu-shadow] frame 0:");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  // The frame and the texture drawn into, each wholly in agreement.
  EXPECT_THAT(line, ::testing::HasSubstr(" 0/2/00 128x96 100.0%")) << line;
  EXPECT_THAT(line, ::testing::HasSubstr(" 28/1/00 12x12 100.0%")) << line;
  EXPECT_EQ(bridge->shadowFrames, 1u);
  EXPECT_DOUBLE_EQ(bridge->shadowAgreementSum, 1.0);
}

// The GPU target starts from the software GS's pixels: those no draw touched agree, and so does
// the blend over them.
TEST_P(ShadowOnLavapipe, PixelsTheFrameDidNotDrawAndBlendsOverThemAgree) {
  ASSERT_TRUE(ApplyStream(gs, SceneOverMemory()));
  ::testing::internal::CaptureStderr();
  GpuFrameReport(0, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[gpu-shadow] frame 0: 0/2/00 120x90 100.0%")) << err;
  EXPECT_DOUBLE_EQ(bridge->shadowAgreementSum, 1.0);
}

// The shadow modes leave points and lines to the software GS: a frame that drew one would
// disagree where it lies, so it is not compared, and the frames after it count as before.
TEST_P(ShadowOnLavapipe, AFrameWithAPointOrALineIsNotCompared) {
  struct Case {
    const char* name;
    uint64_t prim;
    std::vector<std::pair<uint32_t, uint64_t>> vertices;
  };
  const std::vector<Case> cases = {
      {"point", 0, {{kXyz2, Xyz(60 * 16, 50 * 16, 0)}}},
      {"line", 1, {{kXyz2, Xyz(4 * 16, 70 * 16, 0)}, {kXyz2, Xyz(120 * 16, 74 * 16, 0)}}},
      {"line strip",
       2,
       {{kXyz2, Xyz(4 * 16, 60 * 16, 0)},
        {kXyz2, Xyz(64 * 16, 90 * 16, 0)},
        {kXyz2, Xyz(120 * 16, 60 * 16, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->shadowFrames = 0;
    bridge->shadowAgreementSum = 0;
    // An exact frame with the primitive drawn over it in white, then the exact frame alone.
    SceneStream withPrimitive;
    withPrimitive.StandardSetUp();
    std::vector<std::pair<uint32_t, uint64_t>> writes = {
        {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
        {kPrim, 6},
        {kRgbaq, Rgba(200, 100, 50, 0x80)},
        {kXyz2, Xyz(0, 0, 0)},
        {kXyz2, Xyz(SceneStream::kFrameWidth * 16, SceneStream::kFrameHeight * 16, 0)},
        {kPrim, c.prim},
        {kRgbaq, Rgba(255, 255, 255, 0x80)}};
    writes.insert(writes.end(), c.vertices.begin(), c.vertices.end());
    withPrimitive.Ad(writes);
    withPrimitive.FrameEnd();
    ASSERT_TRUE(ApplyStream(gs, withPrimitive.Bytes()));
    ::testing::internal::CaptureStderr();
    GpuFrameReport(0, {});
    ASSERT_TRUE(ApplyStream(gs, SceneOverMemory()));
    GpuFrameReport(1, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("[gpu-shadow] frame 0: not compared, it drew points or "
                                          "lines, which only the software GS draws here (shown "
                                          "0)\n"))
        << err;
    EXPECT_THAT(err, ::testing::HasSubstr("[gpu-shadow] frame 1: 0/2/00 120x90 100.0%")) << err;
    EXPECT_EQ(GpuSummary(), "gpu-shadow: 1 frames compared, 100.0% of pixels agree on average");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ShadowOnLavapipe, ::testing::Values(0, 1), [](const auto& info) {
  return info.param == 0 ? "Shadow" : "ShadowWithTargets";
});

}  // namespace
}  // namespace ps2host
