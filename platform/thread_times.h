#pragma once

#include <cstdint>

namespace ps2host::platform {

// Processor time a thread has used so far, in nanoseconds.
struct ThreadTimes {
  uint64_t totalNs = 0;   // kernel plus user
  uint64_t kernelNs = 0;  // of that, in the kernel
};

// The times of a thread of this process named by CurrentThreadId(); false when it cannot be
// asked (it has ended, or the system does not say).
bool QueryThreadTimes(unsigned long threadId, ThreadTimes* times);

// Kernel plus user time of the calling thread in milliseconds; 0 when the system does not say.
double ThreadCpuTime();

// Kernel plus user time of the whole process in nanoseconds; 0 when the system does not say.
uint64_t ProcessCpuNs();

// Counts the processor cycles of the thread that opened it, from that moment on, where the system
// permits it (performance counters may be off limits); Read answers 0 otherwise. Any thread may
// read it.
class ThreadCycleCounter final {
 public:
  ThreadCycleCounter() = default;
  ~ThreadCycleCounter();
  ThreadCycleCounter(const ThreadCycleCounter&) = delete;
  ThreadCycleCounter& operator=(const ThreadCycleCounter&) = delete;

  // Starts counting the calling thread; false when the system refuses.
  bool OpenForCurrentThread();
  uint64_t Read() const;

 private:
  int descriptor_ = -1;
};

}  // namespace ps2host::platform
