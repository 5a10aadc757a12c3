/*
 * Checks MakeKey by rebuilding, byte by byte, what it should hash and having the xxhsum tool hash
 * those bytes on its own. KeyTest supplies a GS with a random palette; its Fill writes texels
 * through WritePixel and returns them in plain row order, so expected bytes can be built without
 * going through the swizzled memory. Small helpers pack the register values that go into MakeKey.
 * The KeyStem tests need no GS and cover the text form of a key in both directions, through
 * ParseStem and KeyText.
 */
#include "gpu_bridge/texture_pack_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gs/gs_model.h"
#include "tests/gpu_bridge/pack_test_support.h"

namespace ps2host::texture_pack {
namespace {

using testing::FreshFolder;
using testing::RunTool;
using testing::WriteBytes;

// Packs the TEX0 fields without masking, so each argument must fit its field. tw and th are powers
// of two: 6 means 64 texels. The widening to 64 bits matters, as th = 6 shifted by 30 no longer
// fits in 32.
uint64_t Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th,
              uint32_t csa = 0) {
  return tbp | (uint64_t{tbw} << 14) | (uint64_t{psm} << 20) | (uint64_t{tw} << 26) |
         (uint64_t{th} << 30) | (uint64_t{csa} << 56);
}

// Mode 2 is region clamp on the horizontal axis; the vertical mode bits stay 0. Both ends are
// inclusive, so RegionClamp(0, 15) is 16 texels wide.
uint64_t RegionClamp(uint32_t minu, uint32_t maxu) {
  return 2 | (uint64_t{minu} << 4) | (uint64_t{maxu} << 14);
}

uint64_t Texa(uint32_t ta0, bool aem, uint32_t ta1) {
  return ta0 | (uint64_t{aem} << 15) | (uint64_t{ta1} << 32);
}

// xxhsum's XXH3-64 of these bytes, an independent check of what the key feeds.
uint64_t ReferenceHash(const std::vector<uint8_t>& bytes) {
  const auto path = FreshFolder("key_feed") / "feed.bin";
  WriteBytes(path, bytes);
  std::string output;
  EXPECT_EQ(RunTool({"xxhsum", "-H3", path.string()}, &output), 0);
  // The digest is the 16 hex digits after the last "= " of the output; searching from the end
  // steps over any "= " in the printed path. Without a match the result is 0, and the hash
  // comparison in the caller then fails.
  const size_t at = output.rfind("= ");
  return at == std::string::npos ? 0 : std::stoull(output.substr(at + 2, 16), nullptr, 16);
}

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gs_ = std::make_unique<gs::Gs>();
    std::mt19937 random(7);
    for (auto& entry : clut_) entry = random();
  }

  // Fills a width x height texture with random texels (masked to the format) and returns them.
  std::vector<uint32_t> Fill(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t width,
                             uint32_t height, uint32_t mask) {
    // The seed follows from the arguments, so a failing case gives the same texels on the next
    // run.
    std::mt19937 random(psm * 31 + width);
    std::vector<uint32_t> texels(width * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = random() & mask;
        if ((x + y) % 7 == 0) v = 0;  // zero texels meet the AEM rule
        // Leaves just the top bit of a 16-bit texel: colour zero but value not zero, which AEM
        // must not treat as transparent. It comes second and so wins where both rules apply, as at
        // x = y = 0. With the 4-bit mask it gives 0.
        if ((x + y) % 11 == 0) v = mask & 0x8000;
        texels[y * width + x] = v;
        gs_->WritePixel(tbp, tbw, x, y, psm, v);
      }
    }
    return texels;
  }

  std::unique_ptr<gs::Gs> gs_;
  uint32_t clut_[256];
};

TEST_F(KeyTest, WholeBlocksOfAPaletteTexture) {
  // PSMT4 64 x 64 with TBW 1: two blocks across, four block rows, hashed as they lie.
  const uint64_t tex0 = Tex0(0x100, 1, 0x14, 6, 6, 3);
  Fill(0x100, 1, 0x14, 64, 64, 0xF);
  std::vector<uint8_t> feed;
  for (uint32_t y = 0; y < 64; y += 16) {
    for (uint32_t x = 0; x < 64; x += 32) {
      uint32_t nibble = 0;
      // Rounds the pixel's address down to its 256-byte block. A PSMT4 block is 32 x 16 texels,
      // hence the loop steps.
      const uint32_t address = gs::PixelAddressFast(0x100, 1, x, y, 0x14, nibble) & ~255u;
      feed.insert(feed.end(), gs_->localMemory.get() + address,
                  gs_->localMemory.get() + address + 256);
    }
  }
  ASSERT_EQ(feed.size(), 8u * 256);
  // A region of 0 to 63 covers the whole 64 texels, so it must give the same key as no region at
  // all, with region_width 0.
  for (const uint64_t clamp : {uint64_t{0}, RegionClamp(0, 63)}) {
    const Key key = MakeKey(*gs_, tex0, clamp, 0, clut_);
    EXPECT_EQ(key.texel_hash, ReferenceHash(feed));
    EXPECT_EQ(key.region_width, 0u);
    // 0x1994 is the format 0x14, plus 6 << 6 for the width and 6 << 10 for the height.
    EXPECT_EQ(key.flags, 0x1994u);
    std::vector<uint8_t> palette(64);
    // CSA 3 selects the fourth group of 16 entries, so the palette starts at entry 48 and is 16 x
    // 4 = 64 bytes long.
    std::memcpy(palette.data(), clut_ + 48, 64);
    EXPECT_EQ(key.palette_hash, ReferenceHash(palette));
  }
}

// Here the hash runs over expanded texels row by row and not over raw blocks. The test decodes
// whole blocks across, cuts the wanted bytes out of each row and joins them into one feed.
TEST_F(KeyTest, RowMethodBytes) {
  struct Case {
    const char* what;
    uint32_t psm;
    uint32_t mask;
    uint64_t clamp;
    uint64_t texa;
    uint32_t regionWidth;
  };
  const Case cases[] = {
      {"PSMT4 half width", 0x14, 0xF, RegionClamp(0, 15), 0, 16},
      {"PSMCT32 from texel 3", 0x00, 0xFFFFFFFF, RegionClamp(3, 10), 0, 8},
      {"PSMCT24 AEM", 0x01, 0xFFFFFF, 0, Texa(0x44, true, 0x99), 0},
      {"PSMCT24 no AEM", 0x01, 0xFFFFFF, 0, Texa(0x44, false, 0x99), 0},
      {"PSMCT16 AEM", 0x02, 0xFFFF, 0, Texa(0x21, true, 0x80), 0},
      {"PSMCT16S no AEM", 0x0A, 0xFFFF, RegionClamp(5, 20), Texa(0x21, false, 0x80), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr uint32_t kSide = 32;
    const uint32_t tw = 5;
    const uint64_t tex0 = Tex0(0x200, 1, c.psm, tw, tw);
    const auto texels = Fill(0x200, 1, c.psm, kSide, kSide, c.mask);
    const uint32_t ta0 = c.texa & 0xFF, ta1 = (c.texa >> 32) & 0xFF;
    const bool aem = (c.texa >> 15) & 1;
    const bool palette = c.psm == 0x14;
    const uint32_t blockWidth = palette ? 32 : (c.psm == 0x02 || c.psm == 0x0A) ? 16 : 8;
    const uint32_t ul = c.regionWidth ? (c.clamp >> 4) & 0x3FF : 0;
    const uint32_t ur = c.regionWidth ? ((c.clamp >> 14) & 0x3FF) + 1 : kSide;
    // The row is widened to block edges: for the region 3 to 10 in PSMCT32, ul is 3 and ur is 11,
    // so with 8-texel blocks the row covers texels 0 to 15.
    const uint32_t ls = ul / blockWidth * blockWidth;
    const uint32_t re = (ur + blockWidth - 1) / blockWidth * blockWidth;
    std::vector<uint8_t> feed;
    for (uint32_t y = 0; y < kSide; ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = ls; x < re; ++x) {
        const uint32_t v = x < kSide ? texels[y * kSide + x] : 0;
        if (palette) {
          // A 4-bit index takes a whole byte in the feed.
          row.push_back(static_cast<uint8_t>(v));
          continue;
        }
        uint8_t bytes[4];
        if (c.psm == 0x00) {
          std::memcpy(bytes, &v, 4);
        } else if (c.psm == 0x01) {
          // The missing alpha byte comes from TA0, except that with AEM an all-zero texel gets 0.
          // For example, 0x123456 with TA0 0x44 becomes 0x44123456.
          const uint32_t word = v | ((aem && v == 0 ? 0 : ta0) << 24);
          std::memcpy(bytes, &word, 4);
        } else {
          // Five bits are moved up by three and the low bits stay 0, so 0x1F becomes 0xF8 and not
          // 0xFF.
          bytes[0] = (v & 0x1F) << 3;
          bytes[1] = ((v >> 5) & 0x1F) << 3;
          bytes[2] = ((v >> 10) & 0x1F) << 3;
          bytes[3] = (v & 0x8000) ? ta1 : (aem && v == 0) ? 0 : ta0;
        }
        row.insert(row.end(), bytes, bytes + 4);
      }
      const size_t length = (ur - ul) * (palette ? 1 : 4);
      // The start offset is counted in bytes for all formats, while the length is scaled by the
      // texel size. The PSMCT32 region 3 to 10 thus feeds bytes 3 to 34 of each row. Scaling the
      // offset as well would change the expected hash.
      feed.insert(feed.end(), row.begin() + (ul - ls), row.begin() + (ul - ls) + length);
    }
    const Key key = MakeKey(*gs_, tex0, c.clamp, c.texa, clut_);
    EXPECT_EQ(key.texel_hash, ReferenceHash(feed));
    EXPECT_EQ(key.region_width, c.regionWidth);
    EXPECT_EQ(key.region_height, 0u);
    // Formats whose alpha comes from TEXA carry it in the flags. TA0 0x44, AEM and TA1 0x99 give
    // 0x99A20000, and with PSMCT24 at 32 x 32 the flags are 0x99A21541.
    const uint32_t texaBits = (c.psm == 0x01 || c.psm == 0x02 || c.psm == 0x0A)
                                  ? (ta0 << 15) | (uint32_t{aem} << 23) | (ta1 << 24)
                                  : 0;
    EXPECT_EQ(key.flags, c.psm | (tw << 6) | (tw << 10) | texaBits);
    EXPECT_EQ(key.palette_hash != 0, palette);
  }
}

TEST_F(KeyTest, UnkeyedFormatAndRegionRepeat) {
  // Format 0x09 has no key, which shows as a default Key.
  EXPECT_EQ(MakeKey(*gs_, Tex0(0, 1, 0x09, 6, 6), 0, 0, clut_), Key{});
  // Region repeat with mask 15 and fixed part 16 uses [16, 32).
  const uint64_t repeat = 3 | (uint64_t{15} << 4) | (uint64_t{16} << 14);
  const Key key = MakeKey(*gs_, Tex0(0, 1, 0x00, 6, 6), repeat, 0, clut_);
  // Region repeat computes (u & 15) | 16, which runs from 16 to 31: a width of 16.
  EXPECT_EQ(key.region_width, 16u);
  // A mask that covers the whole width with fixed part 0 is no range.
  const uint64_t whole = 3 | (uint64_t{63} << 4);
  EXPECT_EQ(MakeKey(*gs_, Tex0(0, 1, 0x00, 6, 6), whole, 0, clut_).region_width, 0u);
}

TEST(KeyStem, Grammar) {
  struct Case {
    const char* stem;
    bool accepted;
    Key key;
  };
  // Hashes and flags are hex, region sizes decimal. A hash may be short but has at most 16 digits,
  // whereas flags need exactly eight. Bit 14 of the flags is dropped: 0000401F reads as 0x1f. A
  // blank or a plus sign before a region number is accepted, but a capital X is not.
  const Case cases[] = {
      {"54d45c3933f86c95-3501a0753e54416f-00001994",
       true,
       {0x54d45c3933f86c95, 0x3501a0753e54416f, 0, 0, 0x1994}},
      {"abc-r16x8-00000014", true, {0xabc, 0, 16, 8, 0x14}},
      {"abc-12-r16x8-00000014", true, {0xabc, 0x12, 16, 8, 0x14}},
      {"ABC-0000401F", true, {0xabc, 0, 0, 0, 0x1f}},
      {"abc-r 7x+3-00000000", true, {0xabc, 0, 7, 3, 0}},
      {"abc", false, {}},
      {"a-b-c-d-0000001f", false, {}},
      {"a--0000001f", false, {}},
      {"abc-000001f", false, {}},
      {"abc-00000001f", false, {}},
      {"abc-r16X8-00000014", false, {}},
      {"abc-r16x8-12-00000014", false, {}},
      {"abc-zz-00000014", false, {}},
      {"abc-rx8-00000014", false, {}},
      {"abc-r1x99999999999999999999-00000014", false, {}},
      {"12345678901234567-00000000", false, {}},
      {"abc-0000001g", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    // Non-zero in each field, so a refused stem that still wrote part of the key would be noticed.
    const Key untouched{1, 2, 3, 4, 5};
    Key key = untouched;
    EXPECT_EQ(ParseStem(c.stem, &key), c.accepted);
    EXPECT_EQ(key, c.accepted ? c.key : untouched);
  }
}

TEST(KeyStem, TextReadsBack) {
  // These keys cover the optional parts. A zero palette hash is left out of the text, and the
  // region is written if either side is non-zero, as in r32x0 and r0x8. Bit 14 is kept clear in
  // the third key because ParseStem drops it and the key would not read back equal.
  const Key keys[] = {{0x54d45c3933f86c95, 0x3501a0753e54416f, 0, 0, 0x1994},
                      {0x1, 0, 0, 0, 0x14},
                      {0xffffffffffffffff, 0, 32, 0, 0xff803fff & ~(1u << 14)},
                      {0xabc, 0x12, 0, 8, 0}};
  EXPECT_EQ(KeyText(keys[0]), "54d45c3933f86c95-3501a0753e54416f-00001994");
  EXPECT_EQ(KeyText(keys[1]), "1-00000014");
  EXPECT_EQ(KeyText(keys[2]), "ffffffffffffffff-r32x0-ff803fff");
  EXPECT_EQ(KeyText(keys[3]), "abc-12-r0x8-00000000");
  for (const Key& key : keys) {
    Key back;
    ASSERT_TRUE(ParseStem(KeyText(key), &back)) << KeyText(key);
    EXPECT_EQ(back, key);
  }
}

}  // namespace
}  // namespace ps2host::texture_pack
