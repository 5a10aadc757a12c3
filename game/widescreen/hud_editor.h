#pragma once

namespace ks2 {

// Whether the in-game HUD layout editor is open.
bool HudEditorIsOn();

}  // namespace ks2
