/*
 * Runs small VU programs with the profile switched on and off and checks how runs are grouped,
 * counted and printed. A run is filed under a key made from a hash of the code at its start and
 * the word count in LastZeroUnpackWords, so that count must be stored before Start. The switch and
 * the first counted frame come from the environment and are kept after reading, so Knobs makes the
 * profile forget them after setting new values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "ee_devices/vu_profile.h"
#include "guest/ee_kernel.h"
#include "platform/process.h"
#include "tests/ee_devices/vu_test_support.h"

namespace {

using ps2host::Vu;

// The profile's formulas, written out again.
uint64_t Hash(const std::vector<uint32_t>& micro, uint32_t pc) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < 64; ++i) {
    // Takes 64 words, which is 32 pairs, from the pair that holds pc, and wraps at the end. 0x3FE0
    // is word 4088 of 4096, so 8 words come from the end and 56 from the start.
    h ^= micro[((pc & ~7u) / 4 + i) % micro.size()];
    h *= 0x100000001B3ull;
  }
  return h;
}

std::vector<uint32_t> Words(const Vu& vu) {
  std::vector<uint32_t> words(vu.microBytes / 4);
  std::memcpy(words.data(), vu.micro, vu.microBytes);
  return words;
}

class VuProfileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ps2host::platform::SetEnvironment("PS2HOST_VU_PROFILE", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_VU_PROFILE_FROM", nullptr);
    ps2host::vu_profile_detail::Forget();
    // The frame counter belongs to the shared kernel object, so a value left here would shift
    // which frames later tests count.
    ps2host::GetKernel().frameCounter.store(0);
  }
  static void Knobs(const char* profile, const char* from = nullptr) {
    ps2host::platform::SetEnvironment("PS2HOST_VU_PROFILE", profile);
    ps2host::platform::SetEnvironment("PS2HOST_VU_PROFILE_FROM", from);
    ps2host::vu_profile_detail::Forget();
  }
  static std::string Report() {
    ::testing::internal::CaptureStderr();
    ps2host::VuProfileReport();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(VuProfileTest, ValuesOfTheSwitch) {
  // 0n is off just like 0, while yes is on, so the value does not have to be 1 to enable the
  // profile.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"0n", false}, {"1", true}, {"yes", true},
  };
  for (const auto& [value, on] : cases) {
    Knobs(value);
    EXPECT_EQ(ps2host::TheVuProfile() != nullptr, on) << (value ? value : "unset");
  }
  Knobs("1", nullptr);
  EXPECT_EQ(ps2host::VuProfileFrom(), 0u);
  Knobs("1", "120");
  EXPECT_EQ(ps2host::VuProfileFrom(), 120u);
}

TEST_F(VuProfileTest, ProgramsAreKeyedByTheirCodeAndInputSize) {
  Knobs("1");
  Vu vu1(1);
  vu1.jitAllowed = 0;
  Vu vu0(0);
  ks2test::LoadProgram(vu0, "nop | nop [e]\n nop | nop");
  EXPECT_EQ(vu0.Start(0, 100), 2u);  // never profiled

  // Program A at 0x3FE0 wraps its 64 hashed words to the start of micro memory.
  ks2test::LoadProgram(vu1, "nop | nop [e]\n nop | nop", 0x3FE0);
  ps2host::LastZeroUnpackWords.store(16);
  // 0x3FE4 is rounded down to its pair at 0x3FE0, so this run and the next share one entry with 2
  // runs and 4 pairs.
  EXPECT_EQ(vu1.Start(0x3FE4, 100), 2u);
  EXPECT_EQ(vu1.Start(0x3FE0, 100), 2u);
  const uint64_t hashA = Hash(Words(vu1), 0x3FE0);
  ps2host::LastZeroUnpackWords.store(24);  // another input kind
  EXPECT_EQ(vu1.Start(0x3FE0, 100), 2u);
  // Program B at the same address.
  ks2test::LoadProgram(vu1, "iaddiu vi1, vi0, 1 | nop\n nop | nop [e]\n nop | nop", 0x3FE0);
  const uint64_t hashB = Hash(Words(vu1), 0x3FE0);
  EXPECT_EQ(vu1.Start(0x3FE0, 100), 3u);

  ps2host::VuProfile* const profile = ps2host::TheVuProfile();
  ASSERT_NE(profile, nullptr);
  // Code A with 16 words, A with 24 and B with 24; B has a hash of its own though it starts at the
  // same address.
  ASSERT_EQ(profile->entries.size(), 3u);
  const auto& a16 = profile->entries.at(ps2host::VuProfileKey(hashA, 16));
  EXPECT_EQ(a16.key, hashA ^ (16 * 0x9E3779B97F4A7C15ull));
  EXPECT_EQ(a16.runs, 2u);
  EXPECT_EQ(a16.pairs, 4u);
  EXPECT_EQ(a16.interpretedPairs, 4u);
  EXPECT_EQ(a16.startPc, 0x3FE0u);
  EXPECT_EQ(a16.words, 16u);
  EXPECT_EQ(a16.codeHash, hashA);
  EXPECT_EQ(profile->entries.at(ps2host::VuProfileKey(hashA, 24)).runs, 1u);
  EXPECT_EQ(profile->entries.at(ps2host::VuProfileKey(hashB, 24)).pairs, 3u);

  const std::string report = Report();
  EXPECT_EQ(report.rfind("[vu profile] VU1: ", 0), 0u) << report;
  EXPECT_NE(report.find(" ms in 4 runs, 3 microprograms (by their code at the start)\n"),
            std::string::npos);
  char line[64];
  std::snprintf(line, sizeof line, "[vu profile]  %016llX at 0x3FE0, things of  16 words: ",
                static_cast<unsigned long long>(hashA));
  const size_t at = report.find(line);
  ASSERT_NE(at, std::string::npos) << report;
  // Cuts out this program's line. The milliseconds vary from run to run, so the text before and
  // after them is matched separately.
  const std::string rest = report.substr(at, report.find('\n', at) - at);
  EXPECT_NE(rest.find(" ms,        2 runs,           4 pairs (2 a run), 100% interpreted"),
            std::string::npos)
      << rest;
  // Four lines: the summary and three programs; VU0's never appears.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4);
}

TEST_F(VuProfileTest, NothingIsCountedBeforeTheFirstCountedFrameOrWhenOff) {
  Knobs("1", "5");
  Vu vu1(1);
  vu1.jitAllowed = 0;
  ks2test::LoadProgram(vu1, "nop | nop [e]\n nop | nop");
  ps2host::GetKernel().frameCounter.store(4);
  EXPECT_EQ(vu1.Start(0, 100), 2u);
  EXPECT_EQ(Report(), "");
  // Frame 5 itself counts: the first frame named by the environment is included.
  ps2host::GetKernel().frameCounter.store(5);
  EXPECT_EQ(vu1.Start(0, 100), 2u);
  EXPECT_NE(Report(), "");

  Knobs("0");
  EXPECT_EQ(vu1.Start(0, 100), 2u);
  EXPECT_EQ(Report(), "");
}

}  // namespace
