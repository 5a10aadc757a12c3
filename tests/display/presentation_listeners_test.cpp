// The window's presentation listeners as plain functions against a fake screen clock and the
// blank timing words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "display/presentation_listeners.h"
#include "guest/picture_pacing.h"
#include "guest/vblank.h"
#include "guest/vblank_refresh_lock.h"
#include "settings/settings.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host {
namespace {

constexpr double kPeriod = 16e6;  // the fake screen: a blank every 16 ms from 0
constexpr uint64_t kStart = 1000000000;

bool FakeClock(double* period, uint64_t* blank) {
  *period = kPeriod;
  *blank = 0;
  return true;
}
bool NoClock(double*, uint64_t*) { return false; }

class ListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetListenerClockForTesting(FakeClock);
    ResetPresentationListenersForTesting();
  }
  void TearDown() override {
    BlankMultiple.store(0);
    BlankPeriodOverride.store(0);
    PicturePaced.store(false);
    TheRefreshLock().locked.store(false);
    TheRefreshLock().period.store(0);
    Settings::Reset("frame_pacing");
    SetListenerClockForTesting(nullptr);
    ResetPresentationListenersForTesting();
  }
};

TEST_F(ListenerTest, LateThresholdFollowsTheBlankWordsAndUnlockedModeCountsNothing) {
  struct Case {
    const char* what;
    uint32_t divisor;
    int64_t period;
    bool unlocked;
    uint64_t threshold;  // a gap of exactly this is on time, one more ns is late
  };
  const Case cases[] = {
      {"the 60 Hz period", 0, 0, false, 16683000 * 3 / 2},
      {"divisor 2", 2, 0, false, 16683000 / 2 * 3 / 2},
      {"a picture period", 0, 10000000, false, 15000000},
      {"the divisor over the period", 3, 10000000, false, 16683000 / 3 * 3 / 2},
      {"unlocked", 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    ResetPresentationListenersForTesting();
    BlankMultiple.store(c.divisor);
    BlankPeriodOverride.store(c.period);
    PicturePaced.store(c.unlocked);
    PacedPresentListener(0, kStart, false);  // the first present has nothing before it
    PacedPresentListener(0, kStart + c.threshold, false);
    EXPECT_EQ(LatePresentCount.load(), 0u) << c.what;
    PacedPresentListener(0, kStart + 2 * c.threshold + 1, false);
    PacedPresentListener(kStart, 0, true);  // a dropped picture
    EXPECT_EQ(LatePresentCount.load(), c.unlocked ? 0u : 2u) << c.what;
  }
}

// Two presents k periods apart, then presents one period apart up to the summary.
std::string RefreshSummary(double periods) {
  testing::internal::CaptureStderr();
  uint64_t t = kStart + 1000000;  // 9 ms after a blank, 7 ms before the next
  RefreshListener(t);
  t += static_cast<uint64_t>(periods * kPeriod);
  RefreshListener(t);
  for (int i = 2; i < 600; ++i) {
    t += static_cast<uint64_t>(kPeriod);
    RefreshListener(t);
  }
  return testing::internal::GetCapturedStderr();
}

TEST_F(ListenerTest, PresentsOnTheRefreshGridAndTheSummary) {
  ScopedEnvironment log("PS2HOST_REFRESH_LOG", "");
  struct Case {
    double periods;
    int doubled;
    int skipped;
  };
  const Case cases[] = {{1, 0, 0}, {2.4, 0, 1}, {0.4, 1, 0}, {3.1, 0, 2}};
  for (const Case& c : cases) {
    ResetPresentationListenersForTesting();
    char expected[300];
    std::snprintf(expected, sizeof(expected),
                  "[refresh] 600 pictures on a 16.0000 ms refresh: %d to a refresh that had one, "
                  "%d refreshes without one; nearest a blank %.2f ms; blanks by the processor's "
                  "clock\n",
                  c.doubled, c.skipped,
                  c.periods == 0.4   ? 0.6
                  : c.periods == 2.4 ? 0.6
                  : c.periods == 3.1 ? 5.4
                                     : 7.0);
    EXPECT_EQ(RefreshSummary(c.periods), expected) << c.periods;
  }
  // Locked to the screen: the line says so; the counts start again after each summary.
  TheRefreshLock().locked.store(true);
  TheRefreshLock().period.store(kPeriod);
  testing::internal::CaptureStderr();
  uint64_t t = kStart + 1000000 + 600 * static_cast<uint64_t>(kPeriod) * 4;
  for (int i = 0; i < 600; ++i, t += static_cast<uint64_t>(kPeriod)) RefreshListener(t);
  const std::string locked = testing::internal::GetCapturedStderr();
  EXPECT_NE(locked.find("0 to a refresh that had one"), std::string::npos) << locked;
  EXPECT_NE(locked.find("blanks locked to the screen's\n"), std::string::npos) << locked;
}

TEST_F(ListenerTest, NoClockOrNoLogMeansNothing) {
  {
    ScopedEnvironment log("PS2HOST_REFRESH_LOG", nullptr);
    ResetPresentationListenersForTesting();
    EXPECT_EQ(RefreshSummary(2.4), "");
  }
  ScopedEnvironment log("PS2HOST_REFRESH_LOG", "1");
  ResetPresentationListenersForTesting();
  SetListenerClockForTesting(NoClock);
  EXPECT_EQ(RefreshSummary(2.4), "");
  RefreshLeadNs.store(123);
  LatencyListener(kStart, kStart + 10000000);
  EXPECT_EQ(RefreshLeadNs.load(), 123u);
}

// The lead from frames whose blank-to-done time is d, one frame per period.
void Frames(uint64_t d, int count, uint64_t* a) {
  for (int i = 0; i < count; ++i) {
    LatencyListener(*a, *a + d);
    *a += static_cast<uint64_t>(kPeriod);
  }
}

TEST_F(ListenerTest, LeadWithHysteresisAndItsWord) {
  Settings::SetForRun("frame_pacing", "off");
  uint64_t a = kStart + 1000000;
  // 13.5 ms rounds up to one period (16 ms), within 1 ms of the limit 15.85 ms: off from off.
  Frames(13500000, 3, &a);
  EXPECT_EQ(LastComputedLeadForTesting(), 0);
  EXPECT_EQ(RefreshLeadNs.load(), 0u);
  // 10 ms: the limit 12 ms is far below the 16 ms average: the lead is on.
  ResetPresentationListenersForTesting();
  Frames(10000000, 3, &a);
  EXPECT_DOUBLE_EQ(LastComputedLeadForTesting(), 12e6);
  EXPECT_EQ(RefreshLeadNs.load(), 12000000u);
  // Once on, 13.5 ms keeps it on: the millisecond of hysteresis is not taken off.
  a += 3000000000ull;  // the 10 ms frames leave the 2 s window
  Frames(13500000, 3, &a);
  EXPECT_NEAR(LastComputedLeadForTesting(), 15.85e6, 1);
  // A frame whose done time is not after its tag changes nothing.
  RefreshLeadNs.store(7);
  LatencyListener(a, a);
  LatencyListener(a, a - 1);
  EXPECT_EQ(RefreshLeadNs.load(), 7u);
}

TEST_F(ListenerTest, TheLeadWordAgainstFramePacingAndTheEnvironment) {
  struct Case {
    const char* lead;
    const char* framePacing;
    uint64_t word;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "on", 0},     {nullptr, "off", 12000000}, {"0", "off", 0},
      {"0.5", "off", 0},     {"1", "off", 12000000}, {"", "off", 12000000},
  };
  for (const Case& c : cases) {
    ScopedEnvironment lead("PS2HOST_REFRESH_LEAD", c.lead);
    if (c.framePacing != nullptr) {
      Settings::SetForRun("frame_pacing", c.framePacing);
    } else {
      Settings::Reset("frame_pacing");
    }
    ResetPresentationListenersForTesting();
    uint64_t a = kStart + 1000000;
    Frames(10000000, 2, &a);
    EXPECT_DOUBLE_EQ(LastComputedLeadForTesting(), 12e6);
    EXPECT_EQ(RefreshLeadNs.load(), c.word)
        << (c.lead ? c.lead : "unset") << " / " << (c.framePacing ? c.framePacing : "default");
  }
}

TEST_F(ListenerTest, TheLatencySummaryPrintsTheComputedLeadEvenWithFramePacingOn) {
  ScopedEnvironment log("PS2HOST_REFRESH_LOG", "");
  ResetPresentationListenersForTesting();
  testing::internal::CaptureStderr();
  uint64_t a = kStart + 1000000;  // blank 9 ms after the screen's, done 3 ms after the next
  Frames(10000000, 600, &a);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[latency] 600 pictures: blank to shown 23.00 ms (longest 23.00), blank to done on "
            "the GPU 10.00 ms; the blanks' lead 12.00 ms\n");
  EXPECT_EQ(RefreshLeadNs.load(), 0u);
}

constexpr double kSixtyHertz = 1e9 / 60;
constexpr double kScreenPhase = 3000000;

bool SixtyHertzClock(double* period, uint64_t* blank) {
  *period = kSixtyHertz;
  *blank = static_cast<uint64_t>(kScreenPhase);
  return true;
}

// The blank timer's refresh lock against a 60 Hz screen, fed the lead word as the timer feeds
// it; the blanks' phase against the screen's vblanks after the run, in (-P/2, P/2].
double LockedPhase(int blanks, int64_t* t, RefreshLock& lock) {
  for (int i = 0; i < blanks; ++i) {
    RefreshLockInput input;
    input.blankTime = *t;
    input.clockPeriod = 16683000;
    input.displayAnswered = true;
    input.refreshPeriod = kSixtyHertz;
    input.recentVblank = static_cast<int64_t>(
        kScreenPhase + std::floor((*t - kScreenPhase) / kSixtyHertz) * kSixtyHertz);
    input.leadTime = static_cast<int64_t>(RefreshLeadNs.load());
    *t += EvaluateRefreshLock(lock, input).step;
  }
  double phase = std::fmod(*t - kScreenPhase, kSixtyHertz);
  if (phase < 0) phase += kSixtyHertz;
  return phase > kSixtyHertz / 2 ? phase - kSixtyHertz : phase;
}

TEST_F(ListenerTest, TheWrittenLeadMovesTheRefreshLock) {
  SetListenerClockForTesting(SixtyHertzClock);
  Settings::SetForRun("frame_pacing", "off");
  RefreshLock lock;
  int64_t t = 100000000;
  EXPECT_NEAR(LockedPhase(1500, &t, lock), 0, 50000);
  ASSERT_EQ(lock.state, kLockLocked);
  // Frames done 10 ms after their blanks: a 12 ms lead, the blanks that far before the screen's.
  uint64_t a = static_cast<uint64_t>(t);
  for (int i = 0; i < 3; ++i, a += static_cast<uint64_t>(kSixtyHertz)) {
    LatencyListener(a, a + 10000000);
  }
  ASSERT_EQ(RefreshLeadNs.load(), 12000000u);
  const double moved = LockedPhase(1500, &t, lock);
  EXPECT_EQ(lock.state, kLockLocked);
  EXPECT_NEAR(moved, kSixtyHertz - 12e6, 100000);
}

}  // namespace
}  // namespace ps2host
