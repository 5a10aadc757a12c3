#pragma once

namespace ks2 {

// Registers the overrides that draw pictures between the game's steps.
void RegisterHighFpsOverrides();

}  // namespace ks2
