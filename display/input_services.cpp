// The host's input queries over whatever display exists; without one they answer as a build
// without a window would.
#include "display/host_window.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"

namespace ps2host {

std::vector<ps2gpu::ControllerInfo> ListControllers() {
  ps2gpu::Display* display = TheDisplay();
  return display == nullptr ? std::vector<ps2gpu::ControllerInfo>{} : display->Controllers();
}

bool KeyDown(uint32_t virtualKey) {
  const std::vector<KeyScriptEntry>& keys = ThePadInputScripts().keys;
  if (!keys.empty()) {
    for (const KeyScriptEntry& entry : keys) {
      if (entry.virtualKey == virtualKey && entry.firstFrame <= PadFrameCounter &&
          PadFrameCounter <= entry.lastFrame) {
        return true;
      }
    }
    return false;
  }
  ps2gpu::Display* display = TheDisplay();
  return display != nullptr && display->KeyDown(virtualKey);
}

// The window's event pump runs every frame; no wait here is long enough to need more.
void KeepWindowAlive() {}

}  // namespace ps2host
