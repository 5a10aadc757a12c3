#pragma once

#include <cstdint>
#include <string>

#include "canvas/canvas.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/setting_schema.h"

namespace ks2::settings {

// Paints one whole picture of the PC SETTINGS panel over what the canvas holds. Writes the tab,
// row and scroll back clamped; when layout is given it receives the layout of this picture.
// Nothing is drawn and the state is kept when the context lists no tab.
void DrawSettingsPanel(Canvas& canvas, PanelState& state, bool inLauncher,
                       PanelLayout* layout = nullptr);

// The hint bar's text: a notice while it lasts (with its alert flag), else what the selection
// offers. The tab is the current one and the state's row already clamped.
std::string PanelHintText(const PanelState& state, const VisibleTab& tab, bool* alert);

// "Saved to " and the store's path, "pc_settings.ini" for none; a path of more than 58 bytes
// shows as "..." and its last 55.
std::string SavedToText(const std::string& path);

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
  // The prompt atlas's family: 0 PlayStation, 1 Xbox, 2 Nintendo, 3 keyboard.
  uint8_t family = 0;
};

// A button glyph of the context's family at x with its label after it, in the selection cyan.
void DrawButtonPrompt(const ButtonPromptContext& context, float x, char glyph,
                      const std::string& label);

}  // namespace ks2::settings
