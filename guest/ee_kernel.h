#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "guest/alarms.h"
#include "guest/context.h"
#include "guest/guest_budgets.h"
#include "guest/guest_call_stack.h"
#include "guest/guest_thread.h"
#include "guest/handler_list.h"
#include "guest/id_table.h"

namespace ps2host {

struct Semaphore {
  int32_t count = 0;
  int32_t maxCount = 0;  // kept, never enforced
};

inline constexpr int64_t kUnlimitedBudget = INT64_MAX;
inline constexpr int64_t kVirtualSliceBudget = 20000;

// The host records that stand in for the EE kernel. One per process, EE thread only, except for
// the atomics (read by the "vertical blank timer" thread) and the alarms (under their mutex).
struct Kernel {
  IdTable<std::unique_ptr<Thread>> threads;
  uint32_t nextThreadId = 1;
  Thread* running = nullptr;
  uint64_t readySequence = 0;
  std::exception_ptr storedError;
  IdTable<Semaphore> semaphores;
  uint32_t nextSemaphoreId = 1;
  HandlerList intcHandlers;
  HandlerList dmacHandlers;
  uint32_t nextHandlerId = 1;
  uint32_t intcMask = 0;
  uint32_t dmacMask = 0;
  int64_t sliceBudget = kUnlimitedBudget;
  std::atomic<uint64_t> frameCounter{0};  // read by the timer thread too
  bool inInterrupt = false;
  lifted::Context interruptContext = lifted::MakeContext();
  BudgetListing interruptBudgetListing{&interruptContext};
  std::atomic<uint32_t> pendingDmac{0};  // device threads may mark channels too
  uint32_t dmacCompletedWhileDisabled = 0;
  bool pacedRealTime = false;
  bool virtualTime = false;
  int64_t nextBlankDeadline = 0;
  std::atomic<bool> blankPending{false};
  std::atomic<int32_t> extraPendingBlanks{0};  // at most 3
  std::atomic<bool> timerWorkPending{false};
  std::atomic<lifted::Context*> runningContext{nullptr};
  CallStack interruptCallStack;
  std::map<uint32_t, Alarm> alarms;
  uint32_t nextAlarmId = 1;
  std::mutex alarmMutex;
  uint32_t mainThreadId = 0;  // 0 until the scheduler made its main thread

  Kernel() { interruptCallStack.reserve(kCallStackReserve); }
};

namespace detail {
extern std::atomic<Kernel*> kernelInstance;  // null until first use
Kernel& MakeKernel();
}  // namespace detail

// Made on first use.
inline Kernel& GetKernel() {
  Kernel* const kernel = detail::kernelInstance.load(std::memory_order_acquire);
  return kernel != nullptr ? *kernel : detail::MakeKernel();
}

// A fresh kernel in place of the old one (tests; never while a guest thread runs).
void ResetKernel();

// The forms taking the kernel spare the hot paths a reload of the kernel pointer per step.
inline void Thread::MakeReady(Kernel& kernel) {
  state = kThreadReady;
  readySequence = ++kernel.readySequence;
}
inline void Thread::MakeReady() { MakeReady(GetKernel()); }

// Defined with the scheduler: from the running thread straight to the next one when the scheduler
// would only pick it, else to the scheduler, which runs on the EE thread's own context.
void LeaveRunningThread(Kernel& kernel);

inline void SwitchToScheduler(const Kernel& kernel) {
  if (kernel.inInterrupt || kernel.running == nullptr) return;
  LeaveRunningThread(GetKernel());
}
inline void SwitchToScheduler() { SwitchToScheduler(GetKernel()); }

inline void Thread::PreemptIfBetter(Kernel& kernel) {
  Thread* const running = kernel.running;
  if (kernel.inInterrupt || running == nullptr) return;
  if (currentPriority >= running->currentPriority) return;
  running->MakeReady(kernel);
  SwitchToScheduler(kernel);
}
inline void Thread::PreemptIfBetter() { PreemptIfBetter(GetKernel()); }

inline Thread* FindThread(uint32_t id) {
  Kernel& kernel = GetKernel();
  const auto found = kernel.threads.find(id);
  return found == kernel.threads.end() ? nullptr : found->second.get();
}

// The running context's budget and pending word are also written by the "vertical blank timer"
// thread; host code goes through these so that the only unsynchronised accesses are those of
// translated code, which tolerates them.
inline int64_t LoadBudget(lifted::Context& context) {
  return std::atomic_ref<int64_t>(context.budget).load(std::memory_order_relaxed);
}
inline void StoreBudget(lifted::Context& context, int64_t budget) {
  std::atomic_ref<int64_t>(context.budget).store(budget, std::memory_order_relaxed);
}
inline int64_t ExchangeBudget(lifted::Context& context, int64_t budget) {
  return std::atomic_ref<int64_t>(context.budget).exchange(budget, std::memory_order_relaxed);
}
inline void StorePending(lifted::Context& context, uint32_t pending) {
  std::atomic_ref<uint32_t>(context.pending).store(pending, std::memory_order_relaxed);
}
static_assert(std::atomic_ref<int64_t>::required_alignment <= alignof(lifted::Context));

// The stack UpdateCurrentCallStack published, null while no thread runs.
std::atomic<const CallStack*>& ObservedCallStack();

namespace detail {
extern std::atomic<const CallStack*> observedCallStack;
}

// Points the dispatcher's call stack at the interrupt stack, the running thread's, or (with no
// thread running) the interrupt stack, and publishes it for samplers on other threads.
inline void UpdateCurrentCallStack(Kernel& kernel) {
  CallStack* stack = (kernel.inInterrupt || kernel.running == nullptr) ? &kernel.interruptCallStack
                                                                       : &kernel.running->callStack;
  SetCurrentCallStack(stack);
  detail::observedCallStack.store(kernel.running != nullptr ? stack : nullptr,
                                  std::memory_order_release);
}
inline void UpdateCurrentCallStack() { UpdateCurrentCallStack(GetKernel()); }

}  // namespace ps2host
