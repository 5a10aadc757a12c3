// The PC-effect hook over the real renderer on lavapipe: an effect asked for through the GS
// model's effect registers changes the target, and a CPU read of GS memory sees the change.
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

class EffectsOnLavapipe : public testing::BridgeOnLavapipeFixture {
 protected:
  // Fills a 128 x 128 PSMCT32 target at FBP 0x20 (two pages wide) with one colour on the GPU.
  GpuTarget* PaintTarget(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GpuTarget* t = bridge->Reload(0x20, 2, 0x00, 0, 128, 128, 128, false);
    ps2gpu::GsDrawState state;
    state.fbp = 0x20;
    state.fbw = 2;
    state.width = 128;
    state.height = 128;
    state.scissorX1 = 127;
    state.scissorY1 = 127;
    state.sprite = 1;
    ps2gpu::GsVertex v[6];
    const float corners[6][2] = {{0, 0}, {128, 0}, {0, 128}, {128, 0}, {128, 128}, {0, 128}};
    for (int i = 0; i < 6; ++i) {
      v[i].x = corners[i][0];
      v[i].y = corners[i][1];
      v[i].r = r;
      v[i].g = g;
      v[i].b = b;
      v[i].a = a;
      v[i].q = 1;
    }
    bridge->Renderer().Draw(state, v, 6);
    bridge->MarkDrawn(*t, 0, 128, 128, 0);
    return t;
  }

  // The effect registers as the game layer writes them, then the effect value.
  void AskForEffect(uint64_t effect, uint64_t frame, uint64_t rect, const float* p, int count) {
    uint64_t words[14] = {frame, 0, rect};
    for (int i = 0; i < count; ++i) {
      words[3 + i / 2] |= uint64_t{testing::Bits(p[i])} << (i % 2 * 32);
    }
    for (uint32_t i = 0; i < 14; ++i) gs.WriteRegister(0x70 + i, words[i]);
    gs.WriteRegister(0x7E, effect);
  }
};

TEST_F(EffectsOnLavapipe, HalvingABufferInsideItsTargetReachesACpuRead) {
  ASSERT_TRUE(bridge->Renderer().HasEffects());
  PaintTarget(0x40, 0x82, 0xC8, 0x66);
  // A read before the effect takes the drawing back: only the effect can make the next one write
  // back again.
  gs.memoryAccessHook(0x400, 0x500, false);
  ASSERT_EQ(gs::ReadPixel(gs, 0x400, 2, 8, 68, 0x00), 0x66C88240u);
  // FBP 0x24 lies two page rows (64 rows) into the target: its rectangle (8,4)-(40,20) is rows
  // 68-83 of the target.
  const float half[3] = {0.5f, 0.5f, 0.5f};
  AskForEffect(240, 0x24 | uint64_t{2} << 16,
               8 | uint64_t{4} << 16 | uint64_t{40} << 32 | uint64_t{20} << 48, half, 3);

  // The CPU reads the target's blocks (the model's read hook, as a download would).
  gs.memoryAccessHook(0x400, 0x500, false);
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      const bool inside = x >= 8 && x < 40 && y >= 68 && y < 84;
      const uint32_t expected = inside ? 0x66644120u : 0x66C88240u;
      ASSERT_EQ(gs::ReadPixel(gs, 0x400, 2, x, y, 0x00), expected) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ps2host
