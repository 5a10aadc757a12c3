#pragma once

namespace ks2 {
struct LaunchRequest;
}

namespace ps2host {

// Hooks the game layer hands to the host at start-up; null until it does.
using LauncherFunction = bool (*)(ks2::LaunchRequest& request);
extern LauncherFunction LauncherHook;
extern void (*PanelTickHook)();
extern bool (*PanelIsOpenHook)();
extern void (*PanelOpenHook)();

}  // namespace ps2host
