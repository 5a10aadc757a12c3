#include "iop/fixed_answer_handlers.h"

#include "iop/library_handlers.h"
#include "iop/vm.h"

namespace ps2host::iop {

Outcome NopHandler(Vm&, Context& context) {
  context.gpr[kV0] = 0;
  return Outcome::kDone;
}

Outcome OneHandler(Vm&, Context& context) {
  context.gpr[kV0] = 1;
  return Outcome::kDone;
}

void AddFixedAnswerHandlers(HandlerTable& table) {
  // sceSifInit, sceSifCheckInit.
  AddLibraryHandlers(table, "sifman", {{5, NopHandler}, {29, OneHandler}});
  // sceSifInitCmd, sceSifExitCmd, sceSifGetSreg, sceSifSetSreg, sceSifSetSysCmdBuffer,
  // sceSifInitRpc.
  AddLibraryHandlers(table, "sifcmd",
                     {{4, NopHandler},
                      {5, NopHandler},
                      {6, NopHandler},
                      {7, NopHandler},
                      {9, NopHandler},
                      {14, NopHandler}});
  // sceCdInit, sceCdGetError, sceCdSync.
  AddLibraryHandlers(table, "cdvdman", {{4, NopHandler}, {8, NopHandler}, {11, NopHandler}});
  // FlushDcache: the host has no data cache.
  AddLibraryHandlers(table, "loadcore", {{5, NopHandler}});
  // sceSdQuit, sceSdVoiceTransStatus, sceSdClearEffectWorkArea, and three unnamed no-ops.
  AddLibraryHandlers(table, "libsd",
                     {{2, NopHandler},
                      {19, OneHandler},
                      {25, NopHandler},
                      {31, NopHandler},
                      {32, NopHandler},
                      {33, NopHandler}});
}

}  // namespace ps2host::iop
