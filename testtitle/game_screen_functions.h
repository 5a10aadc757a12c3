#pragma once

#include <cstdint>

#include "guest/context.h"

namespace lifted {

// Translations of the game range's screens, reticles and message box (ee/game_screen.S and
// ee/game_screen.inc).
void GmPauseDraw(Context& c);
void GmTitleMenu(Context& c);
void GmTitleScreen(Context& c);
void GmVsHud(Context& c);
void GmVsRadar(Context& c);
void GmVsAp(Context& c);
void GmReticlePivot(Context& c);
void GmTargetReticles(Context& c);
void GmScreenSprite(Context& c);
void GmScreens(Context& c);
void GmReticleSprites(Context& c);
void GmSplash(Context& c);

// GM_SCREEN_MESSAGE box: while the screens show the message box, box n is drawn as the tail of
// the routine (true); otherwise nothing happens (false).
bool GmScreenMessage(Context& c, uint32_t box);

}  // namespace lifted
