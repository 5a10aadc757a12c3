/*
 * Checks the monotonic clock, the two sleep calls and the timestamp counter against each other.
 * Lower limits are exact, while upper limits are generous so that a busy machine does not fail the
 * tests.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

using ps2host::platform::MonotonicNs;

TEST(ClockTest, MonotonicTimeNeverGoesBack) {
  uint64_t last = MonotonicNs();
  EXPECT_GT(last, 0u);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t now = MonotonicNs();
    // Equal readings are allowed, since two calls may fall within one tick.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(ClockTest, SleepsReachTheirDeadline) {
  const uint64_t deadline = MonotonicNs() + 2000000;
  ps2host::platform::SleepUntilNs(deadline);
  const uint64_t woke = MonotonicNs();
  EXPECT_GE(woke, deadline);
  // The sleep is 2 ms long, and waking may come up to half a second late.
  EXPECT_LT(woke - deadline, 500000000u);

  const uint64_t start = MonotonicNs();
  ps2host::platform::SleepForNs(1000000);
  EXPECT_GE(MonotonicNs() - start, 1000000u);
}

TEST(ClockTest, PassedDeadlinesReturnAtOnce) {
  const uint64_t start = MonotonicNs();
  ps2host::platform::SleepUntilNs(start - 1000000000);
  ps2host::platform::SleepUntilNs(0);
  ps2host::platform::SleepForNs(0);
  EXPECT_LT(MonotonicNs() - start, 100000000u);
}

TEST(ClockTest, TimestampCounterAdvances) {
  const uint64_t first = ps2host::platform::TimestampCounter();
  ps2host::platform::SleepForNs(1000000);
  EXPECT_GT(ps2host::platform::TimestampCounter(), first);
}

}  // namespace
