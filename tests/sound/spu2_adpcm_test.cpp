// The model's ADPCM decoding against ffmpeg's adpcm_psx decoder and a reference written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sound/spu2.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

using Block = std::vector<uint8_t>;  // 16 bytes

// The console's decoding written out on its own, for the headers ffmpeg does not read the same.
struct ReferenceDecoder {
  // History lives in the struct, so it runs on from block to block and from one call to the next;
  // a new decoder starts from silence.
  std::vector<int32_t> Decode(const std::vector<Block>& blocks) {
    // Predictor weights in 64ths, indexed by filter: filter 1 predicts 60/64 of the last sample,
    // filter 2 adds -52/64 of the one before.
    static const int k0[5] = {0, 60, 115, 98, 122};
    static const int k1[5] = {0, 0, -52, -55, -60};
    std::vector<int32_t> out;
    for (const Block& b : blocks) {
      int shift = b[0] & 15;
      if (shift >= 13) shift = 9;
      int filter = (b[0] >> 4) & 7;
      // The tables have five entries, so filters 5 to 7 must be folded to 4 before they index
      // them.
      if (filter >= 5) filter = 4;
      for (int n = 0; n < 28; ++n) {
        // The low nibble comes first: byte 0x21 gives 1, then 2.
        const int nibble = (n % 2 == 0) ? (b[2 + n / 2] & 15) : (b[2 + n / 2] >> 4);
        const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
        // The nibble fills the top of a 16-bit sample before the shift: 7 gives 28672 at shift 0
        // and 7 at shift 12.
        const int32_t s = (signedNibble * 4096) >> shift;
        // Adding 32 rounds the 64ths to nearest: filter 1 after p1 = 1000, p2 = 0 predicts 60032
        // >> 6 = 938.
        int32_t x = s + ((p1 * k0[filter] + p2 * k1[filter] + 32) >> 6);
        // Clamping comes before the history update, so the next prediction starts from the clamped
        // sample.
        x = std::max(-32768, std::min(32767, x));
        p2 = p1;
        p1 = x;
        out.push_back(x);
      }
    }
    return out;
  }
  int32_t p1 = 0;
  int32_t p2 = 0;
};

// One voice decodes all the blocks in order, so the predictor history carries over as in the
// reference. Model and voice are new on each call, which lets two calls be compared.
std::vector<int32_t> ThroughModel(const std::vector<Block>& blocks) {
  Spu2 model;
  Spu2Voice voice;
  std::vector<int32_t> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t address = 0x10000 + 16 * static_cast<uint32_t>(i);
    std::copy(blocks[i].begin(), blocks[i].end(), model.ram.begin() + address);
    model.DecodeBlock(voice, address);
    out.insert(out.end(), std::begin(voice.decoded), std::end(voice.decoded));
  }
  return out;
}

// 48000 (0xBB80) is stored as 00 00 BB 80. The four bytes at `at` must already exist.
void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// ffmpeg reads a VAG container: "VAGp", version, size and rate big-endian, 48 bytes of header.
std::vector<int32_t> ThroughFfmpeg(const std::vector<Block>& blocks, const std::string& name) {
  std::vector<uint8_t> file(48, 0);
  file[0] = 'V', file[1] = 'A', file[2] = 'G', file[3] = 'p';
  PutBigEndian(file, 4, 0x20);
  // The size counts the sample blocks without the header: 300 blocks give 4800.
  PutBigEndian(file, 12, static_cast<uint32_t>(16 * blocks.size()));
  PutBigEndian(file, 16, 48000);
  for (const Block& b : blocks) file.insert(file.end(), b.begin(), b.end());
  const std::string path = ::testing::TempDir() + name + ".vag";
  const std::string raw = ::testing::TempDir() + name + ".raw";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto run = ps2host::testing::RunTool(
      {"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", raw});
  // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded and
  // reading goes on.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::vector<uint8_t> pcm = ps2host::testing::ReadFileBytes(raw);
  std::vector<int32_t> out;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // The cast restores the sign: bytes 00 80 become -32768.
    out.push_back(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)));
  }
  return out;
}

Block RandomBlock(std::mt19937& random, uint8_t header, uint8_t flags) {
  Block b(16);
  b[0] = header;
  b[1] = flags;
  for (int i = 2; i < 16; ++i) b[i] = static_cast<uint8_t>(random());
  return b;
}

// The fixed seed repeats the same data on each run. 13 shifts and 7 flags share no factor, so all
// 91 pairs occur within the 300 blocks.
TEST(Spu2Adpcm, FilterZeroBlocksDecodeAsFfmpegDoes) {
  std::mt19937 random(7);
  std::vector<Block> blocks;
  for (int i = 0; i < 300; ++i) {
    // Shifts 0-12 under flags 0-6 (decoding ignores them; ffmpeg reads 7 as the end of data).
    blocks.push_back(
        RandomBlock(random, static_cast<uint8_t>(i % 13), static_cast<uint8_t>(i % 7)));
  }
  EXPECT_EQ(ThroughModel(blocks), ThroughFfmpeg(blocks, "filter0"));
}

// All 128 filter and shift pairs run as one stream, so an error in one block can also show in the
// history of those after it.
TEST(Spu2Adpcm, EveryHeaderDecodesAsTheReference) {
  std::mt19937 random(11);
  std::vector<Block> blocks;
  for (int filter = 0; filter < 8; ++filter) {
    for (int shift = 0; shift < 16; ++shift) {
      blocks.push_back(RandomBlock(random, static_cast<uint8_t>((filter << 4) | shift), 0));
    }
  }
  // Full-scale nibbles push the predictor into both clamps.
  blocks.push_back(Block{0x40, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                         0x77, 0x77, 0x77});
  blocks.push_back(Block{0x40, 0, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88,
                         0x88, 0x88, 0x88});
  ReferenceDecoder reference;
  EXPECT_EQ(ThroughModel(blocks), reference.Decode(blocks));

  // 0x5D is read as filter 4, shift 9, the same as 0x49 and 0x7F.
  std::vector<Block> odd = {RandomBlock(random, 0x5D, 0)};
  // Copying keeps the 14 data bytes, so only the header differs between the two runs.
  std::vector<Block> plain = odd;
  plain[0][0] = 0x49;
  EXPECT_EQ(ThroughModel(odd), ThroughModel(plain));
  plain[0][0] = 0x7F;
  EXPECT_EQ(ThroughModel(odd), ThroughModel(plain));
}

// The best shift and nibbles of a block for a filter, by trying all, with the reference's
// predictor.
Block EncodeBlock(const int16_t* samples, int32_t& p1, int32_t& p2, int filter) {
  static const int k0[5] = {0, 60, 115, 98, 122};
  static const int k1[5] = {0, 0, -52, -55, -60};
  Block best(16, 0);
  double bestError = INFINITY;
  int32_t bestP1 = 0, bestP2 = 0;
  {
    // Shifts 13 to 15 decode as 9, so trying them would add nothing.
    for (int shift = 0; shift <= 12; ++shift) {
      Block b(16, 0);
      b[0] = static_cast<uint8_t>((filter << 4) | shift);
      // Each shift is tried from the history at the start of the block; p1 and p2 stay untouched
      // until the best is known.
      int32_t q1 = p1, q2 = p2;
      double error = 0;
      for (int n = 0; n < 28; ++n) {
        const int32_t predicted = (q1 * k0[filter] + q2 * k1[filter] + 32) >> 6;
        int chosen = 0;
        int32_t chosenX = 0;
        double chosenError = INFINITY;
        // The choice is greedy: the nibble nearest this sample wins, without regard to later ones,
        // and a tie keeps the lower nibble.
        for (int nibble = -8; nibble < 8; ++nibble) {
          const int32_t x = std::clamp(((nibble * 4096) >> shift) + predicted, -32768, 32767);
          const double e = std::fabs(static_cast<double>(x) - samples[n]);
          if (e < chosenError) chosenError = e, chosen = nibble, chosenX = x;
        }
        error += chosenError * chosenError;
        // Masking keeps the low four bits of a negative nibble: -3 becomes 13, which at n = 1 sets
        // 0xD0. The OR relies on the block starting as zeros.
        b[2 + n / 2] |= static_cast<uint8_t>((chosen & 15) << (n % 2 == 0 ? 0 : 4));
        q2 = q1;
        q1 = chosenX;
      }
      if (error < bestError) bestError = error, best = b, bestP1 = q1, bestP2 = q2;
    }
  }
  // The caller gets the decoded history, not the source samples, so the next block is predicted
  // from what a decoder will hold.
  p1 = bestP1;
  p2 = bestP2;
  return best;
}

// Ratio of signal power to difference power: a constant 1000 against 990 gives 10000, or 40 dB.
// `other` must be at least as long as `signal`; identical data returns infinity, avoiding a
// division by zero.
double SnrDb(const std::vector<int32_t>& signal, const std::vector<int32_t>& other) {
  double power = 0, noise = 0;
  for (size_t i = 0; i < signal.size(); ++i) {
    power += static_cast<double>(signal[i]) * signal[i];
    const double d = static_cast<double>(signal[i]) - other[i];
    noise += d * d;
  }
  return noise == 0 ? INFINITY : 10 * std::log10(power / noise);
}

TEST(Spu2Adpcm, EncodedToneDecodesWithinFortyDecibelsOfFfmpeg) {
  const std::string raw = ::testing::TempDir() + "tone.raw";
  const auto made = ps2host::testing::RunTool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                               "-e", "signed-integer", raw, "synth", "0.2", "sine",
                                               "440", "sine", "3100", "gain", "-3"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(raw);
  std::vector<int16_t> tone(bytes.size() / 2);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  std::vector<Block> blocks;
  int32_t p1 = 0, p2 = 0;
  int used[5] = {};
  // Only whole blocks are encoded: 0.2 s is 9600 samples, giving 342 blocks, and the last 24
  // samples are dropped.
  for (size_t at = 0; at + 28 <= tone.size(); at += 28) {
    // Every filter in turn, so that all four predictors are heard.
    blocks.push_back(EncodeBlock(&tone[at], p1, p2, 1 + static_cast<int>(blocks.size() % 4)));
    ++used[(blocks.back()[0] >> 4) & 7];
  }
  for (int filter = 1; filter <= 4; ++filter) EXPECT_GT(used[filter], 0) << filter;
  const std::vector<int32_t> model = ThroughModel(blocks);
  const std::vector<int32_t> ffmpeg = ThroughFfmpeg(blocks, "tone");
  // This has to stop the test on a mismatch, because SnrDb indexes both vectors by the first one's
  // length.
  ASSERT_EQ(model.size(), ffmpeg.size());
  EXPECT_GT(SnrDb(model, ffmpeg), 40.0);
  // Cut to the decoded length, since the tone's incomplete last block was never encoded.
  std::vector<int32_t> source(tone.begin(), tone.begin() + static_cast<long>(model.size()));
  // The encoder itself only has to be fair: 4-bit ADPCM with forced filters.
  EXPECT_GT(SnrDb(source, model), 25.0);
}

}  // namespace
}  // namespace ps2host::iop
