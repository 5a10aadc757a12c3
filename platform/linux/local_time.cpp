#include "platform/local_time.h"

#include <time.h>

namespace ps2host::platform {

bool LocalCalendarTime(int64_t secondsSinceEpoch, CalendarTime* out) {
  const time_t moment = static_cast<time_t>(secondsSinceEpoch);
  // localtime_r need not look at TZ again; the zone may have changed since the last call.
  tzset();
  tm fields{};
  if (localtime_r(&moment, &fields) == nullptr) return false;
  out->year = fields.tm_year + 1900;
  out->month = fields.tm_mon + 1;
  out->day = fields.tm_mday;
  out->hour = fields.tm_hour;
  out->minute = fields.tm_min;
  out->second = fields.tm_sec;
  return true;
}

int64_t WallClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

}  // namespace ps2host::platform
