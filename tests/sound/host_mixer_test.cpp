// The host mixer and the routing layer's writes into it: time, host gain, streamed input, the
// decoded-sample cache and key-on decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/sd_route.h"
#include "sound/spu2.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ks2::sound::mixer {
namespace {

using Block = std::vector<uint8_t>;

// Runs the shared mixer with made-up sound data and times: tests upload blocks or stream PCM
// through the zq calls, move time with Advance, and then inspect the sink's frames, the voices and
// the sample cache. The first Advance with a nonzero time only starts the clock, so tests that
// need frames call it twice. The mixer is reset around each test because its clock, cache and
// sound RAM would otherwise carry over.
struct HostMixerTest : ::testing::Test {
  void SetUp() override { testing::ResetNativeSound(); }
  void TearDown() override { testing::ResetNativeSound(); }
  HostAudioMixer& M() { return TheHostMixer(); }
  uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }
  // Writes blocks into IOP RAM at 0x40000 and transfers them to sound RAM at spu.
  void Upload(const std::vector<Block>& blocks, uint32_t spu) {
    // Each block must hold 16 bytes, since that many are copied. The staging area at 0x40000 is
    // reused by each call, so a later upload overwrites an earlier one there but not in sound RAM.
    for (size_t i = 0; i < blocks.size(); ++i)
      std::memcpy(Ram(0x40000 + 16 * i), blocks[i].data(), 16);
    const uint32_t size = static_cast<uint32_t>(16 * blocks.size());
    // A failed ASSERT_EQ leaves only this helper; the calling test carries on.
    ASSERT_EQ(zq::VoiceTrans(0, 0, 0x40000, spu, size), size);
  }
  ps2host::iop::testing::ScopedFreshVm freshVm;
};

// Builds one 16-byte block, which decodes to 28 samples: filter in the high and shift in the low
// four bits of the header, then the flags, then 14 equal data bytes. In these tests flag 1 ends a
// sample, 3 ends it with a loop and 4 marks the loop start.
Block Tone(uint8_t header, uint8_t flags, uint8_t fill) {
  Block b(16, fill);
  b[0] = header;
  b[1] = flags;
  return b;
}

TEST_F(HostMixerTest, ThreeSecondsGiveOneSecondOfFramesAndNowFollows) {
  unsigned frames = 0;
  M().SetSink([&frames](const short*, unsigned count) { frames += count; });
  M().Advance(0);
  EXPECT_EQ(M().start_us, 0u);  // time 0 does not start the clock
  M().Advance(1'000'000);
  EXPECT_EQ(frames, 0u);
  // Three seconds have passed since the start, but one call renders at most 48000 frames. Now
  // still reaches the full time, so the other two seconds are dropped and not owed to the next
  // call.
  M().Advance(4'000'000);
  EXPECT_EQ(frames, 48000u);
  EXPECT_EQ(M().Now(), 4'000'000u);
  M().Advance(4'000'030);  // 1.44 frames: one frame, Now rounds down to it
  EXPECT_EQ(frames, 48001u);
  // One frame lasts 20.83 us, so Now is 4'000'000 + 20.
  EXPECT_EQ(M().Now(), 4'000'020u);
}

TEST_F(HostMixerTest, CoreVolumeRampsToItsTargetOnce) {
  M().SetCoreVolume(0, 250);
  // 0x10000 stands for 100 percent, so the request for 250 is held at 200. The ramp takes 240
  // frames, or 5 ms.
  EXPECT_EQ(M().cores[0].host_gain_target, 0x20000);
  EXPECT_EQ(M().cores[0].host_gain_ramp, 240u);
  M().SetCoreVolume(2, 50);  // the core is bit 0
  EXPECT_EQ(M().cores[0].host_gain_target, 0x8000);
  M().Advance(1'000'000);
  // The division rounds down to 2083 us, which is 99.98 frames; the extra microsecond makes it
  // 100.
  M().Advance(1'000'000 + 100 * 1'000'000 / 48000 + 1);  // 100 frames
  EXPECT_EQ(M().cores[0].host_gain_ramp, 140u);
  // Asking again for the current target must not restart the ramp, so 140 frames remain.
  M().SetCoreVolume(0, 50);
  EXPECT_EQ(M().cores[0].host_gain_ramp, 140u);
  M().Advance(1'000'000 + 20000);
  EXPECT_EQ(M().cores[0].host_gain, 0x8000);
  // Core 1 is already at 100 percent, so no ramp starts.
  M().SetCoreVolume(1, 100);
  EXPECT_EQ(M().cores[1].host_gain_target, 0x10000);
  EXPECT_EQ(M().cores[1].host_gain_ramp, 0u);
}

TEST_F(HostMixerTest, StreamCallsBackAtEachHalfAndAdvanceStopsThere) {
  const uint32_t buffer = ps2host::iop::TheVm().Allocate(4096);
  std::vector<uint64_t> calls;
  zq::SetHalfCallback(1, [&](unsigned core) {
    EXPECT_EQ(core, 1u);
    calls.push_back(M().cores[1].stream_pos);
  });
  // 4096 bytes are 1024 stereo frames of 4 bytes, so each half is 512 frames or 2048 bytes.
  zq::BlockTrans(1, 16, buffer, 4096);
  ASSERT_EQ(M().cores[1].stream_size, 1024u);
  EXPECT_EQ(zq::BlockTransStatus(1), buffer);
  M().Advance(1'000'000);
  // A whole second is due, yet the call returns after 512 frames, at the end of the first half.
  // Now reports the time of the frames rendered, 1'010'666, and not the time asked for.
  M().Advance(2'000'000);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], 512u);
  EXPECT_EQ(M().frames_done, 512u);
  EXPECT_EQ(M().Now(), 1'000'000u + 512 * 1'000'000 / 48000);
  // Bit 24 carries the number of the half being played, and the low bits carry that half's
  // address.
  EXPECT_EQ(zq::BlockTransStatus(1), (1u << 24) | (buffer + 2048));
  // The same time again is enough to go on, because the frames held back at the callback are still
  // due. The position has wrapped to 0 by the second callback.
  M().Advance(2'000'000);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], 0u);
  EXPECT_EQ(M().frames_done, 1024u);
  // Under 1024 bytes the stream is cleared; the status answers the address in half 0.
  zq::BlockTrans(1, 16, buffer + 0x100, 1000);
  EXPECT_EQ(M().cores[1].stream_data, nullptr);
  EXPECT_EQ(zq::BlockTransStatus(1), buffer + 0x100);
}

TEST_F(HostMixerTest, StreamedInputPassesTheInputAndMainVolumes) {
  const uint32_t buffer = ps2host::iop::TheVm().Allocate(4096);
  auto* pcm = reinterpret_cast<int16_t*>(Ram(buffer));
  // The stream holds 256 left samples followed by 256 right ones. The test renders 200 frames, so
  // this first pair of runs is all it needs to fill.
  for (int i = 0; i < 256; ++i) {
    pcm[i] = static_cast<int16_t>(i * 100 - 12000);      // left
    pcm[256 + i] = static_cast<int16_t>(9000 - i * 50);  // right
  }
  zq::SetCoreMix(1, 0xFCF);
  zq::SetInputVolume(1, 0x4000, 0x7FFF);
  zq::SetMasterVolume(1, 0x2000, 0x3FFF);
  zq::BlockTrans(1, 16, buffer, 4096);
  std::vector<int16_t> got;
  M().SetSink([&got](const short* f, unsigned n) { got.insert(got.end(), f, f + 2 * n); });
  M().Advance(1'000'000);
  M().Advance(1'000'000 + 200 * 1'000'000 / 48000 + 1);
  ASSERT_EQ(got.size(), 400u);
  for (int i = 0; i < 200; ++i) {
    // Each volume stage shifts by itself and rounds down, so the two can't be merged into one
    // product. The input volume is used as given and the main volume doubled: 0x2000 becomes
    // 0x4000. For i = 0, left goes from -12000 to -6000 to -3000, and right from 9000 to 8999 to
    // 8998.
    const int32_t l = ((pcm[i] * 0x4000) >> 15) * 0x4000 >> 15;
    const int32_t r = ((pcm[256 + i] * 0x7FFF) >> 15) * 0x7FFE >> 15;
    ASSERT_EQ(got[2 * i], l) << i;
    ASSERT_EQ(got[2 * i + 1], r) << i;
  }
}

TEST_F(HostMixerTest, TransferOverACachedSampleDropsItWhileAPlayingVoiceKeepsItsCopy) {
  Upload({Tone(0x00, 0, 0x11), Tone(0x00, 3, 0x22)}, 0x1000);
  zq::SetVoiceAddress(0, 0, 0x1000);
  zq::KeyOn(0, 0);
  const auto first = M().cores[0].voices[0].sample;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ram_lo, 0x1000u);
  // The range is half open: two blocks from 0x1000 end before 0x1020. The upload at 0x1010 falls
  // inside it, so the cache entry must go although its start address was not written.
  EXPECT_EQ(first->ram_hi, 0x1020u);
  EXPECT_EQ(M().samples.count(0x1000), 1u);
  Upload({Tone(0x00, 0, 0x33)}, 0x1010);  // overlaps the second block
  EXPECT_EQ(M().samples.count(0x1000), 0u);
  EXPECT_EQ(M().cores[0].voices[0].sample, first);
  EXPECT_EQ(M().cores[0].voices[0].data, first->pcm.data());
  zq::KeyOn(0, 1);
  // The key-on before this line used whatever address voice 1 had; only the one after it decodes
  // 0x1000.
  zq::SetVoiceAddress(0, 1, 0x1000);
  zq::KeyOn(0, 1);
  EXPECT_NE(M().cores[0].voices[1].sample, first);  // decoded again
  // A write that leaves the end of sound RAM wraps to 0 and purges both ranges.
  Upload({Tone(0x00, 1, 0x44)}, 0x0);
  zq::SetVoiceAddress(0, 2, 0x0);
  zq::KeyOn(0, 2);
  Upload({Tone(0x00, 1, 0x44)}, 0x1FFFF0);
  zq::SetVoiceAddress(0, 3, 0x1FFFF0);
  zq::KeyOn(0, 3);
  // Both entries must be present before the wrapping transfer, or the counts of 0 after it would
  // prove nothing. The upload at 0x1FFFF0 ended exactly at the end of sound RAM, so it left the
  // entry at 0 alone.
  ASSERT_EQ(M().samples.count(0x0), 1u);
  ASSERT_EQ(M().samples.count(0x1FFFF0), 1u);
  for (int i = 0; i < 32; ++i) Ram(0x40000)[i] = 0x55;
  EXPECT_EQ(zq::VoiceTrans(0, 0, 0x40000, 0x1FFFF0, 32), 32u);
  EXPECT_EQ(M().samples.count(0x0), 0u);
  EXPECT_EQ(M().samples.count(0x1FFFF0), 0u);
  // Of the 32 bytes, 16 fill the end of sound RAM and 16 land at 0 to 0xF, so this is the last
  // byte written.
  EXPECT_EQ(M().sound_ram[0xF], 0x55);
  EXPECT_EQ(M().ram_high, 0x200000u);
}

TEST_F(HostMixerTest, KeyOnOverUnwrittenMemoryIsTwentyEightSilentSamples) {
  zq::SetVoiceAddress(1, 5, 0x8000);
  zq::KeyOn(1, 5);
  const auto& v = M().cores[1].voices[5];
  ASSERT_NE(v.sample, nullptr);
  EXPECT_EQ(v.length, 28u);
  // Three lead-in samples come before the 28 decoded ones, so pcm is three longer than the voice's
  // length.
  EXPECT_EQ(v.sample->pcm, std::vector<int16_t>(31, 0));
  EXPECT_EQ(M().cores[1].active, 1u << 5);
  EXPECT_EQ(v.phase, 1);
  // Above what was ever written counts as unwritten too.
  Upload({Tone(0x00, 1, 0x77)}, 0x100);
  zq::SetVoiceAddress(1, 6, 0x200);
  zq::KeyOn(1, 6);
  EXPECT_EQ(M().cores[1].voices[6].length, 28u);
}

TEST_F(HostMixerTest, LoopWithoutLoopStartFlagsLoopsFromTheFirstBlock) {
  Upload({Tone(0x01, 0, 0x12), Tone(0x01, 0, 0x34), Tone(0x01, 3, 0x56)}, 0x2000);
  zq::SetVoiceAddress(0, 0, 0x2000);
  zq::KeyOn(0, 0);
  const auto& s = *M().cores[0].voices[0].sample;
  EXPECT_TRUE(s.loops);
  // Three blocks of 28 samples; with no start flag the loop covers all 84.
  EXPECT_EQ(s.length, 84);
  EXPECT_EQ(s.loop_length, 84);
  // The loop's lead-in is the sample's last three values; the filter history continues.
  EXPECT_TRUE(std::equal(s.pcm.end() - 3, s.pcm.end(), s.loop_pcm.begin()));
  // With a loop-start flag on the second block the loop is two blocks.
  Upload({Tone(0x01, 0, 0x12), Tone(0x01, 4, 0x34), Tone(0x01, 3, 0x56)}, 0x3000);
  zq::SetVoiceAddress(0, 1, 0x3000);
  zq::KeyOn(0, 1);
  EXPECT_EQ(M().cores[0].voices[1].sample->loop_length, 56);
  // A non-looping end, and the end of written memory, stop without a loop.
  Upload({Tone(0x01, 0, 0x12), Tone(0x01, 1, 0x34)}, 0x4000);
  zq::SetVoiceAddress(0, 2, 0x4000);
  zq::KeyOn(0, 2);
  EXPECT_FALSE(M().cores[0].voices[2].sample->loops);
  EXPECT_EQ(M().cores[0].voices[2].sample->length, 56);
}

TEST_F(HostMixerTest, VoicesEndOrLoopAtTheirLength) {
  Upload({Tone(0x00, 1, 0x11)}, 0x1000);                       // one block, no loop
  Upload({Tone(0x00, 0, 0x11), Tone(0x00, 3, 0x22)}, 0x2000);  // two blocks, looping
  for (unsigned v = 0; v < 2; ++v) {
    zq::SetVoiceAddress(0, v, v == 0 ? 0x1000 : 0x2000);
    // 0x1000 is one sample a frame, as pos keeps 12 fraction bits.
    zq::SetVoicePitch(0, v, 0x3000);  // three samples a frame
    zq::SetVoiceEnvelope(0, v, 0x000F, 0x1FC0);
    zq::SetVoiceVolume(0, v, 0x3FFF, 0x3FFF);
    zq::KeyOn(0, v);
  }
  M().Advance(1'000'000);
  M().Advance(1'000'000 + 500);  // 24 frames: 72 samples
  const MixerCore& c = M().cores[0];
  // Voice 0 has run out after 28 samples, so only bit 1 is still active, while endx has a bit for
  // both voices because the looping one passed its end too.
  EXPECT_EQ(c.active, 2u);
  EXPECT_EQ(c.endx, 3u);
  EXPECT_EQ(c.voices[0].phase, 0);
  EXPECT_TRUE(c.voices[1].in_loop);
  EXPECT_EQ(c.voices[1].pos, uint64_t{72 - 56} * 4096);  // the overshoot kept inside the loop
}

TEST_F(HostMixerTest, CoreZeroMixKeepsItsEightBits) {
  zq::SetParam(0x800, 0xFFFF);
  // The low bit of the parameter picks the core. From 0xFFFF core 0 keeps bits 4 to 11, while core
  // 1 keeps bits 0 to 11.
  EXPECT_EQ(M().cores[0].mmix, 0x0FF0u);
  zq::SetParam(0x801, 0xFFFF);
  EXPECT_EQ(M().cores[1].mmix, 0x0FFFu);
  zq::SetParam(0x1100, 0x1234);  // above 0x10FF: ignored
  EXPECT_EQ(M().cores[0].mmix, 0x0FF0u);
}

TEST_F(HostMixerTest, KeyOnDecodesAsTheSpu2Model) {
  std::mt19937 random(5);
  std::vector<Block> blocks;
  // Covers all 128 header bytes from 0x00 to 0x7F. The fixed seed repeats the same data on every
  // run.
  for (int filter = 0; filter < 8; ++filter) {
    for (int shift = 0; shift < 16; ++shift) {
      Block b(16);
      b[0] = static_cast<uint8_t>((filter << 4) | shift);
      for (int i = 2; i < 16; ++i) b[i] = static_cast<uint8_t>(random());
      blocks.push_back(b);
    }
  }
  // The end flag on the last block stops decoding there; the others have flags 0, so it runs
  // through all 128 blocks.
  blocks.back()[1] = 1;
  Upload(blocks, 0x10000);
  zq::SetVoiceAddress(0, 0, 0x10000);
  zq::KeyOn(0, 0);
  const auto& pcm = M().cores[0].voices[0].sample->pcm;
  ps2host::iop::Spu2 model;
  // One voice serves all blocks, so the filter history passes from block to block as it does in
  // the mixer's decode.
  ps2host::iop::Spu2Voice voice;
  std::vector<int16_t> expected(3, 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::copy(blocks[i].begin(), blocks[i].end(), model.ram.begin() + 0x10000 + 16 * i);
    model.DecodeBlock(voice, static_cast<uint32_t>(0x10000 + 16 * i));
    for (const int32_t s : voice.decoded) expected.push_back(static_cast<int16_t>(s));
  }
  EXPECT_EQ(pcm, expected);
}

// ffmpeg reads a VAG container: "VAGp", version, size and rate big-endian, 48 bytes of header.
TEST_F(HostMixerTest, KeyOnDecodesAsFfmpegsPsxDecoder) {
  std::mt19937 random(9);
  std::vector<Block> blocks;
  for (int i = 0; i < 200; ++i) {
    Block b(16);
    b[0] = static_cast<uint8_t>(i % 13);  // filter 0 (ffmpeg rounds the others apart)
    for (int k = 2; k < 16; ++k) b[k] = static_cast<uint8_t>(random());
    blocks.push_back(b);
  }
  blocks.back()[1] = 1;
  std::vector<uint8_t> file(48, 0);
  std::memcpy(file.data(), "VAGp", 4);
  auto putBig = [&file](size_t at, uint32_t v) {
    // Writes the highest byte first: a size of 3200 is stored as 00 00 0C 80.
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  putBig(4, 0x20);
  putBig(12, static_cast<uint32_t>(16 * blocks.size()));
  putBig(16, 48000);
  // Loops over copies, so the end flag cleared for the file stays in blocks for the upload to the
  // mixer.
  for (Block b : blocks) {
    b[1] = 0;  // ffmpeg reads flag 7 and beyond as the end of data; decoding ignores the flags
    file.insert(file.end(), b.begin(), b.end());
  }
  const std::string path = ::testing::TempDir() + "mixer_keyon.vag";
  const std::string raw = ::testing::TempDir() + "mixer_keyon.raw";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffmpeg opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto run = ps2host::testing::RunTool(
      {"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", raw});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(raw);
  std::vector<int16_t> ffmpeg;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    ffmpeg.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  Upload(blocks, 0x20000);
  zq::SetVoiceAddress(0, 0, 0x20000);
  zq::KeyOn(0, 0);
  const auto& pcm = M().cores[0].voices[0].sample->pcm;
  // This must stop the test on a mismatch, because the comparison after it reads ffmpeg.size()
  // values from pcm past the three lead-in samples.
  ASSERT_EQ(pcm.size(), 3 + ffmpeg.size());
  EXPECT_TRUE(std::equal(ffmpeg.begin(), ffmpeg.end(), pcm.begin() + 3));
}

}  // namespace
}  // namespace ks2::sound::mixer
