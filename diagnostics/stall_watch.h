#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// The stall threshold in ms from PS2HOST_STALL_WATCH (its leading digits), read once at start-up;
// 0 (unset, empty, not a number) leaves the watch off.
extern const int64_t StallWatchMs;

// Written by the GS consumer only while the threshold is non-zero: its thread's id (once, at its
// first batch) and the steady-clock ns at which the batch being applied began (0 while idle).
inline std::atomic<unsigned long> GsThreadId{0};
inline std::atomic<int64_t> GsBatchStart{0};
// Reports the watch has printed in this process, so that a caller can tell when it has spoken.
inline std::atomic<int> StallReportCount{0};

// Starts the watch thread when the threshold is non-zero; otherwise does nothing. Once.
void StartStallWatch();

// The watch thread's body: every 50 ms, a batch busy for the threshold or longer prints the
// "[stall]" stacks of the GS and renderer threads, at most 6 times per batch.
[[noreturn]] void StallWatch();

// Parses the variable's text as the watch does (leading digits; anything else gives 0).
int64_t ParseStallWatchMs(const char* text);

}  // namespace ps2host
