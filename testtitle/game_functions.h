#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the game range (ee/game.S, and the GS setup entry in ee/kernel.S), at the
// game's own addresses.
void GmMain(Context& c);
void GmScene(Context& c);
void GmBlank(Context& c);
void GmGsSetup(Context& c);
void GmCheck(Context& c);
void GmMissionLoop(Context& c);
void GmFrameBoundary(Context& c);
void GmGsSetupEntry(Context& c);
void GmMovie(Context& c);
void GmMovieFields(Context& c);
void GmMovieFrame(Context& c);
void GmReadPad(Context& c);
void GmFreePlaySetup(Context& c);
void GmPlayerSetup(Context& c);
void GmMapOverlay(Context& c);
void GmPauseMenu(Context& c);
void GmStartCheck(Context& c);
void GmPadInput(Context& c);
void GmCamera(Context& c);

}  // namespace lifted
