#pragma once

// Expected values for the console's float rules, built without the routines under test: exact
// results come from double arithmetic with an error term, and truncation toward zero works on the
// double's bits rather than on a conversion.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace ks2test {

inline constexpr uint32_t kMax = 0x7F7FFFFF;
inline constexpr uint32_t kNegMax = 0xFF7FFFFF;
inline constexpr uint32_t kNegZero = 0x80000000;

inline float F(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t B(float value) { return std::bit_cast<uint32_t>(value); }
inline uint32_t Exponent(uint32_t bits) { return (bits >> 23) & 0xFF; }

// Denormals and zeros read as signed zeros; exponent 255 as +-FLT_MAX.
inline uint32_t VuOperand(uint32_t bits) {
  const uint32_t sign = bits & 0x80000000u;
  if (Exponent(bits) == 0) return sign;
  if (Exponent(bits) == 255) return sign | kMax;
  return bits;
}

// Result rule of VU arithmetic: exponent 0 -> signed zero, beyond FLT_MAX -> +-FLT_MAX.
inline uint32_t VuResult(uint32_t bits) { return VuOperand(bits); }

// Rounds value toward zero to a single. errorSign is the sign of (exact result - value): 0 when
// value is the exact result. Magnitudes below the smallest normal give a signed zero; magnitudes
// above FLT_MAX give +-FLT_MAX.
inline uint32_t TruncateToSingle(double value, int errorSign) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
  const double magnitude = std::fabs(value);
  if (magnitude > 3.4028234663852886e38) return sign | kMax;
  if (magnitude < 0x1p-126) return sign;
  const uint32_t exponent = static_cast<uint32_t>((bits >> 52) & 0x7FF) - 1023 + 127;
  const uint64_t mantissa = bits & ((1ull << 52) - 1);
  uint32_t result = sign | exponent << 23 | static_cast<uint32_t>(mantissa >> 29);
  const bool representable = (mantissa & ((1ull << 29) - 1)) == 0;
  const bool exactIsSmaller = errorSign != 0 && ((errorSign < 0) != (sign != 0));
  if (representable && exactIsSmaller) result -= 1;
  return Exponent(result) == 0 ? sign : result;
}

inline int Sign(double value) { return (value > 0) - (value < 0); }

// a + b rounded toward zero, exactly (the error term of the double sum decides ties).
inline uint32_t TruncatedSum(double a, double b) {
  const double sum = a + b;
  const double bVirtual = sum - a;
  const double error = (a - (sum - bVirtual)) + (b - bVirtual);
  return TruncateToSingle(sum, Sign(error));
}

// Product of two singles: exact in double.
inline uint32_t TruncatedProduct(double a, double b) { return TruncateToSingle(a * b, 0); }

inline uint32_t TruncatedQuotient(double a, double b) {
  const double quotient = a / b;
  const double remainder = std::fma(-quotient, b, a);
  return TruncateToSingle(quotient, Sign(remainder) * Sign(b));
}

// Patterns from every class the rules treat differently.
class PatternSource {
 public:
  explicit PatternSource(uint32_t seed) : engine_(seed) {}

  uint32_t Next() {
    const uint32_t sign = (engine_() & 1) << 31;
    const uint32_t mantissa = engine_() & 0x7FFFFF;
    switch (engine_() % 10) {
      case 0:
        return sign | mantissa;  // denormal or zero
      case 1:
        return sign | 0x7F800000 | (engine_() % 3 == 0 ? 0 : mantissa);  // infinity or NaN
      case 2:
        return sign | (1 + engine_() % 4) << 23 | mantissa;  // just above the smallest normal
      case 3:
        return sign | (250 + engine_() % 5) << 23 | mantissa;  // near FLT_MAX
      case 4:
        return engine_();  // anything
      case 5:
        return sign | 0x3F800000 | (engine_() & 3);  // near 1.0, for cancellation
      default:
        return sign | (100 + engine_() % 56) << 23 | mantissa;  // ordinary magnitudes
    }
  }

 private:
  std::mt19937 engine_;
};

}  // namespace ks2test
