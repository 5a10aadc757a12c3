#include "guest/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_set>

#include "diagnostics/profile_trace.h"
#include "diagnostics/sampler.h"
#include "diagnostics/zone_profiler.h"
#include "guest/alarms.h"
#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/iop_link.h"
#include "guest/picture_pacing.h"
#include "guest/vblank.h"
#include "guest/yield.h"
#include "guest/yield_hook.h"
#include "platform/address_wait.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

constexpr uint64_t kIdleIopCycles = 50000;
constexpr int64_t kIdleWaitNs = 1000000;
constexpr int64_t kHitchLateNs = 4000000;
constexpr int64_t kHitchSampleLeadNs = 500000;

std::atomic<bool> abortFlag{false};
std::atomic<uint64_t> idleTimeTotal{0};
// Set while IOP-to-EE packets may be queued, so that a switch between threads reads one flag with
// the others instead of asking the IOP's queue.
std::atomic<bool> sifQueued{false};

std::unordered_set<uint32_t>& IdleLoops() {
  static std::unordered_set<uint32_t> loops;
  return loops;
}

[[noreturn]] void RethrowError(Kernel& kernel) {
  std::exception_ptr error = kernel.storedError;
  kernel.storedError = nullptr;
  std::rethrow_exception(error);
}

inline void RethrowStoredError(Kernel& kernel) {
  if (kernel.storedError) [[unlikely]]
    RethrowError(kernel);
}

// An exchange is a locked instruction; the flag is nearly always clear, which a plain load tells.
inline bool TakeFlag(std::atomic<bool>& flag) { return flag.load() && flag.exchange(false); }

void DeliverSifCommands() {
  if (!sifQueued.load(std::memory_order_relaxed)) return;
  while (TheIopLink().deliver()) {
  }
  // Cleared before the queue is read, so that a packet queued meanwhile sets it again.
  sifQueued.store(false);
  if (TheIopLink().pendingCount() != 0) sifQueued.store(true);
}

void TimerWork() {
  PollTimers();
  FireDueAlarms();
}

// A late blank, reported only when PS2HOST_HITCH asks for it.
void HitchCheck() {
  VblankWords& words = Vblank();
  if (!words.hitch.load(std::memory_order_relaxed)) return;
  const int64_t posted = words.blankPostTime.exchange(0);
  if (posted == 0) return;
  const int64_t late = GuestClockNs() - posted;
  if (late <= kHitchLateNs) return;
  const uint64_t now = platform::MonotonicNs();
  RecordSampleSpan(now - static_cast<uint64_t>(late) + kHitchSampleLeadNs, now);
  std::fprintf(stderr, "[hitch] a blank taken %.1f ms late\n", static_cast<double>(late) / 1e6);
}

// The EE is about to take the blank that the pacing allows, without waiting for the timer thread.
void TakeBlankItself() {
  Vblank().lastBlankTime.store(static_cast<int64_t>(platform::MonotonicNs()));
  GetKernel().blankPending.store(true);
}

void AddIdleTime(uint64_t beginNs, uint64_t endNs) {
  idleTimeTotal.fetch_add(endNs - beginNs, std::memory_order_relaxed);
  if (ProfileRecording()) ThreadProfile().AppendMerging(beginNs, endNs, kProfileIdle);
}

// The scheduler's wait in paced real time, until a blank, timer work, a stop or a SIF command.
void IdleWaitRealTime() {
  Kernel& kernel = GetKernel();
  VblankWords& words = Vblank();
  const uint64_t start = platform::MonotonicNs();
  while (!kernel.blankPending.load() && !kernel.timerWorkPending.load() && !abortFlag.load()) {
    {
      ProfileScope zone(kZoneIop);
      TheIopLink().run(kIdleIopCycles);
    }
    if (TheIopLink().commandDue()) break;
    if (PicturePaced.load()) {
      if (GsFramesBehind() <= 1) {
        TakeBlankItself();
        break;
      }
      const uint32_t counter = words.blankCounter.load();
      if (GsFramesBehind() >= 2 && !kernel.blankPending.load() && !kernel.timerWorkPending.load() &&
          !abortFlag.load() && !TheIopLink().commandDue()) {
        platform::WaitOnAddress(words.blankCounter, counter, kIdleWaitNs);
      }
    } else {
      const uint32_t beat = words.heartbeat.load();
      if (!kernel.blankPending.load() && !kernel.timerWorkPending.load()) {
        platform::WaitOnAddress(words.heartbeat, beat, kIdleWaitNs);
      }
    }
  }
  AddIdleTime(start, platform::MonotonicNs());
}

int64_t NextBlankDeadlineAfter(int64_t deadline, int64_t now) {
  const int64_t next = deadline + kBlankPeriodNs;
  return next > now ? next : now + kBlankPeriodNs;
}

// Virtual time with nothing ready: the clock goes straight to the next blank, timer or alarm
// event. True when the blank deadline was reached.
bool AdvanceToNextEvent() {
  Kernel& kernel = GetKernel();
  const int64_t now = GuestClockNs();
  int64_t step = std::max<int64_t>(0, kernel.nextBlankDeadline - now);
  const int64_t timer = NextTimerEventNs();
  if (timer >= 0) step = std::min(step, timer);
  const auto alarm = static_cast<int64_t>(NextAlarmDelay());
  if (alarm >= 0) step = std::min(step, alarm);
  AdvanceVirtualClock(step);
  TimerWork();
  const int64_t after = GuestClockNs();
  if (after < kernel.nextBlankDeadline) return false;
  kernel.nextBlankDeadline = NextBlankDeadlineAfter(kernel.nextBlankDeadline, after);
  return true;
}

// No thread is ready: lets time pass by mode. True when a blank is to be taken now.
bool WaitForTime() {
  Kernel& kernel = GetKernel();
  if (kernel.virtualTime) return AdvanceToNextEvent();
  if (!kernel.pacedRealTime) return true;  // budget time: blanks without waiting
  IdleWaitRealTime();
  if (TakeFlag(kernel.timerWorkPending)) TimerWork();
  return TakePendingBlank();
}

void StopAtIdleLimit() {
  std::string message = "every thread is waiting, and " + std::to_string(kIdleBlankLimit) +
                        " frames of interrupts woke none:";
  for (const auto& [id, thread] : GetKernel().threads) {
    message += "\n    thread " + std::to_string(id) + ": " + ThreadStateName(thread->state);
  }
  throw Unimplemented(message);
}

// Makes the thread the running one and switches to it, from the scheduler or from the thread that
// leaves.
void EnterThread(Kernel& kernel, Thread& thread) {
  kernel.running = &thread;
  ++thread.runCount;
  thread.state = kThreadRunning;
  // Release suffices: the timer thread only pokes the context it finds here, and in any order its
  // load may come just before this store.
  kernel.runningContext.store(&thread.context, std::memory_order_release);
  UpdateCurrentCallStack(kernel);
  thread.fiber->SwitchTo();
}

// What the scheduler's loop does between two threads besides picking the next one.
bool SchedulerWorkPending(Kernel& kernel) {
  return kernel.storedError || abortFlag.load() || kernel.blankPending.load() ||
         kernel.timerWorkPending.load() || kernel.pendingDmac.load() != 0 ||
         sifQueued.load(std::memory_order_relaxed);
}

void RunThread(Thread& thread) {
  Kernel& kernel = GetKernel();
  EnterThread(kernel, thread);
  kernel.runningContext.store(nullptr, std::memory_order_release);
  kernel.running = nullptr;
  UpdateCurrentCallStack(kernel);
  if (kernel.blankPending.load() && TakePendingBlank()) VblankStep();
  if (TakeFlag(kernel.timerWorkPending)) TimerWork();
  RethrowStoredError(kernel);
}

bool MainThreadDormant() {
  const Thread* const main = FindThread(GetKernel().mainThreadId);
  return main == nullptr || main->state == kThreadDormant;
}

void MakeMainThread(const lifted::Context& initial, uint32_t entry) {
  Kernel& kernel = GetKernel();
  auto thread = std::make_unique<Thread>();
  thread->id = kernel.nextThreadId++;
  thread->entry = entry;
  thread->context = initial;
  thread->context.budget = kernel.virtualTime ? kVirtualSliceBudget : kernel.sliceBudget;
  MakeThreadFiber(*thread);
  kernel.mainThreadId = thread->id;
  Thread& main = *thread;
  kernel.threads.emplace(thread->id, std::move(thread));
  main.MakeReady();
}

}  // namespace

std::atomic<bool>& AbortFlag() { return abortFlag; }
std::atomic<uint64_t>& IdleTimeTotal() { return idleTimeTotal; }

void AddIdleLoop(uint32_t pc) { IdleLoops().insert(pc); }
bool IsIdleLoop(uint32_t pc) {
  const auto& loops = IdleLoops();
  return !loops.empty() && loops.count(pc) != 0;
}

bool TakePendingBlank() {
  Kernel& kernel = GetKernel();
  if (!TakeFlag(kernel.blankPending)) return false;
  HitchCheck();
  int32_t extra = kernel.extraPendingBlanks.load();
  while (extra > 0 && !kernel.extraPendingBlanks.compare_exchange_weak(extra, extra - 1)) {
  }
  if (extra > 0) kernel.blankPending.store(true);
  VblankWords& words = Vblank();
  words.blankCounter.fetch_add(1);
  platform::WakeByAddressAll(words.blankCounter);
  return true;
}

Thread* PickReadyThread() {
  Thread* best = nullptr;
  for (const auto& [id, thread] : GetKernel().threads) {
    if (thread->state != kThreadReady || thread->suspended) continue;
    if (best == nullptr || thread->currentPriority < best->currentPriority ||
        (thread->currentPriority == best->currentPriority &&
         thread->readySequence < best->readySequence)) {
      best = thread.get();
    }
  }
  return best;
}

void LeaveRunningThread(Kernel& kernel) {
  // A switch through the scheduler's context costs two; when the scheduler would only pick the
  // next thread, the leaving thread switches to it itself.
  if (!SchedulerWorkPending(kernel)) {
    Thread* const next = PickReadyThread();
    if (next != nullptr && next != kernel.running) {
      EnterThread(kernel, *next);
      return;
    }
  }
  platform::Fiber::SwitchToThread();
}

void RequestYield() {
  Kernel& kernel = GetKernel();
  Thread* const running = kernel.running;
  if (kernel.inInterrupt || running == nullptr || running->budgetSaved) return;
  running->savedBudget = ExchangeBudget(running->context, 0);
  running->budgetSaved = true;
}

void EnterHostWait() {
  Vblank().hostWaitCount.fetch_add(1);
  Kernel& kernel = GetKernel();
  if (!kernel.pacedRealTime || kernel.inInterrupt || kernel.running == nullptr) return;
  StorePending(kernel.running->context, 1);
  StoreBudget(kernel.running->context, 0);
}

void NoteSifPacketQueued() { sifQueued.store(true); }

void PollSif() {
  if (GetKernel().inInterrupt || TheIopLink().pendingCount() != 1) return;
  TheIopLink().deliver();
}

namespace {
[[maybe_unused]] const bool kGuestStackSampled = (SetSampledGuestStack(&GuestCallStack), true);
}  // namespace

int GuestCallStack(uint32_t* buffer, int max) {
  if (max <= 0) return 0;
  const CallStack* const stack = ObservedCallStack().load(std::memory_order_acquire);
  if (stack == nullptr) return 0;
  const size_t size = stack->size();
  const int count = static_cast<int>(std::min<size_t>(size, static_cast<size_t>(max)));
  for (int i = 0; i < count; ++i) buffer[i] = (*stack)[size - 1 - static_cast<size_t>(i)];
  return count;
}

std::vector<uint32_t> InterruptedCallStack() {
  const Kernel& kernel = GetKernel();
  if (!kernel.inInterrupt || kernel.running == nullptr) return {};
  return kernel.running->callStack;
}

void RunGuest(const lifted::Context& initial, uint32_t entry, int64_t sliceBudget) {
  Kernel& kernel = GetKernel();
  kernel.sliceBudget = sliceBudget;
  lifted::YieldHook = &OnYield;
  kernel.virtualTime = GuestClockIsVirtual();
  kernel.pacedRealTime = sliceBudget == kUnlimitedBudget && !kernel.virtualTime;
  if (kernel.pacedRealTime) StartHostTiming();
  kernel.nextBlankDeadline = GuestClockNs() + kBlankPeriodNs;
  MakeMainThread(initial, entry);

  int idleBlanks = 0;
  for (;;) {
    RethrowStoredError(kernel);
    if (abortFlag.load()) throw lifted::Abort{0, lifted::kAbortBudget};
    DeliverSifCommands();
    if (kernel.pendingDmac.load() != 0) DeliverPendingDmac();
    if (Thread* const next = PickReadyThread()) {
      RunThread(*next);
      idleBlanks = 0;
      continue;
    }
    if (MainThreadDormant()) throw GuestExit{0};
    if (!WaitForTime()) continue;
    VblankStep();
    if (idleBlanks == kIdleBlankLimit) StopAtIdleLimit();
    ++idleBlanks;
  }
}

}  // namespace ps2host
