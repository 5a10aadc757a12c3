#pragma once

#include <cstdint>

namespace ps2host {

// The guest address of the DMA data word being processed; the DMA and VIF layers write it, the GS
// model reads it only to label its trace output.
extern uint32_t CurrentSourceAddress;

}  // namespace ps2host
