/*
 * Turns one instruction word into the operation and fields the interpreter runs. Plain splits the
 * word and picks the operation by opcode, and Simplified then swaps it for a cheaper one where
 * $zero or a zero immediate settles the result. The outcome depends on the word alone, not on its
 * address or on register values, which is why a decoding can be kept for as long as RAM holds the
 * same word.
 */
#include "iop/decoded_code.h"

namespace ps2host::iop {
namespace {

// Sign-extends the low 16 bits: 0xFFFC becomes 0xFFFFFFFC, which is -4 in wrapping arithmetic.
constexpr uint32_t Simm(uint32_t w) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
}

// Register-only operations whose one effect is writing rd.
Operation Special(uint32_t funct) {
  switch (funct) {
    case 0:
      return Operation::kSll;
    case 2:
      return Operation::kSrl;
    case 3:
      return Operation::kSra;
    case 4:
      return Operation::kSllv;
    case 6:
      return Operation::kSrlv;
    case 7:
      return Operation::kSrav;
    case 16:
      return Operation::kMfhi;
    case 18:
      return Operation::kMflo;
    // ADD and ADDU share one operation, as do SUB and SUBU below and ADDI and ADDIU in Immediate,
    // so signed overflow raises no exception.
    case 32:
    case 33:
      return Operation::kAddu;
    case 34:
    case 35:
      return Operation::kSubu;
    case 36:
      return Operation::kAnd;
    case 37:
      return Operation::kOr;
    case 38:
      return Operation::kXor;
    case 39:
      return Operation::kNor;
    case 42:
      return Operation::kSlt;
    case 43:
      return Operation::kSltu;
    default:
      return Operation::kUnsupported;
  }
}

// These do more than write rd, so Plain must not turn them into kNop when rd is 0: a JALR with rd
// 0 still jumps.
Operation SpecialWithEffects(uint32_t funct) {
  switch (funct) {
    case 8:
      return Operation::kJr;
    case 9:
      return Operation::kJalr;
    case 12:
      return Operation::kSyscall;
    case 13:
      return Operation::kBreak;
    case 17:
      return Operation::kMthi;
    case 19:
      return Operation::kMtlo;
    case 24:
      return Operation::kMult;
    case 25:
      return Operation::kMultu;
    case 26:
      return Operation::kDiv;
    case 27:
      return Operation::kDivu;
    default:
      return Operation::kUnsupported;
  }
}

// Immediate operations whose one effect is writing rt.
Operation Immediate(uint32_t opcode) {
  switch (opcode) {
    case 8:
    case 9:
      return Operation::kAddiu;
    case 10:
      return Operation::kSlti;
    case 11:
      return Operation::kSltiu;
    case 12:
      return Operation::kAndi;
    case 13:
      return Operation::kOri;
    case 14:
      return Operation::kXori;
    default:
      return Operation::kUnsupported;
  }
}

Operation Memory(uint32_t opcode) {
  switch (opcode) {
    case 32:
      return Operation::kLb;
    case 33:
      return Operation::kLh;
    case 34:
      return Operation::kLwl;
    case 35:
      return Operation::kLw;
    case 36:
      return Operation::kLbu;
    case 37:
      return Operation::kLhu;
    case 38:
      return Operation::kLwr;
    case 40:
      return Operation::kSb;
    case 41:
      return Operation::kSh;
    case 42:
      return Operation::kSwl;
    case 43:
      return Operation::kSw;
    case 46:
      return Operation::kSwr;
    default:
      return Operation::kUnsupported;
  }
}

DecodedInstruction Plain(uint32_t w) {
  DecodedInstruction d{};
  d.word = w;
  d.rs = static_cast<uint8_t>((w >> 21) & 31);
  d.rt = static_cast<uint8_t>((w >> 16) & 31);
  const uint8_t rd = static_cast<uint8_t>((w >> 11) & 31);
  const uint32_t opcode = w >> 26;
  // Relative to the branch itself, with the 4 covering the step to the delay slot: an immediate of
  // 3 gives 16, and 0xFFFF gives 0, a branch to itself.
  const uint32_t branchOffset = 4 + (Simm(w) << 2);
  switch (opcode) {
    case 0: {
      const uint32_t funct = w & 63;
      d.rd = rd;
      d.operation = Special(funct);
      if (d.operation != Operation::kUnsupported) {
        if (rd == 0) d.operation = Operation::kNop;
        // Only the shifts by a constant have a funct of 3 or less here; kSllv, kSrlv and kSrav
        // take the amount from rs.
        if (funct <= 3) d.immediate = (w >> 6) & 31;  // shift amount
        return d;
      }
      d.operation = SpecialWithEffects(funct);
      return d;
    }
    case 1:
      d.immediate = branchOffset;
      // Bits 1 to 4 of rt select the linking forms, so 16 is kBltzal and 17 is kBgezal. Other
      // values go by bit 0 alone: 2 decodes as 0 does.
      if (((d.rt >> 1) & 15) == 8) {
        d.operation = (d.rt & 1) != 0 ? Operation::kBgezal : Operation::kBltzal;
      } else {
        d.operation = (d.rt & 1) != 0 ? Operation::kBgez : Operation::kBltz;
      }
      return d;
    case 2:
    case 3:
      d.operation = opcode == 2 ? Operation::kJ : Operation::kJal;
      // The top four bits of the target come from the address of the code, which is not known
      // here.
      d.immediate = (w & 0x03FFFFFF) << 2;
      return d;
    case 4:
    case 5:
    case 6:
    case 7: {
      constexpr Operation kBranches[] = {Operation::kBeq, Operation::kBne, Operation::kBlez,
                                         Operation::kBgtz};
      d.operation = kBranches[opcode - 4];
      d.immediate = branchOffset;
      return d;
    }
    case 15:
      // LUI reads no register, so its result is already known.
      d.operation = d.rt == 0 ? Operation::kNop : Operation::kConstant;
      d.immediate = (w & 0xFFFF) << 16;
      return d;
    case 16:
      switch (d.rs) {
        // MFC0 becomes a constant too: register 12 reads as a fixed value and the others as 0.
        case 0:
          d.operation = d.rt == 0 ? Operation::kNop : Operation::kConstant;
          d.immediate = rd == 12 ? 0x401u : 0u;  // status: interrupts enabled, kernel mode
          return d;
        case 4:
          d.operation = Operation::kNop;  // MTC0 is ignored
          return d;
        case 16:
          if ((w & 63) == 0x10) {
            d.operation = Operation::kNop;  // RFE
            return d;
          }
          [[fallthrough]];
        default:
          d.operation = Operation::kCop0Unsupported;
          return d;
      }
    default:
      break;
  }
  if (opcode >= 8 && opcode <= 14) {
    d.operation = Immediate(opcode);
    // The logical operations, opcodes 12 to 14, zero-extend and the rest sign-extend: 0xFFFF is
    // 65535 for kAndi but 0xFFFFFFFF for kAddiu and kSltiu.
    d.immediate = opcode >= 12 ? (w & 0xFFFF) : Simm(w);
    if (d.rt == 0) d.operation = Operation::kNop;
    return d;
  }
  // Opcodes not handled above end here, and those Memory does not know become kUnsupported. A load
  // into $zero stays a load, since the access itself can have an effect.
  d.operation = Memory(opcode);
  d.immediate = Simm(w);
  return d;
}

// kConstant writes rt, so an operation that writes rd passes its rd as the target.
DecodedInstruction Constant(DecodedInstruction d, uint8_t to, uint32_t value) {
  d.operation = Operation::kConstant;
  d.rt = to;
  d.immediate = value;
  return d;
}

// kMove writes rd and reads rs, so an immediate operation passes its rt as the target. A copy of
// $zero becomes the constant 0, which reads no register.
DecodedInstruction Move(DecodedInstruction d, uint8_t to, uint8_t from) {
  if (from == 0) return Constant(d, to, 0);
  d.operation = Operation::kMove;
  d.rd = to;
  d.rs = from;
  return d;
}

// A compare of rs with rt for (in)equality.
DecodedInstruction Equality(DecodedInstruction d, bool equal) {
  // A register always equals itself, so BEQ is always taken and BNE never is.
  if (d.rs == d.rt) {
    d.operation = equal ? Operation::kB : Operation::kNop;
    return d;
  }
  // kBeqz and kBnez test rs, so a $zero in rs makes way for the register in rt. With two real
  // registers the compare stays as it is.
  if (d.rs == 0) {
    d.rs = d.rt;
  } else if (d.rt != 0) {
    return d;
  }
  d.operation = equal ? Operation::kBeqz : Operation::kBnez;
  return d;
}

// The same effects through a cheaper operation where a $zero operand or a zero immediate fixes
// part of the result.
DecodedInstruction Simplified(DecodedInstruction d) {
  switch (d.operation) {
    case Operation::kSll:
    case Operation::kSrl:
    case Operation::kSra:
      // Both cases amount to a copy of rt: a shift by 0 changes nothing, and a shifted $zero is
      // still 0.
      return d.immediate == 0 || d.rt == 0 ? Move(d, d.rd, d.rt) : d;
    case Operation::kAddu:
    case Operation::kOr:
    case Operation::kXor:
      if (d.rs == 0) return Move(d, d.rd, d.rt);
      if (d.rt == 0) return Move(d, d.rd, d.rs);
      return d;
    case Operation::kSubu:
      // Only a zero rt gives a copy; with a zero rs the result is the negated rt.
      if (d.rt == 0) return Move(d, d.rd, d.rs);
      return d;
    case Operation::kAnd:
      return d.rs == 0 || d.rt == 0 ? Constant(d, d.rd, 0) : d;
    case Operation::kAddiu:
    case Operation::kOri:
    case Operation::kXori:
      // With $zero as the source the immediate is the result: ADDIU of -1 to $zero becomes the
      // constant 0xFFFFFFFF.
      if (d.rs == 0) return Constant(d, d.rt, d.immediate);
      if (d.immediate == 0) return Move(d, d.rt, d.rs);
      return d;
    case Operation::kAndi:
      return d.rs == 0 ? Constant(d, d.rt, 0) : d;
    case Operation::kBeq:
      return Equality(d, true);
    case Operation::kBne:
      return Equality(d, false);
    case Operation::kBgez:
    case Operation::kBlez:
      // 0 >= 0 and 0 <= 0 hold, so the branch is always taken; the strict compares below never
      // are. kBgezal and kBltzal are left alone because they also write the return address.
      if (d.rs == 0) d.operation = Operation::kB;
      return d;
    case Operation::kBltz:
    case Operation::kBgtz:
      if (d.rs == 0) d.operation = Operation::kNop;
      return d;
    default:
      return d;
  }
}

}  // namespace

// checked is still 0 here, so the caller has to enter the epoch itself.
DecodedInstruction Decode(uint32_t w) { return Simplified(Plain(w)); }

}  // namespace ps2host::iop
