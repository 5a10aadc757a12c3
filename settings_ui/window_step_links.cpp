// Installs the PC menu's part of the window step: its step and whether the panel is open.

#include "display/window_step_hooks.h"
#include "settings_ui/pc_menu.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  TheWindowStepHooks().menuStep = &PcMenuStep;
  TheWindowStepHooks().menuOpen = &SettingsPanelOpen;
  return true;
}();

}  // namespace
}  // namespace ps2host
