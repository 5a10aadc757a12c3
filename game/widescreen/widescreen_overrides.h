#pragma once

namespace ks2 {

// Registers the widescreen overrides (projection, HUD, menus, movies).
void RegisterWidescreenOverrides();

// The once-a-frame widescreen step, run before each of the game's frames.
void UpdateWidescreenFrame();

}  // namespace ks2
