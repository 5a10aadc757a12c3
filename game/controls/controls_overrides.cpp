#include "game/controls/controls_overrides.h"

namespace ks2 {

// No controls override is built yet: the game reads the host's pad words as they are.
void RegisterControlsOverrides() {}

}  // namespace ks2
