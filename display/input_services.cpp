// The host's input queries over whatever display exists; without one they answer as a build
// without a window would.
#include "display/host_window.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"

namespace ps2host {

// The display answers by the keyboard's scancodes (SDL's, which follow the USB usage table); the
// game's key tables speak Windows virtual-key codes. 0 for keys without a scancode here.
int ScancodeOfVirtualKey(uint32_t key) {
  if (key >= 'A' && key <= 'Z') return 4 + static_cast<int>(key - 'A');
  if (key >= '1' && key <= '9') return 30 + static_cast<int>(key - '1');
  if (key == '0') return 39;
  if (key >= 0x70 && key <= 0x7B) return 58 + static_cast<int>(key - 0x70);  // F1-F12
  switch (key) {
    case 0x0D: return 40;   // return
    case 0x1B: return 41;   // escape
    case 0x08: return 42;   // backspace
    case 0x09: return 43;   // tab
    case 0x20: return 44;   // space
    case 0x27: return 79;   // right
    case 0x25: return 80;   // left
    case 0x28: return 81;   // down
    case 0x26: return 82;   // up
    case 0x10: case 0xA0: return 225;  // shift, left shift
    case 0xA1: return 229;  // right shift
    case 0x11: case 0xA2: return 224;  // control, left control
    case 0xA3: return 228;  // right control
    case 0x12: case 0xA4: return 226;  // alt, left alt
    case 0xA5: return 230;  // right alt
    default: return 0;
  }
}

std::vector<ps2gpu::ControllerInfo> ListControllers() {
  ps2gpu::Display* display = TheDisplay();
  return display == nullptr ? std::vector<ps2gpu::ControllerInfo>{} : display->ListControllers();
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
  return display != nullptr && display->KeyState(ScancodeOfVirtualKey(virtualKey)) != 0;
}

}  // namespace ps2host
