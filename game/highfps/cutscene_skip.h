#pragma once

namespace ks2 {

// Registers the cutscene skip's overrides around the mission loop.
void RegisterCutsceneSkipOverrides();

}  // namespace ks2
