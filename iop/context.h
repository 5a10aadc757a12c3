#pragma once

#include <cstdint>

namespace ps2host::iop {

// Registers of one IOP thread, and what a host handler receives. A branch writes nextPc, so the
// instruction in its delay slot (at pc) still runs.
struct Context {
  uint32_t gpr[32] = {};
  uint32_t hi = 0;
  uint32_t lo = 0;
  uint32_t pc = 0;
  uint32_t nextPc = 4;
};

// R3000A register numbers the host touches by name.
enum Register : int {
  kZero = 0,
  kV0 = 2,
  kV1 = 3,
  kA0 = 4,
  kA1 = 5,
  kA2 = 6,
  kA3 = 7,
  kGp = 28,
  kSp = 29,
  kRa = 31,
};

// A host handler's verdict on the calling thread.
enum class Outcome : int {
  kDone = 0,    // result in v0; the caller continues at ra
  kBlocks = 1,  // the handler put the thread into a wait; a waker writes v0 later
  kYield = 2,   // done, but the caller's slice ends (it woke a thread that may outrank it)
  kRetry = 3,   // the SYSCALL runs again when the thread next runs
};

}  // namespace ps2host::iop
