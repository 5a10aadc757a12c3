/*
 * Keeps two measures of the same presents under one lock. Count feeds both: interval sums, which
 * Take reads and empties, and a rate window that Count itself closes after half a second. Neither
 * resets the other.
 */
#include "display/present_tally.h"

#include <algorithm>
#include <cmath>

namespace ps2gpu {

void PresentTally::Count(uint64_t nowNs) {
  std::lock_guard<std::mutex> hold(lock_);
  if (havePrevious_) {
    const double interval = static_cast<double>(nowNs - previousNs_) / 1e6;
    sumMs_ += interval;
    sumSquaresMs_ += interval * interval;
    longestMs_ = std::max(longestMs_, interval);
    ++intervals_;
  }
  previousNs_ = nowNs;
  havePrevious_ = true;
  ++rateCount_;
  if (rateWindowStartNs_ == 0) rateWindowStartNs_ = nowNs;
  // The rate changes only when a present closes the window, so PerSecond repeats its last value
  // once presents stop.
  if (nowNs - rateWindowStartNs_ >= 500'000'000) {
    perSecond_ =
        static_cast<double>(rateCount_) / (static_cast<double>(nowNs - rateWindowStartNs_) / 1e9);
    rateCount_ = 0;
    rateWindowStartNs_ = nowNs;
  }
}

PresentStats PresentTally::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  PresentStats stats;
  stats.presents = intervals_;
  if (intervals_ != 0) {
    const double count = static_cast<double>(intervals_);
    stats.meanIntervalMs = sumMs_ / count;
    // Mean of squares minus square of the mean; rounding can push that slightly below zero, which
    // would make the root NaN.
    stats.standardDeviationMs = std::sqrt(
        std::max(0.0, sumSquaresMs_ / count - stats.meanIntervalMs * stats.meanIntervalMs));
    stats.longestIntervalMs = longestMs_;
  }
  intervals_ = 0;
  sumMs_ = sumSquaresMs_ = longestMs_ = 0;
  return stats;
}

double PresentTally::PerSecond() const {
  std::lock_guard<std::mutex> hold(lock_);
  return perSecond_;
}

}  // namespace ps2gpu
