#pragma once

#include <immintrin.h>

#include <cstdint>

#include "guest/context.h"
#include "guest/fmac_op.h"

// FMAC arithmetic on a VU register file laid out as lifted::Context (VF, the control registers
// with I and Q, ACC). These run under the caller's float mode and compute no flags.
namespace ps2host {

// All four result lanes of the operation, whatever dest says.
__m128i FmacLanes(const lifted::Context& registers, const FmacOp& op);

// Writes the lanes in dest to ACC, or to VF[fd] when fd is not 0.
void ExecuteFmac(lifted::Context& registers, const FmacOp& op);

// Only computes: lanes in dest get the result, the others 0.
void ComputeFmac(const lifted::Context& registers, const FmacOp& op, uint32_t out[4]);

// Stores the lanes of value that dest selects (bit 3 = x ... bit 0 = w) into target.
void StoreDestLanes(float target[4], __m128i value, uint32_t dest);

}  // namespace ps2host
