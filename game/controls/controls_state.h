#pragma once

#include <cstdint>

#include "game/key_bindings.h"
#include "iop_services/pad_state.h"

namespace ks2 {

// Pad word masks the controls press themselves.
inline constexpr uint16_t kSelectBit = 0x0001;
inline constexpr uint16_t kStartBit = 0x0008;
inline constexpr uint16_t kUpBit = 0x0010;
inline constexpr uint16_t kRightBit = 0x0020;
inline constexpr uint16_t kDownBit = 0x0040;
inline constexpr uint16_t kLeftBit = 0x0080;
inline constexpr uint16_t kCircleBit = 0x2000;
inline constexpr uint16_t kCrossBit = 0x4000;

// The game's 14 action words of a port: each the pad-word mask its control configuration gives
// the action.
using ActionTable = uint16_t[14];
enum ActionSlot : int {
  kMoveForward = 0,
  kMoveBack = 1,
  kTurnLeft = 2,
  kTurnRight = 3,
  kChangeWeapon = 4,
  kBoost = 5,
  kFireWeapon = 6,
  kBlade = 7,
  kStrafeLeft = 8,
  kStrafeRight = 9,
  kLookUp = 10,
  kLookDown = 11,
  kExtension = 12,
  kOverBoost = 13,
};

// A port's gamepad state of the frame it was stamped with (the pad service's frame counter).
struct PortPadSample {
  ps2host::PadReading sample;
  uint64_t stamp = 0;
  bool valid = false;
};

// The PC controls' process-wide state. Only the "EE" thread touches it, so it is plain data.
struct ControlsState {
  ps2host::KeyBindingSet playKeys{};
  ps2host::KeyBindingSet menuKeys{};
  bool bindingsLoaded = false;
  bool mouseCaptured = false;
  // Gameplay pad reads left in which mouse input is ignored after a capture.
  int32_t mouseSkipFrames = 0;
  // Buttons held when the capture began: not pressed until released.
  uint32_t mouseHeldMask = 0;
  // The motion taken by the current gameplay pad read, for the mouse camera; 0 outside it.
  float mouseDx = 0;
  float mouseDy = 0;
  float wheelAccumulator = 0;
  int32_t wheelPending = 0;  // 0..2 queued change-weapon presses
  bool wheelPulse = false;
  bool windowFocused = false;
  uint16_t keyboardWord = 0;
  uint64_t keyboardWordFrame = 0;
  bool captureRequested = false;
  uint64_t captureRequestFrame = 0;
  bool gameplayPadRead = false;
  uint64_t gameplayPadReadFrame = 0;
  // Set only while the handlers run the game's functions.
  bool mouseLookActive = false;
  bool pauseMenuActive = false;
  bool mapOverlayActive = false;
  PortPadSample ports[2];
};
ControlsState& TheControlsState();

// Whether a stamp lies within the last `frames` frames (never when it is ahead of now).
inline bool Recent(uint64_t now, uint64_t stamp, uint64_t frames) {
  return now >= stamp && now - stamp < frames;
}

}  // namespace ks2
