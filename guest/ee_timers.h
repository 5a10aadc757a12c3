#pragma once

#include <cstdint>

namespace ps2host {

// The EE's four 16-bit counters. Nothing ticks them: each keeps the count it had at a base time,
// and every access works out the count from the guest clock. Compare and overflow events are found
// when the scheduler polls, and raised as INTC causes 9 to 12.
struct EeTimer {
  uint32_t mode = 0;
  uint32_t compare = 0;
  uint32_t count = 0;  // at the base time
  int64_t baseTime = 0;
  uint64_t polledTicks = 0;  // ticks since the base time that the last poll already saw
};

inline constexpr int kEeTimerCount = 4;
inline constexpr uint32_t kEeTimerBase = 0x10000000;
inline constexpr uint32_t kEeTimerStride = 0x800;

namespace timer_mode {
inline constexpr uint32_t kClockSelect = 0x3;
inline constexpr uint32_t kZeroReturn = 1u << 6;
inline constexpr uint32_t kCountEnable = 1u << 7;
inline constexpr uint32_t kCompareInterrupt = 1u << 8;
inline constexpr uint32_t kOverflowInterrupt = 1u << 9;
inline constexpr uint32_t kEqualFlag = 1u << 10;
inline constexpr uint32_t kOverflowFlag = 1u << 11;
}  // namespace timer_mode

// Puts the COUNT, MODE and COMP handlers of the four timers into the EE bus tables.
void InstallTimers();

// The register accesses behind those handlers, at the guest clock's now.
uint32_t ReadTimerCount(int timer);
void WriteTimerCount(int timer, uint64_t value);
uint32_t ReadTimerMode(int timer);
void WriteTimerMode(int timer, uint64_t value);
uint32_t ReadTimerCompare(int timer);
void WriteTimerCompare(int timer, uint64_t value);

// Nanoseconds from now until the earliest compare or overflow event, or -1 when none can come.
// Any thread.
int64_t NextTimerEventNs();

// Brings the flags up to date and raises the due interrupts (after the timers' lock is released,
// so handlers may touch the timer registers). EE thread.
void PollTimers();

// A copy of one timer's record, for reports and tests.
EeTimer TimerSnapshot(int timer);

// Back to the all-stopped state of process start (tests).
void ResetTimers();

}  // namespace ps2host
