/*
 * Takes the place of three controls entry points in a build without the PC controls: each call is
 * counted, and the first is reported on stderr.
 */
#include <cstdio>

#include "game/controls/keyboard_mouse_pad.h"
#include "game/stand_in_calls.h"

namespace ks2 {
namespace {

// Each caller passes its own static flag, so every function gets one note.
void SayOnce(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "[game] stand-in: %s does nothing; the PC controls are not built\n", what);
}

}  // namespace

void ReloadPlayBindings() {
  static bool said = false;
  SayOnce(said, "ReloadPlayBindings");
  ++TheStandInCalls().reloadPlayBindings;
}

void ReloadMenuBindings() {
  static bool said = false;
  SayOnce(said, "ReloadMenuBindings");
  ++TheStandInCalls().reloadMenuBindings;
}

void RefreshMouseCapture() {
  static bool said = false;
  SayOnce(said, "RefreshMouseCapture");
  ++TheStandInCalls().refreshMouseCapture;
}

}  // namespace ks2
