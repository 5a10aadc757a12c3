// The translated VU0 microprogram of the arithmetic range: ArVu0Program of testtitle/ee/arith.S,
// run from VU0 micro memory at 0x80 by ArVu0Demo's VCALLMSR. Written by hand in the form the
// translation tool emits: one function per block, a budget check at its head, tail calls between
// blocks, the interpreter's pair timing, and one record registered before main. It covers the
// program only in part, so a run goes translated, interpreted, and translated again.

#include <cstdint>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "ee_devices/vu_translation_registry.h"
#include "guest/fmac.h"
#include "guest/fmac_decode.h"
#include "guest/vu_translation.h"

namespace lifted {

namespace {

using ps2host::FmacOp;
using ps2host::Vu;
using ps2host::VuRunBlock;

// Upper instructions decode as the COP2 words they share their encoding with.
FmacOp Upper(uint32_t word) {
  FmacOp op;
  ps2host::DecodeCop2Fmac(0x4A000000u | (word & 0x01FFFFFFu), &op);
  return op;
}

const FmacOp kVsubVf3Vf0Vf0 = Upper(0x01E000EC);
const FmacOp kVaddVf3Vf3Vf1 = Upper(0x01E118E8);
const FmacOp kVmulVf3Vf3Vf2 = Upper(0x41E218EA);

// What every pair accounts: VI0 stays 0, one cycle on the run and on the unit.
void EndPair(Vu& vu, VuRunBlock& run) {
  vu.registers.vi[0] = 0;
  run.cycles += 1;
  vu.cycle += 1;
}

// The upper of a pair: an FMAC on all four lanes of fd that sets the flags, issued once its
// operands are ready, with its result and flags delayed as the pipeline delays them.
void UpperXyzw(Vu& vu, const FmacOp& op) {
  ps2host::VuWaitForLanes(vu, op.fs, 0xF);
  if (op.source == FmacOp::kVector) ps2host::VuWaitForLanes(vu, op.ft, 0xF);
  ps2host::DeliverVuPipeline(vu, vu.cycle);
  ps2host::ExecuteFmac(vu.registers, op);
  ps2host::VuIssueFlags(vu, vu.registers.vf[op.fd], 0xF);
  ps2host::VuMarkWritten(vu, op.fd, 0xF);
  ps2host::VuQueueFlags(vu, false);
}

// A block entered on a delay slot ends after its first pair: the program, or the branch.
struct DelaySlot {
  bool endPending;
  int32_t branchTarget;
};

bool FinishDelaySlot(const DelaySlot& before, VuRunBlock& run, uint32_t pc, bool ownEndBit) {
  if (before.endPending) {
    run.nextPc = pc + 8;
    run.stopped = 1;
    return true;
  }
  if (before.branchTarget != -1) {
    run.nextPc = static_cast<uint32_t>(before.branchTarget);
    run.leave = 1;
    run.branchTarget = -1;
    if (ownEndBit) run.endPending = 1;  // the pair at the target is the last
    return true;
  }
  return false;
}

void BlockA0(Vu& vu, VuRunBlock& run, uint64_t limit);

// 0x88-0x98: the loop body, its branch and the delay slot.
void Block88(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 3 > limit) return;
  const DelaySlot before{run.endPending != 0, run.branchTarget};
  // 0x88  iaddi vi1, vi1, -1 | vadd.xyzw vf3, vf3, vf1
  vu.registers.vi[1] = (vu.registers.vi[1] - 1) & 0xFFFF;
  UpperXyzw(vu, kVaddVf3Vf3Vf1);
  EndPair(vu, run);
  if (FinishDelaySlot(before, run, 0x88, false)) return;
  // 0x90  ibne vi1, vi0, 0x88 | nop
  const bool taken = vu.registers.vi[1] != vu.registers.vi[0];
  EndPair(vu, run);
  // 0x98  nop | nop (delay slot)
  EndPair(vu, run);
  if (taken) {
    run.nextPc = 0x88;
    return Block88(vu, run, limit);
  }
  run.nextPc = 0xA0;
  return BlockA0(vu, run, limit);
}

// 0x80-0x90: the loop's set-up and its first pass up to the branch. It stops on the branch's
// delay slot, so the interpreter runs that pair and translated code takes over again at the
// branch target.
void Block80(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 3 > limit) return;
  const DelaySlot before{run.endPending != 0, run.branchTarget};
  // 0x80  iaddiu vi1, vi0, 3 | vsub.xyzw vf3, vf0, vf0
  vu.registers.vi[1] = (vu.registers.vi[0] + 3) & 0xFFFF;
  UpperXyzw(vu, kVsubVf3Vf0Vf0);
  EndPair(vu, run);
  if (FinishDelaySlot(before, run, 0x80, false)) return;
  // 0x88  iaddi vi1, vi1, -1 | vadd.xyzw vf3, vf3, vf1
  vu.registers.vi[1] = (vu.registers.vi[1] - 1) & 0xFFFF;
  UpperXyzw(vu, kVaddVf3Vf3Vf1);
  EndPair(vu, run);
  // 0x90  ibne vi1, vi0, 0x88 | nop
  const bool taken = vu.registers.vi[1] != vu.registers.vi[0];
  EndPair(vu, run);
  run.nextPc = 0x98;
  if (taken) run.branchTarget = 0x88;
}

// 0xA0-0xA8: the end bit and its delay slot.
void BlockA0(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  const DelaySlot before{run.endPending != 0, run.branchTarget};
  // 0xA0  nop | vmul.xyzw vf3, vf3, vf2 [E]
  UpperXyzw(vu, kVmulVf3Vf3Vf2);
  EndPair(vu, run);
  if (FinishDelaySlot(before, run, 0xA0, true)) return;
  // 0xA8  nop | nop
  EndPair(vu, run);
  run.nextPc = 0xB0;
  run.stopped = 1;
}

const uint32_t kCode[] = {
    1,          0x80,       12,  // one chunk of 12 words at 0x80
    0x10010003, 0x01E000EC, 0x80010FF2, 0x01E118E8, 0x520107FE, 0x000002FF,
    0x8000033C, 0x000002FF, 0x8000033C, 0x41E218EA, 0x8000033C, 0x000002FF,
};
const uint32_t kEntryPcs[] = {0x80, 0x88, 0xA0};
const ps2host::VuBlockFunction kEntryFunctions[] = {Block80, Block88, BlockA0};

const ps2host::VuTranslation kArVu0Program{
    0, 0x80, kCode, kEntryPcs, kEntryFunctions, 3, nullptr, nullptr, nullptr, nullptr,
};

const bool kRegistered = (ps2host::RegisterVuTranslation(&kArVu0Program), true);

}  // namespace

}  // namespace lifted
