// The keyboard layout's own name of a key, as the window system's keyboard map gives it.
#include <SDL.h>

#include "display/host_window.h"

namespace ps2host {

std::string LayoutKeyName(uint32_t virtualKey) {
  if (TheDisplay() == nullptr) return {};
  const int scancode = ScancodeOfVirtualKey(virtualKey);
  if (scancode < 0) return {};
  const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  if (key == SDLK_UNKNOWN) return {};
  const char* name = SDL_GetKeyName(key);
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace ps2host
