#pragma once

namespace ps2host {

// Steps of the floors above the window that each window step runs. Installed from above when the
// program loads; until then they do nothing.
struct WindowStepHooks {
  // The PC menu's step, after the window's events.
  void (*menuStep)() = [] {};
  // Whether the settings panel is open (it hides the overlay and holds the first-start notice).
  bool (*menuOpen)() = [] { return false; };
  // The Tab key: switches the texture sources and answers the notice to show, or null when
  // nothing can be switched.
  const char* (*textureKey)() = [] { return static_cast<const char*>(nullptr); };
  // Whether the player bound F11 to a game action; the window then leaves F11 to the game
  // instead of switching fullscreen.
  bool (*fullscreenKeyBound)() = [] { return false; };
};

WindowStepHooks& TheWindowStepHooks();

}  // namespace ps2host
