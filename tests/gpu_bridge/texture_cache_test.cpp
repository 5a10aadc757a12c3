// The texture cache against a recording renderer: what makes a key, when a cached texture stays
// good, parked textures, the budget and eviction; its content hash checked against xxhsum.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/texture_cache.h"
#include "gpu_bridge/texture_switches.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

// Packs a TEX0 value. tw and th are base-2 logarithms, so 6 and 6 mean 64 x 64. Each field is
// widened before its shift because TH straddles bit 32 and the palette fields lie wholly above it.
uint64_t Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t csa = 0,
              uint32_t cbp = 0) {
  return uint64_t{tbp} | uint64_t{tbw} << 14 | uint64_t{psm} << 20 | uint64_t{tw} << 26 |
         uint64_t{th} << 30 | uint64_t{cbp} << 37 | uint64_t{csa} << 56;
}

class TextureCacheTest : public ::testing::Test, public BridgeFixture {
 protected:
  // The switches are shared by the whole process, so each test turns HD and pack textures off
  // before it uses the cache.
  void SetUp() override {
    TheTextureSwitches().hdOn = false;
    TheTextureSwitches().packOn = false;
  }
  gs::ContextRegisters Context(uint64_t tex0) {
    gs::ContextRegisters c;
    c.tex0 = tex0;
    return c;
  }
  // Asks for the key alone, without a lookup or a decode. The defaults, TEXA 0 and one level, are
  // those Get passes, so both arrive at the same entry.
  uint64_t Key(const gs::ContextRegisters& c, uint64_t texa = 0, uint32_t levels = 1) {
    return bridge.textures.MakeKey(bridge, c, texa, levels, nullptr);
  }
  uint64_t Get(const gs::ContextRegisters& c, uint32_t w = 64, uint32_t h = 64) {
    return bridge.textures.Get(bridge, c, 0, w, h, 1);
  }
  // Works the key out again from the registers and the palette as they are now. If a palette in
  // use has changed since the Get, this looks for another entry, and at throws when there is none.
  TextureCache::Entry& EntryOf(const gs::ContextRegisters& c) {
    return bridge.textures.entries.at(Key(c));
  }
  // Swaps in a changed copy instead of writing in place, so a holder of the old palette keeps the
  // old colours, and raises the load count along with it.
  void SetClutWord(uint32_t index, uint32_t value) {
    auto next = std::make_shared<std::array<uint32_t, 256>>(*gs.clut);
    (*next)[index] = value;
    gs.clut = next;
    ++gs.clutLoads;
  }
  // A CPU write over the texture's blocks, as a transfer's CPU-access hook would make it.
  void CpuWrite(uint32_t firstBlock, uint32_t endBlock, uint8_t byte) {
    // The hook runs before the bytes change, because that is when the cache is told about the
    // write. A block is 256 bytes, hence the scaling below.
    bridge.MemoryForCpu(firstBlock, endBlock, true, 0xFFFFFFFF);
    std::memset(gs.localMemory.get() + size_t{firstBlock} * 256, byte,
                size_t{endBlock - firstBlock} * 256);
  }
};

TEST_F(TextureCacheTest, KeyFollowsTheRegistersThatChangeTheTexture) {
  const gs::ContextRegisters base = Context(Tex0(0x100, 1, 0x00, 6, 6));
  gs::ContextRegisters mipped = base;
  mipped.tex1 = 1 << 2 | 4 << 6;  // MXL 1, a mip-mapping minification
  mipped.miptbp1 = 0x200 | 1 << 14;
  // Makes sure the registers really select mip levels; otherwise the two mip comparisons would
  // test nothing.
  ASSERT_NE(gs::NoMipmaps(mipped), 0u);
  gs::ContextRegisters otherMip = mipped;
  otherMip.miptbp1 = 0x240 | 1 << 14;
  struct Case {
    const char* name;
    std::function<uint64_t()> key;
    bool changes;
  };
  const Case cases[] = {
      {"TEXA", [&] { return Key(base, 0x80); }, true},
      {"a region CLAMP",
       [&] {
         gs::ContextRegisters c = base;
         // Wrap mode 2 is a region clamp, so MINU, here 5, takes part in the texels that come out
         // and has to be in the key.
         c.clamp = 2 | 5 << 4;
         return Key(c);
       },
       true},
      {"another region",
       [&] {
         gs::ContextRegisters c = base;
         c.clamp = 2 | 6 << 4;
         return Key(c);
       },
       true},
      {"a plain clamp",
       [&] {
         gs::ContextRegisters c = base;
         // Wrap mode 1 clamps to the texture's own edge and ignores MINU. The leftover 5 must not
         // split one texture into two entries.
         c.clamp = 1 | 5 << 4;
         return Key(c);
       },
       false},
      {"levels asked for", [&] { return Key(base, 0, 3); }, true},
      {"one level asked for", [&] { return Key(base, 0, 1); }, false},
      {"mip levels", [&] { return Key(mipped); }, true},
      {"TEX1 alone",
       [&] {
         gs::ContextRegisters c = base;
         // Bit 5 is the magnification filter. It affects sampling, not the decoded texels, so the
         // key stays.
         c.tex1 = 1 << 5;
         return Key(c);
       },
       false},
  };
  const uint64_t reference = Key(base);
  for (const Case& c : cases) {
    EXPECT_EQ(c.key() != reference, c.changes) << c.name;
  }
  EXPECT_NE(Key(mipped), Key(otherMip));
}

TEST_F(TextureCacheTest, PaletteKeysReadOnlyTheRowsTheFormatUses) {
  // A 4-bit texture reads one row of 16 colours: CSA 17 wraps to 17 & 15 = 1, row 1. The 8-bit
  // texture reads all 16 rows and the 32-bit one none.
  const gs::ContextRegisters four = Context(Tex0(0x100, 1, 0x14, 4, 4, 17));
  const gs::ContextRegisters eight = Context(Tex0(0x100, 1, 0x13, 4, 4));
  const gs::ContextRegisters direct = Context(Tex0(0x100, 1, 0x00, 4, 4));
  uint64_t k4 = Key(four), k8 = Key(eight), kd = Key(direct);
  SetClutWord(0 * 16 + 3, 0x12345678);  // row 0
  EXPECT_EQ(Key(four), k4);
  EXPECT_NE(Key(eight), k8);
  EXPECT_EQ(Key(direct), kd);
  k8 = Key(eight);
  SetClutWord(1 * 16 + 15, 0x0BADF00D);  // row 1: CSA 17 uses it
  EXPECT_NE(Key(four), k4);
  EXPECT_NE(Key(eight), k8);
  // A row loaded on the GPU counts by its loads, whatever the colours.
  k4 = Key(four);
  // With its bit cleared, row 1 no longer has its current colours on the CPU, so the key takes the
  // row's GPU load count in their place.
  bridge.cpuClutRows &= ~0x2u;
  const uint64_t loadedOnce = Key(four);
  EXPECT_NE(loadedOnce, k4);
  EXPECT_EQ(Key(four), loadedOnce);
  ++bridge.gpuClutLoads[1];
  EXPECT_NE(Key(four), loadedOnce);
  // Row 0 is not used by the 4-bit texture. Its count goes up once before the key is taken and
  // once after, and the key must not move.
  ++bridge.gpuClutLoads[0];
  const uint64_t afterOtherRow = Key(four);
  ++bridge.gpuClutLoads[0];
  EXPECT_EQ(Key(four), afterOtherRow);
}

TEST_F(TextureCacheTest, HitsReadNothingAndMissesDecodeOnce) {
  const gs::ContextRegisters c = Context(Tex0(0x100, 1, 0x00, 6, 6));
  const uint64_t first = Get(c);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(renderer->Count("DecodeTexture"), 1u);
  // A second request with the same registers returns the same texture, and the decode count stays
  // at 1.
  EXPECT_EQ(Get(c), first);
  EXPECT_EQ(renderer->Count("DecodeTexture"), 1u);
  const TextureCache::Entry& e = EntryOf(c);
  EXPECT_EQ(e.firstBlock, 0x100u);
  // 64 rows of width 1 take 64 * 1 * 32 / 32 = 64 blocks, two pages. One page is added on top, so
  // the range ends at 0x160.
  EXPECT_EQ(e.endBlock, 0x100u + (64 * 1 * 32 >> 5) + 32);
  EXPECT_TRUE(e.valid && e.indexed && e.fromCpu);
  EXPECT_EQ(bridge.decodes, 1u);
}

// The renderer takes level i's base and width at index i of its tables (index 0 is level 0's own,
// in TBP0 and TBW): each level of the request is the one the GS's MIPTBP registers name.
TEST_F(TextureCacheTest, MipLevelsReachTheDecodeAtTheirOwnIndex) {
  gs::ContextRegisters c = Context(Tex0(0x100, 1, 0x00, 4, 4));
  c.tex1 = 3 << 2 | 2 << 6;  // MXL 3, nearest levels
  // Each level takes 20 bits, 14 of base and 6 of width, so the bases start at bits 0, 20 and 40
  // and the widths at 14, 34 and 54.
  c.miptbp1 = 0x200 | uint64_t{1} << 14 | uint64_t{0x220} << 20 | uint64_t{2} << 34 |
              uint64_t{0x240} << 40 | uint64_t{3} << 54;
  ASSERT_NE(gs::NoMipmaps(c), 0u);
  Get(c, 16, 16);
  ASSERT_EQ(renderer->decodes.size(), 1u);
  const ps2gpu::GsDecodeRequest& d = renderer->decodes[0];
  EXPECT_EQ(d.tbp, 0x100u);
  // MXL counts the levels after level 0, so 3 gives a request of four.
  EXPECT_EQ(d.levels, 4u);
  const uint32_t bases[] = {0x200, 0x220, 0x240};
  for (uint32_t level = 1; level <= 3; ++level) {
    // The widths were chosen equal to their level number, so tables shifted by one index fail on
    // both base and width.
    EXPECT_EQ(d.mipTbp[level], bases[level - 1]) << level;
    EXPECT_EQ(d.mipTbw[level], level) << level;
  }
}

TEST_F(TextureCacheTest, TwentyFourBitTargetOverATopByteTextureKeepsItValid) {
  struct Case {
    uint32_t targetPsm;
    uint32_t texturePsm;
    bool staysValid;
  };
  // A 24-bit target writes the low three bytes of each word and PSMT8H (0x1B) reads the top one,
  // so they share blocks but no bits. A 32-bit target does write the top byte, and PSMT8 (0x13)
  // reads all four.
  const Case cases[] = {{0x01, 0x1B, true}, {0x00, 0x1B, false}, {0x01, 0x13, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.targetPsm << " over " << k.texturePsm);
    // Each case has its own bridge; a target or texture left from the case before would change the
    // counts.
    BridgeFixture f;
    const gs::ContextRegisters c = Context(Tex0(0x200, 10, k.texturePsm, 6, 6));
    f.bridge.textures.Get(f.bridge, c, 0, 64, 64, 1);
    GpuTarget& t = f.MakeTarget(0x10, 10, k.targetPsm, 640, 448);  // blocks 0x200 on
    f.bridge.MarkDrawn(t, 0, 640, 448, 0);
    // Forgets the first Get's decode, so the count below belongs to the second one.
    f.renderer->calls.clear();
    f.bridge.textures.Get(f.bridge, c, 0, 64, 64, 1);
    EXPECT_EQ(f.renderer->Count("DecodeTexture"), k.staysValid ? 0u : 1u);
    // A decode that the target's pixels feed goes through the GPU copy: written back first.
    if (!k.staysValid) {
      EXPECT_EQ(f.renderer->Count("TargetToMemory"), 1u);
    }
  }
}

TEST_F(TextureCacheTest, UnchangedBytesAfterAWriteNeedNoDecode) {
  const gs::ContextRegisters c = Context(Tex0(0x100, 1, 0x00, 6, 6));
  Get(c);
  const TextureCache::Entry& e = EntryOf(c);
  CpuWrite(e.firstBlock, e.endBlock, 0);  // same bytes
  // The write alone makes the entry invalid and takes it out of the index; the bytes are not
  // compared until the next Get.
  EXPECT_FALSE(e.valid);
  EXPECT_FALSE(e.indexed);
  Get(c);
  EXPECT_EQ(renderer->Count("DecodeTexture"), 1u);
  // The Get hashes the blocks again, finds the same content and keeps the texture. It also has to
  // index the entry again, or a later write would go unnoticed.
  EXPECT_EQ(bridge.unchanged, 1u);
  EXPECT_TRUE(e.valid && e.indexed);
}

TEST_F(TextureCacheTest, FlipBookContentTakesItsParkedTextureBack) {
  const gs::ContextRegisters c = Context(Tex0(0x100, 1, 0x00, 6, 6));
  Get(c);
  const TextureCache::Entry& e = EntryOf(c);
  const uint32_t a = e.firstBlock, b = e.endBlock;
  // The registers do not change in this test, so both contents share one cache entry. Its
  // textureKey tells which decoded texture it holds at the moment.
  const uint64_t keyA = e.textureKey;
  CpuWrite(a, b, 0x11);
  Get(c);  // state B: decoded, A parked
  const uint64_t keyB = e.textureKey;
  EXPECT_NE(keyB, keyA);
  EXPECT_EQ(bridge.textures.spares.size(), 1u);
  // Three rounds of two changes make six returns of a parked texture, counted as unchanged, while
  // the decodes stay at the first two.
  for (int round = 0; round < 3; ++round) {
    CpuWrite(a, b, 0x00);
    Get(c);
    EXPECT_EQ(e.textureKey, keyA);
    CpuWrite(a, b, 0x11);
    Get(c);
    EXPECT_EQ(e.textureKey, keyB);
  }
  EXPECT_EQ(renderer->Count("DecodeTexture"), 2u);
  EXPECT_EQ(bridge.unchanged, 6u);
  EXPECT_EQ(renderer->Count("RemoveTexture"), 0u);

  // A change of the texture switches drops the parked texture from the renderer.
  TheTextureSwitches().generation.fetch_add(1);
  // The last round ended with content B, so A is the parked texture and its key is the one
  // removed.
  Get(c);
  EXPECT_TRUE(bridge.textures.spares.empty());
  EXPECT_EQ(renderer->Named("RemoveTexture"),
            (std::vector<testing::RendererCall>{{"RemoveTexture", {keyA}}}));
}

TEST_F(TextureCacheTest, BudgetLineOnceWithItsFloorAndTheEntryJustUsedStays) {
  renderer->budget = 1000;  // below 1 MiB
  ::testing::internal::CaptureStderr();
  // 256 x 256 PSMCT32: 256 KB each; the fifth passes the 1 MiB budget.
  std::vector<uint64_t> keys;
  // 0x400 blocks are 256 KB, so the five textures lie one after another in memory, each with its
  // own key.
  for (uint32_t i = 0; i < 5; ++i)
    keys.push_back(Get(Context(Tex0(i * 0x400, 4, 0, 8, 8)), 256, 256));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Five Gets print the line once, and it shows the budget after the 1000 bytes were raised to the
  // floor.
  EXPECT_EQ(said, "[gpu] textures kept on the GPU: up to 1 MB\n");
  EXPECT_EQ(bridge.textures.budget, 1u << 20);
  // Four times 256 KB is exactly 1 MiB and still fits. The fifth goes over, and the entry used
  // longest ago, the one at block 0, makes room.
  EXPECT_EQ(bridge.textures.entries.size(), 4u);
  EXPECT_EQ(renderer->Named("RemoveTexture"),
            (std::vector<testing::RendererCall>{{"RemoveTexture", {keys[0]}}}));
  for (const auto& page : bridge.textures.pages) {
    for (const auto& record : page) EXPECT_NE(record.firstBlock, 0u);  // left the index
  }
  // One entry far above the budget is never evicted.
  BridgeFixture f;
  f.renderer->budget = 0;
  ::testing::internal::CaptureStderr();
  // 1024 x 1024 at 4 bytes is 4 MiB, four times the floor. It is the entry in use, so it has to
  // stay although the cache remains over budget.
  f.bridge.textures.Get(f.bridge, Context(Tex0(0, 16, 0, 10, 10)), 0, 1024, 1024, 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.bridge.textures.entries.size(), 1u);
  EXPECT_EQ(f.renderer->Count("RemoveTexture"), 0u);
}

TEST_F(TextureCacheTest, ContentHashIsXxh3OfTheTexturesBlocks) {
  // i * 7 alone repeats every 256 bytes and would make all blocks alike; the i >> 9 term changes
  // the pattern every two blocks, so hashing the wrong blocks shows. The 64 KB reach to block
  // 0x1FF, past the texture's end.
  for (uint32_t i = 0; i < 0x10000; ++i)
    gs.localMemory[0x100 * 256 + i] = (i * 7 + (i >> 9)) & 0xFF;
  const gs::ContextRegisters c = Context(Tex0(0x100, 1, 0x00, 6, 6));
  Get(c);
  const TextureCache::Entry& e = EntryOf(c);
  const std::string folder = ::testing::TempDir();
  const std::string data = folder + "texture_blocks.bin";
  const std::string answer = folder + "texture_blocks.txt";
  {
    std::ofstream out(data, std::ios::binary);
    out.write(reinterpret_cast<const char*>(gs.localMemory.get() + size_t{e.firstBlock} * 256),
              static_cast<std::streamsize>(size_t{e.endBlock - e.firstBlock} * 256));
  }
  // The hash of empty input is checked against a constant below, which confirms that the tool
  // computes the expected variant before its other answer is relied on.
  std::ofstream(folder + "empty.bin").close();
  const std::string command =
      "xxhsum -H3 '" + data + "' '" + folder + "empty.bin' > '" + answer + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(answer);
  std::string line;
  // One line per file, in the order given on the command line, with the hash as the last word.
  std::vector<std::string> hashes;
  while (std::getline(in, line)) hashes.push_back(line.substr(line.rfind(' ') + 1));
  ASSERT_EQ(hashes.size(), 2u);
  char text[17];
  // Padded to 16 digits, as a hash with leading zeros would otherwise differ as text.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(e.contentHash));
  EXPECT_EQ(hashes[0], text);
  EXPECT_EQ(hashes[1], "2d06800538d394c2");
}

}  // namespace
}  // namespace ps2host
