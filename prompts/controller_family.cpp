/*
 * Works out which symbols the player's controller carries. The connected controllers are polled
 * for activity, one is chosen, and its layout kind or, failing that, words in its lower-cased name
 * give the family. The activity test is shared with the code that notes pad input, so both agree
 * on what counts as use.
 */
#include "prompts/controller_family.h"

#include <cstdlib>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"

namespace ks2 {
namespace {

bool ContainsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ControllerFamily DetectControllerFamily(uint8_t layoutKind, const std::string& name) {
  // A known layout kind wins over the name, which is then not read at all.
  if (layoutKind == 1) return ControllerFamily::PlayStation;
  if (layoutKind == 2) return ControllerFamily::Xbox;
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ContainsAny(lower, {"nintendo", "switch", "joy-con", "joycon", "pro controller", "ns pro",
                          "pokken", "gamecube", "wii"})) {
    return ControllerFamily::Nintendo;
  }
  if (ContainsAny(lower, {"playstation", "dualshock", "dualsense", "sony", "ps1", "ps2", "ps3",
                          "ps4", "ps5"})) {
    return ControllerFamily::PlayStation;
  }
  return ControllerFamily::Xbox;
}

bool ShowsPadActivity(uint16_t buttons, const uint8_t sticks[4], uint8_t l2Pressure,
                      uint8_t r2Pressure) {
  if (buttons != 0 || l2Pressure > 64 || r2Pressure > 64) return true;
  for (int i = 0; i < 4; ++i) {
    // Stick bytes 80 to 176 count as rest, which absorbs drift; 79 and 177 are the first active
    // values.
    if (std::abs(static_cast<int>(sticks[i]) - 128) > 48) return true;
  }
  return false;
}

bool FindActiveControllerFamily(ControllerFamily* out) {
  const std::vector<ps2gpu::ControllerInfo> controllers = ps2host::ListControllers();
  if (controllers.empty()) return false;
  const ps2gpu::ControllerInfo* chosen = &controllers.front();
  ps2gpu::Display* const display = ps2host::TheDisplay();
  for (const ps2gpu::ControllerInfo& controller : controllers) {
    ps2gpu::PadState state;
    // A controller whose state cannot be read is passed over, but the first listed one stays
    // chosen if nobody shows activity.
    if (display == nullptr || !display->PadState(controller.id, &state)) continue;
    if (ShowsPadActivity(state.buttons, state.sticks, state.l2Pressure, state.r2Pressure)) {
      chosen = &controller;
      break;
    }
  }
  *out = DetectControllerFamily(chosen->layout, chosen->name);
  return true;
}

}  // namespace ks2
