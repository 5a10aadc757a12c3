#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// printf (stdio 4) and Kprintf (sysmem 14): a0 format, arguments from a1 on; prints one
// "[iop] " line; v0 = the text's length before its line ends are dropped.
Outcome Printf(Vm& vm, Context& context);
// puts (stdio 7): prints at most 1024 characters; v0 = 0.
Outcome Puts(Vm& vm, Context& context);
// sprintf (sysclib 19): a0 buffer, a1 format, arguments from a2 on; v0 = length without the NUL.
Outcome Sprintf(Vm& vm, Context& context);
// vsprintf (sysclib 42): a0 buffer, a1 format, a2 va_list address.
Outcome Vsprintf(Vm& vm, Context& context);

}  // namespace ps2host::iop
