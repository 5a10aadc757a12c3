// The "vertical blank timer" thread: posts a blank to the EE thread at each blank time of its own
// clock (or of the display's refresh, when locked to it), wakes the EE for timer and alarm events,
// and pokes the running guest thread so that it yields.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/profile_trace.h"
#include "diagnostics/thread_registry.h"
#include "guest/alarms.h"
#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/guest_clock.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "guest/vblank_refresh_lock.h"
#include "guest/vif1_worker_link.h"
#include "guest/window_link.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

constexpr int64_t kEarlyWakeNs = 500000;
constexpr int64_t kHostWaitSleepNs = 1000000;
// Sleeping 1 ms out of more than 1.7 ms nominally leaves the 0.7 ms lead that a spin before a
// blank needs.
constexpr int64_t kHostWaitThresholdNs = 1700000;
constexpr int64_t kSpinLeadNs = 700000;
constexpr int64_t kLateBlankNs = 1000000;
constexpr int32_t kMaxExtraBlanks = 3;
constexpr int kSettingsRereadMask = 0xFF;

int64_t Now() { return static_cast<int64_t>(platform::MonotonicNs()); }

// PS2HOST_REFRESH_LOCK decides when set ("1..." on); else the settings, read now and then.
class LockWish final {
 public:
  // The variable is read once per process: -1 means unset, and an empty value or one not starting
  // with '1' forces the lock off.
  bool Wanted() {
    static const int forced = [] {
      std::string value;
      if (!platform::GetEnvironment("PS2HOST_REFRESH_LOCK", &value)) return -1;
      return !value.empty() && value[0] == '1' ? 1 : 0;
    }();
    if (forced >= 0) return forced == 1;
    // The post-increment makes evaluation 0 read the settings, then 256, 512 and so on; between
    // them the last answer stands.
    if ((evaluations_++ & kSettingsRereadMask) == 0) {
      wanted_ = Settings::GetBool("refresh_lock", true) && !Settings::GetBool("vrr", false);
    }
    return wanted_;
  }

 private:
  int32_t evaluations_ = 0;
  bool wanted_ = true;
};

// The plain members belong to the timer thread alone; what other threads share goes through
// atomics in the kernel and vblank words.
class BlankTimer final {
 public:
  void Run() {
    RegisterThread("vertical blank timer");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
    nextBlank_ = Now() + kTimerBlankPeriodNs;
    VblankWords& words = Vblank();
    while (!AbortFlag().load() && !words.stop.load()) Pass();
  }

 private:
  void Pass();
  int64_t BlankPeriod() const;
  int64_t LockPeriod() const;
  int64_t EventDelay() const;
  void WaitUntil(int64_t wake, bool forBlank, bool early);
  void MakeBlank(int64_t now);
  void PostBlank();
  void Poke();

  int64_t nextBlank_ = 0;
  int64_t previousPeriod_ = kTimerBlankPeriodNs;
  bool wasPicturePaced_ = false;
  RefreshLock lock_;
  LockWish wish_;
};

// Used only to notice a shortened period; the step between blanks comes from LockPeriod, which
// also counts the fast-forward multiple.
int64_t BlankTimer::BlankPeriod() const {
  const uint32_t multiple = BlankMultiple.load();
  if (multiple >= 2) return kTimerBlankPeriodNs / multiple;
  const int64_t override = BlankPeriodOverride.load();
  return override > 0 ? override : kTimerBlankPeriodNs;
}

int64_t BlankTimer::LockPeriod() const {
  uint32_t multiple = BlankMultiple.load();
  const VblankOptions& options = TheVblankOptions();
  if (GetKernel().frameCounter.load() < options.fastUntilFrame.load()) {
    multiple = std::max(multiple, options.fastMultiple.load());
  }
  // The division comes first and truncates to whole microseconds: a multiple of 2 gives 8341 *
  // 1000 = 8341000 ns.
  if (multiple >= 2) return static_cast<int64_t>(16683 / multiple) * 1000;
  const int64_t override = BlankPeriodOverride.load();
  return override > 0 ? override : kTimerBlankPeriodNs;
}

// The nearer of the timers' and the alarms' next events; -1 with none.
int64_t BlankTimer::EventDelay() const {
  int64_t delay = NextTimerEventNs();
  const auto alarm = static_cast<int64_t>(NextAlarmDelay());
  // A delay of 0 is an event due now; only negative values mean none, so timer -1 and alarm 300
  // give 300.
  if (alarm >= 0 && (delay < 0 || alarm < delay)) delay = alarm;
  return delay;
}

void BlankTimer::WaitUntil(int64_t wake, bool forBlank, bool early) {
  VblankWords& words = Vblank();
  // Sleeps until 0.7 ms before the blank, then yields in a loop to hit the time closely; the loop
  // watches the stop flags so that shutdown is not held up.
  if (forBlank && !early && SpinWaitAllowed()) {
    if (wake - Now() > kSpinLeadNs) SleepUntil(wake - kSpinLeadNs);
    while (Now() < wake && !AbortFlag().load() && !words.stop.load()) std::this_thread::yield();
    return;
  }
  SleepUntil(wake);
}

void BlankTimer::PostBlank() {
  Kernel& kernel = GetKernel();
  VblankWords& words = Vblank();
  // Stamped only when no blank is pending, so the time stays that of the oldest blank the EE has
  // not taken.
  if (words.hitch.load() && !kernel.blankPending.load()) {
    words.blankPostTime.store(GuestClockNs());
  }
  if (!kernel.blankPending.exchange(true)) return;
  int32_t extra = kernel.extraPendingBlanks.load();
  // A successful exchange leaves the old count in extra, so below 3 afterwards means this blank
  // was counted. With 2 queued the word becomes 3 and extra stays 2; with 3 queued the loop never
  // runs and the blank is dropped.
  while (extra < kMaxExtraBlanks &&
         !kernel.extraPendingBlanks.compare_exchange_weak(extra, extra + 1)) {
  }
  if (extra < kMaxExtraBlanks) return;
  // The EE is four blanks behind: this one is dropped.
  words.droppedBlanks.fetch_add(1);
  ProfileBlankLost();
}

void BlankTimer::MakeBlank(int64_t now) {
  VblankWords& words = Vblank();
  // Under picture pacing a blank less than one period old replaces this one: nothing is posted and
  // the schedule moves to one period after it.
  if (PicturePaced.load()) {
    const int64_t last = words.lastBlankTime.load();
    if (last != 0 && last <= now && now - last < kTimerBlankPeriodNs) {
      nextBlank_ = last + kTimerBlankPeriodNs;  // the EE took this blank itself
      return;
    }
  }
  const int64_t lateness = now - nextBlank_;
  if (lateness > kLateBlankNs && ProfileRecording()) {
    const auto at = static_cast<uint64_t>(now);
    ThreadProfile().Append(
        ProfileEvent{at, at, "blank late (us)", static_cast<uint64_t>(lateness) / 1000});
  }
  // The nominal time is stored, not now, so a late wake does not shift what is computed from it.
  words.lastBlankTime.store(nextBlank_);
  RefreshLockInput input;
  input.blankTime = nextBlank_;
  input.clockPeriod = LockPeriod();
  input.lockWanted = wish_.Wanted();
  input.picturePaced = PicturePaced.load();
  // Without the wish or without a display, displayAnswered stays false and the evaluation has only
  // the clock to go by.
  if (input.lockWanted) {
    uint64_t vblank = 0;
    bool answered = false;
    if (TheWindowLink().vblankClock(&answered, &input.refreshPeriod, &vblank)) {
      input.displayAnswered = answered;
      input.recentVblank = static_cast<int64_t>(vblank);
    }
  }
  input.leadTime = static_cast<int64_t>(RefreshLeadNs.load());
  const RefreshLockResult result = EvaluateRefreshLock(lock_, input);
  PublishedRefreshLock& published = TheRefreshLock();
  published.locked.store(result.locked);
  if (result.locked) {
    published.period.store(result.lockedPeriod);
    published.reference.store(result.lockedVblank);
  }
  if (result.changed) PrintRefreshLockState(lock_);
  // With a step of one period P and a blank due at 0, now = 2.5P restarts at 3.5P, while now =
  // 1.5P sets P, already past, so the next pass posts it without waiting.
  if (now > nextBlank_ + result.step + kTimerBlankPeriodNs) {
    // Far behind: start again from now rather than post a burst of blanks.
    nextBlank_ = now + kTimerBlankPeriodNs;
    RestartPullIn(lock_);
  } else {
    nextBlank_ += result.step;
  }
  PostBlank();
}

void BlankTimer::Poke() {
  if (lifted::Context* context = GetKernel().runningContext.load()) {
    StorePending(*context, 1);
    ExchangeBudget(*context, 0);
  }
}

void BlankTimer::Pass() {
  Kernel& kernel = GetKernel();
  VblankWords& words = Vblank();
  int64_t now = Now();

  const bool picturePaced = PicturePaced.load();
  if (picturePaced) TheRefreshLock().locked.store(false);
  // Picture pacing has just ended: the old schedule followed the EE's own blanks, so the clock
  // restarts a full period from now.
  if (wasPicturePaced_ && !picturePaced) {
    nextBlank_ = now + kTimerBlankPeriodNs;
    RestartPullIn(lock_);
  }
  wasPicturePaced_ = picturePaced;

  const int64_t period = BlankPeriod();
  const int64_t last = words.lastBlankTime.load();
  // A shorter period takes effect at once. In ms, with last 100, next 116, a new period of 8 and
  // now 105, the blank moves to 108; at now 110 it moves to 110. A longer period waits for the
  // next step.
  if (period < previousPeriod_ && last != 0) {
    nextBlank_ = std::min(nextBlank_, std::max(now, last + period));
  }
  previousPeriod_ = period;

  int64_t delay = EventDelay();
  // An event the EE has not handled yet can stay due; without this floor the thread would loop
  // with no wait.
  if (delay >= 0 && delay < kEarlyWakeNs && kernel.timerWorkPending.load()) delay = kEarlyWakeNs;
  const bool hasEvent = delay >= 0;
  const int64_t eventTime = hasEvent ? now + delay : 0;

  int64_t wake = hasEvent ? std::min(nextBlank_, eventTime) : nextBlank_;
  bool forBlank = wake == nextBlank_;
  bool early = false;
  if ((kernel.blankPending.load() || kernel.timerWorkPending.load()) && wake - now > kEarlyWakeNs) {
    wake = now + kEarlyWakeNs;  // poke the EE again
    forBlank = false;
    early = true;
  }

  // Pending work has capped the wait at 0.5 ms above, so this branch is for passes with nothing
  // pending. It handles no blank or event; the next pass works out both afresh.
  if (words.hostWaitCount.load() >= 1 && wake - now > kHostWaitThresholdNs) {
    const int64_t until = now + kHostWaitSleepNs;
    while (Now() < until) platform::SleepForNs(1000000);
    Poke();
  } else {
    WaitUntil(wake, forBlank, early);
    now = Now();
    // Tests the time rather than forBlank, so a blank that fell due during a wait for an event is
    // posted too.
    if (now >= nextBlank_) MakeBlank(now);
    if (hasEvent && (!early || Now() >= eventTime)) {
      kernel.timerWorkPending.store(true);
      // The counter changes before the wake, so a thread about to wait on the old value does not
      // sleep through it.
      words.blankCounter.fetch_add(1);
      platform::WakeByAddressAll(words.blankCounter);
    }
    const bool nothingPending = !kernel.blankPending.load() && !kernel.timerWorkPending.load();
    // After an early wake with everything already taken, the guest thread is not interrupted for
    // nothing.
    if (!(early && nothingPending)) Poke();
  }
  words.heartbeat.fetch_add(1);
  platform::WakeByAddressAll(words.heartbeat);
}

std::mutex timerThreadMutex;
std::unique_ptr<std::thread> timerThread;

}  // namespace

void VblankTimerMain() { BlankTimer().Run(); }

void StartHostTiming() {
  // Raises the calling thread; the timer thread sets its own priority in Run.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kHighest);
  {
    std::lock_guard lock(timerThreadMutex);
    if (!timerThread) {
      // Cleared before the thread exists, or after an earlier stop Run would end at once.
      Vblank().stop.store(false);
      timerThread = std::make_unique<std::thread>(&VblankTimerMain);
    }
  }
  // Started once by its owner, whichever call asks first.
  if (TheVblankOptions().vif1WorkerEnabled.load()) TheVif1WorkerLink().start();
}

// Must not run on the timer thread, which cannot join itself. The mutex is held through the join,
// so a concurrent start waits until the old thread is gone.
void StopVblankTimer() {
  VblankWords& words = Vblank();
  words.stop.store(true);
  words.blankCounter.fetch_add(1);
  platform::WakeByAddressAll(words.blankCounter);
  std::lock_guard lock(timerThreadMutex);
  if (!timerThread) return;
  if (timerThread->joinable()) timerThread->join();
  timerThread.reset();
}

}  // namespace ps2host
