#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// v0 = 0, nothing else: exports whose work the host has nothing to do for.
Outcome NopHandler(Vm& vm, Context& context);
// v0 = 1, nothing else.
Outcome OneHandler(Vm& vm, Context& context);

}  // namespace ps2host::iop
