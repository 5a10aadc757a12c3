#pragma once

#include <array>
#include <cstdint>

#include "prompts/button_prompt_atlas.h"
#include "prompts/controller_family.h"

namespace ps2host {
struct PadReading;
}

namespace ks2 {

// The setting "button_prompts": a fixed family, or AUTO (follow the last device used).
enum class ButtonPromptStyle : int {
  Auto = 0,
  PlayStation = 1,
  Xbox = 2,
  Switch = 3,
  Keyboard = 4
};

enum class InputSource : uint32_t { None = 0, Controller = 1, Keyboard = 2 };

// What the prompts follow and what the atlas last showed. One process-wide record; EE thread only.
struct ButtonPromptState {
  InputSource lastSource = InputSource::None;
  // The kernel's blank count when lastSource was recorded.
  uint64_t lastStamp = 0;
  ControllerFamily lastFamily = ControllerFamily::Xbox;
  bool controllerSeen = false;
  bool forceRedraw = false;
  // Written by every atlas build.
  bool atlasBuilt = false;
  uint8_t atlasFamily = 0;
  bool keysRecorded = false;
  std::array<int32_t, 16> recordedKeys{};
};
ButtonPromptState& ButtonPrompts();

// Keyboard or mouse input reached the game.
void NoteKeyboardInput();
// A pad frame record of port 0 or 1; counts only when it shows activity.
void NoteControllerInput(const ps2host::PadReading& reading);

ButtonPromptStyle ReadButtonPromptStyle();

// The atlas family (kPlayStationPrompts ... kKeyboardPrompts) that the style shows now, resolved
// as the per-frame evaluation resolves it but without building anything: what the launcher's and
// the settings panel's own prompts follow.
uint8_t ShownPromptFamily();

// Once per pad frame: resolves the family to show and rebuilds the atlas when it changed, when
// the keyboard's menu keys changed while keyboard prompts show, or when a redraw was forced.
// menuKeys: the "game" binding set in pad bit order.
void ApplyButtonPromptStyle(const int32_t menuKeys[16]);

// The in-game row's get and set: the style's index; set clamps it to 0..4, stores the setting
// and forces one redraw.
int GetButtonPromptsChoice();
void SetButtonPromptsChoice(int index);

// The build that ApplyButtonPromptStyle calls; BuildButtonPromptAtlas unless a test counts builds.
extern void (*ButtonPromptAtlasBuilder)(uint8_t family, const int32_t menuKeys[16]);

// Tests: the record as at start-up.
void ResetButtonPromptsForTests();

}  // namespace ks2
