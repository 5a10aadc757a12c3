/*
 * Puts one hand-written native routine in the registry for a nine-pair test program and checks how
 * Vu::Start treats it with the native mode off, on and in check. In on mode the routine replaces
 * the emulated run; in check mode both results are compared, differences go to stderr and the
 * emulated ones stay. Globals steer what the routine gets wrong and count recognitions, so SetUp
 * resets them. The mode is read from the environment once and kept, so a change must be followed
 * by ForgetMode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_native.h"
#include "platform/process.h"
#include "tests/ee_devices/vu_test_support.h"

namespace {

using ks2test::Bits;
using ks2test::DataWords;
using ps2host::Vu;
using ps2host::VuNativeProgram;

// Stores VF1 into quadwords 0-4, sets VI2 and kicks the one-quadword GIF packet at 0x40.
constexpr const char* kProgram = R"(
        iaddiu vi1, vi0, 0x40 | nop
        sq.xyzw vf1, 0(vi0)   | nop
        sq.xyzw vf1, 1(vi0)   | nop
        sq.xyzw vf1, 2(vi0)   | nop
        sq.xyzw vf1, 3(vi0)   | nop
        sq.xyzw vf1, 4(vi0)   | nop
        iaddiu vi2, vi0, 7    | nop
        xgkick vi1            | nop [e]
        nop                   | nop
)";
// Eight pairs up to the [e] and the one after it, so tpc ends at 9 * 8 = 72.
constexpr uint64_t kPairs = 9;

// What the test's native routine gets wrong.
struct Faults {
  int wrongQuadwords = 0;
  bool wrongKick = false;
  bool wrongVi = false;
  bool decline = false;
};
Faults gFaults;
int gRecognised = 0;

// Compares the first lower word of micro memory with that of the assembled program, which is
// enough to tell apart the two programs the fixture's tests load. The counter shows how often
// Start asks.
bool Recognise(Vu& vu) {
  ++gRecognised;
  uint32_t first;
  std::memcpy(&first, vu.micro, 4);
  return first == ks2test::Assembled(kProgram)[0];
}

bool NativeRun(Vu& vu, uint32_t, uint64_t* pairs) {
  // Declines before touching any state, because the emulated run that follows starts from what is
  // left here.
  if (gFaults.decline) return false;
  for (uint32_t q = 0; q < 5; ++q) {
    std::memcpy(DataWords(vu, q), vu.registers.vf[1], 16);
    // Flips the lowest bit of z in the first wrongQuadwords quadwords, so 3.0 goes from 40400000
    // to 40400001.
    if (static_cast<int>(q) < gFaults.wrongQuadwords) DataWords(vu, q)[2] ^= 1;
  }
  vu.registers.vi[1] = 0x40;
  vu.registers.vi[2] = gFaults.wrongVi ? 8 : 7;
  uint32_t packet[4];
  // The packet is changed in a copy, so a wrong kick leaves data memory right and shows as a kick
  // difference alone.
  std::memcpy(packet, DataWords(vu, 0x40), 16);
  if (gFaults.wrongKick) packet[3] ^= 0x100;
  vu.kickBlock(packet, 4);
  vu.tpc = 8 * kPairs;
  *pairs = kPairs;
  return true;
}

class VuNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::VuNativePrograms().push_back(VuNativeProgram{"test program", Recognise, NativeRun, 1});
    // With the JIT off, a declined run goes to the interpreter, which lets the tests expect 9
    // interpreted pairs.
    vu.jitAllowed = 0;
    ks2test::LoadProgram(vu, kProgram);
    ks2test::SetVf(vu, 1, 1, 2, 3, 4);
    DataWords(vu, 0x40)[0] = 0x00008000;  // EOP, no loops
    vu.kickBlock = [this](const uint32_t* words, uint32_t count) {
      kicked.insert(kicked.end(), words, words + count);
    };
    gFaults = Faults{};
    gRecognised = 0;
  }
  void TearDown() override {
    // The registry and the kept mode outlive the fixture; VuNativeEmptyTest asserts an empty
    // registry and would fail on a leftover row.
    ps2host::VuNativePrograms().clear();
    ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", nullptr);
    ps2host::vu_native_detail::ForgetMode();
  }
  void Mode(const char* value) {
    ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", value);
    ps2host::vu_native_detail::ForgetMode();
  }
  VuNativeProgram& Row() { return ps2host::VuNativePrograms()[0]; }
  // The stderr of one run.
  std::string RunCaptured() {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vu.Start(0, Vu::kStartLimit), kPairs);
    return ::testing::internal::GetCapturedStderr();
  }

  Vu vu{1};
  std::vector<uint32_t> kicked;
};

TEST(VuNativeModeTest, ValuesGiveOffOnOrCheck) {
  // The match is exact and case-sensitive: 0 and off give 0, check gives 2, and the other texts,
  // even a prefix or a longer word, count as on.
  const std::pair<const char*, int> cases[] = {
      {"0", 0}, {"off", 0}, {"check", 2},  {"1", 1},   {"on", 1},
      {"", 1},  {"OFF", 1}, {"checks", 1}, {"che", 1},
  };
  for (const auto& [value, mode] : cases)
    EXPECT_EQ(ps2host::ParseVuNativeMode(value), mode) << value;
  ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", "");
  ps2host::vu_native_detail::ForgetMode();
  EXPECT_EQ(ps2host::VuNativeMode(), 1);  // set but empty still counts as set
  ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", "check");
  EXPECT_EQ(ps2host::VuNativeMode(), 1);  // read once
  ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", nullptr);
  ps2host::vu_native_detail::ForgetMode();
}

TEST(VuNativeEmptyTest, AnEmptyRegistryRunsNothingNativeAndPrintsNothing) {
  ASSERT_TRUE(ps2host::VuNativePrograms().empty());
  ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", "check");
  ps2host::vu_native_detail::ForgetMode();
  Vu vu(1);
  ks2test::LoadProgram(vu, "nop | nop [e]\n nop | nop");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vu.Start(0, 100), 2u);
  ps2host::VuNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[vu native]"), std::string::npos);
  ps2host::platform::SetEnvironment("PS2HOST_VU_NATIVE", nullptr);
  ps2host::vu_native_detail::ForgetMode();
}

TEST_F(VuNativeTest, OnRunsTheRoutineRecognisedOncePerGeneration) {
  Mode("on");
  EXPECT_EQ(RunCaptured(), "");
  EXPECT_EQ(RunCaptured(), "");
  // Two runs of the same micro memory ask Recognise once; loading another program makes the answer
  // stale, so the count goes to 2 below.
  EXPECT_EQ(gRecognised, 1);
  EXPECT_EQ(Row().taken, 2u);
  EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), 0u);
  EXPECT_EQ(kicked.size(), 8u);
  gFaults.decline = true;
  EXPECT_EQ(RunCaptured(), "");  // emulated instead
  EXPECT_EQ(Row().declined, 1u);
  EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), kPairs);
  // Another program: recognised again, and no longer native.
  ks2test::LoadProgram(vu, "nop | nop [e]\n nop | nop");
  EXPECT_EQ(vu.Start(0, 100), 2u);
  EXPECT_EQ(gRecognised, 2);
  // Still 1, because an unrecognised program does not reach the routine and so cannot be declined
  // by it.
  EXPECT_EQ(Row().declined, 1u);
  ::testing::internal::CaptureStderr();
  ps2host::VuNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vu native] test program: 2 runs taken, 1 declined\n");
}

TEST_F(VuNativeTest, OffRunsNothingNative) {
  Mode("off");
  EXPECT_EQ(RunCaptured(), "");
  EXPECT_EQ(gRecognised, 0);
  EXPECT_EQ(Row().taken, 0u);
}

// Check mode: the difference text by what the routine gets wrong; the emulated results stand.
TEST_F(VuNativeTest, CheckReportsEachDifferenceAndKeepsTheEmulatedResults) {
  const std::string one =
      " data 0: native 3F800000 40000000 40400001 40800000, emulated 3F800000 40000000 40400000"
      " 40800000;";
  struct Case {
    Faults faults;
    std::string text;  // empty: the same
  };
  // Native values come first, then emulated. With five wrong quadwords the text lists four and
  // gives the full count of 5.
  const Case cases[] = {
      {Faults{}, ""},
      {Faults{1}, one + " (1 quadwords of data differ)"},
      {Faults{5},
       one + " data 1: native 3F800000 40000000 40400001 40800000, emulated 3F800000 40000000 "
             "40400000 40800000;"
             " data 2: native 3F800000 40000000 40400001 40800000, emulated 3F800000 40000000 "
             "40400000 40800000;"
             " data 3: native 3F800000 40000000 40400001 40800000, emulated 3F800000 40000000 "
             "40400000 40800000;"
             " (5 quadwords of data differ)"},
      {Faults{0, true}, " kicked 4 words against 4, apart from word 3;"},
      {Faults{0, false, true}, " vc2 8 / 7;"},
  };
  Mode("check");
  uint64_t same = 0, different = 0;
  for (const Case& c : cases) {
    gFaults = c.faults;
    // Clears quadwords 0 to 0x3F and stops short of the packet at 0x40, which both passes need.
    std::memset(vu.data, 0, 0x40 * 16);
    vu.registers.vi[2] = 0;
    kicked.clear();
    const std::string printed = RunCaptured();
    if (c.text.empty()) {
      ++same;
      EXPECT_EQ(printed, "");
    } else {
      ++different;
      EXPECT_EQ(printed, "[vu native] test program from 0x0 differs:" + c.text + "\n");
    }
    // The emulated run's effects: data, registers and one forwarded kick.
    EXPECT_EQ(DataWords(vu, 4)[2], Bits(3.0f));
    EXPECT_EQ(DataWords(vu, 0)[2], Bits(3.0f));
    EXPECT_EQ(vu.registers.vi[2], 7u);
    // Four words, not eight: the native pass's kick is compared but not passed on.
    EXPECT_EQ(kicked, (std::vector<uint32_t>{0x8000, 0, 0, 0}));
    EXPECT_EQ(vu.tpc, 8 * kPairs);
  }
  EXPECT_EQ(Row().same, same);
  EXPECT_EQ(Row().different, different);
  ::testing::internal::CaptureStderr();
  ps2host::VuNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vu native] test program: 5 runs taken, 0 declined; checked: 1 the same, 4 "
            "different\n");
}

TEST_F(VuNativeTest, CheckPrintsTwelveDifferencesAtMostAndForwardsQuadwordKicks) {
  Mode("check");
  gFaults.wrongVi = true;
  // Without a words hook the emulated kicks reach the quadword hook.
  vu.kickBlock = nullptr;
  std::vector<uint64_t> halves;
  vu.kickQuadword = [&](uint64_t low, uint64_t high) {
    halves.push_back(low);
    halves.push_back(high);
  };
  // Runs 0 to 11 print; run 12 is silent yet still counted in different.
  for (int run = 0; run < 13; ++run) {
    const std::string printed = RunCaptured();
    EXPECT_EQ(printed.empty(), run == 12) << run;
  }
  EXPECT_EQ(Row().different, 13u);
  // One quadword per run, split into two 64-bit halves, so 13 runs give 26. The first two packet
  // words form the low half, 0x8000.
  EXPECT_EQ(halves.size(), 2u * 13u);
  EXPECT_EQ(halves[0], 0x8000u);
  // A declining routine in check mode leaves the run to the engines.
  gFaults.decline = true;
  EXPECT_EQ(RunCaptured(), "");
  EXPECT_EQ(Row().declined, 1u);
}

}  // namespace
