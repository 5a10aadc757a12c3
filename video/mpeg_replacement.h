#pragma once

namespace ps2host {

// Puts the host handlers of the game's MPEG library functions into the override map, the first
// time it is reached.
void MpegReplacement();

}  // namespace ps2host
