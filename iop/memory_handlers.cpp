/*
 * Passes guest heap calls to the Vm's allocator and answers two size queries, one a constant and
 * one worked out from vm.freeBlocks.
 */
#include "iop/memory_handlers.h"

#include <algorithm>

#include "iop/handler_table.h"
#include "iop/iop_memory.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/vm.h"

namespace ps2host::iop {

// Only a1 is passed on, so a0 has no effect.
Outcome AllocSysMemory(Vm& vm, Context& c) {
  return Answer(c, static_cast<int32_t>(vm.Allocate(c.gpr[kA1])));
}

Outcome FreeSysMemory(Vm& vm, Context& c) {
  vm.Free(c.gpr[kA0]);
  return Answer(c, 0);
}

Outcome QueryMemSize(Vm&, Context& c) { return Answer(c, static_cast<int32_t>(kRamBytes)); }

Outcome QueryMaxFreeMemSize(Vm& vm, Context& c) {
  uint32_t largest = 0;
  // Finds the biggest single block, not the sum: blocks of 0x100 and 0x300 answer 0x300, and no
  // free block answers 0.
  for (const auto& [address, size] : vm.freeBlocks) largest = std::max(largest, size);
  return Answer(c, static_cast<int32_t>(largest));
}

void AddMemoryHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "sysmem",
                     {{4, AllocSysMemory},
                      {5, FreeSysMemory},
                      {6, QueryMemSize},
                      {7, QueryMaxFreeMemSize},
                      {8, QueryMaxFreeMemSize}});
}

}  // namespace ps2host::iop
