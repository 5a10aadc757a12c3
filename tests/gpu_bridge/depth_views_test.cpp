// Constant-depth sprites over a depth buffer that aliases a PSMCT32 target: one colour quad per
// 32 x 16 block, placed where the depth pixels' words lie in the colour target.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

class DepthViewsTest : public ::testing::Test, public BridgeFixture {
 protected:
  ps2gpu::GsDrawState Sprite() {
    ps2gpu::GsDrawState s;
    s.sprite = 1;
    s.fbp = 0;
    s.fbw = 10;
    s.zbp = 0;
    return s;
  }
  std::vector<ps2gpu::GsVertex> Corners(float x0, float y0, float x1, float y1, uint32_t z) {
    std::vector<ps2gpu::GsVertex> v(6);
    const float c[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 6; ++i) {
      v[i].x = c[i][0];
      v[i].y = c[i][1];
      v[i].z = z;
    }
    return v;
  }
};

TEST_F(DepthViewsTest, ClearingSpriteBecomesOneQuadPerBlock) {
  GpuTarget& f = MakeTarget(0x00, 10, 0x00, 640, 448);
  const std::vector<ps2gpu::GsVertex> v = Corners(0, 0, 64, 32, 0x00ABCDEF);
  const uint64_t callsBefore = TheRoutingState().rendererCalls;
  ASSERT_TRUE(ZViews(bridge, f, Sprite(), 0x31, v.data(), 6, 0, 0));
  const auto draws = renderer->Named("Draw");
  ASSERT_EQ(draws.size(), 4u);  // 2 x 2 blocks of 32 x 16
  // Each quad is a renderer call that routing memos must see.
  EXPECT_EQ(TheRoutingState().rendererCalls - callsBefore, 4u);
  EXPECT_EQ(draws[0].args, (std::vector<uint64_t>{0, 10, 0, 0xFF000000u, 6}));
  // Each quad lies where the words of its depth pixels are in the colour target: the depth
  // block (0, 0)-(32, 16) first, then (32, 0), (0, 16), (32, 16).
  const uint32_t depthCorners[4][2] = {{0, 0}, {32, 0}, {0, 16}, {32, 16}};
  for (int q = 0; q < 4; ++q) {
    const ps2gpu::GsVertex* quad = renderer->drawnVertices[q].data();
    EXPECT_EQ(quad[0].r, 0xEF);
    EXPECT_EQ(quad[0].b, 0xAB);
    EXPECT_EQ(quad[4].x - quad[0].x, 32.0f);
    EXPECT_EQ(quad[4].y - quad[0].y, 16.0f);
    for (uint32_t dy : {0u, 15u}) {
      for (uint32_t dx : {0u, 31u}) {
        uint32_t nibble = 0;
        const uint32_t depth =
            gs::PixelAddress(0, 10, depthCorners[q][0] + dx, depthCorners[q][1] + dy, 0x31, nibble);
        const uint32_t colour =
            gs::PixelAddress(0, 10, static_cast<uint32_t>(quad[0].x) + dx,
                             static_cast<uint32_t>(quad[0].y) + dy, 0x00, nibble);
        EXPECT_EQ(depth, colour) << q;
      }
    }
  }
  EXPECT_TRUE(f.writeBackPending);
  EXPECT_EQ(f.lastRect[0], 0u);
  EXPECT_EQ(f.drawnHeight, 32u);
  EXPECT_EQ(f.drawnWidth, 64u);
}

TEST_F(DepthViewsTest, DeclinedCasesAndAnEmptyRectangle) {
  GpuTarget& f = MakeTarget(0x00, 10, 0x00, 640, 448);
  std::vector<ps2gpu::GsVertex> v = Corners(0, 0, 64, 32, 7);
  ps2gpu::GsDrawState s = Sprite();
  EXPECT_FALSE(ZViews(bridge, f, s, 0x32, v.data(), 6, 0, 0));  // a 16-bit depth format
  EXPECT_FALSE(ZViews(bridge, f, s, 0x30, v.data(), 3, 0, 0));  // not six records
  v[4].z = 8;
  EXPECT_FALSE(ZViews(bridge, f, s, 0x30, v.data(), 6, 0, 0));  // not one depth
  v[4].z = 7;
  s.fbp = 1;
  EXPECT_FALSE(ZViews(bridge, f, s, 0x30, v.data(), 6, 0, 0));  // another frame buffer
  s = Sprite();
  EXPECT_FALSE(ZViews(bridge, f, s, 0x30, v.data(), 6, 100, 0));  // left of the buffer
  const std::vector<ps2gpu::GsVertex> thin = Corners(10, 10, 10.2f, 40, 7);
  EXPECT_TRUE(ZViews(bridge, f, s, 0x30, thin.data(), 6, 0, 0));  // nothing to draw
  EXPECT_EQ(renderer->Count("Draw"), 0u);
}

TEST_F(DepthViewsTest, OffWithItsVariable) {
  platform::SetEnvironment("PS2HOST_GPU_Z_VIEWS", "1");
  GpuTarget& f = MakeTarget(0x00, 10, 0x00, 640, 448);
  const std::vector<ps2gpu::GsVertex> v = Corners(0, 0, 64, 32, 7);
  EXPECT_FALSE(ZViews(bridge, f, Sprite(), 0x30, v.data(), 6, 0, 0));
}

}  // namespace
}  // namespace ps2host
