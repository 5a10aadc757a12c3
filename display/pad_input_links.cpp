// Installs the host's input devices for the pads, which cannot see the display.

#include "display/display.h"
#include "display/host_window.h"
#include "iop_services/pad_input_link.h"

namespace ps2host {
namespace {

// The initializer runs during static initialization for its side effect, filling the link; the
// bool only gives it something to initialize. The lambdas look the display up on each call, so it
// may appear or go later: without one, focus uses the fallback, pad reads fail and rumble is
// ignored.
[[maybe_unused]] const bool kInstalled = [] {
  PadInputLink& link = ThePadInputLink();
  link.windowHasFocus = [] {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr ? display->HasInputFocus() : FallbackWindowHasFocus();
  };
  link.keyDown = &KeyDown;
  link.listControllers = &ListControllers;
  link.padState = [](uint32_t id, ps2gpu::PadState* state) {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr && display->PadState(id, state);
  };
  link.setRumble = [](uint32_t large, uint32_t small) {
    ps2gpu::Display* display = TheDisplay();
    if (display != nullptr) display->SetRumbleAll(static_cast<int>(large), static_cast<int>(small));
  };
  return true;
}();

}  // namespace
}  // namespace ps2host
