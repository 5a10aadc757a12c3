#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of testtitle/ee/sound.S (range 0x00178000-0x0017FFFF).
void SoLog(Context& c);
void SoCall(Context& c);
void SoStage(Context& c);
void SoStatus(Context& c);
void SoNote(Context& c);
void SoDemo(Context& c);

}  // namespace lifted
