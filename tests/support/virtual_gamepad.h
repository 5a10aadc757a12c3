#pragma once

#include <SDL.h>

#include <cstring>

namespace ks2test {

// An SDL virtual joystick shaped as a game controller, every axis and button present; callers
// add ids and callbacks before attaching it.
inline SDL_VirtualJoystickDesc GamepadDesc(const char* name = "Virtual pad") {
  SDL_VirtualJoystickDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = name;
  return desc;
}

}  // namespace ks2test
