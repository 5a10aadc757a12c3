#pragma once

#include <cstdint>

#include "guest/override_map.h"

namespace ks2 {

// One row of the widescreen registration table: the guest function and the override's name. A
// row whose handler is not built yet has a null handler and is left out of the registration.
struct WidescreenOverrideRow {
  uint32_t address;
  const char* name;
  ps2host::OverrideHandler handler;
};

// The 83 rows in registration order.
const WidescreenOverrideRow* WidescreenOverrideRows(int* count);

// Registers the widescreen overrides (projection, HUD, menus, movies) and the DISPLAY rows.
void RegisterWidescreenOverrides();

// The once-a-frame widescreen step, run before each of the game's frames: a HUD layout changed
// elsewhere, the HUD editor, and the projections kept in step with the aspect.
void UpdateWidescreenFrame();

// The ASPECT RATIO, HUD LAYOUT and MENU LAYOUT rows' choices (the in-game menu calls them).
int AspectChoice();
void ChooseAspect(int index);
int HudLayoutChoice();
void ChooseHudLayout(int index);
int MenuLayoutChoice();
void ChooseMenuLayout(int index);

}  // namespace ks2
