#pragma once

#include <cstdint>

#include "game/controls/controls_state.h"
#include "game/key_bindings.h"
#include "iop_services/pad_state.h"

namespace ks2 {

// The controls' default keys per pad button (pad bit order, 0 unbound): "play" for missions and
// the arena, "game" for the menus.
inline constexpr ps2host::KeyBindingSet kPlayKeyDefaults = {
    0x4D, 0xA0, 0x43, 0x0D, 0x57, 0x44, 0x53, 0x41, 0, 0, 0x52, 0, 0x51, 0x45, 0x20, 0x46};
inline constexpr ps2host::KeyBindingSet kMenuKeyDefaults = {
    0x08, 0, 0, 0x0D, 0x26, 0x27, 0x28, 0x25, 0x31, 0x33, 0x51, 0x45, 0x56, 0x43, 0x58, 0x5A};

inline constexpr int32_t kEscKey = 0x1B;

// Everything below runs on the "EE" thread.

// Whether the game may see the key down: the window has the focus, or a key script plays.
bool GameKeyDown(int32_t virtualKey);

// Loads both key sets once; the reloads read one set again after its bindings changed.
void EnsureBindingsLoaded();
void ReloadPlayBindings();
void ReloadMenuBindings();

// The game's actions that the held play keys, and the mouse, stand for, as pad bits.
uint16_t KeyboardToActions(const ActionTable& actions);
// Buttons: bit 0 left, bit 1 middle, bit 2 right. Wheel notches queue change-weapon presses.
uint16_t MouseToActions(uint32_t buttons, float wheel, const ActionTable& actions);
// The Modern twin-stick layout: a gamepad's sticks and buttons as the game's actions.
uint16_t ModernLayoutRemap(const ps2host::PadReading& sample, const ActionTable& actions,
                           bool invertLookY);

// The pad service's reading observer: keeps each port's gamepad state of the frame.
void CollectGamepadState(ps2host::PadReading* sample);
// The pad service's keyboard word for port 0, in menus and (Start and Select only) gameplay.
uint16_t KeyboardPadWord(uint32_t port);

// Captures the mouse for the raw mouse camera when gameplay may use it.
void UpdateMouseCapture();
// Releases the mouse when the raw mouse camera holds it.
void RefreshMouseCapture();

// The controls' settings: "controller_layout", "invert_look_y", "mouse_sensitivity".
bool ModernLayoutSelected();
bool InvertLookY();
int32_t MouseSensitivity();

// Test seam: everything back to the start of the process.
void ResetControlsStateForTests();

}  // namespace ks2
