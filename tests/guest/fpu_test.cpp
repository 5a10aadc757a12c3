#include "guest/fpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "guest/ee_float.h"
#include "tests/guest/float_oracle.h"

namespace {

using namespace ks2test;

// Switches lifted::ExactFloat for one test and puts it back.
class ExactFloatScope {
 public:
  explicit ExactFloatScope(bool exact) : saved_(lifted::ExactFloat) { lifted::ExactFloat = exact; }
  ~ExactFloatScope() { lifted::ExactFloat = saved_; }

 private:
  bool saved_;
};

enum class Op { kAdd, kSub, kMul, kDiv, kNeg, kSqrt, kClamp };

uint32_t Apply(Op op, uint32_t a, uint32_t b) {
  switch (op) {
    case Op::kAdd:
      return lifted::FpuAdd(a, b);
    case Op::kSub:
      return lifted::FpuSub(a, b);
    case Op::kMul:
      return lifted::FpuMul(a, b);
    case Op::kDiv:
      return lifted::FpuDiv(a, b);
    case Op::kNeg:
      return lifted::FpuNeg(a);
    case Op::kSqrt:
      return lifted::FpuSqrt(a);
    case Op::kClamp:
      return lifted::FpuClamp(a);
  }
  return 0;
}

const char* Name(Op op) {
  static const char* const kNames[] = {"add", "sub", "mul", "div", "neg", "sqrt", "clamp"};
  return kNames[static_cast<int>(op)];
}

struct Case {
  Op op;
  uint32_t a, b;
  uint32_t console;  // with the console's rules
  uint32_t exact;    // with PS2RT_EE_ROUND_NEAREST
};

const Case kCases[] = {
    // Rounding direction: toward zero on the console, to nearest in exact mode, either sign.
    {Op::kDiv, 0x3F800000, 0x40400000, 0x3EAAAAAA, 0x3EAAAAAB},
    {Op::kDiv, 0xBF800000, 0x40400000, 0xBEAAAAAA, 0xBEAAAAAB},
    {Op::kMul, 0x3F800001, 0x3F800001, 0x3F800002, 0x3F800002},
    {Op::kMul, 0x3FFFFFFF, 0x3FFFFFFF, 0x407FFFFE, 0x407FFFFE},
    // The console rounds the double sum, so 1 - 2^-60 is 1.0 there, not the single below it.
    {Op::kAdd, 0x3F800000, 0xA1800000, 0x3F800000, 0x3F800000},
    {Op::kAdd, 0x3F800000, 0x33800001, 0x3F800000, 0x3F800001},
    // Saturation instead of infinities.
    {Op::kAdd, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kAdd, 0x7F800000, 0x3F800000, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kMul, 0xFF7FFFFF, 0x40000000, 0xFF7FFFFF, 0xFF7FFFFF},
    {Op::kSub, 0xFF800000, 0x3F800000, 0xFF7FFFFF, 0xFF7FFFFF},
    // NaN results become +0 in both modes.
    {Op::kAdd, 0x7FC00000, 0x3F800000, 0x00000000, 0x00000000},
    {Op::kAdd, 0x7F800000, 0xFF800000, 0x00000000, 0x00000000},
    {Op::kMul, 0x7F800000, 0x00000000, 0x00000000, 0x00000000},
    // Denormal operands and results.
    {Op::kAdd, 0x00000001, 0x00000000, 0x00000000, 0x00000001},
    {Op::kAdd, 0x00800001, 0x80800000, 0x00000000, 0x00000001},
    {Op::kMul, 0x00800000, 0x3F000000, 0x00000000, 0x00400000},
    {Op::kMul, 0x80800000, 0x3F000000, 0x80000000, 0x80400000},
    {Op::kMul, 0x80000001, 0x3F800000, 0x80000000, 0x80000001},
    {Op::kMul, 0x80000001, 0xC0000000, 0x00000000, 0x00000002},
    {Op::kSub, 0x3F800000, 0x3F800000, 0x00000000, 0x00000000},
    {Op::kSub, 0x80000000, 0x00000000, 0x80000000, 0x80000000},
    // A negative denormal reads as -0: a zero sum takes its sign, and a normal sum is the other
    // term.
    {Op::kAdd, 0x80000001, 0x80000000, 0x80000000, 0x80000001},
    {Op::kAdd, 0x80000001, 0x807FFFFF, 0x80000000, 0x80800000},
    {Op::kSub, 0x80000003, 0x00000002, 0x80000000, 0x80000005},
    {Op::kAdd, 0x80000001, 0x3F800000, 0x3F800000, 0x3F800000},
    // Zero divisors: +-FLT_MAX by the raw signs, in both modes.
    {Op::kDiv, 0x3F800000, 0x00000000, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kDiv, 0x3F800000, 0x80000000, 0xFF7FFFFF, 0xFF7FFFFF},
    {Op::kDiv, 0xBF800000, 0x00000000, 0xFF7FFFFF, 0xFF7FFFFF},
    {Op::kDiv, 0x00000000, 0x00000000, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kDiv, 0x3F800000, 0x80000001, 0xFF7FFFFF, 0xFF7FFFFF},  // denormal: zero on the console
    {Op::kDiv, 0x00000001, 0x00000002, 0x7F7FFFFF, 0x3F000000},  // exact mode divides denormals
    {Op::kDiv, 0x3F800000, 0x7F800000, 0x00000000, 0x00000000},
    // Square roots.
    {Op::kSqrt, 0x40800000, 0, 0x40000000, 0x40000000},
    {Op::kSqrt, 0x40000000, 0, 0x3FB504F3, 0x3FB504F3},
    {Op::kSqrt, 0x40400000, 0, 0x3FDDB3D7, 0x3FDDB3D7},
    {Op::kSqrt, 0x3F000000, 0, 0x3F3504F3, 0x3F3504F3},
    {Op::kSqrt, 0x41200000, 0, 0x404A62C1, 0x404A62C2},
    {Op::kSqrt, 0xBF800000, 0, 0x00000000, 0x00000000},
    {Op::kSqrt, 0x80000000, 0, 0x00000000, 0x00000000},
    {Op::kSqrt, 0x7FC00000, 0, 0x00000000, 0x00000000},
    {Op::kSqrt, 0x7F800000, 0, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kSqrt, 0x00000004, 0, 0x00000000, 0x1AB504F3},
    // Negation.
    {Op::kNeg, 0x3F800000, 0, 0xBF800000, 0xBF800000},
    {Op::kNeg, 0x00000000, 0, 0x80000000, 0x80000000},
    {Op::kNeg, 0xFF800000, 0, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kNeg, 0x7F800000, 0, 0xFF7FFFFF, 0xFF7FFFFF},
    {Op::kNeg, 0x7FC00000, 0, 0x00000000, 0x00000000},
    {Op::kNeg, 0x00000005, 0, 0x80000000, 0x80000005},
    // Moves between registers.
    {Op::kClamp, 0x3F800000, 0, 0x3F800000, 0x3F800000},
    {Op::kClamp, 0x807FFFFF, 0, 0x80000000, 0x807FFFFF},
    {Op::kClamp, 0x7F800000, 0, 0x7F7FFFFF, 0x7F7FFFFF},
    {Op::kClamp, 0xFF800000, 0, 0xFF7FFFFF, 0xFF7FFFFF},
    {Op::kClamp, 0xFFC00001, 0, 0x00000000, 0x00000000},
};

TEST(FpuTest, TableOfCasesInBothModes) {
  for (const Case& c : kCases) {
    {
      const ExactFloatScope scope(false);
      EXPECT_EQ(Apply(c.op, c.a, c.b), c.console)
          << Name(c.op) << std::hex << " 0x" << c.a << ", 0x" << c.b << " (console)";
    }
    {
      const ExactFloatScope scope(true);
      EXPECT_EQ(Apply(c.op, c.a, c.b), c.exact)
          << Name(c.op) << std::hex << " 0x" << c.a << ", 0x" << c.b << " (exact)";
    }
  }
}

// One operation in the oracle's own arithmetic (double or float). Division by zero and the square
// root of a non-positive value have fixed answers in both modes; those are returned in *fixed.
template <typename T>
T Compute(Op op, T x, T y, uint32_t a, uint32_t b, bool* fixedAnswer, uint32_t* fixed) {
  *fixedAnswer = true;
  switch (op) {
    case Op::kAdd:
      *fixedAnswer = false;
      return x + y;
    case Op::kSub:
      *fixedAnswer = false;
      return x - y;
    case Op::kMul:
      *fixedAnswer = false;
      return x * y;
    case Op::kDiv:
      if (y == 0) {
        *fixed = ((a ^ b) & 0x80000000u) | kMax;
        return 0;
      }
      *fixedAnswer = false;
      return x / y;
    case Op::kSqrt:
      *fixed = 0;
      if (!(x > 0)) return 0;
      *fixedAnswer = false;
      return std::sqrt(x);
    default:
      *fixed = 0;
      return 0;
  }
}

// The console's rules stated independently: flushed operands, the double result, NaN to +0, then
// truncated toward zero with saturation and flushing.
uint32_t ConsoleExpected(Op op, uint32_t a, uint32_t b) {
  auto flush = [](uint32_t bits) { return Exponent(bits) == 0 ? bits & 0x80000000u : bits; };
  bool fixedAnswer = false;
  uint32_t fixed = 0;
  const double value = Compute<double>(op, F(flush(a)), F(flush(b)), a, b, &fixedAnswer, &fixed);
  if (fixedAnswer) return fixed;
  return std::isnan(value) ? 0 : TruncateToSingle(value, 0);
}

// Exact mode is the host's own IEEE single arithmetic, without infinities and NaNs.
uint32_t ExactExpected(Op op, uint32_t a, uint32_t b) {
  bool fixedAnswer = false;
  uint32_t fixed = 0;
  const float value = Compute<float>(op, F(a), F(b), a, b, &fixedAnswer, &fixed);
  if (fixedAnswer) return fixed;
  if (std::isnan(value)) return 0;
  if (std::isinf(value)) return (B(value) & 0x80000000u) | kMax;
  return B(value);
}

TEST(FpuTest, MatchesIndependentRulesOverManyPatterns) {
  PatternSource source(12345);
  const Op kOps[] = {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kSqrt};
  int failures = 0;
  for (int i = 0; i < 40000 && failures < 10; ++i) {
    const Op op = kOps[i % 5];
    const uint32_t a = source.Next();
    const uint32_t b = source.Next();
    {
      const ExactFloatScope scope(false);
      const uint32_t got = Apply(op, a, b);
      const uint32_t want = ConsoleExpected(op, a, b);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << Name(op) << std::hex << " 0x" << a << ", 0x" << b << ": 0x" << got
                      << ", expected 0x" << want << " (console)";
      }
    }
    {
      const ExactFloatScope scope(true);
      const uint32_t got = Apply(op, a, b);
      const uint32_t want = ExactExpected(op, a, b);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << Name(op) << std::hex << " 0x" << a << ", 0x" << b << ": 0x" << got
                      << ", expected 0x" << want << " (exact)";
      }
    }
  }
}

// Neither mode ever yields an infinity, a NaN or (on the console) a denormal.
TEST(FpuTest, NoSpecialResultsEscape) {
  PatternSource source(777);
  const Op kOps[] = {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kNeg, Op::kSqrt, Op::kClamp};
  for (int i = 0; i < 20000; ++i) {
    const Op op = kOps[i % 7];
    const uint32_t a = source.Next();
    const uint32_t b = source.Next();
    for (const bool exact : {false, true}) {
      const ExactFloatScope scope(exact);
      const uint32_t r = Apply(op, a, b);
      ASSERT_NE(Exponent(r), 255u) << Name(op) << std::hex << " 0x" << a << ", 0x" << b;
      if (!exact) {
        ASSERT_TRUE(Exponent(r) != 0 || (r & 0x7FFFFFFF) == 0)
            << Name(op) << std::hex << " 0x" << a << ", 0x" << b;
      }
    }
  }
}

}  // namespace
