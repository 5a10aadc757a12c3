/*
 * Carries out the guest's thread and semaphore calls on the records held by the kernel. A service
 * takes its arguments from the caller's context, changes thread states and counts, and gives back
 * an id, an old value, a status or -1. Calls that block or yield first set the running thread's
 * state and then enter the scheduler, so they return only once that thread is picked again. Calls
 * that wake a thread make it ready first and then let it preempt the caller if it is more urgent.
 */
#include "guest/kernel_services.h"

#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/scheduler.h"

namespace ps2host {
namespace {

constexpr int32_t kFailed = -1;

uint32_t Arg(const lifted::Context& context, int index) {
  return lifted::Word(context, lifted::kA0 + index);
}

uint32_t ReadGuestWord(uint32_t address) {
  return static_cast<uint32_t>(EeBus::Instance().Read(address, 4));
}

// Goes through the bus rather than a host pointer, so a store to a watched address is seen.
void WriteGuestWord(uint32_t address, uint32_t value) {
  EeBus::Instance().Write(address, value, 4);
}

// The thread named by a0, where 0 means the running thread.
Thread* TargetThread(uint32_t id) {
  // Null when no thread is running, which callers must check just as for an unknown id.
  if (id == 0) return GetKernel().running;
  return FindThread(id);
}

// The scanning part of SignalSema: wakes the most urgent waiter, else counts the signal.
// Returns the woken thread, if any.
inline Thread* SignalSemaphore(Kernel& kernel, Semaphore& semaphore, uint32_t id) {
  if (kernel.threads.empty()) {
    ++semaphore.count;
    return nullptr;
  }
  Thread* winner = nullptr;
  for (const auto& [threadId, thread] : kernel.threads) {
    if (thread->state != kThreadWaitingSemaphore || thread->awaitedSemaphore != id) continue;
    // Lower numbers win, then the longest wait. With waiters at priority 5 (sequence 10), 5
    // (sequence 12) and 3 (sequence 20), the third is woken first, then sequence 10, then 12.
    if (winner == nullptr || thread->currentPriority < winner->currentPriority ||
        (thread->currentPriority == winner->currentPriority &&
         thread->readySequence < winner->readySequence)) {
      winner = thread.get();
    }
  }
  if (winner == nullptr) {
    // No comparison against the max count: the console's kernel does not make one either.
    ++semaphore.count;
    return nullptr;
  }
  // The wake-up stands for the unit the waiter asked for, so the count stays.
  winner->MakeReady(kernel);
  return winner;
}

}  // namespace

// Builds a dormant thread from the guest's parameter block; it has no fiber and cannot run until
// StartThread. The table holds it through a pointer, so a Thread* stays good when later insertions
// move the entries.
int32_t CreateThread(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t parameters = Arg(context, 0);
  auto thread = std::make_unique<Thread>();
  thread->id = kernel.nextThreadId++;
  thread->entry = ReadGuestWord(parameters + 4);
  thread->stack = ReadGuestWord(parameters + 8);
  thread->stackSize = ReadGuestWord(parameters + 12);
  thread->gp = ReadGuestWord(parameters + 16);
  thread->currentPriority = static_cast<int32_t>(ReadGuestWord(parameters + 20));
  thread->initialPriority = thread->currentPriority;
  // Copied out because the record pointer is empty once moved into the table.
  const uint32_t id = thread->id;
  kernel.threads.emplace(id, std::move(thread));
  return static_cast<int32_t>(id);
}

// Starts a dormant thread from its entry with a fresh context, call stack and fiber, so nothing of
// an earlier run's registers remains. Fails for a thread in any other state.
int32_t StartThread(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  Thread* const thread = FindThread(Arg(context, 0));
  if (thread == nullptr || thread->state != kThreadDormant) return kFailed;
  // A thread made dormant by an interrupt handler's ExitThread still runs on its fiber until the
  // handler returns; replacing that fiber would pull the stack from under it.
  if (thread == kernel.running) return kFailed;
  lifted::Context& c = thread->context;
  c.Reset();
  c.gprLow[lifted::kA0] = Arg(context, 1);
  c.gprLow[lifted::kGp] = thread->gp;
  // The stack grows down from its top, less a reserve: with stack 0x100000 and size 0x4000, sp is
  // 0x104000 minus the reserve.
  c.gprLow[lifted::kSp] =
      static_cast<uint32_t>(thread->stack + thread->stackSize - kThreadStackReserve);
  c.budget = kernel.virtualTime ? kVirtualSliceBudget : kernel.sliceBudget;
  thread->budgetSaved = false;
  thread->callStack.clear();
  MakeThreadFiber(*thread);
  // Must come after the fiber exists and before the preemption check, which may switch to this
  // thread at once.
  thread->MakeReady();
  thread->PreemptIfBetter();
  return static_cast<int32_t>(thread->id);
}

int32_t ExitThread(lifted::Context&) {
  Kernel& kernel = GetKernel();
  if (kernel.running == nullptr) return 0;
  // Set before the switch, so the scheduler does not take the thread for a runnable one. Inside an
  // interrupt the switch does nothing and the handler carries on with the thread already dormant.
  kernel.running->state = kThreadDormant;
  SwitchToScheduler();
  return 0;
}

int32_t ChangeThreadPriority(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  Thread* const thread = TargetThread(Arg(context, 0));
  if (thread == nullptr) return kFailed;
  const int32_t old = thread->currentPriority;
  thread->currentPriority = static_cast<int32_t>(Arg(context, 1));
  if (thread == kernel.running) {
    const Thread* const better = PickReadyThread();
    // Strictly more urgent only: a ready thread of equal priority does not displace the caller.
    if (better != nullptr && better->currentPriority < thread->currentPriority) {
      thread->MakeReady();
      SwitchToScheduler();
    }
  }
  return old;
}

int32_t RotateThreadReadyQueue(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  Thread* const running = kernel.running;
  if (running != nullptr && !kernel.inInterrupt &&
      running->currentPriority == static_cast<int32_t>(Arg(context, 0))) {
    // The new ready sequence puts the caller behind ready threads of its own priority. If none is
    // waiting, it can simply be picked again.
    running->MakeReady();
    SwitchToScheduler();
  }
  return 0;
}

int32_t GetThreadId(lifted::Context&) {
  const Thread* const running = GetKernel().running;
  return running != nullptr ? static_cast<int32_t>(running->id) : 1;
}

// Suspension adds 8 to a waiting thread's 4, giving 12, but replaces the 1 or 2 of a running or
// ready one with 8. A dormant thread gives 16 either way.
uint32_t ThreadStatusCode(uint32_t state, bool suspended) {
  switch (state) {
    case kThreadRunning:
    case kThreadReady:
      return suspended ? 8 : (state == kThreadRunning ? 1 : 2);
    case kThreadWaitingSemaphore:
    case kThreadSleeping:
      return suspended ? 12 : 4;
    case kThreadDormant:
      return 16;
    default:
      return suspended ? 8 : 0;
  }
}

int32_t ReferThreadStatus(lifted::Context& context) {
  const Thread* const thread = TargetThread(Arg(context, 0));
  if (thread == nullptr) return kFailed;
  const uint32_t status = ThreadStatusCode(thread->state, thread->suspended);
  const uint32_t record = Arg(context, 1);
  // A null record pointer asks for the status alone, which is also the return value.
  if (record != 0) {
    const uint32_t waitType = thread->state == kThreadWaitingSemaphore ? 2
                              : thread->state == kThreadSleeping       ? 1
                                                                       : 0;
    const uint32_t waitId = thread->state == kThreadWaitingSemaphore ? thread->awaitedSemaphore : 0;
    // Written as consecutive words, so the order here is the guest's layout: the wait type is word
    // 9, at offset 36, and the wakeup count is word 11, at offset 44.
    const uint32_t words[12] = {status,
                                thread->entry,
                                thread->stack,
                                thread->stackSize,
                                thread->gp,
                                static_cast<uint32_t>(thread->initialPriority),
                                static_cast<uint32_t>(thread->currentPriority),
                                0,
                                0,
                                waitType,
                                waitId,
                                static_cast<uint32_t>(thread->wakeupCount)};
    for (uint32_t i = 0; i < 12; ++i) WriteGuestWord(record + 4 * i, words[i]);
  }
  return static_cast<int32_t>(status);
}

int32_t SleepThread(lifted::Context&) {
  Thread* const running = GetKernel().running;
  if (running == nullptr) return 0;
  // Uses up a wakeup that came early instead of sleeping. After two early wakeups the next two
  // calls return at once and the third sleeps.
  if (running->wakeupCount >= 1) {
    --running->wakeupCount;
    return 0;
  }
  running->state = kThreadSleeping;
  SwitchToScheduler();
  return 0;
}

int32_t WakeupThread(lifted::Context& context) {
  Thread* const thread = FindThread(Arg(context, 0));
  if (thread == nullptr) return kFailed;
  if (thread->state == kThreadSleeping) {
    thread->MakeReady();
    thread->PreemptIfBetter();
  } else {
    ++thread->wakeupCount;
  }
  return 0;
}

// Only sets a flag beside the state, so a waiting thread goes on waiting and can still be
// signalled. The running thread can be suspended only from an interrupt handler.
int32_t SuspendThread(lifted::Context& context) {
  const Kernel& kernel = GetKernel();
  Thread* const thread = FindThread(Arg(context, 0));
  if (thread == nullptr || thread->state == kThreadDormant || thread->suspended) return kFailed;
  if (thread == kernel.running && !kernel.inInterrupt) return kFailed;
  thread->suspended = true;
  return static_cast<int32_t>(thread->id);
}

int32_t ResumeThread(lifted::Context& context) {
  Thread* const thread = FindThread(Arg(context, 0));
  if (thread == nullptr || !thread->suspended) return kFailed;
  thread->suspended = false;
  const int32_t result = static_cast<int32_t>(thread->id);
  // A thread still sleeping or waiting has nothing to run yet; only its flag is cleared.
  if (thread->state == kThreadReady) thread->PreemptIfBetter();
  return result;
}

int32_t CreateSema(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t parameters = Arg(context, 0);
  Semaphore semaphore;
  semaphore.maxCount = static_cast<int32_t>(ReadGuestWord(parameters + 4));
  semaphore.count = static_cast<int32_t>(ReadGuestWord(parameters + 8));
  const uint32_t id = kernel.nextSemaphoreId++;
  kernel.semaphores.emplace(id, semaphore);
  return static_cast<int32_t>(id);
}

// Returns the id whether or not a semaphore had it.
int32_t DeleteSema(lifted::Context& context) {
  const uint32_t id = Arg(context, 0);
  GetKernel().semaphores.erase(id);
  return static_cast<int32_t>(id);
}

int32_t SignalSema(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t id = Arg(context, 0);
  const auto found = kernel.semaphores.find(id);
  if (found == kernel.semaphores.end()) return kFailed;
  Thread* const woken = SignalSemaphore(kernel, found->second, id);
  // May switch away and return much later, so only the local id is used afterwards.
  if (woken != nullptr) woken->PreemptIfBetter(kernel);
  return static_cast<int32_t>(id);
}

// For signals raised by the host: the woken thread is only made ready, and runs when the scheduler
// next picks it. An unknown id is ignored.
void SignalSemaFromHost(uint32_t id) {
  Kernel& kernel = GetKernel();
  const auto found = kernel.semaphores.find(id);
  if (found == kernel.semaphores.end()) return;
  SignalSemaphore(kernel, found->second, id);
}

int32_t WaitSema(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t id = Arg(context, 0);
  const auto found = kernel.semaphores.find(id);
  if (found == kernel.semaphores.end()) return kFailed;
  Semaphore& semaphore = found->second;
  if (semaphore.count >= 1) {
    --semaphore.count;
    return static_cast<int32_t>(id);
  }
  Thread* const running = kernel.running;
  if (running == nullptr || kernel.inInterrupt) return static_cast<int32_t>(id);
  running->state = kThreadWaitingSemaphore;
  running->awaitedSemaphore = id;
  // Stamps the start of the wait, which SignalSemaphore compares to wake equal priorities in order
  // of arrival.
  running->readySequence = ++kernel.readySequence;
  // The semaphore reference must not be used past this point, since other threads may create or
  // delete semaphores meanwhile.
  SwitchToScheduler(kernel);
  return static_cast<int32_t>(id);
}

// Takes a unit if one is there and never blocks; a count of 0 and an unknown id both give -1.
int32_t PollSema(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t id = Arg(context, 0);
  const auto found = kernel.semaphores.find(id);
  if (found == kernel.semaphores.end() || found->second.count < 1) return kFailed;
  --found->second.count;
  return static_cast<int32_t>(id);
}

}  // namespace ps2host
