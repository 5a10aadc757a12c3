#pragma once

#include "iop/context.h"
#include "iop/handler.h"

namespace ps2host::iop {

class Vm;

// A stub that prints its call once per call site and answers a fixed value.
Handler Logged(const char* library, unsigned index, const char* name, unsigned result);

// Ends a network call: forgets the thread's deadline and answers the result.
Outcome InetFinish(Vm& vm, Context& context, int result);
// A call that cannot complete yet: run again a millisecond of IOP time later until the guest's
// time-out (ms; 0 answers 0 at once, negative never ends) runs out, then -502.
Outcome InetWait(Vm& vm, Context& context, int ms);
// Erases the running thread's deadline.
void InetForget(Vm& vm);

// Connections (inet 6-13).
Outcome InetCreate(Vm& vm, Context& context);
Outcome InetOpen(Vm& vm, Context& context);
Outcome InetClose(Vm& vm, Context& context);
Outcome InetRecv(Vm& vm, Context& context);
Outcome InetSend(Vm& vm, Context& context);
Outcome InetAbort(Vm& vm, Context& context);
Outcome InetRecvFrom(Vm& vm, Context& context);
Outcome InetSendTo(Vm& vm, Context& context);

// Name lookup, connection information and interfaces (inet 4, 15, 24, 25).
Outcome InetResolve(Vm& vm, Context& context);
Outcome InetControl(Vm& vm, Context& context);
Outcome InetInterfaceList(Vm& vm, Context& context);
Outcome InetInterfaceControl(Vm& vm, Context& context);

}  // namespace ps2host::iop
