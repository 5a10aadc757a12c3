// The refresh lock against a simulated display: no real time, only the lock's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "guest/vblank_refresh_lock.h"

namespace ps2host {
namespace {

constexpr int64_t kClockPeriod = 16683000;

// A display with a true refresh period and phase, which may report a slightly different period.
struct FakeDisplay {
  double truePeriod;
  double reportedPeriod;
  double phase = 3000000;

  int64_t LatestVblank(int64_t t) const {
    return static_cast<int64_t>(phase + std::floor((t - phase) / truePeriod) * truePeriod);
  }
};

struct LockRun {
  std::vector<int32_t> states;  // after each blank
  std::vector<int64_t> steps;
  std::vector<double> phaseErrors;  // blank time against the display's nearest vblank, ns
  RefreshLock lock;
  int changes = 0;
};

double PhaseError(int64_t t, const FakeDisplay& display) {
  const double r = std::fmod(t - display.phase, display.truePeriod);
  const double wrapped = r < 0 ? r + display.truePeriod : r;
  return wrapped > display.truePeriod / 2 ? wrapped - display.truePeriod : wrapped;
}

void Simulate(LockRun& run, FakeDisplay& display, int blanks, int64_t* t) {
  for (int i = 0; i < blanks; ++i) {
    RefreshLockInput input;
    input.blankTime = *t;
    input.clockPeriod = kClockPeriod;
    input.displayAnswered = true;
    input.refreshPeriod = display.reportedPeriod;
    input.recentVblank = display.LatestVblank(*t);
    const RefreshLockResult result = EvaluateRefreshLock(run.lock, input);
    run.changes += result.changed ? 1 : 0;
    run.states.push_back(run.lock.state);
    run.steps.push_back(result.step);
    run.phaseErrors.push_back(PhaseError(*t, display));
    EXPECT_EQ(result.locked, run.lock.state == kLockLocked);
    *t += result.step;
  }
}

LockRun SimulateAt(double hz, int blanks) {
  FakeDisplay display{1e9 / hz, 1e9 / hz};
  LockRun run;
  int64_t t = 100000000;
  Simulate(run, display, blanks, &t);
  return run;
}

TEST(RefreshLockTest, SixtyAndOneTwentyHertzLockToTheScreen) {
  struct Case {
    double hz;
    int refreshesPerBlank;
  };
  for (const Case c : {Case{60, 1}, Case{120, 2}, Case{59.94, 1}}) {
    const LockRun run = SimulateAt(c.hz, 1500);
    const double u = 1e9 / c.hz;
    EXPECT_EQ(run.states.front(), kLockPullingIn) << c.hz;
    EXPECT_EQ(run.states.back(), kLockLocked) << c.hz;
    EXPECT_EQ(run.lock.refreshesPerBlank, c.refreshesPerBlank) << c.hz;
    // Locked: the blanks come every n refreshes, on the screen's vblanks.
    EXPECT_NEAR(static_cast<double>(run.steps.back()), c.refreshesPerBlank * u, 0.001 * u);
    EXPECT_LT(std::fabs(run.phaseErrors.back()), 50000.0) << c.hz;
    // It locked as soon as the phase error was below a sixteenth of a refresh.
    for (size_t i = 0; i < run.states.size(); ++i) {
      if (run.states[i] != kLockLocked) continue;
      EXPECT_LT(std::fabs(run.phaseErrors[i]), u / 16 + 0.004 * u) << c.hz;
      break;
    }
    EXPECT_EQ(run.changes, 2) << c.hz;  // pulling in, locked
  }
}

TEST(RefreshLockTest, SeventyFiveAndOneFortyFourHertzRunByTheClock) {
  for (const double hz : {75.0, 144.0}) {
    const LockRun run = SimulateAt(hz, 50);
    for (size_t i = 0; i < run.states.size(); ++i) {
      EXPECT_EQ(run.states[i], kLockByClock) << hz;
      EXPECT_EQ(run.steps[i], kClockPeriod) << hz;
    }
    EXPECT_EQ(run.changes, 0);
  }
}

TEST(RefreshLockTest, ADisplayThatDriftsFromItsReportedPeriodCountsAsVariableRefresh) {
  // The screen says 60 Hz but its refreshes come 0.05 % later: the corrections pile up without
  // the phase moving, which only a refresh that follows the pictures does.
  FakeDisplay display{1e9 / 60 * 1.0005, 1e9 / 60};
  LockRun run;
  int64_t t = 100000000;
  Simulate(run, display, 3000, &t);
  ASSERT_EQ(run.lock.state, kLockVariableRefresh);
  EXPECT_EQ(run.steps.back(), kClockPeriod);
  // It stays there while the reported period holds. A period that moves by 1 % or more and still
  // fits a whole number of refreshes per blank (here the screen goes to 120 Hz) pulls in again.
  Simulate(run, display, 10, &t);
  EXPECT_EQ(run.lock.state, kLockVariableRefresh);
  display.reportedPeriod /= 2;
  display.truePeriod = display.reportedPeriod;
  Simulate(run, display, 1, &t);
  EXPECT_EQ(run.lock.state, kLockPullingIn);
  EXPECT_EQ(run.lock.refreshesPerBlank, 2);
  Simulate(run, display, 1500, &t);
  EXPECT_EQ(run.lock.state, kLockLocked);
}

TEST(RefreshLockTest, APhaseJumpLosesTheLockAndNoAnswerFallsBackToTheClock) {
  FakeDisplay display{1e9 / 60, 1e9 / 60};
  LockRun run;
  int64_t t = 100000000;
  Simulate(run, display, 1500, &t);
  ASSERT_EQ(run.lock.state, kLockLocked);
  display.phase += display.truePeriod / 4;
  Simulate(run, display, 1, &t);
  EXPECT_EQ(run.lock.state, kLockPullingIn);
  RefreshLockInput silent;
  silent.blankTime = t;
  silent.clockPeriod = kClockPeriod;
  silent.displayAnswered = false;
  const RefreshLockResult result = EvaluateRefreshLock(run.lock, silent);
  EXPECT_EQ(run.lock.state, kLockByClock);
  EXPECT_EQ(result.step, kClockPeriod);
  EXPECT_TRUE(result.changed);
  // Picture pacing or an unwanted lock also mean the clock.
  Simulate(run, display, 1, &t);
  ASSERT_EQ(run.lock.state, kLockPullingIn);
  RefreshLockInput unwanted = silent;
  unwanted.displayAnswered = true;
  unwanted.refreshPeriod = display.reportedPeriod;
  unwanted.lockWanted = false;
  EvaluateRefreshLock(run.lock, unwanted);
  EXPECT_EQ(run.lock.state, kLockByClock);
}

TEST(RefreshLockTest, PullingInGivesUpAfterTenSeconds) {
  // A display whose vblank reference wanders every time never gets close enough to lock.
  RefreshLock lock;
  int64_t t = 0;
  const double u = 1e9 / 60;
  int blanks = 0;
  while (lock.state != kLockVariableRefresh && blanks < 1000) {
    RefreshLockInput input;
    input.blankTime = t;
    input.clockPeriod = kClockPeriod;
    input.displayAnswered = true;
    input.refreshPeriod = u;
    input.recentVblank = t - static_cast<int64_t>(u / 2) + (blanks % 2 == 0 ? 1000 : -1000);
    t += EvaluateRefreshLock(lock, input).step;
    ++blanks;
  }
  EXPECT_EQ(lock.state, kLockVariableRefresh);
  EXPECT_NEAR(blanks, 1e10 / kClockPeriod, 2);
}

}  // namespace
}  // namespace ps2host
