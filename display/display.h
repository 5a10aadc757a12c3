#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2gpu {

// Presentation statistics since the last call: presents, mean interval, jitter, longest (ms).
struct PresentStats {
  uint64_t count = 0;
  double meanIntervalMs = 0;
  double jitterMs = 0;
  double longestMs = 0;
};

// One controller's state as the display reads it (buttons 1 = held, in the pad's bit order).
struct PadState {
  uint16_t buttons = 0;
  uint8_t rightX = 0x80;
  uint8_t rightY = 0x80;
  uint8_t leftX = 0x80;
  uint8_t leftY = 0x80;
  uint8_t l2Pressure = 0;
  uint8_t r2Pressure = 0;
  uint16_t layoutKind = 0;  // low byte: 1 PlayStation-style, 2 Xbox-style, 0 other
};

// A connected controller: the gamepad's joystick id, or 0x7f000001 for the touch-screen pad.
struct ControllerInfo {
  uint32_t id = 0;
  std::string name;
};

// The mouse over the drawn picture (x and y are fractions of it).
struct MouseState {
  uint8_t positionValid = 0;
  float x = 0;
  float y = 0;
  uint8_t buttons = 0;  // bit 0 left, bit 1 middle, bit 2 right
  float wheel = 0;
  uint8_t moved = 0;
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

  // Input as a display-less build answers it: no focus, no controllers, no keys down, and
  // rumble strengths kept but sent nowhere.
  virtual bool HasInputFocus();
  virtual std::vector<ControllerInfo> Controllers();
  virtual bool PadState(uint32_t controllerId, ps2gpu::PadState* out);
  // Whether the key that a Windows virtual-key code names is down.
  virtual bool KeyDown(uint32_t virtualKey);
  virtual void SetRumbleAll(uint16_t lowFrequency, uint16_t highFrequency);
  // The strengths last set: low frequency in the high half, high frequency in the low half.
  uint32_t RumbleStrengths() const { return rumbleStrengths_.load(); }

 private:
  std::atomic<uint32_t> rumbleStrengths_{0};
};

}  // namespace ps2gpu
