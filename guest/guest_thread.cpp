#include "guest/guest_thread.h"

#include <cstdio>
#include <exception>

#include "guest/call_dispatch.h"
#include "guest/ee_kernel.h"
#include "guest/function_table.h"

namespace ps2host {

void MakeThreadFiber(Thread& thread) {
  thread.fiber.reset();
  thread.fiber =
      std::make_unique<platform::Fiber>(&ThreadFiberMain, &thread, kThreadFiberStackBytes);
}

void ThreadFiberMain(void* argument) {
  Thread& thread = *static_cast<Thread*>(argument);
  std::exception_ptr error;
  try {
    CallGuest(thread.context, thread.entry);
    thread.state = kThreadDormant;
  } catch (...) {
    // Kept for the scheduler, which rethrows it on the host's own stack; the fiber must not
    // switch while the exception is being handled.
    error = std::current_exception();
  }
  if (error) GetKernel().storedError = error;
  error = nullptr;  // this frame is never unwound
  // Back to the scheduler, never to a thread that switched here straight (where a return would
  // go); a later StartThread replaces this fiber.
  for (;;) platform::Fiber::SwitchToThread();
}

const char* ThreadStateName(uint32_t state) {
  switch (state) {
    case kThreadDormant:
      return "dormant";
    case kThreadReady:
      return "ready";
    case kThreadRunning:
      return "running";
    case kThreadWaitingSemaphore:
      return "waiting on a semaphore";
    case kThreadSleeping:
      return "sleeping";
    default:
      return "?";
  }
}

std::string DescribeThreads() {
  constexpr size_t kShownCalls = 10;
  std::string text;
  char line[256];
  for (const auto& [id, thread] : GetKernel().threads) {
    std::snprintf(
        line, sizeof line, "  thread %u: %s%s, priority %d, entry 0x%08X, ran %llu times\n", id,
        ThreadStateName(thread->state), thread->suspended ? " (suspended)" : "",
        thread->currentPriority, thread->entry, static_cast<unsigned long long>(thread->runCount));
    text += line;
    const CallStack& calls = thread->callStack;
    const size_t first = calls.size() > kShownCalls ? calls.size() - kShownCalls : 0;
    for (size_t i = first; i < calls.size(); ++i) {
      const FunctionEntry* function = FindFunction(calls[i]);
      const char* name = function != nullptr && function->name != nullptr ? function->name : "";
      std::snprintf(line, sizeof line, "      0x%08X %s\n", calls[i], name);
      text += line;
    }
  }
  return text;
}

}  // namespace ps2host
