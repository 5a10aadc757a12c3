#pragma once

#include <cstdint>
#include <string>

// What the host's input devices report, in the pads' terms: the display's input devices fill
// these, the pad services read them.
namespace ps2gpu {

// One pad's state in the PS2's terms (buttons bit 0 Select ... bit 15 Square, 1 = pressed).
struct PadState {
  uint16_t buttons = 0;
  // Right X, right Y, left X, left Y; 0x80 is the centre.
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t l2Pressure = 0;
  uint8_t r2Pressure = 0;
  // Face-button labels: 0 generic, 1 PlayStation, 2 Xbox.
  uint8_t layout = 0;
  uint8_t reserved = 0;
};

struct ControllerInfo {
  // SDL joystick instance id; kTouchScreenPadId names the touch-screen pseudo pad.
  uint32_t id = 0;
  std::string name;
  uint8_t layout = 0;
  std::string path;
};

inline constexpr uint32_t kTouchScreenPadId = 0x7f000001;

// The mouse relative to the drawn picture: 0..1 across it, outside that beside it.
struct MouseState {
  bool valid = false;
  float x = 0;
  float y = 0;
  // Bit 0 left, bit 1 middle, bit 2 right.
  uint32_t held = 0;
  uint32_t pressed = 0;
  float wheel = 0;
  bool moved = false;
  float dx = 0;
  float dy = 0;
};

// The pointer in window pixels.
struct PointerState {
  bool valid = false;
  float x = 0;
  float y = 0;
  uint32_t held = 0;
  uint32_t pressed = 0;
  float wheel = 0;
  bool moved = false;
};

}  // namespace ps2gpu
