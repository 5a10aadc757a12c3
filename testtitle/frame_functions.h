#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the frame loop range (ee/frame.S).
void FlDemo(Context& c);
void FlPadOpen(Context& c);
void FlCopy(Context& c);
void FlStart(Context& c);
void FlChain(Context& c);

}  // namespace lifted
