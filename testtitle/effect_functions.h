#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the PC effects range (ee/effect.S).
void FxDemo(Context& c);

}  // namespace lifted
