#pragma once

#include <cstdint>

namespace lifted {

// PADDB and PSUBB: each of the 16 byte lanes of a 128-bit register (0-7 in the low half, 8-15 in
// the high half) is added, or subtracted when subtract is set, modulo 256; nothing carries across
// lanes.
void MmiPackedByteAddSub(uint64_t* resultLow, uint64_t* resultHigh, uint64_t aLow, uint64_t aHigh,
                         uint64_t bLow, uint64_t bHigh, bool subtract);

}  // namespace lifted
