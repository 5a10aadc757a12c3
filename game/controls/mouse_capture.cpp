// The raw mouse camera's hold on the mouse: relative mouse mode of the window while gameplay may
// use the mouse, released everywhere else.
#include <cstdio>

#include "display/host_window.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/entry_point_calls.h"
#include "game/menu_hold.h"
#include "game/widescreen/hud_editor.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

bool WindowFocused() {
  ps2gpu::Display* display = ps2host::TheDisplay();
  return display != nullptr ? display->HasInputFocus() : ps2host::FallbackWindowHasFocus();
}

// The note tells a player (and a test driving the mouse) when motion starts to turn the camera.
void TellDisplay(bool relative) {
  if (ps2gpu::Display* display = ps2host::TheDisplay()) display->SetRelativeMouse(relative);
  std::fprintf(stderr, relative ? "[controls] the mouse camera holds the mouse\n"
                                : "[controls] the mouse camera lets the mouse go\n");
}

void ClearMouseState(ControlsState& state) {
  state.mouseSkipFrames = 0;
  state.mouseHeldMask = 0;
  state.mouseDx = 0;
  state.mouseDy = 0;
  state.wheelAccumulator = 0;
  state.wheelPending = 0;
  state.wheelPulse = false;
}

// Motion and clicks made while the mouse was free must not reach the camera later.
void DrainMouse() {
  ps2gpu::MouseState dropped;
  ps2host::ReadMouse(&dropped);
}

}  // namespace

void UpdateMouseCapture() {
  ControlsState& state = TheControlsState();
  const bool focused = WindowFocused();
  bool want = focused && ps2host::Settings::GetBool("mouse_look", true);
  if (want &&
      (MenuHoldsInput() || HudEditorIsOn() || state.pauseMenuActive || state.mapOverlayActive)) {
    want = false;
  }
  bool arm = want && focused && !state.windowFocused;
  if (want != state.mouseCaptured) {
    state.mouseCaptured = want;
    TellDisplay(want);
    if (want) {
      arm = true;
    } else {
      ClearMouseState(state);
    }
  }
  if (arm) {
    // The click that focused or captured the window must not fire.
    state.mouseSkipFrames = 2;
    ps2gpu::MouseState first;
    if (ps2host::ReadMouse(&first)) state.mouseHeldMask = first.held;
  }
  if (!state.mouseCaptured) DrainMouse();
  state.windowFocused = focused;
}

void RefreshMouseCapture() {
  ++TheEntryPointCalls().refreshMouseCapture;
  ControlsState& state = TheControlsState();
  const bool focused = WindowFocused();
  if (state.mouseCaptured) {
    state.mouseCaptured = false;
    TellDisplay(false);
    ClearMouseState(state);
    // A capture made again meanwhile keeps its pending motion.
    if (!state.mouseCaptured) DrainMouse();
  } else {
    DrainMouse();
  }
  state.windowFocused = focused;
}

}  // namespace ks2
