/*
 * Emits x86-64 machine code for the VU JIT into a growing byte vector. Small methods append bytes
 * and operands; larger ones combine them into routine calls, data memory access, masked stores and
 * flag updates. The emitted code expects rbx to point at the VU state, rbp at data memory and r12
 * at the run block. Jumps name labels that ResolveJumps fills in once they are bound, while pool
 * references stay open as fixups because they depend on where the code is placed.
 */
#include "vu_jit/code_buffer.h"

#include <cstring>

#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace ps2host {

namespace {

constexpr uint32_t kRax = 0;
constexpr uint32_t kRcx = 1;
constexpr uint32_t kRdx = 2;
constexpr uint32_t kRbx = 3;
constexpr uint32_t kR12 = 12;

bool FitsByte(int32_t value) { return value == static_cast<int8_t>(value); }

const void* Address(auto* function) { return reinterpret_cast<const void*>(function); }

}  // namespace

void VuCodeBuffer::Bytes(std::initializer_list<uint8_t> values) {
  code_.insert(code_.end(), values.begin(), values.end());
}

void VuCodeBuffer::Dword(uint32_t value) {
  for (int i = 0; i < 4; ++i) code_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void VuCodeBuffer::Qword(uint64_t value) {
  for (int i = 0; i < 8; ++i) code_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Encodes [base + displacement] in its shortest form. Low base bits of 4 (r12) need the SIB byte
// 0x24, and low bits of 5 without a displacement would mean RIP-relative, so that case gets a zero
// byte. Reg 0, base r12 and displacement 16 give 44 24 10. The caller emits any REX prefix for r8
// to r15.
void VuCodeBuffer::Modrm(uint32_t reg, uint32_t base, int32_t displacement) {
  const uint8_t fields = static_cast<uint8_t>((reg & 7) << 3 | (base & 7));
  const bool sib = (base & 7) == 4;
  if (displacement == 0 && (base & 7) != 5) {
    Byte(fields);
    if (sib) Byte(0x24);
  } else if (FitsByte(displacement)) {
    Byte(0x40 | fields);
    if (sib) Byte(0x24);
    Byte(static_cast<uint8_t>(displacement));
  } else {
    Byte(0x80 | fields);
    if (sib) Byte(0x24);
    Dword(static_cast<uint32_t>(displacement));
  }
}

// trailing counts the immediate bytes after the displacement. RIP points past them, so a wrong
// count shifts the address by that much.
void VuCodeBuffer::RipConstant(uint32_t reg, uint32_t poolOffset, uint32_t trailing) {
  Byte(static_cast<uint8_t>((reg & 7) << 3 | 5));
  const uint64_t at = code_.size();
  Dword(0);
  ripFixups_.push_back({at, poolOffset, at + 4 + trailing});
}

void VuCodeBuffer::DataOperand(int8_t displacement) {
  Bytes({0x4C, 0x05, static_cast<uint8_t>(displacement)});
}

uint32_t VuCodeBuffer::NewLabel() {
  labels_.push_back(kUnbound);
  return static_cast<uint32_t>(labels_.size() - 1);
}

void VuCodeBuffer::Bind(uint32_t label) { labels_[label] = static_cast<uint32_t>(code_.size()); }

// condition is the whole second opcode byte, such as 0x84 for equal.
void VuCodeBuffer::Jcc(uint8_t condition, uint32_t label) {
  Bytes({0x0F, condition});
  jumpFixups_.push_back({code_.size(), label});
  Dword(0);
}

void VuCodeBuffer::Jmp(uint32_t label) {
  Byte(0xE9);
  jumpFixups_.push_back({code_.size(), label});
  Dword(0);
}

// A displacement counts from the end of its own four bytes: one at 10 with its label at 30 becomes
// 30 - 10 - 4 = 16. After a false result some jumps may still hold 0, so the code must not be run.
bool VuCodeBuffer::ResolveJumps() {
  for (const JumpFixup& fixup : jumpFixups_) {
    if (fixup.label >= labels_.size() || labels_[fixup.label] == kUnbound) return false;
    const int64_t distance =
        static_cast<int64_t>(labels_[fixup.label]) - static_cast<int64_t>(fixup.displacementAt) - 4;
    const int32_t value = static_cast<int32_t>(distance);
    std::memcpy(code_.data() + fixup.displacementAt, &value, 4);
  }
  return true;
}

void VuCodeBuffer::MovRaxImm64(uint64_t value) {
  Bytes({0x48, 0xB8});
  Qword(value);
}

// Passes rbx in rcx and r14 in rdx, the first two argument registers of the Windows x64
// convention. The call goes through rax to reach any 64-bit address. Under that convention rax,
// rcx, rdx, r8 to r11 and xmm0 to xmm5 may change across it.
void VuCodeBuffer::CallRoutine(const void* routine) {
  Bytes({0x4C, 0x89, 0xF2, 0x48, 0x89, 0xD9});
  MovRaxImm64(reinterpret_cast<uint64_t>(routine));
  Bytes({0xFF, 0xD0});
}

// The immediate is the second argument here, in edx, and r14 moves to the third, r8.
void VuCodeBuffer::CallRoutineImm(const void* routine, uint32_t value) {
  Bytes({0x4D, 0x89, 0xF0, 0x48, 0x89, 0xD9, 0xBA});
  Dword(value);
  MovRaxImm64(reinterpret_cast<uint64_t>(routine));
  Bytes({0xFF, 0xD0});
}

void VuCodeBuffer::CallLowerGeneric(uint32_t lower, uint32_t destination) {
  Bytes({0x48, 0x89, 0xD9, 0xBA});
  Dword(lower);
  Bytes({0x41, 0xB8});
  Dword(destination);
  MovRaxImm64(reinterpret_cast<uint64_t>(Address(&VuJit::LowerGeneric)));
  Bytes({0xFF, 0xD0});
}

// Compares the ring count in the state with 0 and jumps over the call when it is. The 0x00 is the
// compare's immediate and has to follow the operand.
void VuCodeBuffer::RetireFlagsIfPending() {
  Byte(0x83);
  Modrm(7, kRbx, VuJitOffsets::kRingCount);
  Byte(0x00);
  const uint32_t done = NewLabel();
  Jcc(0x84, done);
  CallRoutine(Address(&VuJit::RetireFlags));
  Bind(done);
}

void VuCodeBuffer::StoreRunBlockImm(int32_t displacement, uint32_t value) {
  Bytes({0x41, 0xC7});
  Modrm(0, kR12, displacement);
  Dword(value);
}

void VuCodeBuffer::AddEaxImm(uint32_t value) {
  const auto as = static_cast<int32_t>(value);
  // The short form sign-extends its byte: 0xFFFFFFFF fits as -1, but 128 needs the long form, as
  // byte 0x80 would add -128.
  if (FitsByte(as)) {
    Bytes({0x83, 0xC0, static_cast<uint8_t>(value)});
  } else {
    Bytes({0x81, 0xC0});
    Dword(value);
  }
}

void VuCodeBuffer::CmpEaxImm(uint32_t value) {
  if (value < 128) {
    Bytes({0x83, 0xF8, static_cast<uint8_t>(value)});
  } else {
    Bytes({0x81, 0xF8});
    Dword(value);
  }
}

void VuCodeBuffer::AndImm(uint32_t reg, uint32_t value) {
  Bytes({0x81, static_cast<uint8_t>(0xE0 + (reg & 7))});
  Dword(value);
}

void VuCodeBuffer::OrEaxImm(uint32_t value) {
  Bytes({0x81, 0xC8});
  Dword(value);
}

// setcc writes just the low byte, so the AND clears the rest: 0x1200 becomes 0x1201, then 1. reg
// must be 0 to 3, because without a REX prefix 4 to 7 name ah to bh. The AND also changes the CPU
// flags.
void VuCodeBuffer::SetccMask(uint8_t condition, uint32_t reg) {
  Bytes({0x0F, condition, static_cast<uint8_t>(0xC0 + (reg & 7))});
  AndImm(reg, 1);
}

// Leaves in eax the byte offset of a quadword, wrapped to 1024 quadwords on VU1 or 256 otherwise.
// On VU1 a register of 1023 with add 2 gives 1025 & 1023 = 1, so offset 16. LoadData and
// StoreDataXmm0 address through this eax, so it must survive until then.
void VuCodeBuffer::DataAddress(uint32_t vi, uint32_t add) {
  Byte(0x8B);
  Modrm(kRax, kRbx, VuJitOffsets::Vi(vi));
  if (add != 0) AddEaxImm(add);
  AndImm(kRax, vu1_ ? 1023 : 255);
  Bytes({0xC1, 0xE0, 0x04});
}

void VuCodeBuffer::LoadData(uint32_t xmm) {
  Bytes({0xF3, 0x0F, 0x6F, static_cast<uint8_t>((xmm << 3) | 0x44), 0x05, 0x00});
}

void VuCodeBuffer::StoreDataXmm0() { Bytes({0xF3, 0x0F, 0x7F, 0x44, 0x05, 0x00}); }

void VuCodeBuffer::LoadState(uint32_t xmm, int32_t displacement) {
  Bytes({0xF3, 0x0F, 0x6F});
  Modrm(xmm, kRbx, displacement);
}

void VuCodeBuffer::StoreState(uint32_t base, int32_t displacement, uint32_t xmm) {
  Byte(0xF3);
  if (base >= 8) Byte(0x41);  // REX.B for r8-r15 bases goes after the mandatory prefix
  Bytes({0x0F, 0x7F});
  Modrm(xmm, base, displacement);
}

void VuCodeBuffer::LoadStateDword(uint32_t xmm, int32_t displacement) {
  Bytes({0x66, 0x0F, 0x6E});
  Modrm(xmm, kRbx, displacement);
}

void VuCodeBuffer::SseRegisters(uint8_t opcode, uint32_t a, uint32_t b) {
  Bytes({0x66, 0x0F, opcode, static_cast<uint8_t>(0xC0 | (a & 7) << 3 | (b & 7))});
}

void VuCodeBuffer::Movdqa(uint32_t a, uint32_t b) { SseRegisters(0x6F, a, b); }
void VuCodeBuffer::Pcmpeqd(uint32_t a, uint32_t b) { SseRegisters(0x76, a, b); }
void VuCodeBuffer::Pcmpgtd(uint32_t a, uint32_t b) { SseRegisters(0x66, a, b); }
void VuCodeBuffer::Pand(uint32_t a, uint32_t b) { SseRegisters(0xDB, a, b); }
// Inverts the destination, not the source: a becomes ~a & b.
void VuCodeBuffer::Pandn(uint32_t a, uint32_t b) { SseRegisters(0xDF, a, b); }
void VuCodeBuffer::Por(uint32_t a, uint32_t b) { SseRegisters(0xEB, a, b); }
void VuCodeBuffer::Pxor(uint32_t a, uint32_t b) { SseRegisters(0xEF, a, b); }

void VuCodeBuffer::Pshufd(uint32_t a, uint32_t b, uint8_t order) {
  SseRegisters(0x70, a, b);
  Byte(order);
}

void VuCodeBuffer::Psrad31(uint32_t a) {
  Bytes({0x66, 0x0F, 0x72, static_cast<uint8_t>(0xE0 + (a & 7)), 0x1F});
}

// movdqa faults on an unaligned address, so poolOffset must be a multiple of 16.
void VuCodeBuffer::MovdqaPool(uint32_t a, uint32_t poolOffset) {
  Bytes({0x66, 0x0F, 0x6F});
  RipConstant(a, poolOffset, 0);
}

void VuCodeBuffer::PandPool(uint32_t a, uint32_t poolOffset) {
  Bytes({0x66, 0x0F, 0xDB});
  RipConstant(a, poolOffset, 0);
}

void VuCodeBuffer::PminudPool16(uint32_t a) {
  Bytes({0x66, 0x0F, 0x38, 0x3B});
  RipConstant(a, VuConstantPool::kMaxFloat, 0);
}

void VuCodeBuffer::StoreMasked(int32_t displacement, uint32_t mask, uint32_t c, uint32_t t1,
                               uint32_t t2) {
  mask &= 15;
  if (mask == 0) return;
  if (mask == 15) {
    StoreState(kRbx, displacement, c);
    return;
  }
  // Takes the mask's lanes from c and the others from the state. c ends up with the merged value
  // and t1 and t2 are overwritten, so the three must be different registers.
  LoadState(t1, displacement);
  MovdqaPool(t2, VuConstantPool::kLaneMasks + 16 * mask);
  Pand(c, t2);
  Pandn(t2, t1);
  Por(c, t2);
  StoreState(kRbx, displacement, c);
}

// Makes each lane its absolute value, with a zero exponent giving 0 and an all-ones exponent
// giving the largest float. 0xBF800000 becomes 0x3F800000, 0x80000001 becomes 0 and 0xFF800000
// becomes 0x7F7FFFFF. xmm3 and xmm4 are scratch, so a must be neither.
void VuCodeBuffer::AbsClamp(uint32_t a) {
  Movdqa(3, a);
  PandPool(3, VuConstantPool::kExponentMask);
  Pxor(4, 4);
  Pcmpeqd(4, 3);
  Bytes({0x66, 0x0F, 0x76});
  RipConstant(3, VuConstantPool::kExponentMask, 0);
  PandPool(a, VuConstantPool::kAbsMask);
  Pandn(4, a);
  MovdqaPool(a, VuConstantPool::kMaxFloat);
  Pand(a, 3);
  Pandn(3, 4);
  Por(a, 3);
}

// A lane counts as zero when its exponent is: denormals read as zero, as the unit reads them.
// Arithmetic results never are denormal in the VU float mode, but flags also cover lanes that an
// instruction leaves as they were (OPMULA's and OPMSUB's w).
void VuCodeBuffer::ZeroLanes(uint32_t x) {
  // x is replaced by the lane masks and xmm5 is scratch, so x must not be 5.
  PandPool(x, VuConstantPool::kExponentMask);
  Pxor(5, 5);
  Pcmpeqd(x, 5);
}

// Derives zero and sign flags from the lanes in mask. Kind 2 adds sticky status bits alone, kind 1
// writes MAC and status, and other kinds write MAC alone. x, xmm5, eax, ecx and edx are
// overwritten.
void VuCodeBuffer::Flags(uint32_t mask, uint32_t kind, uint32_t x) {
  mask &= 15;
  const auto movmskps = [&](uint32_t reg) {
    Bytes({0x0F, 0x50, static_cast<uint8_t>(0xC0 | reg << 3 | (x & 7))});
  };
  if (kind == 2) {
    // Lanes stay in memory order, so the mask is turned around to match movmskps bits.
    const uint32_t lanes = (mask >> 3 & 1) | (mask >> 1 & 2) | (mask << 1 & 4) | (mask << 3 & 8);
    // Signs are read first because ZeroLanes destroys x.
    movmskps(kRdx);
    ZeroLanes(x);
    movmskps(kRax);
    AndImm(kRax, lanes);
    AndImm(kRdx, lanes);
    Bytes({0x85, 0xC0});
    SetccMask(0x95, kRax);
    Bytes({0x85, 0xD2});
    SetccMask(0x95, kRdx);
    // Combines to zero in bit 6 and sign in bit 7, then ORs them into the status, so earlier bits
    // stay set.
    Bytes({0xC1, 0xE2, 0x01, 0x09, 0xD0, 0xC1, 0xE0, 0x06});
    Byte(0x8B);
    Modrm(kRcx, kRbx, VuJitOffsets::kLatestStatus);
    Bytes({0x09, 0xC1});
    Byte(0x89);
    Modrm(kRcx, kRbx, VuJitOffsets::kLatestStatus);
    return;
  }
  Pshufd(x, x, 0x1B);  // x into the top lane, so that movmskps puts it in bit 3
  movmskps(kRdx);
  ZeroLanes(x);
  movmskps(kRax);
  AndImm(kRax, mask);
  AndImm(kRdx, mask);
  // Zero bits go to 0-3 and sign bits to 4-7. With mask 8, an x of -1.0 gives 0x80.
  Bytes({0xC1, 0xE2, 0x04, 0x09, 0xD0});
  Byte(0x89);
  Modrm(kRax, kRbx, VuJitOffsets::kLatestMac);
  if (kind != 1) return;
  Bytes({0x89, 0xC1});
  AndImm(kRcx, 15);
  Bytes({0x85, 0xC9});
  SetccMask(0x95, kRcx);
  AndImm(kRax, 0xF0);
  Bytes({0x85, 0xC0});
  SetccMask(0x95, kRax);
  // Builds zero in bit 0 and sign in bit 1, with copies in bits 6 and 7. The AND below drops the
  // old bits 0 and 1 while 6 and 7 accumulate: status 0x41 with a negative result becomes 0x40 |
  // 0x82 = 0xC2.
  Bytes({0xC1, 0xE0, 0x01, 0x09, 0xC8, 0x89, 0xC2, 0xC1, 0xE2, 0x06, 0x09, 0xD0});
  Byte(0x8B);
  Modrm(kRcx, kRbx, VuJitOffsets::kLatestStatus);
  AndImm(kRcx, 0xFFFFFFFC);
  Bytes({0x09, 0xC1});
  Byte(0x89);
  Modrm(kRcx, kRbx, VuJitOffsets::kLatestStatus);
}

}  // namespace ps2host
