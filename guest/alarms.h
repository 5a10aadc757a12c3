#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

// A one-shot alarm timed in horizontal-blank ticks.
struct Alarm {
  uint32_t handler = 0;
  uint32_t argument = 0;
  uint32_t ticks = 0;    // 16 bits
  uint64_t dueTime = 0;  // guest-clock ns
};

inline constexpr double kHorizontalBlankHz = 15734.25;

// Services 252/-252/-254 and 253/-253/-255.
int32_t SetAlarm(lifted::Context& context);
int32_t ReleaseAlarm(lifted::Context& context);

// Fires every due alarm, in id order, until none is due; an alarm armed with 0 ticks by a
// handler fires in the same pass.
void FireDueAlarms();

// Nanoseconds until the earliest alarm, 0 when one is due, UINT64_MAX with no alarm. Any thread.
uint64_t NextAlarmDelay();

}  // namespace ps2host
