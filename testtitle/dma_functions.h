#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the DMA range (ee/dma.S).
void DmDemo(Context& c);
void DmHandler(Context& c);

}  // namespace lifted
