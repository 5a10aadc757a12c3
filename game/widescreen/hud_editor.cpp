#include "game/widescreen/hud_editor.h"

namespace ks2 {

// The HUD layout editor is not built yet, so it is never open.
bool HudEditorIsOn() { return false; }

}  // namespace ks2
