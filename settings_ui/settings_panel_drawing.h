#pragma once

#include <cstdint>
#include <string>

#include "launcher/ui/canvas.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/panel_state.h"

namespace ks2::settings {

// Paints one whole picture of the PC SETTINGS panel over what the canvas holds. Writes the tab,
// row and scroll back clamped; when layout is given it receives the layout of this picture.
// Nothing is drawn and the state is kept when the context lists no tab.
void DrawSettingsPanel(Canvas& canvas, PanelState& state, bool inLauncher,
                       PanelLayout* layout = nullptr);

// What the help frame's value lines share.
struct ValueLineContext {
  Canvas* canvas = nullptr;
  float hx = 0.0f;
  float hw = 0.0f;
  int labelSize = 9;
  int valueSize = 9;
  float s = 1.0f;
};

// A rule, the label at the left and the value upper-cased at the right, 32 s high.
void DrawValueLine(const ValueLineContext& context, float y, const std::string& label,
                   const std::string& value, uint32_t valueColour);

// What the bottom bar's button prompts share.
struct ButtonPromptContext {
  Canvas* canvas = nullptr;
  float r = 11.0f;
  float cy = 0.0f;
  float bandTop = 0.0f;
  float bandHeight = 0.0f;
  float s = 1.0f;
  int labelSize = 13;
};

// A button glyph at x with its label after it, in the selection cyan.
void DrawButtonPrompt(const ButtonPromptContext& context, float x, char glyph,
                      const std::string& label);

}  // namespace ks2::settings
