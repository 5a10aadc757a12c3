#pragma once

#include <cstddef>
#include <cstdint>

namespace lifted {

// The EE register record that every translated function works on. Generated code addresses the
// fields directly, so order, widths and padding are part of the contract with the translation tool.
struct Context {
  uint64_t gprLow[32];   // bits 0-63 of r0..r31; 32-bit values are kept sign-extended
  uint64_t gprHigh[32];  // bits 64-127 (MMI, LQ/SQ)
  uint64_t hi;
  uint64_t lo;
  uint64_t hi1;  // pipeline 1 (MULT1, DIV1, MMI)
  uint64_t lo1;
  uint32_t fpr[32];  // single-precision bit patterns
  uint32_t reserved0;
  uint32_t fpuCondition;  // 0 or 1
  int64_t budget;         // decremented on every loop back edge
  float vf[32][4];        // VU0 VF0..VF31 as x, y, z, w
  uint32_t vi[32];        // VU0 integer and control registers by CFC2/CTC2 number
  float acc[4];
  uint32_t reserved1;
  uint32_t pending;  // non-zero asks for a yield at the next budget check

  // A fresh context is zero except VF0.w, which the VU hard-wires to 1.0.
  void Reset() {
    *this = Context{};
    vf[0][3] = 1.0f;
  }
};

static_assert(sizeof(Context) == 1352);
static_assert(alignof(Context) == 8);
static_assert(offsetof(Context, gprLow) == 0);
static_assert(offsetof(Context, gprHigh) == 256);
static_assert(offsetof(Context, hi) == 512);
static_assert(offsetof(Context, lo) == 520);
static_assert(offsetof(Context, hi1) == 528);
static_assert(offsetof(Context, lo1) == 536);
static_assert(offsetof(Context, fpr) == 544);
static_assert(offsetof(Context, reserved0) == 672);
static_assert(offsetof(Context, fpuCondition) == 676);
static_assert(offsetof(Context, budget) == 680);
static_assert(offsetof(Context, vf) == 688);
static_assert(offsetof(Context, vi) == 1200);
static_assert(offsetof(Context, acc) == 1328);
static_assert(offsetof(Context, reserved1) == 1344);
static_assert(offsetof(Context, pending) == 1348);

inline Context MakeContext() {
  Context context;
  context.Reset();
  return context;
}

// MIPS register numbers, for code that names registers rather than indexing them.
enum Reg : int {
  kZero = 0, kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7,
  kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kT6 = 14, kT7 = 15,
  kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kS4 = 20, kS5 = 21, kS6 = 22, kS7 = 23,
  kT8 = 24, kT9 = 25, kK0 = 26, kK1 = 27, kGp = 28, kSp = 29, kFp = 30, kRa = 31,
};

// Stores a 32-bit result the way the R5900 keeps it: sign-extended to 64 bits.
inline void SetWord(Context& context, int reg, uint32_t value) {
  context.gprLow[reg] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

inline uint32_t Word(const Context& context, int reg) {
  return static_cast<uint32_t>(context.gprLow[reg]);
}

}  // namespace lifted
