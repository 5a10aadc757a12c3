#pragma once

#include <cstdint>

namespace ps2host::platform {

// Monotonic host time in nanoseconds; never goes back, unaffected by wall-clock changes.
uint64_t MonotonicNs();

// Sleeps until the monotonic clock reaches deadlineNs (returns at once when it has passed).
void SleepUntilNs(uint64_t deadlineNs);

// Sleeps for a relative span.
void SleepForNs(uint64_t spanNs);
// One plain relative sleep of the system's (no deadline, no retry): the reference the deadline
// sleep's lateness is measured against.
void SleepRelativeOnceNs(uint64_t spanNs);

// The processor's time-stamp counter (for the profiler's cheap zone timing).
uint64_t TimestampCounter();

}  // namespace ps2host::platform
