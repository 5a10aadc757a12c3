/*
 * Converts the CONTROLS rows between option indices and stored settings: getters read the setting
 * and return an index, setters write the value for an index. Nothing is cached here, so a row
 * shows what the settings hold.
 */
#include "game/controls/controls_rows.h"

#include <string>

#include "game/controls/keyboard_mouse_pad.h"
#include "settings/settings.h"

namespace ks2 {

using ps2host::Settings;

int ControllerLayoutRow() { return ModernLayoutSelected() ? 1 : 0; }
void SetControllerLayoutRow(int choice) {
  Settings::Set("controller_layout", choice == 1 ? "modern" : "classic");
}

int InvertLookYRow() { return Settings::GetBool("invert_look_y", false) ? 1 : 0; }
void SetInvertLookYRow(int choice) { Settings::SetBool("invert_look_y", choice == 1); }

int MouseCameraRow() { return Settings::GetBool("mouse_look", true) ? 1 : 0; }
void SetMouseCameraRow(int choice) {
  Settings::SetBool("mouse_look", choice == 1);
  // Off frees the cursor now, not at the next gameplay pad read.
  if (choice == 0) RefreshMouseCapture();
}

// Twenty options, 10 to 200 percent in tens: 100 gives index 9.
int MouseSensitivityRow() { return (MouseSensitivity() - 10) / 10; }
void SetMouseSensitivityRow(int choice) {
  // Out-of-range choices are pinned: 9 stores 100, 25 stores 200, -1 stores 10.
  const int percent = choice >= 20 ? 200 : choice < 0 ? 10 : choice * 10 + 10;
  Settings::Set("mouse_sensitivity", std::to_string(percent));
}

int InvertMouseYRow() { return Settings::GetBool("invert_mouse_y", false) ? 1 : 0; }
void SetInvertMouseYRow(int choice) { Settings::SetBool("invert_mouse_y", choice == 1); }

}  // namespace ks2
