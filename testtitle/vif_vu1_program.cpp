// The translated VU1 microprogram of the VIF range: the program VifTitleStream of
// testtitle/ee/vif.S loads with MPG at 0 and starts with MSCAL. Written by hand in the form the
// translation tool emits: one function per block, a budget check at its head, the interpreter's
// pair timing, and one record registered before main. The first block stops on the delay slot of
// the program's branch, so a run goes translated, interpreted for that pair, and translated again
// from the branch target.

#include <cstdint>
#include <cstring>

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

FmacOp Upper(uint32_t word) {
  FmacOp op;
  ps2host::DecodeCop2Fmac(0x4A000000u | (word & 0x01FFFFFFu), &op);
  return op;
}

const FmacOp kVmulVf4Vf1Vf2 = Upper(0x01E2092A);
const FmacOp kVaddVf4Vf4Vf3 = Upper(0x01E32128);

void EndPair(Vu& vu, VuRunBlock& run) {
  vu.registers.vi[0] = 0;
  run.cycles += 1;
  vu.cycle += 1;
}

// An FMAC on all four lanes that sets the flags, issued once its operands are ready.
void UpperXyzw(Vu& vu, const FmacOp& op) {
  ps2host::VuWaitForLanes(vu, op.fs, 0xF);
  ps2host::VuWaitForLanes(vu, op.ft, 0xF);
  ps2host::DeliverVuPipeline(vu, vu.cycle);
  ps2host::ExecuteFmac(vu.registers, op);
  ps2host::VuIssueFlags(vu, vu.registers.vf[op.fd], 0xF);
  ps2host::VuMarkWritten(vu, op.fd, 0xF);
  ps2host::VuQueueFlags(vu, false);
}

uint8_t* Quadword(Vu& vu, uint32_t address) {
  return vu.data + static_cast<uint64_t>(address & vu.dataMask) * 16;
}

// lq.xyzw: the loaded lanes may be read from 4 cycles on.
void LoadXyzw(Vu& vu, uint32_t reg, uint32_t address) {
  std::memcpy(vu.registers.vf[reg], Quadword(vu, address), 16);
  for (uint64_t& ready : vu.readyTime[reg]) ready = vu.cycle + 4;
}

void StoreXyzw(Vu& vu, uint32_t reg, uint32_t address) {
  ps2host::VuWaitForLanes(vu, reg, 0xF);
  std::memcpy(Quadword(vu, address), vu.registers.vf[reg], 16);
}

struct DelaySlot {
  bool endPending;
  int32_t branchTarget;
};

// A block entered on a delay slot ends after its first pair.
bool FinishDelaySlot(const DelaySlot& before, VuRunBlock& run, uint32_t pc) {
  if (before.endPending) {
    run.nextPc = pc + 8;
    run.stopped = 1;
    return true;
  }
  if (before.branchTarget != -1) {
    run.nextPc = static_cast<uint32_t>(before.branchTarget);
    run.leave = 1;
    run.branchTarget = -1;
    return true;
  }
  return false;
}

uint32_t Vi(const Vu& vu, int reg) { return vu.registers.vi[reg]; }

// 0x00-0x40: the loads, the multiply and the branch; the branch's delay slot is left to the
// runner.
void Block00(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 9 > limit) return;
  const DelaySlot before{run.endPending != 0, run.branchTarget};
  // 0x00  xtop vi1 | nop
  vu.registers.vi[1] = vu.top & 0xFFFF;
  EndPair(vu, run);
  if (FinishDelaySlot(before, run, 0x00)) return;
  // 0x08-0x18  lq.xyzw vf1, 0(vi1); lq.xyzw vf2, 1(vi1); lq.xyzw vf3, 2(vi1)
  for (uint32_t i = 0; i < 3; ++i) {
    LoadXyzw(vu, 1 + i, Vi(vu, 1) + i);
    EndPair(vu, run);
  }
  EndPair(vu, run);  // 0x20
  EndPair(vu, run);  // 0x28
  // 0x30  nop | mul.xyzw vf4, vf1, vf2
  UpperXyzw(vu, kVmulVf4Vf1Vf2);
  EndPair(vu, run);
  EndPair(vu, run);  // 0x38
  // 0x40  b 0x50 | nop
  EndPair(vu, run);
  run.nextPc = 0x48;
  run.branchTarget = 0x50;
}

// 0x50-0x80: the add, the store, the end bit and its delay slot.
void Block50(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 7 > limit) return;
  const DelaySlot before{run.endPending != 0, run.branchTarget};
  // 0x50  nop | add.xyzw vf4, vf4, vf3
  UpperXyzw(vu, kVaddVf4Vf4Vf3);
  EndPair(vu, run);
  if (FinishDelaySlot(before, run, 0x50)) return;
  EndPair(vu, run);  // 0x58
  EndPair(vu, run);  // 0x60
  EndPair(vu, run);  // 0x68
  // 0x70  sq.xyzw vf4, 3(vi1) | nop
  StoreXyzw(vu, 4, Vi(vu, 1) + 3);
  EndPair(vu, run);
  EndPair(vu, run);  // 0x78, the end bit
  EndPair(vu, run);  // 0x80, its delay slot
  run.nextPc = 0x88;
  run.stopped = 1;
}

const uint32_t kCode[] = {
    1,          0,          34,  // one chunk of 34 words at 0
    0x800106BC, 0x000002FF, 0x01E10800, 0x000002FF, 0x01E20801, 0x000002FF, 0x01E30802,
    0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x01E2092A,
    0x8000033C, 0x000002FF, 0x40000001, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C,
    0x01E32128, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF,
    0x03E12003, 0x000002FF, 0x8000033C, 0x400002FF, 0x8000033C, 0x000002FF,
};
const uint32_t kEntryPcs[] = {0x00, 0x50};
const ps2host::VuBlockFunction kEntryFunctions[] = {Block00, Block50};

const ps2host::VuTranslation kVifVu1Program{
    1, 0, kCode, kEntryPcs, kEntryFunctions, 2, nullptr, nullptr, nullptr, nullptr,
};

const bool kRegistered = (ps2host::RegisterVuTranslation(&kVifVu1Program), true);

}  // namespace

}  // namespace lifted
