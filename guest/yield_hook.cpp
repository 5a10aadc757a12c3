/*
 * Turns a yield from translated code into timekeeping, event delivery and scheduling for the
 * running guest thread. OnYield first waits for an event in paced real time or moves the virtual
 * clock, then takes the pending blank and timer flags, refills the budget and delivers what it
 * took. The flags and the thread's saved budget are copied into locals before anything is
 * delivered. The switch to a more urgent thread comes last, after deliveries that may have made
 * one ready.
 */
#include "guest/yield_hook.h"

#include <algorithm>

#include "diagnostics/profile_trace.h"
#include "guest/alarms.h"
#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/iop_link.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "platform/address_wait.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

constexpr int64_t kIdleLoopBudget = 256;
constexpr int64_t kWaitedBudget = 16;
constexpr int64_t kIdleLoopMinimumStepNs = 12800;
constexpr int64_t kYieldStepNs = 1000000;
constexpr int64_t kBlankWaitNs = 1000000;
constexpr int64_t kHeartbeatWaitNs = 2000000;

// Paced real time at a known busy-wait loop: blocks until something the loop waits for can have
// happened.
void WaitAtIdleLoop(const Thread& thread) {
  Kernel& kernel = GetKernel();
  VblankWords& words = Vblank();
  const uint64_t start = platform::MonotonicNs();
  while (!kernel.timerWorkPending.load() && !thread.budgetSaved && !AbortFlag().load() &&
         !TheIopLink().commandDue()) {
    if (PicturePaced.load()) {
      // With at most one frame outstanding the blank is raised here, stamped with the present
      // time, instead of being waited for.
      if (GsFramesBehind() <= 1) {
        words.lastBlankTime.store(static_cast<int64_t>(platform::MonotonicNs()));
        kernel.blankPending.store(true);
        break;
      }
      // The counter is read before the flags are checked again: if it moves in between, the wait
      // ends at once instead of sleeping through the change. The 1 ms limit lets the loop notice
      // causes that do not touch this word.
      const uint32_t counter = words.blankCounter.load();
      if (GsFramesBehind() >= 2 && !kernel.blankPending.load() && !kernel.timerWorkPending.load()) {
        platform::WaitOnAddress(words.blankCounter, counter, kBlankWaitNs);
      }
    } else {
      const uint32_t beat = words.heartbeat.load();
      if (!kernel.blankPending.load() && !kernel.timerWorkPending.load()) {
        platform::WaitOnAddress(words.heartbeat, beat, kHeartbeatWaitNs);
      }
    }
    if (kernel.blankPending.load()) break;
  }
  const uint64_t end = platform::MonotonicNs();
  IdleTimeTotal().fetch_add(end - start, std::memory_order_relaxed);
  if (ProfileRecording()) ThreadProfile().AppendMerging(start, end, kProfileIdle);
}

// Virtual time: a yield costs 1 ms of guest time; at a busy-wait loop the clock jumps to the next
// event instead (but moves at least a little, so the loop cannot spin in place).
void AdvanceForYield(bool atIdleLoop) {
  Kernel& kernel = GetKernel();
  const int64_t now = GuestClockNs();
  int64_t step = kYieldStepNs;
  if (atIdleLoop) {
    step = std::max<int64_t>(0, kernel.nextBlankDeadline - now);
    const int64_t timer = NextTimerEventNs();
    if (timer >= 0) step = std::min(step, timer);
    const auto alarm = static_cast<int64_t>(NextAlarmDelay());
    if (alarm >= 0) step = std::min(step, alarm);
    // Applied last so that it also overrides an overdue blank or a due timer: with 5000 ns to the
    // next event the clock still moves 12800 ns.
    step = std::max(step, kIdleLoopMinimumStepNs);
  }
  AdvanceVirtualClock(step);
  const int64_t after = GuestClockNs();
  if (after >= kernel.nextBlankDeadline) {
    const int64_t next = kernel.nextBlankDeadline + kBlankPeriodNs;
    // The deadline normally advances by one period. If the clock has passed that one too, the
    // missed blanks collapse into one and the next is a full period from now.
    kernel.nextBlankDeadline = next > after ? next : after + kBlankPeriodNs;
    kernel.blankPending.store(true);
  }
  kernel.timerWorkPending.store(true);
}

int64_t RefilledBudget(const Kernel& kernel, const Thread& thread, bool saved, bool atIdleLoop,
                       bool waited) {
  if (saved) return thread.savedBudget;
  if (kernel.virtualTime) return atIdleLoop ? kIdleLoopBudget : kVirtualSliceBudget;
  return waited ? kWaitedBudget : kernel.sliceBudget;
}

}  // namespace

void OnYield(lifted::Context& context, uint32_t pc) {
  Kernel& kernel = GetKernel();
  StorePending(context, 0);
  if (AbortFlag().load() || kernel.inInterrupt || kernel.running == nullptr ||
      &context != &kernel.running->context) {
    throw lifted::Abort{pc, lifted::kAbortBudget};
  }
  Thread& thread = *kernel.running;
  const bool idleLoop = IsIdleLoop(pc);
  const bool atIdleLoop = kernel.virtualTime && idleLoop;
  bool waited = false;
  if (kernel.pacedRealTime && idleLoop) {
    // Set even when a pending blank skips the wait, so a paced yield at an idle loop gets the
    // short budget of 16 unless a saved one applies.
    waited = true;
    if (!kernel.blankPending.load()) WaitAtIdleLoop(thread);
  }
  if (kernel.virtualTime && !thread.budgetSaved) AdvanceForYield(atIdleLoop);

  const bool blank = TakePendingBlank();
  const bool timer = kernel.timerWorkPending.exchange(false);
  const bool saved = thread.budgetSaved;
  const bool budgetTime = !kernel.virtualTime && !kernel.pacedRealTime;
  if (!blank && !timer && !saved && budgetTime) throw lifted::Abort{pc, lifted::kAbortBudget};

  int64_t budget = RefilledBudget(kernel, thread, saved, atIdleLoop, waited);
  thread.budgetSaved = false;
  if (AbortFlag().load()) {
    budget = -1;
  } else if (kernel.pacedRealTime &&
             (kernel.blankPending.load() || kernel.timerWorkPending.load())) {
    // An event that arrived after the flags were taken is still undelivered, so the thread gets no
    // fresh budget.
    budget = 0;
  }
  StoreBudget(context, budget);

  if (blank) VblankStep();
  if (timer) {
    PollTimers();
    FireDueAlarms();
  }
  while (TheIopLink().deliver()) {
  }
  DeliverPendingDmac();

  const Thread* const better = PickReadyThread();
  // A smaller number is more urgent; equal priority does not pre-empt.
  if (better != nullptr && better->currentPriority < thread.currentPriority) {
    thread.MakeReady();
    SwitchToScheduler();
  }
}

}  // namespace ps2host
