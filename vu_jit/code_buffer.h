#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vu_jit/code_arena.h"

namespace ps2host {

// The x86-64 machine code of one compile, appended byte by byte, with its labels, jump fixups and
// constant-pool references. It produces only the forms below, each with one fixed encoding, so
// the same source always gives the same bytes. Register numbers are the x86-64 ones (rax 0 ...
// r15 15); xmm operands are 0-7 and never take a REX prefix.
//
// Code follows the compiled-code convention: rbx the Vu, rbp its data memory, r12 the run block,
// r14 the unit's cycle; state displacements come from VuJitOffsets.
//
// Use: emit, ResolveJumps, then VuCodeArena::Install(Code().data(), Size(), RipFixups()).
class VuCodeBuffer final {
 public:
  static constexpr uint32_t kUnbound = 0xFFFFFFFF;

  struct JumpFixup {
    uint64_t displacementAt;
    uint32_t label;
  };

  // vu1 selects the data memory mask of DataAddress (1023 quadwords, else 255).
  explicit VuCodeBuffer(bool vu1 = true) : vu1_(vu1) {}

  const std::vector<uint8_t>& Code() const { return code_; }
  const std::vector<VuRipFixup>& RipFixups() const { return ripFixups_; }
  const std::vector<uint32_t>& Labels() const { return labels_; }
  size_t Size() const { return code_.size(); }

  // Raw bytes, for forms the callers spell out themselves.
  void Byte(uint8_t value) { code_.push_back(value); }
  void Bytes(std::initializer_list<uint8_t> values);
  void Dword(uint32_t value);
  void Qword(uint64_t value);

  // Operand encodings; prefixes, REX and opcode come first from the caller.
  // [base + displacement] with reg in the reg field: no displacement when it is 0 (except rbp and
  // r13 bases), one byte when it fits, else four; rsp and r12 bases take SIB 0x24.
  void Modrm(uint32_t reg, uint32_t base, int32_t displacement);
  // [rip + pool entry], resolved by the arena; trailing counts immediate bytes after it.
  void RipConstant(uint32_t reg, uint32_t poolOffset, uint32_t trailing);
  // xmm1 with [rbp + rax + displacement].
  void DataOperand(int8_t displacement);

  uint32_t NewLabel();
  void Bind(uint32_t label);
  // 0F condition rel32; condition is the second opcode byte (0x84 je, 0x86 jbe ...).
  void Jcc(uint8_t condition, uint32_t label);
  void Jmp(uint32_t label);
  // Writes every jump's displacement; false when a jump names a label never bound.
  bool ResolveJumps();

  void MovRaxImm64(uint64_t value);
  // Routines of the Windows x64 convention with the unit in rcx and the cycle (r14) after.
  void CallRoutine(const void* routine);                     // (vu, cycle)
  void CallRoutineImm(const void* routine, uint32_t value);  // (vu, value, cycle)
  void CallLowerGeneric(uint32_t lower, uint32_t destination);
  void RetireFlagsIfPending();
  void StoreRunBlockImm(int32_t displacement, uint32_t value);
  void AddEaxImm(uint32_t value);
  void CmpEaxImm(uint32_t value);
  void AndImm(uint32_t reg, uint32_t value);
  void OrEaxImm(uint32_t value);
  void SetccMask(uint8_t condition, uint32_t reg);
  // eax = ((VI[vi] + add) & quadword mask) << 4, a byte offset in data memory.
  void DataAddress(uint32_t vi, uint32_t add);
  void LoadData(uint32_t xmm);
  void StoreDataXmm0();
  void LoadState(uint32_t xmm, int32_t displacement);
  // movdqu [base + displacement], xmm; a base of r8-r15 takes REX.B (0x41) after the F3.
  void StoreState(uint32_t base, int32_t displacement, uint32_t xmm);
  void LoadStateDword(uint32_t xmm, int32_t displacement);
  void Movdqa(uint32_t a, uint32_t b);
  void Pcmpeqd(uint32_t a, uint32_t b);
  void Pcmpgtd(uint32_t a, uint32_t b);
  void Pand(uint32_t a, uint32_t b);
  void Pandn(uint32_t a, uint32_t b);
  void Por(uint32_t a, uint32_t b);
  void Pxor(uint32_t a, uint32_t b);
  void Pshufd(uint32_t a, uint32_t b, uint8_t order);
  void Psrad31(uint32_t a);
  void MovdqaPool(uint32_t a, uint32_t poolOffset);
  void PandPool(uint32_t a, uint32_t poolOffset);
  void PminudPool16(uint32_t a);

  // Writes xmm c into the VF register at [rbx + displacement] under destination mask (x = 8),
  // with xmm t1 and t2 as scratch.
  void StoreMasked(int32_t displacement, uint32_t mask, uint32_t c, uint32_t t1, uint32_t t2);
  // Per lane: exponent 255 -> 0x7F7FFFFF, exponent 0 -> +0, else the absolute value; uses xmm3
  // and xmm4.
  void AbsClamp(uint32_t a);
  // The unit's latest flags from the result in xmm x (destroyed) under mask: kind 0 MAC, 1 MAC
  // and status, 2 only the sticky status bits; others as 0. A lane with exponent 0 is zero.
  // Scratch: xmm5, eax, ecx, edx.
  void Flags(uint32_t mask, uint32_t kind, uint32_t x);

 private:
  void SseRegisters(uint8_t opcode, uint32_t a, uint32_t b);
  void ZeroLanes(uint32_t x);

  bool vu1_;
  std::vector<uint8_t> code_;
  std::vector<VuRipFixup> ripFixups_;
  std::vector<uint32_t> labels_;
  std::vector<JumpFixup> jumpFixups_;
};

}  // namespace ps2host
