#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the IPU range (ee/ipu.S).
void IpDemo(Context& c);
void IpChecksum(Context& c);
void IpWaitEnds(Context& c);
void IpFromHandler(Context& c);
void IpToHandler(Context& c);

}  // namespace lifted
