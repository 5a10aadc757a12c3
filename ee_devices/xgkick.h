#pragma once

#include <cstdint>

#include "ee_devices/vu.h"

namespace ps2host {

// Most GIF tags one XGKICK walks; a packet without EOP ends there.
inline constexpr uint32_t kXgkickTagLimit = 4096;

// Sends the GIF packet at quadword address (masked to data memory) to the unit's XGKICK hooks at
// once: the block hook gets the packet in pieces up to the end of data memory, else the quadword
// hook gets one call per quadword, else the packet is skipped. Called by the interpreter and by
// translated and JIT code.
void Xgkick(Vu& unit, uint32_t address);

}  // namespace ps2host
