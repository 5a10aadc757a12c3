/*
 * Chooses which family of button symbols the prompts show and asks for a new atlas when that
 * choice, or the keys behind it, changes. Keyboard and pad notes store the last device and its
 * blank count in one shared record. The per-frame apply step reads the setting, resolves AUTO from
 * that record and the connected controllers, and compares the result with what the last build
 * stored. The builder has to update the record, otherwise the comparison asks for a build again on
 * the next call.
 */
#include "prompts/button_prompts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "display/host_window.h"
#include "guest/ee_kernel.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

constexpr const char* kStyleSetting = "button_prompts";
// Indexed by the ButtonPromptStyle value, so both keep the same order. ReadButtonPromptStyle has
// to recognise a text added here, or the choice reads back as AUTO.
constexpr const char* kStyleTexts[5] = {"auto", "playstation", "xbox", "switch", "keyboard"};

uint64_t BlankCount() { return ps2host::GetKernel().frameCounter.load(std::memory_order_relaxed); }

// The game window is up: the display's, until it closed, or without one the plain window.
bool GameWindowOpen() {
  if (ps2host::TheDisplay() != nullptr) return !ps2host::WindowClosed.load();
  return ps2host::FallbackWindowOpen();
}

uint8_t ResolveFamily(ButtonPromptStyle style) {
  switch (style) {
    case ButtonPromptStyle::PlayStation:
      return kPlayStationPrompts;
    case ButtonPromptStyle::Xbox:
      return kXboxPrompts;
    case ButtonPromptStyle::Switch:
      return kNintendoPrompts;
    case ButtonPromptStyle::Keyboard:
      return kKeyboardPrompts;
    default:
      break;
  }
  ButtonPromptState& state = ButtonPrompts();
  // The two stamps are different counters that both advance once a frame.
  const ps2host::LastInput& padInput = ps2host::LastPadInput;
  // A tie goes to the noted source: with lastStamp 500, a pad record of frame 500 loses and one of
  // frame 501 wins.
  const InputSource source =
      state.lastSource != InputSource::None && state.lastStamp >= padInput.frame
          ? state.lastSource
          : static_cast<InputSource>(padInput.kind);
  ControllerFamily found = state.lastFamily;
  bool present = false;
  if (FindActiveControllerFamily(&found)) {
    state.lastFamily = found;
    state.controllerSeen = true;
    present = true;
  } else {
    present = source == InputSource::Controller && state.controllerSeen;
  }
  switch (source) {
    case InputSource::Keyboard:
      return kKeyboardPrompts;
    case InputSource::Controller:
      return static_cast<uint8_t>(present ? found : state.lastFamily);
    default:
      // No known device has been used: a connected controller decides, then an open window selects
      // the keyboard, and without either the PlayStation prompts stay.
      if (present) return static_cast<uint8_t>(found);
      return GameWindowOpen() ? kKeyboardPrompts : kPlayStationPrompts;
  }
}

}  // namespace

void (*ButtonPromptAtlasBuilder)(uint8_t family,
                                 const int32_t menuKeys[16]) = BuildButtonPromptAtlas;

ButtonPromptState& ButtonPrompts() {
  static ButtonPromptState state;
  return state;
}

void NoteKeyboardInput() {
  ButtonPromptState& state = ButtonPrompts();
  state.lastSource = InputSource::Keyboard;
  state.lastStamp = BlankCount();
}

void NoteControllerInput(const ps2host::PadReading& reading) {
  // A resting pad leaves the record alone; otherwise its steady stream of readings would take the
  // prompts away from a keyboard in use.
  if (!ShowsPadActivity(reading.buttons, reading.sticks.data(), reading.l2Trigger,
                        reading.r2Trigger)) {
    return;
  }
  ControllerFamily family;
  // With no controller listed, the layout kind decides alone: the empty name matches no word, so
  // kinds other than 1 and 2 give Xbox.
  if (!FindActiveControllerFamily(&family)) family = DetectControllerFamily(reading.layoutKind, "");
  ButtonPromptState& state = ButtonPrompts();
  state.lastFamily = family;
  state.controllerSeen = true;
  state.lastSource = InputSource::Controller;
  state.lastStamp = BlankCount();
}

ButtonPromptStyle ReadButtonPromptStyle() {
  std::string text = ps2host::Settings::Get(kStyleSetting, "auto");
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "playstation" || text == "ps" || text == "ps2" || text == "dualshock") {
    return ButtonPromptStyle::PlayStation;
  }
  if (text == "xbox") return ButtonPromptStyle::Xbox;
  if (text == "switch" || text == "nintendo") return ButtonPromptStyle::Switch;
  if (text == "keyboard" || text == "kb" || text == "kbm") return ButtonPromptStyle::Keyboard;
  return ButtonPromptStyle::Auto;
}

uint8_t ShownPromptFamily() { return ResolveFamily(ReadButtonPromptStyle()); }

void ApplyButtonPromptStyle(const int32_t menuKeys[16]) {
  const uint8_t family = ResolveFamily(ReadButtonPromptStyle());
  ButtonPromptState& state = ButtonPrompts();
  // The keys matter just for keyboard prompts. The comparison covers 16 values of 4 bytes, so
  // menuKeys must point to a full set.
  const bool keysChanged = family == kKeyboardPrompts &&
                           (!state.keysRecorded || std::memcmp(state.recordedKeys.data(), menuKeys,
                                                               sizeof state.recordedKeys) != 0);
  if (state.atlasBuilt && family == state.atlasFamily && !keysChanged && !state.forceRedraw) {
    return;
  }
  // Cleared together with the build, so one request forces one build and not one per frame.
  state.forceRedraw = false;
  ButtonPromptAtlasBuilder(family, menuKeys);
}

int GetButtonPromptsChoice() { return static_cast<int>(ReadButtonPromptStyle()); }

void SetButtonPromptsChoice(int index) {
  // Clamping comes before the table lookup: -3 stores "auto" and 9 stores "keyboard".
  ps2host::Settings::Set(kStyleSetting, kStyleTexts[std::clamp(index, 0, 4)]);
  ButtonPrompts().forceRedraw = true;
}

void ResetButtonPromptsForTests() {
  ButtonPrompts() = ButtonPromptState{};
  ButtonPromptAtlasBuilder = BuildButtonPromptAtlas;
}

}  // namespace ks2
