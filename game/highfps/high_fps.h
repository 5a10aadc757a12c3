#pragma once

#include "gs/high_fps.h"

namespace ks2 {

// The game's description for the pacing engine.
ps2host::HighFpsTrackConfig GameHighFpsConfig();

// Hands the pacing engine the game's description, names the game's blank poll loops and registers
// the overrides that defer list building and watch the blank wait.
void RegisterHighFpsOverrides();

}  // namespace ks2
