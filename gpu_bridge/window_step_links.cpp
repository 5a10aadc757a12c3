// Installs the bridge's part of the window step: the Tab key's texture switch.

#include "display/window_step_hooks.h"
#include "gpu_bridge/texture_switches.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled =
    (TheWindowStepHooks().textureKey = &ToggleTextureSwitches, true);

}  // namespace
}  // namespace ps2host
