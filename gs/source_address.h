#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// Guest address of the DMA data word being interpreted: the feeders (DMA, the VIF streams) write
// it; the GS model reads it only to label its trace output.
extern std::atomic<uint32_t> CurrentSourceAddress;

}  // namespace ps2host
