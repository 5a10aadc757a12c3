// Disc streams: the open, poll and refill walk over an image in the stream layout, the loop
// rewind, refused opens, and a stream played through the mixer and through the SPU2 model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/iop_sound.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"
#include "sound/zq_streams.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kHeaderSector = 10;

// A disc with a stream header ("SShd", the total at byte 36) at sector 10 and its data after it.
std::vector<uint8_t> StreamDisc(uint32_t total, const std::vector<uint8_t>& data) {
  const uint32_t sectors =
      kHeaderSector + 1 + static_cast<uint32_t>((data.size() + 2047) / 2048) + 4;
  std::vector<uint8_t> disc(size_t{sectors} * 2048, 0);
  uint8_t* header = disc.data() + kHeaderSector * 2048;
  std::memcpy(header, "SShd", 4);
  std::memcpy(header + 36, &total, 4);
  std::memcpy(disc.data() + (kHeaderSector + 1) * 2048, data.data(), data.size());
  return disc;
}

// Data sectors filled with their number (from 1).
std::vector<uint8_t> NumberedSectors(uint32_t count) {
  std::vector<uint8_t> data(size_t{count} * 2048);
  for (uint32_t i = 0; i < count; ++i) std::memset(&data[i * 2048], static_cast<int>(i + 1), 2048);
  return data;
}

struct ZqStreamsTest : ::testing::TestWithParam<bool> {
  void SetUp() override {
    testing::ResetNativeSound();
    SelectMixer(GetParam());
  }
  void TearDown() override {
    ps2host::DiscImage::Instance().Close();
    testing::ResetNativeSound();
  }
  uint8_t At(uint32_t address) { return ps2host::iop::TheVm().ram[address]; }
  void OpenAndPoll(unsigned core, uint32_t size) {
    ASSERT_EQ(OpenStream(core, kHeaderSector, size), 0);
    ASSERT_EQ(PollStreams(), 0);
    ASSERT_EQ(PollStreams(), 0);
    ASSERT_EQ(Stream(core).state, kStreamReady);
  }
  ps2host::iop::testing::ScopedFreshVm freshVm;
};

TEST_P(ZqStreamsTest, WalkOfA99328ByteStream) {
  ps2host::DiscImage::Instance().OpenMemory(StreamDisc(99328, NumberedSectors(49)));
  OpenAndPoll(0, 0x10000);
  DiscStream& s = Stream(0);
  EXPECT_EQ(s.total, 99328u);
  EXPECT_EQ(s.sector, kHeaderSector + 33);
  EXPECT_EQ(s.consumed, 65536u);
  EXPECT_EQ(At(s.buffer), 1);
  EXPECT_EQ(At(s.buffer + 0xFFFF), 32);
  EXPECT_EQ(PollStreams(), 0);  // nothing left to do: the busy flag clears
  EXPECT_EQ(PollStreams(), 1);
  ASSERT_EQ(PlayStream(0, 0), 0);
  StreamHalfDone(0);
  EXPECT_EQ(s.consumed, 98304u);
  EXPECT_EQ(s.sector, kHeaderSector + 49);
  StreamHalfDone(0);
  EXPECT_NE(s.flags & kStreamDataEnded, 0u);
  const uint32_t half = s.buffer + s.half;  // no time passed: the second half is refilled
  EXPECT_EQ(At(half), 49);
  EXPECT_EQ(At(half + 1023), 49);
  EXPECT_EQ(At(half + 1024), 0);
  EXPECT_EQ(At(half + 0x7FFF), 0);
  StreamHalfDone(0);
  EXPECT_EQ(s.state, kStreamPlaying);
  StreamHalfDone(0);
  EXPECT_EQ(s.state, kStreamStopped);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(StopStream(0), -1);
  EXPECT_EQ(CloseStream(0), 0);
  EXPECT_EQ(s.buffer, 0u);
}

TEST_P(ZqStreamsTest, LoopRewindsToTheFirstDataSector) {
  ps2host::DiscImage::Instance().OpenMemory(StreamDisc(99328, NumberedSectors(49)));
  OpenAndPoll(1, 0x10000);
  DiscStream& s = Stream(1);
  ASSERT_EQ(PlayStream(1, 1), 0);
  StreamHalfDone(1);
  StreamHalfDone(1);
  EXPECT_EQ(s.consumed, 0u);
  EXPECT_EQ(s.sector, kHeaderSector + 1);
  EXPECT_EQ(s.flags & kStreamDataEnded, 0u);
  StreamHalfDone(1);
  EXPECT_EQ(s.consumed, 0x8000u);
  EXPECT_EQ(s.sector, kHeaderSector + 17);
  EXPECT_EQ(At(s.buffer + s.half), 1);  // the rewound data
}

TEST_P(ZqStreamsTest, RefusedOpens) {
  ps2host::DiscImage::Instance().OpenMemory(StreamDisc(4096, NumberedSectors(2)));
  EXPECT_EQ(OpenStream(0, kHeaderSector, 0), -1);
  EXPECT_EQ(OpenStream(0, kHeaderSector, 0x3000 + 2048), -1);
  EXPECT_EQ(OpenStream(0, kHeaderSector, 0x1000), 0);
  EXPECT_EQ(OpenStream(0, kHeaderSector, 0x1000), -1);  // not idle
  EXPECT_EQ(PlayStream(0, 0), -1);                      // not ready yet
  EXPECT_EQ(OpenStream(1, kHeaderSector, 0x1000), 0);   // the other core's stream is free
  EXPECT_EQ(CloseStream(0), 0);
  EXPECT_TRUE(StreamsBusy());
  EXPECT_EQ(CloseStream(1), 0);
  EXPECT_FALSE(StreamsBusy());
}

// A stream played to its end: the output holds its PCM through the input and main volumes, then
// silence once the transfer stops.
TEST_P(ZqStreamsTest, PlayedStreamReachesTheOutput) {
  constexpr uint32_t kFrames = 3072;  // three halves of a 2048-frame ring
  // Two tones from sox, interleaved, laid out as the core's input wants them: blocks of 256 left
  // then 256 right samples.
  const std::string raw = ::testing::TempDir() + "stream_tones.raw";
  const auto sox = ps2host::testing::RunTool(
      {"sox", "-n",  "-r", "48000", "-c",    "2",    "-b",   "16",   "-e",  "signed-integer",
       "-t",  "raw", raw,  "synth", "0.064", "sine", "1000", "sine", "750", "vol",
       "0.6"});
  ASSERT_EQ(sox.exitCode, 0) << sox.output;
  const std::vector<uint8_t> tones = ps2host::testing::ReadFileBytes(raw);
  ASSERT_EQ(tones.size(), kFrames * 4);
  std::vector<uint8_t> data(kFrames * 4);
  auto* pcm = reinterpret_cast<int16_t*>(data.data());
  std::vector<int16_t> left(kFrames), right(kFrames);
  for (uint32_t k = 0; k < kFrames; ++k) {
    std::memcpy(&left[k], &tones[4 * k], 2);
    std::memcpy(&right[k], &tones[4 * k + 2], 2);
    pcm[(k / 256) * 512 + k % 256] = left[k];
    pcm[(k / 256) * 512 + 256 + k % 256] = right[k];
  }
  ASSERT_GT(*std::max_element(left.begin(), left.end()), 19000);  // 0.6 of full scale
  ps2host::DiscImage::Instance().OpenMemory(StreamDisc(kFrames * 4, data));
  SetCoreMix(1, 0xFCF);
  SetMasterVolume(1, 0x2000, 0x3FFF);
  OpenAndPoll(1, 0x2000);
  Stream(1).volume_l = 0x6000;
  Stream(1).volume_r = 0x7FFF;
  std::vector<int16_t> out;
  auto sink = [&out](const short* f, unsigned n) { out.insert(out.end(), f, f + 2 * n); };
  if (GetParam()) {
    ps2host::iop::TheSoundState().spu2.output = sink;
  } else {
    mixer::TheHostMixer().SetSink(sink);
  }
  ps2host::iop::AdvanceNative(1000);
  ASSERT_EQ(PlayStream(1, 0), 0);
  for (uint64_t t = 2000; t <= 1000 + 90000; t += 1000) ps2host::iop::AdvanceNative(t);
  ASSERT_GE(out.size(), 2u * (kFrames + 100));
  auto expected = [](int32_t x, int32_t input, int32_t main) {
    return static_cast<int16_t>(((x * input) >> 15) * main >> 15);
  };
  // The half callback that stops the stream runs inside its last frame, whose input volume is
  // already 0.
  for (uint32_t k = 0; k + 1 < kFrames; ++k) {
    ASSERT_EQ(out[2 * k], expected(left[k], 0x6000, 0x4000)) << k;
    ASSERT_EQ(out[2 * k + 1], expected(right[k], 0x7FFF, 0x7FFE)) << k;
  }
  for (uint32_t k = kFrames - 1; k < kFrames + 100; ++k) ASSERT_EQ(out[2 * k], 0) << k;
  EXPECT_EQ(Stream(1).state, kStreamStopped);
}

INSTANTIATE_TEST_SUITE_P(Paths, ZqStreamsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Spu2" : "Mixer"; });

}  // namespace
}  // namespace ks2::sound::zq
