#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "iop_services/host_input_types.h"

namespace ps2host {

// What the pads read of the floors above them: the host's input devices (installed by the
// display) and the game's key table and settings panel (installed by the game layer), both when
// the program loads. Until the display installs its part there are no devices.
struct PadInputLink {
  // Whether the game window (or, without a display, the fallback window) is in front.
  bool (*windowHasFocus)() = [] { return false; };
  bool (*keyDown)(uint32_t virtualKey) = [](uint32_t) { return false; };
  std::vector<ps2gpu::ControllerInfo> (*listControllers)() = [] {
    return std::vector<ps2gpu::ControllerInfo>{};
  };
  // False without a display or when the pad gave no state.
  bool (*padState)(uint32_t id, ps2gpu::PadState* state) = [](uint32_t, ps2gpu::PadState*) {
    return false;
  };
  // Sets every pad's motors (0-65535); nothing without a display.
  void (*setRumble)(uint32_t large, uint32_t small) = [](uint32_t, uint32_t) {};

  // The keyboard's "game" key table as kept in the settings (defaults where none is kept), its
  // saving, and the swap of one button's key with the button that had it.
  std::array<int32_t, 16> (*loadGameKeys)(const int32_t defaults[16]) = nullptr;
  void (*saveGameKeys)(const int32_t values[16]) = nullptr;
  void (*swapKey)(int32_t values[16], int button, int32_t value) = nullptr;
  // False when the game layer has no settings panel; else *open says whether it is open.
  bool (*panel)(bool* open) = [](bool*) { return false; };
};

PadInputLink& ThePadInputLink();

}  // namespace ps2host
