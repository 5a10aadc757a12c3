#pragma once

#include <cstdint>

#include "guest/fmac_op.h"

namespace ps2host {

// Decodes a COP2 word (or a VU upper instruction turned into one by ORing 0x4A000000 into its low
// 25 bits). False when the word is no FMAC instruction; out is then untouched.
bool DecodeCop2Fmac(uint32_t word, FmacOp* out);

}  // namespace ps2host
