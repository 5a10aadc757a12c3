#pragma once

namespace ks2 {

// Whether a menu holds the game's input: the settings panel while it is open, else the host's
// fallback menu while it shows or its closing keys are still down. Handlers that feed input to
// the game, move the camera or start skips ask it.
bool MenuHoldsInput();

}  // namespace ks2
