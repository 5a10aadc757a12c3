#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// The game's functions and data that the PC controls work on.
inline constexpr uint32_t kPauseMenuFunction = 0x001030A0;
inline constexpr uint32_t kMapOverlayFunction = 0x00102AC8;
inline constexpr uint32_t kPadInputFunction = 0x00138AB8;
inline constexpr uint32_t kMouseCameraFunction = 0x0013E9D0;
inline constexpr uint32_t kPlayerRecords[2] = {0x002BB8F0, 0x002BF1D0};

// Registers the PC controls' pad hooks, overrides, settings rows and key pages. Once, at install.
void RegisterControlsOverrides();

// The pause menu and map overlay free the mouse and give Esc its meaning while they run.
void PauseMenuOverride(lifted::Context& context);
void MapOverlayOverride(lifted::Context& context);
// The game's per-port input function (a0 port, a1 pad word): keyboard, mouse and the Modern
// layout as the game's actions during missions and the arena.
void NativeControlsOverride(lifted::Context& context);
// After the game's own camera update (a0 the object): the raw mouse turns the player and orbits
// the camera about its pivot.
void RawMouseCameraOverride(lifted::Context& context);

}  // namespace ks2
