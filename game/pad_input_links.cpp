// Installs the game layer's part of the pads: the game's key table and the settings panel.

#include "game/key_bindings.h"
#include "game/panel_hooks.h"
#include "iop_services/pad_input_link.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  PadInputLink& link = ThePadInputLink();
  link.loadGameKeys = [](const int32_t defaults[16]) {
    return LoadKeyBindings(kKeyboardBindings, "game", defaults);
  };
  link.saveGameKeys = [](const int32_t values[16]) {
    SaveKeyBindings(kKeyboardBindings, "game", values);
  };
  link.swapKey = &SwapKeyBinding;
  link.panel = [](bool* open) {
    if (PanelIsOpenHook == nullptr) return false;
    *open = PanelIsOpenHook();
    return true;
  };
  return true;
}();

}  // namespace
}  // namespace ps2host
