#pragma once

namespace ks2 {

// Rebuilds the HUD layout state for the current "hud_layout"; the next HUD drawing uses it.
void ResetHudLayoutState();

}  // namespace ks2
