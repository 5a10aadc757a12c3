#include "platform/local_time.h"

#include <windows.h>

#include <ctime>

namespace ps2host::platform {

bool LocalCalendarTime(int64_t secondsSinceEpoch, CalendarTime* out) {
  const __time64_t moment = secondsSinceEpoch;
  // The C runtime reads TZ (when set) on _tzset, else the system's zone.
  _tzset();
  tm fields{};
  if (_localtime64_s(&fields, &moment) != 0) return false;
  out->year = fields.tm_year + 1900;
  out->month = fields.tm_mon + 1;
  out->day = fields.tm_mday;
  out->hour = fields.tm_hour;
  out->minute = fields.tm_min;
  out->second = fields.tm_sec;
  return true;
}

int64_t WallClockSeconds() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  constexpr uint64_t kUnixEpochUnits = 116444736000000000ull;
  return static_cast<int64_t>((units - kUnixEpochUnits) / 10000000ull);
}

}  // namespace ps2host::platform
