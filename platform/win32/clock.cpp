#include "platform/clock.h"

#include <windows.h>
#include <x86intrin.h>

#include <limits>

// Older mingw headers lack the flag (Windows 10 1803 and later know it).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace ps2host::platform {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  return frequency;
}

// One high-resolution waitable timer per thread: it wakes within a fraction of a millisecond
// where Sleep would round up to the scheduler's tick. Null where the system has none (before
// Windows 10 1803, and under some emulators), and then a plain timer with a 1 ms period is used.
HANDLE ThreadTimer() {
  struct Timer {
    HANDLE handle = nullptr;
    Timer() {
      handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
      if (handle == nullptr) {
        static const bool period = timeBeginPeriod(1) == TIMERR_NOERROR;
        (void)period;
        handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      }
    }
    ~Timer() {
      if (handle != nullptr) CloseHandle(handle);
    }
  };
  thread_local Timer timer;
  return timer.handle;
}

void SleepSpan(uint64_t spanNs) {
  if (spanNs == 0) return;
  HANDLE timer = ThreadTimer();
  // Due times are in 100 ns units; negative is relative.
  const uint64_t units = (spanNs + 99) / 100;
  LARGE_INTEGER due{};
  due.QuadPart =
      -static_cast<LONGLONG>(units > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())
                                 ? std::numeric_limits<LONGLONG>::max()
                                 : units);
  if (timer != nullptr && SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0)) {
    WaitForSingleObject(timer, INFINITE);
    return;
  }
  Sleep(static_cast<DWORD>((spanNs + 999999) / 1000000));
}

}  // namespace

uint64_t MonotonicNs() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  const uint64_t frequency = CounterFrequency();
  return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

void SleepUntilNs(uint64_t deadlineNs) {
  // The timer is relative: sleep again for what is left when it woke early.
  for (uint64_t now = MonotonicNs(); now < deadlineNs; now = MonotonicNs()) {
    SleepSpan(deadlineNs - now);
  }
}

void SleepForNs(uint64_t spanNs) {
  const uint64_t now = MonotonicNs();
  const uint64_t last = std::numeric_limits<uint64_t>::max();
  SleepUntilNs(spanNs > last - now ? last : now + spanNs);
}

void SleepRelativeOnceNs(uint64_t spanNs) { SleepSpan(spanNs); }

uint64_t TimestampCounter() { return __rdtsc(); }

}  // namespace ps2host::platform
