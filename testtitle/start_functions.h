#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the host start-up range (ee/start.S).
void TitleStart(Context& c);
void StExitFive(Context& c);
void StTrap(Context& c);
void StSpin(Context& c);
void StFault(Context& c);
void StWaitBlanks(Context& c);
void StBlankHandler(Context& c);
void StFrames(Context& c);
void StCheckLog(Context& c);
void StCheckLogs(Context& c);
void StRunAll(Context& c);

}  // namespace lifted
