/*
 * Checks the renderer's texture work against a software GS that holds the same local memory:
 * decoding, CLUT loads, mip levels, upscaling, local copies, shuffles and replacement textures. A
 * test writes the model's memory, uploads it, sends one request to the renderer and compares the
 * texels or bytes read back with what the model computes. Memory and CLUT have to be brought up to
 * date on both sides before a decode, as each side reads its own copy. Textures are told apart by
 * key, so most decodes here take a fresh one. The last tests cover replacements, including
 * block-compressed ones decoded by an external tool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/device_choice.h"
#include "gs/gs_model.h"
#include "tests/gpu/draw_fixture.h"

namespace {

using ps2gpu::GsDecodeRequest;
using ps2gpu::vk;
namespace gs = ps2host::gs;

// A GS model with random local memory, the same bytes in the renderer's copy of GS memory, and the
// model's decode of a texture (its addressing, CLUT buffer and TEXA) to compare the GPU's with.
class TextureUploadsTest : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    model_ = std::make_unique<gs::Gs>();
    // The fixed seed gives the same memory in each run, so a failing texel can be found again.
    std::mt19937 random(43);
    for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; ++i) {
      model_->localMemory[i] = static_cast<uint8_t>(random());
    }
    // Some black texels, so that AEM has something to clear.
    for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; i += 97) {
      // Clears a whole aligned word, so the texel is black in 16-bit, 24-bit and 32-bit formats
      // alike: i = 97 clears bytes 96 to 99.
      std::memset(&model_->localMemory[i & ~3u], 0, 4);
    }
    Upload();
  }
  // The range is in blocks of 256 bytes with the end left out, so 0x4000 blocks are the full 4 MiB
  // of local memory.
  void Upload() { renderer_->MemoryWrite(0, 0x4000, model_->localMemory.get()); }

  // The model's CLUT load of TEX0 (CLD 1) with TEXA, and the renderer's of the same registers.
  void LoadClut(uint32_t cbp, uint32_t cpsm, uint32_t csa, bool eightBit, uint32_t texaLow,
                uint32_t ta1) {
    // texaLow keeps the register's own layout, TA0 in bits 0-7 and AEM in bit 15, while TA1 is
    // passed apart and goes to bit 32. With 0x8040 and 0x90 the low word is 0x8040 and the high
    // word 0x90.
    model_->texa = (texaLow & 0xFF) | ((texaLow & 0x8000) ? 1ull << 15 : 0) | (uint64_t{ta1} << 32);
    model_->texclut = 0;
    const uint64_t psm = eightBit ? 0x13 : 0x14;
    // Only the TEX0 fields that a CLUT load needs are filled: PSM at bit 20, CBP at 37, CPSM at
    // 51, CSA at 56 and CLD at 61. The rest, the texture's own base and size among them, stay
    // zero.
    const uint64_t tex0 = (psm << 20) | (uint64_t{cbp} << 37) | (uint64_t{cpsm} << 51) |
                          (uint64_t{csa} << 56) | (1ull << 61);
    model_->LoadClutBuffer(tex0);
    ps2gpu::GsClutLoad load;
    load.cbp = cbp;
    load.cpsm = cpsm;
    load.csa = csa;
    load.eightBit = eightBit ? 1 : 0;
    load.texaLow = texaLow;
    load.ta1 = ta1;
    renderer_->LoadClut(&load);
  }

  // The four GS wrap modes: repeat, clamp, region clamp and region repeat. In the last one low is
  // a mask and high holds bits that are forced on, so 19 with low 7 and high 8 gives (19 & 7) | 8
  // = 11. Modes 2 and 3 ignore the size.
  static uint32_t Wrap(uint32_t i, uint32_t size, uint32_t mode, uint32_t low, uint32_t high) {
    if (mode == 0) return i % size;
    if (mode == 1) return std::min(i, size - 1);
    if (mode == 2) return std::clamp(i, low, high);
    return (i & low) | high;
  }

  // Texel (x, y) of a request's level as the GS model reads it.
  uint32_t ModelTexel(const GsDecodeRequest& d, uint32_t x, uint32_t y) {
    // Coordinates wrap before the read, so that the format's addressing sees the final texel
    // position, as on the GS.
    const uint32_t u = Wrap(x, d.tw, d.wms, d.minu, d.maxu);
    const uint32_t v = Wrap(y, d.th, d.wmt, d.minv, d.maxv);
    const uint32_t raw = gs::ReadPixel(*model_, d.tbp, d.tbw, u, v, d.psm);
    const uint32_t ta0 = d.texaLow & 0xFF, ta1 = d.ta1 & 0xFF;
    const bool aem = (d.texaLow & 0x8000) != 0;
    switch (d.psm) {
      case 0x13:
      case 0x1B:
        // An 8-bit index reaches all 256 entries by itself, so CSA plays no part.
        return (*model_->clut)[raw & 0xFF];
      case 0x14:
      case 0x24:
      case 0x2C:
        // CSA picks a group of 16 entries for a 4-bit index: CSA 9 with index 5 reads entry 149.
        // The mask keeps the sum inside the 256 entries.
        return (*model_->clut)[(d.csa * 16 + raw) & 0xFF];
      case 0x01:
      case 0x31: {
        // 24-bit texels have no alpha of their own: TA0 supplies it, except that AEM makes a black
        // texel transparent.
        const uint32_t rgb = raw & 0xFFFFFF;
        return rgb | ((aem && rgb == 0 ? 0 : ta0) << 24);
      }
      case 0x02:
      case 0x0A:
      case 0x32:
      case 0x3A: {
        // Each 5-bit channel moves to the top of its byte with the low three bits left zero, so 31
        // becomes 248 and not 255.
        const uint32_t rgb =
            ((raw & 31) << 3) | (((raw >> 5) & 31) << 11) | (((raw >> 10) & 31) << 19);
        uint32_t a = (raw & 0x8000) ? ta1 : ta0;
        // The test covers all 16 bits, so a black texel with bit 15 set keeps TA1 even under AEM.
        if (aem && (raw & 0xFFFF) == 0) a = 0;
        return rgb | (a << 24);
      }
      default:
        // The 32-bit formats carry their own alpha and come back as read.
        return raw;
    }
  }

  std::vector<uint32_t> Decoded(uint64_t key, uint32_t* width, uint32_t* height) {
    std::vector<uint32_t> out;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(renderer_->ReadTexture(key, &out, width, height));
    return out;
  }

  // Decodes the request on the GPU and compares every texel of level 0 with the model's.
  void ExpectLikeModel(const GsDecodeRequest& d, uint64_t key) {
    renderer_->DecodeTexture(key, &d);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> got = Decoded(key, &w, &h);
    // The width is also the row stride used below, so it must match exactly. The height may be
    // larger, since further levels lie under level 0 in the same strip. Both checks stop the test
    // before it could index past the data.
    ASSERT_EQ(w, d.tw);
    ASSERT_GE(h, d.th);
    for (uint32_t y = 0; y < d.th; ++y) {
      for (uint32_t x = 0; x < d.tw; ++x) {
        ASSERT_EQ(got[y * w + x], ModelTexel(d, x, y))
            << "psm 0x" << std::hex << d.psm << std::dec << " at " << x << "," << y;
      }
    }
  }

  static GsDecodeRequest Request(uint32_t psm, uint32_t tbp, uint32_t tw, uint32_t th) {
    GsDecodeRequest d;
    d.tbp = tbp;
    // The buffer width is in units of 64 texels, rounded up: 24 texels need 1 and 100 would need
    // 2.
    d.tbw = (tw + 63) / 64;
    // Indexed formats have pages 128 texels wide, so their widths come in pairs of units.
    if (psm == 0x13 || psm == 0x1B || psm == 0x14 || psm == 0x24 || psm == 0x2C) {
      // Rounds up to an even count: a 32-texel indexed texture goes from 1 to 2.
      d.tbw = (d.tbw + 1) & ~1u;
    }
    d.psm = psm;
    d.tw = tw;
    d.th = th;
    // TA0, TA1 and the zero that AEM gives are three different alphas, so a mix-up between them
    // shows in the comparison.
    d.texaLow = 0x40 | 0x8000;
    d.ta1 = 0x90;
    return d;
  }

  std::unique_ptr<gs::Gs> model_;
};

TEST_F(TextureUploadsTest, GpuDecodeEqualsTheModelInEveryFormat) {
  // HasMipmaps turns false once the decode-to-image pipeline is gone, as
  // LinearRoadDecodesTheSameTexels shows, so this makes sure that the image road is the one under
  // test.
  ASSERT_TRUE(renderer_->HasMipmaps());
  uint64_t key = 1;
  // The colour and depth formats without a CLUT, in 32, 24 and 16 bits, need no palette loaded
  // first.
  for (uint32_t psm : {0x00u, 0x01u, 0x02u, 0x0Au, 0x30u, 0x31u, 0x32u, 0x3Au}) {
    ExpectLikeModel(Request(psm, 0x1000, 24, 20), key++);
  }
  // Indexed formats through an 8-bit CLUT in CT32 and in CT16, and a 4-bit one in CT16 at CSA 3,
  // every one loaded with TEXA's alphas and AEM.
  LoadClut(0x3000, 0x00, 0, true, 0x40 | 0x8000, 0x90);
  // The loaded CLUT stays in force until the next load, so both formats read the same entries
  // here.
  for (uint32_t psm : {0x13u, 0x1Bu}) ExpectLikeModel(Request(psm, 0x400, 32, 16), key++);
  LoadClut(0x3200, 0x02, 0, true, 0x10 | 0x8000, 0xF0);
  ExpectLikeModel(Request(0x13, 0xA00, 16, 16), key++);
  LoadClut(0x3100, 0x02, 3, false, 0x40 | 0x8000, 0x90);
  for (uint32_t psm : {0x14u, 0x24u, 0x2Cu}) {
    GsDecodeRequest d = Request(psm, 0x800, 32, 16);
    // The request must name the CSA of the load above: its 16 entries are 48 to 63.
    d.csa = 3;
    ExpectLikeModel(d, key++);
  }
  // A 4-bit CLUT in CT32 at CSA 9 leaves the other entries as they were.
  LoadClut(0x3300, 0x00, 9, false, 0, 0);
  GsDecodeRequest d = Request(0x14, 0x800, 32, 16);
  d.csa = 9;
  ExpectLikeModel(d, key++);
  // Goes back to entries 48 to 63, loaded before the CSA 9 load. They match the model only if that
  // later load kept to its own entries 144 to 159.
  d.csa = 3;
  ExpectLikeModel(d, key++);
}

TEST_F(TextureUploadsTest, RegionClampAndRepeatWrapAsTheModelDoes) {
  GsDecodeRequest clamp = Request(0x00, 0x1200, 32, 32);
  // Columns 0 to 5 all show texel 5 and columns 20 to 31 all show texel 20, so both ends of the
  // region are reached inside the 32 texels.
  clamp.wms = 2, clamp.minu = 5, clamp.maxu = 20;
  clamp.wmt = 2, clamp.minv = 3, clamp.maxv = 9;
  ExpectLikeModel(clamp, 1);
  GsDecodeRequest repeat = Request(0x02, 0x1200, 32, 32);
  // Across, (x & 7) | 8 repeats columns 8 to 15. Down, (y & 3) | 16 repeats rows 16 to 19.
  repeat.wms = 3, repeat.minu = 7, repeat.maxu = 8;
  repeat.wmt = 3, repeat.minv = 3, repeat.maxv = 16;
  ExpectLikeModel(repeat, 2);
}

// A 64 x 32 texture with three GS levels is a 64 x 56 strip, each level from its own base.
TEST_F(TextureUploadsTest, GsLevelsFormOneStrip) {
  GsDecodeRequest d = Request(0x00, 0x1400, 64, 32);
  d.levels = 3;
  d.mipTbp[1] = 0x1800, d.mipTbw[1] = 1;
  // A buffer width of 0 is expected to address like 1, which is why the model's side takes the
  // larger of the two below.
  d.mipTbp[2] = 0x1A00, d.mipTbw[2] = 0;
  renderer_->DecodeTexture(9, &d);
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> got = Decoded(9, &w, &h);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 56u);
  // First row of each level in the strip: 32 rows of level 0, then 16 of level 1, then 8 of level
  // 2, which makes 56.
  const uint32_t rows[3] = {0, 32, 48};
  for (uint32_t level = 0; level < 3; ++level) {
    // Describes the level as a texture of its own, so that ModelTexel can read it from its own
    // base and with its own size.
    GsDecodeRequest l = d;
    if (level > 0) l.tbp = d.mipTbp[level], l.tbw = std::max(d.mipTbw[level], 1u);
    l.tw = 64 >> level, l.th = 32 >> level;
    for (uint32_t y = 0; y < l.th; ++y) {
      for (uint32_t x = 0; x < l.tw; ++x) {
        ASSERT_EQ(got[(rows[level] + y) * w + x], ModelTexel(l, x, y))
            << level << ": " << x << "," << y;
      }
    }
  }
}

// Channel 0 is the lowest byte and 3 is alpha; the cast drops the bits above. For 0x80402010
// channel 0 is 0x10 and channel 3 is 0x80.
uint8_t Channel(uint32_t texel, int c) { return static_cast<uint8_t>(texel >> (8 * c)); }

// The mips formula: colour weighted by alpha over the four source texels (the last row and
// column repeat at an odd edge), plainly when all four are clear.
uint32_t MipOf(const std::vector<uint32_t>& strip, uint32_t width, uint32_t row, uint32_t w,
               uint32_t h, uint32_t x, uint32_t y) {
  float weighted[3] = {}, plain[3] = {}, alpha = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // k walks the 2 x 2 block that texel (x, y) covers, in the level of w by h texels that starts
    // at the strip's given row.
    const uint32_t sx = std::min(2 * x + k % 2, w - 1), sy = std::min(2 * y + k / 2, h - 1);
    const uint32_t t = strip[(row + sy) * width + sx];
    const float a = Channel(t, 3) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      weighted[c] += Channel(t, c) / 255.0f * a;
      plain[c] += Channel(t, c) / 255.0f;
    }
    alpha += a;
  }
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    // The weights keep clear texels from darkening the colour: two opaque red texels and two clear
    // black ones give 2 / 2 = full red, where a plain mean gives half. Dividing by a zero alpha is
    // what the second branch avoids.
    const float v = alpha > 0 ? weighted[c] / alpha : plain[c] / 4;
    out |= static_cast<uint32_t>(std::lround(v * 255.0f)) << (8 * c);
  }
  // Alpha is a plain mean of the four. In the same example it is 2 / 4, which rounds to 128.
  return out | (static_cast<uint32_t>(std::lround(alpha / 4 * 255.0f)) << 24);
}

TEST_F(TextureUploadsTest, GpuMipsFollowTheAverageOfTheLevelAbove) {
  GsDecodeRequest d = Request(0x00, 0x1400, 32, 16);
  d.gpuLevels = 4;
  renderer_->DecodeTexture(3, &d);
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> got = Decoded(3, &w, &h);
  ASSERT_EQ(h, 16u + 8 + 4 + 2);
  // Level 0 is compared with the model first, because the levels below it are judged from the
  // texels read back here.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(got[y * w + x], ModelTexel(d, x, y));
  }
  uint32_t row = 0, lw = 32, lh = 16;
  for (uint32_t level = 1; level < 4; ++level) {
    const uint32_t nw = lw / 2, nh = lh / 2;
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) {
        // The expected texel comes from the GPU's own level above and not from a chain computed
        // here, so rounding does not add up from level to level and a tolerance of 1 is enough for
        // each.
        const uint32_t want = MipOf(got, w, row, lw, lh, x, y);
        const uint32_t have = got[(row + lh + y) * w + x];
        for (int c = 0; c < 4; ++c) {
          ASSERT_NEAR(Channel(have, c), Channel(want, c), 1) << level << ": " << x << "," << y;
        }
      }
    }
    // The row moves on by the height of the level just used as source, so this must come before lh
    // is halved: 0, 16, 24.
    row += lh, lw = nw, lh = nh;
  }
}

// Without the decode-to-image pipeline the levels go through the linear buffer, to the same
// texels.
TEST_F(TextureUploadsTest, LinearRoadDecodesTheSameTexels) {
  // Done before the test's first decode, as Vulkan forbids destroying a pipeline that pending work
  // still uses. The handle is then nulled because destroying a null handle does nothing.
  vk.vkDestroyPipeline(gpu_->device, renderer_->decode_image_pipeline, nullptr);
  renderer_->decode_image_pipeline = VK_NULL_HANDLE;
  renderer_->decode_to_image = false;
  EXPECT_FALSE(renderer_->HasMipmaps());
  EXPECT_FALSE(renderer_->HasUpscaler());
  LoadClut(0x3000, 0x00, 0, true, 0x8000, 0x80);
  ExpectLikeModel(Request(0x13, 0x400, 40, 24), 1);
  GsDecodeRequest d = Request(0x02, 0x1400, 64, 32);
  d.levels = 2;
  d.mipTbp[1] = 0x1800, d.mipTbw[1] = 1;
  renderer_->DecodeTexture(2, &d);
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> got = Decoded(2, &w, &h);
  // 32 rows of level 0 and 16 of level 1.
  ASSERT_EQ(h, 48u);
  GsDecodeRequest level1 = d;
  level1.tbp = 0x1800, level1.tbw = 1, level1.tw = 32, level1.th = 16;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(got[(32 + y) * w + x], ModelTexel(level1, x, y));
  }
}

TEST_F(TextureUploadsTest, UpscalerSizesAndLevels) {
  ASSERT_TRUE(renderer_->HasUpscaler());
  struct Case {
    uint32_t tw, th, width, height, levels;
  };
  uint64_t key = 1;
  // All four ask for a factor of 4. The expected sizes show it lowered for larger textures: 256
  // gets 4, 600 gets 2 and 1100 stays as it is with one level. The 8 x 8 case ends at 32 x 32,
  // which has six levels down to 1 x 1, while the two largest chains stop at eight.
  for (const Case& c : {Case{256, 256, 1024, 1024, 8}, Case{600, 100, 1200, 200, 8},
                        Case{1100, 64, 1100, 64, 1}, Case{8, 8, 32, 32, 6}}) {
    GsDecodeRequest d = Request(0x00, 0, c.tw, c.th);
    d.upscale = 4;
    renderer_->DecodeTexture(key, &d);
    const ps2gpu::Texture* t = renderer_->textures.at(key).get();
    EXPECT_EQ(t->width, c.width) << c.tw;
    EXPECT_EQ(t->height, c.height) << c.tw;
    EXPECT_EQ(t->levels, c.levels) << c.tw;
    // Eight levels give 256 * 15 = 3840 and six give 2816; a single level expects 0.
    EXPECT_EQ(t->sampling, c.levels > 1 ? 256 * (2 * c.levels - 1) : 0u) << c.tw;
    ++key;
  }
  ASSERT_TRUE(gpu_->Finish("other"));
  // The width comes from the second case and the height from the first, so the scratch image
  // covers the largest of each side and not just the latest request.
  EXPECT_EQ(renderer_->upscale_scratch_a.width, 1200u);
  EXPECT_EQ(renderer_->upscale_scratch_a.height, 1024u);
  // A flat texture stays flat through both passes.
  uint32_t w = 0, h = 0;
  for (uint32_t y = 0; y < 8; ++y) {
    // Only the model is written here; the upload after the loop brings the renderer's memory in
    // line before the decode.
    for (uint32_t x = 0; x < 8; ++x) model_->WritePixel(0x2000, 1, x, y, 0x00, 0x80402010u);
  }
  Upload();
  GsDecodeRequest d = Request(0x00, 0x2000, 8, 8);
  d.upscale = 2;
  renderer_->DecodeTexture(20, &d);
  const std::vector<uint32_t> up = Decoded(20, &w, &h);
  ASSERT_EQ(w, 16u);
  for (uint32_t texel : up) ASSERT_EQ(texel, 0x80402010u);
}

// The upscaler takes each of the GS's own mip levels from its own texels: a flat level 1 of
// another colour than its flat base stays that colour at every upscale, and the levels past the
// GS's are halved from it. Halving the upscaled base instead gave level 1 the base's colour.
TEST_F(TextureUploadsTest, UpscaledLevelsKeepTheGsLevelsOwnTexels) {
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // The two levels lie 0x400 blocks apart, far more than the 4 KiB of the base, so neither
      // overwrites the other.
      model_->WritePixel(0x2000, 1, x, y, 0x00, 0x80402010u);
      if (x < 16 && y < 16) model_->WritePixel(0x2400, 1, x, y, 0x00, 0x80C0A030u);
    }
  }
  Upload();
  uint64_t key = 30;
  for (const uint32_t upscale : {2u, 4u}) {
    SCOPED_TRACE(upscale);
    GsDecodeRequest d = Request(0x00, 0x2000, 32, 32);
    d.upscale = upscale;
    d.levels = 2;
    d.mipTbp[1] = 0x2400, d.mipTbw[1] = 1;
    renderer_->DecodeTexture(key, &d);
    const ps2gpu::Texture* t = renderer_->textures.at(key).get();
    ASSERT_EQ(t->width, 32 * upscale);
    // The loop below reads levels 0 to 2, one more than the GS supplies, so at least three must
    // exist.
    ASSERT_GE(t->levels, 3u);
    // Level 2 has no GS texels of its own and is expected to take the colour of level 1.
    const uint32_t colours[3] = {0x80402010u, 0x80C0A030u, 0x80C0A030u};
    for (uint32_t level = 0; level < 3; ++level) {
      uint32_t w = 0, h = 0;
      std::vector<uint32_t> texels;
      ASSERT_TRUE(renderer_->ReadTextureLevel(key, level, &texels, &w, &h));
      EXPECT_EQ(w, (32 * upscale) >> level);
      ASSERT_EQ(texels.size(), uint64_t{w} * h);
      // Wrong texels are counted and not asserted one by one, so a failure tells how much of the
      // level is off.
      size_t other = 0;
      for (uint32_t texel : texels) other += texel != colours[level] ? 1 : 0;
      EXPECT_EQ(other, 0u) << "level " << level << " first texel 0x" << std::hex << texels[0];
    }
    ++key;
  }
}

// Entries the GPU loads, seen through an 8-bit texture of indices 0-255.
TEST_F(TextureUploadsTest, UploadClutWritesRowsInRuns) {
  std::vector<uint32_t> clut(256);
  // The top byte is the entry's own number, which makes all 256 values differ: entry 16 is
  // 0x10003010.
  for (uint32_t i = 0; i < 256; ++i) clut[i] = 0x01000000u * i + i * 0x0301u;
  for (uint32_t y = 0; y < 16; ++y) {
    // Texel n holds index n, so position n of the decoded texture shows CLUT entry n directly.
    for (uint32_t x = 0; x < 16; ++x) model_->WritePixel(0x400, 1, x, y, 0x13, y * 16 + x);
  }
  Upload();
  LoadClut(0x3000, 0x00, 0, true, 0, 0);
  struct Case {
    uint32_t mask;
    int updates;
  };
  // Each mask bit stands for a row of 16 entries, and neighbouring rows share one update: 0x8001
  // has rows 0 and 15 apart and needs two, 0x00F0 has rows 4 to 7 together and needs one.
  for (const Case& c : {Case{0x8001, 2}, Case{0x00F0, 1}, Case{0, 0}}) {
    ps2gpu::ClutUpdates = 0;
    // The extra bits 17 and 19 lie above the 16 rows and must change neither the count nor the
    // entries.
    renderer_->UploadClut(clut.data(), c.mask | 0xA0000);
    EXPECT_EQ(ps2gpu::ClutUpdates, c.updates) << c.mask;
    GsDecodeRequest d = Request(0x13, 0x400, 16, 16);
    renderer_->DecodeTexture(c.mask + 1, &d);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> got = Decoded(c.mask + 1, &w, &h);
    for (uint32_t i = 0; i < 256; ++i) {
      // Entry 245 is in row 15, so mask 0x8001 replaces it, while entry 20 in row 1 must still
      // hold the model's value.
      const bool written = (c.mask >> (i / 16)) & 1;
      ASSERT_EQ(got[i], written ? clut[i] : (*model_->clut)[i]) << c.mask << " entry " << i;
    }
    // Restores the loaded entries, so that the next mask starts from the model's CLUT again.
    LoadClut(0x3000, 0x00, 0, true, 0, 0);
  }
}

// Overlapping rectangles copy as the model's transfer does: everything read before anything is
// written.
TEST_F(TextureUploadsTest, LocalCopyMatchesTheModelsTransfer) {
  ASSERT_TRUE(renderer_->HasLocalCopy());
  struct Case {
    ps2gpu::GsLocalCopy copy;
  };
  // The last two cases copy within one buffer, once down and to the right and once up and to the
  // left. A copy that wrote while reading in one fixed order would spoil one of them.
  for (const Case& c : {Case{{0x100, 2, 0x00, 3, 5, 0x2000, 4, 0x00, 17, 9, 100, 40}},
                        Case{{0x800, 2, 0x02, 0, 0, 0x800, 2, 0x02, 7, 3, 90, 50}},
                        Case{{0x800, 2, 0x14, 9, 9, 0x800, 2, 0x14, 0, 2, 64, 30}}}) {
    const ps2gpu::GsLocalCopy& p = c.copy;
    // Source and destination fields go into the GS register layout, the destination's in the upper
    // 32 bits.
    model_->bitbltbuf = uint64_t{p.sbp} | (uint64_t{p.sbw} << 16) | (uint64_t{p.spsm} << 24) |
                        (uint64_t{p.dbp} << 32) | (uint64_t{p.dbw} << 48) |
                        (uint64_t{p.dpsm} << 56);
    model_->trxpos =
        uint64_t{p.sx} | (uint64_t{p.sy} << 16) | (uint64_t{p.dx} << 32) | (uint64_t{p.dy} << 48);
    model_->trxreg = uint64_t{p.w} | (uint64_t{p.h} << 32);
    // This write starts the transfer, so the three registers above must be set first.
    model_->WriteRegister(0x53, 2);  // TRXDIR local to local
    renderer_->LocalCopy(&p);
    std::vector<uint8_t> back(gs::Gs::kLocalMemoryBytes);
    renderer_->MemoryRead(0, 0x4000, back.data());
    // All of local memory is compared, which also catches bytes written outside the rectangle.
    // Both sides carry their contents on into the next case.
    ASSERT_EQ(std::memcmp(back.data(), model_->localMemory.get(), back.size()), 0)
        << "copy from 0x" << std::hex << p.sbp << " psm 0x" << p.spsm;
  }
}

// Shuffles of one span join a run while each starts one step after the last.
TEST_F(TextureUploadsTest, ShufflesMergeIntoRuns) {
  auto strip = [](uint32_t start) {
    ps2gpu::GsShuffle s{};
    s.words[0] = 0x40;
    s.words[4] = start;
    // Each strip covers 8 units from its start, so starts 16 apart leave gaps and do not overlap.
    s.words[6] = start + 8;
    s.words[19] = (start & 0xFF) << 16;  // bytes 78 and 79 differ freely
    return s;
  };
  for (uint32_t start : {0u, 16u, 32u}) {
    const ps2gpu::GsShuffle s = strip(start);
    renderer_->Shuffle(&s);
  }
  EXPECT_TRUE(renderer_->batch.shufflePending);
  EXPECT_EQ(renderer_->batch.shuffleCount, 3u);
  // The first two starts set the step of 16, and the third, at 32, keeps to it.
  EXPECT_EQ(renderer_->batch.shuffleStep, 16u);
  // The run would go on at 48. A start of 40 breaks the step, so a new run begins with this
  // shuffle as its first.
  const ps2gpu::GsShuffle late = strip(40);
  renderer_->Shuffle(&late);
  EXPECT_EQ(renderer_->batch.shuffleCount, 1u);
  EXPECT_EQ(renderer_->batch.pendingShuffle.words[4], 40u);
  // A different field starts a new run too; an overlapping start never joins.
  ps2gpu::GsShuffle other = strip(48);
  other.words[19] |= 1;
  renderer_->Shuffle(&other);
  EXPECT_EQ(renderer_->batch.shuffleCount, 1u);
  // Begins at 52, inside the span 48 to 56 of the shuffle before it.
  const ps2gpu::GsShuffle overlap = strip(52);
  renderer_->Shuffle(&overlap);
  EXPECT_EQ(renderer_->batch.shuffleCount, 1u);
  renderer_->FlushBatch();
  EXPECT_FALSE(renderer_->batch.shufflePending);
}

TEST_F(TextureUploadsTest, UploadTextureFillsTheFirstLevel) {
  std::vector<uint32_t> texels(24 * 10);
  for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i * 0x01020305u;
  // Bound before the upload on purpose: uploading the texture is expected to drop the binding and
  // leave 0.
  renderer_->BindReplacement(5, 77);
  renderer_->UploadTexture(5, texels.data(), 24, 10);
  EXPECT_EQ(renderer_->textures.at(5)->replacement, 0u);
  uint32_t w = 0, h = 0;
  // Comparing the whole vector also shows that no further level follows the 24 x 10 texels.
  EXPECT_EQ(Decoded(5, &w, &h), texels);
}

// Level fitting, the store's bytes, and the sizes that are refused.
TEST_F(TextureUploadsTest, ReplacementsTakeTheLevelsTheirDataHolds) {
  if (!renderer_->BlockCompression()) GTEST_SKIP() << "no block compression";
  std::vector<uint8_t> data(4096, 0x5A);
  struct Case {
    uint32_t format, width, height, levels;
    size_t size;
    uint32_t taken;
  };
  // Formats 1 and 2 to 4 are counted in 4 x 4 blocks of 8 and 16 bytes. A 16 x 16 texture of
  // format 1 needs 128 + 32 + 8 + 8 = 176 bytes for four levels, so 175 hold three. Format 0 has 4
  // bytes a texel: 4 x 4 ends after three levels whatever is asked, and 256 x 2 stops at eight.
  // Zero levels count as one, and 15 bytes cannot hold a 16-byte block.
  for (const Case& c :
       {Case{1, 16, 16, 4, 128 + 32 + 8 + 8, 4}, Case{1, 16, 16, 4, 175, 3},
        Case{0, 4, 4, 12, 4096, 3}, Case{0, 256, 2, 12, 4096, 8}, Case{3, 16, 16, 0, 4096, 1},
        Case{4, 8, 8, 2, 64 + 16, 2}, Case{2, 4, 4, 1, 15, 0}}) {
    SCOPED_TRACE(testing::Message()
                 << c.format << " " << c.width << "x" << c.height << " " << c.size);
    const bool made = renderer_->UploadReplacement(100 + c.format, c.format, c.width, c.height,
                                                   c.levels, data.data(), c.size);
    ASSERT_EQ(made, c.taken > 0);
    if (!made) continue;
    const ps2gpu::Texture* t = renderer_->replacements.at(100 + c.format).get();
    EXPECT_EQ(t->levels, c.taken);
    // Unlike a decoded texture, a replacement with one level expects 256 here and not 0.
    EXPECT_EQ(t->sampling, 256 * (2 * c.taken - 1));
    EXPECT_TRUE(renderer_->HasReplacement(100 + c.format));
  }
  uint64_t sum = 0;
  // Keys 100 and 101 were uploaded twice above, so the total agrees only if the replaced data was
  // taken off it.
  for (const auto& [key, t] : renderer_->replacements) sum += t->bytes;
  EXPECT_EQ(renderer_->replacement_bytes, sum);
  // A second upload of a key counts only the new data.
  ASSERT_TRUE(renderer_->UploadReplacement(101, 1, 4, 4, 1, data.data(), 8));
  EXPECT_EQ(renderer_->replacements.at(101)->bytes, 8u);
  sum = 0;
  for (const auto& [key, t] : renderer_->replacements) sum += t->bytes;
  EXPECT_EQ(renderer_->replacement_bytes, sum);
  // Refused: unknown format, empty sides, and sides past the device's limit, whose byte count
  // would wrap in 32 bits (0x40000001 x 4 x 4 bytes).
  EXPECT_FALSE(renderer_->UploadReplacement(200, 5, 4, 4, 1, data.data(), 64));
  EXPECT_FALSE(renderer_->UploadReplacement(200, 0, 0, 4, 1, data.data(), 64));
  EXPECT_FALSE(renderer_->UploadReplacement(200, 0, 0x40000001u, 1, 1, data.data(), 64));
  EXPECT_FALSE(renderer_->UploadReplacement(200, 1, 0x80000000u, 4, 1, data.data(), 64));
  EXPECT_FALSE(renderer_->HasReplacement(200));
  // In 32 bits this product would be 0x10, small enough to pass for the 64 bytes offered.
  EXPECT_EQ(ps2gpu::ReplacementLevelBytes(0, 0x40000001u, 4), 0x400000010ull);
  renderer_->LinkReplacement(101, 103);
  EXPECT_EQ(renderer_->links.at(101), 103u);
  // Linking to 0 removes the entry instead of storing a zero.
  renderer_->LinkReplacement(101, 0);
  EXPECT_EQ(renderer_->links.count(101), 0u);
}

TEST_F(TextureUploadsTest, ReplacementsWithoutBlockCompressionTakeOnlyRgba) {
  // The renderer goes before the device it uses. The feature is hidden while the new pair is made
  // and shown again straight after, so that later tests get the full device.
  renderer_.reset();
  gpu_.reset();
  ps2gpu::HideDeviceFeatures(ps2gpu::kHideBlockCompression);
  MakeRenderer();
  ps2gpu::HideDeviceFeatures(0);
  EXPECT_FALSE(renderer_->BlockCompression());
  std::vector<uint8_t> data(256, 1);
  EXPECT_FALSE(renderer_->UploadReplacement(1, 1, 4, 4, 1, data.data(), data.size()));
  // The same key is taken with format 0, so the refusal above came from the format.
  EXPECT_TRUE(renderer_->UploadReplacement(1, 0, 4, 4, 1, data.data(), data.size()));
}

}  // namespace

namespace {

bool RunTool(const std::vector<std::string>& argv) {
  auto child = ps2host::platform::SpawnProcess(argv);
  int code = -1;
  // The order matters: the null check comes before the wait, and the exit code counts only after a
  // successful wait.
  return child != nullptr && child->Wait(-1, &code) && code == 0;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the callers' size checks catch.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ImageMagick's BC1 and BC3 payloads sampled through a bound replacement at 1:1, against its own
// decode of the same files (lavapipe rounds the thirds of the colour mixes down: within 1).
TEST_F(TextureUploadsTest, BlockCompressedReplacementsSampleAsImageMagickDecodesThem) {
  if (!renderer_->BlockCompression()) GTEST_SKIP() << "no block compression";
  if (ps2host::platform::FindProgram("convert").empty()) GTEST_SKIP() << "no ImageMagick";
  const std::string dir = testing::TempDir();
  struct Case {
    const char* compression;
    uint32_t format;
    const char* picture;
  };
  uint64_t key = 500;
  for (const Case& c :
       {Case{"dxt1", 1, "gradient:red-blue"}, Case{"dxt5", 3, "gradient:#ff000040-#00ff00ff"}}) {
    SCOPED_TRACE(c.compression);
    const std::string dds = dir + "/replacement_" + c.compression + ".dds";
    const std::string rgba = dir + "/replacement_" + c.compression + ".rgba";
    ASSERT_TRUE(RunTool({"convert", "-size", "16x16", c.picture, "-define",
                         std::string("dds:compression=") + c.compression, "-define",
                         "dds:mipmaps=0", dds}));
    ASSERT_TRUE(RunTool({"convert", dds, "-depth", "8", "rgba:" + rgba}));
    const std::vector<uint8_t> file = FileBytes(dds);
    const std::vector<uint8_t> want = FileBytes(rgba);
    ASSERT_GT(file.size(), 128u);
    ASSERT_EQ(want.size(), 16u * 16 * 4);
    // A DDS file starts with a 4-byte magic and a 124-byte header, so the first block is at byte
    // 128.
    ASSERT_TRUE(renderer_->UploadReplacement(key, c.format, 16, 16, 1, file.data() + 128,
                                             file.size() - 128));
    // The base texture is plain green, so a draw that sampled it instead of the replacement would
    // fail the comparison.
    const std::vector<uint32_t> plain(16 * 16, 0xFF00FF00u);
    renderer_->UploadTexture(key + 1, plain.data(), 16, 16);
    renderer_->BindReplacement(key + 1, key);
    ps2gpu::GsDrawState s = Target(16, 16);
    s.fbp = static_cast<uint32_t>(key);
    s.textured = 1;
    s.textureKey = key + 1;
    // DECAL takes the texture's colour without multiplying by the vertex colour, and TCC 1 takes
    // its alpha too, so the target receives the sampled texels.
    s.tfx = 1;  // DECAL
    s.tcc = 1;
    s.textureWidth = s.textureHeight = 16;
    const auto quad = Sprite(0, 0, 16, 16, 0x80808080u, 0, 0, 16, 16, 16, 16);
    renderer_->Draw(s, quad.data(), static_cast<uint32_t>(quad.size()));
    const std::vector<uint32_t> got = Read(s);
    ASSERT_EQ(got.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_NEAR(static_cast<int>((got[i] >> (8 * ch)) & 0xFF), want[i * 4 + ch], 1)
            << "texel " << i << " channel " << ch;
      }
    }
    // Drawing with the replacement must mark it as used in the current frame.
    EXPECT_EQ(renderer_->replacements.at(key)->last_used, renderer_->frame_number);
    key += 2;
  }
}

}  // namespace
