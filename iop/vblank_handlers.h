#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// The IOP's vertical blank period in microseconds of IOP time, counted from IOP time 0.
inline constexpr uint64_t kIopBlankUs = 16683;

// WaitVblankStart and WaitVblankEnd (vblank 4, 5): the running thread waits until the next
// multiple of the blank period (a call exactly on one waits a whole period); -417 at once when
// no IOP thread runs.
Outcome WaitVblank(Vm& vm, Context& context);

}  // namespace ps2host::iop
