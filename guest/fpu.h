#pragma once

#include <cstdint>

// The EE FPU (COP1) operations that translated code does not do inline. Values are single-precision
// bit patterns. Unless lifted::ExactFloat is set they follow the console: denormal operands read as
// signed zeros, results saturate at +-FLT_MAX, round toward zero and are never denormal, infinite
// or NaN. None of them touches the host's control word; they expect its default (round to nearest,
// denormals kept).
namespace lifted {

uint32_t FpuAdd(uint32_t a, uint32_t b);
uint32_t FpuSub(uint32_t a, uint32_t b);
uint32_t FpuMul(uint32_t a, uint32_t b);
// A zero divisor gives +-FLT_MAX with the sign of a XOR b.
uint32_t FpuDiv(uint32_t a, uint32_t b);
uint32_t FpuNeg(uint32_t a);
// 0 for any operand that is not greater than zero.
uint32_t FpuSqrt(uint32_t a);
// What a move between FPU registers yields.
uint32_t FpuClamp(uint32_t a);

}  // namespace lifted
