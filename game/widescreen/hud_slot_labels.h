#pragma once

#include <cstdint>

namespace ks2 {

// The in-game HUD's drawing routines: the element each draws and where it sits on a 4:3 field.
struct HudSlotLabel {
  uint32_t address;
  const char* label;
  char tag[3];
};

// The 47 HUD-slot routines, main HUD first, then the VS split screen's.
const HudSlotLabel* HudSlotLabels(int* count);
// The label of the slot routine at the address; null for any other address.
const char* HudSlotLabelOf(uint32_t address);

}  // namespace ks2
