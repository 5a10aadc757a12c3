#pragma once

namespace ks2 {

// How often each game-layer stand-in was called; the stand-ins do nothing else that could be
// seen, so the settings tests watch these until the controls and the HUD layout are built.
struct StandInCalls {
  int reloadPlayBindings = 0;
  int reloadMenuBindings = 0;
  int refreshMouseCapture = 0;
  int resetHudLayoutState = 0;
};
StandInCalls& TheStandInCalls();

}  // namespace ks2
