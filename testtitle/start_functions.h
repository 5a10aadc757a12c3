#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the host start-up range (ee/start.S).
void TitleStart(Context& c);
void StExitFive(Context& c);
void StTrap(Context& c);
void StSpin(Context& c);
void StFault(Context& c);

}  // namespace lifted
