#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ee_devices/vif1_worker.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_thread.h"
#include "guest/guest_clock.h"
#include "guest/picture_pacing.h"
#include "guest/vblank.h"

// Frame due times and the hitch report against a steady clock of the test's own.
namespace ps2host {
namespace {

uint64_t fakeNow = 0;
uint64_t FakeClock() { return fakeNow; }

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kBase = 1000 * kMs;

class GsFrameTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGsFrameTimes();
    GsFrameClock = &FakeClock;
    GsFrameHandler = [](uint64_t) {};
  }
  void TearDown() override {
    GsFrameClock = nullptr;
    GsFrameHandler = nullptr;
    BlankMultiple.store(0);
    PublishedRefreshLock& lock = TheRefreshLock();
    lock.locked.store(false);
    lock.period.store(0);
    lock.reference.store(0);
    Vblank().lastBlankTime.store(0);
    Vblank().hitch.store(false);
    ResetGsFrameTimes();
  }

  // The frame's blank as the blank clock noted it.
  static void PostFrame(uint32_t frame, uint64_t blank) {
    Vblank().lastBlankTime.store(static_cast<int64_t>(blank));
    NoteFramePosted(frame);
  }

  // The due time of a frame whose blank was `blank`, asked `delay` after it.
  static uint64_t DueAfter(uint32_t frame, uint64_t blank, uint64_t delay) {
    PostFrame(frame, blank);
    fakeNow = blank + delay;
    return FrameDueTime(frame);
  }
};

TEST_F(GsFrameTimesTest, ABlankNotNotedOrStillToComeIsDueNowAndStoresNoDelay) {
  fakeNow = kBase;
  EXPECT_EQ(FrameDueTime(5), kBase);  // never posted: blank time 0
  PostFrame(6, kBase + kMs);
  EXPECT_EQ(FrameDueTime(6), kBase);  // its blank is still to come
  // Neither left a delay behind: the next frame's lead is the lower bound.
  EXPECT_EQ(DueAfter(7, kBase, kMs), kBase + 6 * kMs);
}

// The lead follows the worst of the last delays plus 0.5 ms, between 6 and 25 ms; a frame asked
// after its due time is due at once.
TEST_F(GsFrameTimesTest, TheLeadFollowsTheWorstDelayBetweenItsBounds) {
  struct Step {
    uint64_t delay;
    uint64_t dueAfterBlank;
  };
  const Step steps[] = {
      {1 * kMs, 6 * kMs},             // lower bound
      {10 * kMs, 10 * kMs + 500000},  // the delay plus 0.5 ms
      {2 * kMs, 10 * kMs + 500000},   // the worst one still counts
      {30 * kMs, 30 * kMs},           // past its due time: now
      {1 * kMs, 25 * kMs},            // upper bound
  };
  uint32_t frame = 10;
  for (const Step& step : steps) {
    const uint64_t blank = kBase + frame * 17 * kMs;
    EXPECT_EQ(DueAfter(frame, blank, step.delay) - blank, step.dueAfterBlank)
        << "delay " << step.delay;
    ++frame;
  }
  // 120 frames later the 30 ms delay has left the window.
  for (int i = 0; i < 119; ++i, ++frame) DueAfter(frame, kBase + frame * 17 * kMs, kMs);
  const uint64_t blank = kBase + frame * 17 * kMs;
  EXPECT_EQ(DueAfter(frame, blank, kMs) - blank, 6 * kMs);
}

// A divisor of 2 halves the period: the delays measured for the old one are dropped and both
// bounds are capped at two periods less 1 ms.
TEST_F(GsFrameTimesTest, ADivisorChangeClearsTheDelaysAndCapsTheLead) {
  DueAfter(1, kBase, 20 * kMs);
  EXPECT_EQ(DueAfter(2, kBase + 17 * kMs, kMs) - (kBase + 17 * kMs), 20 * kMs + 500000);
  BlankMultiple.store(2);
  const uint64_t a = 2 * (16683000 / 2) - kMs;  // 15.683 ms
  uint64_t blank = kBase + 40 * kMs;
  EXPECT_EQ(DueAfter(3, blank, kMs) - blank, 6 * kMs);
  blank += 9 * kMs;
  EXPECT_EQ(DueAfter(4, blank, 16 * kMs) - blank, 16 * kMs);  // past its due time
  blank += 9 * kMs;
  EXPECT_EQ(DueAfter(5, blank, kMs) - blank, a);
}

// With the blanks locked to a screen of period P, a due time 1 ms after a screen blank moves to
// the middle of that refresh interval: P / 2 - 1 ms later.
TEST_F(GsFrameTimesTest, ALockedRefreshMovesTheDueTimeToTheMiddleOfItsInterval) {
  const double period = 16666666.5;
  const uint64_t origin = kBase + 3 * kMs;
  PublishedRefreshLock& lock = TheRefreshLock();
  lock.locked.store(true);
  lock.period.store(period);
  lock.reference.store(static_cast<int64_t>(origin));
  // Due = blank + 6 ms = a screen blank (origin + 2P, truncated) + 1 ms.
  const uint64_t screenBlank = origin + static_cast<uint64_t>(2 * period);
  const uint64_t blank = screenBlank + kMs - 6 * kMs;
  const uint64_t due = blank + 6 * kMs;
  const double phase = static_cast<double>(due - origin) - 2 * period;
  const uint64_t expected = due + static_cast<uint64_t>(period / 2 - phase);
  EXPECT_EQ(DueAfter(1, blank, kMs), expected);
  EXPECT_NEAR(static_cast<double>(expected - due), period / 2 - 1e6, 1.0);
  // Off, the same frame is due at blank + 6 ms.
  lock.locked.store(false);
  EXPECT_EQ(DueAfter(2, blank, kMs), due);
}

TEST_F(GsFrameTimesTest, UnlockedPicturesAreDueAtOnce) {
  PicturePaced.store(true);
  const uint64_t due = DueAfter(1, kBase, kMs);
  PicturePaced.store(false);
  EXPECT_EQ(due, kBase + kMs);
}

// One frame through GsFrame with no ring: posted at `blank` + 1 ms and ended at once.
void EndFrame(uint64_t frame, uint64_t blank) {
  Vblank().lastBlankTime.store(static_cast<int64_t>(blank));
  fakeNow = blank + kMs;
  ASSERT_TRUE(GsFrame(frame));
}

// A gap of exactly 20 ms between blanks prints nothing; 20 ms and 1 ns prints the line, with
// every figure taken from the steady clock.
TEST_F(GsFrameTimesTest, TheHitchLineComesAfterAGapOfMoreThan20Ms) {
  Vblank().hitch.store(true);
  ASSERT_EQ(GsThread::Running(), nullptr);
  testing::internal::CaptureStderr();
  EndFrame(1, kBase);
  EndFrame(2, kBase + 20 * kMs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EndFrame(3, kBase + 40 * kMs + 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hitch] frame 3: blank +20.0 ms after the last; EE 1.0, VIF1 -1.0, GS took 1.0 done "
            "1.0 ms after it; GS busy 0.0 ms; EE frame 20.0 ms, idle 0.0, VIF1 worker busy 0.0\n");
}

// A frame done more than 22 ms after its blank prints the line even without a gap.
TEST_F(GsFrameTimesTest, TheHitchLineComesForAFrameDoneLate) {
  Vblank().hitch.store(true);
  GsFrameHandler = [](uint64_t) { fakeNow += 21 * kMs; };
  testing::internal::CaptureStderr();
  EndFrame(1, kBase);  // done 22.0 ms after its blank: not more
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  GsFrameHandler = [](uint64_t) { fakeNow += 21 * kMs + 1; };
  testing::internal::CaptureStderr();
  EndFrame(2, kBase + 16 * kMs);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("[hitch] frame 2: blank +16.0 ms after the last; EE 1.0, VIF1 -1.0, GS "
                       "took 1.0 done 22.0 ms after it;",
                       0),
            0u)
      << line;
}

// In virtual time the blank is the steady clock at the post, and the report's figures are
// measured on that clock too, not against the guest's clock.
TEST_F(GsFrameTimesTest, InVirtualTimeTheHitchFiguresStayOnTheSteadyClock) {
  Vblank().hitch.store(true);
  SetGuestClockVirtual(true);
  AdvanceVirtualClock(int64_t{5} * 1000 * kMs);
  testing::internal::CaptureStderr();
  EndFrame(1, kBase);
  EndFrame(2, kBase + 30 * kMs);
  const std::string line = testing::internal::GetCapturedStderr();
  SetGuestClockVirtual(false);
  EXPECT_EQ(line.rfind("[hitch] frame 2: blank +30.0 ms after the last; EE 0.0, VIF1 -1.0, GS "
                       "took 0.0 done 0.0 ms after it;",
                       0),
            0u)
      << line;
}

// Through the VIF1 worker and the ring: the EE half and the worker's half of each frame's figures
// are noted, the handler runs on the GS thread, and the frame counts move once a frame.
TEST_F(GsFrameTimesTest, AFrameThroughTheWorkerAndTheRingNotesBothHalves) {
  Vblank().hitch.store(true);
  StartVif1Worker();
  StartGsThread();
  const uint64_t handed = GsFrameCounts.handed.load();
  const uint64_t finished = GsFrameCounts.finished.load();
  testing::internal::CaptureStderr();
  EndFrame(1, kBase);
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
  EndFrame(2, kBase + 25 * kMs);
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
  const std::string line = testing::internal::GetCapturedStderr();
  GsThread::Stop();
  StopVif1Worker();
  EXPECT_EQ(GsFrameCounts.handed.load(), handed + 2);
  EXPECT_EQ(GsFrameCounts.finished.load(), finished + 2);
  EXPECT_EQ(line.rfind("[hitch] frame 2: blank +25.0 ms after the last; EE 1.0, VIF1 1.0, GS "
                       "took 1.0 done 1.0 ms after it;",
                       0),
            0u)
      << line;
}

}  // namespace
}  // namespace ps2host
