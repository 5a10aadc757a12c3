#pragma once

#include <cstdint>

#include "iop/context.h"

namespace ps2host::iop {

class Vm;
struct Thread;

// A waiting or new thread becomes ready with `result` in its v0 (the normal wake writes 0, a
// released wait -418, a deleted object -425); a switch is asked for as Vm::MakeReady does.
void Wake(Vm& vm, Thread& thread, uint32_t result);

// How a service that may have woken threads ends: it yields when a switch was asked for in this
// slice, except inside a host call, where the run loop reschedules after the handler anyway.
Outcome OutcomeBySwitch(const Vm& vm);

// The calling thread, or null inside a host call or with no IOP thread running.
Thread* RunningThread(Vm& vm);

// The thread with this id, or null.
Thread* FindThread(Vm& vm, uint32_t id);

}  // namespace ps2host::iop
