#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

// The pair limit of a microprogram started from the EE.
inline constexpr uint64_t kVu0CallCycleLimit = 16777216;

// VCALLMSR for translated code, after it has written CMSAR0 (VI27): runs the VU0 microprogram at
// CMSAR0 x 8 on the context's VF, VI and ACC, which travel into VU0 and back. ra is the caller's
// to restore, as for any call out.
void Vcallmsr(lifted::Context& context);

// The same with an explicit start byte address in VU0 micro memory.
void CallVu0Microprogram(lifted::Context& context, uint32_t startAddress);

}  // namespace ps2host
