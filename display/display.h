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

  // A 4:2:0 movie picture to show in place of the guest's frame; false when the display cannot
  // take planes. Stand-in until the window's displays exist: the base shows nothing.
  virtual bool ShowVideoFrame(const uint8_t* y, uint32_t lumaStride, const uint8_t* u,
                              const uint8_t* v, uint32_t chromaStride, uint32_t width,
                              uint32_t height, bool nearest);

  // B, G, R, A pixels to show in place of the guest's frame; false when not shown.
  virtual bool ShowPicture(const uint32_t* pixels, uint32_t width, uint32_t height);
};

}  // namespace ps2gpu
