/*
 * Measures the CPU time of one thread or of the whole process in kernel plus user mode, and counts
 * the cycles of a thread through a fixed table of slots. A counter must be opened on the thread it
 * measures; its reads then go through the handle kept in the slot.
 */
#include "platform/thread_times.h"

#include <windows.h>

namespace ps2host::platform {
namespace {

uint64_t FileTimeNs(const FILETIME& time) {
  // FILETIME counts units of 100 ns: a low half of 10,000 with a high half of 0 gives 1,000,000
  // ns, or 1 ms.
  return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
}

}  // namespace

bool QueryThreadTimes(unsigned long threadId, ThreadTimes* times) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
  if (thread == nullptr) return false;
  FILETIME created{}, ended{}, kernel{}, user{};
  const bool ok = GetThreadTimes(thread, &created, &ended, &kernel, &user) != 0;
  // Closed before the result is tested, so a failed query does not leak the handle; *times is then
  // left unwritten.
  CloseHandle(thread);
  if (!ok) return false;
  times->kernelNs = FileTimeNs(kernel);
  times->totalNs = times->kernelNs + FileTimeNs(user);
  return true;
}

double ThreadCpuTime() {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0.0;
  // Nanoseconds to milliseconds: 3 ms kernel and 2 ms user give 5.0.
  return static_cast<double>(FileTimeNs(kernel) + FileTimeNs(user)) / 1e6;
}

uint64_t ProcessCpuNs() {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  return FileTimeNs(kernel) + FileTimeNs(user);
}

namespace {

struct CycleSlot {
  HANDLE thread = nullptr;
  ULONG64 start = 0;
};
constexpr int kMostCounters = 256;
CycleSlot cycleSlots[kMostCounters];
LONG nextSlot = 0;

}  // namespace

// QueryThreadCycleTime counts the cycles a thread has run; a counter is a slot holding the
// thread's handle and its count at the start (slots are not reused).
ThreadCycleCounter::~ThreadCycleCounter() {
  if (descriptor_ >= 0) CloseHandle(cycleSlots[descriptor_].thread);
}

bool ThreadCycleCounter::OpenForCurrentThread() {
  // An open counter stays with the thread that first opened it.
  if (descriptor_ >= 0) return true;
  // The atomic step gives each caller a slot of its own; a later failure still uses that slot up.
  const LONG slot = InterlockedIncrement(&nextSlot) - 1;
  if (slot >= kMostCounters) return false;
  HANDLE thread = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it, so a real handle
  // is stored instead.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                       THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return false;
  }
  ULONG64 start = 0;
  if (!QueryThreadCycleTime(thread, &start)) {
    CloseHandle(thread);
    return false;
  }
  cycleSlots[slot].thread = thread;
  cycleSlots[slot].start = start;
  descriptor_ = static_cast<int>(slot);
  return true;
}

uint64_t ThreadCycleCounter::Read() const {
  if (descriptor_ < 0) return 0;
  const CycleSlot& slot = cycleSlots[descriptor_];
  ULONG64 now = 0;
  if (!QueryThreadCycleTime(slot.thread, &now)) return 0;
  return now - slot.start;
}

}  // namespace ps2host::platform
