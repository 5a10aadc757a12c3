#pragma once

// ks2::RunLauncher runs the launcher inside the open window: true when the player starts the game
// (the request's disc image path then names the checked image), false when the player leaves.
#include "game/launcher_hook.h"
#include "launcher/launch_request.h"
