#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// sifman: DMA to the EE is a copy through the EE bus, ended when the call returns.
Outcome SifSetDma(Vm& vm, Context& context);      // a0 transfer records, a1 count; v0 = 1
Outcome SifDmaStat(Vm& vm, Context& context);     // v0 = -1: every transfer has ended
Outcome SifSetDmaIntr(Vm& vm, Context& context);  // as SetDma, then a2(a3) before the next slice

// sifcmd: commands to the EE go to the SIF link; servers and command handlers live in the Vm.
Outcome SifSetCmdBuffer(Vm& vm, Context& context);
Outcome SifAddCmdHandler(Vm& vm, Context& context);
Outcome SifRemoveCmdHandler(Vm& vm, Context& context);
// sceSifSendCmd and isceSifSendCmd: a0 id, a1 packet, a2 its size, a3 extra data (IOP), then on
// the stack its EE destination and size.
Outcome SifSendCmd(Vm& vm, Context& context);
// a0 serve data, a1 sid, a2 function, a3 receive buffer, then cancel function, cancel buffer and
// queue on the stack.
Outcome SifRegisterRpc(Vm& vm, Context& context);
Outcome SifSetRpcQueue(Vm& vm, Context& context);
// The calling thread serves the queue a0 from now on (it blocks); -417 without an IOP thread.
Outcome SifRpcLoop(Vm& vm, Context& context);
Outcome SifGetOtherData(Vm& vm, Context& context);

}  // namespace ps2host::iop
