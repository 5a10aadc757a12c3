#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// intrman. No interrupt hardware is modelled: each interrupt number has a record in the Vm that
// the hard timers raise and Vm::RunTimers delivers. Masking with the Cpu... calls is a flag of
// the calling thread that lets it run past the end of its slice; outside thread context (in a
// host call, or with no thread running) those calls change nothing.
Outcome RegisterIntrHandler(Vm& vm, Context& context);
Outcome ReleaseIntrHandler(Vm& vm, Context& context);
Outcome EnableIntr(Vm& vm, Context& context);
Outcome DisableIntr(Vm& vm, Context& context);
Outcome CpuDisableIntr(Vm& vm, Context& context);
Outcome CpuEnableIntr(Vm& vm, Context& context);
// Stores 1 at a0 when it masked interrupts, 0 when they were masked already (or outside thread
// context), so that the paired CpuResumeIntr restores the outer state.
Outcome CpuSuspendIntr(Vm& vm, Context& context);
Outcome CpuResumeIntr(Vm& vm, Context& context);
// 1 inside a function the host called (interrupt, alarm and timer handlers), else 0.
Outcome QueryIntrContext(Vm& vm, Context& context);

}  // namespace ps2host::iop
