#pragma once

#include <cstdint>

namespace ps2gpu {

// Presentation statistics since the last call: presents, mean interval, jitter, longest (ms).
struct PresentStats {
  uint64_t count = 0;
  double meanIntervalMs = 0;
  double jitterMs = 0;
  double longestMs = 0;
};

// The window's display. The base class presents nothing; the back ends override what they do.
class Display {
 public:
  virtual ~Display() = default;

  // The refresh period and a recent vblank time (ns); false when the display cannot tell.
  virtual bool VblankClock(double* refreshPeriodNs, uint64_t* recentVblankNs);

  // Takes the capture/menu key latch; true when it was set since the last call.
  virtual bool TakeMenuKey();

  // Statistics since the last call, then resets them.
  virtual PresentStats TakePresentStats();

  // Trigger effects off and rumble 0 on every pad.
  virtual void StopPadEffects();
};

}  // namespace ps2gpu
