#include "game/highfps/high_fps.h"

namespace ks2 {

// No high frame rate is built yet: one picture per game step.
void RegisterHighFpsOverrides() {}

}  // namespace ks2
