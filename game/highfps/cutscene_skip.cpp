#include "game/highfps/cutscene_skip.h"

namespace ks2 {

// No cutscene skip is built yet: the mission loop's frame boundary runs as the game wrote it.
void RegisterCutsceneSkipOverrides() {}

}  // namespace ks2
