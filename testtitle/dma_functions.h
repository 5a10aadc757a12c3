#pragma once

#include "guest/context.h"

namespace lifted {

// Translation of the DMA range (ee/dma.S).
void DmDemo(Context& c);

}  // namespace lifted
