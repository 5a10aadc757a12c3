#pragma once

#include <cstdint>
#include <string>

namespace ks2 {

// The family of button symbols a controller carries. The prompt atlas adds keyboard as 3.
enum class ControllerFamily : uint8_t { PlayStation = 0, Xbox = 1, Nintendo = 2 };

// Layout kind 1 PlayStation, 2 Xbox; otherwise from the device name (Nintendo words first), and
// Xbox for any name that says nothing.
ControllerFamily DetectControllerFamily(uint8_t layoutKind, const std::string& name);

// Buttons held, a trigger pressed past 64, or a stick byte 49 or more from the 0x80 centre.
bool ShowsPadActivity(uint16_t buttons, const uint8_t sticks[4], uint8_t l2Pressure,
                      uint8_t r2Pressure);

// The family of the controller in use: the first listed one that shows activity, else the first
// listed. False when no controller is connected (out untouched).
bool FindActiveControllerFamily(ControllerFamily* out);

}  // namespace ks2
