// The built "vertical blank timer" thread re-timed by the pacing engine, in paced real time:
// blanks every 16683000 / n ns with a divisor, or every picture period. Bounds are tolerant.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "display/host_window.h"
#include "gs/gs_thread.h"
#include "gs/high_fps.h"
#include "guest/guest_clock.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tests/gs/high_fps_support.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

class HighFpsTimerTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ResetHighFpsForTests();
    SetGuestClockVirtual(false);
    SetDisplayForTests(nullptr);
    Settings::SetForRun("vrr", "off");
  }
  void TearDown() override {
    StopVblankTimer();
    HighFpsSetRate("test over");
    ResetHighFpsForTests();
    BlankMultiple.store(1);
    BlankPeriodOverride.store(0);
    KernelTest::TearDown();
  }
};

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

TEST_F(HighFpsTimerTest, TheBlankTimerFollowsTheDivisorAndThePicturePeriod) {
  struct Case {
    const char* rate;
    double period;  // ns per blank
  };
  HighFpsTrack(GameConfig());
  uint32_t counter = 0;
  for (const Case c : {Case{"120", 16683000.0 / 2}, Case{"144", 1e9 / 144}}) {
    SCOPED_TRACE(c.rate);
    Settings::SetForRun("frame_rate", c.rate);
    HighFpsLateReport(++counter, 1);
    HighFpsPicture();
    StartHostTiming();
    TakeBlanks(1);  // the first blank after the start comes at the timer's own pace
    const std::vector<uint64_t> times = TakeBlanks(121);
    StopVblankTimer();
    ASSERT_EQ(times.size(), 121u);
    const double mean = static_cast<double>(times.back() - times.front()) / 120;
    EXPECT_GT(mean, c.period * 0.95);
    EXPECT_LT(mean, c.period * 1.25);
  }
}

std::atomic<bool> gateOpen{true};

// Applies nothing; holds each record until the gate opens.
uint32_t GatedHandler(const uint32_t* record, uint32_t index) {
  if (GsCommand::Kind(record[0]) == GsCommand::kWrap) return GsThread::kRingWords - index;
  while (!gateOpen.load()) std::this_thread::yield();
  return GsCommand::Count(record[0]);
}

// Leaving the divisor waits for the GS ring to take everything posted before it, in real time;
// with a virtual clock nothing runs ahead of the guest and the change does not wait.
TEST_F(HighFpsTimerTest, LeavingTheDivisorWaitsForTheGsRingInRealTimeOnly) {
  GsThread ring;
  ring.StartThread([&ring] { ring.Consume(&GatedHandler, 0); });
  GsThread::Install(&ring);
  const uint32_t record[3] = {GsCommand::Header(15, 0, 3), 1, 2};
  HighFpsTrack(GameConfig());
  uint32_t counter = 0;
  const auto picture = [&counter](const char* rate) {
    Settings::SetForRun("frame_rate", rate);
    HighFpsLateReport(++counter, 1);
    HighFpsPicture();
  };
  for (const bool virtualClock : {true, false}) {
    SCOPED_TRACE(virtualClock ? "virtual" : "real");
    SetGuestClockVirtual(virtualClock);
    picture("120");
    ASSERT_EQ(BlankMultiple.load(), 2u);
    gateOpen.store(false);
    for (int i = 0; i < 100; ++i) ring.Post(record, 3, true);
    // In real time the change can only return once the gate opens; in virtual time it is
    // checked with the gate still shut.
    std::thread opener([virtualClock] {
      if (virtualClock) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gateOpen.store(true);
    });
    picture("144");  // the divisor goes from 2 to 1
    EXPECT_EQ(ring.Consumed() == ring.Written(), !virtualClock);
    opener.join();
    gateOpen.store(true);
    ring.Drain();
    HighFpsSetRate("next case");
  }
  GsThread::Install(nullptr);
  ring.Join();
}

}  // namespace
}  // namespace ps2host::testing
