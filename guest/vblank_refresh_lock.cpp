/*
 * Adjusts the time between guest blanks so that they keep a steady phase to the display's
 * refreshes. EvaluateRefreshLock updates the RefreshLock it is given and returns the step to the
 * next blank. From the clock state it pulls the phase in, then holds it locked, and pulls in again
 * if the phase is lost. A display that does not keep to its stated period leads to the variable
 * refresh state, where blanks follow the clock until that period changes or the lock no longer
 * applies.
 */
#include "guest/vblank_refresh_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ps2host {
namespace {

constexpr double kRatioTolerance = 0.005;
constexpr double kPeriodChange = 0.01;
constexpr double kCorrectionLimit = 0.004;
constexpr double kCorrectionGain = 0.1;
constexpr double kPullInGiveUpNs = 1e10;
constexpr double kDriftWindowNs = 1e10;
constexpr double kDriftLimitNs = 1000000;
constexpr int kMaxRefreshesPerBlank = 4;

void Enter(RefreshLock& lock, int32_t state) {
  // Staying in a state does not count, since result.changed is derived from this counter.
  if (lock.state == state) return;
  lock.state = state;
  ++lock.changeCounter;
}

// x reduced modulo the period into [-period/2, period/2].
double Wrap(double x, double period) {
  // fmod keeps the sign of x, so both sides need folding: with a period of 10, 17 gives 7 and then
  // -3.
  double r = std::fmod(x, period);
  if (r > period / 2) r -= period;
  if (r < -period / 2) r += period;
  return r;
}

// The whole number of display refreshes per blank, 0 when none fits.
int RefreshesPerBlank(const RefreshLockInput& in) {
  // Written as a negated comparison so that a NaN period is refused too.
  if (in.picturePaced || !in.lockWanted || !in.displayAnswered || !(in.refreshPeriod > 0)) {
    return 0;
  }
  const double v = static_cast<double>(in.clockPeriod);
  const double n = std::nearbyint(v / in.refreshPeriod);
  if (n < 1 || n > kMaxRefreshesPerBlank) return 0;
  // For a blank of 16683350 ns, refreshes of 8333333 ns fit twice with 16684 ns left over, within
  // the limit of 83417. Refreshes of 6944444 ns leave 2794462 ns, so the result is 0.
  if (std::fabs(v - n * in.refreshPeriod) > kRatioTolerance * v) return 0;
  return static_cast<int>(n);
}

void StartDriftWindow(RefreshLock& lock, double phase) {
  lock.driftSum = 0;
  lock.windowPhase = phase;
  lock.windowStart = lock.timeInState;
}

void PullIn(RefreshLock& lock, int n) {
  Enter(lock, kLockPullingIn);
  lock.refreshesPerBlank = n;
  lock.timeInState = 0;
}

}  // namespace

void RestartPullIn(RefreshLock& lock) {
  // Unlike PullIn, this keeps refreshesPerBlank.
  Enter(lock, kLockPullingIn);
  lock.timeInState = 0;
}

RefreshLockResult EvaluateRefreshLock(RefreshLock& lock, const RefreshLockInput& in) {
  const int32_t changesBefore = lock.changeCounter;
  RefreshLockResult result;
  const int n = RefreshesPerBlank(in);
  const double u = in.refreshPeriod;

  if (lock.state == kLockVariableRefresh) {
    if (n == 0) {
      Enter(lock, kLockByClock);
    } else if (std::fabs(u - lock.variableRefreshPeriod) >= kPeriodChange * u) {
      PullIn(lock, n);
    }
  } else if (n == 0) {
    Enter(lock, kLockByClock);
  } else if (lock.state == kLockByClock || n != lock.refreshesPerBlank) {
    PullIn(lock, n);
  }

  if (lock.state == kLockByClock || lock.state == kLockVariableRefresh) {
    result.step = in.clockPeriod;
    result.changed = lock.changeCounter != changesBefore;
    return result;
  }

  const double v = static_cast<double>(in.clockPeriod);
  const double limit = kCorrectionLimit * u;
  lock.refreshPeriod = u;
  lock.referenceVblank = in.recentVblank;
  if (lock.state == kLockLocked) {
    const double target = Wrap(std::fmod(static_cast<double>(in.leadTime), u), u);
    // The wanted lead is approached by at most 0.4% of a refresh per blank. The movement is taken
    // out of driftSum because it is deliberate and must not look like drift.
    const double moved = std::clamp(target - lock.phaseCorrection, -limit, limit);
    lock.phaseCorrection += moved;
    lock.driftSum -= moved;
  }
  const double error =
      Wrap(static_cast<double>(in.blankTime - in.recentVblank) + n * u + lock.phaseCorrection, u);
  // A positive error means the blank is late, so the step is shortened. With u = 8000000 and an
  // error of 500000, a tenth is 50000, limited to 32000; for two refreshes the step is 15968000.
  const double correction = std::clamp(kCorrectionGain * error, -limit, limit);
  lock.timeInState += v;

  if (lock.state == kLockPullingIn) {
    // Locking needs an error below u/16 but is lost only above u/8, so the state does not flicker
    // at one threshold.
    if (std::fabs(error) < u / 16) {
      Enter(lock, kLockLocked);
      StartDriftWindow(lock, error - correction);
    } else if (lock.timeInState > kPullInGiveUpNs) {
      Enter(lock, kLockVariableRefresh);
      lock.variableRefreshPeriod = u;
    }
  } else if (std::fabs(error) > u / 8) {
    PullIn(lock, n);  // lost
  } else {
    // On a steady display the corrections add up to the phase lost since the window began. From
    // 300000 to 100000 ns they explain 200000; a sum of 1300000 is off by 1.1 ms and ends the
    // lock.
    lock.driftSum += correction;
    // Corrections that do not show up as phase: the display's period is not what it says.
    if (std::fabs(lock.driftSum - (lock.windowPhase - (error - correction))) > kDriftLimitNs) {
      Enter(lock, kLockVariableRefresh);
      lock.variableRefreshPeriod = u;
    } else if (lock.timeInState - lock.windowStart > kDriftWindowNs) {
      StartDriftWindow(lock, error - correction);
    }
  }

  // Tested after the transitions, so the result reflects a lock gained or lost in this very call.
  if (lock.state == kLockLocked) {
    result.locked = true;
    result.lockedPeriod = u;
    result.lockedVblank = in.recentVblank;
  }
  result.step = lock.state == kLockVariableRefresh
                    ? in.clockPeriod
                    : static_cast<int64_t>(std::llround(n * u - correction));
  result.changed = lock.changeCounter != changesBefore;
  return result;
}

void PrintRefreshLockState(const RefreshLock& lock) {
  switch (lock.state) {
    case kLockByClock:
      std::fprintf(stderr, "[refresh] the blanks by the processor's clock\n");
      break;
    case kLockPullingIn:
      std::fprintf(stderr,
                   "[refresh] the blanks pulling in to the screen's: %d of its %.4f ms refreshes "
                   "each\n",
                   lock.refreshesPerBlank, lock.refreshPeriod / 1e6);
      break;
    case kLockLocked:
      std::fprintf(stderr, "[refresh] the blanks locked to the screen's\n");
      break;
    default:
      std::fprintf(stderr,
                   "[refresh] the screen's refresh follows the pictures (VRR?): the blanks by the "
                   "processor's clock\n");
      break;
  }
}

}  // namespace ps2host
