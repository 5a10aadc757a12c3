#pragma once

#include <functional>

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// A host implementation of one IOP library export. Arguments 0-3 arrive in a0-a3, argument n >= 4
// at sp + 4n (see handler_arguments.h); the result goes in v0. A handler never touches pc.
using Handler = std::function<Outcome(Vm&, Context&)>;

}  // namespace ps2host::iop
