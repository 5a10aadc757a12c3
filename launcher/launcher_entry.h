#pragma once

#include <string>

#include "launcher/launcher_state.h"

namespace ks2::launcher_state {

// Fills the request's missing title, version and boot name, and the launcher's updater fields.
void PrepareLaunch(QuenloLauncher& launcher);

// The disc image to check first: the request's path, else the setting "disc" (a relative one
// under the install folder), else the first image in the settings folder, the install folder or
// the current folder that verifies. Empty when there is none.
std::string FirstDiscChoice(QuenloLauncher& launcher);

}  // namespace ks2::launcher_state
