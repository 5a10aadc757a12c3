// End to end on the IOP interpreter in virtual time: a sound module plays an ADPCM tone and
// streams a sine through AutoDMA; the WAV capture holds both and the module's handler saw
// every half.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/module_loader.h"
#include "iop/run_loop.h"
#include "sound/audio_output.h"
#include "sound/sound_state.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

namespace pt = ps2host::testing;

struct SoundReport {
  uint32_t magic;
  uint32_t halves;
  uint32_t lastArgument;
  uint32_t status[512];
};

double Stat(const std::string& wav, const char* channel, const char* label) {
  const pt::ToolRun report =
      pt::RunTool({"sox", wav, "-n", "remix", channel, "trim", "0.1", "0.8", "stat"});
  EXPECT_EQ(report.exitCode, 0) << report.output;
  return pt::NumberAfter(report.output, label);
}

TEST(SoundModule, ToneAndStreamReachTheCaptureAndEveryHalfItsHandler) {
  SetGuestClockVirtual(true);
  NowUs();
  TheSoundState() = SoundState{};
  testing::TestVm t;
  const std::string wav = ::testing::TempDir() + "sound_module.wav";
  ASSERT_TRUE(StartAudioCapture(wav));
  EnableAudioSink();

  ::testing::internal::CaptureStderr();
  int result = 0;
  ASSERT_TRUE(LoadModule(t.vm, "sound", testing::ReadFileBytes(testing::FixturePath("sound.irx")),
                         {}, &result));
  // One second of IOP time in 10 ms steps.
  for (int step = 0; step < 100; ++step) {
    AdvanceVirtualClock(10000000);
    iop::Run(t.vm, 10000000);
  }
  StopAudio();
  const std::string log = ::testing::internal::GetCapturedStderr();
  TheSoundState() = SoundState{};

  // The model starts at the first pass, 10 ms in.
  EXPECT_NEAR(static_cast<double>(pt::Soxi("-s", wav)), 47520, 48);
  // The tone on the left: 48000 / 28 Hz (its nibbles are a coarse sine); the stream's sine on
  // the right: 375 Hz.
  EXPECT_NEAR(Stat(wav, "1", "Rough   frequency:"), 48000.0 / 28, 48000.0 / 28 * 0.05);
  EXPECT_NEAR(Stat(wav, "2", "Rough   frequency:"), 375, 375 * 0.02);
  EXPECT_GT(Stat(wav, "1", "RMS     amplitude:"), 0.02);
  EXPECT_GT(Stat(wav, "2", "RMS     amplitude:"), 0.05);

  SoundReport report;
  ASSERT_NE(t.vm.RamRange(static_cast<uint32_t>(result), sizeof report), nullptr);
  std::memcpy(&report, t.vm.RamRange(static_cast<uint32_t>(result), sizeof report), sizeof report);
  ASSERT_EQ(report.magic, 0x444E5353u);
  // 256 frames a half: 187.5 in a second.
  EXPECT_NEAR(report.halves, 187, 2);
  EXPECT_EQ(report.lastArgument, 0x5EEDu);
  for (uint32_t i = 0; i < report.halves && i < 512; ++i) {
    // Half 1 begins after the first, half 0 after the second, and so on.
    ASSERT_EQ(report.status[i] >> 24, (i + 1) % 2) << i;
  }
  EXPECT_THAT(log, ::testing::HasSubstr("sound: half 0 of core 0"));
  EXPECT_THAT(log, ::testing::HasSubstr("sound: half 100 of core 0"));
}

}  // namespace
}  // namespace ps2host::iop
