// Installs the PC menu's part of the window step: its step, whether the panel is open and
// whether F11 belongs to a game action.

#include "display/window_step_hooks.h"
#include "game/key_bindings.h"
#include "settings_ui/pc_menu.h"
#include "settings_ui/setting_change.h"

namespace ps2host {
namespace {

constexpr int32_t kF11 = 0x7A;

bool FullscreenKeyBound() {
  for (const char* set : {"play", "game"}) {
    const KeyBindingSet keys =
        LoadKeyBindings(kKeyboardBindings, set, ks2::settings::DefaultBindingKeys(set).data());
    for (const int32_t key : keys) {
      if (key == kF11) return true;
    }
  }
  return false;
}

[[maybe_unused]] const bool kInstalled = [] {
  TheWindowStepHooks().menuStep = &PcMenuStep;
  TheWindowStepHooks().menuOpen = &SettingsPanelOpen;
  TheWindowStepHooks().fullscreenKeyBound = &FullscreenKeyBound;
  return true;
}();

}  // namespace
}  // namespace ps2host
