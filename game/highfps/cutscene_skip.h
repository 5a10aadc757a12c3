#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// Process-wide, on the EE thread.
struct CutsceneSkipState {
  bool skipRequested = false;
  bool skipping = false;
  uint32_t skippedFrames = 0;
  bool startLatched = false;
  uint64_t windowKeptAlive = 0;  // calls made to keep the window answering while skipping
};

CutsceneSkipState& TheCutsceneSkip();

// A skip may begin or go on: no link mode, the cutscene bytes say it plays and may be cut short.
bool CutsceneSkippable();

// The game's own calls when Start asks for a skip, each on a copy of the context.
void BeginCutsceneSkip(const lifted::Context& context);

// Registers the cutscene skip's overrides around the mission loop; their handlers also carry the
// passes without a game step of high frame rates.
void RegisterCutsceneSkipOverrides();

}  // namespace ks2
