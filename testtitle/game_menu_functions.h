#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the garage menu's frame, its windows and backdrops (ee/game_menu.S and the
// window routines of ee/game_widescreen.S).
void GmMenuFrame(Context& c);
void GmMenuPut(Context& c);
void GmMenuWindowDraw(Context& c);
void GmMenuChainAdd(Context& c);
void GmMenuThreeSlice(Context& c);
void GmMenuBordered(Context& c);
void GmMenuAlt(Context& c);
void GmMenuBackdrop(Context& c);
void GmMenuVignette(Context& c);

}  // namespace lifted
