/*
 * Satisfies callers of ResetHudLayoutState without building a layout: it logs one notice per run
 * and counts every call.
 */
#include <cstdio>

#include "game/stand_in_calls.h"
#include "game/widescreen/hud_layout_state.h"

namespace ks2 {

void ResetHudLayoutState() {
  static bool said = false;
  if (!said) {
    said = true;
    std::fprintf(
        stderr, "[game] stand-in: ResetHudLayoutState does nothing; the HUD layout is not built\n");
  }
  ++TheStandInCalls().resetHudLayoutState;
}

}  // namespace ks2
