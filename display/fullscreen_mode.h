#pragma once

#include <optional>
#include <vector>

struct SDL_Window;

namespace ps2gpu {

struct ScreenMode {
  int width = 0;
  int height = 0;
  float refresh = 0;
};

// Exclusive fullscreen is only worth a mode change when it brings the refresh to a multiple of
// 60 Hz: the index of the fastest such mode at the desktop's size, not above the desktop's
// refresh, or none when the desktop already is one (or no mode fits).
std::optional<size_t> ChooseFullscreenMode(const ScreenMode& desktop,
                                           const std::vector<ScreenMode>& modes);

// The same choice over the window's screen. The chosen mode is SDL's own record.
struct PickedMode {
  int width = 0;
  int height = 0;
  int refresh = 0;
  unsigned format = 0;
  void* driverData = nullptr;
};
std::optional<PickedMode> PickFullscreenMode(SDL_Window* window);

}  // namespace ps2gpu
