#pragma once

namespace ks2 {

// Registers the PC controls' overrides and their settings rows.
void RegisterControlsOverrides();

}  // namespace ks2
