#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// sysmem: heap blocks from the Vm's allocator. Mode and address of AllocSysMemory are ignored.
Outcome AllocSysMemory(Vm& vm, Context& context);
Outcome FreeSysMemory(Vm& vm, Context& context);
Outcome QueryMemSize(Vm& vm, Context& context);
// Serves QueryTotalFreeMemSize too: both answer the largest free block, not the sum.
Outcome QueryMaxFreeMemSize(Vm& vm, Context& context);

}  // namespace ps2host::iop
