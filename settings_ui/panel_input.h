#pragma once

#include <vector>

#include "display/display.h"
#include "settings_ui/panel_keys.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/setting_schema.h"

namespace ks2::settings {

// Ticks a key capture waits for a key (6 s at 60 ticks a second).
inline constexpr uint64_t kCaptureTicks = 360;

// One tick of the settings panel's input: the panel keys as press edges and auto-repeats, the
// pointer in canvas pixels (bit 0 left, bit 2 right) and the canvas size. Moves the selection,
// switches tabs, steps and drags values, scrolls, resets and captures keys for binding rows; true
// asks the host to close the panel.
bool HandlePanelInput(PanelState& state, bool inLauncher, const PanelKeys& edges,
                      const PanelKeys& repeats, const ps2gpu::PointerState& pointer,
                      int canvasWidth, int canvasHeight);

// Steps the selected row of the tab's rows by delta (-1 or +1): a choice to its neighbour
// (wrapping), a range value along its step grid (clamped), a binding row into key capture.
void StepSelectedRow(PanelState& state, const std::vector<const SettingRow*>& rows, int delta,
                     bool inLauncher);

// Sets the range row at index to the grid value under the pointer's x on its slider.
void SetSliderFromPointer(const std::vector<const SettingRow*>& rows, int index, float pointerX,
                          const PanelLayout& layout, bool inLauncher);

}  // namespace ks2::settings
