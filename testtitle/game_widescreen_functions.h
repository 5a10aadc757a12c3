#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the game range's projection set-ups, the garage scene and the submenu model
// (ee/game_widescreen.S and their part of ee/game.S).
void GmMenuProjection(Context& c);
void GmGarageModel(Context& c);
void GmGarageScene(Context& c);
void GmSubmenuProjection(Context& c);
void GmSubmenuSubmit(Context& c);
void GmProjection(Context& c);
void GmCutsceneFov(Context& c);
void GmDrawPlayer(Context& c);
void GmDrawScene(Context& c);
void GmSceneEdge(Context& c);

}  // namespace lifted
