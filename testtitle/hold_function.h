#pragma once

#include "guest/context.h"

namespace lifted {

// Translation of the start range's StHold (ee/start.S): the frame cleared and the GS and PC
// effects ranges' packets sent again after every vertical blank, for ever.
void StHold(Context& c);

}  // namespace lifted
