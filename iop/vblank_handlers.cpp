/*
 * Serves both vblank waits with a single handler that delays the running thread until a computed
 * time, the way a timed sleep does.
 */
#include "iop/vblank_handlers.h"

#include "iop/iop_clock.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/vm.h"

namespace ps2host::iop {

Outcome WaitVblank(Vm& vm, Context& context) {
  if (vm.handlerCall || vm.runningThreadId == 0) return Answer(context, kCannotWait);
  const auto running = vm.threads.find(vm.runningThreadId);
  if (running == vm.threads.end()) return Answer(context, kCannotWait);
  // At 20000 us this gives (1 + 1) * 16683 = 33366.
  running->second.delayEndUs = (NowUs() / kIopBlankUs + 1) * kIopBlankUs;
  context.gpr[kV0] = 0;
  vm.Block(kDelayed, 0);
  return Outcome::kBlocks;
}

void AddVblankHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "vblank", {{4, WaitVblank}, {5, WaitVblank}});
}

}  // namespace ps2host::iop
