// The pacing engine's picture rate, its changes, the stop and fallback rules, and the game steps
// in both modes, against a fake steady clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/gs/high_fps_support.h"

namespace ps2host::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Drives the pacing engine one picture at a time and checks what it publishes: the rate, the blank
// divisor or period, the picture-paced flag and the game steps owed. A test registers a track
// config, sets the frame_rate text, then makes a late report followed by a picture, and that pair
// applies the new wish. The fake steady clock moves only when a test advances it, so ramps, quiet
// times and step counts come out exact. Engine state and the pacing words are global, so starting
// over means resetting both. kStepRate is 10^9 / 16683000, one step per 16.683 ms frame.
constexpr double kStepRate = 59.94125756758377;

// Divisor and period are alternatives: a divisor above 1 goes with period 0, and a non-zero period
// goes with divisor 1. The base rate and unlocked use 1 and 0.
struct RateCase {
  const char* text;
  float refresh;  // 0: no display
  bool vrr;
  double rate;  // 0: the base rate
  bool unlocked;
  uint32_t divisor;
  // Nanoseconds per blank, rounded from 10^9 / rate; 0 means no override.
  int64_t period;
  // Game steps per picture: kStepRate / rate, or exactly 1 / divisor when the blanks are divided.
  double stepRatio;
};

// The edges: 89 is refused and 90 accepted, 5000 is limited to 1000, and a 360 Hz display gives
// 240. A 165 Hz display gives 160 with vrr on. The words are case sensitive, while a number may
// have text after it. 239 keeps its own rate but shares divisor 4 with 240.
TEST_F(HighFpsTest, TheRateTextChoosesTheRateAndTheBlankTiming) {
  const RateCase cases[] = {
      {"120", 0, false, 120, false, 2, 0, 0.5},
      {"144", 0, false, 144, false, 1, 6944444, kStepRate / 144},
      {"239", 0, false, 239, false, 4, 0, 0.25},
      {"89", 0, false, 0, false, 1, 0, 1.0},
      {"90", 0, false, 90, false, 1, 11111111, kStepRate / 90},
      {"5000", 0, false, 1000, false, 1, 1000000, kStepRate / 1000},
      {"display", 165, false, 165, false, 1, 6060606, kStepRate / 165},
      {"display", 165, true, 160, false, 1, 6250000, kStepRate / 160},
      {"display", 360, false, 240, false, 4, 0, 0.25},
      {"display", 0, false, 0, false, 1, 0, 1.0},
      {"Unlocked", 0, false, 0, false, 1, 0, 1.0},
      {"unlocked", 0, false, 0, true, 1, 0, 0.25},
      {"uncapped", 0, false, 0, true, 1, 0, 0.25},
      {"1.2e2 pictures", 0, false, 120, false, 2, 0, 0.5},
      {"inf", 0, false, 0, false, 1, 0, 1.0},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.refresh));
    // The previous case's rate would otherwise carry over, and a lower wish would then wait to
    // settle instead of applying on the single picture StartAt makes.
    ResetHighFpsForTests();
    ResetWords();
    PacingDisplay display;
    display.refresh = c.refresh;
    SetDisplayForTests(c.refresh > 0 ? &display : nullptr);
    Settings::SetForRun("vrr", c.vrr ? "on" : "off");
    StartAt(c.text);
    EXPECT_DOUBLE_EQ(State().rate, c.rate);
    EXPECT_EQ(State().unlocked, c.unlocked);
    EXPECT_EQ(PicturePaced.load(), c.unlocked);
    EXPECT_EQ(BlankMultiple.load(), c.divisor);
    EXPECT_EQ(BlankPeriodOverride.load(), c.period);
    EXPECT_NEAR(State().stepRatio, c.stepRatio, 1e-12);
    EXPECT_EQ(HighFpsActive(), c.rate > 0 || c.unlocked);
    // The display lives in this loop iteration, so its pointer has to be withdrawn before the
    // object goes away.
    SetDisplayForTests(nullptr);
  }
}

TEST_F(HighFpsTest, ThePicturesLinesAreWordedExactly) {
  HighFpsTrack(GameConfig());
  CaptureStderr();
  Settings::SetForRun("frame_rate", "144");
  Picture();
  Settings::SetForRun("frame_rate", "unlocked");
  Picture();
  HighFpsSetRate("cutscene skip");
  HighFpsSetRate("cutscene skip");  // already off: nothing
  EXPECT_EQ(GetCapturedStderr(),
            "[high fps] 144 pictures a second\n"
            "[high fps] unlocked pictures a second\n"
            "[high fps] 60 pictures a second (cutscene skip)\n");
  EXPECT_FALSE(HighFpsActive());
  EXPECT_FALSE(PicturePaced.load());
  EXPECT_EQ(BlankMultiple.load(), 1u);
}

// HighFpsPicture alone carries no late report, so the wish for 120 is ignored until Picture()
// supplies one.
TEST_F(HighFpsTest, APictureWithNoReportWantsTheBaseRate) {
  HighFpsTrack(GameConfig());
  Settings::SetForRun("frame_rate", "120");
  HighFpsPicture();
  EXPECT_FALSE(HighFpsActive());
  EXPECT_EQ(BlankMultiple.load(), 1u);
  Picture();
  EXPECT_EQ(State().rate, 120);
}

TEST_F(HighFpsTest, ThingsThatHoldTheBaseRate) {
  PacingDisplay display;
  SetDisplayForTests(&display);
  HighFpsTrack(GameConfig());
  Settings::SetForRun("frame_rate", "120");
  display.minimized = true;
  Picture();
  EXPECT_FALSE(HighFpsActive());
  display.minimized = false;
  Picture();
  EXPECT_EQ(State().rate, 120);
}

TEST_F(HighFpsTest, AStepDownWaitsSettlePicturesAndAStepUpAppliesAtOnce) {
  StartAt("120");
  ASSERT_EQ(State().rate, 120);
  Settings::SetForRun("frame_rate", "60");
  // With settlePictures at 16, fifteen pictures keep both the rate and the divisor; the sixteenth
  // changes them together.
  Pictures(15);
  EXPECT_EQ(State().rate, 120);
  EXPECT_EQ(BlankMultiple.load(), 2u);
  Picture();
  EXPECT_FALSE(HighFpsActive());
  EXPECT_EQ(BlankMultiple.load(), 1u);
  // A wish that changes back in between starts the count again.
  Settings::SetForRun("frame_rate", "240");
  Picture();
  EXPECT_EQ(State().rate, 240);
  EXPECT_EQ(BlankMultiple.load(), 4u);
  Settings::SetForRun("frame_rate", "60");
  Pictures(10);
  Settings::SetForRun("frame_rate", "240");
  Picture();
  Settings::SetForRun("frame_rate", "60");
  // 10 + 15 pictures asked for 60, more than 16 in total, but the single 240 in between cleared
  // the first ten.
  Pictures(15);
  EXPECT_EQ(State().rate, 240);
}

TEST_F(HighFpsTest, TheRampClimbsAnEighthPerLateFreeStep) {
  HighFpsTrackConfig config = GameConfig();
  config.adaptive = true;
  StartAt("120", config);
  // The ramp starts one eighth of the way up from 60: 60 + (120 - 60) / 8 = 67.5. Seven more steps
  // of 7.5, each 75 ms long, reach 120.
  EXPECT_DOUBLE_EQ(State().rate, 67.5);
  EXPECT_EQ(BlankMultiple.load(), 1u);
  // The period is rounded to nearest, not cut off: 14814814.8 becomes 14814815.
  EXPECT_EQ(BlankPeriodOverride.load(), 14814815);  // 10^9 / 67.5
  const double stages[] = {75, 82.5, 90, 97.5, 105, 112.5};
  int step = 0;
  for (const double rate : stages) {
    FakeSteadyNs() += 75 * kMs;
    if (step++ == 2) {
      // A late present in this step: the stage holds for another 75 ms.
      LatePresentCount.fetch_add(1);
      Picture();
      // The late present uses up this step without a climb, so the rate is still the previous
      // stage, 82.5 instead of 90.
      EXPECT_DOUBLE_EQ(State().rate, rate - 7.5);
      FakeSteadyNs() += 75 * kMs;
    }
    Picture();
    EXPECT_DOUBLE_EQ(State().rate, rate);
    EXPECT_EQ(State().rampTarget, 120);
  }
  FakeSteadyNs() += 75 * kMs;
  Picture();
  EXPECT_DOUBLE_EQ(State().rate, 120);
  // A rampTarget of 0 marks the ramp as over. Only now can the divisor replace the period
  // override, because the stages in between are not whole multiples of 60.
  EXPECT_EQ(State().rampTarget, 0);
  EXPECT_EQ(BlankMultiple.load(), 2u);
  EXPECT_EQ(BlankPeriodOverride.load(), 0);
}

TEST_F(HighFpsTest, TheRampEndsAtTheTargetAfterEightLengths) {
  HighFpsTrackConfig config = GameConfig();
  config.adaptive = true;
  StartAt("180", config);
  LatePresentCount.store(1000);  // every step late
  FakeSteadyNs() += 100 * kMs;
  Picture();
  // The first stage for 180 is 60 + 120 / 8 = 75, and the late presents hold it there past the 75
  // ms step.
  EXPECT_DOUBLE_EQ(State().rate, 75);
  // 4800 ms is eight times 600 ms, the length of eight 75 ms steps. One ordinary step would give
  // 90, so the jump straight to 180 shows that elapsed time ended the ramp.
  FakeSteadyNs() += 4800 * kMs;
  Picture();
  EXPECT_DOUBLE_EQ(State().rate, 180);
  EXPECT_EQ(BlankMultiple.load(), 3u);
}

TEST_F(HighFpsTest, TheGpuBoostAndAVirtualClockSkipTheRamp) {
  HighFpsTrackConfig config = GameConfig();
  config.adaptive = true;
  PacingDisplay display;
  display.boost = true;
  SetDisplayForTests(&display);
  StartAt("120", config);
  EXPECT_EQ(State().rate, 120);
  SetDisplayForTests(nullptr);

  ResetHighFpsForTests();
  ResetWords();
  SetGuestClockVirtual(true);
  // A baseline for the drain count: the changes below leave a divisor and unlocked blanks, which
  // drain in real time but must not under a virtual clock.
  const uint64_t drains = HighFpsDrainCount();
  StartAt("120", config);
  EXPECT_EQ(State().rate, 120);
  Settings::SetForRun("frame_rate", "144");
  Picture();
  Settings::SetForRun("frame_rate", "unlocked");
  Picture();
  Settings::SetForRun("frame_rate", "120");
  Picture();
  HighFpsSetRate("left mission loop");
  EXPECT_EQ(HighFpsDrainCount(), drains);
}

TEST_F(HighFpsTest, LeavingADivisorOrUnlockedBlanksDrainsInRealTime) {
  StartAt("120");
  const uint64_t atDivisor = HighFpsDrainCount();
  Settings::SetForRun("frame_rate", "144");
  Picture();
  EXPECT_EQ(HighFpsDrainCount(), atDivisor + 1);
  Settings::SetForRun("frame_rate", "unlocked");
  Picture();
  // 144 runs on a period override with divisor 1, so going from there to unlocked has nothing to
  // drain.
  EXPECT_EQ(HighFpsDrainCount(), atDivisor + 1);
  Settings::SetForRun("frame_rate", "144");
  Picture();
  EXPECT_EQ(HighFpsDrainCount(), atDivisor + 2);
  EXPECT_FALSE(PicturePaced.load());
}

TEST_F(HighFpsTest, LatePresentsCapTheRateToTheNextMultipleOf60Below) {
  HighFpsTrackConfig config = GameConfig();
  config.adaptive = true;
  // The virtual clock skips the ramp that adaptive would start, so the test begins at the full
  // 144.
  SetGuestClockVirtual(true);
  StartAt("144", config);
  ASSERT_EQ(State().rate, 144);
  CaptureStderr();
  LatePresentCount.fetch_add(100);  // the first check at a rate is not held against it
  // 288 pictures are two seconds at 144, the span of one check.
  Pictures(288);
  EXPECT_EQ(State().cap, 0);
  // 15 of 288 is 5.2 %, just over the 5 % limit of 14.4 pictures. The cap becomes 120, the
  // multiple of 60 below 144.
  LatePresentCount.fetch_add(15);
  Pictures(288);
  EXPECT_EQ(State().cap, 120);
  EXPECT_EQ(State().rate, 120);
  EXPECT_EQ(BlankMultiple.load(), 2u);
  // At 120 two seconds are 240 pictures; 12 late ones are 5 %, not more.
  Pictures(240);
  // The 240 pictures before this used up the first check at 120, which is not held against the
  // rate, so these 12 fall into a check that counts.
  LatePresentCount.fetch_add(12);
  Pictures(240);
  EXPECT_EQ(State().cap, 120);
  // 13 of 240 is 5.4 %, enough to lower the cap again.
  LatePresentCount.fetch_add(13);
  Pictures(240);
  EXPECT_EQ(State().cap, 60);
  // One picture of the settling is already spent here, so 14 more make 15 and the next is the
  // sixteenth.
  Pictures(14);  // a step down settles first
  EXPECT_EQ(State().rate, 120);
  Picture();
  EXPECT_FALSE(HighFpsActive());
  EXPECT_EQ(GetCapturedStderr(),
            "[high fps] 15 of 288 pictures late at 144 a second: 120 until the game's frames "
            "next stop\n"
            "[high fps] 120 pictures a second\n"
            "[high fps] 13 of 240 pictures late at 120 a second: 60 until the game's frames "
            "next stop\n"
            "[high fps] 60 pictures a second\n");
}

TEST_F(HighFpsTest, PicturesWithoutReportsFallBackToTheBaseRate) {
  StartAt("120");
  // Reports have stopped but pictures go on: 23 in a row are tolerated and the 24th drops the
  // rate.
  for (int i = 0; i < 23; ++i) HighFpsPicture();
  EXPECT_EQ(State().rate, 120);
  HighFpsPicture();
  EXPECT_FALSE(HighFpsActive());
}

TEST_F(HighFpsTest, IdleWaitsWithoutReportsStopHighFrameRate) {
  StartAt("120");
  for (int i = 0; i < 60; ++i) HighFpsStopped();
  EXPECT_EQ(State().rate, 120);
  Picture();  // a report starts the count again
  // Had the first 60 calls still counted, the rate would fall on the first call of this loop. The
  // limit is passed on the 61st call after a report.
  for (int i = 0; i < 60; ++i) HighFpsStopped();
  EXPECT_EQ(State().rate, 120);
  CaptureStderr();
  HighFpsStopped();
  EXPECT_EQ(GetCapturedStderr(), "[high fps] 60 pictures a second (the game's frames stopped)\n");
  EXPECT_FALSE(HighFpsActive());
  EXPECT_EQ(BlankMultiple.load(), 1u);

  // Unlocked in real time the quiet time decides: 30 frame periods of 16.683 ms.
  StartAt("unlocked");
  ASSERT_TRUE(State().unlocked);
  // 30 x 16.683 ms is 500.49 ms, so 500 ms is just too short however many calls are made, and 501
  // ms is enough.
  FakeSteadyNs() += 500 * kMs;
  for (int i = 0; i < 1000; ++i) HighFpsStopped();
  EXPECT_TRUE(State().unlocked);
  FakeSteadyNs() += 1 * kMs;
  HighFpsStopped();
  EXPECT_FALSE(HighFpsActive());
  EXPECT_FALSE(PicturePaced.load());
}

TEST_F(HighFpsTest, NoRateAboveTheBaseBeforeTheFirstAllowedFrame) {
  Settings::SetForRun("high_fps_from", "100");
  HighFpsTrack(GameConfig());
  Settings::SetForRun("frame_rate", "120");
  // The limit is inclusive: frame 99 is still held at the base rate, frame 100 is not.
  GetKernel().frameCounter.store(99);
  Picture();
  EXPECT_FALSE(HighFpsActive());
  GetKernel().frameCounter.store(100);
  Picture();
  EXPECT_EQ(State().rate, 120);
}

// With clockSteps the count comes from elapsed time, not from the tick argument, which stays 1
// here. Whole steps are returned and the fraction stays in t for the next call.
TEST_F(HighFpsTest, ClockStepsOweAtMost100MsAndStartWithOneStep) {
  StartAt("120");
  EXPECT_EQ(HighFpsStepsDue(1, 10), 1);  // the first call after the reset
  EXPECT_EQ(State().t, 0.0f);
  FakeSteadyNs() += 250 * kMs;  // 100 ms of steps: 5.994
  EXPECT_EQ(HighFpsStepsDue(1, 10), 5);
  EXPECT_NEAR(State().t, 0.994126, 1e-5);
  FakeSteadyNs() += 4 * kMs;  // 0.2398 more
  EXPECT_EQ(HighFpsStepsDue(1, 10), 1);
  EXPECT_NEAR(State().t, 0.233891, 1e-5);
  FakeSteadyNs() += 8 * kMs;
  // 0.233891 + 0.008 x 59.94 = 0.713421, less than a whole step, so none is due and the fraction
  // is kept.
  EXPECT_EQ(HighFpsStepsDue(1, 10), 0);
  EXPECT_NEAR(State().t, 0.713421, 1e-5);
  FakeSteadyNs() += 250 * kMs;
  EXPECT_EQ(HighFpsStepsDue(1, 1), 1);  // max limits the count and drops what is left
  EXPECT_EQ(State().t, 0.0f);
  EXPECT_EQ(State().accumulator, 0.0);
  // A clock that went back starts again with one step.
  FakeSteadyNs() -= 10 * kMs;
  EXPECT_EQ(HighFpsStepsDue(1, 10), 1);
  EXPECT_EQ(State().t, 0.0f);
}

TEST_F(HighFpsTest, TickStepsFollowTheAccumulatorAndThePhase) {
  HighFpsTrackConfig config = GameConfig();
  config.clockSteps = false;
  StartAt("144", config);
  const double ratio = kStepRate / 144;
  // Each report adds ticks minus ratio to the phase and then takes off whole steps. With ratio
  // 0.41626 the first gives 0.58374, the second 1.16748 less 1, or 0.16748. In this mode t is 1 -
  // phase.
  const double p1 = 1 - ratio;
  const double p2 = 2 - 2 * ratio - 1;
  uint32_t counter = 1000;
  HighFpsLateReport(counter, 1);  // a fresh counter: ticks 1
  EXPECT_NEAR(State().phase, p1, 1e-6);
  EXPECT_NEAR(State().t, 1 - p1, 1e-6);
  HighFpsLateReport(++counter, 1);
  EXPECT_NEAR(State().phase, p2, 1e-6);
  EXPECT_NEAR(State().t, 1 - p2, 1e-6);
  EXPECT_FALSE(HighFpsLateReport(counter, 1));  // the counter did not move
  EXPECT_EQ(State().phase, 0.0);                // negative: floored at 0
  EXPECT_EQ(State().t, 1.0f);
  HighFpsLateReport(counter + 3, 0);  // three ticks, blanks 0 counts as 1
  EXPECT_NEAR(State().phase, 3 - ratio - 2, 1e-6);

  // The accumulator: 1.0 after the reset, plus ticks x ratio each call.
  State().accumulator = 1.0;
  // The ratio is added before whole steps are taken: 1.416 gives 1, 0.833 gives 0, 1.249 gives 1,
  // 0.665 gives 0 and 1.081 gives 1.
  for (const int due : {1, 0, 1, 0, 1}) EXPECT_EQ(HighFpsStepsDue(1, 4), due);
  EXPECT_EQ(HighFpsStepsDue(20, 4), 4);  // more than max: max, and the accumulator starts over
  // Overflow restarts at 1.0 in tick mode, so a step is due on the next call; clock mode restarts
  // at 0.
  EXPECT_EQ(State().accumulator, 1.0);
  HighFpsSetRate("iLink mode");
  // -1 means high frame rate is off, which a caller must tell apart from 0, no step due for this
  // picture.
  EXPECT_EQ(HighFpsStepsDue(1, 1), -1);
  EXPECT_TRUE(HighFpsLateReport(counter, 1));
  EXPECT_EQ(State().t, 1.0f);
}

}  // namespace
}  // namespace ps2host::testing
