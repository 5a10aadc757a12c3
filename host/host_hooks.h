#pragma once

#include "game/panel_hooks.h"

namespace ks2 {
struct LaunchRequest;
}

namespace ps2host {

// Hooks the game layer hands to the host at start-up; null until it does.
using LauncherFunction = bool (*)(ks2::LaunchRequest& request);
extern LauncherFunction LauncherHook;

}  // namespace ps2host
