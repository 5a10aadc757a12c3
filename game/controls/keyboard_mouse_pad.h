#pragma once

#include "game/key_bindings.h"

namespace ks2 {

// The controls' default keys per pad button (pad bit order, 0 unbound): "play" for missions and
// the arena, "game" for the menus.
inline constexpr ps2host::KeyBindingSet kPlayKeyDefaults = {
    0x4D, 0xA0, 0x43, 0x0D, 0x57, 0x44, 0x53, 0x41, 0, 0, 0x52, 0, 0x51, 0x45, 0x20, 0x46};
inline constexpr ps2host::KeyBindingSet kMenuKeyDefaults = {
    0x08, 0, 0, 0x0D, 0x26, 0x27, 0x28, 0x25, 0x31, 0x33, 0x51, 0x45, 0x56, 0x43, 0x58, 0x5A};

// Read one key set again from the settings store after its bindings changed. EE thread.
void ReloadPlayBindings();
void ReloadMenuBindings();

// Releases the mouse when the raw mouse camera holds it. EE thread.
void RefreshMouseCapture();

}  // namespace ks2
