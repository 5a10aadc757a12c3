#include "game/panel_hooks.h"
#include "iop_services/pad_state.h"
#include "settings_ui/host_menu.h"
#include "settings_ui/pc_menu.h"

namespace ps2host {

// The game layer installs the settings panel, whose tick then takes the step; the host's own
// menu is the fallback without it.
void PcMenuStep() {
  if (PanelTickHook != nullptr) {
    PanelTickHook();
    return;
  }
  HostPcMenuStep();
}

bool SettingsPanelOpen() {
  if (PanelIsOpenHook != nullptr) return PanelIsOpenHook();
  return PcMenuOpen || PcMenuReleaseHold;
}

}  // namespace ps2host
