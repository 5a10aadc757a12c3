// The bridge over the real renderer on lavapipe: a partial transfer patched into drawn memory,
// local copies on the GPU copy against the GS model's own copies, and a frame read back while
// the HD upscaler is on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"

namespace ps2host {
namespace {

class BridgeOnLavapipe : public testing::BridgeOnLavapipeFixture {
 protected:
  gs::Gs reference;  // the same work without a GPU

  std::vector<uint8_t> GpuCopy(uint32_t first, uint32_t end) {
    std::vector<uint8_t> bytes(size_t{end - first} * 256);
    bridge->Renderer().MemoryRead(first, end, bytes.data());
    return bytes;
  }
  static void Transfer(gs::Gs& model, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                       const std::vector<uint32_t>& data) {
    model.WriteRegister(0x50, uint64_t{0x200} << 32 | uint64_t{1} << 48);
    model.WriteRegister(0x51, uint64_t{x} << 32 | uint64_t{y} << 48);
    model.WriteRegister(0x52, uint64_t{w} | uint64_t{h} << 32);
    model.WriteRegister(0x53, 0);
    model.ImageData(data.data(), static_cast<uint32_t>(data.size() / 4));
  }
};

TEST_F(BridgeOnLavapipe, PartialTransferOverDrawnBlocksKeepsTheDrawingAround) {
  // A 64 x 64 PSMCT32 target at FBP 0x10 (block 0x200) filled with one colour on the GPU.
  GpuTarget* t = bridge->Reload(0x10, 1, 0x00, 0, 64, 64, 64, false);
  ps2gpu::GsDrawState state;
  state.fbp = 0x10;
  state.fbw = 1;
  state.width = 64;
  state.height = 64;
  state.scissorX1 = 63;
  state.scissorY1 = 63;
  state.sprite = 1;
  ps2gpu::GsVertex v[6];
  const float corners[6][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 0}, {64, 64}, {0, 64}};
  for (int i = 0; i < 6; ++i) {
    v[i].x = corners[i][0];
    v[i].y = corners[i][1];
    v[i].r = 0x10;
    v[i].g = 0x20;
    v[i].b = 0x30;
    v[i].a = 0x40;
    v[i].q = 1;
  }
  bridge->Renderer().Draw(state, v, 6);
  bridge->MarkDrawn(*t, 0, 64, 64, 0);

  // A transfer of 10 x 5 pixels at (3, 2): parts of two 8 x 8 blocks.
  std::vector<uint32_t> data(52);
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0xA0000000u + static_cast<uint32_t>(i);
  Transfer(gs, 3, 2, 10, 5, data);
  EXPECT_EQ(bridge->patchFlushes, 1u);
  EXPECT_EQ(bridge->blockStates[0x200], GpuAhead);  // patched, never read back
  EXPECT_EQ(bridge->blocksToCpu, 0u);

  const std::vector<uint8_t> copy = GpuCopy(0x200, 0x220);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint32_t nibble = 0;
      const uint32_t address = gs::PixelAddress(0x200, 1, x, y, 0x00, nibble);
      uint32_t pixel = 0;
      std::memcpy(&pixel, copy.data() + (address - 0x200 * 256), 4);
      const bool written = x >= 3 && x < 13 && y >= 2 && y < 7;
      const uint32_t expected = written ? data[(y - 2) * 10 + (x - 3)] : 0x40302010u;
      ASSERT_EQ(pixel, expected) << x << "," << y;
    }
  }
}

TEST_F(BridgeOnLavapipe, LocalCopiesMatchTheGsModelForEveryPageSize) {
  struct Case {
    const char* name;
    uint32_t psm, sbw, dbw, sx, sy, dx, dy, w, h;
  };
  const Case cases[] = {
      {"PSMCT32 64 x 32 pages", 0x00, 2, 3, 5, 7, 60, 33, 70, 40},
      {"PSMCT24", 0x01, 2, 2, 0, 0, 9, 3, 30, 20},
      {"PSMCT16 64 x 64 pages", 0x02, 2, 2, 3, 60, 17, 1, 90, 70},
      {"PSMT8 128 x 64 pages", 0x13, 2, 4, 1, 2, 100, 65, 120, 50},
      {"PSMT4 128 x 128 pages", 0x14, 4, 2, 7, 3, 2, 130, 100, 120},
      {"PSMT8H", 0x1B, 2, 2, 11, 5, 1, 40, 40, 30},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; i += 4) {
      const uint32_t word = static_cast<uint32_t>(random());
      std::memcpy(gs.localMemory.get() + i, &word, 4);
      std::memcpy(reference.localMemory.get() + i, &word, 4);
    }
    bridge->blockStates.fill(CpuAhead);  // the GPU copy sees the bytes when they are needed
    const uint64_t bitblt = uint64_t{0x100} | uint64_t{c.sbw} << 16 | uint64_t{c.psm} << 24 |
                            uint64_t{0x2000} << 32 | uint64_t{c.dbw} << 48 | uint64_t{c.psm} << 56;
    const uint64_t pos =
        uint64_t{c.sx} | uint64_t{c.sy} << 16 | uint64_t{c.dx} << 32 | uint64_t{c.dy} << 48;
    const uint64_t reg = uint64_t{c.w} | uint64_t{c.h} << 32;
    const uint64_t copies = bridge->localCopies;
    for (gs::Gs* model : {&gs, &reference}) {
      model->WriteRegister(0x50, bitblt);
      model->WriteRegister(0x51, pos);
      model->WriteRegister(0x52, reg);
      model->WriteRegister(0x53, 2);
    }
    ASSERT_EQ(bridge->localCopies, copies + 1) << "not copied on the GPU";
    // The destination blocks are the GPU's now; reading them back gives the GS model's bytes.
    gs.memoryAccessHook(0x2000, 0x4000, false);
    ASSERT_EQ(std::memcmp(gs.localMemory.get() + 0x2000 * 256,
                          reference.localMemory.get() + 0x2000 * 256, 0x2000 * 256),
              0);
  }
}

TEST_F(BridgeOnLavapipe, ClutLoadsOnTheGpuDecodeLikeTheGsModel) {
  std::mt19937 random(11);
  for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; i += 4) {
    const uint32_t word = static_cast<uint32_t>(random());
    std::memcpy(gs.localMemory.get() + i, &word, 4);
  }
  std::memcpy(reference.localMemory.get(), gs.localMemory.get(), gs::Gs::kLocalMemoryBytes);
  bridge->Renderer().MemoryWrite(0, 0x4000, gs.localMemory.get());
  // The last four blocks, where the CLUT lies, were drawn on the GPU: only its copy has them.
  std::vector<uint8_t> drawn(4 * 256);
  for (uint8_t& b : drawn) b = static_cast<uint8_t>(random());
  bridge->Renderer().MemoryWrite(0x3FFC, 0x4000, drawn.data());
  std::memcpy(reference.localMemory.get() + 0x3FFC * 256, drawn.data(), drawn.size());
  for (uint32_t b = 0x3FFC; b < 0x4000; ++b) bridge->blockStates[b] = GpuAhead;

  struct Case {
    const char* name;
    bool csm2;
    bool onGpu;
  };
  const Case cases[] = {{"CSM1 over GPU data: loaded on the GPU", false, true},
                        {"CSM2: loaded by the GS model", true, false}};
  uint64_t tbp = 0x800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t clutTex0 = uint64_t{0x14} << 20 | uint64_t{0x3FFC} << 37 |
                              uint64_t{c.csm2} << 55 | uint64_t{0x13} << 56 | uint64_t{1} << 61;
    for (gs::Gs* model : {&gs, &reference}) {
      model->texclut = c.csm2 ? (1 | uint64_t{0} << 6 | uint64_t{0} << 12) : 0;
      model->WriteRegister(0x06, clutTex0);
    }
    EXPECT_EQ(bridge->clutLoadsOnGpu, 1u);  // the first case's load, and no other
    if (c.onGpu) {
      EXPECT_EQ(bridge->cpuClutRows, 0xFFF7u);  // row 3 only
      EXPECT_EQ(bridge->gpuClutLoads[3], 1u);
      EXPECT_EQ(bridge->gpuClutLoads[2] + bridge->gpuClutLoads[4], 0u);
    } else {
      EXPECT_EQ(bridge->cpuClutRows & 1, 1u);
    }
    // A 32 x 16 PSMT4 texture whose palette is CSA 0x13's row.
    gs::ContextRegisters context;
    const uint32_t csa = c.csm2 ? 0 : 0x13;
    context.tex0 = tbp | uint64_t{2} << 14 | uint64_t{0x14} << 20 | uint64_t{5} << 26 |
                   uint64_t{4} << 30 | uint64_t{1} << 34 | uint64_t{csa} << 56;
    const uint64_t key = bridge->textures.Get(*bridge, context, 0, 32, 16, 1);
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(bridge->Renderer().ReadTexture(key, &pixels, &w, &h));
    ASSERT_EQ(w, 32u);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        const uint32_t index = gs::ReadPixel(reference, static_cast<uint32_t>(tbp), 2, x, y, 0x14);
        ASSERT_EQ(pixels[y * w + x], (*reference.clut)[(csa * 16 + index) & 0xFF]) << x << "," << y;
      }
    }
    tbp += 0x100;
  }
}

// With the HD upscaler on, a textured draw samples a 4x texture, but reading the frame back
// (TRXDIR 1) gives the target's own pixels at the frame's size: neither the CPU's stale bytes
// nor the scaled texture's.
TEST_F(BridgeOnLavapipe, AReadBackWithTheUpscalerOnGivesTheTargetsOwnPixels) {
  SetActiveBridge(bridge.get());  // draws route to the active bridge
  struct Undo {
    ~Undo() {
      TheTextureSwitches().hdOn = false;
      SetActiveBridge(nullptr);
    }
  } undo;
  TheTextureSwitches().hdScale = 4;
  TheTextureSwitches().hdOn = true;
  constexpr uint32_t kStale = 0xEEEEEEEEu;
  std::memset(gs.localMemory.get(), 0xEE, gs::Gs::kLocalMemoryBytes);
  bridge->blockStates.fill(CpuAhead);

  // A 16 x 16 PSMCT32 texture at block 0x1800 of 4 x 4 squares, hard edges for the upscaler,
  // in the CPU's copy of GS memory (a texture decoded from the GPU's copy is never upscaled).
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t texel = (x / 4 + y / 4) % 2 != 0 ? 0x00F0F0F0u : 0x00102030u;
      gs.WritePixel(0x1800, 1, x, y, 0, texel | 0x80000000u);
    }
  }

  // Into a 64 x 16 frame at block 0: the texture one to one at x 0-15, a flat sprite at x 32-47.
  gs.WriteRegister(0x4C, uint64_t{1} << 16);                        // FRAME_1: FBW 1
  gs.WriteRegister(0x4E, uint64_t{1} << 32);                        // ZBUF_1: no depth writes
  gs.WriteRegister(0x40, uint64_t{63} << 16 | uint64_t{15} << 48);  // SCISSOR_1: 64 x 16
  gs.WriteRegister(0x47, 0);
  gs.WriteRegister(0x18, 0);
  gs.WriteRegister(0x1A, 1);
  gs.WriteRegister(0x14, 0);
  gs.WriteRegister(0x08, 0);
  gs.WriteRegister(0x06, uint64_t{0x1800} | uint64_t{1} << 14 | uint64_t{4} << 26 |
                             uint64_t{4} << 30 | uint64_t{1} << 34 | uint64_t{1} << 35);
  const uint64_t q = uint64_t{0x3F800000} << 32;
  auto vertex = [this](uint32_t x, uint32_t y) {
    gs.WriteRegister(0x05, uint64_t{x << 4} | uint64_t{y << 4} << 16);
  };
  gs.WriteRegister(0x00, 0x116);  // a textured sprite, UV
  gs.WriteRegister(0x01, q | 0x80808080u);
  gs.WriteRegister(0x03, 0);
  vertex(0, 0);
  gs.WriteRegister(0x03, uint64_t{16 << 4} | uint64_t{16 << 4} << 16);
  vertex(16, 16);
  gs.WriteRegister(0x00, 0x006);  // a flat sprite
  gs.WriteRegister(0x01, q | 0x11223344u);
  vertex(32, 0);
  vertex(48, 16);

  bool upscaled = false;
  for (const auto& [key, entry] : bridge->textures.entries) upscaled |= entry.upscale == 4;
  ASSERT_TRUE(upscaled) << "the texture was not decoded through the upscaler";

  // The frame's rows back to the host, as a game reads them.
  gs.WriteRegister(0x50, uint64_t{1} << 16);
  gs.WriteRegister(0x51, 0);
  gs.WriteRegister(0x52, uint64_t{64} | uint64_t{16} << 32);
  gs.WriteRegister(0x53, 1);
  std::vector<uint32_t> read(64 * 16);
  ASSERT_EQ(gs.ReadTransfer(reinterpret_cast<uint8_t*>(read.data()), read.size() / 4),
            read.size() / 4);

  std::vector<uint32_t> target;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(bridge->Renderer().ReadTarget(0, 1, 0, &target, &w, &h));
  ASSERT_EQ(w, 64u);
  ASSERT_GE(h, 16u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t word = read[y * 64 + x];
      ASSERT_EQ(word, target[y * w + x]) << x << "," << y;
      if (x < 16) {
        ASSERT_NE(word, kStale) << x << "," << y;
        ASSERT_EQ(word >> 24, 0x80u) << x << "," << y;  // the texture's alpha, decal
      } else if (x >= 32 && x < 48) {
        ASSERT_EQ(word, 0x11223344u) << x << "," << y;
      } else {
        ASSERT_EQ(word, kStale) << x << "," << y;  // undrawn: GS memory as it was
      }
    }
  }
}

}  // namespace
}  // namespace ps2host
