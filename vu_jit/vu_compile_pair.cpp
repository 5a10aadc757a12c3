// The instructions of one pair in compiled VU code: the lower (memory, integer, flag, Q and P
// units, moves, XGKICK and the generic routine), the upper arithmetic, and the pair's
// completion (I register, lower write-back, ready cycles, flag ring).
//
// Where this and the interpreter could differ, the interpreter's behaviour is kept: integer
// registers 16-31 read as 0 where it reads them through its VI accessor, FSSET keeps the status
// bits above 11, EFU codes 119 and 127 do nothing, ERLENG does not wait for P, and the upper
// routine's words queue no flags.
#include <cstdint>

#include "vu_jit/code_arena.h"
#include "vu_jit/vu_compiler.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace ps2host {

namespace {

// Register numbers as they go into ModRM bytes. In compiled code rbx holds the state pointer, so a
// displacement from kRbx addresses a VU state field, while rax, rcx and rdx are scratch.
constexpr uint32_t kRax = 0;
constexpr uint32_t kRcx = 1;
constexpr uint32_t kRdx = 2;
constexpr uint32_t kRbx = 3;

constexpr int32_t kRegisterI = 21;
constexpr int32_t kRegisterQ = 22;

uint32_t Opcode(uint32_t word) { return word >> 25; }
uint32_t Fs(uint32_t word) { return (word >> 11) & 0x1F; }
uint32_t Ft(uint32_t word) { return (word >> 16) & 0x1F; }
uint32_t Fd(uint32_t word) { return (word >> 6) & 0x1F; }
uint32_t Dest(uint32_t word) { return (word >> 21) & 0xF; }
// Shifting the field to the top and back copies bit 10 into the bits above it: 0x7FF gives -1 and
// 0x400 gives -1024.
int32_t Imm11(uint32_t word) { return static_cast<int32_t>(word << 21) >> 21; }
bool Writable(uint32_t reg) { return reg >= 1 && reg <= 15; }

const void* Address(auto* function) { return reinterpret_cast<const void*>(function); }

}  // namespace

// Emits a test of the fault byte after a routine call. On a fault the run leaves with this pair's
// own pc as the next one, before the pair is completed and before its cycle is counted.
void VuCompiler::EmitFaultCheck(uint32_t pc) {
  code_.Byte(0x80);
  code_.Modrm(7, kRbx, VuJitOffsets::kJitFault);
  code_.Byte(0x00);
  const uint32_t fine = code_.NewLabel();
  code_.Jcc(0x84, fine);
  code_.StoreRunBlockImm(VuJitOffsets::kRunNextPc, pc);
  code_.Jmp(exitLabel_);
  code_.Bind(fine);
}

void VuCompiler::EmitLower(uint32_t pc, uint64_t pair) {
  const uint32_t lower = PairLower(pair);
  const uint32_t opcode = Opcode(lower);
  const uint32_t is = Fs(lower);
  const uint32_t it = Ft(lower);
  const uint32_t dest = Dest(lower);
  const uint32_t imm11 = static_cast<uint32_t>(Imm11(lower));
  // The longer immediates are split fields: bits 0-10 stay in place and the bits from 21 up move
  // down to bit 11. A word with bit 21 set and 0x005 in the low bits gives 0x805.
  const uint32_t imm12 = (lower & 0x7FF) | ((lower >> 21) & 1) << 11;
  const uint32_t imm15 = (lower & 0x7FF) | ((lower >> 21) & 0xF) << 11;
  const uint32_t imm24 = lower & 0xFFFFFF;
  // Data memory is indexed in 16-byte quadwords, so this mask wraps the index before it is shifted
  // left by 4.
  const uint32_t dataMask = plan_.microSize == 16384 ? 1023 : 255;

  // VI reads as the interpreter has them: registers 16-31 are 0.
  const auto loadVi = [&](uint32_t reg, uint32_t into) {
    if (reg >= 16) {
      code_.Bytes({0x31, static_cast<uint8_t>(0xC0 | into << 3 | into)});
      return;
    }
    code_.Byte(0x8B);
    code_.Modrm(into, kRbx, VuJitOffsets::Vi(reg));
  };
  const auto loadState = [&](uint32_t into, int32_t displacement) {
    code_.Byte(0x8B);
    code_.Modrm(into, kRbx, displacement);
  };
  const auto storeState = [&](uint32_t from, int32_t displacement) {
    code_.Byte(0x89);
    code_.Modrm(from, kRbx, displacement);
  };
  // Cutting to 16 bits keeps the VI slots zero-extended and makes integer arithmetic wrap: 0 - 1
  // is 0xFFFFFFFF in eax and is stored as 0x0000FFFF.
  const auto viFromEax = [&](uint32_t reg) {
    code_.AndImm(kRax, 0xFFFF);
    storeState(kRax, VuJitOffsets::Vi(reg));
  };
  // Leaves a byte offset into data memory in eax, to be used with the base in rbp. When the
  // register reads as 0 the offset is a constant: add = -1 under the 255 mask gives 0xFF0.
  const auto address = [&](uint32_t reg, uint32_t add) {
    if (reg >= 16) {
      code_.Byte(0xB8);
      code_.Dword((add & dataMask) << 4);
      return;
    }
    code_.DataAddress(reg, add);
  };
  const auto toSlot = [&] { code_.Bytes({0xF3, 0x0F, 0x7F, 0x44, 0x24, 0x20}); };
  // The whole quadword goes to the result slot; the dest mask is applied at write-back. A load
  // into VF0 emits nothing.
  const auto load = [&](uint32_t base, uint32_t add) {
    if (it == 0) return;
    address(base, add);
    code_.LoadData(0);
    toSlot();
  };
  const auto store = [&](uint32_t base, uint32_t add) {
    address(base, add);
    if (dest == 0) return;
    code_.LoadState(0, VuJitOffsets::Vf(is));
    // A partial store must keep the other lanes of the quadword, so it reads memory back and
    // merges: mask & VF from xmm0 with ~mask & memory from xmm2. With dest = 8, x alone is
    // replaced.
    if (dest != 15) {
      code_.LoadData(1);
      code_.MovdqaPool(2, VuConstantPool::kLaneMasks + 16 * dest);
      code_.Pand(0, 2);
      code_.Pandn(2, 1);
      code_.Por(0, 2);
    }
    code_.StoreDataXmm0();
  };
  // The byte is sign-extended by the add, so -1 is encoded as 0xFF. Placing step before or after
  // the access gives pre-decrement or post-increment.
  const auto step = [&](uint32_t reg, int8_t by) {
    if (!Writable(reg)) return;
    loadState(kRax, VuJitOffsets::Vi(reg));
    code_.Bytes({0x83, 0xC0, static_cast<uint8_t>(by)});
    viFromEax(reg);
  };
  // An integer load takes a single lane, the first one selected in x, y, z, w order: dest = 6 (y
  // and z) gives 1, the word at offset 4.
  const auto firstLane = [&] {
    for (uint32_t c = 0; c < 4; ++c) {
      if (dest & (8 >> c)) return c;
    }
    return 0u;
  };
  const auto loadInteger = [&](uint32_t add) {
    if (dest == 0 || !Writable(it)) return;
    address(is, add);
    code_.Bytes({0x8B, 0x4C, 0x05, static_cast<uint8_t>(4 * firstLane())});
    code_.AndImm(kRcx, 0xFFFF);
    storeState(kRcx, VuJitOffsets::Vi(it));
  };
  // Writes the 16-bit value, zero-extended to 32 bits, into each selected lane. Lanes are stored
  // one by one, so no merge with memory is needed.
  const auto storeInteger = [&](uint32_t add) {
    if (dest == 0) return;
    address(is, add);
    loadVi(it, kRcx);
    code_.AndImm(kRcx, 0xFFFF);
    for (uint32_t c = 0; c < 4; ++c) {
      if (dest & (8 >> c)) code_.Bytes({0x89, 0x4C, 0x05, static_cast<uint8_t>(4 * c)});
    }
  };
  // The second argument carries dest in bits 5-8 and the it field in bits 0-4. The routine may
  // change registers without the compiler knowing which, so routineWroteAnything_ makes EmitBlock
  // forget its clamp records.
  const auto generic = [&] {
    code_.CallLowerGeneric(lower, dest << 5 | it);
    EmitFaultCheck(pc);
    routineWroteAnything_ = true;
  };

  switch (opcode) {
    case 0x00:
      load(is, imm11);
      return;
    case 0x01:
      store(it, imm11);
      return;
    case 0x04:
      loadInteger(imm11);
      return;
    case 0x05:
      storeInteger(imm11);
      return;
    case 0x08:
    case 0x09: {
      if (!Writable(it)) return;
      loadVi(is, kRax);
      // Subtraction adds the negated immediate: imm15 = 1 becomes 0xFFFFFFFF, and viFromEax keeps
      // the low 16 bits of the sum.
      code_.AddEaxImm(opcode == 0x08 ? imm15 : 0u - imm15);
      viFromEax(it);
      return;
    }
    default:
      break;
  }

  if (opcode >= 0x10 && opcode <= 0x1C && opcode != 0x19) {
    // Flag results wait in the ring filled by EmitFlagRingPush, so pending ones are handled before
    // this instruction reads or sets the visible clip, status or MAC field.
    code_.RetireFlagsIfPending();
    switch (opcode) {
      case 0x10:
      case 0x12:
      case 0x13:
        // These three put the outcome of a test in VI1 and ignore the it field: 0x12 looks for a
        // common bit, 0x10 compares the 24 bits, and 0x13 asks whether clip | imm24 has all 24
        // bits set.
        loadState(kRax, VuJitOffsets::kClip);
        if (opcode == 0x12) {
          code_.AndImm(kRax, imm24);
          code_.Bytes({0x85, 0xC0});
          code_.SetccMask(0x95, kRax);
        } else if (opcode == 0x10) {
          code_.AndImm(kRax, 0xFFFFFF);
          code_.CmpEaxImm(imm24);
          code_.SetccMask(0x94, kRax);
        } else {
          code_.OrEaxImm(imm24);
          code_.AndImm(kRax, 0xFFFFFF);
          code_.CmpEaxImm(0xFFFFFF);
          code_.SetccMask(0x94, kRax);
        }
        viFromEax(1);
        return;
      case 0x11:
        // Both copies are set: flag instructions read kClip, while the next CLIP shifts
        // kLatestClip. Setting one alone would let the old clip history come back.
        code_.Byte(0xC7);
        code_.Modrm(0, kRbx, VuJitOffsets::kClip);
        code_.Dword(imm24);
        code_.Byte(0xC7);
        code_.Modrm(0, kRbx, VuJitOffsets::kLatestClip);
        code_.Dword(imm24);
        return;
      case 0x15:
        for (const int32_t at : {VuJitOffsets::kStatus, VuJitOffsets::kLatestStatus}) {
          loadState(kRax, at);
          // Bits 6-11 come from the immediate and the others stay: status 0x1041 with imm12 0xABC
          // becomes 0x1001 | 0xA80 = 0x1A81. The latest copy is changed too, because the next ring
          // entry is taken from it.
          code_.AndImm(kRax, ~0xFC0u);
          code_.OrEaxImm(imm12 & 0xFC0);
          storeState(kRax, at);
        }
        return;
      default:
        break;
    }
    // The clip tests and the two set instructions above do not write register it, so this test has
    // to come after them.
    if (!Writable(it)) return;
    switch (opcode) {
      case 0x14:
        loadState(kRax, VuJitOffsets::kStatus);
        code_.AndImm(kRax, 0xFFF);
        code_.CmpEaxImm(imm12);
        code_.SetccMask(0x94, kRax);
        break;
      case 0x16:
        loadState(kRax, VuJitOffsets::kStatus);
        code_.AndImm(kRax, imm12);
        break;
      case 0x17:
        loadState(kRax, VuJitOffsets::kStatus);
        code_.OrEaxImm(imm12);
        code_.AndImm(kRax, 0xFFF);
        code_.CmpEaxImm(0xFFF);
        code_.SetccMask(0x94, kRax);
        break;
      case 0x1C:
        loadState(kRax, VuJitOffsets::kClip);
        code_.AndImm(kRax, 0xFFF);
        break;
      default:  // FMEQ, FMAND, FMOR
        // eax holds the VI value and ecx the MAC flags. Equality needs both cut to 16 bits first;
        // for AND and OR, viFromEax drops the upper bits afterwards.
        loadVi(is, kRax);
        loadState(kRcx, VuJitOffsets::kMac);
        if (opcode == 0x18) {
          code_.AndImm(kRax, 0xFFFF);
          code_.AndImm(kRcx, 0xFFFF);
          code_.Bytes({0x39, 0xC8});
          code_.SetccMask(0x94, kRax);
        } else {
          code_.Bytes({static_cast<uint8_t>(opcode == 0x1A ? 0x21 : 0x09), 0xC8});
        }
        break;
    }
    viFromEax(it);
    return;
  }
  if (opcode != 0x40) return;  // branches are emitted apart; every other opcode is nothing

  const uint32_t function = lower & 0x3F;
  if (function >= 0x30 && function <= 0x35) {
    if (function == 0x32) {
      if (!Writable(it)) return;
      loadVi(is, kRax);
      // The Fd field is a signed 5-bit immediate here, from -16 to 15: 0x1F becomes -1.
      code_.Bytes({0x83, 0xC0, static_cast<uint8_t>(static_cast<int32_t>(Fd(lower) << 27) >> 27)});
      viFromEax(it);
      return;
    }
    const uint32_t id = Fd(lower);
    if (!Writable(id)) return;
    loadVi(is, kRax);
    loadVi(it, kRcx);
    // Opcode bytes for eax op= ecx, indexed by function - 0x30: add, subtract, unused, or, and,
    // or. Index 2 is a placeholder, since 0x32 has returned above.
    static constexpr uint8_t kOperation[6] = {0x01, 0x29, 0, 0x09, 0x21, 0x09};
    code_.Bytes({kOperation[function - 0x30], 0xC8});
    viFromEax(id);
    return;
  }
  const int32_t s = LowerSpecialIndex(lower);
  if (s < 0) {
    generic();
    return;
  }
  switch (s) {
    case 48:
    case 49:
    case 61: {
      if (it == 0) return;
      if (s == 61) {
        loadState(kRax, VuJitOffsets::Vi(is));  // the raw slot, as the macro-mode MFIR reads it
        // Sign-extends the 16-bit value before it is copied to the four lanes, so 0xFFFF arrives
        // as 0xFFFFFFFF.
        code_.Bytes({0x0F, 0xBF, 0xC0, 0x66, 0x0F, 0x6E, 0xC0});
        code_.Pshufd(0, 0, 0x00);
      } else {
        code_.LoadState(0, VuJitOffsets::Vf(is));
        // 0x39 rotates the lanes: x takes y, y takes z, z takes w, and w takes x.
        if (s == 49) code_.Pshufd(0, 0, 0x39);
      }
      code_.LoadState(1, VuJitOffsets::Vf(it));
      // Merges the move with the old destination, then compares the two bit for bit; 0xFFFF from
      // the byte mask means that the four lanes match. rsp+0x30 then keeps -1, and
      // EmitPairCompletion writes neither the register nor its ready cycles. Otherwise it gets the
      // register number.
      code_.MovdqaPool(2, VuConstantPool::kLaneMasks + 16 * dest);
      code_.Pand(0, 2);
      code_.Pandn(2, 1);
      code_.Por(0, 2);
      code_.Movdqa(2, 0);
      code_.Pcmpeqd(2, 1);
      code_.Bytes({0x66, 0x0F, 0xD7, 0xC2});
      code_.Bytes({0xC7, 0x44, 0x24, 0x30, 0xFF, 0xFF, 0xFF, 0xFF});
      const uint32_t same = code_.NewLabel();
      code_.CmpEaxImm(0xFFFF);
      code_.Jcc(0x84, same);
      code_.Bytes({0xC7, 0x44, 0x24, 0x30});
      code_.Dword(it);
      toSlot();
      code_.Bind(same);
      return;
    }
    case 52:
      // The access uses the base before the increment, whereas the decrementing forms below step
      // first. The base is stepped even when the load itself is dropped because its target is VF0.
      load(is, 0);
      step(is, 1);
      return;
    case 53:
      store(it, 0);
      step(it, 1);
      return;
    case 54:
      step(is, -1);
      load(is, 0);
      return;
    case 55:
      step(it, -1);
      store(it, 0);
      return;
    case 56:
    case 57:
    case 58: {
      // Packs the operands for the routine: fs in bits 0-4, its component in 5-6, ft in 7-11, its
      // component in 12-13, and the operation from bit 14. Index 57 with the other fields zero
      // gives 0x4000.
      const uint32_t descriptor = is | ((lower >> 21) & 3) << 5 | it << 7 |
                                  ((lower >> 23) & 3) << 12 | static_cast<uint32_t>(s - 56) << 14;
      code_.CallRoutineImm(Address(&VuJit::Divide), descriptor);
      return;
    }
    case 59:
    case 123:
    case 119:
    case 127:
      // Indices 59 and 123 are pure waits, and EmitPairTiming has already emitted their stall.
      return;
    case 60:
      if (UpperGoesToRoutine(AnalyseUpper(PairUpper(pair)))) {
        generic();
        return;
      }
      if (!Writable(it)) return;
      // Bits 21-22 choose the component, so 2 reads the word at offset 8. viFromEax then keeps its
      // low 16 bits.
      loadState(kRax, VuJitOffsets::Vf(is) + 4 * static_cast<int32_t>((lower >> 21) & 3));
      viFromEax(it);
      return;
    case 62:
      loadInteger(0);
      return;
    case 63:
      storeInteger(0);
      return;
    case 100:
      if (it == 0) return;
      code_.LoadStateDword(0, VuJitOffsets::kP);
      code_.Pshufd(0, 0, 0x00);
      toSlot();
      return;
    case 104:
    case 105:
      if (!Writable(it)) return;
      loadState(kRax, s == 104 ? VuJitOffsets::kTop : VuJitOffsets::kItop);
      viFromEax(it);
      return;
    case 108:
      if (is >= 16) {
        code_.Bytes({0x31, 0xC9});
      } else {
        loadState(kRcx, VuJitOffsets::Vi(is));
      }
      // The value is copied from ecx to edx first, because the state pointer then takes rcx as the
      // first argument.
      code_.Bytes({0x89, 0xCA, 0x48, 0x89, 0xD9});
      code_.MovRaxImm64(reinterpret_cast<uint64_t>(Address(&VuJit::Kick)));
      code_.Bytes({0xFF, 0xD0});
      EmitFaultCheck(pc);
      return;
    default:
      break;
  }
  if (s >= 112 && s <= 126) {
    code_.CallRoutineImm(Address(&VuJit::Efu), lower);
    return;
  }
  generic();
}

// Emits the upper by kind, with the routine call for what no inline case takes. Unlike a lower VF
// result, an inline result goes to its VF register or ACC at once. pushFlags_ tells
// EmitPairCompletion whether the latest flags must be queued.
void VuCompiler::EmitUpper(const VuBlockAnalysis& analysis, size_t i, uint32_t pc, uint64_t pair) {
  const UpperInfo& info = analysis.upperInfo[i];
  const uint32_t upper = PairUpper(pair);
  const uint32_t dest = Dest(upper);
  const uint32_t fs = Fs(upper);
  const uint32_t ft = Ft(upper);
  const uint32_t fd = Fd(upper);

  uint32_t flagKind = 0;  // 0 none, else the Flags kind + 1
  // Cleared for each pair, because EmitPairCompletion reads it even when the pair writes no flags.
  pushFlags_ = false;
  if (info.writesFlags) {
    // A clip result is queued even when flagsNeverObserved is set. A dead flag write is not
    // queued, and still computes kind 2 unless status is never read. A live one is queued and uses
    // kind 0 when status is never read, else kind 1.
    if (info.isClip) {
      pushFlags_ = true;
    } else if (plan_.flagsNeverObserved) {
    } else if (analysis.deadFlagWrites[i]) {
      flagKind = plan_.statusNeverRead ? 0 : 3;
    } else {
      flagKind = plan_.statusNeverRead ? 1 : 2;
      pushFlags_ = true;
    }
  }
  const auto flags = [&](uint32_t x) {
    if (flagKind != 0) code_.Flags(dest, flagKind - 1, x);
  };
  // trailing is the number of immediate bytes after the displacement. RIP-relative addresses count
  // from the end of the instruction, so an immediate left out of the count would move the
  // constant's address.
  const auto pool = [&](std::initializer_list<uint8_t> opcode, uint32_t reg, uint32_t offset,
                        uint32_t trailing = 0) {
    code_.Bytes(opcode);
    code_.RipConstant(reg, offset, trailing);
  };
  // Splits r into sign and magnitude, caps the magnitude with an unsigned integer minimum and
  // joins them again, so a capped value keeps its sign. It overwrites xmm3, which must hold
  // nothing live.
  const auto operandClamp = [&](uint32_t r) {
    code_.Movdqa(3, r);
    code_.PandPool(3, VuConstantPool::kAbsMask);
    code_.Pxor(r, 3);
    code_.PminudPool16(3);
    code_.Por(r, 3);
  };
  // Works on xmm0 and overwrites xmm1 and xmm2. Besides capping large magnitudes it clears those
  // below kMinNormal, which leaves a zero with the original sign: 0x80000001 becomes 0x80000000.
  const auto fullClamp = [&] {
    code_.Movdqa(1, 0);
    code_.PandPool(1, VuConstantPool::kAbsMask);
    code_.Pxor(0, 1);
    code_.MovdqaPool(2, VuConstantPool::kMinNormal);
    code_.Pcmpgtd(2, 1);
    code_.PminudPool16(1);
    code_.Pandn(2, 1);
    code_.Por(0, 2);
  };
  // One selected lane without a record is enough to require the clamp. An empty mask gives true,
  // and index 32 stands for ACC.
  const auto clampFree = [&](uint32_t reg, uint32_t mask) {
    for (uint32_t c = 0; c < 4; ++c) {
      if ((mask & (8 >> c)) && !clampFree_[reg][c]) return false;
    }
    return true;
  };
  // 0xC9 orders fs as y, z, x and 0xD2 orders ft as z, x, y, so the product holds fs.y * ft.z,
  // fs.z * ft.x and fs.x * ft.y. The w lanes are multiplied too, and both callers keep that
  // product out of the destination.
  const auto shuffledProduct = [&] {
    code_.LoadState(0, VuJitOffsets::Vf(fs));
    code_.Pshufd(0, 0, 0xC9);
    code_.LoadState(1, VuJitOffsets::Vf(ft));
    code_.Pshufd(1, 1, 0xD2);
    operandClamp(0);
    operandClamp(1);
    code_.Bytes({0x0F, 0x59, 0xC1});
  };

  if (info.decoded) {
    const FmacOp& op = info.op;
    code_.LoadState(0, VuJitOffsets::Vf(fs));
    bool secondFree = false;
    if (op.source == FmacOp::kQ || op.source == FmacOp::kI) {
      code_.LoadStateDword(1, VuJitOffsets::Vi(op.source == FmacOp::kQ ? kRegisterQ : kRegisterI));
      code_.Pshufd(1, 1, 0x00);
    } else if (op.source >= FmacOp::kVector) {
      code_.LoadState(1, VuJitOffsets::Vf(ft));
      secondFree = clampFree(ft, dest);
    } else {
      // A broadcast reads one lane of ft whatever dest is, so that lane's record decides: source 2
      // reads the word at offset 8 and tests mask 8 >> 2 = 2, which is z.
      code_.LoadStateDword(1, VuJitOffsets::Vf(ft) + 4 * static_cast<int32_t>(op.source));
      code_.Pshufd(1, 1, 0x00);
      secondFree = clampFree(ft, 8 >> op.source);
    }
    // Maximum and minimum compare bit patterns as integers, without clamping. Each operand gets a
    // two's complement key, its magnitude if positive and minus its magnitude if negative:
    // 0xBF800000 gives -0x3F800000. A plain integer compare would order negative values backwards.
    if (op.op >= FmacOp::kMaximum) {
      code_.Movdqa(2, 0);
      code_.Movdqa(3, 1);
      for (const uint32_t key : {2u, 3u}) {
        code_.Movdqa(4, key);
        code_.Psrad31(4);
        code_.PandPool(key, VuConstantPool::kAbsMask);
        code_.Pxor(key, 4);
        code_.Bytes({0x66, 0x0F, 0xFA, static_cast<uint8_t>(0xC0 | key << 3 | 4)});  // psubd
      }
      if (op.op == FmacOp::kMaximum) {
        // Takes the second operand where its key is greater and the first elsewhere, so equal
        // keys, as for +0 and -0, keep the first operand's bits. The minimum below treats ties the
        // same way.
        code_.Pcmpgtd(3, 2);
        code_.Pand(1, 3);
        code_.Pandn(3, 0);
        code_.Por(1, 3);
      } else {
        code_.Pcmpgtd(2, 3);
        code_.Pand(1, 2);
        code_.Pandn(2, 0);
        code_.Por(1, 2);
      }
      code_.Movdqa(0, 1);
    } else {
      // Results are stored as computed and clamped when read as operands, so a wrong clamp-free
      // record would let an uncapped value into the arithmetic.
      if (!clampFree(fs, dest)) operandClamp(0);
      if (!secondFree) operandClamp(1);
      switch (op.op) {
        case FmacOp::kAdd:
          code_.Bytes({0x0F, 0x58, 0xC1});
          break;
        case FmacOp::kSubtract:
          code_.Bytes({0x0F, 0x5C, 0xC1});
          break;
        case FmacOp::kMultiply:
          code_.Bytes({0x0F, 0x59, 0xC1});
          break;
        default:
          code_.Bytes({0x0F, 0x59, 0xC1});
          // The product enters without a clamp of its own. The sum is formed in xmm2 so that the
          // subtracting form gives ACC - product and not the reverse.
          code_.LoadState(2, VuJitOffsets::kAcc);
          if (!clampFree(32, dest)) operandClamp(2);
          code_.Bytes(
              {0x0F, static_cast<uint8_t>(op.op == FmacOp::kMultiplyAdd ? 0x58 : 0x5C), 0xD0});
          code_.Movdqa(0, 2);
          break;
      }
    }
    if (info.writesFlags && flagKind != 0) {
      // Flags works on a copy, so xmm0 still holds the result for the store below.
      code_.Movdqa(4, 0);
      flags(4);
    }
    if (op.accumulator) {
      code_.StoreMasked(VuJitOffsets::kAcc, dest, 0, 1, 2);
    } else if (op.fd >= 1) {
      code_.StoreMasked(VuJitOffsets::Vf(op.fd), dest, 0, 1, 2);
    } else {
      // With fd = 0 the result goes to kDiscard, so VF0 keeps its value.
      code_.StoreState(kRbx, VuJitOffsets::kDiscard, 0);
    }
    return;
  }
  if (info.isOpmula) {
    shuffledProduct();
    // dest & 14 leaves w of ACC alone. The flags are taken from ACC after the store, so their w
    // input is the value ACC already had there.
    code_.StoreMasked(VuJitOffsets::kAcc, dest & 14, 0, 1, 2);
    if (flagKind != 0) {
      code_.LoadState(4, VuJitOffsets::kAcc);
      flags(4);
    }
    return;
  }
  if (info.isOpmsub) {
    shuffledProduct();
    code_.LoadState(2, VuJitOffsets::kAcc);
    operandClamp(2);
    code_.Bytes({0x0F, 0x5C, 0xD0});
    if (fd >= 1) {
      code_.StoreMasked(VuJitOffsets::Vf(fd), dest & 14, 2, 0, 1);
      if (flagKind != 0) {
        code_.LoadState(4, VuJitOffsets::Vf(fd));
        flags(4);
      }
      return;
    }
    code_.PandPool(2, VuConstantPool::kXyzLanes);
    if (dest & 1) {
      // The interpreter takes these flags from a copy whose destination is VF1, so its w lane
      // there is VF1's own.
      code_.LoadState(3, VuJitOffsets::Vf(1));
      code_.PandPool(3, VuConstantPool::kLaneMasks + 16 * 1);
      code_.Por(2, 3);
    }
    code_.StoreState(kRbx, VuJitOffsets::kDiscard, 2);
    if (flagKind != 0) {
      code_.Movdqa(4, 2);
      flags(4);
    }
    return;
  }
  if (info.isItof || info.isFtoi || info.isAbs) {
    // In this group ft is the destination and fs the source, so the VF0 test is on ft.
    if (ft == 0 || dest == 0) return;
    const uint32_t shift = upper & 3;
    code_.LoadState(0, VuJitOffsets::Vf(fs));
    if (info.isItof) {
      code_.Bytes({0x0F, 0x5B, 0xC0});
      if (shift != 0) pool({0x0F, 0x59}, 0, VuConstantPool::kToFloatScale + 16 * shift);
    } else if (info.isFtoi) {
      fullClamp();
      if (shift != 0) pool({0x0F, 0x59}, 0, VuConstantPool::kToIntegerScale + 16 * shift);
      code_.Movdqa(1, 0);
      // Predicate 5 is not-less-than, so xmm1 becomes all ones where the scaled value is at least
      // 2^31. The conversion gives 0x80000000 for a lane out of range; the xor turns that into
      // 0x7FFFFFFF for positive lanes, while large negative ones stay at 0x80000000.
      pool({0x0F, 0xC2}, 1, VuConstantPool::kTwoPower31, 1);
      code_.Byte(0x05);
      code_.Bytes({0xF3, 0x0F, 0x5B, 0xC0});
      code_.Pxor(0, 1);
    } else {
      fullClamp();
      code_.PandPool(0, VuConstantPool::kAbsMask);
    }
    code_.StoreMasked(VuJitOffsets::Vf(ft), dest, 0, 1, 2);
    return;
  }
  if (info.isClip) {
    code_.LoadState(1, VuJitOffsets::Vf(ft));
    code_.AbsClamp(1);
    code_.Pshufd(1, 1, 0xFF);
    code_.LoadState(0, VuJitOffsets::Vf(fs));
    // The sign is copied before AbsClamp, as it later chooses between the kClipAbove and
    // kClipBelow bits. The compare is strict, so a lane whose magnitude equals that of ft.w sets
    // no bit.
    code_.Movdqa(2, 0);
    code_.AbsClamp(0);
    code_.Pcmpgtd(0, 1);
    code_.Psrad31(2);
    code_.Movdqa(3, 2);
    code_.Pandn(3, 0);
    code_.PandPool(3, VuConstantPool::kClipAbove);
    code_.Pand(2, 0);
    code_.PandPool(2, VuConstantPool::kClipBelow);
    code_.Por(3, 2);
    // Folds the four lanes into one: 0x4E swaps the halves and 0xB1 swaps neighbours, so lane 0
    // ends up with the OR of the four and can be moved to eax.
    code_.Pshufd(4, 3, 0x4E);
    code_.Por(3, 4);
    code_.Pshufd(4, 3, 0xB1);
    code_.Por(3, 4);
    code_.Bytes({0x66, 0x0F, 0x7E, 0xD8});
    code_.Byte(0x8B);
    code_.Modrm(kRcx, kRbx, VuJitOffsets::kLatestClip);
    // Shifts the history by six bits and adds the new ones; the mask keeps four results. 0x41 with
    // new bits 0x02 gives 0x1040 | 0x02 = 0x1042. kClip is left alone here, because the ring
    // delivers the value later.
    code_.Bytes({0xC1, 0xE1, 0x06, 0x09, 0xC1});
    code_.AndImm(kRcx, 0xFFFFFF);
    code_.Byte(0x89);
    code_.Modrm(kRcx, kRbx, VuJitOffsets::kLatestClip);
    return;
  }
  if (info.isNop) return;
  code_.Bytes({0x48, 0x89, 0xD9, 0xBA});
  code_.Dword(upper);
  code_.MovRaxImm64(reinterpret_cast<uint64_t>(Address(&VuJit::UpperGeneric)));
  code_.Bytes({0xFF, 0xD0});
  EmitFaultCheck(pc);
  routineWroteAnything_ = true;
}

// Queues the latest flags with a due cycle of r14 + 4, so it must run before EmitEndOfPair
// advances r14. An entry holds either MAC and status or clip; two marker bytes say which, and the
// fields of the other kind are zeroed.
void VuCompiler::EmitFlagRingPush(bool clip) {
  const auto modrm = [&](uint32_t reg, uint32_t base, int32_t displacement) {
    code_.Modrm(reg, base, displacement);
  };
  code_.Byte(0x83);
  modrm(7, kRbx, VuJitOffsets::kRingCount);
  code_.Byte(0x08);
  const uint32_t room = code_.NewLabel();
  code_.Jcc(0x82, room);
  // With eight entries queued, the routine is called to make room. The count is then read again,
  // and if it is still 8 the push is skipped.
  code_.CallRoutine(Address(&VuJit::RetireFlags));
  code_.Bind(room);
  const uint32_t full = code_.NewLabel();
  code_.Byte(0x8B);
  modrm(kRcx, kRbx, VuJitOffsets::kRingCount);
  code_.Bytes({0x83, 0xF9, 0x08});
  code_.Jcc(0x83, full);
  code_.Byte(0x8B);
  modrm(kRax, kRbx, VuJitOffsets::kRingHead);
  // The free slot is (head + count) & 7, so head 6 with count 3 uses entry 1. The same bytes raise
  // the count in ecx, and the index is then scaled by the entry size.
  code_.Bytes({0x01, 0xC8, 0x81, 0xE0, 0x07, 0x00, 0x00, 0x00, 0x83, 0xC1, 0x01});
  code_.Byte(0x89);
  modrm(kRcx, kRbx, VuJitOffsets::kRingCount);
  code_.Bytes({0x69, 0xC0});
  code_.Dword(VuJitOffsets::kRingEntrySize);
  code_.Bytes({0x48, 0x8D});
  modrm(kRdx, kRbx, VuJitOffsets::kFlagRing);
  code_.Bytes({0x48, 0x01, 0xC2, 0x49, 0x8D, 0x4E, 0x04});
  code_.Bytes({0x48, 0x89});
  modrm(kRcx, kRdx, VuJitOffsets::kEntryDue);
  const auto storeZero = [&](int32_t field) {
    code_.Byte(0xC7);
    modrm(0, kRdx, field);
    code_.Dword(0);
  };
  const auto copy = [&](int32_t from, int32_t field) {
    code_.Byte(0x8B);
    modrm(kRcx, kRbx, from);
    code_.Byte(0x89);
    modrm(kRcx, kRdx, field);
  };
  const auto storeByte = [&](int32_t field, uint8_t value) {
    code_.Byte(0xC6);
    modrm(0, kRdx, field);
    code_.Byte(value);
  };
  if (!clip) {
    copy(VuJitOffsets::kLatestMac, VuJitOffsets::kEntryMac);
    copy(VuJitOffsets::kLatestStatus, VuJitOffsets::kEntryStatus);
    storeZero(VuJitOffsets::kEntryClip);
    storeByte(VuJitOffsets::kEntryHasMacStatus, 1);
    storeByte(VuJitOffsets::kEntryHasClip, 0);
  } else {
    storeZero(VuJitOffsets::kEntryMac);
    storeZero(VuJitOffsets::kEntryStatus);
    copy(VuJitOffsets::kLatestClip, VuJitOffsets::kEntryClip);
    storeByte(VuJitOffsets::kEntryHasMacStatus, 0);
    storeByte(VuJitOffsets::kEntryHasClip, 1);
  }
  code_.Bind(full);
}

void VuCompiler::EmitPairCompletion(const VuBlockAnalysis& analysis, size_t i, uint64_t pair) {
  const UpperInfo& upper = analysis.upperInfo[i];
  const LowerWrite& write = analysis.lowerWrites[i];
  const bool lowerSoon = ReadSoon(analysis, i, write.reg, write.mask);
  const bool upperSoon = ReadSoon(analysis, i, upper.destReg, upper.destMask);
  const auto readyAt = [&](uint32_t reg, uint32_t mask) {
    // rax = r14 + 4, the cycle to which EmitPairTiming raises a later pair that has one of these
    // components among its hazard reads.
    code_.Bytes({0x49, 0x8D, 0x46, 0x04});
    for (uint32_t c = 0; c < 4; ++c) {
      if (!(mask & (8 >> c))) continue;
      code_.Bytes({0x48, 0x89});
      code_.Modrm(kRax, kRbx, VuJitOffsets::Ready(reg, c));
    }
  };

  if (PairHasIBit(pair)) {
    code_.Byte(0xC7);
    code_.Modrm(0, kRbx, VuJitOffsets::Vi(kRegisterI));
    code_.Dword(PairLower(pair));
  }
  if (write.viaGenericRoutine) {
    // Packs the upper's register + 1 in bits 0-5, with 0 for none, its mask in bits 6-9, and in
    // bit 10 whether the lower result needs ready cycles. VF5 with mask 12 gives 6 | 768 = 774.
    uint32_t packed = upper.destReg >= 1 ? static_cast<uint32_t>(upper.destReg + 1) : 0;
    packed |= static_cast<uint32_t>(upper.destMask & 15) << 6;
    if (lowerSoon) packed |= 1u << 10;
    code_.Bytes({0x4C, 0x89, 0xF2, 0x48, 0x89, 0xD9, 0x41, 0xB8});
    code_.Dword(packed);
    code_.MovRaxImm64(reinterpret_cast<uint64_t>(Address(&VuJit::CommitDeferred)));
    code_.Bytes({0xFF, 0xD0});
  } else if (write.reg >= 1) {
    const auto d = static_cast<uint32_t>(write.reg);
    uint32_t m = static_cast<uint32_t>(write.mask) & 15;
    // When both halves write the same register, the upper's lanes win. Its value is already
    // stored, so they are taken out of the lower's mask: a full load beside an upper writing x
    // gives 15 & ~8 = 7.
    if (upper.destReg == write.reg) m &= ~static_cast<uint32_t>(upper.destMask);
    if (m != 0) {
      uint32_t unchanged = VuCodeBuffer::kUnbound;
      if (!write.unconditional) {
        unchanged = code_.NewLabel();
        // A move that changed nothing left -1 at rsp+0x30; the signed test then skips both the
        // write and the ready cycles.
        code_.Bytes({0x83, 0x7C, 0x24, 0x30, 0x00});
        code_.Jcc(0x8E, unchanged);
      }
      code_.Bytes({0xF3, 0x0F, 0x6F, 0x44, 0x24, 0x20});
      code_.StoreMasked(VuJitOffsets::Vf(d), m, 0, 1, 2);
      if (lowerSoon) readyAt(d, m);
      if (unchanged != VuCodeBuffer::kUnbound) code_.Bind(unchanged);
    }
  }
  if (upperSoon && upper.destReg >= 1 && (upper.destMask & 15) != 0) {
    readyAt(static_cast<uint32_t>(upper.destReg), static_cast<uint32_t>(upper.destMask));
  }
  if (pushFlags_) EmitFlagRingPush(upper.isClip != 0);
}

}  // namespace ps2host
