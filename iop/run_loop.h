#pragma once

#include <cstdint>

namespace ps2host::iop {

class Vm;

// Drives the IOP for at least `cycles` interpreted instructions when there is work: sound
// events, deferred calls, delayed threads, alarms, hard timers, then the ready threads by
// priority in slices of 4096 instructions. Returns at once when the IOP has nothing at all.
void Run(uint64_t cycles);
void Run(Vm& vm, uint64_t cycles);

}  // namespace ps2host::iop
