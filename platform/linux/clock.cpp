/*
 * Reads the monotonic clock and sleeps against it, in nanoseconds. The relative sleep that must
 * last its full span is turned into an absolute deadline, so both lasting sleeps share one retry
 * loop.
 */
#include "platform/clock.h"

#include <time.h>
#include <x86intrin.h>

#include <cerrno>
#include <limits>

namespace ps2host::platform {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

}  // namespace

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntilNs(uint64_t deadlineNs) {
  // An absolute deadline keeps periodic sleepers from drifting by their own wake-up latency.
  timespec deadline{};
  // Keeps a huge deadline from turning negative where time_t is narrower than the quotient.
  constexpr uint64_t kLastSecond = static_cast<uint64_t>(std::numeric_limits<time_t>::max());
  const uint64_t seconds = deadlineNs / kNsPerSecond;
  deadline.tv_sec = static_cast<time_t>(seconds > kLastSecond ? kLastSecond : seconds);
  deadline.tv_nsec = static_cast<long>(deadlineNs % kNsPerSecond);
  // The call returns its error instead of setting errno. After a signal the same deadline still
  // holds, so no remainder needs computing.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void SleepForNs(uint64_t spanNs) {
  const uint64_t now = MonotonicNs();
  const uint64_t last = std::numeric_limits<uint64_t>::max();
  // Saturates instead of wrapping: with now 5 below the maximum and a span of 10, the sum would
  // wrap to a past time and return at once.
  SleepUntilNs(spanNs > last - now ? last : now + spanNs);
}

void SleepRelativeOnceNs(uint64_t spanNs) {
  timespec span{};
  span.tv_sec = static_cast<time_t>(spanNs / kNsPerSecond);
  span.tv_nsec = static_cast<long>(spanNs % kNsPerSecond);
  // Not repeated after a signal, so the sleep may end early.
  clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

uint64_t TimestampCounter() { return __rdtsc(); }

}  // namespace ps2host::platform
