#include "guest/fpu.h"

#include <bit>
#include <cmath>

#include "guest/ee_float.h"

namespace lifted {

bool ExactFloat = ps2host::RoundNearestRequested();

namespace {

using ps2host::kFloatExponentMask;
using ps2host::kFloatMax;
using ps2host::kFloatMaxBits;
using ps2host::kFloatSignBit;

inline double Widen(uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

// Zero-exponent patterns (zeros and denormals) become zeros of their sign; the exponent-255
// patterns stay and are read by the host as infinities and NaNs.
inline uint32_t FlushOperand(uint32_t bits) {
  return (bits & kFloatExponentMask) == 0 ? (bits & kFloatSignBit) : bits;
}

inline uint32_t Operand(uint32_t bits) { return ExactFloat ? bits : FlushOperand(bits); }

// Narrows a double result to the single the console produces, or in exact mode to the nearest
// single. No NaN or infinity ever leaves.
inline uint32_t Narrow(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value > kFloatMax) {
    value = kFloatMax;
  } else if (value < -kFloatMax) {
    value = -kFloatMax;
  }
  const float nearest = static_cast<float>(value);
  uint32_t bits = std::bit_cast<uint32_t>(nearest);
  if (ExactFloat) {
    return bits;
  }
  // The conversion rounded to nearest; one step back toward zero where it went outward.
  if (std::fabs(static_cast<double>(nearest)) > std::fabs(value)) {
    bits -= 1;
  }
  return (bits & kFloatExponentMask) == 0 ? (bits & kFloatSignBit) : bits;
}

inline double WidenFlushed(uint32_t bits) { return Widen(FlushOperand(bits)); }

// Narrow under the console's rules with the rounding done on the double's bits: in the normal
// single range those bits shifted down and rebiased are the value rounded toward zero, which saves
// Narrow's compares and second conversion. The one conversion kept is Narrow's own, on the same
// value, so the sticky exception flags come out as they did; it also gives the sign.
constexpr uint64_t kDoubleMagnitudeMask = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kDoubleSmallestNormalSingle = 897ull << 52;  // 2^-126
constexpr uint64_t kDoubleFloatMax = 0x47EFFFFFE0000000ull;
constexpr uint64_t kDoubleInfinity = 0x7FF0000000000000ull;
constexpr uint32_t kRebias = (1023u - 127u) << 23;

inline uint32_t ConvertedSign(double value) {
  return std::bit_cast<uint32_t>(static_cast<float>(value)) & kFloatSignBit;
}

inline uint32_t NarrowToConsole(double value) {
  const uint64_t magnitude = std::bit_cast<uint64_t>(value) & kDoubleMagnitudeMask;
  if (magnitude - kDoubleSmallestNormalSingle <= kDoubleFloatMax - kDoubleSmallestNormalSingle)
      [[likely]] {
    return ConvertedSign(value) | (static_cast<uint32_t>(magnitude >> 29) - kRebias);
  }
  if (magnitude == 0) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(value) >> 32) & kFloatSignBit;
  }
  if (magnitude < kDoubleSmallestNormalSingle) {
    return Narrow(value);  // its flags include the denormal it reads back
  }
  if (magnitude > kDoubleInfinity) {
    return 0;
  }
  // Beyond FLT_MAX Narrow converted the clamped value, which raises nothing.
  return (static_cast<uint32_t>(std::bit_cast<uint64_t>(value) >> 32) & kFloatSignBit) |
         kFloatMaxBits;
}

}  // namespace

// The console's rules take the short narrowing and flush the operands by selection, not by
// branches; exact mode keeps Narrow.

uint32_t FpuAdd(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    return NarrowToConsole(WidenFlushed(a) + WidenFlushed(b));
  }
  return Narrow(Widen(a) + Widen(b));
}

uint32_t FpuSub(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    return NarrowToConsole(WidenFlushed(a) - WidenFlushed(b));
  }
  return Narrow(Widen(a) - Widen(b));
}

uint32_t FpuMul(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    return NarrowToConsole(WidenFlushed(a) * WidenFlushed(b));
  }
  return Narrow(Widen(a) * Widen(b));
}

uint32_t FpuDiv(uint32_t a, uint32_t b) {
  const uint32_t divisor = Operand(b);
  if ((divisor & ~kFloatSignBit) == 0) {
    return ((a ^ b) & kFloatSignBit) | kFloatMaxBits;
  }
  if (!ExactFloat) [[likely]] {
    return NarrowToConsole(WidenFlushed(a) / Widen(divisor));
  }
  return Narrow(Widen(a) / Widen(divisor));
}

uint32_t FpuNeg(uint32_t a) {
  const double value = Widen(Operand(a));
  if (std::isnan(value)) {
    return 0;
  }
  if (value < -kFloatMax) {
    return kFloatMaxBits;
  }
  if (value > kFloatMax) {
    return kFloatSignBit | kFloatMaxBits;
  }
  return Narrow(-value);
}

uint32_t FpuSqrt(uint32_t a) {
  const double value = Widen(Operand(a));
  if (!(value > 0.0)) {
    return 0;
  }
  return Narrow(std::sqrt(value));
}

uint32_t FpuClamp(uint32_t a) {
  const uint32_t bits = Operand(a);
  const double value = Widen(bits);
  if (std::isnan(value)) {
    return 0;
  }
  if (value > kFloatMax) {
    return kFloatMaxBits;
  }
  if (value < -kFloatMax) {
    return kFloatSignBit | kFloatMaxBits;
  }
  return bits;
}

}  // namespace lifted
