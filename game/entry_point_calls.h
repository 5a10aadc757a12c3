#pragma once

namespace ks2 {

// How often the game-layer entry points that the settings panel calls were reached: the controls'
// reloads and mouse release, and the HUD layout reset. The settings tests watch these.
struct EntryPointCalls {
  int reloadPlayBindings = 0;
  int reloadMenuBindings = 0;
  int refreshMouseCapture = 0;
  int resetHudLayoutState = 0;
};
EntryPointCalls& TheEntryPointCalls();

}  // namespace ks2
