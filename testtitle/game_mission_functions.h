#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the mission loop's stand-ins and the mission's simulation (ee/game_mission.S,
// and the stand-ins of ee/game.S beside the mission loop).
void GmPadEdge(Context& c);
void GmTerrainKick(Context& c);
void GmHud(Context& c);
void GmObjectList(Context& c);
void GmRender(Context& c);
void GmTerrainBuild(Context& c);
void GmSoundTick(Context& c);
void GmBgmPoll(Context& c);
void GmMusicStop(Context& c);
void GmCutsceneSfx(Context& c);
void GmSkipScene(Context& c);
void GmDialogueFrame(Context& c);
void GmDialogueText(Context& c);
void GmMessages(Context& c);
void GmSkipDialogue(Context& c);
void GmDialogueBox(Context& c);
void GmStep(Context& c);
void GmPlaceAll(Context& c);
void GmPutCamera(Context& c);
void GmPassCheck(Context& c);
void GmMissionStart(Context& c);
void GmMusicFade(Context& c);
void GmPadPoll(Context& c);
void GmBlankWait(Context& c);

}  // namespace lifted
