#pragma once

#include <immintrin.h>

#include <cstdint>

#include "guest/context.h"
#include "guest/fmac_op.h"

// VU0 macro-mode FMAC instructions for translated code. Both take fd, fs, ft and dest from the
// instruction word and only op, source and accumulator from the descriptor, which translated code
// builds inline.
namespace lifted {

// One FMAC instruction under the VU float mode (set and restored here); returns all four lanes.
__m128i Vu0Fmac(Context& context, uint32_t word, const ps2host::FmacOp& op);

// For runs of FMAC instructions: the caller has set the VU float mode (see
// ps2host::VuFloatMode) unless Cop2ExactFloat is set.
void Vu0FmacNoFlags(Context& context, uint32_t word, const ps2host::FmacOp& op);

}  // namespace lifted
