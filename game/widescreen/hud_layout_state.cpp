/*
 * Applies the current HUD layout to the editor and remembers it, so that a later change can be
 * noticed by comparison.
 */
#include "game/widescreen/hud_layout_state.h"

#include "game/entry_point_calls.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/hud_editor.h"

namespace ks2 {
namespace {

// Before the first reset, "corners" counts as the remembered layout.
uint8_t& RememberedCorners() {
  static uint8_t corners = 1;
  return corners;
}

}  // namespace

void ResetHudLayoutState() {
  const bool corners = HudLayoutCorners();
  RememberedCorners() = corners ? 1 : 0;
  ConfigureHudEditor(corners);
  ClearHudAnchorCache();
  ++TheEntryPointCalls().resetHudLayoutState;
}

bool HudLayoutChangedSinceReset() { return (HudLayoutCorners() ? 1 : 0) != RememberedCorners(); }

}  // namespace ks2
