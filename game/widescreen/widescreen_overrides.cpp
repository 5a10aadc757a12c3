#include "game/widescreen/widescreen_overrides.h"

namespace ks2 {

// No widescreen override is built yet: the game draws its own 4:3 picture, and there is nothing
// to update once a frame.
void RegisterWidescreenOverrides() {}

void UpdateWidescreenFrame() {}

}  // namespace ks2
