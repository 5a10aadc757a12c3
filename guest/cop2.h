#pragma once

#include <cstdint>

#include "guest/context.h"

namespace lifted {

// Executes one VU0 macro-mode COP2 word that is not an inline FMAC call: FMAC words, the integer,
// conversion, move, division and random-number instructions. Runs under the VU float mode (unless
// Cop2ExactFloat) and restores the caller's mode. Throws Abort {word, kind 5} for what it does
// not implement (VCALLMS, VCALLMSR, the VI load/store forms and unassigned codes).
void Cop2(Context& context, uint32_t word);

}  // namespace lifted
