#pragma once

#include <cstdint>

#include "game/widescreen/hud_placement.h"
#include "guest/context.h"

namespace ks2 {

// One of the in-game HUD's drawing routines: the element it draws, where that sits on a 4:3
// field and the anchor it takes under the "corners" layout.
struct HudSlot {
  uint32_t address;
  const char* label;
  char tag[3];
  uint32_t cornersDefault;
};

// The 47 slots: the main HUD's 34, then the split screen's and the replay's 13.
inline constexpr int kHudSlotCount = 47;
inline constexpr int kMainHudSlotCount = 34;
const HudSlot& HudSlotRow(int row);

// Runs the slot routine of a row with its element named in the current placement (and hidden
// while the open editor blinks it).
void RunHudSlot(lifted::Context& context, int row);

// The override of row kRow: the whole family is this one handler.
template <int kRow>
void HudSlotOverride(lifted::Context& context) {
  static_assert(kRow >= 0 && kRow < kHudSlotCount);
  RunHudSlot(context, kRow);
}

}  // namespace ks2
