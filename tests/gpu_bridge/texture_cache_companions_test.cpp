// The texture cache's page index, its decode on the GPU (upscale, size, dumps, tally) and pack
// replacements bound to its entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/texture_cache.h"
#include "gpu_bridge/texture_pack_index.h"
#include "platform/process.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;
using testing::RendererCall;

// Googletest builds a new object for each test, so bridge, GS state and renderer calls start
// afresh and no test depends on another's cache contents.
class CompanionsTest : public ::testing::Test, public BridgeFixture {
 protected:
  // Counts the records instead of stopping at the first, so an entry registered twice in a page
  // shows as 2.
  size_t InPage(uint32_t page, const TextureCache::Entry* entry) {
    size_t n = 0;
    for (const auto& record : bridge.textures.pages[page]) n += record.entry == entry;
    return n;
  }
  // Builds a one-level PSMCT32 request. Level 0 stands both in tbp0 and tbw and at index 0 of the
  // mip tables, and the two must agree. The request keeps a pointer, so the entry has to outlive
  // the decode.
  TextureCache::DecodeRequest Request(TextureCache::Entry& entry, uint32_t tbp, uint32_t w,
                                      uint32_t h) {
    TextureCache::DecodeRequest r;
    r.entry = &entry;
    r.psm = 0;
    r.tbp0 = tbp;
    r.tbw = 4;
    r.width = w;
    r.height = h;
    r.mips.count = 1;
    r.mips.base[0] = tbp;
    r.mips.width[0] = 4;
    return r;
  }
};

TEST_F(CompanionsTest, PageIndexHoldsAnEntryOnceInEachPageAndInvalidationTakesItOut) {
  TextureCache::Entry entry, other;
  // A page is 32 blocks and endBlock is exclusive: 0x3E0 / 32 = 31 and the last block 0x420 / 32 =
  // 33, so the entry spans pages 31 to 33. The other entry is one block in page 32.
  entry.firstBlock = 0x3E0;
  entry.endBlock = 0x421;
  other.firstBlock = 0x400;
  other.endBlock = 0x401;
  bridge.textures.Register(entry);
  bridge.textures.Register(entry);
  bridge.textures.Register(other);
  entry.valid = other.valid = 1;
  for (uint32_t page : {31u, 32u, 33u}) EXPECT_EQ(InPage(page, &entry), 1u) << page;
  EXPECT_EQ(InPage(30, &entry) + InPage(34, &entry), 0u);
  // One write that reaches the entry through two pages.
  bridge.textures.InvalidateBlocks(0x3FF, 0x411);
  EXPECT_FALSE(entry.valid);
  EXPECT_FALSE(entry.indexed);
  EXPECT_FALSE(other.valid);
  // The write ends at block 0x410, in page 32, yet page 33 held the entry too. Removal has to
  // follow the entry's own range, not the write's, or a stale pointer would stay in page 33.
  for (uint32_t page = 0; page < 512; ++page) {
    EXPECT_EQ(InPage(page, &entry), 0u);
    EXPECT_EQ(InPage(page, &other), 0u);
  }
  // An invalidation that misses leaves an entry alone.
  bridge.textures.Register(entry);
  entry.valid = 1;
  // The write starts at 0x421, the entry's exclusive end. Both lie in page 33, so the page's list
  // is reached and the block ranges alone decide that nothing overlaps.
  bridge.textures.InvalidateBlocks(0x421, 0x440);
  EXPECT_TRUE(entry.valid);
  bridge.textures.InvalidateBlocks(0x410, 0x411);
  EXPECT_FALSE(entry.valid);
  // Above the memory: marked, in no list.
  TextureCache::Entry high;
  // Block 0x4000 is page 512, one past the last list. Registering must mark the entry without
  // indexing beyond the page array.
  high.firstBlock = 0x4000;
  high.endBlock = 0x4010;
  bridge.textures.Register(high);
  EXPECT_TRUE(high.indexed);
  for (const auto& page : bridge.textures.pages) EXPECT_TRUE(page.empty());
}

TEST_F(CompanionsTest, UpscaleAndSizeByTextureSides) {
  renderer->hasUpscaler = true;
  struct Case {
    uint32_t asked, w, h, upscale;
    uint64_t bytes;
  };
  // Large textures get less than the factor asked for: 1024 x 512 gets 2 of 4, 2048 x 64 stays at
  // 1, and so does the tiny 4 x 4. An upscaled texture is charged 16/3 bytes a texel, 4 bytes
  // times the 4/3 of a full mip chain; 256 x 256 at 4 comes to 5592405 bytes. One left at 1 is
  // charged 4 bytes a texel.
  const Case cases[] = {
      {4, 1024, 512, 2, 2ull * 2 * 16 * 1024 * 512 / 3},
      {4, 256, 256, 4, 4ull * 4 * 16 * 256 * 256 / 3},
      {4, 4, 4, 1, 4ull * 4 * 4},
      {2, 512, 512, 2, 2ull * 2 * 16 * 512 * 512 / 3},
      {4, 2048, 64, 1, 4ull * 2048 * 64},
      {1, 256, 256, 1, 4ull * 256 * 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked << "x of " << c.w << " x " << c.h);
    TextureCache::Entry entry;
    entry.textureKey = 5;
    // Cleared on each pass, so that the total afterwards is the cost of this one entry.
    bridge.textures.cacheBytes = 0;
    bridge.textures.DecodeOnGpu(bridge, Request(entry, 0x100, c.w, c.h), c.asked);
    EXPECT_EQ(entry.upscale, c.upscale);
    EXPECT_EQ(entry.bytes, c.bytes);
    EXPECT_EQ(bridge.textures.cacheBytes, c.bytes);
    // The renderer is sent the factor asked for; the reduced factor shows in the entry.
    EXPECT_EQ(renderer->decodes.back().upscale, c.asked);
  }
  renderer->hasUpscaler = false;
  TextureCache::Entry entry;
  bridge.textures.DecodeOnGpu(bridge, Request(entry, 0x100, 256, 256), 4);
  EXPECT_EQ(entry.upscale, 1u);
}

TEST_F(CompanionsTest, DecodeWritesBackUploadsAndSendsTheRequest) {
  GpuTarget& t = MakeTarget(0x04, 4, 0x00, 256, 64);  // blocks 0x80..
  // 32 rows of 256 pixels are four PSMCT32 pages, blocks 0x80 to 0xFF. Block 0x100, marked below
  // as newer on the CPU, lies just past them, so the entry's range needs both a write-back and an
  // upload.
  bridge.MarkDrawn(t, 0, 256, 32, 0);
  bridge.blockStates[0x100] = CpuAhead;
  // Of the 16 rows the request names, the CPU holds 0 to 7 and rows 0 to 3 are uploaded already.
  // What is left to send is 0xFFFF & 0x00FF & ~0x000F = 0x00F0.
  bridge.cpuClutRows = 0x00FF;
  bridge.uploadedClutRows = 0x000F;
  TextureCache::Entry entry;
  entry.textureKey = 9;
  entry.firstBlock = 0x80;
  entry.endBlock = 0x120;
  TextureCache::DecodeRequest r = Request(entry, 0x80, 64, 64);
  // Fields of CLAMP from the low end: WMS, WMT, MINU, MAXU, MINV, MAXV. Each gets a different
  // value, so a swapped or misplaced field fails below.
  r.clamp =
      1 | 3 << 2 | uint64_t{5} << 4 | uint64_t{6} << 14 | uint64_t{7} << 24 | uint64_t{8} << 34;
  // TA0 is 0x80, AEM is bit 15 and TA1 sits in the upper half, so the low word reaches the
  // renderer as 0x8080.
  r.texa = 0x80 | 1 << 15 | uint64_t{0x7F} << 32;
  r.tex0 = uint64_t{21} << 56;
  r.clutRows = 0xFFFF;
  bridge.textures.DecodeOnGpu(bridge, r, 1);
  // The order matters: the decode reads the GPU's copy of memory and palette, so the write-back
  // and both uploads have to come before it.
  ASSERT_EQ(renderer->calls.size(), 4u);
  EXPECT_EQ(renderer->calls[0].name, "TargetToMemory");
  EXPECT_EQ(renderer->calls[1], (RendererCall{"MemoryWrite", {0x100, 0x101}}));
  EXPECT_EQ(renderer->calls[2], (RendererCall{"UploadClut", {0x00F0}}));
  EXPECT_EQ(renderer->calls[3], (RendererCall{"DecodeTexture", {9, 1}}));
  EXPECT_EQ(bridge.uploadedClutRows, 0x00FFu);
  const ps2gpu::GsDecodeRequest& d = renderer->decodes.back();
  EXPECT_EQ(d.tbp, 0x80u);
  EXPECT_EQ(d.tw, 64u);
  EXPECT_EQ(d.wms, 1u);
  EXPECT_EQ(d.wmt, 3u);
  EXPECT_EQ(d.minu, 5u);
  EXPECT_EQ(d.maxu, 6u);
  EXPECT_EQ(d.minv, 7u);
  EXPECT_EQ(d.maxv, 8u);
  EXPECT_EQ(d.texaLow, 0x8080u);
  EXPECT_EQ(d.ta1, 0x7Fu);
  EXPECT_EQ(d.csa, 21u);
  EXPECT_EQ(d.clut, nullptr);
  EXPECT_EQ(bridge.onGpu, 1u);
}

TEST_F(CompanionsTest, TexDumpWritesOnlyItsBaseAtMost64Times) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "texdump";
  std::filesystem::create_directories(folder);
  // The dumps go to the working directory, so it is switched to the test's folder and put back
  // after the loop.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  platform::SetEnvironment("PS2HOST_GPU_TEXDUMP", "3a00");
  platform::SetEnvironment("PS2HOST_GPU_COUNT", "1");
  // The primitive count becomes the last part of each dump's name, hence the _42 below.
  gs.primitives = 42;
  ::testing::internal::CaptureStderr();
  // Even passes use the dumped base and odd ones its neighbour, 70 each. 70 is more than the limit
  // of 64, so the cap is reached, while the tally goes on to 70 for both bases.
  for (int i = 0; i < 140; ++i) {
    TextureCache::Entry entry;
    entry.textureKey = 100 + i;
    bridge.textures.DecodeOnGpu(bridge, Request(entry, i % 2 == 0 ? 0x3A00 : 0x3A01, 4, 4), 1);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::filesystem::current_path(was);
  EXPECT_EQ(renderer->Count("ReadTexture"), 64u);
  EXPECT_TRUE(std::filesystem::exists(folder / "gpu_tex_63_42.rgba"));
  EXPECT_FALSE(std::filesystem::exists(folder / "gpu_tex_64_42.rgba"));
  // The bytes are the renderer's read-back: the recording renderer answers the key in each pixel.
  std::ifstream dumped(folder / "gpu_tex_1_42.rgba", std::ios::binary);
  // One word more than the 16 pixels of a 4 x 4 texture, so a file that is too long shows up in
  // gcount. Dump 1 comes from pass 2, whose key is 100 + 2 = 102.
  std::vector<uint32_t> pixels(17, 0);
  dumped.read(reinterpret_cast<char*>(pixels.data()), 17 * 4);
  EXPECT_EQ(dumped.gcount(), 64);
  EXPECT_EQ(pixels[0], 102u);
  EXPECT_EQ(pixels[15], 102u);
  EXPECT_NE(said.find("[texdump] gpu_tex_0_42.rgba: 4x4 psm 00, from the CPU's\n"),
            std::string::npos);
  EXPECT_EQ(bridge.textures.decodeTally.at("psm 00 tbp 3A00 tbw 4 4x4 clutrows 0"), 70u);
  EXPECT_EQ(bridge.textures.decodeTally.at("psm 00 tbp 3A01 tbw 4 4x4 clutrows 0"), 70u);
}

TEST_F(CompanionsTest, PackImageIsBoundEvenWhenItsCompanionFailsToUpload) {
  auto image = texture_pack::ImageFromPixels(std::vector<uint32_t>(16, 0xFF00FF00u), 4, 4);
  auto companion = texture_pack::ImageFromPixels(std::vector<uint32_t>(16, 0xFF808080u), 4, 4);
  ASSERT_TRUE(image && companion);
  image->companion = companion;
  TextureCache::Entry entry;
  entry.textureKey = 33;
  entry.packKey.texel_hash = 0x1234;
  entry.packKey.flags = 0x00 | 2 << 6 | 2 << 10;
  // The replacement is found through the text of the entry's key, so hash and flags have to be set
  // before this call.
  ASSERT_TRUE(texture_pack::AddReplacement(texture_pack::KeyText(entry.packKey), image));
  renderer->failingUploads.insert(companion->id);
  EXPECT_TRUE(UploadPackReplacement(bridge, entry));
  EXPECT_TRUE(entry.isReplacement);
  EXPECT_EQ(entry.replacementKey, image->id);
  // A link names two uploaded images. With the companion refused there is nothing to link, and the
  // main image is still bound.
  EXPECT_EQ(renderer->Count("LinkReplacement"), 0u);
  EXPECT_EQ(renderer->Named("BindReplacement"),
            (std::vector<RendererCall>{{"BindReplacement", {33, image->id}}}));
  EXPECT_EQ(bridge.texturesReplaced, 1u);
  // Held already: no second upload; a companion that loads now is linked.
  renderer->failingUploads.clear();
  renderer->calls.clear();
  EXPECT_TRUE(UploadPackReplacement(bridge, entry));
  // The calls were cleared, so this one upload is the companion's; a count of 2 would mean the
  // main image had been sent again.
  EXPECT_EQ(renderer->Named("UploadReplacement").size(), 1u);
  EXPECT_EQ(renderer->Named("LinkReplacement"),
            (std::vector<RendererCall>{{"LinkReplacement", {image->id, companion->id}}}));
  // An image that cannot be uploaded binds nothing; a key without an image answers false.
  TextureCache::Entry failing;
  failing.textureKey = 34;
  failing.packKey.texel_hash = 0x9999;
  failing.packKey.flags = entry.packKey.flags;
  auto refused = texture_pack::ImageFromPixels(std::vector<uint32_t>(16, 1), 4, 4);
  ASSERT_TRUE(texture_pack::AddReplacement(texture_pack::KeyText(failing.packKey), refused));
  renderer->failingUploads.insert(refused->id);
  EXPECT_FALSE(UploadPackReplacement(bridge, failing));
  EXPECT_FALSE(failing.isReplacement);
  // No image was added under this hash, so the lookup itself fails, unlike the refused upload
  // above.
  failing.packKey.texel_hash = 0x5555;
  EXPECT_FALSE(UploadPackReplacement(bridge, failing));
}

}  // namespace
}  // namespace ps2host
