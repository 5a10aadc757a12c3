// The libsd layer over the SPU2 model: its code tables, transfers, block timing, batches and
// trace lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guest/exceptions.h"
#include "iop/iop_clock.h"
#include "sound/libsd_layer.h"
#include "tests/iop/iop_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

using ::testing::HasSubstr;

// Calls the libsd functions directly and checks their effect in the SPU2 model's own fields or by
// reading it back through the same layer. Register calls take a packed entry with the code in the
// high byte, the voice from bit 1 up and the core in bit 0, so core 1, voice 1, code 8 is 0x0803.
// The sound state is one process-wide object that the fixture resets around its tests; the
// fixture's VM supplies the IOP memory for transfers. The trace test writes its log from a child
// process instead.
uint16_t Entry(unsigned core, unsigned voice, unsigned code) {
  return static_cast<uint16_t>((code << 8) | (voice << 1) | core);
}

struct LibsdLayerTest : ::testing::Test {
  void SetUp() override { TheSoundState() = SoundState{}; }
  // This reset runs before the fixture's VM is destroyed: a block transfer can leave inputData
  // pointing into t.bytes, and the global state outlives the test.
  void TearDown() override { TheSoundState() = SoundState{}; }
  Spu2& Model() { return TheSoundState().spu2; }
  testing::TestVm t;
};

// Values are written through voice field 25 and read through voice 1, so a row passes only if the
// field wraps at 24 voices. readBack is what the register keeps: code 2 drops the top two bits
// (0xFFFF to 0x3FFF), and codes 5, 17 and 0x40 read 0.
TEST_F(LibsdLayerTest, ParametersReachTheirRegistersAndReadBack) {
  const struct {
    unsigned code;
    uint16_t value;
    uint32_t readBack;
  } params[] = {
      {0, 0x1234, 0x1234},  {1, 0x8044, 0x8044},  {2, 0xFFFF, 0x3FFF},  {3, 0xABCD, 0xABCD},
      {4, 0x1357, 0x1357},  {5, 0x1111, 0},       {8, 0xFFFF, 0xFFF},   {9, 0x2000, 0x2000},
      {10, 0x3000, 0x3000}, {11, 0x4000, 0x4000}, {12, 0x8000, 0x8000}, {13, 0x1000, 0x1000},
      {14, 0x2000, 0x2000}, {15, 0x3000, 0x3000}, {16, 0x4000, 0x4000}, {17, 0x5555, 0},
      {0x40, 0x5555, 0},
  };
  for (const auto& p : params) {
    SdSetParam(Entry(1, 25, p.code), p.value);  // voice field 25: voice 1
    EXPECT_EQ(SdGetParam(Entry(1, 1, p.code)), p.readBack) << p.code;
  }
  EXPECT_EQ(Model().cores[1].voices[1].volL, 0x1234u);
  // A plain volume takes effect at once, at twice its register value: 0x1234 * 2 = 0x2468.
  EXPECT_EQ(Model().cores[1].voices[1].curVolL, 0x2468);
  EXPECT_EQ(SdGetParam(Entry(1, 1, 6)), 0x2468u);    // the current volume
  EXPECT_EQ(Model().cores[1].voices[1].curVolR, 0);  // a sweep leaves it
  SdSetParam(Entry(0, 0, 8), 0xFFFF);
  EXPECT_EQ(SdGetParam(Entry(0, 0, 8)), 0xFF0u);
}

TEST_F(LibsdLayerTest, SwitchesAddressesAndAttributes) {
  SdInit();
  for (unsigned core = 0; core < 2; ++core) {
    for (unsigned code = 0x18; code <= 0x1B; ++code) {
      EXPECT_EQ(SdGetSwitch(Entry(core, 0, code)), 0xFFFFFFu) << core << code;
    }
  }
  SdSetSwitch(Entry(0, 0, 0x13), 0x12345678);
  EXPECT_EQ(SdGetSwitch(Entry(0, 0, 0x13)), 0x345678u);
  Model().cores[0].endx = 0x5;
  EXPECT_EQ(SdGetSwitch(Entry(0, 0, 0x17)), 0x5u);
  EXPECT_EQ(SdGetSwitch(Entry(0, 0, 0x23)), 0u);

  SdSetAddr(Entry(1, 31, 0x20), 0xFFE12345);  // voice 7, masked to 21 bits
  EXPECT_EQ(Model().cores[1].voices[7].ssa, 0x012345u);
  EXPECT_EQ(SdGetAddr(Entry(1, 7, 0x20)), 0x012345u);
  SdSetAddr(Entry(0, 0, 0x1F), 0x1234);
  EXPECT_EQ(Model().cores[0].irqa, 0x1234u);
  SdSetAddr(Entry(0, 0, 0x23), 0x1234);  // no such code
  EXPECT_EQ(SdGetAddr(Entry(0, 0, 0x23)), 0u);
  EXPECT_EQ(SdBatchCommand(19, Entry(0, 0, 0x1F), 0), 0x1234u);

  SdSetCoreAttr(5, 1);  // attribute 4 of core 1 arms its interrupt
  EXPECT_TRUE(Model().cores[1].irqEnable);
  EXPECT_EQ(SdGetCoreAttr(5), 1u);
  EXPECT_EQ(SdBatchCommand(20, 5, 0), 1u);
  SdSetCoreAttr(2, 1);  // effect enable of core 0
  EXPECT_EQ(Model().cores[0].attr, 4u);
  SdSetCoreAttr(2, 0);
  EXPECT_EQ(Model().cores[0].attr, 0u);
}

TEST_F(LibsdLayerTest, VoiceTransfersWrapAndRecordTheirRange) {
  for (int i = 0; i < 0x20; ++i) t.bytes[0x8000 + i] = static_cast<uint8_t>(i + 1);
  // The target starts 16 bytes before the end of the 2 MB sound memory, so values 1 to 16 land
  // there and 17 to 32 continue at address 0.
  EXPECT_EQ(SdVoiceTrans(t.vm, 0, 0, 0x8000, 0x1FFFF0, 0x20), 0x20u);
  EXPECT_EQ(Model().ram[0x1FFFF0], 1);
  EXPECT_EQ(Model().ram[0x0], 17);
  EXPECT_EQ(Model().ram[0xF], 32);
  // The range is kept as start and end, the end wrapped too: 0x1FFFF0 + 0x20 becomes 0x10.
  EXPECT_EQ(Model().writtenRanges, (std::vector<uint32_t>{0x1FFFF0, 0x10}));
  // Read back into IOP memory, mode 8: no end to announce, answer 0.
  EXPECT_EQ(SdVoiceTrans(t.vm, 1, 1 | 8, 0x9000, 0x1FFFF8, 0x10), 0u);
  EXPECT_EQ(t.bytes[0x9000], 9);
  EXPECT_EQ(t.bytes[0x9008], 17);
  // Outside IOP memory nothing is copied.
  Model().writtenRanges.clear();
  // The first source runs 16 bytes past the 2 MB of IOP memory, the second lies wholly outside.
  // The answer is still the full size, so it does not tell whether data moved.
  EXPECT_EQ(SdVoiceTrans(t.vm, 0, 0, 0x1FFFF0, 0x100, 0x20), 0x20u);
  EXPECT_EQ(SdVoiceTrans(t.vm, 0, 0, 0x00800000, 0x100, 0x20), 0x20u);
  EXPECT_TRUE(Model().writtenRanges.empty());
}

TEST_F(LibsdLayerTest, BlockTransfersTimeTheirHalvesAndReportTheirPosition) {
  SoundState& state = TheSoundState();
  // A 0x200-byte looping buffer is too small for the model: only timed, per 0x100-byte half.
  EXPECT_EQ(SdBlockTrans(t.vm, 0, 0x10, 0x3000, 0x200), 0);
  EXPECT_EQ(Model().cores[0].inputData, nullptr);
  EXPECT_TRUE(state.block[0].active);
  // 0x100 bytes are 64 stereo frames of 16-bit samples, which last 1333.3 us at 48000 Hz; the
  // fraction is dropped.
  EXPECT_EQ(state.block[0].periodUs, 1333u);
  EXPECT_EQ(state.block[0].nextDueUs, NowUs() + 1333);
  // One-shot: the whole buffer.
  SdBlockTrans(t.vm, 1, 0, 0x3000, 0x200);
  EXPECT_EQ(state.block[1].periodUs, 2666u);

  // The timer is placed in half 1 by hand. The status holds the half number from bit 24 up and the
  // address where that half begins: 0x1000 + 0x800 / 2 = 0x1400.
  state.block[1] = BlockTimer{true, 0x1000, 0x800, 1, 1, 1};
  EXPECT_EQ(SdBlockTransStatus(1), 0x1001400u);
  // A buffer the model reads: its half is the model's.
  SdBlockTrans(t.vm, 1, 0x10, 0x4000, 0x800);
  EXPECT_EQ(Model().cores[1].inputData, t.bytes.data() + 0x4000);
  EXPECT_EQ(SdBlockTransStatus(1), 0x4000u);
  // 256 frames of 4 bytes are 0x400, half the buffer, so the status moves to half 1 at 0x4400.
  Model().cores[1].inputPos = 256;
  EXPECT_EQ(SdBlockTransStatus(1), 0x1004400u);
  SdBlockTrans(t.vm, 1, 2, 0, 0);
  EXPECT_FALSE(state.block[1].active);
  EXPECT_EQ(Model().cores[1].inputData, nullptr);
  EXPECT_EQ(Model().cores[1].inputPos, 0u);
}

// Core 3 is taken as core 1 and mode 0x101 as mode 1. The delay reads back as 0 in this mode.
TEST_F(LibsdLayerTest, EffectAttributesRoundTripAndRefuseUnknownModes) {
  EXPECT_EQ(SdSetEffectAttr(3, 0x101, -5, 7, 3, 4), 0);
  SdEffectAttr record;
  SdGetEffectAttr(1, &record);
  EXPECT_EQ(record.core, 1u);
  EXPECT_EQ(record.mode, 1u);
  EXPECT_EQ(record.depthL, -5);
  EXPECT_EQ(record.depthR, 7);
  EXPECT_EQ(record.delay, 0u);
  EXPECT_EQ(SdSetEffectAttr(0, 10, 0, 0, 0, 0), -1);
}

TEST_F(LibsdLayerTest, UnknownBatchFunctionsEndTheRun) {
  try {
    SdBatchCommand(5, 0, 0);
    FAIL() << "no exception";
  } catch (const Unimplemented& e) {
    EXPECT_STREQ(e.what(), "IOP: sceSdProcBatch function 5");
  }
  EXPECT_EQ(SdBatchCommand(1, Entry(0, 2, 2), 0x1000), 0u);
  EXPECT_EQ(SdBatchCommand(17, Entry(0, 2, 2), 0), 0x1000u);
}

TEST(Fnv1a32, MatchesThePublishedVectors) {
  const struct {
    const char* text;
    uint32_t hash;
  } vectors[] = {{"", 0x811C9DC5}, {"a", 0xE40C292C}, {"foobar", 0xBF9CF968}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Fnv1a32(reinterpret_cast<const uint8_t*>(v.text),
                      static_cast<uint32_t>(std::strlen(v.text))),
              v.hash)
        << v.text;
  }
}

TEST(LibsdTrace, LinesCarryTimeArgumentsAndTheDataHash) {
  // The child runs in a process (and temporary folder) of its own: it takes the parent's path.
  if (std::getenv("KS2_TEST_SD_TRACE") == nullptr) {
    setenv("KS2_TEST_SD_TRACE", (::testing::TempDir() + "sd_trace.log").c_str(), 1);
  }
  const std::string path = std::getenv("KS2_TEST_SD_TRACE");
  // The threadsafe style starts the test binary again and runs this test up to the death
  // statement, so the lines above run in the child too; there the inherited variable is already
  // set and keeps the parent's path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The trace file is opened once per process: a child of its own writes it.
  EXPECT_EXIT(
      {
        setenv("PS2HOST_SD_LOG", path.c_str(), 1);
        unsetenv("PS2HOST_SD_LOG_ALL");
        testing::TestVm t;
        std::memcpy(&t.bytes[0x8000], "foobar", 6);
        SdInit();
        SdSetParam(0x0203, 0x1000);
        SdGetParam(0x0203);  // not traced without PS2HOST_SD_LOG_ALL
        SdSetAddr(0x2001, 0xFFF12345);
        SdVoiceTrans(t.vm, 1, 0, 0x8000, 0x5000, 6);
        SdBlockTrans(t.vm, 0, 0x10, 0x9000, 0x800);
        SdSetEffectAttr(1, 10, -1, 2, 3, 4);
        std::fflush(SdLogFile());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(path);
  const std::string log(bytes.begin(), bytes.end());
  EXPECT_THAT(log, ::testing::MatchesRegex("[0-9]+ Init\n.*"));
  EXPECT_THAT(log, HasSubstr(" SetParam 0x0203 0x1000\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("GetParam")));
  // The trace shows the argument as passed, before the mask to 21 bits.
  EXPECT_THAT(log, HasSubstr(" SetAddr 0x2001 0xFFF12345\n"));
  EXPECT_THAT(log, HasSubstr(" VoiceTrans 1 0x0 spu=0x5000 size=0x6 data=BF9CF968 iop=0x8000\n"));
  EXPECT_THAT(log, HasSubstr(" BlockTrans 0 0x10 size=0x800 iop=0x9000\n"));
  EXPECT_THAT(log, HasSubstr(" SetEffectAttr 1 0xA -1 2 3 4 = -1\n"));
}

}  // namespace
}  // namespace ps2host::iop
