#pragma once

#include "iop/context.h"
#include "iop/handler_table.h"

namespace ps2host::iop {

class Vm;

// libsd rows other than the fixed answers (added to the IOP kernel table).
void AddLibsdHandlers(HandlerTable& table);

// The libsd exports (sound/libsd_layer.h does the sound work). Arguments in a0-a3, a fifth at
// sp + 16; all answer Outcome 0.
Outcome LibsdInit(Vm& vm, Context& context);
Outcome LibsdSetParam(Vm& vm, Context& context);
Outcome LibsdGetParam(Vm& vm, Context& context);
Outcome LibsdSetSwitch(Vm& vm, Context& context);
Outcome LibsdGetSwitch(Vm& vm, Context& context);
Outcome LibsdSetAddr(Vm& vm, Context& context);
Outcome LibsdGetAddr(Vm& vm, Context& context);
Outcome LibsdSetCoreAttr(Vm& vm, Context& context);
Outcome LibsdGetCoreAttr(Vm& vm, Context& context);
Outcome LibsdNote2Pitch(Vm& vm, Context& context);
Outcome LibsdPitch2Note(Vm& vm, Context& context);
Outcome LibsdProcBatch(Vm& vm, Context& context);
Outcome LibsdProcBatchEx(Vm& vm, Context& context);
Outcome LibsdVoiceTrans(Vm& vm, Context& context);
Outcome LibsdBlockTrans(Vm& vm, Context& context);
Outcome LibsdBlockTransStatus(Vm& vm, Context& context);
Outcome LibsdSetTransCallback(Vm& vm, Context& context);
Outcome LibsdSetIrqCallback(Vm& vm, Context& context);
Outcome LibsdSetEffectAttr(Vm& vm, Context& context);
Outcome LibsdGetEffectAttr(Vm& vm, Context& context);
Outcome LibsdSetTransIntrHandler(Vm& vm, Context& context);
Outcome LibsdSetSpu2IntrHandler(Vm& vm, Context& context);
Outcome LibsdTransIntrArgument(Vm& vm, Context& context);
Outcome LibsdSpu2IntrArgument(Vm& vm, Context& context);
Outcome LibsdStopTransfer(Vm& vm, Context& context);

}  // namespace ps2host::iop
