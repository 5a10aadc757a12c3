#pragma once

namespace ps2host {

// The settings panel's hooks, which the game layer hands over at start-up; null until it does.
extern void (*PanelTickHook)();
extern bool (*PanelIsOpenHook)();
extern void (*PanelOpenHook)();

// The panel's three functions as the settings panel offers them when the program loads (the panel
// sits beside the game layer, not below it); InstallGameLayer stores them in the hooks above.
struct PanelHookOffer {
  void (*tick)() = nullptr;
  bool (*isOpen)() = nullptr;
  void (*open)() = nullptr;
};
PanelHookOffer& OfferedPanelHooks();

}  // namespace ps2host
