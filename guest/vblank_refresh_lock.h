#pragma once

#include <cstdint>

namespace ps2host {

// The states of the refresh lock.
enum RefreshLockState : int32_t {
  kLockByClock = 0,          // blanks by the processor's clock
  kLockPullingIn = 1,        // steering the blanks toward the display's vblanks
  kLockLocked = 2,           // blanks follow the display's refresh
  kLockVariableRefresh = 3,  // the display follows the pictures (VRR): by the clock
};

// The lock machine's memory between blanks. It starts by the clock.
struct RefreshLock {
  int32_t state = kLockByClock;
  int32_t refreshesPerBlank = 0;
  double timeInState = 0;
  double windowStart = 0;
  double driftSum = 0;
  double phaseCorrection = 0;
  double windowPhase = 0;
  double refreshPeriod = 0;
  int64_t referenceVblank = 0;
  double variableRefreshPeriod = 0;
  int32_t changeCounter = 0;
};

// What one evaluation sees: the blank being posted, its period by the clock, and the display.
struct RefreshLockInput {
  int64_t blankTime = 0;    // nominal time of the blank being posted, host ns
  int64_t clockPeriod = 0;  // R, ns
  bool lockWanted = true;
  bool picturePaced = false;
  bool displayAnswered = false;  // a display exists and its vblank clock gave an answer
  double refreshPeriod = 0;      // U, ns
  int64_t recentVblank = 0;      // a vblank time of the display, ns
  int64_t leadTime = 0;          // shift of the blanks against the display's vblanks, ns
};

struct RefreshLockResult {
  int64_t step = 0;      // ns to the next blank
  bool changed = false;  // the state changed in this evaluation
  bool locked = false;   // publish: the blanks are locked to this period and vblank
  double lockedPeriod = 0;
  int64_t lockedVblank = 0;
};

// One evaluation at a posted blank: a pure function of the lock's memory and the input.
RefreshLockResult EvaluateRefreshLock(RefreshLock& lock, const RefreshLockInput& input);

// Back to pulling in (the clock restarted, or picture pacing ended).
void RestartPullIn(RefreshLock& lock);

// The "[refresh] ..." line for the lock's current state.
void PrintRefreshLockState(const RefreshLock& lock);

}  // namespace ps2host
