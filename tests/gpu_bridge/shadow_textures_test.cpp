// In the shadow modes the software GS keeps GS memory and decodes the textures the GPU samples:
// routed through the GS model's own draw hook onto a recording renderer, a texture is sent when it
// may differ from the one sent last, and only then.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

constexpr uint32_t kTexturePage = 0x80;
constexpr uint64_t kSprite = 6, kTextured = 1 << 4 | 1 << 8;

uint64_t Frame(uint32_t fbp) { return fbp | uint64_t{10} << 16; }
// A 4 x 4 PSMCT32 texture, one page wide.
uint64_t Tex0(uint32_t page) {
  return uint64_t{page * 32} | uint64_t{1} << 14 | uint64_t{2} << 26 | uint64_t{2} << 30;
}

class ShadowTexturesTest : public ::testing::Test, public BridgeFixture {
 protected:
  ShadowTexturesTest() {
    bridge.instead = false;
    SetActiveBridge(&bridge);
    ResetRouting();
    gs.drawHook = [](const gs::Gs::DrawCall& call) { RouteDraw(call, 0); };
    gs.WriteRegister(0x4C, Frame(0));
    gs.WriteRegister(0x40, uint64_t{639} << 16 | uint64_t{447} << 48);
    gs.WriteRegister(0x4E, uint64_t{1} << 32);
    gs.WriteRegister(0x06, Tex0(kTexturePage));
    for (uint32_t i = 0; i < 16; ++i) {
      gs.WritePixel(kTexturePage * 32, 1, i % 4, i / 4, 0x00, 0x80000000u | i);
    }
  }
  ~ShadowTexturesTest() override {
    SetActiveBridge(nullptr);
    ResetRouting();
  }

  void Sprite(uint64_t flags, uint32_t colour = 0x80402010) {
    gs.WriteRegister(0x00, kSprite | flags);
    gs.WriteRegister(0x01, colour);
    gs.WriteRegister(0x03, 0);
    gs.WriteRegister(0x05, 0);
    gs.WriteRegister(0x03, 4 << 4 | (4 << 4) << 16);
    gs.WriteRegister(0x05, 16 << 4 | (16 << 4) << 16);
  }
  size_t Uploads() const { return renderer->Count("UploadTexture"); }

  // Host to local: the 4 x 4 texels made anew.
  void Upload(uint32_t value) {
    gs.WriteRegister(0x50, uint64_t{kTexturePage * 32} << 32 | uint64_t{1} << 48);
    gs.WriteRegister(0x51, 0);
    gs.WriteRegister(0x52, 4 | uint64_t{4} << 32);
    gs.WriteRegister(0x53, 0);
    std::vector<uint32_t> texels(16, value);
    gs.ImageData(texels.data(), 4);
  }
};

TEST_F(ShadowTexturesTest, TheSoftwareTextureIsSentAgainOnlyWhenItMayHaveChanged) {
  Sprite(kTextured);
  ASSERT_EQ(Uploads(), 1u);
  EXPECT_EQ(renderer->Named("UploadTexture")[0].args[0], Tex0(kTexturePage));
  ASSERT_EQ(renderer->uploadedTexels.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(renderer->uploadedTexels[i], 0x80000000u | i) << i;
  EXPECT_EQ(renderer->drawnStates.back().textureKey, Tex0(kTexturePage));

  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 1u) << "nothing changed";

  gs.WriteRegister(0x3B, 0x40);
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 2u) << "TEXA";

  Upload(0x12345678);
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 3u) << "a transfer";
  EXPECT_EQ(renderer->uploadedTexels[5], 0x12345678u);

  // A routed draw elsewhere leaves the texture alone; one into its blocks renders to it.
  Sprite(0);
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 3u) << "a draw into another buffer";
  gs.WriteRegister(0x4C, Frame(kTexturePage));
  Sprite(0, 0x11223344);
  gs.WriteRegister(0x4C, Frame(0));
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 4u) << "a draw into the texture";
  EXPECT_EQ(renderer->uploadedTexels[0], 0x11223344u);

  // TEX0 with only its CLUT-load bits changed keeps the key but is another texture setting.
  gs.WriteRegister(0x06, Tex0(kTexturePage) | uint64_t{1} << 61);
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 5u) << "TEX0";
  EXPECT_EQ(renderer->Named("UploadTexture")[4].args[0], Tex0(kTexturePage));
  Sprite(kTextured);
  EXPECT_EQ(Uploads(), 5u);
}

// A mip-mapped texture goes up as the renderer's strip, each level below the one before it, with
// the draw's mip word set, so that the GPU samples the level the software GS does; a transfer into
// a later level alone sends it again.
TEST_F(ShadowTexturesTest, AMipMappedTextureIsSentWithItsLevels) {
  constexpr uint32_t kLevelPage = 0x90;
  for (uint32_t i = 0; i < 4; ++i) gs.WritePixel(kLevelPage * 32, 1, i % 2, i / 2, 0x00, 0x40 + i);
  gs.WriteRegister(0x14, 1 | 1 << 2 | 2 << 6 | uint64_t{16} << 32);  // LCM 1, MXL 1, K 1.0
  gs.WriteRegister(0x34, kLevelPage * 32 | 1 << 14);
  Sprite(kTextured);
  ASSERT_EQ(Uploads(), 1u);
  ASSERT_EQ(renderer->uploadedTexels.size(), 4u * 6);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(renderer->uploadedTexels[i], 0x80000000u | i) << i;
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(renderer->uploadedTexels[(4 + i / 2) * 4 + i % 2], 0x40u + i) << i;
  }
  EXPECT_NE(renderer->drawnStates.back().mipWord, 0u);
  EXPECT_EQ(renderer->drawnStates.back().mipWord, gs::NoMipmaps(gs.contexts[0]));

  gs.WritePixel(kLevelPage * 32, 1, 1, 1, 0x00, 0x99);
  Sprite(kTextured);
  ASSERT_EQ(Uploads(), 2u) << "a write into level 1";
  EXPECT_EQ(renderer->uploadedTexels[5 * 4 + 1], 0x99u);

  // Without levels the texture is level 0 alone again.
  gs.WriteRegister(0x14, 0);
  Sprite(kTextured);
  ASSERT_EQ(Uploads(), 3u);
  EXPECT_EQ(renderer->uploadedTexels.size(), 16u);
  EXPECT_EQ(renderer->drawnStates.back().mipWord, 0u);
}

}  // namespace
}  // namespace ps2host
