/*
 * Picks a display mode for exclusive fullscreen on the window's screen. PickFullscreenMode gathers
 * SDL's modes, lets ChooseFullscreenMode pick by size and refresh alone, and uses the returned
 * index to fetch SDL's record. An SDL error and the lack of a fitting mode both give an empty
 * result.
 */
#include "display/fullscreen_mode.h"

#include <SDL.h>

#include <cmath>

namespace ps2gpu {

namespace {

// Within 1 % of a multiple of 60 Hz.
bool NearMultipleOf60(float refresh) {
  // Rounds to the nearest multiple: 119.88 gives n = 2 and is 0.12 off against a limit of 1.2; 144
  // also gives 2 but is 24 off.
  const int n = static_cast<int>(refresh / 60.0f + 0.5f);
  return n > 0 && std::fabs(refresh - 60.0f * static_cast<float>(n)) < 0.6f * static_cast<float>(n);
}

}  // namespace

std::optional<size_t> ChooseFullscreenMode(const ScreenMode& desktop,
                                           const std::vector<ScreenMode>& modes) {
  if (NearMultipleOf60(desktop.refresh)) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < modes.size(); ++i) {
    const ScreenMode& mode = modes[i];
    if (mode.width != desktop.width || mode.height != desktop.height) continue;
    if (!NearMultipleOf60(mode.refresh) || mode.refresh > desktop.refresh + 0.5f) continue;
    // For a 144 Hz desktop with 60, 120 and 240 Hz modes this ends on 120; equal rates keep the
    // first.
    if (!best || mode.refresh > modes[*best].refresh) best = i;
  }
  return best;
}

std::optional<PickedMode> PickFullscreenMode(SDL_Window* window) {
  const int screen = SDL_GetWindowDisplayIndex(window);
  if (screen < 0) return std::nullopt;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(screen, &desktop) != 0) return std::nullopt;
  std::vector<SDL_DisplayMode> sdlModes;
  std::vector<ScreenMode> modes;
  const int count = SDL_GetNumDisplayModes(screen);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(screen, i, &mode) != 0) continue;
    // Both lists grow together, after the failure check, so an index into one fits the other.
    sdlModes.push_back(mode);
    modes.push_back({mode.w, mode.h, static_cast<float>(mode.refresh_rate)});
  }
  const std::optional<size_t> chosen =
      ChooseFullscreenMode({desktop.w, desktop.h, static_cast<float>(desktop.refresh_rate)}, modes);
  if (!chosen) return std::nullopt;
  const SDL_DisplayMode& mode = sdlModes[*chosen];
  return PickedMode{mode.w, mode.h, mode.refresh_rate, mode.format, mode.driverdata};
}

}  // namespace ps2gpu
