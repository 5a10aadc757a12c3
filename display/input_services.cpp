// The host's input queries: scripted input first, then whatever display exists; without one, the
// fallback window's keys while it has the focus.
#include "display/host_window.h"
#include "iop_services/input_script.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"

namespace ps2host {

bool FallbackKeyDown(uint32_t virtualKey);

// The display answers by SDL's scancodes (the USB keyboard usage numbers); the game's key tables
// speak Windows virtual-key codes. The generic Shift, Ctrl and Alt (16, 17, 18) are left out on
// purpose: only their left and right forms name a key.
int ScancodeOfVirtualKey(uint32_t key) {
  if (key >= 'A' && key <= 'Z') return 4 + static_cast<int>(key - 'A');
  if (key >= '1' && key <= '9') return 30 + static_cast<int>(key - '1');
  if (key == '0') return 39;
  if (key >= 97 && key <= 105) return static_cast<int>(key) - 8;    // keypad 1-9
  if (key >= 112 && key <= 123) return static_cast<int>(key) - 54;  // F1-F12
  switch (key) {
    case 8:
      return 42;  // backspace
    case 9:
      return 43;  // tab
    case 13:
      return 40;  // enter
    case 20:
      return 57;  // caps lock
    case 27:
      return 41;  // escape
    case 32:
      return 44;  // space
    case 33:
      return 75;  // page up
    case 34:
      return 78;  // page down
    case 35:
      return 77;  // end
    case 36:
      return 74;  // home
    case 37:
      return 80;  // left
    case 38:
      return 82;  // up
    case 39:
      return 79;  // right
    case 40:
      return 81;  // down
    case 45:
      return 73;  // insert
    case 46:
      return 76;  // delete
    case 96:
      return 98;  // keypad 0
    case 106:
      return 85;  // keypad multiply
    case 107:
      return 87;  // keypad add
    case 109:
      return 86;  // keypad subtract
    case 110:
      return 99;  // keypad decimal point
    case 111:
      return 84;  // keypad divide
    case 160:
      return 225;  // left shift
    case 161:
      return 229;  // right shift
    case 162:
      return 224;  // left ctrl
    case 163:
      return 228;  // right ctrl
    case 164:
      return 226;  // left alt
    case 165:
      return 230;  // right alt
    case 186:
      return 51;  // ;
    case 187:
      return 46;  // =
    case 188:
      return 54;  // ,
    case 189:
      return 45;  // -
    case 190:
      return 55;  // .
    case 191:
      return 56;  // /
    case 192:
      return 53;  // `
    case 219:
      return 47;  // [
    case 220:
      return 49;  // backslash
    case 221:
      return 48;  // ]
    case 222:
      return 52;  // '
    default:
      return -1;
  }
}

std::vector<ps2gpu::ControllerInfo> ListControllers() {
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return {};
  std::vector<ps2gpu::ControllerInfo> list = display->ListControllers();
  for (ps2gpu::ControllerInfo& info : list) {
    if (info.layout != 1 && info.layout != 2) info.layout = 0;
  }
  return list;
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
  if (display == nullptr) return FallbackKeyDown(virtualKey);
  const int scancode = ScancodeOfVirtualKey(virtualKey);
  return scancode >= 0 && display->KeyState(scancode) != 0;
}

uint32_t KeyPresses(uint32_t virtualKey) {
  if (!ThePadInputScripts().keys.empty()) return 0;
  ps2gpu::Display* display = TheDisplay();
  const int scancode = ScancodeOfVirtualKey(virtualKey);
  return display != nullptr && scancode >= 0 ? display->KeyPresses(scancode) : 0;
}

bool ReadMouse(ps2gpu::MouseState* out) {
  if (ScriptedMouse(out)) return true;
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return false;
  ps2gpu::MouseState taken;
  if (!display->TakeMouseState(&taken)) return false;
  *out = taken;
  return true;
}

bool ReadPointer(ps2gpu::PointerState* out) {
  ps2gpu::Display* display = TheDisplay();
  ps2gpu::MouseState scripted;
  if (ScriptedMouse(&scripted)) {
    if (display == nullptr) return false;
    const int width = display->PixelWidth();
    const int height = display->PixelHeight();
    if (width != 0 && height != 0) {
      out->valid = scripted.valid;
      out->x = static_cast<float>(width) * scripted.x;
      out->y = static_cast<float>(height) * scripted.y;
      out->held = 0;
      out->pressed = scripted.pressed;
      out->wheel = scripted.wheel;
      out->moved = scripted.moved;
      return true;
    }
  }
  if (display == nullptr) return false;
  ps2gpu::PointerState taken;
  if (!display->TakePointerState(&taken)) return false;
  *out = taken;
  return true;
}

}  // namespace ps2host
