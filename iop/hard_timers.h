#pragma once

#include <cstdint>

namespace ps2host::iop {

struct HardTimer;

// The IOP's six hardware counters as timrman hands them out. No counter is ticked: each record
// holds the time of its next compare event, computed from the IOP clock and the counter's rate.
struct CounterRow {
  uint32_t sources;  // source bits the counter accepts
  uint32_t width;    // 16 or 32
  uint32_t largestPrescale;
  uint32_t counterRegister;
  uint32_t interruptNumber;
};

inline constexpr int kCounterCount = 6;
extern const CounterRow kCounters[kCounterCount];

// The id timrman gives the guest for counter `index`.
uint32_t HardTimerId(uint32_t index);

// Microseconds that n counts of the timer take at its source's rate and prescale (truncated).
uint64_t HardTimerPeriodUs(const HardTimer& timer, uint64_t counts);

}  // namespace ps2host::iop
