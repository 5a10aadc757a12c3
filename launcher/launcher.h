#pragma once

#include "launcher/launch_request.h"

namespace ks2 {

// Runs the launcher inside the open window: true when the player starts the game (the request's
// disc image path then names the checked image), false when the player leaves.
bool RunLauncher(LaunchRequest& request);

}  // namespace ks2
