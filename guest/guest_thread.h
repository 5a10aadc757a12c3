#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "guest/context.h"
#include "guest/guest_budgets.h"
#include "guest/guest_call_stack.h"
#include "platform/fiber.h"

namespace ps2host {

enum ThreadState : uint32_t {
  kThreadDormant = 0,
  kThreadReady = 1,
  kThreadRunning = 2,
  kThreadWaitingSemaphore = 3,
  kThreadSleeping = 4,
};

// Reserved per guest thread; pages are committed only as the host code on the fiber touches them,
// and a guard page below catches an overrun.
inline constexpr size_t kThreadFiberStackBytes = 4u << 20;

// Guest call stacks start with this much room, so that a push during a sample is rarely a move.
inline constexpr size_t kCallStackReserve = 1024;

struct Kernel;

// One guest thread. All fields belong to the EE thread.
struct Thread {
  uint32_t id = 0;
  uint32_t entry = 0;
  uint32_t stack = 0;  // lowest byte
  uint32_t stackSize = 0;
  uint32_t gp = 0;
  int32_t currentPriority = 0;  // lower is more urgent
  int32_t initialPriority = 0;
  uint32_t state = kThreadDormant;
  uint64_t readySequence = 0;  // tie-break among equal priorities
  uint32_t awaitedSemaphore = 0;
  int32_t wakeupCount = 0;
  bool suspended = false;
  uint64_t runCount = 0;
  lifted::Context context = lifted::MakeContext();
  BudgetListing budgetListing{&context};  // until the record is destroyed
  CallStack callStack;
  std::unique_ptr<platform::Fiber> fiber;
  bool budgetSaved = false;
  int64_t savedBudget = 0;

  Thread() { callStack.reserve(kCallStackReserve); }

  // state = ready, with a new ready sequence.
  inline void MakeReady();
  inline void MakeReady(Kernel& kernel);
  // Hands the processor to the scheduler when this thread is more urgent than the running one
  // (which becomes ready). Callers make this thread ready first.
  inline void PreemptIfBetter();
  inline void PreemptIfBetter(Kernel& kernel);
};

// The inline functions here are defined with the kernel's records, in guest/ee_kernel.h.

// Null when no thread has the id.
inline Thread* FindThread(uint32_t id);

// From the running thread's fiber to the scheduler (or, when the scheduler has nothing else to do,
// straight to the thread it would pick); returns when the thread runs again. Does nothing inside an
// interrupt or with no thread running.
inline void SwitchToScheduler();
inline void SwitchToScheduler(const Kernel& kernel);

// Deletes the thread's old fiber and gives it a fresh one that runs ThreadFiberMain.
void MakeThreadFiber(Thread& thread);

// Start routine of every thread fiber: runs the entry; an exception is kept for the scheduler.
void ThreadFiberMain(void* thread);

// "dormant", "ready", ... or "?".
const char* ThreadStateName(uint32_t state);

// One block of lines per thread, for the host report.
std::string DescribeThreads();

}  // namespace ps2host
