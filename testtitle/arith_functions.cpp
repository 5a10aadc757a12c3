// Translations of testtitle/ee/arith.S (range 0x00120000-0x0012FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/arith_functions.h"

#include <cstring>

#include "ee_devices/vu_microprogram_call.h"
#include "guest/cop2.h"
#include "guest/fmac_op.h"
#include "guest/fpu.h"
#include "guest/mmi.h"
#include "guest/vu0_macro.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::EntryReturnAddress;

namespace {

// QMTC2 and QMFC2: the 128-bit GPR and a VF register, low half first.
void MoveToVf(Context& c, int vf, int gpr) {
  std::memcpy(&c.vf[vf][0], &c.gprLow[gpr], 8);
  std::memcpy(&c.vf[vf][2], &c.gprHigh[gpr], 8);
}

void MoveFromVf(Context& c, int gpr, int vf) {
  std::memcpy(&c.gprLow[gpr], &c.vf[vf][0], 8);
  std::memcpy(&c.gprHigh[gpr], &c.vf[vf][2], 8);
}

}  // namespace

void ArFpuDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.fpr[1] = Word(c, kA0);
  c.fpr[2] = Word(c, kA1);
  c.fpr[0] = FpuDiv(c.fpr[1], c.fpr[2]);
  c.fpr[3] = FpuSqrt(c.fpr[0]);
  c.fpr[0] = FpuAdd(c.fpr[0], c.fpr[3]);
  c.fpr[0] = FpuNeg(c.fpr[0]);
  c.fpr[4] = FpuClamp(c.fpr[0]);
  SetWord(c, kV0, c.fpr[4]);
  c.gprLow[kRa] = ra;
}

void ArPackedBytes(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  const uint64_t aLow = c.gprLow[kA0], aHigh = c.gprHigh[kA0];
  const uint64_t bLow = c.gprLow[kA1], bHigh = c.gprHigh[kA1];
  MmiPackedByteAddSub(&c.gprLow[kV0], &c.gprHigh[kV0], aLow, aHigh, bLow, bHigh, false);
  MmiPackedByteAddSub(&c.gprLow[kV1], &c.gprHigh[kV1], aLow, aHigh, bLow, bHigh, true);
  c.gprLow[kRa] = ra;
}

void ArVu0Demo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x00120000);
  AddWord(c, kT0, kT0, 0x800);
  SetWord(c, kT1, 0x11000000);
  SetWord(c, kT1, Word(c, kT1) | 0x0080);
  SetWord(c, kT2, 12);
  for (;;) {  // 0x00120114
    c.gprLow[kT3] = Lw(Word(c, kT0));
    AddWord(c, kT0, kT0, 4);
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    Sw(Word(c, kT1), c.gprLow[kT3]);
    const bool taken = c.gprLow[kT2] != 0;
    AddWord(c, kT1, kT1, 4);
    if (!taken) break;
    BackEdge(c, 0x00120114);
  }
  MoveToVf(c, 1, kA0);
  MoveToVf(c, 2, kA1);
  SetWord(c, kT4, 0x10);
  c.vi[27] = Word(c, kT4) & 0xFFFF;  // CTC2 to CMSAR0
  ps2host::Vcallmsr(c);
  Cop2(c, 0x4A821BBC);  // vdiv Q, vf3x, vf2y
  Cop2(c, 0x4A0003BF);  // vwaitq
  ps2host::FmacOp multiplyByQ;
  multiplyByQ.op = ps2host::FmacOp::kMultiply;
  multiplyByQ.source = ps2host::FmacOp::kQ;
  Vu0Fmac(c, 0x4BE0191C, multiplyByQ);  // vmulq.xyzw vf4, vf3, Q
  MoveFromVf(c, kV0, 4);
  SetWord(c, kV1, c.vi[1]);  // CFC2, in the delay slot of the J
  title::TailCall(c, 0x00120180);
  c.gprLow[kRa] = ra;
}

void ArVu0Kernel(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  // Copies words from t0 to t1, t2 of them, in the shape of the three copy loops.
  const auto copy = [&](uint32_t from, uint32_t to, uint32_t count, uint32_t loopHead) {
    SetWord(c, kT0, from & 0xFFFF0000u);
    AddWord(c, kT0, kT0, from & 0xFFFFu);
    SetWord(c, kT1, to & 0xFFFF0000u);
    SetWord(c, kT1, Word(c, kT1) | (to & 0xFFFFu));
    SetWord(c, kT2, count);
    for (;;) {
      c.gprLow[kT3] = Lw(Word(c, kT0));
      AddWord(c, kT0, kT0, 4);
      AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
      Sw(Word(c, kT1), c.gprLow[kT3]);
      const bool taken = c.gprLow[kT2] != 0;
      AddWord(c, kT1, kT1, 4);
      if (!taken) break;
      BackEdge(c, loopHead);
    }
  };
  copy(0x00120900, 0x11000200, 54, 0x00120194);  // ArVu0KernelProgram into micro memory
  copy(0x00120A00, 0x11004000, 20, 0x001201C0);  // ArVu0KernelInputs into data memory
  ps2host::CallVu0Microprogram(c, 0x200);        // vcallms 0x200
  SetWord(c, kT0, 0x00120000);
  AddWord(c, kT0, kT0, 0x0A80);
  SetWord(c, kT1, 0x11000000);
  SetWord(c, kT1, Word(c, kT1) | 0x4080);
  SetWord(c, kT2, 33);
  for (;;) {  // 0x001201F0
    c.gprLow[kT3] = Lw(Word(c, kT0));
    c.gprLow[kT4] = Lw(Word(c, kT1));
    AddWord(c, kT0, kT0, 4);
    AddWord(c, kT1, kT1, 4);
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    c.gprLow[kT3] ^= c.gprLow[kT4];
    c.gprLow[kT3] = c.gprLow[kT3] != 0 ? 1 : 0;
    const bool taken = c.gprLow[kT2] != 0;
    AddWord(c, kV1, kV1, Word(c, kT3));
    if (!taken) break;
    BackEdge(c, 0x001201F0);
  }
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
