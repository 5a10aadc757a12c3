#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the game range's HUD and 2D kicks: the HUD kick and its slots, the sheet
// sprite builders, and the menu's kick, header text, scissor and submenu 2D (their parts of
// ee/game_mission.S and ee/game.S).
void GmHudKick(Context& c);
void GmHudSheet(Context& c);
void GmHudSheetClamp(Context& c);
void GmHudRadar(Context& c);
void GmHudAp(Context& c);
void GmHudEnergy(Context& c);
void GmHudWeapon(Context& c);
void GmHudTimer(Context& c);
void GmHudHeat(Context& c);
void GmHudPacket(Context& c);
void GmHudDraw(Context& c);
void GmMenuScissor(Context& c);
void GmMenuKick(Context& c);
void GmHeaderText(Context& c);
void GmSubmenuKick(Context& c);

}  // namespace lifted
