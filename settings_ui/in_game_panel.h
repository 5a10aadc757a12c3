#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings_ui/panel_keys.h"
#include "settings_ui/panel_state.h"

namespace ks2::settings {

// The settings panel over the running game: one per process, driven from the window's pump.
struct InGamePanel {
  bool open = false;
  // Closed while panel keys were still held; cleared once all ten are up.
  bool hold = false;
  PanelState state;
  // The render key of the picture last handed to the overlay; empty forces the next render.
  std::string lastRenderKey;
  PanelKeyRepeat keys;
  // While the panel holds the input the game's pad hooks note no device; the panel does.
  PanelInputDevice inputDevice;
  int32_t backgroundWidth = 0;
  int32_t backgroundHeight = 0;
  std::vector<uint32_t> background;
  // PS2HOST_PANEL_DUMP, read at the first render.
  bool dumpFolderRead = false;
  std::optional<std::string> dumpFolder;
  int32_t dumpCounter = 0;
};

InGamePanel& TheInGamePanel();
// Tests: the panel as at start.
void ResetInGamePanelForTesting();

struct PanelCanvasSize {
  int width = 0;
  int height = 0;
};
// The panel's canvas for a window of W x H pixels: 16 pixels of margin where the window has room,
// the launcher's 1280 x 720 at most and 320 x 240 at least, in the launcher's shape.
PanelCanvasSize InGamePanelCanvasSize(int windowWidth, int windowHeight);

// Once per window pump: the panel keys, opening and closing, the panel's input and its picture.
void PanelTick();
// The panel holds the game's input: open, or closed with its keys still down.
bool PanelIsOpen();
// Opens the panel (nothing when it is open).
void OpenPanel();
// Draws the panel and hands the picture to the overlay when its render key changed (or always,
// with force); dumps it when PS2HOST_PANEL_DUMP names a folder.
void RenderPanelOverlay(bool force);

}  // namespace ks2::settings
