#pragma once

#include <cstdint>

namespace ps2host::platform {

// A moment broken down into calendar fields.
struct CalendarTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// Seconds since 1970-01-01 UTC broken down in the host's local time zone (TZ honoured); false
// when the system cannot represent the moment.
bool LocalCalendarTime(int64_t secondsSinceEpoch, CalendarTime* out);

// The host's current wall-clock time in seconds since 1970-01-01 UTC.
int64_t WallClockSeconds();

}  // namespace ps2host::platform
