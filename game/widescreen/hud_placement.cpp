/*
 * Holds the process-wide placement and menu frame records that the drawing code consults.
 * ScopedPlacement swaps the current placement and restores it on leaving, so nested drawing gets
 * its outer placement back.
 */
#include "game/widescreen/hud_placement.h"

namespace ks2 {

const char* HudAnchorName(uint32_t anchor) {
  switch (anchor) {
    case kAnchorLeft:
      return "left";
    case kAnchorRight:
      return "right";
    case kAnchorStretch:
      return "stretch";
    default:
      return "centre";
  }
}

HudPlacement& CurrentPlacement() {
  static HudPlacement placement;
  return placement;
}

int32_t& VsNestingDepth() {
  static int32_t depth = 0;
  return depth;
}

// The old placement is copied in the initialiser list, before the body overwrites it.
ScopedPlacement::ScopedPlacement(const HudPlacement& placement) : saved_(CurrentPlacement()) {
  CurrentPlacement() = placement;
}

ScopedPlacement::~ScopedPlacement() { CurrentPlacement() = saved_; }

MenuFrameState& TheMenuFrame() {
  static MenuFrameState state;
  return state;
}

void ClearMenuFrame() {
  MenuFrameState& state = TheMenuFrame();
  state.garageModel = 0;
  state.fullWidthWindow = 0;
  state.panels.clear();
  state.windows.clear();
}

// Edges count as inside: a window starting at x0 = 100 accepts x = 96 but not 95.
bool PointInMenuWindow(float x, float y) {
  constexpr float kMargin = 4.0f;
  for (const MenuWindowRect& window : TheMenuFrame().windows) {
    if (x >= window.x0 - kMargin && x <= window.x1 + kMargin && y >= window.y0 - kMargin &&
        y <= window.y1 + kMargin) {
      return true;
    }
  }
  return false;
}

}  // namespace ks2
