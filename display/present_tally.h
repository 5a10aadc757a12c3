#pragma once

#include <cstdint>
#include <mutex>

#include "display/display.h"

namespace ps2gpu {

// The intervals between presents, for the present statistics, and the presents-per-second value.
// Counted on the presenting thread, taken from any thread.
class PresentTally {
 public:
  // One present at nowNs (steady clock). The first present of the tally counts no interval.
  void Count(uint64_t nowNs);
  // The intervals since the last take; the time of the last present stays, so the next present
  // counts the interval across the take.
  PresentStats Take();
  double PerSecond() const;

 private:
  mutable std::mutex lock_;
  uint64_t intervals_ = 0;
  double sumMs_ = 0;
  double sumSquaresMs_ = 0;
  double longestMs_ = 0;
  uint64_t previousNs_ = 0;
  bool havePrevious_ = false;
  uint64_t rateWindowStartNs_ = 0;
  uint64_t rateCount_ = 0;
  double perSecond_ = 0;
};

}  // namespace ps2gpu
