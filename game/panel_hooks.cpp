/*
 * Defines the panel hooks and one shared offer, built on first use so static initialisers can fill
 * it.
 */
#include "game/panel_hooks.h"

namespace ps2host {

void (*PanelTickHook)() = nullptr;
bool (*PanelIsOpenHook)() = nullptr;
void (*PanelOpenHook)() = nullptr;

PanelHookOffer& OfferedPanelHooks() {
  static PanelHookOffer offer;
  return offer;
}

}  // namespace ps2host
