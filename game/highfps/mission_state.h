#pragma once

// The game's side of high frame rates inside the mission loop: whether pacing applies to a pass,
// the game words held still over a picture without a game step, the calls deferred until the
// blended values are in place, and the render pass that drives the pacing engine.

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// Process-wide, on the EE thread.
struct MissionState {
  bool missionOn = false;
  uint32_t missionGp = 0;
  bool nonStepPicture = false;
  bool holdWordSaved = false;
  uint32_t savedHoldWord = 0;
  bool stateWordSaved = false;
  uint32_t savedStateWord = 0;
  bool deferredTerrainKick = false;
  uint32_t deferredKickA0 = 0;
  bool deferredObjectList = false;
  int32_t stepCounter = 0;
  bool blendEnabled = false;
  bool blendEnabledRead = false;
};

MissionState& TheMissionState();

// Mission-loop pacing applies: the mission state is on, or the pacing engine is raised.
bool HighFpsPacingInForce();

// Around the game's frame boundary: the pass start puts back what the last pass held; the pass
// end asks the engine whether the next pass gets a game step.
void BeginMissionFrame(lifted::Context& context, bool inMissionLoop);
void EndMissionFrame(lifted::Context& context, bool inMissionLoop);

// Ends pacing for the mission: guest memory put back, captures forgotten, the engine back at its
// base rate with the reason logged.
void LeaveHighFpsMission(const char* reason);

// The render pass; false when the mission state is off and the caller must run the render.
bool RenderHighFpsPicture(lifted::Context& context);

// On a picture without a game step: the HUD drawn with its state kept, the dialogue box redrawn
// from its current kind. False on a step picture, where the caller runs the game's own.
bool DrawHudKeepingState(lifted::Context& context);
bool RedrawDialogueBox(lifted::Context& context);

// Game addresses shared with the cutscene skip.
inline constexpr uint32_t kLinkModeByte = 0x2B6902;
inline constexpr uint32_t kRenderFunction = 0x12B600;
inline constexpr uint32_t kTerrainKickFunction = 0x10E1B0;
inline constexpr uint32_t kObjectListFunction = 0x12B5D0;
inline constexpr uint32_t kHudFunction = 0x115078;

}  // namespace ks2
