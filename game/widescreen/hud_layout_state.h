#pragma once

namespace ks2 {

// Rebuilds the HUD layout state for the current "hud_layout": remembers the layout, configures the
// editor's built-in defaults for it and empties the anchor cache. The editor's selection stays.
void ResetHudLayoutState();

// Whether "hud_layout" was changed (by any path) since the last reset.
bool HudLayoutChangedSinceReset();

}  // namespace ks2
