/*
 * Checks the block decoders and encoders in two ways: against small blocks whose result can be
 * worked out by hand, and against ImageMagick. For the latter a test puts raw blocks behind a DDS
 * header, has the convert tool turn the file into plain RGBA bytes and compares those with our own
 * decode or with the source picture. The format numbers 1, 2 and 3 stand for DXT1, DXT3 and DXT5
 * throughout.
 */
#include "gpu_bridge/block_compression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/gpu_bridge/pack_test_support.h"

namespace ps2host::texture_pack {
namespace {

using testing::DdsHeader;
using testing::FreshFolder;
using testing::RandomBytes;
using testing::RunTool;
using testing::WriteBytes;

// Red is in the lowest byte, the order of RGBA bytes in memory on a little-endian host. Nothing is
// masked, so a value above 255 would spill into the next channel.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

TEST(BlockDecode, Bc1ModesAndEndColours) {
  // Equal colours: three-colour mode, index 3 transparent black; forced four-colour otherwise.
  const uint8_t equal[8] = {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t out[16];
  // Both colours are 0x001F, pure blue, and all indices are 3. The flag decides what index 3
  // means: transparent black when false, a mix of the two equal colours, so blue again, when true.
  DecodeBc1Block(equal, out, false);
  EXPECT_EQ(out[0], 0u);
  DecodeBc1Block(equal, out, true);
  EXPECT_EQ(out[0], Rgba(0, 0, 255, 255));

  const uint8_t whiteBlack[8] = {0xFF, 0xFF, 0x00, 0x00, 0x04, 0, 0, 0};  // texel 0 idx 0, 1 idx 1
  // Here the first colour is the larger, which selects four-colour mode without the flag. Index
  // byte 0x04 holds 0 for texel 0, 1 for texel 1 and 0 for texel 2.
  DecodeBc1Block(whiteBlack, out, false);
  EXPECT_EQ(out[0], Rgba(255, 255, 255, 255));
  EXPECT_EQ(out[1], Rgba(0, 0, 0, 255));
  EXPECT_EQ(out[2], Rgba(255, 255, 255, 255));
}

TEST(BlockDecode, Bc3SixValueModeAndZeroBc7) {
  // The first alpha is not above the second, which selects the mode where index 6 means 0 and
  // index 7 means 255.
  uint8_t block[16] = {0, 255};
  // Texel 0 index 6, texel 1 index 7.
  const uint64_t field = 6 | (7 << 3);
  // The 3-bit indices fill bytes 2 to 7 from the lowest bit up; 6 | (7 << 3) is 0x3E in byte 2.
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(field >> (8 * i));
  uint32_t out[16];
  DecodeBc3Block(block, out);
  EXPECT_EQ(out[0] >> 24, 0u);
  EXPECT_EQ(out[1] >> 24, 255u);

  const uint8_t zero[16] = {};
  uint32_t bc7[16];
  // Filled with a nonzero pattern first, so a decoder that returned without writing would fail. A
  // block with no mode bit set has to decode to zeros.
  std::fill(bc7, bc7 + 16, 0xDEADBEEF);
  DecodeBc7Block(zero, bc7);
  for (uint32_t t : bc7) EXPECT_EQ(t, 0u);
}

TEST(BlockDecode, LevelDropsTexelsOutsideTheEdge) {
  // 5 x 3 reads two blocks across and one down.
  std::vector<uint8_t> data(16, 0);
  const uint8_t white[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  const uint8_t red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  std::copy(white, white + 8, data.begin());
  std::copy(red, red + 8, data.begin() + 8);
  const auto level = DecodeBlockLevel(data.data(), 5, 3, 1);
  // Rows are 5 texels long with no padding, so the second block supplies only column 4 and the
  // fourth row of both blocks is dropped.
  ASSERT_EQ(level.size(), 15u);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(level[y * 5 + x], x < 4 ? Rgba(255, 255, 255, 255) : Rgba(255, 0, 0, 255));
    }
  }
}

TEST(BlockEncode, ExactCases) {
  // One opaque colour: two equal colours, all indices 0.
  std::vector<uint32_t> flat(16, Rgba(90, 140, 200, 255));
  std::vector<uint8_t> out;
  EncodeBlockLevel(flat, 4, 4, 1, out);
  ASSERT_EQ(out.size(), 8u);
  // Equal end colours and zero indices are checked instead of a particular 565 value.
  EXPECT_EQ(out[0] | (out[1] << 8), out[2] | (out[3] << 8));
  EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);

  // All alphas 200 in BC3: 200, 200 and a zero index field.
  std::vector<uint32_t> translucent(16, Rgba(10, 20, 30, 200));
  // Emptied so that the size check below counts only this call's bytes.
  out.clear();
  EncodeBlockLevel(translucent, 4, 4, 3, out);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 200);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(out[i], 0);

  // One texel of alpha 100 makes every BC1 block of the level three-colour; a block whose texels
  // are all below 128 gets colours 0 and indices 3.
  std::vector<uint32_t> level(8 * 4, Rgba(200, 50, 50, 255));
  level[0] = Rgba(200, 50, 50, 100);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 4; x < 8; ++x) level[y * 8 + x] = Rgba(1, 2, 3, 10);
  }
  out.clear();
  EncodeBlockLevel(level, 8, 4, 1, out);
  ASSERT_EQ(out.size(), 16u);
  const uint16_t c0 = out[0] | (out[1] << 8), c1 = out[2] | (out[3] << 8);
  // The first colour not above the second is how a BC1 block signals three-colour mode, in which
  // index 3 is transparent. The low two bits of byte 4 belong to texel 0, the one with alpha 100.
  EXPECT_LE(c0, c1);
  EXPECT_EQ((out[4] & 3), 3);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], 0);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(out[i], 0xFF);

  // 2 x 2: columns 2-3 repeat column 1, rows 2-3 repeat row 1.
  const std::vector<uint32_t> small = {Rgba(0, 0, 0, 0), Rgba(255, 0, 0, 0), Rgba(0, 255, 0, 0),
                                       Rgba(0, 0, 255, 0)};
  out.clear();
  EncodeBlockLevel(small, 2, 2, 2, out);
  ASSERT_EQ(out.size(), 16u);
  uint32_t decoded[16];
  DecodeBc2Block(out.data(), decoded);
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t j = 0; j < 4; ++j) {
      // Clamping to 1 finds the source texel: row 3, column 2 must equal row 1, column 1, so entry
      // 14 is compared with entry 5.
      EXPECT_EQ(decoded[4 * i + j], decoded[4 * std::min(i, 1u) + std::min(j, 1u)]);
    }
  }
}

// ImageMagick's decode of the same blocks: colour within 1 per channel, alpha exact.
class BlockDecodeAgainstImageMagick : public ::testing::TestWithParam<int> {};

TEST_P(BlockDecodeAgainstImageMagick, RandomBlocks) {
  const int format = GetParam();
  const char* fourCc = format == 1 ? "DXT1" : format == 2 ? "DXT3" : "DXT5";
  constexpr uint32_t kSide = 64;
  const auto folder = FreshFolder("bc_decode_" + std::to_string(format));
  // Each format has its own fixed seed, and its own folder above, so the cases do not share files.
  std::vector<uint8_t> blocks = RandomBytes(BlockLevelBytes(kSide, kSide, format), 42 + format);
  std::vector<uint8_t> file = DdsHeader(kSide, kSide, 1, fourCc);
  file.insert(file.end(), blocks.begin(), blocks.end());
  const auto path = folder / "x.dds";
  WriteBytes(path, file);
  std::string reference;
  // Writes raw 8-bit RGBA to standard output, which is captured in reference; the size check then
  // rules out a short answer.
  ASSERT_EQ(RunTool({"convert", path.string(), "-depth", "8", "rgba:-"}, &reference), 0);
  ASSERT_EQ(reference.size(), kSide * kSide * 4u);

  // ImageMagick reads BC1 as four-colour when the colours say so, as we do.
  const auto ours = DecodeBlockLevel(blocks.data(), kSide, kSide, format);
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      const int mine = static_cast<int>((ours[i] >> (8 * c)) & 0xFF);
      // The cast to uint8_t keeps bytes above 127 from turning negative where char is signed.
      const int theirs = static_cast<uint8_t>(reference[4 * i + c]);
      if (c == 3 && format != 1) {
        ASSERT_EQ(mine, theirs) << "texel " << i;
      } else if (format == 1 && c == 3) {
        ASSERT_EQ(mine, theirs) << "texel " << i;
      } else if ((ours[i] >> 24) != 0) {
        worst = std::max(worst, std::abs(mine - theirs));
      }
    }
  }
  // One step of difference is allowed because decoders may round the interpolated colours
  // differently.
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlockDecodeAgainstImageMagick, ::testing::Values(1, 2, 3));

// Our blocks decoded by ImageMagick stay close to a smooth source picture.
TEST(BlockEncode, ImageMagickDecodesOurBlocksNearTheSource) {
  constexpr uint32_t kSide = 64;
  std::vector<uint32_t> source(kSide * kSide);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      // Smooth ramps that stay within a byte. Alpha runs from 255 down to 129, so no texel falls
      // below the 128 at which BC1 would make it transparent.
      source[y * kSide + x] = Rgba(x * 4, y * 4, (x + y) * 2, 255 - x * 2);
    }
  }
  const auto folder = FreshFolder("bc_encode");
  for (int format : {1, 2, 3}) {
    std::vector<uint8_t> blocks;
    EncodeBlockLevel(source, kSide, kSide, format, blocks);
    const char* fourCc = format == 1 ? "DXT1" : format == 2 ? "DXT3" : "DXT5";
    std::vector<uint8_t> file = DdsHeader(kSide, kSide, 1, fourCc);
    file.insert(file.end(), blocks.begin(), blocks.end());
    const auto path = folder / ("e" + std::to_string(format) + ".dds");
    WriteBytes(path, file);
    std::string decoded;
    ASSERT_EQ(RunTool({"convert", path.string(), "-depth", "8", "rgba:-"}, &decoded), 0);
    ASSERT_EQ(decoded.size(), source.size() * 4);
    double squared = 0;
    size_t count = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      // Only the three colour channels are measured; alpha has no part in the result.
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>((source[i] >> (8 * c)) & 0xFF) -
                         static_cast<uint8_t>(decoded[4 * i + c]);
        squared += d * d;
        ++count;
      }
    }
    // 30 dB is a mean squared error of about 65, or roughly 8 steps a channel. A perfect match
    // divides by zero, which gives infinity and passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / count));
    EXPECT_GT(psnr, 30.0) << "format " << format;
  }
}

}  // namespace
}  // namespace ps2host::texture_pack
