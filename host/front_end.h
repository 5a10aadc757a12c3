#pragma once

#include <string>

namespace ps2host {

// The disc a front-end mode starts with. The executable folder holds "pc_settings.ini", the
// memory cards and the log.
struct FrontEndDisc {
  bool chosen = false;      // false: the player cancelled the plain mode's dialog, or none showed
  std::string path;         // may be empty in the launcher mode (the launcher finds one)
  std::string unavailable;  // why the plain mode's dialog could not be shown at all
};

// A relative setting "disc" is taken from the executable's folder, normalised lexically.
std::string ResolveDiscSetting(const std::string& setting, const std::string& executableFolder);

// Launcher mode: the setting "disc", else the first usable image beside the executable. The
// launcher checks the image itself. Loads the settings and sets the game identity's folders.
FrontEndDisc LauncherModeDisc(const std::string& executableFolder);

// Plain mode: the setting "disc" when it passes the check, else an image beside the executable,
// else the open-file dialog until a usable image is chosen (a warning box names the reason for
// each unusable one) or the dialog is cancelled or cannot be shown. Saves an accepted path as the
// setting "disc".
FrontEndDisc PlainModeDisc(const std::string& executableFolder);

}  // namespace ps2host
