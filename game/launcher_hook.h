#pragma once

namespace ks2 {
struct LaunchRequest;

// The launcher's entry (launcher/), which the game layer hands to the host: true when the player
// starts the game with the request's disc image path, false when the player leaves.
bool RunLauncher(LaunchRequest& request);
}  // namespace ks2

namespace ps2host {

// The launcher hook the host run calls in the open window; null until the game layer sets it.
using LauncherFunction = bool (*)(ks2::LaunchRequest& request);
extern LauncherFunction LauncherHook;

}  // namespace ps2host
