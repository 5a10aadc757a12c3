#include <cstdio>

#include "game/panel_hooks.h"
#include "settings_ui/pc_menu.h"

namespace ps2host {

// The game layer always installs the settings panel, whose tick then takes the step. The host's
// own fallback menu is not built: without the panel there is no menu, and it is never open.
void PcMenuStep() {
  if (PanelTickHook != nullptr) {
    PanelTickHook();
    return;
  }
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(stderr, "[window] no settings panel installed: no in-game menu\n");
  }
}

bool SettingsPanelOpen() { return PanelIsOpenHook != nullptr && PanelIsOpenHook(); }

}  // namespace ps2host
