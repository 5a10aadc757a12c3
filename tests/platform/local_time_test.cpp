// Local time under fixed time zones against date's own breakdown of the same moments.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/local_time.h"
#include "platform/process.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host::platform {
namespace {

// Lets the date program break the moment down, with "@" marking seconds since the epoch. The time
// zone reaches it through the environment, so the caller must set TZ first. Returns an empty text
// if the program cannot be started, which then fails the comparison.
std::string DateFields(int64_t seconds) {
  SpawnOptions options;
  options.captureOutput = true;
  auto child =
      SpawnProcess({"date", "-d", "@" + std::to_string(seconds), "+%Y %m %d %H %M %S"}, options);
  std::string output;
  if (child == nullptr) return output;
  // Output is read before waiting, since a child blocked on a full pipe would never end.
  child->ReadOutput(&output);
  child->Wait(-1, nullptr);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(LocalTimeTest, BreaksMomentsDownAsDateDoesInTheZone) {
  // The zones cover no offset, a spelled-out daylight saving rule, nine hours ahead of UTC (POSIX
  // signs count westward) and a half-hour offset. The last moment below is the second at which the
  // EST5EDT rule moves clocks from 2:00 to 3:00.
  for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9", "Australia/Adelaide"}) {
    ScopedEnvironment tz("TZ", zone);
    for (const int64_t seconds :
         {int64_t{0}, int64_t{1094558400}, int64_t{1700000000}, int64_t{1710054000}}) {
      CalendarTime time;
      ASSERT_TRUE(LocalCalendarTime(seconds, &time));
      char fields[64];
      std::snprintf(fields, sizeof fields, "%04d %02d %02d %02d %02d %02d", time.year, time.month,
                    time.day, time.hour, time.minute, time.second);
      EXPECT_EQ(fields, DateFields(seconds)) << zone << " " << seconds;
    }
  }
}

TEST(LocalTimeTest, TheWallClockIsNearDates) {
  SpawnOptions options;
  options.captureOutput = true;
  auto child = SpawnProcess({"date", "+%s"}, options);
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutput(&output);
  child->Wait(-1, nullptr);
  // Five seconds leave room for starting the program and for its whole-second output.
  EXPECT_NEAR(static_cast<double>(WallClockSeconds()), std::stod(output), 5.0);
}

}  // namespace
}  // namespace ps2host::platform
