#pragma once

namespace ps2host {

// The in-game settings menu's per-frame step, on the window thread: the game layer's settings
// panel tick when one is installed, else the host's own menu.
void PcMenuStep();

// True while the settings panel (or the host menu) is open or still holds the game's input.
bool SettingsPanelOpen();

}  // namespace ps2host
