// The native sound driver's servers as the game reaches them: request words, the procedure
// tables, the tick's life and the choice of the mixing path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "iop/sif_host_servers.h"
#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"
#include "sound/zq_driver.h"
#include "sound/zq_streams.h"
#include "sound/zq_synth.h"
#include "tests/iop/iop_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_reset.h"

namespace ks2::sound::zq {
namespace {

using ::testing::HasSubstr;

// Packs request words in the host's byte order, 4 bytes each, so {0, 3, 0x1FF} becomes 12 bytes.
// An empty list skips the copy because an empty vector's data() may be null.
std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Reads the reply's first word as signed, so a word of 0xFFFFFFFF compares as -1. A reply under 4
// bytes gives 0, which looks like success; CallResult therefore checks the size as well.
int32_t Result(const std::vector<uint8_t>& reply) {
  int32_t value = 0;
  if (reply.size() >= 4) std::memcpy(&value, reply.data(), 4);
  return value;
}

// The members are built before SetUp runs, so both variables are already unset and the VM is fresh
// when Install() picks the mixing path. They are destroyed after TearDown has reset the driver.
struct ZqDriverTest : ::testing::Test {
  void SetUp() override {
    testing::ResetNativeSound();
    Install();
    zq = ps2host::iop::FindHostServer(kZqiopsndServerId);
    sdr = ps2host::iop::FindHostServer(kSdrServerId);
    // Call and the sdr tests dereference these pointers unchecked; a fatal failure here keeps the
    // test body from running.
    ASSERT_NE(zq, nullptr);
    ASSERT_NE(sdr, nullptr);
  }
  void TearDown() override { testing::ResetNativeSound(); }

  std::vector<uint8_t> Call(uint32_t procedure, const std::vector<uint32_t>& words = {}) {
    return (*zq)(procedure, Words(words));
  }
  // For procedures with the usual 16-byte reply; the 160-byte status has to go through Call. The
  // size check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value.
  int32_t CallResult(uint32_t procedure, const std::vector<uint32_t>& words = {}) {
    const std::vector<uint8_t> reply = Call(procedure, words);
    EXPECT_EQ(reply.size(), 16u) << std::hex << procedure;
    return Result(reply);
  }
  mixer::MixerCore& Core(unsigned c) { return mixer::TheHostMixer().cores[c]; }
  uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }

  ScopedEnvironment spu2{"KS2_SOUND_SPU2", nullptr};
  ScopedEnvironment check{"KS2_SOUND_SELFCHECK", nullptr};
  ps2host::iop::testing::ScopedFreshVm freshVm;
  const ps2host::iop::HostServer* zq = nullptr;
  const ps2host::iop::HostServer* sdr = nullptr;
};

TEST_F(ZqDriverTest, InstallSetsNativeModeAndAllocatesTheBuffers) {
  EXPECT_TRUE(ps2host::iop::NativeSoundMode());
  EXPECT_FALSE(UsingSpu2());
  EXPECT_EQ(ps2host::iop::TheSoundState().mixer, &mixer::TheHostMixer());
  EXPECT_NE(Globals().CommandBuffer, 0u);
  EXPECT_NE(Globals().TransferBuffer, 0u);
  EXPECT_EQ(CallResult(0x10), static_cast<int32_t>(Globals().CommandBuffer));
  EXPECT_EQ(CallResult(0xA0), static_cast<int32_t>(Globals().TransferBuffer));
}

TEST_F(ZqDriverTest, ProcedureTable) {
  // Initialising first gives the rows a known state. Ports run from 0 to 15 and players from 0 to
  // 3, so the rows with 16, 4 and 9 test the refusals. The refusal value depends on the procedure:
  // -1 for ports, 1 for most player calls, and 0 from 0x2010, whose answer is whether the player
  // is playing.
  ASSERT_EQ(CallResult(0x10), static_cast<int32_t>(Globals().CommandBuffer));
  const struct {
    uint32_t procedure;
    std::vector<uint32_t> words;
    int32_t result;
  } cases[] = {
      {0x80, {}, 1},
      {0x1030, {0, 16}, -1},
      {0x1030, {0, 15}, 0},
      {0x1060, {0, 16, 5}, -1},
      {0x2010, {0, 4}, 0},
      {0x2030, {0, 4, 1}, 1},
      {0x2040, {0, 4}, 1},
      {0x2050, {0, 9}, 1},
      {0x2060, {0, 9}, 1},
      {0x2070, {0, 4}, 1},
      {0x3060, {0, 1}, -1},  // the stream does not play
      {0x3090, {0, 0}, 0},
      {0x30B0, {}, 1},                          // nothing busy
      {0x30C0, {0, 0, 0, 4000}, -1},            // not a multiple of 4096
      {0x1010, {0, 0, 0x1000, 0x1000, 0}, -1},  // no bank header there
      {0x1234, {}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallResult(c.procedure, c.words), c.result) << std::hex << c.procedure;
  }
  // The low four bits of the procedure number are ignored.
  EXPECT_EQ(CallResult(0x8F), 1);
}

TEST_F(ZqDriverTest, ShortRequestsReadMissingWordsAsZero) {
  // Values other than zero, so that a missing word read as zero shows up as a change.
  Port(0).priority = 7;
  Port(3).voice_limit = 9;
  EXPECT_EQ(Result((*zq)(0x1040, {1, 2, 3, 4})), 0);  // word 1 (the port) and word 2 missing
  EXPECT_EQ(Port(0).priority, 0);
  EXPECT_EQ(Result((*zq)(0x1050, Words({0, 3, 0x1FF}))), 0);
  EXPECT_EQ(Port(3).voice_limit, 0xFF);  // the low byte
  // Both volume words have a zero low byte, yet 0x100 gives 0x20F and 0x10000 gives 0: bit 8
  // counts and bit 16 does not.
  EXPECT_EQ(CallResult(0x1060, {0, 2, 0x100}), 0);
  EXPECT_EQ(Port(2).volume, 0x20F);
  EXPECT_EQ(CallResult(0x1060, {0, 2, 0x10000}), 0);
  EXPECT_EQ(Port(2).volume, 0);
}

TEST_F(ZqDriverTest, UnknownProceduresSayTheirNumber) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CallResult(0x1235), -1);
  // The sdr server answers with the last transfer result, still 0 here, and not with -1 as the
  // other server does.
  EXPECT_EQ(Result((*sdr)(0x9999, {})), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("[sound] ZQIOPSND: procedure 0x1235 not handled\n"));
  EXPECT_THAT(said, HasSubstr("[sound] sdr: procedure 0x9999 not handled\n"));
}

TEST_F(ZqDriverTest, StatusIs160BytesWithTheMarker) {
  const std::vector<uint8_t> reply = Call(0x81020);
  ASSERT_EQ(reply.size(), 160u);
  EXPECT_EQ(reply[152], 2);
  for (size_t i = 153; i < 160; ++i) EXPECT_EQ(reply[i], 0) << i;
}

TEST_F(ZqDriverTest, SdrRepliesCarryTheLastTransferResult) {
  // The sequence matters: 0x80E0 answers 0, the status call 0x8100 then makes the buffer's address
  // the saved result, and the later calls repeat it whatever they do themselves.
  const uint32_t buffer = ps2host::iop::TheVm().Allocate(0x1000);
  // A stopped transfer, then the status of a 4 KB ring over buffer (first half: its address).
  EXPECT_EQ(Result((*sdr)(0x80E0, Words({0, 1, 16, buffer, 0x1000}))), 0);
  const std::vector<uint8_t> status = (*sdr)(0x8100, Words({0, 1}));
  ASSERT_EQ(status.size(), 16u);
  EXPECT_EQ(Result(status), static_cast<int32_t>(buffer));
  // Writes 0x1234 to core 1's left master volume; the reply is still the saved address, not the
  // value written.
  EXPECT_EQ(Result((*sdr)(0x8010, Words({0, 0x0901, 0x1234}))), static_cast<int32_t>(buffer));
  EXPECT_EQ(Core(1).mvol_l, 0x1234u);
  EXPECT_EQ(Result((*sdr)(0x8FF0, {})), static_cast<int32_t>(buffer));
}

// The low digit plays no part in choosing the procedure, but this procedure reads its core from
// it: 0x3081 is core 1 and 0x3080 core 0. Word 1 switches the output on or off.
TEST_F(ZqDriverTest, OutputMixTakesItsCoreFromTheProcedureNumber) {
  EXPECT_EQ(CallResult(0x3081, {0, 1}), 0);
  EXPECT_EQ(Core(1).mmix, 0xFFFu);
  EXPECT_EQ(CallResult(0x3080, {0, 1}), 0);
  EXPECT_EQ(Core(0).mmix, 0xFF0u);  // core 0 keeps bits 4-11
  // Switching off clears bits 4 and 5 only: 0xFFF without 0x30 is 0xFCF.
  EXPECT_EQ(CallResult(0x3081, {0, 0}), 0);
  EXPECT_EQ(Core(1).mmix, 0xFCFu);
}

TEST_F(ZqDriverTest, EffectSetUpSilencesSetsTheEffectAndRestoresTheVolumes) {
  ASSERT_GE(CallResult(0x10), 0);
  ASSERT_EQ(CallResult(0x30, {0, 0x2000}), 0);
  // A playing stream on core 1 whose ring has moved on.
  DiscStream& s = Stream(1);
  s.buffer = ps2host::iop::TheVm().Allocate(0x2000);
  s.half = 0x1000;
  s.state = kStreamPlaying;
  // The ring covers the whole 0x2000-byte buffer, twice the stream's half of 0x1000. The position
  // set next is not zero, so a restart can be told from a transfer that just carried on.
  BlockTrans(1, 16, s.buffer, 0x2000);
  Core(1).stream_pos = 100;
  Core(0).stream_pos = 7;
  // Built by hand because the fields differ in width: 32-bit core and mode at 0 and 4, 16-bit
  // depths at 8 and 10, 16-bit volumes at 20 and 22. The bytes between stay zero.
  std::vector<uint8_t> request(24, 0);
  const uint32_t core = 1, mode = 0x102;  // preset 2 with a cleared work area
  const int16_t depthL = 0x1000, depthR = 0x2000;
  const uint16_t volumeL = 0x3000, volumeR = 0x4000;
  std::memcpy(&request[0], &core, 4);
  std::memcpy(&request[4], &mode, 4);
  std::memcpy(&request[8], &depthL, 2);
  std::memcpy(&request[10], &depthR, 2);
  std::memcpy(&request[20], &volumeL, 2);
  std::memcpy(&request[22], &volumeR, 2);
  EXPECT_EQ(Result((*zq)(0x40070, request)), 0);
  // A reference, not a copy, so the checks after the second call see the core's new state.
  const mixer::MixerCore& c = Core(1);
  EXPECT_EQ(c.fx_mode, 2);
  EXPECT_TRUE(c.fx_enable);
  EXPECT_EQ(c.fx_depth_l, 0x1000);
  EXPECT_EQ(c.evol_l, 0x3000u);  // the effect volume comes after the depths
  EXPECT_EQ(c.evol_r, 0x4000u);
  EXPECT_EQ(c.work_size, ps2host::iop::kSpu2ReverbPresets[2].workSize * 8);
  // Core 1 ends at the 0x2000 given to procedure 0x30 above, while core 0 ends at 0x3FFF.
  EXPECT_EQ(c.mvol_l, 0x2000u);
  EXPECT_EQ(Core(0).mvol_l, 0x3FFFu);
  EXPECT_EQ(c.stream_pos, 0u);  // the stream's transfer started again over its whole buffer
  // The size counts 256 positions per 1024 bytes: 0x2000 / 1024 is 8, and 8 * 256 is 2048.
  EXPECT_EQ(c.stream_size, 0x2000u / 1024 * 256);
  EXPECT_EQ(Core(0).stream_data, nullptr);  // core 0 had no stream: its transfer stays stopped
  // A type above 10 counts as none: the effect goes off.
  const uint32_t tooHigh = 11;
  std::memcpy(&request[4], &tooHigh, 4);
  EXPECT_EQ(Result((*zq)(0x40070, request)), 0);
  EXPECT_FALSE(c.fx_enable);
  EXPECT_EQ(c.fx_mode, 0);
}

// TickState is 0 after initialisation, 1 while the tick runs and 2 once 0x20 has halted it.
// Procedures 0x40 and 0x1080 start the tick from 0 but not from 2, and they still answer 0 when
// they leave it halted.
TEST_F(ZqDriverTest, HaltedTickStaysHaltedUntilInitialised) {
  auto& state = ps2host::iop::TheSoundState();
  ASSERT_GE(CallResult(0x10), 0);
  EXPECT_FALSE(state.tick);
  EXPECT_EQ(CallResult(0x20), 0);
  EXPECT_EQ(CallResult(0x40), 0);
  EXPECT_EQ(CallResult(0x1080), 0);
  EXPECT_FALSE(state.tick);
  EXPECT_EQ(Globals().TickState, 2u);
  for (const uint32_t starter : {0x40u, 0x1080u}) {
    // Each starter needs its own initialisation: the one before it has left the tick running, and
    // 0x10 brings the state back to 0.
    ASSERT_GE(CallResult(0x10), 0);
    EXPECT_EQ(Globals().TickState, 0u);
    EXPECT_EQ(CallResult(starter), 0);
    EXPECT_TRUE(state.tick) << std::hex << starter;
    EXPECT_EQ(state.tickPeriodNs, kTickPeriodNs);
    EXPECT_EQ(Globals().TickState, 1u);
  }
}

TEST_F(ZqDriverTest, MidiUploadStopsAtAFullQueueAndClearsTheCount) {
  ASSERT_GE(CallResult(0x10), 0);
  const uint32_t base = Globals().CommandBuffer;
  const std::vector<uint8_t> junk(1000, 0x90);
  // Filling the queue directly leaves little room: 1000 + 4 bytes fit, but 1004 + 30 do not.
  AppendPortQueue(1, junk.data(), 1000);
  // 4 bytes still fit port 1's queue, the next 30 do not: the upload ends there.
  std::vector<uint8_t> records = {0xFF, 1, 4, 0x90, 60, 100, 0, 0xFF, 1, 30};
  records.insert(records.end(), 30, 0x80);
  // This record would fit port 2's empty queue, so a fill of 0 there shows that the upload ended
  // and did not merely skip the record that was too long.
  records.insert(records.end(), {0xFF, 2, 1, 0x80});
  const uint32_t count = static_cast<uint32_t>(records.size());
  // The command buffer holds a 4-byte count of record bytes, then the records: a 0xFF marker, the
  // port, a length and that many bytes.
  std::memcpy(Ram(base), &count, 4);
  std::memcpy(Ram(base + 4), records.data(), records.size());
  EXPECT_EQ(CallResult(0x1080), 0);
  EXPECT_EQ(Queue(1).fill, 1004u);
  EXPECT_EQ(Queue(2).fill, 0u);
  // Starts at 1 so that the 0 checked below can only come from the buffer.
  uint32_t left = 1;
  std::memcpy(&left, Ram(base), 4);
  EXPECT_EQ(left, 0u);
}

TEST_F(ZqDriverTest, MidiUploadReadsAtMost1020Bytes) {
  ASSERT_GE(CallResult(0x10), 0);
  const uint32_t base = Globals().CommandBuffer;
  // Four records of 255 bytes fill the 1020; a fifth right after them is not read.
  std::vector<uint8_t> records;
  for (uint8_t port = 3; port < 7; ++port) {
    records.insert(records.end(), {0xFF, port, 252});
    records.insert(records.end(), 252, port);
  }
  records.insert(records.end(), {0xFF, 7, 1, 0x80});
  // Larger than the 1024 bytes really placed, so the count does not stop the reading. Four records
  // of 3 + 252 bytes make 1020, and the fifth begins exactly at the limit.
  const uint32_t count = 5000;
  std::memcpy(Ram(base), &count, 4);
  std::memcpy(Ram(base + 4), records.data(), records.size());
  EXPECT_EQ(CallResult(0x1080), 0);
  for (unsigned port = 3; port < 7; ++port) EXPECT_EQ(Queue(port).fill, 252u) << port;
  EXPECT_EQ(Queue(7).fill, 0u);
}

TEST_F(ZqDriverTest, MidiUploadEndsAtABadMarkerOrPort) {
  ASSERT_GE(CallResult(0x10), 0);
  const uint32_t base = Globals().CommandBuffer;
  // The first record gives queue 0 two bytes and the second names port 16, one past the last. Had
  // reading gone on, the third would have brought queue 0 to three.
  const std::vector<uint8_t> records = {0xFF, 0, 2, 1, 2, 0xFF, 16, 1, 9, 0xFF, 0, 1, 7};
  const uint32_t count = static_cast<uint32_t>(records.size());
  std::memcpy(Ram(base), &count, 4);
  std::memcpy(Ram(base + 4), records.data(), records.size());
  EXPECT_EQ(CallResult(0x1080), 0);
  EXPECT_EQ(Queue(0).fill, 2u);  // the port-16 record ends the upload
}

// Bit 0x10 of a player's state means mono. A missing stereo word reads as zero and so sets it. The
// replies are ignored because the header address is 0 and only the bit matters here.
TEST_F(ZqDriverTest, SequenceMonoBitFollowsTheStereoWord) {
  ASSERT_GE(CallResult(0x10), 0);
  Call(0x2070, {0, 1, 0, 0, 0});  // 20 bytes: no stereo word
  EXPECT_EQ(Globals().SequenceState[1] & 0x10, 0x10);
  Call(0x2070, {0, 1, 0, 0, 0, 1});
  EXPECT_EQ(Globals().SequenceState[1] & 0x10, 0);
  Call(0x2070, {0, 1, 0, 0, 0, 0});
  EXPECT_EQ(Globals().SequenceState[1] & 0x10, 0x10);
}

TEST_F(ZqDriverTest, InitialisationResetsTheDriver) {
  // Changes several settings first, so that the values checked after 0x10 must come from
  // initialisation and not from the installed state.
  Globals().SequenceRepeat[2] = 5;
  Globals().OutputMode = 0;
  EXPECT_EQ(CallResult(0xC0, {0, 2}), 0);
  EXPECT_TRUE(Globals().SynthMono);
  ASSERT_GE(CallResult(0x10), 0);
  EXPECT_EQ(Globals().MusicVolume, 0x3FFF);
  EXPECT_EQ(Globals().OutputMode, 1);
  EXPECT_FALSE(Globals().SynthMono);
  EXPECT_EQ(Globals().SequenceRepeat[2], -1);
  EXPECT_EQ(Port(15).volume, 0x20F);
  EXPECT_EQ(Core(1).mmix, 0xFCFu);
  EXPECT_EQ(Core(0).vmix_l, 0xFFFFFFu);
  EXPECT_EQ(Core(1).bvol_l, 0u);
}

TEST_F(ZqDriverTest, TransferBufferCopyIsBounded) {
  const uint32_t target = ps2host::iop::TheVm().Allocate(0x5000);
  std::memset(Ram(Globals().TransferBuffer), 0xAB, 0x4000);
  // Asks for 0x5000 bytes, but only 0x4000 are copied and the call still answers 0. Offset 0x3FFF
  // is the last byte written; 0x4000 keeps the fresh VM's zero.
  EXPECT_EQ(CallResult(0xB0, {0, target, 0x5000}), 0);
  EXPECT_EQ(*Ram(target + 0x3FFF), 0xAB);
  EXPECT_EQ(*Ram(target + 0x4000), 0);
  // A destination that would leave IOP RAM is skipped.
  EXPECT_EQ(CallResult(0xB0, {0, 0x1FFFF0, 0x100}), 0);
  // 0x1FFFF0 + 0x100 passes the end of RAM at 0x200000. The copy is dropped whole, not cut to the
  // 16 bytes that would fit.
  EXPECT_EQ(*Ram(0x1FFFF0), 0);
}

// Uses no fixture, because ZqDriverTest would already have installed the driver on the mixer. "00"
// and "0x" select the SPU2 path, so the value is not judged as a number or by its first character.
TEST(ZqSpuPath, OnlyUnsetEmptyOrZeroKeepTheMixer) {
  const struct {
    const char* value;
    bool spu2;
  } cases[] = {{nullptr, false}, {"", false},  {"0", false},
               {"00", true},     {"0x", true}, {"1", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(SpuPathRequested(c.value), c.spu2) << (c.value ? c.value : "(unset)");
  }
  ps2host::iop::testing::ScopedFreshVm freshVm;
  testing::ResetNativeSound();
  {
    // Both variables are restored when this scope closes, before the checks: the path chosen by
    // Install() stays in force without them.
    ScopedEnvironment spu2("KS2_SOUND_SPU2", "00");
    ScopedEnvironment check("KS2_SOUND_SELFCHECK", nullptr);
    Install();
  }
  EXPECT_TRUE(UsingSpu2());
  EXPECT_EQ(ps2host::iop::TheSoundState().mixer, nullptr);
  testing::ResetNativeSound();
}

}  // namespace
}  // namespace ks2::sound::zq
