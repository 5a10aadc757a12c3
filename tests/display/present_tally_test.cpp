/*
 * Feeds hand-picked present times to a PresentTally and checks the interval statistics from Take
 * and the rate from PerSecond.
 */
#include "display/present_tally.h"

#include <gtest/gtest.h>

namespace ps2gpu {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(PresentTallyTest, IntervalsAcrossATakeAndTheRate) {
  PresentTally tally;
  EXPECT_EQ(tally.Take().presents, 0u);
  tally.Count(1000 * kMs);
  EXPECT_EQ(tally.Take().presents, 0u) << "the very first present counts no interval";
  tally.Count(1010 * kMs);
  tally.Count(1030 * kMs);
  tally.Count(1060 * kMs);
  const PresentStats stats = tally.Take();
  EXPECT_EQ(stats.presents, 3u);
  EXPECT_NEAR(stats.meanIntervalMs, 20.0, 1e-9);
  // The deviation divides by the count: 10, 20 and 30 ms around 20 give sqrt((100 + 0 + 100) / 3)
  // = 8.165.
  EXPECT_NEAR(stats.standardDeviationMs, 8.16496580927726, 1e-9);
  EXPECT_NEAR(stats.longestIntervalMs, 30.0, 1e-9);
  // Take clears the intervals but keeps the last present's time, so this one measures 1100 - 1060
  // = 40 ms.
  tally.Count(1100 * kMs);
  const PresentStats after = tally.Take();
  EXPECT_EQ(after.presents, 1u) << "the interval across the take counts";
  EXPECT_NEAR(after.meanIntervalMs, 40.0, 1e-9);
  EXPECT_EQ(after.standardDeviationMs, 0.0);

  EXPECT_EQ(tally.PerSecond(), 0.0) << "no half second has passed yet";
  tally.Count(1500 * kMs);
  // Six presents over the 0.5 s since the first.
  EXPECT_NEAR(tally.PerSecond(), 12.0, 1e-9);
}

}  // namespace
}  // namespace ps2gpu
