#include <cstdio>

#include "game/panel_hooks.h"
#include "settings_ui/pc_menu.h"

namespace ps2host {

// The host's fallback menu is not built yet: without the game layer's panel there is no menu, and
// it is never open.
void PcMenuStep() {
  if (PanelTickHook != nullptr) {
    PanelTickHook();
    return;
  }
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr, "[window] stand-in: no host settings menu yet\n");
  }
}

bool SettingsPanelOpen() { return PanelIsOpenHook != nullptr && PanelIsOpenHook(); }

}  // namespace ps2host
