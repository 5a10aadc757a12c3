#pragma once

namespace ps2host {

// Once a frame: writes the current pad state of every port the game opened into its pad area.
void UpdatePadAreas();

}  // namespace ps2host
