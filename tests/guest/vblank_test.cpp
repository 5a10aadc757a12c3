// The per-blank step's order and the switch to real time (virtual time), and the "vertical blank
// timer" thread's pace (real time, tolerant bounds).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;

constexpr uint32_t kHandler = kHostCodeBase + 0x100;
constexpr uint32_t kAlarm = kHostCodeBase + 0x200;

class VblankTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    GetKernel().virtualTime = true;
    VblankStepParts& parts = TheVblankStepParts();
    parts.applySettings = [](uint64_t frame) { Log("settings " + std::to_string(frame)); };
    parts.runIop = [](uint64_t cycles) { Log("iop " + std::to_string(cycles)); };
    parts.frameDone = [](uint64_t frame) { Log("frame " + std::to_string(frame)); };
    parts.realTimeBegins = [] { Log("audio real time"); };
  }
  void TearDown() override {
    StopVblankTimer();
    KernelTest::TearDown();
  }
  Context host_ = lifted::MakeContext();
};

TEST_F(VblankTest, TheStepRunsItsPartsInOrder) {
  InstallGuestFunction(
      kHandler, +[](Context& c) { Log("intc " + std::to_string(lifted::Word(c, lifted::kA0))); });
  InstallGuestFunction(
      kAlarm, +[](Context&) { Log("alarm"); });
  Sys(host_, 16, 3, kHandler, 0, 0);  // added first, runs second: causes go 2 then 3
  Sys(host_, 16, 2, kHandler, 0, 0);
  Sys(host_, 20, 2);
  Sys(host_, 20, 3);
  Sys(host_, 252, 0, kAlarm, 0);
  VblankStep();
  EXPECT_THAT(KernelLog(),
              ElementsAre("settings 1", "iop 20000000", "frame 1", "intc 2", "intc 3", "alarm"));
  EXPECT_EQ(IntcStatus().load(), 0xCu);
  // Disabled causes only set their status bits.
  KernelLog().clear();
  Sys(host_, 21, 2);
  Sys(host_, 21, 3);
  VblankStep();
  EXPECT_THAT(KernelLog(), ElementsAre("settings 2", "iop 20000000", "frame 2"));
}

TEST_F(VblankTest, ScheduledSettingsApplyAtTheirFrame) {
  ResetVblankStepParts();
  TheVblankStepParts().frameDone = [](uint64_t) {};
  Settings::ScheduleAt("kernel_test_key", "from frame 2", 2);
  VblankStep();
  EXPECT_EQ(Settings::Get("kernel_test_key", "none"), "none");
  VblankStep();
  EXPECT_EQ(Settings::Get("kernel_test_key", "none"), "from frame 2");
}

TEST_F(VblankTest, TheSwitchToRealTimeKeepsGuestTimeContinuous) {
  Kernel& kernel = GetKernel();
  kernel.sliceBudget = 5000;  // budget time after the switch: no timer thread
  CreateThreadFor(host_, kHandler, 1);
  TheVblankOptions().realTimeFromFrame.store(3);
  TheGuestClock().virtualTime.store(3 * 16683333);
  VblankStep();
  VblankStep();
  EXPECT_TRUE(GuestClockIsVirtual());
  ::testing::internal::CaptureStderr();
  VblankStep();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[host] real time from frame 3\n");
  EXPECT_FALSE(GuestClockIsVirtual());
  EXPECT_FALSE(kernel.virtualTime);
  EXPECT_FALSE(kernel.pacedRealTime);
  const int64_t now = GuestClockNs();
  EXPECT_GE(now, 3 * 16683333);
  EXPECT_LT(now, 3 * 16683333 + 1000000000);  // tolerant: no jump, only the real time since
  EXPECT_EQ(kernel.threads.at(1)->context.budget, 5000);
  EXPECT_THAT(KernelLog(), ::testing::Contains("audio real time"));
  // Once real, later steps do not switch again.
  KernelLog().clear();
  ::testing::internal::CaptureStderr();
  VblankStep();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(KernelLog(), ::testing::Not(::testing::Contains("audio real time")));
}

TEST_F(VblankTest, PacedVirtualBlanksWaitForTheConsolesPace) {
  TheVblankOptions().pacedVirtual.store(true);
  // The pace starts inside the first step, so three steps take at least three periods from here
  // however late this thread is scheduled.
  const uint64_t start = platform::MonotonicNs();
  VblankStep();
  VblankStep();
  VblankStep();
  EXPECT_GE(platform::MonotonicNs() - start, 3u * kPacedBlankPeriodNs);
}

// Takes blanks as the EE does until `count` were taken; their host times.
std::vector<uint64_t> TakeBlanks(int count) {
  std::vector<uint64_t> times;
  VblankWords& words = Vblank();
  const uint64_t giveUp = platform::MonotonicNs() + 20000000000ull;
  while (static_cast<int>(times.size()) < count && platform::MonotonicNs() < giveUp) {
    const uint32_t beat = words.heartbeat.load();
    if (TakePendingBlank()) {
      times.push_back(platform::MonotonicNs());
      continue;
    }
    platform::WaitOnAddress(words.heartbeat, beat, 2000000);
  }
  return times;
}

TEST_F(VblankTest, TheTimerThreadPacesBlanksByTheClock) {
  struct Case {
    uint64_t fastUntil;
    uint32_t multiple;
    int blanks;
    double period;  // ns per blank
  };
  // The console's pace for a second, then a few hundred blanks at eight times the pace.
  for (const Case c : {Case{0, 1, 60, 16683000.0}, Case{1000000, 8, 300, 16683 / 8 * 1000.0}}) {
    TheVblankOptions().fastUntilFrame.store(c.fastUntil);
    TheVblankOptions().fastMultiple.store(c.multiple);
    StartHostTiming();
    const std::vector<uint64_t> times = TakeBlanks(c.blanks + 1);
    StopVblankTimer();
    ASSERT_EQ(static_cast<int>(times.size()), c.blanks + 1);
    const double mean = static_cast<double>(times.back() - times.front()) / c.blanks;
    EXPECT_GT(mean, c.period * 0.95) << c.multiple;
    EXPECT_LT(mean, c.period * 1.25) << c.multiple;
  }
  TheVblankOptions().fastUntilFrame.store(0);
  TheVblankOptions().fastMultiple.store(1);
}

TEST_F(VblankTest, TheTimerThreadPokesTheRunningContextAndPostsTimerWork) {
  Context running = lifted::MakeContext();
  running.budget = 1000000;
  GetKernel().runningContext.store(&running);
  Sys(host_, 252, 1, kAlarm, 0);  // an alarm a horizontal blank away: timer work soon
  StartHostTiming();
  const uint64_t giveUp = platform::MonotonicNs() + 2000000000ull;
  while ((!GetKernel().timerWorkPending.load() ||
          std::atomic_ref<uint32_t>(running.pending).load() == 0) &&
         platform::MonotonicNs() < giveUp) {
    platform::SleepForNs(100000);
  }
  StopVblankTimer();
  GetKernel().runningContext.store(nullptr);
  EXPECT_TRUE(GetKernel().timerWorkPending.load());
  EXPECT_EQ(std::atomic_ref<uint32_t>(running.pending).load(), 1u);
  EXPECT_EQ(std::atomic_ref<int64_t>(running.budget).load(), 0);
}

TEST(SleepUntilTest, ReturnsAtOnceForAPastDeadlineAndNotBeforeAFutureOne) {
  const uint64_t start = platform::MonotonicNs();
  SleepUntil(static_cast<int64_t>(start) - 1000000);
  const uint64_t deadline = platform::MonotonicNs() + 3000000;
  SleepUntil(static_cast<int64_t>(deadline));
  EXPECT_GE(platform::MonotonicNs(), deadline);
}

}  // namespace
}  // namespace ps2host::testing
